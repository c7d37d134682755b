// mx4132 factory tests: register, SPI link, dead pixels and checker board.
// Each drives the chip directly, judges against fixed limits and logs the
// details; 0 is a pass.
#pragma once
#include <cstdint>

// Slot register_test: after a wake, mode non-zero (just after a reset)
// expects SFR 0xFD to hold its reset value 0x7F; mode 0 writes 0x3A to it
// and expects it back. Returns 0 or -1.
int mx4132_register_test(uint8_t mode);
// Slot spi_test: up to 8 tries of 6 ms, wake, chip id 0x4132; the device
// mode is restored afterwards. Returns 0, or -5 (I/O error).
int mx4132_spi_test();
// Slot dead_pixel_test. mode 1 (liveness): one image at the DAC and one a
// step lower, lenient limits. Any other mode (factory test): first a noise
// check of two images at the same DAC (up to 7 rounds, an ESD recovery after
// each failed one but the last), then the same pixel check with the strict
// limits. Returns 0, -1 (failed, or no test image could be scanned), -12
// when a buffer cannot be had.
int mx4132_dead_pixel_test(uint8_t mode);
// Slot checker_board_test: one image at the DAC; more than 30 inner pixels
// over 1600 away from the inner average fail. Returns 0, -1, or -12.
int mx4132_checker_board_test();

// The pixel check of frame a (at the image DAC) against b (one DAC step
// lower), host values, MX4132_PIXELS each, over rows 1..78 and columns
// 2..61: a outside 400..4090 counts first-bad, |a - b| outside 200..1000
// second-bad; either count above its limit (mode 1: 2000, else 50) fails.
// Returns 0 or -1.
int mx4132_dead_pixel_judge(const uint16_t* a, const uint16_t* b, uint8_t mode);
// The checker-board judgement of one host frame (MX4132_PIXELS values).
// Returns 0 or -1.
int mx4132_checker_board_judge(const uint16_t* frame);
// Mean square deviation of |a - b| over rows 1..78 and columns 2..61 of two
// host frames (integer mean, then integer mean of the squared deviations).
uint32_t mx4132_frame_noise(const uint16_t* a, const uint16_t* b);
