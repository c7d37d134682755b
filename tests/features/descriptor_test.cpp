// The extractors' constant tables derived again, the polynomial gradient,
// the three binarisations on hand-built histograms and the Mfs and Mfb
// descriptors on hand-built pyramids.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <set>
#include <utility>
#include <vector>

#include "SxCore.h"
#include "SxImgProc.h"
#include "features/extract_kit.h"
#include "features/features_kit.h"

namespace {

using feattest::get_px;
using feattest::set_px;
using primkit::lib_log_capture;

class FeatTableTest : public feattest::feat_test {};
class FeatGradientTest : public feattest::feat_test {};
class FeatBinariseTest : public feattest::feat_test {};
class FeatMfsDescrTest : public feattest::feat_test {};
class FeatMfbDescrTest : public feattest::feat_test {};

constexpr float kPi = 3.14159265358979f;

// A value given to six decimals, read back as a float literal would be.
float six_decimals(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", v);
  return std::strtof(text, nullptr);
}

bool bit(const ST_Feature& f, int k) { return ((f.descr[k >> 3] >> (k & 7)) & 1) != 0; }
int ones(const ST_Feature& f) {
  int n = 0;
  for (uint8_t b : f.descr) n += std::popcount(static_cast<unsigned>(b));
  return n;
}

// ---- tables ----

TEST_F(FeatTableTest, WeightTablesDeriveFromTheirScales) {
  auto check = [](double base, int intv, int n, auto weight) {
    const double s = base * std::exp2(intv / 3.0);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        const float want = six_decimals(std::exp(-(i * i + j * j) / (2.0 * s * s)));
        ASSERT_EQ(weight(i, j), want) << "interval " << intv << " [" << i << "][" << j << "]";
      }
  };
  check(1.5 * 1.6, 1, 10, [](int i, int j) { return gMfsOriWeight.intv1[i][j]; });
  check(1.5 * 1.6, 2, 12, [](int i, int j) { return gMfsOriWeight.intv2[i][j]; });
  check(1.5 * 1.6, 3, 15, [](int i, int j) { return gMfsOriWeight.intv3[i][j]; });
  for (int s = 1; s <= 3; ++s) check(6 * 1.6, s, 16, [s](int i, int j) { return gMfsDescrWeight[s - 1][i][j]; });

  // The published values.
  EXPECT_EQ(gMfsOriWeight.intv1[0][0], 1.0f);
  EXPECT_EQ(gMfsOriWeight.intv1[0][1], 0.946784f);
  EXPECT_EQ(gMfsOriWeight.intv1[0][9], 0.011922f);
  const float d01[3] = {0.996588f, 0.997849f, 0.998645f};
  const float d015[3] = {0.463479f, 0.616044f, 0.736994f};
  const float d1515[3] = {0.214813f, 0.379511f, 0.543160f};
  for (int s = 0; s < 3; ++s) {
    EXPECT_EQ(gMfsDescrWeight[s][0][0], 1.0f);
    EXPECT_EQ(gMfsDescrWeight[s][0][1], d01[s]);
    EXPECT_EQ(gMfsDescrWeight[s][0][15], d015[s]);
    EXPECT_EQ(gMfsDescrWeight[s][15][15], d1515[s]);
  }
  // The accessor stays inside each table.
  EXPECT_EQ(SxMfsOriWeightAt(1, 9, 9), gMfsOriWeight.intv1[9][9]);
  EXPECT_EQ(SxMfsOriWeightAt(1, 10, 0), 0.0f);
  EXPECT_EQ(SxMfsOriWeightAt(3, 14, 14), gMfsOriWeight.intv3[14][14]);
  EXPECT_EQ(SxMfsOriWeightAt(3, 15, 0), 0.0f);
  EXPECT_EQ(SxMfsOriWeightAt(0, 0, 0), 0.0f);
  EXPECT_EQ(SxMfsOriWeightAt(4, 0, 0), 0.0f);
}

TEST_F(FeatTableTest, ArctangentCorrections) {
  for (int k = 0; k < 10; ++k) {
    const double t = k / 10.0;
    const double series = t - std::pow(t, 3) / 3 + std::pow(t, 5) / 5 - std::pow(t, 7) / 7 + std::pow(t, 9) / 9;
    EXPECT_EQ(gAtanCorrTab[k], six_decimals(std::atan(t) - series)) << k;
  }
}

// Ring points at whole-degree angles; quarter turns are exact, so the
// points on the axes are exact and opposite points are exact negatives.
std::pair<float, float> ring_point(double r, int deg) {
  double c = 1, s = 0;
  if (deg % 90 != 0) {
    const double a = (deg % 90) * M_PI / 180.0;
    c = std::cos(a);
    s = std::sin(a);
  }
  for (int q = 0; q < deg / 90; ++q) {
    const double t = c;
    c = -s;
    s = t;
  }
  return {static_cast<float>(r * c), static_cast<float>(r * s)};
}

TEST_F(FeatTableTest, MfbPatternDerivesFromItsRings) {
  struct ring {
    double radius;
    int points, step;
  };
  int k = 0;
  for (const ring& g : {ring{4, 10, 36}, ring{8, 15, 24}, ring{13, 20, 18}})
    for (int p = 0; p < g.points; ++p, ++k) {
      const auto [x, y] = ring_point(g.radius, p * g.step);
      ASSERT_EQ(gMfbPattern[k][0], x) << "point " << k;
      ASSERT_EQ(gMfbPattern[k][1], y) << "point " << k;
      EXPECT_NEAR(std::hypot(gMfbPattern[k][0], gMfbPattern[k][1]), g.radius, 2e-6 * g.radius);
    }
  ASSERT_EQ(k, SX_MFB_POINTS);
  EXPECT_NEAR(gMfbPattern[1][0], 3.236068f, 5e-7f);
  EXPECT_NEAR(gMfbPattern[1][1], 2.351141f, 5e-7f);
  const std::array<std::array<float, 3>, 4> exact = {{{0, 4, 0}, {10, 8, 0}, {25, 13, 0}, {30, 0, 13}}};
  for (const auto& e : exact) {
    EXPECT_EQ(gMfbPattern[static_cast<int>(e[0])][0], e[1]);
    EXPECT_EQ(gMfbPattern[static_cast<int>(e[0])][1], e[2]);
  }
}

TEST_F(FeatTableTest, MfbPairsAreUniqueSortedAndCoverEveryPoint) {
  std::set<std::pair<int, int>> seen;
  std::set<int> points;
  for (int k = 0; k < SX_MFB_PAIRS; ++k) {
    const int i = gMfbPairs[k][0], j = gMfbPairs[k][1];
    ASSERT_LT(i, j) << k;
    ASSERT_LT(j, SX_MFB_POINTS) << k;
    if (k > 0) {
      ASSERT_LT(std::make_pair(gMfbPairs[k - 1][0], gMfbPairs[k - 1][1]), std::make_pair(gMfbPairs[k][0], gMfbPairs[k][1]));
    }
    seen.insert({i, j});
    points.insert(i);
    points.insert(j);
  }
  EXPECT_EQ(seen.size(), 256u);
  EXPECT_EQ(points.size(), 45u);
  // The first and last pair of each row of the published list.
  const int firsts[16][2] = {{0, 5},   {1, 13},  {3, 8},   {5, 13},  {6, 34},  {9, 31},  {12, 26}, {14, 22},
                             {15, 44}, {17, 38}, {19, 31}, {22, 31}, {24, 38}, {26, 43}, {29, 39}, {33, 44}};
  const int lasts[16][2] = {{1, 9},   {3, 7},   {5, 9},   {6, 31},  {9, 22},  {12, 25}, {14, 21}, {15, 39},
                            {17, 32}, {19, 26}, {21, 36}, {24, 28}, {26, 39}, {29, 36}, {33, 39}, {42, 43}};
  for (int row = 0; row < 16; ++row) {
    EXPECT_EQ(gMfbPairs[16 * row][0], firsts[row][0]);
    EXPECT_EQ(gMfbPairs[16 * row][1], firsts[row][1]);
    EXPECT_EQ(gMfbPairs[16 * row + 15][0], lasts[row][0]);
    EXPECT_EQ(gMfbPairs[16 * row + 15][1], lasts[row][1]);
  }
}

// ---- the gradient ----

// A 3 x 3 float image with the given rows, centre (1, 1).
primtest::st_ptr three_by_three(const std::array<std::array<float, 3>, 3>& v) {
  primtest::st_ptr img = primtest::make_blank(3, 3, DEPTH_32F);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) set_px(img.get(), r, c, v[r][c]);
  return img;
}

// The gradient of a 3 x 3 image with dx = right - left and dy = up - down.
std::pair<float, float> grad_of(float dx, float dy) {
  auto img = three_by_three({{{0, dy, 0}, {0, 0, dx}, {0, 0, 0}}});
  float mag = -1, ori = -1;
  SxCalcGradMagOri(img.get(), 1, 1, &mag, &ori);
  return {mag, ori};
}

TEST_F(FeatGradientTest, DiagonalsAxesAndTheZeroGradient) {
  gCoreParam.descrMode = 0;
  struct row {
    float dx, dy, ori;
  };
  const row table[] = {
      {2, 2, 0.7853982f},   {2, -2, -0.7853982f}, {-2, 2, 2.3561945f}, {-2, -2, -2.3561945f},
      {5, 0, 0.0f},         {-5, 0, -kPi},        {0, 5, kPi / 2},     {0, -5, -kPi / 2},
      {0, 0, 0.0f},
  };
  for (const row& t : table) {
    const auto [mag, ori] = grad_of(t.dx, t.dy);
    EXPECT_EQ(ori, t.ori) << t.dx << ", " << t.dy;
    EXPECT_FLOAT_EQ(mag, std::sqrt(t.dx * t.dx + t.dy * t.dy));
  }
  // Below 1e-10 in both parts counts as no gradient.
  EXPECT_EQ(grad_of(5e-11f, -5e-11f).second, 0.0f);
}

TEST_F(FeatGradientTest, ArctangentStaysWithinItsBound) {
  double worst = 0;
  for (int k = 0; k <= 20000; ++k) {
    const double t = k / 20000.0;
    const float y = static_cast<float>(t), x = 1.0f;
    worst = std::max(worst, std::fabs(SxAtanPoly(y, x) - std::atan2(static_cast<double>(y), 1.0)));
    worst = std::max(worst, std::fabs(SxAtanPoly(x, y) - std::atan2(1.0, static_cast<double>(y))));
  }
  EXPECT_LE(worst, 0.0325);
  EXPECT_GT(worst, 0.03);  // the bound is reached just below t = 1
  EXPECT_EQ(SxAtanPoly(3, 3), 0.7853982f);
  EXPECT_EQ(SxAtanPoly(0, 3), 0.0f);
  EXPECT_EQ(SxAtanPoly(3, 0), kPi / 2);
  EXPECT_TRUE(std::isnan(SxAtanPoly(std::numeric_limits<float>::quiet_NaN(), 1)));

  // Every quadrant of the orientation against atan2 within the same bound.
  gCoreParam.descrMode = 0;
  primkit::rng g(23);
  for (int n = 0; n < 2000; ++n) {
    const float dx = static_cast<float>(g.unit() * 200 - 100), dy = static_cast<float>(g.unit() * 200 - 100);
    const float ori = grad_of(dx, dy).second;
    double d = std::fabs(ori - std::atan2(static_cast<double>(dy), static_cast<double>(dx)));
    d = std::min(d, 2 * M_PI - d);
    ASSERT_LE(d, 0.0325) << dx << ", " << dy;
  }
}

TEST_F(FeatGradientTest, LaplacianMagnitudeOfDescriptorModeTwo) {
  gCoreParam.descrMode = 2;
  // mag of a centre C among eight equal neighbours v: L = 8 C - 8 v.
  auto mag_of = [](float C, float v) {
    auto img = three_by_three({{{v, v, v}, {v, C, v}, {v, v, v}}});
    float mag = -1, ori = -1;
    SxCalcGradMagOri(img.get(), 1, 1, &mag, &ori);
    EXPECT_EQ(ori, 0.0f);  // a symmetric neighbourhood has no gradient
    return mag;
  };
  EXPECT_EQ(mag_of(0, -1), kPi);         // C = 0, L > 0: pi/2 + pi/2
  EXPECT_EQ(mag_of(0, 1), 0.0f);         // C = 0, L < 0
  EXPECT_EQ(mag_of(0, 0), 0.0f);         // both below 1e-10
  EXPECT_EQ(mag_of(1, 0.875f), 2.3561945f);  // L = 1 = C: 3 pi/4
  EXPECT_EQ(mag_of(1, 1.125f), 0.7853982f);  // L = -1 = -C: pi/4
  // Otherwise pi/2 +- A(|L|, |C|), within [0, pi].
  EXPECT_EQ(mag_of(9, 8), kPi / 2 + SxAtanPoly(8, 9));
  EXPECT_EQ(mag_of(2, 5), kPi / 2 - SxAtanPoly(24, 2));
  primkit::rng g(41);
  for (int n = 0; n < 500; ++n) {
    const float m = mag_of(static_cast<float>(g.unit() * 255), static_cast<float>(g.unit() * 255));
    ASSERT_GE(m, 0.0f);
    ASSERT_LE(m, kPi);
  }
}

// ---- binarisation ----

using hist_t = std::array<float, SX_DESCR_HIST_SIZE>;
using binarise_fn = int (*)(const float*, ST_Feature*);

struct variant_case {
  const char* name;
  binarise_fn fn;
};
const variant_case kVariants[] = {{"MX4164", SxHistToDescr_MX4164},
                                  {"MX4164_EH", SxHistToDescr_MX4164_EH},
                                  {"General", SxHistToDescr_General}};

ST_Feature binarise(binarise_fn fn, const hist_t& h) {
  ST_Feature f{};
  std::fill(std::begin(f.descr), std::end(f.descr), 0xA5);  // every byte is rewritten
  EXPECT_EQ(fn(h.data(), &f), 0);
  return f;
}

TEST_F(FeatBinariseTest, ZeroHistogramGivesAllOnes) {
  const hist_t zero{};
  for (const auto& v : kVariants) EXPECT_EQ(ones(binarise(v.fn, zero)), 256) << v.name;
}

TEST_F(FeatBinariseTest, FirstHalfInterleavesTheTwoHalvesLsbFirst) {
  // One bin above the mean of its half: h[m] for the first half, h[64 + m]
  // for the second. Every other bin of the same bin index falls below the
  // mean (0 < 1/8), every other bin index ties at 0 >= 0.
  for (const auto& v : kVariants) {
    for (int m : {0, 13, 63}) {
      for (int half = 0; half < 2; ++half) {
        hist_t h{};
        h[64 * half + m] = 1.0f;
        const ST_Feature f = binarise(v.fn, h);
        for (int q = 0; q < 64; ++q) {
          const bool same_bin = q % 8 == m % 8;
          EXPECT_EQ(bit(f, 2 * q + half), !same_bin || q == m) << v.name << " m " << m << " q " << q;
          EXPECT_TRUE(bit(f, 2 * q + (1 - half))) << v.name;
        }
      }
    }
  }
  // Bit 2m + 1 lands in byte (2m + 1) / 8 at bit (2m + 1) % 8.
  hist_t h{};
  h[64 + 5] = 1.0f;
  h[64 + 13] = 1.0f;  // same bin index as 5: the mean of that bin is 3/8
  h[64 + 21] = 1.0f;
  const ST_Feature f = binarise(SxHistToDescr_MX4164, h);
  EXPECT_EQ(f.descr[1] & 0x08, 0x08);  // bit 11 = 2 * 5 + 1
  EXPECT_EQ(f.descr[3] & 0x08, 0x08);  // bit 27 = 2 * 13 + 1
  EXPECT_EQ(f.descr[7] & 0x08, 0x00);  // bit 59 = 2 * 29 + 1: h[64 + 29] = 0 < 3/8
}

TEST_F(FeatBinariseTest, GeneralLowersEveryThresholdByOneHundredth) {
  hist_t h{};
  // Bin 2 of every first-half cell 1.0 (mean 1.0), bin 2 of cell 0 0.995.
  for (int c = 0; c < 8; ++c) h[8 * c + 2] = 1.0f;
  h[2] = 0.995f;
  const ST_Feature g = binarise(SxHistToDescr_General, h);
  const ST_Feature plain = binarise(SxHistToDescr_MX4164, h);
  EXPECT_TRUE(bit(g, 4));       // 0.995 >= mean (0.999375) - 0.01
  EXPECT_FALSE(bit(plain, 4));  // but below the mean itself
  // Second 128 bits: cell means less 0.01; cell 0 holds 0.995 / 8.
  EXPECT_FALSE(bit(g, 128 + 0));  // h[0] = 0 < 0.124375 - 0.01
  EXPECT_TRUE(bit(g, 128 + 4));   // h[2] = 0.995 >= 0.114375
  EXPECT_TRUE(bit(g, 129 + 0));   // h[64] = 0 >= 0 - 0.01 (cell 8 empty)
  EXPECT_FALSE(bit(g, 128 + 2 * 8));  // h[8] = 0 < cell 1 mean 0.125 - 0.01
}

TEST_F(FeatBinariseTest, MX4164ComparesWithThePrecedingCellOfItsHalf) {
  hist_t h{};
  h[3] = 1.0f;             // cell 0, bin 3
  h[56 + 3] = 0.9f;        // cell 7, bin 3: 1.0 >= 1.05 * 0.9
  h[8 + 3] = 1.06f;        // cell 1, bin 3: 1.06 >= 1.05 * 1.0
  h[64 + 4] = 1.0f;        // cell 8, bin 4
  h[64 + 56 + 4] = 0.97f;  // cell 15, bin 4: 1.0 < 1.05 * 0.97
  const ST_Feature f = binarise(SxHistToDescr_MX4164, h);
  EXPECT_TRUE(bit(f, 128 + 2 * 3));          // cell 0 against cell 7
  EXPECT_TRUE(bit(f, 128 + 2 * 11));         // cell 1 against cell 0
  EXPECT_FALSE(bit(f, 128 + 2 * 19));        // cell 2 (0) against cell 1 (1.06)
  EXPECT_TRUE(bit(f, 128 + 2 * 59));         // cell 7 (0.9) against cell 6 (0)
  EXPECT_FALSE(bit(f, 129 + 2 * 4));         // cell 8 (1.0) against cell 15 (0.97 * 1.05)
  EXPECT_TRUE(bit(f, 129 + 2 * 60));         // cell 15 (0.97) against cell 14 (0)
}

TEST_F(FeatBinariseTest, MX4164EHUsesTheMediansOfTheFirstEightCells) {
  hist_t h{};
  // Cell 2 holds 1..8 in scrambled order: median (rank 4) 5.
  const float cell2[8] = {3, 8, 1, 6, 5, 2, 7, 4};
  for (int b = 0; b < 8; ++b) h[16 + b] = cell2[b];
  // Cell 9 (second half) holds negatives: its threshold is -1e-5, not a median.
  for (int b = 0; b < 8; ++b) h[72 + b] = b < 4 ? -1.0f : 2.0f;
  const ST_Feature f = binarise(SxHistToDescr_MX4164_EH, h);
  for (int b = 0; b < 8; ++b) EXPECT_EQ(bit(f, 128 + 16 + b), cell2[b] >= 5.0f) << b;
  for (int b = 0; b < 8; ++b) EXPECT_EQ(bit(f, 128 + 72 + b), b >= 4) << b;
  // A cell of equal values ties with its median less 1e-5.
  for (int b = 0; b < 8; ++b) h[24 + b] = 0.5f;
  const ST_Feature g = binarise(SxHistToDescr_MX4164_EH, h);
  for (int b = 0; b < 8; ++b) EXPECT_TRUE(bit(g, 128 + 24 + b));
  // The median's scratch copy failing changes nothing.
  trusty::host::heap_fail_nth(1);
  const ST_Feature k = binarise(SxHistToDescr_MX4164_EH, h);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(std::memcmp(k.descr, g.descr, 32), 0);
}

TEST_F(FeatBinariseTest, NotANumberGivesZeroBitsAndNullArgumentsAreRefused) {
  hist_t h{};
  h[64 + 7] = std::numeric_limits<float>::quiet_NaN();
  for (const auto& v : kVariants) {
    const ST_Feature f = binarise(v.fn, h);
    EXPECT_FALSE(bit(f, 2 * 7 + 1)) << v.name;  // NaN >= mean
    EXPECT_TRUE(bit(f, 2 * 7)) << v.name;       // 0 >= A[7]
  }
  lib_log_capture cap(1);
  ST_Feature f{};
  for (const auto& v : kVariants) {
    EXPECT_EQ(v.fn(nullptr, &f), -1);
    EXPECT_EQ(v.fn(h.data(), nullptr), -1);
  }
  const auto texts = cap.texts();
  EXPECT_EQ(feattest::with_text(texts, "SxHistToDescr...(hist == NULL) || (feat == NULL)").size(), 6u);
  EXPECT_EQ(feattest::with_text(texts, "error at SxHistToDescr_MX4164_EH(").size(), 2u);
}

// ---- the Mfs descriptors on hand-built pyramids ----

// A one-octave pyramid pair of intvls 3 with rows x cols float levels.
struct pyramids {
  feattest::pyr_ptr gauss, dog;
  pyramids(int rows, int cols)
      : gauss(feattest::make_dog(1, 3, rows, cols), 1, 6), dog(feattest::make_dog(1, 3, rows, cols), 1, 6) {}
};

// A sequence holding one raw feature at octave position (r, c) of interval
// intv with orientation ori; its detection data is a fresh block.
ST_Seq* one_feature(ST_MemStorage* s, int r, int c, int intv, float ori, float scl = 2.016f) {
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(ST_RawFeature)), s);
  ST_RawFeature* f = SxNewFeature();
  f->x = static_cast<float>(c) + 0.25f;
  f->y = static_cast<float>(r) - 0.25f;
  f->ori = ori;
  *f->ddata = ST_DetectionData{r, c, 0, intv, 0, scl};
  SxSeqPush(q, f);
  SxSafeFree(f);
  return q;
}

ST_Feature describe_one(const pyramids& p, int r, int c, int intv, float ori, float scl = 2.016f) {
  feattest::storage_ptr s;
  ST_Seq* q = one_feature(s.get(), r, c, intv, ori, scl);
  ST_Feature out{};
  EXPECT_EQ(SxComputeDescriptors(q, &out, p.gauss.get(), p.dog.get(), 4, 8), 0);
  const auto* e = static_cast<const ST_RawFeature*>(SxGetSeqElem(q, 0));
  EXPECT_EQ(e->ddata, nullptr);
  return out;
}

TEST_F(FeatMfsDescrTest, WindowOutsideTheImageGivesAllOnes) {
  pyramids p(40, 40);
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c) set_px(p.gauss.at(0, 2), r, c, static_cast<float>(r * c % 17));
  for (uint8_t mode : {0, 1, 2}) {
    gCoreParam.descrMode = mode;
    const ST_Feature f = describe_one(p, 200, -300, 2, 0.3f);
    EXPECT_EQ(ones(f), 256) << int(mode);
    EXPECT_EQ(f.x, -299.75f);
    EXPECT_EQ(f.y, 199.75f);
    EXPECT_EQ(f.ori, 0.3f);
  }
}

TEST_F(FeatMfsDescrTest, GradientsComeFromTheCachePlanesOfTheInterval) {
  // A flat Gaussian level has no gradient; entries planted in the cache of
  // interval 2 (orientation plane DoG 1, magnitude plane DoG 4) are used as
  // they are, addressed by row * stride + column.
  pyramids p(40, 44);
  gCoreParam.descrMode = 0;
  const ST_Feature flat = describe_one(p, 20, 22, 2, 0.0f);
  EXPECT_EQ(ones(flat), 256);
  ST_Image* oriPlane = p.dog.at(0, 1);
  ST_Image* magPlane = p.dog.at(0, 4);
  for (int r = 10; r < 20; ++r)
    for (int c = 12; c < 22; ++c) {  // the upper left quarter of the window
      set_px(oriPlane, r, c, kPi / 2);
      set_px(magPlane, r, c, 1.0f);
    }
  const ST_Feature planted = describe_one(p, 20, 22, 2, 0.0f);
  EXPECT_LT(ones(planted), 256);
  // The same plants in interval 1's planes leave interval 2 untouched.
  pyramids q(40, 44);
  for (int r = 10; r < 20; ++r)
    for (int c = 12; c < 22; ++c) {
      set_px(q.dog.at(0, 0), r, c, kPi / 2);
      set_px(q.dog.at(0, 3), r, c, 1.0f);
    }
  EXPECT_EQ(ones(describe_one(q, 20, 22, 2, 0.0f)), 256);
  EXPECT_LT(ones(describe_one(q, 20, 22, 1, 0.0f)), 256);
}

TEST_F(FeatMfsDescrTest, ComputedGradientsAreCachedForLaterStages) {
  pyramids p(48, 48);
  for (int r = 0; r < 48; ++r)
    for (int c = 0; c < 48; ++c) set_px(p.gauss.at(0, 3), r, c, static_cast<float>(3 * c + (r * r) % 7));
  gCoreParam.descrMode = 0;
  const ST_Feature first = describe_one(p, 24, 24, 3, 1.0f);
  float mag = 0, ori = 0;
  SxCalcGradMagOri(p.gauss.at(0, 3), 24, 30, &mag, &ori);
  EXPECT_EQ(get_px(p.dog.at(0, 2), 24, 30), ori);
  EXPECT_EQ(get_px(p.dog.at(0, 5), 24, 30), mag);
  // Changing the image now changes nothing: the cache answers.
  for (int r = 0; r < 48; ++r)
    for (int c = 0; c < 48; ++c) set_px(p.gauss.at(0, 3), r, c, 0.0f);
  const ST_Feature second = describe_one(p, 24, 24, 3, 1.0f);
  EXPECT_EQ(std::memcmp(first.descr, second.descr, 32), 0);
}

TEST_F(FeatMfsDescrTest, BlurModeSixteenNarrowsTheWindow) {
  // One gradient pixel 14 rows below the feature: inside the radius-15
  // window of cells 3 sclOctv wide, outside the radius-12 window.
  pyramids p(60, 60);
  ST_Image* G = p.gauss.at(0, 1);
  set_px(G, 44, 31, 10.0f);  // dx at (44, 30) and (44, 32)
  gCoreParam.descrMode = 0;
  gCoreParam.blurMode = 4;
  EXPECT_LT(ones(describe_one(p, 30, 30, 1, 0.0f)), 256);
  pyramids q(60, 60);
  set_px(q.gauss.at(0, 1), 44, 31, 10.0f);
  gCoreParam.blurMode = 16;
  EXPECT_EQ(ones(describe_one(q, 30, 30, 1, 0.0f)), 256);
}

TEST_F(FeatMfsDescrTest, RotatingImageAndOrientationTogetherKeepsTheDescriptor) {
  // A field and its quarter turns (r, c) -> (W - 1 - c, r) and (c, W - 1 - r)
  // described at orientations 0, pi/2 and -pi/2 (a quarter turn of the
  // image turns every gradient by the same quarter in this sign
  // convention) sample the same window on the same grid, up to the
  // polynomial arctangent.
  const int N = 49;
  pyramids a(N, N), left(N, N), right(N, N);
  primkit::rng g(5);
  for (int r = 0; r < N; ++r)
    for (int c = 0; c < N; ++c) {
      const float v = static_cast<float>(g.uniform(0, 255));
      set_px(a.gauss.at(0, 2), r, c, v);
      set_px(left.gauss.at(0, 2), N - 1 - c, r, v);
      set_px(right.gauss.at(0, 2), c, N - 1 - r, v);
    }
  gCoreParam.descrMode = 0;
  const ST_Feature fa = describe_one(a, 24, 24, 2, 0.0f);
  auto distance = [&fa](const ST_Feature& f) { return feattest::hamming(fa, f); };
  EXPECT_LE(distance(describe_one(left, 24, 24, 2, kPi / 2)), 24);
  EXPECT_LE(distance(describe_one(right, 24, 24, 2, -kPi / 2)), 24);
  // The wrong turn is as far as an unrelated window.
  EXPECT_GE(distance(describe_one(right, 24, 24, 2, kPi / 2)), 60);
}

TEST_F(FeatMfsDescrTest, FailuresWriteNothing) {
  pyramids p(40, 40);
  feattest::storage_ptr s;
  ST_Seq* q = one_feature(s.get(), 20, 20, 2, 0.0f);
  ST_Feature out{};
  out.x = 7;
  lib_log_capture cap(1);
  EXPECT_EQ(SxComputeDescriptors(nullptr, &out, p.gauss.get(), p.dog.get(), 4, 8), -1);
  EXPECT_EQ(SxComputeDescriptors(q, &out, nullptr, p.dog.get(), 4, 8), -1);
  EXPECT_EQ(SxComputeDescriptors(q, &out, p.gauss.get(), p.dog.get(), 4, 6), -1);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxComputeDescriptors(q, &out, p.gauss.get(), p.dog.get(), 4, 8), -2);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(out.x, 7.0f);
  const auto* e = static_cast<ST_RawFeature*>(SxGetSeqElem(q, 0));
  EXPECT_NE(e->ddata, nullptr);
  const auto texts = cap.texts();
  EXPECT_EQ(feattest::with_text(texts, "SxComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)").size(), 2u);
  EXPECT_EQ(feattest::with_text(texts, "SxComputeDescriptors...hist == NULL").size(), 1u);
  feattest::free_ddata(q);
}

// ---- the Mfb descriptors ----

// A one-octave Gaussian pyramid of six levels; level 4 is what Mfb samples.
struct mfb_pyr {
  feattest::pyr_ptr gauss;
  mfb_pyr(int rows, int cols) : gauss(feattest::make_dog(1, 3, rows, cols), 1, 6) {}
  ST_Image* level4() const { return gauss.at(0, SX_MFB_LEVEL); }
};

ST_Feature mfb_one(const mfb_pyr& p, int r, int c, int intv, float ori) {
  feattest::storage_ptr s;
  ST_Seq* q = one_feature(s.get(), r, c, intv, ori);
  ST_Feature out{};
  EXPECT_EQ(SxMfbDescriptors(q, &out, p.gauss.get()), 0);
  EXPECT_EQ(static_cast<const ST_RawFeature*>(SxGetSeqElem(q, 0))->ddata, nullptr);
  return out;
}

// The samples SxMfbDescriptors takes for orientation 0: the pattern point
// (x, y) rounded half away from zero, -1 outside.
std::array<float, SX_MFB_POINTS> mfb_samples(const ST_Image* P, int r, int c) {
  std::array<float, SX_MFB_POINTS> s{};
  for (int k = 0; k < SX_MFB_POINTS; ++k) {
    const int col = static_cast<int>(std::round(static_cast<float>(c) + gMfbPattern[k][0]));
    const int row = static_cast<int>(std::round(static_cast<float>(r) + gMfbPattern[k][1]));
    s[k] = col >= 0 && col < P->width && row >= 0 && row < P->height ? get_px(P, row, col) : -1.0f;
  }
  return s;
}

TEST_F(FeatMfbDescrTest, PairsCompareTheLevelFourSamples) {
  mfb_pyr p(40, 40);
  primkit::rng g(9);
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c) set_px(p.level4(), r, c, static_cast<float>(g.uniform(0, 9)));
  const auto s = mfb_samples(p.level4(), 20, 19);
  for (int intv : {1, 3}) {  // level 4 whatever the interval
    const ST_Feature f = mfb_one(p, 20, 19, intv, 0.0f);
    for (int k = 0; k < SX_MFB_PAIRS; ++k)
      ASSERT_EQ(bit(f, k), s[gMfbPairs[k][0]] > s[gMfbPairs[k][1]]) << "pair " << k;
    EXPECT_EQ(f.x, 19.25f);
    EXPECT_EQ(f.ori, 0.0f);
  }
}

TEST_F(FeatMfbDescrTest, PointsOutsideTheImageGiveZeroBits) {
  mfb_pyr p(30, 30);
  for (int r = 0; r < 30; ++r)
    for (int c = 0; c < 30; ++c) set_px(p.level4(), r, c, static_cast<float>(c));  // 0 counts as inside
  // A feature at column 2: every point with x <= -2.5 lies left of the image.
  const ST_Feature f = mfb_one(p, 15, 2, 2, 0.0f);
  const auto s = mfb_samples(p.level4(), 15, 2);
  int outside = 0;
  for (int k = 0; k < SX_MFB_POINTS; ++k) outside += s[k] < 0;
  EXPECT_GT(outside, 10);
  for (int k = 0; k < SX_MFB_PAIRS; ++k) {
    const float a = s[gMfbPairs[k][0]], b = s[gMfbPairs[k][1]];
    ASSERT_EQ(bit(f, k), a >= 0 && b >= 0 && a > b) << k;
  }
  // Far outside: all zeros.
  EXPECT_EQ(ones(mfb_one(p, 500, 500, 2, 1.0f)), 0);
  // A flat level: equal samples give no bit.
  mfb_pyr flat(30, 30);
  EXPECT_EQ(ones(mfb_one(flat, 15, 15, 2, 0.7f)), 0);
}

TEST_F(FeatMfbDescrTest, RotationTurnsThePattern) {
  // With ori theta the point (x, y) is taken at column c + x cos + y sin,
  // row r + y cos - x sin: a quarter turn (theta = pi/2, cos ~ 0, sin = 1)
  // reads point (x, y) at (r - x, c + y).
  mfb_pyr p(40, 40);
  primkit::rng g(3);
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c) set_px(p.level4(), r, c, static_cast<float>(g.uniform(0, 1000)));
  const ST_Feature f = mfb_one(p, 20, 20, 2, kPi / 2);
  std::array<float, SX_MFB_POINTS> s{};
  for (int k = 0; k < SX_MFB_POINTS; ++k) {
    const int col = static_cast<int>(std::round(20.0f + gMfbPattern[k][1]));
    const int row = static_cast<int>(std::round(20.0f - gMfbPattern[k][0]));
    s[k] = get_px(p.level4(), row, col);
  }
  for (int k = 0; k < SX_MFB_PAIRS; ++k) ASSERT_EQ(bit(f, k), s[gMfbPairs[k][0]] > s[gMfbPairs[k][1]]) << k;
  // A negative orientation negates the sine: -pi/2 reads (r + x, c - y).
  const ST_Feature m = mfb_one(p, 20, 20, 2, -kPi / 2);
  for (int k = 0; k < SX_MFB_POINTS; ++k) {
    const int col = static_cast<int>(std::round(20.0f - gMfbPattern[k][1]));
    const int row = static_cast<int>(std::round(20.0f + gMfbPattern[k][0]));
    s[k] = get_px(p.level4(), row, col);
  }
  for (int k = 0; k < SX_MFB_PAIRS; ++k) ASSERT_EQ(bit(m, k), s[gMfbPairs[k][0]] > s[gMfbPairs[k][1]]) << k;
}

TEST_F(FeatMfbDescrTest, NullArgumentsWriteNothing) {
  mfb_pyr p(30, 30);
  feattest::storage_ptr s;
  ST_Seq* q = one_feature(s.get(), 15, 15, 2, 0.0f);
  ST_Feature out{};
  out.y = 3;
  lib_log_capture cap(1);
  EXPECT_EQ(SxMfbDescriptors(nullptr, &out, p.gauss.get()), -1);
  EXPECT_EQ(SxMfbDescriptors(q, &out, nullptr), -1);
  EXPECT_EQ(out.y, 3.0f);
  const auto texts = cap.texts();
  EXPECT_EQ(feattest::with_text(texts, "error at SxMfbDescriptors(").size(), 2u);
  EXPECT_EQ(feattest::with_text(texts, "SxComputeDescriptors...(features == NULL) || (gauss_pyr == NULL)").size(), 2u);
  feattest::free_ddata(q);
}

}  // namespace
