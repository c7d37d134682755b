// The alternative quality and valid-area measures and their building blocks.
// No flow calls them; they keep the conventions of the live measures.
#define SX_LOG_FILE "../src/SxImgQualityCalc"
#include <algorithm>
#include <cmath>
#include <cstring>
#include <initializer_list>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxImgQualityCalc.h"
#include "SxImgQualityCalc/quality_util.h"
#include "SxLog.h"
#include "image_filters.h"

namespace {

constexpr int kBackground = 251;
constexpr float kResponseK = 0.01f;

// Checks shared by the measures: the image and outputs present, at most
// SX_QUALITY_MAX_PIXELS pixels.
bool measure_args_ok(const uint8_t* image, int32_t n, std::initializer_list<const void*> outputs) {
  if (image == nullptr || n > SX_QUALITY_MAX_PIXELS) return false;
  for (const void* p : outputs)
    if (p == nullptr) return false;
  return true;
}

void finger_map(const uint8_t* image, int32_t n, uint8_t* F) {
  for (int32_t i = 0; i < n; ++i) F[i] = image[i] < kBackground ? 1 : 0;
}

// The corner-response valid map: G = (response of the gradient moments,
// k 0.01) > above, then dilated 8 x 8. 0; -2 no memory; -3 a step failed.
int corner_map(const uint8_t* image, int w, int h, int above, uint8_t* G) {
  const int32_t n = w * h;
  SxWorkBlock<int32_t> xxBlock(n), yyBlock(n), xyBlock(n);
  SxWorkBlock<uint8_t> rBlock(n);
  int32_t *xx = xxBlock.get(), *yy = yyBlock.get(), *xy = xyBlock.get();
  uint8_t* R = rBlock.get();
  if (xx == nullptr || yy == nullptr || xy == nullptr || R == nullptr) return -2;
  SxCalGradMoments(image, h, w, xx, yy, xy);
  if (SxCalResponse(xx, yy, xy, R, h, w, kResponseK) != 0) return -3;
  for (int32_t i = 0; i < n; ++i) G[i] = R[i] > above ? 1 : 0;
  return SxDilate_u8(G, h, w, 0, 8, 8, G) != 0 ? -3 : 0;
}

using shape_filter_fn = int (*)(uint8_t*, int, int, uint32_t, int, uint32_t, void*, uint16_t*);

// A shape filter with (50, 0, 20), run once more when its labels ran out
// (region count 256 or more). 0, or -3 when a run fails.
int filter_regions(shape_filter_fn filter, uint8_t* K, int w, int h) {
  uint16_t count = 0;
  if (filter(K, h, w, 50, 0, 20, nullptr, &count) != 0) return -3;
  if (count >= 256 && filter(K, h, w, 50, 0, 20, nullptr, &count) != 0) return -3;
  return 0;
}

// Sets the bits of the pixels in both maps.
void mark_both(const uint8_t* a, const uint8_t* b, int32_t n, uint8_t* bits) {
  for (int32_t i = 0; i < n; ++i)
    if (a[i] != 0 && b[i] != 0) SxBitmapSet(bits, i);
}

// Pixels in all three maps.
int32_t count_all(const uint8_t* a, const uint8_t* b, const uint8_t* c, int32_t n) {
  int32_t k = 0;
  for (int32_t i = 0; i < n; ++i) k += (a[i] != 0 && b[i] != 0 && c[i] != 0) ? 1 : 0;
  return k;
}

// Counts of the response measures over the pixels in G and F.
struct corner_counts {
  int32_t all;     // in G and F
  int32_t bright;  // also in the bright map
  int32_t kept;    // also in its shape-filtered copy K
};

// The working set of the response measures: the bitmap and five maps of n
// bytes, all freed with the holder.
class response_work {
 public:
  response_work(uint8_t* mask, int32_t n) : bitmap_(mask, n), m0_(n), m1_(n), m2_(n), m3_(n), m4_(n) {}
  // 0; -1 without a bitmap; -2 when a map is missing.
  int status() const {
    if (bitmap_.get() == nullptr) return -1;
    return (m0_ && m1_ && m2_ && m3_ && m4_) ? 0 : -2;
  }
  uint8_t* bits() const { return bitmap_.get(); }
  uint8_t* map(int i) const {
    const SxWorkBlock<uint8_t>* maps[5] = {&m0_, &m1_, &m2_, &m3_, &m4_};
    return maps[i]->get();
  }

 private:
  SxValidBitmap bitmap_;
  SxWorkBlock<uint8_t> m0_, m1_, m2_, m3_, m4_;
};

// The common tail of the response measures: K = the bright map filtered by
// shape, G = the corner map (response above 5), then the counts. 0; -2 no
// memory; -3 a step failed.
int count_corners(const uint8_t* image, int w, int h, const uint8_t* F, const uint8_t* bright, shape_filter_fn filter,
                  uint8_t* K, uint8_t* G, corner_counts* out) {
  const int32_t n = w * h;
  std::memcpy(K, bright, static_cast<size_t>(n));
  if (filter_regions(filter, K, w, h) != 0) return -3;
  const int rc = corner_map(image, w, h, 5, G);
  if (rc != 0) return rc;
  *out = {SxCountBoth(G, F, n), count_all(G, F, bright, n), count_all(G, F, K, n)};
  return 0;
}

// ---- block variance over 256-byte strips ----

constexpr int kStripBytes = 256;
constexpr uint32_t kStripMinFinger = 192;
constexpr float kNarrowEdges[10] = {30, 100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
constexpr float kWideEdges[10] = {50, 100, 200, 400, 600, 1200, 2400, 4000, 6000, 8000};
constexpr int kStripWeights[10] = {10, 20, 30, 40, 60, 80, 100, 80, 60, 50};

int block_var(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
              uint8_t* pBright, uint8_t* pZero, bool wide, uint8_t* mask) {
  const int w = width, h = height;
  const int32_t n = w * h;
  if (!measure_args_ok(image, n, {pArea, pQuality, pBright}) || (!wide && pZero == nullptr)) return -1;
  const SxValidBitmap bitmap(mask, n);
  uint8_t* bits = bitmap.get();
  if (bits == nullptr) return -1;
  const int cw = w - w % 16, ch = h - h % 16;
  const int32_t cn = cw * ch;
  SxWorkBlock<uint8_t> fBlock(n), cropBlock(cn), cropFBlock(cn);
  uint8_t *F = fBlock.get(), *crop = cropBlock.get(), *cropF = cropFBlock.get();
  if (F == nullptr || crop == nullptr || cropF == nullptr) return -2;

  finger_map(image, n, F);
  int32_t c = 0;
  uint32_t sum = 0;
  for (int32_t i = 0; i < n; ++i)
    if (F[i] != 0) {
      ++c;
      sum += image[i];
    }
  const uint8_t area = static_cast<uint8_t>(n == 0 ? 0 : SxTruncChecked(c * 100.0 / n));
  const int b = c == 0 ? 0 : SxTruncChecked(static_cast<float>(sum) / static_cast<float>(c));
  const uint8_t bright =
      static_cast<uint8_t>(SxTruncChecked((1.0f - std::fabs(128.0f - static_cast<float>(b)) / 128.0f) * 100.0f));

  const int oy = (h - ch) / 2, ox = (w - cw) / 2;
  for (int y = 0; y < ch; ++y) {
    std::memcpy(crop + y * cw, image + (oy + y) * w + ox, static_cast<size_t>(cw));
    std::memcpy(cropF + y * cw, F + (oy + y) * w + ox, static_cast<size_t>(cw));
  }
  int32_t quality = 0;
  if (area > 0 && h >= 16) {
    const float* edges = wide ? kWideEdges : kNarrowEdges;
    int32_t counted = 0, weights = 0;
    for (int r = 0; r < h / 16; ++r)
      for (int f = 0; f < w / 16; ++f) {
        const int32_t start = r * 16 * cw + f * kStripBytes;
        uint64_t k = 0, s = 0, ss = 0;
        for (int32_t i = start; i < start + kStripBytes; ++i) {
          if (cropF[i] == 0) continue;
          ++k;
          s += crop[i];
          ss += static_cast<uint64_t>(crop[i]) * crop[i];
        }
        if (k < kStripMinFinger) continue;
        ++counted;
        const float x = static_cast<float>(ss * k - s * s) / static_cast<float>(k * k);
        int bin = -1;
        for (int e = 0; e < 10; ++e)
          if (x >= edges[e]) bin = e;
        if (bin >= 0) weights += kStripWeights[bin];
      }
    quality = counted == 0 ? 0 : weights / counted;
  }
  for (int32_t i = 0; i < n; ++i)
    if (F[i] != 0) SxBitmapSet(bits, i);
  *pArea = area;
  *pQuality = static_cast<uint8_t>(quality);
  *pBright = bright;
  if (!wide) *pZero = 0;
  return 0;
}

}  // namespace

// ===================== histogram and range stretch =====================

int SxCalcHist_u8(const uint8_t* image, uint16_t width, uint16_t height, int32_t hist[256]) {
  if (image == nullptr || hist == nullptr) return -1;
  const int64_t n = static_cast<int64_t>(width) * height;
  for (int64_t i = 0; i < n; ++i) ++hist[image[i]];
  return 0;
}

int SxImgRangeStretch_u8(const uint8_t* image, int rows, int cols, uint8_t* out) {
  if (image == nullptr || out == nullptr || rows < 0 || cols < 0) return -1;
  SxWorkBlock<int64_t> histBlock(256);
  int64_t* hist = histBlock.get();
  if (hist == nullptr) return -2;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  for (int64_t i = 0; i < n; ++i) ++hist[image[i]];
  const int64_t m = SxTruncChecked(std::round(0.1f * static_cast<float>(n)));

  int lo = 0, hi = 250;
  if (m > 0) {
    int64_t cum = 0;
    for (lo = 0; lo < 255; ++lo) {
      cum += hist[lo];
      if (cum >= m) break;
    }
    // Levels 251..255 are background; when the rest never reaches m the
    // search ends at level 0.
    cum = 0;
    for (hi = 250; hi > 0; --hi) {
      cum += hist[hi];
      if (cum >= m) break;
    }
  }
  if (!(lo < 2 * (250 - hi) && rows > 40)) return 0;

  int mn = 255, mx = 0;
  for (int y = 20; y <= rows - 21; ++y)
    for (int x = 0; x < cols; ++x) {
      const int v = image[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)];
      if (v > mx)
        mx = v;
      else if (v < mn)
        mn = v;
    }
  if (mn >= mx) return 0;
  const float gain = 251.0f / static_cast<float>(mx - mn);
  for (int64_t i = 0; i < n; ++i) {
    const float u = gain * (static_cast<float>(image[i] - mn) + 0.00001f);
    out[i] = u > 250.0f ? 255 : u < 0.0f ? 0 : static_cast<uint8_t>(std::round(u));
  }
  return 0;
}

// ===================== block-variance measures =====================

int SxImgQuality_BlockVar(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                          uint8_t* pBright, uint8_t* pZero, uint8_t* mask) {
  return block_var(image, width, height, pArea, pQuality, pBright, pZero, false, mask);
}

int SxImgQuality_BlockVarWide(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea,
                              uint8_t* pQuality, uint8_t* pBright, uint8_t* mask) {
  return block_var(image, width, height, pArea, pQuality, pBright, nullptr, true, mask);
}

// ===================== corner response =====================

void SxCalGradMoments(const uint8_t* image, int rows, int cols, int32_t* Sxx, int32_t* Syy, int32_t* Sxy) {
  if (image == nullptr || Sxx == nullptr || Syy == nullptr || Sxy == nullptr || rows < 0 || cols < 0) return;
  const auto p = [image, cols](int y, int x) { return static_cast<int>(image[static_cast<int64_t>(y) * cols + x]); };
  for (int y = 1; y + 1 < rows; ++y)
    for (int x = 1; x + 1 < cols; ++x) {
      const int gx = (p(y - 1, x + 1) + 2 * p(y, x + 1) + p(y + 1, x + 1)) -
                     (p(y - 1, x - 1) + 2 * p(y, x - 1) + p(y + 1, x - 1));
      const int gy = (p(y + 1, x - 1) + 2 * p(y + 1, x) + p(y + 1, x + 1)) -
                     (p(y - 1, x - 1) + 2 * p(y - 1, x) + p(y - 1, x + 1));
      const int64_t i = static_cast<int64_t>(y) * cols + x;
      Sxx[i] = static_cast<int32_t>(static_cast<uint32_t>(gx * gx) >> 8);
      Syy[i] = static_cast<int32_t>(static_cast<uint32_t>(gy * gy) >> 8);
      Sxy[i] = static_cast<int32_t>(static_cast<uint32_t>(std::abs(gx * gy)) >> 8);
    }
}

int SxCalResponse(const int32_t* Sxx, const int32_t* Syy, const int32_t* Sxy, uint8_t* out, int rows, int cols,
                  float k) {
  if (Sxx == nullptr || Syy == nullptr || Sxy == nullptr || out == nullptr || rows < 0 || cols < 0) {
    SX_LOGE_CHECK("input error, ret = %d", -1);
    return -1;
  }
  const int64_t n = static_cast<int64_t>(rows) * cols;
  for (int64_t i = 0; i < n; ++i) {
    // The maps may come from anywhere: 64-bit products cannot wrap.
    const int64_t det = static_cast<int64_t>(Sxx[i]) * Syy[i] - static_cast<int64_t>(Sxy[i]) * Sxy[i];
    const float trace = static_cast<float>(static_cast<int64_t>(Sxx[i]) + Syy[i]);
    const float r = static_cast<float>(det < 0 ? -det : det) - k * (trace * trace);
    const int32_t q = std::min<int32_t>(255, SxTruncChecked(std::fabs(r)));
    if (q != 0) out[i] = static_cast<uint8_t>(q);
  }
  return 0;
}

int SxImgValidArea_DynThr(const uint8_t* image, uint16_t width, uint16_t height, int32_t, int32_t, int32_t, int32_t,
                          int32_t, int32_t, int32_t, int32_t, int32_t, uint8_t* mask) {
  const int w = width, h = height;
  const int32_t n = w * h;
  if (!measure_args_ok(image, n, {})) return -1;
  const SxValidBitmap bitmap(mask, n);
  uint8_t* bits = bitmap.get();
  if (bits == nullptr) return -1;
  SxWorkBlock<uint8_t> fBlock(n), gBlock(n);
  uint8_t *F = fBlock.get(), *G = gBlock.get();
  if (F == nullptr || G == nullptr) return -2;
  finger_map(image, n, F);
  if (SxErode_u8(F, h, w, 0, 5, 5, F) != 0) return -3;
  const int rc = corner_map(image, w, h, 20, G);
  if (rc != 0) return rc;
  mark_both(G, F, n, bits);
  return 0;
}

// ===================== dynamic and local-mean thresholds =====================

int SxDynThreshold(const uint8_t* image, uint8_t* out, int cols, int rows, int radius, int offset, int mode) {
  if (image == nullptr || out == nullptr || cols < 0 || rows < 0 || radius < 0) return -1;
  const int64_t stride = static_cast<int64_t>(cols) + 1;
  SxWorkBlock<int32_t> integralBlock(stride * (static_cast<int64_t>(rows) + 1));
  int32_t* integral = integralBlock.get();
  if (integral == nullptr) {
    SX_LOGE_CHECK("malloc error, ret = %d", -1);
    return -1;
  }
  SxIntegralImage_u8(image, cols, rows, integral);
  // A window beyond the image is clipped anyway.
  const int r = std::min(radius, std::max(rows, cols));
  const auto at = [integral, stride](int y, int x) { return static_cast<uint32_t>(integral[y * stride + x]); };
  for (int y = 0; y < rows; ++y) {
    const int y0 = std::max(0, y - r), y1 = std::min(rows - 1, y + r);
    for (int x = 0; x < cols; ++x) {
      const int x0 = std::max(0, x - r), x1 = std::min(cols - 1, x + r);
      const uint32_t sum = at(y1 + 1, x1 + 1) - at(y0, x1 + 1) - at(y1 + 1, x0) + at(y0, x0);
      const uint32_t area = static_cast<uint32_t>((y1 - y0 + 1) * (x1 - x0 + 1));
      const int d = image[static_cast<int64_t>(y) * cols + x] - static_cast<int>(sum / area);
      out[static_cast<int64_t>(y) * cols + x] = (mode == 1 ? d > offset : d < offset) ? 1 : 0;
    }
  }
  return 0;
}

int SxLocalMeanThreshold(const uint8_t* image, int rows, int cols, int window, int offset, int below, uint8_t* out) {
  if (image == nullptr || out == nullptr || rows < 0 || cols < 0) return -1;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  SxWorkBlock<uint8_t> meanBlock(n);
  uint8_t* mean = meanBlock.get();
  if (mean == nullptr) return -2;
  if (SxBoxMean_u8(image, rows, cols, window, mean, 1) != 0) return -3;
  for (int64_t i = 0; i < n; ++i) {
    const int m = mean[i] + offset;
    out[i] = (below != 0 ? image[i] <= m : image[i] >= m) ? 1 : 0;
  }
  return 0;
}

// ===================== response and dynamic-threshold measures =====================

int SxImgQuality_Response(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                          uint8_t* pContrast, uint8_t* mask) {
  const int w = width, h = height;
  const int32_t n = w * h;
  if (!measure_args_ok(image, n, {pArea, pQuality, pContrast})) return -1;
  const response_work work(mask, n);
  if (work.status() != 0) return work.status();
  uint8_t *F = work.map(0), *A = work.map(1), *B = work.map(2), *K = work.map(3), *G = work.map(4);
  uint8_t* bits = work.bits();

  int32_t count = 0;
  if (SxQualityBrightMaps(image, w, h, 6, 0, F, A, B, &count) != 0) return -3;
  *pContrast = static_cast<uint8_t>(SxPercentOf(SxCountSet(B, n), SxCountSet(A, n)));
  if (SxQualityCloseFinger(F, w, h) != 0) return -3;
  corner_counts c{};
  const int rc = count_corners(image, w, h, F, A, &SxFilterRegionsByShape2, K, G, &c);
  if (rc != 0) return rc;
  const int32_t base = SxQualityBase(count, c.bright);
  *pArea = static_cast<uint8_t>(SxPercentOf(c.all, n));
  *pQuality = static_cast<uint8_t>(base == 0 ? 0 : (c.kept * 100) / (base + 1));
  mark_both(G, F, n, bits);
  return 0;
}

int SxImgQuality_DynThr(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                        uint8_t* pContrast, uint8_t* mask) {
  const int w = width, h = height;
  const int32_t n = w * h;
  if (!measure_args_ok(image, n, {pArea, pQuality, pContrast})) return -1;
  const response_work work(mask, n);
  if (work.status() != 0) return work.status();
  uint8_t *D5 = work.map(0), *D25 = work.map(1), *F = work.map(2), *K = work.map(3), *G = work.map(4);
  uint8_t* bits = work.bits();

  if (SxDynThreshold(image, D5, w, h, 3, 5, 1) != 0 || SxDynThreshold(image, D25, w, h, 3, 25, 1) != 0) return -3;
  *pContrast = static_cast<uint8_t>(SxPercentOf(SxCountSet(D25, n), SxCountSet(D5, n)));
  finger_map(image, n, F);
  if (SxQualityCloseFinger(F, w, h) != 0) return -3;
  corner_counts c{};
  const int rc = count_corners(image, w, h, F, D5, &SxFilterRegionsByShape, K, G, &c);
  if (rc != 0) return rc;
  *pArea = static_cast<uint8_t>(SxPercentOf(c.all, n));
  *pQuality = static_cast<uint8_t>(c.bright == 0 ? 0 : (c.kept * 100) / (c.bright + 1));
  mark_both(G, F, n, bits);
  return 0;
}

// ===================== integral image and block score =====================

void SxIntegralImage_u8(const uint8_t* image, int cols, int rows, int32_t* out) {
  if (image == nullptr || out == nullptr || cols < 0 || rows < 0) return;
  const int64_t stride = static_cast<int64_t>(cols) + 1;
  for (int64_t x = 0; x < stride; ++x) out[x] = 0;
  for (int y = 0; y < rows; ++y) {
    int32_t* row = out + (y + 1) * stride;
    const int32_t* above = out + y * stride;
    const uint8_t* src = image + static_cast<int64_t>(y) * cols;
    row[0] = 0;
    // Sums of very large images wrap modulo 2^32, as their window
    // differences expect.
    uint32_t run = 0;
    for (int x = 0; x < cols; ++x) {
      run += src[x];
      row[x + 1] = static_cast<int32_t>(static_cast<uint32_t>(above[x + 1]) + run);
    }
  }
}

int SxImgBlockScore(const uint8_t* image, uint16_t width, uint16_t height, int areaThreshold) {
  const int w = width, h = height;
  const int64_t n = static_cast<int64_t>(w) * h;
  if (image == nullptr || n == 0) return -1;
  const int brows = (h + 7) / 8, bcols = (w + 7) / 8;
  SxWorkBlock<uint8_t> mBlock(n), tBlock(n);
  SxWorkBlock<float> listBlock(static_cast<int64_t>(brows) * bcols);
  uint8_t *M = mBlock.get(), *T = tBlock.get();
  float* means = listBlock.get();
  if (M == nullptr || T == nullptr || means == nullptr) return -2;
  if (SxMedianFilter_u8(image, w, h, 1, M) != 0) return -2;
  for (int64_t i = 0; i < n; ++i) T[i] = M[i] < 220 ? 255 : 0;

  int64_t covered = 0;
  int entries = 0;
  for (int by = 0; by < brows; ++by)
    for (int bx = 0; bx < bcols; ++bx) {
      const int y0 = by * 8, y1 = std::min(h, y0 + 8), x0 = bx * 8, x1 = std::min(w, x0 + 8);
      const int p = (y1 - y0) * (x1 - x0);
      int k = 0;
      uint32_t sum = 0;
      for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
          k += T[y * w + x] != 0 ? 1 : 0;
          sum += M[y * w + x];
        }
      const bool keep = k > p / 2;
      for (int y = y0; y < y1; ++y) std::memset(T + y * w + x0, keep ? 255 : 0, static_cast<size_t>(x1 - x0));
      if (!keep) continue;
      covered += p;
      means[entries++] = static_cast<float>(sum) / static_cast<float>(p);
    }
  const uint8_t coverage = static_cast<uint8_t>((covered * 100) / n);
  const int threshold = areaThreshold > 100 ? 80 : areaThreshold;
  if (coverage < threshold) return 1;
  // Nothing covered leaves no texture to judge (and no mean to take).
  if (entries == 0) return 2;

  float acc = 0.0f;
  for (int e = 0; e < entries; ++e) acc = static_cast<float>(SxTruncChecked(acc + means[e]));
  const float S = acc * (1.0f / static_cast<float>(entries));
  int64_t cnt = 0, sum = 0, sum2 = 0;
  for (int64_t i = 0; i < n; ++i)
    if (T[i] != 0) {
      ++cnt;
      sum += M[i];
      sum2 += static_cast<int64_t>(M[i]) * M[i];
    }
  const double mean = static_cast<double>(sum) / static_cast<double>(cnt);
  const double var = static_cast<double>(sum2) / static_cast<double>(cnt) - mean * mean;
  const double sd = std::sqrt(var < 0.0 ? 0.0 : var);
  return (S < 80.0f || sd < 27.0 || sd > 100.0) ? 2 : 0;
}
