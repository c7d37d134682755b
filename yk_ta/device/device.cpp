#define LOG_TAG "zarvotech:ta:device"
#include "yk_ta/device/device.h"

#include "base/codec.h"
#include "yk_ta/common/log.h"

yk_device_t* g_device = nullptr;

namespace {
// The list head; only its links are used. Empty: both point to itself. It is
// zero until first use, so no static initialiser has to run before a probe.
yk_device_t g_head{};
// The next device to ask; null starts from the first.
yk_device_t* g_cursor = nullptr;
// The family constructors run once per program, even if they register nothing.
bool g_constructors_run = false;

constexpr uint16_t kMaxDimension = 255;

yk_device_t& head() {
  if (g_head.next == nullptr) g_head.next = g_head.prev = &g_head;
  return g_head;
}

bool list_empty() { return head().next == &g_head; }

bool in_list(const yk_device_t* device) {
  for (const yk_device_t* d = head().next; d != &g_head; d = d->next) {
    if (d == device) return true;
  }
  return false;
}

void register_families() {
  YK_LOGI("registering chips...");
  g_constructors_run = true;
  __mx4132_init__();
  __sx41xx_init__();
  __mx4148_init__();
}

// The probe's view of a device: the block with the chip id still to be set
// by init_chip.
void copy_probed_info(const yk_device_t* device, yk_device_info_t* info) {
  *info = device->info;
  info->chip_id = 0;
}
}  // namespace

void yk_device_info_encode(const yk_device_info_t* info, uint8_t out[YK_DEVICE_INFO_SIZE]) {
  yk_put_le16(out + 0, info->chip_id);
  yk_put_le16(out + 2, info->probed_chip_id);
  for (size_t i = 0; i < sizeof info->serial_number; ++i) out[4 + i] = info->serial_number[i];
  out[13] = info->spare;
  yk_put_le16(out + 14, info->columns);
  yk_put_le16(out + 16, info->rows);
  yk_put_le16(out + 18, info->extra_rows);
}

int yk_device_register(yk_device_t* device) {
  if (device == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  YK_LOGD("registering chip 0x%04x(0x%04x)...", device->info.probed_chip_id, device->info.chip_id);
  // Linking an object twice would cut the ring and lose the devices behind it.
  if (in_list(device)) {
    YK_LOGW("chip 0x%04x is already registered.", device->info.probed_chip_id);
    return 0;
  }
  yk_device_t* last = head().prev;
  device->next = &g_head;
  device->prev = last;
  last->next = device;
  g_head.prev = device;
  return 0;
}

int yk_device_probe(uint8_t flag, yk_device_info_t* info) {
  if (info == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  if (list_empty() && !g_constructors_run) register_families();
  if (g_cursor == nullptr) g_cursor = g_head.next;

  bool found = false;
  while (g_cursor != &g_head) {
    yk_device_t* device = g_cursor;
    if (device->probe_id != nullptr) {
      YK_LOGI("is it sx%04x?", device->info.probed_chip_id);
      const uint16_t id = device->probe_id();
      if (id != 0) {
        device->info.probed_chip_id = id;
        g_device = device;
        copy_probed_info(device, info);
        found = true;
        break;
      }
    }
    YK_LOGV("got unexpected device id 0x%04x.", 0);
    g_cursor = g_cursor->next;
    if (flag != 0 && g_cursor != &g_head) return YK_ERR_AGAIN;
  }
  g_cursor = nullptr;

  if (g_device == nullptr) {
    YK_LOGE_CODE(YK_ERR_NO_DEVICE);
    return YK_ERR_NO_DEVICE;
  }
  // No driver answered this time but an earlier probe's device is still
  // current: describe that one rather than hand back an unwritten block.
  if (!found) copy_probed_info(g_device, info);
  return 0;
}

int yk_device_init(yk_device_info_t* info, int extra) {
  if (info == nullptr || g_device == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  yk_device_t* device = g_device;
  if (device->firmware_check != nullptr) {
    YK_LOGI("checking for firmware...");
    const int ret = device->firmware_check(info, extra);
    if (ret != 0) {
      YK_LOGE_CODE(ret);
      return ret;
    }
  }
  if (device->init_chip == nullptr) {
    YK_LOGE("the 'init_chip' interface hasn't been registered.");
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }
  YK_LOGI("initializing the device...");
  const int ret = device->init_chip();
  if (ret != 0) {
    YK_LOGE_CODE(ret);
    return ret;
  }
  const uint16_t columns = device->info.columns;
  const uint16_t rows = device->info.rows;
  if (columns == 0 || rows == 0) {
    YK_LOGE("wrong resolution %d x %d.", columns, rows);
    YK_LOGE_CODE(YK_ERR_WRONG_DIMENSION);
    return YK_ERR_WRONG_DIMENSION;
  }
  if (columns > kMaxDimension || rows > kMaxDimension) {
    YK_LOGE("sensor resolution exceed %dx%d.", kMaxDimension, kMaxDimension);
    YK_LOGE_CODE(YK_ERR_LIMIT);
    return YK_ERR_LIMIT;
  }
  *info = device->info;
  return 0;
}

int yk_device_free() {
  if (g_device != nullptr && g_device->free_chip != nullptr) g_device->free_chip();
  g_device = nullptr;
  return 0;
}

void yk_device_reset_for_test() {
  yk_device_t* d = head().next;
  while (d != &g_head) {
    yk_device_t* next = d->next;
    d->next = d->prev = nullptr;
    d = next;
  }
  g_head.next = g_head.prev = &g_head;
  g_cursor = nullptr;
  g_device = nullptr;
  g_constructors_run = false;
}
