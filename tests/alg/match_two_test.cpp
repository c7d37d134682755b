// Two-template matching: pair acceptance, orientation bins and RANSAC,
// the binary-image stage with the foreign-body test and the score
// adjustment, the rule classifier, the helpers, refusals and allocation
// failures, and generated and real prints.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "alg/verify_kit.h"
#include "match/match_kit.h"
#include "support/prim/heap_faults.h"
#include "support/prim/lib_log_capture.h"
#include "trusty_host/control.h"

namespace {

using verifykit::feature;
using verifykit::flipped;
using verifykit::mapped;
using verifykit::set_features;
using verifykit::spread;

// Checks two-template matching by building a sample and a template whose relation is known,
// running SxVerifyTwoTemplate on them, and reading the returned score, the transform h and the
// globals gZarvoMachInfo and gMaxMatchNum. Most cases get their data from pair_of, which gives the
// template the sample's own features moved by a known transform. Settings such as gSensorInfor are
// written before the call that they steer. Cases that alter images, masks or qualities do so after
// pair_of has filled the templates.
class match_two : public verifykit::match_test {
 protected:
  // sample and tpl = sample's features mapped by (theta, tx, ty).
  void pair_of(int n, float theta, float tx, float ty, float x0 = 10, float x1 = 86, float y0 = 10, float y1 = 86,
               uint64_t seed = 5) {
    const std::vector<ST_Feature> s = spread(n, x0, x1, y0, y1, seed);
    set_features(sample.get(), s);
    set_features(tpl.get(), mapped(s, theta, tx, ty));
  }
  algtest::tpl_ptr sample, tpl;
  ST_HMatrix h{};
};

// A transform far from every result, to see whether the matcher wrote it.
ST_HMatrix sentinel() { return ST_HMatrix{{7, 7, 7, 7, 7, 7, 7, 7, 7}, 7}; }
// Compares bytes, so a change to a single element of the transform is enough to fail.
bool untouched(const ST_HMatrix& h) {
  const ST_HMatrix s = sentinel();
  return std::memcmp(&h, &s, sizeof h) == 0;
}

// theta is in radians and tx, ty are in pixels; together they map sample points to template
// points, the direction in which the matcher reports h.
struct known_case {
  float theta, tx, ty;
  uint8_t algoMode;
  uint8_t smallSensor;
};

// The 30 pairs fit the transform exactly, so each mode has a known answer. Acceptance must keep
// all 30, even where the mapping can carry points past the image edge (x = 80 moved by 20 gives
// 100), while the consensus and the score need to reach just 20.
TEST_F(match_two, RecoversAKnownRigidTransformWithEveryEstimator) {
  const known_case cases[] = {
      {0.3f, 5, -3, 1, 0}, {-0.5f, -10, 12, 1, 0}, {0.0f, 20, 0, 0, 0}, {1.2f, 40, -30, 1, 0},
      {0.3f, 5, -3, 2, 0}, {-0.2f, 3, 8, 4, 0},    {0.25f, -6, 4, 1, 1},
  };
  for (const known_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "theta " << c.theta << " mode " << int(c.algoMode) << " small "
                                    << int(c.smallSensor));
    gSensorInfor.algoMode = c.algoMode;
    gSensorInfor.smallSensor = c.smallSensor;
    pair_of(30, c.theta, c.tx, c.ty);
    // Reset for each case, so that a transform left by the previous case cannot pass as this one's
    // result.
    h = sentinel();
    const uint16_t score = SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
    EXPECT_GE(score, 20);
    // After a consensus the global count and the record must carry the same number.
    EXPECT_EQ(gMaxMatchNum, gZarvoMachInfo.ransacScore);
    EXPECT_GE(gMaxMatchNum, 20);
    EXPECT_EQ(gZarvoMachInfo.pointNum, 30);
    EXPECT_NEAR(h.angle, c.theta, 0.02);
    // h.m is stored by rows: m[0] and m[3] hold the cosine and sine of the first column, m[2] and
    // m[5] the shift in x and y.
    EXPECT_NEAR(h.m[0], std::cos(c.theta), 0.02);
    EXPECT_NEAR(h.m[3], std::sin(c.theta), 0.02);
    EXPECT_NEAR(h.m[2], c.tx, 0.5);
    EXPECT_NEAR(h.m[5], c.ty, 0.5);
  }
}

// One sample maximum at (10, 10) against template maxima of chosen
// similarities: the pairs that enter RANSAC.
struct accept_case {
  const char* what;
  uint8_t algoMode;
  std::vector<int> sims;  // similarities of the template features, in array order
  // Expected gZarvoMachInfo.pointNum; with one sample feature it can be just 0 or 1.
  int expected;
};

// The best similarity must beat the runner-up by more than the margin: with margin 6, 160 over 153
// leads by 7 and passes, while 160 over 154 leads by 6 and fails. The margin depends on the mode
// as well as on the similarity, so 200 over 197 passes in mode 1 (3 > 2) and fails in mode 0 (3 is
// not above 3).
TEST_F(match_two, DescriptorPairAcceptanceFollowsTheMarginTables) {
  const accept_case cases[] = {
      {"one feature at 160, no runner-up", 1, {160}, 1},
      {"one feature at 159", 1, {159}, 0},
      {"two equal bests", 1, {200, 200}, 0},
      {"mode 4, two equal bests above 220", 4, {221, 221}, 1},
      {"mode 4, two equal bests of 200", 4, {200, 200}, 0},
      {"mode 4, best 200 over 198", 4, {198, 200}, 1},
      {"mode 1, 160 over 153 (margin 6)", 1, {153, 160}, 1},
      {"mode 1, 160 over 154", 1, {160, 154}, 0},
      {"mode 0, 200 over 196 (margin 3)", 0, {196, 200}, 1},
      {"mode 0, 200 over 197", 0, {197, 200}, 0},
      {"mode 1, 200 over 197 (margin 2)", 1, {197, 200}, 1},
      {"mode 2, 100 over 40 (margin 64)", 2, {40, 100}, 0},
      {"mode 2, 230 over 227 (margin 1)", 2, {227, 230}, 1},
  };
  const ST_Feature s = feature(10, 10, 0.5f, 99);
  for (const accept_case& c : cases) {
    SCOPED_TRACE(c.what);
    gSensorInfor.algoMode = c.algoMode;
    std::vector<ST_Feature> t;
    int start = 0;
    for (int sim : c.sims) {
      // Disjoint flipped bits keep the template features apart.
      ST_Feature f = s;
      // Flipping 256 - sim bits leaves exactly sim bits in agreement; a similarity of 160 flips 96
      // bits.
      for (int i = 0; i < 256 - sim; ++i) {
        // The modulo lets a run of flips wrap round the descriptor. For {40, 100} the first
        // feature flips bits 0 to 215, the second bits 216 to 255 and then 0 to 115. The two runs
        // overlap there, but no bit is flipped twice within one feature, so both similarities stay
        // exact.
        const int b = (start + i) % 256;
        f.descr[b / 8] = static_cast<uint8_t>(f.descr[b / 8] ^ (1u << (b % 8)));
      }
      start += 256 - sim;
      f.x = 30.0f + static_cast<float>(t.size());
      t.push_back(f);
    }
    set_features(sample.get(), {s});
    set_features(tpl.get(), t);
    // No count can be -1, so a call that returned before recording its pairs would fail the check.
    // The score is ignored, since one pair is too few for a consensus.
    gZarvoMachInfo.pointNum = -1;
    SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
    EXPECT_EQ(gZarvoMachInfo.pointNum, c.expected);
  }
}

// A repeat is judged by the points at both ends of a pair. In {s, o, s, o, s} five sample features
// find a partner, yet they leave two distinct pairs.
TEST_F(match_two, PairsStayWithinTheirSetAndDropRepeatsAndEdgePoints) {
  const ST_Feature s = feature(10, 10, 0.5f, 3);
  struct pc {
    const char* what;
    std::vector<ST_Feature> smax, smin, tmax, tmin;
    int expected;
  };
  // The template keeps s at x = 10, so the zero coordinate on the sample side is what drops the
  // pair.
  ST_Feature edge = s;
  edge.x = 0.0f;
  const ST_Feature o = feature(40, 40, 0.5f, 7);
  // s's point with o's descriptor, and o's descriptor at another point.
  ST_Feature sAsO = o, oElsewhere = o;
  // {s, sAsO} against {s, oElsewhere} gives (10, 10) to (10, 10) and (10, 10) to (70, 40): the
  // sample point is shared, the template points differ, so both pairs count.
  sAsO.x = s.x;
  sAsO.y = s.y;
  oElsewhere.x = 70.0f;
  const pc cases[] = {
      {"maxima against maxima", {s}, {}, {s}, {}, 1},
      {"a maximum never meets a minimum", {s}, {}, {feature(50, 50, 0, 1)}, {s}, 0},
      {"minima against minima", {feature(60, 60, 0, 2)}, {s}, {feature(20, 20, 0, 4)}, {s}, 1},
      {"a repeated pair counts once", {s, s}, {}, {s}, {}, 1},
      {"repeats among others count once each", {s, o, s, o, s}, {}, {s, o}, {}, 2},
      {"one sample point on two template points is two pairs", {s, sAsO}, {}, {s, oElsewhere}, {}, 2},
      {"a sample point on column 0 is dropped", {edge}, {}, {s}, {}, 0},
  };
  for (const pc& c : cases) {
    SCOPED_TRACE(c.what);
    set_features(sample.get(), c.smax, c.smin);
    set_features(tpl.get(), c.tmax, c.tmin);
    gZarvoMachInfo.pointNum = -1;
    SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
    EXPECT_EQ(gZarvoMachInfo.pointNum, c.expected);
  }
}

TEST_F(match_two, NoConsensusLeavesTheTransformAndTheCountAlone) {
  // Orientation gap of exactly pi: bin 18, which no round reads.
  std::vector<ST_Feature> s = spread(12, 10, 86, 10, 86, 8), t = s;
  // The positions are identical in both sets, so the twelve pairs would fit the identity; the
  // orientation gap alone keeps them out of the rounds.
  for (size_t i = 0; i < s.size(); ++i) {
    s[i].ori = 0.0f;
    t[i].ori = 3.1415927f;
  }
  set_features(sample.get(), s);
  set_features(tpl.get(), t);
  // An arbitrary mark: without a consensus the matcher must leave the earlier count standing.
  gMaxMatchNum = 77;
  h = sentinel();
  EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), 0);
  EXPECT_TRUE(untouched(h));
  EXPECT_EQ(gMaxMatchNum, 77);
  // The pair count is recorded before the rounds run, so it is set even though the score is 0.
  EXPECT_EQ(gZarvoMachInfo.pointNum, 12);

  // Three pairs in bin 0 and three in bin 5: fewer than 4 in every round.
  s = spread(6, 10, 86, 10, 86, 9);
  t = s;
  // Bins are ten degrees wide: 0.9 rad is 51.6 degrees and falls into bin 5, too far from bin 0
  // for the two groups to be joined in one round.
  for (size_t i = 0; i < s.size(); ++i) t[i].ori = s[i].ori + (i < 3 ? 0.0f : 0.9f);
  set_features(sample.get(), s);
  set_features(tpl.get(), t);
  EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), 0);
  // h still holds the sentinel from the first half, as neither call may write it.
  EXPECT_TRUE(untouched(h));
  EXPECT_EQ(gMaxMatchNum, 77);
}

// 0.55 rad is 31.5 degrees and 1.6 rad is 91.7 degrees, hence bins 3 and 9. With eight pairs each,
// a later round must find strictly more pairs to replace an earlier result; were equality enough,
// h would come out with the angle 1.6.
TEST_F(match_two, TheEarlierBinWinsATie) {
  // Eight pairs turned by 0.55 rad (bin 3) and eight by 1.6 rad (bin 9).
  const std::vector<ST_Feature> a = spread(8, 10, 40, 10, 86, 11), b = spread(8, 56, 86, 10, 86, 12);
  std::vector<ST_Feature> s = a, t = mapped(a, 0.55f, 2, 3);
  s.insert(s.end(), b.begin(), b.end());
  const std::vector<ST_Feature> tb = mapped(b, 1.6f, 60, -20);
  t.insert(t.end(), tb.begin(), tb.end());
  set_features(sample.get(), s);
  set_features(tpl.get(), t);
  const uint16_t score = SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
  EXPECT_GT(score, 0);
  // Eight and not sixteen: the two groups follow different transforms and are never counted
  // together.
  EXPECT_EQ(gMaxMatchNum, 8);
  EXPECT_NEAR(h.angle, 0.55f, 0.02);
}

TEST_F(match_two, TheCurrentPointSetHoldsAConsensusOfAtMost14) {
  // Has to succeed before gMatchPointBuf is dereferenced below, hence the assertion that ends the
  // test.
  ASSERT_EQ(SxInitAlgorithm(), 0);
  pair_of(10, 0.1f, 6, -4);
  const uint16_t score = SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
  EXPECT_EQ(score, 10);
  // Asserted because the loop below reads ten entries of the set.
  ASSERT_EQ(gMatchPointBuf->curPointNum, 10);
  EXPECT_GT(gMatchPointBuf->curRatio, 0.99f);
  for (int i = 0; i < 10; ++i) {
    // The template point mapped back lands on its sample point.
    EXPECT_NEAR(gMatchPointBuf->curMappedPts[i].x, gMatchPointBuf->curSamplePts[i].x, 0.3);
    EXPECT_NEAR(gMatchPointBuf->curMappedPts[i].y, gMatchPointBuf->curSamplePts[i].y, 0.3);
  }
  // Twenty pairs are above the limit of 14. The set is then emptied, not cut to its first 14
  // points, and the ten points of the call before must not remain.
  pair_of(20, 0.1f, 6, -4);
  EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), 20);
  EXPECT_EQ(gMatchPointBuf->curPointNum, 0);
  // Disagreeing binary images: ratio 0, no set.
  pair_of(10, 0.1f, 6, -4);
  // The pairs still agree on the transform; what empties the set here is the result of the image
  // comparison.
  verifykit::set_bin(tpl.get(), [](int, int) { return false; });
  SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
  EXPECT_EQ(gMatchPointBuf->curPointNum, 0);
}

// The score tells whether the comparison ran. With disagreeing images a score equal to the pair
// count means that the check was skipped, and 0 means that it ran and refused. The agreeing case
// shows that 20 pairs without recall are not refused as such.
TEST_F(match_two, TheBinaryStageRunsByCountRecallAndImageSize) {
  struct bc {
    const char* what;
    int size, n;
    uint8_t recallEn;
    bool agree;
    uint16_t expected;
  };
  const bc cases[] = {
      {"20 pairs with recall: no binary check", 96, 20, 1, false, 20},
      {"20 pairs without recall: checked and refused", 96, 20, 0, false, 0},
      {"20 pairs without recall, images agree", 96, 20, 0, true, 20},
      {"10 pairs with recall, images disagree", 96, 10, 1, false, 0},
      {"5 pairs on 96 x 96: below the minimum, unchecked", 96, 5, 0, false, 5},
      {"5 pairs on 56 x 56: the minimum is 5, checked", 56, 5, 0, false, 0},
  };
  for (const bc& c : cases) {
    SCOPED_TRACE(c.what);
    gSensorInfor.width = gSensorInfor.height = c.size;
    // Features span 5 to size - 6, so the shift by (1, 1) keeps the template points on the image:
    // for size 56, 5 to 50 becomes 6 to 51.
    const float hi = static_cast<float>(c.size) - 6;
    pair_of(c.n, 0.0f, 1, 1, 5, hi, 5, hi);
    // Has to follow pair_of, which brings back agreeing images; the third case relies on that
    // after two cases that cleared the template's image.
    if (!c.agree) verifykit::set_bin(tpl.get(), [](int, int) { return false; }, c.size, c.size);
    EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, c.recallEn), c.expected);
  }
}

// Twenty pairs with recall on skip the ordinary binary comparison, as the previous test shows. The
// 0 in the first case therefore comes from the foreign-body test, and with the switch off the same
// disagreeing images keep their 20.
TEST_F(match_two, ForeignBodyTestRefusesANearIdentityMatchOfDifferentImages) {
  struct fc {
    uint8_t on;
    bool agree;
    uint16_t expected;
  };
  for (const fc& c : {fc{1, false, 0}, fc{1, true, 20}, fc{0, false, 20}}) {
    SCOPED_TRACE(testing::Message() << "switch " << int(c.on) << " agree " << c.agree);
    gSensorInfor.foreignBodyAttackSwitch = c.on;
    // No rotation and a shift of (2, 1) make the transform close to the identity, the situation
    // this test is about.
    pair_of(20, 0.0f, 2, 1);
    if (!c.agree) verifykit::set_bin(tpl.get(), [](int, int) { return false; });
    // Masks play no part in the foreign-body check.
    std::memset(tpl->templatePixValid, 0, sizeof tpl->templatePixValid);
    EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), c.expected);
  }
}

// Ten pairs are few enough to enter the binary stage. With the template's mask cleared no pixel
// counts as overlap, and the result must be a plain 0, also in mode 3, where the overlap weighs
// the score.
TEST_F(match_two, AnOverlapWithoutValidPixelsScoresNothingInEveryMode) {
  for (uint8_t mode : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(mode));
    gSensorInfor.algoMode = mode;
    pair_of(10, 0.1f, 2, 2);
    std::memset(tpl->templatePixValid, 0, sizeof tpl->templatePixValid);
    EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), 0);
    EXPECT_EQ(gZarvoMachInfo.overlapSize, 0);
  }
}

TEST_F(match_two, TheRecordTellsTheStages) {
  pair_of(10, 0.2f, 3, 3);
  // Four different values, so that two fields swapped on their way into the record would show.
  tpl->templateQuality = 81;
  tpl->templateArea = 82;
  tpl->templateCond = 83;
  tpl->templateContrast = 84;
  const uint16_t score = SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
  const ST_MatchDebugInfo& r = gZarvoMachInfo;
  EXPECT_EQ(score, 10);
  EXPECT_EQ(r.pointNum, 10);
  EXPECT_EQ(r.ransacScore, 10);
  EXPECT_EQ(r.binScore, 10);
  EXPECT_EQ(r.matchScore, 10);
  EXPECT_EQ(r.recallMatchNum, 10);
  EXPECT_EQ(r.recallEn, 1);
  EXPECT_GT(r.overlapSize, 7000);
  EXPECT_EQ(r.uniformSize, r.overlapSize);  // every bit agrees
  // The divisor is the 96 x 96 pixel count plus one, so even a full overlap gives 9216 * 100 /
  // 9217 = 99 and not 100.
  EXPECT_EQ(r.overlapPercent, r.overlapSize * 100 / 9217);
  // Stays at 99 although each compared bit agrees.
  EXPECT_EQ(r.binRatioPercent, 99);
  // States that the largest uniform value is not below the smallest one.
  EXPECT_EQ(r.uniformSizeMaxValue + 0, std::max(r.uniformSizeMaxValue, r.uniformSizeMinValue));
  EXPECT_EQ(r.tplQuality, 81);
  EXPECT_EQ(r.tplArea, 82);
  EXPECT_EQ(r.tplCond, 83);
  EXPECT_EQ(r.tplContrast, 84);
  EXPECT_EQ(r.reverseFlag, 0);

  // A reverse match keeps the template side of the record as it was.
  gReverseMatchFlag = 1;
  // Differs from the 81 already recorded, so an unwanted update of the template side would be seen
  // below.
  tpl->templateQuality = 11;
  SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
  EXPECT_EQ(gZarvoMachInfo.reverseFlag, 1);
  EXPECT_EQ(gZarvoMachInfo.tplQuality, 81);

  // Idle: only the score of the binary stage reaches the record, and the
  // end of the stage judges it by the consensus the record already holds.
  gReverseMatchFlag = 0;
  g_libState = 0;
  // Cleared first, so that the zeros checked below prove that the idle call wrote nothing there.
  gZarvoMachInfo = ST_MatchDebugInfo{};
  EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), 10);
  EXPECT_EQ(gZarvoMachInfo.matchScore, 0);
  // The same match runs twice: with a recorded consensus of 0 its score of 10 is not kept in the
  // record, with 50 it is. The returned score does not depend on this.
  gZarvoMachInfo.ransacScore = 50;
  SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
  EXPECT_EQ(gZarvoMachInfo.matchScore, 10);
  EXPECT_EQ(gZarvoMachInfo.ransacScore, 50);
  EXPECT_EQ(gZarvoMachInfo.pointNum, 0);
  EXPECT_EQ(gZarvoMachInfo.tplQuality, 0);
}

// The classifier's rule (20, 0, 0, 72, 83, 20) of MX4132 in mode 1: ten
// pairs whose template side lies beyond the image (nothing recurs), a
// 40-pixel shift (overlap 58 %), binary agreement about 78 %.
TEST_F(match_two, RuleClassifierCutsAFlaggedMatchToOne) {
  // Type 8 is the sensor whose mode 1 table holds the rule. The match meets it with a consensus of
  // 10 against 20, recurrence 0 against 0, overlap 58 against 72 and agreement 78 against 83.
  SxSetSensorType(8);
  gSensorInfor.algoMode = 1;
  struct cc {
    uint8_t on;
    int32_t state;
    uint16_t expected;
    int32_t result;
  };
  // The cut needs both the switch and library state 2. Missing either one leaves the score at 8
  // and the classifier result at 0.
  for (const cc& c : {cc{0, 2, 8, 0}, cc{1, 2, 1, -11}, cc{1, 0, 8, 0}}) {
    SCOPED_TRACE(testing::Message() << "on " << int(c.on) << " state " << c.state);
    gSensorInfor.classifierOn = c.on;
    g_libState = c.state;
    gZarvoMachInfo = ST_MatchDebugInfo{};
    // Sample x from 58 to 94 becomes 98 to 134, past the 96 columns of the template. The images
    // share 56 of 96 columns, 5376 pixels, and 5376 * 100 / 9217 gives 58.
    pair_of(10, 0.0f, 40, 0, 58, 94, 8, 88);
    // Clears two columns in ten. Among the 56 shared columns these are 12, so 44 of 56 agree,
    // which is 78 percent after truncation.
    verifykit::set_bin(sample.get(), [](int x, int) { return x % 10 > 1; });
    EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), c.expected);
    EXPECT_EQ(gZarvoMachInfo.classifierResult, c.result);
    if (c.on == 1 && c.state == 2) {
      EXPECT_EQ(gZarvoMachInfo.recurPointNum, 0);
      EXPECT_EQ(gZarvoMachInfo.overlapPercent, 58);
      EXPECT_EQ(gZarvoMachInfo.binRatioPercent, 78);
      // The divisor is the overlap percentage plus one, 58 + 1, and the integer result is 16.
      EXPECT_EQ(gZarvoMachInfo.ransacPerOverlap, 10 * 100 / 59);
    }
  }
}

// Recall counts sample features that land on a template feature of the
// same orientation, whatever their descriptors: ten matched pairs and ten
// silent ones.
TEST_F(match_two, RecallCountsLandingFeaturesAndModeThreeWeighsThemByOverlap) {
  const std::vector<ST_Feature> s = spread(20, 10, 86, 10, 86, 17);
  std::vector<ST_Feature> t = mapped(s, 0.05f, 2, 1);
  // Flipping 128 bits drops the similarity to 128, too low for a descriptor pair, while position
  // and orientation still fit. These ten features can therefore enter the score through recall
  // alone.
  for (size_t i = 10; i < t.size(); ++i) t[i] = flipped(t[i], 128);
  for (uint8_t mode : {1, 3}) {
    SCOPED_TRACE(testing::Message() << "mode " << int(mode));
    gSensorInfor.algoMode = mode;
    set_features(sample.get(), s);
    set_features(tpl.get(), t);
    const uint16_t score = SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
    // Asserted, since both expected scores below start from a consensus of 10.
    ASSERT_EQ(gZarvoMachInfo.ransacScore, 10);
    if (mode == 1) {
      EXPECT_EQ(score, 20);
    } else {
      // Mode 3 scales the ten recalled features by the overlap share less a quarter. An overlap
      // share of 0.9 would give 0.65 * 10 = 6.5, cut to 6, and a score of 16, where mode 1 adds
      // the full ten.
      const float o = static_cast<float>(gZarvoMachInfo.overlapSize) / 9216.0f - 0.25f;
      EXPECT_EQ(score, 10 + static_cast<uint32_t>(o * 10.0f));
    }
  }
}

// Quality 81 is the first that counts as good: the same eight pairs score 0 at 81 and keep their 8
// at 80. The small turn and shift keep the overlap large in both cases.
TEST_F(match_two, Mx4180DropsSmallScoresOfLargeOverlapsBetweenGoodImages) {
  SxSetSensorType(10);
  for (uint8_t q : {81, 80}) {
    SCOPED_TRACE(testing::Message() << "quality " << int(q));
    pair_of(8, 0.05f, 2, 1);
    sample->templateQuality = tpl->templateQuality = q;
    EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), q >= 81 ? 0 : 8);
  }
}

TEST_F(match_two, MissingInputScoresZeroAndWritesNothing) {
  pair_of(10, 0.1f, 1, 1);
  // A template that was given no features; it is refused on either side.
  algtest::tpl_ptr bare;
  // Marks, like the 42 below and the sentinel, that each refused call has to leave in place.
  gMaxMatchNum = 5;
  gZarvoMachInfo.pointNum = 42;
  h = sentinel();
  EXPECT_EQ(SxVerifyTwoTemplate(nullptr, tpl.get(), &h, 1), 0);
  EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), nullptr, &h, 1), 0);
  EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), nullptr, 1), 0);
  EXPECT_EQ(SxVerifyTwoTemplate(bare.get(), tpl.get(), &h, 1), 0);
  EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), bare.get(), &h, 1), 0);
  // A configured image larger than a template's bit arrays.
  gSensorInfor.width = 100;
  EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), 0);
  EXPECT_TRUE(untouched(h));
  EXPECT_EQ(gMaxMatchNum, 5);
  EXPECT_EQ(gZarvoMachInfo.pointNum, 42);
}

// The table follows the order in which the matcher allocates: entry k belongs to allocation k + 1,
// so moving an allocation in the matcher means moving its entry here. The failure of an image
// array is silent, that of the other arrays leaves one error record.
TEST_F(match_two, EveryWorkArrayFailureScoresZeroWithItsRecord) {
  pair_of(10, 0.1f, 1, 1);
  const std::vector<std::string> expected = {
      "", "", "", "",  // the four images: no record
      "SxVerifyTwoTemplate...tempPointPos == NULL", "SxVerifyTwoTemplate...samplePointPos == NULL",
      "SxVerifyTwoTemplate...tempPos == NULL",      "SxVerifyTwoTemplate...matchIndex == NULL",
      "SxVerifyTwoTemplate...matchIndex == NULL",   "SxVerifyTwoTemplate...nbrs == NULL",
  };
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(testing::Message() << "allocation " << k + 1);
    primkit::lib_log_capture cap(1, 5, false);
    primkit::heap_watch w;
    // The watch is already running, so arrays obtained before the failing one are counted if they
    // are not released.
    trusty::host::heap_fail_nth(k + 1);
    EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), 0);
    // Turns the fault off again, so that it cannot strike a later allocation.
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(w.new_blocks(), 0);
    std::vector<std::string> mine;
    for (const auto& r : cap.records()) {
      // Other functions may log errors during the same call; just those of SxVerifyTwoTemplate are
      // compared.
      primkit::error_form e;
      if (primkit::parse_error_record(r.text, &e) && e.func == "SxVerifyTwoTemplate") mine.push_back(e.message);
    }
    if (expected[k].empty())
      EXPECT_TRUE(mine.empty());
    else
      EXPECT_EQ(mine, std::vector<std::string>{expected[k]});
  }
  // Every allocation of a full match (RANSAC, binary checks) is given back.
  primkit::heap_watch w;
  EXPECT_EQ(SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1), 10);
  EXPECT_EQ(w.new_blocks(), 0);
}

TEST_F(match_two, StageRecordsAndCostTimes) {
  pair_of(10, 0.1f, 1, 1);
  primkit::lib_log_capture cap(1, 1, false);
  std::vector<std::string> texts;
  SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
  // Strips the prefix up to and including "]:", since the comparison below is on the whole
  // message.
  for (const auto& r : cap.records()) texts.push_back(r.text.substr(r.text.find("]:") + 2));
  auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  // The messages follow the pair count through the stages; with ten exact pairs and agreeing
  // images the number stays at 10 from the first to the last.
  EXPECT_TRUE(has("SxVerifyTwoTemplate...before ransac....pointNum = 10"));
  EXPECT_TRUE(has("SxVerifyTwoTemplate...in ransac....maxMatchNum = 10"));
  EXPECT_TRUE(has("SxVerifyTwoTemplate...after ransac, m = 10"));
  EXPECT_TRUE(has("SxVerifyTwoTemplate...after Recall, m = 10"));
  EXPECT_TRUE(has("SxVerifyTwoTemplate...leave, match score = 10"));
}

// ---- helpers ----

TEST_F(match_two, ImageOverlapCountsTheGridKeptOnTheImage) {
  struct oc {
    ST_HMatrix h;
    int expected;
  };
  // The result is the truncated percentage of the image that stays covered: a shift of 48 leaves
  // half the columns, and 72 * 48 / 9216 is 37.5, given as 37. The plain divisor lets the identity
  // reach 100 here.
  const oc cases[] = {
      {verifykit::identity(), 100},
      {ST_HMatrix{{1, 0, 48, 0, 1, 0, 0, 0, 1}, 0}, 50},
      {ST_HMatrix{{1, 0, -24, 0, 1, -48, 0, 0, 1}, 0}, 37},  // 72 x 48 of 96 x 96
      {ST_HMatrix{{1, 0, 96, 0, 1, 0, 0, 0, 1}, 0}, 0},
  };
  for (const oc& c : cases) EXPECT_EQ(SxCalImageOverlap(&c.h), c.expected);
  EXPECT_EQ(SxCalImageOverlap(nullptr), 0);
  // An image without columns has no area to take a share of, and the helper answers 0.
  gSensorInfor.width = 0;
  EXPECT_EQ(SxCalImageOverlap(&cases[0].h), 0);
}

TEST_F(match_two, RecurringPointsAndTheirShare) {
  // Four sample points; under a shift of (2, 0) two land within a pixel of
  // a template point, one lands beyond the image.
  set_features(sample.get(), {feature(10, 10, 0, 1), feature(20, 20, 0, 2), feature(30, 30, 0, 3)},
               {feature(94.5f, 40, 0, 4)});
  // (32, 30) is a template minimum, yet it serves the sample maximum (30, 30): recurrence looks at
  // positions across both sets, unlike descriptor pairing.
  set_features(tpl.get(), {feature(12.5f, 10.5f, 0, 5), feature(22, 21.2f, 0, 6)}, {feature(32, 30, 0, 7)});
  const ST_HMatrix shift{{1, 0, 2, 0, 1, 0, 0, 0, 1}, 0};
  // Preset to a wrong value, so that the helper has to write the percentage itself.
  uint8_t percent = 99;
  // (12, 10) recurs at (12.5, 10.5), (22, 20) is 1.2 off in y, (32, 30) recurs.
  EXPECT_EQ(SxCalImageRecurPoints(tpl->binImage, sample->binImage, nullptr, nullptr, sample.get(), tpl.get(), &shift,
                                  &percent, 96, 96),
            2);
  // The divisor is the number of sample features, maxima and minima together, and includes the one
  // that lands outside; two of four give 50.
  EXPECT_EQ(percent, 2 * 100 / 4);
  percent = 99;
  EXPECT_EQ(SxCalImageRecurPoints(nullptr, sample->binImage, nullptr, nullptr, sample.get(), tpl.get(), &shift,
                                  &percent, 96, 96),
            0);
  // A missing image must reset the percentage as well as return 0.
  EXPECT_EQ(percent, 0);
  set_features(tpl.get(), {});
  EXPECT_EQ(SxCalImageRecurPoints(tpl->binImage, sample->binImage, nullptr, nullptr, sample.get(), tpl.get(), &shift,
                                  &percent, 96, 96),
            0);
}

TEST_F(match_two, DescriptorSimilarityIsTheComplementOfTheHammingDistance) {
  const ST_Feature a = feature(0, 0, 0, 1);
  // Distances 63 and 64 stand on either side of a 64-bit word, 0 and 256 at the ends of the range.
  for (int k : {0, 1, 63, 64, 200, 256}) EXPECT_EQ(SxBinDescriptorSimilarity(a.descr, flipped(a, k).descr), 256 - k);
}

// The descriptor stage's best and runner-up against a bit-by-bit reference:
// ties with the best (the first keeps it, the runner-up takes its value),
// equal runners-up, one feature (no runner-up) and none.
TEST_F(match_two, BestTwoSimilaritiesFollowABitByBitReference) {
  // The slow reference. A value that equals the best fails the strict comparison and goes to the
  // runner-up, so the first index is kept on a tie. Results without a candidate stay at -1.
  const auto naive = [](const uint8_t* d, const std::vector<ST_Feature>& set, int* best, int* idx, int* second) {
    *best = *idx = *second = -1;
    for (size_t i = 0; i < set.size(); ++i) {
      int same = 0;
      for (int bit = 0; bit < 256; ++bit) same += ((d[bit / 8] ^ set[i].descr[bit / 8]) >> (bit % 8) & 1) == 0;
      if (same > *best) {
        *second = *best;
        *best = same;
        *idx = static_cast<int>(i);
      } else if (same > *second) {
        *second = same;
      }
    }
  };
  const ST_Feature probe = feature(0, 0, 0, 77);
  std::vector<ST_Feature> set;
  for (uint64_t s = 0; s < 40; ++s) set.push_back(feature(0, 0, 0, 1000 + s));
  // 30 flipped bits give 226; the two features below with 31 give 225, one less than the tie.
  set[7] = flipped(probe, 30);
  set[19] = flipped(probe, 30);  // ties with 7: 7 stays the best, the runner-up is 226 too
  set[23] = flipped(probe, 31);
  set[31] = flipped(probe, 31);
  // The first n features of from, against the reference.
  const auto expect_as_naive = [&](const std::vector<ST_Feature>& from, size_t n) {
    // A copy of exactly n features, so nothing belonging to the longer set stands behind the last
    // one.
    const std::vector<ST_Feature> part(from.begin(), from.begin() + static_cast<std::ptrdiff_t>(n));
    // The outputs start at 0 while an empty set must give -1, so leaving them unwritten would
    // fail.
    int b = 0, i = 0, s = 0, rb = 0, ri = 0, rs = 0;
    SxDescriptorBestTwo(probe.descr, part.data(), static_cast<int>(part.size()), &b, &i, &s);
    naive(probe.descr, part, &rb, &ri, &rs);
    EXPECT_EQ(b, rb);
    EXPECT_EQ(i, ri);
    EXPECT_EQ(s, rs);
  };
  // The counts end right after an entry of interest: 8 includes the best at index 7, 20 includes
  // its equal at index 19.
  struct {
    size_t n;
    const char* what;
  } cases[] = {{0, "no feature"}, {1, "one"}, {5, "random ones"}, {8, "the best last"}, {20, "a tie"}, {40, "all"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    expect_as_naive(set, c.n);
  }
  // Within one group of four: a tie of the best, the best after the
  // runner-up, and groups that cannot beat the runner-up found before them.
  std::vector<ST_Feature> runs(set.begin(), set.begin() + 14);
  // Entries 4 and 5 have similarities 231 and 236, so within one group the old best has to become
  // the runner-up. Entries 8 and 9 tie with 236, and entry 10, with 232, must change nothing.
  runs[4] = flipped(probe, 25);
  runs[5] = flipped(probe, 20);
  runs[8] = flipped(probe, 20);
  runs[9] = flipped(probe, 20);
  runs[10] = flipped(probe, 24);
  // Every bit apart and none apart in one group: the sums at their extremes.
  runs[12] = flipped(probe, 256);
  runs[13] = probe;
  // The lengths also leave groups of one, two and three features at the end. For 6 the result is
  // best 236 at index 5 with runner-up 231; for 14 it is best 256 at index 13 with runner-up 236.
  for (size_t n : {6u, 10u, 11u, 13u, 14u}) {
    SCOPED_TRACE(n);
    expect_as_naive(runs, n);
  }
  int b = 0, i = 0, s = 0;
  // Checked against fixed numbers too, so the test does not rest on the reference alone.
  SxDescriptorBestTwo(probe.descr, set.data(), 40, &b, &i, &s);
  EXPECT_EQ(b, 226);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(s, 226);
  // Unaligned descriptors (a feature's starts 12 bytes into it) read alike.
  std::vector<uint8_t> shifted(33);
  // One byte of offset gives the descriptor an odd start relative to the buffer, and the results
  // must be those of the aligned call.
  std::memcpy(shifted.data() + 1, probe.descr, 32);
  SxDescriptorBestTwo(shifted.data() + 1, set.data(), 40, &b, &i, &s);
  EXPECT_EQ(b, 226);
  EXPECT_EQ(SxBinDescriptorSimilarity(shifted.data() + 1, set[23].descr), 225);
}

TEST_F(match_two, SubTemplateAndNegativeBufferEntries) {
  ASSERT_EQ(SxInitAlgorithm(), 0);
  pair_of(12, 0.2f, 4, 4);
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[1];
  // A decoy with one feature in sub-template 0; the score of 12 below can come just from picking
  // sub-template 1.
  set_features(&f->subtemplates[0], {feature(1, 1, 0, 1)});
  set_features(&f->subtemplates[1], std::vector<ST_Feature>(tpl->pTemplateFeature, tpl->pTemplateFeature + 12));
  f->currentSubtemplatesNum = 2;
  EXPECT_EQ(SxVerifySubTemplate(sample.get(), 1, 1, &h, 1), 0);  // not complete yet
  f->validFlg = 1;
  EXPECT_EQ(SxVerifySubTemplate(sample.get(), 1, 1, &h, 1), 12);
  // With two sub-templates, index 2 is one past the end. This and the next three calls are refused
  // although the enrolled entry is complete.
  EXPECT_EQ(SxVerifySubTemplate(sample.get(), 2, 1, &h, 1), 0);
  EXPECT_EQ(SxVerifySubTemplate(sample.get(), -1, 1, &h, 1), 0);
  EXPECT_EQ(SxVerifySubTemplate(sample.get(), 1, 5, &h, 1), 0);
  EXPECT_EQ(SxVerifySubTemplate(nullptr, 1, 1, &h, 1), 0);

  ST_NegativeTemplateBufInfor* nb = gZarvoNegativeTempalteBufInfor;
  EXPECT_EQ(SxVerifyNegativeTemplateBuf(sample.get(), 8), 0);  // no valid slot
  set_features(&nb->zarvoTemplateBuffArray[10], std::vector<ST_Feature>(tpl->pTemplateFeature, tpl->pTemplateFeature + 12));
  nb->valid[10] = 1;
  nb->position = 3;
  // The same slot is tried around its score: 12 matched pairs miss a threshold of 13 and leave hit
  // at 0, but meet a threshold of 12, which sets it.
  EXPECT_EQ(SxVerifyNegativeTemplateBuf(sample.get(), 13), 0);
  EXPECT_EQ(nb->hit[10], 0);
  EXPECT_EQ(SxVerifyNegativeTemplateBuf(sample.get(), 12), 1);
  EXPECT_EQ(nb->hit[10], 1);

  nb->valid[3] = 1;
  gTemplateBuffInfor->slotUsed[4] = 1;
  gTemplateBuffInfor->slotFingerId[4] = 2;
  gTemplateBuffInfor->slotIndex[4] = 9;
  // The reset clears the valid and hit marks but keeps position. A slot's finger id becomes 255
  // and its index returns to the slot's own number, here from 9 to 4.
  EXPECT_EQ(SxResetTemplateBuffers(), 0);
  EXPECT_EQ(nb->valid[3], 0);
  EXPECT_EQ(nb->hit[10], 0);
  EXPECT_EQ(nb->position, 3);
  EXPECT_EQ(gTemplateBuffInfor->slotUsed[4], 0);
  EXPECT_EQ(gTemplateBuffInfor->slotFingerId[4], 255);
  EXPECT_EQ(gTemplateBuffInfor->slotIndex[4], 4);
}

TEST_F(match_two, GuidedMatchFindsTheTransformNearItsPrior) {
  pair_of(20, 0.15f, 5, -4);
  ST_HMatrix out = sentinel();
  int count = -1;
  // a = the template, b = the sample, prior: the true map b -> a.
  const float prior[6] = {std::cos(0.15f), -std::sin(0.15f), 5, std::sin(0.15f), std::cos(0.15f), -4};
  ASSERT_EQ(SxGuidedMatchRansac(tpl.get(), sample.get(), 96, 96, prior, &out, &count), 0);
  // Half of the 20 pairs is enough here; the accuracy is judged by the angle and shift below.
  EXPECT_GE(count, 10);
  EXPECT_NEAR(out.angle, 0.15f, 0.02);
  EXPECT_NEAR(out.m[2], 5, 0.5);
  // A prior far away finds no candidates.
  const float away[6] = {1, 0, 300, 0, 1, 300};
  out = sentinel();
  // Finding no candidates is a valid outcome: the call returns 0, sets the count to 0 and leaves
  // the transform alone. Negative returns mark a null input (-1) and a failed allocation (-2).
  ASSERT_EQ(SxGuidedMatchRansac(tpl.get(), sample.get(), 96, 96, away, &out, &count), 0);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(untouched(out));
  EXPECT_EQ(SxGuidedMatchRansac(nullptr, sample.get(), 96, 96, prior, &out, &count), -1);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxGuidedMatchRansac(tpl.get(), sample.get(), 96, 96, prior, &out, &count), -2);
  trusty::host::heap_fail_nth(0);
}

// ---- prints ----

// Two 96 x 96 windows of one generated master at known placements.
TEST_F(match_two, GeneratedPrintMatchesItsTurnedAndShiftedCopy) {
  const fingergen::master m = feattest::test_master(21);
  const fingergen::master other = feattest::test_master(22);
  const fingergen::placement p0{0.0f, 120.0f, 140.0f}, p1{12.0f, 128.0f, 134.0f};
  const auto i0 = feattest::test_impression(m, 1, 96, 96, p0);
  const auto i1 = feattest::test_impression(m, 2, 96, 96, p1);
  // The other print is taken at the same placement as i0, so the print itself is the intended
  // difference between the two templates.
  const auto i2 = feattest::test_impression(other, 3, 96, 96, p0);
  ASSERT_TRUE(verifykit::template_of_image(i0.grey, 96, 96, tpl.get()));
  ASSERT_TRUE(verifykit::template_of_image(i1.grey, 96, 96, sample.get()));
  const uint16_t same = SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
  EXPECT_GE(same, 8) << "threshold of the default far level";
  // The sample's placement comes first, because h maps the sample to the template. The tolerances
  // are wider than for copied features, since here the features are found separately in each
  // image.
  const matchkit::rigid t = matchkit::window_pair{p1, p0, 96, 96}.truth();
  EXPECT_NEAR(h.angle, t.theta, 0.05);
  EXPECT_NEAR(h.m[2], t.tx, 2.0);
  EXPECT_NEAR(h.m[5], t.ty, 2.0);

  algtest::tpl_ptr stranger;
  ASSERT_TRUE(verifykit::template_of_image(i2.grey, 96, 96, stranger.get()));
  // The same limit of 8 that the matching print must reach.
  EXPECT_LT(SxVerifyTwoTemplate(sample.get(), stranger.get(), &h, 1), 8);
}

TEST_F(match_two, RealPrintsScoreSameFingerAboveOtherFingers) {
  primkit::image<uint8_t> f1, f2;
  if (!primkit::load_fingerprint("uareu/f01_1.pgm", &f1) || !primkit::load_fingerprint("uareu/f02_1.pgm", &f2))
    GTEST_SKIP() << "no fingerprint data";
  // Two overlapping windows of one impression (shifted by (10, 14)) and a
  // window of another finger.
  const auto a = primkit::crop(f1, 130, 110, 96, 96), b = primkit::crop(f1, 144, 120, 96, 96);
  // The same window position as a, taken from the other finger.
  const auto c = primkit::crop(f2, 130, 110, 96, 96);
  ASSERT_TRUE(verifykit::template_of_image(a.px, 96, 96, tpl.get()));
  ASSERT_TRUE(verifykit::template_of_image(b.px, 96, 96, sample.get()));
  algtest::tpl_ptr other;
  ASSERT_TRUE(verifykit::template_of_image(c.px, 96, 96, other.get()));
  const uint16_t same = SxVerifyTwoTemplate(sample.get(), tpl.get(), &h, 1);
  EXPECT_GE(same, 8);
  // sample (u, v) shows a's (u + 10, v + 14).
  EXPECT_NEAR(h.m[2], 10, 2.0);
  // The window origins are given as row, then column: 144 - 130 = 14 is the shift in y and 120 -
  // 110 = 10 the shift in x.
  EXPECT_NEAR(h.m[5], 14, 2.0);
  EXPECT_NEAR(h.angle, 0, 0.05);
  EXPECT_LT(SxVerifyTwoTemplate(sample.get(), other.get(), &h, 1), 8);
}

}  // namespace
