// Block storage: headers, blocks borrowed from a parent, piece allocation
// and the alignment helpers.
#define SX_LOG_FILE "../src/SxMemoryManager"
#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"
#include "SxMemoryManager.h"
#include "SxMemoryManager/internal.h"

using sx_mem::align_down;
using sx_mem::fresh_free;

namespace {

// The block size rule: the default for sizes below 1, else rounded up to
// the piece alignment (kept inside the int range).
int32_t block_size_rule(int blockSize) {
  if (blockSize < 1) return SX_MEM_DEFAULT_BLOCK_SIZE;
  // The sum is taken in 64 bits because a size near INT32_MAX would overflow int before the clamp
  // below could act. The mask needs a power-of-two alignment: were it 8, a size of 13 would give
  // 20 & ~7 = 16.
  const int64_t up = (static_cast<int64_t>(blockSize) + SX_MEM_ALIGN - 1) & ~static_cast<int64_t>(SX_MEM_ALIGN - 1);
  return up > INT32_MAX ? align_down(INT32_MAX) : static_cast<int32_t>(up);
}

void init_header(ST_MemStorage* storage, int blockSize) {
  // No block is taken yet; the null top makes the first SxMemStorageAlloc fetch one through
  // SxGoNextMemBlock.
  std::memset(storage, 0, sizeof *storage);
  storage->blockSize = block_size_rule(blockSize);
}

// Gives every block back (to the heap, or behind the parent's top in their
// order) and empties the header.
void give_blocks_back(ST_MemStorage* storage) {
  ST_MemStorage* parent = storage->parent;
  ST_MemBlock* block = storage->bottom;
  // Blocks go in after the parent's top, so its current position stays valid and SxGoNextMemBlock
  // later finds them as spares. With parent P1 (top), P2 and child C1, C2 the list becomes P1, C1,
  // C2, P2.
  ST_MemBlock* behind = parent != nullptr ? parent->top : nullptr;
  while (block != nullptr) {
    // Read first, since freeing or relinking the block loses the way to the next one.
    ST_MemBlock* next = block->next;
    if (parent == nullptr) {
      SxSafeFree(block);
    } else if (behind == nullptr) {
      // An empty parent has nothing to insert behind, so the first returned block becomes both its
      // bottom and its top, and later ones follow it.
      block->prev = nullptr;
      block->next = nullptr;
      parent->bottom = parent->top = block;
      parent->freeSpace = fresh_free(parent);
      behind = block;
    } else {
      block->prev = behind;
      block->next = behind->next;
      if (behind->next != nullptr) behind->next->prev = block;
      behind->next = block;
      behind = block;
    }
    block = next;
  }
  storage->bottom = nullptr;
  storage->top = nullptr;
  storage->freeSpace = 0;
}

// The restore rule shared by SxRestoreMemStoragePos and the child's borrow.
void restore_pos(ST_MemStorage* storage, const ST_MemStoragePos* pos) {
  // A null top was saved before the storage owned a block; blocks gained since are kept and reused
  // from the bottom. Otherwise pos->top must still belong to this storage.
  if (pos->top == nullptr) {
    storage->top = storage->bottom;
    storage->freeSpace = storage->bottom != nullptr ? fresh_free(storage) : 0;
  } else {
    storage->top = pos->top;
    storage->freeSpace = pos->freeSpace;
  }
}

// A block borrowed from the parent: the parent moves to a fresh block, which
// is then taken out of its list while its position is kept.
ST_MemBlock* borrow_block(ST_MemStorage* parent) {
  const ST_MemStoragePos pos{parent->top, parent->freeSpace};
  // This can climb further: a parent that is itself a child borrows from its own parent in turn.
  if (SxGoNextMemBlock(parent) == 0) return nullptr;
  ST_MemBlock* block = parent->top;
  restore_pos(parent, &pos);
  // Equal when the parent was empty: restore_pos rewound it to the new block, its only one, so
  // taking it empties the list. Otherwise the block sits directly after the restored top.
  if (block == parent->top) {
    parent->bottom = nullptr;
    parent->top = nullptr;
    parent->freeSpace = 0;
  } else {
    parent->top->next = block->next;
    if (block->next != nullptr) block->next->prev = parent->top;
  }
  return block;
}

}  // namespace

int SxInitMemStorage(ST_MemStorage* storage, int blockSize) {
  if (storage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return 0;
  }
  init_header(storage, blockSize);
  return 1;
}

ST_MemStorage* SxCreateMemStorage(int blockSize) {
  auto* storage = static_cast<ST_MemStorage*>(SxSafeAlloc(static_cast<int>(sizeof(ST_MemStorage))));
  if (storage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return nullptr;
  }
  init_header(storage, blockSize);
  return storage;
}

ST_MemStorage* SxCreateChildMemStorage(ST_MemStorage* parent) {
  if (parent == nullptr) {
    SX_LOGE_CHECK("parent == NULL");
    return nullptr;
  }
  // Free space and piece addresses are computed from the storage's blockSize, so blocks can pass
  // between parent and child only if both sizes agree.
  ST_MemStorage* storage = SxCreateMemStorage(parent->blockSize);
  if (storage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return nullptr;
  }
  storage->parent = parent;
  return storage;
}

void SxDestroyMemStorage(ST_MemStorage* storage) {
  if (storage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return;
  }
  // The header keeps its blockSize and parent, so the storage can be filled again.
  give_blocks_back(storage);
}

void SxReleaseMemStorage(ST_MemStorage** pStorage) {
  if (pStorage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return;
  }
  ST_MemStorage* storage = *pStorage;
  if (storage == nullptr) return;
  *pStorage = nullptr;
  // A child relinks its blocks into the parent here, so it must be released while the parent still
  // exists.
  give_blocks_back(storage);
  SxSafeFree(storage);
}

void SxClearMemStorage(ST_MemStorage* storage) {
  if (storage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return;
  }
  if (storage->parent != nullptr) {
    give_blocks_back(storage);
    return;
  }
  // A storage without a parent keeps its blocks and rewinds, so new pieces overwrite the old ones.
  storage->top = storage->bottom;
  storage->freeSpace = storage->bottom != nullptr ? fresh_free(storage) : 0;
}

void SxSaveMemStoragePos(const ST_MemStorage* storage, ST_MemStoragePos* pos) {
  if (storage == nullptr || pos == nullptr) {
    SX_LOGE_CHECK("(storage == NULL) || (pos == NULL)");
    return;
  }
  pos->top = storage->top;
  pos->freeSpace = storage->freeSpace;
}

void SxRestoreMemStoragePos(ST_MemStorage* storage, const ST_MemStoragePos* pos) {
  if (storage == nullptr || pos == nullptr) {
    SX_LOGE_CHECK("(storage == NULL) || (pos == NULL)");
    return;
  }
  restore_pos(storage, pos);
}

int SxGoNextMemBlock(ST_MemStorage* storage) {
  if (storage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return 0;
  }
  if (storage->top != nullptr && storage->top->next != nullptr) {
    storage->top = storage->top->next;
  } else {
    // A block must at least hold its own header (the smallest sizes do
    // not on a 64-bit build).
    if (storage->blockSize < SX_MEM_BLOCK_HEADER) {
      SX_LOGE_CHECK("blockSize = %d below the block header", storage->blockSize);
      return 0;
    }
    ST_MemBlock* block = nullptr;
    if (storage->parent == nullptr) {
      block = static_cast<ST_MemBlock*>(SxSafeAlloc(storage->blockSize));
      if (block == nullptr) {
        SX_LOGE_CHECK("block == NULL, blockSize = %d", storage->blockSize);
        return 0;
      }
    } else {
      block = borrow_block(storage->parent);
      if (block == nullptr) return 0;
    }
    // A borrowed block still carries links from the parent's list, which must not leak into this
    // one.
    block->next = nullptr;
    block->prev = storage->top;
    if (storage->top != nullptr) {
      storage->top->next = block;
    } else {
      storage->bottom = block;
    }
    storage->top = block;
  }
  storage->freeSpace = fresh_free(storage);
  return 1;
}

void* SxMemStorageAlloc(ST_MemStorage* storage, uint32_t size) {
  if (storage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return nullptr;
  }
  // Without a current block even an empty piece needs one.
  if (storage->top == nullptr || static_cast<uint32_t>(storage->freeSpace) < size) {
    // Tested before moving on, so a request too large even for a fresh block does not use one up.
    if (size > static_cast<uint32_t>(fresh_free(storage))) return nullptr;
    if (SxGoNextMemBlock(storage) == 0) return nullptr;
  }
  // Pieces are cut from the front, the used part being blockSize - freeSpace. With blockSize 1024
  // and freeSpace 1000 the piece starts at byte 24.
  uint8_t* piece = reinterpret_cast<uint8_t*>(storage->top) + (storage->blockSize - storage->freeSpace);
  // Rounding the remainder down, not the size up, keeps the next piece aligned.
  storage->freeSpace = align_down(static_cast<int64_t>(storage->freeSpace) - size);
  return piece;
}

void* SxAlignPtr32(void* ptr, int n) {
  if (ptr == nullptr) {
    SX_LOGE_CHECK("ptr == NULL");
    return nullptr;
  }
  // The mask form needs a power of two. For n = 16, address 0x1003 becomes 0x1012 and then 0x1010;
  // an aligned address is unchanged.
  const uintptr_t m = static_cast<uintptr_t>(static_cast<intptr_t>(n));
  return reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(ptr) + m - 1u) & (0u - m));
}

void* SxAlignPtr64(void* ptr, int64_t n) {
  if (ptr == nullptr) {
    SX_LOGE_CHECK("ptr == NULL");
    return nullptr;
  }
  const uint64_t m = static_cast<uint64_t>(n);
  return reinterpret_cast<void*>(
      static_cast<uintptr_t>((static_cast<uint64_t>(reinterpret_cast<uintptr_t>(ptr)) + m - 1u) & (0u - m)));
}

int SxAlignUp(int size, int n) {
  return static_cast<int>(static_cast<uint32_t>((static_cast<int64_t>(size) + n - 1) & -static_cast<int64_t>(n)));
}

// Negative sizes round away from zero: with n = 8, 13 gives 8 and -13 gives -16.
int SxAlignDown(int size, int n) { return size & -n; }
