// The texture-feature non-finger classifier: features, network and the
// configuration of the quality modules.
#define SX_LOG_FILE "../src/SxNonFingerMlp"
#include "SxNonFingerMlp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxImgQualityCalc/quality_util.h"
#include "SxLog.h"

// Turns an 8-bit image into texture features, scales them with the selected weight set, and runs
// them through two hidden layers and an output layer whose two values become one rate to compare
// with the threshold. The features follow a chain: median image, then its local stretch, then a
// sample of every 4th stretched pixel. The configuration globals decide which weight set applies,
// and the set is looked up again for each network unit, so they must not change while a prediction
// runs. Work buffers are local to each call, and a failing step ends the prediction with its own
// negative code.
uint16_t gQualitySensorType = 0;
uint16_t gQualityModuleType = 0;
uint8_t gNoneFingerLevel = 0;
float gNoneFingerThr = 0.7f;

void SxQualitySensorTypeSet(uint16_t type) { gQualitySensorType = type; }
void SxQualityModuleTypeSet(uint16_t module) { gQualityModuleType = module; }
// Level and threshold are stored together, so changing just the level means passing the current
// threshold again. The rate cannot exceed 1, so a threshold of 1 or more rejects every image.
void SxNoneFingerLevelSet(uint8_t level, float threshold) {
  gNoneFingerLevel = level;
  gNoneFingerThr = threshold;
}

namespace {

constexpr int kLevels = 8;         // co-occurrence levels, v >> 5
constexpr int kStretchRadius = 5;  // 11 x 11 windows
constexpr int kStretchSide = 2 * kStretchRadius + 1;
constexpr float kHiddenClamp = 45.0f;  // keeps both exponentials of tanh finite
constexpr float kCountedAbove = 10.0f;

// The replacement table, when one is in use.
bool s_useOwn = false;
// These entries count only while s_useOwn is true; a null entry then means that the set is absent.
const float* s_own[SX_MLP_SETS] = {};

const float* compiled_set(int set) {
  switch (set) {
    case 1: return gNonFingerMlpWeights1;
    case 2: return gNonFingerMlpWeights2;
    case 3: return gNonFingerMlpWeights3;
    case 4: return gNonFingerMlpWeights4;
    case 5: return gNonFingerMlpWeights5;
    case 6: return gNonFingerMlpWeights6;
    case 7: return gNonFingerMlpWeights7;
    default: return nullptr;
  }
}

// Widens before multiplying: 65535 x 65535 is 4294836225, which would overflow a 32-bit int.
int64_t pixels(int w, int h) { return static_cast<int64_t>(w) * h; }

// The lowest and highest non-empty bins of a window histogram that holds
// the value v.
void hist_range(const uint16_t* hist, int v, int* mn, int* mx) {
  // The window contains v itself, so bin v is not empty and both scans stop there at the latest,
  // giving mn <= v <= mx. With values 90, 100 and 130 in the window and v = 100 the result is 90
  // and 130.
  int lo = 0;
  while (lo < v && hist[lo] == 0) ++lo;
  int hi = 255;
  while (hi > v && hist[hi] == 0) --hi;
  *mn = lo;
  *mx = hi;
}

// Adds a column run of the padded image to a histogram, or removes it.
void hist_column(uint16_t* hist, const uint8_t* p, int stride, int rows, bool add) {
  for (int i = 0; i < rows; ++i) {
    uint16_t& bin = hist[p[static_cast<size_t>(i) * static_cast<size_t>(stride)]];
    bin = static_cast<uint16_t>(add ? bin + 1 : bin - 1);
  }
}

// Parameters of one network layer in a weight set.
struct layer_ref {
  // weights and bias are float offsets into a set, not pointers. A unit's weights start at weights
  // + unit * inputs, its bias is at bias + unit.
  int weights, bias, inputs, units;
  bool hidden;
};

// An unknown kind returns false and leaves *out untouched, so the caller must test the result
// before using the layer.
bool layer_of(int kind, layer_ref* out) {
  switch (kind) {
    case 0: *out = {SX_MLP_W1, SX_MLP_B1, SX_MLP_INPUTS, SX_MLP_HIDDEN, true}; return true;
    case 1: *out = {SX_MLP_W2, SX_MLP_B2, SX_MLP_HIDDEN, SX_MLP_HIDDEN, true}; return true;
    case 2: *out = {SX_MLP_W3, SX_MLP_B3, SX_MLP_HIDDEN, SX_MLP_OUTPUTS, false}; return true;
    default: return false;
  }
}

}  // namespace

// ===================== weight sets =====================

int SxNonFingerMlpSelectSet() {
  const uint16_t type = gQualitySensorType;
  if (type == 9 || type == 10) return 6;
  if (type != 8) return 7;
  const bool level = gNoneFingerLevel == 1;
  if (gQualityModuleType == 1) return level ? 4 : 3;
  // Module 2 has a single set, so the level flag has no effect here.
  if (gQualityModuleType == 2) return 5;
  return level ? 2 : 1;
}

const float* SxNonFingerMlpWeightSet(int set) {
  if (set < 1 || set > SX_MLP_SETS) return nullptr;
  // The flag decides, not the entry: a null entry in the replacement table does not fall back to
  // the compiled-in set.
  return s_useOwn ? s_own[set - 1] : compiled_set(set);
}

void SxNonFingerMlpUseWeights(const float* const* sets) {
  s_useOwn = sets != nullptr;
  // Restoring with nullptr also clears the copied pointers, so none is left pointing at floats the
  // caller may free afterwards.
  for (int i = 0; i < SX_MLP_SETS; ++i) s_own[i] = sets != nullptr ? sets[i] : nullptr;
}

bool SxNonFingerMlpAvailable() {
  const float* w = SxNonFingerMlpWeightSet(SxNonFingerMlpSelectSet());
  if (w == nullptr) return false;
  // A zero or broken deviation would turn the normalised features into
  // infinities or NaN.
  for (int i = 0; i < SX_MLP_INPUTS; ++i) {
    const float mean = w[SX_MLP_MEAN + i], sd = w[SX_MLP_STD + i];
    if (!std::isfinite(mean) || !std::isfinite(sd) || !(sd > 0.0f)) return false;
  }
  return true;
}

// Stores nothing; a prediction repeats the availability check itself, so a configuration changed
// after this call is still caught.
int SxNonFingerMlpInit() {
  if (SxNonFingerMlpAvailable()) return 0;
  SX_LOGE_CHECK("weight set %d is not available, ret = %d", SxNonFingerMlpSelectSet(), SX_MLP_ERR_UNAVAILABLE);
  return SX_MLP_ERR_UNAVAILABLE;
}

// ===================== features =====================

int SxCalcGlcm(const uint8_t* image, int width, int height, float glcm[8][8]) {
  if (image == nullptr || glcm == nullptr || width < 0 || height < 0) return -1;
  // The counters are incremented without being cleared here, so the block has to arrive zeroed.
  // They are 64 bits wide because a large image has about 4 pairs per pixel.
  SxWorkBlock<uint64_t> block(kLevels * kLevels);
  uint64_t* counts = block.get();
  if (counts == nullptr) return -2;
  // The four offsets (x right, y down); the partner must lie in the image.
  static constexpr int kDx[4] = {1, 1, 0, -1};
  static constexpr int kDy[4] = {0, 1, 1, 1};
  // No offset points up, so py needs no lower check. Each neighbouring pair is counted once, from
  // the pixel that comes first in row order, so the matrix is not made symmetric.
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = image + static_cast<size_t>(y) * static_cast<size_t>(width);
    for (int x = 0; x < width; ++x) {
      const int q = row[x] >> 5;
      for (int k = 0; k < 4; ++k) {
        const int px = x + kDx[k], py = y + kDy[k];
        if (px < 0 || px >= width || py >= height) continue;
        const int r = image[static_cast<size_t>(py) * static_cast<size_t>(width) + static_cast<size_t>(px)] >> 5;
        ++counts[q * kLevels + r];
      }
    }
  }
  const int64_t w = width, h = height;
  // Sums (w - 1)h horizontal, w(h - 1) vertical and 2(w - 1)(h - 1) diagonal pairs. For 3 x 2 that
  // is 4 + 3 + 4 = 11, and the formula gives 24 - 15 + 2 = 11.
  const int64_t n = 4 * w * h - 3 * (w + h) + 2;
  // Without pairs (a side of 0 or 1 x 1) there is nothing to normalise.
  const float inv = (w > 0 && h > 0 && n > 0) ? 1.0f / static_cast<float>(n) : 0.0f;
  for (int i = 0; i < kLevels; ++i)
    for (int j = 0; j < kLevels; ++j) glcm[i][j] = static_cast<float>(counts[i * kLevels + j]) * inv;
  return 0;
}

int SxGlcmFeatures(const float glcm[8][8], float out[3]) {
  if (glcm == nullptr || out == nullptr) return -1;
  SxWorkBlock<float> block(kLevels);
  float* p = block.get();
  if (p == nullptr) return -4;
  // Folds the matrix by distance from its diagonal: entries [2][5] and [5][2] both land in p[3],
  // which is later weighted by 9, 0.1 and 3. The sums rely on the block starting at zero.
  for (int i = 0; i < kLevels; ++i)
    for (int j = 0; j < kLevels; ++j) p[i > j ? i - j : j - i] += glcm[i][j];
  // 1 / (1 + k^2) for k = 0..7.
  static constexpr float kHomogeneity[kLevels] = {1.0f, 0.5f, 0.2f, 0.1f, 1.0f / 17, 1.0f / 26, 1.0f / 37, 0.02f};
  float contrast = 0.0f, homogeneity = 0.0f, dissimilarity = 0.0f;
  for (int k = 0; k < kLevels; ++k) {
    contrast += static_cast<float>(k * k) * p[k];
    homogeneity += kHomogeneity[k] * p[k];
    dissimilarity += static_cast<float>(k) * p[k];
  }
  out[0] = contrast;
  out[1] = homogeneity;
  out[2] = dissimilarity;
  return 0;
}

int SxGradMagFeatures(const uint8_t* image, int rows, int cols, SxGradMagStats* out) {
  if (image == nullptr || out == nullptr || rows < 0 || cols < 0) return -1;
  SxGradMagStats s{};
  // Below 3 pixels in either direction there is no interior pixel.
  if (rows < 3 || cols < 3) {
    *out = s;
    return 0;
  }
  const size_t c = static_cast<size_t>(cols);
  // v loses two rows and keeps all columns, h keeps all rows and loses two columns, hence the
  // separate row lengths c and hc below. A 1-2-1 sum is at most 4 * 255 = 1020, so 16 bits are
  // enough.
  SxWorkBlock<uint16_t> vBlock(pixels(rows - 2, cols));
  SxWorkBlock<uint16_t> hBlock(pixels(rows, cols - 2));
  uint16_t* v = vBlock.get();
  uint16_t* h = hBlock.get();
  if (v == nullptr || h == nullptr) return -2;
  const size_t hc = c - 2;
  for (int y = 0; y + 2 < rows; ++y)
    for (size_t x = 0; x < c; ++x) {
      const uint8_t* p = image + static_cast<size_t>(y) * c + x;
      v[static_cast<size_t>(y) * c + x] = static_cast<uint16_t>(p[0] + 2 * p[c] + p[2 * c]);
    }
  for (int y = 0; y < rows; ++y)
    for (size_t x = 0; x < hc; ++x) {
      const uint8_t* p = image + static_cast<size_t>(y) * c + x;
      h[static_cast<size_t>(y) * hc + x] = static_cast<uint16_t>(p[0] + 2 * p[1] + p[2]);
    }
  int count = 0;
  float sum = 0.0f;
  for (int y = 0; y + 2 < rows; ++y)
    for (size_t x = 0; x < hc; ++x) {
      // The operands are promoted to int, so the differences can be negative. v at columns x and x
      // + 2 and h at rows y and y + 2 cover the same 3 x 3 block, centred on (x + 1, y + 1).
      const int gx = v[static_cast<size_t>(y) * c + x + 2] - v[static_cast<size_t>(y) * c + x];
      const int gy = h[static_cast<size_t>(y + 2) * hc + x] - h[static_cast<size_t>(y) * hc + x];
      const float m = std::sqrt(static_cast<float>(gx * gx + gy * gy));
      if (!(m > kCountedAbove)) continue;
      ++count;
      sum += m;
      const int k = static_cast<int>(m);  // at most 1443
      // Lower bin edges are inclusive: gx = 60, gy = 80 gives 100 and falls in bin 1, while 99.9
      // truncates to 99 and stays in bin 0. gx = 300, gy = 400 gives 500, bin 3.
      const int bin = k < 100 ? 0 : k < 200 ? 1 : k < 400 ? 2 : k < 600 ? 3 : k < 800 ? 4 : 5;
      s.share[bin] += 1.0f;
    }
  // Holds the plain sum until the division below; with nothing counted the sum is 0, so the mean
  // stays 0 without dividing by zero.
  s.mean = sum;
  if (count > 0) {
    const float inv = 1.0f / static_cast<float>(count);
    for (float& w : s.share) w *= inv;
    s.mean *= inv;
  }
  *out = s;
  return 0;
}

int SxNonFingerStretch_u8(const uint8_t* src, int width, int height, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || src == dst || width < 0 || height < 0) return -1;
  // Source pixel (x, y) sits at (x + 5, y + 5) in the padded copy, so its window has its top-left
  // corner at padded (x, y). The loops below index the padded image on that basis.
  const int pw = width + 2 * kStretchRadius, ph = height + 2 * kStretchRadius;
  SxWorkBlock<uint8_t> padBlock(pixels(pw, ph));
  SxWorkBlock<uint16_t> rowBlock(256), winBlock(256);
  uint8_t* pad = padBlock.get();
  uint16_t* rowHist = rowBlock.get();
  uint16_t* win = winBlock.get();
  if (pad == nullptr || rowHist == nullptr || win == nullptr) return -4;
  // An empty image cannot be padded: refused here.
  if (SxMirrorPad_u8(src, height, width, kStretchRadius, pad) != 0) return -4;

  float gain[256];
  gain[0] = 0.0f;
  for (int k = 1; k < 256; ++k) gain[k] = 255.0f / static_cast<float>(k);
  // With a range of 2, the offsets 0, 1 and 2 from the minimum become 0, 125 and 250, so the
  // brightest pixel of such a window does not reach 255.
  gain[2] = 125.0f;

  const size_t stride = static_cast<size_t>(pw);
  for (int y = 0; y < height; ++y) {
    // The row-start histogram moves down one row: the padded row leaving
    // the window out, the one entering it in.
    if (y == 0) {
      for (int i = 0; i < kStretchSide; ++i)
        for (int j = 0; j < kStretchSide; ++j) ++rowHist[pad[static_cast<size_t>(i) * stride + static_cast<size_t>(j)]];
    } else {
      // For y = 1 padded row 0 leaves and row 11 enters. Just the first 11 columns are touched,
      // because rowHist describes the window at x = 0.
      const uint8_t* out = pad + static_cast<size_t>(y - 1) * stride;
      const uint8_t* in = pad + static_cast<size_t>(y + kStretchSide - 1) * stride;
      for (int j = 0; j < kStretchSide; ++j) {
        --rowHist[out[j]];
        ++rowHist[in[j]];
      }
    }
    // Works on a copy, since sliding along the row changes the histogram while the next row still
    // needs the one for x = 0.
    std::memcpy(win, rowHist, 256 * sizeof(uint16_t));
    const uint8_t* top = pad + static_cast<size_t>(y) * stride;
    for (int x = 0; x < width; ++x) {
      if (x > 0) {
        // Column x - 1 leaves and column x + 10 enters, which keeps the total at 121 pixels. Both
        // updates must be done before hist_range reads the window.
        hist_column(win, top + x - 1, pw, kStretchSide, false);
        hist_column(win, top + x + kStretchSide - 1, pw, kStretchSide, true);
      }
      const int v = src[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)];
      int mn = 0, mx = 0;
      hist_range(win, v, &mn, &mx);
      uint8_t s = static_cast<uint8_t>(v);
      if (mx != mn) {
        // Example: mn = 90, mx = 130, v = 100 gives 255 / 40 * 10 + 0.5 = 64.25, stored as 64. A
        // flat window skips this and keeps v, so gain[0] is not used.
        const int u = static_cast<int>(gain[mx - mn] * static_cast<float>(v - mn) + 0.5f);
        s = static_cast<uint8_t>(std::min(255, u));
      }
      dst[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = s;
    }
  }
  return 0;
}

int SxNonFingerMlpFeatures(const uint8_t* image, uint16_t width, uint16_t height, float out[SX_MLP_INPUTS]) {
  if (image == nullptr || out == nullptr) return -1;
  const int w = width, h = height, qw = w / 4, qh = h / 4;
  SxWorkBlock<uint8_t> medianBlock(pixels(w, h)), quarterBlock(pixels(qw, qh)), stretchBlock(pixels(w, h));
  SxWorkBlock<float> glcmBlock(kLevels * kLevels);
  uint8_t* median = medianBlock.get();
  uint8_t* quarter = quarterBlock.get();
  uint8_t* stretched = stretchBlock.get();
  auto glcm = reinterpret_cast<float(*)[kLevels]>(glcmBlock.get());
  if (median == nullptr || quarter == nullptr || stretched == nullptr || glcm == nullptr) return -2;

  if (SxMedianFilter_u8(image, w, h, 1, median) != 0) return -3;
  if (SxNonFingerStretch_u8(median, w, h, stretched) != 0) return -4;
  // The sizes are rounded down, so 4 * i and 4 * j stay inside the stretched image: a width of 103
  // gives 25 samples, from columns 0 to 96.
  for (int i = 0; i < qh; ++i)
    for (int j = 0; j < qw; ++j)
      quarter[static_cast<size_t>(i) * static_cast<size_t>(qw) + static_cast<size_t>(j)] =
          stretched[static_cast<size_t>(4 * i) * static_cast<size_t>(w) + static_cast<size_t>(4 * j)];

  SxGradMagStats g{};
  if (SxCalcGlcm(stretched, w, h, glcm) != 0) return -9;
  if (SxGlcmFeatures(glcm, out) != 0) return -6;
  // Gradients are measured on the unstretched median image, whereas the co-occurrence values above
  // come from the stretched one. Note the argument order here: rows first, then columns.
  if (SxGradMagFeatures(median, h, w, &g) != 0) return -7;
  for (int i = 0; i < 4; ++i) out[6 + i] = g.share[i];
  out[10] = g.mean;
  // glcm and g are reused for the quarter image, so the full-size results must already have been
  // copied to out.
  if (SxCalcGlcm(quarter, qw, qh, glcm) != 0) return -9;
  if (SxGlcmFeatures(glcm, out + 3) != 0) return -6;
  if (SxGradMagFeatures(quarter, qh, qw, &g) != 0) return -7;
  for (int i = 0; i < 5; ++i) out[11 + i] = g.share[i];
  out[16] = g.mean;
  return 0;
}

// ===================== network and decision =====================

float SxMlpNeuron(const float* inputs, int count, int unit, int kind) {
  layer_ref l{};
  if (inputs == nullptr || count == 0 || !layer_of(kind, &l)) return 0.0f;
  // A count or unit beyond the layer would read past the set.
  if (count < 1 || count > l.inputs || unit < 0 || unit >= l.units) return 0.0f;
  const float* set = SxNonFingerMlpWeightSet(SxNonFingerMlpSelectSet());
  if (set == nullptr) return 0.0f;
  // The row step is the layer's full input count, not count, so a shorter input vector uses the
  // first weights of the right row. For kind 1, unit 2, the weights start at float 268 + 2 * 13 =
  // 294 and the bias is float 439.
  const float* w = set + l.weights + unit * l.inputs;
  float s = 0.0f;
  for (int i = 0; i < count; ++i) s += w[i] * inputs[i];
  s = s + set[l.bias + unit];
  // Output units are not clamped, so a large sum can overflow to infinity; the prediction then
  // gets a NaN or extreme rate.
  if (!l.hidden) return std::exp(s);
  s = std::clamp(s, -kHiddenClamp, kHiddenClamp);
  const float ep = std::exp(s), em = std::exp(-s);
  return (ep - em) / (ep + em);
}

int SxNonFingerMlpPredict(const uint8_t* image, uint16_t width, uint16_t height, float* pRate) {
  if (image == nullptr || pRate == nullptr) return -1;
  // Must come before the set is dereferenced below: it guarantees a non-null set and deviations
  // that can be divided by.
  if (!SxNonFingerMlpAvailable()) return SX_MLP_ERR_UNAVAILABLE;
  SxWorkBlock<float> featureBlock(SX_MLP_INPUTS);
  float* f = featureBlock.get();
  if (f == nullptr) return -2;
  const int r = SxNonFingerMlpFeatures(image, width, height, f);
  if (r != 0) return r;

  const float* set = SxNonFingerMlpWeightSet(SxNonFingerMlpSelectSet());
  // Normalises in place, and the first layer expects these scaled values rather than the raw
  // features.
  for (int i = 0; i < SX_MLP_INPUTS; ++i) f[i] = (f[i] - set[SX_MLP_MEAN + i]) / set[SX_MLP_STD + i];
  float h1[SX_MLP_HIDDEN], h2[SX_MLP_HIDDEN], e[SX_MLP_OUTPUTS];
  for (int u = 0; u < SX_MLP_HIDDEN; ++u) h1[u] = SxMlpNeuron(f, SX_MLP_INPUTS, u, 0);
  for (int u = 0; u < SX_MLP_HIDDEN; ++u) h2[u] = SxMlpNeuron(h1, SX_MLP_HIDDEN, u, 1);
  for (int c = 0; c < SX_MLP_OUTPUTS; ++c) e[c] = SxMlpNeuron(h2, SX_MLP_HIDDEN, c, 2);
  // Equals a two-way softmax of the output sums: sums of 1 and 0 give 2.718 / 3.718 = 0.731, a
  // finger at a threshold of 0.7. If both exponentials underflow to 0, the rate is NaN.
  const float rate = e[0] / (e[0] + e[1]);
  *pRate = rate;
  // NaN (from overflowing outputs) is not above the threshold: not a finger.
  return rate > gNoneFingerThr ? 0 : SX_MLP_NOT_FINGER;
}

// ===================== median noise =====================

int SxCalcMedianNoise(const uint8_t* image, uint16_t width, uint16_t height) {
  if (image == nullptr) return -1;
  const int64_t n = pixels(width, height);
  SxWorkBlock<uint8_t> medianBlock(n);
  uint8_t* median = medianBlock.get();
  if (median == nullptr) return -2;
  if (SxMedianFilter_u8(image, width, height, 3, median) != 0) return -2;
  int64_t noise = 0;
  for (int64_t i = 0; i < n; ++i) {
    // Positive when the pixel is brighter than its median. Differences outside the range, such as
    // 40, are left out of the count just as equal pixels are.
    const int d = image[i] - median[i];
    if (d != 0 && d >= -28 && d <= 32) ++noise;
  }
  // Of 100 pixels, 81 noise pixels give 0 and 83 give -3.
  return 0.82f * static_cast<float>(n) > static_cast<float>(noise) ? 0 : -3;
}
