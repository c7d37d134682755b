// Small helpers shared by the quality measures, the texture classifier and
// the speed check: checked float truncation, byte-map counts and the
// valid-area bitmap. Internal to those modules.
#pragma once
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "SxImgProc/scratch.h"

// trunc(v) for values that may be NaN or out of range: NaN gives 0, values
// beyond the int32 range saturate.
template <typename F>
inline int32_t SxTruncChecked(F v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<F>(2147483647.0)) return INT32_MAX;
  if (v <= static_cast<F>(-2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Number of non-zero bytes of map.
inline int32_t SxCountSet(const uint8_t* map, int32_t n) {
  int32_t c = 0;
  for (int32_t i = 0; i < n; ++i) c += map[i] != 0 ? 1 : 0;
  return c;
}

// Number of pixels where both maps are non-zero.
inline int32_t SxCountBoth(const uint8_t* a, const uint8_t* b, int32_t n) {
  int32_t c = 0;
  for (int32_t i = 0; i < n; ++i) c += (a[i] != 0 && b[i] != 0) ? 1 : 0;
  return c;
}

// Sets bit i of a valid-area bitmap (bit i mod 8, least significant first,
// of byte i / 8).
inline void SxBitmapSet(uint8_t* bits, int32_t i) {
  bits[i >> 3] = static_cast<uint8_t>(bits[i >> 3] | (1u << (i & 7)));
}
inline bool SxBitmapTest(const uint8_t* bits, int32_t i) { return ((bits[i >> 3] >> (i & 7)) & 1u) != 0; }

// Bytes of a valid-area bitmap of n pixels: n / 8 + 1.
inline int32_t SxBitmapBytes(int32_t n) { return (n >> 3) + 1; }

// The bitmap a measure sets its bits in: the caller's mask, or (for a null
// mask) a scratch bitmap of n pixels freed with the holder. get() is
// nullptr when the scratch bitmap cannot be allocated.
class SxValidBitmap {
 public:
  SxValidBitmap(uint8_t* mask, int32_t n)
      : scratch_(mask == nullptr ? SxBitmapBytes(n) : -1), bits_(mask != nullptr ? mask : scratch_.get()) {}
  uint8_t* get() const { return bits_; }

 private:
  SxWorkBlock<uint8_t> scratch_;  // empty when the caller passes a mask
  uint8_t* bits_;
};

// ===================== stages shared by the local-mean measures =====================
// Implemented in measures.cpp. Maps are width x height bytes of 0 and 1.

// The most pixels a measure takes: its pixel counters are 16-bit.
inline constexpr int32_t SX_QUALITY_MAX_PIXELS = 65535;

// (part * 100) / whole, 0 when whole is 0.
inline int32_t SxPercentOf(int32_t part, int32_t whole) { return whole == 0 ? 0 : (part * 100) / whole; }

// The finger map F (pixel below 251) of the whole image, *count its pixels
// (counted before the frame is cleared), then F cleared on the top and
// bottom frameRows rows and the left and right frameCols columns; the
// bright maps A (pixel >= M + 5) and B (pixel >= M + 25) inside F, M the
// 11 x 11 box mean. 0, or -3 when the mean buffer cannot be allocated or
// the box mean fails (the maps are then incomplete).
int SxQualityBrightMaps(const uint8_t* image, int width, int height, int frameRows, int frameCols, uint8_t* F,
                        uint8_t* A, uint8_t* B, int32_t* count);

// Closes the finger map in place: 2 x 2 grey dilation, then 5 x 5 erosion.
// 0, or -3 when either fails.
int SxQualityCloseFinger(uint8_t* F, int width, int height);

// The final quality of the types 9 to 11 method from its first quality q0,
// the contrast and the cond (each 0..100): m = (q0 + contrast) / 2, + 15
// when 36 <= m <= 49 and q0 > 50, then - 5 when m > 50 and q0 < 50; a cond
// below 30 gives cond + 5 instead.
inline int32_t SxQualityFinal(int32_t q0, int32_t contrast, int32_t cond) {
  int32_t m = (q0 + contrast) / 2;
  if (m >= 36 && m <= 49 && q0 > 50) m += 15;
  if (m > 50 && q0 < 50) m -= 5;
  return cond < 30 ? cond + 5 : m;
}

// The denominator base of the local-mean qualities: t = 0.35 count in
// single precision; trunc(t) when t > bright, else bright.
int32_t SxQualityBase(int32_t count, int32_t bright);
