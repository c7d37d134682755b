#define LOG_TAG "zarvotech:fw"
#include "chips/mx4148/mx4148.h"

#include <array>

#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/spi.h"
#include "yk_ta/solution/zoda/util.h"

mx4148_reg_t REG4148;
mx4148_nav_cfg_t Mx4148_nav_cfg;
uint8_t MX4148_INIT_RE_CHECK = 0;
yk_device_t mx4148_device;

namespace {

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

int mx4148_wm_switch(uint8_t index) {
  if (index >= MX4148_WM_COUNT) {
    YK_DLOGI("'%s' Cmd Error.", __func__);
    return -1;
  }
  const uint32_t length = index == MX4148_WM_WAKE_BYTE ? 1 : 3;
  yk_spi_write_buf(WORK_MODES[index].data(), length);
  yk_util_msleep(1);
  return 0;
}

uint16_t mx4148_chipid_get() { return mx4148_sram_read(MX4148_SRAM_CHIP_ID); }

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

void mx4148_int_enable(uint8_t index) {
  if (!int_index_ok(index)) return;
  const uint16_t enabled = mx4148_sram_read(MX4148_SRAM_INT_ENABLE);
  mx4148_sram_write(MX4148_SRAM_INT_ENABLE, static_cast<uint16_t>(enabled | mx4148_int_bit[index]));
}

void mx4148_sfr_timer_period_set(uint32_t period) {
  const uint32_t q = period < 104 ? period : 104;
  mx4148_sfr_write(MX4148_SFR_TIMER_PERIOD, static_cast<uint8_t>((q * 10000) >> 12));
}

void mx4148_sfr_timer_enable(int on) { mx4148_sfr_write(MX4148_SFR_TIMER_EN, on != 0 ? 1 : 0); }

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

int mx4148_wakeup_and_sleep() {
  mx4148_wakeup();
  mx4148_wm_switch(MX4148_WM_SLEEP);
  return 0;
}

uint16_t mx4148_bits_set(uint16_t word, uint8_t high, uint8_t low, uint32_t field) {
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

int mx4148_Mode_Init_Sram_Check(uint16_t address, uint16_t expected) {
  if (MX4148_INIT_RE_CHECK != 1) return 0;
  const uint16_t read = mx4148_sram_read(address);
  if (read == expected) return 0;
  YK_DLOGE("%s usReadData:0x%X usSramCheckData:0x%X", __func__, read, expected);
  MX4148_INIT_RE_CHECK = 2;
  return -1;
}

int mx4148_soft_reset_chip() {
  YK_DENTER();
  mx4148_wm_switch(MX4148_WM_WAKE_FIRST);
  mx4148_wm_switch(MX4148_WM_SOFT_RESET);
  yk_util_msleep(5);
  mx4148_sfr_write(MX4148_SFR_SPI_MODE, 1);
  YK_DLEAVE();
  return 0;
}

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

int __mx4148_init__() {
  YK_DENTER();
  mx4148_param_reset(1);
  mx4148_device.probe_id = mx4148_probe_id;
  REG4148.fdt_min_base = 0;
  const int ret = yk_device_register(&mx4148_device);
  YK_DLEAVE();
  return ret;
}
