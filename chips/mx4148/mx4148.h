// mx4148 driver core: the driver state and gesture parameters, the register
// set-up routines (work modes, wake and sleep, chip id, interrupts, timer,
// bit fields, set-up word check, software reset), the family's device
// object, its constructor, probe_id and init_chip, the power and device
// modes, and the event and finger-status queries.
//
// The image front end is in chips/mx4148/afe.h, the capture pipeline and the
// gestures in chips/mx4148/image.h, finger detection and the health checks in
// chips/mx4148/fdt.h.
//
// Register access goes through the frames of chips/mx4148/spidrv.h; the SPI
// results are not looked at here: a dead link shows up as wrong values.
#pragma once
#include <cstdint>

#include "chips/mx4148/spidrv.h"
#include "yk_ta/device/device.h"

// ---- registers ----
inline constexpr uint8_t MX4148_SFR_WORK_MODE = 0x80;  // 0x50 idle after a wake
inline constexpr uint8_t MX4148_SFR_TIMER_PERIOD = 0x8E;
inline constexpr uint8_t MX4148_SFR_TIMER_EN = 0x90;
inline constexpr uint8_t MX4148_SFR_TIMER_HI = 0x91;
inline constexpr uint8_t MX4148_SFR_TIMER_LO = 0x92;
inline constexpr uint8_t MX4148_SFR_FDT_BASE_GATE = 0x9A;
inline constexpr uint8_t MX4148_SFR_SPI_MODE = 0xC6;
inline constexpr uint8_t MX4148_SFR_SCRATCH = 0xFD;
inline constexpr uint16_t MX4148_SRAM_INT_FLAG = 0x1A82;
inline constexpr uint16_t MX4148_SRAM_INT_ENABLE = 0x1A83;
inline constexpr uint16_t MX4148_SRAM_INT_CLEAR = 0x1A84;
inline constexpr uint16_t MX4148_SRAM_CHIP_ID = 0x1A8B;
inline constexpr uint16_t MX4148_CHIP_ID = 0x4148;
inline constexpr uint16_t MX4148_INT_ALL = 0xFFFF;
inline constexpr uint16_t MX4148_WORK_MODE_IDLE = 0x50;

// Sensor geometry and the chip version text ("0x0108-0x0929").
inline constexpr uint16_t MX4148_COLUMNS = 56;
inline constexpr uint16_t MX4148_ROWS = 56;
inline constexpr int MX4148_PIXELS = MX4148_COLUMNS * MX4148_ROWS;  // 3136
inline constexpr uint16_t MX4148_VERSION_MAJOR = 0x0108;
inline constexpr uint16_t MX4148_VERSION_MINOR = 0x0929;

// Interrupt indices; the flag, enable and clear words share the bits of
// mx4148_int_bit. mx4148_int_enable takes the index.
namespace mx4148_int {
enum index : uint8_t {
  e_Int_IDLE = 0,
  e_Int_FDT_DOWN,
  e_Int_FDT_UP,
  e_Int_FDT_MANUAL,
  e_Int_FDT_INV,
  e_Int_DATA,
  e_Int_AFE,
  e_Int_FIFO_HALF_FULL,
  e_Int_FIFO_FULL,
  e_Int_RST,
  e_Int_ESD,
  e_Int_COUNT,
};
}  // namespace mx4148_int
inline constexpr uint16_t mx4148_int_bit[mx4148_int::e_Int_COUNT] = {
    0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400};

// Work-mode command indices (mx4148_wm_switch).
enum mx4148_work_mode_t : uint8_t {
  MX4148_WM_IDLE = 0,
  MX4148_WM_SLEEP = 1,
  MX4148_WM_FDT = 2,
  MX4148_WM_IMAGE = 3,
  MX4148_WM_NAV = 4,
  MX4148_WM_SOFT_RESET = 5,
  MX4148_WM_WAKE_FIRST = 9,
  MX4148_WM_WAKE_SECOND = 10,
  MX4148_WM_WAKE_BYTE = 11,  // power mode wakeup
  MX4148_WM_COUNT = 12,
};

// ---- driver state ----
// The same members as mx4132's REG4132; param_reset clears the flag bytes.
struct mx4148_reg_t {
  uint8_t img_mode_inited;     // image-mode one-time set-up done
  uint8_t fdt_mode_inited;     // finger-detect one-time set-up done
  uint8_t gesture_inited;      // gesture set-up done
  uint8_t fdt_work_mode;       // 1 waiting for finger down, 2 for finger up
  uint8_t fdt_direction;       // last automatic start: 1 down, 0 up
  uint8_t S_DAC_Auto;          // current image DAC
  uint8_t s_dac_calibrated;    // image DAC calibration done
  uint8_t fdt_dac;             // finger-detect DAC
  uint8_t fdt_dac_calibrated;  // finger-detect DAC calibration done
  uint16_t avg_middle;         // image average of the last calibration
  uint16_t fdt_min_base;       // finger-detect minimum base (cleared by the constructor)
  uint8_t fdt_param;           // last register set: 0xA0 none, 0xA1 finger detect, 0xA2 image
};
extern mx4148_reg_t REG4148;

// Gesture parameters (param_reset: 2, 60, 5, 8).
struct mx4148_nav_cfg_t {
  uint8_t nav_param_a;
  uint8_t nav_noise_floor;
  uint8_t nav_param_b;
  uint8_t nav_param_c;
};
extern mx4148_nav_cfg_t Mx4148_nav_cfg;

// Write-verify switch of the set-up words (and the finger-detect DAC re-check):
// 1 check them, 2 a check failed.
extern uint8_t MX4148_INIT_RE_CHECK;

// The family's one device object; the registry links it into its list.
extern yk_device_t mx4148_device;

// Current and previous device mode (yk_device_mode_t values; 0 at load).
extern uint32_t mx4148_device_mode;
extern uint32_t mx4148_last_device_mode;
// query_finger_status: 1 after a finger was seen, so the next call checks
// for the finger leaving.
extern uint8_t mx4148_finger_on;
// Consecutive finger-detect-invalid interrupts the manual checks did not
// confirm; the eleventh is reported as an ESD event.
extern uint8_t mx4148_inv_fail_count;
// The last chip id read by mx4148_chipid_get (for the logs).
extern uint16_t mx4148_last_chip_id;

// ---- constructor and identification ----
// Resets the driver state (full), clears the finger-detect minimum base,
// fills probe_id and init_chip and registers the object. Returns the
// registry's result.
int __mx4148_init__();
// SFR 0xC6 := 1 once, then up to 3 rounds of wake, chip-id read, state reset
// and clearing every interrupt flag. Returns 0x4148 or 0.
uint16_t mx4148_probe_id();
// Slot init_chip: fills the family's slots of the registry's current device
// (which must be mx4148_device), wakes the chip (up to 4 tries, each
// confirmed by SFR 0x80 reading idle), builds the image and finger-detect
// bases, arms finger-down detection, writes the information block (0x4148,
// 56 x 56) and the chip version text. Returns 0, -201 without (or with a
// foreign) current device, -206 when the chip never wakes.
int mx4148_init_chip();
// Slot chip_paramter_init, after a software reset: sleep and wake (chip ids
// logged), all interrupts cleared, the set-up marks reset, image and
// finger-detect set-up written again and finger-down detection armed.
void mx4148_Chip_Paramter_Init();
// Slot query_device_status: the chip is always ready. Returns 0.
int mx4148_query_device_status();
// Slot config_device_fdt: nothing to configure here. Returns 0.
int mx4148_config_device_fdt();

// ---- power and device modes ----
// Slot config_power_mode: 0 the one-byte wake command, 1 arm finger down,
// 2 arm by the last direction, 3 wake then sleep, 4 nothing; others are
// logged. Returns 0.
int mx4148_config_power_mode(yk_power_mode_t mode);
// Slot config_device_mode: 1 arm finger down, 2 arm finger up, 5 and 7 log
// only, 6 the gesture start (a manual check decides the first direction),
// every other value arms finger down. Remembers the mode. Returns 0.
int mx4148_config_device_mode(yk_device_mode_t mode);

// ---- event and status queries ----
// Slot query_event_status: checks that the chip answers (waking it up to 10
// times), reads and clears the interrupt flags and decodes them into one
// event (touch 5, leave 6, gesture 8/9/10, ESD 11, software reset 2 in APK
// test mode, 0 for handled or spurious interrupts), re-arming detection and
// updating bases on the way. Set finger-detect failure flags turn any result
// into 11 (and are cleared).
yk_event_stat mx4148_query_event_status();
// Slot query_finger_status: one manual check for the transition the
// finger-on flag expects. Returns 1 for a touch, 0 when no finger is on, -1
// when a touch was not confirmed by the image (the bases are rebuilt).
int mx4148_query_finger_status();
// Slot query_finger_status_simple (also the library's finger-present
// callback): 1 when the finger-down flag is latched (read, not cleared), 0
// otherwise or when the chip does not answer.
int mx4148_query_finger_status_simple();

// ---- register set-up ----
// Sends work-mode command index (0..11; 11 is the single byte 0x70) and waits
// 1 ms. Returns 0, or -1 for an index above 11 (nothing sent, logged).
int mx4148_wm_switch(uint8_t index);
// The chip identity word (SRAM 0x1A8B); also kept in mx4148_last_chip_id.
uint16_t mx4148_chipid_get();
// Optional 20 ms wait, then 3 chip-id reads that must all be 0x4148. 0 or -1.
int mx4148_check_communication(int wait);
// Interrupt flags (SRAM 0x1A82).
uint16_t mx4148_int_flag_get();
// Clears the flags of mask (SRAM 0x1A84; 0xFFFF clears all).
void mx4148_int_flag_clear(uint16_t mask);
// Sets the enable bit of interrupt index (read-modify-write of SRAM 0x1A83);
// an index outside the table is refused (logged).
void mx4148_int_enable(uint8_t index);
// SFR 0x8E := min(period, 104) x 10000 >> 12.
void mx4148_sfr_timer_period_set(uint32_t period);
// SFR 0x90 := 1 when on is non-zero, else 0.
void mx4148_sfr_timer_enable(int on);
// Timer off, SFR 0x91/0x92 := value (7F FF when bit 15 is set), timer on.
void mx4148_sfr_timer_value_set(uint16_t value);
// SFR 0x80.
uint8_t mx4148_sys_work_mode_get();
// Wake halves 9 and 10, with the idle command and 1 ms more between them
// unless the chip already reports 0x50. Returns 0.
int mx4148_wakeup();
// Idle, then sleep. Returns 0.
int mx4148_enter_sleep();
// Wake, then sleep. Returns 0.
int mx4148_wakeup_and_sleep();
// word with bits high..low replaced by field, cut to the field's width
// (logged when it does not fit). A bad bit range leaves the word unchanged.
uint16_t mx4148_bits_set(uint16_t word, uint8_t high, uint8_t low, uint32_t field);
// Clears the flag bytes; with full 1 also the calibration marks and
// S_DAC_Auto := 52; always fdt_param := 0xA0 and Mx4148_nav_cfg := 2, 60, 5, 8.
void mx4148_param_reset(int full);
// While MX4148_INIT_RE_CHECK is 1: reads the SRAM word back and, when it
// differs from expected, logs, sets the switch to 2 and returns -1. Else 0.
int mx4148_Mode_Init_Sram_Check(uint16_t address, uint16_t expected);
// Work modes 9 and 5, 5 ms, SFR 0xC6 := 1. Returns 0.
int mx4148_soft_reset_chip();
