// Working blocks of one filter call: typed SxSafeAlloc blocks that go back to
// the heap when the holder leaves scope, so every return path releases them.
// Internal to the library's image modules.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SxImgProc.h"

// True when count elements of T fit one SxSafeAlloc block (a byte size of at
// most INT32_MAX); filters test their buffer sizes with it before allocating.
template <typename T>
constexpr bool SxBlockFits(int64_t count) {
  return count >= 0 && static_cast<uint64_t>(count) <= static_cast<uint64_t>(INT32_MAX) / sizeof(T);
}

// SxCreateImage without clearing the pixels (the same checks, records and
// allocations), for an image whose every pixel is written before any is
// read: the working images of the pyramids and the smoothing passes.
ST_Image* sx_create_image_unfilled(const ST_Size* size, int depth);

// Whether a work block is cleared before it goes back to the heap (the
// stretch toolkit leaves no image data behind in freed memory).
enum class SxWipe : uint8_t { no, on_release };

// One zero-filled block of count elements of T, or empty when the heap refuses
// (the allocator has then written its record) or count does not fit.
template <typename T>
class SxWorkBlock {
 public:
  explicit SxWorkBlock(int64_t count, SxWipe wipe = SxWipe::no)
      : bytes_(SxBlockFits<T>(count) ? static_cast<size_t>(count) * sizeof(T) : 0),
        p_(SxBlockFits<T>(count) ? static_cast<T*>(SxSafeAlloc(static_cast<int>(bytes_))) : nullptr),
        wipe_(wipe) {}
  ~SxWorkBlock() {
    if (p_ != nullptr && wipe_ == SxWipe::on_release) {
      std::memset(static_cast<void*>(p_), 0, bytes_);
      // Keeps the clearing from being dropped as a store to memory about to be freed.
      __asm__ __volatile__("" : : "r"(p_) : "memory");
    }
    SxSafeFree(p_);
  }
  SxWorkBlock(const SxWorkBlock&) = delete;
  SxWorkBlock& operator=(const SxWorkBlock&) = delete;

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  size_t bytes_;
  T* p_;
  SxWipe wipe_;
};
