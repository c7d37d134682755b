// Histograms and point operations of 8-bit images: the in-range mask, the
// range histogram, min-max and percentile stretches, and the two plots.
// Pixels are addressed as packed width x height bytes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/histogram_tools.h"

void sx_hist_u8(const uint8_t* px, size_t n, int64_t* hist) {
  std::fill(hist, hist + 256, int64_t{0});
  for (size_t i = 0; i < n; ++i) ++hist[px[i]];
}

void sx_hist_smooth_twice(int64_t* hist) {
  // 64-bit sums: the 32-bit ones would wrap for images of 2^29 pixels.
  std::array<int64_t, 256> s{};
  s[0] = hist[0];
  s[255] = hist[255];
  for (int i = 1; i < 255; ++i) s[i] = (hist[i - 1] + 2 * hist[i] + hist[i + 1]) >> 2;
  for (int i = 1; i < 255; ++i) hist[i] = (s[i - 1] + 2 * s[i] + s[i + 1]) >> 2;
}

bool sx_holds_packed_u8(const ST_Image* img) {
  return img != nullptr && img->imageData != nullptr && img->width >= 0 && img->height >= 0 &&
         static_cast<int64_t>(img->width) * img->height <= img->imageSize;
}

ST_Image* sx_take_or_create_u8(ST_Image** pDst, int width, int height) {
  if (pDst == nullptr) return nullptr;
  if (*pDst == nullptr) {
    const ST_Size size{height, width};
    *pDst = SxCreateImage(&size, DEPTH_8U);
  }
  return *pDst;
}

namespace {

size_t packed_count(const ST_Image* img) {
  return static_cast<size_t>(static_cast<int64_t>(img->width) * img->height);
}

// (255 * (p - mn) + range / 2) / range, at most 255; all 255 when flat.
void stretch_min_max(const uint8_t* src, size_t n, int mn, int mx, uint8_t* dst) {
  if (mx == mn) {
    std::memset(dst, 255, n);
    return;
  }
  const int range = mx - mn, half = range / 2;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(std::min(255, (255 * (src[i] - mn) + half) / range));
}

// The percent threshold trunc(n * percent) in single precision, saturated;
// NaN counts as 0.
int64_t percent_threshold(int64_t n, float percent) {
  const float t = static_cast<float>(n) * percent;
  if (!(t == t)) return 0;
  if (t >= 9.0e18f) return INT64_MAX;
  if (t <= -9.0e18f) return INT64_MIN + 1;
  return static_cast<int64_t>(t);
}

// The low level of the percentile stretch: the bin where the running sum of
// H first exceeds thr, or the bin before it when that sum is nearer; 255 when
// the sum reaches bin 255 (or never exceeds thr).
int percentile_low(const int64_t* H, int64_t thr) {
  if (H[0] > thr) return 0;
  int64_t R = H[0];
  int k = 1;
  for (; k < 255; ++k) {
    R += H[k];
    if (R > thr) break;
  }
  if (k >= 255) return 255;
  return thr - (R - H[k]) <= R - thr ? k - 1 : k;
}

// The high level, scanning down from the top, or -1 when a scan reaches the
// bottom of the histogram without meeting its condition (no high level: the
// stretch then has no range, as for a flat image).
int percentile_high(const int64_t* H, int64_t thr) {
  int a = 255;
  while (a >= 0 && H[a] < 2) --a;
  if (a < 0) return -1;
  int b = a - 1;
  while (b >= 0 && !(static_cast<double>(H[b]) <= 0.8 * static_cast<double>(thr))) --b;
  if (b < 0) return -1;
  int64_t sum = 0;
  int u = b - 1;
  while (sum <= thr) {
    // The highest v below u with H[v] < thr; the bin below it is added.
    int v = u - 1;
    while (v >= 1 && !(H[v] < thr)) --v;
    if (v < 1) return -1;
    sum += H[v - 1];
    u = v - 1;
  }
  if (u != 0 && u != 255 && H[u] + thr - sum <= sum - thr) ++u;
  return u;
}

}  // namespace

int SxInRangeMask_u8(const ST_Image* src, ST_Image** pDst, int lo, int hi, int flag) {
  if (!sx_holds_packed_u8(src) || pDst == nullptr) return -1;
  ST_Image* dst = sx_take_or_create_u8(pDst, src->width, src->height);
  if (dst == nullptr || dst->width != src->width || dst->height != src->height || !sx_holds_packed_u8(dst)) return -2;
  const size_t n = packed_count(src);
  const uint8_t* s = src->imageData;
  uint8_t* d = dst->imageData;
  for (size_t i = 0; i < n; ++i) d[i] = (flag == 0 && lo <= s[i] && s[i] <= hi) ? 255 : 0;
  return 0;
}

int SxCalcHistRange_u8(const ST_Image* img, int* hist, int lo, int hi) {
  // Checked first: the bins cleared and counted are hist[0 .. hi - lo].
  if (img == nullptr || hist == nullptr || lo < 0 || lo > hi || hi > 255) return -1;
  std::memset(hist, 0, static_cast<size_t>(hi - lo + 1) * sizeof(int));
  if (img->depth != DEPTH_8U) return -2;
  if (img->width < 1 || img->height < 1) return -3;
  if (!sx_holds_packed_u8(img)) return -1;
  const size_t n = packed_count(img);
  for (size_t i = 0; i < n; ++i) {
    const int v = img->imageData[i];
    if (v >= lo && v <= hi) ++hist[v - lo];
  }
  return 0;
}

int SxMinMaxStretch_u8(const ST_Image* src, ST_Image** pDst) {
  if (!sx_holds_packed_u8(src) || pDst == nullptr) return -1;
  ST_Image* dst = sx_take_or_create_u8(pDst, src->width, src->height);
  // A given destination must hold the source's pixels.
  if (dst == nullptr || dst->imageData == nullptr ||
      static_cast<int64_t>(src->width) * src->height > static_cast<int64_t>(dst->imageSize))
    return -1;
  const size_t n = packed_count(src);
  if (n == 0) return 0;
  const auto [mn, mx] = std::minmax_element(src->imageData, src->imageData + n);
  stretch_min_max(src->imageData, n, *mn, *mx, dst->imageData);
  return 0;
}

int SxMinMaxStretchBuf_u8(const uint8_t* src, int width, int height, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  if (width < 1 || height < 1) return 0;
  const size_t n = static_cast<size_t>(static_cast<int64_t>(width) * height);
  int64_t hist[256];
  sx_hist_u8(src, n, hist);
  int mn = 0, mx = 255;
  while (hist[mn] == 0) ++mn;
  while (hist[mx] == 0) --mx;
  stretch_min_max(src, n, mn, mx, dst);
  return 0;
}

int SxPercentileStretch_u8(const uint8_t* src, int width, int height, float percent, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  if (width < 1 || height < 1) return 0;
  const int64_t n = static_cast<int64_t>(width) * height;
  const int64_t thr = percent_threshold(n, percent);
  int64_t H[256];
  sx_hist_u8(src, static_cast<size_t>(n), H);
  sx_hist_smooth_twice(H);
  const int L = percentile_low(H, thr);
  const int U = percentile_high(H, thr);
  if (U < 0 || U == L) {
    std::memset(dst, 255, static_cast<size_t>(n));
    return 0;
  }
  // U may lie below L; the division then runs with a negative range.
  const int range = U - L, half = range >> 1;
  for (int64_t i = 0; i < n; ++i) dst[i] = static_cast<uint8_t>(std::clamp((255 * (src[i] - L) + half) / range, 0, 255));
  return 0;
}

int SxPlotHistBars_u8(const int* hist, int width, int height, int count, ST_Image** pDst) {
  if (hist == nullptr || count == 0 || pDst == nullptr || width < 0 || height < 0) return -1;
  int64_t mx = 0;
  for (int i = 0; i < count; ++i) mx = std::max<int64_t>(mx, hist[i]);
  if (mx == 0) mx = 1;
  ST_Image* dst = sx_take_or_create_u8(pDst, width, height);
  if (dst == nullptr || dst->width != width || dst->height != height || !sx_holds_packed_u8(dst)) return -1;
  if (count < 1) return 0;
  // Q8 fixed point: bars start half a column in.
  const int64_t xstep = static_cast<int64_t>(width) * 256 / count;
  const int64_t yscale = static_cast<int64_t>(height) * 256 / mx;
  uint8_t* d = dst->imageData;
  const size_t W = static_cast<size_t>(width);
  int64_t p = 128;
  for (int i = 0; i < count; ++i, p += xstep) {
    const int64_t x0 = p / 256, x1 = std::min<int64_t>((p + xstep) / 256, width);
    const int64_t top = std::max<int64_t>(0, height - (yscale * hist[i] + 128) / 256);
    for (int64_t y = top; y < height; ++y)
      for (int64_t x = x0; x < x1; ++x) {
        uint8_t& px = d[static_cast<size_t>(y) * W + static_cast<size_t>(x)];
        if (px == 0) px = 255;
      }
  }
  return 0;
}

int SxPlotCurve_u8(const int* curve, int width, int height, ST_Image** pDst) {
  if (curve == nullptr || pDst == nullptr || width < 0 || height < 0) return -1;
  ST_Image* dst = sx_take_or_create_u8(pDst, width, height);
  // A given destination must hold width x height bytes.
  if (dst == nullptr || dst->imageData == nullptr ||
      static_cast<int64_t>(width) * height > static_cast<int64_t>(dst->imageSize))
    return -1;
  uint8_t* d = dst->imageData;
  const size_t W = static_cast<size_t>(width);
  // Marks on rows first..first + count - 1, clipped to the image.
  const auto mark = [&](int64_t x, int64_t first, int count, uint8_t value) {
    for (int64_t y = std::max<int64_t>(first, 0); y < first + count && y < height; ++y)
      d[static_cast<size_t>(y) * W + static_cast<size_t>(x)] = value;
  };
  for (int i = 0; i < 256; ++i) {
    const int64_t p = 128 + static_cast<int64_t>(i) * width;
    const int64_t x0 = p / 256, x1 = std::min<int64_t>((p + width) / 256, width);
    // Both rows are clamped before the conversion; rows beyond the image draw
    // nothing either way.
    const double dv = height - std::trunc(static_cast<double>(static_cast<int64_t>(height) * curve[i]) / 255.0);
    const int64_t dRow = static_cast<int64_t>(std::clamp(dv, 0.0, height + 2.0));
    const double rv = std::trunc(height - static_cast<double>(static_cast<int64_t>(i) * height) / 255.0);
    const int64_t rRow = static_cast<int64_t>(std::max(rv, 0.0));
    for (int64_t x = x0; x < x1; ++x) {
      mark(x, dRow - 2, 4, 100);
      mark(x, rRow - 1, 2, 128);
    }
  }
  return 0;
}
