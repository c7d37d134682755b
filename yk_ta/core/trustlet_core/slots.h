// The current device's slots and the library's state as the device-operation
// and factory commands reach them. Included by the core's sources only.
#pragma once
#include <cstdint>

#include "yk_ta/device/device.h"

// The mode slots of the current device. No device or an empty slot counts
// as done (0), as the settings commands of the core treat an absent slot.
inline int yk_core_power_mode(yk_power_mode_t mode) {
  yk_device_t* dev = g_device;
  return dev != nullptr && dev->config_power_mode != nullptr ? dev->config_power_mode(mode) : 0;
}
inline int yk_core_device_mode(yk_device_mode_t mode) {
  yk_device_t* dev = g_device;
  return dev != nullptr && dev->config_device_mode != nullptr ? dev->config_device_mode(mode) : 0;
}

// The library's entries need its resources (0x1003 creates them, the
// hang-up destroys them). True while they exist; otherwise logs under
// caller that the library is not ready and returns false.
bool yk_core_library_ready(const char* caller);
