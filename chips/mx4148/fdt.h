// mx4148 finger detection and health.
//
// The finger-detect engine scans one block and compares its raw value on the
// chip with the base written to SRAM 0x00B0 (deltas 14 in the chip register).
// Arming always uses the chip's down comparison: for finger-up the up base
// (23 below the no-finger minimum) is written, so a released sensor reads
// far above it and raises the invalid-base interrupt, which the event decoder
// turns into a finger leave. Manual scans are judged here with delta 13.
//
// Also here: the engine's DAC search, the base from stable minima, the
// corrupted-base check of the image base, the touch-time image deviation,
// and the liveness test and ESD recovery.
#pragma once
#include <cstdint>

#include "chips/mx4148/mx4148.h"

// Finger-detect SRAM words.
inline constexpr uint16_t MX4148_SRAM_FDT_CAL = 0x180C;   // 0 while calibrating, else 0x0600
inline constexpr uint16_t MX4148_SRAM_FDT_180D = 0x180D;
inline constexpr uint16_t MX4148_SRAM_FDT_DELTA = 0x1880;  // up delta 15..8, down delta 7..0
inline constexpr uint16_t MX4148_SRAM_FDT_CTRL = 0x1881;   // period 15..8, blocks-1 4..2, manual 1, direction 0 and 7
inline constexpr uint16_t MX4148_SRAM_FDT_UP_BLOCKS = 0x1884;
inline constexpr uint16_t MX4148_SRAM_FDT_MANUAL = 0x1885;
inline constexpr uint16_t MX4148_SRAM_FDT_BASE = 0x00B0;   // written between the SFR 0x9A gates
inline constexpr uint16_t MX4148_SRAM_FDT_RAW = 0x00B8;    // the engine's result
inline constexpr uint16_t MX4148_SRAM_FDT_C6 = 0x00C6;
inline constexpr uint16_t MX4148_SRAM_FDT_C7 = 0x00C7;

// Manual judgement results (the interrupt bit values).
inline constexpr int MX4148_FDT_NONE = 0;
inline constexpr int MX4148_FDT_FINGER = 2;
inline constexpr int MX4148_FDT_INV = 16;
// Judgement delta, and the chip register's.
inline constexpr int MX4148_FDT_DELTA = 13;
inline constexpr int MX4148_FDT_CHIP_DELTA = 14;
// The up base lies this far below the minimum the bases come from.
inline constexpr int MX4148_FDT_UP_OFFSET = 23;
// The up base the event decoder writes when no finger level is known, and
// the lowered down base of the interrupt check.
inline constexpr uint16_t MX4148_FDT_FALLBACK_BASE = 412;

// Failure-flag word bits.
inline constexpr uint16_t MX4148_FDT_FAIL_RAW = 0x100;  // raw value out of range
inline constexpr uint16_t MX4148_FDT_FAIL_DAC = 0x200;  // DAC changed on the re-check

// Failure bits of mx4148_wrong_base_check.
inline constexpr uint16_t MX4148_BASE_IMG_UP = 0x40;
inline constexpr uint16_t MX4148_BASE_IMG_DOWN = 0x80;

// Finger-detect state of the family.
struct mx4148_fdt_t {
  uint8_t fdt_calibrating;   // 1 while the DAC search runs
  uint16_t fdt_down_base;
  uint16_t fdt_up_base;
  uint16_t fdt_middle;       // raw average at which the DAC was accepted
  uint8_t fdt_last_dac;      // last DAC the re-check accepted
  uint8_t fdt_dac_mismatch;  // re-check mismatches in a row
  uint16_t fdt_fail_flags;   // MX4148_FDT_FAIL_*
  int16_t fdt_last_diff;     // down base - raw of the last manual check
  uint16_t fdt_last_raw;     // raw value of the last manual check
  uint16_t fdt_esd_ref;      // raw value of the last ESD manual scan
};
extern mx4148_fdt_t FDT4148;

// ---- the engine ----
// One block.
int mx4148_fdt_block_num();
// Reads the raw value of the last scan into out[0] and the check word into
// out[1] (host order). Returns the read's result.
int mx4148_fdt_read_raw(uint16_t* out);
// 0x1806, 0x180A and 0x180B rate fields of finger detection.
void mx4148_Set_Scan_Rate_Default();
// Finger-detect set-up: calibration word, DAC and trigger count every time;
// the scan words when the last set-up was not finger detect; the one-time
// words after each reset of the family state.
void mx4148_fdt_mode_init();
// Arms automatic detection: direction 1 finger down (down base), 0 finger
// up (up base); sets fdt_direction, clears every flag, work mode 2. Returns
// the work-mode switch's result.
int mx4148_fdt_auto_start(int direction);
// One manual scan; leaves the chip awake and idle with the manual flag clear.
void mx4148_fdt_manual_start();
// Manual scan and judgement. direction 1: 16 when the raw value is more than
// 13 above the down base, 2 when more than 13 below it, else 0. direction 0:
// 2 when the up base is more than 13 above the raw value, 16 when the raw
// value is more than 13 above the up base, else 0. A raw value more than 60
// above the down base sets MX4148_FDT_FAIL_RAW. Keeps fdt_last_raw/diff.
int mx4148_fdt_manual_check(int direction);
// The failure-flag word (read only; the event decoder and the ESD recovery
// clear it).
uint16_t mx4148_fdt_get_fail_flags();

// ---- calibration and bases ----
// Searches fdt_dac for the crossing of raw 512 between neighbouring DACs (31
// tries, 1..125). Returns 0 (fdt_middle set) or -1. While
// MX4148_INIT_RE_CHECK is 1 an accepted DAC more than 1 away from the last
// one sets MX4148_FDT_FAIL_DAC (twice in a row at most).
int mx4148_fdt_AutoSDacUpdate();
// Up to 3 attempts of DAC search and up to n fresh readings (stopping after
// three in a row that move by 5 or less); the minimum in 300..700 ends them.
// The bases are then set from the minimum. Returns 0; -1 when every attempt
// failed; -3 at once for a minimum out of range while the re-check is on;
// -2 (bases untouched) for a minimum more than 60 above fdt_middle.
int mx4148_fdt_base_Stable_Update(int n);
// Down base := v, up base := v - 23 (0 below that), fdt_min_base := v.
void mx4148_fdt_base_Min_Updata(uint16_t v);
// 0x40 when the middle of the image base is more than 25 above avg_middle,
// 0x80 when a new frame's middle is more than 25 below it.
uint16_t mx4148_wrong_base_check();
// Captures once (the library's next capture gets this image) and measures
// |raw - base| after edge and white-point repair: *average and the mean
// square deviation *deviation. Returns 0, -201 for null outputs.
int mx4148_fdt_get_sqrt_deviation(uint64_t* average, uint64_t* deviation);

// ---- health ----
// Slot check_alive: the chip id within 3 reads, or 3 more each after a
// wake. Returns 0 or -205.
int mx4148_check_alive();
// Slot esd_handle: the recovery. Returns its result.
int mx4148_ESD_Handle();
// Recovery: up to 3 rounds of set-up with the write verify on and a base
// update, then ESD manual scans must show a live engine and the interrupt
// check an invalid-base interrupt. Returns 0; -5 for set failure flags; the
// base update's code; -2 for a raw jump; -3 when the engine never moved; -4
// when the interrupt never came.
int mx4148_Afe_ESD_Handle();
// ESD manual scan. store 1: keeps the raw value (-2 when it is 61 or more
// above the down base). store 0: -1 when it equals the last one or is 0, -2
// when it is 61 or more above it. Either way the value becomes the reference.
int mx4148_FDT_ESD_Manual_Check(int store);
// Arms finger down over a down base of 412 and waits up to 21 ms for the
// invalid-base interrupt; the base and device mode idle are restored.
// Returns 0 or -4.
int mx4148_FDT_ESD_Interrupt_Check();
