// sx41xx SPI command frames: SFR and SRAM access, bulk and FIFO transfers,
// the FIFO image reader, OTP/eFuse byte reads per foundry and the CRC-16 of
// the stored bases.
//
// Frames: SFR write 09 F6 r v, SFR read 08 F7 r 00 + 1 byte, SRAM 05 FA /
// 04 FB with the 15-bit word address high byte first and bit 15 set, the
// length field n = bytes / 2 - 1; FIFO reads 06 F9. SRAM bulk transfers move
// at most 250 bytes and advance the word address by the chunk's word count;
// memory reads with check bytes and FIFO reads are answered with 2 check
// bytes after each chunk. Data arrive high byte first and are stored as they come.
#pragma once
#include <cstdint>

inline constexpr uint32_t SX41XX_SRAM_CHUNK = 250;
inline constexpr uint32_t SX41XX_FIFO_CHUNK = 8186;
inline constexpr uint16_t SX41XX_FIFO_ADDR = 0x1A05;
// The image reader moves frames through a piece of this size.
inline constexpr uint32_t SX41XX_IMAGE_PIECE = 16000;

// Foundry kinds: they select the OTP/eFuse read sequence.
enum sx41xx_foundry_t : uint32_t {
  SX41XX_FOUNDRY_UNKNOWN = 0,  // "unknow"
  SX41XX_FOUNDRY_SMIC = 1,     // "smic", eFuse
  SX41XX_FOUNDRY_DB = 2,       // "db"
  SX41XX_FOUNDRY_NEXCHIP = 3,  // "nexchip"
};

// SFR reg := value. Returns 0 or the transfer's code.
int sx41xx_sfr_write(uint8_t reg, uint8_t value);
// The same, logging a failure (slot sfr_write_app).
int sx41xx_sfr_write_app(uint8_t reg, uint8_t value);
// Returns SFR reg; a failed transfer reads 0.
uint8_t sx41xx_sfr_read(uint8_t reg);
// Reads SFR reg into *value (slot sfr_read_app). Returns 0 or the transfer's
// code (logged); -1 for a null value.
int sx41xx_sfr_read_app(uint8_t reg, uint8_t* value);

// SRAM word at address := data. Returns 0 or the transfer's code.
int sx41xx_sram_write(uint16_t address, uint16_t data);
// Returns the SRAM word at address (4 bytes are clocked, the first 2 used);
// a failed transfer reads 0.
uint16_t sx41xx_sram_read(uint16_t address);

// Writes length bytes of data from word address on in chunks of at most 250
// bytes (slot sram_write_bulk). Length 0 sends nothing. Returns 0, -1 for null
// data, or the first failing transfer's code (logged).
int sx41xx_sram_write_bulk(uint16_t address, const uint8_t* data, uint32_t length);
// Reads length bytes from word address on into buffer (slot sram_read_bulk).
int sx41xx_sram_read_bulk(uint16_t address, uint8_t* buffer, uint32_t length);
// Reads length - 2 data bytes followed by the last chunk's 2 check bytes into
// buffer (length bytes in all); the check bytes are not examined.
int sx41xx_sram_read_bulk_withcrc(uint16_t address, uint8_t* buffer, uint32_t length);
// Reads length data bytes from the FIFO at the fixed word address into
// buffer, in chunks of at most 8186 bytes; each chunk's 2 check bytes go to
// scratch, so buffer receives exactly length bytes.
int sx41xx_fifo_read(uint16_t address, uint8_t* buffer, uint32_t length);

// Reads frames images (0 counts as 1, more than 5 as 5) of
// (rows + extra rows) x columns x 2 bytes (sx41xx_sensor_area) from the FIFO
// into buffer, which must hold them all, in pieces of 16000 bytes. Returns 0.
int sx41xx_image_read(uint8_t* buffer, uint32_t frames);

// One OTP/eFuse byte with the sequence of foundry kind: smic SFR 0xF6 :=
// address + 0x20, SFR 0xF7; db SFR 0xF1 := address, 0xF4 := C0 C1 C0 80,
// SFR 0xF3; nexchip SFR 0xF1 := address, 0xF4 := 81 80, SFR 0xF3. Any other
// kind logs and returns 0.
uint8_t sx41xx_otp_efuse_read(uint32_t kind, uint8_t address);

// CRC-16/CCITT-FALSE of length bytes; 0xFFFF for none.
uint16_t sx41xx_crc16(const uint8_t* bytes, uint16_t length);
// The same CRC over count 16-bit values taken as little-endian byte pairs.
uint16_t sx41xx_crc16_words(const uint16_t* values, uint16_t count);
