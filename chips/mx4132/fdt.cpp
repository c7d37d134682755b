// Runs the chip's finger-detect engine and maintains the per-block bases that its readings are
// compared with. Automatic and manual detection both pass through mx4132_fdt_mode_init, which uses
// cached markers to write just the words that the present state calls for. Calibration finds a DAC
// by repeated manual scans, takes the lowest reading of each block and stores it, reduced, as both
// bases in FDT4132 with fresh CRCs. The up re-check must succeed before mx4132_fdt_base_Update
// runs, because it fills the raw history which that update averages.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4132/fdt.h"

#include <algorithm>
#include <cstdlib>

#include "base/codec.h"
#include "chips/mx4132/afe.h"
#include "chips/mx4132/image.h"
#include "chips/mx4132/mx4132.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

// A base and its CRC must change together: mx4132_wrong_base_check recomputes both CRCs and
// reports a base that was edited alone.
mx4132_fdt_t FDT4132;

namespace {

// These two values mark in mx4132_fdt_param which finger-detect set-up was loaded last. With a
// different value there, mx4132_fdt_mode_init writes the engine words again.
constexpr uint8_t SETUP_FDT = 0xA1;
constexpr uint8_t SETUP_FDT_GESTURE = 0xA2;
constexpr uint16_t FDT_DAC_WORD = 0xFC80;
constexpr int MANUAL_POLLS = 5;
constexpr int DAC_TARGET = 512;
constexpr int DAC_TRIES = 31;
constexpr int STABLE_ATTEMPTS = 3;
constexpr int STABLE_MOVE = 5;
// Taken off in mx4132_fdt_base_Min_Updata and added back in mx4132_fdt_base_Update, so both places
// must use the same amount.
constexpr uint16_t BASE_REDUCE = 30;
constexpr int NOISE_WINDOW = 49;
constexpr uint16_t BASE_LOW = 300;
constexpr uint16_t BASE_HIGH = 700;
constexpr int DIFF_LIMIT = -50;
// The four-block and eight-block chips put their block parameters here.
constexpr uint16_t FOUR_BLOCK_WORDS[] = {0xC0};
constexpr uint16_t EIGHT_BLOCK_WORDS[] = {0xC9, 0xD2};

bool smic() { return mx4132_smic_flag == MX4132_SMIC_FLAG; }
uint16_t raw_area() { return smic() ? 0xE8 : 0xB8; }
uint16_t base_area() { return smic() ? 0xE0 : 0xB0; }
bool gesture_mode() { return mx4132_device_mode == YK_DEVICE_MODE_GESTURE; }

// Only the blocks in use are covered. With four blocks the values 4..7 can differ without a
// mismatch, and a change of the block count makes the stored CRC stale.
uint16_t crc_of(const uint16_t* values) {
  return mx4132_crc16_words(values, static_cast<uint16_t>(mx4132_fdt_block_num()));
}

// One manual scan's raw values in host order (blocks values, then the check word).
void manual_scan(uint16_t* raw) {
  mx4132_fdt_manual_start();
  // The check word follows the block values, which is why callers size raw at
  // MX4132_FDT_MAX_BLOCKS + 1.
  mx4132_fdt_read_raw(raw);
}

uint16_t block_average(const uint16_t* raw, int blocks) {
  uint16_t sum = 0;  // the chip's own arithmetic: a 16-bit sum
  for (int i = 0; i < blocks; ++i) sum = static_cast<uint16_t>(sum + raw[i]);
  return static_cast<uint16_t>(sum / blocks);
}

// Block parameter words of one group: threshold, two fields, the mode bits.
void write_block_group(uint16_t first, uint16_t threshold) {
  // A group takes three consecutive words from first on. The caller opens the gate register before
  // these writes and closes it afterwards.
  mx4132_setup_field(first, 12, 0, threshold);
  mx4132_setup_fields(static_cast<uint16_t>(first + 1), 5, 3, 4, 2, 0, 1);
  mx4132_setup_field(static_cast<uint16_t>(first + 2), 7, 6, 3);
}

// One stable-minimum attempt after a good DAC: up to n manual scans.
void stable_minima(int n, uint16_t* minima) {
  const int blocks = mx4132_fdt_block_num();
  // Starting at 1023 caps the result: a block that reads higher in each scan keeps 1023, as do the
  // entries beyond the block count.
  std::fill(minima, minima + MX4132_FDT_MAX_BLOCKS, 1023);
  uint16_t prev[MX4132_FDT_MAX_BLOCKS + 1] = {};
  int stable = 0;
  for (int k = 0; k < n; ++k) {
    uint16_t v[MX4132_FDT_MAX_BLOCKS + 1] = {};
    manual_scan(v);
    YK_DLOGD("'%s Back: %d %d %d %d", __func__, prev[0], prev[1], prev[2], prev[3]);
    YK_DLOGD("'%s Data: %d %d %d %d", __func__, v[0], v[1], v[2], v[3]);
    bool moved = false;
    for (int i = 0; i < blocks; ++i) {
      minima[i] = std::min(minima[i], v[i]);
      if (std::abs(static_cast<int>(v[i]) - static_cast<int>(prev[i])) > STABLE_MOVE) moved = true;
    }
    ++stable;
    // The first scan has no predecessor, so its movement is ignored. Block readings of 500, 503,
    // 512, 510, 511 count 1, 2, 1, 2, 3 and stop there. The minimum is still 500, because a move
    // restarts the count but not the minima.
    if (k > 0 && moved) stable = 1;
    std::copy(v, v + MX4132_FDT_MAX_BLOCKS, prev);
    if (stable > 2) break;
  }
  YK_DLOGD("Fdt DAC: 0x%x ....stablecnt:%d", REG4132.fdt_dac, stable);
  YK_DLOGD("Min base %d, %d, %d, %d ......", minima[0], minima[1], minima[2], minima[3]);
}

}  // namespace

int mx4132_fdt_block_num() { return Mx4132_cfg.fdt_four_blocks != 0 ? 4 : 8; }

int mx4132_fdt_read_raw(uint16_t* out) {
  const int blocks = mx4132_fdt_block_num();
  uint8_t bytes[2 * MX4132_FDT_MAX_BLOCKS + 2] = {};
  // Two bytes per block plus the check word: 10 bytes for four blocks, 18 for eight.
  const int ret = mx4132_sram_read_bulk_withecc(raw_area(), bytes, static_cast<uint32_t>(2 * blocks + 2));
  for (int i = 0; i <= blocks; ++i) out[i] = yk_get_be16(bytes + 2 * i);
  return ret;
}

int mx4132_fdt_write_base(uint8_t direction) {
  const uint16_t* base = direction != 0 ? FDT4132.fdt_down_base : FDT4132.fdt_up_base;
  uint8_t bytes[2 * MX4132_FDT_MAX_BLOCKS];
  for (int i = 0; i < MX4132_FDT_MAX_BLOCKS; ++i) yk_put_be16(bytes + 2 * i, base[i]);
  mx4132_sfr_write(MX4132_SFR_FDT_BASE_GATE, 0x5A);
  // The result is held so that the gate is closed again before returning, after a failed write
  // too.
  const int ret = mx4132_sram_write_bulk(base_area(), bytes, sizeof bytes);
  mx4132_sfr_write(MX4132_SFR_FDT_BASE_GATE, 0x00);
  return ret;
}

void mx4132_Set_Scan_Rate_Default() { mx4132_scan_rate_set(19, 19, 7, 9, 17); }

// Runs before each manual scan and each arming, so it works in layers that end in early returns.
// The DAC word is written on each call, the calibration word when its flag changed, the control
// word when the normal or gesture mode changed, and the engine words when neither set-up was
// loaded.
void mx4132_fdt_mode_init() {
  mx4132_wakeup();
  if (REG4132.img_mode_inited == 0) mx4132_img_mode_init(0);
  // Rewritten each time because the DAC search changes fdt_dac between scans. The DAC fills bits
  // 6..0, so 56 (0x38) gives 0xFCB8.
  mx4132_setup_write(MX4132_SRAM_DAC, mx4132_bits_set(FDT_DAC_WORD, 6, 0, REG4132.fdt_dac));
  mx4132_last_dac = REG4132.fdt_dac;
  if (FDT4132.fdt_calibrating != mx4132_last_cal) {
    mx4132_setup_write(MX4132_SRAM_FDT_CAL, FDT4132.fdt_calibrating != 0 ? 0x0000 : 0x0600);
    mx4132_last_cal = FDT4132.fdt_calibrating;
  } else {
    YK_DLOGD("'%s PRO FLAG PASS", __func__);
  }
  YK_DLOGD("'%s para:%x", __func__, mx4132_fdt_param);

  const bool gesture = gesture_mode();
  if (mx4132_fdt_param == SETUP_FDT && !gesture) {
    YK_DLOGD("'%s RETURN OUT 1", __func__);
    return;
  }
  if (mx4132_fdt_param == SETUP_FDT_GESTURE && gesture) {
    YK_DLOGD("'%s RETURN OUT 2", __func__);
    return;
  }
  const uint32_t rate = gesture ? Mx4132_cfg.fdt_gesture_scan_hz : Mx4132_cfg.fdt_scan_hz;
  const uint32_t trigger = gesture ? 2 : Mx4132_cfg.fdt_down_blocks;
  // The period field holds milliseconds less one, and rates from 4 to 1000 give 249 down to 0,
  // which fits its eight bits. At 50 Hz with three trigger blocks, period is 19 and ctrl becomes
  // 0x1308. A zero rate avoids the division.
  const uint32_t period = rate != 0 ? 1000 / rate - 1 : 0;
  const uint16_t ctrl = mx4132_bits_set(mx4132_bits_set(0, 15, 8, period), 4, 2, trigger - 1);
  mx4132_setup_write(MX4132_SRAM_FDT_CTRL, ctrl);
  YK_DLOGD("Set FDT %dHZ with set:0x%x", rate, period);

  // The previous marker has to be read before it is replaced, since it decides whether the engine
  // words below are still loaded.
  const uint8_t old = mx4132_fdt_param;
  mx4132_fdt_param = gesture ? SETUP_FDT_GESTURE : SETUP_FDT;
  if (old == SETUP_FDT || old == SETUP_FDT_GESTURE) {
    YK_DLOGD("'%s RETURN OUT 3", __func__);  // normal <-> gesture: only the rate word changes
    return;
  }

  const bool four = Mx4132_cfg.fdt_four_blocks != 0;
  mx4132_setup_write(MX4132_SRAM_SCAN_CTRL, four ? 0x07FE : 0x0890);
  mx4132_setup_write(MX4132_SRAM_MODE, mx4132_bits_set(0x27C8, 2, 0, Mx4132_cfg.fdt_sel_1804 - 1u));
  if (four) {
    mx4132_setup_write(MX4132_SRAM_INTE, 0x1671);
    mx4132_setup_write(0x1808, 0x0801);
  } else {
    mx4132_setup_write(0x1808, mx4132_bits_set(0x0800, 7, 0, Mx4132_cfg.fdt_inte_times - 1u));
  }
  mx4132_setup_write(MX4132_SRAM_VARIANT_1887, four ? 5 : 2);
  mx4132_Set_Scan_Rate_Default();

  // The words above are repeated whenever another set-up was loaded; those below are skipped once
  // fdt_mode_inited is 1.
  if (REG4132.fdt_mode_inited == 1) {
    YK_DLOGD("'%s RETURN OUT 4", __func__);
    return;
  }
  // The word returned for 0x1805 is the starting value for 0x180D, where bits 9..0 are then
  // replaced by 900.
  const uint16_t w1805 = mx4132_setup_field(MX4132_SRAM_ONCE_1805, 4, 4, 0);
  mx4132_setup_write(MX4132_SRAM_FDT_ONCE_180D, mx4132_bits_set(w1805, 9, 0, 900));
  mx4132_setup_field(MX4132_SRAM_FDT_1888, 9, 2, 0);
  mx4132_sfr_write(MX4132_SFR_FDT_BASE_GATE, 0x5A);
  if (four) {
    for (uint16_t first : FOUR_BLOCK_WORDS) write_block_group(first, 1092);
  } else {
    for (uint16_t first : EIGHT_BLOCK_WORDS) write_block_group(first, 1741);
  }
  mx4132_sfr_write(MX4132_SFR_FDT_BASE_GATE, 0x00);
  mx4132_setup_fields(MX4132_SRAM_FDT_DELTA, 15, 8, Mx4132_cfg.MX4132_FDT_DELT_UP_LO, 7, 0,
                      Mx4132_cfg.MX4132_FDT_DELT_DOWN_LO);
  // Read back and changed by field, so that the period and trigger count written earlier in this
  // call survive.
  uint16_t c = mx4132_sram_read(MX4132_SRAM_FDT_CTRL);
  c = mx4132_bits_set(mx4132_bits_set(mx4132_bits_set(c, 0, 0, 0), 1, 1, 1), 7, 7, 1);
  mx4132_setup_write(MX4132_SRAM_FDT_CTRL, c);
  mx4132_setup_field(MX4132_SRAM_FDT_UP_BLOCKS, 2, 0, Mx4132_cfg.fdt_up_blocks - 1u);
  mx4132_setup_write(MX4132_SRAM_FDT_SETUP, 0x00FF);
  mx4132_int_enable(mx4132_int::e_Int_FDT_MANUAL);
  REG4132.fdt_mode_inited = 1;
  YK_DLOGD("'%s RETURN OUT 5", __func__);
}

int mx4132_fdt_auto_start(uint8_t direction) {
  YK_DLOGI("Switching fdt to '%s' detection mode...", direction != 0 ? "down" : "up");
  mx4132_fdt_mode_init();
  REG4132.fdt_direction = direction != 0 ? 1 : 0;
  const uint16_t* b = direction != 0 ? FDT4132.fdt_down_base : FDT4132.fdt_up_base;
  if (direction != 0) {
    YK_DLOGD("'%s' write fdt down base:%4d  %4d  %4d  %4d %4d  %4d  %4d  %4d", __func__, b[0], b[1], b[2], b[3],
             b[4], b[5], b[6], b[7]);
  } else {
    YK_DLOGD("'%s' write fdt up base:%4d  %4d  %4d  %4d  %4d  %4d  %4d  %4d", __func__, b[0], b[1], b[2], b[3],
             b[4], b[5], b[6], b[7]);
  }
  // The base goes out before the switch into finger-detect mode, so the engine starts with the
  // values for the requested direction.
  mx4132_fdt_write_base(direction);
  const uint32_t d = direction != 0 ? 1 : 0;
  // This must follow mx4132_fdt_mode_init, which may rewrite the whole word. Down sets bits 0 and
  // 7, up clears them, and the manual bit left by a manual scan is removed: 0x130A becomes 0x1389
  // for down.
  uint16_t c = mx4132_sram_read(MX4132_SRAM_FDT_CTRL);
  c = mx4132_bits_set(mx4132_bits_set(mx4132_bits_set(c, 0, 0, d), 1, 1, 0), 7, 7, d);
  mx4132_sram_write(MX4132_SRAM_FDT_CTRL, c);
  // Flags from earlier scans are cleared before the switch, so they are not taken for events of
  // the new detection.
  mx4132_int_flag_clear(0x2F);
  return mx4132_wm_switch(MX4132_WM_FDT);
}

void mx4132_fdt_manual_start() {
  YK_DLOGD("'%s ENTER", __func__);
  mx4132_fdt_mode_init();
  const uint16_t c = mx4132_sram_read(MX4132_SRAM_FDT_CTRL);
  // Consecutive manual scans leave the bit set and need no write; after mx4132_fdt_auto_start it
  // is clear and must be set again.
  if ((c & 0x0002u) == 0) mx4132_sram_write(MX4132_SRAM_FDT_CTRL, static_cast<uint16_t>(c | 0x0002u));
  mx4132_wm_switch(MX4132_WM_FDT);
  mx4132_sram_write(MX4132_SRAM_FDT_MANUAL, 1);
  for (int i = 0; i < MANUAL_POLLS; ++i) {
    if ((mx4132_int_flag_get() & mx4132_int_bit[mx4132_int::e_Int_FDT_MANUAL]) != 0) break;
    yk_util_msleep(1);
  }
  YK_DLOGD("'%s RETURN", __func__);
}

int mx4132_fdt_manual_store(uint8_t direction, uint16_t* out) {
  const int blocks = mx4132_fdt_block_num();
  YK_DLOGD("Prepare for fdt manual '%s' detection.", direction != 0 ? "down" : "up");
  uint16_t r[MX4132_FDT_MAX_BLOCKS + 1] = {};
  manual_scan(r);
  if (out != nullptr) std::copy(r, r + blocks, out);
  const uint16_t* down = FDT4132.fdt_down_base;
  const uint16_t* up = FDT4132.fdt_up_base;
  // The difference is taken from the down base in both directions, and later users rely on that.
  // It is positive when the reading has fallen: base 500 and raw 430 give 70.
  for (int i = 0; i < blocks; ++i) FDT4132.fdt_diff[i] = static_cast<int16_t>(down[i] - r[i]);
  YK_DLOGD("mx4132_fdt_base: MX4132_FDT_DELT_DOWN_LO = %d; MX4132_FDT_DELT_UP_LO= %d ", 50, 45);
  YK_DLOGD("diff: %d %d %d %d", FDT4132.fdt_diff[0], FDT4132.fdt_diff[1], FDT4132.fdt_diff[2], FDT4132.fdt_diff[3]);
  YK_DLOGD("base: %d %d %d %d", direction != 0 ? down[0] : up[0], direction != 0 ? down[1] : up[1],
           direction != 0 ? down[2] : up[2], direction != 0 ? down[3] : up[3]);
  YK_DLOGD("raw: %d %d %d %d", r[0], r[1], r[2], r[3]);

  const int D = Mx4132_cfg.MX4132_FDT_DELT_DOWN_LO;
  const int U = Mx4132_cfg.MX4132_FDT_DELT_UP_LO;
  int triggered = 0;
  // With a base of 500 and a delta of 50, raw 449 triggers and 450 does not. Raw 551 returns
  // MX4132_FDT_INV at once, whatever the other blocks have counted.
  if (direction == 1) {
    for (int i = 0; i < blocks; ++i) {
      if (r[i] > down[i] + D) {
        YK_DLOGD("INV DETECT:%d", i);
        return MX4132_FDT_INV;
      }
      if (down[i] > r[i] + D) ++triggered;
    }
    YK_DLOGD("FdtDownTrigerBlock %d", triggered);
    return triggered >= Mx4132_cfg.fdt_down_blocks ? MX4132_FDT_FINGER : MX4132_FDT_NONE;
  }
  if (direction == 0) {
    for (int i = 0; i < blocks; ++i) {
      // A block counts as released once it is back within less than the delta of the base, or
      // above it. With base 500 and delta 45, raw 456 counts and 455 does not.
      if (up[i] < r[i] + U) ++triggered;
    }
    YK_DLOGD("FdtUpTrigerBlock %d", triggered);
    return triggered >= Mx4132_cfg.fdt_up_blocks ? MX4132_FDT_UP : MX4132_FDT_NONE;
  }
  return MX4132_FDT_NONE;
}

int mx4132_fdt_manual_check(uint8_t direction) {
  const int r = mx4132_fdt_manual_store(direction, nullptr);
  YK_DLOGD("Manual check result: %x", r);
  return r;
}

int mx4132_fdt_up_check_again() {
  for (int k = 0; k < 3; ++k) {
    // Each round fills its own history row. After an early failure the later rows still hold older
    // readings, so the history is usable only when this function returns 0.
    const int r = mx4132_fdt_manual_store(0, FDT4132.fdt_raw_history[k]);
    const int16_t* d = FDT4132.fdt_diff;
    int inside = 0;
    for (int i = 0; i < 4; ++i) {
      // Differences of 10, -20, 60 and 5 leave three inside the window, which is enough for the
      // round.
      if (d[i] >= -NOISE_WINDOW && d[i] <= NOISE_WINDOW) ++inside;
    }
    if (r != MX4132_FDT_UP || inside < 3) {
      YK_DLOGD("%s detected power noise loop:%d Diff:%d %d %d %d", __func__, k, d[0], d[1], d[2], d[3]);
      return -1;
    }
  }
  return 0;
}

int mx4132_fdt_AutoSDacUpdate() {
  // While this is 1, the set-up inside each scan keeps the calibration word at 0. Clearing it at
  // the end takes effect on the chip at the next set-up.
  FDT4132.fdt_calibrating = 1;
  // A search after an earlier success starts from the DAC in use, which is usually a shorter way
  // than from the default.
  if (REG4132.fdt_dac_calibrated == 0) REG4132.fdt_dac = Mx4132_cfg.fdt_four_blocks != 0 ? 27 : 56;
  const int blocks = mx4132_fdt_block_num();
  int prev_dac = 0, prev_avg = 0, lo = 0, hi = 127;
  int ret = -1;
  for (int t = 0; t < DAC_TRIES; ++t) {
    uint16_t raw[MX4132_FDT_MAX_BLOCKS + 1] = {};
    manual_scan(raw);
    const int a = block_average(raw, blocks);
    const int dac = REG4132.fdt_dac;
    YK_DLOGD("%s try:%d, dac:%d average:%d", __func__, t, dac, a);
    // Both crossing tests settle on the neighbour whose average is above 512. Going up from 55
    // (505) to 56 (530) keeps 56; coming down from 56 (530) to 55 (505) restores 56.
    if (prev_avg <= DAC_TARGET && a > DAC_TARGET && dac == prev_dac + 1) {
      YK_DLOGD("%s Got FDT DAC OK DAC:%d  middle:%d lastmiddle:%d", __func__, dac, a, prev_avg);
      ret = 0;
      break;
    }
    if (a <= DAC_TARGET && prev_avg > DAC_TARGET && dac == prev_dac - 1) {
      REG4132.fdt_dac = static_cast<uint8_t>(prev_dac);
      YK_DLOGD("%s Got FDT DAC OK DAC:%d  middle:%d lastmiddle:%d", __func__, prev_dac, prev_avg, a);
      ret = 0;
      break;
    }
    // Tested after the crossings, so a valid crossing at the edge of the range is still accepted.
    if (dac == 0 || dac > 125) {
      YK_DLOGE("%s FAIL", __func__);
      break;
    }
    int next = dac;
    // Averages up to 19 or above 1000 are far off and halve the interval; those between move by
    // one, because a crossing needs neighbouring DACs. From 56 with average 5 the next DAC is (56
    // + 127) / 2 = 91, and if that reads 1010, (91 + 56) / 2 = 73.
    if (a <= 19) {
      // An upper bound found earlier had read above 1000, so a low average there contradicts it
      // and the search gives up. The test against lo below is the mirror case.
      if (dac == hi) {
        YK_DLOGE("%s find DAC fail loop:%d dac:%d last:%d MiddleTemp:%d", __func__, t, dac, prev_dac, a);
        break;
      }
      lo = dac;
      next = (dac + hi) / 2;
    } else if (a <= 1000) {
      next = a > DAC_TARGET ? dac - 1 : dac + 1;
    } else {
      if (dac == lo) {
        YK_DLOGE("%s find DAC fail loop:%d dac:%d last:%d MiddleTemp:%d", __func__, t, dac, prev_dac, a);
        break;
      }
      hi = dac;
      next = (dac + lo) / 2;
    }
    REG4132.fdt_dac = static_cast<uint8_t>(next);
    prev_dac = dac;
    prev_avg = a;
  }
  if (ret == 0) REG4132.fdt_dac_calibrated = 1;
  FDT4132.fdt_calibrating = 0;
  YK_DLOGD("%s final dac:%d .(normal 1~125)", __func__, REG4132.fdt_dac);
  YK_DLOGD("'%s RETURN ret:%d", __func__, ret);
  return ret;
}

int mx4172_fdt_base_fail_check(const uint16_t* values) {
  for (int i = 0; i < 4; ++i) {
    if (values[i] < BASE_LOW || values[i] > BASE_HIGH) {
      YK_DLOGD("%s fail i:%d data:%d", __func__, i, values[i]);
      return -1;
    }
  }
  return 0;
}

int mx4132_fdt_base_Stable_Update(int n) {
  uint16_t minima[MX4132_FDT_MAX_BLOCKS];
  bool have_minima = false;
  int ret = -1;
  // A failed DAC search uses up an attempt as well, and each new attempt searches the DAC again
  // before it takes minima.
  for (int attempt = 0; attempt < STABLE_ATTEMPTS && ret != 0; ++attempt) {
    if (mx4132_fdt_AutoSDacUpdate() != 0) {
      YK_DLOGE("'%s fail to get dac, pls check module", __func__);
      continue;
    }
    stable_minima(n, minima);
    // Kept apart from ret: minima outside 300..700 from the last completed attempt still become
    // the bases, although the result is -1. Until this is set, minima has no contents.
    have_minima = true;
    if (mx4172_fdt_base_fail_check(minima) == 0) {
      ret = 0;
    } else {
      YK_DLOGE("'%s fdt data error:%d %d %d %d", __func__, minima[0], minima[1], minima[2], minima[3]);
    }
  }
  // Without a single reading there is nothing to build from: keep the bases.
  if (have_minima) mx4132_fdt_base_Min_Updata(minima);
  YK_DLOGD("'%s RETURN ret:%d", __func__, ret);
  return ret;
}

void mx4132_fdt_base_Min_Updata(const uint16_t* minima) {
  const int blocks = mx4132_fdt_block_num();
  for (int i = 0; i < blocks; ++i) {
    uint16_t v = minima[i];
    if (v > BASE_REDUCE) {
      v = static_cast<uint16_t>(v - BASE_REDUCE);
    } else {
      YK_DLOGE("'%s  BASE too small i:%d  base:%d", __func__, i, v);
      v = 0;
    }
    FDT4132.fdt_down_base[i] = v;
    FDT4132.fdt_up_base[i] = v;
  }
  const uint16_t* b = FDT4132.fdt_down_base;
  YK_DLOGD("%s Base[%d] : %d,%d,%d,%d", __func__, blocks, b[0], b[1], b[2], b[3]);
  YK_DLOGD("%s MX4132_FDT_DELT_DOWN_LO = %d; MX4132_FDT_DELT_UP_LO= %d ", __func__, 50, 45);
  // The CRCs come last, once both bases hold their final values. The chip's own base area is not
  // touched here; mx4132_fdt_write_base copies a base there.
  FDT4132.fdt_down_base_crc = crc_of(FDT4132.fdt_down_base);
  FDT4132.fdt_up_base_crc = crc_of(FDT4132.fdt_up_base);
  YK_DLOGD("'%s SET FDT FLAG OK", __func__);
}

void mx4132_fdt_base_Update() {
  const int blocks = mx4132_fdt_block_num();
  uint16_t candidate[MX4132_FDT_MAX_BLOCKS] = {};
  uint16_t avg[MX4132_FDT_MAX_BLOCKS] = {};
  for (int i = 0; i < blocks; ++i) {
    uint32_t sum = 0;
    for (const auto& row : FDT4132.fdt_raw_history) sum += row[i];
    avg[i] = static_cast<uint16_t>(sum / 3);
    // Adding 30 undoes the earlier reduction, so both sides of the maximum are on the raw scale.
    // Base 470 with average 508 gives 508 and a new base of 478; with average 490 it gives 500 and
    // the base stays 470.
    candidate[i] = std::max(static_cast<uint16_t>(FDT4132.fdt_down_base[i] + BASE_REDUCE), avg[i]);
  }
  YK_DLOGD("'%s usBufTemp Data: %d %d %d %d", __func__, avg[0], avg[1], avg[2], avg[3]);
  YK_DLOGD("'%s mx4132_FDT_Max: %d %d %d %d", __func__, candidate[0], candidate[1], candidate[2], candidate[3]);
  mx4132_fdt_base_Min_Updata(candidate);
}

uint16_t mx4132_wrong_base_check() {
  const uint16_t* down = FDT4132.fdt_down_base;
  const uint16_t* up = FDT4132.fdt_up_base;
  // The checks add their bits without stopping at the first failure, so one call reports all the
  // causes it finds.
  uint16_t bits = 0;
  auto all_512 = [](const uint16_t* b) { return b[0] == 512 && b[1] == 512 && b[2] == 512 && b[3] == 512; };
  if (all_512(down)) {
    YK_DLOGE("'%s' write fdt base:%4d  %4d  %4d  %4d %4d  %4d  %4d  %4d", __func__, down[0], down[1], down[2], down[3],
             down[4], down[5], down[6], down[7]);
    bits |= MX4132_BASE_DOWN_ALL_512;
  }
  if (all_512(up)) {
    YK_DLOGE("'%s' write fdt base:%4d  %4d  %4d  %4d  %4d  %4d  %4d  %4d", __func__, up[0], up[1], up[2], up[3], up[4],
             up[5], up[6], up[7]);
    bits |= MX4132_BASE_UP_ALL_512;
  }
  const uint16_t down_crc = crc_of(down);
  if (down_crc != FDT4132.fdt_down_base_crc) {
    YK_DLOGE("'%s CrcTemp:0x%x   ram:0x%x", __func__, down_crc, FDT4132.fdt_down_base_crc);
    bits |= MX4132_BASE_DOWN_CRC;
  }
  const uint16_t up_crc = crc_of(up);
  if (up_crc != FDT4132.fdt_up_base_crc) {
    YK_DLOGE("'%s CrcTemp:0x%x   ram:0x%x", __func__, up_crc, FDT4132.fdt_up_base_crc);
    bits |= MX4132_BASE_UP_CRC;
  }

  const int avg_middle = REG4132.avg_middle;
  const int base_middle = Img_Get_Avg_Middle(mx4132_img_base);
  YK_DLOGD("'%s BaseAVGMiddle:%d NewAVGMiddle:%d (>%d triger)", __func__, avg_middle, base_middle, avg_middle + 30);
  // With a recorded middle of 2000, a base image at 2030 passes and one at 2031 sets the bit.
  if (base_middle > avg_middle + 30) {
    YK_DLOGD("'--------%s BASE already up out of range  HistMiddle:%d", __func__, base_middle);
    bits |= MX4132_BASE_IMG_UP;
  }
  // Overwrites mx4132_img_new, so a caller that still needs the previous image must use it before
  // this check.
  mx4132_img_scan_host(mx4132_img_new);
  const int middle = Img_Get_Avg_Middle(mx4132_img_new);
  const uint32_t mse = mx4132_img_diff_variance(mx4132_img_base, mx4132_img_new);
  YK_DLOGD("'%s IBaseAVGMiddle:%d  AVGMiddle:%d  (<%d triger)", __func__, avg_middle, middle, avg_middle - 30);
  YK_DLOGD("'%s ulMSE:%u  (<%d triger)", __func__, mse, 150);
  // A darker middle alone is not enough. The variance against the base image must be small too, so
  // an uneven change does not set this bit.
  if (middle < avg_middle - 30 && mse < 150) {
    YK_DLOGD("'%s BASE already down out of range  HistMiddle:%d  base:%d %d %d %d %d", __func__, middle,
             mx4132_img_base[0], mx4132_img_base[1], mx4132_img_base[2], mx4132_img_base[3], mx4132_img_base[4]);
    bits |= MX4132_BASE_IMG_DOWN;
  }
  if (mx4172_fdt_base_fail_check(down) != 0) {
    YK_DLOGD("'%s FDT BASE fail base:%d %d %d %d", __func__, down[0], down[1], down[2], down[3]);
    bits |= MX4132_BASE_FDT_LIMIT;
  }
  const uint16_t img_crc = mx4132_crc16_words(mx4132_img_base, MX4132_BASE_CRC_WORDS);
  // The image base carries its CRC inside its own array, so code that changes the image must also
  // refresh that word.
  if (img_crc != mx4132_img_base[MX4132_BASE_CRC_INDEX]) {
    YK_DLOGE("'%s image base CrcTemp:0x%x   ram:0x%x", __func__, img_crc, mx4132_img_base[MX4132_BASE_CRC_INDEX]);
    bits |= MX4132_BASE_IMG_CRC;
  }
  YK_DLOGD("'%s RETURN:0x%x", __func__, bits);
  if (bits != 0) {
    YK_DLOGE("'%s BASE FAIL CODE:0X%X  (0x01:down unnormal  0x02:up unnormal  0x04:down all 512   0x08:up all 512  "
             "0x10:down crc err  0x20:up crc err  0x40:IMG unnormal  0x80:IMG crc err)",
             __func__, bits);
  }
  return bits;
}

int mx4132_Get_Diff_Data(uint16_t* out) {
  if (out == nullptr) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NULL_POINTER));
    return YK_ERR_NULL_POINTER;
  }
  const int n = mx4132_fdt_block_num();
  int16_t* d = FDT4132.fdt_diff;
  bool low = false;
  for (int i = 0; i < n; ++i) {
    // No scan is made here; the values come from the last manual scan. Below -50 means that a
    // block read more than 50 above its down base.
    if (d[i] < DIFF_LIMIT) low = true;
  }
  if (low) {
    mx4132_fdt_base_Stable_Update(1);
    // The old differences refer to the replaced bases. Clearing them keeps the next call from
    // starting another rebuild on the same data.
    std::fill(d, d + n, 0);
    return 0;
  }
  int16_t sum = 0;  // the sum is kept in 16 bits
  for (int i = 0; i < n; ++i) sum = static_cast<int16_t>(sum + d[i]);
  // Differences of 40, 60, -10 and 30 sum to 120 and average 30. A negative average is reported as
  // 0, since the output is unsigned.
  const int avg = n > 0 ? sum / n : 0;
  *out = static_cast<uint16_t>(avg > 0 ? avg : 0);
  return 0;
}
