// The texture classifier's network and decision: weight-set selection,
// units, feature normalisation, the threshold, availability without trained
// sets, the configuration values and the median-noise check.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "quality_kit.h"

namespace {

using qkit::img8;
using qkit::weight_set;
using qkit::weights_in_use;

// Read before any test changes them.
const uint16_t kTypeAtLoad = gQualitySensorType;
// The fixture's SetUp calls the setters before each test body, so a test reading the globals
// itself would see the reset values and not the start values. Copying them at namespace scope
// avoids that.
const uint16_t kModuleAtLoad = gQualityModuleType;
const uint8_t kLevelAtLoad = gNoneFingerLevel;
const float kThresholdAtLoad = gNoneFingerThr;

// Single-precision tanh written out from its exponentials. Its results are compared with the
// library's by EXPECT_EQ, without a tolerance, so another form such as std::tanh could differ in
// the last bit and fail those tests.
float tanh_of(float s) {
  const float ep = std::exp(s), em = std::exp(-s);
  return (ep - em) / (ep + em);
}

// The library takes width before height while img8 is built as rows, cols: a finger_like(80, 64,
// ...) image goes in as 64, 80.
int predict(const img8& im, float* rate) {
  return SxNonFingerMlpPredict(im.data(), static_cast<uint16_t>(im.cols), static_cast<uint16_t>(im.rows), rate);
}

class QualityMlp : public qkit::quality_test {};

TEST_F(QualityMlp, ConfigurationStartValues) {
  EXPECT_EQ(kTypeAtLoad, 0);
  EXPECT_EQ(kModuleAtLoad, 0);
  EXPECT_EQ(kLevelAtLoad, 0);
  EXPECT_EQ(kThresholdAtLoad, 0.7f);
  // Each new value differs from the start value checked above, so a setter that stored nothing
  // would be noticed. TearDown puts the start values back for the next test.
  SxQualitySensorTypeSet(11);
  SxQualityModuleTypeSet(2);
  SxNoneFingerLevelSet(1, 0.25f);
  EXPECT_EQ(gQualitySensorType, 11);
  EXPECT_EQ(gQualityModuleType, 2);
  EXPECT_EQ(gNoneFingerLevel, 1);
  EXPECT_EQ(gNoneFingerThr, 0.25f);
}

// One configuration and the number, 1 to 7, of the weight set it must select.
struct selection {
  uint16_t type, module;
  uint8_t level;
  int set;
};
// Types 9 and 10 take set 6 whatever the module or level. Type 8 splits by module, then by level,
// where just level 1 counts as the flag: level 2 gives set 3 like level 0. The remaining types
// fall to set 7.
const selection kSelections[] = {
    {9, 0, 0, 6}, {10, 2, 1, 6}, {9, 1, 1, 6},  // type 9 with the level flag still uses set 6
    {8, 1, 1, 4}, {8, 1, 0, 3}, {8, 1, 2, 3},
    {8, 2, 0, 5}, {8, 2, 1, 5},
    {8, 0, 1, 2}, {8, 0, 0, 1}, {8, 3, 1, 2}, {8, 3, 0, 1},  // module 3 acts as 0
    {6, 1, 1, 7}, {11, 2, 0, 7}, {0, 0, 0, 7},
};

TEST_F(QualityMlp, SetSelectionTable) {
  for (const auto& s : kSelections) {
    SxQualitySensorTypeSet(s.type);
    SxQualityModuleTypeSet(s.module);
    SxNoneFingerLevelSet(s.level, 0.7f);
    // The unary plus promotes the uint8_t level to int, so a failure message shows a number and
    // not a character.
    EXPECT_EQ(SxNonFingerMlpSelectSet(), s.set) << s.type << "/" << s.module << "/" << +s.level;
  }
}

// Sets that differ only in b3[0] = 0.1 k: the rate names the set that ran.
TEST_F(QualityMlp, PredictionRunsTheSelectedSet) {
  weights_in_use table{weight_set()};
  for (int k = 1; k <= 7; ++k) table.set(k).b3(0) = 0.1f * static_cast<float>(k);
  table.apply();
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  for (const auto& s : kSelections) {
    SxQualitySensorTypeSet(s.type);
    SxQualityModuleTypeSet(s.module);
    // With threshold 0.5 each set passes as a finger: the smallest rate, from set 1, is e^0.1 /
    // (e^0.1 + 1) = 0.525, and the largest, from set 7, is 0.668.
    SxNoneFingerLevelSet(s.level, 0.5f);
    float rate = -1;
    EXPECT_EQ(predict(im, &rate), 0);
    // All weights are 0, so the hidden units give tanh(0) = 0 and each output is just exp of its
    // own bias. Output 1 has bias 0, hence e1 = 1.
    const float e0 = std::exp(0.1f * static_cast<float>(s.set)), e1 = std::exp(0.0f);
    EXPECT_EQ(rate, e0 / (e0 + e1)) << s.type << "/" << s.module << "/" << +s.level;
  }
}

// A unit against a double-precision sum; hidden sums beyond +-45 are
// clamped, so they give exactly tanh(45) = 1 in single precision.
TEST_F(QualityMlp, UnitsAndTheClamp) {
  weight_set w;
  primkit::rng g(71);
  for (int u = 0; u < SX_MLP_HIDDEN; ++u) {
    w.b1(u) = static_cast<float>(g.unit() - 0.5);
    w.b2(u) = static_cast<float>(g.unit() - 0.5);
    for (int i = 0; i < SX_MLP_INPUTS; ++i) w.w1(u, i) = static_cast<float>(g.unit() - 0.5);
    for (int i = 0; i < SX_MLP_HIDDEN; ++i) w.w2(u, i) = static_cast<float>(g.unit() - 0.5);
  }
  for (int c = 0; c < 2; ++c) {
    w.b3(c) = static_cast<float>(g.unit() - 0.5);
    for (int i = 0; i < SX_MLP_HIDDEN; ++i) w.w3(c, i) = static_cast<float>(g.unit() - 0.5);
  }
  weights_in_use table{w};
  float in[SX_MLP_INPUTS];
  for (float& v : in) v = static_cast<float>(4 * g.unit() - 2);
  // The last argument of SxMlpNeuron picks the layer: 0 and 1 are the hidden layers with tanh, 2
  // is the output layer with a bare exp. The second and third layers read only the first
  // SX_MLP_HIDDEN entries of the same input vector.
  for (int u = 0; u < SX_MLP_HIDDEN; ++u) {
    double s1 = w.b1(u), s2 = w.b2(u);
    for (int i = 0; i < SX_MLP_INPUTS; ++i) s1 += static_cast<double>(w.w1(u, i)) * in[i];
    for (int i = 0; i < SX_MLP_HIDDEN; ++i) s2 += static_cast<double>(w.w2(u, i)) * in[i];
    EXPECT_NEAR(SxMlpNeuron(in, SX_MLP_INPUTS, u, 0), std::tanh(s1), 2e-6) << "unit " << u;
    EXPECT_NEAR(SxMlpNeuron(in, SX_MLP_HIDDEN, u, 1), std::tanh(s2), 2e-6) << "unit " << u;
  }
  for (int c = 0; c < 2; ++c) {
    double s = w.b3(c);
    for (int i = 0; i < SX_MLP_HIDDEN; ++i) s += static_cast<double>(w.w3(c, i)) * in[i];
    // An exponential is not bounded by 1 as tanh is, so the tolerance scales with the expected
    // value.
    EXPECT_NEAR(SxMlpNeuron(in, SX_MLP_HIDDEN, c, 2), std::exp(s), 2e-6 * std::exp(s)) << "output " << c;
  }

  weight_set big;
  big.w1(0, 0) = 1.0f;
  big.w2(0, 0) = 1.0f;
  // This replaces the table installed above. Either destructor brings back the compiled-in sets,
  // not the outer table, so nothing after this object's life may rely on the random weights.
  weights_in_use clamp{big};
  // Without the clamp, exp(100) overflows a float and the tanh quotient becomes infinity over
  // infinity, which is not a number. 45.5 lies just past the limit.
  for (float s : {45.5f, 100.0f, 1e30f}) {
    const float x[SX_MLP_INPUTS] = {s};
    EXPECT_EQ(SxMlpNeuron(x, SX_MLP_INPUTS, 0, 0), 1.0f) << s;
    EXPECT_EQ(SxMlpNeuron(x, SX_MLP_HIDDEN, 0, 1), 1.0f) << s;
    const float y[SX_MLP_INPUTS] = {-s};
    EXPECT_EQ(SxMlpNeuron(y, SX_MLP_INPUTS, 0, 0), -1.0f) << -s;
  }
  const float at45[SX_MLP_INPUTS] = {45.0f};
  EXPECT_EQ(SxMlpNeuron(at45, SX_MLP_INPUTS, 0, 0), tanh_of(45.0f));
}

TEST_F(QualityMlp, UnitRefusals) {
  weights_in_use table{weight_set()};
  // Type 0 selects set 7. Its bias makes unit 0 of the first layer give tanh(0.5) = 0.46 on zero
  // input, so a returned 0 there means a refusal and not a computed result.
  table.set(7).b1(0) = 0.5f;
  table.set(7).b3(1) = 0.5f;
  table.apply();
  const float in[SX_MLP_INPUTS] = {};
  EXPECT_NE(SxMlpNeuron(in, SX_MLP_INPUTS, 0, 0), 0.0f);
  EXPECT_NE(SxMlpNeuron(in, SX_MLP_HIDDEN, 1, 2), 0.0f);
  struct row {
    const float* in;
    int count, unit, kind;
  };
  const row rows[] = {
      {nullptr, 17, 0, 0}, {in, 0, 0, 0}, {in, 17, 0, 3}, {in, 17, 0, -1},
      {in, 18, 0, 0},   // more inputs than the layer has
      {in, 14, 0, 1},
      {in, 17, 13, 0},  // no unit 13
      {in, 13, 2, 2}, {in, 13, -1, 1}, {in, -3, 0, 0},
  };
  for (const auto& r : rows) EXPECT_EQ(SxMlpNeuron(r.in, r.count, r.unit, r.kind), 0.0f) << r.count << " " << r.unit << " " << r.kind;
  // The call that gave a non-zero value above must now return 0, because the selected set is gone.
  table.remove(7);
  table.apply();
  EXPECT_EQ(SxMlpNeuron(in, SX_MLP_INPUTS, 0, 0), 0.0f);
}

// A probe per feature: the set passes only feature i through both hidden
// layers to output 0, so the rate is the normalised feature's image.
TEST_F(QualityMlp, FeaturesAreNormalisedByTheirOwnMeanAndStd) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  float f[SX_MLP_INPUTS];
  ASSERT_EQ(SxNonFingerMlpFeatures(im.data(), 64, 80, f), 0);
  // Set 1's means and deviations, to four digits.
  const float mean[SX_MLP_INPUTS] = {2.036f, 0.6334f, 0.9376f, 8.799f, 0.3658f, 2.285f, 0.5441f, 0.2733f, 0.1561f,
                                     0.02041f, 120.4f, 0.1227f, 0.2449f, 0.4016f, 0.1686f, 0.04853f, 285.4f};
  const float sd[SX_MLP_INPUTS] = {0.7703f, 0.07653f, 0.2401f, 3.738f, 0.112f, 0.6222f, 0.2476f, 0.1265f, 0.1465f,
                                   0.05007f, 67.68f, 0.05715f, 0.06989f, 0.07689f, 0.06851f, 0.05521f, 68.58f};
  SxQualitySensorTypeSet(8);
  // With threshold 0.5 the verdict follows the sign of the normalised feature. One deviation above
  // the mean gives tanh(tanh(1)) = 0.642 and a rate of 0.655, a finger; a feature at its mean
  // gives exactly 0.5, which is refused.
  SxNoneFingerLevelSet(0, 0.5f);
  for (int i = 0; i < SX_MLP_INPUTS; ++i) {
    weight_set w;
    for (int k = 0; k < SX_MLP_INPUTS; ++k) {
      w.mean(k) = mean[k];
      w.sd(k) = sd[k];
    }
    w.w1(0, i) = 1.0f;
    w.w2(0, 0) = 1.0f;
    w.w3(0, 0) = 1.0f;
    weights_in_use table{w};
    float rate = -1;
    const int rc = predict(im, &rate);
    const float h2 = tanh_of(tanh_of((f[i] - mean[i]) / sd[i]));
    const float e0 = std::exp(h2);
    EXPECT_EQ(rate, e0 / (e0 + 1.0f)) << "feature " << i;
    EXPECT_EQ(rc, rate > 0.5f ? 0 : SX_MLP_NOT_FINGER);
  }
}

TEST_F(QualityMlp, RateEqualToTheThresholdIsNotAFinger) {
  weight_set w;
  w.b3(0) = 1.0f;  // rate e / (e + 1) = 0.731
  weights_in_use table{w};
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  float rate = -1;
  ASSERT_EQ(predict(im, &rate), 0);  // default threshold 0.7
  ASSERT_GT(rate, 0.65f);
  // Feeding the measured rate back as the threshold hits equality exactly, which a typed decimal
  // could not guarantee. It relies on the second prediction giving the same bits.
  SxNoneFingerLevelSet(0, rate);
  float again = -1;
  EXPECT_EQ(predict(im, &again), SX_MLP_NOT_FINGER);
  EXPECT_EQ(again, rate);
  // One float step below the rate is enough to pass, so the comparison is a strict greater-than.
  SxNoneFingerLevelSet(0, std::nextafter(rate, 0.0f));
  EXPECT_EQ(predict(im, &again), 0);
}

TEST_F(QualityMlp, UnavailableWithoutTrainedSets) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  // A table without sets, as a build without the weight files has.
  weights_in_use none{weight_set()};
  for (int k = 1; k <= 7; ++k) none.remove(k);
  // remove() only marks a set; the library sees the gap once apply() rebuilds the pointer table.
  none.apply();
  for (int k = 1; k <= 7; ++k) EXPECT_EQ(SxNonFingerMlpWeightSet(k), nullptr) << "set " << k;
  EXPECT_EQ(SxNonFingerMlpWeightSet(0), nullptr);
  EXPECT_EQ(SxNonFingerMlpWeightSet(8), nullptr);
  EXPECT_FALSE(SxNonFingerMlpAvailable());
  // A preset value shows that a failed prediction leaves the caller's rate alone.
  float rate = 0.25f;
  EXPECT_EQ(predict(im, &rate), SX_MLP_ERR_UNAVAILABLE);
  EXPECT_EQ(rate, 0.25f);
  {
    primkit::lib_log_capture cap(1);
    EXPECT_EQ(SxNonFingerMlpInit(), SX_MLP_ERR_UNAVAILABLE);
    const auto recs = cap.records();
    ASSERT_EQ(recs.size(), 1u);
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e));
    EXPECT_EQ(e.func, "SxNonFingerMlpInit");
    // Set 7 is named because the fixture leaves the sensor type at 0.
    EXPECT_EQ(e.message, "SxNonFingerMlpInit...weight set 7 is not available, ret = -8");
    EXPECT_EQ(recs[0].level, 5u);
  }
  {
    // Only the selected set matters.
    weights_in_use table{weight_set()};
    table.remove(1);
    table.apply();
    EXPECT_TRUE(SxNonFingerMlpAvailable());
    primkit::lib_log_capture cap(1);
    EXPECT_EQ(SxNonFingerMlpInit(), 0);
    EXPECT_TRUE(cap.records().empty());
    // Type 8 with module 0 and level 0 moves the selection from set 7 to the removed set 1, so
    // availability changes without touching the table.
    SxQualitySensorTypeSet(8);
    EXPECT_FALSE(SxNonFingerMlpAvailable());
    EXPECT_EQ(predict(im, &rate), SX_MLP_ERR_UNAVAILABLE);
    EXPECT_EQ(SxNonFingerMlpInit(), SX_MLP_ERR_UNAVAILABLE);
  }
  {
    // A deviation of 0 (or not a number) makes a set unusable.
    for (float bad : {0.0f, -1.0f, NAN, INFINITY}) {
      weight_set w;
      // One bad entry among the 17 deviations is enough, and negative or infinite values count as
      // bad too. Every slot holds this set, so the type 8 left over from the block above does not
      // matter.
      w.sd(5) = bad;
      weights_in_use table{w};
      EXPECT_FALSE(SxNonFingerMlpAvailable()) << bad;
      EXPECT_EQ(predict(im, &rate), SX_MLP_ERR_UNAVAILABLE) << bad;
    }
  }
  // nullptr brings the compiled-in sets back.
  SxNonFingerMlpUseWeights(nullptr);
  // Comparing pointers shows that the compiled-in array itself is in use, although the empty table
  // object is still alive.
  EXPECT_EQ(SxNonFingerMlpWeightSet(7), gNonFingerMlpWeights7);
}

TEST_F(QualityMlp, PredictionFailures) {
  // A usable set in every slot, so the failures below come from the arguments or the heap and not
  // from a missing set.
  weights_in_use table{weight_set()};
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  float rate = 0.25f;
  EXPECT_EQ(SxNonFingerMlpPredict(nullptr, 64, 80, &rate), -1);
  EXPECT_EQ(SxNonFingerMlpPredict(im.data(), 64, 80, nullptr), -1);
  EXPECT_EQ(SxNonFingerMlpPredict(im.data(), 0, 80, &rate), -4);
  EXPECT_EQ(rate, 0.25f);
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    float r = 0.25f;
    const int rc = SxNonFingerMlpPredict(im.data(), 64, 80, &r);
    codes.push_back(rc);
    if (rc != 0 && rc != SX_MLP_NOT_FINGER) {
      EXPECT_EQ(r, 0.25f);
    }
    // Both verdicts count as a completed run. The all-zero set gives a rate of 0.5, under the
    // default threshold 0.7, so an undisturbed prediction ends in SX_MLP_NOT_FINGER.
    return rc == 0 || rc == SX_MLP_NOT_FINGER;
  }));
  EXPECT_EQ(codes[1], -2);  // the feature vector
}

class QualityMedianNoise : public qkit::quality_test {};

TEST_F(QualityMedianNoise, Verdicts) {
  // Salt noise of +-10 on every other pixel of a flat image: half the
  // pixels are noise.
  img8 half(40, 40, 100);
  // Even pixels alternate 90, 110, 90 and so on, while odd ones stay 100. Since 40 columns is an
  // even width, the pattern repeats in each row.
  for (size_t i = 0; i < half.size(); i += 2) half.px[i] = (i / 2) % 2 != 0 ? 110 : 90;
  // Nearly every pixel off its median by a small amount.
  const img8 fine = primkit::make_noise<uint8_t>(81, 40, 40, 95, 105);
  // Large deviations do not count as noise.
  img8 spikes(40, 40, 100);
  for (size_t i = 0; i < spikes.size(); ++i) spikes.px[i] = i % 2 != 0 ? 200 : 20;
  struct row {
    const char* what;
    img8 im;
    int want;
  };
  // Of these images only the fine noise is rejected, with -3; noise on half of the pixels is still
  // accepted.
  const row rows[] = {{"flat", img8(40, 40, 100), 0}, {"half", half, 0}, {"fine noise", fine, -3}, {"spikes", spikes, 0}};
  for (const auto& r : rows) EXPECT_EQ(SxCalcMedianNoise(r.im.data(), 40, 40), r.want) << r.what;
  EXPECT_EQ(SxCalcMedianNoise(nullptr, 40, 40), -1);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxCalcMedianNoise(fine.data(), 40, 40), -2);
  // Ends the simulated heap failure so that it cannot reach later tests.
  trusty::host::heap_fail_nth(0);
}

}  // namespace
