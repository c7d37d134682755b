// Image acquisition of the flows and the image-measure entries.
#include "touch_flow_kit.h"

namespace {

using touchkit::flow_test;

class acquire : public flow_test {};

TEST_F(acquire, every_read_lands_in_the_rescan_list_and_its_result_passes_through) {
  struct {
    int read;
    int expect;
    bool measured;
  } cases[] = {{0, 0, true}, {3, 3, true}, {-5, -5, false}, {-7, -7, false}, {-8, -8, false}};
  int nodes = 0;
  for (const auto& c : cases) {
    slots.capture_results = {c.read};
    fake.measured.clear();
    ST_FpSensorImageInfo info = {1, 2, 3, 4};
    EXPECT_EQ(zarvo_GetImageData(0, &info, 6), c.expect) << c.read;
    EXPECT_EQ(list_length(g_imageRescan), ++nodes);
    EXPECT_EQ(slots.capture_args.back(), 6) << "readArg reaches the capture";
    EXPECT_EQ(fake.measured.size(), c.measured ? 1u : 0u);
    if (!c.measured) {
      EXPECT_EQ(info.quality, 1) << "a failed read leaves the caller's record alone";
      EXPECT_TRUE(all(buf().g_fpImageBufAlg, kBytes, 0)) << "the working copy stays cleared";
    }
  }
}

TEST_F(acquire, a_good_read_is_measured_kept_and_copied) {
  fake.measure = {61, 72, 43, 255};
  std::memset(buf().g_forceEnrollBuf, 9, kBytes);
  ST_FpSensorImageInfo info = {};
  EXPECT_EQ(zarvo_GetImageData(0, &info, 0), 0);
  EXPECT_EQ(info.quality, 61);
  EXPECT_EQ(info.area, 72);
  EXPECT_EQ(info.cond, 43);
  EXPECT_EQ(info.contrast, 255) << "a byte the measure did not fill stays 255";
  EXPECT_EQ(fake.measured[0], buf().g_fpImageBuf);
  EXPECT_TRUE(all(buf().g_fpImageBufAlg, kBytes, 1));
  EXPECT_TRUE(all(buf().g_forceEnrollBuf, kBytes, 0)) << "every acquisition clears the kept sample";
  uint8_t a = 0, q = 0, c = 0;
  zarvo_GetLastImageInfo(&a, &q, &c);
  EXPECT_EQ(a, 72);
  EXPECT_EQ(q, 61);
  EXPECT_EQ(c, 43);
  zarvo_ResetLastImageInfo();
  zarvo_GetLastImageInfo(&a, &q, &c);
  EXPECT_EQ(a + q + c, 0);
}

TEST_F(acquire, a_failed_measure_gives_not_finger_and_keeps_the_previous_measures) {
  fake.measure = {50, 50, 50, 255};
  ST_FpSensorImageInfo info = {};
  ASSERT_EQ(zarvo_GetImageData(0, &info, 0), 0);
  fake.measure = {10, 10, 10, 255};
  fake.measure_result = -1;
  EXPECT_EQ(zarvo_GetImageData(0, &info, 0), FP_RET_NOT_FINGER);
  EXPECT_TRUE(all(buf().g_fpImageBufAlg, kBytes, 0));
  uint8_t a = 0, q = 0, c = 0;
  zarvo_GetLastImageInfo(&a, &q, &c);
  EXPECT_EQ(q, 50);
  EXPECT_TRUE(logged("zarvo_GetImageData...SxGetImageQuality error, ret = -5"));
}

TEST_F(acquire, bad_pixels_are_repaired_only_for_bit_ref_two) {
  fake.repair = -1;
  ST_FpSensorImageInfo info = {};
  for (uint8_t ref : {0, 1}) {
    cfg().BadPixBitRef = ref;
    EXPECT_EQ(zarvo_GetImageData(0, &info, 0), 0) << int(ref);
  }
  cfg().BadPixBitRef = 2;
  fake.measured.clear();
  EXPECT_EQ(zarvo_GetImageData(0, &info, 0), FP_RET_FAIL);
  EXPECT_TRUE(fake.measured.empty()) << "no measure after a failed repair";
  EXPECT_TRUE(logged("SxBadPixRepair() = -1...error, ret = -2"));
}

// The drivers' hooks write three bytes; the contrast byte stays unfilled, so
// the library's own measure decides whatever the hook answers.
TEST_F(acquire, the_drivers_quality_hook_never_replaces_the_library_measure) {
  static int hook_result;
  zarvo_SetImageQualityInfoFunc([](uint8_t* q, uint8_t* a, uint8_t* c) {
    *q = *a = *c = 99;
    return hook_result;
  });
  fake.measure = {40, 41, 42, 255};
  for (int r : {0, -1}) {
    hook_result = r;
    ST_FpSensorImageInfo info = {};
    fake.measured.clear();
    EXPECT_EQ(zarvo_GetImageData(0, &info, 0), 0);
    EXPECT_EQ(fake.measured.size(), 1u) << r;
    EXPECT_EQ(info.quality, 40);
    EXPECT_EQ(info.area, 41);
  }
  // A measure of contrast (the quality sensor types) completes the record.
  fake.measure = {40, 41, 42, 17};
  ST_FpSensorImageInfo info = {};
  EXPECT_EQ(zarvo_GetImageData(0, &info, 0), 0);
  EXPECT_EQ(info.contrast, 17);
}

TEST_F(acquire, refuses_without_its_resources) {
  ST_FpSensorImageInfo info = {};
  EXPECT_EQ(zarvo_GetImageData(0, nullptr, 0), FP_RET_ERROR);
  cfg().cols = kCols + 1;  // the size changed after the buffers were built
  EXPECT_EQ(zarvo_GetImageData(0, &info, 0), FP_RET_ERROR);
  cfg().cols = kCols;
  free_buffers();
  EXPECT_EQ(zarvo_GetImageData(0, &info, 0), FP_RET_ERROR);
  EXPECT_TRUE(slots.capture_args.empty());
  EXPECT_EQ(zarvo_ImageQuality(), -1);
  EXPECT_EQ(zarvo_GetImageArea(), -1);
}

TEST_F(acquire, the_capture_and_check_entries) {
  cfg().ImageQualityScore = 50;
  fake.measures = {{50, 1, 1, 255}, {49, 1, 1, 255}, {49, 1, 1, 255}};
  EXPECT_EQ(zarvo_ImageQuality(), 0);
  EXPECT_EQ(zarvo_verify_image_quality_frr_far(), -1);
  EXPECT_EQ(zarvo_CheckImageQuality(), -1);
  fake.measure = {33, 44, 1, 255};
  EXPECT_EQ(zarvo_GetImageQuality(), 33);
  EXPECT_EQ(zarvo_GetImageArea(), 44);
  slots.capture_results = {-5, 2};
  EXPECT_EQ(zarvo_GetImageQuality(), -1);
  EXPECT_EQ(zarvo_ImageQuality(), -1) << "any non-zero read fails";
  EXPECT_TRUE(logged("zarvo_ImageQuality...get image error, GetFpImage = 2"));
  EXPECT_EQ(g_imageRescan, nullptr) << "these captures keep no image";
  uint8_t a = 1, q = 1, c = 1;
  zarvo_GetLastImageInfo(&a, &q, &c);
  EXPECT_EQ(a + q + c, 0) << "nor the last image's measures";
}

TEST_F(acquire, measures_of_a_supplied_image) {
  const libkit::bytes image(kBytes, 5);
  fake.measure = {30, 40, 50, 255};
  EXPECT_EQ(zarvo_VerifyImagebuf(image.data(), 29, 39), 0);
  EXPECT_EQ(zarvo_VerifyImagebuf(image.data(), 30, 39), 255) << "quality equal to the threshold";
  EXPECT_EQ(zarvo_VerifyImagebuf(image.data(), 29, 40), 255);
  EXPECT_EQ(zarvo_VerifyImagebuf(nullptr, 0, 0), 255);

  uint8_t q = 1, a = 1, c = 1, k = 1;
  EXPECT_EQ(zarvo_SendImageAndGetQualityArea(image.data(), &q, &a), 0);
  EXPECT_EQ(q, 30);
  EXPECT_EQ(a, 40);
  EXPECT_EQ(zarvo_SendImageAndGetQualityAreaCond(image.data(), &q, &a, &c), 0);
  EXPECT_EQ(c, 50);
  fake.measure = {1, 2, 3, 4};
  EXPECT_EQ(zarvo_SendImageAndGetImgInfo(image.data(), &q, &a, &c, &k), 0);
  EXPECT_EQ((std::array<int, 4>{q, a, c, k}), (std::array<int, 4>{1, 2, 3, 4}));
  fake.measure = {1, 2, 3, 255};
  EXPECT_EQ(zarvo_SendImageAndGetImgInfo(image.data(), &q, &a, &c, &k), 0);
  EXPECT_EQ(k, 255) << "contrast not measured";

  q = a = c = k = 77;
  fake.measured.clear();
  EXPECT_EQ(zarvo_SendImageAndGetQualityArea(nullptr, &q, &a), -1);
  EXPECT_EQ(zarvo_SendImageAndGetQualityArea(image.data(), &q, nullptr), -1);
  EXPECT_EQ(zarvo_SendImageAndGetQualityAreaCond(image.data(), &q, &a, nullptr), -1);
  EXPECT_EQ(zarvo_SendImageAndGetImgInfo(image.data(), &q, &a, &c, nullptr), -1);
  EXPECT_EQ((std::array<int, 4>{q, a, c, k}), (std::array<int, 4>{77, 77, 77, 77})) << "nothing written";
  EXPECT_TRUE(fake.measured.empty());
}

TEST_F(acquire, identify_image_measures_pick_the_best_area_or_quality_image) {
  uint8_t q = 0, a = 0;
  EXPECT_EQ(zarvo_GetIdentifyImageQualityArea(2, &q, &a), 0);
  EXPECT_EQ(fake.measured.back(), buf().g_fpImageBufReserve1);
  EXPECT_EQ(zarvo_GetIdentifyImageQualityArea(1, &q, &a), 0);
  EXPECT_EQ(fake.measured.back(), buf().g_fpImageBufReserve2);
  fake.measure_result = 3;
  q = a = 9;
  EXPECT_EQ(zarvo_GetIdentifyImageQualityArea(1, &q, &a), -1);
  EXPECT_EQ(q + a, 0) << "both outs cleared first";
  EXPECT_EQ(zarvo_GetIdentifyImageQualityArea(1, nullptr, &a), -1);
}

TEST_F(acquire, classifier_wrappers_pick_their_model) {
  const libkit::bytes image(kBytes, 5);
  fake.non_finger = 4;
  fake.non_finger_v0 = 6;
  cfg().NonFingerDetectVer = 0;
  EXPECT_EQ(zarvo_EnrollNonFingerPredict(image.data()), 6);
  EXPECT_EQ(zarvo_IdentifyNonFingerPredict(image.data()), 6);
  cfg().NonFingerDetectVer = 1;
  EXPECT_EQ(zarvo_EnrollNonFingerPredict(image.data()), 4);
  EXPECT_FLOAT_EQ(g_classifierRate, 0.25f);
  EXPECT_EQ(zarvo_IdentifyNonFingerPredict(image.data()), 4);
  for (uint8_t mode : {0, 1, 3}) {
    cfg().TrueFalseFingerDetect = mode;
    EXPECT_EQ(zarvo_FakeFingerPredict(image.data()), 0) << int(mode);
  }
  fake.fake = 1;
  cfg().TrueFalseFingerDetect = 2;
  EXPECT_EQ(zarvo_FakeFingerPredict(image.data()), 1);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"enroll_nf_v0", "identify_nf_v0", "enroll_nf", "identify_nf", "fake"}));
  EXPECT_FLOAT_EQ(zarvo_GetClassifierRate(), 0.75f);
  EXPECT_FLOAT_EQ(zarvo_GetClassifierRate(), 0.0f) << "the rate is handed out once";
}

TEST_F(acquire, forwarding_entries) {
  zarvo_SetMatchRet(-3);
  EXPECT_EQ(g_lastIdentifyRet, -3);
  g_lastIdentifyRet = -2;
  fake.covers = {1};
  const libkit::bytes image(kBytes, 5);
  EXPECT_EQ(zarvo_CoverArea(image.data(), image.data(), kRows, kCols, 5), 1);
  fake.speed = 2;
  EXPECT_EQ(zarvo_EnrollSpeedFastJustify(image.data(), image.data(), kCols, kRows), 2);

  libkit::bytes dst(8, 0xEE);
  EXPECT_EQ(zarvo_GetSensorImageBeforeFilter(nullptr, 4), -1);
  sxSpiObj->before_filter_buf[0] = 0x42;
  EXPECT_EQ(zarvo_GetSensorImageBeforeFilter(dst.data(), 2), 0);
  EXPECT_EQ(dst[0], 0x42);
  EXPECT_EQ(dst[2], 0xEE) << "length bytes only";
}

}  // namespace
