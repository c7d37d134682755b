// State shared by the chip model's source files (not part of the API).
#pragma once
#include "sim/chip/chip.h"

namespace chipsim {

struct chip::finger_state {
  std::unique_ptr<finger_source> source;
  touch_request request;
  finger_patch patch;
  int64_t placed_ns = 0;
  uint32_t frames = 0;  // finger-detect scans, image and navigation frames since the finger was placed
};

}  // namespace chipsim
