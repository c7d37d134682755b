// The mx4148 image front end: set-up words, scans, special scans, the image
// DAC search and refinement, the image base and the white-point repair.
#include <algorithm>
#include <numeric>

#include "base/codec.h"
#include "mx4148_sim.h"

namespace {

using Mx4148Afe = Mx4148Sim;

std::vector<uint16_t> flat(uint16_t v) { return std::vector<uint16_t>(MX4148_PIXELS, v); }

TEST_F(Mx4148Afe, ImageSetUpWordsAndTheCheapSecondScan) {
  g_driver_log_level = YK_LOG_DEBUG;
  REG4148.S_DAC_Auto = 52;
  REG4148.s_dac_calibrated = 1;
  record();
  std::vector<uint16_t> frame(MX4148_PIXELS);
  ASSERT_EQ(mx4148_img_scan_host(frame.data()), 0);
  EXPECT_EQ(last_write(0x1801), 0xFCB4);  // 0xFCBD with the DAC 52 in bits 6..0
  EXPECT_EQ(last_write(0x1800), 0x06FF);  // 0x06FE, then the start bit
  EXPECT_EQ(writes(0x1800).front(), 0x06FE);
  EXPECT_EQ(last_write(0x1804), 0x27CB);
  EXPECT_EQ(last_write(0x1805), 0xFA00);
  EXPECT_EQ(last_write(0x1806), 0x04BB);
  EXPECT_EQ(last_write(0x180A), 0x0483);
  EXPECT_EQ(last_write(0x180B), 0x0208);
  EXPECT_EQ((chip_->sram(0x1807) >> 5) & 0x1FF, 179);
  EXPECT_EQ(chip_->sram(0x1A83) & 0x60, 0x60);  // data and AFE interrupts enabled
  EXPECT_TRUE(in_order({"sfr_write 8E F4", "sfr_write 90 00", "sfr_write 91 07", "sfr_write 92 D0", "sfr_write 90 01"}));
  // The navigation rows, once.
  EXPECT_EQ(chip_->sram(0x00C1) & 0x3F, 4);
  EXPECT_EQ(chip_->sram(0x00CD) & 0x3F, 4);
  EXPECT_EQ((chip_->sram(0x1808) >> 11) & 7, 1);
  EXPECT_TRUE(in_order({"mode C4", "sfr_read 80", "sram_write 1800 06FF", "fifo_read 1A05 x3136", "sram_write 1A84 0060"}));
  EXPECT_EQ(REG4148.fdt_param, 0xA2);
  EXPECT_EQ(REG4148.img_mode_inited, 1);
  // The frame is the chip's: a no-finger level near the DAC's.
  EXPECT_NEAR(Img_Get_Avg_Middle_4148(frame.data()), 1900 / 4, 20);

  record();
  REG4148.S_DAC_Auto = 53;
  ASSERT_EQ(mx4148_img_scan_host(frame.data()), 0);
  EXPECT_EQ(writes(0x1801), (std::vector<int>{0xFCB5}));
  EXPECT_EQ(writes(0x1804).size(), 0u);
  EXPECT_EQ(writes(0x1807).size(), 0u);
  EXPECT_EQ(writes(0x1800), (std::vector<int>{0x06FF}));  // only the start bit
  EXPECT_TRUE(logs().has("mx4148_img_mode_init last mode is image mode return"));

  // After finger-detect set-up the scan words come back, the one-time ones do not.
  mx4148_fdt_mode_init();
  record();
  ASSERT_EQ(mx4148_img_scan_host(frame.data()), 0);
  EXPECT_EQ(writes(0x1804), (std::vector<int>{0x27CB}));
  EXPECT_EQ(writes(0x1807).size(), 0u);
  EXPECT_TRUE(logs().has("last mode is not image but have be initialed before return"));
}

TEST_F(Mx4148Afe, SetUpWordsAreReadBackWhileTheCheckIsOn) {
  MX4148_INIT_RE_CHECK = 1;
  record();
  mx4148_img_mode_init();
  EXPECT_EQ(MX4148_INIT_RE_CHECK, 1);
  // Each checked word is read back right after it is written.
  EXPECT_TRUE(in_order({"sram_write 1801 ", "sram_read 1801", "sram_write 1804 27CB", "sram_read 1804"}));
  // A write the chip never got reads back wrong and marks the check failed.
  mx4148_sram_write(0x1805, 0x1234);
  chip_->inject({chipsim::fault_kind::spi_errors, 1, 5});
  mx4148_setup_write(0x1805, 0xFA00);
  EXPECT_EQ(MX4148_INIT_RE_CHECK, 2);
  EXPECT_TRUE(logs().has("usReadData:0x1234 usSramCheckData:0xFA00"));
}

TEST_F(Mx4148Afe, SpecialScansLowerTheDacOrRefuse) {
  REG4148.S_DAC_Auto = 53;
  REG4148.s_dac_calibrated = 1;
  std::vector<uint8_t> normal(MX4148_FRAME_BYTES), lower(MX4148_FRAME_BYTES, 0xEE);
  ASSERT_EQ(mx4148_Special_img_data_get(normal.data(), 0), 0);
  record();
  ASSERT_EQ(mx4148_Special_img_data_get(lower.data(), 1), 0);
  EXPECT_EQ(last_write(0x1801) & 0x7F, 52);
  EXPECT_TRUE(in_order({"sram_write 1801 ", "sram_read 1801", "sram_write 1801 FCB4", "mode C4", "sram_write 1800 06FF",
                        "fifo_read 1A05 x3136", "sram_write 1A84 0060"}));
  // One DAC step is one image slope apart, pixel for pixel in sensor order.
  const int slope = chip_->profile().image.slope;
  for (int i : {0, 1, 2, 3, 57, 3135}) {
    const int d = yk_get_be16(&normal[2 * i]) - yk_get_be16(&lower[2 * i]);
    EXPECT_NEAR(d, slope, 12) << i;
  }
  // Sensor order: the fixed pattern matches a capture's reordered frame.
  std::vector<uint16_t> chip_order(MX4148_PIXELS);
  REG4148.S_DAC_Auto = 52;
  ASSERT_EQ(mx4148_img_scan_host(chip_order.data()), 0);
  mx4148_img_reverse_quads(chip_order.data(), MX4148_PIXELS);
  for (int i : {0, 1, 2, 3}) EXPECT_NEAR(yk_get_be16(&lower[2 * i]), chip_order[i], 10) << i;

  // At or above the DAC no scan runs, and no old FIFO frame comes back.
  REG4148.S_DAC_Auto = 5;
  record();
  std::fill(lower.begin(), lower.end(), 0xEE);
  EXPECT_EQ(mx4148_Special_img_data_get(lower.data(), 5), -200);
  EXPECT_EQ(count("mode C4"), 0u);
  EXPECT_EQ(count_prefix("fifo_read"), 0u);
  EXPECT_TRUE(std::all_of(lower.begin(), lower.end(), [](uint8_t b) { return b == 0; }));
  EXPECT_TRUE(logs().has("SETDAC TOO SMALL S_DAC_Auto:5  SetDac:5"));
  EXPECT_EQ(mx4148_Special_img_data_get(nullptr, 0), -201);
}

TEST_F(Mx4148Afe, ReadImageFillsTheRecordBehindItsHeader) {
  std::vector<uint8_t> record_bytes(8 + MX4148_FRAME_BYTES + 4, 0xEE);
  ASSERT_EQ(mx4148_read_image(record_bytes.data()), 0);
  EXPECT_TRUE(std::all_of(record_bytes.begin(), record_bytes.begin() + 8, [](uint8_t b) { return b == 0xEE; }));
  EXPECT_NE(yk_get_be16(&record_bytes[8]), 0xEEEE);
  EXPECT_EQ(record_bytes[8 + MX4148_FRAME_BYTES], 0xEE);
  EXPECT_EQ(mx4148_read_image(nullptr), -201);
}

TEST(Mx4148Middle, HistogramMedianOfTheInnerArea) {
  struct row {
    const char* name;
    std::vector<uint16_t> img;
    uint16_t middle;
  };
  // The running count must pass half of the 2704 inner pixels: with 1352
  // of them at 1000 the median is the upper bin, with one more the lower.
  std::vector<uint16_t> half = flat(4000);
  for (int r = 2, n = 0; r <= 53; ++r)
    for (int c = 2; c <= 53 && n < 1352; ++c, ++n) half[r * 56 + c] = 1000;
  std::vector<uint16_t> more = half;
  more[53 * 56 + 53] = 1000;
  std::vector<uint16_t> border = flat(2048);
  for (int i = 0; i < 56; ++i) border[i] = border[i * 56] = border[55 * 56 + i] = border[i * 56 + 1] = 0;
  const std::vector<row> rows = {
      {"flat", flat(2048), 512},
      {"saturated", flat(4095), 1023},
      {"just below the saturated bin", flat(4091), 1022},
      {"half low", half, 1000},
      {"one more than half low", more, 250},
      {"borders ignored", border, 512},
  };
  for (const row& r : rows) EXPECT_EQ(Img_Get_Avg_Middle_4148(r.img.data()), r.middle) << r.name;

  std::vector<uint16_t> img = flat(2000);
  img[2 * 56 + 2] = 499;   // low
  img[2 * 56 + 3] = 500;   // not low
  img[10 * 56 + 10] = 4013;  // high
  img[10 * 56 + 11] = 4012;  // not high
  img[0] = 0;              // outside the area
  img[55 * 56 + 55] = 4095;
  uint32_t low = 0, high = 0;
  mx4148_img_count_saturated(img.data(), &low, &high);
  EXPECT_EQ(low, 1u);
  EXPECT_EQ(high, 1u);
}

TEST_F(Mx4148Afe, RefinementStepsTheDacByTheSaturationCounts) {
  REG4148.S_DAC_Auto = 53;
  REG4148.s_dac_calibrated = 1;
  REG4148.avg_middle = 625;
  // Exactly 20 bright pixels decide nothing, without a case message.
  std::vector<uint16_t> img = flat(2500);
  for (int i = 0; i < 20; ++i) img[(10 + i) * 56 + 10] = 4050;
  mx4148_Img_Get_Better_DAC_4148(img.data());
  EXPECT_EQ(REG4148.S_DAC_Auto, 53);
  EXPECT_FALSE(logs().has("case "));

  // 21 bright pixels and none dark: one step down, kept when the new frame
  // (the chip's, clean) is better; the middle follows it.
  img[30 * 56 + 10] = 4050;
  record();
  mx4148_Img_Get_Better_DAC_4148(img.data());
  EXPECT_TRUE(logs().has("case 3 left ok and right fail"));
  EXPECT_TRUE(logs().has("get new better dac:52  old_dac:53"));
  EXPECT_EQ(REG4148.S_DAC_Auto, 52);
  EXPECT_EQ(count("mode C4"), 1u);
  EXPECT_NEAR(REG4148.avg_middle, 1900 / 4, 20);

  // Many dark pixels and no bright ones: one step up, kept for the clean frame.
  std::vector<uint16_t> dark = flat(2500);
  for (int i = 0; i < 30; ++i) dark[(5 + i) * 56 + 20] = 100;
  mx4148_Img_Get_Better_DAC_4148(dark.data());
  EXPECT_TRUE(logs().has("case 4 left fail and right ok"));
  EXPECT_EQ(REG4148.S_DAC_Auto, 53);

  // Both failing: nothing changes.
  std::vector<uint16_t> both = flat(2500);
  for (int i = 0; i < 25; ++i) both[(5 + i) * 56 + 20] = 100, both[(5 + i) * 56 + 30] = 4095;
  record();
  mx4148_Img_Get_Better_DAC_4148(both.data());
  EXPECT_TRUE(logs().has("case 2 left and right both fail return direct"));
  EXPECT_EQ(REG4148.S_DAC_Auto, 53);
  EXPECT_EQ(count("mode C4"), 0u);
}

TEST_F(Mx4148Afe, DacSearchFindsTheCrossingFromAboveAndFromBelow) {
  // From the start DAC the middle rises through 512 by one step.
  ASSERT_EQ(mx4148_AutoSDacUpdate(), 0);
  EXPECT_EQ(REG4148.S_DAC_Auto, 53);
  EXPECT_EQ(REG4148.s_dac_calibrated, 1);
  EXPECT_GT(REG4148.avg_middle, 512);
  EXPECT_TRUE(logs().has("mx4148_AutoSDacUpdate Got Img Dac ok DAC:53"));

  // From above: a proportional step, one down, the crossing, and back to the
  // DAC above it.
  REG4148.S_DAC_Auto = 54;
  REG4148.avg_middle = 0;
  record();
  ASSERT_EQ(mx4148_AutoSDacUpdate(), 0);
  EXPECT_EQ(REG4148.S_DAC_Auto, 53);
  EXPECT_GT(REG4148.avg_middle, 512);
  std::vector<int> dacs;
  for (int w : writes(0x1801)) dacs.push_back(w & 0x7F);
  dacs.erase(std::unique(dacs.begin(), dacs.end()), dacs.end());
  EXPECT_EQ(dacs, (std::vector<int>{54, 53, 52, 53}));
}

// A chip whose image level is out of reach: every frame saturates.
class Mx4148Glaring : public Mx4148Sim {
  void tune(chipsim::chip_profile* p) override {
    p->image.level_at_ref = 9000;
    p->image.slope = 0;
  }
};

TEST_F(Mx4148Glaring, DacSearchFailsAtTheLowerBound) {
  const uint16_t kept = FDT4148.fdt_down_base = 480;
  EXPECT_EQ(mx4148_AutoSDacUpdate(), -1);
  EXPECT_EQ(REG4148.S_DAC_Auto, 0);
  EXPECT_TRUE(logs().has("find DAC fail loop:"));
  EXPECT_TRUE(logs().has("mx4148_AutoSDacUpdate final dac:0 ......"));
  // A mode-1 base update stops before any base, and the combined update
  // leaves the finger-detect base alone.
  for (uint16_t& v : mx4148_img_base) v = 7;
  EXPECT_EQ(mx4148_img_base_Update(1), -1);
  EXPECT_EQ(mx4148_img_base[100], 7);
  record();
  EXPECT_EQ(mx4148_Update_Base(), -1);
  EXPECT_EQ(count("sram_write 1885 0001"), 0u);
  EXPECT_EQ(FDT4148.fdt_down_base, kept);
}

TEST_F(Mx4148Afe, BaseRefreshTakesRisesThatNeighboursShare) {
  REG4148.S_DAC_Auto = 53;
  REG4148.s_dac_calibrated = 1;
  std::vector<uint16_t> f0(MX4148_PIXELS);
  ASSERT_EQ(mx4148_img_scan_host(f0.data()), 0);
  // Frames differ by noise of +-4 at most; the offsets keep clear of it.
  auto at = [](int r, int c) { return r * 56 + c; };
  for (int i = 0; i < MX4148_PIXELS; ++i) mx4148_img_base[i] = static_cast<uint16_t>(f0[i] + 20);  // new frame lower: kept
  auto set_rise = [&](int i, int rise) { mx4148_img_base[i] = static_cast<uint16_t>(f0[i] - rise); };
  // An isolated jump of 310 with neighbours rising 90: a fake point, kept.
  const int fake = at(10, 10);
  set_rise(fake, 310);
  for (int n : {fake - 56, fake + 56, fake - 1, fake + 1}) set_rise(n, 90);
  // The same jump with one neighbour rising 110: taken.
  const int real = at(20, 20);
  set_rise(real, 310);
  for (int n : {real - 56, real + 56, real - 1}) set_rise(n, 90);
  set_rise(real + 1, 110);
  // Rises up to 300 are taken; border pixels take any rise.
  const int small = at(30, 30);
  set_rise(small, 200);
  const int border = at(0, 17), corner = at(55, 55);
  set_rise(border, 800);
  set_rise(corner, 800);
  const std::vector<uint16_t> before(mx4148_img_base, mx4148_img_base + MX4148_PIXELS);

  ASSERT_EQ(mx4148_img_base_Update(0), 0);
  EXPECT_EQ(mx4148_img_base[fake], before[fake]);
  EXPECT_NEAR(mx4148_img_base[real], f0[real], 8);
  EXPECT_NEAR(mx4148_img_base[real + 1], f0[real + 1], 8);  // 110 is within 300 itself
  EXPECT_NEAR(mx4148_img_base[fake - 1], f0[fake - 1], 8);  // the 90s are taken
  EXPECT_NEAR(mx4148_img_base[small], f0[small], 8);
  EXPECT_NEAR(mx4148_img_base[border], f0[border], 8);
  EXPECT_NEAR(mx4148_img_base[corner], f0[corner], 8);
  EXPECT_EQ(mx4148_img_base[at(40, 40)], before[at(40, 40)]);
  EXPECT_EQ(mx4148_nav_base[0], mx4148_img_base[4 * 56]);
}

TEST(Mx4148WhitePoints, RepairOutliersInPlace) {
  std::vector<uint16_t> img = flat(1000);
  img[10 * 56 + 10] = 1200;  // bright outlier: all four neighbours far below
  img[20 * 56 + 20] = 800;   // dark outlier
  img[30 * 56 + 30] = 1040;  // within 50: left alone
  // Two of four neighbours differing is not enough.
  img[40 * 56 + 40] = 1200;
  img[40 * 56 + 41] = 1200;
  img[41 * 56 + 40] = 1200;
  // Row 1 and column 55 are outside the repaired area.
  img[1 * 56 + 10] = 3000;
  img[10 * 56 + 55] = 3000;
  // A pixel of 40 counts nothing below it (the floor is 0).
  img[50 * 56 + 10] = 40;
  std::vector<uint16_t> low = img;
  mx4148_white_Point_Handle(img.data());
  EXPECT_EQ(img[10 * 56 + 10], 1000);
  EXPECT_EQ(img[20 * 56 + 20], 1000);
  EXPECT_EQ(img[30 * 56 + 30], 1040);
  EXPECT_EQ(img[40 * 56 + 40], 1200);
  EXPECT_EQ(img[1 * 56 + 10], 3000);
  EXPECT_EQ(img[10 * 56 + 55], 3000);
  EXPECT_EQ(img[50 * 56 + 10], 1000);  // but its neighbours are all above it + 50

  // In order: a repaired pixel is a neighbour of the next one.
  std::vector<uint16_t> run = flat(1000);
  run[5 * 56 + 5] = 2000;
  run[5 * 56 + 6] = 2000;
  run[5 * 56 + 7] = 2000;
  mx4148_white_Point_Handle(run.data());
  EXPECT_EQ(run[5 * 56 + 5], 1250);  // neighbours 1000, 2000, 1000, 1000
  EXPECT_EQ(run[5 * 56 + 6], 1312);  // sees the repaired 1250
}

}  // namespace
