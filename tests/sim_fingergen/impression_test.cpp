/*
 * Checks what a sensor window shows when it touches a master fingertip at a given or a random
 * placement. The tests take a cached master, set up impression_params, call make_impression and
 * measure the depth, contact and grey planes it returns. These planes are row-major and of equal
 * size, so one index serves all three. Comparisons of condition, pressure and elasticity keep seed
 * and placement fixed, so a difference comes from the setting under test. Test placements drawn at
 * random come from a generator with a fixed start, which keeps the measured figures repeatable.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "masters.h"
#include "measure.h"
#include "sim/fingergen/fingergen.h"

namespace {

using namespace fingergen;
using fgtest::cached_master;

// A small generator of test placements (the same sequence on every machine).
struct lcg {
  // The whole state, advanced by each draw, so adding or reordering draws changes all later
  // placements. The product wraps modulo 2^64, which is defined for unsigned numbers.
  uint64_t s;
  double uniform() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // Keeps the upper 53 bits, as many as a double holds exactly, and scales by 2^-53, so the
    // result is at least 0 and below 1. The low bits of such a generator repeat quickly and are
    // dropped.
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
  double range(double lo, double hi) { return lo + (hi - lo) * uniform(); }
};

bool inside(const master& m, double x, double y, int margin) {
  // Tests nine points: the centre, corners and edge middles of a square reaching margin to each
  // side. Points between them are not looked at. The margin is also the step, so it must be above
  // zero or the loop would not end.
  for (int dy = -margin; dy <= margin; dy += margin) {
    for (int dx = -margin; dx <= margin; dx += margin) {
      const int xx = static_cast<int>(x) + dx, yy = static_cast<int>(y) + dy;
      if (xx < 0 || yy < 0 || xx >= m.width || yy >= m.height || !m.mask[static_cast<size_t>(yy) * m.width + xx]) {
        return false;
      }
    }
  }
  return true;
}

// Parameters of an impression at a fixed placement, defaults otherwise.
impression_params fixed_at(uint64_t seed, placement pl, int w = 64, int h = 80) {
  impression_params p{};
  p.seed = seed;
  p.width = w;
  p.height = h;
  p.fixed_placement = true;
  p.place = pl;
  return p;
}

impression take(const master& m, uint64_t seed, placement pl, int w = 64, int h = 80) {
  return make_impression(m, fixed_at(seed, pl, w, h));
}

double share(const std::vector<uint8_t>& v) {
  size_t n = 0;
  for (uint8_t x : v) n += x != 0;
  return v.empty() ? 0 : static_cast<double>(n) / v.size();
}

// Share of the touching pixels that lie on a ridge.
double ridge_share(const impression& imp) {
  size_t on = 0, touched = 0;
  for (size_t i = 0; i < imp.depth.size(); ++i) {
    // Pixels without contact have depth 0 and would lower the share, so a window partly off the
    // finger is judged by its touching part.
    if (!imp.contact[i]) continue;
    ++touched;
    on += imp.depth[i] > 0.4f;
  }
  return touched ? static_cast<double>(on) / touched : 0;
}

TEST(Impression, OverlapCorrelationSeparatesGenuineFromImpostorPairs) {
  constexpr int k_masters = 10, k_pairs = 50;
  lcg r{12345};
  double genuine_min = 1, impostor_max = -1, genuine_sum = 0, impostor_sum = 0;
  for (int k = 0; k < k_pairs; ++k) {
    // Seeds run from 200 to 209 and wrap, and the impostor is the next one, so the two differ in
    // every pair: k = 9 takes 209 and 200.
    const master& m = cached_master(200 + k % k_masters, -1);
    const master& other = cached_master(200 + (k + 1) % k_masters, -1);
    placement a{};
    // Draws again until the tested points around the centre lie on both fingertips. The second
    // touch moves by at most 12 pixels per axis, well within the margin of 40.
    do {
      a.cx = static_cast<float>(r.range(0, m.width));
      a.cy = static_cast<float>(r.range(0, m.height));
    } while (!inside(m, a.cx, a.cy, 40) || !inside(other, a.cx, a.cy, 40));
    a.angle_deg = static_cast<float>(r.range(-180, 180));
    // The second touch: shifted and turned a little, so the windows overlap.
    placement b{static_cast<float>(a.angle_deg + r.range(-25, 25)), static_cast<float>(a.cx + r.range(-12, 12)),
                static_cast<float>(a.cy + r.range(-12, 12))};
    const impression ia = take(m, 1000 + k, a);
    // The genuine and the impostor touch share seed and placement and differ in the master alone,
    // so a gap between the two correlations comes from the finger.
    const impression ib = take(m, 2000 + k, b);
    const impression ic = take(other, 2000 + k, b);
    int overlap_g = 0, overlap_i = 0;
    const double g = fgtest::overlap_correlation(ia, ib, &overlap_g);
    const double i = fgtest::overlap_correlation(ia, ic, &overlap_i);
    ASSERT_GT(overlap_g, 1500) << "pair " << k;
    ASSERT_GT(overlap_i, 1500) << "pair " << k;
    genuine_min = std::fmin(genuine_min, g);
    impostor_max = std::fmax(impostor_max, i);
    genuine_sum += g;
    impostor_sum += i;
  }
  std::printf("genuine: min %.3f mean %.3f; impostor: max %.3f mean %.3f\n", genuine_min, genuine_sum / k_pairs,
              impostor_max, impostor_sum / k_pairs);
  // A threshold of 0.6 separates the two with a margin of 0.15 on either side.
  EXPECT_GT(genuine_min, 0.75);
  EXPECT_LT(impostor_max, 0.45);
}

TEST(Impression, RigidNoiselessImpressionShowsTheMasterThroughItsPlacement) {
  const master& m = cached_master(300, -1);
  impression_params p = fixed_at(9, {63.0f, m.pad_cx + 10, m.pad_cy - 20}, 56, 56);
  p.noise = 0;
  p.elastic = 0;
  const impression imp = make_impression(m, p);
  ASSERT_EQ(imp.width, 56);
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  int n = 0;
  for (int v = 2; v < imp.height - 2; ++v) {
    for (int u = 2; u < imp.width - 2; ++u) {
      float mx, my;
      window_to_master(imp.place, imp.width, imp.height, static_cast<float>(u), static_cast<float>(v), &mx, &my);
      const double a = imp.depth[static_cast<size_t>(v) * imp.width + u];
      // The nearest master pixel stands for the mapped point. The index is not checked against the
      // frame, so the placement has to keep the turned window within the master.
      const double b = m.ridge[static_cast<size_t>(std::lround(my)) * m.width + static_cast<size_t>(std::lround(mx))];
      sa += a, sb += b, saa += a * a, sbb += b * b, sab += a * b;
      ++n;
    }
  }
  // Pearson correlation from the running sums. It ignores offset and scale, so depth has to follow
  // the ridge pattern but need not equal its values.
  const double c = (sab - sa * sb / n) / std::sqrt((saa - sa * sa / n) * (sbb - sb * sb / n));
  EXPECT_GT(c, 0.85);
}

TEST(Impression, WindowMappingFollowsTheDocumentedRotation) {
  // Offset d from the window centre shows master point c + R(angle) d.
  const placement p{90.0f, 100.0f, 150.0f};
  float mx, my;
  // The centre of a 64 by 80 window is (31.5, 39.5), half of size minus one. Ten pixels to the
  // right, turned by 90 degrees, become ten down, so y goes from 150 to 160.
  window_to_master(p, 64, 80, 31.5f + 10.0f, 39.5f, &mx, &my);
  EXPECT_NEAR(mx, 100.0f, 1e-4);
  EXPECT_NEAR(my, 160.0f, 1e-4);
  window_to_master(p, 64, 80, 31.5f, 39.5f, &mx, &my);
  EXPECT_NEAR(mx, 100.0f, 1e-4);
  EXPECT_NEAR(my, 150.0f, 1e-4);
  const placement cases[] = {{0, 10, 20}, {-179.5f, 150, 200}, {33.3f, -5, 7}, {180, 300, 400}};
  for (const placement& c : cases) {
    for (float u : {0.0f, 17.25f, 63.0f}) {
      float u2, v2;
      window_to_master(c, 64, 80, u, 5.5f, &mx, &my);
      master_to_window(c, 64, 80, mx, my, &u2, &v2);
      EXPECT_NEAR(u2, u, 1e-3);
      EXPECT_NEAR(v2, 5.5f, 1e-3);
    }
  }
}

TEST(Impression, RandomPlacementStaysOnTheFingertipAndInTheRotationRange) {
  const master& m = cached_master(300, -1);
  for (float max_rot : {0.0f, 30.0f, 180.0f}) {
    double widest = 0;
    for (uint64_t s = 0; s < 60; ++s) {
      impression_params p{};
      p.seed = s;
      p.width = 40;
      p.height = 40;
      p.max_rotation_deg = max_rot;
      const impression imp = make_impression(m, p);
      ASSERT_EQ(imp.width, 40);
      EXPECT_LE(std::fabs(imp.place.angle_deg), max_rot);
      widest = std::fmax(widest, std::fabs(imp.place.angle_deg));
      const int x = static_cast<int>(std::lround(imp.place.cx)), y = static_cast<int>(std::lround(imp.place.cy));
      ASSERT_TRUE(x >= 0 && y >= 0 && x < m.width && y < m.height);
      EXPECT_TRUE(m.mask[static_cast<size_t>(y) * m.width + x]);
    }
    // Keeps the range from being met by barely turning: for 30 degrees at least one of the 60
    // touches must reach 24. For 0 the check inside the loop already forces an angle of exactly 0.
    EXPECT_GE(widest, 0.8 * max_rot);
  }
  // A fixed placement is used and returned as given.
  const impression fixed = take(m, 3, {-12.5f, 140.25f, 170.75f});
  EXPECT_EQ(fixed.place.angle_deg, -12.5f);
  EXPECT_EQ(fixed.place.cx, 140.25f);
  EXPECT_EQ(fixed.place.cy, 170.75f);
}

TEST(Impression, WetFillsValleysDryBreaksRidges) {
  const master& m = cached_master(301, -1);
  double normal = 0, dry = 0, wet = 0;
  // Each seed and angle is pressed in all three conditions. The same p is reused, so the normal
  // impression must be made before cond is changed.
  for (uint64_t s = 0; s < 10; ++s) {
    impression_params p = fixed_at(s, {static_cast<float>(s * 30.0), m.pad_cx, m.pad_cy});
    normal += ridge_share(make_impression(m, p));
    p.cond = condition::dry;
    dry += ridge_share(make_impression(m, p));
    p.cond = condition::wet;
    wet += ridge_share(make_impression(m, p));
  }
  std::printf("ridge share: dry %.3f normal %.3f wet %.3f\n", dry / 10, normal / 10, wet / 10);
  EXPECT_GT(wet / 10, normal / 10 + 0.1);
  EXPECT_LT(dry / 10, normal / 10 - 0.1);
}

TEST(Impression, PressureWidensRidgesAndGrowsTheContact) {
  const master& m = cached_master(301, -1);
  // A window over the lower edge of the pad: part of it only touches when pressed.
  const placement edge{0.0f, m.pad_cx, m.pad_cy + 0.8f * m.pad_ry};
  // Starting from zero puts the lowest pressure through the same growth check as the others.
  double last_ridge = 0, last_contact = 0;
  for (float pressure : {0.4f, 1.0f, 1.8f}) {
    impression_params p = fixed_at(4, {0.0f, m.pad_cx, m.pad_cy});
    p.pressure = pressure;
    const double ridge = ridge_share(make_impression(m, p));
    p.place = edge;
    const double contact = share(make_impression(m, p).contact);
    std::printf("pressure %.1f: ridge share %.3f, contact at the edge %.3f\n", pressure, ridge, contact);
    EXPECT_GT(ridge, last_ridge + 0.03);
    EXPECT_GE(contact, last_contact);
    last_ridge = ridge;
    last_contact = contact;
  }
  EXPECT_GT(last_contact, 0.3);
}

TEST(Impression, WindowOffTheFingerShowsBackground) {
  const master& m = cached_master(301, -1);
  // Half over the side of the fingertip, then entirely beside it.
  const float side = m.pad_cx - m.pad_rx;
  const impression half = take(m, 5, {0.0f, side, m.pad_cy});
  const double touched = share(half.contact);
  EXPECT_GT(touched, 0.2);
  EXPECT_LT(touched, 0.8);
  // The touching part is the part over the finger (right of the edge).
  size_t right = 0, left = 0;
  for (int v = 0; v < half.height; ++v) {
    for (int u = 0; u < half.width; ++u) {
      // The window centre sits on the left edge of the pad, so the columns from 32 on are over the
      // finger. Requiring right > 4 * left puts more than four fifths of the contact there.
      if (half.contact[static_cast<size_t>(v) * half.width + u]) (u >= half.width / 2 ? right : left) += 1;
    }
  }
  EXPECT_GT(right, 4 * left);
  // The corner of a 64 by 80 window is about 51 pixels from its centre, so at (-200, -200) no part
  // of it reaches the master.
  const impression off = take(m, 5, {0.0f, -200.0f, -200.0f});
  EXPECT_EQ(share(off.contact), 0.0);
  double grey = 0;
  for (uint8_t g : off.grey) grey += g;
  EXPECT_GT(grey / off.grey.size(), 200.0);
  for (const impression* imp : {&half, &off}) {
    for (size_t i = 0; i < imp->depth.size(); ++i) {
      if (!imp->contact[i]) {
        ASSERT_EQ(imp->depth[i], 0.0f);
      }
    }
  }
}

TEST(Impression, RidgesAreDarkInTheGreyImage) {
  const master& m = cached_master(301, -1);
  const impression imp = take(m, 6, {20.0f, m.pad_cx, m.pad_cy});
  double ridge = 0, valley = 0;
  int nr = 0, nv = 0;
  for (size_t i = 0; i < imp.depth.size(); ++i) {
    ASSERT_GE(imp.depth[i], 0.0f);
    ASSERT_LE(imp.depth[i], 1.0f);
    if (imp.depth[i] > 0.7f) ridge += imp.grey[i], ++nr;
    // Untouched pixels have depth 0 and count as valley here. Depths from 0.2 to 0.7 are left out,
    // so that the slopes between ridge and valley do not blur the two means.
    if (imp.depth[i] < 0.2f) valley += imp.grey[i], ++nv;
  }
  ASSERT_GT(nr, 100);
  ASSERT_GT(nv, 100);
  EXPECT_LT(ridge / nr + 80, valley / nv);
}

TEST(Impression, ElasticDistortionIsMild) {
  const master& m = cached_master(301, -1);
  impression_params p = fixed_at(7, {0.0f, m.pad_cx, m.pad_cy}, 88, 88);
  p.noise = 0;
  p.elastic = 0;
  const impression rigid = make_impression(m, p);
  p.elastic = 1;
  const impression bent = make_impression(m, p);
  // Keeps the correlation check below from passing merely because elastic had no effect.
  EXPECT_NE(rigid.depth, bent.depth);
  int overlap = 0;
  // Compared as if both were rigid: they still agree closely.
  EXPECT_GT(fgtest::overlap_correlation(rigid, bent, &overlap), 0.7);
}

TEST(Impression, SensorSizes) {
  const master& m = cached_master(301, -1);
  const int sizes[][2] = {{64, 80}, {56, 56}, {40, 196}, {36, 176}, {88, 88}, {1, 1}, {160, 160}};
  for (const auto& s : sizes) {
    impression_params p{};
    p.seed = 1;
    p.width = s[0];
    p.height = s[1];
    const impression imp = make_impression(m, p);
    const size_t n = static_cast<size_t>(s[0]) * s[1];
    EXPECT_EQ(imp.width, s[0]);
    EXPECT_EQ(imp.height, s[1]);
    EXPECT_EQ(imp.depth.size(), n);
    EXPECT_EQ(imp.contact.size(), n);
    EXPECT_EQ(imp.grey.size(), n);
  }
}

TEST(Impression, ParametersOutOfRangeGiveAnEmptyImpression) {
  const master& m = cached_master(301, -1);
  struct bad {
    const char* what;
    void (*edit)(impression_params&);
  };
  // NaN makes ordered comparisons false, so a test for too small or too large would let it
  // through; it therefore gets cases of its own.
  const bad cases[] = {
      {"zero width", [](impression_params& p) { p.width = 0; }},
      {"too tall", [](impression_params& p) { p.height = 2049; }},
      {"rotation range", [](impression_params& p) { p.max_rotation_deg = 181; }},
      {"negative rotation range", [](impression_params& p) { p.max_rotation_deg = -1; }},
      {"pressure", [](impression_params& p) { p.pressure = 0.1f; }},
      {"pressure NaN", [](impression_params& p) { p.pressure = NAN; }},
      {"noise", [](impression_params& p) { p.noise = 0.6f; }},
      {"elastic", [](impression_params& p) { p.elastic = -0.5f; }},
      {"condition", [](impression_params& p) { p.cond = static_cast<condition>(7); }},
      {"placement NaN", [](impression_params& p) { p.fixed_placement = true, p.place.cx = NAN; }},
      {"placement angle", [](impression_params& p) { p.fixed_placement = true, p.place.angle_deg = INFINITY; }},
  };
  for (const bad& c : cases) {
    // Starts each time from settings that the size test expects to be accepted, so a refusal comes
    // from the one edit.
    impression_params p{};
    p.seed = 1;
    p.width = 64;
    p.height = 80;
    c.edit(p);
    const impression imp = make_impression(m, p);
    EXPECT_EQ(imp.width, 0) << c.what;
    EXPECT_TRUE(imp.grey.empty()) << c.what;
  }
  impression_params p{};
  p.seed = 1;
  p.width = 64;
  p.height = 80;
  // The parameters are valid here, so the empty master is the reason for the refusal.
  EXPECT_EQ(make_impression(master{}, p).width, 0);
}

TEST(Impression, SameSeedsSameImpression) {
  const master& m = cached_master(301, -1);
  impression_params p{};
  p.seed = 11;
  p.width = 64;
  p.height = 80;
  p.cond = condition::wet;
  const impression a = make_impression(m, p), b = make_impression(m, p);
  EXPECT_EQ(a.grey, b.grey);
  EXPECT_EQ(a.depth, b.depth);
  p.seed = 12;
  EXPECT_NE(make_impression(m, p).grey, a.grey);
}

}  // namespace
