// Finger detection of the mx4132 driver: manual judgement, the finger-up
// re-check, the finger-detect DAC search, the bases and the corrupted-base check.
#include <array>

#include "mx4132_sim.h"

namespace {

using Mx4132Fdt = Mx4132Sim;

// The raw values of one manual scan at the current set-up.
std::array<uint16_t, 4> raw_now() {
  std::array<uint16_t, 4> r{};
  mx4132_fdt_manual_store(1, r.data());
  return r;
}

void set_bases(const std::array<uint16_t, 4>& r, const std::array<int, 4>& down, const std::array<int, 4>& up) {
  for (int i = 0; i < 4; ++i) {
    FDT4132.fdt_down_base[i] = static_cast<uint16_t>(r[i] + down[i]);
    FDT4132.fdt_up_base[i] = static_cast<uint16_t>(r[i] + up[i]);
  }
}

TEST_F(Mx4132Fdt, JudgementTable) {
  bring_up();
  const std::array<uint16_t, 4> r = raw_now();
  // Offsets of the bases from the raw values (readings move by a few counts
  // between scans); down delta 50, up delta 45, 4 blocks needed either way.
  struct row {
    const char* name;
    uint8_t direction;
    std::array<int, 4> down, up;
    int expected;
  };
  const row rows[] = {
      {"every block below its base: finger", 1, {60, 60, 60, 60}, {0, 0, 0, 0}, 2},
      {"three blocks are one too few", 1, {60, 60, 60, 40}, {0, 0, 0, 0}, 0},
      {"no block triggers", 1, {40, 40, 40, 40}, {0, 0, 0, 0}, 0},
      {"a block above its base wins over the triggered ones", 1, {60, 60, -60, 60}, {0, 0, 0, 0}, 16},
      {"the walk stops at the first block above its base", 1, {-60, 60, 60, 60}, {0, 0, 0, 0}, 16},
      {"every block near its up base: finger up", 0, {0, 0, 0, 0}, {30, 30, 30, 30}, 4},
      {"one block still covered", 0, {0, 0, 0, 0}, {30, 30, 30, 60}, 0},
      {"up judgement ignores the down base", 0, {-60, -60, -60, -60}, {30, 30, 30, 30}, 4},
  };
  for (const row& t : rows) {
    SCOPED_TRACE(t.name);
    set_bases(r, t.down, t.up);
    EXPECT_EQ(mx4132_fdt_manual_check(t.direction), t.expected);
  }
  EXPECT_EQ(mx4132_fdt_manual_check(7), 0);  // no such direction
  // The differences are always the down base minus the raw values.
  set_bases(r, {60, 60, 60, 60}, {0, 0, 0, 0});
  mx4132_fdt_manual_check(0);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(FDT4132.fdt_diff[i], 60, 6);
}

TEST_F(Mx4132Fdt, FingerUpRecheckAgainstPowerNoise) {
  bring_up();
  g_driver_log_level = 2;
  const std::array<uint16_t, 4> r = raw_now();
  set_bases(r, {10, -20, 60, 5}, {0, 0, 0, 0});  // three differences inside -49..49
  EXPECT_EQ(mx4132_fdt_up_check_again(), 0);
  for (const auto& row : FDT4132.fdt_raw_history) EXPECT_NEAR(row[0], r[0], 6);
  set_bases(r, {10, -60, 60, 5}, {0, 0, 0, 0});  // only two
  EXPECT_EQ(mx4132_fdt_up_check_again(), -1);
  EXPECT_TRUE(logs().has("detected power noise loop:0 Diff:"));
  set_bases(r, {10, -20, 5, 5}, {30, 30, 30, 60});  // the up judgement itself fails
  EXPECT_EQ(mx4132_fdt_up_check_again(), -1);
}

TEST_F(Mx4132Fdt, DacSearchEdges) {
  mx4132_cfg_init();
  g_driver_log_level = 2;
  chipsim::fdt_model& f = chip_->mutable_profile().fdt;
  f.block_offset = {};
  f.dither = 0;

  // 500 at DAC 40 and 520 at 41: the search ends at 41 from either side.
  f.dac_ref = 40;
  f.level_at_ref = 500;
  f.slope = 20;
  for (uint8_t start : {40, 41}) {
    SCOPED_TRACE(start);
    REG4132.fdt_dac_calibrated = 1;
    REG4132.fdt_dac = start;
    EXPECT_EQ(mx4132_fdt_AutoSDacUpdate(), 0);
    EXPECT_EQ(REG4132.fdt_dac, 41);
    EXPECT_EQ(FDT4132.fdt_calibrating, 0);
  }
  // Calibrating programs 0x180C = 0, finger detection 0x0600 again.
  EXPECT_EQ(chip_->sram(0x180C), 0x0000);
  mx4132_fdt_mode_init();
  EXPECT_EQ(chip_->sram(0x180C), 0x0600);

  // Starting at DAC 1 above 512: the previous values start at 0, so it ends at once.
  f.dac_ref = 1;
  f.level_at_ref = 600;
  REG4132.fdt_dac = 1;
  const size_t tries = logs().count(" try:");
  EXPECT_EQ(mx4132_fdt_AutoSDacUpdate(), 0);
  EXPECT_EQ(REG4132.fdt_dac, 1);
  EXPECT_TRUE(logs().has("try:0, dac:1 average:600"));
  EXPECT_EQ(logs().count(" try:"), tries + 1);

  // An average of 10 at DAC 125 bisects to 126, which is out of range.
  f.slope = 0;
  f.level_at_ref = 10;
  REG4132.fdt_dac = 125;
  EXPECT_EQ(mx4132_fdt_AutoSDacUpdate(), -1);
  EXPECT_EQ(REG4132.fdt_dac, 126);
  EXPECT_TRUE(logs().has("mx4132_fdt_AutoSDacUpdate FAIL"));

  // Not calibrated yet: the search starts from 27 with four blocks.
  f.dac_ref = 27;
  f.level_at_ref = 500;
  f.slope = 40;
  REG4132.fdt_dac_calibrated = 0;
  REG4132.fdt_dac = 90;
  EXPECT_EQ(mx4132_fdt_AutoSDacUpdate(), 0);
  EXPECT_EQ(REG4132.fdt_dac, 28);
  EXPECT_EQ(REG4132.fdt_dac_calibrated, 1);
}

TEST(Mx4132FdtBase, LimitsOfTheFirstFourValues) {
  struct row {
    std::array<uint16_t, 8> v;
    int expected;
  };
  const row rows[] = {
      {{300, 700, 500, 500, 0, 0, 0, 0}, 0},      // the ends are valid; values 5..8 are not looked at
      {{299, 500, 500, 500, 500, 500, 500, 500}, -1},
      {{500, 500, 500, 701, 500, 500, 500, 500}, -1},
      {{500, 500, 500, 500, 9999, 0, 0, 0}, 0},
  };
  for (const row& r : rows) EXPECT_EQ(mx4172_fdt_base_fail_check(r.v.data()), r.expected);
}

TEST(Mx4132FdtBase, MinimumAndFingerUpUpdates) {
  mx4132_cfg_init();  // four blocks
  FDT4132 = mx4132_fdt_t{};
  const uint16_t minima[8] = {530, 31, 30, 0, 0, 0, 0, 0};
  mx4132_fdt_base_Min_Updata(minima);
  EXPECT_EQ(FDT4132.fdt_down_base[0], 500);
  EXPECT_EQ(FDT4132.fdt_down_base[1], 1);
  EXPECT_EQ(FDT4132.fdt_down_base[2], 0);  // 30 or less is too small
  EXPECT_EQ(FDT4132.fdt_up_base[0], 500);
  EXPECT_EQ(FDT4132.fdt_down_base_crc, mx4132_crc16_words(FDT4132.fdt_down_base, 4));
  EXPECT_EQ(FDT4132.fdt_up_base_crc, mx4132_crc16_words(FDT4132.fdt_up_base, 4));

  // After a finger-up: per block max(base, average of the three readings - 30).
  const uint16_t base[4] = {450, 500, 480, 600};
  for (int i = 0; i < 4; ++i) FDT4132.fdt_down_base[i] = base[i];
  const uint16_t history[3][4] = {{500, 500, 500, 500}, {510, 510, 511, 400}, {520, 520, 520, 400}};
  for (int k = 0; k < 3; ++k)
    for (int i = 0; i < 4; ++i) FDT4132.fdt_raw_history[k][i] = history[k][i];
  mx4132_fdt_base_Update();
  EXPECT_EQ(FDT4132.fdt_down_base[0], 480);  // 510 - 30
  EXPECT_EQ(FDT4132.fdt_down_base[1], 500);  // the base stands
  EXPECT_EQ(FDT4132.fdt_down_base[2], 480);
  EXPECT_EQ(FDT4132.fdt_down_base[3], 600);
  EXPECT_EQ(FDT4132.fdt_up_base[0], 480);
}

TEST_F(Mx4132Fdt, StableUpdateOutOfLimitsStillTakesTheMinima) {
  mx4132_cfg_init();
  chip_->mutable_profile().fdt.block_offset = {260, -80, -90, -90, 0, 0, 0, 0};
  EXPECT_EQ(mx4132_fdt_base_Stable_Update(10), -1);
  EXPECT_EQ(logs().count("fdt data error"), 3u);
  EXPECT_GT(FDT4132.fdt_down_base[0], 670);
  EXPECT_EQ(FDT4132.fdt_down_base_crc, mx4132_crc16_words(FDT4132.fdt_down_base, 4));
}

TEST_F(Mx4132Fdt, StableUpdateWithoutAnyDacKeepsTheBases) {
  mx4132_cfg_init();
  chipsim::fdt_model& f = chip_->mutable_profile().fdt;
  f.slope = 0;
  f.level_at_ref = 1020;  // never near 512
  for (int i = 0; i < 4; ++i) FDT4132.fdt_down_base[i] = FDT4132.fdt_up_base[i] = 470;
  EXPECT_EQ(mx4132_fdt_base_Stable_Update(10), -1);
  EXPECT_EQ(logs().count("fail to get dac, pls check module"), 3u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(FDT4132.fdt_down_base[i], 470);
}

TEST_F(Mx4132Fdt, StableUpdateStopsAfterThreeStableReadings) {
  mx4132_cfg_init();
  record();
  ASSERT_EQ(mx4132_fdt_base_Stable_Update(10), 0);
  // Two DAC tries (27, 28), then three readings.
  EXPECT_EQ(count("sram_write 1885 0001"), 5u);
}

TEST_F(Mx4132Fdt, CorruptedBaseCheckReportsEveryBit) {
  bring_up();
  EXPECT_EQ(mx4132_wrong_base_check(), 0);
  const mx4132_fdt_t good = FDT4132;

  for (int i = 0; i < 4; ++i) FDT4132.fdt_down_base[i] = FDT4132.fdt_up_base[i] = 512;
  FDT4132.fdt_down_base_crc = mx4132_crc16_words(FDT4132.fdt_down_base, 4);
  FDT4132.fdt_up_base_crc = mx4132_crc16_words(FDT4132.fdt_up_base, 4);
  EXPECT_EQ(mx4132_wrong_base_check(), 0x0C);

  FDT4132 = good;
  FDT4132.fdt_down_base[1] ^= 1;  // no longer matches its CRC
  EXPECT_EQ(mx4132_wrong_base_check(), 0x10);

  FDT4132 = good;
  FDT4132.fdt_up_base[2] ^= 1;
  EXPECT_EQ(mx4132_wrong_base_check(), 0x20);

  // A down base out of its limits with a good CRC: 0x100 is part of the
  // result (the check once returned only the low 8 bits and dropped it).
  FDT4132 = good;
  for (int i = 0; i < 4; ++i) FDT4132.fdt_down_base[i] = 250;
  FDT4132.fdt_down_base_crc = mx4132_crc16_words(FDT4132.fdt_down_base, 4);
  EXPECT_EQ(mx4132_wrong_base_check(), 0x100);

  // A corrupted image base: 0x200, likewise returned.
  FDT4132 = good;
  mx4132_img_base[3] ^= 0x40;
  EXPECT_EQ(mx4132_wrong_base_check(), 0x200);
  mx4132_img_base[3] ^= 0x40;

  // A base whose middle rose above the calibration's: 0x40.
  REG4132.avg_middle = static_cast<uint16_t>(REG4132.avg_middle - 40);
  EXPECT_EQ(mx4132_wrong_base_check() & 0x40, 0x40);
  // The current image's middle below the calibration's, the image alike
  // the base: 0x80.
  REG4132.avg_middle = static_cast<uint16_t>(REG4132.avg_middle + 80);
  EXPECT_EQ(mx4132_wrong_base_check(), 0x80);
}

TEST_F(Mx4132Fdt, DiffDataAveragesOrRebuilds) {
  bring_up();
  uint16_t out = 0xEEEE;
  const int16_t some[4] = {10, 20, 30, 40};
  std::copy(some, some + 4, FDT4132.fdt_diff);
  EXPECT_EQ(mx4132_Get_Diff_Data(&out), 0);
  EXPECT_EQ(out, 25);
  const int16_t negative[4] = {-10, -20, -30, 0};
  std::copy(negative, negative + 4, FDT4132.fdt_diff);
  EXPECT_EQ(mx4132_Get_Diff_Data(&out), 0);
  EXPECT_EQ(out, 0);

  const int16_t low[4] = {10, -51, 30, 40};
  std::copy(low, low + 4, FDT4132.fdt_diff);
  out = 0xEEEE;
  record();
  EXPECT_EQ(mx4132_Get_Diff_Data(&out), 0);
  EXPECT_EQ(out, 0xEEEE);  // not written
  for (int i = 0; i < 4; ++i) EXPECT_EQ(FDT4132.fdt_diff[i], 0);
  EXPECT_GT(count("sram_write 1885 0001"), 0u);  // the bases were rebuilt
  EXPECT_EQ(mx4132_Get_Diff_Data(nullptr), -201);
}

}  // namespace
