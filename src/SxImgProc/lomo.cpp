// Lomo contrast mapping: a sigmoid tone curve around the mean grey level
// between bounds of the histogram, in three variants of one design.
#define SX_LOG_FILE "../src/SxImgProc"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/histogram_tools.h"
#include "SxImgProc/image_access.h"
#include "SxLog.h"

namespace {

// e rounded to single precision, the base of the double-precision power.
constexpr double kEf = 2.7182817459106445;

using lomo_table = std::array<uint8_t, 256>;
using lomo_hist = std::array<int64_t, 256>;

// The rounded mean level of hist over lo..hi; 127 when no pixel lies there.
int mean_between(const lomo_hist& hist, int lo, int hi) {
  uint64_t count = 0, weighted = 0;
  for (int k = std::max(lo, 0); k <= std::min(hi, 255); ++k) {
    count += static_cast<uint64_t>(hist[static_cast<size_t>(k)]);
    weighted += static_cast<uint64_t>(k) * static_cast<uint64_t>(hist[static_cast<size_t>(k)]);
  }
  if (count == 0) return 127;
  return static_cast<uint8_t>((weighted + count / 2) / count);
}

// The curve's level of k: 256 / (1 + ef^(-(k - mean) / range / alpha)),
// rounded half away from zero, at most 255. The power is never negative, so
// the value lies in 0..256 unless it is not a number (0 / 0 at the mean when
// alpha is 0, or a NaN alpha), which gives 0.
uint8_t curve_level(int k, int mean, int range, float alpha) {
  const float t = static_cast<float>(k - mean) / static_cast<float>(range);
  const float a = -t / alpha;
  const double p = std::pow(kEf, static_cast<double>(a));
  const double v = (1.0 / (1.0 + p)) * 256.0;
  if (!(v >= 0.0)) return 0;
  const int e = static_cast<int>(v + 0.5);
  return static_cast<uint8_t>(std::min(e, 255));
}

void fill_curve(lomo_table* table, int from, int to, int mean, int range, float alpha) {
  for (int k = std::max(from, 0); k <= std::min(to, 255); ++k)
    (*table)[static_cast<size_t>(k)] = curve_level(k, mean, range, alpha);
}

// Levels above hi take the value of level hi.
void extend_above(lomo_table* table, int hi) {
  if (hi < 0 || hi >= 255) return;
  std::fill(table->begin() + hi + 1, table->end(), (*table)[static_cast<size_t>(hi)]);
}

int highest_populated(const lomo_hist& h, int from) {
  int k = from;
  while (k >= 0 && h[static_cast<size_t>(k)] == 0) --k;
  return k;
}

int lowest_populated(const lomo_hist& h) {
  int k = 0;
  while (k < 256 && h[static_cast<size_t>(k)] == 0) ++k;
  return k;
}

// The first level k, running from `from` to `to` (either way), at which the
// count of levels from..k reaches thr; 0 when none does.
int level_reaching(const lomo_hist& h, int from, int to, uint64_t thr) {
  const int step = to >= from ? 1 : -1;
  uint64_t acc = 0;
  for (int k = from;; k += step) {
    acc += static_cast<uint64_t>(h[static_cast<size_t>(k)]);
    if (acc >= thr) return k;
    if (k == to) return 0;
  }
}

// The table of each variant from the histogram of the statistics image.
void table_v1(const lomo_hist& h, float alpha, int clipFlag, lomo_table* table) {
  // The image is not empty, so both searches find a level.
  int hi = highest_populated(h, 255);
  if (hi == 255 && clipFlag != 0) {
    const int below = highest_populated(h, 250);
    if (below >= 0) hi = below;
  }
  const int lo = lowest_populated(h);
  fill_curve(table, lo, hi, mean_between(h, lo, hi), hi + 1 - lo, alpha);
  extend_above(table, hi);
}

void table_v2(const lomo_hist& h, size_t n, float alpha, int clipFlag, lomo_table* table) {
  int lo = 0, hi = 0;
  if (clipFlag != 0) {
    const auto thr = static_cast<uint64_t>(0.1 * static_cast<double>(n));
    hi = level_reaching(h, 255, 1, thr);
    lo = level_reaching(h, 0, 255, thr);
  } else {
    hi = highest_populated(h, 255);
    lo = lowest_populated(h);
  }
  if (lo > 60) alpha = 0.0f;
  const int range = hi + 1 - lo;
  if (alpha > 0.0f) {
    fill_curve(table, lo, hi, mean_between(h, lo, hi), range, alpha);
  } else {
    // The ramp of the level itself, not of k - lo.
    for (int k = lo; k <= hi; ++k) {
      const float v = static_cast<float>(k) / static_cast<float>(range) * 256.0f;
      (*table)[static_cast<size_t>(k)] = v >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int>(v));
    }
  }
  extend_above(table, hi);
}

void table_main(const lomo_hist& hist, size_t n, float alpha, lomo_table* table) {
  lomo_hist H = hist;
  sx_hist_smooth_twice(H.data());
  const double dn = static_cast<double>(n);
  // A bright peak over more than a fifth of the image moves the upper cut
  // below it.
  int u = 255;
  int q = 201;
  for (int k = 202; k <= 255; ++k)
    if (H[static_cast<size_t>(k)] > H[static_cast<size_t>(q)]) q = k;
  const double P = static_cast<double>(H[static_cast<size_t>(q)]);
  if (0.2 * dn < P) {
    u = 200;
    for (int k = q; k >= 201; --k) {
      const double v = static_cast<double>(H[static_cast<size_t>(k)]);
      if (v < 0.2 * dn && v < 0.85 * P) {
        u = k;
        break;
      }
    }
  }
  uint64_t total = 0;
  for (int k = 0; k <= u; ++k) total += static_cast<uint64_t>(H[static_cast<size_t>(k)]);
  const auto thr = static_cast<uint64_t>(0.1 * static_cast<double>(total));
  const int hi = level_reaching(H, u, 1, thr);
  const int lo = level_reaching(H, 0, 255, thr);
  const int mean = hi < lo ? 127 : mean_between(H, lo, hi);
  const int range = std::max(hi - lo + 1, 50);
  fill_curve(table, 0, 255, mean, range, alpha);
}

enum class lomo_variant { v1, v2, main };

int lomo(const char* func, const ST_Image* src, ST_Image** pDst, float alpha, int meanRadius, int clipFlag,
         lomo_variant variant) {
  // An image without pixels has no populated level to search for.
  if (src == nullptr || src->imageData == nullptr || src->width < 1 || src->height < 1 ||
      static_cast<int64_t>(src->width) * src->height > src->imageSize) {
    SX_LOGE_FN(func, "SxLomoU8Image.........input image is not reliable");
    return -1;
  }
  if (pDst == nullptr) {
    SX_LOGE_FN(func, "SxLomoU8Image.........output image is not reliable");
    return -2;
  }
  // A created output goes to the caller only on success.
  const ST_Size size{src->height, src->width};
  sx_image_guard created(*pDst == nullptr ? SxCreateImage(&size, DEPTH_8U) : nullptr);
  ST_Image* out = *pDst != nullptr ? *pDst : created.get();
  if (out == nullptr) {
    SX_LOGE_FN(func, "SxLomoU8Image.........output image is not reliable");
    return -2;
  }
  if (out->width != src->width || out->height != src->height || !sx_holds_packed_u8(out)) {
    SX_LOGE_FN(func, "SxLomoU8Image.........size not reliable");
    return -2;
  }
  const size_t n = static_cast<size_t>(static_cast<int64_t>(src->width) * src->height);

  if (meanRadius >= 1) {
    // Only the statistics come from the filtered image; a failure leaves
    // whatever the output held.
    (void)SxMeanFilter_u8(src->imageData, src->width, src->height, static_cast<uint16_t>(meanRadius), out->imageData);
  } else if (out->imageData != src->imageData) {
    std::memcpy(out->imageData, src->imageData, n);
  }
  lomo_hist hist{};
  sx_hist_u8(out->imageData, n, hist.data());

  lomo_table table{};
  switch (variant) {
    case lomo_variant::v1:
      table_v1(hist, alpha, clipFlag, &table);
      break;
    case lomo_variant::v2:
      table_v2(hist, n, alpha, clipFlag, &table);
      break;
    case lomo_variant::main:
      table_main(hist, n, alpha, &table);
      break;
  }
  for (size_t i = 0; i < n; ++i) out->imageData[i] = table[src->imageData[i]];
  if (created.get() != nullptr) *pDst = created.release();
  return 0;
}

}  // namespace

int SxLomoU8Image_v1(const ST_Image* src, ST_Image** pDst, float alpha, int meanRadius, int clipFlag) {
  return lomo(__func__, src, pDst, alpha, meanRadius, clipFlag, lomo_variant::v1);
}

int SxLomoU8Image_v2(const ST_Image* src, ST_Image** pDst, float alpha, int meanRadius, int clipFlag) {
  return lomo(__func__, src, pDst, alpha, meanRadius, clipFlag, lomo_variant::v2);
}

int SxLomoU8Image(const ST_Image* src, ST_Image** pDst, float alpha, int meanRadius) {
  return lomo(__func__, src, pDst, alpha, meanRadius, 0, lomo_variant::main);
}
