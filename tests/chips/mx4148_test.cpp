
#include "chip_test_support.h"
#include "chips/mx4148/mx4148.h"

namespace {

using Mx4148Frames = ChipBusTest;
using Mx4148Chip = FakeChipTest;

TEST_F(Mx4148Frames, EveryFrameByteForByte) {
  uint8_t buf[16] = {};
  const uint8_t data4[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  const std::vector<frame_case> cases = {
      {"sfr write", {}, [] { mx4148_sfr_write(0xC6, 0x01); }, {{0x09, 0xF6, 0xC6, 0x01}}},
      {"sfr write app", {}, [] { EXPECT_EQ(mx4148_sfr_write_app(0xFD, 0x5A), 0); }, {{0x09, 0xF6, 0xFD, 0x5A}}},
      {"sfr read", {sfr_answer(0x58)}, [] { EXPECT_EQ(mx4148_sfr_read(0x80), 0x58); },
       {{0x08, 0xF7, 0x80, 0x00, 0x00}}},
      {"sfr read app", {sfr_answer(0x5A)},
       [] {
         uint8_t v = 0;
         EXPECT_EQ(mx4148_sfr_read_app(0xFD, &v), 0);
         EXPECT_EQ(v, 0x5A);
       },
       {{0x08, 0xF7, 0xFD, 0x00, 0x00}}},
      {"word write", {}, [] { mx4148_sram_write(0x00C6, 0x0600); },
       {{0x05, 0xFA, 0x80, 0xC6, 0x00, 0x00, 0x06, 0x00}}},
      {"word read", {word_answer(0x4148)}, [] { EXPECT_EQ(mx4148_sram_read(0x1A8B), 0x4148); },
       {{0x04, 0xFB, 0x9A, 0x8B, 0x00, 0x00, 0x00, 0x00}}},
      {"bulk write", {}, [&] { EXPECT_EQ(mx4148_sram_write_bulk(0x00B0, data4, 4), 0); },
       {{0x05, 0xFA, 0x80, 0xB0, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF}}},
      {"bulk write of 1 byte", {}, [&] { EXPECT_EQ(mx4148_sram_write_bulk(0x00B0, data4, 1), 0); },
       {{0x05, 0xFA, 0x80, 0xB0, 0x00, 0x00, 0xDE}}},
      {"bulk write of 0 bytes", {}, [&] { EXPECT_EQ(mx4148_sram_write_bulk(0x00B0, data4, 0), 0); }, {}},
      {"bulk read", {}, [&] { EXPECT_EQ(mx4148_sram_read_bulk(0x00B8, buf, 8), 0); },
       {with_filler({0x04, 0xFB, 0x80, 0xB8, 0x00, 0x03}, 8)}},
      {"read with check bytes", {}, [&] { EXPECT_EQ(mx4148_sram_read_bulk_withecc(0x00B8, buf, 10), 0); },
       {with_filler({0x04, 0xFB, 0x80, 0xB8, 0x00, 0x03}, 10)}},
      {"fifo read", {}, [&] { EXPECT_EQ(mx4148_fifo_read(MX4148_FIFO_ADDR, buf, 16), 0); },
       {with_filler({0x06, 0xF9, 0x9A, 0x05, 0x00, 0x07}, 16)}},
      {"navigation pixels", {}, [&] { EXPECT_EQ(mx4148_image_read_pixel(buf, 14), 0); },
       {with_filler({0x06, 0xF9, 0x9A, 0x05, 0x00, 0x06}, 14)}},
  };
  expect_frames(cases);
}

TEST_F(Mx4148Frames, WorkModeTableWaitsAfterEveryCommand) {
  // mx4148 waits after every command, the second wake half included.
  expect_work_modes(mx4148_wm_switch, [](uint8_t) { return true; });
}

TEST_F(Mx4148Frames, ImageReadIsOneFifoRead) {
  bytes a = with_filler({}, 6 + 6272);
  a[6] = 0x01;
  a.back() = 0x02;
  queue({a});
  std::vector<uint8_t> out(6272 + 4, 0xEE);
  ASSERT_EQ(mx4148_image_read(out.data()), 0);
  ASSERT_EQ(bus.records.size(), 1u);
  EXPECT_EQ(bytes(bus.records[0].tx.begin(), bus.records[0].tx.begin() + 6), (bytes{0x06, 0xF9, 0x9A, 0x05, 0x0C, 0x3F}));
  EXPECT_EQ(bus.records[0].tx.size(), 6u + 6272);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[6271], 0x02);
  EXPECT_EQ(out[6272], 0xEE);

  // A failed read hands back zeros, not old bytes.
  bus.records.clear();
  fail_next(-5);
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(mx4148_image_read(out.data()), 0);
  EXPECT_EQ(out[100], 0);
}

TEST_F(Mx4148Frames, BulkChunkingAndErrors) {
  std::vector<uint8_t> data(8190, 7);
  ASSERT_EQ(mx4148_sram_write_bulk(0x0100, data.data(), 8190), 0);
  ASSERT_EQ(bus.records.size(), 2u);
  EXPECT_EQ(bytes(bus.records[0].tx.begin(), bus.records[0].tx.begin() + 6), (bytes{0x05, 0xFA, 0x81, 0x00, 0x0F, 0xFC}));
  EXPECT_EQ(bytes(bus.records[1].tx.begin(), bus.records[1].tx.begin() + 6), (bytes{0x05, 0xFA, 0xA0, 0xFA, 0x00, 0x01}));
  bus.records.clear();
  fail_next(-5);
  EXPECT_EQ(mx4148_sram_write_bulk(0x0100, data.data(), 8190), -5);
  EXPECT_EQ(bus.records.size(), 1u);
  fail_next(-11);
  EXPECT_EQ(mx4148_sram_read_bulk(0x0100, data.data(), 8190), -11);
  fail_next(-11);
  EXPECT_EQ(mx4148_sram_read_bulk_withecc(0x0100, data.data(), 8190), -11);
  fail_next(-16);
  EXPECT_EQ(mx4148_fifo_read(MX4148_FIFO_ADDR, data.data(), 8190), -16);
  fail_next(-5);
  EXPECT_EQ(mx4148_sfr_write_app(0x90, 0), -5);
  uint8_t v;
  fail_next(-5);
  EXPECT_EQ(mx4148_sfr_read_app(0x80, &v), -5);
}

TEST_F(Mx4148Frames, WakeWaitsOnceMoreAfterTheIdleCommand) {
  const bytes wake1 = {0x5A, 0xA5, 0x00}, wake2 = {0xA5, 0x5A, 0x00}, idle = {0xC0, 0x3F, 0x00};
  const bytes mode_read = {0x08, 0xF7, 0x80, 0x00, 0x00};
  queue({{}, sfr_answer(0x50)});
  int64_t t0 = now_ns();
  mx4148_wakeup();
  const int64_t awake = now_ns() - t0;
  EXPECT_EQ(sent(), (std::vector<bytes>{wake1, mode_read, wake2}));
  bus.records.clear();
  queue({{}, sfr_answer(0x00)});
  t0 = now_ns();
  mx4148_wakeup();
  const int64_t asleep = now_ns() - t0;
  EXPECT_EQ(sent(), (std::vector<bytes>{wake1, mode_read, idle, wake2}));
  EXPECT_GE(asleep - awake, 2000000);  // the idle command's 1 ms and 1 ms more

  bus.records.clear();
  mx4148_soft_reset_chip();
  EXPECT_EQ(sent(), (std::vector<bytes>{wake1, {0xD8, 0x27, 0x00}, {0x09, 0xF6, 0xC6, 0x01}}));
}

TEST_F(Mx4148Frames, TimerAndInterrupts) {
  mx4148_sfr_timer_period_set(200);
  mx4148_sfr_timer_period_set(10);
  mx4148_sfr_timer_value_set(0x8000);
  mx4148_sfr_timer_value_set(0x1234);
  queue({word_answer(0x0002), {}});
  mx4148_int_enable(mx4148_int::e_Int_DATA);
  mx4148_int_enable(mx4148_int::e_Int_COUNT);
  EXPECT_EQ(sent(), (std::vector<bytes>{{0x09, 0xF6, 0x8E, 253},
                                        {0x09, 0xF6, 0x8E, 24},
                                        {0x09, 0xF6, 0x90, 0x00},
                                        {0x09, 0xF6, 0x91, 0x7F},
                                        {0x09, 0xF6, 0x92, 0xFF},
                                        {0x09, 0xF6, 0x90, 0x01},
                                        {0x09, 0xF6, 0x90, 0x00},
                                        {0x09, 0xF6, 0x91, 0x12},
                                        {0x09, 0xF6, 0x92, 0x34},
                                        {0x09, 0xF6, 0x90, 0x01},
                                        {0x04, 0xFB, 0x9A, 0x83, 0x00, 0x00, 0x00, 0x00},
                                        {0x05, 0xFA, 0x9A, 0x83, 0x00, 0x00, 0x00, 0x22}}));
  EXPECT_EQ(mx4148_bits_set(0xFC80, 6, 0, 54), 0xFCB6);
  EXPECT_EQ(mx4148_bits_set(0x0000, 12, 6, 0x1FF), 0x1FC0);  // 7-bit field of SRAM 0xC7
}

TEST_F(Mx4148Chip, ProbeWakesAndReadsTheId) {
  bus.chip_ids = {0x4132, 0x4148};
  bus.sfr_fixed[0x80] = 0x50;
  REG4148.S_DAC_Auto = 9;
  REG4148.fdt_param = 0xA2;
  EXPECT_EQ(mx4148_probe_id(), 0x4148);
  EXPECT_EQ(REG4148.S_DAC_Auto, 52);
  EXPECT_EQ(REG4148.fdt_param, 0xA0);
  const bytes wake1 = {0x5A, 0xA5, 0x00}, wake2 = {0xA5, 0x5A, 0x00};
  const bytes mode_read = {0x08, 0xF7, 0x80, 0x00, 0x00};
  const bytes id_read = {0x04, 0xFB, 0x9A, 0x8B, 0x00, 0x00, 0x00, 0x00};
  const bytes clear = {0x05, 0xFA, 0x9A, 0x84, 0x00, 0x00, 0xFF, 0xFF};
  // SPI mode once without read-back, then per try: wake, id, clear all.
  EXPECT_EQ(sent(), (std::vector<bytes>{{0x09, 0xF6, 0xC6, 0x01}, wake1, mode_read, wake2, id_read, clear, wake1,
                                        mode_read, wake2, id_read, clear}));
  bus.records.clear();
  bus.chip_ids = {0x4164};
  EXPECT_EQ(mx4148_probe_id(), 0);
  EXPECT_EQ(bus.count_sram_writes(MX4148_SRAM_INT_CLEAR), 3u);
}

TEST_F(Mx4148Chip, CommunicationCheck) {
  bus.chip_ids = {0x4148};
  const int64_t before = now_ns();
  EXPECT_EQ(mx4148_check_communication(1), 0);
  EXPECT_GE(now_ns() - before, 20000000);
  bus.chip_ids = {0x4148, 0x4148, 0x0000};
  EXPECT_EQ(mx4148_check_communication(0), -1);
}

TEST_F(Mx4148Chip, SetUpWordCheck) {
  bus.sram[0x1808] = 0x0795;
  MX4148_INIT_RE_CHECK = 0;
  EXPECT_EQ(mx4148_Mode_Init_Sram_Check(0x1808, 0), 0);
  EXPECT_TRUE(bus.records.empty());
  MX4148_INIT_RE_CHECK = 1;
  EXPECT_EQ(mx4148_Mode_Init_Sram_Check(0x1808, 0x0795), 0);
  EXPECT_EQ(mx4148_Mode_Init_Sram_Check(0x1808, 0x0794), -1);
  EXPECT_EQ(MX4148_INIT_RE_CHECK, 2);
  MX4148_INIT_RE_CHECK = 0;
}

TEST(Mx4148State, ParamReset) {
  REG4148 = {};
  REG4148.img_mode_inited = REG4148.fdt_mode_inited = REG4148.gesture_inited = 1;
  REG4148.fdt_work_mode = 2;
  REG4148.fdt_direction = 1;
  REG4148.s_dac_calibrated = REG4148.fdt_dac_calibrated = 1;
  REG4148.S_DAC_Auto = 60;
  Mx4148_nav_cfg = {};
  mx4148_param_reset(0);
  EXPECT_EQ(REG4148.img_mode_inited | REG4148.fdt_mode_inited | REG4148.gesture_inited, 0);
  EXPECT_EQ(REG4148.fdt_work_mode | REG4148.fdt_direction, 0);
  EXPECT_EQ(REG4148.s_dac_calibrated, 1);  // kept without the full reset
  EXPECT_EQ(REG4148.S_DAC_Auto, 60);
  EXPECT_EQ(REG4148.fdt_param, 0xA0);
  EXPECT_EQ(Mx4148_nav_cfg.nav_param_a, 2);
  EXPECT_EQ(Mx4148_nav_cfg.nav_noise_floor, 60);
  EXPECT_EQ(Mx4148_nav_cfg.nav_param_b, 5);
  EXPECT_EQ(Mx4148_nav_cfg.nav_param_c, 8);
  mx4148_param_reset(1);
  EXPECT_EQ(REG4148.s_dac_calibrated, 0);
  EXPECT_EQ(REG4148.fdt_dac_calibrated, 0);
  EXPECT_EQ(REG4148.S_DAC_Auto, 52);
}

}  // namespace
