// Drives the chip's finger-detect engine and checks that the chip still works.
// mx4148_fdt_mode_init comes before both automatic arming and manual scans; a manual scan yields
// one raw value, on which the judgement, the DAC search, the stable readings and the ESD checks
// are built. Calibration runs from DAC search to stable minimum to the two bases, and arming
// writes one of them to the chip. FDT4148 keeps the results, REG4148 the DAC and the marks that
// let set-up words be skipped. The recovery reruns that chain, then tests engine and interrupt.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4148/fdt.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "base/codec.h"
#include "chips/mx4148/afe.h"
#include "chips/mx4148/image.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

mx4148_fdt_t FDT4148;

namespace {

constexpr uint16_t INT_MANUAL = 0x0008;
constexpr uint16_t INT_INV = 0x0010;
constexpr uint16_t INT_ARM_CLEAR = 0x002F;
constexpr int MANUAL_POLLS = 5;
constexpr uint8_t FDT_START_DAC = 60;
constexpr int FDT_TARGET = 512;
constexpr int FDT_DAC_TRIES = 31;
constexpr int FDT_DAC_TOP = 125;
constexpr int FDT_RAW_JUMP = 60;       // above the down base: the reading is broken
constexpr int BASE_LOW = 300, BASE_HIGH = 700;
constexpr int STABLE_MOVE = 5;
constexpr int STABLE_ATTEMPTS = 3;
constexpr int BASE_DRIFT = 60;         // new minimum above fdt_middle
constexpr int ESD_JUMP = 61;
constexpr int INT_CHECK_POLLS = 21;
constexpr int RECOVERY_ROUNDS = 3;
constexpr int COMPARE_TRIES = 20;

// The base of one direction behind the SFR 0x9A gate, as the chip takes it.
void write_base(uint16_t base) {
  uint8_t bytes[2];
  yk_put_be16(bytes, base);
  // The base word is written while the gate register holds 0x5A. Both directions share this one
  // chip word, so arming one replaces the base of the other.
  mx4148_sfr_write(MX4148_SFR_FDT_BASE_GATE, 0x5A);
  mx4148_sram_write_bulk(MX4148_SRAM_FDT_BASE, bytes, sizeof bytes);
  mx4148_sfr_write(MX4148_SFR_FDT_BASE_GATE, 0);
}

// One manual scan and its raw value.
uint16_t manual_raw() {
  mx4148_fdt_manual_start();
  uint16_t raw[2] = {0, 0};
  mx4148_fdt_read_raw(raw);
  return raw[0];
}

}  // namespace

// ---- the engine ----

int mx4148_fdt_block_num() { return 1; }

int mx4148_fdt_read_raw(uint16_t* out) {
  if (out == nullptr) return YK_ERR_NULL_POINTER;
  uint8_t bytes[4] = {0, 0, 0, 0};
  const int ret = mx4148_sram_read_bulk_withecc(MX4148_SRAM_FDT_RAW, bytes, sizeof bytes);
  out[0] = yk_get_be16(bytes);
  out[1] = yk_get_be16(bytes + 2);
  return ret;
}

void mx4148_Set_Scan_Rate_Default() {
  // Bits outside the named field are kept: after the image rates, 0x04BB becomes 0x09BB, as 19 in
  // bits 13..7 is 0x0980 and the low bits 0x3B stay.
  mx4148_setup_fields(MX4148_SRAM_RATE_1806, {{13, 7, 19}});
  mx4148_setup_fields(MX4148_SRAM_RATE_180A, {{13, 7, 19}, {6, 0, 7}});
  mx4148_setup_fields(MX4148_SRAM_RATE_180B, {{13, 7, 9}, {6, 0, 17}});
}

void mx4148_fdt_mode_init() {
  const char* fn = __func__;
  mx4148_wakeup();
  // fdt_calibrating changes without a mode change, so this word goes out ahead of the early
  // returns; the first set-up after a search puts 0x0600 back.
  mx4148_setup_write(MX4148_SRAM_FDT_CAL, FDT4148.fdt_calibrating != 0 ? 0x0000 : 0x0600);
  // Image scans use the same DAC word, and the search moves fdt_dac between scans, so a skipped
  // write would scan at a stale DAC.
  mx4148_setup_fields(MX4148_SRAM_DAC, {{6, 0, REG4148.fdt_dac}});
  mx4148_setup_fields(MX4148_SRAM_FDT_CTRL, {{4, 2, 0}});
  // 0xA1 says the scan, mode and rate words still hold finger-detect values. Another mode's set-up
  // must leave a different mark, or the next finger scan would run with its words.
  if (REG4148.fdt_param == 0xA1) {
    YK_DLOGD("%s last mode is fdt mode return", fn);
    return;
  }
  REG4148.fdt_param = 0xA1;
  mx4148_setup_fields(MX4148_SRAM_SCAN_CTRL, {{7, 1, 8}, {10, 8, 0}});
  mx4148_setup_fields(MX4148_SRAM_MODE, {{2, 0, 0}});
  mx4148_Set_Scan_Rate_Default();
  if (REG4148.fdt_mode_inited == 1) {
    YK_DLOGD("'%s' onlywrite DAC Int reg OUT", fn);
    return;
  }
  mx4148_setup_fields(MX4148_SRAM_FDT_180D, {{9, 0, 1000}});
  mx4148_setup_fields(MX4148_SRAM_1805, {{4, 4, 0}});
  mx4148_setup_fields(MX4148_SRAM_1808, {{7, 0, 149}, {10, 8, 7}});
  mx4148_sfr_write(MX4148_SFR_FDT_BASE_GATE, 0x5A);
  mx4148_setup_write(MX4148_SRAM_FDT_C6, 0x0600);
  mx4148_setup_fields(MX4148_SRAM_FDT_C7, {{12, 6, 0}});
  mx4148_sfr_write(MX4148_SFR_FDT_BASE_GATE, 0);
  mx4148_setup_fields(MX4148_SRAM_FDT_DELTA, {{15, 8, MX4148_FDT_CHIP_DELTA}, {7, 0, MX4148_FDT_CHIP_DELTA}});
  // The word starts out in manual form: with bits 6 and 5 clear it is 0x1C82, that is period 28,
  // bit 7 and the manual bit.
  mx4148_setup_fields(MX4148_SRAM_FDT_CTRL, {{0, 0, 0}, {1, 1, 1}, {7, 7, 1}, {15, 8, 28}});
  mx4148_setup_fields(MX4148_SRAM_FDT_UP_BLOCKS, {{2, 0, 0}});
  REG4148.fdt_mode_inited = 1;
  YK_DLOGD("%s Write all reg OUT", fn);
}

int mx4148_fdt_auto_start(int direction) {
  const char* fn = __func__;
  mx4148_fdt_mode_init();
  const bool down = direction == 1;
  REG4148.fdt_direction = down ? 1 : 0;
  const uint16_t base = down ? FDT4148.fdt_down_base : FDT4148.fdt_up_base;
  if (down) {
    YK_DLOGI("%s write down base: %d", fn, base);
  } else {
    YK_DLOGI("%s write up base: %d", fn, base);
  }
  // With a no-finger minimum of 520 the down base is 520 and the up base 497. A released sensor
  // reading 520 is 23 above the up base, more than the chip delta of 14.
  write_base(base);
  // The chip always compares in the down sense; the base decides.
  mx4148_sram_fields(MX4148_SRAM_FDT_CTRL, {{0, 0, 1}, {1, 1, 0}, {7, 7, 1}});
  // Flags of earlier scans are cleared before the work mode starts the engine, so that an old
  // interrupt is not taken for a new event.
  mx4148_int_flag_clear(MX4148_INT_ALL);
  mx4148_int_flag_clear(INT_ARM_CLEAR);
  return mx4148_wm_switch(MX4148_WM_FDT);
}

void mx4148_fdt_manual_start() {
  mx4148_fdt_mode_init();
  mx4148_int_flag_clear(INT_MANUAL);
  // The manual bit replaces the automatic form set by mx4148_fdt_auto_start, so detection has to
  // be armed again after a manual scan.
  mx4148_sram_fields(MX4148_SRAM_FDT_CTRL, {{1, 1, 1}});
  mx4148_int_enable(mx4148_int::e_Int_FDT_MANUAL);
  mx4148_wm_switch(MX4148_WM_FDT);
  mx4148_sram_write(MX4148_SRAM_FDT_MANUAL, 1);
  yk_util_msleep(2);
  for (int i = 0; i < MANUAL_POLLS; ++i) {
    if (mx4148_int_flag_get() & INT_MANUAL) {
      YK_DLOGD("%s get manual flag index:%d", __func__, i);
      break;
    }
    yk_util_msleep(1);
  }
  mx4148_int_flag_clear(INT_MANUAL);
  mx4148_wakeup();
}

int mx4148_fdt_manual_check(int direction) {
  const char* fn = __func__;
  const int r = manual_raw();
  const int down = FDT4148.fdt_down_base, up = FDT4148.fdt_up_base;
  // Both directions are tested against the down base here. The flag does not alter the judgement
  // below and stays set until it is cleared elsewhere.
  if (r - down > FDT_RAW_JUMP) {
    YK_DLOGE("%s FDT check raw fail: cur %d  base %d", fn, r, down);
    FDT4148.fdt_fail_flags |= MX4148_FDT_FAIL_RAW;
  }
  FDT4148.fdt_last_diff = static_cast<int16_t>(down - r);
  FDT4148.fdt_last_raw = static_cast<uint16_t>(r);
  YK_DLOGD("    DIFF: %4d", FDT4148.fdt_last_diff);
  YK_DLOGD("     Raw: %4d", r);
  if (direction == 1) {
    YK_DLOGD("DownBase: %4d", down);
    // With a down base of 500, readings from 487 to 513 give no event, 514 an invalid base and 486
    // a finger.
    if (r > down + MX4148_FDT_DELTA) return MX4148_FDT_INV;
    if (r + MX4148_FDT_DELTA < down) return MX4148_FDT_FINGER;
    return MX4148_FDT_NONE;
  }
  if (direction == 0) {
    YK_DLOGD("  UpBase: %4d", up);
    if (up > r + MX4148_FDT_DELTA) return MX4148_FDT_FINGER;
    if (r > up + MX4148_FDT_DELTA) return MX4148_FDT_INV;
  }
  return MX4148_FDT_NONE;
}

uint16_t mx4148_fdt_get_fail_flags() { return FDT4148.fdt_fail_flags; }

// ---- calibration and bases ----

int mx4148_fdt_AutoSDacUpdate() {
  const char* fn = __func__;
  FDT4148.fdt_calibrating = 1;
  if (REG4148.fdt_dac_calibrated == 0) {
    REG4148.fdt_dac_calibrated = 1;
    REG4148.fdt_dac = FDT_START_DAC;
  }
  int prev_dac = 0, prev_avg = 0, lo = 0, hi = MX4148_DAC_MAX;
  int ret = -1;
  // The search expects the raw value to rise with the DAC. If DAC 60 reads 1023, hi becomes 60 and
  // 30 is next; 30 reads 10, lo becomes 30 and 45 is next; 45 reads 480, so one step leads to 46,
  // which reads 530 and is accepted with fdt_middle 530.
  for (int t = 0; t < FDT_DAC_TRIES; ++t) {
    const int dac = REG4148.fdt_dac;
    const int avg = manual_raw() / mx4148_fdt_block_num();
    YK_DLOGD("%s try:%d, dac:%d average:%d", fn, t, dac, avg);
    // The two readings must come from neighbouring DACs; after a halving jump across 512 a better
    // DAC could still lie in between.
    if (prev_avg <= FDT_TARGET && avg > FDT_TARGET && dac == prev_dac + 1) {
      FDT4148.fdt_middle = static_cast<uint16_t>(avg);
      ret = 0;
    } else if (avg <= FDT_TARGET && prev_avg > FDT_TARGET && dac == prev_dac - 1) {
      // The DAC above the crossing is the one that reaches the target.
      REG4148.fdt_dac = static_cast<uint8_t>(prev_dac);
      FDT4148.fdt_middle = static_cast<uint16_t>(prev_avg);
      ret = 0;
    }
    if (ret == 0) {
      YK_DLOGI("%s Got FDT DAC OK DAC:%d  middle:%d lastmiddle:%d", fn, REG4148.fdt_dac, avg, prev_avg);
      break;
    }
    if (dac == 0 || dac > FDT_DAC_TOP) {
      YK_DLOGE("%s FAIL", fn);
      REG4148.fdt_dac_calibrated = 0;
      break;
    }
    int next;
    if (avg <= 19) {
      // hi was lowered to this DAC by a reading above 1000, so a reading of 19 or less contradicts
      // the bracket and halving cannot go on.
      if (dac == hi) {
        YK_DLOGE("%s find DAC fail loop:%d dac:%d last:%d MiddleTemp:%d", fn, t, dac, prev_dac, avg);
        break;
      }
      lo = dac;
      next = (dac + hi) / 2;
    } else if (avg <= 1000) {
      next = avg > FDT_TARGET ? dac - 1 : dac + 1;
    } else {
      if (dac == lo) {
        YK_DLOGE("%s find DAC fail loop:%d dac:%d last:%d MiddleTemp:%d", fn, t, dac, prev_dac, avg);
        break;
      }
      hi = dac;
      next = (dac + lo) / 2;
    }
    prev_dac = dac;
    prev_avg = avg;
    REG4148.fdt_dac = static_cast<uint8_t>(next);
  }
  if (ret == 0) {
    REG4148.fdt_dac_calibrated = 1;
    const int moved = std::abs(static_cast<int>(REG4148.fdt_dac) - static_cast<int>(FDT4148.fdt_last_dac));
    // During the re-check a move of more than one step raises the flag, though the search still
    // returns 0. fdt_last_dac is held for two such results; a third in a row becomes the new
    // reference.
    if (MX4148_INIT_RE_CHECK == 1 && moved > 1 && FDT4148.fdt_dac_mismatch < 2) {
      ++FDT4148.fdt_dac_mismatch;
      YK_DLOGE("'%s FDT check Dac fail, last Dac: %d cur Dac: %d", fn, FDT4148.fdt_last_dac, REG4148.fdt_dac);
      FDT4148.fdt_fail_flags |= MX4148_FDT_FAIL_DAC;
    } else {
      FDT4148.fdt_last_dac = REG4148.fdt_dac;
      FDT4148.fdt_dac_mismatch = 0;
    }
  }
  FDT4148.fdt_calibrating = 0;
  YK_DLOGI("%s final dac:%d .(normal 1~125)", fn, REG4148.fdt_dac);
  YK_DLOGI("'%s RETURN ret:%d", fn, ret);
  return ret;
}

int mx4148_fdt_base_Stable_Update(int n) {
  const char* fn = __func__;
  int ret = -1;
  bool have_minimum = false;
  uint16_t minimum = 1023;
  for (int attempt = 0; attempt < STABLE_ATTEMPTS; ++attempt) {
    if (mx4148_fdt_AutoSDacUpdate() != 0) {
      YK_DLOGE("'%s fail to get dac, pls check module", fn);
      continue;
    }
    // The DAC may differ between attempts, so readings of an earlier one must not decide this
    // minimum.
    minimum = 1023;
    int stable = 0;
    uint16_t last = 0;
    for (int k = 0; k < n; ++k) {
      // A fresh scan per reading, at the DAC just accepted: the last search
      // scan may have run one DAC step away from it.
      mx4148_fdt_manual_start();
      const uint16_t v = mx4148_sram_read(MX4148_SRAM_FDT_RAW);
      YK_DLOGD("'%s Back: %d %d %d", fn, last, minimum, k);
      YK_DLOGD("'%s Data: %d %d %d", fn, v, minimum, k);
      minimum = std::min(minimum, v);
      ++stable;
      // Readings 500, 503, 510, 511, 512 count 1, 2, then 1 again after the jump of 7, then 2 and
      // 3, which ends the loop. The minimum is 500, as readings before the jump still count.
      if (k > 0 && std::abs(static_cast<int>(v) - static_cast<int>(last)) > STABLE_MOVE) stable = 1;
      last = v;
      if (stable > 2) break;
    }
    have_minimum = true;
    YK_DLOGI("Fdt DAC: 0x%x ....stablecnt:%d", REG4148.fdt_dac, stable);
    YK_DLOGI("Min base %d ......", minimum);
    if (minimum >= BASE_LOW && minimum <= BASE_HIGH) {
      ret = 0;
      break;
    }
    if (MX4148_INIT_RE_CHECK == 1) {
      YK_DLOGE("'%s FDT check raw range fail: %d", fn, minimum);
      FDT4148.fdt_fail_flags |= MX4148_FDT_FAIL_RAW;
      return -3;
    }
  }
  if (!have_minimum) {
    // No reading at all: the old bases are the best there is.
    YK_DLOGI("'%s RETURN ret:%d", fn, ret);
    return ret;
  }
  if (static_cast<int>(minimum) - static_cast<int>(FDT4148.fdt_middle) > BASE_DRIFT) {
    YK_DLOGE("Too much difference for baseline( %d )", FDT4148.fdt_middle);
    return -2;
  }
  // With the re-check off, a minimum outside 300..700 after the last attempt still becomes the
  // base, although -1 is returned.
  mx4148_fdt_base_Min_Updata(minimum);
  YK_DLOGI("'%s RETURN ret:%d", fn, ret);
  return ret;
}

void mx4148_fdt_base_Min_Updata(uint16_t v) {
  REG4148.fdt_min_base = v;
  FDT4148.fdt_down_base = v;
  // A minimum of 520 gives 497; at 23 or below the result is 0 instead of an unsigned wrap.
  FDT4148.fdt_up_base = v > MX4148_FDT_UP_OFFSET ? static_cast<uint16_t>(v - MX4148_FDT_UP_OFFSET) : 0;
  YK_DLOGI("'%s SET FDT FLAG OK", __func__);
}

uint16_t mx4148_wrong_base_check() {
  const char* fn = __func__;
  uint16_t bits = 0;
  const int reference = REG4148.avg_middle;
  if (Img_Get_Avg_Middle_4148(mx4148_img_base) > reference + 25) bits |= MX4148_BASE_IMG_UP;
  std::array<uint16_t, MX4148_PIXELS> now;
  mx4148_img_scan_host(now.data());
  // Signed: avg_middle is 0 until the first calibration.
  if (Img_Get_Avg_Middle_4148(now.data()) < reference - 25) bits |= MX4148_BASE_IMG_DOWN;
  YK_DLOGI("'%s CODE:0X%X  (0x01:down unnormal  0x02:up unnormal  0x04:down all 512  0x08:up all 512  0x10:down crc err  "
           "0x20:up crc err  0x40:IMG unnormal  0x80:IMG crc err)",
           fn, bits);
  if (bits != 0) {
    YK_DLOGE("BASE FAIL CODE:0X%X  (0x01:down unnormal  0x02:up unnormal  0x04:down all 512  0x08:up all 512  0x10:down "
             "crc err  0x20:up crc err  0x40:IMG unnormal  0x80:IMG crc err)",
             bits);
  }
  return bits;
}

int mx4148_fdt_get_sqrt_deviation(uint64_t* average, uint64_t* deviation) {
  if (average == nullptr || deviation == nullptr) return YK_ERR_NULL_POINTER;
  mx4148_first_img_used = 0;
  std::array<uint8_t, MX4148_PIXELS> image;
  mx4148_capture_image(image.data());
  std::array<uint16_t, MX4148_PIXELS> d;
  std::copy(mx4148_img_diff_abs, mx4148_img_diff_abs + MX4148_PIXELS, d.begin());
  mx4148_img_shield_edges(d.data(), __func__);
  mx4148_white_Point_Handle(d.data());
  int64_t sum = 0;
  for (uint16_t v : d) sum += v;
  const int64_t avg = sum / MX4148_PIXELS;
  int64_t squares = 0;
  // No root is taken: equal numbers of 10 and 14 give average 12 and deviation 4. Squares of
  // 16-bit differences need the 64-bit sum.
  for (uint16_t v : d) squares += (v - avg) * (v - avg);
  const int64_t dev = squares / MX4148_PIXELS;
  YK_DLOGI("img avg = %lld img sqrt deviation = %lld.", static_cast<long long>(avg), static_cast<long long>(dev));
  *average = static_cast<uint64_t>(avg);
  *deviation = static_cast<uint64_t>(dev);
  return 0;
}

// ---- health ----

int mx4148_check_alive() {
  // Plain reads come first so that a chip that answers keeps its work mode; the wake-ups below
  // would take it to idle.
  for (int i = 0; i < 3; ++i) {
    if (mx4148_chipid_get() == MX4148_CHIP_ID) return 0;
  }
  for (int i = 0; i < 3; ++i) {
    YK_DLOGI("'change chip mode to idle!");
    mx4148_wakeup();
    if (mx4148_chipid_get() == MX4148_CHIP_ID) return 0;
  }
  return YK_ERR_NO_DEVICE;
}

int mx4148_FDT_ESD_Manual_Check(int store) {
  const char* fn = __func__;
  const uint16_t v = manual_raw();
  const uint16_t last = FDT4148.fdt_esd_ref;
  int ret = 0;
  if (store != 0) {
    if (v >= FDT4148.fdt_down_base + ESD_JUMP) ret = -2;
  } else {
    // A working engine always shows noise: an unchanged reading is frozen.
    if (v == last || v == 0) {
      YK_DLOGI("'%s ESD FAIL RESET CHIP", fn);
      ret = -1;
    }
    if (v >= last + ESD_JUMP) ret = -2;
  }
  YK_DLOGI("'%s last:%3d", fn, last);
  YK_DLOGI("'%s curr:%3d", fn, v);
  // Stored after a failure too, so the next scan is compared with this reading and not an older
  // one.
  FDT4148.fdt_esd_ref = v;
  YK_DLOGI("'%s RETURN:%d", fn, ret);
  return ret;
}

int mx4148_FDT_ESD_Interrupt_Check() {
  const char* fn = __func__;
  yk_util_timestamp(0);
  const uint16_t kept = FDT4148.fdt_down_base;
  // A no-finger reading near 512 lies about 100 above 412, far more than the chip delta of 14, so
  // a working engine raises the invalid-base interrupt.
  FDT4148.fdt_down_base = MX4148_FDT_FALLBACK_BASE;
  mx4148_fdt_auto_start(1);
  int ret = -4;
  for (int i = 0; i < INT_CHECK_POLLS; ++i) {
    YK_DLOGD("%s try: %d", fn, i);
    yk_util_msleep(1);
    const uint16_t flags = mx4148_int_flag_get();
    YK_DLOGD("%s irq type: 0x%x", fn, flags);
    if (flags & INT_INV) {
      ret = 0;
      break;
    }
  }
  if (ret == 0) {
    YK_DLOGI("%s irq check ok.", fn);
  } else {
    YK_DLOGE("%s irq check failure.", fn);
  }
  mx4148_int_flag_clear(INT_INV);
  // Just the variable is put back; the chip still holds 412, so detection must be armed again
  // before use.
  FDT4148.fdt_down_base = kept;
  mx4148_device_mode = YK_DEVICE_MODE_IDLE;
  YK_DLOGI("%s irq check consumed time %llu ms.", fn, static_cast<unsigned long long>(yk_util_timestamp(1)));
  return ret;
}

int mx4148_Afe_ESD_Handle() {
  const char* fn = __func__;
  mx4148_int_flag_clear(MX4148_INT_ALL);
  int update = -1;
  for (int round = 0; round < RECOVERY_ROUNDS; ++round) {
    // Set anew for each round because a round can end with 2, and before the set-up, whose writes
    // are read back while it is 1.
    MX4148_INIT_RE_CHECK = 1;
    mx4148_sfr_write(MX4148_SFR_SPI_MODE, 1);
    mx4148_param_reset(0);
    update = mx4148_Update_Base();
    YK_DLOGI("%s loop: %d MX4148_INIT_RE_CHECK = %d", fn, round, MX4148_INIT_RE_CHECK);
    if (update == 0 && MX4148_INIT_RE_CHECK != 2) {
      YK_DLOGI("%s initial pass", fn);
      break;
    }
    YK_DLOGE("%s initial fail", fn);
  }
  MX4148_INIT_RE_CHECK = 0;
  int ret;
  // Failure flags outrank the update result, so a base update that returned 0 can still end as an
  // error.
  if (FDT4148.fdt_fail_flags != 0) {
    FDT4148.fdt_fail_flags = 0;
    ret = YK_ERR_IO;
  } else if (update != 0) {
    ret = update;
  } else if ((ret = mx4148_FDT_ESD_Manual_Check(1)) == 0) {
    // -3 stands until two scans have shown a changed reading. Frozen readings in between are
    // passed over: results -1, 0, -1, 0 lead to the interrupt check on the fourth try.
    ret = -3;
    int passes = 0;
    for (int t = 0; t < COMPARE_TRIES; ++t) {
      mx4148_fdt_auto_start(1);
      const int r = mx4148_FDT_ESD_Manual_Check(0);
      if (r == -2) {
        ret = -2;
        break;
      }
      if (r == 0 && ++passes == 2) {
        ret = mx4148_FDT_ESD_Interrupt_Check();
        break;
      }
    }
  }
  YK_DLOGI("%s...leave, err = %d", fn, ret);
  return ret;
}

int mx4148_ESD_Handle() {
  YK_DLOGI("%s ENTER", __func__);
  const int ret = mx4148_Afe_ESD_Handle();
  YK_DLOGI("%s RETURN", __func__);
  return ret;
}
