// Takes images from the sensor, tunes the image DAC, keeps the image base and runs the factory
// tests. Each scan sets up image mode, switches the chip over, sets the start bit, reads the FIFO
// and clears the interrupt flags, in that order. Calibration repeats such scans while moving
// REG4148.S_DAC_Auto, which the mode setup writes to the chip at the next scan. The base refresh
// builds on a finished calibration and passes its result on to the navigation base. REG4148 and
// mx4148_img_base are shared state without a lock here, so scans and refreshes must run one at a
// time.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4148/afe.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "base/codec.h"
#include "chips/mx4148/fdt.h"
#include "chips/mx4148/image.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

uint16_t mx4148_img_base[MX4148_PIXELS];

namespace {

constexpr int W = MX4148_COLUMNS;
constexpr int H = MX4148_ROWS;
constexpr uint16_t INT_DATA_AFE = 0x0060;
constexpr int SCAN_POLLS = 10;
constexpr uint16_t DAC_WORD = 0xFCBD;
constexpr uint8_t DEFAULT_DAC = 52;
constexpr uint16_t TARGET_MIDDLE = 512;
constexpr int DAC_TRIES = 30;
// Saturation counts: fine up to 19, failing from 21; 20 decides nothing.
constexpr uint32_t SATURATION_FINE = 19;
// When either count is exactly 20, mx4148_Img_Get_Better_DAC_4148 leaves the DAC as it is.
constexpr uint32_t SATURATION_UNDECIDED = 20;
// Base refresh: a rise above this is a jump that needs a rising neighbour.
constexpr int BASE_JUMP = 300;
// Rises are whole numbers, so a neighbour has to rise by at least 100 to confirm a jump.
constexpr int NEIGHBOUR_RISE = 99;
constexpr int WHITE_POINT_STEP = 50;

// Scratch memory from the application heap, zeroed before it goes back.
class heap_block {
 public:
  // The heap may have no room, so callers must test bytes() before using the block. The destructor
  // releases it on every return path, and copying is deleted because two owners would free the
  // same memory twice.
  explicit heap_block(size_t size) : size_(size), p_(static_cast<uint8_t*>(yk_util_malloc(size))) {
    if (p_ != nullptr) std::memset(p_, 0, size_);
  }
  ~heap_block() {
    if (p_ == nullptr) return;
    std::memset(p_, 0, size_);
    yk_util_free(p_);
  }
  heap_block(const heap_block&) = delete;
  heap_block& operator=(const heap_block&) = delete;
  uint8_t* bytes() const { return p_; }
  uint16_t* words() const { return reinterpret_cast<uint16_t*>(p_); }  // heap blocks are word aligned

 private:
  size_t size_;
  uint8_t* p_;
};

// Fields are applied in list order to a copy of the word, so where two overlap the later one wins.
// The register is written once by the caller, with all fields changed together.
uint16_t apply_fields(uint16_t word, std::initializer_list<mx4148_field_t> fields) {
  for (const mx4148_field_t& f : fields) word = mx4148_bits_set(word, f.high, f.low, f.value);
  return word;
}

// Gives up silently after ten polls, and the scan then goes on whatever the state is.
void wait_for_image_state() {
  for (int i = 0; i < SCAN_POLLS; ++i) {
    if (mx4148_sys_work_mode_get() == MX4148_WORK_MODE_IMAGE) return;
  }
}

// Sets the start bit; the chip clears it itself, so it is never read back.
void start_bit() {
  // Goes through mx4148_sram_fields because the setup variant would hand this word to
  // mx4148_Mode_Init_Sram_Check, and the start bit does not stay set.
  mx4148_sram_fields(MX4148_SRAM_SCAN_CTRL, {{0, 0, 1}});
  yk_util_msleep(1);
}

// The raw frame's groups of four pixels in place (2-byte units).
void reverse_quads_bytes(uint8_t* frame) {
  // Pixels 0 1 2 3 become 3 2 1 0, while the two bytes inside each pixel keep their order. The
  // frame therefore stays high byte first and still needs mx4148_frame_to_host.
  for (uint32_t k = 0; k + 8 <= MX4148_FRAME_BYTES; k += 8) {
    for (int i = 0; i < 2; ++i) {
      std::swap(frame[k + i], frame[k + 6 + i]);
      std::swap(frame[k + 2 + i], frame[k + 4 + i]);
    }
  }
}

uint8_t clamp_dac(int dac) { return static_cast<uint8_t>(std::clamp(dac, 0, MX4148_DAC_MAX)); }

bool outermost(int i) {
  const int r = i / W, c = i % W;
  return r == 0 || r == H - 1 || c == 0 || c == W - 1;
}

// The dead-pixel limits over rows and columns 2..53 of the normal image a and
// the one a DAC step lower, b (host values).
int dead_pixel_judge(const uint16_t* a, const uint16_t* b) {
  // A pixel counts in first when the normal image is outside 400..4090, and in diff when one DAC
  // step changes it by less than 200 or more than 1000. For example, 1500 against 1100 passes
  // both, while 1500 against 1450 counts in diff. Each count may reach 100, and 101 fails the
  // test.
  uint32_t first = 0, diff = 0;
  for (int r = 2; r <= H - 3; ++r) {
    for (int c = 2; c <= W - 3; ++c) {
      const int i = r * W + c;
      if (a[i] < 400 || a[i] > 4090) ++first;
      const int d = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
      if (d < 200 || d > 1000) ++diff;
    }
  }
  YK_DLOGI("'%s': firstcount = %d, diffcount = %d.", "dead_pixel_test_internal", static_cast<int>(first),
           static_cast<int>(diff));
  return first > 100 || diff > 100 ? -1 : 0;
}

}  // namespace

// Meant for settings that keep their value, since the word just written is also given to the check
// routine. Bits that the chip changes by itself belong in mx4148_sram_fields.
void mx4148_setup_write(uint16_t address, uint16_t value) {
  mx4148_sram_write(address, value);
  mx4148_Mode_Init_Sram_Check(address, value);
}

uint16_t mx4148_setup_fields(uint16_t address, std::initializer_list<mx4148_field_t> fields) {
  const uint16_t word = apply_fields(mx4148_sram_read(address), fields);
  mx4148_setup_write(address, word);
  return word;
}

uint16_t mx4148_sram_fields(uint16_t address, std::initializer_list<mx4148_field_t> fields) {
  const uint16_t word = apply_fields(mx4148_sram_read(address), fields);
  mx4148_sram_write(address, word);
  return word;
}

// ---- scans ----

void mx4148_Set_Scan_Rate_2M() {
  mx4148_sram_write(MX4148_SRAM_RATE_1806, 0x04BB);
  mx4148_sram_write(MX4148_SRAM_RATE_180A, 0x0483);
  mx4148_sram_write(MX4148_SRAM_RATE_180B, 0x0208);
}

// Has three depths. Every call wakes the chip and writes the DAC; a call from another mode also
// rewrites the mode and rate registers; the first call after img_mode_inited was cleared adds
// interrupts, timer and navigation settings. REG4148.fdt_param equal to 0xA2 marks image mode as
// the current one.
void mx4148_img_mode_init() {
  mx4148_wakeup();
  // Comes before both early returns, so a DAC changed by calibration reaches the chip on the next
  // scan even if image mode is already active. Only bits 6..0 are replaced: DAC 52 turns 0xFCBD
  // into 0xFCB4.
  mx4148_setup_write(MX4148_SRAM_DAC, mx4148_bits_set(DAC_WORD, 6, 0, REG4148.S_DAC_Auto));
  if (REG4148.fdt_param == 0xA2) {
    YK_DLOGD("%s last mode is image mode return", __func__);
    return;
  }
  REG4148.fdt_param = 0xA2;
  mx4148_setup_write(MX4148_SRAM_SCAN_CTRL, 0x06FE);
  mx4148_setup_write(MX4148_SRAM_MODE, 0x27CB);
  mx4148_setup_write(MX4148_SRAM_1805, 0xFA00);
  mx4148_Set_Scan_Rate_2M();
  if (REG4148.img_mode_inited == 1) {
    YK_DLOGD("%s last mode is not image but have be initialed before return", __func__);
    return;
  }
  mx4148_setup_fields(MX4148_SRAM_INTE, {{13, 5, 179}});
  // A DAC of 0 is treated like an uncalibrated one and replaced by the default of 52.
  if (REG4148.s_dac_calibrated == 0 || REG4148.S_DAC_Auto == 0) {
    REG4148.S_DAC_Auto = DEFAULT_DAC;
  } else {
    YK_DLOGD("%s  REG4148.S_DAC_Auto Pass", __func__);
  }
  mx4148_sfr_write(MX4148_SFR_SPI_MODE, 1);
  mx4148_int_enable(mx4148_int::e_Int_DATA);
  mx4148_int_enable(mx4148_int::e_Int_AFE);
  REG4148.img_mode_inited = 1;
  mx4148_sfr_timer_period_set(100);
  mx4148_sfr_timer_value_set(2000);
  mx4148_NavScanSetting();
  YK_DLOGD("%s first time initial image parameter return", __func__);
}

// The mode must be set up before the switch, and the start bit comes last, once the chip has had
// its chance to report the image state.
int mx4148_img_scan_start() {
  YK_DLOGV("mx4148_img_scan_start()");
  mx4148_img_mode_init();
  mx4148_wm_switch(MX4148_WM_IMAGE);
  wait_for_image_state();
  start_bit();
  return 0;
}

// Reads one frame whatever frames says. buf must hold MX4148_FRAME_BYTES and receives the pixels
// high byte first.
int mx4148_img_scan_read(uint8_t* buf, uint32_t frames) {
  (void)frames;
  if (buf == nullptr) return YK_ERR_NULL_POINTER;
  mx4148_img_scan_start();
  mx4148_image_read(buf);
  // Cleared after the read, so that the flags of this scan are not taken for those of the next
  // one.
  mx4148_int_flag_clear(INT_DATA_AFE);
  return 0;
}

void mx4148_frame_to_host(const uint8_t* raw, uint16_t* out) {
  for (int i = 0; i < MX4148_PIXELS; ++i) out[i] = yk_get_be16(raw + 2 * i);
}

int mx4148_img_scan_host(uint16_t* out) {
  if (out == nullptr) return YK_ERR_NULL_POINTER;
  std::array<uint8_t, MX4148_FRAME_BYTES> raw;
  mx4148_img_scan_read(raw.data(), 1);
  mx4148_frame_to_host(raw.data(), out);
  return 0;
}

int mx4148_Special_img_scan_start(uint8_t dac) {
  mx4148_img_mode_init();
  // Must follow mx4148_img_mode_init, which has just written the calibrated DAC into the same
  // bits. REG4148.S_DAC_Auto is left alone, so the next ordinary scan returns to the calibrated
  // value.
  mx4148_sram_fields(MX4148_SRAM_DAC, {{6, 0, dac}});
  mx4148_wm_switch(MX4148_WM_IMAGE);
  wait_for_image_state();
  start_bit();
  return 0;
}

int mx4148_Special_img_data_get(uint8_t* buffer, uint8_t set_dac) {
  if (buffer == nullptr) return YK_ERR_NULL_POINTER;
  // set_dac is a distance below the calibrated DAC, not a DAC value. From 52, a set_dac of 1 scans
  // at 51; a distance of 52 or more is refused, which also keeps the subtraction below from
  // wrapping.
  if (set_dac >= REG4148.S_DAC_Auto) {
    YK_DLOGE("%s SETDAC TOO SMALL S_DAC_Auto:%d  SetDac:%d", __func__, REG4148.S_DAC_Auto, set_dac);
    // No scan ran: the FIFO would hand back an old frame.
    std::memset(buffer, 0, MX4148_FRAME_BYTES);
    return YK_ERR_BAD_PARAMS;
  }
  mx4148_Special_img_scan_start(static_cast<uint8_t>(REG4148.S_DAC_Auto - set_dac));
  mx4148_image_read(buffer);
  reverse_quads_bytes(buffer);
  mx4148_int_flag_clear(INT_DATA_AFE);
  const uint8_t* b = buffer;
  YK_DLOGI(" %s img:%d %d %d %d %d %d %d %d", __func__, b[0], b[1], b[2], b[3], b[4], b[5], b[6], b[7]);
  YK_DLOGI(" %s img:%d %d %d %d %d %d %d %d", __func__, b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return 0;
}

int mx4148_read_sensor_data() { return 0; }

int mx4148_read_image(uint8_t* record) {
  if (record == nullptr) return YK_ERR_NULL_POINTER;
  // The image starts at byte 8 of the record, so record must hold MX4148_FRAME_BYTES + 8 bytes.
  // The first eight are not touched here.
  return mx4148_img_scan_read(record + 8, 1);
}

// ---- image DAC calibration ----

uint16_t Img_Get_Avg_Middle_4148(const uint16_t* img) {
  // Finds the median by counting instead of sorting, with four grey levels to a bucket. The result
  // is a bucket number, so the target of 512 stands for pixel values 2048 to 2051.
  std::array<uint16_t, 1024> hist{};
  for (int r = 2; r <= 53; ++r) {
    for (int c = 2; c <= 53; ++c) {
      const uint16_t v = img[r * W + c];
      // Values above 4091 all go to the last bucket, which also keeps a pixel above 4095 from
      // indexing past the histogram.
      ++hist[v > 4091 ? 1023 : v >> 2];
    }
  }
  constexpr uint32_t half = 52 * 52 / 2;  // 1352
  uint32_t sum = 0;
  for (uint16_t i = 0; i < hist.size(); ++i) {
    sum += hist[i];
    if (sum > half) {
      YK_DLOGD("'%s got half i:%d uiTempSum:%d thr:%d", __func__, i, static_cast<int>(sum), static_cast<int>(half));
      return i;
    }
  }
  return 1024;
}

// Looks at the same 52 x 52 inner pixels as the median. Values below 500 count as low and values
// from 4013 up as high.
void mx4148_img_count_saturated(const uint16_t* img, uint32_t* low, uint32_t* high) {
  uint32_t l = 0, h = 0;
  for (int r = 2; r <= 53; ++r) {
    for (int c = 2; c <= 53; ++c) {
      const uint16_t v = img[r * W + c];
      l += v < 500 ? 1 : 0;
      h += v >= 4013 ? 1 : 0;
    }
  }
  *low = l;
  *high = h;
}

// Tries a single DAC step and keeps it only if the total of saturated pixels falls. With 5 dark
// and 40 bright pixels it steps down; 8 and 25 afterwards make 33 against 45, so the step stays.
// img must hold a scan taken at the current DAC, and after a rejected step it holds the trial
// scan, not the original.
void mx4148_Img_Get_Better_DAC_4148(uint16_t* img) {
  const char* fn = __func__;
  YK_DLOGI("'%s old DAC:%d middle:%d", fn, REG4148.S_DAC_Auto, REG4148.avg_middle);
  uint32_t left = 0, right = 0;
  mx4148_img_count_saturated(img, &left, &right);
  YK_DLOGD("'%s Left_Point:%d Right_Point:%d", fn, static_cast<int>(left), static_cast<int>(right));
  if (left != SATURATION_UNDECIDED && right != SATURATION_UNDECIDED) {
    const bool left_ok = left <= SATURATION_FINE, right_ok = right <= SATURATION_FINE;
    if (left_ok && right_ok) {
      YK_DLOGI("'%s case 1 left and right both ok return direct", fn);
    } else if (!left_ok && !right_ok) {
      YK_DLOGI("'%s case 2 left and right both fail return direct", fn);
    } else {
      // Too many bright pixels: one DAC step down; too many dark ones: up.
      int step;
      if (left_ok) {
        YK_DLOGI("'%s case 3 left ok and right fail", fn);
        step = -1;
      } else {
        YK_DLOGI("'%s case 4 left fail and right ok", fn);
        step = 1;
      }
      const uint8_t old_dac = REG4148.S_DAC_Auto;
      const uint8_t new_dac = clamp_dac(old_dac + step);
      // At either end of the range the clamp gives back the old value, and a second scan would
      // tell nothing new.
      if (new_dac != old_dac) {
        REG4148.S_DAC_Auto = new_dac;
        mx4148_img_scan_host(img);
        uint32_t nl = 0, nr = 0;
        mx4148_img_count_saturated(img, &nl, &nr);
        YK_DLOGI("'%s new Left_Point:%d Right_Point:%d", fn, static_cast<int>(nl), static_cast<int>(nr));
        if (nl + nr < left + right) {
          YK_DLOGI("'%s get new better dac:%d  old_dac:%d", fn, new_dac, old_dac);
          // Updated only for an accepted step, so that avg_middle keeps describing the DAC that
          // remains in force.
          REG4148.avg_middle = Img_Get_Avg_Middle_4148(img);
        } else {
          YK_DLOGI("'%s restore last dac", fn);
          REG4148.S_DAC_Auto = old_dac;
        }
      }
    }
  }
  YK_DLOGI("'%s newDAC:%d middle:%d", fn, REG4148.S_DAC_Auto, REG4148.avg_middle);
}

// Searches for two neighbouring DAC values with the median at or below 512 on the lower one and
// above 512 on the upper one, then settles on the upper. Far from the target it halves the range,
// nearer it steps in proportion, and close by it moves one at a time. On failure it returns -1 and
// leaves the last DAC set in REG4148.S_DAC_Auto.
int mx4148_AutoSDacUpdate() {
  const char* fn = __func__;
  YK_DLOGI("%s ENTER", fn);
  if (REG4148.s_dac_calibrated == 0) {
    REG4148.S_DAC_Auto = DEFAULT_DAC;
    // Set before the search, so it is 1 even if the search fails. A later call then starts from
    // the DAC left behind, not from 52.
    REG4148.s_dac_calibrated = 1;
  }
  int lo = 0, hi = MX4148_DAC_MAX;
  uint16_t prev_middle = 0;
  int prev_dac = REG4148.S_DAC_Auto;
  std::array<uint16_t, MX4148_PIXELS> img;
  for (int t = 1; t <= DAC_TRIES; ++t) {
    const int d = REG4148.S_DAC_Auto;
    mx4148_img_scan_host(img.data());
    const uint16_t m = Img_Get_Avg_Middle_4148(img.data());
    YK_DLOGI("%s Try %d AVG DAC_Temp:%d Last_DAC:%d MiddleTemp:%d", fn, t, d, prev_dac, m);
    // The first try can match neither crossing test, because prev_dac still equals d. Both tests
    // need scans at adjacent values; a crossing found by a larger step leads to further tries.
    if (m > TARGET_MIDDLE && prev_middle <= TARGET_MIDDLE && d == prev_dac + 1) {
      REG4148.avg_middle = m;
      mx4148_Img_Get_Better_DAC_4148(img.data());
      YK_DLOGI("%s Got Img Dac ok DAC:%d", fn, REG4148.S_DAC_Auto);
      return 0;
    }
    if (m <= TARGET_MIDDLE && prev_middle > TARGET_MIDDLE && d == prev_dac - 1) {
      // The DAC above the crossing is the one that reaches the target.
      REG4148.avg_middle = prev_middle;
      // The scan in img was made one step too low. The DAC is put back and the image taken again,
      // because the saturation counts that follow must belong to the DAC being judged.
      REG4148.S_DAC_Auto = static_cast<uint8_t>(prev_dac);
      mx4148_img_scan_host(img.data());
      mx4148_Img_Get_Better_DAC_4148(img.data());
      YK_DLOGI("%s Got Img Dac ok DAC:%d", fn, REG4148.S_DAC_Auto);
      return 0;
    }
    if (t == DAC_TRIES) {
      YK_DLOGE("%s Got DAC FAIL!!!!!!", fn);
      break;
    }
    prev_dac = d;
    int next;
    // At 19 or less, and above 1000, the median sits near the end of its scale and says little
    // about the distance, so the range is halved. At DAC 52 with lo still 0, a median above 1000
    // leads to 26.
    if (m <= 19) {
      if (d == hi) {
        YK_DLOGE("%s find DAC fail loop:%d dac:%d last:%d MiddleTemp:%d", fn, t, d, d, m);
        break;
      }
      lo = d;
      next = (d + hi) / 2;
    } else if (m > 1000) {
      if (d == lo) {
        YK_DLOGE("%s find DAC fail loop:%d dac:%d last:%d MiddleTemp:%d", fn, t, d, d, m);
        break;
      }
      hi = d;
      next = (d + lo) / 2;
    } else if (m > 712) {
      // The step is 1 to 3 here: 713 gives 201 / 150 = 1 and 1000 gives 488 / 150 = 3. The branch
      // for dark images has the same limits, so neither can stall on a step of 0.
      next = d - (m - TARGET_MIDDLE) / 150;
    } else if (m < 312) {
      next = d + (TARGET_MIDDLE - m) / 150;
    } else {
      next = m <= TARGET_MIDDLE ? d + 1 : d - 1;
    }
    // The proportional steps may leave the DAC field's range; stay inside.
    REG4148.S_DAC_Auto = clamp_dac(next);
    // Makes the next entry from another mode run the full setup again. While fdt_param is 0xA2 the
    // earlier return in mx4148_img_mode_init still comes first, and only the DAC is rewritten.
    REG4148.img_mode_inited = 0;
    prev_middle = m;
  }
  YK_DLOGI("%s final dac:%d ......", fn, REG4148.S_DAC_Auto);
  YK_DLOGI("%s RETURN", fn);
  return -1;
}

// ---- image base ----

int mx4148_img_base_Update(int mode) {
  const char* fn = __func__;
  YK_DLOGD("'%s ENTER", fn);
  if (mode == 1) {
    YK_DLOGD("'%s call mx4148_AutoSDacUpdate", fn);
    if (mx4148_AutoSDacUpdate() != 0) {
      YK_DLOGE("'%s fail to get img dac", fn);
      return -1;
    }
  }
  std::array<uint16_t, MX4148_PIXELS> fresh;
  mx4148_img_scan_host(fresh.data());
  YK_DLOGD("%s get img data:%d  %d  %d  %d  %d", fn, fresh[0], fresh[1], fresh[2], fresh[3], fresh[4]);
  if (mode == 1) {
    std::copy(fresh.begin(), fresh.end(), mx4148_img_base);
  } else {
    // Each decision looks at the base as it was before this refresh.
    std::array<uint16_t, MX4148_PIXELS> old;
    // Without the copy, the neighbours above and to the left might already be refreshed and would
    // show a rise of 0, hiding the support that a jump needs.
    std::copy(mx4148_img_base, mx4148_img_base + MX4148_PIXELS, old.begin());
    auto rise = [&](int i) { return static_cast<int>(fresh[i]) - static_cast<int>(old[i]); };
    for (int i = 0; i < MX4148_PIXELS; ++i) {
      const int b = old[i], n = fresh[i];
      if (n <= b) continue;
      if (n <= b + BASE_JUMP) {
        YK_DLOGV("%s Get new condtion2 point i:%d new:%d back:%d", fn, i, n, b);
        mx4148_img_base[i] = fresh[i];
      } else if (outermost(i)) {
        mx4148_img_base[i] = fresh[i];
      } else {
        const int up = rise(i - W), down = rise(i + W), left = rise(i - 1), right = rise(i + 1);
        YK_DLOGV("%s >300 up:%d down:%d left:%d right:%d", fn, up, down, left, right);
        // From a base of 1000, a new value of 1200 is taken at once. A value of 1400 is taken if
        // some neighbour rose by 120, but with a best neighbour rise of 80 the base stays at 1000.
        if (std::max({up, down, left, right}) > NEIGHBOUR_RISE) {
          YK_DLOGV("%s Get new point condtion1 i:%d new:%d back:%d", fn, i, n, b);
          mx4148_img_base[i] = fresh[i];
        } else {
          YK_DLOGV("%s Get fake point i:%d new:%d back:%d", fn, i, n, b);
        }
      }
    }
  }
  // Runs in both modes, so the navigation base follows each change of the image base.
  mx4148_nav_base_from_img_base();
  return 0;
}

// The two steps are not undone together: -1 means the fdt base was not attempted, while -2 means
// the new image base is already in place.
int mx4148_Update_Base() {
  const char* fn = __func__;
  if (mx4148_img_base_Update(1) != 0) {
    YK_DLOGE("'%s get img base fail", fn);
    return -1;
  }
  if (mx4148_fdt_base_Stable_Update(10) != 0) {
    YK_DLOGE("'%s get fdt base fail", fn);
    return -2;
  }
  YK_DLOGI("%s ok", fn);
  return 0;
}

// Replaces a pixel by the mean of its four neighbours when at least three differ from it by more
// than 50 in the same direction. A pixel of 1000 among 1100, 1080, 1090 and 1020 has three above
// 1050 and becomes 1072. The work is done in place, so pixels repaired earlier count as neighbours
// for later ones.
void mx4148_white_Point_Handle(uint16_t* img) {
  YK_DLOGD("%s ENTER", __func__);
  for (int r = 2; r <= 54; ++r) {
    for (int c = 2; c <= 54; ++c) {
      const int i = r * W + c;
      const int p = img[i];
      const int n[4] = {img[i - 1], img[i + 1], img[i - W], img[i + W]};
      const int floor = p > WHITE_POINT_STEP ? p - WHITE_POINT_STEP : 0;
      int above = 0, below = 0;
      for (int v : n) {
        above += v > p + WHITE_POINT_STEP ? 1 : 0;
        below += v < floor ? 1 : 0;
      }
      if (above > 2 || below > 2) {
        const int repaired = (n[0] + n[1] + n[2] + n[3]) / 4;
        YK_DLOGD("'white_Point_Handleindex:%d old:%d %d %d %d %d  new:%d", i, p, n[0], n[1], n[2], n[3], repaired);
        img[i] = static_cast<uint16_t>(repaired);
      }
    }
  }
  YK_DLOGD("'%s RETURN", __func__);
}

// ---- factory tests ----

int mx4148_register_test(uint8_t mode) {
  constexpr uint8_t pattern = 0x5A;
  mx4148_wakeup();
  uint8_t v = mx4148_sfr_read(MX4148_SFR_SCRATCH);
  if (mode != 0) {
    YK_DLOGI("reset read addr %x = %x", MX4148_SFR_SCRATCH, v);
    return v == 0x7F ? 0 : -1;
  }
  YK_DLOGI("read addr %x = %x", MX4148_SFR_SCRATCH, v);
  mx4148_sfr_write(MX4148_SFR_SCRATCH, pattern);
  v = mx4148_sfr_read(MX4148_SFR_SCRATCH);
  YK_DLOGI("write read addr %x = %x", MX4148_SFR_SCRATCH, v);
  return v == pattern ? 0 : -1;
}

int mx4148_spi_test() {
  mx4148_wakeup();
  const uint16_t id = mx4148_chipid_get();
  int ret = 0;
  if (id != MX4148_CHIP_ID) {
    YK_DLOGI("got undesired device id 0x%04x", id);
    ret = YK_ERR_IO;
  }
  // Runs after a wrong id as well, so the chip is put back to automatic fdt operation whatever the
  // test result.
  mx4148_fdt_auto_start(1);
  return ret;
}

int mx4148_dead_pixel_test(uint8_t mode) {
  (void)mode;
  const yk_device_info_t& info = mx4148_device.info;
  // Returns 0 without scanning while the device information lacks a chip id or a size.
  if (info.chip_id == 0 || info.columns == 0 || info.rows == 0) return 0;
  const char* fn = __func__;
  YK_DLOGI("'%s' dead pixel test start...", fn);
  heap_block data(MX4148_FRAME_BYTES);
  if (data.bytes() == nullptr) {
    YK_DLOGE("'%s' : data malloc failed.", fn);
    return YK_ERR_NO_MEMORY;
  }
  heap_block data1(MX4148_FRAME_BYTES);
  if (data1.bytes() == nullptr) {
    YK_DLOGE("'%s' : data1 malloc failed.", fn);
    return YK_ERR_NO_MEMORY;
  }
  heap_block value(MX4148_PIXELS * sizeof(uint16_t));
  if (value.bytes() == nullptr) {
    YK_DLOGE("'%s' : datavalue malloc failed.", fn);
    return YK_ERR_NO_MEMORY;
  }
  heap_block value1(MX4148_PIXELS * sizeof(uint16_t));
  if (value1.bytes() == nullptr) {
    YK_DLOGE("'%s' : datavalue1 malloc failed.", fn);
    return YK_ERR_NO_MEMORY;
  }
  // A DAC too low to step down gives no test image: the test cannot pass.
  if (mx4148_Special_img_data_get(data.bytes(), 0) != 0 || mx4148_Special_img_data_get(data1.bytes(), 1) != 0) return -1;
  mx4148_frame_to_host(data.bytes(), value.words());
  mx4148_frame_to_host(data1.bytes(), value1.words());
  return dead_pixel_judge(value.words(), value1.words());
}
