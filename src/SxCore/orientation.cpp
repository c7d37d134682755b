// Orientation assignment of both extractors: the two orientation
// histograms, their smoothing, the dominant bin and the peaks that become
// orientations.
#define SX_LOG_FILE "../src/SxCore"
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>

#include "SxCore.h"
#include "SxCore/grad_cache.h"
#include "SxLog.h"

namespace {

constexpr float kPi = SX_PI;
constexpr float kTwoPi = SX_TWO_PI;
constexpr float kInvTwoPi = 0.159154943091895f;
constexpr float kInvBins = 1.0f / 36.0f;

// The orientation bin of theta in [-pi, pi]: trunc(t + 0.5) of t = (theta +
// pi) * 36 / (2 pi), bin 36 folded to 0; -1 for an angle outside (NaN).
// Selects in place of branches, so that a row of bins vectorises.
int ori_bin(float theta) {
  const float t = (theta + kPi) * 36.0f * kInvTwoPi;
  const float u = t + 0.5f;
  const bool inside = u >= 0.0f && u < 37.0f;
  const int bin = static_cast<int>(inside ? u : 0.0f);
  return inside ? (bin >= SX_ORI_BINS ? bin - SX_ORI_BINS : bin) : -1;
}

// The widest window row of either histogram (radius 14).
constexpr int kBinRun = 29;

// The Mfb gradient: central differences, the library's square root and the
// maths library's atan2.
void mfb_grad(const ST_Image* img, int r, int c, float* mag, float* ori) {
  const float dx = sx_fpx(img, r, c + 1) - sx_fpx(img, r, c - 1);
  const float dy = sx_fpx(img, r - 1, c) - sx_fpx(img, r + 1, c);
  *mag = std::sqrt(dx * dx + dy * dy);
  *ori = std::atan2(dy, dx);
}

// Adds the gradients of the square window of radius rad around (r, c) to
// hist, each times weight(|i|, |j|); rows outer, columns inner.
template <class Grad, class Weight>
void window_hist(const ST_Image* img, ST_Image* const* dogOctave, int r, int c, int intv, int rad, float* hist,
                 Grad grad, Weight weight) {
  const sx_grad_planes planes = sx_grad_planes_of(dogOctave, intv, img);
  // The window clipped to the pixels that have all four neighbours.
  const int i0 = std::max(-rad, 1 - r), i1 = std::min(rad, img->height - 2 - r);
  const int j0 = std::max(-rad, 1 - c), j1 = std::min(rad, img->width - 2 - c);
  for (int i = i0; i <= i1; ++i) {
    const int row = r + i;
    if (!planes) {
      for (int j = j0; j <= j1; ++j) {
        float mag = 0, theta = 0;
        grad(img, row, c + j, &mag, &theta);
        const int bin = ori_bin(theta);
        if (bin >= 0) hist[bin] += weight(std::abs(i), std::abs(j), mag);
      }
      continue;
    }
    // The cache's rows, as sx_grad_lookup reads and fills them.
    float* ori = planes.ori + static_cast<size_t>(row) * planes.stride + c;
    float* mag = planes.mag + static_cast<size_t>(row) * planes.stride + c;
#if defined(__arm__)
    // 32-bit Arm's NEON is not IEEE, so the split loops below would not
    // vectorise there: one pass, each gradient filled as it is reached.
    for (int j = j0; j <= j1; ++j) {
      float m = mag[j], theta = ori[j];
      if (theta == 0.0f && m == 0.0f) {
        grad(img, row, c + j, &m, &theta);
        mag[j] = m;
        ori[j] = theta;
      }
      const int bin = ori_bin(theta);
      if (bin >= 0) hist[bin] += weight(std::abs(i), std::abs(j), m);
    }
#else
    // The row's missing gradients first: a pixel's is the same whenever
    // it is computed.
    for (int j = j0; j <= j1; ++j) {
      if (ori[j] == 0.0f && mag[j] == 0.0f) grad(img, row, c + j, &mag[j], &ori[j]);
    }
    // The row's bins in one loop without branches, then the additions (a
    // piece at a time: a window is at most kBinRun wide).
    for (int js = j0; js <= j1; js += kBinRun) {
      const int je = std::min(j1, js + kBinRun - 1);
      std::array<int8_t, kBinRun> bins;
      for (int j = js; j <= je; ++j) bins[static_cast<size_t>(j - js)] = static_cast<int8_t>(ori_bin(ori[j]));
      for (int j = js; j <= je; ++j) {
        const int bin = bins[static_cast<size_t>(j - js)];
        if (bin >= 0) hist[bin] += weight(std::abs(i), std::abs(j), mag[j]);
      }
    }
#endif
  }
}

bool hist_args(const char* func, const ST_Image* img, const float* hist) {
  if (img == nullptr || hist == nullptr || img->imageData == nullptr || img->depth != DEPTH_32F) {
    SX_LOGE_FN(func, "SxMfsOriHist...(img == NULL) || (hist == NULL) || (w == NULL)");
    return false;
  }
  return true;
}

}  // namespace

void SxSmoothOriHist(float* hist) {
  if (hist == nullptr) return;
  // The scratch copy lives on the stack: smoothing cannot fail. It holds
  // the quarter bins with the last before and the first after them, so that
  // bin k's neighbours are q[k] and q[k + 2] without wrapping.
  std::array<float, SX_ORI_BINS + 2> q;
  for (int k = 0; k < SX_ORI_BINS; ++k) q[static_cast<size_t>(k) + 1] = 0.25f * hist[k];
  q[0] = q[SX_ORI_BINS];
  q[SX_ORI_BINS + 1] = q[1];
  for (int k = 0; k < SX_ORI_BINS; ++k)
    hist[k] = q[static_cast<size_t>(k)] + q[static_cast<size_t>(k) + 2] + 0.5f * hist[k];
}

float SxDominantOri(const float* hist, int* index) {
  if (hist == nullptr) {
    SX_LOGE_CHECK("hist == NULL");
    return 0.0f;
  }
  float best = hist[0];
  int at = 0;
  for (int k = 1; k < SX_ORI_BINS; ++k) {
    if (hist[k] > best) {
      best = hist[k];
      at = k;
    }
  }
  if (index != nullptr) *index = at;
  return best;
}

int SxAddGoodOriFeatures(ST_Seq* seq, const float* hist, int dominantIndex, ST_RawFeature* feat, float magThr) {
  if (seq == nullptr || hist == nullptr || feat == nullptr || feat->ddata == nullptr) {
    SX_LOGE_CHECK("(features == NULL) || (hist == NULL) || (feat == NULL)");
    return -1;
  }
  // The peaks marked first without branches (the bins padded with their
  // wrapped neighbours), then visited in order.
  std::array<float, SX_ORI_BINS + 2> h;
  std::copy(hist, hist + SX_ORI_BINS, h.begin() + 1);
  h[0] = hist[SX_ORI_BINS - 1];
  h[SX_ORI_BINS + 1] = hist[0];
  uint64_t peaks = 0;
  for (int k = 0; k < SX_ORI_BINS; ++k) {
    const size_t at = static_cast<size_t>(k) + 1;
    const bool peak = (h[at] > h[at - 1]) & (h[at] >= magThr) & (h[at] > h[at + 1]);
    peaks |= static_cast<uint64_t>(peak) << k;
  }
  for (; peaks != 0; peaks &= peaks - 1) {
    const int k = std::countr_zero(peaks);
    const float l = h[static_cast<size_t>(k)], c = h[static_cast<size_t>(k) + 1], r = h[static_cast<size_t>(k) + 2];
    // The vertex of the parabola through the three bins, wrapped to [0, 36).
    float b = static_cast<float>(k) + 0.5f * (l - r) / (l - 2.0f * c + r);
    if (b >= 36.0f) b -= 36.0f;
    else if (b < 0.0f) b += 36.0f;
    const float theta = b * kTwoPi * kInvBins - kPi;
    if (k == dominantIndex) {
      feat->ori = theta;
      continue;
    }
    ST_RawFeature* copy = SxNewFeature();
    if (copy == nullptr) return -2;
    ST_DetectionData* data = copy->ddata;
    if (data == nullptr) {
      SxSafeFree(copy);
      return -2;
    }
    *copy = *feat;
    *data = *feat->ddata;
    copy->ddata = data;
    copy->ori = theta;
    const bool pushed = SxSeqPush(seq, copy) != nullptr;
    SxSafeFree(copy);
    if (!pushed) {
      SxSafeFree(data);
      return -2;
    }
  }
  return 0;
}

int SxMfsOriHist(const ST_Image* img, ST_Image* const* dogOctave, int r, int c, int intv, float* hist) {
  if (!hist_args(__func__, img, hist)) return -1;
  // 9, 11 and 14 are 4.5 sclOctv rounded for sigma 1.6 and three intervals.
  int rad = intv == 2 ? 11 : intv == 3 ? 14 : 9;
  if (gCoreParam.blurMode == 16) rad = 7;
  // A feature of another interval has no weight table and adds nothing.
  if (intv < 1 || intv > 3) return 0;
  window_hist(img, dogOctave, r, c, intv, rad, hist, SxCalcGradMagOri,
              [intv](int ai, int aj, float mag) { return SxMfsOriWeightAt(intv, ai, aj) * mag; });
  return 0;
}

int SxMfbOriHist(const ST_Image* img, ST_Image* const* dogOctave, int r, int c, int intv, float* hist) {
  if (!hist_args(__func__, img, hist)) return -1;
  const int rad = intv == 2 ? 11 : intv == 3 ? 14 : 9;
  window_hist(img, dogOctave, r, c, intv, rad, hist, mfb_grad, [](int, int, float mag) { return mag; });
  return 0;
}
