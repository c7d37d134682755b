// Box means from an integral table, and windowed minima and maxima.
#define SX_LOG_FILE "../src/image_filters"
#include <algorithm>
#include <cmath>
#include <limits>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "image_filters.h"
#include "image_filters/reflect_s32.h"

namespace {

// floor(v) into D: saturated to D's range (the mean of an integer map can
// reach 2^31 in single precision).
template <typename D>
D store_floor(double v) {
  constexpr double lo = static_cast<double>(std::numeric_limits<D>::min());
  constexpr double hi = static_cast<double>(std::numeric_limits<D>::max());
  const double f = std::floor(v);
  // Written as a negation so that NaN, which fails the comparison, also ends here and gives the
  // minimum instead of reaching an undefined cast.
  if (!(f >= lo)) return std::numeric_limits<D>::min();
  if (f >= hi) return std::numeric_limits<D>::max();
  return static_cast<D>(f);
}

// Arguments every window filter refuses.
bool bad_window_args(const void* src, const void* dst, int cols, int rows, int rx, int ry) {
  // Zero sizes pass this test; the filters return 0 for them right afterwards, with nothing
  // written.
  return src == nullptr || dst == nullptr || cols < 0 || rows < 0 || rx < 0 || ry < 0;
}

// Rounded box mean over a reflect-padded 32-bit copy. Each window sum comes from four entries of
// an integral table, so the work per pixel does not grow with the radii. The source is read only
// while the copy is filled, so dst may be src when both have the same pixel type.
template <typename S, typename D>
int box_filter(const S* src, int cols, int rows, int rx, int ry, D* dst) {
  if (bad_window_args(src, dst, cols, rows, rx, ry)) return -1;
  if (rows == 0 || cols == 0) return 0;
  const int64_t W = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(rx);
  const int64_t H = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(ry);
  if (!SxBlockFits<int32_t>((W + 1) * (H + 1))) return -1;

  // Both blocks are asked for before either is tested.
  SxWorkBlock<int32_t> padded(W * H);
  SxWorkBlock<int32_t> table((W + 1) * (H + 1));
  if (!padded || !table) return -1;
  const int w = static_cast<int>(W), h = static_cast<int>(H);
  // The fill takes rows before columns and ry before rx, the reverse of this function's own order;
  // swapping them would pad the wrong axes.
  const int filled = SxReflectFill_s32(src, rows, cols, ry, rx, padded.get());
  if (filled != 0) return filled;
  SxIntegralImageNoClear_s32(padded.get(), w, h, table.get());

  const size_t stride = static_cast<size_t>(w) + 1;
  // Read as unsigned because large images can carry the running totals past 32 bits, and only
  // unsigned subtraction is defined when it wraps.
  const auto* T = reinterpret_cast<const uint32_t*>(table.get());
  const float area = static_cast<float>((2 * rx + 1) * (2 * ry + 1));
  for (int y = 0; y < rows; ++y) {
    const uint32_t* top = T + static_cast<size_t>(y) * stride;
    // Table rows y and y + 2ry + 1 enclose padded rows y..y + 2ry. Padding moved source row y down
    // by ry, so that band is centred on it. The columns work the same way with rx.
    const uint32_t* bottom = T + (static_cast<size_t>(y) + 2 * static_cast<size_t>(ry) + 1) * stride;
    D* out = dst + static_cast<size_t>(y) * static_cast<size_t>(cols);
    for (int x = 0; x < cols; ++x) {
      const size_t right = static_cast<size_t>(x) + 2 * static_cast<size_t>(rx) + 1;
      // Wrapping differences: exact whenever the true window sum fits 32 bits.
      const auto sum = static_cast<int32_t>(bottom[right] - top[right] - bottom[x] + top[x]);
      // Single precision holds integers exactly up to 2^24; larger sums may be rounded before the
      // division.
      const float mean = static_cast<float>(sum) / area;
      // Adding 0.5 before the floor rounds halves upward for both signs: 2.5 gives 3, -2.5 gives
      // -2.
      out[x] = store_floor<D>(static_cast<double>(mean) + 0.5);
    }
  }
  return 0;
}

}  // namespace

int SxBoxFilter_s32(const int32_t* src, int cols, int rows, int rx, int ry, int32_t* dst) {
  return box_filter(src, cols, rows, rx, ry, dst);
}

// Samples are 32-bit integers on both sides here too; only the means inside are float.
int SxBoxFilter_f32(const int32_t* src, int rowLength, int rowCount, int rx, int ry, int32_t* dst) {
  return SxBoxFilter_s32(src, rowLength, rowCount, rx, ry, dst);
}

int SxBoxFilter_u8(const uint8_t* src, int cols, int rows, int rx, int ry, uint8_t* dst) {
  return box_filter(src, cols, rows, rx, ry, dst);
}

int SxBoxFilter_u16(const uint16_t* src, int cols, int rows, int rx, int ry, uint16_t* dst) {
  return box_filter(src, cols, rows, rx, ry, dst);
}

// Scans the whole window in a mirror-padded copy for each pixel, so the cost grows with (2rx +
// 1)(2ry + 1). Either output may be null and is then skipped. The maximum comes first in the
// argument list, unlike in SxMinMaxFilter_u16.
int SxMinMaxFilter_u8(const uint8_t* src, int cols, int rows, int rx, int ry, uint8_t* dstMax, uint8_t* dstMin) {
  // src stands in for the output argument because null outputs are allowed here.
  if (bad_window_args(src, src, cols, rows, rx, ry)) return -1;
  if (rows == 0 || cols == 0) return 0;
  const int64_t W = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(rx);
  const int64_t H = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(ry);
  if (!SxBlockFits<uint8_t>(W * H)) return -1;
  SxWorkBlock<uint8_t> padded(W * H);
  if (!padded) return -1;
  const int filled = SxMirrorFill_u8(src, rows, cols, ry, rx, padded.get());
  if (filled != 0) return filled;

  const size_t w = static_cast<size_t>(W);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // Top left corner of the window, not its centre: the padding already shifts source pixel (y,
      // x) to (y + ry, x + rx).
      const uint8_t* win = padded.get() + static_cast<size_t>(y) * w + static_cast<size_t>(x);
      uint8_t lo = win[0], hi = win[0];
      for (int i = 0; i <= 2 * ry; ++i) {
        const uint8_t* row = win + static_cast<size_t>(i) * w;
        for (int j = 0; j <= 2 * rx; ++j) {
          lo = std::min(lo, row[j]);
          hi = std::max(hi, row[j]);
        }
      }
      const size_t at = static_cast<size_t>(y) * static_cast<size_t>(cols) + static_cast<size_t>(x);
      if (dstMax != nullptr) dstMax[at] = hi;
      if (dstMin != nullptr) dstMin[at] = lo;
    }
  return 0;
}

// Works in two passes, since the extreme of a rectangle is the extreme of its row extremes: first
// along each row into rowMin and rowMax, then down the columns of those. Windows are clipped at
// the image edges instead of padded. The source is fully read before any output is written, so an
// output may be src.
int SxMinMaxFilter_u16(const uint16_t* src, int rows, int cols, int r, uint16_t* dstMin, uint16_t* dstMax) {
  if (dstMin == nullptr || dstMax == nullptr || bad_window_args(src, src, cols, rows, r, r)) return -1;
  if (rows == 0 || cols == 0) return 0;
  const int64_t n = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<uint16_t>(n)) return -1;
  SxWorkBlock<uint16_t> rowMin(n);
  SxWorkBlock<uint16_t> rowMax(n);
  if (!rowMin || !rowMax) return -1;

  // The window clipped to 0..len-1 around p (r may exceed the image).
  const auto span = [r](int p, int len, int* first, int* last) {
    *first = p > r ? p - r : 0;
    *last = len - 1 - p > r ? p + r : len - 1;
  };
  const size_t C = static_cast<size_t>(cols);
  for (int y = 0; y < rows; ++y) {
    const uint16_t* s = src + static_cast<size_t>(y) * C;
    for (int x = 0; x < cols; ++x) {
      int a = 0, b = 0;
      // With cols 5, r 2 and x 1 the window is 0..3. span compares before it adds, so p + r is
      // formed only when it stays inside the axis and a huge r cannot overflow.
      span(x, cols, &a, &b);
      // The end is exclusive, hence b + 1. The range holds at least x itself, so both iterators
      // can be dereferenced.
      const auto [lo, hi] = std::minmax_element(s + a, s + b + 1);
      rowMin.get()[static_cast<size_t>(y) * C + static_cast<size_t>(x)] = *lo;
      rowMax.get()[static_cast<size_t>(y) * C + static_cast<size_t>(x)] = *hi;
    }
  }
  for (int y = 0; y < rows; ++y) {
    int a = 0, b = 0;
    span(y, rows, &a, &b);
    for (int x = 0; x < cols; ++x) {
      // The seeds are the opposite ends of the range, so the first row replaces them; a..b
      // contains at least y.
      uint16_t lo = UINT16_MAX, hi = 0;
      for (int i = a; i <= b; ++i) {
        const size_t at = static_cast<size_t>(i) * C + static_cast<size_t>(x);
        lo = std::min(lo, rowMin.get()[at]);
        hi = std::max(hi, rowMax.get()[at]);
      }
      dstMin[static_cast<size_t>(y) * C + static_cast<size_t>(x)] = lo;
      dstMax[static_cast<size_t>(y) * C + static_cast<size_t>(x)] = hi;
    }
  }
  return 0;
}
