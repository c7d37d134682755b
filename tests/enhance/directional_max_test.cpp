// Line-step tables and the seven-sample directional maxima.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>
#include <vector>

#include "SxImgEnhance.h"
#include "prethreshold_kit.h"

namespace {

using enh3::image;

// Checks the line-step tables, then the directional maxima that read them. The tables give, for
// each whole degree from 0 to 179, the rounded column and row offsets of 25 step lengths; they are
// compared with hand-written rows and with a recomputation from cosine and sine. The maxima are
// compared with a brute-force reference that looks up its offsets in the same tables. A wrong
// table entry would therefore go unnoticed by that comparison, which is why the table tests have
// to stand on their own.
class LineStepTableTest : public enh3::pre_test {};
class DirectionalMaxTest : public enh3::pre_test {};

std::vector<int> row_of(const SxLineStepTable& t, int o) { return {t[static_cast<size_t>(o)].begin(), t[static_cast<size_t>(o)].end()}; }

std::vector<int> iota_scaled(int step) {
  std::vector<int> v;
  for (int i = 1; i <= 25; ++i) v.push_back(step * i);
  return v;
}

TEST_F(LineStepTableTest, TellingRows) {
  EXPECT_EQ(row_of(gLineStepX, 0), iota_scaled(1));
  EXPECT_EQ(row_of(gLineStepY, 0), std::vector<int>(25, 0));
  // Multiples of 0.7071 rounded to whole pixels: 1.41 gives 1, 2.12 gives 2, 2.83 gives 3 and 3.54
  // gives 4. Some neighbouring lengths therefore share an offset.
  const std::vector<int> diag = {1, 1, 2, 3, 4, 4, 5, 6, 6, 7, 8, 8, 9, 10, 11, 11, 12, 13, 13, 14, 15, 16, 16, 17, 18};
  EXPECT_EQ(row_of(gLineStepX, 45), diag);
  EXPECT_EQ(row_of(gLineStepY, 45), diag);
  EXPECT_EQ(row_of(gLineStepX, 90), std::vector<int>(25, 0));
  EXPECT_EQ(row_of(gLineStepY, 90), iota_scaled(1));
  // The cosine of 170 degrees is -0.985, so even length 25 gives -24.6 and still rounds to the
  // full step.
  EXPECT_EQ(row_of(gLineStepX, 170), iota_scaled(-1));
  EXPECT_EQ(row_of(gLineStepY, 170), (std::vector<int>{0, 0, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4}));
  // The exact halves, away from zero: cos 60 = 0.5 and cos 120 = -0.5, both
  // computed a hair away from the half.
  const std::vector<int> halves = {1, 1, 2, 2, 3, 3};
  EXPECT_EQ(std::vector<int>(gLineStepX[60].begin(), gLineStepX[60].begin() + 6), halves);
  EXPECT_EQ(std::vector<int>(gLineStepX[120].begin(), gLineStepX[120].begin() + 6), (std::vector<int>{-1, -1, -2, -2, -3, -3}));
  EXPECT_EQ(std::vector<int>(gLineStepY[30].begin(), gLineStepY[30].begin() + 6), halves);
  EXPECT_EQ(std::vector<int>(gLineStepY[150].begin(), gLineStepY[150].begin() + 6), halves);
}

// Every entry from the rule with the host's cos and sin; only the true
// halves come within 1e-6 of a half, so snapping within 1e-9 touches nothing
// else.
TEST_F(LineStepTableTest, EveryEntryFollowsTheRule) {
  const double pi = 3.14159265358979323846;
  int halves = 0;
  for (int o = 0; o < 180; ++o)
    for (int i = 0; i < 25; ++i) {
      for (const bool columns : {true, false}) {
        const double unit = columns ? std::cos(o * pi / 180.0) : std::sin(o * pi / 180.0);
        // Index 0 is length 1, so the pixel itself is not in the table.
        const double v = (i + 1) * unit;
        const double frac = std::fabs(v - std::trunc(v));
        const bool half = std::fabs(frac - 0.5) < 1e-9;
        if (!half) {
          // Fails if a value lies near a half without being one, since there a tiny difference in
          // cos or sin could flip the rounding.
          ASSERT_GT(std::fabs(frac - 0.5), 1e-6) << o << "/" << i;
        }
        halves += half;
        const double snapped = half ? std::trunc(v) + std::copysign(0.5, v) : v;
        // Rounds the magnitude and puts the sign back, so halves move away from zero. For 120
        // degrees and length 3 the value -1.5 becomes -2, where floor(v + 0.5) would give -1.
        const int want = static_cast<int>(std::copysign(std::floor(std::fabs(snapped) + 0.5), snapped));
        const auto& table = columns ? gLineStepX : gLineStepY;
        ASSERT_EQ(table[static_cast<size_t>(o)][static_cast<size_t>(i)], want) << (columns ? "X" : "Y") << o << "/" << i;
      }
    }
  // 13 odd lengths at each of 30, 60, 120, 150 in one table.
  EXPECT_EQ(halves, 4 * 13);
}

// The seven samples by brute force: the pixel and the +- steps 1..3.
image<uint16_t> reference(const image<uint16_t>& src, const image<uint16_t>& orient, bool across) {
  image<uint16_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      int o = orient.at(y, x);
      // Turns the line by a right angle and wraps into the table: 120 becomes 30. The wrapped line
      // may point the opposite way, which does not matter because both signs are sampled.
      if (across) o = (o + 90) % 180;
      uint16_t m = src.at(y, x);
      for (int k = 0; k < 3; ++k)
        for (const int s : {1, -1}) {
          const int yy = y + s * gLineStepY[static_cast<size_t>(o)][static_cast<size_t>(k)];
          const int xx = x + s * gLineStepX[static_cast<size_t>(o)][static_cast<size_t>(k)];
          // Samples outside the image are skipped, not replaced by border pixels. The pixel itself
          // is the starting maximum, so there is always a value.
          if (yy >= 0 && yy < src.rows && xx >= 0 && xx < src.cols) m = std::max(m, src.at(yy, xx));
        }
      out.at(y, x) = m;
    }
  return out;
}

TEST_F(DirectionalMaxTest, AxisAlignedLinesAndBorders) {
  // One bright pixel: orientation 0 spreads it along its row in the along
  // pass (three columns each side, clipped at the border), along its column
  // in the across pass; 90 the other way round.
  const auto src = primkit::make_points<uint16_t>(9, 11, 10, 500, {{4, 1}});
  // Each case holds the orientation, the pass, and whether the bright pixel should spread along
  // its row.
  for (const auto& [o, across, horizontal] : {std::tuple{0, false, true}, {0, true, false}, {90, false, false}, {90, true, true}}) {
    SCOPED_TRACE(testing::Message() << o << (across ? " across" : " along"));
    const image<uint16_t> orient(9, 11, static_cast<uint16_t>(o));
    image<uint16_t> out(9, 11);
    ASSERT_EQ((across ? SxDirectionalMaxAcross : SxDirectionalMaxAlong)(src.data(), orient.data(), 9, 11, out.data()), 0);
    std::set<std::pair<int, int>> lit;
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 11; ++x)
        if (out.at(y, x) == 500) lit.insert({y, x});
    std::set<std::pair<int, int>> want;
    for (int d = -3; d <= 3; ++d) {
      const int y = horizontal ? 4 : 4 + d, x = horizontal ? 1 + d : 1;
      // The bright pixel is in column 1, so the row case keeps columns 0 to 4 only. The column
      // case runs over rows 1 to 7 without touching a border.
      if (x >= 0) want.insert({y, x});
    }
    EXPECT_EQ(lit, want);
  }
  // A one-pixel image returns its own value.
  const uint16_t one = 321, dir = 45;
  uint16_t out = 0;
  ASSERT_EQ(SxDirectionalMaxAlong(&one, &dir, 1, 1, &out), 0);
  EXPECT_EQ(out, 321);
}

TEST_F(DirectionalMaxTest, DiagonalHasFiveDistinctSamples) {
  // At 45 degrees the steps of length 1 and 2 are both (1, 1).
  image<uint16_t> src(9, 9, 0);
  image<uint16_t> out(9, 9);
  const image<uint16_t> orient(9, 9, 45);
  int reached = 0;
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) {
      src = image<uint16_t>(9, 9, 0);
      src.at(y, x) = 1;
      ASSERT_EQ(SxDirectionalMaxAlong(src.data(), orient.data(), 9, 9, out.data()), 0);
      // Adds 1 whenever the lit pixel is among the samples of (4, 4), so the total counts distinct
      // positions: the centre, (1, 1) and (2, 2) on both sides.
      reached += out.at(4, 4);
    }
  EXPECT_EQ(reached, 5);
}

TEST_F(DirectionalMaxTest, RandomOrientationsAgainstTheReference) {
  const auto src = primkit::make_noise<uint16_t>(11, 17, 23, 0, 65535);
  // Orientations cover the whole valid range 0 to 179, and the unequal sides of 17 and 23 would
  // reveal swapped rows and columns.
  const auto orient = primkit::make_noise<uint16_t>(12, 17, 23, 0, 179);
  for (const bool across : {false, true}) {
    image<uint16_t> out(17, 23);
    ASSERT_EQ((across ? SxDirectionalMaxAcross : SxDirectionalMaxAlong)(src.data(), orient.data(), 17, 23, out.data()), 0);
    EXPECT_TRUE(primkit::images_equal(out, reference(src, orient, across)));
  }
}

TEST_F(DirectionalMaxTest, RefusesOrientationsOutsideTheTables) {
  const auto src = primkit::make_noise<uint16_t>(1, 6, 6, 0, 255);
  auto orient = image<uint16_t>(6, 6, 30);
  // Only the last pixel is out of range. As the output must still hold 77 everywhere afterwards,
  // the orientations have to be checked before the first write.
  orient.at(5, 5) = 180;
  image<uint16_t> out(6, 6, 77);
  EXPECT_EQ(SxDirectionalMaxAlong(src.data(), orient.data(), 6, 6, out.data()), -1);
  EXPECT_EQ(SxDirectionalMaxAcross(src.data(), orient.data(), 6, 6, out.data()), -1);
  orient.at(5, 5) = 65535;
  EXPECT_EQ(SxDirectionalMaxAlong(src.data(), orient.data(), 6, 6, out.data()), -1);
  // 179 is the last valid row of the tables. With it in place, the refusals that follow can only
  // come from their own bad argument.
  orient.at(5, 5) = 179;
  auto same = src;
  // Working in place is refused: later pixels would read maxima already written over their
  // neighbours.
  EXPECT_EQ(SxDirectionalMaxAlong(same.data(), orient.data(), 6, 6, same.data()), -1);
  EXPECT_EQ(SxDirectionalMaxAlong(nullptr, orient.data(), 6, 6, out.data()), -1);
  EXPECT_EQ(SxDirectionalMaxAlong(src.data(), nullptr, 6, 6, out.data()), -1);
  EXPECT_EQ(SxDirectionalMaxAlong(src.data(), orient.data(), 0, 6, out.data()), -1);
  EXPECT_EQ(out, image<uint16_t>(6, 6, 77));
  EXPECT_EQ(same, src);
  // The same orientations with good arguments succeed, which confirms that 179 is accepted.
  EXPECT_EQ(SxDirectionalMaxAlong(src.data(), orient.data(), 6, 6, out.data()), 0);
}

}  // namespace
