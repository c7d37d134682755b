// Runs the sensor's image front end: it programs the scan registers, takes full and navigation
// scans, calibrates the image DAC and keeps the base image that later frames are compared with. A
// scan goes through sx41xx_img_mode_init, the start bit, the data flag and the FIFO read, then
// sx41xx_img_to_host turns the pixels into host words. Calibration searches for a DAC on the short
// navigation frames, and the base update runs that search with the transmitter closed and then
// open before it scans the base. Sx41xx_cfg.tx_on and sx41xx_state.img_dac act as hidden
// arguments: set them before a scan, because the mode set-up writes both to the chip each time.
// Whoever rewrites the base must also store its CRC word, which sx41xx_wrong_base_check compares.
#define LOG_TAG "zarvotech:sx41xx:afe"
#include "chips/sx41xx/afe.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/codec.h"
#include "chips/sx41xx/fdt.h"
#include "chips/sx41xx/sx41xx.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

// Scan-control word chosen for the chip id, kept with bit 0 clear. sx41xx_img_scan_start sets bit
// 0 only in the value it writes, so the copy can be used for the next scan.
uint16_t sx41xx_scan_ctrl = 0;
sx41xx_img_base_state_t sx41xx_img_base;

namespace {

constexpr uint16_t SRAM_SCAN_CTRL = 0x1800;
constexpr uint16_t SRAM_DAC = 0x1801;
constexpr uint16_t SRAM_MODE = 0x1804;
constexpr uint16_t SRAM_INTE = 0x1807;
constexpr uint16_t SRAM_NAV = 0x1808;
constexpr uint16_t SRAM_TX = 0x1812;
constexpr uint8_t WORK_MODE_IMAGE = 0x54;
constexpr uint8_t WORK_MODE_NAV = 0x58;
constexpr int DAC_TRIES = 50;
constexpr int BASE_ATTEMPTS = 5;
constexpr uint16_t NAV_OVERFLOW = 4092;

// Polls at most 10 times without a pause and reports nothing on a timeout; the caller goes on with
// the scan either way.
void wait_scan_mode(uint8_t expected) {
  for (int i = 0; i < 10; ++i) {
    if (sx41xx_sys_work_mode_get() == expected) return;
  }
}

void wait_data_flag() {
  const uint16_t bit = sx41xx_int_bit[sx41xx_int::e_Int_DATA];
  for (int i = 0; i < 5; ++i) {
    const uint16_t flags = sx41xx_int_flag_get();
    if ((flags & bit) != 0) {
      // Clears every flag that was read, not just the data bit, so other events pending at this
      // moment are consumed too. After 5 polls, each followed by 1 ms, the wait ends without a
      // result.
      sx41xx_int_flag_clear(flags);
      return;
    }
    yk_util_msleep(1);
  }
}

// Called after the FIFO has been read, so that a data flag still set cannot end the next scan's
// wait at once.
void clear_data_flag() { sx41xx_int_flag_clear(sx41xx_int_bit[sx41xx_int::e_Int_DATA]); }

// The configured count is capped because it sizes loops over fixed arrays.
uint32_t nav_regions() { return std::min<uint32_t>(Sx41xx_cfg.nav_regions, SX41XX_NAV_MAX_REGIONS); }
uint32_t nav_pixels() {
  return std::min<uint32_t>(static_cast<uint32_t>(sx41xx_sensor_area.columns) * nav_regions(), SX41XX_NAV_MAX_PIXELS);
}

uint32_t row_average(const uint16_t* row, uint32_t columns) {
  uint32_t sum = 0;
  for (uint32_t c = 0; c < columns; ++c) sum += row[c];
  return columns != 0 ? sum / columns : 0;
}

// Region threshold: the edge value for the first and the last region.
uint32_t region_threshold(uint32_t region, uint32_t regions, uint32_t edge, uint32_t normal) {
  return region == 0 || region + 1 == regions ? edge : normal;
}

uint32_t abs_diff(uint32_t a, uint32_t b) { return a > b ? a - b : b - a; }

using nav_frame = std::array<uint16_t, SX41XX_NAV_MAX_PIXELS>;

// One image scan into the frame buffer, copied into the base.
void scan_base() {
  // Without both buffers no scan is made and the old base stays. The frame buffer is overwritten
  // as a side effect, and the CRC word is left to store_base_crc.
  uint16_t* frame = sx41xx_state.frame.data;
  uint16_t* base = sx41xx_state.base.data;
  if (frame == nullptr || base == nullptr) return;
  sx41xx_img_scan_read(frame, 1);
  std::memcpy(base, frame, sx41xx_image_pixels() * sizeof(uint16_t));
}

void store_base_crc() {
  if (sx41xx_state.base.data == nullptr) return;
  // The CRC sits in the word right after the last pixel, so the base buffer must hold one word
  // more than the image.
  sx41xx_state.base.data[sx41xx_image_pixels()] = sx41xx_img_base_crc();
}

// The fallback base: transmitter closed at the given DAC.
void fallback_base(uint8_t dac) {
  // The scan picks up both values through sx41xx_img_mode_init. The transmitter setting must go
  // back to 1 afterwards, or later scans would run with it closed.
  Sx41xx_cfg.tx_on = 0;
  sx41xx_state.img_dac = dac;
  scan_base();
  Sx41xx_cfg.tx_on = 1;
}

}  // namespace

// ---- set-up, scans, raw reads ----

void sx41xx_set_scan_rate_2m() {
  sx41xx_sram_write_checked(0x1806, 0x04BB);
  sx41xx_sram_write_checked(0x180A, 0x0482);
  sx41xx_sram_write_checked(0x180B, 0x0207);
  YK_DLOGD("set afe scan rate 2M tx");
}

void sx41xx_set_scan_rate(uint8_t rate) {
  struct row {
    uint8_t r1806, r180a_hi, r180a_lo, r180b_hi, r180b_lo;
  };
  // Each row holds the bit fields of the three registers for rates 1 to 4. Rate 2 writes 9 << 7
  // over 0x09BB, giving 0x04BB, then 0x0482 and 0x0188. A rate outside the table is logged and
  // uses row 1.
  static constexpr std::array<row, 4> kRates = {{{19, 19, 7, 9, 17}, {9, 9, 2, 3, 8}, {6, 6, 1, 2, 5}, {4, 0, 1, 2, 4}}};
  if (rate < 1 || rate > 4) {
    YK_DLOGW("afe scan rate need be less than 5M");
    rate = 1;
  }
  const row& r = kRates[rate - 1];
  sx41xx_sram_write_checked(0x1806, sx41xx_bits_set(0x09BB, 13, 7, r.r1806));
  sx41xx_sram_write_checked(0x180A, sx41xx_bits_set(sx41xx_bits_set(0x0987, 13, 7, r.r180a_hi), 6, 0, r.r180a_lo));
  sx41xx_sram_write_checked(0x180B, sx41xx_bits_set(sx41xx_bits_set(0x0491, 13, 7, r.r180b_hi), 6, 0, r.r180b_lo));
  YK_DLOGD("set %safe scan rate %dM", rate == 1 ? "fdt " : "", rate);
}

// Brings the chip from its last register set to the image or navigation set. The DAC, scan-control
// and transmitter words are written on every call, before the early returns, which is how a
// changed img_dac or tx_on reaches the next scan. The remaining registers depend on
// sx41xx_fdt_param and on img_mode_inited.
void sx41xx_img_mode_init(uint8_t nav) {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  sx41xx_state_t& s = sx41xx_state;
  const bool variant = sx41xx_otp_variant != 0;
  sx41xx_wakeup();
  sx41xx_sram_write_checked(SRAM_DAC, sx41xx_bits_set(sx41xx_dac_word(0xF64F, s.img_dac), 11, 8, c.img_dcos));

  bool known = true;
  switch (sx41xx_chip_id) {
    case 0x4164: sx41xx_scan_ctrl = variant ? 0xAFFE : 0xC7FE; break;
    case 0x4156: sx41xx_scan_ctrl = 0x06FE; break;
    case 0x4133: sx41xx_scan_ctrl = 0x4FFE; break;
    // An unknown chip id leaves sx41xx_scan_ctrl at its former value and skips the register write,
    // but the set-up goes on.
    default:
      YK_DLOGE("got undesired device id: 0x%04x", sx41xx_chip_id);
      known = false;
      break;
  }
  if (known) sx41xx_sram_write_checked(SRAM_SCAN_CTRL, sx41xx_scan_ctrl);
  if (sx41xx_chip_id == 0x4164) sx41xx_sram_write_checked(SX41XX_SRAM_VARIANT, variant ? 0x0FFF : 0x7FFF);
  sx41xx_sram_write_checked(SRAM_TX, sx41xx_bits_set(0x4209, 14, 14, c.tx_on != 0 ? 1 : 0));

  YK_DLOGV("last chip mode: %x", sx41xx_fdt_param);
  const uint8_t mode = nav != 0 ? 0xA4 : 0xA3;
  // Image and navigation scans share the registers below, so moving between the two only changes
  // the mark. Any other mark means they have to be written again.
  if (sx41xx_fdt_param == 0xA3 || sx41xx_fdt_param == 0xA4) {
    YK_DLOGD("last mode: %s, current set as: %s return", sx41xx_fdt_param == 0xA3 ? "img" : "nav",
             nav != 0 ? "nav" : "img");
    sx41xx_fdt_param = mode;
    return;
  }
  sx41xx_fdt_param = mode;
  if (sx41xx_chip_id == 0x4164) sx41xx_set_scan_rate_2m();
  // The low two bits of img_scan_sel go to bits 1..0, and bit 3 is set for values above 1. With
  // bit 13 added, a value of 1 gives 0x27C1 and 2 gives 0x27CA.
  uint16_t word = sx41xx_bits_set(0x07C0, 1, 0, c.img_scan_sel & 3u);
  word = sx41xx_bits_set(word, 3, 3, c.img_scan_sel > 1 ? 1 : 0);
  sx41xx_sram_write_checked(SRAM_MODE, sx41xx_bits_set(word, 13, 13, 1));
  // The field in bits 13..5 holds img_inte less one: img_inte 55 with img_sel 1 gives 0x06C1. It
  // is written at the first set-up, or when img_inte_at_floor asks for it, and that request is
  // then cleared. The early return above means a request waits until another register set has been
  // in use.
  if (s.img_mode_inited == 0 || sx41xx_img_base.img_inte_at_floor != 0) {
    const uint16_t inte = sx41xx_bits_set(0x06C1, 13, 5, static_cast<uint32_t>(c.img_inte - 1) & 0x1FFu);
    sx41xx_sram_write_checked(SRAM_INTE, sx41xx_bits_set(inte, 3, 0, c.img_sel));
    sx41xx_img_base.img_inte_at_floor = 0;
  }
  // From here on the set-up is needed once; clearing img_mode_inited makes the next call that gets
  // this far repeat it.
  if (s.img_mode_inited == 1) {
    YK_DLOGV("last mode is fdt mode return");
    return;
  }
  sx41xx_sram_write_checked(0x1811, 0x01FE);
  sx41xx_int_enable(sx41xx_int::e_Int_DATA);
  sx41xx_int_enable(sx41xx_int::e_Int_AFE);
  s.img_mode_inited = 1;
  sx41xx_sfr_timer_period_set(100);
  sx41xx_sfr_timer_value_set(3000);
  sx41xx_reg1a06_set(0);
  YK_DLOGD("power on or ESD revert initial return");
}

// The order matters: the set-up wakes the chip and loads the registers, the work mode is entered
// and confirmed, and only then does bit 0 of the scan-control word start the scan. On return the
// frame is expected in the FIFO, but a timeout is not reported.
void sx41xx_img_scan_start(uint8_t nav) {
  sx41xx_img_mode_init(nav);
  sx41xx_wm_switch(nav != 0 ? SX41XX_WM_NAV : SX41XX_WM_IMAGE);
  wait_scan_mode(nav != 0 ? WORK_MODE_NAV : WORK_MODE_IMAGE);
  sx41xx_sram_write(SRAM_SCAN_CTRL, static_cast<uint16_t>(sx41xx_scan_ctrl | 1));
  wait_data_flag();
}

// Returns -1 only for a null buffer. Just one image's worth of words is converted to host order,
// whatever the frames argument is.
int sx41xx_img_scan_read(uint16_t* buf, uint32_t frames) {
  if (buf == nullptr) return -1;
  sx41xx_img_scan_start(0);
  sx41xx_image_read(reinterpret_cast<uint8_t*>(buf), frames);
  clear_data_flag();
  sx41xx_img_to_host(buf, sx41xx_image_pixels());
  return 0;
}

// Works in place: each word is read as two bytes before the same word is written. The top four
// bits are dropped, so bytes FA BC become 0x0ABC. Convert a buffer only once, since on a
// little-endian host a second pass would swap the bytes again.
void sx41xx_img_to_host(uint16_t* buf, uint32_t count) {
  if (buf == nullptr) return;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(buf);
  for (uint32_t i = 0; i < count; ++i) {
    const uint16_t v = static_cast<uint16_t>(yk_get_be16(bytes + 2 * i) & 0x0FFF);
    buf[i] = v;
  }
  if (sx41xx_sub_id == 0x4172) sx41xx_img_reverse_quads(buf, count);
}

void sx41xx_img_reverse_quads(uint16_t* values, uint32_t count) {
  if (values == nullptr) return;
  // Each group of four is mirrored, so 1 2 3 4 becomes 4 3 2 1. One to three values left at the
  // end stay as they are, and a second pass restores the input.
  for (uint32_t k = 0; k + 3 < count; k += 4) {
    std::swap(values[k], values[k + 3]);
    std::swap(values[k + 1], values[k + 2]);
  }
}

// Takes one frame with the DAC lowered by set_dac: img_dac 60 and set_dac 20 scan at 40. The
// buffer must hold sx41xx_frame_words() words and receives them as the FIFO delivers them, without
// the host conversion. A set_dac equal to img_dac is refused as well.
int sx41xx_img_special_scan_start(uint8_t* buf, uint8_t set_dac) {
  if (buf == nullptr) return -1;
  const uint32_t bytes = sx41xx_frame_words() * 2;
  if (set_dac >= sx41xx_state.img_dac) {
    // No scan can start: what the FIFO holds would be a stale frame.
    YK_DLOGW("SETDAC TOO SMALL S_DAC_Auto:%d ucSetDac:%d", sx41xx_state.img_dac, set_dac);
    std::memset(buf, 0, bytes);
    return YK_ERR_BAD_PARAMS;
  }
  const uint8_t dac = static_cast<uint8_t>(sx41xx_state.img_dac - set_dac);
  sx41xx_img_mode_init(0);
  const uint16_t word = sx41xx_sram_read(SRAM_DAC);
  // Only the register is lowered; sx41xx_state.img_dac keeps its value, so the next
  // sx41xx_img_mode_init puts the normal DAC back. The field is 8 bits wide on 0x4164 and 7 bits
  // on 0x4156 and 0x4133.
  uint16_t lowered = word;
  if (sx41xx_chip_id == 0x4164) {
    lowered = sx41xx_bits_set(word, 7, 0, dac);
  } else if (sx41xx_chip_id == 0x4156 || sx41xx_chip_id == 0x4133) {
    lowered = sx41xx_bits_set(word, 6, 0, dac & 0x7Fu);
  }
  sx41xx_sram_write(SRAM_DAC, lowered);
  sx41xx_wm_switch(SX41XX_WM_IMAGE);
  wait_scan_mode(WORK_MODE_IMAGE);
  sx41xx_sram_write(SRAM_SCAN_CTRL, static_cast<uint16_t>(sx41xx_sram_read(SRAM_SCAN_CTRL) | 1));
  wait_data_flag();
  sx41xx_image_read(buf, 1);
  clear_data_flag();
  return 0;
}

int sx41xx_img_get_data_navmode(uint16_t* buf) {
  if (buf == nullptr) {
    YK_DLOGE("input buffer can not be null");
    return -1;
  }
  // Despite the name, 0 means that the region registers still have to be written, and 1 that they
  // are in place. Clear it whenever the chip loses them.
  if (sx41xx_state.nav_regs_stale == 0) {
    sx41xx_wakeup();
    sx41xx_sram_write(SRAM_NAV, sx41xx_bits_set(sx41xx_sram_read(SRAM_NAV), 13, 11, 1));
    sx41xx_sfr_write(SX41XX_SFR_FDT_BASE_GATE, 0x5A);
    const uint32_t rest = sx41xx_chip_id == 0x4164 ? 3 : 4;
    for (uint32_t i = 0; i < nav_regions(); ++i) {
      // Region registers lie 3 words apart on 0x4133 and 2 apart on the others, so region 2 is at
      // 0xC8 or 0xC5. The first region gets 7 in bits 2..0, the rest a smaller value. The writes
      // stay between the two writes of the gate register.
      const uint16_t address = static_cast<uint16_t>(sx41xx_chip_id == 0x4133 ? 0xC2 + 3 * i : 0xC1 + 2 * i);
      uint16_t w = sx41xx_bits_set(sx41xx_sram_read(address), 2, 0, i == 0 ? 7 : rest);
      sx41xx_sram_write(address, sx41xx_bits_set(w, 5, 3, 0));
    }
    sx41xx_state.nav_regs_stale = 1;
    sx41xx_sfr_write(SX41XX_SFR_FDT_BASE_GATE, 0x00);
  }
  sx41xx_img_scan_start(1);
  const int ret = sx41xx_img_scan_data_at_nav_mode(buf);
  clear_data_flag();
  return ret;
}

// Reads the result of a navigation scan that was already started; sx41xx_img_get_data_navmode does
// both. The buffer needs room for nav_pixels() words.
int sx41xx_img_scan_data_at_nav_mode(uint16_t* buf) {
  YK_DENTER();
  if (buf == nullptr) {
    YK_DLOGE("input buffer can not be null");
    return -1;
  }
  const uint32_t count = nav_pixels();
  sx41xx_fifo_read(SX41XX_FIFO_ADDR, reinterpret_cast<uint8_t*>(buf), count * 2);
  sx41xx_img_to_host(buf, count);
  YK_DLEAVE();
  return 0;
}

// Gives the row of the full image that belongs to a navigation region, so the two scan kinds can
// be compared: region 2 is row 19 on 0x4164 and row 20 elsewhere.
uint32_t sx41xx_get_img_data_nav_shape(uint32_t region) { return (sx41xx_chip_id == 0x4164 ? 3 : 4) + 8 * region; }

// ---- calibration and bases ----

uint16_t sx41xx_img_get_avg_middle(const uint16_t* img, int whole) {
  // Finds the median through a histogram: the first bin at which more than half of the pixels have
  // been counted. The result is in units of the value shifted right by img_scan_sel, not in raw
  // counts. Non-zero whole covers a navigation frame, while 0 covers a full image without its
  // one-pixel border. A null image or an empty area gives 1024, one past the last bin.
  if (img == nullptr) return 1024;
  std::array<uint32_t, 1024> hist{};
  const uint32_t shift = Sx41xx_cfg.img_scan_sel;
  uint32_t area = 0;
  auto add = [&](uint16_t v) {
    // With a shift of 2 the largest pixel, 4095, lands in bin 1023; with a smaller shift the
    // bright values gather in that last bin.
    hist[std::min<uint32_t>(v >> shift, 1023)]++;
    ++area;
  };
  if (whole != 0) {
    for (uint32_t i = 0; i < nav_pixels(); ++i) add(img[i]);
  } else {
    const uint32_t cols = sx41xx_sensor_area.columns, rows = sx41xx_sensor_area.rows;
    for (uint32_t r = 1; r + 1 < rows; ++r)
      for (uint32_t c = 1; c + 1 < cols; ++c) add(img[r * cols + c]);
  }
  const uint32_t half = area / 2;
  uint32_t sum = 0;
  for (uint32_t b = 0; b < hist.size(); ++b) {
    sum += hist[b];
    if (sum > half) {
      YK_DLOGD("half: %d, uiTempSum: %d(thr: %d)", b, sum, half);
      return static_cast<uint16_t>(b);
    }
  }
  return 1024;
}

// Counts navigation pixels strictly below pixel_low and strictly above pixel_high. These limits
// apply to raw values, unlike the shifted median. A null image gives two zero counts.
void sx41xx_img_count_saturated(const uint16_t* img, uint16_t* low, uint16_t* high) {
  uint16_t l = 0, h = 0;
  if (img != nullptr) {
    for (uint32_t i = 0; i < nav_pixels(); ++i) {
      if (img[i] < Sx41xx_cfg.pixel_low) ++l;
      if (img[i] > Sx41xx_cfg.pixel_high) ++h;
    }
  }
  if (low != nullptr) *low = l;
  if (high != nullptr) *high = h;
}

// Tries one neighbouring DAC when only one end of the range has too many extreme pixels. Many low
// pixels raise the DAC by 1, many high ones lower it by 1. The trial scan overwrites img, and the
// new DAC stays only if the sum of both counts falls.
void sx41xx_img_get_better_dac_navmode(uint16_t* img) {
  sx41xx_state_t& s = sx41xx_state;
  uint16_t left = 0, right = 0;
  sx41xx_img_count_saturated(img, &left, &right);
  YK_DLOGD("Left_Point: %d, Right_Point: %d", left, right);
  // A count of exactly 20 is neither good nor bad, so it matches no case and leaves the DAC alone.
  const bool left_ok = left <= 19, left_fail = left >= 21;
  const bool right_ok = right <= 19, right_fail = right >= 21;
  int step = 0;
  if (left_ok && right_ok) {
    YK_DLOGD("case 1 left and right both ok return direct");
  } else if (left_fail && right_fail) {
    YK_DLOGD("case 2 left and right both fail return direct");
  } else if (left_ok && right_fail) {
    YK_DLOGD("case 3 left ok and right fail");
    step = -1;
  } else if (left_fail && right_ok) {
    YK_DLOGD("case 4 left fail and right ok");
    step = 1;
  }
  const int old_dac = s.img_dac;
  const int new_dac = old_dac + step;
  if (step != 0 && new_dac >= 0 && new_dac < Sx41xx_cfg.dac_max) {
    s.img_dac = static_cast<uint8_t>(new_dac);
    sx41xx_img_get_data_navmode(img);
    uint16_t l2 = 0, r2 = 0;
    sx41xx_img_count_saturated(img, &l2, &r2);
    YK_DLOGD("new Left_Point: %d, Right_Point: %d", l2, r2);
    if (l2 + r2 < left + right) {
      YK_DLOGI("get new better dac: %d, old_dac: %d", new_dac, old_dac);
      s.avg_middle = sx41xx_img_get_avg_middle(img, 1);
    } else {
      YK_DLOGD("restore last dac");
      s.img_dac = static_cast<uint8_t>(old_dac);
    }
  }
  YK_DLOGI("newDAC: %d, middle: %d", s.img_dac, s.avg_middle);
}

// Searches for the DAC at which the frame's median crosses the target. It ends when two
// neighbouring DACs lie on either side, and keeps the upper one: if 40 gives a median at or below
// the target and 41 one above it, the result is 41 from either direction. On failure img_dac goes
// to its default and the return is -1. If out is given, it gets the last frame in both cases and
// needs nav_pixels() words.
int sx41xx_img_auto_sdac_update_navmode(uint16_t* out) {
  YK_DENTER();
  sx41xx_state_t& s = sx41xx_state;
  const sx41xx_cfg_t& c = Sx41xx_cfg;
  const int target = SX41XX_IMG_TARGET_MIDDLE;
  const int max = c.dac_max;
  const int step = c.img_cal_step != 0 ? c.img_cal_step : 1;
  if (s.img_dac_calibrated == 0) {
    s.img_dac = s.img_dac_default;
    s.img_dac_calibrated = 1;
  }
  int prev_dac = s.img_dac;
  // The accepted start range is 5 to max - 5: with a maximum of 100, 95 is kept and 96 goes back
  // to the default.
  if (s.img_dac >= max - 4 || s.img_dac < 5) {
    YK_DLOGW("image dac is not in effective range, reset it");
    s.img_dac = s.img_dac_default;
  }
  int lo = 0, hi = max, prev_mid = 0;
  bool ok = false;
  nav_frame frame{};
  for (int t = 1; t <= DAC_TRIES; ++t) {
    sx41xx_img_get_data_navmode(frame.data());
    const int m = sx41xx_img_get_avg_middle(frame.data(), 1);
    const int d = s.img_dac;
    YK_DLOGI("img calibration->try:%2d, AVG DAC_Temp:%3d, ucLastDAC:%3d, usMiddleTemp:%4d", t, d, prev_dac, m);
    // Crossed upwards by a single step: the current DAC is already the upper one of the pair, and
    // its frame is at hand.
    if (prev_mid <= target && m > target && d == prev_dac + 1) {
      s.avg_middle = static_cast<uint16_t>(m);
      sx41xx_img_get_better_dac_navmode(frame.data());
      ok = true;
      break;
    }
    // Crossed downwards by a single step: the previous DAC is the wanted one, so it is restored
    // and scanned again to make the frame match it before the fine adjustment.
    if (prev_mid > target && m <= target && prev_dac == d + 1) {
      s.img_dac = static_cast<uint8_t>(prev_dac);
      s.avg_middle = static_cast<uint16_t>(prev_mid);
      sx41xx_img_get_data_navmode(frame.data());
      sx41xx_img_get_better_dac_navmode(frame.data());
      ok = true;
      break;
    }
    if (t == DAC_TRIES) break;
    prev_dac = d;
    int next = d;
    bool fail = false, overflow = false;
    // Far from the target the search halves the interval between lo and hi: at DAC 40 with hi 100,
    // a median that is too low moves on to 70. Standing on the limit it would have to pass ends
    // the search as a failure.
    if (m < c.img_cal_low) {
      if (d == hi) {
        fail = true;
      } else {
        lo = d;
        next = (hi + d) / 2;
      }
    } else if (m > c.img_cal_high) {
      if (d == lo) {
        fail = true;
      } else {
        next = (d + lo) / 2;
        hi = d;
      }
    } else if (m > target + c.img_cal_window) {
      next = d - (m - target) / step;
    } else if (m < target - c.img_cal_window) {
      next = d + (target - m) / step;
      overflow = static_cast<uint16_t>(next) >= max;
    } else if (m > target) {
      next = d - 1;
    } else {
      next = d + 1;
      overflow = next >= max;
    }
    if (fail) {
      YK_DLOGE("find DAC fail loop: %d, dac: %d, last: %d, usMiddleTemp: %d", t, d, prev_dac, m);
      break;
    }
    if (overflow) {
      YK_DLOGW("usTempDAC: %d, image dac over flow", next);
      s.img_dac = static_cast<uint8_t>(max - 5);
      sx41xx_img_get_data_navmode(frame.data());
      s.avg_middle = sx41xx_img_get_avg_middle(frame.data(), 1);
      sx41xx_img_get_better_dac_navmode(frame.data());
      YK_DLOGD("img calibration->try:%2d, AVG DAC_Temp:%3d, ucLastDAC:%3d, usMiddleTemp:%4d", t, s.img_dac,
               prev_dac, s.avg_middle);
      break;
    }
    s.img_dac = static_cast<uint8_t>(std::clamp(next, 0, 255));
    prev_mid = m;
  }
  if (out != nullptr) std::copy(frame.begin(), frame.begin() + nav_pixels(), out);
  if (!ok) s.img_dac = s.img_dac_default;
  YK_DLOGI("get image dac [%s], auto dac: %d", ok ? "success" : "failure", s.img_dac);
  YK_DLEAVE();
  return ok ? 0 : -1;
}

// Rebuilds the image base in three steps. Mode 1 first finds the transmitter-closed reference; any
// other mode reuses img_dac_tx_close and region_avg, so a mode 1 run must have come before. The
// return is -1 only when step 1 fails; trouble in steps 2 and 3 shows in img_base_fail, with a
// fallback base in place.
int sx41xx_img_base_update_navmode(uint8_t mode) {
  sx41xx_cfg_t& c = Sx41xx_cfg;
  sx41xx_state_t& s = sx41xx_state;
  sx41xx_img_base_state_t& b = sx41xx_img_base;
  const uint32_t regions = nav_regions();
  const uint32_t cols = sx41xx_sensor_area.columns;
  b.img_base_fail = 0;
  b.img_dac_shifted = 0;
  nav_frame frame{}, second{};

  if (mode == 1) {
    YK_DLOGI("******Step1: clibration-->tx close(nav), diff=tx_close-tx_close******");
    for (int attempt = 0; attempt < BASE_ATTEMPTS; ++attempt) {
      c.tx_on = 0;
      std::fill(std::begin(b.region_avg), std::end(b.region_avg), 0u);
      if (sx41xx_img_auto_sdac_update_navmode(frame.data()) != 0) {
        YK_DLOGE("fail to get img dac, try again");
        b.img_base_fail = 1;
        continue;
      }
      b.img_base_fail = 0;
      b.img_dac_tx_close = s.img_dac;
      for (uint32_t r = 0; r < regions; ++r) b.region_avg[r] = row_average(frame.data() + r * cols, cols);
      // A second frame at the same DAC must repeat the row averages of the first. A region that
      // moves by more than its threshold makes the reference unstable and starts a new attempt, up
      // to BASE_ATTEMPTS.
      sx41xx_img_get_data_navmode(second.data());
      for (uint32_t r = 0; r < regions; ++r) {
        const uint32_t avg = row_average(second.data() + r * cols, cols);
        const uint32_t diff = abs_diff(b.region_avg[r], avg);
        YK_DLOGV("usNavBaseavgTxDis: %d usBaseAvg: %d diff: %-4d", b.region_avg[r], avg, diff);
        if (diff > region_threshold(r, regions, c.nav_diff_thr_edge, c.nav_diff_thr)) {
          YK_DLOGD("warning: abnormal state when calibration(tx_close_nav), diff: %d, region: %d", diff, r);
          b.img_base_fail = 1;
          break;
        }
      }
      if (b.img_base_fail == 0) break;
    }
    if (b.img_base_fail != 0) {
      YK_DLOGE("sensor may in esd case or too many bad pixels, skip step2 and step3, try next time");
      // Without a reference there is still a base to subtract: one scanned at the default DAC with
      // the transmitter closed. The transmitter is opened again before leaving.
      s.img_dac = s.img_dac_default;
      Sx41xx_cfg.tx_on = 0;
      scan_base();
      c.tx_on = 1;
      store_base_crc();
      return -1;
    }
  }

  YK_DLOGI("******Step2: clibration-->tx open(nav), diff=tx_close-tx_open******");
  c.tx_on = 1;
  // The search with the transmitter open starts 2 above the closed DAC. A failed search has put
  // the default into img_dac, so the same start value is set again.
  s.img_dac = static_cast<uint8_t>(b.img_dac_tx_close + 2);
  if (sx41xx_img_auto_sdac_update_navmode(nullptr) != 0) {
    b.img_base_fail = 1;
    s.img_dac = static_cast<uint8_t>(b.img_dac_tx_close + 2);
  }
  // The transmitter is closed for this one frame, so the rows can be compared with the step 1
  // averages and what remains comes from the new DAC. It has to be opened again before step 3.
  c.tx_on = 0;
  sx41xx_img_get_data_navmode(frame.data());
  c.tx_on = 1;
  for (uint32_t r = 0; r < regions; ++r) {
    const uint32_t avg = row_average(frame.data() + r * cols, cols);
    const uint32_t diff = abs_diff(b.region_avg[r], avg);
    // A region also fails when the last pixel of its row equals NAV_OVERFLOW, or when the DAC
    // moved more than 20 from the closed one. A single failing region returns the DAC to the
    // closed value, and step 3 still runs with it.
    const bool overflow = cols != 0 && frame[r * cols + cols - 1] == NAV_OVERFLOW;
    const bool drifted = std::abs(static_cast<int>(s.img_dac) - b.img_dac_tx_close) > 20;
    if (diff > region_threshold(r, regions, c.DAC_FINGER_TX_1ST, c.DAC_FINGER_TX) || overflow || drifted) {
      YK_DLOGW("warning: abnormal state when calibration(tx_open_nav), diff: %d, region: %d", diff, r);
      s.img_dac = b.img_dac_tx_close;
      b.img_base_fail = 1;
      break;
    }
  }

  YK_DLOGI("******Step3: get raw img-->tx open(img), diff=tx_close-tx_open******");
  scan_base();
  if (const uint16_t* base = s.base.data; base != nullptr) {
    for (uint32_t r = 0; r < regions; ++r) {
      // Compares the full-image row of each region with the closed reference; rows past the
      // sensor's end finish the check.
      const uint32_t row = sx41xx_get_img_data_nav_shape(r);
      if (row >= sx41xx_sensor_area.rows) break;
      const uint32_t diff = abs_diff(b.region_avg[r], row_average(base + row * cols, cols));
      if (diff > region_threshold(r, regions, c.DAC_FINGER_TX_1ST, c.DAC_FINGER_TX)) {
        YK_DLOGD("warning: abnormal state when calibration(tx_open_img), diff: %d, region: %d", diff, r);
        b.img_base_fail = 1;
      }
    }
  }

  if (b.img_base_fail != 0) {
    // The sixth failure in a row clears the failure mark and restarts the count, which stops the
    // calibration from being asked for without end. The base is the fallback one in this case too.
    if (++b.fail_count > 5) {
      YK_DLOGD("Too many failures, stop calibration");
      b.fail_count = 0;
      b.img_base_fail = 0;
    }
    fallback_base(b.img_dac_tx_close);
  } else {
    b.fail_count = 0;
    // Marks a successful calibration whose DAC ended more than 5 away from the closed one: 46
    // against 40 is marked, 45 is not.
    b.img_dac_shifted = std::abs(static_cast<int>(s.img_dac) - b.img_dac_tx_close) > 5 ? 1 : 0;
  }
  store_base_crc();
  return 0;
}

// The image base is rebuilt even when the finger-detect base fails, and either failure gives -1. A
// return of 0 does not rule out a set img_base_fail.
int sx41xx_update_base(uint8_t mode) {
  int ret = 0;
  if (sx41xx_fdt_base_stable_update(10) != 0) {
    YK_DLOGE("get fdt base failure");
    ret = -1;
  }
  if (sx41xx_img_base_update_navmode(mode) != 0) {
    YK_DLOGE("get img base failure");
    ret = -1;
  }
  if (ret == 0) YK_DLOGI("Base updated successfully.");
  return ret;
}

// Replaces single outliers by the mean of their four neighbours when at least three of these lie
// more than 50 away on the same side. A pixel of 100 among 200, 210, 190 and 105 has three above
// 150 and becomes 176. The border is left alone, and as the work is done in place, later pixels
// already see repaired neighbours.
void sx41xx_img_white_point_handle(uint16_t* img) {
  YK_DENTER();
  if (img == nullptr) return;
  const int cols = sx41xx_sensor_area.columns, rows = sx41xx_sensor_area.rows;
  for (int r = 1; r + 1 < rows; ++r) {
    for (int c = 1; c + 1 < cols; ++c) {
      const int i = r * cols + c;
      const int16_t n[4] = {static_cast<int16_t>(img[i - 1]), static_cast<int16_t>(img[i + 1]),
                            static_cast<int16_t>(img[i - cols]), static_cast<int16_t>(img[i + cols])};
      // A neighbour at the overflow value would distort both the test and the mean, so the pixel
      // is skipped.
      if (std::any_of(n, n + 4, [](int16_t v) { return v == static_cast<int16_t>(SX41XX_OVERFLOW); })) continue;
      const int16_t p = static_cast<int16_t>(img[i]);
      const int high = p + 50;
      const int low = p > 50 ? p - 50 : 0;
      int above = 0, below = 0;
      for (int16_t v : n) {
        if (v > high) ++above;
        if (v < low) ++below;
      }
      if (above > 2 || below > 2) {
        const int16_t repaired = static_cast<int16_t>((n[0] + n[1] + n[2] + n[3]) / 4);
        YK_DLOGV("'white_Point_Handleindex: %4d old: %4d around: %4d %4d %4d %4d new: %4d", i, p, n[0], n[1], n[2],
                 n[3], repaired);
        img[i] = static_cast<uint16_t>(repaired);
      }
    }
  }
  YK_DLEAVE();
}

// Returns the variance of base minus image, and overwrites img with that difference. Pixels
// brighter than the base count as 0: base 1000 gives 100 for 900 and 0 for 1100. Differences of 0,
// 0, 4 and 4 have mean 2 and give 4. Callers that still need the frame must use it first.
int64_t sx41xx_img_get_delta_mse(uint16_t* img, const uint16_t* base) {
  if (img == nullptr || base == nullptr) {
    YK_DLOGE("wrong parameters");
    return -1;
  }
  const uint16_t n = static_cast<uint16_t>(sx41xx_image_pixels());
  if (n == 0) return 0;
  // 64-bit sums: a deviation of a few hundred counts over a full frame
  // overflows 32 bits.
  uint64_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) {
    img[i] = base[i] > img[i] ? static_cast<uint16_t>(base[i] - img[i]) : 0;
    sum += img[i];
  }
  const int64_t mean = static_cast<int64_t>(sum / n);
  uint64_t squares = 0;
  for (uint32_t i = 0; i < n; ++i) {
    const int64_t d = static_cast<int64_t>(img[i]) - mean;
    squares += static_cast<uint64_t>(d * d);
  }
  return static_cast<int64_t>(squares / n);
}

// Covers at most the first 128 pixels, so a change further back goes unnoticed. Writing and
// checking both use this function, which keeps their ranges equal.
uint16_t sx41xx_img_base_crc() {
  const uint16_t* base = sx41xx_state.base.data;
  if (base == nullptr) return 0xFFFF;
  return sx41xx_crc16_words(base, static_cast<uint16_t>(std::min<uint32_t>(128, sx41xx_image_pixels())));
}

// Takes a new frame and returns a set of fault bits, 0 when the base still fits or a buffer is
// absent. With avg_middle 400, a base median above 430 sets 0x80, and a frame median below 370
// with a small MSE sets 0x100. It also clears img_dac_shifted.
int sx41xx_wrong_base_check() {
  sx41xx_state_t& s = sx41xx_state;
  uint16_t* frame = s.frame.data;
  const uint16_t* base = s.base.data;
  sx41xx_img_base.img_dac_shifted = 0;
  if (frame == nullptr || base == nullptr) return 0;
  int ret = 0;
  sx41xx_img_scan_read(frame, 1);
  const int base_mid = sx41xx_img_get_avg_middle(base, 0);
  YK_DLOGD("BaseAVGMiddle: %d, NewAVGMiddle: %d(NewAVGMiddle >%d triger)", s.avg_middle, base_mid, s.avg_middle + 30);
  if (base_mid > s.avg_middle + 30) {
    YK_DLOGE("BASE already up out of range usHistMiddle: %d", base_mid);
    ret |= 0x80;
  }
  // The median must be taken before the MSE call, which replaces the frame by its difference from
  // the base.
  const int mid = sx41xx_img_get_avg_middle(frame, 0);
  const int64_t mse = sx41xx_img_get_delta_mse(frame, base);
  YK_DLOGD("IBaseAVGMiddle: %d, AVGMiddle: %d, ulMSE: %d(AVGMiddle <%d && ulMSE <%d triger)", s.avg_middle, mid,
           static_cast<int>(mse), s.avg_middle - 30, Sx41xx_cfg.img_mse_thr);
  // The low median alone is not enough: a small MSE shows that the drop is even over the whole
  // frame.
  if (mid < s.avg_middle - 30 && mse < Sx41xx_cfg.img_mse_thr) {
    YK_DLOGE("BASE already down out of range usHistMiddle: %d, base: %4d %4d %4d %4d %4d", mid, frame[0], frame[1],
             frame[2], frame[3], frame[4]);
    ret |= 0x100;
  }
  const uint16_t crc = sx41xx_img_base_crc();
  const uint16_t stored = base[sx41xx_image_pixels()];
  if (crc != stored) {
    YK_DLOGE("usCrcTmp: 0x%x, ram: 0x%x", crc, stored);
    ret |= 0x200;
  }
  YK_DLOGV("return: 0x%x", ret);
  if (ret != 0) {
    YK_DLOGE("BASE FAIL CODE: 0X%X(0x80:rawdata too big 0x100:rawdata too small 0x200:IMG crc err)", ret);
  }
  return ret;
}

// Exports the saved image (type 0) or the base (type 1) as low-byte-first words, so 0x0ABC is
// stored as BC 0A on any host. An unknown type or an absent source returns 0 and leaves the buffer
// untouched, so 0 alone does not prove that data were copied.
int sx41xx_save_img_data(uint8_t* buffer, uint32_t capacity, uint8_t type) {
  if (buffer == nullptr) return YK_ERR_NULL_POINTER;
  const uint16_t* source = nullptr;
  if (type == 0) {
    source = sx41xx_state.saved_image.data;
  } else if (type == 1) {
    source = sx41xx_state.base.data;
  } else {
    YK_DLOGE("Wrong chip data type ,check(0->raw, 1->base)");
    return 0;
  }
  if (source == nullptr) return 0;
  const uint32_t n = sx41xx_image_pixels();
  // The base's CRC word is not exported, so two bytes per pixel are enough.
  if (capacity < n * 2) {
    YK_DLOGE("buffer of %u bytes cannot hold %u pixels", static_cast<unsigned>(capacity), static_cast<unsigned>(n));
    return YK_ERR_OVERFLOW;
  }
  for (uint32_t i = 0; i < n; ++i) yk_put_le16(buffer + 2 * i, source[i]);
  return 0;
}
