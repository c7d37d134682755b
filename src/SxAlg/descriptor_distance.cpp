// The descriptor stage's inner loop: 256-bit Hamming distances of one
// sample descriptor against a run of template features. It is most of a
// two-template match, so the bit count uses what the target has: NEON's
// byte counts on Arm (this file is built with NEON there), the popcnt
// instruction on x86-64 (built with it), 64-bit words elsewhere.
#include <algorithm>
#include <bit>
#include <cstring>

#include "SxAlg/match_internal.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace {

#if defined(__ARM_NEON)
// One descriptor held in two registers.
struct probe {
  uint8x16_t a0, a1;
  explicit probe(const uint8_t* d) : a0(vld1q_u8(d)), a1(vld1q_u8(d + 16)) {}
  // Per byte lane, the differing bits against the 32 bytes at b: at most 16
  // a lane, no overflow.
  uint8x16_t lane_counts(const uint8_t* b) const {
    return vaddq_u8(vcntq_u8(veorq_u8(a0, vld1q_u8(b))), vcntq_u8(veorq_u8(a1, vld1q_u8(b + 16))));
  }
  int distance(const uint8_t* b) const {
    const uint64x2_t s = vpaddlq_u32(vpaddlq_u16(vpaddlq_u8(lane_counts(b))));
    return static_cast<int>(vgetq_lane_u64(s, 0) + vgetq_lane_u64(s, 1));
  }
  // The distances of f[0..3], sharing the final sums, and the least of them.
  int distances4(const ST_Feature* f, uint16_t* d) const {
    // Pairwise byte sums: at most 32 a lane, then 64, then 128 with two
    // lanes a feature; their widening sum is the four distances in order.
    uint8x8_t x[4];
    for (int k = 0; k < 4; ++k) {
      const uint8x16_t c = lane_counts(f[k].descr);
      x[k] = vpadd_u8(vget_low_u8(c), vget_high_u8(c));
    }
    const uint16x4_t all = vpaddl_u8(vpadd_u8(vpadd_u8(x[0], x[1]), vpadd_u8(x[2], x[3])));
    vst1_u16(d, all);
    uint16x4_t least = vpmin_u16(all, all);
    least = vpmin_u16(least, least);
    return vget_lane_u16(least, 0);
  }
};
#else
inline uint64_t word(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
// One descriptor as four 64-bit words.
struct probe {
  uint64_t a[4];
  explicit probe(const uint8_t* d) : a{word(d), word(d + 8), word(d + 16), word(d + 24)} {}
  int distance(const uint8_t* b) const {
    return std::popcount(a[0] ^ word(b)) + std::popcount(a[1] ^ word(b + 8)) + std::popcount(a[2] ^ word(b + 16)) +
           std::popcount(a[3] ^ word(b + 24));
  }
  // The distances of f[0..3] and the least of them.
  int distances4(const ST_Feature* f, uint16_t* d) const {
    for (int k = 0; k < 4; ++k) d[k] = static_cast<uint16_t>(distance(f[k].descr));
    return std::min(std::min(d[0], d[1]), std::min(d[2], d[3]));
  }
};
#endif

}  // namespace

int16_t SxBinDescriptorSimilarity(const uint8_t* a, const uint8_t* b) {
  return static_cast<int16_t>(256 - probe(a).distance(b));
}

void SxDescriptorBestTwo(const uint8_t* descr, const ST_Feature* set, int n, int* best, int* bestIdx, int* second) {
  int b = -1, bi = -1, s = -1;
  const probe p(descr);
  // In array order, as each similarity comes.
  const auto take = [&](int v, int i) {
    if (v > b) {
      s = b;
      b = v;
      bi = i;
    } else if (v > s) {
      s = v;
    }
  };
  int i = 0;
  // Four at a time: when none of them beats the runner-up (which is at most
  // the best), none changes anything.
  for (; i + 4 <= n; i += 4) {
    uint16_t d[4];
    if (256 - p.distances4(set + i, d) <= s) continue;
    for (int k = 0; k < 4; ++k) take(256 - d[k], i + k);
  }
  for (; i < n; ++i) take(256 - p.distance(set[i].descr), i);
  *best = b;
  *bestIdx = bi;
  *second = s;
}
