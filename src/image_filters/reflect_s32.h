// The reflect fill (edge repeated) that widens a source of any of the
// filters' pixel types into their padded 32-bit work copy. Internal.
#pragma once
#include <cstdint>

#include "SxImgProc.h"

inline int SxReflectFill_s32(const int32_t* s, int rows, int cols, int padRows, int padCols, int32_t* d) {
  return SxMirrorFill_s32(s, rows, cols, padRows, padCols, d);
}
inline int SxReflectFill_s32(const uint8_t* s, int rows, int cols, int padRows, int padCols, int32_t* d) {
  return SxMirrorFill_u8s32(s, rows, cols, padRows, padCols, d);
}
inline int SxReflectFill_s32(const uint16_t* s, int rows, int cols, int padRows, int padCols, int32_t* d) {
  return SxMirrorFill_u16s32(s, rows, cols, padRows, padCols, d);
}
