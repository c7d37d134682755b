// sx41xx finger detection: the finger-detect (FDT) engine's programming,
// automatic and manual detection, the power-noise re-check of a finger-up,
// the FDT DAC calibration and the bases built from stable minima, the block
// differences of the last manual check, and the ESD checks and recovery
// that work through the engine (liveness, recovery, interrupt check,
// consistency check, open/short confirmation).
//
// The engine has 4 blocks; their raw values are read from SRAM 0xB8 (0xE8
// on chip 0x4133) with the check word, the bases are written to 0xB0 (0xE0)
// as 8 words between SFR 0x9A = 0x5A and 0. Values are kept in host order.
#pragma once
#include <cstdint>

inline constexpr int SX41XX_FDT_BLOCKS = 4;
inline constexpr int SX41XX_FDT_BASE_WORDS = 8;  // written to the chip, 4 used

// Manual judgement results (the interrupt bit values).
inline constexpr int SX41XX_FDT_NONE = 0;
inline constexpr int SX41XX_FDT_FINGER_DOWN = 2;
inline constexpr int SX41XX_FDT_FINGER_UP = 4;
inline constexpr int SX41XX_FDT_INVERSE = 16;

// Directions of the automatic and manual detection.
inline constexpr uint8_t SX41XX_FDT_UP_DETECT = 0;
inline constexpr uint8_t SX41XX_FDT_DOWN_DETECT = 1;

struct sx41xx_fdt_state_t {
  uint8_t fdt_calibrating;  // 1 while the DAC search runs (SRAM 0x180C)
  uint16_t fdt_down_base[SX41XX_FDT_BASE_WORDS];
  uint16_t fdt_up_base[SX41XX_FDT_BASE_WORDS];
  uint16_t fdt_down_base_crc;  // CRC-16 of the first 4 values (8 bytes)
  uint16_t fdt_up_base_crc;
  int16_t fdt_diff[SX41XX_FDT_BLOCKS];  // base of the checked direction - raw
  uint16_t fdt_raw_history[3][SX41XX_FDT_BLOCKS];  // rounds of the up re-check
  uint16_t fdt_esd_ref[SX41XX_FDT_BLOCKS];         // last ESD manual scan
};
extern sx41xx_fdt_state_t sx41xx_fdt;
// Set by the calibration with the transmitter off when the DAC lands far
// from its default (or the search fails); the finger-down path then skips
// its ESD check.
extern uint8_t sx41xx_sensor_damaged;

// Reads the 4 raw block values (host order) into raw. Returns the read's result.
int sx41xx_fdt_read_raw(uint16_t raw[SX41XX_FDT_BLOCKS]);
// Writes the 8 base values to the chip's base area. Returns the write's result.
int sx41xx_fdt_write_base(const uint16_t base[SX41XX_FDT_BASE_WORDS]);
// Programs the engine: DAC, calibration word, transmitter word every time;
// the rate word when the kind of detection (normal, gesture) changed; the
// rest after any other set-up; the one-time words once per state reset.
void sx41xx_fdt_mode_init();
// Arms automatic detection in direction (1 down, 0 up): mode initialisation,
// flags 0x2F cleared, the direction's base written, SRAM 0x1881 set, work
// mode 2. Returns the work-mode command's result.
int sx41xx_fdt_auto_start(uint8_t direction);
// One manual scan: up to 5 rounds of start and 5 polls (1 ms apart) for the
// manual flag, which is cleared. 0, or -1 when it never showed (logged).
int sx41xx_fdt_manual_start();
// Manual scan and judgement in direction: 2 finger down, 4 finger up, 16 a
// block above the down base by more than the delta, else 0. The raw values
// go to raw_out when it is not null; fdt_diff holds base - raw.
int sx41xx_fdt_manual_check(uint8_t direction, uint16_t raw_out[SX41XX_FDT_BLOCKS]);
// Three finger-up judgements, each needing result 4 and 3 of 4 differences
// within -99..99. 0, or -1 at the first failing round (power noise).
int sx41xx_fdt_up_check_again();

// ---- calibration and bases ----
// The FDT DAC search towards an average of 700. 0, or -1 (fdt_dac back to
// its default).
int sx41xx_fdt_auto_dac_update();
// Up to 5 attempts of calibration and up to readings stable minima with the
// transmitter off, then the new bases from the transmitter on/off
// correction. 0, or -1 (the bases keep their values when no minimum could be read).
int sx41xx_fdt_base_stable_update(uint8_t readings);
// Each value must lie in FDT_BASE_REDUCE + down delta .. 900. 0 or -1.
int sx41xx_fdt_base_fail_check(const uint16_t minima[SX41XX_FDT_BLOCKS]);
// Transmitter off/on difference per block and both bases := minima -
// FDT_BASE_REDUCE - difference, with their CRC words. -1 (and that minimum
// set to 0, bases kept) when a minimum is too small.
int sx41xx_fdt_get_tx_on_off_diff(uint16_t minima[SX41XX_FDT_BLOCKS]);
// Slot get_diff_data: *out := the average of the last manual check's
// differences (at least 0); a difference below -100 instead rebuilds the
// bases from one reading and clears the differences. 0, or -201 for null out.
int sx41xx_get_diff_data(uint16_t* out);

// ---- ESD and health ----
// One manual scan; store (1) keeps the raw values as the ESD reference,
// compare (0) fails when all equal the reference; a value of 0 or 1023
// fails in both. 0 or -1.
int sx41xx_fdt_esd_manual_check(uint8_t store);
// With the bases moved so both directions trigger on an empty sensor and the
// transmitter off: finger-down then finger-up interrupts must come within 21
// polls each. The device mode ends at idle. 0 or -1.
int sx41xx_fdt_esd_interrupt_check();
// The four ESD signs at a finger-down (DAC word, DAC drift, base words,
// transmitter-off raw values). 0, or -1 for an ESD event.
int sx41xx_fdt_esd_check();
// A manual scan for the ESD check: SRAM 0x1812 by tx_on, then up to 5
// rounds of start and polls. 0 or -1.
int sx41xx_fdt_manual_for_esd_chk();
// Up to 5 open/short tests (SRAM 0x1817 = 0x10, result in 0x1818). 0, or
// bits 1..0 of the last result (1 short, 2 open).
int sx41xx_open_short_check();
// Slot check_alive: wake half, chip id, ESD store/compare rounds, re-arm by
// fdt_direction. 0 or -206.
int sx41xx_check_alive();
// The recovery: SPI mode, set-up state reset, write verify on, bases
// rebuilt, ESD scans, interrupt check, register check. 0 or -1.
int sx41xx_fdt_esd_handle();
// Slot esd_handle: the recovery with enter and leave records.
int sx41xx_esd_handle();
