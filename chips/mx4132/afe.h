// mx4132 analogue front end for image scans: the image-mode set-up (DAC,
// scan control, mode, rate and integration words, and once after every reset
// the interrupt enables and the timer), scan start and end, the one-scan raw
// reads the calibration and capture code build on, the special scans with a
// lowered DAC and the raw-data device operations.
//
// Raw frames are 64 x 80 pixels of 16 bits, as the chip sends them (big-endian
// bytes); mx4132_frame_to_host turns them into numbers.
#pragma once
#include <cstdint>

#include "chips/mx4132/spidrv.h"

inline constexpr int MX4132_COLUMNS = 64;
inline constexpr int MX4132_ROWS = 80;
inline constexpr int MX4132_PIXELS = MX4132_COLUMNS * MX4132_ROWS;  // 5120
static_assert(MX4132_PIXELS * 2 == MX4132_FRAME_BYTES);

// SRAM words of the image and finger-detect set-up.
inline constexpr uint16_t MX4132_SRAM_SCAN_CTRL = 0x1800;  // bit 0 starts a scan
inline constexpr uint16_t MX4132_SRAM_DAC = 0x1801;
inline constexpr uint16_t MX4132_SRAM_MODE = 0x1804;
inline constexpr uint16_t MX4132_SRAM_ONCE_1805 = 0x1805;
inline constexpr uint16_t MX4132_SRAM_RATE_1806 = 0x1806;
inline constexpr uint16_t MX4132_SRAM_INTE = 0x1807;
inline constexpr uint16_t MX4132_SRAM_RATE_180A = 0x180A;
inline constexpr uint16_t MX4132_SRAM_RATE_180B = 0x180B;
inline constexpr uint16_t MX4132_SRAM_ONCE_1811 = 0x1811;
inline constexpr uint16_t MX4132_SRAM_VARIANT_1887 = 0x1887;
// SFR 0x80 while a scan runs.
inline constexpr uint8_t MX4132_WORK_MODE_IMAGE = 0x54;
inline constexpr uint8_t MX4132_WORK_MODE_NAV = 0x58;

// Writes one set-up word; while MX4132_INIT_RE_CHECK is 1 the word is read
// back, and a mismatch is logged and sets the switch to 2.
void mx4132_setup_write(uint16_t address, uint16_t value);
// Read-modify-write of one set-up word: bits high..low := field (through
// mx4132_bits_set), then mx4132_setup_write. Returns the word written.
uint16_t mx4132_setup_field(uint16_t address, uint8_t high, uint8_t low, uint32_t field);
// The same with two fields of the word in one write.
uint16_t mx4132_setup_fields(uint16_t address, uint8_t high1, uint8_t low1, uint32_t field1, uint8_t high2,
                             uint8_t low2, uint32_t field2);
// The scan-rate fields: 0x1806 bits 13..7, 0x180A bits 13..7 and 6..0,
// 0x180B bits 13..7 and 6..0.
void mx4132_scan_rate_set(uint32_t r1806, uint32_t r180a_hi, uint32_t r180a_lo, uint32_t r180b_hi, uint32_t r180b_lo);

// Image-mode set-up; nav 0 for an image scan, 1 for a navigation scan. The
// DAC and scan-control words are written every time; the mode, rate and
// integration words only when the last set-up was not image mode; the
// one-time words, interrupt enables and timer once after each reset.
void mx4132_img_mode_init(uint8_t nav);
// 0x1806, 0x180A and 0x180B rate fields for the 2 MHz image scan.
void mx4132_Set_Scan_Rate_2M();
// Image-mode set-up, work mode 3 (image) or 4 (navigation), up to 10 polls of
// SFR 0x80 for the scan state, then the start bit and 1 ms. Returns 0.
int mx4132_img_scan_start(uint8_t nav);
// Clears the data-ready flag. Returns 0.
int mx4132_img_scan_end();
// One image scan of frames frames (1..5, clamped) into buf, which must hold
// frames x MX4132_FRAME_BYTES bytes; the bytes stay as the chip sent them.
// Returns 0, or -201 for a null buf.
int mx4132_img_scan_read(uint8_t* buf, uint32_t frames);
// Converts one raw frame (MX4132_FRAME_BYTES big-endian bytes) into
// MX4132_PIXELS host values. raw and out must not overlap.
void mx4132_frame_to_host(const uint8_t* raw, uint16_t* out);
// One image scan straight into MX4132_PIXELS host values.
int mx4132_img_scan_host(uint16_t* out);

// Image-mode set-up, then the DAC field := dac (read back and logged when the
// chip kept another value), work mode 3, polls, start bit, 1 ms. Returns 0.
int mx4132_Special_img_scan_start(uint8_t dac);
// Slot special_img_data_get: one frame scanned with the DAC lowered by
// set_dac into buffer (MX4132_FRAME_BYTES raw bytes). Returns 0; -200 when
// set_dac is not below the current image DAC (no scan is started and the
// frame is zeroed, never a stale FIFO frame); -201 for a null buffer.
int mx4132_Special_img_data_get(uint8_t* buffer, uint8_t set_dac);

// Slot read_sensor_data: nothing to read on this family. Returns 0.
int mx4132_read_sensor_data();
// Slot read_image: one image scan of one frame into record + 8 (behind the
// record's 8-byte header; the caller's record holds 8 + MX4132_FRAME_BYTES
// bytes). Returns 0, or -201 for a null record.
int mx4132_read_image(uint8_t* record);
