// Drives the mx4132 finger sensor over SPI: work-mode commands and register helpers at the bottom,
// then chip identification and initialisation, then the device modes and the interrupt decoder.
// Control enters through a device object. The constructor registers it with only its
// identification and initialisation slots, and initialisation fills in the rest and arms
// finger-down detection. From then on an event query reads the interrupt flags, clears them and
// turns them into one event, refreshing bases or re-arming the detector on the way. The routines
// share the driver state, the parameter block and the current device mode as globals with no
// locking here, so calls are expected one at a time.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4132/mx4132.h"

#include <array>
#include <cstdio>

#include "chips/mx4132/afe.h"
#include "chips/mx4132/factory.h"
#include "chips/mx4132/fdt.h"
#include "chips/mx4132/gesture.h"
#include "chips/mx4132/health.h"
#include "chips/mx4132/image.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

mx4132_reg_t REG4132;
uint8_t mx4132_fdt_param = 0xA0;
uint8_t mx4132_last_dac = 0xAA;
uint8_t mx4132_last_cal = 0xAA;
uint8_t mx4132_smic_flag = 0;
mx4132_cfg_t Mx4132_cfg;
// init_chip compares g_device with the address of this object, so it has to stay the single
// instance for the family.
yk_device_t mx4132_device;
uint32_t mx4132_device_mode = YK_DEVICE_MODE_IDLE;
uint32_t mx4132_last_device_mode = YK_DEVICE_MODE_IDLE;
uint8_t mx4132_finger_on = 0;
uint8_t mx4132_gesture_result = 0;

namespace {

// Rows are indexed by mx4132_work_mode_t, so the order here and the enum values must change
// together. The last row is padded to three bytes, but mx4132_wm_switch sends only its first.
constexpr std::array<std::array<uint8_t, 3>, MX4132_WM_COUNT> WORK_MODES = {{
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

// 0x4132 << 1 = 0x8264, which still fits 16 bits. Reading this value means the chip answered but
// the word arrived one bit out of place, which is worth an SPI-mode retry.
constexpr uint16_t SHIFTED_CHIP_ID = static_cast<uint16_t>(MX4132_CHIP_ID << 1);
constexpr int SHIFT_RETRIES = 3;
constexpr int SPI_MODE_ATTEMPTS = 4;
constexpr int PROBE_TRIES = 3;
constexpr int FOUNDRY_READS = 10;
// The id the last communication check read (for the event decoder's log).
uint16_t g_last_chip_id = 0;

// The enable routines index the bit table; refuse what lies outside it.
bool int_index_ok(uint8_t index) {
  // Valid indices are 0 to 10; e_Int_COUNT itself is already past the end of mx4132_int_bit.
  if (index < mx4132_int::e_Int_COUNT) return true;
  YK_DLOGE("interrupt index %d out of range", index);
  return false;
}

}  // namespace

int mx4132_wm_switch(uint8_t index) {
  if (index >= MX4132_WM_COUNT) return -1;
  const uint32_t length = index == MX4132_WM_WAKE_BYTE ? 1 : 3;
  yk_spi_write_buf(WORK_MODES[index].data(), length);
  // Gives the chip 1 ms to act on the command before the next transfer. The second wake half is
  // exempt, so after mx4132_wakeup the next command can follow at once.
  if (index != MX4132_WM_WAKE_SECOND) yk_util_msleep(1);
  return 0;
}

// The register is written again before each read-back, so one lost write costs only one more
// round. With four attempts, the retry message appears at most three times, as 1/3 to 3/3; the
// last failure just returns -1.
int mx4132_config_spi_mode(uint8_t mode) {
  for (int attempt = 1; attempt <= SPI_MODE_ATTEMPTS; ++attempt) {
    mx4132_sfr_write(MX4132_SFR_SPI_MODE, mode);
    yk_util_msleep(4);
    const uint8_t read = mx4132_sfr_read(MX4132_SFR_SPI_MODE);
    if (read == mode) return 0;
    if (attempt < SPI_MODE_ATTEMPTS) {
      YK_DLOGE("Configure spi mode failed(%d), try agin(%d/%d).", read, attempt, SPI_MODE_ATTEMPTS - 1);
    }
  }
  return -1;
}

uint16_t mx4132_chipid_get() {
  uint16_t id = mx4132_sram_read(MX4132_SRAM_CHIP_ID);
  // Only the shifted id is retried. Any other wrong value is returned at once for the caller to
  // judge. The result of mx4132_config_spi_mode is not used, because the fresh id read shows
  // whether the link is back in step.
  for (int retry = 1; retry <= SHIFT_RETRIES && id == SHIFTED_CHIP_ID; ++retry) {
    YK_DLOGE("The chip_id is shifted, config spi mode and try again(%d/%d).", retry, SHIFT_RETRIES);
    mx4132_config_spi_mode(1);
    id = mx4132_sram_read(MX4132_SRAM_CHIP_ID);
  }
  return id;
}

int mx4132_check_communication(int wait) {
  // Callers that have just sent a wake pass a non-zero wait, so the chip gets 20 ms before the
  // first id read.
  if (wait != 0) yk_util_msleep(20);
  for (int i = 0; i < 3; ++i) {
    const uint16_t id = mx4132_chipid_get();
    // Stored before the comparison, so chip_answers can log the very value that failed.
    g_last_chip_id = id;
    if (id != MX4132_CHIP_ID) {
      YK_DLOGI("%s Got unnormal chip id  0x%X", __func__, id);
      return -1;
    }
  }
  return 0;
}

uint16_t mx4132_int_flag_get() { return mx4132_sram_read(MX4132_SRAM_INT_FLAG); }

void mx4132_int_flag_clear(uint16_t mask) { mx4132_sram_write(MX4132_SRAM_INT_CLEAR, mask); }

void mx4132_int_enable(uint8_t index) {
  if (!int_index_ok(index)) return;
  // The enable word is shared by the interrupts, so it is read first and only one bit is changed;
  // writing the bit alone would switch the others off.
  const uint16_t enabled = mx4132_sram_read(MX4132_SRAM_INT_ENABLE);
  mx4132_sram_write(MX4132_SRAM_INT_ENABLE, static_cast<uint16_t>(enabled | mx4132_int_bit[index]));
}

void mx4132_int_disable(uint8_t index) {
  if (!int_index_ok(index)) return;
  const uint16_t enabled = mx4132_sram_read(MX4132_SRAM_INT_ENABLE);
  mx4132_sram_write(MX4132_SRAM_INT_ENABLE, static_cast<uint16_t>(enabled & ~mx4132_int_bit[index]));
}

void mx4132_sfr_timer_period_set(uint32_t period) {
  // The cap keeps the result within the 8-bit register: 104 gives 1040000 >> 12 = 253, while 105
  // would give 256 and wrap to 0. A period of 60 gives 146.
  const uint32_t q = period < 104 ? period : 104;
  mx4132_sfr_write(MX4132_SFR_TIMER_PERIOD, static_cast<uint8_t>((q * 10000) >> 12));
}

void mx4132_sfr_timer_enable(int on) { mx4132_sfr_write(MX4132_SFR_TIMER_EN, on != 0 ? 1 : 0); }

void mx4132_sfr_timer_value_set(uint16_t value) {
  // The value takes two separate byte writes, so the timer is stopped around them and never runs
  // on one new and one old byte.
  mx4132_sfr_timer_enable(0);
  // Values from 0x8000 up are held at the largest 15-bit value: 0x9000 is written as 7F FF, while
  // 0x1234 goes out as 12 34.
  if (value & 0x8000u) {
    mx4132_sfr_write(MX4132_SFR_TIMER_HI, 0x7F);
    mx4132_sfr_write(MX4132_SFR_TIMER_LO, 0xFF);
  } else {
    mx4132_sfr_write(MX4132_SFR_TIMER_HI, static_cast<uint8_t>(value >> 8));
    mx4132_sfr_write(MX4132_SFR_TIMER_LO, static_cast<uint8_t>(value & 0xFF));
  }
  mx4132_sfr_timer_enable(1);
}

uint8_t mx4132_sys_work_mode_get() { return mx4132_sfr_read(MX4132_SFR_WORK_MODE); }

// The return value is fixed and says nothing about the chip. Callers that need to know read the
// work mode afterwards (wake_confirmed) or the chip id (chip_answers).
int mx4132_wakeup() {
  mx4132_wm_switch(MX4132_WM_WAKE_FIRST);
  if (mx4132_sys_work_mode_get() != MX4132_WORK_MODE_IDLE) mx4132_wm_switch(MX4132_WM_IDLE);
  mx4132_wm_switch(MX4132_WM_WAKE_SECOND);
  return 0;
}

int mx4132_enter_sleep() {
  // Sleep is entered by way of idle, whatever mode the chip was in before.
  mx4132_wm_switch(MX4132_WM_IDLE);
  mx4132_wm_switch(MX4132_WM_SLEEP);
  return 0;
}

int mx4132_wakeup_and_sleep() {
  mx4132_wakeup();
  mx4132_wm_switch(MX4132_WM_SLEEP);
  return 0;
}

uint16_t mx4132_bits_set(uint16_t word, uint8_t high, uint8_t low, uint32_t field) {
  if (high > 15 || low > high) {
    YK_DLOGE("bad bit range %d..%d", high, low);
    return word;
  }
  // The shift is done in 32 bits, so the full range 15..0 works: (1 << 16) - 1 = 0xFFFF.
  const uint32_t width_mask = (1u << (high - low + 1)) - 1u;
  if (field > width_mask) {
    YK_DLOGW("field 0x%x does not fit bits %d..%d, cut to 0x%x", static_cast<unsigned>(field), high, low,
             static_cast<unsigned>(field & width_mask));
  }
  const uint32_t mask = width_mask << low;
  // Example: word 0xFFFF, bits 7..4, field 0x12. The width mask is 0xF, the field is cut to 2, the
  // mask is 0xF0, and the result is 0xFF0F | 0x20 = 0xFF2F.
  return static_cast<uint16_t>((word & ~mask) | ((field & width_mask) << low));
}

// Clearing the set-up flags and setting mx4132_fdt_param to 0xA0 makes the driver treat the
// register sets as not yet written. The two calibration flags, mx4132_last_dac and mx4132_last_cal
// are not touched; code that needs them reset does it separately.
void mx4132_param_reset() {
  REG4132.img_mode_inited = 0;
  REG4132.fdt_mode_inited = 0;
  REG4132.gesture_inited = 0;
  REG4132.fdt_work_mode = 0;
  REG4132.fdt_direction = 0;
  REG4132.S_DAC_Auto = 54;
  REG4132.fdt_dac = Mx4132_cfg.fdt_four_blocks != 0 ? 27 : 56;
  REG4132.avg_middle = 512;
  mx4132_fdt_param = 0xA0;
}

void mx4132_cfg_init() {
  Mx4132_cfg.fdt_inte_times = 120;
  Mx4132_cfg.fdt_sel_1804 = 1;
  Mx4132_cfg.fdt_four_blocks = 1;
  Mx4132_cfg.fdt_scan_hz = 60;
  Mx4132_cfg.fdt_gesture_scan_hz = 200;
  Mx4132_cfg.fdt_down_blocks = 4;
  Mx4132_cfg.fdt_up_blocks = 4;
  Mx4132_cfg.MX4132_FDT_DELT_DOWN_LO = 50;
  Mx4132_cfg.MX4132_FDT_DELT_UP_LO = 45;
  Mx4132_cfg.img_base_sel = 1;
  Mx4132_cfg.img_sel_1804 = 2;
  // The one value that depends on the chip, so mx4132_get_SMIC_IC_flag must have run before this
  // function.
  Mx4132_cfg.IMG_Inte_Times = mx4132_smic_flag == MX4132_SMIC_FLAG ? 150 : 200;
  YK_DLOGI("%s: Mx4132_cfg.IMG_Inte_Times = %d.", __func__, Mx4132_cfg.IMG_Inte_Times);
  Mx4132_cfg.nav_param_a = 2;
  Mx4132_cfg.nav_noise_floor = 50;
  Mx4132_cfg.nav_param_b = 5;
  Mx4132_cfg.nav_param_c = 8;
  Mx4132_cfg.mse_min = 300;
}

void mx4132_get_SMIC_IC_flag() {
  mx4132_smic_flag = 0;
  uint8_t value = 0;
  for (int i = 0; i < FOUNDRY_READS; ++i) {
    value = mx4132_sfr_read(MX4132_SFR_FOUNDRY);
    // The low two bits are dropped, so 0x4C to 0x4F count as SMIC and 0x00 to 0x03 as DB. Any
    // other reading is taken as a bad read and repeated at once, without a pause.
    const uint8_t f = static_cast<uint8_t>(value >> 2);
    if (f == 0x13) {
      mx4132_smic_flag = MX4132_SMIC_FLAG;
      YK_DLOGI("'%s' Get SMIC FLAG OK reg_value:%x  flag:%x", __func__, value, mx4132_smic_flag);
      return;
    }
    if (f == 0) {
      mx4132_smic_flag = 0;
      YK_DLOGI("'%s' Get DB FLAG OK reg_value:%x  flag:%x", __func__, value, mx4132_smic_flag);
      return;
    }
    YK_DLOGE("'%s' read reg fail reg_value:%x try again", __func__, value);
  }
  // After ten unusable reads the flag is still the 0 set at the start, so the chip is handled as
  // DB.
  YK_DLOGE("'%s'can not get nolmal IC TYPE REG reg_value:%x  flag:%x", __func__, value, mx4132_smic_flag);
}

// Both bytes are read and logged even when both pointers are null; init_chip calls it that way
// just for the log.
void mx4132_Get_OTP_Info(uint8_t* frequency, uint8_t* version) {
  const uint8_t freq = mx4132_otp_read(3) & 0x1F;
  YK_DLOGD("'%s Freq_Data:%x(4~12)", __func__, freq);
  const uint8_t ver = mx4132_otp_read(19) & 0x0F;
  YK_DLOGI("'%s Chip version:%x(0-A  1-B  2-C  3-D  4-E  e-E)", __func__, ver);
  if (frequency != nullptr) *frequency = freq;
  if (version != nullptr) *version = ver;
}

int mx4132_soft_reset_chip() {
  YK_DENTER();
  mx4132_wm_switch(MX4132_WM_WAKE_FIRST);
  mx4132_wm_switch(MX4132_WM_SOFT_RESET);
  yk_util_msleep(1);
  // The SPI mode is set again after the reset, before the caller talks to the chip. The driver
  // state is left as it was; mx4132_Chip_Paramter_Init brings that back in line.
  mx4132_config_spi_mode(1);
  YK_DLEAVE();
  return 0;
}

uint16_t mx4132_probe_id() {
  YK_DENTER();
  mx4132_config_spi_mode(1);
  for (int i = 0; i < PROBE_TRIES; ++i) {
    // One try may read the id up to four times, since mx4132_chipid_get handles a shifted id
    // itself. The state reset and flag clearing below run before the id is judged, so they also
    // happen on a match.
    const uint16_t id = mx4132_chipid_get();
    mx4132_param_reset();
    mx4132_int_flag_clear(MX4132_INT_ALL);
    YK_DLOGD("'%s' try to get 4132 chip id:0x%x", __func__, id);
    if (id == MX4132_CHIP_ID) {
      YK_DLOGD("got device id mx4132 !!!.");
      YK_DLEAVE();
      return MX4132_CHIP_ID;
    }
    YK_DLOGI("got undesired device id 0x%04x", id);
  }
  YK_DLEAVE();
  return 0;
}

int __mx4132_init__() {
  YK_DENTER();
  mx4132_param_reset();
  // Only the slots needed to find and start the chip are set here. The others are filled by
  // mx4132_init_chip, once this device has become g_device.
  mx4132_device.probe_id = mx4132_probe_id;
  mx4132_device.init_chip = mx4132_init_chip;
  const int ret = yk_device_register(&mx4132_device);
  YK_DLEAVE();
  return ret;
}

// ---- initialisation and the slot table ----

namespace {

constexpr int WAKE_TRIES = 4;
constexpr int COMMUNICATION_ROUNDS = 10;

bool in_gesture() { return mx4132_device_mode == YK_DEVICE_MODE_GESTURE; }
bool in_apk_test() { return mx4132_device_mode == YK_DEVICE_MODE_APK_TEST; }

// Wakes the chip and confirms it by its work-mode register: the power-mode
// switch itself always reports success, even on a dead chip.
bool wake_confirmed() {
  mx4132_config_power_mode(YK_POWER_MODE_WAKEUP);
  return mx4132_sys_work_mode_get() == MX4132_WORK_MODE_IDLE;
}

// The detector again in the direction it was armed for last.
void rearm_by_direction() { mx4132_fdt_auto_start(REG4132.fdt_direction != 0 ? 1 : 0); }

// The two records use different codes: the detector start takes 1 for down and 0 for up, while
// fdt_work_mode holds 1 for down and 2 for up.
void arm_down() {
  mx4132_fdt_auto_start(1);
  REG4132.fdt_work_mode = 1;
}

void arm_up() {
  mx4132_fdt_auto_start(0);
  REG4132.fdt_work_mode = 2;
}

// The chip still answers, or comes back within the wake rounds.
bool chip_answers() {
  if (mx4132_check_communication(0) == 0) {
    YK_DLOGD("%s  get chip id ok", "mx4132_query_event_status");
    return true;
  }
  YK_DLOGD("%s  get chip id fail ucChipid: 0x%x", "mx4132_query_event_status", g_last_chip_id);
  // Each round wakes the chip, waits 20 ms and needs three good id reads. A chip that stays silent
  // therefore holds the caller for at least 200 ms before false is returned.
  for (int i = 0; i < COMMUNICATION_ROUNDS; ++i) {
    YK_DLOGD("%s  try to enter idle", "mx4132_query_event_status");
    mx4132_wakeup();
    if (mx4132_check_communication(1) == 0) {
      YK_DLOGI("%s  check communication ok i:%d", "mx4132_query_event_status", i);
      return true;
    }
  }
  YK_DLOGE("%s  chip communicate fail", "mx4132_query_event_status");
  return false;
}

yk_event_stat on_finger_up() {
  const char* fn = "mx4132_query_event_status";
  // A non-zero result means the lift was not confirmed, for example because of power noise. The
  // bases stay as they are and the detector goes on waiting for the lift.
  if (mx4132_fdt_up_check_again() != 0) {
    YK_DLOGI("%s check again fail", fn);
    YK_DLOGV("%s if you are not in power noise environment pls check MX4132_FDT_CHECK_AGAIN_THR", fn);
    arm_up();
    return YK_EVENT_STAT_UNKNOWN;
  }
  mx4132_fdt_base_Update();
  // Two checks frame the image base refresh: this one before it, the second after it, so a finger
  // that lands while the image is being scanned is still noticed.
  const int finger1 = mx4132_fdt_manual_check(1);
  YK_DLOGI("%s get finger1:%x", fn, finger1);
  YK_DLOGI("%s call mx4132_img_base_updata_with_check()", fn);
  mx4132_img_base_Update(0);
  const int finger2 = mx4132_fdt_manual_check(1);
  YK_DLOGI("%s get finger2:%x", fn, finger2);
  // Gesture mode ends here whatever the two checks saw, and arms finger-down itself. The returns
  // further down do not call arm_down or arm_up.
  if (in_gesture()) {
    arm_down();
    return YK_EVENT_STAT_GESTURE_LEAVE;
  }
  // The later check wins: a finger present now is reported as a new touch, so the leave event is
  // not sent.
  if ((finger2 & MX4132_FDT_FINGER) != 0) {
    YK_DLOGI("%s go figner touch", fn);
    return YK_EVENT_STAT_FINGER_TOUCH;
  }
  // A finger seen only by the first check has come and gone, so the leave is reported and the
  // wrong-base check below is skipped.
  if ((finger1 & MX4132_FDT_FINGER) != 0) {
    YK_DLOGI("%s go finger down detect", fn);
    return YK_EVENT_STAT_FINGER_LEAVE;
  }
  YK_DLOGI("%s go mx4132_wrong_base_check", fn);
  // Reached only when neither check saw a finger. If the base is judged wrong, mode 1 searches the
  // image DAC again and takes a new base instead of refreshing the old one.
  if (mx4132_wrong_base_check() != 0) mx4132_img_base_Update(1);
  return YK_EVENT_STAT_FINGER_LEAVE;
}

// Several bits can be set at once, and the order of the tests is their priority. Flags 0x22 (down
// and data) are handled as down only; 0x202 is handled as a reset. The caller has already cleared
// the flags, so the bits passed over are not seen again.
yk_event_stat decode(uint16_t flags) {
  using namespace mx4132_int;
  const char* fn = "mx4132_query_event_status";
  auto has = [flags](index i) { return (flags & mx4132_int_bit[i]) != 0; };
  if (has(e_Int_RST) || has(e_Int_ESD)) {
    YK_DLOGI("\n\n\n%s got e_Int_RST int\n\n\n", fn);
    // In APK test mode a reset is reported as a software reset; in the other modes it is reported
    // as an ESD event.
    return in_apk_test() ? YK_EVENT_STAT_SW_RESET : YK_EVENT_STAT_ESD;
  }
  if (has(e_Int_FDT_INV)) {
    // An exact comparison, not a bit test: the result must be the inversion code and nothing else
    // before the bases are rebuilt. Finger-down is armed again either way.
    if (mx4132_fdt_manual_check(1) == MX4132_FDT_INV) {
      YK_DLOGD("%s  check inv interrup ok, start to update all dac and base", fn);
      mx4132_Update_Base();
    } else {
      YK_DLOGD("%s  check inv interrup fail, the chip report fake interrupt", fn);
    }
    arm_down();
    return YK_EVENT_STAT_UNKNOWN;
  }
  if (has(e_Int_FDT_DOWN)) {
    if (in_gesture()) {
      YK_DLOGI("%s call mx4132_GestureStart", fn);
      if (mx4132_GestureStart() == 0) {
        YK_DLOGD("First gesture image....");
        return YK_EVENT_STAT_GESTURE_TOUCH;
      }
      // The gesture start gave up on this touch. A SMIC chip is then armed for finger-up, a DB
      // chip for finger-down again.
      mx4132_fdt_auto_start(mx4132_smic_flag == MX4132_SMIC_FLAG ? 0 : 1);
      return YK_EVENT_STAT_UNKNOWN;
    }
    mx4132_int_enable(e_Int_DATA);
    return YK_EVENT_STAT_FINGER_TOUCH;
  }
  if (has(e_Int_FDT_UP)) return on_finger_up();
  if (has(e_Int_DATA)) {
    mx4132_int_enable(e_Int_DATA);
    if (!in_gesture()) return YK_EVENT_STAT_UNKNOWN;
    YK_DLOGD("First gesture image2....");
    // This call follows the finger until it lifts or the frame limit is reached, so it can take a
    // while. The code is kept in a global because the event returned below only says that a result
    // is ready.
    mx4132_gesture_result = mx4132_GestureDetect();
    arm_up();
    return YK_EVENT_STAT_GESTURE_READY;
  }
  // The two branches differ only in what they log. Flags with no case of their own, such as manual
  // or FIFO, and a flag word of 0 also end here, and the detector is started again so that it does
  // not stay idle.
  if (has(e_Int_IDLE)) {
    YK_DLOGE("%s host omit or miss interrupt to handle, may be host response", fn);
    YK_DLOGV("%s may be host response too slow that the chip already send tow int", fn);
  } else {
    YK_DLOGW("%s get abnormality interrup flag", fn);
  }
  rearm_by_direction();
  return YK_EVENT_STAT_UNKNOWN;
}

}  // namespace

// The pointer is used unchecked, so the caller must pass a valid object, as init_chip does after
// its test. Slots not named here keep the value they had.
void mx4132_fill_slots(yk_device_t* d) {
  d->esd_handle = mx4132_ESD_Handle;
  d->init_chip = mx4132_init_chip;
  d->probe_id = mx4132_probe_id;
  d->soft_reset_chip = mx4132_soft_reset_chip;
  d->config_spi_mode = mx4132_config_spi_mode;
  d->sfr_write_app = mx4132_sfr_write_app;
  d->sfr_read_app = mx4132_sfr_read_app;
  d->sram_write_bulk = mx4132_sram_write_bulk;
  d->sram_read_bulk = mx4132_sram_read_bulk;
  d->config_power_mode = mx4132_config_power_mode;
  d->config_device_mode = mx4132_config_device_mode;
  d->config_device_fdt = mx4132_config_device_fdt;
  d->query_event_status = mx4132_query_event_status;
  d->query_device_status = mx4132_query_device_status;
  d->query_finger_status = mx4132_query_finger_status;
  d->query_finger_status_simple = mx4132_query_finger_status_simple;
  d->query_gesture_status = mx4132_query_gesture_status;
  d->read_sensor_data = mx4132_read_sensor_data;
  d->read_image = mx4132_read_image;
  d->special_img_data_get = mx4132_Special_img_data_get;
  d->get_diff_data = mx4132_Get_Diff_Data;
  d->register_test = mx4132_register_test;
  d->spi_test = mx4132_spi_test;
  d->dead_pixel_test = mx4132_dead_pixel_test;
  d->checker_board_test = mx4132_checker_board_test;
  d->chip_paramter_init = mx4132_Chip_Paramter_Init;
  d->check_alive = mx4132_check_alive;
  d->device_mode_restore = mx4132_device_mode_restore;
}

int mx4132_init_chip() {
  YK_DENTER();
  // Only this family's object may be filled and described here.
  if (g_device == nullptr || g_device != &mx4132_device) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NULL_POINTER));
    return YK_ERR_NULL_POINTER;
  }
  mx4132_fill_slots(g_device);

  bool awake = false;
  for (int t = 1; t <= WAKE_TRIES && !awake; ++t) {
    awake = wake_confirmed();
    // The message announces another try, so it is left out after the fourth and last one.
    if (!awake && t < WAKE_TRIES) {
      YK_LOGW("'mx4132_config_power_mode(YK_POWER_MODE_WAKEUP)' failed, try again (%d/%d).", t, WAKE_TRIES - 1);
    }
  }
  if (!awake) {
    YK_LOGE_CODE(YK_ERR_DEAD_DEVICE);
    return YK_ERR_DEAD_DEVICE;
  }

  mx4132_Get_OTP_Info(nullptr, nullptr);
  // Has to come before mx4132_cfg_init, which picks the image integration time (150 or 200) from
  // the flag set here.
  mx4132_get_SMIC_IC_flag();
  mx4132_param_reset();
  mx4132_int_flag_clear(MX4132_INT_ALL);
  mx4132_cfg_init();
  // Building the bases scans the sensor, so the parameter block must be filled by now.
  mx4132_Update_Base();
  mx4132_fdt_auto_start(1);

  yk_device_info_t& info = g_device->info;
  info.chip_id = MX4132_CHIP_ID;
  info.columns = MX4132_COLUMNS;
  info.rows = MX4132_ROWS;
  info.extra_rows = 0;
  // mx4132_param_reset leaves these two flags alone, so they are cleared here for a fresh start.
  REG4132.s_dac_calibrated = 0;
  REG4132.fdt_dac_calibrated = 0;
  // With the current constants the text is 0x0109-0x0719, 13 characters and the terminator.
  std::snprintf(g_versions[YK_VERSION_CHIP], YK_VERSION_SIZE, MX4132_VERSION_FORMAT, MX4132_VERSION_MAJOR,
                MX4132_VERSION_MINOR);
  YK_DLEAVE();
  return 0;
}

void mx4132_Chip_Paramter_Init() {
  YK_DLOGI("%s ENTER", __func__);
  YK_DLOGI("%s chip id before sleep 0x%x", __func__, mx4132_chipid_get());
  // The chip is taken through one sleep and wake cycle. The ids around it are only logged; a wrong
  // one does not stop the set-up.
  mx4132_enter_sleep();
  yk_util_msleep(10);
  YK_DLOGI("%s chip id after sleep 0x%x", __func__, mx4132_chipid_get());
  mx4132_wakeup();
  YK_DLOGI("%s chip id after idle 0x%x", __func__, mx4132_chipid_get());
  mx4132_int_flag_clear(MX4132_INT_ALL);
  // The notes of what was last written go back to their load values before the set-up below,
  // because they no longer describe the chip's registers after a reset. No base is rebuilt by this
  // function itself.
  mx4132_last_dac = 0xAA;
  mx4132_last_cal = 0xAA;
  REG4132.img_mode_inited = 0;
  REG4132.fdt_mode_inited = 0;
  mx4132_fdt_param = 0xA0;
  mx4132_img_mode_init(0);
  mx4132_fdt_mode_init();
  mx4132_fdt_auto_start(1);
  YK_DLOGI("%s return", __func__);
}

int mx4132_query_device_status() {
  YK_DLOGD("'%s' enter.", __func__);
  return 0;
}

int mx4132_config_device_fdt() {
  YK_DENTER();
  YK_DLEAVE();
  return 0;
}

// ---- device and power modes ----

int mx4132_config_power_mode(yk_power_mode_t mode) {
  YK_DENTER();
  switch (mode) {
    case YK_POWER_MODE_WAKEUP:
      YK_DLOGI("switch to '%s' power mode.", "wakeup");
      mx4132_wakeup();
      break;
    case YK_POWER_MODE_AUTO_SLEEP: {
      YK_DLOGI("switch to '%s' power mode.", "auto sleep");
      const uint16_t flags = mx4132_int_flag_get();
      YK_DLOGI(" ...TryReadSysWorkMode: 0x%x", flags);
      const uint16_t reset = mx4132_int_bit[mx4132_int::e_Int_RST] | mx4132_int_bit[mx4132_int::e_Int_ESD];
      // Only a pending reset or ESD flag leads to a clear, and then with the word just read.
      // Otherwise the flags stay pending for the next event query.
      if ((flags & reset) != 0) {
        YK_DLOGI("\n\n\n%s got e_Int_RST int\n\n\n", __func__);
        mx4132_int_flag_clear(flags);
        // After a reset the chip has lost its set-up, so the driver state is dropped first and the
        // bases are then built from scratch.
        mx4132_param_reset();
        mx4132_Update_Base();
      }
      arm_down();
      break;
    }
    case YK_POWER_MODE_DEEP_SLEEP:
      YK_DLOGI("switch to '%s' power mode.", "deep sleep");
      mx4132_wakeup_and_sleep();
      break;
    default:
      YK_DLOGW("switch to '%d' unknown power mode.", static_cast<int>(mode));
      break;
  }
  YK_DLEAVE();
  return 0;
}

int mx4132_config_device_mode(yk_device_mode_t mode) {
  YK_DENTER();
  // Both modes are recorded before the switch, so an unknown mode is stored too, and setting the
  // same mode twice makes the previous mode equal to the current one.
  mx4132_last_device_mode = mx4132_device_mode;
  mx4132_device_mode = mode;
  switch (mode) {
    case YK_DEVICE_MODE_IDLE:
      YK_DLOGI("switch to '%s' mode.", "YK_DEVICE_MODE_IDLE");
      mx4132_enter_sleep();
      break;
    case YK_DEVICE_MODE_WAIT_TOUCH:
      YK_DLOGI("switch to '%s' mode.", "YK_DEVICE_MODE_WAIT_TOUCH");
      arm_down();
      break;
    case YK_DEVICE_MODE_WAIT_LEAVE:
      YK_DLOGI("switch to '%s' mode.", "YK_DEVICE_MODE_WAIT_LEAVE");
      arm_up();
      break;
    case YK_DEVICE_MODE_GESTURE: {
      YK_DLOGI("switch to '%s' mode.", "YK_DEVICE_MODE_GESTURE");
      YK_DLOGD("%s Gesture LastWorkMode:%d", __func__, REG4132.fdt_work_mode);
      // Gesture mode was already active, so the detector is left running as it is.
      if (mx4132_last_device_mode == YK_DEVICE_MODE_GESTURE) break;
      // The check runs in the mode before the gesture (normal detection rate).
      mx4132_device_mode = mx4132_last_device_mode;
      const int finger = mx4132_fdt_manual_check(1);
      mx4132_device_mode = YK_DEVICE_MODE_GESTURE;
      YK_DLOGI("Gesture start finger status: %x", finger);
      // With a finger already on the sensor the detector waits for its lift first; otherwise it
      // waits for a touch.
      mx4132_fdt_auto_start((finger & MX4132_FDT_FINGER) != 0 ? 0 : 1);
      break;
    }
    case YK_DEVICE_MODE_APK_TEST:
      YK_DLOGI("switch to '%s' mode.", "YK_DEVICE_MODE_APK_TEST");
      break;
    default:
      YK_DLOGE("switch to '%d' unknown device mode.", static_cast<int>(mode));
      break;
  }
  YK_DLEAVE();
  return 0;
}

int mx4132_device_mode_restore() {
  YK_DENTER();
  const uint32_t mode = mx4132_device_mode;
  // Without this step, restoring gesture mode would find gesture as the previous mode and return
  // without arming anything. It also means the previous mode reads idle after a restore.
  mx4132_device_mode = YK_DEVICE_MODE_IDLE;
  mx4132_config_device_mode(static_cast<yk_device_mode_t>(mode));
  YK_DLEAVE();
  return 0;
}

// ---- events and finger status ----

yk_event_stat mx4132_query_event_status() {
  if (!chip_answers()) return YK_EVENT_STAT_ESD;
  const uint16_t flags = mx4132_int_flag_get();
  // Cleared before decoding and only for the bits just read, so an interrupt raised during the
  // handling is not wiped by this write.
  mx4132_int_flag_clear(flags);
  YK_DLOGI("Chip INT type: 0x%X(1=idle 2=down 4=up 8=man 10=inv 20=data 40=afeD 80=halfF 100=fullE 200=rst 400=esd )",
           flags);
  const yk_event_stat stat = decode(flags);
  YK_DLOGD("%s return,stat = %d", __func__, static_cast<int>(stat));
  return stat;
}

int mx4132_query_finger_status() {
  mx4132_wm_switch(MX4132_WM_IDLE);
  mx4132_int_flag_clear(MX4132_INT_ALL);
  // Looks for a lift (0) when the last call saw a finger, and for a touch (1) when it did not.
  const int r = mx4132_fdt_manual_check(mx4132_finger_on != 0 ? 0 : 1);
  if ((r & MX4132_FDT_FINGER) != 0) {
    mx4132_finger_on = 1;
    mx4132_wm_switch(MX4132_WM_IDLE);
    mx4132_int_flag_clear(MX4132_INT_ALL);
    YK_DLOGD("%s GET TOUCH", __func__);
    return 1;
  }
  // A result with none of the three bits skips this block, keeps mx4132_finger_on and ends as -1,
  // so the next call looks for the same change again.
  if ((r & (MX4132_FDT_UP | MX4132_FDT_INV)) != 0) {
    mx4132_finger_on = 0;
    // Only in APK test mode, and only when a second check gives the same answer, are the bases
    // rebuilt. The second check comes last in the condition, so it runs only when the rest holds.
    if (in_apk_test() && r == MX4132_FDT_INV && mx4132_fdt_manual_check(1) == MX4132_FDT_INV) mx4132_Update_Base();
    if ((r & MX4132_FDT_UP) != 0) mx4132_img_base_Update(0);
  }
  mx4132_wm_switch(MX4132_WM_IDLE);
  mx4132_int_flag_clear(MX4132_INT_ALL);
  // An inversion without a lift gives -1, although mx4132_finger_on is already 0 and the next call
  // will look for a touch.
  const int stat = (r & MX4132_FDT_UP) != 0 ? 0 : -1;
  YK_DLOGD("%s return,stat = %d", __func__, stat);
  return stat;
}

// Keeps no history: it checks for a touch on each call and neither reads nor changes
// mx4132_finger_on.
int mx4132_query_finger_status_simple() {
  mx4132_wakeup();
  return (mx4132_fdt_manual_check(1) & MX4132_FDT_FINGER) != 0 ? 1 : 0;
}
