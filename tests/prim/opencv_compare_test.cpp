// The border rules and the integral image against OpenCV 4.6 (host builds
// that found it; the cases skip otherwise).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SxImgProc.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;
using primkit::images_equal;

// Compares the library's border handling and integral image with OpenCV as an independent
// reference. Each input goes to the Sx function and, through primkit::cv_bridge, to its OpenCV
// counterpart, and the results must match exactly. The index rule is checked alone first, then
// whole images are padded under the same modes, so a wrong index can be told from a wrong fill.
// Real fingerprints join the seeded noise only when they can be loaded.
class OpenCvCompare : public primkit::prim_test {};

TEST_F(OpenCvCompare, BorderIndexMatchesBorderInterpolate) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  for (int mode = 0; mode <= 4; ++mode)
    for (int len = 1; len <= 9; ++len)
      for (int p = -60; p <= 60; ++p) {
        // With len at most 9, the ends at -60 and 60 lie more than six lengths outside, so
        // repeated reflection and wrapping are covered. len = 1 is the case where a reflection has
        // no second element to turn to. The bridge translates the mode, so the two numberings need
        // not agree.
        ASSERT_EQ(SxBorderIndex(p, len, mode), cv::borderInterpolate(p, len, primkit::cv_bridge::border(mode)))
            << "p " << p << " len " << len << " mode " << mode;
      }
#endif
}

#if defined(ZARVO_HAVE_OPENCV)
// copyMakeBorder of src under mode with the given pads, as an image of D.
template <typename D, typename S>
image<D> cv_border(const image<S>& src, int pr, int pc, int mode, double value = 0) {
  cv::Mat wide;
  // convert returns a temporary that is gone after this statement; copyTo gives wide its own
  // pixels, so it does not depend on it.
  primkit::cv_bridge::to_mat(primkit::convert<D>(src)).copyTo(wide);
  cv::Mat out;
  // pr is added above and below, pc left and right. value has an effect only with the constant
  // border.
  cv::copyMakeBorder(wide, out, pr, pr, pc, pc, primkit::cv_bridge::border(mode), cv::Scalar(value));
  return primkit::cv_bridge::from_mat<D>(out);
}
#endif

TEST_F(OpenCvCompare, FillsMatchCopyMakeBorder) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  struct dims {
    int rows, cols;
  };
  std::vector<image<uint8_t>> inputs;
  // Sides of 1 and 2 are where reflection rules differ most. The seed follows from the shape, for
  // example 914 for 9 x 14, so each shape gets its own noise.
  for (const dims d : {dims{1, 1}, dims{1, 6}, dims{6, 1}, dims{2, 2}, dims{9, 14}})
    inputs.push_back(primkit::make_noise<uint8_t>(static_cast<uint64_t>(d.rows * 100 + d.cols), d.rows, d.cols, 0, 255));
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) inputs.push_back(primkit::crop(print, 150, 120, 48, 40));

  for (const auto& src : inputs) {
    // The pads grow from none to more than the image itself. For 9 x 14 the last pair is (12, 29):
    // 29 columns are over twice the width, so a single reflection is not enough.
    const std::vector<std::pair<int, int>> pads = {{0, 0}, {1, 2}, {3, 1}, {src.rows, src.cols},
                                                   {src.rows + 3, 2 * src.cols + 1}};
    for (auto [pr, pc] : pads) {
      SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols) + " pads " + std::to_string(pr) + "," +
                   std::to_string(pc));
      const int H = src.rows + 2 * pr, W = src.cols + 2 * pc;
      image<uint8_t> u8(H, W);
      image<int32_t> s32(H, W);
      ASSERT_EQ(SxMirrorFill_u8(src.data(), src.rows, src.cols, pr, pc, u8.data()), 0);
      EXPECT_TRUE(images_equal(u8, cv_border<uint8_t>(src, pr, pc, BORDER_MODE_REFLECT)));
      ASSERT_EQ(SxMirrorFill_u8s32(src.data(), src.rows, src.cols, pr, pc, s32.data()), 0);
      EXPECT_TRUE(images_equal(s32, cv_border<int32_t>(src, pr, pc, BORDER_MODE_REFLECT)));
      SxPadImage_u8(src.data(), src.rows, src.cols, pr, pc, u8.data());
      EXPECT_TRUE(images_equal(u8, cv_border<uint8_t>(src, pr, pc, BORDER_MODE_REFLECT)));
      ASSERT_EQ(SxReplicateFill_u8(src.data(), src.rows, src.cols, pr, pc, u8.data()), 0);
      EXPECT_TRUE(images_equal(u8, cv_border<uint8_t>(src, pr, pc, BORDER_MODE_REPLICATE)));
      for (int mode : {BORDER_MODE_REFLECT101, BORDER_MODE_WRAP, BORDER_MODE_CONSTANT}) {
        // 99 fills the outside in constant mode on both sides; the reflecting and wrapping modes
        // take their pixels from the source.
        ASSERT_EQ(SxBorderFill(src.data(), src.rows, src.cols, pr, pc, u8.data(), mode, mode, uint8_t{99}), 0);
        EXPECT_TRUE(images_equal(u8, cv_border<uint8_t>(src, pr, pc, mode, 99))) << "mode " << mode;
      }
    }
  }
#endif
}

TEST_F(OpenCvCompare, IntegralWithNonZeroRowZeroMatchesIntegral) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  uint64_t seed = 5;
  for (auto [rows, cols] : std::vector<std::pair<int, int>>{{1, 1}, {1, 9}, {9, 1}, {17, 23}, {64, 80}}) {
    SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols));
    // For 64 x 80 the largest possible sum is 5120 * 40000 = 204800000, so neither the sums nor
    // the row 0 added to them can overflow int32.
    const auto src = primkit::make_noise<int32_t>(seed++, rows, cols, -40000, 40000);
    const auto row0 = primkit::make_noise<int32_t>(seed++, 1, cols + 1, -1000, 1000);
    image<int32_t> t(rows + 1, cols + 1);
    for (int x = 0; x <= cols; ++x) t.at(0, x) = row0.px[static_cast<size_t>(x)];
    // Row 0 must be filled before this call, because the function builds on what it finds there
    // and does not clear it.
    SxIntegralImageNoClear_s32(src.data(), cols, rows, t.data());
    // OpenCV sums 32-bit sources only as doubles; these sums stay exact there.
    cv::Mat sum;
    cv::integral(primkit::cv_bridge::to_mat(primkit::convert<double>(src)), sum, CV_64F);
    // As an example, t.at(0, 0) keeps row0's first value, t.at(3, 0) stays 0, and t.at(3, 2) is
    // the plain integral plus row0's value at column 2.
    auto want = primkit::convert<int32_t>(primkit::cv_bridge::from_mat<double>(sum));
    // Row 0 is carried into every later row; column 0 stays as it was (zero).
    for (int x = 0; x <= cols; ++x)
      for (int y = 0; y <= rows; ++y)
        if (x > 0 || y == 0) want.at(y, x) += row0.px[static_cast<size_t>(x)];
    EXPECT_TRUE(images_equal(t, want));
  }
  // A real print, widened (when the shared data are there).
  image<uint8_t> print;
  // The print comes last, so when it is absent the test ends with the noise cases already checked.
  if (!primkit::load_fingerprint("db4b/101_1.pgm", &print)) return;
  const auto src = primkit::convert<int32_t>(print);
  image<int32_t> t(src.rows + 1, src.cols + 1);
  SxIntegralImageNoClear_s32(src.data(), src.cols, src.rows, t.data());
  cv::Mat sum;
  // Row 0 of t was not filled this time, so the plain integral is the whole answer. From an 8-bit
  // source OpenCV can sum straight into 32-bit integers.
  cv::integral(primkit::cv_bridge::to_mat(print), sum, CV_32S);
  EXPECT_TRUE(images_equal(t, primkit::cv_bridge::from_mat<int32_t>(sum)));
#endif
}

}  // namespace
