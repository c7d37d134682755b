// Bilinear resizing in Q12 fixed point.
#define SX_LOG_FILE "../src/image_filters"
#include <cstdint>

#include "image_filters.h"

namespace {

// Where one destination index samples the source: the base index, the one
// after it (the same index for a source of one line) and their Q12 weights.
struct tap2 {
  int base, next;
  uint32_t w0, w1;
};

tap2 sample(int i, int srcLen, int dstLen) {
  // Worked in 64 bits: the Q12 numerator leaves 32 bits for large images.
  const int64_t c = static_cast<int64_t>(srcLen) * (4096 * static_cast<int64_t>(i) + 2048) / dstLen - 2048;
  const int last = srcLen >= 2 ? srcLen - 2 : 0;
  tap2 t{};
  if (c < 0) {
    t = {0, 0, 4096, 0};
  } else if ((c >> 12) > last) {
    t = {last, 0, 0, 4096};
  } else {
    const auto f = static_cast<uint32_t>(c & 4095);
    t = {static_cast<int>(c >> 12), 0, 4096 - f, f};
  }
  t.next = t.base + 1 < srcLen ? t.base + 1 : t.base;
  return t;
}

template <typename P, typename Acc>
void bilinear(const P* src, int srcRows, int srcCols, P* dst, int dstRows, int dstCols) {
  if (src == nullptr || dst == nullptr || srcRows < 1 || srcCols < 1 || dstRows < 1 || dstCols < 1) return;
  const size_t S = static_cast<size_t>(srcCols);
  for (int i = 0; i < dstRows; ++i) {
    const tap2 v = sample(i, srcRows, dstRows);
    const P* r0 = src + static_cast<size_t>(v.base) * S;
    const P* r1 = src + static_cast<size_t>(v.next) * S;
    P* out = dst + static_cast<size_t>(i) * static_cast<size_t>(dstCols);
    for (int j = 0; j < dstCols; ++j) {
      const tap2 h = sample(j, srcCols, dstCols);
      const Acc left = static_cast<Acc>(v.w0) * r0[h.base] + static_cast<Acc>(v.w1) * r1[h.base];
      const Acc right = static_cast<Acc>(v.w0) * r0[h.next] + static_cast<Acc>(v.w1) * r1[h.next];
      out[j] = static_cast<P>((static_cast<Acc>(h.w0) * left + static_cast<Acc>(h.w1) * right + 0x800000u) >> 24);
    }
  }
}

}  // namespace

void SxBilinearResize_u8(const uint8_t* src, int srcRows, int srcCols, uint8_t* dst, int dstRows, int dstCols) {
  bilinear<uint8_t, uint32_t>(src, srcRows, srcCols, dst, dstRows, dstCols);
}

void SxBilinearResize_u16(const uint16_t* src, int srcRows, int srcCols, uint16_t* dst, int dstRows, int dstCols) {
  bilinear<uint16_t, uint64_t>(src, srcRows, srcCols, dst, dstRows, dstCols);
}
