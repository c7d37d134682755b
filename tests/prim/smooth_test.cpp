// Gaussian smoothing by box passes and by kernels; mean, median, mirror
// padding and smoothing by type.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "image_filters.h"
#include "prim/st_image_util.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;
using primkit::images_near;
using primkit::lib_log_capture;
using primtest::make_st;
using primtest::read_st;
using primtest::st_ptr;

// Runs the smoothing filters on small synthetic images and compares them with references written
// from the definition. The float filters take image structs, which make_st fills and read_st reads
// back; the byte filters work on bare pixel buffers. Float results meet a double-precision
// reference within a tolerance, or running_box to the last bit, while byte results must match
// exactly. Further tests pin return codes, log records and allocation counts, and check that a
// failed call leaves the images as they were. Some functions write into their source too, so tests
// that call them repeatedly restore the images between runs.
class BoxPassTest : public primkit::prim_test {};
class GaussByBoxTest : public primkit::prim_test {};
class GaussSmoothTest : public primkit::prim_test {};
class MeanMedianTest : public primkit::prim_test {};

// ---- references ----

// 1/n rounded to six decimals, then to single precision.
float recip6(int n) {
  // Goes through decimal text so that the value is rounded twice, first to six decimals and then
  // to float. For n = 9 the text is 0.111111, so nine ones sum to 0.999999 rather than 1; 1.0f / 9
  // would not reproduce that.
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", 1.0 / n);
  return std::strtof(text, nullptr);
}

// One box pass from the definition: the sum over the part of the window
// inside the image times the six-decimal reciprocal of its pixel count.
image<double> ref_box(const image<double>& s, int w) {
  // Width 0 or 1 means no smoothing, so the input comes back unchanged, without a multiplication.
  if (w <= 1) return s;
  const int r = w / 2;
  image<double> d(s.rows, s.cols);
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      double sum = 0;
      int count = 0;
      // The window is clipped to the image instead of padded, and count follows the clipping. With
      // w = 3 a corner keeps 2 x 2 = 4 pixels and uses 0.250000, an edge keeps 6 and uses
      // 0.166667, and the interior keeps 9.
      for (int i = std::max(0, y - r); i <= std::min(s.rows - 1, y + r); ++i)
        for (int j = std::max(0, x - r); j <= std::min(s.cols - 1, x + r); ++j) {
          sum += s.at(i, j);
          ++count;
        }
      d.at(y, x) = sum * recip6(count);
    }
  return d;
}

// Each pass feeds the next, so the order of the widths matters near the borders, where windows
// shrink. An empty list returns the input, which is what the plans without passes rely on.
image<double> ref_passes(image<double> s, const std::vector<int>& widths) {
  for (int w : widths) s = ref_box(s, w);
  return s;
}

// The window sum on reflect-101 padding, and the library's mean from it
// (the running float sums hold whole numbers exactly at these sizes).
image<uint8_t> ref_mean(const image<uint8_t>& s, int r) {
  const int n = 2 * r + 1;
  const float scale = 1.0f / static_cast<float>(n * n);
  return primkit::ref::window<uint8_t>(s, r, r, BORDER_MODE_REFLECT101, uint8_t{0}, [&](std::vector<uint8_t>& w) {
    long sum = 0;
    for (uint8_t v : w) sum += v;
    // The product is formed in float and then truncated, not rounded, so a scale slightly below 1
    // / (n * n) can cost a whole grey level. With r = 5 a flat image of 2 gives 242 * (1/121),
    // just under 2, and ends as 1. The min keeps the cast to a byte within range.
    const float v = static_cast<float>(sum) * scale;
    return static_cast<uint8_t>(std::min(255, static_cast<int>(v)));
  });
}

image<uint8_t> ref_median(const image<uint8_t>& s, int r) {
  return primkit::ref::window<uint8_t>(s, r, r, BORDER_MODE_REFLECT101, uint8_t{0}, [](std::vector<uint8_t>& w) {
    // The window has (2r + 1)^2 values, an odd number, so there is a single middle one and nothing
    // to average: index 4 of 9 for r = 1. nth_element reorders the values, hence the non-const
    // parameter.
    std::nth_element(w.begin(), w.begin() + static_cast<long>(w.size() / 2), w.end());
    return w[w.size() / 2];
  });
}

// One box pass in the library's running order, one row at a time: column
// sums with the line entering minus the one leaving added, then the row sum
// likewise, times the reciprocal of the window's pixel count.
image<float> running_box(const image<float>& s, int w) {
  const int r = w / 2, H = s.rows, W = s.cols;
  image<float> d(H, W);
  std::vector<float> col(static_cast<size_t>(W), 0.0f);
  for (int x = 0; x < W; ++x) {
    // Starts the column sums for output row 0, whose window covers rows 0 to r only. The y < H
    // test stops the sum early when the image is shorter than half the window.
    col[static_cast<size_t>(x)] = s.at(0, x);
    for (int y = 1; y <= r && y < H; ++y) col[static_cast<size_t>(x)] += s.at(y, x);
  }
  // A null pointer stands for a line outside the image. When both lines exist their difference is
  // formed before it meets the accumulator; in float, (acc + in) - out can round differently and
  // would break the bit-exact comparison.
  const auto step = [](float acc, const float* in, const float* out) {
    if (in != nullptr && out != nullptr) return acc + (*in - *out);
    if (in != nullptr) return acc + *in;
    if (out != nullptr) return acc - *out;
    return acc;
  };
  for (int y = 0; y < H; ++y) {
    // Slides each column sum down by one row. With w = 3, moving to row 2 brings in row 3 and
    // drops row 0; near the top nothing leaves yet and near the bottom nothing enters.
    if (y > 0)
      for (int x = 0; x < W; ++x)
        col[static_cast<size_t>(x)] = step(col[static_cast<size_t>(x)], y + r < H ? &s.at(y + r, x) : nullptr,
                                           y - r - 1 >= 0 ? &s.at(y - r - 1, x) : nullptr);
    const int rowsIn = std::min(H - 1, y + r) - std::max(0, y - r) + 1;
    // The row sum is rebuilt from the column sums at the start of each row, so its rounding does
    // not carry over to the next row. The column sums do carry theirs down the image, and both
    // habits have to stay for the results to agree to the bit.
    float S = col[0];
    for (int x = 1; x <= r && x < W; ++x) S += col[static_cast<size_t>(x)];
    for (int x = 0; x < W; ++x) {
      if (x > 0)
        S = step(S, x + r < W ? &col[static_cast<size_t>(x + r)] : nullptr,
                 x - r - 1 >= 0 ? &col[static_cast<size_t>(x - r - 1)] : nullptr);
      const int colsIn = std::min(W - 1, x + r) - std::max(0, x - r) + 1;
      // The two side counts are multiplied first and the reciprocal is taken once. Scaling by rows
      // and columns separately would round twice and give other values.
      d.at(y, x) = S * recip6(rowsIn * colsIn);
    }
  }
  return d;
}

// ---- the box pass ----

TEST_F(BoxPassTest, TabulatedReciprocalsOnAFlatImage) {
  struct row {
    int rows, cols, window;
    int y, x, count;  // a pixel and the pixel count of its shrunk window
  };
  // Counts are the product of the clipped sides. In the 12 x 12 image with window 9, pixel (0, 11)
  // sees rows 0 to 4 and columns 7 to 11, so 25; in the 11 x 11 image with window 5, pixel (0, 1)
  // sees 3 rows and 4 columns, so 12.
  const std::vector<row> table = {
      {7, 6, 3, 0, 0, 4},  {7, 6, 3, 6, 5, 4},  {7, 6, 3, 0, 2, 6},  {7, 6, 3, 3, 0, 6}, {7, 6, 3, 3, 3, 9},
      {11, 11, 5, 5, 5, 25}, {11, 11, 5, 0, 0, 9}, {11, 11, 5, 0, 1, 12}, {11, 11, 5, 1, 1, 16},
      {12, 12, 7, 6, 6, 49}, {12, 12, 9, 6, 6, 81}, {12, 12, 9, 0, 11, 25},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(std::to_string(r.rows) + "x" + std::to_string(r.cols) + " window " + std::to_string(r.window));
    st_ptr src = make_st(primkit::make_flat<float>(r.rows, r.cols, 1.0f));
    st_ptr dst = primtest::make_blank(r.rows, r.cols, DEPTH_32F);
    ASSERT_EQ(SxBoxPass_f32(src.get(), dst.get(), static_cast<uint16_t>(r.window)), 0);
    const float got = read_st<float>(dst.get()).at(r.y, r.x);
    // On an image of ones the window sum is the count itself, held exactly in float, so exact
    // equality tests the reciprocal alone.
    EXPECT_EQ(got, static_cast<float>(r.count) * recip6(r.count)) << r.y << ", " << r.x;
  }
  // The interior of a flat 1.0 image is 9 x 0.111111, just below 1.
  st_ptr src = make_st(primkit::make_flat<float>(5, 5, 1.0f));
  st_ptr dst = primtest::make_blank(5, 5, DEPTH_32F);
  ASSERT_EQ(SxBoxPass_f32(src.get(), dst.get(), 3), 0);
  const auto out = read_st<float>(dst.get());
  EXPECT_EQ(out.at(2, 2), 0.999999f);
  EXPECT_LT(out.at(2, 2), 1.0f);
  EXPECT_EQ(out.at(0, 0), 1.0f);
  EXPECT_EQ(out.at(0, 2), 6.0f * 0.166667f);
}

TEST_F(BoxPassTest, ShrinkingWindowsAgainstTheDefinition) {
  struct dims {
    int rows, cols;
  };
  // Includes images narrower or shorter than the window (clipped windows).
  for (const dims d : {dims{1, 1}, dims{1, 9}, dims{9, 1}, dims{2, 3}, dims{4, 4}, dims{8, 13}, dims{23, 17}})
    for (int w : {3, 5, 7, 9}) {
      SCOPED_TRACE(std::to_string(d.rows) + "x" + std::to_string(d.cols) + " window " + std::to_string(w));
      const auto in = primkit::make_noise<float>(static_cast<uint64_t>(d.rows * 100 + d.cols + w), d.rows, d.cols, 0, 1);
      st_ptr src = make_st(in);
      st_ptr dst = primtest::make_blank(d.rows, d.cols, DEPTH_32F);
      ASSERT_EQ(SxBoxPass_f32(src.get(), dst.get(), static_cast<uint16_t>(w)), 0);
      // The reference sums in double and the library in float, so a small tolerance is needed
      // here. Bit-exact agreement is checked separately against running_box.
      EXPECT_TRUE(images_near(read_st<float>(dst.get()), ref_box(primkit::convert<double>(in), w), 2e-6));
      EXPECT_TRUE(images_equal(read_st<float>(src.get()), in));  // the source is left alone
    }
}

TEST_F(BoxPassTest, RunningSumsFormTheDifferenceFirst) {
  // Every third value is 2^20, the rest multiples of 1/8: each width-3
  // window holds one large value, so its sum is exact in single precision
  // when the value entering and the one leaving are subtracted first, and
  // loses its last bit at many positions when the entering one is added to
  // the running sum first.
  constexpr float kBig = 1048576.0f;
  primkit::rng g(17);
  std::vector<float> line(40);
  // Near 2^20 a float steps by 1/8, so one large value plus two eighths is exact. The entering and
  // leaving values are three apart, hence both large or both small, and their difference is exact
  // too. Adding an entering 2^20 first would lift the sum past 2^21, where the step is 1/4 and an
  // odd eighth is lost.
  for (size_t i = 0; i < line.size(); ++i) line[i] = i % 3 == 0 ? kBig : static_cast<float>(g.uniform(0, 7)) / 8;
  for (bool across_rows : {false, true}) {
    SCOPED_TRACE(across_rows ? "down a column" : "along a row");
    const int n = static_cast<int>(line.size());
    // The image is one pixel wide across the direction under test, so the window holds at most
    // three pixels and only one of the two running sums, down the columns or along the row, does
    // any sliding.
    const image<float> in = across_rows ? image<float>(n, 1, line) : image<float>(1, n, line);
    st_ptr src = make_st(in);
    st_ptr dst = primtest::make_blank(in.rows, in.cols, DEPTH_32F);
    ASSERT_EQ(SxBoxPass_f32(src.get(), dst.get(), 3), 0);
    const auto out = read_st<float>(dst.get());
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      const int lo = std::max(0, i - 1), hi = std::min(n - 1, i + 1);
      for (int j = lo; j <= hi; ++j) sum += line[static_cast<size_t>(j)];
      const float want = static_cast<float>(sum) * recip6(hi - lo + 1);
      ASSERT_EQ(across_rows ? out.at(i, 0) : out.at(0, i), want) << "position " << i;
    }
  }
}

TEST_F(BoxPassTest, EveryRowBlockAndWidthAgreesToTheBit) {
  // Heights reach blocks of eight and four rows and the rows left over;
  // widths below, at and off multiples of four and narrower than the window.
  for (int rows = 1; rows <= 19; ++rows)
    for (int cols : {1, 3, 4, 5, 7, 12, 13, 36})
      for (int w : {3, 5, 9}) {
        SCOPED_TRACE(std::to_string(rows) + "x" + std::to_string(cols) + " window " + std::to_string(w));
        const auto in = primkit::make_noise<float>(static_cast<uint64_t>(rows * 1000 + cols * 10 + w), rows, cols, 0, 255);
        st_ptr src = make_st(in);
        st_ptr dst = primtest::make_blank(rows, cols, DEPTH_32F);
        ASSERT_EQ(SxBoxPass_f32(src.get(), dst.get(), static_cast<uint16_t>(w)), 0);
        // Exact equality is possible because running_box repeats the same float operations in the
        // same order. Changing the order of additions in either one breaks this test even where
        // the result is just as accurate.
        ASSERT_TRUE(images_equal(read_st<float>(dst.get()), running_box(in, w)));
      }
}

TEST_F(BoxPassTest, CopiesRefusalsAndMemory) {
  const auto in = primkit::make_noise<float>(3, 6, 5, 0, 1);
  st_ptr src = make_st(in);
  for (uint16_t w : {uint16_t{0}, uint16_t{1}}) {
    st_ptr dst = primtest::make_blank(6, 5, DEPTH_32F);
    ASSERT_EQ(SxBoxPass_f32(src.get(), dst.get(), w), 0);
    EXPECT_TRUE(images_equal(read_st<float>(dst.get()), in));
  }
  // The destination holds a known value, 7, so that the check after the refusals can show that
  // none of them wrote to it.
  st_ptr dst = make_st(primkit::make_flat<float>(6, 5, 7.0f));
  st_ptr other = primtest::make_blank(5, 6, DEPTH_32F);
  st_ptr bytes = primtest::make_blank(6, 5, DEPTH_8U);
  lib_log_capture log(2, 5);
  // Windows beyond the reciprocal table or of even width, shared or
  // mismatched images.
  for (uint16_t w : {uint16_t{2}, uint16_t{4}, uint16_t{10}, uint16_t{11}, uint16_t{65535}})
    EXPECT_EQ(SxBoxPass_f32(src.get(), dst.get(), w), -1) << w;
  EXPECT_EQ(SxBoxPass_f32(src.get(), src.get(), 3), -1);
  EXPECT_EQ(SxBoxPass_f32(src.get(), other.get(), 3), -1);
  EXPECT_EQ(SxBoxPass_f32(src.get(), bytes.get(), 3), -1);
  EXPECT_EQ(SxBoxPass_f32(nullptr, dst.get(), 3), -1);
  // One record for each refused call: five widths, then the shared image, the swapped size, the
  // wrong depth and the null source.
  EXPECT_EQ(log.records().size(), 9u);
  EXPECT_TRUE(images_equal(read_st<float>(dst.get()), primkit::make_flat<float>(6, 5, 7.0f)));
  EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
    // A run that succeeds leaves smoothed pixels in dst, so it is refilled before each run;
    // otherwise the check for an untouched destination would compare against the result of an
    // earlier run.
    primtest::write_packed(dst.get(), primkit::make_flat<float>(6, 5, 7.0f));
    const int rc = SxBoxPass_f32(src.get(), dst.get(), 3);
    if (rc != 0) {
      EXPECT_EQ(rc, -2);
      EXPECT_TRUE(images_equal(read_st<float>(dst.get()), primkit::make_flat<float>(6, 5, 7.0f)));
    }
    return rc == 0;
  }));
}

// ---- Gaussian smoothing by box passes ----

struct plan_case {
  int blurMode, level;
  std::vector<int> widths;  // the passes, in order
};

// Lists the expected passes for each pair of blur mode and level. Modes 0 and 16 have plans of
// their own, while 1, 7 and -3 stand for other values and share one. In mode 16 levels 0 and 5
// have no passes at all, so the output there is a plain copy.
std::vector<plan_case> plan_cases() {
  const std::vector<int> none, p3333{3, 3, 3, 3}, p3335{3, 3, 3, 5}, p335{3, 3, 5}, p333{3, 3, 3};
  std::vector<plan_case> cases;
  const std::vector<std::vector<int>> mode0 = {p3333, p3335, p335, p335, p335, p335};
  const std::vector<std::vector<int>> mode16 = {none, p3335, p335, p335, p335, none};
  const std::vector<std::vector<int>> other = {p3333, p333, p333, p335, p335, p335};
  for (int level = 0; level < 6; ++level) {
    cases.push_back({0, level, mode0[static_cast<size_t>(level)]});
    cases.push_back({16, level, mode16[static_cast<size_t>(level)]});
    for (int mode : {1, 7, -3}) cases.push_back({mode, level, other[static_cast<size_t>(level)]});
  }
  return cases;
}

// Two impulses, one in the middle and one on the border.
image<float> impulses() {
  // The odd sides put (7, 6) in the exact middle. The impulse at (0, 1) lies where windows are
  // clipped at the top and left, so the shrunken pixel counts take part in the result as well.
  image<float> im(15, 13, 0.0f);
  im.at(7, 6) = 1.0f;
  im.at(0, 1) = 0.5f;
  return im;
}

TEST_F(GaussByBoxTest, PlansAndWhatTheSourceHoldsAfterwards) {
  const image<float> in = impulses();
  for (const auto& c : plan_cases()) {
    SCOPED_TRACE("blur mode " + std::to_string(c.blurMode) + " level " + std::to_string(c.level));
    st_ptr src = make_st(in);
    st_ptr dst = primtest::make_blank(in.rows, in.cols, DEPTH_32F);
    ASSERT_EQ(SxGaussianSmoothByBox(src.get(), dst.get(), c.level, c.blurMode), 1);
    const auto out = read_st<float>(dst.get());
    const auto after = read_st<float>(src.get());
    // The rounding errors of up to four float passes add up, so the comparison with the
    // double-precision reference allows a tolerance.
    EXPECT_TRUE(images_near(out, ref_passes(primkit::convert<double>(in), c.widths), 2e-7));
    // The passes ping-pong through the source.
    switch (c.widths.size()) {
      case 0:
        EXPECT_TRUE(images_equal(after, in));
        EXPECT_TRUE(images_equal(out, in));
        break;
      case 3:
        EXPECT_TRUE(images_near(after, ref_passes(primkit::convert<double>(in), {c.widths[0], c.widths[1]}), 2e-7));
        break;
      default:
        EXPECT_TRUE(images_equal(after, out));
        break;
    }
    // The same image as source and destination gives the same result.
    st_ptr same = make_st(in);
    ASSERT_EQ(SxGaussianSmoothByBox(same.get(), same.get(), c.level, c.blurMode), 1);
    EXPECT_TRUE(images_equal(read_st<float>(same.get()), out));
  }
}

TEST_F(GaussByBoxTest, RefusalsLeaveBothImagesAlone) {
  const image<float> in = impulses();
  st_ptr src = make_st(in);
  st_ptr dst = make_st(primkit::make_flat<float>(in.rows, in.cols, 3.0f));
  st_ptr small = primtest::make_blank(4, 4, DEPTH_32F);
  {
    lib_log_capture log(1, 5);
    // This function returns 1 on success and 0 on refusal, unlike SxBoxPass_f32 and
    // SxGaussianSmooth, which return 0 on success and a negative code on failure. Levels run from
    // 0 to 5, so -1 and 6 are the nearest values outside.
    for (int level : {-1, 6, 1000}) EXPECT_EQ(SxGaussianSmoothByBox(src.get(), dst.get(), level, 0), 0) << level;
    EXPECT_EQ(SxGaussianSmoothByBox(src.get(), small.get(), 1, 0), 0);
    EXPECT_EQ(SxGaussianSmoothByBox(nullptr, dst.get(), 1, 0), 0);
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 5u);
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e));
    EXPECT_EQ(e.func, "SxGaussianSmoothByBox");
    EXPECT_EQ(e.message, "SxGaussianSmoothByBox...level out of range, level = -1");
  }
  EXPECT_TRUE(images_equal(read_st<float>(src.get()), in));
  EXPECT_TRUE(images_equal(read_st<float>(dst.get()), primkit::make_flat<float>(in.rows, in.cols, 3.0f)));
  // Memory is taken before the first pass: a failure changes nothing.
  uint64_t count = 0;
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] {
        const int rc = SxGaussianSmoothByBox(src.get(), dst.get(), 2, 0);
        if (rc == 0) {
          EXPECT_TRUE(images_equal(read_st<float>(src.get()), in));
          EXPECT_TRUE(images_equal(read_st<float>(dst.get()), primkit::make_flat<float>(in.rows, in.cols, 3.0f)));
          // The callback reports success as true, so the return code is translated here instead of
          // being passed on.
          return false;
        }
        // Put both back for the next run.
        primtest::write_packed(src.get(), in);
        primtest::write_packed(dst.get(), primkit::make_flat<float>(in.rows, in.cols, 3.0f));
        return rc == 1;
      },
      primkit::on_fault::must_fail, &count));
  EXPECT_EQ(count, 3u);  // the temporary image's header and data, the column sums
}

// ---- the kernel Gaussian ----

// The kernel from its definition: exp(-d^2 / (2 sigma^2)), normalised.
std::vector<double> ref_taps(int index) {
  // Variances of successive Gaussians add, so smoothing by sqrt(1.6^2 - 1) takes a sigma of 1 to
  // 1.6. For index 1 and up the same rule takes 1.6 * 2^((index - 1) / 3) to a sigma 2^(1/3) times
  // larger.
  const double s0 = std::sqrt(1.6 * 1.6 - 1);
  const double sigma = index == 0 ? s0 : 1.6 * std::pow(2.0, (index - 1) / 3.0) * std::sqrt(std::pow(2.0, 2.0 / 3) - 1);
  // The kernel reaches three sigmas to each side, rounded to the nearest integer. Index 0 has
  // sigma about 1.249, so h = 4 and 9 taps; index 5 has about 3.09, so h = 9 and 19 taps.
  const int h = static_cast<int>(std::lround(3 * sigma));
  std::vector<double> t;
  double sum = 0;
  for (int d = -h; d <= h; ++d) {
    t.push_back(std::exp(-d * d / (2 * sigma * sigma)));
    sum += t.back();
  }
  for (auto& v : t) v /= sum;
  return t;
}

image<double> ref_gauss(const image<double>& s, int index) {
  const auto t = ref_taps(index);
  const int h = static_cast<int>(t.size() / 2);
  image<double> m(s.rows, s.cols), d(s.rows, s.cols);
  for (int y = 0; y < s.rows; ++y)
    for (int x = 0; x < s.cols; ++x) {
      double a = 0, w = 0;
      for (int k = -h; k <= h; ++k)
        if (x + k >= 0 && x + k < s.cols) {
          a += t[static_cast<size_t>(k + h)] * s.at(y, x + k);
          w += t[static_cast<size_t>(k + h)];
        }
      // Along rows, the sum is divided by the weight that fell inside the image wherever the
      // kernel crosses a border. In the interior the taps already sum to 1. In an image narrower
      // than the kernel no column counts as interior.
      m.at(y, x) = x >= h && x < s.cols - h ? a : a / w;
    }
  // Columns: only a noticeable loss of weight is made up for.
  for (int y = 0; y < s.rows; ++y) {
    double w = 0;
    for (int k = -h; k <= h; ++k)
      if (y + k >= 0 && y + k < s.rows) w += t[static_cast<size_t>(k + h)];
    for (int x = 0; x < s.cols; ++x) {
      double a = 0;
      for (int k = -h; k <= h; ++k)
        if (y + k >= 0 && y + k < s.rows) a += t[static_cast<size_t>(k + h)] * m.at(y + k, x);
      // Down columns a loss of less than one percent is left in place. With kernel 0, row 3 of a
      // tall image misses one tap, keeps a weight of about 0.998 and is not corrected; row 2
      // misses two, keeps about 0.980 and is divided by it. Normalising as the rows do would
      // differ from the library at such rows.
      d.at(y, x) = w > 0.99 ? a : a / w;
    }
  }
  return d;
}

TEST_F(GaussSmoothTest, KernelsSizesAndBordersAgainstTheDefinition) {
  // The tap counts are written out so that the formula in ref_taps is itself checked before it
  // serves as the reference.
  const int sizes[6] = {9, 9, 11, 13, 15, 19};
  for (int index = 0; index < 6; ++index) {
    SCOPED_TRACE("kernel " + std::to_string(index));
    ASSERT_EQ(ref_taps(index).size(), static_cast<size_t>(sizes[index]));
    // An impulse shows the kernel's support and weights.
    image<float> in(41, 43, 0.0f);
    // The impulse sits at the centre, 20 rows and 21 columns from the borders, further than the
    // largest half width of 9, so its whole response fits in the image.
    in.at(20, 21) = 1.0f;
    st_ptr src = make_st(in);
    st_ptr dst = primtest::make_blank(41, 43, DEPTH_32F);
    ASSERT_EQ(SxGaussianSmooth(src.get(), dst.get(), index), 0);
    const auto out = read_st<float>(dst.get());
    const int h = sizes[index] / 2;
    EXPECT_GT(out.at(20, 21 + h), 0.0f);
    EXPECT_EQ(out.at(20, 21 + h + 1), 0.0f);
    EXPECT_EQ(out.at(20 - h - 1, 21), 0.0f);
    EXPECT_TRUE(images_near(out, ref_gauss(primkit::convert<double>(in), index), 1e-7));
    // Noise, with images narrower than the kernel too.
    for (auto [rows, cols] : {std::pair{30, 27}, std::pair{12, 5}, std::pair{3, 40}, std::pair{1, 1}}) {
      const auto noise = primkit::make_noise<float>(static_cast<uint64_t>(rows + cols + index), rows, cols, 0, 1);
      st_ptr s = make_st(noise);
      st_ptr d = primtest::make_blank(rows, cols, DEPTH_32F);
      ASSERT_EQ(SxGaussianSmooth(s.get(), d.get(), index), 0);
      EXPECT_TRUE(images_near(read_st<float>(d.get()), ref_gauss(primkit::convert<double>(noise), index), 2e-6))
          << rows << "x" << cols;
      // In place gives the same.
      ASSERT_EQ(SxGaussianSmooth(s.get(), s.get(), index), 0);
      // The in-place call overwrites s, so it has to come after d was computed from the untouched
      // source.
      EXPECT_TRUE(images_equal(read_st<float>(s.get()), read_st<float>(d.get())));
    }
  }
}

TEST_F(GaussSmoothTest, RefusalsAndMemoryFailures) {
  const auto in = primkit::make_noise<float>(4, 12, 14, 0, 1);
  st_ptr src = make_st(in);
  st_ptr dst = make_st(primkit::make_flat<float>(12, 14, 5.0f));
  {
    lib_log_capture log(2, 5);
    EXPECT_EQ(SxGaussianSmooth(src.get(), dst.get(), 6), -1);
    EXPECT_EQ(SxGaussianSmooth(src.get(), dst.get(), -1), -1);
    EXPECT_EQ(SxGaussianSmooth(nullptr, dst.get(), 0), -1);
    EXPECT_EQ(log.records().size(), 3u);
  }
  // Each buffer's failure has its own record after the allocator's.
  const std::vector<std::string> named = {"SxGaussianSmooth...SxSafeAlloc return pKernel == NULL",
                                          "SxGaussianSmooth...SxSafeAlloc return pImg == NULL",
                                          "SxGaussianSmooth...SxSafeAlloc return pTemp == NULL"};
  for (uint64_t k = 1; k <= 3; ++k) {
    lib_log_capture log(2, 5);
    primkit::heap_watch w;
    // The call makes three allocations and k picks the one that fails. The setting goes back to 0
    // right after the call, before the log is read.
    trusty::host::heap_fail_nth(k);
    EXPECT_EQ(SxGaussianSmooth(src.get(), dst.get(), 2), -1);
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(w.new_blocks(), 0);
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 2u);
    // Calling rfind with position 0 tests for a prefix; the size that follows in the message is
    // left unchecked. The second record then shows which buffer failed, which also fixes the order
    // of allocation: kernel, image, temporary.
    EXPECT_EQ(texts[0].rfind("SxSafeAlloc...udata == NULL, size = ", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1], named[static_cast<size_t>(k - 1)]);
    EXPECT_TRUE(images_equal(read_st<float>(dst.get()), primkit::make_flat<float>(12, 14, 5.0f)));
  }
}

// ---- mean, median, mirror padding ----

std::vector<image<uint8_t>> filter_inputs() {
  std::vector<image<uint8_t>> v;
  struct dims {
    int rows, cols;
  };
  for (const dims d : {dims{1, 1}, dims{1, 7}, dims{7, 1}, dims{2, 2}, dims{3, 5}, dims{16, 19}})
    v.push_back(primkit::make_noise<uint8_t>(static_cast<uint64_t>(d.rows * 50 + d.cols), d.rows, d.cols, 0, 255));
  v.push_back(primkit::make_steps<uint8_t>(12, 12, {0, 255, 40, 200}));
  image<uint8_t> print;
  // The fingerprint crop joins only when its file loads, so the tests also run without the data
  // set.
  if (primkit::load_fingerprint("uareu/f01_1.pgm", &print)) v.push_back(primkit::crop(print, 140, 110, 40, 36));
  return v;
}

using filter_fn = int (*)(const uint8_t*, int, int, uint16_t, uint8_t*);

// Lets the mean and the median share their tests. The filters take columns before rows, the
// reverse of SxMirrorPad_u8 and SxSmoothByType_u8, and a radius rather than a window width.
struct filter_case {
  const char* name;
  filter_fn fn;
  image<uint8_t> (*ref)(const image<uint8_t>&, int);
  // Returned for a null buffer, a negative side or a padded size that is too large. A failed
  // allocation gives -2 for both filters.
  int null_code;
  // The exact number of allocations in one call. Adding or merging a buffer in a filter means
  // changing this number.
  uint64_t allocations;
};
const filter_case kFilters[] = {{"SxMeanFilter_u8", SxMeanFilter_u8, ref_mean, -1, 2},
                                {"SxMedianFilter_u8", SxMedianFilter_u8, ref_median, -3, 3}};

TEST_F(MeanMedianTest, AgainstBruteForceInPlaceToo) {
  for (const auto& f : kFilters)
    for (const auto& in : filter_inputs())
      for (int r = 0; r <= 6; ++r) {
        // Radii at and beyond the image sides fold the mirror repeatedly.
        SCOPED_TRACE(std::string(f.name) + " " + std::to_string(in.rows) + "x" + std::to_string(in.cols) + " r " +
                     std::to_string(r));
        image<uint8_t> out(in.rows, in.cols, 0);
        ASSERT_EQ(f.fn(in.data(), in.cols, in.rows, static_cast<uint16_t>(r), out.data()), 0);
        ASSERT_TRUE(images_equal(out, f.ref(in, r)));
        // Repeats the call with one buffer as input and output. A filter that read pixels it had
        // already replaced would differ from the first result.
        image<uint8_t> same = in;
        ASSERT_EQ(f.fn(same.data(), in.cols, in.rows, static_cast<uint16_t>(r), same.data()), 0);
        ASSERT_TRUE(images_equal(same, out));
      }
}

TEST_F(MeanMedianTest, RadiusZeroCopiesAndEmptyImagesAreNoWork) {
  const auto in = primkit::make_noise<uint8_t>(9, 6, 7, 0, 255);
  for (const auto& f : kFilters) {
    image<uint8_t> out(6, 7, 0);
    ASSERT_EQ(f.fn(in.data(), 7, 6, 0, out.data()), 0);
    EXPECT_TRUE(images_equal(out, in)) << f.name;
    // A side of zero counts as success with nothing to do, whereas a negative side is an error.
    EXPECT_EQ(f.fn(in.data(), 0, 6, 2, out.data()), 0);
    EXPECT_EQ(f.fn(in.data(), 7, 0, 2, out.data()), 0);
  }
}

TEST_F(MeanMedianTest, MeanOfFlatImages) {
  for (int r = 0; r <= 5; ++r) {
    int dropped = 0;
    for (int level = 0; level < 256; ++level) {
      const auto in = primkit::make_flat<uint8_t>(13, 13, static_cast<uint8_t>(level));
      image<uint8_t> out(13, 13);
      ASSERT_EQ(SxMeanFilter_u8(in.data(), 13, 13, static_cast<uint16_t>(r), out.data()), 0);
      const int got = out.at(6, 6);
      ASSERT_TRUE(got == level || got == level - 1) << "r " << r << " level " << level;
      dropped += got != level;
      // Mirror padding keeps a flat image flat, so each window has the same sum and a lost level
      // must show at each pixel alike. That is why reading the centre alone is enough above.
      EXPECT_TRUE(images_equal(out, primkit::make_flat<uint8_t>(13, 13, static_cast<uint8_t>(got))));
      if (r == 5 && level == 1) {
        EXPECT_EQ(got, 0);
      }
      if (r == 5 && level == 2) {
        EXPECT_EQ(got, 1);
      }
    }
    // 1/121 in single precision is a little small: many levels lose one.
    if (r <= 4) {
      EXPECT_EQ(dropped, 0) << "r " << r;
    } else {
      EXPECT_GT(dropped, 20);
    }
  }
}

TEST_F(MeanMedianTest, MedianDropsALonePeakAndCountsMirroredCorners) {
  auto in = primkit::make_flat<uint8_t>(6, 6, 20);
  in.at(3, 2) = 250;
  image<uint8_t> out(6, 6);
  // The peak at (3, 2) is too far from the borders to be mirrored into a window of radius 1, so it
  // is at most one value in nine.
  ASSERT_EQ(SxMedianFilter_u8(in.data(), 6, 6, 1, out.data()), 0);
  EXPECT_TRUE(images_equal(out, primkit::make_flat<uint8_t>(6, 6, 20)));
  // The corner window holds the corner once, its two neighbours twice and
  // the diagonal neighbour four times: the diagonal alone is not enough...
  auto corner = primkit::make_flat<uint8_t>(3, 3, 10);
  corner.at(1, 1) = 200;
  // The 3 x 3 result goes to the start of the larger 6 x 6 buffer. Only its first pixel has the
  // same coordinates in both, so (0, 0) is the one position that can be read with at here. Four of
  // the nine values are 200, so the fifth smallest is still 10.
  ASSERT_EQ(SxMedianFilter_u8(corner.data(), 3, 3, 1, out.data()), 0);
  EXPECT_EQ(out.at(0, 0), 10);
  // ...the diagonal and one neighbour (six of nine) are.
  corner.at(0, 1) = 200;
  ASSERT_EQ(SxMedianFilter_u8(corner.data(), 3, 3, 1, out.data()), 0);
  EXPECT_EQ(out.at(0, 0), 200);
}

TEST_F(MeanMedianTest, NullBuffersSizesAndMemory) {
  const auto in = primkit::make_noise<uint8_t>(2, 10, 12, 0, 255);
  for (const auto& f : kFilters) {
    SCOPED_TRACE(f.name);
    image<uint8_t> out(10, 12, 77);
    EXPECT_EQ(f.fn(nullptr, 12, 10, 1, out.data()), f.null_code);
    EXPECT_EQ(f.fn(in.data(), 12, 10, 1, nullptr), f.null_code);
    EXPECT_EQ(f.fn(in.data(), -1, 10, 1, out.data()), f.null_code);
    EXPECT_EQ(f.fn(in.data(), 12, -4, 1, out.data()), f.null_code);
    // Sizes are worked in full: a padded image beyond the allocator's
    // range is refused, not wrapped.
    EXPECT_EQ(f.fn(in.data(), 12, 10, 65535, out.data()), f.null_code);
    EXPECT_TRUE(images_equal(out, primkit::make_flat<uint8_t>(10, 12, 77)));
    uint64_t count = 0;
    EXPECT_TRUE(every_alloc_failure_cleans_up(
        [&] {
          // Each run gets a fresh output filled with 77, so a failed run can be checked for stray
          // writes.
          image<uint8_t> d(10, 12, 77);
          const int rc = f.fn(in.data(), 12, 10, 2, d.data());
          if (rc != 0) {
            EXPECT_EQ(rc, -2);
            EXPECT_TRUE(images_equal(d, primkit::make_flat<uint8_t>(10, 12, 77)));
          }
          return rc == 0;
        },
        primkit::on_fault::must_fail, &count));
    EXPECT_EQ(count, f.allocations);
  }
}

TEST_F(MeanMedianTest, MirrorPadding) {
  // 3 x 3 with radius 2: padded column 0 takes source column 2, column 1
  // source column 1; the corners mirror both ways.
  const image<uint8_t> in(3, 3, std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8, 9});
  image<uint8_t> out(7, 7, 0);
  ASSERT_EQ(SxMirrorPad_u8(in.data(), 3, 3, 2, out.data()), 0);
  const image<uint8_t> want(7, 7, std::vector<uint8_t>{9, 8, 7, 8, 9, 8, 7, 6, 5, 4, 5, 6, 5, 4, 3, 2, 1,
                                                       2, 3, 2, 1, 6, 5, 4, 5, 6, 5, 4, 9, 8, 7, 8, 9, 8,
                                                       7, 6, 5, 4, 5, 6, 5, 4, 3, 2, 1, 2, 3, 2, 1});
  EXPECT_TRUE(images_equal(out, want));
  for (const auto& src : filter_inputs())
    for (int r : {0, 1, 3, 8}) {
      image<uint8_t> padded(src.rows + 2 * r, src.cols + 2 * r, 0);
      ASSERT_EQ(SxMirrorPad_u8(src.data(), src.rows, src.cols, r, padded.data()), 0);
      // The radii include 8, larger than several of the inputs, so the mirrored index has to fold
      // more than once; in a one-pixel image each padded pixel repeats that pixel.
      EXPECT_TRUE(images_equal(padded, primkit::ref::pad<uint8_t>(src, r, r, BORDER_MODE_REFLECT101,
                                                                   BORDER_MODE_REFLECT101)))
          << src.rows << "x" << src.cols << " r " << r;
    }
  lib_log_capture log(2, 5);
  EXPECT_EQ(SxMirrorPad_u8(nullptr, 3, 3, 1, out.data()), -1);
  EXPECT_EQ(SxMirrorPad_u8(in.data(), 3, 3, 1, nullptr), -1);
  EXPECT_EQ(SxMirrorPad_u8(in.data(), 3, 3, -1, out.data()), -1);
  EXPECT_EQ(SxMirrorPad_u8(in.data(), 0, 3, 1, out.data()), -1);
  // Four calls are refused but only two of them log, so the return code is the dependable sign of
  // failure.
  EXPECT_EQ(log.records().size(), 2u);
}

// Min-max stretch to 0..254 as smoothing type 3 ends with it.
image<uint8_t> ref_stretch254(image<uint8_t> im) {
  const auto [lo, hi] = std::minmax_element(im.px.begin(), im.px.end());
  // The extremes are copied out of the iterators because the loop below overwrites the pixels they
  // point to.
  const int mn = *lo, mx = *hi;
  if (mx == mn) return primkit::make_flat<uint8_t>(im.rows, im.cols, 0);
  const float scale = 254.0f / static_cast<float>(mx - mn);
  // Truncates after scaling. With extremes 10 and 137 the scale is exactly 2, so 10 becomes 0, 20
  // becomes 20 and 137 becomes 254. The equal case returned earlier, which keeps the division
  // above from dividing by zero.
  for (auto& p : im.px) p = static_cast<uint8_t>(static_cast<int>(scale * static_cast<float>(p - mn)));
  return im;
}

TEST_F(MeanMedianTest, SmoothByType) {
  for (const auto& in : filter_inputs()) {
    SCOPED_TRACE(std::to_string(in.rows) + "x" + std::to_string(in.cols));
    // The median runs first, then the mean, both with radius 1. The two do not commute, so
    // swapping them would change the expected image.
    const auto median_mean = ref_mean(ref_median(in, 1), 1);
    struct row {
      int type;
      image<uint8_t> want;
    };
    // Type 3 is type 2 followed by the stretch. The other values, negative ones included, fall
    // back to the plain mean.
    const std::vector<row> table = {{3, ref_stretch254(median_mean)}, {2, median_mean}, {0, ref_mean(in, 1)},
                                    {1, ref_mean(in, 1)},            {4, ref_mean(in, 1)}, {-7, ref_mean(in, 1)}};
    for (const auto& r : table) {
      image<uint8_t> out(in.rows, in.cols, 9);
      ASSERT_EQ(SxSmoothByType_u8(in.data(), in.rows, in.cols, r.type, out.data()), 0);
      EXPECT_TRUE(images_equal(out, r.want)) << "type " << r.type;
      image<uint8_t> same = in;
      ASSERT_EQ(SxSmoothByType_u8(same.data(), in.rows, in.cols, r.type, same.data()), 0);
      EXPECT_TRUE(images_equal(same, r.want)) << "in place, type " << r.type;
    }
  }
  // A flat image stretches to all zeros.
  const auto flat = primkit::make_flat<uint8_t>(8, 9, 130);
  image<uint8_t> out(8, 9, 1);
  ASSERT_EQ(SxSmoothByType_u8(flat.data(), 8, 9, 3, out.data()), 0);
  EXPECT_TRUE(images_equal(out, primkit::make_flat<uint8_t>(8, 9, 0)));
  EXPECT_EQ(SxSmoothByType_u8(nullptr, 8, 9, 3, out.data()), -1);
  EXPECT_EQ(SxSmoothByType_u8(flat.data(), 8, 9, 3, nullptr), -1);
  // The filters' failures come through.
  for (int type : {0, 2, 3}) {
    EXPECT_TRUE(every_alloc_failure_cleans_up([&] {
      image<uint8_t> d(8, 9, 1);
      const int rc = SxSmoothByType_u8(flat.data(), 8, 9, type, d.data());
      // Types 0, 2 and 3 cover the three paths: mean alone, median then mean, and both with the
      // stretch. A failure in either filter must surface as -2.
      if (rc != 0) {
        EXPECT_EQ(rc, -2);
      }
      return rc == 0;
    })) << "type " << type;
  }
}

// ---- against OpenCV on reflect-101 padded input ----

#if defined(ZARVO_HAVE_OPENCV)
// OpenCV's filter of the input padded by r with reflect-101, cropped back.
template <class Filter>
image<uint8_t> cv_on_padded(const image<uint8_t>& in, int r, Filter filter) {
  cv::Mat padded, out;
  cv::copyMakeBorder(primkit::cv_bridge::to_mat(in), padded, r, r, r, r, cv::BORDER_REFLECT_101);
  filter(padded, out);
  // The windows of the pixels kept by the crop lie wholly inside the padded image, so the border
  // rule of the OpenCV filter itself cannot influence them. The clone turns the view into a
  // compact matrix of its own.
  return primkit::cv_bridge::from_mat<uint8_t>(out(cv::Rect(r, r, in.cols, in.rows)).clone());
}
#endif

TEST_F(MeanMedianTest, AgainstOpenCvBlurAndMedianBlur) {
  ZARVO_PRIM_NEEDS_OPENCV();
#if defined(ZARVO_HAVE_OPENCV)
  for (const auto& in : filter_inputs()) {
    if (in.rows < 7 || in.cols < 7) continue;  // OpenCV's own padding needs room
    for (int r = 1; r <= 5; ++r) {
      SCOPED_TRACE(std::to_string(in.rows) + "x" + std::to_string(in.cols) + " r " + std::to_string(r));
      const int n = 2 * r + 1;
      image<uint8_t> mean(in.rows, in.cols), median(in.rows, in.cols);
      ASSERT_EQ(SxMeanFilter_u8(in.data(), in.cols, in.rows, static_cast<uint16_t>(r), mean.data()), 0);
      ASSERT_EQ(SxMedianFilter_u8(in.data(), in.cols, in.rows, static_cast<uint16_t>(r), median.data()), 0);
      const auto blur = cv_on_padded(in, r, [n](const cv::Mat& a, cv::Mat& b) { cv::blur(a, b, cv::Size(n, n)); });
      // OpenCV rounds, the filter truncates: OpenCV is ahead by 0 or 1.
      for (size_t i = 0; i < in.size(); ++i) {
        const int d = blur.px[i] - mean.px[i];
        // The unary plus promotes the bytes to int so that they print as numbers and not as
        // characters.
        ASSERT_TRUE(d == 0 || d == 1) << "pixel " << i << ": OpenCV " << +blur.px[i] << ", ours " << +mean.px[i];
      }
      // A median over an odd number of values involves no rounding, so it must match exactly,
      // unlike the mean.
      EXPECT_TRUE(images_equal(median, cv_on_padded(in, r, [n](const cv::Mat& a, cv::Mat& b) { cv::medianBlur(a, b, n); })));
    }
  }
#endif
}

}  // namespace
