// Test kit of the mx4148 driver tests: the simulated chip behind the SPI bus
// on the virtual clock, the driver state back to its load values, probe and
// init through the registry, and helpers over the recorded SPI traffic.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "chips/mx4148/afe.h"
#include "chips/mx4148/fdt.h"
#include "chips/mx4148/image.h"
#include "chips/mx4148/mx4148.h"
#include "sim/chip/chip.h"
#include "support/app_reset.h"
#include "support/log_capture.h"
#include "support/zarvo_double.h"
#include "trusty/time.h"
#include "trusty_host/control.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/zoda/util.h"

// The mx4148 driver state as the program loads it.
inline void mx4148_reset_for_test() {
  yk_device_reset_for_test();
  mx4148_device = yk_device_t{};
  REG4148 = mx4148_reg_t{};
  Mx4148_nav_cfg = mx4148_nav_cfg_t{};
  MX4148_INIT_RE_CHECK = 0;
  FDT4148 = mx4148_fdt_t{};
  mx4148_device_mode = 0;
  mx4148_last_device_mode = 0;
  mx4148_finger_on = 0;
  mx4148_inv_fail_count = 0;
  mx4148_last_chip_id = 0;
  mx4148_gesture_result = 0;
  mx4148_first_img_used = 1;
  for (uint16_t& v : mx4148_img_base) v = 0;
  for (uint16_t& v : mx4148_nav_base) v = 0;
  for (mx4148_nav_record_t& r : mx4148_nav_records) r = {};
  mx4148_nav_frame_count = 0;
  mx4148_img_quality = mx4148_img_area = mx4148_img_cond = 0;
}

// Every test starts on the virtual clock with a fresh chip of `model` and the
// driver, registry and library double at their load state.
class Mx4148Sim : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    trusty::host::clock_use_virtual(true);
    trusty::host::clock_set_ns(1000000000LL);
    // Before anything logs, so no early record crowds the capture out.
    logs_.reset(new log_capture);
    mx4148_reset_for_test();
    zarvo_double::reset();
    zarvo_SensorResourceCreate();
    zarvo_SetFpSensorColsRows(MX4148_COLUMNS, MX4148_ROWS);  // the library measures at this size
    chipsim::chip_profile p;
    ASSERT_EQ(chipsim::chip_profile_by_name("mx4148", &p), 0);
    tune(&p);
    chip_.reset(new chipsim::chip(p));
    chip_->attach();
  }
  void TearDown() override {
    chip_->detach();
    mx4148_reset_for_test();
    zarvo_double::reset();
    zarvo_test_reset_common();
  }
  // A test may change the chip's personality before it is made.
  virtual void tune(chipsim::chip_profile*) {}

  // Probe and init through the registry, as the core does.
  void bring_up() {
    yk_device_info_t info{};
    ASSERT_EQ(yk_device_probe(0, &info), 0);
    ASSERT_EQ(g_device, &mx4148_device);
    ASSERT_EQ(yk_device_init(&info, 0), 0);
  }
  static int64_t now_ns() {
    int64_t t = 0;
    trusty::gettime(0, 0, &t);
    return t;
  }
  // Lets the chip's finger-detect engine run for ms milliseconds.
  static void wait_ms(uint32_t ms) { trusty::host::clock_advance_ns(static_cast<int64_t>(ms) * 1000000); }
  void place(float dx = 0, float dy = 0, float pressure = 1.0f, uint64_t seed = 7) {
    chipsim::touch_request t;
    t.seed = seed;
    t.dx = dx;
    t.dy = dy;
    t.pressure = pressure;
    ASSERT_EQ(chip_->place(t), 0);
  }
  void record() {
    chip_->clear_records();
    chip_->set_recording(true);
  }
  std::vector<std::string> frames() const { return chip_->described_records(); }
  size_t count(const std::string& frame) const {
    size_t n = 0;
    for (const std::string& f : frames()) n += f == frame ? 1 : 0;
    return n;
  }
  // Frames that start with prefix.
  size_t count_prefix(const std::string& prefix) const {
    size_t n = 0;
    for (const std::string& f : frames()) n += f.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }
  // True when `steps` appear in the record in this order (other frames between).
  bool in_order(const std::vector<std::string>& steps) const {
    size_t next = 0;
    for (const std::string& f : frames()) {
      if (next < steps.size() && f.rfind(steps[next], 0) == 0) ++next;
    }
    return next == steps.size();
  }
  // The values written to one SRAM word in the record, in order.
  std::vector<int> writes(uint16_t address) const {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "sram_write %04X ", address);
    const std::string p(prefix);
    std::vector<int> v;
    for (const std::string& f : frames()) {
      if (f.rfind(p, 0) == 0 && f.size() == p.size() + 4) v.push_back(std::stoi(f.substr(p.size()), nullptr, 16));
    }
    return v;
  }
  int last_write(uint16_t address) const {
    const std::vector<int> v = writes(address);
    return v.empty() ? -1 : v.back();
  }
  // The finger-detect raw value of one manual scan (the driver's own scan).
  int raw() {
    mx4148_fdt_manual_start();
    return chip_->sram(MX4148_SRAM_FDT_RAW);
  }
  // The event decoder, as the core calls it.
  int event() { return static_cast<int>(mx4148_query_event_status()); }

  log_capture& logs() { return *logs_; }

  std::unique_ptr<chipsim::chip> chip_;
  std::unique_ptr<log_capture> logs_;
};
