// Helpers the image reads of the sensor access share: chunk plans of a
// frame read, the FIFO read frame, 16-bit words of the working buffers and
// byte inversion. Internal to zarvo_fp_spi.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/codec.h"

namespace sxspi {

// How one frame of length bytes is read: loop chunks of size bytes, then one
// chunk of remainder bytes when that is not 0.
struct chunks {
  uint32_t length;
  uint32_t size;
  uint32_t loop;
  uint32_t remainder;
};

// The plan for length bytes in chunks of size. False (with an error record
// naming entry) when size is 0 or a chunk behind its header of header bytes
// would not fit a transfer buffer of buffer bytes.
bool plan_chunks(const char* entry, uint32_t length, uint32_t size, uint32_t header, uint32_t buffer, chunks* out);

// Reads plan.length bytes into dst with the FIFO frames 06 F9 a2 a3
// followed by the big-endian (chunk length / 2) - 1, through xfer (which
// holds a chunk behind its 6 header bytes). Transfer results are not
// examined; the transfer slot must be set.
void read_fifo(uint8_t a2, uint8_t a3, const chunks& plan, uint8_t* xfer, uint8_t* dst);

// Requires and calls the read start, then the base read into base_buf and
// baseLen of the SPI instance (which must exist): 0, or -1 with the error
// record naming entry when a callback is missing.
int start_and_base(const char* entry);
// Requires and calls the read end: 0, or -1 with the error record.
int read_end(const char* entry);

// Word i of a working buffer of 16-bit words (little-endian bytes, the
// target's own order).
inline uint16_t word(const uint8_t* buf, size_t i) { return yk_get_le16(buf + 2 * i); }
inline void set_word(uint8_t* buf, size_t i, uint16_t v) { yk_put_le16(buf + 2 * i, v); }
// Swaps the two bytes of each of the first count words (the sensor sends
// its words big-endian).
void swap_words(uint8_t* buf, size_t count);
// b = 255 - b for the first count bytes.
void invert(uint8_t* buf, size_t count);
// A 16-bit value clamped to 0..255 as a signed 16-bit number.
inline uint16_t clamp_byte(uint16_t v) {
  const int16_t s = static_cast<int16_t>(v);
  return s < 0 ? 0 : s > 255 ? 255 : static_cast<uint16_t>(s);
}

}  // namespace sxspi
