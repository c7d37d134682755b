// Block storage and sequences: block sizes, piece allocation, borrowed
// blocks, growth, indexing, both ends, readers and slices.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <numeric>
#include <vector>

#include "SxCore.h"
#include "SxMemoryManager.h"
#include "features/features_kit.h"

namespace {

using feattest::free_blocks;
using feattest::seq_blocks;
using feattest::storage_blocks;
using feattest::storage_ptr;
using primkit::lib_log_capture;

class FeatStorageTest : public feattest::feat_test {};
class FeatSeqTest : public feattest::feat_test {};

// An element of n bytes carrying an int key in its first bytes.
std::vector<uint8_t> elem(int key, int n) {
  std::vector<uint8_t> e(static_cast<size_t>(n), static_cast<uint8_t>(key * 7 + 1));
  std::memcpy(e.data(), &key, sizeof key);
  return e;
}
int key_of(const void* p) {
  int k = 0;
  std::memcpy(&k, p, sizeof k);
  return k;
}

// ---- sizes of the build ----

TEST_F(FeatStorageTest, StructureSizesOfTheBuild) {
#if UINTPTR_MAX == 0xFFFFFFFF
  EXPECT_EQ(sizeof(ST_RawFeature), 36u);
  EXPECT_EQ(sizeof(ST_Seq), 52u);
  EXPECT_EQ(sizeof(ST_SeqBlock), 20u);
  EXPECT_EQ(sizeof(ST_MemBlock), 8u);
  EXPECT_EQ(sizeof(ST_MemStorage), 20u);
  EXPECT_EQ(sizeof(ST_SeqReader), 32u);
  EXPECT_EQ(SX_MEM_ALIGN, 4);
  // 28 = 8 + 20 comes off a block before the element room.
  EXPECT_EQ(SX_MEM_BLOCK_HEADER + SX_SEQ_BLOCK_HEADER, 28);
#elif UINTPTR_MAX == 0xFFFFFFFFFFFFFFFF
  EXPECT_EQ(sizeof(ST_RawFeature), 40u);
  EXPECT_EQ(sizeof(ST_Seq), 96u);
  EXPECT_EQ(sizeof(ST_SeqBlock), 32u);
  EXPECT_EQ(sizeof(ST_MemBlock), 16u);
  EXPECT_EQ(sizeof(ST_MemStorage), 32u);
  EXPECT_EQ(sizeof(ST_SeqReader), 64u);
  EXPECT_EQ(SX_MEM_ALIGN, 8);
  EXPECT_EQ(SX_MEM_BLOCK_HEADER + SX_SEQ_BLOCK_HEADER, 48);
#else
#error "a build of 32 or 64-bit pointers"
#endif
  EXPECT_EQ(sizeof(ST_DetectionData), 24u);
  EXPECT_EQ(sizeof(ST_CoreParam), 8u);
}

// ---- storage ----

TEST_F(FeatStorageTest, BlockSizeRule) {
  struct row {
    int asked, got;
  };
  const std::vector<row> table = {{0, 8064}, {-5, 8064}, {5, 8}, {8, 8}, {8064, 8064}, {8065, 8064 + SX_MEM_ALIGN}};
  for (const auto& r : table) {
    storage_ptr s(r.asked);
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(s->blockSize, r.got) << r.asked;
    EXPECT_EQ(s->bottom, nullptr);
    EXPECT_EQ(s->top, nullptr);
    EXPECT_EQ(s->freeSpace, 0);
    ST_MemStorage own;
    std::memset(&own, 0x5A, sizeof own);
    ASSERT_EQ(SxInitMemStorage(&own, r.asked), 1);
    EXPECT_EQ(own.blockSize, r.got);
    EXPECT_EQ(own.parent, nullptr);
  }
  lib_log_capture cap(1);
  EXPECT_EQ(SxInitMemStorage(nullptr, 0), 0);
  const auto texts = cap.texts();
  ASSERT_EQ(texts.size(), 1u);
  primkit::error_form f;
  ASSERT_TRUE(primkit::parse_error_record(texts[0], &f));
  EXPECT_EQ(f.func, "SxInitMemStorage");
  EXPECT_EQ(f.source, "../src/SxMemoryManager");
  EXPECT_EQ(f.message, "SxInitMemStorage...storage == NULL");
}

TEST_F(FeatStorageTest, PieceAllocation) {
  storage_ptr s(1024);
  const int32_t fresh = 1024 - SX_MEM_BLOCK_HEADER;
  {
    lib_log_capture cap(1);
    // Too large for any block: no block is taken and nothing is logged.
    EXPECT_EQ(SxMemStorageAlloc(s.get(), static_cast<uint32_t>(fresh) + 1), nullptr);
    EXPECT_EQ(s->bottom, nullptr);
    EXPECT_TRUE(cap.texts().empty());
  }
  // Exactly the free space of a fresh block.
  uint8_t* whole = static_cast<uint8_t*>(SxMemStorageAlloc(s.get(), static_cast<uint32_t>(fresh)));
  ASSERT_NE(whole, nullptr);
  EXPECT_EQ(whole, reinterpret_cast<uint8_t*>(s->top) + SX_MEM_BLOCK_HEADER);
  EXPECT_EQ(s->freeSpace, 0);
  std::memset(whole, 0xAB, static_cast<size_t>(fresh));  // the whole piece is usable
  // The next piece opens a second block; odd sizes keep later pieces aligned.
  uint8_t* a = static_cast<uint8_t*>(SxMemStorageAlloc(s.get(), 3));
  uint8_t* b = static_cast<uint8_t*>(SxMemStorageAlloc(s.get(), 5));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(storage_blocks(s.get()), 2);
  EXPECT_EQ(b - a, SX_MEM_ALIGN);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % static_cast<uintptr_t>(SX_MEM_ALIGN), 0u);
  EXPECT_EQ(s->freeSpace, fresh - SX_MEM_ALIGN - SxAlignUp(5, SX_MEM_ALIGN));
  EXPECT_EQ(s->freeSpace % SX_MEM_ALIGN, 0);
}

TEST_F(FeatStorageTest, EmptyPieceOnAFreshStorageGetsABlock) {
  storage_ptr s(0);
  void* p = SxMemStorageAlloc(s.get(), 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(storage_blocks(s.get()), 1);
  EXPECT_EQ(p, reinterpret_cast<uint8_t*>(s->top) + SX_MEM_BLOCK_HEADER);
}

TEST_F(FeatStorageTest, BlocksTooSmallForTheirHeader) {
  // A block of 8 bytes is just a header on the target and less than one on a
  // 64-bit host: no piece of any size fits, and a sequence cannot be made.
  storage_ptr s(5);
  ASSERT_EQ(s->blockSize, 8);
  EXPECT_EQ(SxMemStorageAlloc(s.get(), 4), nullptr);
  EXPECT_EQ(SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), 4, s.get()), nullptr);
  lib_log_capture cap(1);
  const int rc = SxGoNextMemBlock(s.get());
#if UINTPTR_MAX == 0xFFFFFFFF
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(s->freeSpace, 0);
#else
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(s->bottom, nullptr);
  EXPECT_EQ(feattest::with_text(cap.texts(), "SxGoNextMemBlock...blockSize = 8").size(), 1u);
#endif
}

TEST_F(FeatStorageTest, ClearSaveRestoreAndReuse) {
  storage_ptr s(256);
  const int32_t fresh = 256 - SX_MEM_BLOCK_HEADER;
  for (int i = 0; i < 5; ++i) ASSERT_NE(SxMemStorageAlloc(s.get(), 100), nullptr);
  const int blocks = storage_blocks(s.get());
  ASSERT_GE(blocks, 3);
  ST_MemStoragePos pos;
  SxSaveMemStoragePos(s.get(), &pos);
  EXPECT_EQ(pos.top, s->top);
  EXPECT_EQ(pos.freeSpace, s->freeSpace);
  ASSERT_NE(SxMemStorageAlloc(s.get(), 200), nullptr);
  SxRestoreMemStoragePos(s.get(), &pos);
  EXPECT_EQ(s->top, pos.top);
  EXPECT_EQ(s->freeSpace, pos.freeSpace);

  // Clearing keeps every block; allocating again walks the spares without
  // asking the heap.
  SxClearMemStorage(s.get());
  EXPECT_EQ(s->top, s->bottom);
  EXPECT_EQ(s->freeSpace, fresh);
  const int total = storage_blocks(s.get());
  primkit::heap_watch w;
  for (int i = 0; i < 2 * total; ++i) ASSERT_NE(SxMemStorageAlloc(s.get(), 100), nullptr);
  EXPECT_EQ(w.allocations(), 0u);
  EXPECT_EQ(storage_blocks(s.get()), total);

  ST_MemStoragePos none{nullptr, 12};
  SxRestoreMemStoragePos(s.get(), &none);
  EXPECT_EQ(s->top, s->bottom);
  EXPECT_EQ(s->freeSpace, fresh);

  SxDestroyMemStorage(s.get());
  EXPECT_EQ(s->bottom, nullptr);
  EXPECT_EQ(s->top, nullptr);
  EXPECT_EQ(s->freeSpace, 0);
}

TEST_F(FeatStorageTest, ChildBorrowsAndReturnsBlocksInOrder) {
  primkit::heap_watch w;
  storage_ptr parent(512);
  // The parent holds one block with a piece in it.
  ASSERT_NE(SxMemStorageAlloc(parent.get(), 16), nullptr);
  ST_MemBlock* parentTop = parent->top;
  const int32_t parentFree = parent->freeSpace;
  ST_MemStorage* child = SxCreateChildMemStorage(parent.get());
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->blockSize, 512);
  EXPECT_EQ(child->parent, parent.get());

  // Three blocks for the child; the parent's position does not move.
  std::vector<ST_MemBlock*> borrowed;
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(SxMemStorageAlloc(child, 400), nullptr);
    borrowed.push_back(child->top);
  }
  EXPECT_EQ(storage_blocks(child), 3);
  EXPECT_EQ(storage_blocks(parent.get()), 1);
  EXPECT_EQ(parent->top, parentTop);
  EXPECT_EQ(parent->freeSpace, parentFree);

  // Released: the blocks come back behind the parent's top in their order.
  SxReleaseMemStorage(&child);
  EXPECT_EQ(child, nullptr);
  std::vector<ST_MemBlock*> list;
  for (ST_MemBlock* b = parent->bottom; b != nullptr; b = b->next) list.push_back(b);
  ASSERT_EQ(list.size(), 4u);
  EXPECT_EQ(list[0], parentTop);
  EXPECT_EQ(std::vector<ST_MemBlock*>(list.begin() + 1, list.end()), borrowed);
  for (size_t i = 1; i < list.size(); ++i) EXPECT_EQ(list[i]->prev, list[i - 1]);
  EXPECT_EQ(parent->top, parentTop);

  // They are the parent's spares now: the next child takes them, in order,
  // without a heap call.
  ST_MemStorage* again = SxCreateChildMemStorage(parent.get());
  const uint64_t before = w.allocations();
  std::vector<ST_MemBlock*> reused;
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(SxMemStorageAlloc(again, 400), nullptr);
    reused.push_back(again->top);
  }
  EXPECT_EQ(reused, borrowed);
  EXPECT_EQ(w.allocations(), before + 0);
  EXPECT_EQ(storage_blocks(parent.get()), 1);
  SxReleaseMemStorage(&again);

  // A child of an empty parent: its returned block becomes the parent's
  // only block, fully free, and serves the parent's own next piece.
  storage_ptr empty(512);
  ST_MemStorage* c1 = SxCreateChildMemStorage(empty.get());
  ASSERT_NE(SxMemStorageAlloc(c1, 8), nullptr);
  ST_MemBlock* b1 = c1->top;
  EXPECT_EQ(empty->bottom, nullptr);
  SxClearMemStorage(c1);  // a child's clear gives the blocks back
  EXPECT_EQ(c1->bottom, nullptr);
  EXPECT_EQ(empty->bottom, b1);
  EXPECT_EQ(empty->top, b1);
  EXPECT_EQ(b1->prev, nullptr);
  EXPECT_EQ(b1->next, nullptr);
  EXPECT_EQ(empty->freeSpace, 512 - SX_MEM_BLOCK_HEADER);
  const uint64_t mark = w.allocations();
  EXPECT_EQ(SxMemStorageAlloc(empty.get(), 8), reinterpret_cast<uint8_t*>(b1) + SX_MEM_BLOCK_HEADER);
  EXPECT_EQ(w.allocations(), mark);
  SxReleaseMemStorage(&c1);
}

TEST_F(FeatStorageTest, NullArgumentsAreRecorded) {
  lib_log_capture cap(1);
  ST_MemStoragePos pos{};
  ST_MemStorage* none = nullptr;
  EXPECT_EQ(SxCreateChildMemStorage(nullptr), nullptr);
  SxDestroyMemStorage(nullptr);
  SxReleaseMemStorage(nullptr);
  SxReleaseMemStorage(&none);  // a null storage itself: nothing, not even a record
  SxClearMemStorage(nullptr);
  SxSaveMemStoragePos(nullptr, &pos);
  SxRestoreMemStoragePos(nullptr, &pos);
  EXPECT_EQ(SxGoNextMemBlock(nullptr), 0);
  EXPECT_EQ(SxMemStorageAlloc(nullptr, 4), nullptr);
  EXPECT_EQ(SxCreateSeq(64, 4, nullptr), nullptr);
  EXPECT_EQ(SxAlignPtr32(nullptr, 4), nullptr);
  EXPECT_EQ(SxAlignPtr64(nullptr, 4), nullptr);
  std::vector<std::string> messages;
  for (const auto& t : cap.texts()) {
    primkit::error_form f;
    ASSERT_TRUE(primkit::parse_error_record(t, &f)) << t;
    EXPECT_EQ(f.source, "../src/SxMemoryManager");
    messages.push_back(f.message);
  }
  const std::vector<std::string> expected = {
      "SxCreateChildMemStorage...parent == NULL",
      "SxDestroyMemStorage...storage == NULL",
      "SxReleaseMemStorage...storage == NULL",
      "SxClearMemStorage...storage == NULL",
      "SxSaveMemStoragePos...(storage == NULL) || (pos == NULL)",
      "SxRestoreMemStoragePos...(storage == NULL) || (pos == NULL)",
      "SxGoNextMemBlock...storage == NULL",
      "SxMemStorageAlloc...storage == NULL",
      "SxCreateSeq...storage == NULL",
      "SxAlignPtr32...ptr == NULL",
      "SxAlignPtr64...ptr == NULL",
  };
  EXPECT_EQ(messages, expected);
}

TEST_F(FeatStorageTest, AlignmentHelpers) {
  struct row {
    int size, n, up, down;
  };
  for (const auto& r : std::vector<row>{{0, 4, 0, 0}, {1, 4, 4, 0}, {4, 4, 4, 4}, {13, 8, 16, 8}, {-3, 4, 0, -4}}) {
    EXPECT_EQ(SxAlignUp(r.size, r.n), r.up) << r.size << " " << r.n;
    EXPECT_EQ(SxAlignDown(r.size, r.n), r.down) << r.size << " " << r.n;
  }
  alignas(64) uint8_t buf[128];
  EXPECT_EQ(SxAlignPtr32(buf + 1, 16), buf + 16);
  EXPECT_EQ(SxAlignPtr32(buf + 16, 16), buf + 16);
  EXPECT_EQ(SxAlignPtr64(buf + 33, 32), buf + 64);
}

// ---- sequences ----

TEST_F(FeatSeqTest, CreationAndTheFirstBlockSize) {
  storage_ptr s(0);
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)) + 12, 36, s.get());
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->headerSize, static_cast<int>(sizeof(ST_Seq)) + 12);
  EXPECT_EQ(q->elemSize, 36);
  EXPECT_EQ(q->total, 0);
  EXPECT_EQ(q->first, nullptr);
  EXPECT_EQ(q->storage, s.get());
  // 1024 / 36 elements fit one default block.
  EXPECT_EQ(q->deltaElems, 28);
  const uint8_t* extra = reinterpret_cast<const uint8_t*>(q) + sizeof(ST_Seq);
  EXPECT_TRUE(std::all_of(extra, extra + 12, [](uint8_t b) { return b == 0; }));

  // The block-size rule: 0 asks for the default, large counts are cut to
  // one storage block (less both headers), negatives are refused.
  const int maxBytes = (8064 - SX_MEM_BLOCK_HEADER - SX_SEQ_BLOCK_HEADER) / SX_MEM_ALIGN * SX_MEM_ALIGN;
  SxSetSeqBlockSize(q, 100);
  EXPECT_EQ(q->deltaElems, 100);
  SxSetSeqBlockSize(q, 100000);
  EXPECT_EQ(q->deltaElems, maxBytes / 36);
  SxSetSeqBlockSize(q, 0);
  EXPECT_EQ(q->deltaElems, 28);
  ST_Seq* big = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), 3000, s.get());
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(big->deltaElems, 1);  // 1024 / 3000 is 0, at least 1
  {
    lib_log_capture cap(1);
    SxSetSeqBlockSize(q, -1);
    EXPECT_EQ(q->deltaElems, 28);
    EXPECT_EQ(feattest::with_text(cap.texts(), "SxSetSeqBlockSize...deltaElems < 0").size(), 1u);
    SxSetSeqBlockSize(nullptr, 5);
    EXPECT_EQ(feattest::with_text(cap.texts(), "SxSetSeqBlockSize...storage == NULL").size(), 1u);
  }
  // A header that cannot hold the fields, or an element of no bytes.
  lib_log_capture cap(1);
  EXPECT_EQ(SxCreateSeq(static_cast<int>(sizeof(ST_Seq)) - 1, 4, s.get()), nullptr);
  EXPECT_EQ(SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), 0, s.get()), nullptr);
  EXPECT_EQ(feattest::with_text(cap.texts(), "SxCreateSeq...(headerSize < ").size(), 2u);
}

// The growth of a sequence alone in a default storage, with the extractor's
// header and element sizes: the first block is extended in place while
// nothing else is cut behind it, blocks double once the sequence holds four
// of them, and the second storage block starts when the first is used up.
TEST_F(FeatSeqTest, FourHundredPushesGrowTheFirstBlockInPlace) {
#if UINTPTR_MAX == 0xFFFFFFFF
  const int kElem = 36, kHeader = 52, kDelta = 28;
  const std::vector<int> firstBlockRooms = {28, 56, 84, 112, 140, 196, 221};
  const int kDoubledAt = 112, kSecondBlockAt = 221, kSecondRoom = 56, kDoubledAgainAt = 277, kBlocks = 2;
#else
  const int kElem = 40, kHeader = 96, kDelta = 25;
  const std::vector<int> firstBlockRooms = {25, 50, 75, 100, 125, 175, 198};
  const int kDoubledAt = 100, kSecondBlockAt = 198, kSecondRoom = 50, kDoubledAgainAt = 248, kBlocks = 3;
#endif
  ASSERT_EQ(static_cast<int>(sizeof(ST_RawFeature)), kElem);
  ASSERT_EQ(static_cast<int>(sizeof(ST_Seq)), kHeader);
  storage_ptr s(0);
  ST_Seq* q = SxCreateSeq(kHeader, kElem, s.get());
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(q->deltaElems, kDelta);

  std::vector<int> rooms;  // room of the first block after each growth into it
  std::vector<std::pair<int, int>> deltas;  // (total at the growth, deltaElems after it)
  int secondAt = -1, secondRoom = 0;
  for (int i = 0; i < 400; ++i) {
    const bool grows = q->curPos >= q->blockMax;
    const int before = q->deltaElems;
    ASSERT_NE(SxSeqPush(q, elem(i, kElem).data()), nullptr) << i;
    if (!grows) continue;
    if (q->deltaElems != before) deltas.emplace_back(i, q->deltaElems);
    const ST_SeqBlock* last = q->first->prev;
    const int room = static_cast<int>((q->blockMax - last->data) / kElem);
    if (last == q->first) {
      rooms.push_back(room);
    } else if (secondAt < 0) {
      secondAt = i;
      secondRoom = room;
    }
  }
  EXPECT_EQ(rooms, firstBlockRooms);
  ASSERT_GE(deltas.size(), 2u);
  EXPECT_EQ(deltas[0], std::make_pair(kDoubledAt, 2 * kDelta));
  EXPECT_EQ(deltas[1], std::make_pair(kDoubledAgainAt, 4 * kDelta));
  EXPECT_EQ(secondAt, kSecondBlockAt);
  EXPECT_EQ(secondRoom, kSecondRoom);
  // The second storage block holds the rest (and on a 64-bit build a third).
  EXPECT_EQ(storage_blocks(s.get()), kBlocks);
  EXPECT_EQ(seq_blocks(q), kBlocks);
  // The first block used its storage block up to the last element that fits.
  const auto used = (q->first->data - reinterpret_cast<uint8_t*>(s->bottom)) + firstBlockRooms.back() * kElem;
  EXPECT_LT(8064 - used, kElem);

  // Every index reads back; popping all from the front returns push order.
  for (int i = 0; i < 400; ++i) ASSERT_EQ(key_of(SxGetSeqElem(q, i)), i) << i;
  std::vector<uint8_t> out(static_cast<size_t>(kElem));
  for (int i = 0; i < 400; ++i) {
    SxSeqPopFront(q, out.data());
    ASSERT_EQ(out, elem(i, kElem)) << i;
  }
  EXPECT_EQ(q->total, 0);
  EXPECT_EQ(q->first, nullptr);
  EXPECT_EQ(free_blocks(q), kBlocks);
}

TEST_F(FeatSeqTest, IndexWrapsOnceEachWay) {
  storage_ptr s(256);
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), 12, s.get());
  for (int i = 0; i < 50; ++i) SxSeqPush(q, elem(i, 12).data());
  ASSERT_GT(seq_blocks(q), 2);
  struct row {
    int index, key;  // key -1: nullptr
  };
  const std::vector<row> table = {{0, 0},   {49, 49}, {-1, 49}, {-50, 0}, {50, 0},
                                  {99, 49}, {100, -1}, {-51, -1}, {25, 25}, {26, 26}};
  for (const auto& r : table) {
    void* p = SxGetSeqElem(q, r.index);
    if (r.key < 0) {
      EXPECT_EQ(p, nullptr) << r.index;
    } else {
      ASSERT_NE(p, nullptr) << r.index;
      EXPECT_EQ(key_of(p), r.key) << r.index;
    }
  }
  storage_ptr s2(0);
  ST_Seq* empty = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), 4, s2.get());
  EXPECT_EQ(SxGetSeqElem(empty, 0), nullptr);
  EXPECT_EQ(SxGetSeqElem(empty, -1), nullptr);
}

TEST_F(FeatSeqTest, FrontPopsAndFreeListReuse) {
  storage_ptr s(512);
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), 16, s.get());
  for (int i = 0; i < 1000; ++i) ASSERT_NE(SxSeqPush(q, elem(i, 16).data()), nullptr);
  const int blocks = seq_blocks(q);
  ASSERT_GT(blocks, 10);
  std::vector<uint8_t> out(16);
  for (int i = 0; i < 1000; ++i) {
    SxSeqPopFront(q, out.data());
    ASSERT_EQ(key_of(out.data()), i);
  }
  EXPECT_EQ(q->total, 0);
  EXPECT_EQ(free_blocks(q), blocks);

  // The emptied blocks serve the next thousand pushes: nothing new is cut.
  const int storageBlocks = storage_blocks(s.get());
  const ST_MemBlock* top = s->top;
  const int32_t freeSpace = s->freeSpace;
  primkit::heap_watch w;
  for (int i = 0; i < 1000; ++i) ASSERT_NE(SxSeqPush(q, elem(i + 5000, 16).data()), nullptr);
  EXPECT_EQ(w.allocations(), 0u);
  EXPECT_EQ(storage_blocks(s.get()), storageBlocks);
  EXPECT_EQ(s->top, top);
  EXPECT_EQ(s->freeSpace, freeSpace);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(key_of(SxGetSeqElem(q, i)), i + 5000);

  // Clearing puts every block on the free list; a push takes one of them.
  SxClearSeq(q);
  EXPECT_EQ(q->total, 0);
  EXPECT_EQ(q->first, nullptr);
  const int freed = free_blocks(q);
  EXPECT_GE(freed, blocks);
  ST_SeqBlock* head = q->freeBlocks;
  ASSERT_NE(SxSeqPush(q, elem(7, 16).data()), nullptr);
  EXPECT_EQ(q->first, head);
  EXPECT_EQ(free_blocks(q), freed - 1);
  EXPECT_EQ(s->freeSpace, freeSpace);
}

TEST_F(FeatSeqTest, PopsOnAnEmptySequenceAreRecordedNoOps) {
  storage_ptr s(0);
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), 8, s.get());
  const ST_Seq before = *q;
  std::vector<uint8_t> out(8, 0xEE);
  lib_log_capture cap(1);
  SxSeqPop(q, out.data());
  SxSeqPop_1(q);
  SxSeqPopFront(q, out.data());
  // Once emptied again, the same.
  SxSeqPush(q, elem(1, 8).data());
  SxSeqPop(q, out.data());
  EXPECT_EQ(key_of(out.data()), 1);
  std::fill(out.begin(), out.end(), 0xEE);
  SxSeqPop(q, out.data());
  EXPECT_EQ(out, std::vector<uint8_t>(8, 0xEE));
  EXPECT_EQ(q->total, 0);
  EXPECT_EQ(before.first, nullptr);
  EXPECT_EQ(q->first, nullptr);
  std::vector<std::string> messages;
  for (const auto& t : cap.texts()) {
    primkit::error_form f;
    ASSERT_TRUE(primkit::parse_error_record(t, &f)) << t;
    messages.push_back(f.func + " " + f.message);
  }
  const std::vector<std::string> expected = {
      "SxSeqPop SxSeqPop...seq->total <= 0",
      "SxSeqPop_1 SxSeqPop_1...seq->total <= 0",
      "SxSeqPopFront SxSeqPopFront...seq->total <= 0",
      "SxSeqPop SxSeqPop...seq->total <= 0",
  };
  EXPECT_EQ(messages, expected);
}

TEST_F(FeatSeqTest, GrowthFailsWhenNotOneElementFits) {
  // A 256-byte storage block holds 256 - both headers of element room.
  storage_ptr s(256);
  const int room = (256 - SX_MEM_BLOCK_HEADER - SX_SEQ_BLOCK_HEADER) / SX_MEM_ALIGN * SX_MEM_ALIGN;
  ST_Seq* fits = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), room, s.get());
  ST_Seq* tooBig = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), room + 1, s.get());
  ASSERT_NE(fits, nullptr);
  ASSERT_NE(tooBig, nullptr);
  EXPECT_EQ(fits->deltaElems, 1);
  EXPECT_EQ(tooBig->deltaElems, 0);

  // One element per block works.
  for (int i = 0; i < 3; ++i) ASSERT_NE(SxSeqPush(fits, elem(i, room).data()), nullptr);
  EXPECT_EQ(seq_blocks(fits), 3);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(key_of(SxGetSeqElem(fits, i)), i);

  // Nothing fits: the push fails and the sequence stays empty.
  lib_log_capture cap(1);
  const auto big = elem(9, room + 1);
  EXPECT_EQ(SxSeqPush(tooBig, big.data()), nullptr);
  EXPECT_EQ(SxSeqPushFront(tooBig, big.data()), nullptr);
  EXPECT_EQ(tooBig->total, 0);
  EXPECT_EQ(tooBig->first, nullptr);
  EXPECT_EQ(tooBig->curPos, nullptr);
  EXPECT_EQ(feattest::with_text(cap.texts(), "SxGrowSeq...no element fits a block").size(), 2u);
}

TEST_F(FeatSeqTest, HeapFailureInAGrowthLeavesTheSequence) {
  storage_ptr s(256);
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), 40, s.get());
  int pushed = 0;
  while (s->top == s->bottom) ASSERT_NE(SxSeqPush(q, elem(pushed++, 40).data()), nullptr);
  // Fill the second storage block too, then refuse the third.
  while (q->curPos < q->blockMax || s->freeSpace >= 40) ASSERT_NE(SxSeqPush(q, elem(pushed++, 40).data()), nullptr);
  const ST_Seq before = *q;
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxSeqPush(q, elem(999, 40).data()), nullptr);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(q->total, before.total);
  EXPECT_EQ(q->deltaElems, before.deltaElems);
  EXPECT_EQ(q->curPos, before.curPos);
  EXPECT_EQ(seq_blocks(q), seq_blocks(&before));
  ASSERT_NE(SxSeqPush(q, elem(pushed, 40).data()), nullptr);
  for (int i = 0; i <= pushed; ++i) ASSERT_EQ(key_of(SxGetSeqElem(q, i)), i);
}

// Pushes and pops at both ends against a deque, with every index, the
// element lookup, slices and readers checked along the way.
TEST_F(FeatSeqTest, BothEndsAgainstADeque) {
  storage_ptr s(200);  // small blocks: many block borders
  constexpr int kElem = 12;
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), kElem, s.get());
  std::deque<int> model;
  primkit::rng g(22);
  int next = 0;
  std::vector<uint8_t> out(kElem), many(64 * kElem);
  for (int step = 0; step < 3000; ++step) {
    const int op = static_cast<int>(g.uniform(0, 9));
    if (op <= 2) {
      const int k = next++;
      uint8_t* p = static_cast<uint8_t*>(SxSeqPush(q, elem(k, kElem).data()));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(key_of(p), k);
      model.push_back(k);
    } else if (op <= 5) {
      const int k = next++;
      uint8_t* p = static_cast<uint8_t*>(SxSeqPushFront(q, elem(k, kElem).data()));
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(key_of(p), k);
      model.push_front(k);
    } else if (op == 6 && !model.empty()) {
      SxSeqPop(q, out.data());
      EXPECT_EQ(out, elem(model.back(), kElem));
      model.pop_back();
    } else if (op == 7 && !model.empty()) {
      SxSeqPopFront(q, out.data());
      EXPECT_EQ(out, elem(model.front(), kElem));
      model.pop_front();
    } else if (op == 8) {
      const int n = static_cast<int>(g.uniform(0, 20));
      const bool front = g.uniform(0, 1) == 1;
      const int m = std::min<int>(n, static_cast<int>(model.size()));
      SxSeqPopMulti(q, many.data(), n, front ? 1 : 0);
      for (int i = 0; i < m; ++i) {
        const int k = front ? model[static_cast<size_t>(i)] : model[model.size() - static_cast<size_t>(m - i)];
        ASSERT_EQ(key_of(many.data() + i * kElem), k) << step << " " << i;
      }
      for (int i = 0; i < m; ++i) front ? model.pop_front() : model.pop_back();
    } else if (op == 9 && !model.empty()) {
      SxSeqPop_1(q);
      model.pop_back();
    }
    ASSERT_EQ(q->total, static_cast<int>(model.size())) << step;
    if (step % 50 != 0) continue;
    // Every element by index, by address, and by a reader walking forward.
    const int n = q->total;
    ST_SeqReader rd;
    SxStartReadSeq(q, &rd, 0);
    for (int i = 0; i < n; ++i) {
      void* p = SxGetSeqElem(q, i);
      ASSERT_EQ(key_of(p), model[static_cast<size_t>(i)]) << step << " " << i;
      ST_SeqBlock* b = nullptr;
      ASSERT_EQ(SxSeqElemIdx(q, static_cast<uint8_t*>(p) + 3, &b), i);
      ASSERT_EQ(key_of(rd.curPos), model[static_cast<size_t>(i)]);
      ASSERT_EQ(SxGetSeqReaderPos(&rd), i);
      SxSetSeqReaderPos(&rd, 1, 1);
    }
    if (n == 0) continue;
    // A slice that wraps past the end.
    const int start = static_cast<int>(g.uniform(0, n - 1));
    const int len = n == 1 ? 1 : static_cast<int>(g.uniform(1, n - 1));
    std::vector<uint8_t> arr(static_cast<size_t>(len) * kElem);
    ASSERT_EQ(SxSliceLength(start, start + len - (start + len > n ? n : 0), q), len);
    ASSERT_EQ(SxCvtSeqToArray(q, arr.data(), start, start + len - (start + len > n ? n : 0)), arr.data());
    for (int i = 0; i < len; ++i)
      ASSERT_EQ(key_of(arr.data() + i * kElem), model[static_cast<size_t>((start + i) % n)]);
    // A reader placed absolutely and walked backward.
    SxStartReadSeq(q, &rd, 1);
    ASSERT_EQ(key_of(rd.curPos), model.back());
    SxSetSeqReaderPos(&rd, start, 0);
    for (int i = 0; i < len; ++i) {
      ASSERT_EQ(key_of(rd.curPos), model[static_cast<size_t>(((start - i) % n + n) % n)]);
      SxSetSeqReaderPos(&rd, -1, 1);
    }
  }
  EXPECT_GT(next, 1000);
}

TEST_F(FeatSeqTest, SlicesAndReaders) {
  storage_ptr s(128);
  ST_Seq* q = SxCreateSeq(static_cast<int>(sizeof(ST_Seq)), 8, s.get());
  for (int i = 0; i < 40; ++i) SxSeqPush(q, elem(i, 8).data());
  ASSERT_GT(seq_blocks(q), 3);
  struct row {
    int start, end, length;
  };
  const std::vector<row> table = {{0, 40, 40}, {0, 0, 0},    {5, 5, 0},    {-5, 0, 5},  {-5, 40, 5},
                                  {3, 10, 7},  {10, 3, 33},  {35, 5, 10},  {0, 100, 40}, {-100, 0, 40},
                                  {20, -1, 19}, {0, -40, 0}};
  for (const auto& r : table) EXPECT_EQ(SxSliceLength(r.start, r.end, q), r.length) << r.start << ", " << r.end;
  std::vector<uint8_t> arr(40 * 8);
  EXPECT_EQ(SxCvtSeqToArray(q, arr.data(), 7, 7), nullptr);
  ASSERT_EQ(SxCvtSeqToArray(q, arr.data(), 35, 5), arr.data());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(key_of(arr.data() + 8 * i), (35 + i) % 40);

  // Reader positions: absolute indices wrap, relative moves cross blocks
  // both ways and round the circle.
  ST_SeqReader rd;
  SxStartReadSeq(q, &rd, 0);
  EXPECT_EQ(rd.headerSize, static_cast<int32_t>(sizeof(ST_SeqReader)));
  EXPECT_EQ(rd.seq, q);
  EXPECT_EQ(key_of(rd.prevElem), 39);
  EXPECT_EQ(rd.deltaIndex, q->first->startIndex);
  SxSetSeqReaderPos(&rd, -1, 0);
  EXPECT_EQ(key_of(rd.curPos), 39);
  SxSetSeqReaderPos(&rd, 45, 0);
  EXPECT_EQ(key_of(rd.curPos), 5);
  SxSetSeqReaderPos(&rd, 17, 1);
  EXPECT_EQ(key_of(rd.curPos), 22);
  EXPECT_EQ(SxGetSeqReaderPos(&rd), 22);
  SxSetSeqReaderPos(&rd, -30, 1);
  EXPECT_EQ(key_of(rd.curPos), 32);
  SxSetSeqReaderPos(&rd, 80, 1);
  EXPECT_EQ(key_of(rd.curPos), 32);
  // Changing blocks lands on the first (forward) or last (back) element.
  SxSetSeqReaderPos(&rd, 0, 0);
  SxChangeSeqBlock(&rd, 1);
  EXPECT_EQ(key_of(rd.curPos), q->first->count);
  SxChangeSeqBlock(&rd, -1);
  EXPECT_EQ(key_of(rd.curPos), q->first->count - 1);
  SxChangeSeqBlock(&rd, -1);
  EXPECT_EQ(key_of(rd.curPos), 39);
  SxStartReadSeq(q, &rd, 1);
  EXPECT_EQ(key_of(rd.curPos), 39);
  EXPECT_EQ(key_of(rd.prevElem), 0);

  // After front pops the element lookup counts from the new first element.
  std::vector<uint8_t> out(8);
  for (int i = 0; i < 9; ++i) SxSeqPopFront(q, out.data());
  ST_SeqBlock* b = nullptr;
  EXPECT_EQ(SxSeqElemIdx(q, SxGetSeqElem(q, 0), &b), 0);
  EXPECT_EQ(SxSeqElemIdx(q, SxGetSeqElem(q, 30), &b), 30);
  EXPECT_EQ(key_of(SxGetSeqElem(q, 0)), 9);
  EXPECT_EQ(SxSeqElemIdx(q, out.data(), &b), -1);  // not in the sequence
}
}  // namespace
