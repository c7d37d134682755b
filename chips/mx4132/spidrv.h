// mx4132 SPI command frames: SFR and SRAM access, bulk and FIFO transfers,
// the FIFO image reader, OTP byte reads and the CRC-16 of the stored bases.
//
// Every frame is an opcode, its complement, then an address (and a length for
// memory commands): SFR write 09 F6 r v, SFR read 08 F7 r 00 + 1 byte, SRAM
// 05 FA / 04 FB with the 15-bit word address high byte first and bit 15 set,
// the length field n = bytes / 2 - 1. Data read from SRAM arrive high byte
// first and are stored as they come.
#pragma once
#include <cstdint>

// Bytes per SRAM bulk or FIFO transfer; the bulk routines advance the word
// address by the chunk's byte count.
inline constexpr uint32_t MX4132_SPI_CHUNK = 8186;
// FIFO word address of image and navigation frames.
inline constexpr uint16_t MX4132_FIFO_ADDR = 0x1A05;
// One 64 x 80 frame of 16-bit pixels.
inline constexpr uint32_t MX4132_FRAME_BYTES = 10240;

// SFR reg := value. Returns 0 or the transfer's code.
int mx4132_sfr_write(uint8_t reg, uint8_t value);
// The same, logging a failure (slot sfr_write_app).
int mx4132_sfr_write_app(uint8_t reg, uint8_t value);
// Returns SFR reg; a failed transfer reads 0.
uint8_t mx4132_sfr_read(uint8_t reg);
// Reads SFR reg into *value (slot sfr_read_app). Returns 0 or the transfer's
// code (logged); -1 for a null value.
int mx4132_sfr_read_app(uint8_t reg, uint8_t* value);

// SRAM word at address := data (8-byte frame, data high byte first).
// Returns 0 or the transfer's code.
int mx4132_sram_write(uint16_t address, uint16_t data);
// Returns the SRAM word at address; a failed transfer reads 0.
uint16_t mx4132_sram_read(uint16_t address);

// Writes length bytes of data from word address on, in chunks of at most
// MX4132_SPI_CHUNK bytes (slot sram_write_bulk). Length 0 sends nothing.
// Returns 0, -1 for null data, or the first failing transfer's code (logged).
int mx4132_sram_write_bulk(uint16_t address, const uint8_t* data, uint32_t length);
// Reads length bytes from word address on into buffer (slot sram_read_bulk).
// Same chunking and results.
int mx4132_sram_read_bulk(uint16_t address, uint8_t* buffer, uint32_t length);
// Reads length - 2 data bytes followed by the last chunk's 2 check bytes into
// buffer (length bytes in all); each chunk is answered with 2 check bytes,
// which the next chunk's data overwrite. The check bytes are not examined.
int mx4132_sram_read_bulk_withecc(uint16_t address, uint8_t* buffer, uint32_t length);
// Reads length bytes from the FIFO at the fixed word address into buffer.
int mx4132_fifo_read(uint16_t address, uint8_t* buffer, uint32_t length);

// Reads frames images (0 counts as 1, more than 5 as 5) of
// MX4132_FRAME_BYTES each from the FIFO into buffer, which must hold them all.
// Returns 0.
int mx4132_image_read(uint8_t* buffer, uint32_t frames);

// One OTP byte: SFR 0xF1 := address, SFR 0xF4 := C0 C1 C0 80, SFR 0xF3.
uint8_t mx4132_otp_read(uint8_t address);

// CRC-16/CCITT-FALSE (0x1021, init 0xFFFF, no reflection, no final XOR) of
// length bytes; 0xFFFF for none.
uint16_t mx4132_crc16(const uint8_t* bytes, uint16_t length);
// The same CRC over count 16-bit values taken as little-endian byte pairs,
// so host and target agree whatever the memory order (bases are guarded so).
uint16_t mx4132_crc16_words(const uint16_t* values, uint16_t count);
