// Builds command frames and passes them to the SPI transfer calls, 4 bytes for a register access
// and 6 command bytes for a memory access. Single accesses make one transfer, bulk and FIFO reads
// share read_chunks, and the bulk write runs its own loop with the same chunk limit. SRAM writes
// are assembled in static buffers that stay shared between calls, so two such writes must not
// overlap. The image reader and the OTP read are sequences of these calls and do not examine their
// results.
#define LOG_TAG "zarvotech:mx4132"
#include "chips/mx4132/spidrv.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "base/codec.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/spi.h"

namespace {

constexpr uint8_t OP_SRAM_READ = 0x04;
constexpr uint8_t OP_SRAM_WRITE = 0x05;
constexpr uint8_t OP_FIFO_READ = 0x06;
constexpr uint8_t OP_SFR_READ = 0x08;
constexpr uint8_t OP_SFR_WRITE = 0x09;
constexpr uint32_t CMD_BYTES = 6;

// Bulk frames are built here: 6 command bytes and one chunk.
std::array<uint8_t, 8192> g_bulk_frame;
// Command and chunk fill the buffer exactly, 6 + 8186 = 8192, so a larger chunk needs a larger
// buffer too.
static_assert(CMD_BYTES + MX4132_SPI_CHUNK <= sizeof g_bulk_frame);
std::array<uint8_t, 8> g_word_frame;

// Opcode, complement, word address with bit 15 set, length field.
void put_command(uint8_t* p, uint8_t opcode, uint16_t address, uint32_t bytes) {
  p[0] = opcode;
  p[1] = static_cast<uint8_t>(~opcode);
  yk_put_be16(p + 2, static_cast<uint16_t>(0x8000u | (address & 0x7FFFu)));
  // The field holds words less one: 8186 bytes give 4092 and 2 bytes give 0. Sizes 0 and 1 are
  // taken out first because 0 / 2 - 1 would wrap and put 0xFFFF in the field.
  const uint32_t n = bytes <= 1 ? 0 : bytes / 2 - 1;
  yk_put_be16(p + 4, static_cast<uint16_t>(n));
}

uint32_t next_chunk(int64_t remaining) {
  return static_cast<uint32_t>(std::min<int64_t>(remaining, MX4132_SPI_CHUNK));
}

// Chunked reads: each chunk reads chunk + extra bytes at the running offset.
// remaining counts the data bytes still to come; step is how far the word
// address moves per chunk (0 for the FIFO).
int read_chunks(uint8_t opcode, uint16_t address, uint8_t* buffer, int64_t remaining, uint32_t extra, bool step) {
  uint32_t offset = 0;
  while (remaining > 0) {
    const uint32_t chunk = next_chunk(remaining);
    uint8_t cmd[CMD_BYTES];
    put_command(cmd, opcode, address, chunk);
    // The extra bytes land just behind this chunk's data, so buffer needs room for the data plus
    // one set of extras. As offset grows by chunk alone, the next transfer starts on top of them.
    const int ret = yk_spi_write_then_read_buf(cmd, CMD_BYTES, buffer + offset, chunk + extra);
    if (ret != 0) {
      YK_LOGE_CODE(ret);
      return ret;
    }
    if (step) address = static_cast<uint16_t>(address + chunk);
    offset += chunk;
    remaining -= chunk;
  }
  return 0;
}

}  // namespace

int mx4132_sfr_write(uint8_t reg, uint8_t value) {
  const uint8_t frame[4] = {OP_SFR_WRITE, static_cast<uint8_t>(~OP_SFR_WRITE), reg, value};
  return yk_spi_write_buf(frame, sizeof frame);
}

int mx4132_sfr_write_app(uint8_t reg, uint8_t value) {
  const int ret = mx4132_sfr_write(reg, value);
  if (ret != 0) YK_LOGE_CODE(ret);
  return ret;
}

namespace {
// Clears the value before the transfer, so that a failure which delivers nothing leaves 0 and not
// the caller's old content.
int sfr_read_into(uint8_t reg, uint8_t* value) {
  const uint8_t cmd[4] = {OP_SFR_READ, static_cast<uint8_t>(~OP_SFR_READ), reg, 0x00};
  *value = 0;
  return yk_spi_write_then_read_buf(cmd, sizeof cmd, value, 1);
}
}  // namespace

uint8_t mx4132_sfr_read(uint8_t reg) {
  uint8_t value = 0;
  sfr_read_into(reg, &value);
  return value;
}

int mx4132_sfr_read_app(uint8_t reg, uint8_t* value) {
  if (value == nullptr) return -1;
  const int ret = sfr_read_into(reg, value);
  if (ret != 0) YK_LOGE_CODE(ret);
  return ret;
}

int mx4132_sram_write(uint16_t address, uint16_t data) {
  // A size of 0 yields length field 0, which means one word. The data word then follows the six
  // command bytes.
  put_command(g_word_frame.data(), OP_SRAM_WRITE, address, 0);
  yk_put_be16(g_word_frame.data() + 6, data);
  return yk_spi_write_buf(g_word_frame.data(), static_cast<uint32_t>(g_word_frame.size()));
}

uint16_t mx4132_sram_read(uint16_t address) {
  uint8_t cmd[CMD_BYTES];
  put_command(cmd, OP_SRAM_READ, address, 0);
  uint8_t word[2] = {0, 0};
  yk_spi_write_then_read_buf(cmd, CMD_BYTES, word, sizeof word);
  return yk_get_be16(word);
}

int mx4132_sram_write_bulk(uint16_t address, const uint8_t* data, uint32_t length) {
  if (length == 0) return 0;
  if (data == nullptr) return -1;
  uint32_t offset = 0;
  uint32_t remaining = length;
  while (remaining > 0) {
    const uint32_t chunk = next_chunk(remaining);
    // For 10240 bytes the loop sends 8186 and then 2054, with length fields 4092 and 1026. A
    // failing chunk ends the loop, and the chunks before it stay written.
    put_command(g_bulk_frame.data(), OP_SRAM_WRITE, address, chunk);
    std::memcpy(g_bulk_frame.data() + CMD_BYTES, data + offset, chunk);
    const int ret = yk_spi_write_buf(g_bulk_frame.data(), CMD_BYTES + chunk);
    if (ret != 0) {
      YK_LOGE_CODE(ret);
      return ret;
    }
    address = static_cast<uint16_t>(address + chunk);
    offset += chunk;
    remaining -= chunk;
  }
  return 0;
}

int mx4132_sram_read_bulk(uint16_t address, uint8_t* buffer, uint32_t length) {
  if (length == 0) return 0;
  if (buffer == nullptr) return -1;
  return read_chunks(OP_SRAM_READ, address, buffer, length, 0, true);
}

int mx4132_sram_read_bulk_withecc(uint16_t address, uint8_t* buffer, uint32_t length) {
  if (length <= 2) return 0;
  if (buffer == nullptr) return -1;
  // With length 10242 there are 10240 data bytes. The first transfer fills bytes 0 to 8187, the
  // second starts at 8186 and ends at 10241, so only the last check pair survives.
  return read_chunks(OP_SRAM_READ, address, buffer, static_cast<int64_t>(length) - 2, 2, true);
}

int mx4132_fifo_read(uint16_t address, uint8_t* buffer, uint32_t length) {
  if (length == 0) return 0;
  if (buffer == nullptr) return -1;
  return read_chunks(OP_FIFO_READ, address, buffer, length, 0, false);
}

int mx4132_image_read(uint8_t* buffer, uint32_t frames) {
  if (buffer == nullptr) return -1;
  frames = std::clamp<uint32_t>(frames, 1, 5);
  std::array<uint8_t, MX4132_FRAME_BYTES> piece;
  for (uint32_t i = 0; i < frames; ++i) {
    // Cleared for each frame, because the read's result is not looked at and a failed transfer
    // would otherwise hand on the previous frame's pixels.
    piece.fill(0);
    mx4132_fifo_read(MX4132_FIFO_ADDR, piece.data(), MX4132_FRAME_BYTES);
    std::memcpy(buffer + i * MX4132_FRAME_BYTES, piece.data(), MX4132_FRAME_BYTES);
  }
  return 0;
}

uint8_t mx4132_otp_read(uint8_t address) {
  mx4132_sfr_write(0xF1, address);
  // The address must be in place before this sequence runs, and the data register is read only
  // after its last step.
  for (uint8_t control : {0xC0, 0xC1, 0xC0, 0x80}) mx4132_sfr_write(0xF4, control);
  return mx4132_sfr_read(0xF3);
}

namespace {
uint16_t crc16_step(uint16_t crc, uint8_t byte) {
  // The byte enters at the top of the register and bits leave from bit 15, so the most significant
  // bit is processed first. The ASCII digits 1 to 9 give 0x29B1 when started from 0xFFFF.
  crc = static_cast<uint16_t>(crc ^ (byte << 8));
  for (int bit = 0; bit < 8; ++bit) {
    crc = (crc & 0x8000u) ? static_cast<uint16_t>((crc << 1) ^ 0x1021u) : static_cast<uint16_t>(crc << 1);
  }
  return crc;
}
}  // namespace

uint16_t mx4132_crc16(const uint8_t* bytes, uint16_t length) {
  uint16_t crc = 0xFFFF;
  if (bytes == nullptr) return crc;
  for (uint16_t i = 0; i < length; ++i) crc = crc16_step(crc, bytes[i]);
  return crc;
}

uint16_t mx4132_crc16_words(const uint16_t* values, uint16_t count) {
  uint16_t crc = 0xFFFF;
  if (values == nullptr) return crc;
  for (uint16_t i = 0; i < count; ++i) {
    // The value 0x1234 enters as 34, then 12. Raw SRAM bytes arrive as 12, 34, so a CRC over them
    // with mx4132_crc16 gives another result.
    uint8_t le[2];
    yk_put_le16(le, values[i]);
    crc = crc16_step(crc16_step(crc, le[0]), le[1]);
  }
  return crc;
}
