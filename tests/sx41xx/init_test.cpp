// Probe and initialisation of every sx41xx part on the simulated chip: the
// information block, the slot table, the sensor-area choice, the serial
// number, the OTP parameters over the defaults, the buffers, and the
// calibrated, armed chip that init leaves behind.
#include <cstring>

#include "sx41xx_rig.h"

namespace {

// Adds nothing to the rig. Some tests below run the full bring-up, while others call start() and
// single driver steps, and those must fill in by hand the globals that the skipped steps would
// have set.
class Sx41xxInit : public Sx41xxRig {};

TEST_F(Sx41xxInit, EveryPartComesUpWithItsGeometryAndAnArmedDetector) {
  for (const sx41xx_part& part : sx41xx_parts()) {
    SCOPED_TRACE(part.profile);
    // The driver keeps its state in globals, so each part starts over here; info is declared
    // inside the loop for the same reason, so that a field left unfilled reads 0 and not the
    // previous part's value.
    fresh();
    yk_device_info_t info{};
    bring_up_ok(part.profile, &info);
    EXPECT_EQ(info.chip_id, part.chip_id);
    EXPECT_EQ(info.probed_chip_id, part.chip_id);
    EXPECT_EQ(info.columns, part.columns);
    EXPECT_EQ(info.rows, part.rows);
    EXPECT_EQ(info.extra_rows, part.extra_rows);
    EXPECT_EQ(sx41xx_sub_id, part.sub_id);
    EXPECT_EQ(sx41xx_foundry, part.foundry);
    EXPECT_EQ(sx41xx_otp_variant, part.variant);
    // The serial number is OTP 16..18 and 20..25, byte 19 left out.
    const chipsim::chip_profile& p = chip->profile();
    // Byte 19 carries the sensor kind, so the serial bytes are not contiguous:
    // info.serial_number[2] comes from byte 18 and [3] from byte 20.
    const int serial[9] = {16, 17, 18, 20, 21, 22, 23, 24, 25};
    for (int i = 0; i < 9; ++i) EXPECT_EQ(info.serial_number[i], p.otp[serial[i]]) << i;
    EXPECT_STREQ(g_versions[YK_VERSION_CHIP], "v1.1.c_release-r-20211115");

    // Buffers by the geometry: base with its CRC word, frame with the extra rows.
    const uint32_t n = uint32_t{part.columns} * part.rows;
    // Two words follow the pixels. With 56 x 56 pixels that is (3136 + 2) * 2 = 6276 bytes.
    EXPECT_EQ(sx41xx_state.base.bytes, (n + 2) * 2);
    EXPECT_EQ(sx41xx_state.frame.bytes, uint32_t{part.columns} * (part.rows + part.extra_rows) * 2);
    EXPECT_EQ(sx41xx_state.nav[0].data, nullptr);  // navigation_mode 0
    EXPECT_EQ(sx41xx_state.saved_image.data, nullptr);

    // Calibrated near the defaults, finger-detect bases valid, armed for a touch.
    EXPECT_LE(std::abs(int(sx41xx_state.fdt_dac) - sx41xx_state.fdt_dac_default), 3);
    EXPECT_LE(std::abs(int(sx41xx_state.img_dac) - sx41xx_state.img_dac_default), 4);
    EXPECT_EQ(sx41xx_state.fdt_dac_at_init, sx41xx_state.fdt_dac);
    // Both flags read 0 after a good init, although the DACs have been calibrated by then.
    EXPECT_EQ(sx41xx_state.img_dac_calibrated, 0);
    EXPECT_EQ(sx41xx_state.fdt_dac_calibrated, 0);
    EXPECT_EQ(sx41xx_sensor_damaged, 0);
    EXPECT_EQ(sx41xx_img_base.img_base_fail, 0);
    for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
      EXPECT_GE(sx41xx_fdt.fdt_down_base[i], 500);
      EXPECT_LE(sx41xx_fdt.fdt_down_base[i], 900);
      // No touch has happened yet, so the up bases still equal the down bases.
      EXPECT_EQ(sx41xx_fdt.fdt_up_base[i], sx41xx_fdt.fdt_down_base[i]);
    }
    // Fails if a down base is changed after its CRC was stored.
    EXPECT_EQ(sx41xx_fdt.fdt_down_base_crc, sx41xx_crc16_words(sx41xx_fdt.fdt_down_base, 4));
    // Index n is the first word after the last pixel, where the CRC of the base image is kept.
    EXPECT_EQ(sx41xx_state.base.data[n], sx41xx_img_base_crc());
    EXPECT_NEAR(sx41xx_state.avg_middle, SX41XX_IMG_TARGET_MIDDLE, 12);
    const chipsim::chip_state st = chip->query();
    EXPECT_EQ(st.mode, chipsim::work_mode::finger_detect);
    EXPECT_TRUE(st.fdt_armed);
    EXPECT_TRUE(st.fdt_down);
    EXPECT_EQ(sx41xx_state.fdt_direction, 1);
    // Names the set-up now in the chip: an image set-up leaves 0xA3 here and a navigation set-up
    // 0xA4. While it says 0xA1, a further finger-detect set-up rewrites only a few words.
    EXPECT_EQ(sx41xx_fdt_param, 0xA1);
  }
}

TEST_F(Sx41xxInit, InformationBlockBytes) {
  yk_device_info_t info{};
  bring_up_ok("sx4164", &info);
  uint8_t out[YK_DEVICE_INFO_SIZE];
  yk_device_info_encode(&info, out);
  // The 16-bit fields go out low byte first: chip id and probed id (both 0x4164 here, so this part
  // cannot show the two swapped), nine serial bytes, a zero byte, then columns, rows and extra
  // rows. That makes 2 + 2 + 9 + 1 + 6 = 20 bytes.
  const uint8_t expected[YK_DEVICE_INFO_SIZE] = {0x64, 0x41, 0x64, 0x41, 0x10, 0x21, 0x32, 0x43, 0x54, 0x65,
                                                 0x76, 0x87, 0x98, 0x00, 40,   0x00, 196,  0x00, 4,    0x00};
  EXPECT_EQ(0, std::memcmp(out, expected, sizeof out));
}

TEST_F(Sx41xxInit, SlotTableOfTheFamily) {
  bring_up_ok("sx4156");
  const yk_device_t& d = sx41xx_device;
  EXPECT_EQ(g_device, &sx41xx_device);
  // Two functions with the same signature can change places in the table without a compile error,
  // so the slots are compared by address.
  EXPECT_EQ(d.esd_handle, &sx41xx_esd_handle);
  EXPECT_EQ(d.init_chip, &sx41xx_init_chip);
  EXPECT_EQ(d.free_chip, &sx41xx_free_chip);
  EXPECT_EQ(d.probe_id, &sx41xx_probe_id);
  EXPECT_EQ(d.soft_reset_chip, &sx41xx_soft_reset_chip);
  EXPECT_EQ(d.config_spi_mode, &sx41xx_config_spi_mode);
  EXPECT_EQ(d.sfr_write_app, &sx41xx_sfr_write_app);
  EXPECT_EQ(d.sfr_read_app, &sx41xx_sfr_read_app);
  EXPECT_EQ(d.sram_write_bulk, &sx41xx_sram_write_bulk);
  EXPECT_EQ(d.sram_read_bulk, &sx41xx_sram_read_bulk);
  EXPECT_EQ(d.config_power_mode, &sx41xx_config_power_mode);
  EXPECT_EQ(d.config_device_mode, &sx41xx_config_device_mode);
  EXPECT_EQ(d.query_event_status, &sx41xx_query_event_status);
  EXPECT_EQ(d.query_device_status, &sx41xx_query_device_status);
  EXPECT_EQ(d.query_finger_status, &sx41xx_query_finger_status);
  EXPECT_EQ(d.query_finger_status_simple, &sx41xx_query_finger_status_simple);
  EXPECT_EQ(d.query_gesture_status, &sx41xx_query_gesture_status);
  EXPECT_EQ(d.special_img_data_get, &sx41xx_img_special_scan_start);
  EXPECT_EQ(d.get_diff_data, &sx41xx_get_diff_data);
  EXPECT_EQ(d.register_test, &sx41xx_register_test);
  EXPECT_EQ(d.spi_test, &sx41xx_spi_test);
  EXPECT_EQ(d.dead_pixel_test, &sx41xx_dead_pixel_test);
  EXPECT_EQ(d.checker_board_test, &sx41xx_checker_board_test);
  EXPECT_EQ(d.chip_paramter_init, &sx41xx_chip_paramter_init);
  EXPECT_EQ(d.check_alive, &sx41xx_check_alive);
  EXPECT_EQ(d.device_mode_restore, &sx41xx_device_mode_restore);
  EXPECT_EQ(d.save_img_data, &sx41xx_save_img_data);
  // Not this family's.
  EXPECT_EQ(d.firmware_check, nullptr);
  EXPECT_EQ(d.chip_control, nullptr);
  EXPECT_EQ(d.reserved, nullptr);
  EXPECT_EQ(d.config_device_fdt, nullptr);
  EXPECT_EQ(d.read_sensor_data, nullptr);
  EXPECT_EQ(d.read_image, nullptr);
  EXPECT_EQ(sx41xx_query_device_status(), 0);
}

TEST_F(Sx41xxInit, SensorAreaFromTheOtpKindAndTheVariantWord) {
  struct row {
    const char* name;
    uint8_t otp19;
    uint16_t word;
    uint16_t columns, rows, extra;
    bool error;
  };
  // The kind is the upper half of OTP byte 19: 0x32 gives 3, 0x22 gives 2 and 0x02 gives 0. Kinds
  // 3 and 2 decide even with a variant word of 0; kind 0 leaves the choice to that word.
  for (const row& w : {row{"kind 3", 0x32, 0x0000, 40, 196, 4, false}, row{"kind 2", 0x22, 0x0000, 36, 176, 0, false},
                       row{"kind 0, 0x0FFF", 0x02, 0x0FFF, 36, 176, 0, false},
                       row{"kind 0, 0x7FFF", 0x02, 0x7FFF, 40, 196, 4, false},
                       row{"undecidable", 0x02, 0x1234, 40, 196, 4, true}}) {
    SCOPED_TRACE(w.name);
    fresh();
    log_capture& log = logs();
    chipsim::chip_profile p;
    ASSERT_EQ(chipsim::chip_profile_by_name("sx4164", &p), 0);
    p.otp[19] = w.otp19;
    p.variant_word = w.word;
    start(p);
    // No probe runs in this test, so the ids and the foundry are set by hand before the area is
    // chosen.
    sx41xx_sub_id = 0x4164;
    sx41xx_chip_id = 0x4164;
    sx41xx_foundry = SX41XX_FOUNDRY_SMIC;
    sx41xx_set_sensor_area();
    EXPECT_EQ(sx41xx_sensor_area.columns, w.columns);
    EXPECT_EQ(sx41xx_sensor_area.rows, w.rows);
    EXPECT_EQ(sx41xx_sensor_area.extra_rows, w.extra);
    // The undecidable case still ends with the 40 x 196 area, so among these checks only the log
    // line tells it from a real decision.
    EXPECT_EQ(log.has("can not get any vaild data from ic"), w.error);
  }
}

TEST_F(Sx41xxInit, OtpParametersOverrideTheDefaults) {
  chipsim::chip_profile p;
  ASSERT_EQ(chipsim::chip_profile_by_name("sx4156", &p), 0);
  // Mark 1 with Dac_Minus 9; e = P1 4 (FDT_BASE_REDUCE), P2 6 (FDT_DOWN),
  // fdt_inte bits 0; f = fdt_inte low bits 0, img_inte 30 (120).
  const uint8_t m = 0x40 | 9, e = (4 << 5) | (6 << 2), f = 30, v1 = 25, v2 = 110;
  p.otp[14] = m;
  p.otp[28] = e;
  p.otp[29] = f;
  p.otp[30] = v1;
  p.otp[31] = v2;
  // The check byte is the XOR of the five parameter bytes: 0x49 ^ 0x98 ^ 0x1E ^ 0x19 ^ 0x6E =
  // 0xB8. Changing one of them here means computing it again.
  p.otp[15] = static_cast<uint8_t>(e ^ f ^ m ^ v1 ^ v2);
  start(p);
  ASSERT_EQ(bring_up(), 0);
  EXPECT_EQ(Sx41xx_cfg.Dac_Minus, 9);
  // The codes P1 and P2 in byte 28 name the parameters that the two value bytes set: P1 = 4 sends
  // byte 30 (25) here, and P2 = 6 sends byte 31 (110) to the down threshold.
  EXPECT_EQ(Sx41xx_cfg.FDT_BASE_REDUCE, 25);
  EXPECT_EQ(Sx41xx_cfg.SX41XX_FDT_DELT_DOWN_LO, 110);
  // Byte 29 holds a quarter of the value: 30 * 4 = 120.
  EXPECT_EQ(Sx41xx_cfg.img_inte, 120);
  EXPECT_EQ(Sx41xx_cfg.fdt_inte, 12);  // the OTP value 0 keeps the chip's
  // The engine runs with the OTP threshold.
  EXPECT_EQ(chip->sram(0x1880) & 0xFF, 110);
  // The nine-bit field starting at bit 5 holds img_inte less one, so 120 reads back as 119.
  EXPECT_EQ((chip->sram(0x1807) >> 5) & 0x1FF, 119);
}

TEST_F(Sx41xxInit, NavigationAndSavedImageBuffersFollowTheConfiguration) {
  // Both switches must be set before the bring-up, because init allocates the buffers.
  g_config.navigation_mode = 1;
  g_config.image_dump_en = 1;
  bring_up_ok("sx4164-36x176");
  EXPECT_EQ(Sx41xx_cfg.nav_pixels, 36 * 22);
  EXPECT_EQ(sx41xx_state.nav[0].bytes, 36u * 22 * 2);
  EXPECT_EQ(sx41xx_state.nav[1].bytes, 36u * 22 * 2);
  EXPECT_EQ(sx41xx_state.saved_image.bytes, 36u * 176 * 2);
  // A second init keeps the buffers it already has.
  uint16_t* base = sx41xx_state.base.data;
  ASSERT_EQ(sx41xx_init_chip(), 0);
  EXPECT_EQ(sx41xx_state.base.data, base);
  // A buffer of another geometry is not reused: it would be too small.
  sx41xx_sensor_area = {40, 196, 4};
  ASSERT_EQ(sx41xx_init_memory(), 0);
  // The old base buffer had (36 * 176 + 2) * 2 = 12676 bytes; this geometry needs 15684.
  EXPECT_EQ(sx41xx_state.base.bytes, (40u * 196 + 2) * 2);
  // Only the frame has room for the 4 extra rows (196 + 4 = 200); the base and the saved image
  // hold the 196 image rows.
  EXPECT_EQ(sx41xx_state.frame.bytes, 40u * 200 * 2);
  EXPECT_EQ(sx41xx_state.saved_image.bytes, 40u * 196 * 2);
  EXPECT_EQ(sx41xx_free_chip(), 0);
  // The pointers must be cleared as well as freed, since a later init keeps a buffer of the right
  // size that it finds.
  EXPECT_EQ(sx41xx_state.base.data, nullptr);
  EXPECT_EQ(sx41xx_state.nav[0].data, nullptr);
  EXPECT_EQ(sx41xx_state.saved_image.data, nullptr);
}

TEST_F(Sx41xxInit, FailuresAreReported) {
  // No current device.
  EXPECT_EQ(sx41xx_init_chip(), -201);
  // A chip that never shows idle after the wake: the wake error after three warnings.
  {
    log_capture& log = logs();
    chipsim::chip_profile p;
    ASSERT_EQ(chipsim::chip_profile_by_name("sx4133", &p), 0);
    p.status_idle = 0x51;
    start(p);
    __sx41xx_init__();
    yk_device_info_t info{};
    // The probe succeeds even with this idle status, so the failure shows only when init wakes the
    // chip.
    ASSERT_EQ(yk_device_probe(0, &info), 0);
    EXPECT_EQ(sx41xx_init_chip(), YK_ERR_DEAD_DEVICE);
    EXPECT_EQ(log.count("'sx41xx_config_power_mode(YK_POWER_MODE_WAKEUP)' failed, try again"), 3u);
    EXPECT_TRUE(log.has("try again (3/3)."));
    EXPECT_EQ(sx41xx_device.query_event_status, &sx41xx_query_event_status);  // slots stay filled
  }
  // The frame buffer cannot be had: -12, nothing left allocated.
  sx41xx_sensor_area = {56, 56, 0};
  // The base is the first allocation and the frame the second, so the base has already been
  // obtained and must be given back.
  trusty::host::heap_fail_nth(2);
  EXPECT_EQ(sx41xx_init_memory(), YK_ERR_NO_MEMORY);
  EXPECT_EQ(sx41xx_state.base.data, nullptr);
  EXPECT_EQ(sx41xx_state.frame.data, nullptr);
  // A navigation buffer that cannot be had is only logged.
  g_config.navigation_mode = 1;
  // sx41xx_init_memory() is called without the chip set-up, so the navigation size is set by hand.
  Sx41xx_cfg.nav_pixels = 56 * 7;
  // The failure above left no buffers, so base and frame are allocated again and the third request
  // is nav[0].
  trusty::host::heap_fail_nth(3);
  EXPECT_EQ(sx41xx_init_memory(), 0);
  EXPECT_NE(sx41xx_state.frame.data, nullptr);
  EXPECT_EQ(sx41xx_state.nav[0].data, nullptr);
}

TEST_F(Sx41xxInit, ChipParameterInitAfterASoftReset) {
  bring_up_ok("sx4164");
  const uint16_t down0 = sx41xx_fdt.fdt_down_base[0];
  // Recording starts before the reset, so the transfers of both the reset and the set-up after it
  // are searched below.
  chip->set_recording(true);
  ASSERT_EQ(sx41xx_soft_reset_chip(), 0);
  EXPECT_EQ(chip->sram(0x1880), 0);  // the set-up words are gone
  sx41xx_chip_paramter_init();
  const std::vector<std::string> frames = chip->described_records();
  const auto count = [&](const std::string& f) { return std::count(frames.begin(), frames.end(), f); };
  EXPECT_GE(count("mode C1"), 1);  // slept
  EXPECT_GE(count("sram_write 1A84 FFFF"), 1);
  EXPECT_EQ(chip->sram(0x1880), (95 << 8) | 100);  // engine programmed again
  EXPECT_EQ(chip->sram(0x1811), 0x01FE);           // image one-time words
  EXPECT_EQ(chip->sram(0x1A06), 0x0013);
  // The down base lives in driver memory and survives the reset unchanged; the last check shows
  // the same value back in the chip at 0xB0.
  EXPECT_EQ(sx41xx_fdt.fdt_down_base[0], down0);
  const chipsim::chip_state st = chip->query();
  EXPECT_TRUE(st.fdt_armed);
  EXPECT_TRUE(st.fdt_down);
  EXPECT_EQ(chip->sram(0xB0), down0);
}

}  // namespace
