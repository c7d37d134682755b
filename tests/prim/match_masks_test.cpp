// Binary masks for matching: bit unpacking, the mismatch measure against a
// reference, the threshold tables and the float stretch.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "image_filters.h"
#include "region_reference.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;
using primkit::images_equal;

ST_Transform2x3 identity() { return {{1, 0, 0, 0, 1, 0}}; }
ST_Transform2x3 shift(float dx, float dy) { return {{1, 0, dx, 0, 1, dy}}; }
ST_Transform2x3 rigid(float deg, float dx, float dy) {
  const float a = deg * 3.14159265f / 180.0f;
  return {{std::cos(a), -std::sin(a), dx, std::sin(a), std::cos(a), dy}};
}

// Everything the mismatch measure takes.
struct pair_maps {
  image<uint8_t> tb, sb, tv, sv;
  pair_maps(int rows, int cols) : tb(rows, cols, 0), sb(rows, cols, 0), tv(rows, cols, 1), sv(rows, cols, 1) {}
};

struct mismatch {
  int rc;
  uint16_t area, span;
};

mismatch run(const pair_maps& p, const ST_Transform2x3& m) {
  mismatch r{0, 0xBEEF, 0xBEEF};
  r.rc = SxMaskMismatchRegions(p.tb.data(), p.sb.data(), p.tv.data(), p.sv.data(), &m, p.tb.rows, p.tb.cols, &r.area,
                               &r.span);
  return r;
}

// The measure by its definition: float mapping, half away from zero, 8-
// connected specks below 8 pixels dropped by a breadth-first search.
mismatch ref_mismatch(const pair_maps& p, const ST_Transform2x3& m) {
  const int rows = p.tb.rows, cols = p.tb.cols;
  image<uint8_t> onlyT(rows, cols, 0), onlyS(rows, cols, 0);
  int minRow = INT_MAX, maxRow = -1;
  const auto round_away = [](float v) { return std::trunc(v + (v < 0 ? -0.5f : 0.5f)); };
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      if (p.sv.at(i, j) == 0) continue;
      const float x = round_away(m.m[2] + (m.m[0] * static_cast<float>(j) + m.m[1] * static_cast<float>(i)));
      const float y = round_away(m.m[5] + (m.m[3] * static_cast<float>(j) + m.m[4] * static_cast<float>(i)));
      if (!(x >= 0 && x < cols && y >= 0 && y < rows)) continue;
      const int X = static_cast<int>(x), Y = static_cast<int>(y);
      if (p.tv.at(Y, X) == 0) continue;
      minRow = std::min(minRow, i);
      maxRow = std::max(maxRow, i);
      const int t = p.tb.at(Y, X), s = p.sb.at(i, j);
      if (t == 1 && s != 1) onlyT.at(Y, X) = 1;
      if (s == 1 && t != 1) onlyS.at(Y, X) = 1;
    }
  const auto kept = [](const image<uint8_t>& im) {
    int sum = 0;
    for (const auto& r : regionref::bfs_regions(im, true))
      if (r.area >= 8) sum += r.area;
    return sum;
  };
  return {0, static_cast<uint16_t>(std::max(kept(onlyT), kept(onlyS))),
          static_cast<uint16_t>(maxRow < 0 ? 0 : maxRow - minRow)};
}

// Marks a w x h block of 1s (clipped to the map).
void block(image<uint8_t>& m, int y, int x, int h, int w) {
  for (int i = y; i < y + h; ++i)
    for (int j = x; j < x + w; ++j) m.at(i, j) = 1;
}

class UnpackBitsTest : public primkit::prim_test {};
class MismatchTest : public primkit::prim_test {};
class ThresholdTableTest : public primkit::prim_test {};

TEST_F(UnpackBitsTest, WritesExactlyRowsTimesCols) {
  const uint8_t one = 0x05;
  std::vector<uint8_t> dst(8, 9);
  SxUnpackBits(&one, 1, 8, dst.data());
  EXPECT_EQ(dst, (std::vector<uint8_t>{1, 0, 1, 0, 0, 0, 0, 0}));
  // rows*cols = 12: 12 bytes, the ones beyond stay as they were.
  const uint8_t packed[2] = {0xA5, 0xFF};
  std::vector<uint8_t> d(20, 9);
  SxUnpackBits(packed, 3, 4, d.data());
  EXPECT_EQ(d, (std::vector<uint8_t>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1, 1, 1, 9, 9, 9, 9, 9, 9, 9, 9}));
  // Seeded sizes against the bit definition.
  primkit::rng g(3);
  for (int rows = 1; rows <= 9; ++rows)
    for (int cols = 1; cols <= 9; ++cols) {
      const size_t n = static_cast<size_t>(rows * cols);
      std::vector<uint8_t> bits((n + 7) / 8);
      for (auto& b : bits) b = static_cast<uint8_t>(g.next());
      std::vector<uint8_t> out(n + 8, 0xCC);
      SxUnpackBits(bits.data(), rows, cols, out.data());
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(out[i], (bits[i / 8] >> (i % 8)) & 1) << rows << "x" << cols << " " << i;
      for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << rows << "x" << cols << " wrote past the end";
    }
  // Nothing for empty or negative sizes (two negatives make a positive product).
  std::vector<uint8_t> z(16, 9);
  for (auto [r, c] : std::vector<std::pair<int, int>>{{0, 5}, {5, 0}, {-3, -4}, {-1, 8}}) SxUnpackBits(packed, r, c, z.data());
  SxUnpackBits(nullptr, 2, 2, z.data());
  EXPECT_EQ(z, std::vector<uint8_t>(16, 9));
}

TEST_F(MismatchTest, IdentityOnEqualImagesMeasuresNothing) {
  pair_maps p(20, 16);
  p.tb = regionref::random_mask(4, 20, 16, 0.5);
  p.sb = p.tb;
  p.tv = image<uint8_t>(20, 16, 0);
  block(p.tv, 3, 2, 12, 10);  // valid rows 3..14
  p.sv = p.tv;
  const mismatch r = run(p, identity());
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.area, 0);
  EXPECT_EQ(r.span, 11);
}

TEST_F(MismatchTest, SpecksBelowEightPixelsAreIgnored) {
  struct row {
    const char* name;
    std::vector<int> targetSpecks, sourceSpecks;  // sizes of separate specks
    int want;
  };
  const std::vector<row> table = {
      {"7 in the target", {7}, {}, 0},
      {"8 in the target", {8}, {}, 8},
      {"8 in the source", {}, {8}, 8},
      {"8 and 10 in the target, 12 in the source", {8, 10}, {12}, 18},
      {"7 and 7 in the target, 9 in the source", {7, 7}, {9}, 9},
  };
  for (const auto& t : table) {
    pair_maps p(24, 40);
    // Each speck a horizontal run on its own row band, far from the others.
    int y = 1;
    for (int len : t.targetSpecks) {
      block(p.tb, y, 1, 1, len);
      y += 3;
    }
    for (int len : t.sourceSpecks) {
      block(p.sb, y, 1, 1, len);
      y += 3;
    }
    const mismatch r = run(p, identity());
    EXPECT_EQ(r.rc, 0) << t.name;
    EXPECT_EQ(r.area, t.want) << t.name;
    EXPECT_EQ(r.span, 23) << t.name;
  }
}

TEST_F(MismatchTest, RoundingHalfAwayFromZero) {
  // Only column 0 of rows 2 and 9 is valid in the source. Shifted by -0.5
  // it lands on -1 (outside): nothing contributes and the span is 0, not a
  // wrapped difference. Shifted by 0.49 it rounds to 0 and both rows count.
  pair_maps p(12, 6);
  p.sv = primkit::make_points<uint8_t>(12, 6, 0, 1, {{2, 0}, {9, 0}});
  mismatch r = run(p, shift(-0.5f, 0));
  EXPECT_EQ(r.rc, 0);
  EXPECT_EQ(r.span, 0);
  EXPECT_EQ(r.area, 0);
  r = run(p, shift(0.49f, 0));
  EXPECT_EQ(r.span, 7);
  r = run(p, shift(0, -0.5f));  // row 2 -> 2 (2 - 0.5 rounds up), row 9 -> 9
  EXPECT_EQ(r.span, 7);
  r = run(p, shift(0, -2.49f));  // row 2 -> -0.49 -> 0, row 9 -> 7
  EXPECT_EQ(r.span, 7);
  r = run(p, shift(0, -2.5f));  // row 2 -> -0.5 -> -1: only row 9 counts
  EXPECT_EQ(r.span, 0);
  // The landing pixel carries the mark: an 8-pixel source run in column 1
  // shifted by +0.5 lands in column 2 and meets a target 1 there.
  pair_maps q(12, 6);
  block(q.sb, 2, 1, 8, 1);
  block(q.tb, 2, 2, 8, 1);
  r = run(q, shift(0.5f, 0));
  EXPECT_EQ(r.area, 0);
  r = run(q, shift(0.49f, 0));  // stays in column 1: 8 only-source, 8 only-target
  EXPECT_EQ(r.area, 8);
}

TEST_F(MismatchTest, MatchesTheReferenceUnderRigidTransforms) {
  for (uint64_t seed = 1; seed <= 16; ++seed) {
    primkit::rng g(seed);
    const int rows = static_cast<int>(g.uniform(8, 48)), cols = static_cast<int>(g.uniform(8, 48));
    pair_maps p(rows, cols);
    p.tb = regionref::random_mask(seed * 11, rows, cols, 0.5);
    p.sb = regionref::random_mask(seed * 13, rows, cols, 0.5);
    // Blocky bit images so that specks of every size turn up.
    for (int y = 0; y + 1 < rows; y += 2)
      for (int x = 0; x + 1 < cols; x += 2) {
        p.tb.at(y + 1, x) = p.tb.at(y, x + 1) = p.tb.at(y + 1, x + 1) = p.tb.at(y, x);
        p.sb.at(y + 1, x) = p.sb.at(y, x + 1) = p.sb.at(y + 1, x + 1) = p.sb.at(y, x);
      }
    p.tv = regionref::random_mask(seed * 17, rows, cols, 0.9);
    p.sv = regionref::random_mask(seed * 19, rows, cols, 0.9);
    const ST_Transform2x3 m = rigid(static_cast<float>(g.uniform(-200, 200)) / 10.0f,
                                    static_cast<float>(g.uniform(-60, 60)) / 10.0f,
                                    static_cast<float>(g.uniform(-60, 60)) / 10.0f);
    const mismatch got = run(p, m), want = ref_mismatch(p, m);
    EXPECT_EQ(got.rc, 0) << "seed " << seed;
    EXPECT_EQ(got.area, want.area) << "seed " << seed;
    EXPECT_EQ(got.span, want.span) << "seed " << seed;
  }
}

TEST_F(MismatchTest, RefusesNonFiniteTransformsAndBadArguments) {
  pair_maps p(10, 10);
  block(p.tb, 1, 1, 4, 4);
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  for (int k = 0; k < 6; ++k)
    for (float bad : {inf, -inf, nan}) {
      ST_Transform2x3 m = identity();
      m.m[k] = bad;
      const mismatch r = run(p, m);
      EXPECT_EQ(r.rc, -1) << "entry " << k;
      EXPECT_EQ(r.area, 0xBEEF);
      EXPECT_EQ(r.span, 0xBEEF);
    }
  // Finite but huge: every pixel lands far outside (or overflows to
  // infinity in the product), which is no contribution, not an error.
  for (float big : {1e30f, -3e38f, 3e38f}) {
    const mismatch r = run(p, ST_Transform2x3{{big, big, 0, 0, 1, 0}});
    EXPECT_EQ(r.rc, 0);
    EXPECT_EQ(r.area, 0);
    EXPECT_EQ(r.span, 0);
  }
  const ST_Transform2x3 id = identity();
  uint16_t a = 1, s = 1;
  EXPECT_EQ(SxMaskMismatchRegions(nullptr, p.sb.data(), p.tv.data(), p.sv.data(), &id, 10, 10, &a, &s), -1);
  EXPECT_EQ(SxMaskMismatchRegions(p.tb.data(), p.sb.data(), p.tv.data(), p.sv.data(), nullptr, 10, 10, &a, &s), -1);
  EXPECT_EQ(SxMaskMismatchRegions(p.tb.data(), p.sb.data(), p.tv.data(), p.sv.data(), &id, -10, 10, &a, &s), -1);
  EXPECT_EQ(SxMaskMismatchRegions(p.tb.data(), p.sb.data(), p.tv.data(), p.sv.data(), &id, 10, 10, nullptr, &s), -1);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(SxMaskMismatchRegions(p.tb.data(), p.sb.data(), p.tv.data(), p.sv.data(), &id, 0, 10, &a, &s), 0);
  EXPECT_EQ(a, 0);
  EXPECT_EQ(s, 0);
}

TEST_F(MismatchTest, AllocationFailures) {
  pair_maps p(16, 16);
  block(p.tb, 2, 2, 3, 4);
  block(p.sb, 9, 9, 4, 4);
  const ST_Transform2x3 m = identity();
  uint64_t n = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        uint16_t a = 0xBEEF, s = 0xBEEF;
        const int rc = SxMaskMismatchRegions(p.tb.data(), p.sb.data(), p.tv.data(), p.sv.data(), &m, 16, 16, &a, &s);
        if (rc == -2) {
          EXPECT_EQ(a, 0xBEEF);
          EXPECT_EQ(s, 0xBEEF);
        } else if (rc == -3) {
          EXPECT_EQ(s, 15);  // written all the same
        } else {
          EXPECT_EQ(rc, 0);
          EXPECT_EQ(a, 16);
        }
        return rc == 0;
      },
      primkit::on_fault::must_fail, &n));
  EXPECT_EQ(n, 2u + 2u * 3u);  // two maps, then copy, stack and counts per filter
}

// ---- threshold tables ----

TEST_F(ThresholdTableTest, RowsMatchWhenEveryColumnIsOnItsSide) {
  const int32_t featureIndex[2] = {3, 1};
  const int32_t direction[2] = {+1, -1};
  struct row {
    std::vector<int32_t> thresholds;
    int32_t f3, f1;
    bool match;
  };
  const std::vector<row> table = {
      {{5, 3}, 5, 4, true},    // 0 >= 0 and (3 - 4) * -1 = 1 >= 0
      {{5, 3}, 5, 2, false},   // (3 - 2) * -1 = -1
      {{5, 3}, 6, 4, false},   // 5 - 6 < 0
      {{5, 3}, -9, 3, true},   // equality on the second
      {{INT32_MAX, INT32_MIN}, -1, 1, true},  // differences beyond 32 bits keep their sign
      {{INT32_MIN, 0}, 1, 0, false},
  };
  for (const auto& t : table) {
    int32_t features[4] = {100, t.f1, 100, t.f3};
    int32_t out = 7;
    SxMatchThresholdTable(1, 2, t.thresholds.data(), featureIndex, direction, features, -11, &out);
    EXPECT_EQ(out, t.match ? -11 : 7) << t.thresholds[0] << "," << t.thresholds[1] << " / " << t.f3 << "," << t.f1;
  }
  // The first matching row decides; later rows are not needed.
  const int32_t two[6] = {0, 0, 5, 3, 5, 3};
  int32_t features[4] = {0, 4, 0, 5};
  int32_t out = 7;
  SxMatchThresholdTable(3, 2, two, featureIndex, direction, features, -11, &out);
  EXPECT_EQ(out, -11);
  // No rows, no columns, or missing tables: *out stays.
  out = 7;
  SxMatchThresholdTable(0, 2, two, featureIndex, direction, features, -11, &out);
  SxMatchThresholdTable(3, 0, two, featureIndex, direction, features, -11, &out);
  SxMatchThresholdTable(3, 2, nullptr, featureIndex, direction, features, -11, &out);
  EXPECT_EQ(out, 7);
}

// ---- float stretch ----

TEST_F(ThresholdTableTest, FloatBufferStretch) {
  const float a[3] = {1.0f, 2.0f, 3.0f};
  uint8_t d[3] = {9, 9, 9};
  ASSERT_EQ(SxFloatBuf2U8(a, 1, 3, d), 0);
  EXPECT_EQ(std::vector<uint8_t>(d, d + 3), (std::vector<uint8_t>{0, 127, 255}));
  const float flat[4] = {-2.5f, -2.5f, -2.5f, -2.5f};
  uint8_t f[4] = {};
  ASSERT_EQ(SxFloatBuf2U8(flat, 2, 2, f), 0);
  EXPECT_EQ(std::vector<uint8_t>(f, f + 4), std::vector<uint8_t>(4, 255));
  // Not-a-number is left out of the range and maps to 0.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float withNan[4] = {nan, 0.0f, 10.0f, 5.0f};
  uint8_t g[4] = {9, 9, 9, 9};
  ASSERT_EQ(SxFloatBuf2U8(withNan, 1, 4, g), 0);
  EXPECT_EQ(std::vector<uint8_t>(g, g + 4), (std::vector<uint8_t>{0, 0, 255, 127}));
  EXPECT_EQ(SxFloatBuf2U8(nullptr, 1, 3, d), -1);
  EXPECT_EQ(SxFloatBuf2U8(a, 0, 3, d), -1);
  EXPECT_EQ(SxFloatBuf2U8(a, -1, -3, d), -1);
}

}  // namespace
