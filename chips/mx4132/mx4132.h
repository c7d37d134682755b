// mx4132 driver core: the driver state and parameter block, the register
// set-up routines (work modes, wake and sleep, SPI mode, chip id, interrupts,
// timer, bit fields, foundry and OTP information, software reset), the
// family's device object, its constructor, probe_id and init_chip with the
// slot table, the device and power modes and the event and finger queries.
// The image front end, image side and finger detection are in afe.h,
// image.h and fdt.h.
//
// Register access goes through the frames of chips/mx4132/spidrv.h; the SPI
// results are not looked at here: a dead link shows up as wrong values.
#pragma once
#include <cstdint>

#include "chips/mx4132/spidrv.h"
#include "yk_ta/device/device.h"

// ---- registers ----
inline constexpr uint8_t MX4132_SFR_WORK_MODE = 0x80;  // 0x50 idle after a wake
inline constexpr uint8_t MX4132_SFR_TIMER_PERIOD = 0x8E;
inline constexpr uint8_t MX4132_SFR_TIMER_EN = 0x90;
inline constexpr uint8_t MX4132_SFR_TIMER_HI = 0x91;
inline constexpr uint8_t MX4132_SFR_TIMER_LO = 0x92;
inline constexpr uint8_t MX4132_SFR_FDT_BASE_GATE = 0x9A;
inline constexpr uint8_t MX4132_SFR_FOUNDRY = 0x9B;  // bits 7..2: 0x13 SMIC, 0 DB
inline constexpr uint8_t MX4132_SFR_SPI_MODE = 0xC6;
inline constexpr uint8_t MX4132_SFR_SCRATCH = 0xFD;
inline constexpr uint16_t MX4132_SRAM_INT_FLAG = 0x1A82;
inline constexpr uint16_t MX4132_SRAM_INT_ENABLE = 0x1A83;
inline constexpr uint16_t MX4132_SRAM_INT_CLEAR = 0x1A84;
inline constexpr uint16_t MX4132_SRAM_CHIP_ID = 0x1A8B;
inline constexpr uint16_t MX4132_CHIP_ID = 0x4132;
inline constexpr uint16_t MX4132_INT_ALL = 0xFFFF;
inline constexpr uint16_t MX4132_WORK_MODE_IDLE = 0x50;

// Interrupt indices; the flag, enable and clear words share the bits of
// mx4132_int_bit. The enable routines take the index.
namespace mx4132_int {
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
}  // namespace mx4132_int
inline constexpr uint16_t mx4132_int_bit[mx4132_int::e_Int_COUNT] = {
    0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400};

// Work-mode command indices (mx4132_wm_switch).
enum mx4132_work_mode_t : uint8_t {
  MX4132_WM_IDLE = 0,
  MX4132_WM_SLEEP = 1,
  MX4132_WM_FDT = 2,
  MX4132_WM_IMAGE = 3,
  MX4132_WM_NAV = 4,
  MX4132_WM_SOFT_RESET = 5,
  MX4132_WM_WAKE_FIRST = 9,
  MX4132_WM_WAKE_SECOND = 10,
  MX4132_WM_WAKE_BYTE = 11,
  MX4132_WM_COUNT = 12,
};

// ---- driver state ----
// The same members as mx4148's REG4148; param_reset clears the flag bytes.
struct mx4132_reg_t {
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
  uint16_t fdt_min_base;       // finger-detect minimum base (unused by mx4132)
  uint8_t fdt_param;           // unused by mx4132: see mx4132_fdt_param
};
extern mx4132_reg_t REG4132;

// Which register set was written last: 0xA0 none, 0xA1 finger detect, 0xA2
// finger detect for gestures, 0xA3 image mode. Load value 0xA0.
extern uint8_t mx4132_fdt_param;
// DAC last programmed and last calibration mark (load value 0xAA each).
extern uint8_t mx4132_last_dac;
extern uint8_t mx4132_last_cal;
// 0xAA for a SMIC chip (mx4132_get_SMIC_IC_flag), 0 for DB.
extern uint8_t mx4132_smic_flag;
inline constexpr uint8_t MX4132_SMIC_FLAG = 0xAA;

// The mx4132 parameter block, all set by mx4132_cfg_init.
struct mx4132_cfg_t {
  uint8_t fdt_inte_times;
  uint8_t fdt_sel_1804;
  uint8_t fdt_four_blocks;  // 4 finger-detect blocks instead of 8
  uint8_t fdt_scan_hz;
  uint8_t fdt_gesture_scan_hz;
  uint8_t fdt_down_blocks;
  uint8_t fdt_up_blocks;
  uint8_t MX4132_FDT_DELT_DOWN_LO;
  uint8_t MX4132_FDT_DELT_UP_LO;
  uint8_t img_base_sel;
  uint8_t img_sel_1804;
  uint16_t IMG_Inte_Times;
  uint8_t nav_param_a;
  uint8_t nav_noise_floor;
  uint8_t nav_param_b;
  uint8_t nav_param_c;
  uint16_t mse_min;
};
extern mx4132_cfg_t Mx4132_cfg;

// The family's one device object; the registry links it into its list.
extern yk_device_t mx4132_device;

// The current and the previous device mode (yk_device_mode_t values).
extern uint32_t mx4132_device_mode;
extern uint32_t mx4132_last_device_mode;
// 1 after query_finger_status saw a finger, so the next call looks for its leave.
extern uint8_t mx4132_finger_on;
// The last gesture detection's result (read by the gesture query).
extern uint8_t mx4132_gesture_result;
// The chip's version text that init_chip writes into the chip version slot.
inline constexpr const char* MX4132_VERSION_FORMAT = "0x%04X-0x%04X";
inline constexpr uint16_t MX4132_VERSION_MAJOR = 0x0109;
inline constexpr uint16_t MX4132_VERSION_MINOR = 0x0719;

// ---- constructor and identification ----
// Resets the driver state, fills probe_id and init_chip and registers the
// object. Returns the registry's result.
int __mx4132_init__();
// SPI mode once, then up to 3 chip-id reads (each followed by a state reset
// and clearing every interrupt flag). Returns 0x4132 or 0.
uint16_t mx4132_probe_id();
// Slot init_chip on g_device, which must be mx4132_device: fills the slots,
// wakes the chip (up to 4 tries, each checked by SFR 0x80 reading 0x50),
// reads the foundry, resets and configures the driver, builds the bases, arms
// finger-down detection, writes the information block and the version text.
// Returns 0; -201 without the mx4132 device current; -206 when the chip does
// not wake (the slots stay filled).
int mx4132_init_chip();
// Fills every slot of mx4132_device that this family implements.
void mx4132_fill_slots(yk_device_t* device);
// Slot chip_paramter_init, after a software reset: chip id before and after
// a sleep and a wake, interrupts cleared, set-up state back to none, image
// and finger-detect set-up again, finger-down detection armed.
void mx4132_Chip_Paramter_Init();
// Slot query_device_status: the chip is always ready. Returns 0.
int mx4132_query_device_status();
// Slot config_device_fdt: a hook with nothing to do. Returns 0.
int mx4132_config_device_fdt();

// ---- device and power modes ----
// Slot config_power_mode: 0 wake; 2 reset check (a pending reset or ESD
// flag resets the driver state and rebuilds the bases), then finger-down
// detection; 3 wake then sleep; others are logged. Returns 0.
int mx4132_config_power_mode(yk_power_mode_t mode);
// Slot config_device_mode: 0 sleep, 1 finger-down detection, 2 finger-up
// detection, 6 gesture start, 7 nothing (APK test); others are logged and
// stored. Returns 0.
int mx4132_config_device_mode(yk_device_mode_t mode);
// Slot device_mode_restore: re-applies the current device mode from idle.
// Returns 0.
int mx4132_device_mode_restore();

// ---- events and finger status ----
// Slot query_event_status: checks the chip still answers (10 wake rounds,
// else 11), reads and clears the interrupt flags and decodes them (first
// match wins): reset/ESD 11 (2 in APK test mode); inv: bases rebuilt when
// confirmed, finger down re-armed, 0; down: 5 (gesture mode 8 or 0); up:
// noise re-check, bases refreshed, 5 or 6 (gesture mode 10); data: 0
// (gesture mode 9); idle and anything else re-arm by direction, 0.
yk_event_stat mx4132_query_event_status();
// Slot query_finger_status: a manual check for the opposite of the last
// state. 1 finger on, 0 finger gone, -1 nothing decided.
int mx4132_query_finger_status();

// ---- gestures (the frame pipeline is in chips/mx4132/gesture.h) ----
// Gesture start on a touch in gesture mode: navigation base and scans, the
// first three frames. 0 when frame 0 covers enough of the sensor (data
// interrupt then off), else -1 (chip woken, idle and up flags cleared).
// Detection follows the finger from frame 3 until it lifts (at most 300
// frames) and returns the gesture code: 1, 2, 4, 8 or 32.
int mx4132_GestureStart();
uint8_t mx4132_GestureDetect();

// ---- register set-up ----
// Sends work-mode command index (0..11; 11 is the single byte 0x70) and waits
// 1 ms (not after index 10). Returns 0, or -1 for an index above 11 (nothing sent).
int mx4132_wm_switch(uint8_t index);
// Up to 4 attempts of SFR 0xC6 := mode, 4 ms, read back. 0 when it reads back, else -1.
int mx4132_config_spi_mode(uint8_t mode);
// The chip identity word; while it reads the id shifted by one bit (0x8264),
// up to 3 SPI-mode retries. Returns the last value read.
uint16_t mx4132_chipid_get();
// Optional 20 ms wait, then 3 chip-id reads that must all be 0x4132. 0 or -1.
int mx4132_check_communication(int wait);
// Interrupt flags (SRAM 0x1A82).
uint16_t mx4132_int_flag_get();
// Clears the flags of mask (SRAM 0x1A84; 0xFFFF clears all).
void mx4132_int_flag_clear(uint16_t mask);
// Sets / clears the enable bit of interrupt index (read-modify-write of
// SRAM 0x1A83); an index outside the table is refused (logged).
void mx4132_int_enable(uint8_t index);
void mx4132_int_disable(uint8_t index);
// SFR 0x8E := min(period, 104) x 10000 >> 12.
void mx4132_sfr_timer_period_set(uint32_t period);
// SFR 0x90 := 1 when on is non-zero, else 0.
void mx4132_sfr_timer_enable(int on);
// Timer off, SFR 0x91/0x92 := value (7F FF when bit 15 is set), timer on.
void mx4132_sfr_timer_value_set(uint16_t value);
// SFR 0x80.
uint8_t mx4132_sys_work_mode_get();
// Wake halves 9 and 10, with the idle command between them unless the chip
// already reports 0x50. Returns 0.
int mx4132_wakeup();
// Idle, then sleep. Returns 0.
int mx4132_enter_sleep();
// Wake, then sleep. Returns 0.
int mx4132_wakeup_and_sleep();
// word with bits high..low replaced by field, which is cut to the field's
// width (a wider value never reaches the neighbouring bits; logged). A bad
// bit range (high > 15 or low > high) leaves the word unchanged.
uint16_t mx4132_bits_set(uint16_t word, uint8_t high, uint8_t low, uint32_t field);
// Driver state reset: flag bytes 0, S_DAC_Auto 54, fdt_dac 27 with four
// finger-detect blocks else 56, avg_middle 512, mx4132_fdt_param 0xA0.
void mx4132_param_reset();
// Mx4132_cfg defaults (IMG_Inte_Times 150 on a SMIC chip, else 200).
void mx4132_cfg_init();
// Foundry from SFR 0x9B: mx4132_smic_flag 0xAA for SMIC, 0 for DB (up to 10 reads).
void mx4132_get_SMIC_IC_flag();
// OTP byte 3 & 0x1F (frequency) and OTP byte 19 & 0x0F (chip version),
// logged and stored through the pointers that are not null.
void mx4132_Get_OTP_Info(uint8_t* frequency, uint8_t* version);
// Work modes 9 and 5, 1 ms, SPI mode 1. Returns 0.
int mx4132_soft_reset_chip();
