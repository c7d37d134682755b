// The mx4132 capture pipeline and the library's image callbacks. Kept apart
// from image.cpp: this is the driver's one call into the algorithm library,
// and only the library configuration reaches these functions.
#define LOG_TAG "zarvotech:fw"
#include <algorithm>
#include <array>
#include <cstring>

#include "chips/mx4132/image.h"
#include "chips/mx4132/mx4132.h"
#include "chips/mx4132/scratch.h"
#include "src/FpSensorLib.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

constexpr int W = MX4132_COLUMNS;
constexpr int H = MX4132_ROWS;
constexpr int BINS = 256;
// Levels 250..255 are left out of the cut search; they act on it only through the first three
// smoothing passes.
constexpr int CUT_BINS = 250;
// In percent of the pixels, as mx4132_img_get_area returns it.
constexpr int AREA_MIN = 50;
constexpr int NOISE_PIXEL_DIFF = 50;
constexpr int NOISE_PIXELS = 50;
constexpr int NOISE_ROWS = 10;

template <class T>
using scratch = mx4132_scratch<T>;

// The grey level of one inverted difference, 0 at the strongest touch; a
// level above 249 (no finger) is written as 254. The scale may be tiny, so
// the quotient is bounded before it becomes an integer.
uint8_t grey_of(int v, double scale) {
  // With scale 232, a v of 100 gives 109, while 232 gives almost 255 and becomes 254. No value
  // from 250 to 253 is ever written.
  const double g = 255.0 * v / scale;
  if (!(g <= 249.0)) return 254;
  return static_cast<uint8_t>(g);
}

// The histogram cut: the highest grey level below which the histogram stays
// above its floor, searched from start downwards.
int find_cut(const float* bins, int start, int limit, double floor) {
  int run = 0;
  for (int i = start; i >= 0; --i) {
    float w = 0;
    // Sums up to five neighbouring bins, so a single empty bin does not count as a gap.
    for (int j = std::max(i - 2, 0); j <= std::min(i + 2, limit) && j < CUT_BINS; ++j) w += bins[j];
    if (w < floor) {
      ++run;
    } else if (run > 5) {
      // Reached on the first level back at the floor after at least six levels below it. A cut
      // under 50 would leave too few grey levels, so CUT_BINS is returned instead.
      return i < 50 ? CUT_BINS : i;
    } else {
      run = 0;
    }
  }
  // No gap wide enough was found.
  return limit;
}

}  // namespace

void mx4132_smooth5(float* values, int n) {
  std::array<float, BINS> in{};
  n = std::clamp(n, 0, BINS);
  // Averages are taken from this copy, since values is overwritten on the way. At the ends the
  // window shrinks: index 0 averages three values, index 1 four.
  std::copy(values, values + n, in.begin());
  for (int i = 0; i < n; ++i) {
    const int a = std::max(i - 2, 0), b = std::min(i + 2, n - 1);
    float s = 0;
    for (int j = a; j <= b; ++j) s += in[static_cast<size_t>(j)];
    values[i] = s / static_cast<float>(b - a + 1);
  }
}

void Mx4132_Img_Get_Diff(uint16_t* out) {
  uint16_t raw[MX4132_PIXELS];
  mx4132_img_scan_host(raw);
  const uint16_t* base = mx4132_img_base;
  YK_DLOGD(" %s img line 0 base:%d  %d  %d  %d  %d", __func__, base[0], base[1], base[2], base[3], base[4]);
  YK_DLOGD(" %s img line 0 raw :%d  %d  %d  %d  %d", __func__, raw[0], raw[1], raw[2], raw[3], raw[4]);
  const uint16_t* b10 = base + 10 * W;
  const uint16_t* r10 = raw + 10 * W;
  YK_DLOGD(" %s img line 10 base:%d  %d  %d  %d  %d", __func__, b10[0], b10[1], b10[2], b10[3], b10[4]);
  YK_DLOGD(" %s img line 10 raw :%d  %d  %d  %d  %d", __func__, r10[0], r10[1], r10[2], r10[3], r10[4]);
  // A touch lowers the raw count. Base 1000 and raw 900 give 100; raw 1010 gives 0 instead of
  // wrapping to 65526.
  for (int i = 0; i < MX4132_PIXELS; ++i) out[i] = base[i] > raw[i] ? static_cast<uint16_t>(base[i] - raw[i]) : 0;
  // The edge columns and rows see the frame, not the finger: copy inwards.
  const std::pair<int, int> columns[] = {{1, 2}, {0, 2}, {62, 61}, {63, 61}};
  for (auto [dst, src] : columns) {
    for (int y = 0; y < H; ++y) out[y * W + dst] = out[y * W + src];
    YK_DLOGD(" %s sheld row:%d", __func__, dst);
  }
  // Rows come after columns, so the corners take over values that are already corrected.
  std::copy(out + W, out + 2 * W, out);
  YK_DLOGD(" %s sheld line:%d", __func__, 0);
  std::copy(out + (H - 2) * W, out + (H - 1) * W, out + (H - 1) * W);
  YK_DLOGD(" %s sheld line:%d", __func__, H - 1);
  mx4132_white_Point_Handle(out);
}

uint32_t Mx4132_Mse_For_NonFinger_Judgement(const uint16_t* diff) {
  // Signed 64-bit sums: 32-bit unsigned squares wrap past a deviation of
  // about 916 counts.
  int64_t sum = 0;
  for (int i = 0; i < MX4132_PIXELS; ++i) sum += diff[i];
  const int64_t mean = sum / MX4132_PIXELS;
  int64_t squares = 0;
  for (int i = 0; i < MX4132_PIXELS; ++i) {
    const int64_t d = static_cast<int64_t>(diff[i]) - mean;
    squares += d * d;
  }
  // The variance of 16-bit values stays near 2^30 at most, so the narrowing loses nothing.
  return static_cast<uint32_t>(squares / MX4132_PIXELS);
}

void mx4132_img_power_noise_handle(uint8_t* image) {
  int noisy = 0;
  for (int r = 0; r < H - 1; ++r) {
    int count = 0;
    for (int x = 0; x < W; ++x) {
      if (std::abs(image[r * W + x] - image[(r + 1) * W + x]) > NOISE_PIXEL_DIFF) ++count;
    }
    // A row pair counts as noisy when at least 51 of its 64 pixels jump by more than 50; the
    // correction starts at 11 such pairs of 79.
    if (count > NOISE_PIXELS) ++noisy;
  }
  if (noisy <= NOISE_ROWS) return;
  YK_DLOGI("Get power noise.");
  int row_mean[H];
  int64_t total = 0;
  for (int r = 0; r < H; ++r) {
    int s = 0;
    for (int x = 0; x < W; ++x) s += image[r * W + x];
    // The shift divides by the 64 columns and has to change together with W.
    row_mean[r] = s >> 6;
    total += s;
  }
  const int g = static_cast<int>(total / MX4132_PIXELS);
  for (int r = 1; r < H - 1; ++r) {
    for (int x = 0; x < W; ++x) {
      // Moves each row's mean to the frame's mean: with g 120 and a row mean of 150, a pixel of
      // 180 becomes 150. The first and last rows stay as they are.
      const int p = image[r * W + x] + g - row_mean[r];
      image[r * W + x] = static_cast<uint8_t>(p < 0 ? 0 : (p >= 250 ? 254 : p));
    }
  }
}

int mx4132_img_get_area(const uint8_t* image, int width, int height) {
  if (image == nullptr || width <= 0 || height <= 0) return -1;
  const int n = width * height;
  int count = 0;
  for (int i = 0; i < n; ++i) {
    // Matches grey_of, whose finger levels end at 249 and whose background is 254.
    if (image[i] <= 250) ++count;
  }
  return 100 * count / n;
}

int mx4132_capture_image(uint8_t* image, int arg) {
  (void)arg;
  if (image == nullptr) {
    YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NULL_POINTER));
    return YK_ERR_NULL_POINTER;
  }
  yk_util_timestamp(0);
  int result = 0;
  uint16_t diff[MX4132_PIXELS];
  Mx4132_Img_Get_Diff(diff);

  const uint32_t mse = Mx4132_Mse_For_NonFinger_Judgement(diff);
  YK_DLOGD("'%s got image mse value: %d", __func__, mse);
  // Only the result is set; the pipeline runs on, so the caller still gets an image and fresh
  // quality values.
  if (mse < Mx4132_cfg.mse_min) {
    result = FP_RET_NOT_FINGER;
    YK_DLOGW("'%s way 1 finger move too fast.", __func__);
  }

  // Invert: 0 at the strongest touch.
  const uint16_t d_max = *std::max_element(diff, diff + MX4132_PIXELS);
  // Ends up as the spread of the differences: 10..300 is inverted to 290..0 and v_max is 290.
  int v_max = 0;
  for (uint16_t& d : diff) {
    d = static_cast<uint16_t>(d_max - d);
    v_max = std::max<int>(v_max, d);
  }

  {
    scratch<int> hist(BINS);
    scratch<float> smooth(BINS);
    scratch<float> cut_bins(CUT_BINS);
    if (!hist || !smooth || !cut_bins) {
      YK_DLOGE("'%s'.", yk_strerror(YK_ERR_NO_MEMORY));
      return YK_ERR_NO_MEMORY;
    }
    for (uint16_t v : diff) {
      // The small addend prevents 0 / 0 on a flat frame and keeps the top value in range: 290 of
      // 290 falls into bin 255.
      const int bin = static_cast<int>(256.0 * v / (v_max + 0.000001));
      ++hist.get()[std::clamp(bin, 0, BINS - 1)];
    }
    for (int i = 0; i < BINS; ++i) smooth.get()[i] = static_cast<float>(hist.get()[i]);
    for (int k = 0; k < 3; ++k) mx4132_smooth5(smooth.get(), BINS);
    std::copy(smooth.get(), smooth.get() + CUT_BINS, cut_bins.get());
    for (int k = 0; k < 2; ++k) mx4132_smooth5(cut_bins.get(), CUT_BINS);

    float s1 = 0, s2 = 0;
    for (int i = 0; i < 200; ++i) s1 += cut_bins.get()[i];
    for (int i = 200; i < CUT_BINS; ++i) s2 += cut_bins.get()[i];
    int start = 240, limit = CUT_BINS;
    double floor = 25;
    // Many pixels near the background end: the search starts lower and the floor follows the
    // ratio. With s1 2000 and s2 2500 it is 140.
    if (0.8 * s1 < s2) {
      start = 190;
      limit = 200;
      floor = 175.0 * s1 / s2;
    }
    int cut = find_cut(cut_bins.get(), start, limit, floor);
    // The limit tells which search ran. Only the normal one is widened: a cut of 200 becomes 230,
    // and one of 230 passes 250 and becomes 254.
    if (limit == CUT_BINS) {
      cut += 30;
      if (cut > CUT_BINS) cut = 254;
    }
    // Turns the cut from a histogram level back into a difference: cut 200 with v_max 290 gives
    // 232.
    const int top = cut * v_max / CUT_BINS;
    const double scale = top + 0.000001;
    for (int i = 0; i < MX4132_PIXELS; ++i) image[i] = grey_of(diff[i], scale);
  }
  if (g_driver_log_level <= 2) {
    YK_DLOGD("image capture totally consumed time %llu ms.", static_cast<unsigned long long>(yk_util_timestamp(1)));
    YK_DLOGD(" %s img out:%d  %d  %d  %d  %d", __func__, image[0], image[1], image[2], image[3], image[4]);
  }

  // Runs before the library call, so quality is judged on the corrected image.
  mx4132_img_power_noise_handle(image);
  zarvo_SendImageAndGetQualityAreaCond(image, &mx4132_img_quality, &mx4132_img_area, &mx4132_img_cond);
  const int area = mx4132_img_get_area(image, W, H);
  // Replaces the area the library has just stored with the driver's own percentage, so this must
  // stay after that call.
  mx4132_img_area = static_cast<uint8_t>(area);
  if (area < AREA_MIN) {
    result = FP_RET_NOT_FINGER;
    YK_DLOGW("image area too small, area = %d", area);
  }
  return result;
}

int mx4132_img_send_info_to_alg(uint8_t* quality, uint8_t* area, uint8_t* cond) {
  // The values are those of the last capture; a null pointer skips its value.
  if (quality != nullptr) *quality = mx4132_img_quality;
  if (area != nullptr) *area = mx4132_img_area;
  if (cond != nullptr) *cond = mx4132_img_cond;
  return 0;
}
