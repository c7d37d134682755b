// An SxSafeAlloc block that one routine hands to another: freed when its
// last holder leaves scope, released to whoever keeps it for good. Internal
// to the SxMatchCheck sources.
#pragma once
#include <cstdint>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"

template <typename T>
class sx_owned {
 public:
  sx_owned() = default;
  explicit sx_owned(T* p) : p_(p) {}
  sx_owned(sx_owned&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  sx_owned& operator=(sx_owned&& o) noexcept {
    if (this != &o) {
      SxSafeFree(p_);
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~sx_owned() { SxSafeFree(p_); }
  sx_owned(const sx_owned&) = delete;
  sx_owned& operator=(const sx_owned&) = delete;

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* release() {
    T* p = p_;
    p_ = nullptr;
    return p;
  }

 private:
  T* p_ = nullptr;
};

// A zero-filled block of count elements, empty when the heap refuses (the
// allocator's record) or count does not fit one block.
template <typename T>
sx_owned<T> sx_alloc_owned(int64_t count) {
  if (!SxBlockFits<T>(count)) return sx_owned<T>();
  return sx_owned<T>(static_cast<T*>(SxSafeAlloc(static_cast<int>(static_cast<size_t>(count) * sizeof(T)))));
}
