// Ridge orientation from gradient moments: the polynomial atan2 in degrees,
// the 1-2-1 halving, the Sobel doubled-angle moments with their windowed
// field at half resolution, and the per-pixel field of 16-bit images.
#include <algorithm>
#include <cmath>

#include "SxImgEnhance/internal.h"
#include "SxImgProc/scratch.h"
#include "enhance_toolkit.h"
#include "image_filters.h"

// The 19 symmetric taps sum to 65533, with the weight in the middle nine and zeros in the outer
// five on each side. The length has to stay equal to kOrientTaps, which gates the ksize passed
// along with this table.
const int32_t gOrientGaussKernel[19] = {0, 0, 0, 0, 0, 8, 290, 3538, 15858, 26145, 15858, 3538, 290, 8, 0, 0, 0, 0, 0};

namespace {

constexpr int kOrientTaps = 19;

// The ridge across a gradient direction k (0..180).
int ridge_of(int k) { return k < 90 ? k + 90 : k - 90; }

}  // namespace

// The smaller magnitude is divided by the larger, so the polynomial sees only ratios up to 1, and
// reflections then restore the quadrant, x before y. For y = 1, x = -1 the polynomial gives about
// 44.99 and the x reflection 135.01. eps turns 0/0 into 0, so a zero vector yields 0 degrees. A
// tiny negative y can round to exactly 360.
float SxFastAtan2Deg(float y, float x) {
  constexpr float c1 = 57.28362274169922f, c3 = -18.66744613647461f, c5 = 8.913999557495117f, c7 = -2.539724349975586f;
  constexpr float eps = 2.220446049250313e-16f;
  const auto p = [&](float t) {
    const float t2 = t * t;
    return t * (c1 + t2 * (c3 + t2 * (c5 + t2 * c7)));
  };
  const float ax = std::fabs(x), ay = std::fabs(y);
  float a = ax >= ay ? p(ay / (ax + eps)) : 90.0f - p(ax / (ay + eps));
  if (x < 0.0f) a = 180.0f - a;
  if (y < 0.0f) a = 360.0f - a;
  return a;
}

int SxDownsample121_u8(const uint8_t* src, int rows, int cols, uint8_t* dst, int dstRows, int dstCols, int step) {
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || dstRows < 1 || dstCols < 1 || step < 1) return -1;
  const int64_t S = step, Rn = rows, Cn = cols;
  // With a margin of S >= 1 on each side, the 3 x 3 neighbourhood of an interior sample stays
  // inside the source.
  const bool interior = S < Rn - S && S < Cn - S;
  // Every index written must lie inside the destination, whatever the step.
  const int64_t lastRow = (Rn - 1) / S * S, lastCol = (Cn - 1) / S * S;
  if (lastRow / 2 >= dstRows || lastCol / 2 >= dstCols) return -1;
  // This is the column of the last interior sample: Cn = 10 and S = 2 end at x = 6, which lands in
  // column 3.
  if (interior && 1 + ((Cn - S - 1) / S * S - S) / S >= dstCols) return -1;

  const size_t C = static_cast<size_t>(cols), D = static_cast<size_t>(dstCols);
  const auto in = [&](int64_t y, int64_t x) -> int { return src[static_cast<size_t>(y) * C + static_cast<size_t>(x)]; };
  const auto out = [&](int64_t y, int64_t x) -> uint8_t& {
    return dst[static_cast<size_t>(y) * D + static_cast<size_t>(x)];
  };
  for (int64_t c = 0; c < Rn; c += S) {
    out(c / 2, 0) = static_cast<uint8_t>(in(c, 0));
    out(c / 2, dstCols - 1) = static_cast<uint8_t>(in(c, Cn - 1));
  }
  // Runs after the side columns, so it wins where both write a corner: with 10 source and 5
  // destination columns, the top right takes source column 8, not 9.
  for (int64_t o = 0; o < Cn; o += S) {
    out(0, o / 2) = static_cast<uint8_t>(in(0, o));
    out(dstRows - 1, o / 2) = static_cast<uint8_t>(in(Rn - 1, o));
  }
  if (!interior) return 0;
  for (int64_t c = S; c < Rn - S; c += S)
    for (int64_t x = S; x < Cn - S; x += S) {
      const int corners = in(c - 1, x - 1) + in(c - 1, x + 1) + in(c + 1, x - 1) + in(c + 1, x + 1);
      const int edges = in(c - 1, x) + in(c + 1, x) + in(c, x - 1) + in(c, x + 1);
      // The weights add up to 16, so the shift by 4 normalises, rounding down, and 255 stays 255.
      out(c / 2, 1 + (x - S) / S) = static_cast<uint8_t>((corners + 2 * edges + 4 * in(c, x)) >> 4);
    }
  return 0;
}

// Border entries are not written and keep what the caller put there.
int SxGradDoubleAngle_u8(const uint8_t* src, int rows, int cols, int32_t* sinOut, int32_t* cosOut) {
  if (rows < 1 || cols < 1 || src == nullptr || sinOut == nullptr || cosOut == nullptr) return -1;
  const size_t C = static_cast<size_t>(cols);
  for (int y = 1; y + 1 < rows; ++y)
    for (int x = 1; x + 1 < cols; ++x) {
      int32_t gx = 0, gy = 0;
      sx_sobel(src, C, y, x, &gx, &gy);
      const size_t i = static_cast<size_t>(y) * C + static_cast<size_t>(x);
      // Squaring gx + i*gy doubles its angle, so opposite gradients agree instead of cancelling
      // when summed: (3, 4) and (-3, -4) both give 24 and -7.
      sinOut[i] = 2 * gx * gy;
      cosOut[i] = gx * gx - gy * gy;
    }
  return 0;
}

int SxOrientationField2x_u8(const uint8_t* src, int rows, int cols, uint8_t* dst, int dstRows, int dstStride,
                            int radius) {
  if (dstStride < 1 || dstRows < 1 || dst == nullptr || src == nullptr || rows < 1 || cols < 1 || radius < 1) return -1;
  if (dstRows < 2 * static_cast<int64_t>(rows) || dstStride < 2 * static_cast<int64_t>(cols)) return -1;
  const int64_t win = 2 * static_cast<int64_t>(radius) + 1;
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (win > INT32_MAX || !SxBlockFits<int32_t>(count)) return -1;
  SxWorkBlock<int32_t> A(count);
  SxWorkBlock<int32_t> B(count);
  if (!A || !B) return -2;
  SxGradDoubleAngle_u8(src, rows, cols, A.get(), B.get());
  // Sums serve as well as means, since the angle depends only on the ratio of the two planes.
  if (SxBoxSum_s32(A.get(), rows, cols, static_cast<int>(win), A.get()) != 0 ||
      SxBoxSum_s32(B.get(), rows, cols, static_cast<int>(win), B.get()) != 0)
    return -3;
  const size_t C = static_cast<size_t>(cols), stride = static_cast<size_t>(dstStride);
  for (size_t y = 0; y < static_cast<size_t>(rows); ++y)
    for (size_t x = 0; x < C; ++x) {
      const float theta =
          SxFastAtan2Deg(static_cast<float>(A.get()[y * C + x]), static_cast<float>(B.get()[y * C + x]));
      // Halving undoes the doubled angle and 0.5 rounds: theta = 90 gives k = 45 and ridge 135. k
      // = 180 maps to 90, just as k = 0 does.
      const auto o = static_cast<uint8_t>(ridge_of(static_cast<int>(static_cast<double>(theta) * 0.5 + 0.5)));
      uint8_t* top = dst + 2 * y * stride + 2 * x;
      top[0] = top[1] = top[stride] = top[stride + 1] = o;
    }
  return 0;
}

int SxOrientationField_u16(const uint16_t* src, int rows, int cols, int ksize, int sigma, uint16_t* dst) {
  // ksize | 1 lets both 18 and 19 through.
  if (src == nullptr || dst == nullptr || rows < 1 || cols < 1 || (ksize | 1) != kOrientTaps) return -1;
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<uint16_t>(count)) return -1;
  SxWorkBlock<uint16_t> Gxx(count);
  SxWorkBlock<uint16_t> Gyy(count);
  SxWorkBlock<uint16_t> Gxy(count);
  if (!Gxx || !Gyy || !Gxy) return -2;
  const size_t C = static_cast<size_t>(cols), n = static_cast<size_t>(count);
  const auto in = [&](int y, int x) -> int64_t { return src[static_cast<size_t>(y) * C + static_cast<size_t>(x)]; };
  for (int y = 1; y + 1 < rows; ++y)
    for (int x = 1; x + 1 < cols; ++x) {
      // Differences have to stay within 255 either way: 255^2 = 65025 fits the 16-bit planes,
      // while 256^2 wraps to 0.
      const int64_t gx = in(y, x + 1) - in(y, x - 1), gy = in(y + 1, x) - in(y - 1, x);
      const size_t i = static_cast<size_t>(y) * C + static_cast<size_t>(x);
      // 255^2 + 1 keeps the product of 8-bit differences within 0..65025.
      Gxx.get()[i] = static_cast<uint16_t>(gx * gx);
      Gyy.get()[i] = static_cast<uint16_t>(gy * gy);
      // The offset makes the signed product storable without a sign: -65025 becomes 0, 0 becomes
      // 32513 and 65025 stays 65025.
      Gxy.get()[i] = static_cast<uint16_t>((gx * gy + 65026) >> 1);
    }
  for (uint16_t* m : {Gxx.get(), Gyy.get(), Gxy.get()})
    if (SxGaussFilter_u16(m, rows, cols, ksize, static_cast<float>(sigma), gOrientGaussKernel, m) != 0) return -3;
  // src is no longer read from here on, so dst may be the same buffer.
  for (size_t i = 0; i < n; ++i) {
    // Undoes the offset to within 1, then doubles: a product of 100 is stored as 32563, comes back
    // as 101 and gives Y = 202.
    const auto Y = static_cast<float>(2 * (2 * static_cast<int32_t>(Gxy.get()[i]) - 65025));
    const auto X = static_cast<float>(static_cast<int32_t>(Gxx.get()[i]) - static_cast<int32_t>(Gyy.get()[i]));
    const int k = static_cast<int>(SxFastAtan2Deg(Y, X) * 0.5f + 0.5f);
    dst[i] = static_cast<uint16_t>(std::min(ridge_of(k), 179));
  }
  return 0;
}
