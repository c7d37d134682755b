// The core's state, the connection lifecycle (open, init, close), the
// configuration update and the two registry commands (probe, device init).
#define LOG_TAG "zarvotech:ta:core"
#include <cstdio>
#include <cstring>

#include "base/util.h"
#include "src/FpSensorLib.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/core/trustlet_core/core_internal.h"
#include "yk_ta/core/trustlet_core/trace.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

yk_trustlet_context_t g_context;

namespace {

constexpr int kStatusRetries = 30;  // about 300 ms for a sensor that is still busy
constexpr uint32_t kStatusRetryMs = 10;
constexpr uint32_t kSelfTestSleepMs = 50;

// Writes a text into one 64-byte field, always terminated.
void set_field(char (&field)[YK_INIT_INFO_FIELD_SIZE], const char* text) {
  std::snprintf(field, sizeof field, "%s", text);
}

// A device that lacks the power slot counts as done, as the settings
// commands of the core treat an empty slot.
int set_power_mode(yk_device_t* dev, yk_power_mode_t mode) {
  return dev->config_power_mode != nullptr ? dev->config_power_mode(mode) : 0;
}

int init_steps(yk_trustlet_init_info_t* info) {
  yk_device_t* dev = g_device;
  if (dev == nullptr) {
    // Nothing below works without the sensor: probe (0x1009) first.
    YK_LOGE_CODE(YK_ERR_NO_DEVICE);
    return YK_ERR_NO_DEVICE;
  }
  if (dev->info.chip_id == 0) {
    // Not initialised yet: init_chip fills the slots the later steps call.
    yk_device_info_t scratch{};
    const int r = yk_device_init(&scratch, 0);
    if (r != 0) {
      YK_LOGE_CODE(r);
      return r;
    }
  }
  yk_trustlet_version(info->ta_version, sizeof info->ta_version);
  set_field(info->chip_version, g_versions[YK_VERSION_CHIP]);

  if (dev->query_device_status != nullptr) {
    // A sensor still busy gets a little time; initialisation goes on either way.
    int status = dev->query_device_status();
    for (int i = 0; status != 0 && i < kStatusRetries; ++i) {
      yk_util_msleep(kStatusRetryMs);
      status = dev->query_device_status();
    }
  }

  yk_algo_register_platform_callbacks();
  int r = yk_algo_resource_create();
  if (r != 0) {
    YK_LOGE("zarvo_SensorResourceCreate(..) = %d.", r);
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }
  r = yk_algo_do_config();
  if (r != 0) {
    YK_LOGE_CODE(r);
    return r;
  }
  set_field(info->algo_core_version, "unknown");
  zarvo_GetAlgoCoreVersion(info->algo_core_version);
  set_field(info->algo_api_version, "unknown");
  zarvo_GetAlgoApiVersion(info->algo_api_version);

  r = set_power_mode(dev, YK_POWER_MODE_INIT_SLEEP);
  if (r != 0) {
    YK_LOGE_CODE(r);
    return r;
  }
  r = yk_core_rest_mode();
  if (r != 0) {
    YK_LOGE_CODE(r);
    return r;
  }
  return 0;
}

}  // namespace

void yk_trustlet_init_info_encode(const yk_trustlet_init_info_t* info, uint8_t out[YK_INIT_INFO_SIZE]) {
  const char* const fields[] = {info->chip_version, info->ta_version, info->algo_core_version,
                                info->algo_api_version};
  std::memset(out, 0, YK_INIT_INFO_SIZE);
  for (size_t i = 0; i < 4; ++i) {
    const size_t n = strnlen(fields[i], YK_INIT_INFO_FIELD_SIZE - 1);
    std::memcpy(out + i * YK_INIT_INFO_FIELD_SIZE, fields[i], n);
  }
}

void yk_trustlet_version(char* text, size_t size) {
  if (text == nullptr || size == 0) return;
  int n = std::snprintf(text, size, "%s", YK_TA_VERSION_BASE);
  if (YK_TA_REVISION[0] != '\0' && n >= 0 && static_cast<size_t>(n) < size) {
    n += std::snprintf(text + n, size - n, "-r%s", YK_TA_REVISION);
  }
  if (n >= 0 && static_cast<size_t>(n) < size) {
    std::snprintf(text + n, size - n, "-%s-%s", YK_TA_BUILD_TIME, YK_TA_BUILD_TYPE);
  }
}

int yk_trustlet_open() {
  YK_CORE_TRACE();
  YK_LOGI("TEE environment checking...");
  yk_util_timestamp(0);
  YK_LOGI("testing timing...0(%llu)ms.", static_cast<unsigned long long>(yk_util_timestamp(1)));
  // The sleep moves the clock's stored mark itself, so the wait is measured
  // between two readings of our own.
  const uint64_t start = yk_util_timestamp(0);
  yk_util_msleep(kSelfTestSleepMs);
  const uint64_t slept = yk_util_timestamp(0) - start;
  YK_LOGI("testing msleep(50)...%llums.", static_cast<unsigned long long>(slept));
  YK_LOGI("TA is successfully created.");
  return 0;
}

int yk_trustlet_init(uint8_t* out) {
  YK_CORE_TRACE();
  // The reply carries the info whatever the result; fields not reached stay empty.
  yk_trustlet_init_info_t info{};
  const int r = init_steps(&info);
  yk_trustlet_init_info_encode(&info, out);
  return r;
}

void yk_trustlet_close() {
  YK_CORE_TRACE();
  // Library first: its callbacks reach the device and the SPI link.
  yk_algo_resource_destroy();
  yk_device_free();
  yk_spi_free();
}

int yk_trustlet_sync_config(const uint8_t* config) {
  YK_CORE_TRACE();
  int r = yk_config_sync(config);
  YK_LOGI("TA sync config data, err = %d.", r);
  yk_device_t* dev = g_device;
  if (dev == nullptr) return r;  // stored; the library is configured at init
  r |= yk_algo_do_config();
  YK_LOGI("yk_algo_do_config, err = %d.", r);
  if (dev->init_chip != nullptr) dev->init_chip();
  // A running enrollment or authentication keeps its sensor mode.
  if (g_context.operation == YK_OPERATION_ENROLL || g_context.operation == YK_OPERATION_AUTHENTICATE) return r;
  const bool navigation = g_config.navigation_mode > 0;
  yk_core_device_mode(navigation ? YK_DEVICE_MODE_GESTURE : YK_DEVICE_MODE_IDLE);
  g_context.operation = navigation ? YK_OPERATION_GESTURE : YK_OPERATION_NONE;
  return r;
}

int yk_trustlet_probe_device(uint8_t flag, uint8_t* out) {
  YK_CORE_TRACE();
  yk_device_info_t info{};
  const int r = yk_device_probe(flag, &info);
  yk_device_info_encode(&info, out);
  return r;
}

int yk_trustlet_init_device(uint8_t* out) {
  YK_CORE_TRACE();
  yk_device_info_t info{};
  const int r = yk_device_init(&info, 0);
  yk_device_info_encode(&info, out);
  return r;
}

void yk_trustlet_reset_for_test() {
  g_context = yk_trustlet_context_t{};
  yk_core_events_reset();
}
