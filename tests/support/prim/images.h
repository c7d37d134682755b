// Test images for the image primitives: a small owned row-major image type,
// a seeded generator, and makers of images whose content is known (flat,
// steps, single pixels, rings, blobs of known area, gratings at known angles,
// noise). Deterministic for a seed.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>
#include <vector>

namespace primkit {

// rows x cols pixels, row-major, no padding (the primitives' raw layout).
template <typename T>
struct image {
  int rows = 0;
  int cols = 0;
  std::vector<T> px;

  image() = default;
  image(int r, int c, T v = T{}) : rows(r), cols(c), px(static_cast<size_t>(r) * static_cast<size_t>(c), v) {}
  // From r * c pixels in row order.
  image(int r, int c, std::vector<T> pixels) : rows(r), cols(c), px(std::move(pixels)) {}
  T& at(int y, int x) { return px[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)]; }
  const T& at(int y, int x) const {
    return px[static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x)];
  }
  T* data() { return px.data(); }
  const T* data() const { return px.data(); }
  size_t size() const { return px.size(); }
  bool operator==(const image& o) const = default;
};

// A copy with every pixel converted by static_cast.
template <typename D, typename S>
image<D> convert(const image<S>& s) {
  image<D> d(s.rows, s.cols);
  for (size_t i = 0; i < s.size(); ++i) d.px[i] = static_cast<D>(s.px[i]);
  return d;
}

// The window of r x c pixels at (y, x) (inside the image).
template <typename T>
image<T> crop(const image<T>& s, int y, int x, int r, int c) {
  image<T> d(r, c);
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) d.at(i, j) = s.at(y + i, x + j);
  return d;
}

// splitmix64: the same sequence on every target.
class rng {
 public:
  explicit rng(uint64_t seed) : s_(seed) {}
  uint64_t next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform integer in lo..hi (inclusive).
  int64_t uniform(int64_t lo, int64_t hi) {
    const uint64_t span = static_cast<uint64_t>(hi - lo) + 1;
    return span == 0 ? static_cast<int64_t>(next()) : lo + static_cast<int64_t>(next() % span);
  }
  // Uniform double in [0, 1).
  double unit() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

 private:
  uint64_t s_;
};

// Rounds a value into T's range (integers round half away from zero and
// saturate; floats are stored as they are).
template <typename T>
T to_pixel(double v) {
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(v);
  } else {
    const double lo = static_cast<double>(std::numeric_limits<T>::min());
    const double hi = static_cast<double>(std::numeric_limits<T>::max());
    return static_cast<T>(std::clamp(std::round(v), lo, hi));
  }
}

// ---- makers ----

template <typename T>
image<T> make_flat(int rows, int cols, T value) {
  return image<T>(rows, cols, value);
}

// levels.size() vertical bands of equal width, left to right (horizontal
// bands, top to bottom, when across_rows): sharp steps between known levels.
template <typename T>
image<T> make_steps(int rows, int cols, const std::vector<T>& levels, bool across_rows = false) {
  image<T> im(rows, cols);
  const int n = static_cast<int>(levels.size());
  const int len = across_rows ? rows : cols;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int p = across_rows ? y : x;
      im.at(y, x) = levels[static_cast<size_t>(std::min(n - 1, p * n / std::max(1, len)))];
    }
  return im;
}

// background everywhere and value at the given (row, col) points.
template <typename T>
image<T> make_points(int rows, int cols, T background, T value, const std::vector<std::pair<int, int>>& points) {
  image<T> im(rows, cols, background);
  for (auto [y, x] : points) im.at(y, x) = value;
  return im;
}

// count distinct points drawn from the seed.
inline std::vector<std::pair<int, int>> random_points(uint64_t seed, int rows, int cols, int count) {
  rng g(seed);
  std::vector<std::pair<int, int>> pts;
  while (static_cast<int>(pts.size()) < count && static_cast<int64_t>(pts.size()) < static_cast<int64_t>(rows) * cols) {
    std::pair<int, int> p{static_cast<int>(g.uniform(0, rows - 1)), static_cast<int>(g.uniform(0, cols - 1))};
    if (std::find(pts.begin(), pts.end(), p) == pts.end()) pts.push_back(p);
  }
  return pts;
}

// Concentric rings around (cy, cx): lo + (hi - lo) * (1 + cos(2 pi r / period)) / 2,
// r the distance of the pixel centre; hi at the centre.
template <typename T>
image<T> make_rings(int rows, int cols, double cy, double cx, double period, double lo, double hi) {
  image<T> im(rows, cols);
  const double two_pi = 6.283185307179586;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const double r = std::hypot(y - cy, x - cx);
      im.at(y, x) = to_pixel<T>(lo + (hi - lo) * (1.0 + std::cos(two_pi * r / period)) / 2.0);
    }
  return im;
}

// A straight sinusoidal grating whose ridges (lines of equal value) run at
// angle_deg, measured from the column axis toward the downward row axis (the
// orientation maps' convention): lo + (hi - lo) * (1 + cos(2 pi d / period + phase)) / 2,
// d the signed distance across the ridges, -x sin a + y cos a.
template <typename T>
image<T> make_grating(int rows, int cols, double angle_deg, double period, double lo, double hi, double phase = 0) {
  image<T> im(rows, cols);
  const double a = angle_deg * 3.141592653589793 / 180.0;
  const double two_pi = 6.283185307179586;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const double d = -x * std::sin(a) + y * std::cos(a);
      im.at(y, x) = to_pixel<T>(lo + (hi - lo) * (1.0 + std::cos(two_pi * d / period + phase)) / 2.0);
    }
  return im;
}

// Uniform noise in lo..hi (integers inclusive; floats in [lo, hi)).
template <typename T>
image<T> make_noise(uint64_t seed, int rows, int cols, double lo, double hi) {
  image<T> im(rows, cols);
  rng g(seed);
  for (auto& p : im.px) {
    if constexpr (std::is_floating_point_v<T>) {
      p = static_cast<T>(lo + (hi - lo) * g.unit());
    } else {
      p = static_cast<T>(g.uniform(static_cast<int64_t>(lo), static_cast<int64_t>(hi)));
    }
  }
  return im;
}

// make_grating(rows, cols, angle_deg, period, lo, hi) with uniform integer
// noise of 0..noise added to every pixel (no clamping).
template <typename T>
image<T> make_noisy_grating(uint64_t seed, int rows, int cols, double angle_deg, double period, double lo, double hi,
                            int noise) {
  image<T> g = make_grating<T>(rows, cols, angle_deg, period, lo, hi);
  const image<T> n = make_noise<T>(seed, rows, cols, 0, noise);
  for (size_t i = 0; i < g.size(); ++i) g.px[i] = static_cast<T>(g.px[i] + n.px[i]);
  return g;
}

// Filled discs (pixel centres within radius) of value on background.
struct blob {
  int cy, cx, radius;
  int area;  // pixels set
};

// Draws one disc and returns its blob (area counted inside the image).
template <typename T>
blob draw_disc(image<T>& im, int cy, int cx, int radius, T value) {
  blob b{cy, cx, radius, 0};
  for (int y = cy - radius; y <= cy + radius; ++y)
    for (int x = cx - radius; x <= cx + radius; ++x) {
      if (y < 0 || x < 0 || y >= im.rows || x >= im.cols) continue;
      if ((y - cy) * (y - cy) + (x - cx) * (x - cx) > radius * radius) continue;
      im.at(y, x) = value;
      ++b.area;
    }
  return b;
}

// Up to count discs of radius rmin..rmax drawn from the seed, wholly inside
// the image and apart by at least gap background pixels (so no two touch,
// not even diagonally, for gap >= 1). The blobs placed are appended to *out.
template <typename T>
image<T> make_blobs(uint64_t seed, int rows, int cols, int count, int rmin, int rmax, T background, T value,
                    std::vector<blob>* out, int gap = 2) {
  image<T> im(rows, cols, background);
  rng g(seed);
  std::vector<blob> placed;
  for (int tries = 0; tries < 200 * count && static_cast<int>(placed.size()) < count; ++tries) {
    const int r = static_cast<int>(g.uniform(rmin, rmax));
    if (2 * r + 1 > rows || 2 * r + 1 > cols) continue;
    const int cy = static_cast<int>(g.uniform(r, rows - 1 - r));
    const int cx = static_cast<int>(g.uniform(r, cols - 1 - r));
    bool clear = true;
    for (const auto& b : placed) {
      const double d = std::hypot(cy - b.cy, cx - b.cx);
      if (d < r + b.radius + gap + 1.5) clear = false;
    }
    if (!clear) continue;
    placed.push_back(draw_disc(im, cy, cx, r, value));
  }
  if (out != nullptr) out->insert(out->end(), placed.begin(), placed.end());
  return im;
}

}  // namespace primkit
