// The chip model's analogue side: finger-detect blocks, image and navigation
// frames, the automatic finger-detect engine and the finger under the sensor.
#include <algorithm>
#include <cmath>

#include "sim/chip/chip.h"
#include "sim/chip/chip_internal.h"

namespace chipsim {

namespace {

// Engine ticks and track points count milliseconds, while the chip's clock runs in nanoseconds.
constexpr int64_t NS_PER_MS = 1000000;
// Catching up after a long pause evaluates at most this many engine ticks.
constexpr int64_t MAX_CATCH_UP_TICKS = 1000;

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Folds a hash into -amplitude..amplitude by remainder: amplitude 3 leaves h % 7 - 3, so h = 12
// gives 2. An amplitude of zero or less gives no spread.
int signed_spread(uint32_t h, int amplitude) {
  if (amplitude <= 0) return 0;
  return static_cast<int>(h % static_cast<uint32_t>(2 * amplitude + 1)) - amplitude;
}

}  // namespace

// A chip without a transmitter switch counts as transmitting; otherwise bit 14 of the SRAM word
// decides.
bool chip::tx_on() const { return !profile_.fdt.has_tx_switch || (sram_[SRAM_TX] & 0x4000) != 0; }

// Works out where the finger is at a given time. The patch pointer stays null when there is no
// finger, no contact or no pressure, and the renderers test it for that. It points into finger_,
// so a view must not outlive the finger it was taken from.
void chip::touch_at(int64_t at_ns, touch_view* out) {
  *out = touch_view{};
  out->columns = profile_.columns;
  out->rows = profile_.rows;
  if (!finger_) return;
  const touch_request& r = finger_->request;
  float dx = r.dx, dy = r.dy, pressure = r.pressure;
  bool contact = true;
  if (!r.track.empty()) {
    // Track time is either scans seen so far or milliseconds since placement. The scan count moves
    // in finish_frame, fdt_manual_scan and fdt_auto_evaluate, so a frame-counted track stands
    // still while nothing scans.
    const double t = r.track_by_frames ? static_cast<double>(finger_->frames)
                                       : static_cast<double>(at_ns - finger_->placed_ns) / NS_PER_MS;
    // From the placement to the first point, then point to point; contact
    // follows the earlier point of a segment, the last point holds after it.
    track_point prev{0, r.dx, r.dy, r.pressure, true};
    bool done = false;
    for (const track_point& p : r.track) {
      if (t < p.at) {
        double span = static_cast<double>(p.at) - prev.at;
        // With dx 0 at time 0 and dx 10 at time 100, t = 25 gives u = 0.25 and dx = 2.5. A span
        // that is not positive takes the later point whole instead of dividing by it.
        double u = span > 0 ? (t - prev.at) / span : 1.0;
        dx = static_cast<float>(prev.dx + (p.dx - prev.dx) * u);
        dy = static_cast<float>(prev.dy + (p.dy - prev.dy) * u);
        pressure = static_cast<float>(prev.pressure + (p.pressure - prev.pressure) * u);
        contact = prev.contact;
        done = true;
        break;
      }
      prev = p;
    }
    if (!done) {
      dx = prev.dx;
      dy = prev.dy;
      pressure = prev.pressure;
      contact = prev.contact;
    }
  }
  if (!contact || pressure <= 0) return;
  out->patch = &finger_->patch;
  // Positions snap to whole pixels, so a slow track moves the finger in one-pixel steps.
  out->dx = static_cast<int>(std::lround(dx));
  out->dy = static_cast<int>(std::lround(dy));
  out->pressure = pressure;
}

// Adds up level, DAC slope, transmitter and navigation offsets, then two kinds of noise, and takes
// the finger away last. The result is clamped to 0..pixel_max, so a strong finger bottoms out at 0
// rather than wrapping in the 16-bit word.
uint16_t chip::pixel(int x, int y, int dac, bool tx, const touch_view& touch, bool nav) const {
  const image_model& m = profile_.image;
  int v = m.level_at_ref + m.slope * (dac - m.dac_ref) + (tx ? 0 : m.tx_off_rise) - (nav ? profile_.nav_level_drop : 0);
  // This hash leaves out the frame serial, so the pattern repeats in every frame; the next one
  // includes it and changes from frame to frame.
  v += signed_spread(sim_hash(profile_.seed, static_cast<uint32_t>(x), static_cast<uint32_t>(y), 0xF1), m.fixed_pattern);
  v += signed_spread(sim_hash(profile_.seed, frame_serial_, static_cast<uint32_t>(x), static_cast<uint32_t>(y)),
                     nav ? profile_.nav_noise : m.noise);
  // The transmitter couples the finger to the pixels.
  if (tx && touch.patch != nullptr && y < profile_.rows && touch.contact(x, y)) {
    // Pressure 1, offset 100, gain 200 and depth 0.5 lower the pixel by 200. Rows past
    // profile_.rows get no finger.
    float drop = touch.pressure * (static_cast<float>(m.press_offset) + static_cast<float>(m.ridge_gain) * touch.depth(x, y));
    v -= static_cast<int>(drop);
  }
  return static_cast<uint16_t>(clampi(v, 0, m.pixel_max));
}

// Expects fifo_ to hold rows.size() lines of `columns` words, where rows[r] names the sensor row
// behind line r. Faults must go in before the quads are reversed, because their indices refer to
// plain pixel order.
void chip::finish_frame(size_t columns, const std::vector<int>& rows) {
  // Faulty pixels, the bits above the pixel value, then the chip's order.
  const uint32_t c = static_cast<uint32_t>(profile_.columns);
  auto mark = [&](const std::vector<uint32_t>& list, uint16_t value) {
    for (uint32_t idx : list) {
      // Index 130 on a 64-column sensor is column 2 of row 2. The loop then writes to the lines
      // showing that row, and a navigation frame without it is left alone.
      int px = static_cast<int>(idx % c), py = static_cast<int>(idx / c);
      for (size_t r = 0; r < rows.size(); ++r)
        if (rows[r] == py) fifo_[r * columns + static_cast<size_t>(px)] = value;
    }
  };
  mark(dead_, 0);
  mark(saturated_, static_cast<uint16_t>(profile_.image.pixel_max));
  for (uint16_t& w : fifo_) w |= profile_.image.high_bits;
  // Words a b c d become d c b a; one to three words left over at the end keep their places.
  if (profile_.reverse_quads)
    for (size_t k = 0; k + 3 < fifo_.size(); k += 4) {
      std::swap(fifo_[k], fifo_[k + 3]);
      std::swap(fifo_[k + 1], fifo_[k + 2]);
    }
  // The serial moves after the pixels are drawn, so the next frame gets fresh noise.
  ++frame_serial_;
  if (finger_) ++finger_->frames;
}

void chip::render_image_frame() {
  const int cols = profile_.columns, total_rows = profile_.rows + profile_.extra_rows;
  const int dac = sram_[SRAM_DAC] & profile_.image.dac_mask;
  // Kept for render_nav_frame, which cannot read the image DAC from SRAM in finger-detect mode.
  image_dac_ = dac;
  const bool tx = tx_on();
  touch_view touch;
  touch_at(now_ns_, &touch);
  fifo_.assign(static_cast<size_t>(cols) * total_rows, 0);
  std::vector<int> rows(static_cast<size_t>(total_rows));
  for (int y = 0; y < total_rows; ++y) {
    rows[static_cast<size_t>(y)] = y;
    for (int x = 0; x < cols; ++x) fifo_[static_cast<size_t>(y) * cols + x] = pixel(x, y, dac, tx, touch, false);
  }
  fifo_pos_ = 0;
  ++image_scans_;
  // The copy is taken before finish_frame, so it holds plain pixel values without faults, high
  // bits or quad order, and without the extra rows.
  if (touch.patch != nullptr) {
    last_touch_frame_.assign(fifo_.begin(), fifo_.begin() + static_cast<std::ptrdiff_t>(cols) * profile_.rows);
    last_touch_scan_ = image_scans_;
  }
  finish_frame(static_cast<size_t>(cols), rows);
}

void chip::render_nav_frame() {
  const int cols = profile_.columns;
  // In finger-detect mode the DAC word belongs to the finger-detect blocks.
  const bool fdt = mode_ == work_mode::finger_detect;
  // In finger-detect mode the DAC of the last image is used again. A negative image_dac_ falls
  // back to the reference, where the slope term in pixel is zero.
  const int dac = !fdt ? sram_[SRAM_DAC] & profile_.image.dac_mask : image_dac_ >= 0 ? image_dac_ : profile_.image.dac_ref;
  const bool tx = tx_on();
  touch_view touch;
  touch_at(now_ns_, &touch);
  const std::vector<int>& rows = profile_.nav_rows;
  fifo_.assign(static_cast<size_t>(cols) * rows.size(), 0);
  for (size_t r = 0; r < rows.size(); ++r)
    for (int x = 0; x < cols; ++x) fifo_[r * cols + static_cast<size_t>(x)] = pixel(x, rows[r], dac, tx, touch, true);
  fifo_pos_ = 0;
  ++nav_frames_;
  finish_frame(static_cast<size_t>(cols), rows);
}

void chip::start_scan() {
  if (mode_ == work_mode::image_scan) {
    render_image_frame();
    latch(INT_DATA | INT_AFE);  // the scan completes at once
  } else {
    // Navigation frames are taken per FIFO read; the first is ready now.
    fifo_.clear();
    fifo_pos_ = 0;
    latch(INT_DATA);
  }
}

// Gives the share of each block under the finger, 0 to 1. Entries past the configured blocks stay
// 0.
void chip::block_coverage(const touch_view& touch, std::array<float, 8>* coverage) const {
  coverage->fill(0);
  if (touch.patch == nullptr) return;
  const fdt_model& f = profile_.fdt;
  const int gc = f.grid_columns > 0 ? f.grid_columns : 1, gr = f.grid_rows > 0 ? f.grid_rows : 1;
  for (int b = 0; b < f.blocks && b < 8; ++b) {
    int bx = b % gc, by = (b / gc) % gr;
    // Multiplying before dividing leaves no gaps: 64 columns in 3 blocks split at 0, 21, 42 and
    // 64.
    int x0 = bx * profile_.columns / gc, x1 = (bx + 1) * profile_.columns / gc;
    int y0 = by * profile_.rows / gr, y1 = (by + 1) * profile_.rows / gr;
    int n = 0, hit = 0;
    // Every second pixel in both directions is tested, a quarter of the work for nearly the same
    // share.
    for (int y = y0; y < y1; y += 2)
      for (int x = x0; x < x1; x += 2) {
        ++n;
        if (touch.contact(x, y)) ++hit;
      }
    (*coverage)[static_cast<size_t>(b)] = n > 0 ? static_cast<float>(hit) / static_cast<float>(n) : 0.0f;
  }
}

// Computes one reading without storing it; fdt_manual_scan saves it in fdt_last_ and advances
// fdt_scans_. Automatic ticks read through here too, so they also use up freeze_count_.
void chip::fdt_scan(std::array<uint16_t, 8>* raw, int64_t at_ns) {
  const fdt_model& f = profile_.fdt;
  // Frozen readings repeat the last one (a chip that never converted yet
  // converts once first).
  const bool have_last = std::any_of(fdt_last_.begin(), fdt_last_.end(), [](uint16_t v) { return v != 0; });
  bool frozen = (freeze_forever_ || freeze_count_ > 0) && have_last;
  if (frozen) {
    if (!freeze_forever_) --freeze_count_;
    *raw = fdt_last_;
    return;
  }
  touch_view touch;
  touch_at(at_ns, &touch);
  std::array<float, 8> cov;
  block_coverage(touch, &cov);
  const int dac = sram_[SRAM_DAC] & f.dac_mask;
  const bool tx = tx_on();
  raw->fill(0);
  for (int i = 0; i < f.blocks && i < 8; ++i) {
    int v = f.level_at_ref + f.slope * (dac - f.dac_ref) + f.block_offset[static_cast<size_t>(i)];
    // A deterministic dither: two readings in a row never agree.
    if (f.dither > 0) v += static_cast<int>((fdt_scans_ + 2u * static_cast<uint32_t>(i)) % (2u * f.dither + 1u)) - f.dither;
    if (!tx) v += f.tx_off_rise;
    if (tx) v -= static_cast<int>(static_cast<float>(f.finger_drop) * touch.pressure * cov[static_cast<size_t>(i)]);
    (*raw)[static_cast<size_t>(i)] = static_cast<uint16_t>(clampi(v, 2, 1021));
  }
}

void chip::fdt_manual_scan() {
  std::array<uint16_t, 8> raw;
  fdt_scan(&raw, now_ns_);
  ++fdt_scans_;
  if (finger_) ++finger_->frames;
  fdt_last_ = raw;
  // The host reads the results from SRAM, so they are written before the interrupt is latched.
  for (int i = 0; i < profile_.fdt.blocks && i < 8; ++i)
    sram_[(profile_.fdt.raw_addr + i) & 0x7FFF] = raw[static_cast<size_t>(i)];
  latch(INT_FDT_MANUAL);
}

// One tick of the automatic engine: compares a reading with the base values in SRAM and latches at
// most one event.
void chip::fdt_auto_evaluate(int64_t at_ns) {
  std::array<uint16_t, 8> raw;
  fdt_scan(&raw, at_ns);
  const int blocks = profile_.fdt.blocks;
  const uint16_t ctrl = sram_[SRAM_FDT_CTRL];
  const int down_delta = sram_[SRAM_FDT_DELTA] & 0xFF, up_delta = sram_[SRAM_FDT_DELTA] >> 8;
  int hits = 0;
  bool inverse = false;
  for (int i = 0; i < blocks && i < 8; ++i) {
    int base = sram_[(profile_.fdt.base_addr + i) & 0x7FFF];
    int r = raw[static_cast<size_t>(i)];
    // Bit 0 selects finger-down. With base 500 and delta 20, a reading of 479 is a hit and 480 is
    // not; 521 in a single block marks the inverse event, which wins over any number of hits.
    if (ctrl & 1) {
      if (base - r > down_delta) ++hits;
      if (r - base > down_delta) inverse = true;
    } else if (r + up_delta > base) {
      ++hits;
    }
  }
  uint16_t event = 0;
  if (ctrl & 1) {
    // The field stores the count less one: a control word of 0x09 asks for 3 blocks.
    int need = ((ctrl >> 2) & 7) + 1;
    event = inverse ? INT_FDT_INV : (hits >= need ? INT_FDT_DOWN : 0);
  } else {
    int need = (sram_[SRAM_FDT_UP_BLOCKS] & 7) + 1;
    event = hits >= need ? INT_FDT_UP : 0;
  }
  if (event != 0) {
    fdt_armed_ = false;  // one-shot: the next automatic start re-arms
  } else if (profile_.nav_frames_in_fdt && !fdt_data_sent_) {
    // Data once the finger is over at least half of a block.
    touch_view touch;
    touch_at(at_ns, &touch);
    std::array<float, 8> cov;
    block_coverage(touch, &cov);
    if (std::any_of(cov.begin(), cov.end(), [](float c) { return c >= 0.5f; })) {
      fdt_data_sent_ = true;
      event = INT_DATA;
    }
  }
  // A finger on a frame-counted track moves on with every scan.
  if (finger_) ++finger_->frames;
  if (event != 0) latch(event);
}

// Bit 1 of the control word keeps the engine off. Otherwise the first tick is due now and runs
// before this returns, so an event may already be latched and the engine disarmed again.
void chip::fdt_arm() {
  fdt_armed_ = (sram_[SRAM_FDT_CTRL] & 2) == 0;
  fdt_data_sent_ = false;
  if (!fdt_armed_) return;
  fdt_next_ns_ = now_ns_;
  advance_to(now_ns_);
}

void chip::advance_to(int64_t now_ns) {
  // An earlier time is ignored, so the chip's clock never runs backwards.
  if (now_ns > now_ns_) now_ns_ = now_ns;
  if (!fdt_armed_) return;
  // The high byte is the period in milliseconds less one: 0x1300 gives 20 ms. It is at least 1 ms,
  // so the divisions below are defined.
  const int64_t period = (static_cast<int64_t>(sram_[SRAM_FDT_CTRL] >> 8) + 1) * NS_PER_MS;
  // Whole periods are skipped, which keeps the remaining ticks on their original time grid.
  if ((now_ns_ - fdt_next_ns_) / period > MAX_CATCH_UP_TICKS)
    fdt_next_ns_ += ((now_ns_ - fdt_next_ns_) / period - MAX_CATCH_UP_TICKS) * period;
  // Each tick is evaluated at its own due time, so a timed track is seen as it was then. An event
  // clears fdt_armed_ and ends the loop.
  while (fdt_armed_ && fdt_next_ns_ <= now_ns_) {
    int64_t at = fdt_next_ns_;
    fdt_next_ns_ += period;
    fdt_auto_evaluate(at);
  }
}

// Builds the new finger aside and swaps it in at the end, so a failed call leaves the old one in
// place. The negated comparisons also reject NaN, which would pass a plain "greater than" test.
int chip::place(const touch_request& request) {
  if (!(request.pressure >= 0 && request.pressure <= 4) || !(std::fabs(request.dx) <= 600) ||
      !(std::fabs(request.dy) <= 600) || !(std::fabs(request.angle_deg) <= 360) || request.track.size() > 4096)
    return -200;
  for (const track_point& p : request.track)
    if (!(std::fabs(p.dx) <= 600) || !(std::fabs(p.dy) <= 600) || !(p.pressure >= 0 && p.pressure <= 4)) return -200;
  std::unique_ptr<finger_state> f(new finger_state);
  switch (request.source) {
    case finger_source_kind::procedural: f->source = make_procedural_source(); break;
    case finger_source_kind::image_file: {
      int rc = make_image_source(request.image_path, &f->source);
      if (rc != 0) return rc;
      break;
    }
    case finger_source_kind::generator: f->source = make_generator_source(); break;
  }
  if (!f->source) return -5;
  // One patch covers every window position of the track.
  const int w = profile_.columns, h = profile_.rows;
  float min_dx = request.dx, max_dx = request.dx, min_dy = request.dy, max_dy = request.dy;
  for (const track_point& p : request.track) {
    min_dx = std::min(min_dx, p.dx);
    max_dx = std::max(max_dx, p.dx);
    min_dy = std::min(min_dy, p.dy);
    max_dy = std::max(max_dy, p.dy);
  }
  // Moving the finger right shifts the window left over the patch, so the largest dx sets the left
  // edge. Width 64 with dx from -10 to 20 gives -53 to 43: the window, 30 pixels of travel and one
  // spare pixel on both sides.
  int x0 = -w / 2 - static_cast<int>(std::lround(max_dx)) - 1;
  int x1 = w - w / 2 - static_cast<int>(std::lround(min_dx)) + 1;
  int y0 = -h / 2 - static_cast<int>(std::lround(max_dy)) - 1;
  int y1 = h - h / 2 - static_cast<int>(std::lround(min_dy)) + 1;
  touch_params tp;
  tp.seed = request.seed;
  tp.angle_deg = request.angle_deg;
  tp.pressure = request.pressure;
  tp.condition = request.condition;
  if (f->source->render(tp, x0, y0, x1 - x0, y1 - y0, &f->patch) != 0) return -5;
  f->request = request;
  f->placed_ns = now();
  finger_ = std::move(f);
  return 0;
}

void chip::lift() {
  now();
  finger_.reset();
}

}  // namespace chipsim
