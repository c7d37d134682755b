// Event decoding, finger status queries and the device and power modes of
// the mx4132 driver on the simulated chip.
#include "mx4132_sim.h"

namespace {

using Mx4132Events = Mx4132Sim;
using chipsim::fault_kind;

void latch(chipsim::chip& c, uint16_t flags) { c.inject({fault_kind::stale_flags, 0, flags}); }

TEST_F(Mx4132Events, DecodeTable) {
  bring_up();
  struct row {
    const char* name;
    uint16_t flags;
    uint32_t device_mode;
    int expected;
  };
  const row rows[] = {
      {"reset + inv + down", 0x212, YK_DEVICE_MODE_WAIT_TOUCH, 11},
      {"reset + inv + down in APK test mode", 0x212, YK_DEVICE_MODE_APK_TEST, 2},
      {"ESD", 0x400, YK_DEVICE_MODE_WAIT_TOUCH, 11},
      {"reset in APK test mode", 0x200, YK_DEVICE_MODE_APK_TEST, 2},
      {"inv not confirmed", 0x010, YK_DEVICE_MODE_WAIT_TOUCH, 0},
      {"finger down", 0x002, YK_DEVICE_MODE_WAIT_TOUCH, 5},
      {"down before up", 0x006, YK_DEVICE_MODE_WAIT_TOUCH, 5},
      {"data outside gestures", 0x020, YK_DEVICE_MODE_WAIT_TOUCH, 0},
      {"idle", 0x001, YK_DEVICE_MODE_WAIT_TOUCH, 0},
      {"something else", 0x080, YK_DEVICE_MODE_WAIT_TOUCH, 0},
      {"no flag", 0x000, YK_DEVICE_MODE_WAIT_TOUCH, 0},
      {"down in gesture mode, no gesture started", 0x002, YK_DEVICE_MODE_GESTURE, 0},
      {"data in gesture mode", 0x020, YK_DEVICE_MODE_GESTURE, 9},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    mx4132_device_mode = r.device_mode;
    latch(*chip_, r.flags);
    EXPECT_EQ(mx4132_device.query_event_status(), r.expected);
    EXPECT_EQ(chip_->flags() & r.flags, 0);  // the flags read were cleared
  }
}

TEST_F(Mx4132Events, WhatEachEventLeavesArmed) {
  bring_up();
  // A touch turns the data interrupt on.
  latch(*chip_, 0x002);
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_FINGER_TOUCH);
  EXPECT_EQ(chip_->sram(0x1A83) & 0x20, 0x20);

  // An unconfirmed inv: finger down re-armed, the bases kept.
  const mx4132_fdt_t before = FDT4132;
  latch(*chip_, 0x010);
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(chip_->query().fdt_armed);
  EXPECT_TRUE(chip_->query().fdt_down);
  EXPECT_EQ(FDT4132.fdt_down_base[0], before.fdt_down_base[0]);

  // Idle re-arms by the last direction: finger up here.
  REG4132.fdt_direction = 0;
  latch(*chip_, 0x001);
  record();
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(logs().has("host omit or miss interrupt to handle"));
  EXPECT_EQ(last_write(0x1881) & 0x81, 0);  // armed for a finger up
  EXPECT_EQ(frames().back(), "mode C2");

  // Data in gesture mode: the detection's result is kept and finger up armed.
  mx4132_device_mode = YK_DEVICE_MODE_GESTURE;
  mx4132_fdt_auto_start(1);
  latch(*chip_, 0x020);
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_GESTURE_READY);
  EXPECT_FALSE(chip_->query().fdt_down);
}

TEST_F(Mx4132Events, AConfirmedInvRebuildsTheBases) {
  bring_up();
  const uint16_t good = FDT4132.fdt_down_base[0];
  // Bases far too low: every block reads above them.
  for (int i = 0; i < 4; ++i) FDT4132.fdt_down_base[i] = static_cast<uint16_t>(FDT4132.fdt_down_base[i] - 200);
  latch(*chip_, 0x010);
  g_driver_log_level = 2;
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(logs().has("check inv interrup ok, start to update all dac and base"));
  EXPECT_NEAR(FDT4132.fdt_down_base[0], good, 10);
  EXPECT_TRUE(chip_->query().fdt_down);
}

TEST_F(Mx4132Events, TouchCaptureAndRelease) {
  bring_up();
  place();
  wait_ms(40);
  const chipsim::chip_state s = chip_->query();
  ASSERT_NE(s.flags & 0x002, 0);  // the engine saw the finger
  EXPECT_GT(s.notices, 0u);       // and raised the line
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_FINGER_TOUCH);

  zarvo_double::lib().image_quality = 81;
  zarvo_double::lib().image_cond = 2;
  uint8_t image[MX4132_PIXELS];
  EXPECT_EQ(mx4132_capture_image(image, 0), 0);
  int finger = 0, no_finger = 0, other = 0;
  for (uint8_t v : image) {
    if (v <= 249) ++finger;
    else if (v == 254) ++no_finger;
    else ++other;
  }
  EXPECT_EQ(other, 0);
  EXPECT_GT(finger, MX4132_PIXELS / 2);
  EXPECT_GT(no_finger, 0);
  uint8_t q = 0, a = 0, c = 0;
  EXPECT_EQ(mx4132_img_send_info_to_alg(&q, &a, &c), 0);
  EXPECT_EQ(q, 81);
  EXPECT_EQ(c, 2);
  EXPECT_EQ(a, mx4132_img_get_area(image, 64, 80));
  ASSERT_EQ(zarvo_double::lib().measured.size(), 1u);
  EXPECT_EQ(zarvo_double::lib().measured[0], std::vector<uint8_t>(image, image + MX4132_PIXELS));

  // Waiting for the leave; the lift is re-checked three times, then reported.
  EXPECT_EQ(mx4132_device.config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE), 0);
  EXPECT_FALSE(chip_->query().fdt_down);
  EXPECT_EQ(REG4132.fdt_work_mode, 2);
  chip_->lift();
  wait_ms(40);
  ASSERT_NE(chip_->flags() & 0x004, 0);
  record();
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_FINGER_LEAVE);
  EXPECT_EQ(count("sram_write 1885 0001"), 5u);  // three re-check rounds, finger1, finger2
  EXPECT_EQ(count("mode C4"), 2u);               // the image base refresh and the base check's scan
  EXPECT_EQ(mx4132_img_base[MX4132_BASE_CRC_INDEX], mx4132_crc16_words(mx4132_img_base, 128));

  // The core then waits for the next touch.
  EXPECT_EQ(mx4132_device.config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH), 0);
  EXPECT_TRUE(chip_->query().fdt_down);
  place();
  wait_ms(40);
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_FINGER_TOUCH);
}

TEST_F(Mx4132Events, AReleaseOverBasesOutOfLimitsRebuildsTheImageBase) {
  bring_up();
  place();
  wait_ms(40);
  ASSERT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_FINGER_TOUCH);
  mx4132_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  chip_->lift();
  // The blocks have drifted to about 300, and the bases with them: after the
  // release the refreshed finger-detect base falls below its 300 limit.
  chip_->mutable_profile().fdt.level_at_ref -= 240;
  for (int i = 0; i < 4; ++i) FDT4132.fdt_down_base[i] = FDT4132.fdt_up_base[i] = 280;
  latch(*chip_, 0x004);
  record();
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_FINGER_LEAVE);
  // The limit bit is part of the check's result (it once kept only the low 8
  // bits), so the image base is rebuilt: a new DAC search scans more frames.
  EXPECT_TRUE(logs().has("BASE FAIL CODE:0X100"));
  EXPECT_GT(count("mode C4"), 2u);
  EXPECT_EQ(mx4132_img_base[MX4132_BASE_CRC_INDEX], mx4132_crc16_words(mx4132_img_base, 128));
}

TEST_F(Mx4132Events, PowerNoiseOnAReleaseRearmsFingerUp) {
  bring_up();
  place();
  wait_ms(40);
  ASSERT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_FINGER_TOUCH);
  mx4132_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  // An up interrupt while the finger still lies there.
  latch(*chip_, 0x004);
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(logs().has("check again fail"));
  EXPECT_TRUE(chip_->query().fdt_armed);
  EXPECT_FALSE(chip_->query().fdt_down);
}

TEST_F(Mx4132Events, EsdResetAndChipIdLoss) {
  bring_up();
  chip_->inject({fault_kind::esd_flag, 0, 0});
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_ESD);
  chip_->inject({fault_kind::reset, 0, 0});
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_ESD);

  // A chip id that comes back within the wake rounds: decoding goes on.
  chip_->inject({fault_kind::chip_id_lost, 1, 0x0000});
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_UNKNOWN);
  EXPECT_TRUE(logs().has("check communication ok i:0"));

  // A chip that stops answering: ESD after 10 wake rounds.
  chip_->inject({fault_kind::chip_id_lost, 1000, 0x1234});
  EXPECT_EQ(mx4132_query_event_status(), YK_EVENT_STAT_ESD);
  EXPECT_TRUE(logs().has("chip communicate fail"));
}

TEST_F(Mx4132Events, FingerStatusQueries) {
  bring_up();
  EXPECT_EQ(mx4132_query_finger_status_simple(), 0);
  EXPECT_EQ(mx4132_query_finger_status(), -1);  // nothing on, nothing left
  place();
  EXPECT_EQ(mx4132_device.query_finger_status_simple(), 1);
  EXPECT_EQ(mx4132_query_finger_status(), 1);
  EXPECT_EQ(mx4132_finger_on, 1);
  EXPECT_EQ(mx4132_query_finger_status(), -1);  // still there: no leave yet
  chip_->lift();
  record();
  EXPECT_EQ(mx4132_query_finger_status(), 0);  // gone: the image base is refreshed
  EXPECT_EQ(mx4132_finger_on, 0);
  EXPECT_EQ(count("mode C4"), 1u);
  EXPECT_EQ(chip_->mode(), chipsim::work_mode::idle);
}

using Mx4132Modes = Mx4132Sim;

TEST_F(Mx4132Modes, PowerModes) {
  bring_up();
  record();
  EXPECT_EQ(mx4132_config_power_mode(YK_POWER_MODE_AUTO_SLEEP), 0);
  EXPECT_EQ(count("mode C4"), 0u);  // no reset pending: no base update
  EXPECT_EQ(frames().back(), "mode C2");
  EXPECT_TRUE(chip_->query().fdt_down);
  EXPECT_EQ(REG4132.fdt_work_mode, 1);

  // A reset pending: the driver state is reset and the bases rebuilt.
  chip_->inject({fault_kind::reset, 0, 0});
  REG4132.S_DAC_Auto = 99;
  record();
  EXPECT_EQ(mx4132_config_power_mode(YK_POWER_MODE_AUTO_SLEEP), 0);
  EXPECT_GT(count("mode C4"), 0u);
  EXPECT_EQ(chip_->flags() & 0x200, 0);
  EXPECT_NE(REG4132.S_DAC_Auto, 99);
  EXPECT_EQ(chip_->sram(0x1804), 0x27C8);  // set up again after the reset
  EXPECT_TRUE(chip_->query().fdt_armed);

  record();
  EXPECT_EQ(mx4132_config_power_mode(YK_POWER_MODE_DEEP_SLEEP), 0);
  EXPECT_EQ(frames().back(), "mode C1");
  EXPECT_EQ(chip_->mode(), chipsim::work_mode::sleep);
  record();
  EXPECT_EQ(mx4132_config_power_mode(YK_POWER_MODE_WAKEUP), 0);
  EXPECT_EQ(chip_->mode(), chipsim::work_mode::idle);
  record();
  EXPECT_EQ(mx4132_config_power_mode(YK_POWER_MODE_INIT_SLEEP), 0);
  EXPECT_TRUE(frames().empty());
  EXPECT_TRUE(logs().has("switch to '1' unknown power mode."));
}

TEST_F(Mx4132Modes, DeviceModes) {
  bring_up();
  EXPECT_EQ(mx4132_config_device_mode(YK_DEVICE_MODE_IDLE), 0);
  EXPECT_EQ(chip_->mode(), chipsim::work_mode::sleep);
  EXPECT_EQ(mx4132_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH), 0);
  EXPECT_TRUE(chip_->query().fdt_down);
  record();
  EXPECT_EQ(mx4132_config_device_mode(YK_DEVICE_MODE_APK_TEST), 0);
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(mx4132_device_mode, YK_DEVICE_MODE_APK_TEST);
  EXPECT_EQ(mx4132_config_device_mode(static_cast<yk_device_mode_t>(9)), 0);
  EXPECT_TRUE(logs().has("switch to '9' unknown device mode."));
  EXPECT_EQ(mx4132_device_mode, 9u);
  EXPECT_EQ(mx4132_last_device_mode, YK_DEVICE_MODE_APK_TEST);
}

TEST_F(Mx4132Modes, GestureStartArmsByTheFingerAndOnlyOnce) {
  bring_up();
  mx4132_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  record();
  EXPECT_EQ(mx4132_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  EXPECT_EQ(count("sram_write 1885 0001"), 1u);  // one manual check, at the normal rate
  EXPECT_TRUE(chip_->query().fdt_down);           // no finger: armed for one
  EXPECT_EQ(chip_->sram(0x1881) >> 8, 4);         // gesture rate
  EXPECT_EQ(mx4132_fdt_param, 0xA2);

  // Again: nothing more happens.
  record();
  EXPECT_EQ(mx4132_config_device_mode(YK_DEVICE_MODE_GESTURE), 0);
  EXPECT_TRUE(frames().empty());

  // Restored with a finger on the sensor: the gesture start runs again and
  // arms finger up.
  place();
  record();
  EXPECT_EQ(mx4132_device_mode_restore(), 0);
  EXPECT_EQ(count("sram_write 1885 0001"), 1u);
  EXPECT_FALSE(chip_->query().fdt_down);
  EXPECT_EQ(mx4132_device_mode, YK_DEVICE_MODE_GESTURE);
}

}  // namespace
