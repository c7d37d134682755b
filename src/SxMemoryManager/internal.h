// Helpers shared by the storage, sequence and sort sources. Internal to the
// memory manager.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "SxMemoryManager.h"

namespace sx_mem {

// v (>= 0) rounded down to the piece alignment.
constexpr int32_t align_down(int64_t v) { return static_cast<int32_t>(v & ~static_cast<int64_t>(SX_MEM_ALIGN - 1)); }

// Free bytes of a fresh block of the storage (0 when the block size cannot
// hold more than its header).
inline int32_t fresh_free(const ST_MemStorage* storage) {
  const int64_t f = static_cast<int64_t>(storage->blockSize) - SX_MEM_BLOCK_HEADER;
  return f > 0 ? align_down(f) : 0;
}

// log2(size) for the element sizes 1, 2, 4, 8, 16 and 32, indexed by
// size - 1; -1 for every other size up to 32.
inline constexpr std::array<int8_t, 32> kPow2 = {
    0,  1,  -1, 2,  -1, -1, -1, 3,  -1, -1, -1, -1, -1, -1, -1, 4,
    -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 5,
};

// A byte offset within a block as an element count: a shift for the
// power-of-two sizes, a signed division otherwise.
inline int64_t bytes_to_elems(int64_t bytes, int32_t elemSize) {
  if (elemSize >= 1 && elemSize <= 32 && kPow2[static_cast<size_t>(elemSize - 1)] >= 0)
    return bytes >> kPow2[static_cast<size_t>(elemSize - 1)];
  return bytes / elemSize;
}

// End of the elements of a block.
inline uint8_t* elems_end(const ST_SeqBlock* b, int32_t elemSize) {
  return b->data + static_cast<ptrdiff_t>(b->count) * elemSize;
}

// The block holding element index (0 <= index < total) and the element's
// offset in it: forward from the first block for the front half, backward
// from the last block otherwise.
inline ST_SeqBlock* find_block(const ST_Seq* seq, int64_t index, int64_t* offset) {
  ST_SeqBlock* b = seq->first;
  if (2 * index <= seq->total) {
    while (index >= b->count) {
      index -= b->count;
      b = b->next;
    }
    *offset = index;
    return b;
  }
  b = b->prev;
  int64_t start = static_cast<int64_t>(seq->total) - b->count;
  while (index < start) {
    b = b->prev;
    start -= b->count;
  }
  *offset = index - start;
  return b;
}

}  // namespace sx_mem
