// The platform SPI driver's transfer descriptor (request 0 of descriptor 7).
// The driver clocks len bytes out of tx, 8 bits per word, at speed_hz on the
// given controller, and fills rx with what comes back when rx is not null.
#pragma once
#include <cstdint>

namespace trusty {

struct spi_transfer {
  uint32_t speed_hz;
  uint8_t reserved0;      // 0
  uint8_t reserved1;      // 0
  uint8_t bits_per_word;  // 8
  uint8_t controller;
  uint8_t* rx;            // null for a plain write
  const uint8_t* tx;
  uint32_t len;           // bytes clocked in each direction
  uint8_t reserved2;      // 0
};

}  // namespace trusty
