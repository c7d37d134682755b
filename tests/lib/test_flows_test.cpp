// The factory test flows on supplied images and templates: arguments, the
// library state and test-mode words, result codes, the shared buffers, the
// serialised template's length rule and the overlap helper.
#include <cmath>

#include "test_flows_kit.h"
#include "trusty_host/control.h"

namespace {

using flowkit::bytes;
using flowkit::has_text;
using primkit::lib_log_capture;

class TestFlows : public flowkit::flow_test {};

// ---- the overlap of a transform with the image grid ----

// The grid count from its definition, in doubles with std::trunc.
uint32_t overlap_reference(uint32_t rows, uint32_t cols, const float* T) {
  uint64_t count = 0;
  for (uint32_t j = 0; j < cols; ++j)
    for (uint32_t i = 0; i < rows; ++i) {
      const float x = T[2] + T[0] * static_cast<float>(j) + T[1] * static_cast<float>(i) + 0.5f;
      const float y = T[5] + T[3] * static_cast<float>(j) + T[4] * static_cast<float>(i) + 0.5f;
      const double tx = std::trunc(static_cast<double>(x)), ty = std::trunc(static_cast<double>(y));
      if (tx >= 0 && tx < cols && ty >= 0 && ty < rows) ++count;
    }
  return rows * cols == 0 ? 0 : static_cast<uint32_t>(count * 100 / (static_cast<uint64_t>(rows) * cols));
}

TEST_F(TestFlows, TransformOverlapRate) {
  struct row {
    uint32_t rows, cols;
    float T[6];
    uint32_t expected;
  };
  const float nan = std::nanf("");
  const row table[] = {
      {64, 80, {1, 0, 0, 0, 1, 0}, 100},
      {64, 80, {1, 0, 40, 0, 1, 0}, 50},     // half the width to the right
      {64, 80, {1, 0, -40, 0, 1, 0}, 51},    // to the left: column 39 lands at -0.5, truncated to 0
      {64, 80, {1, 0, 0, 0, 1, -16}, 76},    // a quarter up: rows 15..63
      {64, 80, {1, 0, -1.4f, 0, 1, 0}, 100}, // column 0 lands at -0.9, truncated to 0
      {64, 80, {1, 0, -1.6f, 0, 1, 0}, 98},  // column 0 lands at -1.1: 79 of 80 columns
      {0, 80, {1, 0, 0, 0, 1, 0}, 0},
      {64, 0, {1, 0, 0, 0, 1, 0}, 0},
      {10, 10, {1e30f, 0, 0, 0, 1, 0}, 10},  // column 0 only (x = 0.5); far values never count
      {10, 10, {nan, 0, 0, 0, 1, 0}, 0},
  };
  for (const auto& r : table)
    EXPECT_EQ(zarvo_GetTransformOverlapRate(r.rows, r.cols, r.T), r.expected) << r.rows << "x" << r.cols << " " << r.T[2];
  EXPECT_EQ(zarvo_GetTransformOverlapRate(64, 80, nullptr), 0u);
  // A rotation about the centre against the reference.
  const float a = 0.3f, c = std::cos(a), s = std::sin(a);
  const float rot[6] = {c, -s, 40 - 40 * c + 32 * s, s, c, 32 - 40 * s - 32 * c};
  EXPECT_EQ(zarvo_GetTransformOverlapRate(64, 80, rot), overlap_reference(64, 80, rot));
  EXPECT_LT(zarvo_GetTransformOverlapRate(64, 80, rot), 100u);
}

// ---- comparing two serialised templates ----

TEST_F(TestFlows, VerifyTwoTemplateRefusals) {
  ready(16, 16);
  const bytes a = serialised(3, 2, 1), b = serialised(4, 0, 2);
  ST_HMatrix h{};
  lib_log_capture log(2, 1);
  g_libState = 7;
  EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size(), nullptr, b.size(), b.data(), 0, &h), -1);
  EXPECT_EQ(g_libState, 0);
  EXPECT_EQ(g_tplTestMode, 0);
  EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size(), a.data(), b.size(), nullptr, 0, &h), -1);
  // One byte more than the record and its features is refused, and so is a
  // length whose low 16 bits alone would fit.
  EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size() + 1, a.data(), b.size(), b.data(), 0, &h), -3);
  EXPECT_EQ(g_tplTestMode, 1);
  EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size() + 0x10000, a.data(), b.size(), b.data(), 0, &h), -3);
  EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size(), a.data(), b.size() - 1, b.data(), 0, &h), -4);
  EXPECT_EQ(g_libState, 0);
  const auto texts = log.texts();
  EXPECT_TRUE(has_text(texts, "zarvo_VerifyTwoTemplate...input error, ret = -1"));
  EXPECT_TRUE(has_text(texts, "zarvo_VerifyTwoTemplate...fail to get sample template! SxDataToZarvoTemplate() != 0, ret = -3"));
  EXPECT_TRUE(has_text(texts, "zarvo_VerifyTwoTemplate...fail to get template! SxDataToZarvoTemplate() != 0, ret = -4"));
}

TEST_F(TestFlows, VerifyTwoTemplateScoreZeroAgainstThreshold) {
  ready(16, 16);
  const bytes a = serialised(0, 0, 1), b = serialised(0, 0, 2);
  // Templates without features never match: any threshold above 0 fails,
  // threshold 0 passes; the transform may be left out.
  ST_HMatrix h{};
  EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size(), a.data(), b.size(), b.data(), 1, &h), -2);
  EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size(), a.data(), b.size(), b.data(), 0, &h), 0);
  EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size(), a.data(), b.size(), b.data(), 0, nullptr), 0);
  EXPECT_EQ(g_tplTestMode, 1);
  EXPECT_EQ(g_libState, 0);
}

// ---- identify and enroll by template ----

TEST_F(TestFlows, IdentifyByTemplateArgumentsAndOutputs) {
  ready(16, 16);
  const bytes t = serialised(2, 2, 3);
  uint8_t finger = 7, flag = 7;
  g_libState = 9;
  EXPECT_EQ(zarvo_IdentifyFrrFarByTpl(nullptr, &flag, t.size(), t.data()), -1);
  EXPECT_EQ(zarvo_IdentifyFrrFarByTpl(&finger, nullptr, t.size(), t.data()), -1);
  EXPECT_EQ(zarvo_IdentifyFrrFarByTpl(&finger, &flag, t.size(), nullptr), -1);
  EXPECT_EQ(finger, 7);
  EXPECT_EQ(flag, 7);
  EXPECT_EQ(g_libState, 0);
  EXPECT_EQ(g_tplTestMode, 0);

  // A refused template leaves the preset outputs.
  EXPECT_EQ(zarvo_IdentifyFrrFarByTpl(&finger, &flag, t.size() + 1, t.data()), -1);
  EXPECT_EQ(finger, 255);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(g_tplTestMode, 1);

  // No enrolled finger: no match, and the verification's 255 / 0.
  finger = flag = 7;
  lib_log_capture log(2, 1);
  EXPECT_EQ(zarvo_IdentifyFrrFarByTpl(&finger, &flag, t.size(), t.data()), -2);
  EXPECT_EQ(finger, 255);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(g_libState, 0);
  EXPECT_TRUE(has_text(log.texts(), "zarvo_IdentifyFrrFarByTpl...identify fail! SxVerifyByTemplate() = "));
  // Neither the identify result nor the matcher's match result is written.
  EXPECT_EQ(g_lastIdentifyRet, -2);
}

TEST_F(TestFlows, EnrollByTemplateRefusals) {
  ready(16, 16);
  const bytes t = serialised(2, 1, 4);
  lib_log_capture log(2, 1);
  // A slot outside 0..4 (it comes from the client's record) reaches no matcher step.
  EXPECT_EQ(zarvo_EnrollFrrFarByTpl(5, 0, t.data(), t.size()), -1);
  EXPECT_EQ(zarvo_EnrollFrrFarByTpl(0, 0, t.data(), t.size() - 44), -1);
  EXPECT_EQ(zarvo_EnrollFrrFarByTpl(0, 0, nullptr, t.size()), -1);
  EXPECT_EQ(g_tplTestMode, 0) << "the test mode starts once a template was read";
  EXPECT_EQ(g_libState, 0);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 0);
  EXPECT_TRUE(has_text(log.texts(), "zarvo_EnrollFrrFarByTpl...input error, fingerId = 5, ret = -1"));
}

// ---- supplied images: the steps before the matcher ----

TEST_F(TestFlows, SuppliedImageNullAndMissingResources) {
  const bytes img(256, 100);
  uint8_t finger = 7, flag = 7;
  // Without resources every entry refuses.
  EXPECT_EQ(zarvo_Enroll_frr_far(img.data()), -1);
  EXPECT_EQ(zarvo_EnrollByImage(0, 0, img.data()), -1);
  EXPECT_EQ(zarvo_Identify_frr_far(img.data(), 0), -1);
  EXPECT_EQ(zarvo_IdentifyByImage(img.data(), 2, &finger, &flag), -1);
  EXPECT_EQ(finger, 7);

  ready(16, 16);
  g_libState = 3;
  EXPECT_EQ(zarvo_Enroll_frr_far(nullptr), -1);
  EXPECT_EQ(g_libState, 0) << "the exit steps run";
  g_libState = 3;
  EXPECT_EQ(zarvo_EnrollByImage(0, 0, nullptr), -1);
  EXPECT_EQ(g_libState, 3) << "no exit steps";
  EXPECT_EQ(zarvo_EnrollByImage(5, 0, img.data()), -1);
  EXPECT_EQ(zarvo_EnrollByImage(-1, 0, img.data()), -1);

  // A null image to the test identification still records its -1.
  EXPECT_EQ(zarvo_Identify_frr_far(nullptr, 0), -1);
  EXPECT_EQ(g_lastIdentifyRet, -1);
  EXPECT_EQ(gMatchRet, -1);
  g_lastIdentifyRet = -2;
  gMatchRet = -2;
  g_libState = 3;
  EXPECT_EQ(zarvo_IdentifyByImage(nullptr, 2, &finger, &flag), -1);
  EXPECT_EQ(zarvo_IdentifyByImage(img.data(), 2, nullptr, &flag), -1);
  EXPECT_EQ(zarvo_IdentifyByImage(img.data(), 2, &finger, nullptr), -1);
  EXPECT_EQ(g_lastIdentifyRet, -2);
  EXPECT_EQ(gMatchRet, -2);
  EXPECT_EQ(finger, 7);
  EXPECT_EQ(g_libState, 3);
}

TEST_F(TestFlows, SuppliedImageNonFingerCheck) {
  ready(16, 16);
  bytes img(256);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 7);
  cfg().EnrollNonFingerDetect = 1;
  cfg().IdentifyNonFingerDetect = 1;
  lib_log_capture log(2, 1);
  // No trained network exists here: the non-finger wrappers refuse every image.
  const int e = zarvo_Enroll_frr_far(img.data());
  const int i = zarvo_Identify_frr_far(img.data(), 0);
  EXPECT_EQ(e, -5);
  EXPECT_EQ(i, -5);
  const auto texts = log.texts();
  // The supplied image is copied into the acquired image and the working copy.
  EXPECT_EQ(buf(g_fp_image_buf->g_fpImageBuf), img);
  EXPECT_EQ(buf(g_fp_image_buf->g_fpImageBufAlg), img);
  EXPECT_TRUE(has_text(texts, "zarvo_Enroll_frr_far...NOT finger image, value = "));
  EXPECT_TRUE(has_text(texts, "zarvo_Identify_frr_far...NOT finger image, value = "));
  EXPECT_EQ(g_lastIdentifyRet, i);
  EXPECT_EQ(g_libState, 0);
  // The by-image identification has no non-finger check.
  uint8_t finger = 0, flag = 0;
  (void)zarvo_IdentifyByImage(img.data(), 2, &finger, &flag);
  EXPECT_FALSE(has_text(log.texts(), "zarvo_IdentifyByImage...NOT finger image, value"));
}

int g_callback_calls = 0;
int callback_fills_three(uint8_t* quality, uint8_t* area, uint8_t* cond) {
  ++g_callback_calls;
  *quality = 60;
  *area = 50;
  *cond = 70;
  return 0;
}

TEST_F(TestFlows, SuppliedImageMeasureFailure) {
  ready(16, 16);
  const bytes img(256, 128);
  // Measures the callback leaves incomplete (no contrast) are refused and
  // the image measured itself; the by-image identification says so.
  zarvo_SetImageQualityInfoFunc(callback_fills_three);
  g_callback_calls = 0;
  lib_log_capture log(2, 1);
  uint8_t finger = 7, flag = 7;
  const int r = zarvo_IdentifyByImage(img.data(), 2, &finger, &flag);
  EXPECT_EQ(g_callback_calls, 1);
  const auto texts = log.texts();
  EXPECT_TRUE(has_text(texts,
                       "zarvo_IdentifyByImage...zarvo_GetImgQualityByFw() = -1, area = 50, quality = 60, cond = 70, "
                       "contrast = 255"));
  EXPECT_NE(r, 0);
  EXPECT_EQ(finger, 255);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(g_lastIdentifyRet, r);
}

TEST_F(TestFlows, SuppliedImageLastMeasuresNotByTheTestEnrollment) {
  ready(16, 16);
  const bytes img(256, 128);
  g_lastImageQuality = g_lastImageArea = g_lastImageCond = 9;
  (void)zarvo_Enroll_frr_far(img.data());
  EXPECT_EQ(g_lastImageQuality, 9);
  EXPECT_EQ(g_lastImageArea, 9);
  EXPECT_EQ(g_lastImageCond, 9);
  (void)zarvo_EnrollByImage(0, 0, img.data());
  EXPECT_NE(g_lastImageQuality, 9);
}

TEST_F(TestFlows, BadPixelRepairFailureIsNotReclassified) {
  ready(16, 16);
  const bytes img(256, 128);
  cfg().BadPixBitRef = 2;
  cfg().ForceIdentifyEnable = 1;
  uint8_t finger = 7, flag = 7;
  lib_log_capture log(2, 1);
  trusty::host::heap_fail_nth(1);  // the repair's work buffers
  EXPECT_EQ(zarvo_IdentifyByImage(img.data(), 2, &finger, &flag), -2);
  EXPECT_EQ(g_lastIdentifyRet, -2);
  EXPECT_TRUE(has_text(log.texts(), "SxBadPixRepair() = -1...error, ret = -2"));
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(zarvo_Enroll_frr_far(img.data()), -2);
  EXPECT_EQ(g_libState, 0);
  EXPECT_EQ(g_frrFarEnrollCnt, 0);
}

// ---- the image-and-template capture ----

TEST_F(TestFlows, ImageAndTemplateRefusals) {
  bytes image(256, 0xEE), tpl(64, 0xEE);
  uint32_t len = 0xABCD;
  EXPECT_EQ(zarvo_GetFpImageAndTpl(0, image.data(), &len, tpl.data()), -1) << "no resources";
  ready(16, 16);
  EXPECT_EQ(zarvo_GetFpImageAndTpl(0, nullptr, &len, tpl.data()), -1);
  EXPECT_EQ(zarvo_GetFpImageAndTpl(0, image.data(), nullptr, tpl.data()), -1);
  EXPECT_EQ(zarvo_GetFpImageAndTpl(0, image.data(), &len, nullptr), -1);
  EXPECT_EQ(g_tplTestMode, 0);

  // A frame larger than the frame buffer is not read.
  make_spi(ZARVO_SENSOR_MX4132, 200, 200);
  plug_capture();
  EXPECT_EQ(zarvo_GetFpImageAndTpl(0, image.data(), &len, tpl.data()), -1);
  EXPECT_TRUE(slots.capture_args.empty());

  // A failed read.
  sxSpiObj->raw_cols = 16;
  sxSpiObj->raw_rows = 16;
  plug_spi();
  slots.capture_results = {-5};
  g_libState = 5;
  EXPECT_EQ(zarvo_GetFpImageAndTpl(1, image.data(), &len, tpl.data()), -1);
  EXPECT_EQ(slots.capture_args, std::vector<int>{0});
  EXPECT_EQ(g_tplTestMode, 1);
  EXPECT_EQ(g_libState, 0);
  EXPECT_EQ(image, bytes(256, 0xEE));
  EXPECT_EQ(len, 0xABCDu);
}

TEST_F(TestFlows, ImageAndTemplateMeasureFailureKeepsOutputs) {
  ready(16, 16);
  make_spi(ZARVO_SENSOR_MX4132, 16, 16);
  plug_spi();
  plug_capture();
  slots.fill = [](uint8_t* image, int) { std::memset(image, 0, 256); };
  bytes image(256, 0xEE), tpl(64, 0xEE);
  uint32_t len = 0xABCD;
  // An all-black frame has neither area nor quality.
  EXPECT_EQ(zarvo_GetFpImageAndTpl(2, image.data(), &len, tpl.data()), -5);
  EXPECT_EQ(image, bytes(256, 0xEE));
  EXPECT_EQ(len, 0xABCDu);
  EXPECT_EQ(buf(g_fp_image_buf->g_fpImageBuf), bytes(256, 0));
}

// ---- the usable frames of a swipe ----

TEST_F(TestFlows, SlideEnrollImageCountEmptyList) {
  ready(16, 16);
  make_spi(ZARVO_SENSOR_MX4132, 16, 16);
  lib_log_capture log(2, 1);
  EXPECT_EQ(zarvo_GetSlideEnrollImageCnt(), -1);
  EXPECT_TRUE(has_text(log.texts(), "zarvo_GetSlideEnrollImageCnt...NOT finger image, ret = -1"));
}

TEST_F(TestFlows, SlideEnrollImageCountBlackFramesAllGo) {
  ready(16, 16);
  make_spi(ZARVO_SENSOR_MX4132, 16, 16);
  const bytes black(256, 0);
  for (int i = 0; i < 3; ++i) zarvo_SaveImage(black.data());
  uint8_t count = 0;
  ASSERT_EQ(zarvo_get_sensor_image_num(&count), 3);
  // Frames without a finger all go, and the list is left empty for good.
  EXPECT_EQ(zarvo_GetSlideEnrollImageCnt(), -1);
  EXPECT_EQ(zarvo_get_sensor_image_num(&count), 0);
}

}  // namespace
