// Swipe enrollment from single captures (variants 3 and 4): the gates and
// their order, what a failed capture leaves, the move-a-little checks, the
// duplicate check and what each variant keeps.
#include <gtest/gtest.h>

#include "swipe_flow_kit.h"

namespace {

using namespace swipekit;

// V3 and V4 go through the same scenarios by way of run(), each call taking one capture, so a
// swipe of two frames feeds two calls. A failed capture or measure ends the call first, then come
// the non-finger model, the quality gate and the area gate, before a template is built. V3 enrolls
// the sample at once and keeps no template, while V4 stores the image in g_enrollImage and its
// template in g_lastTemplate for the next call to compare with.
class SwipeSingleTest : public swipe_flow_test {
 protected:
  // The variants use different fingers, 1 for V3 and 0 for V4, and V4 has no output byte, so out
  // is meaningful after V3 only.
  int run(bool v4, int index = 3) { return v4 ? zarvo_SlideEnroll_V4(0, index) : zarvo_SlideEnroll_V3(1, index, &out); }
  uint8_t out = 0;
};

TEST_F(SwipeSingleTest, GatesAtTheirThresholds) {
  struct row {
    const char* name;
    uint8_t quality, area;
    int result;
  };
  const row rows[] = {
      {"both equal to the thresholds pass", 30, 90, FP_RET_OK},
      {"quality one below", 29, 90, FP_RET_LOW_QUALITY},
      {"area one below", 30, 89, FP_RET_LOW_AREA},
      {"both below: quality first", 0, 0, FP_RET_LOW_QUALITY},
  };
  for (bool v4 : {false, true}) {
    for (const row& r : rows) {
      SCOPED_TRACE(testing::Message() << (v4 ? "V4 " : "V3 ") << r.name);
      SxReleaseZarvoTemplate(g_lastTemplate);
      // A template kept by an earlier V4 row would take part in this row's checks and upset its
      // block count.
      g_lastTemplate = nullptr;
      frame_spec s{};
      s.quality = r.quality;
      s.area = r.area;
      swipe({s});
      const size_t blocks = trusty::host::heap_live_blocks();
      EXPECT_EQ(run(v4), r.result);
      EXPECT_EQ(g_libState, 0);
      // Only a stored V4 sample keeps its template and its enroll image
      // (node and buffer).
      const size_t kept = v4 && r.result == 0 ? 3 : 0;
      EXPECT_EQ(trusty::host::heap_live_blocks(), blocks + kept);
      // Done after the count, which still has to see the stored image.
      zarvo_DestroyEnrollImage();
    }
  }
}

TEST_F(SwipeSingleTest, NonFingerModelComesBeforeTheQualityGate) {
  g_zarvoConfigInfo->EnrollNonFingerDetect = 1;
  ms.non_finger = [](int) { return 3; };
  frame_spec s{};
  // Quality 0 would fail its gate, so FP_RET_NOT_FINGER shows that the model was asked first.
  s.quality = 0;
  for (bool v4 : {false, true}) {
    swipe({s});
    EXPECT_EQ(run(v4), FP_RET_NOT_FINGER);
  }
  EXPECT_EQ(ms.of("non_finger").size(), 2u);
}

TEST_F(SwipeSingleTest, FailedCaptureIsStillSavedForTheDump) {
  g_zarvoConfigInfo->ImageSaveEn = 1;
  for (bool v4 : {false, true}) {
    SCOPED_TRACE(v4 ? "V4" : "V3");
    // Emptied for each variant, so frame 1 in the list is the one this variant saved.
    zarvo_DestroyRescanImage();
    swipe({{}});
    slots.capture_results = {-5};
    EXPECT_EQ(run(v4), FP_RET_NOT_FINGER);
    EXPECT_EQ(ids(g_imageRescan), (std::vector<int>{1}));
    // No measure is taken from a failed capture, even though its buffer is saved.
    EXPECT_TRUE(ms.of("quality").empty());
  }
  // A failed measure is -5 as well.
  ms.quality_result = -1;
  swipe({{}});
  EXPECT_EQ(run(false), FP_RET_NOT_FINGER);
}

TEST_F(SwipeSingleTest, V3EnrollsAtTheIndexWithOrWithoutTips) {
  g_zarvoConfigInfo->EnrollmentTipsEn = 0;
  swipe({{}});
  EXPECT_EQ(run(false, 7), FP_RET_OK);
  EXPECT_EQ(enrolled(), (std::vector<call>{{"enroll", 1, 1, 7}}));
  EXPECT_EQ(out, 0x40 + 7);
  EXPECT_TRUE(ms.of("tips").empty());
  EXPECT_EQ(g_fp_image_buf->g_fpImageBufAfterSpa[0], 1);
  EXPECT_EQ(g_lastTemplate, nullptr) << "V3 keeps no template";

  ms.calls.clear();
  g_zarvoConfigInfo->EnrollmentTipsEn = 1;
  ms.tips_result = -2;
  swipe({{}});
  EXPECT_EQ(run(false, 7), FP_RET_MOVE_LITTLE);
  // The tips are asked about the same finger and index that the enrollment would use. Their
  // refusal comes before the enroll call, so the matcher's state is not changed.
  EXPECT_EQ(ms.of("tips"), (std::vector<call>{{"tips", 1, 1, 7}}));
  EXPECT_EQ(g_fp_image_buf->g_forceEnrollBuf[0], 1);
  EXPECT_TRUE(enrolled().empty());
}

TEST_F(SwipeSingleTest, V3TemplateAndEnrollFailures) {
  frame_spec bad{};
  bad.tpl = -3;
  swipe({bad});
  // The template status is returned unchanged, whereas the -1 from the enroll call below becomes
  // FP_RET_FAIL.
  EXPECT_EQ(run(false), -3);
  EXPECT_EQ(g_fp_image_buf->g_fpImageBufAfterSpa[0], 1) << "copied whether or not the template was built";
  swipe({{}});
  ms.enroll_results = {-1};
  EXPECT_EQ(run(false), FP_RET_FAIL);
}

TEST_F(SwipeSingleTest, V4TwiceInTheSamePlace) {
  g_zarvoConfigInfo->EnrollmentTipsEn = 1;
  // The second sample overlaps the first one too much.
  ms.required = [](int a, int b) { return a == 1 && b == 2 ? 0 : 1; };
  swipe({{}, {}});
  EXPECT_EQ(run(true), FP_RET_OK);
  EXPECT_EQ(tpl_id(g_lastTemplate), 1);
  EXPECT_TRUE(ms.of("required").empty()) << "no previous sample to compare with";
  EXPECT_EQ(run(true), FP_RET_MOVE_LITTLE);
  EXPECT_EQ(ids(g_enrollImage), (std::vector<int>{1}));
  // The refused sample does not become the reference, so a third one would be compared with sample
  // 1 again.
  EXPECT_EQ(tpl_id(g_lastTemplate), 1);
  EXPECT_EQ(g_fp_image_buf->g_forceEnrollBuf[0], 2);
  EXPECT_EQ(ms.of("template_enroll").size(), 2u) << "V4 builds with the enroll settings";
}

TEST_F(SwipeSingleTest, V4KnownFingerKeepsThePreviousTemplate) {
  g_zarvoConfigInfo->EnrollmentDuplicateCheckEn = 1;
  swipe({{}, {}});
  EXPECT_EQ(run(true), FP_RET_OK);
  // Set after the first call, so sample 1 is stored as a new finger and only sample 2 is
  // recognised.
  ms.verify = [](int) { return 0; };
  EXPECT_EQ(run(true), FP_RET_DUPLICATE);
  EXPECT_EQ(tpl_id(g_lastTemplate), 1);
  // The refusal leaves image and template in step: both still belong to sample 1.
  EXPECT_EQ(ids(g_enrollImage), (std::vector<int>{1}));
}

TEST_F(SwipeSingleTest, CaptureModeFollowsTheMcuInterruptMode) {
  // A type without MCU answers both forms the same; the argument is 0.
  g_zarvoConfigInfo->McuInterrupMode = 1;
  swipe({{}});
  EXPECT_EQ(run(false), FP_RET_OK);
  // The single entry also shows that one call makes one capture, without a second try.
  EXPECT_EQ(slots.capture_args, (std::vector<int>{0}));
}

}  // namespace
