// The initial image, the Gaussian and DoG pyramids per blur mode, and the
// Gaussian-kernel bank.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "SxCore.h"
#include "SxImgProc.h"
#include "features/features_kit.h"

namespace {

using feattest::pyr_ptr;
using primkit::image;
using primkit::lib_log_capture;
using primtest::make_st;
using primtest::read_st;
using primtest::st_ptr;

class FeatPyramidTest : public feattest::feat_test {};
class FeatKernelBankTest : public feattest::feat_test {};

// x after the box passes of the given widths, one after the other (each
// pass the library's own single box pass).
image<float> passes(const image<float>& x, const std::vector<int>& widths) {
  st_ptr a = make_st(x);
  st_ptr b = primtest::make_blank(x.rows, x.cols, DEPTH_32F);
  for (int w : widths) {
    EXPECT_EQ(SxBoxPass_f32(a.get(), b.get(), static_cast<uint16_t>(w)), 0);
    std::swap(a, b);
  }
  return read_st<float>(a.get());
}

std::vector<int> concat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

image<float> decimate(const image<float>& x) {
  image<float> d(x.rows / 2, x.cols / 2);
  for (int r = 0; r < d.rows; ++r)
    for (int c = 0; c < d.cols; ++c) d.at(r, c) = x.at(2 * r, 2 * c);
  return d;
}

image<float> minus(const image<float>& a, const image<float>& b) {
  image<float> d(a.rows, a.cols);
  for (size_t i = 0; i < a.size(); ++i) d.px[i] = a.px[i] - b.px[i];
  return d;
}

bool all_zero(const image<float>& x) {
  for (float v : x.px)
    if (v != 0.0f) return false;
  return true;
}

// An impulse of 255 with a second one near a corner, where the windows shrink.
image<float> impulses(int rows, int cols) {
  image<float> x(rows, cols, 0.0f);
  x.at(rows / 2, cols / 2 - 1) = 255.0f;
  x.at(1, cols - 2) = 100.0f;
  return x;
}

// The final levels of an octave as the box passes applied to its first
// image, per blur mode: level i's own plan, then the first two passes of
// level i + 1's plan when that plan has three passes (its source is left
// holding them).
std::vector<std::vector<int>> final_levels(int mode) {
  const std::vector<int> t2 = {3, 3}, t3 = {3, 3, 3}, p335 = {3, 3, 5}, p3335 = {3, 3, 3, 5};
  if (mode == 4) {
    // As stated for the three-pass plans of mode 4.
    const std::vector<int> e3 = {3, 3, 3, 3, 3, 3, 3, 3};
    return {{3, 3}, {3, 3, 3, 3, 3}, e3, concat({e3, {5, 3, 3}}), concat({e3, {5, 3, 3, 5, 3, 3}}),
            concat({e3, {5, 3, 3, 5, 3, 3, 5}})};
  }
  if (mode == 0) {
    return {p3335,
            concat({p3335, t2}),
            concat({p3335, p335, t2}),
            concat({p3335, p335, p335, t2}),
            concat({p3335, p335, p335, p335, t2}),
            concat({p3335, p335, p335, p335, p335})};
  }
  // 16: no pass at levels 0 and 5.
  return {p3335,
          concat({p3335, t2}),
          concat({p3335, p335, t2}),
          concat({p3335, p335, p335, t2}),
          concat({p3335, p335, p335, p335}),
          concat({p3335, p335, p335, p335})};
}

TEST_F(FeatPyramidTest, InitialImage) {
  // A 9 x 7 image (row step 8) with its padding bytes set: they are not read.
  const ST_Size size{9, 7};
  st_ptr img(SxCreateImage(&size, DEPTH_8U));
  std::memset(img->imageData, 0xCC, static_cast<size_t>(img->imageSize));
  for (int r = 0; r < 9; ++r)
    for (int c = 0; c < 7; ++c) img->imageData[r * img->rowStep + c] = static_cast<uint8_t>(r == 4 && c == 3 ? 255 : 0);
  image<float> gray(9, 7, 0.0f);
  gray.at(4, 3) = 255.0f;

  // Blur mode 16 does not smooth the initial image: the grey values as they are.
  gCoreParam.blurMode = 16;
  st_ptr g16(SxCreateInitImg(img.get(), 0));
  ASSERT_NE(g16, nullptr);
  EXPECT_EQ(g16->depth, DEPTH_32F);
  EXPECT_EQ(read_st<float>(g16.get()), gray);
  EXPECT_EQ(read_st<float>(g16.get()).at(4, 3), 255.0f);

  for (int mode : {0, 4}) {
    gCoreParam.blurMode = static_cast<uint8_t>(mode);
    st_ptr g(SxCreateInitImg(img.get(), 0));
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(read_st<float>(g.get()), passes(gray, {3, 3, 3, 3})) << mode;
    // Doubled: the cubic enlargement, then the same plan.
    st_ptr d(SxCreateInitImg(img.get(), 1));
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->height, 18);
    EXPECT_EQ(d->width, 14);
    st_ptr up = primtest::make_blank(18, 14, DEPTH_32F);
    st_ptr src = make_st(gray);
    ASSERT_EQ(SxUpSample2x(src.get(), up.get()), 1);
    EXPECT_EQ(read_st<float>(d.get()), passes(read_st<float>(up.get()), {3, 3, 3, 3})) << mode;
  }
}

TEST_F(FeatPyramidTest, InitialImageFailures) {
  lib_log_capture cap(1);
  EXPECT_EQ(SxCreateInitImg(nullptr, 0), nullptr);
  st_ptr f = primtest::make_blank(4, 4, DEPTH_32F);
  EXPECT_EQ(SxCreateInitImg(f.get(), 0), nullptr);
  std::vector<std::string> messages;
  for (const auto& t : cap.texts()) {
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(t, &e)) << t;
    EXPECT_EQ(e.source, "../src/SxCore");
    messages.push_back(e.message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"SxCreateInitImg...img == NULL",
                                                "SxConvertToGray32...img == NULL or not an 8-bit image",
                                                "SxCreateInitImg...gray == NULL"}));

  // Too small to double: recorded, and the (blank) double-size image is used.
  st_ptr tiny = make_st(image<uint8_t>(2, 2, uint8_t{200}));
  st_ptr d(SxCreateInitImg(tiny.get(), 1));
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->height, 4);
  EXPECT_TRUE(all_zero(read_st<float>(d.get())));
  EXPECT_EQ(feattest::with_text(cap.texts(), "SxCreateInitImg...SxResize fail").size(), 1u);
}

TEST_F(FeatPyramidTest, GaussianLevelsPerBlurModeOnImpulses) {
  const image<float> x = impulses(30, 26);
  st_ptr base = make_st(x);
  for (int mode : {0, 4, 16}) {
    SCOPED_TRACE("blur mode " + std::to_string(mode));
    gCoreParam.blurMode = static_cast<uint8_t>(mode);
    pyr_ptr G(SxBuildGaussPyr(base.get(), 2, 3), 2, 6);
    ASSERT_TRUE(G);
    const auto plans = final_levels(mode);
    image<float> first = x;
    for (int o = 0; o < 2; ++o) {
      for (int i = 0; i < 6; ++i) {
        ASSERT_NE(G.at(o, i), nullptr) << o << " " << i;
        EXPECT_EQ(read_st<float>(G.at(o, i)), passes(first, plans[static_cast<size_t>(i)])) << o << " " << i;
      }
      // The next octave starts from level 3 as it was left, decimated.
      first = decimate(read_st<float>(G.at(o, 3)));
    }
    EXPECT_EQ(G.at(1, 0)->height, 15);
    EXPECT_EQ(G.at(1, 0)->width, 13);
    // The base itself is copied, not consumed.
    EXPECT_EQ(read_st<float>(base.get()), x);
  }
}

TEST_F(FeatPyramidTest, DogLevelsAndTheExtraSlot) {
  const image<float> x = impulses(30, 26);
  st_ptr base = make_st(x);
  for (int mode : {0, 4, 16}) {
    SCOPED_TRACE("blur mode " + std::to_string(mode));
    gCoreParam.blurMode = static_cast<uint8_t>(mode);
    pyr_ptr G(SxBuildGaussPyr(base.get(), 2, 3), 2, 6);
    pyr_ptr D(SxBuildDogPyr(G.get(), 2, 3), 2, 6);
    ASSERT_TRUE(D);
    for (int o = 0; o < 2; ++o) {
      for (int i = 0; i <= 4; ++i) {
        ASSERT_NE(D.at(o, i), nullptr);
        // The level above minus this one.
        EXPECT_EQ(read_st<float>(D.at(o, i)), minus(read_st<float>(G.at(o, i + 1)), read_st<float>(G.at(o, i))))
            << o << " " << i;
      }
      // The extra slot: blank, of the top level of octave 0, in every octave.
      ASSERT_NE(D.at(o, 5), nullptr);
      EXPECT_EQ(D.at(o, 5)->height, 30);
      EXPECT_EQ(D.at(o, 5)->width, 26);
      EXPECT_TRUE(all_zero(read_st<float>(D.at(o, 5))));
      // With no pass at level 5 in mode 16, the top two levels are equal.
      EXPECT_EQ(all_zero(read_st<float>(D.at(o, 4))), mode == 16) << o;
      // The four-pass plan of level 1 makes levels 0 and 1 equal, but level 1
      // is taken two passes further when level 2 is built from it, so the
      // first DoG level is not blank in any mode.
      const image<float> g0 = read_st<float>(G.at(o, 0));
      EXPECT_FALSE(all_zero(read_st<float>(D.at(o, 0))));
      if (mode != 4) {
        EXPECT_EQ(read_st<float>(D.at(o, 0)), minus(passes(g0, {3, 3}), g0)) << o;
      }
    }
  }
}

TEST_F(FeatPyramidTest, DoubledFiftySixSquare) {
  gCoreParam.blurMode = 0;
  st_ptr img = make_st(primkit::make_noise<uint8_t>(5, 56, 56, 0, 255));
  st_ptr init(SxCreateInitImg(img.get(), 1));
  ASSERT_NE(init, nullptr);
  EXPECT_EQ(init->height, 112);
  EXPECT_EQ(init->width, 112);
  pyr_ptr G(SxBuildGaussPyr(init.get(), 2, 3), 2, 6);
  pyr_ptr D(SxBuildDogPyr(G.get(), 2, 3), 2, 6);
  ASSERT_TRUE(D);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(G.at(1, i)->height, 56);
    EXPECT_EQ(G.at(1, i)->width, 56);
  }
  for (int i = 0; i < 5; ++i) EXPECT_EQ(D.at(1, i)->width, 56);
  EXPECT_EQ(D.at(1, 5)->height, 112);
  EXPECT_EQ(D.at(1, 5)->width, 112);
}

TEST_F(FeatPyramidTest, CountsAndNullsAreRefused) {
  st_ptr base = make_st(impulses(20, 20));
  lib_log_capture cap(1);
  EXPECT_EQ(SxBuildGaussPyr(nullptr, 2, 3), nullptr);
  EXPECT_EQ(SxBuildGaussPyr(base.get(), 0, 3), nullptr);
  EXPECT_EQ(SxBuildGaussPyr(base.get(), 2, 4), nullptr);
  EXPECT_EQ(SxBuildGaussPyr(base.get(), 2, 0), nullptr);
  st_ptr bytes = make_st(image<uint8_t>(20, 20, uint8_t{1}));
  EXPECT_EQ(SxBuildGaussPyr(bytes.get(), 2, 3), nullptr);
  EXPECT_EQ(SxBuildDogPyr(nullptr, 2, 3), nullptr);
  pyr_ptr G(SxBuildGaussPyr(base.get(), 1, 3), 1, 6);
  EXPECT_EQ(SxBuildDogPyr(G.get(), 1, 4), nullptr);
  EXPECT_EQ(SxDownSample(nullptr), nullptr);
  const auto texts = cap.texts();
  EXPECT_EQ(feattest::with_text(texts, "SxBuildGaussPyr...base = NULL").size(), 1u);
  EXPECT_EQ(feattest::with_text(texts, "SxBuildGaussPyr...base not a float image or octvs").size(), 4u);
  EXPECT_EQ(feattest::with_text(texts, "SxBuildDogPyr...gaussPyr == NULL").size(), 1u);
  EXPECT_EQ(feattest::with_text(texts, "SxBuildDogPyr...octvs = 1, intvls = 4 out of range").size(), 1u);
  EXPECT_EQ(feattest::with_text(texts, "SxDownSample...img == NULL").size(), 1u);
  ST_Image*** none = nullptr;
  SxReleasePyr(&none, 2, 6);
  SxReleasePyr(nullptr, 2, 6);
}

TEST_F(FeatPyramidTest, HeapFailuresLeaveHolesNotLeaks) {
  gCoreParam.blurMode = 4;
  st_ptr img = make_st(primkit::make_noise<uint8_t>(9, 24, 20, 0, 255));
  bool holes = false;
  const auto op = [&]() {
    ST_Image* init = SxCreateInitImg(img.get(), 1);
    if (init == nullptr) return false;
    ST_Image*** G = SxBuildGaussPyr(init, 2, 3);
    SxReleaseImage(&init);
    if (G == nullptr) return false;
    ST_Image*** D = SxBuildDogPyr(G, 2, 3);
    bool ok = D != nullptr;
    for (int o = 0; o < 2 && ok; ++o) {
      for (int i = 0; i < 6; ++i) {
        // A missing level takes the ones built from it along.
        if (G[o][i] == nullptr) {
          holes = true;
          for (int j = i + 1; j < 6; ++j) EXPECT_EQ(G[o][j], nullptr) << o << " " << j;
          if (o == 0 && i <= 3) {
            for (int j = 0; j < 6; ++j) EXPECT_EQ(G[1][j], nullptr);
          }
        }
        if (i <= 4 && (G[o][i] == nullptr || G[o][i + 1] == nullptr)) {
          EXPECT_EQ(D[o][i], nullptr);
        }
      }
    }
    SxReleasePyr(&D, 2, 6);
    SxReleasePyr(&G, 2, 6);
    return ok;
  };
  uint64_t count = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(op, primkit::on_fault::may_succeed, &count));
  EXPECT_GT(count, 40u);
  EXPECT_TRUE(holes);
}

// ---- the kernel bank ----

TEST_F(FeatKernelBankTest, LevelsFromSigma) {
  ASSERT_EQ(SxInitGaussKernelBank(0, 6, 1.6f, 0.5f), 0);
  const ST_GaussKernelBank& bank = gGaussKernelBank;
  ASSERT_EQ(bank.count, 6u);
  const double k = std::pow(2.0, 1.0 / 3.0);
  std::vector<double> s = {std::sqrt(2.56 - 0.25), 1.6 * std::sqrt(k * k - 1)};
  for (int i = 2; i < 6; ++i) s.push_back(s.back() * k);
  const std::vector<int> sizes = {11, 9, 11, 13, 15, 19};
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bank.sizes[i], sizes[static_cast<size_t>(i)]);
    EXPECT_EQ(bank.sizes[i] % 2, 1);
    const int half = bank.sizes[i] / 2;
    EXPECT_EQ(bank.kernels[i][0], 1.0f);
    for (int j = 1; j <= half; ++j)
      EXPECT_NEAR(bank.kernels[i][j], std::exp(-j * j / (2 * s[static_cast<size_t>(i)] * s[static_cast<size_t>(i)])), 2e-6)
          << j;
  }
  // A doubled input assumes twice the blur: level 0 narrows.
  ASSERT_EQ(SxInitGaussKernelBank(1, 6, 1.6f, 0.5f), 0);
  EXPECT_EQ(gGaussKernelBank.sizes[0], 9);  // 6 sqrt(1.56) + 1 = 8.49
  EXPECT_EQ(gGaussKernelBank.sizes[1], 9);
  // No blur left to add: a single tap.
  ASSERT_EQ(SxInitGaussKernelBank(0, 4, 0.5f, 0.5f), 0);
  EXPECT_EQ(gGaussKernelBank.count, 4u);
  EXPECT_EQ(gGaussKernelBank.sizes[0], 1);
  EXPECT_EQ(gGaussKernelBank.kernels[0][0], 1.0f);

  SxReleaseGaussKernelBank();
  EXPECT_EQ(gGaussKernelBank.count, 0u);
  EXPECT_EQ(gGaussKernelBank.sizes, nullptr);
  EXPECT_EQ(gGaussKernelBank.kernels, nullptr);
}

TEST_F(FeatKernelBankTest, BadArgumentsLeaveTheBank) {
  ASSERT_EQ(SxInitGaussKernelBank(0, 6, 1.6f, 0.5f), 0);
  const ST_GaussKernelBank before = gGaussKernelBank;
  struct row {
    int imgDbl, n;
    float sigma, sigmaInit;
  };
  const std::vector<row> table = {
      {0, 3, 1.6f, 0.5f},    {0, 6, 0.0f, 0.5f}, {0, 6, 1.6f, 0.0f}, {0, 6, NAN, 0.5f},
      {1, 6, 0.9f, 0.5f},    // 0.81 - 4 x 0.25 < 0: the root of a negative
      {0, 6, 0.4f, 0.5f},    // 0.16 - 0.25 < 0
      {0, 6, 20000.0f, 0.5f},  // widths beyond 16 bits
  };
  for (const auto& r : table) {
    EXPECT_EQ(SxInitGaussKernelBank(r.imgDbl, r.n, r.sigma, r.sigmaInit), -1) << r.n << " " << r.sigma;
    EXPECT_EQ(gGaussKernelBank.count, before.count);
    EXPECT_EQ(gGaussKernelBank.sizes, before.sizes);
    EXPECT_EQ(gGaussKernelBank.kernels, before.kernels);
  }
  EXPECT_EQ(SxInitGaussKernelBank(0, 6, 0.9f, 0.5f), 0);  // without doubling 0.81 - 0.25 > 0
}

TEST_F(FeatKernelBankTest, HeapFailuresEmptyTheBank) {
  const auto op = [] {
    const int rc = SxInitGaussKernelBank(0, 6, 1.6f, 0.5f);
    if (rc != 0) {
      EXPECT_EQ(rc, -2);
      EXPECT_EQ(gGaussKernelBank.count, 0u);
      EXPECT_EQ(gGaussKernelBank.kernels, nullptr);
    }
    SxReleaseGaussKernelBank();
    return rc == 0;
  };
  uint64_t count = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(op, primkit::on_fault::must_fail, &count));
  EXPECT_EQ(count, 8u);  // two arrays and six kernels
}

}  // namespace
