/*
 * Checks the clock, heap, random bytes and console that trusty code calls, together with the
 * trusty::host controls that steer them. A test sets a state through trusty::host, calls the plain
 * trusty function and looks at its result or at a counter. The settings are shared by the whole
 * process, so the fixture resets them before and after each test. Heap counters are compared with
 * a value read at the start, because other blocks may already be live.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "trusty/console.h"
#include "trusty/heap.h"
#include "trusty/hwrng.h"
#include "trusty/time.h"
#include "trusty_host/control.h"

namespace {

class PlatformTest : public ::testing::Test {
 protected:
  void SetUp() override { trusty::host::reset(); }
  void TearDown() override { trusty::host::reset(); }
};

TEST_F(PlatformTest, VirtualClockStandsStillAndJumpsOnSpinHint) {
  trusty::host::clock_use_virtual(true);
  trusty::host::clock_set_ns(5'000'000);
  int64_t t = 0;
  ASSERT_EQ(trusty::gettime(0, 0, &t), 0);
  EXPECT_EQ(t, 5'000'000);
  ASSERT_EQ(trusty::gettime(0, 0, &t), 0);
  EXPECT_EQ(t, 5'000'000);
  // The argument is a point in time, not a duration: from 5,000,000 the clock goes to 9,000,000,
  // not to 14,000,000.
  trusty::spin_hint(9'000'000);
  ASSERT_EQ(trusty::gettime(0, 0, &t), 0);
  EXPECT_EQ(t, 9'000'000);
  trusty::spin_hint(1'000);  // never backwards
  ASSERT_EQ(trusty::gettime(0, 0, &t), 0);
  EXPECT_EQ(t, 9'000'000);
}

TEST_F(PlatformTest, ClockObserverSeesForwardMoves) {
  trusty::host::clock_use_virtual(true);
  std::vector<int64_t> seen;
  trusty::host::clock_set_observer(
      [](int64_t now, void* ctx) { static_cast<std::vector<int64_t>*>(ctx)->push_back(now); }, &seen);
  // An advance adds to the clock while a hint names a target: 0 + 10 = 10, then 25 and not 35. An
  // advance of 0 moves nothing, so the observer is not called.
  trusty::host::clock_advance_ns(10);
  trusty::spin_hint(25);
  trusty::host::clock_advance_ns(0);
  EXPECT_EQ(seen, (std::vector<int64_t>{10, 25}));
}

TEST_F(PlatformTest, RealClockIsMonotonicAndFailureInjectionWorks) {
  int64_t a = 0, b = 0;
  ASSERT_EQ(trusty::gettime(0, 0, &a), 0);
  ASSERT_EQ(trusty::gettime(0, 0, &b), 0);
  EXPECT_GE(b, a);
  trusty::host::clock_fail_next(1);
  int64_t c = 42;
  EXPECT_LT(trusty::gettime(0, 0, &c), 0);
  EXPECT_EQ(c, 42);
  // The one injected failure was used up by the call before, so this call fails for its clock id,
  // 3.
  EXPECT_LT(trusty::gettime(3, 0, &c), 0);  // unknown clock
}

// On the real clock a busy wait sleeps in its spin hint: one hint brings the
// clock to the target, and the wait costs next to no processor time.
TEST_F(PlatformTest, SpinHintSleepsUntilTheTargetOnTheRealClock) {
  // Processor time stands almost still while the process sleeps, which is what tells a sleep from
  // a busy loop.
  const auto cpu_ns = [] {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  };
  int64_t start = 0, now = 0;
  ASSERT_EQ(trusty::gettime(0, 0, &start), 0);
  const uint64_t sleeps = trusty::host::clock_sleep_count();
  const int64_t cpu = cpu_ns();
  trusty::spin_hint(start + 50'000'000);
  const int64_t used = cpu_ns() - cpu;
  ASSERT_EQ(trusty::gettime(0, 0, &now), 0);
  EXPECT_GE(now, start + 50'000'000);
  EXPECT_EQ(trusty::host::clock_sleep_count(), sleeps + 1);
  // Loose: spinning would take about the whole 50 ms.
  EXPECT_LT(used, 20'000'000) << used;
}

TEST_F(PlatformTest, HeapCountsLiveBlocksAndFailsTheNth) {
  const size_t blocks = trusty::host::heap_live_blocks();
  const size_t bytes = trusty::host::heap_live_bytes();
  void* a = trusty::heap_alloc(100);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  EXPECT_EQ(trusty::host::heap_live_blocks(), blocks + 1);
  EXPECT_EQ(trusty::host::heap_live_bytes(), bytes + 100);

  // The count starts here: b is the first call, c the second and fails, and d works again.
  trusty::host::heap_fail_nth(2);
  void* b = trusty::heap_alloc(8);
  void* c = trusty::heap_alloc(8);
  void* d = trusty::heap_alloc(8);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(c, nullptr);
  EXPECT_NE(d, nullptr);
  trusty::heap_free(a);
  trusty::heap_free(b);
  trusty::heap_free(d);
  trusty::heap_free(nullptr);
  EXPECT_EQ(trusty::host::heap_live_blocks(), blocks);
  EXPECT_EQ(trusty::host::heap_live_bytes(), bytes);
}

TEST_F(PlatformTest, HeapPeakIsTheMostLiveBytesSinceTheReset) {
  trusty::host::heap_reset_peak();
  const size_t base = trusty::host::heap_live_bytes();
  EXPECT_EQ(trusty::host::heap_peak_bytes(), base);
  void* a = trusty::heap_alloc(300);
  void* b = trusty::heap_alloc(200);
  trusty::heap_free(a);
  void* c = trusty::heap_alloc(100);  // 300 live again: not above the 500 of a and b
  ASSERT_NE(b, nullptr);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(trusty::host::heap_peak_bytes(), base + 500);
  // A failed allocation adds nothing.
  trusty::host::heap_fail_all(true);
  // Had it counted, 300 + 1000 = 1300 live bytes would have raised the peak above 500.
  EXPECT_EQ(trusty::heap_alloc(1000), nullptr);
  trusty::host::heap_fail_all(false);
  EXPECT_EQ(trusty::host::heap_peak_bytes(), base + 500);
  // A reset starts from what is live now.
  trusty::heap_free(b);
  trusty::host::heap_reset_peak();
  EXPECT_EQ(trusty::host::heap_peak_bytes(), base + 100);
  trusty::heap_free(c);
  EXPECT_EQ(trusty::host::heap_peak_bytes(), base + 100);
}

TEST_F(PlatformTest, HeapHandsOutChosenLowNibble) {
  for (unsigned nib : {0x0u, 0x4u, 0x8u, 0xCu}) {
    trusty::host::heap_set_low_nibble(nib);
    void* p = trusty::heap_alloc(32);
    ASSERT_NE(p, nullptr);
    // The chosen nibble overrides the usual 16-byte alignment: with 0x4 the address is a multiple
    // of 4 but not of 8.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) & 15u, nib);
    std::memset(p, 0xAB, 32);
    trusty::heap_free(p);
  }
}

TEST_F(PlatformTest, HeapReusedRegionsHoldWholeBlocks) {
  // Freed regions serve later blocks of their size: each block, at any low
  // nibble and freed in any order, is whole and apart from the others.
  const size_t sizes[] = {0, 1, 40, 64, 100, 1000, 5000, 8100, 9000};
  for (unsigned round = 0; round < 3; ++round) {
    // Gives the nibbles 0, 7 and 14. From the second round on, blocks can come from regions freed
    // in the round before.
    trusty::host::heap_set_low_nibble(round * 7);
    std::vector<uint8_t*> blocks;
    for (size_t k = 0; k < std::size(sizes); ++k) {
      blocks.push_back(static_cast<uint8_t*>(trusty::heap_alloc(sizes[k])));
      ASSERT_NE(blocks.back(), nullptr);
      // Each block gets its own value and is checked only once all are filled, so an overlap would
      // show as another block's number. Size 0 must still give a non-null pointer.
      std::memset(blocks.back(), static_cast<int>(k + 1), sizes[k]);
    }
    for (size_t k = 0; k < blocks.size(); ++k)
      for (size_t i = 0; i < sizes[k]; ++i) ASSERT_EQ(blocks[k][i], k + 1) << sizes[k] << " at " << i;
    // Round 1 frees from last to first, the other rounds from first to last.
    for (size_t k = 0; k < blocks.size(); ++k) trusty::heap_free(blocks[round == 1 ? blocks.size() - 1 - k : k]);
  }
}

TEST_F(PlatformTest, HwrngFixedBytesAndFailure) {
  // A request longer than the list starts it over: 5 bytes from a list of 3 are 1, 2, 3, 1, 2.
  trusty::host::hwrng_set_fixed({1, 2, 3});
  uint8_t buf[5] = {};
  ASSERT_EQ(trusty::hwrng_get(buf, sizeof buf), 0);
  EXPECT_EQ(std::vector<uint8_t>(buf, buf + 5), (std::vector<uint8_t>{1, 2, 3, 1, 2}));
  trusty::host::hwrng_fail_next(1);
  EXPECT_LT(trusty::hwrng_get(buf, sizeof buf), 0);
  // An empty list brings back varying bytes; two random 16-byte draws would agree by chance only
  // once in 2^128.
  trusty::host::hwrng_set_fixed({});
  uint8_t r1[16] = {}, r2[16] = {};
  ASSERT_EQ(trusty::hwrng_get(r1, 16), 0);
  ASSERT_EQ(trusty::hwrng_get(r2, 16), 0);
  EXPECT_NE(std::memcmp(r1, r2, 16), 0);
}

TEST_F(PlatformTest, ConsoleCapture) {
  trusty::host::console_capture_begin();
  trusty::console_write("hello ", 6);
  trusty::console_write("world", 5);
  EXPECT_EQ(trusty::host::console_capture_end(), "hello world");
}

}  // namespace
