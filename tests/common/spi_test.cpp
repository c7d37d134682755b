#include <gtest/gtest.h>

#include "support/app_reset.h"
#include "trusty_host/spi_bus.h"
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
  void TearDown() override { zarvo_test_reset_common(); }
  trusty::host::recording_spi_bus bus;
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
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 2000000}, {80000001, 2000000}, {80000000, 80000000}, {1, 1}};
  for (auto [in, kept] : cases) {
    EXPECT_EQ(yk_spi_config_speed(in), 0);
    EXPECT_EQ(g_spi_speed, kept) << in;
  }
}

}  // namespace
