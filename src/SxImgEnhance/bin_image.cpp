// Binary images of prepared 8-bit images: thresholds of the small-sensor
// builder, and the smoothed local-range builder.
#define SX_LOG_FILE "src/SxImgEnhance"
#include <algorithm>
#include <array>
#include <cstring>

#include "SxImgEnhance.h"
#include "SxImgEnhance/internal.h"
#include "SxImgProc/image_access.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "image_filters.h"

namespace {

constexpr uint16_t kOk = 0;
constexpr uint16_t kFilterFailed = 0xFFFD;
constexpr uint16_t kNoMemory = 0xFFFE;
constexpr uint16_t kFailed = 0xFFFF;

// The bit store of one call: the caller's, or one allocated here that goes
// back to the heap unless it is handed out.
class bit_store {
 public:
  explicit bit_store(uint64_t* given) : p_(given) {}
  ~bit_store() {
    if (owned_) SxSafeFree(p_);
  }
  bit_store(const bit_store&) = delete;
  bit_store& operator=(const bit_store&) = delete;

  // A store of words words when the caller gave none; false when it cannot be had.
  bool ensure(int words) {
    if (p_ != nullptr) return true;
    p_ = static_cast<uint64_t*>(SxSafeAlloc(words * static_cast<int>(sizeof(uint64_t))));
    owned_ = p_ != nullptr;
    return owned_;
  }
  uint64_t* get() const { return p_; }
  // Gives the store to the caller.
  uint64_t* hand_out() {
    owned_ = false;
    return p_;
  }

 private:
  uint64_t* p_;
  bool owned_ = false;
};

// The checks both builders share: arguments, an 8-bit image of
// 1..SX_BIN_IMAGE_MAX_PIXELS pixels, and room in the caller's store.
// *n and *words receive the pixel and word counts.
bool accept(const char* func, const ST_Image* img, uint64_t** bits, const uint16_t* wordCount, int* n, int* words) {
  if (bits == nullptr || wordCount == nullptr || !sx_image_usable(img, DEPTH_8U, 1)) return false;
  const int64_t pixels = static_cast<int64_t>(img->width) * img->height;
  // Pixel indexes and the word count are 16-bit quantities of the template.
  if (pixels < 1 || pixels > SX_BIN_IMAGE_MAX_PIXELS) return false;
  *n = static_cast<int>(pixels);
  *words = (*n + 63) / 64;
  if (*bits != nullptr && *words > SX_BIN_IMAGE_WORDS) {
    SX_LOGE_FN("SxSetBitValue", "%s...!pArr || index >= arrLen", "SxSetBitValue");
    SX_LOGE_FN(func, "SxGenBinImg...SxSetBitValue != 0");
    return false;
  }
  return true;
}

// Prepares img into a new work image and hands back its pixels as a dense
// width x height copy into dense. kOk, or the builder's code.
uint16_t prepare_dense(const char* func, const ST_Image* img, uint8_t* dense) {
  ST_Size size{img->height, img->width};
  sx_image_guard work(SxCreateImage(&size, DEPTH_8U));
  if (work.get() == nullptr) {
    SX_LOGE_FN(func, "SxCreateImage...tmp_u8 == NULL");
    return kNoMemory;
  }
  if (SxImPrepare(img, work.get()) != 0) return kNoMemory;
  sx_image_to_dense(work.get(), dense);
  return kOk;
}

// The global threshold of the small-sensor builder from the histogram of
// the n prepared pixels: the mean without tails of a tenth each.
int global_threshold(const std::array<uint32_t, 256>& H, int n) { return sx_trimmed_mean_threshold(H.data(), n, 10); }

}  // namespace

uint16_t SxRepairGenBinImgForSamllSensor(const ST_Image* img, uint64_t** bits, uint16_t* wordCount) {
  int n = 0, words = 0;
  if (!accept(__func__, img, bits, wordCount, &n, &words)) return kFailed;
  const int w = img->width, h = img->height;
  SxWorkBlock<uint8_t> P(n), M(n), L(n);
  if (!P || !M || !L) return kNoMemory;
  *wordCount = static_cast<uint16_t>(words);
  bit_store store(*bits);
  if (!store.ensure(words)) {
    SX_LOGE("SxGenBinImg...pRet == NULL");
    return kNoMemory;
  }
  const uint16_t prepared = prepare_dense(__func__, img, P.get());
  if (prepared != kOk) return prepared;

  if (SxMedianFilter_u8(P.get(), w, h, 1, M.get()) != 0) return kFilterFailed;
  if (SxLocalThreshold_u8(M.get(), w, h, 1, 5, 0.1f, L.get()) != 0) return kFilterFailed;

  std::array<uint32_t, 256> H{};
  for (int i = 0; i < n; ++i) ++H[P.get()[i]];
  const int t = global_threshold(H, n);
  uint8_t* G = M.get();
  for (int i = 0; i < n; ++i) G[i] = P.get()[i] >= t ? 255 : 0;

  uint64_t* out = store.get();
  std::memset(out, 0, static_cast<size_t>(words) * sizeof(uint64_t));
  for (int i = 0; i < n; ++i)
    if (L.get()[i] != 0 && G[i] != 0) out[i / 64] |= uint64_t{1} << (i % 64);
  *bits = store.hand_out();
  return kOk;
}

namespace {

// The normalised 5-tap Gaussian of sigma 0.8.
constexpr float kG0 = 0.021929648f, kG1 = 0.22851212f, kG2 = 0.49911636f;
// Half of the local-range window (7 x 7).
constexpr int kRangeReach = 3;

// Smoothing of the h x w prepared pixels into S (h x w floats): an
// edge-repeating border of 2, a row pass, then a column pass, each adding
// the centre, the outer pair and the inner pair in that order. Error
// records name func; false on failure.
bool smooth(const char* func, const uint8_t* P, int h, int w, float* S) {
  const size_t W = static_cast<size_t>(w), PW = W + 4;
  SxWorkBlock<uint8_t> padded((static_cast<int64_t>(h) + 4) * (w + 4));
  if (!padded || SxBorderFill(P, h, w, 2, 2, padded.get(), BORDER_MODE_REFLECT, BORDER_MODE_REFLECT) != 0) {
    SX_LOGE_FN(func, "SxImgBoundFill_8u...NULL == pRet");
    SX_LOGE_FN(func, "SxGaussImg...SxImgBoundFill_8u != 0");
    return false;
  }
  SxWorkBlock<float> T((static_cast<int64_t>(h) + 4) * w);
  if (!T) {
    SX_LOGE_FN(func, "SxGenConvImg...pSrcTemp == NULL");
    SX_LOGE_FN(func, "SxGaussImg...SxGenConvImg != 0");
    return false;
  }
  for (int r = 0; r < h + 4; ++r) {
    const uint8_t* p = padded.get() + static_cast<size_t>(r) * PW;
    float* t = T.get() + static_cast<size_t>(r) * W;
    for (size_t x = 0; x < W; ++x) {
      float v = kG2 * static_cast<float>(p[x + 2]);
      v = v + kG0 * static_cast<float>(p[x] + p[x + 4]);
      v = v + kG1 * static_cast<float>(p[x + 1] + p[x + 3]);
      t[x] = v;
    }
  }
  for (int y = 0; y < h; ++y) {
    const float* t = T.get() + static_cast<size_t>(y) * W;
    float* s = S + static_cast<size_t>(y) * W;
    for (size_t x = 0; x < W; ++x) {
      float v = kG2 * t[2 * W + x];
      v = v + kG0 * (t[x] + t[4 * W + x]);
      v = v + kG1 * (t[W + x] + t[3 * W + x]);
      s[x] = v;
    }
  }
  return true;
}

// Bit i of out set where (S - min) / (max - min) over the 7 x 7 window of
// the edge-repeating padded S exceeds 0.5 (a flat window leaves it clear).
bool quantise(const char* func, const float* S, int h, int w, uint64_t* out) {
  const int PW = w + 2 * kRangeReach, PH = h + 2 * kRangeReach;
  SxWorkBlock<float> padded(static_cast<int64_t>(PH) * PW);
  if (!padded || SxBorderFill(S, h, w, kRangeReach, kRangeReach, padded.get(), BORDER_MODE_REFLECT,
                              BORDER_MODE_REFLECT) != 0) {
    SX_LOGE_FN(func, "SxImgBoundFill_32f...pRet == NULL");
    SX_LOGE_FN(func, "SxGaussImg...SxImgBoundFill_32f != 0");
    return false;
  }
  // Extremes of each padded row over the 7 columns of every window.
  SxWorkBlock<float> rowMax(static_cast<int64_t>(PH) * w);
  if (!rowMax) {
    SX_LOGE_FN(func, "SxGaussImg...pBuffMax == NULL");
    return false;
  }
  SxWorkBlock<float> rowMin(static_cast<int64_t>(PH) * w);
  if (!rowMin) {
    SX_LOGE_FN(func, "SxGaussImg...pBuffMin == NULL");
    return false;
  }
  const size_t W = static_cast<size_t>(w);
  for (int r = 0; r < PH; ++r) {
    const float* p = padded.get() + static_cast<size_t>(r) * static_cast<size_t>(PW);
    for (size_t x = 0; x < W; ++x) {
      const auto [lo, hi] = std::minmax_element(p + x, p + x + 2 * kRangeReach + 1);
      rowMin.get()[static_cast<size_t>(r) * W + x] = *lo;
      rowMax.get()[static_cast<size_t>(r) * W + x] = *hi;
    }
  }
  for (int y = 0; y < h; ++y)
    for (size_t x = 0; x < W; ++x) {
      float m = rowMin.get()[static_cast<size_t>(y) * W + x], M = rowMax.get()[static_cast<size_t>(y) * W + x];
      for (int k = 1; k <= 2 * kRangeReach; ++k) {
        m = std::min(m, rowMin.get()[static_cast<size_t>(y + k) * W + x]);
        M = std::max(M, rowMax.get()[static_cast<size_t>(y + k) * W + x]);
      }
      const size_t i = static_cast<size_t>(y) * W + x;
      if (M > m && (S[i] - m) / (M - m) > 0.5f) out[i / 64] |= uint64_t{1} << (i % 64);
    }
  return true;
}

}  // namespace

uint16_t SxRepairToGenBinImg(const ST_Image* img, uint64_t** bits, uint16_t* wordCount) {
  int n = 0, words = 0;
  if (!accept(__func__, img, bits, wordCount, &n, &words)) return kFailed;
  const int w = img->width, h = img->height;
  *wordCount = static_cast<uint16_t>(words);
  bit_store store(*bits);
  if (!store.ensure(words)) {
    SX_LOGE("SxGenBinImg.........pRet == NULL");
    return kFailed;
  }
  std::memset(store.get(), 0, static_cast<size_t>(words) * sizeof(uint64_t));

  SxWorkBlock<uint8_t> P(n);
  if (!P) return kNoMemory;
  const uint16_t prepared = prepare_dense(__func__, img, P.get());
  if (prepared != kOk) return prepared;

  SxWorkBlock<float> S(n);
  if (!S) {
    SX_LOGE("SxGenConvImg...pDstTemp == NULL");
    SX_LOGE("SxGaussImg...SxGenConvImg != 0");
  }
  if (!S || !smooth(__func__, P.get(), h, w, S.get())) {
    SX_LOGE("SxGenBinImg.........SxGaussImg != 0");
    return kFailed;
  }
  if (!quantise(__func__, S.get(), h, w, store.get())) {
    SX_LOGE("SxGenBinImg.........SxQuantiImg != 0");
    return kFailed;
  }
  *bits = store.hand_out();
  return kOk;
}
