// Builds the command frames for the chip's SFR, SRAM and FIFO access and hands them to the
// platform's SPI calls. Single values go in one transfer, while longer SRAM and FIFO transfers are
// cut into chunks, each with its own header from put_command. SRAM writes are assembled in two
// static buffers, so two of them must not run at the same time. Transfer codes are passed up where
// the signature has room for them; the value-returning reads and the image readers drop them.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4148/spidrv.h"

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

std::array<uint8_t, 8192> g_bulk_frame;
static_assert(CMD_BYTES + MX4148_SPI_CHUNK <= sizeof g_bulk_frame);
std::array<uint8_t, 8> g_word_frame;

// The length field is the word count less one: a full 8186-byte chunk gives 8186 / 2 - 1 = 4092.
// For 0 or 1 bytes the formula would underflow, so these give 0, which stands for a single word.
void put_command(uint8_t* p, uint8_t opcode, uint16_t address, uint32_t bytes) {
  p[0] = opcode;
  p[1] = static_cast<uint8_t>(~opcode);
  yk_put_be16(p + 2, static_cast<uint16_t>(0x8000u | (address & 0x7FFFu)));
  const uint32_t n = bytes <= 1 ? 0 : bytes / 2 - 1;
  yk_put_be16(p + 4, static_cast<uint16_t>(n));
}

// remaining data bytes, chunk + extra bytes per transfer at the running
// offset; step moves the word address by the chunk's byte count (not the FIFO).
int read_chunks(uint8_t opcode, uint16_t address, uint8_t* buffer, int64_t remaining, uint32_t extra, bool step) {
  uint32_t offset = 0;
  while (remaining > 0) {
    const uint32_t chunk = static_cast<uint32_t>(std::min<int64_t>(remaining, MX4148_SPI_CHUNK));
    uint8_t cmd[CMD_BYTES];
    put_command(cmd, opcode, address, chunk);
    // The extra bytes land just behind the chunk, but offset grows by the chunk alone, so the next
    // chunk overwrites them and only the last chunk's extras remain. The buffer therefore needs
    // extra bytes of room beyond the data.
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

// The value is zeroed before the transfer, so a failure that stores nothing reads as 0 and not as
// an old value.
int sfr_read_into(uint8_t reg, uint8_t* value) {
  const uint8_t cmd[4] = {OP_SFR_READ, static_cast<uint8_t>(~OP_SFR_READ), reg, 0x00};
  *value = 0;
  return yk_spi_write_then_read_buf(cmd, sizeof cmd, value, 1);
}

}  // namespace

int mx4148_sfr_write(uint8_t reg, uint8_t value) {
  const uint8_t frame[4] = {OP_SFR_WRITE, static_cast<uint8_t>(~OP_SFR_WRITE), reg, value};
  return yk_spi_write_buf(frame, sizeof frame);
}

int mx4148_sfr_write_app(uint8_t reg, uint8_t value) {
  YK_DENTER();
  const int ret = mx4148_sfr_write(reg, value);
  if (ret != 0) YK_LOGE_CODE(ret);
  YK_DLEAVE();
  return ret;
}

uint8_t mx4148_sfr_read(uint8_t reg) {
  uint8_t value = 0;
  sfr_read_into(reg, &value);
  return value;
}

int mx4148_sfr_read_app(uint8_t reg, uint8_t* value) {
  if (value == nullptr) return -1;
  YK_DENTER();
  const int ret = sfr_read_into(reg, value);
  if (ret != 0) YK_LOGE_CODE(ret);
  YK_DLEAVE();
  return ret;
}

// The byte count of 0 gives a length field of 0, one word; the data word fills bytes 6 and 7 of
// the 8-byte frame.
int mx4148_sram_write(uint16_t address, uint16_t data) {
  put_command(g_word_frame.data(), OP_SRAM_WRITE, address, 0);
  yk_put_be16(g_word_frame.data() + 6, data);
  return yk_spi_write_buf(g_word_frame.data(), static_cast<uint32_t>(g_word_frame.size()));
}

uint16_t mx4148_sram_read(uint16_t address) {
  uint8_t cmd[CMD_BYTES];
  put_command(cmd, OP_SRAM_READ, address, 0);
  uint8_t word[2] = {0, 0};
  yk_spi_write_then_read_buf(cmd, CMD_BYTES, word, sizeof word);
  return yk_get_be16(word);
}

int mx4148_sram_write_bulk(uint16_t address, const uint8_t* data, uint32_t length) {
  if (length == 0) return 0;
  if (data == nullptr) return -1;
  YK_DENTER();
  int ret = 0;
  uint32_t offset = 0;
  uint32_t remaining = length;
  while (remaining > 0) {
    const uint32_t chunk = std::min(remaining, MX4148_SPI_CHUNK);
    put_command(g_bulk_frame.data(), OP_SRAM_WRITE, address, chunk);
    // Header and payload must lie side by side because they leave in one write. A failing chunk
    // ends the loop, and the chunks before it stay written in the chip.
    std::memcpy(g_bulk_frame.data() + CMD_BYTES, data + offset, chunk);
    ret = yk_spi_write_buf(g_bulk_frame.data(), CMD_BYTES + chunk);
    if (ret != 0) {
      YK_LOGE_CODE(ret);
      break;
    }
    address = static_cast<uint16_t>(address + chunk);
    offset += chunk;
    remaining -= chunk;
  }
  YK_DLEAVE();
  return ret;
}

int mx4148_sram_read_bulk(uint16_t address, uint8_t* buffer, uint32_t length) {
  if (length == 0) return 0;
  if (buffer == nullptr) return -1;
  YK_DENTER();
  const int ret = read_chunks(OP_SRAM_READ, address, buffer, length, 0, true);
  YK_DLEAVE();
  return ret;
}

// A length of 10000 asks for 9998 data bytes, read as 8186 + 1812, and the final 2 check bytes end
// at byte 9999. Lengths up to 2 hold no data, so nothing is sent.
int mx4148_sram_read_bulk_withecc(uint16_t address, uint8_t* buffer, uint32_t length) {
  if (length <= 2) return 0;
  if (buffer == nullptr) return -1;
  YK_DENTER();
  const int ret = read_chunks(OP_SRAM_READ, address, buffer, static_cast<int64_t>(length) - 2, 2, true);
  YK_DLEAVE();
  return ret;
}

int mx4148_fifo_read(uint16_t address, uint8_t* buffer, uint32_t length) {
  if (length == 0) return 0;
  if (buffer == nullptr) return -1;
  YK_DENTER();
  const int ret = read_chunks(OP_FIFO_READ, address, buffer, length, 0, false);
  YK_DLEAVE();
  return ret;
}

// One frame is shorter than a chunk, so it arrives in a single transfer. The buffer must hold
// MX4148_FRAME_BYTES, and the pixels keep the chip's high-byte-first order.
int mx4148_image_read(uint8_t* buffer) {
  if (buffer == nullptr) return -1;
  YK_DENTER();
  // Cleared so a failed read never hands back old stack bytes.
  std::array<uint8_t, 10240> piece{};
  static_assert(MX4148_FRAME_BYTES <= sizeof piece);
  mx4148_fifo_read(MX4148_FIFO_ADDR, piece.data(), MX4148_FRAME_BYTES);
  std::memcpy(buffer, piece.data(), MX4148_FRAME_BYTES);
  YK_DLEAVE();
  return 0;
}

int mx4148_image_read_pixel(uint8_t* buffer, uint32_t length) {
  if (buffer == nullptr) return -1;
  YK_DENTER();
  mx4148_fifo_read(MX4148_FIFO_ADDR, buffer, length);
  YK_DLEAVE();
  return 0;
}
