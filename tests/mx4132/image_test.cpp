// Image DAC search, image base and its refresh, white points and the image
// measures of the mx4132 driver.
#include <algorithm>
#include <vector>

#include "mx4132_sim.h"

namespace {

constexpr int W = MX4132_COLUMNS;

std::vector<uint16_t> flat(uint16_t v) { return std::vector<uint16_t>(MX4132_PIXELS, v); }

TEST(Mx4132BaseRefresh, TheRefreshRule) {
  mx4132_cfg_init();
  const int k = 20 * W + 30;  // an inner pixel
  struct row {
    const char* name;
    int rise;                 // of the pixel
    int neighbour_rise;       // of one neighbour (the others do not rise)
    int neighbour;            // offset of that neighbour
    bool takes_new;
  };
  const row rows[] = {
      {"a fall keeps the base", -40, 0, 1, false},
      {"no change", 0, 0, 1, false},
      {"a rise of 300 is taken", 300, 0, 1, true},
      {"301 with neighbours at 99 or less keeps the base", 301, 99, 1, false},
      {"301 with the right neighbour at 100 updates", 301, 100, 1, true},
      {"301 with the left neighbour at 100 updates", 301, 100, -1, true},
      {"301 with the upper neighbour at 100 updates", 301, 100, -W, true},
      {"301 with the lower neighbour at 100 updates", 301, 100, W, true},
      {"a large jump alone keeps the base", 2000, 0, 1, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint16_t> base = flat(1000), fresh = flat(1000);
    fresh[k] = static_cast<uint16_t>(1000 + r.rise);
    fresh[k + r.neighbour] = static_cast<uint16_t>(1000 + r.neighbour_rise);
    mx4132_img_base_refresh(base.data(), fresh.data());
    EXPECT_EQ(base[k], r.takes_new ? fresh[k] : 1000);
  }
}

TEST(Mx4132BaseRefresh, BorderPixelsAlwaysTakeAHigherValue) {
  for (int k : {0, 5, W - 1, 10 * W, 10 * W + W - 1, 79 * W + 7, MX4132_PIXELS - 1}) {
    SCOPED_TRACE(k);
    std::vector<uint16_t> base = flat(1000), fresh = flat(1000);
    fresh[k] = 3000;
    EXPECT_EQ(mx4132_img_base_refresh(base.data(), fresh.data()), 1);
    EXPECT_EQ(base[k], 3000);
  }
}

TEST(Mx4132WhitePoints, RepairTable) {
  struct row {
    const char* name;
    int centre;
    int nb[4];  // left, right, up, down
    int expected;
  };
  const row rows[] = {
      {"three neighbours far above", 100, {200, 200, 200, 100}, 175},
      {"two above are not enough", 100, {200, 200, 100, 100}, 100},
      {"51 above counts, 50 does not", 100, {151, 151, 150, 151}, 150},
      {"three far below", 1000, {900, 900, 949, 1000}, 937},
      {"50 below does not count", 1000, {950, 950, 950, 950}, 1000},
      {"a pixel at 50 or less has nothing below it", 40, {0, 0, 0, 0}, 40},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<uint16_t> img = flat(static_cast<uint16_t>(r.centre));
    // The first inner pixel: its upper and left neighbours are never
    // repaired, the others only after it.
    const int k = 2 * W + 2;
    img[k] = static_cast<uint16_t>(r.centre);
    img[k - 1] = static_cast<uint16_t>(r.nb[0]);
    img[k + 1] = static_cast<uint16_t>(r.nb[1]);
    img[k - W] = static_cast<uint16_t>(r.nb[2]);
    img[k + W] = static_cast<uint16_t>(r.nb[3]);
    mx4132_white_Point_Handle(img.data());
    EXPECT_EQ(img[k], r.expected);
  }
}

TEST(Mx4132WhitePoints, OnlyTheInnerAreaInOrder) {
  // A pixel of row 1 is never repaired; a repaired pixel is the left
  // neighbour of the next one.
  std::vector<uint16_t> img = flat(1000);
  img[1 * W + 10] = 0;
  img[40 * W + 10] = 0;
  img[40 * W + 11] = 0;
  mx4132_white_Point_Handle(img.data());
  EXPECT_EQ(img[1 * W + 10], 0);
  EXPECT_EQ(img[40 * W + 10], (1000 + 0 + 1000 + 1000) / 4);
  EXPECT_EQ(img[40 * W + 11], (750 + 1000 + 1000 + 1000) / 4);
}

TEST(Mx4132Measures, VarianceDoesNotWrapOnLargeDeviations) {
  // Half the pixels 2000 apart from the other half: a deviation of 1000,
  // whose squares summed in 32 bits would wrap.
  std::vector<uint16_t> a = flat(0), b = flat(0);
  for (int i = 0; i < MX4132_PIXELS; i += 2) b[i] = 2000;
  EXPECT_EQ(mx4132_img_diff_variance(a.data(), b.data()), 1000000u);
  // b below a: the mean of the differences is negative and stays so.
  EXPECT_EQ(mx4132_img_diff_variance(b.data(), a.data()), 1000000u);
  std::vector<uint16_t> c = flat(500);
  EXPECT_EQ(mx4132_img_diff_variance(c.data(), c.data()), 0u);
  EXPECT_EQ(mx4132_img_diff_variance(a.data(), c.data()), 0u);  // a constant difference has none
}

TEST(Mx4132Measures, HistogramMiddleAndSaturation) {
  mx4132_cfg_init();  // img_sel_1804 = 2
  std::vector<uint16_t> img = flat(2048);
  EXPECT_EQ(Img_Get_Avg_Middle(img.data()), 512);
  // The edges are outside the inner area.
  for (int x = 0; x < W; ++x) img[x] = img[79 * W + x] = 0;
  for (int y = 0; y < 80; ++y) img[y * W] = img[y * W + 1] = img[y * W + 63] = 0;
  EXPECT_EQ(Img_Get_Avg_Middle(img.data()), 512);
  std::vector<uint16_t> bright = flat(65535);
  EXPECT_EQ(Img_Get_Avg_Middle(bright.data()), 1023);

  uint32_t low = 0, high = 0;
  img = flat(2000);
  img[10 * W + 10] = 499;   // low
  img[10 * W + 11] = 500;   // not low
  img[10 * W + 12] = 4013;  // high
  img[10 * W + 13] = 4012;  // not high
  img[0] = 0;               // outside
  mx4132_img_count_saturated(img.data(), &low, &high);
  EXPECT_EQ(low, 1u);
  EXPECT_EQ(high, 1u);
}

using Mx4132Dac = Mx4132Sim;

TEST_F(Mx4132Dac, ASaturationCountOfTwentyDecidesNothing) {
  mx4132_cfg_init();
  std::vector<uint16_t> img = flat(2000);
  for (int i = 0; i < 20; ++i) img[(2 + i) * W + 10] = 100;   // 20 dark
  for (int i = 0; i < 30; ++i) img[(2 + i) * W + 20] = 4095;  // 30 bright
  REG4132.S_DAC_Auto = 60;
  g_driver_log_level = 2;
  record();
  mx4132_Img_Get_Better_DAC(img.data());
  EXPECT_EQ(REG4132.S_DAC_Auto, 60);
  EXPECT_TRUE(frames().empty());  // no retry scan
  EXPECT_FALSE(logs().has("case "));
  EXPECT_TRUE(logs().has("Left_Point:20 Right_Point:30"));
}

class Mx4132DacCurve : public Mx4132Sim {
  // Middle 500 at DAC 54 and 520 at DAC 55.
  void tune(chipsim::chip_profile* p) override {
    p->image.level_at_ref = 2000;
    p->image.slope = 80;
    p->image.fixed_pattern = 10;
  }
};

TEST_F(Mx4132DacCurve, TheSearchEndsAtTheCrossing) {
  mx4132_cfg_init();
  ASSERT_EQ(mx4132_AutoSDacUpdate(), 0);
  EXPECT_EQ(REG4132.S_DAC_Auto, 55);
  EXPECT_NEAR(REG4132.avg_middle, 520, 2);
  EXPECT_TRUE(logs().has("Try 1 AVG DAC_Temp:54 Last_DAC:54 MiddleTemp:"));
  EXPECT_TRUE(logs().has("Try 2 AVG DAC_Temp:55 Last_DAC:54 MiddleTemp:5"));
  EXPECT_FALSE(logs().has("Try 3 "));

  // From above: 520 at 55 steps down to 54 (500), and the search ends at 55.
  REG4132.S_DAC_Auto = 55;
  ASSERT_EQ(mx4132_AutoSDacUpdate(), 0);
  EXPECT_EQ(REG4132.S_DAC_Auto, 55);
  EXPECT_NEAR(REG4132.avg_middle, 520, 2);  // the middle seen above the target
}

class Mx4132Saturated : public Mx4132Sim {
  void tune(chipsim::chip_profile* p) override { p->image.level_at_ref = 60000; }
};

TEST_F(Mx4132Saturated, AMiddleAboveAThousandAtTheLowerBoundFails) {
  mx4132_cfg_init();
  REG4132.s_dac_calibrated = 1;
  REG4132.S_DAC_Auto = 0;
  EXPECT_EQ(mx4132_AutoSDacUpdate(), -1);
  EXPECT_TRUE(logs().has("mx4132_AutoSDacUpdate find DAC fail loop:1 dac:0 last:0 MiddleTemp:1023"));
  EXPECT_EQ(REG4132.S_DAC_Auto, 0);

  // A base update of mode 1 stops before it scans a base.
  const uint32_t scans = chip_->query().image_scans;
  mx4132_img_base[0] = 77;
  EXPECT_EQ(mx4132_img_base_Update(1), -1);
  EXPECT_EQ(chip_->query().image_scans, scans + 1);  // the search's one scan only
  EXPECT_EQ(mx4132_img_base[0], 77);
}

TEST_F(Mx4132Dac, BaseRefreshFromTheChipKeepsItsCrc) {
  bring_up();
  std::vector<uint16_t> before(mx4132_img_base, mx4132_img_base + MX4132_PIXELS);
  // Lower the stored base a little: a fresh frame lies above it everywhere.
  for (int i = 0; i < MX4132_PIXELS; ++i) mx4132_img_base[i] = static_cast<uint16_t>(before[i] - 100);
  ASSERT_EQ(mx4132_img_base_Update(0), 0);
  int taken = 0;
  for (int i = 0; i < MX4132_PIXELS; ++i) taken += mx4132_img_base[i] > before[i] - 100 ? 1 : 0;
  EXPECT_EQ(taken, MX4132_PIXELS);
  EXPECT_EQ(mx4132_img_base[MX4132_BASE_CRC_INDEX], mx4132_crc16_words(mx4132_img_base, 128));
}

}  // namespace
