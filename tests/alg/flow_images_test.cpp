// The flows' image helpers: the cover-area test, the abnormal-image
// detector, the improve-feature switches, the smoothing filter, the masked
// image preparation and the forwarders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "SxAlg/image_front.h"
#include "SxNonFingerMlp.h"
#include "SxSpeedCheck.h"
#include "enhance_toolkit.h"
#include "image_kit.h"
#include "image_filters.h"
#include "sim/fingergen/fingergen.h"
#include "spatial_filter.h"

namespace {

using img8 = primkit::image<uint8_t>;

img8 random_image(int rows, int cols, uint32_t seed, int lo = 0, int hi = 255) {
  std::mt19937 g(seed);
  std::uniform_int_distribution<int> d(lo, hi);
  img8 img(rows, cols);
  for (auto& p : img.px) p = static_cast<uint8_t>(d(g));
  return img;
}

class FlowImages : public algtest::image_test {};

// A generated print with a bright checkered strip at the right: textured
// (valid for the quality measure) but outside the dark foreground mask, so
// the masks are trusted and cover less than 90 percent.
img8 finger_window(int rows, int cols) {
  fingergen::master_params mp{};
  mp.seed = 31;
  const fingergen::master m = fingergen::make_master(mp);
  fingergen::impression_params ip{};
  ip.seed = 5;
  ip.width = cols;
  ip.height = rows;
  ip.fixed_placement = true;
  ip.place = {0.0f, m.pad_cx, m.pad_cy};
  img8 img(rows, cols, fingergen::make_impression(m, ip).grey);
  for (int y = 0; y < rows; ++y)
    for (int x = cols - 14; x < cols; ++x) img.at(y, x) = ((x + y) & 1) != 0 ? 255 : 222;
  return img;
}

// The Pearson correlation of the n x n windows at (top, left), in double.
double pearson(const img8& a, const img8& b, int top, int left, int n) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  for (int y = top; y < top + n; ++y)
    for (int x = left; x < left + n; ++x) {
      const double p = a.at(y, x), q = b.at(y, x);
      sa += p, sb += q, saa += p * p, sbb += q * q, sab += p * q;
    }
  const double N = static_cast<double>(n) * n;
  return (sab - sa * sb / N) / std::sqrt((saa - sa * sa / N) * (sbb - sb * sb / N));
}

TEST_F(FlowImages, CoverAreaMatchesTheCorrelationOfTheCentreWindows) {
  // rows 64, cols 80, r 5: the even short side makes the window 9 x 9 at (28, 36).
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const img8 a = random_image(64, 80, seed), b = random_image(64, 80, seed + 100);
    img8 c = a;
    for (int i = 0; i < 40; ++i) c.at(28 + i % 9, 36 + (i * 5) % 9) = b.at(28 + i % 9, 36 + (i * 5) % 9);
    const double k = pearson(a, c, 28, 36, 9);
    ASSERT_GT(std::fabs(k), 0.01);
    EXPECT_EQ(SxCoverArea(a.px.data(), c.px.data(), 64, 80, 5, static_cast<float>(k - 1e-4)), 1) << k;
    EXPECT_EQ(SxCoverArea(a.px.data(), c.px.data(), 64, 80, 5, static_cast<float>(k + 1e-4)), 0) << k;
  }
}

TEST_F(FlowImages, CoverAreaWindowPlacement) {
  struct row {
    int rows, cols, r, top, left, n;
  };
  // 64 x 80, r 5: 9 x 9 at (28, 36); 5 x 7, r 5: r becomes 2 (odd short
  // side), 5 x 5 at (0, 1); 65 x 81, r 5: odd, 11 x 11 at (27, 35).
  for (const row& w : {row{64, 80, 5, 28, 36, 9}, row{5, 7, 5, 0, 1, 5}, row{65, 81, 5, 27, 35, 11}}) {
    SCOPED_TRACE(testing::Message() << w.rows << " x " << w.cols);
    const img8 a = random_image(w.rows, w.cols, 7);
    // Outside the window the second image is flat-out different: only the
    // window counts, so the result is 1 (k = 1).
    img8 b = random_image(w.rows, w.cols, 99);
    for (int y = w.top; y < w.top + w.n; ++y)
      for (int x = w.left; x < w.left + w.n; ++x) b.at(y, x) = a.at(y, x);
    EXPECT_EQ(SxCoverArea(a.px.data(), b.px.data(), static_cast<uint16_t>(w.rows), static_cast<uint16_t>(w.cols), w.r,
                          0.999f),
              1);
    // One pixel at each corner of the window changes the result.
    for (auto [y, x] : {std::pair{w.top, w.left}, std::pair{w.top + w.n - 1, w.left + w.n - 1}}) {
      img8 c = b;
      c.at(y, x) = static_cast<uint8_t>(a.at(y, x) ^ 0x80);
      EXPECT_EQ(SxCoverArea(a.px.data(), c.px.data(), static_cast<uint16_t>(w.rows), static_cast<uint16_t>(w.cols),
                            w.r, 0.999f),
                0)
          << y << "," << x;
    }
  }
}

TEST_F(FlowImages, CoverAreaFlatWindowsAndBadInput) {
  const img8 busy = random_image(64, 80, 3), flat(64, 80, 77);
  const img8 flat2(64, 80, 12);
  // Identical windows.
  EXPECT_EQ(SxCoverArea(busy.px.data(), busy.px.data(), 64, 80, 5, 0.7f), 1);
  EXPECT_EQ(SxCoverArea(busy.px.data(), busy.px.data(), 64, 80, 5, 1.0f), 0);
  // A flat second image: k = 1.
  EXPECT_EQ(SxCoverArea(busy.px.data(), flat.px.data(), 64, 80, 5, 0.99f), 1);
  EXPECT_EQ(SxCoverArea(busy.px.data(), flat.px.data(), 64, 80, 5, 1.0f), 0);
  EXPECT_EQ(SxCoverArea(flat2.px.data(), flat.px.data(), 64, 80, 5, 0.99f), 1);
  // A flat first image and a busy second one: k = 0.
  EXPECT_EQ(SxCoverArea(flat.px.data(), busy.px.data(), 64, 80, 5, -0.01f), 1);
  EXPECT_EQ(SxCoverArea(flat.px.data(), busy.px.data(), 64, 80, 5, 0.0f), 0);
  primkit::lib_log_capture cap(1);
  EXPECT_EQ(SxCoverArea(nullptr, busy.px.data(), 64, 80, 5, 0.7f), -1);
  EXPECT_EQ(SxCoverArea(busy.px.data(), nullptr, 64, 80, 5, 0.7f), -1);
  EXPECT_EQ(SxCoverArea(busy.px.data(), busy.px.data(), 64, 80, 0, 0.7f), -1);
  EXPECT_EQ(SxCoverArea(busy.px.data(), busy.px.data(), 64, 80, -3, 0.7f), -1);
  EXPECT_EQ(SxCoverArea(busy.px.data(), busy.px.data(), 0, 80, 5, 0.7f), -1);
  bool logged = false;
  for (const auto& t : cap.texts()) logged = logged || t.find("SxCoverArea...input = NULL") != std::string::npos;
  EXPECT_TRUE(logged);
  // A radius far beyond the image is clipped to it.
  EXPECT_EQ(SxCoverArea(busy.px.data(), busy.px.data(), 64, 80, 1000000, 0.7f), 1);
}

TEST_F(FlowImages, MaskBorderRowCheck) {
  const int rows = 120, cols = 40;
  img8 img(rows, cols, 100);
  std::vector<uint8_t> mask(static_cast<size_t>(rows * cols), 1);
  // A bright band of 40 rows.
  for (int y = 50; y < 90; ++y)
    for (int x = 0; x < cols; ++x) img.at(y, x) = 230;
  EXPECT_EQ(SxMaskBorderRowCheck(img.px.data(), mask.data(), rows, cols), 2);
  // Band means of exactly 200 are normal.
  img8 at200(rows, cols, 200);
  EXPECT_EQ(SxMaskBorderRowCheck(at200.px.data(), mask.data(), rows, cols), 0);
  img8 at201(rows, cols, 201);
  EXPECT_EQ(SxMaskBorderRowCheck(at201.px.data(), mask.data(), rows, cols), 2);
  // The bright columns at the sides are not part of the bands.
  img8 sides(rows, cols, 100);
  for (int y = 0; y < rows; ++y)
    for (int x : {0, 1, 2, 3, 4, cols - 5, cols - 4, cols - 3, cols - 2, cols - 1}) sides.at(y, x) = 255;
  EXPECT_EQ(SxMaskBorderRowCheck(sides.px.data(), mask.data(), rows, cols), 0);
  // Full rows at most 36 apart: no band fits.
  std::vector<uint8_t> narrow(mask.size(), 0);
  for (int y = 40; y <= 76; ++y)
    for (int x = 0; x < cols; ++x) narrow[static_cast<size_t>(y * cols + x)] = 1;
  EXPECT_EQ(SxMaskBorderRowCheck(at201.px.data(), narrow.data(), rows, cols), 0);
  for (int x = 0; x < cols; ++x) narrow[static_cast<size_t>(77 * cols + x)] = 1;
  EXPECT_EQ(SxMaskBorderRowCheck(at201.px.data(), narrow.data(), rows, cols), 2);
  // Narrow images and missing buffers.
  for (int c : {10, 3, 1}) EXPECT_EQ(SxMaskBorderRowCheck(at201.px.data(), mask.data(), rows, c), 0) << c;
  EXPECT_EQ(SxMaskBorderRowCheck(nullptr, mask.data(), rows, cols), 0);
  EXPECT_EQ(SxMaskBorderRowCheck(at201.px.data(), nullptr, rows, cols), 0);
}

TEST_F(FlowImages, AbnormalImageDetectOnlyForTypes9And10) {
  const int rows = 120, cols = 40;
  img8 img(rows, cols, 100);
  for (int y = 50; y < 90; ++y)
    for (int x = 0; x < cols; ++x) img.at(y, x) = 230;
  for (auto [type, want] : {std::pair{2, 0}, std::pair{8, 0}, std::pair{9, 2}, std::pair{10, 2}, std::pair{11, 0}}) {
    SxSensorTypeSet(static_cast<uint32_t>(type));
    EXPECT_EQ(SxAbnormalImgDetect(img.px.data(), rows, cols), want) << type;
  }
  SxSensorTypeSet(9);
  const img8 normal(rows, cols, 100);
  EXPECT_EQ(SxAbnormalImgDetect(normal.px.data(), rows, cols), 0);
  EXPECT_EQ(SxAbnormalImgDetect(nullptr, rows, cols), 0);
  // No memory for the mask reads as a normal image.
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxAbnormalImgDetect(img.px.data(), rows, cols), 0);
  trusty::host::heap_fail_nth(0);
  // The edge check alone: a flat image has no edge score.
  std::vector<uint8_t> mask(static_cast<size_t>(rows * cols), 1);
  EXPECT_EQ(SxProfileEdgeCheck(normal.px.data(), mask.data(), rows, cols), 0);
}

TEST_F(FlowImages, ImproveFeatureSwitches) {
  for (auto [mode, want] : {std::pair{0u, 0}, std::pair{1u, 0}, std::pair{3u, 0}, std::pair{4u, 1}, std::pair{9u, 0}}) {
    SxSetAlgoMode(mode);
    EXPECT_EQ(SxIsAlgoMode4(), want) << mode;
  }
  SxSetImproveFeatureFlag(1);
  EXPECT_EQ(gImproveFeatureFlag, 1);
  SxSetImproveFeatureFlag(0);
  EXPECT_EQ(gImproveFeatureFlag, 0);
}

TEST_F(FlowImages, ImageSmooth) {
  // The filter works on the caller's size, whatever is configured.
  SxSetSensorColsRows(96, 96);
  const int rows = 40, cols = 56;
  const img8 src = random_image(rows, cols, 5, 40, 200);
  img8 ref = src;
  SxSetSpaFilterSize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
  SxSetSpaFilterRadius(5);
  SxSetSpaFilterGain(0.0f);
  ASSERT_EQ(SxSpaFilter(ref.px.data(), 20), 1);
  std::vector<uint8_t> mean(ref.px.size()), want(ref.px.size());
  ASSERT_EQ(SxMeanImage(ref.px.data(), rows, cols, 1, mean.data()), 0);
  ASSERT_EQ(SxLocalQuati_u8(mean.data(), rows, cols, 7, want.data()), 0);
  img8 work = src;
  std::vector<uint8_t> out(ref.px.size());
  EXPECT_EQ(SxImageSmooth(work.px.data(), rows, cols, out.data()), 0);
  EXPECT_EQ(out, want);
  EXPECT_EQ(work.px, ref.px);  // filtered in place
  EXPECT_EQ(SxImageSmooth(nullptr, rows, cols, out.data()), -1);
  EXPECT_EQ(SxImageSmooth(work.px.data(), rows, cols, nullptr), -1);
  EXPECT_EQ(SxImageSmooth(work.px.data(), 0, cols, out.data()), -1);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    img8 w = src;
    const int rc = SxImageSmooth(w.px.data(), rows, cols, out.data());
    if (rc != 0) {
      EXPECT_TRUE(rc == -2 || rc == -3 || rc == -4) << rc;
    }
    return rc == 0;
  }));
}

TEST_F(FlowImages, PrepareMaskedImage) {
  const int rows = 64, cols = 80;
  img8 img = finger_window(rows, cols);
  // Off without the spatial filter.
  SxSetSpaEn(0);
  img8 w = img;
  SxPrepareMaskedImage(w.px.data(), cols, rows);
  EXPECT_EQ(w.px, img.px);
  SxSetSpaEn(1);
  SxPrepareMaskedImage(nullptr, cols, rows);
  SxPrepareMaskedImage(w.px.data(), 200, 200);  // beyond a template: untouched
  EXPECT_EQ(w.px, img.px);
  // The filter runs, and where the masks are trusted the rest is filled; the
  // fill value follows the binary-image switch.
  std::vector<uint8_t> filled[2];
  for (uint8_t enhance : {0, 1}) {
    SxSetBinImageEnhance(enhance);
    img8 v = img;
    SxPrepareMaskedImage(v.px.data(), cols, rows);
    EXPECT_NE(v.px, img.px);
    filled[enhance] = v.px;
  }
  int differ = 0;
  for (size_t i = 0; i < filled[0].size(); ++i)
    if (filled[0][i] != filled[1][i]) {
      EXPECT_EQ(filled[0][i], 128);
      EXPECT_EQ(filled[1][i], 0);
      ++differ;
    }
  EXPECT_GT(differ, 0);
}

TEST_F(FlowImages, Forwarders) {
  const img8 a = random_image(64, 80, 1), b = random_image(64, 80, 2);
  EXPECT_EQ(SxEnrollSpeedFastJustify(a.px.data(), b.px.data(), 80, 64),
            SxSpeedFastJustify(a.px.data(), b.px.data(), 80, 64));
  EXPECT_EQ(SxEnrollSpeedFastJustify(nullptr, b.px.data(), 80, 64), -1);
  std::vector<uint8_t> m1(a.px.size()), m2(a.px.size());
  EXPECT_EQ(SxImageMeanFilter(a.px.data(), 64, 80, 2, m1.data()), SxMeanImage(a.px.data(), 64, 80, 2, m2.data()));
  EXPECT_EQ(m1, m2);
  std::vector<uint8_t> p1(static_cast<size_t>((64 + 6) * (80 + 8))), p2(p1.size());
  EXPECT_EQ(SxImageMirrorFill(a.px.data(), 64, 80, 3, 4, p1.data()), 0);
  EXPECT_EQ(SxMirrorFill_u8(a.px.data(), 64, 80, 3, 4, p2.data()), 0);
  EXPECT_EQ(p1, p2);
  EXPECT_EQ(SxImageMirrorFill(a.px.data(), 64, 80, 3, 4, nullptr), -1);
  EXPECT_EQ(SxImageMirrorFill(nullptr, 64, 80, 3, 4, p1.data()), -1);
}

}  // namespace

namespace {

// The padded CLAHE from its steps: mirror fill with the given pads, SxClahe
// on the padded image, the centre copied back.
std::vector<uint8_t> clahe_reference(const img8& src, int top, int left, uint32_t nr, float clip) {
  const int w = src.cols + 2 * left, h = src.rows + 2 * top;
  std::vector<uint8_t> padded(static_cast<size_t>(w * h));
  EXPECT_EQ(SxMirrorFill_u8(src.px.data(), src.rows, src.cols, top, left, padded.data()), 0);
  EXPECT_EQ(SxClahe(padded.data(), static_cast<uint32_t>(w), static_cast<uint32_t>(h), 0, 255, nr, nr, 256, clip), 0);
  std::vector<uint8_t> out(src.px.size());
  for (int r = 0; r < src.rows; ++r)
    std::memcpy(out.data() + static_cast<size_t>(r * src.cols), padded.data() + static_cast<size_t>((r + top) * w + left),
                static_cast<size_t>(src.cols));
  return out;
}

TEST_F(FlowImages, ClahePadsToTheTiles) {
  struct row {
    int rows, cols;
    uint32_t nr;
    int top, left;  // expected pads
  };
  // cols 100, 8 tiles: remainder 4, pad 2, (100 + 4) / 8 = 13 is odd: pad 6, width 112.
  for (const row& r : {row{64, 100, 8, 0, 6}, row{60, 64, 8, 2, 0}, row{52, 100, 4, 6, 6}, row{70, 90, 10, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << r.rows << " x " << r.cols << " / " << r.nr);
    const img8 src = random_image(r.rows, r.cols, 3, 20, 220);
    const uint32_t tiles = std::max<uint32_t>(r.nr, 8);
    std::vector<uint8_t> want;
    if (r.top == 0 && r.left == 0) {
      want = src.px;
      ASSERT_EQ(SxClahe(want.data(), static_cast<uint32_t>(r.cols), static_cast<uint32_t>(r.rows), 0, 255, tiles,
                        tiles, 256, 0.02f),
                0);
    } else {
      want = clahe_reference(src, r.top, r.left, tiles, 0.02f);
    }
    img8 work = src;
    EXPECT_EQ(SxImageClahe(work.px.data(), static_cast<uint32_t>(r.cols), static_cast<uint32_t>(r.rows), 0, 255, r.nr,
                           r.nr, 256, 0.02f),
              0);
    EXPECT_EQ(work.px, want);
    EXPECT_NE(work.px, src.px);
  }
  const img8 src = random_image(64, 100, 4);
  EXPECT_EQ(SxImageClahe(nullptr, 100, 64, 0, 255, 8, 8, 256, 0.02f), -1);
  // A clip factor the equalisation refuses leaves the image as it was.
  img8 same = src;
  EXPECT_EQ(SxImageClahe(same.px.data(), 100, 64, 0, 255, 8, 8, 256, 1.5f), 0);
  EXPECT_EQ(same.px, src.px);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxImageClahe(same.px.data(), 100, 64, 0, 255, 8, 8, 256, 0.02f), -2);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(same.px, src.px);
}

TEST_F(FlowImages, ClaheEnhanceForwards) {
  const int n = 48;
  std::vector<uint16_t> src(static_cast<size_t>(n * n));
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(150 + (i * 37) % 100);
  std::vector<uint8_t> a(src.size()), b(src.size());
  EXPECT_EQ(SxImageClaheEnhance(src.data(), n, n, a.data()), SxClaheEnhance_u16(src.data(), n, n, b.data()));
  EXPECT_EQ(a, b);
  EXPECT_EQ(SxImageClaheEnhance(nullptr, n, n, a.data()), -1);
}

}  // namespace
