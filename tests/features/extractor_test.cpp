// The Mfs and Mfb extractors end to end: argument and map checks, the
// parameter-block rewrites, caps and selection, masks, records, every
// allocation failure, and properties on generated prints (determinism,
// features that recur under a known rotation and shift).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "SxCore.h"
#include "SxImgProc.h"
#include "features/extract_kit.h"
#include "features/features_kit.h"
#include "sim/fingergen/fingergen.h"

namespace {

using feattest::extract_call;
using feattest::extract_result;
using feattest::extractor;
using feattest::run_extract;
using feattest::with_text;
using primkit::lib_log_capture;

class FeatExtractTest : public feattest::feat_test {};
class FeatExtractPropertyTest : public feattest::feat_test {};

const char* name_of(extractor w) { return w == extractor::mfs ? "SxGetMfsFeatures" : "SxGetMfbFeatures"; }
constexpr extractor kBoth[] = {extractor::mfs, extractor::mfb};
constexpr float kPi = 3.14159265358979f;

extract_call call_of(extractor w) {
  extract_call c;
  c.which = w;
  return c;
}

// A generated sensor window (ridges dark on light), the same for every run.
primtest::st_ptr print_window(int w, int h, uint64_t seed = 4101, float angle = 0, float dx = 0, float dy = 0) {
  static const fingergen::master m = feattest::test_master(4101, 260, 320);
  return feattest::grey_image(feattest::test_impression(m, seed, w, h, {angle, m.pad_cx + dx, m.pad_cy + dy}));
}

primtest::st_ptr flat_image(int w, int h) { return primtest::make_st(primkit::image<uint8_t>(h, w, 128)); }

// Bright 3 x 3 dots 10 pixels apart on a dark ground: several hundred
// strong maxima of one kind.
primtest::st_ptr dot_grid() {
  primkit::image<uint8_t> im(160, 160, 40);
  for (int y = 10; y < 150; y += 10)
    for (int x = 10; x < 150; x += 10)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) im.at(y + dy, x + dx) = 220;
  return primtest::make_st(im);
}

bool prefix_of(const std::vector<ST_Feature>& a, const std::vector<ST_Feature>& b) {
  return a.size() <= b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const ST_Feature& x, const ST_Feature& y) {
           return std::memcmp(&x, &y, sizeof x) == 0;
         });
}

// ---- arguments, maps and the parameter block ----

TEST_F(FeatExtractTest, MissingArgumentsWriteZeroCountsOnly) {
  auto img = flat_image(40, 40);
  for (extractor w : kBoth) {
    const std::string f = name_of(w);
    auto fn = w == extractor::mfs ? SxGetMfsFeatures : SxGetMfbFeatures;
    ST_Feature* a = feattest::untouched_mark();
    ST_Feature* b = feattest::untouched_mark();
    ST_ExtremumNum n{7, 7};
    lib_log_capture cap(1);
    fn(&n, 3, 1.6f, 0.02f, 15, 1, 4, 8, nullptr, {2, 100, {0, 0}}, nullptr, nullptr, {}, 1.0f, &a, &b);
    EXPECT_EQ(n.nMaxExtremum, 0);
    EXPECT_EQ(n.nMinExtremum, 0);
    n = {7, 7};
    fn(&n, 3, 1.6f, 0.02f, 15, 1, 4, 8, img.get(), {2, 100, {0, 0}}, nullptr, nullptr, {}, 1.0f, nullptr, &b);
    EXPECT_EQ(n.nMaxExtremum, 0);
    n = {7, 7};
    fn(&n, 3, 1.6f, 0.02f, 15, 1, 4, 8, img.get(), {2, 100, {0, 0}}, nullptr, nullptr, {}, 1.0f, &a, nullptr);
    EXPECT_EQ(n.nMinExtremum, 0);
    fn(nullptr, 3, 1.6f, 0.02f, 15, 1, 4, 8, img.get(), {2, 100, {0, 0}}, nullptr, nullptr, {}, 1.0f, &a, &b);
    EXPECT_EQ(a, feattest::untouched_mark());
    EXPECT_EQ(b, feattest::untouched_mark());
    const auto texts = cap.texts();
    for (const char* t : {"...img == NULL", "...feat1 == NULL", "...feat2 == NULL", "...counts == NULL"})
      EXPECT_EQ(with_text(texts, f + t).size(), 1u) << f << t;
    EXPECT_EQ(with_text(texts, "error at " + f + "(../src/SxCore:").size(), 4u);
  }
}

TEST_F(FeatExtractTest, BlurAndDescriptorModesAreRewrittenBeforeTheMapChecks) {
  auto square = flat_image(56, 56);
  auto other = flat_image(56, 64);
  struct row {
    extractor w;
    const ST_Image* img;
    uint8_t resized, descrType;
    uint8_t blurMode, descrMode;  // descrMode preset to 2
  };
  const row table[] = {
      {extractor::mfs, square.get(), 0, 0, 0, 2},  {extractor::mfs, other.get(), 0, 1, 4, 0},
      {extractor::mfs, other.get(), 1, 2, 16, 1},  {extractor::mfs, square.get(), 1, 3, 16, 2},
      {extractor::mfb, square.get(), 1, 1, 0, 2},  {extractor::mfb, other.get(), 0, 2, 4, 2},
  };
  for (const row& t : table) {
    for (bool failMap : {false, true}) {
      gCoreParam.blurMode = 99;
      gCoreParam.descrMode = 2;
      gCoreParam.validBitRef = failMap ? 1 : 0;
      extract_call c = call_of(t.w);
      c.resizedImg = t.resized;
      c.descrType = t.descrType;
      lib_log_capture cap(1);
      const extract_result r = run_extract(c, const_cast<ST_Image*>(t.img));
      EXPECT_EQ(gCoreParam.blurMode, t.blurMode) << name_of(t.w) << " " << int(t.resized);
      EXPECT_EQ(gCoreParam.descrMode, t.descrMode) << name_of(t.w) << " " << int(t.descrType);
      EXPECT_EQ(r.counts.nMaxExtremum + r.counts.nMinExtremum, 0);
      EXPECT_FALSE(r.maxima_set || r.minima_set);  // no features: nothing handed out
      EXPECT_EQ(with_text(cap.texts(), std::string(name_of(t.w)) + "...validFlg == NULL").size(), failMap ? 1u : 0u);
    }
  }
}

TEST_F(FeatExtractTest, MapsAreNeededOnlyWhereTheBlockAsksForThem) {
  auto img = flat_image(48, 48);
  for (extractor w : kBoth) {
    const std::string f = name_of(w);
    lib_log_capture cap(1);
    gCoreParam.validBitRef = 1;
    run_extract(call_of(w), img.get());  // area 100: the map is not applied, yet required
    gCoreParam.validBitRef = 0;
    gCoreParam.badPixBitRef = 1;
    run_extract(call_of(w), img.get());
    gCoreParam.badPixBitRef = 2;  // only 1 enables the bad-pixel map
    run_extract(call_of(w), img.get());
    gCoreParam.badPixBitRef = 0;
    const auto texts = cap.texts();
    EXPECT_EQ(with_text(texts, f + "...validFlg == NULL").size(), 1u);
    EXPECT_EQ(with_text(texts, f + "...badPixValidBitRefEn == NULL").size(), 1u);
  }
}

TEST_F(FeatExtractTest, UndefinedGridsAndLevelsAreRefused) {
  auto img = print_window(64, 80);
  lib_log_capture cap(1);
  extract_call c = call_of(extractor::mfs);
  c.descrHistBins = 6;
  extract_result r = run_extract(c, img.get());
  EXPECT_FALSE(r.maxima_set);
  EXPECT_EQ(r.counts.nMaxExtremum, 0);
  // Mfb reads neither: the same grid is fine there, one interval is not.
  c.which = extractor::mfb;
  r = run_extract(c, img.get());
  EXPECT_GT(r.counts.nMaxExtremum + r.counts.nMinExtremum, 0);
  c.intvls = 1;
  r = run_extract(c, img.get());
  EXPECT_FALSE(r.maxima_set);
  EXPECT_EQ(r.counts.nMaxExtremum + r.counts.nMinExtremum, 0);
  const auto texts = cap.texts();
  EXPECT_EQ(with_text(texts, "SxGetMfsFeatures...descrWidth = 4, descrHistBins = 6").size(), 1u);
  EXPECT_EQ(with_text(texts, "SxGetMfbFeatures...intvls = 1").size(), 1u);
}

// ---- results ----

TEST_F(FeatExtractTest, FeaturesOfAPrintWindow) {
  auto img = print_window(96, 112);
  for (extractor w : kBoth) {
    primkit::heap_watch hw;
    const extract_result r = run_extract(call_of(w), img.get());
    EXPECT_EQ(hw.new_blocks(), 0);
    EXPECT_GT(r.counts.nMaxExtremum, 5) << name_of(w);
    EXPECT_GT(r.counts.nMinExtremum, 5) << name_of(w);
    EXPECT_LE(r.counts.nMaxExtremum + r.counts.nMinExtremum, gCoreParam.kpNum);
    for (const auto* set : {&r.maxima, &r.minima})
      for (const ST_Feature& f : *set) {
        EXPECT_GE(f.x, 0.0f);
        EXPECT_LT(f.x, 96.0f);
        EXPECT_GE(f.y, 0.0f);
        EXPECT_LT(f.y, 112.0f);
        EXPECT_GE(f.ori, -kPi);
        EXPECT_LE(f.ori, kPi);
      }
    // The same image gives the same features.
    EXPECT_TRUE(feattest::same_result(r, run_extract(call_of(w), img.get()))) << name_of(w);
  }
  // Every descriptor variant describes the same features differently.
  std::vector<uint64_t> hashes;
  for (uint8_t mode : {0, 1, 2}) {
    gCoreParam.descrMode = mode;
    const extract_result r = run_extract(call_of(extractor::mfs), img.get());
    hashes.push_back(feattest::result_hash(r));
    EXPECT_EQ(r.counts.nMaxExtremum, run_extract(call_of(extractor::mfs), img.get()).counts.nMaxExtremum);
  }
  EXPECT_NE(hashes[0], hashes[1]);
  EXPECT_NE(hashes[1], hashes[2]);
}

TEST_F(FeatExtractTest, FeatureCapTakesTheStrongestFirst) {
  // The selection runs down one list (detected features, then the
  // orientation copies, each by response) and splits it: a smaller cap
  // keeps a prefix of each set.
  auto img = print_window(96, 112);
  for (extractor w : kBoth) {
    SxKpNumSet(300);
    const extract_result all = run_extract(call_of(w), img.get());
    const int total = all.counts.nMaxExtremum + all.counts.nMinExtremum;
    ASSERT_GT(total, 20);
    for (int cap : {0, 1, 12, total - 1}) {
      SxKpNumSet(static_cast<uint32_t>(cap));
      const extract_result some = run_extract(call_of(w), img.get());
      EXPECT_EQ(some.counts.nMaxExtremum + some.counts.nMinExtremum, cap) << name_of(w);
      EXPECT_TRUE(prefix_of(some.maxima, all.maxima)) << name_of(w) << " " << cap;
      EXPECT_TRUE(prefix_of(some.minima, all.minima)) << name_of(w) << " " << cap;
    }
  }
}

TEST_F(FeatExtractTest, EachSetHoldsAtMost255) {
  auto img = dot_grid();
  for (extractor w : kBoth) {
    SxKpNumSet(300);
    const extract_result r = run_extract(call_of(w), img.get());
    EXPECT_EQ(r.counts.nMaxExtremum, SX_FEATURE_SET_MAX) << name_of(w);
    EXPECT_EQ(r.maxima.size(), 255u);
    // The cap drops the weakest: the set equals that of a 255 feature cap
    // whenever the other set stays empty.
    EXPECT_EQ(r.counts.nMinExtremum, 0);
    SxKpNumSet(255);
    EXPECT_TRUE(feattest::same_result(r, run_extract(call_of(w), img.get())));
  }
}

TEST_F(FeatExtractTest, ResizedModeScalesAndStoresItsFeatureCap) {
  auto img = print_window(72, 96);
  extract_call c = call_of(extractor::mfs);
  c.resizedImg = 1;
  c.imgDbl = 0;
  c.octvs = 1;
  const extract_result one = run_extract(c, img.get());
  EXPECT_EQ(gCoreParam.kpNum, SX_KPNUM_RESIZED);
  EXPECT_EQ(gCoreParam.blurMode, 16);
  ASSERT_GT(one.counts.nMaxExtremum + one.counts.nMinExtremum, 0);
  c.ptScale = 0.5f;
  const extract_result half = run_extract(c, img.get());
  ASSERT_EQ(half.maxima.size(), one.maxima.size());
  ASSERT_EQ(half.minima.size(), one.minima.size());
  for (size_t i = 0; i < one.maxima.size(); ++i) {
    EXPECT_EQ(half.maxima[i].x, one.maxima[i].x * 0.5f);
    EXPECT_EQ(half.maxima[i].y, one.maxima[i].y * 0.5f);
    EXPECT_EQ(std::memcmp(half.maxima[i].descr, one.maxima[i].descr, 32), 0);
  }
  // The Mfb extractor does not read the resized flag or ptScale.
  gCoreParam.kpNum = 160;
  c.which = extractor::mfb;
  const extract_result b = run_extract(c, img.get());
  EXPECT_EQ(gCoreParam.kpNum, 160);
  EXPECT_EQ(gCoreParam.blurMode, 4);
  c.resizedImg = 0;
  c.ptScale = 1.0f;
  EXPECT_TRUE(feattest::same_result(b, run_extract(c, img.get())));
}

// A one-bit map of w x h pixels with the pixels for which keep(row, col) holds.
std::vector<uint8_t> bit_map(int w, int h, bool (*keep)(int row, int col)) {
  std::vector<uint8_t> m(static_cast<size_t>(w * h) / 8 + 1, 0);
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c)
      if (keep(r, c)) m[static_cast<size_t>(r * w + c) / 8] |= static_cast<uint8_t>(1u << ((r * w + c) % 8));
  return m;
}

TEST_F(FeatExtractTest, PixelMapsDropTheFeaturesTheyExclude) {
  const int W = 96, H = 112;
  auto img = print_window(W, H);
  // Right half valid: a kept feature has trunc(x - 1) >= 48.
  const std::vector<uint8_t> right = bit_map(W, H, [](int, int c) { return c >= 48; });
  for (extractor w : kBoth) {
    const extract_result all = run_extract(call_of(w), img.get());
    auto check = [&](const extract_result& r, const char* what) {
      int n = 0;
      for (const auto* set : {&r.maxima, &r.minima})
        for (const ST_Feature& f : *set) {
          ++n;
          EXPECT_GE(static_cast<int>(f.x - 1.0f), 48) << name_of(w) << " " << what;
        }
      EXPECT_GT(n, 0) << what;
      EXPECT_LT(n, all.counts.nMaxExtremum + all.counts.nMinExtremum) << what;
    };
    extract_call c = call_of(w);
    c.area = 60;
    c.validFlg = right.data();
    gCoreParam.validBitRef = 1;
    check(run_extract(c, img.get()), "valid map");
    // A finger area of 100 or more skips the valid-pixel map.
    c.area = 100;
    EXPECT_TRUE(feattest::same_result(run_extract(c, img.get()), all));
    gCoreParam.validBitRef = 0;
    c.validFlg = nullptr;
    c.badPix = right.data();
    gCoreParam.badPixBitRef = 1;
    check(run_extract(c, img.get()), "bad-pixel map");
    gCoreParam.badPixBitRef = 0;
  }
  // With the resized flag only the Mfs extractor skips the maps.
  extract_call c = call_of(extractor::mfb);
  c.resizedImg = 1;
  c.badPix = right.data();
  gCoreParam.badPixBitRef = 1;
  const extract_result b = run_extract(c, img.get());
  for (const ST_Feature& f : b.maxima) EXPECT_GE(static_cast<int>(f.x - 1.0f), 48);
}

TEST_F(FeatExtractTest, ImagesWithoutFeaturesLeaveThePointersAlone) {
  for (extractor w : kBoth) {
    auto img = flat_image(64, 64);
    primkit::heap_watch hw;
    const extract_result r = run_extract(call_of(w), img.get());
    EXPECT_EQ(hw.new_blocks(), 0);
    EXPECT_EQ(r.counts.nMaxExtremum, 0);
    EXPECT_EQ(r.counts.nMinExtremum, 0);
    EXPECT_FALSE(r.maxima_set);
    EXPECT_FALSE(r.minima_set);
  }
}

TEST_F(FeatExtractTest, EveryAllocationFailureGivesTheSameResultOrNothing) {
  // A small window keeps the number of allocations (and of runs) down; the
  // median-based variant adds the scratch copies of the medians.
  auto img = print_window(48, 56, 9);
  struct setup {
    extractor w;
    uint8_t descrMode;
  };
  for (const setup& s : {setup{extractor::mfs, 1}, setup{extractor::mfs, 2}, setup{extractor::mfb, 0}}) {
    gCoreParam.descrMode = s.descrMode;
    primkit::heap_watch clean;
    const extract_result want = run_extract(call_of(s.w), img.get(), true);
    const uint64_t n = clean.allocations();
    ASSERT_GT(want.counts.nMaxExtremum + want.counts.nMinExtremum, 4);
    ASSERT_GT(n, 50u);
    int same = 0, nothing = 0;
    for (uint64_t k = 1; k <= n; ++k) {
      primkit::heap_watch w;
      trusty::host::heap_fail_nth(k);
      const extract_result got = run_extract(call_of(s.w), img.get(), true);
      trusty::host::heap_fail_nth(0);
      ASSERT_EQ(w.new_blocks(), 0) << name_of(s.w) << " allocation " << k << " of " << n;
      if (feattest::same_result(got, want)) {
        ++same;
      } else {
        ASSERT_EQ(got.counts.nMaxExtremum, 0) << k;
        ASSERT_EQ(got.counts.nMinExtremum, 0) << k;
        ASSERT_TRUE(got.maxima_null && got.minima_null) << k;
        ++nothing;
      }
    }
    EXPECT_GT(nothing, 0);
    // Only the medians' scratch copies may fail without consequence.
    EXPECT_EQ(same > 0, s.descrMode == 1) << name_of(s.w) << " " << same;
  }
}

// ---- records ----

uint64_t g_fake_ms = 0;
uint64_t fake_clock() { return g_fake_ms += 3; }

TEST_F(FeatExtractTest, RecordsOfARun) {
  auto img = print_window(64, 80);
  for (extractor w : kBoth) {
    const std::string f = name_of(w);
    extract_result r;
    std::vector<primkit::lib_record> recs;
    {
      lib_log_capture cap(1, 1);
      r = run_extract(call_of(w), img.get());
      recs = cap.records();
    }
    auto level_of = [&](const std::string& needle) -> int {
      for (const auto& rec : recs)
        if (rec.text.find(needle) != std::string::npos) return static_cast<int>(rec.level);
      return -1;
    };
    EXPECT_EQ(level_of(f + "...sigma = 1.600000, intvls = 3, contrThr = 0.020000, curvThr = 15"),
              w == extractor::mfs ? 2 : 1);
    EXPECT_EQ(level_of(f + "...SxReleaseMemStorage(&storage1)"), 1);
    const std::string counts = f + "...nMaxExtremum = " + std::to_string(r.counts.nMaxExtremum) +
                               ", nMinExtremum = " + std::to_string(r.counts.nMinExtremum);
    EXPECT_EQ(level_of(counts), 3);
    EXPECT_EQ(level_of("SxComputeDescriptors...enter"), 1);
    EXPECT_EQ(level_of("cost time"), -1);  // timing is off
    EXPECT_EQ(level_of(f + "...n2"), w == extractor::mfb ? 1 : -1);
    // The counts record is the last one.
    EXPECT_NE(recs.back().text.find(counts), std::string::npos);
  }
}

TEST_F(FeatExtractTest, TimingRecordsNeedTheSwitchAndTheClock) {
  auto img = print_window(64, 80);
  // Each stage reads the clock before and after (3 ms apart); the Mfb
  // clean-up record measures from the start of the last stage, reading the
  // clock once more.
  struct row {
    extractor w;
    std::vector<std::string> stages;
    const char* closing;
  };
  const row table[] = {
      {extractor::mfs,
       {"SxCreateInitImg", "SxBuildGaussPyr", "SxBuildDogPyr", "SxCreateMemStorage", "SxScaleSpaceExtrema",
        "SxCalcFeatureScales", "SxCalcMfsFeatureOris", "SxComputeDescriptors x 2"},
       nullptr},
      {extractor::mfb,
       {"SxCreateInitImg", "SxBuildGaussPyr", "SxBuildDogPyr", "SxCreateMemStorage x 2", "SxScaleSpaceExtrema",
        "SxCalcFeatureScales x 2", "SxCalcMfsFeatureOris x 2", "SxComputeDescriptors x 2"},
       "SxGetMfbFeatures...extremumNum.nMinExtremum cost time = 6 ms"},
  };
  for (const row& t : table) {
    for (int setting = 0; setting < 3; ++setting) {
      g_printFuncTime = setting >= 1 ? 1 : 0;
      g_timestampFunc = setting != 1 ? fake_clock : nullptr;
      g_fake_ms = 0;
      lib_log_capture cap(1, 3);
      run_extract(call_of(t.w), img.get());
      const auto texts = cap.texts();
      g_printFuncTime = 0;
      g_timestampFunc = nullptr;
      const bool on = setting == 2;
      const size_t records = t.stages.size() + (t.closing != nullptr ? 1 : 0);
      EXPECT_EQ(with_text(texts, "cost time").size(), on ? records : 0u) << name_of(t.w) << setting;
      EXPECT_EQ(g_fake_ms, on ? 6u * t.stages.size() + (t.closing != nullptr ? 3u : 0u) : 0u);
      if (!on) continue;
      for (const auto& s : t.stages)
        EXPECT_EQ(with_text(texts, std::string(name_of(t.w)) + "..." + s + " cost time = 3 ms").size(), 1u) << s;
      if (t.closing != nullptr) {
        EXPECT_EQ(with_text(texts, t.closing).size(), 1u);
      }
    }
  }
}

// ---- properties on generated prints ----

// A rigid pair: the reference window and the same finger turned by angle
// degrees with its centre moved by (dx, dy) master pixels.
struct pair_stats {
  int mapped = 0;  // features of the moved window whose mapped place lies well inside the reference
  int recurred = 0;
  std::vector<int> genuine, impostor;  // Hamming distances
  int ori_ok = 0;
};

pair_stats recurrence(extractor w, float angle, float dx, float dy, uint64_t seed) {
  const int W = 112, H = 128;
  static const fingergen::master m = feattest::test_master(733, 280, 340);
  const fingergen::placement pa{0, m.pad_cx, m.pad_cy};
  const fingergen::placement pb{angle, m.pad_cx + dx, m.pad_cy + dy};
  auto ia = feattest::grey_image(feattest::test_impression(m, seed, W, H, pa));
  auto ib = feattest::grey_image(feattest::test_impression(m, seed + 1, W, H, pb));
  extract_call c = call_of(w);
  SxKpNumSet(300);
  const extract_result ra = run_extract(c, ia.get()), rb = run_extract(c, ib.get());
  pair_stats s;
  for (int set = 0; set < 2; ++set) {
    const auto& fa = set == 0 ? ra.maxima : ra.minima;
    const auto& fb = set == 0 ? rb.maxima : rb.minima;
    for (size_t n = 0; n < fb.size(); ++n) {
      const ST_Feature& f = fb[n];
      float mx = 0, my = 0, u = 0, v = 0;
      fingergen::window_to_master(pb, W, H, f.x, f.y, &mx, &my);
      fingergen::master_to_window(pa, W, H, mx, my, &u, &v);
      if (u < 16 || v < 16 || u > W - 16 || v > H - 16 || fa.empty()) continue;
      ++s.mapped;
      // Of the reference features at that place (a place often holds two,
      // for the two directions across a ridge) the closest descriptor.
      const ST_Feature* near = nullptr;
      int nearHd = 257;
      for (const ST_Feature& g : fa) {
        if (std::hypot(g.x - u, g.y - v) > 2.5f) continue;
        const int hd = feattest::hamming(f, g);
        if (hd < nearHd) {
          nearHd = hd;
          near = &g;
        }
      }
      // An unrelated feature: the first one well away from the place.
      for (size_t k = 0; k < fa.size(); ++k) {
        const ST_Feature& g = fa[(n * 7 + k) % fa.size()];
        if (std::hypot(g.x - u, g.y - v) > 12.0f) {
          s.impostor.push_back(feattest::hamming(f, g));
          break;
        }
      }
      if (near == nullptr) continue;
      ++s.recurred;
      s.genuine.push_back(nearHd);
      // The image turns by angle (y down), so orientations (y up) turn by it too.
      float d = (f.ori - near->ori) - angle * kPi / 180.0f;
      while (d > kPi) d -= 2 * kPi;
      while (d < -kPi) d += 2 * kPi;
      s.ori_ok += std::fabs(d) < 0.35f;
    }
  }
  return s;
}

int median(std::vector<int> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST_F(FeatExtractPropertyTest, FeaturesRecurUnderAKnownRotationAndShift) {
  struct move {
    float angle, dx, dy;
  };
  for (extractor w : kBoth) {
    pair_stats all;
    for (const move& mv : {move{0, 7, -5}, move{12, -4, 6}, move{-25, 5, 3}, move{40, 0, -8}}) {
      const pair_stats s = recurrence(w, mv.angle, mv.dx, mv.dy, 21);
      EXPECT_GT(s.mapped, 10) << name_of(w) << " " << mv.angle;
      all.mapped += s.mapped;
      all.recurred += s.recurred;
      all.ori_ok += s.ori_ok;
      all.genuine.insert(all.genuine.end(), s.genuine.begin(), s.genuine.end());
      all.impostor.insert(all.impostor.end(), s.impostor.begin(), s.impostor.end());
    }
    // Most features come back at the mapped place, with the turned
    // orientation and a descriptor far closer than an unrelated one.
    EXPECT_GE(all.recurred * 2, all.mapped) << name_of(w) << ": " << all.recurred << " of " << all.mapped;
    EXPECT_GE(all.ori_ok * 4, all.recurred * 3) << name_of(w);
    const int g = median(all.genuine), i = median(all.impostor);
    EXPECT_LE(g, 48) << name_of(w);
    EXPECT_LE(g + 30, i) << name_of(w) << " genuine " << g << " impostor " << i;
  }
}

}  // namespace
