/*
 * Checks the functions the algorithm layer hands to the fingerprint library by calling them
 * directly, then checks that registration passes exactly these functions on. SPI reads run against
 * a recording bus, so a test sees both what was sent and whether a transfer happened at all. A
 * read can also be answered from a prefetch record, in which case the bus must stay untouched. The
 * time tests use a virtual clock, which makes waits exact and immediate. The bus, the prefetch
 * record, the clock and g_device are global state, so they are set up or put back around the
 * tests.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/app_reset.h"
#include "support/log_capture.h"
#include "support/zarvo_double.h"
#include "trusty/time.h"
#include "trusty_host/spi_bus.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/common/config.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

using bytes = std::vector<uint8_t>;

class AlgoSpiReadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    yk_algo_reset_for_test();
    // The global bus pointer refers to a member of this fixture, so TearDown has to clear it
    // before the fixture is destroyed.
    trusty::host::spi_set_bus(&bus);
    log.emplace();
  }
  void TearDown() override {
    trusty::host::spi_set_bus(nullptr);
    yk_algo_reset_for_test();
    zarvo_test_reset_common();
  }
  trusty::host::recording_spi_bus bus;
  std::optional<log_capture> log;
};

// The first two bytes select the header length: 4 for 08 F7 and 10 EF, 6 for 06 F9 and 04 FB.
// Whatever follows the header in the buffer is room for the answer, and it may be empty.
TEST_F(AlgoSpiReadTest, AcceptedFramesSendTheirHeaderAndReadBehindIt) {
  struct frame_case {
    bytes frame;      // header and room for the answer: the library's one buffer
    bytes answer;     // what the sensor clocks back over the whole transfer
    bytes sent;       // the transfer's tx bytes
    bytes buffer;     // the buffer afterwards
  };
  const frame_case cases[] = {
      // Register read: 4 header bytes, no answer bytes.
      {{0x08, 0xF7, 0x12, 0x34}, {0xFF}, {0x08, 0xF7, 0x12, 0x34}, {0x08, 0xF7, 0x12, 0x34}},
      {{0x08, 0xF7, 0x85, 0x10, 0xAA, 0xAA},
       {0xFF, 0xFF, 0xFF, 0xFF, 0xA5, 0x5A},
       {0x08, 0xF7, 0x85, 0x10, 0x00, 0x00},
       {0x08, 0xF7, 0x85, 0x10, 0xA5, 0x5A}},
      {{0x10, 0xEF, 0x01, 0x02, 0x00},
       {0, 0, 0, 0, 0x77},
       {0x10, 0xEF, 0x01, 0x02, 0x00},
       {0x10, 0xEF, 0x01, 0x02, 0x77}},
      // FIFO and memory reads: 6 header bytes.
      {{0x06, 0xF9, 0x9A, 0x00, 0x00, 0x02, 0xEE, 0xEE},
       {0, 0, 0, 0, 0, 0, 0x31, 0x32},
       {0x06, 0xF9, 0x9A, 0x00, 0x00, 0x02, 0x00, 0x00},
       {0x06, 0xF9, 0x9A, 0x00, 0x00, 0x02, 0x31, 0x32}},
      {{0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x00},
       {0, 0, 0, 0, 0, 0, 0x99},
       {0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x00},
       {0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x99}},
      {{0x06, 0xF9, 0x9A, 0x00, 0x00, 0x00}, {0xFF}, {0x06, 0xF9, 0x9A, 0x00, 0x00, 0x00}, {0x06, 0xF9, 0x9A, 0x00, 0x00, 0x00}},
  };
  for (const frame_case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.frame));
    bus.records.clear();
    // The answer spans the whole transfer, but bytes clocked in during the header must be dropped.
    // In the second case the four FF vanish and only A5 5A lands, at offset 4. The AA AA
    // placeholders in that room go out as zeros.
    bus.queue_answer(c.answer);
    bytes buf = c.frame;
    // The library passes one buffer as frame and answer.
    ASSERT_EQ(yk_algo_spi_read(buf.data(), buf.data(), static_cast<uint32_t>(buf.size())), 0);
    ASSERT_EQ(bus.records.size(), 1u);
    EXPECT_EQ(bus.records[0].tx, c.sent);
    EXPECT_TRUE(bus.records[0].read);
    EXPECT_EQ(buf, c.buffer);
  }
}

// In the accepted frames the second byte is the complement of the first. That alone is not enough:
// 09 F6 and 05 FA are complementary too and still refused, while 08 F6 breaks the pair.
TEST_F(AlgoSpiReadTest, OtherFramesAreRefusedWithoutATransfer) {
  const bytes refused[] = {{0x09, 0xF6, 0x10, 0x00}, {0x05, 0xFA, 0, 0, 0, 0}, {0x08, 0xF6, 0, 0}, {0x00, 0x00, 0, 0}};
  for (const bytes& f : refused) {
    SCOPED_TRACE(::testing::PrintToString(f));
    bytes buf = f;
    EXPECT_EQ(yk_algo_spi_read(buf.data(), buf.data(), static_cast<uint32_t>(buf.size())), -203);
    EXPECT_EQ(buf, f);
  }
  EXPECT_TRUE(bus.records.empty());
  EXPECT_EQ(log->count("protocol error:"), 4u);
  EXPECT_EQ(log->count("'Bad protocol'."), 4u);
}

// Each frame here is one byte or more short of its header: 3 of 4 for 08 F7, 5 of 6 for 06 F9, 4
// of 6 for 04 FB. Lengths 1 and 0 cannot even hold the two selecting bytes.
TEST_F(AlgoSpiReadTest, ShortFramesAndNullPointersAreBadParameters) {
  uint8_t buf[8] = {0x08, 0xF7, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(yk_algo_spi_read(buf, buf, 3), -200);
  buf[0] = 0x06;
  buf[1] = 0xF9;
  EXPECT_EQ(yk_algo_spi_read(buf, buf, 5), -200);
  buf[0] = 0x04;
  buf[1] = 0xFB;
  EXPECT_EQ(yk_algo_spi_read(buf, buf, 4), -200);
  EXPECT_EQ(yk_algo_spi_read(buf, buf, 1), -200);
  EXPECT_EQ(yk_algo_spi_read(buf, buf, 0), -200);
  EXPECT_EQ(yk_algo_spi_read(nullptr, buf, 8), -200);
  EXPECT_EQ(yk_algo_spi_read(buf, nullptr, 8), -200);
  EXPECT_TRUE(bus.records.empty());
  EXPECT_EQ(log->count("'Bad parameter(s)'."), 7u);
}

TEST_F(AlgoSpiReadTest, TransferFailurePassesThrough) {
  bus.queue_answer({0}, -5);
  uint8_t buf[6] = {0x08, 0xF7, 0, 0, 0, 0};
  EXPECT_EQ(yk_algo_spi_read(buf, buf, 6), -5);
}

TEST_F(AlgoSpiReadTest, PrefetchedMemoryReadsAnswerWithoutTheBus) {
  // Ten bytes with a transfer limit of 4 make two full frames (0 to 3, 4 to 7) and a tail of two
  // bytes at offset 8.
  const uint8_t data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  yk_algo_prefetch_t record = {data, sizeof data, 2, 2};
  yk_algo_set_prefetch(&record);
  g_config.transfer_bytes_max = 4;

  // The 0xEE fill shows which bytes were written, because a read that finds nothing to copy still
  // returns 0. Every call sends the same header, so the answer depends on the requested length and
  // the record's progress.
  auto read = [](uint32_t answer) {
    bytes buf(6 + answer, 0xEE);
    buf[0] = 0x04;
    buf[1] = 0xFB;
    EXPECT_EQ(yk_algo_spi_read(buf.data(), buf.data(), static_cast<uint32_t>(buf.size())), 0);
    return bytes(buf.begin() + 6, buf.end());
  };
  EXPECT_EQ(read(2), (bytes{8, 9}));  // the tail sits behind the frames still to come
  EXPECT_EQ(read(4), (bytes{0, 1, 2, 3}));
  EXPECT_EQ(record.frames_remaining, 1u);
  EXPECT_EQ(read(4), (bytes{4, 5, 6, 7}));
  EXPECT_EQ(read(4), (bytes{0xEE, 0xEE, 0xEE, 0xEE}));  // no frame left
  EXPECT_EQ(read(3), (bytes{0xEE, 0xEE, 0xEE}));        // neither length
  record.frames_remaining = 5;                            // would reach past the data
  EXPECT_EQ(read(2), (bytes{0xEE, 0xEE}));
  EXPECT_TRUE(bus.records.empty());

  // Other frames and an emptied record go to the sensor.
  uint8_t reg[4] = {0x08, 0xF7, 0, 0};
  // A prefetch record serves only 04 FB reads, so this register read makes the first bus record.
  // The 4-byte read after the record is removed makes the second.
  EXPECT_EQ(yk_algo_spi_read(reg, reg, 4), 0);
  yk_algo_set_prefetch(nullptr);
  read(4);
  EXPECT_EQ(bus.records.size(), 2u);
}

class AlgoTimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    trusty::host::clock_use_virtual(true);
    trusty::host::clock_set_ns(5'000'000'000);
  }
  void TearDown() override { zarvo_test_reset_common(); }
  static int64_t now_ns() {
    int64_t ns = 0;
    trusty::gettime(0, 0, &ns);
    return ns;
  }
};

// The wait is us / 1000 rounded down, plus one millisecond: 999 gives 0 + 1 = 1 ms and 1999 gives
// 1 + 1 = 2 ms. Even a delay of 0 waits a full millisecond.
TEST_F(AlgoTimeTest, DelayWaitsWholeMillisecondsPlusOne) {
  const std::pair<uint32_t, int64_t> cases[] = {{0, 1}, {6, 1}, {999, 1}, {1000, 2}, {5000, 6}, {1999, 2}};
  for (auto [us, ms] : cases) {
    const int64_t start = now_ns();
    yk_algo_delay_us(us);
    EXPECT_EQ(now_ns() - start, ms * 1'000'000) << us;
  }
}

// 1,234,567,890 ns is cut down to 1234 ms. The call also sets the mark that yk_util_timestamp
// measures from, which is why the second reading is 20 and not 1254.
TEST_F(AlgoTimeTest, TimestampIsMillisecondsAndMovesTheMark) {
  trusty::host::clock_set_ns(1'234'567'890);
  EXPECT_EQ(yk_algo_timestamp(), 1234u);
  trusty::host::clock_advance_ns(20'000'000);
  EXPECT_EQ(yk_util_timestamp(1), 20u);
}

int status_of_test_device() { return 0; }

TEST(AlgoCallbacks, PlatformCallbacksAreRegisteredInOrder) {
  zarvo_double::reset();
  yk_device_t device{};
  device.query_device_status = status_of_test_device;
  g_device = &device;
  yk_algo_register_platform_callbacks();
  g_device = nullptr;

  const zarvo_double::state& lib = zarvo_double::lib();
  EXPECT_EQ(zarvo_double::call_names(),
            (std::vector<std::string>{"zarvo_SetSpiWriteFunc", "zarvo_SetSpiReadFunc", "zarvo_SetDelayFunc",
                                      "zarvo_SetTimestampFunc", "zarvo_SetDeviceStatusFunc"}));
  EXPECT_EQ(lib.spi_write, yk_spi_write_buf);
  EXPECT_EQ(lib.spi_read, yk_algo_spi_read);
  EXPECT_EQ(lib.delay, yk_algo_delay_us);
  EXPECT_EQ(lib.timestamp, yk_algo_timestamp);
  EXPECT_EQ(lib.device_status, status_of_test_device);
  // Registration needs no library resources.
  EXPECT_TRUE(lib.violations.empty());

  // With no current device the status callback is registered as null, replacing the one from the
  // first registration.
  yk_algo_register_platform_callbacks();
  EXPECT_EQ(zarvo_double::lib().device_status, nullptr);
  zarvo_double::reset();
}

}  // namespace
