// Simulated sensor chip: one model core that answers the sensor SPI protocol
// behind the host SPI bus, with a personality (profile) per chip. Everything
// the drivers leave to "the chip" is a choice kept in the profile, so tests
// can change it. Time comes from the platform clock; with the virtual clock
// the periodic engines (finger detect) advance through the clock observer.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/chip/finger_source.h"
#include "trusty_host/spi_bus.h"

namespace chipsim {

enum class chip_family : uint8_t { mx4132, sx41xx, mx4148 };

// OTP/eFuse access sequence the chip implements; the wrong sequence reads 0.
enum class otp_access : uint8_t { smic_efuse, db, nexchip };

// Interrupt flag bits (SRAM 0x1A82/0x1A83/0x1A84).
enum : uint16_t {
  INT_IDLE = 0x001,
  INT_FDT_DOWN = 0x002,
  INT_FDT_UP = 0x004,
  INT_FDT_MANUAL = 0x008,
  INT_FDT_INV = 0x010,
  INT_DATA = 0x020,
  INT_AFE = 0x040,
  INT_FIFO_HALF = 0x080,
  INT_FIFO_FULL = 0x100,
  INT_RESET = 0x200,
  INT_ESD = 0x400,
  INT_OPEN_SHORT = 0x800,
};

// SRAM word addresses the model gives a meaning.
enum : uint16_t {
  SRAM_SCAN_CTRL = 0x1800,
  SRAM_DAC = 0x1801,
  SRAM_TX = 0x1812,
  SRAM_VARIANT = 0x1816,
  SRAM_OPEN_SHORT_CMD = 0x1817,
  SRAM_OPEN_SHORT_RESULT = 0x1818,
  SRAM_FDT_DELTA = 0x1880,
  SRAM_FDT_CTRL = 0x1881,
  SRAM_FDT_UP_BLOCKS = 0x1884,
  SRAM_FDT_MANUAL = 0x1885,
  SRAM_FIFO = 0x1A05,
  SRAM_INT_FLAGS = 0x1A82,
  SRAM_INT_ENABLE = 0x1A83,
  SRAM_INT_CLEAR = 0x1A84,
  SRAM_CHIP_ID = 0x1A8B,
  SRAM_FOUNDRY = 0x1A8D,
};

// Finger-detect block levels: raw = level_at_ref + slope x (DAC - dac_ref)
// + block offset + dither (+ tx_off_rise with the transmitter off)
// - drop x pressure x coverage (no finger effect with the transmitter off).
struct fdt_model {
  int blocks = 4;
  int grid_columns = 2, grid_rows = 2;  // blocks tile the sensor in this grid
  uint16_t base_addr = 0xB0;  // base area the drivers write (gated by SFR 0x9A)
  uint16_t raw_addr = 0xB8;   // raw results, chip-owned
  uint16_t dac_mask = 0x7F;   // DAC field of SRAM 0x1801
  int dac_ref = 27;
  int level_at_ref = 500;
  int slope = 40;             // counts per DAC step
  std::array<int, 8> block_offset{};
  int dither = 2;             // +- amplitude; consecutive readings always differ
  int finger_drop = 250;
  int tx_off_rise = 0;        // sx41xx: transmitter off reads this much higher
  bool has_tx_switch = false; // sx41xx: SRAM 0x1812 bit 14
};

// Image pixels: raw = level_at_ref + slope x (DAC - dac_ref) + fixed pattern
// + noise (+ tx_off_rise with the transmitter off)
// - pressure x contact x (press_offset + ridge_gain x ridge depth).
struct image_model {
  uint16_t dac_mask = 0x7F;
  int dac_ref = 54;
  int level_at_ref = 1900;
  int slope = 600;            // counts per DAC step
  int fixed_pattern = 50;     // +- per pixel, fixed per chip
  int noise = 4;              // +- per pixel and frame
  int tx_off_rise = 0;
  int press_offset = 300;
  int ridge_gain = 1100;
  int pixel_max = 4095;       // saturated value (sx41xx 4092)
  uint16_t high_bits = 0;     // ORed into every FIFO word (sx41xx keeps 12 bits)
};

struct chip_profile {
  std::string name;
  chip_family family = chip_family::mx4132;
  uint16_t chip_id = 0x4132;        // SRAM 0x1A8B
  uint16_t variant_word = 0;        // SRAM 0x1816 at power-on
  bool has_foundry_sfr = false;     // mx4132: SFR 0x9B
  uint8_t foundry_sfr = 0;
  bool has_foundry_word = false;    // sx41xx: SRAM 0x1A8D
  uint16_t foundry_word = 0;
  otp_access otp_kind = otp_access::db;
  std::array<uint8_t, 32> otp{};
  int columns = 64, rows = 80, extra_rows = 0;
  bool reverse_quads = false;       // each group of 4 FIFO pixels reversed
  bool fifo_check_bytes = false;    // FIFO reads end with 2 check bytes
  bool one_byte_wake = false;       // 0x70 wakes the chip
  // mx4148 gestures run in finger-detect mode: FIFO reads there give
  // navigation frames, and the first engine tick after arming that finds the
  // finger over at least half of a block without an event latches data once
  // (and raises the line; a finger still sliding on raises finger down
  // first). SRAM 0x1801 then holds the finger-detect DAC, which sets the
  // finger-detect blocks only: the navigation rows are read by the image
  // front end at the DAC of the last image scan (the image DAC reference
  // before any), so the frames are on the scale of the image base the driver
  // compares them with.
  bool nav_frames_in_fdt = false;
  std::vector<int> nav_rows;        // image row of each navigation row
  // A navigation scan (the navigation-row set-up, one fast pass over a few
  // rows) reads a bare pixel this much below an image scan at the same DAC,
  // with its own noise (+- per pixel and frame).
  int nav_level_drop = 0;
  int nav_noise = 4;
  fdt_model fdt;
  image_model image;
  // SFR 0x80 per work mode.
  uint8_t status_sleep = 0x51, status_idle = 0x50, status_fdt = 0x52, status_image = 0x54, status_nav = 0x58;
  bool powers_on_asleep = true;
  bool reset_latches_flag = true;   // soft reset latches INT_RESET
  // Flags whose latching raises the interrupt line; INT_DATA also raises it in
  // navigation mode (gesture frames), and with nav_frames_in_fdt in
  // finger-detect mode. Manual-scan, AFE and FIFO flags never do: the drivers
  // poll them inside a command.
  uint16_t line_mask = INT_IDLE | INT_FDT_DOWN | INT_FDT_UP | INT_FDT_INV | INT_RESET | INT_ESD | INT_OPEN_SHORT;
  uint64_t seed = 1;                // fixed pattern and noise
};

// Profile names: "mx4132", "mx4132-smic", "mx4148", "sx4164", "sx4164-36x176",
// "sx4172", "sx4180", "sx4156", "sx4133", each also as "sim:<name>".
// Returns 0, or -1 for an unknown name (*out untouched).
int chip_profile_by_name(const std::string& name, chip_profile* out);
// Every name chip_profile_by_name knows, in a fixed order.
const std::vector<std::string>& chip_profile_names();

// Work modes of the model (SFR 0x80 shows the profile's status byte).
enum class work_mode : uint8_t { sleep, idle, finger_detect, image_scan, nav_scan };

// Faults the control socket and tests can inject.
enum class fault_kind : uint8_t {
  clear_all = 0,
  esd_flag = 1,        // latch INT_ESD
  reset = 2,           // soft reset as by D8 27 (set-up words lost, INT_RESET)
  idle_flag = 3,       // latch INT_IDLE
  freeze_fdt = 4,      // finger-detect readings repeat for count scans (0: until cleared)
  scramble = 5,        // set-up words and SPI mode register get seeded garbage
  chip_id_lost = 6,    // the next count chip id reads answer value
  dead_pixels = 7,     // count pixels read 0 (seeded by value)
  saturated_pixels = 8,// count pixels read the saturated value (seeded by value)
  open_short = 9,      // the next count open/short tests report value (bits 1..0); latches INT_OPEN_SHORT
  stale_flags = 10,    // latch the flags in value
  spi_errors = 11,     // the next count transfers fail with -value (-5 when value is 0)
};

struct fault_request {
  fault_kind kind = fault_kind::clear_all;
  uint32_t count = 0;
  uint32_t value = 0;
};

// One point of a finger track: at time (ms after placement) or frame number
// (scans since placement: finger-detect scans as well as image and
// navigation frames, so a finger can slide onto the sensor while finger
// detection watches), the finger centre offset and pressure; contact 0
// means lifted from there on (until a later point with contact).
struct track_point {
  uint32_t at = 0;
  float dx = 0, dy = 0;
  float pressure = 1.0f;
  bool contact = true;
};

struct touch_request {
  finger_source_kind source = finger_source_kind::procedural;
  finger_condition condition = finger_condition::normal;
  uint64_t seed = 1;
  std::string image_path;    // image source: a PGM path (relative paths under $ZARVO_DATA_DIR/fingerprints)
  float dx = 0, dy = 0;      // finger centre offset from the sensor centre, sensor pixels (at most +-600)
  float angle_deg = 0;
  float pressure = 1.0f;
  bool track_by_frames = false;
  std::vector<track_point> track;  // empty: the finger stays put
};

// What query reports.
struct chip_state {
  uint16_t chip_id = 0;
  work_mode mode = work_mode::sleep;
  bool finger_on = false;     // the finger touches at this moment
  uint16_t flags = 0, enable = 0;
  bool fdt_armed = false;     // automatic detection running
  bool fdt_down = true;       // its direction
  std::array<uint16_t, 8> fdt_raw{};
  uint32_t image_scans = 0, nav_frames = 0, fdt_scans = 0;
  uint32_t notices = 0;       // interrupt-line rises so far
  int64_t now_ns = 0;
};

// One recorded SPI transfer (while recording is on).
struct spi_record {
  std::vector<uint8_t> tx;
  std::vector<uint8_t> rx;  // empty for a plain write
  int result = 0;
};

// A frame in words, for tests that assert a driver's sequence of steps:
// "sfr_write C6 01", "sfr_read 80", "sram_write 1A84 FFFF" (one word per
// value), "sram_read 1A8B x1", "fifo_read 1A05 x640", "mode C2", "wake 70",
// "ignored" (no complement), "other 10EF".
std::string describe_frame(const uint8_t* tx, size_t len);

// Called when the interrupt line rises (a flag of the line mask newly
// latched); flags is the flag word at that moment.
using line_listener_fn = void (*)(uint16_t flags, void* ctx);

class chip : public trusty::host::spi_bus {
 public:
  explicit chip(const chip_profile& profile);
  ~chip() override;
  chip(const chip&) = delete;
  chip& operator=(const chip&) = delete;

  // One SPI transfer (one frame, chip select held): tx bytes in, the MISO
  // stream out (rx may be null). Returns 0 or an injected error.
  int transfer(const uint8_t* tx, uint8_t* rx, size_t len, uint32_t speed_hz, uint8_t controller) override;

  // Plugs the chip in behind the host SPI controller and the clock observer,
  // and takes the current time. detach() undoes both (only if still ours).
  void attach();
  void detach();

  // Places a finger (replacing any), or lifts it. place returns 0, -200 for a
  // bad request, -2 when the image file cannot be read, -5 when the source
  // cannot render.
  int place(const touch_request& request);
  void lift();
  // Injects a fault; returns 0 or -200 for an unknown kind.
  int inject(const fault_request& fault);
  chip_state query();

  // Brings the model up to the platform clock (engines included); returns now.
  int64_t sync() { return now(); }
  // Runs the periodic engines up to now_ns (the clock observer calls it).
  void advance_to(int64_t now_ns);
  // When the next periodic engine event is due (ns), or -1 when none is armed.
  int64_t next_event_ns() const { return fdt_armed_ ? fdt_next_ns_ : -1; }
  // Listener of interrupt-line rises (one; nullptr removes it).
  void set_line_listener(line_listener_fn fn, void* ctx);
  // True while a flag of the line mask is latched (the line is high).
  bool line_high() const;

  // Records every transfer from now on (off: stops; the record is kept).
  void set_recording(bool on) { recording_ = on; }
  const std::vector<spi_record>& records() const { return records_; }
  void clear_records() { records_.clear(); }
  // describe_frame of every recorded transfer, in order.
  std::vector<std::string> described_records() const;

  // The last image frame scanned while a finger touched the sensor, as the
  // pixels read it (columns x rows raw values, row-major; empty before the
  // first), and which image scan it was (1 = the first; 0 = none). The
  // trusted application's images never leave it: this is the sensor's side.
  const std::vector<uint16_t>& last_touch_frame() const { return last_touch_frame_; }
  uint32_t last_touch_scan() const { return last_touch_scan_; }

  // Direct views for tests.
  const chip_profile& profile() const { return profile_; }
  chip_profile& mutable_profile() { return profile_; }
  uint16_t sram(uint16_t address) const { return sram_[address & 0x7FFF]; }
  uint8_t sfr(uint8_t reg) const { return sfr_[reg]; }
  uint16_t flags() const { return flags_; }
  work_mode mode() const { return mode_; }
  // Latches flags as the chip would (and raises the line when due).
  void latch(uint16_t bits);

 private:
  struct finger_state;

  void power_on();
  void soft_reset();
  void set_mode(work_mode m);
  void sfr_write(uint8_t reg, uint8_t value);
  uint8_t sfr_read(uint8_t reg);
  void sram_write(uint16_t address, uint16_t value);
  uint16_t sram_read(uint16_t address);
  void work_command(uint8_t op);
  void fifo_read(size_t words, uint8_t* out, size_t out_len);
  int64_t now();
  int decode(const uint8_t* tx, uint8_t* rx, size_t len);

  // Sensor side (sensor.cpp).
  void start_scan();
  void render_image_frame();
  void render_nav_frame();
  uint16_t pixel(int x, int y, int dac, bool tx, const touch_view& touch, bool nav) const;
  void finish_frame(size_t pixels_per_row, const std::vector<int>& rows);
  void fdt_scan(std::array<uint16_t, 8>* raw, int64_t at_ns);
  void fdt_manual_scan();
  void fdt_auto_evaluate(int64_t at_ns);
  void fdt_arm();
  uint16_t line_mask() const;
  bool tx_on() const;
  void touch_at(int64_t at_ns, touch_view* out);
  void block_coverage(const touch_view& touch, std::array<float, 8>* coverage) const;

  chip_profile profile_;
  std::array<uint8_t, 256> sfr_{};
  std::vector<uint16_t> sram_;
  work_mode mode_ = work_mode::sleep;
  bool wake_half_ = false;
  uint16_t flags_ = 0;
  std::array<uint8_t, 4> otp_seq_{};  // last writes of SFR 0xF4
  // FIFO: the current frame and the read pointer in words.
  std::vector<uint16_t> fifo_;
  size_t fifo_pos_ = 0;
  // Finger-detect engine.
  bool fdt_armed_ = false;
  int64_t fdt_next_ns_ = 0;
  std::array<uint16_t, 8> fdt_last_{};
  uint32_t fdt_scans_ = 0;
  bool fdt_data_sent_ = false;
  // The DAC of the last image scan since power-on or reset (-1: none).
  int image_dac_ = -1;
  std::vector<uint16_t> last_touch_frame_;
  uint32_t last_touch_scan_ = 0;
  // Counters.
  uint32_t image_scans_ = 0, nav_frames_ = 0, frame_serial_ = 0, notices_ = 0;
  int64_t now_ns_ = 0;
  bool attached_ = false;
  bool recording_ = false;
  std::vector<spi_record> records_;
  // Faults.
  uint32_t spi_error_count_ = 0;
  int spi_error_code_ = -5;
  uint32_t id_lost_count_ = 0;
  uint16_t id_lost_value_ = 0;
  bool freeze_forever_ = false;
  uint32_t freeze_count_ = 0;
  std::vector<uint32_t> dead_, saturated_;  // pixel indices (row-major)
  uint32_t open_short_count_ = 0;
  uint16_t open_short_bits_ = 0;
  bool open_short_forever_ = false;
  // Finger.
  std::unique_ptr<finger_state> finger_;
  line_listener_fn listener_ = nullptr;
  void* listener_ctx_ = nullptr;
};

// Seeded integer hash used for fixed patterns, noise and fault positions.
uint32_t sim_hash(uint64_t seed, uint32_t a, uint32_t b, uint32_t c);

// CRC-16/CCITT-FALSE (poly 0x1021, init 0xFFFF, no reflection, no final XOR),
// the check bytes the chips append to memory and FIFO reads.
uint16_t sim_crc16(const uint8_t* bytes, size_t len);

}  // namespace chipsim
