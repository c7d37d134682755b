// mx4148 SPI command frames: SFR and SRAM access, bulk and FIFO transfers and
// the FIFO image readers.
//
// Frames: SFR write 09 F6 r v, SFR read 08 F7 r 00 + 1 byte, SRAM 05 FA /
// 04 FB with the 15-bit word address high byte first and bit 15 set, the
// length field n = bytes / 2 - 1, FIFO reads 06 F9. Bulk transfers move at
// most 8186 bytes and advance the word address by the chunk's byte count.
// Data arrive high byte first and are stored as they come.
#pragma once
#include <cstdint>

inline constexpr uint32_t MX4148_SPI_CHUNK = 8186;
inline constexpr uint16_t MX4148_FIFO_ADDR = 0x1A05;
// One 56 x 56 frame of 16-bit pixels.
inline constexpr uint32_t MX4148_FRAME_BYTES = 6272;

// SFR reg := value. Returns 0 or the transfer's code.
int mx4148_sfr_write(uint8_t reg, uint8_t value);
// The same, logging a failure (slot sfr_write_app).
int mx4148_sfr_write_app(uint8_t reg, uint8_t value);
// Returns SFR reg; a failed transfer reads 0.
uint8_t mx4148_sfr_read(uint8_t reg);
// Reads SFR reg into *value (slot sfr_read_app). Returns 0 or the transfer's
// code (logged); -1 for a null value.
int mx4148_sfr_read_app(uint8_t reg, uint8_t* value);

// SRAM word at address := data. Returns 0 or the transfer's code.
int mx4148_sram_write(uint16_t address, uint16_t data);
// Returns the SRAM word at address; a failed transfer reads 0.
uint16_t mx4148_sram_read(uint16_t address);

// Writes length bytes of data from word address on (slot sram_write_bulk).
// Length 0 sends nothing. Returns 0, -1 for null data, or the first failing
// transfer's code (logged).
int mx4148_sram_write_bulk(uint16_t address, const uint8_t* data, uint32_t length);
// Reads length bytes from word address on into buffer (slot sram_read_bulk).
int mx4148_sram_read_bulk(uint16_t address, uint8_t* buffer, uint32_t length);
// Reads length - 2 data bytes followed by the last chunk's 2 check bytes into
// buffer (length bytes in all); the check bytes are not examined.
int mx4148_sram_read_bulk_withecc(uint16_t address, uint8_t* buffer, uint32_t length);
// Reads length bytes from the FIFO at the fixed word address into buffer.
int mx4148_fifo_read(uint16_t address, uint8_t* buffer, uint32_t length);

// Reads one frame (MX4148_FRAME_BYTES) from the FIFO into buffer. Returns 0.
int mx4148_image_read(uint8_t* buffer);
// Reads length bytes from the FIFO straight into buffer (navigation frames).
// Returns 0.
int mx4148_image_read_pixel(uint8_t* buffer, uint32_t length);
