// The Mfs binary descriptors: the per-pixel gradient with its polynomial
// arctangent, the rotated 4 x 4 x 8 gradient histogram and its three
// binarisations.
#define SX_LOG_FILE "../src/SxCore"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "SxCore.h"
#include "SxCore/grad_cache.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

namespace {

constexpr float kPi = SX_PI;
constexpr float kHalfPi = 1.57079632679490f;
constexpr float kQuarterPi = 0.785398163397448f;
constexpr float kTwoPi = SX_TWO_PI;
// Eight bins cover the full circle, 45 degrees each, so an angle of pi / 2 maps to 2.0.
constexpr float kBinsPerRadian = 1.2732395f;  // 8 / (2 pi)
// Gradients and Laplacians with both parts below this count as zero, which keeps SxAtanPoly from
// dividing 0 by 0.
constexpr float kTiny = 1e-10f;

constexpr int kCells = SX_DESCR_WIDTH * SX_DESCR_WIDTH;
constexpr int kHalf = SX_DESCR_HIST_SIZE / 2;  // the bins of grid rows 0 and 1
// 1.5 = d / 2 - 0.5 with d / 2 an integer division.
constexpr float kBinOffset = 1.5f;

// Bits are only ever set here, not cleared, so descr must be zeroed first, as descr_args does. k =
// 13 is bit 5 of descr[1].
void set_bit(ST_Feature* f, int k, bool on) {
  if (on) f->descr[k >> 3] = static_cast<uint8_t>(f->descr[k >> 3] | (1u << (k & 7)));
}

// The means of bin b over the first and the second half of the cells.
void half_means(const float* h, float* A, float* B) {
  for (int b = 0; b < SX_DESCR_HIST_BINS; ++b) {
    float sa = 0, sb = 0;
    for (int c = 0; c < kCells / 2; ++c) {
      sa += h[SX_DESCR_HIST_BINS * c + b];
      sb += h[kHalf + SX_DESCR_HIST_BINS * c + b];
    }
    A[b] = 0.125f * sa;
    B[b] = 0.125f * sb;
  }
}

// Bits 0..127, interleaving the halves: h[m] against A, h[64 + m] against B,
// both less offset.
void first_half_bits(const float* h, ST_Feature* f, float offset) {
  float A[SX_DESCR_HIST_BINS], B[SX_DESCR_HIST_BINS];
  half_means(h, A, B);
  for (int m = 0; m < kHalf; ++m) {
    // m runs through cell and orientation bin together. m = 10 is bin 2 of cell 1: bit 20 compares
    // h[10] with A[2], bit 21 compares h[74] with B[2].
    set_bit(f, 2 * m, h[m] >= A[m % 8] - offset);
    set_bit(f, 2 * m + 1, h[kHalf + m] >= B[m % 8] - offset);
  }
}

// The entry check shared by the three binarisers. func carries the caller's name into the record,
// and a successful check also clears the descriptor for set_bit.
bool descr_args(const char* func, const float* hist, ST_Feature* feat) {
  if (hist == nullptr || feat == nullptr) {
    SX_LOGE_FN(func, "SxHistToDescr...(hist == NULL) || (feat == NULL)");
    return false;
  }
  std::memset(feat->descr, 0, sizeof feat->descr);
  return true;
}

// The fifth smallest of a cell's eight bins, as SxGetMiddleValue gives it;
// the same selection on the stack when that has no memory.
float cell_median(const float* bins) {
  float m = 0;
  if (SxGetMiddleValue(bins, SX_DESCR_HIST_BINS, &m) == 0) return m;
  std::array<float, SX_DESCR_HIST_BINS> v{};
  std::copy(bins, bins + SX_DESCR_HIST_BINS, v.begin());
  // A selection sort stopped once position 4 is settled, since later positions are not needed. The
  // bins 1 to 8 in any order give 5, the upper of the two middle values.
  for (int g = 0; g <= SX_DESCR_HIST_BINS / 2; ++g) {
    int at = g;
    for (int k = g + 1; k < SX_DESCR_HIST_BINS; ++k)
      if (v[k] < v[at]) at = k;
    std::swap(v[g], v[at]);
  }
  return v[SX_DESCR_HIST_BINS / 2];
}

// Adds v at (rbin, cbin, obin) of h by trilinear distribution.
void trilinear_add(float* h, float rbin, float cbin, float obin, float v) {
  const int r0 = SxFloor(rbin), c0 = SxFloor(cbin), o0 = SxFloor(obin);
  const float dr = rbin - static_cast<float>(r0);
  const float dc = cbin - static_cast<float>(c0);
  const float dob = obin - static_cast<float>(o0);
  for (int a = 0; a <= 1; ++a) {
    const int rb = r0 + a;
    // Shares beyond the grid are dropped, not folded back: at rbin = 3.25, row 3 takes 0.75 of v
    // and the 0.25 for row 4 is lost.
    if (rb < 0 || rb >= SX_DESCR_WIDTH) continue;
    const float vr = v * (a != 0 ? dr : 1.0f - dr);
    for (int b = 0; b <= 1; ++b) {
      const int cb = c0 + b;
      if (cb < 0 || cb >= SX_DESCR_WIDTH) continue;
      const float vc = vr * (b != 0 ? dc : 1.0f - dc);
      for (int e = 0; e <= 1; ++e) {
        // Orientation is circular, unlike rows and columns: obin = 7.5 is split equally between
        // bins 7 and 0. The modulo also covers an obin that rounds up to exactly 8.
        const int ob = (o0 + e) % SX_DESCR_HIST_BINS;
        h[(rb * SX_DESCR_WIDTH + cb) * SX_DESCR_HIST_BINS + ob] += vc * (e != 0 ? dob : 1.0f - dob);
      }
    }
  }
}

// The rotated gradient histogram of one feature into h (cleared first).
void feature_hist(const ST_RawFeature* f, ST_Image*** gaussPyr, ST_Image*** dogPyr, float* h) {
  // The buffer is reused for every feature, so it is cleared before the early returns. A feature
  // rejected there leaves an all-zero histogram, from which each of the three variants sets all
  // 256 bits.
  std::memset(h, 0, sizeof(float) * SX_DESCR_HIST_SIZE);
  const ST_DetectionData* D = f->ddata;
  if (D == nullptr || D->octv < 0 || D->intv < 1 || D->intv > SX_MAX_INTVLS || gaussPyr[D->octv] == nullptr) return;
  const ST_Image* G = gaussPyr[D->octv][D->intv];
  if (G == nullptr || G->imageData == nullptr || G->depth != DEPTH_32F) return;
  const sx_grad_planes planes = sx_grad_planes_of(dogPyr[D->octv], D->intv, G);

  const float theta = f->ori;
  const auto [cosT, sinT] = sx_rotation_of(theta);
  int radius = 15;
  // Converts pixels to cells: sclOctv = 2 gives cells 6 pixels wide. The scales must therefore be
  // set before description. Blur mode 16 replaces this with a fixed width that ignores sclOctv.
  float invHw = 1.0f / (3.0f * D->sclOctv);
  if (gCoreParam.blurMode == 16) {
    radius = 12;
    invHw = 2.0f / 9.0f;
  }
  // The table has 16 entries per axis, so the radius must not exceed 15.
  const auto& weight = gMfsDescrWeight[D->intv - 1];
  const float d = static_cast<float>(SX_DESCR_WIDTH);

  for (int i = -radius; i <= radius; ++i) {
    const int row = D->r + i;
    for (int j = -radius; j <= radius; ++j) {
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      // The offset is turned into the feature's own frame, so the grid follows its orientation.
      // The centre pixel lands at 1.5, midway between cells 1 and 2. With theta = 0, sclOctv = 2
      // and j = 6, cbin is 6 / 6 + 1.5 = 2.5.
      const float rbin = (fj * sinT + fi * cosT) * invHw + kBinOffset;
      const float cbin = (fj * cosT - fi * sinT) * invHw + kBinOffset;
      // Positions between -1 and 0 are kept because they still give a share to cell 0. The negated
      // form also rejects NaN.
      if (!(rbin > -1.0f && rbin < d && cbin > -1.0f && cbin < d)) continue;
      const int col = D->c + j;
      // The gradient reads the neighbours on every side, so a one-pixel margin is required.
      if (row < 1 || row > G->height - 2 || col < 1 || col > G->width - 2) continue;
      float mag = 0, phi = 0;
      sx_grad_lookup(planes, G, row, col, &mag, &phi, SxCalcGradMagOri);
      float g = phi - theta;
      // An infinite angle would keep the wrapping loops below from ending, and NaN would pass
      // through them into the bin index.
      if (!std::isfinite(g)) continue;
      while (g < 0.0f) g += kTwoPi;
      while (g >= kTwoPi) g -= kTwoPi;
      const float obin = g * kBinsPerRadian;
      trilinear_add(h, rbin, cbin, obin, mag * weight[std::abs(i)][std::abs(j)]);
    }
  }
}

}  // namespace

// Dividing the smaller by the larger keeps t within 0..1, where the series is usable; y > x is
// then mirrored about pi / 4. For y = 2, x = 1: t = 0.5, a is about 0.4636 and the result about
// 1.1071.
float SxAtanPoly(float y, float x) {
  const float lo = std::min(y, x), hi = std::max(y, x);
  const float t = lo / hi;
  if (!(t >= 0.0f && t <= 1.0f)) return t;  // NaN stays NaN
  const int k = static_cast<int>(10.0f * t);
  float a = kQuarterPi;
  // k reaches 10 when t is 1 or so close that the product rounds up. The table ends at index 9, so
  // pi / 4 is kept.
  if (k < 10) {
    const float t2 = t * t;
    const float t3 = t2 * t, t5 = t3 * t2, t7 = t5 * t2, t9 = t7 * t2;
    a = t - t3 / 3.0f + t5 / 5.0f - t7 / 7.0f + t9 / 9.0f + gAtanCorrTab[k];
  }
  return y > x ? kHalfPi - a : a;
}

void SxCalcGradMagOri(const ST_Image* img, int r, int c, float* mag, float* ori) {
  const float dx = sx_fpx(img, r, c + 1) - sx_fpx(img, r, c - 1);
  const float dy = sx_fpx(img, r - 1, c) - sx_fpx(img, r + 1, c);
  if (gCoreParam.descrMode <= 1) {
    *mag = std::sqrt(dx * dx + dy * dy);
  } else {
    const float C = sx_fpx(img, r, c);
    float ring = 0;
    for (int i = -1; i <= 1; ++i)
      for (int j = -1; j <= 1; ++j)
        if (i != 0 || j != 0) ring += sx_fpx(img, r + i, c + j);
    const float L = 8.0f * C - ring;
    if (std::fabs(C) < kTiny && std::fabs(L) < kTiny) {
      *mag = 0.0f;
    } else {
      // A flat patch gives L = 0 and so pi / 2, not 0. A centre of 100 whose neighbours sum to 700
      // gives L = 100 and 3 pi / 4.
      const float a = SxAtanPoly(std::fabs(L), std::fabs(C));
      *mag = L >= 0.0f ? kHalfPi + a : kHalfPi - a;
    }
  }
  if (std::fabs(dx) < kTiny && std::fabs(dy) < kTiny) {
    *ori = 0.0f;
    return;
  }
  const float a = SxAtanPoly(std::fabs(dy), std::fabs(dx));
  // The signs choose the quadrant: dx = -1, dy = 1 gives 3 pi / 4. A gradient pointing exactly
  // left (dy = 0) gives -pi, not pi.
  if (dx > 0.0f) *ori = dy >= 0.0f ? a : -a;
  else *ori = dy > 0.0f ? kPi - a : -(kPi - a);
}

int SxHistToDescr_MX4164(const float* hist, ST_Feature* feat) {
  if (!descr_args(__func__, hist, feat)) return -1;
  first_half_bits(hist, feat, 0.0f);
  for (int m = 0; m < kHalf; ++m) {
    // The same bin of the cell before it in its half; cell 0 takes cell 7.
    const int p = m >= 8 ? m - 8 : m + 56;
    // A set bit means a rise of at least 5 percent over the preceding cell. Equal positive bins
    // give 0, while two empty bins give 1.
    set_bit(feat, 128 + 2 * m, hist[m] >= 1.05f * hist[p]);
    set_bit(feat, 129 + 2 * m, hist[kHalf + m] >= 1.05f * hist[kHalf + p]);
  }
  return 0;
}

int SxHistToDescr_MX4164_EH(const float* hist, ST_Feature* feat) {
  if (!descr_args(__func__, hist, feat)) return -1;
  first_half_bits(hist, feat, 0.0f);
  // Only the first eight cells have medians; the thresholds of the others
  // stay 0 (the matchers' score levels are set for this form).
  float M[kCells] = {};
  for (int c = 0; c < kCells / 2; ++c) M[c] = cell_median(hist + SX_DESCR_HIST_BINS * c);
  for (int c = 0; c < kCells; ++c)
    for (int b = 0; b < SX_DESCR_HIST_BINS; ++b) {
      const int k = SX_DESCR_HIST_BINS * c + b;
      // These bits follow histogram order without interleaving: bin 3 of cell 2 is k = 19, bit
      // 147. The small margin lets a bin equal to the median pass.
      set_bit(feat, 128 + k, hist[k] >= M[c] - 0.00001f);
    }
  return 0;
}

int SxHistToDescr_General(const float* hist, ST_Feature* feat) {
  if (!descr_args(__func__, hist, feat)) return -1;
  first_half_bits(hist, feat, 0.01f);
  float C[kCells];
  for (int c = 0; c < kCells; ++c) {
    float s = 0;
    for (int b = 0; b < SX_DESCR_HIST_BINS; ++b) s += hist[SX_DESCR_HIST_BINS * c + b];
    // This mean runs over the orientations within one cell, whereas half_means averages one
    // orientation across cells.
    C[c] = 0.125f * s;
  }
  for (int m = 0; m < kHalf; ++m) {
    // For m = 10, bit 148 compares hist[10] with C[1] and bit 149 compares hist[74] with C[9].
    set_bit(feat, 128 + 2 * m, hist[m] >= C[m / 8] - 0.01f);
    set_bit(feat, 129 + 2 * m, hist[kHalf + m] >= C[8 + m / 8] - 0.01f);
  }
  return 0;
}

int SxComputeDescriptors(ST_Seq* features, ST_Feature* out, ST_Image*** gaussPyr, ST_Image*** dogPyr, int d, int n) {
  SX_LOGV("%s...enter", __func__);
  if (features == nullptr || gaussPyr == nullptr || dogPyr == nullptr || out == nullptr) {
    SX_LOGE_CHECK("(features == NULL) || (gauss_pyr == NULL)");
    return -1;
  }
  // The element size is checked because the walk below treats each element as an ST_RawFeature.
  if (d != SX_DESCR_WIDTH || n != SX_DESCR_HIST_BINS || features->elemSize != static_cast<int>(sizeof(ST_RawFeature))) {
    SX_LOGE_CHECK("d = %d, n = %d: only a 4 x 4 x 8 grid is defined", d, n);
    return -1;
  }
  // Allocated before any element is touched, so running out of memory leaves the sequence intact.
  SxWorkBlock<float> hist(SX_DESCR_HIST_SIZE);
  if (!hist) {
    SX_LOGE_CHECK("hist == NULL");
    return -2;
  }
  int i = 0;
  sx_for_each_raw(features, [&](ST_RawFeature* f) {
    ST_Feature* o = &out[i++];
    std::memset(o->descr, 0, sizeof o->descr);
    feature_hist(f, gaussPyr, dogPyr, hist.get());
    const uint8_t mode = gCoreParam.descrMode;
    if (mode == 0) SxHistToDescr_MX4164(hist.get(), o);
    else if (mode == 1) SxHistToDescr_MX4164_EH(hist.get(), o);
    else SxHistToDescr_General(hist.get(), o);
    // These are input-image coordinates, while the histogram was taken at the octave position in
    // ddata.
    o->x = f->x;
    o->y = f->y;
    o->ori = f->ori;
    // Freed only after feature_hist has read it. Clearing the pointer prevents a second free when
    // the sequence is later dropped.
    SxSafeFree(f->ddata);
    f->ddata = nullptr;
  });
  SX_LOGV("%s...leave", __func__);
  return 0;
}
