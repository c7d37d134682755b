// Brings the sensor into image mode over SRAM words and runs its scans. A scan passes through mode
// set-up, work mode switch, start bit, FIFO read and clearing of the data flag, in that order. Two
// shared markers, mx4132_fdt_param and REG4132.img_mode_inited, decide how much of the set-up is
// repeated, so code that changes mode or resets the chip has to keep them true. The special scans
// reuse this path and override the DAC field between set-up and start.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4132/afe.h"

#include <cstring>

#include "base/codec.h"
#include "chips/mx4132/mx4132.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

// Stored in mx4132_fdt_param to mark that the last set-up was image mode.
constexpr uint8_t SETUP_IMAGE = 0xA3;
constexpr int SCAN_STATE_POLLS = 10;
constexpr uint16_t IMG_DAC_WORD = 0xFC80;

// Work mode 3 or 4, then wait (bounded) for the chip to show the scan state;
// the start bit goes in whether or not it did.
void start_bit_after_mode(uint8_t work_mode, uint8_t state) {
  mx4132_wm_switch(work_mode);
  for (int i = 0; i < SCAN_STATE_POLLS; ++i) {
    if (mx4132_sys_work_mode_get() == state) break;
  }
  // Only bit 0 changes, so the scan-control word from the set-up survives: 0x4FFE becomes 0x4FFF.
  mx4132_setup_field(MX4132_SRAM_SCAN_CTRL, 0, 0, 1);
  yk_util_msleep(1);
}

}  // namespace

void mx4132_setup_write(uint16_t address, uint16_t value) {
  mx4132_sram_write(address, value);
  // The switch latches: after one mismatch it holds 2, and later writes are no longer read back
  // until it is set to 1 again.
  if (MX4132_INIT_RE_CHECK != 1) return;
  const uint16_t read = mx4132_sram_read(address);
  if (read != value) {
    YK_DLOGE("usReadData:0x%X, usSramCheckData:0x%X", read, value);
    MX4132_INIT_RE_CHECK = 2;
  }
}

uint16_t mx4132_setup_field(uint16_t address, uint8_t high, uint8_t low, uint32_t field) {
  const uint16_t word = mx4132_bits_set(mx4132_sram_read(address), high, low, field);
  // The scan start bit clears itself on the chip: it is never read back.
  if (address == MX4132_SRAM_SCAN_CTRL && (word & 1u) != 0) {
    mx4132_sram_write(address, word);
  } else {
    mx4132_setup_write(address, word);
  }
  return word;
}

uint16_t mx4132_setup_fields(uint16_t address, uint8_t high1, uint8_t low1, uint32_t field1, uint8_t high2,
                             uint8_t low2, uint32_t field2) {
  // Both fields are merged before the write, so the chip never runs with one new and one old
  // field.
  const uint16_t word =
      mx4132_bits_set(mx4132_bits_set(mx4132_sram_read(address), high1, low1, field1), high2, low2, field2);
  mx4132_setup_write(address, word);
  return word;
}

void mx4132_scan_rate_set(uint32_t r1806, uint32_t r180a_hi, uint32_t r180a_lo, uint32_t r180b_hi, uint32_t r180b_lo) {
  mx4132_setup_field(MX4132_SRAM_RATE_1806, 13, 7, r1806);
  mx4132_setup_fields(MX4132_SRAM_RATE_180A, 13, 7, r180a_hi, 6, 0, r180a_lo);
  mx4132_setup_fields(MX4132_SRAM_RATE_180B, 13, 7, r180b_hi, 6, 0, r180b_lo);
}

// Puts 9 and 3 into 0x180A, which makes its low 14 bits 0x483, and 4 and 8 into 0x180B, which
// makes them 0x208.
void mx4132_Set_Scan_Rate_2M() { mx4132_scan_rate_set(9, 9, 3, 4, 8); }

void mx4132_img_mode_init(uint8_t nav) {
  mx4132_wakeup();
  // Has to come before the early returns: a special scan leaves a lowered DAC in this word, and
  // the next normal scan gets its value back here.
  mx4132_setup_write(MX4132_SRAM_DAC, mx4132_bits_set(IMG_DAC_WORD, 6, 0, REG4132.S_DAC_Auto));
  mx4132_last_dac = REG4132.S_DAC_Auto;
  if (nav == 0) {
    mx4132_setup_write(MX4132_SRAM_SCAN_CTRL, 0x4FFE);
  } else {
    mx4132_setup_field(MX4132_SRAM_SCAN_CTRL, 14, 1, 0x12AA);
  }
  // This return also skips the one-time block below, so after a chip reset the marker must no
  // longer hold SETUP_IMAGE.
  if (mx4132_fdt_param == SETUP_IMAGE) {
    YK_DLOGD("'%s last mode is image mode RETURN", __func__);
    return;
  }
  mx4132_fdt_param = SETUP_IMAGE;

  const uint8_t sel = Mx4132_cfg.img_sel_1804;
  // The selector fills bits 1..0, bit 3 is set for selectors above 1 and bit 13 is always set.
  // Selector 2 gives 0x27CA.
  uint16_t mode = mx4132_bits_set(0x07C0, 1, 0, sel);
  mode = mx4132_bits_set(mode, 3, 3, sel > 1 ? 1 : 0);
  mx4132_setup_write(MX4132_SRAM_MODE, mx4132_bits_set(mode, 13, 13, 1));
  mx4132_Set_Scan_Rate_2M();
  // The field holds the count less one: 4 integrations give 3 << 5 | 1 = 0x61. The count must be
  // at least 1, as 0 - 1u wraps to all ones.
  uint16_t inte = mx4132_bits_set(1, 13, 5, static_cast<uint32_t>(Mx4132_cfg.IMG_Inte_Times - 1u));
  if (Mx4132_cfg.fdt_four_blocks != 0) inte = mx4132_bits_set(inte, 4, 4, 0);
  mx4132_setup_write(MX4132_SRAM_INTE, inte);
  mx4132_setup_write(MX4132_SRAM_VARIANT_1887, Mx4132_cfg.fdt_four_blocks != 0 ? 2 : 0);

  // Reached with the flag set when another mode ran since the last image set-up but no reset
  // happened; the mode words above were needed, the rest still stands.
  if (REG4132.img_mode_inited == 1) {
    YK_DLOGD("'%s last mode is fdt mode RETURN", __func__);
    return;
  }
  mx4132_setup_fields(MX4132_SRAM_ONCE_1805, 4, 4, 0, 7, 5, 0);
  mx4132_setup_field(MX4132_SRAM_ONCE_1811, 9, 0, 0x1FE);
  mx4132_int_enable(mx4132_int::e_Int_DATA);
  mx4132_int_enable(mx4132_int::e_Int_AFE);
  REG4132.img_mode_inited = 1;
  mx4132_sfr_timer_period_set(100);
  mx4132_sfr_timer_value_set(2000);
  YK_DLOGD("'%s power on or ESD revert initial RETURN", __func__);
}

int mx4132_img_scan_start(uint8_t nav) {
  mx4132_img_mode_init(nav);
  // The requested work mode and the state polled for have to belong together, or the poll runs to
  // its bound.
  start_bit_after_mode(nav != 0 ? MX4132_WM_NAV : MX4132_WM_IMAGE,
                       nav != 0 ? MX4132_WORK_MODE_NAV : MX4132_WORK_MODE_IMAGE);
  return 0;
}

int mx4132_img_scan_end() {
  mx4132_int_flag_clear(mx4132_int_bit[mx4132_int::e_Int_DATA]);
  return 0;
}

int mx4132_img_scan_read(uint8_t* buf, uint32_t frames) {
  if (buf == nullptr) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NULL_POINTER));
    return YK_ERR_NULL_POINTER;
  }
  mx4132_img_scan_start(0);
  mx4132_image_read(buf, frames);
  mx4132_img_scan_end();
  return 0;
}

void mx4132_frame_to_host(const uint8_t* raw, uint16_t* out) {
  for (int i = 0; i < MX4132_PIXELS; ++i) out[i] = yk_get_be16(raw + 2 * i);
}

int mx4132_img_scan_host(uint16_t* out) {
  // A raw frame takes 10240 bytes of stack. Under mx4132_capture_image two more pixel arrays of
  // that size are live, about 30 KB in all.
  uint8_t raw[MX4132_FRAME_BYTES];
  const int ret = mx4132_img_scan_read(raw, 1);
  mx4132_frame_to_host(raw, out);
  return ret;
}

int mx4132_Special_img_scan_start(uint8_t dac) {
  mx4132_img_mode_init(0);
  // Must follow the set-up, which writes S_DAC_Auto into the same seven bits. mx4132_last_dac
  // keeps the automatic value.
  const uint16_t written = mx4132_setup_field(MX4132_SRAM_DAC, 6, 0, dac);
  const uint16_t read = mx4132_sram_read(MX4132_SRAM_DAC);
  if (read != written) YK_DLOGD("'%s DAC word 0x%x read back as 0x%x", __func__, written, read);
  start_bit_after_mode(MX4132_WM_IMAGE, MX4132_WORK_MODE_IMAGE);
  return 0;
}

int mx4132_Special_img_data_get(uint8_t* buffer, uint8_t set_dac) {
  YK_DLOGD("'%s ENTER", __func__);
  if (buffer == nullptr) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NULL_POINTER));
    return YK_ERR_NULL_POINTER;
  }
  // Keeps the subtraction below at 1 or more: with S_DAC_Auto 40, a set_dac of 10 scans at 30, and
  // 40 or more is refused before it could reach 0 or wrap.
  if (set_dac >= REG4132.S_DAC_Auto) {
    // Without a scan the FIFO only holds an old frame: hand back none.
    YK_DLOGE("%s SETDAC TOO SMALL S_DAC_Auto:%d  SetDac:%d", __func__, REG4132.S_DAC_Auto, set_dac);
    std::memset(buffer, 0, MX4132_FRAME_BYTES);
    return YK_ERR_BAD_PARAMS;
  }
  mx4132_Special_img_scan_start(static_cast<uint8_t>(REG4132.S_DAC_Auto - set_dac));
  mx4132_image_read(buffer, 1);
  mx4132_img_scan_end();
  YK_DLOGD("'%s RETURN", __func__);
  return 0;
}

int mx4132_read_sensor_data() {
  YK_DENTER();
  YK_DLEAVE();
  return 0;
}

int mx4132_read_image(uint8_t* record) {
  if (record == nullptr) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NULL_POINTER));
    return YK_ERR_NULL_POINTER;
  }
  mx4132_img_scan_read(record + 8, 1);
  return 0;
}
