// The swipe speed check: the decision table, key points, window matching
// and the whole check on synthetic prints.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <vector>

#include "sim/fingergen/fingergen.h"
#include "quality_kit.h"

namespace {

using qkit::img8;

// A 200 x 200 synthetic print to cut frames from (the same print for every
// test: making it takes a while).
const img8& print_sheet() {
  static const img8 sheet = [] {
    fingergen::master_params mp{};
    mp.seed = 2024;
    mp.width = 320;
    mp.height = 400;
    const fingergen::master m = fingergen::make_master(mp);
    fingergen::impression_params ip{};
    ip.seed = 7;
    ip.width = 200;
    ip.height = 200;
    ip.fixed_placement = true;
    ip.place = {0.0f, m.pad_cx, m.pad_cy};
    ip.noise = 0.0f;
    const fingergen::impression imp = fingergen::make_impression(m, ip);
    return img8(imp.height, imp.width, imp.grey);
  }();
  return sheet;
}

img8 frame_at(int y, int x, int rows = 80, int cols = 64) { return primkit::crop(print_sheet(), y, x, rows, cols); }

class QualitySpeed : public qkit::quality_test {};

TEST_F(QualitySpeed, DecisionTable) {
  struct row {
    const char* what;
    float score;
    int dx, dy;
    bool finger1, finger2;
    int area1, area2;
    int want;
  };
  const row rows[] = {
      {"identical", 0.0f, 0, 0, true, true, 80, 80, 0},
      {"verdicts differ", 0.0f, 0, 0, true, false, 80, 80, 2},
      {"both not fingers", 0.0f, 0, 0, false, false, 80, 80, 0},
      {"score 30.0 still matches", 30.0f, 3, 4, true, true, 80, 80, 0},
      {"score 30.01 is no match", 30.01f, 3, 4, true, true, 80, 80, 2},
      {"still, area changed", 1.0f, 2, 2, true, true, 90, 60, 1},
      {"d = 3 exactly, area changed", 1.0f, 3, 0, true, true, 90, 60, 2},
      {"area differs by 20 exactly", 1.0f, 0, 0, true, true, 80, 60, 0},
      {"area differs by 21", 1.0f, 10, 0, true, true, 81, 60, 2},
      {"d = 15 exactly", 1.0f, 9, 12, true, true, 80, 80, 0},
      {"d above 15", 1.0f, 12, 10, true, true, 80, 80, 2},
      {"verdicts differ beats area", 1.0f, 0, 0, false, true, 90, 10, 2},
  };
  for (const auto& r : rows) {
    const SxSpeedMatch m{r.score, static_cast<int16_t>(20 + r.dx), static_cast<int16_t>(30 + r.dy), 20, 30};
    EXPECT_EQ(SxSpeedDecide(&m, 1, r.finger1, r.area1, r.finger2, r.area2), r.want) << r.what;
  }
  // Without records only the areas count.
  EXPECT_EQ(SxSpeedDecide(nullptr, 0, 1, 80, 0, 60), 0);
  EXPECT_EQ(SxSpeedDecide(nullptr, 0, 1, 81, 1, 60), 2);
  const SxSpeedMatch m{0, 0, 0, 0, 0};
  EXPECT_EQ(SxSpeedDecide(&m, 0, 1, 81, 1, 60), 2);
  // The thresholds are read at every call.
  SxSpeedAreaDiffThrSet(30.0f);
  SxSpeedDistThrSet(2.0f);
  SxSpeedMatchThrSet(0.5f);
  EXPECT_EQ(gSpeedAreaDiffThr, 30.0f);
  const SxSpeedMatch far{0.4f, 3, 0, 0, 0}, weak{0.6f, 0, 0, 0, 0};
  EXPECT_EQ(SxSpeedDecide(&far, 1, 1, 81, 1, 60), 2);
  EXPECT_EQ(SxSpeedDecide(&weak, 1, 1, 80, 1, 80), 2);
  EXPECT_EQ(SxSpeedDecide(nullptr, 0, 1, 81, 1, 60), 0);
}

// ---- key points ----

struct gradient {
  std::vector<float> g;
  int rows, cols;
  float at(int y, int x) const { return g[static_cast<size_t>(y * cols + x)]; }
};

gradient ref_gradient(const img8& im) {
  img8 b(im.rows, im.cols);
  EXPECT_EQ(SxMeanFilter_u8(im.data(), im.cols, im.rows, 2, b.data()), 0);
  gradient g{std::vector<float>(im.size()), im.rows, im.cols};
  auto put = [&](int y, int x, float v) { g.g[static_cast<size_t>(y * im.cols + x)] = v; };
  for (int y = 1; y + 1 < im.rows; ++y)
    for (int x = 1; x + 1 < im.cols; ++x) {
      int gx = 0, gy = 0;
      for (int d = -1; d <= 1; ++d) {
        const int wgt = d == 0 ? 2 : 1;
        gx += wgt * (b.at(y + d, x + 1) - b.at(y + d, x - 1));
        gy += wgt * (b.at(y + 1, x + d) - b.at(y - 1, x + d));
      }
      put(y, x, std::sqrt(static_cast<float>(gx * gx + gy * gy)));
    }
  for (int x = 1; x + 1 < im.cols; ++x) {
    put(0, x, g.at(1, x));
    put(im.rows - 1, x, g.at(im.rows - 2, x));
  }
  for (int y = 0; y < im.rows; ++y) {
    put(y, 0, g.at(y, 1));
    put(y, im.cols - 1, g.at(y, im.cols - 2));
  }
  return g;
}

std::vector<int16_t> ref_key_points(const img8& im) {
  std::vector<int16_t> pts;
  if (im.rows < 15 || im.cols < 15) return pts;
  const gradient g = ref_gradient(im);
  for (int y = 7; y <= im.rows - 8; ++y)
    for (int x = 7; x <= im.cols - 8; ++x) {
      const float v = g.at(y, x);
      if (v < 2.0f) continue;
      bool peak = true;
      for (int i = y - 10; i <= y + 10; ++i)
        for (int j = x - 10; j <= x + 10; ++j)
          if (i >= 0 && j >= 0 && i < im.rows && j < im.cols && g.at(i, j) > v) peak = false;
      if (!peak) continue;
      pts.push_back(static_cast<int16_t>(x));
      pts.push_back(static_cast<int16_t>(y));
      if (pts.size() == 100) return pts;
    }
  return pts;
}

std::vector<int16_t> key_points(const img8& im, int* rc = nullptr) {
  SxSpeedPointSet set{};
  EXPECT_EQ(SxSpeedPointSetCreate(&set), 0);
  set.count = 99;
  const int r = SxSpeedKeyPoints(im.data(), im.rows, im.cols, &set);
  if (rc != nullptr) *rc = r;
  std::vector<int16_t> pts(set.points, set.points + 2 * set.count);
  EXPECT_EQ(SxSpeedPointSetRelease(&set), 0);
  EXPECT_EQ(set.points, nullptr);
  return pts;
}

// A 15 x 15 frame has one candidate, (7, 7): a step edge between columns
// 7 and 8 puts it on the plateau of the largest magnitude.
img8 step_15() {
  img8 im(15, 15, 60);
  for (int y = 0; y < 15; ++y)
    for (int x = 8; x < 15; ++x) im.at(y, x) = 180;
  return im;
}

TEST_F(QualitySpeed, KeyPointsMatchTheReference) {
  std::vector<std::pair<std::string, img8>> cases = {
      {"print", frame_at(60, 70)},
      {"print 56", frame_at(30, 100, 56, 56)},
      {"grating", qkit::finger_like(80, 64, 8.5, 30)},
      {"noise", primkit::make_noise<uint8_t>(91, 60, 50, 0, 255)},
      {"15 x 15", step_15()},
  };
  img8 crop;
  if (qkit::fingerprint_crop("uareu/f02_1.pgm", 140, 120, 80, 64, &crop)) cases.emplace_back("real print", crop);
  for (const auto& [name, im] : cases) {
    int rc = 9;
    const auto got = key_points(im, &rc);
    EXPECT_EQ(rc, 0) << name;
    EXPECT_EQ(got, ref_key_points(im)) << name;
    EXPECT_FALSE(got.empty()) << name;
  }
}

TEST_F(QualitySpeed, KeyPointLimits) {
  // Under 15 rows or columns: none.
  for (auto [r, c] : {std::pair{14, 64}, std::pair{80, 14}}) {
    const img8 im = primkit::make_noise<uint8_t>(93, r, c, 0, 255);
    int rc = 9;
    EXPECT_TRUE(key_points(im, &rc).empty()) << r << "x" << c;
    EXPECT_EQ(rc, 0);
  }
  // A straight step edge is a plateau of equal maxima: more than 50
  // candidates, of which the first 50 in scan order are kept.
  img8 step(80, 40, 60);
  for (int y = 0; y < 80; ++y)
    for (int x = 20; x < 40; ++x) step.at(y, x) = 180;
  const auto pts = key_points(step);
  EXPECT_EQ(pts.size(), 100u);
  EXPECT_EQ(pts, ref_key_points(step));
  // Four pixels of +7 at the corners of the 5 x 5 window around (20, 20)
  // raise only that window's mean by one: its four neighbours get the
  // magnitude 2.0 exactly (gx or gy = 2), the largest of the frame, and all
  // four count.
  img8 faint(40, 40, 100);
  for (auto [y, x] : {std::pair{18, 18}, std::pair{18, 22}, std::pair{22, 18}, std::pair{22, 22}}) faint.at(y, x) = 107;
  const gradient g = ref_gradient(faint);
  EXPECT_EQ(g.at(19, 20), 2.0f);
  EXPECT_EQ(key_points(faint), (std::vector<int16_t>{20, 19, 19, 20, 21, 20, 20, 21}));
}

TEST_F(QualitySpeed, KeyPointFailures) {
  const img8 im = frame_at(60, 70);
  SxSpeedPointSet set{};
  EXPECT_EQ(SxSpeedKeyPoints(im.data(), 80, 64, &set), -1);  // no point buffer
  ASSERT_EQ(SxSpeedPointSetCreate(&set), 0);
  set.count = 7;
  EXPECT_EQ(SxSpeedKeyPoints(nullptr, 80, 64, &set), -1);
  EXPECT_EQ(set.count, 7);  // not touched without an image
  EXPECT_EQ(SxSpeedKeyPoints(im.data(), 80, 64, nullptr), -1);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxSpeedKeyPoints(im.data(), 80, 64, &set), -2);
  trusty::host::heap_fail_nth(2);
  EXPECT_EQ(SxSpeedKeyPoints(im.data(), 80, 64, &set), -3);
  trusty::host::heap_fail_nth(3);
  EXPECT_EQ(SxSpeedKeyPoints(im.data(), 80, 64, &set), -4);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(set.count, 0);
  EXPECT_EQ(SxSpeedPointSetRelease(&set), 0);
  EXPECT_EQ(SxSpeedPointSetCreate(nullptr), -1);
  EXPECT_EQ(SxSpeedPointSetRelease(nullptr), -1);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxSpeedPointSetCreate(&set), -2);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(set.points, nullptr);
}

// ---- matching ----

float ref_score(const img8& a, int ax, int ay, const img8& b, int bx, int by) {
  int k = 0, sum = 0;
  std::vector<int> d;
  for (int dy = -7; dy <= 7; ++dy)
    for (int dx = -7; dx <= 7; ++dx) {
      const bool in1 = ax + dx >= 0 && ax + dx < a.cols && ay + dy >= 0 && ay + dy < a.rows;
      const bool in2 = bx + dx >= 0 && bx + dx < b.cols && by + dy >= 0 && by + dy < b.rows;
      if (!in1 || !in2) continue;
      d.push_back(a.at(ay + dy, ax + dx) - b.at(by + dy, bx + dx));
      sum += d.back();
      ++k;
    }
  if (k == 0) return FLT_MAX;
  const float m = static_cast<float>(sum) / static_cast<float>(k);
  float acc = 0;
  for (int v : d) acc += (static_cast<float>(v) - m) * (static_cast<float>(v) - m);
  return static_cast<float>(std::sqrt(static_cast<double>(acc)) / k);
}

TEST_F(QualitySpeed, GreedyMatchingTakesTheBestPairsFirst) {
  const img8 a = frame_at(60, 70), b = frame_at(64, 73);
  // Points anywhere, some near or beyond the border (partial windows).
  const std::vector<int16_t> p1 = {10, 10, 30, 40, 0, 0, 63, 79, 20, 50, -20, 5};
  const std::vector<int16_t> p2 = {7, 6, 27, 36, 50, 20, 12, 70, 62, 2};
  const int c1 = 6, c2 = 5;
  std::vector<std::vector<float>> s(c1, std::vector<float>(c2));
  for (int i = 0; i < c1; ++i)
    for (int j = 0; j < c2; ++j) s[i][j] = ref_score(a, p1[2 * i], p1[2 * i + 1], b, p2[2 * j], p2[2 * j + 1]);
  std::vector<SxSpeedMatch> got(5, SxSpeedMatch{-1, -1, -1, -1, -1});
  SxSpeedMatchPoints(a.data(), b.data(), 80, 64, c1, p1.data(), c2, p2.data(), got.data());
  for (int t = 0; t < 5; ++t) {
    int bi = 0, bj = 0;
    for (int i = 0; i < c1; ++i)
      for (int j = 0; j < c2; ++j)
        if (s[i][j] < s[bi][bj]) bi = i, bj = j;
    EXPECT_EQ(got[t].score, s[bi][bj]) << "record " << t;
    EXPECT_EQ(got[t].x1, p1[2 * bi]);
    EXPECT_EQ(got[t].y1, p1[2 * bi + 1]);
    EXPECT_EQ(got[t].x2, p2[2 * bj]);
    EXPECT_EQ(got[t].y2, p2[2 * bj + 1]);
    for (int j = 0; j < c2; ++j) s[bi][j] = FLT_MAX;
    for (int i = 0; i < c1; ++i) s[i][bj] = FLT_MAX;
  }
  // The point (-20, 5) has no window position inside the frame.
  EXPECT_EQ(ref_score(a, -20, 5, b, 7, 6), FLT_MAX);
  // Nothing is written for empty counts or a missing frame.
  std::vector<SxSpeedMatch> none(2, SxSpeedMatch{-1, 0, 0, 0, 0});
  SxSpeedMatchPoints(a.data(), b.data(), 80, 64, 0, p1.data(), c2, p2.data(), none.data());
  SxSpeedMatchPoints(nullptr, b.data(), 80, 64, c1, p1.data(), c2, p2.data(), none.data());
  trusty::host::heap_fail_nth(1);
  SxSpeedMatchPoints(a.data(), b.data(), 80, 64, c1, p1.data(), c2, p2.data(), none.data());
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(none[0].score, -1.0f);
}

TEST_F(QualitySpeed, MatchBuffers) {
  SxSpeedMatch* m = SxSpeedMatchBufAlloc(5, 3);
  ASSERT_NE(m, nullptr);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m[i].score, 0.0f);
  SxSafeFree(m);
  EXPECT_EQ(SxSpeedMatchBufAlloc(0, 3), nullptr);
  EXPECT_EQ(SxSpeedMatchBufAlloc(4, -1), nullptr);
}

// ---- the whole check ----

TEST_F(QualitySpeed, FramesOfOnePrint) {
  // Without weight sets the classifier calls both frames no finger: their
  // verdicts agree, and the motion and the areas decide.
  qkit::weights_in_use none{qkit::weight_set()};
  for (int k = 1; k <= SX_MLP_SETS; ++k) none.remove(k);
  none.apply();
  const img8 f = frame_at(60, 70);
  struct row {
    const char* what;
    img8 cur;
    int want;
  };
  img8 lifted = f;  // a part of the finger lifted off: the area drops by 31
  for (int y = 0; y < 25; ++y)
    for (int x = 0; x < 64; ++x) lifted.at(y, x) = 255;
  const row rows[] = {
      {"same frame", f, 0},
      {"moved 3 pixels", frame_at(63, 70), 0},
      {"moved 20 pixels", frame_at(80, 70), 2},
      {"hardly moved, area changed", lifted, 1},
  };
  for (const auto& r : rows) EXPECT_EQ(SxSpeedFastJustify(f.data(), r.cur.data(), 64, 80), r.want) << r.what;
  // Frames too small for key points: the areas alone decide.
  const img8 a = frame_at(60, 70, 14, 64);
  img8 b = a;
  EXPECT_EQ(SxSpeedFastJustify(a.data(), b.data(), 64, 14), 0);
  for (int y = 0; y < 14; ++y)
    for (int x = 0; x < 20; ++x) b.at(y, x) = 255;
  ASSERT_GT(SxCalcFingerArea(a.data(), 64, 14) - SxCalcFingerArea(b.data(), 64, 14), 20);
  EXPECT_EQ(SxSpeedFastJustify(a.data(), b.data(), 64, 14), 2);
  EXPECT_EQ(SxSpeedFastJustify(nullptr, f.data(), 64, 80), -1);
  EXPECT_EQ(SxSpeedFastJustify(f.data(), nullptr, 64, 80), -1);
}

// One frame a finger, the other not, with equal areas: a sentinel set
// passes one feature that tells the two frames apart.
TEST_F(QualitySpeed, DisagreeingVerdictsAreTooFast) {
  const img8 f = frame_at(60, 70);
  img8 g = f;
  for (int y = 60; y < 80; ++y)
    for (int x = 0; x < 64; ++x) g.at(y, x) = static_cast<uint8_t>(std::min(250, 120 + (x % 2) * 20));
  ASSERT_EQ(SxCalcFingerArea(f.data(), 64, 80), SxCalcFingerArea(g.data(), 64, 80));
  float ff[SX_MLP_INPUTS], fg[SX_MLP_INPUTS];
  ASSERT_EQ(SxNonFingerMlpFeatures(f.data(), 64, 80, ff), 0);
  ASSERT_EQ(SxNonFingerMlpFeatures(g.data(), 64, 80, fg), 0);
  int k = 0;
  for (int i = 1; i < SX_MLP_INPUTS; ++i)
    if (std::fabs(ff[i] - fg[i]) / (std::fabs(ff[i]) + 1e-6f) > std::fabs(ff[k] - fg[k]) / (std::fabs(ff[k]) + 1e-6f)) k = i;
  ASSERT_NE(ff[k], fg[k]);
  qkit::weight_set w;
  w.mean(k) = (ff[k] + fg[k]) / 2;
  w.sd(k) = std::fabs(ff[k] - fg[k]) / 2;  // one frame normalises to +1, the other to -1
  w.w1(0, k) = ff[k] > fg[k] ? 1.0f : -1.0f;
  w.w2(0, 0) = 1.0f;
  w.w3(0, 0) = 10.0f;
  qkit::weights_in_use table{w};
  float rate = 0;
  ASSERT_EQ(SxNonFingerMlpPredict(f.data(), 64, 80, &rate), 0);
  ASSERT_EQ(SxNonFingerMlpPredict(g.data(), 64, 80, &rate), SX_MLP_NOT_FINGER);
  EXPECT_EQ(SxSpeedFastJustify(f.data(), g.data(), 64, 80), 2);
  EXPECT_EQ(SxSpeedFastJustify(f.data(), f.data(), 64, 80), 0);
}

TEST_F(QualitySpeed, EveryAllocationFailureCleansUp) {
  const img8 f = frame_at(60, 70), g = frame_at(63, 70);
  std::vector<int> codes;
  // A classifier failing for lack of memory only makes its frame "not a
  // finger", so some faulted runs still succeed.
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        const int rc = SxSpeedFastJustify(f.data(), g.data(), 64, 80);
        codes.push_back(rc);
        return rc >= 0;
      },
      primkit::on_fault::may_succeed));
  // The last allocation is the matcher's score matrix: records it could not
  // write must not pass as a perfect match.
  EXPECT_EQ(codes.back(), -1);
}

}  // namespace
