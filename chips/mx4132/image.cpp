// Finds a DAC setting that places the median brightness of the image just above mid-scale, and
// maintains the base image. mx4132_Update_Base renews the finger-detect base and then calls
// mx4132_img_base_Update, which in mode 1 searches the DAC and replaces the base with a fresh
// scan, and in other modes merges the scan into it. The search moves REG4132.S_DAC_Auto until two
// adjacent settings straddle the target, then may try one more step to reduce saturated pixels.
// mx4132_img_new is the work frame of the search and afterwards receives the fresh scan.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4132/image.h"

#include <algorithm>
#include <array>

#include "chips/mx4132/fdt.h"
#include "chips/mx4132/mx4132.h"
#include "yk_ta/common/log.h"

// One word longer than an image, because the base's CRC is kept in the same array as its pixels.
uint16_t mx4132_img_base[MX4132_PIXELS + 1];
uint16_t mx4132_img_new[MX4132_PIXELS];
uint8_t mx4132_img_quality;
uint8_t mx4132_img_area;
uint8_t mx4132_img_cond;

namespace {

constexpr int W = MX4132_COLUMNS;
constexpr int H = MX4132_ROWS;
constexpr int MIDDLE_TARGET = 512;
constexpr int DAC_TRIES = 30;
constexpr int DAC_MAX = 127;
constexpr int SATURATION_OK = 19;     // a count of 20 decides nothing
constexpr int SATURATION_FAIL = 21;
constexpr int REFRESH_RISE = 300;
constexpr int NEIGHBOUR_RISE = 99;
constexpr int WHITE_DELTA = 50;

// The inner area of the histogram middle and the saturation counts.
constexpr int INNER_ROW_FIRST = 1, INNER_ROW_LAST = 78;
constexpr int INNER_COL_FIRST = 2, INNER_COL_LAST = 61;
constexpr uint32_t INNER_HALF = (INNER_ROW_LAST - INNER_ROW_FIRST + 1) * (INNER_COL_LAST - INNER_COL_FIRST + 1) / 2;
static_assert(INNER_HALF == 2340);

// Pixels changed by the last refresh are counted here for the log.
std::array<uint16_t, MX4132_PIXELS> g_refreshed;

template <class F>
void for_inner(F&& f) {
  for (int y = INNER_ROW_FIRST; y <= INNER_ROW_LAST; ++y)
    for (int x = INNER_COL_FIRST; x <= INNER_COL_LAST; ++x) f(y * W + x);
}

uint8_t clamp_dac(int dac) { return static_cast<uint8_t>(std::clamp(dac, 0, DAC_MAX)); }

// One frame at the current DAC into img (host order) and its middle.
uint16_t scan_middle(uint16_t* img) {
  mx4132_img_scan_host(img);
  return Img_Get_Avg_Middle(img);
}

void log_ten(const char* what, const uint16_t* v) {
  YK_DLOGD("%s IMG Base  %s:%d  %d  %d  %d  %d  %d  %d  %d  %d  %d  ", "mx4132_img_base_Update", what, v[0], v[1], v[2],
           v[3], v[4], v[5], v[6], v[7], v[8], v[9]);
}

}  // namespace

// The median on a 10-bit scale: the first bin at which more than half of the 4680 inner pixels
// have been counted. With a shift of 2, a pixel of 2050 falls into bin 512. Each inner pixel lands
// in some bin, so the sum passes 2340 and the loop returns before the final 1024 is reached.
uint16_t Img_Get_Avg_Middle(const uint16_t* img) {
  std::array<uint32_t, 1024> hist{};
  const uint8_t shift = Mx4132_cfg.img_sel_1804;
  for_inner([&](int k) { ++hist[std::min<uint32_t>(static_cast<uint32_t>(img[k]) >> shift, 1023)]; });
  uint32_t sum = 0;
  for (uint16_t i = 0; i < 1024; ++i) {
    sum += hist[i];
    if (sum > INNER_HALF) {
      YK_DLOGD("'%s got half i:%d uiTempSum:%d thr:%d", __func__, i, sum, INNER_HALF);
      return i;
    }
  }
  return 1024;
}

void mx4132_img_count_saturated(const uint16_t* img, uint32_t* low, uint32_t* high) {
  const uint8_t shift = Mx4132_cfg.img_sel_1804;
  // The bounds are scaled up instead of the pixels down: with a shift of 2, below 500 counts as
  // dark and above 4012 as bright.
  const uint32_t low_bound = 125u << shift, high_bound = 1003u << shift;
  uint32_t l = 0, h = 0;
  for_inner([&](int k) {
    if (img[k] < low_bound) ++l;
    if (img[k] > high_bound) ++h;
  });
  *low = l;
  *high = h;
}

uint32_t mx4132_img_diff_variance(const uint16_t* a, const uint16_t* b) {
  // Signed 64-bit sums: a 32-bit unsigned sum of squares wraps once the
  // deviation passes about 916 counts and rejects a good image.
  int64_t sum = 0;
  for (int i = 0; i < MX4132_PIXELS; ++i) sum += static_cast<int32_t>(b[i]) - static_cast<int32_t>(a[i]);
  // Taking out the mean makes a uniform brightness change count for nothing: b equal to a plus 100
  // everywhere gives 0.
  const int64_t mean = sum / MX4132_PIXELS;
  int64_t squares = 0;
  for (int i = 0; i < MX4132_PIXELS; ++i) {
    const int64_t d = static_cast<int64_t>(b[i]) - static_cast<int64_t>(a[i]) - mean;
    squares += d * d;
  }
  return static_cast<uint32_t>(squares / MX4132_PIXELS);
}

void mx4132_Img_Get_Better_DAC(uint16_t* img) {
  YK_DLOGD("'%s old DAC:%d middle:%d", __func__, REG4132.S_DAC_Auto, REG4132.avg_middle);
  uint32_t low = 0, high = 0;
  mx4132_img_count_saturated(img, &low, &high);
  YK_DLOGD("'%s Left_Point:%d Right_Point:%d", __func__, low, high);
  const bool low_ok = low <= SATURATION_OK, high_ok = high <= SATURATION_OK;
  const bool low_fail = low >= SATURATION_FAIL, high_fail = high >= SATURATION_FAIL;
  // 5 dark and 40 bright pixels move the DAC down, 25 dark and 3 bright move it up; 20 and 30
  // match no case and change nothing.
  if (low_ok && high_ok) {
    YK_DLOGD("'%s case 1 left and right both ok return direct", __func__);
  } else if (low_fail && high_fail) {
    YK_DLOGD("'%s case 2 left and right both fail return direct", __func__);
  } else if ((low_ok && high_fail) || (low_fail && high_ok)) {
    // Too many bright pixels: one DAC step down; too many dark: one up.
    const int step = low_ok ? -1 : 1;
    if (low_ok) {
      YK_DLOGD("'%s case 3 left ok and right fail", __func__);
    } else {
      YK_DLOGD("'%s case 4 left fail and right ok", __func__);
    }
    const uint8_t old_dac = REG4132.S_DAC_Auto;
    REG4132.S_DAC_Auto = clamp_dac(old_dac + step);
    const uint16_t middle = scan_middle(img);
    uint32_t new_low = 0, new_high = 0;
    mx4132_img_count_saturated(img, &new_low, &new_high);
    YK_DLOGD("'%s new Left_Point:%d Right_Point:%d", __func__, new_low, new_high);
    // The trial is kept only if dark and bright pixels together became fewer; a tie restores the
    // old DAC. After a restore img still holds the trial frame, but mx4132_img_base_Update scans
    // anew before it builds the base.
    if (new_low + new_high < low + high) {
      YK_DLOGI("'%s get new better dac:%d  old_dac:%d", __func__, REG4132.S_DAC_Auto, old_dac);
      REG4132.avg_middle = middle;
    } else {
      YK_DLOGD("'%s restore last dac", __func__);
      REG4132.S_DAC_Auto = old_dac;
    }
  }
  YK_DLOGI("'%s newDAC:%d middle:%d", __func__, REG4132.S_DAC_Auto, REG4132.avg_middle);
}

int mx4132_AutoSDacUpdate() {
  YK_DLOGI("%s ENTER", __func__);
  // Only the first call starts from 54; later ones start from the DAC that is currently set.
  if (REG4132.s_dac_calibrated == 0) {
    REG4132.S_DAC_Auto = 54;
    REG4132.s_dac_calibrated = 1;
    YK_DLOGI("%s IMG par SHILD L:%d R:%d U:%d D:%d", __func__, 2, 2, 1, 1);
    YK_DLOGI("%s IMG par BADTH 1:%d 2:%d 3:%d 4:%d", __func__, 500, 4012, 20, 30);
  }
  int lo = 0, hi = DAC_MAX, prev_middle = 0, prev_dac = REG4132.S_DAC_Auto;
  uint16_t* frame = mx4132_img_new;
  for (int t = 1; t <= DAC_TRIES; ++t) {
    const int d = REG4132.S_DAC_Auto;
    const int m = scan_middle(frame);
    YK_DLOGI("%s Try %d AVG DAC_Temp:%d Last_DAC:%d MiddleTemp:%d", __func__, t, d, prev_dac, m);
    // One step up crossed the target: 508 at DAC 60 and 520 at 61 settles on 61. On the first try
    // d equals prev_dac, so no setting is accepted without a neighbour to compare it with.
    if (m > MIDDLE_TARGET && prev_middle <= MIDDLE_TARGET && d == prev_dac + 1) {
      REG4132.avg_middle = static_cast<uint16_t>(m);
      mx4132_Img_Get_Better_DAC(frame);
      YK_DLOGI("%s Got Img Dac ok DAC:%d", __func__, REG4132.S_DAC_Auto);
      return 0;
    }
    // One step down crossed the target: 520 at 61 and 508 at 60 goes back to 61, so both
    // directions settle on the setting above 512. The frame came from the lower setting, hence the
    // new scan before the saturation check.
    if (m <= MIDDLE_TARGET && prev_middle > MIDDLE_TARGET && d == prev_dac - 1) {
      REG4132.avg_middle = static_cast<uint16_t>(prev_middle);
      REG4132.S_DAC_Auto = static_cast<uint8_t>(prev_dac);
      scan_middle(frame);
      mx4132_Img_Get_Better_DAC(frame);
      YK_DLOGI("%s Got Img Dac ok DAC:%d", __func__, REG4132.S_DAC_Auto);
      return 0;
    }
    if (t == DAC_TRIES) {
      YK_DLOGE("'%s Got image DAC FAIL!!!!!!", __func__);
      break;
    }
    prev_dac = d;
    int next;
    // A nearly black or white frame does not tell how far off the DAC is, so the range is halved:
    // from 54, black goes to (54 + 127) / 2 = 90 and white to 54 / 2 = 27.
    if (m <= 19) {
      if (d == hi) {
        YK_DLOGE("mx4132_AutoSDacUpdate find DAC fail loop:%d dac:%d last:%d MiddleTemp:%d", t, d, d, m);
        break;
      }
      lo = d;
      next = (d + hi) / 2;
    } else if (m > 1000) {
      if (d == lo) {
        YK_DLOGE("mx4132_AutoSDacUpdate find DAC fail loop:%d dac:%d last:%d MiddleTemp:%d", t, d, d, m);
        break;
      }
      hi = d;
      next = (d + lo) / 2;
    } else if (m > 712) {
      // Steps here and in the next branch are 1 to 3: 713 gives 201 / 150 = 1, 1000 gives 488 /
      // 150 = 3. From 312 to 712 the DAC moves by one, which the two crossing tests above depend
      // on.
      next = d - (m - MIDDLE_TARGET) / 150;
    } else if (m < 312) {
      next = d + (MIDDLE_TARGET - m) / 150;
    } else {
      next = m <= MIDDLE_TARGET ? d + 1 : d - 1;
    }
    // The DAC field is 7 bits: a step past either end would wrap the byte.
    REG4132.S_DAC_Auto = clamp_dac(next);
    REG4132.img_mode_inited = 0;
    prev_middle = m;
  }
  YK_DLOGI("mx4132_AutoSDacUpdate final dac:%d ......", REG4132.S_DAC_Auto);
  YK_DLOGI("'%s RETURN", __func__);
  return -1;
}

int mx4132_img_base_refresh(uint16_t* base, const uint16_t* fresh) {
  int changed = 0;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const int k = y * W + x;
      const int b = base[k], n = fresh[k];
      uint16_t out = base[k];
      // The base can only rise here: with 1000 stored, 900 is ignored, 1300 is taken directly, and
      // 1301 only on the border or beside a neighbour that rose by at least 100.
      if (n <= b) {
        out = base[k];
      } else if (n <= b + REFRESH_RISE) {
        out = fresh[k];
        YK_DLOGV("%s Get new condtion3 point i:%d new:%d back:%d", __func__, k, n, b);
      } else if (x == 0 || y == 0 || x == W - 1 || y == H - 1) {
        out = fresh[k];
      } else {
        // The rises of the neighbours against the base as it was before
        // this refresh, so the order of the walk does not matter.
        const int up = fresh[k - W] - base[k - W], down = fresh[k + W] - base[k + W];
        const int left = fresh[k - 1] - base[k - 1], right = fresh[k + 1] - base[k + 1];
        YK_DLOGV("%s >300 up:%d down:%d left:%d right:%d", __func__, up, down, left, right);
        if (up > NEIGHBOUR_RISE || down > NEIGHBOUR_RISE || left > NEIGHBOUR_RISE || right > NEIGHBOUR_RISE) {
          out = fresh[k];
          YK_DLOGV("%s Get normal updata point i:%d new:%d back:%d", __func__, k, n, b);
        } else {
          YK_DLOGV("%s Get fake point i:%d new:%d back:%d", __func__, k, n, b);
        }
      }
      g_refreshed[static_cast<size_t>(k)] = out;
      if (out != base[k]) ++changed;
    }
  }
  // g_refreshed holds the whole merged image, unchanged pixels included. It is copied back only
  // after the walk because the neighbour tests need the old base.
  std::copy(g_refreshed.begin(), g_refreshed.end(), base);
  return changed;
}

int mx4132_img_base_Update(uint8_t mode) {
  YK_DLOGD("'%s ENTER", __func__);
  if (mode == 1) {
    YK_DLOGD("'%s call mx4132_AutoSDacUpdate", __func__);
    // A failed search returns before the base is touched, so the previous base stays in place.
    if (mx4132_AutoSDacUpdate() != 0) {
      YK_DLOGE("'%s fail to get img dac", __func__);
      return -1;
    }
  }
  mx4132_img_scan_host(mx4132_img_new);
  // Scans are summed, not averaged: img_base_sel of 3 with readings of 1000 gives 3000, while 0 or
  // 1 means a single scan.
  for (int extra = 1; extra < Mx4132_cfg.img_base_sel; ++extra) {
    uint16_t more[MX4132_PIXELS];
    mx4132_img_scan_host(more);
    for (int i = 0; i < MX4132_PIXELS; ++i) mx4132_img_new[i] = static_cast<uint16_t>(mx4132_img_new[i] + more[i]);
  }
  log_ten("new", mx4132_img_new);
  log_ten("old", mx4132_img_base);
  if (mode == 1) {
    std::copy(mx4132_img_new, mx4132_img_new + MX4132_PIXELS, mx4132_img_base);
  } else {
    const int changed = mx4132_img_base_refresh(mx4132_img_base, mx4132_img_new);
    YK_DLOGD("%s get normal updata point :%d", __func__, changed);
  }
  // Has to follow both ways of writing the base, since a pixel changed afterwards would no longer
  // match the checksum.
  mx4132_img_base[MX4132_BASE_CRC_INDEX] = mx4132_crc16_words(mx4132_img_base, MX4132_BASE_CRC_WORDS);
  return 0;
}

int mx4132_Update_Base() {
  bool ok = true;
  if (mx4132_fdt_base_Stable_Update(10) != 0) {
    YK_DLOGE("'%s get fdt base fail", __func__);
    ok = false;
  }
  // Runs even when the finger-detect base failed, so a return of -1 can still come with a renewed
  // image base.
  if (mx4132_img_base_Update(1) != 0) {
    YK_DLOGE("'%s get img base fail", __func__);
    ok = false;
  }
  if (!ok) {
    YK_DLOGE("%s fail", __func__);
    return -1;
  }
  YK_DLOGI("%s ok", __func__);
  return 0;
}

// Smooths out single pixels that are darker or brighter than their surroundings. Corrections are
// made in place, so pixels further right and below are judged against values already corrected.
void mx4132_white_Point_Handle(uint16_t* img) {
  YK_DLOGD("%s ENTER", __func__);
  for (int y = 2; y <= 77; ++y) {
    for (int x = 2; x <= 61; ++x) {
      const int k = y * W + x;
      const int p = img[k];
      const int nb[4] = {img[k - 1], img[k + 1], img[k - W], img[k + W]};
      const int floor = p > WHITE_DELTA ? p - WHITE_DELTA : 0;
      int above = 0, below = 0;
      for (int v : nb) {
        if (v > p + WHITE_DELTA) ++above;
        if (v < floor) ++below;
      }
      // At least three of the four neighbours must differ in the same direction. With p = 100 and
      // neighbours 200, 210, 190 and 105, three lie above 150 and the pixel becomes 705 / 4 = 176.
      if (above > 2 || below > 2) {
        img[k] = static_cast<uint16_t>((nb[0] + nb[1] + nb[2] + nb[3]) / 4);
        YK_DLOGD("'white_Point_Handleindex:%d old:%d %d %d %d %d  new:%d", k, p, nb[0], nb[1], nb[2], nb[3], img[k]);
      }
    }
  }
  YK_DLOGD("'%s RETURN", __func__);
}
