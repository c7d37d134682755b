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

// SxSafeAlloc without clearing the block (the same checks, records and
// allocation), for a block whose every byte read is written first.
void* sx_safe_alloc_unfilled(int size);

// Whether a work block is cleared before it goes back to the heap (the
// stretch toolkit leaves no image data behind in freed memory).
enum class SxWipe : uint8_t { no, on_release };

// Whether a work block comes zero-filled, or as the heap hands it out (for a
// block whose every element is written before it is read).
enum class SxFill : uint8_t { zero, none };

// One block of count elements of T (zero-filled unless asked otherwise), or
// empty when the heap refuses (the allocator has then written its record) or
// count does not fit.
template <typename T>
class SxWorkBlock {
 public:
  explicit SxWorkBlock(int64_t count, SxWipe wipe = SxWipe::no) : SxWorkBlock(count, SxFill::zero, wipe) {}
  SxWorkBlock(int64_t count, SxFill fill, SxWipe wipe = SxWipe::no)
      : bytes_(SxBlockFits<T>(count) ? static_cast<size_t>(count) * sizeof(T) : 0),
        p_(SxBlockFits<T>(count) ? static_cast<T*>(fill == SxFill::zero ? SxSafeAlloc(static_cast<int>(bytes_))
                                                                         : sx_safe_alloc_unfilled(static_cast<int>(bytes_)))
                                 : nullptr),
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
