// The scripted library itself: its lifecycle checks are what the core tests
// rely on to catch calls out of order.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "support/zarvo_double.h"

namespace {

namespace zd = zarvo_double;

// Holds the declaration of two variables, whose bare comma would split a macro argument, so the
// call can stand as one statement inside EXPECT_NONFATAL_FAILURE.
void identify_once() {
  uint8_t index = 0, flag = 0;
  zarvo_Identify(&index, &flag);
}

// The double keeps its state outside the fixture, behind zd::lib(). Resetting on both sides keeps
// the settings, scripts and violations of one test from reaching the next.
class ZarvoDoubleTest : public ::testing::Test {
 protected:
  void SetUp() override { zd::reset(); }
  void TearDown() override { zd::reset(); }
};

// EXPECT_NONFATAL_FAILURE captures the failure that the double reports and matches part of its
// text, so a misuse that goes unreported is what fails this test.
TEST_F(ZarvoDoubleTest, SettersOutsideTheResourcesFailTheTest) {
  EXPECT_NONFATAL_FAILURE(zarvo_SetAlgFarLevel(3), "zarvo_SetAlgFarLevel called while the library resources do not exist");
  EXPECT_NONFATAL_FAILURE(zarvo_InitFpAlg(), "zarvo_InitFpAlg called while the library resources");
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  // The one call made between create and destroy. It is not wrapped, so a failure reported here
  // would count against the test.
  zarvo_SetAlgFarLevel(3);
  zarvo_SensorResourceDestroy();
  EXPECT_NONFATAL_FAILURE(zarvo_SetImageValidAreaScale(0.5f), "while the library resources do not exist");
  // Two calls before create and one after destroy. The list survives both, while the far level
  // that was accepted in between is gone from the settings.
  EXPECT_EQ(zd::lib().violations.size(), 3u);
  EXPECT_TRUE(zd::lib().settings.empty());
}

TEST_F(ZarvoDoubleTest, FlowsNeedTheInitialisation) {
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  EXPECT_NONFATAL_FAILURE(identify_once(), "zarvo_Identify called before zarvo_InitFpAlg succeeded");
  ASSERT_EQ(zarvo_InitFpAlg(), 0);
  // Start values differ from the expected 255 and 0, which proves that both outputs are written
  // even when no outcome is programmed.
  uint8_t index = 0, flag = 1;
  EXPECT_EQ(zarvo_Identify(&index, &flag), FP_RET_FAIL);
  EXPECT_EQ(index, 255);
  EXPECT_EQ(flag, 0);
  // A second create needs a new initialisation.
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  EXPECT_FALSE(zd::lib().initialised);
}

TEST_F(ZarvoDoubleTest, RegistrationAndLogSettingsNeedNoResources) {
  zarvo_SetDelayFunc(nullptr);
  zarvo_DebugInfoSwitch(2);
  zarvo_PrintFuncTime(1);
  EXPECT_EQ(g_logMode, 2);
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  zarvo_SetFpSensorColsRows(56, 56);
  EXPECT_EQ(zd::columns(), 56u);
  // A second create brings the library's defaults back, but not for the log settings.
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  // Each setting maps a function name to its numeric arguments. The 56 by 56 entry has gone, and
  // the callback registration does not appear at all.
  EXPECT_EQ(zd::lib().settings,
            (std::map<std::string, std::vector<double>>{{"zarvo_DebugInfoSwitch", {2}}, {"zarvo_PrintFuncTime", {1}}}));
  EXPECT_EQ(zd::columns(), 80u);
  EXPECT_TRUE(zd::lib().violations.empty());
}

int g_captures = 0;
// Accepts the first image and rejects later ones with -5. The 0x42 marks the image so that the
// recorded copy can be recognised.
int capture_stub(uint8_t* image, int) {
  ++g_captures;
  image[0] = 0x42;
  return g_captures == 1 ? 0 : -5;
}

TEST_F(ZarvoDoubleTest, ProgrammedOutcomesAndCaptures) {
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  ASSERT_EQ(zarvo_InitFpAlg(), 0);
  zd::state& lib = zd::lib();
  // The order is return value, index, flag: {0, 3, 1} makes the call return 0 with index 3 and
  // flag 1.
  lib.identify = {{0, 3, 1}};
  lib.results["zarvo_Enroll"] = {FP_RET_MOVE_LITTLE};
  lib.enroll_tips = {7};
  uint8_t index = 0, flag = 0, tips = 9;
  EXPECT_EQ(zarvo_Identify(&index, &flag), 0);
  EXPECT_EQ(index, 3);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(zarvo_Enroll(2, 5, &tips), FP_RET_MOVE_LITTLE);
  EXPECT_EQ(tips, 7);
  // Only the numeric inputs are recorded; the tips pointer is left out.
  EXPECT_EQ(*zd::last_args("zarvo_Enroll"), (std::vector<double>{2, 5}));

  // Templates round-trip through the store.
  const uint8_t record[3] = {1, 2, 3};
  EXPECT_EQ(zarvo_InitAlgTplData(1, 121, 3, record), 0);
  uint32_t type = 0, len = 0;
  uint8_t out[8] = {};
  EXPECT_EQ(zarvo_GetAlgTplData(1, &type, &len, out), 0);
  EXPECT_EQ(type, 121u);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(out[2], 3);
  // Deleting empties slot 1, so the save that follows has no template to hand out and returns an
  // error.
  EXPECT_EQ(zarvo_DelFinger(1), 0);
  EXPECT_EQ(zarvo_SaveAlgTplData(1, &type, &len, out), FP_RET_ERROR);

  // Captures through the registered callback; a rejected image ends the flow.
  lib.capture_in_flows = true;
  zarvo_SetGetImageFunc(capture_stub);
  // The single scripted Enroll result was used up above, so the return value falls back to 0 once
  // the capture succeeds.
  EXPECT_EQ(zarvo_Enroll(0, 0, &tips), 0);
  // The second capture returns -5, and Enroll passes that code on unchanged. The rejected image is
  // still recorded, hence two entries below.
  EXPECT_EQ(zarvo_Enroll(0, 1, &tips), -5);
  ASSERT_EQ(lib.captured.size(), 2u);
  EXPECT_EQ(lib.captured[0].size(), 80u * 64u);
  EXPECT_EQ(lib.captured[0][0], 0x42);

  lib.image_quality = 60;
  lib.image_area = 70;
  lib.image_cond = 5;
  uint8_t q = 0, a = 0, c = 0;
  EXPECT_EQ(zarvo_SendImageAndGetQualityAreaCond(lib.captured[0].data(), &q, &a, &c), 0);
  EXPECT_EQ(q, 60);
  EXPECT_EQ(a, 70);
  EXPECT_EQ(c, 5);
  EXPECT_EQ(zarvo_SendImageAndGetQualityAreaCond(nullptr, &q, &a, &c), -1);
}

}  // namespace
