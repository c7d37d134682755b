// The family constructors, each run once (the registry also runs each once).
#include <gtest/gtest.h>

#include "chips/mx4132/mx4132.h"
#include "chips/mx4148/mx4148.h"
#include "chips/sx41xx/sx41xx.h"

namespace {

TEST(FamilyConstructors, ResetTheStateFillTheEntrySlotsAndRegister) {
  REG4132.S_DAC_Auto = 1;
  mx4132_fdt_param = 0xA3;
  sx41xx_fdt_param = 0xA4;
  sx41xx_state.nav_regs_stale = 1;
  REG4148.fdt_min_base = 123;
  REG4148.S_DAC_Auto = 1;

  EXPECT_EQ(__mx4132_init__(), 0);
  EXPECT_EQ(__sx41xx_init__(), 0);
  EXPECT_EQ(__mx4148_init__(), 0);

  EXPECT_EQ(mx4132_device.probe_id, &mx4132_probe_id);
  EXPECT_EQ(sx41xx_device.probe_id, &sx41xx_probe_id);
  EXPECT_EQ(mx4148_device.probe_id, &mx4148_probe_id);
  EXPECT_EQ(sx41xx_device.free_chip, &sx41xx_free_chip);
  EXPECT_EQ(mx4132_device.free_chip, nullptr);
  EXPECT_EQ(mx4148_device.free_chip, nullptr);
  // Every family has its init_chip.
  EXPECT_EQ(mx4132_device.init_chip, &mx4132_init_chip);
  EXPECT_EQ(sx41xx_device.init_chip, &sx41xx_init_chip);
  EXPECT_EQ(mx4148_device.init_chip, &mx4148_init_chip);
  for (const yk_device_t* d : {&mx4132_device, &sx41xx_device, &mx4148_device}) {
    EXPECT_EQ(d->soft_reset_chip, nullptr);
    EXPECT_EQ(d->query_event_status, nullptr);
    EXPECT_NE(d->next, nullptr);  // linked by the registry
  }

  EXPECT_EQ(REG4132.S_DAC_Auto, 54);
  EXPECT_EQ(mx4132_fdt_param, 0xA0);
  EXPECT_EQ(sx41xx_fdt_param, 0xA0);
  EXPECT_EQ(sx41xx_state.nav_regs_stale, 0);
  EXPECT_EQ(REG4148.fdt_min_base, 0);
  EXPECT_EQ(REG4148.S_DAC_Auto, 52);
  EXPECT_EQ(yk_device_register(nullptr), -201);
}

// The routines init_chip will put into the slots have the slots' types.
TEST(FamilySlots, RoutinesFitTheirSlots) {
  yk_device_t d{};
  d.config_spi_mode = mx4132_config_spi_mode;
  d.soft_reset_chip = mx4132_soft_reset_chip;
  d.sfr_write_app = mx4132_sfr_write_app;
  d.sfr_read_app = mx4132_sfr_read_app;
  d.sram_write_bulk = mx4132_sram_write_bulk;
  d.sram_read_bulk = mx4132_sram_read_bulk;
  d.config_spi_mode = sx41xx_config_spi_mode;
  d.soft_reset_chip = sx41xx_soft_reset_chip;
  d.sfr_write_app = sx41xx_sfr_write_app;
  d.sfr_read_app = sx41xx_sfr_read_app;
  d.sram_write_bulk = sx41xx_sram_write_bulk;
  d.sram_read_bulk = sx41xx_sram_read_bulk;
  d.soft_reset_chip = mx4148_soft_reset_chip;
  d.sfr_write_app = mx4148_sfr_write_app;
  d.sfr_read_app = mx4148_sfr_read_app;
  d.sram_write_bulk = mx4148_sram_write_bulk;
  d.sram_read_bulk = mx4148_sram_read_bulk;
  EXPECT_NE(d.sram_read_bulk, nullptr);
}

}  // namespace
