/*
 * Checks the timestamp, sleep, random, heap and console helpers against a simulated platform.
 * Every test starts from reset common state, a quiet console and a virtual clock standing at one
 * second, with the time mark taken at that reading, so elapsed times come out as exact numbers.
 * The tests then move or fail the clock, the random generator or the heap through host hooks and
 * compare what the helpers return.
 */
#include <gtest/gtest.h>

#include "support/app_reset.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

class UtilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    trusty::host::clock_use_virtual(true);
    trusty::host::clock_set_ns(1'000'000'000);
    yk_util_timestamp(0);
  }
  void TearDown() override { zarvo_test_reset_common(); }
};

TEST_F(UtilTest, MarkSemantics) {
  EXPECT_EQ(yk_util_timestamp(0), 1000u);
  EXPECT_EQ(yk_util_timestamp(1), 0u);
  trusty::host::clock_advance_ns(25'600'000);
  EXPECT_EQ(yk_util_timestamp(1), 25u);  // truncating division
  EXPECT_EQ(yk_util_timestamp(1), 25u);  // the mark is kept
  // 1025.6 ms is cut to 1025. Argument 0 also moves the mark, so the next elapsed reading is 0.
  EXPECT_EQ(yk_util_timestamp(0), 1025u);
  EXPECT_EQ(yk_util_timestamp(1), 0u);
}

TEST_F(UtilTest, SleepAdvancesTheVirtualClockAndRestartsTheMeasurement) {
  yk_util_timestamp(0);
  yk_util_msleep(50);
  EXPECT_EQ(yk_util_timestamp(1), 0u);  // measured from the end of the delay
  EXPECT_EQ(yk_util_timestamp(0), 1050u);
  const uint64_t reads = trusty::host::clock_read_count();
  yk_util_msleep(0);
  EXPECT_EQ(trusty::host::clock_read_count() - reads, 2u);  // the target, then one check
}

TEST_F(UtilTest, SleepOnTheRealClockWaitsAtLeastTheDelay) {
  trusty::host::clock_use_virtual(false);
  const uint64_t start = yk_util_timestamp(0);
  yk_util_msleep(3);
  // Both readings are truncated, yet a real delay of 3 ms still moves the whole-millisecond value
  // by at least 3. There is no upper bound because the host may wake the thread late.
  EXPECT_GE(yk_util_timestamp(0) - start, 3u);
}

TEST_F(UtilTest, ClockFailureReturnsTheLastReadingAndEndsASleep) {
  trusty::host::clock_fail_next(1);
  EXPECT_EQ(yk_util_timestamp(0), 1000u);
  trusty::host::clock_fail_next(1000);
  yk_util_msleep(10);  // returns instead of spinning forever
  // Clears whatever failures the sleep did not use up.
  trusty::host::clock_fail_next(0);
}

TEST_F(UtilTest, Rand64IsLittleEndianAndZeroOnFailure) {
  trusty::host::hwrng_set_fixed({1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(yk_util_rand64(), 0x0807060504030201ull);
  trusty::host::hwrng_fail_next(1);
  EXPECT_EQ(yk_util_rand64(), 0u);
  trusty::host::hwrng_set_fixed({});
  EXPECT_NE(yk_util_rand64(), yk_util_rand64());
}

TEST_F(UtilTest, MallocGoesThroughThePlatformHeap) {
  const size_t live = trusty::host::heap_live_bytes();
  void* p = yk_util_malloc(123);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(trusty::host::heap_live_bytes(), live + 123);
  yk_util_free(p);
  yk_util_free(nullptr);
  EXPECT_EQ(trusty::host::heap_live_bytes(), live);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(yk_util_malloc(8), nullptr);
}

TEST_F(UtilTest, ConsoleLetters) {
  trusty::host::console_capture_begin();
  // Levels 0 and 6 lie outside the five lettered ones and print a dash.
  for (uint32_t level = 0; level <= 6; ++level) yk_util_console_log(level, "tag", "x");
  EXPECT_EQ(trusty::host::console_capture_end(), "- tag: x\nV tag: x\nD tag: x\nI tag: x\nW tag: x\nE tag: x\n- tag: x\n");
}

}  // namespace
