// Border fills and the integral image.
#define SX_LOG_FILE "../src/SxImgProc"
#include "SxImgProc.h"
#include "SxLog.h"
#include "image_filters.h"

// Every fill is SxBorderFill with its rules; a refusal gets one record
// naming the fill.
#define SX_FILL(call, rows, cols, padRows, padCols)                                                       \
  do {                                                                                                    \
    if ((call) != 0) {                                                                                    \
      SX_LOGE_CHECK("bad arguments, rows = %d, cols = %d, padRows = %d, padCols = %d", rows, cols, padRows, \
                    padCols);                                                                             \
      return -1;                                                                                          \
    }                                                                                                     \
    return 0;                                                                                             \
  } while (0)

// Both mode arguments are BORDER_MODE_REFLECT. SX_FILL holds the return statements, 0 on success
// and -1 after the log record, so a statement added below it would never run.
int SxMirrorFill_u8(const uint8_t* src, int rows, int cols, int padRows, int padCols, uint8_t* dst) {
  SX_FILL(SxBorderFill(src, rows, cols, padRows, padCols, dst, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT), rows, cols,
          padRows, padCols);
}

int SxMirrorFill_s32(const int32_t* src, int rows, int cols, int padRows, int padCols, int32_t* dst) {
  SX_FILL(SxBorderFill(src, rows, cols, padRows, padCols, dst, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT), rows, cols,
          padRows, padCols);
}

// Source and destination element types differ: 8-bit samples land in an int32_t buffer, so the
// caller must size dst by the wider type.
int SxMirrorFill_u8s32(const uint8_t* src, int rows, int cols, int padRows, int padCols, int32_t* dst) {
  SX_FILL(SxBorderFill(src, rows, cols, padRows, padCols, dst, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT), rows, cols,
          padRows, padCols);
}

int SxMirrorFill_u16s32(const uint16_t* src, int rows, int cols, int padRows, int padCols, int32_t* dst) {
  SX_FILL(SxBorderFill(src, rows, cols, padRows, padCols, dst, BORDER_MODE_REFLECT, BORDER_MODE_REFLECT), rows, cols,
          padRows, padCols);
}

int SxReplicateFill_u8(const uint8_t* src, int rows, int cols, int padRows, int padCols, uint8_t* dst) {
  SX_FILL(SxBorderFill(src, rows, cols, padRows, padCols, dst, BORDER_MODE_REPLICATE, BORDER_MODE_REPLICATE), rows,
          cols, padRows, padCols);
}

// padCols comes before padRows here, the reverse of the other fills, and the call below restores
// the usual order. Both are plain ints, so a swapped pair compiles silently.
int SxRowReplicateFill_u16(const uint16_t* src, int rows, int cols, int padCols, int padRows, uint16_t* dst) {
  SX_FILL(SxBorderFill(src, rows, cols, padRows, padCols, dst, BORDER_MODE_REPLICATE, SX_BORDER_KEEP), rows, cols,
          padRows, padCols);
}

// Builds a summed-area table of (rows + 1) by (cols + 1) entries; note that cols precedes rows.
// Row 0 is read but not written and column 0 is left untouched, so the caller must zero both
// beforehand. Bad arguments leave dst as it was.
void SxIntegralImageNoClear_s32(const int32_t* src, int cols, int rows, int32_t* dst) {
  if (rows < 1 || cols < 1 || src == nullptr || dst == nullptr) return;
  const size_t stride = static_cast<size_t>(cols) + 1;
  // Unsigned sums: the table wraps modulo 2^32 instead of overflowing.
  for (int y = 0; y < rows; ++y) {
    const int32_t* s = src + static_cast<size_t>(y) * static_cast<size_t>(cols);
    const int32_t* above = dst + static_cast<size_t>(y) * stride + 1;
    int32_t* out = dst + (static_cast<size_t>(y) + 1) * stride + 1;
    uint32_t running = 0;
    for (int x = 0; x < cols; ++x) {
      running += static_cast<uint32_t>(s[x]);
      // The entry above covers all earlier rows and running covers this row up to x. For the 2 by
      // 2 source 1, 2, 3, 4 the last entry is 3 + 7 = 10.
      out[x] = static_cast<int32_t>(static_cast<uint32_t>(above[x]) + running);
    }
  }
}
