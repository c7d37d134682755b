// Turns a touch into a gesture code by following the centre of the touched area from frame to
// frame. mx4132_GestureStart has to run first: it derives mx4132_nav_base from the image base,
// switches the chip to navigation scans and fills records 0 to 2. mx4132_GestureDetect then
// appends to the same mx4132_nav_records until the touch ends and hands the track to
// mx4132_GestureDirection. In both phases read_frame reduces a raw frame to a difference map, a
// touch count and a centroid.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4132/gesture.h"

#include <algorithm>
#include <array>

#include "base/codec.h"
#include "base/util.h"
#include "chips/mx4132/image.h"
#include "chips/mx4132/mx4132.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

uint16_t mx4132_nav_base[MX4132_NAV_PIXELS];
mx4132_nav_record_t mx4132_nav_records[MX4132_NAV_MAX_FRAMES];
uint16_t mx4132_nav_frame_count;

namespace {

constexpr int W = MX4132_COLUMNS;
constexpr int N = MX4132_NAV_ROWS;
constexpr uint16_t NAV_SETUP_WORD = 0x1808;
constexpr uint16_t NAV_ROW_WORD_FIRST = 0xC2, NAV_ROW_WORD_LAST = 0xDD, NAV_ROW_WORD_STEP = 3;
// Noise floor: the smallest differences, kept in slots in arrival order.
constexpr int FLOOR_SLOTS = 5;
constexpr uint16_t FLOOR_SLOT_START = 10000;
// Gesture start.
constexpr int FIRST_DETECT_FRAME = 3;
constexpr int32_t START_TRIGGER = 101;
constexpr uint16_t START_FAIL_FLAGS = 0x05;
// Detection.
constexpr int32_t FULL_COVER = 550;
constexpr int32_t FULL_COVER_ROW = 40, FULL_COVER_COLUMN = 31;
constexpr int32_t COVERED = 350;
constexpr int32_t LIFTED = 89;
constexpr int32_t WEAK_FRAME = 99;
constexpr int WEAK_FRAMES_MAX = 3;
// Direction: a last step this long after short ones is the finger sliding off.
constexpr int32_t LIFT_JUMP = 8;

bool edge_column(int i) {
  const int c = i % W;
  return c == 0 || c == W - 1;
}

int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// One frame into a record: touch count and centroid.
mx4132_nav_record_t read_frame(bool pin_full_cover) {
  std::array<uint16_t, MX4132_NAV_PIXELS> frame{};
  std::array<uint8_t, MX4132_NAV_PIXELS> map{};
  mx4132_nav_data_get_one_frame(frame.data());
  mx4132_nav_record_t rec{};
  rec.T = static_cast<int32_t>(mx4132_gesture_get_nav_diff(frame.data(), map.data()));
  // The count can reach 620 (10 rows of 62 columns), so above 550 nearly the whole pad is covered.
  // The first three frames are read without this pinning and keep their real centroid.
  if (pin_full_cover && rec.T > FULL_COVER) {
    // Fully covered: the centroid says nothing, take the sensor's middle.
    rec.R = FULL_COVER_ROW;
    rec.C = FULL_COVER_COLUMN;
    return rec;
  }
  uint16_t r = 0, c = 0;
  mx4132_gesture_compute_centroid(map.data(), &r, &c);
  rec.R = r;
  rec.C = c;
  return rec;
}

// |dR| + |dC| between record i - 1 and record i.
int32_t step(const mx4132_nav_record_t* rec, int i) {
  return iabs(rec[i].R - rec[i - 1].R) + iabs(rec[i].C - rec[i - 1].C);
}

}  // namespace

void mx4132_NavScanSetting() {
  if (REG4132.gesture_inited == 0) {
    mx4132_wakeup();
    mx4132_sfr_write(MX4132_SFR_FDT_BASE_GATE, 0x5A);
    mx4132_setup_field(NAV_SETUP_WORD, 13, 11, 1);
    for (uint16_t a = NAV_ROW_WORD_FIRST; a <= NAV_ROW_WORD_LAST; a = static_cast<uint16_t>(a + NAV_ROW_WORD_STEP)) {
      mx4132_setup_fields(a, 5, 3, 1, 2, 0, 0);
    }
    REG4132.gesture_inited = 1;
  }
  mx4132_sfr_write(MX4132_SFR_FDT_BASE_GATE, 0);
}

int mx4132_nav_data_get_one_frame(uint16_t* frame) {
  if (frame == nullptr) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NULL_POINTER));
    return YK_ERR_NULL_POINTER;
  }
  std::array<uint8_t, MX4132_NAV_FRAME_BYTES> bytes{};
  const int ret = mx4132_fifo_read(MX4132_FIFO_ADDR, bytes.data(), MX4132_NAV_FRAME_BYTES);
  for (int i = 0; i < MX4132_NAV_PIXELS; ++i) frame[i] = yk_get_be16(bytes.data() + 2 * i);
  return ret;
}

void mx4132_gesture_get_nav_base() {
  for (int r = 0; r < N; ++r) {
    const uint16_t* row = mx4132_img_base + MX4132_NAV_ROW_OF[r] * W;
    for (int c = 0; c < W; ++c) mx4132_nav_base[r * W + c] = static_cast<uint16_t>(row[c] + MX4132_NAV_BASE_OFFSET);
  }
}

uint32_t mx4132_gesture_get_nav_diff(const uint16_t* frame, uint8_t* map) {
  if (frame == nullptr || map == nullptr) return 0;
  std::array<uint16_t, MX4132_NAV_PIXELS> d;
  for (int i = 0; i < MX4132_NAV_PIXELS; ++i) {
    d[i] = mx4132_nav_base[i] > frame[i] ? static_cast<uint16_t>(mx4132_nav_base[i] - frame[i]) : 0;
  }
  // Each value lands in the first slot that is not below it; the floor is
  // the smallest slot when the slots lie close together, else the last.
  std::array<uint16_t, FLOOR_SLOTS> slot;
  slot.fill(FLOOR_SLOT_START);
  for (int i = 0; i < MX4132_NAV_PIXELS; ++i) {
    if (edge_column(i)) continue;
    // The slot is overwritten, not shifted along: 50, 40, 60 leaves 40 in slot 0 and 60 in slot 1,
    // and the 50 is gone. The slots still stay in ascending order, with the smallest value in slot
    // 0.
    for (uint16_t& s : slot) {
      if (s >= d[i]) {
        s = d[i];
        break;
      }
    }
  }
  // With 3990 in the first slot and 4005 in the last the floor is 4010; with 4030 in the last it
  // is 4030. A last slot that was never filled still holds 10000.
  const uint32_t floor = slot[0] + 19u >= slot[FLOOR_SLOTS - 1] ? slot[0] + 20u : slot[FLOOR_SLOTS - 1];
  for (uint16_t& v : d) v = v > floor ? static_cast<uint16_t>(v - floor) : 0;

  const uint16_t threshold = Mx4132_cfg.nav_noise_floor;
  for (int i = 0; i < MX4132_NAV_PIXELS; ++i) map[i] = d[i] > threshold && !edge_column(i) ? 1 : 0;
  // A point whose neighbours are all clear is noise. (The row neighbours are
  // taken W - 1 away, as the chip's firmware does.)
  uint32_t count = 0;
  for (int i = 0; i < MX4132_NAV_PIXELS; ++i) {
    if (map[i] == 0) continue;
    const int r = i / W;
    const bool inner = !edge_column(i) && r != 0 && r != N - 1;
    // Clearing in place does not make the result depend on the walk order: a point goes only when
    // its four neighbours are 0, so none of them loses support by it. The first and last rows are
    // exempt because the offsets would leave the map there.
    if (inner && map[i - 1] == 0 && map[i + 1] == 0 && map[i - (W - 1)] == 0 && map[i + (W - 1)] == 0) {
      map[i] = 0;
    } else {
      ++count;
    }
  }
  return count;
}

void mx4132_gesture_compute_centroid(const uint8_t* map, uint16_t* R, uint16_t* C) {
  uint32_t n = 0, rows = 0, columns = 0;
  if (map != nullptr) {
    for (int r = 0; r < N; ++r) {
      for (int c = 1; c <= W - 2; ++c) {
        if (map[r * W + c] == 0) continue;
        ++n;
        // Image rows are summed, so a point in navigation row 2 adds 24. A set point gives at
        // least row 8 and column 1, which leaves 0/0 to mean an empty map.
        rows += MX4132_NAV_ROW_OF[r];
        columns += static_cast<uint32_t>(c);
      }
    }
  }
  if (R != nullptr) *R = n == 0 ? 0 : static_cast<uint16_t>(rows / n);
  if (C != nullptr) *C = n == 0 ? 0 : static_cast<uint16_t>(columns / n);
}

int32_t mx4132_GestureDetectFirst() {
  mx4132_nav_frame_count = 0;
  for (int i = 0; i < FIRST_DETECT_FRAME; ++i) {
    const mx4132_nav_record_t rec = read_frame(false);
    YK_DLOGD("NAV Frame:%3d coorR:%d  coorC:%d  TouchCnt:%d  first", mx4132_nav_frame_count,
             static_cast<int>(rec.R), static_cast<int>(rec.C), static_cast<int>(rec.T));
    mx4132_nav_records[mx4132_nav_frame_count++] = rec;
  }
  return mx4132_nav_records[0].T;
}

int mx4132_GestureStart() {
  const char* fn = __func__;
  YK_DLOGD("'%s ENTER", fn);
  mx4132_gesture_get_nav_base();
  mx4132_img_mode_init(1);
  mx4132_NavScanSetting();
  mx4132_wm_switch(MX4132_WM_NAV);
  mx4132_setup_field(MX4132_SRAM_SCAN_CTRL, 0, 0, 1);
  yk_util_msleep(1);
  const int32_t trigger = mx4132_GestureDetectFirst();
  int ret = 0;
  if (trigger < START_TRIGGER) {
    mx4132_wakeup();
    mx4132_int_flag_clear(START_FAIL_FLAGS);
    ret = -1;
  } else {
    mx4132_int_disable(mx4132_int::e_Int_DATA);
  }
  YK_DLOGD("'%s RETURN Trigger_Num:%d ret:%d", fn, static_cast<int>(trigger), ret);
  return ret;
}

uint8_t mx4132_GestureDirection(const mx4132_nav_record_t* rec, uint16_t last, uint16_t end, uint32_t cover) {
  if (rec == nullptr) return YK_GESTURE_CLICK;
  const int a = std::min<int>(last, MX4132_NAV_MAX_FRAMES - 1);
  int e = std::min<int>(end, a);
  // Frames at the end over which the touch count no longer rises.
  int still = 1;
  for (int j = a; j > 0 && rec[j].T <= rec[j - 1].T; --j) ++still;
  if (e > 6) {
    const int32_t cur = step(rec, e), last1 = step(rec, e - 1), last2 = step(rec, e - 2);
    YK_DLOGD("NAV Frame dis_cur:%d dis_last1:%d,dis_last2:%d", static_cast<int>(cur), static_cast<int>(last1),
             static_cast<int>(last2));
    // Steps of 4, 2 and then 12 fit this: 12 is above 8 and the step before it at most 2, so the
    // end moves back one record and the jump is left out.
    if (cur > LIFT_JUMP && (last1 <= 2 || (last1 <= 5 && last2 <= 5))) --e;
  }
  const int32_t dis_r = static_cast<int16_t>(rec[e].R - rec[0].R);
  const int32_t dis_c = static_cast<int16_t>(rec[e].C - rec[0].C);
  YK_DLOGD("NAV Frame disR:%d disC:%d, endframe:%d endframe_cnt:%d cover_cnt:%d.", static_cast<int>(dis_r),
           static_cast<int>(dis_c), e, still, static_cast<int>(cover));
  const int32_t ar = iabs(dis_r), ac = iabs(dis_c);
  // Upward moves (negative) get the wider dead zone: with at most 9 columns of movement, 7 rows up
  // is still a click while 7 rows down passes this test. A row change of exactly 0 is left to the
  // two configured limits.
  const bool small_move = ((dis_r > 0 && ar <= 6) || (dis_r < 0 && ar <= 8)) && ac <= 9;
  if (small_move || e < Mx4132_cfg.nav_param_a || ar + ac < Mx4132_cfg.nav_param_c) return YK_GESTURE_CLICK;
  // Vertical has to win by more than 2: 12 rows against 10 columns is judged as horizontal, 13
  // against 10 as vertical.
  if (ar > ac + 2) {
    if (dis_r > 0) return YK_GESTURE_DOWN;
    // Only a move of exactly 9 rows up becomes a click here; 8 or fewer with so few columns was
    // already a small move.
    return ar <= 9 ? YK_GESTURE_CLICK : YK_GESTURE_UP;
  }
  return dis_c >= 0 ? YK_GESTURE_RIGHT : YK_GESTURE_LEFT;
}

uint8_t mx4132_GestureDetect() {
  uint16_t n = FIRST_DETECT_FRAME;
  uint32_t cover = 0;
  int weak = 0;
  for (;;) {
    const mx4132_nav_record_t rec = read_frame(true);
    if (rec.T > COVERED) ++cover;
    YK_DLOGD("NAV Frame:%3d coorR:%d  coorC:%d  TouchCnt:%d", n, static_cast<int>(rec.R), static_cast<int>(rec.C),
             static_cast<int>(rec.T));
    mx4132_nav_records[n] = rec;
    // A count of 89 or less ends the track at once. Counts of 90 to 99 are tolerated for three
    // frames in a row and end it on the fourth; 100 or more starts that tally anew.
    if (rec.T <= LIFTED || (rec.R == 0 && rec.C == 0)) break;
    if (rec.T > WEAK_FRAME) {
      weak = 0;
    } else if (++weak > WEAK_FRAMES_MAX) {
      break;
    }
    // Stopping at 300 keeps the next record write inside the array; the record just stored then
    // stays part of the track.
    if (++n >= MX4132_NAV_MAX_FRAMES) break;
  }
  mx4132_nav_frame_count = n;
  // The frame that stopped the track is not part of it.
  const uint16_t end = static_cast<uint16_t>((n - 2) - (n - 2) / 10);
  // A stop at n = 25 gives last record 24 and end 23 - 2 = 21, so the final frames before lift-off
  // do not decide the direction. The shortest track, n = 3, gives last 2 and end 1.
  const uint8_t ret = mx4132_GestureDirection(mx4132_nav_records, static_cast<uint16_t>(n - 1), end, cover);
  YK_DLOGI("NAV Frame: endframe:%d, allcover_cnt:%d, ret = %d (L-1 R-2 U-4 D-8 C-32)", end, static_cast<int>(cover),
           ret);
  return ret;
}

// mx4132_GestureDetect only returns its code, so the answer here is whatever was stored in
// mx4132_gesture_result before the call.
int mx4132_query_gesture_status() {
  YK_DLOGD("%s return 0x%X", __func__, mx4132_gesture_result);
  return mx4132_gesture_result;
}
