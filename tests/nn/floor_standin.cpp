// Stand-in for the primitives' SxFloor while the rounding helpers are not
// on this branch. Weak: the library's own definition takes over when its
// object is linked. Remove once SxFloor is in src/.
#include <cmath>
#include <cstdint>

__attribute__((weak)) int SxFloor(float x) {
  const float f = std::floor(x);
  if (!(f >= -2147483648.0f)) return INT32_MIN;  // NaN too
  if (f >= 2147483648.0f) return INT32_MAX;
  return static_cast<int>(f);
}
