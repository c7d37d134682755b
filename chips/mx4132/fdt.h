// mx4132 finger detection: the finger-detect engine's set-up, automatic
// down/up detection, manual scans and their judgement, the power-noise
// re-check of a finger-up, the engine's DAC calibration, the down and up bases
// built from stable minima and refined after each accepted finger-up, and the
// corrupted-base check.
//
// The engine scans 4 blocks (fdt_four_blocks of Mx4132_cfg) or 8, each
// giving one raw value, and compares them on the chip with the base written
// to its base area. Raw and base values are unsigned 16-bit, big-endian on
// the wire and kept in host order here.
#pragma once
#include <cstdint>

// Finger-detect SRAM words.
inline constexpr uint16_t MX4132_SRAM_FDT_CAL = 0x180C;      // 0 while calibrating, else 0x0600
inline constexpr uint16_t MX4132_SRAM_FDT_ONCE_180D = 0x180D;
inline constexpr uint16_t MX4132_SRAM_FDT_DELTA = 0x1880;    // up delta 15..8, down delta 7..0
inline constexpr uint16_t MX4132_SRAM_FDT_CTRL = 0x1881;     // period 15..8, blocks-1 4..2, manual bit 1, direction 0 and 7
inline constexpr uint16_t MX4132_SRAM_FDT_UP_BLOCKS = 0x1884;
inline constexpr uint16_t MX4132_SRAM_FDT_MANUAL = 0x1885;
inline constexpr uint16_t MX4132_SRAM_FDT_1888 = 0x1888;
inline constexpr uint16_t MX4132_SRAM_FDT_SETUP = 0x1A8A;
inline constexpr int MX4132_FDT_MAX_BLOCKS = 8;

// Manual judgement results (the interrupt bit values).
inline constexpr int MX4132_FDT_NONE = 0;
inline constexpr int MX4132_FDT_FINGER = 2;   // finger down
inline constexpr int MX4132_FDT_UP = 4;       // finger up
inline constexpr int MX4132_FDT_INV = 16;     // raw rose above the base: the base is too low

// Failure bits of mx4132_wrong_base_check.
inline constexpr uint16_t MX4132_BASE_DOWN_ALL_512 = 0x04;
inline constexpr uint16_t MX4132_BASE_UP_ALL_512 = 0x08;
inline constexpr uint16_t MX4132_BASE_DOWN_CRC = 0x10;
inline constexpr uint16_t MX4132_BASE_UP_CRC = 0x20;
inline constexpr uint16_t MX4132_BASE_IMG_UP = 0x40;
inline constexpr uint16_t MX4132_BASE_IMG_DOWN = 0x80;
inline constexpr uint16_t MX4132_BASE_FDT_LIMIT = 0x100;
inline constexpr uint16_t MX4132_BASE_IMG_CRC = 0x200;

// Finger-detect state of the family.
struct mx4132_fdt_t {
  uint8_t fdt_calibrating;                      // 1 while the DAC search runs
  uint16_t fdt_down_base[MX4132_FDT_MAX_BLOCKS];
  uint16_t fdt_down_base_crc;                   // CRC-16 of the used values
  uint16_t fdt_up_base[MX4132_FDT_MAX_BLOCKS];
  uint16_t fdt_up_base_crc;
  int16_t fdt_diff[MX4132_FDT_MAX_BLOCKS];      // down base - raw of the last manual scan
  uint16_t fdt_raw_history[3][MX4132_FDT_MAX_BLOCKS];  // raw values of the up re-check rounds
  uint16_t fdt_esd_ref[MX4132_FDT_MAX_BLOCKS];  // raw values of the last ESD manual scan
};
extern mx4132_fdt_t FDT4132;

// 4 with fdt_four_blocks, else 8.
int mx4132_fdt_block_num();
// Reads the raw values of the last scan into out, which must hold
// mx4132_fdt_block_num() + 1 words: the values in host order, then the
// check word as read. Returns the read's result.
int mx4132_fdt_read_raw(uint16_t* out);
// Writes the down base (direction 1) or the up base (0) to the chip's base
// area (all 8 values, between the gate writes of SFR 0x9A). Returns the
// write's result.
int mx4132_fdt_write_base(uint8_t direction);
// Finger-detect set-up: the DAC word, the calibration word when the flag
// changed, the rate word, and the rest only after image mode or a reset.
void mx4132_fdt_mode_init();
// 0x1806, 0x180A and 0x180B rate fields for finger detection.
void mx4132_Set_Scan_Rate_Default();
// Arms automatic detection: 1 finger down, 0 finger up. Writes the matching
// base and puts the chip into finger-detect mode. Returns wm_switch's result.
int mx4132_fdt_auto_start(uint8_t direction);
// One manual scan (set-up, trigger, up to 5 polls of the manual flag).
void mx4132_fdt_manual_start();
// Manual scan and judgement in a direction (1 down, 0 up): 0, 2, 4 or 16.
// Leaves the differences in FDT4132.fdt_diff.
int mx4132_fdt_manual_check(uint8_t direction);
// The same, also copying the raw values to out (mx4132_fdt_block_num()
// words; null copies nothing).
int mx4132_fdt_manual_store(uint8_t direction, uint16_t* out);
// Three up judgements; each must report finger up with at least three of the
// first four differences within -49..49. 0, or -1 at the first failing round.
int mx4132_fdt_up_check_again();

// Finger-detect DAC search: the block average crosses 512 between two
// neighbouring DACs. 0 (fdt_dac set) or -1.
int mx4132_fdt_AutoSDacUpdate();
// Bases from the minima of up to n manual scans, stopping after three stable
// readings; up to 3 attempts. 0 or -1. When no attempt got past the DAC
// search the bases are kept as they were.
int mx4132_fdt_base_Stable_Update(int n);
// Both bases := each minimum lowered by 30 (0 when 30 or less), with their CRCs.
void mx4132_fdt_base_Min_Updata(const uint16_t* minima);
// After an accepted finger-up: per block max(down base, average of the three
// re-check readings - 30).
void mx4132_fdt_base_Update();
// Each of the first four values must lie in 300..700. 0 or -1.
int mx4172_fdt_base_fail_check(const uint16_t* values);
// The corrupted-base check: the failure bits above, the whole word (the
// image-base bits 0x100 and 0x200 included). Scans one image.
uint16_t mx4132_wrong_base_check();

// Slot get_diff_data: the average of the last manual scan's differences into
// *out (at least 0); a difference below -50 instead rebuilds the bases from
// one stable reading, clears the differences and leaves *out alone.
// Returns 0, or -201 for a null out.
int mx4132_Get_Diff_Data(uint16_t* out);
