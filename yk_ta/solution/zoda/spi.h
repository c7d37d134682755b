// The application's only way to the sensor: a clock setting, a plain write
// and a full-duplex write-then-read, each one platform SPI transfer.
#pragma once
#include <cstdint>

#include "trusty/spi.h"

// The descriptor handed to the platform SPI driver, rebuilt before every transfer.
using yk_spi_transfer_t = trusty::spi_transfer;

inline constexpr uint32_t YK_SPI_DEFAULT_SPEED = 4000000;   // until the first setting
inline constexpr uint32_t YK_SPI_FALLBACK_SPEED = 2000000;  // for an out-of-range setting
inline constexpr uint32_t YK_SPI_MAX_SPEED = 80000000;

// The clock handed to every transfer, in Hz.
extern uint32_t g_spi_speed;

// Stores speed when it lies in 1..80,000,000 Hz, else 2,000,000 (logged). Returns 0.
int yk_spi_config_speed(uint32_t speed);
// Applies the configuration's spi_speed. Returns 0.
int yk_spi_init();
// Logs only; the link needs no release. Returns 0.
int yk_spi_free();

// Clocks length bytes out of bytes. Returns the platform call's result (0 on
// success), -1 for a null buffer.
int yk_spi_write_buf(const uint8_t* bytes, uint32_t length);

// One full-duplex transfer of tx_length + rx_length bytes: tx goes out first,
// followed by zero filler; the last rx_length bytes clocked back land in rx
// (copied even when the transfer fails). Returns the platform call's result,
// -1 for a null buffer, a length sum that does not fit 32 bits, or no memory.
int yk_spi_write_then_read_buf(const uint8_t* tx, uint32_t tx_length, uint8_t* rx, uint32_t rx_length);

// The descriptor of the last transfer (tests check its fields).
const yk_spi_transfer_t& yk_spi_last_transfer();
