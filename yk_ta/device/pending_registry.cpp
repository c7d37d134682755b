// Temporary stand-in for the device registry so the drivers link: it only
// keeps the registered objects in a list. The registry module defines these
// itself; delete this file when it lands.
#include "base/util.h"
#include "yk_ta/device/device.h"

yk_device_t* g_device = nullptr;

namespace {
yk_device_t* g_list = nullptr;  // circular, through next/prev
}

int yk_device_register(yk_device_t* device) {
  if (device == nullptr) return YK_ERR_NULL_POINTER;
  if (g_list == nullptr) {
    device->next = device->prev = device;
    g_list = device;
    return 0;
  }
  for (yk_device_t* d = g_list;;) {
    if (d == device) return 0;  // already listed
    d = d->next;
    if (d == g_list) break;
  }
  device->prev = g_list->prev;
  device->next = g_list;
  g_list->prev->next = device;
  g_list->prev = device;
  return 0;
}
