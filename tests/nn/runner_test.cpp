// The classifier runner: arg-max and softmax, network set-up by the
// selectors (first failure wins), the predictions' selector and built-flag
// paths, and the fail-closed table: every failure of an enabled check
// reads as a rejection in the flows.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "SxNetModels.h"
#include "SxNetRunner.h"
#include "nn_kit.h"

namespace {

using nnkit::biased_table;
using primkit::heap_watch;
using primkit::lib_log_capture;

const float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kIdentity[6] = {1, 0, 0, 0, 1, 0};

// A build's result without a trained table, or 0 with one.
int build_result(const float* table) { return table != nullptr ? 0 : SX_NET_ERR_UNAVAILABLE; }

// The error records' function names, in order.
std::vector<std::string> error_functions(lib_log_capture& cap) {
  std::vector<std::string> out;
  for (const auto& r : cap.records()) {
    primkit::error_form e;
    if (r.level == 5 && primkit::parse_error_record(r.text, &e)) out.push_back(e.func);
  }
  return out;
}

class RunnerTest : public nnkit::nn_test {
 protected:
  // Builds the four nets from the fixture tables, their output bias forced
  // toward class k.
  void build_all(int k) {
    const char* files[4] = {"net_a.txt", "net_b.txt", "net_c.txt", "net_d.txt"};
    for (int i = 0; i < 4; ++i) {
      nnkit::net_fixture f;
      ASSERT_TRUE(nnkit::load_fixture(files[i], &f));
      tables_[i] = biased_table(f.table, k);
    }
    ASSERT_EQ(SxNonFingerNetABuildWith(tables_[0].data()), 0);
    ASSERT_EQ(SxNonFingerNetBBuildWith(tables_[1].data()), 0);
    ASSERT_EQ(SxFakeFingerNetBuildWith(tables_[2].data()), 0);
    ASSERT_EQ(SxTrueFalseFingerNetBuildWith(tables_[3].data()), 0);
  }
  std::vector<float> tables_[4];
};

TEST_F(RunnerTest, FindMax) {
  struct row {
    std::vector<float> scores;
    int index;
    float rate;
  };
  const std::vector<row> table = {
      {{0.3f, 0.3f}, 0, 0.3f},                                           // ties keep the first
      {{-2.0f, 5.0f}, 1, 5.0f},       {{-1e9f, -1e9f}, -1, -999999.0f},  // nothing above the start
      {{kNaN, 1.0f}, 1, 1.0f},                                           // NaN never wins
      {{kNaN, kNaN}, -1, -999999.0f}, {{-999999.0f, -999998.0f}, 1, -999998.0f},
  };
  for (const auto& r : table) {
    float rate = 123.0f;
    EXPECT_EQ(find_max(r.scores.data(), static_cast<int>(r.scores.size()), &rate), r.index);
    EXPECT_EQ(rate, r.rate);
  }
  float rate = 123.0f;
  EXPECT_EQ(find_max(nullptr, 0, &rate), -1);  // n = 0 reads nothing
  EXPECT_EQ(rate, SX_NET_NO_SCORE);
}

TEST_F(RunnerTest, FindMaxRecord) {
  const float s[2] = {-2.0f, 5.0f};
  float rate;
  {
    lib_log_capture cap(1, 3);
    find_max(s, 2, &rate);
    const auto recs = cap.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].level, 3u);
    EXPECT_EQ(recs[0].tag, "zarvotech-lib");
    EXPECT_EQ(recs[0].text.substr(0, 1), "[");
    EXPECT_EQ(recs[0].text.substr(8), "find_max...detect ret = 1, detect rate = 5.000000");
  }
  {
    lib_log_capture cap(2, 3);
    find_max(s, 2, &rate);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"find_max...detect ret = 1, detect rate = 5.000000"}));
  }
  {
    lib_log_capture cap(1, 4);
    find_max(s, 2, &rate);
    EXPECT_TRUE(cap.records().empty());
  }
}

TEST_F(RunnerTest, Softmax) {
  std::vector<float> even = {0.0f, 0.0f};
  softmax(even.data(), 2);
  EXPECT_EQ(even, (std::vector<float>{0.5f, 0.5f}));
  // Scores far apart: relative to the maximum nothing overflows, so a
  // confident first class stays the winner.
  std::vector<float> confident = {1000.0f, 0.0f};
  softmax(confident.data(), 2);
  EXPECT_EQ(confident, (std::vector<float>{1.0f, 0.0f}));
  float rate = 0;
  EXPECT_EQ(find_max(confident.data(), 2, &rate), 0);
  EXPECT_EQ(rate, 1.0f);
  std::vector<float> low = {-1000.0f, 0.0f};
  softmax(low.data(), 2);
  EXPECT_EQ(low, (std::vector<float>{0.0f, 1.0f}));
  std::vector<float> three = {1.0f, 2.0f, 3.0f};
  softmax(three.data(), 3);
  const double z = std::exp(-2.0) + std::exp(-1.0) + 1.0;
  EXPECT_NEAR(three[0], std::exp(-2.0) / z, 1e-7);
  EXPECT_NEAR(three[2], 1.0 / z, 1e-7);
  std::vector<float> untouched = {3.0f};
  softmax(untouched.data(), 0);
  EXPECT_EQ(untouched[0], 3.0f);
}

TEST_F(RunnerTest, SetUpBuildsTheSelectedNetsAndKeepsTheFirstFailure) {
  const int a = build_result(gNonFingerNetAWeights), b0 = build_result(gNonFingerNetBWeights0);
  const int c = build_result(gFakeFingerNetWeights), d = build_result(gTrueFalseFingerNetWeights);
  const auto first = [](int x, int y) { return x != 0 ? x : y; };
  struct row {
    int type, nonFingerEn, netB, weightSet;
    int result;
    std::vector<std::string> builds;  // the builds that report, in order, when no table is present
  };
  const std::vector<row> table = {
      {0, 0, 0, 0, 0, {}},
      {7, 0, 1, 1, 0, {}},
      {2, 1, 0, 0, first(c, a), {"SxFakeFingerNetBuild", "SxNonFingerNetABuild"}},
      {1, 0, 0, 0, d, {"SxTrueFalseFingerNetBuild"}},
      {0, 1, 1, 0, b0, {"SxNonFingerNetBBuild"}},
      {0, 1, 1, 5, -1, {"SxNonFingerNetBBuild"}},  // no set 5
      // Net C's failure is not hidden by the later non-finger result.
      {2, 1, 1, 5, first(c, -1), {"SxFakeFingerNetBuild", "SxNonFingerNetBBuild"}},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(std::to_string(r.type) + "," + std::to_string(r.nonFingerEn) + "," + std::to_string(r.netB) + "," +
                 std::to_string(r.weightSet));
    lib_log_capture cap(1, 5);
    heap_watch w;
    EXPECT_EQ(init_models(r.type, r.nonFingerEn, r.netB, r.weightSet), r.result);
    std::vector<std::string> expected;
    for (const auto& name : r.builds) {
      const bool missing = (name == "SxNonFingerNetABuild" && a != 0) || (name == "SxFakeFingerNetBuild" && c != 0) ||
                           (name == "SxTrueFalseFingerNetBuild" && d != 0) ||
                           (name == "SxNonFingerNetBBuild" && (r.weightSet > 1 || b0 != 0));
      if (missing) expected.push_back(name);
    }
    EXPECT_EQ(error_functions(cap), expected);
    EXPECT_EQ(free_models(r.type, r.nonFingerEn, r.netB), 0);
    EXPECT_EQ(w.new_blocks(), 0);
  }
  EXPECT_EQ(init_no_finger_model(0, 1, 5), 0);
  EXPECT_EQ(init_fake_finger_model(1, 0), 0);
  EXPECT_EQ(init_true_false_finger_model(2), 0);
}

TEST_F(RunnerTest, FreeModelsFreesOnlyTheSelection) {
  build_all(0);
  EXPECT_EQ(free_models(2, 0, 0), 0);  // net C only
  EXPECT_EQ(gFakeFingerNet.built, 0);
  EXPECT_EQ(gNonFingerNetA.built, 1);
  EXPECT_EQ(gTrueFalseFingerNet.built, 1);
  EXPECT_EQ(free_models(1, 1, 1), 0);  // net D and net B
  EXPECT_EQ(gTrueFalseFingerNet.built, 0);
  EXPECT_EQ(gNonFingerNetB.built, 0);
  EXPECT_EQ(gNonFingerNetA.built, 1);
  EXPECT_EQ(free_no_finger_model(0, 0), 0);  // switch off: nothing
  EXPECT_EQ(gNonFingerNetA.built, 1);
}

TEST_F(RunnerTest, SingleImagePredictionsFollowTheSelectors) {
  build_all(0);
  // Net B answers 1 and net A 0: the flag picks the net (and its input
  // size, or the run would refuse the map).
  std::vector<float> b1 = biased_table(tables_[1], 1);
  ASSERT_EQ(SxNonFingerNetBBuildWith(b1.data()), 0);
  const auto img = primkit::make_noise<uint8_t>(5, 64, 80, 0, 255);
  float rate = 0;
  EXPECT_EQ(predict_no_finger_model(img.data(), 64, 80, 1, 0, &rate), 0);
  EXPECT_EQ(rate, gNonFingerNetA.mlp.fc3.out[0]);
  EXPECT_GT(rate, 40.0f);  // the raw score, not a probability
  EXPECT_EQ(predict_no_finger_model(img.data(), 64, 80, 3, 1, &rate), 1);
  EXPECT_EQ(rate, gNonFingerNetB.mlp.fc3.out[1]);

  // Switch off, or a type other than 2: -1 and no network runs.
  gNonFingerNetA.mlp.fc3.out[0] = -7.0f;
  gFakeFingerNet.mlp.fc3.out[0] = -7.0f;
  EXPECT_EQ(predict_no_finger_model(img.data(), 64, 80, 0, 0, &rate), -1);
  EXPECT_EQ(predict_fake_finger_model(img.data(), 64, 80, 1, 0, &rate), -1);
  EXPECT_EQ(gNonFingerNetA.mlp.fc3.out[0], -7.0f);
  EXPECT_EQ(gFakeFingerNet.mlp.fc3.out[0], -7.0f);
  EXPECT_EQ(predict_fake_finger_model(img.data(), 64, 80, 2, 0, &rate), 0);
  EXPECT_EQ(predict_no_finger_model(nullptr, 64, 80, 1, 0, &rate), -1);

  // Never built: the runner gets the run's refusal, nothing crashes.
  nnkit::nn_test::free_all();
  EXPECT_EQ(predict_no_finger_model(img.data(), 64, 80, 1, 0, &rate), SX_NET_ERR_NOT_BUILT);
  EXPECT_EQ(predict_fake_finger_model(img.data(), 64, 80, 2, 0, &rate), SX_NET_ERR_NOT_BUILT);
}

TEST_F(RunnerTest, TrueFalsePrediction) {
  build_all(1);
  const int R = 160, C = 40;
  auto enrolled = primkit::make_noise<float>(6, R, C, 1, 240), current = primkit::make_noise<float>(7, R, C, 1, 240);
  float rate = 0;
  EXPECT_EQ(predict_true_false_finger_model(enrolled.data(), current.data(), nullptr, nullptr, kIdentity, R, C,
                                            SX_NET_D_ROWS, SX_NET_D_COLS, 1, &rate),
            1);
  EXPECT_EQ(rate, 1.0f);  // a softmax probability
  EXPECT_EQ(predict_true_false_finger_model(enrolled.data(), current.data(), nullptr, nullptr, kIdentity, R, C,
                                            SX_NET_D_ROWS, SX_NET_D_COLS, 2, &rate),
            -1);  // the check is not enabled: nothing runs
  std::vector<float> d0 = biased_table(tables_[3], 0);
  ASSERT_EQ(SxTrueFalseFingerNetBuildWith(d0.data()), 0);
  rate = 0;
  EXPECT_EQ(predict_true_false_finger_model(enrolled.data(), current.data(), nullptr, nullptr, kIdentity, R, C,
                                            SX_NET_D_ROWS, SX_NET_D_COLS, 1, &rate),
            0);
  EXPECT_EQ(rate, 1.0f);
  // The two-map entry on maps the caller prepared.
  const std::vector<float> m(R * C, 0.5f);
  EXPECT_EQ(run_true_false_finger_model(m.data(), m.data(), 0, 0, 1, &rate), 0);
  EXPECT_EQ(run_true_false_finger_model(m.data(), m.data(), 0, 0, 2, &rate), -1);
  SxTrueFalseFingerNetFree();
  EXPECT_EQ(run_true_false_finger_model(m.data(), m.data(), 0, 0, 1, &rate), SX_NET_ERR_NOT_BUILT);
}

// How the flows read a check's result: the non-finger and fake-finger
// checks reject any non-zero result, the true/false check only 1.
bool rejected(char check, int result) { return check == 'D' ? result == 1 : result != 0; }

TEST_F(RunnerTest, EveryFailureOfAnEnabledCheckRejects) {
  const auto img = primkit::make_noise<uint8_t>(8, 96, 64, 0, 255);
  const auto e0 = primkit::make_noise<float>(9, 160, 40, 1, 240), c0 = primkit::make_noise<float>(10, 160, 40, 1, 240);
  auto enrolled = e0, current = c0;
  float rate = 0;
  struct check {
    char name;
    std::function<int()> predict;
  };
  const std::vector<check> checks = {
      {'A', [&] { return predict_no_finger_model(img.data(), 96, 64, 1, 0, &rate); }},
      {'B', [&] { return predict_no_finger_model(img.data(), 96, 64, 1, 1, &rate); }},
      {'C', [&] { return predict_fake_finger_model(img.data(), 96, 64, 2, 0, &rate); }},
      {'D',
       [&] {
         enrolled = e0, current = c0;
         return predict_true_false_finger_model(enrolled.data(), current.data(), nullptr, nullptr, kIdentity, 160, 40,
                                                SX_NET_D_ROWS, SX_NET_D_COLS, 1, &rate);
       }},
  };

  // Nets that were never built, or whose set-up failed for want of a table.
  for (const auto& c : checks) EXPECT_TRUE(rejected(c.name, c.predict())) << c.name << " unbuilt";
  init_models(2, 1, 0, 0);
  init_models(1, 1, 1, 0);
  for (const auto& c : checks) {
    const float* table = c.name == 'A'   ? gNonFingerNetAWeights
                         : c.name == 'B' ? gNonFingerNetBWeights0
                         : c.name == 'C' ? gFakeFingerNetWeights
                                         : gTrueFalseFingerNetWeights;
    if (table == nullptr) {
      EXPECT_TRUE(rejected(c.name, c.predict())) << c.name << " not available";
    }
  }

  // Built nets that accept every image: each allocation failing in turn
  // (input maps, preparation buffers, kernel scratch) rejects, never the
  // earlier image's verdict, and leaves nothing behind.
  build_all(0);
  for (const auto& c : checks) {
    SCOPED_TRACE(c.name);
    uint64_t n = 0;
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return !rejected(c.name, c.predict()); },
                                                       primkit::on_fault::must_fail, &n));
    EXPECT_GE(n, 4u);
    EXPECT_FALSE(rejected(c.name, c.predict()));  // and the net still works
  }

  // The true/false net given maps of another size than its input.
  {
    lib_log_capture cap(1, 5);
    enrolled = e0, current = c0;
    EXPECT_EQ(predict_true_false_finger_model(enrolled.data(), current.data(), nullptr, nullptr, kIdentity, 160, 40, 40,
                                              40, 1, &rate),
              SX_NET_CLASS_REJECT);
    const auto recs = cap.records();
    ASSERT_EQ(recs.size(), 1u);
    nnkit::expect_error_record(recs[0], "predict_true_false_finger_model", "../src/SxNetRunner",
                               "no verdict, ret = -1, maps 40 x 40");
  }
  // Scores that cannot be ranked (a table holding NaN) reject too.
  std::vector<float> broken = tables_[3];
  broken[broken.size() - 1] = kNaN;
  broken[broken.size() - 2] = kNaN;
  ASSERT_EQ(SxTrueFalseFingerNetBuildWith(broken.data()), 0);
  EXPECT_EQ(checks[3].predict(), SX_NET_CLASS_REJECT);
}

TEST_F(RunnerTest, CombinedPredictionKeepsARejection) {
  build_all(0);
  std::vector<float> c1 = biased_table(tables_[2], 1);
  ASSERT_EQ(SxFakeFingerNetBuildWith(c1.data()), 0);  // fake
  const auto img = primkit::make_noise<uint8_t>(11, 96, 64, 0, 255);
  auto e = primkit::make_noise<float>(12, 96, 64, 1, 240), c = primkit::make_noise<float>(13, 96, 64, 1, 240);
  float rate = 0;
  const auto combined = [&](int type, int nonFingerEn) {
    return predict_models(0, img.data(), 96, 64, type, nonFingerEn, e.data(), c.data(), nullptr, nullptr, kIdentity,
                          160, 40, 0, &rate);
  };
  EXPECT_EQ(combined(2, 1), 1);  // a fake verdict stands though the non-finger net says finger
  EXPECT_EQ(combined(0, 1), 0);  // no classifier type: the non-finger verdict
  EXPECT_EQ(combined(0, 0), 0);
  EXPECT_EQ(combined(1, 1), 0);  // the true/false net accepts; the pair is of the image's size
}

}  // namespace
