#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/app_reset.h"
#include "support/log_stream.h"
#include "trusty_host/spi_bus.h"
#include "yk_ta/common/config.h"
#include "yk_ta/solution/zoda/spi.h"

namespace {

class SpiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    g_spi_speed = YK_SPI_DEFAULT_SPEED;
    trusty::host::spi_set_bus(&bus);
  }
  void TearDown() override {
    yk_log_free(nullptr);
    zarvo_test_reset_common();
  }
  // Pushes a configuration with the given log level, hex dump switch, clock
  // and the client's controller index.
  static void sync_config(uint32_t log_level, uint8_t hexdump, uint32_t speed = 0, uint8_t master_index = 0) {
    uint8_t block[YK_CONFIG_SIZE] = {};
    block[264] = static_cast<uint8_t>(log_level);
    block[268] = block[272] = 3;
    block[276] = 1;
    block[280] = hexdump;
    for (int i = 0; i < 4; ++i) block[200 + i] = static_cast<uint8_t>(speed >> (8 * i));
    block[480] = master_index;
    ASSERT_EQ(yk_config_sync(block), 0);
  }
  std::vector<log_entry> drain() {
    std::vector<uint8_t> out(log_buf.size());
    const int n = yk_logcat(out.data(), out.size());
    std::vector<log_entry> entries;
    EXPECT_TRUE(parse_log_stream(out.data(), n > 0 ? static_cast<size_t>(n) : 0, &entries));
    return entries;
  }
  void capture_log() { yk_log_init(log_buf.data(), log_buf.size()); }

  trusty::host::recording_spi_bus bus;
  std::vector<uint8_t> log_buf = std::vector<uint8_t>(8192);
};

// Keeps a copy of the descriptor as the controller saw it during the transfer.
// (It wraps the recording bus rather than deriving from it: the platform is
// built without RTTI on the target.)
struct descriptor_bus : trusty::host::spi_bus {
  int transfer(const uint8_t* tx, uint8_t* rx, size_t len, uint32_t speed_hz, uint8_t controller) override {
    seen.push_back(yk_spi_last_transfer());
    return inner.transfer(tx, rx, len, speed_hz, controller);
  }
  std::vector<yk_spi_transfer_t> seen;
  trusty::host::recording_spi_bus inner;
};

TEST_F(SpiTest, WriteThenReadIsOneTransferOfBothLengthsWithZeroFiller) {
  bus.queue_answer({0xA0, 0xA1, 1, 2, 3, 4, 5, 6});
  const uint8_t tx[2] = {0x08, 0xF7};
  uint8_t rx[6] = {};
  ASSERT_EQ(yk_spi_write_then_read_buf(tx, 2, rx, 6), 0);
  ASSERT_EQ(bus.records.size(), 1u);
  EXPECT_EQ(bus.records[0].tx, (std::vector<uint8_t>{0x08, 0xF7, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(bus.records[0].read);
  EXPECT_EQ(bus.records[0].speed_hz, YK_SPI_DEFAULT_SPEED);
  EXPECT_EQ(std::vector<uint8_t>(rx, rx + 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(yk_spi_last_transfer().len, 8u);
  EXPECT_EQ(yk_spi_last_transfer().bits_per_word, 8);
}

TEST_F(SpiTest, PlainWriteAndRefusals) {
  const uint8_t tx[3] = {9, 0xF6, 1};
  ASSERT_EQ(yk_spi_write_buf(tx, 3), 0);
  ASSERT_EQ(bus.records.size(), 1u);
  EXPECT_FALSE(bus.records[0].read);
  EXPECT_EQ(yk_spi_write_buf(nullptr, 3), -1);
  uint8_t rx[1];
  EXPECT_EQ(yk_spi_write_then_read_buf(nullptr, 1, rx, 1), -1);
  EXPECT_EQ(yk_spi_write_then_read_buf(tx, 0xFFFFFFF0u, rx, 0x20), -1);  // the sum would wrap
  EXPECT_EQ(bus.records.size(), 1u);
}

TEST_F(SpiTest, SpeedClamps) {
  EXPECT_EQ(YK_SPI_DEFAULT_SPEED, 4000000u);
  capture_log();
  const struct {
    uint32_t in, kept;
    const char* error;
  } cases[] = {{0, 2000000, "invalid spi speed 0(bps), reset to default 2Mbps."},
               {80000001, 2000000, "invalid spi speed 80000001(bps), reset to default 2Mbps."},
               {80000000, 80000000, nullptr},
               {1, 1, nullptr}};
  for (const auto& c : cases) {
    EXPECT_EQ(yk_spi_config_speed(c.in), 0);
    EXPECT_EQ(g_spi_speed, c.kept) << c.in;
    const auto entries = drain();
    ASSERT_EQ(entries.size(), c.error ? 2u : 1u) << c.in;
    if (c.error) {
      EXPECT_EQ(entries[0].level, YK_LOG_ERROR);
      EXPECT_TRUE(entries[0].text.ends_with(c.error)) << entries[0].text;
    }
    EXPECT_TRUE(entries.back().text.ends_with("spi max speed: " + std::to_string(c.kept) + " bps, spi master index: 0"))
        << entries.back().text;
  }
}

TEST_F(SpiTest, InitAppliesTheConfiguredClock) {
  sync_config(3, 0, 8000000);
  EXPECT_EQ(yk_spi_init(), 0);
  EXPECT_EQ(g_spi_speed, 8000000u);
  const uint8_t tx[1] = {0};
  ASSERT_EQ(yk_spi_write_buf(tx, 1), 0);
  EXPECT_EQ(bus.records.back().speed_hz, 8000000u);
  EXPECT_EQ(yk_spi_free(), 0);
  EXPECT_EQ(g_spi_speed, 8000000u);  // the clock survives the release
}

// Every descriptor field, for both transfers. The controller is the device's
// own setting, never the client's spi_master_index.
TEST_F(SpiTest, DescriptorFields) {
  descriptor_bus dbus;
  trusty::host::spi_set_bus(&dbus);
  trusty::host::settings_set({false, 3});
  sync_config(3, 0, 0, 5);
  yk_spi_config_speed(12000000);

  const uint8_t w[3] = {0x09, 0xF6, 0x01};
  ASSERT_EQ(yk_spi_write_buf(w, 3), 0);
  uint8_t tx[2] = {0x08, 0xF7}, rx[6];
  ASSERT_EQ(yk_spi_write_then_read_buf(tx, 2, rx, 6), 0);
  ASSERT_EQ(dbus.seen.size(), 2u);
  for (const auto& d : dbus.seen) {
    EXPECT_EQ(d.speed_hz, 12000000u);
    EXPECT_EQ(d.reserved0, 0);
    EXPECT_EQ(d.reserved1, 0);
    EXPECT_EQ(d.bits_per_word, 8);
    EXPECT_EQ(d.controller, 3);
    EXPECT_EQ(d.reserved2, 0);
  }
  EXPECT_EQ(dbus.seen[0].tx, w);  // a plain write goes straight from the caller's bytes
  EXPECT_EQ(dbus.seen[0].rx, nullptr);
  EXPECT_EQ(dbus.seen[0].len, 3u);
  // The full-duplex transfer runs through private buffers of the whole length.
  EXPECT_NE(dbus.seen[1].tx, tx);
  EXPECT_NE(dbus.seen[1].rx, nullptr);
  EXPECT_NE(dbus.seen[1].rx, rx);
  EXPECT_EQ(dbus.seen[1].len, 8u);
  EXPECT_EQ(dbus.inner.records[0].controller, 3);
  EXPECT_EQ(dbus.inner.records[1].controller, 3);
}

TEST_F(SpiTest, FailedTransferStillCopiesTheAnswerAndNoBusFails) {
  bus.queue_answer({0, 0, 0xAB, 0xCD}, -5);
  const uint8_t tx[2] = {0x04, 0xFB};
  uint8_t rx[2] = {};
  EXPECT_EQ(yk_spi_write_then_read_buf(tx, 2, rx, 2), -5);
  EXPECT_EQ(rx[0], 0xAB);
  EXPECT_EQ(rx[1], 0xCD);
  trusty::host::spi_set_bus(nullptr);
  EXPECT_EQ(yk_spi_write_buf(tx, 2), -1);
}

TEST_F(SpiTest, NoMemoryForTheBounceBuffers) {
  const size_t blocks = trusty::host::heap_live_blocks();
  const uint8_t tx[2] = {1, 2};
  uint8_t rx[2];
  capture_log();
  for (uint64_t nth : {1u, 2u}) {
    trusty::host::heap_fail_nth(nth);
    EXPECT_EQ(yk_spi_write_then_read_buf(tx, 2, rx, 2), -1) << nth;
    EXPECT_EQ(trusty::host::heap_live_blocks(), blocks) << nth;
    const auto entries = drain();
    ASSERT_FALSE(entries.empty());
    EXPECT_TRUE(entries.back().text.ends_with("failed_no_memory"));
  }
  EXPECT_TRUE(bus.records.empty());
}

// With the hex dump switch on, each direction gets one header record (where
// its bytes sit in the transfer and how many) and the hex lines of its bytes;
// no record shows an address.
TEST_F(SpiTest, HexdumpRecords) {
  capture_log();
  trusty::host::settings_set({true, 0});  // raw SPI bytes are logged in factory mode only
  sync_config(2, 1);
  drain();  // what the configuration logged
  const uint8_t w[3] = {0x09, 0xF6, 0x01};
  ASSERT_EQ(yk_spi_write_buf(w, 3), 0);
  auto entries = drain();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].level, YK_LOG_WARN);
  EXPECT_EQ(entries[0].tag, "zarvotech:ta:spi");
  EXPECT_EQ(entries[0].text, "yk_spi_write(+0, 3):");
  EXPECT_EQ(entries[1].tag, "zarvotech:util");
  EXPECT_EQ(entries[1].text.rfind("0000  09 f6 01 ", 0), 0u) << entries[1].text;

  bus.queue_answer({0, 0, 0x41, 0x42});
  const uint8_t tx[2] = {0x08, 0xF7};
  uint8_t rx[2];
  ASSERT_EQ(yk_spi_write_then_read_buf(tx, 2, rx, 2), 0);
  entries = drain();
  ASSERT_EQ(entries.size(), 4u);
  EXPECT_EQ(entries[0].text, "yk_spi_write(+0, 2):");
  EXPECT_EQ(entries[1].text.rfind("0000  08 f7 ", 0), 0u);
  EXPECT_EQ(entries[2].text, "yk_spi_read(+2, 2):");  // the answer follows the 2 command bytes
  EXPECT_EQ(entries[3].text.rfind("0000  41 42 ", 0), 0u);
  char addresses[3][32];
  std::snprintf(addresses[0], sizeof addresses[0], "%p", static_cast<const void*>(w));
  std::snprintf(addresses[1], sizeof addresses[1], "%p", static_cast<const void*>(tx));
  std::snprintf(addresses[2], sizeof addresses[2], "%p", static_cast<const void*>(rx));
  for (const auto& e : entries) {
    for (const char* a : addresses) EXPECT_EQ(e.text.find(a), std::string::npos) << e.text;
    EXPECT_EQ(e.text.find("0x"), std::string::npos) << e.text;
  }

  sync_config(2, 0);
  drain();
  ASSERT_EQ(yk_spi_write_buf(w, 3), 0);
  EXPECT_TRUE(drain().empty());
}

// Outside factory mode the client's switch is ignored: no traffic reaches the log.
TEST_F(SpiTest, HexdumpNeedsFactoryMode) {
  capture_log();
  trusty::host::settings_set({false, 0});
  sync_config(2, 1);
  drain();
  const uint8_t w[3] = {0x09, 0xF6, 0x01};
  ASSERT_EQ(yk_spi_write_buf(w, 3), 0);
  bus.queue_answer({0, 0, 0x41, 0x42});
  const uint8_t tx[2] = {0x08, 0xF7};
  uint8_t rx[2];
  ASSERT_EQ(yk_spi_write_then_read_buf(tx, 2, rx, 2), 0);
  EXPECT_TRUE(drain().empty());

  trusty::host::settings_set({true, 0});
  ASSERT_EQ(yk_spi_write_buf(w, 3), 0);
  EXPECT_EQ(drain().size(), 2u);
}

}  // namespace
