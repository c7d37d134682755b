// The template update without a real match: refusals and the exit step,
// the adaptive gate, the replacement rules, the replacement's relinking and
// area refresh, the negative buffer's store and the template buffer's ring.
// Paths that need matching templates are in enroll_match_test.cpp.
#include "SxAlg/enroll.h"
#include "alg_kit.h"

namespace {

using algtest::alg_test;
using algtest::tpl_ptr;

void set_bit(uint8_t* mask, int i) { mask[i >> 3] = static_cast<uint8_t>(mask[i >> 3] | (1u << (i & 7))); }
void mask_rect(ST_ZarvoTemplate* t, int x0, int y0, int x1, int y1) {
  std::memset(t->templatePixValid, 0, sizeof t->templatePixValid);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) set_bit(t->templatePixValid, y * 96 + x);
}
ST_HMatrix shift(float tx, float ty) { return ST_HMatrix{{1, 0, tx, 0, 1, ty, 0, 0, 1}, 0}; }

bool has_text(const std::vector<std::string>& texts, const std::string& want) {
  for (const auto& t : texts)
    if (t.find(want) != std::string::npos) return true;
  return false;
}

class update_test : public alg_test {
 protected:
  void SetUp() override {
    alg_test::SetUp();
    ASSERT_EQ(SxInitAlgorithm(), 0);
    gSensorInfor.algoMode = 1;
  }
  // A candidate for finger f as verification leaves it.
  static void set_candidate(int f, int seed = 50) {
    ST_TempUpdateInfor* c = gZarvoTempupdateInfor;
    algtest::fill_template(&c->updateVerifyTemplate, 6, 6, seed);
    std::memset(c->updateVerifyTemplate.matchFlg, 0, sizeof c->updateVerifyTemplate.matchFlg);
    c->fingerId = static_cast<int16_t>(f);
    c->valid = 1;
    c->sampleArea = 80;
  }
  static ST_TempUpdateInfor* cand() { return gZarvoTempupdateInfor; }
};

TEST_F(update_test, refusals_free_the_candidate) {
  algtest::fill_finger(0, {{3, 3}, {3, 3}});
  struct row {
    uint8_t update;
    uint16_t valid;
    int16_t finger;
    uint8_t mode;
    uint16_t area;
    const char* text;
  };
  const row rows[] = {
      {0, 1, 0, 1, 80, "SxTemplateUpdate...error, update = 0, ret = -1"},
      {1, 0, 0, 1, 80, "SxTemplateUpdate...error, update decision disable, ret = -1"},
      {1, 1, 5, 1, 80, "SxTemplateUpdate...finger_id > 4, error, ret = -1"},
      {1, 1, 255, 1, 80, "SxTemplateUpdate...finger_id > 4, error, ret = -1"},
      {1, 1, 0, 3, 40, "SxTemplateUpdate...imageArea < 40, error, ret = -1"},
  };
  gSensorInfor.adjustMatchEn = 1;
  for (const row& r : rows) {
    set_candidate(0);
    cand()->valid = r.valid;
    cand()->fingerId = r.finger;
    cand()->sampleArea = r.area;
    gSensorInfor.algoMode = r.mode;
    gAutoMatchLevelInfor.continueSucessUpdateNum = 4;
    gTemplateBuffInfor->addFlag = 1;
    gUpdateTemplateId = 17;
    int32_t fid = 99;
    primkit::lib_log_capture cap(1);
    EXPECT_EQ(SxTemplateUpdate(r.update, &fid), -1) << r.text;
    EXPECT_TRUE(has_text(cap.texts(), r.text)) << r.text;
    EXPECT_EQ(fid, 99);
    EXPECT_EQ(cand()->updateVerifyTemplate.pTemplateFeature, nullptr);
    EXPECT_EQ(gTemplateBuffInfor->addFlag, 0);
    EXPECT_EQ(gAutoMatchLevelInfor.continueSucessUpdateNum, 0);
    EXPECT_EQ(gUpdateTemplateId, 17);  // refusals leave it
  }
  // A used-up candidate: the second call refuses.
  set_candidate(0);
  gSensorInfor.algoMode = 1;
  SxTemplateUpdate(1, nullptr);
  EXPECT_EQ(SxTemplateUpdate(1, nullptr), -1);
  // Sample area 41 passes the algorithm-mode-3 gate.
  set_candidate(0);
  gSensorInfor.algoMode = 3;
  cand()->sampleArea = 41;
  EXPECT_EQ(SxTemplateUpdate(1, nullptr), -2);
}

TEST_F(update_test, no_state_is_refused) {
  SxReleaseAlgorithm();
  int32_t fid = 3;
  EXPECT_EQ(SxTemplateUpdate(1, &fid), -1);
  EXPECT_EQ(fid, 3);
}

TEST_F(update_test, unmatched_candidate_is_not_wanted) {
  // A finger still being enrolled (valid 0) never scores.
  algtest::fill_finger(1, {{3, 3}, {3, 3}, {3, 3}});
  set_candidate(1);
  gSensorInfor.adjustMatchEn = 0;
  gAutoMatchLevelInfor.continueSucessUpdateNum = 4;
  int32_t fid = 77;
  primkit::lib_log_capture cap(1);
  EXPECT_EQ(SxTemplateUpdate(1, &fid), -2);
  const auto t = cap.texts();
  EXPECT_TRUE(has_text(t, "SxTemplateUpdate...finger_id[1]->subtemplates_num= 3"));
  EXPECT_TRUE(has_text(t, "SxTemplateUpdate...finger_id[1]->currentSubtemplatesNum(= 3) < 48"));
  EXPECT_TRUE(has_text(t, "SxTemplateUpdate...updatE FAIL, ret = -2"));
  EXPECT_TRUE(has_text(t, "SxTemplateUpdate...continueSucessUpdateNum = 4"));
  EXPECT_EQ(fid, 77);
  EXPECT_EQ(gUpdateTemplateId, 255);
  EXPECT_EQ(gTemplateBuffInfor->addFlag, 1);
  EXPECT_EQ(gEnrolledTemplate[1]->currentSubtemplatesNum, 3);
  // A full finger says "update FAIL".
  set_candidate(1);
  gSensorInfor.alg_max_tpl_count = 3;
  primkit::lib_log_capture cap2(1);
  EXPECT_EQ(SxTemplateUpdate(1, &fid), -2);
  EXPECT_TRUE(has_text(cap2.texts(), "SxTemplateUpdate...update FAIL, ret = -2"));
}

TEST_F(update_test, adaptive_gate_needs_all_four_conditions) {
  algtest::fill_finger(2, {{3, 3}, {3, 3}});
  gSensorInfor.adjustMatchEn = 1;
  struct row {
    uint8_t mode, successes, updates;
    bool gated;
  };
  const row rows[] = {
      {2, 0, 0, true}, {4, 2, 0, true}, {1, 0, 0, false}, {2, 3, 0, false}, {4, 0, 1, false},
  };
  for (const row& r : rows) {
    set_candidate(2);
    gSensorInfor.algoMode = r.mode;
    gAutoMatchLevelInfor.continueSucessMatchNum = r.successes;
    gAutoMatchLevelInfor.continueSucessUpdateNum = r.updates;
    primkit::lib_log_capture cap(1);
    EXPECT_EQ(SxTemplateUpdate(1, nullptr), -2);
    const auto t = cap.texts();
    char want[256];
    std::snprintf(want, sizeof want,
                  "SxTemplateUpdate...NO need update, ucMaxMatchPointNum( = 0) <= updateFarLevel + 1( = %d), "
                  "continueSucessUpdateNum( = 0) < 1, continueSucessMatchNum( = %d) < 3",
                  gUpdateFarLevelTable[gSensorInfor.updateFarLevel] + 1, r.successes);
    EXPECT_EQ(has_text(t, want), r.gated) << int(r.mode) << "/" << int(r.successes) << "/" << int(r.updates);
    EXPECT_EQ(has_text(t, "updatE FAIL"), !r.gated);
    EXPECT_EQ(gTemplateBuffInfor->addFlag, 1);
    EXPECT_EQ(gAutoMatchLevelInfor.continueSucessUpdateNum, 0);
  }
}

TEST_F(update_test, allocation_failures_end_with_minus_1_and_free_everything) {
  algtest::fill_finger(0, {{3, 3}, {3, 3}});
  gSensorInfor.alg_max_tpl_count = 4;
  // Allocation 1 of the call is the coverage map, 2 the pointer array, 3..6
  // the transforms.
  for (uint64_t k = 1; k <= 6; ++k) {
    set_candidate(0);
    primkit::heap_watch w;
    trusty::host::heap_fail_nth(k);
    EXPECT_EQ(SxTemplateUpdate(1, nullptr), -1) << k;
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(cand()->updateVerifyTemplate.pTemplateFeature, nullptr);
    // The candidate's own features went too.
    EXPECT_EQ(w.new_blocks(), -1) << k;
  }
}

// ---- replacement rules ----

struct rule_case {
  const char* name;
  std::vector<uint8_t> extra;      // extraArea per sub-template
  std::vector<uint8_t> area;       // templateArea per sub-template
  std::vector<uint8_t> newFlags;   // candidate's new flag per sub-template
  std::vector<int> own3;           // sub-templates whose own matchFlg holds a 3
  uint8_t newExtra, candArea;
  int k, rule;
};

TEST_F(update_test, replacement_rules) {
  const rule_case cases[] = {
      {"rule 1: overlapped by the candidate, smallest extra", {20, 5, 7, 30}, {50, 50, 50, 50}, {3, 0, 3, 3}, {},
       25, 60, 2, 1},
      {"rule 1 tie: lowest index", {7, 5, 7}, {50, 50, 50}, {3, 2, 3}, {}, 25, 60, 0, 1},
      {"rule 1 needs extra below the new", {30, 40}, {50, 50}, {3, 3}, {1}, 25, 60, -1, 0},
      {"rule 2: overlapping another", {30, 9, 12}, {50, 50, 50}, {0, 2, 0}, {0, 2}, 20, 60, 2, 2},
      {"rule 3: smallest extra below 100 with a margin", {10, 100, 40}, {50, 50, 50}, {0, 0, 0}, {}, 13, 60, 0, 3},
      {"rule 3 margin too small", {10, 100, 40}, {50, 50, 50}, {0, 0, 0}, {}, 12, 50, -1, 0},
      {"rule 3: 9 against 12 qualifies", {9, 100}, {50, 50}, {0, 0}, {}, 12, 60, 0, 3},
      {"rule 4: smallest area among those no more useful", {12, 11, 50}, {40, 30, 10}, {0, 0, 0}, {}, 12, 45, 1, 4},
      {"rule 4 needs a smaller area than the candidate", {12, 12}, {40, 45}, {0, 0}, {}, 12, 40, -1, 0},
      {"all at 100 and areas at 100", {100, 100}, {100, 100}, {0, 0}, {}, 100, 100, -1, 0},
  };
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[0];
  for (const rule_case& c : cases) {
    std::memset(static_cast<void*>(f), 0, sizeof *f);
    uint8_t flags[25] = {};
    for (size_t i = 0; i < c.extra.size(); ++i) {
      f->subtemplates[i].extraArea = c.extra[i];
      f->subtemplates[i].templateArea = c.area[i];
      SxSet2BitValue(flags, static_cast<uint32_t>(i), c.newFlags[i]);
    }
    // Own 3s sit at entries the rule reads (0 .. maxTpl - 1).
    for (int i : c.own3) SxSet2BitValue(f->subtemplates[i].matchFlg, 3, 3);
    int rule = 0;
    EXPECT_EQ(SxPickReplacement(f, static_cast<int>(c.extra.size()), 4, flags, c.newExtra, c.candArea, &rule), c.k)
        << c.name;
    if (c.k >= 0) {
      EXPECT_EQ(rule, c.rule) << c.name;
    }
  }
  // Rule 2 reads only the entries below the limit.
  std::memset(static_cast<void*>(f), 0, sizeof *f);
  f->subtemplates[0].extraArea = 100;
  f->subtemplates[1].extraArea = 5;
  f->subtemplates[1].templateArea = 100;
  SxSet2BitValue(f->subtemplates[1].matchFlg, 4, 3);
  uint8_t none[25] = {};
  int rule = 0;
  EXPECT_EQ(SxPickReplacement(f, 2, 4, none, 6, 50, &rule), -1);
  EXPECT_EQ(SxPickReplacement(f, 2, 5, none, 6, 50, &rule), 1);
  EXPECT_EQ(rule, 2);
}

// ---- replacement and the area refresh ----

TEST_F(update_test, extra_area_refresh_from_the_links) {
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[3];
  f->currentSubtemplatesNum = 4;
  for (int i = 0; i < 4; ++i) {
    mask_rect(&f->subtemplates[i], 0, 0, 96, 96);
    f->subtemplates[i].extraArea = 77;
  }
  ST_ZarvoTemplate* s = f->subtemplates;
  s[0].rootIndex = 0;               // leads itself: untouched
  s[1].rootIndex = 0;               // 10 columns beyond its root
  s[1].Hmatrix = shift(10, 0);
  s[2].rootIndex = 2;               // leads itself
  s[3].rootIndex = 0;               // through its root and a packed link to 2
  s[3].Hmatrix = shift(0, 48);
  SxSet2BitValue(s[3].matchFlg, 2, 2);
  s[3].packedHmatrix[2] = {0, -30, 0};
  ASSERT_EQ(SxTemplateExtraAreaRefresh(3, 0), 0);
  EXPECT_EQ(s[0].extraArea, 77);
  EXPECT_EQ(s[2].extraArea, 77);
  // 86 of 96 columns land on the root: 10 x 96 pixels stay uncovered.
  EXPECT_EQ(s[1].extraArea, 10 * 96 * 100 / 9216);
  // The root covers rows 0..47, the link to 2 (shift -30) rows 30..95: all.
  // Sub-template 1 shares the root; its inverse link (-10, 0) after (0, 48)
  // adds nothing new.
  EXPECT_EQ(s[3].extraArea, 0);
  // From start 2 on, sub-template 1 keeps what it has.
  s[1].extraArea = 55;
  ASSERT_EQ(SxTemplateExtraAreaRefresh(3, 2), 0);
  EXPECT_EQ(s[1].extraArea, 55);
  // No memory: -1 and nothing changed.
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxTemplateExtraAreaRefresh(3, 0), -1);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(s[1].extraArea, 55);
  // A link to a root beyond the record adds nothing instead of reading past it.
  s[1].rootIndex = 300;
  ASSERT_EQ(SxTemplateExtraAreaRefresh(3, 1), 0);
  EXPECT_EQ(s[1].extraArea, 100);
}

TEST_F(update_test, replace_relinks_later_sub_templates) {
  algtest::fill_finger(2, {{3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}});
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[2];
  ST_ZarvoTemplate* s = f->subtemplates;
  for (int i = 0; i < 5; ++i) s[i].rootIndex = static_cast<uint16_t>(i == 0 ? 0 : 1);
  s[1].rootIndex = 1;
  tpl_ptr src;
  algtest::fill_template(src.get(), 7, 2, 60);
  src->rootIndex = 1;
  uint8_t coin[25] = {};
  SxSet2BitValue(coin, 3, 2);
  std::memset(src->packedHmatrix, 0x21, sizeof src->packedHmatrix);
  const ST_HMatrix h4 = s[4].Hmatrix;
  ASSERT_EQ(SxTemplateReplace(2, 1, src.get(), coin), 0);
  // Content, own features, the given levels and the source's packed links.
  EXPECT_EQ(s[1].nFeatureNum[0], 7);
  ASSERT_NE(s[1].pTemplateFeature, nullptr);
  EXPECT_NE(s[1].pTemplateFeature, src->pTemplateFeature);
  EXPECT_EQ(std::memcmp(s[1].pTemplateFeature, src->pTemplateFeature, 9 * sizeof(ST_Feature)), 0);
  EXPECT_EQ(std::memcmp(s[1].matchFlg, coin, 25), 0);
  EXPECT_EQ(std::memcmp(s[1].packedHmatrix, src->packedHmatrix, sizeof src->packedHmatrix), 0);
  // Sub-templates 2..4 lost their root and lead themselves; the finger is
  // still being enrolled (valid 0), so nothing is relinked by matching.
  for (int j = 2; j < 5; ++j) EXPECT_EQ(s[j].rootIndex, j);
  EXPECT_EQ(std::memcmp(&s[4].Hmatrix, &h4, sizeof h4), 0);
  EXPECT_EQ(s[0].rootIndex, 0);

  EXPECT_EQ(SxTemplateReplace(2, 1, nullptr, coin), -1);
  EXPECT_EQ(SxTemplateReplace(2, 1, src.get(), nullptr), -1);
  EXPECT_EQ(SxTemplateReplace(2, 5, src.get(), coin), -1);
  EXPECT_EQ(SxTemplateReplace(6, 0, src.get(), coin), -1);
  tpl_ptr bare;
  EXPECT_EQ(SxTemplateReplace(2, 1, bare.get(), coin), -1);
  // A failed feature copy clears the slot.
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxTemplateReplace(2, 2, src.get(), coin), -1);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(s[2].pTemplateFeature, nullptr);
  EXPECT_EQ(s[2].nFeatureNum[0], 0);
}

// ---- the negative buffer ----

TEST_F(update_test, negative_buffer_stores_flagged_samples) {
  ST_NegativeTemplateBufInfor* nb = gZarvoNegativeTempalteBufInfor;
  set_candidate(0);
  cand()->candidateFlag = 1;
  EXPECT_EQ(SxNegativeTemplateBufUpdate(0), 0);  // switched off
  EXPECT_EQ(nb->valid[0], 0);
  gSensorInfor.negativeTemplateBuffEn = 1;
  nb->position = 62;
  nb->valid[62] = 1;
  nb->hit[63] = 1;
  EXPECT_EQ(SxNegativeTemplateBufUpdate(0), 0);
  // 62 and 63 are taken: the sample goes to 0, the ring moves to 1.
  EXPECT_EQ(nb->valid[0], 1);
  EXPECT_EQ(nb->position, 1);
  ASSERT_NE(nb->zarvoTemplateBuffArray[0].pTemplateFeature, nullptr);
  EXPECT_NE(nb->zarvoTemplateBuffArray[0].pTemplateFeature, cand()->updateVerifyTemplate.pTemplateFeature);
  // Not flagged: nothing stored.
  cand()->candidateFlag = 0;
  EXPECT_EQ(SxNegativeTemplateBufUpdate(0), 0);
  EXPECT_EQ(nb->valid[1], 0);
  // An accepted sample that matches nothing clears nothing.
  EXPECT_EQ(SxNegativeTemplateBufUpdate(1), 0);
  EXPECT_EQ(nb->valid[0], 1);
  // All 64 taken: after 64 steps the slot reached is overwritten.
  std::memset(nb->valid, 1, sizeof nb->valid);
  cand()->candidateFlag = 1;
  nb->position = 5;
  EXPECT_EQ(SxNegativeTemplateBufUpdate(0), 0);
  EXPECT_EQ(nb->position, 6);
  // A failed copy leaves the overwritten slot empty, not valid without features.
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxNegativeTemplateBufUpdate(0), 0);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(nb->valid[6], 0);
  EXPECT_EQ(nb->zarvoTemplateBuffArray[6].pTemplateFeature, nullptr);
  // The update refused at the start still stores the flagged sample.
  nb->position = 6;
  SxTemplateUpdate(0, nullptr);
  EXPECT_EQ(nb->valid[6], 1);
  // No features: -1.
  EXPECT_EQ(SxNegativeTemplateBufUpdate(0), -1);
}

// ---- the template buffer ----

class buffer_test : public update_test {
 protected:
  void SetUp() override {
    update_test::SetUp();
    gSensorInfor.templateBuffEn = 1;
  }
  static ST_TemplateBuffInfor* b() { return gTemplateBuffInfor; }
};

TEST_F(buffer_test, unmatched_samples_fill_the_ring) {
  tpl_ptr t;
  algtest::fill_template(t.get(), 4, 4, 9);
  for (int i = 0; i < 16; ++i) {
    ASSERT_EQ(SxTemplateBuffRefresh(t.get(), 1, 255), 0);
    EXPECT_EQ(b()->slotUsed[i], 1);
    EXPECT_EQ(b()->slotIndex[i], i);
    EXPECT_EQ(b()->slotFlag[i], 0);
    ASSERT_NE(b()->bufTemplates[i].pTemplateFeature, nullptr);
  }
  EXPECT_EQ(b()->bufCount, 0);
  // Full: the next sample overwrites ring position 0.
  tpl_ptr u;
  algtest::fill_template(u.get(), 2, 2, 10);
  primkit::heap_watch w;
  ASSERT_EQ(SxTemplateBuffRefresh(u.get(), 1, 255), 0);
  EXPECT_EQ(w.new_blocks(), 0);  // the old copy was freed
  EXPECT_EQ(b()->bufTemplates[0].nFeatureNum[0], 2);
  EXPECT_EQ(b()->bufCount, 1);
  // Switched off, or a template without features: nothing.
  tpl_ptr bare;
  EXPECT_EQ(SxTemplateBuffRefresh(bare.get(), 1, 255), 0);
  EXPECT_EQ(b()->bufCount, 1);
  gSensorInfor.templateBuffEn = 0;
  EXPECT_EQ(SxTemplateBuffRefresh(u.get(), 1, 255), 0);
  EXPECT_EQ(b()->bufCount, 1);
}

TEST_F(buffer_test, confirm_needs_a_score_and_add_flag_turns_it_into_add) {
  tpl_ptr t;
  algtest::fill_template(t.get(), 4, 4, 9);
  ASSERT_EQ(SxTemplateBuffRefresh(t.get(), 1, 255), 0);
  primkit::lib_log_capture cap(1);
  ASSERT_EQ(SxTemplateBuffRefresh(t.get(), 0, 2), 0);
  const auto texts = cap.texts();
  EXPECT_TRUE(has_text(texts, "SxTemplateBuffRefresh...match ok"));
  char want[96];
  std::snprintf(want, sizeof want, "SxTemplateBuffRefresh...match score = 0, thr = %d",
                gUpdateFarLevelTable[gSensorInfor.updateFarLevel]);
  EXPECT_TRUE(has_text(texts, want));
  // Score 0 is below V + 2: nothing confirmed, no finger assigned.
  EXPECT_EQ(b()->slotUsed[0], 1);
  for (uint8_t v : b()->slotFingerId) EXPECT_EQ(v, 255);
  EXPECT_EQ(b()->bufCount, 1);
  // After a refused update the matched sample is stored instead.
  b()->addFlag = 1;
  ASSERT_EQ(SxTemplateBuffRefresh(t.get(), 0, 2), 0);
  EXPECT_EQ(b()->slotUsed[1], 1);
  EXPECT_EQ(b()->bufCount, 2);
  // matchFail other than 0 and 1 does nothing.
  b()->addFlag = 0;
  ASSERT_EQ(SxTemplateBuffRefresh(t.get(), 7, 2), 0);
  EXPECT_EQ(b()->bufCount, 2);
}

TEST_F(buffer_test, enhance_refreshes_from_the_hand_over) {
  EXPECT_EQ(SxTemplateUpdateEnhance(), 0);
  // Not matched: the sample joins the buffer and its copy is released.
  algtest::fill_template(&b()->currentTemplate, 3, 3, 11);
  b()->refreshFlag = 0;
  gZarvoMachInfo.buffEnTotalCnt = 4;
  ASSERT_EQ(SxTemplateUpdateEnhance(), 0);
  EXPECT_EQ(b()->slotUsed[0], 1);
  EXPECT_EQ(b()->currentTemplate.pTemplateFeature, nullptr);
  EXPECT_EQ(gZarvoMachInfo.buffEnMatchCnt, 0);
  EXPECT_EQ(gZarvoMachInfo.buffEnUpdateCnt, 0);
  EXPECT_EQ(gZarvoMachInfo.buffEnTotalCnt, 5);
  for (uint8_t v : gZarvoMachInfo.buffEnUpdateIndex) EXPECT_EQ(v, 255);
  // Matched: confirmation (nothing scores here), refreshFlag drops to 0.
  algtest::fill_template(&b()->currentTemplate, 3, 3, 12);
  b()->refreshFlag = 1;
  b()->lastFingerId = 1;
  ASSERT_EQ(SxTemplateUpdateEnhance(), 0);
  EXPECT_EQ(b()->refreshFlag, 0);
  EXPECT_EQ(b()->currentTemplate.pTemplateFeature, nullptr);
  EXPECT_EQ(b()->bufCount, 1);
  EXPECT_EQ(gZarvoMachInfo.buffEnTotalCnt, 6);
  // Nothing to do (255): no refresh.
  b()->refreshFlag = 255;
  ASSERT_EQ(SxTemplateUpdateEnhance(), 0);
  EXPECT_EQ(b()->bufCount, 1);
}

TEST_F(buffer_test, confirmed_slot_that_fails_to_update_stays_and_regroups) {
  algtest::fill_finger(0, {{3, 3}, {3, 3}});
  tpl_ptr t;
  algtest::fill_template(t.get(), 4, 4, 9);
  for (int i = 0; i < 3; ++i) SxTemplateBuffRefresh(t.get(), 1, 255);
  // Slot 0 confirmed for finger 0 with slot 2 in its group; slot 1 for a
  // finger outside 0..4.
  b()->slotUsed[0] = 2;
  b()->slotFingerId[0] = 0;
  b()->slotUsed[1] = 2;
  b()->slotFingerId[1] = 7;
  b()->slotUsed[2] = 3;
  b()->slotIndex[2] = 0;
  b()->slotFingerId[2] = 0;
  b()->refreshFlag = 255;
  ASSERT_EQ(SxTemplateUpdateEnhance(), 0);
  EXPECT_EQ(gZarvoMachInfo.buffEnMatchCnt, 3);
  EXPECT_EQ(gZarvoMachInfo.buffEnUpdateCnt, 0);  // finger 0 is not valid: nothing scores
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(b()->slotUsed[i], 1) << i;
    EXPECT_EQ(b()->slotFingerId[i], 255) << i;
  }
  EXPECT_EQ(b()->slotIndex[2], 0);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 2);
}

}  // namespace
