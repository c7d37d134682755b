// Oriented envelope smoothing: the line-step tables against their rule
// (with the row-60 quirk), the directional maxima against a reference, the
// envelope stretch composed from its parts, its telling values, refusals
// and faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "enhance_toolkit.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Tests a contrast stretch that places each pixel between a lower and an upper envelope taken
// along and across the local ridge direction. The step tables are checked first, because
// ref_dirmax reads them as given; ref_dirmax then serves as the reference for the directional
// maxima and, inside ref_smooth, for the envelopes. ref_smooth takes its orientation and blurs
// from the library, so it checks how the parts are joined rather than those two parts themselves.
// Orientations must lie in 0 to 179 and step counts must not exceed 25, the extent of the tables.
class OrientedSmooth : public primkit::prim_test {};

// (k + 1) cos o or sin o, nearest integer, exact halves (snapped within
// 1e-9) away from zero, or toward zero where asked.
int step_rule(int o, int k, bool columns, bool halves_toward_zero) {
  const long double a = static_cast<long double>(o) * 3.14159265358979323846L / 180.0L;
  long double v = (k + 1) * (columns ? std::cos(a) : std::sin(a));
  const long double half = std::floor(v) + 0.5L;
  // The computed 5 cos 60 may fall a hair to either side of 2.5. Snapping it first makes the
  // result depend on the rule and not on the last bit of the cosine.
  if (std::fabs(v - half) < 1e-9L) {
    v = half;
    // The cast drops the fraction, so 2.5 becomes 2 here, while the rounding below would make it
    // 3.
    if (halves_toward_zero) return static_cast<int>(v);
  }
  // Negative values are rounded by their size, so -2.5 becomes -3. floor(v + 0.5) alone would give
  // -2 and break the symmetry about zero.
  return v >= 0 ? static_cast<int>(std::floor(v + 0.5L)) : -static_cast<int>(std::floor(-v + 0.5L));
}

TEST_F(OrientedSmooth, LineStepTablesFollowTheirRule) {
  for (int o = 0; o < 180; ++o)
    for (int k = 0; k < 25; ++k) {
      // Only the column table at 60 degrees takes halves toward zero; the row table and the other
      // orientations use the common rule.
      ASSERT_EQ(gLineStepX2[o][k], step_rule(o, k, true, o == 60)) << o << "," << k;
      ASSERT_EQ(gLineStepY2[o][k], step_rule(o, k, false, false)) << o << "," << k;
    }
  const auto row = [](const int8_t(*t)[25], int o, int n) { return std::vector<int>(t[o], t[o] + n); };
  EXPECT_EQ(row(gLineStepX2, 0, 4), (std::vector<int>{1, 2, 3, 4}));
  EXPECT_EQ(row(gLineStepY2, 0, 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(row(gLineStepX2, 90, 4), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(row(gLineStepY2, 90, 25).back(), 25);
  // The multiples of 0.7071 are 0.71, 1.41, 2.12, 2.83, 3.54 and 4.24, so a diagonal line can name
  // the same pixel twice in a row.
  EXPECT_EQ(row(gLineStepX2, 45, 6), (std::vector<int>{1, 1, 2, 3, 4, 4}));
  EXPECT_EQ(row(gLineStepY2, 45, 6), (std::vector<int>{1, 1, 2, 3, 4, 4}));
  EXPECT_EQ(row(gLineStepX2, 135, 4), (std::vector<int>{-1, -1, -2, -3}));
  EXPECT_EQ(row(gLineStepY2, 135, 4), (std::vector<int>{1, 1, 2, 3}));
  // The halves of row 60 go toward zero here; those of row 120 and of the
  // row table's 30 away from it.
  EXPECT_EQ(row(gLineStepX2, 60, 6), (std::vector<int>{0, 1, 1, 2, 2, 3}));
  EXPECT_EQ(row(gLineStepX2, 120, 6), (std::vector<int>{-1, -1, -2, -2, -3, -3}));
  EXPECT_EQ(row(gLineStepY2, 30, 6), (std::vector<int>{1, 1, 2, 2, 3, 3}));
}

image<uint16_t> ref_dirmax(const image<uint16_t>& s, const image<uint16_t>& o, int steps, bool across) {
  // Starting from a copy lets the pixel itself take part in its maximum, and is the whole result
  // when there are no steps.
  image<uint16_t> d = s;
  if (steps < 1) return d;
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      int t = o.at(y, x);
      // Turns to the perpendicular and folds it back into the table: 120 + 90 = 210 becomes 30.
      if (across) t = (t + 90) % 180;
      for (int k = 0; k < steps; ++k)
        for (int sign : {1, -1}) {
          const int yy = y + sign * gLineStepY2[t][k], xx = x + sign * gLineStepX2[t][k];
          // Reads from s and not from d, so maxima already found do not spread further along the
          // line.
          if (yy >= 0 && yy < s.rows && xx >= 0 && xx < s.cols) d.at(y, x) = std::max(d.at(y, x), s.at(yy, xx));
        }
    }
  return d;
}

TEST_F(OrientedSmooth, DirectionalMaximaAgreeWithTheReference) {
  const image<uint16_t> src = primkit::make_noise<uint16_t>(1, 23, 31, 0, 65535);
  const image<uint16_t> orient = primkit::make_noise<uint16_t>(2, 23, 31, 0, 179);
  // Counts below 1 must give a plain copy. With 25, the full table length, vertical lines run past
  // the 23 rows, so skipped samples are covered too.
  for (int steps : {-1, 0, 1, 3, 7, 25}) {
    for (bool across : {false, true}) {
      image<uint16_t> dst(23, 31, 7);
      const int rc = across ? SxDirectionalMaxAcross_u16(src.data(), orient.data(), 23, 31, steps, dst.data())
                            : SxDirectionalMaxAlong_u16(src.data(), orient.data(), 23, 31, steps, dst.data());
      ASSERT_EQ(rc, 0);
      EXPECT_TRUE(primkit::images_equal(dst, ref_dirmax(src, orient, steps, across))) << steps << " " << across;
    }
  }
}

TEST_F(OrientedSmooth, DirectionalMaximaSampleAlongTheirLines) {
  // One bright pixel, seen from (5, 5) under a given orientation and step count.
  const auto sees = [](int orientation, int steps, bool across, int dy, int dx) {
    image<uint16_t> img(11, 11, 10);
    img.at(5 + dy, 5 + dx) = 500;
    const image<uint16_t> orient(11, 11, static_cast<uint16_t>(orientation));
    image<uint16_t> dst(11, 11);
    (across ? SxDirectionalMaxAcross_u16 : SxDirectionalMaxAlong_u16)(img.data(), orient.data(), 11, 11, steps,
                                                                      dst.data());
    // The background is 10, so the centre holds 500 only if one of its samples hit the bright
    // pixel.
    return dst.at(5, 5) == 500;
  };
  // Orientation 0: along the row, across along the column.
  EXPECT_TRUE(sees(0, 3, false, 0, 3));
  EXPECT_TRUE(sees(0, 3, false, 0, -3));
  // Two steps at orientation 0 reach columns 3 to 7, and the bright pixel is in column 8.
  EXPECT_FALSE(sees(0, 2, false, 0, 3));
  EXPECT_FALSE(sees(0, 3, false, 1, 0));
  EXPECT_TRUE(sees(0, 3, true, -3, 0));
  EXPECT_FALSE(sees(0, 3, true, 0, 1));
  // Orientation 60 with one step: (1, 0) and (-1, 0), not the diagonal.
  EXPECT_TRUE(sees(60, 1, false, 1, 0));
  EXPECT_TRUE(sees(60, 1, false, -1, 0));
  EXPECT_FALSE(sees(60, 1, false, 1, 1));
  EXPECT_FALSE(sees(60, 1, false, -1, -1));
  // Samples beyond the image are skipped, not mirrored.
  image<uint16_t> edge(3, 3, std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
  const image<uint16_t> zero(3, 3, 0);
  image<uint16_t> dst(3, 3);
  ASSERT_EQ(SxDirectionalMaxAlong_u16(edge.data(), zero.data(), 3, 3, 25, dst.data()), 0);
  // With orientation 0 and more steps than columns, each pixel sees its whole row, so the row
  // maxima 3, 6 and 9 fill the rows.
  EXPECT_EQ(dst.px, (std::vector<uint16_t>{3, 3, 3, 6, 6, 6, 9, 9, 9}));
}

TEST_F(OrientedSmooth, DirectionalMaximaRefuseWhatTheTablesDoNotHold) {
  const image<uint16_t> src = primkit::make_noise<uint16_t>(3, 6, 7, 0, 100);
  image<uint16_t> orient(6, 7, 45), dst(6, 7, 999);
  EXPECT_EQ(SxDirectionalMaxAlong_u16(src.data(), orient.data(), 6, 7, 26, dst.data()), -1);
  EXPECT_EQ(SxDirectionalMaxAcross_u16(src.data(), orient.data(), 6, 7, 26, dst.data()), -1);
  // The bad value sits in the last pixel, so the untouched output below shows that the whole map
  // is checked before anything is written.
  orient.at(5, 6) = 180;
  EXPECT_EQ(SxDirectionalMaxAlong_u16(src.data(), orient.data(), 6, 7, 3, dst.data()), -1);
  // Refused even with 0 steps, when no table entry would be needed: the orientation check does not
  // depend on the count.
  EXPECT_EQ(SxDirectionalMaxAcross_u16(src.data(), orient.data(), 6, 7, 0, dst.data()), -1);
  EXPECT_EQ(SxDirectionalMaxAlong_u16(nullptr, orient.data(), 6, 7, 3, dst.data()), -1);
  EXPECT_EQ(SxDirectionalMaxAlong_u16(src.data(), nullptr, 6, 7, 3, dst.data()), -1);
  EXPECT_EQ(dst, image<uint16_t>(6, 7, 999));
  // An empty image succeeds here, although orient still holds the 180. SxOrientedSmooth_u16
  // answers the same size with -1.
  EXPECT_EQ(SxDirectionalMaxAlong_u16(src.data(), orient.data(), 0, 7, 3, dst.data()), 0);
  EXPECT_EQ(dst, image<uint16_t>(6, 7, 999));
}

// ---- the envelope stretch ----

// The stretch from its parts: orientation, envelopes, blurs, per-pixel map.
image<uint16_t> ref_smooth(const image<uint16_t>& src, int along, int across) {
  const int R = src.rows, C = src.cols;
  image<uint16_t> O(R, C), U(R, C), L(R, C), T(R, C), comp(R, C);
  EXPECT_EQ(SxOrientationField_u16(src.data(), R, C, 19, 1, O.data()), 0);
  const auto env = [&](const image<uint16_t>& in, image<uint16_t>* out) {
    *out = ref_dirmax(ref_dirmax(in, O, along, false), O, across, true);
  };
  env(src, &U);
  // The complement turns a maximum into a minimum: of 100 and 40 the larger complement is 65495,
  // which turns back into 40. One routine thus serves both envelopes.
  for (size_t i = 0; i < src.size(); ++i) comp.px[i] = static_cast<uint16_t>(65535 - src.px[i]);
  env(comp, &L);
  for (auto& v : L.px) v = static_cast<uint16_t>(65535 - v);
  // Both envelopes are blurred only after the lower one has been turned back, so they are rounded
  // in the same sense.
  EXPECT_EQ(SxGaussFilter_u16(U.data(), R, C, 5, 1.0f, nullptr, U.data()), 0);
  EXPECT_EQ(SxGaussFilter_u16(L.data(), R, C, 5, 1.0f, nullptr, L.data()), 0);
  image<uint16_t> d(R, C);
  for (size_t i = 0; i < src.size(); ++i) {
    const int lo = L.px[i], hi = U.px[i];
    // Equal or crossed envelopes leave no range to stretch over; the pixel goes black and the
    // division below never sees zero.
    if (lo >= hi) {
      d.px[i] = 0;
      continue;
    }
    // Blurring can pull an envelope past the pixel it came from, so the source value may lie
    // outside lo to hi.
    const int t = std::clamp(static_cast<int>(src.px[i]) - lo, 0, hi - lo);
    // Adding half the range rounds to nearest. With lo = 50, hi = 150 and a source of 84, t is 34
    // and (8670 + 50) / 100 gives 87.
    d.px[i] = static_cast<uint16_t>((t * 255 + (hi - lo) / 2) / (hi - lo));
  }
  return d;
}

image<uint16_t> noisy_ridges(uint64_t seed, int rows, int cols) {
  return primkit::make_noisy_grating<uint16_t>(seed, rows, cols, 35, 8, 40, 210, 40);
}

TEST_F(OrientedSmooth, StretchesBetweenTheBlurredEnvelopes) {
  // The last pair combines the longest line with no step across, so either count may be 0 on its
  // own.
  for (auto [along, across] : {std::pair{3, 3}, std::pair{1, 5}, std::pair{25, 0}}) {
    const image<uint16_t> src = noisy_ridges(static_cast<uint64_t>(along * 10 + across), 40, 36);
    image<uint16_t> dst(40, 36, 999);
    ASSERT_EQ(SxOrientedSmooth_u16(src.data(), 40, 36, along, across, dst.data()), 0);
    EXPECT_TRUE(primkit::images_equal(dst, ref_smooth(src, along, across))) << along << " " << across;
    EXPECT_LE(*std::max_element(dst.px.begin(), dst.px.end()), 255);
    EXPECT_EQ(*std::max_element(dst.px.begin(), dst.px.end()), 255);  // some pixels reach their upper envelope
    EXPECT_EQ(*std::min_element(dst.px.begin(), dst.px.end()), 0);
    image<uint16_t> inplace = src;
    ASSERT_EQ(SxOrientedSmooth_u16(inplace.data(), 40, 36, along, across, inplace.data()), 0);
    EXPECT_EQ(inplace, dst);
  }
}

TEST_F(OrientedSmooth, FlatOrStepFreeInputsGiveBlack) {
  // No steps: both envelopes are the blurred image, so nothing lies between.
  const image<uint16_t> src = noisy_ridges(7, 30, 30);
  image<uint16_t> dst(30, 30, 999);
  ASSERT_EQ(SxOrientedSmooth_u16(src.data(), 30, 30, 0, 0, dst.data()), 0);
  EXPECT_EQ(dst, image<uint16_t>(30, 30, 0));
  // On a flat image both envelopes equal the image whatever the step count, so black is expected
  // with steps as well.
  ASSERT_EQ(SxOrientedSmooth_u16(image<uint16_t>(30, 30, 120).data(), 30, 30, 3, 3, dst.data()), 0);
  EXPECT_EQ(dst, image<uint16_t>(30, 30, 0));
}

TEST_F(OrientedSmooth, RefusalsAndFaults) {
  const image<uint16_t> src = noisy_ridges(8, 24, 20);
  image<uint16_t> dst(24, 20, 999);
  EXPECT_EQ(SxOrientedSmooth_u16(nullptr, 24, 20, 3, 3, dst.data()), -1);
  EXPECT_EQ(SxOrientedSmooth_u16(src.data(), 24, 20, 3, 3, nullptr), -1);
  EXPECT_EQ(SxOrientedSmooth_u16(src.data(), 0, 20, 3, 3, dst.data()), -1);
  // Either count above 25 is refused on its own, matching the limit of the directional maxima.
  EXPECT_EQ(SxOrientedSmooth_u16(src.data(), 24, 20, 26, 3, dst.data()), -1);
  EXPECT_EQ(SxOrientedSmooth_u16(src.data(), 24, 20, 3, 26, dst.data()), -1);
  EXPECT_EQ(dst, image<uint16_t>(24, 20, 999));
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    // Refilled before each call, so that a field left by a successful run is not taken for a write
    // by a failed one.
    dst = image<uint16_t>(24, 20, 999);
    const int rc = SxOrientedSmooth_u16(src.data(), 24, 20, 3, 3, dst.data());
    if (rc != 0) {
      codes.push_back(rc);
      EXPECT_EQ(dst, image<uint16_t>(24, 20, 999));
    }
    return rc == 0;
  }));
  // Asks that each code turns up at least once and leaves their order open.
  for (int code : {-2, -3, -4}) EXPECT_NE(std::find(codes.begin(), codes.end(), code), codes.end()) << code;
}

}  // namespace
