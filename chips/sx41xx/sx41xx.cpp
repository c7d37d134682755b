#define LOG_TAG "zarvotech:sx41xx:core"
#include "chips/sx41xx/sx41xx.h"

#include <array>
#include <cstring>

#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"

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

namespace {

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

constexpr chip_params CHIPS[] = {
    {0x4164, 0, 76, 30, 100, 10, 20, 12, 250, 24, 140, 20, 1, 25, 3, 300, 255, 24, 7, 148, 122},
    {0x4164, 1, 76, 30, 100, 10, 20, 12, 250, 24, 140, 20, 1, 22, 4, 300, 255, 14, 10, 95, 112},
    {0x4156, 0, 12, 0, 0, 10, 20, 15, 200, 45, 112, 15, 0, 7, 4, 270, 127, 11, 10, 60, 65},
    {0x4133, 0, 8, 0, 0, 20, 40, 10, 55, 30, 112, 15, 0, 10, 4, 270, 127, 11, 10, 60, 68},
};

const chip_params* find_chip(uint16_t chip_id, uint8_t variant) {
  for (const chip_params& c : CHIPS) {
    if (c.chip_id == chip_id && (chip_id != 0x4164 || c.variant == (variant != 0 ? 1 : 0))) return &c;
  }
  return nullptr;
}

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

void set_chip_cfg(const chip_params& p) {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  c.fdt_inte = p.fdt_inte;
  if (p.fdt_scan_hz != 0) c.fdt_scan_hz = p.fdt_scan_hz;
  if (p.fdt_gesture_scan_hz != 0) c.fdt_gesture_scan_hz = p.fdt_gesture_scan_hz;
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
  c.nav_pixels = static_cast<uint16_t>(sx41xx_sensor_area.columns * p.nav_regions);
  c.nav_pixel_thr = p.nav_pixel_thr;
  c.dac_max = p.dac_max;
  c.Dac_Minus = p.Dac_Minus;
  c.fdt_dcos = p.fdt_dcos;
  sx41xx_state.img_dac = sx41xx_state.img_dac_default = p.img_dac;
  sx41xx_state.fdt_dac = sx41xx_state.fdt_dac_default = p.fdt_dac;
}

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

uint8_t otp(uint8_t address) { return sx41xx_otp_efuse_read(sx41xx_foundry, address); }

void out_of_range(int which, uint8_t option, uint8_t value) {
  YK_DLOGW("P%d value %d does not fit %s, use default value", which, value, OPTION_NAMES[option]);
}

// Option number (3 bits) with its value; which is 1 or 2 for the log.
void apply_option(int which, uint8_t option, uint8_t value) {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  switch (option) {
    case 0:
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
      sx41xx_state.img_dac = sx41xx_state.img_dac_default = value;
      break;
    case 4:
      c.FDT_BASE_REDUCE = value;
      break;
    case 5:
      c.img_dcos = static_cast<uint8_t>(value >> 4);
      c.fdt_dcos = static_cast<uint8_t>(value & 0x0F);
      break;
    case 6:
      c.SX41XX_FDT_DELT_DOWN_LO = value;
      break;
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

int sx41xx_wm_switch(uint8_t index) {
  if (index >= SX41XX_WM_COUNT) return -1;
  const uint32_t length = index == SX41XX_WM_WAKE_BYTE ? 1 : 3;
  yk_spi_write_buf(WORK_MODES[index].data(), length);
  if (index != SX41XX_WM_WAKE_SECOND) yk_util_msleep(1);
  return 0;
}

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
  const uint32_t q = period < 104 ? period : 104;
  sx41xx_sfr_write(SX41XX_SFR_TIMER_PERIOD, static_cast<uint8_t>((q * 10000) >> 12));
}

void sx41xx_sfr_timer_enable(int on) { sx41xx_sfr_write(SX41XX_SFR_TIMER_EN, on != 0 ? 1 : 0); }

void sx41xx_sfr_timer_value_set(uint16_t value) {
  sx41xx_sfr_timer_enable(0);
  if (value & 0x8000u) {
    sx41xx_sfr_write(SX41XX_SFR_TIMER_HI, 0x7F);
    sx41xx_sfr_write(SX41XX_SFR_TIMER_LO, 0xFF);
  } else {
    sx41xx_sfr_write(SX41XX_SFR_TIMER_HI, static_cast<uint8_t>(value >> 8));
    sx41xx_sfr_write(SX41XX_SFR_TIMER_LO, static_cast<uint8_t>(value & 0xFF));
  }
  sx41xx_sfr_timer_enable(1);
}

void sx41xx_reg1a06_set(uint8_t value) {
  sx41xx_sram_write(SX41XX_SRAM_IMAGE_MODE, static_cast<uint16_t>((value << 8) | 0x13));
}

uint8_t sx41xx_sys_work_mode_get() { return sx41xx_sfr_read(SX41XX_SFR_WORK_MODE); }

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

int sx41xx_wakeup_and_sleep() {
  sx41xx_wakeup();
  sx41xx_wm_switch(SX41XX_WM_SLEEP);
  return 0;
}

uint16_t sx41xx_bits_set(uint16_t word, uint8_t high, uint8_t low, uint32_t field) {
  if (high > 15 || low > high) {
    YK_DLOGE("bad bit range %d..%d", high, low);
    return word;
  }
  const uint32_t width_mask = (1u << (high - low + 1)) - 1u;
  if (field > width_mask) {
    YK_DLOGW("field 0x%x does not fit bits %d..%d, cut to 0x%x", static_cast<unsigned>(field), high, low,
             static_cast<unsigned>(field & width_mask));
  }
  const uint32_t mask = width_mask << low;
  return static_cast<uint16_t>((word & ~mask) | ((field & width_mask) << low));
}

void sx41xx_param_reset() {
  sx41xx_state.img_mode_inited = 0;
  sx41xx_state.fdt_mode_inited = 0;
  sx41xx_state.nav_regs_stale = 0;
  sx41xx_state.fdt_direction = 0;
  sx41xx_fdt_param = 0xA0;
}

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

void sx41xx_get_otp_efuse_paras() {
  const uint8_t m = otp(OTP_MARK);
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
  if (dac_minus >= 1 && dac_minus <= 62) c.Dac_Minus = dac_minus;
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
  apply_option(1, p1, v1);
  apply_option(2, p2, v2);
  YK_DLOGD("Dac_Minus:%d, fdt_inte:%d, img_inte:%d, P1=%s(%d), V1=%d, P2=%s(%d), V2=%d", c.Dac_Minus, c.fdt_inte,
           c.img_inte, OPTION_NAMES[p1], p1, v1, OPTION_NAMES[p2], p2, v2);
}

int sx41xx_mode_init_sram_check(uint16_t address, uint16_t expected) {
  if (sx41xx_init_re_check != 1) return 0;
  const uint16_t read = sx41xx_sram_read(address);
  if (read == expected) return 0;
  YK_DLOGE("adddress: 0x%4x usReadData: 0x%X usSramCheckData: 0x%X", address, read, expected);
  sx41xx_init_re_check = 2;
  return -1;
}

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
  const uint8_t v = static_cast<uint8_t>((sx41xx_sram_read(SX41XX_SRAM_FOUNDRY) >> 2) & 0x3F);
  uint32_t kind = SX41XX_FOUNDRY_UNKNOWN;
  if (sx41xx_chip_id == 0x4164) {
    if (sx41xx_sub_id == 0x4172) {
      kind = v == 0x13 ? SX41XX_FOUNDRY_DB : SX41XX_FOUNDRY_SMIC;
    } else if (sx41xx_sub_id == 0x4180) {
      kind = v == 0 ? SX41XX_FOUNDRY_DB : v == 0x17 ? SX41XX_FOUNDRY_NEXCHIP : SX41XX_FOUNDRY_UNKNOWN;
    } else {
      kind = SX41XX_FOUNDRY_SMIC;
    }
  } else if (sx41xx_chip_id == 0x4156) {
    kind = v == 0x13 ? SX41XX_FOUNDRY_DB : v == 0x17 ? SX41XX_FOUNDRY_NEXCHIP : SX41XX_FOUNDRY_UNKNOWN;
  } else if (sx41xx_chip_id == 0x4133) {
    kind = v == 0x13 ? SX41XX_FOUNDRY_DB : SX41XX_FOUNDRY_UNKNOWN;
  }
  sx41xx_foundry = kind;
  if (kind == SX41XX_FOUNDRY_UNKNOWN) {
    YK_DLOGW("unknow foundry, check it later");
    sx41xx_foundry_probe(2);
  }
  YK_DLOGD("Got foundry: %s", sx41xx_foundry_name[sx41xx_foundry < 4 ? sx41xx_foundry : 0]);
}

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
      case 0x4172:
      case 0x4180:
        sx41xx_sub_id = sx41xx_chip_id;
        sx41xx_chip_id = 0x4164;
        break;
      default:
        YK_DLOGW("got undesired device id: 0x%04x", sx41xx_chip_id);
        sx41xx_chip_id = 0;
        continue;
    }
    sx41xx_device.info.probed_chip_id = sx41xx_chip_id;
    YK_DLEAVE();
    return sx41xx_chip_id;
  }
  YK_DLEAVE();
  return 0;
}

void sx41xx_free_memory() {
  release(&sx41xx_state.base);
  release(&sx41xx_state.frame);
  release(&sx41xx_state.nav[0]);
  release(&sx41xx_state.nav[1]);
  release(&sx41xx_state.saved_image);
}

int sx41xx_free_chip() {
  YK_DENTER();
  sx41xx_free_memory();
  YK_DLEAVE();
  return 0;
}

int __sx41xx_init__() {
  YK_DENTER();
  sx41xx_param_reset();
  sx41xx_device.probe_id = sx41xx_probe_id;
  sx41xx_device.free_chip = sx41xx_free_chip;
  const int ret = yk_device_register(&sx41xx_device);
  YK_DLEAVE();
  return ret;
}
