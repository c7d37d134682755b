// mx4132 working buffers from the application heap.
#pragma once
#include <cstddef>
#include <cstring>

#include "yk_ta/solution/zoda/util.h"

// A heap block of n elements, zero-filled when taken and again before it
// goes back, on every path. get() is null when the heap had no room.
template <class T>
class mx4132_scratch {
 public:
  explicit mx4132_scratch(size_t n) : n_(n), p_(static_cast<T*>(yk_util_malloc(n * sizeof(T)))) {
    if (p_ != nullptr) std::memset(static_cast<void*>(p_), 0, n_ * sizeof(T));
  }
  ~mx4132_scratch() {
    if (p_ == nullptr) return;
    std::memset(static_cast<void*>(p_), 0, n_ * sizeof(T));
    yk_util_free(p_);
  }
  mx4132_scratch(const mx4132_scratch&) = delete;
  mx4132_scratch& operator=(const mx4132_scratch&) = delete;
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  size_t n_;
  T* p_;
};
