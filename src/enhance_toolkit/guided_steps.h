// The working planes and the pass the 16-bit guided enhancement pipelines
// share. Internal to the enhancement toolkit.
#pragma once
#include <cstddef>
#include <cstdint>

#include "SxImgProc/scratch.h"

namespace enh_detail {

// Maps the n values of a plane from [lo, hi] to 0..255, truncated; a range
// below 1 maps everything to 0.
void range_stretch(uint16_t* p, size_t n);

// The planes of one pipeline over n = rows x cols values: three full planes
// (p1, p2, p5) and three half planes of n / 4 values (p3, p4, p6), released
// when the holder leaves scope.
struct guided_planes {
  explicit guided_planes(int64_t n) : p1(n), p2(n), p5(n), p3(n / 4), p4(n / 4), p6(n / 4) {}
  bool ok() const { return p1 && p2 && p5 && p3 && p4 && p6; }

  // The half-resolution guided pass: p1 (values) and p2 (guide), rows x
  // cols, halved into p3 and p4 (rows / 2 x cols / 2), SxGuidedFilter_u16
  // with radius 7 into p6, p6 stretched to 0..255 (images of at least 2 x 2)
  // and resized back into p5. 0; -5 when the guided filter fails (p5
  // untouched).
  int half_pass(int rows, int cols);

  SxWorkBlock<uint16_t> p1, p2, p5, p3, p4, p6;
};

}  // namespace enh_detail
