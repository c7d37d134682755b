// Working buffers of the frequency-domain routines: SxSafeAlloc blocks that
// go back to SxSafeFree on every path.
#pragma once
#include <climits>
#include <cstdint>
#include <memory>

#include "SxImgProc.h"

namespace dft_detail {

struct safe_free {
  void operator()(void* p) const { SxSafeFree(p); }
};
template <typename T>
using scratch = std::unique_ptr<T[], safe_free>;

// True when count elements of T fit one SxSafeAlloc request.
template <typename T>
constexpr bool fits_alloc(uint64_t count) {
  return count <= static_cast<uint64_t>(INT_MAX) / sizeof(T);
}

// A zero-filled block of count elements (fits_alloc checked by the caller);
// empty when the heap refuses.
template <typename T>
scratch<T> alloc_scratch(uint64_t count) {
  return scratch<T>(static_cast<T*>(SxSafeAlloc(static_cast<int>(count * sizeof(T)))));
}

}  // namespace dft_detail
