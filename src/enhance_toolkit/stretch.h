// The stretch of a float plane back into bytes that the profile and local
// contrast filters end with. Internal to the enhancement toolkit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "SxImgProc/image_access.h"

namespace enh_detail {

// How the stretch's scale is formed from the plane's range w = hi - lo.
enum class stretch_scale {
  quotient,    // outMax / w
  reciprocal,  // (1 / w) * outMax
};

// dst[i] = trunc(scale * (v[i] - lo)) in single precision, lo and hi the
// extremes of the n >= 1 values (both start at v[0], every value tested
// against both), the scale 0 when hi - lo is below 1e-6 (so a flat plane
// gives 0). Values that are not numbers come out as 0.
inline void stretch_to_u8(const float* v, size_t n, float outMax, stretch_scale form, uint8_t* dst) {
  float lo = v[0], hi = v[0];
  for (size_t i = 0; i < n; ++i) {
    if (v[i] < lo) lo = v[i];
    if (v[i] > hi) hi = v[i];
  }
  const float w = hi - lo;
  float scale = 0.0f;
  if (!(static_cast<double>(w) < 1e-6)) scale = form == stretch_scale::quotient ? outMax / w : (1.0f / w) * outMax;
  for (size_t i = 0; i < n; ++i) dst[i] = sx_trunc_u8(scale * (v[i] - lo));
}

}  // namespace enh_detail
