// mx4132 liveness, ESD manual scans and ESD recovery on the simulated chip.
#include "chips/mx4132/health.h"

#include "chips/mx4132/factory.h"
#include "mx4132_sim.h"
#include "trusty_host/spi_bus.h"
#include "yk_ta/common/config.h"
#include "yk_ta/core/trustlet_core.h"

namespace {

using Mx4132Health = Mx4132Sim;
using chipsim::fault_kind;

// Manual scans started (the manual trigger word).
constexpr const char* MANUAL_SCAN = "sram_write 1885 0001";

TEST_F(Mx4132Health, InitFillsTheHealthAndTestSlots) {
  bring_up();
  const yk_device_t& d = mx4132_device;
  EXPECT_EQ(d.esd_handle, &mx4132_ESD_Handle);
  EXPECT_EQ(d.check_alive, &mx4132_check_alive);
  EXPECT_EQ(d.register_test, &mx4132_register_test);
  EXPECT_EQ(d.spi_test, &mx4132_spi_test);
  EXPECT_EQ(d.dead_pixel_test, &mx4132_dead_pixel_test);
  EXPECT_EQ(d.checker_board_test, &mx4132_checker_board_test);
  // The core's commands reach them through the current device.
  EXPECT_EQ(yk_trustlet_check_health(1), 0);
  EXPECT_EQ(yk_trustlet_esd_handle(), 0);
  EXPECT_EQ(yk_trustlet_checker_board(), 0);
}

TEST_F(Mx4132Health, EsdManualScanTellsAConvertingEngineFromAFrozenOne) {
  bring_up();
  EXPECT_EQ(mx4132_FDT_ESD_Manual_Check(1), 0);
  const chipsim::chip_state s = chip_->query();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(FDT4132.fdt_esd_ref[i], s.fdt_raw[i]) << i;
  EXPECT_EQ(mx4132_FDT_ESD_Manual_Check(0), 0);  // the engine's noise: alive

  // The same values again: frozen.
  chip_->inject({fault_kind::freeze_fdt, 1, 0});
  EXPECT_EQ(mx4132_FDT_ESD_Manual_Check(0), -1);
  EXPECT_TRUE(logs().has("'mx4132_FDT_ESD_Manual_Check ESD FAIL RESET CHIP"));
  EXPECT_TRUE(logs().has("'mx4132_FDT_ESD_Manual_Check RETURN:-1"));

  // One block that moved is enough.
  chip_->inject({fault_kind::freeze_fdt, 1, 0});
  FDT4132.fdt_esd_ref[2] = static_cast<uint16_t>(FDT4132.fdt_esd_ref[2] + 1);
  EXPECT_EQ(mx4132_FDT_ESD_Manual_Check(0), 0);

  // A first value of 0 (a link that answers nothing) fails even though it moved.
  chip_->inject({fault_kind::spi_errors, 1000, 5});
  EXPECT_EQ(mx4132_FDT_ESD_Manual_Check(0), -1);
  EXPECT_EQ(FDT4132.fdt_esd_ref[0], 0);  // the reference follows the scan
  chip_->inject({fault_kind::clear_all, 0, 0});
  // Storing never judges.
  chip_->inject({fault_kind::freeze_fdt, 1, 0});
  EXPECT_EQ(mx4132_FDT_ESD_Manual_Check(1), 0);
}

TEST_F(Mx4132SmicSim, EsdManualScanReadsTheSmicResultArea) {
  // The SMIC part keeps its raw values at 0xE8; the scan must find them there.
  bring_up();
  ASSERT_EQ(mx4132_smic_flag, MX4132_SMIC_FLAG);
  record();
  EXPECT_EQ(mx4132_FDT_ESD_Manual_Check(1), 0);
  EXPECT_EQ(FDT4132.fdt_esd_ref[0], chip_->query().fdt_raw[0]);
  EXPECT_NE(FDT4132.fdt_esd_ref[0], 0);
  EXPECT_EQ(mx4132_FDT_ESD_Manual_Check(0), 0);
}

TEST_F(Mx4132Health, Liveness) {
  bring_up();
  record();
  EXPECT_EQ(mx4132_check_alive(), 0);
  EXPECT_EQ(count(MANUAL_SCAN), 2u);  // one store, one compare
  EXPECT_EQ(logs().count("failed,try again"), 0u);
  // Detection runs again afterwards, in the direction it was armed for.
  EXPECT_EQ(frames().back(), "mode C2");
  EXPECT_TRUE(chip_->query().fdt_armed);
  EXPECT_TRUE(chip_->query().fdt_down);
  mx4132_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  record();
  EXPECT_EQ(mx4132_check_alive(), 0);
  EXPECT_EQ(frames().back(), "mode C2");
  EXPECT_FALSE(chip_->query().fdt_down);  // (an empty sensor fires finger-up at once)

  // A frozen engine that comes back after the first round.
  chip_->inject({fault_kind::freeze_fdt, 3, 0});
  EXPECT_EQ(mx4132_check_alive(), 0);
  EXPECT_EQ(logs().count("mx4132_FDT_ESD_Manual_Check failed,try again(1/6)."), 1u);

  // Frozen for good: eight rounds, seven retry records, dead.
  chip_->inject({fault_kind::freeze_fdt, 0, 0});
  record();
  EXPECT_EQ(mx4132_check_alive(), YK_ERR_DEAD_DEVICE);
  EXPECT_EQ(count(MANUAL_SCAN), 16u);
  EXPECT_TRUE(logs().has("failed,try again(7/6)."));
  EXPECT_FALSE(logs().has("failed,try again(8/6)."));
}

TEST_F(Mx4132Health, LivenessWithoutTheChipOrItsImages) {
  bring_up();
  // A wrong id: dead at once, no image or finger-detect scan.
  chip_->inject({fault_kind::chip_id_lost, 100, 0x1234});
  record();
  EXPECT_EQ(mx4132_check_alive(), YK_ERR_DEAD_DEVICE);
  EXPECT_EQ(count(MANUAL_SCAN), 0u);
  EXPECT_EQ(count("mode C4"), 0u);
  chip_->inject({fault_kind::clear_all, 0, 0});

  // The lenient dead-pixel test has no second image when the DAC cannot
  // step down: dead, without a finger-detect scan.
  REG4132.S_DAC_Auto = 1;
  record();
  EXPECT_EQ(mx4132_check_alive(), YK_ERR_DEAD_DEVICE);
  EXPECT_EQ(count(MANUAL_SCAN), 0u);
}

TEST_F(Mx4132Health, RecoveryReprogramsTheChipAndArmsFingerDown) {
  bring_up();
  MX4132_INIT_RE_CHECK = 0;
  chip_->inject({fault_kind::scramble, 0, 3});
  mx4132_fdt_param = 0xA1;  // the driver still believes its set-up is there
  REG4132.img_mode_inited = REG4132.fdt_mode_inited = 1;
  record();
  EXPECT_EQ(mx4132_ESD_Handle(), 0);
  EXPECT_EQ(MX4132_INIT_RE_CHECK, 0);  // the configuration's value is back
  EXPECT_TRUE(logs().has("mx4132_ESD_Handle ENTER"));
  EXPECT_TRUE(logs().has("mx4132_FDT_ESD_Handle loop:0 MX4132_INIT_RE_CHECK  = 1"));
  EXPECT_TRUE(logs().has("mx4132_FDT_ESD_Handle initial pass"));
  EXPECT_TRUE(logs().has("mx4132_FDT_ESD_Handle RETURN ret:0"));
  EXPECT_TRUE(logs().has("mx4132_ESD_Handle return"));
  // Flags cleared, SPI mode, set-up written and read back, store, arm, compare.
  EXPECT_TRUE(in_order({"sram_write 1A84 FFFF", "sfr_write C6 01", "sram_write 1801 ", "sram_read 1801",
                        MANUAL_SCAN, "mode C2", MANUAL_SCAN, "mode C2"}));
  EXPECT_EQ(chip_->sfr(0xC6), 1);
  EXPECT_EQ(chip_->sram(0x1880), (45 << 8) | 50);  // the deltas are back
  EXPECT_EQ(REG4132.img_mode_inited, 1);
  EXPECT_EQ(REG4132.fdt_mode_inited, 1);
  EXPECT_EQ(mx4132_fdt_param, 0xA1);
  const chipsim::chip_state s = chip_->query();
  EXPECT_TRUE(s.fdt_armed);
  EXPECT_TRUE(s.fdt_down);

  // The chip works again: a touch is seen.
  mx4132_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  place();
  wait_ms(40);
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_FINGER_TOUCH);

  // A write-verify switch of 1 from the configuration survives the recovery.
  MX4132_INIT_RE_CHECK = 1;
  chip_->lift();
  EXPECT_EQ(mx4132_ESD_Handle(), 0);
  EXPECT_EQ(MX4132_INIT_RE_CHECK, 1);
  MX4132_INIT_RE_CHECK = 0;
}

TEST_F(Mx4132Health, RecoveryFails) {
  bring_up();
  // A frozen engine: reprogrammed, but the compare finds no conversion.
  chip_->inject({fault_kind::freeze_fdt, 0, 0});
  EXPECT_EQ(mx4132_ESD_Handle(), -1);
  EXPECT_TRUE(logs().has("initial pass"));
  EXPECT_TRUE(logs().has("RETURN ret:-1"));
  chip_->inject({fault_kind::clear_all, 0, 0});

  // A link that answers nothing: no round's set-up reads back, five rounds,
  // and the recovery fails with the switch restored.
  MX4132_INIT_RE_CHECK = 0;
  chip_->inject({fault_kind::spi_errors, 100000, 5});
  EXPECT_EQ(mx4132_FDT_ESD_Handle(), -1);
  EXPECT_EQ(logs().count("mx4132_FDT_ESD_Handle initial fail"), 5u);
  EXPECT_TRUE(logs().has("loop:4 MX4132_INIT_RE_CHECK  = 2"));
  EXPECT_EQ(MX4132_INIT_RE_CHECK, 0);
}

// The chip behind a link that flips the low bit of every read of one SRAM
// word: that word never reads back as written, the rest works.
class flipping_bus : public trusty::host::spi_bus {
 public:
  flipping_bus(trusty::host::spi_bus* chip, uint16_t address) : chip_(chip), address_(address) {}
  int transfer(const uint8_t* tx, uint8_t* rx, size_t len, uint32_t speed_hz, uint8_t controller) override {
    const int r = chip_->transfer(tx, rx, len, speed_hz, controller);
    if (rx != nullptr && len == 8 && tx[0] == 0x04 && tx[1] == 0xFB && tx[2] == ((address_ >> 8) | 0x80) &&
        tx[3] == (address_ & 0xFF)) {
      rx[7] ^= 1;
    }
    return r;
  }

 private:
  trusty::host::spi_bus* chip_;
  uint16_t address_;
};

TEST_F(Mx4132Health, RecoveryWhoseSetUpNeverReadsBackFails) {
  bring_up();
  flipping_bus bus(trusty::host::spi_get_bus(), 0x1887);
  trusty::host::spi_set_bus(&bus);
  // The engine converts, so the compare passes; the set-up is still wrong.
  EXPECT_EQ(mx4132_FDT_ESD_Handle(), -1);
  EXPECT_EQ(logs().count("mx4132_FDT_ESD_Handle initial fail"), 5u);
  EXPECT_TRUE(logs().has("'mx4132_FDT_ESD_Manual_Check RETURN:0"));
  EXPECT_TRUE(logs().has("mx4132_FDT_ESD_Handle RETURN ret:-1"));
  EXPECT_EQ(MX4132_INIT_RE_CHECK, 0);
  EXPECT_TRUE(chip_->query().fdt_armed);  // detection is armed all the same
  trusty::host::spi_set_bus(chip_.get());
}

}  // namespace
