// Non-finger samples: what else lands on a sensor, for the classifiers that
// must tell a finger from anything else.
#include <cmath>

#include "sim/fingergen/fg_internal.h"
#include "sim/fingergen/fingergen.h"

namespace fingergen {

using namespace detail;

namespace {

enum stream : uint64_t { s_shape = 201, s_texture, s_noise };

constexpr double k_sensor_noise = 0.03;

// A woven thread profile: 1 on the thread's middle, 0 between threads.
double thread(double t) {
  const double f = t - std::floor(t);  // 0..1 across one thread pitch
  const double c = det_sin(k_pi * f);
  return c * c;
}

}  // namespace

impression make_nonfinger(nonfinger kind, uint64_t seed, int width, int height) {
  impression imp;
  const int k = static_cast<int>(kind);
  if (k < 0 || k >= k_nonfinger_count || width < 1 || width > 2048 || height < 1 || height > 2048) return imp;
  const int w = width, h = height;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  imp.width = w;
  imp.height = h;
  imp.depth.assign(n, 0.0f);
  imp.contact.assign(n, 1);

  rng shape(seed, s_shape);
  rng tex(seed, s_texture);
  rng nz(seed, s_noise);
  const double cx = 0.5 * (w - 1), cy = 0.5 * (h - 1);
  const noise_field slow(tex, 0, 0, w, h, 30.0);

  // Parameters drawn up front so every kind uses its streams the same way.
  const double angle = shape.range(0.0, k_pi);
  const double ca = det_cos(angle), sa = det_sin(angle);
  const double period = shape.range(5.0, 16.0);
  const double pitch_a = shape.range(3.0, 6.0), pitch_b = shape.range(3.0, 6.0);
  const double level = shape.range(0.35, 0.7);
  // Half cover: a straight edge through a point near the middle.
  const double ex = cx + shape.range(-0.15, 0.15) * w, ey = cy + shape.range(-0.15, 0.15) * h;

  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const double u = (x - cx) * ca + (y - cy) * sa, v = -(x - cx) * sa + (y - cy) * ca;
      double d = 0.0;
      switch (kind) {
        case nonfinger::flat:
          d = level + 0.05 * slow.at(x, y);
          break;
        case nonfinger::noise:
          d = 0.5 + 0.2 * tex.normal();
          break;
        case nonfinger::stripes:
          d = 0.5 + 0.45 * det_cos(2.0 * k_pi * u / period);
          break;
        case nonfinger::cloth: {
          // Plain weave: in alternate cells one set of threads lies on top.
          const double a = u / pitch_a, b = v / pitch_b;
          const bool a_on_top = ((static_cast<int64_t>(std::floor(a)) + static_cast<int64_t>(std::floor(b))) & 1) == 0;
          const double top = a_on_top ? thread(b) : thread(a);
          d = 0.25 + 0.55 * top + 0.08 * tex.normal();
          break;
        }
        case nonfinger::saturated:
          d = 1.0;
          break;
        case nonfinger::half_covered: {
          const double side = (x - ex) * ca + (y - ey) * sa;
          if (side < 0.0) {
            imp.contact[i] = 0;
            continue;
          }
          d = level + 0.05 * slow.at(x, y);
          break;
        }
      }
      d += kind == nonfinger::saturated ? -0.5 * k_sensor_noise * std::fabs(nz.normal()) : k_sensor_noise * nz.normal();
      imp.depth[i] = static_cast<float>(clampd(d, 0.0, 1.0));
    }
  }
  render_grey(imp, k_sensor_noise, seed);
  return imp;
}

}  // namespace fingergen
