// Gesture tests of the drivers on the simulated chip: a finger that slides
// across the sensor, and the events of the interrupts that follow.
#pragma once
#include <cstdint>
#include <vector>

#include "sim/chip/chip.h"

// A finger placed at (dx0, dy0) that moves to (dx1, dy1) over frames frames
// and then lifts.
inline chipsim::touch_request sim_swipe(float dx0, float dy0, float dx1, float dy1, uint32_t frames) {
  chipsim::touch_request t;
  t.seed = 3;
  t.track_by_frames = true;
  t.dx = dx0;
  t.dy = dy0;
  t.track = {{3, dx0, dy0, 1, true}, {frames, dx1, dy1, 1, true}, {frames + 1, dx1, dy1, 1, false}};
  return t;
}

// The events (event()) of the next interrupts, 40 ms apart (wait_ms), until
// one equals want, at most n of them.
template <class Event, class Wait>
std::vector<int> sim_events_until(Event event, Wait wait_ms, int want, int n = 5) {
  std::vector<int> seen;
  for (int i = 0; i < n; ++i) {
    wait_ms(40);
    seen.push_back(event());
    if (seen.back() == want) break;
  }
  return seen;
}
