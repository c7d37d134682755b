// Runs the chip's finger detection on a few sensor blocks, each compared with a stored base, and
// calibrates and health-checks that detection. A scan starts with the mode set-up, which brings
// the chip's registers in line with the shared state; a manual scan then reads raw values, while
// an automatic one writes a base and leaves the chip to raise an interrupt. Calibration first
// finds the DAC with the transmitter off, then derives the bases from the lowest readings. The ESD
// routines compare registers, bases and fresh readings with that state, and recovery drops the
// set-up marks so that everything is programmed again.
#define LOG_TAG "zarvotech:sx41xx:fdt"
#include "chips/sx41xx/fdt.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/codec.h"
#include "chips/sx41xx/afe.h"
#include "chips/sx41xx/sx41xx.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

sx41xx_fdt_state_t sx41xx_fdt;
// Judged by sx41xx_fdt_auto_dac_update with the transmitter off; a calibration with it on can
// clear the mark but not set it.
uint8_t sx41xx_sensor_damaged = 0;

namespace {

constexpr uint16_t SRAM_DAC = 0x1801;
constexpr uint16_t SRAM_SCAN_CTRL = 0x1800;
constexpr uint16_t SRAM_MODE = 0x1804;
constexpr uint16_t SRAM_INTE = 0x1808;
constexpr uint16_t SRAM_CAL = 0x180C;
constexpr uint16_t SRAM_TX = 0x1812;
constexpr uint16_t SRAM_FDT_DELTA = 0x1880;
constexpr uint16_t SRAM_FDT_CTRL = 0x1881;
constexpr uint16_t SRAM_FDT_UP_BLOCKS = 0x1884;
constexpr uint16_t SRAM_FDT_MANUAL = 0x1885;
constexpr uint16_t SRAM_OPEN_SHORT_CMD = 0x1817;
constexpr uint16_t SRAM_OPEN_SHORT_RESULT = 0x1818;
// The block average that the DAC search tries to cross.
constexpr int TARGET = 700;
constexpr int DAC_TRIES = 51;
constexpr int STABLE_ATTEMPTS = 5;
constexpr uint16_t RAW_MAX = 1023;
constexpr int NOISE_WINDOW = 99;
constexpr int IRQ_POLLS = 21;
constexpr uint8_t GATE_OPEN = 0x5A;

const char* dir_name(uint8_t direction) { return direction == SX41XX_FDT_DOWN_DETECT ? "down" : "up"; }

uint16_t raw_addr() { return sx41xx_chip_id == 0x4133 ? 0xE8 : 0xB8; }
uint16_t base_addr() { return sx41xx_chip_id == 0x4133 ? 0xE0 : 0xB0; }

// tx_on is only a field in memory until this word is written, so code that changes it must start a
// scan through the mode set-up, or write the word itself as sx41xx_fdt_manual_for_esd_chk does.
uint16_t tx_word() {
  uint16_t w = sx41xx_bits_set(0x4209, 14, 14, Sx41xx_cfg.tx_on != 0 ? 1 : 0);
  if (sx41xx_chip_id == 0x4164) {
    // The chip's own copy of its trim, from the serial-number OTP bytes.
    w = sx41xx_bits_set(w, 13, 7, sx41xx_device.info.serial_number[0] & 0x7Fu);
    w = sx41xx_bits_set(w, 6, 0, sx41xx_device.info.serial_number[1] & 0x7Fu);
  }
  return w;
}

bool gesture_mode() { return sx41xx_device_mode == YK_DEVICE_MODE_GESTURE; }

// One manual-scan round: manual mode, work mode 2, trigger, up to 5 polls.
bool manual_round() {
  // Automatic detection clears bit 1, so manual mode has to be restored here before the trigger.
  const uint16_t ctrl = sx41xx_sram_read(SRAM_FDT_CTRL);
  if ((ctrl & 0x0002) == 0) sx41xx_sram_write(SRAM_FDT_CTRL, static_cast<uint16_t>(ctrl | 0x0002));
  sx41xx_wm_switch(SX41XX_WM_FDT);
  sx41xx_sram_write(SRAM_FDT_MANUAL, 1);
  for (int poll = 0; poll < 5; ++poll) {
    // The flag is cleared once seen, so that the next round can't take it for its own completion.
    if ((sx41xx_int_flag_get() & sx41xx_int_bit[sx41xx_int::e_Int_FDT_MANUAL]) != 0) {
      sx41xx_int_flag_clear(sx41xx_int_bit[sx41xx_int::e_Int_FDT_MANUAL]);
      return true;
    }
    yk_util_msleep(1);
  }
  return false;
}

// Triggers afresh after each round that times out. Five rounds of five polls give up to 25 polls
// before -1 is returned.
int manual_rounds(const char* restart_text) {
  for (int round = 0; round < 5; ++round) {
    if (manual_round()) return 0;
    YK_DLOGE("%s", restart_text);
  }
  return -1;
}

// Covers the block words only; the remaining base words are written as zero and stay outside the
// CRC.
uint16_t base_crc(const uint16_t* base) { return sx41xx_crc16_words(base, SX41XX_FDT_BLOCKS); }

// Four readings of 1023 add up to 4092, well within 16 bits. The division drops the fraction.
uint16_t average4(const uint16_t v[SX41XX_FDT_BLOCKS]) {
  uint16_t sum = 0;
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) sum = static_cast<uint16_t>(sum + v[i]);
  return static_cast<uint16_t>(sum / SX41XX_FDT_BLOCKS);
}

// Passes through the mode set-up each time, so a DAC, tx_on or calibration flag changed just
// before the call applies to this reading.
void scan_raw(uint16_t raw[SX41XX_FDT_BLOCKS]) {
  sx41xx_fdt_manual_start();
  sx41xx_fdt_read_raw(raw);
}

// Re-arms automatic detection in the last direction.
void rearm_by_direction() {
  // fdt_direction is recorded by sx41xx_fdt_auto_start; manual scans in between leave it alone.
  sx41xx_fdt_auto_start(sx41xx_state.fdt_direction == 1 ? SX41XX_FDT_DOWN_DETECT : SX41XX_FDT_UP_DETECT);
}

}  // namespace

int sx41xx_fdt_read_raw(uint16_t raw[SX41XX_FDT_BLOCKS]) {
  // The two bytes beyond the block words leave room for the CRC and are not passed to the caller.
  // The words are converted whatever the read returns, so the result tells whether they can be
  // used.
  uint8_t bytes[SX41XX_FDT_BLOCKS * 2 + 2] = {};
  const int ret = sx41xx_sram_read_bulk_withcrc(raw_addr(), bytes, sizeof bytes);
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) raw[i] = yk_get_be16(bytes + 2 * i);
  return ret;
}

int sx41xx_fdt_write_base(const uint16_t base[SX41XX_FDT_BASE_WORDS]) {
  uint8_t bytes[SX41XX_FDT_BASE_WORDS * 2];
  for (int i = 0; i < SX41XX_FDT_BASE_WORDS; ++i) yk_put_be16(bytes + 2 * i, base[i]);
  // The base area is written between opening and closing this gate. It is closed after a failed
  // write too, and the write's own result is returned.
  sx41xx_sfr_write(SX41XX_SFR_FDT_BASE_GATE, GATE_OPEN);
  const int ret = sx41xx_sram_write_bulk(base_addr(), bytes, sizeof bytes);
  sx41xx_sfr_write(SX41XX_SFR_FDT_BASE_GATE, 0x00);
  return ret;
}

// Works in stages and leaves as soon as the rest is already in place: the DAC and transmitter
// words are written on each call, the control word when the detection mode changes, the scan words
// when coming from another mode, and the remainder once until fdt_mode_inited is cleared.
void sx41xx_fdt_mode_init() {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  sx41xx_wakeup();
  // Written before any early return because the DAC search changes fdt_dac between scans and
  // relies on the next set-up to apply it.
  sx41xx_sram_write_checked(SRAM_DAC, sx41xx_bits_set(sx41xx_dac_word(0xF64F, sx41xx_state.fdt_dac), 11, 8, c.fdt_dcos));
  // Written only when the calibration flag differs from the one last sent. The replacement value
  // is 0 during calibration; otherwise it fills bits 9 to 0, so 700 gives 0x06BC. A new
  // fdt_bad_pixel_value alone does not cause a write; the flag's return to 0 after calibration
  // does.
  if (sx41xx_fdt.fdt_calibrating != sx41xx_last_cal) {
    const uint16_t cal =
        sx41xx_fdt.fdt_calibrating != 0 ? 0x0000 : sx41xx_bits_set(0x0600, 9, 0, c.fdt_bad_pixel_value);
    sx41xx_sram_write_checked(SRAM_CAL, cal);
    sx41xx_last_cal = sx41xx_fdt.fdt_calibrating;
  }
  sx41xx_sram_write_checked(SRAM_TX, tx_word());

  YK_DLOGD("last chip mode:%x", sx41xx_fdt_param);
  const bool gesture = gesture_mode();
  // 0xA1 marks normal and 0xA2 gesture detection as the mode last programmed. Any other value,
  // such as the 0xA0 set by the ESD handling, leads past both returns.
  if (sx41xx_fdt_param == 0xA1 && !gesture) {
    YK_DLOGD("return out 1(normal fdt mode)");
    return;
  }
  if (sx41xx_fdt_param == 0xA2 && gesture) {
    YK_DLOGD("return out 2(gesture fdt mode)");
    return;
  }
  uint32_t rate = c.fdt_scan_hz;
  uint32_t blocks = c.fdt_down_blocks;
  if (gesture) {
    rate = c.fdt_gesture_scan_hz;
    blocks = c.fdt_gesture_down_blocks;
    YK_DLOGD("set gesture fdt detect frequency %d hz", static_cast<int>(rate));
  } else {
    YK_DLOGD("set normal fdt detect frequency %d hz", static_cast<int>(rate));
  }
  // The rate becomes a period in milliseconds less one, and the block count is also stored less
  // one. With 50 Hz and 3 blocks the fields hold 19 and 2, and the word becomes 0x13CA. The rate
  // must not be 0, and only rates from 4 to 1000 give a period that fits the eight bits.
  uint16_t ctrl = sx41xx_bits_set(0x0FD0, 15, 8, 1000 / rate - 1);
  ctrl = sx41xx_bits_set(ctrl, 4, 2, blocks - 1);
  ctrl = sx41xx_bits_set(ctrl, 1, 1, 1);
  sx41xx_sram_write_checked(SRAM_FDT_CTRL, ctrl);

  // Normal and gesture detection differ only in the control word, so a change between them ends
  // here. The old mark must be read before it is replaced.
  const uint8_t old = sx41xx_fdt_param;
  sx41xx_fdt_param = gesture ? 0xA2 : 0xA1;
  if (old == 0xA1 || old == 0xA2) {
    YK_DLOGD("return out 3");
    return;
  }

  const bool is4164 = sx41xx_chip_id == 0x4164;
  const bool variant = sx41xx_otp_variant != 0;
  if (is4164) {
    sx41xx_set_scan_rate(1);
  } else {
    sx41xx_set_scan_rate_2m();
  }
  if (is4164) {
    // The three fields together cover all 16 bits, so nothing of the starting value remains: the
    // word ends up as 0x1A08 for the variant and 0x1C10 otherwise.
    uint16_t scan = sx41xx_bits_set(variant ? 0xAFFE : 0xC7FE, 0, 0, 0);
    scan = sx41xx_bits_set(scan, 10, 1, variant ? 260 : 520);
    scan = sx41xx_bits_set(scan, 15, 11, 3);
    sx41xx_sram_write_checked(SRAM_SCAN_CTRL, scan);
    sx41xx_sram_write_checked(SX41XX_SRAM_VARIANT,
                              sx41xx_bits_set(variant ? 0x0FFF : 0x7FFF, 14, 0, variant ? 520 : 1056));
  } else {
    uint16_t scan = sx41xx_bits_set(0x06FE, 0, 0, 0);
    scan = sx41xx_bits_set(scan, 10, 1, 1);
    scan = sx41xx_bits_set(scan, 15, 11, 0);
    sx41xx_sram_write_checked(SRAM_SCAN_CTRL, scan);
  }
  // fdt_sel counts from 1 and the chip field from 0, so 1 to 4 become 0 to 3.
  sx41xx_sram_write_checked(SRAM_MODE, sx41xx_bits_set(0x07C0, 1, 0, static_cast<uint32_t>(c.fdt_sel - 1) & 3u));

  // What follows does not depend on the detection mode and is written once; sx41xx_fdt_esd_handle
  // clears the mark to have it written again.
  if (sx41xx_state.fdt_mode_inited == 1) {
    YK_DLOGD("return out 4");
    return;
  }
  uint16_t inte = sx41xx_bits_set(0x0840, 7, 0, static_cast<uint32_t>(c.fdt_inte - 1) & 0xFFu);
  sx41xx_sram_write_checked(SRAM_INTE, sx41xx_bits_set(inte, 10, 8, 0));
  sx41xx_sram_write_checked(0x1815, 0);
  sx41xx_sram_write_checked(0x180D, 0x03E8);
  // The up threshold takes the high byte and the down threshold the low byte, so both must fit in
  // eight bits.
  sx41xx_sram_write_checked(SRAM_FDT_DELTA,
                            static_cast<uint16_t>((c.SX41XX_FDT_DELT_UP_LO << 8) | c.SX41XX_FDT_DELT_DOWN_LO));
  sx41xx_sram_write_checked(SRAM_FDT_UP_BLOCKS, static_cast<uint16_t>((c.fdt_up_blocks - 1) & 7));
  sx41xx_sram_write_checked(0x1887, is4164 ? 0 : 1);
  sx41xx_sram_write_checked(0x1888, 0);
  sx41xx_sram_write_checked(0x1A8A, 1);
  // The words from 0xC0 on are written with the same gate open as the bases, and it is closed
  // again after the chip-specific branches.
  sx41xx_sfr_write(SX41XX_SFR_FDT_BASE_GATE, GATE_OPEN);
  if (is4164) {
    static constexpr std::array<uint16_t, 4> kVariant = {2, 8, 13, 19};
    static constexpr std::array<uint16_t, 4> kNormal = {3, 9, 15, 20};
    for (uint16_t t : variant ? kVariant : kNormal) {
      // Each table entry selects a pair of words: entry 3 addresses 0xC6 and 0xC7.
      const uint16_t first = static_cast<uint16_t>(0xC0 + 2 * t);
      sx41xx_sram_rmw(first, 12, 3, variant ? 16 : 32);
      sx41xx_sram_rmw(first, 2, 0, 3);
      sx41xx_sram_rmw(static_cast<uint16_t>(first + 1), 7, 6, 0);
    }
  } else if (sx41xx_chip_id == 0x4156) {
    sx41xx_sram_write_checked(0xC0, 0x0920);
    sx41xx_sram_write_checked(0xC1, 0x0C8E);
  } else if (sx41xx_chip_id == 0x4133) {
    sx41xx_sram_rmw(0xC0, 12, 0, 1092);
    sx41xx_sram_rmw(0xC1, 5, 3, 4);
    sx41xx_sram_rmw(0xC1, 2, 0, 1);
    sx41xx_sram_rmw(0xC2, 7, 6, 3);
  } else {
    YK_DLOGE("got undesired device id: 0x%04x", sx41xx_chip_id);
  }
  sx41xx_sfr_write(SX41XX_SFR_FDT_BASE_GATE, 0x00);
  // manual_round polls for this interrupt's flag, so it is enabled before the first manual scan
  // can start.
  sx41xx_int_enable(sx41xx_int::e_Int_FDT_MANUAL);
  sx41xx_state.fdt_mode_inited = 1;
  YK_DLOGV("'%s' leave.", __func__);
}

// The order matters: set-up, old flags cleared, base written, direction selected, and only then
// the work mode that starts detection. The return value is that of the last step alone.
int sx41xx_fdt_auto_start(uint8_t direction) {
  YK_DLOGD("start auto fdt [%s] scan", dir_name(direction));
  sx41xx_fdt_mode_init();
  if (sx41xx_sub_id == 0x4172) sx41xx_sram_write(0x1889, 4);
  sx41xx_int_flag_clear(0x2F);
  // Kept so that sx41xx_check_alive can resume the same direction after its manual scans.
  sx41xx_state.fdt_direction = direction == SX41XX_FDT_DOWN_DETECT ? 1 : 0;
  const uint16_t* base = direction == SX41XX_FDT_DOWN_DETECT ? sx41xx_fdt.fdt_down_base : sx41xx_fdt.fdt_up_base;
  YK_DLOGD("write fdt %s base: %4d  %4d  %4d  %4d", dir_name(direction), base[0], base[1], base[2], base[3]);
  sx41xx_fdt_write_base(base);
  const uint32_t d = direction == SX41XX_FDT_DOWN_DETECT ? 1 : 0;
  uint16_t ctrl = sx41xx_sram_read(SRAM_FDT_CTRL);
  ctrl = sx41xx_bits_set(ctrl, 0, 0, d);
  // Ends the manual mode that the set-up or an earlier manual scan left in the control word. Bits
  // 0 and 7 both carry the direction, 1 for down.
  ctrl = sx41xx_bits_set(ctrl, 1, 1, 0);
  ctrl = sx41xx_bits_set(ctrl, 7, 7, d);
  sx41xx_sram_write(SRAM_FDT_CTRL, ctrl);
  return sx41xx_wm_switch(SX41XX_WM_FDT);
}

int sx41xx_fdt_manual_start() {
  sx41xx_fdt_mode_init();
  return manual_rounds("fdt manual scan not start, restart.");
}

int sx41xx_fdt_manual_check(uint8_t direction, uint16_t raw_out[SX41XX_FDT_BLOCKS]) {
  const sx41xx_cfg_t& c = Sx41xx_cfg;
  YK_DLOGD("prepare for fdt manual '%s' detection.", dir_name(direction));
  uint16_t raw[SX41XX_FDT_BLOCKS];
  scan_raw(raw);
  if (raw_out != nullptr) std::copy(raw, raw + SX41XX_FDT_BLOCKS, raw_out);
  const uint16_t* base = direction == SX41XX_FDT_DOWN_DETECT ? sx41xx_fdt.fdt_down_base : sx41xx_fdt.fdt_up_base;
  // Positive where the reading lies below the base, as it does under a finger. The result stays in
  // the shared state for sx41xx_fdt_up_check_again and sx41xx_get_diff_data.
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) sx41xx_fdt.fdt_diff[i] = static_cast<int16_t>(base[i] - raw[i]);
  const int16_t* d = sx41xx_fdt.fdt_diff;
  YK_DLOGD("SX41XX_FDT_DELT_DOWN_LO = %d; SX41XX_FDT_DELT_UP_LO= %d ", c.SX41XX_FDT_DELT_DOWN_LO, c.SX41XX_FDT_DELT_UP_LO);
  YK_DLOGD("fdt diff: %d %d %d %d", d[0], d[1], d[2], d[3]);
  YK_DLOGD("fdt base: %d %d %d %d", base[0], base[1], base[2], base[3]);
  YK_DLOGD("fdt raw: %d %d %d %d", raw[0], raw[1], raw[2], raw[3]);

  if (direction == SX41XX_FDT_DOWN_DETECT) {
    const int delta = c.SX41XX_FDT_DELT_DOWN_LO;
    int triggered = 0;
    for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
      const int b = sx41xx_fdt.fdt_down_base[i];
      // One block above its base by more than the threshold decides the result at once, even if
      // other blocks have triggered. With base 600 and threshold 20, a reading of 621 is inverse,
      // 579 triggers, and 580 to 620 does neither.
      if (raw[i] > b + delta) {
        YK_DLOGD("inv case detected, at block:%d", i);
        return SX41XX_FDT_INVERSE;
      }
      if (b > raw[i] + delta) ++triggered;
    }
    return triggered >= c.fdt_down_blocks ? SX41XX_FDT_FINGER_DOWN : SX41XX_FDT_NONE;
  }
  if (direction == SX41XX_FDT_UP_DETECT) {
    int triggered = 0;
    for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
      // A block counts as released once its reading is back above the base less the up threshold:
      // with 600 and 20, from 581 on.
      if (sx41xx_fdt.fdt_up_base[i] < raw[i] + c.SX41XX_FDT_DELT_UP_LO) ++triggered;
    }
    return triggered >= c.fdt_up_blocks ? SX41XX_FDT_FINGER_UP : SX41XX_FDT_NONE;
  }
  return SX41XX_FDT_NONE;
}

// Confirms a finger-up by three manual scans in a row. Each must report up again and have at least
// three blocks within 99 of the up base; the first that does not ends the check with -1. The raw
// values of each round are kept in fdt_raw_history.
int sx41xx_fdt_up_check_again() {
  for (int round = 0; round < 3; ++round) {
    const int r = sx41xx_fdt_manual_check(SX41XX_FDT_UP_DETECT, sx41xx_fdt.fdt_raw_history[round]);
    const int16_t* d = sx41xx_fdt.fdt_diff;
    int inside = 0;
    for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
      if (d[i] >= -NOISE_WINDOW && d[i] <= NOISE_WINDOW) ++inside;
    }
    if (r != SX41XX_FDT_FINGER_UP || inside < 3) {
      YK_DLOGD("detected power noise loop:%d Diff:%d %d %d %d", round, d[0], d[1], d[2], d[3]);
      return -1;
    }
  }
  return 0;
}

// ---- calibration and bases ----

int sx41xx_fdt_auto_dac_update() {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  sx41xx_state_t& s = sx41xx_state;
  // Makes the mode set-up write 0 as the replacement value, so that the search sees the readings
  // without it.
  sx41xx_fdt.fdt_calibrating = 1;
  sx41xx_sensor_damaged = 0;
  // The first calibration starts at the default DAC, later ones at the last DAC found.
  if (s.fdt_dac_calibrated == 0) s.fdt_dac = s.fdt_dac_default;
  const int k = c.fdt_cal_window;
  const int step = c.fdt_cal_step != 0 ? c.fdt_cal_step : 1;
  const int max = c.dac_max;
  int prev_dac = 0, prev_avg = 0, lo = 0, hi = max;
  bool ok = false;
  uint16_t raw[SX41XX_FDT_BLOCKS];
  for (int t = 0; t < DAC_TRIES; ++t) {
    int dac = s.fdt_dac;
    scan_raw(raw);
    const int a = average4(raw);
    YK_DLOGD("fdt calibration->try:%2d, dac:%4d, average:%4d", t, dac, a);
    // The search ends when a single DAC step crosses 700, and keeps the DAC on the upper side.
    // Going up from 80 (average 698) to 81 (705) keeps 81; going down from 82 (706) to 81 (699)
    // also keeps 82, the previous one.
    if (prev_avg <= TARGET && a > TARGET && dac == prev_dac + 1) {
      YK_DLOGD("got fdt dac success: %d, middle: %d, lastmiddle: %d", dac, a, prev_avg);
      ok = true;
      break;
    }
    if (a <= TARGET && prev_avg > TARGET && dac == prev_dac - 1) {
      s.fdt_dac = static_cast<uint8_t>(prev_dac);
      YK_DLOGD("got fdt dac success: %d, middle: %d, lastmiddle: %d", prev_dac, a, prev_avg);
      ok = true;
      break;
    }
    // At either end of the range no further step is possible, so the search fails. The value set
    // here is replaced by the default DAC below.
    if (dac == 0 || dac >= max) {
      s.fdt_dac = static_cast<uint8_t>(dac == 0 ? 1 : max - 1);
      YK_DLOGE("oops, fdt calibration fail");
      break;
    }
    bool fail = false;
    // Far from the target the range is halved: an average below fdt_cal_low moves up towards hi,
    // one above fdt_cal_high down towards lo. From DAC 40 with hi at 127 the next try is 83.
    // Reaching the limit itself means failure.
    if (a < c.fdt_cal_low) {
      if (dac == hi) {
        fail = true;
      } else {
        lo = dac;
        dac = (dac + hi) / 2;
      }
    } else if (a > c.fdt_cal_high) {
      if (dac == lo) {
        fail = true;
      } else {
        hi = dac;
        dac = (dac + lo) / 2;
      }
    } else if (a > TARGET + k) {
      // Between the coarse limits and the window the distance sets the step: an average of 760
      // with a step value of 10 lowers the DAC by 6. Inside the window it moves by one, which the
      // success tests need.
      dac -= (a - TARGET) / step;
    } else if (a + k < TARGET || a <= TARGET) {
      const int next = a + k < TARGET ? dac + (TARGET - a) / step : dac + 1;
      // A DAC at or beyond the maximum ends the search as failed; the extra scan only supplies the
      // log line.
      if (next >= max) {
        YK_DLOGD("tempdac: %d, fdt dac over flow", next);
        s.fdt_dac = static_cast<uint8_t>(max - 1);
        scan_raw(raw);
        YK_DLOGD("fdt calibration->try: %2d, dac: %3d, average: %4d", t, s.fdt_dac, average4(raw));
        break;
      }
      dac = next;
    } else {
      dac -= 1;
    }
    if (fail) {
      YK_DLOGE("find dac fail loop: %d, dac: %d, last: %d, MiddleTemp: %d", t, dac, prev_dac, a);
      break;
    }
    // Remembers the DAC that gave this average, so it must be taken before the next one is stored.
    prev_dac = s.fdt_dac;
    prev_avg = a;
    s.fdt_dac = static_cast<uint8_t>(std::clamp(dac, 0, 255));
  }

  if (ok) {
    s.fdt_dac_calibrated = 1;
    c.fdt_bad_pixel_value = 0;
    scan_raw(raw);
    uint32_t sum = 0;
    bool blocks_ok = true;
    for (uint16_t v : raw) {
      // A block at or below the reduction, or above 1022, makes the mean unusable and 700 is taken
      // instead; the unsigned sum may wrap in that case but is then ignored. Readings 710, 700,
      // 705 and 701 with a reduction of 20 give 684.
      if (v <= c.FDT_BASE_REDUCE || v > 1022) blocks_ok = false;
      sum += static_cast<uint32_t>(v - c.FDT_BASE_REDUCE);
    }
    c.fdt_bad_pixel_value = blocks_ok ? static_cast<uint16_t>(sum / SX41XX_FDT_BLOCKS) : 700;
    // With the transmitter off, a DAC more than 40 away from its default marks the sensor as
    // damaged even though the search succeeded.
    if (c.tx_on == 0 && std::abs(static_cast<int>(s.fdt_dac) - s.fdt_dac_default) > 40) sx41xx_sensor_damaged = 1;
  } else {
    c.fdt_bad_pixel_value = 700;
    s.fdt_dac = s.fdt_dac_default;
    if (c.tx_on == 0) sx41xx_sensor_damaged = 1;
  }
  // From here the next mode set-up sends the new replacement value to the chip.
  sx41xx_fdt.fdt_calibrating = 0;
  YK_DLOGI("get fdt dac [%s], auto dac: %d, bad pixel repalce val: %d, sensor status: %s", ok ? "success" : "fail",
           s.fdt_dac, c.fdt_bad_pixel_value, sx41xx_sensor_damaged != 0 ? "damaged" : "ok");
  return ok ? 0 : -1;
}

// Accepts minima from the reduction plus the down threshold up to 900, both included. With 20 and
// 15 the lowest accepted value is 35.
int sx41xx_fdt_base_fail_check(const uint16_t minima[SX41XX_FDT_BLOCKS]) {
  const int low = Sx41xx_cfg.FDT_BASE_REDUCE + Sx41xx_cfg.SX41XX_FDT_DELT_DOWN_LO;
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
    if (minima[i] > 900 || minima[i] < low) {
      YK_DLOGE("check fdt base failure, i = %d, data = %d.", i, minima[i]);
      return -1;
    }
  }
  return 0;
}

// Turns minima read with the transmitter off into bases for use with it on, by subtracting the
// reduction and the measured off-on difference. Leaves tx_on at 1.
int sx41xx_fdt_get_tx_on_off_diff(uint16_t minima[SX41XX_FDT_BLOCKS]) {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  uint16_t off[SX41XX_FDT_BLOCKS], on[SX41XX_FDT_BLOCKS];
  c.tx_on = 0;
  scan_raw(off);
  c.tx_on = 1;
  scan_raw(on);
  const int limit = c.FDT_BASE_REDUCE + c.SX41XX_FDT_DELT_DOWN_LO;
  int diff[SX41XX_FDT_BLOCKS];
  bool too_big = false;
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
    diff[i] = static_cast<int>(off[i]) - static_cast<int>(on[i]);
    // One block beyond the limit is enough to replace the differences of all blocks by 15.
    if (std::abs(diff[i]) > limit) too_big = true;
  }
  if (too_big) {
    YK_DLOGD("fdt tx on off distance too big(%d %d %d %d), use defalt value", diff[0], diff[1], diff[2], diff[3]);
    std::fill(diff, diff + SX41XX_FDT_BLOCKS, 15);
  } else {
    YK_DLOGD("fdt raw diff[off-on]: %d %d %d %d", diff[0], diff[1], diff[2], diff[3]);
  }
  uint16_t base[SX41XX_FDT_BLOCKS];
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
    // The base must stay above 0. The first block that fails zeroes its minimum and returns before
    // any stored base has been touched.
    if (minima[i] <= c.FDT_BASE_REDUCE + diff[i]) {
      YK_DLOGD("fdt base too small, at block %d, base = %d", i, minima[i]);
      minima[i] = 0;
      return -1;
    }
    // A minimum of 705 with a reduction of 20 and a difference of 8 gives a base of 677.
    base[i] = static_cast<uint16_t>(minima[i] - c.FDT_BASE_REDUCE - diff[i]);
  }
  // Both directions get the same base; they differ only in the threshold and block count applied
  // to it.
  for (int i = 0; i < SX41XX_FDT_BASE_WORDS; ++i) {
    const uint16_t v = i < SX41XX_FDT_BLOCKS ? base[i] : 0;
    sx41xx_fdt.fdt_down_base[i] = v;
    sx41xx_fdt.fdt_up_base[i] = v;
  }
  YK_DLOGD("new fdt base[%d]: %4d %4d %4d %4d", SX41XX_FDT_BLOCKS, base[0], base[1], base[2], base[3]);
  sx41xx_fdt.fdt_down_base_crc = base_crc(sx41xx_fdt.fdt_down_base);
  sx41xx_fdt.fdt_up_base_crc = base_crc(sx41xx_fdt.fdt_up_base);
  return 0;
}

// Takes up to five attempts, each a DAC calibration followed by at most the given number of
// readings, of which the lowest value per block is kept.
int sx41xx_fdt_base_stable_update(uint8_t readings) {
  uint16_t minima[SX41XX_FDT_BLOCKS];
  bool have_minima = false;
  bool passed = false;
  for (int attempt = 0; attempt < STABLE_ATTEMPTS && !passed; ++attempt) {
    // The minima must be transmitter-off values, as the later off-on correction expects, and the
    // damage verdict is also reached only in this state.
    Sx41xx_cfg.tx_on = 0;
    if (sx41xx_fdt_auto_dac_update() != 0) {
      YK_DLOGE("fail to get dac, pls check module");
      continue;
    }
    std::fill(minima, minima + SX41XX_FDT_BLOCKS, RAW_MAX);
    uint16_t prev[SX41XX_FDT_BLOCKS] = {};
    int stable = 0;
    for (int k = 0; k < readings; ++k) {
      uint16_t v[SX41XX_FDT_BLOCKS];
      scan_raw(v);
      YK_DLOGD("fdt raw last: %d %d %d %d", prev[0], prev[1], prev[2], prev[3]);
      YK_DLOGD("fdt raw current: %d %d %d %d", v[0], v[1], v[2], v[3]);
      // Counts readings in a row that agree: a change of more than 5 in any block starts again at
      // 1, and three agreeing readings end the attempt early. The minima still include those from
      // before the jump.
      ++stable;
      for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
        minima[i] = std::min(minima[i], v[i]);
        if (k > 0 && std::abs(static_cast<int>(v[i]) - prev[i]) > 5) stable = 1;
      }
      YK_DLOGD("fdt dac: %d, stable count: %d", sx41xx_state.fdt_dac, stable);
      std::copy(v, v + SX41XX_FDT_BLOCKS, prev);
      if (stable > 2) break;
    }
    // The range check below only decides whether to try again. If no attempt passes, the last
    // minima collected still go on to the base calculation, which has its own lower limit.
    have_minima = readings > 0;
    if (sx41xx_fdt_base_fail_check(minima) == 0) {
      passed = true;
    } else {
      YK_DLOGD("fdt base error: %d %d %d %d", minima[0], minima[1], minima[2], minima[3]);
    }
  }
  // Without any minimum (every calibration failed) the old bases stay.
  const int ret = have_minima ? sx41xx_fdt_get_tx_on_off_diff(minima) : -1;
  // Normal detection runs with the transmitter on, and this restores it when no base calculation
  // took place.
  Sx41xx_cfg.tx_on = 1;
  YK_DLOGD("fdt base check result: [%s]", ret == 0 ? "success" : "failure");
  return ret;
}

// Uses the differences of the last manual check and starts no scan of its own unless the base has
// to be rebuilt.
int sx41xx_get_diff_data(uint16_t* out) {
  if (out == nullptr) return YK_ERR_NULL_POINTER;
  int16_t sum = 0;
  bool low = false;
  for (int16_t d : sx41xx_fdt.fdt_diff) {
    if (d < -100) low = true;
    sum = static_cast<int16_t>(sum + d);
  }
  // A reading more than 100 above its base shows that the base no longer fits. It is rebuilt from
  // one reading, the old differences are cleared, and the call returns without writing to out.
  if (low) {
    sx41xx_fdt_base_stable_update(1);
    std::fill(std::begin(sx41xx_fdt.fdt_diff), std::end(sx41xx_fdt.fdt_diff), 0);
    return 0;
  }
  // Differences 30, 40, 20 and 10 give 25; a negative average is reported as 0.
  const int average = sum / SX41XX_FDT_BLOCKS;
  *out = static_cast<uint16_t>(std::max(0, average));
  return 0;
}

// ---- ESD and health ----

int sx41xx_fdt_esd_manual_check(uint8_t store) {
  uint16_t raw[SX41XX_FDT_BLOCKS];
  sx41xx_fdt_manual_start();
  sx41xx_fdt_read_raw(raw);
  uint16_t* ref = sx41xx_fdt.fdt_esd_ref;
  int ret = 0;
  if (store == 0) {
    // Live readings vary a little from scan to scan, so blocks that all repeat exactly are taken
    // as a chip that no longer scans.
    if (std::equal(raw, raw + SX41XX_FDT_BLOCKS, ref)) {
      YK_DLOGD("ESD FAIL RESET CHIP");
      ret = -1;
    }
    YK_DLOGD("last:%3d %3d %3d %3d", ref[0], ref[1], ref[2], ref[3]);
    YK_DLOGD("curr:%3d %3d %3d %3d", raw[0], raw[1], raw[2], raw[3]);
  }
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
    // A block at either end of the range fails in both modes. The references of the blocks before
    // it have already been replaced by then.
    if (raw[i] == 0 || raw[i] == RAW_MAX) {
      YK_DLOGD("ESD FAIL RESET CHIP");
      return -1;
    }
    ref[i] = raw[i];
  }
  return ret;
}

// Proves that both interrupts arrive without a finger, by moving the bases so far that an idle
// sensor should trigger them.
int sx41xx_fdt_esd_interrupt_check() {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  uint16_t down[SX41XX_FDT_BASE_WORDS], up[SX41XX_FDT_BASE_WORDS];
  std::copy(std::begin(sx41xx_fdt.fdt_down_base), std::end(sx41xx_fdt.fdt_down_base), down);
  std::copy(std::begin(sx41xx_fdt.fdt_up_base), std::end(sx41xx_fdt.fdt_up_base), up);
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
    // A wrapped base would never trigger: stop at 0.
    sx41xx_fdt.fdt_up_base[i] = static_cast<uint16_t>(std::max(0, up[i] - 2 * c.SX41XX_FDT_DELT_UP_LO));
    // With base 680 and threshold 15 the raised base is 710, so an idle reading of 690 lies 20
    // below it and passes the down threshold. The cap keeps it within the range of readings.
    sx41xx_fdt.fdt_down_base[i] = static_cast<uint16_t>(std::min<int>(RAW_MAX, down[i] + 2 * c.SX41XX_FDT_DELT_DOWN_LO));
  }
  // Clears every flag it reads, not just the awaited one, so other interrupts pending during the
  // wait are used up. Returns all flags of the successful poll, or 0 after 21 polls.
  auto wait_for = [](uint16_t bit) -> uint16_t {
    for (int poll = 0; poll < IRQ_POLLS; ++poll) {
      const uint16_t flags = sx41xx_int_flag_get();
      sx41xx_int_flag_clear(flags);
      if ((flags & bit) != 0) return flags;
      yk_util_msleep(1);
    }
    return 0;
  };
  c.tx_on = 0;
  sx41xx_fdt_auto_start(SX41XX_FDT_DOWN_DETECT);
  bool ok = false;
  const uint16_t down_bit = sx41xx_int_bit[sx41xx_int::e_Int_FDT_DOWN];
  const uint16_t up_bit = sx41xx_int_bit[sx41xx_int::e_Int_FDT_UP];
  if (const uint16_t f = wait_for(down_bit); f != 0) {
    YK_DLOGD("fdt down irq check ok, irq type: 0x%x", f);
    // The up interrupt is tried only after the down one has arrived.
    sx41xx_fdt_auto_start(SX41XX_FDT_UP_DETECT);
    if (const uint16_t g = wait_for(up_bit); g != 0) {
      YK_DLOGD("fdt up irq check ok, irq type: 0x%x", g);
      ok = true;
    } else {
      YK_DLOGE("fdt up irq check failure.");
    }
  } else {
    YK_DLOGE("fdt down irq check failure.");
  }
  // Restores the bases in memory, which also makes them match their unchanged CRCs again. The chip
  // receives them at the next sx41xx_fdt_auto_start.
  std::copy(down, down + SX41XX_FDT_BASE_WORDS, sx41xx_fdt.fdt_down_base);
  std::copy(up, up + SX41XX_FDT_BASE_WORDS, sx41xx_fdt.fdt_up_base);
  sx41xx_device_mode = YK_DEVICE_MODE_IDLE;
  c.tx_on = 1;
  return ok ? 0 : -1;
}

// Writes the transmitter word alone and leaves out the mode set-up, so the health check can scan
// with the registers as it found them.
int sx41xx_fdt_manual_for_esd_chk() {
  sx41xx_sram_write(SRAM_TX, tx_word());
  return manual_rounds("fdt manual scan not start, restart......");
}

// Goes from register reads to a real scan and stops at the first mismatch: DAC word, DAC drift
// since initialisation, base in the chip, and readings with the transmitter off.
int sx41xx_fdt_esd_check() {
  const sx41xx_cfg_t& c = Sx41xx_cfg;
  const sx41xx_state_t& s = sx41xx_state;
  const int delta = c.SX41XX_FDT_DELT_DOWN_LO;
  uint16_t dac = 0;
  if (sx41xx_chip_id == 0x4164) {
    dac = sx41xx_sram_read(SRAM_DAC) & 0xFF;
  } else if (sx41xx_chip_id == 0x4156 || sx41xx_chip_id == 0x4133) {
    // The DAC field is seven bits wide on these chips and eight on 0x4164. For an unknown chip dac
    // stays 0 and is compared as such.
    dac = sx41xx_sram_read(SRAM_DAC) & 0x7F;
  } else {
    YK_DLOGE("got undesired device id: 0x%04x", sx41xx_chip_id);
  }
  if (dac != s.fdt_dac) {
    YK_DLOGE("got esd issue 1, go esd handle later, dac readout: %d calibrated dac: %d", dac, s.fdt_dac);
    return -1;
  }
  const int step = c.fdt_cal_step != 0 ? c.fdt_cal_step : 1;
  const int drift = std::abs(static_cast<int>(s.fdt_dac) - s.fdt_dac_at_init);
  // The permitted drift is a threshold in reading units divided by the calibration step: (15 + 20)
  // / 10 allows 3, so a drift of 4 fails.
  if (drift > (delta + c.FDT_BASE_REDUCE) / step) {
    YK_DLOGE("got esd issue 2, go esd handle later, diff = %d", drift);
    return -1;
  }
  uint8_t bytes[SX41XX_FDT_BLOCKS * 2 + 2] = {};
  sx41xx_sram_read_bulk_withcrc(base_addr(), bytes, sizeof bytes);
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
    const uint16_t w = yk_get_be16(bytes + 2 * i);
    // The chip holds the base of the direction last armed. The comparison with the down base works
    // for both because a base update stores the same values in each.
    if (w != sx41xx_fdt.fdt_down_base[i]) {
      YK_DLOGE("got esd issue 3, go esd handle later, ReadOut Base: %d calibrated Base: %d", w,
               sx41xx_fdt.fdt_down_base[i]);
      return -1;
    }
  }
  Sx41xx_cfg.tx_on = 0;
  sx41xx_fdt_manual_for_esd_chk();
  uint16_t raw[SX41XX_FDT_BLOCKS];
  sx41xx_fdt_read_raw(raw);
  Sx41xx_cfg.tx_on = 1;
  int below = 0;
  for (int i = 0; i < SX41XX_FDT_BLOCKS; ++i) {
    const int diff = sx41xx_fdt.fdt_down_base[i] - raw[i];
    if (diff > delta + c.FDT_BASE_REDUCE) {
      YK_DLOGD("block: %d, fdt usTmpBase_txoff: %d FdtBaseDown: %d diff: %d", i, raw[i], sx41xx_fdt.fdt_down_base[i],
               diff);
      ++below;
    }
  }
  // Only a drop in all blocks together counts as a failure; fewer are just logged.
  if (below == SX41XX_FDT_BLOCKS) {
    YK_DLOGE("got esd issue 4, go esd handle later");
    return -1;
  }
  return 0;
}

// A single round with both low bits clear is enough to dismiss the case. Otherwise the two bits of
// the fifth round are returned.
int sx41xx_open_short_check() {
  uint16_t result = 0;
  for (int round = 0; round < 5; ++round) {
    sx41xx_sram_write(SRAM_OPEN_SHORT_CMD, 0x10);
    yk_util_msleep(1);
    sx41xx_int_flag_clear(sx41xx_int_bit[sx41xx_int::e_Int_Open_Short]);
    result = sx41xx_sram_read(SRAM_OPEN_SHORT_RESULT);
    YK_DLOGD("open short read data: 0x%x", result);
    if ((result & 3) == 0) {
      YK_DLOGD("not really open short case");
      return 0;
    }
  }
  return result & 3;
}

// Needs the right chip id within five reads and then a pair of manual scans that differ. Detection
// is armed again in its last direction whatever the outcome, since the manual scans have stopped
// it.
int sx41xx_check_alive() {
  int ret = YK_ERR_DEAD_DEVICE;
  sx41xx_wm_switch(SX41XX_WM_WAKE_FIRST);
  int found = -1;
  for (int i = 0; i < 5 && found < 0; ++i) {
    if (sx41xx_chipid_get() == sx41xx_sub_id) found = i;
  }
  if (found < 0) {
    YK_DLOGE("failed to get chip id");
    sx41xx_wm_switch(SX41XX_WM_WAKE_SECOND);
  } else {
    YK_DLOGD("success to get chip id: 0x%x", sx41xx_sub_id);
    sx41xx_wm_switch(SX41XX_WM_WAKE_SECOND);
    // The rounds continue the count of the chip-id reads.
    for (int counter = found; counter <= 4; ++counter) {
      sx41xx_fdt_esd_manual_check(1);
      yk_util_msleep(1);
      if (sx41xx_fdt_esd_manual_check(0) == 0) {
        ret = 0;
        break;
      }
      YK_DLOGD("sx41xx_fdt_esd_manual_check failed,try again(%d/%d).", counter + 1, 4);
    }
  }
  rearm_by_direction();
  return ret;
}

int sx41xx_fdt_esd_handle() {
  // Old interrupts are dropped first, then the SPI mode is tried up to five times; without it the
  // handling ends before any state is changed.
  sx41xx_int_flag_clear(SX41XX_INT_ALL);
  bool spi_ok = false;
  for (int i = 0; i < 5 && !spi_ok; ++i) spi_ok = sx41xx_config_spi_mode(1) == 0;
  if (!spi_ok) {
    YK_DLOGE("config spi mode all failure.");
    return -1;
  }
  // Forgets what had been programmed so that the next set-ups write everything. 0xAA equals
  // neither value of the calibration flag, and 0xA0 neither detection mode.
  sx41xx_state.img_mode_inited = 0;
  sx41xx_last_cal = 0xAA;
  sx41xx_state.fdt_mode_inited = 0;
  sx41xx_state.nav_regs_stale = 0;
  sx41xx_fdt_param = 0xA0;
  // Set before the registers are programmed again and read after the last step, where a value of 2
  // fails the handling. It returns to 0 on either result.
  sx41xx_init_re_check = 1;

  bool ok = false;
  if (sx41xx_update_base(1) != 0) {
    // The chain stops at the first failure. A reference scan is stored before automatic detection
    // is armed and compared after it, so a chip that stalls on the change is noticed; the
    // interrupt check comes last because it shifts the bases and leaves the device mode idle.
    YK_DLOGE("sx41xx_update_base failure.");
  } else if (sx41xx_fdt_esd_manual_check(1) != 0 || sx41xx_fdt_auto_start(SX41XX_FDT_DOWN_DETECT) != 0 ||
             sx41xx_fdt_esd_manual_check(0) != 0) {
    YK_DLOGE("sx41xx_fdt_esd_manual_check failure.");
  } else if (sx41xx_fdt_esd_interrupt_check() != 0) {
    YK_DLOGE("sx41xx_fdt_esd_interrupt_check failure");
  } else if (sx41xx_init_re_check == 2) {
    YK_DLOGE("register check failure.");
  } else {
    ok = true;
  }
  sx41xx_init_re_check = 0;
  YK_DLOGI("check %s.", ok ? "success" : "failure");
  return ok ? 0 : -1;
}

int sx41xx_esd_handle() {
  YK_DENTER();
  const int ret = sx41xx_fdt_esd_handle();
  YK_DLEAVE();
  return ret;
}
