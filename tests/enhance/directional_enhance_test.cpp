// The directional enhancement: its line kernels, the 64-bit block
// orientation against a reference of its rule, the line-response and
// band-boost step, the whole enhancement on an ST_Image, refusals and
// faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
#include <tuple>
#include <vector>

#include "SxImgEnhance.h"
#include "SxImgEnhance/directional.h"
#include "SxImgProc.h"
#include "dft.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;
namespace de = imgenh_detail;

// Rebuilds each stage of the enhancement from plain loops or separately called library filters and
// compares the resulting images. The line kernels are checked first, because the combine reference
// convolves with those same kernels. The block orientation has its own integer reference, while
// the composed pipeline calls the library's orientation and adds the transform, stretch and
// combine steps around it. If the stage tests pass and only the whole enhancement fails, look at
// the order of the steps or the parameters passed between them.
class DirectionalEnhance : public primkit::prim_test {};

std::vector<float> kernel(int d) {
  std::vector<float> k(49);
  de::directional_kernel(d, k.data());
  return k;
}

TEST_F(DirectionalEnhance, LineKernelsAreIdentityMinusZeroSumPatterns) {
  // Identity minus a pattern that sums to zero leaves a sum of 1, so each kernel keeps the level
  // of a flat area and changes only structure.
  for (int d = 0; d < 4; ++d) {
    const std::vector<float> k = kernel(d);
    EXPECT_NEAR(std::accumulate(k.begin(), k.end(), 0.0), 1.0, 1e-6) << d;
  }
  const std::vector<float> k0 = kernel(0), k1 = kernel(1), k2 = kernel(2), k3 = kernel(3);
  EXPECT_EQ(k0[3 * 7 + 3], 2.0f);  // 1 - (-14 / 14)
  EXPECT_EQ(k0[0], -1.0f / 14.0f);
  // Entries are row times 7 plus column. Away from the centre the identity adds nothing, so a
  // pattern value of 7 over the divisor 14 appears as -0.5.
  EXPECT_EQ(k0[6 * 7 + 3], -0.5f);
  EXPECT_EQ(k0[1 * 7 + 3], 0.0f);
  EXPECT_EQ(k2[0 * 7 + 6], -9.0f / 14.0f);
  EXPECT_EQ(k2[3 * 7 + 0], -1.0f / 14.0f);
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j) {
      // Kernel 1 is the transpose of kernel 0 and kernel 3 is the left-right mirror of kernel 2,
      // so the spot values above pin all four kernels.
      EXPECT_EQ(k1[i * 7 + j], k0[j * 7 + i]);
      EXPECT_EQ(k3[i * 7 + j], k2[i * 7 + 6 - j]);
    }
}

// ---- 64-bit block orientation ----

// The rule from scratch: half-resolution samples and binomial means, Sobel
// moments in 64 bits, reflect-border window means, half the angle.
image<uint8_t> ref_orientation(const image<uint16_t>& P, int radius) {
  const int r2 = P.rows / 2, c2 = P.cols / 2;
  image<int64_t> H(r2, c2, 0);
  for (int i = 0; i < r2; ++i)
    for (int j = 0; j < c2; ++j) {
      // Only inner samples get the 3x3 mean. The border samples are filled afterwards with single
      // pixels, so the mean never reads outside P.
      if (i == 0 || j == 0 || i == r2 - 1 || j == c2 - 1) continue;
      int64_t s = 0;
      // The weights 1 2 1 in each direction add up to 16, which the shift by 4 divides out,
      // rounding down.
      for (int a = -1; a <= 1; ++a)
        for (int b = -1; b <= 1; ++b) s += P.at(2 * i + a, 2 * j + b) * (2 - std::abs(a)) * (2 - std::abs(b));
      H.at(i, j) = s >> 4;
    }
  // The last half-resolution column comes from the last column of P, not from column 2 * j. With
  // 48 columns that is column 47 instead of 46.
  for (int i = 0; i < r2; ++i) H.at(i, 0) = P.at(2 * i, 0), H.at(i, c2 - 1) = P.at(2 * i, P.cols - 1);
  // Runs after the side columns and overwrites the corners. With 48 columns the top right corner
  // ends up as P(0, 46), so swapping these two loops would change the result.
  for (int j = 0; j < c2; ++j) H.at(0, j) = P.at(0, 2 * j), H.at(r2 - 1, j) = P.at(P.rows - 1, 2 * j);
  image<int64_t> A(r2, c2, 0), B(r2, c2, 0);
  for (int i = 1; i + 1 < r2; ++i)
    for (int j = 1; j + 1 < c2; ++j) {
      int64_t gx = 0, gy = 0;
      for (int a = -1; a <= 1; ++a) {
        gx += (2 - std::abs(a)) * (H.at(i + a, j + 1) - H.at(i + a, j - 1));
        gy += (2 - std::abs(a)) * (H.at(i + 1, j + a) - H.at(i - 1, j + a));
      }
      // A holds 256 times 2 * gx * gy and B holds 256 times the difference of squares. Together
      // they are the sine and cosine parts of twice the gradient angle, so opposite gradients add
      // up in the window instead of cancelling.
      A.at(i, j) = 512 * gx * gy;
      B.at(i, j) = 256 * (gx * gx - gy * gy);
    }
  const auto mean = [&](const image<int64_t>& M) {
    return primkit::ref::window<int64_t>(M, radius, radius, 2, int64_t{0}, [&](std::vector<int64_t>& w) {
      const int64_t s = std::accumulate(w.begin(), w.end(), int64_t{0});
      // The sum and the count go through float before the division, so sums above 2^24 lose low
      // bits. A division in double could give other means and break the exact comparison.
      return static_cast<int64_t>(
          std::floor(static_cast<double>(static_cast<float>(s) / static_cast<float>(w.size())) + 0.5));
    });
  };
  const image<int64_t> MA = mean(A), MB = mean(B);
  image<uint8_t> out(P.rows, P.cols);
  for (int y = 0; y < P.rows; ++y)
    for (int x = 0; x < P.cols; ++x) {
      // Each half-resolution element serves a 2x2 block. An odd last row or column reuses the last
      // element: with 33 rows, y = 32 gives 16 and is held at 15.
      const int i = std::min(y / 2, r2 - 1), j = std::min(x / 2, c2 - 1);
      double t = std::atan2(static_cast<double>(MA.at(i, j)), static_cast<double>(MB.at(i, j)));
      // atan2 returns negative angles for half of the circle. Adding a full turn first keeps the
      // halved angle between 0 and 180 degrees.
      if (t < 0) t += 6.2831854820251465;
      int o = static_cast<int>(t * static_cast<double>(57.29578f) * 0.5 + 0.5);
      // The result lies in 1..180, with 180 standing for 0. A pure gy gives A = 0 and B < 0, so t
      // is pi and o is 90.
      out.at(y, x) = static_cast<uint8_t>(o < 1 ? o + 180 : o);
    }
  return out;
}

image<uint16_t> times256(const image<uint8_t>& img) {
  image<uint16_t> w(img.rows, img.cols);
  for (size_t i = 0; i < img.size(); ++i) w.px[i] = static_cast<uint16_t>(img.px[i] << 8);
  return w;
}

image<uint8_t> orientation(const image<uint16_t>& P, int radius) {
  // The prefill of 7 makes a pixel the call fails to write show up in the comparison.
  image<uint8_t> out(P.rows, P.cols, 7);
  EXPECT_EQ(de::directional_orientation64(P.data(), P.rows, P.cols, radius, out.data()), 0);
  return out;
}

TEST_F(DirectionalEnhance, BlockOrientationFollowsItsRuleInSixtyFourBits) {
  for (auto [rows, cols, radius] : {std::tuple{40, 48, 3}, std::tuple{33, 27, 3}, std::tuple{12, 14, 2},
                                    std::tuple{6, 6, 0}, std::tuple{64, 80, 5}}) {
    const image<uint16_t> P = times256(primkit::make_rings<uint8_t>(rows, cols, rows / 3.0, cols / 2.0, 7, 0, 255));
    EXPECT_TRUE(primkit::images_equal(orientation(P, radius), ref_orientation(P, radius)))
        << rows << "x" << cols << " r " << radius;
  }
  // Flat, and a pure vertical edge (gx only): atan2 0 gives 180.
  EXPECT_EQ(orientation(image<uint16_t>(20, 20, 50000), 3), image<uint8_t>(20, 20, 180));
  // (Near the top and bottom the plain border samples meet the smoothed
  // rows and give the edge a little gy.)
  const image<uint8_t> edge = orientation(times256(primkit::make_steps<uint8_t>(40, 20, {0, 255})), 3);
  // The disturbed gy sits in half-resolution rows 1 and 18. A window of radius 3 carries it to
  // rows 4 and 15, which are pixel rows up to 9 and from 30 on, so rows 12 to 27 are free of it.
  EXPECT_TRUE(primkit::images_equal(primkit::crop(edge, 12, 0, 16, 20), image<uint8_t>(16, 20, 180)));
  // Images without a half-resolution element.
  EXPECT_EQ(orientation(image<uint16_t>(1, 9, 3), 3), image<uint8_t>(1, 9, 180));
}

TEST_F(DirectionalEnhance, StrongGratingsTimes256KeepTheirDirection) {
  // Gradients of pixels times 256 pass 2^31 in the moments long before the
  // window is summed; in 64 bits the direction stays right.
  for (int angle : {15, 50, 100, 140}) {
    const image<uint8_t> g = primkit::make_grating<uint8_t>(64, 64, angle, 9, 0, 255);
    const image<uint8_t> o = orientation(times256(g), 3);
    // The orientation measured is that of the gradient, which stands at right angles to the lines:
    // a grating at 100 degrees should give 10.
    const int gradient = (angle + 90) % 180;
    int near = 0, total = 0;
    for (int y = 12; y < 52; ++y)
      for (int x = 12; x < 52; ++x) {
        const int d = std::abs(o.at(y, x) % 180 - gradient);
        // Directions repeat after 180 degrees, so the shorter way round counts: 178 against 10
        // differs by 168, which is a distance of 12.
        near += std::min(d, 180 - d) <= 3;
        ++total;
      }
    // The 12-pixel margin leaves 40 x 40 = 1600 pixels, of which at least 1520 must be within 3
    // degrees.
    EXPECT_GE(near, total * 95 / 100) << angle;
  }
}

// ---- line responses and band boost ----

image<uint8_t> ref_combine(const image<uint8_t>& img, const image<uint8_t>& orient) {
  const int rows = img.rows, cols = img.cols;
  std::vector<image<uint8_t>> R(4, image<uint8_t>(rows, cols));
  for (int d = 0; d < 4; ++d) {
    // The filters here take the width before the height, whereas directional_combine takes rows
    // first. The 30 x 34 test image would expose a swap.
    EXPECT_EQ(SxConvole(img.data(), cols, rows, kernel(d).data(), 7, 7, R[static_cast<size_t>(d)].data()), 0);
    EXPECT_EQ(SxMeanFilter_u8(R[static_cast<size_t>(d)].data(), cols, rows, 1, R[static_cast<size_t>(d)].data()), 0);
  }
  image<uint8_t> x = img;
  for (size_t i = 0; i < x.size(); ++i) {
    const int o = orient.px[i];
    const auto r = [&](int d) { return static_cast<int>(R[static_cast<size_t>(d)].px[i]); };
    // The four bands are 151 and up or below 30, 30 to 60, 61 to 119, and 120 to 150. Opposite
    // bands use the same pair of responses with the sign turned.
    const int diff = (o < 30 || o >= 151) ? r(0) - r(1) : o <= 60 ? r(3) - r(2) : o <= 119 ? r(1) - r(0) : r(2) - r(3);
    // The cast cuts off the fraction after the pixel is added, not before. A diff of -7 on a pixel
    // of 100 gives 97.9 and so 97, where truncating the product first would give 98.
    x.px[i] = static_cast<uint8_t>(std::clamp(static_cast<int>(diff * 0.3 + x.px[i]), 0, 255));
  }
  std::vector<image<uint8_t>> Bm(4, image<uint8_t>(rows, cols));
  // All four filtered images are taken from x before the next loop changes it, so no boosted pixel
  // feeds back into a neighbour.
  for (int k = 0; k < 4; ++k)
    EXPECT_EQ(SxBoxFilter_u8(x.data(), cols, rows, k + 2, k + 2, Bm[static_cast<size_t>(k)].data()), 0);
  for (size_t i = 0; i < x.size(); ++i)
    x.px[i] = static_cast<uint8_t>(
        std::clamp(x.px[i] + Bm[0].px[i] + 2 * Bm[1].px[i] - Bm[2].px[i] - 2 * Bm[3].px[i], 0, 255));
  return x;
}

TEST_F(DirectionalEnhance, LineResponsesFollowTheOrientationBands) {
  const image<uint8_t> img = primkit::make_grating<uint8_t>(30, 34, 40, 7, 30, 220);
  // Every band edge: 1, 29, 30, 60, 61, 119, 120, 150, 151, 180.
  image<uint8_t> orient(30, 34);
  const std::vector<uint8_t> levels = {1, 29, 30, 60, 61, 119, 120, 150, 151, 180, 0};
  // Eleven levels over 34 columns shift by one column per row, so each column meets every level
  // and the bands fall on varying image content.
  for (size_t i = 0; i < orient.size(); ++i) orient.px[i] = levels[i % levels.size()];
  image<uint8_t> got = img;
  ASSERT_EQ(de::directional_combine(got.data(), orient.data(), 30, 34), 0);
  EXPECT_TRUE(primkit::images_equal(got, ref_combine(img, orient)));
  EXPECT_EQ(de::directional_combine(nullptr, orient.data(), 30, 34), -1);
  EXPECT_EQ(de::directional_combine(got.data(), nullptr, 30, 34), -1);
  EXPECT_EQ(de::directional_combine(got.data(), orient.data(), 0, 34), -1);
}

// ---- the whole enhancement ----

struct st_image {
  // Stays null in a default object, so &img can be handed to the call as an image still to be
  // made. The destructor releases it whichever side created it.
  ST_Image* img = nullptr;
  st_image() = default;
  // Rows of rowStep bytes; the padding bytes at the row ends hold 0xEE.
  explicit st_image(const image<uint8_t>& px) {
    const ST_Size size{px.rows, px.cols};
    img = SxCreateImage(&size, DEPTH_8U);
    // Fills the whole buffer before the rows are copied in, so only the bytes past the width keep
    // 0xEE.
    std::memset(img->imageData, 0xEE, static_cast<size_t>(img->imageSize));
    for (int y = 0; y < px.rows; ++y)
      std::memcpy(img->imageData + static_cast<size_t>(y) * img->rowStep, px.data() + static_cast<size_t>(y) * px.cols,
                  static_cast<size_t>(px.cols));
  }
  ~st_image() { SxReleaseImage(&img); }
  image<uint8_t> pixels() const {
    image<uint8_t> px(img->height, img->width);
    for (int y = 0; y < img->height; ++y)
      std::memcpy(px.data() + static_cast<size_t>(y) * px.cols, img->imageData + static_cast<size_t>(y) * img->rowStep,
                  static_cast<size_t>(px.cols));
    return px;
  }
  // The bytes past the width of every row.
  std::vector<uint8_t> padding() const {
    std::vector<uint8_t> p;
    for (int y = 0; y < img->height; ++y)
      for (int x = img->width; x < img->rowStep; ++x)
        p.push_back(img->imageData[static_cast<size_t>(y) * img->rowStep + x]);
    return p;
  }
};

image<uint8_t> sensor_window(int rows, int cols) {
  image<uint8_t> full;
  // Without the sample print the tests still run, on synthetic rings of the same size.
  if (primkit::load_fingerprint("uareu/f07_1.pgm", &full)) return primkit::crop(full, 130, 120, rows, cols);
  return primkit::make_rings<uint8_t>(rows, cols, rows * 0.7, cols * 0.4, 9, 40, 210);
}

// The steps in order, from the parts.
image<uint8_t> composed(const image<uint8_t>& src) {
  const int h = src.rows, w = src.cols;
  // Two floats per pixel, for the real and imaginary parts.
  std::vector<float> spec(2 * src.size());
  image<uint8_t> x(h, w);
  EXPECT_EQ(FFTForwardU8(src.data(), h, w, spec.data()), 0);
  EXPECT_EQ(FFTMagnitudeThreshold(spec.data(), w, h, 0.5f, 0), 0);
  EXPECT_EQ(FFTLowPass2(spec.data(), static_cast<unsigned>(w), static_cast<unsigned>(h), 0.8f), 0);
  EXPECT_EQ(FFTInverseU8(spec.data(), h, w, x.data()), 0);
  EXPECT_EQ(SxPercentileStretch_u8(x.data(), w, h, 0.01f, x.data()), 0);
  // The orientation is measured on the filtered and stretched image, not on the source, and before
  // the combine step alters any pixel.
  return ref_combine(x, orientation(times256(x), 3));
}

TEST_F(DirectionalEnhance, EnhancesIntoANewOrAGivenImage) {
  for (auto [rows, cols] : {std::pair{64, 80}, std::pair{56, 56}, std::pair{36, 30}}) {
    const image<uint8_t> px = sensor_window(rows, cols);
    st_image src(px), made;
    ASSERT_EQ(SxDirectionalEnhance(src.img, &made.img), 0);
    ASSERT_NE(made.img, nullptr);
    EXPECT_EQ(made.img->depth, DEPTH_8U);
    EXPECT_TRUE(primkit::images_equal(made.pixels(), composed(px))) << rows << "x" << cols;
    EXPECT_EQ(src.pixels(), px);  // the source is only read
    // Starts at 9 throughout, so equality with the newly made image shows that each pixel was
    // overwritten.
    st_image given(image<uint8_t>(rows, cols, 9));
    ASSERT_EQ(SxDirectionalEnhance(src.img, &given.img), 0);
    EXPECT_EQ(given.pixels(), made.pixels());
    // Rows are read and written by rowStep: the row ends stay untouched
    // (30 columns lie in rows of 32 bytes).
    EXPECT_EQ(given.padding(), std::vector<uint8_t>(given.padding().size(), 0xEE));
  }
}

TEST_F(DirectionalEnhance, RefusesWhatItCannotServe) {
  st_image src(sensor_window(24, 28)), wrong(image<uint8_t>(24, 32, 9));
  {
    primkit::lib_log_capture cap(1);
    EXPECT_EQ(SxDirectionalEnhance(nullptr, &wrong.img), -1);
    EXPECT_EQ(SxDirectionalEnhance(src.img, nullptr), -1);
    EXPECT_EQ(SxDirectionalEnhance(src.img, &wrong.img), -1);  // another size
    const auto recs = cap.records();
    // Each of the three refusals must log exactly one record. The float image further down is
    // tried after the capture has ended.
    ASSERT_EQ(recs.size(), 3u);
    for (const auto& r : recs) {
      primkit::error_form e;
      ASSERT_TRUE(primkit::parse_error_record(r.text, &e)) << r.text;
      EXPECT_EQ(e.func, "SxDirectionalEnhance");
      EXPECT_EQ(e.source, "../src/SxImgEnhance");
      EXPECT_EQ(e.message.rfind("SxDirectionalEnhance...", 0), 0u) << e.message;
    }
  }
  EXPECT_EQ(wrong.pixels(), image<uint8_t>(24, 32, 9));
  const ST_Size size{24, 28};
  ST_Image* f = SxCreateImage(&size, DEPTH_32F);
  ST_Image* out = nullptr;
  EXPECT_EQ(SxDirectionalEnhance(f, &out), -1);
  EXPECT_EQ(out, nullptr);
  SxReleaseImage(&f);

  // Every failing allocation: -1 and nothing left behind but the image the
  // call created for the caller.
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    // Each run starts from a null image and releases whatever was made, so anything still
    // allocated afterwards was left by the enhancement itself.
    ST_Image* made = nullptr;
    const int rc = SxDirectionalEnhance(src.img, &made);
    SxReleaseImage(&made);
    EXPECT_TRUE(rc == 0 || rc == -1) << rc;
    return rc == 0;
  }));
}

}  // namespace
