// Gradient orientation fields: the polynomial atan2 against std::atan2, the
// 1-2-1 halving and the Sobel moments against their definitions, the
// telling values of both fields, the 65533 kernel's drift on a flat field,
// gratings of known angle, and the refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <numeric>
#include <vector>

#include "enhance_toolkit.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Checks integer and float image routines against small references worked out in place, then
// checks whole orientation fields on images whose answer is known beforehand. The tests climb from
// the arctangent, the halving and the gradient moments to the two fields, so a failure low down
// helps explain one higher up. Angles are ridge directions in degrees on a half circle, compared
// through orientation_gap because 0 and 179 are neighbours. Output images are often pre-filled
// with a value that valid results cannot take, which exposes both unwritten pixels and writes
// after a refusal. No test depends on another having run.
class GradientOrientation : public primkit::prim_test {};

// Distance of two orientations on the half circle.
int orientation_gap(int a, int b) {
  // The smaller way round is taken: 175 against 0 gives d = 175 and min(175, 5) = 5. A plain
  // difference would fail fields that are right but land just across the wrap.
  const int d = std::abs(a - b) % 180;
  return std::min(d, 180 - d);
}

TEST_F(GradientOrientation, FastAtan2InDegrees) {
  EXPECT_EQ(SxFastAtan2Deg(0, 1), 0.0f);
  EXPECT_NEAR(SxFastAtan2Deg(1, 0), 90.0f, 1e-4);
  EXPECT_NEAR(SxFastAtan2Deg(0, -1), 180.0f, 1e-4);
  EXPECT_NEAR(SxFastAtan2Deg(-1, 0), 270.0f, 1e-4);
  EXPECT_NEAR(SxFastAtan2Deg(1, 1), 45.0f, 0.01);
  EXPECT_EQ(SxFastAtan2Deg(0, 0), 0.0f);
  EXPECT_EQ(SxFastAtan2Deg(-1e-30f, 1), 360.0f);  // a tiny negative y folds to 360, not 0
  double worst = 0;
  for (int k = 0; k < 3600; ++k) {
    // The angle depends only on the ratio of y to x, so the same error bound must hold from tiny
    // to huge radii.
    for (double radius : {1e-3, 1.0, 255.0, 1e9}) {
      const double a = k * 0.1 * 3.141592653589793 / 180.0;
      const auto y = static_cast<float>(radius * std::sin(a)), x = static_cast<float>(radius * std::cos(a));
      // The reference takes the already rounded float y and x, so rounding of the inputs is not
      // counted as error of the polynomial.
      double want = std::atan2(static_cast<double>(y), static_cast<double>(x)) * 180.0 / 3.141592653589793;
      // std::atan2 answers in -180 to 180 while the tested function answers in 0 to 360, so -90
      // becomes 270 before the two are compared.
      if (want < 0) want += 360;
      double got = SxFastAtan2Deg(y, x);
      // With want = 0 and got = 359.995 the raw difference is nearly a full turn; got moves to
      // -0.005 and the error counts as 0.005.
      if (std::fabs(got - want) > 180) got += got < want ? 360 : -360;  // 360 and 0 are one place
      worst = std::max(worst, std::fabs(got - want));
      // The range is checked on a fresh call, since got may have been shifted by a full turn just
      // above.
      ASSERT_GE(SxFastAtan2Deg(y, x), 0.0f);
      ASSERT_LE(SxFastAtan2Deg(y, x), 360.0f);
    }
  }
  EXPECT_LT(worst, 0.01);
}

// ---- 1-2-1 halving ----

image<uint8_t> ref_downsample(const image<uint8_t>& s, int dr, int dc, int step) {
  // Starts at zero because steps above 2 leave gaps: with step 3 the source rows 0, 3, 6, 9 land
  // in rows 0, 1, 3, 4, and row 2 is not written.
  image<uint8_t> d(dr, dc, 0);
  for (int c = 0; c < s.rows; c += step) {
    d.at(c / 2, 0) = s.at(c, 0);
    d.at(c / 2, dc - 1) = s.at(c, s.cols - 1);
  }
  // Runs after the column loop, so the corners end up with the row samples. For 4 x 4 at step 2
  // the top right pixel is first s(0, 3), then s(0, 2), and the latter stays.
  for (int o = 0; o < s.cols; o += step) {
    d.at(0, o / 2) = s.at(0, o);
    d.at(dr - 1, o / 2) = s.at(s.rows - 1, o);
  }
  for (int c = step; c < s.rows - step; c += step)
    for (int x = step; x < s.cols - step; x += step) {
      int sum = 0;
      // The weights 1-2-1 in both directions add up to 16, so the shift by 4 is the mean rounded
      // down. A flat 255 gives 4080 >> 4 = 255, which still fits a byte.
      for (int i = -1; i <= 1; ++i)
        for (int j = -1; j <= 1; ++j) sum += s.at(c + i, x + j) * (2 - std::abs(i)) * (2 - std::abs(j));
      // Rows are placed by c / 2 but columns by x / step. The two agree at step 2 only: at step 3
      // the source pixel (6, 6) lands in row 3, column 2.
      d.at(c / 2, 1 + (x - step) / step) = static_cast<uint8_t>(sum >> 4);
    }
  return d;
}

TEST_F(GradientOrientation, DownsampleHalvesByTheBinomialMean) {
  // Covers even and odd sides. The 2 x 2 case shrinks to one pixel that the border writes hit four
  // times, and the last of them, s(1, 0), must win.
  for (auto [rows, cols] : {std::pair{12, 16}, std::pair{13, 9}, std::pair{7, 20}, std::pair{2, 2}, std::pair{3, 5}}) {
    const image<uint8_t> src = primkit::make_noise<uint8_t>(static_cast<uint64_t>(rows * cols), rows, cols, 0, 255);
    // Halves round up, so 13 rows need 7: the last source row has its own place.
    const int dr = (rows + 1) / 2, dc = (cols + 1) / 2;
    image<uint8_t> dst(dr, dc, 0);
    ASSERT_EQ(SxDownsample121_u8(src.data(), rows, cols, dst.data(), dr, dc, 2), 0) << rows << "x" << cols;
    EXPECT_TRUE(primkit::images_equal(dst, ref_downsample(src, dr, dc, 2))) << rows << "x" << cols;
  }
  // 4 x 4 with step 2: no interior pixel, only the border of the 2 x 2.
  const image<uint8_t> src = primkit::make_noise<uint8_t>(1, 4, 4, 0, 255);
  image<uint8_t> dst(2, 2, 77);
  ASSERT_EQ(SxDownsample121_u8(src.data(), 4, 4, dst.data(), 2, 2, 2), 0);
  EXPECT_EQ(dst.px, (std::vector<uint8_t>{src.at(0, 0), src.at(0, 2), src.at(3, 0), src.at(3, 2)}));
}

TEST_F(GradientOrientation, DownsampleRefusesWhatDoesNotFit) {
  const image<uint8_t> src = primkit::make_noise<uint8_t>(2, 12, 16, 0, 255);
  image<uint8_t> dst(6, 8, 7);
  EXPECT_EQ(SxDownsample121_u8(src.data(), 12, 16, dst.data(), 6, 8, 1), -1);  // step 1 writes full-size rows
  EXPECT_EQ(SxDownsample121_u8(src.data(), 12, 16, dst.data(), 5, 8, 2), -1);
  EXPECT_EQ(SxDownsample121_u8(src.data(), 12, 16, dst.data(), 6, 7, 2), -1);
  EXPECT_EQ(SxDownsample121_u8(nullptr, 12, 16, dst.data(), 6, 8, 2), -1);
  EXPECT_EQ(SxDownsample121_u8(src.data(), 12, 16, nullptr, 6, 8, 2), -1);
  for (int bad : {0, -1}) {
    EXPECT_EQ(SxDownsample121_u8(src.data(), bad, 16, dst.data(), 6, 8, 2), -1);
    EXPECT_EQ(SxDownsample121_u8(src.data(), 12, bad, dst.data(), 6, 8, 2), -1);
    EXPECT_EQ(SxDownsample121_u8(src.data(), 12, 16, dst.data(), bad, 8, 2), -1);
    EXPECT_EQ(SxDownsample121_u8(src.data(), 12, 16, dst.data(), 6, bad, 2), -1);
    EXPECT_EQ(SxDownsample121_u8(src.data(), 12, 16, dst.data(), 6, 8, bad), -1);
  }
  // One comparison after the whole series is enough, because a write by any of the refused calls
  // would still show in the fill of 7.
  EXPECT_EQ(dst, image<uint8_t>(6, 8, 7));
  // Step 3 into a destination that holds every place it writes.
  image<uint8_t> wide(6, 8, 0);
  // Even at step 3 the border columns go to o / 2, so source column 15 lands in column 7, the last
  // of the 8.
  ASSERT_EQ(SxDownsample121_u8(src.data(), 12, 16, wide.data(), 6, 8, 3), 0);
  EXPECT_TRUE(primkit::images_equal(wide, ref_downsample(src, 6, 8, 3)));
}

// ---- Sobel moments and the half-resolution field ----

TEST_F(GradientOrientation, DoubleAngleMomentsOfTheSobelGradient) {
  const image<uint8_t> src = primkit::make_noise<uint8_t>(3, 9, 13, 0, 255);
  image<int32_t> s(9, 13, -7), c(9, 13, -7);
  ASSERT_EQ(SxGradDoubleAngle_u8(src.data(), 9, 13, s.data(), c.data()), 0);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 13; ++x) {
      // The Sobel window does not fit on the outer frame, and the function leaves those pixels as
      // they were. A caller that reads the frame has to fill it first.
      if (y == 0 || x == 0 || y == 8 || x == 12) {
        ASSERT_EQ(s.at(y, x), -7);
        ASSERT_EQ(c.at(y, x), -7);
        continue;
      }
      // Each sum can reach 4 * 255 = 1020 in size, so a square can reach 1040400, which is why the
      // moments are 32-bit.
      int gx = 0, gy = 0;
      for (int i = -1; i <= 1; ++i) {
        gx += (2 - std::abs(i)) * (src.at(y + i, x + 1) - src.at(y + i, x - 1));
        gy += (2 - std::abs(i)) * (src.at(y + 1, x + i) - src.at(y - 1, x + i));
      }
      // For a gradient of length r at angle t the pair is r * r times the sine and cosine of 2t.
      // Opposite gradients therefore agree instead of cancelling when summed: (3, 4) and (-3, -4)
      // both give 24 and -7.
      ASSERT_EQ(s.at(y, x), 2 * gx * gy);
      ASSERT_EQ(c.at(y, x), gx * gx - gy * gy);
    }
  image<int32_t> small(2, 5, -7);
  // Two rows have no interior pixel, so this succeeds without writing, and one buffer can stand in
  // for both outputs.
  EXPECT_EQ(SxGradDoubleAngle_u8(src.data(), 2, 5, small.data(), small.data()), 0);
  EXPECT_EQ(small, image<int32_t>(2, 5, -7));
  EXPECT_EQ(SxGradDoubleAngle_u8(src.data(), 0, 5, s.data(), c.data()), -1);
  EXPECT_EQ(SxGradDoubleAngle_u8(src.data(), 9, 13, nullptr, c.data()), -1);
}

TEST_F(GradientOrientation, HalfResolutionFieldTellingValues) {
  // A source image with the single ridge angle that its interior must show.
  struct tell {
    image<uint8_t> img;
    int want;
  };
  const std::vector<tell> cases = {
      {primkit::make_grating<uint8_t>(20, 24, 90, 6, 0, 255), 90},  // varies along x only: vertical ridges
      {primkit::make_grating<uint8_t>(20, 24, 0, 6, 0, 255), 0},    // along y only
      {image<uint8_t>(20, 24, 90), 90},                             // flat: theta 0
  };
  for (const auto& t : cases) {
    image<uint8_t> dst(40, 50, 7);  // stride 50, two spare bytes per row
    ASSERT_EQ(SxOrientationField2x_u8(t.img.data(), 20, 24, dst.data(), 40, 50, 2), 0);
    for (int y = 0; y < 40; ++y)
      for (int x = 0; x < 50; ++x) {
        if (x >= 48) {
          ASSERT_EQ(dst.at(y, x), 7);
          continue;
        }
        // Clearing the lowest bit leads to the top left pixel of the block, for example from (5,
        // 7) to (4, 6).
        ASSERT_EQ(dst.at(y, x), dst.at(y & ~1, x & ~1)) << "2 x 2 blocks";
        // The box sum reaches past the border with zeros: look inside.
        if (y / 2 >= 4 && y / 2 < 16 && x / 2 >= 4 && x / 2 < 20) {
          // Halving the output place gives the source pixel. A frame of 4 source pixels is left
          // out, so output rows 8 to 31 and columns 8 to 39 are judged.
          ASSERT_EQ(dst.at(y, x), t.want) << y << "," << x;
        }
      }
  }
  for (int angle : {20, 45, 70, 110, 160}) {
    const image<uint8_t> g = primkit::make_grating<uint8_t>(40, 40, angle, 7, 20, 230);
    image<uint8_t> dst(80, 80);
    ASSERT_EQ(SxOrientationField2x_u8(g.data(), 40, 40, dst.data(), 80, 80, 3), 0);
    // The step of 5 lands on even and odd places alike, and the margin of 16 is 8 source pixels.
    for (int y = 16; y < 64; y += 5)
      for (int x = 16; x < 64; x += 5)
        ASSERT_LE(orientation_gap(dst.at(y, x), angle), 3) << angle << " at " << y << "," << x;
  }
}

TEST_F(GradientOrientation, HalfResolutionFieldRefusals) {
  const image<uint8_t> src = primkit::make_noise<uint8_t>(4, 10, 12, 0, 255);
  image<uint8_t> dst(20, 24, 7);
  EXPECT_EQ(SxOrientationField2x_u8(src.data(), 10, 12, dst.data(), 19, 24, 2), -1);  // rows short
  EXPECT_EQ(SxOrientationField2x_u8(src.data(), 10, 12, dst.data(), 20, 23, 2), -1);  // stride short
  EXPECT_EQ(SxOrientationField2x_u8(src.data(), 10, 12, dst.data(), 20, 24, 0), -1);
  EXPECT_EQ(SxOrientationField2x_u8(nullptr, 10, 12, dst.data(), 20, 24, 2), -1);
  EXPECT_EQ(SxOrientationField2x_u8(src.data(), 0, 12, dst.data(), 20, 24, 2), -1);
  EXPECT_EQ(dst, image<uint8_t>(20, 24, 7));
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    // Refilled on each run, because an earlier successful run would leave its field behind and
    // spoil the check for an untouched output.
    dst = image<uint8_t>(20, 24, 7);
    const int rc = SxOrientationField2x_u8(src.data(), 10, 12, dst.data(), 20, 24, 2);
    if (rc != 0) {
      codes.push_back(rc);
      EXPECT_EQ(dst, image<uint8_t>(20, 24, 7));
    }
    return rc == 0;
  }));
  // Ties the codes to the order in which failures were recorded: the first must be -2 and the last
  // -3.
  EXPECT_EQ(codes.front(), -2);
  EXPECT_EQ(codes.back(), -3);
}

// ---- the per-pixel field of 16-bit images ----

TEST_F(GradientOrientation, KernelDriftTurnsAFlatFieldToFortyFive) {
  // This is 3 short of 65536, so a pass scales by slightly less than one: 32513 * 65533 / 65536 is
  // about 32511.5, and the fraction is dropped.
  EXPECT_EQ(std::accumulate(std::begin(gOrientGaussKernel), std::end(gOrientGaussKernel), 0), 65533);
  // One row pass and one column pass of a flat 32513 (the moment of a zero
  // product) each lose a little: 32511, then 32509.
  std::vector<uint16_t> padded(8 + 18, 32513);
  std::vector<int32_t> row(8);
  // Eight results from 19 taps need 9 extra samples on either side, hence the 18 added to the
  // padded row.
  SxGaussRows_u16(padded.data(), 8, gOrientGaussKernel, 19, row.data());
  EXPECT_EQ(row, std::vector<int32_t>(8, 32511));
  image<uint16_t> gxy(30, 30, 32513);
  ASSERT_EQ(SxGaussFilter_u16(gxy.data(), 30, 30, 19, 1.0f, gOrientGaussKernel, gxy.data()), 0);
  EXPECT_EQ(gxy, image<uint16_t>(30, 30, 32509));
  // So Y = 2 (2 * 32509 - 65025) = -14, X = 0: theta 270, k 135, ridge 45.
  EXPECT_NEAR(SxFastAtan2Deg(-14, 0), 270.0f, 1e-3);
  // The grey level must not matter, as a flat image has no gradient. Without the kernel's loss Y
  // would be 2 (2 * 32513 - 65025) = 2, theta 90 and the ridge 135, so the 45 expected here
  // changes if the kernel does.
  for (uint16_t v : {uint16_t{0}, uint16_t{100}, uint16_t{255}}) {
    image<uint16_t> dst(30, 32, 999);
    ASSERT_EQ(SxOrientationField_u16(image<uint16_t>(30, 32, v).data(), 30, 32, 19, 1, dst.data()), 0);
    for (int y = 5; y < 25; ++y)
      for (int x = 5; x < 27; ++x) ASSERT_EQ(dst.at(y, x), 45) << y << "," << x;
    // Near the border the exact value is left open, but the fill of 999 makes an unwritten pixel
    // fail this bound.
    for (uint16_t o : dst.px) ASSERT_LE(o, 179);
  }
}

TEST_F(GradientOrientation, PerPixelFieldFindsGratingAngles) {
  for (int angle : {0, 30, 60, 90, 120, 150, 175}) {
    const image<uint16_t> g = primkit::make_grating<uint16_t>(48, 48, angle, 8, 20, 230);
    image<uint16_t> dst(48, 48);
    ASSERT_EQ(SxOrientationField_u16(g.data(), 48, 48, 19, 1, dst.data()), 0);
    for (int y = 8; y < 40; y += 3)
      for (int x = 8; x < 40; x += 3)
        ASSERT_LE(orientation_gap(dst.at(y, x), angle), 2) << angle << " at " << y << "," << x;
    image<uint16_t> inplace = g;
    ASSERT_EQ(SxOrientationField_u16(inplace.data(), 48, 48, 18, 1, inplace.data()), 0);  // 18 also gives 19 taps
    // Settles two things at once: that source and output may be the same buffer, and that sizes 18
    // and 19 give the same field.
    EXPECT_EQ(inplace, dst);
  }
}

TEST_F(GradientOrientation, PerPixelFieldRefusalsAndFaults) {
  const image<uint16_t> src = primkit::make_noise<uint16_t>(5, 20, 20, 0, 255);
  image<uint16_t> dst(20, 20, 999);
  EXPECT_EQ(SxOrientationField_u16(nullptr, 20, 20, 19, 1, dst.data()), -1);
  EXPECT_EQ(SxOrientationField_u16(src.data(), 20, 20, 19, 1, nullptr), -1);
  EXPECT_EQ(SxOrientationField_u16(src.data(), 0, 20, 19, 1, dst.data()), -1);
  // The fixed kernel has 19 taps: any other size would read past it.
  for (int k : {3, 17, 20, 21, 99}) EXPECT_EQ(SxOrientationField_u16(src.data(), 20, 20, k, 1, dst.data()), -1) << k;
  EXPECT_EQ(dst, image<uint16_t>(20, 20, 999));
  // 16-bit sources beyond 8 bits keep to the 16-bit moments without fault.
  const image<uint16_t> wide = primkit::make_noise<uint16_t>(6, 20, 20, 0, 65535);
  ASSERT_EQ(SxOrientationField_u16(wide.data(), 20, 20, 19, 1, dst.data()), 0);
  // The output still held 999 before this call, so the bound also proves that every pixel was
  // written.
  for (uint16_t o : dst.px) ASSERT_LE(o, 179);
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    dst = image<uint16_t>(20, 20, 999);
    const int rc = SxOrientationField_u16(src.data(), 20, 20, 19, 1, dst.data());
    if (rc != 0) {
      codes.push_back(rc);
      EXPECT_EQ(dst, image<uint16_t>(20, 20, 999));
    }
    return rc == 0;
  }));
  EXPECT_EQ(codes.front(), -2);
  EXPECT_EQ(codes.back(), -3);
}

}  // namespace
