// Bad-pixel repair against a reference written from its rule (the smallest
// window with a good pixel, the truncated mean of its good pixels), the
// listed cases, the window map, the variants and the failures.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SxAlg.h"
#include "match_kit.h"

namespace {

using matchkit::error;
using matchkit::record;
using primkit::image;
using primkit::lib_log_capture;
using primkit::rng;

class BadPixel : public matchkit::match_test {};

// Mean of the good (not 255) pixels of the clipped (2h + 1)^2 window,
// summed row by row in single precision; false without a good pixel.
bool window_mean(const image<uint8_t>& im, int r, int c, int h, uint8_t* out) {
  float sum = 0;
  int n = 0;
  for (int y = std::max(r - h, 0); y <= std::min(r + h, im.rows - 1); ++y)
    for (int x = std::max(c - h, 0); x <= std::min(c + h, im.cols - 1); ++x)
      if (im.at(y, x) != 255) sum += im.at(y, x), ++n;
  if (n == 0) return false;
  *out = static_cast<uint8_t>(static_cast<int>(sum / static_cast<float>(n)));
  return true;
}

// The window of a bad pixel: the smallest of 3, 5, ..., 31 holding a good
// pixel, or 0.
int ref_window(const image<uint8_t>& im, int r, int c) {
  for (int w = 3; w <= 31; w += 2) {
    uint8_t m;
    if (window_mean(im, r, c, w / 2, &m)) return w;
  }
  return 0;
}

image<uint8_t> ref_repair(const image<uint8_t>& im) {
  image<uint8_t> out = im;
  for (int r = 0; r < im.rows; ++r)
    for (int c = 0; c < im.cols; ++c) {
      if (im.at(r, c) != 255) continue;
      const int w = ref_window(im, r, c);
      if (w != 0) window_mean(im, r, c, w / 2, &out.at(r, c));
    }
  return out;
}

image<uint8_t> repaired(image<uint8_t> im) {
  EXPECT_EQ(SxBadPixRepair(im.data(), im.cols, im.rows), 0);
  return im;
}

// A textured image with clusters of saturated pixels, some on the borders.
image<uint8_t> damaged(uint64_t seed, int rows, int cols) {
  rng g(seed);
  image<uint8_t> im(rows, cols);
  for (auto& p : im.px) p = static_cast<uint8_t>(g.uniform(0, 254));
  const int blobs = static_cast<int>(g.uniform(1, 12));
  for (int b = 0; b < blobs; ++b) {
    const int y = static_cast<int>(g.uniform(-2, rows + 1)), x = static_cast<int>(g.uniform(-2, cols + 1));
    const int hh = static_cast<int>(g.uniform(1, 9)), ww = static_cast<int>(g.uniform(1, 9));
    for (int i = y; i < y + hh; ++i)
      for (int j = x; j < x + ww; ++j)
        if (i >= 0 && j >= 0 && i < rows && j < cols) im.at(i, j) = 255;
  }
  for (int k = 0; k < 20; ++k) im.at(static_cast<int>(g.uniform(0, rows - 1)), static_cast<int>(g.uniform(0, cols - 1))) = 255;
  return im;
}

TEST_F(BadPixel, RepairAgreesWithTheRuleOnSeededImages) {
  const std::pair<int, int> sizes[] = {{96, 96}, {80, 64}, {56, 56}, {1, 40}, {40, 1}, {3, 5}, {1, 1}};
  for (const auto& s : sizes)
    for (uint64_t seed = 1; seed <= 6; ++seed) {
      SCOPED_TRACE(std::to_string(s.first) + " x " + std::to_string(s.second) + " seed " + std::to_string(seed));
      const image<uint8_t> im = damaged(seed * 101 + static_cast<uint64_t>(s.first), s.first, s.second);
      EXPECT_TRUE(primkit::images_equal(repaired(im), ref_repair(im)));
    }
}

TEST_F(BadPixel, ListedCases) {
  const auto field = [](uint8_t v) { return image<uint8_t>(30, 30, v); };
  {
    // Without saturated pixels nothing changes.
    const image<uint8_t> im = damaged(3, 30, 30);
    image<uint8_t> clean = im;
    for (auto& p : clean.px)
      if (p == 255) p = 254;
    EXPECT_TRUE(primkit::images_equal(repaired(clean), clean));
  }
  {
    image<uint8_t> im = field(100);
    im.at(10, 10) = 255;
    EXPECT_TRUE(primkit::images_equal(repaired(im), field(100)));
  }
  {
    // A 3 x 3 block: its rim takes window 3, its centre window 5.
    image<uint8_t> im = field(100);
    for (int y = 9; y <= 11; ++y)
      for (int x = 9; x <= 11; ++x) im.at(y, x) = 255;
    std::vector<uint8_t> L(im.size());
    for (size_t i = 0; i < im.size(); ++i) L[i] = im.px[i] == 255 ? 255 : 0;
    std::vector<int32_t> I(im.size()), W(im.size(), -9);
    SxLabelIntegral(L.data(), 255, 30, 30, I.data());
    SxBadPixWindowSelect(L.data(), 255, I.data(), W.data(), badPixWindows, 30, 30, 0.5f);
    for (int y = 9; y <= 11; ++y)
      for (int x = 9; x <= 11; ++x) EXPECT_EQ(W[y * 30 + x], y == 10 && x == 10 ? 5 : 3) << x << "," << y;
    EXPECT_EQ(W[0], -9);  // unlabelled pixels untouched
    EXPECT_TRUE(primkit::images_equal(repaired(im), field(100)));
  }
  {
    // Row 0 and column 0 are counted like any other row: a saturated
    // pixel there is repaired from its neighbours.
    image<uint8_t> im = field(100);
    im.at(0, 5) = 255;
    im.at(7, 0) = 255;
    im.at(0, 0) = 255;
    EXPECT_TRUE(primkit::images_equal(repaired(im), field(100)));
  }
  {
    // A 31 x 31 block: its centre finds no good pixel within window 31.
    image<uint8_t> im(60, 60, 100);
    for (int y = 10; y <= 40; ++y)
      for (int x = 10; x <= 40; ++x) im.at(y, x) = 255;
    const image<uint8_t> out = repaired(im);
    EXPECT_EQ(out.at(25, 25), 255);
    EXPECT_EQ(out.at(10, 10), 100);
    EXPECT_TRUE(primkit::images_equal(out, ref_repair(im)));
  }
  {
    // Good neighbours of mean 0 give 0.
    image<uint8_t> im = field(0);
    im.at(4, 4) = 255;
    EXPECT_TRUE(primkit::images_equal(repaired(im), field(0)));
    // And a mean below 1 truncates to 0 as well.
    image<uint8_t> low = field(0);
    low.at(4, 5) = 1;
    low.at(4, 4) = 255;
    EXPECT_EQ(repaired(low).at(4, 4), 0);
  }
}

TEST_F(BadPixel, FailuresLeaveTheImage) {
  const image<uint8_t> im = damaged(7, 20, 20);
  image<uint8_t> work = im;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    work = im;
    const int rc = SxBadPixRepair(work.data(), 20, 20);
    if (rc != 0) {
      EXPECT_EQ(work, im);
    }
    return rc == 0;
  }));
  lib_log_capture cap(1);
  EXPECT_EQ(SxBadPixRepair(nullptr, 20, 20), -1);
  EXPECT_EQ(SxBadPixRepair(work.data(), -1, 20), -1);
  EXPECT_EQ(matchkit::records(cap),
            std::vector<record>(2, error("SxBadPixRepair", "SxBadPixRepair...malloc err, ret = -1")));
  EXPECT_EQ(SxBadPixRepair(work.data(), 0, 20), 0);
}

TEST_F(BadPixel, BuildingBlocks) {
  const image<uint8_t> im(3, 4, std::vector<uint8_t>{1, 2, 255, 4, 255, 6, 7, 255, 9, 10, 11, 12});
  std::vector<uint8_t> L(12);
  SxLabelMap(im.data(), L.data(), 3, 4, 255);
  EXPECT_EQ(L, (std::vector<uint8_t>{0, 0, 1, 0, 1, 0, 0, 1, 0, 0, 0, 0}));
  std::vector<int32_t> I(12);
  SxLabelIntegral(L.data(), 1, 3, 4, I.data());
  EXPECT_EQ(I, (std::vector<int32_t>{0, 0, 1, 1, 1, 1, 2, 3, 1, 1, 2, 3}));
  EXPECT_EQ(SxIntegralAt(I.data(), 3, 4, 2, 3), 3);
  EXPECT_EQ(SxIntegralAt(I.data(), 3, 4, -1, 3), 0);
  EXPECT_EQ(SxIntegralAt(I.data(), 3, 4, 3, 0), 0);
  EXPECT_EQ(SxPixelAt(im.data(), 3, 4, 1, 1), 6);
  EXPECT_EQ(SxPixelAt(im.data(), 3, 4, 1, 4), -1);
  // The window at (1, 1) of half-size 1: rows 0..2, columns 0..2.
  int32_t n = -1, area = -1;
  SxWindowLabelCount(I.data(), 1, 3, 4, 1, 1, &n, &area);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(area, 9);
  float sum = 0;
  int32_t count = 0;
  SxMaskedWindowSum(im.data(), 3, 4, 1, 1, 1, 255, &sum, &count);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(sum, 1 + 2 + 6 + 7 + 9 + 10 + 11);
  EXPECT_EQ(SxBadPixPixelWindow(I.data(), badPixWindows, 3, 4, 1, 0, 0.5f), 3);
  const int32_t stop[] = {1, 3};
  EXPECT_EQ(SxBadPixPixelWindow(I.data(), stop, 3, 4, 1, 0, 0.5f), 0);
  std::vector<uint8_t> dst(12, 0);
  SxReplaceValue(dst.data(), im.data(), 3, 4, 255, 7);
  EXPECT_EQ(dst, (std::vector<uint8_t>{0, 0, 7, 0, 7, 0, 0, 7, 0, 0, 0, 0}));
  std::vector<uint8_t> src = {0, 5, 0, 9, 0, 0, 0, 0, 0, 0, 0, 1};
  std::vector<uint8_t> keep(12, 3);
  SxCopyNonZero(src.data(), keep.data(), 3, 4);
  EXPECT_EQ(keep, (std::vector<uint8_t>{3, 5, 3, 9, 3, 3, 3, 3, 3, 3, 3, 1}));
}

// A gradient with a run of saturated pixels: the variants differ in what
// their later means see.
image<uint8_t> gradient_with_run() {
  image<uint8_t> im(7, 9);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) im.at(y, x) = static_cast<uint8_t>(10 + 20 * x + 3 * y);
  // A 3 x 3 block (its centre needs window 5) and one more pixel beside it.
  for (int y = 2; y <= 4; ++y)
    for (int x = 3; x <= 5; ++x) im.at(y, x) = 255;
  im.at(3, 6) = 255;
  return im;
}

TEST_F(BadPixel, InPlaceVariantSeesEarlierRepairs) {
  const image<uint8_t> im = gradient_with_run();
  image<uint8_t> want = im;
  for (int r = 0; r < im.rows; ++r)
    for (int c = 0; c < im.cols; ++c) {
      if (im.at(r, c) != 255) continue;
      const int w = ref_window(im, r, c);
      uint8_t m;
      if (w != 0 && window_mean(want, r, c, w / 2, &m)) want.at(r, c) = m;
    }
  image<uint8_t> got = im;
  std::vector<uint8_t> L(im.size());
  for (size_t i = 0; i < im.size(); ++i) L[i] = im.px[i] == 255 ? 255 : 0;
  std::vector<int32_t> I(im.size()), W(im.size(), 99);
  SxBadPixRepairInPlace(got.data(), L.data(), I.data(), W.data(), badPixWindows, 7, 9, 255, 255, 0.5f);
  EXPECT_TRUE(primkit::images_equal(got, want));
  EXPECT_NE(got, ref_repair(im));
}

TEST_F(BadPixel, IterativeVariantRepairsWindowByWindow) {
  const image<uint8_t> im = gradient_with_run();
  // Windows as the repair chooses them; then passes of 3 x 3 means, window
  // 3 in the first pass, window 5 in the second, each from the image as it
  // stands.
  std::vector<int> S(im.size(), 0);
  for (int r = 0; r < im.rows; ++r)
    for (int c = 0; c < im.cols; ++c)
      if (im.at(r, c) == 255) S[r * im.cols + c] = ref_window(im, r, c);
  image<uint8_t> want = im;
  for (bool again = true; again;) {
    again = false;
    for (int r = 0; r < im.rows; ++r)
      for (int c = 0; c < im.cols; ++c) {
        int& s = S[r * im.cols + c];
        if (s == 3) {
          window_mean(want, r, c, 1, &want.at(r, c));
          s = 1;
        } else if (s >= 5) {
          s -= 2, again = true;
        } else if (s == 2 || s == 4) {
          s -= 2;
        }
      }
  }
  image<uint8_t> got = im;
  std::vector<uint8_t> L(im.size());
  for (size_t i = 0; i < im.size(); ++i) L[i] = im.px[i] == 255 ? 255 : 0;
  std::vector<int32_t> I(im.size()), W(im.size());
  SxBadPixRepairIterative(got.data(), L.data(), I.data(), W.data(), badPixWindows, 7, 9, 255, 255, 0.5f);
  EXPECT_TRUE(primkit::images_equal(got, want));
  EXPECT_EQ(got.at(3, 4), want.at(3, 4));
  EXPECT_NE(got.at(3, 4), 255);
}

TEST_F(BadPixel, IterativePassesRunTheStates) {
  image<uint8_t> src(1, 7, 50);
  image<uint8_t> dst(1, 7, 0);
  std::vector<int32_t> S = {3, 5, 7, 2, 4, 1, 0};
  SxBadPixIterRepair(src.data(), dst.data(), S.data(), 1, 7, 0, 255);
  EXPECT_EQ(S, (std::vector<int32_t>{1, 1, 1, 0, 0, 1, 0}));
  EXPECT_EQ(dst, image<uint8_t>(1, 7, 0));  // enable 0 writes nothing
  S = {3, 5, 0, 0, 0, 0, 3};
  SxBadPixIterRepair(src.data(), dst.data(), S.data(), 1, 7, 1, 255);
  EXPECT_EQ(dst, image<uint8_t>(1, 7, std::vector<uint8_t>{50, 50, 0, 0, 0, 0, 50}));
}

}  // namespace
