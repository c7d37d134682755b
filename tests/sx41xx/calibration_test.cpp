// Finger-detect and image calibration and bases of the sx41xx driver on the
// simulated chip: the DAC searches reach their targets, the stable minima
// and the transmitter on/off correction make the bases, the manual
// judgement and the power-noise re-check, the image base checks and the
// corrupted-base check.
#include <algorithm>

#include "sx41xx_rig.h"

namespace {

class Sx41xxCalibration : public Sx41xxRig {
 protected:
  // The finger-detect average at a DAC, transmitter as given.
  int fdt_average(uint8_t dac, bool tx) {
    const uint8_t keep = sx41xx_state.fdt_dac;
    sx41xx_state.fdt_dac = dac;
    Sx41xx_cfg.tx_on = tx ? 1 : 0;
    uint16_t raw[SX41XX_FDT_BLOCKS];
    sx41xx_fdt_manual_start();
    sx41xx_fdt_read_raw(raw);
    Sx41xx_cfg.tx_on = 1;
    sx41xx_state.fdt_dac = keep;
    return (raw[0] + raw[1] + raw[2] + raw[3]) / 4;
  }
  // The whole-frame middle of a navigation frame at a DAC (transmitter on).
  int nav_middle(uint8_t dac) {
    const uint8_t keep = sx41xx_state.img_dac;
    sx41xx_state.img_dac = dac;
    std::vector<uint16_t> frame(SX41XX_NAV_MAX_PIXELS);
    sx41xx_img_get_data_navmode(frame.data());
    sx41xx_state.img_dac = keep;
    return sx41xx_img_get_avg_middle(frame.data(), 1);
  }
  std::vector<uint16_t> raw_now() {
    std::vector<uint16_t> raw(SX41XX_FDT_BLOCKS);
    sx41xx_fdt_manual_start();
    sx41xx_fdt_read_raw(raw.data());
    return raw;
  }
};

TEST_F(Sx41xxCalibration, DacSearchesEndAtTheirCrossings) {
  for (const sx41xx_part& part : sx41xx_parts()) {
    SCOPED_TRACE(part.profile);
    fresh();
    bring_up_ok(part.profile);
    // The finger-detect DAC sits where the transmitter-off average crosses 700.
    sx41xx_state.fdt_dac_calibrated = 0;
    Sx41xx_cfg.tx_on = 0;  // as the stable update runs it
    ASSERT_EQ(sx41xx_fdt_auto_dac_update(), 0);
    Sx41xx_cfg.tx_on = 1;
    const uint8_t fdt = sx41xx_state.fdt_dac;
    EXPECT_EQ(sx41xx_state.fdt_dac_calibrated, 1);
    EXPECT_EQ(sx41xx_fdt.fdt_calibrating, 0);
    EXPECT_GT(fdt_average(fdt, false), 700);
    EXPECT_LE(fdt_average(static_cast<uint8_t>(fdt - 1), false), 700);
    // The replacement value for bad pixels is the reduced average.
    EXPECT_NEAR(Sx41xx_cfg.fdt_bad_pixel_value, fdt_average(fdt, false) - 20, 3);
    // The image DAC where the navigation middle crosses 868.
    ASSERT_EQ(sx41xx_img_auto_sdac_update_navmode(nullptr), 0);
    const uint8_t img = sx41xx_state.img_dac;
    EXPECT_GT(nav_middle(img), 868);
    EXPECT_LE(nav_middle(static_cast<uint8_t>(img - 1)), 868);
    EXPECT_NEAR(sx41xx_state.avg_middle, nav_middle(img), 2);
  }
}

TEST_F(Sx41xxCalibration, FingerDetectDacOverflowEndsTheSearch) {
  // Average 520 at DAC 250 (and below 500 further down): 250 + 180 / 10
  // = 268 is past dac_max 255, so the search fails at 254.
  chipsim::chip_profile p;
  ASSERT_EQ(chipsim::chip_profile_by_name("sx4164", &p), 0);
  start(p);
  ASSERT_EQ(bring_up(), 0);
  chip->mutable_profile().fdt.level_at_ref = 520 - 12 * (250 - 122) - 15;
  chip->mutable_profile().fdt.block_offset = {};
  chip->mutable_profile().fdt.dither = 0;
  log_capture& log = logs();
  g_driver_log_level = 2;
  sx41xx_state.fdt_dac_calibrated = 0;
  Sx41xx_cfg.tx_on = 0;
  EXPECT_EQ(sx41xx_fdt_auto_dac_update(), -1);
  EXPECT_TRUE(log.has("dac: 250, average: 520"));
  EXPECT_TRUE(log.has("tempdac: 268, fdt dac over flow"));
  EXPECT_TRUE(log.has("dac: 254, average:"));
  // A failed search goes back to the default and marks the sensor when
  // it ran with the transmitter off.
  EXPECT_EQ(sx41xx_state.fdt_dac, sx41xx_state.fdt_dac_default);
  EXPECT_EQ(Sx41xx_cfg.fdt_bad_pixel_value, 700);
  EXPECT_EQ(sx41xx_sensor_damaged, 1);
  EXPECT_EQ(sx41xx_fdt.fdt_calibrating, 0);
}

TEST_F(Sx41xxCalibration, StableBasesAndTheTransmitterCorrection) {
  bring_up_ok("sx4156");
  // Bases = minima (transmitter off) - FDT_BASE_REDUCE - (off - on).
  const std::vector<uint16_t> on = raw_now();
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
    EXPECT_NEAR(sx41xx_fdt.fdt_down_base[i], on[i] - 20, 5) << i;
  }
  EXPECT_EQ(sx41xx_fdt.fdt_up_base_crc, sx41xx_crc16_words(sx41xx_fdt.fdt_up_base, 4));
  // An on/off distance above reduction + down delta (120) counts as 15.
  chip->mutable_profile().fdt.tx_off_rise = 130;
  ASSERT_EQ(sx41xx_fdt_base_stable_update(10), 0);
  const std::vector<uint16_t> off = raw_now();
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
    EXPECT_NEAR(sx41xx_fdt.fdt_down_base[i], off[i] + 130 - 20 - 15, 6) << i;
  }
  EXPECT_EQ(Sx41xx_cfg.tx_on, 1);
  // Minima too small for the correction: -1, that minimum zeroed, bases kept.
  const uint16_t kept = sx41xx_fdt.fdt_down_base[0];
  uint16_t minima[SX41XX_FDT_BLOCKS] = {600, 600, 30, 600};
  chip->mutable_profile().fdt.tx_off_rise = 15;
  EXPECT_EQ(sx41xx_fdt_get_tx_on_off_diff(minima), -1);
  EXPECT_EQ(minima[2], 0);
  EXPECT_EQ(sx41xx_fdt.fdt_down_base[0], kept);
  // The limit check of the minima.
  const uint16_t good[4] = {120, 500, 700, 900}, low[4] = {119, 500, 700, 900}, high[4] = {500, 901, 700, 600};
  EXPECT_EQ(sx41xx_fdt_base_fail_check(good), 0);
  EXPECT_EQ(sx41xx_fdt_base_fail_check(low), -1);
  EXPECT_EQ(sx41xx_fdt_base_fail_check(high), -1);
}

TEST_F(Sx41xxCalibration, StableUpdateWithoutAnyCalibrationKeepsTheBases) {
  bring_up_ok("sx4133");
  const sx41xx_fdt_state_t before = sx41xx_fdt;
  chip->mutable_profile().fdt.level_at_ref = 3000;  // every block saturates
  EXPECT_EQ(sx41xx_fdt_base_stable_update(10), -1);
  EXPECT_TRUE(std::equal(std::begin(before.fdt_down_base), std::end(before.fdt_down_base), sx41xx_fdt.fdt_down_base));
  EXPECT_EQ(sx41xx_sensor_damaged, 1);
  EXPECT_EQ(Sx41xx_cfg.tx_on, 1);
}

TEST_F(Sx41xxCalibration, ManualJudgement) {
  bring_up_ok("sx4164");
  const int down = Sx41xx_cfg.SX41XX_FDT_DELT_DOWN_LO, up = Sx41xx_cfg.SX41XX_FDT_DELT_UP_LO;
  const std::vector<uint16_t> raw = raw_now();
  // Per block: 'T' triggers (base above raw + delta), 'I' inverse (raw above
  // base + delta), '.' neither.
  auto set_down = [&](const char* kinds) {
    for (int i = 0; i < 4; ++i)
      sx41xx_fdt.fdt_down_base[i] = static_cast<uint16_t>(
          kinds[i] == 'T' ? raw[i] + down + 15 : kinds[i] == 'I' ? raw[i] - down - 15 : raw[i]);
  };
  struct row {
    const char* kinds;
    int expected;
  };
  for (const row& w : {row{"TTTT", 2}, row{"TTT.", 0}, row{"TTTI", 16}, row{"I...", 16}, row{"....", 0}}) {
    SCOPED_TRACE(w.kinds);
    set_down(w.kinds);
    EXPECT_EQ(sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT, nullptr), w.expected);
  }
  // Up: a block triggers when its base is below raw + delta; all four needed.
  for (int i = 0; i < 4; ++i) sx41xx_fdt.fdt_up_base[i] = static_cast<uint16_t>(raw[i] + up - 15);
  uint16_t out[4] = {};
  EXPECT_EQ(sx41xx_fdt_manual_check(SX41XX_FDT_UP_DETECT, out), 4);
  EXPECT_NEAR(out[0], raw[0], 4);
  EXPECT_NEAR(sx41xx_fdt.fdt_diff[0], up - 15, 4);  // up base - raw
  sx41xx_fdt.fdt_up_base[3] = static_cast<uint16_t>(raw[3] + up + 15);
  EXPECT_EQ(sx41xx_fdt_manual_check(SX41XX_FDT_UP_DETECT, nullptr), 0);
  EXPECT_EQ(sx41xx_fdt_manual_check(7, nullptr), 0);
}

TEST_F(Sx41xxCalibration, PowerNoiseRecheckOfAFingerUp) {
  bring_up_ok("sx4156");
  const std::vector<uint16_t> raw = raw_now();
  struct row {
    int d[4];
    int expected;
  };
  // Every block must trigger (up base < raw + 95) and 3 of 4 differences
  // lie within -99..99.
  for (const row& w : {row{{10, -20, 60, 5}, 0}, row{{10, -130, 60, 5}, 0}, row{{10, -130, -140, 5}, -1},
                       row{{10, 20, 110, 5}, -1}}) {
    for (int i = 0; i < 4; ++i) sx41xx_fdt.fdt_up_base[i] = static_cast<uint16_t>(raw[i] + w.d[i]);
    EXPECT_EQ(sx41xx_fdt_up_check_again(), w.expected) << w.d[0] << " " << w.d[1] << " " << w.d[2] << " " << w.d[3];
  }
  EXPECT_NEAR(sx41xx_fdt.fdt_raw_history[2][1], raw[1], 4);
}

TEST_F(Sx41xxCalibration, DifferenceDataOfTheLastCheck) {
  bring_up_ok("sx4164");
  uint16_t out = 0xBEEF;
  EXPECT_EQ(sx41xx_get_diff_data(nullptr), -201);
  ASSERT_EQ(chip->place(finger()), 0);
  sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT, nullptr);
  ASSERT_EQ(sx41xx_get_diff_data(&out), 0);
  const int16_t* d = sx41xx_fdt.fdt_diff;
  EXPECT_EQ(out, (d[0] + d[1] + d[2] + d[3]) / 4);
  EXPECT_GT(out, 150);  // a finger pulls the blocks below their bases
  // A block far above its base rebuilds the bases and reports nothing.
  chip->lift();
  sx41xx_fdt.fdt_down_base[1] = static_cast<uint16_t>(sx41xx_fdt.fdt_down_base[1] - 150);
  sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT, nullptr);
  out = 0xBEEF;
  ASSERT_EQ(sx41xx_get_diff_data(&out), 0);
  EXPECT_EQ(out, 0xBEEF);
  EXPECT_TRUE(std::all_of(std::begin(sx41xx_fdt.fdt_diff), std::end(sx41xx_fdt.fdt_diff), [](int16_t v) { return v == 0; }));
  EXPECT_EQ(sx41xx_fdt.fdt_down_base[1], sx41xx_fdt.fdt_up_base[1]);
}

TEST_F(Sx41xxCalibration, CorruptedBaseCheck) {
  bring_up_ok("sx4164");
  EXPECT_EQ(sx41xx_wrong_base_check(), 0);
  const uint32_t n = sx41xx_image_pixels();
  uint16_t* base = sx41xx_state.base.data;
  // Only the CRC word wrong.
  base[n] ^= 0x0101;
  EXPECT_EQ(sx41xx_wrong_base_check(), 0x200);
  base[n] ^= 0x0101;
  // A base risen by 200 counts (50 in the middle) with its CRC made good.
  std::vector<uint16_t> saved(base, base + n + 1);
  for (uint32_t i = 0; i < n; ++i) base[i] = static_cast<uint16_t>(base[i] + 200);
  base[n] = sx41xx_img_base_crc();
  EXPECT_EQ(sx41xx_wrong_base_check(), 0x80);
  std::copy(saved.begin(), saved.end(), base);
  // The sensor drifted down: the new frame's middle is low and its
  // difference to the base flat.
  chip->mutable_profile().image.level_at_ref -= 200;
  sx41xx_img_base.img_dac_shifted = 1;
  EXPECT_EQ(sx41xx_wrong_base_check(), 0x100);
  EXPECT_EQ(sx41xx_img_base.img_dac_shifted, 0);
}

TEST_F(Sx41xxCalibration, ShiftedDacRunsTheBaseCheckAtTheNextLeave) {
  chipsim::chip_profile p;
  ASSERT_EQ(chipsim::chip_profile_by_name("sx4164", &p), 0);
  p.image.tx_off_rise = 175;  // the closed-transmitter DAC lies 7 steps lower
  start(p);
  ASSERT_EQ(bring_up(), 0);
  EXPECT_EQ(sx41xx_img_base.img_base_fail, 0);
  EXPECT_EQ(sx41xx_img_base.img_dac_shifted, 1);
  EXPECT_GT(sx41xx_state.img_dac, sx41xx_img_base.img_dac_tx_close + 5);
  ASSERT_EQ(touch(), YK_EVENT_STAT_FINGER_TOUCH);
  const uint32_t scans = chip->query().image_scans;
  EXPECT_EQ(leave(), YK_EVENT_STAT_FINGER_LEAVE);
  EXPECT_EQ(chip->query().image_scans, scans + 1);  // the check's one scan
  EXPECT_EQ(sx41xx_img_base.img_dac_shifted, 0);
}

TEST_F(Sx41xxCalibration, AbnormalBaseIsRebuiltAtLeaveUntilItGivesUp) {
  chipsim::chip_profile p;
  ASSERT_EQ(chipsim::chip_profile_by_name("sx4164", &p), 0);
  p.image.tx_off_rise = 25 * 24;  // 24 DAC steps between closed and open: abnormal
  start(p);
  ASSERT_EQ(bring_up(), 0);
  EXPECT_EQ(sx41xx_img_base.img_base_fail, 1);
  EXPECT_EQ(sx41xx_img_base.fail_count, 1);
  // The fallback base: transmitter closed at the closed DAC.
  EXPECT_EQ(sx41xx_state.img_dac, sx41xx_img_base.img_dac_tx_close);
  ASSERT_EQ(touch(), YK_EVENT_STAT_FINGER_TOUCH);
  // Each leave recalibrates; while it stays abnormal the leave is not reported.
  for (int i = 2; i <= 5; ++i) {
    EXPECT_EQ(leave(), YK_EVENT_STAT_UNKNOWN) << i;
    EXPECT_EQ(sx41xx_img_base.fail_count, i);
  }
  // The sixth failure stops trying: the flag clears and the leave counts.
  EXPECT_EQ(leave(), YK_EVENT_STAT_FINGER_LEAVE);
  EXPECT_EQ(sx41xx_img_base.fail_count, 0);
  EXPECT_EQ(sx41xx_img_base.img_base_fail, 0);
}

TEST_F(Sx41xxCalibration, ClosedTransmitterCalibrationThatNeverSucceeds) {
  bring_up_ok("sx4156");
  log_capture& log = logs();
  chip->mutable_profile().image.level_at_ref = 9000;  // every pixel saturates
  EXPECT_EQ(sx41xx_img_base_update_navmode(1), -1);
  EXPECT_EQ(log.count("fail to get img dac, try again"), 5u);
  EXPECT_TRUE(log.has("find DAC fail loop:"));
  EXPECT_TRUE(log.has("sensor may in esd case or too many bad pixels"));
  EXPECT_EQ(sx41xx_state.img_dac, sx41xx_state.img_dac_default);
  EXPECT_EQ(sx41xx_state.base.data[0], SX41XX_OVERFLOW);
  EXPECT_EQ(sx41xx_state.base.data[sx41xx_image_pixels()], sx41xx_img_base_crc());
  EXPECT_EQ(Sx41xx_cfg.tx_on, 1);
  EXPECT_EQ(sx41xx_update_base(1), -1);
}

TEST_F(Sx41xxCalibration, RefinementBySaturatedPixels) {
  bring_up_ok("sx4164");
  const uint8_t dac = sx41xx_state.img_dac;
  std::vector<uint16_t> frame(SX41XX_NAV_MAX_PIXELS, 3000);
  log_capture& log = logs();
  g_driver_log_level = 2;
  // Exactly 20 low pixels: neither fine nor failing, no step, no scan.
  std::fill(frame.begin(), frame.begin() + 20, 1000);
  chip->set_recording(true);
  sx41xx_img_get_better_dac_navmode(frame.data());
  EXPECT_TRUE(chip->records().empty());
  EXPECT_FALSE(log.has("case "));
  EXPECT_EQ(sx41xx_state.img_dac, dac);
  // 21 low, none high: one step up, kept because the new frame is cleaner.
  frame[20] = 1000;
  sx41xx_img_get_better_dac_navmode(frame.data());
  EXPECT_TRUE(log.has("case 4 left fail and right ok"));
  EXPECT_TRUE(log.has("get new better dac:"));
  EXPECT_EQ(sx41xx_state.img_dac, dac + 1);
  // Both failing: nothing to do.
  std::fill(frame.begin(), frame.begin() + 25, 1000);
  std::fill(frame.begin() + 25, frame.begin() + 50, 4050);
  sx41xx_img_get_better_dac_navmode(frame.data());
  EXPECT_TRUE(log.has("case 2 left and right both fail return direct"));
  EXPECT_EQ(sx41xx_state.img_dac, dac + 1);
}

}  // namespace
