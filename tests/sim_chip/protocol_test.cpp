// Frame decoding, registers and memory of the simulated chips.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/sim_chip/sim_bus.h"

using namespace simtest;

namespace {

// Raw transfer straight to the bus, to see every clocked byte.
std::vector<uint8_t> raw(const std::vector<uint8_t>& tx, size_t len, int* rc = nullptr) {
  std::vector<uint8_t> out_tx(tx), rx(len, 0xEE);
  out_tx.resize(len, 0);
  int r = trusty::host::spi_get_bus()->transfer(out_tx.data(), rx.data(), len, 1000000, 0);
  if (rc != nullptr) *rc = r;
  return rx;
}

}  // namespace

TEST(SimChipProtocol, RegistersAndSetUpWordsReadBack) {
  bench b("sx4164");
  EXPECT_EQ(sfr_r(0xFD), 0x7F);  // power-on value of the scratch register
  sfr_w(0xFD, 0x3A);
  EXPECT_EQ(sfr_r(0xFD), 0x3A);
  sfr_w(0xC6, 1);
  EXPECT_EQ(sfr_r(0xC6), 1);
  for (uint16_t a : {0x1804, 0x1807, 0x1812, 0x1880, 0x1884, 0x1A83, 0x1A06, 0x1A8A, 0x1818}) {
    sram_w(a, static_cast<uint16_t>(0x1234 ^ a));
    EXPECT_EQ(sram_r(a), static_cast<uint16_t>(0x1234 ^ a)) << std::hex << a;
  }
  EXPECT_EQ(sram_r(0x1816), 0x7FFF);  // the 40 x 196 part's variant word
  // 0x00B0..0x00F1 take writes only while SFR 0x9A opens the gate.
  sram_w(0x00C1, 0x0ABC);
  EXPECT_EQ(sram_r(0x00C1), 0);
  sfr_w(0x9A, 0x5A);
  sram_w(0x00C1, 0x0ABC);
  sram_w(0x00B0, 0x0290);
  sfr_w(0x9A, 0x00);
  EXPECT_EQ(sram_r(0x00C1), 0x0ABC);
  EXPECT_EQ(sram_r(0x00B0), 0x0290);
  sram_w(0x00F8, 0x0042);  // above the gated range: plain memory
  EXPECT_EQ(sram_r(0x00F8), 0x0042);
  // Read-only words keep their values.
  sram_w(0x1A8B, 0x1111);
  sram_w(0x1A8D, 0x2222);
  EXPECT_EQ(sram_r(0x1A8B), 0x4164);
  EXPECT_EQ(sram_r(0x1A8D), 0x0000);
}

TEST(SimChipProtocol, InterruptFlagsClearByWritingOnes) {
  bench b("mx4132");
  b.c->latch(0x0216);
  EXPECT_EQ(flags(), 0x0216);
  sram_w(0x1A82, 0);  // the flag word itself is read only
  EXPECT_EQ(flags(), 0x0216);
  clear_flags(0x0012);
  EXPECT_EQ(flags(), 0x0204);
  EXPECT_EQ(sram_r(0x1A84), 0);
  clear_flags(0xFFFF);
  EXPECT_EQ(flags(), 0);
}

TEST(SimChipProtocol, FoundryCodesAndOtpSequences) {
  struct row {
    const char* name;
    int foundry_v;  // (SRAM 0x1A8D >> 2) & 0x3F, or SFR 0x9B >> 2 for mx4132; -1 unused
    int kind;       // 1 smic, 2 db, 3 nexchip: the only sequence that answers
    uint8_t otp19;
  };
  const row rows[] = {
      {"mx4132", 0x00, 2, 0x02},  {"mx4132-smic", 0x13, 2, 0x02}, {"sx4164", 0x00, 1, 0x12},
      {"sx4164-36x176", 0x00, 1, 0x22}, {"sx4172", 0x13, 2, 0x32},  {"sx4180", 0x17, 3, 0x42},
      {"sx4156", 0x13, 2, 0x02},  {"sx4133", 0x13, 2, 0x02},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    bench b(r.name);
    ASSERT_TRUE(b.ok);
    if (b.c->profile().family == chipsim::chip_family::mx4132)
      EXPECT_EQ((sfr_r(0x9B) >> 2) & 0xFF, r.foundry_v);
    else
      EXPECT_EQ((sram_r(0x1A8D) >> 2) & 0x3F, r.foundry_v);
    auto read_kind = [](int kind, uint8_t addr) -> uint8_t {
      if (kind == 1) {
        sfr_w(0xF6, static_cast<uint8_t>(addr + 0x20));
        return sfr_r(0xF7);
      }
      sfr_w(0xF1, addr);
      if (kind == 2)
        for (uint8_t v : {0xC0, 0xC1, 0xC0, 0x80}) sfr_w(0xF4, v);
      else
        for (uint8_t v : {0x81, 0x80}) sfr_w(0xF4, v);
      return sfr_r(0xF3);
    };
    for (int kind = 1; kind <= 3; ++kind) {
      uint8_t v = read_kind(kind, 19);
      EXPECT_EQ(v, kind == r.kind ? r.otp19 : 0) << "sequence " << kind;
    }
  }
  // A broken sequence (one control write missing) reads 0 even on the right part.
  bench b("sx4172");
  sfr_w(0xF1, 19);
  for (uint8_t v : {0xC0, 0xC1, 0x80}) sfr_w(0xF4, v);
  EXPECT_EQ(sfr_r(0xF3), 0);
}

TEST(SimChipProtocol, FramesWithoutTheComplementAreIgnored) {
  bench b("mx4132");
  sfr_w(0xC6, 7);
  int rc = 1;
  // SFR write with a wrong second byte: not applied.
  raw({0x09, 0xF7, 0xC6, 0x05}, 4, &rc);
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(sfr_r(0xC6), 7);
  // SFR read with a wrong second byte: zeros come back.
  std::vector<uint8_t> rx = raw({0x08, 0xF6, 0xC6, 0x00}, 5);
  EXPECT_EQ(rx, std::vector<uint8_t>(5, 0));
  rx = raw({0x04, 0xFA, 0x9A, 0x8B, 0, 0}, 8);
  EXPECT_EQ(rx, std::vector<uint8_t>(8, 0));
  // A work-mode command without its complement does nothing either.
  raw({0xC4, 0x3A, 0x00}, 3);
  EXPECT_NE(sfr_r(0x80), 0x54);
}

TEST(SimChipProtocol, AnswerLengthIsTheClockedLength) {
  bench b("sx4164");
  sram_w(0x1804, 0xA1B2);
  sram_w(0x1805, 0xC3D4);
  // SFR read: the value at MISO byte 4, zeros elsewhere, whatever is clocked.
  std::vector<uint8_t> rx = raw({0x08, 0xF7, 0xFD, 0x00}, 7);
  EXPECT_EQ(rx, (std::vector<uint8_t>{0, 0, 0, 0, 0x7F, 0, 0}));
  // Memory read of 2 words (n = 1): data from byte 6, then the CRC, then zeros;
  // the length field does not limit or extend the answer.
  const uint8_t data[4] = {0xA1, 0xB2, 0xC3, 0xD4};
  uint16_t crc = chipsim::sim_crc16(data, 4);
  rx = raw({0x04, 0xFB, 0x98, 0x04, 0x00, 0x01}, 13);
  EXPECT_EQ(rx, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4, static_cast<uint8_t>(crc >> 8),
                                      static_cast<uint8_t>(crc), 0}));
  rx = raw({0x04, 0xFB, 0x98, 0x04, 0x00, 0x01}, 7);
  EXPECT_EQ(rx.size(), 7u);
  EXPECT_EQ(rx[6], 0xA1);
  // A bulk write of two words at once.
  raw({0x05, 0xFA, 0x98, 0x07, 0x00, 0x01, 0x12, 0x34, 0x56, 0x78}, 10);
  EXPECT_EQ(sram_r(0x1807), 0x1234);
  EXPECT_EQ(sram_r(0x1808), 0x5678);
  // The CRC of the drivers' check vector.
  EXPECT_EQ(chipsim::sim_crc16(reinterpret_cast<const uint8_t*>("123456789"), 9), 0x29B1);
}

TEST(SimChipProtocol, ChipIdFaultsAndSpiErrors) {
  bench b("mx4148");
  EXPECT_EQ(b.c->inject({chipsim::fault_kind::chip_id_lost, 2, 0x0000}), 0);
  EXPECT_EQ(sram_r(0x1A8B), 0);
  EXPECT_EQ(sram_r(0x1A8B), 0);
  EXPECT_EQ(sram_r(0x1A8B), 0x4148);
  EXPECT_EQ(b.c->inject({chipsim::fault_kind::spi_errors, 1, 0}), 0);
  const uint8_t f[4] = {0x09, 0xF6, 0xC6, 0x09};
  EXPECT_EQ(yk_spi_write_buf(f, 4), -5);  // failed transfers change nothing
  EXPECT_NE(sfr_r(0xC6), 0x09);
  EXPECT_EQ(yk_spi_write_buf(f, 4), 0);
  EXPECT_EQ(sfr_r(0xC6), 0x09);
  EXPECT_EQ(b.c->inject({static_cast<chipsim::fault_kind>(99), 0, 0}), -200);
}

TEST(SimChipProtocol, WorkModesShowInTheStatusRegister) {
  bench b("mx4132");
  EXPECT_EQ(b.c->mode(), chipsim::work_mode::sleep);
  wake();
  EXPECT_EQ(sfr_r(0x80), 0x50);
  wm_image();
  EXPECT_EQ(sfr_r(0x80), 0x54);  // shown at once: the drivers poll without waiting
  wm_nav();
  EXPECT_EQ(sfr_r(0x80), 0x58);
  wm_sleep();
  EXPECT_NE(sfr_r(0x80), 0x50);
  wm(0x5A, 0xA5);
  wm(0xA5, 0x5A);
  EXPECT_EQ(sfr_r(0x80), 0x50);
  // 0x70 wakes only the part that knows it.
  wm_sleep();
  const uint8_t one = 0x70;
  yk_spi_write_buf(&one, 1);
  EXPECT_NE(sfr_r(0x80), 0x50);
  bench m("mx4148");
  yk_spi_write_buf(&one, 1);
  EXPECT_EQ(sfr_r(0x80), 0x50);
}

TEST(SimChipProtocol, SoftResetRestoresSetUpWordsButKeepsIdentity) {
  bench b("sx4164-36x176");
  wake();
  sfr_w(0xFD, 0x3A);
  sfr_w(0xC6, 1);
  sram_w(0x1804, 0x27CA);
  sram_w(0x1816, 0x0208);
  sram_w(0x1A83, 0x0068);
  sfr_w(0x9A, 0x5A);
  sram_w(0x00B0, 600);
  sfr_w(0x9A, 0);
  wm_reset();
  EXPECT_EQ(sfr_r(0xFD), 0x7F);
  EXPECT_EQ(sfr_r(0xC6), 0);
  EXPECT_EQ(sram_r(0x1804), 0);
  EXPECT_EQ(sram_r(0x1A83), 0);
  EXPECT_EQ(sram_r(0x00B0), 0);
  EXPECT_EQ(sram_r(0x1816), 0x0FFF);
  EXPECT_EQ(flags() & 0x200, 0x200);
  EXPECT_EQ(sram_r(0x1A8B), 0x4164);
  sfr_w(0xF6, 19 + 0x20);
  EXPECT_EQ(sfr_r(0xF7), 0x22);
}

// The registry probes mx4132, then sx41xx, then mx4148: every part must come
// through the other drivers' probe traffic and still answer its own.
TEST(SimChipProtocol, EveryPartSurvivesTheOtherProbes) {
  auto spi_mode = []() {
    for (int i = 0; i < 4; ++i) {
      sfr_w(0xC6, 1);
      yk_util_msleep(4);
      if (sfr_r(0xC6) == 1) return true;
    }
    return false;
  };
  auto probe_mx4132 = [&]() -> uint16_t {
    spi_mode();
    for (int t = 0; t < 3; ++t) {
      uint16_t id = sram_r(0x1A8B);
      clear_flags();
      if (id == 0x4132) return id;
    }
    return 0;
  };
  auto probe_sx41xx = [&]() -> uint16_t {
    spi_mode();
    for (int t = 0; t < 3; ++t) {
      uint16_t id = sram_r(0x1A8B);
      clear_flags();
      if (id == 0x4156 || id == 0x4164 || id == 0x4133 || id == 0x4172 || id == 0x4180) return id;
    }
    return 0;
  };
  auto probe_mx4148 = [&]() -> uint16_t {
    sfr_w(0xC6, 1);
    for (int t = 0; t < 3; ++t) {
      wake();
      uint16_t id = sram_r(0x1A8B);
      clear_flags();
      if (id == 0x4148) return id;
    }
    return 0;
  };
  for (const std::string& name : chipsim::chip_profile_names()) {
    SCOPED_TRACE(name);
    bench b(name.c_str());
    uint16_t id = probe_mx4132();
    if (id == 0) id = probe_sx41xx();
    if (id == 0) id = probe_mx4148();
    EXPECT_EQ(id, b.c->profile().chip_id);
    // Still talking after the probes: a wake works and the id reads again.
    wake();
    EXPECT_EQ(sfr_r(0x80), 0x50);
    EXPECT_EQ(sram_r(0x1A8B), b.c->profile().chip_id);
    EXPECT_EQ(flags(), 0);
  }
}

TEST(SimChipProtocol, TrafficIsRecordedForSequenceChecks) {
  bench b("sx4156");
  b.c->set_recording(true);
  wake();
  sram_w(0x1A84, 0xFFFF);
  sram_r(0x1A8B);
  sfr_w(0xC6, 1);
  fifo(8);
  const uint8_t lib[4] = {0x10, 0xEF, 0x03, 0x00};
  uint8_t ans[2];
  yk_spi_write_then_read_buf(lib, 4, ans, 2);
  const uint8_t bad[4] = {0x09, 0x09, 0xC6, 0x02};
  yk_spi_write_buf(bad, 4);
  b.c->set_recording(false);
  sfr_r(0xFD);
  EXPECT_EQ(b.c->described_records(),
            (std::vector<std::string>{"mode 5A", "sfr_read 80", "mode C0", "mode A5", "sram_write 1A84 FFFF",
                                      "sram_read 1A8B x1", "sfr_write C6 01", "fifo_read 1A05 x4", "other 10EF",
                                      "ignored"}));
  ASSERT_EQ(b.c->records().size(), 10u);
  EXPECT_EQ(b.c->records()[1].rx.size(), 5u);  // the answer as clocked
  EXPECT_EQ(b.c->records()[1].rx[4], 0x51);     // asleep at power-on
  EXPECT_TRUE(b.c->records()[4].rx.empty());    // a plain write
}
