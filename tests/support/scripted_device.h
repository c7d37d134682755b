// A scripted sensor behind one yk_device_t for core tests and test builds of
// zarvofp-ta: probe_id answers a chip id, init_chip fills the geometry, the
// chip version slot, the mode and status slots and the event side (event,
// gesture and finger queries, chip parameter set-up), and every slot call is
// recorded by name ("config_device_mode 6"). Results come from the script.
#pragma once
#include <cstdio>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "yk_ta/device/device.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

struct scripted_device_t {
  yk_device_t dev{};
  std::vector<std::string> calls;
  // Also told of every call (tests merge the device's calls into another trace).
  std::function<void(const std::string&)> on_call;

  uint16_t chip_id = 0x4132;  // probe_id's answer; 0 = not this chip
  uint16_t columns = 64, rows = 80;
  int init_result = 0;
  std::string chip_version = "scripted-chip";  // written to the chip version slot by init_chip
  std::deque<int> status;  // query_device_status answers, one per call; 0 when empty
  int status_default = 0;
  int power_result = 0;
  int mode_result = 0;
  std::deque<int> mode_results;  // config_device_mode answers, one per call; mode_result when empty
  bool mode_slots = true;  // init_chip fills config_power_mode / config_device_mode
  // Event side; init_chip fills query_event_status, query_gesture_status,
  // query_finger_status_simple and chip_paramter_init while event_slots is set.
  bool event_slots = true;
  std::deque<int> events;  // query_event_status answers, one per call; event_default when empty
  int event_default = YK_EVENT_STAT_UNKNOWN;
  std::deque<int> gestures;  // query_gesture_status answers; gesture_default when empty
  int gesture_default = YK_GESTURE_UND;
  int finger_status = 1;  // query_finger_status_simple
  // The device mode of the last successful config_device_mode.
  int mode = -1;
};

inline scripted_device_t g_scripted_device;

namespace scripted_device_detail {

inline void rec(const std::string& call) {
  g_scripted_device.calls.push_back(call);
  if (g_scripted_device.on_call) g_scripted_device.on_call(call);
}

inline int power_mode(yk_power_mode_t mode) {
  rec("config_power_mode " + std::to_string(mode));
  return g_scripted_device.power_result;
}
inline int next_of(std::deque<int>& q, int fallback) {
  if (q.empty()) return fallback;
  const int v = q.front();
  q.pop_front();
  return v;
}

inline int device_mode(yk_device_mode_t mode) {
  rec("config_device_mode " + std::to_string(mode));
  const int r = next_of(g_scripted_device.mode_results, g_scripted_device.mode_result);
  if (r == 0) g_scripted_device.mode = static_cast<int>(mode);
  return r;
}
inline yk_event_stat event_status() {
  rec("query_event_status");
  return static_cast<yk_event_stat>(next_of(g_scripted_device.events, g_scripted_device.event_default));
}
inline int gesture_status() {
  rec("query_gesture_status");
  return next_of(g_scripted_device.gestures, g_scripted_device.gesture_default);
}
inline int finger_status_simple() {
  rec("query_finger_status_simple");
  return g_scripted_device.finger_status;
}
inline void chip_paramter_init() { rec("chip_paramter_init"); }
inline int device_status() {
  rec("query_device_status");
  return next_of(g_scripted_device.status, g_scripted_device.status_default);
}

inline int init_chip() {
  scripted_device_t& s = g_scripted_device;
  rec("init_chip");
  if (s.init_result != 0) return s.init_result;
  s.dev.info.chip_id = s.dev.info.probed_chip_id;
  s.dev.info.columns = s.columns;
  s.dev.info.rows = s.rows;
  std::snprintf(g_versions[YK_VERSION_CHIP], YK_VERSION_SIZE, "%s", s.chip_version.c_str());
  s.dev.query_device_status = device_status;
  if (s.mode_slots) {
    s.dev.config_power_mode = power_mode;
    s.dev.config_device_mode = device_mode;
  }
  if (s.event_slots) {
    s.dev.query_event_status = event_status;
    s.dev.query_gesture_status = gesture_status;
    s.dev.query_finger_status_simple = finger_status_simple;
    s.dev.chip_paramter_init = chip_paramter_init;
  }
  return 0;
}

inline uint16_t probe_id() {
  rec("probe_id");
  return g_scripted_device.chip_id;
}

inline int free_chip() {
  rec("free_chip");
  return 0;
}

}  // namespace scripted_device_detail

// Empties the registry and registers a fresh scripted device with the
// default script; the caller adjusts g_scripted_device afterwards.
inline void scripted_device_install() {
  namespace d = scripted_device_detail;
  yk_device_reset_for_test();
  g_scripted_device = scripted_device_t{};
  g_scripted_device.dev.probe_id = d::probe_id;
  g_scripted_device.dev.init_chip = d::init_chip;
  g_scripted_device.dev.free_chip = d::free_chip;
  yk_device_register(&g_scripted_device.dev);
}
