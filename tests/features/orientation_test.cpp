// Orientation assignment: smoothing, the dominant bin, peaks with their
// parabola, wrap and plateau, the copies for further peaks, and the two
// orientation histograms on images of known gradient.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "SxCore.h"
#include "SxImgProc.h"
#include "features/features_kit.h"

namespace {

using feattest::get_px;
using feattest::set_px;
using feattest::storage_ptr;
using primkit::lib_log_capture;

class FeatOriHistTest : public feattest::feat_test {};
class FeatOriPeakTest : public feattest::feat_test {};

constexpr float kPi = 3.14159265358979f;
using hist_t = std::array<float, SX_ORI_BINS>;

TEST_F(FeatOriHistTest, SmoothingIsCircular) {
  hist_t h{};
  h[0] = 4.0f;
  h[20] = 8.0f;
  SxSmoothOriHist(h.data());
  EXPECT_EQ(h[35], 1.0f);
  EXPECT_EQ(h[0], 2.0f);
  EXPECT_EQ(h[1], 1.0f);
  EXPECT_EQ(h[19], 2.0f);
  EXPECT_EQ(h[20], 4.0f);
  EXPECT_EQ(h[21], 2.0f);
  float sum = 0;
  for (float v : h) sum += v;
  EXPECT_EQ(sum, 12.0f);
  SxSmoothOriHist(nullptr);  // nothing happens
  // The smoothing works on a copy: every bin sees its neighbours' old values.
  hist_t r{};
  for (int k = 0; k < SX_ORI_BINS; ++k) r[k] = static_cast<float>(k);
  SxSmoothOriHist(r.data());
  EXPECT_EQ(r[0], 0.25f * 35 + 0.25f * 1 + 0.0f);
  EXPECT_EQ(r[10], 10.0f);
  EXPECT_EQ(r[35], 0.25f * 34 + 0.25f * 0 + 0.5f * 35);
}

TEST_F(FeatOriHistTest, DominantBinIsTheFirstOfEqualMaxima) {
  hist_t h{};
  h[7] = 3;
  h[30] = 3;
  h[12] = 2.5f;
  int index = -1;
  EXPECT_EQ(SxDominantOri(h.data(), &index), 3.0f);
  EXPECT_EQ(index, 7);
  hist_t zero{};
  EXPECT_EQ(SxDominantOri(zero.data(), &index), 0.0f);
  EXPECT_EQ(index, 0);
  lib_log_capture cap(1);
  index = 5;
  EXPECT_EQ(SxDominantOri(nullptr, &index), 0.0f);
  EXPECT_EQ(index, 5);
  EXPECT_EQ(feattest::with_text(cap.texts(), "SxDominantOri...hist == NULL").size(), 1u);
}

// A fresh feature with detection data, in no sequence.
struct loose_feature {
  ST_RawFeature* f = SxNewFeature();
  loose_feature() {
    f->x = 10.5f;
    f->y = 4.25f;
    f->response = 3.0f;
    f->isMax = 1;
    *f->ddata = ST_DetectionData{4, 10, 1, 2, 0.125f, 2.54f};
  }
  ~loose_feature() {
    SxSafeFree(f->ddata);
    SxSafeFree(f);
  }
};

struct assigned {
  float ori;                          // the feature's own orientation
  std::vector<ST_RawFeature> copies;  // pushed onto the sequence
  std::vector<ST_DetectionData> data;
  int rc;
};

assigned assign(const hist_t& h, float thrFactor = 0.8f) {
  storage_ptr s;
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(ST_RawFeature)), s.get());
  loose_feature lf;
  int index = 0;
  const float omax = SxDominantOri(h.data(), &index);
  assigned out;
  out.rc = SxAddGoodOriFeatures(q, h.data(), index, lf.f, thrFactor * omax);
  out.ori = lf.f->ori;
  for (const auto& c : feattest::features_of(q)) {
    out.copies.push_back(c);
    EXPECT_NE(c.ddata, lf.f->ddata);
    out.data.push_back(*c.ddata);
  }
  feattest::free_ddata(q);
  return out;
}

// The orientation of a peak vertex at bin b.
float theta_of(float b) { return b * 6.28318530717959f * (1.0f / 36.0f) - kPi; }

TEST_F(FeatOriPeakTest, SymmetricPeakSitsOnItsBin) {
  hist_t h{};
  h[9] = 1.0f;
  h[8] = h[10] = 0.5f;
  const assigned a = assign(h);
  EXPECT_EQ(a.rc, 0);
  EXPECT_EQ(a.ori, theta_of(9.0f));
  EXPECT_NEAR(a.ori, -kPi / 2, 1e-6f);
  EXPECT_TRUE(a.copies.empty());
}

TEST_F(FeatOriPeakTest, ParabolaVertexAndWrap) {
  struct row {
    int k;
    float l, c, r;
    float b;  // the vertex, wrapped into [0, 36)
  };
  const row table[] = {
      {12, 1.0f, 4.0f, 3.0f, 12.0f + 0.5f * (1.0f - 3.0f) / (1.0f - 8.0f + 3.0f)},
      {0, 3.0f, 4.0f, 1.0f, 36.0f + 0.5f * (3.0f - 1.0f) / (3.0f - 8.0f + 1.0f)},    // below 0: + 36
      {35, 1.0f, 4.0f, 3.0f, 35.0f + 0.5f * (1.0f - 3.0f) / (1.0f - 8.0f + 3.0f)},  // leaning right, below 36
  };
  for (const row& t : table) {
    hist_t h{};
    h[(t.k + 35) % 36] = t.l;
    h[t.k] = t.c;
    h[(t.k + 1) % 36] = t.r;
    const assigned a = assign(h);
    EXPECT_EQ(a.ori, theta_of(t.b)) << t.k;
    EXPECT_GE(a.ori, -kPi);
    EXPECT_LT(a.ori, kPi);
  }
  // The peak at bin 0 leaning left ends just below pi.
  hist_t h{};
  h[35] = 3.0f;
  h[0] = 4.0f;
  h[1] = 1.0f;
  EXPECT_GT(assign(h).ori, kPi - 0.1f);
}

TEST_F(FeatOriPeakTest, FurtherPeaksBecomeCopiesWithTheirOwnData) {
  hist_t h{};
  h[3] = 10.0f;   // dominant
  h[20] = 8.0f;   // at 0.8 of the maximum: a copy
  h[30] = 7.99f;  // below: nothing
  const assigned a = assign(h);
  EXPECT_EQ(a.ori, theta_of(3.0f));
  ASSERT_EQ(a.copies.size(), 1u);
  const ST_RawFeature& c = a.copies[0];
  EXPECT_EQ(c.ori, theta_of(20.0f));
  EXPECT_EQ(c.x, 10.5f);
  EXPECT_EQ(c.y, 4.25f);
  EXPECT_EQ(c.response, 3.0f);
  EXPECT_EQ(c.isMax, 1);
  EXPECT_EQ(a.data[0].r, 4);
  EXPECT_EQ(a.data[0].c, 10);
  EXPECT_EQ(a.data[0].octv, 1);
  EXPECT_EQ(a.data[0].intv, 2);
  EXPECT_EQ(a.data[0].sclOctv, 2.54f);
}

TEST_F(FeatOriPeakTest, PlateauAtTheMaximumLeavesTheOrientation) {
  // Two neighbouring equal maxima: neither is a strict peak, so the feature
  // keeps ori 0, while another peak of at least 0.8 of them still copies.
  hist_t h{};
  h[5] = h[6] = 10.0f;
  h[18] = 9.0f;
  const assigned a = assign(h);
  EXPECT_EQ(a.ori, 0.0f);
  ASSERT_EQ(a.copies.size(), 1u);
  EXPECT_EQ(a.copies[0].ori, theta_of(18.0f));
  // A flat histogram has no peak at all.
  hist_t flat{};
  flat.fill(2.0f);
  const assigned f = assign(flat);
  EXPECT_EQ(f.ori, 0.0f);
  EXPECT_TRUE(f.copies.empty());
}

TEST_F(FeatOriPeakTest, FailuresLeaveNothingBehind) {
  hist_t h{};
  h[3] = 10.0f;
  h[20] = 9.0f;
  h[28] = 9.5f;
  // Each allocation of the two copies (record, data, sequence block) failing.
  for (int k = 1; k <= 4; ++k) {
    primkit::heap_watch w;
    {
      storage_ptr s;
      ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(ST_RawFeature)), s.get());
      loose_feature lf;
      trusty::host::heap_fail_nth(static_cast<uint64_t>(k));
      const int rc = SxAddGoodOriFeatures(q, h.data(), 3, lf.f, 8.0f);
      trusty::host::heap_fail_nth(0);
      EXPECT_TRUE(rc == 0 || rc == -2) << k;
      if (rc == -2) {
        EXPECT_LT(q->total, 2) << k;
      }
      feattest::free_ddata(q);
    }
    EXPECT_EQ(w.new_blocks(), 0) << k;
  }
  lib_log_capture cap(1);
  loose_feature lf;
  storage_ptr s;
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), static_cast<int>(sizeof(ST_RawFeature)), s.get());
  EXPECT_EQ(SxAddGoodOriFeatures(nullptr, h.data(), 3, lf.f, 0), -1);
  EXPECT_EQ(SxAddGoodOriFeatures(q, nullptr, 3, lf.f, 0), -1);
  EXPECT_EQ(SxAddGoodOriFeatures(q, h.data(), 3, nullptr, 0), -1);
  EXPECT_EQ(feattest::with_text(cap.texts(), "SxAddGoodOriFeatures...(features == NULL) || (hist == NULL) || (feat == NULL)")
                .size(),
            3u);
}

// ---- the two histograms on ramps ----

// A 40 x 40 float image a * column + b * row.
primtest::st_ptr ramp(float a, float b, int n = 40) {
  primtest::st_ptr img = primtest::make_blank(n, n, DEPTH_32F);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c < n; ++c) set_px(img.get(), r, c, a * static_cast<float>(c) + b * static_cast<float>(r));
  return img;
}

// The bins of an Mfs histogram around (r, c).
hist_t mfs_hist(const ST_Image* img, ST_Image* const* dog, int r, int c, int intv) {
  hist_t h{};
  EXPECT_EQ(SxMfsOriHist(img, dog, r, c, intv, h.data()), 0);
  return h;
}

// The sum of the weights over the part of the square window of radius rad
// around (r, c) that lies at least one pixel inside an n x n image.
float weight_sum(int intv, int rad, int r, int c, int n = 40) {
  float s = 0;
  for (int i = -rad; i <= rad; ++i)
    for (int j = -rad; j <= rad; ++j) {
      const int row = r + i, col = c + j;
      if (row >= 1 && row < n - 1 && col >= 1 && col < n - 1) s += SxMfsOriWeightAt(intv, std::abs(i), std::abs(j)) * 2.0f;
    }
  return s;
}

TEST_F(FeatOriHistTest, MfsHistogramOfRampsPerInterval) {
  gCoreParam.descrMode = 0;
  gCoreParam.blurMode = 4;
  // I = column: dx = 2, theta 0, bin trunc(18 + 0.5) = 18. I = row: dy =
  // up - down = -2, theta -pi/2, bin 9. I = -row: theta pi/2, bin 27.
  struct row {
    float a, b;
    int bin;
  };
  for (const row& t : {row{1, 0, 18}, row{0, 1, 9}, row{0, -1, 27}, row{-1, 0, 0}}) {
    auto img = ramp(t.a, t.b);
    for (int intv = 1; intv <= 3; ++intv) {
      const int rad = intv == 1 ? 9 : intv == 2 ? 11 : 14;
      const hist_t h = mfs_hist(img.get(), nullptr, 6, 30, intv);  // the window crosses two borders
      for (int k = 0; k < SX_ORI_BINS; ++k) {
        const float want = k == t.bin ? weight_sum(intv, rad, 6, 30) : 0.0f;
        EXPECT_FLOAT_EQ(h[k], want) << intv << " " << k;
      }
    }
  }
  // Another interval adds nothing; blur mode 16 shrinks the radius to 7.
  auto img = ramp(1, 0);
  hist_t none = mfs_hist(img.get(), nullptr, 20, 20, 4);
  for (float v : none) EXPECT_EQ(v, 0.0f);
  gCoreParam.blurMode = 16;
  EXPECT_FLOAT_EQ(mfs_hist(img.get(), nullptr, 20, 20, 3)[18], weight_sum(3, 7, 20, 20));
}

TEST_F(FeatOriHistTest, MfbHistogramIsUnweightedWithTheLibraryArctangent) {
  auto img = ramp(1, 0.5f);  // dx = 2, dy = -1: atan2 -0.4636, bin trunc(15.84) = 15
  for (int intv : {1, 2, 3, 7}) {
    const int rad = intv == 2 ? 11 : intv == 3 ? 14 : 9;
    hist_t h{};
    EXPECT_EQ(SxMfbOriHist(img.get(), nullptr, 20, 20, intv, h.data()), 0);
    const float side = static_cast<float>(2 * rad + 1);
    EXPECT_NEAR(h[15], side * side * std::sqrt(5.0f), 1e-4f * side * side) << intv;
    EXPECT_EQ(h[14] + h[16], 0.0f);
  }
  // atan2(0, -x) is +pi: bin trunc(36.5) = 36 folds to 0.
  auto left = ramp(-1, 0);
  hist_t h{};
  SxMfbOriHist(left.get(), nullptr, 20, 20, 1, h.data());
  EXPECT_GT(h[0], 0.0f);
  lib_log_capture cap(1);
  EXPECT_EQ(SxMfbOriHist(nullptr, nullptr, 0, 0, 1, h.data()), -1);
  EXPECT_EQ(SxMfsOriHist(img.get(), nullptr, 0, 0, 1, nullptr), -1);
  const auto texts = cap.texts();
  EXPECT_EQ(feattest::with_text(texts, "error at SxMfbOriHist(").size(), 1u);
  EXPECT_EQ(feattest::with_text(texts, "error at SxMfsOriHist(").size(), 1u);
  EXPECT_EQ(feattest::with_text(texts, "SxMfsOriHist...(img == NULL) || (hist == NULL) || (w == NULL)").size(), 2u);
}

TEST_F(FeatOriHistTest, HistogramsFillAndReadTheCache) {
  // Interval 2 of a 40 x 40 octave: orientation plane DoG 1, magnitude DoG 4.
  feattest::pyr_ptr dog(feattest::make_dog(1, 3, 40, 40), 1, 6);
  auto img = ramp(1, 0);
  gCoreParam.descrMode = 0;
  mfs_hist(img.get(), dog.get()[0], 20, 20, 2);
  EXPECT_EQ(get_px(dog.at(0, 1), 15, 25), 0.0f);  // theta 0 ...
  EXPECT_EQ(get_px(dog.at(0, 4), 15, 25), 2.0f);  // ... magnitude 2
  EXPECT_EQ(get_px(dog.at(0, 4), 8, 20), 0.0f);   // outside radius 11
  // Cached entries are taken as they are, by both histograms.
  for (int r = 0; r < 40; ++r)
    for (int c = 0; c < 40; ++c) {
      if (get_px(dog.at(0, 4), r, c) != 0.0f) set_px(dog.at(0, 1), r, c, kPi / 2);
    }
  const hist_t h = mfs_hist(img.get(), dog.get()[0], 20, 20, 2);
  EXPECT_FLOAT_EQ(h[27], weight_sum(2, 11, 20, 20));
  hist_t b{};
  SxMfbOriHist(img.get(), dog.get()[0], 20, 20, 2, b.data());
  EXPECT_FLOAT_EQ(b[27], 23.0f * 23.0f * 2.0f);
}

}  // namespace
