#define LOG_TAG "zarvotech:fw"
#include "chips/mx4132/mx4132.h"

#include <array>

#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"

mx4132_reg_t REG4132;
uint8_t mx4132_fdt_param = 0xA0;
uint8_t mx4132_last_dac = 0xAA;
uint8_t mx4132_last_cal = 0xAA;
uint8_t mx4132_smic_flag = 0;
mx4132_cfg_t Mx4132_cfg;
yk_device_t mx4132_device;

namespace {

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

constexpr uint16_t SHIFTED_CHIP_ID = static_cast<uint16_t>(MX4132_CHIP_ID << 1);
constexpr int SHIFT_RETRIES = 3;
constexpr int SPI_MODE_ATTEMPTS = 4;
constexpr int PROBE_TRIES = 3;
constexpr int FOUNDRY_READS = 10;

// The enable routines index the bit table; refuse what lies outside it.
bool int_index_ok(uint8_t index) {
  if (index < mx4132_int::e_Int_COUNT) return true;
  YK_DLOGE("interrupt index %d out of range", index);
  return false;
}

}  // namespace

int mx4132_wm_switch(uint8_t index) {
  if (index >= MX4132_WM_COUNT) return -1;
  const uint32_t length = index == MX4132_WM_WAKE_BYTE ? 1 : 3;
  yk_spi_write_buf(WORK_MODES[index].data(), length);
  if (index != MX4132_WM_WAKE_SECOND) yk_util_msleep(1);
  return 0;
}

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
  for (int retry = 1; retry <= SHIFT_RETRIES && id == SHIFTED_CHIP_ID; ++retry) {
    YK_DLOGE("The chip_id is shifted, config spi mode and try again(%d/%d).", retry, SHIFT_RETRIES);
    mx4132_config_spi_mode(1);
    id = mx4132_sram_read(MX4132_SRAM_CHIP_ID);
  }
  return id;
}

int mx4132_check_communication(int wait) {
  if (wait != 0) yk_util_msleep(20);
  for (int i = 0; i < 3; ++i) {
    const uint16_t id = mx4132_chipid_get();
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
  const uint16_t enabled = mx4132_sram_read(MX4132_SRAM_INT_ENABLE);
  mx4132_sram_write(MX4132_SRAM_INT_ENABLE, static_cast<uint16_t>(enabled | mx4132_int_bit[index]));
}

void mx4132_int_disable(uint8_t index) {
  if (!int_index_ok(index)) return;
  const uint16_t enabled = mx4132_sram_read(MX4132_SRAM_INT_ENABLE);
  mx4132_sram_write(MX4132_SRAM_INT_ENABLE, static_cast<uint16_t>(enabled & ~mx4132_int_bit[index]));
}

void mx4132_sfr_timer_period_set(uint32_t period) {
  const uint32_t q = period < 104 ? period : 104;
  mx4132_sfr_write(MX4132_SFR_TIMER_PERIOD, static_cast<uint8_t>((q * 10000) >> 12));
}

void mx4132_sfr_timer_enable(int on) { mx4132_sfr_write(MX4132_SFR_TIMER_EN, on != 0 ? 1 : 0); }

void mx4132_sfr_timer_value_set(uint16_t value) {
  mx4132_sfr_timer_enable(0);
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

int mx4132_wakeup() {
  mx4132_wm_switch(MX4132_WM_WAKE_FIRST);
  if (mx4132_sys_work_mode_get() != MX4132_WORK_MODE_IDLE) mx4132_wm_switch(MX4132_WM_IDLE);
  mx4132_wm_switch(MX4132_WM_WAKE_SECOND);
  return 0;
}

int mx4132_enter_sleep() {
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
  const uint32_t width_mask = (1u << (high - low + 1)) - 1u;
  if (field > width_mask) {
    YK_DLOGW("field 0x%x does not fit bits %d..%d, cut to 0x%x", static_cast<unsigned>(field), high, low,
             static_cast<unsigned>(field & width_mask));
  }
  const uint32_t mask = width_mask << low;
  return static_cast<uint16_t>((word & ~mask) | ((field & width_mask) << low));
}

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
  YK_DLOGE("'%s'can not get nolmal IC TYPE REG reg_value:%x  flag:%x", __func__, value, mx4132_smic_flag);
}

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
  mx4132_config_spi_mode(1);
  YK_DLEAVE();
  return 0;
}

uint16_t mx4132_probe_id() {
  YK_DENTER();
  mx4132_config_spi_mode(1);
  for (int i = 0; i < PROBE_TRIES; ++i) {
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
  mx4132_device.probe_id = mx4132_probe_id;
  const int ret = yk_device_register(&mx4132_device);
  YK_DLEAVE();
  return ret;
}
