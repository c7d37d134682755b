// The mx4132 capture pipeline: difference image, mean-square and area
// rejection, histogram normalisation, power-noise removal and the library call.
#include <algorithm>
#include <vector>

#include "mx4132_sim.h"

namespace {

constexpr int W = MX4132_COLUMNS;

using Mx4132Capture = Mx4132Sim;

TEST_F(Mx4132Capture, NoFingerIsRejectedButTheImageIsBuilt) {
  bring_up();
  zarvo_double::lib().image_quality = 12;
  std::vector<uint8_t> image(MX4132_PIXELS, 0xAB);
  EXPECT_EQ(mx4132_capture_image(image.data(), 0), -5);
  EXPECT_TRUE(logs().has("way 1 finger move too fast."));
  EXPECT_LT(std::count(image.begin(), image.end(), 0xAB), MX4132_PIXELS / 10);
  for (uint8_t v : image) EXPECT_TRUE(v <= 249 || v == 254) << int(v);
  // Measured and its bytes kept all the same.
  EXPECT_EQ(zarvo_double::lib().measured.size(), 1u);
  EXPECT_EQ(mx4132_img_quality, 12);
}

TEST_F(Mx4132Capture, TheDriversOwnAreaDecides) {
  bring_up();
  zarvo_double::lib().image_area = 99;  // the library would accept it
  place(130, 0);                        // the fingertip covers a third of the sensor
  uint8_t image[MX4132_PIXELS];
  EXPECT_EQ(mx4132_capture_image(image, 0), -5);
  const int area = mx4132_img_get_area(image, 64, 80);
  EXPECT_LT(area, 50);
  EXPECT_EQ(mx4132_img_area, area);
  EXPECT_TRUE(logs().has("image area too small, area = " + std::to_string(area)));

  place(0, 0);
  EXPECT_EQ(mx4132_capture_image(image, 0), 0);
  EXPECT_GE(mx4132_img_area, 50);
  EXPECT_EQ(mx4132_capture_image(nullptr, 0), -201);
}

TEST_F(Mx4132Capture, DifferenceImageShieldsTheEdges) {
  bring_up();
  place();
  uint16_t diff[MX4132_PIXELS];
  Mx4132_Img_Get_Diff(diff);
  // Columns 0/1 and 62/63 are copies of columns 2 and 61 made before the
  // white-point repair (which may still change 2 and 61).
  for (int y = 0; y < 80; ++y) {
    EXPECT_EQ(diff[y * W + 0], diff[y * W + 1]);
    EXPECT_EQ(diff[y * W + 62], diff[y * W + 63]);
  }
  for (int x = 0; x < W; ++x) {
    EXPECT_EQ(diff[x], diff[W + x]);
    EXPECT_EQ(diff[79 * W + x], diff[78 * W + x]);
  }
  // The finger lowers the raw values: the difference is well above 0.
  EXPECT_GT(Mx4132_Mse_For_NonFinger_Judgement(diff), 300u);
}

TEST(Mx4132CaptureMeasures, MeanSquareDoesNotWrap) {
  // Values 0 and 2000 in turn: the deviation is 1000 on every pixel.
  std::vector<uint16_t> d(MX4132_PIXELS, 0);
  for (int i = 0; i < MX4132_PIXELS; i += 2) d[i] = 2000;
  EXPECT_EQ(Mx4132_Mse_For_NonFinger_Judgement(d.data()), 1000000u);
  std::fill(d.begin(), d.end(), 700);
  EXPECT_EQ(Mx4132_Mse_For_NonFinger_Judgement(d.data()), 0u);
}

TEST(Mx4132CaptureMeasures, Smooth5) {
  float v[6] = {5, 0, 0, 0, 0, 10};
  mx4132_smooth5(v, 6);
  // Each entry from the unsmoothed input, the window clipped at the ends.
  EXPECT_FLOAT_EQ(v[0], 5.0f / 3);
  EXPECT_FLOAT_EQ(v[1], 5.0f / 4);
  EXPECT_FLOAT_EQ(v[2], 5.0f / 5);
  EXPECT_FLOAT_EQ(v[3], 10.0f / 5);
  EXPECT_FLOAT_EQ(v[4], 10.0f / 4);
  EXPECT_FLOAT_EQ(v[5], 10.0f / 3);
}

TEST(Mx4132CaptureMeasures, AreaAndItsArguments) {
  std::vector<uint8_t> img(MX4132_PIXELS, 254);
  EXPECT_EQ(mx4132_img_get_area(img.data(), 64, 80), 0);
  std::fill(img.begin(), img.begin() + MX4132_PIXELS / 2, 250);
  EXPECT_EQ(mx4132_img_get_area(img.data(), 64, 80), 50);
  EXPECT_EQ(mx4132_img_get_area(nullptr, 64, 80), -1);
  EXPECT_EQ(mx4132_img_get_area(img.data(), 0, 80), -1);
}

TEST(Mx4132CaptureMeasures, PowerNoiseRowsAreLevelled) {
  // Rows alternating 0 and 100: every row differs from the next by 100.
  std::vector<uint8_t> img(MX4132_PIXELS);
  for (int y = 0; y < 80; ++y) std::fill(img.begin() + y * W, img.begin() + (y + 1) * W, y % 2 ? 100 : 0);
  mx4132_img_power_noise_handle(img.data());
  EXPECT_EQ(img[0], 0);                // rows 0 and 79 stay
  EXPECT_EQ(img[79 * W], 100);
  for (int y = 1; y < 79; ++y) EXPECT_EQ(img[y * W + 5], 50) << y;  // the global mean

  // Ten noisy rows are not enough: rows 0..8 and 78 differ from the next.
  std::vector<uint8_t> calm(MX4132_PIXELS, 120);
  for (int y : {0, 2, 4, 6, 8, 79}) std::fill(calm.begin() + y * W, calm.begin() + (y + 1) * W, 0);
  const std::vector<uint8_t> before = calm;
  mx4132_img_power_noise_handle(calm.data());
  EXPECT_EQ(calm, before);
}

TEST_F(Mx4132Capture, AUniformDifferenceMapsToBlack) {
  bring_up();
  // The base equal to what the chip reads under a perfectly flat touch: make
  // every difference the same by a base far above the frame.
  for (int i = 0; i < MX4132_PIXELS; ++i) mx4132_img_base[i] = 60000;
  chip_->mutable_profile().image.fixed_pattern = 0;
  chip_->mutable_profile().image.noise = 0;
  uint8_t image[MX4132_PIXELS];
  mx4132_capture_image(image, 0);
  EXPECT_TRUE(std::all_of(image, image + MX4132_PIXELS, [](uint8_t v) { return v == 0; }));
}

}  // namespace
