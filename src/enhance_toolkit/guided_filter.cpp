// The patch-similarity guided filter: every pixel averaged with the pixels on
// a ring of offsets around it, weighted by the similarity of their guide
// patches, and the 16-bit reflect padding.
#define SX_LOG_FILE "../src/enhance_toolkit"
#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "enhance_toolkit.h"
#include "image_filters.h"

namespace {

// The weight constants of one patch size: N pixels, limit 2 N 1600, index
// (256 D + N 800) / (N 1600).
struct patch_size {
  int radius;
  uint32_t limit;
  uint32_t half;
  uint32_t divisor;
};
constexpr patch_size kPatch11{5, 387200, 96800, 193600};
constexpr patch_size kPatch15{7, 720000, 180000, 360000};

int32_t patch_weight(uint32_t distance, const patch_size& ps) {
  if (distance >= ps.limit) return 0;
  return gExpWeightTable[(256u * distance + ps.half) / ps.divisor];
}

// The centre's own weight.
constexpr uint32_t kCentreWeight = 3;

int guided_filter(const uint16_t* src, const uint16_t* guide, int rows, int cols, int radius, uint16_t* dst,
                  const patch_size& ps) {
  if (src == nullptr || guide == nullptr || dst == nullptr || rows < 0 || cols < 0) return -1;
  if (rows == 0 || cols == 0) return 0;
  const int P = ps.radius;
  const int64_t padH = static_cast<int64_t>(rows) + 2 * P;
  const int64_t padW = static_cast<int64_t>(cols) + 2 * P;
  const int64_t tableSize = (padH + 1) * (padW + 1);
  if (!SxBlockFits<uint32_t>(tableSize)) return -1;
  const int64_t padded = padH * padW;
  SxWorkBlock<uint16_t> S(padded);
  SxWorkBlock<uint16_t> G(padded);
  SxWorkBlock<uint32_t> sat(tableSize);
  SxWorkBlock<uint32_t> wsum(padded);
  SxWorkBlock<uint32_t> vsum(padded);
  if (!S || !G || !sat || !wsum || !vsum) return -2;
  if (SxBorderFill(src, rows, cols, P, P, S.get(), BORDER_MODE_REFLECT, BORDER_MODE_REFLECT) != 0 ||
      SxBorderFill(guide, rows, cols, P, P, G.get(), BORDER_MODE_REFLECT, BORDER_MODE_REFLECT) != 0)
    return -1;

  const size_t W = static_cast<size_t>(padW);
  const auto at = [W](int y, int x) { return static_cast<size_t>(y) * W + static_cast<size_t>(x); };
  const uint16_t* s = S.get();
  const uint16_t* g = G.get();
  uint32_t* ws = wsum.get();
  uint32_t* vs = vsum.get();
  uint32_t* t = sat.get();

  // Offsets at least as far as the image is large have no partner inside it.
  const int h = radius >> 1;
  const int ry = std::min(radius, rows - 1);
  const int rx = std::min(radius, cols - 1);
  for (int dy = -ry; dy <= ry; ++dy) {
    for (int dx = -rx; dx <= rx; ++dx) {
      if (dy == 0 && dx == 0) {
        for (size_t q = 0; q < static_cast<size_t>(padded); ++q) {
          ws[q] += kCentreWeight;
          vs[q] += kCentreWeight * s[q];
        }
        continue;
      }
      if (std::abs(dy) <= h && std::abs(dx) <= h) continue;  // the inner square
      if (dy < 0 || (dy == 0 && dx < 0)) continue;          // served by its mirror offset
      // R: the image pixels whose partner is an image pixel too.
      const int r0 = std::max(P, P - dy), r1 = std::min(rows + P - 1, rows + P - 1 - dy);
      const int c0 = std::max(P, P - dx), c1 = std::min(cols + P - 1, cols + P - 1 - dx);
      if (r0 > r1 || c0 > c1) continue;
      // Summed-area table of the squared guide differences over R widened
      // by the patch radius.
      const int tr = r1 - r0 + 2 * P + 1, tc = c1 - c0 + 2 * P + 1;
      const size_t tw = static_cast<size_t>(tc) + 1;
      std::fill(t, t + tw, 0u);
      for (int i = 0; i < tr; ++i) {
        const uint16_t* a = g + at(r0 - P + i, c0 - P);
        const uint16_t* b = g + at(r0 - P + i + dy, c0 - P + dx);
        const uint32_t* up = t + static_cast<size_t>(i) * tw;
        uint32_t* row = t + static_cast<size_t>(i + 1) * tw;
        row[0] = 0;
        uint32_t run = 0;
        for (int j = 0; j < tc; ++j) {
          const int32_t d = static_cast<int32_t>(a[j]) - static_cast<int32_t>(b[j]);
          run += static_cast<uint32_t>(static_cast<int64_t>(d) * d);
          row[j + 1] = up[j + 1] + run;
        }
      }
      const ptrdiff_t o = static_cast<ptrdiff_t>(dy) * static_cast<ptrdiff_t>(W) + dx;  // partner p + o
      const int side = 2 * P + 1;
      for (int y = r0; y <= r1; ++y) {
        const uint32_t* top = t + static_cast<size_t>(y - r0) * tw;
        const uint32_t* bottom = top + static_cast<size_t>(side) * tw;
        for (int x = c0; x <= c1; ++x) {
          const size_t j = static_cast<size_t>(x - c0);
          const uint32_t D = bottom[j + side] + top[j] - top[j + side] - bottom[j];
          const auto w = static_cast<uint32_t>(patch_weight(D, ps));
          if (w == 0) continue;
          const size_t p = at(y, x);
          const uint16_t* sp = s + p;
          uint32_t* wp = ws + p;
          uint32_t* vp = vs + p;
          wp[0] += w;
          vp[0] += w * sp[o];
          wp[o] += w;
          vp[o] += w * sp[0];
        }
      }
    }
  }
  // round(256 V / W) in 32 bits: while W <= 65536 the product 256 V fits
  // for 8-bit sources; beyond, W is scaled down instead.
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < cols; ++x) {
      const size_t q = at(y + P, x + P);
      const uint32_t wq = ws[q];
      uint32_t v = vs[q];
      if (wq <= 65536u) {
        if (wq != 0) v = (v * 256u + (wq >> 1)) / wq;
      } else {
        v = (v + (wq >> 9)) / (wq >> 8);
      }
      dst[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)] = static_cast<uint16_t>(v);
    }
  }
  return 0;
}

}  // namespace

int32_t SxGuidedPatchWeight(uint32_t distance, int patchRadius) {
  if (patchRadius == kPatch11.radius) return patch_weight(distance, kPatch11);
  if (patchRadius == kPatch15.radius) return patch_weight(distance, kPatch15);
  return 0;
}

int SxGuidedFilter_u16(const uint16_t* src, const uint16_t* guide, int rows, int cols, int radius, uint16_t* dst) {
  return guided_filter(src, guide, rows, cols, radius, dst, kPatch11);
}

int SxGuidedFilter2_u16(const uint16_t* src, const uint16_t* guide, int rows, int cols, int radius, uint16_t* dst) {
  return guided_filter(src, guide, rows, cols, radius, dst, kPatch15);
}

void SxPadImage_u16(const uint16_t* src, int rows, int cols, int padRows, int padCols, uint16_t* dst) {
  if (SxBorderFill(src, rows, cols, padRows, padCols, dst, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT) != 0) {
    SX_LOGE_CHECK("bad arguments, rows = %d, cols = %d, padRows = %d, padCols = %d", rows, cols, padRows, padCols);
  }
}
