// Test-side SPI access to the simulated chip through the application's SPI
// transport, with the frames of the sensor protocol spelled out byte by byte.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "sim/chip/chip.h"
#include "tests/support/app_reset.h"
#include "trusty_host/control.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"

namespace simtest {

inline void sfr_w(uint8_t reg, uint8_t v) {
  const uint8_t f[4] = {0x09, 0xF6, reg, v};
  yk_spi_write_buf(f, 4);
}
inline uint8_t sfr_r(uint8_t reg) {
  const uint8_t f[4] = {0x08, 0xF7, reg, 0x00};
  uint8_t v = 0;
  yk_spi_write_then_read_buf(f, 4, &v, 1);
  return v;
}
inline void sram_w(uint16_t a, uint16_t v) {
  const uint8_t f[8] = {0x05, 0xFA, static_cast<uint8_t>(0x80 | (a >> 8)), static_cast<uint8_t>(a), 0, 0,
                        static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  yk_spi_write_buf(f, 8);
}
inline uint16_t sram_r(uint16_t a) {
  const uint8_t f[6] = {0x04, 0xFB, static_cast<uint8_t>(0x80 | (a >> 8)), static_cast<uint8_t>(a), 0, 0};
  uint8_t b[2] = {0, 0};
  yk_spi_write_then_read_buf(f, 6, b, 2);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}
inline void sram_rmw(uint16_t a, uint16_t clear, uint16_t set) { sram_w(a, static_cast<uint16_t>((sram_r(a) & ~clear) | set)); }
// n words from a, big-endian, followed by what the chip clocks after them (extra bytes).
inline std::vector<uint8_t> sram_bulk(uint16_t a, size_t words, size_t extra = 0) {
  const uint16_t n = static_cast<uint16_t>(words - 1);
  const uint8_t f[6] = {0x04, 0xFB, static_cast<uint8_t>(0x80 | (a >> 8)), static_cast<uint8_t>(a),
                        static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  std::vector<uint8_t> out(words * 2 + extra);
  yk_spi_write_then_read_buf(f, 6, out.data(), static_cast<uint32_t>(out.size()));
  return out;
}
inline void wm(uint8_t a, uint8_t b) {
  const uint8_t f[3] = {a, b, 0};
  yk_spi_write_buf(f, 3);
}
inline void wm_idle() { wm(0xC0, 0x3F); }
inline void wm_sleep() { wm(0xC1, 0x3E); }
inline void wm_fdt() { wm(0xC2, 0x3D); }
inline void wm_image() { wm(0xC4, 0x3B); }
inline void wm_nav() { wm(0xC8, 0x37); }
inline void wm_reset() { wm(0xD8, 0x27); }
// The drivers' wake: first half, idle unless already idle, second half.
inline void wake() {
  wm(0x5A, 0xA5);
  if (sfr_r(0x80) != 0x50) wm_idle();
  wm(0xA5, 0x5A);
}
inline void clear_flags(uint16_t m = 0xFFFF) { sram_w(0x1A84, m); }
inline uint16_t flags() { return sram_r(0x1A82); }

// FIFO words (bytes / 2 words, one transfer), big-endian bytes as clocked.
inline std::vector<uint8_t> fifo(size_t bytes, size_t extra = 0) {
  const uint16_t n = static_cast<uint16_t>(bytes / 2 - 1);
  const uint8_t f[6] = {0x06, 0xF9, 0x9A, 0x05, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)};
  std::vector<uint8_t> out(bytes + extra);
  yk_spi_write_then_read_buf(f, 6, out.data(), static_cast<uint32_t>(out.size()));
  return out;
}

inline int pixel_mask(const chipsim::chip_profile& p) { return p.family == chipsim::chip_family::sx41xx ? 0x0FFF : 0xFFFF; }

// One image scan at the profile's reference DAC (transmitter on), as 16-bit
// values in the chip's FIFO order with the extra rows dropped.
inline std::vector<int> scan_image(const chipsim::chip_profile& p, int dac_offset = 0) {
  wake();
  sram_w(0x1801, static_cast<uint16_t>((p.image.dac_ref + dac_offset) & p.image.dac_mask));
  sram_w(0x1812, 0x4209);
  wm_image();
  sram_rmw(0x1800, 0, 1);
  const size_t words = static_cast<size_t>(p.columns) * (p.rows + p.extra_rows);
  std::vector<uint8_t> b = fifo(words * 2);
  clear_flags(0x60);
  std::vector<int> v(static_cast<size_t>(p.columns) * p.rows);
  for (size_t i = 0; i < v.size(); ++i) v[i] = ((b[2 * i] << 8) | b[2 * i + 1]) & pixel_mask(p);
  if (p.reverse_quads)
    for (size_t k = 0; k + 3 < v.size(); k += 4) {
      std::swap(v[k], v[k + 3]);
      std::swap(v[k + 1], v[k + 2]);
    }
  return v;
}

// Arms automatic detection as the mx4132 driver does: base area, deltas,
// trigger counts, direction, clear 0x2F, finger-detect mode.
inline void arm_mx4132(const std::vector<int>& base, bool down, int down_blocks = 4, int up_blocks = 4) {
  wake();
  sfr_w(0x9A, 0x5A);
  for (size_t i = 0; i < 8; ++i) sram_w(static_cast<uint16_t>(0xB0 + i), static_cast<uint16_t>(i < base.size() ? base[i] : 0));
  sfr_w(0x9A, 0);
  sram_w(0x1880, (45 << 8) | 50);
  sram_w(0x1881, static_cast<uint16_t>((15 << 8) | ((down_blocks - 1) << 2) | (down ? 0x81 : 0)));
  sram_w(0x1884, static_cast<uint16_t>(up_blocks - 1));
  clear_flags(0x2F);
  wm_fdt();
}

inline std::vector<int> manual_raw(const chipsim::chip_profile& p) {
  sram_rmw(0x1881, 0, 2);
  wm_fdt();
  sram_w(0x1885, 1);
  EXPECT_EQ(flags() & 0x08, 0x08);  // done before the first poll
  clear_flags(0x08);
  std::vector<uint8_t> b = sram_bulk(p.fdt.raw_addr, static_cast<size_t>(p.fdt.blocks), 2);
  std::vector<int> v;
  for (int i = 0; i < p.fdt.blocks; ++i) v.push_back((b[2 * i] << 8) | b[2 * i + 1]);
  return v;
}

// mx4132 finger-detect bases as the driver builds them at DAC 28: one
// reading lowered by 30.
inline std::vector<int> mx4132_base(const chipsim::chip_profile& p) {
  wake();
  sram_w(0x1801, 0xFC80 | 28);
  std::vector<int> base;
  for (int v : manual_raw(p)) base.push_back(v - 30);
  return base;
}

// A test fixture state: platform reset, virtual clock, chip attached.
struct bench {
  explicit bench(const char* name) {
    zarvo_test_reset_common();
    trusty::host::clock_use_virtual(true);
    trusty::host::clock_set_ns(1000000000LL);
    chipsim::chip_profile p;
    ok = chipsim::chip_profile_by_name(name, &p) == 0;
    c.reset(new chipsim::chip(p));
    c->attach();
  }
  explicit bench(const chipsim::chip_profile& p) {
    zarvo_test_reset_common();
    trusty::host::clock_use_virtual(true);
    trusty::host::clock_set_ns(1000000000LL);
    c.reset(new chipsim::chip(p));
    c->attach();
  }
  ~bench() {
    c->detach();
    trusty::host::reset();
  }
  bool ok = true;
  std::unique_ptr<chipsim::chip> c;
};

}  // namespace simtest
