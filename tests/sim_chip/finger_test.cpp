// Fingers under the simulated sensor: image scans, finger detection,
// navigation frames and injected faults.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/chip/control_server.h"
#include "tests/sim_chip/sim_bus.h"
#include "tools/lib/sim_control.h"

using namespace simtest;
using chipsim::chip_family;

namespace {

std::vector<int> difference(const std::vector<int>& base, const std::vector<int>& raw) {
  std::vector<int> d(base.size());
  for (size_t i = 0; i < d.size(); ++i) d[i] = base[i] > raw[i] ? base[i] - raw[i] : 0;
  return d;
}

long mean_square_deviation(const std::vector<int>& d) {
  long s = 0, q = 0;
  for (int v : d) s += v;
  long mean = s / static_cast<long>(d.size());
  for (int v : d) q += (v - mean) * (v - mean);
  return q / static_cast<long>(d.size());
}

// Local maxima along a line of a smoothed depth signal = ridges crossed.
int ridges_crossed(const std::vector<int>& line) {
  int n = 0;
  for (size_t i = 2; i + 2 < line.size(); ++i) {
    int c = line[i - 1] + line[i] + line[i + 1];
    if (c > line[i - 2] + line[i - 1] + line[i] && c >= line[i] + line[i + 1] + line[i + 2]) ++n;
  }
  return n;
}

chipsim::touch_request finger(uint64_t seed) {
  chipsim::touch_request t;
  t.seed = seed;
  return t;
}

}  // namespace

TEST(SimChipFinger, SeededFramesRepeat) {
  auto capture = [](uint64_t finger_seed, uint64_t chip_seed) {
    chipsim::chip_profile p;
    chipsim::chip_profile_by_name("mx4132", &p);
    p.seed = chip_seed;
    bench b(p);
    EXPECT_EQ(b.c->place(finger(finger_seed)), 0);
    std::vector<int> a = scan_image(p), c = scan_image(p);
    a.insert(a.end(), c.begin(), c.end());
    return a;
  };
  std::vector<int> one = capture(3, 1), two = capture(3, 1), other_finger = capture(4, 1), other_chip = capture(3, 2);
  EXPECT_EQ(one, two);
  EXPECT_NE(one, other_finger);
  EXPECT_NE(one, other_chip);
  // Within one run, consecutive frames differ only by the noise.
  const size_t n = one.size() / 2;
  int max_step = 0, changed = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = std::abs(one[i] - one[n + i]);
    max_step = std::max(max_step, d);
    changed += d != 0;
  }
  EXPECT_LE(max_step, 8);
  EXPECT_GT(changed, static_cast<int>(n / 2));
}

TEST(SimChipFinger, PlacedFingerShowsInImageScans) {
  struct row {
    const char* name;
    long mse_min;
  };
  for (const row& w : {row{"mx4132", 300}, row{"mx4148", 150}, row{"sx4164", 250}, row{"sx4172", 250},
                       row{"sx4164-36x176", 250}, row{"sx4156", 200}, row{"sx4133", 55}}) {
    SCOPED_TRACE(w.name);
    bench b(w.name);
    const chipsim::chip_profile& p = b.c->profile();
    std::vector<int> base = scan_image(p);
    ASSERT_EQ(b.c->place(finger(11)), 0);
    std::vector<int> raw = scan_image(p);
    std::vector<int> d = difference(base, raw);
    EXPECT_GT(mean_square_deviation(d), w.mse_min * 20);
    for (int v : raw) EXPECT_GT(v, 9);  // sx41xx reads 0..9 as overflow
    // Curved ridges: the power-noise row test (a row is noisy when more than
    // 50 of 64 pixels differ by more than 50 from the next row, on the 8-bit
    // scale) finds no more than a few noisy rows.
    int dmax = 1;
    for (int v : d) dmax = std::max(dmax, v);
    int noisy = 0;
    const int cols = p.columns;
    for (int y = 0; y + 1 < p.rows; ++y) {
      int c = 0;
      for (int x = 0; x < cols; ++x) {
        int a = d[static_cast<size_t>(y) * cols + x] * 255 / dmax, e = d[static_cast<size_t>(y + 1) * cols + x] * 255 / dmax;
        c += std::abs(a - e) > 50;
      }
      noisy += c > cols * 50 / 64;
    }
    EXPECT_LE(noisy, 10);
    // The ridge period of the procedural print shows in the difference image.
    double nx = 0, ny = 0;
    for (int y = 0; y < p.rows; ++y) {
      std::vector<int> line(d.begin() + static_cast<long>(y) * cols, d.begin() + static_cast<long>(y + 1) * cols);
      nx += ridges_crossed(line);
    }
    for (int x = 0; x < cols; ++x) {
      std::vector<int> line;
      for (int y = 0; y < p.rows; ++y) line.push_back(d[static_cast<size_t>(y) * cols + x]);
      ny += ridges_crossed(line);
    }
    nx /= p.rows * cols;
    ny /= cols * p.rows;
    double period = 1.0 / std::sqrt(nx * nx + ny * ny);
    EXPECT_NEAR(period, chipsim::PROCEDURAL_RIDGE_PERIOD, 1.5);
    // Lifted: back to the base within the noise.
    b.c->lift();
    std::vector<int> again = scan_image(p);
    for (size_t i = 0; i < again.size(); ++i) ASSERT_LE(std::abs(again[i] - base[i]), 8);
  }
}

TEST(SimChipFinger, ConditionsAndImageFileSource) {
  bench b("mx4132");
  const chipsim::chip_profile& p = b.c->profile();
  std::vector<int> base = scan_image(p);
  long mse[3];
  for (int c = 0; c < 3; ++c) {
    chipsim::touch_request t = finger(5);
    t.condition = static_cast<chipsim::finger_condition>(c);
    ASSERT_EQ(b.c->place(t), 0);
    mse[c] = mean_square_deviation(difference(base, scan_image(p)));
  }
  // Wet fingers fill the valleys: far less ridge contrast; dry ones break ridges.
  EXPECT_LT(mse[2] * 2, mse[0]);
  EXPECT_NE(mse[1], mse[0]);
  // A real print from the data set, cropped and turned into depth.
  chipsim::touch_request t;
  t.source = chipsim::finger_source_kind::image_file;
  t.image_path = "uareu/f01_1.pgm";
  int rc = b.c->place(t);
  if (chipsim::fingerprint_data_path("").empty()) {
    EXPECT_EQ(rc, -2);
    GTEST_SKIP() << "ZARVO_DATA_DIR not set";
  }
  ASSERT_EQ(rc, 0);
  std::vector<int> d = difference(base, scan_image(p));
  EXPECT_GT(mean_square_deviation(d), 6000);
  t.image_path = "../fingerprints/uareu/f01_1.pgm";
  EXPECT_EQ(b.c->place(t), -200);
  t.image_path = "uareu/no_such_file.pgm";
  EXPECT_EQ(b.c->place(t), -2);
  t.source = chipsim::finger_source_kind::generator;
  EXPECT_EQ(b.c->place(t), chipsim::make_generator_source() ? 0 : -5);
}

// Every placement makes a new source; the masters it grows are kept by seed,
// and a kept master gives the very touch a freshly grown one gives.
TEST(SimChipFinger, GeneratorMastersAreKeptBySeed) {
  if (!chipsim::make_generator_source()) GTEST_SKIP() << "this build has no generator";
  // Two places, emptied first; growing is slow, so two growths show it all.
  struct limit_guard {
    limit_guard() {
      chipsim::generator_cache_set_limit(0);
      chipsim::generator_cache_set_limit(2);
    }
    ~limit_guard() { chipsim::generator_cache_set_limit(chipsim::GENERATOR_MASTER_CACHE); }
  } guard;
  const auto render = [](uint64_t seed) {
    chipsim::touch_params t;
    t.seed = seed;
    t.angle_deg = 12;
    t.pressure = 0.9f;
    chipsim::finger_patch patch;
    EXPECT_EQ(chipsim::make_generator_source()->render(t, -40, -50, 80, 100, &patch), 0);
    return patch;
  };
  const auto same = [](const chipsim::finger_patch& a, const chipsim::finger_patch& b) {
    return a.depth == b.depth && a.contact == b.contact && a.width == b.width && a.height == b.height;
  };
  const uint64_t grown = chipsim::generator_masters_grown();
  const chipsim::finger_patch fresh = render(41);
  EXPECT_FALSE(same(render(42), fresh));
  EXPECT_EQ(chipsim::generator_masters_grown(), grown + 2);
  EXPECT_TRUE(same(render(41), fresh));
  bench b("mx4132");
  chipsim::touch_request t = finger(41);
  t.source = chipsim::finger_source_kind::generator;
  ASSERT_EQ(b.c->place(t), 0);
  ASSERT_EQ(b.c->place(t), 0);
  EXPECT_EQ(chipsim::generator_masters_grown(), grown + 2);
  // Down to one place: the most recently used master stays.
  chipsim::generator_cache_set_limit(1);
  EXPECT_TRUE(same(render(41), fresh));
  EXPECT_EQ(chipsim::generator_masters_grown(), grown + 2);
}

namespace {

void advance_ms(int ms) { trusty::host::clock_advance_ns(static_cast<int64_t>(ms) * 1000000); }

}  // namespace

TEST(SimChipFinger, FingerDetectOnTheVirtualClock) {
  bench b("mx4132");
  const chipsim::chip_profile& p = b.c->profile();
  std::vector<int> base = mx4132_base(p);
  arm_mx4132(base, true);
  EXPECT_EQ(flags(), 0);
  EXPECT_TRUE(b.c->query().fdt_armed);
  advance_ms(16 * 12);
  EXPECT_EQ(flags(), 0);
  // Placed between two ticks: seen at the next tick (every 16 ms), not before.
  advance_ms(5);
  ASSERT_EQ(b.c->place(finger(2)), 0);
  uint32_t notices = b.c->query().notices;
  advance_ms(10);
  EXPECT_EQ(flags(), 0);
  advance_ms(1);
  EXPECT_EQ(flags(), 0x02);
  EXPECT_TRUE(b.c->line_high());
  EXPECT_EQ(b.c->query().notices, notices + 1);
  EXPECT_FALSE(b.c->query().fdt_armed);  // one-shot until armed again
  clear_flags(0x02);
  // Armed for finger up with the finger still there: nothing until it lifts.
  arm_mx4132(base, false);
  advance_ms(100);
  EXPECT_EQ(flags(), 0);
  b.c->lift();
  advance_ms(16);
  EXPECT_EQ(flags(), 0x04);
  clear_flags();
  // A finger over the lower half only covers two of the four blocks: down
  // needs the block count of SRAM 0x1881.
  chipsim::touch_request half = finger(2);
  half.dy = 165;
  ASSERT_EQ(b.c->place(half), 0);
  arm_mx4132(base, true, 4);
  advance_ms(50);
  EXPECT_EQ(flags(), 0);
  arm_mx4132(base, true, 2);
  EXPECT_EQ(flags(), 0x02);  // evaluated when finger-detect mode is entered
  // A base below the free level by more than the delta reads as inverse.
  clear_flags();
  b.c->lift();
  std::vector<int> low = base;
  low[1] -= 120;
  arm_mx4132(low, true);
  EXPECT_EQ(flags(), 0x10);
}

TEST(SimChipFinger, TimeAndFrameScriptedTracks) {
  bench b("mx4132");
  const chipsim::chip_profile& p = b.c->profile();
  std::vector<int> base = mx4132_base(p);
  // Touch for 100 ms, then lift: down at the first tick, up after the lift.
  chipsim::touch_request t = finger(9);
  t.track = {{100, 0, 0, 1.0f, false}};
  ASSERT_EQ(b.c->place(t), 0);
  arm_mx4132(base, true);
  EXPECT_EQ(flags(), 0x02);
  clear_flags();
  arm_mx4132(base, false);
  advance_ms(90);
  EXPECT_EQ(flags(), 0);
  advance_ms(30);
  EXPECT_EQ(flags(), 0x04);
  // Navigation frames: one per FIFO read, the finger swiping down the sensor
  // over 12 frames; the touched rows follow it.
  chipsim::touch_request swipe = finger(9);
  swipe.dy = -250;
  swipe.track_by_frames = true;
  swipe.track = {{12, 0, 250, 1.0f, true}};
  wake();
  sram_w(0x1801, static_cast<uint16_t>(0xFC80 | p.image.dac_ref));
  wm_nav();
  sram_rmw(0x1800, 0, 1);
  EXPECT_EQ(flags() & 0x60, 0x20);  // a navigation frame sets data alone
  EXPECT_TRUE(b.c->line_high());    // and raises the line (gesture frames)
  const size_t words = static_cast<size_t>(p.columns) * p.nav_rows.size();
  auto frame = [&]() {
    std::vector<uint8_t> raw = fifo(words * 2);
    std::vector<int> v(words);
    for (size_t i = 0; i < words; ++i) v[i] = (raw[2 * i] << 8) | raw[2 * i + 1];
    return v;
  };
  std::vector<int> nav_base = frame();
  ASSERT_EQ(b.c->place(swipe), 0);
  uint32_t frames_before = b.c->query().nav_frames;
  std::vector<double> centre;
  for (int f = 0; f < 14; ++f) {
    std::vector<int> v = frame();
    double sum = 0, wsum = 0;
    for (size_t r = 0; r < p.nav_rows.size(); ++r)
      for (int x = 1; x < p.columns - 1; ++x) {
        int d = nav_base[r * p.columns + x] - v[r * p.columns + x];
        if (d > 150) {
          sum += 1;
          wsum += p.nav_rows[r];
        }
      }
    centre.push_back(sum > 0 ? wsum / sum : -1);
  }
  EXPECT_EQ(b.c->query().nav_frames, frames_before + 14);
  EXPECT_EQ(centre.front(), -1);  // off the sensor at first
  double last = -1;
  int rising = 0;
  for (double c : centre)
    if (c >= 0) {
      if (last >= 0 && c >= last) ++rising;
      last = c;
    }
  EXPECT_GE(rising, 5);
  EXPECT_GT(last, 40);
}

// A frame-counted track moves on with the finger-detect scans too: a swipe
// that starts off the pad slides on while detection watches, and the touch
// is seen with only the finger's leading edge over the sensor.
TEST(SimChipFinger, ASwipingFingerArrivesUnderFingerDetection) {
  bench b("mx4132");
  const chipsim::chip_profile& p = b.c->profile();
  const std::vector<int> bare = scan_image(p);
  std::vector<int> base = mx4132_base(p);
  ASSERT_EQ(b.c->place(chipsim::to_touch(simctl::swipe_request(p.columns, p.rows, false, true, 0, 9))), 0);
  arm_mx4132(base, true, 1);
  int ms = 0;
  for (; ms < 2000 && flags() == 0; ++ms) advance_ms(1);
  EXPECT_EQ(flags(), 0x02);
  EXPECT_GT(ms, 16 * 10);  // ten ticks and more on the way in
  const std::vector<int> d = difference(bare, scan_image(p));
  for (int y : {5, 40, 75}) {
    EXPECT_LT(d[static_cast<size_t>(y) * p.columns + 1], 100) << y;               // bare on the far side
    EXPECT_GT(d[static_cast<size_t>(y) * p.columns + p.columns - 2], 250) << y;  // the edge over the near one
  }
}

TEST(SimChipFinger, SxTransmitterAndInterruptCheck) {
  // The sx41xx ESD interrupt check: with the transmitter off, down base + 2 x
  // delta and up base - 2 x delta both trigger on an empty sensor.
  bench b("sx4164");
  const chipsim::chip_profile& p = b.c->profile();
  wake();
  sram_w(0x1801, static_cast<uint16_t>(0xC000 | 0x0600 | 123));
  sram_w(0x1812, 0x0209);  // transmitter off
  std::vector<int> off = manual_raw(p);
  std::vector<int> base;
  for (int v : off) base.push_back(v - 35);
  auto arm = [&](const std::vector<int>& bs, bool down) {
    wake();
    sfr_w(0x9A, 0x5A);
    for (size_t i = 0; i < 8; ++i) sram_w(static_cast<uint16_t>(0xB0 + i), static_cast<uint16_t>(i < bs.size() ? bs[i] : 0));
    sfr_w(0x9A, 0);
    sram_w(0x1880, (95 << 8) | 100);
    sram_w(0x1881, static_cast<uint16_t>(0x0FD0 & 0xFF00) | (3 << 2) | (down ? 0x81 : 0));
    sram_w(0x1884, 3);
    clear_flags(0x2F);
    wm_fdt();
  };
  std::vector<int> down = base, up = base;
  for (size_t i = 0; i < base.size(); ++i) {
    down[i] = std::min(base[i] + 200, 1023);
    up[i] = base[i] - 190;
  }
  arm(down, true);
  EXPECT_EQ(flags() & 0x02, 0x02);
  arm(up, false);
  EXPECT_EQ(flags() & 0x04, 0x04);
}

TEST(SimChipFinger, InjectedFaultsShowUp) {
  bench b("mx4132");
  const chipsim::chip_profile& p = b.c->profile();
  const int cols = p.columns;
  ASSERT_EQ(b.c->inject({chipsim::fault_kind::dead_pixels, 5, 1}), 0);
  ASSERT_EQ(b.c->inject({chipsim::fault_kind::saturated_pixels, 3, 2}), 0);
  std::vector<int> img = scan_image(p);
  int zeros = 0, full = 0;
  for (int v : img) {
    zeros += v == 0;
    full += v == 4095;
  }
  EXPECT_GE(zeros, 4);  // seeded positions may coincide
  EXPECT_LE(zeros, 5);
  EXPECT_GE(full, 2);
  (void)cols;
  // Frozen finger-detect readings repeat exactly (what the ESD checks catch).
  wake();
  sram_w(0x1801, 0xFC80 | 28);
  ASSERT_EQ(b.c->inject({chipsim::fault_kind::freeze_fdt, 0, 0}), 0);
  std::vector<int> a = manual_raw(p), c = manual_raw(p);
  EXPECT_EQ(a, c);
  ASSERT_EQ(b.c->inject({chipsim::fault_kind::clear_all, 0, 0}), 0);
  EXPECT_NE(manual_raw(p), manual_raw(p));
  // Flags that only injection raises.
  clear_flags();
  b.c->inject({chipsim::fault_kind::esd_flag, 0, 0});
  b.c->inject({chipsim::fault_kind::idle_flag, 0, 0});
  b.c->inject({chipsim::fault_kind::stale_flags, 0, 0x0020});
  EXPECT_EQ(flags(), 0x0421);
  // Open/short test: the injected result for the next run, then clean.
  clear_flags();
  b.c->inject({chipsim::fault_kind::open_short, 1, 2});
  EXPECT_EQ(flags(), 0x0800);
  sram_w(0x1817, 0x10);
  clear_flags(0x800);
  EXPECT_EQ(sram_r(0x1818) & 3, 2);
  sram_w(0x1817, 0x10);
  EXPECT_EQ(flags(), 0x0800);
  EXPECT_EQ(sram_r(0x1818) & 3, 0);
  // A scramble loses the set-up words and the SPI mode.
  sfr_w(0xC6, 1);
  sram_w(0x1804, 0x27CA);
  b.c->inject({chipsim::fault_kind::scramble, 0, 77});
  EXPECT_NE(sfr_r(0xC6), 1);
  EXPECT_NE(sram_r(0x1804), 0x27CA);
  EXPECT_EQ(sram_r(0x1A8B), 0x4132);
  // Reset: set-up words to defaults, reset flag.
  clear_flags();
  b.c->inject({chipsim::fault_kind::reset, 0, 0});
  EXPECT_EQ(sram_r(0x1804), 0);
  EXPECT_EQ(flags(), 0x0200);
}

TEST(SimChipFinger, FingerSourcesRenderPatches) {
  std::unique_ptr<chipsim::finger_source> s = chipsim::make_procedural_source(10.0f);
  chipsim::finger_patch a, b2;
  chipsim::touch_params t;
  ASSERT_EQ(s->render(t, -50, -50, 100, 100, &a), 0);
  ASSERT_EQ(s->render(t, -50, -50, 100, 100, &b2), 0);
  EXPECT_EQ(a.depth, b2.depth);
  for (float v : a.depth) {
    EXPECT_GE(v, 0.0f);
    EXPECT_LE(v, 1.0f);
  }
  // Far outside the fingertip there is no contact; light pressure shrinks it.
  chipsim::finger_patch edge;
  ASSERT_EQ(s->render(t, 105, -10, 20, 20, &edge), 0);
  int c1 = 0;
  for (uint8_t c : edge.contact) c1 += c;
  EXPECT_GT(c1, 0);
  t.pressure = 0.3f;
  ASSERT_EQ(s->render(t, 105, -10, 20, 20, &edge), 0);
  int c2 = 0;
  for (uint8_t c : edge.contact) c2 += c;
  EXPECT_LT(c2, c1);
  EXPECT_EQ(s->render(t, 0, 0, 0, 10, &edge), -200);
  // Prints from files: a hand-made 3 x 2 image loads; a file that is not P5
  // and one wider than any print accepted do not.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  const std::string path = std::string(cwd) + "/sim_chip_test.pgm";
  auto write = [&](const std::string& head, size_t pixels) {
    FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs(head.c_str(), f);
    for (size_t i = 0; i < pixels; ++i) std::fputc(static_cast<int>(i * 10 % 256), f);
    std::fclose(f);
  };
  std::unique_ptr<chipsim::finger_source> from_file;
  write("P5\n# comment\n3 2\n255\n", 6);
  EXPECT_EQ(chipsim::make_image_source(path, &from_file), 0);
  EXPECT_NE(from_file, nullptr);
  write("P2\n3 2\n255\n0 1 2 3 4 5\n", 0);
  EXPECT_EQ(chipsim::make_image_source(path, &from_file), -2);
  write("P5\n" + std::to_string(chipsim::PRINT_MAX_SIDE + 1) + " 1\n255\n", chipsim::PRINT_MAX_SIDE + 1);
  EXPECT_EQ(chipsim::make_image_source(path, &from_file), -2);
  std::remove(path.c_str());
}

namespace {

// One navigation frame of the mx4148 (7 rows of 56) in image order.
std::vector<int> mx4148_nav_frame() {
  std::vector<uint8_t> f = fifo(784);
  std::vector<int> v(392);
  for (size_t i = 0; i < v.size(); ++i) v[i] = (f[2 * i] << 8) | f[2 * i + 1];
  for (size_t k = 0; k + 3 < v.size(); k += 4) {
    std::swap(v[k], v[k + 3]);
    std::swap(v[k + 1], v[k + 2]);
  }
  return v;
}

}  // namespace

TEST(SimChipFinger, Mx4148GestureFramesInFingerDetectMode) {
  bench b("mx4148");
  const chipsim::chip_profile& p = b.c->profile();
  // Before any image scan the frames sit at the image reference level,
  // whatever the finger-detect DAC.
  wake();
  sram_rmw(0x1801, 0x7F, 61);
  wm_fdt();
  for (int v : mx4148_nav_frame()) EXPECT_NEAR(v, p.image.level_at_ref, p.image.fixed_pattern + p.image.noise);

  // The image base the driver keeps, scanned one step above the reference.
  const std::vector<int> base = scan_image(p, 1);
  wake();
  sram_rmw(0x1801, 0x7F, 61);
  // Armed on the level the finger gives: no event, but the first tick with
  // the finger over at least half of the pad reports a frame (data) once.
  auto arm_on_touched = [&](const chipsim::touch_request& t) {
    ASSERT_EQ(b.c->place(t), 0);
    const std::vector<int> touched = manual_raw(p);
    wake();
    sfr_w(0x9A, 0x5A);
    sram_w(0xB0, static_cast<uint16_t>(touched[0]));
    sfr_w(0x9A, 0);
    sram_w(0x1880, (14 << 8) | 14);
    sram_w(0x1881, (28 << 8) | 0x81);
    clear_flags();
    wm_fdt();
  };
  chipsim::touch_request edge = finger(3);
  edge.dx = 135;  // over the last dozen columns: a finger still sliding on
  arm_on_touched(edge);
  trusty::host::clock_advance_ns(100 * 1000000LL);
  EXPECT_EQ(flags(), 0);
  arm_on_touched(finger(3));
  EXPECT_EQ(flags(), 0x20);
  EXPECT_TRUE(b.c->line_high());
  clear_flags();
  trusty::host::clock_advance_ns(100 * 1000000LL);
  EXPECT_EQ(flags(), 0);
  // FIFO reads in this mode are navigation frames of the sampled image rows,
  // taken at the image scan's DAC, not at the finger-detect DAC in 0x1801:
  // the finger lowers them below the base, nothing lifts them above it.
  auto base_of = [&](size_t i) { return base[static_cast<size_t>(p.nav_rows[i / 56]) * 56 + i % 56]; };
  std::vector<int> frame = mx4148_nav_frame();
  int low = 0;
  for (size_t i = 0; i < frame.size(); ++i) {
    EXPECT_LE(frame[i], base_of(i) + 2 * p.image.noise) << i;
    low += frame[i] < base_of(i) - 200;
  }
  EXPECT_GT(low, 300);
  EXPECT_EQ(b.c->query().nav_frames, 2u);
  // Lifted: the frames give the base back within the noise.
  b.c->lift();
  frame = mx4148_nav_frame();
  for (size_t i = 0; i < frame.size(); ++i) EXPECT_NEAR(frame[i], base_of(i), 2 * p.image.noise) << i;
}
