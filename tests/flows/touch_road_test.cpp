// The touch road end to end on the real library: resources, setters and
// initialisation as the application runs them for an MX4132-type sensor,
// then a generated finger enrolled impression by impression through the
// capture slot, identified again with fresh impressions, and another finger
// refused.
#include "FpSensorLib/flows.h"
#include "FpSensorLib/image_lists.h"
#include "FpSensorLib/lib_state.h"
#include "flows/road_kit.h"

namespace {

using namespace road;

class touch_road : public road::fixture {
 protected:
  void configure() override {
    zarvo_SetImageVerifyValidAreaScale(0.8f);
    zarvo_SetForceIdentifyEnable(1);
    zarvo_SetOptimizeIdentifyLevel(0, 5, 70);
  }

  // Enrolls impressions of m into slot until count samples are in (at most
  // twice as many tries); the number enrolled.
  static int enroll(const fingergen::master& m, uint16_t slot, int count, uint64_t seed) {
    int enrolled = 0;
    for (int i = 0; i < 2 * count && enrolled < count; ++i) {
      const float a = static_cast<float>(i % 5) * 4.0f - 8.0f;
      const float d = static_cast<float>(i % 3) * 6.0f - 6.0f;
      frames().push_back(impression(m, seed + static_cast<uint64_t>(i), d, -d / 2, a));
      uint8_t out = 0;
      int r = zarvo_Enroll(slot, static_cast<uint8_t>(enrolled), &out);
      if (r == FP_RET_MOVE_LITTLE) r = zarvo_ForceEnroll(slot, static_cast<uint8_t>(enrolled), &out);
      if (r == FP_RET_OK) ++enrolled;
    }
    return enrolled;
  }

  static int identify(const std::vector<uint8_t>& image, uint8_t* slot) {
    frames().clear();
    frames().push_back(image);
    frames().push_back(image);
    uint8_t update = 0;
    return zarvo_Identify(slot, &update);
  }
};

TEST_F(touch_road, enrolls_a_finger_and_identifies_it_and_refuses_another) {
  const fingergen::master a = finger(1201), b = finger(7777);
  const std::vector<uint8_t> probe = impression(a, 99, 0, 0, 0);
  ASSERT_TRUE(extracts(probe));

  ASSERT_EQ(enroll(a, 0, 8, 500), 8);
  ASSERT_EQ(SxSetTplValidFlag(0), 0);
  EXPECT_EQ(SxGetSubtemplatesNum(0), 8);
  EXPECT_EQ(g_libState, 0);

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
    const int r = identify(impression(b, 300 + static_cast<uint64_t>(i), 0, 0, 0), &slot);
    EXPECT_NE(r, FP_RET_OK) << i;
    EXPECT_EQ(slot, 255);
  }
  EXPECT_EQ(g_libState, 0);
  EXPECT_EQ(g_enrollImage, nullptr);
}

TEST_F(touch_road, cancel_drops_a_half_enrolled_finger) {
  const fingergen::master a = finger(1201);
  const std::vector<uint8_t> probe = impression(a, 99, 0, 0, 0);
  ASSERT_TRUE(extracts(probe));
  ASSERT_EQ(enroll(a, 2, 3, 40), 3);
  EXPECT_EQ(SxGetSubtemplatesNum(2), 3);
  zarvo_CancelEnroll(2);
  EXPECT_EQ(SxGetSubtemplatesNum(2), 0);
  EXPECT_EQ(g_lastTemplate, nullptr);
}

}  // namespace
