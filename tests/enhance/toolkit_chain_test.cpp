// The algorithm-mode-4 enhancement road of template extraction, end to end
// on generated impressions of the two sensor windows (40 x 196 and 36 x 176
// pixels): column normalisation, spatial filter and local normalisation,
// band-pass and variance mask on a copy, guided enhancement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <vector>

#include "enhance_toolkit.h"
#include "sim/fingergen/fingergen.h"
#include "spatial_filter.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// What each stage left, for the range checks.
struct chain_result {
  int rc = 0;  // 0, or the failing stage as -1 .. -6
  image<uint8_t> profiled, normalised, band, mask, enhanced;
};

// Works on its own copy of the input and snapshots it after the stages the tests look at. The
// first stage that fails sets rc and returns at once through the comma operator, so the images of
// later stages keep their defaults and are only meaningful when rc is 0.
chain_result run_chain(const image<uint8_t>& input) {
  const int rows = input.rows, cols = input.cols;
  chain_result r;
  image<uint8_t> img = input;
  if (SxProfileNormalize_u8(img.data(), rows, cols) != 0) return r.rc = -1, r;
  r.profiled = img;
  // Takes the width first, unlike the rows-then-cols order of the other calls. SxSpaFilter gets no
  // dimensions, so the size has to be set before it runs.
  SxSetSpaFilterSize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
  // Success is 1 here, while the other stages report 0.
  if (SxSpaFilter(img.data(), 0) != 1) return r.rc = -2, r;
  if (SxLocalNormalize_u8(img.data(), rows, cols, 7) != 0) return r.rc = -3, r;
  r.normalised = img;
  // The band-pass works in place, so it gets a copy: the guided enhancement below must start from
  // the normalised image, not from the band-passed one.
  image<uint8_t> copy = img;
  if (SxBoxBandPass_u8(copy.data(), rows, cols, 11) != 0) return r.rc = -4, r;
  r.band = copy;
  // The fill of 7 is no legal mask value, so a pixel the stage failed to write breaks the "at most
  // 1" checks.
  r.mask = image<uint8_t>(rows, cols, 7);
  if (SxLocalVarianceMask_u8(copy.data(), rows, cols, 9, 9.0f, r.mask.data()) != 0) return r.rc = -5, r;
  if (SxGuidedEnhance_u8(img.data(), rows, cols) != 0) return r.rc = -6, r;
  r.enhanced = img;
  return r;
}

struct sensor {
  int cols, rows;
};
constexpr sensor kSensors[] = {{40, 196}, {36, 176}};

// One master print per seed, made once: the generator is the slow part.
const fingergen::master& master_for(uint64_t seed) {
  // Inserting into a std::map does not move existing elements, so references handed out earlier
  // stay valid as more seeds are added.
  static std::map<uint64_t, fingergen::master> made;
  auto it = made.find(seed);
  if (it == made.end()) {
    fingergen::master_params mp{};
    mp.seed = seed;
    mp.width = 160;
    mp.height = 240;
    it = made.emplace(seed, fingergen::make_master(mp)).first;
  }
  return it->second;
}

image<uint8_t> impression(uint64_t seed, const sensor& s) {
  fingergen::impression_params ip{};
  ip.seed = seed + 100;
  ip.width = s.cols;
  ip.height = s.rows;
  ip.fixed_placement = true;
  // The first coordinate follows the seed: 3 gives -17 and 17 gives -3, so the two prints are also
  // placed differently.
  ip.place = {static_cast<float>(seed % 40) - 20.0f, 80.0f, 120.0f};
  const fingergen::impression imp = fingergen::make_impression(master_for(seed), ip);
  EXPECT_EQ(imp.width, s.cols);
  EXPECT_EQ(imp.height, s.rows);
  return image<uint8_t>(s.rows, s.cols, imp.grey);
}

class ToolkitChain : public primkit::prim_test {
 protected:
  void SetUp() override {
    primkit::prim_test::SetUp();
    // run_chain sets the filter size in global state. It is saved here and put back in TearDown so
    // that one test's window size does not carry over to the next.
    saved_ = g_spaFilterParam;
  }
  void TearDown() override {
    g_spaFilterParam = saved_;
    primkit::prim_test::TearDown();
  }
  ST_SpaFilterParam saved_{};
};

// Returns int so that a failed check prints a number, not a character. The image must not be
// empty, since the end iterator would be dereferenced.
int max_of(const image<uint8_t>& im) { return *std::max_element(im.px.begin(), im.px.end()); }
int min_of(const image<uint8_t>& im) { return *std::min_element(im.px.begin(), im.px.end()); }

TEST_F(ToolkitChain, RunsOnBothSensorWindowsWithinTheStageRanges) {
  for (const sensor& s : kSensors) {
    for (uint64_t seed : {3u, 17u}) {
      const image<uint8_t> input = impression(seed, s);
      const chain_result r = run_chain(input);
      ASSERT_EQ(r.rc, 0) << s.cols << "x" << s.rows << " seed " << seed;
      // Column normalisation: 0..250, and 254 exactly where the input had no data.
      for (size_t i = 0; i < input.size(); ++i) {
        // Inputs of 251 and above count as no data, so 251 to 253 are expected to become 254 as
        // well.
        if (input.px[i] >= 251) {
          ASSERT_EQ(r.profiled.px[i], 254);
        }
        else ASSERT_LE(r.profiled.px[i], 250);
      }
      EXPECT_EQ(min_of(r.normalised), 0);
      // The stretch truncates, so the brightest pixel may land one below the top: 249 for 250
      // here, 253 for 254 in the band.
      EXPECT_GE(max_of(r.normalised), 249);
      EXPECT_LE(max_of(r.normalised), 250);
      EXPECT_EQ(min_of(r.band), 0);
      EXPECT_GE(max_of(r.band), 253);
      EXPECT_LE(max_of(r.band), 254);
      // Mask values are 0 or 1, so their sum counts the marked pixels. The 40 x 196 window has
      // 7840 pixels and needs more than 1960 of them.
      int marked = 0;
      for (uint8_t v : r.mask.px) {
        ASSERT_LE(v, 1);
        marked += v;
      }
      // A finger covers a good part of the window.
      EXPECT_GT(marked, static_cast<int>(input.size()) / 4) << s.cols << "x" << s.rows << " seed " << seed;
      EXPECT_NE(r.enhanced, r.normalised);
    }
  }
}

TEST_F(ToolkitChain, IsDeterministic) {
  for (const sensor& s : kSensors) {
    const image<uint8_t> a = impression(3, s), other = impression(17, s);
    // The second run starts with whatever global state the first one left, so a dependence on it
    // would show. The other print guards against an output that ignores its input.
    const chain_result ra = run_chain(a), rb = run_chain(a), ro = run_chain(other);
    ASSERT_EQ(ra.rc, 0);
    EXPECT_EQ(ra.enhanced, rb.enhanced);
    EXPECT_EQ(ra.mask, rb.mask);
    EXPECT_NE(ra.enhanced, ro.enhanced);
  }
}

TEST_F(ToolkitChain, EveryInjectedAllocationFailureStopsTheChainWithoutALeak) {
  for (const sensor& s : kSensors) {
    const image<uint8_t> input = impression(17, s);
    // Reference result, taken before any allocation is made to fail.
    const chain_result clean = run_chain(input);
    ASSERT_EQ(clean.rc, 0);
    std::vector<int> stages;
    uint64_t allocations = 0;
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
        [&] {
          const chain_result r = run_chain(input);
          if (r.rc != 0) stages.push_back(r.rc);
          if (r.rc == 0) {
            // A run that reports success must also give the undisturbed result, so a failure
            // swallowed by a stage cannot pass unnoticed.
            EXPECT_EQ(r.enhanced, clean.enhanced);
          }
          return r.rc == 0;
        },
        primkit::on_fault::must_fail, &allocations))
        << s.cols << "x" << s.rows;
    EXPECT_GT(allocations, 20u);
    // Every stage allocates, so a failure reaches each of them.
    for (int stage = -1; stage >= -6; --stage)
      EXPECT_NE(std::find(stages.begin(), stages.end(), stage), stages.end()) << stage;
  }
}

TEST_F(ToolkitChain, RunsOnACropOfARealPrint) {
  image<uint8_t> print;
  if (!primkit::load_fingerprint("uareu/f01_1.pgm", &print)) GTEST_SKIP() << "no fingerprint data";
  for (const sensor& s : kSensors) {
    // Centred crop; the print has to be at least as large as the window, or the offsets turn
    // negative.
    const image<uint8_t> window = primkit::crop(print, (print.rows - s.rows) / 2, (print.cols - s.cols) / 2, s.rows,
                                                s.cols);
    const chain_result r = run_chain(window);
    ASSERT_EQ(r.rc, 0);
    for (uint8_t v : r.mask.px) ASSERT_LE(v, 1);
    EXPECT_EQ(min_of(r.band), 0);
    EXPECT_LE(max_of(r.band), 254);
  }
}

}  // namespace
