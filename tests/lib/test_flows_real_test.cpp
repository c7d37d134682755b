// The factory test flows on real extraction and matching: templates of
// generated and real prints, their serialised form, the two-template
// comparison against the matcher's own scores, the test enrollment's index
// and the image-and-template capture through the capture slot.
#include "sim/fingergen/fingergen.h"
#include "support/prim/fingerprints.h"
#include "test_flows_kit.h"

namespace {

using flowkit::bytes;
using flowkit::has_text;

constexpr int kSide = 96;
constexpr size_t kPixels = kSide * kSide;

const fingergen::master& finger(int which) {
  static const fingergen::master a = [] {
    fingergen::master_params mp{};
    mp.seed = 4242;
    return fingergen::make_master(mp);
  }();
  static const fingergen::master b = [] {
    fingergen::master_params mp{};
    mp.seed = 977;
    return fingergen::make_master(mp);
  }();
  return which == 0 ? a : b;
}

// A 96 x 96 impression of finger which, shifted by dx, dy pixels from the pad
// centre and rotated by angle degrees.
bytes impression(int which, uint64_t seed, float dx, float dy, float angle = 0) {
  const fingergen::master& m = finger(which);
  fingergen::impression_params ip{};
  ip.seed = seed;
  ip.width = kSide;
  ip.height = kSide;
  ip.fixed_placement = true;
  ip.place = {angle, m.pad_cx + dx, m.pad_cy + dy};
  return fingergen::make_impression(m, ip).grey;
}

class TestFlowsReal : public flowkit::flow_test {
 protected:
  void SetUp() override {
    flow_test::SetUp();
    ready(kSide, kSide);
  }
  // The entry's serialised template of a copy of image.
  static bytes image_template(const bytes& image) {
    bytes work = image, out(2792 + 44 * 510);
    uint32_t len = 0;
    EXPECT_EQ(zarvo_GetImageTemplate(work.data(), &len, out.data()), 0);
    out.resize(len);
    return out;
  }
};

TEST_F(TestFlowsReal, ImageTemplateIsTheSingleTemplateForm) {
  const bytes img = impression(0, 1, 0, 0);
  bytes work = img, out(2792 + 44 * 510, 0xEE);
  uint32_t len = 0;
  g_libState = 3;
  ASSERT_EQ(zarvo_GetImageTemplate(work.data(), &len, out.data()), 0);
  // The record, then 44 bytes per maxima and minima feature; the pointer word
  // carries nothing.
  const int n0 = out[4], n1 = out[5];
  EXPECT_GT(n0 + n1, 0);
  EXPECT_EQ(len, 2792u + 44u * static_cast<uint32_t>(n0 + n1));
  EXPECT_EQ(bytes(out.begin(), out.begin() + 4), bytes(4, 0));
  EXPECT_EQ(out[len], 0xEE) << "nothing written behind the template";
  ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
  EXPECT_EQ(SxDataToZarvoTemplate(out.data(), static_cast<uint16_t>(len), t), 0);
  EXPECT_EQ(t->nFeatureNum[0], n0);
  SxReleaseZarvoTemplate(t);
  // Neither the flows' buffers nor the test mode are touched.
  EXPECT_EQ(buf(g_fp_image_buf->g_fpImageBuf), bytes(kPixels, 0));
  EXPECT_EQ(g_tplTestMode, 0);
  EXPECT_EQ(g_libState, 0);
  // The same image gives the same bytes.
  EXPECT_EQ(image_template(img), bytes(out.begin(), out.begin() + len));
}

// The comparison entry against the matcher's forward and reverse scores of
// the same pair, for thresholds around both.
// Returns the forward score.
uint32_t expect_comparison_follows_scores(const bytes& a, const bytes& b) {
  ST_ZarvoTemplate* ta = SxCreateZarvoTemplate();
  ST_ZarvoTemplate* tb = SxCreateZarvoTemplate();
  EXPECT_EQ(SxDataToZarvoTemplate(a.data(), static_cast<uint16_t>(a.size()), ta), 0);
  EXPECT_EQ(SxDataToZarvoTemplate(b.data(), static_cast<uint16_t>(b.size()), tb), 0);
  ST_HMatrix hf{}, hr{};
  const uint32_t forward = SxVerifyTwoTemplate(ta, tb, &hf, 1, 1);
  const uint32_t reverse = SxVerifyTwoTemplate(tb, ta, &hr, 1, 1);
  SxReleaseZarvoTemplate(ta);
  SxReleaseZarvoTemplate(tb);
  ST_HMatrix inverse{};
  SxInvertHmatrix(&inverse, &hr);
  for (uint32_t thr : {0u, 1u, forward, forward + 1, reverse, reverse + 1, 65535u}) {
    SCOPED_TRACE(testing::Message() << "forward " << forward << " reverse " << reverse << " threshold " << thr);
    const bool use_reverse = forward != 0 && forward < thr && reverse > forward;
    const uint32_t best = use_reverse ? reverse : forward;
    ST_HMatrix h{};
    EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size(), a.data(), b.size(), b.data(), thr, &h), best >= thr ? 0 : -2);
    const ST_HMatrix& want = use_reverse ? inverse : hf;
    EXPECT_EQ(std::memcmp(&h, &want, sizeof h), 0);
  }
  return forward;
}

TEST_F(TestFlowsReal, CompareTwoTemplatesOfGeneratedPrints) {
  const bytes a = image_template(impression(0, 1, 0, 0));
  const bytes same = image_template(impression(0, 2, 6, -4, 5));
  const bytes other = image_template(impression(1, 3, 0, 0));
  const uint32_t genuine = expect_comparison_follows_scores(a, same);
  expect_comparison_follows_scores(same, a);
  const uint32_t impostor = expect_comparison_follows_scores(a, other);
  EXPECT_GT(genuine, impostor);
  // A print against itself matches at a high threshold, another finger does not.
  ST_HMatrix h{};
  EXPECT_EQ(zarvo_VerifyTwoTemplate(a.size(), a.data(), a.size(), a.data(), 1, &h), 0);
  EXPECT_EQ(g_tplTestMode, 1);
}

TEST_F(TestFlowsReal, CompareTwoTemplatesOfRealPrints) {
  primkit::image<uint8_t> p1, p2, q;
  if (!primkit::load_fingerprint("uareu/f01_1.pgm", &p1) || !primkit::load_fingerprint("uareu/f01_2.pgm", &p2) ||
      !primkit::load_fingerprint("uareu/f02_1.pgm", &q))
    GTEST_SKIP() << "real prints not under ZARVO_DATA_DIR";
  const auto crop = [](const primkit::image<uint8_t>& im, int top, int left) {
    bytes out(kPixels);
    for (int r = 0; r < kSide; ++r)
      for (int c = 0; c < kSide; ++c) out[r * kSide + c] = im.px[(top + r) * im.cols + left + c];
    return out;
  };
  const int top = p1.rows / 2 - kSide / 2, left = p1.cols / 2 - kSide / 2;
  const bytes a = image_template(crop(p1, top, left));
  const bytes shifted = image_template(crop(p1, top + 10, left - 8));
  const bytes other_impression = image_template(crop(p2, top, left));
  const bytes other_finger = image_template(crop(q, q.rows / 2 - kSide / 2, q.cols / 2 - kSide / 2));
  const uint32_t s1 = expect_comparison_follows_scores(a, shifted);
  const uint32_t s2 = expect_comparison_follows_scores(a, other_impression);
  const uint32_t s3 = expect_comparison_follows_scores(a, other_finger);
  // Two windows of one impression score far above another finger.
  EXPECT_GT(s1, s3);
  EXPECT_GE(s1, s2);
}

TEST_F(TestFlowsReal, TestEnrollmentIndexCountsEnrolledSamplesOnly) {
  cfg().EnrollmentTipsEn = 0;
  const float shifts[][2] = {{0, 0}, {24, 0}, {0, 24}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const bytes img = impression(0, 10 + i, shifts[i][0], shifts[i][1]);
    EXPECT_EQ(zarvo_Enroll_frr_far(img.data()), 0);
    EXPECT_EQ(g_libState, 0);
  }
  // Refused by the quality gate: the index stays.
  cfg().ImageQualityScore = 255;
  primkit::lib_log_capture log(2, 1);
  EXPECT_EQ(zarvo_Enroll_frr_far(impression(0, 20, -20, 0).data()), -3);
  EXPECT_TRUE(has_text(log.texts(), "zarvo_Enroll_frr_far...poor image quality(= "));
  EXPECT_EQ(g_frrFarEnrollCnt, 3);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 3);
  EXPECT_NE(g_lastTemplate, nullptr) << "the last enrolled sample is kept";
}

TEST_F(TestFlowsReal, EnrollByImageIntoTheCallersSlot) {
  cfg().EnrollmentTipsEn = 0;
  // There is no wetness gate: the condition thresholds play no part.
  cfg().ImageValidCondScale = 255;
  cfg().ImageWetCondThr = 255;
  const bytes img = impression(1, 5, 0, 0);
  EXPECT_EQ(zarvo_EnrollByImage(3, 0, img.data()), 0);
  EXPECT_EQ(gEnrolledTemplate[3]->currentSubtemplatesNum, 1);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 0);
  EXPECT_EQ(g_frrFarEnrollCnt, 0) << "no counter grows";
  // The measures are the image's.
  ST_FpSensorImageInfo info;
  std::memset(&info, 255, sizeof info);
  ASSERT_GE(SxGetImageQuality(img.data(), &info), 0);
  EXPECT_EQ(g_lastImageQuality, info.quality);
  EXPECT_EQ(g_lastImageArea, info.area);
  EXPECT_EQ(g_lastImageCond, info.cond);
}

TEST_F(TestFlowsReal, EnrollByTemplateThenTheSameTemplateMovesTooLittle) {
  const bytes t = image_template(impression(0, 1, 0, 0));
  cfg().EnrollmentTipsEn = 1;
  cfg().EnrollmentDuplicateCheckEn = 1;
  EXPECT_EQ(zarvo_EnrollFrrFarByTpl(2, 0, t.data(), t.size()), 0);
  EXPECT_EQ(gEnrolledTemplate[2]->currentSubtemplatesNum, 1);
  EXPECT_EQ(g_tplTestMode, 1);
  // The same template again at index 1: the move-a-little check refuses it
  // before the duplicate check runs.
  primkit::lib_log_capture log(2, 1);
  EXPECT_EQ(zarvo_EnrollFrrFarByTpl(2, 1, t.data(), t.size()), -6);
  const auto texts = log.texts();
  EXPECT_TRUE(has_text(texts, "zarvo_EnrollFrrFarByTpl...should move a little! SxEnrollTipsTemplate() = "));
  EXPECT_FALSE(has_text(texts, "The finger is new"));
  EXPECT_EQ(gEnrolledTemplate[2]->currentSubtemplatesNum, 1);
  EXPECT_EQ(g_lastTemplate, nullptr);
  EXPECT_EQ(g_libState, 0);
}

class TestFlowsCapture : public TestFlowsReal {
 protected:
  void SetUp() override {
    TestFlowsReal::SetUp();
    make_spi(ZARVO_SENSOR_MX4132, kSide, kSide);
    plug_spi();
    plug_capture();
    frame = impression(0, 7, 4, 4);
    slots.fill = [this](uint8_t* image, int) { std::memcpy(image, frame.data(), frame.size()); };
  }
  bytes frame;
};

TEST_F(TestFlowsCapture, ImageAndTemplateHandedOut) {
  slots.capture_results = {3};
  bytes image(kPixels, 0xEE), tpl(2792 + 44 * 510, 0xEE);
  uint32_t len = 0;
  g_libState = 5;
  EXPECT_EQ(zarvo_GetFpImageAndTpl(1, image.data(), &len, tpl.data()), 3) << "the read's own result";
  EXPECT_EQ(slots.capture_args, std::vector<int>{0});
  EXPECT_EQ(image, frame);
  tpl.resize(len);
  EXPECT_EQ(len, 2792u + 44u * (tpl[4] + tpl[5]));
  // The template is the one the image gives on its own, but for the contrast
  // byte: the capture hands its measures on, and this sensor type's measure
  // leaves contrast unfilled (255).
  bytes own = image_template(frame);
  ASSERT_EQ(own.size(), tpl.size());
  EXPECT_EQ(tpl[10], 255);
  own[10] = 255;
  EXPECT_EQ(tpl, own);
  ST_FpSensorImageInfo info;
  std::memset(&info, 255, sizeof info);
  ASSERT_GE(SxGetImageQuality(frame.data(), &info), 0);
  EXPECT_EQ(g_lastImageQuality, info.quality);
  EXPECT_EQ(g_lastImageArea, info.area);
  EXPECT_EQ(g_tplTestMode, 1);
  EXPECT_EQ(g_libState, 0);
}

TEST_F(TestFlowsCapture, GatesByMode) {
  cfg().ImageQualityScore = 255;
  cfg().ImageVerifyValidAreaPercent = 255;
  bytes image(kPixels, 0xEE), tpl(2792 + 44 * 510, 0xEE);
  uint32_t len = 0xABCD;
  EXPECT_EQ(zarvo_GetFpImageAndTpl(0, image.data(), &len, tpl.data()), -3);
  EXPECT_EQ(zarvo_GetFpImageAndTpl(1, image.data(), &len, tpl.data()), -4);
  EXPECT_EQ(image, bytes(kPixels, 0xEE));
  EXPECT_EQ(len, 0xABCDu);
  // Any other mode has no gates (and keeps the library state it found until
  // its exit).
  EXPECT_EQ(zarvo_GetFpImageAndTpl(2, image.data(), &len, tpl.data()), 0);
  EXPECT_EQ(image, frame);
  // But an image without a finger is still refused.
  frame.assign(kPixels, 255);
  EXPECT_EQ(zarvo_GetFpImageAndTpl(2, image.data(), &len, tpl.data()), -5);
}

TEST_F(TestFlowsReal, IdentifyOnSuppliedImagesWithoutEnrolledFingers) {
  const bytes img = impression(0, 1, 0, 0);
  uint8_t finger = 7, flag = 7;
  EXPECT_EQ(zarvo_Identify_frr_far(img.data(), 0), -2);
  EXPECT_EQ(g_lastIdentifyRet, -2);
  EXPECT_EQ(gMatchRet, -2);
  cfg().ForceIdentifyEnable = 0;
  EXPECT_EQ(zarvo_IdentifyByImage(img.data(), 2, &finger, &flag), -2);
  EXPECT_EQ(finger, 255);
  EXPECT_EQ(flag, 0);
}

TEST_F(TestFlowsReal, WetRetryOnlyWhenEnabledAndWet) {
  const bytes img = impression(0, 1, 0, 0);
  struct row {
    uint16_t wet_thr;
    uint8_t filter;
    bool retried;
  };
  // No enrolled finger: every verification fails, so the retry decision
  // alone is seen, as the filter working on the acquired image in place.
  const row table[] = {{255, 1, true}, {255, 0, false}, {0, 1, false}};
  for (const row& r : table) {
    SCOPED_TRACE(testing::Message() << "wet thr " << r.wet_thr << " filter " << int(r.filter));
    cfg().ImageWetCondThr = r.wet_thr;
    cfg().FilterEnhanceEn = r.filter;
    cfg().ImageContrastEnhance[0] = 0;
    EXPECT_EQ(zarvo_Identify_frr_far(img.data(), 0), -2);
    EXPECT_EQ(buf(g_fp_image_buf->g_fpImageBuf) != img, r.retried);
  }
}

TEST_F(TestFlowsReal, AbnormalRunResetByANormalImage) {
  cfg().AbnormalImgDetectMode = 1;
  g_abnormalImageCnt = 4;
  EXPECT_EQ(zarvo_Identify_frr_far(impression(0, 1, 0, 0).data(), 0), -2);
  EXPECT_EQ(g_abnormalImageCnt, 0u);
  // Switched off, the run is left alone.
  cfg().AbnormalImgDetectMode = 0;
  g_abnormalImageCnt = 4;
  EXPECT_EQ(zarvo_Identify_frr_far(impression(0, 1, 0, 0).data(), 0), -2);
  EXPECT_EQ(g_abnormalImageCnt, 4u);
}

TEST_F(TestFlowsReal, SlideEnrollImageCountKeepsTheMovingFrames) {
  make_spi(ZARVO_SENSOR_MX4132, kSide, kSide);
  cfg().ImageValidAreaPercent = 10;
  const bytes black(kPixels, 0), a = impression(0, 1, 0, -30), b = impression(0, 2, 0, 0), c = impression(0, 3, 0, 30);
  // A frame without a finger first and last, and one frame repeated.
  for (const bytes* f : {&black, &a, &a, &b, &c, &black}) zarvo_SaveImage(f->data());
  EXPECT_EQ(zarvo_GetSlideEnrollImageCnt(), 3);
  uint8_t count = 0;
  ASSERT_EQ(zarvo_get_sensor_image_num(&count), 3);
  bytes got(kPixels);
  const bytes* want[] = {&a, &b, &c};
  for (uint32_t k = 1; k <= 3; ++k) {
    zarvo_get_sensor_image_buff(got.data(), kPixels, k);
    EXPECT_EQ(got, *want[k - 1]) << k;
  }
}

TEST_F(TestFlowsReal, IdentifyByImageClassifiesAFailureOnTheMeasures) {
  const bytes img = impression(0, 1, 0, 0);
  struct row {
    uint8_t force;
    uint8_t quality_thr;
    uint16_t area_thr, cond_thr;
    int expected;
    bool verified;
  };
  const row table[] = {
      {1, 255, 255, 0, -4, true},    // gates off: verified, then low quality and low area
      {1, 255, 0, 0, -3, true},      // low quality alone
      {1, 0, 255, 0, -4, true},      // small area alone
      {1, 255, 255, 255, -5, true},  // the condition comes first
      {1, 0, 0, 0, -2, true},        // nothing to blame: the no-match stays
      {0, 255, 0, 0, -3, false},     // gates on: refused before the matcher
  };
  for (const row& r : table) {
    SCOPED_TRACE(testing::Message() << int(r.force) << " " << int(r.quality_thr) << " " << r.area_thr << " "
                                    << r.cond_thr);
    cfg().ForceIdentifyEnable = r.force;
    cfg().ImageVerifyQualityScore = r.quality_thr;
    cfg().ImageVerifyValidAreaPercent = r.area_thr;
    cfg().ImageVerifyValidCondScale = r.cond_thr;
    uint8_t finger = 7, flag = 7;
    primkit::lib_log_capture log(2, 1);
    EXPECT_EQ(zarvo_IdentifyByImage(img.data(), 2, &finger, &flag), r.expected);
    EXPECT_EQ(has_text(log.texts(), "zarvo_IdentifyByImage...identify fail! SxVerifyByTemplate() = "), r.verified);
    EXPECT_EQ(g_lastIdentifyRet, r.expected);
    EXPECT_EQ(gMatchRet, r.expected);
    EXPECT_EQ(finger, 255);
    EXPECT_EQ(flag, 0);
  }
}

}  // namespace

namespace {

// Finger slot 0 enrolled from impressions of finger 0 and marked valid, as
// the scene test leaves it.
class TestFlowsEnrolled : public TestFlowsReal {
 protected:
  void SetUp() override {
    TestFlowsReal::SetUp();
    cfg().EnrollmentTipsEn = 0;
    const float shifts[][2] = {{0, 0}, {12, 0}, {0, 12}, {-12, 0}, {0, -12}, {8, 8}};
    for (int i = 0; i < 6; ++i) ASSERT_EQ(zarvo_Enroll_frr_far(impression(0, 40 + i, shifts[i][0], shifts[i][1]).data()), 0);
    ASSERT_EQ(zarvo_SetTplValid(0), 0);
    cfg().EnrollmentTipsEn = 1;
  }
};

TEST_F(TestFlowsEnrolled, IdentifySuppliedImages) {
  const bytes genuine = impression(0, 60, 4, -4, 3);
  EXPECT_EQ(zarvo_Identify_frr_far(genuine.data(), 0), 0);
  EXPECT_EQ(g_lastIdentifyRet, 0);
  EXPECT_EQ(buf(g_fp_image_buf->g_fpImageBufReserve1), genuine);
  EXPECT_EQ(buf(g_fp_image_buf->g_fpImageBufReserve2), genuine);
  EXPECT_EQ(g_libState, 0);
  uint8_t finger = 7, flag = 7;
  EXPECT_EQ(zarvo_IdentifyByImage(genuine.data(), 2, &finger, &flag), 0);
  EXPECT_EQ(finger, 0);
  const bytes impostor = impression(1, 61, 0, 0);
  EXPECT_EQ(zarvo_Identify_frr_far(impostor.data(), 0), -2);
  EXPECT_EQ(zarvo_IdentifyByImage(impostor.data(), 2, &finger, &flag), -2);
  EXPECT_EQ(finger, 255);
  EXPECT_EQ(flag, 0);
}

TEST_F(TestFlowsEnrolled, IdentifySuppliedTemplates) {
  const bytes genuine = image_template(impression(0, 60, 4, -4, 3));
  uint8_t finger = 7, flag = 7;
  EXPECT_EQ(zarvo_IdentifyFrrFarByTpl(&finger, &flag, genuine.size(), genuine.data()), 0);
  EXPECT_EQ(finger, 0);
  const bytes impostor = image_template(impression(1, 61, 0, 0));
  EXPECT_EQ(zarvo_IdentifyFrrFarByTpl(&finger, &flag, impostor.size(), impostor.data()), -2);
  EXPECT_EQ(finger, 255);
  EXPECT_EQ(flag, 0);
}

TEST_F(TestFlowsReal, DuplicateAgainstMoveLittleByEntry) {
  // One sample in the test finger, then the same image again: the test
  // enrollment checks the movement first, the by-image enrollment the
  // duplicate first.
  const bytes img = impression(0, 40, 0, 0);
  cfg().EnrollmentTipsEn = 1;
  cfg().EnrollmentDuplicateCheckEn = 1;
  ASSERT_EQ(zarvo_Enroll_frr_far(img.data()), 0);
  EXPECT_EQ(zarvo_Enroll_frr_far(img.data()), -6);
  EXPECT_EQ(buf(g_fp_image_buf->g_forceEnrollBuf), img);
  EXPECT_EQ(g_frrFarEnrollCnt, 1) << "a refused sample leaves the index";
  // Marked valid (which restarts the test index), the finger is a duplicate.
  ASSERT_EQ(zarvo_SetTplValid(0), 0);
  EXPECT_EQ(g_frrFarEnrollCnt, 0);
  EXPECT_EQ(zarvo_EnrollByImage(1, 0, img.data()), -7);
  EXPECT_EQ(gEnrolledTemplate[1]->currentSubtemplatesNum, 0);
  const bytes t = image_template(img);
  EXPECT_EQ(zarvo_EnrollFrrFarByTpl(1, 0, t.data(), t.size()), -7);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 1);
}

TEST_F(TestFlowsEnrolled, FakeFingerVerdictOnAMatch) {
  const bytes genuine = impression(0, 60, 4, -4, 3);
  cfg().TrueFalseFingerDetect = 2;
  float rate = 0;
  bytes probe = genuine;
  const bool fake = SxFakeFingerPredict(probe.data(), kSide, kSide, 2, &rate) != 0;
  EXPECT_EQ(zarvo_Identify_frr_far(genuine.data(), 0), fake ? -20 : 0);
  EXPECT_EQ(g_lastIdentifyRet, fake ? -20 : 0);
  uint8_t finger = 7, flag = 7;
  EXPECT_EQ(zarvo_IdentifyByImage(genuine.data(), 2, &finger, &flag), fake ? -20 : 0);
  EXPECT_EQ(finger, fake ? 255 : 0);
  // The by-image form reads a fake verdict from the measures too: a low
  // condition makes it -5.
  if (fake) {
    cfg().ImageVerifyValidCondScale = 255;
    EXPECT_EQ(zarvo_IdentifyByImage(genuine.data(), 2, &finger, &flag), -5);
    EXPECT_EQ(finger, 255);
    EXPECT_EQ(flag, 0);
  }
}

}  // namespace
