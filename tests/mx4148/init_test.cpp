// Probe and initialisation of the mx4148 driver on the simulated chip.
#include <cstring>

#include "mx4148_sim.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

namespace {

using Mx4148Init = Mx4148Sim;

TEST_F(Mx4148Init, ProbeAndInitDescribeTheChip) {
  __yk_version_init__();
  yk_device_info_t info{};
  ASSERT_EQ(yk_device_probe(0, &info), 0);
  EXPECT_EQ(g_device, &mx4148_device);
  EXPECT_EQ(info.probed_chip_id, 0x4148);
  EXPECT_EQ(info.chip_id, 0);  // until init_chip
  ASSERT_EQ(yk_device_init(&info, 0), 0);

  uint8_t bytes[YK_DEVICE_INFO_SIZE];
  std::memset(bytes, 0xEE, sizeof bytes);
  yk_device_info_encode(&info, bytes);
  const uint8_t expected[YK_DEVICE_INFO_SIZE] = {
      0x48, 0x41,                 // 0: chip id
      0x48, 0x41,                 // 2: probed chip id
      0, 0, 0, 0, 0, 0, 0, 0, 0,  // 4: no serial number on mx4148
      0,                          // 13: spare
      56, 0,                      // 14: columns
      56, 0,                      // 16: rows
      0, 0,                       // 18: no extra rows
  };
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), std::vector<uint8_t>(expected, expected + sizeof expected));
  EXPECT_STREQ(g_versions[YK_VERSION_CHIP], "0x0108-0x0929");

  const yk_device_t& d = mx4148_device;
  EXPECT_EQ(d.esd_handle, &mx4148_ESD_Handle);
  EXPECT_EQ(d.init_chip, &mx4148_init_chip);
  EXPECT_EQ(d.probe_id, &mx4148_probe_id);
  EXPECT_EQ(d.soft_reset_chip, &mx4148_soft_reset_chip);
  EXPECT_EQ(d.sfr_write_app, &mx4148_sfr_write_app);
  EXPECT_EQ(d.sfr_read_app, &mx4148_sfr_read_app);
  EXPECT_EQ(d.sram_write_bulk, &mx4148_sram_write_bulk);
  EXPECT_EQ(d.sram_read_bulk, &mx4148_sram_read_bulk);
  EXPECT_EQ(d.config_power_mode, &mx4148_config_power_mode);
  EXPECT_EQ(d.config_device_mode, &mx4148_config_device_mode);
  EXPECT_EQ(d.config_device_fdt, &mx4148_config_device_fdt);
  EXPECT_EQ(d.query_event_status, &mx4148_query_event_status);
  EXPECT_EQ(d.query_device_status, &mx4148_query_device_status);
  EXPECT_EQ(d.query_finger_status, &mx4148_query_finger_status);
  EXPECT_EQ(d.query_finger_status_simple, &mx4148_query_finger_status_simple);
  EXPECT_EQ(d.query_gesture_status, &mx4148_query_gesture_status);
  EXPECT_EQ(d.read_sensor_data, &mx4148_read_sensor_data);
  EXPECT_EQ(d.read_image, &mx4148_read_image);
  EXPECT_EQ(d.special_img_data_get, &mx4148_Special_img_data_get);
  EXPECT_EQ(d.register_test, &mx4148_register_test);
  EXPECT_EQ(d.spi_test, &mx4148_spi_test);
  EXPECT_EQ(d.dead_pixel_test, &mx4148_dead_pixel_test);
  EXPECT_EQ(d.chip_paramter_init, &mx4148_Chip_Paramter_Init);
  EXPECT_EQ(d.check_alive, &mx4148_check_alive);
  // The family has none of these.
  EXPECT_EQ(d.free_chip, nullptr);
  EXPECT_EQ(d.firmware_check, nullptr);
  EXPECT_EQ(d.config_spi_mode, nullptr);
  EXPECT_EQ(d.chip_control, nullptr);
  EXPECT_EQ(d.reserved, nullptr);
  EXPECT_EQ(d.get_diff_data, nullptr);
  EXPECT_EQ(d.checker_board_test, nullptr);
  EXPECT_EQ(d.device_mode_restore, nullptr);
  EXPECT_EQ(d.save_img_data, nullptr);

  EXPECT_EQ(d.query_device_status(), 0);
  EXPECT_EQ(d.config_device_fdt(), 0);
  EXPECT_EQ(d.read_sensor_data(), 0);
}

TEST_F(Mx4148Init, InitRunsItsStepsInOrderAndEndsArmedForATouch) {
  yk_device_info_t info{};
  ASSERT_EQ(yk_device_probe(0, &info), 0);
  record();
  ASSERT_EQ(yk_device_init(&info, 0), 0);
  EXPECT_TRUE(in_order({
      "wake 70", "sfr_read 80",                // one-byte wake, confirmed by the work-mode register
      "sram_write 1801 FC",                    // image set-up at the start DAC
      "mode C4", "fifo_read 1A05 x3136",       // image DAC search and base
      "sram_write 180C 0600",                  // finger-detect set-up
      "sram_write 1885 0001",                  // finger-detect DAC search and stable minima
      "sfr_write 9A 5A", "sram_write 00B0 ",   // down base behind the gate
      "sfr_write 9A 00", "sram_write 1A84 FFFF", "sram_write 1A84 002F",
      "mode C2",                               // armed
  }));
  EXPECT_EQ(frames().back(), "mode C2");
  const chipsim::chip_state s = chip_->query();
  EXPECT_TRUE(s.fdt_armed);
  EXPECT_TRUE(s.fdt_down);
  EXPECT_EQ(REG4148.fdt_param, 0xA1);
  EXPECT_EQ(REG4148.fdt_direction, 1);
  EXPECT_EQ(chip_->sram(0x00B0), FDT4148.fdt_down_base);
  // The calibrations stay marked, so a later search starts where this one ended.
  EXPECT_EQ(REG4148.s_dac_calibrated, 1);
  EXPECT_EQ(REG4148.fdt_dac_calibrated, 1);
  EXPECT_EQ(FDT4148.fdt_fail_flags, 0);
}

TEST_F(Mx4148Init, CalibrationsReachTheirTargets) {
  bring_up();
  // Image DAC: the middle crosses 512 between this DAC and the one below.
  const uint8_t dac = REG4148.S_DAC_Auto;
  std::vector<uint16_t> frame(MX4148_PIXELS);
  ASSERT_EQ(mx4148_img_scan_host(frame.data()), 0);
  const uint16_t at = Img_Get_Avg_Middle_4148(frame.data());
  EXPECT_GT(at, 512);
  EXPECT_NEAR(at, REG4148.avg_middle, 2);
  REG4148.S_DAC_Auto = static_cast<uint8_t>(dac - 1);
  ASSERT_EQ(mx4148_img_scan_host(frame.data()), 0);
  EXPECT_LE(Img_Get_Avg_Middle_4148(frame.data()), 512);
  REG4148.S_DAC_Auto = dac;

  // Finger-detect DAC: the raw value crosses 512 the same way.
  const uint8_t fdt = REG4148.fdt_dac;
  EXPECT_GT(FDT4148.fdt_middle, 512);
  mx4148_fdt_manual_start();
  EXPECT_GT(chip_->sram(0x00B8), 512);
  REG4148.fdt_dac = static_cast<uint8_t>(fdt - 1);
  mx4148_fdt_manual_start();
  EXPECT_LE(chip_->sram(0x00B8), 512);
  REG4148.fdt_dac = fdt;

  // The bases come from the minimum of stable readings at that DAC.
  EXPECT_GE(FDT4148.fdt_down_base, 300);
  EXPECT_LE(FDT4148.fdt_down_base, 700);
  EXPECT_LE(std::abs(FDT4148.fdt_down_base - FDT4148.fdt_middle), 5);
  EXPECT_EQ(FDT4148.fdt_up_base, FDT4148.fdt_down_base - 23);
  EXPECT_EQ(REG4148.fdt_min_base, FDT4148.fdt_down_base);

  // The image base is a no-finger frame, the navigation base its rows.
  ASSERT_EQ(mx4148_img_scan_host(frame.data()), 0);
  for (int i : {0, 100, 1567, 3135}) EXPECT_NEAR(mx4148_img_base[i], frame[i], 10) << i;
  for (int r = 0; r < MX4148_NAV_ROWS; ++r) {
    EXPECT_EQ(mx4148_nav_base[r * 56 + 17], mx4148_img_base[MX4148_NAV_ROW_OF[r] * 56 + 17]);
  }
}

TEST_F(Mx4148Init, WithoutItsOwnDeviceNothingIsFilled) {
  EXPECT_EQ(mx4148_init_chip(), -201);
  yk_device_t other{};
  g_device = &other;
  EXPECT_EQ(mx4148_init_chip(), -201);
  g_device = nullptr;
  EXPECT_EQ(other.query_event_status, nullptr);
  EXPECT_EQ(mx4148_device.query_event_status, nullptr);
}

// A chip whose work-mode register never shows idle does not wake.
class Mx4148Dead : public Mx4148Sim {
  void tune(chipsim::chip_profile* p) override { p->status_idle = 0x51; }
};

TEST_F(Mx4148Dead, InitReportsAChipThatNeverWakes) {
  yk_device_info_t info{};
  ASSERT_EQ(yk_device_probe(0, &info), 0);
  record();
  EXPECT_EQ(yk_device_init(&info, 0), -206);
  EXPECT_EQ(count("wake 70"), 4u);
  EXPECT_EQ(count_prefix("mode C4"), 0u);  // no calibration on a dead chip
  EXPECT_EQ(logs().count("'mx4148_config_power_mode(YK_POWER_MODE_WAKEUP)' failed, try again"), 3u);
  EXPECT_TRUE(logs().has("(3/3)."));
  EXPECT_TRUE(logs().has("'Device is dead'."));
  // The slots stay filled.
  EXPECT_NE(mx4148_device.query_event_status, nullptr);
}

TEST_F(Mx4148Init, ChipParameterInitAfterASoftwareReset) {
  bring_up();
  const uint16_t base = FDT4148.fdt_down_base;
  ASSERT_EQ(mx4148_soft_reset_chip(), 0);
  EXPECT_EQ(chip_->sram(0x1880), 0);  // the reset dropped the set-up words
  record();
  mx4148_Chip_Paramter_Init();
  EXPECT_TRUE(in_order({"sram_read 1A8B", "mode C0", "mode C1", "sram_read 1A8B", "mode 5A", "sram_read 1A8B",
                        "sram_write 1A84 FFFF", "sram_write 1801 FC", "sram_write 1800 06FE", "sram_write 180C 0600",
                        "sram_write 1880 0E0E", "sram_write 00B0 ", "mode C2"}));
  EXPECT_TRUE(logs().has("mx4148_Chip_Paramter_Init chip id before sleep 0x4148"));
  EXPECT_TRUE(logs().has("mx4148_Chip_Paramter_Init chip id after idle 0x4148"));
  EXPECT_EQ(REG4148.img_mode_inited, 1);
  EXPECT_EQ(REG4148.fdt_mode_inited, 1);
  EXPECT_EQ(chip_->sram(0x00B0), base);
  EXPECT_TRUE(chip_->query().fdt_armed);
  // The calibrations and bases survive: no scan of either kind.
  EXPECT_EQ(count("mode C4"), 0u);
  EXPECT_EQ(count("sram_write 1885 0001"), 0u);
}

}  // namespace
