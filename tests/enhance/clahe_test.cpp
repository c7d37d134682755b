// Contrast-limited adaptive histogram equalisation: bit-exact against a
// reference written per pixel from the definition, its observable
// properties (corner regions, monotone and clipped maps, the three-bin
// smoothing), termination where the excess cannot be placed, refusals, and
// the 16-bit enhancement built on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "enhance_toolkit.h"
#include "image_filters.h"
#include "spatial_filter.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

class Clahe : public primkit::prim_test {};

using hist = std::array<int64_t, 256>;

// The map of one tile: histogram through T, the three-bin smoothing from
// whole sums, clip and spread (stopping when nothing more fits), rounded
// running sum.
hist tile_map(const image<uint8_t>& img, int y0, int x0, int h, int w, const std::array<int, 256>& T, int lo, int hi,
              float clip) {
  hist t{};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) ++t[static_cast<size_t>(T[img.at(y0 + y, x0 + x)])];
  hist s = t;
  for (int k = 1; k <= 254; ++k)
    s[static_cast<size_t>(k)] =
        static_cast<int64_t>(std::round(static_cast<float>(t[k - 1] + t[k] + t[k + 1]) * 0.33333334f));
  const int64_t N = static_cast<int64_t>(h) * w;
  const auto Q = static_cast<int64_t>(std::ceil(static_cast<float>(N) / 256.0f));
  const int64_t limit = Q + static_cast<int64_t>(std::round(static_cast<float>(N - Q) * clip));
  int64_t excess = 0;
  for (int64_t v : s) excess += std::max<int64_t>(v - limit, 0);
  const int64_t incr = excess / 256, upper = limit - incr;
  for (auto& v : s) {
    if (v > limit) {
      v = limit;
    } else if (v > upper) {
      excess -= limit - v;
      v = limit;
    } else {
      v += incr;
      excess -= incr;
    }
  }
  while (excess > 0) {
    int64_t placed = 0;
    for (int st = 0; st < 256 && excess > 0; ++st) {
      const int64_t step = std::max<int64_t>(256 / excess, 1);
      for (int64_t b = st; b < 256 && excess > 0; b += step)
        if (s[static_cast<size_t>(b)] < limit) {
          ++s[static_cast<size_t>(b)];
          --excess;
          ++placed;
        }
    }
    if (placed == 0) break;
  }
  const float scale = static_cast<float>(hi - lo) / static_cast<float>(N);
  int64_t run = 0;
  hist map{};
  for (size_t k = 0; k < 256; ++k) {
    run += s[k];
    map[k] = std::min<int64_t>(
        hi, static_cast<int64_t>(std::round(static_cast<float>(run) * scale + static_cast<float>(lo))));
  }
  return map;
}

// Every pixel by its own region: region row j and the offset within it.
image<uint8_t> ref_clahe(const image<uint8_t>& img, int nrX, int nrY, int lo, int hi, float clip) {
  std::array<int, 256> T{};
  for (int g = lo; g <= hi; ++g) T[static_cast<size_t>(g)] = (g - lo) * (256 / (hi - lo + 1));
  const int xs = img.cols / nrX, ys = img.rows / nrY;
  std::vector<hist> maps;
  for (int ty = 0; ty < nrY; ++ty)
    for (int tx = 0; tx < nrX; ++tx) maps.push_back(tile_map(img, ty * ys, tx * xs, ys, xs, T, lo, hi, clip));
  const auto region = [](int p, int size, int n, int* idx, int* off, int* len) {
    if (p < size / 2) {
      *idx = 0, *off = p, *len = size / 2;
    } else {
      *idx = std::min(n, 1 + (p - size / 2) / size);
      const int start = size / 2 + (*idx - 1) * size;
      *off = p - start, *len = *idx == n ? size / 2 : size;
    }
  };
  image<uint8_t> out = img;
  for (int y = 0; y < (ys / 2) * 2 + (nrY - 1) * ys; ++y)
    for (int x = 0; x < (xs / 2) * 2 + (nrX - 1) * xs; ++x) {
      int j, dy, h, i, dx, w;
      region(y, ys, nrY, &j, &dy, &h);
      region(x, xs, nrX, &i, &dx, &w);
      const int U = std::max(j - 1, 0), B = std::min(j, nrY - 1), L = std::max(i - 1, 0), R = std::min(i, nrX - 1);
      const auto b = static_cast<size_t>(T[img.at(y, x)]);
      const auto m = [&](int ty, int tx) { return static_cast<uint64_t>(maps[static_cast<size_t>(ty * nrX + tx)][b]); };
      const uint64_t v = static_cast<uint64_t>(h - dy) * ((w - dx) * m(U, L) + dx * m(U, R)) +
                         static_cast<uint64_t>(dy) * ((w - dx) * m(B, L) + dx * m(B, R));
      out.at(y, x) =
          static_cast<uint8_t>(std::min(255.0f, static_cast<float>(v) * (1.0f / static_cast<float>(w * h)) + 0.5f));
    }
  return out;
}

image<uint8_t> clahe(image<uint8_t> img, int nrX, int nrY, int lo, int hi, float clip, int* rc = nullptr) {
  const int r =
      SxClahe(img.data(), static_cast<uint32_t>(img.cols), static_cast<uint32_t>(img.rows), static_cast<uint8_t>(lo),
              static_cast<uint8_t>(hi), static_cast<uint32_t>(nrX), static_cast<uint32_t>(nrY), 256, clip);
  if (rc != nullptr) *rc = r;
  EXPECT_EQ(r, 0);
  return img;
}

image<uint8_t> print_window(int rows, int cols) {
  image<uint8_t> full;
  if (!primkit::load_fingerprint("uareu/f03_2.pgm", &full))
    return primkit::make_rings<uint8_t>(rows, cols, 20, 30, 9, 30, 220);
  return primkit::crop(full, 100, 80, rows, cols);
}

TEST_F(Clahe, AgreesWithThePerPixelReference) {
  struct run {
    image<uint8_t> img;
    int nrX, nrY, lo, hi;
    float clip;
  };
  const std::vector<run> runs = {
      {primkit::make_noise<uint8_t>(1, 48, 64, 0, 255), 4, 3, 0, 255, 0.04f},
      {primkit::make_noise<uint8_t>(2, 48, 64, 40, 90), 2, 2, 0, 255, 0.0f},
      {primkit::make_grating<uint8_t>(60, 40, 30, 7, 10, 240), 5, 6, 0, 255, 0.5f},
      {print_window(96, 96), 12, 12, 0, 255, 0.04f},
      {print_window(120, 80), 4, 6, 0, 255, 0.9f},
      {primkit::make_noise<uint8_t>(3, 32, 32, 20, 147), 2, 4, 20, 147, 0.1f},  // T doubles the grey levels
      {primkit::make_noise<uint8_t>(4, 36, 36, 0, 255), 2, 2, 0, 0, 0.3f},      // min = max
  };
  for (const auto& r : runs) {
    const image<uint8_t> got = clahe(r.img, r.nrX, r.nrY, r.lo, r.hi, r.clip);
    EXPECT_TRUE(primkit::images_equal(got, ref_clahe(r.img, r.nrX, r.nrY, r.lo, r.hi, r.clip)))
        << r.img.rows << "x" << r.img.cols << " tiles " << r.nrX << "x" << r.nrY << " clip " << r.clip;
  }
  // nrBins 0 stands for 256.
  image<uint8_t> a = runs[0].img, b = runs[0].img;
  ASSERT_EQ(SxClahe(a.data(), 64, 48, 0, 255, 4, 3, 0, 0.04f), 0);
  ASSERT_EQ(SxClahe(b.data(), 64, 48, 0, 255, 4, 3, 256, 0.04f), 0);
  EXPECT_EQ(a, b);
}

TEST_F(Clahe, CornerRegionsTakeTheirTileAlone) {
  const image<uint8_t> base = primkit::make_noise<uint8_t>(5, 40, 60, 0, 255);
  const image<uint8_t> ref = clahe(base, 3, 4, 0, 255, 0.05f);
  // Every pixel outside tile (0, 0) (20 x 10) changed: the top-left corner
  // region (10 x 5) does not move.
  image<uint8_t> other = base;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x)
      if (y >= 10 || x >= 20) other.at(y, x) = static_cast<uint8_t>(255 - other.at(y, x));
  const image<uint8_t> got = clahe(other, 3, 4, 0, 255, 0.05f);
  EXPECT_TRUE(primkit::images_equal(primkit::crop(got, 0, 0, 5, 10), primkit::crop(ref, 0, 0, 5, 10)));
  EXPECT_FALSE(primkit::crop(got, 5, 10, 35, 50) == primkit::crop(ref, 5, 10, 35, 50));
  // Inside a corner region one map serves every pixel: outputs never fall
  // as inputs rise.
  for (auto [y0, x0] : {std::pair{0, 0}, std::pair{35, 0}, std::pair{0, 50}, std::pair{35, 50}}) {
    std::vector<std::pair<int, int>> pairs;
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 10; ++x) pairs.push_back({base.at(y0 + y, x0 + x), ref.at(y0 + y, x0 + x)});
    std::sort(pairs.begin(), pairs.end());
    for (size_t k = 1; k < pairs.size(); ++k) ASSERT_LE(pairs[k - 1].second, pairs[k].second) << y0 << "," << x0;
  }
}

TEST_F(Clahe, UniformTilesSplitIntoThirds) {
  // After the smoothing a tile of one grey g holds round(N / 3) in g - 1, g
  // and g + 1; with a limit above that the map of g is round(2 round(N / 3)
  // 255 / N).
  for (auto [rows, cols, tiles] : {std::tuple{32, 32, 4}, std::tuple{24, 32, 4}, std::tuple{30, 30, 3}}) {
    const int N = (rows / tiles) * (cols / tiles);
    const auto third = static_cast<int>(std::round(static_cast<float>(N) * 0.33333334f));
    const auto want =
        static_cast<uint8_t>(std::round(static_cast<float>(2 * third) * (255.0f / static_cast<float>(N))));
    for (uint8_t g : {uint8_t{2}, uint8_t{77}, uint8_t{253}}) {
      const image<uint8_t> got = clahe(image<uint8_t>(rows, cols, g), tiles, tiles, 0, 255, 0.99f);
      EXPECT_EQ(got, image<uint8_t>(rows, cols, want)) << rows << "x" << cols << " g " << +g << " want " << +want;
    }
  }
}

TEST_F(Clahe, ClippingBoundsEveryStepOfTheMap) {
  // Tile (0, 0) of 16 x 16 pixels mostly at 100; its corner region shows
  // the levels 96..104.
  image<uint8_t> img(64, 64, 100);
  for (int x = 0; x < 8; ++x) img.at(0, x) = static_cast<uint8_t>(96 + x);
  img.at(1, 0) = 104;
  const auto step = [&](float clip) {
    const image<uint8_t> out = clahe(img, 4, 4, 0, 255, clip);
    return out.at(0, 4) - out.at(0, 3);  // map[100] - map[99]
  };
  // N = 256: limit = 1 + round(255 clip); a bin above it gives no more than
  // the limit (+1 for the roundings) times 255 / 256.
  for (float clip : {0.0f, 0.01f, 0.05f, 0.2f}) {
    const int limit = 1 + static_cast<int>(std::round(255.0f * clip));
    EXPECT_LE(step(clip), static_cast<int>(limit * 255.0 / 256.0) + 1) << clip;
  }
  EXPECT_GT(step(0.9f), 60);  // unclipped the main level takes a third of the range
}

TEST_F(Clahe, EndsWhereTheExcessCannotBePlaced) {
  // One level everywhere at clip 0: the smoothed histogram holds more than
  // 256 bins at the limit can take, so the spreading runs out of room.
  for (uint8_t g : {uint8_t{0}, uint8_t{255}, uint8_t{1}, uint8_t{128}}) {
    for (float clip : {0.0f, 0.001f, 0.3f}) {
      for (auto [rows, cols, tiles] : {std::tuple{32, 32, 2}, std::tuple{64, 48, 4}, std::tuple{6, 6, 3}}) {
        const image<uint8_t> img(rows, cols, g);
        EXPECT_TRUE(
            primkit::images_equal(clahe(img, tiles, tiles, 0, 255, clip), ref_clahe(img, tiles, tiles, 0, 255, clip)))
            << +g << " " << clip << " " << rows << "x" << cols;
      }
    }
  }
  // Two levels at the ends of the range.
  image<uint8_t> two = primkit::make_steps<uint8_t>(40, 40, {0, 255});
  EXPECT_TRUE(primkit::images_equal(clahe(two, 2, 2, 0, 255, 0.0f), ref_clahe(two, 2, 2, 0, 255, 0.0f)));
}

TEST_F(Clahe, RefusesBadArgumentsWithoutTouching) {
  const image<uint8_t> in = primkit::make_noise<uint8_t>(6, 24, 36, 0, 255);
  struct bad {
    uint32_t xres, yres, nrX, nrY, bins;
    uint8_t lo, hi;
    float clip;
  };
  const std::vector<bad> cases = {
      {36, 24, 5, 3, 256, 0, 255, 0.04f},  // 36 not a multiple of 5
      {36, 24, 3, 5, 256, 0, 255, 0.04f},  // 24 not a multiple of 5
      {36, 24, 1, 3, 256, 0, 255, 0.04f},  {36, 24, 3, 1, 256, 0, 255, 0.04f},
      {36, 24, 3, 3, 256, 0, 255, 1.0f},   {36, 24, 3, 3, 256, 0, 255, 1.5f},
      {36, 24, 3, 3, 256, 0, 255, -0.01f}, {36, 24, 3, 3, 256, 0, 255, std::nanf("")},
      {36, 24, 3, 3, 128, 0, 255, 0.04f},  {36, 24, 3, 3, 255, 0, 255, 0.04f},
      {36, 24, 3, 3, 257, 0, 255, 0.04f},  {36, 24, 3, 3, 256, 200, 100, 0.04f},
  };
  for (const auto& c : cases) {
    image<uint8_t> img = in;
    EXPECT_EQ(SxClahe(img.data(), c.xres, c.yres, c.lo, c.hi, c.nrX, c.nrY, c.bins, c.clip), -1)
        << c.nrX << " " << c.nrY << " " << c.bins << " " << c.clip;
    EXPECT_EQ(img, in);
  }
  EXPECT_EQ(SxClahe(nullptr, 36, 24, 0, 255, 3, 3, 256, 0.04f), -1);
  image<uint8_t> img = in;
  EXPECT_EQ(SxClahe(img.data(), 0, 24, 0, 255, 3, 3, 256, 0.04f), 0);  // no pixels
  EXPECT_EQ(img, in);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    img = in;
    const int rc = SxClahe(img.data(), 36, 24, 0, 255, 3, 3, 256, 0.04f);
    if (rc != 0) {
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(img, in);
    }
    return rc == 0;
  }));
}

TEST_F(Clahe, OddTilesLeaveTheLastRowAndColumn) {
  // 5 x 7 tiles: the regions cover 4 + 5 + 2 rows of 15 and 6 + 7 + 7 + 3
  // columns of 21... one short at each end.
  const image<uint8_t> in = primkit::make_noise<uint8_t>(7, 15, 21, 0, 255);
  const image<uint8_t> got = clahe(in, 3, 3, 0, 255, 0.1f);
  EXPECT_TRUE(primkit::images_equal(got, ref_clahe(in, 3, 3, 0, 255, 0.1f)));
  for (int x = 0; x < 21; ++x) EXPECT_EQ(got.at(14, x), in.at(14, x));
  for (int y = 0; y < 15; ++y) EXPECT_EQ(got.at(y, 20), in.at(y, 20));
}

// ---- the 16-bit enhancement ----

// The centring of the bright pixels by its definition.
image<uint8_t> centred_bright(const image<uint16_t>& src) {
  const int n = src.rows;
  std::vector<float> G(static_cast<size_t>(n)), H(static_cast<size_t>(n));
  for (int x = 0; x < n; ++x) {
    int cnt = 0;
    float sum = 0, mx = 0, mn = 4096;
    for (int y = 0; y < n; ++y)
      if (src.at(y, x) > 199) {
        const auto v = static_cast<float>(src.at(y, x));
        ++cnt, sum += v, mx = std::max(mx, v), mn = std::min(mn, v);
      }
    const bool ok = cnt >= 1 && mx - mn > 0.0001f;
    G[static_cast<size_t>(x)] = ok ? sum / static_cast<float>(cnt) : 0.0f;
    H[static_cast<size_t>(x)] = ok ? mx - mn : -1.0f;
  }
  image<float> F(n, n);
  float big = -8192, small = 8192;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      if (src.at(y, x) > 199) {
        F.at(y, x) = static_cast<float>(src.at(y, x)) - G[static_cast<size_t>(x)];
        big = std::max(big, F.at(y, x)), small = std::min(small, F.at(y, x));
      }
  image<uint8_t> B(n, n, 0);
  if (big - small < 0.00001f) return B;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) {
      const float v = src.at(y, x) > 199 && H[static_cast<size_t>(x)] > 0
                          ? std::round(F.at(y, x) * (255.0f / (big - small)))
                          : 255.0f;
      B.at(y, x) = static_cast<uint8_t>(std::clamp(v, 0.0f, 255.0f));
    }
  return B;
}

image<uint8_t> ref_enhance(const image<uint16_t>& src) {
  const int n = src.rows;
  image<uint8_t> E(n, n);
  const image<uint8_t> B = centred_bright(src);
  EXPECT_EQ(SxMeanImage(B.data(), n, n, 1, E.data()), 0);
  const auto whiten = [&] {
    for (size_t i = 0; i < E.size(); ++i)
      if (src.px[i] <= 199) E.px[i] = 255;
  };
  whiten();
  EXPECT_EQ(SxSpaFilterCore(E.data(), 0.00052083336f, static_cast<uint16_t>(n), static_cast<uint16_t>(n), 5), 1);
  whiten();
  const int pad = 12 - (n % 24) / 2;
  image<uint8_t> P = primkit::ref::pad<uint8_t>(E, pad, pad, 2, 2);
  if (SxClahe(P.data(), static_cast<uint32_t>(P.cols), static_cast<uint32_t>(P.rows), 0, 255, 12, 12, 256, 0.04f) == 0)
    E = primkit::crop(P, pad, pad, n, n);
  whiten();
  return E;
}

image<uint16_t> bright_print(int n, uint64_t seed) {
  image<uint16_t> img = primkit::make_grating<uint16_t>(n, n, 35, 8, 150, 255);
  const image<uint16_t> noise = primkit::make_noise<uint16_t>(seed, n, n, 0, 20);
  for (size_t i = 0; i < img.size(); ++i)
    img.px[i] = static_cast<uint16_t>(std::min(255, img.px[i] + noise.px[i] - 10));
  return img;
}

TEST_F(Clahe, SixteenBitEnhancementComposesItsSteps) {
  // 48 and 36 are padded to 72 and 48; 35 is odd, so the equalisation
  // refuses the padded size and the filtered image stays.
  for (int n : {48, 36, 35, 2}) {
    const image<uint16_t> src = bright_print(n, static_cast<uint64_t>(n));
    image<uint8_t> dst(n, n, 7);
    ASSERT_EQ(SxClaheEnhance_u16(src.data(), n, n, dst.data()), 0) << n;
    EXPECT_TRUE(primkit::images_equal(dst, ref_enhance(src))) << n;
    for (size_t i = 0; i < src.size(); ++i)
      if (src.px[i] <= 199) {
        ASSERT_EQ(dst.px[i], 255) << n << " at " << i;
      }
  }
  // Nothing bright: every pixel 255.
  const image<uint16_t> dark = primkit::make_noise<uint16_t>(3, 40, 40, 0, 199);
  image<uint8_t> dst(40, 40, 7);
  ASSERT_EQ(SxClaheEnhance_u16(dark.data(), 40, 40, dst.data()), 0);
  EXPECT_EQ(dst, image<uint8_t>(40, 40, 255));
}

TEST_F(Clahe, SixteenBitEnhancementRefusalsAndFaults) {
  const image<uint16_t> src = bright_print(40, 9);
  image<uint8_t> dst(40, 40, 7);
  EXPECT_EQ(SxClaheEnhance_u16(nullptr, 40, 40, dst.data()), -1);
  EXPECT_EQ(SxClaheEnhance_u16(src.data(), 40, 40, nullptr), -1);
  EXPECT_EQ(SxClaheEnhance_u16(src.data(), 0, 0, dst.data()), -1);
  EXPECT_EQ(SxClaheEnhance_u16(src.data(), 40, 39, dst.data()), -1);  // square images only
  EXPECT_EQ(SxClaheEnhance_u16(src.data(), 20, 80, dst.data()), -1);
  EXPECT_EQ(dst, image<uint8_t>(40, 40, 7));

  image<uint8_t> good(40, 40);
  ASSERT_EQ(SxClaheEnhance_u16(src.data(), 40, 40, good.data()), 0);
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        dst = image<uint8_t>(40, 40, 7);
        const int rc = SxClaheEnhance_u16(src.data(), 40, 40, dst.data());
        codes.push_back(rc);
        if (rc != 0) {
          EXPECT_EQ(rc, -2);
          EXPECT_EQ(dst, image<uint8_t>(40, 40, 7));
        }
        return rc == 0 && dst == good;
      },
      primkit::on_fault::may_succeed));
  // The byte planes and the filters fail the call; the float buffers, the
  // padded copy and the tile maps only degrade it.
  EXPECT_GE(std::count(codes.begin(), codes.end(), -2), 4);
  EXPECT_GE(std::count(codes.begin(), codes.end(), 0), 5);
}

}  // namespace
