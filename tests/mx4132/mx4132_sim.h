// Test kit of the mx4132 driver tests: the simulated chip behind the SPI bus
// on the virtual clock, the driver state back to its load values, probe and
// init through the registry, and helpers over the recorded SPI traffic.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "chips/mx4132/afe.h"
#include "chips/mx4132/fdt.h"
#include "chips/mx4132/image.h"
#include "chips/mx4132/mx4132.h"
#include "sim/chip/chip.h"
#include "support/app_reset.h"
#include "support/log_capture.h"
#include "support/zarvo_double.h"
#include "trusty_host/control.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/zoda/util.h"

// The mx4132 driver state as the program loads it.
inline void mx4132_reset_for_test() {
  yk_device_reset_for_test();
  mx4132_device = yk_device_t{};
  REG4132 = mx4132_reg_t{};
  Mx4132_cfg = mx4132_cfg_t{};
  FDT4132 = mx4132_fdt_t{};
  mx4132_fdt_param = 0xA0;
  mx4132_last_dac = 0xAA;
  mx4132_last_cal = 0xAA;
  mx4132_smic_flag = 0;
  mx4132_device_mode = 0;
  mx4132_last_device_mode = 0;
  mx4132_finger_on = 0;
  mx4132_gesture_result = 0;
  for (uint16_t& v : mx4132_img_base) v = 0;
  mx4132_img_quality = mx4132_img_area = mx4132_img_cond = 0;
}

// Every test starts on the virtual clock with a fresh chip of `model` and the
// driver, registry and library double at their load state.
class Mx4132Sim : public ::testing::Test {
 protected:
  explicit Mx4132Sim(const char* model = "mx4132") : model_(model) {}
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    trusty::host::clock_use_virtual(true);
    trusty::host::clock_set_ns(1000000000LL);
    // Before anything logs, so no early record crowds the capture out.
    logs_.reset(new log_capture);
    mx4132_reset_for_test();
    zarvo_double::reset();
    zarvo_SensorResourceCreate();
    chipsim::chip_profile p;
    ASSERT_EQ(chipsim::chip_profile_by_name(model_, &p), 0);
    tune(&p);
    chip_.reset(new chipsim::chip(p));
    chip_->attach();
  }
  void TearDown() override {
    chip_->detach();
    mx4132_reset_for_test();
    zarvo_double::reset();
    zarvo_test_reset_common();
  }
  // A test may change the chip's personality before it is made.
  virtual void tune(chipsim::chip_profile*) {}

  // Probe and init through the registry, as the core does.
  void bring_up() {
    yk_device_info_t info{};
    ASSERT_EQ(yk_device_probe(0, &info), 0);
    ASSERT_EQ(g_device, &mx4132_device);
    ASSERT_EQ(yk_device_init(&info, 0), 0);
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
  // How many recorded frames read exactly `frame`.
  size_t count(const std::string& frame) const {
    size_t n = 0;
    for (const std::string& f : frames()) n += f == frame ? 1 : 0;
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
  // The last value written to an SRAM word in the record, or -1.
  int last_write(uint16_t address) const {
    char prefix[32];
    std::snprintf(prefix, sizeof prefix, "sram_write %04X ", address);
    int v = -1;
    for (const std::string& f : frames()) {
      if (f.rfind(prefix, 0) == 0 && f.size() == std::string(prefix).size() + 4) v = std::stoi(f.substr(16), nullptr, 16);
    }
    return v;
  }

  // The client log records since the test began.
  log_capture& logs() { return *logs_; }

  std::string model_;
  std::unique_ptr<chipsim::chip> chip_;
  std::unique_ptr<log_capture> logs_;
};

class Mx4132SmicSim : public Mx4132Sim {
 protected:
  Mx4132SmicSim() : Mx4132Sim("mx4132-smic") {}
};
