// Names the client prints for the codes the application sends back.
#pragma once
#include <cstdint>

// The sensor event of an event command's answer ("finger touch", ...).
inline const char* client_event_name(uint32_t e) {
  static const char* const kNames[] = {"unknown",      "hw reset",     "sw reset",      "fw ready",
                                       "heart beat",   "finger touch", "finger leave",  "image ready",
                                       "gesture enter", "gesture ready", "gesture leave", "esd",
                                       "open short"};
  return e < sizeof kNames / sizeof kNames[0] ? kNames[e] : "?";
}

// The gesture code of a navigation message.
inline const char* client_gesture_name(uint32_t g) {
  switch (g) {
    case 1: return "left";
    case 2: return "right";
    case 4: return "up";
    case 8: return "down";
    case 16: return "double tap";
    case 32: return "tap";
    case 64: return "long press";
    case 85: return "none";
    case 96: return "home press";
    case 97: return "home release";
    default: return "?";
  }
}
