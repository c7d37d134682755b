// Resize, exact 2x enlargement, 2 x 2 means and the depth conversions.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "prim/st_image_util.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;
using primkit::images_near;
using primkit::lib_log_capture;
using primtest::make_blank;
using primtest::make_packed;
using primtest::make_st;
using primtest::read_packed;
using primtest::read_st;
using primtest::st_ptr;

class SxResizeTest : public primkit::prim_test {};
class UpSampleTest : public primkit::prim_test {};
class DepthTest : public primkit::prim_test {};

// ---- SxResize ----

TEST_F(SxResizeTest, NearestModeOfBytesAndFloats) {
  // 8-bit: source index trunc(k * (float)(src / dst)).
  image<uint8_t> in(10, 10);
  // Each pixel holds 10 * row + column, so an output value directly names the source pixel it was
  // taken from.
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x) in.at(y, x) = static_cast<uint8_t>(10 * y + x);
  st_ptr src = make_packed(in);
  st_ptr dst = make_blank(5, 5, DEPTH_8U);
  ASSERT_EQ(SxResize(src.get(), dst.get(), 0), 0);
  const auto out = read_packed<uint8_t>(dst.get());
  for (int k = 0; k < 5; ++k)
    for (int j = 0; j < 5; ++j) EXPECT_EQ(out.at(k, j), 10 * (2 * k) + 2 * j);
  // Enlarging 3 -> 7 columns and 10 -> 3 rows.
  st_ptr odd = make_blank(3, 7, DEPTH_8U);
  st_ptr narrow = make_packed(primkit::crop(in, 0, 0, 10, 3));
  ASSERT_EQ(SxResize(narrow.get(), odd.get(), 0), 0);
  const auto o = read_packed<uint8_t>(odd.get());
  // 3 / 7 is about 0.43, so the columns 0 to 6 map to 0, 0.43, 0.86, 1.29, 1.71, 2.14 and 2.57,
  // which truncate to this list. For the rows 10 / 3 gives 0, 3.33 and 6.67.
  const int cols[7] = {0, 0, 0, 1, 1, 2, 2}, rows[3] = {0, 3, 6};
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 7; ++j) EXPECT_EQ(o.at(k, j), 10 * rows[k] + cols[j]) << k << ", " << j;

  // Float: element (2k, 2j) whatever the ratio, as long as it lies inside.
  image<float> f(9, 7);
  for (size_t i = 0; i < f.size(); ++i) f.px[i] = static_cast<float>(i);
  st_ptr fsrc = make_packed(f);
  // The step stays 2 for all three sizes. For 5 x 4 the last element read is (8, 6), the final one
  // of the 9 x 7 source. For 3 x 2 the ratio would be 3 or more, but the read still ends at (4,
  // 2).
  for (auto [rows2, cols2] : {std::pair{5, 4}, std::pair{3, 2}, std::pair{1, 1}}) {
    st_ptr fdst = make_blank(rows2, cols2, DEPTH_32F);
    ASSERT_EQ(SxResize(fsrc.get(), fdst.get(), 0), 0);
    const auto fo = read_packed<float>(fdst.get());
    for (int k = 0; k < rows2; ++k)
      for (int j = 0; j < cols2; ++j) EXPECT_EQ(fo.at(k, j), f.at(2 * k, 2 * j));
  }
}

TEST_F(SxResizeTest, FloatNearestModeRefusesADestinationBeyondHalf) {
  st_ptr src = make_packed(primkit::make_noise<float>(1, 8, 8, 0, 1));
  lib_log_capture log(1, 5);
  // With a fixed step of 2, an 8 x 8 source can serve at most 4 x 4. A fifth row or column would
  // read index 8, one past the end. The first two sizes break the limit in one direction each, the
  // third in both.
  for (auto [rows, cols] : {std::pair{5, 4}, std::pair{4, 5}, std::pair{8, 8}}) {
    st_ptr dst = make_packed(primkit::make_flat<float>(rows, cols, 3.0f));
    EXPECT_EQ(SxResize(src.get(), dst.get(), 0), -1) << rows << "x" << cols;
    EXPECT_TRUE(images_equal(read_st<float>(dst.get()), primkit::make_flat<float>(rows, cols, 3.0f)));
  }
  const auto recs = log.records();
  ASSERT_EQ(recs.size(), 3u);
  primkit::error_form e;
  ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e));
  // The record names the function for the depth, while the message text starts with the general
  // name.
  EXPECT_EQ(e.func, "SxResize_f32");
  EXPECT_EQ(e.message.rfind("SxResize...", 0), 0u) << e.message;
}

// Cubic resize from its definition, in double: coordinates from the width
// ratio for both axes, kernels by the fraction, taps inside the image
// renormalised, the absolute value (the signed one when !magnitude); NaN
// where no tap is inside.
template <typename T>
image<double> ref_cubic(const image<T>& s, int dh, int dw, bool magnitude = true) {
  // These are cubic convolution weights with a = -0.75 for the offsets 0.25 and 0.75, and the
  // second set is the first one reversed. Each adds up to 256 / 256, so dividing by the weight sum
  // further down changes a result only where some taps fall outside the image.
  const double k1[4] = {-27 / 256.0, 225 / 256.0, 67 / 256.0, -9 / 256.0};
  const double k2[4] = {-9 / 256.0, 67 / 256.0, 225 / 256.0, -27 / 256.0};
  // The ratio and the coordinates are deliberately rounded to float before the remaining work is
  // done in double. Otherwise a coordinate close to a whole or half step could select other taps
  // or another kernel than the library does.
  const float ratio = static_cast<float>(static_cast<double>(s.cols) / dw);
  const auto coord = [&](int i) { return static_cast<float>((i + 0.5) * ratio - 0.5); };
  image<double> d(dh, dw, std::numeric_limits<double>::quiet_NaN());
  for (int k = 0; k < dh; ++k)
    for (int l = 0; l < dw; ++l) {
      const double cy = coord(k), cx = coord(l);
      // Floats round down and bytes round towards zero, which matters for negative coordinates. At
      // -0.25 a float image gets index -1, fraction 0.75 and the second kernel, so pixels 0 and 1
      // weigh 225 and -27. A byte image gets index 0 and the first kernel, so pixels 0, 1 and 2
      // weigh 225, 67 and -9.
      const double iy = std::is_same_v<T, float> ? std::floor(cy) : std::trunc(cy);
      const double ix = std::is_same_v<T, float> ? std::floor(cx) : std::trunc(cx);
      const double* wy = std::fabs(cy - iy) >= 0.5 ? k2 : k1;
      const double* wx = std::fabs(cx - ix) >= 0.5 ? k2 : k1;
      double ws = 0, vs = 0;
      for (int m = 0; m < 4; ++m)
        for (int n = 0; n < 4; ++n) {
          const int r = static_cast<int>(iy) - 1 + m, c = static_cast<int>(ix) - 1 + n;
          // Outside taps are dropped, not replaced by the nearest border pixel. Their weight is
          // then missing from ws, and the division by ws makes up for it.
          if (r < 0 || r >= s.rows || c < 0 || c >= s.cols) continue;
          ws += wy[m] * wx[n];
          vs += wy[m] * wx[n] * s.at(r, c);
        }
      // When no tap was inside, ws is still 0 and the NaN stays as the mark for a pixel that the
      // library must not write. A negative sum is fine: if row 3 is met only by the weight -9 /
      // 256, the sign cancels in the division.
      if (std::fabs(ws) > 1e-10) d.at(k, l) = magnitude ? std::fabs(vs / ws) : vs / ws;
    }
  return d;
}

TEST_F(SxResizeTest, CubicModeAgainstTheDefinition) {
  // A flat image stays flat, borders included.
  st_ptr flat = make_packed(primkit::make_flat<float>(4, 4, 0.75f));
  st_ptr big = make_blank(8, 8, DEPTH_32F);
  ASSERT_EQ(SxResize(flat.get(), big.get(), 2), 0);
  EXPECT_TRUE(images_near(read_packed<float>(big.get()), primkit::make_flat<float>(8, 8, 0.75f), 1e-6));

  // 4 x 8 -> 4 x 4: the row coordinates come from the width ratio 2 (0.5,
  // 2.5, 4.5, 6.5) and the last destination row finds no source row at all.
  int unwritten = 0;
  for (auto [sr, sc, dr, dc] : {std::array{6, 6, 12, 12}, std::array{9, 9, 4, 4}, std::array{10, 7, 15, 11},
                                std::array{20, 16, 8, 8}, std::array{5, 3, 9, 9}, std::array{4, 8, 4, 4}}) {
    SCOPED_TRACE(std::to_string(sr) + "x" + std::to_string(sc) + " -> " + std::to_string(dr) + "x" + std::to_string(dc));
    const auto fin = primkit::make_noise<float>(static_cast<uint64_t>(sr * sc), sr, sc, 0, 1);
    st_ptr fsrc = make_packed(fin);
    // The fill values identify unwritten pixels. -5 can't come out of the float resize, because
    // its results are magnitudes.
    st_ptr fdst = make_packed(primkit::make_flat<float>(dr, dc, -5.0f));
    ASSERT_EQ(SxResize(fsrc.get(), fdst.get(), 2), 0);
    const auto fout = read_packed<float>(fdst.get());
    const auto fref = ref_cubic(fin, dr, dc);
    const auto bin = primkit::make_noise<uint8_t>(static_cast<uint64_t>(sr + sc), sr, sc, 0, 255);
    st_ptr bsrc = make_packed(bin);
    st_ptr bdst = make_packed(primkit::make_flat<uint8_t>(dr, dc, 77));
    ASSERT_EQ(SxResize(bsrc.get(), bdst.get(), 2), 0);
    const auto bout = read_packed<uint8_t>(bdst.get());
    const auto bref = ref_cubic(bin, dr, dc);
    for (int k = 0; k < dr; ++k)
      for (int l = 0; l < dc; ++l) {
        if (std::isnan(fref.at(k, l))) {
          // No tap inside (rows use the width ratio): the pixel is not written.
          EXPECT_EQ(fout.at(k, l), -5.0f);
          ++unwritten;
        } else {
          EXPECT_NEAR(fout.at(k, l), fref.at(k, l), 1e-5) << k << ", " << l;
        }
        if (std::isnan(bref.at(k, l))) {
          EXPECT_EQ(bout.at(k, l), 77);
        } else {
          // Bytes are cut off, not rounded, and stop at 255. The tolerance of 1 is there because
          // the library's sum and this double sum can fall on different sides of a whole number.
          const double want = std::min(255.0, bref.at(k, l));
          EXPECT_LE(std::fabs(bout.at(k, l) - std::trunc(want)), 1.0) << k << ", " << l;
        }
      }
  }
  // All four come from the 4 x 8 case. Its last row has coordinate 6.5 and needs source rows 5 to
  // 8, but the source ends at row 3, so the whole row of four pixels is left as it was.
  EXPECT_EQ(unwritten, 4);
}

TEST_F(SxResizeTest, CubicBytesStoreMagnitudesAndSaturate) {
  // Steps overshoot on both sides when enlarged: below 0 and above 255.
  image<uint8_t> in(4, 8);
  // Output column 7 lies at 3.25 and takes columns 2 to 5 with 0, 255, 255, 255: 255 * (225 + 67 -
  // 9) / 256 is about 281.9, above the byte range. Column 4 lies at 1.75 and meets the bright band
  // only with its last weight: 255 * -27 / 256 is about -26.9, which is stored as 26.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 8; ++x) in.at(y, x) = x >= 3 && x <= 5 ? 255 : 0;
  st_ptr src = make_packed(in);
  st_ptr dst = make_blank(8, 16, DEPTH_8U);
  ASSERT_EQ(SxResize(src.get(), dst.get(), 2), 0);
  const auto out = read_packed<uint8_t>(dst.get());
  // The signed reference is needed here, since the magnitudes alone wouldn't show which results
  // were negative.
  const auto signed_ref = ref_cubic(in, 8, 16, false);
  int negatives = 0, overs = 0;
  for (int k = 0; k < 8; ++k)
    for (int l = 0; l < 16; ++l) {
      const double v = signed_ref.at(k, l);
      if (std::isnan(v)) continue;
      // Below -1.5 the truncated magnitude is at least 1, so the stored byte can be required to be
      // non-zero. A resize that clamped negatives to 0 would fail there.
      if (v < -1.5) {
        ++negatives;  // stored as its magnitude
        EXPECT_LE(std::fabs(out.at(k, l) - std::trunc(-v)), 1.0) << k << ", " << l << ": " << v;
        EXPECT_GT(out.at(k, l), 0);
      }
      if (v > 256) {
        ++overs;
        EXPECT_EQ(out.at(k, l), 255) << k << ", " << l << ": " << v;
      }
    }
  // Without these two checks the test would also pass if the input never left the byte range.
  EXPECT_GT(negatives, 0);
  EXPECT_GT(overs, 0);
}

TEST_F(SxResizeTest, ModesDepthsAndRefusals) {
  const auto in = primkit::make_noise<uint8_t>(4, 6, 6, 0, 255);
  st_ptr src = make_packed(in);
  st_ptr dst = make_packed(primkit::make_flat<uint8_t>(3, 3, 9));
  // Modes other than 0 and 2 do nothing.
  for (int mode : {1, 3, -1}) {
    EXPECT_EQ(SxResize(src.get(), dst.get(), mode), 0);
    EXPECT_TRUE(images_equal(read_packed<uint8_t>(dst.get()), primkit::make_flat<uint8_t>(3, 3, 9)));
  }
  st_ptr wide = make_blank(6, 6, DEPTH_16U);
  st_ptr floats = make_blank(3, 3, DEPTH_32F);
  // A copy of the header with its width set to 0, so that dst itself keeps its size for the other
  // rows and for the comparison at the end.
  ST_Image empty = *dst;
  empty.width = 0;
  struct row {
    const ST_Image* s;
    ST_Image* d;
    int mode, result;
    const char* func;
    const char* message;
  };
  // An unsupported source depth returns 2, while the other refusals return -1. Null images and
  // that depth are reported under SxResize itself, and checks made after the choice by depth under
  // the function for that depth, so the expected name also shows how far a call got.
  const std::vector<row> table = {
      {nullptr, dst.get(), 0, -1, "SxResize", "SxResize...(srcImg == NULL) || (dstImg == NULL)"},
      {src.get(), nullptr, 2, -1, "SxResize", "SxResize...(srcImg == NULL) || (dstImg == NULL)"},
      {wide.get(), dst.get(), 0, 2, "SxResize", "SxResize...srcImage depth not support!"},
      {src.get(), &empty, 0, -1, "SxResize_u8", "SxResize...(widthDst == 0) || (heightDst == 0)"},
      // Floats into a byte image would overrun it.
      {floats.get(), dst.get(), 2, -1, "SxResize_f32", "SxResize...dstImg->depth != srcImg->depth"},
      {src.get(), floats.get(), 0, -1, "SxResize_u8", "SxResize...dstImg->depth != srcImg->depth"},
  };
  for (const auto& r : table) {
    lib_log_capture log(1, 5);
    EXPECT_EQ(SxResize(r.s, r.d, r.mode), r.result) << r.message;
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 1u) << r.message;
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e));
    EXPECT_EQ(e.func, r.func);
    EXPECT_EQ(e.source, "../src/SxImgProc");
    EXPECT_EQ(e.message, r.message);
  }
  EXPECT_TRUE(images_equal(read_packed<uint8_t>(dst.get()), primkit::make_flat<uint8_t>(3, 3, 9)));
  EXPECT_TRUE(images_equal(read_packed<float>(floats.get()), primkit::make_flat<float>(3, 3, 0.0f)));

  // Each of the three blocks of the cubic mode can fail; its record names it.
  const std::vector<std::string> blocks = {"SxResize...arrayCoff1 == NULL", "SxResize...arrayCoff2 == NULL",
                                           "SxResize...arrayXY == NULL"};
  // k counts from 1, hence the k - 1 below. Two records are expected for each failure, and the
  // second one names the block. The fault is switched off with 0 right after the call, before the
  // results are examined.
  for (uint64_t k = 1; k <= 3; ++k) {
    lib_log_capture log(2, 5);
    trusty::host::heap_fail_nth(k);
    EXPECT_EQ(SxResize(src.get(), dst.get(), 2), -1);
    trusty::host::heap_fail_nth(0);
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts[1], blocks[static_cast<size_t>(k - 1)]);
    EXPECT_TRUE(images_equal(read_packed<uint8_t>(dst.get()), primkit::make_flat<uint8_t>(3, 3, 9)));
  }
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] { return SxResize(src.get(), dst.get(), 2) == 0; }));
}

// ---- SxUpSample2x ----

// The enlargement of one line by the written border formulas and the
// four-tap interior, in double.
std::vector<double> ref_up_line(const std::vector<double>& s) {
  // The line needs at least three elements, because the border formulas read s[2] and s[n - 3].
  // The six border values are set apart and the loops fill the rest: for n = 3 they don't run at
  // all, and for n = 4 they fill just t[3] and t[4]. The bounds are written as i + 1 < n so that
  // nothing is subtracted from an unsigned n.
  const size_t n = s.size();
  std::vector<double> t(2 * n);
  for (size_t i = 2; i + 1 < n; ++i) t[2 * i] = (-9 * s[i - 2] + 67 * s[i - 1] + 225 * s[i] - 27 * s[i + 1]) / 256;
  for (size_t i = 1; i + 2 < n; ++i) t[2 * i + 1] = (-27 * s[i - 1] + 225 * s[i] + 67 * s[i + 1] - 9 * s[i + 2]) / 256;
  // Near the ends some taps are missing, and the factor makes up for their weight. 256 / (225 -
  // 27) is about 1.2929, 256 / (225 + 67 - 9) about 0.9046 and 256 / (67 + 225 - 27) about 0.9660.
  // The lower end uses the same factors in mirrored order.
  t[0] = 1.2929 * (225 * s[0] - 27 * s[1]) / 256;
  t[1] = 0.9046 * (225 * s[0] + 67 * s[1] - 9 * s[2]) / 256;
  t[2] = 0.966 * (67 * s[0] + 225 * s[1] - 27 * s[2]) / 256;
  t[2 * n - 3] = 0.966 * (-27 * s[n - 3] + 225 * s[n - 2] + 67 * s[n - 1]) / 256;
  t[2 * n - 2] = 0.9046 * (-9 * s[n - 3] + 67 * s[n - 2] + 225 * s[n - 1]) / 256;
  t[2 * n - 1] = 1.2929 * (-27 * s[n - 2] + 225 * s[n - 1]) / 256;
  return t;
}

image<double> ref_up(const image<float>& s) {
  // The rows are widened first into h, and the columns of h are then lengthened into d. Near a
  // corner both border factors apply, one from each pass.
  image<double> h(s.rows, 2 * s.cols), d(2 * s.rows, 2 * s.cols);
  for (int y = 0; y < s.rows; ++y) {
    std::vector<double> line(static_cast<size_t>(s.cols));
    for (int x = 0; x < s.cols; ++x) line[static_cast<size_t>(x)] = s.at(y, x);
    const auto t = ref_up_line(line);
    for (int x = 0; x < h.cols; ++x) h.at(y, x) = t[static_cast<size_t>(x)];
  }
  for (int x = 0; x < h.cols; ++x) {
    std::vector<double> line(static_cast<size_t>(s.rows));
    for (int y = 0; y < s.rows; ++y) line[static_cast<size_t>(y)] = h.at(y, x);
    const auto t = ref_up_line(line);
    for (int y = 0; y < d.rows; ++y) d.at(y, x) = t[static_cast<size_t>(y)];
  }
  return d;
}

TEST_F(UpSampleTest, FlatImagesStayFlatWithinTheGainsRounding) {
  for (auto [rows, cols] : {std::pair{3, 3}, std::pair{4, 7}, std::pair{12, 9}})
    for (float v : {1.0f, 100.0f, -3.5f}) {
      st_ptr src = make_st(primkit::make_flat<float>(rows, cols, v));
      st_ptr dst = make_blank(2 * rows, 2 * cols, DEPTH_32F);
      // Success is 1 and refusal 0 here, unlike SxResize, where 0 means success. The tolerance
      // leaves room for the rounded factors: 0.966 * 265 / 256 is about 0.99996, and applying it
      // in both directions gives an error of roughly 8e-5 of the value, under the 2e-4 allowed.
      ASSERT_EQ(SxUpSample2x(src.get(), dst.get()), 1);
      // The border gains are four-digit roundings of the exact reciprocals.
      EXPECT_TRUE(images_near(read_st<float>(dst.get()), primkit::make_flat<float>(2 * rows, 2 * cols, v),
                              2e-4 * std::fabs(v)))
          << rows << "x" << cols << " value " << v;
    }
}

TEST_F(UpSampleTest, BorderFormulasAndInterior) {
  // 3 x 3 has no interior pass at all; the others have both.
  for (auto [rows, cols] : {std::pair{3, 3}, std::pair{3, 8}, std::pair{5, 4}, std::pair{16, 21}}) {
    // The noise seed is derived from the size, so each shape gets its own values and a failure can
    // be repeated.
    const auto in = primkit::make_noise<float>(static_cast<uint64_t>(rows * 7 + cols), rows, cols, 0, 1);
    st_ptr src = make_st(in);
    st_ptr dst = make_blank(2 * rows, 2 * cols, DEPTH_32F);
    ASSERT_EQ(SxUpSample2x(src.get(), dst.get()), 1);
    EXPECT_TRUE(images_near(read_st<float>(dst.get()), ref_up(in), 2e-6)) << rows << "x" << cols;
  }
}

TEST_F(UpSampleTest, InteriorMatchesOpenCvCubicAtTwiceTheSize) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  std::vector<image<float>> inputs = {primkit::make_noise<float>(21, 17, 23, 0, 1)};
  image<uint8_t> print;
  // The fingerprint image is optional: if it can't be loaded, the comparison runs on the noise
  // alone.
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print))
    inputs.push_back(primkit::convert<float>(primkit::crop(print, 100, 100, 40, 48)));
  for (auto& in : inputs) {
    // Byte values are brought down to the range 0 to 1 so that the fixed tolerance of 1e-5 means
    // the same for both inputs. The noise already lies in that range and is left as it is.
    for (auto& p : in.px) p = p > 1.0f ? p / 255.0f : p;
    st_ptr src = make_st(in);
    st_ptr dst = make_blank(2 * in.rows, 2 * in.cols, DEPTH_32F);
    ASSERT_EQ(SxUpSample2x(src.get(), dst.get()), 1);
    cv::Mat out;
    // cv::Size takes the width first. The two zeros tell OpenCV to derive the scale factors from
    // that size.
    cv::resize(primkit::cv_bridge::to_mat(in), out, cv::Size(2 * in.cols, 2 * in.rows), 0, 0, cv::INTER_CUBIC);
    const auto want = primkit::cv_bridge::from_mat<float>(out);
    const auto got = read_st<float>(dst.get());
    // Where all four taps lie inside in both directions.
    const int r0 = 3, r1 = 2 * in.rows - 4, c0 = 3, c1 = 2 * in.cols - 4;
    // Three rows and columns are cut from every side, exactly the elements that the border
    // formulas produce. There OpenCV repeats the edge pixels while this function rescales the
    // remaining weights, so the two results differ by design.
    EXPECT_TRUE(images_near(primkit::crop(got, r0, c0, r1 - r0 + 1, c1 - c0 + 1),
                            primkit::crop(want, r0, c0, r1 - r0 + 1, c1 - c0 + 1), 1e-5));
  }
#endif
}

TEST_F(UpSampleTest, RefusalsAndMemory) {
  st_ptr src = make_st(primkit::make_noise<float>(6, 4, 5, 0, 1));
  st_ptr dst = make_st(primkit::make_flat<float>(8, 10, 2.0f));
  // Each of these breaks one condition. wrong has 9 columns where 10 are needed. tinyDst is
  // exactly twice the size of tiny, so that pair can be refused only because two rows are too few.
  // bytes has the right size but the wrong depth.
  st_ptr wrong = make_blank(8, 9, DEPTH_32F);
  st_ptr tiny = make_blank(2, 5, DEPTH_32F);
  st_ptr tinyDst = make_blank(4, 10, DEPTH_32F);
  st_ptr bytes = make_blank(8, 10, DEPTH_8U);
  lib_log_capture log(2, 5);
  EXPECT_EQ(SxUpSample2x(nullptr, dst.get()), 0);
  EXPECT_EQ(SxUpSample2x(src.get(), nullptr), 0);
  EXPECT_EQ(SxUpSample2x(src.get(), wrong.get()), 0);
  EXPECT_EQ(SxUpSample2x(tiny.get(), tinyDst.get()), 0);
  EXPECT_EQ(SxUpSample2x(src.get(), bytes.get()), 0);
  // One record for each of the five refusals, so none of them is silent and none is reported
  // twice.
  EXPECT_EQ(log.records().size(), 5u);
  EXPECT_TRUE(images_equal(read_st<float>(dst.get()), primkit::make_flat<float>(8, 10, 2.0f)));
  uint64_t count = 0;
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] { return SxUpSample2x(src.get(), dst.get()) == 1; },
                                            primkit::on_fault::must_fail, &count));
  EXPECT_EQ(count, 2u);  // the intermediate image only
}

// ---- 2 x 2 means and the depth conversions ----

TEST_F(DepthTest, HalfSizeMean) {
  const auto in = primkit::make_noise<float>(2, 6, 8, -1, 1);
  st_ptr src = make_st(in);
  st_ptr half(SxHalfSizeMean_f32(src.get()));
  ASSERT_NE(half, nullptr);
  ASSERT_EQ(half->width, 4);
  ASSERT_EQ(half->height, 3);
  const auto out = read_st<float>(half.get());
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 4; ++j) {
      // The brackets are part of the check. Float addition depends on its order and the comparison
      // is exact, so the sum has to be formed as top left, top right, bottom left, bottom right.
      const float want = 0.25f * (((in.at(2 * k, 2 * j) + in.at(2 * k, 2 * j + 1)) + in.at(2 * k + 1, 2 * j)) +
                                  in.at(2 * k + 1, 2 * j + 1));
      EXPECT_EQ(out.at(k, j), want);
    }
  // Odd sides, no image, and images that are not float are refused.
  EXPECT_EQ(SxHalfSizeMean_f32(nullptr), nullptr);
  // Each refused image has one fault: an odd height, then an odd width, then byte pixels with
  // sides that are even.
  st_ptr odd = make_blank(5, 8, DEPTH_32F);
  EXPECT_EQ(SxHalfSizeMean_f32(odd.get()), nullptr);
  st_ptr oddw = make_blank(4, 7, DEPTH_32F);
  EXPECT_EQ(SxHalfSizeMean_f32(oddw.get()), nullptr);
  st_ptr bytes = make_blank(4, 8, DEPTH_8U);
  EXPECT_EQ(SxHalfSizeMean_f32(bytes.get()), nullptr);
  // The function creates its result, so each successful run has to release it, or the helper would
  // see a block left over that is not the function's fault.
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    ST_Image* h = SxHalfSizeMean_f32(src.get());
    const bool ok = h != nullptr;
    SxReleaseImage(&h);
    return ok;
  }));
}

TEST_F(DepthTest, HalfSizeMeanMatchesOpenCvArea) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  const auto in = primkit::make_noise<float>(12, 30, 44, 0, 1);
  st_ptr src = make_st(in);
  st_ptr half(SxHalfSizeMean_f32(src.get()));
  ASSERT_NE(half, nullptr);
  cv::Mat out;
  // At exactly half the size, INTER_AREA is the plain mean of each 2 x 2 block. A small tolerance
  // is used here because OpenCV may add the four values in another order.
  cv::resize(primkit::cv_bridge::to_mat(in), out, cv::Size(22, 15), 0, 0, cv::INTER_AREA);
  EXPECT_TRUE(images_near(read_st<float>(half.get()), primkit::cv_bridge::from_mat<float>(out), 1e-6));
#endif
}

TEST_F(DepthTest, ConvertScale) {
  const auto in = primkit::make_noise<uint8_t>(3, 5, 7, 0, 255);
  st_ptr src = make_st(in);
  st_ptr dst = make_blank(5, 7, DEPTH_32F);
  SxConvertScale(src.get(), dst.get(), 0.5f, -3.0f);
  const auto out = read_st<float>(dst.get());
  for (size_t i = 0; i < in.size(); ++i) EXPECT_EQ(out.px[i], static_cast<float>(in.px[i]) * 0.5f + -3.0f);

  st_ptr keep = make_st(primkit::make_flat<float>(5, 7, 8.0f));
  st_ptr narrow = make_blank(5, 6, DEPTH_32F);
  st_ptr bytes = make_blank(5, 7, DEPTH_8U);
  lib_log_capture log(2, 5);
  // The four calls fail in turn on a zero scale, a width that differs, a byte destination and a
  // missing source. The log texts are compared in that order. A zero scale and a null image share
  // one message, so the text alone doesn't tell them apart.
  SxConvertScale(src.get(), keep.get(), 0.0f, 1.0f);
  SxConvertScale(src.get(), narrow.get(), 1.0f, 0.0f);
  SxConvertScale(src.get(), bytes.get(), 1.0f, 0.0f);
  SxConvertScale(nullptr, keep.get(), 1.0f, 0.0f);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "SxConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)",
                             "SxConvertScale...dstImg->width != srcImg->width",
                             "SxConvertScale...(srcImg->depth != DEPTH_8U) || (dstImg->depth != DEPTH_32F)",
                             "SxConvertScale...(srcImg == NULL) || (dstImg == NULL) || (scale == 0)",
                         }));
  EXPECT_TRUE(images_equal(read_st<float>(keep.get()), primkit::make_flat<float>(5, 7, 8.0f)));
  EXPECT_TRUE(images_equal(read_st<uint8_t>(bytes.get()), primkit::make_flat<uint8_t>(5, 7, 0)));
}

TEST_F(DepthTest, FloatImageToBytes) {
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct row {
    float v;
    uint8_t want;
  };
  // trunc(v * 255) modulo 256; 2.0 gives 510, stored as 254.
  const std::vector<row> table = {{1.0f, 255}, {0.5f, 127}, {-0.1f, 0}, {0.0f, 0},   {2.0f, 254},
                                  {1.004f, 0}, {0.002f, 0}, {0.004f, 1}, {nan, 0},   {inf, 0},
                                  {-inf, 0},   {1e10f, 0},  {3.0f, 253}, {-7.0f, 0}, {16777216.0f, 0}};
  // The 3 x 5 image holds exactly the 15 table entries. When a row is added to the table, the
  // image has to grow with it, or the loop below writes past its pixels.
  image<float> in(3, 5);
  for (size_t i = 0; i < table.size(); ++i) in.px[i] = table[i].v;
  st_ptr src = make_st(in);
  // A null destination asks the function to create the image. It then belongs to the caller, which
  // is why own takes it over.
  ST_Image* dst = nullptr;
  SxFloatImage2U8(src.get(), &dst);
  ASSERT_NE(dst, nullptr);  // created for the caller
  st_ptr own(dst);
  EXPECT_EQ(dst->depth, DEPTH_8U);
  const auto out = read_packed<uint8_t>(dst);
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(out.px[i], table[i].want) << table[i].v;

  // A given destination is checked, not replaced.
  st_ptr narrow = make_st(primkit::make_flat<uint8_t>(3, 4, 6));
  // The function receives the address of this pointer, so it could swap the image. The comparison
  // after the call shows that a destination of the wrong width is refused and not replaced.
  ST_Image* given = narrow.get();
  st_ptr bytes = make_blank(3, 5, DEPTH_8U);
  // The function needs the address of a plain pointer, so the image is released from its owner
  // here and handed to own2, which frees it. Its size and depth suit the source, so that only the
  // source's byte depth can be the reason for the refusal.
  ST_Image* from_bytes = make_blank(3, 5, DEPTH_8U).release();
  st_ptr own2(from_bytes);
  lib_log_capture log(2, 5);
  SxFloatImage2U8(src.get(), &given);
  EXPECT_EQ(given, narrow.get());
  SxFloatImage2U8(bytes.get(), &from_bytes);
  SxFloatImage2U8(src.get(), nullptr);
  // With a null source, no image may be created for the caller either, so the pointer has to stay
  // null.
  ST_Image* none = nullptr;
  SxFloatImage2U8(nullptr, &none);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "SxFloatImage2U8......dstImg->width != srcImg->width",
                             "SxFloatImage2U8......(srcImg->depth != DEPTH_32F) || (dstImg->depth != DEPTH_8U)",
                             "SxFloatImage2U8...pDstImg == NULL",
                             "SxFloatImage2U8......(srcImg == NULL) || (dstImg == NULL)",
                         }));
  EXPECT_TRUE(images_equal(read_st<uint8_t>(narrow.get()), primkit::make_flat<uint8_t>(3, 4, 6)));
}

TEST_F(DepthTest, AnyDepthToBytes) {
  // Signed values -10..-2 stretch against max 0.
  image<int32_t> s(1, 9);
  // The values run from -10 to -2, but the upper end of the stretch is 0, which makes the range 10
  // and not 8. The last element is therefore 8 * 255 / 10 = 204 instead of 255, and the second is
  // 25.5, cut to 25.
  for (int i = 0; i < 9; ++i) s.px[static_cast<size_t>(i)] = -10 + i;
  st_ptr ss = make_st(s);
  st_ptr sb(SxImage2U8(ss.get()));
  ASSERT_NE(sb, nullptr);
  const auto so = read_packed<uint8_t>(sb.get());
  EXPECT_EQ(so.px[0], 0);
  EXPECT_EQ(so.px[8], 204);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(so.px[static_cast<size_t>(i)], static_cast<int>(i * 255.0 / 10));

  // A flat float image gives all zeros; 16-bit values stretch from their min.
  st_ptr ff = make_st(primkit::make_flat<float>(4, 6, 0.3f));
  st_ptr fb(SxImage2U8(ff.get()));
  EXPECT_TRUE(images_equal(read_packed<uint8_t>(fb.get()), primkit::make_flat<uint8_t>(4, 6, 0)));
  // The middle value lies halfway: (2000 - 1000) * 255 / 2000 = 127.5, cut to 127. The signed case
  // below gives the same from (0 + 300) * 255 / 600.
  const image<uint16_t> u(1, 3, std::vector<uint16_t>{1000, 2000, 3000});
  st_ptr us = make_st(u);
  st_ptr ub(SxImage2U8(us.get()));
  EXPECT_EQ(read_packed<uint8_t>(ub.get()).px, (std::vector<uint8_t>{0, 127, 255}));
  const image<int16_t> h(1, 3, std::vector<int16_t>{-300, 0, 300});
  st_ptr hs = make_st(h);
  st_ptr hb(SxImage2U8(hs.get()));
  EXPECT_EQ(read_packed<uint8_t>(hb.get()).px, (std::vector<uint8_t>{0, 127, 255}));

  // NaN elements never reach the conversion.
  const image<float> f(1, 4, std::vector<float>{0.0f, std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.5f});
  // The NaN comes out as 0 and doesn't disturb the range: 0 and 1 still map to 0 and 255, and 0.5
  // to 127.
  st_ptr fs = make_st(f);
  st_ptr fo(SxImage2U8(fs.get()));
  EXPECT_EQ(read_packed<uint8_t>(fo.get()).px, (std::vector<uint8_t>{0, 0, 255, 127}));

  // Bytes are copied; other depths stay zero.
  const auto b = primkit::make_noise<uint8_t>(4, 3, 5, 0, 255);
  st_ptr bs = make_packed(b);
  st_ptr bo(SxImage2U8(bs.get()));
  EXPECT_TRUE(images_equal(read_packed<uint8_t>(bo.get()), b));
  // A depth without a conversion still returns an image, filled with zeros, and not a null
  // pointer. The caller can't tell this from a flat source by the pixels alone.
  st_ptr d64 = make_st(primkit::make_flat<double>(2, 2, 5.0));
  st_ptr d64o(SxImage2U8(d64.get()));
  EXPECT_TRUE(images_equal(read_packed<uint8_t>(d64o.get()), primkit::make_flat<uint8_t>(2, 2, 0)));
  EXPECT_EQ(SxImage2U8(nullptr), nullptr);
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    ST_Image* img = SxImage2U8(ss.get());
    const bool ok = img != nullptr;
    SxReleaseImage(&img);
    return ok;
  }));
}

}  // namespace
