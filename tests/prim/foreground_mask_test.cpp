// Foreground (bright) and dark masks: worked images whose levels are known
// (flat, bimodal, ramp, single column), a step-by-step reference over noise
// and real prints, the clean-up window, and memory failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;

class ForegroundMaskTest : public primkit::prim_test {};

// ---- reference, step by step from the definition ----

// The 3 x 3 mean with reflect-101 borders, 1/9 in single precision, truncated.
image<uint8_t> ref_mean3(const image<uint8_t>& s) {
  const float inv = 1.0f / 9.0f;
  return primkit::ref::window<uint8_t>(s, 1, 1, BORDER_MODE_REFLECT101, uint8_t{0}, [&](const std::vector<uint8_t>& w) {
    int sum = 0;
    for (uint8_t v : w) sum += v;
    return static_cast<uint8_t>(static_cast<int>(static_cast<float>(sum) * inv));
  });
}

std::vector<float> ref_smooth3(std::vector<float> v) {
  const int len = static_cast<int>(v.size());
  for (int pass = 0; pass < 3; ++pass) {
    std::vector<float> next(v.size());
    for (int b = 0; b < len; ++b) {
      float s = 0;
      int c = 0;
      for (int k = b - 2; k <= b + 2; ++k) {
        if (k < 0 || k >= len) continue;
        s += v[static_cast<size_t>(k)];
        ++c;
      }
      next[static_cast<size_t>(b)] = s / static_cast<float>(c);
    }
    v = next;
  }
  return v;
}

float ref_sum(const std::vector<float>& g, int lo, int hi) {
  float s = 0;
  for (int k = lo; k <= hi; ++k) s += g[static_cast<size_t>(k)];
  return s;
}

struct levels {
  int bright_t, dark_t;  // thresholds on T = M - min(M)
  int bright_found, dark_found;
};

// A threshold search over G: the windows k = from, from + step, ... through
// to; a run of more than five sums below thr that ends at a sum not below it
// gives k + offset, otherwise notFound.
template <class Sum>
int ref_search(int from, int to, int step, float thr, int offset, int notFound, Sum sum) {
  int run = 0;
  for (int k = from; k != to + step; k += step) {
    if (sum(k) < thr) {
      ++run;
      continue;
    }
    if (run > 5) return k + offset;
    run = 0;
  }
  return notFound;
}

// The search threshold: 70, or 84 SL / (SH + 1e-6) when tail.
float ref_thr(bool tail, float SL, float SH) {
  return tail ? static_cast<float>(static_cast<double>(84.0f * SL) / (static_cast<double>(SH) + 1e-6)) : 70.0f;
}

levels ref_levels(const image<uint8_t>& T, int R) {
  const float scale = static_cast<float>(255.0 / (R + 1e-6));
  std::vector<float> H(256, 0.0f);
  for (uint8_t t : T.px) H[static_cast<size_t>(static_cast<int>(scale * static_cast<float>(t)))] += 1.0f;
  H = ref_smooth3(H);
  levels out{};
  const auto peak = [](const std::vector<float>& G) {
    return static_cast<int>(std::max_element(G.begin(), G.end()) - G.begin());
  };
  {  // bright: bins 5..254, upward
    const std::vector<float> G = ref_smooth3(std::vector<float>(H.begin() + 5, H.begin() + 255));
    const float SL = ref_sum(G, 0, 74), SH = ref_sum(G, 75, 249);
    const bool tail = 0.8 * static_cast<double>(SH) < static_cast<double>(SL);
    const int start = tail ? 75 : 0;
    int found = ref_search(start, 239, 1, ref_thr(tail, SL, SH), 10, start,
                           [&](int i) { return ref_sum(G, i + 7, std::min(i + 13, 249)); });
    if (found > peak(G)) found = 0;
    if (found == start) found = 0;
    if (found > 200) found = 0;
    out.bright_found = found;
    out.bright_t = static_cast<int>(static_cast<float>(R * (found + 5)) / 250.0f);
  }
  {  // dark: bins 0..249, downward
    const std::vector<float> G = ref_smooth3(std::vector<float>(H.begin(), H.begin() + 250));
    const float SL = ref_sum(G, 0, 179), SH = ref_sum(G, 180, 249);
    const bool tail = 0.8 * static_cast<double>(SL) < static_cast<double>(SH);
    const int end = tail ? 180 : 250;
    int found = ref_search(end - 13, -2, -1, ref_thr(tail, SL, SH), 3, end,
                           [&](int k) { return ref_sum(G, std::max(k, 0), k + 6); });
    if (found < peak(G)) found = 250;
    if (found == end) found = 250;
    if (found < 50) found = 250;
    out.dark_found = found;
    const int level = std::min(found + 15, 250);
    out.dark_t = static_cast<int>(static_cast<float>(R * level) / (found < 250 ? 250.0f : 255.0f));
  }
  return out;
}

// One clean-up pass over the window rows i-2..i+2, columns j-2..j+1 clipped
// (and never the last column itself), with the mean compared as an exact
// fraction: num/den against sum/count.
enum class cmp { at_least, below, at_most, above };
image<uint8_t> ref_clean(const image<uint8_t>& m, uint8_t from, cmp how, int num, int den, bool change_empty) {
  image<uint8_t> out = m;
  for (int i = 0; i < m.rows; ++i)
    for (int j = 0; j < m.cols; ++j) {
      if (m.at(i, j) != from) continue;
      int sum = 0, count = 0;
      for (int y = i - 2; y <= i + 2; ++y)
        for (int x = j - 2; x <= j + 1; ++x) {
          if (y < 0 || y >= m.rows || x < 0 || x >= m.cols - 1) continue;
          sum += m.at(y, x);
          ++count;
        }
      bool change = change_empty;
      if (count > 0) {
        const long a = static_cast<long>(sum) * den, b = static_cast<long>(num) * count;
        change = how == cmp::at_least ? a >= b : how == cmp::below ? a < b : how == cmp::at_most ? a <= b : a > b;
      }
      if (change) out.at(i, j) = static_cast<uint8_t>(1 - from);
    }
  return out;
}

struct masks {
  image<uint8_t> bright, dark;
  levels lv;
};

masks ref_masks(const image<uint8_t>& src) {
  const auto M = ref_mean3(src);
  const uint8_t lo = *std::min_element(M.px.begin(), M.px.end());
  image<uint8_t> T(src.rows, src.cols);
  for (size_t i = 0; i < T.size(); ++i) T.px[i] = static_cast<uint8_t>(M.px[i] - lo);
  const int R = *std::max_element(T.px.begin(), T.px.end());
  masks out{image<uint8_t>(src.rows, src.cols), image<uint8_t>(src.rows, src.cols), ref_levels(T, R)};
  for (size_t i = 0; i < T.size(); ++i) {
    out.bright.px[i] = T.px[i] >= out.lv.bright_t ? 1 : 0;
    out.dark.px[i] = T.px[i] <= out.lv.dark_t ? 1 : 0;
  }
  out.bright = ref_clean(out.bright, 0, cmp::at_least, 1, 2, false);
  out.bright = ref_clean(out.bright, 1, cmp::below, 2, 5, true);
  out.dark = ref_clean(out.dark, 1, cmp::at_most, 3, 5, true);
  out.dark = ref_clean(out.dark, 0, cmp::above, 1, 2, false);
  return out;
}

// The library's masks of src; the buffers start at 7 so that a mask left
// unwritten shows.
masks run(const image<uint8_t>& src, int* rc) {
  masks m{image<uint8_t>(src.rows, src.cols, 7), image<uint8_t>(src.rows, src.cols, 7), {}};
  *rc = SxForegroundMask_u8(src.data(), src.rows, src.cols, m.bright.data(), m.dark.data());
  return m;
}

// Columns [from, to) of every row set, the rest clear.
image<uint8_t> columns(int rows, int cols, int from, int to) {
  image<uint8_t> m(rows, cols, 0);
  for (int y = 0; y < rows; ++y)
    for (int x = from; x < to; ++x) m.at(y, x) = 1;
  return m;
}

// ---- worked images ----

TEST_F(ForegroundMaskTest, FlatImagesAreAllForegroundAndAllDark) {
  for (int v : {0, 90, 255}) {
    int rc = 1;
    const auto m = run(image<uint8_t>(12, 10, static_cast<uint8_t>(v)), &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(images_equal(m.bright, image<uint8_t>(12, 10, 1)));
    EXPECT_TRUE(images_equal(m.dark, image<uint8_t>(12, 10, 1)));
  }
}

TEST_F(ForegroundMaskTest, RampFallsBackToFiveAndTwoFiftyOverTwoFiftyFive) {
  // Columns 0..255 of value x: the 3 x 3 mean is the ramp again except at
  // the mirrored ends ((1 + 0 + 1) / 3 = 0, (254 + 255 + 254) / 3 = 254), so
  // R = 254; every bin holds about 16 pixels and no window of the profile
  // drops below 70: both searches find nothing. The bright level is then 5
  // (t = trunc(254 * 5 / 250) = 5), the dark one 250 over 255
  // (t = trunc(254 * 250 / 255) = 249).
  image<uint8_t> ramp(16, 256);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 256; ++x) ramp.at(y, x) = static_cast<uint8_t>(x);
  const auto want = ref_masks(ramp);
  EXPECT_EQ(want.lv.bright_found, 0);
  EXPECT_EQ(want.lv.bright_t, 5);
  EXPECT_EQ(want.lv.dark_found, 250);
  EXPECT_EQ(want.lv.dark_t, 249);
  int rc = 1;
  const auto m = run(ramp, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(images_equal(m.bright, columns(16, 256, 5, 256)));
  EXPECT_TRUE(images_equal(m.dark, columns(16, 256, 0, 250)));
}

TEST_F(ForegroundMaskTest, BimodalImageSplitsAtTheStep) {
  // 40 on the left half, 200 on the right: T is 0, 53 and 106 at the two
  // mean-blurred step columns 31 and 32, and 160 on the right. Both searches
  // fall back: the bright mask takes T >= 3 (from column 31 on), the dark
  // mask T <= 156 (up to column 32), and the clean-up keeps both edges.
  image<uint8_t> two(32, 64, 40);
  for (int y = 0; y < 32; ++y)
    for (int x = 32; x < 64; ++x) two.at(y, x) = 200;
  const auto want = ref_masks(two);
  EXPECT_EQ(want.lv.bright_t, 3);
  EXPECT_EQ(want.lv.dark_t, 156);
  int rc = 1;
  const auto m = run(two, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(images_equal(m.bright, columns(32, 64, 31, 64)));
  EXPECT_TRUE(images_equal(m.dark, columns(32, 64, 0, 33)));
}

TEST_F(ForegroundMaskTest, OneColumnHasOnlyEmptyWindows) {
  // Every clean-up window of a single column is empty: pass 2 of the bright
  // mask and pass A of the dark mask clear every 1.
  for (int rows : {1, 5, 40}) {
    const auto src = primkit::make_noise<uint8_t>(static_cast<uint64_t>(rows), rows, 1, 0, 255);
    int rc = 1;
    const auto m = run(src, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(images_equal(m.bright, image<uint8_t>(rows, 1, 0)));
    EXPECT_TRUE(images_equal(m.dark, image<uint8_t>(rows, 1, 0)));
  }
}

TEST_F(ForegroundMaskTest, MajorityAtExactlySixTenthsClears) {
  // A dark band of rows 10..12 on 250: the mean image has rows 9..13 at
  // 166, 83, 0, 83, 166, and the dark threshold falls back to 245, so rows
  // 9..13 start dark. Rows 9 and 13 see 3 of 5 dark rows in their window
  // (12 of 20 pixels, 6 of 10 at the side columns): a mean of exactly 0.6 is
  // "at most 0.6" and clears them.
  image<uint8_t> band(24, 20, 250);
  for (int y = 10; y <= 12; ++y)
    for (int x = 0; x < 20; ++x) band.at(y, x) = 0;
  const auto want = ref_masks(band);
  EXPECT_EQ(want.lv.dark_t, 245);
  int rc = 1;
  const auto m = run(band, &rc);
  ASSERT_EQ(rc, 0);
  image<uint8_t> rows_10_to_12(24, 20, 0);
  for (int y = 10; y <= 12; ++y)
    for (int x = 0; x < 20; ++x) rows_10_to_12.at(y, x) = 1;
  EXPECT_TRUE(images_equal(m.dark, rows_10_to_12));
  EXPECT_TRUE(images_equal(m.bright, want.bright));
  // Row stripes of random levels: windows of k of 5 rows everywhere.
  image<uint8_t> stripes(40, 24);
  primkit::rng g(5);
  for (int y = 0; y < 40; ++y) {
    const auto v = static_cast<uint8_t>(g.uniform(0, 255));
    for (int x = 0; x < 24; ++x) stripes.at(y, x) = v;
  }
  const auto sw = ref_masks(stripes);
  const auto sm = run(stripes, &rc);
  ASSERT_EQ(rc, 0);
  EXPECT_TRUE(images_equal(sm.bright, sw.bright));
  EXPECT_TRUE(images_equal(sm.dark, sw.dark));
}

// ---- against the reference ----

TEST_F(ForegroundMaskTest, NoiseAndPrintsMatchTheReference) {
  std::vector<image<uint8_t>> inputs;
  for (int i = 0; i < 6; ++i) {
    const int rows = 2 + 9 * i, cols = 3 + 7 * i;
    inputs.push_back(primkit::make_noise<uint8_t>(static_cast<uint64_t>(100 + i), rows, cols, 20 * i, 255 - 10 * i));
  }
  inputs.push_back(image<uint8_t>(1, 1, 9));
  inputs.push_back(primkit::make_noise<uint8_t>(3, 1, 30, 0, 255));
  inputs.push_back(primkit::make_noise<uint8_t>(4, 2, 2, 0, 255));
  inputs.push_back(primkit::make_rings<uint8_t>(60, 50, 20, 30, 9, 30, 220));
  std::vector<std::string> names;
  for (const char* name : {"uareu/f01_1.pgm", "uareu/f07_3.pgm", "db4b/101_1.pgm", "db4b/104_5.pgm"}) {
    image<uint8_t> print;
    if (!primkit::load_fingerprint(name, &print)) continue;
    inputs.push_back(primkit::crop(print, 100, 90, 80, 64));  // a sensor-sized window
    inputs.push_back(print);                                  // the whole print with its background
  }
  int searched = 0;
  for (const auto& src : inputs) {
    SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols));
    const auto want = ref_masks(src);
    searched += (want.lv.bright_found != 0) + (want.lv.dark_found != 250);
    int rc = 1;
    const auto m = run(src, &rc);
    ASSERT_EQ(rc, 0);
    EXPECT_TRUE(images_equal(m.bright, want.bright));
    EXPECT_TRUE(images_equal(m.dark, want.dark));
    for (size_t i = 0; i < m.bright.size(); ++i) ASSERT_LE(m.bright.px[i] | m.dark.px[i], 1) << "only 0 and 1";
  }
  if (inputs.size() > 10) {
    EXPECT_GT(searched, 0) << "the prints exercise a search that finds its level";
  }
}

// ---- refusals and memory ----

TEST_F(ForegroundMaskTest, RefusalsAndMemoryFailuresClearBothMasks) {
  const auto src = primkit::make_noise<uint8_t>(9, 14, 12, 0, 255);
  image<uint8_t> bright(14, 12, 7), dark(14, 12, 7);
  EXPECT_EQ(SxForegroundMask_u8(src.data(), 0, 12, bright.data(), dark.data()), -1);
  EXPECT_EQ(SxForegroundMask_u8(src.data(), 14, -1, bright.data(), dark.data()), -1);
  EXPECT_EQ(SxForegroundMask_u8(nullptr, 14, 12, bright.data(), dark.data()), -1);
  EXPECT_EQ(SxForegroundMask_u8(src.data(), 14, 12, nullptr, dark.data()), -1);
  EXPECT_EQ(SxForegroundMask_u8(src.data(), 14, 12, bright.data(), nullptr), -1);
  EXPECT_TRUE(images_equal(bright, image<uint8_t>(14, 12, 7)));
  EXPECT_TRUE(images_equal(dark, image<uint8_t>(14, 12, 7)));

  const auto want = ref_masks(src);
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    int rc = 1;
    const auto m = run(src, &rc);
    if (rc == 0) return images_equal(m.bright, want.bright) && images_equal(m.dark, want.dark);
    EXPECT_EQ(rc, -2);
    // Never the caller's old contents: a failed call reads as an empty mask.
    EXPECT_TRUE(images_equal(m.bright, image<uint8_t>(14, 12, 0)));
    EXPECT_TRUE(images_equal(m.dark, image<uint8_t>(14, 12, 0)));
    return false;
  }));
}

}  // namespace
