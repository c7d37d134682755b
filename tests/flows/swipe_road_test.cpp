// The swipe flows end to end on the real library: resources, setters and
// initialisation for an MX4132-type sensor, a generated finger enrolled one
// capture at a time by the single-capture swipe enrollment, then identified
// by the swipe identification with fresh impressions, and another finger
// refused; and one sliding swipe enrolled from its frames.
#include "FpSensorLib/image_lists.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/swipe_flows.h"
#include "flows/road_kit.h"

namespace {

using namespace road;

class swipe_road : public road::fixture {
 protected:
  void configure() override {
    zarvo_SetImageVerifyValidAreaScale(0.3f);
    zarvo_SetSlideEnrollEn(3);
  }

  // Enrolls captures of m into slot until count samples are in (at most
  // twice as many tries); the number enrolled.
  static int enroll(const fingergen::master& m, int slot, int count, uint64_t seed) {
    int enrolled = 0;
    for (int i = 0; i < 2 * count && enrolled < count; ++i) {
      const float a = static_cast<float>(i % 5) * 4.0f - 8.0f;
      const float d = static_cast<float>(i % 3) * 6.0f - 6.0f;
      frames().push_back(impression(m, seed + static_cast<uint64_t>(i), d, -d / 2, a));
      uint8_t out = 0;
      if (zarvo_SlideEnroll_V3(slot, enrolled, &out) == FP_RET_OK) ++enrolled;
      EXPECT_EQ(g_libState, 0);
    }
    return enrolled;
  }

  static int identify(const std::vector<uint8_t>& image, uint8_t* slot) {
    frames().clear();
    frames().push_back(image);
    frames().push_back(image);
    *slot = 255;
    uint8_t update = 0;
    return zarvo_SildeIdentify(slot, &update);
  }
};

TEST_F(swipe_road, enrolls_captures_and_identifies_the_finger_and_refuses_another) {
  const fingergen::master a = finger(1201), b = finger(7777);
  ASSERT_TRUE(extracts(impression(a, 99, 0, 0, 0)));

  ASSERT_EQ(enroll(a, 0, 8, 500), 8);
  ASSERT_EQ(SxSetTplValidFlag(0), 0);
  EXPECT_EQ(SxGetSubtemplatesNum(0), 8);

  int matched = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t slot = 0;
    const int r = identify(impression(a, 900 + static_cast<uint64_t>(i), 3.0f * i - 4, 2, 5.0f - 3 * i), &slot);
    if (r == FP_RET_OK) {
      ++matched;
      EXPECT_EQ(slot, 0);
    } else {
      EXPECT_EQ(slot, 255);
    }
  }
  EXPECT_GE(matched, 3) << "fresh impressions of the enrolled finger match";

  for (int i = 0; i < 4; ++i) {
    uint8_t slot = 0;
    EXPECT_NE(identify(impression(b, 300 + static_cast<uint64_t>(i), 0, 0, 0), &slot), FP_RET_OK) << i;
    EXPECT_EQ(slot, 255);
  }
  EXPECT_EQ(g_libState, 0);
  EXPECT_EQ(g_imageSave, nullptr);
}

TEST_F(swipe_road, one_swipe_enrolls_its_spread_frames_and_identifies_the_finger) {
  const fingergen::master a = finger(4242);
  ASSERT_TRUE(extracts(impression(a, 99, 0, 0, 0)));
  // The finger slides down the sensor: ten frames 6 pixels apart.
  zarvo_SetSlideEnrollGetImageCnt(10);
  for (int i = 0; i < 10; ++i)
    frames().push_back(impression(a, 700 + static_cast<uint64_t>(i), 0, 6.0f * static_cast<float>(i) - 27, 0));
  uint8_t out = 0;
  zarvo_SetOneSlideEnrollMaxTpls(4);
  const int r = zarvo_SlideEnroll_V1(1, 0, &out);
  ASSERT_GT(r, 0) << "samples enrolled from one swipe";
  EXPECT_LE(r, 4);
  EXPECT_EQ(SxGetSubtemplatesNum(1), r);
  EXPECT_EQ(g_imageSave, nullptr);
  ASSERT_EQ(SxSetTplValidFlag(1), 0);

  uint8_t slot = 0;
  int matched = 0;
  for (int i = 0; i < 3; ++i)
    if (identify(impression(a, 950 + static_cast<uint64_t>(i), 2, 6.0f * static_cast<float>(i) - 6, 2), &slot) ==
        FP_RET_OK) {
      ++matched;
      EXPECT_EQ(slot, 1);
    }
  EXPECT_GE(matched, 1);
}

}  // namespace
