// Sub-template cross-check: a candidate confirmed or refused by its
// siblings on hand-built fingers of known geometry, the gates, the copies
// filtered by a transform, the warped mask cover and the failure paths.
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

#include "alg/verify_kit.h"
#include "support/prim/heap_faults.h"
#include "support/prim/lib_log_capture.h"
#include "trusty_host/control.h"

namespace {

using verifykit::feature;
using verifykit::set_features;

// A pure translation in row-major order: tx is element 2, ty element 5, and the angle is 0.
ST_HMatrix shift(float tx, float ty) { return ST_HMatrix{{1, 0, tx, 0, 1, ty, 0, 0, 1}, 0}; }

// A finger of two sub-templates under root 0. Sub-template 0 (the
// candidate) shows the sample's columns 40..135, sub-template 1 (the
// sibling) the columns -40..55; the two overlap on the sample in columns
// 40..55. `shared` sample features in columns 5..33 (outside the
// candidate) reappear in the sibling, every other sibling feature is
// foreign.
class cross_check : public verifykit::match_test {
 protected:
  void SetUp() override {
    verifykit::match_test::SetUp();
    finger = static_cast<ST_ZarvoEnrollTemplate*>(SxSafeAlloc(sizeof(ST_ZarvoEnrollTemplate)));
    // The order lists sub-templates 0 to 95 in turn. Tests that change it must restore it before
    // relying on the sibling being found.
    std::iota(order, order + 96, 0);
    candidate.rootIndex = 0;
    candidate.subIndex = 0;
    candidate.matchScore = 9;
    // Sample column 40 lands on column 0 of the candidate. Sub-template 0 is also the root, so
    // both transforms are the same shift.
    candidate.hToSub = candidate.hToRoot = shift(-40, 0);
  }
  void TearDown() override {
    // The feature arrays hang off the finger, so they have to go before the finger's own block is
    // freed.
    SxFreeFingerFeatures(finger);
    SxSafeFree(finger);
    verifykit::match_test::TearDown();
  }
  // The default of -80 agrees with the candidate's shift: a shared feature at sample x = 10 sits
  // at 50 in the sibling, and 50 - 80 = -30 in the root equals 10 - 40. Another shift makes the
  // predicted place of the sibling wrong on purpose.
  void build(int shared, float siblingShift = -80.0f) {
    std::vector<ST_Feature> s, sub1, sub0;
    for (int i = 0; i < shared; ++i) {
      // Spreads the shared features over rows 6 to 86. With shared = 0 the loop body never runs,
      // so there is no division by zero.
      const float y = 6.0f + 80.0f * static_cast<float>(i) / static_cast<float>(shared);
      const ST_Feature f = feature(5.0f + static_cast<float>((i * 7) % 29), y, -2.0f + 0.3f * static_cast<float>(i % 13),
                                   500 + static_cast<uint64_t>(i));
      s.push_back(f);
      ST_Feature g = f;
      g.x += 40.0f;
      sub1.push_back(g);
    }
    // Twenty more features for each of the three, with separate number ranges from 900, 2000 and
    // 3000 so that they do not pass for the same feature.
    for (int i = 0; i < 20; ++i) {
      s.push_back(feature(44.0f + 2.5f * static_cast<float>(i), 10.0f + 4.0f * static_cast<float>(i), 0.1f, 900 + i));
      sub1.push_back(feature(60.0f + static_cast<float>(i), 8.0f + 4.0f * static_cast<float>(i), 0.4f, 2000 + i));
      sub0.push_back(feature(10.0f + 4.0f * static_cast<float>(i), 12.0f + 3.0f * static_cast<float>(i), 0.2f, 3000 + i));
    }
    set_features(&sample, s);
    set_features(&finger->subtemplates[0], sub0);
    set_features(&finger->subtemplates[1], sub1);
    finger->subtemplates[0].Hmatrix = shift(0, 0);
    finger->subtemplates[1].Hmatrix = shift(siblingShift, 0);
    finger->subtemplates[0].rootIndex = finger->subtemplates[1].rootIndex = 0;
    finger->currentSubtemplatesNum = 2;
  }
  int32_t run(int32_t minMatch = 6) {
    return SxTemplate2TemplateMatch(&sample, finger, order, 96, 96, candidate, minMatch);
  }
  ST_ZarvoTemplate sample{};
  ST_ZarvoEnrollTemplate* finger = nullptr;
  uint8_t order[96];
  ST_VerifyCandidate candidate{};

 public:
  // The sample's features belong to the fixture object and are freed when it is destroyed, which
  // gtest does after TearDown.
  ~cross_check() override { SxSafeFree(sample.pTemplateFeature); }
};

TEST_F(cross_check, SiblingsConfirmOrRefuseByTheirConsensus) {
  struct cc {
    const char* what;
    int shared, minMatch, expected;
  };
  // 1 means confirmed and -1 examined without a decision. The second and third rows use the same
  // fingers: 8 shared features satisfy a minimum of 6 but not one of 9.
  const cc cases[] = {
      {"13 shared features: confirmed at once", 13, 6, 1},
      {"8 shared features reach the minimum of 6", 8, 6, 1},
      {"8 shared features below a minimum of 9: undecided", 8, 9, -1},
      {"nothing shared: examined to the end, undecided", 0, 6, -1},
  };
  for (const cc& c : cases) {
    SCOPED_TRACE(c.what);
    build(c.shared);
    EXPECT_EQ(run(c.minMatch), c.expected);
  }
}

TEST_F(cross_check, GatesLeaveNothingToDecide) {
  build(13);
  // The candidate is the only sub-template under its root.
  finger->subtemplates[1].rootIndex = 1;
  // 0 says there was no sibling to ask, unlike the -1 for a sibling that was examined and settled
  // nothing.
  EXPECT_EQ(run(), 0);
  finger->subtemplates[1].rootIndex = 0;
  finger->currentSubtemplatesNum = 1;
  EXPECT_EQ(run(), 0);
  // Every entry of the order is the candidate itself.
  finger->currentSubtemplatesNum = 2;
  candidate.subIndex = 1;
  // Fills the order with 1, the candidate's own index, so each entry is skipped.
  std::memset(order, 1, sizeof order);
  EXPECT_EQ(run(), 0);
  candidate.subIndex = 0;
  std::iota(order, order + 96, 0);
  // The prediction puts the sibling beside the sample: no shared area.
  build(13, -200.0f);
  // Sibling column c is predicted at sample column c - 200 + 40, so its columns 0 to 95 fall on
  // -160 to -65, all left of the sample.
  EXPECT_EQ(run(), 0);
  // Order entries beyond the finger are not read.
  build(13);
  // 200 is above the two sub-templates present and above the 96 entries of the order itself.
  std::memset(order, 200, sizeof order);
  EXPECT_EQ(run(), 0);
}

TEST_F(cross_check, MissingInputAndExhaustedMemory) {
  build(13);
  {
    primkit::lib_log_capture cap(1, 5, false);
    EXPECT_EQ(SxTemplate2TemplateMatch(nullptr, finger, order, 96, 96, candidate, 6), -1);
    EXPECT_EQ(SxTemplate2TemplateMatch(&sample, nullptr, order, 96, 96, candidate, 6), -1);
    EXPECT_EQ(SxTemplate2TemplateMatch(&sample, finger, nullptr, 96, 96, candidate, 6), -1);
    const auto recs = cap.records();
    // One record for each of the three refused calls.
    ASSERT_EQ(recs.size(), 3u);
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e));
    EXPECT_EQ(e.message, "SxTemplate2TemplateMatch...input err");
  }
  // Allocations 4 and 5 are copyA and its features, 6 and 7 copyB's.
  for (uint64_t k : {4u, 5u, 6u, 7u}) {
    SCOPED_TRACE(testing::Message() << "allocation " << k);
    primkit::lib_log_capture cap(1, 5, false);
    primkit::heap_watch w;
    trusty::host::heap_fail_nth(k);
    // Running out of memory returns -2, apart from the -1 that bad input gives.
    EXPECT_EQ(run(), -2);
    trusty::host::heap_fail_nth(0);
    // Whatever was allocated before the failing request must have been freed again.
    EXPECT_EQ(w.new_blocks(), 0);
    // Searches all the records, since the failing call may log others besides this one.
    bool named = false;
    for (const auto& r : cap.records())
      named = named || r.text.find("SxTemplate2TemplateMatch...SxSafeAlloc() == NULL, ret = -2") != std::string::npos;
    EXPECT_TRUE(named);
  }
  primkit::heap_watch w;
  // The same input is confirmed once memory is back, so the failed runs left the finger and the
  // sample usable.
  EXPECT_EQ(run(), 1);
  EXPECT_EQ(w.new_blocks(), 0);
}

TEST_F(cross_check, CrossTemplateKeepsFeaturesOnTheImageWithinItsMargins) {
  const ST_Transform2x3 id{{1, 0, 0, 0, 1, 0}};
  algtest::tpl_ptr src;
  // The margin is 5 around a 96 x 96 image. In x, -5 and 101 stay while -5.01 and 101.01 go,
  // leaving 2 maxima. In y, -5 and 100.99 stay but 101 itself goes, leaving 3 minima with the one
  // at 50.
  set_features(src.get(),
               {feature(-5, 10, 0, 1), feature(-5.01f, 10, 0, 2), feature(101, 10, 0, 3), feature(101.01f, 10, 0, 4)},
               {feature(10, -5, 0, 5), feature(10, 100.99f, 0, 6), feature(10, 101, 0, 7), feature(50, 50, 0, 8)});
  src->templateQuality = 33;
  ST_ZarvoTemplate* dst = SxSafeAllocTemplateForCopy();
  ASSERT_NE(dst, nullptr);
  // The copy must fill the array it already owns. Taking over the source's pointer would lose this
  // one and release the source's array twice.
  ST_Feature* own = dst->pTemplateFeature;
  ASSERT_EQ(SxInitCrossTemplate(src.get(), &id, 96, 96, dst), 0);
  EXPECT_EQ(dst->pTemplateFeature, own);
  EXPECT_EQ(dst->templateQuality, 33);
  ASSERT_EQ(dst->nFeatureNum[0], 2);
  ASSERT_EQ(dst->nFeatureNum[1], 3);
  EXPECT_EQ(dst->pTemplateFeature[0].x, -5.0f);
  EXPECT_EQ(dst->pTemplateFeature[1].x, 101.0f);
  EXPECT_EQ(dst->pTemplateFeature[2].y, -5.0f);
  EXPECT_EQ(dst->pTemplateFeature[3].y, 100.99f);
  EXPECT_EQ(dst->pTemplateFeature[4].x, 50.0f);
  // Positions are kept, not moved; a rotation widens the margin to 5 / |cos|.
  const ST_Transform2x3 moved{{0.5f, 0, 0, 0, 1, 0}};
  // The halved x puts -5.01 at -2.505 and 101.01 at 50.505, so the two maxima dropped before are
  // now kept. The target is used again, and its counts must start over, not add up.
  ASSERT_EQ(SxInitCrossTemplate(src.get(), &moved, 96, 96, dst), 0);
  EXPECT_EQ(dst->nFeatureNum[0], 4) << "x' from -2.5 to 50.5, margin 10";
  EXPECT_EQ(SxInitCrossTemplate(nullptr, &id, 96, 96, dst), -1);
  EXPECT_EQ(SxInitCrossTemplate(src.get(), nullptr, 96, 96, dst), -1);
  SxReleaseZarvoTemplate(dst);
}

TEST_F(cross_check, CrossTemplateHoldsAt250Features) {
  algtest::tpl_ptr src;
  // 300 features against room for 250: the maxima go first and all 200 fit, so only 50 of the 100
  // minima do.
  std::vector<ST_Feature> mx(200, feature(10, 10, 0, 1)), mn(100, feature(20, 20, 0, 2));
  set_features(src.get(), mx, mn);
  ST_ZarvoTemplate* dst = SxSafeAllocTemplateForCopy();
  const ST_Transform2x3 id{{1, 0, 0, 0, 1, 0}};
  primkit::lib_log_capture cap(1, 5, false);
  ASSERT_EQ(SxInitCrossTemplate(src.get(), &id, 96, 96, dst), 0);
  EXPECT_EQ(dst->nFeatureNum[0], 200);
  EXPECT_EQ(dst->nFeatureNum[1], 50);
  EXPECT_EQ(dst->pTemplateFeature[249].x, 20.0f);
  // One record for each of the 50 features turned away.
  EXPECT_EQ(cap.records().size(), 50u);
  SxReleaseZarvoTemplate(dst);
}

TEST_F(cross_check, WarpedMaskCoverCountsValidPixelsLandingNearTheImage) {
  std::vector<uint8_t> mask(SX_TPL_MASK_BYTES, 0);
  int set = 0;
  // Sets two of every five pixels, lowest bit first within a byte. Five does not divide 96, so the
  // pattern shifts from row to row and a wrong offset changes the count.
  for (int i = 0; i < 96 * 96; ++i)
    if ((i * 7) % 5 < 2) {
      mask[i / 8] = static_cast<uint8_t>(mask[i / 8] | (1u << (i % 8)));
      ++set;
    }
  auto bit = [&](int x, int y) { return (mask[(y * 96 + x) / 8] >> ((y * 96 + x) % 8)) & 1; };
  const ST_Transform2x3 id{{1, 0, 0, 0, 1, 0}};
  EXPECT_EQ(SxCalWarpedMaskCover(mask.data(), 96, 96, &id, 3), set);
  // A shift of 10.5 columns and -20.25 rows: X = x + 10, Y = floor(y - 20.25).
  const ST_Transform2x3 sh{{1, 0, 10.5f, 0, 1, -20.25f}};
  // Counts by brute force what the call should find: with a margin of 3, columns up to 89 and rows
  // from 18 on still land near the image.
  int expected = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      if (x + 10 <= 99 && y - 21 >= -3 && bit(x, y)) ++expected;
  EXPECT_EQ(SxCalWarpedMaskCover(mask.data(), 96, 96, &sh, 3), expected);
  // A half turn about the centre keeps everything; far away nothing.
  const ST_Transform2x3 turn{{-1, 0, 95, 0, -1, 95}};
  // Column x goes to 95 - x and row y to 95 - y, so each pixel stays inside even with a margin of
  // 0.
  EXPECT_EQ(SxCalWarpedMaskCover(mask.data(), 96, 96, &turn, 0), set);
  const ST_Transform2x3 away{{1, 0, 500, 0, 1, 0}};
  EXPECT_EQ(SxCalWarpedMaskCover(mask.data(), 96, 96, &away, 3), 0);
  // 1e30 does not fit an int, and converting it would be undefined in C++; the pixels have to
  // count as outside.
  const ST_Transform2x3 huge{{1, 0, 1e30f, 0, 1, 0}};
  EXPECT_EQ(SxCalWarpedMaskCover(mask.data(), 96, 96, &huge, 3), 0);
  EXPECT_EQ(SxCalWarpedMaskCover(nullptr, 96, 96, &id, 3), -1);
  EXPECT_EQ(SxCalWarpedMaskCover(mask.data(), 96, 96, nullptr, 3), -1);
  // An empty image is a valid question with the answer 0, while null input and a failed allocation
  // give -1.
  EXPECT_EQ(SxCalWarpedMaskCover(mask.data(), 0, 96, &id, 3), 0);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxCalWarpedMaskCover(mask.data(), 96, 96, &id, 3), -1);
  trusty::host::heap_fail_nth(0);
}

TEST_F(cross_check, CopiesAndDuplicates) {
  ST_ZarvoTemplate* c = SxSafeAllocTemplateForCopy();
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c->pTemplateFeature, nullptr);
  EXPECT_EQ(c->nFeatureNum[0] + c->nFeatureNum[1], 0);
  SxReleaseZarvoTemplate(c);
  // The template and its feature array are two allocations; if either fails the result is null and
  // nothing stays allocated.
  for (uint64_t k : {1u, 2u}) {
    primkit::heap_watch w;
    trusty::host::heap_fail_nth(k);
    EXPECT_EQ(SxSafeAllocTemplateForCopy(), nullptr);
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(w.new_blocks(), 0);
  }

  algtest::tpl_ptr src;
  set_features(src.get(), {feature(1, 2, 0.5f, 1), feature(3, 4, 0.5f, 2)}, {feature(5, 6, 0.5f, 3)});
  src->templateCond = 77;
  src->binImage[7] = 0x1234;
  ST_ZarvoTemplate* d = SxDuplicateZarvoTemplate(src.get());
  ASSERT_NE(d, nullptr);
  // A separate array with the same bytes: each template can be released without touching the
  // other's features.
  EXPECT_NE(d->pTemplateFeature, src->pTemplateFeature);
  EXPECT_EQ(std::memcmp(d->pTemplateFeature, src->pTemplateFeature, 3 * sizeof(ST_Feature)), 0);
  EXPECT_EQ(d->templateCond, 77);
  EXPECT_EQ(d->binImage[7], 0x1234u);
  EXPECT_EQ(d->nFeatureNum[1], 1);
  SxReleaseZarvoTemplate(d);
  EXPECT_EQ(SxDuplicateZarvoTemplate(nullptr), nullptr);
  primkit::heap_watch w;
  // The second request fails after the first succeeded, so the half-made duplicate must be freed
  // before null is returned.
  trusty::host::heap_fail_nth(2);
  EXPECT_EQ(SxDuplicateZarvoTemplate(src.get()), nullptr);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_EQ(SxVerifyExtraCheck(src.get(), nullptr, 96, 96), 0);
}

}  // namespace
