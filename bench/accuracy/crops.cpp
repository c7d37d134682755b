/*
 * Reads greyscale prints, marks the blocks that carry ridges, and cuts turned windows out of them
 * from a seed. A print and its foreground go together into the crop routine, which draws an angle,
 * tries centres until each sampled window point lies on the foreground, and then resamples the
 * print under the best window. Randomness comes from a local generator built from the seed and
 * nothing is kept between calls, so crops can be made in any order.
 */
#include "bench/accuracy/crops.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "tools/lib/image_file.h"

namespace accuracy {

namespace {

// Unsigned arithmetic wraps modulo 2^64. Each step can be undone (the multipliers are odd), so
// different inputs give different outputs.
uint64_t mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The value returned is also the next state. unit() keeps the top 53 bits, which a double holds
// exactly, and scales them by 2^-53, so the largest result is just below 1.
struct rng {
  uint64_t s;
  uint64_t next() { return s = mix(s); }
  // Uniform in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
};

// cos and sin of a small angle (|a| below 1 rad) by their series: plain
// arithmetic, so host and target turn a window by the same bits.
void turn(double a, double* c, double* s) {
  // term holds a^k / k!, and k modulo 4 picks the series and the sign. For |a| below 1 the first
  // term left out is under 1/24!, far below double precision.
  double term = 1, cs = 0, sn = 0;
  for (int k = 0; k < 24; ++k) {
    if (k % 4 == 0) cs += term;
    if (k % 4 == 1) sn += term;
    if (k % 4 == 2) cs -= term;
    if (k % 4 == 3) sn -= term;
    term *= a / (k + 1);
  }
  *c = cs;
  *s = sn;
}

struct window {
  double cx, cy, c, s;
  int cols, rows;
  // The print point under window pixel (u, v).
  void map(double u, double v, double* x, double* y) const {
    // Offsets are taken from the window's middle, so the turn pivots about (cx, cy): with 64
    // columns du runs from -31.5 to 31.5.
    const double du = u - (cols - 1) / 2.0, dv = v - (rows - 1) / 2.0;
    *x = cx + du * c - dv * s;
    *y = cy + du * s + dv * c;
  }
};

// Window points on the foreground, sampled every kStep pixels and along the
// last row and column.
constexpr int kStep = 8;
int points_on(const foreground& fg, const window& w, int* total) {
  int on = 0, n = 0;
  // The min makes the final step land on the last row: 80 rows are sampled at 0, 8, ... 72, 79.
  for (int v = 0;; v = std::min(v + kStep, w.rows - 1)) {
    for (int u = 0;; u = std::min(u + kStep, w.cols - 1)) {
      double x, y;
      w.map(u, v, &x, &y);
      ++n;
      if (fg.at(static_cast<float>(x), static_cast<float>(y))) ++on;
      if (u == w.cols - 1) break;
    }
    if (v == w.rows - 1) break;
  }
  *total = n;
  return on;
}

uint8_t sample(const print& p, double x, double y) {
  // Points outside the print take the value of its nearest edge.
  x = std::clamp(x, 0.0, static_cast<double>(p.width - 1));
  y = std::clamp(y, 0.0, static_cast<double>(p.height - 1));
  // x0 stops at width - 2 so that x1 stays inside. At x = width - 1 fx becomes 1 and the last
  // column is taken whole; a print one pixel wide uses column 0 for both.
  const int x0 = std::min(static_cast<int>(x), p.width - 2 < 0 ? 0 : p.width - 2);
  const int y0 = std::min(static_cast<int>(y), p.height - 2 < 0 ? 0 : p.height - 2);
  const int x1 = std::min(x0 + 1, p.width - 1), y1 = std::min(y0 + 1, p.height - 1);
  const double fx = x - x0, fy = y - y0;
  const auto at = [&](int xx, int yy) { return static_cast<double>(p.px[static_cast<size_t>(yy) * p.width + xx]); };
  const double top = at(x0, y0) + (at(x1, y0) - at(x0, y0)) * fx;
  const double bottom = at(x0, y1) + (at(x1, y1) - at(x0, y1)) * fx;
  const double g = top + (bottom - top) * fy;
  // Adding 0.5 before the cast truncates rounds to the nearest grey value; the clamp brings 255.5
  // back to 255.
  return static_cast<uint8_t>(std::clamp(g + 0.5, 0.0, 255.0));
}

}  // namespace

int load_prints(const std::string& folder, std::vector<print>* out, std::string* error) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) {
    *error = "cannot read the folder " + folder;
    return -1;
  }
  std::string base = fs::path(folder).lexically_normal().filename().string();
  // A trailing slash leaves the file name empty, so "data/uareu/" gets its name from the parent
  // path: "uareu".
  if (base.empty()) base = fs::path(folder).lexically_normal().parent_path().filename().string();
  std::vector<print> prints;
  for (const fs::directory_entry& e : it) {
    if (e.path().extension() != ".pgm") continue;
    const std::string stem = e.path().stem().string();
    const size_t bar = stem.rfind('_');
    // The last underscore splits the name: "f_01_3" is finger "f_01", impression 3. An empty part
    // on either side skips the file.
    if (bar == std::string::npos || bar == 0 || bar + 1 == stem.size()) continue;
    const std::string k = stem.substr(bar + 1);
    // At most six digits also keeps std::stoi below from overflowing.
    if (!std::all_of(k.begin(), k.end(), [](char ch) { return ch >= '0' && ch <= '9'; }) || k.size() > 6) continue;
    print p;
    p.finger = base + "/" + stem.substr(0, bar);
    p.impression = std::stoi(k);
    if (zarvofp_read_pgm(e.path().string(), &p.width, &p.height, &p.px) != 0) {
      *error = "not an 8-bit binary PGM: " + e.path().string();
      return -1;
    }
    prints.push_back(std::move(p));
  }
  std::sort(prints.begin(), prints.end(), [](const print& a, const print& b) {
    return a.finger != b.finger ? a.finger < b.finger : a.impression < b.impression;
  });
  // Appended only once the whole folder has loaded, so a failure leaves *out as it was. Prints
  // already in *out stay in front and are not sorted again.
  for (print& p : prints) out->push_back(std::move(p));
  return 0;
}

bool foreground::at(float x, float y) const {
  // The negated form also rejects NaN. Negative values must be caught before the cast, which would
  // turn -0.5 into block 0.
  if (!(x >= 0) || !(y >= 0)) return false;
  const int bx = static_cast<int>(x) / kBlock, by = static_cast<int>(y) / kBlock;
  if (bx >= blocks_x || by >= blocks_y) return false;
  return on[static_cast<size_t>(by) * blocks_x + bx] != 0;
}

foreground find_foreground(const print& p) {
  // A block on the finger has ridges: a grey spread well above the paper's
  // noise and a mean below blank paper.
  constexpr double kMinSpread = 24.0, kMaxMean = 215.0;
  foreground fg;
  // A partial block at the right or bottom edge is dropped: 500 pixels give 31 blocks, and the
  // last 4 columns count as off the foreground.
  fg.blocks_x = p.width / kBlock;
  fg.blocks_y = p.height / kBlock;
  fg.on.assign(static_cast<size_t>(fg.blocks_x) * fg.blocks_y, 0);
  for (int by = 0; by < fg.blocks_y; ++by)
    for (int bx = 0; bx < fg.blocks_x; ++bx) {
      double sum = 0, sq = 0;
      for (int y = by * kBlock; y < (by + 1) * kBlock; ++y)
        for (int x = bx * kBlock; x < (bx + 1) * kBlock; ++x) {
          const double g = p.px[static_cast<size_t>(y) * p.width + x];
          sum += g;
          sq += g * g;
        }
      const double n = kBlock * kBlock, mean = sum / n;
      // Rounding can push the variance of an even block slightly below 0, which std::sqrt would
      // turn into NaN.
      const double spread = std::sqrt(std::max(0.0, sq / n - mean * mean));
      fg.on[static_cast<size_t>(by) * fg.blocks_x + bx] = spread >= kMinSpread && mean <= kMaxMean;
    }
  return fg;
}

std::vector<uint8_t> crop(const print& p, const foreground& fg, int cols, int rows, float max_angle_deg, uint64_t seed,
                          placement* where) {
  // Draws are used in a fixed order, the angle first, then block, x and y for each try. Changing
  // that order changes the crops a seed gives.
  rng r{seed};
  const double angle = (r.unit() * 2 - 1) * max_angle_deg;
  window w{0, 0, 1, 0, cols, rows};
  turn(angle * 3.14159265358979323846 / 180.0, &w.c, &w.s);
  // Uniform among the fitting positions: a fitting window has its centre on
  // the foreground, so centres drawn uniformly over the foreground blocks
  // are kept when the window fits, the best one kept in case none does.
  std::vector<int> blocks;
  for (int b = 0; b < static_cast<int>(fg.on.size()); ++b)
    if (fg.on[static_cast<size_t>(b)] != 0) blocks.push_back(b);
  constexpr int kTries = 2000;
  window best = w;
  best.cx = p.width / 2.0;
  best.cy = p.height / 2.0;
  // Starting at -1 lets the first try replace the print's centre even with no point on the
  // foreground; the centre is used only when there are no foreground blocks.
  int best_on = -1;
  bool fits = false;
  for (int k = 0; k < kTries && !fits && !blocks.empty(); ++k) {
    const int b = blocks[static_cast<size_t>(r.next() % blocks.size())];
    // b splits into column and row: with 31 blocks per row, b = 33 is column 2, row 1, so cx falls
    // in [32, 48).
    w.cx = (b % fg.blocks_x + r.unit()) * kBlock;
    w.cy = (b / fg.blocks_x + r.unit()) * kBlock;
    int total = 0;
    const int on = points_on(fg, w, &total);
    if (on > best_on) {
      best_on = on;
      best = w;
    }
    fits = on == total;
  }
  std::vector<uint8_t> out(static_cast<size_t>(cols) * rows);
  for (int v = 0; v < rows; ++v)
    for (int u = 0; u < cols; ++u) {
      double x, y;
      best.map(u, v, &x, &y);
      out[static_cast<size_t>(v) * cols + u] = sample(p, x, y);
    }
  if (where != nullptr) *where = {static_cast<float>(best.cx), static_cast<float>(best.cy), static_cast<float>(angle), fits};
  return out;
}

uint64_t crop_seed(uint64_t run_seed, const std::string& finger, int impression, int k) {
  uint64_t h = mix(run_seed);
  for (unsigned char ch : finger) h = mix(h ^ ch);
  h = mix(h ^ static_cast<uint64_t>(impression));
  // The shift binds tighter than the xor, so k is doubled before it is mixed in.
  return mix(h ^ static_cast<uint64_t>(k) << 1);
}

}  // namespace accuracy
