// The quality and classifier front-ends: configured size, net variant per
// sensor type, timing records, and the networks without a trained table
// (every check must reject, never pass).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SxAlg/image_front.h"
#include "SxImgQualityCalc.h"
#include "SxNetModels.h"
#include "SxNetRunner.h"
#include "SxNonFingerMlp.h"
#include "image_kit.h"

namespace {

using img8 = primkit::image<uint8_t>;

// A ridge-like test image of rows x cols: a sine grating with a dark blob.
img8 grating(int rows, int cols) {
  img8 img(rows, cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int v = 128 + static_cast<int>(90.0 * std::sin(0.7 * (x + 0.4 * y)));
      img.at(y, x) = static_cast<uint8_t>((x - 20) * (x - 20) + (y - 30) * (y - 30) < 60 ? 30 : v);
    }
  return img;
}

class FrontEnds : public algtest::image_test {};

TEST_F(FrontEnds, QualityMeasuresTheConfiguredSize) {
  struct row {
    int rows, cols;
    uint16_t qtype;
    bool contrast;  // written only for quality types 9..11
  };
  for (const row& r : {row{96, 96, 8, false}, row{64, 80, 2, false}, row{80, 64, 9, true}, row{96, 96, 11, true}}) {
    SCOPED_TRACE(testing::Message() << r.rows << " x " << r.cols << " type " << r.qtype);
    SxSetSensorColsRows(r.cols, r.rows);
    SxSetNonFingerIcType(r.qtype);
    const img8 img = grating(r.rows, r.cols);
    ST_FpSensorImageInfo want{255, 255, 255, 255}, got{255, 255, 255, 255};
    const int ret = SxCalcImgQuality(img.px.data(), static_cast<uint16_t>(r.cols), static_cast<uint16_t>(r.rows),
                                     &want.area, &want.quality, &want.cond, &want.contrast, nullptr);
    EXPECT_EQ(SxGetImageQuality(img.px.data(), &got), ret);
    EXPECT_EQ(std::memcmp(&got, &want, 4), 0);
    EXPECT_EQ(got.contrast != 255, r.contrast);
    EXPECT_EQ(SxGetImagePhyArea(img.px.data()),
              SxCalcPhyArea(img.px.data(), static_cast<uint16_t>(r.cols), static_cast<uint16_t>(r.rows)));
    for (int thr : {0, 50, 101})
      EXPECT_EQ(SxGetImageBlockScore(img.px.data(), static_cast<uint16_t>(r.cols), static_cast<uint16_t>(r.rows), thr),
                SxImgBlockScore(img.px.data(), static_cast<uint16_t>(r.cols), static_cast<uint16_t>(r.rows), thr));
  }
  EXPECT_EQ(SxGetImageBlockScore(nullptr, 8, 8, 0), -1);
  ST_FpSensorImageInfo info{1, 2, 3, 4};
  const img8 img = grating(96, 96);
  primkit::lib_log_capture cap(1);
  EXPECT_EQ(SxGetImageQuality(nullptr, &info), -1);
  EXPECT_EQ(SxGetImageQuality(img.px.data(), nullptr), -1);
  EXPECT_EQ(info.quality, 1);
  EXPECT_EQ(info.contrast, 4);
  const auto texts = cap.texts();
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("SxGetImageQuality...input error, ret = -1"), std::string::npos) << texts[0];
}

TEST_F(FrontEnds, QualityInterClearsAndFillsTheMask) {
  SxSetSensorColsRows(80, 64);
  SxSetNonFingerIcType(8);
  const img8 img = grating(64, 80);
  std::vector<uint8_t> mask(SX_TPL_MASK_BYTES, 0xFF), want(SX_TPL_MASK_BYTES, 0);
  ST_FpSensorImageInfo a{}, b{};
  SxCalcImgQuality(img.px.data(), 80, 64, &a.area, &a.quality, &a.cond, &a.contrast, want.data());
  EXPECT_EQ(SxGetImageQualityInter(img.px.data(), mask.data(), &b), 0);
  EXPECT_EQ(mask, want);
  EXPECT_EQ(std::memcmp(&a, &b, 4), 0);
  EXPECT_EQ(SxGetImageQualityInter(img.px.data(), nullptr, &b), 0);
  EXPECT_EQ(SxGetImageQualityInter(nullptr, mask.data(), &b), -1);
  EXPECT_EQ(SxGetImageQualityInter(img.px.data(), mask.data(), nullptr), -1);
  // A configured image beyond the bitmap is refused before anything is written.
  SxSetSensorColsRows(100, 100);
  std::vector<uint8_t> big(100 * 100, 100);
  std::fill(mask.begin(), mask.end(), 0xAB);
  EXPECT_EQ(SxGetImageQualityInter(big.data(), mask.data(), &b), -1);
  EXPECT_EQ(mask[0], 0xAB);
}

TEST_F(FrontEnds, NetBFlagFollowsTheSensorType) {
  for (auto [type, flag] : {std::pair{8, 0}, std::pair{9, 1}, std::pair{10, 1}, std::pair{11, 0}, std::pair{2, 0}}) {
    SxSensorTypeSet(static_cast<uint32_t>(type));
    EXPECT_EQ(SxNetBFlag(), flag) << type;
  }
}

// A classifier without a trained table must answer with a rejection or a
// failure, never with "finger" / "real": the fake-finger net has none (no
// spoof data exists to train it), nor has the texture classifier when its
// sets are taken away.
TEST_F(FrontEnds, UnavailableNetworksNeverPass) {
  SxSetSensorColsRows(96, 96);
  const img8 img = grating(96, 96);
  ASSERT_EQ(gFakeFingerNetWeights, nullptr);
  for (int type : {8, 9}) {
    SCOPED_TRACE(type);
    SxSensorTypeSet(static_cast<uint32_t>(type));
    EXPECT_NE(SxInitNet(2, 0, 0), 0);
    float rate = 0.5f;
    EXPECT_NE(SxFakeFingerPredict(img.px.data(), 96, 96, 2, &rate), 0);
    // Only type 2 runs the fake-finger net.
    EXPECT_EQ(SxFakeFingerPredict(img.px.data(), 96, 96, 1, &rate), -1);
    EXPECT_EQ(SxFakeFingerPredict(img.px.data(), 96, 96, 0, &rate), -1);
    // The non-finger check switched off: nothing runs, and the caller reads
    // it as no finger.
    EXPECT_EQ(SxEnrollNonFingerPredict(img.px.data(), 96, 96, 0, &rate), -1);
  }
  EXPECT_EQ(SxInitNet(0, 0, 0), 0);
  // The older perceptron without its weight sets.
  const float* const none[SX_MLP_SETS] = {};
  SxNonFingerMlpUseWeights(none);
  EXPECT_NE(SxEnrollNonFingerPredict_v0(img.px.data()), 0);
  EXPECT_NE(SxIdentifyNonFingerPredict_v0(img.px.data()), 0);
  float r = 0.0f;
  EXPECT_EQ(SxEnrollNonFingerPredict_v0(img.px.data()), SxNonFingerMlpPredict(img.px.data(), 96, 96, &r));
  SxNonFingerMlpUseWeights(nullptr);
  EXPECT_EQ(SxEnrollNonFingerPredict_v0(nullptr), -1);
  EXPECT_EQ(SxIdentifyNonFingerPredict_v0(nullptr), -1);
}

// The pair check: a false verdict for every failure of an enabled check, -1
// for any other type, and the caller's images stay as they were.
TEST_F(FrontEnds, TrueFalseCheckLeavesTheImagesAlone) {
  const int rows = 96, cols = 96;
  std::vector<float> enrolled(static_cast<size_t>(rows * cols)), current(enrolled.size());
  for (size_t i = 0; i < enrolled.size(); ++i) {
    enrolled[i] = static_cast<float>(i % 251);
    current[i] = static_cast<float>((i * 7) % 253);
  }
  const std::vector<float> e0 = enrolled, c0 = current;
  ST_HMatrix h{};
  h.m[0] = h.m[4] = h.m[8] = 1.0f;
  float rate = 0.0f;
  EXPECT_EQ(SxTrueFalseFingerPredict(enrolled.data(), current.data(), rows, cols, &h, 1, &rate), 1);
  EXPECT_EQ(enrolled, e0);
  EXPECT_EQ(current, c0);
  EXPECT_EQ(SxTrueFalseFingerPredict(enrolled.data(), current.data(), rows, cols, &h, 0, &rate), -1);
  EXPECT_EQ(SxTrueFalseFingerPredict(enrolled.data(), current.data(), rows, cols, &h, 2, &rate), -1);
  EXPECT_EQ(SxTrueFalseFingerPredict(nullptr, current.data(), rows, cols, &h, 1, &rate), 1);
  EXPECT_EQ(SxTrueFalseFingerPredict(enrolled.data(), current.data(), rows, cols, nullptr, 1, &rate), 1);
  EXPECT_EQ(SxTrueFalseFingerPredict(enrolled.data(), current.data(), 0, cols, &h, 1, &rate), 1);
  // Without memory for the work copies the check still fails closed.
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxTrueFalseFingerPredict(enrolled.data(), current.data(), rows, cols, &h, 1, &rate), 1);
  trusty::host::heap_fail_nth(0);
}

TEST_F(FrontEnds, NetworkRunsAreTimedUnderTheirFrontEnd) {
  SxSetSensorColsRows(96, 96);
  const img8 img = grating(96, 96);
  static uint64_t now = 100;
  float rate = 0.0f;
  zarvo_set_print_func_time(1);
  {
    // Without a clock nothing is timed.
    primkit::lib_log_capture cap(1, 3);
    SxFakeFingerPredict(img.px.data(), 96, 96, 2, &rate);
    for (const auto& t : cap.texts()) EXPECT_EQ(t.find("cost time"), std::string::npos) << t;
  }
  zarvo_set_timestamp_func([]() -> uint64_t { return now += 4; });
  primkit::lib_log_capture cap(1, 3);
  SxFakeFingerPredict(img.px.data(), 96, 96, 2, &rate);
  SxEnrollNonFingerPredict(img.px.data(), 96, 96, 1, &rate);
  SxIdentifyNonFingerPredict(img.px.data(), 96, 96, 1, &rate);
  std::string all;
  for (const auto& t : cap.texts()) all += t + "\n";
  for (const char* want : {"SxFakeFingerPredict...predict_fake_finger_model cost time = 4 ms",
                           "SxEnrollNonFingerPredict...predict_no_finger_model cost time = 4 ms",
                           "SxIdentifyNonFingerPredict...predict_no_finger_model cost time = 4 ms"})
    EXPECT_NE(all.find(want), std::string::npos) << want << "\n" << all;
}

}  // namespace
