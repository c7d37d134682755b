// Test rig of the sx41xx driver: the driver state back to its load values,
// a simulated chip of the chosen profile behind the SPI bus on the virtual
// clock, the library double created, and helpers to bring the chip up
// through the registry, wait for interrupts and place fingers.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chips/sx41xx/afe.h"
#include "chips/sx41xx/fdt.h"
#include "chips/sx41xx/image.h"
#include "chips/sx41xx/nav.h"
#include "chips/sx41xx/sx41xx.h"
#include "sim/chip/chip.h"
#include "support/app_reset.h"
#include "support/log_capture.h"
#include "support/zarvo_double.h"
#include "trusty_host/control.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

// Every sx41xx profile of the simulator with what the driver must make of it.
struct sx41xx_part {
  const char* profile;
  uint16_t sub_id;
  uint16_t chip_id;
  uint16_t columns, rows, extra_rows;
  uint32_t foundry;
  uint8_t variant;
};
inline const std::vector<sx41xx_part>& sx41xx_parts() {
  static const std::vector<sx41xx_part> parts = {
      {"sx4164", 0x4164, 0x4164, 40, 196, 4, SX41XX_FOUNDRY_SMIC, 0},
      {"sx4164-36x176", 0x4164, 0x4164, 36, 176, 0, SX41XX_FOUNDRY_SMIC, 1},
      {"sx4172", 0x4172, 0x4164, 40, 196, 4, SX41XX_FOUNDRY_DB, 0},
      {"sx4180", 0x4180, 0x4164, 36, 176, 0, SX41XX_FOUNDRY_NEXCHIP, 1},
      {"sx4156", 0x4156, 0x4156, 56, 56, 0, SX41XX_FOUNDRY_DB, 0},
      {"sx4133", 0x4133, 0x4133, 64, 80, 0, SX41XX_FOUNDRY_DB, 0},
  };
  return parts;
}

// The driver's statics back to their load values (buffers released).
inline void sx41xx_reset_driver_for_test() {
  sx41xx_free_memory();
  sx41xx_chip_id = 0x4164;
  sx41xx_sub_id = 0x4164;
  sx41xx_foundry = SX41XX_FOUNDRY_SMIC;
  sx41xx_sensor_area = {40, 196, 4};
  sx41xx_otp_variant = 0;
  sx41xx_state = sx41xx_state_t{};
  sx41xx_fdt_param = 0xA0;
  sx41xx_last_cal = 0xAA;
  sx41xx_init_re_check = 0;
  Sx41xx_cfg = sx41xx_cfg_t{};
  sx41xx_device_mode = YK_DEVICE_MODE_IDLE;
  sx41xx_last_device_mode = YK_DEVICE_MODE_IDLE;
  sx41xx_finger_on = 0;
  sx41xx_empty_polls = 0;
  sx41xx_fdt = sx41xx_fdt_state_t{};
  sx41xx_sensor_damaged = 0;
  sx41xx_scan_ctrl = 0;
  sx41xx_img_base = sx41xx_img_base_state_t{};
  sx41xx_img_info = {255, 255, 255};
  sx41xx_gesture = sx41xx_gesture_state_t{};
  sx41xx_gesture_result = 0;
}

class Sx41xxRig : public ::testing::Test {
 protected:
  void SetUp() override {
    yk_device_reset_for_test();
    sx41xx_reset_driver_for_test();
    sx41xx_device = yk_device_t{};
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    trusty::host::clock_use_virtual(true);
    trusty::host::clock_set_ns(1000000000LL);
    zarvo_double::reset();
    zarvo_SensorResourceCreate();
    __yk_version_init__();
  }
  void TearDown() override {
    if (chip) chip->detach();
    chip.reset();
    yk_device_reset_for_test();
    sx41xx_reset_driver_for_test();
    zarvo_double::reset();
    zarvo_test_reset_common();  // the logger lets go of the capture first
    logs_.reset();
  }
  // Back to a fresh rig inside a table-driven test.
  void fresh() {
    TearDown();
    SetUp();
  }
  // The client log records from now on (until fresh or the end of the test).
  log_capture& logs() {
    if (!logs_) {
      // Records from before the capture filled the early buffer; start clean.
      yk_log_reset_for_test();
      logs_ = std::make_unique<log_capture>();
    }
    return *logs_;
  }

  // Plugs in a chip of the named profile (or the given one).
  void start(const std::string& name) {
    chipsim::chip_profile p;
    ASSERT_EQ(chipsim::chip_profile_by_name(name, &p), 0) << name;
    start(p);
  }
  void start(const chipsim::chip_profile& p) {
    if (chip) chip->detach();
    chip = std::make_unique<chipsim::chip>(p);
    chip->attach();
  }
  // Registers the family, probes and initialises through the registry.
  int bring_up(yk_device_info_t* out = nullptr) {
    __sx41xx_init__();
    yk_device_info_t info{};
    int ret = yk_device_probe(0, &info);
    if (ret != 0) return ret;
    ret = yk_device_init(&info, 0);
    if (out != nullptr) *out = info;
    if (ret == 0) zarvo_SetFpSensorColsRows(info.columns, info.rows);
    return ret;
  }
  void bring_up_ok(const std::string& name, yk_device_info_t* out = nullptr) {
    start(name);
    ASSERT_EQ(bring_up(out), 0) << name;
  }

  static void advance_ms(int64_t ms) { trusty::host::clock_advance_ns(ms * 1000000LL); }
  // Lets the finger-detect engine run until a flag of mask is latched (at
  // most limit_ms); returns the flags then.
  uint16_t wait_flags(uint16_t mask, int limit_ms = 200) {
    for (int i = 0; i < limit_ms && (chip->flags() & mask) == 0; ++i) advance_ms(1);
    return chip->flags();
  }
  static chipsim::touch_request finger(uint64_t seed = 7) {
    chipsim::touch_request t;
    t.seed = seed;
    return t;
  }
  // Places a finger, lets the engine see it and decodes the event.
  yk_event_stat touch(const chipsim::touch_request& t = finger()) {
    EXPECT_EQ(chip->place(t), 0);
    wait_flags(chipsim::INT_FDT_DOWN);
    return sx41xx_query_event_status();
  }
  // Arms finger-up detection, lifts the finger and decodes the event.
  yk_event_stat leave() {
    sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
    chip->lift();
    wait_flags(chipsim::INT_FDT_UP);
    return sx41xx_query_event_status();
  }

  std::unique_ptr<chipsim::chip> chip;

 private:
  std::unique_ptr<log_capture> logs_;
};
