// The alternative quality and valid-area measures and their building blocks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "quality_kit.h"

namespace {

using qkit::img8;
using primkit::image;

// ---- references ----

struct moments {
  // Each plane holds a truncated quotient, so weak gradients vanish: a gradient of 15 gives 225 /
  // 256 = 0, and 16 gives 1. The xy plane holds magnitudes; the sign of the product is dropped.
  image<int32_t> xx, yy, xy;
};

// The loops skip the one-pixel frame because the 3 x 3 window would leave the image there. Callers
// that compare raw planes must therefore treat the frame separately.
moments ref_moments(const img8& im) {
  moments m{image<int32_t>(im.rows, im.cols), image<int32_t>(im.rows, im.cols), image<int32_t>(im.rows, im.cols)};
  for (int y = 1; y + 1 < im.rows; ++y)
    for (int x = 1; x + 1 < im.cols; ++x) {
      int gx = 0, gy = 0;
      // Sobel weights 1, 2, 1. A vertical step from 0 to 255 gives gx = 4 * 255 = 1020, whose
      // square 1040400 fits an int and is stored as 4064.
      for (int d = -1; d <= 1; ++d) {
        const int wgt = d == 0 ? 2 : 1;
        gx += wgt * (im.at(y + d, x + 1) - im.at(y + d, x - 1));
        gy += wgt * (im.at(y + 1, x + d) - im.at(y - 1, x + d));
      }
      m.xx.at(y, x) = (gx * gx) / 256;
      m.yy.at(y, x) = (gy * gy) / 256;
      m.xy.at(y, x) = std::abs(gx * gy) / 256;
    }
  return m;
}

// The response bytes over a preset image.
img8 ref_response(const moments& m, float k, img8 out) {
  for (size_t i = 0; i < out.size(); ++i) {
    // Truncation in the moments can turn the determinant negative, hence the fabs. With gx = 15
    // and gy = 20 the planes hold 0, 1 and 1, so the difference is -1 and det is 1.
    const double det = std::fabs(static_cast<double>(m.xx.px[i]) * m.yy.px[i] - static_cast<double>(m.xy.px[i]) * m.xy.px[i]);
    const double tr = static_cast<double>(m.xx.px[i]) + m.yy.px[i];
    // The products are formed in double and rounded to float only here. Moving the casts can
    // change the last bits of r and so the truncated byte that the tests compare exactly.
    const float r = static_cast<float>(det) - k * static_cast<float>(tr * tr);
    // The magnitude counts, so straight edges respond as well as corners. With xx = 4064 and yy =
    // xy = 0, r is about -165161 and the byte saturates at 255.
    const int q = std::min(255, static_cast<int>(std::fabs(r)));
    // A response that truncates to 0 leaves the preset byte in place. That is why the output image
    // comes in by value with its contents chosen by the caller.
    if (q != 0) out.px[i] = static_cast<uint8_t>(q);
  }
  return out;
}

// G of the response measures: response above `above`, dilated 8 x 8.
img8 ref_corner(const img8& im, int above) {
  // The preset of 0 makes pixels without a response fail the comparison below. That comparison is
  // strict, so a limit of 5 needs a response byte of at least 6.
  const img8 r = ref_response(ref_moments(im), 0.01f, img8(im.rows, im.cols, 0));
  img8 g(im.rows, im.cols);
  for (size_t i = 0; i < g.size(); ++i) g.px[i] = r.px[i] > above;
  // The dilation runs in place through the library's own routine, so the measure tests check how
  // the steps are combined, not the dilation itself.
  EXPECT_EQ(SxDilate_u8(g.data(), g.rows, g.cols, 0, 8, 8, g.data()), 0);
  return g;
}

// Sums each window directly, with no running totals. The window is clipped to the image and the
// divisor is the clipped count, so at radius 3 a corner pixel of a large enough image averages 16
// pixels, not 49.
img8 ref_dyn_threshold(const img8& im, int radius, int offset, int mode) {
  img8 out(im.rows, im.cols);
  for (int y = 0; y < im.rows; ++y)
    for (int x = 0; x < im.cols; ++x) {
      unsigned sum = 0, cnt = 0;
      for (int i = std::max(0, y - radius); i <= std::min(im.rows - 1, y + radius); ++i)
        for (int j = std::max(0, x - radius); j <= std::min(im.cols - 1, x + radius); ++j) {
          sum += im.at(i, j);
          ++cnt;
        }
      // The mean is truncated to an integer before the subtraction, which decides borderline
      // pixels. For a non-negative radius the window contains its own centre, so cnt is at least
      // 1.
      const int d = im.at(y, x) - static_cast<int>(sum / cnt);
      // Mode 1 marks pixels brighter than their surroundings by more than the offset, and other
      // modes mark those below it. A difference equal to the offset gives 0 either way.
      out.at(y, x) = (mode == 1 ? d > offset : d < offset) ? 1 : 0;
    }
  return out;
}

// Gives 1 for values up to 250 and 0 for 251 to 255, which count as background. The sums over this
// map rely on its entries being exactly 0 or 1.
img8 finger_map(const img8& im) {
  img8 f(im.rows, im.cols);
  for (size_t i = 0; i < f.size(); ++i) f.px[i] = im.px[i] < 251;
  return f;
}

// Both steps work in place, so the erosion sees the dilated map. The order matters: swapping them,
// or using equal window sizes, gives a different finger border.
void close_finger(img8& f) {
  EXPECT_EQ(SxDilate_u8(f.data(), f.rows, f.cols, 0, 2, 2, f.data()), 0);
  EXPECT_EQ(SxErode_u8(f.data(), f.rows, f.cols, 0, 5, 5, f.data()), 0);
}

using shape_fn = int (*)(uint8_t*, int, int, uint32_t, int, uint32_t, void*, uint16_t*);
// Lets one driver serve both region filters, which share a signature. The filter rewrites k in
// place, so callers that still need the unfiltered mask pass a copy.
void filter_regions(shape_fn fn, img8& k) {
  uint16_t count = 0;
  EXPECT_EQ(fn(k.data(), k.rows, k.cols, 50, 0, 20, nullptr, &count), 0);
  // A count of 256 or more triggers one further pass over the already filtered mask. There is no
  // third pass, whatever the second one reports.
  if (count >= 256) {
    EXPECT_EQ(fn(k.data(), k.rows, k.cols, 50, 0, 20, nullptr, &count), 0);
  }
}

// Bundles a return code with three outputs so that one comparison covers them all. The meaning of
// third depends on the measure: a contrast ratio for the response and dynamic threshold measures,
// the brightness for the strip measures.
struct three {
  int rc, area, quality, third;
  bool operator==(const three&) const = default;
};
// Lets googletest print the fields by name when a comparison fails.
std::ostream& operator<<(std::ostream& os, const three& t) {
  return os << "{rc " << t.rc << ", area " << t.area << ", quality " << t.quality << ", third " << t.third << "}";
}

// Builds the masks from the finger map and the 11 x 11 mean, then counts them only where the
// dilated response and the closed finger map overlap. Those same pixels are set in bits, which
// must arrive empty.
three ref_response_measure(const img8& im, std::vector<uint8_t>* bits) {
  const int n = static_cast<int>(im.size());
  img8 F = finger_map(im), A(im.rows, im.cols), B(im.rows, im.cols), M(im.rows, im.cols);
  int c = 0;
  // Counted before the border rows are cleared, so the floor of 35 percent used for the quality
  // refers to the whole finger. Clearing first would lower that floor.
  for (size_t i = 0; i < F.size(); ++i) c += F.px[i];
  for (int y = 0; y < im.rows; ++y)
    if (y < 6 || y >= im.rows - 6)
      for (int x = 0; x < im.cols; ++x) F.at(y, x) = 0;
  EXPECT_EQ(SxBoxMean_u8(im.data(), im.rows, im.cols, 11, M.data(), 1), 0);
  int a = 0, b = 0;
  for (size_t i = 0; i < im.size(); ++i) {
    // Both limits are inclusive, unlike the strict ones of the dynamic threshold. B is a subset of
    // A, so the ratio b / a stays within 0 to 100.
    A.px[i] = F.px[i] && im.px[i] >= M.px[i] + 5;
    B.px[i] = F.px[i] && im.px[i] >= M.px[i] + 25;
    a += A.px[i];
    b += B.px[i];
  }
  three r{0, 0, 0, a == 0 ? 0 : 100 * b / a};
  // The finger map is closed only now, after A and B were taken from the unclosed map. Doing it
  // earlier would change both masks and the contrast ratio.
  close_finger(F);
  img8 K = A;
  filter_regions(&SxFilterRegionsByShape2, K);
  const img8 G = ref_corner(im, 5);
  int q = 0, ga = 0, p = 0;
  for (int i = 0; i < n; ++i) {
    if (!G.px[i] || !F.px[i]) continue;
    ++q;
    ga += A.px[i];
    p += K.px[i];
    qkit::set_bit(*bits, i);
  }
  // The denominator is the larger of 35 percent of the finger pixels and the bright pixels found.
  // With c = 2000, ga = 500 and p = 400, base is 700 and the quality is 40000 / 701 = 57.
  const float t = 0.35f * static_cast<float>(c);
  const int base = t > static_cast<float>(ga) ? static_cast<int>(t) : ga;
  r.area = q * 100 / n;
  r.quality = base == 0 ? 0 : p * 100 / (base + 1);
  return r;
}

// Differs from the response measure in three ways: the masks come from the clipped 7 x 7 window
// over the whole image, no border rows are cleared, and the quality has no floor under its
// denominator. With a = 99 and p = 50 it is 5000 / 100 = 50.
three ref_dynthr_measure(const img8& im, std::vector<uint8_t>* bits) {
  const int n = static_cast<int>(im.size());
  const img8 D5 = ref_dyn_threshold(im, 3, 5, 1), D25 = ref_dyn_threshold(im, 3, 25, 1);
  int d5 = 0, d25 = 0;
  for (int i = 0; i < n; ++i) {
    d5 += D5.px[i];
    d25 += D25.px[i];
  }
  three r{0, 0, 0, d5 == 0 ? 0 : 100 * d25 / d5};
  img8 F = finger_map(im);
  close_finger(F);
  // Filters a copy, because the unfiltered D5 is still needed for the denominator below.
  img8 K = D5;
  filter_regions(&SxFilterRegionsByShape, K);
  const img8 G = ref_corner(im, 5);
  int q = 0, a = 0, p = 0;
  for (int i = 0; i < n; ++i) {
    if (!G.px[i] || !F.px[i]) continue;
    ++q;
    a += D5.px[i];
    p += K.px[i];
    qkit::set_bit(*bits, i);
  }
  r.area = q * 100 / n;
  r.quality = a == 0 ? 0 : p * 100 / (a + 1);
  return r;
}

// The strip measure, its blocks read as 256 consecutive bytes of the crop.
three ref_block_var(const img8& im, bool wide, int* bright, std::vector<uint8_t>* bits) {
  const int w = im.cols, h = im.rows, n = w * h;
  int c = 0;
  unsigned sum = 0;
  for (int i = 0; i < n; ++i)
    if (im.px[i] < 251) {
      ++c;
      sum += im.px[i];
      qkit::set_bit(*bits, i);
    }
  three r{0, n == 0 ? 0 : static_cast<int>(c * 100.0 / n), 0, 0};
  // The mean is truncated before the brightness is formed. Brightness peaks at 100 for a mean of
  // 128 and falls off to both sides; without finger pixels b is 0 and the brightness is 0 too.
  const int b = c == 0 ? 0 : static_cast<int>(static_cast<float>(sum) / static_cast<float>(c));
  *bright = static_cast<int>((1.0f - std::fabs(128.0f - static_cast<float>(b)) / 128.0f) * 100.0f);
  // The crop is the largest centred area whose sides are multiples of 16. An image of 37 rows and
  // 45 columns gives 32 x 32, starting at row 2 and column 6.
  const int cw = w - w % 16, ch = h - h % 16;
  const img8 crop = primkit::crop(im, (h - ch) / 2, (w - cw) / 2, ch, cw);
  static const float narrow[10] = {30, 100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
  static const float wider[10] = {50, 100, 200, 400, 600, 1200, 2400, 4000, 6000, 8000};
  static const int weights[10] = {10, 20, 30, 40, 60, 80, 100, 80, 60, 50};
  if (r.area > 0 && h >= 16) {
    int e = 0, W = 0;
    // The crop size is a multiple of 256, so no bytes are left over. A strip follows raster order:
    // in a crop 64 wide it covers 4 full rows, and in one 48 wide it ends in the middle of a row.
    for (size_t start = 0; start + 256 <= crop.size(); start += 256) {
      uint64_t k = 0, s = 0, ss = 0;
      for (size_t i = start; i < start + 256; ++i)
        if (crop.px[i] < 251) {
          ++k;
          s += crop.px[i];
          ss += crop.px[i] * crop.px[i];
        }
      // Strips with less than three quarters finger pixels are left out of both the sum and the
      // count, so they do not pull the average down.
      if (k < 192) continue;
      ++e;
      // Variance as (k * ss - s * s) / k², with the numerator kept in integers. It cannot go below
      // zero, so the unsigned subtraction does not wrap.
      const float x = static_cast<float>(ss * k - s * s) / static_cast<float>(k * k);
      // Searches from the top for the highest bin floor not above x. Weights peak in the middle:
      // 100 for 1200 up to 2000 in the narrow bins, 2400 up to 4000 in the wide. A variance below
      // the lowest floor adds nothing, yet the strip still counts in e.
      for (int j = 9; j >= 0; --j)
        if (x >= (wide ? wider : narrow)[j]) {
          W += weights[j];
          break;
        }
    }
    r.quality = e == 0 ? 0 : W / e;
  }
  return r;
}

// The synthetic images are always present, while the fingerprint crops join only if they can be
// loaded. The names are more than labels: the dynamic threshold test picks its large-window case
// by the name of the noise image.
std::vector<std::pair<std::string, img8>> images() {
  std::vector<std::pair<std::string, img8>> v;
  v.emplace_back("finger 80x64", qkit::finger_like(80, 64, 8.5, 30));
  v.emplace_back("finger 96x96", qkit::finger_like(96, 96, 7.0, 100, 0.9));
  v.emplace_back("finger 50x70", qkit::finger_like(50, 70, 9.0, 70, 1.1, 60, 180));
  v.emplace_back("noise 37x45", primkit::make_noise<uint8_t>(21, 37, 45, 0, 255));
  img8 crop;
  if (qkit::fingerprint_crop("uareu/f03_2.pgm", 120, 100, 80, 64, &crop)) v.emplace_back("uareu f03_2", crop);
  if (qkit::fingerprint_crop("db4b/104_5.pgm", 160, 110, 96, 96, &crop)) v.emplace_back("db4b 104_5", crop);
  return v;
}

class QualityFurther : public qkit::quality_test {};

// The histogram is added to, not reset: the 10 already in bin 7 plus three pixels gives 13.
// Callers must clear it themselves for a fresh count.
TEST_F(QualityFurther, HistogramAdds) {
  const uint8_t px[5] = {0, 7, 7, 255, 7};
  int32_t hist[256] = {};
  hist[7] = 10;
  EXPECT_EQ(SxCalcHist_u8(px, 5, 1, hist), 0);
  EXPECT_EQ(hist[0], 1);
  EXPECT_EQ(hist[7], 13);
  EXPECT_EQ(hist[255], 1);
  EXPECT_EQ(SxCalcHist_u8(nullptr, 5, 1, hist), -1);
  EXPECT_EQ(SxCalcHist_u8(px, 5, 1, nullptr), -1);
}

img8 ref_range_stretch(const img8& im, const img8& preset) {
  std::vector<int> hist(256);
  for (uint8_t v : im.px) ++hist[v];
  const int m = static_cast<int>(std::round(0.1f * static_cast<float>(im.size())));
  // After the loops, lo and hi are the values where a tenth of the pixels has been counted from
  // either end. The upper scan starts at 250, so background values are not counted on the way
  // down.
  int lo = 0, hi = 250;
  if (m > 0) {
    int cum = 0;
    while (lo < 255 && (cum += hist[lo]) < m) ++lo;
    cum = 0;
    while (hi > 0 && (cum += hist[hi]) < m) --hi;
  }
  img8 out = preset;
  // The height condition also keeps the row range below from being empty: 41 rows leave exactly
  // row 20.
  if (!(lo < 2 * (250 - hi) && im.rows > 40)) return out;
  int mn = 255, mx = 0;
  for (int y = 20; y <= im.rows - 21; ++y)
    for (int x = 0; x < im.cols; ++x) {
      const int v = im.at(y, x);
      // A pixel that raises the maximum is not considered for the minimum. The sequence 50, 80, 60
      // ends with a maximum of 80 and a minimum of 60, so the order of these tests is part of the
      // result.
      if (v > mx)
        mx = v;
      else if (v < mn)
        mn = v;
    }
  // An all-255 image passes the gate with lo = 255 and hi = 0, but then both extremes are 255 and
  // the preset is returned.
  if (mn >= mx) return out;
  for (size_t i = 0; i < im.size(); ++i) {
    // The extremes come from the middle rows only, so other pixels can fall outside them and need
    // the clamp. With mn = 60 and mx = 140, the value 100 becomes 126, 59 becomes 0, and 140
    // reaches just over 251 and is set to 255.
    const float u = 251.0f / static_cast<float>(mx - mn) * (static_cast<float>(im.px[i] - mn) + 0.00001f);
    out.px[i] = u > 250 ? 255 : u < 0 ? 0 : static_cast<uint8_t>(std::round(u));
  }
  return out;
}

TEST_F(QualityFurther, RangeStretchMatchesItsReference) {
  std::vector<std::pair<std::string, img8>> cases = images();
  cases.emplace_back("mid noise", primkit::make_noise<uint8_t>(3, 60, 50, 60, 140));
  cases.emplace_back("background", img8(60, 50, 255));
  cases.emplace_back("41 rows", primkit::make_noise<uint8_t>(4, 41, 30, 0, 200));
  for (const auto& [name, im] : cases) {
    // Both sides start from 77, so an image the function leaves alone must match as well, and a
    // stray write shows up.
    img8 out(im.rows, im.cols, 77);
    EXPECT_EQ(SxImgRangeStretch_u8(im.data(), im.rows, im.cols, out.data()), 0) << name;
    EXPECT_TRUE(primkit::images_equal(out, ref_range_stretch(im, img8(im.rows, im.cols, 77)))) << name;
  }
}

TEST_F(QualityFurther, RangeStretchLeavesOutputAlone) {
  img8 out(40, 30, 77);
  // 40 rows or fewer.
  const img8 noise = primkit::make_noise<uint8_t>(4, 40, 30, 0, 200);
  EXPECT_EQ(SxImgRangeStretch_u8(noise.data(), 40, 30, out.data()), 0);
  EXPECT_EQ(out, img8(40, 30, 77));
  // Values rising in raster order only ever raise the running maximum, so
  // the minimum stays 255 and nothing is stretched.
  img8 ramp(60, 4);
  // The gate itself passes here: a tenth is 24 pixels, so lo = 23, hi = 216 and 23 < 68. The
  // output stays untouched because of the extremes, not the gate.
  for (int i = 0; i < 240; ++i) ramp.px[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  img8 out2(60, 4, 77);
  EXPECT_EQ(SxImgRangeStretch_u8(ramp.data(), 60, 4, out2.data()), 0);
  EXPECT_EQ(out2, img8(60, 4, 77));
  EXPECT_EQ(SxImgRangeStretch_u8(nullptr, 60, 4, out2.data()), -1);
}

TEST_F(QualityFurther, BlockVarianceStripsAndWeights) {
  // One 16 x 16 crop: one strip of 256 bytes. 96 pixels at 70 and 96 at
  // 130 have the variance 900: weight 80 in the narrow bins, 60 in the wide.
  const auto strip = [](int finger) {
    img8 im(16, 16, 255);
    for (int i = 0; i < finger; ++i) im.px[static_cast<size_t>(i)] = i % 2 == 0 ? 70 : 130;
    if (finger % 2 != 0) im.px[0] = 100;  // keep the mean at 100
    return im;
  };
  struct row {
    int finger;
    bool wide;
    int area, quality;
  };
  // 192 of 256 pixels is exactly the least a strip needs and gives an area of 75. One pixel fewer
  // gives 74 and drops the only strip, so the quality is 0 in both variants.
  const row rows[] = {{192, false, 75, 80}, {192, true, 75, 60}, {191, false, 74, 0}, {191, true, 74, 0}};
  for (const auto& r : rows) {
    const img8 im = strip(r.finger);
    uint8_t a = 255, q = 255, b = 255, z = 255;
    auto bits = qkit::empty_bitmap(16, 16);
    const int rc = r.wide ? SxImgQuality_BlockVarWide(im.data(), 16, 16, &a, &q, &b, bits.data())
                          : SxImgQuality_BlockVar(im.data(), 16, 16, &a, &q, &b, &z, bits.data());
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(a, r.area) << r.finger;
    EXPECT_EQ(q, r.quality) << r.finger << (r.wide ? " wide" : " narrow");
    EXPECT_EQ(b, 78) << r.finger;  // (1 - 28 / 128) * 100
    // The wide variant has no fourth output, so z keeps its preset; the narrow one writes 0.
    EXPECT_EQ(z, r.wide ? 255 : 0);
    EXPECT_EQ(qkit::bits_set(bits, 256), r.finger);
  }
}

TEST_F(QualityFurther, BlockVarianceMatchesItsReference) {
  auto cases = images();
  cases.emplace_back("background", img8(64, 80, 255));
  cases.emplace_back("15 rows", primkit::make_noise<uint8_t>(31, 15, 40, 0, 250));
  // The crop is 32 rows by 48 columns, so a strip covers five and a third rows. An implementation
  // that read square blocks would group other pixels.
  cases.emplace_back("odd crop", primkit::make_noise<uint8_t>(32, 37, 53, 0, 255));
  for (const auto& [name, im] : cases)
    for (bool wide : {false, true}) {
      uint8_t a = 255, q = 255, b = 255, z = 255;
      auto bits = qkit::empty_bitmap(im.cols, im.rows), want = bits;
      const uint16_t w = static_cast<uint16_t>(im.cols), h = static_cast<uint16_t>(im.rows);
      const int rc = wide ? SxImgQuality_BlockVarWide(im.data(), w, h, &a, &q, &b, bits.data())
                          : SxImgQuality_BlockVar(im.data(), w, h, &a, &q, &b, &z, bits.data());
      int bright = 0;
      const three ref = ref_block_var(im, wide, &bright, &want);
      EXPECT_EQ((three{rc, a, q, b}), (three{ref.rc, ref.area, ref.quality, bright})) << name << (wide ? " wide" : "");
      EXPECT_EQ(bits, want) << name;
    }
  uint8_t a = 255, q = 255, b = 255, z = 255;
  const img8 bg(64, 80, 255);
  auto bits = qkit::empty_bitmap(80, 64);
  EXPECT_EQ(SxImgQuality_BlockVar(bg.data(), 80, 64, &a, &q, &b, &z, bits.data()), 0);
  EXPECT_EQ((three{a, q, b, z}), (three{0, 0, 0, 0}));
  EXPECT_EQ(qkit::bits_set(bits, 80 * 64), 0);
}

TEST_F(QualityFurther, DynamicThresholdIsStrict) {
  // 9-pixel window: 100 + d over eight 100s has the mean 100 + d / 9.
  for (auto [d, want] : {std::pair{16, 0}, std::pair{17, 1}}) {
    // The truncated mean is 101 in both cases: 916 / 9 and 917 / 9. The differences are 15 and 16,
    // and only 16 exceeds the offset of 15.
    img8 im(9, 9, 100);
    im.at(4, 4) = static_cast<uint8_t>(100 + d);
    img8 out(9, 9, 7);
    EXPECT_EQ(SxDynThreshold(im.data(), out.data(), 9, 9, 1, 15, 1), 0);
    EXPECT_EQ(out.at(4, 4), want) << "d " << d;
  }
  for (const auto& [name, im] : images())
    for (int radius : {0, 1, 3, 5, 200})
      for (int mode : {0, 1}) {
        // A window beyond the image only on the small noise image (the
        // reference sums every window pixel by pixel).
        if (radius == 200 && name != "noise 37x45") continue;
        for (int offset : {-5, 0, 15}) {
          // The fill of 7 is neither 0 nor 1, so a pixel that is not written cannot match. Note
          // that this call takes the width before the height.
          img8 out(im.rows, im.cols, 7);
          EXPECT_EQ(SxDynThreshold(im.data(), out.data(), im.cols, im.rows, radius, offset, mode), 0);
          EXPECT_TRUE(primkit::images_equal(out, ref_dyn_threshold(im, radius, offset, mode)))
              << name << " radius " << radius << " mode " << mode << " offset " << offset;
        }
      }
  img8 out(4, 4);
  EXPECT_EQ(SxDynThreshold(nullptr, out.data(), 4, 4, 1, 5, 1), -1);
  EXPECT_EQ(SxDynThreshold(out.data(), out.data(), 4, 4, -1, 5, 1), -1);
}

TEST_F(QualityFurther, MomentsResponseAndIntegral) {
  for (const auto& [name, im] : images()) {
    const int n = static_cast<int>(im.size());
    std::vector<int32_t> xx(n, -9), yy(n, -9), xy(n, -9);
    SxCalGradMoments(im.data(), im.rows, im.cols, xx.data(), yy.data(), xy.data());
    moments want = ref_moments(im);
    // Frame entries are not written.
    for (int y = 0; y < im.rows; ++y)
      for (int x = 0; x < im.cols; ++x)
        if (y == 0 || x == 0 || y == im.rows - 1 || x == im.cols - 1) {
          want.xx.at(y, x) = want.yy.at(y, x) = want.xy.at(y, x) = -9;
        }
    EXPECT_EQ(xx, want.xx.px) << name;
    EXPECT_EQ(yy, want.yy.px) << name;
    EXPECT_EQ(xy, want.xy.px) << name;

    // Computed afresh because the frame of want now holds the -9 markers, which are not valid
    // moments for the response.
    const moments m = ref_moments(im);
    for (float k : {0.01f, 0.05f}) {
      img8 out(im.rows, im.cols, 201);  // kept where the response truncates to 0
      EXPECT_EQ(SxCalResponse(m.xx.data(), m.yy.data(), m.xy.data(), out.data(), im.rows, im.cols, k), 0);
      EXPECT_TRUE(primkit::images_equal(out, ref_response(m, k, img8(im.rows, im.cols, 201)))) << name << " k " << k;
    }

    // The table has an extra row and column of zeros at the top and left. Entry (y, x) sums the
    // pixels strictly above y and left of x, so the last entry is the total of the image.
    std::vector<int32_t> integral(static_cast<size_t>((im.rows + 1) * (im.cols + 1)), -1);
    SxIntegralImage_u8(im.data(), im.cols, im.rows, integral.data());
    // Column sums of the rows above, added up to x.
    std::vector<int> column(static_cast<size_t>(im.cols), 0);
    for (int y = 0; y <= im.rows; ++y) {
      int s = 0;
      for (int x = 0; x <= im.cols; ++x) {
        ASSERT_EQ(integral[static_cast<size_t>(y * (im.cols + 1) + x)], s) << name << " at " << y << ", " << x;
        if (x < im.cols) s += column[static_cast<size_t>(x)];
      }
      // Row y is added only after its table row was checked, which keeps the expected sums
      // exclusive of the current row.
      if (y < im.rows)
        for (int x = 0; x < im.cols; ++x) column[static_cast<size_t>(x)] += im.at(y, x);
    }
  }
  primkit::lib_log_capture cap(1);
  int32_t one = 0;
  uint8_t out = 0;
  EXPECT_EQ(SxCalResponse(nullptr, &one, &one, &out, 1, 1, 0.01f), -1);
  EXPECT_EQ(SxCalResponse(&one, &one, &one, nullptr, 1, 1, 0.01f), -1);
  const auto texts = cap.texts();
  // Each refused call must log exactly one record, and the assertion guards the access to the
  // first one.
  ASSERT_EQ(texts.size(), 2u);
  primkit::error_form e;
  ASSERT_TRUE(primkit::parse_error_record(texts[0], &e));
  EXPECT_EQ(e.func, "SxCalResponse");
  EXPECT_EQ(e.message, "SxCalResponse...input error, ret = -1");
}

TEST_F(QualityFurther, LocalMeanThreshold) {
  for (const auto& [name, im] : images())
    for (int below : {0, 1})
      for (int offset : {-10, 0, 5}) {
        img8 mean(im.rows, im.cols), out(im.rows, im.cols, 9), want(im.rows, im.cols);
        ASSERT_EQ(SxBoxMean_u8(im.data(), im.rows, im.cols, 7, mean.data(), 1), 0);
        // Both directions are inclusive: at offset 0 a pixel equal to its mean is marked in
        // either. The sum with the offset is taken in int, so it does not wrap at 0 or 255.
        for (size_t i = 0; i < im.size(); ++i)
          want.px[i] = below ? im.px[i] <= mean.px[i] + offset : im.px[i] >= mean.px[i] + offset;
        EXPECT_EQ(SxLocalMeanThreshold(im.data(), im.rows, im.cols, 7, offset, below, out.data()), 0);
        EXPECT_EQ(out, want) << name;
      }
  img8 small(5, 5, 10), out(5, 5);
  EXPECT_EQ(SxLocalMeanThreshold(small.data(), 5, 5, 7, 0, 0, out.data()), -3);
  EXPECT_EQ(SxLocalMeanThreshold(nullptr, 5, 5, 3, 0, 0, out.data()), -1);
}

TEST_F(QualityFurther, CornerMeasuresMatchTheirReferences) {
  for (const auto& [name, im] : images()) {
    const uint16_t w = static_cast<uint16_t>(im.cols), h = static_cast<uint16_t>(im.rows);
    const int n = static_cast<int>(im.size());
    {
      auto bits = qkit::empty_bitmap(w, h), want = bits;
      // The reference uses none of the values 1 to 9, so the match requires that they have no
      // effect on the bitmap.
      EXPECT_EQ(SxImgValidArea_DynThr(im.data(), w, h, 1, 2, 3, 4, 5, 6, 7, 8, 9, bits.data()), 0);
      img8 F = finger_map(im);
      // Here the finger map is only eroded, without the dilation that the quality measures apply
      // first, and the response limit is 20 instead of 5.
      ASSERT_EQ(SxErode_u8(F.data(), F.rows, F.cols, 0, 5, 5, F.data()), 0);
      const img8 G = ref_corner(im, 20);
      for (int i = 0; i < n; ++i)
        if (F.px[i] && G.px[i]) qkit::set_bit(want, i);
      EXPECT_EQ(bits, want) << name << ": valid area";
    }
    {
      uint8_t a = 255, q = 255, c = 255;
      auto bits = qkit::empty_bitmap(w, h), want = bits;
      const int rc = SxImgQuality_Response(im.data(), w, h, &a, &q, &c, bits.data());
      // The reference also fills want, so this comparison has to come before the one on the
      // bitmaps.
      EXPECT_EQ((three{rc, a, q, c}), ref_response_measure(im, &want)) << name << ": response";
      EXPECT_EQ(bits, want) << name << ": response bitmap";
    }
    {
      uint8_t a = 255, q = 255, c = 255;
      auto bits = qkit::empty_bitmap(w, h), want = bits;
      const int rc = SxImgQuality_DynThr(im.data(), w, h, &a, &q, &c, bits.data());
      EXPECT_EQ((three{rc, a, q, c}), ref_dynthr_measure(im, &want)) << name << ": dynamic threshold";
      EXPECT_EQ(bits, want) << name << ": dynamic threshold bitmap";
    }
  }
}

TEST_F(QualityFurther, MeasuresRefuseBadInput) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  const uint8_t* p = im.data();
  uint8_t a = 0, q = 0, c = 0, z = 0;
  EXPECT_EQ(SxImgQuality_BlockVar(nullptr, 64, 80, &a, &q, &c, &z, nullptr), -1);
  EXPECT_EQ(SxImgQuality_BlockVar(p, 64, 80, &a, &q, &c, nullptr, nullptr), -1);
  EXPECT_EQ(SxImgQuality_BlockVarWide(p, 64, 80, &a, nullptr, &c, nullptr), -1);
  EXPECT_EQ(SxImgValidArea_DynThr(nullptr, 64, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr), -1);
  EXPECT_EQ(SxImgQuality_Response(p, 64, 80, &a, &q, nullptr, nullptr), -1);
  EXPECT_EQ(SxImgQuality_DynThr(p, 64, 80, nullptr, &q, &c, nullptr), -1);
  // The stated size is far larger than the 80 x 64 bytes behind p, so the call must return before
  // it reads the pixels.
  EXPECT_EQ(SxImgQuality_DynThr(p, 65535, 3, &a, &q, &c, nullptr), -1);
  // The 11 x 11 mean needs more than 11 rows.
  EXPECT_EQ(SxImgQuality_Response(p, 64, 11, &a, &q, &c, nullptr), -3);
}

TEST_F(QualityFurther, EveryAllocationFailureCleansUp) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  const uint8_t* p = im.data();
  const auto ok = [](int rc) { return rc == 0; };
  uint8_t a, q, c, z;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return ok(SxImgQuality_BlockVar(p, 64, 80, &a, &q, &c, &z, nullptr)); }));
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return ok(SxImgValidArea_DynThr(p, 64, 80, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr)); }));
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return ok(SxImgQuality_Response(p, 64, 80, &a, &q, &c, nullptr)); }));
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return ok(SxImgQuality_DynThr(p, 64, 80, &a, &q, &c, nullptr)); }));
  // This function returns a verdict of 0, 1 or 2 on success, so success is tested as non-negative
  // instead of zero.
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return SxImgBlockScore(p, 64, 80, 50) >= 0; }));
  img8 out(80, 64);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return ok(SxImgRangeStretch_u8(p, 80, 64, out.data())); }));
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return ok(SxDynThreshold(p, out.data(), 64, 80, 3, 5, 1)); }));
}

TEST_F(QualityFurther, BlockScoreVerdicts) {
  img8 checker(64, 64);
  // Cells of 2 x 2 pixels alternate between 40 and 200, giving a mean of 120 and a standard
  // deviation of 80.
  for (int y = 0; y < 64; ++y)
    for (int x = 0; x < 64; ++x) checker.at(y, x) = ((x / 2 + y / 2) % 2) != 0 ? 200 : 40;
  img8 half = checker;
  for (int y = 32; y < 64; ++y)
    for (int x = 0; x < 64; ++x) half.at(y, x) = 255;
  struct row {
    const char* what;
    img8 im;
    int threshold, want;
  };
  // Verdict 0 is usable texture, 1 too little coverage, 2 covered but flat or dark. Coverage is
  // judged first, as the plain background gives 1 and reaches 2 only with threshold 0. Half
  // coverage passes at 50, so meeting the threshold is enough.
  const row rows[] = {
      {"texture", checker, 80, 0},
      {"flat finger", img8(64, 64, 100), 80, 2},     // sd 0
      {"dark flat", img8(64, 64, 30), 80, 2},        // S below 80
      {"half covered", half, 80, 1},
      {"half covered, 50", half, 50, 0},
      {"half covered, above 100 is 80", half, 150, 1},
      {"background", img8(64, 64, 255), 80, 1},
      {"background, threshold 0", img8(64, 64, 255), 0, 2},  // nothing covered
  };
  for (const auto& r : rows) EXPECT_EQ(SxImgBlockScore(r.im.data(), 64, 64, r.threshold), r.want) << r.what;
  EXPECT_EQ(SxImgBlockScore(nullptr, 64, 64, 80), -1);
  EXPECT_EQ(SxImgBlockScore(checker.data(), 0, 64, 80), -1);
  // Clipped edge blocks: 61 x 59 still judges the texture.
  const img8 odd = primkit::crop(checker, 0, 0, 59, 61);
  EXPECT_EQ(SxImgBlockScore(odd.data(), 61, 59, 80), 0);
}

}  // namespace
