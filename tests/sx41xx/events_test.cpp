// Interrupt decoding and the device and power modes of the sx41xx driver on
// the simulated chip: the decode table with its precedence, empty polls,
// touch and leave, the finger-status queries, and the chip-answer check.
#include "sx41xx_rig.h"

namespace {

class Sx41xxEvents : public Sx41xxRig {
 protected:
  // Latches flags on an idle sensor and decodes them in device mode.
  yk_event_stat decode(uint16_t flags, uint32_t mode = YK_DEVICE_MODE_WAIT_TOUCH) {
    sx41xx_device_mode = mode;
    chip->latch(flags);
    return sx41xx_query_event_status();
  }
};

TEST_F(Sx41xxEvents, DecodeTableOnAnEmptySensor) {
  struct row {
    const char* name;
    uint16_t flags;
    uint32_t mode;
    yk_event_stat expected;
  };
  const uint32_t touch = YK_DEVICE_MODE_WAIT_TOUCH, apk = YK_DEVICE_MODE_APK_TEST;
  const std::vector<row> table = {
      {"reset", 0x200, touch, YK_EVENT_STAT_ESD},
      {"reset in APK test", 0x200, apk, YK_EVENT_STAT_SW_RESET},
      {"esd", 0x400, touch, YK_EVENT_STAT_ESD},
      {"afe done alone", 0x040, touch, YK_EVENT_STAT_ESD},
      {"afe done in APK test", 0x040, apk, YK_EVENT_STAT_SW_RESET},
      {"reset wins over inv and down", 0x212, touch, YK_EVENT_STAT_ESD},
      {"the same in APK test", 0x212, apk, YK_EVENT_STAT_SW_RESET},
      {"unconfirmed inv", 0x010, touch, YK_EVENT_STAT_UNKNOWN},
      {"inv wins over down", 0x012, touch, YK_EVENT_STAT_UNKNOWN},
      {"up on an empty sensor", 0x004, touch, YK_EVENT_STAT_FINGER_LEAVE},
      {"up in gesture mode", 0x004, YK_DEVICE_MODE_GESTURE, YK_EVENT_STAT_GESTURE_LEAVE},
      {"data outside gestures", 0x020, touch, YK_EVENT_STAT_UNKNOWN},
      {"idle", 0x001, touch, YK_EVENT_STAT_UNKNOWN},
      {"fifo full only", 0x100, touch, YK_EVENT_STAT_UNKNOWN},
  };
  bring_up_ok("sx4164");
  for (const row& w : table) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(decode(w.flags, w.mode), w.expected);
    EXPECT_EQ(chip->flags() & w.flags, 0);  // read and cleared
  }
}

TEST_F(Sx41xxEvents, UnconfirmedInvRearmsFingerDown) {
  bring_up_ok("sx4133");
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  ASSERT_FALSE(chip->query().fdt_down);
  EXPECT_EQ(decode(0x010), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(chip->query().fdt_armed);
  EXPECT_TRUE(chip->query().fdt_down);
  EXPECT_EQ(chip->sram(0xE0), sx41xx_fdt.fdt_down_base[0]);  // 0x4133 base area
}

TEST_F(Sx41xxEvents, ConfirmedInvIsAnEsdEvent) {
  bring_up_ok("sx4156");
  // A base far below the raw values: the manual check confirms the inverse case.
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) sx41xx_fdt.fdt_down_base[i] = 300;
  EXPECT_EQ(decode(0x010), YK_EVENT_STAT_ESD);
}

TEST_F(Sx41xxEvents, FifthEmptyPollIsAnEsdEvent) {
  bring_up_ok("sx4156");
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_UNKNOWN) << i;
    EXPECT_EQ(sx41xx_empty_polls, i);
    EXPECT_TRUE(chip->query().fdt_down);  // each restores the device mode
  }
  EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_ESD);
  EXPECT_EQ(sx41xx_empty_polls, 0);
  // Any flag, or a poll in APK test mode, starts the count again.
  EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_EQ(decode(0x100), YK_EVENT_STAT_UNKNOWN);
  EXPECT_EQ(sx41xx_empty_polls, 0);
  EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_UNKNOWN);
  sx41xx_device_mode = YK_DEVICE_MODE_APK_TEST;
  EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_EQ(sx41xx_empty_polls, 0);
}

TEST_F(Sx41xxEvents, OpenShortIsConfirmedBeforeItCounts) {
  bring_up_ok("sx4164");
  // A latched flag whose test reads clean: not really open or short.
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  EXPECT_EQ(decode(0x800), YK_EVENT_STAT_UNKNOWN);
  // Re-armed in the last direction (finger up, which an empty sensor fires at once).
  EXPECT_FALSE(chip->query().fdt_down);
  EXPECT_EQ(chip->mode(), chipsim::work_mode::finger_detect);
  EXPECT_NE(chip->flags() & chipsim::INT_FDT_UP, 0);
  // A short confirmed by every test.
  ASSERT_EQ(chip->inject({chipsim::fault_kind::open_short, 0, 1}), 0);
  EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_ESD);
  EXPECT_EQ(sx41xx_open_short_check(), 1);
  ASSERT_EQ(chip->inject({chipsim::fault_kind::open_short, 0, 2}), 0);
  EXPECT_EQ(sx41xx_open_short_check(), 2);
  // Only the first test reports it: the second round reads clean.
  ASSERT_EQ(chip->inject({chipsim::fault_kind::open_short, 1, 2}), 0);
  EXPECT_EQ(sx41xx_open_short_check(), 0);
}

TEST_F(Sx41xxEvents, TouchThenLeave) {
  for (const sx41xx_part& part : sx41xx_parts()) {
    SCOPED_TRACE(part.profile);
    fresh();
    bring_up_ok(part.profile);
    EXPECT_EQ(touch(), YK_EVENT_STAT_FINGER_TOUCH);
    EXPECT_NE(chip->query().enable & chipsim::INT_DATA, 0);
    EXPECT_EQ(leave(), YK_EVENT_STAT_FINGER_LEAVE);
    // Back to waiting for a touch: nothing happens on an empty sensor.
    sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
    EXPECT_EQ(wait_flags(chipsim::INT_FDT_DOWN | chipsim::INT_FDT_UP, 100) & 0x06, 0);
  }
}

TEST_F(Sx41xxEvents, FingerDownDecodeStepByStep) {
  bring_up_ok("sx4156");
  ASSERT_EQ(chip->place(finger()), 0);
  wait_flags(chipsim::INT_FDT_DOWN);
  chip->set_recording(true);
  ASSERT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_FINGER_TOUCH);
  const std::vector<std::string> expected = {
      // the chip still answers with its sub-id
      "sram_read 1A8B x1", "sram_read 1A8B x1", "sram_read 1A8B x1",
      // flags read and cleared
      "sram_read 1A82 x1", "sram_write 1A84 0002",
      // ESD check: DAC word, base words, a transmitter-off manual scan
      "sram_read 1801 x1", "sram_read 00B0 x4", "sram_write 1812 0209", "sram_read 1881 x1", "sram_write 1881 0FCF", "mode C2",
      "sram_write 1885 0001", "sram_read 1A82 x1", "sram_write 1A84 0008", "sram_read 00B8 x4",
      // the data interrupt for the capture (enabled since the image set-up)
      "sram_read 1A83 x1"};
  EXPECT_EQ(chip->described_records(), expected);
}

TEST_F(Sx41xxEvents, FingerDownWithAnEsdSignIsAnEsdEvent) {
  struct row {
    const char* name;
    int at_init_offset;
    bool esd;
  };
  // DAC drift allowed: (down delta 100 + reduction 20) / step 10 = 12.
  for (const row& w : {row{"drift 12", 12, false}, row{"drift 13", 13, true}, row{"drift -13", -13, true}}) {
    SCOPED_TRACE(w.name);
    fresh();
    bring_up_ok("sx4164");
    sx41xx_state.fdt_dac_at_init = static_cast<uint8_t>(sx41xx_state.fdt_dac + w.at_init_offset);
    EXPECT_EQ(touch(), w.esd ? YK_EVENT_STAT_ESD : YK_EVENT_STAT_FINGER_TOUCH);
  }
  // A base word the chip lost, and a DAC word that is not the calibrated one.
  fresh();
  bring_up_ok("sx4156");
  EXPECT_EQ(sx41xx_fdt_esd_check(), 0);
  sx41xx_fdt.fdt_down_base[2] += 1;
  EXPECT_EQ(sx41xx_fdt_esd_check(), -1);
  sx41xx_fdt.fdt_down_base[2] -= 1;
  sx41xx_state.fdt_dac += 1;
  EXPECT_EQ(sx41xx_fdt_esd_check(), -1);
  sx41xx_state.fdt_dac -= 1;
  // A damaged sensor skips the check.
  sx41xx_sensor_damaged = 1;
  sx41xx_state.fdt_dac_at_init = static_cast<uint8_t>(sx41xx_state.fdt_dac + 20);
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  EXPECT_EQ(touch(), YK_EVENT_STAT_FINGER_TOUCH);
}

TEST_F(Sx41xxEvents, ChipThatStopsAnsweringIsAnEsdEvent) {
  bring_up_ok("sx4164");
  // A few lost reads: the wake rounds bring it back and decoding goes on.
  ASSERT_EQ(chip->inject({chipsim::fault_kind::chip_id_lost, 4, 0x0000}), 0);
  chip->latch(chipsim::INT_RESET);
  EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_ESD);
  ASSERT_EQ(chip->inject({chipsim::fault_kind::chip_id_lost, 2, 0x0000}), 0);
  EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_UNKNOWN);
  // Gone for good: 11 after ten wake rounds.
  log_capture& log = logs();
  ASSERT_EQ(chip->inject({chipsim::fault_kind::chip_id_lost, 1000, 0x0000}), 0);
  EXPECT_EQ(sx41xx_query_event_status(), YK_EVENT_STAT_ESD);
  EXPECT_TRUE(log.has("check chip communicate failure."));
}

TEST_F(Sx41xxEvents, PowerModes) {
  bring_up_ok("sx4164");
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  // Auto sleep without a reset flag: only finger-down detection is armed.
  const uint16_t base0 = sx41xx_fdt.fdt_down_base[0];
  const uint32_t scans = chip->query().image_scans;
  EXPECT_EQ(sx41xx_config_power_mode(YK_POWER_MODE_AUTO_SLEEP), 0);
  EXPECT_TRUE(chip->query().fdt_down);
  EXPECT_EQ(chip->query().image_scans, scans);
  // With a reset flag pending the state is reset and the bases rebuilt.
  chip->latch(chipsim::INT_RESET);
  EXPECT_EQ(sx41xx_config_power_mode(YK_POWER_MODE_AUTO_SLEEP), 0);
  EXPECT_GT(chip->query().image_scans, scans);
  EXPECT_EQ(chip->flags() & chipsim::INT_RESET, 0);
  EXPECT_NEAR(sx41xx_fdt.fdt_down_base[0], base0, 8);
  EXPECT_TRUE(chip->query().fdt_armed);
  // Deep sleep, wake, and an unknown mode that changes nothing.
  EXPECT_EQ(sx41xx_config_power_mode(YK_POWER_MODE_DEEP_SLEEP), 0);
  EXPECT_EQ(chip->mode(), chipsim::work_mode::sleep);
  EXPECT_EQ(sx41xx_config_power_mode(YK_POWER_MODE_WAKEUP), 0);
  EXPECT_EQ(chip->mode(), chipsim::work_mode::idle);
  log_capture& log = logs();
  EXPECT_EQ(sx41xx_config_power_mode(YK_POWER_MODE_INIT_SLEEP), 0);
  EXPECT_EQ(chip->mode(), chipsim::work_mode::idle);
  EXPECT_TRUE(log.has("unknown power mode."));
}

TEST_F(Sx41xxEvents, DeviceModes) {
  bring_up_ok("sx4156");
  EXPECT_EQ(sx41xx_config_device_mode(YK_DEVICE_MODE_IDLE), 0);
  EXPECT_EQ(chip->mode(), chipsim::work_mode::sleep);
  EXPECT_EQ(sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH), 0);
  EXPECT_TRUE(chip->query().fdt_armed && chip->query().fdt_down);
  EXPECT_EQ(sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE), 0);
  EXPECT_FALSE(chip->query().fdt_down);
  EXPECT_NE(chip->flags() & chipsim::INT_FDT_UP, 0);  // an empty sensor fires at once
  log_capture& log = logs();
  EXPECT_EQ(sx41xx_config_device_mode(YK_DEVICE_MODE_SCAN_IMAGE), 0);
  EXPECT_TRUE(log.has("unknown device mode."));
  EXPECT_EQ(sx41xx_device_mode, YK_DEVICE_MODE_SCAN_IMAGE);  // stays stored
  EXPECT_EQ(sx41xx_last_device_mode, YK_DEVICE_MODE_WAIT_LEAVE);
  EXPECT_EQ(sx41xx_config_device_mode(YK_DEVICE_MODE_APK_TEST), 0);
  // Restoring re-applies the mode.
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  sx41xx_config_device_mode(YK_DEVICE_MODE_IDLE);
  sx41xx_device_mode = YK_DEVICE_MODE_WAIT_LEAVE;
  sx41xx_int_flag_clear(0xFFFF);
  EXPECT_EQ(sx41xx_device_mode_restore(), 0);
  EXPECT_FALSE(chip->query().fdt_down);
  EXPECT_NE(chip->flags() & chipsim::INT_FDT_UP, 0);
}

TEST_F(Sx41xxEvents, GestureModeStartsByTheFingerState) {
  bring_up_ok("sx4164");
  // No finger: armed for a touch with the gesture rate (100 Hz) and 1 block.
  EXPECT_EQ(sx41xx_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  EXPECT_TRUE(chip->query().fdt_down);
  EXPECT_EQ(chip->sram(0x1881) >> 8, 1000 / 100 - 1);
  EXPECT_EQ((chip->sram(0x1881) >> 2) & 7, 0);
  EXPECT_EQ(sx41xx_fdt_param, 0xA2);
  // A second call does nothing.
  chip->set_recording(true);
  EXPECT_EQ(sx41xx_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  EXPECT_TRUE(chip->records().empty());
  // Restored with a finger on: a manual check, then armed for the leave.
  ASSERT_EQ(chip->place(finger()), 0);
  EXPECT_EQ(sx41xx_device_mode_restore(), 0);
  EXPECT_FALSE(chip->records().empty());
  EXPECT_TRUE(chip->query().fdt_armed);
  EXPECT_FALSE(chip->query().fdt_down);
  EXPECT_EQ(sx41xx_device_mode, YK_DEVICE_MODE_GESTURE);
  // Back to normal detection: only the rate word changes.
  chip->clear_records();
  sx41xx_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  EXPECT_EQ(sx41xx_fdt_param, 0xA1);
  EXPECT_EQ(chip->sram(0x1881) >> 8, 1000 / 30 - 1);
  EXPECT_EQ((chip->sram(0x1881) >> 2) & 7, 3);
}

TEST_F(Sx41xxEvents, FingerStatusQueries) {
  bring_up_ok("sx4133");
  EXPECT_EQ(sx41xx_query_finger_status_simple(), 0);
  EXPECT_EQ(sx41xx_query_finger_status(), -1);  // nothing and no finger before
  EXPECT_EQ(sx41xx_device_mode, YK_DEVICE_MODE_APK_TEST);
  ASSERT_EQ(chip->place(finger()), 0);
  EXPECT_EQ(sx41xx_query_finger_status_simple(), 1);
  EXPECT_EQ(sx41xx_query_finger_status(), 1);
  EXPECT_EQ(sx41xx_finger_on, 1);
  EXPECT_EQ(sx41xx_query_finger_status(), -1);  // still on
  chip->lift();
  EXPECT_EQ(sx41xx_query_finger_status(), 0);
  EXPECT_EQ(sx41xx_finger_on, 0);
  // An inverse reading confirmed twice rebuilds the bases (from a new DAC search).
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) sx41xx_fdt.fdt_down_base[i] = 300;
  EXPECT_EQ(sx41xx_query_finger_status(), -1);
  EXPECT_GT(sx41xx_fdt.fdt_down_base[0], 500);
  EXPECT_EQ(sx41xx_device_mode, YK_DEVICE_MODE_APK_TEST);
}

}  // namespace
