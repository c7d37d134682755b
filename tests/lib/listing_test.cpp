// The configuration listing, the version texts and the auxiliary entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "lib_state_kit.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

// Checks what the library reports about itself: the configuration listing as log records, the
// version texts written into a caller's buffer, and a few small getters and setters. The fixture
// has already created and initialised the library, so the tests reach straight into its globals,
// such as sxSpiObj and gEnrolledTemplate, and see the effect through the public entries. Log
// captures are opened around the calls under test, and reading a capture empties it.
TEST_F(LibStateTest, ListingWritesEveryLineAtInfoLevel) {
  {
    lib_log_capture cap(0, 1);
    zarvo_ShowSensorConfig();
    EXPECT_TRUE(cap.records().empty());
  }
  {
    lib_log_capture cap(1, 4);
    zarvo_ShowSensorConfig();
    EXPECT_TRUE(cap.records().empty());
  }
  zarvo_SetModuleType(3);
  // This triple, like the module type 3 above and the 1000 bytes below, leaves no mark: the
  // listing still shows 1, 20, 20, then 0 and 7752. The calls come before the capture opens, so
  // nothing they log can disturb the record count.
  zarvo_SetDirtyParameter(9, 9, 9);
  zarvo_SetTransferBytesMax(1000);
  lib_log_capture cap(1, 3);
  zarvo_ShowSensorConfig();
  const auto recs = cap.records();
  // 82 configuration lines up to the end marker at index 81, then the neon line and five version
  // lines. An ASSERT, because the fixed indexes below would run past a shorter list.
  ASSERT_EQ(recs.size(), 88u);
  std::vector<std::string> texts;
  for (const auto& r : recs) {
    EXPECT_EQ(r.level, 3u);
    EXPECT_EQ(r.tag, "zarvotech-lib");
    ASSERT_EQ(r.text.rfind("[", 0), 0u);
    // Cuts the line prefix: the payload starts two characters after the position of "]:".
    texts.push_back(r.text.substr(r.text.find("]:") + 2));
  }
  EXPECT_EQ(texts[0], "............Sensor And Algo Config............");
  EXPECT_EQ(texts[3], "zarvo_SetFpSensorColsRows(80, 64);");
  EXPECT_EQ(texts[4], "zarvo_IcInfoSwitch(2);");
  EXPECT_EQ(texts[6], "zarvo_SetModuleType(0);");
  EXPECT_EQ(texts[7], "zarvo_SetNoneFingerLevel(0, 2);");
  EXPECT_EQ(texts[22], "zarvo_SetImageValidAreaScale(0.90);");
  EXPECT_EQ(texts[26], "zarvo_SetEnrollmentTipsParameter(40, 80, 0, 10);");
  EXPECT_EQ(texts[27], "// 3 identify config.");
  EXPECT_EQ(texts[30], "zarvo_SetImageVerifyValidAreaScale(0.30);");
  EXPECT_EQ(texts[60], "zarvo_SetTransferBytesMax(7752);");
  EXPECT_EQ(texts[70], "zarvo_SetOptimizeIdentifyLevel(0, 5, 70);");
  EXPECT_EQ(texts[71], "zarvo_SetDirtyParameter(1, 20, 20);");
  EXPECT_EQ(texts[81], "............end............");
  EXPECT_EQ(texts[82], "neon config                       = NEON ON");
  EXPECT_EQ(texts[83], "algo_core_version                 = v1.1.8.89-r4535-qsee_32bit-20211201");
  EXPECT_EQ(texts[84], "algo_api_version                  = v1.5.64-r4536-qsee_32bit-20211201");
  EXPECT_EQ(texts[85], "none_finger_version               = v1.1.3.a-trained-gen+real-seed31");
  EXPECT_EQ(texts[86], "true_false_finger_version         = v1.1.2.4-r4535-qsee_32bit-20211201");
  EXPECT_EQ(texts[87], "classifier_version                = v1.1.1.5-trained-gen+real-seed31");
  // Without a spare heap block the version lines are skipped.
  trusty::host::heap_fail_nth(1);
  zarvo_ShowSensorConfig();
  trusty::host::heap_fail_nth(0);
  // The earlier read emptied the capture, so this holds the second listing alone: 88 lines less
  // the five version lines leaves the minimum of 83.
  const auto short_list = cap.texts();
  EXPECT_GE(short_list.size(), 83u);  // the allocator may log its failure
  for (const auto& t : short_list) EXPECT_EQ(t.find("_version"), std::string::npos) << t;
}

TEST_F(LibStateTest, VersionGettersWriteTheirTextAndZero) {
  char text[64];
  std::memset(text, 'u', sizeof text);
  zarvo_GetAlgoApiVersion(text);
  EXPECT_STREQ(text, "v1.5.64-r4536-qsee_32bit-20211201");
  // The text has 33 characters, so the zero lands at index 33 and index 34 must keep its fill.
  EXPECT_EQ(text[34], 'u');
  zarvo_GetAlgoCoreVersion(text);
  EXPECT_STREQ(text, "v1.1.8.89-r4535-qsee_32bit-20211201");
  // A 32-character text over the previous 35-character one compares equal only if the getter
  // writes its own terminator.
  zarvo_GetNoneFingerVersion(text);
  EXPECT_STREQ(text, "v1.1.3.a-trained-gen+real-seed31");
  zarvo_GetTrueFalseFingerVersion(text);
  EXPECT_STREQ(text, "v1.1.2.4-r4535-qsee_32bit-20211201");
  zarvo_GetClassifierVersion(text);
  EXPECT_STREQ(text, "v1.1.1.5-trained-gen+real-seed31");
}

TEST_F(LibStateTest, AuxiliaryEntries) {
  gEnrolledTemplate[3]->currentSubtemplatesNum = 6;
  for (uint32_t s = 0; s < 5; ++s) EXPECT_EQ(zarvo_GetFingerTplNum(s), s == 3 ? 6 : 0);
  EXPECT_EQ(zarvo_GetFingerTplNum(5), 0);
  EXPECT_EQ(zarvo_GetFingerTplNum(0xFFFFFFFFu), 0);

  // The setter answers 0 even when it does not keep the value: 0.5 is stored as 0.4, while 0.36
  // below is stored as given.
  EXPECT_EQ(zarvo_SetMx4148FilterThr(0.5f), 0);
  EXPECT_EQ(g_filterThr, 0.4f);
  EXPECT_EQ(zarvo_SetMx4148FilterThr(0.36f), 0);
  EXPECT_EQ(g_filterThr, 0.36f);
  EXPECT_EQ(zarvo_SetMx42c8hScanTime(5), 0);
  EXPECT_EQ(g_MX42C8HScanTimes, 5);
  EXPECT_EQ(zarvo_SetFastMode(1), 0);
  EXPECT_EQ(g_fastMode, 1);

  // Types without MCU: the finger is on.
  sxSpiObj->icinfo = ZARVO_SENSOR_MX4132;
  {
    lib_log_capture cap(2, 2);
    EXPECT_EQ(zarvo_GetFingerStutasFlag(), 0);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"zarvo_GetFingerStutasFlag : finger on"});
  }
  // A mailbox MCU that is busy: 2, the finger status is not asked.
  sxSpiObj->icinfo = ZARVO_SENSOR_SX4116;
  plug_spi();
  {
    lib_log_capture cap(2, 2);
    EXPECT_EQ(zarvo_GetFingerStutasFlag(), 2);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"zarvo_GetFingerStutasFlag : MCU BUSY"});
  }
  // The single transfer is the busy check.
  EXPECT_EQ(spi.transfers(), 1u);

  bytes raw(30000, 0xCC);
  {
    lib_log_capture cap(2, 5);
    EXPECT_EQ(zarvo_GetImageRawData(nullptr, 10), -1);
    EXPECT_EQ(cap.texts(), std::vector<std::string>{"input buf = NULL"});
  }
  sxSpiObj->raw_buf[0] = 4;
  EXPECT_EQ(zarvo_GetImageRawData(raw.data(), 30000), 0);
  EXPECT_EQ(raw[0], 4);
  // The request for 30000 bytes still answers 0, but the copy ends after 25600.
  EXPECT_EQ(raw[25599], 0);
  EXPECT_EQ(raw[25600], 0xCC);  // never past the raw buffer
}

}  // namespace
