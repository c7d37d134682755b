// Drives the fingerprint chip at the level of commands and states: it sends work-mode commands
// over SPI, probes and wakes the chip, fills the device's function table and turns interrupt flags
// into events. Registration goes first with two slots; mx4148_init_chip fills the others, wakes
// the chip, rebuilds the bases and arms touch detection. After that, mx4148_query_event_status
// reads and clears the flags and hands them to one handler, which checks the detector, may capture
// an image, and in most cases arms the next detection. REG4148, FDT4148 and the device-mode
// globals carry the state between calls, with no locking here.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4148/mx4148.h"

#include <array>
#include <cstdio>

#include "chips/mx4148/afe.h"
#include "chips/mx4148/fdt.h"
#include "chips/mx4148/image.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

mx4148_reg_t REG4148;
mx4148_nav_cfg_t Mx4148_nav_cfg;
// State of the register read-back check: at 1 mx4148_Mode_Init_Sram_Check compares, at 2 a
// mismatch has been found, and at any value but 1 it does nothing.
uint8_t MX4148_INIT_RE_CHECK = 0;
yk_device_t mx4148_device;
uint32_t mx4148_device_mode = 0;
uint32_t mx4148_last_device_mode = 0;
// Remembered between polls by mx4148_query_finger_status: nonzero makes the next poll run the
// finger-up check, zero the finger-down check.
uint8_t mx4148_finger_on = 0;
// Invalid-base interrupts that no manual check confirmed, counted since the last finger-down
// interrupt or the last time the limit was passed.
uint8_t mx4148_inv_fail_count = 0;
uint16_t mx4148_last_chip_id = 0;

namespace {

// Indexed directly by the MX4148_WM_ constants, so the row order must match them. In the
// three-byte commands the second byte is the bitwise complement of the first, for example 0xC4 and
// 0x3B.
constexpr std::array<std::array<uint8_t, 3>, MX4148_WM_COUNT> WORK_MODES = {{
    {0xC0, 0x3F, 0x00},  // idle
    {0xC1, 0x3E, 0x00},  // sleep
    {0xC2, 0x3D, 0x00},  // finger detect
    {0xC4, 0x3B, 0x00},  // image scan
    {0xC8, 0x37, 0x00},  // navigation scan
    {0xD8, 0x27, 0x00},  // software reset
    {0xD1, 0x2E, 0x00},
    {0xD2, 0x2D, 0x00},
    {0xD4, 0x2B, 0x00},
    {0x5A, 0xA5, 0x00},  // wake, first half
    {0xA5, 0x5A, 0x00},  // wake, second half
    {0x70, 0x00, 0x00},  // one-byte wake command
}};

constexpr int PROBE_TRIES = 3;

// The enable routines index the bit table; refuse what lies outside it.
bool int_index_ok(uint8_t index) {
  if (index < mx4148_int::e_Int_COUNT) return true;
  YK_DLOGE("interrupt index %d out of range", index);
  return false;
}

}  // namespace

// A return of 0 means only that the command went out, since nothing is read back; wake_confirmed
// does that check where it matters. Each switch includes a 1 ms pause, so sequences of switches
// add up.
int mx4148_wm_switch(uint8_t index) {
  if (index >= MX4148_WM_COUNT) {
    YK_DLOGI("'%s' Cmd Error.", __func__);
    return -1;
  }
  // The wake byte goes out alone; the two zeros in its row only fill the array and are not sent.
  const uint32_t length = index == MX4148_WM_WAKE_BYTE ? 1 : 3;
  yk_spi_write_buf(WORK_MODES[index].data(), length);
  yk_util_msleep(1);
  return 0;
}

// Keeps the value in mx4148_last_chip_id as well, so that chip_answers can log the wrong id
// without another read.
uint16_t mx4148_chipid_get() {
  mx4148_last_chip_id = mx4148_sram_read(MX4148_SRAM_CHIP_ID);
  return mx4148_last_chip_id;
}

// Succeeds only if three reads in a row give the expected id, so one lucky read on a disturbed bus
// is not enough; the first wrong one ends the check with -1. A nonzero wait gives a chip that was
// just woken 20 ms first.
int mx4148_check_communication(int wait) {
  if (wait != 0) yk_util_msleep(20);
  for (int i = 0; i < 3; ++i) {
    const uint16_t id = mx4148_chipid_get();
    if (id != MX4148_CHIP_ID) {
      YK_DLOGI("%s Got unnormal chip id  0x%X", __func__, id);
      return -1;
    }
  }
  return 0;
}

uint16_t mx4148_int_flag_get() { return mx4148_sram_read(MX4148_SRAM_INT_FLAG); }

void mx4148_int_flag_clear(uint16_t mask) { mx4148_sram_write(MX4148_SRAM_INT_CLEAR, mask); }

// Reads the enable word and sets one bit in it, so interrupts enabled earlier stay enabled. An
// index outside the bit table is logged and changes nothing.
void mx4148_int_enable(uint8_t index) {
  if (!int_index_ok(index)) return;
  const uint16_t enabled = mx4148_sram_read(MX4148_SRAM_INT_ENABLE);
  mx4148_sram_write(MX4148_SRAM_INT_ENABLE, static_cast<uint16_t>(enabled | mx4148_int_bit[index]));
}

void mx4148_sfr_timer_period_set(uint32_t period) {
  // The cap keeps the scaled value within the 8-bit register: 104 * 10000 >> 12 is 253, while 105
  // would give 256 and be cut to 0.
  const uint32_t q = period < 104 ? period : 104;
  mx4148_sfr_write(MX4148_SFR_TIMER_PERIOD, static_cast<uint8_t>((q * 10000) >> 12));
}

void mx4148_sfr_timer_enable(int on) { mx4148_sfr_write(MX4148_SFR_TIMER_EN, on != 0 ? 1 : 0); }

// The timer is stopped while its two bytes are written, so it does not run on a half-changed
// value, and is left running afterwards. Values from 0x8000 up are limited to 0x7FFF; 0x1234 is
// written as 0x12 and 0x34.
void mx4148_sfr_timer_value_set(uint16_t value) {
  mx4148_sfr_timer_enable(0);
  if (value & 0x8000u) {
    mx4148_sfr_write(MX4148_SFR_TIMER_HI, 0x7F);
    mx4148_sfr_write(MX4148_SFR_TIMER_LO, 0xFF);
  } else {
    mx4148_sfr_write(MX4148_SFR_TIMER_HI, static_cast<uint8_t>(value >> 8));
    mx4148_sfr_write(MX4148_SFR_TIMER_LO, static_cast<uint8_t>(value & 0xFF));
  }
  mx4148_sfr_timer_enable(1);
}

uint8_t mx4148_sys_work_mode_get() { return mx4148_sfr_read(MX4148_SFR_WORK_MODE); }

// The wake command has two halves, and the idle command is put between them only if the chip does
// not yet report idle. The result is always 0, so a caller that needs certainty must read the chip
// id or the work mode afterwards.
int mx4148_wakeup() {
  mx4148_wm_switch(MX4148_WM_WAKE_FIRST);
  if (mx4148_sys_work_mode_get() != MX4148_WORK_MODE_IDLE) {
    mx4148_wm_switch(MX4148_WM_IDLE);
    yk_util_msleep(1);
  }
  mx4148_wm_switch(MX4148_WM_WAKE_SECOND);
  return 0;
}

int mx4148_enter_sleep() {
  mx4148_wm_switch(MX4148_WM_IDLE);
  mx4148_wm_switch(MX4148_WM_SLEEP);
  return 0;
}

// Used for deep sleep: the chip is woken first, whatever state it was in, and then gets the sleep
// command.
int mx4148_wakeup_and_sleep() {
  mx4148_wakeup();
  mx4148_wm_switch(MX4148_WM_SLEEP);
  return 0;
}

// Replaces bits high..low of word and returns the result without touching the chip. With word
// 0xFFFF, bits 5..3 and field 1, the mask is 0x38 and the result 0xFFCF. A bad range returns word
// unchanged; a field too wide loses its upper bits, so 9 in three bits becomes 1.
uint16_t mx4148_bits_set(uint16_t word, uint8_t high, uint8_t low, uint32_t field) {
  if (high > 15 || low > high) {
    YK_DLOGE("bad bit range %d..%d", high, low);
    return word;
  }
  // The shift is done in 32 bits, so the full range 15..0 works too: (1 << 16) - 1 is 0xFFFF.
  const uint32_t width_mask = (1u << (high - low + 1)) - 1u;
  if (field > width_mask) {
    YK_DLOGW("field 0x%x does not fit bits %d..%d, cut to 0x%x", static_cast<unsigned>(field), high, low,
             static_cast<unsigned>(field & width_mask));
  }
  const uint32_t mask = width_mask << low;
  return static_cast<uint16_t>((word & ~mask) | ((field & width_mask) << low));
}

// Changes only the driver's own state, not the chip. The cleared init marks record that no mode is
// set up, and direction 0 counts as finger-up detection in the event handlers until detection is
// armed. Only full == 1 also drops the DAC calibration marks and puts S_DAC_Auto back to its start
// value.
void mx4148_param_reset(int full) {
  REG4148.img_mode_inited = 0;
  REG4148.fdt_mode_inited = 0;
  REG4148.gesture_inited = 0;
  REG4148.fdt_work_mode = 0;
  REG4148.fdt_direction = 0;
  if (full == 1) {
    REG4148.s_dac_calibrated = 0;
    REG4148.fdt_dac_calibrated = 0;
    REG4148.S_DAC_Auto = 52;
  }
  REG4148.fdt_param = 0xA0;
  Mx4148_nav_cfg = {2, 60, 5, 8};
}

// Reads the register back only while MX4148_INIT_RE_CHECK is 1. The first mismatch sets it to 2,
// so later calls return 0 without reading and the caller can find the failure in the flag after a
// whole series of writes.
int mx4148_Mode_Init_Sram_Check(uint16_t address, uint16_t expected) {
  if (MX4148_INIT_RE_CHECK != 1) return 0;
  const uint16_t read = mx4148_sram_read(address);
  if (read == expected) return 0;
  YK_DLOGE("%s usReadData:0x%X usSramCheckData:0x%X", __func__, read, expected);
  MX4148_INIT_RE_CHECK = 2;
  return -1;
}

// The first wake half goes out before the reset command. The SPI mode register is written again
// after the 5 ms wait, as mx4148_probe_id also does before it first talks to the chip.
int mx4148_soft_reset_chip() {
  YK_DENTER();
  mx4148_wm_switch(MX4148_WM_WAKE_FIRST);
  mx4148_wm_switch(MX4148_WM_SOFT_RESET);
  yk_util_msleep(5);
  mx4148_sfr_write(MX4148_SFR_SPI_MODE, 1);
  YK_DLEAVE();
  return 0;
}

// Returns the chip id, or 0 after three tries without a match. Each try, matched or not, also
// resets the driver state in full and clears the interrupt flags, so calibration marks do not
// survive a probe.
uint16_t mx4148_probe_id() {
  YK_DENTER();
  mx4148_sfr_write(MX4148_SFR_SPI_MODE, 1);
  for (int i = 0; i < PROBE_TRIES; ++i) {
    mx4148_wakeup();
    const uint16_t id = mx4148_chipid_get();
    mx4148_param_reset(1);
    mx4148_int_flag_clear(MX4148_INT_ALL);
    if (id == MX4148_CHIP_ID) {
      YK_DLOGD("got device id mx4148 !!!.");
      YK_DLEAVE();
      return MX4148_CHIP_ID;
    }
    YK_DLOGI("got undesired device id 0x%04x", id);
  }
  YK_DLEAVE();
  return 0;
}

// Only the probe and init slots are set before registration; mx4148_init_chip fills the rest, so
// no other slot may be relied on before it has run.
int __mx4148_init__() {
  YK_DENTER();
  mx4148_param_reset(1);
  mx4148_device.probe_id = mx4148_probe_id;
  mx4148_device.init_chip = mx4148_init_chip;
  REG4148.fdt_min_base = 0;
  const int ret = yk_device_register(&mx4148_device);
  YK_DLEAVE();
  return ret;
}

// ---- initialisation and the slot table ----

namespace {

constexpr int WAKE_TRIES = 4;
constexpr int COMMUNICATION_ROUNDS = 10;
constexpr int INV_FAIL_LIMIT = 10;
// Touch judgement on the image taken at the finger-down interrupt.
constexpr uint64_t DEVIATION_DEAD = 4;       // a flat image: the sensor is not converting
constexpr uint64_t DEVIATION_FINGER = 149;   // above: a finger's ridges
constexpr uint64_t DEVIATION_CERTAIN = 250;  // above: a finger even without the detector's word
// An image with low deviation leads to new bases only if its average is above this value, both in
// on_finger_down and in mx4148_query_finger_status.
constexpr uint64_t AVERAGE_FAINT = 25;

bool in_gesture() { return mx4148_device_mode == YK_DEVICE_MODE_GESTURE; }
bool in_apk_test() { return mx4148_device_mode == YK_DEVICE_MODE_APK_TEST; }

void arm_down() { mx4148_fdt_auto_start(1); }
void arm_up() { mx4148_fdt_auto_start(0); }
void rearm_by_direction() { mx4148_fdt_auto_start(REG4148.fdt_direction != 0 ? 1 : 0); }

// Wakes the chip and confirms it by its work-mode register: the power-mode
// switch reports success whatever the chip did.
bool wake_confirmed() {
  // The return value is ignored on purpose: mx4148_config_power_mode returns 0 in every case.
  mx4148_config_power_mode(YK_POWER_MODE_WAKEUP);
  return mx4148_sys_work_mode_get() == MX4148_WORK_MODE_IDLE;
}

// The chip still answers, or answers again within the wake rounds. The
// event query and the finger-present query log in their own words.
bool chip_answers(bool event) {
  const char* fn = event ? "mx4148_query_event_status" : "mx4148_query_finger_status_simple";
  if (mx4148_check_communication(0) == 0) {
    if (!event) YK_DLOGD("%s get chip id ok", fn);
    return true;
  }
  if (event) {
    YK_DLOGD("%s  ucChipid: 0x%x", fn, mx4148_last_chip_id);
  } else {
    YK_DLOGD("%s get chip id fail ucChipid: 0x%x", fn, mx4148_last_chip_id);
  }
  // Each round wakes the chip and then waits 20 ms before reading the id, so a chip that stays
  // silent holds the caller for more than 200 ms before false is returned.
  for (int i = 0; i < COMMUNICATION_ROUNDS; ++i) {
    if (event) {
      YK_DLOGD("%s  try to enter idle", fn);
    } else {
      YK_DLOGD("%s try to enter idle", fn);
    }
    mx4148_wakeup();
    if (mx4148_check_communication(1) == 0) {
      if (event) {
        YK_DLOGI("%s  check communication ok i:%d", fn, i);
      } else {
        YK_DLOGI("%s check communication ok i:%d", fn, i);
      }
      return true;
    }
  }
  if (event) {
    YK_DLOGE("%s  chip communicate fail", fn);
  } else {
    YK_DLOGE("%s chip communicate fail", fn);
  }
  return false;
}

// Finger leave; in gesture mode the end of the gesture, armed for the next.
yk_event_stat leave_event() {
  // Outside gesture mode detection is not armed here; that is left to the next mode change. In
  // gesture mode no such change is needed, so the next touch is armed at once.
  if (!in_gesture()) return YK_EVENT_STAT_FINGER_LEAVE;
  arm_down();
  YK_DLOGI("YK_EVENT_STAT_GESTURE_LEAVE....");
  return YK_EVENT_STAT_GESTURE_LEAVE;
}

// Armed for a touch again: nothing to report (the gesture ends in gesture mode).
yk_event_stat rearmed_event() {
  arm_down();
  if (!in_gesture()) return YK_EVENT_STAT_UNKNOWN;
  YK_DLOGI("YK_EVENT_STAT_GESTURE_LEAVE....");
  return YK_EVENT_STAT_GESTURE_LEAVE;
}

// The invalid-base interrupt alone: a base too low, a finger gone while
// finger-up detection was armed, or a fake.
yk_event_stat on_invalid(const char* fn) {
  // The finger-down check comes first: if it too reports an invalid base, the base itself is off
  // and is rebuilt before detection is armed again. Failing to rebuild it is reported as ESD.
  if (mx4148_fdt_manual_check(1) == MX4148_FDT_INV) {
    YK_DLOGI("%s check inv int ok", fn);
    if (mx4148_Update_Base() != 0) return YK_EVENT_STAT_ESD;
    return rearmed_event();
  }
  if (mx4148_fdt_manual_check(0) == MX4148_FDT_INV) {
    // With finger-down detection armed there is no finger whose lifting could explain the invalid
    // result, so it is handled as a chip fault.
    if (REG4148.fdt_direction == 1) {
      YK_DLOGE("%s got error interrupt, then entry esd handle", fn);
      return YK_EVENT_STAT_ESD;
    }
    // The image base is refreshed before the second check, whose raw level then decides whether
    // the detection base may follow.
    mx4148_img_base_Update(0);
    const int again = mx4148_fdt_manual_check(0);
    YK_DLOGI("%s get finger: 0x%x  0x%x", fn, again, FDT4148.fdt_last_raw);
    // Both levels are converted to int first, so that a raw value below the base gives a negative
    // distance for the window test of plus or minus MX4148_FDT_DELTA.
    const int off_base = static_cast<int>(FDT4148.fdt_last_raw) - static_cast<int>(FDT4148.fdt_down_base);
    if (again == MX4148_FDT_INV && off_base >= -MX4148_FDT_DELTA && off_base <= MX4148_FDT_DELTA) {
      // Back on the no-finger level: follow it, and look at the image base.
      mx4148_fdt_base_Min_Updata(FDT4148.fdt_last_raw);
      YK_DLOGI("%s go mx4148_wrong_base_check", fn);
      if (mx4148_wrong_base_check() != 0) mx4148_img_base_Update(1);
    }
    // The finger counts as lifted even when the second check did not land on the no-finger level;
    // only the base updates are skipped then.
    return leave_event();
  }
  YK_DLOGI("%s check inv int fail", fn);
  // The count is raised before the comparison, so ten unconfirmed interrupts just arm detection
  // again and the eleventh reports ESD and starts the count anew.
  if (++mx4148_inv_fail_count > INV_FAIL_LIMIT) {
    mx4148_inv_fail_count = 0;
    return YK_EVENT_STAT_ESD;
  }
  return rearmed_event();
}

// A touch confirmed: gestures start here in gesture mode.
yk_event_stat touch_event(const char* fn) {
  if (!in_gesture()) return YK_EVENT_STAT_FINGER_TOUCH;
  YK_DLOGD("%s call mx4148_GestureStart", fn);
  if (mx4148_GestureStart() != 0) return YK_EVENT_STAT_FINGER_TOUCH;
  YK_DLOGI("YK_EVENT_STAT_GESTURE_TOUCH....");
  return YK_EVENT_STAT_GESTURE_TOUCH;
}

// Weighs two witnesses, the deviation of a captured image and the detector's manual check.
// Deviation 200 with a detector finger is a touch, with an invalid base an ESD event, and with no
// finger it is ignored; at 251 the image alone is enough if the detector sees nothing. At 100 a
// touch is never reported: it is either ignored or taken as drift, which rebuilds the bases.
yk_event_stat on_finger_down(const char* fn) {
  mx4148_inv_fail_count = 0;
  if (REG4148.fdt_direction == 0) {
    // The finger is still on while finger-up detection runs: follow its level.
    if (mx4148_fdt_manual_check(0) == MX4148_FDT_FINGER) {
      YK_DLOGW("%s down interrupt occured when up detect", fn);
      // Takes the level from the check just made, so another manual check must not be put between
      // the two.
      FDT4148.fdt_up_base = FDT4148.fdt_last_raw;
    } else {
      FDT4148.fdt_up_base = MX4148_FDT_FALLBACK_BASE;
    }
    arm_up();
    return YK_EVENT_STAT_UNKNOWN;
  }
  uint64_t average = 0, deviation = 0;
  // This also captures the image that the library will get for its next capture, so it runs before
  // the slower decisions, while the finger is most likely still on the sensor.
  mx4148_fdt_get_sqrt_deviation(&average, &deviation);
  if (deviation <= DEVIATION_DEAD) return YK_EVENT_STAT_ESD;
  const int finger = mx4148_fdt_manual_check(1);
  YK_DLOGI("%s get finger: 0x%x", fn, finger);
  if (deviation > DEVIATION_FINGER) {
    if (finger == MX4148_FDT_FINGER) {
      // The level with the finger on becomes the base for noticing its lifting, and must be stored
      // before finger-up detection is armed.
      FDT4148.fdt_up_base = FDT4148.fdt_last_raw;
      return touch_event(fn);
    }
    if (finger == MX4148_FDT_INV) return YK_EVENT_STAT_ESD;
    if (deviation <= DEVIATION_CERTAIN) {
      arm_down();
      return YK_EVENT_STAT_UNKNOWN;
    }
    YK_DLOGD("%s finger leave when capture image", fn);
    // The detector no longer sees the finger, so its last raw level does not describe a touch and
    // the fixed fallback serves as the finger-up base.
    FDT4148.fdt_up_base = MX4148_FDT_FALLBACK_BASE;
    return touch_event(fn);
  }
  if (average <= AVERAGE_FAINT || finger == MX4148_FDT_NONE) {
    YK_DLOGI("%s finger touch too fast, ignore", fn);
    arm_down();
    return YK_EVENT_STAT_UNKNOWN;
  }
  // The detector sees a finger the image does not: the levels drifted.
  YK_DLOGD("%s trigger temperature drift", fn);
  // The bases are rebuilt before detection is armed, so that the next comparison uses the new
  // levels; if that fails, detection stays unarmed and the ESD event leads to recovery.
  if (mx4148_Update_Base() != 0) return YK_EVENT_STAT_ESD;
  arm_down();
  return YK_EVENT_STAT_UNKNOWN;
}

// Expects a non-null object; mx4148_init_chip has checked that before the call.
void mx4148_fill_slots(yk_device_t* d) {
  d->esd_handle = mx4148_ESD_Handle;
  d->init_chip = mx4148_init_chip;
  d->probe_id = mx4148_probe_id;
  d->soft_reset_chip = mx4148_soft_reset_chip;
  d->sfr_write_app = mx4148_sfr_write_app;
  d->sfr_read_app = mx4148_sfr_read_app;
  d->sram_write_bulk = mx4148_sram_write_bulk;
  d->sram_read_bulk = mx4148_sram_read_bulk;
  d->config_power_mode = mx4148_config_power_mode;
  d->config_device_mode = mx4148_config_device_mode;
  d->config_device_fdt = mx4148_config_device_fdt;
  d->query_event_status = mx4148_query_event_status;
  d->query_device_status = mx4148_query_device_status;
  d->query_finger_status = mx4148_query_finger_status;
  d->query_finger_status_simple = mx4148_query_finger_status_simple;
  d->query_gesture_status = mx4148_query_gesture_status;
  d->read_sensor_data = mx4148_read_sensor_data;
  d->read_image = mx4148_read_image;
  d->special_img_data_get = mx4148_Special_img_data_get;
  d->register_test = mx4148_register_test;
  d->spi_test = mx4148_spi_test;
  d->dead_pixel_test = mx4148_dead_pixel_test;
  d->chip_paramter_init = mx4148_Chip_Paramter_Init;
  d->check_alive = mx4148_check_alive;
  // No config_spi_mode, get_diff_data, checker_board_test,
  // device_mode_restore or save_img_data on this family.
}

}  // namespace

int mx4148_init_chip() {
  YK_DENTER();
  // Only this family's object may be filled and described here.
  if (g_device == nullptr || g_device != &mx4148_device) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NULL_POINTER));
    return YK_ERR_NULL_POINTER;
  }
  // The slots are filled before the chip is woken, so they, including the ESD handler, are in
  // place even if this function then fails with YK_ERR_DEAD_DEVICE.
  mx4148_fill_slots(g_device);
  bool awake = false;
  // Up to four attempts, with a warning after each of the first three failures; the fourth failure
  // is reported by the error below.
  for (int t = 1; t <= WAKE_TRIES && !awake; ++t) {
    awake = wake_confirmed();
    if (!awake && t < WAKE_TRIES) {
      YK_LOGW("'mx4148_config_power_mode(YK_POWER_MODE_WAKEUP)' failed, try again (%d/%d).", t, WAKE_TRIES - 1);
    }
  }
  if (!awake) {
    YK_LOGE_CODE(YK_ERR_DEAD_DEVICE);
    return YK_ERR_DEAD_DEVICE;
  }
  mx4148_Update_Base();
  mx4148_fdt_auto_start(1);
  yk_device_info_t& info = g_device->info;
  info.chip_id = MX4148_CHIP_ID;
  info.columns = MX4148_COLUMNS;
  info.rows = MX4148_ROWS;
  info.extra_rows = 0;
  std::snprintf(g_versions[YK_VERSION_CHIP], YK_VERSION_SIZE, "0x%04X-0x%04X", MX4148_VERSION_MAJOR,
                MX4148_VERSION_MINOR);
  YK_DLEAVE();
  return 0;
}

// Takes the chip through sleep and wake and then sets up both modes anew. The init marks are
// cleared before the two init calls so that the modes count as not set up. The three chip ids are
// only logged and do not steer the sequence.
void mx4148_Chip_Paramter_Init() {
  const char* fn = __func__;
  YK_DLOGI("%s ENTER", fn);
  YK_DLOGI("%s chip id before sleep 0x%x", fn, mx4148_chipid_get());
  mx4148_enter_sleep();
  yk_util_msleep(10);
  YK_DLOGI("%s chip id after sleep 0x%x", fn, mx4148_chipid_get());
  mx4148_wakeup();
  YK_DLOGI("%s chip id after idle 0x%x", fn, mx4148_chipid_get());
  mx4148_int_flag_clear(MX4148_INT_ALL);
  REG4148.img_mode_inited = 0;
  REG4148.fdt_mode_inited = 0;
  REG4148.fdt_param = 0xA0;
  mx4148_img_mode_init();
  mx4148_fdt_mode_init();
  mx4148_fdt_auto_start(1);
  YK_DLOGI("%s RETURN", fn);
}

int mx4148_query_device_status() {
  YK_DLOGD("'%s' enter.", __func__);
  return 0;
}

int mx4148_config_device_fdt() {
  YK_DENTER();
  YK_DLEAVE();
  return 0;
}

// ---- power and device modes ----

int mx4148_config_power_mode(yk_power_mode_t mode) {
  YK_DENTER();
  switch (mode) {
    case YK_POWER_MODE_WAKEUP:
      YK_DLOGI("switch to '%s' power mode.", "wakeup");
      mx4148_wm_switch(MX4148_WM_WAKE_BYTE);
      break;
    case YK_POWER_MODE_INIT_SLEEP:
      YK_DLOGI("switch to '%s' power mode.", "init sleep");
      arm_down();
      REG4148.fdt_work_mode = 1;
      break;
    case YK_POWER_MODE_AUTO_SLEEP:
      // Keeps the kind of detection that was last in use: nonzero direction waits for a touch,
      // zero for the finger to lift.
      if (REG4148.fdt_direction != 0) {
        YK_DLOGI("switch to '%s' power mode.", "MX4148_FDT_DOWN_DETECT");
        arm_down();
      } else {
        YK_DLOGI("switch to '%s' power mode.", "MX4148_FDT_UP_DETECT");
        arm_up();
      }
      REG4148.fdt_work_mode = 1;
      break;
    case YK_POWER_MODE_DEEP_SLEEP:
      YK_DLOGI("switch to '%s' power mode.", "deep sleep");
      mx4148_wakeup_and_sleep();
      break;
    default:
      // Mode 4 is accepted without a warning, but like an unknown mode it does nothing and still
      // returns 0.
      if (static_cast<uint32_t>(mode) != 4) YK_DLOGW("unknown power mode.");
      break;
  }
  YK_DLEAVE();
  return 0;
}

int mx4148_config_device_mode(yk_device_mode_t mode) {
  YK_DLOGD("'%s' enter.", __func__);
  // Must be saved before the new mode is stored: the gesture case needs it to see whether gesture
  // mode was already on.
  mx4148_last_device_mode = mx4148_device_mode;
  mx4148_device_mode = mode;
  switch (mode) {
    case YK_DEVICE_MODE_WAIT_TOUCH:
      YK_DLOGI("switch to '%s' mode.", "MX4148_FDT_DOWN_DETECT");
      arm_down();
      REG4148.fdt_work_mode = 1;
      break;
    case YK_DEVICE_MODE_WAIT_LEAVE:
      YK_DLOGI("switch to '%s' mode.", "MX4148_FDT_UP_DETECT");
      arm_up();
      REG4148.fdt_work_mode = 2;
      break;
    case YK_DEVICE_MODE_SCAN_IMAGE:
      YK_DLOGI("switch to '%s' mode.", "YK_DEVICE_MODE_SCAN_IMAGE");
      break;
    case YK_DEVICE_MODE_GESTURE: {
      YK_DLOGI("switch to '%s' mode.", "YK_DEVICE_MODE_GESTURE");
      YK_DLOGD("%s Gesture LastWorkMode:%d", __func__, REG4148.fdt_work_mode);
      // Asking for gesture mode again leaves the armed detection as it is, so a gesture in
      // progress is not disturbed.
      if (mx4148_last_device_mode == YK_DEVICE_MODE_GESTURE) break;
      // The check runs as in the mode before, then gesture mode holds.
      mx4148_device_mode = mx4148_last_device_mode;
      const int finger = mx4148_fdt_manual_check(1);
      mx4148_device_mode = YK_DEVICE_MODE_GESTURE;
      YK_DLOGD("Gesture start finger status: %x", finger);
      // A finger already resting on the sensor must lift before a gesture can begin, so finger-up
      // detection is armed for it.
      if (finger & MX4148_FDT_FINGER) {
        YK_DLOGI("switch to '%s' mode.", "MX4148_FDT_UP_DETECT for gesture");
        arm_up();
      } else {
        YK_DLOGI("switch to '%s' mode.", "MX4148_FDT_DOWN_DETECT for gesture");
        arm_down();
      }
      break;
    }
    case YK_DEVICE_MODE_APK_TEST:
      YK_DLOGI("switch to '%s' mode.", "MX4148_apk_test");
      break;
    default:
      // Idle, finger detect, wait image and unknown values wait for a touch.
      YK_DLOGI("switch to '%s' mode.", "YK_DEVICE_MODE_IDLE");
      arm_down();
      break;
  }
  mx4148_device_mode = mode;
  YK_DLEAVE();
  return 0;
}

// ---- event and status queries ----

yk_event_stat mx4148_query_event_status() {
  const char* fn = __func__;
  YK_DENTER();
  // A chip that does not answer even after the wake rounds is reported as ESD before its flags are
  // read, as they would mean nothing.
  if (!chip_answers(true)) return YK_EVENT_STAT_ESD;
  const uint16_t flags = mx4148_int_flag_get();
  // Clears just the flags that were read, and does so before the handlers run, so that an
  // interrupt raised in the meantime is kept for the next query.
  mx4148_int_flag_clear(flags);
  YK_DLOGI("Chip INT type: 0x%X(1=idle 2=down 4=up 8=man 10=inv 20=data 40=afeD 80=halfF 100=fullE 200=rst 400=esd )",
           flags);
  const auto has = [flags](mx4148_int::index i) { return (flags & mx4148_int_bit[i]) != 0; };
  yk_event_stat result;
  // The order of the tests is the priority. Invalid base and finger down together are handled like
  // a reset, so they must be tested before either one alone.
  if (has(mx4148_int::e_Int_RST) || has(mx4148_int::e_Int_ESD) ||
      (has(mx4148_int::e_Int_FDT_INV) && has(mx4148_int::e_Int_FDT_DOWN))) {
    YK_DLOGI("\n\n\n%s got e_Int_RST int\n\n\n", fn);
    // The test mode causes resets itself and wants to see them, so there the same flags are
    // reported as a software reset instead of an ESD event.
    result = in_apk_test() ? YK_EVENT_STAT_SW_RESET : YK_EVENT_STAT_ESD;
  } else if (has(mx4148_int::e_Int_FDT_INV)) {
    result = on_invalid(fn);
  } else if (has(mx4148_int::e_Int_FDT_DOWN)) {
    result = on_finger_down(fn);
  } else if (has(mx4148_int::e_Int_DATA)) {
    mx4148_int_enable(mx4148_int::e_Int_DATA);
    result = YK_EVENT_STAT_UNKNOWN;
    if (in_gesture()) {
      YK_DLOGI("First gesture image2....");
      // Does not return until the finger has lifted or the frame limit is reached, so this query
      // can take much longer than the others.
      mx4148_gesture_result = mx4148_GestureDetect();
      arm_up();
      result = YK_EVENT_STAT_GESTURE_READY;
    }
  } else {
    YK_DLOGW("%s get abnormality interrup flag.", fn);
    rearm_by_direction();
    result = YK_EVENT_STAT_UNKNOWN;
  }
  // A failure noted by the detection code during handling overrides whatever event was found; the
  // flags are cleared so that it is reported once.
  if (mx4148_fdt_get_fail_flags() != 0) {
    FDT4148.fdt_fail_flags = 0;
    result = YK_EVENT_STAT_ESD;
  }
  YK_DLEAVE();
  return result;
}

// Polls instead of waiting for an interrupt: 1 for a touch, 0 for no finger, -1 when the detector
// and the image disagree and the bases were rebuilt. Idle mode and cleared flags come first, so
// that old interrupts do not mix with the check.
int mx4148_query_finger_status() {
  const char* fn = __func__;
  mx4148_wm_switch(MX4148_WM_IDLE);
  mx4148_int_flag_clear(MX4148_INT_ALL);
  const int r = mx4148_fdt_manual_check(mx4148_finger_on != 0 ? 0 : 1);
  if (r & MX4148_FDT_FINGER) {
    YK_DLOGI("%s e_Int_FDT_DOWN ...", fn);
    mx4148_finger_on = 1;
    mx4148_wm_switch(MX4148_WM_IDLE);
    mx4148_int_flag_clear(MX4148_INT_ALL);
    uint64_t average = 0, deviation = 0;
    mx4148_fdt_get_sqrt_deviation(&average, &deviation);
    // Low deviation alone does not reject the touch: deviation 100 with average 20 returns 1,
    // while deviation 100 with average 80 rebuilds the bases.
    if (deviation > DEVIATION_FINGER || average <= AVERAGE_FAINT) {
      YK_DLOGI("%s finger touch", fn);
      return 1;
    }
    // The detector saw a finger the image does not show: rebuild the bases.
    mx4148_finger_on = 0;
    mx4148_Update_Base();
    return -1;
  }
  if (r == MX4148_FDT_INV) {
    mx4148_finger_on = 0;
    // In the test mode a second check, now for finger down, must confirm the invalid base before
    // it is rebuilt.
    if (in_apk_test() && mx4148_fdt_manual_check(1) == MX4148_FDT_INV) {
      YK_DLOGI("%s get INV interrupt", fn);
      mx4148_Update_Base();
    }
  }
  mx4148_wm_switch(MX4148_WM_IDLE);
  mx4148_int_flag_clear(MX4148_INT_ALL);
  return 0;
}

// Reads the finger-down flag without clearing it, so mx4148_query_event_status can still handle
// the same touch. A chip that does not answer gives 0, the same as no finger.
int mx4148_query_finger_status_simple() {
  if (!chip_answers(false)) return 0;
  const int ret = (mx4148_int_flag_get() & mx4148_int_bit[mx4148_int::e_Int_FDT_DOWN]) != 0 ? 1 : 0;
  YK_DLOGD("%s return, ret = %d", __func__, ret);
  return ret;
}
