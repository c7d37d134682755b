// Local mean and variance, the Sauvola-form local threshold and the
// mean-offset threshold: exact window sums by brute force with the same
// single-precision formulas, worked values, refusals, inner failures and
// allocation faults.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;

class LocalStatsTest : public primkit::prim_test {};
class LocalThresholdTest : public primkit::prim_test {};

// Window sums of the pixels and of their squares over reflect-101 padding,
// exact in 64 bits.
struct sums {
  // s holds the sums of the pixels, q the sums of their squares, one entry per source pixel.
  image<int64_t> s, q;
};

// Runs the reference window twice over a 64-bit copy of the source, once for each kind of sum, so
// squares of 8-bit pixels cannot overflow.
sums ref_sums(const image<uint8_t>& src, int r) {
  const auto wide = primkit::convert<int64_t>(src);
  const auto sum_of = [](bool squares) {
    // Captures the flag by value: the returned function is called after sum_of has returned, when
    // its parameter no longer exists.
    return [squares](const std::vector<int64_t>& w) {
      int64_t t = 0;
      for (int64_t v : w) t += squares ? v * v : v;
      return t;
    };
  };
  return {primkit::ref::window<int64_t>(wide, r, r, BORDER_MODE_REFLECT101, int64_t{0}, sum_of(false)),
          primkit::ref::window<int64_t>(wide, r, r, BORDER_MODE_REFLECT101, int64_t{0}, sum_of(true))};
}

// Mean and variance from exact sums by the library's single-precision
// formulas (the running sums are exact while they stay below 2^24).
void ref_mean_var(const image<uint8_t>& src, int r, image<float>* mean, image<float>* var) {
  const auto t = ref_sums(src, r);
  // S is the pixel count of the window. For r = 1 it is 9, giving invS = 1/9 and invN = 1/72. r
  // must be at least 1, because S - 1 is 0 for a one-pixel window.
  const float S = static_cast<float>((2 * r + 1) * (2 * r + 1));
  const float invS = 1.0f / S, invN = 1.0f / ((S - 1.0f) * S);
  *mean = image<float>(src.rows, src.cols);
  *var = image<float>(src.rows, src.cols);
  for (size_t i = 0; i < src.size(); ++i) {
    const auto sum = static_cast<float>(t.s.px[i]), sq = static_cast<float>(t.q.px[i]);
    mean->px[i] = sum * invS;
    // Sample variance, (n * sum of squares - square of the sum) / (n * (n - 1)). One 255 among
    // eight zeros gives (65025 * 9 - 65025) / 72 = 7225. The products can round in single
    // precision, so keep this order of operations: the tests compare bit for bit at small radii.
    var->px[i] = (sq * S - sum * sum) * invN;
  }
}

image<uint8_t> complement(const image<uint8_t>& s) {
  image<uint8_t> c = s;
  for (auto& p : c.px) p = static_cast<uint8_t>(255 - p);
  return c;
}

// With invert 1 the source is complemented first, and both the statistics and the final comparison
// use the complement.
image<uint8_t> ref_threshold(const image<uint8_t>& src, unsigned invert, int r, float k) {
  const auto work = invert == 1 ? complement(src) : src;
  image<float> mean, var;
  ref_mean_var(work, r, &mean, &var);
  // 0.0078125 is exactly 1/128, so the threshold is m * (1 - k + k * sd / 128). With m = 100, sd =
  // 64 and k = 0.5 it is 50 + 25 = 75, and pixels below 75 become 255.
  const float a = 1.0f - k, b = k * 0.0078125f;
  image<uint8_t> out(src.rows, src.cols);
  for (size_t i = 0; i < out.size(); ++i) {
    const float m = mean.px[i];
    // The comparison is strict: a pixel equal to its threshold gives 0, which is what keeps an
    // all-zero image at 0.
    out.px[i] = a * m + (b * m) * std::sqrt(var.px[i]) > static_cast<float>(work.px[i]) ? 255 : 0;
  }
  return out;
}

// The flag works the other way round from ref_threshold: here polarity 1 takes the source as it is
// and 0 takes the complement.
image<uint8_t> ref_mean_offset(const image<uint8_t>& src, unsigned polarity, int r, int offset) {
  const auto work = polarity == 1 ? src : complement(src);
  const auto t = ref_sums(work, r);
  const float scale = 1.0f / static_cast<float>((2 * r + 1) * (2 * r + 1));
  image<uint8_t> out(src.rows, src.cols);
  for (size_t i = 0; i < out.size(); ++i) {
    // The mean is truncated to an integer before the offset is added. A mean of 100.9 counts as
    // 100, so with offset 7 a pixel of 107 already becomes 255.
    const int local = std::min(255, static_cast<int>(static_cast<float>(t.s.px[i]) * scale));
    out.px[i] = static_cast<float>(local + offset) <= static_cast<float>(work.px[i]) ? 255 : 0;
  }
  return out;
}

struct dims {
  int rows, cols;
};

// ---- local mean and variance ----

TEST_F(LocalStatsTest, IsolatedPeakHasVarianceExactly7225) {
  // The peak lies at least three pixels from every border, so at radius 1 the reflected padding
  // never brings in a second copy of it.
  const auto peak = primkit::make_points<uint8_t>(7, 9, 0, 255, {{3, 4}});
  image<float> mean(7, 9), var(7, 9);
  ASSERT_EQ(SxLocalMeanStd_u8(peak.data(), 9, 7, 1, mean.data(), var.data()), 0);
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 9; ++x) {
      const bool holds = std::abs(y - 3) <= 1 && std::abs(x - 4) <= 1;
      // The nine windows that hold the peak have mean 255 / 9; the nearest float is expected
      // exactly.
      EXPECT_EQ(mean.at(y, x), holds ? 28.333334f : 0.0f) << y << "," << x;
      EXPECT_EQ(var.at(y, x), holds ? 7225.0f : 0.0f) << y << "," << x;
    }
  // A flat image: the level as its mean, variance exactly 0.
  for (int v : {0, 1, 77, 255}) {
    const image<uint8_t> flat(6, 5, static_cast<uint8_t>(v));
    image<float> m(6, 5), s(6, 5);
    ASSERT_EQ(SxLocalMeanStd_u8(flat.data(), 5, 6, 2, m.data(), s.data()), 0);
    for (size_t i = 0; i < m.size(); ++i) {
      ASSERT_NEAR(m.px[i], v, 1e-4) << v;
      // Exact although the mean above is only near: for a flat window sq * S and sum * sum are the
      // same number, so they round alike and cancel.
      ASSERT_EQ(s.px[i], 0.0f) << v;
    }
  }
}

TEST_F(LocalStatsTest, MatchesExactWindowSums) {
  // Non-square images (columns come first), radii at and beyond the image
  // (folded again) and a padded area beyond 16 bits.
  for (const dims d : {dims{1, 1}, dims{1, 9}, dims{8, 1}, dims{5, 12}, dims{12, 5}, dims{64, 80}, dims{270, 250}})
    for (int r : {1, 2, 5, 13}) {
      // The two largest images, 64x80 and 270x250, run at radius 5 only.
      if (d.rows * d.cols > 5000 && r != 5) continue;
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " r " + std::to_string(r));
      const auto src =
          primkit::make_noise<uint8_t>(static_cast<uint64_t>(d.rows * 3 + d.cols + r), d.rows, d.cols, 0, 255);
      image<float> want_m, want_v;
      ref_mean_var(src, r, &want_m, &want_v);
      image<float> mean(d.rows, d.cols), var(d.rows, d.cols);
      ASSERT_EQ(SxLocalMeanStd_u8(src.data(), d.cols, d.rows, r, mean.data(), var.data()), 0);
      // The largest sum of squares at r = 5 is 121 * 65025 = 7868025, below 2^24 = 16777216, so
      // equality is required. At r = 13 it can reach 729 * 65025 = 47403225, hence the tolerances.
      if (r <= 5) {
        EXPECT_TRUE(images_equal(mean, want_m));
        EXPECT_TRUE(images_equal(var, want_v));
      } else {
        // Sums of squares beyond 2^24 round in the running sums.
        EXPECT_TRUE(primkit::images_near(mean, want_m, 1e-3));
        EXPECT_TRUE(primkit::images_near(var, want_v, 2.0));
      }
    }
}

TEST_F(LocalStatsTest, RefusalsAndMemory) {
  const auto src = primkit::make_noise<uint8_t>(7, 6, 8, 0, 255);
  // Neither a mean nor a variance can be -1, so this fill shows whether a call wrote anything.
  image<float> mean(6, 8, -1.0f), var(6, 8, -1.0f);
  primkit::heap_watch heap;
  EXPECT_EQ(SxLocalMeanStd_u8(src.data(), 8, 6, 1, nullptr, var.data()), -1);
  EXPECT_EQ(SxLocalMeanStd_u8(src.data(), 8, 6, 1, mean.data(), nullptr), -1);
  EXPECT_EQ(SxLocalMeanStd_u8(nullptr, 8, 6, 1, mean.data(), var.data()), -1);
  // A one-pixel window has no variance (0 / 0): refused, not NaN.
  EXPECT_EQ(SxLocalMeanStd_u8(src.data(), 8, 6, 0, mean.data(), var.data()), -1);
  // Squaring hides the sign: (2 * -2 + 1) squared is 9, the same area as radius 1, so the radius
  // itself has to be checked.
  EXPECT_EQ(SxLocalMeanStd_u8(src.data(), 8, 6, -2, mean.data(), var.data()), -1);
  EXPECT_EQ(SxLocalMeanStd_u8(src.data(), -8, 6, 1, mean.data(), var.data()), -1);
  // Padding by the radius on each side would need 80008 * 80006 pixels, about 6.4e9.
  EXPECT_EQ(SxLocalMeanStd_u8(src.data(), 8, 6, 40000, mean.data(), var.data()), -1);  // padded copy beyond 32 bits
  // The refusals so far must come before any allocation. The empty image below is a success that
  // writes nothing and is not part of this count.
  EXPECT_EQ(heap.allocations(), 0u);
  EXPECT_EQ(SxLocalMeanStd_u8(src.data(), 0, 6, 1, mean.data(), var.data()), 0);
  EXPECT_TRUE(images_equal(mean, image<float>(6, 8, -1.0f)));
  EXPECT_TRUE(images_equal(var, image<float>(6, 8, -1.0f)));
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    // Fresh outputs for every run of the sweep, so results of an earlier run cannot be mistaken
    // for writes by a failed one.
    image<float> m(6, 8, -1.0f), v(6, 8, -1.0f);
    const int rc = SxLocalMeanStd_u8(src.data(), 8, 6, 2, m.data(), v.data());
    if (rc != 0) {
      EXPECT_EQ(rc, -2);
      EXPECT_TRUE(images_equal(m, image<float>(6, 8, -1.0f)));
      EXPECT_TRUE(images_equal(v, image<float>(6, 8, -1.0f)));
    }
    return rc == 0;
  }));
}

// ---- thresholds ----

std::vector<image<uint8_t>> threshold_inputs() {
  std::vector<image<uint8_t>> in = {primkit::make_noise<uint8_t>(1, 23, 17, 0, 255),
                                    primkit::make_grating<uint8_t>(56, 56, 35, 8, 30, 220),
                                    primkit::make_noise<uint8_t>(2, 6, 40, 100, 140)};
  image<uint8_t> print;
  // Joins the inputs only when the fingerprint can be loaded; otherwise the tests run on the three
  // synthetic images.
  if (primkit::load_fingerprint("db4b/102_3.pgm", &print)) {
    // The binary-image path runs on a median-filtered sensor window.
    const auto win = primkit::crop(print, 150, 100, 64, 80);
    image<uint8_t> med(64, 80);
    EXPECT_EQ(SxMedianFilter_u8(win.data(), 80, 64, 1, med.data()), 0);
    in.push_back(med);
  }
  return in;
}

TEST_F(LocalThresholdTest, SauvolaFormAgainstExactSums) {
  for (const auto& src : threshold_inputs())
    for (unsigned invert : {1u, 0u})
      for (int r : {5, 1, 3}) {
        for (float k : {0.1f, 0.5f}) {
          SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols) + " invert " + std::to_string(invert) +
                       " r " + std::to_string(r) + " k " + std::to_string(k));
          const auto want = ref_threshold(src, invert, r, k);
          // 9 is neither of the two output values, so a pixel left unwritten shows up in the
          // comparison.
          image<uint8_t> out(src.rows, src.cols, 9);
          ASSERT_EQ(SxLocalThreshold_u8(src.data(), src.cols, src.rows, invert, r, k, out.data()), 0);
          EXPECT_TRUE(images_equal(out, want));
          // Source and output share one buffer here. The result must still match, so no pixel may
          // be overwritten while a later window or comparison needs its old value.
          image<uint8_t> in_place = src;
          ASSERT_EQ(SxLocalThreshold_u8(in_place.data(), src.cols, src.rows, invert, r, k, in_place.data()), 0);
          EXPECT_TRUE(images_equal(in_place, want));
        }
      }
  // Flat images give 0 whichever way: (1 - k) v is below v, and 0 is not
  // above 0.
  for (int v : {0, 60, 255})
    for (unsigned invert : {0u, 1u}) {
      const image<uint8_t> flat(12, 14, static_cast<uint8_t>(v));
      image<uint8_t> out(12, 14, 9);
      ASSERT_EQ(SxLocalThreshold_u8(flat.data(), 14, 12, invert, 5, 0.1f, out.data()), 0);
      EXPECT_TRUE(images_equal(out, image<uint8_t>(12, 14, 0))) << v << " invert " << invert;
    }
  // invert 1: a bright line on a dark field is marked (its complement lies
  // below the local threshold), the field is not.
  const auto line = primkit::make_steps<uint8_t>(20, 21, {10, 10, 10, 240, 10, 10, 10});
  image<uint8_t> out(20, 21);
  ASSERT_EQ(SxLocalThreshold_u8(line.data(), 21, 20, 1, 5, 0.1f, out.data()), 0);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 21; ++x) EXPECT_EQ(out.at(y, x), line.at(y, x) == 240 ? 255 : 0) << y << "," << x;
}

TEST_F(LocalThresholdTest, MeanOffsetAgainstTheDefinition) {
  for (const auto& src : threshold_inputs())
    for (unsigned polarity : {0u, 1u})
      for (int r : {0, 1, 4})
        for (int offset : {-12, 0, 7, INT32_MAX, INT32_MIN}) {
          SCOPED_TRACE(std::to_string(src.rows) + "x" + std::to_string(src.cols) + " polarity " +
                       std::to_string(polarity) + " r " + std::to_string(r) + " offset " + std::to_string(offset));
          // Pixels and means lie in 0 to 255, so an offset of 1000 already turns every pixel to 0
          // and -1000 every pixel to 255. The library call below still gets the unclipped value.
          const int clipped = std::clamp(offset, -1000, 1000);  // same verdicts, no overflow in the reference
          const auto want = ref_mean_offset(src, polarity, r, clipped);
          image<uint8_t> out(src.rows, src.cols, 9);
          ASSERT_EQ(SxMeanOffsetThreshold_u8(src.data(), src.cols, src.rows, polarity, r, offset, out.data()), 0);
          EXPECT_TRUE(images_equal(out, want));
          image<uint8_t> in_place = src;
          ASSERT_EQ(SxMeanOffsetThreshold_u8(in_place.data(), src.cols, src.rows, polarity, r, offset, in_place.data()),
                    0);
          EXPECT_TRUE(images_equal(in_place, want));
        }
  // Offset 0, polarity 1: exactly the pixels not below their local mean.
  const auto src = primkit::make_noise<uint8_t>(8, 15, 13, 0, 255);
  image<uint8_t> mean(15, 13), out(15, 13);
  ASSERT_EQ(SxMeanFilter_u8(src.data(), 13, 15, 2, mean.data()), 0);
  ASSERT_EQ(SxMeanOffsetThreshold_u8(src.data(), 13, 15, 1, 2, 0, out.data()), 0);
  // Ties the threshold to the output of SxMeanFilter_u8, so both must round alike: for a true mean
  // of 100.6, a pixel of 100 passes against 100 but would fail against 101.
  for (size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out.px[i], src.px[i] >= mean.px[i] ? 255 : 0) << i;
}

TEST_F(LocalThresholdTest, RefusalsInnerFailuresAndMemory) {
  const auto src = primkit::make_noise<uint8_t>(3, 10, 12, 0, 255);
  const image<uint8_t> keep(10, 12, 9);
  image<uint8_t> out = keep;
  primkit::heap_watch heap;
  EXPECT_EQ(SxLocalThreshold_u8(src.data(), 12, 10, 2, 5, 0.1f, out.data()), -1);
  EXPECT_EQ(SxLocalThreshold_u8(nullptr, 12, 10, 1, 5, 0.1f, out.data()), -1);
  EXPECT_EQ(SxLocalThreshold_u8(src.data(), 12, 10, 1, 5, 0.1f, nullptr), -1);
  EXPECT_EQ(SxLocalThreshold_u8(src.data(), 12, 10, 1, 0, 0.1f, out.data()), -1);  // no variance in one pixel
  EXPECT_EQ(SxLocalThreshold_u8(src.data(), 12, -10, 1, 5, 0.1f, out.data()), -1);
  EXPECT_EQ(SxMeanOffsetThreshold_u8(src.data(), 12, 10, 2, 1, 0, out.data()), -1);
  EXPECT_EQ(SxMeanOffsetThreshold_u8(nullptr, 12, 10, 1, 1, 0, out.data()), -1);
  EXPECT_EQ(SxMeanOffsetThreshold_u8(src.data(), 12, 10, 1, 1, 0, nullptr), -1);
  EXPECT_EQ(SxMeanOffsetThreshold_u8(src.data(), 12, 10, 1, -1, 0, out.data()), -1);
  EXPECT_EQ(SxMeanOffsetThreshold_u8(src.data(), 12, 10, 1, 65536, 0, out.data()), -1);
  EXPECT_EQ(heap.allocations(), 0u);
  // The inner filters' refusals come back instead of a threshold of
  // unwritten means: a padded copy beyond 32 bits.
  EXPECT_EQ(SxLocalThreshold_u8(src.data(), 12, 10, 1, 40000, 0.1f, out.data()), -3);
  // One below the radius refused above. The return code is the same, but this call comes after the
  // allocation count was checked, so it may allocate before it fails.
  EXPECT_EQ(SxMeanOffsetThreshold_u8(src.data(), 12, 10, 1, 65535, 0, out.data()), -1);
  EXPECT_TRUE(images_equal(out, keep));

  uint64_t n = 0;
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] {
        image<uint8_t> o = keep;
        const int rc = SxLocalThreshold_u8(src.data(), 12, 10, 1, 5, 0.1f, o.data());
        if (rc != 0) {
          // Both codes are accepted because the failed allocation may be the function's own or one
          // inside the statistics call.
          EXPECT_TRUE(rc == -2 || rc == -3) << rc;
          EXPECT_TRUE(images_equal(o, keep));
        }
        return rc == 0;
      },
      primkit::on_fault::must_fail, &n));
  // Pins the exact count, so adding or dropping a buffer in either function means changing this
  // number.
  EXPECT_EQ(n, 5u);  // work image, mean, variance, then the statistics' padded copy and column sums
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    image<uint8_t> o = keep;
    const int rc = SxMeanOffsetThreshold_u8(src.data(), 12, 10, 0, 2, 5, o.data());
    if (rc != 0) {
      // Unlike the Sauvola form above, every allocation failure here must come back as -2.
      EXPECT_EQ(rc, -2);
      EXPECT_TRUE(images_equal(o, keep));
    }
    return rc == 0;
  }));
}

}  // namespace
