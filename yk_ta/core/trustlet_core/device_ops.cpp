// Device-operation and health commands: the thin commands that call one slot
// of the current device, the SPI pass-through, the automatic-test switch,
// the health check, low power, and the diagnosis and statistics pushes.
#define LOG_TAG "zarvotech:ta:core"
#include <algorithm>

#include "base/util.h"
#include "src/FpSensorLib.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/common/statistics.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/core/trustlet_core/slots.h"
#include "yk_ta/core/trustlet_core/trace.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/zoda/spi.h"

namespace {

// Without a device or slot, queries answer -1 and settings 0.
constexpr int kQueryAbsent = -1;
constexpr int kSettingAbsent = 0;

constexpr int kHealthAttempts = 5;
// The check kind that runs even while a gesture is being handled.
constexpr uint32_t kHealthCheckAlways = 1;
// The one SPI mode the drivers use; the value goes to the chip as a byte.
constexpr uint32_t kSpiModeOfTheDrivers = 1;

// Calls one slot of the current device, or answers absent.
template <typename Fn, typename... Args>
int call_slot(Fn yk_device_t::*slot, int absent, Args... args) {
  yk_device_t* dev = g_device;
  if (dev == nullptr || dev->*slot == nullptr) return absent;
  return (dev->*slot)(args...);
}

// After a wake-up the sensor goes back to the mode it rests in.
int restore_after_wakeup(yk_device_t* dev) {
  if (dev->device_mode_restore != nullptr) {
    dev->device_mode_restore();
    return 0;
  }
  if (g_context.operation == YK_OPERATION_GESTURE) return yk_core_device_mode(YK_DEVICE_MODE_GESTURE);
  return yk_core_power_mode(YK_POWER_MODE_AUTO_SLEEP);
}

}  // namespace

bool yk_core_library_ready(const char* caller) {
  if (yk_algo_resource_created()) return true;
  YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: the library is not initialised (0x1003 first).", caller,
            yk_basename(__FILE__), __LINE__);
  return false;
}

int yk_trustlet_device_size(uint32_t* columns, uint32_t* rows) {
  if (columns == nullptr || rows == nullptr) return YK_ERR_NULL_POINTER;
  const yk_device_t* dev = g_device;
  *columns = dev != nullptr ? dev->info.columns : 0;
  *rows = dev != nullptr ? dev->info.rows : 0;
  return 0;
}

// ---- device-slot commands ----
int yk_trustlet_query_finger_status() {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::query_finger_status, kQueryAbsent);
}

int yk_trustlet_query_finger_status_simple() {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::query_finger_status_simple, kQueryAbsent);
}

int yk_trustlet_query_device_status() {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::query_device_status, kQueryAbsent);
}

int yk_trustlet_config_power_mode(uint32_t mode) {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::config_power_mode, kSettingAbsent, static_cast<yk_power_mode_t>(mode));
}

int yk_trustlet_config_device_mode(uint32_t mode) {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::config_device_mode, kSettingAbsent, static_cast<yk_device_mode_t>(mode));
}

int yk_trustlet_esd_handle() {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::esd_handle, kSettingAbsent);
}

int yk_trustlet_soft_reset_chip() {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::soft_reset_chip, kSettingAbsent);
}

int yk_trustlet_register_test(uint8_t value) {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::register_test, kSettingAbsent, value);
}

int yk_trustlet_config_spi_mode(uint32_t mode) {
  YK_CORE_TRACE();
  // The slot narrows the mode to a byte and writes it to the chip: only the
  // value the drivers themselves use goes through.
  if (mode != kSpiModeOfTheDrivers) {
    YK_LOGE("spi mode %u is not supported.", mode);
    YK_LOGE_CODE(YK_ERR_BAD_PARAMS);
    return YK_ERR_BAD_PARAMS;
  }
  return call_slot(&yk_device_t::config_spi_mode, kSettingAbsent, static_cast<uint8_t>(mode));
}

int yk_trustlet_spi_test() {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::spi_test, kSettingAbsent);
}

int yk_trustlet_chip_control(uint8_t a, uint8_t b) {
  YK_CORE_TRACE();
  return call_slot(&yk_device_t::chip_control, kSettingAbsent, a, b);
}

// ---- SPI pass-through ----
int yk_trustlet_init_spi() {
  YK_CORE_TRACE();
  return yk_spi_init();
}

int yk_trustlet_free_spi() {
  YK_CORE_TRACE();
  return yk_spi_free();
}

int yk_trustlet_set_spi_speed(uint32_t speed) {
  YK_CORE_TRACE();
  return yk_spi_config_speed(speed);
}

int yk_trustlet_xfer_spi_data(const uint8_t* tx, uint32_t tx_len, uint8_t* rx, uint32_t rx_len) {
  YK_CORE_TRACE();
  if (rx_len > 0) return yk_spi_write_then_read_buf(tx, tx_len, rx, rx_len);
  return yk_spi_write_buf(tx, tx_len);
}

// ---- switches, health and low power ----
int yk_trustlet_set_autotest_mode(uint8_t mode) {
  YK_CORE_TRACE();
  g_context.autotest_mode = mode;
  YK_LOGI("autotest_mode = %d", mode);
  return 0;
}

int yk_trustlet_check_health(uint32_t type) {
  YK_CORE_TRACE();
  if (g_context.gesture_active != 0 && type != kHealthCheckAlways) return 0;
  yk_device_t* dev = g_device;
  if (dev == nullptr || dev->check_alive == nullptr) {
    // Nothing can tell whether the sensor lives.
    YK_LOGE_CODE(kQueryAbsent);
    return kQueryAbsent;
  }
  int r = 0;
  bool woken = false;
  for (int attempt = 0; attempt < kHealthAttempts; ++attempt) {
    r = dev->check_alive();
    if (r == 0) break;
    yk_core_power_mode(YK_POWER_MODE_WAKEUP);
    woken = true;
    r = dev->check_alive();
    if (r == 0) break;
  }
  if (r != 0) {
    YK_LOGE_CODE(r);
    return r;
  }
  return woken ? restore_after_wakeup(dev) : 0;
}

int yk_trustlet_enter_low_power_mode() {
  YK_CORE_TRACE();
  if (!yk_core_library_ready(__func__)) return YK_ERR_INTERNAL;
  return zarvo_FingerDetect();
}

// ---- diagnosis and statistics pushes ----
int yk_trustlet_sync_diagnosis_config(const uint8_t* block) {
  YK_CORE_TRACE();
  if (block == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  yk_config_diagnosis_sync(block);
  zarvo_DebugInfoSwitch(g_config.debug_info_en);
  // A setter needs the library; before 0x1003 the configuration routine
  // hands the switch over itself.
  if (yk_algo_resource_created()) zarvo_SetImageSaveEn(g_config.image_dump_en);
  YK_LOGI("diagnosis configuration is synced to TA.");
  return 0;
}

int yk_trustlet_sync_statistics(const uint8_t* block) {
  YK_CORE_TRACE();
  const int r = yk_statistics_sync(block);
  if (g_statistics != nullptr) {
    // Counts pushed for slots without a finger mean nothing here.
    const uint32_t slots = std::min<uint32_t>(g_config.max_fingers, YK_MAX_FINGER_SLOTS);
    for (uint32_t s = 0; s < slots; ++s) {
      if (g_context.fid_list[s] == 0) g_statistics->slots[s].match_count = 0;
    }
  }
  return r;
}
