// Sequences: creation, growth, pushes and pops at both ends, indexing,
// slices and readers.
#define SX_LOG_FILE "../src/SxMemoryManager"
#include <algorithm>
#include <cstring>

#include "SxLog.h"
#include "SxMemoryManager.h"
#include "SxMemoryManager/internal.h"

using sx_mem::align_down;
using sx_mem::bytes_to_elems;
using sx_mem::elems_end;
using sx_mem::find_block;

namespace {

// The block size rule for a requested element count (see SxSetSeqBlockSize).
int32_t delta_rule(const ST_Seq* seq, int64_t deltaElems) {
  // A block pays for two headers, the storage block's and its own, before any element. The result
  // is 0 when not even one element fits, and SxGrowSeq then refuses to cut a block. With 1000
  // usable bytes and 24-byte elements, a request for 100 becomes 1000 / 24 = 41. The products are
  // formed in 64 bits, so a huge request is clipped and does not overflow.
  const int64_t room = static_cast<int64_t>(seq->storage->blockSize) - SX_MEM_BLOCK_HEADER - SX_SEQ_BLOCK_HEADER;
  const int64_t maxBytes = room > 0 ? align_down(room) : 0;
  if (deltaElems == 0) deltaElems = std::max<int64_t>(1, SX_SEQ_DEFAULT_BLOCK_BYTES / seq->elemSize);
  if (deltaElems * seq->elemSize > maxBytes) deltaElems = maxBytes / seq->elemSize;
  return static_cast<int32_t>(deltaElems);
}

// Links a block as the last one of the circle (in front of first).
void link_last(ST_Seq* seq, ST_SeqBlock* block) {
  // A lone block is its own neighbour on both sides, so first->prev is the last block whenever
  // first is set. Callers test block == block->prev to recognise the only block.
  if (seq->first == nullptr) {
    seq->first = block;
    block->prev = block->next = block;
  } else {
    block->prev = seq->first->prev;
    block->next = seq->first;
    // The old last block is reached through first->prev, so its next must be set before
    // first->prev is overwritten.
    seq->first->prev->next = block;
    seq->first->prev = block;
  }
}

// A new block of d elements cut from the storage (the rest of the current
// storage block when that still holds a useful part of it), its count set
// to the room in bytes; nullptr when the storage cannot give one.
ST_SeqBlock* cut_block(ST_Seq* seq, int32_t d) {
  ST_MemStorage* storage = seq->storage;
  const int32_t e = seq->elemSize;
  int64_t bytes = static_cast<int64_t>(d) * e + SX_SEQ_BLOCK_HEADER;
  if (storage->top == nullptr || storage->freeSpace < bytes) {
    // The leftover is worth using when it holds about a third of the wanted elements, and at least
    // one: d = 20 accepts 6 or more. Below that the remaining bytes are given up for a new storage
    // block.
    const int64_t useful = static_cast<int64_t>(std::max(1, d / 3)) * e + SX_SEQ_BLOCK_HEADER + SX_MEM_ALIGN;
    if (storage->top != nullptr && storage->freeSpace >= useful) {
      // Trims the leftover so that the element room is a whole number of elements. With 100 bytes
      // behind the header and 12-byte elements, 100 % 12 = 4 bytes are left out and 8 elements
      // fit.
      bytes = storage->freeSpace - (storage->freeSpace - SX_SEQ_BLOCK_HEADER) % e;
    } else if (SxGoNextMemBlock(storage) == 0) {
      return nullptr;
    }
  }
  auto* block = static_cast<ST_SeqBlock*>(SxMemStorageAlloc(storage, static_cast<uint32_t>(bytes)));
  if (block == nullptr) return nullptr;
  block->prev = block->next = nullptr;
  block->startIndex = 0;
  block->data = reinterpret_cast<uint8_t*>(block) + SX_SEQ_BLOCK_HEADER;
  // count holds bytes only until SxGrowSeq reads it as the room and resets it to 0. Blocks in the
  // free list carry their room the same way.
  block->count = static_cast<int32_t>(bytes - SX_SEQ_BLOCK_HEADER);
  return block;
}

// Extends the last block in place when nothing was cut from the storage
// behind it and one element still fits: true when done.
bool extend_last_block(ST_Seq* seq, int32_t d) {
  ST_MemStorage* storage = seq->storage;
  if (storage->top == nullptr || seq->blockMax == nullptr || storage->freeSpace < seq->elemSize) return false;
  const auto top = reinterpret_cast<uintptr_t>(storage->top);
  const uintptr_t end = top + static_cast<uint32_t>(storage->blockSize);
  // freeSpace is counted back from the end of the storage block, so this is the address where the
  // next allocation would start.
  const uintptr_t next = end - static_cast<uint32_t>(storage->freeSpace);
  const auto bmax = reinterpret_cast<uintptr_t>(seq->blockMax);
  // The room must end inside the current block, just before its free part.
  if (bmax < top + SX_MEM_BLOCK_HEADER || bmax > next || next - bmax >= static_cast<uintptr_t>(SX_MEM_ALIGN)) return false;
  // A partial extension is accepted: with 100 free bytes and 12-byte elements, d = 5 gives 5
  // elements, while d = 20 gives 8. curPos is left alone, so pushes carry on in the same block
  // with no new header.
  const int32_t delta = std::min(storage->freeSpace / seq->elemSize, d);
  seq->blockMax += static_cast<ptrdiff_t>(delta) * seq->elemSize;
  // Recomputed from the new end of the room and rounded down, because blockMax need not lie on an
  // aligned offset.
  storage->freeSpace = align_down(static_cast<int64_t>(end - reinterpret_cast<uintptr_t>(seq->blockMax)));
  return true;
}

// Removes up to count elements at the end (or front), copying them in
// sequence order to out when out is not null.
void pop_multi(ST_Seq* seq, uint8_t* out, int count, bool front) {
  const int32_t e = seq->elemSize;
  count = std::min(count, seq->total);
  if (count <= 0) return;
  if (!front) {
    // Taking from the back meets the last elements first, so the output is filled from its end.
    // Popping 5 when the last block holds 2 writes slots 3 and 4, then slots 0 to 2 from the block
    // before.
    uint8_t* dst = out != nullptr ? out + static_cast<ptrdiff_t>(count) * e : nullptr;
    while (count > 0) {
      ST_SeqBlock* last = seq->first->prev;
      const int32_t delta = std::min(count, last->count);
      const ptrdiff_t bytes = static_cast<ptrdiff_t>(delta) * e;
      // The counts drop before the block is released, since SxFreeSeqBlock refuses a block whose
      // count is not 0.
      last->count -= delta;
      seq->total -= delta;
      count -= delta;
      seq->curPos -= bytes;
      if (dst != nullptr) {
        dst -= bytes;
        std::memcpy(dst, seq->curPos, static_cast<size_t>(bytes));
      }
      // Releasing the block also moves curPos to the end of the previous block, where the next
      // round starts to take elements.
      if (last->count == 0) SxFreeSeqBlock(seq, 0);
    }
  } else {
    uint8_t* dst = out;
    while (count > 0) {
      ST_SeqBlock* b = seq->first;
      const int32_t delta = std::min(count, b->count);
      const ptrdiff_t bytes = static_cast<ptrdiff_t>(delta) * e;
      b->count -= delta;
      seq->total -= delta;
      count -= delta;
      if (dst != nullptr) {
        std::memcpy(dst, b->data, static_cast<size_t>(bytes));
        dst += bytes;
      }
      b->data += bytes;
      // In the first block startIndex is the number of free slots before its data. Popping 3
      // elements adds 3, which later front pushes can reuse. The other blocks need no change,
      // because indexes are taken relative to the first block's startIndex.
      b->startIndex += delta;
      if (b->count == 0) SxFreeSeqBlock(seq, 1);
    }
  }
}

// One element off the end (or front), copied to element when copies; a
// record naming func for a missing argument or an empty sequence.
void pop_one(const char* func, ST_Seq* seq, void* element, bool copies, bool front) {
  if (seq == nullptr || (copies && element == nullptr)) {
    if (copies) {
      SX_LOGE_FN(func, "%s...(seq == NULL) || (element == NULL)", func);
    } else {
      SX_LOGE_FN(func, "%s...(seq == NULL)", func);
    }
    return;
  }
  if (seq->total <= 0) {
    SX_LOGE_FN(func, "%s...seq->total <= 0", func);
    return;
  }
  pop_multi(seq, static_cast<uint8_t*>(element), 1, front);
}

// Places a reader on a block at element offset k.
void place_reader(ST_SeqReader* reader, ST_SeqBlock* b, int64_t k) {
  const int32_t e = reader->seq->elemSize;
  reader->curPos = b->data + static_cast<ptrdiff_t>(k) * e;
  // The bounds are reloaded only when the reader enters another block. A reader that stays keeps
  // the blockMax it had, even if the block's count has changed meanwhile.
  if (b != reader->block) {
    reader->block = b;
    reader->blockMin = b->data;
    reader->blockMax = elems_end(b, e);
  }
}

}  // namespace

// Sets the element count for later growths; blocks already linked keep their size. A count of 0
// selects the default, and one too large for a storage block is reduced.
void SxSetSeqBlockSize(ST_Seq* seq, int deltaElems) {
  if (seq == nullptr || seq->storage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return;
  }
  if (deltaElems < 0) {
    SX_LOGE_CHECK("deltaElems < 0, deltaElems = %d", deltaElems);
    return;
  }
  seq->deltaElems = delta_rule(seq, deltaElems);
}

// The header is cut from the storage as well, so the sequence lives no longer than that storage.
// headerSize may exceed ST_Seq to make room for a caller's own fields, which start out zeroed.
ST_Seq* SxCreateSeq(int headerSize, int elemSize, ST_MemStorage* storage) {
  if (storage == nullptr) {
    SX_LOGE_CHECK("storage == NULL");
    return nullptr;
  }
  // The header must hold the fields, and an element at least one byte.
  if (headerSize < static_cast<int>(sizeof(ST_Seq)) || elemSize < 1) {
    SX_LOGE_CHECK("(headerSize < %d) || (elemSize <= 0), headerSize = %d, elemSize = %d", static_cast<int>(sizeof(ST_Seq)),
                  headerSize, elemSize);
    return nullptr;
  }
  auto* seq = static_cast<ST_Seq*>(SxMemStorageAlloc(storage, static_cast<uint32_t>(headerSize)));
  if (seq == nullptr) {
    SX_LOGE_CHECK("seq == NULL");
    return nullptr;
  }
  // Zeroed fields are the empty state: first is null and curPos equals blockMax, so the first push
  // grows the sequence.
  std::memset(static_cast<void*>(seq), 0, static_cast<size_t>(headerSize));
  seq->headerSize = headerSize;
  seq->elemSize = elemSize;
  seq->storage = storage;
  // The rule reads storage and elemSize, so both must be set by now.
  seq->deltaElems = delta_rule(seq, 0);
  return seq;
}

// Adds room at one end without adding elements: the new block is linked with count 0. Room comes
// from the head of the free list, then from extending the last block (back only), then from a
// fresh cut. Returns 0 on failure.
int SxGrowSeq(ST_Seq* seq, int inFrontOf) {
  if (seq == nullptr) {
    SX_LOGE_CHECK("seq == NULL");
    return 0;
  }
  const int32_t e = seq->elemSize;
  ST_SeqBlock* block = seq->freeBlocks;
  if (block != nullptr && block->count >= e) {
    seq->freeBlocks = block->next;
  } else {
    const int32_t d = seq->deltaElems;
    if (d < 1) {
      SX_LOGE_CHECK("no element fits a block, elemSize = %d, blockSize = %d", e, seq->storage->blockSize);
      return 0;
    }
    // Blocks double once the sequence holds four of them; this growth
    // still uses d, and the sequence is unchanged when it fails.
    const int32_t next = static_cast<int64_t>(seq->total) >= 4 * static_cast<int64_t>(d) ? delta_rule(seq, 2 * static_cast<int64_t>(d)) : d;
    if (inFrontOf == 0 && extend_last_block(seq, d)) {
      seq->deltaElems = next;
      return 1;
    }
    block = cut_block(seq, d);
    if (block == nullptr) return 0;
    seq->deltaElems = next;
  }

  // Both directions link the block in the same place, between last and first. For a front growth,
  // moving first onto it is enough to turn the last position into the first.
  link_last(seq, block);
  const int32_t room = block->count;
  if (inFrontOf == 0) {
    seq->curPos = block->data;
    seq->blockMax = block->data + room;
    block->startIndex = block == block->prev ? 0 : block->prev->startIndex + block->prev->count;
  } else {
    // Front room is filled downward, so data starts at the end of the room and each front push
    // steps it back.
    block->data += room;
    if (block == block->prev) {
      // With no other block, the back has no room either: the next SxSeqPush finds curPos at
      // blockMax and grows.
      seq->curPos = seq->blockMax = block->data;
    } else {
      seq->first = block;
    }
    block->startIndex = 0;
    // Every block moves up by the new free slots, which keeps the start indexes contiguous. With
    // 40 bytes of room and 4-byte elements, the new block gets 10 and an old first block at 0 also
    // becomes 10. One push then makes the new block 9, and the old first element has index 10 - 9
    // = 1.
    const int32_t shift = static_cast<int32_t>(room / e);
    ST_SeqBlock* b = block;
    do {
      b->startIndex += shift;
      b = b->next;
    } while (b != block);
  }
  block->count = 0;
  return 1;
}

// Returns the address of the stored copy, or null when an argument is null or growth fails.
void* SxSeqPush(ST_Seq* seq, const void* element) {
  if (seq == nullptr || element == nullptr) {
    SX_LOGE_CHECK("(seq == NULL) || (element == NULL)");
    return nullptr;
  }
  if (seq->curPos >= seq->blockMax && SxGrowSeq(seq, 0) == 0) return nullptr;
  uint8_t* slot = seq->curPos;
  // memmove allows element to overlap the slot it is copied to.
  std::memmove(slot, element, static_cast<size_t>(seq->elemSize));
  ++seq->first->prev->count;
  ++seq->total;
  seq->curPos += seq->elemSize;
  return slot;
}

void SxSeqPop(ST_Seq* seq, void* element) { pop_one(__func__, seq, element, true, false); }

void SxSeqPop_1(ST_Seq* seq) { pop_one(__func__, seq, nullptr, false, false); }

void* SxSeqPushFront(ST_Seq* seq, const void* element) {
  if (seq == nullptr || element == nullptr) {
    SX_LOGE_CHECK("(seq == NULL) || (element == NULL)");
    return nullptr;
  }
  // startIndex 0 means no free slot before the first element. A first block filled only from the
  // back is in that state, so the first front push takes another block.
  if ((seq->first == nullptr || seq->first->startIndex == 0) && SxGrowSeq(seq, 1) == 0) return nullptr;
  ST_SeqBlock* b = seq->first;
  b->data -= seq->elemSize;
  std::memmove(b->data, element, static_cast<size_t>(seq->elemSize));
  ++b->count;
  --b->startIndex;
  ++seq->total;
  return b->data;
}

void SxSeqPopFront(ST_Seq* seq, void* element) { pop_one(__func__, seq, element, true, true); }

void SxSeqPopMulti(ST_Seq* seq, void* elements, int count, int inFront) {
  if (seq == nullptr || elements == nullptr) {
    SX_LOGE_CHECK("(seq == NULL) || (_element == NULL)");
    return;
  }
  pop_multi(seq, static_cast<uint8_t*>(elements), count, inFront != 0);
}

// Popping with no output hands each emptied block to the sequence's free list. The memory is kept
// for later pushes and does not return to the storage.
void SxClearSeq(ST_Seq* seq) {
  if (seq == nullptr) {
    SX_LOGE_CHECK("seq == NULL");
    return;
  }
  pop_multi(seq, nullptr, seq->total, false);
}

// Unlinks the empty block at one end and puts it on the free list with its full room restored, so
// that SxGrowSeq can use it for either end.
void SxFreeSeqBlock(ST_Seq* seq, int inFrontOf) {
  if (seq == nullptr) {
    SX_LOGE_CHECK("seq == NULL");
    return;
  }
  ST_SeqBlock* block = seq->first;
  if (block == nullptr) return;
  if (inFrontOf == 0) block = block->prev;
  if (block->count != 0) {
    SX_LOGE_CHECK("block->count = %d, not empty", block->count);
    return;
  }
  const int32_t e = seq->elemSize;
  if (block == block->prev) {
    // The only block: its whole room, wherever the elements were.
    block->count = static_cast<int32_t>(seq->blockMax - block->data) + block->startIndex * e;
    block->data = seq->blockMax - block->count;
    seq->first = nullptr;
    seq->curPos = seq->blockMax = nullptr;
    seq->total = 0;
  } else {
    if (inFrontOf == 0) {
      // The block is empty, so curPos stands at its data and the difference is its whole room. It
      // must be read before curPos moves to the previous block.
      block->count = static_cast<int32_t>(seq->blockMax - seq->curPos);
      seq->curPos = seq->blockMax = elems_end(block->prev, e);
    } else {
      // An emptied first block has startIndex equal to its slots before data. Taking that from
      // every block brings the next one back to 0: after 10 elements are popped from a block, its
      // successor goes from 10 to 0.
      const int32_t s = block->startIndex;
      block->count = s * e;
      block->data -= block->count;
      ST_SeqBlock* b = block;
      do {
        b->startIndex -= s;
        b = b->next;
      } while (b != block);
      seq->first = block->next;
    }
    block->prev->next = block->next;
    block->next->prev = block->prev;
  }
  block->next = seq->freeBlocks;
  seq->freeBlocks = block;
}

void* SxGetSeqElem(const ST_Seq* seq, int index) {
  if (seq == nullptr) {
    SX_LOGE_CHECK("seq == NULL");
    return nullptr;
  }
  int64_t i = index;
  const int64_t total = seq->total;
  // One wrap is allowed in each direction. With total 5, index -1 gives 4 and 7 gives 2, while 10
  // and -6 stay out of range and return null, as does any index into an empty sequence.
  if (i < 0) i += total;
  if (i >= total) i -= total;
  if (i < 0 || i >= total) return nullptr;
  int64_t offset = 0;
  ST_SeqBlock* b = find_block(seq, i, &offset);
  return b->data + static_cast<ptrdiff_t>(offset) * seq->elemSize;
}

int SxSeqElemIdx(const ST_Seq* seq, const void* element, ST_SeqBlock** block) {
  if (seq == nullptr || element == nullptr || block == nullptr) {
    SX_LOGE_CHECK("(seq == NULL) || (_element == NULL) || (_block == NULL)");
    return -1;
  }
  ST_SeqBlock* first = seq->first;
  if (first == nullptr) return -1;
  const auto addr = reinterpret_cast<uintptr_t>(element);
  ST_SeqBlock* b = first;
  do {
    // The subtraction is unsigned, so an address below data becomes a huge offset and one
    // comparison rejects both sides. An address inside an element yields that element's index.
    const uintptr_t offset = addr - reinterpret_cast<uintptr_t>(b->data);
    if (offset < static_cast<uintptr_t>(b->count) * static_cast<uint32_t>(seq->elemSize)) {
      *block = b;
      return static_cast<int>(bytes_to_elems(static_cast<int64_t>(offset), seq->elemSize) + b->startIndex -
                              first->startIndex);
    }
    b = b->next;
  } while (b != first);
  return -1;
}

int SxSliceLength(int startIndex, int endIndex, const ST_Seq* seq) {
  if (seq == nullptr) {
    SX_LOGE_CHECK("(seq == NULL) || (_element == NULL) || (_block == NULL)");
    return 0;
  }
  const int64_t total = seq->total;
  int64_t start = startIndex, end = endIndex;
  int64_t length = end - start;
  // Equal indexes mean an empty slice, so they are left out of the adjustment. Otherwise an end of
  // 0 stands for the end of the sequence: with total 10, (2, 0) gives 8 and (-3, 0) gives 3.
  if (length != 0) {
    if (start < 0) start += total;
    if (end <= 0) end += total;
    length = end - start;
  }
  if (length < 0) {
    // Raised by total until it is not negative.
    length = total == 0 ? 0 : ((length % total) + total) % total;
  }
  return static_cast<int>(std::min(length, total));
}

// Copies the slice in runs, one block at a time. The array must have room for SxSliceLength
// elements; an empty slice returns null and writes nothing.
void* SxCvtSeqToArray(const ST_Seq* seq, void* array, int startIndex, int endIndex) {
  if (seq == nullptr || array == nullptr) {
    SX_LOGE_CHECK("(seq == NULL) || (array == NULL)");
    return nullptr;
  }
  int64_t bytes = static_cast<int64_t>(SxSliceLength(startIndex, endIndex, seq)) * seq->elemSize;
  if (bytes == 0) return nullptr;
  ST_SeqReader reader;
  SxStartReadSeq(seq, &reader, 0);
  SxSetSeqReaderPos(&reader, startIndex, 0);
  auto* dst = static_cast<uint8_t*>(array);
  while (bytes > 0) {
    const int64_t chunk = std::min<int64_t>(bytes, reader.blockMax - reader.curPos);
    std::memcpy(dst, reader.curPos, static_cast<size_t>(chunk));
    dst += chunk;
    bytes -= chunk;
    reader.curPos += chunk;
    // The step from the last block leads to the first, so a slice that wraps round needs no
    // special case.
    if (reader.curPos >= reader.blockMax) SxChangeSeqBlock(&reader, 1);
  }
  return array;
}

void SxStartReadSeq(const ST_Seq* seq, ST_SeqReader* reader, int reverse) {
  if (seq == nullptr || reader == nullptr) {
    SX_LOGE_CHECK("(seq == NULL) || (reader == NULL)");
    return;
  }
  std::memset(static_cast<void*>(reader), 0, sizeof *reader);
  reader->headerSize = static_cast<int32_t>(sizeof(ST_SeqReader));
  reader->seq = const_cast<ST_Seq*>(seq);
  ST_SeqBlock* first = seq->first;
  // An empty sequence leaves block null, which the other reader functions take as nothing to do.
  if (first == nullptr || seq->total <= 0) return;
  const int32_t e = seq->elemSize;
  ST_SeqBlock* last = first->prev;
  reader->curPos = first->data;
  reader->prevElem = last->data + static_cast<ptrdiff_t>(last->count - 1) * e;
  // Keeps the first block's startIndex as the base that SxGetSeqReaderPos subtracts.
  reader->deltaIndex = first->startIndex;
  ST_SeqBlock* b = first;
  if (reverse != 0) {
    std::swap(reader->curPos, reader->prevElem);
    b = last;
  }
  reader->block = b;
  reader->blockMin = b->data;
  reader->blockMax = elems_end(b, e);
}

void SxSetSeqReaderPos(ST_SeqReader* reader, int index, int isRelative) {
  if (reader == nullptr) {
    SX_LOGE_CHECK("reader == NULL");
    return;
  }
  const ST_Seq* seq = reader->seq;
  if (seq == nullptr || seq->first == nullptr || seq->total <= 0) return;
  const int64_t total = seq->total;
  if (isRelative == 0) {
    // Any index is brought into range, negative ones too: with total 10, -1 becomes 9 and 23
    // becomes 3.
    const int64_t i = ((static_cast<int64_t>(index) % total) + total) % total;
    int64_t offset = 0;
    ST_SeqBlock* b = find_block(seq, i, &offset);
    place_reader(reader, b, offset);
    return;
  }
  ST_SeqBlock* b = reader->block;
  if (b == nullptr) return;
  // A full circle brings the reader back to where it is.
  int64_t steps = static_cast<int64_t>(index) % total;
  int64_t k = bytes_to_elems(reader->curPos - b->data, seq->elemSize);
  if (steps >= 0) {
    // Crossing a block uses up the elements from k to its end. From k = 2 in a block of 5, 4 steps
    // spend 3 and land on element 1 of the next block.
    while (k + steps >= b->count) {
      steps -= b->count - k;
      b = b->next;
      k = 0;
    }
  } else {
    while (k + steps < 0) {
      // Leaving backward costs k + 1 steps, which reaches the last element of the previous block.
      // From k = 1, -3 becomes -1, and a previous block of 5 gives 4 - 1 = 3.
      steps += k + 1;
      b = b->prev;
      k = b->count - 1;
    }
  }
  place_reader(reader, b, k + steps);
}

// Moves to the first element of the next block for a positive direction, else to the last element
// of the previous one. With a single block the reader comes round to the other end of it.
void SxChangeSeqBlock(ST_SeqReader* reader, int direction) {
  if (reader == nullptr) {
    SX_LOGE_CHECK("reader == NULL");
    return;
  }
  ST_SeqBlock* b = reader->block;
  if (b == nullptr) return;
  b = direction > 0 ? b->next : b->prev;
  place_reader(reader, b, direction > 0 ? 0 : b->count - 1);
}

int SxGetSeqReaderPos(const ST_SeqReader* reader) {
  if (reader == nullptr) {
    SX_LOGE_CHECK("reader == NULL");
    return 0;
  }
  if (reader->seq == nullptr || reader->block == nullptr) return 0;
  // The block's startIndex less the saved base is the number of elements before the block. With
  // startIndex 10, base 3 and the reader 2 elements in, the position is 9.
  return static_cast<int>(bytes_to_elems(reader->curPos - reader->blockMin, reader->seq->elemSize) +
                          reader->block->startIndex - reader->deltaIndex);
}
