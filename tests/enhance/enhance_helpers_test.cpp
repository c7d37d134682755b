// The enhancement source's helpers outside the flows: the trimmed-mean
// binarisation against its definition, the splatting rotation (identity,
// quarter turn, saturation), and the second entries of the padding and the
// summed-area table.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "SxImgEnhance.h"
#include "enhance_toolkit.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Compares the binarisation and the rotation with references written out from their definitions,
// and the second padding and summed-area entries with both the first entries and a reference.
// Outputs are prefilled with values that make unwritten pixels visible, and the same prefill shows
// that refused calls leave the destination alone. Small hand-computed images cover the cases where
// trimming leaves nothing to average. The rotation reference repeats the float and integer steps
// one by one, because the comparison depends on identical rounding.
class EnhanceHelpers : public primkit::prim_test {};

// The threshold by its definition.
int ref_threshold(const image<uint8_t>& img) {
  std::vector<int64_t> h(256, 0);
  for (uint8_t v : img.px) ++h[v];
  const int64_t N = static_cast<int64_t>(img.size());
  int lo = 0, hi = 255, cLo = 0;
  if (N >= 10) {
    // A twentieth of the pixels, rounded: 1200 pixels give 60 and 10 pixels give 1. It is at least
    // 1 and at most N, so both scans below stop inside the histogram.
    const int64_t q = (N + 10) / 20;
    int64_t run = 0;
    for (cLo = 0; (run += h[static_cast<size_t>(cLo)]) < q; ++cLo) {
    }
    int cHi = 255;
    run = 0;
    for (; (run += h[static_cast<size_t>(cHi)]) < q; --cHi) {
    }
    // The bins in which the tails reach q are dropped whole, even when they hold far more than q
    // pixels.
    lo = cLo + 1, hi = cHi - 1;
    // A flat image at 90 has both tails in bin 90, so hi is 89 and everything reaches the
    // threshold. At level 0 the result is -1, which works the same way.
    if (cLo >= hi) return hi;
  }
  int64_t n = 0, S = 0;
  for (int k = lo; k <= hi; ++k) n += h[static_cast<size_t>(k)], S += k * h[static_cast<size_t>(k)];
  // The mean is kept with 8 fractional bits and then rounded: 15 * 256 / 4 = 960, plus 128 is
  // 1088, and the shift gives 4. An empty range has no mean and falls back to hi.
  return n == 0 ? hi : static_cast<int>((S * 256 / n + 128) >> 8);
}

image<uint8_t> binarize(const image<uint8_t>& img) {
  image<uint8_t> out(img.rows, img.cols, 7);
  EXPECT_EQ(SxBinarizeTrimmedMean(img.data(), img.rows, img.cols, out.data()), 0);
  return out;
}

image<uint8_t> threshold_at(const image<uint8_t>& img, int T) {
  image<uint8_t> out(img.rows, img.cols);
  // A pixel equal to the threshold becomes white, which is what turns flat images all white.
  for (size_t i = 0; i < img.size(); ++i) out.px[i] = img.px[i] >= T ? 255 : 0;
  return out;
}

TEST_F(EnhanceHelpers, BinarisationAtTheTrimmedMean) {
  image<uint8_t> print;
  const bool real = primkit::load_fingerprint("uareu/f02_5.pgm", &print);
  std::vector<image<uint8_t>> imgs = {primkit::make_noise<uint8_t>(1, 30, 40, 0, 255),
                                      primkit::make_noise<uint8_t>(2, 17, 9, 60, 90),
                                      primkit::make_grating<uint8_t>(40, 36, 20, 7, 30, 200)};
  if (real) imgs.push_back(primkit::crop(print, 100, 100, 200, 200));  // 40000 pixels: sums beyond 32 bits
  for (const auto& img : imgs) EXPECT_TRUE(primkit::images_equal(binarize(img), threshold_at(img, ref_threshold(img))));
  // Fewer than 10 pixels: the rounded mean of all, 1 + 2 + 4 + 8 = 15 / 4 -> 4.
  const image<uint8_t> four(2, 2, std::vector<uint8_t>{1, 2, 4, 8});
  EXPECT_EQ(binarize(four).px, (std::vector<uint8_t>{0, 0, 255, 255}));
  const image<uint8_t> nine(3, 3, std::vector<uint8_t>{10, 10, 10, 10, 10, 10, 10, 10, 11});  // mean 10.1 -> 10
  EXPECT_EQ(binarize(nine), image<uint8_t>(3, 3, 255));
  // Half 0 and half 255: both tails are whole bins, the range 1..254 is
  // empty and T = 254, so the levels stay.
  const image<uint8_t> two = primkit::make_steps<uint8_t>(20, 20, {0, 255});
  EXPECT_EQ(ref_threshold(two), 254);
  EXPECT_EQ(binarize(two), two);
  // Flat: the tails meet, T is one below the level, all white.
  for (uint8_t v : {uint8_t{0}, uint8_t{90}, uint8_t{255}})
    EXPECT_EQ(binarize(image<uint8_t>(6, 6, v)), image<uint8_t>(6, 6, 255));
  image<uint8_t> inplace = imgs[0];
  // Source and destination may be the same buffer, and the result must match the two-buffer call.
  ASSERT_EQ(SxBinarizeTrimmedMean(inplace.data(), 30, 40, inplace.data()), 0);
  EXPECT_EQ(inplace, binarize(imgs[0]));
  image<uint8_t> out(2, 2, 7);
  EXPECT_EQ(SxBinarizeTrimmedMean(nullptr, 2, 2, out.data()), -1);
  EXPECT_EQ(SxBinarizeTrimmedMean(four.data(), 2, 2, nullptr), -1);
  EXPECT_EQ(SxBinarizeTrimmedMean(four.data(), 0, 2, out.data()), -1);
  EXPECT_EQ(out, image<uint8_t>(2, 2, 7));
}

// The rotation by its definition, accumulated in 64 bits and clamped.
image<uint8_t> ref_rotate(const image<uint8_t>& s, float angle) {
  // The cosine and sine are computed in double and only then rounded to float.
  const auto cs = static_cast<float>(std::cos(static_cast<double>(angle)));
  const auto sn = static_cast<float>(std::sin(static_cast<double>(angle)));
  image<int64_t> A(s.rows, s.cols, 0);
  const int hc = s.cols / 2, hr = s.rows / 2;
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      const auto v = static_cast<float>(s.at(y, x));
      // Maps each source pixel forward to its place in the destination, turning about (hc, hr).
      // Several pixels may land on one cell, hence the accumulator.
      const float X = cs * static_cast<float>(x - hc) - sn * static_cast<float>(y - hr) + static_cast<float>(hc);
      const float Y = cs * static_cast<float>(y - hr) + sn * static_cast<float>(x - hc) + static_cast<float>(hr);
      // Floor, not a plain cast, so that -0.25 belongs to cell -1 with a fraction of 0.75. A cast
      // would give cell 0.
      const int X0 = static_cast<int>(std::floor(X)), Y0 = static_cast<int>(std::floor(Y));
      const float fx = X - std::floor(X), fy = Y - std::floor(Y);
      const float w[4] = {(1 - fx) * (1 - fy), fx * (1 - fy), (1 - fx) * fy, fx * fy};
      const int dy[4] = {0, 0, 1, 1}, dx[4] = {0, 1, 0, 1};
      for (int k = 0; k < 4; ++k) {
        const int yy = Y0 + dy[k], xx = X0 + dx[k];
        // Each share is cut to an integer at a scale of 1024 before it is added, so the order of
        // pixels does not affect the sum. Shares falling outside the image are lost, not moved to
        // the border.
        if (yy >= 0 && yy < s.rows && xx >= 0 && xx < s.cols) A.at(yy, xx) += static_cast<int32_t>(w[k] * 1024.0f * v);
      }
    }
  image<uint8_t> d(s.rows, s.cols);
  // Adding 512 rounds to the nearest level. Two full white pixels on one cell give 510, which is
  // held at 255.
  for (size_t i = 0; i < d.size(); ++i) d.px[i] = static_cast<uint8_t>(std::min<int64_t>(255, (A.px[i] + 512) >> 10));
  return d;
}

image<uint8_t> rotate(const image<uint8_t>& s, float angle) {
  image<uint8_t> d(s.rows, s.cols, 7);
  EXPECT_EQ(SxRotateImage_u8(s.data(), s.cols, s.rows, angle, d.data()), 0);
  return d;
}

TEST_F(EnhanceHelpers, RotationByZeroIsTheIdentity) {
  for (auto [rows, cols] : {std::pair{1, 1}, std::pair{5, 7}, std::pair{64, 80}, std::pair{33, 10}}) {
    const image<uint8_t> s = primkit::make_noise<uint8_t>(static_cast<uint64_t>(rows + cols), rows, cols, 0, 255);
    EXPECT_EQ(rotate(s, 0.0f), s) << rows << "x" << cols;
    // Negative zero must behave like zero: the cosine is 1 and the fractions are 0, so each pixel
    // passes its whole weight to its own cell.
    EXPECT_EQ(rotate(s, -0.0f), s) << rows << "x" << cols;
  }
}

TEST_F(EnhanceHelpers, RotationSplatsAndSaturates) {
  // A quarter turn of an odd square lands every pixel on a whole cell.
  const image<uint8_t> s = primkit::make_noise<uint8_t>(3, 9, 9, 0, 255);
  // About the centre (4, 4), column x becomes row x and row y becomes column 8 - y.
  const image<uint8_t> q = rotate(s, 1.5707964f);
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 9; ++x) ASSERT_EQ(q.at(x, 8 - y), s.at(y, x)) << y << "," << x;
  for (float angle : {0.3f, -1.0f, 2.5f, 40.0f}) {
    const image<uint8_t> img = primkit::make_noise<uint8_t>(4, 31, 27, 0, 255);
    EXPECT_TRUE(primkit::images_equal(rotate(img, angle), ref_rotate(img, angle))) << angle;
  }
  // Overlapping splats of a white image sum past one pixel's worth: held at
  // 255 instead of wrapping in the low 8 bits (which would leave dark
  // specks inside the white).
  const image<uint8_t> white(40, 40, 255);
  const image<uint8_t> r = rotate(white, 0.4f);
  int full = 0, darkest = 255;
  // Looks only at the middle 16 x 16 pixels, which stay covered after the turn, while the corners
  // of the image lose coverage.
  for (int y = 12; y < 28; ++y)
    for (int x = 12; x < 28; ++x) {
      full += r.at(y, x) == 255;
      darkest = std::min<int>(darkest, r.at(y, x));
    }
  // At least 64 of the 256 pixels must reach full white, and none may drop below 128, as a wrapped
  // sum could.
  EXPECT_GE(full, 16 * 16 / 4);
  EXPECT_GE(darkest, 128);
  EXPECT_TRUE(primkit::images_equal(r, ref_rotate(white, 0.4f)));
}

TEST_F(EnhanceHelpers, RotationRefusals) {
  const image<uint8_t> s = primkit::make_noise<uint8_t>(5, 6, 8, 0, 255);
  image<uint8_t> d(6, 8, 7);
  for (float bad : {std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(), std::nanf("")})
    EXPECT_EQ(SxRotateImage_u8(s.data(), 8, 6, bad, d.data()), -1);
  EXPECT_EQ(SxRotateImage_u8(nullptr, 8, 6, 0.1f, d.data()), -1);
  EXPECT_EQ(SxRotateImage_u8(s.data(), 8, 6, 0.1f, nullptr), -1);
  EXPECT_EQ(SxRotateImage_u8(s.data(), 0, 6, 0.1f, d.data()), -1);
  EXPECT_EQ(d, image<uint8_t>(6, 8, 7));
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    // Refilled on each run, since an earlier run may have written it. A failed allocation must
    // leave all the 7s in place.
    d = image<uint8_t>(6, 8, 7);
    const int rc = SxRotateImage_u8(s.data(), 8, 6, 0.1f, d.data());
    if (rc != 0) {
      EXPECT_EQ(d, image<uint8_t>(6, 8, 7));
    }
    return rc == 0;
  }));
}

TEST_F(EnhanceHelpers, SecondEntriesMatchTheFirst) {
  const image<uint16_t> src = primkit::make_noise<uint16_t>(6, 5, 7, 0, 65535);
  // Covers no padding, a moderate border, and a border wider than the 5 x 7 image itself.
  for (auto [pr, pc] : {std::pair{0, 0}, std::pair{2, 3}, std::pair{6, 9}}) {
    // Different prefills keep a cell that neither call writes from passing as equal.
    image<uint16_t> a(5 + 2 * pr, 7 + 2 * pc, 1), b(5 + 2 * pr, 7 + 2 * pc, 2);
    SxPadImage_u16(src.data(), 5, 7, pr, pc, a.data());
    ASSERT_EQ(SxPadImage2_u16(src.data(), 5, 7, pr, pc, b.data()), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(b, (primkit::ref::pad<uint16_t>(src, pr, pc, 2, 2)));
  }
  image<uint16_t> out(1, 1, 9);
  {
    primkit::lib_log_capture cap(1, 1);
    EXPECT_EQ(SxPadImage2_u16(nullptr, 5, 7, 1, 1, out.data()), -1);
    EXPECT_EQ(SxPadImage2_u16(src.data(), 5, 7, -1, 1, out.data()), -1);
    const auto recs = cap.records();
    ASSERT_EQ(recs.size(), 2u);
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e)) << recs[0].text;
    EXPECT_EQ(e.func, "SxPadImage2_u16");
    // The level is checked on the first record only, though both refusals must be logged.
    EXPECT_EQ(recs[0].level, 5u);
  }
  EXPECT_EQ(out.px[0], 9);

  // Two values near 2e9 already add up to more than 2147483647, so the tables must also agree
  // where the 32-bit sums overflow.
  const image<int32_t> v = primkit::make_noise<int32_t>(7, 6, 9, -2e9, 2e9);
  // The table has one row and one column more than the 6 x 9 input.
  image<int32_t> t1(7, 10, 5), t3(7, 10, 6);
  SxIntegralImage_s32(v.data(), 6, 9, t1.data());
  ASSERT_EQ(SxIntegralImage3_s32(v.data(), 6, 9, t3.data()), 0);
  EXPECT_EQ(t1, t3);
  EXPECT_EQ(t3, primkit::ref::integral(v, std::vector<int32_t>(10, 0)));
  EXPECT_EQ(SxIntegralImage3_s32(nullptr, 6, 9, t3.data()), -1);
  EXPECT_EQ(SxIntegralImage3_s32(v.data(), 6, -1, t3.data()), -1);
}

}  // namespace
