// Touch enrollment: the enroll entry's dispatch, the one-touch flow's gates
// and checks, forced enrollment, cancel and the per-finger image store.
#include "touch_flow_kit.h"

namespace {

using touchkit::flow_test;

// Drives touch enrollment with scripted sensor and algorithm fakes. SetUp gives thresholds and a
// measure that passes them; a test then changes the configuration or queues results in slots and
// fake, calls enroll(), and checks the return code, the out byte, the log and the globals. An
// accepted sample goes from capture through the area, quality and cond gates to template
// extraction, then to SxEnrollByTemplate. The kept template, the image lists and the per-finger
// stores outlive a call, so forced enrollment and cancel work on what an earlier enroll() left
// behind.
class enroll_touch : public flow_test {
 protected:
  // The base SetUp comes first, since the lines after it override configuration and fake values.
  // The default measure reads quality 50, area 70, cond 40, which clears the thresholds 30, 60 and
  // 20; tests that expect a refusal lower one of these figures.
  void SetUp() override {
    flow_test::SetUp();
    cfg().EnrollmentTipsEn = 0;
    cfg().ImageQualityScore = 30;
    cfg().ImageValidAreaPercent = 60;
    cfg().ImageValidCondScale = 20;
    fake.measure = {50, 70, 40, 255};
  }
  // Presets out to 0xAA so that a cleared byte (0) and the fake's result byte (7) can both be told
  // from an untouched one.
  int enroll(uint16_t slot = 1, uint8_t index = 0) {
    out = 0xAA;
    return zarvo_Enroll(slot, index, &out);
  }
  uint8_t out = 0;
};

TEST_F(enroll_touch, a_null_out_runs_no_flow) {
  EXPECT_EQ(zarvo_Enroll(1, 0, nullptr), FP_RET_ERROR);
  EXPECT_TRUE(slots.capture_args.empty());
  EXPECT_TRUE(logged("zarvo_Enroll...input error"));
}

TEST_F(enroll_touch, the_swipe_mode_selects_the_flow) {
  // Without the image buffers a swipe flow refuses at once: only the
  // dispatch is looked at here.
  free_buffers();
  // Modes 1 to 7 each go to the swipe flow of their own number; the loop further down shows that 0
  // and values from 8 up fall to the touch flow.
  for (uint8_t mode = 1; mode <= 7; ++mode) {
    cfg().SlideEnrollEn = mode;
    records().clear();
    enroll();
    EXPECT_EQ(out, 0) << "the out byte is cleared first";
    EXPECT_TRUE(logged("zarvo_Enroll...slide_enroll_en = " + std::to_string(mode) + ", do zarvo_SlideEnroll_V" +
                       std::to_string(mode)))
        << int(mode);
  }
  // The touch flow really captures, so the buffers must be back before the second loop.
  build_buffers(kBytes);
  for (uint8_t mode : {0, 8, 9, 255}) {
    cfg().SlideEnrollEn = mode;
    records().clear();
    // capture_args keeps growing over the loop, so the count before the call is needed to show
    // that exactly one capture was added.
    const size_t captures = slots.capture_args.size();
    EXPECT_EQ(enroll(), FP_RET_OK) << int(mode);
    EXPECT_TRUE(logged("do zarvo_NoneSlideEnroll"));
    EXPECT_EQ(slots.capture_args.size(), captures + 1);
    EXPECT_EQ(slots.capture_args.back(), 0) << "the enroll capture passes 0";
  }
}

TEST_F(enroll_touch, an_accepted_sample_is_enrolled_and_kept) {
  // A nonzero start value makes the reset to 0 at the end of the flow visible.
  g_classifierRate = 3.0f;
  EXPECT_EQ(enroll(2, 5), FP_RET_OK);
  EXPECT_EQ(out, 7) << "SxEnrollByTemplate's result byte";
  ASSERT_EQ(fake.enrolled.size(), 1u);
  EXPECT_EQ(fake.enrolled[0], g_lastTemplate);
  EXPECT_TRUE(fake.template_measures[0]) << "the capture's measures go to the extraction";
  // The first capture fills its image with ones, so ones in this buffer show that the accepted
  // image was copied there.
  EXPECT_TRUE(all(buf().g_fpImageBufAfterSpa, kBytes, 1));
  EXPECT_EQ(g_libState, 0);
  EXPECT_FLOAT_EQ(g_classifierRate, 0.0f);
  EXPECT_TRUE(logged("zarvo_NoneSlideEnroll...enroll success!, ret = 0"));
}

TEST_F(enroll_touch, the_sample_is_entry_zero_of_the_per_image_table) {
  // With an image count of 2 the table has 37 bytes, while the clear reaches 8 x 2 + 5 = 21. The
  // 0xEE fill shows where the clear stops: byte 20 is 0 and byte 21 is still 0xEE.
  constexpr uint32_t kTable = 2 * 16 + 5;
  g_slideEnrollGetImageCnt = 2;
  imageInfoBuf = static_cast<uint8_t*>(SxAlloc(kTable));
  g_imageInfoBufSize = kTable;
  std::memset(imageInfoBuf, 0xEE, kTable);
  fake.phy_area = 66;
  // Quality 10 is under the threshold 30, so the sample is refused at the quality gate. The table
  // must therefore be filled before the gates run.
  fake.measures = {{10, 70, 40, 255}};  // refused: the table still shows it
  EXPECT_EQ(enroll(), FP_RET_LOW_QUALITY);
  const libkit::bytes table(imageInfoBuf, imageInfoBuf + 21);
  // count 1; area, quality, cond, physical area; the pixel sum of 192 ones.
  EXPECT_EQ(table, (libkit::bytes{1, 70, 10, 40, 66, 192, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(imageInfoBuf[21], 0xEE) << "the clear covers 8 x 2 + 5 bytes";
  // The table is reached through globals that outlive the test, so pointer, size and count are all
  // reset; a stale pointer would be used by the next flow.
  SxFree(imageInfoBuf);
  imageInfoBuf = nullptr;
  g_imageInfoBufSize = 0;
  g_slideEnrollGetImageCnt = 0;
}

// The first row fails both area (59 < 60) and quality (29 < 30) and reports the area, so area is
// judged before quality. Cond 19 fails against 20 and is reported as low quality. The last row
// sits exactly on all three thresholds and passes, so a figure is refused only below its
// threshold.
TEST_F(enroll_touch, gates_in_their_order) {
  struct {
    ST_FpSensorImageInfo m;
    int expect;
    const char* record;
  } cases[] = {
      {{29, 59, 40, 255}, FP_RET_LOW_AREA, "image area is too small(= 59),threshold = 60"},
      {{29, 60, 40, 255}, FP_RET_LOW_QUALITY, "poor image quality(= 29),threshold = 30"},
      {{30, 59, 40, 255}, FP_RET_LOW_AREA, "image area is too small(= 59)"},
      {{30, 60, 19, 255}, FP_RET_LOW_QUALITY, "image is too wet(= 19),threshold = 20"},
      {{30, 60, 20, 255}, FP_RET_OK, "enroll success!"},
  };
  for (const auto& c : cases) {
    records().clear();
    fake.measure = c.m;
    // The fake counts builds across calls. Reset per row, it shows that a refused sample never
    // reaches extraction and an accepted one is extracted once.
    fake.templates_built = 0;
    EXPECT_EQ(enroll(), c.expect) << c.record;
    EXPECT_TRUE(logged(c.record)) << c.record;
    EXPECT_EQ(fake.templates_built, c.expect == 0 ? 1 : 0);
  }
}

TEST_F(enroll_touch, capture_failures_pass_through) {
  struct {
    int read;
    int expect;
  } cases[] = {{-5, -5}, {-8, -8}, {-3, -3}, {-100, -100}};
  // The flow hands the capture's code back unchanged, and no template is built or kept.
  for (const auto& c : cases) {
    slots.capture_results = {c.read};
    EXPECT_EQ(enroll(), c.expect);
    EXPECT_EQ(fake.templates_built, 0);
  }
  EXPECT_EQ(g_lastTemplate, nullptr);
  // The non-finger classifier refuses before the gates.
  cfg().EnrollNonFingerDetect = 1;
  // A nonzero classifier value refuses the sample although its measures would pass the gates.
  fake.non_finger_v0 = 3;
  EXPECT_EQ(enroll(), FP_RET_NOT_FINGER);
  EXPECT_TRUE(logged("NOT finger image, value = 3, ret = -5"));
}

TEST_F(enroll_touch, a_failed_extraction_keeps_the_last_template) {
  ASSERT_EQ(enroll(), 0);
  ST_ZarvoTemplate* kept = g_lastTemplate;
  // Only the second extraction fails. Its result is returned and g_lastTemplate still points to
  // the first sample's template, but the image buffer already holds capture 2, so after such a
  // failure template and image belong to different samples.
  fake.templates = {-3};
  EXPECT_EQ(enroll(), -3);
  EXPECT_EQ(g_lastTemplate, kept);
  EXPECT_TRUE(all(buf().g_fpImageBufAfterSpa, kBytes, 2)) << "copied whatever the extraction gave";
}

TEST_F(enroll_touch, duplicate_check_refuses_only_a_match) {
  cfg().EnrollmentDuplicateCheckEn = 1;
  // One verify result per enrollment: -1 means no enrolled finger matched, 0 is a match and so a
  // duplicate, -2 is some other failure. Two of the three samples go on to be enrolled.
  fake.verifies = {-1, 0, -2};
  EXPECT_EQ(enroll(), FP_RET_OK) << "new finger";
  EXPECT_EQ(enroll(), FP_RET_DUPLICATE);
  EXPECT_NE(g_lastTemplate, nullptr) << "the sample stays kept";
  EXPECT_EQ(enroll(), FP_RET_OK) << "another failure goes on";
  EXPECT_EQ(fake.lib_states, (std::vector<int32_t>{1, 1, 1})) << "the matcher sees an enrollment";
  EXPECT_EQ(fake.enrolled.size(), 2u);
}

TEST_F(enroll_touch, move_a_little_then_force_enroll_takes_the_refused_sample) {
  cfg().EnrollmentTipsEn = 1;
  cfg().ImageSaveEn = 1;
  // A tips result of -1 refuses the sample after its template and image are kept, which is what
  // lets forced enrollment take it later without a new capture.
  fake.tips = {-1};
  ASSERT_EQ(enroll(3, 4), FP_RET_MOVE_LITTLE);
  EXPECT_TRUE(logged("should move a little! SxEnrollTipsTemplate() = -1, ret = -6"));
  EXPECT_TRUE(all(buf().g_forceEnrollBuf, kBytes, 1));
  ST_ZarvoTemplate* refused = g_lastTemplate;
  EXPECT_TRUE(fake.enrolled.empty());
  // Cleared so that the 7 checked below can only come from the forced enrollment.
  out = 0;
  EXPECT_EQ(zarvo_ForceEnroll(3, 4, &out), FP_RET_OK);
  ASSERT_EQ(fake.enrolled.size(), 1u);
  EXPECT_EQ(fake.enrolled[0], refused);
  EXPECT_EQ(g_lastTemplate, refused);
  EXPECT_EQ(out, 7);
  EXPECT_EQ(rescan_values(), (std::vector<int>{1})) << "exactly the refused sample";
  EXPECT_TRUE(logged("zarvo_ForceEnroll...slide_enroll mode = 0, ret = 0"));
}

TEST_F(enroll_touch, force_enroll_refusals) {
  EXPECT_EQ(zarvo_ForceEnroll(1, 0, &out), FP_RET_FAIL) << "no kept template";
  ASSERT_EQ(enroll(), 0);
  // The refusal stays set for the calls that follow, so forced and ordinary enrollment are both
  // seen to turn -1 into FP_RET_FAIL.
  fake.enroll_result = -1;
  EXPECT_EQ(zarvo_ForceEnroll(1, 1, &out), FP_RET_FAIL);
  EXPECT_EQ(g_imageRescan, nullptr) << "without ImageSaveEn the rescan list is emptied";
  EXPECT_EQ(enroll(), FP_RET_FAIL) << "SxEnrollByTemplate refuses";
  EXPECT_TRUE(logged("fail to enroll! SxEnrollByTemplate() = -1, ret = -2"));
  EXPECT_EQ(zarvo_ForceEnroll(1, 1, nullptr), FP_RET_ERROR);
}

TEST_F(enroll_touch, enrolled_images_are_stored_while_true_false_detect_is_one) {
  cfg().TrueFalseFingerDetect = 0;
  ASSERT_EQ(enroll(0), 0);
  EXPECT_EQ(g_enrollImageData[0].imageCount, 0);
  cfg().TrueFalseFingerDetect = 1;
  for (int i = 0; i < 12; ++i) {
    // Each enrollment gets its own pixel value, 10 to 21, so the check below proves that images
    // are stored in order and that none overwrites another.
    slots.fill = [i](uint8_t* image, int) { std::memset(image, 10 + i, kBytes); };
    ASSERT_EQ(enroll(0, static_cast<uint8_t>(i)), 0);
  }
  EXPECT_EQ(g_enrollImageData[0].imageCount, 12);
  for (int i = 0; i < 12; ++i) EXPECT_TRUE(all(g_enrollImageData[0].images[i], kBytes, 10 + i)) << i;
  EXPECT_EQ(g_enrollImageData[1].imageCount, 0);
  // A full store takes no more.
  g_enrollImageData[0].imageCount = 96;
  // With 96 images the store is full, yet the enrollment itself still succeeds; a full store does
  // not fail the flow.
  ASSERT_EQ(enroll(0), 0);
  EXPECT_EQ(g_enrollImageData[0].imageCount, 96);
  EXPECT_EQ(zarvo_AppendEnrollImageData(5, buf().g_fpImageBuf), -1);
  // An image larger than a store slot is not kept.
  g_enrollImageData[2].imageCount = 0;
  cfg().cols = 100;
  cfg().rows = 100;
  EXPECT_EQ(zarvo_AppendEnrollImageData(2, buf().g_fpImageBuf), -1);
  EXPECT_EQ(g_enrollImageData[2].imageCount, 0);
}

TEST_F(enroll_touch, a_new_enrollment_clears_the_slots_identify_history) {
  // All slots start at 9, so the zeros in slot 3 and the nines left in slot 2 show that only the
  // enrolled slot's history is cleared.
  for (int f = 0; f < 5; ++f)
    for (auto& v : g_fingerScoreHistory[f]) v = 9;
  for (auto& v : g_scoreHistory) v = 9;
  for (auto& v : successMachTimes) v = 9;
  ASSERT_EQ(enroll(3), 0);
  EXPECT_EQ(g_fingerScoreHistory[3][0] + g_fingerScoreHistory[3][4], 0);
  EXPECT_EQ(g_fingerScoreHistory[2][0], 9);
  EXPECT_EQ(g_scoreHistory[3], 0);
  EXPECT_EQ(g_scoreHistory[2], 9);
  EXPECT_EQ(successMachTimes[3], 0);
}

TEST_F(enroll_touch, cancel_drops_the_kept_sample_and_the_lists) {
  cfg().TrueFalseFingerDetect = 1;
  ASSERT_EQ(enroll(1), 0);
  // Puts an image on the enroll list, so that the null check after the cancel has something to
  // prove.
  zarvo_SaveEnrollImage(buf().g_fpImageBuf);
  ASSERT_NE(g_imageRescan, nullptr);
  // Slot 5 has no image store, but the kept template and both lists are not tied to a slot and are
  // dropped all the same. The second cancel, for slot 1, then empties that slot's store.
  zarvo_CancelEnroll(5);
  EXPECT_EQ(g_lastTemplate, nullptr);
  EXPECT_EQ(g_imageRescan, nullptr);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_EQ(g_enrollImageData[1].imageCount, 1) << "slot 5 touches no store";
  EXPECT_TRUE(logged("zarvo_CancelEnroll"));
  zarvo_CancelEnroll(1);
  EXPECT_EQ(g_enrollImageData[1].imageCount, 0);
  EXPECT_TRUE(logged("zarvo_CancelEnroll...del enroll image data"));
}

TEST_F(enroll_touch, refuses_without_its_resources) {
  free_buffers();
  EXPECT_EQ(enroll(), FP_RET_ERROR);
  EXPECT_EQ(zarvo_ForceEnroll(1, 0, &out), FP_RET_ERROR);
  EXPECT_TRUE(slots.capture_args.empty());
}

TEST_F(enroll_touch, side_entries) {
  // Without a kept template there is nothing to compare, and the entry returns 0 rather than an
  // error.
  EXPECT_EQ(zarvo_EnrollTipsTemplate(2, 1, 3, 40, 80, 0, 10), 0) << "no kept template";
  ASSERT_EQ(enroll(), 0);
  fake.tips = {-2};
  // The compare index is cut to its low 16 bits: 0x10002 is logged as 2.
  EXPECT_EQ(zarvo_EnrollTipsTemplate(0x10002, 1, 3, 40, 80, 0, 10), -2);
  EXPECT_TRUE(logged("ret = -2, compareIndex = 2, fingerId = 1, enrollIndex = 3"));
  // SlideForceEnroll takes its image from g_forceEnrollBuf and appends it to the enroll list, so
  // the first pixel there must be 4.
  std::memset(buf().g_forceEnrollBuf, 4, kBytes);
  EXPECT_EQ(zarvo_SlideForceEnroll(0, 6), 0);
  ASSERT_NE(g_enrollImage, nullptr);
  EXPECT_EQ(g_enrollImage->imageRescanBuf[0], 4);
}

}  // namespace
