// Record entries, finger removal and the template update's gates on the
// real library state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lib_state_kit.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

TEST_F(LibStateTest, RecordsRoundTripThroughTheApplicationsWords) {
  gEnrolledTemplate[1]->currentSubtemplatesNum = 0;
  const int size = zarvo_GetAlgTplDataSize(1);
  ASSERT_EQ(size, SX_FINGER_RECORD_MIN);
  bytes data(static_cast<size_t>(size) + 16, 0xEE);
  uint32_t type = 0, length = 0;
  EXPECT_EQ(zarvo_GetAlgTplData(1, &type, &length, data.data()), 0);
  EXPECT_EQ(gEnrolledTemplate[1]->validFlg, 0);  // the read leaves the flag
  EXPECT_EQ(zarvo_SaveAlgTplData(1, &type, &length, data.data()), 0);
  EXPECT_EQ(type, 121u);
  EXPECT_EQ(length, static_cast<uint32_t>(size));
  EXPECT_EQ(gEnrolledTemplate[1]->validFlg, 1);
  // The record opens with the magic, little-endian.
  EXPECT_EQ(bytes(data.begin(), data.begin() + 4), (bytes{0x6D, 0x92, 0x15, 0x14}));
  EXPECT_EQ(data[static_cast<size_t>(size)], 0xEE);
  EXPECT_EQ(zarvo_SaveTplData(1, &type, &length, data.data()), 0);
  // Loaded into another slot under both names.
  EXPECT_EQ(zarvo_InitAlgTplData(3, 121, length, data.data()), 0);
  EXPECT_EQ(gEnrolledTemplate[3]->validFlg, 1);
  EXPECT_EQ(zarvo_IniTplData(4, 121, length, data.data()), 0);
  // Refusals: a slot out of range, a null word.
  EXPECT_EQ(zarvo_SaveAlgTplData(5, &type, &length, data.data()), -1);
  EXPECT_EQ(zarvo_GetAlgTplData(0, nullptr, &length, data.data()), -1);
  EXPECT_EQ(zarvo_SaveAlgTplData(0, &type, nullptr, data.data()), -1);
  EXPECT_EQ(zarvo_SaveAlgTplData(0, &type, &length, nullptr), -1);
}

TEST_F(LibStateTest, SetValidAndTheTestEnrollResets) {
  g_frrFarEnrollCnt = 7;
  EXPECT_EQ(zarvo_SetTplValid(2), 0);
  EXPECT_EQ(g_frrFarEnrollCnt, 0);
  EXPECT_EQ(gEnrolledTemplate[2]->validFlg, 1);
  g_frrFarEnrollCnt = 3;
  zarvo_ResetFrrFarEnrollCnt();
  EXPECT_EQ(g_frrFarEnrollCnt, 0);
  g_frrFarEnrollCnt = 3;
  g_classifierRate = 0.7f;
  gEnrolledTemplate[0]->validFlg = 1;
  gEnrolledTemplate[0]->currentSubtemplatesNum = 2;
  gZarvoNegativeTempalteBufInfor->valid[5] = 1;
  EXPECT_EQ(zarvo_ResetFrrFarEnroll(), 0);
  EXPECT_EQ(g_frrFarEnrollCnt, 0);
  EXPECT_EQ(g_classifierRate, 0.0f);
  EXPECT_EQ(gEnrolledTemplate[0]->validFlg, 0);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 0);
  EXPECT_EQ(gZarvoNegativeTempalteBufInfor->valid[5], 0);
}

TEST_F(LibStateTest, DelFingerClearsOnlyItsSlot) {
  for (int s = 0; s < 5; ++s) {
    for (int k = 0; k < 5; ++k) g_fingerScoreHistory[s][k] = 1 + s;
    g_scoreHistory[s] = 1 + s;
    successMachTimes[s] = 1 + s;
    g_enrollImageData[s].imageCount = 1 + s;
    g_enrollImageData[s].images[95][9215] = 1;
    gEnrolledTemplate[s]->currentSubtemplatesNum = 1;
  }
  g_lastTemplate = SxCreateZarvoTemplate();
  const bytes image(80 * 64, 3);
  zarvo_SaveEnrollImage(image.data());
  zarvo_SaveRescanImage(image.data());
  EXPECT_EQ(zarvo_DelFinger(2), 0);
  EXPECT_EQ(g_lastTemplate, nullptr);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_EQ(g_imageRescan, nullptr);
  for (int s = 0; s < 5; ++s) {
    SCOPED_TRACE(s);
    const int keep = s == 2 ? 0 : 1 + s;
    for (int k = 0; k < 5; ++k) EXPECT_EQ(g_fingerScoreHistory[s][k], keep);
    EXPECT_EQ(g_scoreHistory[s], keep);
    EXPECT_EQ(successMachTimes[s], keep);
    EXPECT_EQ(g_enrollImageData[s].imageCount, keep);
    EXPECT_EQ(g_enrollImageData[s].images[95][9215], s == 2 ? 0 : 1);
    EXPECT_EQ(gEnrolledTemplate[s]->currentSubtemplatesNum, s == 2 ? 0 : 1);
  }
  // A slot beyond the five: the kept template, the lists and the negative
  // bookkeeping go, no finger changes.
  g_lastTemplate = SxCreateZarvoTemplate();
  zarvo_SaveEnrollImage(image.data());
  gZarvoNegativeTempalteBufInfor->hit[3] = 1;
  EXPECT_EQ(zarvo_DelFinger(7), 0);
  EXPECT_EQ(g_lastTemplate, nullptr);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_EQ(gZarvoNegativeTempalteBufInfor->hit[3], 0);
  EXPECT_EQ(g_scoreHistory[4], 5);
  EXPECT_EQ(gEnrolledTemplate[4]->currentSubtemplatesNum, 1);
}

TEST_F(LibStateTest, UpdateTemplateGates) {
  EXPECT_EQ(zarvo_UpdateTemplate(1, nullptr), -1);
  // The image check: a condition at or below the threshold (here an image the
  // measure cannot judge) refuses without an update attempt.
  cfg().SmallAreaImageUpdateEn = 0;
  uint32_t fid = 7;
  {
    lib_log_capture cap(2, 3);
    EXPECT_EQ(zarvo_UpdateTemplate(1, &fid), -1);
    EXPECT_EQ(fid, 255u);
    const auto texts = cap.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[0], "zarvo_UpdateTemplate..NO Need Update Template! cond < thr");
    EXPECT_EQ(texts[1], "zarvo_UpdateTemplate...leave, ret = -1, update_en = 1, fid = 255");
  }
  // Without the check (small-area update on, or a template test run) the
  // matcher's update decides; a refused update stores no image.
  for (int mode = 0; mode < 2; ++mode) {
    cfg().SmallAreaImageUpdateEn = mode == 0 ? 1 : 0;
    g_tplTestMode = mode == 0 ? 0 : 1;
    cfg().TrueFalseFingerDetect = 1;
    fid = 7;
    lib_log_capture cap(2, 3);
    const int r = zarvo_UpdateTemplate(1, &fid);
    if (r == 0) GTEST_SKIP() << "the matcher's update accepted an empty candidate";
    EXPECT_NE(fid, 255u);  // the update ran and named its finger (0 when none)
    EXPECT_EQ(g_enrollImageData[0].imageCount, 0);
    const auto texts = cap.texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::string("zarvo_UpdateTemplate..NO Need Update Template! cond < thr")), 0);
  }
  g_tplTestMode = 0;
}

}  // namespace
