// Enrollment by template without a real match: the bookkeeping of the first
// and later sub-templates, the refusals, allocation failures, the coverage
// map, the overlap measures, the tip rules and the spatial filter entry.
// Paths that need two templates to match are in enroll_match_test.cpp.
#include <cmath>

#include "SxAlg/enroll.h"
#include "alg_kit.h"
#include "spatial_filter.h"

namespace {

using algtest::alg_test;
using algtest::tpl_ptr;

void set_bit(uint8_t* mask, int i) { mask[i >> 3] = static_cast<uint8_t>(mask[i >> 3] | (1u << (i & 7))); }

// A template whose mask holds exactly the pixels inside [x0, x1) x [y0, y1).
void mask_rect(ST_ZarvoTemplate* t, int x0, int y0, int x1, int y1, int w = 96) {
  std::memset(t->templatePixValid, 0, sizeof t->templatePixValid);
  for (int y = y0; y < y1; ++y)
    for (int x = x0; x < x1; ++x) set_bit(t->templatePixValid, y * w + x);
}

ST_HMatrix shift(float tx, float ty, float angle = 0.0f) {
  return ST_HMatrix{{1, 0, tx, 0, 1, ty, 0, 0, 1}, angle};
}

class enroll_test : public alg_test {
 protected:
  void SetUp() override {
    alg_test::SetUp();
    ASSERT_EQ(SxInitAlgorithm(), 0);
  }
  static ST_ZarvoEnrollTemplate* finger(int i) { return gEnrolledTemplate[i]; }
};

TEST_F(enroll_test, first_sub_template_is_stored_without_matching) {
  tpl_ptr t;
  algtest::fill_template(t.get(), 12, 9, 7);
  std::memset(t->packedHmatrix, 0x33, sizeof t->packedHmatrix);
  ST_ZarvoEnrollTemplate* f = finger(2);
  f->currentSubtemplatesNum = 5;
  f->validFlg = 1;
  f->enrollArea = 17;
  f->enrollResultByte = 0x5A;
  uint8_t result = 0;
  ASSERT_EQ(SxEnrollByTemplate(t.get(), 2, 0, &result), 0);
  EXPECT_EQ(result, 0x5A);
  EXPECT_EQ(f->currentSubtemplatesNum, 1);
  EXPECT_EQ(f->validFlg, 0);
  EXPECT_EQ(f->enrollArea, 117);
  const ST_ZarvoTemplate& s = f->subtemplates[0];
  EXPECT_EQ(s.extraArea, 100);
  EXPECT_EQ(s.rootIndex, 0);
  for (const ST_PackedHmatrix& p : s.packedHmatrix) EXPECT_TRUE(p.tx == 0 && p.ty == 0 && p.angle == 0);
  EXPECT_EQ(std::memcmp(s.matchFlg, t->matchFlg, sizeof s.matchFlg), 0);
  EXPECT_EQ(std::memcmp(s.templatePixValid, t->templatePixValid, sizeof s.templatePixValid), 0);
  EXPECT_EQ(std::memcmp(&s.Hmatrix, &t->Hmatrix, sizeof s.Hmatrix), 0);
  // Its own copy of the features.
  ASSERT_NE(s.pTemplateFeature, nullptr);
  EXPECT_NE(s.pTemplateFeature, t->pTemplateFeature);
  EXPECT_EQ(std::memcmp(s.pTemplateFeature, t->pTemplateFeature, 21 * sizeof(ST_Feature)), 0);
}

TEST_F(enroll_test, later_sample_without_a_match_stays_its_own_root) {
  tpl_ptr a, b;
  algtest::fill_template(a.get(), 5, 5, 1);
  algtest::fill_template(b.get(), 6, 4, 2);
  std::memset(b->matchFlg, 0xFF, sizeof b->matchFlg);
  uint8_t r = 9;
  ASSERT_EQ(SxEnrollByTemplate(a.get(), 0, 0, &r), 0);
  ASSERT_EQ(SxEnrollByTemplate(b.get(), 0, 1, &r), 0);
  const ST_ZarvoTemplate& s = finger(0)->subtemplates[1];
  EXPECT_EQ(finger(0)->currentSubtemplatesNum, 2);
  EXPECT_EQ(s.rootIndex, 1);
  EXPECT_EQ(s.extraArea, 100);
  EXPECT_EQ(finger(0)->enrollArea, 200);
  EXPECT_EQ(std::memcmp(&s.Hmatrix, &b->Hmatrix, sizeof s.Hmatrix), 0);
  // The levels (all 0) replace what the template came with.
  for (uint8_t v : s.matchFlg) EXPECT_EQ(v, 0);
}

TEST_F(enroll_test, refusals) {
  tpl_ptr t;
  algtest::fill_template(t.get(), 3, 3, 4);
  struct row {
    int16_t finger, index;
    int32_t maxTpl;
    uint16_t count;  // the finger's count before the call
    const char* text;
  };
  const row rows[] = {
      {5, 1, 16, 0, "SxEnrollByTemplate...finger_id > 4, ret = -1"},
      {-1, 1, 16, 0, "SxEnrollByTemplate...finger_id > 4, ret = -1"},
      {1, 96, 96, 96, "SxEnrollByTemplate...enroll_index > 95, ret = -1"},
      {1, 16, 16, 16, "SxEnrollByTemplate...enroll_index > 15, ret = -1"},
      {1, -3, 16, 0, "SxEnrollByTemplate...enroll_index > 15, ret = -1"},
      {1, -3, 0, 0,
       "SxEnrollByTemplate...gEnrolledTemplate[1]->currentSubtemplatesNum(=0) >= MAX_SUBTEMPLATES_PER_FINGER(=96) or "
       "gSensorInfor.enrollMaxTplCount(=0)"},
      {1, 3, 16, 16,
       "SxEnrollByTemplate...gEnrolledTemplate[1]->currentSubtemplatesNum(=16) >= MAX_SUBTEMPLATES_PER_FINGER(=96) or "
       "gSensorInfor.enrollMaxTplCount(=16)"},
      // The sample must go into the next slot.
      {1, 2, 16, 4, "SxEnrollByTemplate...enroll_index(=2) != gEnrolledTemplate[1]->currentSubtemplatesNum(=4)"},
      {1, 5, 16, 4, "SxEnrollByTemplate...enroll_index(=5) != gEnrolledTemplate[1]->currentSubtemplatesNum(=4)"},
  };
  for (const row& r : rows) {
    gSensorInfor.enrollMaxTplCount = r.maxTpl;
    finger(1)->currentSubtemplatesNum = r.count;
    finger(1)->enrollArea = 55;
    primkit::lib_log_capture cap(1);
    uint8_t result = 0x77;
    EXPECT_EQ(SxEnrollByTemplate(t.get(), r.finger, r.index, &result), -1) << r.text;
    EXPECT_EQ(result, 0x77);
    EXPECT_EQ(finger(1)->currentSubtemplatesNum, r.count);
    EXPECT_EQ(finger(1)->enrollArea, 55);
    bool seen = false;
    for (const auto& x : cap.texts()) seen = seen || x.find(r.text) != std::string::npos;
    EXPECT_TRUE(seen) << r.text;
  }
}

TEST_F(enroll_test, null_template_at_index_0_still_restarts_the_finger) {
  finger(3)->currentSubtemplatesNum = 7;
  finger(3)->validFlg = 1;
  primkit::lib_log_capture cap(1);
  EXPECT_EQ(SxEnrollByTemplate(nullptr, 3, 0, nullptr), -1);
  EXPECT_EQ(finger(3)->currentSubtemplatesNum, 0);
  EXPECT_EQ(finger(3)->validFlg, 0);
  const auto texts = cap.texts();
  ASSERT_GE(texts.size(), 3u);
  EXPECT_NE(texts[0].find("SxEnrollByTemplate...finger_id = 3, enroll_index = 0"), std::string::npos);
  EXPECT_NE(texts[1].find("SxEnrollByTemplate...zarvo_template = NULL, ret = -1"), std::string::npos);
  EXPECT_NE(texts.back().find("SxEnrollByTemplate...leave, ret = -1"), std::string::npos);
}

TEST_F(enroll_test, template_counting_features_it_does_not_hold_is_refused) {
  tpl_ptr t;
  algtest::fill_template(t.get(), 3, 3, 4);
  SxSafeFree(t->pTemplateFeature);
  t->pTemplateFeature = nullptr;
  primkit::lib_log_capture cap(1);
  EXPECT_EQ(SxEnrollByTemplate(t.get(), 0, 0, nullptr), -1);
  EXPECT_EQ(finger(0)->currentSubtemplatesNum, 0);
  EXPECT_EQ(finger(0)->subtemplates[0].nFeatureNum[0], 0);
  bool seen = false;
  for (const auto& x : cap.texts())
    seen = seen || x.find("SxEnrollByTemplate...gEnrolledTemplate[0]->subtemplates[0].pTemplateFeature == NULL") !=
                       std::string::npos;
  EXPECT_TRUE(seen);
  // A template without features at all is enrolled (nothing to copy).
  tpl_ptr empty;
  EXPECT_EQ(SxEnrollByTemplate(empty.get(), 0, 0, nullptr), 0);
}

TEST_F(enroll_test, no_algorithm_state_is_refused) {
  SxReleaseAlgorithm();
  tpl_ptr t;
  algtest::fill_template(t.get(), 2, 2, 3);
  EXPECT_EQ(SxEnrollByTemplate(t.get(), 0, 0, nullptr), -1);
}

TEST_F(enroll_test, last_slot_of_a_full_sized_finger) {
  gSensorInfor.enrollMaxTplCount = 96;
  tpl_ptr t;
  algtest::fill_template(t.get(), 2, 1, 5);
  for (int i = 0; i < 96; ++i) ASSERT_EQ(SxEnrollByTemplate(t.get(), 4, static_cast<int16_t>(i), nullptr), 0) << i;
  EXPECT_EQ(finger(4)->currentSubtemplatesNum, 96);
  EXPECT_EQ(SxEnrollByTemplate(t.get(), 4, 96, nullptr), -1);
  // The last sample's packed transforms cover all 96 entries (the stand-in
  // or a non-match writes nothing: all zero).
  EXPECT_EQ(finger(4)->subtemplates[95].rootIndex, 95);
}

TEST_F(enroll_test, every_allocation_failure_leaves_the_finger_as_it_was) {
  tpl_ptr a, b;
  algtest::fill_template(a.get(), 4, 4, 1);
  algtest::fill_template(b.get(), 5, 3, 2);
  ASSERT_EQ(SxEnrollByTemplate(a.get(), 0, 0, nullptr), 0);
  ST_ZarvoEnrollTemplate* f = finger(0);
  auto op = [&]() {
    const int r = SxEnrollByTemplate(b.get(), 0, 1, nullptr);
    if (r == 0) {
      // Undo the success so that each run starts alike.
      SxFreeTemplateFeatures(&f->subtemplates[1]);
      std::memset(static_cast<void*>(&f->subtemplates[1]), 0, sizeof f->subtemplates[1]);
      f->currentSubtemplatesNum = 1;
      f->enrollArea -= 100;
      return true;
    }
    EXPECT_EQ(f->currentSubtemplatesNum, 1);
    EXPECT_EQ(f->subtemplates[1].pTemplateFeature, nullptr);
    EXPECT_EQ(f->enrollArea, 100);
    return false;
  };
  // The matcher's own allocations may fail without failing the sample (it
  // then scores 0); none may leak.
  uint64_t n = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(op, primkit::on_fault::may_succeed, &n));
  EXPECT_GE(n, 5u);
  // The first five are the enrollment's: features, the pointer array, two
  // transforms and the coverage map; each of them fails the sample.
  for (uint64_t k = 1; k <= 5; ++k) {
    trusty::host::heap_fail_nth(k);
    const bool ok = op();
    trusty::host::heap_fail_nth(0);
    EXPECT_FALSE(ok) << k;
  }
}

// ---- coverage map ----

TEST_F(enroll_test, match_point_flags_against_a_naive_count) {
  tpl_ptr sub, t;
  mask_rect(sub.get(), 10, 20, 70, 90);
  mask_rect(t.get(), 0, 0, 50, 60);
  // The transform moves t by (+15, +25) (exact in floats): a pixel (x, y)
  // of t counts when (x + 15, y + 25) is valid in sub.
  const ST_HMatrix T = shift(15.0f, 25.0f);
  std::vector<uint8_t> flags(96 * 96, 0);
  flags[0] = 1;  // already covered: counts for overlap only
  int32_t covered = 3, overlap = 99;
  SxUpdateMatchPointFlg(sub.get(), t.get(), &T, flags.data(), &covered, &overlap);
  int want = 0;
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 50; ++x) {
      const int X = x + 15, Y = y + 25;
      const bool in = X >= 10 && X < 70 && Y >= 20 && Y < 90;
      want += in ? 1 : 0;
      EXPECT_EQ(flags[y * 96 + x], (in || (x == 0 && y == 0)) ? 1 : 0) << x << "," << y;
    }
  EXPECT_EQ(overlap, want);
  EXPECT_EQ(covered, 3 + want - 1);  // (0, 0) maps to (15, 25): inside, but was set already
  // Null arguments do nothing; null counters are allowed.
  SxUpdateMatchPointFlg(nullptr, t.get(), &T, flags.data(), &covered, &overlap);
  SxUpdateMatchPointFlg(sub.get(), t.get(), nullptr, flags.data(), &covered, &overlap);
  EXPECT_EQ(overlap, want);
  SxUpdateMatchPointFlg(sub.get(), t.get(), &T, flags.data(), nullptr, nullptr);
}

TEST_F(enroll_test, rounding_of_mapped_positions) {
  // One valid pixel at column 0 in t and sub, mapped by tx: -1.2 + 0.5 truncates to 0 (counts), -1.5 + 0.5 is -1.
  tpl_ptr sub, t;
  mask_rect(sub.get(), 0, 0, 1, 1);
  mask_rect(t.get(), 0, 0, 1, 1);
  struct row {
    float tx;
    int overlap;
  };
  for (const row r : {row{-1.2f, 1}, row{-1.5f, 0}, row{0.49f, 1}, row{0.5f, 0}, row{-0.7f, 1}}) {
    const ST_HMatrix T = shift(r.tx, 0.0f);
    std::vector<uint8_t> flags(96 * 96, 0);
    int32_t overlap = -1;
    SxUpdateMatchPointFlg(sub.get(), t.get(), &T, flags.data(), nullptr, &overlap);
    EXPECT_EQ(overlap, r.overlap) << r.tx;
  }
}

TEST_F(enroll_test, valid_pixel_count_follows_the_configured_size) {
  tpl_ptr t;
  EXPECT_EQ(SxGetValidPixelNum(nullptr), 0);
  std::memset(t->templatePixValid, 0xFF, sizeof t->templatePixValid);
  EXPECT_EQ(SxGetValidPixelNum(t.get()), 96 * 96);
  gSensorInfor.width = 50;
  gSensorInfor.height = 50;
  EXPECT_EQ(SxGetValidPixelNum(t.get()), 2500);
  mask_rect(t.get(), 3, 4, 13, 9, 50);
  EXPECT_EQ(SxGetValidPixelNum(t.get()), 50);
  gSensorInfor.width = 0;
  EXPECT_EQ(SxGetValidPixelNum(t.get()), 0);
  // An image larger than a mask holds counts only what the mask holds.
  std::memset(t->templatePixValid, 0xFF, sizeof t->templatePixValid);
  gSensorInfor.width = 128;
  gSensorInfor.height = 128;
  EXPECT_EQ(SxGetValidPixelNum(t.get()), SX_TPL_MASK_BYTES * 8);
}

// ---- overlap measures ----

TEST_F(enroll_test, overlap_counts_rounded_and_unrounded) {
  struct row {
    ST_HMatrix T;
    uint32_t rounded;
    int32_t unrounded;
  };
  const row rows[] = {
      {shift(0, 0), 9216, 9216},
      // x - 10.3 + 0.5 > -1 keeps x >= 9 (87 columns); x - 10.3 >= 0 keeps x >= 11 (85).
      {shift(-10.3f, 0), 87 * 96, 85 * 96},
      {shift(10.3f, 0), 86 * 96, 86 * 96},
      {shift(-10.3f, 20.0f), 87 * 76, 85 * 76},
      {shift(200.0f, 0), 0, 0},
      // A zero matrix maps everything onto (0, 0) (+0.5 when rounded).
      {ST_HMatrix{}, 9216, 9216},
  };
  for (const row& r : rows) {
    EXPECT_EQ(SxRoundedOverlapCount(&r.T), r.rounded) << r.T.m[2] << "," << r.T.m[5];
    EXPECT_EQ(SxUnroundedOverlapCount(&r.T), r.unrounded) << r.T.m[2] << "," << r.T.m[5];
  }
  const ST_HMatrix s = shift(-10.3f, 0);
  EXPECT_EQ(SxCalImageOverlap_v1(&s), 87 * 100 / 96);
  gSensorInfor.width = 0;
  EXPECT_EQ(SxCalImageOverlap_v1(&s), 0);
}

TEST_F(enroll_test, unrounded_overlap_accumulates_along_rows) {
  // A turn of 0.3 rad about the origin: only accumulated floats reproduce the
  // edge positions, so compare with the same incremental walk.
  const float c = std::cos(0.3f), s = std::sin(0.3f);
  const ST_HMatrix T{{c, -s, 20.25f, s, c, -7.5f, 0, 0, 1}, 0.3f};
  int32_t want = 0;
  float rx = T.m[2], ry = T.m[5];
  for (int y = 0; y < 96; ++y) {
    float px = rx, py = ry;
    for (int x = 0; x < 96; ++x) {
      want += (px >= 0 && px < 96 && py >= 0 && py < 96) ? 1 : 0;
      px += T.m[0];
      py += T.m[3];
    }
    rx += T.m[1];
    ry += T.m[4];
  }
  EXPECT_EQ(SxUnroundedOverlapCount(&T), want);
  // The rounded count against the direct formula.
  uint32_t direct = 0;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x) {
      const int X = static_cast<int>(T.m[0] * x + T.m[1] * y + T.m[2] + 0.5f);
      const int Y = static_cast<int>(T.m[3] * x + T.m[4] * y + T.m[5] + 0.5f);
      direct += (X >= 0 && X < 96 && Y >= 0 && Y < 96) ? 1 : 0;
    }
  EXPECT_EQ(SxRoundedOverlapCount(&T), direct);
}

TEST_F(enroll_test, delta_angle_in_whole_degrees) {
  const float deg = 3.1415927f / 180.0f;
  struct row {
    float angle;
    uint32_t want;
  };
  for (const row r : {row{0, 0}, row{10 * deg, 10}, row{-10 * deg, 10}, row{9.49f * deg, 9}, row{9.51f * deg, 10},
                      row{3.1415927f, 180}}) {
    const ST_HMatrix T = shift(0, 0, r.angle);
    EXPECT_EQ(SxDeltaAngle(&T), r.want) << r.angle;
  }
}

// ---- tip rules ----

// Overlap percent and angle of a matching pair, the three thresholds and
// the answer.
struct tip_row {
  uint32_t overlap, angle;
  int32_t low;
  uint32_t high;
  uint8_t ang;
  int want;
};

TEST_F(enroll_test, tip_rule_version_2) {
  const tip_row rows[] = {
      {40, 0, 40, 80, 10, 0},   {41, 0, 40, 80, 10, -2}, {80, 50, 40, 80, 10, -1}, {79, 10, 40, 80, 10, 0},
      {60, 9, 40, 80, 10, -2},  {60, 10, 40, 80, 10, 0}, {0, 0, 0, 80, 10, 0},     {90, 0, -1, 80, 10, 0},
      {100, 0, 40, 101, 0, 0},
  };
  for (const tip_row& r : rows)
    EXPECT_EQ(SxTipsRuleV2("t", r.overlap, r.angle, r.low, r.high, r.ang), r.want)
        << r.overlap << "/" << r.angle << "/" << r.low << "/" << r.high << "/" << int(r.ang);
}

TEST_F(enroll_test, tip_rule_version_3) {
  const tip_row rows[] = {
      // Defaults (40, 80, 10): T = (3, 6, 10, ...), bands up to 60, 70, 80.
      {40, 90, 40, 80, 10, -1}, {41, 3, 40, 80, 10, 0},  {41, 2, 40, 80, 10, -2}, {60, 3, 40, 80, 10, 0},
      {61, 5, 40, 80, 10, -2},  {65, 5, 40, 80, 10, -2}, {65, 6, 40, 80, 10, 0},  {71, 9, 40, 80, 10, -2},
      {79, 10, 40, 80, 10, 0},  {80, 90, 40, 80, 10, -1},
      // overlapThr 95: k = 5, T = (2, 4, 6, 8, 10), band 4 ends at 95.
      {50, 2, 10, 95, 10, 0},   {65, 3, 10, 95, 10, -2}, {94, 9, 10, 95, 10, -2}, {94, 10, 10, 95, 10, 0},
      // low >= high: the low limit becomes high, everything is refused.
      {50, 90, 70, 60, 10, -1}, {59, 90, 70, 60, 10, -1},
      // overlapThr above 100: bands and thresholds stay.
      {99, 9, 10, 120, 10, -2}, {101, 10, 10, 120, 10, 0},
  };
  for (const tip_row& r : rows)
    EXPECT_EQ(SxTipsRuleV3("t", r.overlap, r.angle, r.low, r.high, r.ang), r.want)
        << r.overlap << "/" << r.angle << "/" << r.low << "/" << r.high << "/" << int(r.ang);
}

TEST_F(enroll_test, tip_rule_records) {
  primkit::lib_log_capture cap(1);
  SxTipsRuleV2("SxEnrollTipsTemplate_v2", 60, 9, 40, 80, 10);
  SxTipsRuleV3("SxEnrollTipsTemplate_v3", 65, 6, 40, 80, 10);
  const auto t = cap.texts();
  ASSERT_EQ(t.size(), 4u);
  EXPECT_NE(t[0].find("SxEnrollTipsTemplate_v2...DeltaAng = 9, angThr = 10, DeltaOverlap = 60, overlapThr = 80"),
            std::string::npos);
  EXPECT_NE(t[1].find("SxEnrollTipsTemplate_v2...DeltaAng(= 9) < Threshold(= 10), ret = -2, no need enroll"),
            std::string::npos);
  EXPECT_NE(t[2].find("SxEnrollTipsTemplate_v3...DeltaAng = 6, Threshold = 10"), std::string::npos);
  EXPECT_NE(t[3].find("SxEnrollTipsTemplate_v3...DeltaAng( = 6) > Threshold( = 6), ret = 0, need enroll"),
            std::string::npos);
}

// ---- tips over the finger (the stand-in or a non-match scores 0) ----

class tips_test : public enroll_test {
 protected:
  void SetUp() override {
    enroll_test::SetUp();
    algtest::fill_finger(1, {{3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}, {3, 3}});
    algtest::fill_template(sample_.get(), 4, 4, 40);
  }
  // The tpl_index values of the comparisons the last call logged.
  static std::vector<int> compared(primkit::lib_log_capture& cap) {
    std::vector<int> out;
    for (const auto& t : cap.texts()) {
      const size_t at = t.find("SxEnrollTipsTemplate...ret = ");
      if (at == std::string::npos) continue;
      const size_t idx = t.find("tpl_index = ", at);
      out.push_back(std::atoi(t.c_str() + idx + 12));
    }
    return out;
  }
  tpl_ptr sample_;
};

TEST_F(tips_test, which_sub_templates_are_compared) {
  struct row {
    int32_t tipsEn;
    int16_t count;
    std::vector<int> want;
  };
  const row rows[] = {
      {1, 3, {2}},                 // default: the last one, version 2
      {0, 3, {}},                  // n = 0
      {5, 0, {}},                  // nothing enrolled
      {0x10005, 3, {2}},           // upper half 1: n + 1 when n < count, else count
      {0x10005, 9, {5}},
      {3, 9, {6, 7, 8}},           // the last n
      {12, 4, {0, 1, 2, 3}},       // n > count: all
      {0x20002, 9, {7, 8}},        // version 3, the last two
  };
  // A score of 0 stays below the threshold: every comparison answers 0.
  for (const row& r : rows) {
    primkit::lib_log_capture cap(1);
    EXPECT_EQ(SxEnrollTipsTemplate(r.tipsEn, sample_.get(), 1, r.count, 40, 80, 0, 10), 0) << r.tipsEn;
    EXPECT_EQ(compared(cap), r.want) << std::hex << r.tipsEn << std::dec << " count " << r.count;
  }
}

TEST_F(tips_test, a_threshold_of_zero_counts_any_score_as_a_match) {
  // Far level 0 has threshold 0: the score 0 of a non-match passes, the
  // transform stays zero (everything maps onto one point: overlap 100) and
  // the sample is refused as overlapping too much; the loop stops there.
  SxSetAlgFarLevel(0);
  primkit::lib_log_capture cap(1);
  EXPECT_EQ(SxEnrollTipsTemplate(3, sample_.get(), 1, 9, 40, 80, 0, 10), -1);
  EXPECT_EQ(compared(cap), std::vector<int>{6});
  EXPECT_EQ(SxEnrollTipsTemplate_v1(sample_.get(), 1, 2, 40, 80, 0, 0), -1);
  EXPECT_EQ(SxEnrollTipsTemplate_v1(sample_.get(), 1, 2, 40, 80, 0, 1), -2);
  EXPECT_EQ(SxEnrollTipsAllTemplate(sample_.get(), 1, 3, 0, 101, 0, 0), 0);
  EXPECT_EQ(SxSlideEnrollTipsTemplate(1, 1, sample_.get(), &gEnrolledTemplate[1]->subtemplates[0], 40, 80, 0, 10), -1);
  EXPECT_EQ(SxSlideEnrollTipsTemplate(0x10001, 1, sample_.get(), &gEnrolledTemplate[1]->subtemplates[0], 40, 80, 0, 10),
            -1);
  EXPECT_EQ(SxSlideEnrollTipsTemplate(0x10000, 1, sample_.get(), &gEnrolledTemplate[1]->subtemplates[0], 40, 80, 0, 10),
            0);
}

uint64_t fake_clock() {
  static uint64_t t = 100;
  return t += 7;
}

TEST_F(tips_test, cost_time_and_no_match_records) {
  zarvo_set_print_func_time(1);
  zarvo_set_timestamp_func(&fake_clock);
  primkit::lib_log_capture cap(1);
  EXPECT_EQ(SxEnrollTipsTemplate_v1(sample_.get(), 1, 2, 40, 80, 0, 10), 0);
  EXPECT_EQ(SxEnrollTipsTemplate_v3(sample_.get(), 1, 2, 40, 80, 0, 10), 0);
  zarvo_set_print_func_time(0);
  zarvo_set_timestamp_func(nullptr);
  const auto t = cap.texts();
  auto has = [&](const char* want) {
    for (const auto& x : t)
      if (x.find(want) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("SxEnrollTipsTemplate_v1...enter!"));
  EXPECT_TRUE(has("SxEnrollTipsTemplate...SxVerifyTwoTemplate cost time = "));
  EXPECT_TRUE(has("SxEnrollTipsTemplate_v1...NO Mach, ret = 0, leave"));
  EXPECT_TRUE(has("SxEnrollTipsTemplate_v3...SxVerifyTwoTemplate cost time = "));
  EXPECT_TRUE(has("SxEnrollTipsTemplate_v3...NO Mach, ret = 0, need enroll"));
}

TEST_F(tips_test, bad_arguments) {
  primkit::lib_log_capture cap(1);
  EXPECT_EQ(SxEnrollTipsTemplate_v2(nullptr, 1, 1, 40, 80, 0, 10), -1);
  EXPECT_EQ(SxEnrollTipsTemplate_v1(nullptr, 1, 1, 40, 80, 0, 10), -1);
  EXPECT_EQ(SxEnrollTipsTemplate_v3(sample_.get(), 1, 0, 40, 80, 0, 10), 0);
  // The flows' counters are not trusted: an index beyond the finger's count
  // or a slot outside 0..4 is refused instead of read.
  EXPECT_EQ(SxEnrollTipsTemplate_v2(sample_.get(), 1, 10, 40, 80, 0, 10), -1);
  EXPECT_EQ(SxEnrollTipsTemplate_v2(sample_.get(), 7, 1, 40, 80, 0, 10), -1);
  EXPECT_EQ(SxEnrollTipsTemplate_v2(sample_.get(), 1, -2, 40, 80, 0, 10), -1);
  EXPECT_EQ(SxEnrollTipsTemplate(0x10005, sample_.get(), 1, -4, 40, 80, 0, 10), -1);
  EXPECT_EQ(SxSlideEnrollTipsTemplate_v1(nullptr, sample_.get(), 40, 80, 0, 10), -1);
  EXPECT_EQ(SxSlideEnrollTipsTemplate_v2(sample_.get(), nullptr, 40, 80, 0, 10), -1);
  const auto t = cap.texts();
  ASSERT_GE(t.size(), 2u);
  bool v2 = false, v1 = false;
  for (const auto& x : t) {
    v2 = v2 || x.find("SxEnrollTipsTemplate_v2...zarvoTemplate = NULL, leave") != std::string::npos;
    v1 = v1 || x.find("SxEnrollTipsTemplate_v1...zarvoTemplate = NULL, return = -1, leave") != std::string::npos;
  }
  EXPECT_TRUE(v1 && v2);
}

TEST_F(tips_test, required_image_and_overlap_without_a_match) {
  tpl_ptr other;
  algtest::fill_template(other.get(), 4, 4, 41);
  EXPECT_EQ(SxIsGetRequiredImage(nullptr, other.get(), 0), -1);
  EXPECT_EQ(SxIsGetRequiredImage(other.get(), nullptr, 0), -1);
  EXPECT_EQ(SxIsGetRequiredImage(sample_.get(), other.get(), 0), 2);
  EXPECT_EQ(SxGetImageOverlap(nullptr, other.get()), -1);
  EXPECT_EQ(SxGetImageOverlap(sample_.get(), other.get()), 0);
}

// ---- spatial filter entry ----

TEST_F(enroll_test, image_spa_filter_uses_the_configured_size) {
  gSensorInfor.width = 56;
  gSensorInfor.height = 40;
  std::vector<uint8_t> img(56 * 40), ref;
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>((i * 37 + (i / 56) * 11) & 0xFF);
  ref = img;
  SxSetSpaFilterSize(56, 40);
  SxSetSpaFilterRadius(5);
  SxSetSpaFilterGain(0);
  ASSERT_EQ(SxSpaFilter(ref.data(), 20), 1);
  SxSetSpaFilterRadius(0);  // the entry sets everything itself
  EXPECT_EQ(SxImageSpaFilter(img.data()), 0);
  EXPECT_EQ(img, ref);
  EXPECT_EQ(SxImageSpaFilter(nullptr), -1);
}

}  // namespace
