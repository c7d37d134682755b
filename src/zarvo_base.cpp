// The MX4212's base-image process and the maker's small image filters.
#define SX_LOG_FILE "../src/zarvo_base"
#include "zarvo_base.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"
#include "base/codec.h"
#include "zarvo_fp_spi.h"

// Removes a stored base pattern from 16-bit sensor frames, stretches the result over the output
// range, and offers three in-place image filters. App_Zarvo_Base_Process decodes the frame into
// data_origin, Get_hglass_image corrects it there using data_base, var_base and g_agcState, and
// the result is encoded back into the caller's buffer. SetFactordValue and SetBaseData supply the
// reference, so both belong before the first frame. The arrays and state are globals overwritten
// by each frame, so calls must not overlap. The filters use none of them and allocate their own
// scratch memory.
uint16_t data_origin[ZARVO_BASE_ORIGIN_SAMPLES];
int16_t data_base[ZARVO_BASE_SAMPLES];
ST_FactordValue g_factordValue;
ST_VarBase var_base;
// A DAC value of 512 means zero offset in the formulas below, so until a register read succeeds
// the correction runs with no offsets and the lowest gains.
ST_AgcState g_agcState = {0, 0, 0, 0, 512, 512};
int32_t gather_time = 1;
const int8_t g_agc2GainTable[4] = {10, 20, 45, 105};
const int8_t g_agc3GainTable[4] = {1, 2, 4, 8};

namespace {

// The gain tables have four codes; a code outside them takes the nearest.
int gain_index(int32_t code) { return std::clamp<int32_t>(code, 0, 3); }

// Two 8-bit sides can give up to 65025 pixels, more than either global array holds, so callers
// must bound the result. Without a sensor instance it is 0.
uint32_t frame_pixels() {
  return sxSpiObj != nullptr ? static_cast<uint32_t>(sxSpiObj->raw_cols) * sxSpiObj->raw_rows : 0;
}

// The sensor's AGC state from the ten bytes of register 3; a read that
// does not deliver them keeps the state it had.
void GetAGCState() {
  SX_LOGD("%s...GetAGCState start", "Get_hglass_image");
  uint8_t r[10] = {};
  // Only the exact byte count passes, which rejects both the negative results and the 0 returned
  // without a transfer slot.
  if (zarvo_fp_sensor_read_wb_csv_info(3, r, sizeof r) != static_cast<int>(sizeof r)) {
    SX_LOGD("GetAGCState read failed, the state stays");
    return;
  }
  g_agcState.agc1 = r[0];
  g_agcState.agc2 = r[1];
  g_agcState.agc3 = r[2];
  g_agcState.agc4 = r[3];
  // High byte first: bytes 2 and 0 give 512.
  g_agcState.dac1 = static_cast<uint16_t>(r[4] * 256 + r[5]);
  g_agcState.dac2 = static_cast<uint16_t>(r[6] * 256 + r[7]);
  const int regDac_Offset = r[8] * 256 + r[9];
  SX_LOGD("GetAGCState regDac_Offset = %d", regDac_Offset);
  SX_LOGD("GetAGCState agc1 = %d agc2 = %d agc3 = %d agc4 = %d dac1 = %d dac2 = %d\n", g_agcState.agc1, g_agcState.agc2,
          g_agcState.agc3, g_agcState.agc4, g_agcState.dac1, g_agcState.dac2);
}

// Rounds halves away from zero.
double round_half_away(float x) { return x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5); }

// The correction of data_origin (n samples) into a 12-bit range, in the
// working arrays vcx, vcx_r and vcx_new (n floats each, zeroed).
void Get_hglass_image(uint32_t n, float* vcx, float* vcx_r, float* vcx_new) {
  const int g = gather_time;
  Set_factord_value();
  GetAGCState();
  // Brings 16-bit samples down to at most 1638 (65535 / 40). A sample below 40 becomes 0 and is
  // then left out of the extremes.
  if (sxSpiObj != nullptr && sxSpiObj->imagebit == ZARVO_IMAGE_BIT_16)
    for (uint32_t i = 0; i < n; ++i) data_origin[i] = static_cast<uint16_t>(data_origin[i] / 40);

  const double fd1_n = (var_base.fdac1 - 512) * 0.95 * g;
  // Undoes the gains and offset under which the base was taken. With mean 100, both gains 2 and
  // DAC 512, a base sample of 500 gives (500 - 100) / 4 = 100. The table gains are all at least 1,
  // so the divisor cannot be 0.
  for (uint32_t i = 0; i < n; ++i)
    vcx[i] = static_cast<float>((data_base[i] - var_base.mv * g) / (var_base.fa2 * var_base.fa3) - fd1_n);
  // The first base pixel is the reference that the others are divided by. Reading it needs n of at
  // least 1, which the caller ensures.
  if (vcx[0] == 0) {
    SX_LOGE_FN("Get_hglass_image", "data_VCX[0] == 0");
    return;
  }
  // Relative response of each pixel: if the first is 100, a pixel at 110 gets 1.1 and the first
  // itself gets 1.
  for (uint32_t i = 0; i < n; ++i) vcx_r[i] = vcx[i] / vcx[0];
  SX_LOGD("zarvotech ===== var_base.mv = %f gather_time = %d var_base.fa2 = %f var_base.fa3 = %f fd1_n = %f\n",
          static_cast<double>(var_base.mv), g, static_cast<double>(var_base.fa2), static_cast<double>(var_base.fa3),
          fd1_n);
  if (n >= 6) {
    SX_LOGD("zarvotech =====[data_base] %d %d %d %d %d %d\n", data_base[0], data_base[1], data_base[2], data_base[3],
            data_base[4], data_base[5]);
    SX_LOGD("zarvotech =====[data_VCX] %f %f %f %f %f %f\n", double{vcx[0]}, double{vcx[1]}, double{vcx[2]},
            double{vcx[3]}, double{vcx[4]}, double{vcx[5]});
    SX_LOGD("zarvotech _data_VCX_R_%f %f %f %f %f %f\n", double{vcx_r[0]}, double{vcx_r[1]}, double{vcx_r[2]},
            double{vcx_r[3]}, double{vcx_r[4]}, double{vcx_r[5]});
  }

  const float fd1 = static_cast<float>((g_agcState.dac1 - 512) * 0.95);
  const float fd2 = static_cast<float>((g_agcState.dac2 - 512) * 0.99);
  SX_LOGD("regDac1 = %d  (regDac1 - 512) = %d fd1_n = %f\n", g_agcState.dac1, g_agcState.dac1 - 512,
          static_cast<double>(fd1));
  SX_LOGD("fd1 fd2  %f  %f \n", static_cast<double>(fd1), static_cast<double>(fd2));

  // This entry is ten times the real gain, hence the divisions by 10 below.
  const float g2 = g_agc2GainTable[gain_index(g_agcState.agc2)];
  const float g3 = g_agc3GainTable[gain_index(g_agcState.agc3)];
  // The limits start crossed, so when no pixel takes part max stays below min and the range test
  // after the loop stops the stretch.
  float max = -10240, min = 10240;
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t s = data_origin[i];
    // A zero sample, or a base pixel with a zero ratio (nothing to divide
    // by), takes no part in the extremes: one such pixel must not turn the
    // whole range infinite.
    if (s == 0 || vcx_r[i] == 0) {
      // This placeholder still passes through the stretch. With a positive minimum it turns
      // negative there and ends at 0.
      vcx_new[i] = 0;
      continue;
    }
    // Reuses vcx for the current frame, which is possible because the base now lives on in vcx_r.
    // The sample is taken back to its value before gain, divided by the pixel's ratio, then given
    // the same gain and offsets again. With unit gain and zero offsets, 220 at ratio 1.1 becomes
    // 200; at ratio 1 a sample keeps its value.
    vcx[i] = (s - var_base.mv - fd2) / ((g2 / 10) * g3) - fd1;
    const float x = ((fd1 + vcx[i] / vcx_r[i]) * g2 / 10) * g3;
    const float y = static_cast<float>(var_base.mv + fd2 + round_half_away(x));
    if (!std::isfinite(y)) {
      vcx_new[i] = 0;
      continue;
    }
    vcx_new[i] = y;
    max = std::max(max, y);
    min = std::min(min, y);
  }
  if (n >= 6) {
    SX_LOGD("_data_VCX_R_2_%f %f %f %f %f %f\n", double{vcx[0]}, double{vcx[1]}, double{vcx[2]}, double{vcx[3]},
            double{vcx[4]}, double{vcx[5]});
    SX_LOGD(" data_origin  %d %d %d %d %d %d\n", data_origin[0], data_origin[1], data_origin[2], data_origin[3],
            data_origin[4], data_origin[5]);
    SX_LOGD(" data_VCX_New %f %f %f %f %f %f\n", double{vcx_new[0]}, double{vcx_new[1]}, double{vcx_new[2]},
            double{vcx_new[3]}, double{vcx_new[4]}, double{vcx_new[5]});
  }

  // A flat frame, or one where no pixel took part, has no range to stretch:
  // it stays as it is.
  if (!(max > min)) {
    SX_LOGD("%s...max = %f, min = %f: frame left as it is", "Get_hglass_image", static_cast<double>(max),
            static_cast<double>(min));
    return;
  }
  // Together with the factors 0.95 and 4.0 this maps min to 0 and max to about 3891. For a range
  // of 200 to 712 the scale is 2, so 456 becomes 2 x 256 x 3.8 = 1945.6, stored as 1945.
  const float scale = 1024 / (max - min);
  for (uint32_t i = 0; i < n; ++i) {
    float v = static_cast<float>(scale * (vcx_new[i] - min) * 0.95 * 4.0);
    if (!(v >= 0)) v = 0;  // negative, or not a number
    // Samples that set the range stay below this cap; it can act only on a placeholder 0 lying
    // above a wholly negative range.
    if (v > 4092) v = 4095;
    vcx_new[i] = v;
    data_origin[i] = static_cast<uint16_t>(v);
  }
  if (n >= 6) {
    SX_LOGD(" data_VCX_New2 %f %f %f %f %f %f\n", double{vcx_new[0]}, double{vcx_new[1]}, double{vcx_new[2]},
            double{vcx_new[3]}, double{vcx_new[4]}, double{vcx_new[5]});
    SX_LOGD(" data_origin %d %d %d %d %d %d\n", data_origin[0], data_origin[1], data_origin[2], data_origin[3],
            data_origin[4], data_origin[5]);
  }
}

// 1 2 1 / 2 4 2 / 1 2 1 of src over the interior of dst (width x height).
void smooth_interior(uint8_t* dst, const uint8_t* src, int w, int h) {
  // The outermost ring of dst is not written, and a side below 3 leaves dst untouched. src and dst
  // must be separate buffers, or already smoothed pixels would feed their neighbours.
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const uint8_t* a = src + (y - 1) * w + x;
      const uint8_t* b = a + w;
      const uint8_t* c = b + w;
      // The weights add up to 16, so the shift by 4 divides exactly by their sum and nine pixels
      // of 255 give 255 again.
      const int sum = a[-1] + 2 * a[0] + a[1] + 2 * b[-1] + 4 * b[0] + 2 * b[1] + c[-1] + 2 * c[0] + c[1];
      dst[y * w + x] = static_cast<uint8_t>(sum >> 4);
    }
}

// Frees the blocks it holds on every way out.
struct blocks {
  // Null at the start, so all() can tell a failed allocation. Do not copy this struct: both copies
  // would free the same blocks.
  void* p[3] = {};
  ~blocks() {
    for (void* b : p) SxFree(b);
  }
  bool all() const { return p[0] != nullptr && p[1] != nullptr && p[2] != nullptr; }
};

// Sizes are cast to int for SxAlloc, so they are checked in 64 bits first.
bool fits_int(uint64_t bytes) { return bytes <= static_cast<uint64_t>(INT32_MAX); }

}  // namespace

// Runs again for every corrected frame, so new factory values take effect with the next one. AGC 2
// code 2 gives 45 / 10 = 4.5.
void Set_factord_value() {
  var_base.fa2 = static_cast<float>(g_agc2GainTable[gain_index(g_factordValue.agc2)]) / 10;
  var_base.fa3 = static_cast<float>(g_agc3GainTable[gain_index(g_factordValue.agc3)]);
  var_base.fdac1 = static_cast<float>(g_factordValue.dac1);
  var_base.mv = static_cast<float>(g_factordValue.mv);
  SX_LOGD("%s...Set_factord_value finish", "Set_factord_value");
}

void SetFactordValue(int32_t agc1, int32_t agc2, int32_t agc3, int32_t agc4, int32_t dac1, int32_t dac2, int32_t mv) {
  // The order must match the fields of ST_FactordValue. Of these, agc1, agc4 and dac2 do not enter
  // the correction.
  g_factordValue = {agc1, agc2, agc3, agc4, dac1, dac2, mv};
  SX_LOGD("zarvo_4212 SetFactordValue success! %d  %d  %d  %d %d  %d %d\n", agc1, agc2, agc3, agc4, dac1, dac2, mv);
}

// The sensor size must be set beforehand, since it decides how many samples are read; without an
// instance nothing is copied. Samples beyond that count keep their earlier values.
void SetBaseData(const int16_t* samples) {
  if (samples == nullptr) return;
  const uint32_t n = std::min(frame_pixels(), ZARVO_BASE_SAMPLES);
  std::memcpy(data_base, samples, n * sizeof(int16_t));
}

// The buffer must hold two bytes per pixel of the current raw size.
void App_Zarvo_Base_Process(uint8_t* frame) {
  const uint32_t n = frame_pixels();
  // The base frame holds ZARVO_BASE_SAMPLES; a larger frame cannot be corrected.
  if (frame == nullptr || n > ZARVO_BASE_SAMPLES) {
    SX_LOGE("%s...frame of %u pixels refused", __func__, n);
    return;
  }
  for (uint32_t i = 0; i < n; ++i) data_origin[i] = yk_get_be16(frame + 2 * i);
  SX_LOGD("%s...finish", "u8_to_u16");
  if (n == 0) return;

  gather_time = 1;
  blocks work;
  // At most 25600 floats, 102400 bytes, so the cast to int cannot overflow.
  for (void*& p : work.p) p = SxAlloc(static_cast<int>(n * sizeof(float)));
  if (!work.all())
    SX_LOGE_FN("Get_hglass_image", "memory SxAlloc error!");
  else
    Get_hglass_image(n, static_cast<float*>(work.p[0]), static_cast<float*>(work.p[1]), static_cast<float*>(work.p[2]));

  for (uint32_t i = 0; i < n; ++i) yk_put_be16(frame + 2 * i, data_origin[i]);
  SX_LOGD("%s...finish", "u16_to_u8");
  SX_LOGD("%s...finish", "App_Zarvo_Base_Process");
}

// ---- filters ----

int BoxMean11(int32_t* values, int width, int height) {
  // The first window sum reads eleven rows and columns unconditionally, so smaller sides must be
  // refused here.
  if (values == nullptr || width < 11 || height < 11) return -1;
  const uint64_t count = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (!fits_int(count * sizeof(int64_t))) return -1;
  // 64-bit sums keep 121 values of full 32-bit size from overflowing.
  auto* sums = static_cast<int64_t*>(SxAlloc(static_cast<int>(count * sizeof(int64_t))));
  if (sums == nullptr) return -1;
  const auto at = [width](int y, int x) { return static_cast<size_t>(y) * width + x; };
  // Column sums of eleven rows, centred on rows 5 .. height - 6.
  for (int x = 0; x < width; ++x) {
    int64_t s = 0;
    for (int y = 0; y <= 10; ++y) s += values[at(y, x)];
    sums[at(5, x)] = s;
    for (int y = 6; y <= height - 6; ++y) {
      // Slides the window down one row: for y = 6 row 11 enters and row 0 leaves, so the cost does
      // not grow with the window size.
      s += values[at(y + 5, x)] - values[at(y - 6, x)];
      sums[at(y, x)] = s;
    }
  }
  // Must follow the column pass, which still reads the input. Only the interior is filled again,
  // which leaves the border at 0.
  std::memset(values, 0, count * sizeof(int32_t));
  for (int y = 5; y <= height - 6; ++y) {
    int64_t s = 0;
    for (int x = 0; x <= 10; ++x) s += sums[at(y, x)];
    // 17 / 2048 stands in for 1 / 121 and is slightly larger: a window of 100s sums to 12100 and
    // gives 100, while one of 255s gives 256.
    values[at(y, 5)] = static_cast<int32_t>((s * 17) >> 11);
    for (int x = 6; x <= width - 6; ++x) {
      s += sums[at(y, x + 5)] - sums[at(y, x - 6)];
      values[at(y, x)] = static_cast<int32_t>((s * 17) >> 11);
    }
  }
  SxFree(sums);
  return 0;
}

// Success is 1 here but 0 in the other two filters, so callers should test for a negative result.
int GaussSmooth3x3(uint8_t* image, int width, int height) {
  if (image == nullptr || width < 0 || height < 0) return -1;
  const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (!fits_int(bytes)) return -1;
  auto* copy = static_cast<uint8_t*>(SxAlloc(static_cast<int>(bytes)));
  if (copy == nullptr) return -1;
  std::memcpy(copy, image, bytes);
  smooth_interior(image, copy, width, height);
  SxFree(copy);
  return 1;
}

int LocalContrastEnhance(uint8_t* image, int width, int height) {
  if (image == nullptr || width <= 0 || height <= 0) return -1;
  // Five extra pixels on each side match the reach of the box mean, so each image pixel gets a
  // full window and both sides are at least 11.
  const int W = width + 10, H = height + 10;
  const uint64_t padded = static_cast<uint64_t>(W) * static_cast<uint64_t>(H);
  if (!fits_int(padded * sizeof(int32_t))) return -1;
  blocks work;
  work.p[0] = SxAlloc(static_cast<int>(padded));
  work.p[1] = SxAlloc(static_cast<int>(padded));
  work.p[2] = SxAlloc(static_cast<int>(padded * sizeof(int32_t)));
  if (!work.all()) return -1;
  auto* P = static_cast<uint8_t*>(work.p[0]);
  auto* Q = static_cast<uint8_t*>(work.p[1]);
  auto* U = static_cast<int32_t*>(work.p[2]);
  const auto at = [W](int y, int x) { return static_cast<size_t>(y) * W + x; };

  // Centre copy with a five-pixel border repeating the edge pixels.
  for (int y = 0; y < height; ++y) {
    const uint8_t* row = image + static_cast<size_t>(y) * width;
    std::memcpy(P + at(y + 5, 5), row, static_cast<size_t>(width));
    std::memset(P + at(y + 5, 0), row[0], 5);
    std::memset(P + at(y + 5, width + 5), row[width - 1], 5);
  }
  for (int y = 0; y < 5; ++y) {
    // Copies whole padded rows, so the side borders must already be filled; the corners then get
    // the corner pixels' values.
    std::memcpy(P + at(y, 0), P + at(5, 0), static_cast<size_t>(W));
    std::memcpy(P + at(H - 1 - y, 0), P + at(H - 6, 0), static_cast<size_t>(W));
  }
  std::memcpy(Q, P, padded);
  smooth_interior(P, Q, W, H);

  int lo = 10000, hi = 0;
  for (uint64_t i = 0; i < padded; ++i) {
    lo = std::min<int>(lo, P[i]);
    hi = std::max<int>(hi, P[i]);
  }
  // Stretches to 0..255: with lo 50 and hi 150, a pixel of 100 becomes 127. A flat image skips
  // this, as the divisor would be 0.
  if (hi != lo)
    for (uint64_t i = 0; i < padded; ++i) P[i] = static_cast<uint8_t>((P[i] - lo) * 255 / (hi - lo));

  // The mean is formed in a separate copy because P is still needed for the difference from it.
  for (uint64_t i = 0; i < padded; ++i) U[i] = P[i];
  if (BoxMean11(U, W, H) != 0) return -1;
  // The eleven-by-eleven mean of a white patch comes out at 256: kept white.
  for (uint64_t i = 0; i < padded; ++i) Q[i] = static_cast<uint8_t>(std::min(U[i], 255));

  uint64_t sum = 0;
  for (uint64_t i = 0; i < static_cast<uint64_t>(width) * height; ++i) sum += image[i];
  const double mean = static_cast<double>(sum) / (static_cast<double>(width) * height);
  // An all-black image gets gain 0. The cap of 5 is already reached at a mean of 0.000625. The
  // mean comes from the untouched input, not the stretched copy.
  const double gain = std::min(5.0, (0.8 * mean) / 0.0001);
  for (int y = 5; y < height + 5; ++y)
    for (int x = 5; x < width + 5; ++x) {
      const size_t i = at(y, x);
      // Pushes a pixel away from its local mean: with mean 100 and gain 5, 120 becomes 200 and 80
      // becomes 0. A pixel of 140 would give 300, hence the clamp.
      const int v = static_cast<int>(Q[i] + gain * (P[i] - Q[i]));
      P[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  for (int y = 0; y < height; ++y) std::memcpy(image + static_cast<size_t>(y) * width, P + at(y + 5, 5), width);
  // Q is free again and serves as the unsmoothed source. The image's outermost pixels keep their
  // enhanced values.
  std::memcpy(Q, image, static_cast<size_t>(width) * height);
  smooth_interior(image, Q, width, height);
  return 0;
}
