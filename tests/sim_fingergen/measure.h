// Plain reference measures for the generator's tests: a gradient orientation
// estimator, a spectral period estimator, overlap correlation of two
// impressions through their placements, minutiae by thinning and crossing
// number, and a byte hash for the golden outputs. Written independently of the
// generator (standard maths), so they check it rather than restate it.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/codec.h"
#include "sim/fingergen/fingergen.h"

namespace fgtest {

constexpr double k_pi = 3.14159265358979323846;

// Difference of two orientations (mod pi), radians in [0, pi/2].
inline double orient_diff(double a, double b) {
  double d = std::fmod(std::fabs(a - b), k_pi);
  return d > k_pi / 2 ? k_pi - d : d;
}

// Ridge direction of the block [x0, x0+n) x [y0, y0+n) from Sobel gradients
// averaged in doubled angle. `coherence` (0..1) says how clear it is.
inline double block_orientation(const std::vector<float>& img, int w, int x0, int y0, int n, double* coherence) {
  double gxx = 0, gyy = 0, gxy = 0;
  for (int y = y0; y < y0 + n; ++y) {
    for (int x = x0; x < x0 + n; ++x) {
      const auto p = [&](int dx, int dy) { return static_cast<double>(img[static_cast<size_t>(y + dy) * w + x + dx]); };
      const double gx = (p(1, -1) + 2 * p(1, 0) + p(1, 1)) - (p(-1, -1) + 2 * p(-1, 0) + p(-1, 1));
      const double gy = (p(-1, 1) + 2 * p(0, 1) + p(1, 1)) - (p(-1, -1) + 2 * p(0, -1) + p(1, -1));
      gxx += gx * gx;
      gyy += gy * gy;
      gxy += gx * gy;
    }
  }
  if (coherence) {
    const double s = gxx + gyy;
    *coherence = s > 0 ? std::sqrt((gxx - gyy) * (gxx - gyy) + 4 * gxy * gxy) / s : 0;
  }
  // The gradient runs across the ridges; the ridges turn a quarter from it.
  double a = 0.5 * std::atan2(2 * gxy, gxx - gyy) + k_pi / 2;
  return std::fmod(a + k_pi, k_pi);
}

// Doubled-angle mean of a per-pixel orientation field over a block.
inline double block_mean_orientation(const std::vector<float>& field, int w, int x0, int y0, int n) {
  double s = 0, c = 0;
  for (int y = y0; y < y0 + n; ++y) {
    for (int x = x0; x < x0 + n; ++x) {
      const double a = field[static_cast<size_t>(y) * w + x];
      s += std::sin(2 * a);
      c += std::cos(2 * a);
    }
  }
  return std::fmod(0.5 * std::atan2(s, c) + k_pi, k_pi);
}

inline double block_mean(const std::vector<float>& field, int w, int x0, int y0, int n) {
  double s = 0;
  for (int y = y0; y < y0 + n; ++y) {
    for (int x = x0; x < x0 + n; ++x) s += field[static_cast<size_t>(y) * w + x];
  }
  return s / (static_cast<double>(n) * n);
}

// Ridge period of a block from the peak of its Hann-windowed power spectrum,
// searched over periods 4..16 px and directions within 15 degrees of the
// normal of `ridge_dir`.
inline double block_period(const std::vector<float>& img, int w, int x0, int y0, int n, double ridge_dir) {
  std::vector<double> v(static_cast<size_t>(n) * n);
  double mean = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) mean += img[static_cast<size_t>(y0 + y) * w + x0 + x];
  }
  mean /= static_cast<double>(n) * n;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const double wy = 0.5 - 0.5 * std::cos(2 * k_pi * (y + 0.5) / n), wx = 0.5 - 0.5 * std::cos(2 * k_pi * (x + 0.5) / n);
      v[static_cast<size_t>(y) * n + x] = wx * wy * (img[static_cast<size_t>(y0 + y) * w + x0 + x] - mean);
    }
  }
  // Project onto each trial direction in bins of a quarter pixel, then look
  // for the strongest frequency of that signature.
  constexpr double k_bin = 0.25;
  const int nbins = static_cast<int>(2 * n / k_bin) + 4;
  std::vector<double> sig(static_cast<size_t>(nbins));
  double best = 0, best_t = 0;
  for (int da = -15; da <= 15; da += 3) {
    const double a = ridge_dir + k_pi / 2 + da * k_pi / 180;
    const double nx = std::cos(a), ny = std::sin(a);
    std::fill(sig.begin(), sig.end(), 0.0);
    for (int y = 0; y < n; ++y) {
      for (int x = 0; x < n; ++x) {
        const double s = (x - n / 2.0) * nx + (y - n / 2.0) * ny;
        sig[static_cast<size_t>(std::lround(s / k_bin) + nbins / 2)] += v[static_cast<size_t>(y) * n + x];
      }
    }
    // Power at period t by a phase recurrence over the bins.
    // (The innermost loop of the tests: it reads the bins through a plain
    // pointer, which unoptimised builds run far faster than operator[].)
    const double* bins = sig.data();
    const auto power = [&](double t) {
      const double step = 2 * k_pi * k_bin / t;
      const double wr = std::cos(step), wi = std::sin(step);
      double zr = std::cos(step * (-nbins / 2)), zi = std::sin(step * (-nbins / 2));
      double re = 0, im = 0;
      for (int k = 0; k < nbins; ++k) {
        re += bins[k] * zr;
        im += bins[k] * zi;
        const double nr = zr * wr - zi * wi;
        zi = zr * wi + zi * wr;
        zr = nr;
      }
      return re * re + im * im;
    };
    // A coarse scan, then a fine one around its peak.
    double coarse_t = 4.0, coarse_p = -1;
    for (double t = 4.0; t <= 16.0; t += 0.25) {
      const double pw = power(t);
      if (pw > coarse_p) coarse_p = pw, coarse_t = t;
    }
    for (double t = coarse_t - 0.25; t <= coarse_t + 0.25; t += 0.025) {
      const double pw = power(t);
      if (pw > best) best = pw, best_t = t;
    }
  }
  return best_t;
}

inline double sample(const std::vector<uint8_t>& img, int w, int h, double x, double y) {
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  const double fx = x - ix, fy = y - iy;
  const auto at = [&](int xx, int yy) { return static_cast<double>(img[static_cast<size_t>(yy) * w + xx]); };
  if (ix < 0 || iy < 0 || ix + 1 >= w || iy + 1 >= h) return -1;
  return (1 - fy) * ((1 - fx) * at(ix, iy) + fx * at(ix + 1, iy)) + fy * ((1 - fx) * at(ix, iy + 1) + fx * at(ix + 1, iy + 1));
}

// Pearson correlation of the grey values of a and b over their common area:
// each pixel of a is carried to the master by a's placement and back into b
// by b's. *overlap gets the number of pixels compared.
inline double overlap_correlation(const fingergen::impression& a, const fingergen::impression& b, int* overlap) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int v = 0; v < a.height; ++v) {
    for (int u = 0; u < a.width; ++u) {
      if (!a.contact[static_cast<size_t>(v) * a.width + u]) continue;
      float mx, my, ub, vb;
      fingergen::window_to_master(a.place, a.width, a.height, static_cast<float>(u), static_cast<float>(v), &mx, &my);
      fingergen::master_to_window(b.place, b.width, b.height, mx, my, &ub, &vb);
      const int iu = static_cast<int>(std::lround(ub)), iv = static_cast<int>(std::lround(vb));
      if (iu < 0 || iv < 0 || iu >= b.width || iv >= b.height || !b.contact[static_cast<size_t>(iv) * b.width + iu]) continue;
      const double gb = sample(b.grey, b.width, b.height, ub, vb);
      if (gb < 0) continue;
      const double ga = a.grey[static_cast<size_t>(v) * a.width + u];
      sa += ga;
      sb += gb;
      saa += ga * ga;
      sbb += gb * gb;
      sab += ga * gb;
      ++n;
    }
  }
  *overlap = n;
  if (n < 2) return 0;
  const double cov = sab - sa * sb / n, va = saa - sa * sa / n, vb = sbb - sb * sb / n;
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

// Zhang-Suen thinning of a binary image (1 = ridge), in place.
inline void thin(std::vector<uint8_t>& b, int w, int h) {
  bool changed = true;
  std::vector<size_t> del;
  while (changed) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      del.clear();
      for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
          if (!b[static_cast<size_t>(y) * w + x]) continue;
          const auto p = [&](int dx, int dy) { return static_cast<int>(b[static_cast<size_t>(y + dy) * w + x + dx]); };
          // Neighbours p2..p9 clockwise from north.
          const int n[8] = {p(0, -1), p(1, -1), p(1, 0), p(1, 1), p(0, 1), p(-1, 1), p(-1, 0), p(-1, -1)};
          int count = 0, trans = 0;
          for (int i = 0; i < 8; ++i) {
            count += n[i];
            trans += (n[i] == 0 && n[(i + 1) % 8] == 1);
          }
          if (count < 2 || count > 6 || trans != 1) continue;
          const bool ok = pass == 0 ? (n[0] * n[2] * n[4] == 0 && n[2] * n[4] * n[6] == 0)
                                    : (n[0] * n[2] * n[6] == 0 && n[0] * n[4] * n[6] == 0);
          if (ok) del.push_back(static_cast<size_t>(y) * w + x);
        }
      }
      for (size_t i : del) b[i] = 0;
      changed = changed || !del.empty();
    }
  }
}

// Crossing number of a skeleton pixel: 1 at a ridge ending, 3 at a fork.
inline int crossing_number(const std::vector<uint8_t>& b, int w, int x, int y) {
  const auto p = [&](int dx, int dy) { return static_cast<int>(b[static_cast<size_t>(y + dy) * w + x + dx]); };
  const int n[8] = {p(0, -1), p(1, -1), p(1, 0), p(1, 1), p(0, 1), p(-1, 1), p(-1, 0), p(-1, -1)};
  int s = 0;
  for (int i = 0; i < 8; ++i) s += std::abs(n[i] - n[(i + 1) % 8]);
  return s / 2;
}

// FNV-1a over bytes; floats are hashed through their little-endian bits.
struct hasher {
  uint64_t h = 0xCBF29CE484222325ull;
  void bytes(const uint8_t* p, size_t n) {
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001B3ull;
  }
  void u8s(const std::vector<uint8_t>& v) { bytes(v.data(), v.size()); }
  void floats(const std::vector<float>& v) {
    for (float f : v) {
      uint8_t b[4];
      yk_put_lef32(b, f);
      bytes(b, 4);
    }
  }
  void i32(int32_t v) {
    uint8_t b[4];
    yk_put_le32(b, static_cast<uint32_t>(v));
    bytes(b, 4);
  }
  void f32(float v) {
    uint8_t b[4];
    yk_put_lef32(b, v);
    bytes(b, 4);
  }
};

}  // namespace fgtest
