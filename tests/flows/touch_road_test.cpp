// The touch road end to end on the real library: resources, setters and
// initialisation as the application runs them for an MX4132-type sensor,
// then a generated finger enrolled impression by impression through the
// capture slot, identified again with fresh impressions, and another finger
// refused. Skips while the matcher's extraction, networks or verification
// are stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "FpSensorLib.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/image_lists.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "sim/fingergen/fingergen.h"
#include "support/app_reset.h"

namespace {

constexpr int kSide = 96;
constexpr int kBytes = kSide * kSide;

// The sensor: each capture hands out the next queued impression.
std::deque<std::vector<uint8_t>>& frames() {
  static std::deque<std::vector<uint8_t>> q;
  return q;
}
int capture(uint8_t* image, int) {
  if (frames().empty()) return FP_RET_NOT_FINGER;
  std::memcpy(image, frames().front().data(), kBytes);
  frames().pop_front();
  return 0;
}
int spi_write(const uint8_t*, uint32_t) { return 0; }
int spi_read(const uint8_t*, uint8_t*, uint32_t) { return 0; }
void delay(uint32_t) {}

fingergen::master finger(uint64_t seed) {
  fingergen::master_params mp{};
  mp.seed = seed;
  mp.width = 220;
  mp.height = 260;
  return fingergen::make_master(mp);
}

// An impression near the finger's centre, shifted and turned a little.
std::vector<uint8_t> impression(const fingergen::master& m, uint64_t seed, float dx, float dy, float angle) {
  fingergen::impression_params ip{};
  ip.seed = seed;
  ip.width = kSide;
  ip.height = kSide;
  ip.fixed_placement = true;
  ip.place = {angle, static_cast<float>(m.width) / 2 + dx, static_cast<float>(m.height) / 2 + dy};
  ip.noise = 0.02f;
  ip.elastic = 0.5f;
  return fingergen::make_impression(m, ip).grey;
}

class touch_road : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    frames().clear();
    zarvo_SetGetImageFunc(capture);
    zarvo_SetSpiWriteFunc(spi_write);
    zarvo_SetSpiReadFunc(spi_read);
    zarvo_SetDelayFunc(delay);
    ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
    zarvo_SetFpSensorColsRows(kSide, kSide);
    zarvo_IcInfoSwitch(ZARVO_SENSOR_MX4132);
    zarvo_SetAlgoMode(1);
    zarvo_SpaEn(1);
    zarvo_SetMcuInterrupMode(1);
    zarvo_SetEnrollMaxTpl(12);
    zarvo_SetFpAlgMaxTpl(48);
    zarvo_SetImageValidAreaScale(0.8f);
    zarvo_SetImageQualityScore(30);
    zarvo_SetImageVerifyValidAreaScale(0.8f);
    zarvo_SetImageVerifyQualityScore(30);
    zarvo_SetEnrollmentTipsEn(0);
    zarvo_EnrollmentDuplicateCheckEn(0);
    zarvo_SetAlgFarLevel(15);
    zarvo_SetUpdateTemplateFarLevel(16);
    zarvo_SetImageRescanCnt(2);
    zarvo_SetForceIdentifyEnable(1);
    zarvo_SetOptimizeIdentifyLevel(0, 5, 70);
    ready_ = zarvo_InitFpAlg() == 0;
  }
  void TearDown() override {
    zarvo_SensorResourceDestroy();
    zarvo_SetGetImageFunc(nullptr);
    zarvo_SetSpiWriteFunc(nullptr);
    zarvo_SetSpiReadFunc(nullptr);
    zarvo_SetDelayFunc(nullptr);
    frames().clear();
  }

  // True when the matcher can build a template of a finger image.
  static bool extraction_built(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> work = image;
    ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
    const int r = SxGetTemplate(work.data(), t, nullptr);
    SxReleaseZarvoTemplate(t);
    return r == 0;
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

  // True when the verification finds an enrolled sub-template of slot
  // among the enrolled fingers (a stand-in finds nothing).
  static bool verification_built(uint16_t slot) {
    const int32_t state = g_libState;
    g_libState = 2;
    int16_t finger = 0, update = 0;
    ST_HMatrix h{};
    const int r = SxVerifyByTemplate(&gEnrolledTemplate[slot]->subtemplates[0], &finger, &update, &h, 0);
    g_libState = state;
    SxResetVerifyScores();
    return r == 0 && finger == static_cast<int16_t>(slot);
  }

  bool ready_ = false;
};

TEST_F(touch_road, enrolls_a_finger_and_identifies_it_and_refuses_another) {
  const fingergen::master a = finger(1201), b = finger(7777);
  const std::vector<uint8_t> probe = impression(a, 99, 0, 0, 0);
  if (!ready_ || !extraction_built(probe)) GTEST_SKIP() << "the matcher's extraction or networks are not built";

  ASSERT_EQ(enroll(a, 0, 8, 500), 8);
  ASSERT_EQ(SxSetTplValidFlag(0), 0);
  EXPECT_EQ(SxGetSubtemplatesNum(0), 8);
  if (!verification_built(0)) GTEST_SKIP() << "the matcher's verification is not built";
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
  if (!ready_ || !extraction_built(probe)) GTEST_SKIP() << "the matcher's extraction or networks are not built";
  ASSERT_EQ(enroll(a, 2, 3, 40), 3);
  EXPECT_EQ(SxGetSubtemplatesNum(2), 3);
  zarvo_CancelEnroll(2);
  EXPECT_EQ(SxGetSubtemplatesNum(2), 0);
  EXPECT_EQ(g_lastTemplate, nullptr);
}

}  // namespace
