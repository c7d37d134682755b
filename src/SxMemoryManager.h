// Block storage, growable sequences and their in-place sort: the container
// layer of the feature extractor.
//
// A storage hands out pieces of large heap blocks; a sequence keeps elements
// of one size in blocks cut from its storage, in a circle of blocks that
// grows at either end. Nothing of a storage is freed piece by piece: the
// storage owns every block, and releasing it frees (or returns to its
// parent) all of them, every sequence in it included.
//
// Sizes follow the build: pieces are aligned to a pointer word (4 bytes on
// the 32-bit target, 8 on a 64-bit host) and the block headers below are the
// structures themselves, 8 and 20 bytes on the target.
#pragma once
#include <cstddef>
#include <cstdint>

// ===================== structures =====================

// Header of one storage block; the block's bytes follow it.
struct ST_MemBlock {
  ST_MemBlock* prev;
  ST_MemBlock* next;
};

// A block storage. Blocks form a list from bottom; pieces are cut from the
// front of top's free area; blocks after top are spares from an earlier use.
struct ST_MemStorage {
  ST_MemBlock* bottom;     // first block, nullptr while none
  ST_MemBlock* top;        // block pieces are cut from, nullptr while none
  ST_MemStorage* parent;   // storage the blocks are borrowed from, or nullptr
  int32_t blockSize;       // bytes per block, header included; a multiple of SX_MEM_ALIGN
  int32_t freeSpace;       // bytes still free at the end of top; a multiple of SX_MEM_ALIGN
};

// A saved allocation position of a storage.
struct ST_MemStoragePos {
  ST_MemBlock* top;
  int32_t freeSpace;
};

// One block of a sequence, cut from the storage with its element room.
struct ST_SeqBlock {
  ST_SeqBlock* prev;   // circular list; the first block's prev is the last block
  ST_SeqBlock* next;
  int32_t startIndex;  // index of the first element plus the first block's startIndex
  int32_t count;       // elements in the block; for a block on the free list its room in bytes
  uint8_t* data;       // first element
};

// A sequence header (the first piece the sequence takes of its storage).
struct ST_Seq {
  int32_t headerSize;  // bytes of the header as created (room after these fields is zero)
  ST_Seq* hPrev;       // links to other sequences, created nullptr, never used here
  ST_Seq* hNext;
  ST_Seq* vPrev;
  ST_Seq* vNext;
  int32_t total;          // elements
  int32_t elemSize;       // bytes per element
  uint8_t* blockMax;      // end of the room of the last block
  uint8_t* curPos;        // where the next element pushed at the end goes
  int32_t deltaElems;     // element count of the next block a growth allocates
  ST_MemStorage* storage; // storage of the header and every block
  ST_SeqBlock* freeBlocks;  // emptied blocks kept for reuse, linked through next
  ST_SeqBlock* first;       // first block, nullptr while the sequence owns none
};

// A reader walking a sequence block by block.
struct ST_SeqReader {
  int32_t headerSize;   // sizeof(ST_SeqReader) (32 on the target)
  ST_Seq* seq;
  ST_SeqBlock* block;   // current block
  uint8_t* curPos;      // current element
  uint8_t* blockMin;    // first element of the current block
  uint8_t* blockMax;    // end of the current block's elements
  int32_t deltaIndex;   // the first block's startIndex when reading started
  uint8_t* prevElem;    // set at the start: the last element (forward) or the first (reverse)
};

// Piece alignment: every piece starts on this boundary of the 16-byte aligned block.
inline constexpr int32_t SX_MEM_ALIGN = static_cast<int32_t>(sizeof(void*));
// Storage block size when none (or a size below 1) is asked for.
inline constexpr int32_t SX_MEM_DEFAULT_BLOCK_SIZE = 8064;
// Header bytes of a storage block and of a sequence block.
inline constexpr int32_t SX_MEM_BLOCK_HEADER = static_cast<int32_t>(sizeof(ST_MemBlock));
inline constexpr int32_t SX_SEQ_BLOCK_HEADER = static_cast<int32_t>(sizeof(ST_SeqBlock));
// Bytes of element room a sequence's first block aims at.
inline constexpr int32_t SX_SEQ_DEFAULT_BLOCK_BYTES = 1024;

static_assert(sizeof(void*) != 4 || (sizeof(ST_MemBlock) == 8 && sizeof(ST_MemStorage) == 20 &&
                                     sizeof(ST_MemStoragePos) == 8 && sizeof(ST_SeqBlock) == 20 &&
                                     sizeof(ST_Seq) == 52 && sizeof(ST_SeqReader) == 32),
              "the storage structures keep their 32-bit target sizes");
static_assert(SX_SEQ_BLOCK_HEADER % SX_MEM_ALIGN == 0, "element room starts right after a sequence block header");

// Element order of the sort: negative, zero or positive as a sorts before,
// with or after b. userData is the sort's pass-through argument.
using SxCmpFunc = int (*)(const void* a, const void* b, void* userData);

// ===================== storage =====================
// Errors write one library error record each ("SxCreateSeq...storage == NULL").

// Fills a caller-owned header: all fields zero, then blockSize = 8064 for a
// blockSize below 1, else blockSize rounded up to SX_MEM_ALIGN. 1, or 0 for
// a null storage.
int SxInitMemStorage(ST_MemStorage* storage, int blockSize);

// A new empty top-level storage (header from SxSafeAlloc) with the block
// size rule of SxInitMemStorage; nullptr when the header cannot be
// allocated. Released with SxReleaseMemStorage.
ST_MemStorage* SxCreateMemStorage(int blockSize);

// A new empty storage that borrows its blocks from parent (same block size)
// and gives them back when destroyed; nullptr for a null parent or no
// memory. The parent must outlive it.
ST_MemStorage* SxCreateChildMemStorage(ST_MemStorage* parent);

// Gives every block back (frees it, or splices it in order behind the
// parent's top) and leaves the header empty; the header itself stays.
void SxDestroyMemStorage(ST_MemStorage* storage);

// Reads *pStorage, clears it, destroys the storage and frees its header.
// A null *pStorage does nothing; a null pStorage writes a record.
void SxReleaseMemStorage(ST_MemStorage** pStorage);

// Child storage: destroyed. Top-level: top = bottom, the whole first block
// free again, every block kept for reuse. Sequences in it are gone.
void SxClearMemStorage(ST_MemStorage* storage);

// *pos = {top, freeSpace}.
void SxSaveMemStoragePos(const ST_MemStorage* storage, ST_MemStoragePos* pos);

// top and freeSpace from *pos; a saved top of nullptr means the start of the
// first block (no block: freeSpace 0). Pieces cut after the save are lost.
void SxRestoreMemStoragePos(ST_MemStorage* storage, const ST_MemStoragePos* pos);

// Moves the storage to a fresh block: the spare after top, else a new one
// (from the heap, or borrowed from the parent). 1, or 0 (record) when no
// block can be had or the block size cannot even hold the block header.
int SxGoNextMemBlock(ST_MemStorage* storage);

// A piece of size bytes, aligned to SX_MEM_ALIGN, from the current block or
// a fresh one; nullptr (no record) for a size beyond one block's free area
// or no memory. The piece lives as long as the storage.
void* SxMemStorageAlloc(ST_MemStorage* storage, uint32_t size);

// Pointer and size alignment: ptr or size rounded up (down) to a multiple
// of n, a power of two. The pointer forms give nullptr (record) for nullptr.
void* SxAlignPtr32(void* ptr, int n);
void* SxAlignPtr64(void* ptr, int64_t n);
int SxAlignUp(int size, int n);
int SxAlignDown(int size, int n);

// ===================== sequences =====================

// Sets deltaElems, the element count of the next block: 0 asks for
// 1024 / elemSize (at least 1); a count whose bytes exceed one storage block
// (less both headers, aligned down) is cut to what fits, which is 0 when not
// even one element fits (growth then fails). A negative count is refused.
void SxSetSeqBlockSize(ST_Seq* seq, int deltaElems);

// A new empty sequence of elemSize-byte elements whose header of headerSize
// bytes (at least sizeof(ST_Seq), zero-filled) is cut from storage; it owns
// no block until the first push. nullptr (record) for a null storage, a
// header below sizeof(ST_Seq), an elemSize below 1, or no memory.
ST_Seq* SxCreateSeq(int headerSize, int elemSize, ST_MemStorage* storage);

// Address of element index (negative counts from the end: -1 is the last;
// total .. 2*total-1 wrap to the front); nullptr outside that range.
void* SxGetSeqElem(const ST_Seq* seq, int index);

// Index of the element holding the byte at element and, through block, its
// block; -1 when no block of the sequence holds it or an argument is null.
int SxSeqElemIdx(const ST_Seq* seq, const void* element, ST_SeqBlock** block);

// Number of elements of the slice [startIndex, endIndex): a negative start
// counts from the end, an end of 0 or less too; a slice that wraps past the
// end continues at the front; at most total. 0 for a null sequence.
int SxSliceLength(int startIndex, int endIndex, const ST_Seq* seq);

// Copies the slice's elements in order into array (room for the slice) and
// returns array; nullptr for an empty slice or a null argument.
void* SxCvtSeqToArray(const ST_Seq* seq, void* array, int startIndex, int endIndex);

// A reader at the first element (reverse 0) or the last one (reverse non-zero).
void SxStartReadSeq(const ST_Seq* seq, ST_SeqReader* reader, int reverse);

// Moves the reader to element index (any index, taken modulo total; an
// empty sequence leaves the reader as it is), or by index elements, either
// way round the circle of blocks, when isRelative is non-zero.
void SxSetSeqReaderPos(ST_SeqReader* reader, int index, int isRelative);

// direction > 0: the next block, reader at its first element; otherwise the
// previous block, reader at its last element.
void SxChangeSeqBlock(ST_SeqReader* reader, int direction);

// The reader's element index (counted from the first element as it was
// when reading started); 0 for a null or unplaced reader.
int SxGetSeqReaderPos(const ST_SeqReader* reader);

// Adds room for elements at the end (inFrontOf 0) or the front: a block from
// the free list, the last block extended in place, or a new block. 1, or 0
// when no memory or not even one element fits (the sequence unchanged).
int SxGrowSeq(ST_Seq* seq, int inFrontOf);

// Copies the element (elemSize bytes) to the end; the stored copy's address,
// or nullptr (sequence unchanged) on failure.
void* SxSeqPush(ST_Seq* seq, const void* element);

// Copies the last element into element and removes it. On an empty sequence
// nothing happens but a record.
void SxSeqPop(ST_Seq* seq, void* element);

// Removes the last element without copying it (a record when empty).
void SxSeqPop_1(ST_Seq* seq);

// Copies the element to the front; its address, or nullptr on failure.
void* SxSeqPushFront(ST_Seq* seq, const void* element);

// Copies the first element into element and removes it (a record when empty).
void SxSeqPopFront(ST_Seq* seq, void* element);

// Removes min(count, total) elements from the end (inFront 0) or the front
// and copies them, in sequence order, to elements.
void SxSeqPopMulti(ST_Seq* seq, void* elements, int count, int inFront);

// Removes every element; the blocks go to the free list.
void SxClearSeq(ST_Seq* seq);

// Moves the emptied last (inFrontOf 0) or first block to the free list. A
// block that still holds elements is left (record).
void SxFreeSeqBlock(ST_Seq* seq, int inFrontOf);

// Calls fn(element) for every element, front to back. fn must not add or
// remove elements.
template <class Fn>
inline void SxForEachSeqElem(const ST_Seq* seq, Fn fn) {
  if (seq == nullptr || seq->first == nullptr) return;
  const ST_SeqBlock* b = seq->first;
  do {
    uint8_t* p = b->data;
    for (int32_t k = 0; k < b->count; ++k, p += seq->elemSize) fn(p);
    b = b->next;
  } while (b != seq->first);
}

// ===================== sort =====================

// Sorts in place so that compare(a, b, userData) < 0 puts a before b: an
// iterative quicksort with three-way partitioning that walks the blocks (no
// copy of the sequence); ranges of up to 7 elements, and ranges a pass
// leaves unchanged, by insertion sort. Not stable. Fewer than two elements,
// a null sequence or compare write a record and change nothing.
void SxSeqSort(ST_Seq* seq, SxCmpFunc compare, void* userData);

// The same checks and partitioning, but only one of the two parts of each
// pass is followed further (the one SxSeqSort goes on with), the other is
// left as it is: the result is ordered only partly. compare gets nullptr
// as its user data.
void SxSeqSortPart(ST_Seq* seq, SxCmpFunc compare);

// Swaps two elemSize-byte areas (overlapping areas byte by byte from the
// first byte). A record and nothing else for a null area or elemSize 0.
void SxSwapElems(void* a, void* b, int elemSize);

// The median of the three elements under compare; nullptr (record) when one
// of them is null.
void* SxMedium3(void* a, void* b, void* c, SxCmpFunc compare, void* userData);
