// Checks a chip through its scratch register, its identity over SPI and its images. The image
// tests first scan into host-order frames and then hand them to judge functions that touch no
// hardware. The dead-pixel test has an order to keep: frame a is taken at the plain DAC, in
// factory mode together with a noise check, and after that b is refilled one step lower for the
// comparison.
#define LOG_TAG "zarvotech:fw"
#include "chips/mx4132/factory.h"

#include <algorithm>
#include <cstdlib>

#include "base/codec.h"
#include "chips/mx4132/afe.h"
#include "chips/mx4132/health.h"
#include "chips/mx4132/mx4132.h"
#include "chips/mx4132/scratch.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

constexpr int W = MX4132_COLUMNS;
constexpr int H = MX4132_ROWS;
constexpr uint8_t REGISTER_PATTERN = 0x3A;
constexpr uint8_t SCRATCH_RESET_VALUE = 0x7F;
constexpr int SPI_TRIES = 8;
constexpr int TRIES_SHOWN = 6;  // the count the retry records have always shown
constexpr int NOISE_ROUNDS = 7;
constexpr uint32_t NOISE_MIN = 1;
constexpr uint32_t NOISE_MAX = 200;
constexpr int SATURATED = 4092;
constexpr int CHECKER_DISTANCE = 1600;
constexpr int CHECKER_LIMIT = 30;

// The dead-pixel area: rows 1..78, columns 2..61.
constexpr int AREA_ROW_FIRST = 1, AREA_ROW_LAST = H - 2;
constexpr int AREA_COL_FIRST = 2, AREA_COL_LAST = W - 3;
constexpr int AREA_PIXELS = (AREA_ROW_LAST - AREA_ROW_FIRST + 1) * (AREA_COL_LAST - AREA_COL_FIRST + 1);
// Rows 1..78 and columns 2..61 give 78 * 60 = 4680. The build stops if the panel size changes,
// since the bad-pixel limits below are counts out of this area.
static_assert(AREA_PIXELS == 4680);

struct dead_pixel_limits {
  int pixel_min, pixel_max, first_limit;
  int diff_min, diff_max, second_limit;
};
constexpr dead_pixel_limits FACTORY_LIMITS = {400, 4090, 50, 200, 1000, 50};
constexpr dead_pixel_limits LIVENESS_LIMITS = {400, 4090, 2000, 200, 1000, 2000};

// One special scan into frame (MX4132_PIXELS words), turned into host
// values in place: each word is read from its own two bytes before it is
// written. Returns the scan's result.
int scan_host(uint16_t* frame, uint8_t dac_offset) {
  uint8_t* bytes = reinterpret_cast<uint8_t*>(frame);
  const int ret = mx4132_Special_img_data_get(bytes, dac_offset);
  // The conversion runs after a failed scan too, so frame is meaningful only when the return value
  // is 0.
  for (int i = 0; i < MX4132_PIXELS; ++i) frame[i] = yk_get_be16(bytes + 2 * i);
  return ret;
}

// Maximum, minimum and sum of a value stream.
struct span_stats {
  int max = 0, min = 0;
  int64_t sum = 0;
  int n = 0;
  void add(int v) {
    // The first value seeds both ends; starting from the zero defaults would hold min at 0 for a
    // stream of positive values.
    max = n == 0 ? v : std::max(max, v);
    min = n == 0 ? v : std::min(min, v);
    sum += v;
    ++n;
  }
  int average() const { return n > 0 ? static_cast<int>(sum / n) : 0; }
};

// Up to seven rounds of two frames at the same DAC whose difference must
// show the engine's noise; the ESD recovery runs between failed rounds.
// Leaves the last first frame in a. 0 or -1.
int noise_check(uint16_t* a, uint16_t* b) {
  for (int round = 1; round <= NOISE_ROUNDS; ++round) {
    const int sa = scan_host(a, 0);
    const int sb = scan_host(b, 0);
    // A failed scan yields 0, which lies below NOISE_MIN, so it counts as a failed round and leads
    // to the recovery just like two identical frames.
    const uint32_t msd = sa == 0 && sb == 0 ? mx4132_frame_noise(a, b) : 0;
    YK_DLOGI("The frame mean square deviation of the same DAC is: %d.", static_cast<int>(msd));
    if (msd >= NOISE_MIN && msd <= NOISE_MAX) return 0;
    if (round < NOISE_ROUNDS) {
      const int esd = mx4132_ESD_Handle();
      YK_DLOGE("Variance check failed, esd handle return:%d, try again(%d/%d).", esd, round, TRIES_SHOWN);
    }
  }
  return -1;
}

}  // namespace

int mx4132_dead_pixel_judge(const uint16_t* a, const uint16_t* b, uint8_t mode) {
  const dead_pixel_limits& lim = mode == 1 ? LIVENESS_LIMITS : FACTORY_LIMITS;
  int first = 0, second = 0;
  span_stats t_stats, u_stats;
  for (int r = AREA_ROW_FIRST; r <= AREA_ROW_LAST; ++r) {
    for (int c = AREA_COL_FIRST; c <= AREA_COL_LAST; ++c) {
      const int i = r * W + c;
      const int t = a[i];
      if (t == SATURATED) YK_DLOGD("dead pixel test: row = %d, column = %d", r, c);
      // The two counts are independent. With a = 4092 and b = 3500 the pixel exceeds 4090 and
      // counts in first, while its difference of 592 lies inside 200..1000 and leaves second
      // alone.
      if (t < lim.pixel_min || t > lim.pixel_max) ++first;
      const int u = std::abs(t - b[i]);
      if (u < lim.diff_min || u > lim.diff_max) ++second;
      t_stats.add(t);
      u_stats.add(u);
    }
  }
  YK_DLOGI("'%s': mfirstbadcnt = %d, msecondbadcnt = %d.", "mx4132_dead_pixel_test", first, second);
  YK_DLOGI("dead pixel test: max = %d, min = %d, average = %d, total = %d", t_stats.max, t_stats.min,
           t_stats.average(), t_stats.n);
  YK_DLOGI("dead diff pixel test: max1 = %d, min1 = %d, average1 = %d, total1 = %d", u_stats.max, u_stats.min,
           u_stats.average(), u_stats.n);
  // The limits are inclusive: in factory mode 50 bad pixels of a kind still pass and 51 fail.
  return first > lim.first_limit || second > lim.second_limit ? -1 : 0;
}

int mx4132_checker_board_judge(const uint16_t* frame) {
  // The inner area: every pixel but the outermost rows and columns.
  int64_t sum = 0;
  for (int r = 1; r <= H - 2; ++r) {
    for (int c = 1; c <= W - 2; ++c) sum += frame[r * W + c];
  }
  const int avg = static_cast<int>(sum / ((H - 2) * (W - 2)));
  int bad = 0;
  for (int r = 1; r <= H - 2; ++r) {
    // With an average of 2000, a pixel at 3600 is exactly 1600 away and still good; 3601 is bad.
    for (int c = 1; c <= W - 2; ++c) bad += std::abs(frame[r * W + c] - avg) > CHECKER_DISTANCE ? 1 : 0;
  }
  YK_DLOGI("'%s': mavgbadcnt = %d.", "mx4132_checker_board_test", bad);
  return bad > CHECKER_LIMIT ? -1 : 0;
}

// Subtracting the mean difference removes a uniform shift: frames that are 5 apart everywhere give
// 0. If half the pixels differ by 0 and half by 4, the mean is 2, each squared deviation is 4 and
// the result is 4.
uint32_t mx4132_frame_noise(const uint16_t* a, const uint16_t* b) {
  int64_t sum = 0;
  for (int r = AREA_ROW_FIRST; r <= AREA_ROW_LAST; ++r) {
    for (int c = AREA_COL_FIRST; c <= AREA_COL_LAST; ++c) sum += std::abs(a[r * W + c] - b[r * W + c]);
  }
  const int64_t mean = sum / AREA_PIXELS;
  int64_t squares = 0;
  for (int r = AREA_ROW_FIRST; r <= AREA_ROW_LAST; ++r) {
    for (int c = AREA_COL_FIRST; c <= AREA_COL_LAST; ++c) {
      const int64_t d = std::abs(a[r * W + c] - b[r * W + c]) - mean;
      squares += d * d;
    }
  }
  return static_cast<uint32_t>(squares / AREA_PIXELS);
}

int mx4132_register_test(uint8_t mode) {
  const uint8_t reg = MX4132_SFR_SCRATCH;
  mx4132_wakeup();
  uint8_t v = mx4132_sfr_read(reg);
  // The reset check must come before a mode 0 run, because mode 0 leaves 0x3A in the register and
  // the comparison with 0x7F would then fail.
  if (mode != 0) {
    YK_DLOGI("reset read addr %x = %x", reg, v);
    return v == SCRATCH_RESET_VALUE ? 0 : -1;
  }
  YK_DLOGI("read addr %x = %x", reg, v);
  mx4132_sfr_write(reg, REGISTER_PATTERN);
  v = mx4132_sfr_read(reg);
  YK_DLOGI("write read addr %x = %x", reg, v);
  return v == REGISTER_PATTERN ? 0 : -1;
}

int mx4132_spi_test() {
  int ret = YK_ERR_IO;
  for (int t = 1; t <= SPI_TRIES; ++t) {
    yk_util_msleep(6);
    mx4132_wakeup();
    if (mx4132_chipid_get() == MX4132_CHIP_ID) {
      ret = 0;
      break;
    }
    if (t < SPI_TRIES) YK_DLOGI("Get chipid failed,try again(%d/%d).", t, TRIES_SHOWN);
  }
  // Runs after success and failure alike, because each try has woken the chip.
  mx4132_device_mode_restore();
  return ret;
}

int mx4132_dead_pixel_test(uint8_t mode) {
  const char* fn = __func__;
  YK_DLOGI("'%s' dead pixel test start...", fn);
  mx4132_scratch<uint16_t> a(MX4132_PIXELS);
  mx4132_scratch<uint16_t> b(MX4132_PIXELS);
  if (!a || !b) {
    YK_DLOGE("malloc failed.");
    return YK_ERR_NO_MEMORY;
  }
  // Liveness mode needs just frame a here. In the other modes noise_check uses b as its second
  // sample, and the lower-DAC scan then overwrites it.
  if (mode == 1) {
    if (scan_host(a.get(), 0) != 0) return -1;
  } else if (noise_check(a.get(), b.get()) != 0) {
    return -1;
  }
  // A DAC too low to step down gives no second image: the test cannot pass.
  if (scan_host(b.get(), 1) != 0) return -1;
  return mx4132_dead_pixel_judge(a.get(), b.get(), mode);
}

int mx4132_checker_board_test() {
  mx4132_scratch<uint16_t> frame(MX4132_PIXELS);
  if (!frame) {
    YK_DLOGE("malloc failed.");
    return YK_ERR_NO_MEMORY;
  }
  if (scan_host(frame.get(), 0) != 0) return -1;
  return mx4132_checker_board_judge(frame.get());
}
