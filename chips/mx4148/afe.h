// mx4148 analogue front end: the image-mode set-up (DAC, scan control, mode,
// rate and integration words, and once after every reset the interrupt
// enables, the timer and the navigation registers), scan start, the one-scan
// raw reads, the special scans with a lowered DAC, the raw-data device
// operations, the image DAC search and its refinement, the image base, the
// combined base update, the white-point repair and the factory tests.
//
// A raw frame is 56 x 56 pixels of 16 bits as the chip sends them: big-endian
// bytes, each group of four pixels in reversed order. The image base keeps
// the chip's order; the capture pipeline (chips/mx4148/image.h) reorders.
#pragma once
#include <cstdint>
#include <initializer_list>

#include "chips/mx4148/mx4148.h"
#include "chips/mx4148/spidrv.h"

static_assert(MX4148_PIXELS * 2 == MX4148_FRAME_BYTES);

// SRAM words of the image and finger-detect set-up.
inline constexpr uint16_t MX4148_SRAM_SCAN_CTRL = 0x1800;  // bit 0 starts a scan
inline constexpr uint16_t MX4148_SRAM_DAC = 0x1801;
inline constexpr uint16_t MX4148_SRAM_MODE = 0x1804;
inline constexpr uint16_t MX4148_SRAM_1805 = 0x1805;
inline constexpr uint16_t MX4148_SRAM_RATE_1806 = 0x1806;
inline constexpr uint16_t MX4148_SRAM_INTE = 0x1807;
inline constexpr uint16_t MX4148_SRAM_1808 = 0x1808;
inline constexpr uint16_t MX4148_SRAM_RATE_180A = 0x180A;
inline constexpr uint16_t MX4148_SRAM_RATE_180B = 0x180B;
// SFR 0x80 while an image scan runs.
inline constexpr uint8_t MX4148_WORK_MODE_IMAGE = 0x54;
// The image DAC field (bits 6..0 of SRAM 0x1801).
inline constexpr int MX4148_DAC_MAX = 127;

// The stored image base: the no-finger frame in host values, chip order.
extern uint16_t mx4148_img_base[MX4148_PIXELS];

// One field of a read-modify-write: bits high..low := value.
struct mx4148_field_t {
  uint8_t high;
  uint8_t low;
  uint32_t value;
};

// Writes one set-up word, then mx4148_Mode_Init_Sram_Check reads it back
// while MX4148_INIT_RE_CHECK is 1.
void mx4148_setup_write(uint16_t address, uint16_t value);
// Read-modify-write of one set-up word with every field (mx4148_bits_set),
// checked like mx4148_setup_write. Returns the word written.
uint16_t mx4148_setup_fields(uint16_t address, std::initializer_list<mx4148_field_t> fields);
// The same without the read-back check (words the chip changes itself).
uint16_t mx4148_sram_fields(uint16_t address, std::initializer_list<mx4148_field_t> fields);

// ---- scans ----
// Image-mode set-up. The DAC word is written every time; the scan-control,
// mode and rate words only when the last set-up was not image mode; the
// integration word, interrupt enables, timer and navigation registers once
// after each reset of the family state.
void mx4148_img_mode_init();
// 0x1806 := 0x04BB, 0x180A := 0x0483, 0x180B := 0x0208.
void mx4148_Set_Scan_Rate_2M();
// Image-mode set-up, work mode 3, up to 10 polls of SFR 0x80 for 0x54, then
// the start bit and 1 ms (the scan starts even when the poll never saw it).
// Returns 0.
int mx4148_img_scan_start();
// One image scan into buf (MX4148_FRAME_BYTES raw bytes; frames is not used:
// this family reads one frame), then the data and AFE flags are cleared.
// Returns 0, or -201 for a null buf.
int mx4148_img_scan_read(uint8_t* buf, uint32_t frames);
// MX4148_PIXELS host values from one raw frame (MX4148_FRAME_BYTES
// big-endian bytes). raw and out must not overlap.
void mx4148_frame_to_host(const uint8_t* raw, uint16_t* out);
// One image scan straight into MX4148_PIXELS host values (chip order).
int mx4148_img_scan_host(uint16_t* out);
// Image-mode set-up, the DAC field := dac (not read back), work mode 3,
// polls, start bit, 1 ms. Returns 0.
int mx4148_Special_img_scan_start(uint8_t dac);
// Slot special_img_data_get: one frame scanned at the image DAC lowered by
// set_dac into buffer (MX4148_FRAME_BYTES bytes, big-endian, each group of
// four pixels put back into sensor order). Returns 0; -200 when set_dac is
// not below the current DAC (no scan, the frame is zeroed rather than a stale
// FIFO frame handed back); -201 for a null buffer.
int mx4148_Special_img_data_get(uint8_t* buffer, uint8_t set_dac);
// Slot read_sensor_data: nothing to read on this family. Returns 0.
int mx4148_read_sensor_data();
// Slot read_image: one image scan into record + 8 (the record holds an
// 8-byte header and MX4148_FRAME_BYTES bytes). Returns 0, -201 for null.
int mx4148_read_image(uint8_t* record);

// ---- image DAC calibration and bases ----
// The median bin of rows 2..53, columns 2..53 (bin v >> 2, 1023 above 4091;
// the first bin whose running count passes 1352), or 1024.
uint16_t Img_Get_Avg_Middle_4148(const uint16_t* img);
// Pixels of rows 2..53, columns 2..53 below 500 (*low) and at 4013 or more
// (*high).
void mx4148_img_count_saturated(const uint16_t* img, uint32_t* low, uint32_t* high);
// Searches S_DAC_Auto (0..127) for the crossing of middle 512 between two
// neighbouring DACs (30 tries), then refines it. Returns 0 (avg_middle set)
// or -1 (the DAC keeps its last value).
int mx4148_AutoSDacUpdate();
// One-step refinement by the saturation counts of img (the frame taken at
// the current DAC, host values); a retried frame is scanned into img.
void mx4148_Img_Get_Better_DAC_4148(uint16_t* img);
// mode 1: DAC search, then the base := one new frame. Other modes refresh
// the base from a new frame (rises up to 300 taken; larger rises taken on
// the border or when a neighbour rose by 100 or more). The navigation base
// follows. Returns 0, or -1 when the DAC search failed (base untouched).
int mx4148_img_base_Update(int mode);
// The image base (mode 1), then the finger-detect base from 10 stable
// readings. Returns 0, -1 when the image part failed (finger-detect base
// untouched), -2 when the finger-detect part failed.
int mx4148_Update_Base();
// Repairs white points of rows 2..54, columns 2..54 in place: a pixel with
// more than two of its four neighbours above it + 50 or below it - 50 takes
// their mean.
void mx4148_white_Point_Handle(uint16_t* img);

// ---- factory tests ----
// Slot register_test: mode non-zero (after a reset) expects SFR 0xFD to read
// 0x7F; mode 0 writes 0x5A there and expects it back. Returns 0 or -1.
int mx4148_register_test(uint8_t mode);
// Slot spi_test: wake, the chip id must be 0x4148; finger-down detection is
// armed again. Returns 0 or -5.
int mx4148_spi_test();
// Slot dead_pixel_test (mode unused): special images at DAC offsets 0 and 1;
// over rows and columns 2..53 more than 100 pixels outside 400..4090, or
// more than 100 differences outside 200..1000, fail. Returns 0, -1, -12 when
// a buffer cannot be had; 0 without testing before initialisation.
int mx4148_dead_pixel_test(uint8_t mode);
