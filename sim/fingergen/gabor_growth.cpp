// Ridge growth. Each step filters the current pattern with the Gabor kernel of
// every pixel's quantised orientation and period, amplifies and clips it; noise
// organises into parallel ridges within a few steps. Kernels come from a bank
// per level and period range, kept between masters, stored as half-plane tap
// lists (the kernels are point symmetric), so a pixel costs one multiply per
// pair of taps.
#include "sim/fingergen/gabor_growth.h"

#include <cmath>
#include <memory>
#include <mutex>

#include "sim/fingergen/fg_internal.h"

namespace fingergen::detail {

namespace {

// How one resolution level grows: orientation bins over [0, pi), period bin
// width, envelope widths as fractions of the period (across the ridges and
// along them), steps and gain. Wide across keeps the filter selective, so the
// grown ridges keep the period even where the flow diverges; longer along
// keeps them continuous. Envelopes are cut at 2 standard deviations.
struct level_config {
  int n_orient;
  double pstep;
  double sigma_across, sigma_along;
  int steps;
  float gain;
};
constexpr double k_cut = 2.0;
constexpr uint32_t k_lanes = 4;  // tap lists come in groups of this many

// The coarse level (half resolution, half the period) does the organising;
// the fine level restores the ridge shape at full resolution, with a higher
// gain that sharpens ridge ends and forks.
constexpr level_config k_coarse = {32, 0.125, 0.6, 0.65, 14, 1.6f};
constexpr level_config k_fine = {48, 0.25, 0.6, 0.65, 6, 2.0f};

int kernel_radius(const level_config& c, double pmax) {
  const double s = c.sigma_across > c.sigma_along ? c.sigma_across : c.sigma_along;
  return static_cast<int>(std::ceil(k_cut * s * pmax));
}

// A level's kernels for one period range. They do not depend on the image
// (taps are kept as offsets in x and y), so every master of that range uses
// the same bank.
struct kernel_bank {
  int n_orient = 0, n_period = 0;
  double p0 = 0, pstep = 1;
  int radius = 0;
  std::vector<uint32_t> first, count;
  std::vector<float> centre;
  std::vector<int8_t> dx, dy;  // |dx|, dy <= radius, at most 26 for periods up to 20
  std::vector<float> wt;

  int index(float orient, float period) const {
    int o = static_cast<int>(clampd(orient * (n_orient / k_pi) + 0.5, 0.0, n_orient));
    if (o >= n_orient) o -= n_orient;
    const int p = static_cast<int>(clampd((period - p0) / pstep + 0.5, 0.0, n_period - 1));
    return o * n_period + p;
  }
};

kernel_bank make_bank(const level_config& cfg, double pmin, double pmax) {
  kernel_bank b;
  const int n_orient = cfg.n_orient;
  b.n_orient = n_orient;
  b.p0 = pmin;
  b.pstep = cfg.pstep;
  b.n_period = static_cast<int>((pmax - pmin) / cfg.pstep + 0.5) + 1;
  b.radius = kernel_radius(cfg, pmax);
  const int r = b.radius;
  const size_t nk = static_cast<size_t>(n_orient) * static_cast<size_t>(b.n_period);
  b.first.resize(nk);
  b.count.resize(nk);
  b.centre.resize(nk);
  std::vector<double> e, c;
  std::vector<int8_t> tx, ty;
  for (int o = 0; o < n_orient; ++o) {
    const double th = o * k_pi / n_orient;
    const double ct = det_cos(th), st = det_sin(th);
    for (int pi = 0; pi < b.n_period; ++pi) {
      const double period = pmin + pi * cfg.pstep;
      const double su = cfg.sigma_across * period, sv = cfg.sigma_along * period;
      e.clear();
      c.clear();
      tx.clear();
      ty.clear();
      double se = 1.0, sec = 1.0;  // the centre tap: envelope 1, carrier 1
      for (int dy = 0; dy <= r; ++dy) {
        for (int dx = -r; dx <= r; ++dx) {
          if (dy == 0 && dx <= 0) continue;
          const double u = -dx * st + dy * ct;  // across the ridges
          const double v = dx * ct + dy * st;   // along them
          const double q = (u / su) * (u / su) + (v / sv) * (v / sv);
          if (q > k_cut * k_cut) continue;
          const double ev = det_exp(-0.5 * q);
          const double cv = det_cos(2.0 * k_pi * u / period);
          e.push_back(ev);
          c.push_back(cv);
          tx.push_back(static_cast<int8_t>(dx));
          ty.push_back(static_cast<int8_t>(dy));
          se += 2.0 * ev;
          sec += 2.0 * ev * cv;
        }
      }
      // No response to a flat area, unit response to an ideal ridge wave.
      const double mean = sec / se;
      double resp = 1.0 - mean;
      for (size_t i = 0; i < e.size(); ++i) resp += 2.0 * e[i] * (c[i] - mean) * c[i];
      const double scale = 1.0 / resp;
      const size_t k = static_cast<size_t>(o) * b.n_period + pi;
      b.first[k] = static_cast<uint32_t>(b.wt.size());
      b.count[k] = static_cast<uint32_t>(e.size());
      b.centre[k] = static_cast<float>((1.0 - mean) * scale);
      for (size_t i = 0; i < e.size(); ++i) {
        b.dx.push_back(tx[i]);
        b.dy.push_back(ty[i]);
        b.wt.push_back(static_cast<float>(e[i] * (c[i] - mean) * scale));
      }
      // Pad to whole groups of k_lanes with taps of weight 0 on the pixel itself.
      while (b.count[k] % k_lanes != 0) {
        b.dx.push_back(0);
        b.dy.push_back(0);
        b.wt.push_back(0.0f);
        ++b.count[k];
      }
    }
  }
  return b;
}

// A bank takes some hundred thousand exponentials and cosines, more than
// growing a small master, and masters mostly share their period range: the
// process keeps the last few banks it built.
std::shared_ptr<const kernel_bank> bank_for(const level_config& cfg, double pmin, double pmax) {
  struct kept {
    const level_config* cfg;
    double pmin, pmax;
    std::shared_ptr<const kernel_bank> bank;
  };
  constexpr size_t k_kept = 4;
  static std::mutex mutex;
  static std::vector<kept> banks;  // most recently used first
  {
    std::lock_guard<std::mutex> lock(mutex);
    for (size_t i = 0; i < banks.size(); ++i) {
      if (banks[i].cfg != &cfg || banks[i].pmin != pmin || banks[i].pmax != pmax) continue;
      const kept k = banks[i];
      banks.erase(banks.begin() + static_cast<std::ptrdiff_t>(i));
      banks.insert(banks.begin(), k);
      return k.bank;
    }
  }
  auto bank = std::make_shared<const kernel_bank>(make_bank(cfg, pmin, pmax));
  std::lock_guard<std::mutex> lock(mutex);
  banks.insert(banks.begin(), kept{&cfg, pmin, pmax, bank});
  if (banks.size() > k_kept) banks.resize(k_kept);
  return bank;
}

// One resolution level: a zero-padded pattern, the pixels to grow as row runs,
// and each pixel's kernel.
struct level {
  int w = 0, h = 0, pad = 0, stride = 0;
  std::shared_ptr<const kernel_bank> bank;
  std::vector<int32_t> off;  // the bank's taps as offsets in the padded pattern
  std::vector<float> a, b;  // current and next pattern, padded
  struct run {
    int32_t at;  // padded index of the first pixel
    int32_t n;
  };
  std::vector<run> runs;
  std::vector<uint16_t> kidx;  // per padded pixel, valid inside the runs

  size_t at(int x, int y) const { return static_cast<size_t>(y + pad) * stride + static_cast<size_t>(x + pad); }
};

void setup_level(level& L, int w, int h, const level_config& cfg, double pmin, double pmax, const float* orient,
                 const float* period, const uint8_t* region) {
  L.w = w;
  L.h = h;
  // The bank's radius fixes the padding, which fixes the stride the taps use.
  L.pad = kernel_radius(cfg, pmax);
  L.stride = w + 2 * L.pad;
  L.bank = bank_for(cfg, pmin, pmax);
  L.off.resize(L.bank->wt.size());
  for (size_t i = 0; i < L.off.size(); ++i) L.off[i] = L.bank->dy[i] * L.stride + L.bank->dx[i];
  const size_t total = static_cast<size_t>(L.stride) * static_cast<size_t>(h + 2 * L.pad);
  L.a.assign(total, 0.0f);
  L.b.assign(total, 0.0f);
  L.kidx.assign(total, 0);
  L.runs.clear();
  for (int y = 0; y < h; ++y) {
    int x = 0;
    while (x < w) {
      while (x < w && !region[static_cast<size_t>(y) * w + x]) ++x;
      const int x0 = x;
      while (x < w && region[static_cast<size_t>(y) * w + x]) {
        const size_t i = static_cast<size_t>(y) * w + x;
        L.kidx[L.at(x, y)] = static_cast<uint16_t>(L.bank->index(orient[i], period[i]));
        ++x;
      }
      if (x > x0) L.runs.push_back({static_cast<int32_t>(L.at(x0, y)), x - x0});
    }
  }
}

// Filter response of the pattern `src` at padded index p. Four running sums
// over interleaved taps, added in a fixed order at the end: independent
// chains run several times faster than one, and the order is the same on
// every machine.
inline float respond(const level& L, const float* src, size_t p) {
  const int k = L.kidx[p];
  const float* wt = &L.bank->wt[L.bank->first[k]];
  const int32_t* off = &L.off[L.bank->first[k]];
  const uint32_t n = L.bank->count[k];
  float s0 = L.bank->centre[k] * src[p], s1 = 0.0f, s2 = 0.0f, s3 = 0.0f;
  for (uint32_t j = 0; j < n; j += k_lanes) {
    s0 += wt[j] * (src[p + off[j]] + src[p - off[j]]);
    s1 += wt[j + 1] * (src[p + off[j + 1]] + src[p - off[j + 1]]);
    s2 += wt[j + 2] * (src[p + off[j + 2]] + src[p - off[j + 2]]);
    s3 += wt[j + 3] * (src[p + off[j + 3]] + src[p - off[j + 3]]);
  }
  return (s0 + s1) + (s2 + s3);
}

// respond for the G neighbours p .. p + G - 1, which share one kernel: each
// tap is read once for all of them. One pass per running sum keeps G sums
// live at a time (in registers, where the target has few). Every pixel's
// own sums keep respond's order and operations, so the results are the same
// bits.
template <int G>
void respond_block(const level& L, const float* src, size_t p, float* out) {
  const int k = L.kidx[p];
  const float* wt = &L.bank->wt[L.bank->first[k]];
  const int32_t* off = &L.off[L.bank->first[k]];
  const uint32_t n = L.bank->count[k];
  const float* at = src + p;
  float sum[k_lanes][G];
  for (uint32_t lane = 0; lane < k_lanes; ++lane) {
    float s[G];
    for (int e = 0; e < G; ++e) s[e] = lane == 0 ? L.bank->centre[k] * at[e] : 0.0f;
    for (uint32_t j = lane; j < n; j += k_lanes) {
      const float w = wt[j];
      const float *a = at + off[j], *b = at - off[j];
      for (int e = 0; e < G; ++e) s[e] += w * (a[e] + b[e]);
    }
    for (int e = 0; e < G; ++e) sum[lane][e] = s[e];
  }
  for (int e = 0; e < G; ++e) out[e] = (sum[0][e] + sum[1][e]) + (sum[2][e] + sum[3][e]);
}

// Responses of the n pixels of a run from padded index p into out[0, n).
// Kernels are quantised, so neighbours along a row mostly share one, and
// those go through respond_block.
constexpr int k_block = 8;
void respond_run(const level& L, const float* src, size_t p, int32_t n, float* out) {
  int32_t i = 0;
  while (i < n) {
    const size_t q = p + static_cast<size_t>(i);
    const uint16_t k = L.kidx[q];
    int32_t same = 1;
    while (same < k_block && i + same < n && L.kidx[q + static_cast<size_t>(same)] == k) ++same;
    if (same == k_block) {
      respond_block<k_block>(L, src, q, out + i);
    } else if (same >= k_block / 2) {
      same = k_block / 2;
      respond_block<k_block / 2>(L, src, q, out + i);
    } else {
      same = 1;
      out[i] = respond(L, src, q);
    }
    i += same;
  }
}

void iterate(level& L, int steps, float gain) {
  for (int it = 0; it < steps; ++it) {
    const float* src = L.a.data();
    float* dst = L.b.data();
    for (const level::run& r : L.runs) {
      float* d = dst + r.at;
      respond_run(L, src, static_cast<size_t>(r.at), r.n, d);
      for (int32_t i = 0; i < r.n; ++i) d[i] = clampf(gain * d[i], -1.0f, 1.0f);
    }
    L.a.swap(L.b);
  }
}

}  // namespace

std::vector<float> grow_ridges(int w, int h, const std::vector<float>& orientation,
                               const std::vector<float>& period, const std::vector<uint8_t>& region,
                               const growth_params& gp) {
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  std::vector<float> out(n, 0.0f);
  if (orientation.size() != n || period.size() != n || region.size() != n) return out;

  // Half resolution: every second pixel, half the period.
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const size_t cn = static_cast<size_t>(cw) * static_cast<size_t>(ch);
  std::vector<float> co(cn), cp(cn);
  std::vector<uint8_t> cr(cn);
  for (int y = 0; y < ch; ++y) {
    for (int x = 0; x < cw; ++x) {
      const size_t s = static_cast<size_t>(2 * y) * w + static_cast<size_t>(2 * x);
      const size_t d = static_cast<size_t>(y) * cw + x;
      co[d] = orientation[s];
      cp[d] = 0.5f * period[s];
      cr[d] = region[s];
    }
  }
  level coarse;
  setup_level(coarse, cw, ch, k_coarse, 0.5 * gp.period_min, 0.5 * gp.period_max, co.data(), cp.data(), cr.data());
  rng noise(gp.seed, gp.stream);
  for (const level::run& r : coarse.runs) {
    for (int32_t i = 0; i < r.n; ++i) coarse.a[static_cast<size_t>(r.at + i)] = static_cast<float>(noise.range(-1.0, 1.0));
  }
  iterate(coarse, k_coarse.steps, k_coarse.gain);

  level fine;
  setup_level(fine, w, h, k_fine, gp.period_min, gp.period_max, orientation.data(), period.data(), region.data());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (!region[static_cast<size_t>(y) * w + x]) continue;
      // Coarse pixel (i, j) sits at full-resolution (2i, 2j).
      const float v = sample_bilinear(&coarse.a[coarse.at(0, 0)], coarse.stride, ch, 0.5f * x, 0.5f * y, 0.0f);
      fine.a[fine.at(x, y)] = v;
    }
  }
  iterate(fine, k_fine.steps, k_fine.gain);

  // One unclipped response: the shape of the ridge wave, positive on ridges.
  for (const level::run& r : fine.runs) {
    const size_t p = static_cast<size_t>(r.at);
    const size_t y = p / fine.stride - fine.pad, x = p % fine.stride - fine.pad;
    respond_run(fine, fine.a.data(), p, r.n, &out[y * w + x]);
  }
  return out;
}

}  // namespace fingergen::detail
