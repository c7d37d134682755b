// Enrollment, tips, overlap checks and the template update with real
// two-template matches: hand-built windows of one wide feature field at
// known offsets (so every expected link, level and area is known), then
// impressions of a generated finger and windows of real prints.
#include <cmath>

#include "SxAlg/enroll.h"
#include "alg/verify_kit.h"
#include "alg_kit.h"

namespace {

using algtest::tpl_ptr;

// The finger: a dense field of features over a strip 260 x 96 pixels.
const std::vector<ST_Feature>& field() {
  static const std::vector<ST_Feature> f = verifykit::spread(220, 2, 258, 2, 94, 11);
  return f;
}

// The window whose pixel p shows the field point R(theta) p + (ox, 0).
void window(ST_ZarvoTemplate* t, float ox, float theta = 0.0f) {
  const float c = std::cos(theta), s = std::sin(theta);
  std::vector<ST_Feature> in;
  for (ST_Feature f : field()) {
    const float dx = f.x - ox, dy = f.y;
    const float u = c * dx + s * dy, v = -s * dx + c * dy;
    if (u < 1 || u >= 95 || v < 1 || v >= 95) continue;
    f.x = u;
    f.y = v;
    f.ori = f.ori + theta;
    if (f.ori > 3.1415927f) f.ori -= 6.2831855f;
    in.push_back(f);
  }
  verifykit::set_features(t, in);
}

bool has_text(const std::vector<std::string>& texts, const std::string& want) {
  for (const auto& t : texts)
    if (t.find(want) != std::string::npos) return true;
  return false;
}

// Uncovered share of an image when cols of its 96 columns are covered.
int uncovered(int cols) { return 100 - cols * 96 * 100 / 9216; }

class enroll_match : public algtest::alg_test {
 protected:
  void SetUp() override {
    alg_test::SetUp();
    ASSERT_EQ(SxInitAlgorithm(), 0);
    gSensorInfor.algoMode = 1;
    gSensorInfor.adjustMatchEn = 0;
    state_ = g_libState;
    g_libState = 1;
  }
  void TearDown() override {
    g_libState = state_;
    alg_test::TearDown();
  }
  // Enrolls windows at the given offsets into finger f.
  static void enroll(int f, const std::vector<float>& offsets) {
    for (size_t i = 0; i < offsets.size(); ++i) {
      tpl_ptr t;
      window(t.get(), offsets[i]);
      ASSERT_EQ(SxEnrollByTemplate(t.get(), static_cast<int16_t>(f), static_cast<int16_t>(i), nullptr), 0) << i;
    }
  }
  static ST_ZarvoTemplate* sub(int f, int i) { return &gEnrolledTemplate[f]->subtemplates[i]; }

 private:
  int32_t state_ = 0;
};

TEST_F(enroll_match, windows_link_to_their_root_with_their_levels_and_areas) {
  // 0 at 0; 1 at 40 (56 columns shared with 0); 2 at 100 (36 with 1, none
  // with 0); 3 at 2 (94 with 0: above 80 percent).
  enroll(0, {0, 40, 100, 2});
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[0];
  ASSERT_EQ(f->currentSubtemplatesNum, 4);

  ST_ZarvoTemplate* s1 = sub(0, 1);
  EXPECT_EQ(s1->rootIndex, 0);
  EXPECT_NEAR(s1->Hmatrix.m[2], 40, 1.0);
  EXPECT_NEAR(s1->Hmatrix.m[5], 0, 1.0);
  EXPECT_NEAR(s1->Hmatrix.angle, 0, 0.02);
  EXPECT_EQ(SxGet2BitValue(s1->matchFlg, 0), 2);
  EXPECT_NEAR(s1->extraArea, uncovered(56), 2);
  EXPECT_NEAR(s1->packedHmatrix[0].tx, 40, 1);

  // 2 matched 1 only; 1's root is 0, so 2 is placed into 0 through 1.
  ST_ZarvoTemplate* s2 = sub(0, 2);
  EXPECT_EQ(SxGet2BitValue(s2->matchFlg, 0), 0);
  EXPECT_EQ(SxGet2BitValue(s2->matchFlg, 1), 2);
  EXPECT_EQ(s2->rootIndex, 0);
  EXPECT_NEAR(s2->Hmatrix.m[2], 100, 1.5);
  EXPECT_NEAR(s2->Hmatrix.m[5], 0, 1.5);
  EXPECT_NEAR(s2->packedHmatrix[1].tx, 60, 1);
  EXPECT_NEAR(s2->extraArea, uncovered(36), 2);

  // 3 overlaps 0 by more than 80 percent; 0 and 1 together cover it all.
  ST_ZarvoTemplate* s3 = sub(0, 3);
  EXPECT_EQ(SxGet2BitValue(s3->matchFlg, 0), 3);
  EXPECT_EQ(SxGet2BitValue(s3->matchFlg, 1), 2);
  EXPECT_EQ(SxGet2BitValue(s3->matchFlg, 2), 0);
  EXPECT_EQ(s3->rootIndex, 0);
  EXPECT_NEAR(s3->Hmatrix.m[2], 2, 1.0);
  EXPECT_LE(s3->extraArea, 1);
  EXPECT_EQ(f->enrollArea, 100 + s1->extraArea + s2->extraArea + s3->extraArea);
}

TEST_F(enroll_match, level_needs_the_update_threshold) {
  // With the update level raised beyond what the pair scores, the match
  // only counts at the verify level: coverage, but no anchor.
  enroll(1, {0});
  tpl_ptr t;
  window(t.get(), 80);  // 16 columns shared
  ST_HMatrix h{};
  const int score = SxVerifyTwoTemplate(t.get(), sub(1, 0), &h, 0, 0);
  ASSERT_GE(score, 1);
  int level = 0;
  while (level < 28 && gUpdateFarLevelTable[level] <= score) ++level;
  ASSERT_GT(gUpdateFarLevelTable[level], score) << "the pair scores beyond every level";
  SxSetUpdateTemplateFarLevel(static_cast<uint8_t>(level));
  SxSetAlgFarLevel(9);  // level 1 from update table entry 8 (0)
  ASSERT_EQ(SxEnrollByTemplate(t.get(), 1, 1, nullptr), 0);
  EXPECT_EQ(SxGet2BitValue(sub(1, 1)->matchFlg, 0), 1);
  EXPECT_EQ(sub(1, 1)->rootIndex, 1);
  EXPECT_NEAR(sub(1, 1)->extraArea, uncovered(16), 2);
}

TEST_F(enroll_match, tips_judge_overlap_and_rotation) {
  enroll(2, {0, 2});
  struct row {
    float ox, theta;
    int32_t tipsEn;
    int want;
  };
  const row rows[] = {
      {1, 0, 1, -1},                   // same place: too much overlap
      {45, 0, 1, -2},                  // half the image, no rotation
      {45, 0, 0x20001, -2},            // version 3: 50 percent needs 3 degrees
      {45, 0.14f, 1, -2},              // 8 degrees: version 2 wants 10
      {45, 0.14f, 0x20001, 0},         // version 3 is content with 3
      {45, 0.21f, 1, 0},               // 12 degrees
      {75, 0, 1, 0},                   // little overlap: new area
      {200, 0, 1, 0},                  // no match at all
  };
  for (const row& r : rows) {
    tpl_ptr t;
    window(t.get(), r.ox, r.theta);
    EXPECT_EQ(SxEnrollTipsTemplate(r.tipsEn, t.get(), 2, 2, 40, 80, 0, 10), r.want)
        << "offset " << r.ox << " angle " << r.theta << " tips " << std::hex << r.tipsEn;
  }
  // Version 1 over every sub-template: the rotation test comes first.
  tpl_ptr t;
  window(t.get(), 45);
  EXPECT_EQ(SxEnrollTipsAllTemplate(t.get(), 2, 2, 0, 80, 0, 10), -2);
  EXPECT_EQ(SxEnrollTipsAllTemplate(t.get(), 2, 2, 0, 40, 0, 0), -1);
  EXPECT_EQ(SxEnrollTipsAllTemplate(t.get(), 2, 2, 0, 60, 0, 0), 0);
  // The swipe pair forms.
  tpl_ptr near;
  window(near.get(), 3);
  EXPECT_EQ(SxSlideEnrollTipsTemplate(1, 1, near.get(), sub(2, 1), 40, 80, 0, 10), -1);
  EXPECT_EQ(SxSlideEnrollTipsTemplate(0x10001, 1, t.get(), sub(2, 1), 40, 80, 0, 10), -2);
}

TEST_F(enroll_match, required_image_and_overlap) {
  tpl_ptr a, b, far;
  window(a.get(), 0);
  window(b.get(), 30);  // 66 of 96 columns: 68 percent
  window(far.get(), 200);
  EXPECT_EQ(SxIsGetRequiredImage(a.get(), b.get(), 0), 0);
  EXPECT_EQ(SxIsGetRequiredImage(a.get(), b.get(), 60), 0);
  EXPECT_EQ(SxIsGetRequiredImage(a.get(), b.get(), 75), 1);
  EXPECT_EQ(SxIsGetRequiredImage(a.get(), b.get(), 101), 1);
  EXPECT_EQ(SxIsGetRequiredImage(a.get(), far.get(), 0), 2);
  EXPECT_NEAR(SxGetImageOverlap(a.get(), b.get()), 68, 2);
  EXPECT_EQ(SxGetImageOverlap(a.get(), far.get()), 0);
}

// ---- the update ----

class update_match : public enroll_match {
 protected:
  void SetUp() override {
    enroll_match::SetUp();
    enroll(0, {0, 40, 100, 2});
    ASSERT_EQ(SxSetTplValidFlag(0), 0);
    g_libState = 2;
  }
  static void candidate_at(float ox) {
    ST_TempUpdateInfor* c = gZarvoTempupdateInfor;
    window(&c->updateVerifyTemplate, ox);
    c->fingerId = 0;
    c->valid = 1;
    c->sampleArea = 90;
  }
};

TEST_F(update_match, a_new_area_is_added) {
  candidate_at(150);  // 46 columns shared with sub-template 2 only
  int32_t fid = 77;
  primkit::lib_log_capture cap(1);
  ASSERT_EQ(SxTemplateUpdate(1, &fid), 0);
  EXPECT_EQ(fid, 0);
  EXPECT_EQ(gUpdateTemplateId, 4);
  EXPECT_EQ(gZarvoMachInfo.updateIndex, 4);
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[0];
  ASSERT_EQ(f->currentSubtemplatesNum, 5);
  ST_ZarvoTemplate* s = sub(0, 4);
  ASSERT_NE(s->pTemplateFeature, nullptr);
  EXPECT_EQ(SxGet2BitValue(s->matchFlg, 2), 2);
  EXPECT_EQ(SxGet2BitValue(s->matchFlg, 1), 0);
  // Placed into 0 through 2.
  EXPECT_EQ(s->rootIndex, 0);
  EXPECT_NEAR(s->Hmatrix.m[2], 150, 2);
  EXPECT_NEAR(s->packedHmatrix[2].tx, 50, 1);
  // New pixels: 50 of 96 columns, rounded.
  EXPECT_NEAR(s->extraArea, 52, 2);
  EXPECT_TRUE(has_text(cap.texts(), "SxTemplateUpdate...updata success! condition: finger_id[0]->currentSubtemplatesNum(=5) < current_tpls(=48)"));
  // The candidate is used up.
  EXPECT_EQ(gZarvoTempupdateInfor->updateVerifyTemplate.pTemplateFeature, nullptr);
  EXPECT_EQ(SxTemplateUpdate(1, &fid), -1);
}

TEST_F(update_match, a_full_finger_replaces_a_redundant_sub_template) {
  gSensorInfor.alg_max_tpl_count = 4;
  candidate_at(150);
  int32_t fid = 77;
  primkit::lib_log_capture cap(1);
  ASSERT_EQ(SxTemplateUpdate(1, &fid), 0);
  EXPECT_EQ(fid, 0);
  // Sub-template 3 overlapped 0 by more than 80 percent and added nothing.
  EXPECT_EQ(gUpdateTemplateId, 3);
  EXPECT_TRUE(has_text(cap.texts(), "SxTemplateUpdate...updata success! condition: area is batter! replace template finger_id[0]"));
  ST_ZarvoTemplate* s = sub(0, 3);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 4);
  EXPECT_NEAR(s->Hmatrix.m[2], 150, 2);
  EXPECT_EQ(s->rootIndex, 0);
  // Its area refreshed from its link to 2.
  EXPECT_NEAR(s->extraArea, uncovered(46), 2);
}

TEST_F(update_match, adaptive_gate_holds_weak_candidates_only) {
  gSensorInfor.adjustMatchEn = 1;
  gSensorInfor.algoMode = 2;
  gAutoMatchLevelInfor.continueSucessMatchNum = 0;
  // A candidate that shares little: its best score is at most T(u) + 1 once
  // the update level is raised to it.
  int best = 0;
  for (int ox = 170; ox < 190 && (best < 1 || best > 21); ox += 2) {
    candidate_at(static_cast<float>(ox));
    best = 0;
    for (int i = 0; i < 4; ++i) {
      ST_HMatrix h{};
      best = std::max<int>(best, SxVerifyTwoTemplate(&gZarvoTempupdateInfor->updateVerifyTemplate, sub(0, i), &h, 0, 0));
    }
  }
  ASSERT_TRUE(best >= 1 && best <= 21) << best;
  int u = 0;
  while (u < 28 && gUpdateFarLevelTable[u] + 1 < best) ++u;
  ASSERT_GE(gUpdateFarLevelTable[u] + 1, best);
  SxSetUpdateTemplateFarLevel(static_cast<uint8_t>(u));
  gAutoMatchLevelInfor.continueSucessUpdateNum = 0;
  EXPECT_EQ(SxTemplateUpdate(1, nullptr), -2);
  EXPECT_EQ(gTemplateBuffInfor->addFlag, 1);
  // A strong one at the base level passes and starts the success count.
  SxSetUpdateTemplateFarLevel(16);
  candidate_at(150);
  ASSERT_EQ(SxTemplateUpdate(1, nullptr), 0);
  EXPECT_EQ(gAutoMatchLevelInfor.continueSucessUpdateNum, 1);
  EXPECT_EQ(gTemplateBuffInfor->addFlag, 0);
}

TEST_F(update_match, candidate_without_an_anchor_leads_itself) {
  // Two level-1 matches qualify without an anchor: the stored sub-template
  // has no known link and becomes its own root.
  enroll(1, {0, 4});
  ASSERT_EQ(SxSetTplValidFlag(1), 0);
  ST_TempUpdateInfor* c = gZarvoTempupdateInfor;
  window(&c->updateVerifyTemplate, 80);
  c->updateVerifyTemplate.rootIndex = 0;
  c->fingerId = 1;
  c->valid = 1;
  int lo = 1000, hi = 0;
  for (int i = 0; i < 2; ++i) {
    ST_HMatrix h{};
    const int sc = SxVerifyTwoTemplate(&c->updateVerifyTemplate, sub(1, i), &h, 0, 0);
    lo = std::min(lo, sc);
    hi = std::max(hi, sc);
  }
  int u = 2;
  while (u < 28 && gUpdateFarLevelTable[u] <= hi) ++u;
  ASSERT_TRUE(gUpdateFarLevelTable[u] > hi && gUpdateFarLevelTable[u - 1] <= lo) << lo << " " << hi;
  SxSetUpdateTemplateFarLevel(static_cast<uint8_t>(u));
  int32_t fid = 9;
  ASSERT_EQ(SxTemplateUpdate(1, &fid), 0);
  EXPECT_EQ(fid, 1);
  const ST_ZarvoTemplate* s = sub(1, 2);
  EXPECT_EQ(s->rootIndex, 2);
  EXPECT_EQ(s->matchFlg[0], 0);  // level 1 is not kept in the new flags
  EXPECT_NEAR(s->extraArea, uncovered(20), 2);
}

TEST_F(update_match, limits_below_the_count_or_beyond_the_record) {
  // A limit lowered below what enrollment left still gives every
  // sub-template its transform (the sanitizers watch the writes).
  gSensorInfor.alg_max_tpl_count = 2;
  candidate_at(150);
  EXPECT_EQ(SxTemplateUpdate(1, nullptr), 0);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 4);
  EXPECT_EQ(gUpdateTemplateId, 3);
  // A limit beyond the record's 96 slots stops adding at 96.
  gSensorInfor.alg_max_tpl_count = 500;
  gEnrolledTemplate[0]->currentSubtemplatesNum = 96;
  for (int i = 4; i < 96; ++i) window(sub(0, i), 230);
  candidate_at(150);
  const int r = SxTemplateUpdate(1, nullptr);
  EXPECT_TRUE(r == 0 || r == -1) << r;
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 96);
}

TEST_F(update_match, negative_buffer_is_cleared_by_a_matching_accepted_sample) {
  gSensorInfor.negativeTemplateBuffEn = 1;
  ST_TempUpdateInfor* c = gZarvoTempupdateInfor;
  window(&c->updateVerifyTemplate, 150);
  c->candidateFlag = 1;
  SxTemplateUpdate(0, nullptr);  // a failed identification stores it
  ASSERT_EQ(gZarvoNegativeTempalteBufInfor->valid[0], 1);
  window(&c->updateVerifyTemplate, 230);  // shares nothing with it
  c->candidateFlag = 1;
  SxTemplateUpdate(0, nullptr);
  ASSERT_EQ(gZarvoNegativeTempalteBufInfor->valid[1], 1);
  candidate_at(130);
  SxTemplateUpdate(1, nullptr);
  EXPECT_EQ(gZarvoNegativeTempalteBufInfor->valid[0], 0);
  EXPECT_EQ(gZarvoNegativeTempalteBufInfor->valid[1], 1);
}

TEST_F(update_match, template_buffer_groups_confirms_and_updates) {
  gSensorInfor.templateBuffEn = 1;
  ST_TemplateBuffInfor* b = gTemplateBuffInfor;
  tpl_ptr a, a2, other;
  window(a.get(), 150);
  window(a2.get(), 156);
  window(other.get(), 10);  // matches the finger, not the buffered samples
  ASSERT_EQ(SxTemplateBuffRefresh(a.get(), 1, 255), 0);
  ASSERT_EQ(SxTemplateBuffRefresh(a2.get(), 1, 255), 0);
  // The second joins the first's group; the first now leads through slot 1.
  EXPECT_EQ(b->slotIndex[0], b->slotIndex[1]);
  EXPECT_EQ(b->slotFlag[b->slotIndex[1]], 1);
  ASSERT_EQ(SxTemplateBuffRefresh(other.get(), 1, 255), 0);
  EXPECT_EQ(b->slotIndex[2], 2);
  // A matched sample near them confirms both for finger 0.
  tpl_ptr m;
  window(m.get(), 152);
  ASSERT_EQ(SxTemplateBuffRefresh(m.get(), 0, 0), 0);
  EXPECT_EQ(b->slotFingerId[0], 0);
  EXPECT_EQ(b->slotFingerId[1], 0);
  EXPECT_TRUE(b->slotUsed[0] >= 2 && b->slotUsed[1] >= 2);
  EXPECT_EQ(b->slotUsed[2], 1);
  // The enhanced update feeds them to the finger.
  b->refreshFlag = 255;
  const int before = gEnrolledTemplate[0]->currentSubtemplatesNum;
  ASSERT_EQ(SxTemplateUpdateEnhance(), 0);
  EXPECT_EQ(gZarvoMachInfo.buffEnMatchCnt, 2);
  EXPECT_GE(gZarvoMachInfo.buffEnUpdateCnt, 1);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, before + gZarvoMachInfo.buffEnUpdateCnt);
  EXPECT_EQ(gZarvoMachInfo.buffEnUpdateIndex[0], before);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(b->slotFingerId[i], 255) << i;
  EXPECT_EQ(b->slotUsed[2], 1);
}

// ---- prints ----

TEST_F(enroll_match, impressions_of_a_generated_finger) {
  const fingergen::master m = feattest::test_master(21);
  const fingergen::master other = feattest::test_master(22);
  const fingergen::placement places[] = {
      {0.0f, 120.0f, 140.0f}, {12.0f, 128.0f, 134.0f}, {-8.0f, 110.0f, 150.0f}, {4.0f, 124.0f, 160.0f},
      {0.0f, 140.0f, 130.0f}, {-15.0f, 118.0f, 138.0f},
  };
  int n = 0;
  for (const fingergen::placement& p : places) {
    const auto imp = feattest::test_impression(m, static_cast<uint64_t>(n + 1), 96, 96, p);
    tpl_ptr t;
    ASSERT_TRUE(verifykit::template_of_image(imp.grey, 96, 96, t.get()));
    ASSERT_EQ(SxEnrollByTemplate(t.get(), 3, static_cast<int16_t>(n), nullptr), 0) << n;
    ++n;
  }
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[3];
  ASSERT_EQ(f->currentSubtemplatesNum, 6);
  // Overlapping impressions of one finger link up and share area.
  int linked = 0;
  for (int i = 1; i < 6; ++i) linked += f->subtemplates[i].rootIndex != i ? 1 : 0;
  EXPECT_GE(linked, 3);
  EXPECT_LT(f->enrollArea, 600);
  // The impression at 12 degrees placed into the first one: its angle.
  if (f->subtemplates[1].rootIndex == 0) {
    EXPECT_NEAR(std::fabs(f->subtemplates[1].Hmatrix.angle), 12.0f * 3.1415927f / 180.0f, 0.06);
  }
  // Another finger's impression matches none of them: the tips take it.
  const auto imp = feattest::test_impression(other, 9, 96, 96, places[0]);
  tpl_ptr t;
  ASSERT_TRUE(verifykit::template_of_image(imp.grey, 96, 96, t.get()));
  EXPECT_EQ(SxEnrollTipsTemplate(0x6, t.get(), 3, 6, 40, 80, 0, 10), 0);
  EXPECT_EQ(SxIsGetRequiredImage(&f->subtemplates[0], t.get(), 50), 2);
  // The same place again is refused as overlapping.
  const auto again = feattest::test_impression(m, 20, 96, 96, places[5]);
  ASSERT_TRUE(verifykit::template_of_image(again.grey, 96, 96, t.get()));
  EXPECT_EQ(SxEnrollTipsTemplate(1, t.get(), 3, 6, 40, 80, 0, 10), -1);
}

TEST_F(enroll_match, windows_of_a_real_print) {
  primkit::image<uint8_t> f1;
  if (!primkit::load_fingerprint("uareu/f01_1.pgm", &f1)) GTEST_SKIP() << "no fingerprint data";
  // Windows of one impression, moving right by 10 and down by 14.
  const int offsets[][2] = {{130, 110}, {144, 120}, {158, 130}};
  for (int i = 0; i < 3; ++i) {
    const auto w = primkit::crop(f1, offsets[i][0], offsets[i][1], 96, 96);
    tpl_ptr t;
    ASSERT_TRUE(verifykit::template_of_image(w.px, 96, 96, t.get()));
    ASSERT_EQ(SxEnrollByTemplate(t.get(), 4, static_cast<int16_t>(i), nullptr), 0);
  }
  const ST_ZarvoTemplate* s1 = &gEnrolledTemplate[4]->subtemplates[1];
  ASSERT_EQ(s1->rootIndex, 0);
  EXPECT_NEAR(s1->Hmatrix.m[2], 10, 2);
  EXPECT_NEAR(s1->Hmatrix.m[5], 14, 2);
  const ST_ZarvoTemplate* s2 = &gEnrolledTemplate[4]->subtemplates[2];
  EXPECT_EQ(s2->rootIndex, 0);
  EXPECT_LT(s2->extraArea, 60);
}

}  // namespace
