// Liveness, ESD recovery and the ESD checks of the sx41xx driver on the
// simulated chip, and the factory tests.
#include <algorithm>

#include "sx41xx_rig.h"

namespace {

class Sx41xxHealth : public Sx41xxRig {};

using chipsim::fault_kind;

TEST_F(Sx41xxHealth, AliveChipsPassAndAreRearmed) {
  for (const sx41xx_part& part : sx41xx_parts()) {
    SCOPED_TRACE(part.profile);
    fresh();
    bring_up_ok(part.profile);
    EXPECT_EQ(sx41xx_check_alive(), 0);
    EXPECT_TRUE(chip->query().fdt_armed);
    EXPECT_TRUE(chip->query().fdt_down);
  }
}

TEST_F(Sx41xxHealth, FrozenOrSilentChipsAreDead) {
  bring_up_ok("sx4164");
  log_capture& log = logs();
  g_driver_log_level = 2;
  // Frozen readings: every store/compare round fails, five of them when the
  // id answers at once.
  ASSERT_EQ(chip->inject({fault_kind::freeze_fdt, 0, 0}), 0);
  EXPECT_EQ(sx41xx_check_alive(), YK_ERR_DEAD_DEVICE);
  EXPECT_EQ(log.count("sx41xx_fdt_esd_manual_check failed,try again"), 5u);
  // The id answering only at the third read leaves three rounds.
  ASSERT_EQ(chip->inject({fault_kind::chip_id_lost, 2, 0x1234}), 0);
  EXPECT_EQ(sx41xx_check_alive(), YK_ERR_DEAD_DEVICE);
  EXPECT_EQ(log.count("sx41xx_fdt_esd_manual_check failed,try again"), 5u + 3u);
  // No id at all: dead without any scan.
  ASSERT_EQ(chip->inject({fault_kind::clear_all, 0, 0}), 0);
  ASSERT_EQ(chip->inject({fault_kind::chip_id_lost, 5, 0x0000}), 0);
  const uint32_t scans = chip->query().fdt_scans;
  EXPECT_EQ(sx41xx_check_alive(), YK_ERR_DEAD_DEVICE);
  EXPECT_TRUE(log.has("failed to get chip id"));
  EXPECT_EQ(chip->query().fdt_scans, scans);
  // Healthy again.
  EXPECT_EQ(sx41xx_check_alive(), 0);
}

TEST_F(Sx41xxHealth, EsdManualScans) {
  bring_up_ok("sx4156");
  EXPECT_EQ(sx41xx_fdt_esd_manual_check(1), 0);
  EXPECT_EQ(sx41xx_fdt_esd_manual_check(0), 0);  // the engine's noise moves the values
  ASSERT_EQ(chip->inject({fault_kind::freeze_fdt, 0, 0}), 0);
  EXPECT_EQ(sx41xx_fdt_esd_manual_check(0), -1);
  EXPECT_EQ(sx41xx_fdt_esd_manual_check(1), 0);  // storing does not compare
}

TEST_F(Sx41xxHealth, RecoveryReprogramsAndProvesTheChip) {
  for (fault_kind fault : {fault_kind::reset, fault_kind::scramble}) {
    SCOPED_TRACE(static_cast<int>(fault));
    fresh();
    bring_up_ok("sx4164");
    ASSERT_EQ(chip->inject({fault, 0, 5}), 0);
    chip->latch(chipsim::INT_ESD);
    ASSERT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_ESD);
    EXPECT_EQ(sx41xx_esd_handle(), 0);
    EXPECT_EQ(sx41xx_init_re_check, 0);
    EXPECT_EQ(sx41xx_device_mode, YK_DEVICE_MODE_IDLE);
    EXPECT_EQ(Sx41xx_cfg.tx_on, 1);
    EXPECT_EQ(chip->sram(0x1880), (95 << 8) | 100);
    EXPECT_EQ(chip->sram(0x1811), 0x01FE);
    EXPECT_EQ(chip->sfr(0xC6), 1);
    // The sensor works again.
    sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
    EXPECT_EQ(touch(), YK_EVENT_STAT_FINGER_TOUCH);
  }
}

TEST_F(Sx41xxHealth, RecoveryFailsOnAFrozenEngine) {
  bring_up_ok("sx4133");
  log_capture& log = logs();
  ASSERT_EQ(chip->inject({fault_kind::freeze_fdt, 0, 0}), 0);
  EXPECT_EQ(sx41xx_esd_handle(), -1);
  EXPECT_TRUE(log.has("check failure."));
  EXPECT_EQ(sx41xx_init_re_check, 0);
}

TEST_F(Sx41xxHealth, InterruptCheck) {
  bring_up_ok("sx4156");
  const sx41xx_fdt_state_t before = sx41xx_fdt;
  sx41xx_device_mode = YK_DEVICE_MODE_WAIT_TOUCH;
  EXPECT_EQ(sx41xx_fdt_esd_interrupt_check(), 0);
  EXPECT_TRUE(std::equal(std::begin(before.fdt_down_base), std::end(before.fdt_down_base), sx41xx_fdt.fdt_down_base));
  EXPECT_TRUE(std::equal(std::begin(before.fdt_up_base), std::end(before.fdt_up_base), sx41xx_fdt.fdt_up_base));
  EXPECT_EQ(sx41xx_device_mode, YK_DEVICE_MODE_IDLE);
  EXPECT_EQ(Sx41xx_cfg.tx_on, 1);
  // A chip whose closed-transmitter readings stay far above the moved down
  // base never raises finger down.
  log_capture& log = logs();
  chip->mutable_profile().fdt.tx_off_rise = 400;
  EXPECT_EQ(sx41xx_fdt_esd_interrupt_check(), -1);
  EXPECT_TRUE(log.has("fdt down irq check failure."));
  // A low up base stops at 0 rather than wrapping.
  chip->mutable_profile().fdt.tx_off_rise = 15;
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) sx41xx_fdt.fdt_up_base[i] = 150;
  EXPECT_EQ(sx41xx_fdt_esd_interrupt_check(), 0);
  EXPECT_EQ(sx41xx_fdt.fdt_up_base[0], 150);
}

// ---- factory tests ----

class Sx41xxFactory : public Sx41xxRig {};

TEST_F(Sx41xxFactory, RegisterTest) {
  bring_up_ok("sx4164");
  EXPECT_EQ(sx41xx_register_test(1), 0);  // the reset value 0x7F
  EXPECT_EQ(sx41xx_register_test(0), 0);  // 0x3A written and read back
  EXPECT_EQ(sx41xx_register_test(1), -1);
  ASSERT_EQ(chip->inject({fault_kind::reset, 0, 0}), 0);
  EXPECT_EQ(sx41xx_register_test(1), 0);
}

TEST_F(Sx41xxFactory, SpiTest) {
  bring_up_ok("sx4172");
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  EXPECT_EQ(sx41xx_spi_test(), 0);
  log_capture& log = logs();
  g_driver_log_level = 2;
  ASSERT_EQ(chip->inject({fault_kind::chip_id_lost, 8, 0x4164}), 0);  // the mapped id is not the sub-id
  sx41xx_config_device_mode(YK_DEVICE_MODE_IDLE);
  sx41xx_device_mode = YK_DEVICE_MODE_WAIT_TOUCH;
  EXPECT_EQ(sx41xx_spi_test(), YK_ERR_IO);
  EXPECT_EQ(log.count("Get chipid failed, try again"), 7u);
  EXPECT_TRUE(chip->query().fdt_armed);  // the device mode was restored
}

TEST_F(Sx41xxFactory, DeadPixelTestOnEveryPart) {
  for (const sx41xx_part& part : sx41xx_parts()) {
    SCOPED_TRACE(part.profile);
    fresh();
    bring_up_ok(part.profile);
    const size_t live = trusty::host::heap_live_blocks();
    EXPECT_EQ(sx41xx_dead_pixel_test(0), 0);
    EXPECT_EQ(Sx41xx_cfg.tx_on, 1);
    EXPECT_EQ(trusty::host::heap_live_blocks(), live);
    EXPECT_EQ(sx41xx_checker_board_test(), 0);
  }
}

TEST_F(Sx41xxFactory, DeadPixelsFailTheTests) {
  bring_up_ok("sx4156");  // limit 100
  ASSERT_EQ(chip->inject({fault_kind::dead_pixels, 30, 1}), 0);
  EXPECT_EQ(sx41xx_dead_pixel_test(0), 0);
  EXPECT_EQ(sx41xx_checker_board_test(), 0);  // at most 30 far from the average
  ASSERT_EQ(chip->inject({fault_kind::dead_pixels, 300, 2}), 0);
  EXPECT_EQ(sx41xx_dead_pixel_test(0), -1);
  EXPECT_EQ(sx41xx_checker_board_test(), -1);
}

// The smallest dead-pixel fault of seed that kills exactly `inner` distinct
// inner pixels of a columns x rows sensor (the simulator's placement).
uint32_t dead_count_for(uint32_t seed, uint64_t profile_seed, int columns, int rows, size_t inner) {
  const uint32_t area = static_cast<uint32_t>(columns * rows);
  std::vector<bool> dead(area);
  size_t hits = 0;
  for (uint32_t count = 1; count < area; ++count) {
    const uint32_t idx = chipsim::sim_hash(profile_seed ^ seed, count - 1, 0xDE, 0) % area;
    const int x = static_cast<int>(idx) % columns, y = static_cast<int>(idx) / columns;
    if (!dead[idx] && x > 0 && y > 0 && x < columns - 1 && y < rows - 1) ++hits;
    dead[idx] = true;
    if (hits == inner) return count;
  }
  return 0;
}

TEST_F(Sx41xxFactory, LimitsAreInclusive) {
  // 0x4156: at most 100 bad pixels pass the dead-pixel test; the checker
  // board allows 30 pixels far from the average.
  struct row {
    size_t dead;
    int dead_pixel, checker;
  };
  for (const row& w : {row{30, 0, 0}, row{31, 0, -1}, row{100, 0, -1}, row{101, -1, -1}}) {
    SCOPED_TRACE(w.dead);
    fresh();
    bring_up_ok("sx4156");
    const uint32_t count = dead_count_for(4, chip->profile().seed, 56, 56, w.dead);
    ASSERT_NE(count, 0u);
    ASSERT_EQ(chip->inject({fault_kind::dead_pixels, count, 4}), 0);
    EXPECT_EQ(sx41xx_dead_pixel_test(0), w.dead_pixel);
    EXPECT_EQ(sx41xx_checker_board_test(), w.checker);
  }
}

TEST_F(Sx41xxFactory, AllSaturatedImageIsJudgedByTheInvalidCount) {
  bring_up_ok("sx4133");
  chip->mutable_profile().image.level_at_ref = 9000;
  log_capture& log = logs();
  g_driver_log_level = 2;
  EXPECT_EQ(sx41xx_dead_pixel_test(0), -1);
  EXPECT_FALSE(log.has("maxval:"));  // nothing valid to average
}

TEST_F(Sx41xxFactory, SpecialScanNeedsADacToLower) {
  bring_up_ok("sx4156");
  std::vector<uint8_t> buf(56 * 56 * 2, 0xEE);
  const uint32_t scans = chip->query().image_scans;
  EXPECT_EQ(sx41xx_img_special_scan_start(buf.data(), sx41xx_state.img_dac), YK_ERR_BAD_PARAMS);
  EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(chip->query().image_scans, scans);
  // Lowered by 11 steps of 50 counts.
  ASSERT_EQ(sx41xx_img_special_scan_start(buf.data(), 11), 0);
  EXPECT_EQ(chip->query().image_scans, scans + 1);
  EXPECT_EQ(chip->sram(0x1801) & 0x7F, sx41xx_state.img_dac - 11);
  // And a test whose reduced DAC would go below 0 fails instead of judging a stale frame.
  Sx41xx_cfg.Dac_Minus = sx41xx_state.img_dac;
  EXPECT_EQ(sx41xx_dead_pixel_test(0), -1);
  EXPECT_EQ(Sx41xx_cfg.tx_on, 1);
}

TEST_F(Sx41xxFactory, OutOfMemory) {
  bring_up_ok("sx4164");
  trusty::host::heap_fail_all(true);
  EXPECT_EQ(sx41xx_dead_pixel_test(0), YK_ERR_NO_MEMORY);
  EXPECT_EQ(sx41xx_checker_board_test(), YK_ERR_NO_MEMORY);
  trusty::host::heap_fail_all(false);
  EXPECT_EQ(Sx41xx_cfg.tx_on, 1);
}

}  // namespace
