// The descriptor stage's inner loop: 256-bit Hamming distances of one
// sample descriptor against a run of template features. It is most of a
// two-template match, so the bit count uses what the target has: NEON's
// byte counts on Arm (this file is built with NEON there), the popcnt
// instruction on x86-64 (built with it), 64-bit words elsewhere.
#include <bit>
#include <cstring>

#include "SxAlg/match_internal.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

#if defined(__ARM_NEON)
// The differing bits of a (held in two registers) and the 32 bytes at b.
inline int distance(uint8x16_t a0, uint8x16_t a1, const uint8_t* b) {
  const uint8x16_t x0 = veorq_u8(a0, vld1q_u8(b)), x1 = veorq_u8(a1, vld1q_u8(b + 16));
  // At most 16 per byte lane after the add: no overflow.
  const uint8x16_t c = vaddq_u8(vcntq_u8(x0), vcntq_u8(x1));
  const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(c)));
  return static_cast<int>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
}
#else
inline uint64_t word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
inline int distance(const uint64_t* a, const uint8_t* b) {
  return std::popcount(a[0] ^ word(b)) + std::popcount(a[1] ^ word(b + 8)) + std::popcount(a[2] ^ word(b + 16)) +
         std::popcount(a[3] ^ word(b + 24));
}
#endif

}  // namespace

int16_t SxBinDescriptorSimilarity(const uint8_t* a, const uint8_t* b) {
#if defined(__ARM_NEON)
  return static_cast<int16_t>(256 - distance(vld1q_u8(a), vld1q_u8(a + 16), b));
#else
  const uint64_t w[4] = {word(a), word(a + 8), word(a + 16), word(a + 24)};
  return static_cast<int16_t>(256 - distance(w, b));
#endif
}

void SxDescriptorBestTwo(const uint8_t* descr, const ST_Feature* set, int n, int* best, int* bestIdx, int* second) {
  int b = -1, bi = -1, s = -1;
#if defined(__ARM_NEON)
  const uint8x16_t a0 = vld1q_u8(descr), a1 = vld1q_u8(descr + 16);
#else
  const uint64_t a[4] = {word(descr), word(descr + 8), word(descr + 16), word(descr + 24)};
#endif
  for (int i = 0; i < n; ++i) {
#if defined(__ARM_NEON)
    const int v = 256 - distance(a0, a1, set[i].descr);
#else
    const int v = 256 - distance(a, set[i].descr);
#endif
    if (v > b) {
      s = b;
      b = v;
      bi = i;
    } else if (v > s) {
      s = v;
    }
  }
  *best = b;
  *bestIdx = bi;
  *second = s;
}
