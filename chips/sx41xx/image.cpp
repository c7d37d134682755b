// Turns one sensor scan into the 8-bit fingerprint image and judges whether it can be used.
// sx41xx_img_capture drives the path: base minus raw frame, a spread check, one of two
// normalisations picked by capture_flag, a power-noise correction, then the quality call that
// decides between accepting and discarding. The filters above it are building blocks for the
// normalisations and work on row-major arrays, several of them in place. The frame and base live
// in sx41xx_state and the last quality figures in sx41xx_img_info, so captures share state and a
// second one overwrites the first one's figures.
#define LOG_TAG "zarvotech:sx41xx:image"
#include "chips/sx41xx/image.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "chips/sx41xx/afe.h"
#include "chips/sx41xx/sx41xx.h"
#include "src/FpSensorLib.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

// 255 in all three fields stands for no result; each capture sets it again before doing anything
// else.
sx41xx_img_info_t sx41xx_img_info = {255, 255, 255};

namespace {

// A zero-filled heap buffer of n values, wiped and released on every path.
template <class T>
class heap_buffer {
 public:
  // A failed allocation leaves p_ null instead of throwing, so users test the buffer with operator
  // bool before they touch it.
  explicit heap_buffer(size_t n) : n_(n), p_(static_cast<T*>(yk_util_malloc(n * sizeof(T)))) {
    if (p_ != nullptr) std::memset(static_cast<void*>(p_), 0, n_ * sizeof(T));
  }
  ~heap_buffer() {
    if (p_ == nullptr) return;
    std::memset(static_cast<void*>(p_), 0, n_ * sizeof(T));
    yk_util_free(p_);
  }
  // Copying is ruled out because two owners of the same p_ would both wipe and free it.
  heap_buffer(const heap_buffer&) = delete;
  heap_buffer& operator=(const heap_buffer&) = delete;
  // The pointer is only lent: it is valid as long as the buffer object lives and must not be freed
  // by the caller.
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T& operator[](size_t i) const { return p_[i]; }

 private:
  size_t n_;
  T* p_;
};

constexpr int REFLECT_ROWS = 27;  // local equalisation: 55-row window
// Half sizes around the centre pixel: the dilation window is 2 * 9 + 1 = 19 columns by 2 * 12 + 1
// = 25 rows.
constexpr int DILATE_HALF_COLS = 9;
constexpr int DILATE_HALF_ROWS = 12;

bool bad_size(int rows, int cols) { return rows <= 0 || cols <= 0; }

// Mirror repeating the edge: -1 -> 0, n -> n - 1.
int reflect_edge(int i, int n) {
  // Positions far outside are folded repeatedly, which matters when an image has fewer rows than
  // the 27 of padding: with n = 10, i = -27 goes to 26, then -7, then 6.
  if (n == 1) return 0;
  while (i < 0 || i >= n) i = i < 0 ? -i - 1 : 2 * n - i - 1;
  return i;
}

// Sliding maximum of width w over in[0 .. count + w - 1] (stride in_step)
// into out[0 .. count - 1] (stride out_step): the current maximum is kept
// while it stays in the window, and the window is scanned again when it leaves.
void sliding_max(const uint8_t* in, int in_step, int count, int w, uint8_t* out, int out_step) {
  uint8_t best = 0;
  int pos = -1;
  auto rescan = [&](int start) {
    best = 0;
    pos = start;
    for (int j = start; j < start + w; ++j) {
      // Starting from best = 0 with >= also sets pos in a window of zeros. Keeping the later of
      // equal maxima lets it stay in the window longer and saves rescans.
      if (in[j * in_step] >= best) {  // on equal values the later position
        best = in[j * in_step];
        pos = j;
      }
    }
  };
  rescan(0);
  out[0] = best;
  for (int i = 1; i < count; ++i) {
    // The window for output i covers in[i .. i + w - 1], so one sample enters and in[i - 1]
    // leaves. With w = 3 and input 5 1 2 0, the 5 at position 0 leaves at i = 1, the entering 0 is
    // smaller, and the rescan of 1..3 finds 2.
    const int entering = i + w - 1;
    if (in[entering * in_step] >= best) {
      best = in[entering * in_step];
      pos = entering;
    } else if (pos < i) {
      rescan(i);
    }
    out[i * out_step] = best;
  }
}

// The bit-level inverse square root estimate with one Newton step.
float inverse_sqrt(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  bits = 0x5F375A86u - (bits >> 1);
  float y;
  std::memcpy(&y, &bits, sizeof y);
  return y * (1.5f - 0.5f * v * y * y);
}

// Truncation of a float known to lie in 0 .. 65535 (negative gives 0).
uint32_t trunc_unsigned(float v) { return v > 0.0f ? static_cast<uint32_t>(v) : 0u; }

}  // namespace

// ---- filters ----

int sx41xx_reflect_index(int i, int n) {
  // Mirrors without repeating the edge, unlike reflect_edge: -1 gives 1 and n gives n - 2. The
  // guard is needed for n = 1, where the folding would bounce between 1 and -1 without end. The
  // unsigned comparison catches negative and too large indices in one test; n = 3, i = 5 goes to
  // -1 and then to 1.
  if (n <= 1) return 0;
  while (static_cast<unsigned>(i) >= static_cast<unsigned>(n)) i = i < 0 ? -i : 2 * n - i - 2;
  return i;
}

// Mean filter done as two passes of running sums, so the cost per pixel doesn't grow with k. An
// even k is widened to the next odd width (4 gives 5). k must be smaller than both dimensions,
// otherwise -1 comes back and dst is untouched. src and dst may be the same array, because the row
// sums are complete before dst is written.
int sx41xx_img_box_filter(const float* src, int rows, int cols, int k, float* dst) {
  if (src == nullptr || dst == nullptr || bad_size(rows, cols)) return -1;
  if (k < 1 || k >= cols || k >= rows) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  if (k == 1) {
    if (dst != src) std::memmove(dst, src, n * sizeof(float));
    return 0;
  }
  const int radius = k / 2;
  const int w = 2 * radius + 1;
  heap_buffer<float> rowsum(n);
  // Lookup tables from padded to real positions: entry i stands for column or row i - radius with
  // the mirror applied, so the running sums below need no edge cases.
  heap_buffer<int> col_index(static_cast<size_t>(cols + 2 * radius));
  heap_buffer<int> row_index(static_cast<size_t>(rows + 2 * radius));
  if (!rowsum || !col_index || !row_index) {
    YK_DLOGE("memory fail");
    return YK_ERR_NO_MEMORY;
  }
  for (int i = 0; i < cols + 2 * radius; ++i) col_index[static_cast<size_t>(i)] = sx41xx_reflect_index(i - radius, cols);
  for (int i = 0; i < rows + 2 * radius; ++i) row_index[static_cast<size_t>(i)] = sx41xx_reflect_index(i - radius, rows);
  for (int r = 0; r < rows; ++r) {
    const float* in = src + static_cast<size_t>(r) * cols;
    float* out = rowsum.get() + static_cast<size_t>(r) * cols;
    float sum = 0.0f;
    for (int j = 0; j < w; ++j) sum += in[col_index[static_cast<size_t>(j)]];
    out[0] = sum;
    for (int c = 1; c < cols; ++c) {
      // In padded positions the window of column c is c .. c + w - 1. For w = 3, moving to c = 1
      // adds entry 3 and drops entry 0.
      sum += in[col_index[static_cast<size_t>(c + w - 1)]];
      sum -= in[col_index[static_cast<size_t>(c - 1)]];
      out[c] = sum;
    }
  }
  // The second pass adds w row sums of w pixels each, so one division by w * w at the end gives
  // the mean.
  const float area = static_cast<float>(w * w);
  for (int c = 0; c < cols; ++c) {
    float sum = 0.0f;
    for (int j = 0; j < w; ++j) sum += rowsum[static_cast<size_t>(row_index[static_cast<size_t>(j)]) * cols + c];
    dst[c] = sum / area;
    for (int r = 1; r < rows; ++r) {
      sum += rowsum[static_cast<size_t>(row_index[static_cast<size_t>(r + w - 1)]) * cols + c];
      sum -= rowsum[static_cast<size_t>(row_index[static_cast<size_t>(r - 1)]) * cols + c];
      dst[static_cast<size_t>(r) * cols + c] = sum / area;
    }
  }
  return 0;
}

// Separable 3x3 blur with weights 1-2-1 in each direction. The horizontal pass goes to its own
// buffer, so dst may be src, as curved_surface_img_normalize_v3 uses it.
int sx41xx_img_gaussian_blur(const uint8_t* src, int rows, int cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || bad_size(rows, cols)) return -1;
  constexpr int32_t W0 = 16384, W1 = 32768, W2 = 16384;  // 0.25, 0.5, 0.25 in Q16
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  heap_buffer<int32_t> horizontal(n);
  if (!horizontal) {
    YK_DLOGE("malloc memory fail");
    return YK_ERR_NO_MEMORY;
  }
  for (int r = 0; r < rows; ++r) {
    const uint8_t* in = src + static_cast<size_t>(r) * cols;
    for (int c = 0; c < cols; ++c) {
      const int32_t a = in[sx41xx_reflect_index(c - 1, cols)], b = in[c], d = in[sx41xx_reflect_index(c + 1, cols)];
      // The weights add up to 65536, so flat areas keep their value and results stay within
      // 0..255. The shift drops the fraction: 10, 21, 10 gives 15.5 and is stored as 15.
      horizontal[static_cast<size_t>(r) * cols + c] = (W0 * a + W1 * b + W2 * d) >> 16;
    }
  }
  for (int r = 0; r < rows; ++r) {
    const size_t up = static_cast<size_t>(sx41xx_reflect_index(r - 1, rows)) * cols;
    const size_t down = static_cast<size_t>(sx41xx_reflect_index(r + 1, rows)) * cols;
    for (int c = 0; c < cols; ++c) {
      const int32_t v = (W0 * horizontal[up + c] + W1 * horizontal[static_cast<size_t>(r) * cols + c] +
                         W2 * horizontal[down + c]) >> 16;
      dst[static_cast<size_t>(r) * cols + c] = static_cast<uint8_t>(v);
    }
  }
  return 0;
}

// Grows the set pixels of a mask by taking the maximum over the window, first along rows, then
// along columns. All source rows are read into stage before dst is written, so the mask can be
// dilated in place.
int sx41xx_img_dilate(const uint8_t* src, int rows, int cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || bad_size(rows, cols)) return -1;
  const int pc = cols + 2 * DILATE_HALF_COLS;
  const int pr = rows + 2 * DILATE_HALF_ROWS;
  heap_buffer<uint8_t> padded_row(static_cast<size_t>(pc));
  heap_buffer<uint8_t> stage(static_cast<size_t>(pr) * cols);  // horizontal maxima, reflected rows
  if (!padded_row || !stage) {
    YK_DLOGE("malloc fail");
    return YK_ERR_NO_MEMORY;
  }
  for (int p = 0; p < pr; ++p) {
    // The reflected rows above and below are filled in here, which lets the column pass run over
    // stage without any bounds handling.
    const uint8_t* in = src + static_cast<size_t>(sx41xx_reflect_index(p - DILATE_HALF_ROWS, rows)) * cols;
    for (int j = 0; j < pc; ++j) padded_row[static_cast<size_t>(j)] = in[sx41xx_reflect_index(j - DILATE_HALF_COLS, cols)];
    sliding_max(padded_row.get(), 1, cols, 2 * DILATE_HALF_COLS + 1, stage.get() + static_cast<size_t>(p) * cols, 1);
  }
  for (int c = 0; c < cols; ++c) {
    sliding_max(stage.get() + c, cols, rows, 2 * DILATE_HALF_ROWS + 1, dst + c, cols);
  }
  return 0;
}

// Global histogram equalisation through a lookup table. The table is finished before the first
// write, so src and dst may be the same.
void sx41xx_img_equalize_hist(const uint8_t* src, int rows, int cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || bad_size(rows, cols)) return;
  const uint32_t n = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
  std::array<uint32_t, 256> hist{};
  for (uint32_t i = 0; i < n; ++i) ++hist[src[i]];
  std::array<uint8_t, 256> map{};
  uint32_t cdf = 0;
  for (int v = 0; v < 256; ++v) {
    cdf += hist[static_cast<size_t>(v)];
    // The count includes the value itself, so the brightest value present maps to 255. With 100
    // pixels, 25 of them 40 and the rest 200, 40 becomes 63 and 200 becomes 255.
    map[static_cast<size_t>(v)] = static_cast<uint8_t>(255u * cdf / n);
  }
  for (uint32_t i = 0; i < n; ++i) dst[i] = map[src[i]];
}

// Pads rows only, not columns. dst must hold (rows + 2 * REFLECT_ROWS) * cols bytes and must not
// overlap src, since rows are copied with memcpy.
void sx41xx_img_border_reflect(const uint8_t* src, int rows, int cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || bad_size(rows, cols)) return;
  for (int p = 0; p < rows + 2 * REFLECT_ROWS; ++p) {
    const int r = reflect_edge(p - REFLECT_ROWS, rows);
    std::memcpy(dst + static_cast<size_t>(p) * cols, src + static_cast<size_t>(r) * cols, static_cast<size_t>(cols));
  }
}

inline namespace sx41xx_driver {
// Replaces each pixel by its rank within a tall, narrow neighbourhood of 55 rows by up to 3
// columns. The mask is ignored, so callers may pass null.
int curved_surface_img_localequalizehist_v2(const uint8_t* src, const uint8_t* mask, int rows, int cols, uint8_t* dst) {
  (void)mask;
  if (src == nullptr || dst == nullptr || bad_size(rows, cols)) return -1;
  const int window = 2 * REFLECT_ROWS + 1;
  heap_buffer<uint8_t> padded(static_cast<size_t>(rows + 2 * REFLECT_ROWS) * cols);
  if (!padded) {
    YK_DLOGE("malloc memory fail");
    return YK_ERR_NO_MEMORY;
  }
  sx41xx_img_border_reflect(src, rows, cols, padded.get());
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const uint8_t v = src[static_cast<size_t>(y) * cols + x];
      uint32_t at_most = 0, count = 0;
      for (int cx = std::max(0, x - 1); cx <= std::min(cols - 1, x + 1); ++cx) {
        // Padded row p holds image row p - 27, so y .. y + 54 is centred on image row y.
        for (int p = y; p < y + window; ++p) {
          if (padded[static_cast<size_t>(p) * cols + cx] <= v) ++at_most;
        }
        // Edge columns have fewer neighbours, so the divisor follows the columns really visited:
        // 165 samples inside, 110 at the left or right edge of an image at least two columns wide.
        // With 83 of 165 samples at or below v the result is 128.
        count += window;
      }
      dst[static_cast<size_t>(y) * cols + x] = count != 0 ? static_cast<uint8_t>(255u * at_most / count) : v;
    }
  }
  return 0;
}
}  // namespace sx41xx_driver

// Finds where the darkest and brightest 1 % of the unmasked pixels end, as fractions of their
// value range. hi = 1 and lo = 0 remain when there is no unmasked pixel or they all share one
// value.
void sx41xx_img_stretch_masked(const uint8_t* src, const uint8_t* mask, int rows, int cols, float* hi, float* lo) {
  if (hi == nullptr || lo == nullptr) return;
  *hi = 1.0f;
  *lo = 0.0f;
  if (src == nullptr || mask == nullptr || bad_size(rows, cols)) return;
  const uint32_t n = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
  std::array<uint32_t, 256> hist{};
  uint32_t count = 0;
  int lo_v = 255, hi_v = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (mask[i] != 0) continue;
    ++hist[src[i]];
    ++count;
    lo_v = std::min<int>(lo_v, src[i]);
    hi_v = std::max<int>(hi_v, src[i]);
  }
  // Truncated to a whole number of pixels: 1050 valid pixels give a clip of 10.
  const float clip = static_cast<float>(static_cast<uint32_t>(static_cast<float>(count) * 0.01f));
  // The first bin where the running count passes clip; one bin outwards when
  // clip lies strictly nearer the count before it.
  int high = 0;
  uint32_t sum = 0;
  for (int b = 255; b >= 1; --b) {
    const uint32_t before = sum;
    sum += hist[static_cast<size_t>(b)];
    if (static_cast<float>(sum) > clip) {
      // Example with clip 10: 6 pixels lie above bin 240. If bin 240 adds 20, the 6 is nearer to
      // 10 than the 26, so high becomes 241; if it adds 6, the 12 is nearer and high stays 240.
      const bool nearer_before = clip - static_cast<float>(before) < static_cast<float>(sum) - clip;
      high = nearer_before ? std::min(b + 1, 255) : b;
      break;
    }
  }
  int low = 0;
  sum = 0;
  for (int b = 0; b <= 255; ++b) {
    const uint32_t before = sum;
    sum += hist[static_cast<size_t>(b)];
    if (static_cast<float>(sum) > clip) {
      const bool nearer_before = clip - static_cast<float>(before) < static_cast<float>(sum) - clip;
      low = nearer_before ? std::max(b - 1, 0) : b;
      break;
    }
  }
  // The limits may fall just outside 0..1 because of the step outwards: values 20..220 with high =
  // 221 give 201 / 200 = 1.005.
  const int range = hi_v - lo_v;
  if (range > 0) {
    *hi = static_cast<float>(high - lo_v) / static_cast<float>(range);
    *lo = static_cast<float>(low - lo_v) / static_cast<float>(range);
  }
}

// Evens out row brightness by shifting each inner row so that its mean meets the mean of the whole
// image. The first and last rows are left as they are. Outside 3..200 rows nothing is changed.
void sx41xx_img_row_mean_correct(uint8_t* img) {
  constexpr int MAX_ROWS = 200;
  const int rows = sx41xx_sensor_area.rows, cols = sx41xx_sensor_area.columns;
  if (img == nullptr || rows < 3 || rows > MAX_ROWS || cols == 0) return;
  std::array<uint32_t, MAX_ROWS> mean{};
  uint32_t total = 0;
  for (int r = 0; r < rows; ++r) {
    uint32_t sum = 0;
    for (int c = 0; c < cols; ++c) sum += img[r * cols + c];
    mean[static_cast<size_t>(r)] = sum / static_cast<uint32_t>(cols);
    total += sum;
  }
  const uint32_t global = total / (static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols));
  for (int r = 1; r + 1 < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      // A pixel of 100 in a row with mean 120 and a global mean of 110 becomes 90. Results are
      // held within 5..250.
      const int16_t v = static_cast<int16_t>(img[r * cols + c] + static_cast<int>(global) -
                                             static_cast<int>(mean[static_cast<size_t>(r)]));
      img[r * cols + c] = static_cast<uint8_t>(v <= 4 ? 5 : (v >= 250 ? 250 : v));
    }
  }
}

// Overwrites the outermost columns and rows with their inner neighbours, except where the
// neighbour is an overflow marker.
void sx41xx_img_border_fill(uint16_t* img) {
  const int rows = sx41xx_sensor_area.rows, cols = sx41xx_sensor_area.columns;
  if (img == nullptr || rows < 2 || cols < 2) return;
  auto copy = [](uint16_t* to, uint16_t from) {
    if (from != SX41XX_OVERFLOW) *to = from;
  };
  for (int r = 0; r < rows; ++r) copy(&img[r * cols], img[r * cols + 1]);
  for (int r = 0; r < rows; ++r) copy(&img[r * cols + cols - 1], img[r * cols + cols - 2]);
  // The rows must come after the columns: the corners then take values that the column step
  // already copied from inside, so corner (0, 0) ends up with pixel (1, 1) if no marker
  // intervenes.
  for (int c = 0; c < cols; ++c) copy(&img[c], img[cols + c]);
  for (int c = 0; c < cols; ++c) copy(&img[(rows - 1) * cols + c], img[(rows - 2) * cols + c]);
}

// ---- normalisation stages ----

void sx41xx_img_normalize_v2(const uint16_t* d, int rows, int cols, uint16_t* norm16, uint8_t* norm8, uint8_t* mask) {
  // Scales the differences to 0..2048 and 0..254 with the direction reversed, so the largest
  // difference becomes 0. The mask is cleared along the way.
  if (d == nullptr || norm16 == nullptr || norm8 == nullptr || mask == nullptr || bad_size(rows, cols)) return;
  const uint32_t n = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
  int lo = SX41XX_OVERFLOW, hi = 0;
  for (uint32_t i = 0; i < n; ++i) {
    // Markers are kept out of the limits, or a single one would squeeze the real differences into
    // a small part of the scale.
    if (d[i] == SX41XX_OVERFLOW) continue;
    lo = std::min<int>(lo, d[i]);
    hi = std::max<int>(hi, d[i]);
  }
  // With no spread, or nothing but markers, both factors stay 0 and so do all outputs. For lo =
  // 100 and hi = 612 the 16-bit factor is 4, and a difference of 356 becomes 1024 in norm16 and
  // 127 in norm8.
  float a16 = 0.0f, a8 = 0.0f;
  if (lo < hi) {
    a16 = 2048.0f / static_cast<float>(hi - lo);
    a8 = 254.0f / static_cast<float>(hi - lo);
  }
  for (uint32_t i = 0; i < n; ++i) {
    const float up = static_cast<float>(hi - static_cast<int>(d[i]));
    norm16[i] = static_cast<uint16_t>(trunc_unsigned(up * a16));
    norm8[i] = static_cast<uint8_t>(trunc_unsigned(up * a8));
    mask[i] = 0;
  }
}

// Marks flat areas with 1: the local variance is the mean of the squares minus the square of the
// mean over 9x9 windows, and a deviation below 5 counts as flat. Both dimensions must exceed 9, or
// the box filter's -1 is passed on.
int sx41xx_img_segment_by_local_variance(const uint8_t* img, int rows, int cols, uint8_t* mask) {
  if (img == nullptr || mask == nullptr || bad_size(rows, cols)) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  heap_buffer<float> s(n), q(n);
  if (!s || !q) {
    YK_DLOGE("malloc fail");
    return YK_ERR_NO_MEMORY;
  }
  for (size_t i = 0; i < n; ++i) {
    s[i] = static_cast<float>(img[i]);
    q[i] = s[i] * s[i];
  }
  int ret = sx41xx_img_box_filter(s.get(), rows, cols, 9, s.get());
  if (ret == 0) ret = sx41xx_img_box_filter(q.get(), rows, cols, 9, q.get());
  if (ret != 0) return ret;
  for (size_t i = 0; i < n; ++i) {
    const float var = q[i] - s[i] * s[i];
    // Rounding in the float sums can push the variance of a flat area to zero or slightly below;
    // it has to be caught before the inverse root, which needs a positive value.
    if (var <= 0.0f) {
      mask[i] = 1;
      continue;
    }
    const float deviation = 1.0f / inverse_sqrt(var);
    mask[i] = deviation < 5.0f ? 1 : 0;
  }
  return 0;
}

// Removes small patches from the mask. Patches are labelled by a flood fill over the four direct
// neighbours with an explicit stack instead of recursion, then those below 2 % of the image are
// cleared.
int sx41xx_img_get_connected_area(uint8_t* mask, int rows, int cols) {
  if (mask == nullptr || bad_size(rows, cols)) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  heap_buffer<uint8_t> label(n);
  heap_buffer<int32_t> stack(2 * n);  // (row, column) pairs
  if (!label || !stack) {
    YK_DLOGE("malloc memory fail");
    return YK_ERR_NO_MEMORY;
  }
  std::memcpy(label.get(), mask, n);
  constexpr int kSteps[4][2] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  int next = 2;
  // Labels are bytes and 0 and 1 are taken, so ids run from 2 to 255. If they run out, the
  // remaining pixels keep label 1, whose count isn't tested against the limit, and they stay in
  // the mask.
  for (int r = 0; r < rows && next <= 255; ++r) {
    for (int c = 0; c < cols && next <= 255; ++c) {
      if (label[static_cast<size_t>(r) * cols + c] != 1) continue;
      const uint8_t id = static_cast<uint8_t>(next++);
      size_t top = 0;
      label[static_cast<size_t>(r) * cols + c] = id;
      stack[top++] = r;
      stack[top++] = c;
      while (top > 0) {
        // Popped in reverse of the pushing order: column first, then row.
        const int x = stack[--top];
        const int y = stack[--top];
        for (const auto& step : kSteps) {
          const int yy = y + step[0], xx = x + step[1];
          if (yy < 0 || yy >= rows || xx < 0 || xx >= cols) continue;
          uint8_t& l = label[static_cast<size_t>(yy) * cols + xx];
          if (l != 1) continue;
          l = id;  // marked when pushed: every pixel enters the stack once
          stack[top++] = yy;
          stack[top++] = xx;
        }
      }
    }
  }
  if (next == 2) {
    std::memset(mask, 0, n);
    return 0;
  }
  std::array<uint32_t, 256> count{};
  for (size_t i = 0; i < n; ++i) ++count[label[i]];
  const uint32_t smallest = static_cast<uint32_t>(n / 50);
  bool any = false;
  for (int l = 2; l < next; ++l) {
    // A zeroed count doubles as the mark for dropping a patch and is looked up again in the last
    // loop. With 10000 pixels, a patch of 199 goes and one of 200 stays.
    if (count[static_cast<size_t>(l)] < smallest) count[static_cast<size_t>(l)] = 0;
    if (count[static_cast<size_t>(l)] != 0) any = true;
  }
  if (!any) {
    std::memset(mask, 0, n);
    return 0;
  }
  for (size_t i = 0; i < n; ++i) mask[i] = (mask[i] == 1 && count[label[i]] != 0) ? 1 : 0;
  return 0;
}

// Builds the mask of pixels the stretch must leave out of its limits: flat patches of a useful
// size, widened by the dilation, plus a fixed border. Each step works on the previous one's
// output, so the order matters.
int sx41xx_img_calc_invalid_area(const uint8_t* norm8, int rows, int cols, uint8_t* mask) {
  if (norm8 == nullptr || mask == nullptr || bad_size(rows, cols)) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  heap_buffer<uint8_t> clip8(n);
  if (!clip8) {
    YK_DLOGE("malloc memory fail");
    return YK_ERR_NO_MEMORY;
  }
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += norm8[i];
  uint32_t mean = sum / static_cast<uint32_t>(n + 1);
  // The clip level is the mean only when it lies in 169..199: a mean of 180 clips at 180, one of
  // 150 clips at 200. Clipping before the equalisation flattens the bright parts so the variance
  // test sees them as flat.
  if (mean < 169 || mean > 199) mean = 200;
  for (size_t i = 0; i < n; ++i) clip8[i] = static_cast<uint8_t>(std::min<uint32_t>(norm8[i], mean));
  sx41xx_img_equalize_hist(clip8.get(), rows, cols, clip8.get());
  int ret = sx41xx_img_segment_by_local_variance(clip8.get(), rows, cols, mask);
  if (ret == 0) ret = sx41xx_img_get_connected_area(mask, rows, cols);
  if (ret == 0) ret = sx41xx_img_dilate(mask, rows, cols, mask);
  if (ret != 0) return ret;
  for (int r = 0; r < rows; ++r) {
    // The border is set after the dilation; set earlier, it would spread inwards by up to 12 more
    // rows and 9 more columns.
    const bool band = r < 8 || r >= rows - 8;
    for (int c = 0; c < cols; ++c) {
      if (band || c == 0 || c == cols - 1) mask[static_cast<size_t>(r) * cols + c] = 1;
    }
  }
  return 0;
}

// Takes the clipping fractions from norm8 but applies them to the finer norm16 range. Masked
// pixels don't influence the limits, yet they are stretched with them and clamped.
void sx41xx_img_stretch_by_mask(const uint16_t* norm16, const uint8_t* norm8, const uint8_t* mask, int rows, int cols,
                                uint8_t* out) {
  if (norm16 == nullptr || norm8 == nullptr || mask == nullptr || out == nullptr || bad_size(rows, cols)) return;
  const uint32_t n = static_cast<uint32_t>(rows) * static_cast<uint32_t>(cols);
  float hi = 1.0f, lo = 0.0f;
  sx41xx_img_stretch_masked(norm8, mask, rows, cols, &hi, &lo);
  int vmin = 65535, vmax = 0;
  for (uint32_t i = 0; i < n; ++i) {
    if (mask[i] != 0) continue;
    vmin = std::min<int>(vmin, norm16[i]);
    vmax = std::max<int>(vmax, norm16[i]);
  }
  if (vmin > vmax) vmin = vmax = 0;  // no valid pixel
  const float span = static_cast<float>(vmax - vmin);
  // Limits that meet or cross leave nothing to divide by, so the whole image becomes 254. An image
  // without a valid pixel ends here as well, with both limits 0.
  const int top = static_cast<int>(static_cast<float>(vmin) + span * hi);
  const int bottom = static_cast<int>(static_cast<float>(vmin) + span * lo);
  if (top <= bottom) {
    std::memset(out, 254, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) {
    // With bottom = 200 and top = 1800, a value of 1000 becomes 125. Full scale is moved from 250
    // to 254, so outputs are 0..249 or 254 and 255 stays free for the overflow marking in the
    // capture.
    const int v = std::clamp(250 * (static_cast<int>(norm16[i]) - bottom) / (top - bottom), 0, 250);
    out[i] = static_cast<uint8_t>(v == 250 ? 254 : v);
  }
}

// The alternative normalisation: the difference of a 3x3 and a 5x5 mean keeps fine structure and
// removes slow changes in level, then local equalisation and a blur follow. Both dimensions must
// be larger than 5.
int curved_surface_img_normalize_v3(const uint16_t* d, int rows, int cols, uint8_t* out) {
  if (d == nullptr || out == nullptr || bad_size(rows, cols)) return -1;
  const size_t n = static_cast<size_t>(rows) * static_cast<size_t>(cols);
  heap_buffer<float> a(n), b(n);
  heap_buffer<uint8_t> b8(n), floor_mask(n);
  if (!a || !b || !b8 || !floor_mask) {
    YK_DLOGE("malloc memory fail");
    return YK_ERR_NO_MEMORY;
  }
  for (size_t i = 0; i < n; ++i) a[i] = b[i] = static_cast<float>(d[i]);
  int ret = sx41xx_img_box_filter(a.get(), rows, cols, 3, a.get());
  if (ret == 0) ret = sx41xx_img_box_filter(b.get(), rows, cols, 5, b.get());
  if (ret != 0) return ret;
  float amin = a[0] - b[0], amax = amin;
  for (size_t i = 0; i < n; ++i) {
    a[i] = a[i] - b[i];
    amin = std::min(amin, a[i]);
    amax = std::max(amax, a[i]);
  }
  const float arange = amax - amin;
  for (size_t i = 0; i < n; ++i) {
    // The range test avoids a division by zero; without any structure all values become 0.
    b8[i] = arange >= 0.000001f ? static_cast<uint8_t>(trunc_unsigned((a[i] - amin) * 250.0f / arange)) : 0;
  }
  uint16_t dmin = d[0], dmax = d[0];
  for (size_t i = 0; i < n; ++i) {
    dmin = std::min(dmin, d[i]);
    dmax = std::max(dmax, d[i]);
  }
  const float drange = static_cast<float>(dmax - dmin);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t r8 = drange >= 0.000001f ? trunc_unsigned(static_cast<float>(d[i] - dmin) * 255.0f / drange) : 0;
    // Marks pixels within the lowest two of 256 steps of the input range, which are painted 254 at
    // the end. If all inputs are equal, every pixel is marked and the image is uniformly 254.
    floor_mask[i] = r8 <= 1 ? 1 : 0;
  }
  ret = curved_surface_img_localequalizehist_v2(b8.get(), nullptr, rows, cols, out);
  if (ret == 0) ret = sx41xx_img_gaussian_blur(out, rows, cols, out);
  if (ret != 0) return ret;
  for (size_t i = 0; i < n; ++i) out[i] = floor_mask[i] != 0 ? 254 : static_cast<uint8_t>(250 - out[i]);
  return 0;
}

// ---- capture ----

uint32_t sx41xx_img_get_mse(const uint16_t* img) {
  // The result is the variance around the frame's own mean, with no reference image involved. A
  // null frame or an empty area gives 0, the same as a perfectly flat frame.
  if (img == nullptr) return 0;
  const uint16_t n = static_cast<uint16_t>(sx41xx_image_pixels());
  if (n == 0) return 0;
  // 64-bit sums: a large deviation over a full frame overflows 32 bits.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum += img[i];
  const int64_t mean = static_cast<int64_t>(sum / n);
  uint64_t squares = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t d = static_cast<int64_t>(img[i]) - mean;
    squares += static_cast<uint64_t>(d * d);
  }
  const uint64_t mse = squares / n;
  YK_DLOGD("got image mse value: %d", static_cast<int>(std::min<uint64_t>(mse, 0x7FFFFFFF)));
  return static_cast<uint32_t>(std::min<uint64_t>(mse, 0xFFFFFFFFu));
}

// Scans into frame and replaces it by base minus reading, held at 0 when the reading isn't below
// the base: base 3000 and reading 2600 give 400, reading 3100 gives 0.
int sx41xx_img_get_diff(uint16_t* frame) {
  const uint16_t* base = sx41xx_state.base.data;
  if (frame == nullptr || base == nullptr) return -1;
  sx41xx_img_scan_read(frame, 1);
  const uint32_t n = sx41xx_image_pixels();
  // The raw scan has to be saved here, since the loop below overwrites it in place.
  if (g_config.image_dump_en != 0 && sx41xx_state.saved_image.data != nullptr) {
    std::memcpy(sx41xx_state.saved_image.data, frame, n * sizeof(uint16_t));
  }
  uint32_t overflow = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t a = frame[i], b = base[i];
    // A reading of 0..9 counts as overflow when the base there isn't 0. If both are 0, the pixel
    // gets the marker but isn't counted.
    if (a <= 9) {
      if (b != 0) ++overflow;
      frame[i] = (a == 0 && b == 0) ? SX41XX_OVERFLOW : (b > a ? static_cast<uint16_t>(b - a) : 0);
    } else if (a == SX41XX_OVERFLOW && b == SX41XX_OVERFLOW) {
      frame[i] = SX41XX_OVERFLOW;
    } else {
      frame[i] = b > a ? static_cast<uint16_t>(b - a) : 0;
    }
  }
  sx41xx_img_border_fill(frame);
  sx41xx_img_white_point_handle(frame);
  // More than 9 % of such pixels lowers the integration setting by 12, down to 36 below its
  // default. From a default of 100 it goes to 88, 76 and 64; the next attempt is held at 64 and
  // sets img_inte_at_floor. The frame just computed isn't redone.
  if (overflow > n * 9 / 100) {
    sx41xx_cfg_t& c = Sx41xx_cfg;
    c.img_inte = static_cast<uint16_t>(c.img_inte - 12);
    const int floor = static_cast<int>(c.img_inte_default) - 36;
    if (static_cast<int>(c.img_inte) < floor) {
      c.img_inte = static_cast<uint16_t>(floor);
      sx41xx_img_base.img_inte_at_floor = 1;
    }
    YK_DLOGI("pxiel over flow too many, dec inte times, current value: %d", c.img_inte);
  }
  return 0;
}

// Runs the whole capture and returns 0 only when the image area exceeds 49. On failure image may
// be untouched or hold a rejected picture, so callers must go by the return value.
int sx41xx_img_capture(uint8_t* image, uint8_t arg) {
  (void)arg;
  sx41xx_img_info = {255, 255, 255};
  uint16_t* frame = sx41xx_state.frame.data;
  if (image == nullptr || frame == nullptr || sx41xx_state.base.data == nullptr) {
    YK_DLOGE("invalid fingerprint image, discard it");
    return YK_ERR_IO;
  }
  const int rows = sx41xx_sensor_area.rows, cols = sx41xx_sensor_area.columns;
  const uint32_t n = sx41xx_image_pixels();
  // Shared exit for rejected frames: wipes the difference frame and gives the error code.
  auto discard = [&]() {
    YK_DLOGE("invalid fingerprint image, discard it");
    std::memset(frame, 0, sx41xx_frame_words() * sizeof(uint16_t));
    return YK_ERR_IO;
  };

  sx41xx_img_get_diff(frame);
  const uint32_t mse = sx41xx_img_get_mse(frame);
  // Too little spread in the differences means the finger has already left. The test mode skips
  // this check and goes on with any frame.
  if (mse < Sx41xx_cfg.img_mse_thr && sx41xx_device_mode != YK_DEVICE_MODE_APK_TEST) {
    YK_DLOGI("finger move away too earlier, Diffmse: %d", static_cast<int>(mse));
    return discard();
  }

  if (g_config.capture_flag != 0) {
    curved_surface_img_normalize_v3(frame, rows, cols, image);
  } else {
    heap_buffer<uint16_t> norm16(n);
    heap_buffer<uint8_t> norm8(n), mask(n);
    if (!norm16 || !norm8 || !mask) {
      YK_DLOGE("malloc fail");
    } else {
      sx41xx_img_normalize_v2(frame, rows, cols, norm16.get(), norm8.get(), mask.get());
      if (sx41xx_img_calc_invalid_area(norm8.get(), rows, cols, mask.get()) == 0) {
        sx41xx_img_stretch_by_mask(norm16.get(), norm8.get(), mask.get(), rows, cols, image);
      }
    }
  }

  // Power noise: rows whose pixels jump against the row below.
  const sx41xx_cfg_t& c = Sx41xx_cfg;
  uint8_t noisy_rows = 0;
  for (int r = 0; r + 1 < rows; ++r) {
    uint8_t noisy = 0;
    for (int x = 0; x < cols; ++x) {
      // Compares the finished 8-bit image, not the raw differences, so the thresholds are in
      // output grey levels. The last row has no row below and isn't judged.
      const int d = image[r * cols + x] - image[(r + 1) * cols + x];
      if ((d < 0 ? -d : d) > c.NOISE_PIXEL_THR) ++noisy;
    }
    if (noisy > c.NOISE_PIXEL_CNT_THR) ++noisy_rows;
  }
  if (noisy_rows > c.NOISE_ROW_CNT_THR) {
    YK_DLOGI("Got power noise");
    sx41xx_img_row_mean_correct(image);
  }
  // Comes after the row correction, which would otherwise shift the 255 marks and limit them to
  // 250. It reads the markers from frame, so frame can only be wiped afterwards.
  for (uint32_t i = 0; i < n; ++i) {
    if (frame[i] == SX41XX_OVERFLOW) image[i] = 255;
  }

  sx41xx_img_info_t& info = sx41xx_img_info;
  zarvo_SendImageAndGetQualityAreaCond(image, &info.img_quality, &info.img_area, &info.img_cond);
  YK_DLOGD("Got stretched image info, quality: %d area: %d cond: %d", info.img_quality, info.img_area, info.img_cond);
  // An area of 50 is the smallest accepted. The frame is wiped here too, so the differences don't
  // outlast the capture on either outcome.
  if (info.img_area > 49) {
    std::memset(frame, 0, sx41xx_frame_words() * sizeof(uint16_t));
    return 0;
  }
  YK_DLOGI("image area too small, area = %d", info.img_area);
  return discard();
}

// Adapter to sx41xx_img_capture; arg is narrowed to 8 bits and has no effect there.
int sx41xx_img_data_get_alg(uint8_t* image, int arg) { return sx41xx_img_capture(image, static_cast<uint8_t>(arg)); }

// Hands out the figures of the latest capture, skipping null outputs. They are 255 if that capture
// ended before the quality call, but real values if it was rejected for its area.
int sx41xx_img_send_info_to_alg(uint8_t* quality, uint8_t* area, uint8_t* cond) {
  if (quality != nullptr) *quality = sx41xx_img_info.img_quality;
  if (area != nullptr) *area = sx41xx_img_info.img_area;
  if (cond != nullptr) *cond = sx41xx_img_info.img_cond;
  return 0;
}
