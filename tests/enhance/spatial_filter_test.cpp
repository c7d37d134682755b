// The spatial contrast filter: parameter record, core against a brute-force
// window sum, level search on crafted histograms, and the whole filter
// against a reference built from the same definitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <tuple>
#include <vector>

#include "spatial_filter.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;
using primkit::images_equal;

// Every test starts and ends with the record as the program loads it.
class SpaFilterTest : public primkit::prim_test {
 protected:
  // The base fixture is set up before the global record is copied, and TearDown undoes the two in
  // reverse. A test may therefore change any field, strength included, without affecting the next
  // one.
  void SetUp() override {
    prim_test::SetUp();
    saved_ = g_spaFilterParam;
  }
  void TearDown() override {
    g_spaFilterParam = saved_;
    prim_test::TearDown();
  }
  // Takes rows before columns, while SxSetSpaFilterSize wants columns first, so the two are
  // swapped here. Strength is left at whatever the record holds.
  static void configure(int rows, int cols, int radius, float gain) {
    SxSetSpaFilterSize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
    SxSetSpaFilterRadius(static_cast<uint16_t>(radius));
    SxSetSpaFilterGain(gain);
  }

 private:
  ST_SpaFilterParam saved_{};
};

// ---- references, straight from the definitions ----

// z - factor * S over the mirrored window (edge pixel repeated), shifted by
// the minimum, rounded; results above 255 keep the input.
image<uint8_t> ref_core(const image<uint8_t>& in, float factor, int r) {
  // Results stay in float until the whole image is done, because the shift needs the minimum over
  // every pixel before the first byte can be written.
  std::vector<float> f(in.size());
  float minimum = 102400.0f;
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      const int64_t z = in.at(y, x);
      int64_t s = 0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx) {
          // Triangular weights: for r = 1 the rows are 1 2 1, 2 4 2 and 1 2 1. They add up to (r +
          // 1)^4, here 16.
          const int w = (r + 1 - std::abs(dx)) * (r + 1 - std::abs(dy));
          const int sy = primkit::ref::border_index(y + dy, in.rows, 2);
          const int sx = primkit::ref::border_index(x + dx, in.cols, 2);
          s += w * static_cast<int64_t>(in.at(sy, sx));
        }
      // Takes the centre pixel, whose weight is (r + 1)^2, back out, so S holds the neighbours
      // alone. With r = 0 the window is just the centre and S is 0.
      s -= static_cast<int64_t>(r + 1) * (r + 1) * z;
      // The cast makes S count modulo 2^32. Up to radius 63 it cannot wrap, since 64^4 * 255 =
      // 4278190080 is still below 4294967296.
      const float v = static_cast<float>(z) - factor * static_cast<float>(static_cast<uint32_t>(s));
      f[static_cast<size_t>(y) * in.cols + x] = v;
      minimum = std::min(minimum, v);
    }
  image<uint8_t> out = in;
  for (size_t i = 0; i < f.size(); ++i) {
    const float v = f[i] - minimum;
    // The range is tested before rounding: 255.0 + 0.5 is cut to 255 and fits a byte, while 255.3
    // is not saturated but leaves the input pixel.
    if (v >= 0.0f && v <= 255.0f) out.px[i] = static_cast<uint8_t>(static_cast<int>(v + 0.5f));
  }
  return out;
}

struct levels {
  int lo, hi;
  bool operator==(const levels&) const = default;
};

// Works on 256 bins in three steps: find the peak bin m, walk down from it for lo, then up for hi.
// Each walk has a main search and a fallback over the few bins at its end of the range.
levels ref_levels(const std::vector<uint32_t>& h) {
  // A bin needs more than 10 counts to become a peak. If none has them, m stays 2 and the walks
  // start from there.
  uint32_t height = 10;
  int m = 2, run = 0;
  for (int k = 2; k <= 252; ++k) {
    // Strictly above the best height so far but only level with its neighbours or higher, so a
    // flat top is taken at its first bin and a later peak of equal height does not replace it.
    bool peak = h[k] > height;
    for (int d : {-2, -1, 1, 2}) peak = peak && h[k] >= h[k + d];
    if (peak) {
      height = h[k];
      m = k;
      run = 1;
    } else if (run > 0) {
      ++run;
      // run is 1 at the peak, so the scan ends 50 bins after it. The peak test comes first: after
      // a peak at 4, a taller one at 54 still counts, but one at 55 is not reached.
      if (run > 50) break;
    }
  }
  // One percent of the peak height, rounded: a peak of 1000 gives v = 10. A low peak can give 0,
  // which is why several limits below are raised with std::max.
  const uint32_t v = static_cast<uint32_t>(static_cast<int>(static_cast<float>(h[m]) * 0.01f + 0.5f));
  int lo = -1;
  // Looks for the nearest bin that is low together with its lower neighbour, with nothing high
  // from bin 4 up to it. For a peak of 1000 at 150 and a bump of 20 at 100, bins 149 to 100 fail
  // on that maximum and lo is 99.
  for (int i = m - 1; m >= 5 && i >= 4 && lo < 0; --i) {
    const uint32_t below = *std::max_element(h.begin() + 4, h.begin() + i + 1);
    if (std::max(h[i - 1], h[i]) < std::max(v, 2u) && below < std::max(v, 3u)) lo = i;
  }
  if (lo < 0) {
    // The fallback tries bin 3 downwards, or m - 1 if that is lower. With v = 10 and counts of 30
    // and 8 in bins 3 and 2, lo becomes 2; it stays 0 when no bin is low enough.
    const uint32_t t = m < 5 ? 1 : std::max(v, 1u);
    lo = 0;
    for (int i = std::min(m - 1, 3); i >= 1 && lo == 0; --i)
      if (h[i] <= t) lo = i;
  }
  // hi is the first bin that begins five in a row below v; the last start, 249, reaches bin 253.
  // With v = 0 no unsigned count can be below it, so the fallback decides.
  int hi = -1;
  for (int i = m + 1; m <= 248 && i <= 249 && hi < 0; ++i)
    if (std::all_of(h.begin() + i, h.begin() + i + 5, [v](uint32_t c) { return c < v; })) hi = i;
  if (hi < 0) {
    const uint32_t t = m > 248 ? 1 : std::max(v, 1u);
    // An empty histogram arrives with m = 2 and v = 0: bin 250 holds 0, within the threshold of 1,
    // so hi is 250.
    hi = 255;
    for (int i = std::max(m + 1, 250); i <= 254 && hi == 255; ++i)
      if (h[i] <= t) hi = i;
  }
  // Keeps the width at 1 or more, since ref_stretch divides by hi - lo.
  if (hi <= lo) hi = lo + 1;
  return {lo, hi};
}

// The stretch of the core's result in.
image<uint8_t> ref_stretch(const image<uint8_t>& in, float gain_numerator) {
  std::vector<uint32_t> h(256, 0);
  for (uint8_t p : in.px) ++h[p];
  const levels l = ref_levels(h);
  // A numerator of 0.75 over a width of 100 gives a gain of 1.9125. The limits 1 and 100 follow,
  // so a numerator of 0 ends as gain 1, a plain shift.
  float g = gain_numerator * 255.0f / static_cast<float>(l.hi - l.lo);
  g = g >= 100.0f ? 100.0f : g <= 1.0f ? 1.0f : g;
  const float mid = static_cast<float>(l.lo + l.hi) * 0.5f;
  image<uint8_t> out = in;
  for (auto& p : out.px) {
    // The middle of the range maps to 128. The fraction is dropped here, whereas the core rounds.
    const float t = (static_cast<float>(p) - mid) * g + 128.0f;
    p = t <= 0.0f ? 0 : t >= 255.0f ? 255 : static_cast<uint8_t>(static_cast<int>(t));
  }
  return out;
}

// Holds for strength 20 only. For r = 5 the divisor is 10 * 120 = 1200 and the factor about
// 0.000667. r must not be 0, as the divisor would be 0 too.
float ref_factor(int r) {
  const float numerator = 20.0f * 0.04f;
  return numerator / static_cast<float>(2 * r * ((2 * r + 1) * (2 * r + 1) - 1));
}

// A sensor-size window from a real print (a seeded noise image when the data
// folder is not there).
image<uint8_t> capture(const std::string& name, int rows, int cols, int y, int x) {
  image<uint8_t> full;
  // The noise has the requested size and a seed made from the crop position, so a test sees the
  // same pixels on every run.
  if (!primkit::load_fingerprint(name, &full)) return primkit::make_noise<uint8_t>(y * 131 + x, rows, cols, 0, 255);
  return primkit::crop(full, y, x, rows, cols);
}

// ---- the parameter record ----

TEST_F(SpaFilterTest, RecordLayoutAndStartValues) {
  // Four fields two bytes apart fill bytes 0 to 7 and gain takes the last four, so there is no
  // padding at the end.
  EXPECT_EQ(sizeof(ST_SpaFilterParam), 12u);
  EXPECT_EQ(offsetof(ST_SpaFilterParam, rows), 0u);
  EXPECT_EQ(offsetof(ST_SpaFilterParam, cols), 2u);
  EXPECT_EQ(offsetof(ST_SpaFilterParam, radius), 4u);
  EXPECT_EQ(offsetof(ST_SpaFilterParam, strength), 6u);
  EXPECT_EQ(offsetof(ST_SpaFilterParam, gain), 8u);
  EXPECT_EQ(g_spaFilterParam.rows, 64);
  EXPECT_EQ(g_spaFilterParam.cols, 80);
  EXPECT_EQ(g_spaFilterParam.radius, 5);
  EXPECT_EQ(g_spaFilterParam.strength, 20);
  EXPECT_EQ(g_spaFilterParam.gain, 0.75f);
}

TEST_F(SpaFilterTest, SettersStoreColumnsFirstAndLeaveStrength) {
  SxSetSpaFilterSize(88, 56);
  SxSetSpaFilterRadius(4);
  SxSetSpaFilterGain(0.0f);
  EXPECT_EQ(g_spaFilterParam.cols, 88);
  EXPECT_EQ(g_spaFilterParam.rows, 56);
  EXPECT_EQ(g_spaFilterParam.radius, 4);
  EXPECT_EQ(g_spaFilterParam.gain, 0.0f);
  EXPECT_EQ(g_spaFilterParam.strength, 20);
}

// ---- the core ----

TEST_F(SpaFilterTest, CoreMatchesTheBruteForceWindow) {
  struct row {
    const char* what;
    image<uint8_t> img;
    float factor;
    int radius;
  };
  // In "noise strong" the neighbour weights total 4^4 - 4^2 = 240, so a factor of 0.01 lets them
  // outweigh the pixel 2.4 times and results can spread far beyond 255. Radius 0 leaves only the
  // shift to the minimum.
  std::vector<row> table = {
      {"print r5", capture("uareu/f03_2.pgm", 64, 80, 140, 120), ref_factor(5), 5},
      {"print r4", capture("db4b/104_3.pgm", 56, 88, 150, 100), ref_factor(4), 4},
      {"noise r5", primkit::make_noise<uint8_t>(7, 33, 47, 0, 255), ref_factor(5), 5},
      {"noise strong", primkit::make_noise<uint8_t>(8, 20, 30, 0, 255), 0.01f, 3},
      {"radius 1", primkit::make_noise<uint8_t>(9, 9, 13, 0, 255), ref_factor(1), 1},
      {"radius 0", primkit::make_noise<uint8_t>(10, 6, 5, 20, 200), 0.5f, 0},
      // Radius beyond the image: the mirror folds again.
      {"radius > rows", primkit::make_noise<uint8_t>(11, 3, 12, 0, 255), ref_factor(5), 5},
      {"radius > both", primkit::make_noise<uint8_t>(12, 2, 4, 0, 255), 0.002f, 9},
      {"one pixel", image<uint8_t>(1, 1, 90), ref_factor(5), 5},
      {"negative factor", primkit::make_noise<uint8_t>(13, 16, 16, 0, 255), -0.02f, 2},
  };
  for (auto& r : table) {
    image<uint8_t> got = r.img;
    ASSERT_EQ(SxSpaFilterCore(got.data(), r.factor, static_cast<uint16_t>(got.rows), static_cast<uint16_t>(got.cols),
                              static_cast<uint16_t>(r.radius)),
              1)
        << r.what;
    EXPECT_TRUE(images_equal(got, ref_core(r.img, r.factor, r.radius))) << r.what;
  }
}

TEST_F(SpaFilterTest, CoreResultAbove255KeepsTheInputPixel) {
  // A lone bright pixel has no bright neighbours (S = 0, result 255) while
  // its neighbours go below 0, so after the shift it would pass 255.
  image<uint8_t> img(21, 21, 0);
  img.at(10, 10) = 255;
  // The neighbour beside the bright pixel gets S = 30 * 255 = 7650 and a result of -7650 * 0.8 /
  // 1200 = -5.1, the minimum. The bright pixel would then become 260.1, so it keeps its 255.
  ASSERT_EQ(SxSpaFilterCore(img.data(), ref_factor(5), 21, 21, 5), 1);
  EXPECT_EQ(img.at(10, 10), 255);
  EXPECT_EQ(img.at(10, 11), 0);  // the darkest result, weight 5 x 6
  EXPECT_EQ(img.at(0, 0), 5);    // untouched by the window: 0 - minimum = 5.1
}

TEST_F(SpaFilterTest, CoreRefusals) {
  image<uint8_t> img = primkit::make_noise<uint8_t>(3, 8, 8, 0, 255);
  const image<uint8_t> before = img;
  // The core and the whole filter return 1 for success and 0 for a refusal; the level search uses
  // 0 and -1 instead.
  EXPECT_EQ(SxSpaFilterCore(nullptr, 0.1f, 8, 8, 2), 0);
  EXPECT_EQ(SxSpaFilterCore(img.data(), 0.1f, 8, 8, SX_SPA_FILTER_MAX_RADIUS + 1), 0);
  EXPECT_TRUE(images_equal(img, before));
  // Nothing to filter: success, nothing touched.
  EXPECT_EQ(SxSpaFilterCore(img.data(), 0.1f, 0, 8, 2), 1);
  EXPECT_EQ(SxSpaFilterCore(img.data(), 0.1f, 8, 0, 2), 1);
  EXPECT_TRUE(images_equal(img, before));
  // The largest radius still works against the reference.
  image<uint8_t> big = primkit::make_noise<uint8_t>(4, 5, 6, 0, 255);
  image<uint8_t> got = big;
  ASSERT_EQ(SxSpaFilterCore(got.data(), 1e-6f, 5, 6, SX_SPA_FILTER_MAX_RADIUS), 1);
  EXPECT_TRUE(images_equal(got, ref_core(big, 1e-6f, SX_SPA_FILTER_MAX_RADIUS)));
}

TEST_F(SpaFilterTest, CoreAllocationFailuresLeaveTheImage) {
  const image<uint8_t> src = primkit::make_noise<uint8_t>(5, 64, 80, 0, 255);
  uint64_t count = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        image<uint8_t> img = src;
        const bool ok = SxSpaFilterCore(img.data(), ref_factor(5), 64, 80, 5) == 1;
        if (!ok) {
          EXPECT_TRUE(images_equal(img, src));
        }
        return ok;
      },
      primkit::on_fault::must_fail, &count));
  // The test of the whole filter relies on this number to tell which image a failed run leaves
  // behind.
  EXPECT_EQ(count, 4u);
}

// ---- the level search ----

TEST_F(SpaFilterTest, LevelsOnCraftedHistograms) {
  struct bins {
    int first, last;  // inclusive
    uint32_t count;
  };
  struct row {
    const char* what;
    std::vector<bins> set;  // later entries overwrite earlier ones; the rest is 0
    levels want;
  };
  // A case traced: with 1000 at bin 250 and 30 at 251, m is above 248, so the five-bin search is
  // skipped. Bin 251 exceeds the threshold of 1 and bin 252 is empty, which makes hi 252.
  const std::vector<row> table = {
      {"empty: no peak, m 2", {}, {1, 250}},
      {"uniform image", {{0, 0, 5120}}, {1, 250}},
      {"peak at 3, lo from bin 2 down with threshold 1", {{3, 3, 1000}, {2, 2, 50}, {1, 1, 1}}, {1, 4}},
      {"peak at 4, no low bin below it", {{4, 4, 1000}, {1, 3, 20}}, {0, 5}},
      {"peak above 248: hi from m + 1 with threshold 1", {{250, 250, 1000}, {251, 251, 30}}, {249, 252}},
      {"peak above 248, nothing low above it", {{251, 251, 1000}, {252, 254, 40}}, {250, 255}},
      {"running maximum skips a bump below the peak", {{150, 150, 1000}, {100, 100, 20}}, {99, 151}},
      {"lo falls back to bins 3..1 with max(v, 1)", {{54, 54, 1000}, {4, 4, 50}, {3, 3, 30}, {2, 2, 8}}, {2, 55}},
      {"scan ends 50 bins after the last peak", {{4, 4, 50}, {55, 55, 1000}}, {3, 5}},
      {"a peak 50 bins on is still found", {{4, 4, 50}, {54, 54, 1000}}, {3, 55}},
      {"hi falls back to bins 250..254 with max(v, 1)", {{101, 254, 200}, {100, 100, 1000}, {252, 252, 5}}, {99, 252}},
      {"hi none: 255", {{101, 254, 200}, {100, 100, 1000}}, {99, 255}},
      {"later taller peak wins", {{60, 60, 300}, {90, 90, 900}, {30, 30, 100}}, {29, 91}},
  };
  for (const auto& r : table) {
    std::vector<uint32_t> h(256, 0);
    for (const auto& b : r.set)
      for (int i = b.first; i <= b.last; ++i) h[static_cast<size_t>(i)] = b.count;
    // No level can be -9, so an output left unwritten cannot pass for a result.
    levels got{-9, -9};
    ASSERT_EQ(SxSpaFilterLevels(h.data(), &got.lo, &got.hi), 0) << r.what;
    EXPECT_EQ(got, r.want) << r.what << ": got " << got.lo << ".." << got.hi;
    // The reference has to meet the hand-worked levels as well, because the random test below has
    // nothing else to compare with.
    EXPECT_EQ(ref_levels(h), r.want) << "reference: " << r.what;
  }
}

TEST_F(SpaFilterTest, LevelsAgreeWithTheReferenceOnRandomHistograms) {
  primkit::rng g(99);
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<uint32_t> h(256, 0);
    const int centre = static_cast<int>(g.uniform(0, 255));
    const int spread = static_cast<int>(g.uniform(1, 60));
    const int pixels = static_cast<int>(g.uniform(0, 6000));
    for (int i = 0; i < pixels; ++i) {
      // About one draw in ten is thrown up to 120 further out, and clamping piles the overshoot
      // into bins 0 and 255. The language does not fix the order of the draws within the sum, but
      // both searches read the same h.
      const int64_t v = centre + g.uniform(-spread, spread) + (g.uniform(0, 9) == 0 ? g.uniform(-120, 120) : 0);
      ++h[static_cast<size_t>(std::clamp<int64_t>(v, 0, 255))];
    }
    levels got{};
    ASSERT_EQ(SxSpaFilterLevels(h.data(), &got.lo, &got.hi), 0);
    ASSERT_EQ(got, ref_levels(h)) << "trial " << trial;
  }
}

TEST_F(SpaFilterTest, LevelsRefusals) {
  std::vector<uint32_t> h(256, 0);
  h[100] = 1000;
  int lo = -9, hi = -9;
  EXPECT_EQ(SxSpaFilterLevels(nullptr, &lo, &hi), -1);
  EXPECT_EQ(SxSpaFilterLevels(h.data(), nullptr, &hi), -1);
  EXPECT_EQ(SxSpaFilterLevels(h.data(), &lo, nullptr), -1);
  EXPECT_EQ(lo, -9);
  EXPECT_EQ(hi, -9);
  // Has to follow the checks for -9, since a successful run writes lo and hi.
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return SxSpaFilterLevels(h.data(), &lo, &hi) == 0; }));
}

// ---- the whole filter ----

TEST_F(SpaFilterTest, UniformImageComesOutAtTwo) {
  // Equal pixels give equal core results, which the shift turns into 0. Bin 0 lies outside the
  // peak scan, so the levels are 1 and 250 and 0 - 125.5 + 128 = 2.5 becomes 2. Gain 0.75 changes
  // nothing: 0.75 * 255 / 249 is below 1 and is raised to 1.
  for (int value : {0, 77, 255}) {
    for (auto [rows, cols, radius, gain] : {std::tuple{64, 80, 5, 0.0f}, std::tuple{56, 56, 4, 0.0f},
                                            std::tuple{64, 80, 5, 0.75f}}) {
      configure(rows, cols, radius, gain);
      image<uint8_t> img(rows, cols, static_cast<uint8_t>(value));
      ASSERT_EQ(SxSpaFilter(img.data(), 20), 1);
      EXPECT_TRUE(images_equal(img, image<uint8_t>(rows, cols, 2)))
          << "value " << value << " size " << rows << "x" << cols << " gain " << gain;
    }
  }
}

TEST_F(SpaFilterTest, MatchesCoreAndStretchReferenceOnPrints) {
  struct row {
    const char* name;
    int rows, cols, y, x, radius;
    float gain;
  };
  // The gains reach both limits: 0 is raised to 1, and 50 is cut to 100 whenever the level range
  // is 127 or narrower.
  const std::vector<row> table = {
      {"uareu/f01_1.pgm", 64, 80, 120, 100, 5, 0.0f},  {"uareu/f07_3.pgm", 64, 80, 200, 150, 5, 0.0f},
      {"uareu/f12_5.pgm", 64, 80, 40, 60, 4, 0.0f},    {"db4b/102_1.pgm", 56, 56, 160, 120, 5, 0.0f},
      {"db4b/106_2.pgm", 96, 96, 100, 80, 5, 0.75f},   {"uareu/f20_8.pgm", 64, 80, 150, 130, 5, 3.0f},
      {"uareu/f02_4.pgm", 8, 8, 170, 150, 5, 50.0f},
  };
  for (const auto& r : table) {
    configure(r.rows, r.cols, r.radius, r.gain);
    const image<uint8_t> src = capture(r.name, r.rows, r.cols, r.y, r.x);
    image<uint8_t> got = src;
    ASSERT_EQ(SxSpaFilter(got.data(), 20), 1) << r.name;
    EXPECT_TRUE(images_equal(got, ref_stretch(ref_core(src, ref_factor(r.radius), r.radius), r.gain))) << r.name;
  }
}

TEST_F(SpaFilterTest, ZeroGainShiftsTheBandToTheMiddle) {
  // Strength 0 makes the core a pure shift to minimum 0, so the histogram is
  // the image's own: a band 60..100 in a sparse range 0..250.
  g_spaFilterParam.strength = 0;
  configure(40, 50, 5, 0.0f);
  image<uint8_t> orig(40, 50);
  primkit::rng g(4);
  for (auto& p : orig.px) p = static_cast<uint8_t>(g.uniform(60, 100));
  // The 0 makes the minimum 0; without it the core would slide the band down. The 250 tests the
  // upper end: with a middle near 80 it would land near 298 and saturates.
  orig.px[0] = 0;
  orig.px[1] = 250;
  image<uint8_t> img = orig;
  ASSERT_EQ(SxSpaFilter(img.data(), 20), 1);
  // lo and hi sit where the band's histogram runs out; the mapping is a
  // plain shift by 128 - (lo + hi) / 2, truncated and saturated.
  std::vector<uint32_t> h(256, 0);
  for (uint8_t p : orig.px) ++h[p];
  const levels l = ref_levels(h);
  EXPECT_LT(l.lo, 60);
  EXPECT_GT(l.hi, 100);
  const float mid = static_cast<float>(l.lo + l.hi) * 0.5f;
  for (size_t i = 0; i < img.size(); ++i) {
    const float t = static_cast<float>(orig.px[i]) - mid + 128.0f;
    const int want = t <= 0.0f ? 0 : t >= 255.0f ? 255 : static_cast<int>(t);
    ASSERT_EQ(img.px[i], want) << "pixel " << i;
  }
  EXPECT_EQ(img.px[1], 255);
}

TEST_F(SpaFilterTest, SecondArgumentHasNoEffect) {
  configure(64, 80, 5, 0.0f);
  const image<uint8_t> src = capture("uareu/f05_1.pgm", 64, 80, 150, 120);
  image<uint8_t> a = src, b = src;
  ASSERT_EQ(SxSpaFilter(a.data(), 20), 1);
  ASSERT_EQ(SxSpaFilter(b.data(), -12345), 1);
  EXPECT_TRUE(images_equal(a, b));
}

TEST_F(SpaFilterTest, RefusalsAndAllocationFailures) {
  configure(64, 80, 5, 0.0f);
  const image<uint8_t> src = capture("uareu/f09_2.pgm", 64, 80, 150, 120);
  EXPECT_EQ(SxSpaFilter(nullptr, 20), 0);
  // A radius of 0 has no factor: refused, image untouched.
  image<uint8_t> img = src;
  SxSetSpaFilterRadius(0);
  EXPECT_EQ(SxSpaFilter(img.data(), 20), 0);
  SxSetSpaFilterRadius(SX_SPA_FILTER_MAX_RADIUS + 1);
  EXPECT_EQ(SxSpaFilter(img.data(), 20), 0);
  EXPECT_TRUE(images_equal(img, src));

  // The refusals above left the radius out of range, so it is put back before the allocation runs.
  SxSetSpaFilterRadius(5);
  const image<uint8_t> core_only = ref_core(src, ref_factor(5), 5);
  uint64_t count = 0;
  // Counts failed runs only: values 0 to 3 belong to the core's buffers, 4 to the stretch.
  uint64_t k = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        image<uint8_t> im = src;
        const bool ok = SxSpaFilter(im.data(), 20) == 1;
        // The core's four buffers come first: the image is untouched when
        // one of them fails; without the stretch's scratch the core's result
        // stays.
        if (!ok) {
          EXPECT_TRUE(images_equal(im, k < 4 ? src : core_only)) << "fault " << k + 1;
          ++k;
        }
        return ok;
      },
      primkit::on_fault::must_fail, &count));
  EXPECT_EQ(count, 5u);
}

}  // namespace
