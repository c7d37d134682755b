// Image operations the flows call besides template extraction: the
// cover-area test between two frames, the abnormal-image detector, the
// improve-feature switches, the smoothing filter and thin forwarders.
#define SX_LOG_FILE "../src/SxAlg"
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "SxAlg/alg_state.h"
#include "SxAlg/image_front.h"
#include "SxCore.h"
#include "SxImgProc/scratch.h"
#include "SxImgQualityCalc.h"
#include "SxLog.h"
#include "SxSpeedCheck.h"
#include "enhance_toolkit.h"
#include "image_filters.h"

namespace {

// Finger pixels of the abnormal-image detector are below this.
constexpr uint8_t kFingerLimit = 251;
constexpr float kEdgeScoreLimit = 6.0f;
// The bright-band check: bands of 36 rows every 10 rows, 5 columns off each
// side, abnormal above a mean of 200.
constexpr int kBandRows = 36;
constexpr int kBandStep = 10;
constexpr int kBandMargin = 5;
constexpr int kBandMeanLimit = 200;

// These are the types for which SxNetBFlag in front_ends.cpp returns 1; for any other type
// SxAbnormalImgDetect reports 0 without looking at the image.
bool edge_score_sensor() {
  const uint16_t type = SxSensorTypeGet();
  return type == 9 || type == 10;
}

// A full row has its mask set at both pairs of edge columns.
bool full_row(const uint8_t* mask, int cols, int r) {
  // Reads m[cols - 2], so cols must be at least 2; SxMaskBorderRowCheck has already required more
  // than 10.
  const uint8_t* m = mask + static_cast<size_t>(r) * static_cast<size_t>(cols);
  return m[0] != 0 && m[1] != 0 && m[cols - 2] != 0 && m[cols - 1] != 0;
}

}  // namespace

// Correlates the two frames over a centred square window and returns 1 when the coefficient is
// strictly above thr, otherwise 0. Both frames must hold rows x cols bytes, since one index serves
// both. Bad input gives -1, so a caller must not treat the result as a plain boolean.
int SxCoverArea(const uint8_t* img1, const uint8_t* img2, uint16_t rows, uint16_t cols, int r, float thr) {
  SX_LOGV("%s...enter", __func__);
  // A negative radius or an empty image has no window to compare.
  if (img1 == nullptr || img2 == nullptr || r <= 0 || rows == 0 || cols == 0) {
    SX_LOGE("%s...input = NULL", __func__);
    return -1;
  }
  const int m = std::min<int>(rows, cols);
  int16_t radius = static_cast<int16_t>(r);
  // Clips the radius to half the shorter side. The product is taken in 64 bits so that a huge r
  // cannot overflow, and any r that escapes the clip fits in 16 bits.
  if (2LL * r >= m) radius = static_cast<int16_t>(m / 2);
  // An even side has no middle pixel, so the window gives up one step. With m = 8 and r = 10 the
  // radius goes 4, then 3: n = 7 and the window covers 1..7. Radius 4 would need 9 pixels. The
  // step is also taken for an unclipped r, so r = 2 gives 1 here.
  if (m % 2 == 0) radius = static_cast<int16_t>(radius - 1);
  const int n = 2 * radius + 1;
  const int top = rows / 2 - radius;
  const int left = cols / 2 - radius;
  // The sums stay exact for any window the clipped radius allows.
  int64_t sa = 0, saa = 0, sb = 0, sbb = 0, sab = 0;
  for (int y = top; y < top + n; ++y) {
    for (int x = left; x < left + n; ++x) {
      const size_t i = static_cast<size_t>(y) * cols + static_cast<size_t>(x);
      const int64_t a = img1[i], b = img2[i];
      sa += a;
      saa += a * a;
      sb += b;
      sbb += b * b;
      sab += a * b;
    }
  }
  const int64_t N = static_cast<int64_t>(n) * n;
  float k = 0.0f;
  // The squared sum equals N times the sum of squares only when all values are equal, so this
  // detects a flat window in img2. Its variance is 0 and would make the divisor below 0. A flat
  // img2 counts as full correlation, and being tested first it also decides when both windows are
  // flat.
  if (sb * sb == N * sbb) {
    k = 1.0f;
    // The log labels tell the paths apart: k1 for a flat window, k2 for a computed coefficient, k3
    // for the value that is compared.
    SX_LOGV("%s...k1 = %f", __func__, static_cast<double>(k));
  } else if (sa * sa == N * saa) {
    k = 0.0f;
    SX_LOGV("%s...k1 = %f", __func__, static_cast<double>(k));
  } else {
    const float o = 1.0f / static_cast<float>(N);
    const float fa = static_cast<float>(sa), fb = static_cast<float>(sb);
    // Pearson's coefficient from raw sums: num is N times the covariance and den is N times the
    // product of the standard deviations, so the factor N cancels.
    const float num = static_cast<float>(sab) - o * fb * fa;
    const float den = std::sqrt((static_cast<float>(saa) - o * fa * fa) * (static_cast<float>(sbb) - o * fb * fb));
    k = num / den;
    SX_LOGV("%s...k2 = %f", __func__, static_cast<double>(k));
  }
  SX_LOGD("%s...k3 = %f, thr = %f", __func__, static_cast<double>(k), static_cast<double>(thr));
  return k > thr ? 1 : 0;
}

int SxMaskBorderRowCheck(const uint8_t* img, const uint8_t* mask, int rows, int cols) {
  if (img == nullptr || mask == nullptr || rows < 1 || cols <= 2 * kBandMargin) return 0;
  // If no row is full, both stay 0 and the distance test below returns 0.
  int top = 0, bottom = 0;
  for (int r = 0; r < rows; ++r)
    if (full_row(mask, cols, r)) {
      top = r;
      break;
    }
  for (int r = rows - 1; r >= 0; --r)
    if (full_row(mask, cols, r)) {
      bottom = r;
      break;
    }
  // At least one band must fit: top = 10 with bottom = 46 is refused, while bottom = 47 allows the
  // single band 10..45.
  if (top >= bottom - kBandRows) return 0;
  const int64_t bandPixels = static_cast<int64_t>(kBandRows) * (cols - 2 * kBandMargin);
  int64_t best = 0;
  // The limit keeps each band above the bottom row. For top = 0 and bottom = 100 the starts are 0,
  // 10, .. 60.
  for (int s = top; s < bottom - kBandRows; s += kBandStep) {
    int64_t sum = 0;
    for (int y = s; y < s + kBandRows; ++y) {
      const uint8_t* row = img + static_cast<size_t>(y) * static_cast<size_t>(cols);
      for (int x = kBandMargin; x < cols - kBandMargin; ++x) sum += row[x];
    }
    // The integer division drops the fraction, so a mean of 200.9 counts as 200 and stays within
    // the limit.
    best = std::max(best, sum / bandPixels);
  }
  // The value 2 keeps this finding distinct from the 1 that SxAbnormalImgDetect returns for the
  // edge score.
  return best > kBandMeanLimit ? 2 : 0;
}

int SxProfileEdgeCheck(const uint8_t* img, const uint8_t* mask, int rows, int cols) {
  float score = 0.0f;
  SxProfileEdgeScore_u8(img, mask, rows, cols, &score);
  return score > kEdgeScoreLimit ? 1 : 0;
}

// Builds a mask of finger pixels and runs two checks on it, the edge score first; the bright-band
// check runs only if that finds nothing. A result of 0 can also mean that the check did not run:
// another sensor type, bad input or no memory for the mask.
int SxAbnormalImgDetect(const uint8_t* img, int rows, int cols) {
  if (!edge_score_sensor() || img == nullptr || rows < 1 || cols < 1) return 0;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  SxWorkBlock<uint8_t> mask(n);
  if (!mask) return 0;
  for (int64_t i = 0; i < n; ++i) mask.get()[i] = img[i] < kFingerLimit ? 1 : 0;
  if (SxProfileEdgeCheck(img, mask.get(), rows, cols) == 1) return 1;
  return SxMaskBorderRowCheck(img, mask.get(), rows, cols);
}

void SxSetImproveFeatureFlag(uint8_t value) { gImproveFeatureFlag = value; }

int SxIsAlgoMode4() { return gSensorInfor.algoMode == 4 ? 1 : 0; }

int SxEnrollSpeedFastJustify(const uint8_t* prevFrame, const uint8_t* curFrame, int width, int height) {
  return SxSpeedFastJustify(prevFrame, curFrame, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
}

int SxImageMeanFilter(const uint8_t* src, int rows, int cols, int r, uint8_t* dst) {
  return SxMeanImage(src, rows, cols, r, dst);
}

int SxImageMirrorFill(const uint8_t* src, int rows, int cols, int top, int left, uint8_t* dst) {
  // The fill does not check its destination.
  if (src == nullptr || dst == nullptr) return -1;
  return SxMirrorFill_u8(src, rows, cols, top, left, dst);
}

namespace {

// The pad on each side that brings n towards a multiple of tiles.
uint32_t clahe_pad(uint32_t n, uint32_t tiles) {
  // n / tiles is the size of one tile in pixels, and the second step makes an odd size even. For n
  // = 100 and 8 tiles, e = 4 gives pad 2; 104 / 8 = 13 is odd, so pad becomes 6 and 112 / 8 = 14.
  // Other remainders need not reach a multiple: 98 becomes 100.
  const uint32_t e = n % tiles;
  if (e == 0) return 0;
  uint32_t pad = e / 2;
  if (((n + 2 * (e / 2)) / tiles) % 2 == 1) pad += tiles / 2;
  return pad;
}

}  // namespace

int SxClahePadded(uint8_t* img, uint32_t cols, uint32_t rows, uint32_t minGrey, uint32_t maxGrey, uint32_t nrX,
                  uint32_t nrY, uint32_t nrBins, float clip) {
  if (img == nullptr) return -1;
  // The minimum also keeps a count of 0 from becoming a zero divisor in clahe_pad.
  nrX = std::max<uint32_t>(nrX, 8);
  nrY = std::max<uint32_t>(nrY, 8);
  const auto lo = static_cast<uint8_t>(minGrey), hi = static_cast<uint8_t>(maxGrey);
  const uint32_t left = clahe_pad(cols, nrX), top = clahe_pad(rows, nrY);
  if (left == 0 && top == 0) {
    SxClahe(img, cols, rows, lo, hi, nrX, nrY, nrBins, clip);
    return 0;
  }
  const uint64_t width = static_cast<uint64_t>(cols) + 2 * left, height = static_cast<uint64_t>(rows) + 2 * top;
  // The sizes are formed in 64 bits and checked before the narrowing casts below: the mirror fill
  // takes int, SxClahe 32-bit sizes.
  if (cols > INT32_MAX || rows > INT32_MAX || width > UINT32_MAX || height > UINT32_MAX) return -2;
  SxWorkBlock<uint8_t> padded(static_cast<int64_t>(width * height));
  if (!padded) return -2;
  if (SxMirrorFill_u8(img, static_cast<int>(rows), static_cast<int>(cols), static_cast<int>(top),
                      static_cast<int>(left), padded.get()) != 0)
    return 0;  // an empty image: nothing to equalise
  if (SxClahe(padded.get(), static_cast<uint32_t>(width), static_cast<uint32_t>(height), lo, hi, nrX, nrY, nrBins,
              clip) != 0)
    return 0;  // the padded size or the clip factor refused: the image stays as it was
  // Only the centre is copied back, skipping top rows and left columns of padding, and only after
  // SxClahe succeeded, so a refusal leaves img untouched.
  for (uint32_t r = 0; r < rows; ++r)
    std::memcpy(img + static_cast<size_t>(r) * cols, padded.get() + (r + top) * width + left, cols);
  return 0;
}

int SxImageClahe(uint8_t* img, uint32_t cols, uint32_t rows, uint32_t minGrey, uint32_t maxGrey, uint32_t nrX,
                 uint32_t nrY, uint32_t nrBins, float clip) {
  return SxClahePadded(img, cols, rows, minGrey, maxGrey, nrX, nrY, nrBins, clip);
}

int SxImageClaheEnhance(const uint16_t* src, int rows, int cols, uint8_t* dst) {
  return SxClaheEnhance_u16(src, rows, cols, dst);
}

// Runs three stages: the spatial filter on img itself, a mean into a work buffer, then the local
// step from that buffer into out. Each failure has its own code, -2 to -5. Because the first stage
// works in place, img may already be changed when a later stage fails.
int SxImageSmooth(uint8_t* img, int rows, int cols, uint8_t* out) {
  if (rows < 1 || cols < 1 || img == nullptr || out == nullptr) {
    SX_LOGE("'%s' input error, ret = -1", __func__);
    return -1;
  }
  // The name is spelled out because __func__ inside a lambda would give the lambda's own function
  // name.
  const auto result = [](int ret) {
    SX_LOGI("'%s' , ret = %d", "SxImageSmooth", ret);
    return ret;
  };
  // The filter works on the caller's rows x cols image.
  if (const int rc = SxRunSpaFilter(img, cols, rows, 5); rc == 0) {
    SX_LOGE("'%s' SxSpaFilter error, ret = %d", __func__, -2);
    return result(-2);
  }
  SxWorkBlock<uint8_t> buffer(static_cast<int64_t>(rows) * cols);
  if (!buffer) {
    SX_LOGE("'%s' SxSafeAlloc error, ret = %d", __func__, -3);
    return result(-3);
  }
  // From here on 0 means success, the opposite of SxRunSpaFilter above, where 0 is the failure.
  if (SxMeanImage(img, rows, cols, 1, buffer.get()) != 0) {
    SX_LOGE("'%s' SxMeanImage error, ret = %d", __func__, -4);
    return result(-4);
  }
  if (SxLocalQuati_u8(buffer.get(), rows, cols, 7, out) != 0) {
    SX_LOGE("'%s' SxLocalQuati_u8 error, ret = %d", __func__, -5);
    return result(-5);
  }
  return result(0);
}

void SxPrepareMaskedImage(uint8_t* img, int width, int height) {
  if (gSensorInfor.spaEn != 1) return;
  const uint8_t fill = gSensorInfor.binImageEnhance == 1 ? 0 : 128;
  // The quality measure sets one bitmap bit per pixel: only images a
  // template can describe fit it.
  if (!SxTemplateSizeFits(width, height)) return;
  const int64_t n = static_cast<int64_t>(width) * height;
  SxWorkBlock<uint8_t> F(n), G(n), bitmap(SX_TPL_MASK_BYTES);
  if (!F || !G || !bitmap) return;
  if (img == nullptr) {
    SX_LOGE("SxGetImageQualityInter...(pImageBuff == NULL) || (pFpSensorImageInfo == NULL)");
    return;
  }
  // All steps use the caller's size, so nothing is read beyond the image.
  ST_FpSensorImageInfo measures{};
  SxCalcImgQuality(img, static_cast<uint16_t>(width), static_cast<uint16_t>(height), &measures.area,
                   &measures.quality, &measures.cond, &measures.contrast, bitmap.get());
  int64_t validCount = 0;
  // The bitmap is read lowest bit first: pixel 10 is bit 2 of byte 1.
  for (int64_t i = 0; i < n; ++i) validCount += (bitmap.get()[i >> 3] >> (i & 7)) & 1;
  // Both masks must be taken before the spatial filter below rewrites img; otherwise they would
  // describe the filtered image. This call takes height before width, unlike the quality measure.
  SxForegroundMask_u8(img, height, width, F.get(), G.get());
  int64_t darkCount = 0, bothCount = 0;
  for (int64_t i = 0; i < n; ++i) {
    darkCount += G.get()[i] == 1;
    bothCount += F.get()[i] == 1 && G.get()[i] == 1;
  }
  SxRunSpaFilter(img, width, height, 5);
  // For a 96 x 96 image n is 9216, so a = 8294 and b = 1843 after truncation.
  const auto a = static_cast<int64_t>(static_cast<double>(n) * 0.9);
  const auto b = static_cast<int64_t>(static_cast<double>(n) * 0.2);
  // Masking needs wide coverage, agreement between the two measures within b, and a G mask that
  // does not itself reach a. With the sizes above, validCount = 8500, bothCount = 7000 and
  // darkCount = 7200 pass: the difference is 1500. Otherwise the image stays unmasked.
  if ((validCount >= a || bothCount >= a) && std::llabs(validCount - bothCount) <= b && darkCount < a) {
    // A pixel keeps its value only if both masks are non-zero there.
    for (int64_t i = 0; i < n; ++i)
      if (F.get()[i] == 0 || G.get()[i] == 0) img[i] = fill;
  }
}
