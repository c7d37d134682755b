// A simulated sensor behind the scripted transfer slot: the memory frames
// 04 FB address its image memory (byte addresses from 0x3400 with two check
// bytes for the SX4108 and MX4212, word addresses from 0x9A00 for the
// SX4116 and SX4124), the FIFO frames 06 F9 stream frames out one after the
// other.
#pragma once
#include <gtest/gtest.h>

#include "base/codec.h"
#include "lib_kit.h"

namespace libkit {

struct sensor_memory {
  bytes image;                                         // what the memory frames read
  std::vector<bytes> frames;                           // what the FIFO frames stream, frame after frame
  size_t frame = 0, pos = 0;                           // FIFO position
  bool bad_check = false;                              // answer wrong check bytes
  std::vector<std::pair<uint16_t, uint16_t>> headers;  // address/word and length field of each frame

  void serve(uint8_t* buf, uint32_t length) {
    headers.emplace_back(yk_get_be16(buf + 2), yk_get_be16(buf + 4));
    if (buf[0] == 0x04) {
      const uint16_t addr = yk_get_be16(buf + 2);
      const uint16_t n = yk_get_be16(buf + 4);
      const bool words = addr >= 0x9A00;
      const size_t at = words ? 6 : 8;
      const size_t offset = words ? static_cast<size_t>(addr - 0x9A00) * 2 : static_cast<size_t>(addr - 0x3400);
      EXPECT_EQ(length, n + at) << "transfer length";
      if (!words) {
        const uint8_t h = static_cast<uint8_t>(0xCF ^ (n >> 8));
        buf[6] = bad_check ? static_cast<uint8_t>(h + 1) : h;
        buf[7] = static_cast<uint8_t>(h ^ n);
      }
      for (size_t i = 0; i < n && offset + i < image.size(); ++i) buf[at + i] = image[offset + i];
    } else if (buf[0] == 0x06) {
      const uint32_t n = length - 6;
      EXPECT_EQ(yk_get_be16(buf + 4), static_cast<uint16_t>(n / 2 - 1)) << "FIFO length field";
      for (uint32_t i = 0; i < n; ++i) {
        if (frame < frames.size() && pos < frames[frame].size()) buf[6 + i] = frames[frame][pos];
        if (++pos == (frame < frames.size() ? frames[frame].size() : 0)) {
          ++frame;
          pos = 0;
        }
      }
    }
  }
  // Hooks serve() into the script's transfers.
  void attach(spi_script& s) {
    s.on_transfer = [this](uint8_t* buf, uint32_t length) { serve(buf, length); };
  }
};

// 16-bit words as the sensor sends them (big-endian).
inline bytes be_words(const std::vector<uint16_t>& w) {
  bytes out(2 * w.size());
  for (size_t i = 0; i < w.size(); ++i) yk_put_be16(&out[2 * i], w[i]);
  return out;
}
inline bytes le_words(const std::vector<uint16_t>& w) {
  bytes out(2 * w.size());
  for (size_t i = 0; i < w.size(); ++i) yk_put_le16(&out[2 * i], w[i]);
  return out;
}

}  // namespace libkit
