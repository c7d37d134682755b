// The algorithm library as the core sees it: its resources, its per-chip
// configuration and the platform callbacks it calls.
#pragma once
#include <cstdint>

// The library's default largest SPI frame read, kept when the client's
// transfer_bytes_max is unusable.
inline constexpr uint32_t YK_ALGO_TRANSFER_BYTES_DEFAULT = 1014;
// The largest transfer_bytes_max handed to the library.
inline constexpr uint32_t YK_ALGO_TRANSFER_BYTES_LIMIT = 18444;

// ---- library resources ----
// The core creates and destroys the library only through these two, so it
// knows whether setters may be called. Create returns the library's result
// (0, or -1) and marks the library created on 0, not created otherwise.
int yk_algo_resource_create();
void yk_algo_resource_destroy();
// True between a successful create and the next destroy.
bool yk_algo_resource_created();

// ---- configuration ----
// Sets every library parameter for g_device's chip (probed_chip_id, columns,
// rows) from g_config, registers the chip family's capture, finger-status and
// image-information callbacks and initialises the algorithm. Before it does,
// it stores 30, 30, 30 and 80 in g_config's image_quality_score,
// verify_quality_score, verify_valid_area and image_valid_area. While the
// library is not created nothing is touched and 0 is returned (a
// configuration push before initialisation; init configures later).
// Returns 0, -1 for a library of another type (nothing set), a failed
// re-create or a failed zarvo_InitFpAlg, -201 without a current device.
int yk_algo_do_config();

// ---- platform callbacks of the library ----
// SPI read of one library frame (08 F7, 10 EF: 4 header bytes; 06 F9, 04 FB:
// 6): sends the header of frame and reads length - header answer bytes into
// buffer from the header length on (frame and buffer may be one buffer of
// length bytes). Returns the SPI result, 0 for a prefetched answer, -200 for
// a null pointer or a length shorter than the header (nothing sent), -203 for
// any other frame.
int yk_algo_spi_read(const uint8_t* frame, uint8_t* buffer, uint32_t length);
// Waits microseconds / 1000 + 1 milliseconds (at least 1 ms).
void yk_algo_delay_us(uint32_t microseconds);
// Milliseconds of the platform clock; also moves the stored time mark.
uint64_t yk_algo_timestamp();
// Registers, in this order, yk_spi_write_buf, yk_algo_spi_read,
// yk_algo_delay_us, yk_algo_timestamp and g_device's query_device_status
// (null without a device) with the library.
void yk_algo_register_platform_callbacks();

// Prefetched answers of 04 FB reads. While data is null (the default;
// nothing in the application fills it) those reads go to the sensor. When
// set, a read of the effective transfer size serves the next full frame
// (size / frame length - frames_remaining) and counts frames_remaining down,
// a read of last_length serves the tail at frames_remaining x frame length,
// any other read copies nothing; no SPI transfer is made. Reads that would
// fall outside size copy nothing.
struct yk_algo_prefetch_t {
  const uint8_t* data;  // owned by whoever fills the record
  uint32_t size;
  uint32_t frames_remaining;
  uint32_t last_length;
};
// Points the 04 FB reads at record (null empties it). The record must live
// while it is set.
void yk_algo_set_prefetch(yk_algo_prefetch_t* record);

// Test support: library not created, prefetch empty.
void yk_algo_reset_for_test();
