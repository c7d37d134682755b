// Turns raw frames into 8-bit images and follows a finger over navigation frames to tell gestures
// apart. A capture puts frame and base into sensor order, subtracts, repairs edges and white
// points, stretches the contrast and inverts. For gestures, each frame becomes a touch map, then a
// count and centroid in mx4148_nav_records. mx4148_GestureStart must fill the opening records
// before mx4148_GestureDetect continues the track and has its direction judged. The navigation
// base is a copy of image base rows and must be refreshed when that base changes.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4148/image.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/codec.h"
#include "chips/mx4148/afe.h"
#include "chips/mx4148/fdt.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

uint8_t mx4148_first_img[MX4148_PIXELS];
uint8_t mx4148_first_img_used = 1;
// Holds |raw - base| in sensor order before any repair, and is overwritten by the next capture, so
// users that repair it work on a copy.
uint16_t mx4148_img_diff_abs[MX4148_PIXELS];

uint16_t mx4148_nav_base[MX4148_NAV_PIXELS];
mx4148_nav_record_t mx4148_nav_records[MX4148_NAV_MAX_FRAMES];
uint16_t mx4148_nav_frame_count;
uint8_t mx4148_gesture_result;

namespace {

constexpr int W = MX4148_COLUMNS;
constexpr int H = MX4148_ROWS;
constexpr uint16_t INT_DATA_AFE = 0x0060;
// find_min_max: the maximum is where the cumulative count reaches 99 %.
constexpr uint16_t MAX_COUNT = 3104;
constexpr int SCALE_TOP = 250;
// Gesture tracking.
constexpr int32_t FULL_COVER = 340;
constexpr int32_t FULL_COVER_ROW = 28, FULL_COVER_COLUMN = 28;
constexpr int32_t WEAK_FRAME = 59;
constexpr int32_t LIFTED = 19;
constexpr int WEAK_FRAMES_MAX = 3;
constexpr int32_t HEAVY_FRAME = 350;
constexpr int32_t LIGHT_FRAME = 89;
constexpr int FIRST_DETECT_FRAME = 3;

void copy_column(uint16_t* img, int to, int from) {
  for (int r = 0; r < H; ++r) img[r * W + to] = img[r * W + from];
}
void copy_row(uint16_t* img, int to, int from) { std::memcpy(img + to * W, img + from * W, W * sizeof(uint16_t)); }

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// One navigation frame turned into a record: full cover pins the centroid
// to the sensor's middle.
mx4148_nav_record_t track_frame() {
  std::array<uint16_t, MX4148_NAV_PIXELS> frame;
  std::array<uint8_t, MX4148_NAV_PIXELS> map;
  mx4148_nav_data_get_one_frame(frame.data());
  mx4148_nav_record_t rec{};
  rec.T = static_cast<int32_t>(mx4148_gesture_get_nav_diff(frame.data(), map.data()));
  // Above 340 touched points the centroid says little about movement, so it is fixed at 28, 28. An
  // empty map gives 0, 0, which mx4148_GestureDetect takes as the end of the touch.
  if (rec.T > FULL_COVER) {
    rec.R = FULL_COVER_ROW;
    rec.C = FULL_COVER_COLUMN;
  } else {
    uint16_t r = 0, c = 0;
    mx4148_gesture_compute_centroid(map.data(), &r, &c);
    rec.R = r;
    rec.C = c;
  }
  return rec;
}

}  // namespace

// ---- capture ----

void mx4148_img_reverse_quads(uint16_t* values, uint32_t count) {
  if (values == nullptr) return;
  // A second call restores the old order; values beyond the last full group of four stay as they
  // are.
  for (uint32_t k = 0; k + 4 <= count; k += 4) {
    std::swap(values[k], values[k + 3]);
    std::swap(values[k + 1], values[k + 2]);
  }
}

void mx4148_img_shield_edges(uint16_t* img, const char* who) {
  // Columns go first and rows copy the repaired columns, so the corner pixels at 0, 0 end up with
  // the value of row 2, column 2.
  for (const auto& [to, from] : {std::pair{1, 2}, std::pair{0, 2}, std::pair{54, 53}, std::pair{55, 53}}) {
    copy_column(img, to, from);
    YK_DLOGD(" %s sheld row:%d", who, to);
  }
  for (const auto& [to, from] : {std::pair{1, 2}, std::pair{0, 2}, std::pair{54, 53}, std::pair{55, 53}}) {
    copy_row(img, to, from);
    YK_DLOGD(" %s sheld line:%d", who, to);
  }
}

int mx4148_find_min_max(uint16_t* v) {
  const char* fn = __func__;
  uint16_t t = 10000;
  for (int i = 0; i < MX4148_PIXELS; ++i) t = std::min(t, v[i]);
  YK_DLOGD("%s Temp_Min:%d ", fn, t);
  YK_DLOGD("%s   Raw1: %d  %d  %d  %d  %d  %d  %d  %d  %d  %d  ", fn, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
           v[8], v[9]);
  for (int i = 0; i < MX4148_PIXELS; ++i) v[i] = v[i] > t ? static_cast<uint16_t>(v[i] - t) : 0;
  YK_DLOGD("%s   Raw2: %d  %d  %d  %d  %d  %d  %d  %d  %d  %d  ", fn, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7],
           v[8], v[9]);
  std::array<uint16_t, 1024> hist{};
  for (int i = 0; i < MX4148_PIXELS; ++i) ++hist[std::min<uint16_t>(v[i], 1023)];
  // The minimum lies where about 1 % of the non-zero pixels are passed: with 1136 zeros the
  // threshold is 1136 + 2000 / 100 = 1156.
  const uint16_t min_thr =
      hist[0] <= 31 ? 31 : static_cast<uint16_t>(hist[0] + (MX4148_PIXELS - hist[0]) / 100);
  int raw_min = -1, raw_max = -1;
  uint16_t sum = 0;
  for (int i = 0; i < 1024 && (raw_min < 0 || raw_max < 0); ++i) {
    sum = static_cast<uint16_t>(sum + hist[i]);
    if (raw_min < 0 && sum >= min_thr) {
      raw_min = i;
      YK_DLOGD("%s Got Min i:%d  Temp_Sum:%d Min_Thr:%d", fn, i, sum, min_thr);
    }
    if (raw_max < 0 && sum >= MAX_COUNT) {
      raw_max = i;
      YK_DLOGD("%s Got Max i:%d  Temp_Sum:%d Min_Thr:%d", fn, i, sum, min_thr);
    }
  }
  YK_DLOGD("%s Raw_Min:%d  Raw_Max:%d", fn, raw_min, raw_max);
  const int div = (raw_max - raw_min) / 25;
  YK_DLOGD("%s Raw_div:%d diff:%d Raw_Max:%d", fn, div, raw_max - raw_min, raw_max);
  // Spans of 275 or more are scaled. With minimum 20 and maximum 320, div is 12, so 170 becomes 10
  // * 150 / 12 = 125 and 320 becomes 250; larger values are capped there.
  if (div > 10) {
    for (int i = 0; i < MX4148_PIXELS; ++i) {
      v[i] = v[i] <= raw_min ? 0 : static_cast<uint16_t>(std::min(10 * (v[i] - raw_min) / div, SCALE_TOP));
    }
    YK_DLOGD("%s   Raw3: %d  %d  %d  %d  %d  %d  %d  %d  %d  %d  ", fn, v[0], v[1], v[2], v[3], v[4], v[5], v[6],
             v[7], v[8], v[9]);
  } else {
    YK_DLOGD("%s div pass", fn);
    // A narrow span is moved, not stretched: 10 and 110 have their middle at 60, so 68 is added
    // and they become 78 and 178.
    const int shift = 128 - (raw_min + raw_max) / 2;
    for (int i = 0; i < MX4148_PIXELS; ++i) v[i] = static_cast<uint16_t>(std::clamp(v[i] + shift, 0, SCALE_TOP));
  }
  YK_DLOGD("%s return", fn);
  return 0;
}

int mx4148_capture_image(uint8_t* image) {
  if (image == nullptr) return YK_ERR_NULL_POINTER;
  std::array<uint8_t, MX4148_FRAME_BYTES> bytes;
  mx4148_img_scan_start();
  mx4148_image_read(bytes.data());
  mx4148_int_flag_clear(INT_DATA_AFE);
  std::array<uint16_t, MX4148_PIXELS> raw, base, diff;
  mx4148_frame_to_host(bytes.data(), raw.data());
  // The base is reordered in a copy, since mx4148_img_base must stay in chip order for the
  // navigation base and the next capture.
  std::copy(mx4148_img_base, mx4148_img_base + MX4148_PIXELS, base.begin());
  mx4148_img_reverse_quads(raw.data(), MX4148_PIXELS);
  mx4148_img_reverse_quads(base.data(), MX4148_PIXELS);
  for (int i = 0; i < MX4148_PIXELS; ++i) {
    diff[i] = base[i] > raw[i] ? static_cast<uint16_t>(base[i] - raw[i]) : 0;
    mx4148_img_diff_abs[i] = static_cast<uint16_t>(std::abs(static_cast<int>(raw[i]) - static_cast<int>(base[i])));
  }
  // Edges come before white points because the repair of rows and columns 2..54 also looks at
  // neighbours in the outer ones.
  mx4148_img_shield_edges(diff.data(), __func__);
  mx4148_white_Point_Handle(diff.data());
  mx4148_find_min_max(diff.data());
  for (int i = 0; i < MX4148_PIXELS; ++i) {
    // The scaled difference is 0..250, so the output runs from 255 for no difference down to 5.
    const uint8_t out = static_cast<uint8_t>(255 - (diff[i] & 0xFF));
    image[i] = out;
    mx4148_first_img[i] = out;
  }
  YK_DLOGD("%s img out:%d  %d  %d  %d  %d", __func__, image[0], image[1], image[2], image[3], image[4]);
  return 0;
}

// ---- gestures ----

void mx4148_nav_base_from_img_base() {
  for (int r = 0; r < MX4148_NAV_ROWS; ++r) {
    // The rows stay in chip order, matching the navigation frames; mx4148_gesture_get_nav_diff
    // reorders after subtracting.
    std::memcpy(mx4148_nav_base + r * W, mx4148_img_base + MX4148_NAV_ROW_OF[r] * W, W * sizeof(uint16_t));
  }
}

void mx4148_NavScanSetting() {
  const char* fn = __func__;
  mx4148_wakeup();
  mx4148_sfr_write(MX4148_SFR_FDT_BASE_GATE, 0x5A);
  uint16_t w = mx4148_sram_fields(MX4148_SRAM_1808, {{13, 11, 1}});
  YK_DLOGD("%s write usAddr:0x%x  usData:0x%x", fn, MX4148_SRAM_1808, w);
  // Every second word from 0xC1 to 0xCD is changed in bits 5..0, which leaves bits 12..6 of 0xC7
  // as finger-detect set-up wrote them.
  for (uint16_t a = 0xC1; a <= 0xCD; a = static_cast<uint16_t>(a + 2)) {
    w = mx4148_sram_fields(a, {{5, 3, 0}, {2, 0, 4}});
    YK_DLOGD("%s write usAddr:0x%x  usData:0x%x", fn, a, w);
  }
  mx4148_sfr_write(MX4148_SFR_FDT_BASE_GATE, 0);
}

int mx4148_nav_data_get_one_frame(uint16_t* frame) {
  if (frame == nullptr) return YK_ERR_NULL_POINTER;
  std::array<uint8_t, MX4148_NAV_FRAME_BYTES> bytes{};
  mx4148_image_read_pixel(bytes.data(), MX4148_NAV_FRAME_BYTES);
  for (int i = 0; i < MX4148_NAV_PIXELS; ++i) frame[i] = yk_get_be16(bytes.data() + 2 * i);
  return 0;
}

uint32_t mx4148_gesture_get_nav_diff(const uint16_t* frame, uint8_t* map) {
  std::array<uint16_t, MX4148_NAV_PIXELS> d;
  for (int i = 0; i < MX4148_NAV_PIXELS; ++i) {
    d[i] = mx4148_nav_base[i] > frame[i] ? static_cast<uint16_t>(mx4148_nav_base[i] - frame[i]) : 0;
  }
  mx4148_img_reverse_quads(d.data(), MX4148_NAV_PIXELS);
  const uint16_t floor = Mx4148_nav_cfg.nav_noise_floor;
  for (int i = 0; i < MX4148_NAV_PIXELS; ++i) {
    const int c = i % W;
    map[i] = d[i] > floor && c != 0 && c != W - 1 ? 1 : 0;
  }
  // A point whose neighbours are all clear is noise. (The row neighbours are
  // taken W - 1 away, as the chip's firmware does.)
  uint32_t count = 0;
  for (int i = 0; i < MX4148_NAV_PIXELS; ++i) {
    if (map[i] == 0) continue;
    const int c = i % W, r = i / W;
    const bool inner = c != 0 && c != W - 1 && r != 0 && r != MX4148_NAV_ROWS - 1;
    // Clearing in place does not affect later points: a point is cleared when i + 1 and i + W - 1
    // are already 0, and those are the later points that would look back at it. First and last row
    // points are kept untested.
    if (inner && map[i - 1] == 0 && map[i + 1] == 0 && map[i - (W - 1)] == 0 && map[i + (W - 1)] == 0) {
      map[i] = 0;
    } else {
      ++count;
    }
  }
  return count;
}

void mx4148_gesture_compute_centroid(const uint8_t* map, uint16_t* R, uint16_t* C) {
  uint32_t n = 0, rows = 0, columns = 0;
  for (int r = 0; r < MX4148_NAV_ROWS; ++r) {
    for (int c = 1; c <= W - 2; ++c) {
      if (map[r * W + c] == 0) continue;
      ++n;
      // Navigation rows are mapped back to image rows, so the centroid shares the scale of the
      // fixed 28, 28.
      rows += MX4148_NAV_ROW_OF[r];
      columns += static_cast<uint32_t>(c);
    }
  }
  *R = n == 0 ? 0 : static_cast<uint16_t>(rows / n);
  *C = n == 0 ? 0 : static_cast<uint16_t>(columns / n);
}

int mx4148_GestureStart() {
  mx4148_fdt_auto_start(0);
  // The track is measured from where the finger came down.
  for (int i = 0; i < FIRST_DETECT_FRAME; ++i) mx4148_nav_records[i] = track_frame();
  mx4148_nav_frame_count = FIRST_DETECT_FRAME;
  return 0;
}

uint8_t mx4148_GestureDirection(const mx4148_nav_record_t* rec, uint16_t a) {
  const char* fn = __func__;
  if (a >= MX4148_NAV_MAX_FRAMES) a = MX4148_NAV_MAX_FRAMES - 1;
  // Frames at the end over which the touch count no longer rises.
  int k = 1;
  for (int j = a; j > 0 && rec[j].T <= rec[j - 1].T; --j) ++k;
  int heavy = 0;
  for (int i = 0; i < a; ++i) heavy += rec[i].T > HEAVY_FRAME ? 1 : 0;
  int e = -1;
  // The track ends just before the first light frame: if that is frame 15, e is 14. With no light
  // frame, or a light frame 0, e is a - 2, so 18 for a = 20.
  for (int i = 1; i <= a; ++i) {
    if (rec[i].T <= LIGHT_FRAME) {
      e = i - 1;
      break;
    }
  }
  if (e < 0 || rec[0].T <= LIGHT_FRAME) e = std::max(a - 2, 0);
  const int32_t dis_r = static_cast<int16_t>(rec[e].R - rec[0].R);
  const int32_t dis_c = static_cast<int16_t>(rec[e].C - rec[0].C);
  YK_DLOGD("'%s : disR=%d, disC=%d", fn, static_cast<int>(dis_r), static_cast<int>(dis_c));
  uint8_t ret;
  // A swipe needs a heavy frame, e of at least 10 and more than 14 of total movement; 8 rows plus
  // 6 columns is still a click.
  if (heavy == 0 || e <= 9 || iabs(dis_r) + iabs(dis_c) <= 14) {
    ret = YK_GESTURE_CLICK;
  } else {
    int32_t v = iabs(dis_r);
    // Negative row movement with clear sideways movement loses a third: -12 rows and 9 columns
    // compare as 8 against 9, so the column direction wins.
    if (dis_r < 0 && iabs(dis_c) > 6) v -= v / 3;
    if (v < iabs(dis_c)) {
      if (dis_c > 0) {
        ret = YK_GESTURE_RIGHT;
      } else {
        ret = k <= 5 || iabs(dis_c) <= 5 ? YK_GESTURE_CLICK : YK_GESTURE_LEFT;
      }
    } else {
      ret = dis_r <= 0 ? YK_GESTURE_DOWN : YK_GESTURE_UP;
    }
  }
  YK_DLOGI("'%s NAV endframe:%d; ret = %d (L-1 R-2 U-4 D-8 C-32) ", fn, e, ret);
  return ret;
}

uint8_t mx4148_GestureDetect() {
  const char* fn = __func__;
  uint16_t n = FIRST_DETECT_FRAME;
  int weak = 0;
  bool held = false;
  for (;;) {
    const mx4148_nav_record_t rec = track_frame();
    YK_DLOGD("NAV Frame:%3d coorR:%d  coorC:%d  TouchCnt:%d", n, static_cast<int>(rec.R), static_cast<int>(rec.C),
             static_cast<int>(rec.T));
    mx4148_nav_records[n] = rec;
    bool stop = rec.R == 0 && rec.C == 0;
    if (rec.T > WEAK_FRAME) {
      // The weak count is for frames in a row. The fourth frame of 59 points or fewer ends the
      // track, and one of 19 or fewer ends it at once.
      weak = 0;
    } else if (++weak > WEAK_FRAMES_MAX || rec.T <= LIFTED) {
      stop = true;
    }
    if (stop) break;
    // A stop leaves n at the frame that ended the track; running out of record space means the
    // finger stayed, which is a long press.
    if (++n >= MX4148_NAV_MAX_FRAMES) {
      held = true;
      n = MX4148_NAV_MAX_FRAMES - 1;
      break;
    }
  }
  mx4148_nav_frame_count = n;
  uint8_t ret;
  if (held) {
    YK_DLOGI("'***%s' return long", fn);
    ret = YK_GESTURE_LONG;
  } else {
    ret = mx4148_GestureDirection(mx4148_nav_records, n);
  }
  if (ret == YK_GESTURE_CLICK) {
    // A click waits up to nav_param_b rounds of 10 ms plus a manual scan for a second touch. Any
    // non-zero judgement counts, the invalid-base result 16 as well as 2.
    for (int i = 0; i < Mx4148_nav_cfg.nav_param_b; ++i) {
      yk_util_msleep(10);
      const int touch = mx4148_fdt_manual_check(1);
      YK_DLOGD("'***%s' i:%d Touchcheck:%d", fn, i, touch);
      if (touch != 0) {
        YK_DLOGI("'***%s GOT DOUBLE", fn);
        ret = YK_GESTURE_DOUBLE;
        break;
      }
    }
  }
  YK_DLOGI("%s Final ret = %d (L-1 R-2 U-4 D-8 DC-16 C-32 LC-64) ", fn, ret);
  return ret;
}

int mx4148_query_gesture_status() {
  YK_DLOGD("%s RETURN 0x%X", __func__, mx4148_gesture_result);
  return mx4148_gesture_result;
}
