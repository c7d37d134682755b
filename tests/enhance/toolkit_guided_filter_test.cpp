// The patch-similarity guided filter: its weight table and weights, the
// ring of offsets, a direct-sum reference of the whole filter, and the
// 16-bit reflect padding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "enhance_toolkit.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Checks the filter against naive_guided, which sums every patch distance directly, and against
// cases whose result can be worked out by hand. Each output pixel is a weighted mean of source
// pixels on a square ring around it, with weights taken from how alike the guide's patches are.
// Results carry a factor of 256. The table and the weight function are tested on their own first,
// since the reference reads the same table, and the padding last.
class ToolkitGuidedFilter : public primkit::prim_test {};

// The filter by its definition: for every pixel and every ring offset
// whose partner is inside the image, the patch distance summed directly
// over the reflect-padded guide.
image<uint16_t> naive_guided(const image<uint16_t>& src, const image<uint16_t>& guide, int radius, int P) {
  // Padding by P on every side keeps each patch inside the array, even when its centre is a corner
  // pixel. Only the guide is padded; source pixels outside the image are never used.
  const image<int64_t> g = primkit::ref::pad<int64_t>(guide, P, P, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT);
  // Pixels in a patch: 121 for P = 5 and 225 for P = 7.
  const int64_t N = (2 * P + 1) * (2 * P + 1);
  // Half-width of the inner square left out of the ring: 3 for radius 7.
  const int h = radius >> 1;
  image<uint16_t> out(src.rows, src.cols);
  for (int y = 0; y < src.rows; ++y)
    for (int x = 0; x < src.cols; ++x) {
      // The centre starts with a small weight of 3, so W is not 0 even if no partner resembles it.
      uint64_t W = 3, V = 3 * static_cast<uint64_t>(src.at(y, x));
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          // Near neighbours are left out. For radius 7 that removes 7 * 7 of the 15 * 15 offsets
          // and leaves 176; for radius 0 it removes the only one.
          if (std::abs(dy) <= h && std::abs(dx) <= h) continue;
          const int py = y + dy, px = x + dx;
          // Partners outside the image are dropped, not mirrored, so border pixels average over
          // fewer offsets and a smaller W.
          if (py < 0 || px < 0 || py >= src.rows || px >= src.cols) continue;
          int64_t D = 0;
          for (int i = -P; i <= P; ++i)
            for (int j = -P; j <= P; ++j) {
              const int64_t d = g.at(P + y + i, P + x + j) - g.at(P + py + i, P + px + j);
              D += d * d;
            }
          // The index is 256 * D / (1600 * N), rounded. For N = 121, D = 193600 gives index 256
          // and weight 94. The cutoff at twice that distance keeps the index at 512 or less.
          const int64_t w = D < 2 * N * 1600 ? gExpWeightTable[(256 * D + N * 800) / (N * 1600)] : 0;
          W += static_cast<uint64_t>(w);
          V += static_cast<uint64_t>(w) * src.at(py, px);
        }
      // With a negative radius the loops do not run, and the starting weight must go too, so the
      // output is 0.
      if (radius < 0) W = V = 0;
      // Rounded mean times 256. Up to W = 65536 it is computed directly; beyond that W is divided
      // by 256 instead of multiplying V. Radius 7 reaches at most 3 + 176 * 256 = 45059 and so
      // uses the direct form. Sources up to 255 give at most 65280, which fits 16 bits.
      const uint64_t v = W == 0 ? V : W <= 65536 ? (V * 256 + W / 2) / W : (V + (W >> 9)) / (W >> 8);
      out.at(y, x) = static_cast<uint16_t>(v);
    }
  return out;
}

// A guide of gentle texture, so that many patch pairs get a weight.
image<uint16_t> soft_guide(uint64_t seed, int rows, int cols) {
  return primkit::make_noisy_grating<uint16_t>(seed, rows, cols, 60.0, 7.0, 90, 150, 40);
}

TEST_F(ToolkitGuidedFilter, ExponentialWeightTable) {
  EXPECT_EQ(gExpWeightTable[0], 256);
  EXPECT_EQ(gExpWeightTable[1], 255);
  EXPECT_EQ(gExpWeightTable[2], 254);
  EXPECT_EQ(gExpWeightTable[3], 253);
  EXPECT_EQ(gExpWeightTable[256], 94);
  EXPECT_EQ(gExpWeightTable[512], 35);
  // The last entry is 0 although the formula would round to 5 there, which is why the loop below
  // stops at 1022.
  EXPECT_EQ(gExpWeightTable[1023], 0);
  for (int i = 0; i < 1023; ++i)
    ASSERT_EQ(gExpWeightTable[i], std::lround(256.0 * std::exp(-i / 256.0))) << i;
}

TEST_F(ToolkitGuidedFilter, PatchWeights) {
  struct row {
    int patch;
    uint32_t distance;
    int32_t weight;
  };
  // The distances sit on the turning points: one step below and exactly at the cutoff, 2 * 121 *
  // 1600 = 387200 for patch 5 and 720000 for patch 7. The largest 32-bit distance must still give
  // 0, and so does patch 6 even for identical patches.
  for (const row& r : {row{5, 0, 256}, row{5, 193600, 94}, row{5, 387199, 35}, row{5, 387200, 0},
                       row{5, 0xFFFFFFFFu, 0}, row{7, 0, 256}, row{7, 360000, 94}, row{7, 719999, 35},
                       row{7, 720000, 0}, row{6, 0, 0}})
    EXPECT_EQ(SxGuidedPatchWeight(r.distance, r.patch), r.weight) << r.patch << " " << r.distance;
}

TEST_F(ToolkitGuidedFilter, RadiusSevenAveragesOverARingOf176Offsets) {
  // A constant guide gives every pair the weight 256; a single bright pixel
  // shows which offsets reach it.
  const image<uint16_t> guide(40, 40, 100);
  image<uint16_t> src(40, 40, 0);
  // Far enough from the border that every pixel it reaches has its whole ring inside the image, so
  // one weight total serves for all of them.
  src.at(20, 20) = 255;
  image<uint16_t> dst(40, 40);
  ASSERT_EQ(SxGuidedFilter_u16(src.data(), guide.data(), 40, 40, 7, dst.data()), 0);
  // Weight total 3 + 176 * 256 = 45059 for pixels with the whole ring inside.
  const int ring = static_cast<int>((65280u * 256u + 45059u / 2) / 45059u);  // 371
  int on_ring = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 40; ++x) {
      const int dy = y - 20, dx = x - 20;
      const int reach = std::max(std::abs(dy), std::abs(dx));
      // The bright pixel itself keeps only its centre weight: (3 * 255 * 256 + 22529) / 45059 = 4.
      // Up to distance 3 it falls in the inner square of its neighbours, and beyond 7 outside
      // their ring.
      const int want = reach == 0 ? (765 * 256 + 45059 / 2) / 45059 : reach <= 3 ? 0 : reach <= 7 ? ring : 0;
      ASSERT_EQ(dst.at(y, x), want) << dy << "," << dx;
      on_ring += dst.at(y, x) == ring;
    }
  EXPECT_EQ(on_ring, 176);
  EXPECT_EQ(dst.at(23, 23), 0);  // (3, 3) lies in the inner square
  EXPECT_EQ(dst.at(20, 24), ring);
}

TEST_F(ToolkitGuidedFilter, MatchesTheDirectSumReference) {
  struct row {
    int rows, cols, radius;
  };
  // The half-size images of the two sensors, a single row, images smaller
  // than the patch, other radii.
  for (const row& r : {row{98, 20, 7}, row{88, 18, 7}, row{1, 30, 7}, row{3, 4, 7}, row{15, 15, 3}, row{9, 12, 1},
                       row{12, 9, 0}, row{6, 6, -2}}) {
    const image<uint16_t> src = primkit::make_noise<uint16_t>(static_cast<uint64_t>(r.rows * 31 + r.cols), r.rows,
                                                              r.cols, 0, 255);
    const image<uint16_t> guide = soft_guide(static_cast<uint64_t>(r.rows + r.cols), r.rows, r.cols);
    // Prefilled with 7 so that the comparison does not start from a cleared buffer.
    image<uint16_t> dst(r.rows, r.cols, 7);
    ASSERT_EQ(SxGuidedFilter_u16(src.data(), guide.data(), r.rows, r.cols, r.radius, dst.data()), 0);
    EXPECT_TRUE(primkit::images_equal(dst, naive_guided(src, guide, r.radius, 5)))
        << r.rows << "x" << r.cols << " radius " << r.radius;
  }
  // The second filter differs in its patch, 15 x 15 instead of 11 x 11, hence the 7 passed to the
  // reference. In the 5 x 8 case the padding is wider than the image is high and has to reflect
  // repeatedly.
  for (const row& r : {row{40, 30, 7}, row{5, 8, 4}}) {
    const image<uint16_t> src = primkit::make_noise<uint16_t>(77, r.rows, r.cols, 0, 255);
    const image<uint16_t> guide = soft_guide(78, r.rows, r.cols);
    image<uint16_t> dst(r.rows, r.cols, 7);
    ASSERT_EQ(SxGuidedFilter2_u16(src.data(), guide.data(), r.rows, r.cols, r.radius, dst.data()), 0);
    EXPECT_TRUE(primkit::images_equal(dst, naive_guided(src, guide, r.radius, 7)))
        << r.rows << "x" << r.cols << " radius " << r.radius;
  }
}

TEST_F(ToolkitGuidedFilter, ConstantSourcesAndUnmatchedPatches) {
  const image<uint16_t> guide = primkit::make_noise<uint16_t>(5, 30, 30, 0, 255);
  const image<uint16_t> flat(30, 30, 123);
  image<uint16_t> dst(30, 30);
  ASSERT_EQ(SxGuidedFilter_u16(flat.data(), guide.data(), 30, 30, 7, dst.data()), 0);
  // A weighted mean of equal values is that value whatever the weights, so this holds for any
  // guide and also checks the rounding.
  EXPECT_EQ(dst, image<uint16_t>(30, 30, 123 * 256));
  // Radius 0: the centre alone; a negative radius: nothing at all.
  const image<uint16_t> src = primkit::make_noise<uint16_t>(6, 30, 30, 0, 255);
  ASSERT_EQ(SxGuidedFilter_u16(src.data(), guide.data(), 30, 30, 0, dst.data()), 0);
  // Only the centre weight is left: (3 * src * 256 + 1) / 3 is exactly 256 * src.
  for (size_t i = 0; i < dst.size(); ++i) ASSERT_EQ(dst.px[i], src.px[i] * 256);
  ASSERT_EQ(SxGuidedFilter_u16(src.data(), guide.data(), 30, 30, -1, dst.data()), 0);
  EXPECT_EQ(dst, image<uint16_t>(30, 30, 0));
  // A bright 11 x 11 block in a dark guide: no ring patch resembles the
  // block's own, so its centre keeps 256 * src.
  image<uint16_t> blocky(30, 30, 0);
  for (int y = 10; y <= 20; ++y)
    for (int x = 10; x <= 20; ++x) blocky.at(y, x) = 255;
  ASSERT_EQ(SxGuidedFilter_u16(src.data(), blocky.data(), 30, 30, 7, dst.data()), 0);
  // The patch at (15, 15) covers exactly the block. Moving it by 4 in one direction leaves 44
  // pixels differing by 255, a distance of 2861100, far above the cutoff of 387200.
  EXPECT_EQ(dst.at(15, 15), src.at(15, 15) * 256);
}

TEST_F(ToolkitGuidedFilter, Failures) {
  const image<uint16_t> src = primkit::make_noise<uint16_t>(1, 98, 20, 0, 255);
  const image<uint16_t> guide = soft_guide(2, 98, 20);
  image<uint16_t> dst(98, 20, 7);
  EXPECT_EQ(SxGuidedFilter_u16(nullptr, guide.data(), 98, 20, 7, dst.data()), -1);
  EXPECT_EQ(SxGuidedFilter_u16(src.data(), nullptr, 98, 20, 7, dst.data()), -1);
  EXPECT_EQ(SxGuidedFilter2_u16(src.data(), guide.data(), 98, 20, 7, nullptr), -1);
  // A negative size is an error, while 0 rows on the next line succeed without writing anything.
  EXPECT_EQ(SxGuidedFilter_u16(src.data(), guide.data(), -1, 20, 7, dst.data()), -1);
  EXPECT_EQ(SxGuidedFilter_u16(src.data(), guide.data(), 0, 20, 7, dst.data()), 0);  // nothing to do
  EXPECT_EQ(dst, image<uint16_t>(98, 20, 7));
  for (auto filter : {SxGuidedFilter_u16, SxGuidedFilter2_u16}) {
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
      dst = image<uint16_t>(98, 20, 7);
      const int rc = filter(src.data(), guide.data(), 98, 20, 7, dst.data());
      if (rc != 0) {
        // Running out of memory has this one code, and the output must still hold its fill of 7.
        EXPECT_EQ(rc, -2);
        EXPECT_TRUE(primkit::images_equal(dst, image<uint16_t>(98, 20, 7)));
      }
      return rc == 0;
    }));
  }
}

TEST_F(ToolkitGuidedFilter, ReflectPaddingOf16BitImages) {
  struct row {
    int rows, cols, padRows, padCols;
  };
  // A single pixel, borders wider than the image, which must reflect back and forth several times,
  // and no border at all, which is a plain copy.
  for (const row& r : {row{6, 5, 5, 5}, row{1, 1, 3, 2}, row{3, 2, 7, 9}, row{4, 4, 0, 0}}) {
    // The full 16-bit range would expose any narrowing to 8 bits on the way.
    const image<uint16_t> src = primkit::make_noise<uint16_t>(3, r.rows, r.cols, 0, 65535);
    image<uint16_t> dst(r.rows + 2 * r.padRows, r.cols + 2 * r.padCols, 1);
    SxPadImage_u16(src.data(), r.rows, r.cols, r.padRows, r.padCols, dst.data());
    EXPECT_TRUE(primkit::images_equal(
        dst, primkit::ref::pad<uint16_t>(src, r.padRows, r.padCols, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT)))
        << r.rows << "x" << r.cols;
  }
  const image<uint16_t> src(3, 3, 9);
  image<uint16_t> dst(9, 9, 1);
  // Must exist before the two calls below: besides the untouched destination, the log is where
  // this test sees that they were refused.
  primkit::lib_log_capture capture(1);
  SxPadImage_u16(src.data(), 3, 3, -1, 3, dst.data());
  SxPadImage_u16(nullptr, 3, 3, 3, 3, dst.data());
  EXPECT_EQ(dst, image<uint16_t>(9, 9, 1));
  const auto records = capture.records();
  // One record for each refused call, the negative border first and the null source second.
  ASSERT_EQ(records.size(), 2u);
  primkit::error_form e;
  ASSERT_TRUE(primkit::parse_error_record(records[0].text, &e)) << records[0].text;
  EXPECT_EQ(e.func, "SxPadImage_u16");
  EXPECT_EQ(e.source, "../src/enhance_toolkit");
  // The message carries the arguments of the first call, so the values also confirm the order of
  // the records.
  EXPECT_EQ(e.message, "SxPadImage_u16...bad arguments, rows = 3, cols = 3, padRows = -1, padCols = 3");
  EXPECT_EQ(records[0].level, 5u);
  EXPECT_EQ(records[0].tag, "zarvotech-lib");
}

}  // namespace
