// The drivers' calibration searches, written here from their descriptions,
// run against the chip model: each must reach its target from the drivers'
// start values, and what the drivers check afterwards must hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "tests/sim_chip/sim_bus.h"

using namespace simtest;

namespace {

using chipsim::chip_family;

struct fdt_rig {
  const chipsim::chip_profile& p;
  bool tx = true;

  void program_dac(int dac) {
    wake();
    if (p.family == chip_family::mx4132) {
      sram_w(0x1801, static_cast<uint16_t>(0xFC80 | (dac & 0x7F)));
    } else if (p.family == chip_family::mx4148) {
      sram_rmw(0x1801, 0x7F, static_cast<uint16_t>(dac & 0x7F));
    } else if (p.chip_id == 0x4164 || p.chip_id == 0x4172 || p.chip_id == 0x4180) {
      sram_w(0x1801, static_cast<uint16_t>((0xF64F & ~0xC0FF) | (dac & 0xFF) | (p.rows == 196 ? 0xC000 : 0)));
      sram_w(0x1812, static_cast<uint16_t>((0x4209 & ~0x4000) | (tx ? 0x4000 : 0)));
    } else {
      sram_w(0x1801, static_cast<uint16_t>((0xF64F & ~0xC07F) | (dac & 0x7F)));
      sram_w(0x1812, static_cast<uint16_t>((0x4209 & ~0x4000) | (tx ? 0x4000 : 0)));
    }
  }
  // One manual scan as the drivers run it; the raw values in host order.
  std::vector<int> scan(int dac) {
    program_dac(dac);
    sram_rmw(0x1881, 0, 0x0002);
    wm_fdt();
    sram_w(0x1885, 1);
    bool seen = false;
    for (int i = 0; i < 5 && !seen; ++i) {
      seen = (flags() & 0x08) != 0;
      if (!seen) yk_util_msleep(1);
    }
    EXPECT_TRUE(seen) << "manual flag";
    clear_flags(0x08);
    std::vector<uint8_t> b = sram_bulk(p.fdt.raw_addr, static_cast<size_t>(p.fdt.blocks), 2);
    std::vector<int> v;
    for (int i = 0; i < p.fdt.blocks; ++i) v.push_back((b[2 * i] << 8) | b[2 * i + 1]);
    return v;
  }
  static int average(const std::vector<int>& v) {
    uint16_t sum = 0;
    for (int x : v) sum = static_cast<uint16_t>(sum + x);
    return sum / static_cast<int>(v.size());
  }
};

// mx4132 / mx4148 finger-detect DAC search: crossing of 512 between neighbours.
int search_fdt_512(fdt_rig& r, int start, int* tries) {
  int dac = start, prev_dac = 0, prev_avg = 0, lo = 0, hi = 127;
  for (int t = 0; t < 31; ++t) {
    *tries = t + 1;
    int a = fdt_rig::average(r.scan(dac));
    if (prev_avg <= 512 && a > 512 && dac == prev_dac + 1) return dac;
    if (a <= 512 && prev_avg > 512 && dac == prev_dac - 1) return prev_dac;
    if (dac == 0 || dac > 125) return -1;
    int d = dac;
    if (a <= 19) {
      if (d == hi) return -1;
      lo = d;
      dac = (d + hi) / 2;
    } else if (a <= 1000) {
      dac = a > 512 ? d - 1 : d + 1;
    } else {
      if (d == lo) return -1;
      hi = d;
      dac = (d + lo) / 2;
    }
    prev_dac = d;
    prev_avg = a;
  }
  return -1;
}

// sx41xx finger-detect DAC search: target 700, bounds 500 / 900, window K, step S.
int search_fdt_700(fdt_rig& r, int start, int k, int s, int max, int* tries) {
  int dac = start, prev_dac = 0, prev_avg = 0, lo = 0, hi = max;
  for (int t = 0; t < 51; ++t) {
    *tries = t + 1;
    int a = fdt_rig::average(r.scan(dac));
    if (prev_avg <= 700 && a > 700 && dac == prev_dac + 1) return dac;
    if (a <= 700 && prev_avg > 700 && dac == prev_dac - 1) return prev_dac;
    if (dac == 0 || dac >= max) return -1;
    int d = dac;
    if (a < 500) {
      if (d == hi) return -1;
      lo = d;
      dac = (d + hi) / 2;
    } else if (a > 900) {
      if (d == lo) return -1;
      hi = d;
      dac = (d + lo) / 2;
    } else if (a > 700 + k) {
      dac = d - (a - 700) / s;
    } else if (a + k < 700) {
      int n = d + (700 - a) / s;
      if (n >= max) return -1;
      dac = n;
    } else if (a <= 700) {
      if (d + 1 >= max) return -1;
      dac = d + 1;
    } else {
      dac = d - 1;
    }
    prev_dac = d;
    prev_avg = a;
  }
  return -1;
}

// Minima of up to n readings, stopping after three stable readings in a row.
std::vector<int> stable_minima(fdt_rig& r, int dac, int n) {
  std::vector<int> m(static_cast<size_t>(r.p.fdt.blocks), 1023), prev;
  int stable = 0;
  for (int k = 0; k < n; ++k) {
    std::vector<int> v = r.scan(dac);
    for (size_t i = 0; i < v.size(); ++i) m[i] = std::min(m[i], v[i]);
    ++stable;
    if (k > 0)
      for (size_t i = 0; i < v.size(); ++i)
        if (std::abs(v[i] - prev[i]) > 5) stable = 1;
    if (stable > 2) break;
    prev = v;
  }
  return m;
}

chipsim::touch_request centred_finger() {
  chipsim::touch_request t;
  t.seed = 7;
  return t;
}

}  // namespace

TEST(SimChipCalibration, Mx41xxFingerDetectReachesItsTarget) {
  struct row {
    const char* name;
    int start, delta, low, high, reduce;
  };
  // mx4132: bases are the minima - 30 and must lie in 300..700, delta 50;
  // mx4148: the minimum itself in 300..700, delta 13.
  for (const row& w : {row{"mx4132", 27, 50, 300, 700, 30}, row{"mx4132-smic", 27, 50, 300, 700, 30},
                       row{"mx4148", 60, 13, 300, 700, 0}}) {
    SCOPED_TRACE(w.name);
    bench b(w.name);
    fdt_rig r{b.c->profile()};
    int tries = 0;
    int dac = search_fdt_512(r, w.start, &tries);
    ASSERT_GE(dac, 0);
    EXPECT_LE(std::abs(dac - w.start), 3);
    EXPECT_LE(tries, 4);
    std::vector<int> m = stable_minima(r, dac, 10);
    for (int v : m) {
      EXPECT_GE(v, w.low);
      EXPECT_LE(v, w.high);
    }
    // Two readings in a row never agree (an unchanged reading is an ESD failure).
    std::vector<int> a = r.scan(dac), c = r.scan(dac);
    EXPECT_NE(a, c);
    // A finger pulls every block well below base - delta; lifting it restores them.
    ASSERT_EQ(b.c->place(centred_finger()), 0);
    std::vector<int> f = r.scan(dac);
    for (size_t i = 0; i < f.size(); ++i) EXPECT_LT(f[i] + w.delta + 60, m[i] - w.reduce) << i;
    b.c->lift();
    std::vector<int> g = r.scan(dac);
    for (size_t i = 0; i < g.size(); ++i) EXPECT_LE(std::abs(g[i] - m[i]), 6) << i;
  }
}

TEST(SimChipCalibration, Sx41xxFingerDetectReachesItsTarget) {
  struct row {
    const char* name;
    int start, k, s, max;
  };
  const int reduce = 20, down = 100, up = 95;
  for (const row& w : {row{"sx4164", 122, 20, 10, 255}, row{"sx4164-36x176", 112, 20, 10, 255},
                       row{"sx4172", 122, 20, 10, 255}, row{"sx4180", 112, 20, 10, 255},
                       row{"sx4156", 65, 20, 10, 127}, row{"sx4133", 68, 40, 20, 127}}) {
    SCOPED_TRACE(w.name);
    bench b(w.name);
    // Calibration and minima with the transmitter off, as the stable update does.
    fdt_rig r{b.c->profile(), false};
    int tries = 0;
    int dac = search_fdt_700(r, w.start, w.k, w.s, w.max, &tries);
    ASSERT_GE(dac, 0);
    EXPECT_LE(std::abs(dac - w.start), 40);  // more would mark the sensor damaged
    EXPECT_LE(tries, 4);
    std::vector<int> m = stable_minima(r, dac, 10);
    for (int v : m) {
      EXPECT_LE(v, 900);
      EXPECT_GE(v, reduce + down);
    }
    // Transmitter on/off: about 15 apart, well inside reduce + delta.
    std::vector<int> off = r.scan(dac);
    r.tx = true;
    std::vector<int> on = r.scan(dac);
    std::vector<int> base;
    for (size_t i = 0; i < on.size(); ++i) {
      int diff = off[i] - on[i];
      EXPECT_GE(diff, 10);
      EXPECT_LE(diff, 20);
      base.push_back(m[i] - reduce - diff);
    }
    // With the transmitter on, a finger trips down (base > raw + 100); with it
    // off the finger has no effect (the ESD checks rely on that).
    ASSERT_EQ(b.c->place(centred_finger()), 0);
    std::vector<int> f = r.scan(dac);
    for (size_t i = 0; i < f.size(); ++i) EXPECT_GT(base[i], f[i] + down + 60) << i;
    r.tx = false;
    std::vector<int> foff = r.scan(dac);
    for (size_t i = 0; i < foff.size(); ++i) EXPECT_LE(std::abs(foff[i] - off[i]), 6) << i;
    r.tx = true;
    b.c->lift();
    std::vector<int> g = r.scan(dac);
    for (size_t i = 0; i < g.size(); ++i) EXPECT_LT(base[i], g[i] + up) << i;  // finger up
    for (int v : g) {
      EXPECT_GT(v, 1);
      EXPECT_LT(v, 1023);
    }
  }
}

namespace {

struct image_rig {
  const chipsim::chip_profile& p;
  bool tx = true;

  void program_dac(int dac) {
    if (p.family == chip_family::mx4132)
      sram_w(0x1801, static_cast<uint16_t>(0xFC80 | (dac & 0x7F)));
    else if (p.family == chip_family::mx4148)
      sram_w(0x1801, static_cast<uint16_t>(0xFCBD & ~0x7F) | (dac & 0x7F));
    else if (p.image.dac_mask == 0xFF)
      sram_w(0x1801, static_cast<uint16_t>((0xF64F & ~0xC0FF) | (dac & 0xFF)));
    else
      sram_w(0x1801, static_cast<uint16_t>((0xF64F & ~0xC07F) | (dac & 0x7F)));
    if (p.family == chip_family::sx41xx) sram_w(0x1812, static_cast<uint16_t>((0x4209 & ~0x4000) | (tx ? 0x4000 : 0)));
  }
  std::vector<int> read_words(size_t count) {
    std::vector<uint8_t> b = fifo(count * 2, p.fifo_check_bytes ? 2 : 0);
    std::vector<int> v(count);
    for (size_t i = 0; i < count; ++i) v[i] = ((b[2 * i] << 8) | b[2 * i + 1]) & (p.family == chip_family::sx41xx ? 0x0FFF : 0xFFFF);
    return v;
  }
  // One full image scan (rows x columns pixels, extra rows dropped).
  std::vector<int> image(int dac) {
    wake();
    program_dac(dac);
    sram_w(0x1800, 0x4FFE);
    wm_image();
    for (int i = 0; i < 10 && sfr_r(0x80) != 0x54; ++i) {
    }
    sram_rmw(0x1800, 0, 1);
    clear_flags(0x60);
    std::vector<int> v = read_words(static_cast<size_t>(p.columns) * (p.rows + p.extra_rows));
    v.resize(static_cast<size_t>(p.columns) * p.rows);
    return v;
  }
  // One navigation frame (sx41xx calibration).
  std::vector<int> nav(int dac) {
    wake();
    program_dac(dac);
    wm_nav();
    sram_rmw(0x1800, 0, 1);
    std::vector<int> v = read_words(static_cast<size_t>(p.columns) * p.nav_rows.size());
    clear_flags(0x20);
    return v;
  }
};

// Histogram middle: first 1024-bin bin whose running count exceeds half.
int middle(const std::vector<int>& img, int cols, int r0, int r1, int c0, int c1, bool clamp4091) {
  std::vector<int> hist(1024, 0);
  int n = 0;
  for (int y = r0; y <= r1; ++y)
    for (int x = c0; x <= c1; ++x) {
      int v = img[static_cast<size_t>(y) * cols + x];
      int bin = clamp4091 && v > 4091 ? 1023 : std::min(v >> 2, 1023);
      ++hist[static_cast<size_t>(bin)];
      ++n;
    }
  int acc = 0;
  for (int i = 0; i < 1024; ++i) {
    acc += hist[static_cast<size_t>(i)];
    if (acc > n / 2) return i;
  }
  return 1024;
}

}  // namespace

TEST(SimChipCalibration, MxImageDacSearchAndDeadPixelWindows) {
  struct row {
    const char* name;
    int start, r0, r1, c0, c1;
  };
  for (const row& w : {row{"mx4132", 54, 1, 78, 2, 61}, row{"mx4148", 52, 2, 53, 2, 53}}) {
    SCOPED_TRACE(w.name);
    bench b(w.name);
    image_rig r{b.c->profile()};
    const int cols = b.c->profile().columns;
    const bool is4148 = b.c->profile().family == chip_family::mx4148;
    int dac = w.start, lo = 0, hi = 127, prev_m = 0, prev_dac = dac, found = -1, tries = 0;
    std::vector<int> frame;
    for (int t = 1; t <= 30 && found < 0; ++t) {
      tries = t;
      frame = r.image(dac);
      int m = middle(frame, cols, w.r0, w.r1, w.c0, w.c1, is4148);
      if (m > 512 && prev_m <= 512 && dac == prev_dac + 1) {
        found = dac;
        break;
      }
      if (m <= 512 && prev_m > 512 && dac == prev_dac - 1) {
        found = prev_dac;
        frame = r.image(found);
        break;
      }
      int d = dac;
      prev_dac = d;
      if (m <= 19) {
        ASSERT_NE(d, hi);
        lo = d;
        dac = (d + hi) / 2;
      } else if (m > 1000) {
        ASSERT_NE(d, lo);
        hi = d;
        dac = (d + lo) / 2;
      } else if (m > 712) {
        dac = d - (m - 512) / 150;
      } else if (m < 312) {
        dac = d + (512 - m) / 150;
      } else {
        dac = m <= 512 ? d + 1 : d - 1;
      }
      prev_m = m;
    }
    ASSERT_GE(found, 0);
    EXPECT_LE(tries, 3);
    EXPECT_LE(std::abs(found - w.start), 2);
    // Refinement: fewer than 20 saturated pixels on either side.
    int low = 0, high = 0;
    for (int y = w.r0; y <= w.r1; ++y)
      for (int x = w.c0; x <= w.c1; ++x) {
        int v = frame[static_cast<size_t>(y) * cols + x];
        low += v < 500;
        high += is4148 ? v >= 4013 : v > 4012;
      }
    EXPECT_LE(low, 19);
    EXPECT_LE(high, 19);
    // Dead-pixel test: pixels in 400..4090 at the DAC, one step lower moves
    // every pixel by 200..1000; two frames at one DAC differ a little, never 0.
    std::vector<int> a = r.image(found), a2 = r.image(found), bb = r.image(found - 1);
    int first = 0, second = 0;
    long sum = 0, sq = 0;
    int n = 0;
    for (int y = w.r0; y <= w.r1; ++y)
      for (int x = w.c0; x <= w.c1; ++x) {
        size_t k = static_cast<size_t>(y) * cols + x;
        first += a[k] < 400 || a[k] > 4090;
        int u = std::abs(a[k] - bb[k]);
        second += u < 200 || u > 1000;
        int d = std::abs(a[k] - a2[k]);
        sum += d;
        sq += static_cast<long>(d) * d;
        ++n;
      }
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 0);
    long mean = sum / n, msd = sq / n - mean * mean;
    EXPECT_GE(msd, 1);
    EXPECT_LE(msd, 200);
  }
}

// A bare navigation frame reads a little under the image scan at the same
// DAC: every difference against the image rows it samples is positive (none
// clipped to 0) and spread over the scan's noise, so the ten smallest-first
// slots of the 0x4156 floor can fill from one bare row within their 19.
TEST(SimChipCalibration, SxBareNavigationFramesSitUnderTheImageBase) {
  for (const char* name : {"sx4156", "sx4133", "sx4164"}) {
    SCOPED_TRACE(name);
    bench b(name);
    const chipsim::chip_profile& p = b.c->profile();
    image_rig r{p};
    const std::vector<int> image = r.image(p.image.dac_ref);
    const std::vector<int> nav = r.nav(p.image.dac_ref);
    const int spread = p.nav_noise + p.image.noise;
    for (size_t n = 0; n < p.nav_rows.size(); ++n) {
      std::set<int> seen;
      for (int c = 0; c < p.columns; ++c) {
        const int d = image[static_cast<size_t>(p.nav_rows[n]) * p.columns + c] - nav[n * p.columns + c];
        EXPECT_GT(d, 0) << n << "," << c;
        EXPECT_LE(std::abs(d - p.nav_level_drop), spread) << n << "," << c;
        seen.insert(d);
      }
      EXPECT_GE(seen.size(), 10u) << n;
    }
  }
}

TEST(SimChipCalibration, SxImageCalibrationOnNavigationFrames) {
  struct row {
    const char* name;
    int start, window, step, max, dac_minus, first_nav_row;
  };
  for (const row& w : {row{"sx4164", 148, 24, 12, 255, 24, 3}, row{"sx4164-36x176", 95, 24, 12, 255, 14, 3},
                       row{"sx4172", 148, 24, 12, 255, 24, 3}, row{"sx4180", 95, 24, 12, 255, 14, 3},
                       row{"sx4156", 60, 45, 15, 127, 11, 4}, row{"sx4133", 60, 30, 10, 127, 11, 4}}) {
    SCOPED_TRACE(w.name);
    bench b(w.name);
    const chipsim::chip_profile& p = b.c->profile();
    image_rig r{p};
    const int cols = p.columns, regions = static_cast<int>(p.nav_rows.size());
    auto nav_middle = [&](const std::vector<int>& f) { return middle(f, cols, 0, regions - 1, 0, cols - 1, false); };
    auto search = [&](int start, std::vector<int>* last) {
      int dac = start, lo = 0, hi = w.max, prev_m = 0, prev_dac = dac;
      for (int t = 1; t <= 50; ++t) {
        *last = r.nav(dac);
        int m = nav_middle(*last);
        if (prev_m <= 868 && m > 868 && dac == prev_dac + 1) return dac;
        if (prev_m > 868 && m <= 868 && prev_dac == dac + 1) {
          *last = r.nav(prev_dac);
          return prev_dac;
        }
        int d = dac;
        prev_dac = d;
        if (m < 500) {
          if (d == hi) return -1;
          lo = d;
          dac = (hi + d) / 2;
        } else if (m > 1000) {
          if (d == lo) return -1;
          dac = (d + lo) / 2;
          hi = d;
        } else if (m > 868 + w.window) {
          dac = d - (m - 868) / w.step;
        } else if (m < 868 - w.window) {
          dac = d + (868 - m) / w.step;
          if (dac >= w.max) return -1;
        } else {
          dac = m > 868 ? d - 1 : d + 1;
          if (dac >= w.max) return -1;
        }
        prev_m = m;
      }
      return -1;
    };
    auto region_avg = [&](const std::vector<int>& f, int row_index) {
      long s = 0;
      for (int x = 0; x < cols; ++x) s += f[static_cast<size_t>(row_index) * cols + x];
      return static_cast<int>(s / cols);
    };
    // Step 1: transmitter closed, search from the default; region averages.
    r.tx = false;
    std::vector<int> last;
    int close = search(w.start, &last);
    ASSERT_GE(close, 0);
    EXPECT_LE(std::abs(close - w.start), 3);
    std::vector<int> avg;
    for (int j = 0; j < regions; ++j) avg.push_back(region_avg(last, j));
    std::vector<int> again = r.nav(close);
    for (int j = 0; j < regions; ++j) EXPECT_LE(std::abs(region_avg(again, j) - avg[static_cast<size_t>(j)]), 50);
    // Step 2: transmitter open, search from close + 2; a closed frame there
    // stays within the finger thresholds of the stored averages.
    r.tx = true;
    int open = search(close + 2, &last);
    ASSERT_GE(open, 0);
    EXPECT_LE(std::abs(open - close), 5);  // more marks the DAC as shifted
    r.tx = false;
    std::vector<int> closed_at_open = r.nav(open);
    r.tx = true;
    for (int j = 0; j < regions; ++j) {
      int limit = (j == 0 || j == regions - 1) ? 460 : 200;
      EXPECT_LE(std::abs(region_avg(closed_at_open, j) - avg[static_cast<size_t>(j)]), limit);
      EXPECT_NE(closed_at_open[static_cast<size_t>(j) * cols + cols - 1], 4092);
    }
    // Step 3: the base (image scan, transmitter open) sampled at the rows the
    // driver compares against the stored averages.
    std::vector<int> base = r.image(open);
    for (int j = 0; j < regions; ++j) {
      int y = w.first_nav_row + 8 * j;
      long s = 0;
      for (int x = 0; x < cols; ++x) s += base[static_cast<size_t>(y) * cols + x];
      int limit = (j == 0 || j == regions - 1) ? 460 : 200;
      EXPECT_LE(std::abs(static_cast<int>(s / cols) - avg[static_cast<size_t>(j)]), limit) << j;
    }
    // Dead-pixel test with the transmitter off: normal DAC and Dac_Minus lower.
    r.tx = false;
    std::vector<int> a = r.image(open), bb = r.image(open - w.dac_minus);
    int bad_range = 0, bad_diff = 0;
    for (int y = 1; y < p.rows - 1; ++y)
      for (int x = 1; x < cols - 1; ++x) {
        size_t k = static_cast<size_t>(y) * cols + x;
        bad_range += a[k] < 800 || a[k] > 4090;
        int u = std::abs(a[k] - bb[k]);
        bad_diff += u < 200 || u > 1000;
      }
    EXPECT_EQ(bad_range, 0);
    EXPECT_EQ(bad_diff, 0);
  }
}
