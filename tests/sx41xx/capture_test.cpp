// The sx41xx capture pipeline on the simulated chip: a touch turns into a
// normalised 8-bit image through either normalisation, the rejections and
// the information bytes, the integration back-off, the overflow marks and
// the saved-image read-out.
#include <algorithm>
#include <cmath>
#include <numeric>

#include "base/codec.h"
#include "sx41xx_rig.h"
#include "yk_ta/common/config.h"

namespace {

class Sx41xxCapture : public Sx41xxRig {
 protected:
  void SetUp() override {
    Sx41xxRig::SetUp();
    zarvo_double::lib().image_quality = 77;
    zarvo_double::lib().image_area = 88;
    zarvo_double::lib().image_cond = 9;
  }
  std::vector<uint8_t> image_buffer(uint8_t fill = 0xAB) { return std::vector<uint8_t>(sx41xx_image_pixels(), fill); }
};

struct stats {
  double mean, deviation;
  size_t distinct, above_250;
};
stats measure(const std::vector<uint8_t>& img) {
  stats s{};
  double sum = std::accumulate(img.begin(), img.end(), 0.0);
  s.mean = sum / static_cast<double>(img.size());
  double q = 0;
  for (uint8_t v : img) q += (v - s.mean) * (v - s.mean);
  s.deviation = std::sqrt(q / static_cast<double>(img.size()));
  std::vector<bool> seen(256);
  for (uint8_t v : img) {
    seen[v] = true;
    if (v > 250) ++s.above_250;
  }
  s.distinct = static_cast<size_t>(std::count(seen.begin(), seen.end(), true));
  return s;
}

TEST_F(Sx41xxCapture, TouchGivesANormalisedImageOnEveryPart) {
  for (const sx41xx_part& part : sx41xx_parts()) {
    for (uint8_t curved : {0, 1}) {
      SCOPED_TRACE(std::string(part.profile) + (curved ? " curved" : " flat"));
      fresh();
      g_config.capture_flag = curved;
      bring_up_ok(part.profile);
      ASSERT_EQ(touch(), YK_EVENT_STAT_FINGER_TOUCH);
      std::vector<uint8_t> img = image_buffer();
      ASSERT_EQ(sx41xx_img_data_get_alg(img.data(), 0x1234), 0);
      const stats s = measure(img);
      EXPECT_GT(s.deviation, 25.0);  // ridges and valleys
      EXPECT_GT(s.distinct, 40u);
      EXPECT_GT(s.mean, 40.0);
      EXPECT_LT(s.mean, 230.0);
      if (curved == 0) {
        // Flat stretch: 0..250 with 250 written as 254.
        for (uint8_t v : img) EXPECT_TRUE(v <= 249 || v == 254) << int(v);
      }
      // The library measured this image and the driver keeps its bytes.
      ASSERT_FALSE(zarvo_double::lib().measured.empty());
      EXPECT_EQ(zarvo_double::lib().measured.back(), img);
      uint8_t q = 0, a = 0, c = 0;
      EXPECT_EQ(sx41xx_img_send_info_to_alg(&q, &a, &c), 0);
      EXPECT_EQ(q, 77);
      EXPECT_EQ(a, 88);
      EXPECT_EQ(c, 9);
      // The frame buffer is cleared after every capture.
      const uint16_t* f = sx41xx_state.frame.data;
      EXPECT_TRUE(std::all_of(f, f + sx41xx_frame_words(), [](uint16_t v) { return v == 0; }));
    }
  }
}

TEST_F(Sx41xxCapture, NoFingerIsRejectedAtTheMeanSquareCheck) {
  bring_up_ok("sx4164");
  std::vector<uint8_t> img = image_buffer();
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  EXPECT_EQ(sx41xx_img_capture(img.data(), 0), -5);
  EXPECT_TRUE(std::all_of(img.begin(), img.end(), [](uint8_t v) { return v == 0xAB; }));  // untouched
  uint8_t q = 0, a = 0, c = 0;
  sx41xx_img_send_info_to_alg(&q, &a, &c);
  EXPECT_EQ(q, 255);
  EXPECT_EQ(a, 255);
  EXPECT_EQ(c, 255);
  EXPECT_TRUE(zarvo_double::lib().measured.empty());
  // APK test mode skips the check: the image is built and measured.
  sx41xx_device_mode = YK_DEVICE_MODE_APK_TEST;
  EXPECT_EQ(sx41xx_img_capture(img.data(), 0), 0);
  EXPECT_EQ(zarvo_double::lib().measured.size(), 1u);
  EXPECT_FALSE(std::all_of(img.begin(), img.end(), [](uint8_t v) { return v == 0xAB; }));
}

TEST_F(Sx41xxCapture, SmallAreaIsRejectedWithTheImageBuilt) {
  zarvo_double::lib().image_area = 49;
  bring_up_ok("sx4156");
  ASSERT_EQ(touch(), YK_EVENT_STAT_FINGER_TOUCH);
  std::vector<uint8_t> img = image_buffer();
  EXPECT_EQ(sx41xx_img_data_get_alg(img.data(), 0), -5);
  EXPECT_GT(measure(img).deviation, 25.0);
  uint8_t q = 0, a = 0, c = 0;
  sx41xx_img_send_info_to_alg(&q, &a, &c);
  EXPECT_EQ(q, 77);
  EXPECT_EQ(a, 49);
  zarvo_double::lib().image_area = 50;
  EXPECT_EQ(sx41xx_img_data_get_alg(img.data(), 0), 0);
}

TEST_F(Sx41xxCapture, OverflowingPixelsLowerTheIntegrationDownToItsFloor) {
  bring_up_ok("sx4156");
  ASSERT_EQ(Sx41xx_cfg.img_inte_default, 112);
  // Pixels reading 0 against a non-zero base overflow: far more than 9 %.
  ASSERT_EQ(chip->inject({chipsim::fault_kind::dead_pixels, 1200, 3}), 0);
  ASSERT_EQ(chip->place(finger()), 0);
  sx41xx_device_mode = YK_DEVICE_MODE_APK_TEST;
  std::vector<uint8_t> img = image_buffer();
  for (int expected : {100, 88, 76, 76}) {
    sx41xx_img_capture(img.data(), 0);
    EXPECT_EQ(Sx41xx_cfg.img_inte, expected);
  }
  EXPECT_EQ(sx41xx_img_base.img_inte_at_floor, 1);
  // The next image set-up after finger detection writes the floor to the chip.
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  sx41xx_img_mode_init(0);
  EXPECT_EQ((chip->sram(0x1807) >> 5) & 0x1FF, 75);
  EXPECT_EQ(sx41xx_img_base.img_inte_at_floor, 0);
}

TEST_F(Sx41xxCapture, OverflowMarksAreClusteredSaturationAndPaint255) {
  chipsim::chip_profile p;
  ASSERT_EQ(chipsim::chip_profile_by_name("sx4156", &p), 0);
  start(p);
  // Saturated pixels in base and scan alike.
  ASSERT_EQ(chip->inject({chipsim::fault_kind::saturated_pixels, 900, 11}), 0);
  ASSERT_EQ(bring_up(), 0);
  std::vector<uint16_t> frame(sx41xx_frame_words());
  ASSERT_EQ(sx41xx_img_get_diff(frame.data()), 0);
  const int w = 56, h = 56;
  size_t marks = 0, isolated_inner = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      if (frame[r * w + c] != SX41XX_OVERFLOW) continue;
      ++marks;
      const bool inner = r > 0 && c > 0 && r < h - 1 && c < w - 1;
      const bool neighbour = inner && (frame[r * w + c - 1] == SX41XX_OVERFLOW || frame[r * w + c + 1] == SX41XX_OVERFLOW ||
                                       frame[(r - 1) * w + c] == SX41XX_OVERFLOW || frame[(r + 1) * w + c] == SX41XX_OVERFLOW);
      if (inner && !neighbour) ++isolated_inner;
    }
  EXPECT_GT(marks, 50u);
  EXPECT_EQ(isolated_inner, 0u);  // a lone mark is a white point
  // The same marks come out of a capture as 255.
  ASSERT_EQ(chip->place(finger()), 0);
  sx41xx_device_mode = YK_DEVICE_MODE_APK_TEST;
  std::vector<uint8_t> img = image_buffer();
  ASSERT_EQ(sx41xx_img_capture(img.data(), 0), 0);
  for (size_t i = 0; i < sx41xx_image_pixels(); ++i) {
    if (frame[i] == SX41XX_OVERFLOW) {
      EXPECT_EQ(img[i], 255) << i;
    }
  }
}

TEST_F(Sx41xxCapture, MeanSquareSumsDoNotWrap) {
  // Half the pixels 0, half 2000 over a 40 x 196 frame: 1,000,000, whose
  // squared sum (7.84e9) does not fit 32 bits.
  sx41xx_sensor_area = {40, 196, 4};
  std::vector<uint16_t> img(sx41xx_frame_words(), 0);
  for (size_t i = 0; i < 40u * 196; i += 2) img[i] = 2000;
  EXPECT_EQ(sx41xx_img_get_mse(img.data()), 1000000u);
  std::vector<uint16_t> base(40 * 196 + 2, 2000), copy = img;
  EXPECT_EQ(sx41xx_img_get_delta_mse(copy.data(), base.data()), 1000000);
  EXPECT_EQ(copy[0], 0);
  EXPECT_EQ(copy[1], 2000);
  EXPECT_EQ(sx41xx_img_get_delta_mse(nullptr, base.data()), -1);
}

TEST_F(Sx41xxCapture, SavedImageReadOut) {
  g_config.image_dump_en = 1;
  bring_up_ok("sx4156");
  ASSERT_EQ(touch(), YK_EVENT_STAT_FINGER_TOUCH);
  std::vector<uint8_t> img = image_buffer();
  ASSERT_EQ(sx41xx_img_data_get_alg(img.data(), 0), 0);
  const uint32_t n = sx41xx_image_pixels();
  std::vector<uint8_t> out(n * 2 + 8, 0xEE);
  // Type 0: the raw scan of the last capture, little-endian words.
  ASSERT_EQ(sx41xx_save_img_data(out.data(), static_cast<uint32_t>(out.size()), 0), 0);
  for (uint32_t i = 0; i < n; ++i) EXPECT_EQ(yk_get_le16(out.data() + 2 * i), sx41xx_state.saved_image.data[i]) << i;
  EXPECT_EQ(out[n * 2], 0xEE);
  EXPECT_LT(yk_get_le16(out.data() + 2 * 100), sx41xx_state.base.data[100]);  // a finger lowers the raw values
  // Type 1: the image base.
  ASSERT_EQ(sx41xx_save_img_data(out.data(), n * 2, 1), 0);
  EXPECT_EQ(yk_get_le16(out.data()), sx41xx_state.base.data[0]);
  EXPECT_EQ(yk_get_le16(out.data() + 2 * (n - 1)), sx41xx_state.base.data[n - 1]);
  // Too small a buffer, no buffer, another type.
  std::fill(out.begin(), out.end(), 0xEE);
  EXPECT_EQ(sx41xx_save_img_data(out.data(), n * 2 - 1, 1), YK_ERR_OVERFLOW);
  EXPECT_EQ(out[0], 0xEE);
  EXPECT_EQ(sx41xx_save_img_data(nullptr, n * 2, 1), YK_ERR_NULL_POINTER);
  log_capture& log = logs();
  EXPECT_EQ(sx41xx_save_img_data(out.data(), n * 2, 2), 0);
  EXPECT_TRUE(log.has("Wrong chip data type ,check(0->raw, 1->base)"));
  EXPECT_EQ(out[0], 0xEE);
}

TEST_F(Sx41xxCapture, SavedImageIsNothingWithoutTheDumpSwitch) {
  bring_up_ok("sx4156");
  std::vector<uint8_t> out(56 * 56 * 2, 0xEE);
  EXPECT_EQ(sx41xx_save_img_data(out.data(), static_cast<uint32_t>(out.size()), 0), 0);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t v) { return v == 0xEE; }));
}

TEST_F(Sx41xxCapture, WorkingBuffersAreReleased) {
  bring_up_ok("sx4164");
  ASSERT_EQ(touch(), YK_EVENT_STAT_FINGER_TOUCH);
  std::vector<uint8_t> img = image_buffer();
  for (uint8_t curved : {0, 1}) {
    g_config.capture_flag = curved;
    const size_t live = trusty::host::heap_live_blocks();
    ASSERT_EQ(sx41xx_img_capture(img.data(), 0), 0);
    EXPECT_EQ(trusty::host::heap_live_blocks(), live);
  }
}

}  // namespace
