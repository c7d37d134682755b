// Test kit of the chip-protocol tests: a fixture with a recording SPI bus on
// the virtual clock, answer builders for the full-duplex read frames, and a
// register-file bus whose OTP answers only its own foundry's read sequence.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "support/app_reset.h"
#include "trusty/time.h"
#include "trusty_host/control.h"
#include "trusty_host/spi_bus.h"

using bytes = std::vector<uint8_t>;

// Full-duplex answers: the read bytes follow the command bytes.
inline bytes sfr_answer(uint8_t value) { return {0, 0, 0, 0, value}; }
inline bytes word_answer(uint16_t word) {
  return {0, 0, 0, 0, 0, 0, static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}
// The transfer bytes of a command followed by n bytes of read filler.
inline bytes with_filler(bytes command, size_t n) {
  command.resize(command.size() + n, 0);
  return command;
}

// Answers like a small register file: SFR writes are kept and read back,
// SRAM words come from sram (written words are kept), and the OTP data
// registers answer only when the sequence of `foundry` led up to the read
// (smic: SFR 0xF6 := address + 0x20, read 0xF7; db: 0xF1 := address,
// 0xF4 := C0 C1 C0 80, read 0xF3; nexchip: 0xF1, 0xF4 := 81 80, read 0xF3).
// What the register file does not know keeps the queued (or fill) answer.
// (It wraps a recording bus rather than deriving from it: the platform
// library has no RTTI on the target.)
class fake_chip_bus : public trusty::host::spi_bus {
  trusty::host::recording_spi_bus recorder_;  // first: records refers into it

 public:
  using record = trusty::host::recording_spi_bus::record;
  std::vector<record>& records = recorder_.records;
  void queue_answer(std::vector<uint8_t> answer, int result = 0) { recorder_.queue_answer(std::move(answer), result); }

  uint32_t foundry = 0;
  std::array<uint8_t, 32> otp{};
  std::map<uint8_t, uint8_t> sfr;
  std::map<uint16_t, uint16_t> sram;
  // SFRs whose read answers stay fixed whatever is written.
  std::map<uint8_t, uint8_t> sfr_fixed;
  // Word reads of 0x1A8B answer these in turn (the last one repeats).
  std::vector<uint16_t> chip_ids;

  int transfer(const uint8_t* tx, uint8_t* rx, size_t len, uint32_t speed_hz, uint8_t controller) override {
    const int ret = recorder_.transfer(tx, rx, len, speed_hz, controller);
    if (len >= 4 && tx[0] == 0x09 && tx[1] == 0xF6) on_sfr_write(tx[2], tx[3]);
    if (len >= 5 && tx[0] == 0x08 && tx[1] == 0xF7 && rx != nullptr) on_sfr_read(tx[2], &rx[4]);
    const uint16_t address = len >= 4 ? static_cast<uint16_t>(((tx[2] & 0x7F) << 8) | tx[3]) : 0;
    if (len >= 8 && tx[0] == 0x04 && tx[1] == 0xFB && rx != nullptr) on_word_read(address, rx + 6);
    if (len == 8 && tx[0] == 0x05 && tx[1] == 0xFA) sram[address] = static_cast<uint16_t>((tx[6] << 8) | tx[7]);
    return ret;
  }
  size_t count_sram_writes(uint16_t address) const {
    size_t n = 0;
    for (const auto& r : records) {
      if (r.tx.size() == 8 && r.tx[0] == 0x05 && ((r.tx[2] & 0x7F) << 8 | r.tx[3]) == address) ++n;
    }
    return n;
  }

 private:
  // Words the register file does not know keep the queued answer.
  void on_word_read(uint16_t address, uint8_t* out) {
    uint16_t w;
    if (address == 0x1A8B && !chip_ids.empty()) {
      w = chip_ids[next_id_ < chip_ids.size() ? next_id_ : chip_ids.size() - 1];
      ++next_id_;
    } else if (auto it = sram.find(address); it != sram.end()) {
      w = it->second;
    } else {
      return;
    }
    out[0] = static_cast<uint8_t>(w >> 8);
    out[1] = static_cast<uint8_t>(w);
  }
  void on_sfr_write(uint8_t reg, uint8_t value) {
    sfr[reg] = value;
    if (reg == 0xF1) control_.clear();
    if (reg == 0xF4) control_.push_back(value);
  }
  // SFRs the register file does not know keep the queued answer.
  void on_sfr_read(uint8_t reg, uint8_t* out) {
    if (auto it = sfr_fixed.find(reg); it != sfr_fixed.end()) {
      *out = it->second;
    } else if (reg == 0xF3) {
      const bool db = foundry == 2 && control_ == bytes{0xC0, 0xC1, 0xC0, 0x80};
      const bool nexchip = foundry == 3 && control_ == bytes{0x81, 0x80};
      *out = (db || nexchip) ? otp[sfr[0xF1] & 31] : 0;
    } else if (reg == 0xF7) {
      *out = foundry == 1 && sfr.count(0xF6) ? otp[(sfr[0xF6] - 0x20) & 31] : 0;
    } else if (auto w = sfr.find(reg); w != sfr.end()) {
      *out = w->second;
    }
  }
  bytes control_;
  size_t next_id_ = 0;
};

// One row of a frame table: the answers to queue, the call, the transfers it must make.
struct frame_case {
  const char* name;
  std::vector<bytes> answers;
  std::function<void()> call;
  std::vector<bytes> frames;
};

// The work-mode commands, index 0 to 11, as every family sends them.
inline const std::vector<bytes> WORK_MODE_FRAMES = {
    {0xC0, 0x3F, 0x00}, {0xC1, 0x3E, 0x00}, {0xC2, 0x3D, 0x00}, {0xC4, 0x3B, 0x00},
    {0xC8, 0x37, 0x00}, {0xD8, 0x27, 0x00}, {0xD1, 0x2E, 0x00}, {0xD2, 0x2D, 0x00},
    {0xD4, 0x2B, 0x00}, {0x5A, 0xA5, 0x00}, {0xA5, 0x5A, 0x00}, {0x70},
};

// Every test starts from the platform's state at start, on the virtual clock
// (the drivers' millisecond waits pass at once), with `bus` as the SPI bus.
template <class Bus>
class ChipBusTestOn : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    trusty::host::clock_use_virtual(true);
    trusty::host::spi_set_bus(&bus);
  }
  void TearDown() override {
    trusty::host::spi_set_bus(nullptr);
    zarvo_test_reset_common();
  }
  // The bytes of every transfer so far, in order.
  std::vector<bytes> sent() const {
    std::vector<bytes> out;
    for (const auto& r : bus.records) out.push_back(r.tx);
    return out;
  }
  // One answer per transfer, writes included. An empty answer stands for
  // "nothing to say" (sent as one zero byte: the host bus copies from it).
  void queue(const std::vector<bytes>& answers) {
    for (const bytes& a : answers) bus.queue_answer(a.empty() ? bytes{0} : a);
  }
  // The next transfer fails with code.
  void fail_next(int code) { bus.queue_answer(bytes{0}, code); }
  // The next transfer succeeds with nothing to say.
  void pass_next() { bus.queue_answer(bytes{0}, 0); }
  // Runs each row on a fresh record list and compares the transfers.
  void expect_frames(const std::vector<frame_case>& cases) {
    for (const frame_case& c : cases) {
      SCOPED_TRACE(c.name);
      bus.records.clear();
      queue(c.answers);
      c.call();
      EXPECT_EQ(sent(), c.frames);
    }
  }
  // Sends every work mode through wm_switch: the table's bytes, as plain
  // writes, each followed by a 1 ms wait unless waits_after(index) is false;
  // indices above 11 send nothing and give -1.
  void expect_work_modes(int (*wm_switch)(uint8_t), bool (*waits_after)(uint8_t)) {
    for (uint8_t i = 0; i < WORK_MODE_FRAMES.size(); ++i) {
      bus.records.clear();
      const int64_t before = now_ns();
      EXPECT_EQ(wm_switch(i), 0);
      EXPECT_EQ(sent(), std::vector<bytes>{WORK_MODE_FRAMES[i]}) << int(i);
      EXPECT_FALSE(bus.records[0].read);
      EXPECT_EQ(now_ns() - before >= 1000000, waits_after(i)) << int(i);
    }
    bus.records.clear();
    EXPECT_EQ(wm_switch(12), -1);
    EXPECT_EQ(wm_switch(255), -1);
    EXPECT_TRUE(bus.records.empty());
  }
  static int64_t now_ns() {
    int64_t t = 0;
    trusty::gettime(0, 0, &t);
    return t;
  }
  Bus bus;
};
using ChipBusTest = ChipBusTestOn<trusty::host::recording_spi_bus>;
using FakeChipTest = ChipBusTestOn<fake_chip_bus>;
