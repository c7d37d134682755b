// mx4148 event decoding, finger-status queries and the power and device modes.
#include "mx4148_sim.h"

namespace {

using Mx4148Events = Mx4148Sim;
using chipsim::fault_kind;

TEST_F(Mx4148Events, TouchCaptureAndLeave) {
  bring_up();
  wait_ms(100);
  EXPECT_FALSE(chip_->line_high());  // a free sensor raises nothing
  place();
  wait_ms(30);
  ASSERT_TRUE(chip_->line_high());
  EXPECT_EQ(chip_->flags() & 0x02, 0x02);
  EXPECT_EQ(mx4148_query_finger_status_simple(), 1);
  EXPECT_EQ(chip_->flags() & 0x02, 0x02);  // read, not cleared

  EXPECT_EQ(event(), YK_EVENT_STAT_FINGER_TOUCH);
  EXPECT_EQ(chip_->flags() & 0x02, 0);
  // The up base follows the finger's level, and the touch image waits for
  // the library.
  EXPECT_LT(FDT4148.fdt_up_base + 100, FDT4148.fdt_down_base);
  EXPECT_EQ(mx4148_first_img_used, 0);
  std::vector<uint8_t> img(MX4148_PIXELS);
  record();
  EXPECT_EQ(mx4148_get_imagedata(img.data(), 0), 0);
  EXPECT_EQ(count("mode C4"), 0u);
  EXPECT_LT(*std::min_element(img.begin(), img.end()), 20);

  // Waiting for the finger to leave: nothing while it stays.
  ASSERT_EQ(mx4148_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE), 0);
  EXPECT_EQ(REG4148.fdt_work_mode, 2);
  wait_ms(100);
  EXPECT_EQ(chip_->flags() & 0x16, 0);
  chip_->lift();
  wait_ms(30);
  EXPECT_EQ(chip_->flags() & 0x10, 0x10);  // the free sensor reads far above the up base
  EXPECT_EQ(event(), YK_EVENT_STAT_FINGER_LEAVE);
  EXPECT_NEAR(FDT4148.fdt_down_base, FDT4148.fdt_middle, 6);  // re-centred on the free level

  ASSERT_EQ(mx4148_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH), 0);
  EXPECT_EQ(REG4148.fdt_work_mode, 1);
  wait_ms(100);
  EXPECT_FALSE(chip_->line_high());
  place(0, 0, 1.0f, 9);
  wait_ms(30);
  EXPECT_EQ(event(), YK_EVENT_STAT_FINGER_TOUCH);
}

TEST_F(Mx4148Events, ResetAndDischargeFlags) {
  bring_up();
  struct row {
    uint16_t flags;
    uint32_t mode;
    int result;
  };
  const row rows[] = {
      {0x200, YK_DEVICE_MODE_WAIT_TOUCH, 11}, {0x400, YK_DEVICE_MODE_WAIT_TOUCH, 11},
      {0x012, YK_DEVICE_MODE_WAIT_TOUCH, 11},  // inv together with down
      {0x212, YK_DEVICE_MODE_WAIT_TOUCH, 11},  {0x200, YK_DEVICE_MODE_APK_TEST, 2},
      {0x412, YK_DEVICE_MODE_APK_TEST, 2},
  };
  for (const row& w : rows) {
    mx4148_device_mode = w.mode;
    mx4148_int_flag_clear(0xFFFF);
    chip_->inject({fault_kind::stale_flags, 0, w.flags});
    EXPECT_EQ(event(), w.result) << std::hex << w.flags;
    EXPECT_EQ(chip_->flags() & w.flags, 0);  // what was read is cleared
  }
}

TEST_F(Mx4148Events, InvalidBaseInterrupts) {
  bring_up();
  const int r = raw();
  // Confirmed: the base is too low; the bases are rebuilt and detection armed.
  FDT4148.fdt_down_base = static_cast<uint16_t>(r - 30);
  mx4148_int_flag_clear(0xFFFF);
  chip_->inject({fault_kind::stale_flags, 0, 0x10});
  record();
  EXPECT_EQ(event(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_GT(count("mode C4"), 0u);
  EXPECT_NEAR(FDT4148.fdt_down_base, r, 6);
  EXPECT_TRUE(chip_->query().fdt_armed);

  // A free sensor while finger-down detection is armed: only an up check
  // sees it, which means the chip is confused.
  mx4148_int_flag_clear(0xFFFF);
  chip_->inject({fault_kind::stale_flags, 0, 0x10});
  EXPECT_EQ(event(), YK_EVENT_STAT_ESD);
  EXPECT_TRUE(logs().has("got error interrupt, then entry esd handle"));

  // Unconfirmed ones (a finger on, neither check says inverse) re-arm; the
  // eleventh in a row is an ESD event. A finger-down interrupt resets the count.
  place();
  for (int i = 1; i <= 11; ++i) {
    mx4148_int_flag_clear(0xFFFF);
    chip_->inject({fault_kind::stale_flags, 0, 0x10});
    EXPECT_EQ(event(), i <= 10 ? YK_EVENT_STAT_UNKNOWN : YK_EVENT_STAT_ESD) << i;
  }
  EXPECT_EQ(mx4148_inv_fail_count, 0);
  for (int i = 0; i < 3; ++i) {
    mx4148_int_flag_clear(0xFFFF);
    chip_->inject({fault_kind::stale_flags, 0, 0x10});
    event();
  }
  EXPECT_EQ(mx4148_inv_fail_count, 3);
  mx4148_int_flag_clear(0xFFFF);
  chip_->inject({fault_kind::stale_flags, 0, 0x02});
  event();
  EXPECT_EQ(mx4148_inv_fail_count, 0);
}

TEST_F(Mx4148Events, OtherFlagsReArmByDirection) {
  bring_up();
  struct row {
    uint16_t flags;
    int direction;
  };
  for (const row& w : {row{0x004, 1}, row{0x004, 0}, row{0x001, 1}, row{0x100, 0}}) {
    mx4148_fdt_auto_start(w.direction);
    mx4148_int_flag_clear(0xFFFF);
    chip_->inject({fault_kind::stale_flags, 0, w.flags});
    record();
    EXPECT_EQ(event(), YK_EVENT_STAT_UNKNOWN) << w.flags;
    EXPECT_EQ(REG4148.fdt_direction, w.direction);
    EXPECT_EQ(frames().back(), "mode C2");
  }
  EXPECT_TRUE(logs().has("get abnormality interrup flag."));
  // Data outside gesture mode: the data interrupt again, nothing to report.
  mx4148_int_flag_clear(0xFFFF);
  chip_->inject({fault_kind::stale_flags, 0, 0x20});
  EXPECT_EQ(event(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_EQ(chip_->sram(0x1A83) & 0x20, 0x20);
  // Nothing at all.
  mx4148_int_flag_clear(0xFFFF);
  EXPECT_EQ(event(), YK_EVENT_STAT_UNKNOWN);
  // Set failure flags turn any result into an ESD event and are cleared.
  FDT4148.fdt_fail_flags = MX4148_FDT_FAIL_DAC;
  EXPECT_EQ(event(), YK_EVENT_STAT_ESD);
  EXPECT_EQ(FDT4148.fdt_fail_flags, 0);
}

// Raises every image-base pixel, as a warmer sensor's lower readings would.
void drift_image_base(int counts) {
  for (uint16_t& v : mx4148_img_base) v = static_cast<uint16_t>(v + counts);
}

TEST_F(Mx4148Events, TouchesTheImageDoesNotConfirm) {
  g_driver_log_level = YK_LOG_DEBUG;
  bring_up();
  // A down interrupt over an image of nothing but this chip's quiet noise:
  // a sensor that does not convert.
  mx4148_int_flag_clear(0xFFFF);
  chip_->inject({fault_kind::stale_flags, 0, 0x02});
  EXPECT_EQ(event(), YK_EVENT_STAT_ESD);
  // The detector sees a finger, the image only an even offset: the levels
  // drifted, and the bases are rebuilt.
  drift_image_base(40);
  FDT4148.fdt_down_base = static_cast<uint16_t>(raw() + 30);
  mx4148_int_flag_clear(0xFFFF);
  chip_->inject({fault_kind::stale_flags, 0, 0x02});
  record();
  EXPECT_EQ(event(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(logs().has("trigger temperature drift"));
  EXPECT_GE(count("mode C4"), 2u);
  EXPECT_TRUE(chip_->query().fdt_armed);
  EXPECT_NEAR(FDT4148.fdt_down_base, raw(), 6);
}

// A chip with more pixel noise than the stock one.
class Mx4148Noisy : public Mx4148Sim {
  void tune(chipsim::chip_profile* p) override { p->image.noise = 12; }
};

TEST_F(Mx4148Noisy, ADownInterruptWithoutAFingerIsIgnored) {
  bring_up();
  mx4148_int_flag_clear(0xFFFF);
  chip_->inject({fault_kind::stale_flags, 0, 0x02});
  EXPECT_EQ(event(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(logs().has("finger touch too fast, ignore"));
  EXPECT_TRUE(chip_->query().fdt_armed);
  EXPECT_EQ(REG4148.fdt_direction, 1);
}

TEST_F(Mx4148Events, DownWhileWaitingForTheLeaveFollowsTheFinger) {
  bring_up();
  place();
  wait_ms(30);
  ASSERT_EQ(event(), YK_EVENT_STAT_FINGER_TOUCH);
  // A harder press while finger-up detection is armed lowers the raw value
  // below the up base: the chip reports down, the up base follows.
  FDT4148.fdt_up_base = static_cast<uint16_t>(FDT4148.fdt_up_base + 60);
  mx4148_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  wait_ms(30);
  EXPECT_EQ(chip_->flags() & 0x02, 0x02);
  const uint16_t lowered = FDT4148.fdt_up_base;
  EXPECT_EQ(event(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(logs().has("down interrupt occured when up detect"));
  EXPECT_LT(FDT4148.fdt_up_base, lowered - 40);
  EXPECT_EQ(REG4148.fdt_direction, 0);
  wait_ms(100);
  EXPECT_EQ(chip_->flags() & 0x12, 0);
}

TEST_F(Mx4148Events, AChipThatStopsAnsweringIsAnEsdEvent) {
  bring_up();
  // A few lost id reads: the wake rounds bring it back.
  chip_->inject({fault_kind::chip_id_lost, 4, 0});
  chip_->inject({fault_kind::stale_flags, 0, 0x04});
  EXPECT_EQ(event(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(logs().has("check communication ok i:"));
  // Gone for good: ten rounds, then ESD.
  chip_->inject({fault_kind::chip_id_lost, 1000, 0});
  record();
  EXPECT_EQ(event(), YK_EVENT_STAT_ESD);
  EXPECT_EQ(count("mode 5A"), 10u);
  EXPECT_TRUE(logs().has("mx4148_query_event_status  chip communicate fail"));
  // The finger-present query gives up the same way and says no.
  chip_->inject({fault_kind::stale_flags, 0, 0x02});
  EXPECT_EQ(mx4148_query_finger_status_simple(), 0);
  EXPECT_TRUE(logs().has("mx4148_query_finger_status_simple chip communicate fail"));
}

TEST_F(Mx4148Events, FingerStatusFollowsTheFinger) {
  bring_up();
  EXPECT_EQ(mx4148_query_finger_status(), 0);
  place();
  EXPECT_EQ(mx4148_query_finger_status(), 1);
  EXPECT_EQ(mx4148_finger_on, 1);
  // Still on: the up check keeps it; lifted: 0.
  EXPECT_EQ(mx4148_query_finger_status(), 1);
  chip_->lift();
  EXPECT_EQ(mx4148_query_finger_status(), 0);
  EXPECT_EQ(mx4148_finger_on, 0);
  EXPECT_EQ(chip_->query().mode, chipsim::work_mode::idle);
  // The detector's word with only an even offset in the image: the bases
  // are rebuilt.
  drift_image_base(40);
  FDT4148.fdt_down_base = static_cast<uint16_t>(raw() + 30);
  record();
  EXPECT_EQ(mx4148_query_finger_status(), -1);
  EXPECT_EQ(mx4148_finger_on, 0);
  EXPECT_GE(count("mode C4"), 2u);
  EXPECT_NEAR(FDT4148.fdt_down_base, raw(), 6);
  // In APK test mode an inverse reading confirmed twice rebuilds them too.
  mx4148_device_mode = YK_DEVICE_MODE_APK_TEST;
  FDT4148.fdt_down_base = static_cast<uint16_t>(raw() - 30);
  EXPECT_EQ(mx4148_query_finger_status(), 0);
  EXPECT_TRUE(logs().has("get INV interrupt"));
  EXPECT_NEAR(FDT4148.fdt_down_base, raw(), 6);
}

TEST_F(Mx4148Events, PowerModes) {
  bring_up();
  struct row {
    yk_power_mode_t mode;
    std::vector<std::string> steps;
  };
  const row rows[] = {
      {YK_POWER_MODE_WAKEUP, {"wake 70"}},
      {YK_POWER_MODE_INIT_SLEEP, {"sram_write 00B0 ", "mode C2"}},
      {YK_POWER_MODE_DEEP_SLEEP, {"mode 5A", "mode A5", "mode C1"}},
  };
  for (const row& w : rows) {
    record();
    EXPECT_EQ(mx4148_config_power_mode(w.mode), 0);
    EXPECT_TRUE(in_order(w.steps)) << w.mode;
  }
  EXPECT_EQ(REG4148.fdt_work_mode, 1);
  EXPECT_EQ(chip_->query().mode, chipsim::work_mode::sleep);
  record();
  EXPECT_EQ(mx4148_config_power_mode(static_cast<yk_power_mode_t>(4)), 0);
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(mx4148_config_power_mode(static_cast<yk_power_mode_t>(9)), 0);
  EXPECT_TRUE(frames().empty());
  EXPECT_TRUE(logs().has("unknown power mode."));
  // Auto sleep arms in the direction of the last start: up after an up start.
  mx4148_fdt_auto_start(0);
  record();
  EXPECT_EQ(mx4148_config_power_mode(YK_POWER_MODE_AUTO_SLEEP), 0);
  EXPECT_EQ(last_write(0x00B0), FDT4148.fdt_up_base);
  EXPECT_EQ(REG4148.fdt_direction, 0);
  EXPECT_EQ(REG4148.fdt_work_mode, 1);
  mx4148_fdt_auto_start(1);
  record();
  EXPECT_EQ(mx4148_config_power_mode(YK_POWER_MODE_AUTO_SLEEP), 0);
  EXPECT_EQ(last_write(0x00B0), FDT4148.fdt_down_base);
}

TEST_F(Mx4148Events, DeviceModes) {
  bring_up();
  struct row {
    uint32_t mode;
    bool arms;
    int direction;
  };
  // Idle, finger detect, wait image and unknown modes wait for a touch; scan
  // image and APK test only log.
  const row rows[] = {{0, true, 1}, {1, true, 1}, {2, true, 0}, {3, true, 1}, {4, true, 1},
                      {5, false, 0}, {7, false, 0}, {12, true, 1}};
  for (const row& w : rows) {
    mx4148_fdt_auto_start(w.arms ? 1 - w.direction : 0);
    record();
    EXPECT_EQ(mx4148_config_device_mode(static_cast<yk_device_mode_t>(w.mode)), 0);
    EXPECT_EQ(mx4148_device_mode, w.mode);
    if (w.arms) {
      EXPECT_EQ(frames().back(), "mode C2") << w.mode;
      EXPECT_EQ(REG4148.fdt_direction, w.direction) << w.mode;
    } else {
      EXPECT_TRUE(frames().empty()) << w.mode;
    }
  }
  EXPECT_TRUE(logs().has("switch to 'MX4148_apk_test' mode."));

  // Gesture mode: a manual check decides the first direction; a second
  // switch to gesture mode does nothing.
  mx4148_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  place();
  EXPECT_EQ(mx4148_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  EXPECT_EQ(mx4148_device_mode, YK_DEVICE_MODE_GESTURE);
  EXPECT_EQ(mx4148_last_device_mode, YK_DEVICE_MODE_WAIT_TOUCH);
  EXPECT_EQ(REG4148.fdt_direction, 0);
  EXPECT_TRUE(logs().has("MX4148_FDT_UP_DETECT for gesture"));
  record();
  EXPECT_EQ(mx4148_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  EXPECT_TRUE(frames().empty());
  chip_->lift();
  mx4148_config_device_mode(YK_DEVICE_MODE_IDLE);
  EXPECT_EQ(mx4148_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  EXPECT_EQ(REG4148.fdt_direction, 1);
  EXPECT_TRUE(logs().has("MX4148_FDT_DOWN_DETECT for gesture"));
}

}  // namespace
