// Master prints: pattern layout, orientation and period models, fingertip
// outline, and ridge growth by iterated oriented Gabor filtering.
#include <cmath>
#include <initializer_list>

#include "sim/fingergen/fg_internal.h"
#include "sim/fingergen/fingergen.h"
#include "sim/fingergen/gabor_growth.h"

namespace fingergen {

using namespace detail;

namespace {

// Random streams of one master seed; each use has its own, so changing one
// part of the model leaves the others as they were. Every draw is its own
// statement or declarator: two draws in one call's arguments would be taken in
// an order that differs between compilers.
enum stream : uint64_t { s_class = 1, s_layout, s_perturb, s_period, s_outline, s_growth, s_width, s_crease, s_pore };

struct model {
  pattern cls = pattern::arch;
  std::vector<singular_point> cores, deltas;
  // Each core's angular warp: flatter around its axis (where the loop opens),
  // so the arms of a loop run parallel instead of fanning out.
  std::vector<double> core_axis;
  double core_warp = 0;
  double cx = 0, cy = 0, rx = 1, ry = 1;  // fingertip outline
  double bend = 0, bend_y = 0;            // extra curvature towards the tip, above bend_y
  double arch_amp = 0, arch_y = 0;        // the hump of an arch
  noise_field perturb;
  double perturb_amp = 0;
  noise_field period_noise;
  double pmin = 7, pmax = 11, period_tilt = 0;
  noise_field outline;
};

// Population shares of the classes, in per mille (arches are rare, loops common).
constexpr int k_class_share[k_pattern_count] = {50, 60, 320, 300, 190, 80};

}  // namespace

pattern master_class(uint64_t seed) {
  rng r(seed, s_class);
  int t = r.below(1000);
  for (int c = 0; c < k_pattern_count; ++c) {
    if (t < k_class_share[c]) return static_cast<pattern>(c);
    t -= k_class_share[c];
  }
  return pattern::right_loop;
}

namespace {

void place_singular_points(model& m, rng& r) {
  const double rx = m.rx, ry = m.ry;
  const auto pt = [](double x, double y) { return singular_point{static_cast<float>(x), static_cast<float>(y)}; };
  switch (m.cls) {
    case pattern::arch:
      m.arch_y = m.cy + r.range(-0.05, 0.2) * ry;
      m.arch_amp = r.range(1.0, 1.8);
      break;
    case pattern::tented_arch: {
      const double x = m.cx + r.range(-0.1, 0.1) * rx, y = m.cy + r.range(-0.15, 0.1) * ry;
      m.cores.push_back(pt(x, y));
      const double ddx = r.range(-0.04, 0.04) * rx, ddy = r.range(0.2, 0.3) * ry;
      m.deltas.push_back(pt(x + ddx, y + ddy));
      break;
    }
    case pattern::left_loop:
    case pattern::right_loop: {
      // A left loop opens to the left: its delta lies to the right of the core.
      const double side = m.cls == pattern::left_loop ? 1.0 : -1.0;
      const double x = m.cx + side * r.range(-0.15, 0.1) * rx, y = m.cy + r.range(-0.25, 0.05) * ry;
      m.cores.push_back(pt(x, y));
      const double ddx = side * r.range(0.3, 0.6) * rx, ddy = r.range(0.4, 0.65) * ry;
      m.deltas.push_back(pt(x + ddx, y + ddy));
      break;
    }
    case pattern::whorl:
    case pattern::twin_loop: {
      const double x = m.cx + r.range(-0.1, 0.1) * rx, y = m.cy + r.range(-0.2, 0.05) * ry;
      double dx, dy;
      if (m.cls == pattern::whorl) {
        dx = r.range(-0.04, 0.04) * rx;
        dy = r.range(0.05, 0.1) * ry;
      } else {
        dx = r.range(0.1, 0.18) * rx;
        if (r.below(2) == 0) dx = -dx;
        dy = r.range(0.08, 0.14) * ry;
      }
      m.cores.push_back(pt(x - dx, y - dy));
      m.cores.push_back(pt(x + dx, y + dy));
      const double ddy = r.range(0.4, 0.55) * ry;
      const double left_dx = r.range(0.5, 0.7) * rx, left_dy = r.range(-0.05, 0.05) * ry;
      const double right_dx = r.range(0.5, 0.7) * rx, right_dy = r.range(-0.05, 0.05) * ry;
      m.deltas.push_back(pt(x - left_dx, y + ddy + left_dy));
      m.deltas.push_back(pt(x + right_dx, y + ddy + right_dy));
      break;
    }
  }
  // The curvature towards the tip starts just above the highest core.
  double top = m.cores.empty() ? m.arch_y : m.cores[0].y;
  for (const singular_point& c : m.cores) top = c.y < top ? c.y : top;
  m.bend_y = top - 0.1 * ry;
  m.bend = r.range(1.0, 1.6);
}

// The orientation model at (x, y); `skip` leaves that core's own term out.
double model_orientation(const model& m, double x, double y, int skip = -1) {
  double a = 0.0;
  for (size_t k = 0; k < m.cores.size(); ++k) {
    if (static_cast<int>(k) == skip) continue;
    const singular_point& c = m.cores[k];
    const double phi = det_atan2(y - c.y, x - c.x);
    const double axis = k < m.core_axis.size() ? m.core_axis[k] : 0.0;
    a += 0.5 * (phi - m.core_warp * det_sin(phi - axis));
  }
  for (const singular_point& d : m.deltas) a -= 0.5 * det_atan2(y - d.y, x - d.x);
  if (m.cls == pattern::arch) {
    // Slope of a hump that rises towards the middle and flattens above and below.
    const double u = (x - m.cx) / (0.45 * m.rx);
    const double t = (y - m.arch_y) / (0.5 * m.ry);
    a += det_atan2(m.arch_amp * det_exp(-0.5 * t * t) * u * det_exp(-0.5 * u * u), 1.0);
  }
  // Towards the tip the ridges follow the outline.
  const double b = smoothstep((m.bend_y - y) / (0.7 * m.ry));
  a += det_atan2(m.bend * b * (x - m.cx) / m.rx, 1.0);
  // Perturbation near a singular point would swing a loop's axis (twice the
  // angle), so it fades in with the distance from the nearest one.
  double near = 1.0;
  for (const std::vector<singular_point>* v : {&m.cores, &m.deltas}) {
    for (const singular_point& c : *v) {
      const double d = std::sqrt((x - c.x) * (x - c.x) + (y - c.y) * (y - c.y)) / (0.5 * m.rx);
      const double f = smoothstep(d);
      near = f < near ? f : near;
    }
  }
  a += near * m.perturb_amp * m.perturb.at(x, y);
  return wrap_pi(a);
}

// A core's axis is the one ray on which the ridges run radially: where the
// core's own half angle plus the rest of the field equals the ray's angle.
void set_core_axes(model& m, rng& r) {
  m.core_warp = 0.0;
  m.core_axis.assign(m.cores.size(), 0.0);
  std::vector<double> axes;
  for (size_t k = 0; k < m.cores.size(); ++k) {
    axes.push_back(2.0 * model_orientation(m, m.cores[k].x, m.cores[k].y, static_cast<int>(k)));
  }
  m.core_axis = axes;
  const bool loop = m.cls == pattern::left_loop || m.cls == pattern::right_loop || m.cls == pattern::twin_loop;
  m.core_warp = loop ? r.range(0.6, 0.9) : r.range(0.1, 0.3);
}

double model_period(const model& m, double x, double y) {
  const double t = clampd(0.5 + 0.9 * m.period_noise.at(x, y) + m.period_tilt * (y - m.cy) / m.ry, 0.0, 1.0);
  return m.pmin + (m.pmax - m.pmin) * t;
}

// Distance measure of the outline: below 1 inside. The top is an ellipse, the
// lower half a squarer superellipse, as the sides of a finger run straight.
double outline_rho(const model& m, double x, double y) {
  const double dx = (x - m.cx) / m.rx, dy = (y - m.cy) / m.ry;
  double rho;
  if (dy <= 0.0) {
    rho = std::sqrt(dx * dx + dy * dy);
  } else {
    rho = std::sqrt(std::sqrt(dx * dx * dx * dx + dy * dy * dy * dy));
  }
  return rho + 0.03 * m.outline.at(x, y);
}

// 5-tap Gaussian (sigma about 0.85) along rows then columns, edges clamped.
void blur5(std::vector<float>& img, int w, int h) {
  constexpr float k[5] = {0.0363f, 0.2403f, 0.4468f, 0.2403f, 0.0363f};
  std::vector<float> tmp(img.size());
  const auto clampi = [](int v, int hi) { return v < 0 ? 0 : (v > hi ? hi : v); };
  for (int y = 0; y < h; ++y) {
    const float* row = &img[static_cast<size_t>(y) * w];
    for (int x = 0; x < w; ++x) {
      float s = 0.0f;
      for (int j = 0; j < 5; ++j) s += k[j] * row[clampi(x + j - 2, w - 1)];
      tmp[static_cast<size_t>(y) * w + x] = s;
    }
  }
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float s = 0.0f;
      for (int j = 0; j < 5; ++j) s += k[j] * tmp[static_cast<size_t>(clampi(y + j - 2, h - 1)) * w + x];
      img[static_cast<size_t>(y) * w + x] = s;
    }
  }
}

// Creases: thin pale lines across the ridges where the skin folds.
void add_creases(std::vector<float>& bin, int w, int h, const model& m, uint64_t seed) {
  rng r(seed, s_crease);
  static constexpr int k_share[4] = {45, 30, 17, 8};  // percent with 0, 1, 2, 3 creases
  int t = r.below(100), count = 0;
  while (count < 3 && t >= k_share[count]) t -= k_share[count++];
  for (int c = 0; c < count; ++c) {
    const double px = m.cx + r.range(-0.6, 0.6) * m.rx, py = m.cy + r.range(-0.3, 0.8) * m.ry;
    double ang = r.range(-0.5, 0.5);
    if (r.below(4) == 0) ang += k_pi / 2.0;  // now and then along the finger
    const double ux = det_cos(ang), uy = det_sin(ang);
    const double half_len = r.range(0.15, 0.6) * m.rx, width = r.range(0.9, 2.0), depth = r.range(0.4, 0.85);
    const double bow = r.range(-1.0, 1.0) * 8.0 / (half_len * half_len);  // sagitta up to 8 px
    const double reach = half_len + 12.0;
    const int x0 = static_cast<int>(clampd(px - reach, 0, w - 1)), x1 = static_cast<int>(clampd(px + reach, 0, w - 1));
    const int y0 = static_cast<int>(clampd(py - reach, 0, h - 1)), y1 = static_cast<int>(clampd(py + reach, 0, h - 1));
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        const double along = (x - px) * ux + (y - py) * uy;
        const double across = -(x - px) * uy + (y - py) * ux - bow * along * along;
        if (std::fabs(along) > half_len || std::fabs(across) > 3.0 * width) continue;
        const double fade = smoothstep((half_len - std::fabs(along)) / (0.3 * half_len));
        const double q = across / width;
        float& v = bin[static_cast<size_t>(y) * w + x];
        v = static_cast<float>(v * (1.0 - depth * fade * det_exp(-0.5 * q * q)));
      }
    }
  }
}

// Pores: small dips on the ridge crests, a few pixels apart along each ridge.
void add_pores(std::vector<float>& ridge, int w, int h, uint64_t seed) {
  rng r(seed, s_pore);
  const int count = static_cast<int>(static_cast<double>(w) * h / 90.0);
  for (int i = 0; i < count; ++i) {
    const int x = 1 + r.below(w - 2), y = 1 + r.below(h - 2);
    const float depth = static_cast<float>(r.range(0.15, 0.4));
    if (ridge[static_cast<size_t>(y) * w + x] < 0.85f) continue;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        const float f = (dx == 0 && dy == 0) ? 1.0f : (dx == 0 || dy == 0 ? 0.45f : 0.2f);
        ridge[static_cast<size_t>(y + dy) * w + x + dx] *= 1.0f - depth * f;
      }
    }
  }
}

bool params_ok(const master_params& p) {
  return p.width >= 32 && p.width <= 2048 && p.height >= 32 && p.height <= 2048 && p.pattern_class >= -1 &&
         p.pattern_class < k_pattern_count && p.period_min >= 4.0f && p.period_max <= 20.0f &&
         p.period_min <= p.period_max;
}

}  // namespace

master make_master(const master_params& p) {
  master out;
  if (!params_ok(p)) return out;
  const int w = p.width, h = p.height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);

  model m;
  m.cls = p.pattern_class >= 0 ? static_cast<pattern>(p.pattern_class) : master_class(p.seed);
  rng layout(p.seed, s_layout);
  m.cx = w * (0.5 + layout.range(-0.02, 0.02));
  m.cy = h * (0.5 + layout.range(-0.01, 0.03));
  m.rx = w * layout.range(0.42, 0.47);
  m.ry = h * layout.range(0.44, 0.47);
  place_singular_points(m, layout);
  rng perturb(p.seed, s_perturb);
  m.perturb = noise_field(perturb, 0, 0, w, h, 0.27 * w);
  m.perturb_amp = perturb.range(0.2, 0.35);
  set_core_axes(m, layout);
  rng period(p.seed, s_period);
  m.period_noise = noise_field(period, 0, 0, w, h, 0.6 * w);
  m.pmin = p.period_min;
  m.pmax = p.period_max;
  m.period_tilt = period.range(0.0, 0.25);
  rng outline(p.seed, s_outline);
  m.outline = noise_field(outline, 0, 0, w, h, 0.2 * w);

  out.width = w;
  out.height = h;
  out.cls = m.cls;
  out.cores = m.cores;
  out.deltas = m.deltas;
  out.pad_cx = static_cast<float>(m.cx);
  out.pad_cy = static_cast<float>(m.cy);
  out.pad_rx = static_cast<float>(m.rx);
  out.pad_ry = static_cast<float>(m.ry);
  out.orientation.resize(n);
  out.period.resize(n);
  out.mask.resize(n);
  std::vector<float> rho(n);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      out.orientation[i] = static_cast<float>(model_orientation(m, x, y));
      out.period[i] = static_cast<float>(model_period(m, x, y));
      rho[i] = static_cast<float>(outline_rho(m, x, y));
      out.mask[i] = rho[i] < 1.0f ? 1 : 0;
    }
  }

  growth_params gp;
  gp.seed = p.seed;
  gp.stream = s_growth;
  gp.period_min = m.pmin;
  gp.period_max = m.pmax;
  // Grow a little beyond the outline so the ridges run on to the edge.
  const float grow_limit = static_cast<float>(1.0 + 1.5 * m.pmax / (m.rx < m.ry ? m.rx : m.ry));
  std::vector<uint8_t> region(n);
  for (size_t i = 0; i < n; ++i) region[i] = rho[i] < grow_limit ? 1 : 0;
  const std::vector<float> wave = grow_ridges(w, h, out.orientation, out.period, region, gp);

  // Ridge profile: a steep threshold of the wave (clean endings and forks),
  // its level varied slowly so ridge width varies, then rounded by a blur.
  rng width(p.seed, s_width);
  const noise_field width_noise(width, 0, 0, w, h, 14.0);
  std::vector<float> ridge(n);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      ridge[i] = clampf(static_cast<float>(0.5 + 1.8 * (wave[i] + 0.3 * width_noise.at(x, y))), 0.0f, 1.0f);
    }
  }
  add_creases(ridge, w, h, m, p.seed);
  blur5(ridge, w, h);
  add_pores(ridge, w, h, p.seed);
  for (size_t i = 0; i < n; ++i) {
    if (!out.mask[i]) ridge[i] = 0.0f;
  }
  out.ridge.swap(ridge);
  return out;
}

std::vector<uint8_t> master_grey(const master& m) {
  std::vector<uint8_t> g(m.ridge.size(), 235);
  for (size_t i = 0; i < g.size(); ++i) {
    if (m.mask[i]) g[i] = to_byte(230.0 - 200.0 * m.ridge[i]);
  }
  return g;
}

}  // namespace fingergen
