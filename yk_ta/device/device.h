// The chip-driver object and the device registry.
//
// Each driver family owns one static yk_device_t. Its constructor fills
// probe_id, init_chip (and free_chip for sx41xx) and registers the object;
// init_chip fills every other slot the family implements. An empty slot is
// null and callers test every slot before calling it.
#pragma once
#include <cstddef>
#include <cstdint>

enum yk_power_mode_t : uint32_t {
  YK_POWER_MODE_WAKEUP = 0,
  YK_POWER_MODE_INIT_SLEEP = 1,
  YK_POWER_MODE_AUTO_SLEEP = 2,
  YK_POWER_MODE_DEEP_SLEEP = 3,
};

enum yk_device_mode_t : uint32_t {
  YK_DEVICE_MODE_IDLE = 0,
  YK_DEVICE_MODE_WAIT_TOUCH = 1,
  YK_DEVICE_MODE_WAIT_LEAVE = 2,
  YK_DEVICE_MODE_FINGER_DETECT = 3,
  YK_DEVICE_MODE_WAIT_IMAGE = 4,
  YK_DEVICE_MODE_SCAN_IMAGE = 5,
  YK_DEVICE_MODE_GESTURE = 6,
  YK_DEVICE_MODE_APK_TEST = 7,
};

enum yk_event_stat : int {
  YK_EVENT_STAT_UNKNOWN = 0,
  YK_EVENT_STAT_HW_RESET = 1,
  YK_EVENT_STAT_SW_RESET = 2,
  YK_EVENT_STAT_FW_READY = 3,
  YK_EVENT_STAT_HEART_BEAT = 4,
  YK_EVENT_STAT_FINGER_TOUCH = 5,
  YK_EVENT_STAT_FINGER_LEAVE = 6,
  YK_EVENT_STAT_IMAGE_READY = 7,
  YK_EVENT_STAT_GESTURE_TOUCH = 8,
  YK_EVENT_STAT_GESTURE_READY = 9,
  YK_EVENT_STAT_GESTURE_LEAVE = 10,
  YK_EVENT_STAT_ESD = 11,
  YK_EVENT_STAT_OPEN_SHORT = 12,
};

// Gesture codes of the drivers; the core adds the home-key codes.
enum : int {
  YK_GESTURE_LEFT = 1,
  YK_GESTURE_RIGHT = 2,
  YK_GESTURE_UP = 4,
  YK_GESTURE_DOWN = 8,
  YK_GESTURE_DOUBLE = 16,
  YK_GESTURE_CLICK = 32,
  YK_GESTURE_LONG = 64,
  YK_GESTURE_UND = 85,  // undetermined (sx41xx 0x4164 swipe detector only)
  YK_GESTURE_STAT_HOME_PRESS = 96,
  YK_GESTURE_STAT_HOME_RELEASE = 97,
};

// Chip description, 20 bytes on the wire (yk_device_info_encode).
struct yk_device_info_t {
  uint16_t chip_id;          // 0: after initialisation
  uint16_t probed_chip_id;   // 2: found by probe_id
  uint8_t serial_number[9];  // 4: sx41xx only
  uint8_t spare;             // 13
  uint16_t columns;          // 14
  uint16_t rows;             // 16
  uint16_t extra_rows;       // 18: sx41xx 0x4164 only
};
inline constexpr size_t YK_DEVICE_INFO_SIZE = 20;

// Writes info as its 20-byte little-endian layout.
void yk_device_info_encode(const yk_device_info_t* info, uint8_t out[YK_DEVICE_INFO_SIZE]);

struct yk_device_t {
  yk_device_t* next;  // list links, owned by the registry
  yk_device_t* prev;
  int (*esd_handle)();
  int (*init_chip)();
  int (*free_chip)();
  uint16_t (*probe_id)();  // 0: not this family
  int (*soft_reset_chip)();
  int (*firmware_check)();
  int (*config_spi_mode)(uint8_t mode);
  int (*chip_control)(uint8_t a, uint8_t b);
  void* reserved;
  int (*sfr_write_app)(uint8_t reg, uint8_t value);
  int (*sfr_read_app)(uint8_t reg, uint8_t* value);
  int (*sram_write_bulk)(uint16_t word_address, const uint8_t* data, uint32_t length);
  int (*sram_read_bulk)(uint16_t word_address, uint8_t* buffer, uint32_t length);
  int (*config_power_mode)(yk_power_mode_t mode);
  int (*config_device_mode)(yk_device_mode_t mode);
  int (*config_device_fdt)();
  yk_event_stat (*query_event_status)();
  int (*query_device_status)();
  int (*query_finger_status)();
  int (*query_finger_status_simple)();  // 1 when a finger is on
  int (*query_gesture_status)();        // a gesture code
  int (*read_sensor_data)();
  int (*read_image)(uint8_t* record);   // pixels after an 8-byte header
  int (*special_img_data_get)(uint8_t* buffer, uint8_t set_dac);
  int (*get_diff_data)(uint16_t* out);
  int (*register_test)(uint8_t mode);
  int (*spi_test)();
  int (*dead_pixel_test)(uint8_t mode);
  int (*checker_board_test)();
  void (*chip_paramter_init)();
  int (*check_alive)();
  int (*device_mode_restore)();
  int (*save_img_data)(uint8_t* buffer, uint8_t type);
  yk_device_info_t info;
};

// The current device: set by yk_device_probe, cleared by yk_device_free; null
// while no chip has been probed.
extern yk_device_t* g_device;

// Adds a driver family's object to the registry's list (the family
// constructors call it). Returns 0, or a negative code for a null device.
int yk_device_register(yk_device_t* device);
