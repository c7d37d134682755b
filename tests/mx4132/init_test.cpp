// Probe and initialisation of the mx4132 driver on the simulated chip.
#include <cstring>

#include "mx4132_sim.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

namespace {

using Mx4132Init = Mx4132Sim;

TEST_F(Mx4132Init, ProbeAndInitDescribeTheChip) {
  __yk_version_init__();
  yk_device_info_t info{};
  ASSERT_EQ(yk_device_probe(0, &info), 0);
  EXPECT_EQ(g_device, &mx4132_device);
  EXPECT_EQ(info.probed_chip_id, 0x4132);
  EXPECT_EQ(info.chip_id, 0);  // until init_chip
  ASSERT_EQ(yk_device_init(&info, 0), 0);

  uint8_t bytes[YK_DEVICE_INFO_SIZE];
  std::memset(bytes, 0xEE, sizeof bytes);
  yk_device_info_encode(&info, bytes);
  const uint8_t expected[YK_DEVICE_INFO_SIZE] = {
      0x32, 0x41,                                      // 0: chip id
      0x32, 0x41,                                      // 2: probed chip id
      0, 0, 0, 0, 0, 0, 0, 0, 0,                       // 4: no serial number on mx4132
      0,                                               // 13: spare
      64, 0,                                           // 14: columns
      80, 0,                                           // 16: rows
      0, 0,                                            // 18: no extra rows
  };
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + sizeof bytes), std::vector<uint8_t>(expected, expected + sizeof expected));
  EXPECT_STREQ(g_versions[YK_VERSION_CHIP], "0x0109-0x0719");

  // Every slot of the family's column is filled; the later ones stay empty.
  const yk_device_t& d = mx4132_device;
  for (const void* slot : {reinterpret_cast<const void*>(d.soft_reset_chip), reinterpret_cast<const void*>(d.config_spi_mode),
                           reinterpret_cast<const void*>(d.sfr_write_app), reinterpret_cast<const void*>(d.sram_read_bulk),
                           reinterpret_cast<const void*>(d.config_power_mode), reinterpret_cast<const void*>(d.config_device_mode),
                           reinterpret_cast<const void*>(d.config_device_fdt), reinterpret_cast<const void*>(d.query_event_status),
                           reinterpret_cast<const void*>(d.query_device_status), reinterpret_cast<const void*>(d.query_finger_status),
                           reinterpret_cast<const void*>(d.query_finger_status_simple),
                           reinterpret_cast<const void*>(d.read_sensor_data), reinterpret_cast<const void*>(d.read_image),
                           reinterpret_cast<const void*>(d.special_img_data_get), reinterpret_cast<const void*>(d.get_diff_data),
                           reinterpret_cast<const void*>(d.chip_paramter_init),
                           reinterpret_cast<const void*>(d.device_mode_restore)}) {
    EXPECT_NE(slot, nullptr);
  }
  EXPECT_EQ(d.free_chip, nullptr);
  EXPECT_EQ(d.save_img_data, nullptr);
  EXPECT_EQ(d.firmware_check, nullptr);
  EXPECT_EQ(d.query_device_status(), 0);
  EXPECT_EQ(d.config_device_fdt(), 0);
  EXPECT_EQ(d.read_sensor_data(), 0);
}

TEST_F(Mx4132Init, InitRunsItsStepsInOrderAndEndsArmedForATouch) {
  yk_device_info_t info{};
  ASSERT_EQ(yk_device_probe(0, &info), 0);
  record();
  ASSERT_EQ(yk_device_init(&info, 0), 0);
  EXPECT_TRUE(in_order({
      "mode 5A", "sfr_read 80",               // wake, checked by the work-mode register
      "sfr_write F1 03", "sfr_read F3",       // OTP frequency
      "sfr_write F1 13", "sfr_read F3",       // OTP chip version
      "sfr_read 9B",                          // foundry
      "sram_write 1A84 FFFF",                 // all interrupts cleared
      "sram_write 1885 0001",                 // finger-detect DAC search and stable minima
      "mode C4",                              // image DAC search and base
      "sfr_write 9A 5A", "sram_write 00B0 ",  // down base written to the chip
      "mode C2",                              // armed
  }));
  EXPECT_EQ(frames().back(), "mode C2");
  const chipsim::chip_state s = chip_->query();
  EXPECT_TRUE(s.fdt_armed);
  EXPECT_TRUE(s.fdt_down);
  EXPECT_EQ(mx4132_fdt_param, 0xA1);
  EXPECT_EQ(REG4132.fdt_direction, 1);
  // The calibration flags are cleared at the end, so the next search starts
  // from the defaults again.
  EXPECT_EQ(REG4132.s_dac_calibrated, 0);
  EXPECT_EQ(REG4132.fdt_dac_calibrated, 0);
}

TEST_F(Mx4132Init, CalibrationsReachTheirTargets) {
  bring_up();
  // Image DAC: the histogram middle crosses 512 between two neighbouring DACs.
  const uint8_t dac = REG4132.S_DAC_Auto;
  EXPECT_GT(REG4132.avg_middle, 512);
  EXPECT_LE(REG4132.avg_middle, 712);
  EXPECT_EQ(Img_Get_Avg_Middle(mx4132_img_base), REG4132.avg_middle);
  REG4132.S_DAC_Auto = static_cast<uint8_t>(dac - 1);
  uint16_t below[MX4132_PIXELS];
  mx4132_img_scan_host(below);
  EXPECT_LE(Img_Get_Avg_Middle(below), 512);
  REG4132.S_DAC_Auto = dac;
  uint32_t low = 0, high = 0;
  mx4132_img_count_saturated(mx4132_img_base, &low, &high);
  EXPECT_LE(low, 19u);
  EXPECT_LE(high, 19u);
  EXPECT_EQ(mx4132_img_base[MX4132_BASE_CRC_INDEX], mx4132_crc16_words(mx4132_img_base, 128));

  // Finger-detect DAC: the block average crosses 512 the same way.
  const uint8_t fdt_dac = REG4132.fdt_dac;
  auto average_at = [](uint8_t at) {
    REG4132.fdt_dac = at;
    uint16_t raw[9] = {};
    mx4132_fdt_manual_store(1, raw);
    return (raw[0] + raw[1] + raw[2] + raw[3]) / 4;
  };
  EXPECT_GT(average_at(fdt_dac), 512);
  EXPECT_LE(average_at(static_cast<uint8_t>(fdt_dac - 1)), 512);
  REG4132.fdt_dac = fdt_dac;

  // Bases: the stable minima lowered by 30, inside the limits, guarded by CRCs.
  for (int i = 0; i < 4; ++i) {
    EXPECT_GE(FDT4132.fdt_down_base[i], 300 - 30);
    EXPECT_EQ(FDT4132.fdt_up_base[i], FDT4132.fdt_down_base[i]);
  }
  EXPECT_EQ(mx4172_fdt_base_fail_check(FDT4132.fdt_down_base), 0);
  EXPECT_EQ(FDT4132.fdt_down_base_crc, mx4132_crc16_words(FDT4132.fdt_down_base, 4));
  EXPECT_EQ(mx4132_wrong_base_check(), 0);
}

TEST_F(Mx4132Init, ANoShowChipIsNotProbed) {
  chip_->inject({chipsim::fault_kind::chip_id_lost, 100, 0x1234});
  yk_device_info_t info{};
  EXPECT_EQ(yk_device_probe(0, &info), -205);
  EXPECT_EQ(g_device, nullptr);
}

class Mx4132DeadChip : public Mx4132Sim {
  // The chip answers its id but never reaches idle.
  void tune(chipsim::chip_profile* p) override { p->status_idle = 0x51; }
};

TEST_F(Mx4132DeadChip, InitReportsTheWakeFailureAfterThreeRetries) {
  yk_device_info_t info{};
  ASSERT_EQ(yk_device_probe(0, &info), 0);
  EXPECT_EQ(yk_device_init(&info, 0), -206);
  for (int t = 1; t <= 3; ++t) {
    EXPECT_EQ(logs().count("'mx4132_config_power_mode(YK_POWER_MODE_WAKEUP)' failed, try again (" + std::to_string(t) +
                         "/3)."),
              1u);
  }
  EXPECT_EQ(logs().count("try again (4/3)"), 0u);
  EXPECT_TRUE(logs().has("'Device is dead'."));
  // The slots are filled all the same; the chip is not described.
  EXPECT_NE(mx4132_device.query_event_status, nullptr);
  EXPECT_EQ(mx4132_device.info.chip_id, 0);
}

TEST_F(Mx4132Init, InitNeedsItsOwnDeviceCurrent) {
  EXPECT_EQ(mx4132_init_chip(), -201);
  yk_device_t other{};
  g_device = &other;
  EXPECT_EQ(mx4132_init_chip(), -201);
  EXPECT_EQ(other.query_event_status, nullptr);
  g_device = nullptr;
}

TEST_F(Mx4132SmicSim, SmicChipUsesItsOwnAreasAndIntegration) {
  bring_up();
  EXPECT_EQ(mx4132_smic_flag, 0xAA);
  EXPECT_EQ(Mx4132_cfg.IMG_Inte_Times, 150);
  EXPECT_EQ(chip_->sram(0x00E0), FDT4132.fdt_down_base[0]);  // base area of a SMIC chip
  EXPECT_TRUE(chip_->query().fdt_armed);
}

TEST_F(Mx4132Init, ParameterInitAfterASoftResetReprogramsAndRearms) {
  bring_up();
  mx4132_soft_reset_chip();
  EXPECT_EQ(chip_->sram(0x1804), 0);  // the reset dropped the set-up
  record();
  mx4132_Chip_Paramter_Init();
  EXPECT_TRUE(in_order({"sram_read 1A8B", "mode C0", "mode C1", "sram_read 1A8B", "mode 5A", "sram_read 1A8B",
                        "sram_write 1A84 FFFF", "sram_write 1804 27CA", "sram_write 1804 27C8", "mode C2"}));
  EXPECT_EQ(chip_->sram(0x1804), 0x27C8);
  EXPECT_TRUE(chip_->query().fdt_armed);
}

}  // namespace
