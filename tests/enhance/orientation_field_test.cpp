// Orientation fields at half resolution: the telling values, gratings of
// known angle, every output pixel written, and the Gabor stage of the ridge
// field with its failure codes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

#include "SxImgEnhance.h"
#include "SxImgProc.h"
#include "prethreshold_kit.h"

namespace {

using enh3::image;

class OrientationFieldTest : public enh3::pre_test {};

// Circular distance of two orientations modulo 180.
int orient_distance(int a, int b) {
  const int d = std::abs(a - b) % 180;
  return d > 90 ? 180 - d : d;
}

TEST_F(OrientationFieldTest, TellingValuesOfFlatImagesAndVerticalEdges) {
  // Flat: zero moments, atan2(0, 0) = 0, stored as 180 / 135.
  const image<uint16_t> flat(20, 24, 77);
  image<uint8_t> dirs(20, 24, 0);
  ASSERT_EQ(SxBlockOrientation(flat.data(), 20, 24, 2, dirs.data()), 0);
  EXPECT_EQ(std::set<uint8_t>(dirs.px.begin(), dirs.px.end()), std::set<uint8_t>{180});

  image<uint8_t> ridge(20, 24, 9);
  ASSERT_EQ(SxRidgeOrientationMap_u8(image<uint8_t>(20, 24, 200).data(), 20, 24, ridge.data(), nullptr), 0);
  EXPECT_EQ(std::set<uint8_t>(ridge.px.begin(), ridge.px.end()), std::set<uint8_t>{135});

  // Columns rising 5 levels each (0..255): the 1-2-1 means keep the ramp
  // exact, so border rows and interior agree and only gx is left, as on a
  // vertical edge: gradient direction 0 (180), ridge 90.
  image<uint8_t> ramp(32, 52);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 52; ++x) ramp.at(y, x) = static_cast<uint8_t>(5 * x);
  image<uint8_t> ramp_dirs(32, 52, 0), ramp_ridge(32, 52, 0);
  ASSERT_EQ(SxBlockOrientation(enh3::widen(ramp).data(), 32, 52, 2, ramp_dirs.data()), 0);
  ASSERT_EQ(SxRidgeOrientationMap_u8(ramp.data(), 32, 52, ramp_ridge.data(), nullptr), 0);
  EXPECT_EQ(std::set<uint8_t>(ramp_ridge.px.begin(), ramp_ridge.px.end()), std::set<uint8_t>{90});
  // The corners of the half-resolution map take the row samples, which sit
  // one column off the last column's samples; away from them, 180 only.
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(ramp_dirs.at(y, x), 180) << y << "," << x;
  // A sharp edge gives the same away from the plain-sampled border rows.
  const auto edge = primkit::make_steps<uint8_t>(40, 32, {40, 220});
  image<uint8_t> edge_dirs(40, 32, 0);
  ASSERT_EQ(SxBlockOrientation(enh3::widen(edge).data(), 40, 32, 2, edge_dirs.data()), 0);
  for (int y = 8; y < 32; ++y)
    for (int x = 0; x < 32; ++x) ASSERT_EQ(edge_dirs.at(y, x), 180) << y << "," << x;
}

// Gratings whose ridges run at a known angle: the ridge map gives the angle,
// the gradient map the angle turned by 90 degrees, both within 1 degree over
// the middle of the image.
TEST_F(OrientationFieldTest, GratingsOfKnownAngleWithinOneDegree) {
  constexpr int kSide = 96;
  for (const int angle : {0, 10, 15, 30, 45, 60, 75, 90, 105, 120, 135, 150, 165, 170}) {
    SCOPED_TRACE(angle);
    const auto g = primkit::make_grating<uint8_t>(kSide, kSide, angle, 16.0, 20, 235);
    image<uint8_t> ridge(kSide, kSide), dirs(kSide, kSide);
    ASSERT_EQ(SxRidgeOrientationMap_u8(g.data(), kSide, kSide, ridge.data(), nullptr), 0);
    ASSERT_EQ(SxBlockOrientation(enh3::widen(g).data(), kSide, kSide, 2, dirs.data()), 0);
    int worst_ridge = 0, worst_dir = 0;
    for (int y = 32; y < 64; ++y)
      for (int x = 32; x < 64; ++x) {
        worst_ridge = std::max(worst_ridge, orient_distance(ridge.at(y, x), angle));
        worst_dir = std::max(worst_dir, orient_distance(dirs.at(y, x), angle + 90));
        ASSERT_GE(dirs.at(y, x), 1);
        ASSERT_LE(dirs.at(y, x), 180);
        ASSERT_LE(ridge.at(y, x), 179);
      }
    EXPECT_LE(worst_ridge, 1);
    EXPECT_LE(worst_dir, 1);
  }
}

// Each half-resolution value covers its 2 x 2 block; odd sizes and the
// smallest images still get every output pixel.
TEST_F(OrientationFieldTest, EveryOutputPixelIsWritten) {
  for (const auto& [rows, cols] : {std::pair{6, 6}, {7, 9}, {2, 2}, {13, 8}, {3, 40}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    const auto noise = primkit::make_noise<uint8_t>(rows * 100 + cols, rows, cols, 0, 255);
    image<uint8_t> dirs(rows, cols, 0), ridge(rows, cols, 255);
    ASSERT_EQ(SxBlockOrientation(enh3::widen(noise).data(), rows, cols, 2, dirs.data()), 0);
    ASSERT_EQ(SxRidgeOrientationMap_u8(noise.data(), rows, cols, ridge.data(), nullptr), 0);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        ASSERT_NE(dirs.at(y, x), 0) << y << "," << x;
        ASSERT_NE(ridge.at(y, x), 255) << y << "," << x;
        // 2 x 2 blocks (the odd last row / column joins the block before).
        const int by = std::min(y / 2, rows / 2 - 1) * 2, bx = std::min(x / 2, cols / 2 - 1) * 2;
        ASSERT_EQ(dirs.at(y, x), dirs.at(by, bx));
        ASSERT_EQ(ridge.at(y, x), ridge.at(by, bx));
      }
  }
}

TEST_F(OrientationFieldTest, RefusalsLeaveTheOutputAlone) {
  const image<uint16_t> src(8, 8, 5);
  image<uint8_t> out(8, 8, 42);
  EXPECT_EQ(SxBlockOrientation(nullptr, 8, 8, 2, out.data()), -1);
  EXPECT_EQ(SxBlockOrientation(src.data(), 8, 8, 2, nullptr), -1);
  EXPECT_EQ(SxBlockOrientation(src.data(), 1, 8, 2, out.data()), -1);
  EXPECT_EQ(SxBlockOrientation(src.data(), 8, 8, -1, out.data()), -1);
  EXPECT_EQ(out, image<uint8_t>(8, 8, 42));

  image<uint16_t> field(8, 8, 42);
  const image<uint8_t> src8(8, 8, 5);
  EXPECT_EQ(SxOrientationField_u8(nullptr, 8, 8, field.data()), -1);
  EXPECT_EQ(SxOrientationField_u8(src8.data(), 8, 8, nullptr), -1);
  EXPECT_EQ(SxOrientationField_u8(src8.data(), 0, 8, field.data()), -1);
  EXPECT_EQ(SxOrientationField_u8(src8.data(), 8, -3, field.data()), -1);
  EXPECT_EQ(field, image<uint16_t>(8, 8, 42));
}

// The field is the Gabor bank over the normalised image, steered by the
// ridge map.
TEST_F(OrientationFieldTest, FieldIsTheSteeredGaborBankOfTheNormalisedImage) {
  const auto src = primkit::make_rings<uint8_t>(40, 36, 17.5, 20.0, 9.0, 60, 180);
  image<uint8_t> map(40, 36), norm(40, 36);
  ASSERT_EQ(SxRidgeOrientationMap_u8(src.data(), 40, 36, map.data(), norm.data()), 0);
  // Normalised to the full range.
  EXPECT_EQ(*std::min_element(norm.px.begin(), norm.px.end()), 0);
  EXPECT_EQ(*std::max_element(norm.px.begin(), norm.px.end()), 255);
  image<uint16_t> want(40, 36), got(40, 36);
  ASSERT_EQ(SxGaborFilterBank_s16(norm.data(), map.data(), 40, 36, 1.0f, 1.9f, 12, 5, 3, want.data()), 0);
  ASSERT_EQ(SxOrientationField_u8(src.data(), 40, 36, got.data()), 0);
  EXPECT_TRUE(primkit::images_equal(got, want));
}

// Every allocation failure is reported (-2 for the field's own blocks, -3
// for the filter bank's, which come last) and nothing leaks.
TEST_F(OrientationFieldTest, AllocationFailuresOfTheFieldAndOfTheBank) {
  const auto src = primkit::make_grating<uint8_t>(24, 28, 30, 7.0, 10, 240);
  image<uint16_t> out(24, 28);
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    const int r = SxOrientationField_u8(src.data(), 24, 28, out.data());
    codes.push_back(r);
    return r == 0;
  }));
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes.front(), 0);
  EXPECT_EQ(codes[1], -2);
  EXPECT_EQ(codes.back(), -3);
  for (size_t i = 1; i < codes.size(); ++i) EXPECT_TRUE(codes[i] == -2 || codes[i] == -3) << i << ": " << codes[i];

  const auto src16 = enh3::widen(src);
  image<uint8_t> dirs(24, 28, 0);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    dirs = image<uint8_t>(24, 28, 0);
    const int r = SxBlockOrientation(src16.data(), 24, 28, 2, dirs.data());
    if (r != 0) {
      EXPECT_EQ(dirs, image<uint8_t>(24, 28, 0));
    }
    return r == 0;
  }));
}

}  // namespace
