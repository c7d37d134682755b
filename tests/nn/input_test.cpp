// Input preparation: the single-image and pair inputs, the float resize,
// the empty-row clearing and the warp, the toolkit helpers (with the
// mended row copies and standardisation guard), and the resizes against
// OpenCV where the build has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "SxImgProc.h"
#include "SxNetInput.h"
#include "image_filters.h"
#include "nn_kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;

constexpr float kIdentity[6] = {1, 0, 0, 0, 1, 0};

image<float> float_noise(uint64_t seed, int rows, int cols, double lo = 0, double hi = 255) {
  return primkit::make_noise<float>(seed, rows, cols, lo, hi);
}

std::vector<float> resized_f32(const image<float>& src, int rows, int cols) {
  std::vector<float> dst(static_cast<size_t>(rows * cols), -7.0f);
  SxNetResize_f32(src.data(), src.rows, src.cols, dst.data(), rows, cols);
  return dst;
}

class InputTest : public nnkit::nn_test {};

TEST_F(InputTest, SingleImageInput) {
  const auto img = primkit::make_noise<uint8_t>(1, 40, 40, 0, 255);
  std::vector<float> out(1600, -1.0f);
  ASSERT_EQ(SxNetPrepareInput(img.data(), 40, 40, 40, 40, out.data()), 0);
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i], static_cast<float>(img.px[i]) / 255.0f) << i;
  const image<uint8_t> white(57, 33, 255);
  std::vector<float> big(160 * 40, 0.0f);
  ASSERT_EQ(SxNetPrepareInput(white.data(), 57, 33, 160, 40, big.data()), 0);
  EXPECT_TRUE(std::all_of(big.begin(), big.end(), [](float v) { return v == 1.0f; }));
  // The resize is the library's Q12 resize, then / 255.
  const auto src = primkit::make_noise<uint8_t>(2, 96, 72, 0, 255);
  std::vector<uint8_t> q(120 * 40);
  SxBilinearResize_u8(src.data(), 96, 72, q.data(), 120, 40);
  std::vector<float> b(120 * 40);
  ASSERT_EQ(SxNetPrepareInput(src.data(), 96, 72, 120, 40, b.data()), 0);
  for (size_t i = 0; i < b.size(); ++i) ASSERT_EQ(b[i], static_cast<float>(q[i]) / 255.0f) << i;

  std::fill(out.begin(), out.end(), -1.0f);
  EXPECT_EQ(SxNetPrepareInput(nullptr, 40, 40, 40, 40, out.data()), -1);
  EXPECT_EQ(SxNetPrepareInput(img.data(), 0, 40, 40, 40, out.data()), -1);
  EXPECT_EQ(SxNetPrepareInput(img.data(), 40, 40, 40, 0, out.data()), -1);
  EXPECT_TRUE(
      every_alloc_failure_cleans_up([&] { return SxNetPrepareInput(img.data(), 40, 40, 40, 40, out.data()) == 0; }));
  trusty::host::heap_fail_nth(1);
  std::fill(out.begin(), out.end(), -1.0f);
  EXPECT_EQ(SxNetPrepareInput(img.data(), 40, 40, 40, 40, out.data()), -1);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(out[0], -1.0f);  // nothing written
}

TEST_F(InputTest, FloatResize) {
  // The same size reproduces the source.
  for (auto [r, c] : {std::pair{2, 2}, {5, 3}, {160, 40}}) {
    const auto src = float_noise(static_cast<uint64_t>(r * 100 + c), r, c);
    EXPECT_EQ(resized_f32(src, r, c), src.px) << r << "x" << c;
  }
  // Enlarging: positions before the first row or column take it alone.
  const auto src = float_noise(3, 4, 5);
  const auto big = resized_f32(src, 9, 11);
  const auto row_alone = resized_f32(primkit::crop(src, 0, 0, 2, 5), 9, 11);  // rows 0 and 1 only
  for (int j = 0; j < 11; ++j) EXPECT_EQ(big[static_cast<size_t>(j)], row_alone[static_cast<size_t>(j)]) << j;
  // (0, 0) samples (-0.28, -0.27): the corner pixel itself.
  EXPECT_EQ(big[0], src.at(0, 0));
  EXPECT_EQ(big[static_cast<size_t>(9 * 11 - 1)], src.at(3, 4));
  // A 2 x 2 doubled: the middle blends in quarters.
  const image<float> sq(2, 2, std::vector<float>{0, 100, 200, 40});
  const auto d = resized_f32(sq, 4, 4);
  EXPECT_FLOAT_EQ(d[1], 25.0f);
  EXPECT_FLOAT_EQ(d[5], 58.75f);
  // Sources below 2 x 2 write nothing.
  const image<float> thin(1, 6, 9.0f);
  EXPECT_EQ(resized_f32(thin, 3, 3), std::vector<float>(9, -7.0f));
}

TEST_F(InputTest, EmptyRowClearing) {
  // Three saturated rows, then finger rows: rows 0 to 3 are cleared.
  image<float> img(12, 10, 100.0f);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 10; ++x) img.at(y, x) = 250.0f;
  auto top = img;
  SxNetClearEmptyRows(top.data(), 12, 10);
  for (int y = 0; y < 12; ++y) EXPECT_EQ(top.at(y, 5), y <= 3 ? 0.0f : img.at(y, 5)) << y;

  // A first row that already holds 6 finger values: nothing at the top.
  auto fingered = img;
  for (int x = 0; x < 6; ++x) fingered.at(0, x) = 120.0f;
  auto kept = fingered;
  SxNetClearEmptyRows(kept.data(), 12, 10);
  EXPECT_EQ(kept, fingered);

  // At the bottom: a bright band after a row of 5 finger values (not more),
  // closed by the first full finger row from below.
  image<float> bottom(10, 8, 90.0f);
  for (int x = 0; x < 8; ++x) bottom.at(9, x) = x < 2 ? 255.0f : 0.5f;  // bright, the rest ignored
  for (int x = 0; x < 8; ++x) bottom.at(8, x) = x < 5 ? 60.0f : 0.0f;   // 5 finger values
  auto b = bottom;
  SxNetClearEmptyRows(b.data(), 10, 8);
  for (int y = 0; y < 10; ++y) EXPECT_EQ(b.at(y, 0), y >= 7 ? 0.0f : 90.0f) << y;

  // No bright row anywhere: unchanged.
  const auto plain = float_noise(4, 8, 8, 1, 240);
  auto p = plain;
  SxNetClearEmptyRows(p.data(), 8, 8);
  EXPECT_EQ(p, plain);

  int ts = -9, te = -9, bs = -9, be = -9;
  SxNetScanFingerRows(img.data(), 12, 10, &ts, &te, &bs, &be);
  EXPECT_EQ(ts, 0);
  EXPECT_EQ(te, 3);
  EXPECT_EQ(bs, -9);  // not found: not written
  EXPECT_EQ(be, -9);
  int s = -9, e = -9;
  // The bottom scan by hand: rows 9 up to 0, all columns.
  EXPECT_EQ(SxNetScanRows(bottom.data(), 8, 9, 0, 0, 0, 8, 1, 5, 1.0f, 245.0f, &s, &e), 0);
  EXPECT_EQ(s, 7);  // sorted: stop row 7, start row 9
  EXPECT_EQ(e, 9);
}

TEST_F(InputTest, WarpSamplesStrictlyInside) {
  const auto src = float_noise(5, 6, 7, 1, 255);
  image<float> dst(6, 7, 0.0f), mask(6, 7, 0.0f);
  ASSERT_EQ(SxNetWarpAffine(src.data(), dst.data(), mask.data(), kIdentity, 6, 7, 1), 0);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 7; ++x) {
      const bool written = y > 0 && x > 0;  // positions at 0 are not sampled
      EXPECT_EQ(dst.at(y, x), written ? src.at(y, x) : 0.0f) << y << "," << x;
      EXPECT_EQ(mask.at(y, x), written ? 1.0f : 0.0f) << y << "," << x;
    }
  // A half-pixel shift blends the four neighbours.
  const float shift[6] = {1, 0, 0.5f, 0, 1, 0.5f};
  image<float> half(6, 7, 0.0f), hmask(6, 7, 0.0f);
  ASSERT_EQ(SxNetWarpAffine(src.data(), half.data(), hmask.data(), shift, 6, 7, 1), 0);
  const float expect = 0.25f * src.at(2, 3) + 0.25f * src.at(2, 4) + 0.25f * src.at(3, 3) + 0.25f * src.at(3, 4);
  EXPECT_NEAR(half.at(2, 3), expect, 1e-4);
  EXPECT_EQ(hmask.at(5, 6), 0.0f);  // would sample 5.5, 6.5: outside
  // A sampled 0 leaves the mask 0.
  image<float> zeros(6, 7, 0.0f), z(6, 7, 5.0f), zm(6, 7, 0.0f);
  ASSERT_EQ(SxNetWarpAffine(zeros.data(), z.data(), zm.data(), kIdentity, 6, 7, 1), 0);
  EXPECT_EQ(z.at(3, 3), 0.0f);
  EXPECT_EQ(zm.at(3, 3), 0.0f);
  // NaN positions are never sampled.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float bad[6] = {nan, 0, 0, 0, 1, 0};
  image<float> n(6, 7, 3.0f), nm(6, 7, 0.0f);
  ASSERT_EQ(SxNetWarpAffine(src.data(), n.data(), nm.data(), bad, 6, 7, 1), 0);
  EXPECT_EQ(n, image<float>(6, 7, 3.0f));
  EXPECT_EQ(SxNetWarpAffine(nullptr, n.data(), nm.data(), kIdentity, 6, 7, 1), -1);
}

TEST_F(InputTest, NearestWarpUsesTheImageWidth) {
  // A 60-column image: the nearest mode reads rows 60 values apart (a fixed
  // 40 would read the wrong rows, and past the end of the last ones).
  const auto src = float_noise(6, 9, 60, 1, 255);
  const float shift[6] = {1, 0, 0.7f, 0, 1, 0.7f};
  image<float> dst(9, 60, 0.0f), mask(9, 60, 0.0f);
  ASSERT_EQ(SxNetWarpAffine(src.data(), dst.data(), mask.data(), shift, 9, 60, 0), 0);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 59; ++x) EXPECT_EQ(dst.at(y, x), src.at(y, x)) << y << "," << x;  // (int)(x + 0.7) = x
  EXPECT_EQ(mask.at(8, 0), 0.0f);                                                         // 8.7 is past the last row
}

TEST_F(InputTest, PairInput) {
  const int R = 160, C = 40;
  const auto A0 = float_noise(7, R, C, 1, 240), B0 = float_noise(8, R, C, 1, 240);
  std::vector<float> outA(R * C, -1.0f), outB(R * C, -1.0f);

  // Identity, outputs at the image size: the first row and column have no
  // warped data, so they are cleared in A too.
  auto A = A0, B = B0;
  ASSERT_EQ(SxNetPreparePair(A.data(), B.data(), outA.data(), outB.data(), kIdentity, R, C, R, C), 0);
  for (int y = 0; y < R; ++y)
    for (int x = 0; x < C; ++x) {
      const size_t i = static_cast<size_t>(y * C + x);
      const bool edge = y == 0 || x == 0;
      ASSERT_EQ(outA[i], edge ? 0.0f : A0.px[i] / 255.0f) << y << "," << x;
      ASSERT_EQ(outB[i], edge ? 0.0f : B0.px[i] / 255.0f) << y << "," << x;
    }

  // A shift of the current image by 3 columns: the warp undoes it.
  const float moved[6] = {1, 0, 3, 0, 1, 0};
  A = A0, B = B0;
  ASSERT_EQ(SxNetPreparePair(A.data(), B.data(), outA.data(), outB.data(), moved, R, C, R, C), 0);
  EXPECT_EQ(outB[static_cast<size_t>(10 * C + 20)], B0.at(10, 17) / 255.0f);
  EXPECT_EQ(outB[static_cast<size_t>(10 * C + 2)], 0.0f);  // would come from column -1
  EXPECT_EQ(outA[static_cast<size_t>(10 * C + 2)], 0.0f);

  // Moved entirely off the image, or a singular transform: everything 0.
  const float away[6] = {1, 0, 500, 0, 1, 0};
  const float singular[6] = {1, 2, 0, 2, 4, 0};
  for (const float* t : {away, singular}) {
    A = A0, B = B0;
    ASSERT_EQ(SxNetPreparePair(A.data(), B.data(), outA.data(), outB.data(), t, R, C, 40, 40), 0);
    EXPECT_TRUE(std::all_of(outA.begin(), outA.begin() + 1600, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(outB.begin(), outB.begin() + 1600, [](float v) { return v == 0.0f; }));
    EXPECT_TRUE(std::all_of(A.px.begin(), A.px.end(), [](float v) { return v == 0.0f; }));
  }

  // Saturated top rows of B are cleared (with the first finger row), and A
  // with them.
  A = A0, B = B0;
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < C; ++x) B.at(y, x) = 250.0f;
  ASSERT_EQ(SxNetPreparePair(A.data(), B.data(), outA.data(), outB.data(), kIdentity, R, C, R, C), 0);
  for (int y = 0; y < 6; ++y)
    EXPECT_EQ(outA[static_cast<size_t>(y * C + 7)], y <= 4 ? 0.0f : A0.at(y, 7) / 255.0f) << y;

  // Refusals and failed buffers write no output.
  std::fill(outA.begin(), outA.end(), -1.0f);
  EXPECT_EQ(SxNetPreparePair(A.data(), B.data(), outA.data(), outB.data(), kIdentity, 1, C, R, C), -1);
  EXPECT_EQ(SxNetPreparePair(A.data(), nullptr, outA.data(), outB.data(), kIdentity, R, C, R, C), -1);
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    A = A0, B = B0;
    std::fill(outA.begin(), outA.end(), -1.0f);
    const bool ok = SxNetPreparePair(A.data(), B.data(), outA.data(), outB.data(), kIdentity, R, C, 40, 40) == 0;
    if (!ok) {
      EXPECT_EQ(outA[0], -1.0f);
    }
    return ok;
  }));
}

TEST_F(InputTest, StandardizeGuardsSingleValues) {
  std::vector<float> one = {5.0f};
  const SxNetCropStats s1{1, 1, 1, 5.0f};
  EXPECT_EQ(SxNetStandardize(one.data(), &s1), -1);
  EXPECT_EQ(one[0], 5.0f);
  const SxNetCropStats s0{0, 0, 0, 0.0f};
  EXPECT_EQ(SxNetStandardize(one.data(), &s0), -1);
  std::vector<float> two = {1.0f, 3.0f};
  const SxNetCropStats s2{2, 1, 2, 4.0f};
  ASSERT_EQ(SxNetStandardize(two.data(), &s2), 0);
  const float d = static_cast<float>(std::sqrt(2.0) + 0.1);
  EXPECT_EQ(two, (std::vector<float>{-1.0f / d, 1.0f / d}));
  // The masked form: only pixels whose mask is 1.
  std::vector<float> px = {1.0f, 100.0f, 3.0f}, mask = {1.0f, 0.0f, 1.0f};
  float sum = 0;
  ASSERT_EQ(SxNetStandardize2(px.data(), 3, mask.data(), 2, &sum), 0);
  EXPECT_EQ(sum, 4.0f);
  EXPECT_EQ(px, (std::vector<float>{-1.0f / d, 100.0f, 1.0f / d}));
  EXPECT_EQ(SxNetStandardize2(px.data(), 3, mask.data(), 1, &sum), -1);
}

TEST_F(InputTest, PaddingKeepsEveryRowAndColumn) {
  const image<float> img(3, 2, std::vector<float>{1, 2, 3, 4, 5, 6});
  SxNetCropStats size{2, 3, 6, 21.0f};
  float* grown = SxNetPadToMin(img.data(), &size, 5, 4);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(size.width, 4);
  EXPECT_EQ(size.height, 5);
  EXPECT_EQ(size.count, 20);
  EXPECT_EQ(std::vector<float>(grown, grown + 20),
            (std::vector<float>{1, 2, 0, 0, 3, 4, 0, 0, 5, 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  SxSafeFree(grown);
  SxNetCropStats big{2, 3, 6, 0.0f};
  EXPECT_EQ(SxNetPadToMin(img.data(), &big, 3, 2), nullptr);  // already large enough
  EXPECT_EQ(big.width, 2);

  // The dark-bounds crop, smaller than wanted, is padded whole: its last row
  // and column reach the output.
  image<float> page(20, 20, 200.0f);
  for (int y = 5; y < 15; ++y)
    for (int x = 4; x < 13; ++x) page.at(y, x) = 10.0f + static_cast<float>(y * 20 + x) * 0.1f;
  SxNetCropStats st{};
  float* crop = SxNetDarkBounds(page.data(), 20, 20, &st);
  ASSERT_NE(crop, nullptr);
  EXPECT_EQ(st.width, 9);
  EXPECT_EQ(st.height, 10);
  EXPECT_EQ(crop[89], page.at(14, 12));
  SxNetStandardize(crop, &st);
  std::vector<float> out(12 * 12, -5.0f);
  ASSERT_EQ(SxNetDarkBoundsStats(page.data(), 20, 20, 12, 12, out.data()), 0);
  // Padded to 12 x 12: the window is the padded area itself.
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x)
      EXPECT_EQ(out[static_cast<size_t>(y * 12 + x)], y < 10 && x < 9 ? crop[y * 9 + x] : 0.0f) << y << "," << x;
  // A wanted size inside the crop takes its centre.
  std::vector<float> mid(4 * 3);
  ASSERT_EQ(SxNetDarkBoundsStats(page.data(), 20, 20, 4, 3, mid.data()), 0);
  EXPECT_EQ(mid[0], crop[3 * 9 + 3]);
  SxSafeFree(crop);
  const image<float> bright(20, 20, 200.0f);
  EXPECT_EQ(SxNetDarkBoundsStats(bright.data(), 20, 20, 4, 4, out.data()), -1);
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] { return SxNetDarkBoundsStats(page.data(), 20, 20, 12, 12, out.data()) == 0; }));
}

TEST_F(InputTest, BandsBoxesAndCrops) {
  // Bounding box of the non-zero rows and columns.
  image<float> g(8, 9, 0.0f);
  g.at(2, 3) = 1.0f;
  g.at(6, 7) = 2.0f;
  int top, bottom, left, right;
  ASSERT_EQ(SxNetBoundingBox(g.data(), 8, 9, &top, &bottom, &left, &right), 0);
  EXPECT_EQ((std::vector<int>{top, bottom, left, right}), (std::vector<int>{2, 6, 3, 7}));
  const image<float> empty(8, 9, 0.0f);
  std::vector<float> out(16, -1.0f);
  EXPECT_EQ(SxNetPrepareCrop(g.data(), empty.data(), 8, 9, out.data(), 4, 4), -1);  // no box
  ASSERT_EQ(SxNetPrepareCrop(g.data(), g.data(), 8, 9, out.data(), 4, 4), 0);
  float mean = 0;
  for (float v : out) mean += v;
  EXPECT_NEAR(mean / 16, 0.0f, 1e-5);

  // The best 40-row window of the row sums; 40 and 41 rows give rows 0..39.
  image<float> rows(60, 3, 0.0f);
  for (int y = 15; y < 55; ++y) rows.at(y, 1) = 1.0f;
  std::vector<float> band(40 * 3);
  SxNetRowBand b{band.data(), 0, 0, 0};
  ASSERT_EQ(SxNetBestRowBand(rows.data(), 60, 3, &b), 0);
  EXPECT_EQ(b.start, 15 * 3);
  EXPECT_EQ(b.end, 55 * 3);
  EXPECT_EQ(b.count, 40);
  EXPECT_EQ(band[1], 1.0f);
  ASSERT_EQ(SxNetBestRowBand(rows.data(), 41, 3, &b), 0);
  EXPECT_EQ(b.start, 0);
  EXPECT_EQ(SxNetBestRowBand(rows.data(), 39, 3, &b), -1);
  EXPECT_EQ(b.count, -1);

  // The fixed bands: scored, but no 40-row band can pass a third of a
  // 196-row image, so none is ever chosen.
  const image<float> ones(196, 4, 1.0f);
  SxNetRowBand s{nullptr, 0, 0, 0};
  ASSERT_EQ(SxNetSelectRowBand(ones.data(), 4, 196, &s), 0);
  EXPECT_EQ(s.count, -1);
  EXPECT_EQ(SxNetSelectRowBand(ones.data(), 4, 195, &s), -1);

  // Masked copy of a band, with byte copies at the same indices.
  const image<float> vals(2, 4, std::vector<float>{1, 2, 3, 4, 5.5f, 300, -2, 8});
  std::vector<uint8_t> bytes(8, 0);
  std::vector<float> copy(8, 0);
  const SxNetRowBand band2{nullptr, 0, 2, 7};
  float sum = 0;
  ASSERT_EQ(SxNetMaskedCopy(vals.data(), bytes.data(), &band2, &sum, copy.data()), 0);
  EXPECT_EQ(sum, 3 + 4 + 5.5f + 300 - 2);
  EXPECT_EQ(copy[0], 3);
  EXPECT_EQ(copy[4], -2);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0, 0, 3, 4, 5, 255, 0, 0}));

  // The band form of the pair input: standardised 40-row bands.
  const auto A = float_noise(9, 64, 20, 1, 240), B = float_noise(10, 64, 20, 1, 240);
  auto a = A, bb = B;
  std::vector<float> oa(800), ob(800);
  ASSERT_EQ(SxNetPreparePairEx(a.data(), bb.data(), oa.data(), ob.data(), kIdentity, 64, 20), 0);
  float ma = 0, mb = 0;
  for (int i = 0; i < 800; ++i) ma += oa[static_cast<size_t>(i)], mb += ob[static_cast<size_t>(i)];
  EXPECT_NEAR(ma / 800, 0.0f, 1e-4);
  EXPECT_NEAR(mb / 800, 0.0f, 1e-4);
  float inverse[6];
  ASSERT_EQ(SxNetInvertAffine(kIdentity, inverse), 0);
  EXPECT_EQ(std::vector<float>(inverse, inverse + 6), std::vector<float>(kIdentity, kIdentity + 6));
}

TEST_F(InputTest, ResizesAgreeWithOpenCv) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  std::vector<image<uint8_t>> inputs = {primkit::make_noise<uint8_t>(11, 80, 64, 0, 255),
                                        primkit::make_noise<uint8_t>(12, 56, 56, 0, 255)};
  image<uint8_t> print;
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) {
    inputs.push_back(primkit::crop(print, 100, 100, 80, 64));
    inputs.push_back(print);
  }
  for (const auto& in : inputs) {
    for (auto [r, c] : {std::pair{40, 40}, {120, 40}, {160, 40}}) {
      SCOPED_TRACE(std::to_string(in.rows) + "x" + std::to_string(in.cols) + " -> " + std::to_string(r) + "x" +
                   std::to_string(c));
      cv::Mat ref;
      cv::resize(primkit::cv_bridge::to_mat(in), ref, cv::Size(c, r), 0, 0, cv::INTER_LINEAR);
      std::vector<uint8_t> ours(static_cast<size_t>(r * c));
      SxNetResize_u8(in.data(), in.rows, in.cols, ours.data(), r, c);
      int worst = 0;
      for (int y = 0; y < r; ++y)
        for (int x = 0; x < c; ++x)
          worst = std::max(worst, std::abs(ours[static_cast<size_t>(y * c + x)] - ref.at<uint8_t>(y, x)));
      EXPECT_LE(worst, 1);
      // The float resize, on the same image as floats.
      cv::Mat fref;
      cv::resize(primkit::cv_bridge::to_mat(primkit::convert<float>(in)), fref, cv::Size(c, r), 0, 0, cv::INTER_LINEAR);
      const auto f = resized_f32(primkit::convert<float>(in), r, c);
      double fworst = 0;
      for (int y = 0; y < r; ++y)
        for (int x = 0; x < c; ++x)
          fworst = std::max(fworst,
                            std::fabs(static_cast<double>(f[static_cast<size_t>(y * c + x)]) - fref.at<float>(y, x)));
      EXPECT_LE(fworst, 5e-3);  // 2e-5 of the 0..255 range: weights rounded in another order
    }
  }
#endif
}

}  // namespace
