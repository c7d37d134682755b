// The pre-threshold process (blend of the band filter and the small-image
// enhancement) and the image preparation around it: the blend, in place,
// result codes, the failure cascade to the Gabor fallback with its timing
// records, the 56 x 56 convolution rule, padded rows, and memory failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "SxImgEnhance.h"
#include "image_filters.h"
#include "prethreshold_kit.h"

namespace {

using enh3::image;

class PreProcessTest : public enh3::pre_test {};
class ImPrepareTest : public enh3::pre_test {};

image<int16_t> as_s16(const image<uint8_t>& im) { return primkit::convert<int16_t>(im); }

// A fingerprint window, or rings when the data folder is missing.
image<uint8_t> finger_or_rings(int rows, int cols, int dy = 0) {
  image<uint8_t> crop;
  if (enh3::finger_crop("uareu/f05_1.pgm", rows, cols, &crop, dy)) return crop;
  return primkit::make_rings<uint8_t>(rows, cols, rows / 2.0 + dy, cols / 2.0, 8.5, 35, 215);
}

TEST_F(PreProcessTest, BlendRoundsHalfUp) {
  EXPECT_EQ(SxPreThresholdBlend(255, 0), 166);
  EXPECT_EQ(SxPreThresholdBlend(0, 255), 89);
  for (uint16_t v = 0; v <= 255; ++v) ASSERT_EQ(SxPreThresholdBlend(v, v), v);
  // 0.65 x 1 + 0.35 x 0 = 0.65 rounds up, 0.35 down.
  EXPECT_EQ(SxPreThresholdBlend(1, 0), 1);
  EXPECT_EQ(SxPreThresholdBlend(0, 1), 0);
}

// The result is the per-pixel blend of its two branches, with or without
// src equal to dst.
TEST_F(PreProcessTest, BlendsBandFilterAndSmallEnhancement) {
  const auto src = as_s16(finger_or_rings(48, 40));
  image<uint16_t> band(48, 40), enh(48, 40);
  ASSERT_EQ(SxGaussBandFilter(src.data(), 48, 40, band.data()), 0);
  ASSERT_EQ(SxImageEnhanceSmall(src.data(), 48, 40, enh.data()), 0);
  image<int16_t> got(48, 40);
  ASSERT_EQ(SxPreThresholdProcess(src.data(), 48, 40, got.data(), nullptr), 0);
  std::set<int> seen;
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got.px[i], SxPreThresholdBlend(band.px[i], enh.px[i])) << i;
    seen.insert(got.px[i]);
  }
  EXPECT_GT(seen.size(), 100u);
  auto inplace = src;
  ASSERT_EQ(SxPreThresholdProcess(inplace.data(), 48, 40, inplace.data(), &seen), 0);
  EXPECT_EQ(inplace, got);
}

TEST_F(PreProcessTest, ResultCodes) {
  const auto src = as_s16(finger_or_rings(24, 24));
  image<int16_t> out(24, 24, 7);
  EXPECT_EQ(SxPreThresholdProcess(nullptr, 24, 24, out.data(), nullptr), -1);
  EXPECT_EQ(SxPreThresholdProcess(src.data(), 24, 24, nullptr, nullptr), -1);
  EXPECT_EQ(SxPreThresholdProcess(src.data(), 0, 24, out.data(), nullptr), -1);
  EXPECT_EQ(SxPreThresholdProcess(src.data(), 24, 0, out.data(), nullptr), -1);
  // One negative size: no blocks for a negative count; both negative: the
  // blocks exist and the sizes are refused after them.
  EXPECT_EQ(SxPreThresholdProcess(src.data(), -24, 24, out.data(), nullptr), -2);
  EXPECT_EQ(SxPreThresholdProcess(src.data(), -4, -4, out.data(), nullptr), -3);
  // No pixel within 1..254: the small-image enhancement fails.
  const image<int16_t> black(24, 24, 0);
  EXPECT_EQ(SxPreThresholdProcess(black.data(), 24, 24, out.data(), nullptr), -3);
  EXPECT_EQ(out, image<int16_t>(24, 24, 7));
  // In place, a failure leaves src as it was.
  auto white = image<int16_t>(24, 24, 255);
  EXPECT_EQ(SxPreThresholdProcess(white.data(), 24, 24, white.data(), nullptr), -3);
  EXPECT_EQ(white, image<int16_t>(24, 24, 255));
}

// Every allocation failure gives -2 (own blocks), -3 (small-image
// enhancement) or -5 (band filter, whose blocks come last); dst untouched.
TEST_F(PreProcessTest, AllocationFailuresByBranch) {
  const auto src = as_s16(primkit::make_rings<uint8_t>(20, 20, 9.5, 9.5, 7.0, 30, 220));
  std::set<int> codes;
  int last = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        image<int16_t> out(20, 20, 7);
        const int r = SxPreThresholdProcess(src.data(), 20, 20, out.data(), nullptr);
        if (r != 0) {
          codes.insert(r);
          last = r;
          EXPECT_EQ(out, image<int16_t>(20, 20, 7));
        }
        return r == 0;
      },
      primkit::on_fault::may_succeed));
  EXPECT_EQ(codes, (std::set<int>{-2, -3, -5}));
  EXPECT_EQ(last, -5);
}

TEST_F(PreProcessTest, BandFilterRecordOnlyOnSuccess) {
  const auto src = as_s16(primkit::make_rings<uint8_t>(24, 24, 11.5, 11.5, 7.0, 30, 220));
  image<int16_t> out(24, 24);
  for (const uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
    primkit::lib_log_capture cap(mode, 3);
    enh3::virtual_ms_clock clock(4);
    ASSERT_EQ(SxPreThresholdProcess(src.data(), 24, 24, out.data(), nullptr), 0);
    const auto band = enh3::matching(cap.texts(), "SxGaussBandFilter");
    ASSERT_EQ(band.size(), 1u);
    const std::string want = "SxPreThresholdProcess...SxGaussBandFilter cost time = 4 ms";
    EXPECT_EQ(band[0].substr(band[0].size() - want.size()), want);
    if (mode == 2) {
      EXPECT_EQ(band[0], want);
    }
  }
}

// ---- SxImPrepare ----

constexpr float kSharpen[9] = {0, -1, 0, -1, 5, -1, 0, -1, 0};

// The preparation rebuilt from the public steps on dense pixels.
image<uint8_t> prepare_reference(const image<uint8_t>& in, bool convolve) {
  auto work = in;
  if (convolve) {
    SxConvole(work.data(), in.cols, in.rows, kSharpen, 3, 3, work.data());
    SxConvole(work.data(), in.cols, in.rows, gSmoothKernel3x3, 3, 3, work.data());
  }
  const auto A = enh3::widen(work);
  image<uint16_t> B(in.rows, in.cols);
  SxGaborEnhance_s16(A.data(), in.cols, in.rows, 1.2f, 5, 0.1f, B.data());
  image<int16_t> P(in.rows, in.cols);
  if (SxPreThresholdProcess(reinterpret_cast<const int16_t*>(A.data()), in.rows, in.cols, P.data(), nullptr) == 0)
    B = primkit::convert<uint16_t>(P);
  image<uint8_t> out(in.rows, in.cols);
  for (size_t i = 0; i < out.size(); ++i) out.px[i] = static_cast<uint8_t>(B.px[i] & 0xFF);
  return out;
}

// Images up to 56 x 56 are sharpened and smoothed first; one pixel more in
// either direction and they are not.
TEST_F(ImPrepareTest, ConvolutionsUpToFiftySixSquare) {
  for (const auto& [rows, cols] : {std::pair{56, 56}, {57, 56}, {56, 57}, {64, 80}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    const auto in = finger_or_rings(rows, cols);
    const bool small = rows <= 56 && cols <= 56;
    enh3::st_image src(in), dst(rows, cols);
    ASSERT_EQ(SxImPrepare(src.get(), dst.get()), 0);
    const auto got = dst.pixels();
    EXPECT_TRUE(primkit::images_equal(got, prepare_reference(in, small)));
    EXPECT_NE(got, prepare_reference(in, !small));
  }
}

// Rows are read and written through each image's rowStep: widths that are
// not a multiple of 4 give the dense result, and the padding of dst stays.
TEST_F(ImPrepareTest, PaddedRowsOfOddWidths) {
  for (const auto& [rows, cols] : {std::pair{37, 50}, {30, 33}, {5, 1}, {1, 7}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    const auto in = finger_or_rings(rows, cols);
    enh3::st_image src(in, 0x5A), dst(rows, cols, 0xA5);
    ASSERT_EQ(SxImPrepare(src.get(), dst.get()), 0);
    EXPECT_TRUE(primkit::images_equal(dst.pixels(), prepare_reference(in, rows <= 56 && cols <= 56)));
    for (int y = 0; y < rows; ++y)
      for (int x = cols; x < dst.get()->rowStep; ++x) ASSERT_EQ(dst.row(y)[x], 0xA5) << y << "," << x;
  }
  // A larger destination: only src's pixels are written.
  const auto in = finger_or_rings(20, 22);
  enh3::st_image src(in), big(24, 30, 0xA5);
  ASSERT_EQ(SxImPrepare(src.get(), big.get()), 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 30; ++x)
      if (y >= 20 || x >= 22) {
        ASSERT_EQ(big.row(y)[x], 0xA5);
      }
}

// All-0 or all-255 pixels: no member pixels, the small-image enhancement
// fails, the pre-threshold process gives -3, and the Gabor result is the
// output. The timing records show the path taken.
TEST_F(ImPrepareTest, FailureCascadeToTheGaborFallback) {
  for (const uint8_t v : {uint8_t{0}, uint8_t{255}}) {
    SCOPED_TRACE(+v);
    const image<uint8_t> in(52, 52, v);
    const auto A = enh3::widen(in);
    image<int16_t> dummy(52, 52);
    EXPECT_EQ(SxPreThresholdProcess(reinterpret_cast<const int16_t*>(A.data()), 52, 52, dummy.data(), nullptr), -3);
    image<uint16_t> gabor(52, 52);
    ASSERT_EQ(SxGaborEnhance_s16(A.data(), 52, 52, 1.2f, 5, 0.1f, gabor.data()), 0);

    primkit::lib_log_capture cap(1, 3);
    enh3::virtual_ms_clock clock(5);
    enh3::st_image src(in), dst(52, 52, 9);
    ASSERT_EQ(SxImPrepare(src.get(), dst.get()), 0);
    const auto got = dst.pixels();
    for (size_t i = 0; i < got.size(); ++i) ASSERT_EQ(got.px[i], gabor.px[i] & 0xFF) << i;

    const auto records = cap.records();
    ASSERT_EQ(records.size(), 3u);
    const char* want[] = {"SxImPrepare...SxConvole cost time = 5 ms", "SxImageEnhanceSmall...SxWhiteStrech x1 cost time = 5 ms",
                          "SxImPrepare...SxPreThresholdProcess cost time = 20 ms"};
    for (size_t i = 0; i < 3; ++i) {
      const std::string& t = records[i].text;
      EXPECT_EQ(records[i].level, 3u);
      EXPECT_EQ(records[i].tag, "zarvotech-lib");
      EXPECT_EQ(t.rfind("[", 0), 0u) << t;
      EXPECT_EQ(t.substr(t.size() - std::string(want[i]).size()), want[i]);
    }
  }
}

TEST_F(ImPrepareTest, LargerImagesAreTimedWithoutConvolving) {
  primkit::lib_log_capture cap(2, 3);
  enh3::virtual_ms_clock clock(1);
  enh3::st_image src(image<uint8_t>(60, 60, 0)), dst(60, 60);
  ASSERT_EQ(SxImPrepare(src.get(), dst.get()), 0);
  EXPECT_EQ(enh3::matching(cap.texts(), "SxImPrepare..."),
            (std::vector<std::string>{"SxImPrepare...SxConvole cost time = 1 ms",
                                      "SxImPrepare...SxPreThresholdProcess cost time = 4 ms"}));
}

TEST_F(ImPrepareTest, RefusalsAndMemoryFailuresLeaveDstAlone) {
  const auto in = finger_or_rings(18, 22);
  enh3::st_image src(in), dst(18, 22, 0x33), small(17, 22, 0x33);
  EXPECT_EQ(SxImPrepare(nullptr, dst.get()), -1);
  EXPECT_EQ(SxImPrepare(src.get(), nullptr), -1);
  EXPECT_EQ(SxImPrepare(src.get(), small.get()), -1);
  ST_Size size{18, 22};
  ST_Image* f = SxCreateImage(&size, DEPTH_32F);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(SxImPrepare(f, dst.get()), -1);
  EXPECT_EQ(SxImPrepare(src.get(), f), -1);
  SxReleaseImage(&f);
  EXPECT_EQ(dst.pixels(), image<uint8_t>(18, 22, 0x33));

  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        enh3::st_image out(18, 22, 0x33);
        if (out.get() == nullptr) return false;
        const int r = SxImPrepare(src.get(), out.get());
        if (r != 0) {
          EXPECT_EQ(r, -2);
          EXPECT_EQ(out.pixels(), image<uint8_t>(18, 22, 0x33));
        }
        return r == 0;
      },
      primkit::on_fault::may_succeed));
}

}  // namespace
