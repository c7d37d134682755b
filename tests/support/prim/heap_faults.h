// Heap fault hooks for the image primitives' tests, over the platform heap
// controls: count live blocks, fail the nth allocation, shift raw addresses.
#pragma once
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>

#include "trusty_host/control.h"

namespace primkit {

// Remembers the heap's live blocks and allocation count at construction.
class heap_watch {
 public:
  heap_watch()
      : blocks_(trusty::host::heap_live_blocks()),
        bytes_(trusty::host::heap_live_bytes()),
        allocs_(trusty::host::heap_alloc_count()) {}
  // Blocks (bytes) live now beyond those at construction; negative when more
  // were freed than allocated since.
  long new_blocks() const { return static_cast<long>(trusty::host::heap_live_blocks()) - static_cast<long>(blocks_); }
  long new_bytes() const { return static_cast<long>(trusty::host::heap_live_bytes()) - static_cast<long>(bytes_); }
  // Successful allocations since construction.
  uint64_t allocations() const { return trusty::host::heap_alloc_count() - allocs_; }

 private:
  size_t blocks_;
  size_t bytes_;
  uint64_t allocs_;
};

// While in scope the heap hands out blocks whose address ends in nibble.
class low_nibble_scope {
 public:
  explicit low_nibble_scope(unsigned nibble) { trusty::host::heap_set_low_nibble(nibble); }
  ~low_nibble_scope() { trusty::host::heap_set_low_nibble(0); }
  low_nibble_scope(const low_nibble_scope&) = delete;
  low_nibble_scope& operator=(const low_nibble_scope&) = delete;
};

enum class on_fault { must_fail, may_succeed };

// Runs op once without faults, counting its allocations, then once more per
// allocation with exactly that one refused. op() performs the operation,
// releases whatever it produced and returns true when the operation
// succeeded. Passes when the clean run succeeds, every faulted run fails
// (unless may_succeed) and no run leaves a block behind. *count receives the
// number of allocations of the clean run.
template <class Op>
::testing::AssertionResult every_alloc_failure_cleans_up(Op op, on_fault policy = on_fault::must_fail,
                                                         uint64_t* count = nullptr) {
  uint64_t n = 0;
  {
    heap_watch w;
    if (!op()) return ::testing::AssertionFailure() << "the operation fails without any fault";
    n = w.allocations();
    if (w.new_blocks() != 0) return ::testing::AssertionFailure() << "the clean run leaves " << w.new_blocks() << " blocks";
  }
  if (count != nullptr) *count = n;
  for (uint64_t k = 1; k <= n; ++k) {
    heap_watch w;
    trusty::host::heap_fail_nth(k);
    const bool ok = op();
    trusty::host::heap_fail_nth(0);
    if (ok && policy == on_fault::must_fail)
      return ::testing::AssertionFailure() << "succeeds although allocation " << k << " of " << n << " failed";
    if (w.new_blocks() != 0)
      return ::testing::AssertionFailure() << "allocation " << k << " of " << n << " failing leaves " << w.new_blocks()
                                           << " blocks";
  }
  return ::testing::AssertionSuccess();
}

}  // namespace primkit
