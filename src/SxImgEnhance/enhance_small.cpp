// The small-image enhancement: white-stretch z-scores, quantising smoothing,
// Gabor texture repair and the envelope stretch along a CORDIC tensor
// orientation.
#define SX_LOG_FILE "src/SxImgEnhance"
#include <algorithm>
#include <cmath>
#include <cstring>

#include "SxImgEnhance.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "image_filters.h"

// Turns a 16-bit grey image into a contrast-stretched one in four stages that SxImageEnhanceSmall
// runs in fixed order. white_stretch normalises each pixel against its neighbourhood,
// SxMinMaxSmooth and a Gabor pass smooth the result, and an orientation field with a second Gabor
// pass rebuilds the texture. envelope_stretch then scales each pixel between a lower and an upper
// envelope that follow the local direction from SxCordicOrientation. The stages hand over through
// the work images W1, W2 and W3, and dst is first written in the last one. A stage whose result is
// checked ends the run with -2.
const float gSmoothKernel3x3[9] = {0.0625f, 0.0625f, 0.0625f, 0.0625f, 0.5f, 0.0625f, 0.0625f, 0.0625f, 0.0625f};

namespace {

// Where the steps' timing records are attributed.
constexpr const char* kFunc = "SxImageEnhanceSmall";

// Pixels that are neither black nor white take part in the statistics.
inline bool is_member(uint16_t v) { return v >= 1 && v <= 254; }

// Step 1: local z-scores over the 19 x 19 window of member pixels, in 4.12
// fixed point, stretched to 0..255 between robust bounds. W1 -> W2.
int white_stretch(const uint16_t* w1, int rows, int cols, uint16_t* w2) {
  const int64_t n = static_cast<int64_t>(rows) * cols;
  const int64_t tn = (static_cast<int64_t>(rows) + 1) * (static_cast<int64_t>(cols) + 1);
  SxWorkBlock<uint8_t> mask(n);
  SxWorkBlock<int32_t> maps(3 * n);
  SxWorkBlock<int32_t> tables(3 * tn);
  SxWorkBlock<int32_t> Z(n);
  if (!mask || !maps || !tables || !Z) return -2;
  int32_t* a = maps.get();
  int32_t* b = a + n;
  int32_t* c = b + n;
  for (int64_t i = 0; i < n; ++i) {
    // A skipped pixel keeps the zeros its block starts with, so it adds nothing to count, sum or
    // sum of squares.
    if (!is_member(w1[i])) continue;
    mask.get()[i] = 255;
    a[i] = 1;
    b[i] = w1[i];
    c[i] = w1[i] * w1[i];
  }
  // Summed-area tables (row and column 0 stay 0); sums wrap in 32 bits but
  // every window sum fits, so the differences are exact.
  int32_t* ta = tables.get();
  int32_t* tb = ta + tn;
  int32_t* tc = tb + tn;
  SxIntegralImageNoClear_s32(a, cols, rows, ta);
  SxIntegralImageNoClear_s32(b, cols, rows, tb);
  SxIntegralImageNoClear_s32(c, cols, rows, tc);
  const size_t TW = static_cast<size_t>(cols) + 1;
  const auto window = [TW](const int32_t* t, int y0, int x0, int y1, int x1) -> uint32_t {
    const auto at = [&](int y, int x) { return static_cast<uint32_t>(t[static_cast<size_t>(y) * TW + static_cast<size_t>(x)]); };
    // Unsigned subtraction undoes the wrap of the tables. The largest window sum, 361 * 254 * 254
    // = 23290276, is far below 2^32.
    return at(y1 + 1, x1 + 1) - at(y0, x1 + 1) - at(y1 + 1, x0) + at(y0, x0);
  };
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int y0 = std::max(y - 9, 0), y1 = std::min(y + 9, rows - 1);
      const int x0 = std::max(x - 9, 0), x1 = std::min(x + 9, cols - 1);
      const uint64_t cnt = window(ta, y0, x0, y1, x1);
      const uint64_t S = window(tb, y0, x0, y1, x1);
      const uint64_t S2 = window(tc, y0, x0, y1, x1);
      // The mean carries 8 fraction bits and is rounded. With no member in the window S is 0 and
      // so is the mean.
      const uint64_t mean = cnt >= 2 ? (256 * S + cnt / 2) / cnt : 256 * S;
      int64_t dev = 1;
      if (cnt >= 2) {
        const uint64_t nS2 = cnt * S2, SS = S * S;
        // The difference is unsigned, so a negative one would wrap to a huge variance; it becomes
        // 1 instead.
        const uint64_t num = SS > nS2 ? 1 : nS2 - SS;
        const uint64_t q = num / (cnt * cnt + 1);
        // The root is cut to a whole number before scaling, so dev is a multiple of 256, and a
        // deviation below one grey level ends as 1 to keep the division below defined.
        dev = 256 * static_cast<int64_t>(std::sqrt(static_cast<double>(q)));
        if (dev == 0) dev = 1;
      }
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
      // Exact in 32 bits for grey levels 0..255; wider inputs saturate
      // instead of overflowing.
      const int64_t centred = 256 * static_cast<int64_t>(w1[at]) - static_cast<int64_t>(mean);
      // Both operands have 8 fraction bits, which cancel. Grey 110 with mean 100 and deviation 20
      // gives (2560 * 4096 + 2560) / 5120 = 2048, which is 0.5 in 4.12.
      Z.get()[at] = static_cast<int32_t>(std::clamp<int64_t>((centred * 4096 + dev / 2) / dev, INT32_MIN, INT32_MAX));
    }
  if (SxHistRangeStretch_s32(Z.get(), mask.get(), rows, cols) != 0) return -2;
  for (int64_t i = 0; i < n; ++i) w2[i] = static_cast<uint16_t>(Z.get()[i]);
  return 0;
}

}  // namespace

// Takes a = Gxx - Gyy and b = Gxy halved and offset by 32513, finds the doubled gradient angle
// theta by shift-and-add rotations, halves it and adds 90, which gives the direction across the
// gradient, along the line. A purely horizontal gradient has theta near 0 and yields about 90, a
// vertical line.
int SxCordicOrientation(int32_t a, uint16_t b) {
  const bool upper = b > 32512;
  int32_t theta = 0;
  if (a == 0) {
    theta = upper ? SX_PI_Q12 / 2 : -(SX_PI_Q12 / 2);
  } else {
    const int32_t x0 = (a < 0 ? -a : a) * 256;
    // This is 1024 * (b - 32512.5), so it is never 0 and its sign matches upper. Against the
    // factor 256 on a, the ratio y0 / x0 is 2 Gxy / (Gxx - Gyy), the tangent of the doubled angle.
    const int32_t c = 1024 * static_cast<int32_t>(b) - 33292800;
    const int32_t y0 = c < 0 ? -c : c;
    int32_t phi = SX_CORDIC_ANGLES_Q12[0];
    int32_t x = x0 + y0, y = y0 - x0;
    // The first rotation is already in x, y and phi. The loop stops at y == 0 because the vector
    // is then on the axis and another step would turn it away again.
    for (int k = 1; k <= 3 && y != 0; ++k) {
      const int32_t angle = SX_CORDIC_ANGLES_Q12[static_cast<size_t>(k)];
      const int32_t nx = y > 0 ? x + (y >> k) : x - (y >> k);
      const int32_t ny = y > 0 ? y - (x >> k) : y + (x >> k);
      phi += y > 0 ? angle : -angle;
      x = nx;
      y = ny;
    }
    // phi was found from absolute values, so the signs of a and of the offset product put it back
    // into its quadrant.
    if (a > 0) {
      theta = upper ? phi : -phi;
    } else {
      theta = upper ? SX_PI_Q12 - phi : phi - SX_PI_Q12;
    }
  }
  // Multiplying by 90 rather than 180 halves the angle. With a = 0 and b = 40000, theta is pi / 2
  // and o is 45 + 90 = 135; theta = pi gives 180, which folds to 0. The directional maxima refuse
  // 180 and above, so the fold must stay.
  int o = (theta * 90 + SX_PI_Q12 / 2) / SX_PI_Q12 + 90;
  if (o > 179) o -= 180;
  if (o < 0) o += 180;
  return o;
}

namespace {

// Upper envelope of src into env: the directional maximum along the
// orientation, then across it. work is scratch of the image's size.
int envelope(const uint16_t* src, const uint16_t* orient, int rows, int cols, uint16_t* work, uint16_t* env) {
  if (SxDirectionalMaxAlong(src, orient, rows, cols, env) != 0) return -2;
  // The second pass needs its own source, since the directional maximum refuses dst == src and
  // reads neighbours that would already be overwritten.
  std::memcpy(work, env, static_cast<size_t>(rows) * static_cast<size_t>(cols) * sizeof(uint16_t));
  if (SxDirectionalMaxAcross(work, orient, rows, cols, env) != 0) return -2;
  return 0;
}

// Step 4: smoothing, tensor orientation and the stretch between the
// smoothed envelopes. W3 -> T.
int envelope_stretch(const uint16_t* w3, int rows, int cols, uint16_t* T) {
  const int64_t n = static_cast<int64_t>(rows) * cols;
  SxWorkBlock<uint16_t> orient(n), copy(n), work(n), Q(n), R(n), Gxx(n), Gyy(n), Gxy(n);
  SxWorkBlock<int16_t> gx(n), gy(n);
  if (!orient || !copy || !work || !Q || !R || !Gxx || !Gyy || !Gxy || !gx || !gy) return -2;
  // A failed smoothing would leave T as the caller had it.
  if (SxKernelFilter_u16(w3, cols, rows, gSmoothKernel3x3, 3, 3, T, 255) != 0) return -2;

  const size_t C = static_cast<size_t>(cols);
  // The outermost pixels have no neighbour on one side and keep a zero gradient.
  for (int y = 1; y + 1 < rows; ++y)
    for (int x = 1; x + 1 < cols; ++x) {
      const size_t at = static_cast<size_t>(y) * C + static_cast<size_t>(x);
      gx.get()[at] = static_cast<int16_t>(T[at + 1] - T[at - 1]);
      gy.get()[at] = static_cast<int16_t>(T[at + C] - T[at - C]);
    }
  for (int64_t i = 0; i < n; ++i) {
    const int32_t x = gx.get()[i], y = gy.get()[i];
    // A gradient within -255..255 squares to at most 65025, which still fits 16 bits; T has to
    // stay in 0..255 for that.
    Gxx.get()[i] = static_cast<uint16_t>(x * x);
    Gyy.get()[i] = static_cast<uint16_t>(y * y);
    // The offset keeps the signed product storable: -65025 becomes 0, 0 becomes 32513 and 65025
    // becomes 65025. Border pixels need this step too, as a plain 0 there would read as a strongly
    // negative product.
    Gxy.get()[i] = static_cast<uint16_t>((x * y + 65026) >> 1);
  }
  // Products are averaged rather than gradients because the two flanks of a line have opposite
  // gradients, which would cancel, but equal products.
  for (uint16_t* g : {Gxx.get(), Gyy.get(), Gxy.get()})
    if (SxGaussianBlurQ16(g, rows, cols, 262144, 25, g) != 0) return -2;
  for (int64_t i = 0; i < n; ++i)
    orient.get()[i] = static_cast<uint16_t>(
        SxCordicOrientation(static_cast<int32_t>(Gxx.get()[i]) - static_cast<int32_t>(Gyy.get()[i]), Gxy.get()[i]));

  const size_t bytes = static_cast<size_t>(n) * sizeof(uint16_t);
  std::memcpy(copy.get(), T, bytes);
  if (envelope(copy.get(), orient.get(), rows, cols, work.get(), Q.get()) != 0) return -2;
  // The maximum of the inverted image, inverted back, is the local minimum: 40 and 90 become 65495
  // and 65445, the maximum 65495 turns back into 40. T must stay unchanged up to the final loop,
  // which still reads it.
  for (int64_t i = 0; i < n; ++i) copy.get()[i] = static_cast<uint16_t>(65535 - T[i]);
  if (envelope(copy.get(), orient.get(), rows, cols, work.get(), R.get()) != 0) return -2;
  for (int64_t i = 0; i < n; ++i) R.get()[i] = static_cast<uint16_t>(65535 - R.get()[i]);
  for (uint16_t* e : {Q.get(), R.get()})
    if (SxGaussianBlurQ16(e, rows, cols, 65535, 5, e) != 0) return -2;

  for (int64_t i = 0; i < n; ++i) {
    const int32_t q = Q.get()[i], r = R.get()[i];
    // Blurred envelopes can meet on flat ground; 0 is written there and the division by d is
    // avoided.
    if (q <= r) {
      T[i] = 0;
      continue;
    }
    const int32_t d = q - r;
    const int32_t v = std::min(std::max(static_cast<int32_t>(T[i]) - r, 0), d);
    // Rounded scaling to 0..255: with q = 200, r = 100 and T = 150, d is 100, v is 50 and the
    // result is (12750 + 50) / 100 = 128.
    T[i] = static_cast<uint16_t>((255 * v + d / 2) / d);
  }
  return 0;
}

}  // namespace

// Returns 0, or -2 on failure. A failure before envelope_stretch leaves dst untouched; one inside
// it can leave the smoothed image there.
int SxImageEnhanceSmall(const int16_t* src, int rows, int cols, uint16_t* dst) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1) return -2;
  const uint64_t start = sx_func_time_mark();
  const int64_t n = static_cast<int64_t>(rows) * cols;
  SxWorkBlock<uint16_t> W1(n), W2(n), W3(n);
  if (!W1 || !W2 || !W3) return -2;
  // The bits are copied as they are, so a negative sample turns into a value of 32768 or more and
  // is_member leaves it out of the statistics.
  std::memcpy(W1.get(), src, static_cast<size_t>(n) * sizeof(uint16_t));

  uint64_t t0 = sx_func_time_mark();
  int r = white_stretch(W1.get(), rows, cols, W2.get());
  if (sx_func_time_on()) SX_LOGI("%s...SxWhiteStrech x%d cost time = %d ms", kFunc, 1, static_cast<int>(sx_func_time_mark() - t0));
  if (r != 0) return -2;

  t0 = sx_func_time_mark();
  r = SxMinMaxSmooth(W2.get(), rows, cols, 4, W2.get());
  // The result is ignored on purpose of flow: with source and destination equal, a failed pass
  // leaves W2 as the smoothing wrote it, and the run goes on.
  if (r == 0) (void)SxGaborEnhance_s16(W2.get(), cols, rows, 1.2f, 5, 0.1f, W2.get());
  if (sx_func_time_on()) SX_LOGI("%s...SxPreQuantiy x%d cost time = %d ms", kFunc, 1, static_cast<int>(sx_func_time_mark() - t0));
  if (r != 0) return -2;

  t0 = sx_func_time_mark();
  {
    // Failures in this block go into r instead of returning, so the timing record below is still
    // written.
    SxWorkBlock<uint8_t> U(n);
    r = U ? 0 : -2;
    if (r == 0) {
      // Only the low byte goes on, so W2 has to be within 0..255 here; 256 would become 0.
      for (int64_t i = 0; i < n; ++i) U.get()[i] = static_cast<uint8_t>(W2.get()[i] & 0xFF);
      if (SxOrientationField_u8(U.get(), rows, cols, W3.get()) != 0) r = -2;
    }
    if (r == 0 && SxGaborEnhance_s16(W3.get(), cols, rows, 1.2f, 3, 0.1f, W3.get()) != 0) r = -2;
    if (r == 0) (void)SxMinMaxSmooth(W3.get(), rows, cols, 9, W3.get());
  }
  if (sx_func_time_on())
    SX_LOGI("%s...SxGaborTextureRepair x%d cost time = %d ms", kFunc, 1, static_cast<int>(sx_func_time_mark() - t0));
  if (r != 0) return -2;

  if (envelope_stretch(W3.get(), rows, cols, dst) != 0) return -2;
  if (sx_func_time_on()) SX_LOGI("%s...SxImageEnhance cost time = %d ms", kFunc, static_cast<int>(sx_func_time_mark() - start));
  return 0;
}
