// sx41xx driver core (chips 0x4164 with sub-ids 0x4172 and 0x4180, 0x4156,
// 0x4133): the identity state, the driver state and parameter block, the
// register set-up routines (work modes, wake and sleep, SPI mode, chip id,
// interrupts, timer, image-mode word, bit fields, foundry detection, set-up
// word check, software reset), the OTP parameters, the family's device
// object with its constructor, probe_id, init_chip and free_chip, the power
// and device modes, the event and finger-status queries and the factory
// tests. Finger detection and ESD: chips/sx41xx/fdt.h; image set-up,
// calibration and bases: afe.h; capture: image.h; gestures: nav.h.
//
// Register access goes through the frames of chips/sx41xx/spidrv.h; the SPI
// results are not looked at here: a dead link shows up as wrong values.
#pragma once
#include <cstdint>

#include "chips/sx41xx/spidrv.h"
#include "yk_ta/device/device.h"

// ---- registers ----
inline constexpr uint8_t SX41XX_SFR_WORK_MODE = 0x80;  // 0x50 idle after a wake
inline constexpr uint8_t SX41XX_SFR_TIMER_PERIOD = 0x8E;
inline constexpr uint8_t SX41XX_SFR_TIMER_EN = 0x90;
inline constexpr uint8_t SX41XX_SFR_TIMER_HI = 0x91;
inline constexpr uint8_t SX41XX_SFR_TIMER_LO = 0x92;
inline constexpr uint8_t SX41XX_SFR_FDT_BASE_GATE = 0x9A;
inline constexpr uint8_t SX41XX_SFR_SPI_MODE = 0xC6;
inline constexpr uint8_t SX41XX_SFR_SCRATCH = 0xFD;
inline constexpr uint16_t SX41XX_SRAM_IMAGE_MODE = 0x1A06;
inline constexpr uint16_t SX41XX_SRAM_INT_FLAG = 0x1A82;
inline constexpr uint16_t SX41XX_SRAM_INT_ENABLE = 0x1A83;
inline constexpr uint16_t SX41XX_SRAM_INT_CLEAR = 0x1A84;
inline constexpr uint16_t SX41XX_SRAM_CHIP_ID = 0x1A8B;
inline constexpr uint16_t SX41XX_SRAM_FOUNDRY = 0x1A8D;  // bits 7..2
inline constexpr uint16_t SX41XX_SRAM_VARIANT = 0x1816;  // 0x7FFF 40 x 196, 0x0FFF 36 x 176
inline constexpr uint16_t SX41XX_INT_ALL = 0xFFFF;
inline constexpr uint16_t SX41XX_WORK_MODE_IDLE = 0x50;

// Interrupt indices; the flag, enable and clear words share the bits of
// sx41xx_int_bit. The enable routines take the index.
namespace sx41xx_int {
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
  e_Int_Open_Short,
  e_Int_COUNT,
};
}  // namespace sx41xx_int
inline constexpr uint16_t sx41xx_int_bit[sx41xx_int::e_Int_COUNT] = {
    0x001, 0x002, 0x004, 0x008, 0x010, 0x020, 0x040, 0x080, 0x100, 0x200, 0x400, 0x800};

// Work-mode command indices (sx41xx_wm_switch).
enum sx41xx_work_mode_t : uint8_t {
  SX41XX_WM_IDLE = 0,
  SX41XX_WM_SLEEP = 1,
  SX41XX_WM_FDT = 2,
  SX41XX_WM_IMAGE = 3,
  SX41XX_WM_NAV = 4,
  SX41XX_WM_SOFT_RESET = 5,
  SX41XX_WM_WAKE_FIRST = 9,
  SX41XX_WM_WAKE_SECOND = 10,
  SX41XX_WM_WAKE_BYTE = 11,
  SX41XX_WM_COUNT = 12,
};

// ---- identity state ----
// Chip id after mapping (0x4172 and 0x4180 become 0x4164); 0 after a failed
// probe. Load value 0x4164.
extern uint16_t sx41xx_chip_id;
// The id exactly as read at probe time (load value 0x4164): the communication
// check compares with it; it selects the foundry and the sensor area.
extern uint16_t sx41xx_sub_id;
// Foundry kind (sx41xx_foundry_t), load value smic.
extern uint32_t sx41xx_foundry;
// "unknow", "smic", "db", "nexchip".
extern const char* const sx41xx_foundry_name[4];

struct sx41xx_area_t {
  uint16_t columns;
  uint16_t rows;
  uint16_t extra_rows;  // read with every frame
};
// Load value 40 x 196 + 4.
extern sx41xx_area_t sx41xx_sensor_area;
// 1 when a 0x4164 chip is the 36 x 176 variant.
extern uint8_t sx41xx_otp_variant;

// ---- driver state ----
// A heap buffer of the driver and its size in bytes (null when not allocated).
struct sx41xx_buffer_t {
  uint16_t* data;
  uint32_t bytes;
};

struct sx41xx_state_t {
  uint8_t img_mode_inited;     // image-mode one-time set-up done
  uint8_t fdt_mode_inited;     // finger-detect one-time set-up done
  uint8_t nav_regs_stale;      // navigation-mode reads changed the navigation words
  uint8_t fdt_direction;       // last automatic start: 1 down, 0 up
  uint8_t img_dac;             // current image DAC
  uint8_t img_dac_default;     // image DAC to fall back to
  uint8_t img_dac_calibrated;
  uint8_t fdt_dac;             // current finger-detect DAC
  uint8_t fdt_dac_default;
  uint8_t fdt_dac_at_init;     // copy of fdt_dac made by init_chip
  uint8_t fdt_dac_calibrated;
  uint16_t avg_middle;         // image average of the last calibration
  sx41xx_buffer_t base;        // (W x H + 2) x 2 bytes
  sx41xx_buffer_t frame;       // W x (H + X) x 2 bytes
  sx41xx_buffer_t nav[2];      // nav_pixels x 2 bytes each
  sx41xx_buffer_t saved_image; // W x H x 2 bytes
};
extern sx41xx_state_t sx41xx_state;

// Which register set was written last: 0xA0 none, 0xA1 finger detect, 0xA2
// finger detect for gestures, 0xA3 image mode, 0xA4 navigation image mode.
// Load value 0xA0.
extern uint8_t sx41xx_fdt_param;
// Last calibration mark, load value 0xAA.
extern uint8_t sx41xx_last_cal;
// Write-verify switch of the set-up words: 1 check them, 2 a check failed.
extern uint8_t sx41xx_init_re_check;

// The sx41xx parameter block: sx41xx_cfg_init, then the OTP parameters.
struct sx41xx_cfg_t {
  uint8_t fdt_inte;
  uint8_t fdt_sel;
  uint16_t fdt_scan_hz;
  uint8_t fdt_gesture_scan_hz;
  uint8_t fdt_down_blocks;
  uint8_t fdt_up_blocks;
  uint8_t SX41XX_FDT_DELT_DOWN_LO;
  uint8_t SX41XX_FDT_DELT_UP_LO;
  uint8_t FDT_BASE_REDUCE;
  uint8_t fdt_cal_step;
  uint16_t fdt_cal_window;
  uint16_t fdt_cal_high;
  uint16_t fdt_cal_low;
  uint16_t fdt_bad_pixel_value;
  uint8_t img_scan_sel;
  uint8_t img_cal_step;
  uint8_t img_mse_thr;
  uint16_t img_cal_window;
  uint16_t img_inte;
  uint16_t img_inte_default;
  uint16_t img_cal_high;
  uint16_t img_cal_low;
  uint16_t pixel_low;
  uint16_t pixel_high;
  uint8_t NOISE_PIXEL_THR;
  uint8_t NOISE_PIXEL_CNT_THR;
  uint8_t NOISE_ROW_CNT_THR;
  uint8_t fdt_gesture_down_blocks;
  uint8_t nav_regions;
  uint8_t nav_min_frames;
  uint8_t nav_frames;
  uint8_t nav_start_param;
  uint16_t nav_pixels;
  uint16_t nav_pixel_thr;
  uint8_t tx_on;
  uint8_t dac_max;
  uint16_t nav_diff_thr_edge;
  uint16_t nav_diff_thr;
  uint16_t DAC_FINGER_TX_1ST;
  uint16_t DAC_FINGER_TX;
  uint8_t Dac_Minus;
  uint8_t img_dcos;
  uint8_t fdt_dcos;
  uint8_t img_sel;
  uint8_t nav_base_regions;
};
extern sx41xx_cfg_t Sx41xx_cfg;

// The family's one device object; the registry links it into its list.
extern yk_device_t sx41xx_device;

// ---- device mode and event state ----
// Current and previous device mode (yk_device_mode_t), 0 at load.
extern uint32_t sx41xx_device_mode;
extern uint32_t sx41xx_last_device_mode;
// 1 after query_finger_status saw a finger, so its next call checks for leave.
extern uint8_t sx41xx_finger_on;
// Consecutive event queries that found no interrupt flag.
extern uint8_t sx41xx_empty_polls;
// The logged names of yk_event_stat 0..12.
extern const char* const sx41xx_event_name[13];

// Sensor geometry helpers (sx41xx_sensor_area): columns x rows, and the
// words of one FIFO frame, columns x (rows + extra rows).
uint32_t sx41xx_image_pixels();
uint32_t sx41xx_frame_words();
// True for the long 0x4164 family (sub-ids 0x4164, 0x4172, 0x4180).
bool sx41xx_is_4164();

// Set-up word writes of the mode initialisations: the word is written and,
// while sx41xx_init_re_check is 1, read back (sx41xx_mode_init_sram_check).
void sx41xx_sram_write_checked(uint16_t address, uint16_t value);
// Read-modify-write of bits high..low of a set-up word (sx41xx_bits_set),
// then the checked write. Returns the word written.
uint16_t sx41xx_sram_rmw(uint16_t address, uint8_t high, uint8_t low, uint32_t field);
// word (SRAM 0x1801) with its DAC field set for the chip: 0x4164 bits 7..0
// and bits 15..14 = 3 (0 on the 36 x 176 variant); 0x4156 and 0x4133 bits
// 6..0 and bits 15..14 = 0; another id logs and keeps the word.
uint16_t sx41xx_dac_word(uint16_t word, uint8_t dac);

// ---- constructor, identification and release ----
// Resets the driver state, fills probe_id, init_chip and free_chip and
// registers the object. Returns the registry's result.
int __sx41xx_init__();
// Initialises the current device (g_device, which must be sx41xx_device):
// fills the slots, sets the SPI mode, wakes the chip (up to 4 tries, each
// checked by SFR 0x80 = 0x50), detects the foundry, chooses the sensor area,
// reads the serial number, resets and configures the driver, applies the OTP
// parameters, allocates the buffers, builds the bases and arms finger-down
// detection; writes the information block and the chip version text.
// Returns 0, -201 without this family's current device, -206 when the chip
// never wakes, -12 when the base or frame buffer cannot be allocated.
int sx41xx_init_chip();
// The sensor area by chip id (0x4164 through sx41xx_set_sensor_area_inner).
void sx41xx_set_sensor_area();
// 0x4164: 40 x 196 + 4 or 36 x 176 by sub-id, OTP byte 19 and SRAM 0x1816;
// an undecidable chip keeps the area.
void sx41xx_set_sensor_area_inner();
// Reads the 9 serial-number bytes (OTP 16..18, 20..25) into the information block.
void sx41xx_get_chip_serial_num();
// Allocates the base, frame, navigation (navigation_mode > 0) and saved-image
// (image_dump_en) buffers; a buffer that exists with the right size is kept.
// Returns 0, or -12 when the base or frame buffer cannot be had (all
// buffers are then released); a navigation or saved-image failure is only
// logged (the features that need them check for them).
int sx41xx_init_memory();
// Re-initialisation after a software reset: sleep and wake with chip-id
// logs, clear the interrupts, reset the set-up state, image and
// finger-detect mode initialisation, arm finger down.
void sx41xx_chip_paramter_init();
// Always 0: the chip is ready.
int sx41xx_query_device_status();

// ---- power and device modes ----
// 0 wake; 2 clear the pending flags (a reset or ESD flag resets the driver
// state and rebuilds the bases), then arm finger down; 3 wake then sleep;
// others are logged. Returns 0.
int sx41xx_config_power_mode(yk_power_mode_t mode);
// Stores the mode (the previous one is kept) and applies it: 0 sleep, 1 arm
// finger down, 2 arm finger up, 6 gesture start, 7 nothing; others logged.
// Returns 0.
int sx41xx_config_device_mode(yk_device_mode_t mode);
// Re-applies the current device mode (a gesture mode runs its start again). Returns 0.
int sx41xx_device_mode_restore();

// ---- event and status queries ----
// Checks the chip (up to 10 wake rounds), reads and clears the interrupt
// flags and decodes them into one yk_event_stat, re-arming the detector,
// rebuilding bases or starting gestures on the way.
yk_event_stat sx41xx_query_event_status();
// A manual finger check in the direction the finger-on flag asks for (device
// mode 7 from then on). 1 finger on, 0 finger left, -1 otherwise.
int sx41xx_query_finger_status();
// 1 when a manual finger-down check shows a finger, else 0.
int sx41xx_query_finger_status_simple();

// ---- factory tests ----
// mode non-zero: SFR 0xFD must read its reset value 0x7F; mode 0: 0x3A
// written to SFR 0xFD must read back. 0 or -1.
int sx41xx_register_test(uint8_t mode);
// Up to 8 tries of 6 ms, wake, chip id = sx41xx_sub_id; the device mode is
// restored after. 0 or -5.
int sx41xx_spi_test();
// Special scans at the normal and the Dac_Minus-lowered DAC (transmitter
// off) judged against the chip's limits. mode is not used. 0, -1, or -12.
int sx41xx_dead_pixel_test(uint8_t mode);
// One special scan: more than 30 inner pixels 1600 away from the average
// fail. 0, -1, or -12.
int sx41xx_checker_board_test();
// SPI mode once, then up to 3 chip-id reads (each followed by clearing every
// interrupt flag). Accepts 0x4164, 0x4156, 0x4133, and 0x4172 / 0x4180 as
// 0x4164; sets sx41xx_sub_id and the object's probed_chip_id. Returns the
// (mapped) id or 0.
uint16_t sx41xx_probe_id();
// Releases the driver's buffers (sx41xx_free_memory). Returns 0.
int sx41xx_free_chip();
// Wipes, releases and clears every allocated buffer.
void sx41xx_free_memory();

// ---- register set-up ----
// Sends work-mode command index (0..11; 11 is the single byte 0x70) and waits
// 1 ms (not after index 10). Returns 0, or -1 for an index above 11 (nothing sent).
int sx41xx_wm_switch(uint8_t index);
// Up to 4 attempts of SFR 0xC6 := mode, 4 ms, read back. 0 when it reads back, else -1.
int sx41xx_config_spi_mode(uint8_t mode);
// The chip identity word (SRAM 0x1A8B).
uint16_t sx41xx_chipid_get();
// Optional 10 ms wait, then 3 chip-id reads that must all equal sx41xx_sub_id. 0 or -1.
int sx41xx_check_communication(int wait);
// Interrupt flags (SRAM 0x1A82).
uint16_t sx41xx_int_flag_get();
// Clears the flags of mask (SRAM 0x1A84; 0xFFFF clears all).
void sx41xx_int_flag_clear(uint16_t mask);
// Sets the enable bit of interrupt index, writing only when it was clear;
// an index outside the table is refused (logged).
void sx41xx_int_enable(uint8_t index);
// Clears the enable bit of interrupt index.
void sx41xx_int_disable(uint8_t index);
// SFR 0x8E := min(period, 104) x 10000 >> 12.
void sx41xx_sfr_timer_period_set(uint32_t period);
// SFR 0x90 := 1 when on is non-zero, else 0.
void sx41xx_sfr_timer_enable(int on);
// Timer off, SFR 0x91/0x92 := value (7F FF when bit 15 is set), timer on.
void sx41xx_sfr_timer_value_set(uint16_t value);
// SRAM 0x1A06 := value x 256 + 0x13.
void sx41xx_reg1a06_set(uint8_t value);
// SFR 0x80.
uint8_t sx41xx_sys_work_mode_get();
// Wake halves 9 and 10, with the idle command between them unless the chip
// already reports 0x50. Returns 0.
int sx41xx_wakeup();
// Idle, then sleep. Returns 0.
int sx41xx_enter_sleep();
// Wake, then sleep. Returns 0.
int sx41xx_wakeup_and_sleep();
// word with bits high..low replaced by field, cut to the field's width
// (logged when it does not fit). A bad bit range leaves the word unchanged.
uint16_t sx41xx_bits_set(uint16_t word, uint8_t high, uint8_t low, uint32_t field);
// Clears the image-mode, finger-detect and navigation flags and
// fdt_direction; sx41xx_fdt_param := 0xA0.
void sx41xx_param_reset();
// Sx41xx_cfg and the DAC defaults for sx41xx_chip_id (0x4164 by
// sx41xx_otp_variant); nav_pixels uses the sensor area's columns. Another id
// logs and keeps the chip values.
void sx41xx_cfg_init();
// Reads OTP bytes 14, 28-31 and the check byte 15 with the current foundry's
// sequence and applies the parameters they carry over the cfg_init defaults.
// Values that would not fit the register field they feed keep the default.
void sx41xx_get_otp_efuse_paras();
// While sx41xx_init_re_check is 1: reads the SRAM word back and, when it
// differs from expected, logs, sets the switch to 2 and returns -1. Else 0.
int sx41xx_mode_init_sram_check(uint16_t address, uint16_t expected);
// Foundry from SRAM 0x1A8D by chip and sub-id; when unknown, sx41xx_foundry_probe(2).
void sx41xx_get_foundry();
// Tries the smic, db and nexchip sequences on OTP address and takes the first
// kind that reads a non-zero byte.
void sx41xx_foundry_probe(uint8_t address);
// Work modes 9, 5 and 10, 1 ms, SPI mode 1. Returns 0.
int sx41xx_soft_reset_chip();

// ---- raw data ----
// Slot save_img_data: type 0 copies the saved raw image (when the buffer
// exists; nothing otherwise), type 1 the image base, each as columns x rows
// little-endian u16 into buffer of capacity bytes; another type is logged.
// Returns 0; -201 for a null buffer; -202 when capacity is below
// columns x rows x 2 (nothing is written).
int sx41xx_save_img_data(uint8_t* buffer, uint32_t capacity, uint8_t type);
