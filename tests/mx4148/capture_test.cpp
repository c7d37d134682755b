// The mx4148 capture pipeline and the library's image callbacks.
#include <algorithm>
#include <numeric>

#include "mx4148_sim.h"

namespace {

using Mx4148Capture = Mx4148Sim;

struct stats {
  int min = 255, max = 0;
  double mean = 0;
};
stats of(const std::vector<uint8_t>& img) {
  stats s;
  double sum = 0;
  for (uint8_t v : img) {
    s.min = std::min<int>(s.min, v);
    s.max = std::max<int>(s.max, v);
    sum += v;
  }
  s.mean = sum / static_cast<double>(img.size());
  return s;
}

TEST(Mx4148Quads, GroupsOfFourReverse) {
  std::vector<uint16_t> v = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  mx4148_img_reverse_quads(v.data(), static_cast<uint32_t>(v.size()));
  EXPECT_EQ(v, (std::vector<uint16_t>{4, 3, 2, 1, 8, 7, 6, 5, 9, 10}));  // a partial group stays
  mx4148_img_reverse_quads(v.data(), 8);
  EXPECT_EQ(v, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
}

TEST(Mx4148MinMax, StretchesByTheCumulativeHistogram) {
  // Values are shifted by the smallest first. Half at each of two levels:
  // the minimum threshold (bin 0 plus 1 % of the rest) lies past the lower
  // half, so minimum and maximum are both the upper level: centred, not
  // stretched.
  std::vector<uint16_t> v(MX4148_PIXELS, 100);
  for (int i = 0; i < MX4148_PIXELS / 2; ++i) v[i] = 600;
  ASSERT_EQ(mx4148_find_min_max(v.data()), 0);
  EXPECT_EQ(v[0], 128);
  EXPECT_EQ(v[MX4148_PIXELS - 1], 0);

  // A ramp of 0..3135 (values above 1023 share the last bin): minimum at the
  // 31st value, maximum at bin 1023; div = (1023 - 30) / 25 = 39.
  std::vector<uint16_t> ramp(MX4148_PIXELS);
  std::iota(ramp.begin(), ramp.end(), 0);
  ASSERT_EQ(mx4148_find_min_max(ramp.data()), 0);
  EXPECT_EQ(ramp[30], 0);
  EXPECT_EQ(ramp[31], 10 * 1 / 39);
  EXPECT_EQ(ramp[420], 10 * 390 / 39);
  EXPECT_EQ(ramp[1500], 250);

  // A flat image (div at most 10) is centred on 128, not stretched.
  std::vector<uint16_t> f(MX4148_PIXELS, 700);
  f[5] = 705;
  ASSERT_EQ(mx4148_find_min_max(f.data()), 0);
  EXPECT_EQ(f[0], 128);
  EXPECT_EQ(f[5], 133);
  // Near flat with a wide tail: clamped into 0..250.
  std::vector<uint16_t> g(MX4148_PIXELS, 0);
  for (int i = 0; i < 20; ++i) g[i] = 900;
  ASSERT_EQ(mx4148_find_min_max(g.data()), 0);
  EXPECT_EQ(g[100], 128);
  EXPECT_EQ(g[0], 250);
}

TEST_F(Mx4148Capture, AFingerMakesADarkRidgedImage) {
  bring_up();
  place();
  std::vector<uint8_t> img(MX4148_PIXELS, 0);
  ASSERT_EQ(mx4148_capture_image(img.data()), 0);
  const stats s = of(img);
  EXPECT_LE(s.min, 10);   // 255 - 250 at the strongest touch
  EXPECT_EQ(s.max, 255);  // background and valleys
  EXPECT_GT(s.mean, 60);
  EXPECT_LT(s.mean, 200);
  // Ridges and valleys alternate along a row (the procedural print has a
  // 9-pixel period): many dark and many light pixels.
  const size_t dark = std::count_if(img.begin(), img.end(), [](uint8_t v) { return v < 100; });
  const size_t light = std::count_if(img.begin(), img.end(), [](uint8_t v) { return v > 200; });
  EXPECT_GT(dark, 500u);
  EXPECT_GT(light, 500u);
  EXPECT_TRUE(std::equal(img.begin(), img.end(), mx4148_first_img));
  // The edges are shielded: columns 0, 1 repeat column 2, rows 54, 55 row 53.
  for (int r : {10, 30}) {
    EXPECT_EQ(img[r * 56 + 0], img[r * 56 + 2]);
    EXPECT_EQ(img[r * 56 + 1], img[r * 56 + 2]);
    EXPECT_EQ(img[r * 56 + 55], img[r * 56 + 53]);
  }
  EXPECT_TRUE(std::equal(img.begin() + 54 * 56, img.begin() + 55 * 56, img.begin() + 53 * 56));
  // The absolute difference follows the finger.
  const uint32_t diff = std::accumulate(mx4148_img_diff_abs, mx4148_img_diff_abs + MX4148_PIXELS, 0u);
  EXPECT_GT(diff / MX4148_PIXELS, 200u);

  chip_->lift();
  ASSERT_EQ(mx4148_capture_image(img.data()), 0);
  const stats e = of(img);
  // No finger: a flat difference, centred rather than stretched.
  EXPECT_GE(e.min, 110);
  EXPECT_LE(e.max, 140);
  EXPECT_LT(std::accumulate(mx4148_img_diff_abs, mx4148_img_diff_abs + MX4148_PIXELS, 0u) / MX4148_PIXELS, 20u);
  EXPECT_EQ(mx4148_capture_image(nullptr), -201);
}

TEST_F(Mx4148Capture, TheLibraryGetsTheTouchImageFirstThenNewScans) {
  bring_up();
  place();
  zarvo_double::lib().image_quality = 61;
  zarvo_double::lib().image_area = 93;
  zarvo_double::lib().image_cond = 4;
  uint64_t avg = 0, dev = 0;
  ASSERT_EQ(mx4148_fdt_get_sqrt_deviation(&avg, &dev), 0);
  EXPECT_EQ(mx4148_first_img_used, 0);
  const std::vector<uint8_t> touch(mx4148_first_img, mx4148_first_img + MX4148_PIXELS);

  std::vector<uint8_t> img(MX4148_PIXELS, 0xEE);
  record();
  EXPECT_EQ(mx4148_get_imagedata(img.data(), 77), 0);
  EXPECT_EQ(count("mode C4"), 0u);  // no scan
  EXPECT_EQ(img, touch);
  EXPECT_EQ(mx4148_first_img_used, 1);
  ASSERT_EQ(zarvo_double::lib().measured.size(), 1u);
  EXPECT_EQ(zarvo_double::lib().measured[0], touch);
  uint8_t q = 0, a = 0, c = 0;
  EXPECT_EQ(mx4148_img_send_info_to_alg(&q, &a, &c), 0);
  EXPECT_EQ(q, 61);
  EXPECT_EQ(a, 93);
  EXPECT_EQ(c, 4);

  // The next capture scans anew; nothing rejects an image in this family.
  zarvo_double::lib().image_area = 3;
  record();
  EXPECT_EQ(mx4148_get_imagedata(img.data(), 0), 0);
  EXPECT_EQ(count("mode C4"), 1u);
  EXPECT_EQ(zarvo_double::lib().measured.size(), 2u);
  EXPECT_EQ(mx4148_img_send_info_to_alg(&q, &a, &c), 0);
  EXPECT_EQ(a, 3);
  EXPECT_EQ(mx4148_img_send_info_to_alg(nullptr, &a, &c), -201);
  EXPECT_EQ(mx4148_get_imagedata(nullptr, 0), -201);
}

TEST_F(Mx4148Capture, DeviationTellsAFingerFromAnEmptySensor) {
  bring_up();
  uint64_t avg = 0, dev = 0;
  ASSERT_EQ(mx4148_fdt_get_sqrt_deviation(&avg, &dev), 0);
  EXPECT_LT(avg, 10u);
  EXPECT_LT(dev, 20u);
  place();
  ASSERT_EQ(mx4148_fdt_get_sqrt_deviation(&avg, &dev), 0);
  EXPECT_GT(avg, 200u);
  EXPECT_GT(dev, 250u);
  EXPECT_EQ(mx4148_fdt_get_sqrt_deviation(nullptr, &dev), -201);
}

}  // namespace
