// Scale-space extrema on DoG pyramids with planted patches: borders,
// maxima and minima, plateaus and ties, one feature per position,
// interpolation steps, the contrast and curvature tests; the per-feature
// steps that follow; and the whole detection on fingerprint windows.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "SxCore.h"
#include "SxImgProc.h"
#include "features/features_kit.h"
#include "sim/fingergen/fingergen.h"

namespace {

using feattest::flat;
using feattest::level;
using feattest::patch;
using feattest::peak;
using feattest::plant;
using feattest::pyr_ptr;
using feattest::storage_ptr;
using feattest::with_text;
using primkit::lib_log_capture;

class FeatExtremaTest : public feattest::feat_test {};
class FeatFeatureStepTest : public feattest::feat_test {};
class FeatParamTest : public feattest::feat_test {};

struct found {
  ST_RawFeature f;
  ST_DetectionData d;
};

// Runs the detection (intvls 3) and returns the features, detection data
// copied out and freed; *rc gets the result.
std::vector<found> detect(ST_Image*** dog, int octvs, float contrThr = 0.02f, int curvThr = 15, int* rc = nullptr) {
  storage_ptr s(0);
  ST_Seq* out = nullptr;
  const int r = SxScaleSpaceExtrema(dog, octvs, 3, curvThr, contrThr, &out, s.get());
  if (rc != nullptr) *rc = r;
  std::vector<found> all;
  if (r != 0) return all;
  for (const auto& f : feattest::features_of(out)) all.push_back({f, f.ddata != nullptr ? *f.ddata : ST_DetectionData{}});
  feattest::free_ddata(out);
  return all;
}

// Where a feature was placed: its octave position and interval, x and y
// at that position (no sub-pixel offset), octave 0.
void expect_place(const found& g, int r, int c, int intv) {
  EXPECT_EQ(g.d.r, r);
  EXPECT_EQ(g.d.c, c);
  EXPECT_EQ(g.d.intv, intv);
  EXPECT_EQ(g.d.octv, 0);
  EXPECT_EQ(g.f.x, static_cast<float>(c));
  EXPECT_EQ(g.f.y, static_cast<float>(r));
}

// A one-octave 41 x 41 DoG pyramid with patch p at (r, c) of level l.
pyr_ptr one_patch(int l, int r, int c, const patch& p, int rows = 41, int cols = 41) {
  pyr_ptr dog(feattest::make_dog(1, 3, rows, cols), 1, 6);
  plant(dog.get(), 0, l, r, c, p);
  return dog;
}

// A strict maximum whose quadratic fit points three pixels away along the
// diagonal (down-left): strongly coupled row and column curvatures.
patch diagonal_mover(float v = 10.0f) {
  const float a = v - 0.5f;
  return {flat(a),
          level(v, /*up*/ v - 0.65f, /*down*/ v - 0.35f, /*left*/ v - 0.35f, /*right*/ v - 0.65f,
                /*ul*/ v - 2.0f, /*ur*/ v - 0.1f, /*dl*/ v - 0.1f, /*dr*/ v - 2.0f),
          flat(a)};
}

// ---- borders and the search ----

TEST_F(FeatExtremaTest, BorderTable) {
  const std::vector<int> borders = {5, 7, 8, 10, 13, 16};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(SxExtremaBorder(i), borders[static_cast<size_t>(i)]);
  EXPECT_EQ(SxExtremaBorder(-1), -1);
  EXPECT_EQ(SxExtremaBorder(6), -1);
}

TEST_F(FeatExtremaTest, SearchedRowsAndColumnsPerInterval) {
  // 56 x 56: interval l searches rows and columns border .. 55 - border.
  struct row {
    int interval, border;
  };
  for (const auto& [l, b] : std::vector<row>{{1, 7}, {2, 8}, {3, 10}}) {
    const int last = 56 - b - 1;
    struct pos {
      int r, c;
      bool found;
    };
    const std::vector<pos> cases = {{b, 28, true},        {b - 1, 28, false}, {last, 28, true}, {last + 1, 28, false},
                                    {28, b, true},        {28, b - 1, false}, {28, last, true}, {28, last + 1, false},
                                    {b, b, true},         {last, last, true}};
    for (const auto& p : cases) {
      SCOPED_TRACE("interval " + std::to_string(l) + " at " + std::to_string(p.r) + ", " + std::to_string(p.c));
      pyr_ptr dog = one_patch(l, p.r, p.c, peak(10.0f), 56, 56);
      const auto got = detect(dog.get(), 1);
      ASSERT_EQ(got.size(), p.found ? 1u : 0u);
      if (!p.found) continue;
      expect_place(got[0], p.r, p.c, l);
      EXPECT_EQ(got[0].f.response, 10.0f);
      EXPECT_EQ(got[0].f.isMax, 1);
      EXPECT_EQ(got[0].f.ori, 0.0f);
      EXPECT_EQ(got[0].d.subintv, 0.0f);
      EXPECT_EQ(got[0].d.sclOctv, 0.0f);
    }
  }
  // At interval 1 of 56 rows the last row searched is 48.
  EXPECT_EQ(56 - SxExtremaBorder(1) - 1, 48);
  // Levels 0 and 4 are neighbours only, never searched.
  for (int l : {0, 4}) {
    pyr_ptr dog(feattest::make_dog(1, 3, 41, 41), 1, 6);
    feattest::set_px(dog.at(0, l), 20, 20, 10.0f);
    EXPECT_TRUE(detect(dog.get(), 1).empty()) << l;
  }
}

TEST_F(FeatExtremaTest, MaximaMinimaAndTheSignRule) {
  struct row {
    const char* what;
    patch p;
    int count;
    int isMax;
  };
  const std::vector<row> table = {
      {"maximum", peak(10.0f), 1, 1},
      {"minimum", peak(-10.0f, -1.0f), 1, 0},
      {"below the preliminary threshold 0.85", peak(0.84f, 0.1f), 0, 0},
      {"above it", peak(0.86f, 0.1f), 1, 1},
      {"small minimum above it", peak(-0.86f, -0.1f), 1, 0},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.what);
    pyr_ptr dog = one_patch(2, 20, 20, r.p);
    const auto got = detect(dog.get(), 1);
    ASSERT_EQ(static_cast<int>(got.size()), r.count);
    if (r.count == 0) continue;
    EXPECT_EQ(got[0].f.isMax, r.isMax);
    EXPECT_EQ(got[0].f.response, std::fabs(r.p[1][1][1]));
  }
  // v = 0 never passes, even as the greatest of its neighbourhood (which
  // lies below the threshold itself); 0.9 in its place does.
  patch zero = {flat(-0.5f), flat(-0.5f), flat(-0.5f)};
  zero[1][1][1] = 0.0f;
  pyr_ptr dog = one_patch(2, 20, 20, zero);
  EXPECT_TRUE(detect(dog.get(), 1).empty());
  zero[1][1][1] = 0.9f;
  pyr_ptr high = one_patch(2, 20, 20, zero);
  EXPECT_EQ(detect(high.get(), 1).size(), 1u);
}

TEST_F(FeatExtremaTest, NegativeValuesAreTestedAsMinimaOnly) {
  // On a ramp every pixel has a smaller and a greater neighbour; a bump of 6
  // at (20, 20) of level 2 is a local maximum, a dip a local minimum.
  struct row {
    const char* what;
    float base, slope, bump;
    size_t count;
  };
  const std::vector<row> table = {
      {"negative maximum", -10.0f, -0.5f, 6.0f, 0},
      {"positive minimum", 10.0f, 0.5f, -6.0f, 0},
      {"negative minimum", -10.0f, -0.5f, -6.0f, 1},
      {"positive maximum", 10.0f, 0.5f, 6.0f, 1},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.what);
    pyr_ptr dog(feattest::make_dog(1, 3, 41, 41), 1, 6);
    for (int l = 0; l < 5; ++l)
      for (int y = 0; y < 41; ++y)
        for (int x = 0; x < 41; ++x) feattest::set_px(dog.at(0, l), y, x, r.base + r.slope * static_cast<float>(x));
    feattest::set_px(dog.at(0, 2), 20, 20, r.base + r.slope * 20.0f + r.bump);
    const auto got = detect(dog.get(), 1);
    ASSERT_EQ(got.size(), r.count);
    if (r.count == 0) continue;
    EXPECT_EQ(got[0].d.r, 20);
    EXPECT_EQ(got[0].d.c, 20);
    EXPECT_EQ(got[0].f.isMax, r.bump > 0 ? 1 : 0);
    EXPECT_EQ(got[0].f.response, std::fabs(r.base + r.slope * 20.0f + r.bump));
  }
}

// A plateau: v equal to all 26 neighbours (the patch's surroundings keep
// every other pixel from being a candidate). It counts as an extremum; its
// zero Hessian makes the step zero (converged) and the curvature test then
// drops it.
TEST_F(FeatExtremaTest, PlateauCountsButIsFlatForTheCurvatureTest) {
  for (const float sign : {1.0f, -1.0f}) {
    SCOPED_TRACE(sign > 0 ? "maximum" : "minimum");
    pyr_ptr dog(feattest::make_dog(1, 3, 41, 41), 1, 6);
    for (int i = -2; i <= 2; ++i)
      for (int j = -2; j <= 2; ++j) {
        const bool inner = std::abs(i) <= 1 && std::abs(j) <= 1;
        feattest::set_px(dog.at(0, 0), 20 + i, 20 + j, sign * 12.0f);
        feattest::set_px(dog.at(0, 1), 20 + i, 20 + j, sign * (inner ? 10.0f : 11.0f));
        if (inner) feattest::set_px(dog.at(0, 2), 20 + i, 20 + j, sign * 10.0f);
        if (inner) feattest::set_px(dog.at(0, 3), 20 + i, 20 + j, sign * 10.0f);
        feattest::set_px(dog.at(0, 4), 20 + i, 20 + j, sign * 11.0f);
      }
    lib_log_capture cap(1);
    EXPECT_TRUE(detect(dog.get(), 1).empty());
    const auto records = cap.records();
    std::vector<std::string> texts;
    for (const auto& r : records) texts.push_back(r.text);
    // One candidate, converged at once, its record made, then dropped.
    const auto warn = with_text(texts, "SxInvert3D...detValue = 0");
    ASSERT_EQ(warn.size(), 1u);
    for (const auto& r : records)
      if (r.text.find("detValue") != std::string::npos) {
        EXPECT_EQ(r.level, 4u);
      }
    EXPECT_EQ(with_text(texts, "SxInterpExtremum...feats").size(), 1u);
    EXPECT_EQ(with_text(texts, "SxInterpExtremum...feats = 0, ddata->octv = 0, ddata->intv = 2").size(), 1u);
    EXPECT_TRUE(with_text(texts, "return NULL").empty());
  }
}

TEST_F(FeatExtremaTest, EqualNeighboursDoNotDisqualify) {
  // The up-right diagonal equals the centre: both are candidates; the
  // diagonal one interpolates onto the centre, which keeps one feature.
  patch p = peak(10.0f);
  p[1][0][2] = 10.0f;
  pyr_ptr dog = one_patch(2, 20, 20, p);
  lib_log_capture cap(1);
  const auto got = detect(dog.get(), 1);
  ASSERT_EQ(got.size(), 1u);
  expect_place(got[0], 20, 20, 2);
  EXPECT_EQ(with_text(cap.texts(), "SxInterpExtremum...feats").size(), 2u);
}

// ---- one feature per position and interval ----

TEST_F(FeatExtremaTest, OneFeaturePerPositionAndInterval) {
  // The mover at (20, 23) steps three pixels down-left onto the peak at
  // (23, 20): the first candidate there takes the place (with its own
  // response), the peak's own candidate is dropped.
  pyr_ptr dog(feattest::make_dog(1, 3, 41, 41), 1, 6);
  plant(dog.get(), 0, 2, 20, 23, diagonal_mover(10.0f));
  plant(dog.get(), 0, 2, 23, 20, peak(12.0f));
  lib_log_capture cap(1);
  const auto got = detect(dog.get(), 1);
  ASSERT_EQ(got.size(), 1u);
  expect_place(got[0], 23, 20, 2);
  EXPECT_EQ(got[0].f.response, 10.0f);
  const auto texts = cap.texts();
  EXPECT_EQ(with_text(texts, "SxInterpExtremum...feats = 0, ddata->octv = 0, ddata->intv = 2").size(), 1u);
  EXPECT_EQ(with_text(texts, "SxInterpExtremum...feats = 1, ddata->octv = 0, ddata->intv = 2").size(), 1u);

  // The same position at two intervals gives two features.
  pyr_ptr two(feattest::make_dog(1, 3, 41, 41), 1, 6);
  plant(two.get(), 0, 1, 20, 20, peak(10.0f));
  plant(two.get(), 0, 3, 20, 20, peak(10.0f));
  const auto both = detect(two.get(), 1);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].d.intv, 1);
  EXPECT_EQ(both[1].d.intv, 3);
  EXPECT_EQ(both[0].d.r, both[1].d.r);
  EXPECT_EQ(both[0].d.c, both[1].d.c);

  // Every octave starts with a clear map; coordinates scale by 2^octave.
  pyr_ptr oct(feattest::make_dog(2, 3, 60, 60), 2, 6);
  plant(oct.get(), 0, 2, 15, 16, peak(10.0f));
  plant(oct.get(), 1, 2, 15, 16, peak(10.0f));
  const auto per = detect(oct.get(), 2);
  ASSERT_EQ(per.size(), 2u);
  EXPECT_EQ(per[0].d.octv, 0);
  EXPECT_EQ(per[1].d.octv, 1);
  EXPECT_EQ(per[1].d.r, 15);
  EXPECT_EQ(per[1].f.x, 32.0f);
  EXPECT_EQ(per[1].f.y, 30.0f);
}

// ---- interpolation ----

TEST_F(FeatExtremaTest, SubPixelOffsets) {
  // Along columns 9 | 10 | 9.5, rows 9.4 above and 9 below, scale 9 | 10 | 9.6:
  // offsets 0.25 / 1.5, -0.2 / 1.6 and 0.3 / 1.4.
  const patch p = {level(9.0f, 8, 8, 8, 8, 8, 8, 8, 8), level(10.0f, 9.4f, 9.0f, 9.0f, 9.5f, 8, 8, 8, 8),
                   level(9.6f, 8, 8, 8, 8, 8, 8, 8, 8)};
  for (int o : {0, 1}) {
    pyr_ptr dog(feattest::make_dog(2, 3, 82, 82), 2, 6);
    plant(dog.get(), o, 2, 20, 20, p);
    const auto got = detect(dog.get(), 2);
    ASSERT_EQ(got.size(), 1u);
    const float scale = o == 0 ? 1.0f : 2.0f;
    EXPECT_NEAR(got[0].f.x, (20.0f + 0.25f / 1.5f) * scale, 1e-5f);
    EXPECT_NEAR(got[0].f.y, (20.0f - 0.2f / 1.6f) * scale, 1e-5f);
    EXPECT_NEAR(got[0].d.subintv, 0.3f / 1.4f, 1e-5f);
    EXPECT_EQ(got[0].d.r, 20);
    EXPECT_EQ(got[0].d.c, 20);
    EXPECT_EQ(got[0].d.octv, o);
  }
}

TEST_F(FeatExtremaTest, InterpolationRejections) {
  struct row {
    const char* what;
    int r, c;
    patch p;
    std::vector<int> rejectedAt;  // interval of each rejection record
  };
  // Two equal pixels side by side: each fit points exactly half a pixel at
  // the other, so the candidates swap places until the steps run out.
  patch tie = {flat(8), level(10, 8, 8, 9, 10, 8, 8, 8, 8), flat(8)};
  patch tieRight = {flat(8), level(10, 8, 8, 10, 9, 8, 8, 8, 8), flat(8)};
  // Column and scale curvatures coupled: the fit points three columns left
  // and three intervals up, past the last interval.
  patch upward = {level(9.35f, 8, 8, 8, 9.9f, 8, 8, 8, 8), level(10, 9, 9, 9.65f, 9.35f, 8, 8, 8, 8),
                  level(9.65f, 8, 8, 9.9f, 8, 8, 8, 8, 8)};
  const std::vector<row> table = {
      {"equal pair", 20, 20, tie, {2, 2}},
      {"past the last interval", 20, 20, upward, {5}},
      {"past the left border", 20, 10, diagonal_mover(), {2}},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.what);
    pyr_ptr dog = one_patch(2, r.r, r.c, r.p);
    if (r.what == std::string("equal pair")) plant(dog.get(), 0, 2, 20, 21, tieRight);
    lib_log_capture cap(1);
    EXPECT_TRUE(detect(dog.get(), 1).empty());
    const auto got = with_text(cap.texts(), "SxInterpExtremum...return NULL");
    ASSERT_EQ(got.size(), r.rejectedAt.size());
    for (size_t i = 0; i < got.size(); ++i) {
      const std::string want = "SxInterpExtremum...return NULL, intvl = " + std::to_string(r.rejectedAt[i]) +
                               ", intvls = 3, contrThr = 0.020000";
      EXPECT_NE(got[i].find(want), std::string::npos) << got[i];
    }
  }
}

TEST_F(FeatExtremaTest, ContrastTestOnTheInterpolatedValue) {
  // The mover lands on (23, 20); what lies there decides: |contr| x 3 must
  // reach contrThr (the preliminary threshold is 127.5 times higher).
  struct row {
    const char* what;
    bool flatZero;
    float height;
    float contrThr;
    bool kept;
  };
  const std::vector<row> table = {
      {"flat zero: converged, contrast 0", true, 0, 0.02f, false},
      {"0.005 x 3 below 0.02", false, 0.005f, 0.02f, false},
      {"0.01 x 3 reaches 0.02", false, 0.01f, 0.02f, true},
      {"0.01 x 3 below 0.04", false, 0.01f, 0.04f, false},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.what);
    pyr_ptr dog = one_patch(2, 20, 23, diagonal_mover());
    if (!r.flatZero) plant(dog.get(), 0, 2, 23, 20, peak(r.height, r.height / 2));
    lib_log_capture cap(1);
    const auto got = detect(dog.get(), 1, r.contrThr);
    const auto texts = cap.texts();
    ASSERT_EQ(got.size(), r.kept ? 1u : 0u);
    if (r.kept) {
      expect_place(got[0], 23, 20, 2);
      EXPECT_EQ(got[0].f.response, 10.0f);
    }
    EXPECT_EQ(with_text(texts, "SxInterpExtremum...return NULL, intvl = 2").size(), r.kept ? 0u : 1u);
    EXPECT_EQ(with_text(texts, "SxInvert3D...detValue = 0").size(), r.flatZero ? 1u : 0u);
  }
}

TEST_F(FeatExtremaTest, CurvatureTest) {
  // Row and column curvatures hrr, hcc (and the cross term hrc) at a peak of
  // 10 whose other levels are 9: kept when curvThr tr^2 < (curvThr + 1)^2 det.
  struct row {
    const char* what;
    float up, left, diagMain, diagAnti;  // (r -/+ 1, c) = up, (r, c -/+ 1) = left; diagonals
    int curvThr;
    bool kept;
  };
  const std::vector<row> table = {
      {"elongated: ratio 25", 5.0f, 9.8f, 4.8f, 4.8f, 15, false},
      {"ratio 5", 5.0f, 9.0f, 4.0f, 4.0f, 15, true},
      {"ratio exactly 15", 2.5f, 9.5f, 2.0f, 2.0f, 15, false},
      {"ratio just below 15", 2.5f, 9.495f, 2.0f, 2.0f, 15, true},
      {"ratio 5 against curvThr 4", 5.0f, 9.0f, 4.0f, 4.0f, 4, false},
      {"saddle: cross term beyond both", 9.5f, 9.5f, 6.9f, 9.9f, 15, false},
      {"isotropic", 9.0f, 9.0f, 8.0f, 8.0f, 15, true},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.what);
    const patch p = {flat(9), level(10, r.up, r.up, r.left, r.left, r.diagMain, r.diagAnti, r.diagAnti, r.diagMain),
                     flat(9)};
    pyr_ptr dog = one_patch(2, 20, 20, p);
    const auto got = detect(dog.get(), 1, 0.02f, r.curvThr);
    EXPECT_EQ(got.size(), r.kept ? 1u : 0u);
  }
}

// ---- arguments, failures, records ----

TEST_F(FeatExtremaTest, ArgumentsAndMissingLevels) {
  pyr_ptr dog = one_patch(2, 20, 20, peak(10.0f));
  storage_ptr s(0);
  ST_Seq* out = nullptr;
  lib_log_capture cap(1);
  EXPECT_EQ(SxScaleSpaceExtrema(dog.get(), 1, 4, 15, 0.02f, &out, s.get()), -1);
  EXPECT_EQ(SxScaleSpaceExtrema(dog.get(), 1, 0, 15, 0.02f, &out, s.get()), -1);
  EXPECT_EQ(SxScaleSpaceExtrema(nullptr, 1, 3, 15, 0.02f, &out, s.get()), -1);
  EXPECT_EQ(SxScaleSpaceExtrema(dog.get(), 1, 3, 15, 0.02f, nullptr, s.get()), -1);
  EXPECT_EQ(SxScaleSpaceExtrema(dog.get(), 1, 3, 15, 0.02f, &out, nullptr), -1);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(with_text(cap.texts(), "SxScaleSpaceExtrema...input error").size(), 5u);

  // No octave: an empty sequence.
  EXPECT_EQ(SxScaleSpaceExtrema(dog.get(), 0, 3, 15, 0.02f, &out, s.get()), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(out->total, 0);
  EXPECT_EQ(out->elemSize, static_cast<int>(sizeof(ST_RawFeature)));
  EXPECT_EQ(with_text(cap.texts(), "SxScaleSpaceExtrema...SxCreateSeq sucess!").size(), 1u);

  // An octave with a level missing is not searched; the others are.
  pyr_ptr two(feattest::make_dog(2, 3, 60, 60), 2, 6);
  plant(two.get(), 0, 2, 15, 15, peak(10.0f));
  plant(two.get(), 1, 2, 12, 12, peak(10.0f));
  SxReleaseImage(&two.get()[0][4]);
  const auto got = detect(two.get(), 2);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].d.octv, 1);
}

TEST_F(FeatExtremaTest, HeapFailuresLeaveNothingBehind) {
  pyr_ptr dog(feattest::make_dog(1, 3, 60, 60), 1, 6);
  for (int k = 0; k < 6; ++k) plant(dog.get(), 0, 1 + k % 3, 12 + 7 * (k / 3), 12 + 7 * k, peak(10.0f + k));
  ASSERT_EQ(detect(dog.get(), 1).size(), 6u);
  const auto op = [&] {
    ST_MemStorage* s = SxCreateMemStorage(0);
    if (s == nullptr) return false;
    ST_Seq* out = nullptr;
    const int rc = SxScaleSpaceExtrema(dog.get(), 1, 3, 15, 0.02f, &out, s);
    EXPECT_TRUE(rc == 0 || rc == -2) << rc;
    if (rc == 0) feattest::free_ddata(out);
    SxReleaseMemStorage(&s);
    return rc == 0;
  };
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(op, primkit::on_fault::may_succeed));
}

TEST_F(FeatExtremaTest, RecordsCarryCountsNotAddresses) {
  pyr_ptr dog(feattest::make_dog(1, 3, 60, 60), 1, 6);
  for (int k = 0; k < 4; ++k) plant(dog.get(), 0, 2, 15 + 9 * k, 20, peak(10.0f));
  {
    lib_log_capture cap(1);
    ASSERT_EQ(detect(dog.get(), 1).size(), 4u);
    const auto texts = cap.texts();
    const auto feats = with_text(texts, "SxInterpExtremum...feats = ");
    ASSERT_EQ(feats.size(), 4u);
    for (int k = 0; k < 4; ++k)
      EXPECT_NE(feats[static_cast<size_t>(k)].find("feats = " + std::to_string(k) + ","), std::string::npos);
    for (const auto& t : texts) EXPECT_EQ(t.find("0x"), std::string::npos) << t;
  }
  // Level-1 records stay out at the default threshold.
  lib_log_capture quiet(1, 3);
  ASSERT_EQ(detect(dog.get(), 1).size(), 4u);
  EXPECT_TRUE(quiet.texts().empty());
}

// ---- detection on fingerprint windows ----

// Properties every detected feature has, whatever the image: its place in
// the octave's searched area, offsets below half a pixel, one feature per
// position and interval, and x, y at (column, row) of the octave scaled up.
void check_features(const std::vector<found>& got, ST_Image*** dog, int octvs) {
  std::set<std::tuple<int, int, int, int>> seen;
  for (const auto& g : got) {
    const ST_DetectionData& d = g.d;
    ASSERT_GE(d.intv, 1);
    ASSERT_LE(d.intv, 3);
    ASSERT_GE(d.octv, 0);
    ASSERT_LT(d.octv, octvs);
    const ST_Image* D = dog[d.octv][d.intv];
    const int b = SxExtremaBorder(d.intv);
    EXPECT_GE(d.r, b);
    EXPECT_GE(d.c, b);
    EXPECT_LT(d.r, D->height - b);
    EXPECT_LT(d.c, D->width - b);
    const float scale = std::ldexp(1.0f, d.octv);
    EXPECT_LT(std::fabs(g.f.x / scale - static_cast<float>(d.c)), 0.5f);
    EXPECT_LT(std::fabs(g.f.y / scale - static_cast<float>(d.r)), 0.5f);
    EXPECT_LT(std::fabs(d.subintv), 0.5f);
    EXPECT_GT(g.f.response, 0.02f * 127.5f / 3.0f);
    EXPECT_TRUE(g.f.isMax == 0 || g.f.isMax == 1);
    EXPECT_TRUE(seen.insert({d.octv, d.intv, d.r, d.c}).second) << d.octv << " " << d.intv << " " << d.r << " " << d.c;
  }
}

std::vector<found> detect_image(const primkit::image<uint8_t>& im, int octvs) {
  primtest::st_ptr img = primtest::make_st(im);
  ST_Image* init = SxCreateInitImg(img.get(), 1);
  EXPECT_NE(init, nullptr);
  pyr_ptr G(SxBuildGaussPyr(init, octvs, 3), octvs, 6);
  SxReleaseImage(&init);
  ST_Image*** D = SxBuildDogPyr(G.get(), octvs, 3);
  auto got = detect(D, octvs);
  check_features(got, D, octvs);
  SxReleasePyr(&D, octvs, 6);
  return got;
}

TEST_F(FeatExtremaTest, SyntheticFingerprintWindow) {
  gCoreParam.blurMode = 4;
  const fingergen::master m = fingergen::make_master({2201, -1, 220, 260});
  fingergen::impression_params ip{};
  ip.seed = 77;
  ip.width = 96;
  ip.height = 112;
  const fingergen::impression imp = fingergen::make_impression(m, ip);
  ASSERT_EQ(imp.width, 96);
  const primkit::image<uint8_t> im(imp.height, imp.width, imp.grey);
  const auto got = detect_image(im, 2);
  EXPECT_GT(got.size(), 20u);
  int maxima = 0;
  for (const auto& g : got) maxima += g.f.isMax;
  EXPECT_GT(maxima, 0);
  EXPECT_LT(maxima, static_cast<int>(got.size()));
  // The same image gives the same features.
  const auto again = detect_image(im, 2);
  ASSERT_EQ(again.size(), got.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(again[i].f.x, got[i].f.x);
    EXPECT_EQ(again[i].f.response, got[i].f.response);
  }
}

TEST_F(FeatExtremaTest, RealFingerprintWindow) {
  primkit::image<uint8_t> whole;
  if (!primkit::load_fingerprint("uareu/f01_1.pgm", &whole)) GTEST_SKIP() << "no fingerprint data";
  gCoreParam.blurMode = 4;
  const auto im = primkit::crop(whole, whole.rows / 2 - 48, whole.cols / 2 - 40, 96, 80);
  const auto got = detect_image(im, 2);
  EXPECT_GT(got.size(), 20u);
}

// ---- the feature steps ----

TEST_F(FeatFeatureStepTest, NewFeatureRecords) {
  ST_RawFeature* f = SxNewFeature();
  ASSERT_NE(f, nullptr);
  ASSERT_NE(f->ddata, nullptr);
  EXPECT_EQ(f->x, 0.0f);
  EXPECT_EQ(f->isMax, 0);
  EXPECT_EQ(f->ddata->intv, 0);
  SxSafeFree(f->ddata);
  SxSafeFree(f);
  lib_log_capture cap(1);
  trusty::host::heap_fail_nth(2);
  f = SxNewFeature();
  trusty::host::heap_fail_nth(0);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->ddata, nullptr);
  SxSafeFree(f);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxNewFeature(), nullptr);
  trusty::host::heap_fail_nth(0);
  const auto texts = cap.texts();
  EXPECT_EQ(with_text(texts, "SxNewFeature...ddata == NULL").size(), 1u);
  EXPECT_EQ(with_text(texts, "SxNewFeature...feat == NULL").size(), 1u);
}

// A sequence of features with the given (x, y, intv, subintv), each with
// its own detection data.
ST_Seq* feature_seq(ST_MemStorage* s, const std::vector<std::tuple<float, float, int, float>>& pts) {
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(ST_RawFeature)), s);
  int id = 0;
  for (const auto& [x, y, intv, sub] : pts) {
    ST_RawFeature* f = SxNewFeature();
    f->x = x;
    f->y = y;
    f->isMax = id++;
    f->ddata->intv = intv;
    f->ddata->subintv = sub;
    SxSeqPush(q, f);
    SxSafeFree(f);
  }
  return q;
}

TEST_F(FeatFeatureStepTest, ScalesAndTheDoubledImage) {
  storage_ptr s(0);
  ST_Seq* q = feature_seq(s.get(), {{10, 20, 1, 0.4f}, {11, 21, 2, -0.3f}, {12, 22, 3, 0.0f}, {13, 23, 2, 0.49f}});
  SxCalcFeatureScales(q, 3, 1.6f);
  const auto f = feattest::features_of(q);
  EXPECT_NEAR(f[0].ddata->sclOctv, 2.016f, 5e-4f);
  EXPECT_NEAR(f[1].ddata->sclOctv, 2.540f, 5e-4f);
  EXPECT_NEAR(f[2].ddata->sclOctv, 3.2f, 1e-6f);
  EXPECT_EQ(f[3].ddata->sclOctv, f[1].ddata->sclOctv);  // the sub-interval plays no part
  SxAdjustForImgDbl(q);
  const auto h = feattest::features_of(q);
  EXPECT_EQ(h[0].x, 5.0f);
  EXPECT_EQ(h[0].y, 10.0f);
  EXPECT_EQ(h[3].x, 6.5f);
  feattest::free_ddata(q);
  lib_log_capture cap(1);
  SxCalcFeatureScales(nullptr, 3, 1.6f);
  SxAdjustForImgDbl(nullptr);
  const auto texts = cap.texts();
  EXPECT_EQ(with_text(texts, "SxCalcFeatureScales...features == NULL").size(), 1u);
  EXPECT_EQ(with_text(texts, "SxAdjustForImgDbl...features == NULL").size(), 1u);
}

TEST_F(FeatFeatureStepTest, PixelMapFilter) {
  // A 16 x 30 map with a few bits set; a feature is tested at
  // (trunc(y - 1), trunc(x - 1)).
  const int H = 16, W = 30;
  std::vector<uint8_t> map(static_cast<size_t>(H * W / 8 + 1), 0);
  const auto set = [&](int r, int c) { map[static_cast<size_t>((r * W + c) / 8)] |= static_cast<uint8_t>(1u << ((r * W + c) % 8)); };
  set(9, 19);
  set(0, 0);
  set(15, 29);
  storage_ptr s(0);
  ST_Seq* q = feature_seq(s.get(), {
                                        {20.7f, 10.2f, 1, 0},  // (9, 19): kept
                                        {20.7f, 11.2f, 1, 0},  // (10, 19): dropped
                                        {0.5f, 1.5f, 1, 0},    // (0, 0) by truncation: kept
                                        {30.5f, 16.5f, 1, 0},  // (15, 29): kept
                                        {31.0f, 4.0f, 1, 0},   // column 30, outside the map, though bit 3 * 30 + 30 is (4, 0)
                                        {-0.5f, 4.0f, 1, 0},   // column -1: outside
                                        {1.0f, 17.0f, 1, 0},   // row 16: outside
                                        {NAN, 5.0f, 1, 0},     // not a position
                                    });
  set(4, 0);
  primkit::heap_watch w;
  SxInValidPixelSet(q, map.data(), H, W);
  const auto kept = feattest::features_of(q);
  std::vector<int> ids;
  for (const auto& f : kept) ids.push_back(f.isMax);
  EXPECT_EQ(ids, (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(w.new_blocks(), -5);  // the dropped features' detection data
  feattest::free_ddata(q);
  lib_log_capture cap(1);
  SxInValidPixelSet(nullptr, map.data(), H, W);
  SxInValidPixelSet(q, nullptr, H, W);
  EXPECT_EQ(with_text(cap.texts(), "SxInValidPixelSet...features == NULL").size(), 2u);
}

// ---- the parameter block ----

TEST_F(FeatParamTest, InitialValuesAndSetters) {
  // The values at start (the fixture puts them back after every test).
  EXPECT_EQ(SxSensorTypeGet(), 2);
  EXPECT_EQ(SxKpNumGet(), 160);
  EXPECT_EQ(SxValidBitRefGet(), 0);
  EXPECT_EQ(gCoreParam.blurMode, 4);
  EXPECT_EQ(SxBadPixBitRefGet(), 0);
  EXPECT_EQ(gCoreParam.descrMode, 0);
  EXPECT_EQ(SxGetCoreLibType(), 160);

  lib_log_capture cap(1);
  SxKpNumSet(300);
  EXPECT_EQ(SxKpNumGet(), 300);
  SxKpNumSet(301);
  EXPECT_EQ(SxKpNumGet(), 300);
  SxSensorTypeSet(11);
  EXPECT_EQ(SxSensorTypeGet(), 11);
  SxSensorTypeSet(12);
  SxSensorTypeSet(static_cast<uint32_t>(-1));
  EXPECT_EQ(SxSensorTypeGet(), 11);
  SxSensorTypeSet(0);
  EXPECT_EQ(SxSensorTypeGet(), 0);
  SxValidBitRefSet(5);
  EXPECT_EQ(SxValidBitRefGet(), 1);
  SxValidBitRefSet(0);
  EXPECT_EQ(SxValidBitRefGet(), 0);
  SxBadPixBitRefSet(2);
  EXPECT_EQ(SxBadPixBitRefGet(), 2);
  std::vector<std::string> lines;
  for (const auto& r : cap.records()) {
    EXPECT_EQ(r.level, 5u);
    EXPECT_EQ(r.tag, "zarvotech-lib");
    primkit::error_form f;
    ASSERT_TRUE(primkit::parse_error_record(r.text, &f)) << r.text;
    EXPECT_EQ(f.source, "../src/SxCore");
    lines.push_back(f.func + ": " + f.message);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"SxKpNumSet: The maximum feature num of setting is too large!",
                                             "SxSensorTypeSet: There is no such chip!!",
                                             "SxSensorTypeSet: There is no such chip!!"}));
}

TEST_F(FeatParamTest, CallbackModeGetsTheBareText) {
  lib_log_capture cap(2);
  SxSensorTypeSet(40);
  const auto records = cap.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].via, 2);
  EXPECT_EQ(records[0].text, "There is no such chip!!");
}

}  // namespace
