// The Laplacian-of-Gaussian ridge map against a double-precision reference
// of its filters, its extremes and failures, and the min-max rescalers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "enhance_toolkit.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Checks a filter chain that applies a Laplacian, blurs the response and stretches it inverted
// onto 0..255, together with the float and 16-bit rescalers. The reference path runs log_response,
// which builds both 2-D kernels from the library's own 1-D taps and correlates in double, and then
// inverted_map, which turns the response into grey levels. Because the taps are shared, the
// comparison covers the filtering and scaling but not the tap values. Other cases pin down flat
// input, the order in which the stages fail, and integer overflow.
class RidgeMap : public primkit::prim_test {};

// The Laplacian then the Gaussian blur (sigma 1) in double, reflect-101.
image<double> log_response(const image<uint16_t>& src, int ksize) {
  // Makes an even size odd so that the kernel has a centre; the sizes used here are odd already.
  const int n = ksize | 1;
  std::vector<int32_t> k0(static_cast<size_t>(n)), k2(static_cast<size_t>(n)), unused(static_cast<size_t>(n));
  // k2 receives the second-derivative taps and k0 the smoothing taps of the same length.
  EXPECT_EQ(SxDerivativeKernels(k2.data(), k0.data(), 2, 0, n), 0);
  std::vector<double> lap(static_cast<size_t>(n * n));
  // Sums the second derivative along x and the one along y, each smoothed across the other axis.
  // With taps 1 -2 1 and 1 2 1 the centre would be -8, the corners 2 and the edge middles 0.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      lap[static_cast<size_t>(i * n + j)] =
          static_cast<double>(k0[static_cast<size_t>(i)]) * k2[static_cast<size_t>(j)] +
          static_cast<double>(k2[static_cast<size_t>(i)]) * k0[static_cast<size_t>(j)];
  std::vector<float> g(static_cast<size_t>(n));
  SxGaussKernel1D(g.data(), n, 1.0);
  std::vector<double> gauss(static_cast<size_t>(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      gauss[static_cast<size_t>(i * n + j)] =
          static_cast<double>(g[static_cast<size_t>(i)]) * g[static_cast<size_t>(j)];
  // The inner call applies the Laplacian and the outer one the blur. Nothing is rounded between
  // them.
  return primkit::ref::correlate(primkit::ref::correlate(src, lap, n, n, 4), gauss, n, n, 4);
}

image<uint16_t> inverted_map(const image<double>& f) {
  const auto [lo, hi] = std::minmax_element(f.px.begin(), f.px.end());
  image<uint16_t> out(f.rows, f.cols);
  // Negative responses are shifted up by the minimum first: with extremes -100 and 300, a response
  // of 0 gives 255 - 63.75, truncated to 191. A flat response would divide by zero, so flat images
  // have their own test.
  for (size_t i = 0; i < f.size(); ++i)
    out.px[i] = static_cast<uint16_t>(255.0 - (f.px[i] - *lo) * 255.0 / (*hi - *lo));
  return out;
}

TEST_F(RidgeMap, InvertedMapAgreesWithTheDoubleFilters) {
  image<uint8_t> print;
  const bool real = primkit::load_fingerprint("uareu/f05_3.pgm", &print);
  const image<uint16_t> window = real ? primkit::convert<uint16_t>(primkit::crop(print, 120, 100, 64, 80))
                                      : primkit::make_grating<uint16_t>(64, 80, 60, 9, 30, 220);
  for (int ksize : {3, 5, 9}) {
    for (const image<uint16_t>& src : {window, primkit::make_rings<uint16_t>(33, 41, 16, 20, 8, 0, 255)}) {
      // 999 lies outside the output range, so a pixel left unwritten fails the checks below.
      image<uint16_t> dst(src.rows, src.cols, 999);
      ASSERT_EQ(SxLaplacianGauss_u16(src.data(), src.rows, src.cols, ksize, dst.data()), 0);
      const image<double> f = log_response(src, ksize);
      // One grey level of tolerance covers the library's rounding against the double reference,
      // since truncation can turn a tiny difference into a whole step.
      EXPECT_TRUE(primkit::images_near(dst, inverted_map(f), 1.0)) << ksize;
      // The strongest response gives 0, the weakest 255.
      const size_t top = static_cast<size_t>(std::max_element(f.px.begin(), f.px.end()) - f.px.begin());
      const size_t bottom = static_cast<size_t>(std::min_element(f.px.begin(), f.px.end()) - f.px.begin());
      // The extremes have to match exactly, without the tolerance used above.
      EXPECT_EQ(dst.px[top], 0);
      EXPECT_EQ(dst.px[bottom], 255);
      EXPECT_LE(*std::max_element(dst.px.begin(), dst.px.end()), 255);
      image<uint16_t> inplace = src;
      ASSERT_EQ(SxLaplacianGauss_u16(inplace.data(), src.rows, src.cols, ksize, inplace.data()), 0);
      EXPECT_EQ(inplace, dst);
    }
  }
}

TEST_F(RidgeMap, FlatImagesGiveWhite) {
  for (uint16_t v : {uint16_t{0}, uint16_t{128}, uint16_t{255}}) {
    image<uint16_t> dst(20, 30, 7);
    // A constant image has no second derivative, so the response has no range to stretch and the
    // whole map becomes 255.
    ASSERT_EQ(SxLaplacianGauss_u16(image<uint16_t>(20, 30, v).data(), 20, 30, 9, dst.data()), 0);
    EXPECT_EQ(dst, image<uint16_t>(20, 30, 255)) << v;
  }
  // Mirroring a single pixel can only return that pixel, so this image counts as flat too.
  image<uint16_t> one(1, 1, 40), dst(1, 1, 7);
  ASSERT_EQ(SxLaplacianGauss_u16(one.data(), 1, 1, 3, dst.data()), 0);
  EXPECT_EQ(dst.px[0], 255);
}

TEST_F(RidgeMap, FailuresInCallOrder) {
  const image<uint16_t> src = primkit::make_noise<uint16_t>(2, 24, 24, 0, 255);
  image<uint16_t> dst(24, 24, 7);
  // Argument errors give -1. The sizes below pass that check and are refused by the Laplacian
  // stage with -3.
  EXPECT_EQ(SxLaplacianGauss_u16(nullptr, 24, 24, 9, dst.data()), -1);
  EXPECT_EQ(SxLaplacianGauss_u16(src.data(), 24, 24, 9, nullptr), -1);
  EXPECT_EQ(SxLaplacianGauss_u16(src.data(), 0, 24, 9, dst.data()), -1);
  EXPECT_EQ(SxLaplacianGauss_u16(src.data(), 24, 24, 33, dst.data()), -3);  // the Laplacian's taps end at 31
  EXPECT_EQ(SxLaplacianGauss_u16(src.data(), 24, 24, 0, dst.data()), -3);
  EXPECT_EQ(dst, image<uint16_t>(24, 24, 7));
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    dst = image<uint16_t>(24, 24, 7);
    const int rc = SxLaplacianGauss_u16(src.data(), 24, 24, 9, dst.data());
    if (rc != 0) {
      // Only failures are recorded, so front is the first allocation to fail and back the last.
      // Together they show the order of the stages: own memory -2, Laplacian -3, blur -4.
      codes.push_back(rc);
      EXPECT_EQ(dst, image<uint16_t>(24, 24, 7));
    }
    return rc == 0;
  }));
  EXPECT_EQ(codes.front(), -2);
  EXPECT_NE(std::find(codes.begin(), codes.end(), -3), codes.end());
  EXPECT_EQ(codes.back(), -4);
}

TEST_F(RidgeMap, FloatRescaleMapsTheExtremesOntoTheRange) {
  const image<float> src = primkit::make_noise<float>(3, 9, 11, -40.0, 90.0);
  const auto [lo, hi] = std::minmax_element(src.px.begin(), src.px.end());
  image<float> dst(9, 11);
  SxMinMaxRescale_f32(src.data(), 9, 11, -1.0f, 3.0f, dst.data());
  // Formed through the reciprocal in float, because the comparison below is exact. Dividing 4 by
  // the range directly could differ in the last bit.
  const float s = (3.0f - -1.0f) * (1.0f / (*hi - *lo));
  for (size_t i = 0; i < src.size(); ++i) ASSERT_EQ(dst.px[i], (src.px[i] - *lo) * s + -1.0f) << i;
  EXPECT_NEAR(*std::min_element(dst.px.begin(), dst.px.end()), -1.0f, 1e-6);
  // The maximum is compared with a tolerance, as the rounded scale may miss 3 by a few float
  // steps.
  EXPECT_NEAR(*std::max_element(dst.px.begin(), dst.px.end()), 3.0f, 1e-5);
  image<float> inplace = src;
  SxMinMaxRescale_f32(inplace.data(), 9, 11, -1.0f, 3.0f, inplace.data());
  EXPECT_EQ(inplace, dst);
  // Flat, or a range below 1e-6: every value newMin.
  image<float> flat(3, 4, 2.5f);
  // Floats near 2.5 are about 2.4e-7 apart, so the added 5e-7 survives as a real difference while
  // staying below the 1e-6 limit.
  flat.px[5] = 2.5f + 5e-7f;
  SxMinMaxRescale_f32(flat.data(), 3, 4, 7.0f, 9.0f, dst.data());
  // dst still has its 99 elements from before, of which the 3 x 4 call fills the first 12.
  EXPECT_EQ(std::vector<float>(dst.px.begin(), dst.px.begin() + 12), std::vector<float>(12, 7.0f));
  // Nothing written for bad arguments.
  image<float> untouched(2, 2, 5.0f);
  SxMinMaxRescale_f32(src.data(), 0, 2, 0, 1, untouched.data());
  SxMinMaxRescale_f32(nullptr, 2, 2, 0, 1, untouched.data());
  SxMinMaxRescale_f32(src.data(), 2, 2, 0, 1, nullptr);
  EXPECT_EQ(untouched, image<float>(2, 2, 5.0f));
}

TEST_F(RidgeMap, SixteenBitRescaleTruncatesAndSaturates) {
  // 0, 1, 2 onto 0..255: the middle truncates to 127.
  const image<uint16_t> three(1, 3, std::vector<uint16_t>{0, 1, 2});
  image<uint16_t> dst(1, 3);
  SxMinMaxRescale_u16(three.data(), 1, 3, 0, 255, dst.data());
  EXPECT_EQ(dst.px, (std::vector<uint16_t>{0, 127, 255}));
  // The maximum lands on newMax for every range (7 among those a scale
  // formed first would leave one short).
  for (uint16_t range = 1; range < 2000; ++range) {
    // A minimum of 3 instead of 0 makes the subtraction part of the check.
    const image<uint16_t> two(1, 2, std::vector<uint16_t>{3, static_cast<uint16_t>(3 + range)});
    image<uint16_t> o(1, 2);
    SxMinMaxRescale_u16(two.data(), 1, 2, 0, 255, o.data());
    ASSERT_EQ(o.px, (std::vector<uint16_t>{0, 255})) << range;
  }
  const image<uint16_t> src = primkit::make_noise<uint16_t>(4, 13, 7, 300, 60000);
  image<uint16_t> out(13, 7);
  SxMinMaxRescale_u16(src.data(), 13, 7, 10, 1000, out.data());
  const auto [lo, hi] = std::minmax_element(src.px.begin(), src.px.end());
  for (size_t i = 0; i < src.size(); ++i) {
    // Multiplies before dividing and truncates, as the function must; the new minimum is added
    // after the division.
    const int64_t v = (static_cast<int64_t>(src.px[i] - *lo) * 990) / (*hi - *lo) + 10;
    ASSERT_EQ(out.px[i], v) << i;
  }
  // lo and hi are iterators into src, so their distance from the start is the pixel's position in
  // out as well.
  EXPECT_EQ(out.px[static_cast<size_t>(lo - src.px.begin())], 10);
  EXPECT_EQ(out.px[static_cast<size_t>(hi - src.px.begin())], 1000);
  // A flat image: newMin everywhere; a negative newMin is read as unsigned
  // 32 bits (-5: 4294967291, whose low 16 bits remain), beyond 2^32 the sum
  // saturates; beyond 16 bits the low 16 bits remain.
  SxMinMaxRescale_u16(image<uint16_t>(1, 3, 9).data(), 1, 3, 42, 7, dst.data());
  EXPECT_EQ(dst.px, (std::vector<uint16_t>{42, 42, 42}));
  SxMinMaxRescale_u16(three.data(), 1, 3, -5, 0, dst.data());
  // The offsets are 0, 1 x 5 / 2 = 2 and 5. The last sum, 4294967291 + 5, is exactly 2^32 and
  // would wrap to 0; saturated, its low 16 bits are 65535.
  EXPECT_EQ(dst.px, (std::vector<uint16_t>{65531, 65533, 65535}));
  SxMinMaxRescale_u16(three.data(), 1, 3, -1, 100, dst.data());
  // newMin is already the largest unsigned value, so the first pixel needs no saturation and the
  // other two do.
  EXPECT_EQ(dst.px, (std::vector<uint16_t>{65535, 65535, 65535}));
  SxMinMaxRescale_u16(three.data(), 1, 3, 65536, 65538, dst.data());
  // The sums are 65536, 65537 and 65538, and dropping the bits above 16 leaves 0, 1 and 2.
  EXPECT_EQ(dst.px, (std::vector<uint16_t>{0, 1, 2}));
  image<uint16_t> inplace = src;
  SxMinMaxRescale_u16(inplace.data(), 13, 7, 10, 1000, inplace.data());
  EXPECT_EQ(inplace, out);
  image<uint16_t> untouched(1, 3, 5);
  // A negative width or a null source returns without writing, and the marker 5 has to survive
  // both calls.
  SxMinMaxRescale_u16(three.data(), 1, -3, 0, 255, untouched.data());
  SxMinMaxRescale_u16(nullptr, 1, 3, 0, 255, untouched.data());
  EXPECT_EQ(untouched, image<uint16_t>(1, 3, 5));
}

}  // namespace
