// The filters that take an 8-bit image through its spectrum: the filter-code
// dispatch with its records, the low-pass against a double-precision
// reference, the border-line filter, and their failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "SxImgProc.h"
#include "dft.h"
#include "dft_oracle.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

// Checks FFTFilter and FFTZeroLinesFilter against references built on a separate double-precision
// transform. through_spectrum computes the expected image from a keep predicate: in_ellipse
// supplies it for the low-pass, a lambda for the border lines. FFTFilter has two results, the
// image it rewrites in place and the smoothed copy in out, so its tests compare both, and mean3
// gives the expected copy for codes 0x11 and 0x1F. The failure tests repeat a call under failing
// allocations and compare what is left in the buffers with a fault-free run.
class FftImageFilters : public primkit::prim_test {};

// The clipped real part: 255 above 255, 0 at or below 0, truncated between.
uint8_t clip(double v) { return v > 255 ? 255 : v <= 0 ? 0 : static_cast<uint8_t>(v); }

// The image through its spectrum in double precision, with the values that
// keep(r, c) rejects (unshifted indices) cleared.
template <class Keep>
image<uint8_t> through_spectrum(const image<uint8_t>& img, Keep keep) {
  std::vector<enhkit::cd> x(img.size());
  for (size_t i = 0; i < img.size(); ++i) x[i] = img.px[i];
  std::vector<enhkit::cd> X = enhkit::dft2d(x, img.rows, img.cols, false);
  for (int r = 0; r < img.rows; ++r)
    for (int c = 0; c < img.cols; ++c)
      if (!keep(r, c)) X[static_cast<size_t>(r) * img.cols + c] = 0;
  // The real parts go straight to clip with no division by the image size, so the inverse
  // transform has to restore the scale itself.
  const std::vector<enhkit::cd> y = enhkit::dft2d(X, img.rows, img.cols, true);
  image<uint8_t> out(img.rows, img.cols);
  for (size_t i = 0; i < out.size(); ++i) out.px[i] = clip(y[i].real());
  return out;
}

// Whether unshifted value (r, c) lies on or in the low-pass ellipse of ratio.
bool in_ellipse(int R, int C, float ratio, int r, int c) {
  const int64_t hr = R / 2, hc = C / 2;
  // The semi-axes are truncated, not rounded: 24x30 at ratio 0.5 gives ry = 6 and rx = 7 (from
  // 7.5). Unshifted row 6 in column 0 then lands on centred row 18, exactly 6 from the centre, and
  // is kept, while row 7 is rejected.
  const int64_t ry = static_cast<int64_t>(static_cast<float>(hr) * ratio), rx = static_cast<int64_t>(static_cast<float>(hc) * ratio);
  // Centred position of the value.
  const int64_t cr = (r + R / 2) % R, cc = (c + C / 2) % C;
  // The two range checks matter when an axis is 0. At ratio 0 the ellipse inequality reads 0 <= 0
  // for every value, and only the range checks reduce the result to the single centre value, the
  // image's mean.
  return std::llabs(cr - hr) <= ry && std::llabs(cc - hc) <= rx &&
         rx * rx * (cr - hr) * (cr - hr) + ry * ry * (cc - hc) * (cc - hc) <= rx * rx * ry * ry;
}

image<uint8_t> mean3(const image<uint8_t>& img) {
  image<uint8_t> out(img.rows, img.cols);
  // Columns come before rows here, as in FFTZeroLinesFilter, whereas FFTFilter and
  // SxSmoothByType_u8 take rows first. Swapped arguments would still compile.
  EXPECT_EQ(SxMeanFilter_u8(img.data(), img.cols, img.rows, 1, out.data()), 0);
  return out;
}

TEST_F(FftImageFilters, CodeSeventeenAboveTheBandReturnsTheImageAndItsMean) {
  const image<uint8_t> in = primkit::make_noise<uint8_t>(3, 24, 30, 0, 255);
  image<uint8_t> img = in, out(24, 30, 7);
  ASSERT_EQ(FFTFilter(img.data(), 0x11, 24, 30, 2.0f, out.data()), 0);
  for (size_t i = 0; i < in.size(); ++i) {
    // The round trip in float may come back one below before truncation.
    const int d = in.px[i] - img.px[i];
    // The tolerance is one-sided: a 57 that returns as 56.9999 is truncated to 56, but a 58 would
    // fail.
    ASSERT_TRUE(d == 0 || (d == 1 && in.px[i] != 0)) << i << ": " << +in.px[i] << " -> " << +img.px[i];
  }
  // The mean is expected of img, not of in, because the smoothing works on the image already
  // rewritten by the frequency step.
  EXPECT_TRUE(primkit::images_equal(out, mean3(img)));
}

TEST_F(FftImageFilters, LowPassBranchAgreesWithTheDoubleTransform) {
  for (auto [R, C, ratio] : {std::tuple{24, 30, 0.5f}, std::tuple{17, 13, 0.3f}, std::tuple{16, 16, 0.0f},
                             std::tuple{20, 21, 1.2f}}) {
    const image<uint8_t> in = primkit::make_rings<uint8_t>(R, C, R / 2.0, C / 3.0, 5.0, 20, 230);
    image<uint8_t> img = in, out(R, C);
    ASSERT_EQ(FFTFilter(img.data(), 0x1F, R, C, ratio, out.data()), 0);
    // Ratios above 1 are held to 1, so the 20x21 case at 1.2 still loses the corners of the
    // centred spectrum. Code 0x11 at ratio 2.0, in the test above, keeps them.
    const float r = std::min(ratio, 1.0f);
    const image<uint8_t> want = through_spectrum(in, [&](int y, int x) { return in_ellipse(R, C, r, y, x); });
    EXPECT_TRUE(primkit::images_near(img, want, 1.0)) << R << "x" << C << " " << ratio;
    EXPECT_TRUE(primkit::images_equal(out, mean3(img)));
  }
}

TEST_F(FftImageFilters, FilterCodesDispatch) {
  const image<uint8_t> in = primkit::make_noise<uint8_t>(5, 20, 18, 0, 255);
  // 0: nothing at all.
  image<uint8_t> img = in, out(20, 18, 7);
  EXPECT_EQ(FFTFilter(img.data(), 0, 20, 18, 0.5f, out.data()), 0);
  EXPECT_EQ(img, in);
  EXPECT_EQ(out, image<uint8_t>(20, 18, 7));
  // 2 and 3: the spatial smoothing by code alone, the image untouched.
  for (int code : {2, 3, 0x21, 0x107}) {
    img = in;
    // None of these codes has the value 1 in bits 4..7: 0x21 has 2 there and 0x107 has 0. The
    // whole code, not just its low bits, goes to SxSmoothByType_u8 for the expected result.
    ASSERT_EQ(FFTFilter(img.data(), code, 20, 18, 0.5f, out.data()), 0);
    EXPECT_EQ(img, in) << code;
    image<uint8_t> want(20, 18);
    ASSERT_EQ(SxSmoothByType_u8(in.data(), 20, 18, code, want.data()), 0);
    EXPECT_TRUE(primkit::images_equal(out, want)) << code;
  }
  // 0x110 has 1 in bits 4..7 as well: the frequency branch runs.
  img = in;
  ASSERT_EQ(FFTFilter(img.data(), 0x110, 20, 18, 0.5f, out.data()), 0);
  EXPECT_NE(img, in);
  // No image: the spectrum comes and goes, the smoothing refuses, result 0.
  primkit::heap_watch w;
  EXPECT_EQ(FFTFilter(nullptr, 0x10, 20, 18, 0.5f, out.data()), 0);
  // Read together with the next check: at least one allocation shows that the frequency branch was
  // entered, and no new blocks shows that its memory was released.
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_GE(w.allocations(), 1u);
  // Sizes the spectrum cannot have.
  img = in;
  EXPECT_EQ(FFTFilter(img.data(), 0x11, 0, 18, 0.5f, out.data()), -1);
  EXPECT_EQ(FFTFilter(img.data(), 0x11, 20, -1, 0.5f, out.data()), -1);
  EXPECT_EQ(img, in);
}

TEST_F(FftImageFilters, RecordsNameTheFilterAndItsCode) {
  const image<uint8_t> in = primkit::make_noise<uint8_t>(6, 12, 12, 0, 255);
  image<uint8_t> img = in, out(12, 12);
  {
    primkit::lib_log_capture cap(2);
    ASSERT_EQ(FFTFilter(img.data(), 0x11, 12, 12, 0.5f, out.data()), 0);
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"FFTFilter..image fft filter finish! filter = 17",
                                                     "FFTFilter..image filter enhance finish! filter = 17"}));
    ASSERT_EQ(FFTFilter(img.data(), 2, 12, 12, 0.5f, out.data()), 0);
    // Reading texts() has to empty the capture, since this list holds only the second call's
    // record. Code 2 skips the spectrum and so lacks the first message.
    EXPECT_EQ(cap.texts(), (std::vector<std::string>{"FFTFilter..image filter enhance finish! filter = 2"}));
    ASSERT_EQ(FFTFilter(img.data(), 0, 12, 12, 0.5f, out.data()), 0);
    EXPECT_TRUE(cap.texts().empty());
  }
  {
    primkit::lib_log_capture cap(1);
    ASSERT_EQ(FFTFilter(img.data(), 0x12, 12, 12, 0.5f, out.data()), 0);
    const auto recs = cap.records();
    ASSERT_EQ(recs.size(), 2u);
    for (const auto& r : recs) {
      EXPECT_EQ(r.level, 3u);
      EXPECT_EQ(r.tag, "zarvotech-lib");
      EXPECT_EQ(r.text.substr(0, 1), "[");
    }
    // The text is searched rather than compared whole because in this mode a bracketed prefix
    // precedes the message.
    EXPECT_NE(recs[0].text.find("]:FFTFilter..image fft filter finish! filter = 18"), std::string::npos);
  }
  {
    // The library threshold above 3 silences both.
    primkit::lib_log_capture cap(2, 4);
    ASSERT_EQ(FFTFilter(img.data(), 0x12, 12, 12, 0.5f, out.data()), 0);
    EXPECT_TRUE(cap.texts().empty());
  }
}

TEST_F(FftImageFilters, FailuresAfterTheSpectrumLeaveTheImageAndStillSmooth) {
  const image<uint8_t> in = primkit::make_noise<uint8_t>(8, 18, 20, 0, 255);
  image<uint8_t> filtered = in, ignored(18, 20);
  ASSERT_EQ(FFTFilter(filtered.data(), 0x11, 18, 20, 0.4f, ignored.data()), 0);
  const image<uint8_t> smoothed = mean3(filtered);
  std::vector<int> codes;
  uint64_t allocations = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        image<uint8_t> img = in, out(18, 20, 7);
        const int rc = FFTFilter(img.data(), 0x11, 18, 20, 0.4f, out.data());
        codes.push_back(rc);
        if (rc == -1) {
          EXPECT_EQ(img, in);
          EXPECT_EQ(out, image<uint8_t>(18, 20, 7));
        } else {
          EXPECT_EQ(rc, 0);
          // A result of 0 does not prove that the filter ran: a later failure may leave the image
          // as it was. It must be wholly old or wholly filtered, never a mixture.
          EXPECT_TRUE(img == in || img == filtered);
        }
        // Success is judged by both buffers, since rc is also 0 when a step after the spectrum
        // fails.
        return img == filtered && out == smoothed;
      },
      primkit::on_fault::may_succeed, &allocations));
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[1], -1);  // the spectrum itself: the only reported failure
  EXPECT_EQ(std::count(codes.begin(), codes.end(), -1), 1);
}

TEST_F(FftImageFilters, ZeroLinesFilterKeepsAConstantImage) {
  for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{100}, uint8_t{255}}) {
    const image<uint8_t> in(15, 22, v);
    image<uint8_t> out(15, 22, 7);
    ASSERT_EQ(FFTZeroLinesFilter(in.data(), 22, 15, out.data()), 0);
    // A constant image has only the value at (0, 0), which is a corner and therefore survives.
    EXPECT_TRUE(primkit::images_near(out, in, 1.0)) << +v;
  }
  for (auto [R, C] : {std::pair{15, 22}, std::pair{8, 8}, std::pair{1, 9}, std::pair{7, 2}}) {
    const image<uint8_t> in = primkit::make_noise<uint8_t>(9, R, C, 0, 255);
    image<uint8_t> out(R, C);
    ASSERT_EQ(FFTZeroLinesFilter(in.data(), C, R, out.data()), 0);
    // In a 15x22 spectrum (0, 5) is cleared, while (0, 0), (14, 21) and the interior stay. In the
    // 1x9 case every value is on the border, so only columns 0 and 8 remain. Clearing the last row
    // but not its mirror, row 1, breaks the symmetry of a real image's spectrum, so the inverse
    // has imaginary parts, which the reference drops.
    const image<uint8_t> want = through_spectrum(in, [&](int r, int c) {
      const bool border = r == 0 || r == R - 1 || c == 0 || c == C - 1;
      const bool corner = (r == 0 || r == R - 1) && (c == 0 || c == C - 1);
      return !border || corner;
    });
    EXPECT_TRUE(primkit::images_near(out, want, 1.0)) << R << "x" << C;
  }
}

TEST_F(FftImageFilters, ZeroLinesFilterEdges) {
  image<uint8_t> out(6, 5, 7);
  ASSERT_EQ(FFTZeroLinesFilter(nullptr, 5, 6, out.data()), 0);
  EXPECT_EQ(out, image<uint8_t>(6, 5, 0));  // no image: an empty spectrum
  const image<uint8_t> in = primkit::make_noise<uint8_t>(10, 6, 5, 0, 255);
  // A null output is accepted and reported as success, unlike the bad sizes below, which return -1
  // and leave out unwritten.
  EXPECT_EQ(FFTZeroLinesFilter(in.data(), 5, 6, nullptr), 0);
  out = image<uint8_t>(6, 5, 7);
  EXPECT_EQ(FFTZeroLinesFilter(in.data(), 0, 6, out.data()), -1);
  EXPECT_EQ(FFTZeroLinesFilter(in.data(), 5, -6, out.data()), -1);
  EXPECT_EQ(out, image<uint8_t>(6, 5, 7));

  image<uint8_t> good(6, 5);
  ASSERT_EQ(FFTZeroLinesFilter(in.data(), 5, 6, good.data()), 0);
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        out = image<uint8_t>(6, 5, 7);
        const int rc = FFTZeroLinesFilter(in.data(), 5, 6, out.data());
        codes.push_back(rc);
        // A failure either leaves out unwritten or gives the empty spectrum's zeros.
        if (out != good) {
          EXPECT_TRUE(out == image<uint8_t>(6, 5, 7) || out == image<uint8_t>(6, 5, 0));
        }
        // Comparing the pixels instead of rc keeps a run that returned 0 with an all-zero image
        // from counting as a success.
        return out == good;
      },
      primkit::on_fault::may_succeed));
  EXPECT_EQ(codes[1], -1);
}

}  // namespace
