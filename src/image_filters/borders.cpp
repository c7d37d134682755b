// Border index modes and reflect padding.
#define SX_LOG_FILE "../src/image_filters"
#include "SxLog.h"
#include "image_filters.h"

// Maps position p on an axis of len samples to the index to read, or -1 when no sample stands
// there (empty axis, or constant mode outside the image). A p inside 0..len-1 comes back unchanged
// in each mode.
int SxBorderIndex(int p, int len, int mode) {
  if (len < 1) return -1;
  if (static_cast<unsigned>(p) < static_cast<unsigned>(len)) return p;
  // Worked in 64 bits so that p near the int limits cannot overflow; the
  // mirror modes fold by their period instead of looping.
  const int64_t n = len;
  // The % operator keeps the sign of v, so m is added before the second %: -1 with period 8 gives
  // 7.
  const auto mod = [](int64_t v, int64_t m) { return ((v % m) + m) % m; };
  switch (mode) {
    case BORDER_MODE_CONSTANT:
      return -1;
    case BORDER_MODE_REPLICATE:
      return p < 0 ? 0 : len - 1;
    case BORDER_MODE_REFLECT: {
      const int64_t q = mod(p, 2 * n);
      // The edge sample repeats: with len 4, p = -1 folds to 7 and gives 0, p = 4 gives 3.
      return static_cast<int>(q < n ? q : 2 * n - 1 - q);
    }
    case BORDER_MODE_WRAP:
      return static_cast<int>(mod(p, n));
    case BORDER_MODE_REFLECT101: {
      // One sample would make the period 0, and % by 0 is undefined.
      if (len == 1) return 0;
      const int64_t q = mod(p, 2 * n - 2);
      // The edge sample is not repeated: with len 4, p = -1 folds to 5 and gives 1, p = 4 gives 2.
      return static_cast<int>(q < n ? q : 2 * n - 2 - q);
    }
    default:
      return p;
  }
}

void SxPadImage_u8(const uint8_t* src, int rows, int cols, int padRows, int padCols, uint8_t* dst) {
  if (SxBorderFill(src, rows, cols, padRows, padCols, dst, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT) != 0) {
    SX_LOGE_CHECK("bad arguments, rows = %d, cols = %d, padRows = %d, padCols = %d", rows, cols, padRows, padCols);
  }
}

void SxPadImage_s32(const int32_t* src, int rows, int cols, int padRows, int padCols, int32_t* dst, int fill) {
  const int mode = fill >= 1 ? BORDER_MODE_REFLECT : SX_BORDER_KEEP;
  if (SxBorderFill(src, rows, cols, padRows, padCols, dst, mode, mode) != 0) {
    SX_LOGE_CHECK("bad arguments, rows = %d, cols = %d, padRows = %d, padCols = %d", rows, cols, padRows, padCols);
  }
}
