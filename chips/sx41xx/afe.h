// sx41xx analogue front end for images: the image-mode set-up and scan
// rates, scan start and raw reads (image frames and navigation frames), the
// special scans at a lowered DAC, the image DAC calibration on navigation
// frames, the image base with its transmitter-closed and -open checks, the
// combined base update, white points, the corrupted-base check and the
// saved-image read-out.
//
// Pixels are 12-bit, converted from the chip's big-endian words; chip
// 0x4172 delivers each group of four pixels reversed. The image base is the
// base buffer: columns x rows words followed by its CRC word (CRC-16 of the
// first 256 bytes).
#pragma once
#include <cstdint>

// The overflow mark of the difference image.
inline constexpr uint16_t SX41XX_OVERFLOW = 4092;
// Largest navigation frame: 40 columns x 25 regions.
inline constexpr uint32_t SX41XX_NAV_MAX_PIXELS = 1000;
inline constexpr uint32_t SX41XX_NAV_MAX_REGIONS = 25;
// The image middle the calibration aims at.
inline constexpr uint16_t SX41XX_IMG_TARGET_MIDDLE = 868;

// The scan-control word last written by the image-mode set-up.
extern uint16_t sx41xx_scan_ctrl;

struct sx41xx_img_base_state_t {
  uint8_t img_inte_at_floor;  // the integration back-off reached its floor
  uint8_t img_dac_tx_close;   // DAC found with the transmitter closed
  uint8_t img_base_fail;      // the last base calibration saw an abnormal state
  uint8_t img_dac_shifted;    // final DAC more than 5 away from img_dac_tx_close
  uint8_t fail_count;         // consecutive failed base calibrations
  uint32_t region_avg[SX41XX_NAV_MAX_REGIONS];  // transmitter-closed row averages
};
extern sx41xx_img_base_state_t sx41xx_img_base;

// ---- set-up, scans, raw reads ----
// Image-mode set-up for an image (nav 0) or navigation (nav 1) scan.
void sx41xx_img_mode_init(uint8_t nav);
// Scan-rate words 0x1806 / 0x180A / 0x180B := 0x04BB / 0x0482 / 0x0207.
void sx41xx_set_scan_rate_2m();
// Scan-rate words by table row rate 1..4; other rates warn and use 1.
void sx41xx_set_scan_rate(uint8_t rate);
// Set-up, work mode 3 or 4, the scan-mode poll, the start bit, and up to
// 5 ms for the data flag (cleared when seen).
void sx41xx_img_scan_start(uint8_t nav);
// One image scan into buf (frames x columns x (rows + extra rows) words);
// the first columns x rows pixels are 12-bit host values in sensor order
// afterwards. Returns 0, -1 for a null buf.
int sx41xx_img_scan_read(uint16_t* buf, uint32_t frames);
// Turns the first count big-endian words read into buf into 12-bit host
// values in sensor order (groups of four reversed back on chip 0x4172).
void sx41xx_img_to_host(uint16_t* buf, uint32_t count);
// Reverses the order inside every group of four values below count.
void sx41xx_img_reverse_quads(uint16_t* values, uint32_t count);
// Slot special_img_data_get: one frame (columns x (rows + extra rows) x 2
// raw bytes, big-endian) scanned at img_dac - set_dac into buf. Returns 0;
// -200 with buf zeroed when set_dac is not below img_dac (no scan could be
// started); -1 for a null buf.
int sx41xx_img_special_scan_start(uint8_t* buf, uint8_t set_dac);
// A navigation frame (nav_pixels 12-bit values) into buf, programming the
// navigation rows first while nav_regs_stale is 0. Returns 0, -1 for null.
int sx41xx_img_get_data_navmode(uint16_t* buf);
// One FIFO read of a navigation frame into buf (12-bit, quads reversed on
// 0x4172). Returns 0, -1 for a null buf.
int sx41xx_img_scan_data_at_nav_mode(uint16_t* buf);
// Image row of navigation region j: 3 + 8j on 0x4164, 4 + 8j otherwise.
uint32_t sx41xx_get_img_data_nav_shape(uint32_t region);

// ---- calibration and bases ----
// Median bin (v >> img_scan_sel, at most 1023) of the inner image (whole 0)
// or of a whole navigation frame (whole non-zero); 1024 when none.
uint16_t sx41xx_img_get_avg_middle(const uint16_t* img, int whole);
// Navigation-frame pixels below pixel_low (*low) and above pixel_high (*high).
void sx41xx_img_count_saturated(const uint16_t* img, uint16_t* low, uint16_t* high);
// The image DAC search on navigation frames towards the middle 868, with
// the refinement; the last frame goes to out (nav_pixels words) when given.
// 0, or -1 (img_dac back to its default).
int sx41xx_img_auto_sdac_update_navmode(uint16_t* out);
// One-step refinement of img_dac by the saturated pixels of img (a
// navigation frame, rescanned into the same buffer when a step is tried).
void sx41xx_img_get_better_dac_navmode(uint16_t* img);
// mode 1: transmitter-closed calibration first; then the transmitter-open
// calibration and the new image base with their checks. 0, or -1 when the
// transmitter-closed calibration failed five times (a fallback base is kept).
int sx41xx_img_base_update_navmode(uint8_t mode);
// The finger-detect bases (10 readings), then the image base. 0 or -1.
int sx41xx_update_base(uint8_t mode);
// Repairs, in place, inner pixels that more than two of their four
// neighbours exceed by 50 or undercut by 50 (none next to an overflow mark).
void sx41xx_img_white_point_handle(uint16_t* img);
// img := base - img where the base is larger, else 0, over columns x rows;
// returns their mean-square deviation, or -1 for a null argument.
int64_t sx41xx_img_get_delta_mse(uint16_t* img, const uint16_t* base);
// One image scan compared with the base: 0x80 base middle too high, 0x100
// new middle too low with a small deviation, 0x200 base CRC wrong.
int sx41xx_wrong_base_check();
// The CRC word of the image base over its first 256 bytes.
uint16_t sx41xx_img_base_crc();

// Slot save_img_data: columns x rows words of the saved raw image (type 0,
// nothing when it does not exist) or of the image base (type 1) into buffer
// as little-endian u16. Returns 0; -202 when capacity (bytes) is too small,
// -201 for a null buffer; another type is logged and returns 0.
int sx41xx_save_img_data(uint8_t* buffer, uint32_t capacity, uint8_t type);
