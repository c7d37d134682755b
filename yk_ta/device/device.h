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

// Writes info as its 20-byte little-endian layout (the bytes the client gets).
// info and out must not be null.
void yk_device_info_encode(const yk_device_info_t* info, uint8_t out[YK_DEVICE_INFO_SIZE]);

struct yk_device_t {
  yk_device_t* next;  // list links, owned by the registry
  yk_device_t* prev;
  int (*esd_handle)();
  int (*init_chip)();
  int (*free_chip)();
  uint16_t (*probe_id)();  // 0: not this family
  int (*soft_reset_chip)();
  int (*firmware_check)(yk_device_info_t* info, int extra);  // never filled by a driver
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
  int (*save_img_data)(uint8_t* buffer, uint32_t capacity, uint8_t type);  // capacity in bytes
  yk_device_info_t info;
};

// ---- device registry ----
// The registered objects form a circular list in registration order, which is
// the probing order. The objects stay owned by their drivers.

// The current device: set by a successful yk_device_probe, cleared by
// yk_device_free; null before.
extern yk_device_t* g_device;

// Appends device (a driver's static object) to the list. A device already in
// the list is left where it is. Returns 0, or -201 for null.
int yk_device_register(yk_device_t* device);

// Asks the registered drivers for their chip, in registration order; the
// first non-zero probe_id becomes g_device and its information block is copied
// into info with chip_id 0. An empty list is filled first by the family
// constructors (once per program). With flag 0 every driver is asked in one
// call; with a non-zero flag one driver per call, -11 meaning "call again for
// the next one". Returns 0 (also when none answered but an earlier probe's
// device is still current; info then describes that device), -11, -201 for a
// null info, -205 when no device is current.
int yk_device_probe(uint8_t flag, yk_device_info_t* info);

// Initialises g_device: the firmware check when the slot exists (with info
// and extra), then init_chip, then checks the dimensions (1..255 columns and
// rows) and copies the information block into info. Returns 0, -201 for a
// null info or no current device, -1 without an init_chip, -204 for 0 columns
// or rows, -207 above 255, or the code of the failing slot.
int yk_device_init(yk_device_info_t* info, int extra);

// Releases g_device (its free_chip when it has one) and clears it. Returns 0.
int yk_device_free();

// Family constructors, defined by the drivers: each resets its family state,
// fills probe_id, init_chip (and free_chip) of its object and registers it.
// The registry calls them itself (mx4132, sx41xx, mx4148) when its list is
// empty, never twice; nothing relies on static initialisation order. Each
// returns the result of yk_device_register.
int __mx4132_init__();
int __sx41xx_init__();
int __mx4148_init__();

// Family functions the algorithm configuration registers with the library
// (defined by the drivers). Capture: fills image (columns x rows bytes of the
// device geometry) with one 8-bit image; 0, or -5 for a rejected image; arg is
// not used. Finger status: 1 while a finger is on the sensor, else 0. Image
// information: writes the quality, area and condition bytes of the last
// capture; returns 0. The library owns the buffers it passes.
int mx4132_capture_image(uint8_t* image, int arg);
int sx41xx_img_data_get_alg(uint8_t* image, int arg);
int mx4148_get_imagedata(uint8_t* image, int arg);
int mx4132_query_finger_status_simple();
int sx41xx_query_finger_status_simple();
int mx4148_query_finger_status_simple();
int mx4132_img_send_info_to_alg(uint8_t* quality, uint8_t* area, uint8_t* cond);
int sx41xx_img_send_info_to_alg(uint8_t* quality, uint8_t* area, uint8_t* cond);
int mx4148_img_send_info_to_alg(uint8_t* quality, uint8_t* area, uint8_t* cond);

// Test support: empties the list (unlinking every object), clears g_device
// and the probe cursor, and lets the next probe of an empty list run the
// constructors again.
void yk_device_reset_for_test();
