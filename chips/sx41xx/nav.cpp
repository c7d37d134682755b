// Turns finger movement over a few sampled sensor rows into a gesture code. sx41xx_gesture_start
// must run first: it programs the sampled rows, copies the same rows out of the image base and
// records frames 0 to 2. sx41xx_gesture_detect then adds frames from index 3 until the touch fades
// or the frame limit is reached, and judges the stored records. Each frame is subtracted from the
// navigation base, reduced to a binary map and kept as touch count and centroid in the shared
// sx41xx_gesture. Both calls use nav[0] (base) and nav[1] (current frame), so they must not
// overlap.
#define LOG_TAG "zarvotech:sx41xx:nav"
#include "chips/sx41xx/nav.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "chips/sx41xx/afe.h"
#include "chips/sx41xx/fdt.h"
#include "chips/sx41xx/sx41xx.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

sx41xx_gesture_state_t sx41xx_gesture;
// Read by sx41xx_query_gesture_status only; the detect functions return their code without storing
// it here.
uint8_t sx41xx_gesture_result = 0;

namespace {

constexpr uint16_t SRAM_SCAN_CTRL = 0x1800;
constexpr uint16_t SRAM_NAV = 0x1808;
// Highest record index the detect loops fill, so the record array needs at least 250 entries. A
// touch still held at this frame counts as long.
constexpr int LONG_FRAMES = 249;

// Navigation row r samples the image row offset + 8 t[r]; on the 0x4164
// without the variant entry 5 samples the same row as entry 6.
uint32_t nav_row_step(uint32_t r) {
  if (sx41xx_chip_id == 0x4164 && sx41xx_otp_variant == 0 && r == 5) return 6;
  return r;
}

int columns() { return sx41xx_sensor_area.columns; }
int regions() { return static_cast<int>(std::min<uint32_t>(Sx41xx_cfg.nav_regions, SX41XX_NAV_MAX_REGIONS)); }
// Capped at the size of the map array on take_frame's stack, which the loops below index up to
// this count.
int nav_pixels() { return std::min(columns() * regions(), static_cast<int>(SX41XX_NAV_MAX_PIXELS)); }

bool edge_column(int i) {
  const int c = i % columns();
  return c == 0 || c == columns() - 1;
}

// Binary map of the floor-reduced differences and its touch count: a 1
// with no set neighbour (at i -+ 1 and i -+ (W - 1)) off the edges is cleared.
int binary_touch_count(uint16_t* map) {
  const int w = columns(), n = nav_pixels(), rows = regions();
  const uint32_t thr = Sx41xx_cfg.nav_pixel_thr;
  for (int i = 0; i < n; ++i) map[i] = (map[i] > thr && !edge_column(i)) ? 1 : 0;
  int count = 0;
  // Clearing in place does not depend on the scan order: a pixel is cleared only when its tested
  // neighbours are already 0, so no set pixel loses a neighbour by it.
  for (int i = 0; i < n; ++i) {
    if (map[i] == 0) continue;
    const int r = i / w;
    // Set pixels of the first and last row are counted without the neighbour test, which would
    // index outside the map there.
    const bool inner = !edge_column(i) && r != 0 && r != rows - 1;
    if (inner && map[i - 1] == 0 && map[i + 1] == 0 && map[i - (w - 1)] == 0 && map[i + (w - 1)] == 0) {
      map[i] = 0;
    } else {
      ++count;
    }
  }
  return count;
}

// A touch lowers the reading, so only base above frame counts; the opposite sign is clamped to 0
// instead of wrapping around in 16 bits.
void difference(const uint16_t* base, const uint16_t* frame, uint16_t* map) {
  for (int i = 0; i < nav_pixels(); ++i) map[i] = base[i] > frame[i] ? static_cast<uint16_t>(base[i] - frame[i]) : 0;
}

void subtract_floor(uint16_t* map, uint32_t floor) {
  for (int i = 0; i < nav_pixels(); ++i) map[i] = map[i] > floor ? static_cast<uint16_t>(map[i] - floor) : 0;
}

int touch_count_of(const uint16_t* base, const uint16_t* frame, uint16_t* map) {
  return sx41xx_chip_id == 0x4164 ? sx41xx_gesture_get_nav_diff(base, frame, map)
                                  : sx41xx_gesture_get_nav_diff_4156(base, frame, map);
}

// One frame of the gesture: read, touch count and centroid into record k.
sx41xx_nav_record_t take_frame(uint32_t k) {
  uint16_t* base = sx41xx_state.nav[0].data;
  uint16_t* frame = sx41xx_state.nav[1].data;
  std::array<uint16_t, SX41XX_NAV_MAX_PIXELS> map{};
  sx41xx_nav_data_get_one_frame(frame);
  sx41xx_nav_record_t rec{};
  rec.touch = static_cast<uint16_t>(touch_count_of(base, frame, map.data()));
  sx41xx_gesture_compute_centroid(map.data(), &rec.row, &rec.column);
  if (k < SX41XX_NAV_RECORDS) sx41xx_gesture.records[k] = rec;
  return rec;
}

// A tap becomes a double tap when a finger-down judgement succeeds within
// nav_frames checks wait_ms apart.
int double_tap_check(int result, uint32_t wait_ms) {
  if (result != YK_GESTURE_CLICK) return result;
  for (int i = 0; i < Sx41xx_cfg.nav_frames; ++i) {
    yk_util_msleep(wait_ms);
    const int touch = sx41xx_fdt_manual_check(SX41XX_FDT_DOWN_DETECT, nullptr);
    YK_DLOGD("Touchcheck: %d", touch);
    if (touch != 0) {
      YK_DLOGD("GOT DOUBLE");
      return YK_GESTURE_DOUBLE;
    }
  }
  return result;
}

int abs16(int v) { return v < 0 ? -v : v; }

}  // namespace

// The same value selects the base row and weights the centroid, so centroid rows are in image
// rows, not region numbers. With a start parameter of 2, region 3 gives 2 + 8 * 3 = 26.
uint16_t sx41xx_nav_row_weight(uint32_t r) {
  return static_cast<uint16_t>(Sx41xx_cfg.nav_start_param + 8 * nav_row_step(r));
}

void sx41xx_nav_scan_set() {
  const bool known = sx41xx_chip_id == 0x4164 || sx41xx_chip_id == 0x4156 || sx41xx_chip_id == 0x4133;
  if (!known) {
    YK_DLOGE("error device id");
  } else if (sx41xx_state.nav_regs_stale == 1) {
    sx41xx_wakeup();
    sx41xx_sram_write(SRAM_NAV, sx41xx_bits_set(sx41xx_sram_read(SRAM_NAV), 13, 11, 1));
    sx41xx_sfr_write(SX41XX_SFR_FDT_BASE_GATE, 0x5A);
    for (int r = 0; r < regions(); ++r) {
      const uint32_t t = nav_row_step(static_cast<uint32_t>(r));
      // One register per sampled row: step 2 is address 200 on the 0x4133 and 197 on the others.
      // The start parameter goes into bits 2..0, so it has to stay within 0..7 to agree with
      // sx41xx_nav_row_weight.
      const uint16_t address = static_cast<uint16_t>(sx41xx_chip_id == 0x4133 ? 3 * t + 194 : 2 * t + 193);
      uint16_t w = sx41xx_bits_set(sx41xx_sram_read(address), 2, 0, Sx41xx_cfg.nav_start_param);
      sx41xx_sram_write(address, sx41xx_bits_set(w, 5, 3, 0));
    }
    sx41xx_state.nav_regs_stale = 0;
  }
  sx41xx_sfr_write(SX41XX_SFR_FDT_BASE_GATE, 0x00);
}

int sx41xx_nav_data_get_one_frame(uint16_t* out) { return sx41xx_img_scan_data_at_nav_mode(out); }

// Needs no scan of its own: each navigation row is taken from the full image base, clamped to the
// last sensor row. If either buffer is null, the navigation base stays as it was.
void sx41xx_gesture_get_nav_base() {
  uint16_t* nav = sx41xx_state.nav[0].data;
  const uint16_t* base = sx41xx_state.base.data;
  if (nav == nullptr || base == nullptr) return;
  const int w = columns();
  for (int r = 0; r < regions(); ++r) {
    const uint32_t row = std::min<uint32_t>(sx41xx_nav_row_weight(static_cast<uint32_t>(r)), sx41xx_sensor_area.rows - 1u);
    std::memcpy(nav + r * w, base + row * static_cast<uint32_t>(w), static_cast<size_t>(w) * sizeof(uint16_t));
  }
}

int sx41xx_gesture_get_nav_diff(const uint16_t* base, const uint16_t* frame, uint16_t* map) {
  difference(base, frame, map);
  uint16_t m = SX41XX_OVERFLOW;
  for (int i = 0; i < nav_pixels(); ++i) m = std::min(m, map[i]);
  // Taking off the minimum cancels a shift common to the whole frame, and the extra 20 absorbs
  // noise. With a minimum of 30 the floor is 50, so a difference of 75 goes on to the pixel
  // threshold as 25.
  subtract_floor(map, m + 20u);
  return binary_touch_count(map);
}

int sx41xx_gesture_get_nav_diff_4156(const uint16_t* base, const uint16_t* frame, uint16_t* map) {
  difference(base, frame, map);
  sx41xx_img_reverse_quads(map, static_cast<uint32_t>(nav_pixels()));
  // Ten smallest-first slots: each value lands in the first slot not below it.
  std::array<uint16_t, 10> slot;
  slot.fill(10000);
  // A displaced value is dropped, not moved to the next slot, and equal values share one slot: 7,
  // 3, 5 leave 3, 5 and eight times 10000. If fewer than ten slots fill up, slot[9] stays 10000
  // and becomes the floor, which empties a map of smaller values.
  for (int i = 0; i < nav_pixels(); ++i) {
    if (edge_column(i)) continue;
    for (uint16_t& s : slot) {
      if (s >= map[i]) {
        s = map[i];
        break;
      }
    }
  }
  // The larger of slot[0] + 20 and slot[9]: slots 40 and 55 give 60, slots 40 and 70 give 70.
  const uint32_t floor = slot[0] + 19u >= slot[9] ? slot[0] + 20u : slot[9];
  subtract_floor(map, floor);
  return binary_touch_count(map);
}

// Truncated mean position of the set pixels. An empty map gives 0, 0, which the detect loops take
// as a lifted finger; a set pixel always yields a column of at least 1.
void sx41xx_gesture_compute_centroid(const uint16_t* map, uint16_t* row, uint16_t* column) {
  *row = 0;
  *column = 0;
  const int w = columns();
  if (regions() == 0 || w <= 2) return;
  uint32_t sum = 0, sr = 0, sc = 0;
  for (int r = 0; r < regions(); ++r) {
    for (int c = 1; c < w - 1; ++c) {
      if (map[r * w + c] == 0) continue;
      ++sum;
      sr += sx41xx_nav_row_weight(static_cast<uint32_t>(r));
      sc += static_cast<uint32_t>(c);
    }
  }
  if (sum == 0) return;
  *row = static_cast<uint16_t>(sr / sum);
  *column = static_cast<uint16_t>(sc / sum);
}

// Leaves frame_count at 3, the index at which both detect loops go on.
void sx41xx_gesture_detect_first() {
  sx41xx_gesture.frame_count = 0;
  for (int k = 0; k < 3; ++k) {
    const sx41xx_nav_record_t rec = take_frame(sx41xx_gesture.frame_count);
    YK_DLOGD("NAV Frame:%3d coorR:%d  coorC:%d  TouchCnt:%d  first", sx41xx_gesture.frame_count, rec.row, rec.column,
             rec.touch);
    ++sx41xx_gesture.frame_count;
  }
}

// Returns 0 when the first frame already covers more than a fifth of the pixels, for instance 201
// of 1000; the chip then stays in navigation mode for sx41xx_gesture_detect. Otherwise it wakes
// the chip, clears the data interrupt flag and returns -1. The rows and the base must be set up
// before the mode switch, since the first frames follow right after it.
int sx41xx_gesture_start() {
  if (sx41xx_state.nav[0].data == nullptr || sx41xx_state.nav[1].data == nullptr) {
    YK_DLOGE("navgation base or raw is null(or both)");
    return -1;
  }
  sx41xx_img_mode_init(1);
  sx41xx_nav_scan_set();
  sx41xx_gesture_get_nav_base();
  sx41xx_wm_switch(SX41XX_WM_NAV);
  sx41xx_sram_write(SRAM_SCAN_CTRL, static_cast<uint16_t>(sx41xx_sram_read(SRAM_SCAN_CTRL) | 1));
  yk_util_msleep(1);
  sx41xx_gesture_detect_first();
  const int trigger = sx41xx_gesture.records[0].touch;
  int ret = -1;
  if (trigger > nav_pixels() / 5) {
    sx41xx_int_disable(sx41xx_int::e_Int_DATA);
    ret = 0;
  } else {
    sx41xx_wakeup();
    sx41xx_int_flag_clear(sx41xx_int_bit[sx41xx_int::e_Int_DATA]);
  }
  YK_DLOGD("RETURN Trigger_Num:%d ret:%d", trigger, ret);
  return ret;
}

int sx41xx_gesture_detect() {
  if (sx41xx_state.nav[0].data == nullptr || sx41xx_state.nav[1].data == nullptr) {
    YK_DLOGE("navgation base or raw is null(or both)");
    return YK_GESTURE_CLICK;
  }
  if (sx41xx_chip_id != 0x4164) return sx41xx_gesture_detect_4156();
  const int wn = nav_pixels();
  uint32_t counter = 3;
  for (;;) {
    const sx41xx_nav_record_t rec = take_frame(counter);
    YK_DLOGD("NAV Frame:%3d coorR:%d  coorC:%d  TouchCnt:%d", counter, rec.row, rec.column, rec.touch);
    // The frame that ends the loop is recorded too, and frame_count becomes its index, not the
    // number of frames.
    if (rec.row == 0 || rec.touch < wn / 10) break;
    if (counter + 1 > LONG_FRAMES) break;  // held past the frame limit: long
    ++counter;
  }
  sx41xx_gesture.frame_count = static_cast<uint16_t>(counter);
  return sx41xx_gesture_direction();
}

int sx41xx_gesture_direction() {
  const sx41xx_nav_record_t* rec = sx41xx_gesture.records;
  const int wn = nav_pixels();
  const int n = std::min<int>(sx41xx_gesture.frame_count, LONG_FRAMES);
  // Drops the last frames, where the lifting finger distorts the centroid, and more of them for
  // longer gestures: n = 28 gives f = 24, n = 8 gives f = 7.
  int f = n > 30 ? n - 5 : n >= 26 ? n - 4 : n >= 16 ? n - 3 : n >= 11 ? n - 2 : n - 1;
  int result = YK_GESTURE_UND;
  int w = f;
  // Too few frames to judge a direction, so the touch is a click or double tap unless it was held
  // long.
  if (f < Sx41xx_cfg.nav_min_frames) {
    YK_DLOGD("NAV Frame direction judge case 1...");
    result = n > 239 ? YK_GESTURE_LONG : double_tap_check(YK_GESTURE_CLICK, 30);
    YK_DLOGD("NAV endframe: %d, ret = %d (L-1 R-2 U-4 D-8 DC-16 C-32 LC-64 UND-85)", f, result);
    return result;
  }
  YK_DLOGD("NAV Frame endframe: %d", f);
  // Only steers the search for the end frame below; the reported direction comes from the sign of
  // dis_y. Equal rows count as down.
  const bool down = n >= 5 && rec[2].row >= rec[3].row && rec[3].row >= rec[4].row && rec[4].row >= rec[5].row;
  YK_DLOGD("NAV Frame navigation data is [%s] dirction", down ? "down" : "up");
  if (rec[f + 1].row != 0 && f != n && abs16(rec[f].touch - rec[f + 1].touch) < wn / 4) w = f + 1;
  if (down) {
    while (w < n && rec[w + 1].row <= rec[w].row) ++w;
  } else {
    while (w < n && rec[w + 1].row >= rec[w].row) ++w;
  }
  // An empty frame has row 0, which passes the downward test above, so w may stand on the lift-off
  // frame and has to step back. The next loop also skips frames covering less than a quarter of
  // the pixels, but not below index 3.
  if ((rec[w].row == 0 || rec[w].column == 0) && w > 0) --w;
  while (rec[w].touch < wn / 4 && w > 3) --w;
  YK_DLOGD("NAV Frame final endframe: %d", w);

  const int dis_y = static_cast<int16_t>(rec[w].row - rec[0].row);
  const int d = abs16(dis_y);
  const int touch_change = w <= 5 ? abs16(rec[w].touch - rec[0].touch) : abs16(rec[w - 2].touch - rec[0].touch);
  YK_DLOGD("NAV Frame disY:%d abs_disY:%d abs_touchCnt:%d", dis_y, d, touch_change);
  const int rows = sx41xx_sensor_area.rows;
  auto judge = [](int case_no, int code) {
    YK_DLOGD("NAV Frame direction judge case %d...", case_no);
    return code;
  };
  // Up to 49 rows is a click and from 51 the sign decides. Only exactly 50 reaches the later
  // branches: with 200 rows and n up to 40 the limit is 200 / 3 - 11 = 55, hence a click.
  if (d <= 49) {
    result = judge(2, YK_GESTURE_CLICK);
  } else if (d > 50) {
    result = dis_y < 0 ? judge(3, YK_GESTURE_DOWN) : judge(4, YK_GESTURE_UP);
  } else if (n <= 40) {
    if (d < rows / 3 - 11) {
      result = judge(9, YK_GESTURE_CLICK);
    } else if (dis_y < 0) {
      result = judge(7, YK_GESTURE_DOWN);
    } else if (dis_y > 0) {
      result = judge(8, YK_GESTURE_UP);
    }
  } else if (d >= rows / 5 - 4) {
    result = dis_y < 0 ? judge(5, YK_GESTURE_DOWN) : judge(6, YK_GESTURE_UP);
  }
  if (n > 239) {
    result = YK_GESTURE_LONG;
  } else {
    result = double_tap_check(result, 30);
  }
  YK_DLOGD("NAV endframe: %d, ret = %d (L-1 R-2 U-4 D-8 DC-16 C-32 LC-64 UND-85)", w, result);
  return result;
}

// Relies on sx41xx_gesture_detect for the null check of the navigation buffers and on records 0 to
// 2 being filled.
int sx41xx_gesture_detect_4156() {
  const sx41xx_nav_record_t* rec = sx41xx_gesture.records;
  const uint16_t rows = sx41xx_sensor_area.rows, cols = sx41xx_sensor_area.columns;
  uint32_t counter = 3;
  int weak = 0;
  int logged_end = -1;
  for (;;) {
    sx41xx_nav_record_t r = take_frame(counter);
    YK_DLOGD("TouchCnt: %d", r.touch);
    // With this much of the strip covered the centroid is pinned to the sensor centre, so such
    // frames show no movement among themselves.
    if (r.touch > 430) {
      r.row = static_cast<uint16_t>(rows / 2);
      r.column = static_cast<uint16_t>(cols / 2);
      sx41xx_gesture.records[counter] = r;
      weak = 0;
    }
    YK_DLOGD("NAV Frame:%3d coorR:%d  coorC:%d  TouchCnt:%d", counter, r.row, r.column, r.touch);
    bool stop = false;
    if (r.touch > 159) {
      weak = 0;
    } else if (++weak > 3) {
      stop = true;
    }
    if (r.touch <= 49 || (r.row == 0 && r.column == 0)) stop = true;
    if (logged_end < 0 && r.touch <= 149) logged_end = static_cast<int>(counter);
    // Counted before the stop test, so frame_count is one past the last index here, unlike in
    // sx41xx_gesture_detect.
    ++counter;
    if (stop) break;
    if (counter > LONG_FRAMES) {
      sx41xx_gesture.frame_count = static_cast<uint16_t>(counter);
      YK_DLOGD("return long, frame_cnt = %d", counter);
      return YK_GESTURE_LONG;
    }
  }
  sx41xx_gesture.frame_count = static_cast<uint16_t>(counter);
  const int a = static_cast<int>(counter) - 1;  // the last frame
  // Length of the closing run in which the touch count never rises: 300, 400, 350, 200, 40 gives k
  // = 4. A left swipe needs more than 5.
  int k = 1;
  for (int j = a; j > 0 && rec[j].touch <= rec[j - 1].touch; --j) ++k;
  int h = 0;
  for (int i = 0; i < a; ++i) {
    if (rec[i].touch > 300) ++h;
  }
  // End frame of the movement: the one before the touch first falls to 89 or less, or two before
  // the last if that never happens or the first frame was already that weak.
  int e = a - 2;
  if (rec[0].touch > 89) {
    for (int i = 1; i <= a; ++i) {
      if (rec[i].touch <= 89) {
        e = i - 1;
        break;
      }
    }
  }
  if (logged_end >= 0) logged_end = (logged_end - 1) - (logged_end - 1) / 10;
  const int dis_r = static_cast<int16_t>(rec[e].row - rec[0].row);
  const int dis_c = static_cast<int16_t>(rec[e].column - rec[0].column);
  YK_DLOGD("disR = %d, disC = %d", dis_r, dis_c);
  int result;
  if (h == 0 || e <= 9 || abs16(dis_r) + abs16(dis_c) <= 14) {
    result = YK_GESTURE_CLICK;
  } else {
    int v = abs16(dis_r);
    // Downward movement with clear sideways drift loses a third of its weight: dis_r = -12 and
    // dis_c = 9 give v = 8, so the result is right instead of down.
    if (dis_r < 0 && abs16(dis_c) > 6) v -= v / 3;
    if (v < abs16(dis_c)) {
      if (dis_c > 0) {
        result = YK_GESTURE_RIGHT;
      } else {
        result = (k <= 5 || abs16(dis_c) <= 5) ? YK_GESTURE_CLICK : YK_GESTURE_LEFT;
      }
    } else {
      result = dis_r <= 0 ? YK_GESTURE_DOWN : YK_GESTURE_UP;
    }
  }
  YK_DLOGD("NAV endframe: %d, ret = %d (L-1 R-2 U-4 D-8 C-32)", e, result);
  result = double_tap_check(result, 10);
  YK_DLOGD("NAV endframe: %d, ret = %d (L-1 R-2 U-4 D-8 DC-16 C-32 LC-64 UND-85)", logged_end, result);
  return result;
}

int sx41xx_query_gesture_status() {
  YK_DLOGD("gesture status: 0x%x.", sx41xx_gesture_result);
  return sx41xx_gesture_result;
}
