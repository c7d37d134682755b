// Chip model core: SPI frame decoding, registers, memory, work modes, OTP
// access, interrupt flags and faults. The analogue side is in sensor.cpp.
#include "sim/chip/chip.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "sim/chip/chip_internal.h"
#include "trusty/time.h"
#include "trusty_host/control.h"

namespace chipsim {

namespace {

constexpr uint8_t SFR_STATUS = 0x80;
constexpr uint8_t SFR_GATE = 0x9A;
constexpr uint8_t SFR_FOUNDRY = 0x9B;
constexpr uint8_t SFR_SPI_MODE = 0xC6;
constexpr uint8_t SFR_OTP_ADDR = 0xF1;
constexpr uint8_t SFR_OTP_DATA = 0xF3;
constexpr uint8_t SFR_OTP_CTRL = 0xF4;
constexpr uint8_t SFR_EFUSE_ADDR = 0xF6;
constexpr uint8_t SFR_EFUSE_DATA = 0xF7;
constexpr uint8_t SFR_SCRATCH = 0xFD;
constexpr uint8_t GATE_OPEN = 0x5A;
// Memory words in this range take writes while SFR_GATE holds GATE_OPEN; sram_write drops them
// silently otherwise. A soft reset zeroes the gate, so it has to be opened again before the range
// is set up.
constexpr uint16_t GATED_FIRST = 0x00B0, GATED_LAST = 0x00F1;

// Set-up words that power-on and soft reset return to their defaults.
bool is_setup_word(uint16_t a) {
  // The scramble fault uses this same set, so a word added here is both zeroed by a soft reset and
  // overwritten by that fault. The 0x00B0 range reaches past GATED_LAST: 0x00F2 to 0x00FF are
  // set-up words that need no open gate.
  return (a >= 0x1800 && a <= 0x1818) || (a >= 0x1880 && a <= 0x1889) || (a >= 0x00B0 && a <= 0x00FF) ||
         a == SRAM_INT_ENABLE || a == 0x1A06 || a == 0x1A8A;
}

void clock_observer(int64_t now_ns, void* ctx) { static_cast<chip*>(ctx)->advance_to(now_ns); }

}  // namespace

// Mixes the seed and three coordinates into a repeatable pseudo-random value: equal arguments give
// equal results, so a fault pattern can be reproduced from its seed. The coordinates are folded in
// one after another, so their order matters.
uint32_t sim_hash(uint64_t seed, uint32_t a, uint32_t b, uint32_t c) {
  uint64_t h = seed * 0x9E3779B97F4A7C15ull ^ (static_cast<uint64_t>(a) << 1);
  h ^= h >> 31;
  h = (h + b) * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 29;
  h = (h + c) * 0x94D049BB133111EBull;
  h ^= h >> 32;
  return static_cast<uint32_t>(h);
}

// CRC-16 with polynomial 0x1021, start value 0xFFFF, high bit first and no final inversion. The
// ASCII text 123456789 gives 0x29B1; an empty input gives 0xFFFF.
uint16_t sim_crc16(const uint8_t* bytes, size_t len) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < len; ++i) {
    crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
    for (int b = 0; b < 8; ++b) crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// The memory has 0x8000 words, which is why an address masked with 0x7FFF is a valid index
// throughout this code.
chip::chip(const chip_profile& profile) : profile_(profile), sram_(0x8000, 0) { power_on(); }

// The platform holds a raw pointer to an attached chip, as bus and as clock observer context, so
// both hooks must go before the object does.
chip::~chip() { detach(); }

// Unlike a soft reset this wipes the whole memory, not just the set-up words. The mode is assigned
// directly because neither starting mode is finger detection, so there is nothing to arm.
void chip::power_on() {
  sfr_.fill(0);
  std::fill(sram_.begin(), sram_.end(), 0);
  sfr_[SFR_SCRATCH] = 0x7F;
  sram_[SRAM_VARIANT] = profile_.variant_word;
  mode_ = profile_.powers_on_asleep ? work_mode::sleep : work_mode::idle;
  flags_ = 0;
  fifo_.clear();
  fifo_pos_ = 0;
  fdt_armed_ = false;
  image_dac_ = -1;
}

// Memory outside the set-up words survives. The reset flag is latched last: earlier it would be
// wiped with the other flags, and the line mask that decides on a notice depends on the mode being
// idle already.
void chip::soft_reset() {
  for (uint32_t a = 0; a < sram_.size(); ++a)
    if (is_setup_word(static_cast<uint16_t>(a))) sram_[a] = 0;
  sram_[SRAM_VARIANT] = profile_.variant_word;
  sfr_[SFR_SCRATCH] = 0x7F;
  sfr_[SFR_SPI_MODE] = 0;
  sfr_[SFR_GATE] = 0;
  sfr_[0x8E] = sfr_[0x90] = sfr_[0x91] = sfr_[0x92] = 0;
  fifo_.clear();
  fifo_pos_ = 0;
  flags_ = 0;
  image_dac_ = -1;
  set_mode(work_mode::idle);
  if (profile_.reset_latches_flag) latch(INT_RESET);
}

void chip::attach() {
  int64_t t = 0;
  // The chip's time is set directly here instead of through advance_to, and it never moves
  // backwards.
  if (trusty::gettime(0, 0, &t) == 0 && t > now_ns_) now_ns_ = t;
  trusty::host::spi_set_bus(this);
  trusty::host::clock_set_observer(clock_observer, this);
  attached_ = true;
}

void chip::detach() {
  if (!attached_) return;
  // Another chip attached since owns both hooks now.
  if (trusty::host::spi_get_bus() == this) {
    trusty::host::spi_set_bus(nullptr);
    trusty::host::clock_set_observer(nullptr, nullptr);
  }
  attached_ = false;
}

// Brings the model up to the present and returns its time. If the clock cannot be read, the last
// known time stands.
int64_t chip::now() {
  // On the virtual clock the observer keeps now_ns_ current, and reading the
  // clock here would disturb tests that count clock readings.
  if (!(attached_ && trusty::host::clock_is_virtual())) {
    int64_t t = 0;
    if (trusty::gettime(0, 0, &t) == 0) advance_to(t);
  }
  return now_ns_;
}

void chip::set_line_listener(line_listener_fn fn, void* ctx) {
  listener_ = fn;
  listener_ctx_ = ctx;
}

// Which flags drive the interrupt line depends on the mode: frame-ready joins the profile's own
// mask while navigation frames are being produced. fifo_read uses the same condition to choose
// navigation frames, so the two must change together.
uint16_t chip::line_mask() const {
  bool frames = mode_ == work_mode::nav_scan || (profile_.nav_frames_in_fdt && mode_ == work_mode::finger_detect);
  return static_cast<uint16_t>(profile_.line_mask | (frames ? INT_DATA : 0));
}

bool chip::line_high() const { return (flags_ & line_mask()) != 0; }

// Stores the flags, and gives one notice if a flag that drives the line goes from clear to set.
// With mask 0x0006 and flags 0x0002, latching 0x0002 again is silent, while latching 0x0004
// notifies although the line was already high. Flags outside the mask are still stored and
// readable. The listener runs inside this call, possibly in the middle of a transfer, so results
// must be in place before latching.
void chip::latch(uint16_t bits) {
  const uint16_t mask = line_mask();
  uint16_t before = flags_ & mask;
  flags_ |= bits;
  if ((flags_ & mask & ~before) != 0) {
    ++notices_;
    if (listener_ != nullptr) listener_(flags_, listener_ctx_);
  }
}

// Entering finger detection again re-arms it even if the chip was in that mode already. Pending
// flags and FIFO contents are left alone.
void chip::set_mode(work_mode m) {
  mode_ = m;
  fdt_armed_ = false;
  if (m == work_mode::finger_detect) fdt_arm();
}

void chip::work_command(uint8_t op) {
  switch (op) {
    case 0xC0: set_mode(work_mode::idle); break;
    case 0xC1: set_mode(work_mode::sleep); break;
    case 0xC2: set_mode(work_mode::finger_detect); break;
    case 0xC4: set_mode(work_mode::image_scan); break;
    case 0xC8: set_mode(work_mode::nav_scan); break;
    case 0xD8: soft_reset(); break;
    case 0x5A:
      wake_half_ = true;  // the second half completes the wake
      break;
    case 0xA5:
      // A lone A5 does nothing. The first half is remembered across other commands until an A5
      // uses it up.
      if (wake_half_) set_mode(work_mode::idle);
      wake_half_ = false;
      break;
    default: break;  // D1, D2, D4 and unknown commands do nothing
  }
}

// Cases that return drop the write; cases that break go on to store the value at the end.
void chip::sfr_write(uint8_t reg, uint8_t value) {
  switch (reg) {
    case SFR_STATUS:
    case SFR_OTP_DATA:
    case SFR_EFUSE_DATA:
      return;  // read only
    case SFR_FOUNDRY:
      if (profile_.has_foundry_sfr) return;
      break;
    case SFR_OTP_ADDR:
      sfr_[SFR_OTP_DATA] = 0;  // a new address drops the last answer
      break;
    case SFR_OTP_CTRL: {
      // A sliding window of the last four control values, oldest first; writes to other registers
      // do not disturb it. On a db part C0, C1, C0, 80 puts the addressed byte in the data
      // register; a nexchip part needs just 81, 80. An address past the OTP contents answers 0.
      otp_seq_ = {otp_seq_[1], otp_seq_[2], otp_seq_[3], value};
      uint8_t a = sfr_[SFR_OTP_ADDR];
      uint8_t byte = a < profile_.otp.size() ? profile_.otp[a] : 0;
      if (profile_.otp_kind == otp_access::db && otp_seq_[0] == 0xC0 && otp_seq_[1] == 0xC1 && otp_seq_[2] == 0xC0 &&
          otp_seq_[3] == 0x80)
        sfr_[SFR_OTP_DATA] = byte;
      if (profile_.otp_kind == otp_access::nexchip && otp_seq_[2] == 0x81 && otp_seq_[3] == 0x80)
        sfr_[SFR_OTP_DATA] = byte;
      break;
    }
    case SFR_EFUSE_ADDR: {
      // Efuse addresses start at 0x20, so 0x25 selects byte 5. Below 0x20 the subtraction wraps
      // (0x10 gives 0xF0), hence the separate test on value. The answer is ready at once, with no
      // control sequence.
      uint8_t a = static_cast<uint8_t>(value - 0x20);
      bool ok = profile_.otp_kind == otp_access::smic_efuse && value >= 0x20 && a < profile_.otp.size();
      sfr_[SFR_EFUSE_DATA] = ok ? profile_.otp[a] : 0;
      break;
    }
    default: break;
  }
  sfr_[reg] = value;
}

uint8_t chip::sfr_read(uint8_t reg) {
  // The status comes from the current mode and the profile, not from a stored byte.
  if (reg == SFR_STATUS) {
    switch (mode_) {
      case work_mode::sleep: return profile_.status_sleep;
      case work_mode::idle: return profile_.status_idle;
      case work_mode::finger_detect: return profile_.status_fdt;
      case work_mode::image_scan: return profile_.status_image;
      case work_mode::nav_scan: return profile_.status_nav;
    }
  }
  if (reg == SFR_FOUNDRY && profile_.has_foundry_sfr) return profile_.foundry_sfr;
  return sfr_[reg];
}

// The top address bit is ignored, so 0x9800 reaches the same word as 0x1800. Writes to read-only
// or gated words vanish without an error, as the SPI frame has no way to report one.
void chip::sram_write(uint16_t address, uint16_t value) {
  uint16_t a = address & 0x7FFF;
  const int blocks = profile_.fdt.blocks;
  if (a == SRAM_INT_FLAGS || a == SRAM_CHIP_ID || (a == SRAM_FOUNDRY && profile_.has_foundry_word)) return;
  if (a >= profile_.fdt.raw_addr && a < profile_.fdt.raw_addr + blocks) return;  // the engine's results
  if (a >= GATED_FIRST && a <= GATED_LAST && sfr_[SFR_GATE] != GATE_OPEN) return;
  switch (a) {
    case SRAM_INT_CLEAR:
      // Writing a one clears that flag: flags 0x0006 with value 0x0002 leaves 0x0004. Clearing
      // gives no notice, but lets the same flag notify again later.
      flags_ &= static_cast<uint16_t>(~value);
      return;
    case SRAM_SCAN_CTRL:
      sram_[a] = value & 0xFFFE;  // the start bit clears itself
      // In other modes the start bit has no effect, though the remaining bits are still stored.
      if ((value & 1) && (mode_ == work_mode::image_scan || mode_ == work_mode::nav_scan)) start_scan();
      return;
    case SRAM_FDT_MANUAL:
      sram_[a] = 0;
      // A manual scan needs finger-detect mode and bit 1 of the control word, so both must be set
      // up before this write.
      if ((value & 1) && mode_ == work_mode::finger_detect && (sram_[SRAM_FDT_CTRL] & 2)) fdt_manual_scan();
      return;
    case SRAM_FDT_CTRL:
      sram_[a] = value;
      // Writing the word back without this bit does not re-arm detection by itself.
      if (value & 2) fdt_armed_ = false;  // manual mode stops automatic detection
      return;
    case SRAM_OPEN_SHORT_CMD:
      sram_[a] = value;
      // The test finishes within the write. Each run uses up one counted fault: with a count of 2,
      // two runs report the bad bits and the third reports 0. The result is stored before the flag
      // is latched, so a listener that reads it at once sees the new value.
      if (value == 0x10) {
        uint16_t bits = 0;
        if (open_short_forever_ || open_short_count_ > 0) {
          bits = open_short_bits_ & 3;
          if (!open_short_forever_) --open_short_count_;
        }
        sram_[SRAM_OPEN_SHORT_RESULT] = static_cast<uint16_t>((sram_[SRAM_OPEN_SHORT_RESULT] & ~3u) | bits);
        latch(INT_OPEN_SHORT);
      }
      return;
    default:
      sram_[a] = value;
      return;
  }
}

uint16_t chip::sram_read(uint16_t address) {
  uint16_t a = address & 0x7FFF;
  switch (a) {
    case SRAM_INT_FLAGS: return flags_;
    case SRAM_INT_CLEAR: return 0;
    case SRAM_CHIP_ID:
      // Reading has a side effect here: with a count of 2 the next two reads of the id return the
      // false value, then the real one comes back.
      if (id_lost_count_ > 0) {
        --id_lost_count_;
        return id_lost_value_;
      }
      return profile_.chip_id;
    default: break;
  }
  if (a == SRAM_FOUNDRY && profile_.has_foundry_word) return profile_.foundry_word;
  return sram_[a];
}

// Runs one SPI frame against the model. rx must not overlap tx, because it is zeroed before the
// frame is decoded; bytes that no answer fills therefore read as zero.
int chip::transfer(const uint8_t* tx, uint8_t* rx, size_t len, uint32_t speed_hz, uint8_t controller) {
  (void)speed_hz;
  (void)controller;
  if (rx != nullptr && len != 0) std::memset(rx, 0, len);
  // Time moves on first, so the frame meets the chip as it is now rather than as the previous
  // transfer left it.
  now();
  int rc = 0;
  // A failed transfer is never decoded: the chip does not change and rx stays zero. It is still
  // recorded below, with its error code.
  if (spi_error_count_ > 0) {
    --spi_error_count_;
    rc = spi_error_code_;
  } else {
    rc = decode(tx, rx, len);
  }
  if (recording_) {
    spi_record r;
    if (tx != nullptr) r.tx.assign(tx, tx + len);
    if (rx != nullptr) r.rx.assign(rx, rx + len);
    r.result = rc;
    records_.push_back(std::move(r));
  }
  return rc;
}

std::vector<std::string> chip::described_records() const {
  std::vector<std::string> out;
  for (const spi_record& r : records_) out.push_back(describe_frame(r.tx.data(), r.tx.size()));
  return out;
}

// Turns a frame into text using the same framing rules as decode, so a change to one needs the
// same change in the other. For example 05 FA 18 00 00 01 12 34 56 78 becomes "sram_write 1800
// 1234 5678". Memory frames shorter than six bytes end up as "other".
std::string describe_frame(const uint8_t* tx, size_t len) {
  char buf[64];
  if (tx == nullptr || len == 0) return "empty";
  if (len == 1) {
    std::snprintf(buf, sizeof(buf), tx[0] == 0x70 ? "wake 70" : "other %02X", tx[0]);
    return buf;
  }
  if (tx[1] != static_cast<uint8_t>(~tx[0])) return "ignored";
  const uint8_t op = tx[0];
  if (op == 0x09 && len >= 4) {
    std::snprintf(buf, sizeof(buf), "sfr_write %02X %02X", tx[2], tx[3]);
    return buf;
  }
  if (op == 0x08 && len >= 3) {
    std::snprintf(buf, sizeof(buf), "sfr_read %02X", tx[2]);
    return buf;
  }
  if ((op == 0x04 || op == 0x05 || op == 0x06) && len >= 6) {
    const unsigned a = static_cast<unsigned>(((tx[2] & 0x7F) << 8) | tx[3]);
    // The count field holds the number of words less one.
    const unsigned words = static_cast<unsigned>((tx[4] << 8) | tx[5]) + 1;
    if (op == 0x05) {
      std::string s;
      std::snprintf(buf, sizeof(buf), "sram_write %04X", a);
      s = buf;
      for (size_t k = 0; k < words && 7 + 2 * k < len; ++k) {
        std::snprintf(buf, sizeof(buf), " %04X", static_cast<unsigned>((tx[6 + 2 * k] << 8) | tx[7 + 2 * k]));
        s += buf;
      }
      return s;
    }
    std::snprintf(buf, sizeof(buf), "%s %04X x%u", op == 0x04 ? "sram_read" : "fifo_read", a, words);
    return buf;
  }
  switch (op) {
    case 0xC0: case 0xC1: case 0xC2: case 0xC4: case 0xC8: case 0xD8: case 0xD1: case 0xD2: case 0xD4: case 0x5A: case 0xA5:
      std::snprintf(buf, sizeof(buf), "mode %02X", op);
      return buf;
    default:
      std::snprintf(buf, sizeof(buf), "other %02X%02X", tx[0], tx[1]);
      return buf;
  }
}

int chip::decode(const uint8_t* tx, uint8_t* rx, size_t len) {
  if (tx == nullptr || len == 0) return 0;
  if (len == 1) {
    if (tx[0] == 0x70 && profile_.one_byte_wake) set_mode(work_mode::idle);
    return 0;
  }
  // Every frame is an opcode and its complement; anything else is noise on
  // the bus and answers zeros.
  if (tx[1] != static_cast<uint8_t>(~tx[0])) return 0;
  const uint8_t op = tx[0];
  if (op == 0x09) {
    if (len >= 4) sfr_write(tx[2], tx[3]);
    return 0;
  }
  if (op == 0x08) {
    if (len >= 3) {
      uint8_t v = sfr_read(tx[2]);
      // The value comes back in the fifth byte, so a shorter frame performs the read but cannot
      // return it.
      if (rx != nullptr && len >= 5) rx[4] = v;
    }
    return 0;
  }
  if (op == 0x04 || op == 0x05 || op == 0x06) {
    if (len < 6) return 0;
    const uint16_t address = static_cast<uint16_t>(((tx[2] & 0x7F) << 8) | tx[3]);
    // The field holds the count less one: 0 means one word, 0xFFFF means 65536.
    const size_t words = static_cast<size_t>((tx[4] << 8) | tx[5]) + 1;
    if (op == 0x05) {
      // The smaller of the announced count and the words present wins; an odd last byte is
      // ignored. Each word goes through sram_write, so gating and command words work inside a
      // burst too.
      size_t have = (len - 6) / 2;
      for (size_t k = 0; k < words && k < have; ++k)
        sram_write(static_cast<uint16_t>(address + k), static_cast<uint16_t>((tx[6 + 2 * k] << 8) | tx[7 + 2 * k]));
      return 0;
    }
    // Answers start after the six header bytes: opcode, complement, address and count.
    uint8_t* out = rx != nullptr ? rx + 6 : nullptr;
    const size_t out_len = rx != nullptr ? len - 6 : 0;
    if (op == 0x06) {
      if (address == SRAM_FIFO) fifo_read(words, out, out_len);
      return 0;
    }
    // Memory read: the words, then their CRC as two check bytes.
    std::vector<uint8_t> data(words * 2);
    // The full count is read even if the frame is too short to carry it, since the CRC covers all
    // words. One word needs a 10-byte frame to return its two data and two check bytes.
    for (size_t k = 0; k < words; ++k) {
      uint16_t w = sram_read(static_cast<uint16_t>(address + k));
      data[2 * k] = static_cast<uint8_t>(w >> 8);
      data[2 * k + 1] = static_cast<uint8_t>(w);
    }
    uint16_t crc = sim_crc16(data.data(), data.size());
    data.push_back(static_cast<uint8_t>(crc >> 8));
    data.push_back(static_cast<uint8_t>(crc));
    if (out != nullptr) std::memcpy(out, data.data(), out_len < data.size() ? out_len : data.size());
    return 0;
  }
  if (len >= 2) work_command(op);  // three-byte work-mode commands; library frames answer zeros
  return 0;
}

// Words with no frame data behind them stay zero. In image mode the position carries over between
// reads, so two reads of 60 words from a 100-word frame take their last 20 words from the next
// frame.
void chip::fifo_read(size_t words, uint8_t* out, size_t out_len) {
  std::vector<uint8_t> data(words * 2, 0);
  const bool nav = mode_ == work_mode::nav_scan || (profile_.nav_frames_in_fdt && mode_ == work_mode::finger_detect);
  if (nav) {
    // Navigation scans run continuously: every read takes a fresh frame.
    render_nav_frame();
    fifo_pos_ = 0;
  } else if (mode_ != work_mode::image_scan) {
    // Outside the scanning modes a leftover frame is discarded, and the read answers zeros.
    fifo_.clear();
  }
  for (size_t k = 0; k < words; ++k) {
    if (fifo_.empty()) break;
    if (fifo_pos_ >= fifo_.size()) {
      if (mode_ != work_mode::image_scan) break;
      // This has to leave fifo_pos_ inside a non-empty frame, because the index below is not
      // checked again.
      render_image_frame();  // reading on past a frame takes the next one
    }
    uint16_t w = fifo_[fifo_pos_++];
    data[2 * k] = static_cast<uint8_t>(w >> 8);
    data[2 * k + 1] = static_cast<uint8_t>(w);
  }
  if (profile_.fifo_check_bytes) {
    uint16_t crc = sim_crc16(data.data(), data.size());
    data.push_back(static_cast<uint8_t>(crc >> 8));
    data.push_back(static_cast<uint8_t>(crc));
  }
  if (out != nullptr) std::memcpy(out, data.data(), out_len < data.size() ? out_len : data.size());
  // Latched after the copy, because the listener may start another read from inside the call.
  if (nav) latch(INT_DATA);  // the next frame is ready
}

// Most kinds only set counters or lists that later transfers and scans consult; flags, reset and
// scramble act at once. A count of 0 means without end for freeze_fdt and open_short, but no
// faults at all for the other counted kinds.
int chip::inject(const fault_request& f) {
  const uint32_t area = static_cast<uint32_t>(profile_.columns) * static_cast<uint32_t>(profile_.rows);
  switch (f.kind) {
    // Ends the faults still in force. Flags already latched and words already scrambled stay until
    // they are cleared or rewritten.
    case fault_kind::clear_all:
      spi_error_count_ = 0;
      id_lost_count_ = 0;
      freeze_forever_ = false;
      freeze_count_ = 0;
      dead_.clear();
      saturated_.clear();
      open_short_count_ = 0;
      open_short_forever_ = false;
      open_short_bits_ = 0;
      return 0;
    case fault_kind::esd_flag: latch(INT_ESD); return 0;
    case fault_kind::reset: soft_reset(); return 0;
    case fault_kind::idle_flag: latch(INT_IDLE); return 0;
    case fault_kind::freeze_fdt:
      freeze_forever_ = f.count == 0;
      freeze_count_ = f.count;
      return 0;
    case fault_kind::scramble:
      // Written straight to memory, past the gate and the command handling of sram_write. The same
      // seed and value give the same garbage.
      for (uint32_t a = 0; a < sram_.size(); ++a)
        if (is_setup_word(static_cast<uint16_t>(a)))
          sram_[a] = static_cast<uint16_t>(sim_hash(profile_.seed ^ f.value, a, 0x5C, 0));
      // The forced top bit keeps this register different from the 0 that a reset leaves.
      sfr_[SFR_SPI_MODE] = static_cast<uint8_t>(sim_hash(profile_.seed ^ f.value, 0xC6, 0x5C, 1) | 0x80);
      sfr_[SFR_SCRATCH] = static_cast<uint8_t>(sim_hash(profile_.seed ^ f.value, 0xFD, 0x5C, 2));
      return 0;
    case fault_kind::chip_id_lost:
      id_lost_count_ = f.count;
      id_lost_value_ = static_cast<uint16_t>(f.value);
      return 0;
    case fault_kind::dead_pixels:
    case fault_kind::saturated_pixels: {
      std::vector<uint32_t>& list = f.kind == fault_kind::dead_pixels ? dead_ : saturated_;
      // Positions may repeat, so fewer than n distinct pixels can be hit. An empty area gives n =
      // 0, which also keeps the modulo from dividing by zero.
      uint32_t n = f.count < area ? f.count : area;
      for (uint32_t i = 0; i < n; ++i) list.push_back(sim_hash(profile_.seed ^ f.value, i, 0xDE, 0) % area);
      return 0;
    }
    case fault_kind::open_short:
      open_short_bits_ = static_cast<uint16_t>(f.value & 3);
      open_short_forever_ = f.count == 0;
      open_short_count_ = f.count;
      // The flag rises now, but the result word changes only when the next test command runs.
      latch(INT_OPEN_SHORT);
      return 0;
    case fault_kind::stale_flags: latch(static_cast<uint16_t>(f.value)); return 0;
    case fault_kind::spi_errors:
      spi_error_count_ = f.count;
      // Value 0 selects the default -5; otherwise the value is the size of the negative code, so
      // 110 gives -110.
      spi_error_code_ = f.value == 0 ? -5 : -static_cast<int>(f.value & 0x7FFFFFFF);
      return 0;
  }
  return -200;
}

chip_state chip::query() {
  chip_state s;
  // Advancing the model first makes the fields below describe one moment. They are read from the
  // members directly, so a query does not use up a pending false chip id.
  int64_t t = now();
  s.chip_id = profile_.chip_id;
  s.mode = mode_;
  touch_view v;
  touch_at(t, &v);
  s.finger_on = v.patch != nullptr;
  s.flags = flags_;
  s.enable = sram_[SRAM_INT_ENABLE];
  s.fdt_armed = fdt_armed_;
  s.fdt_down = (sram_[SRAM_FDT_CTRL] & 1) != 0;
  for (int i = 0; i < profile_.fdt.blocks && i < 8; ++i) s.fdt_raw[i] = sram_[(profile_.fdt.raw_addr + i) & 0x7FFF];
  s.image_scans = image_scans_;
  s.nav_frames = nav_frames_;
  s.fdt_scans = fdt_scans_;
  s.notices = notices_;
  s.now_ns = t;
  return s;
}

}  // namespace chipsim
