// Brings up a fingerprint sensor of the sx41xx family, turns its interrupt flags into events and
// runs its factory tests. Probing fixes the chip and sub ids; initialisation then finds the
// foundry, the sensor area, the parameters and the buffers in that order, because each step reads
// what earlier ones stored. Afterwards a mode request arms finger detection, and an event query
// reads and clears the flags and passes them to one decoder, which picks the event and often arms
// detection again. The globals for ids, mode, configuration and state are shared by all of these
// steps without a lock here. The factory tests scan into temporary images that are wiped when they
// go out of scope.
#define LOG_TAG "zarvotech:sx41xx:core"
#include "chips/sx41xx/sx41xx.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "base/codec.h"
#include "chips/sx41xx/afe.h"
#include "chips/sx41xx/fdt.h"
#include "chips/sx41xx/nav.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

// The id that selects parameters and code paths. It can differ from what the chip answers: an
// answer of 0x4180 is stored as 0x4164 here, while sx41xx_sub_id keeps 0x4180.
uint16_t sx41xx_chip_id = 0x4164;
uint16_t sx41xx_sub_id = 0x4164;
uint32_t sx41xx_foundry = SX41XX_FOUNDRY_SMIC;
const char* const sx41xx_foundry_name[4] = {"unknow", "smic", "db", "nexchip"};
sx41xx_area_t sx41xx_sensor_area = {40, 196, 4};
uint8_t sx41xx_otp_variant = 0;
sx41xx_state_t sx41xx_state;
uint8_t sx41xx_fdt_param = 0xA0;
uint8_t sx41xx_last_cal = 0xAA;
uint8_t sx41xx_init_re_check = 0;
sx41xx_cfg_t Sx41xx_cfg;
yk_device_t sx41xx_device;
uint32_t sx41xx_device_mode = YK_DEVICE_MODE_IDLE;
uint32_t sx41xx_last_device_mode = YK_DEVICE_MODE_IDLE;
uint8_t sx41xx_finger_on = 0;
// Consecutive event queries that found no flag, test mode excepted. The count goes up before
// decoding, so the fifth empty query in a row sees 5 > 4 and is reported as ESD; the four before
// it only restore the device mode.
uint8_t sx41xx_empty_polls = 0;
// Indexed directly by the event value in sx41xx_query_event_status, without a range check, so a
// new event needs its name added at the matching place.
const char* const sx41xx_event_name[13] = {"unknow",        "hw reset",      "sw reset",      "fw ready",
                                           "heart beat",    "finger touch",  "finger leave",  "image ready",
                                           "gesture enter", "gesture ready", "gesture leave", "esd",
                                           "open short"};

namespace {

// sx41xx_wm_switch indexes this table with the SX41XX_WM_ numbers: the row order and those
// constants have to change together.
constexpr std::array<std::array<uint8_t, 3>, SX41XX_WM_COUNT> WORK_MODES = {{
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

constexpr int SPI_MODE_ATTEMPTS = 4;
constexpr int PROBE_TRIES = 3;

// The per-chip column of the parameter table.
struct chip_params {
  uint16_t chip_id;
  uint8_t variant;  // 0x4164 only: sx41xx_otp_variant
  uint8_t fdt_inte;
  uint16_t fdt_scan_hz;         // 0: the common value stands
  uint8_t fdt_gesture_scan_hz;  // 0: common
  uint8_t fdt_cal_step;
  uint16_t fdt_cal_window;
  uint8_t img_cal_step;
  uint8_t img_mse_thr;
  uint16_t img_cal_window;
  uint16_t img_inte;
  uint8_t NOISE_ROW_CNT_THR;
  uint8_t fdt_gesture_down_blocks;  // 0: common
  uint8_t nav_regions;
  uint8_t nav_start_param;
  uint16_t nav_pixel_thr;
  uint8_t dac_max;
  uint8_t Dac_Minus;
  uint8_t fdt_dcos;
  uint8_t img_dac;
  uint8_t fdt_dac;
};

// The initialisers are positional, so a field inserted in chip_params shifts the values after it
// in each row. The two 0x4164 rows differ by variant; the other chips have one row each.
constexpr chip_params CHIPS[] = {
    {0x4164, 0, 76, 30, 100, 10, 20, 12, 250, 24, 140, 20, 1, 25, 3, 300, 255, 24, 7, 148, 122},
    {0x4164, 1, 76, 30, 100, 10, 20, 12, 250, 24, 140, 20, 1, 22, 4, 300, 255, 14, 10, 95, 112},
    {0x4156, 0, 12, 0, 0, 10, 20, 15, 200, 45, 112, 15, 0, 7, 4, 270, 127, 11, 10, 60, 65},
    {0x4133, 0, 8, 0, 0, 20, 40, 10, 55, 30, 112, 15, 0, 10, 4, 270, 127, 11, 10, 60, 68},
};

// The variant counts for 0x4164 only, and any non-zero value is taken as 1. Chip 0x4156 with
// variant 1 therefore still finds its row. Returns null for an id outside the table, such as the 0
// left by a failed probe.
const chip_params* find_chip(uint16_t chip_id, uint8_t variant) {
  for (const chip_params& c : CHIPS) {
    if (c.chip_id == chip_id && (chip_id != 0x4164 || c.variant == (variant != 0 ? 1 : 0))) return &c;
  }
  return nullptr;
}

// Has to run before set_chip_cfg, which skips the fields whose table entry is 0. Chip 0x4156 thus
// keeps the fdt_scan_hz of 60 set here, while 0x4164 replaces it with 30.
void set_common_cfg() {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  c.fdt_sel = 1;
  c.fdt_scan_hz = 60;
  c.fdt_gesture_scan_hz = 200;
  c.fdt_down_blocks = 4;
  c.fdt_up_blocks = 4;
  c.SX41XX_FDT_DELT_DOWN_LO = 100;
  c.SX41XX_FDT_DELT_UP_LO = 95;
  c.fdt_cal_high = 900;
  c.fdt_cal_low = 500;
  c.fdt_bad_pixel_value = 700;
  c.img_scan_sel = 2;
  c.img_cal_high = 1000;
  c.img_cal_low = 500;
  c.pixel_low = 1200;
  c.pixel_high = 4012;
  c.fdt_gesture_down_blocks = 2;
  c.nav_min_frames = 2;
  c.nav_frames = 5;
  c.tx_on = 1;
  c.nav_diff_thr_edge = 100;
  c.nav_diff_thr = 50;
  c.DAC_FINGER_TX_1ST = 460;
  c.DAC_FINGER_TX = 200;
  c.img_dcos = 6;
  c.img_sel = 1;
}

// Reads sx41xx_foundry and sx41xx_sensor_area, so both must be settled before the call.
void set_chip_cfg(const chip_params& p) {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  c.fdt_inte = p.fdt_inte;
  if (p.fdt_scan_hz != 0) c.fdt_scan_hz = p.fdt_scan_hz;
  if (p.fdt_gesture_scan_hz != 0) c.fdt_gesture_scan_hz = p.fdt_gesture_scan_hz;
  // This one pairing of chip and foundry runs with lower thresholds, 85 and 80 in place of the
  // common 100 and 95.
  if (p.chip_id == 0x4156 && sx41xx_foundry == SX41XX_FOUNDRY_NEXCHIP) {
    c.SX41XX_FDT_DELT_DOWN_LO = 85;
    c.SX41XX_FDT_DELT_UP_LO = 80;
  }
  c.FDT_BASE_REDUCE = 20;
  c.fdt_cal_step = p.fdt_cal_step;
  c.fdt_cal_window = p.fdt_cal_window;
  c.img_cal_step = p.img_cal_step;
  c.img_mse_thr = p.img_mse_thr;
  c.img_cal_window = p.img_cal_window;
  c.img_inte = c.img_inte_default = p.img_inte;
  c.NOISE_PIXEL_THR = 70;
  c.NOISE_PIXEL_CNT_THR = 15;
  c.NOISE_ROW_CNT_THR = p.NOISE_ROW_CNT_THR;
  if (p.fdt_gesture_down_blocks != 0) c.fdt_gesture_down_blocks = p.fdt_gesture_down_blocks;
  c.nav_regions = c.nav_base_regions = p.nav_regions;
  c.nav_start_param = p.nav_start_param;
  // Sizes the navigation buffers later on. For 0x4156 it is 56 columns times 7 regions, 392
  // pixels; a stale sensor area would give buffers of the wrong length.
  c.nav_pixels = static_cast<uint16_t>(sx41xx_sensor_area.columns * p.nav_regions);
  c.nav_pixel_thr = p.nav_pixel_thr;
  c.dac_max = p.dac_max;
  c.Dac_Minus = p.Dac_Minus;
  c.fdt_dcos = p.fdt_dcos;
  sx41xx_state.img_dac = sx41xx_state.img_dac_default = p.img_dac;
  sx41xx_state.fdt_dac = sx41xx_state.fdt_dac_default = p.fdt_dac;
}

// Wipes the pixels before the memory goes back, so no finger image stays in the heap. The length
// comes from b->bytes, which must match the allocation. Null data is accepted, which makes a
// second call do nothing.
void release(sx41xx_buffer_t* b) {
  if (b->data == nullptr) return;
  std::memset(b->data, 0, b->bytes);
  yk_util_free(b->data);
  b->data = nullptr;
  b->bytes = 0;
}

// ---- OTP parameters ----
constexpr uint8_t OTP_MARK = 14;
constexpr uint8_t OTP_CHECK = 15;
constexpr uint8_t OTP_E = 28;
constexpr uint8_t OTP_F = 29;
constexpr uint8_t OTP_V1 = 30;
constexpr uint8_t OTP_V2 = 31;

const char* const OPTION_NAMES[8] = {"DAC_FINGER_TX_1ST", "DAC_FINGER_TX", "FDT_INTE",     "IMG_DAC_DEFAULT",
                                     "FDT_BASE_REDUCE",   "IMG_FDT_DCOS",  "FDT_DOWN",     "NONE"};

// The read sequence depends on the foundry, so sx41xx_get_foundry has to come first; with an
// unknown foundry the read gives 0.
uint8_t otp(uint8_t address) { return sx41xx_otp_efuse_read(sx41xx_foundry, address); }

void out_of_range(int which, uint8_t option, uint8_t value) {
  YK_DLOGW("P%d value %d does not fit %s, use default value", which, value, OPTION_NAMES[option]);
}

// Option number (3 bits) with its value; which is 1 or 2 for the log.
void apply_option(int which, uint8_t option, uint8_t value) {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  switch (option) {
    case 0:
      // The stored byte is a quarter of the setting: 115 gives 460, the common default, and 255
      // gives the largest possible value, 1020.
      c.DAC_FINGER_TX_1ST = static_cast<uint16_t>(value << 2);
      break;
    case 1:
      c.DAC_FINGER_TX = static_cast<uint16_t>(value << 2);
      break;
    case 2:
      // The set-up writes fdt_inte - 1 into an 8-bit field: 0 would program -1.
      if (value == 0) {
        out_of_range(which, option, value);
        break;
      }
      c.fdt_inte = value;
      break;
    case 3:
      // The DAC field is 7 bits wide on the chips whose dac_max is 127.
      if (value > c.dac_max) {
        out_of_range(which, option, value);
        break;
      }
      // The working value and its default move together, as in set_chip_cfg, so the two agree
      // after start-up.
      sx41xx_state.img_dac = sx41xx_state.img_dac_default = value;
      break;
    case 4:
      c.FDT_BASE_REDUCE = value;
      break;
    case 5:
      // Two settings share the byte, one in each half: 0x67 sets img_dcos to 6 and fdt_dcos to 7.
      c.img_dcos = static_cast<uint8_t>(value >> 4);
      c.fdt_dcos = static_cast<uint8_t>(value & 0x0F);
      break;
    case 6:
      c.SX41XX_FDT_DELT_DOWN_LO = value;
      break;
    // Option numbers have 3 bits, so only 7 arrives here; the value in force stays.
    default:
      YK_DLOGD("P%d parameter not set(0xff), use default value", which);
      break;
  }
}

// The enable routines index the bit table; refuse what lies outside it.
bool int_index_ok(uint8_t index) {
  if (index < sx41xx_int::e_Int_COUNT) return true;
  YK_DLOGE("interrupt index %d out of range", index);
  return false;
}

}  // namespace

// An index outside the table sends nothing and gives -1. Otherwise the result is 0 even if the
// transfer failed, so a caller that must know reads the work mode back, as wake_checked does.
int sx41xx_wm_switch(uint8_t index) {
  if (index >= SX41XX_WM_COUNT) return -1;
  const uint32_t length = index == SX41XX_WM_WAKE_BYTE ? 1 : 3;
  yk_spi_write_buf(WORK_MODES[index].data(), length);
  // The second wake half returns without the 1 ms pause; sx41xx_soft_reset_chip adds its own after
  // it.
  if (index != SX41XX_WM_WAKE_SECOND) yk_util_msleep(1);
  return 0;
}

// Writes the mode, waits 4 ms and reads it back until both agree. After 4 mismatches, at least 16
// ms in all, it gives -1; the last mismatch is left to the caller to report.
int sx41xx_config_spi_mode(uint8_t mode) {
  for (int attempt = 1; attempt <= SPI_MODE_ATTEMPTS; ++attempt) {
    sx41xx_sfr_write(SX41XX_SFR_SPI_MODE, mode);
    yk_util_msleep(4);
    const uint8_t read = sx41xx_sfr_read(SX41XX_SFR_SPI_MODE);
    if (read == mode) return 0;
    if (attempt < SPI_MODE_ATTEMPTS) YK_DLOGW("configure spi mode failed(%d).", read);
  }
  return -1;
}

uint16_t sx41xx_chipid_get() { return sx41xx_sram_read(SX41XX_SRAM_CHIP_ID); }

// All three reads must give the expected id; a single odd answer fails the check. The comparison
// uses sx41xx_sub_id because the chip goes on answering 0x4172 or 0x4180 after sx41xx_chip_id has
// been set to 0x4164.
int sx41xx_check_communication(int wait) {
  if (wait != 0) yk_util_msleep(10);
  for (int i = 0; i < 3; ++i) {
    const uint16_t id = sx41xx_chipid_get();
    if (id != sx41xx_sub_id) {
      YK_DLOGW("got unnormal chip id (0x%04x) at %d.", id, i);
      return -1;
    }
  }
  return 0;
}

uint16_t sx41xx_int_flag_get() { return sx41xx_sram_read(SX41XX_SRAM_INT_FLAG); }

void sx41xx_int_flag_clear(uint16_t mask) { sx41xx_sram_write(SX41XX_SRAM_INT_CLEAR, mask); }

// Changes one bit and keeps the other enabled interrupts by reading the register first. When the
// bit is already set the write is saved; sx41xx_int_disable writes in either case.
void sx41xx_int_enable(uint8_t index) {
  if (!int_index_ok(index)) return;
  const uint16_t enabled = sx41xx_sram_read(SX41XX_SRAM_INT_ENABLE);
  if ((enabled & sx41xx_int_bit[index]) != 0) return;
  sx41xx_sram_write(SX41XX_SRAM_INT_ENABLE, static_cast<uint16_t>(enabled | sx41xx_int_bit[index]));
}

void sx41xx_int_disable(uint8_t index) {
  if (!int_index_ok(index)) return;
  const uint16_t enabled = sx41xx_sram_read(SX41XX_SRAM_INT_ENABLE);
  sx41xx_sram_write(SX41XX_SRAM_INT_ENABLE, static_cast<uint16_t>(enabled & ~sx41xx_int_bit[index]));
}

void sx41xx_sfr_timer_period_set(uint32_t period) {
  // The cap keeps the scaled value within the 8-bit register: 104 gives 1040000 >> 12 = 253,
  // whereas 105 would give 256 and be cut to 0.
  const uint32_t q = period < 104 ? period : 104;
  sx41xx_sfr_write(SX41XX_SFR_TIMER_PERIOD, static_cast<uint8_t>((q * 10000) >> 12));
}

void sx41xx_sfr_timer_enable(int on) { sx41xx_sfr_write(SX41XX_SFR_TIMER_EN, on != 0 ? 1 : 0); }

// The value goes out in two byte writes, so the timer is stopped first and cannot run on one new
// and one old half. It is left running afterwards, even if it was stopped before the call.
void sx41xx_sfr_timer_value_set(uint16_t value) {
  sx41xx_sfr_timer_enable(0);
  // The timer takes 15 bits. Larger values are held at the maximum: 0x9000 is written as 0x7FFF
  // and does not lose its top bit.
  if (value & 0x8000u) {
    sx41xx_sfr_write(SX41XX_SFR_TIMER_HI, 0x7F);
    sx41xx_sfr_write(SX41XX_SFR_TIMER_LO, 0xFF);
  } else {
    sx41xx_sfr_write(SX41XX_SFR_TIMER_HI, static_cast<uint8_t>(value >> 8));
    sx41xx_sfr_write(SX41XX_SFR_TIMER_LO, static_cast<uint8_t>(value & 0xFF));
  }
  sx41xx_sfr_timer_enable(1);
}

// The value fills the high byte and the low byte is fixed: 2 writes 0x0213.
void sx41xx_reg1a06_set(uint8_t value) {
  sx41xx_sram_write(SX41XX_SRAM_IMAGE_MODE, static_cast<uint16_t>((value << 8) | 0x13));
}

uint8_t sx41xx_sys_work_mode_get() { return sx41xx_sfr_read(SX41XX_SFR_WORK_MODE); }

// Sends the two wake halves with a check in between: the idle command goes out only if the chip
// does not already show idle. The result is 0 whatever the chip did, so wake_checked looks at the
// work mode afterwards.
int sx41xx_wakeup() {
  sx41xx_wm_switch(SX41XX_WM_WAKE_FIRST);
  if (sx41xx_sys_work_mode_get() != SX41XX_WORK_MODE_IDLE) sx41xx_wm_switch(SX41XX_WM_IDLE);
  sx41xx_wm_switch(SX41XX_WM_WAKE_SECOND);
  return 0;
}

int sx41xx_enter_sleep() {
  sx41xx_wm_switch(SX41XX_WM_IDLE);
  sx41xx_wm_switch(SX41XX_WM_SLEEP);
  return 0;
}

// Used for deep sleep. It runs the whole wake sequence before the sleep command, where
// sx41xx_enter_sleep sends just the idle command first.
int sx41xx_wakeup_and_sleep() {
  sx41xx_wakeup();
  sx41xx_wm_switch(SX41XX_WM_SLEEP);
  return 0;
}

// Replaces bits high..low of word with field and leaves the rest: word 0x1234 with bits 7..4 set
// to 0xA becomes 0x12A4. A bad range returns the word unchanged, and a field that is too wide is
// cut to the range, so neighbouring bits are never touched.
uint16_t sx41xx_bits_set(uint16_t word, uint8_t high, uint8_t low, uint32_t field) {
  if (high > 15 || low > high) {
    YK_DLOGE("bad bit range %d..%d", high, low);
    return word;
  }
  // Computed in 32 bits because the full range 15..0 shifts by 16, which yields the mask 0xFFFF.
  const uint32_t width_mask = (1u << (high - low + 1)) - 1u;
  if (field > width_mask) {
    YK_DLOGW("field 0x%x does not fit bits %d..%d, cut to 0x%x", static_cast<unsigned>(field), high, low,
             static_cast<unsigned>(field & width_mask));
  }
  const uint32_t mask = width_mask << low;
  return static_cast<uint16_t>((word & ~mask) | ((field & width_mask) << low));
}

// Touches only the driver's own bookkeeping and sends nothing to the chip. Initialisation and the
// auto-sleep path after a reset flag call it before they renew the base.
void sx41xx_param_reset() {
  sx41xx_state.img_mode_inited = 0;
  sx41xx_state.fdt_mode_inited = 0;
  sx41xx_state.nav_regs_stale = 0;
  sx41xx_state.fdt_direction = 0;
  sx41xx_fdt_param = 0xA0;
}

// Common values first, then the chip's row over them. It depends on the chip id, the variant, the
// foundry and the sensor area. An id that is not in the table leaves just the common values, and
// the caller is not told.
void sx41xx_cfg_init() {
  set_common_cfg();
  sx41xx_state.avg_middle = 868;
  const chip_params* p = find_chip(sx41xx_chip_id, sx41xx_otp_variant);
  if (p == nullptr) {
    YK_DLOGE("got undesired device id: 0x%04x", sx41xx_chip_id);
    return;
  }
  set_chip_cfg(*p);
}

// Overrides the table values with those stored in the chip, so it must follow sx41xx_cfg_init,
// which would otherwise write over them. Nothing is changed until the mark, the checksum and the
// written test have passed; after that each field is taken only if it lies in its range.
void sx41xx_get_otp_efuse_paras() {
  const uint8_t m = otp(OTP_MARK);
  // The top two bits of the mark must be 01 and the low six carry Dac_Minus: 0x58 passes and gives
  // 24. Checking this first saves the other five reads on chips without stored parameters.
  if ((m >> 6) != 1) {
    YK_DLOGI("don't need readout extra otps, mark = %#x", m >> 6);
    return;
  }
  const uint8_t e = otp(OTP_E);
  const uint8_t f = otp(OTP_F);
  const uint8_t v1 = otp(OTP_V1);
  const uint8_t v2 = otp(OTP_V2);
  const uint8_t check = otp(OTP_CHECK);
  if (check != static_cast<uint8_t>(e ^ f ^ m ^ v1 ^ v2)) {
    YK_DLOGD("Crc value don't match, use default parameters");
    return;
  }
  if (e == 0xFF || f == 0xFF) {
    YK_DLOGD("efuse or otp not written");
    return;
  }
  sx41xx_cfg_t& c = Sx41xx_cfg;
  const uint8_t dac_minus = m & 0x3F;
  // 0 and 63, the two ends of the six-bit field, count as not set and leave the table value.
  if (dac_minus >= 1 && dac_minus <= 62) c.Dac_Minus = dac_minus;
  // From the top, e holds option 1 (3 bits), option 2 (3 bits) and the upper half of fdt_inte; f
  // holds its lower half and then img_inte. With e = 0x06 and f = 0xE3 the options are 0 and 1,
  // fdt_inte is 2 * 4 + 3 = 11, and img_inte is 35, stored as 140.
  const uint8_t p1 = static_cast<uint8_t>(e >> 5);
  const uint8_t p2 = static_cast<uint8_t>((e >> 2) & 7);
  const uint8_t fdt_inte = static_cast<uint8_t>(((f >> 6) & 3) | ((e & 3) << 2));
  if (fdt_inte >= 1 && fdt_inte <= 14) {
    c.fdt_inte = fdt_inte;
  } else if (p1 != 2 && p2 != 2) {
    YK_DLOGD("fdt_inte skipped, value = %d", fdt_inte);
  }
  if (p1 == p2) YK_DLOGE("got two equal option numbers, p1 = %d, p2 = %d", p1, p2);
  const uint8_t img_inte = f & 0x3F;
  if (img_inte >= 1 && img_inte <= 62) {
    c.img_inte = c.img_inte_default = static_cast<uint16_t>(img_inte << 2);
  } else {
    YK_DLOGD("img_inte skipped, value = %d", img_inte << 2);
  }
  // The options come after the packed fields, so option 2 replaces the four-bit fdt_inte set
  // above. With two equal option numbers the second value is applied last.
  apply_option(1, p1, v1);
  apply_option(2, p2, v2);
  YK_DLOGD("Dac_Minus:%d, fdt_inte:%d, img_inte:%d, P1=%s(%d), V1=%d, P2=%s(%d), V2=%d", c.Dac_Minus, c.fdt_inte,
           c.img_inte, OPTION_NAMES[p1], p1, v1, OPTION_NAMES[p2], p2, v2);
}

// Works only while sx41xx_init_re_check is 1. The first mismatch sets it to 2, which ends the
// checking, and later calls return 0 again. The flag, not the last return value, therefore tells
// whether a whole run of writes was good.
int sx41xx_mode_init_sram_check(uint16_t address, uint16_t expected) {
  if (sx41xx_init_re_check != 1) return 0;
  const uint16_t read = sx41xx_sram_read(address);
  if (read == expected) return 0;
  YK_DLOGE("adddress: 0x%4x usReadData: 0x%X usSramCheckData: 0x%X", address, read, expected);
  sx41xx_init_re_check = 2;
  return -1;
}

// Tries the three read sequences in turn on one OTP address and takes the first that answers with
// a non-zero byte. If none does, sx41xx_foundry keeps the value it had on entry.
void sx41xx_foundry_probe(uint8_t address) {
  for (uint32_t kind : {SX41XX_FOUNDRY_SMIC, SX41XX_FOUNDRY_DB, SX41XX_FOUNDRY_NEXCHIP}) {
    if (sx41xx_otp_efuse_read(kind, address) != 0) {
      sx41xx_foundry = kind;
      YK_DLOGI("correct foundry got, is: %s", sx41xx_foundry_name[kind]);
      return;
    }
  }
}

void sx41xx_get_foundry() {
  // Bits 7..2 of the word: 0x004C gives 0x13 and 0x005C gives 0x17. What a code means depends on
  // the chip, so the branches below must not be merged.
  const uint8_t v = static_cast<uint8_t>((sx41xx_sram_read(SX41XX_SRAM_FOUNDRY) >> 2) & 0x3F);
  uint32_t kind = SX41XX_FOUNDRY_UNKNOWN;
  if (sx41xx_chip_id == 0x4164) {
    if (sx41xx_sub_id == 0x4172) {
      kind = v == 0x13 ? SX41XX_FOUNDRY_DB : SX41XX_FOUNDRY_SMIC;
    } else if (sx41xx_sub_id == 0x4180) {
      kind = v == 0 ? SX41XX_FOUNDRY_DB : v == 0x17 ? SX41XX_FOUNDRY_NEXCHIP : SX41XX_FOUNDRY_UNKNOWN;
    } else {
      // A chip that answers 0x4164 is taken as smic without looking at the code, so it never
      // reaches the probe.
      kind = SX41XX_FOUNDRY_SMIC;
    }
  } else if (sx41xx_chip_id == 0x4156) {
    kind = v == 0x13 ? SX41XX_FOUNDRY_DB : v == 0x17 ? SX41XX_FOUNDRY_NEXCHIP : SX41XX_FOUNDRY_UNKNOWN;
  } else if (sx41xx_chip_id == 0x4133) {
    kind = v == 0x13 ? SX41XX_FOUNDRY_DB : SX41XX_FOUNDRY_UNKNOWN;
  }
  // Stored before the probe, so a probe without an answer leaves the foundry unknown and not at a
  // value from an earlier run.
  sx41xx_foundry = kind;
  if (kind == SX41XX_FOUNDRY_UNKNOWN) {
    YK_DLOGW("unknow foundry, check it later");
    sx41xx_foundry_probe(2);
  }
  YK_DLOGD("Got foundry: %s", sx41xx_foundry_name[sx41xx_foundry < 4 ? sx41xx_foundry : 0]);
}

// The reset command is sent between the two wake halves. After the pause SPI mode 1 is set again,
// as probing and initialisation do at their start; its result is not passed on.
int sx41xx_soft_reset_chip() {
  YK_DENTER();
  sx41xx_wm_switch(SX41XX_WM_WAKE_FIRST);
  sx41xx_wm_switch(SX41XX_WM_SOFT_RESET);
  sx41xx_wm_switch(SX41XX_WM_WAKE_SECOND);
  yk_util_msleep(1);
  sx41xx_config_spi_mode(1);
  YK_DLEAVE();
  return 0;
}

// Up to 3 tries to read a known id; each try also clears the pending interrupts. Success stores
// both ids and the probed id in the device record. Failure returns 0 with sx41xx_chip_id at 0 and
// sx41xx_sub_id unchanged.
uint16_t sx41xx_probe_id() {
  YK_DENTER();
  sx41xx_config_spi_mode(1);
  for (int i = 0; i < PROBE_TRIES; ++i) {
    sx41xx_chip_id = sx41xx_chipid_get();
    sx41xx_int_flag_clear(SX41XX_INT_ALL);
    YK_DLOGD("get chip id: 0x%x", sx41xx_chip_id);
    switch (sx41xx_chip_id) {
      case 0x4156:
      case 0x4164:
      case 0x4133:
        sx41xx_sub_id = sx41xx_chip_id;
        break;
      // These two run on the 0x4164 code. The sub id must be saved before the chip id is
      // overwritten, since communication checks, foundry and sensor area depend on it.
      case 0x4172:
      case 0x4180:
        sx41xx_sub_id = sx41xx_chip_id;
        sx41xx_chip_id = 0x4164;
        break;
      default:
        YK_DLOGW("got undesired device id: 0x%04x", sx41xx_chip_id);
        sx41xx_chip_id = 0;
        // Goes to the next try of the for loop, past the code that stores the id; the breaks above
        // leave only the switch.
        continue;
    }
    sx41xx_device.info.probed_chip_id = sx41xx_chip_id;
    YK_DLEAVE();
    return sx41xx_chip_id;
  }
  YK_DLEAVE();
  return 0;
}

// Can be called at any time, also after an allocation that failed half way, because release skips
// buffers that are null.
void sx41xx_free_memory() {
  release(&sx41xx_state.base);
  release(&sx41xx_state.frame);
  release(&sx41xx_state.nav[0]);
  release(&sx41xx_state.nav[1]);
  release(&sx41xx_state.saved_image);
}

uint32_t sx41xx_image_pixels() {
  return static_cast<uint32_t>(sx41xx_sensor_area.columns) * sx41xx_sensor_area.rows;
}

// The size of a scan with its extra rows, as the frame buffer and the test images need it. With 40
// columns, 196 rows and 4 extra rows it is 8000 words, against 7840 image pixels.
uint32_t sx41xx_frame_words() {
  return static_cast<uint32_t>(sx41xx_sensor_area.columns) *
         (static_cast<uint32_t>(sx41xx_sensor_area.rows) + sx41xx_sensor_area.extra_rows);
}

bool sx41xx_is_4164() { return sx41xx_chip_id == 0x4164; }

// A mismatch is not returned; it shows only in sx41xx_init_re_check.
void sx41xx_sram_write_checked(uint16_t address, uint16_t value) {
  sx41xx_sram_write(address, value);
  sx41xx_mode_init_sram_check(address, value);
}

// Changes bits high..low of an SRAM word, leaves its other bits as read and returns the word that
// was written.
uint16_t sx41xx_sram_rmw(uint16_t address, uint8_t high, uint8_t low, uint32_t field) {
  const uint16_t value = sx41xx_bits_set(sx41xx_sram_read(address), high, low, field);
  sx41xx_sram_write_checked(address, value);
  return value;
}

// Puts a DAC value into a register word without writing it. Chip 0x4164 takes 8 bits, and its bits
// 15..14 depend on the variant: 148 on an empty word gives 0xC094 for variant 0 and 0x0094 for
// variant 1. The other two chips take 7 bits.
uint16_t sx41xx_dac_word(uint16_t word, uint8_t dac) {
  if (sx41xx_chip_id == 0x4164) {
    word = sx41xx_bits_set(word, 7, 0, dac);
    return sx41xx_bits_set(word, 15, 14, sx41xx_otp_variant != 0 ? 0 : 3);
  }
  if (sx41xx_chip_id == 0x4156 || sx41xx_chip_id == 0x4133) {
    word = sx41xx_bits_set(word, 6, 0, dac & 0x7Fu);
    return sx41xx_bits_set(word, 15, 14, 0);
  }
  YK_DLOGE("got undesired device id: 0x%04x", sx41xx_chip_id);
  return word;
}

int sx41xx_free_chip() {
  YK_DENTER();
  sx41xx_free_memory();
  YK_DLEAVE();
  return 0;
}

// Registers the device with just the slots needed to probe, start and free it. The remaining slots
// are filled by sx41xx_init_chip.
int __sx41xx_init__() {
  YK_DENTER();
  sx41xx_param_reset();
  sx41xx_device.probe_id = sx41xx_probe_id;
  sx41xx_device.init_chip = sx41xx_init_chip;
  sx41xx_device.free_chip = sx41xx_free_chip;
  const int ret = yk_device_register(&sx41xx_device);
  YK_DLEAVE();
  return ret;
}

// ---- initialisation ----

namespace {

constexpr int WAKE_TRIES = 4;
constexpr uint8_t OTP_KIND_VERSION = 19;
// Address 19 is left out because it holds the kind and version byte that
// sx41xx_set_sensor_area_inner reads.
constexpr std::array<uint8_t, 9> SERIAL_OTP = {16, 17, 18, 20, 21, 22, 23, 24, 25};

// A buffer of bytes: kept when it already has that size, else (re)allocated zeroed.
int allocate(sx41xx_buffer_t* b, uint32_t bytes) {
  // A repeated initialisation with an unchanged sensor size keeps the pointer and the old
  // contents; only a new buffer starts at zero.
  if (b->data != nullptr && b->bytes == bytes) return 0;
  release(b);
  b->data = static_cast<uint16_t*>(yk_util_malloc(bytes));
  if (b->data == nullptr) return YK_ERR_NO_MEMORY;
  std::memset(b->data, 0, bytes);
  b->bytes = bytes;
  return 0;
}

void fill_slots(yk_device_t* d) {
  d->esd_handle = sx41xx_esd_handle;
  d->soft_reset_chip = sx41xx_soft_reset_chip;
  d->config_spi_mode = sx41xx_config_spi_mode;
  d->sfr_write_app = sx41xx_sfr_write_app;
  d->sfr_read_app = sx41xx_sfr_read_app;
  d->sram_write_bulk = sx41xx_sram_write_bulk;
  d->sram_read_bulk = sx41xx_sram_read_bulk;
  d->config_power_mode = sx41xx_config_power_mode;
  d->config_device_mode = sx41xx_config_device_mode;
  d->query_event_status = sx41xx_query_event_status;
  d->query_device_status = sx41xx_query_device_status;
  d->query_finger_status = sx41xx_query_finger_status;
  d->query_finger_status_simple = sx41xx_query_finger_status_simple;
  d->query_gesture_status = sx41xx_query_gesture_status;
  d->special_img_data_get = sx41xx_img_special_scan_start;
  d->get_diff_data = sx41xx_get_diff_data;
  d->register_test = sx41xx_register_test;
  d->spi_test = sx41xx_spi_test;
  d->dead_pixel_test = sx41xx_dead_pixel_test;
  d->checker_board_test = sx41xx_checker_board_test;
  d->chip_paramter_init = sx41xx_chip_paramter_init;
  d->check_alive = sx41xx_check_alive;
  d->device_mode_restore = sx41xx_device_mode_restore;
  d->save_img_data = sx41xx_save_img_data;
}

// The wake sequence reports nothing itself: the chip shows idle when it woke.
int wake_checked() {
  const int ret = sx41xx_config_power_mode(YK_POWER_MODE_WAKEUP);
  if (ret != 0) return ret;
  return sx41xx_sys_work_mode_get() == SX41XX_WORK_MODE_IDLE ? 0 : YK_ERR_DEAD_DEVICE;
}

}  // namespace

// Decides between the two 0x4164 layouts from the sub id, an OTP byte and an SRAM word. The OTP
// byte holds the kind in its high half and the version in its low half: 0x21 is kind 2, version B,
// which gives variant 1 if the first test did not match. Without a match the area and variant stay
// as they were.
void sx41xx_set_sensor_area_inner() {
  const uint8_t otp = sx41xx_otp_efuse_read(sx41xx_foundry, OTP_KIND_VERSION);
  const uint16_t word = sx41xx_sram_read(SX41XX_SRAM_VARIANT);
  const uint8_t kind = static_cast<uint8_t>(otp >> 4);
  const uint8_t version = static_cast<uint8_t>(otp & 0x0F);
  // One matching sign is enough, and this test comes first: a chip with sub id 0x4180 but kind 1
  // gets variant 0.
  if (sx41xx_sub_id == 0x4172 || kind == 1 || kind == 3 || word == 0x7FFF) {
    sx41xx_sensor_area = {40, 196, 4};
    sx41xx_otp_variant = 0;
  } else if (sx41xx_sub_id == 0x4180 || kind == 2 || kind == 4 || word == 0x0FFF) {
    sx41xx_sensor_area = {36, 176, 0};
    sx41xx_otp_variant = 1;
  } else {
    YK_DLOGE("can not get any vaild data from ic");
  }
  YK_DLOGD("otp chip id: %d(4->4180_db 3->4164_db 2->4180_smic 1->4164_smic), version: %c", kind, 'A' + version);
}

// Must run before sx41xx_cfg_init and sx41xx_init_memory, which compute sizes from the area. For
// an unknown chip id the previous area stays.
void sx41xx_set_sensor_area() {
  switch (sx41xx_chip_id) {
    case 0x4156: sx41xx_sensor_area = {56, 56, 0}; break;
    case 0x4133: sx41xx_sensor_area = {64, 80, 0}; break;
    case 0x4164: sx41xx_set_sensor_area_inner(); break;
    default: YK_DLOGE("got undesired device id: 0x%04x", sx41xx_chip_id); break;
  }
  YK_DLOGD("set chip scan area, row: %d, col: %d", sx41xx_sensor_area.rows, sx41xx_sensor_area.columns);
}

void sx41xx_get_chip_serial_num() {
  uint8_t* sn = sx41xx_device.info.serial_number;
  // The record is cleared first, so bytes after the nine that are read do not keep an older
  // number.
  std::memset(sn, 0, sizeof sx41xx_device.info.serial_number);
  for (size_t i = 0; i < SERIAL_OTP.size(); ++i) sn[i] = sx41xx_otp_efuse_read(sx41xx_foundry, SERIAL_OTP[i]);
  YK_DLOGI("sn num: %.2x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x", sn[0], sn[1], sn[2], sn[3], sn[4], sn[5], sn[6], sn[7],
           sn[8]);
}

// Base and frame are required: if either fails, all buffers are released and an error is returned.
// The navigation and dump buffers are optional, and their failure is only logged. nav_pixels must
// already be set, so the configuration comes first.
int sx41xx_init_memory() {
  const uint32_t pixels = sx41xx_image_pixels();
  sx41xx_state_t& s = sx41xx_state;
  // The base has two words more than the image, 7842 words for 7840 pixels; the frame has room for
  // the extra rows.
  if (allocate(&s.base, (pixels + 2) * 2) != 0 || allocate(&s.frame, sx41xx_frame_words() * 2) != 0) {
    YK_DLOGE("malloc base or frame buffer failed");
    sx41xx_free_memory();
    return YK_ERR_NO_MEMORY;
  }
  if (g_config.navigation_mode > 0) {
    const uint32_t nav_bytes = static_cast<uint32_t>(Sx41xx_cfg.nav_pixels) * 2;
    // Not an error for the caller: without these buffers sx41xx_gesture_start returns -1 and the
    // decoder drops the touch.
    if (allocate(&s.nav[0], nav_bytes) != 0 || allocate(&s.nav[1], nav_bytes) != 0) {
      YK_DLOGE("malloc navigation buffers failed");
      return 0;
    }
  }
  if (g_config.image_dump_en != 0 && allocate(&s.saved_image, pixels * 2) != 0) {
    YK_DLOGE("malloc saved image buffer failed");
  }
  return 0;
}

namespace {

// Up to 4 wake tries; the error of the last one.
int wake_for_init() {
  int ret = 0;
  for (int attempt = 1; attempt <= WAKE_TRIES; ++attempt) {
    ret = wake_checked();
    if (ret == 0) return 0;
    if (attempt < WAKE_TRIES) {
      YK_LOGW("'sx41xx_config_power_mode(YK_POWER_MODE_WAKEUP)' failed, try again (%d/%d).", attempt,
              WAKE_TRIES - 1);
    }
  }
  YK_LOGE_CODE(ret);
  return ret;
}

}  // namespace

// Takes a probed chip to the state where it waits for a finger. It needs the ids from
// sx41xx_probe_id, and g_device must point to this family's device. The communication steps after
// the wake report no errors here; only a failed wake or missing memory stops it.
int sx41xx_init_chip() {
  YK_DENTER();
  // The slots are this family's: another family's object is not ours to fill.
  if (g_device != &sx41xx_device) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  fill_slots(g_device);
  sx41xx_config_spi_mode(1);
  int ret = wake_for_init();
  if (ret != 0) return ret;

  // The order matters: OTP reads need the foundry, the configuration needs the foundry and the
  // area, the stored parameters go over the configuration, and the buffers are sized from the
  // result.
  sx41xx_get_foundry();
  sx41xx_set_sensor_area();
  sx41xx_get_chip_serial_num();
  sx41xx_param_reset();
  sx41xx_int_flag_clear(SX41XX_INT_ALL);
  sx41xx_cfg_init();
  sx41xx_get_otp_efuse_paras();
  ret = sx41xx_init_memory();
  if (ret != 0) {
    YK_LOGE_CODE(ret);
    return ret;
  }
  // The base update needs the buffers and the final parameters, and it comes before detection is
  // armed.
  sx41xx_update_base(1);
  sx41xx_fdt_auto_start(SX41XX_FDT_DOWN_DETECT);

  yk_device_info_t& info = g_device->info;
  info.chip_id = sx41xx_chip_id;
  info.columns = sx41xx_sensor_area.columns;
  info.rows = sx41xx_sensor_area.rows;
  info.extra_rows = sx41xx_sensor_area.extra_rows;
  // Taken after the base update, so it records the value in force at the end of initialisation and
  // not the one from the table.
  sx41xx_state.fdt_dac_at_init = sx41xx_state.fdt_dac;
  sx41xx_state.img_dac_calibrated = 0;
  sx41xx_state.fdt_dac_calibrated = 0;
  std::snprintf(g_versions[YK_VERSION_CHIP], YK_VERSION_SIZE, "%s-r%s-%s", "v1.1.c_release", "", "20211115");
  YK_DLEAVE();
  return 0;
}

// Sends the chip through one sleep and wake cycle and then sets up imaging and finger detection
// again. The id reads before, during and after sleep only feed the log.
void sx41xx_chip_paramter_init() {
  YK_DLOGD("chip id before sleep 0x%x", sx41xx_chipid_get());
  sx41xx_enter_sleep();
  yk_util_msleep(10);
  YK_DLOGD("chip id after sleep 0x%x", sx41xx_chipid_get());
  sx41xx_wakeup();
  YK_DLOGD("chip id after idle 0x%x", sx41xx_chipid_get());
  sx41xx_int_flag_clear(SX41XX_INT_ALL);
  // These four go back to their start values before the two mode set-ups run, so state from before
  // the sleep is not carried into them.
  sx41xx_state.img_mode_inited = 0;
  sx41xx_state.fdt_mode_inited = 0;
  sx41xx_fdt_param = 0xA0;
  sx41xx_last_cal = 0xAA;
  sx41xx_img_mode_init(0);
  sx41xx_fdt_mode_init();
  sx41xx_fdt_auto_start(SX41XX_FDT_DOWN_DETECT);
}

int sx41xx_query_device_status() { return 0; }

// ---- power and device modes ----

namespace {

void log_mode(const char* label) { YK_DLOGI("switch to '%s' mode.", label); }

void arm(uint8_t direction, const char* label) {
  sx41xx_fdt_auto_start(direction);
  log_mode(label);
}

// Chooses what to wait for from the finger's present state: a finger already on the sensor must
// lift first, otherwise the next touch is awaited. If the previous mode was gesture too, nothing
// is sent.
void gesture_mode_start() {
  log_mode("YK_DEVICE_MODE_GESTURE");
  YK_DLOGI("gesture last work mode: %d", sx41xx_last_device_mode);
  if (sx41xx_last_device_mode == YK_DEVICE_MODE_GESTURE) return;
  // The check runs in the previous mode's detection set-up.
  sx41xx_device_mode = sx41xx_last_device_mode;
  const int finger = sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT, nullptr);
  sx41xx_device_mode = YK_DEVICE_MODE_GESTURE;
  YK_DLOGD("Gesture start finger status: %x", finger);
  if ((finger & SX41XX_FDT_FINGER_DOWN) != 0) {
    arm(SX41XX_FDT_UP_DETECT, "SX41XX_FDT_UP_DETECT for gesture");
  } else {
    arm(SX41XX_FDT_DOWN_DETECT, "SX41XX_FDT_DOWN_DETECT for gesture");
  }
}

}  // namespace

// The result is 0 in each case, also for an unknown mode, so wake_checked tests the chip itself.
int sx41xx_config_power_mode(yk_power_mode_t mode) {
  YK_DENTER();
  switch (mode) {
    case YK_POWER_MODE_WAKEUP:
      sx41xx_wakeup();
      YK_DLOGI("switch to '%s' power mode.", "wakeup");
      break;
    case YK_POWER_MODE_AUTO_SLEEP: {
      const uint16_t flags = sx41xx_int_flag_get();
      sx41xx_int_flag_clear(flags);
      YK_DLOGI(" ...TryReadSysIntFlag: 0x%x", flags);
      // After a reset or ESD flag the bookkeeping is cleared and the base renewed before detection
      // is armed.
      if ((flags & (sx41xx_int_bit[sx41xx_int::e_Int_RST] | sx41xx_int_bit[sx41xx_int::e_Int_ESD])) != 0) {
        YK_DLOGW("got e_Int_RST interrupt.");
        sx41xx_param_reset();
        sx41xx_update_base(1);
      }
      sx41xx_fdt_auto_start(SX41XX_FDT_DOWN_DETECT);
      YK_DLOGI("switch to '%s' power mode.", "SX41XX_FDT_DOWN_DETECT for power");
      break;
    }
    case YK_POWER_MODE_DEEP_SLEEP:
      sx41xx_wakeup_and_sleep();
      YK_DLOGI("switch to '%s' power mode.", "deep sleep");
      break;
    default:
      YK_DLOGW("unknown power mode.");
      break;
  }
  YK_DLEAVE();
  return 0;
}

// Stores the new mode before acting on it, also when the mode is unknown and only logged. Test
// mode sends nothing to the chip. The result is 0 throughout.
int sx41xx_config_device_mode(yk_device_mode_t mode) {
  YK_DENTER();
  // Has to come before the new mode is stored: gesture_mode_start reads the previous mode from
  // here.
  sx41xx_last_device_mode = sx41xx_device_mode;
  sx41xx_device_mode = mode;
  YK_DLOGD("chips sx41xx config mode = %d(0=idle 1=wait touch 2=wait leave 3=finger dect 4=wait image 5=scan image "
           "6=gesture mode)",
           static_cast<int>(mode));
  switch (mode) {
    case YK_DEVICE_MODE_IDLE:
      sx41xx_enter_sleep();
      log_mode("SX41XX_Sleep");
      break;
    case YK_DEVICE_MODE_WAIT_TOUCH: arm(SX41XX_FDT_DOWN_DETECT, "SX41XX_FDT_DOWN_DETECT"); break;
    case YK_DEVICE_MODE_WAIT_LEAVE: arm(SX41XX_FDT_UP_DETECT, "SX41XX_FDT_UP_DETECT"); break;
    case YK_DEVICE_MODE_GESTURE: gesture_mode_start(); break;
    case YK_DEVICE_MODE_APK_TEST: log_mode("SX41XX_apk_test"); break;
    default: YK_DLOGE("unknown device mode."); break;
  }
  YK_DLEAVE();
  return 0;
}

int sx41xx_device_mode_restore() {
  YK_DENTER();
  const uint32_t mode = sx41xx_device_mode;
  // From idle, so a restored gesture mode runs its start again.
  sx41xx_device_mode = YK_DEVICE_MODE_IDLE;
  sx41xx_config_device_mode(static_cast<yk_device_mode_t>(mode));
  YK_DLEAVE();
  return 0;
}

// ---- event and status queries ----

namespace {

bool is_mode(uint32_t mode) { return sx41xx_device_mode == mode; }

// A direction of 1 means down; any other value, including the 0 set by sx41xx_param_reset, arms
// the wait for lift.
void rearm_by_direction() {
  sx41xx_fdt_auto_start(sx41xx_state.fdt_direction == 1 ? SX41XX_FDT_DOWN_DETECT : SX41XX_FDT_UP_DETECT);
}

// One check without delay, then up to 10 rounds of wake, 10 ms pause and check. A silent chip
// therefore costs at least 100 ms before the query reports ESD.
bool chip_answers() {
  if (sx41xx_check_communication(0) == 0) return true;
  for (int round = 0; round < 10; ++round) {
    sx41xx_wakeup();
    if (sx41xx_check_communication(1) == 0) {
      YK_DLOGD("check communication success at %d.", round);
      return true;
    }
  }
  YK_DLOGE("check chip communicate failure.");
  return false;
}

// Reports a lift only after a second check confirms it, and uses the free sensor to repair the
// image base. A base that is still bad after recalibration, or a lift that is not confirmed, arms
// lift detection again and reports an unknown event.
yk_event_stat decode_finger_up() {
  const bool gesture = is_mode(YK_DEVICE_MODE_GESTURE);
  if (sx41xx_fdt_up_check_again() != 0) {
    YK_DLOGW("fdt up check again failure.");
    sx41xx_fdt_auto_start(SX41XX_FDT_UP_DETECT);
    return YK_EVENT_STAT_UNKNOWN;
  }
  if (sx41xx_img_base.img_base_fail != 0) {
    YK_DLOGI("image base is not apporopriate, recalibration");
    sx41xx_img_base_update_navmode(0);
    if (sx41xx_img_base.img_base_fail != 0) {
      sx41xx_fdt_auto_start(SX41XX_FDT_UP_DETECT);
      return YK_EVENT_STAT_UNKNOWN;
    }
  } else if (!gesture) {
    YK_DLOGV("go sx41xx_wrong_base_check.");
    // The base check runs only when the image DAC was shifted, and a new base is taken only if
    // that check finds the old one wrong.
    if (sx41xx_img_base.img_dac_shifted != 0 && sx41xx_wrong_base_check() != 0) sx41xx_img_base_update_navmode(0);
    return YK_EVENT_STAT_FINGER_LEAVE;
  }
  // Reached outside gesture mode only after a successful recalibration. Gesture mode has to arm
  // the next touch here; the ordinary path leaves that to the next mode request.
  if (gesture) {
    sx41xx_fdt_auto_start(SX41XX_FDT_DOWN_DETECT);
    return YK_EVENT_STAT_GESTURE_LEAVE;
  }
  return YK_EVENT_STAT_FINGER_LEAVE;
}

// Handles one flag per query, the first that matches in the order below. The others have already
// been cleared, so with down and up both set the touch is reported and the lift is dropped. Faults
// come first because they make the finger flags unreliable.
yk_event_stat decode(uint16_t flags) {
  using namespace sx41xx_int;
  const auto has = [flags](sx41xx_int::index i) { return (flags & sx41xx_int_bit[i]) != 0; };
  const bool gesture = is_mode(YK_DEVICE_MODE_GESTURE);
  if (has(e_Int_Open_Short)) {
    const int result = sx41xx_open_short_check();
    if (result != 0) {
      YK_DLOGI("got e_Int_Open_Short int, flag = %d(1->short, 2->open)\n\n\n", result);
      return YK_EVENT_STAT_ESD;
    }
    rearm_by_direction();
    return YK_EVENT_STAT_UNKNOWN;
  }
  if (has(e_Int_RST) || has(e_Int_ESD) || has(e_Int_AFE)) {
    YK_DLOGI("got unexpected interrupt.");
    // In test mode a reset is reported as a software reset and not as ESD.
    return is_mode(YK_DEVICE_MODE_APK_TEST) ? YK_EVENT_STAT_SW_RESET : YK_EVENT_STAT_ESD;
  }
  if (has(e_Int_FDT_INV)) {
    // The flag alone is not enough: a manual check must also find the inverse state, or the
    // interrupt is dropped and detection armed again.
    if (sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT, nullptr) == SX41XX_FDT_INVERSE) return YK_EVENT_STAT_ESD;
    YK_DLOGI("check inv interrup fail, then report fake interrupt.");
    sx41xx_fdt_auto_start(SX41XX_FDT_DOWN_DETECT);
    return YK_EVENT_STAT_UNKNOWN;
  }
  if (has(e_Int_FDT_DOWN)) {
    if (sx41xx_sensor_damaged == 0 && sx41xx_fdt_esd_check() != 0) return YK_EVENT_STAT_ESD;
    if (gesture) {
      YK_DLOGD("call sx41xx_gesture_start.");
      // A touch that does not start a gesture, for instance one that covers too little of the
      // navigation area, is dropped and the next one awaited.
      if (sx41xx_gesture_start() != 0) {
        sx41xx_fdt_auto_start(SX41XX_FDT_DOWN_DETECT);
        return YK_EVENT_STAT_UNKNOWN;
      }
      YK_DLOGD("First gesture image...");
      return YK_EVENT_STAT_GESTURE_TOUCH;
    }
    sx41xx_int_enable(e_Int_DATA);
    return YK_EVENT_STAT_FINGER_TOUCH;
  }
  if (has(e_Int_FDT_UP)) return decode_finger_up();
  if (has(e_Int_DATA)) {
    sx41xx_int_enable(e_Int_DATA);
    if (!gesture) return YK_EVENT_STAT_UNKNOWN;
    YK_DLOGD("First gesture image2...");
    // Follows the finger until it lifts, so this query can take long. The code, 85 at most, fits
    // the byte and waits there for sx41xx_query_gesture_status.
    sx41xx_gesture_result = static_cast<uint8_t>(sx41xx_gesture_detect());
    sx41xx_fdt_auto_start(SX41XX_FDT_UP_DETECT);
    return YK_EVENT_STAT_GESTURE_READY;
  }
  if (has(e_Int_IDLE)) {
    YK_DLOGW("host omit or miss interrupt to handle.");
    sx41xx_device_mode_restore();
    return YK_EVENT_STAT_UNKNOWN;
  }
  // Reached when none of the flags above is set. Resetting the counter gives the chip another run
  // of empty queries after the ESD report.
  if (sx41xx_empty_polls > 4) {
    YK_DLOGW("may be is esd, need to reset ic.");
    sx41xx_empty_polls = 0;
    return YK_EVENT_STAT_ESD;
  }
  sx41xx_device_mode_restore();
  return YK_EVENT_STAT_UNKNOWN;
}

}  // namespace

yk_event_stat sx41xx_query_event_status() {
  YK_DENTER();
  if (!chip_answers()) return YK_EVENT_STAT_ESD;
  const uint16_t flags = sx41xx_int_flag_get();
  // Clears just the flags that were read, so one raised between the read and this write stays for
  // the next query.
  sx41xx_int_flag_clear(flags);
  YK_DLOGI("interrupt type: 0x%X(1=idle 2=down 4=up 8=man 10=inv 20=data 40=afeD 80=halfF 100=fullE 200=rst 400=esd "
           "800=open/short)",
           flags);
  // Any flag ends the run of empty queries, and test mode does not count them. The count stops at
  // 255 and cannot wrap to 0.
  if (flags != 0 || is_mode(YK_DEVICE_MODE_APK_TEST)) {
    sx41xx_empty_polls = 0;
  } else if (sx41xx_empty_polls < 0xFF) {
    ++sx41xx_empty_polls;
  }
  const yk_event_stat stat = decode(flags);
  YK_DLOGI("query event state: [%s].", sx41xx_event_name[stat]);
  YK_DLEAVE();
  return stat;
}

// Returns 1 for a finger, 0 for none and -1 when the check shows neither. It switches the device
// to test mode and leaves it there, with the chip awake and its flags cleared, so the caller has
// to set the wanted mode afterwards.
int sx41xx_query_finger_status() {
  YK_DENTER();
  sx41xx_device_mode = YK_DEVICE_MODE_APK_TEST;
  sx41xx_int_flag_clear(SX41XX_INT_ALL);
  int check;
  // The last answer selects the check: with a finger on, it looks for the lift, otherwise for the
  // touch.
  if (sx41xx_finger_on != 0) {
    check = sx41xx_fdt_manual_check(SX41XX_FDT_UP_DETECT, nullptr);
    YK_DLOGD("sx41xx_fdt_manual_check(SX41XX_FDT_UP_DETECT) = 0x%x", check);
  } else {
    check = sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT, nullptr);
    YK_DLOGD("sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT) = 0x%x", check);
  }
  int ret = -1;
  if ((check & SX41XX_FDT_FINGER_DOWN) != 0) {
    sx41xx_finger_on = 1;
    ret = 1;
  } else if ((check & SX41XX_FDT_FINGER_UP) != 0 || check == SX41XX_FDT_INVERSE) {
    sx41xx_finger_on = 0;
    if (check == SX41XX_FDT_INVERSE) {
      yk_util_msleep(20);
      // The base is renewed only if the inverse state is still there 20 ms later, so a brief
      // disturbance does not replace it.
      if (sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT, nullptr) == SX41XX_FDT_INVERSE) sx41xx_update_base(0);
    }
    if ((check & SX41XX_FDT_FINGER_UP) != 0) ret = 0;
  }
  sx41xx_wakeup();
  sx41xx_int_flag_clear(SX41XX_INT_ALL);
  YK_DLEAVE();
  return ret;
}

int sx41xx_query_finger_status_simple() {
  const int check = sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT, nullptr);
  const int on = (check & SX41XX_FDT_FINGER_DOWN) != 0 ? 1 : 0;
  YK_DLOGD("check finger status = %d.", on);
  return on;
}

// ---- factory tests ----

namespace {

// A test image: W x (H + extra) pixels from one special scan, 12-bit host
// values in sensor order. Wiped and released on every path.
class test_image {
 public:
  // The size is fixed at construction, so the destructor wipes exactly what was allocated even if
  // the sensor area has changed since. Allocation can fail: test the object before using it.
  test_image() : words_(sx41xx_frame_words()), data_(static_cast<uint16_t*>(yk_util_malloc(words_ * 2))) {
    if (data_ != nullptr) std::memset(data_, 0, words_ * 2);
  }
  ~test_image() {
    if (data_ == nullptr) return;
    std::memset(data_, 0, words_ * 2);
    yk_util_free(data_);
  }
  test_image(const test_image&) = delete;
  test_image& operator=(const test_image&) = delete;
  explicit operator bool() const { return data_ != nullptr; }
  uint16_t operator()(uint32_t row, uint32_t column) const { return data_[row * sx41xx_sensor_area.columns + column]; }
  // Scans at img_dac - offset. Returns the special scan's result.
  int scan(uint8_t offset) {
    uint8_t* bytes = reinterpret_cast<uint8_t*>(data_);
    const int ret = sx41xx_img_special_scan_start(bytes, offset);
    // Converts the image rows only; the extra rows keep the chip's byte order. It also runs after
    // a failed scan, so the caller must look at the result first.
    sx41xx_img_to_host(data_, sx41xx_image_pixels());
    return ret;
  }

 private:
  // Must stay declared before data_: members are initialised in this order, and the allocation
  // uses words_.
  uint32_t words_;
  uint16_t* data_;
};

struct dead_pixel_limits {
  uint32_t percent;
  uint32_t bad_limit;
};

dead_pixel_limits dead_pixel_params() {
  switch (sx41xx_chip_id) {
    case 0x4164: return {10, 200};
    case 0x4156: return {20, 100};
    case 0x4133: return {20, 200};
    default:
      YK_DLOGE("got undesired device id: 0x%04x", sx41xx_chip_id);
      return {10, 200};
  }
}

uint32_t abs_diff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

// Compares a scan at the normal DAC with one at a lowered DAC, leaving out the one-pixel border.
// Three counts are kept: pixels far from the average, pixels outside 800..4090, and pixels whose
// change between the scans is outside 200..1000. Each count is held against the limit separately.
int judge_dead_pixels(const test_image& a, const test_image& b, dead_pixel_limits limits) {
  const uint32_t rows = sx41xx_sensor_area.rows, cols = sx41xx_sensor_area.columns;
  if (rows < 3) return 0;
  uint32_t invalid = 0, n = 0, total = 0, vmax = 0, vmin = 0xFFFF;
  for (uint32_t r = 1; r + 1 < rows; ++r) {
    for (uint32_t c = 1; c + 1 < cols; ++c) {
      const uint16_t v = a(r, c);
      if (v == 0 || v == SX41XX_OVERFLOW) {
        ++invalid;
        continue;
      }
      ++n;
      total += v;
      vmax = std::max<uint32_t>(vmax, v);
      vmin = std::min<uint32_t>(vmin, v);
    }
  }
  // Without a usable pixel there is no average to divide for; the number of invalid pixels decides
  // alone.
  if (n == 0) return invalid > limits.bad_limit ? -1 : 0;
  const uint32_t average = total / n;
  const uint32_t offset = limits.percent * average / 100;
  YK_DLOGD("maxval: %d, avgval: %d, minval: %d, offset: %d", vmax, average, vmin, offset);
  uint32_t abnormal = 0;
  // The extremes show whether any valid pixel can be out of range, which saves the second pass.
  // With an average of 2000 and 10 percent the offset is 200, so a minimum of 1750 starts the
  // count. Adding the offset avoids an unsigned result below zero.
  if (vmin + offset < average || vmax > average + offset) {
    for (uint32_t r = 1; r + 1 < rows; ++r)
      for (uint32_t c = 1; c + 1 < cols; ++c)
        if (abs_diff(a(r, c), average) > offset) ++abnormal;
  } else {
    YK_DLOGD("pixel value in appropriate range, skip next compare");
  }
  uint32_t bad_normal = 0, bad_minus = 0;
  for (uint32_t r = 1; r + 1 < rows; ++r) {
    for (uint32_t c = 1; c + 1 < cols; ++c) {
      const uint16_t v = a(r, c);
      if (v < 800 || v > 4090) ++bad_normal;
      const uint32_t d = abs_diff(v, b(r, c));
      if (d < 200 || d > 1000) ++bad_minus;
      if (r == 1) YK_DLOGD("diff: %d..", d);
    }
  }
  YK_DLOGI("usBadCntNormalDac = %d, usBadCntMinusDac = %d, usAnnormalPoints = %d", bad_normal, bad_minus, abnormal);
  // A count equal to the limit still passes: with a limit of 200, 201 pixels are needed to fail.
  const bool fail = abnormal > limits.bad_limit || bad_normal > limits.bad_limit || bad_minus > limits.bad_limit;
  return fail ? -1 : 0;
}

}  // namespace

// A non-zero mode expects the scratch register's reset value 0x7F and writes nothing, so it passes
// only before mode 0 has written there. Mode 0 writes 0x3A and reads it back.
int sx41xx_register_test(uint8_t mode) {
  sx41xx_wakeup();
  const uint8_t before = sx41xx_sfr_read(SX41XX_SFR_SCRATCH);
  if (mode != 0) {
    YK_DLOGD("reset read ucAddr %x = %x", SX41XX_SFR_SCRATCH, before);
    return before == 0x7F ? 0 : -1;
  }
  YK_DLOGD("read ucAddr %x = %x", SX41XX_SFR_SCRATCH, before);
  sx41xx_sfr_write(SX41XX_SFR_SCRATCH, 0x3A);
  const uint8_t after = sx41xx_sfr_read(SX41XX_SFR_SCRATCH);
  YK_DLOGD("write read ucAddr %x = %x", SX41XX_SFR_SCRATCH, after);
  return after == 0x3A ? 0 : -1;
}

int sx41xx_spi_test() {
  int ret = YK_ERR_IO;
  for (int attempt = 1; attempt <= 8; ++attempt) {
    yk_util_msleep(6);
    sx41xx_wakeup();
    if (sx41xx_chipid_get() == sx41xx_sub_id) {
      ret = 0;
      break;
    }
    if (attempt < 8) YK_DLOGD("Get chipid failed, try again(%d/%d).", attempt, 6);
  }
  // Runs after success and failure alike, because the wake calls above took the chip out of its
  // mode.
  sx41xx_device_mode_restore();
  return ret;
}

int sx41xx_dead_pixel_test(uint8_t mode) {
  (void)mode;
  YK_DLOGI("dead pixel test start...");
  const dead_pixel_limits limits = dead_pixel_params();
  // Off for both scans and set to 1 again on each way out, the early returns included; a new
  // return needs the same line.
  Sx41xx_cfg.tx_on = 0;
  int ret = 0;
  {
    test_image normal;
    if (!normal) {
      YK_DLOGE("pDataNormalDac malloc failed.");
      Sx41xx_cfg.tx_on = 1;
      return YK_ERR_NO_MEMORY;
    }
    test_image minus;
    if (!minus) {
      YK_DLOGE("pDataMinusDac malloc failed");
      Sx41xx_cfg.tx_on = 1;
      return YK_ERR_NO_MEMORY;
    }
    // A scan that could not start leaves nothing to judge.
    if (normal.scan(0) != 0 || minus.scan(Sx41xx_cfg.Dac_Minus) != 0) {
      YK_DLOGE("special scan failed, dac: %d, minus: %d", sx41xx_state.img_dac, Sx41xx_cfg.Dac_Minus);
      ret = -1;
    } else {
      ret = judge_dead_pixels(normal, minus, limits);
    }
  }
  Sx41xx_cfg.tx_on = 1;
  return ret;
}

// Counts the inner pixels that lie more than 1600 from their own average. With an average of 2000
// those are values below 400 or above 3600. Up to 30 are accepted and 31 fail. One scan is enough,
// and tx_on stays as configured.
int sx41xx_checker_board_test() {
  test_image img;
  if (!img) {
    YK_DLOGE("pData malloc failed.");
    return YK_ERR_NO_MEMORY;
  }
  if (img.scan(0) != 0) return -1;
  const uint32_t rows = sx41xx_sensor_area.rows, cols = sx41xx_sensor_area.columns;
  if (rows < 3 || cols < 3) return 0;
  uint64_t sum = 0;
  uint32_t inner = 0;
  for (uint32_t r = 1; r + 1 < rows; ++r)
    for (uint32_t c = 1; c + 1 < cols; ++c) {
      sum += img(r, c);
      ++inner;
    }
  const uint32_t average = static_cast<uint32_t>(sum / inner);
  uint32_t bad = 0;
  for (uint32_t r = 1; r + 1 < rows; ++r)
    for (uint32_t c = 1; c + 1 < cols; ++c)
      if (abs_diff(img(r, c), average) > 1600) ++bad;
  YK_DLOGI("'usAvgbadCnt = %d", bad);
  return bad > 30 ? -1 : 0;
}
