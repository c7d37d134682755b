// Swipe identification: the frame loop with its rescans, the area gate, the
// first template and the overlap check, verification and the end steps.
#include <gtest/gtest.h>

#include "swipe_flow_kit.h"

namespace {

using namespace swipekit;

// Each test starts with a stale frame, id 99, in the saved-frame list, so a check that the list is
// empty afterwards shows that identification cleared it.
class SwipeIdentifyTest : public swipe_flow_test {
 protected:
  void SetUp() override {
    swipe_flow_test::SetUp();
    // Frames the identify flow reads stay apart from what a swipe left.
    zarvo_SaveImage(make_frame(99, {}).data());
  }
  // Both outputs are reset before the call, so finger 255 and update 0 afterwards mean this call
  // reported no match, whatever an earlier one left.
  int identify() {
    finger = 255;
    update = 0;
    return zarvo_SildeIdentify(&finger, &update);
  }
  // Only the area varies; the other measures keep the kit's defaults.
  static frame_spec area(uint8_t a) {
    frame_spec s{};
    s.area = a;
    return s;
  }
  uint8_t finger = 255;
  uint8_t update = 0;
};

TEST_F(SwipeIdentifyTest, OneFrame) {
  struct row {
    const char* name;
    uint8_t rescans;
    frame_spec s;
    int verify;
    int result;
  };
  // The rows pin the area gate as strict: 30 is refused even though the matcher would accept it,
  // and 31 goes on to verification.
  const row rows[] = {
      {"small area", 1, area(20), 0, FP_RET_LOW_AREA},
      {"area equal to the threshold", 1, area(30), 0, FP_RET_LOW_AREA},
      {"no match", 1, area(31), -1, FP_RET_FAIL},
      {"match", 1, area(31), 0, FP_RET_OK},
      {"a rescan count of 0 reads one frame", 0, area(31), -1, FP_RET_FAIL},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ms.calls.clear();
    g_zarvoConfigInfo->ImageRescanCnt = r.rescans;
    // Two frames are on offer though one read is expected, so a surplus read would show up as a
    // second capture argument.
    swipe({r.s, r.s});
    ms.verify = [&r](int) { return r.verify; };
    EXPECT_EQ(identify(), r.result);
    EXPECT_EQ(slots.capture_args, (std::vector<int>{0}));
    // 3 and 1 are the slot and update flag the scripted matcher writes, which it does only when it
    // answers 0.
    EXPECT_EQ(finger, r.result == 0 ? 3 : 255);
    EXPECT_EQ(update, r.result == 0 ? 1 : 0);
    EXPECT_EQ(g_libState, 0);
  }
}

TEST_F(SwipeIdentifyTest, RescansUntilTheLastFrame) {
  g_zarvoConfigInfo->ImageRescanCnt = 3;
  g_zarvoConfigInfo->McuInterrupMode = 1;
  // Frame 1 too small; frame 2 builds the first template and is compared
  // with the still empty current one; no match; frame 3 matches.
  swipe({area(10), {}, {}});
  ms.verify = [](int id) { return id == 3 ? 0 : -1; };
  EXPECT_EQ(identify(), FP_RET_OK);
  EXPECT_EQ(slots.capture_args, (std::vector<int>{0, 1, 2}));
  // Id 0 is a template that exists but has not been built; a null one would show as -1. The first
  // template, 2, stays the reference for frame 3.
  EXPECT_EQ(ms.of("required"), (std::vector<call>{{"required", 2, 0, 80}, {"required", 2, 3, 80}}));
  EXPECT_EQ(ms.of("verify"), (std::vector<call>{{"verify", 2}, {"verify", 3}}));
  EXPECT_EQ(g_zarvoConfigInfo->McuInterrupMode, 1) << "the read mode comes back";
  EXPECT_EQ(g_fp_image_buf->g_fpImageBufAfterSpa[0], 3);
}

TEST_F(SwipeIdentifyTest, OverlapRescansButTheLastFrameIsVerified) {
  g_zarvoConfigInfo->ImageRescanCnt = 3;
  ms.required = [](int, int) { return 0; };  // every later frame overlaps the first
  swipe({{}, {}, {}});
  EXPECT_EQ(identify(), FP_RET_FAIL);
  // Frame 1 is verified even though the script answers 0 for it too. Frame 2 is skipped as
  // overlapping, and frame 3 is verified because no rescan is left.
  EXPECT_EQ(ms.of("verify"), (std::vector<call>{{"verify", 1}, {"verify", 3}}));
}

// The blocks share one fixture, so each puts back the switch or result it changed; otherwise the
// next would end for the wrong reason.
TEST_F(SwipeIdentifyTest, EarlyEnds) {
  g_zarvoConfigInfo->ImageRescanCnt = 2;
  {
    SCOPED_TRACE("a read with a positive result");
    swipe({{}});
    slots.capture_results = {2};
    EXPECT_EQ(identify(), FP_RET_ERROR);
  }
  {
    SCOPED_TRACE("not a finger");
    g_zarvoConfigInfo->IdentifyNonFingerDetect = 1;
    ms.non_finger = [](int) { return 4; };
    swipe({{}});
    EXPECT_EQ(identify(), FP_RET_NOT_FINGER);
    g_zarvoConfigInfo->IdentifyNonFingerDetect = 0;
  }
  {
    SCOPED_TRACE("measure fails");
    ms.quality_result = -1;
    swipe({{}});
    EXPECT_EQ(identify(), FP_RET_NOT_FINGER);
    ms.quality_result = 0;
  }
  {
    SCOPED_TRACE("template fails");
    frame_spec bad{};
    // The result travels as a signed byte in the frame, and the flow must return it unchanged.
    bad.tpl = -3;
    swipe({bad});
    EXPECT_EQ(identify(), -3);
  }
  EXPECT_EQ(finger, 255);
}

TEST_F(SwipeIdentifyTest, ListsAfterwards) {
  g_zarvoConfigInfo->ImageRescanCnt = 2;
  swipe({{}, {}});
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_EQ(g_imageRescan, nullptr) << "ImageSaveEn 0 saves nothing";
  EXPECT_EQ(g_imageSave, nullptr) << "the saved-frame list is emptied";
  g_zarvoConfigInfo->ImageSaveEn = 1;
  // Frame 50 is in the rescan list before the flow runs, so the result shows that frames 1 and 2
  // are appended in read order.
  zarvo_SaveRescanImage(make_frame(50, {}).data());
  swipe({{}, {}});
  EXPECT_EQ(identify(), FP_RET_FAIL);
  EXPECT_EQ(ids(g_imageRescan), (std::vector<int>{50, 1, 2})) << "kept, not emptied";
}

TEST_F(SwipeIdentifyTest, RefusesWithoutItsBuffers) {
  // TearDown frees the buffers again, so freeing has to tolerate buffers that are already gone.
  free_buffers();
  EXPECT_EQ(identify(), FP_RET_ERROR);
  EXPECT_TRUE(slots.capture_args.empty());
}

}  // namespace
