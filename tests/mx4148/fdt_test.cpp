// mx4148 finger detection: set-up words, automatic and manual detection, the
// DAC search, the bases and the corrupted-base check.
#include "mx4148_sim.h"

namespace {

using Mx4148Fdt = Mx4148Sim;

TEST_F(Mx4148Fdt, SetUpProgramsOnceThenOnlyItsFirstWords) {
  g_driver_log_level = YK_LOG_DEBUG;
  REG4148.fdt_dac = 61;
  record();
  mx4148_fdt_mode_init();
  EXPECT_EQ(writes(0x180C), (std::vector<int>{0x0600}));
  EXPECT_EQ(chip_->sram(0x1801) & 0x7F, 61);
  EXPECT_EQ(chip_->sram(0x1800) & 0x07FE, 8 << 1);
  EXPECT_EQ(chip_->sram(0x1804) & 7, 0);
  EXPECT_EQ(chip_->sram(0x1806) >> 7 & 0x7F, 19);
  EXPECT_EQ(chip_->sram(0x180A) & 0x3FFF, (19 << 7) | 7);
  EXPECT_EQ(chip_->sram(0x180B) & 0x3FFF, (9 << 7) | 17);
  EXPECT_EQ(chip_->sram(0x180D) & 0x3FF, 1000);
  EXPECT_EQ(chip_->sram(0x1808) & 0x7FF, (7 << 8) | 149);
  EXPECT_EQ(chip_->sram(0x00C6), 0x0600);  // behind the gate
  EXPECT_TRUE(in_order({"sfr_write 9A 5A", "sram_write 00C6 0600", "sfr_write 9A 00"}));
  EXPECT_EQ(chip_->sram(0x1880), 0x0E0E);
  EXPECT_EQ(chip_->sram(0x1881), (28 << 8) | 0x82);
  EXPECT_EQ(chip_->sram(0x1884) & 7, 0);
  EXPECT_EQ(REG4148.fdt_param, 0xA1);
  EXPECT_EQ(REG4148.fdt_mode_inited, 1);
  EXPECT_TRUE(logs().has("Write all reg OUT"));

  record();
  FDT4148.fdt_calibrating = 1;
  REG4148.fdt_dac = 40;
  mx4148_fdt_mode_init();
  // The calibration word, the DAC and the trigger count only.
  EXPECT_EQ(writes(0x180C), (std::vector<int>{0x0000}));
  EXPECT_EQ(chip_->sram(0x1801) & 0x7F, 40);
  EXPECT_EQ(writes(0x1881).size(), 1u);
  EXPECT_EQ(writes(0x1880).size(), 0u);
  EXPECT_EQ(writes(0x1804).size(), 0u);
  EXPECT_TRUE(logs().has("mx4148_fdt_mode_init last mode is fdt mode return"));

  // After an image set-up the scan words come back, the one-time ones not.
  FDT4148.fdt_calibrating = 0;
  mx4148_img_mode_init();
  record();
  mx4148_fdt_mode_init();
  EXPECT_EQ(writes(0x1804).size(), 1u);
  EXPECT_EQ(writes(0x1880).size(), 0u);
  EXPECT_TRUE(logs().has("onlywrite DAC Int reg OUT"));
}

TEST_F(Mx4148Fdt, AutoStartWritesTheBaseOfItsDirection) {
  REG4148.fdt_dac = 61;  // the free sensor reads about 540: no event at once
  FDT4148.fdt_down_base = 0x0222;
  FDT4148.fdt_up_base = 0x020B;
  record();
  EXPECT_EQ(mx4148_fdt_auto_start(1), 0);
  EXPECT_TRUE(in_order({"sram_write 1801 ", "sfr_write 9A 5A", "sram_write 00B0 0222", "sfr_write 9A 00",
                        "sram_write 1881 ", "sram_write 1A84 FFFF", "sram_write 1A84 002F", "mode C2"}));
  EXPECT_EQ(frames().back(), "mode C2");
  EXPECT_EQ(chip_->sram(0x1881) & 0x83, 0x81);  // down comparison, automatic
  EXPECT_EQ(REG4148.fdt_direction, 1);
  EXPECT_TRUE(chip_->query().fdt_armed);

  record();
  EXPECT_EQ(mx4148_fdt_auto_start(0), 0);
  EXPECT_EQ(chip_->sram(0x00B0), 0x020B);
  // The chip compares in the down sense in both directions.
  EXPECT_EQ(chip_->sram(0x1881) & 0x83, 0x81);
  EXPECT_EQ(REG4148.fdt_direction, 0);
}

TEST_F(Mx4148Fdt, ManualJudgementTable) {
  bring_up();
  const int r = raw();  // readings dither by +-2 around this
  struct row {
    const char* name;
    int direction;
    int down_offset, up_offset;  // base - r
    int result;
  };
  const row rows[] = {
      {"down: base well above the raw value", 1, 20, 0, 2},
      {"down: base just above, within the delta", 1, 8, 0, 0},
      {"down: base well below: inverse", 1, -20, 0, 16},
      {"up: up base well above the raw value", 0, 0, 20, 2},
      {"up: up base within the delta", 0, 0, -8, 0},
      {"up: the free sensor above the up base", 0, 0, -23, 16},
      {"another direction", 5, -40, -40, 0},
  };
  for (const row& w : rows) {
    FDT4148.fdt_down_base = static_cast<uint16_t>(r + w.down_offset);
    FDT4148.fdt_up_base = static_cast<uint16_t>(r + w.up_offset);
    EXPECT_EQ(mx4148_fdt_manual_check(w.direction), w.result) << w.name;
    EXPECT_NEAR(FDT4148.fdt_last_raw, r, 4) << w.name;
    EXPECT_EQ(FDT4148.fdt_last_diff, FDT4148.fdt_down_base - FDT4148.fdt_last_raw) << w.name;
  }
  // A raw value far above the down base marks the reading broken.
  EXPECT_EQ(FDT4148.fdt_fail_flags, 0);
  FDT4148.fdt_down_base = static_cast<uint16_t>(r - 55);
  mx4148_fdt_manual_check(1);
  EXPECT_EQ(mx4148_fdt_get_fail_flags(), 0);
  FDT4148.fdt_down_base = static_cast<uint16_t>(r - 66);
  EXPECT_EQ(mx4148_fdt_manual_check(1), 16);
  EXPECT_EQ(mx4148_fdt_get_fail_flags(), MX4148_FDT_FAIL_RAW);
  EXPECT_TRUE(logs().has("FDT check raw fail: cur"));

  // The scan itself: manual mode, the trigger, and the chip left idle.
  record();
  mx4148_fdt_manual_start();
  EXPECT_TRUE(in_order({"sram_write 1A84 0008", "sram_write 1881 ", "sram_write 1A83 ", "mode C2", "sram_write 1885 0001",
                        "sram_read 1A82", "sram_write 1A84 0008", "mode 5A"}));
  EXPECT_EQ(chip_->query().mode, chipsim::work_mode::idle);
}

TEST_F(Mx4148Fdt, DacSearchFindsTheCrossingOfFiveHundredAndTwelve) {
  ASSERT_EQ(mx4148_fdt_AutoSDacUpdate(), 0);
  EXPECT_EQ(REG4148.fdt_dac, 61);  // from 60 upwards
  EXPECT_GT(FDT4148.fdt_middle, 512);
  EXPECT_EQ(FDT4148.fdt_calibrating, 0);
  EXPECT_EQ(FDT4148.fdt_last_dac, 61);
  // From above: step down to the crossing, back to the DAC above it.
  REG4148.fdt_dac = 64;
  ASSERT_EQ(mx4148_fdt_AutoSDacUpdate(), 0);
  EXPECT_EQ(REG4148.fdt_dac, 61);
  EXPECT_GT(FDT4148.fdt_middle, 512);
  EXPECT_LT(FDT4148.fdt_middle, 560);

  // While the re-check is on, a DAC that moved by more than one is reported
  // twice in a row at most; the search itself succeeds.
  MX4148_INIT_RE_CHECK = 1;
  FDT4148.fdt_last_dac = 50;
  ASSERT_EQ(mx4148_fdt_AutoSDacUpdate(), 0);
  EXPECT_EQ(FDT4148.fdt_fail_flags, MX4148_FDT_FAIL_DAC);
  EXPECT_EQ(FDT4148.fdt_dac_mismatch, 1);
  ASSERT_EQ(mx4148_fdt_AutoSDacUpdate(), 0);
  EXPECT_EQ(FDT4148.fdt_dac_mismatch, 2);
  FDT4148.fdt_fail_flags = 0;
  ASSERT_EQ(mx4148_fdt_AutoSDacUpdate(), 0);
  EXPECT_EQ(FDT4148.fdt_fail_flags, 0);
  EXPECT_EQ(FDT4148.fdt_last_dac, 61);
  EXPECT_EQ(FDT4148.fdt_dac_mismatch, 0);
  MX4148_INIT_RE_CHECK = 0;
}

// A finger-detect engine that never reads more than a few counts.
class Mx4148Numb : public Mx4148Sim {
  void tune(chipsim::chip_profile* p) override { p->fdt.level_at_ref = -100000; }
};

TEST_F(Mx4148Numb, DacSearchBisectsUpToItsBoundAndFails) {
  EXPECT_EQ(mx4148_fdt_AutoSDacUpdate(), -1);
  // 60, 93, 110, 118, 122, 124, 125, then 126 is out of range.
  EXPECT_EQ(REG4148.fdt_dac, 126);
  EXPECT_EQ(REG4148.fdt_dac_calibrated, 0);
  EXPECT_TRUE(logs().has("mx4148_fdt_AutoSDacUpdate FAIL"));
  // The stable update finds no minimum at all and keeps the old bases.
  FDT4148.fdt_down_base = 480;
  FDT4148.fdt_up_base = 457;
  EXPECT_EQ(mx4148_fdt_base_Stable_Update(10), -1);
  EXPECT_EQ(FDT4148.fdt_down_base, 480);
  EXPECT_EQ(FDT4148.fdt_up_base, 457);
}

TEST_F(Mx4148Fdt, StableBaseFromFreshReadings) {
  ASSERT_EQ(mx4148_fdt_AutoSDacUpdate(), 0);
  record();
  ASSERT_EQ(mx4148_fdt_base_Stable_Update(10), 0);
  // Search (61 above, 60 below, back to 61), then readings at 61 until three
  // in a row held still.
  EXPECT_EQ(count("sram_write 1885 0001"), 2u + 3u);
  EXPECT_EQ(chip_->sram(0x1801) & 0x7F, 61);
  EXPECT_GE(FDT4148.fdt_down_base, 300);
  EXPECT_LE(FDT4148.fdt_down_base, 700);
  // The search's last scan ran at 60; a base read from it would sit a DAC
  // step (40 counts) low and raise invalid-base interrupts at once.
  EXPECT_NEAR(FDT4148.fdt_down_base, FDT4148.fdt_middle, 5);
  EXPECT_EQ(FDT4148.fdt_up_base, FDT4148.fdt_down_base - 23);
  mx4148_fdt_auto_start(1);
  wait_ms(100);
  EXPECT_EQ(chip_->flags() & 0x12, 0);

  mx4148_fdt_base_Min_Updata(15);
  EXPECT_EQ(FDT4148.fdt_down_base, 15);
  EXPECT_EQ(FDT4148.fdt_up_base, 0);
}

// The stable update again, with a finger that comes or goes right after its
// DAC search: the search time is measured on a first run.
TEST_F(Mx4148Fdt, StableBaseRefusesMinimaOutOfRange) {
  ASSERT_EQ(mx4148_fdt_AutoSDacUpdate(), 0);
  const int64_t t0 = now_ns();
  ASSERT_EQ(mx4148_fdt_AutoSDacUpdate(), 0);
  const uint32_t search_ms = static_cast<uint32_t>((now_ns() - t0) / 1000000);
  const uint16_t down = FDT4148.fdt_down_base = 530, up = FDT4148.fdt_up_base = 507;

  // A heavy finger after the search: 61 x 150 counts below: out of range.
  chipsim::touch_request t;
  t.seed = 5;
  t.pressure = 2.0f;
  t.track = {{0, 0, 0, 2.0f, false}, {search_ms + 1, 0, 0, 2.0f, true}};
  ASSERT_EQ(chip_->place(t), 0);
  MX4148_INIT_RE_CHECK = 1;
  EXPECT_EQ(mx4148_fdt_base_Stable_Update(10), -3);
  EXPECT_EQ(FDT4148.fdt_fail_flags, MX4148_FDT_FAIL_RAW);
  EXPECT_EQ(FDT4148.fdt_down_base, down);
  MX4148_INIT_RE_CHECK = 0;
  FDT4148.fdt_fail_flags = 0;

  // A finger during the search that lifts before the readings: the new
  // minimum lies far above the level the DAC was found at.
  place();
  REG4148.fdt_dac = 61;
  const int64_t t1 = now_ns();
  ASSERT_EQ(mx4148_fdt_AutoSDacUpdate(), 0);
  const uint32_t finger_search_ms = static_cast<uint32_t>((now_ns() - t1) / 1000000);
  const uint8_t finger_dac = REG4148.fdt_dac;
  EXPECT_GT(finger_dac, 61);
  REG4148.fdt_dac = 61;
  t.pressure = 1.0f;
  t.track = {{finger_search_ms + 1, 0, 0, 1.0f, false}};
  ASSERT_EQ(chip_->place(t), 0);
  EXPECT_EQ(mx4148_fdt_base_Stable_Update(10), -2);
  EXPECT_EQ(REG4148.fdt_dac, finger_dac);
  EXPECT_EQ(FDT4148.fdt_down_base, down);
  EXPECT_EQ(FDT4148.fdt_up_base, up);
  EXPECT_TRUE(logs().has("Too much difference for baseline("));
}

TEST_F(Mx4148Fdt, WrongBaseCheckComparesTheImageMiddles) {
  bring_up();
  const uint16_t middle = Img_Get_Avg_Middle_4148(mx4148_img_base);
  struct row {
    int avg_middle;
    uint16_t bits;
  };
  for (const row& w : {row{middle, 0}, row{middle - 30, MX4148_BASE_IMG_UP}, row{middle + 30, MX4148_BASE_IMG_DOWN},
                       row{middle - 20, 0}, row{middle + 20, 0}}) {
    REG4148.avg_middle = static_cast<uint16_t>(w.avg_middle);
    EXPECT_EQ(mx4148_wrong_base_check(), w.bits) << w.avg_middle;
  }
  // Before any calibration avg_middle is 0: a base above it, but no image
  // can lie below 0 - 25.
  REG4148.avg_middle = 0;
  EXPECT_EQ(mx4148_wrong_base_check(), MX4148_BASE_IMG_UP);
}

}  // namespace
