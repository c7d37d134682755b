// Lomo contrast mapping: the worked cases of the three variants, a
// reference of each table straight from its rules, the mean pre-filter that
// shapes only the statistics, and the refusals with their records.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "SxImgProc.h"
#include "st_image_util.h"
#include "support/prim/kit.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::image;
using primkit::images_equal;
using primkit::lib_log_capture;
using primtest::make_packed;
using primtest::read_packed;
using primtest::st_ptr;

enum class variant { v1, v2, main };

int run(variant v, const ST_Image* src, ST_Image** dst, float alpha, int meanRadius, int clip) {
  switch (v) {
    case variant::v1:
      return SxLomoU8Image_v1(src, dst, alpha, meanRadius, clip);
    case variant::v2:
      return SxLomoU8Image_v2(src, dst, alpha, meanRadius, clip);
    default:
      return SxLomoU8Image(src, dst, alpha, meanRadius);
  }
}

// The mapped image, through a created output.
image<uint8_t> lomo(variant v, const image<uint8_t>& src, float alpha, int meanRadius = 0, int clip = 0) {
  auto s = make_packed(src);
  ST_Image* dst = nullptr;
  EXPECT_EQ(run(v, s.get(), &dst, alpha, meanRadius, clip), 0);
  st_ptr owned(dst);
  return dst == nullptr ? image<uint8_t>() : read_packed<uint8_t>(dst);
}

// ---- reference tables, from the rules as stated ----

using table = std::array<int, 256>;

int curve(int k, int mean, int range, float alpha) {
  const float t = static_cast<float>(k - mean) / static_cast<float>(range);
  const float a = -t / alpha;
  const double v = 1.0 / (1.0 + std::pow(2.7182817459106445, static_cast<double>(a))) * 256.0;
  if (std::isnan(v)) return 0;
  return std::min(255, static_cast<int>(v + 0.5));
}

int mean_of(const std::vector<long>& h, int lo, int hi) {
  unsigned long count = 0, weighted = 0;
  for (int k = lo; k <= hi; ++k) count += static_cast<unsigned long>(h[static_cast<size_t>(k)]), weighted += static_cast<unsigned long>(k * h[static_cast<size_t>(k)]);
  return count == 0 ? 127 : static_cast<int>((weighted + count / 2) / count);
}

std::vector<long> histogram(const image<uint8_t>& im) {
  std::vector<long> h(256, 0);
  for (uint8_t p : im.px) ++h[p];
  return h;
}

table ref_v1(const std::vector<long>& h, float alpha, int clip) {
  table t{};
  int hi = 255, lo = 0;
  while (h[static_cast<size_t>(hi)] == 0) --hi;
  if (hi == 255 && clip != 0)
    for (int k = 250; k >= 0; --k)
      if (h[static_cast<size_t>(k)] != 0) {
        hi = k;
        break;
      }
  while (h[static_cast<size_t>(lo)] == 0) ++lo;
  const int mean = mean_of(h, lo, hi);
  for (int k = lo; k <= hi; ++k) t[static_cast<size_t>(k)] = curve(k, mean, hi + 1 - lo, alpha);
  for (int k = hi + 1; k < 256; ++k) t[static_cast<size_t>(k)] = t[static_cast<size_t>(hi)];
  return t;
}

table ref_v2(const std::vector<long>& h, long n, float alpha, int clip) {
  table t{};
  int hi = 0, lo = 0;
  if (clip != 0) {
    const auto thr = static_cast<unsigned long>(0.1 * static_cast<double>(n));
    unsigned long above = 0, below = 0;
    for (int k = 255; k >= 1; --k)
      if ((above += static_cast<unsigned long>(h[static_cast<size_t>(k)])) >= thr) {
        hi = k;
        break;
      }
    for (int k = 0; k <= 255; ++k)
      if ((below += static_cast<unsigned long>(h[static_cast<size_t>(k)])) >= thr) {
        lo = k;
        break;
      }
  } else {
    hi = 255;
    while (h[static_cast<size_t>(hi)] == 0) --hi;
    while (h[static_cast<size_t>(lo)] == 0) ++lo;
  }
  if (lo > 60) alpha = 0;
  const int range = hi + 1 - lo, mean = mean_of(h, lo, hi);
  for (int k = lo; k <= hi; ++k)
    t[static_cast<size_t>(k)] = alpha > 0 ? curve(k, mean, range, alpha)
                                          : std::min(255, static_cast<int>(static_cast<float>(k) / static_cast<float>(range) * 256.0f));
  for (int k = hi + 1; k < 256; ++k) t[static_cast<size_t>(k)] = t[static_cast<size_t>(hi)];
  return t;
}

table ref_main(const std::vector<long>& h, long n, float alpha) {
  std::vector<long> S(h), H(h);
  for (int k = 1; k < 255; ++k) S[static_cast<size_t>(k)] = (h[static_cast<size_t>(k - 1)] + 2 * h[static_cast<size_t>(k)] + h[static_cast<size_t>(k + 1)]) >> 2;
  for (int k = 1; k < 255; ++k) H[static_cast<size_t>(k)] = (S[static_cast<size_t>(k - 1)] + 2 * S[static_cast<size_t>(k)] + S[static_cast<size_t>(k + 1)]) >> 2;
  int u = 255, q = 201;
  for (int k = 201; k <= 255; ++k)
    if (H[static_cast<size_t>(k)] > H[static_cast<size_t>(q)]) q = k;
  const double P = static_cast<double>(H[static_cast<size_t>(q)]);
  if (0.2 * static_cast<double>(n) < P) {
    u = 200;
    for (int k = q; k >= 201; --k)
      if (H[static_cast<size_t>(k)] < 0.2 * static_cast<double>(n) && H[static_cast<size_t>(k)] < 0.85 * P) {
        u = k;
        break;
      }
  }
  unsigned long total = 0;
  for (int k = 0; k <= u; ++k) total += static_cast<unsigned long>(H[static_cast<size_t>(k)]);
  const auto thr = static_cast<unsigned long>(0.1 * static_cast<double>(total));
  int hi = 0, lo = 0;
  unsigned long acc = 0;
  for (int k = u; k >= 1; --k)
    if ((acc += static_cast<unsigned long>(H[static_cast<size_t>(k)])) >= thr) {
      hi = k;
      break;
    }
  acc = 0;
  for (int k = 0; k <= 255; ++k)
    if ((acc += static_cast<unsigned long>(H[static_cast<size_t>(k)])) >= thr) {
      lo = k;
      break;
    }
  const int mean = hi < lo ? 127 : mean_of(H, lo, hi);
  table t{};
  for (int k = 0; k < 256; ++k) t[static_cast<size_t>(k)] = curve(k, mean, std::max(hi - lo + 1, 50), alpha);
  return t;
}

image<uint8_t> map_table(const table& t, const image<uint8_t>& src) {
  image<uint8_t> out(src.rows, src.cols);
  for (size_t i = 0; i < src.size(); ++i) out.px[i] = static_cast<uint8_t>(t[src.px[i]]);
  return out;
}

class LomoTest : public primkit::prim_test {};

TEST_F(LomoTest, SingleLevelMapsTo128) {
  // lo = hi = mean, range 1 (50 in the main variant), p = 1: 128.
  for (uint8_t v : {0, 40, 128, 255}) {
    EXPECT_EQ(lomo(variant::v1, image<uint8_t>(6, 9, v), 0.2f), image<uint8_t>(6, 9, 128)) << +v;
    EXPECT_EQ(lomo(variant::v1, image<uint8_t>(6, 9, v), 0.2f, 0, 1), image<uint8_t>(6, 9, 128)) << +v;
  }
  EXPECT_EQ(lomo(variant::v2, image<uint8_t>(6, 9, 40), 0.2f), image<uint8_t>(6, 9, 128));
  EXPECT_EQ(lomo(variant::main, image<uint8_t>(20, 20, 128), 0.2f), image<uint8_t>(20, 20, 128));
}

TEST_F(LomoTest, VariantOneClipsAt250) {
  // Brightest 255, next populated 240: with clipFlag hi = 240 and 241..255
  // take the value of 240.
  image<uint8_t> src(4, 8);
  const std::vector<uint8_t> levels = {100, 150, 240, 255};
  for (size_t i = 0; i < src.size(); ++i) src.px[i] = levels[i % 4];
  const auto clipped = lomo(variant::v1, src, 0.3f, 0, 1);
  EXPECT_EQ(clipped.px[3], clipped.px[2]);
  EXPECT_LT(clipped.px[0], clipped.px[1]);
  const auto plain = lomo(variant::v1, src, 0.3f, 0, 0);
  EXPECT_LT(plain.px[2], plain.px[3]);
  EXPECT_TRUE(images_equal(clipped, map_table(ref_v1(histogram(src), 0.3f, 1), src)));
  EXPECT_TRUE(images_equal(plain, map_table(ref_v1(histogram(src), 0.3f, 0), src)));
}

TEST_F(LomoTest, VariantTwoRampOfTheLevel) {
  // lo = 100 > 60: alpha becomes 0 and the ramp of k itself saturates:
  // entry 100 = trunc(100 / 101 * 256) = 253, from 101 on 255.
  image<uint8_t> src(1, 101);
  for (int x = 0; x < 101; ++x) src.at(0, x) = static_cast<uint8_t>(100 + x);
  const auto out = lomo(variant::v2, src, 0.5f);
  EXPECT_EQ(out.at(0, 0), 253);
  for (int x = 1; x < 101; ++x) EXPECT_EQ(out.at(0, x), 255) << x;
  // clipFlag: the levels where 10 % of the pixels are reached from each end.
  const auto noise = primkit::make_noise<uint8_t>(3, 30, 40, 10, 240);
  EXPECT_TRUE(images_equal(lomo(variant::v2, noise, 0.25f, 0, 1), map_table(ref_v2(histogram(noise), 1200, 0.25f, 1), noise)));
  EXPECT_TRUE(images_equal(lomo(variant::v2, noise, 0.25f, 0, 0), map_table(ref_v2(histogram(noise), 1200, 0.25f, 0), noise)));
  // alpha <= 0 with a low bound at most 60 takes the ramp too.
  EXPECT_TRUE(images_equal(lomo(variant::v2, noise, -1.0f), map_table(ref_v2(histogram(noise), 1200, -1.0f, 0), noise)));
}

TEST_F(LomoTest, MainVariantCutsABrightPeak) {
  // 60 % of the pixels saturated at 255 over a body spread on 50..150: the
  // smoothed peak (the end bin is kept) holds more than 20 %, so the upper
  // cut drops to its first shoulder below 0.2 n and 0.85 P (253) and the
  // background no longer sets the upper bound.
  image<uint8_t> src = primkit::make_noise<uint8_t>(4, 40, 50, 50, 150);
  for (size_t i = 0; i < src.size(); ++i)
    if (i % 5 >= 2) src.px[i] = 255;
  const auto out = lomo(variant::main, src, 0.2f);
  EXPECT_TRUE(images_equal(out, map_table(ref_main(histogram(src), 2000, 0.2f), src)));
  // The body keeps its contrast: its mean lands near the middle.
  long body = 0, count = 0;
  for (size_t i = 0; i < src.size(); ++i)
    if (src.px[i] != 255) body += out.px[i], ++count;
  EXPECT_NEAR(static_cast<double>(body) / static_cast<double>(count), 128.0, 30.0);
  // Without the cut (the same background on 200) the range reaches it and
  // the body darkens.
  image<uint8_t> dull = src;
  for (auto& p : dull.px)
    if (p == 255) p = 200;
  const auto dull_out = lomo(variant::main, dull, 0.2f);
  long dull_body = 0;
  for (size_t i = 0; i < src.size(); ++i)
    if (src.px[i] != 255) dull_body += dull_out.px[i];
  EXPECT_LT(dull_body, body);
  // A narrow range is widened to 50: the curve is no steeper than for 50.
  const auto narrow = primkit::make_noise<uint8_t>(5, 30, 30, 120, 125);
  const auto n_out = lomo(variant::main, narrow, 0.2f);
  EXPECT_TRUE(images_equal(n_out, map_table(ref_main(histogram(narrow), 900, 0.2f), narrow)));
  for (uint8_t v : n_out.px) EXPECT_GT(v, 60);
}

TEST_F(LomoTest, AlphaZeroIsAStep) {
  const auto src = primkit::make_noise<uint8_t>(6, 20, 30, 20, 220);
  for (variant v : {variant::v1, variant::main}) {
    const auto out = lomo(v, src, 0.0f);
    const auto want = v == variant::v1 ? ref_v1(histogram(src), 0.0f, 0) : ref_main(histogram(src), 600, 0.0f);
    EXPECT_TRUE(images_equal(out, map_table(want, src)));
    for (uint8_t p : out.px) EXPECT_TRUE(p == 0 || p == 255) << +p;
  }
  // A NaN alpha gives 0 where the curve is not a number, without a fault.
  const auto nan_out = lomo(variant::v1, src, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(nan_out, image<uint8_t>(20, 30, 0));
}

TEST_F(LomoTest, MeanFilterShapesOnlyTheStatistics) {
  // An isolated 0 among brighter pixels: the filtered minimum is above 0, so
  // lo > 0 and the source pixel 0 maps to 0, while its neighbours do not.
  image<uint8_t> src(9, 9, 100);
  for (int x = 0; x < 9; ++x) src.at(8, x) = 200;
  src.at(4, 4) = 0;
  const auto out = lomo(variant::v1, src, 0.2f, 1);
  EXPECT_EQ(out.at(4, 4), 0);
  EXPECT_GT(out.at(0, 0), 0);
  // The table comes from the filtered histogram, the pixels from the source.
  image<uint8_t> filtered(9, 9);
  ASSERT_EQ(SxMeanFilter_u8(src.data(), 9, 9, 1, filtered.data()), 0);
  EXPECT_TRUE(images_equal(out, map_table(ref_v1(histogram(filtered), 0.2f, 0), src)));
  const auto print_src = primkit::make_rings<uint8_t>(40, 44, 19.5, 21.5, 8.0, 30.0, 220.0);
  for (variant v : {variant::v1, variant::v2, variant::main}) {
    image<uint8_t> f(40, 44);
    ASSERT_EQ(SxMeanFilter_u8(print_src.data(), 44, 40, 2, f.data()), 0);
    const auto h = histogram(f);
    const table t = v == variant::v1 ? ref_v1(h, 0.15f, 1) : v == variant::v2 ? ref_v2(h, 1760, 0.15f, 1) : ref_main(h, 1760, 0.15f);
    EXPECT_TRUE(images_equal(lomo(v, print_src, 0.15f, 2, 1), map_table(t, print_src)));
  }
}

TEST_F(LomoTest, OutputImages) {
  const auto src = primkit::make_noise<uint8_t>(7, 5, 7, 0, 255);
  auto s = make_packed(src);
  // A given output of the same size is written.
  auto given = primtest::make_blank(5, 7, DEPTH_8U);
  ST_Image* g = given.get();
  ASSERT_EQ(SxLomoU8Image(s.get(), &g, 0.2f, 0), 0);
  EXPECT_EQ(g, given.get());
  EXPECT_TRUE(images_equal(read_packed<uint8_t>(given.get()), lomo(variant::main, src, 0.2f)));
  // Another size: -2, nothing written.
  auto other = primtest::make_blank(5, 8, DEPTH_8U);
  ST_Image* o = other.get();
  EXPECT_EQ(SxLomoU8Image_v1(s.get(), &o, 0.2f, 0, 0), -2);
  EXPECT_EQ(read_packed<uint8_t>(other.get()), image<uint8_t>(5, 8, 0));
  // Creation failures: -2, *pDst stays null, nothing left allocated.
  for (int radius : {0, 1})
    EXPECT_TRUE(every_alloc_failure_cleans_up(
        [&] {
          ST_Image* dst = nullptr;
          const int r = SxLomoU8Image_v2(s.get(), &dst, 0.2f, radius, 1);
          if (r != 0) {
            EXPECT_EQ(r, -2);
            EXPECT_EQ(dst, nullptr);
          }
          SxReleaseImage(&dst);
          return r == 0;
        },
        // The mean filter's own failure goes unnoticed.
        primkit::on_fault::may_succeed));
}

TEST_F(LomoTest, RefusalsAndRecords) {
  struct call {
    variant v;
    const char* name;
  };
  auto s = make_packed(image<uint8_t>(3, 3, 9));
  auto empty = primtest::make_blank(0, 4, DEPTH_8U);
  auto other = primtest::make_blank(3, 4, DEPTH_8U);
  for (const call c : {call{variant::v1, "SxLomoU8Image_v1"}, call{variant::v2, "SxLomoU8Image_v2"},
                       call{variant::main, "SxLomoU8Image"}}) {
    SCOPED_TRACE(c.name);
    lib_log_capture log(1);
    ST_Image* dst = nullptr;
    EXPECT_EQ(run(c.v, nullptr, &dst, 0.2f, 0, 0), -1);
    EXPECT_EQ(run(c.v, empty.get(), &dst, 0.2f, 0, 0), -1);
    EXPECT_EQ(dst, nullptr);
    ST_Image* o = other.get();
    EXPECT_EQ(run(c.v, s.get(), &o, 0.2f, 0, 0), -2);
    EXPECT_EQ(run(c.v, s.get(), nullptr, 0.2f, 0, 0), -2);
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 4u);
    const std::vector<std::string> want = {"SxLomoU8Image.........input image is not reliable",
                                           "SxLomoU8Image.........input image is not reliable",
                                           "SxLomoU8Image.........size not reliable",
                                           "SxLomoU8Image.........output image is not reliable"};
    for (size_t i = 0; i < recs.size(); ++i) {
      primkit::error_form e;
      ASSERT_TRUE(primkit::parse_error_record(recs[i].text, &e)) << recs[i].text;
      EXPECT_EQ(e.func, c.name);
      EXPECT_EQ(e.source, "../src/SxImgProc");
      EXPECT_EQ(e.message, want[i]);
      EXPECT_EQ(recs[i].level, 5u);
    }
  }
}

}  // namespace
