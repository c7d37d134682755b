// Impressions: one touch of a master on a small sensor window.
#include <cmath>

#include "sim/fingergen/fg_internal.h"
#include "sim/fingergen/fingergen.h"

namespace fingergen {

using namespace detail;

namespace {

enum stream : uint64_t { s_place = 101, s_elastic, s_contact, s_skin, s_noise, s_background };

constexpr double k_deg = k_pi / 180.0;

bool finite_in(double v, double lo, double hi) { return v >= lo && v <= hi; }  // false for NaN

bool params_ok(const master& m, const impression_params& p) {
  const size_t n = static_cast<size_t>(m.width) * static_cast<size_t>(m.height);
  if (m.width <= 0 || m.height <= 0 || m.ridge.size() != n || m.mask.size() != n) return false;
  if (p.width < 1 || p.width > 2048 || p.height < 1 || p.height > 2048) return false;
  if (!finite_in(p.max_rotation_deg, 0, 180) || !finite_in(p.pressure, 0.2, 2.0) || !finite_in(p.noise, 0, 0.5) ||
      !finite_in(p.elastic, 0, 3)) {
    return false;
  }
  if (p.cond != condition::normal && p.cond != condition::dry && p.cond != condition::wet) return false;
  if (p.fixed_placement && (!finite_in(p.place.angle_deg, -360, 360) || !finite_in(p.place.cx, -1e5, 1e5) ||
                            !finite_in(p.place.cy, -1e5, 1e5))) {
    return false;
  }
  return true;
}

placement choose_placement(const master& m, const impression_params& p) {
  if (p.fixed_placement) return p.place;
  rng r(p.seed, s_place);
  placement pl{};
  pl.angle_deg = static_cast<float>(r.range(-p.max_rotation_deg, p.max_rotation_deg));
  // Anywhere on the fingertip: a random master point inside the outline.
  pl.cx = m.pad_cx;
  pl.cy = m.pad_cy;
  for (int tries = 0; tries < 256; ++tries) {
    const int x = r.below(m.width), y = r.below(m.height);
    if (m.mask[static_cast<size_t>(y) * m.width + x]) {
      pl.cx = static_cast<float>(x + r.uniform() - 0.5);
      pl.cy = static_cast<float>(y + r.uniform() - 0.5);
      break;
    }
  }
  return pl;
}

// The mask as a soft 0..1 value at a master point.
float mask_at(const master& m, float x, float y) {
  const int ix = static_cast<int>(std::floor(x)), iy = static_cast<int>(std::floor(y));
  if (ix < -1 || iy < -1 || ix >= m.width || iy >= m.height) return 0.0f;
  const auto v = [&](int xx, int yy) -> float {
    if (xx < 0 || yy < 0 || xx >= m.width || yy >= m.height) return 0.0f;
    return m.mask[static_cast<size_t>(yy) * m.width + xx] ? 1.0f : 0.0f;
  };
  const float fx = x - static_cast<float>(ix), fy = y - static_cast<float>(iy);
  const float top = v(ix, iy) + (v(ix + 1, iy) - v(ix, iy)) * fx;
  const float bot = v(ix, iy + 1) + (v(ix + 1, iy + 1) - v(ix, iy + 1)) * fx;
  return top + (bot - top) * fy;
}

// 3x3 binomial blur inside the window, edges clamped.
void blur3(std::vector<float>& img, int w, int h) {
  std::vector<float> src = img;
  const auto at = [&](int x, int y) {
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    return src[static_cast<size_t>(y) * w + x];
  };
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float s = 4.0f * at(x, y) + 2.0f * (at(x - 1, y) + at(x + 1, y) + at(x, y - 1) + at(x, y + 1)) +
                      (at(x - 1, y - 1) + at(x + 1, y - 1) + at(x - 1, y + 1) + at(x + 1, y + 1));
      img[static_cast<size_t>(y) * w + x] = s / 16.0f;
    }
  }
}

}  // namespace

namespace detail {

void render_grey(impression& imp, double noise, uint64_t seed) {
  const int w = imp.width, h = imp.height;
  rng r(seed, s_background);
  // Uneven background and per-column offsets, as a capacitive array shows.
  const noise_field shade(r, 0, 0, w, h, 40.0);
  std::vector<double> column(static_cast<size_t>(w));
  for (double& c : column) c = r.range(-2.0, 2.0);
  rng n(seed, s_noise);
  imp.grey.resize(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const double bg = 228.0 + 10.0 * shade.at(x, y) + column[static_cast<size_t>(x)];
      // Off the finger the noise is added here; on it, depth carries it already.
      const double v = imp.contact[i] ? bg - 200.0 * imp.depth[i] : bg + 255.0 * noise * n.normal();
      imp.grey[i] = to_byte(v);
    }
  }
}

}  // namespace detail

void window_to_master(const placement& p, int w, int h, float u, float v, float* mx, float* my) {
  const double a = p.angle_deg * k_deg, c = det_cos(a), s = det_sin(a);
  const double dx = u - 0.5 * (w - 1), dy = v - 0.5 * (h - 1);
  *mx = static_cast<float>(p.cx + (c * dx - s * dy));
  *my = static_cast<float>(p.cy + (s * dx + c * dy));
}

void master_to_window(const placement& p, int w, int h, float mx, float my, float* u, float* v) {
  const double a = p.angle_deg * k_deg, c = det_cos(a), s = det_sin(a);
  const double dx = mx - p.cx, dy = my - p.cy;
  *u = static_cast<float>(0.5 * (w - 1) + (c * dx + s * dy));
  *v = static_cast<float>(0.5 * (h - 1) + (-s * dx + c * dy));
}

impression make_impression(const master& m, const impression_params& p) {
  impression imp;
  if (!params_ok(m, p)) return imp;
  const int w = p.width, h = p.height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  imp.width = w;
  imp.height = h;
  imp.place = choose_placement(m, p);
  imp.depth.assign(n, 0.0f);
  imp.contact.assign(n, 0);

  const double a = imp.place.angle_deg * k_deg, ca = det_cos(a), sa = det_sin(a);
  const double hw = 0.5 * (w - 1), hh = 0.5 * (h - 1);

  // Elastic distortion: a smooth displacement that is nil at the window centre
  // and grows with the distance from it (the skin is held where it presses).
  rng er(p.seed, s_elastic);
  const noise_field ex(er, -hw, -hh, w, h, 48.0), ey(er, -hw, -hh, w, h, 48.0);
  // Contact: the pressed part of the pad grows with pressure and moves a little.
  rng cr(p.seed, s_contact);
  const double reach = clampd(0.62 + 0.5 * p.pressure, 0.3, 1.6);  // about the whole outline at pressure 1
  const double pcx = m.pad_cx + cr.range(-0.05, 0.05) * m.pad_rx, pcy = m.pad_cy + cr.range(-0.03, 0.06) * m.pad_ry;
  const double prx = reach * m.pad_rx, pry = reach * m.pad_ry;
  const noise_field edge(cr, -hw, -hh, w, h, 24.0);
  // Skin: ridge width and contrast follow pressure; dry skin breaks the ridges,
  // wet skin fills the valleys.
  rng sr(p.seed, s_skin);
  double level = clampd(0.5 - 0.12 * (p.pressure - 1.0), 0.3, 0.7);
  double contrast = clampd(0.6 + 0.35 * p.pressure, 0.4, 1.0);
  if (p.cond == condition::dry) {
    level += 0.12;
    contrast *= 0.85;
  } else if (p.cond == condition::wet) {
    level -= 0.15;
  }
  const noise_field breaks(sr, -hw, -hh, w, h, 4.0);
  const noise_field puddles(sr, -hw, -hh, w, h, 9.0);
  rng nr(p.seed, s_noise);

  std::vector<float> soft(n, 0.0f);
  for (int v = 0; v < h; ++v) {
    for (int u = 0; u < w; ++u) {
      const size_t i = static_cast<size_t>(v) * w + u;
      const double ox = u - hw, oy = v - hh;
      const double r2 = (ox * ox + oy * oy) / (60.0 * 60.0);
      const double amp = 1.2 * p.elastic * (r2 < 2.0 ? r2 : 2.0);
      const double dx = ox + amp * ex.at(ox, oy), dy = oy + amp * ey.at(ox, oy);
      const float mx = static_cast<float>(imp.place.cx + (ca * dx - sa * dy));
      const float my = static_cast<float>(imp.place.cy + (sa * dx + ca * dy));
      const double qx = (mx - pcx) / prx, qy = (my - pcy) / pry;
      const double rho = std::sqrt(qx * qx + qy * qy) + 0.04 * edge.at(ox, oy);
      const double c = mask_at(m, mx, my) * smoothstep((1.0 - rho) / 0.03);
      soft[i] = static_cast<float>(c);
      if (c < 0.5) continue;
      imp.contact[i] = 1;
      const double ridge = sample_bilinear(m.ridge.data(), m.width, m.height, mx, my, 0.0f);
      double d = smoothstep((ridge - level) / 0.8 + 0.5);
      if (p.cond == condition::dry) d *= 1.0 - 0.9 * smoothstep((breaks.at(ox, oy) - 0.05) / 0.25);
      if (p.cond == condition::wet) {
        const double fill = 0.75 * smoothstep((puddles.at(ox, oy) + 0.05) / 0.3);
        d = d > fill ? d : fill;
      }
      imp.depth[i] = static_cast<float>(d);
    }
  }
  // The sensor's own spread (each pixel's field reaches its neighbours), and
  // more of it under a film of water.
  blur3(imp.depth, w, h);
  if (p.cond == condition::wet) blur3(imp.depth, w, h);
  for (size_t i = 0; i < n; ++i) {
    if (!imp.contact[i]) {
      imp.depth[i] = 0.0f;
      continue;
    }
    // Ridges fade towards the edge of the contact; noise on top.
    const double edge_fade = smoothstep((soft[i] - 0.5) / 0.5);
    const double d = contrast * edge_fade * imp.depth[i] + p.noise * nr.normal();
    imp.depth[i] = static_cast<float>(clampd(d, 0.0, 1.0));
  }
  render_grey(imp, p.noise, p.seed);
  return imp;
}

}  // namespace fingergen
