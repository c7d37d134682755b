// Gesture tests of the drivers on the simulated chip: swipes as a finger
// makes them (simctl::swipe_request), with the procedural finger and with
// generated prints, and the events of the interrupts that follow.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <string>
#include <vector>

#include "sim/chip/chip.h"
#include "sim/chip/control_server.h"
#include "tools/lib/sim_control.h"
#include "trusty_host/control.h"
#include "yk_ta/device/device.h"

// The fingers every swipe runs with: the procedural print of the tests and a
// generated one, the finger the demo places.
inline const chipsim::finger_source_kind kSimSwipeFingers[] = {chipsim::finger_source_kind::procedural,
                                                               chipsim::finger_source_kind::generator};

inline std::string sim_finger_name(chipsim::finger_source_kind k) {
  return k == chipsim::finger_source_kind::generator ? "generated print" : "procedural finger";
}

// A swipe across the chip's sensor: vertical changes the row, towards_zero
// moves towards row or column 0.
inline chipsim::touch_request sim_swipe_across(const chipsim::chip& chip, bool vertical, bool towards_zero,
                                               chipsim::finger_source_kind source, uint64_t seed = 3) {
  return chipsim::to_touch(simctl::swipe_request(chip.profile().columns, chip.profile().rows, vertical, towards_zero,
                                                 static_cast<uint8_t>(source), seed));
}

// A finger placed at (dx0, dy0) that moves to (dx1, dy1) by scan frames and
// then lifts (taps and presses: a finger put down on the sensor).
inline chipsim::touch_request sim_swipe(float dx0, float dy0, float dx1, float dy1, uint32_t frames) {
  chipsim::touch_request t;
  t.seed = 3;
  t.track_by_frames = true;
  t.dx = dx0;
  t.dy = dy0;
  t.track = {{3, dx0, dy0, 1, true}, {frames, dx1, dy1, 1, true}, {frames + 1, dx1, dy1, 1, false}};
  return t;
}

// As an interrupt handler waits: the clock moves on 1 ms at a time until the
// chip raises its line (at most limit_ms). True when it did.
inline bool sim_wait_line(const chipsim::chip& chip, int limit_ms = 1000) {
  for (int i = 0; i < limit_ms && !chip.line_high(); ++i) trusty::host::clock_advance_ns(1000000);
  return chip.line_high();
}

// The events (event()) of the next interrupts until one equals want, at most n.
template <class Event>
std::vector<int> sim_events_until(const chipsim::chip& chip, Event event, int want, int n = 8) {
  std::vector<int> seen;
  for (int i = 0; i < n && sim_wait_line(chip); ++i) {
    seen.push_back(event());
    if (seen.back() == want) break;
  }
  return seen;
}

// One gesture as the core handles it: interrupts until gesture ready (a
// start refused for too little cover re-arms, and the finger, still coming,
// triggers again), the code status() then returns, and interrupts until the
// finger's leave. -1 when no gesture came; -2 when it never left.
template <class Event, class Status>
int sim_gesture(const chipsim::chip& chip, Event event, Status status) {
  const std::vector<int> ready = sim_events_until(chip, event, YK_EVENT_STAT_GESTURE_READY, 60);
  if (ready.empty() || ready.back() != YK_EVENT_STAT_GESTURE_READY) return -1;
  const int code = status();
  const std::vector<int> leave = sim_events_until(chip, event, YK_EVENT_STAT_GESTURE_LEAVE);
  return !leave.empty() && leave.back() == YK_EVENT_STAT_GESTURE_LEAVE ? code : -2;
}

// One swipe of a table: its direction on the sensor and the code it gives.
struct sim_swipe_case {
  const char* name;
  bool vertical, towards_zero;
  int code;
};

// Every case with every finger (or the given ones) on the chip, one gesture
// after the other; after() checks what the driver must show once each
// gesture has left.
template <class Event, class Status, class After>
void sim_swipe_cases(chipsim::chip& chip, const std::vector<sim_swipe_case>& cases, Event event, Status status,
                     After after,
                     const std::vector<chipsim::finger_source_kind>& fingers = {std::begin(kSimSwipeFingers),
                                                                               std::end(kSimSwipeFingers)}) {
  for (chipsim::finger_source_kind finger : fingers) {
    for (const sim_swipe_case& c : cases) {
      SCOPED_TRACE(sim_finger_name(finger) + " " + c.name);
      ASSERT_EQ(chip.place(sim_swipe_across(chip, c.vertical, c.towards_zero, finger)), 0);
      EXPECT_EQ(sim_gesture(chip, event, status), c.code);
      after();
    }
  }
}
