// Touch identification: the identify entry, the capture loop with its
// rescans, gates, movement and overlap checks, the two retries, the
// fake-finger checks, the failure classification, the closing steps and the
// result entries.
#include "touch_flow_kit.h"

namespace {

using touchkit::flow_test;

// Runs whole identifications on scripted captures, measures and matcher answers. identify()
// presets both outputs and calls the entry; a test then checks the result, the outputs, the
// configuration left behind and the log. Each capture passes the gates, the movement check and the
// overlap check before it is verified, and a refusal at one of them leads to a rescan until the
// last capture. When nothing matched, the failure is classified from the best figures seen, so the
// code returned often differs from the one in the log record. Queued fake answers are used up in
// order and must be set again before a further call.
class identify_touch : public flow_test {
 protected:
  // The default measure, quality 60, area 70, cond 60, passes the gates but stays under
  // NormalImageAreaThr 80 and above ImageWetCondThr 50. By default an image thus neither counts
  // towards the early end nor starts the wet retry.
  void SetUp() override {
    flow_test::SetUp();
    cfg().ForceIdentifyEnable = 0;
    cfg().ImageVerifyQualityScore = 30;
    cfg().ImageVerifyValidAreaPercent = 40;
    cfg().ImageVerifyValidCondScale = 30;
    cfg().NormalImageRescanCnt = 5;
    cfg().NormalImageAreaThr = 80;
    cfg().ImageWetCondThr = 50;
    fake.measure = {60, 70, 60, 255};
  }
  // 77 is a value the flow does not produce here, so 255 and 0 after a failure prove that the
  // outputs were really reset.
  int identify() {
    finger = 77;
    update = 77;
    return zarvo_Identify(&finger, &update);
  }
  uint8_t finger = 0, update = 0;
};

TEST_F(identify_touch, null_outputs_run_nothing) {
  uint8_t f = 0;
  EXPECT_EQ(zarvo_Identify(nullptr, &f), FP_RET_ERROR);
  EXPECT_EQ(zarvo_Identify(&f, nullptr), FP_RET_ERROR);
  EXPECT_TRUE(slots.capture_args.empty());
}

TEST_F(identify_touch, a_match_on_the_first_capture) {
  fake.verifies = {0};
  fake.match_finger = 3;
  // 0x101 has bits above the low byte; the output is one byte wide and must come out as 1.
  fake.match_update = 0x101;
  cfg().McuInterrupMode = 1;
  g_classifierRate = 2.0f;
  EXPECT_EQ(identify(), FP_RET_OK);
  EXPECT_EQ(finger, 3);
  EXPECT_EQ(update, 1) << "the low byte of the update flag";
  EXPECT_TRUE(all(buf().g_fpImageBufReserve1, kBytes, 1));
  EXPECT_TRUE(all(buf().g_fpImageBufReserve2, kBytes, 1));
  // The library state during a verification is the capture number plus one: 2 here for the first
  // capture, 4 when the third one verifies. It is back to 0 once the flow ends.
  EXPECT_EQ(fake.lib_states, (std::vector<int32_t>{2}));
  EXPECT_EQ(g_libState, 0);
  EXPECT_EQ(cfg().McuInterrupMode, 1);
  EXPECT_EQ(g_enrollImage, nullptr) << "emptied at the end";
  EXPECT_EQ(rescan_values(), (std::vector<int>{1})) << "the captures stay for the dump";
  EXPECT_EQ(g_lastIdentifyRet, -2);
  EXPECT_FLOAT_EQ(g_classifierRate, 0.0f);
  EXPECT_TRUE(logged("identify success!, ret = 0, ret_2 = 0"));
}

TEST_F(identify_touch, the_swipe_mode_selects_the_flow) {
  free_buffers();  // the swipe flow refuses at once: only the dispatch is looked at
  for (uint8_t mode : {1, 2, 3, 4, 5}) {
    cfg().SlideEnrollEn = mode;
    records().clear();
    identify();
    // Mode 5 has no flow of its own and shares V4; from 6 up the touch flow runs again.
    const int named = mode == 5 ? 4 : mode;
    EXPECT_TRUE(logged("slide_enroll_en = " + std::to_string(mode) + ", do zarvo_SildeIdentify V" +
                       std::to_string(named)))
        << int(mode);
  }
  build_buffers(kBytes);
  for (uint8_t mode : {0, 6, 7, 200}) {
    cfg().SlideEnrollEn = mode;
    records().clear();
    fake.verifies = {0};
    EXPECT_EQ(identify(), FP_RET_OK) << int(mode);
    EXPECT_TRUE(logged("do zarvo_NoneSlideIdentify"));
  }
}

TEST_F(identify_touch, capture_failures_end_without_classification) {
  struct {
    int read;
    int expect;
  } cases[] = {{-5, FP_RET_NOT_FINGER}, {3, FP_RET_MOVE_FAST}, {-1, FP_RET_MOVE_FAST}, {-2, FP_RET_MOVE_FAST},
               {-6, FP_RET_MOVE_FAST}};
  // Of these codes only -5 keeps its meaning; the others, even the positive 3, are reported as a
  // fast swipe. Rescans and the classifier are switched on to show that neither rescues such a
  // read. Codes -3 and -4 are treated differently and do rescan, as a later test shows.
  for (const auto& c : cases) {
    cfg().ImageRescanCnt = 3;
    cfg().IdentifyNonFingerDetect = 1;
    slots.capture_results = {c.read};
    fake.calls.clear();
    records().clear();
    EXPECT_EQ(identify(), c.expect) << c.read;
    EXPECT_EQ(finger, 255);
    EXPECT_EQ(update, 0);
    EXPECT_TRUE(fake.calls.empty()) << "no classifier ran";
    EXPECT_FALSE(logged("maxQuality = "));
  }
}

TEST_F(identify_touch, one_capture_when_the_rescan_count_is_zero_or_one) {
  // A rescan count of 0 still gives one capture, the same as 1.
  for (uint8_t n : {0, 1}) {
    cfg().ImageRescanCnt = n;
    slots.capture_args.clear();
    EXPECT_EQ(identify(), FP_RET_FAIL) << int(n);
    EXPECT_EQ(slots.capture_args, (std::vector<int>{0}));
  }
  // Area 39 is below the threshold 40, and with no rescan left the capture goes straight to the
  // classification.
  fake.measure = {60, 39, 60, 255};
  EXPECT_EQ(identify(), FP_RET_LOW_AREA) << "area equal-below the identify threshold";
  EXPECT_TRUE(logged("area is too small, ret = -4"));
}

TEST_F(identify_touch, low_figures_rescan_with_the_handshake_read_then_match) {
  cfg().ImageRescanCnt = 3;
  cfg().McuInterrupMode = 2;
  // Capture 1 falls at quality 20 < 30, capture 2 at area 30 < 40, and capture 3 passes both gates
  // and matches.
  fake.measures = {{20, 70, 60, 255}, {60, 30, 60, 255}, {60, 70, 60, 255}};
  fake.verifies = {0};
  std::vector<int> modes;
  // Records the interrupt mode at the moment of each capture, because the flow restores it before
  // returning: the first capture sees the configured 2, the rescans see 0.
  slots.fill = [&modes](uint8_t* image, int k) {
    modes.push_back(g_zarvoConfigInfo->McuInterrupMode);
    std::memset(image, k + 1, kBytes);
  };
  EXPECT_EQ(identify(), FP_RET_OK);
  EXPECT_EQ(slots.capture_args, (std::vector<int>{0, 1, 2})) << "each capture passes its number";
  EXPECT_EQ(modes, (std::vector<int>{2, 0, 0}));
  EXPECT_EQ(cfg().McuInterrupMode, 2) << "restored";
  EXPECT_EQ(fake.lib_states, (std::vector<int32_t>{4})) << "the third capture verifies";
  EXPECT_TRUE(logged("current image quality < thr, rescan again"));
  EXPECT_TRUE(logged("current image area < thr, rescan again"));
  EXPECT_TRUE(all(buf().g_fpImageBufReserve2, kBytes, 3)) << "the matched image";
}

TEST_F(identify_touch, read_results_of_low_area_or_quality_rescan_until_the_last_capture) {
  cfg().ImageRescanCnt = 2;
  // Neither read yields an image to measure, so the best cond stays 0, below the threshold 30, and
  // the classification answers not a finger although the record shows -3.
  slots.capture_results = {-4, -3};
  EXPECT_EQ(identify(), FP_RET_NOT_FINGER) << "nothing measured: best cond 0";
  EXPECT_TRUE(logged("quality is too low, ret = -3"));
  EXPECT_EQ(slots.capture_args.size(), 2u);
}

TEST_F(identify_touch, force_identify_opens_the_gates_but_not_the_classification) {
  cfg().ForceIdentifyEnable = 1;
  // Area and quality are both 0; the sample is verified regardless, and the classification
  // afterwards names the area, which it judges before quality.
  fake.measure = {0, 0, 60, 255};
  EXPECT_EQ(identify(), FP_RET_LOW_AREA);
  EXPECT_EQ(fake.verified.size(), 1u) << "verified all the same";
  fake.measure = {29, 50, 60, 255};
  EXPECT_EQ(identify(), FP_RET_LOW_QUALITY);
  fake.measure = {30, 50, 60, 255};
  EXPECT_EQ(identify(), FP_RET_FAIL) << "quality equal to the threshold";
  // Good area and quality do not help: a best cond of 10 under the threshold 30 is enough for not
  // a finger.
  fake.measure = {90, 90, 10, 255};
  EXPECT_EQ(identify(), FP_RET_NOT_FINGER) << "best cond below its threshold";
}

TEST_F(identify_touch, classification_asks_the_non_finger_classifier_first) {
  cfg().IdentifyNonFingerDetect = 1;
  fake.non_finger_v0 = 1;
  EXPECT_EQ(identify(), FP_RET_NOT_FINGER);
  // Exactly one call, and its answer settles the result before any figure is judged.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"identify_nf_v0"}));
  fake.non_finger_v0 = 0;
  EXPECT_EQ(identify(), FP_RET_FAIL);
}

TEST_F(identify_touch, the_movement_check_compares_first_and_latest_from_the_third_capture) {
  cfg().ImageRescanCnt = 4;
  // Captures 1 and 2 are verified without a comparison; captures 3 and 4 are found unmoved and
  // skip the verification. The last one logs -11, but the caller gets the classified result, -2.
  fake.covers = {1, 1};
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_EQ(fake.cover_calls, 2) << "captures 3 and 4";
  EXPECT_TRUE(logged("finger not move, rescan again"));
  EXPECT_TRUE(logged("finger not move, end. ret = -11"));
  EXPECT_EQ(fake.verified.size(), 2u) << "the unmoved captures are not verified";
  // ForceIdentifyEnable 2 keeps the list empty: no movement check.
  cfg().ForceIdentifyEnable = 2;
  fake.cover_calls = 0;
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_EQ(fake.cover_calls, 0);
}

TEST_F(identify_touch, movement_check_entry) {
  EXPECT_EQ(zarvo_CheckIdentifyImageMove(), 0);
  zarvo_SaveEnrollImage(buf().g_fpImageBuf);
  zarvo_SaveEnrollImage(buf().g_fpImageBuf);
  EXPECT_EQ(zarvo_CheckIdentifyImageMove(), 0) << "two images: no comparison";
  EXPECT_EQ(fake.cover_calls, 0);
  // The third image makes the comparison possible. Only the answer 1 counts as unmoved; the error
  // -1 is reported as 0, as if the finger had moved.
  zarvo_SaveEnrollImage(buf().g_fpImageBuf);
  fake.covers = {1, -1};
  EXPECT_EQ(zarvo_CheckIdentifyImageMove(), 1);
  EXPECT_EQ(zarvo_CheckIdentifyImageMove(), 0);
  // The images were added directly to the global list, so no flow will empty it for this test.
  zarvo_DestroyEnrollImage();
}

TEST_F(identify_touch, overlap_rejection_rescans_and_the_next_capture_verifies_its_own_template) {
  cfg().ImageRescanCnt = 3;
  cfg().RescanOverlapAreaThreshold = 80;
  // The single queued 0 rejects capture 2; capture 3 passes the overlap check. The verify answers
  // therefore belong to captures 1 and 3.
  fake.overlaps = {0};
  fake.verifies = {-1, 0};
  EXPECT_EQ(identify(), FP_RET_OK);
  // capture 1 verifies the first template, capture 2 is rejected by the
  // overlap check, capture 3 verifies the latest template.
  ASSERT_EQ(fake.verified.size(), 2u);
  EXPECT_NE(fake.verified[0], fake.verified[1]);
  EXPECT_EQ(fake.overlap_calls, 2);
  EXPECT_TRUE(logged("tpl overlap..current tpl and first tpl overlap area > overlap_area_thr(=80), rescan again"));
  // From 99 up the overlap check is off, so no comparison is made.
  for (uint8_t thr : {99, 100}) {
    cfg().RescanOverlapAreaThreshold = thr;
    fake.overlap_calls = 0;
    identify();
    EXPECT_EQ(fake.overlap_calls, 0) << int(thr);
  }
}

TEST_F(identify_touch, an_overlap_rejection_on_the_last_capture_classifies) {
  cfg().ImageRescanCnt = 2;
  // With two captures allowed, the rejected one is the last. The log carries -9 and the caller
  // gets the classified -2.
  fake.overlaps = {0};
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_TRUE(logged("tpl overlap..identify fail! SxVerifyByTemplate() = 0, ret = -9"));
}

TEST_F(identify_touch, normal_images_end_the_rescans_early) {
  cfg().ImageRescanCnt = 5;
  cfg().NormalImageRescanCnt = 2;
  // Area 90 exceeds NormalImageAreaThr 80, so each capture counts as normal; the second reaches
  // NormalImageRescanCnt and three of the five allowed captures are never taken.
  fake.measure = {60, 90, 60, 255};
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_EQ(slots.capture_args.size(), 2u);
  EXPECT_TRUE(logged("identify fail! normalImageCnt = 2, normalImageThr = 2, ret = -2, ret_2 = 2"));
}

TEST_F(identify_touch, finger_gone_before_a_later_capture_classifies) {
  // The callback is a plain function pointer and its lambda cannot capture, so the counter is
  // static. It is reset by hand because a static keeps its value if the test runs again. The first
  // answer 0 means finger present, each later 1 means finger gone.
  static int answers;
  answers = 0;
  zarvo_SetFingerStatusFunc([] { return answers++ == 0 ? 0 : 1; });
  cfg().ImageRescanCnt = 3;
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_EQ(slots.capture_args.size(), 1u);
  EXPECT_TRUE(logged("fail to get image, finger off, ret = -2"));
}

TEST_F(identify_touch, feature_retry_then_wet_retry_each_verify_once_more) {
  cfg().ImproveFeatureEn = 1;
  fake.mode4 = 1;
  cfg().ImageContrastEnhance[0] = 1;
  cfg().FilterEnhanceEn = 1;
  fake.measure = {60, 70, 50, 255};  // cond at the wet threshold
  // One answer per verification: the original template, the feature retry, then the wet retry,
  // which matches. Cond 50 equals the wet threshold and still qualifies for that last retry; the
  // stretch runs before the filter.
  fake.verifies = {-1, -1, 0};
  EXPECT_EQ(identify(), FP_RET_OK);
  EXPECT_EQ(fake.verified.size(), 3u);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"stretch", "filter"}));
  EXPECT_EQ(fake.template_measures, (std::vector<bool>{true, true, false}))
      << "the feature retry keeps the first template's measures, the wet retry has none";
}

TEST_F(identify_touch, no_wet_retry_above_the_wet_threshold_or_without_enhancement) {
  cfg().ImageContrastEnhance[0] = 1;
  // Cond 51 is one above the threshold, so enhancement is skipped although it is enabled.
  fake.measure = {60, 70, 51, 255};
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_TRUE(fake.calls.empty());
  cfg().ImageContrastEnhance[0] = 0;
  // Cond 10 is wet enough, but with enhancement off no retry follows. The two verifications
  // counted are one per identification, which also shows that a low cond does not stop a sample
  // from being verified.
  fake.measure = {60, 70, 10, 255};
  EXPECT_EQ(identify(), FP_RET_NOT_FINGER);
  EXPECT_EQ(fake.verified.size(), 2u) << "no re-verification";
}

TEST_F(identify_touch, a_failed_rebuild_ends_with_the_classification) {
  cfg().FilterEnhanceEn = 1;
  fake.measure = {60, 70, 40, 255};
  // The first extraction works and the rebuild for the wet retry, started by cond 40, fails. The
  // flow stops there and the failure is classified instead of the extraction's code being passed
  // on.
  fake.templates = {0, -2};
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_TRUE(logged("SxGetTemplate() = -2, error, ret = -2"));
  EXPECT_EQ(cfg().McuInterrupMode, 0);
}

TEST_F(identify_touch, abnormal_images_are_counted_across_identifications) {
  cfg().AbnormalImgDetectMode = 1;
  // Five abnormal answers raise the counter to 5 over five separate calls; the one normal image
  // sets it back to 0, so it counts consecutive ones.
  fake.abnormals = {1, 1, 1, 1, 1, 0};
  for (uint32_t i = 1; i <= 5; ++i) {
    identify();
    EXPECT_EQ(g_abnormalImageCnt, i);
  }
  identify();
  EXPECT_EQ(g_abnormalImageCnt, 0u);
  cfg().AbnormalImgDetectMode = 2;
  fake.abnormals = {1};
  // The match itself stands; only the template update is suppressed in mode 2.
  fake.verifies = {0};
  EXPECT_EQ(identify(), FP_RET_OK);
  EXPECT_EQ(update, 0) << "an abnormal image updates nothing";
}

TEST_F(identify_touch, fake_finger_checks) {
  cfg().TrueFalseFingerDetect = 2;
  fake.fake = 1;
  // The match must succeed first, since the check is applied to it and then withdraws the finger.
  fake.verifies = {0};
  zarvo_SetOptimizeIdentifyLevel(7, 5, 70);  // the far-level policy accepts the match's score
  gSensorInfor.algVerifyFarLevel = 14;
  EXPECT_EQ(identify(), FP_RET_FAKE_FINGER);
  EXPECT_EQ(finger, 255);
  EXPECT_EQ(update, 0);
  EXPECT_TRUE(logged("identify FAIL, is false finger!, ret = -20"));

  // The pair check reads the matched sub-template's stored image.
  cfg().TrueFalseFingerDetect = 1;
  // Finger 2 and sub-template 4 select images[4] of store 2; filling it with 33 lets pair_stored
  // prove that this image was the one compared.
  fake.match_finger = 2;
  fake.template_id = 4;
  std::memset(g_enrollImageData[2].images[4], 33, kBytes);
  fake.calls.clear();
  fake.pair = 0;
  fake.verifies = {0};
  EXPECT_EQ(identify(), FP_RET_OK);
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"pair"}));
  EXPECT_EQ(fake.pair_stored, (std::vector<float>{33, 33, 33, 33}));
  fake.pair = 1;
  fake.verifies = {0};
  EXPECT_EQ(identify(), FP_RET_FAKE_FINGER);
  EXPECT_EQ(finger, 255);
  // A match without a stored image to compare is not passed.
  fake.pair = 0;
  fake.template_id = 255;
  fake.verifies = {0};
  EXPECT_EQ(identify(), FP_RET_FAKE_FINGER);
}

TEST_F(identify_touch, the_identify_information_callback) {
  struct report {
    int result, wet;
    uint8_t area, quality, cond;
  };
  // Static so that the captureless callback can reach it, and cleared because it would keep
  // reports from an earlier run.
  static std::vector<report> reports;
  reports.clear();
  zarvo_SetIdentifyInfoFunc([](int result, int wet, uint8_t area, uint8_t quality, uint8_t cond, int) {
    reports.push_back({result, wet, area, quality, cond});
    return 0;
  });
  fake.wet = 12;
  EXPECT_EQ(identify(), FP_RET_FAIL);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, FP_RET_FAIL);
  EXPECT_EQ(reports[0].wet, 12);
  EXPECT_EQ(reports[0].area + reports[0].quality + reports[0].cond, 0) << "one capture: no first figures";

  cfg().ImageRescanCnt = 2;
  // Only the first capture has its own figures, and these are the ones reported. The measure lists
  // quality, area, cond, while the callback takes area, quality, cond.
  fake.measures = {{61, 71, 51, 255}};
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_EQ(reports[1].area, 71);
  EXPECT_EQ(reports[1].quality, 61);
  EXPECT_EQ(reports[1].cond, 51);

  // A negative wet measure overrides the match, resets the finger, and ends the flow before the
  // callback, so the report count stays at 2.
  fake.wet = -1;
  fake.verifies = {0};
  EXPECT_EQ(identify(), FP_RET_ERROR) << "a failed wet measure, even after a match";
  EXPECT_EQ(finger, 255);
  EXPECT_EQ(reports.size(), 2u);
}

TEST_F(identify_touch, the_policy_can_accept_a_near_miss) {
  zarvo_SetOptimizeIdentifyLevel(7, 5, 70);
  gSensorInfor.algVerifyFarLevel = 14;  // score threshold 7
  cfg().ImageRescanCnt = 1;
  // The verification found finger 4 with a score below the match.
  fake.verifies = {-1};
  // Replaces the scripted verify so that it leaves a score behind. It returns no match and finger
  // 255, so the 4 the caller receives must come from score_finger, accepted because 13 clears the
  // threshold 7. The update flag stays 0: a match accepted this way does not update the template.
  g_flowOps.verify_by_template = [](ST_ZarvoTemplate*, int16_t* f, int16_t* u, ST_HMatrix*, uint8_t) {
    *f = 255;
    *u = 0;
    touchkit::alg()->score = 13;
    touchkit::alg()->score_finger = 4;
    return -1;
  };
  EXPECT_EQ(identify(), FP_RET_OK);
  EXPECT_EQ(finger, 4);
  EXPECT_EQ(update, 0);
  // Level 0 turns the policy off, and the same score of 13 is now an ordinary failure.
  zarvo_SetOptimizeIdentifyLevel(0, 5, 70);
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_EQ(finger, 255);
}

TEST_F(identify_touch, result_entries) {
  g_imageOverlap = 42;
  int overlap = 0;
  zarvo_GetImageOverlap(&overlap);
  EXPECT_EQ(overlap, 42);
  zarvo_ResetImageOverlap();
  zarvo_GetImageOverlap(&overlap);
  EXPECT_EQ(overlap, 0);
  uint8_t record[SX_MATCH_DEBUG_INFO_SIZE];
  EXPECT_EQ(zarvo_GetMatchDebugInfo(nullptr), -1);
  EXPECT_EQ(zarvo_GetMatchDebugInfo(record), 0);
  zarvo_ResetAlgDiagnosisData();
  // The length pointer is required; without it no text is returned, even though the data exists.
  EXPECT_EQ(zarvo_GetAlgDiagnosisData(nullptr), nullptr);
  uint32_t length = 0;
  const char* text = zarvo_GetAlgDiagnosisData(&length);
  ASSERT_NE(text, nullptr);
  // The length excludes the terminating zero.
  EXPECT_EQ(length, std::strlen(text));
  zarvo_SetMatchRet(-2);
  zarvo_UpdateAutoMatchLevel();
  EXPECT_EQ(g_lastIdentifyRet, -2);
}

TEST_F(identify_touch, refuses_without_its_resources) {
  free_buffers();
  EXPECT_EQ(identify(), FP_RET_ERROR);
  // The finger output went from 77 to 255, so the outputs are reset before the missing buffers are
  // noticed.
  EXPECT_EQ(finger, 255);
  EXPECT_TRUE(slots.capture_args.empty());
}

}  // namespace
