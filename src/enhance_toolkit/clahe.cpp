// Contrast-limited adaptive histogram equalisation in the tile-and-
// interpolate form, and the 16-bit enhancement built on it.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "SxImgProc/scratch.h"
#include "enhance_toolkit.h"
#include "image_filters.h"
#include "spatial_filter.h"

namespace {

constexpr uint32_t kBins = 256;
using bin_table = std::array<uint8_t, 256>;

// Bins 1..254 become the rounded mean of three neighbours, the sum of three
// carried as a running single-precision sum.
void smooth_histogram(uint32_t* h) {
  std::array<uint32_t, kBins> t;
  std::copy(h, h + kBins, t.begin());
  float s = static_cast<float>(t[0]) + static_cast<float>(t[1]);
  for (size_t k = 1; k + 1 < kBins; ++k) {
    s += static_cast<float>(t[k + 1]);
    if (k >= 2) s -= static_cast<float>(t[k - 2]);
    h[k] = static_cast<uint32_t>(std::round(s * 0.33333334f));
  }
}

// Clips every bin at limit and hands the excess back, evenly first, then one
// by one over spread-out bins below the limit.
void clip_histogram(uint32_t* h, uint32_t limit) {
  int64_t excess = 0;
  for (size_t k = 0; k < kBins; ++k)
    if (h[k] > limit) excess += h[k] - limit;
  const int64_t incr = excess / kBins;
  const int64_t upper = static_cast<int64_t>(limit) - incr;
  for (size_t k = 0; k < kBins; ++k) {
    if (h[k] > limit) {
      h[k] = limit;
    } else if (static_cast<int64_t>(h[k]) > upper) {
      excess -= limit - h[k];
      h[k] = limit;
    } else {
      h[k] += static_cast<uint32_t>(incr);
      excess -= incr;
    }
  }
  while (excess > 0) {
    // Once every bin is at the limit nothing more can be placed.
    int64_t placed = 0;
    for (uint32_t start = 0; start < kBins && excess > 0; ++start) {
      const int64_t step = std::max<int64_t>(kBins / excess, 1);
      for (int64_t b = start; b < kBins && excess > 0; b += step) {
        if (h[b] < limit) {
          ++h[b];
          --excess;
          ++placed;
        }
      }
    }
    if (placed == 0) break;
  }
}

// The histogram becomes its mapping: the rounded running sum scaled to
// min..max.
void map_histogram(uint32_t* h, uint8_t min, uint8_t max, uint64_t pixels) {
  const float scale = static_cast<float>(max - min) / static_cast<float>(pixels);
  uint64_t sum = 0;
  for (size_t k = 0; k < kBins; ++k) {
    sum += h[k];
    const float v = std::round(static_cast<float>(sum) * scale + static_cast<float>(min));
    h[k] = v >= static_cast<float>(max) ? max : static_cast<uint32_t>(v);
  }
}

}  // namespace

int SxClahe(uint8_t* img, uint32_t xres, uint32_t yres, uint8_t min, uint8_t max, uint32_t nrX, uint32_t nrY,
            uint32_t nrBins, float clip) {
  if (img == nullptr || nrX < 2 || nrY < 2 || xres % nrX != 0 || yres % nrY != 0) return -1;
  if (!(clip >= 0.0f && clip < 1.0f)) return -1;
  if (nrBins == 0) nrBins = kBins;
  if (nrBins != kBins || min > max) return -1;
  const uint32_t xsize = xres / nrX, ysize = yres / nrY;
  const uint64_t N = static_cast<uint64_t>(xsize) * ysize;
  if (N >= (uint64_t{1} << 31)) return -1;
  if (N == 0) return 0;
  SxWorkBlock<uint32_t> maps(static_cast<int64_t>(nrX) * nrY * kBins);
  if (!maps) return -2;

  bin_table T{};
  const uint32_t q = kBins / (static_cast<uint32_t>(max - min) + 1u);
  for (uint32_t g = min; g <= max; ++g) T[g] = static_cast<uint8_t>((g - min) * q);

  const uint32_t Q = static_cast<uint32_t>(std::ceil(static_cast<float>(N) / static_cast<float>(kBins)));
  const float R = static_cast<float>(N - Q) * clip;
  const uint32_t limit = Q + static_cast<uint32_t>(std::round(R));

  const size_t X = xres;
  const auto tile_map = [&](uint32_t ty, uint32_t tx) {
    return maps.get() + (static_cast<size_t>(ty) * nrX + tx) * kBins;
  };
  for (uint32_t ty = 0; ty < nrY; ++ty) {
    for (uint32_t tx = 0; tx < nrX; ++tx) {
      uint32_t* h = tile_map(ty, tx);
      for (uint32_t y = 0; y < ysize; ++y) {
        const uint8_t* row = img + (static_cast<size_t>(ty) * ysize + y) * X + static_cast<size_t>(tx) * xsize;
        for (uint32_t x = 0; x < xsize; ++x) ++h[T[row[x]]];
      }
      smooth_histogram(h);
      clip_histogram(h, limit);
      map_histogram(h, min, max, N);
    }
  }

  // Regions of half a tile at both ends, whole tiles between; each pixel
  // weighs the maps of its region's four corner tiles.
  size_t y0 = 0;
  for (uint32_t j = 0; j <= nrY; ++j) {
    const uint32_t h = (j == 0 || j == nrY) ? ysize / 2 : ysize;
    const uint32_t U = j == 0 ? 0 : j - 1, B = j == nrY ? nrY - 1 : j;
    size_t x0 = 0;
    for (uint32_t i = 0; i <= nrX; ++i) {
      const uint32_t w = (i == 0 || i == nrX) ? xsize / 2 : xsize;
      const uint32_t L = i == 0 ? 0 : i - 1, Rt = i == nrX ? nrX - 1 : i;
      const uint32_t *LU = tile_map(U, L), *RU = tile_map(U, Rt), *LB = tile_map(B, L), *RB = tile_map(B, Rt);
      const float inv = w > 0 && h > 0 ? 1.0f / static_cast<float>(static_cast<uint64_t>(w) * h) : 0.0f;
      for (uint32_t dy = 0; dy < h; ++dy) {
        uint8_t* row = img + (y0 + dy) * X + x0;
        for (uint32_t dx = 0; dx < w; ++dx) {
          const uint8_t b = T[row[dx]];
          const uint64_t value = static_cast<uint64_t>(h - dy) * ((w - dx) * uint64_t{LU[b]} + dx * uint64_t{RU[b]}) +
                                 static_cast<uint64_t>(dy) * ((w - dx) * uint64_t{LB[b]} + dx * uint64_t{RB[b]});
          const float v = static_cast<float>(value) * inv + 0.5f;
          row[dx] = v >= 255.0f ? 255 : static_cast<uint8_t>(v);
        }
      }
      x0 += w;
    }
    y0 += h;
  }
  return 0;
}

namespace {

// The bright pixels centred on their column's mean and scaled by the span
// of all centred values into B (rounded, below 0 giving 0); every other
// pixel 255. B stays 0 when the float buffers are not available or the
// centred values are flat.
void centre_bright_columns(const uint16_t* src, int n, const uint8_t* M, uint8_t* B) {
  const int64_t count = static_cast<int64_t>(n) * n;
  SxWorkBlock<float> F(count);
  SxWorkBlock<float> G(n);
  SxWorkBlock<float> H(n);
  if (!F || !G || !H) return;
  const size_t N = static_cast<size_t>(count), C = static_cast<size_t>(n);
  for (size_t i = 0; i < N; ++i) F.get()[i] = static_cast<float>(src[i]);
  for (size_t x = 0; x < C; ++x) {
    uint32_t cnt = 0;
    float sum = 0.0f, mx = 0.0f, mn = 4096.0f;
    for (size_t y = 0; y < C; ++y) {
      const size_t i = y * C + x;
      if (M[i] == 0) continue;
      const float v = F.get()[i];
      ++cnt;
      sum += v;
      mx = std::max(mx, v);
      mn = std::min(mn, v);
    }
    const bool spread = cnt >= 1 && mx - mn > 0.0001f;
    G.get()[x] = spread ? sum / static_cast<float>(cnt) : 0.0f;
    H.get()[x] = spread ? mx - mn : -1.0f;
  }
  float largest = -8192.0f, smallest = 8192.0f;
  for (size_t i = 0; i < N; ++i) {
    if (M[i] == 0) continue;
    float& v = F.get()[i];
    v -= G.get()[i % C];
    largest = std::max(largest, v);
    smallest = std::min(smallest, v);
  }
  if (largest - smallest < 0.00001f) return;
  const float k = 255.0f / (largest - smallest);
  for (size_t i = 0; i < N; ++i) {
    const float v = (M[i] != 0 && H.get()[i % C] > 0.0f) ? std::round(F.get()[i] * k) : 255.0f;
    // The scale has no offset, so pixels darker than their column's mean
    // come out negative; they are held at 0.
    B[i] = v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<uint8_t>(v);
  }
}

void whiten_outside(uint8_t* E, const uint8_t* M, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (M[i] == 0) E[i] = 255;
}

constexpr int kClaheTiles = 12;
constexpr float kClaheClip = 0.04f;
constexpr float kSpaFactor = 0.00052083336f;  // 1 / 1920
constexpr uint16_t kSpaRadius = 5;

}  // namespace

int SxClaheEnhance_u16(const uint16_t* src, int rows, int cols, uint8_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || rows != cols) return -1;
  const int n = rows;
  const int64_t count = static_cast<int64_t>(n) * n;
  if (!SxBlockFits<uint8_t>(count)) return -1;
  const size_t N = static_cast<size_t>(count);
  SxWorkBlock<uint8_t> M(count);
  SxWorkBlock<uint8_t> B(count);
  SxWorkBlock<uint8_t> E(count);
  if (!M || !B || !E) return -2;
  for (size_t i = 0; i < N; ++i) M.get()[i] = src[i] > 199 ? 1 : 0;

  centre_bright_columns(src, n, M.get(), B.get());
  if (SxMeanImage(B.get(), n, n, 1, E.get()) != 0) return -2;
  whiten_outside(E.get(), M.get(), N);
  // n is below 46341 here, so both sizes fit 16 bits.
  if (SxSpaFilterCore(E.get(), kSpaFactor, static_cast<uint16_t>(n), static_cast<uint16_t>(n), kSpaRadius) != 1)
    return -2;
  whiten_outside(E.get(), M.get(), N);

  // Padded to a multiple of the tile count for even n (odd n makes SxClahe
  // refuse the size, and the image stays unequalised).
  const int pad = 12 - (n % 24) / 2;
  const int64_t side = static_cast<int64_t>(n) + 2 * pad;
  SxWorkBlock<uint8_t> P(side * side);
  if (P && SxBorderFill(E.get(), n, n, pad, pad, P.get(), BORDER_MODE_REFLECT, BORDER_MODE_REFLECT) == 0 &&
      SxClahe(P.get(), static_cast<uint32_t>(side), static_cast<uint32_t>(side), 0, 255, kClaheTiles, kClaheTiles, 256,
              kClaheClip) == 0) {
    for (int y = 0; y < n; ++y)
      std::memcpy(E.get() + static_cast<size_t>(y) * static_cast<size_t>(n),
                  P.get() + static_cast<size_t>(y + pad) * static_cast<size_t>(side) + static_cast<size_t>(pad),
                  static_cast<size_t>(n));
  }
  whiten_outside(E.get(), M.get(), N);
  std::memcpy(dst, E.get(), N);
  return 0;
}
