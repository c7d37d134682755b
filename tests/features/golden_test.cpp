// Golden hashes of the features of fixed generated images, one per
// extractor set-up. The host and the arm target must give the same bits:
// a hash that moves means the descriptors moved.
//
// Re-blessing (only after the change of the descriptors is understood and
// wanted): run
//     ZARVO_GOLDEN_PRINT=1 build/host-debug/tests/features/test_features --gtest_filter='FeatGoldenTest.*'
// copy the printed rows over kGolden below, then run the arm-release tests
// too: both must pass with the same table. Say in the commit message why
// the descriptors changed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>

#include "SxCore.h"
#include "features/extract_kit.h"
#include "features/features_kit.h"
#include "sim/fingergen/fingergen.h"

namespace {

using feattest::extract_call;
using feattest::extractor;

class FeatGoldenTest : public feattest::feat_test {};

struct golden_case {
  const char* name;
  extractor which;
  int width, height;  // the generated window
  uint8_t descrType;  // 0 keeps descrMode, which starts at presetDescrMode
  uint8_t presetDescrMode;
  uint8_t resized;    // the resized road: imgDbl 0, one octave, ptScale 0.667
  bool enrol;         // the enrolment set-up: contrThr 0.04, one octave, 50 features
  uint64_t hash;
  int nMax, nMin;
};

// name, extractor, window, descrType, preset descrMode, resized, enrol, hash, counts
const golden_case kGolden[] = {
    {"mfs_mode0_64x80", extractor::mfs, 64, 80, 1, 0, 0, false, 0xee4f13c28f8f12f1ull, 26, 8},
    {"mfs_mode1_64x80", extractor::mfs, 64, 80, 2, 0, 0, false, 0x3caf123aa38e6372ull, 26, 8},
    {"mfs_mode2_64x80", extractor::mfs, 64, 80, 0, 2, 0, false, 0x9045020d02e98caaull, 27, 8},
    {"mfs_mode0_56x56", extractor::mfs, 56, 56, 1, 0, 0, false, 0x0265f3176e8da555ull, 2, 9},
    {"mfs_resized_64x96", extractor::mfs, 64, 96, 1, 0, 1, false, 0x9e0a80d90e740f17ull, 6, 5},
    {"mfs_enrol_64x80", extractor::mfs, 64, 80, 1, 0, 0, true, 0x63eb0aada7783c86ull, 25, 8},
    {"mfb_64x80", extractor::mfb, 64, 80, 0, 0, 0, false, 0x5eac3f1c80211308ull, 28, 8},
    {"mfb_56x56", extractor::mfb, 56, 56, 0, 0, 0, false, 0x0f6e5573d50fa9f1ull, 2, 11},
    {"mfb_enrol_64x80", extractor::mfb, 64, 80, 0, 0, 0, true, 0xd276e3096fb6248eull, 27, 8},
};

TEST_F(FeatGoldenTest, DescriptorsOfFixedImages) {
  const fingergen::master m = feattest::test_master(5150, 240, 300);
  ASSERT_EQ(m.width, 240);
  const bool print = std::getenv("ZARVO_GOLDEN_PRINT") != nullptr;
  for (const golden_case& g : kGolden) {
    const auto imp = feattest::test_impression(m, 77, g.width, g.height, {8.0f, m.pad_cx - 5, m.pad_cy + 9}, 0.02f, 1.0f);
    ASSERT_EQ(imp.width, g.width);
    auto img = feattest::grey_image(imp);
    extract_call c;
    c.which = g.which;
    c.descrType = g.descrType;
    gCoreParam.descrMode = g.presetDescrMode;
    gCoreParam.kpNum = 160;
    if (g.resized != 0) {
      c.resizedImg = 1;
      c.imgDbl = 0;
      c.octvs = 1;
      c.ptScale = 0.667f;
    }
    if (g.enrol) {
      c.contrThr = 0.04f;
      c.octvs = 1;
      c.area = 50;
      gCoreParam.kpNum = 50;
    }
    const feattest::extract_result r = feattest::run_extract(c, img.get());
    const uint64_t h = feattest::result_hash(r);
    if (print) {
      std::printf("    {\"%s\", extractor::%s, %d, %d, %d, %d, %d, %s, 0x%016" PRIx64 "ull, %d, %d},\n", g.name,
                  g.which == extractor::mfs ? "mfs" : "mfb", g.width, g.height, g.descrType, g.presetDescrMode,
                  g.resized, g.enrol ? "true" : "false", h, r.counts.nMaxExtremum, r.counts.nMinExtremum);
      continue;
    }
    EXPECT_GT(r.counts.nMaxExtremum + r.counts.nMinExtremum, 0) << g.name;
    EXPECT_EQ(r.counts.nMaxExtremum, g.nMax) << g.name;
    EXPECT_EQ(r.counts.nMinExtremum, g.nMin) << g.name;
    EXPECT_EQ(h, g.hash) << g.name << std::hex << ": got 0x" << h;
  }
}

}  // namespace
