// The library log as the interface sets it up: the log mode and callback
// entries, the application's library threshold, and the timing records.
#define SX_LOG_FILE "../tests/lib/lib_log_test"
#include <gtest/gtest.h>

#include "lib_kit.h"
#include "yk_ta/common/log.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

class LibLogTest : public lib_test {};

// A record of each kind from the library itself: the SPI instance's enter
// line (trace), its OK line (info) and, with the heap refusing, its FAIL
// line (error).
void library_records(bool fail) {
  if (fail) trusty::host::heap_fail_all(true);
  zarvo_create_spi_instance();
  trusty::host::heap_fail_all(false);
}

TEST_F(LibLogTest, ModesSetByTheInterface) {
  for (uint8_t mode : {0, 3, 255}) {
    lib_log_capture log(1, 1);
    zarvo_DebugInfoSwitch(mode);
    library_records(false);
    library_records(true);
    EXPECT_TRUE(log.records().empty()) << int{mode};
  }
  {
    lib_log_capture log(1, 3);
    zarvo_DebugInfoSwitch(1);
    library_records(false);
    library_records(true);
    const auto recs = log.records();
    // The OK line and the FAIL line; the trace lines stay under the threshold.
    std::vector<uint32_t> levels;
    for (const auto& r : recs) {
      if (r.text.find("zarvo_create_spi_instance") == std::string::npos) continue;
      levels.push_back(r.level);
      EXPECT_EQ(r.via, 1);
      EXPECT_EQ(r.tag, "zarvotech-lib");
    }
    EXPECT_EQ(levels, (std::vector<uint32_t>{3, 5}));
    EXPECT_NE(recs.front().text.find("]:zarvo_create_spi_instance OK!"), std::string::npos);
    EXPECT_EQ(recs.front().text.substr(0, 1), "[");
  }
  {
    lib_log_capture log(1, 1);
    zarvo_DebugInfoSwitch(2);
    library_records(false);
    EXPECT_EQ(log.texts(),
              (std::vector<std::string>{"zarvo_create_spi_instance enter.", "zarvo_create_spi_instance OK!",
                                        "zarvo_create_spi_instance leave."}));
    // Mode 2 without a callback drops the records and nothing fails.
    zarvo_SetLogFunc(nullptr);
    library_records(true);
    EXPECT_TRUE(log.records().empty());
  }
}

TEST_F(LibLogTest, TheThresholdIsReadForEveryRecord) {
  lib_log_capture log(2, 5);
  library_records(false);
  EXPECT_TRUE(log.records().empty());
  g_lib_log_level = 3;
  library_records(false);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"zarvo_create_spi_instance OK!"});
  g_lib_log_level = 6;
  library_records(true);
  EXPECT_TRUE(log.records().empty());
  // The library never writes the threshold.
  EXPECT_EQ(g_lib_log_level, 6);
}

// A clock that counts its readings and moves 7 ms at each.
uint64_t g_now = 0;
int g_readings = 0;
uint64_t counting_clock() {
  ++g_readings;
  return g_now += 7;
}

int timed_step() {
  const uint64_t t0 = sx_func_time_mark();
  const uint64_t t1 = sx_func_time_mark();
  SX_LOG_COST_TIME("SxGetTemplate", t0, t1);
  return static_cast<int>(t1 - t0);
}

TEST_F(LibLogTest, CostTimeRecordsNeedTheSwitchAndAClock) {
  lib_log_capture log(2, 1);
  g_readings = 0;
  zarvo_PrintFuncTime(1);
  EXPECT_EQ(timed_step(), 0);  // no clock: no timestamps, no record
  EXPECT_TRUE(log.records().empty());
  zarvo_SetTimestampFunc(counting_clock);
  for (uint32_t off : {0u, 2u}) {
    zarvo_PrintFuncTime(off);
    EXPECT_EQ(timed_step(), 0);
  }
  EXPECT_EQ(g_readings, 0);
  EXPECT_TRUE(log.records().empty());
  zarvo_PrintFuncTime(1);
  EXPECT_EQ(timed_step(), 7);
  EXPECT_EQ(g_readings, 2);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"timed_step...SxGetTemplate cost time = 7 ms"});
  // Mode 1 writes it as an info record with the line prefix.
  lib_log_capture log1(1, 3);
  timed_step();
  const auto recs = log1.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].level, 3u);
  EXPECT_NE(recs[0].text.find("]:timed_step...SxGetTemplate cost time = 7 ms"), std::string::npos);
  // The sensor access reads the same clock.
  const uint64_t before = g_now;
  EXPECT_EQ(zarvo_fp_get_timestamp(), before + 7);
}

}  // namespace
