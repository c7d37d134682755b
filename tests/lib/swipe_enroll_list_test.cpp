// Swipe enrollment from the frame list (variants 1, 2 and 5): the cleaning
// of the swipe, the evenly spread selection, the duplicate check, the
// results, and what variant 5 keeps for later.
#include <gtest/gtest.h>

#include "support/prim/heap_faults.h"
#include "swipe_flow_kit.h"

namespace {

using namespace swipekit;
using primkit::lib_log_capture;

class SwipeListTest : public swipe_flow_test {
 protected:
  // Reads the frame id, the first value of each recorded enroll call, in call order. Refused
  // attempts are listed too: enroll results -1, 0, -1 still give three entries.
  std::vector<int> enrolled_ids() const {
    std::vector<int> out;
    for (const auto& c : enrolled()) out.push_back(c.a);
    return out;
  }
  // Reads the template index each attempt was made at. A refused attempt does not advance it, so
  // the same index can appear twice.
  std::vector<int> enrolled_indexes() const {
    std::vector<int> out;
    for (const auto& c : enrolled()) out.push_back(c.c);
    return out;
  }
  // Puts a recognisable template in place as the one kept from an earlier swipe, releasing the old
  // one first. The quality byte serves as the id that tpl_id reads back; 50 and 77 lie above the
  // frame numbers used here, so a replaced template shows at once.
  void last_template(int id) {
    SxReleaseZarvoTemplate(g_lastTemplate);
    g_lastTemplate = SxCreateZarvoTemplate();
    g_lastTemplate->templateQuality = static_cast<uint8_t>(id);
  }
};

TEST_F(SwipeListTest, V1SpreadsItsSamplesOverTheCleanedFrames) {
  struct row {
    size_t frames;
    int index;
    uint8_t per_swipe;
    std::vector<int> ids;
  };
  // The number of samples is the smallest of the cleaned frames, the per-swipe maximum and the
  // room, which is 12 less the index. In the first row the room is 12 - 8 = 4 and the step 10 / 4
  // = 2.5; the offsets 0, 2.5, 5 and 7.5, with halves going up, are 0, 3, 5 and 8, which are
  // frames 1, 4, 6 and 9.
  const row rows[] = {
      {10, 8, 12, {1, 4, 6, 9}},  // remaining 4: step 2.5
      {10, 0, 4, {1, 4, 6, 9}},   // the per-swipe maximum limits the same way
      {3, 0, 12, {1, 2, 3}},      // fewer frames than the limit: all of them
      {10, 12, 12, {}},           // nothing remains: the swipe is read and cleaned, 0
      {10, 30, 12, {}},           // past the maximum: nothing remains either
  };
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.frames << " frames at index " << r.index);
    ms.calls.clear();
    g_zarvoConfigInfo->OneSlideEnrollMaxTpls = r.per_swipe;
    swipe(frames(r.frames));
    uint8_t out = 0;
    EXPECT_EQ(zarvo_SlideEnroll_V1(2, r.index, &out), static_cast<int>(r.ids.size()));
    EXPECT_EQ(enrolled_ids(), r.ids);
    std::vector<int> indexes;
    // Each success takes the next index: four samples from index 8 go to 8, 9, 10 and 11.
    for (size_t i = 0; i < r.ids.size(); ++i) indexes.push_back(r.index + static_cast<int>(i));
    EXPECT_EQ(enrolled_indexes(), indexes);
    for (const auto& c : enrolled()) EXPECT_EQ(c.b, 2);
    if (!r.ids.empty()) {
      EXPECT_EQ(out, 0x40 + r.index + r.ids.size() - 1);
    }
    // The whole swipe is read even when there is no room for a sample, so the frames do not stay
    // behind for the next call.
    EXPECT_EQ(slots.capture_args.size(), r.frames);
    EXPECT_EQ(g_imageSave, nullptr) << "the frame list is emptied";
    EXPECT_EQ(g_libState, 0);
  }
}

TEST_F(SwipeListTest, CleaningDropsEmptyStillAndWeakFrames) {
  frame_spec none{};
  none.area = 0;
  frame_spec at_a{};
  at_a.pos = 7;
  frame_spec weak{};
  weak.area = 90;  // equal to ImageValidAreaPercent: dropped
  frame_spec weaker{};
  weaker.area = 50;
  // Frames 1 and 2 go for having no area, 4 and 5 for standing still behind 3, and 7 and 8 for an
  // area not above 90. That leaves 3 and 6.
  swipe({none, none, at_a, at_a, at_a, {}, weak, weaker});
  lib_log_capture log(2);
  uint8_t out = 0;
  EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, &out), 2);
  EXPECT_EQ(enrolled_ids(), (std::vector<int>{3, 6}));
  const auto texts = log.texts();
  // Record texts are matched whole, so rewording one in the library, even its step number, fails
  // this test.
  const auto has = [&](const std::string& t) { return std::find(texts.begin(), texts.end(), t) != texts.end(); };
  EXPECT_TRUE(has("zarvo_SlideEnroll_V1...2.1 image 2 is invalid"));
  EXPECT_TRUE(has("zarvo_SlideEnroll_V1...2.1...first_valid_image = 3, get_img_num = 8"));
  EXPECT_TRUE(has("zarvo_SlideEnroll_V1...2.2 image 4 is invalid"));
  EXPECT_TRUE(has("zarvo_SlideEnroll_V1...2.2 image 5 is invalid"));
  EXPECT_TRUE(has("zarvo_SlideEnroll_V1...3 image 7 is invalid"));
  EXPECT_TRUE(has("zarvo_SlideEnroll_V1...3...last_valid_image = 6"));
  EXPECT_TRUE(has("zarvo_SlideEnroll_V1...4...get_img_num = 2, get_img_index = 2"));
  // Frame 5 is compared with frame 4 although frame 4 was already dropped.
  const auto covers = ms.of("cover");
  // Entry 1 is the second comparison. Had the reference stayed on the last kept frame, it would
  // read 3 against 5.
  EXPECT_EQ(covers[1], (call{"cover", 4, 5}));
}

// A swipe that was read but shows no finger area gives FP_RET_ERROR, while a swipe that could not
// be read gives FP_RET_NOT_FINGER. The two must stay distinct.
TEST_F(SwipeListTest, FailuresOfTheSwipe) {
  frame_spec none{};
  none.area = 0;
  {
    SCOPED_TRACE("no frame has area");
    swipe(frames(4, none));
    EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), FP_RET_ERROR);
    EXPECT_TRUE(enrolled().empty());
    EXPECT_EQ(g_imageSave, nullptr);
  }
  {
    SCOPED_TRACE("the swipe read fails");
    swipe(frames(2));
    zarvo_SetGetImageFunc(nullptr);
    sxSpiObj->icinfo = ZARVO_SENSOR_MX4156;  // one plain read, which fails without a capture
    EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), FP_RET_NOT_FINGER);
    EXPECT_EQ(zarvo_SlideEnroll_V5(0, 0), FP_RET_NOT_FINGER);
    // The library state has to return to 0 on the failure path too, not only after a completed
    // swipe.
    EXPECT_EQ(g_libState, 0);
  }
}

TEST_F(SwipeListTest, NoFrameLeftRecord) {
  frame_spec none{};
  none.area = 0;
  swipe(frames(3, none));
  lib_log_capture log(2);
  EXPECT_EQ(zarvo_SlideEnroll_V2(0, 0, nullptr), FP_RET_ERROR);
  const auto texts = log.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "zarvo_SlideEnroll_V2...NOT finger image, ret = -1"), texts.end());
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "zarvo_SlideEnroll_V2...enter"), 0) << "V2 writes no entry record";
}

TEST_F(SwipeListTest, DuplicateCheckRunsOnTheFirstSampleThatBuilds) {
  g_zarvoConfigInfo->EnrollmentDuplicateCheckEn = 1;
  frame_spec bad{};
  bad.tpl = -3;
  {
    SCOPED_TRACE("known finger on the second sample");
    swipe({bad, {}, {}});
    // Only template 2 matches, so a check made on another sample would let the swipe enroll.
    ms.verify = [](int id) { return id == 2 ? 0 : -1; };
    EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), FP_RET_DUPLICATE);
    // A single call with id 2 shows that frame 1, whose template did not build, was passed over
    // without using up the check.
    EXPECT_EQ(ms.of("verify"), (std::vector<call>{{"verify", 2}}));
    EXPECT_TRUE(enrolled().empty());
  }
  {
    SCOPED_TRACE("a new finger is checked once per call");
    ms.calls.clear();
    swipe(frames(3));
    ms.verify = [](int) { return -1; };
    EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), 3);
    EXPECT_EQ(ms.of("verify").size(), 1u);
  }
  {
    SCOPED_TRACE("another result with non-zero low bits goes on");
    ms.calls.clear();
    swipe(frames(2));
    // The low 16 bits are 5, neither a match nor the -1 of a new finger, and enrollment continues.
    ms.verify = [](int) { return 0x10005; };
    EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), 2);
  }
  {
    SCOPED_TRACE("low 16 bits of 0 are a known finger");
    ms.calls.clear();
    swipe(frames(2));
    // As a whole number this is not 0, so a plain comparison with 0 would miss the match; the test
    // keeps the 16-bit mask in place.
    ms.verify = [](int) { return 0x10000; };
    EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), FP_RET_DUPLICATE);
  }
}

// A refusal by the matcher is reported as FP_RET_FAIL, but a template error is returned as it is.
// With frame 1 refused and frame 2 failing to build, the later status, -3, is the result.
TEST_F(SwipeListTest, ResultIsTheLastSampleStatusWhenNothingEnrolled) {
  swipe(frames(3));
  ms.enroll_results = {-1, -1, -1};
  EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), FP_RET_FAIL);
  ms.calls.clear();
  frame_spec bad{};
  bad.tpl = -3;
  swipe({{}, bad});
  // One answer is enough for two frames, because frame 2 has no template and does not reach the
  // enroll call.
  ms.enroll_results = {-1};
  EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), -3);
  // One success is enough for a count.
  ms.calls.clear();
  swipe(frames(3));
  ms.enroll_results = {-1, 0, -1};
  EXPECT_EQ(zarvo_SlideEnroll_V1(0, 5, nullptr), 1);
  // Index 5 is tried twice: frame 1 is refused there, frame 2 takes it, and frame 3 is then
  // refused at 6.
  EXPECT_EQ(enrolled_indexes(), (std::vector<int>{5, 5, 6}));
}

TEST_F(SwipeListTest, SavesSamplesForTheDumpBeforeTheirTemplate) {
  g_zarvoConfigInfo->ImageSaveEn = 1;
  frame_spec bad{};
  bad.tpl = -2;
  swipe({bad, {}});
  EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), 1);
  // Frame 1 is in the list although its template failed with -2, so a dump also shows the samples
  // that could not be used.
  EXPECT_EQ(ids(g_imageRescan), (std::vector<int>{1, 2}));
}

TEST_F(SwipeListTest, V2DropsWhatTheReadersLastFrameShows) {
  {
    SCOPED_TRACE("every frame covers the reader's last frame");
    frame_spec same{};
    // One shared position makes each frame cover the reader's last one, so the cleaning leaves
    // none.
    same.pos = 9;
    swipe(frames(4, same));
    EXPECT_EQ(zarvo_SlideEnroll_V2(0, 0, nullptr), FP_RET_ERROR);
    EXPECT_TRUE(enrolled().empty());
  }
  {
    SCOPED_TRACE("the last frame read covers itself");
    ms.calls.clear();
    swipe(frames(5));
    EXPECT_EQ(zarvo_SlideEnroll_V2(1, 0, nullptr), 4);
    EXPECT_EQ(enrolled_ids(), (std::vector<int>{1, 2, 3, 4}));
    // The sample enrolled last stays in the working copy for the next swipe.
    EXPECT_EQ(g_fp_image_buf->g_fpImageBufAlg[0], 4);
  }
}

TEST_F(SwipeListTest, V5KeepsOneFrameTwiceWhenRoomRemains) {
  frame_spec none{};
  none.area = 0;
  swipe({none, {}, none});
  // The result is 2 although one image is stored, so it must not be read as the length of
  // g_enrollImage. With index 11 the room is 12 - 11 = 1, which limits the result to 1.
  EXPECT_EQ(zarvo_SlideEnroll_V5(0, 0), 2);
  EXPECT_EQ(ids(g_enrollImage), (std::vector<int>{2}));
  EXPECT_EQ(tpl_id(g_lastTemplate), 2);
  // V5 makes no enroll call here. It fills g_enrollImage, the list that zarvo_SlideEnrollAllImage
  // enrolls from and then empties.
  EXPECT_TRUE(enrolled().empty());
  EXPECT_NE(g_imageSave, nullptr) << "V5 leaves the cleaned list";
  // One sub-template left: 1.
  zarvo_DestroyEnrollImage();
  swipe({{}});
  EXPECT_EQ(zarvo_SlideEnroll_V5(0, 11), 1);
}

TEST_F(SwipeListTest, V5SpeedCheckOfFirstAndLastFrame) {
  {
    SCOPED_TRACE("fast swipe refused");
    last_template(77);
    swipe(frames(10));
    g_zarvoConfigInfo->EnrollmentTipsEn = 0;
    EXPECT_EQ(zarvo_SlideEnroll_V5(0, 8), FP_RET_MOVE_FAST);
    EXPECT_EQ(g_enrollImage, nullptr);
    EXPECT_EQ(tpl_id(g_lastTemplate), 77);
    // A non-zero answer for first against last frame means too far apart, hence fast. This being
    // the only comparison also shows that template 77 was not compared while the tips are off.
    EXPECT_EQ(ms.of("required"), (std::vector<call>{{"required", 1, 10, 60}}));
  }
  {
    SCOPED_TRACE("fast swipe with the speed ignored: spread like V1");
    ms.calls.clear();
    g_zarvoConfigInfo->IgnoreSlideSpeedEn = 1;
    swipe(frames(10));
    EXPECT_EQ(zarvo_SlideEnroll_V5(0, 8), 4);
    EXPECT_EQ(ids(g_enrollImage), (std::vector<int>{1, 4, 6, 9}));
    // The kept template comes from the last frame of the swipe, 10, and not from the last image
    // stored, 9.
    EXPECT_EQ(tpl_id(g_lastTemplate), 10);
  }
  {
    SCOPED_TRACE("fast swipe with the speed ignored and no room: 0, template kept");
    ms.calls.clear();
    zarvo_DestroyEnrollImage();
    swipe(frames(3));
    EXPECT_EQ(zarvo_SlideEnroll_V5(0, 12), 0);
    EXPECT_EQ(g_enrollImage, nullptr);
    // The template was 10 before this call. Even with no room for an image, the last frame's
    // template replaces it.
    EXPECT_EQ(tpl_id(g_lastTemplate), 3);
  }
  {
    SCOPED_TRACE("slow swipe: the last frame");
    ms.calls.clear();
    g_zarvoConfigInfo->IgnoreSlideSpeedEn = 0;
    // The tips are still off from the first block, so an answer of 0 here means a slow swipe and
    // is not taken as a swipe over the kept template.
    ms.required = [](int, int) { return 0; };
    swipe(frames(4));
    EXPECT_EQ(zarvo_SlideEnroll_V5(0, 0), 1);
    EXPECT_EQ(ids(g_enrollImage), (std::vector<int>{4}));
    EXPECT_EQ(tpl_id(g_lastTemplate), 4);
  }
}

TEST_F(SwipeListTest, V5RefusesASwipeOverThePreviousOne) {
  last_template(50);
  g_zarvoConfigInfo->ImageSaveEn = 1;
  // Only the comparison with template 50 finds the same place; first against last would count as
  // fast. FP_RET_MOVE_LITTLE therefore shows that the previous swipe is compared before the speed
  // is judged.
  ms.required = [](int a, int) { return a == 50 ? 0 : 1; };
  swipe(frames(3));
  EXPECT_EQ(zarvo_SlideEnroll_V5(0, 0), FP_RET_MOVE_LITTLE);
  EXPECT_EQ(g_fp_image_buf->g_forceEnrollBuf[0], 1);
  EXPECT_EQ(ids(g_imageRescan), (std::vector<int>{1, 2, 3}));
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_EQ(tpl_id(g_lastTemplate), 50);

  // A known finger: -7, the frames saved, nothing kept.
  zarvo_DestroyRescanImage();
  ms.required = [](int, int) { return 1; };
  ms.verify = [](int) { return 0; };
  g_zarvoConfigInfo->EnrollmentDuplicateCheckEn = 1;
  swipe(frames(2));
  // The comparisons still say fast, so the duplicate check also decides before the speed does.
  EXPECT_EQ(zarvo_SlideEnroll_V5(0, 0), FP_RET_DUPLICATE);
  EXPECT_EQ(ids(g_imageRescan), (std::vector<int>{1, 2}));
  EXPECT_EQ(tpl_id(g_lastTemplate), 50);
}

TEST_F(SwipeListTest, V5TemplateFailureIsItsResult) {
  frame_spec bad{};
  bad.tpl = -1;
  // The first frame builds and the last does not; the failure ends the call before an image is
  // stored.
  swipe({{}, bad});
  EXPECT_EQ(zarvo_SlideEnroll_V5(0, 0), -1);
  EXPECT_EQ(g_enrollImage, nullptr);
}

TEST_F(SwipeListTest, RefusesWithoutItsBuffersOrWithALargerRawFrame) {
  swipe(frames(2));
  sxSpiObj->raw_cols = 32;
  EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), FP_RET_ERROR);
  EXPECT_EQ(zarvo_SlideEnroll_V5(0, 0), FP_RET_ERROR);
  EXPECT_TRUE(slots.capture_args.empty()) << "nothing read into a too small buffer";
  // Restored so that the changed cols setting alone causes the next refusal.
  sxSpiObj->raw_cols = kCols;
  g_zarvoConfigInfo->cols = 20;  // changed after the buffers were built
  EXPECT_EQ(zarvo_SlideEnroll_V2(0, 0, nullptr), FP_RET_ERROR);
  g_zarvoConfigInfo->cols = kCols;
  free_buffers();
  EXPECT_EQ(zarvo_SlideEnroll_V1(0, 0, nullptr), FP_RET_ERROR);
  EXPECT_TRUE(slots.capture_args.empty());
}

TEST_F(SwipeListTest, AllocationFailuresEndTheCallCleanly) {
  // Each allocation of a V1 call failing in turn: -1 or a clean result, no leak.
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    swipe(frames(2));
    // Counted after swipe() has set up its frames and before the failure is armed, so only blocks
    // left by the call itself can change the number.
    const size_t blocks = trusty::host::heap_live_blocks();
    trusty::host::heap_fail_nth(k);
    const int r = zarvo_SlideEnroll_V1(0, 0, nullptr);
    // Disarmed before the checks, because they and the next round's setup allocate as well.
    trusty::host::heap_fail_nth(0);
    // A count of 0 is not accepted: a call that enrolled no sample has to report the error.
    EXPECT_TRUE(r == FP_RET_ERROR || r > 0) << r;
    EXPECT_EQ(g_imageSave, nullptr);
    EXPECT_EQ(trusty::host::heap_live_blocks(), blocks);
    EXPECT_EQ(g_libState, 0);
  }
}

}  // namespace

namespace {

// The table the flows start with holds the matcher's own entries, each in
// its own place.
TEST(SwipeOpsTable, StartsWithTheMatchersEntries) {
  // Entries with the same signature could be swapped without a compile error, so each pointer is
  // compared with its own function.
  const zarvo_swipe_ops_t& d = ZARVO_SWIPE_OPS_DEFAULT;
  EXPECT_EQ(d.get_image_quality, &SxGetImageQuality);
  EXPECT_EQ(d.get_image_phy_area, &SxGetImagePhyArea);
  EXPECT_EQ(d.get_wet_percent, &SxGetWetPercent);
  EXPECT_EQ(d.cover_area, &SxCoverArea);
  EXPECT_EQ(d.get_template, &SxGetTemplate);
  EXPECT_EQ(d.get_template_for_enroll, &SxGetTemplateForEnroll);
  EXPECT_EQ(d.verify_by_template, &SxVerifyByTemplate);
  EXPECT_EQ(d.enroll_by_template, &SxEnrollByTemplate);
  EXPECT_EQ(d.enroll_tips_template, &SxEnrollTipsTemplate);
  EXPECT_EQ(d.is_get_required_image, &SxIsGetRequiredImage);
  EXPECT_EQ(d.enroll_speed_fast_justify, &SxEnrollSpeedFastJustify);
  EXPECT_NE(d.enroll_non_finger_predict, nullptr);
  EXPECT_NE(d.identify_non_finger_predict, nullptr);
  // The enroll and identify predictors must be two different functions; one function in both
  // places would pass the null checks above.
  EXPECT_NE(d.enroll_non_finger_predict, d.identify_non_finger_predict);
}

}  // namespace
