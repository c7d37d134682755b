// Verification against the enrolled fingers: search order and its
// learning, acceptance and its checks, reverse matches, the negative
// buffer, the multi-area match, the update candidate and the record; the
// loader of an update candidate.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "alg/verify_kit.h"
#include "support/prim/heap_faults.h"
#include "support/prim/lib_log_capture.h"
#include "trusty_host/control.h"

namespace {

using verifykit::feature;
using verifykit::mapped;
using verifykit::set_features;
using verifykit::spread;

class verify : public verifykit::match_test {
 protected:
  void SetUp() override {
    verifykit::match_test::SetUp();
    ASSERT_EQ(SxInitAlgorithm(), 0);
    samplePts = spread(30, 10, 86, 10, 86, 7);
    set_features(sample.get(), samplePts);
    sample->templateQuality = 66;
    sample->templateArea = 77;
    sample->templateCond = 44;
    sample->templateContrast = 22;
  }
  // Sub-template j of finger f: the sample features [from, to) mapped by
  // (theta, tx, ty) plus `foreign` unrelated ones; root itself.
  void sub(int f, int j, int from, int to, float theta = 0.1f, float tx = 3, float ty = -2, int foreign = 10) {
    std::vector<ST_Feature> s(samplePts.begin() + from, samplePts.begin() + to);
    std::vector<ST_Feature> t = mapped(s, theta, tx, ty);
    for (int i = 0; i < foreign; ++i)
      t.push_back(feature(8.0f * static_cast<float>(i % 10) + 5, 9.0f * static_cast<float>(i / 10) + 50, 1.0f,
                          static_cast<uint64_t>(900000 + 100 * f + 10 * j + i)));
    ST_ZarvoTemplate* st = &gEnrolledTemplate[f]->subtemplates[j];
    set_features(st, t);
    st->rootIndex = static_cast<uint16_t>(j);
    st->Hmatrix = verifykit::identity();
    ST_ZarvoEnrollTemplate* fp = gEnrolledTemplate[f];
    fp->currentSubtemplatesNum = std::max<uint16_t>(fp->currentSubtemplatesNum, static_cast<uint16_t>(j + 1));
    fp->validFlg = 1;
  }
  int16_t run() { return SxVerifyByTemplate(sample.get(), &fingerIdx, &updateFlag, &h, 0); }

  std::vector<ST_Feature> samplePts;
  algtest::tpl_ptr sample;
  int16_t fingerIdx = -7, updateFlag = -7;
  ST_HMatrix h{};
};

TEST_F(verify, NoValidFingerMatchesNothing) {
  sub(1, 0, 0, 30);
  gEnrolledTemplate[1]->validFlg = 0;  // enrolled, not complete
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(fingerIdx, 255);
  EXPECT_EQ(updateFlag, 0);
  EXPECT_EQ(gVerifyScores, 0);
  EXPECT_EQ(gVerifyFingerId, 255);
  EXPECT_EQ(gZarvoTempupdateInfor->valid, 0);
  // The sample is kept for the template buffer.
  EXPECT_EQ(gTemplateBuffInfor->currentTemplate.nFeatureNum[0], 30);
  EXPECT_NE(gTemplateBuffInfor->currentTemplate.pTemplateFeature, sample->pTemplateFeature);
}

TEST_F(verify, BadInputAndMissingStateAreRefused) {
  primkit::lib_log_capture cap(1, 5, false);
  EXPECT_EQ(SxVerifyByTemplate(nullptr, &fingerIdx, &updateFlag, &h, 0), -1);
  EXPECT_EQ(SxVerifyByTemplate(sample.get(), nullptr, &updateFlag, &h, 0), -1);
  EXPECT_EQ(SxVerifyByTemplate(sample.get(), &fingerIdx, nullptr, &h, 0), -1);
  EXPECT_EQ(SxVerifyByTemplate(sample.get(), &fingerIdx, &updateFlag, nullptr, 0), -1);
  SxReleaseAlgorithm();
  EXPECT_EQ(run(), -1);
  const auto recs = cap.records();
  ASSERT_EQ(recs.size(), 5u);
  primkit::error_form e;
  ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e));
  EXPECT_EQ(e.message, "SxVerifyByTemplate...input error");
  EXPECT_EQ(fingerIdx, -7) << "nothing written on refusal";
}

TEST_F(verify, AMatchIsReportedLearnedAndOffered) {
  sub(2, 0, 0, 6);   // weak: six shared features
  sub(2, 1, 0, 30);  // strong
  sub(2, 2, 0, 0);   // foreign only
  const int16_t r = run();
  ASSERT_EQ(r, 0);
  EXPECT_EQ(fingerIdx, 2);
  EXPECT_EQ(updateFlag, 1);
  EXPECT_GE(gVerifyScores, 28);
  EXPECT_EQ(gVerifyFingerId, 2);
  EXPECT_EQ(gVerifyTemplateId, 1);
  EXPECT_NEAR(h.angle, 0.1f, 0.02);
  EXPECT_NEAR(h.m[2], 3, 0.5);
  EXPECT_EQ(std::memcmp(&h, &gVerifyHmatrix, sizeof h), 0);
  // The record of the reported match.
  const ST_MatchDebugInfo& rec = gZarvoMachInfo;
  EXPECT_EQ(rec.fingerId, 2);
  EXPECT_EQ(rec.matchIndex, 1);
  EXPECT_EQ(rec.recallScore, gVerifyScores);
  EXPECT_EQ(rec.matchScoreThr, 8);
  EXPECT_EQ(rec.subTempNum, 3);
  EXPECT_EQ(rec.quality, 66);
  EXPECT_EQ(rec.area, 77);
  EXPECT_EQ(rec.cond, 44);
  EXPECT_EQ(rec.sampleContrast, 22);
  EXPECT_EQ(rec.subTempIndex[1], 1);
  EXPECT_EQ(rec.updateIndex, 255);
  EXPECT_EQ(gVerifyAltScores, rec.matchScore);
  // The update candidate: the sample with its own features; the weak
  // sub-template 0 tried on the way is flagged.
  const ST_TempUpdateInfor* u = gZarvoTempupdateInfor;
  EXPECT_EQ(u->valid, 1);
  EXPECT_EQ(u->fingerId, 2);
  EXPECT_EQ(u->subTemplateIndex, 1);
  EXPECT_EQ(u->updateVerifyTemplate.nFeatureNum[0], 30);
  EXPECT_NE(u->updateVerifyTemplate.pTemplateFeature, sample->pTemplateFeature);
  EXPECT_EQ(std::memcmp(u->updateVerifyTemplate.pTemplateFeature, sample->pTemplateFeature, 30 * 44), 0);
  EXPECT_EQ(SxGet2BitValue(u->updateVerifyTemplate.matchFlg, 0), 1);
  EXPECT_EQ(SxGet2BitValue(u->updateVerifyTemplate.matchFlg, 1), 0);
  EXPECT_EQ(gTemplateBuffInfor->refreshFlag, 1);
  EXPECT_EQ(gTemplateBuffInfor->lastFingerId, 2);
  // The weak match left its point set.
  EXPECT_EQ(gMatchPointBuf->savedSetNum, 1);
  EXPECT_EQ(gMatchPointBuf->savedSets[0].fingerId, 2);
  // The rings learned the match.
  EXPECT_EQ(gMatchPriorityInitFlag, 1);
  EXPECT_EQ(gZarvoMatchPriority->fingerRing[0], 2);
  EXPECT_EQ(gZarvoMatchPriority->fingerPos, 1);
  EXPECT_EQ(gZarvoMatchPriority->subRing[2][0], 1);
  EXPECT_EQ(gZarvoMatchPriority->subPos[2], 1);
  EXPECT_EQ(gZarvoMatchPriority->fingerRing[1], -1);

  // Identify state or not, the rings learn; the candidate only in identify.
  g_libState = 0;
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(gZarvoTempupdateInfor->valid, 0);
  EXPECT_EQ(gZarvoMatchPriority->fingerPos, 2);
  EXPECT_EQ(gZarvoMatchPriority->subRing[2][1], 1);
}

TEST_F(verify, RecentMatchesLeadTheSearch) {
  sub(1, 0, 0, 30);
  sub(3, 0, 0, 30, 0.2f, -4, 5);
  // Equal (no) history: the lower slot first.
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fingerIdx, 1);
  // Finger 3 matched twice lately, finger 1 once (by the last call); a
  // ring entry of an empty slot is cleared.
  gZarvoMatchPriority->fingerRing[1] = 3;
  gZarvoMatchPriority->fingerRing[2] = 3;
  gZarvoMatchPriority->fingerRing[3] = 4;
  gZarvoMatchPriority->fingerPos = 4;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fingerIdx, 3);
  EXPECT_NEAR(h.angle, 0.2f, 0.02);
  EXPECT_EQ(gZarvoMatchPriority->fingerRing[3], 255);
  EXPECT_EQ(gZarvoMatchPriority->fingerRing[4], 3);

  // Within a finger, the sub-template hit most often comes first.
  sub(3, 1, 0, 30, -0.3f, 6, 6);
  for (int i = 0; i < 3; ++i) gZarvoMatchPriority->subRing[3][5 + i] = 1;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(gVerifyTemplateId, 1);
  EXPECT_NEAR(h.angle, -0.3f, 0.02);
}

TEST_F(verify, WeakMatchesTryTheReverseDirection) {
  sub(0, 0, 0, 6);
  struct rc {
    uint8_t level;  // far level: threshold 8 at 15, 6 at 13
    int reverses;
  };
  for (const rc& c : {rc{15, 1}, rc{13, 0}}) {
    SCOPED_TRACE(testing::Message() << "level " << int(c.level));
    gSensorInfor.algVerifyFarLevel = c.level;
    primkit::lib_log_capture cap(1, 2, false);
    run();
    int seen = 0;
    for (const auto& r : cap.records()) seen += r.text.find("...reverse mach SxVerifyTwoTemplate()") != std::string::npos;
    EXPECT_EQ(seen, c.reverses);
    EXPECT_EQ(gZarvoMachInfo.reverseFlag, 0) << "the reported record is the forward one";
  }
}

TEST_F(verify, AFarLevelWithThresholdZeroAcceptsTheFirstCandidate) {
  sub(3, 0, 0, 0);  // nothing shared
  gSensorInfor.algVerifyFarLevel = 2;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fingerIdx, 3) << "the finger of the candidate, not slot 0";
  EXPECT_EQ(updateFlag, 0);
}

// The far level's threshold is the lowest score accepted: a match scoring
// it or one more is accepted, one less is not.
TEST_F(verify, AcceptanceStartsExactlyAtTheFarLevelsThreshold) {
  sub(1, 0, 0, 12);
  gSensorInfor.algVerifyFarLevel = 2;  // threshold 0: the candidate at its own score
  ASSERT_EQ(run(), 0);
  const int score = gVerifyScores;
  ASSERT_GE(score, 9);
  ASSERT_LE(score, 19) << "levels 16 to 28 have the thresholds 8 to 20";
  for (const int thr : {score - 1, score, score + 1}) {
    SCOPED_TRACE(testing::Message() << "threshold " << thr);
    gSensorInfor.algVerifyFarLevel = static_cast<uint8_t>(thr + 8);
    ASSERT_EQ(gVerifyFarLevelTable[gSensorInfor.algVerifyFarLevel], thr);
    const bool accepted = score >= thr;
    EXPECT_EQ(run(), accepted ? 0 : -1);
    EXPECT_EQ(gVerifyScores, score);
    EXPECT_EQ(fingerIdx, accepted ? 1 : 255);
  }
}

// A rotated match (sine 0.39) of small overlap goes to the cross-check when
// it is switched on.
TEST_F(verify, RotatedWeakMatchesGoToTheCrossCheck) {
  samplePts = spread(10, 5, 25, 5, 50, 9);
  set_features(sample.get(), samplePts);
  // The overlap (46 %) is small for a sample of this area.
  sample->templateArea = 150;
  sub(1, 0, 0, 10, 0.4f, 70, 0, 0);
  // Without siblings the check has nothing to decide on (0): accepted, but
  // not for the update.
  gSensorInfor.mulTemplateCrossCheckEn = 1;
  ASSERT_EQ(run(), 0);
  ASSERT_LE(gZarvoMachInfo.matchScore, 12);
  ASSERT_LT(gZarvoMachInfo.overlapSize * 100.0, 0.33 * 9216 * 150) << "the case needs a small overlap";
  EXPECT_EQ(fingerIdx, 1);
  EXPECT_EQ(updateFlag, 0);
  gSensorInfor.mulTemplateCrossCheckEn = 0;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(updateFlag, 1);

  // A sibling under the same root that confirms nothing: refused, and with
  // no other finger the call fails with the refresh flag raised.
  gSensorInfor.mulTemplateCrossCheckEn = 1;
  sub(1, 1, 0, 0, 0, 0, 0, 20);
  ST_ZarvoTemplate& sib = gEnrolledTemplate[1]->subtemplates[1];
  sib.rootIndex = 0;
  sib.Hmatrix = ST_HMatrix{{1, 0, 20, 0, 1, 30, 0, 0, 1}, 0};
  const uint8_t order[96] = {0, 1};
  ST_VerifyCandidate cand{};
  cand.hToSub = cand.hToRoot = gVerifyHmatrix;
  cand.matchScore = 5;
  ASSERT_EQ(SxTemplate2TemplateMatch(sample.get(), gEnrolledTemplate[1], order, 96, 96, cand, 6), -1)
      << "the case needs a refusing sibling";
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(fingerIdx, 255);
  EXPECT_EQ(updateFlag, 0);
  EXPECT_EQ(gTemplateBuffInfor->refreshFlag, 255);
  // Another finger with a plain match is accepted after the refusal.
  sub(4, 0, 0, 10, 0.0f, 2, 2, 0);
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(fingerIdx, 4);
  EXPECT_EQ(updateFlag, 1);
}

TEST_F(verify, TheNegativeBufferVetoesBorderlineMatches) {
  sub(0, 0, 0, 8);  // eight shared features: match score 8
  gSensorInfor.negativeTemplateBuffEn = 1;
  ST_NegativeTemplateBufInfor* nb = gZarvoNegativeTempalteBufInfor;
  ASSERT_EQ(run(), 0);
  ASSERT_EQ(gZarvoMachInfo.matchScore, 8);
  EXPECT_EQ(updateFlag, 1) << "no negative sample yet";
  // The sample itself was seen unmatched before.
  set_features(&nb->zarvoTemplateBuffArray[63], samplePts);
  nb->valid[63] = 1;
  nb->position = 0;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fingerIdx, 0);
  EXPECT_EQ(updateFlag, 0);
  EXPECT_EQ(nb->hit[63], 1);
  EXPECT_EQ(gZarvoMachInfo.matchScore, 8) << "the record is put back";
  // Switched off, nothing is vetoed.
  nb->hit[63] = 0;
  gSensorInfor.negativeTemplateBuffEn = 0;
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(updateFlag, 1);
  EXPECT_EQ(nb->hit[63], 0);
}

TEST_F(verify, AnUnmatchedWellConditionedSampleBecomesTheNegativeCandidate) {
  sub(0, 0, 0, 0);
  sample->templateCond = 71;
  ST_NegativeTemplateBufInfor* nb = gZarvoNegativeTempalteBufInfor;
  set_features(&nb->zarvoTemplateBuffArray[5], samplePts);
  nb->valid[5] = 1;
  nb->position = 6;
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(gZarvoTempupdateInfor->candidateFlag, 1);
  EXPECT_EQ(gZarvoTempupdateInfor->valid, 0);
  EXPECT_EQ(gZarvoTempupdateInfor->updateVerifyTemplate.nFeatureNum[0], 30);
  EXPECT_EQ(nb->hit[5], 1) << "the unmatched sample meets its earlier self";
  sample->templateCond = 70;
  EXPECT_EQ(run(), -1);
  EXPECT_EQ(gZarvoTempupdateInfor->candidateFlag, 0);
}

TEST_F(verify, WeakPartsOfOneFingerAddUpInTheMultiAreaMatch) {
  samplePts = spread(18, 8, 88, 8, 88, 13);
  set_features(sample.get(), samplePts);
  for (int j = 0; j < 3; ++j) sub(2, j, 6 * j, 6 * j + 6, 0.15f, 4, -3, 4);
  ASSERT_EQ(run(), -1) << "each part alone is too weak";
  ASSERT_EQ(gMatchPointBuf->savedSetNum, 3);
  gSensorInfor.multiAreaMatchEn = 1;
  struct mc {
    uint8_t adjust;
    int16_t expected;
  };
  for (const mc& c : {mc{0, 0}, mc{1, 0}}) {
    SCOPED_TRACE(testing::Message() << "adjust " << int(c.adjust));
    gSensorInfor.adjustMatchEn = c.adjust;
    gAutoMatchLevelInfor.recallEn = 1;
    ASSERT_EQ(run(), c.expected);
    EXPECT_EQ(fingerIdx, 2);
    EXPECT_EQ(updateFlag, 0);
    EXPECT_EQ(gZarvoTempupdateInfor->valid, 0);
    EXPECT_GE(gVerifyScores, 11);
    EXPECT_EQ(gVerifyFingerId, 2);
  }
}

TEST_F(verify, GeneratedPrintsFindTheirFinger) {
  const fingergen::master m1 = feattest::test_master(31), m2 = feattest::test_master(32);
  auto add = [](const fingergen::master& m, uint64_t seed, fingergen::placement p, ST_ZarvoTemplate* t) {
    const auto imp = feattest::test_impression(m, seed, 96, 96, p);
    return verifykit::template_of_image(imp.grey, 96, 96, t);
  };
  // Finger 0 of master 31, finger 1 of master 32, two sub-templates each.
  const fingergen::placement a{0, 120, 140}, b{0, 150, 160};
  ASSERT_TRUE(add(m1, 1, a, &gEnrolledTemplate[0]->subtemplates[0]));
  ASSERT_TRUE(add(m1, 2, b, &gEnrolledTemplate[0]->subtemplates[1]));
  ASSERT_TRUE(add(m2, 3, a, &gEnrolledTemplate[1]->subtemplates[0]));
  ASSERT_TRUE(add(m2, 4, b, &gEnrolledTemplate[1]->subtemplates[1]));
  for (int f : {0, 1}) {
    gEnrolledTemplate[f]->currentSubtemplatesNum = 2;
    gEnrolledTemplate[f]->validFlg = 1;
    gEnrolledTemplate[f]->subtemplates[1].rootIndex = 1;
  }
  ASSERT_TRUE(add(m2, 5, fingergen::placement{8, 146, 156}, sample.get()));
  ASSERT_EQ(run(), 0);
  EXPECT_EQ(fingerIdx, 1);
  ASSERT_TRUE(add(feattest::test_master(33), 6, a, sample.get()));
  EXPECT_EQ(run(), -1);
}

TEST_F(verify, UpdateCandidateLoadsFromItsSingleTemplateForm) {
  const std::vector<uint8_t> form = algtest::single_form(sample.get());
  ASSERT_EQ(SxLoadCurrentUpdateTemplate(3, 17, static_cast<uint16_t>(form.size()), form.data()), 0);
  const ST_TempUpdateInfor* u = gZarvoTempupdateInfor;
  EXPECT_EQ(u->valid, 1);
  EXPECT_EQ(u->fingerId, 3);
  EXPECT_EQ(u->subTemplateIndex, 17);
  EXPECT_EQ(u->updateVerifyTemplate.templateQuality, 66);
  ASSERT_EQ(u->updateVerifyTemplate.nFeatureNum[0], 30);
  EXPECT_EQ(std::memcmp(u->updateVerifyTemplate.pTemplateFeature, sample->pTemplateFeature, 30 * 44), 0);
  // A second load replaces the first without leaking it.
  primkit::heap_watch w;
  ASSERT_EQ(SxLoadCurrentUpdateTemplate(1, 2, static_cast<uint16_t>(form.size()), form.data()), 0);
  EXPECT_EQ(w.new_blocks(), 0);
  // Refusals.
  EXPECT_EQ(SxLoadCurrentUpdateTemplate(1, 2, static_cast<uint16_t>(form.size() - 1), form.data()), -2);
  EXPECT_EQ(SxLoadCurrentUpdateTemplate(1, 2, 10, nullptr), -2);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxLoadCurrentUpdateTemplate(1, 2, static_cast<uint16_t>(form.size()), form.data()), -1);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(w.new_blocks(), 0);
}

}  // namespace
