// mx4148 liveness, ESD recovery and factory tests.
#include "mx4148_sim.h"

namespace {

using Mx4148Health = Mx4148Sim;
using chipsim::fault_kind;

TEST_F(Mx4148Health, LivenessByTheChipId) {
  bring_up();
  record();
  EXPECT_EQ(mx4148_check_alive(), 0);
  EXPECT_EQ(count("sram_read 1A8B x1"), 1u);
  EXPECT_EQ(count_prefix("mode"), 0u);  // no finger-detect test on this family

  // Four lost reads: the fourth read follows a wake and the fifth answers.
  chip_->inject({fault_kind::chip_id_lost, 4, 0});
  record();
  EXPECT_EQ(mx4148_check_alive(), 0);
  EXPECT_EQ(count("sram_read 1A8B x1"), 5u);
  EXPECT_EQ(count("mode 5A"), 2u);
  EXPECT_EQ(logs().count("'change chip mode to idle!"), 2u);

  // No answer: six reads, each of the last three after a wake.
  chip_->inject({fault_kind::chip_id_lost, 100, 0x4132});
  record();
  EXPECT_EQ(mx4148_check_alive(), -205);
  EXPECT_EQ(count("sram_read 1A8B x1"), 6u);
  EXPECT_EQ(count("mode 5A"), 3u);
}

TEST_F(Mx4148Health, EsdManualScansTellALiveEngineFromAFrozenOne) {
  bring_up();
  EXPECT_EQ(mx4148_FDT_ESD_Manual_Check(1), 0);
  EXPECT_EQ(mx4148_FDT_ESD_Manual_Check(0), 0);  // the engine's noise: alive
  chip_->inject({fault_kind::freeze_fdt, 2, 0});
  EXPECT_EQ(mx4148_FDT_ESD_Manual_Check(0), -1);  // the same value again
  EXPECT_TRUE(logs().has("ESD FAIL RESET CHIP"));
  EXPECT_EQ(mx4148_FDT_ESD_Manual_Check(0), -1);
  EXPECT_EQ(mx4148_FDT_ESD_Manual_Check(0), 0);
  // A jump of 61 or more over the reference (or the down base when storing).
  FDT4148.fdt_esd_ref = static_cast<uint16_t>(raw() - 70);
  EXPECT_EQ(mx4148_FDT_ESD_Manual_Check(0), -2);
  FDT4148.fdt_esd_ref = static_cast<uint16_t>(raw() - 40);
  EXPECT_EQ(mx4148_FDT_ESD_Manual_Check(0), 0);
  const uint16_t base = FDT4148.fdt_down_base;
  FDT4148.fdt_down_base = static_cast<uint16_t>(raw() - 70);
  EXPECT_EQ(mx4148_FDT_ESD_Manual_Check(1), -2);
  FDT4148.fdt_down_base = base;
  EXPECT_EQ(mx4148_FDT_ESD_Manual_Check(1), 0);
}

TEST_F(Mx4148Health, InterruptCheckSeesTheInvalidBaseInterrupt) {
  bring_up();
  const uint16_t base = FDT4148.fdt_down_base;
  mx4148_device_mode = YK_DEVICE_MODE_WAIT_TOUCH;
  record();
  EXPECT_EQ(mx4148_FDT_ESD_Interrupt_Check(), 0);
  EXPECT_TRUE(in_order({"sram_write 00B0 019C", "mode C2", "sram_read 1A82", "sram_write 1A84 0010"}));
  EXPECT_EQ(FDT4148.fdt_down_base, base);
  EXPECT_EQ(mx4148_device_mode, YK_DEVICE_MODE_IDLE);
  EXPECT_EQ(chip_->flags() & 0x10, 0);
  // A finger holds the reading below 412 + 14: no invalid-base interrupt
  // within the 21 polls.
  place();
  EXPECT_EQ(mx4148_FDT_ESD_Interrupt_Check(), -4);
  EXPECT_TRUE(logs().has("irq check failure."));
  EXPECT_EQ(FDT4148.fdt_down_base, base);
}

TEST_F(Mx4148Health, RecoveryReprogramsTheChipAndProvesDetection) {
  bring_up();
  // An ESD leaves garbage in the set-up words.
  chip_->inject({fault_kind::scramble, 0, 3});
  record();
  EXPECT_EQ(mx4148_ESD_Handle(), 0);
  EXPECT_EQ(MX4148_INIT_RE_CHECK, 0);
  EXPECT_EQ(FDT4148.fdt_fail_flags, 0);
  EXPECT_TRUE(logs().has("mx4148_Afe_ESD_Handle initial pass"));
  EXPECT_TRUE(logs().has("mx4148_Afe_ESD_Handle...leave, err = 0"));
  // Written with the read-back on, bases rebuilt, engine proved alive.
  EXPECT_TRUE(in_order({"sram_write 1A84 FFFF", "sfr_write C6 01", "sram_write 1801 ", "sram_read 1801", "mode C4",
                        "sram_write 1885 0001", "mode C2", "sram_write 1885 0001", "sram_write 00B0 019C"}));
  EXPECT_EQ(chip_->sram(0x1880), 0x0E0E);
  EXPECT_EQ(chip_->sram(0x1804) & 7, 0);
  EXPECT_EQ(chip_->sfr(0xC6), 1);
  EXPECT_EQ(mx4148_device_mode, YK_DEVICE_MODE_IDLE);
  // The chip works again: a touch is seen.
  mx4148_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  place();
  wait_ms(30);
  EXPECT_EQ(event(), YK_EVENT_STAT_FINGER_TOUCH);
}

TEST_F(Mx4148Health, RecoveryFailsOnAFrozenEngine) {
  bring_up();
  chip_->inject({fault_kind::freeze_fdt, 0, 0});
  // The finger-detect DAC search never sees the reading move, so every
  // round's base update fails in its finger-detect part.
  EXPECT_EQ(mx4148_ESD_Handle(), -2);
  EXPECT_EQ(MX4148_INIT_RE_CHECK, 0);
  EXPECT_EQ(FDT4148.fdt_fail_flags, 0);  // cleared on the way out
  EXPECT_EQ(logs().count("mx4148_Afe_ESD_Handle initial fail"), 3u);
}

TEST_F(Mx4148Health, RegisterTest) {
  bring_up();
  EXPECT_EQ(mx4148_register_test(1), 0);  // the reset value 0x7F
  record();
  EXPECT_EQ(mx4148_register_test(0), 0);
  EXPECT_TRUE(in_order({"mode 5A", "sfr_read FD", "sfr_write FD 5A", "sfr_read FD"}));
  EXPECT_EQ(mx4148_register_test(1), -1);  // no longer the reset value
  mx4148_sfr_write(0xFD, 0x7E);
  EXPECT_EQ(mx4148_register_test(1), -1);
  mx4148_sfr_write(0xFD, 0x7F);
  EXPECT_EQ(mx4148_register_test(1), 0);
  // A link that answers zeros fails the write test.
  chip_->inject({fault_kind::spi_errors, 100, 5});
  EXPECT_EQ(mx4148_register_test(0), -1);
}

TEST_F(Mx4148Health, SpiTest) {
  bring_up();
  record();
  EXPECT_EQ(mx4148_spi_test(), 0);
  EXPECT_EQ(frames().back(), "mode C2");
  EXPECT_EQ(REG4148.fdt_direction, 1);
  chip_->inject({fault_kind::chip_id_lost, 1, 0x1234});
  record();
  EXPECT_EQ(mx4148_spi_test(), -5);
  EXPECT_TRUE(logs().has("got undesired device id 0x1234"));
  EXPECT_EQ(frames().back(), "mode C2");
}

TEST_F(Mx4148Health, DeadPixelTest) {
  // Before initialisation there is nothing to test.
  record();
  EXPECT_EQ(mx4148_dead_pixel_test(0), 0);
  EXPECT_TRUE(frames().empty());
  bring_up();
  record();
  EXPECT_EQ(mx4148_dead_pixel_test(0), 0);
  EXPECT_EQ(count("mode C4"), 2u);  // at the DAC and one step lower
  EXPECT_TRUE(logs().has("'dead_pixel_test_internal': firstcount = 0, diffcount = 0."));
  // Dead pixels read 0: out of range in the normal image, and no difference.
  chip_->inject({fault_kind::dead_pixels, 90, 1});
  EXPECT_EQ(mx4148_dead_pixel_test(0), 0);  // fewer than 100 inside the area
  chip_->inject({fault_kind::dead_pixels, 150, 2});
  EXPECT_EQ(mx4148_dead_pixel_test(0), -1);
  // A DAC that cannot step down gives no second image: the test fails.
  chip_->inject({fault_kind::clear_all, 0, 0});
  REG4148.S_DAC_Auto = 1;
  EXPECT_EQ(mx4148_dead_pixel_test(0), -1);
  // Out of memory: the buffer is named.
  REG4148.S_DAC_Auto = 53;
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(mx4148_dead_pixel_test(0), -12);
  EXPECT_TRUE(logs().has("data malloc failed."));
  trusty::host::heap_fail_nth(3);
  EXPECT_EQ(mx4148_dead_pixel_test(0), -12);
  EXPECT_TRUE(logs().has("datavalue malloc failed."));
}

}  // namespace
