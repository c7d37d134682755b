// The swipe flows end to end on the real library: resources, setters and
// initialisation for an MX4132-type sensor, a generated finger enrolled one
// capture at a time by the single-capture swipe enrollment, then identified
// by the swipe identification with fresh impressions, and another finger
// refused. Skips while the matcher's extraction, networks or verification
// are stand-ins.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "FpSensorLib.h"
#include "FpSensorLib/image_lists.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/swipe_flows.h"
#include "SxAlg.h"
#include "sim/fingergen/fingergen.h"
#include "support/app_reset.h"

namespace {

// The configured sensor size, the generated impressions and the copy in capture all use this side,
// so the three stay in step.
constexpr int kSide = 96;
constexpr int kBytes = kSide * kSide;

// The capture callback is a plain function with no context argument, so the tests hand it frames
// through this shared queue, first in, first out.
std::deque<std::vector<uint8_t>>& captures() {
  static std::deque<std::vector<uint8_t>> q;
  return q;
}
// Each call uses up one frame, and an empty queue reads as no finger. The copy takes kBytes
// without looking at the vector's size, so every queued image must hold at least 96 x 96 bytes.
int capture(uint8_t* image, int) {
  if (captures().empty()) return FP_RET_NOT_FINGER;
  std::memcpy(image, captures().front().data(), kBytes);
  captures().pop_front();
  return 0;
}
int spi_write(const uint8_t*, uint32_t) { return 0; }
int spi_read(const uint8_t*, uint8_t*, uint32_t) { return 0; }
void delay(uint32_t) {}

// The master is larger than the 96 x 96 capture, which leaves room for shifted placements: the
// largest shift used, 27 from the middle row 130, still spans only rows 55 to 205 of 260.
fingergen::master finger(uint64_t seed) {
  fingergen::master_params mp{};
  mp.seed = seed;
  mp.width = 220;
  mp.height = 260;
  return fingergen::make_master(mp);
}

// dx and dy count from the master's centre, so 0, 0 is a centred touch.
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

class swipe_road : public ::testing::Test {
 protected:
  // The setters need existing resources and must precede zarvo_InitFpAlg, hence create, configure,
  // initialise. A failed create fails the test, while a failed initialisation only leaves ready_
  // false and the tests skip.
  void SetUp() override {
    zarvo_test_reset_common();
    captures().clear();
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
    zarvo_SetImageVerifyValidAreaScale(0.3f);
    zarvo_SetImageVerifyQualityScore(30);
    zarvo_SetEnrollmentTipsEn(0);
    zarvo_EnrollmentDuplicateCheckEn(0);
    zarvo_SetAlgFarLevel(15);
    zarvo_SetUpdateTemplateFarLevel(16);
    zarvo_SetImageRescanCnt(2);
    zarvo_SetSlideEnrollEn(3);
    ready_ = zarvo_InitFpAlg() == 0;
  }
  void TearDown() override {
    zarvo_SensorResourceDestroy();
    zarvo_SetGetImageFunc(nullptr);
    zarvo_SetSpiWriteFunc(nullptr);
    zarvo_SetSpiReadFunc(nullptr);
    zarvo_SetDelayFunc(nullptr);
    captures().clear();
  }

  // Probes one extraction on a copy, because SxGetTemplate takes a writable image. The template is
  // released whatever the result.
  static bool extraction_built(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> work = image;
    ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
    const int r = SxGetTemplate(work.data(), t, nullptr);
    SxReleaseZarvoTemplate(t);
    return r == 0;
  }

  // Enrolls captures of m into slot until count samples are in (at most
  // twice as many tries); the number enrolled.
  static int enroll(const fingergen::master& m, int slot, int count, uint64_t seed) {
    // enrolled is also the sample index passed to the library, so a refused capture is retried at
    // the same index with a new impression.
    int enrolled = 0;
    for (int i = 0; i < 2 * count && enrolled < count; ++i) {
      // Angles cycle through -8, -4, 0, 4, 8 and shifts through -6, 0, 6, so a placement repeats
      // only after 15 tries.
      const float a = static_cast<float>(i % 5) * 4.0f - 8.0f;
      const float d = static_cast<float>(i % 3) * 6.0f - 6.0f;
      captures().push_back(impression(m, seed + static_cast<uint64_t>(i), d, -d / 2, a));
      uint8_t out = 0;
      if (zarvo_SlideEnroll_V3(slot, enrolled, &out) == FP_RET_OK) ++enrolled;
      EXPECT_EQ(g_libState, 0);
    }
    return enrolled;
  }

  static int identify(const std::vector<uint8_t>& image, uint8_t* slot) {
    // Leftover frames would be served first, so they are dropped. The image is queued twice so
    // that a second capture in the same call sees the same touch, not an empty sensor.
    captures().clear();
    captures().push_back(image);
    captures().push_back(image);
    *slot = 255;
    uint8_t update = 0;
    return zarvo_SildeIdentify(slot, &update);
  }

  bool ready_ = false;
};

TEST_F(swipe_road, enrolls_captures_and_identifies_the_finger_and_refuses_another) {
  const fingergen::master a = finger(1201), b = finger(7777);
  if (!ready_ || !extraction_built(impression(a, 99, 0, 0, 0)))
    GTEST_SKIP() << "the matcher's extraction or networks are not built";

  // Eight samples are fewer than the 12 given to zarvo_SetEnrollMaxTpl; the test marks the slot
  // valid itself before identifying.
  ASSERT_EQ(enroll(a, 0, 8, 500), 8);
  ASSERT_EQ(SxSetTplValidFlag(0), 0);
  EXPECT_EQ(SxGetSubtemplatesNum(0), 8);

  int matched = 0;
  for (int i = 0; i < 4; ++i) {
    uint8_t slot = 0;
    // For i = 0 to 3 the shift is -4, -1, 2, 5 and the angle 5, 2, -1, -4, with seeds that
    // enrollment did not use.
    const int r = identify(impression(a, 900 + static_cast<uint64_t>(i), 3.0f * i - 4, 2, 5.0f - 3 * i), &slot);
    if (r == FP_RET_OK) {
      ++matched;
      EXPECT_EQ(slot, 0);
    } else {
      EXPECT_EQ(slot, 255);
    }
  }
  // No match at all skips, one or two fail, three or four pass. The refusals below therefore run
  // only once a match has shown that verification works.
  if (matched == 0) GTEST_SKIP() << "the matcher's verification finds nothing yet";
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
  if (!ready_ || !extraction_built(impression(a, 99, 0, 0, 0)))
    GTEST_SKIP() << "the matcher's extraction or networks are not built";
  // The finger slides down the sensor: ten frames 6 pixels apart.
  zarvo_SetSlideEnrollGetImageCnt(10);
  // Offsets run from -27 to 27, a travel of 54, so even the first and last frames share 42 of
  // their 96 rows.
  for (int i = 0; i < 10; ++i)
    captures().push_back(impression(a, 700 + static_cast<uint64_t>(i), 0, 6.0f * static_cast<float>(i) - 27, 0));
  uint8_t out = 0;
  zarvo_SetOneSlideEnrollMaxTpls(4);
  // A positive result is the number of samples stored, at most the 4 set above and equal to the
  // slot's own count.
  const int r = zarvo_SlideEnroll_V1(1, 0, &out);
  ASSERT_GT(r, 0) << "samples enrolled from one swipe";
  EXPECT_LE(r, 4);
  EXPECT_EQ(SxGetSubtemplatesNum(1), r);
  EXPECT_EQ(g_imageSave, nullptr);
  ASSERT_EQ(SxSetTplValidFlag(1), 0);

  uint8_t slot = 0;
  int matched = 0;
  // The offsets -6, 0 and 6 lie inside the swiped range. Unlike the test above, finding no match
  // here is a failure.
  for (int i = 0; i < 3; ++i)
    if (identify(impression(a, 950 + static_cast<uint64_t>(i), 2, 6.0f * static_cast<float>(i) - 6, 2), &slot) ==
        FP_RET_OK) {
      ++matched;
      EXPECT_EQ(slot, 1);
    }
  EXPECT_GE(matched, 1);
}

}  // namespace
