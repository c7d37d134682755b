// The library allocator and the image header.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "SxImgProc.h"
#include "support/prim/kit.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

using primkit::every_alloc_failure_cleans_up;
using primkit::heap_watch;
using primkit::lib_log_capture;
using primkit::low_nibble_scope;

// Width of the word that lies directly in front of each allocated block and holds the raw heap
// address; 4 or 8 bytes depending on the build.
constexpr size_t kWord = sizeof(void*);

uintptr_t addr(const void* p) { return reinterpret_cast<uintptr_t>(p); }

// Copies out the raw heap address stored in the word before the block. The block must come from
// the library allocator and still be live, since the word lies inside the same heap allocation.
void* raw_before(void* block) {
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - kWord, kWord);
  return raw;
}

// Returns true for n == 0, so images with an imageSize of 0 pass the zero-fill check without a
// byte being read.
bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

class AllocTest : public primkit::prim_test {};

// The placement arithmetic for both pointer words, whichever build runs it:
// 4 bytes on the target (20 extra bytes), 8 on the 64-bit host.
TEST_F(AllocTest, BlockPlacementForBothPointerWords) {
  struct row {
    uintptr_t nibble;
    // Distance from the raw address to the block for a 4-byte and an 8-byte pointer word.
    uintptr_t gap4, gap8;
  };
  // The gap is what remains after adding word + 15 and rounding down to 16. For nibble 0xC and
  // word 4, 0x100C + 19 = 0x101F gives 0x1010, a gap of 4. With word 8, 0x100C + 23 = 0x1023 gives
  // 0x1020, a gap of 20, because 4 bytes could not hold the pointer.
  constexpr std::array<row, 4> table{{{0x0, 16, 16}, {0x4, 12, 12}, {0x8, 8, 8}, {0xC, 4, 20}}};
  for (const auto& r : table) {
    const uintptr_t raw = 0x1000 + r.nibble;
    EXPECT_EQ(SxSafeAllocBlock(raw, 4) - raw, r.gap4) << r.nibble;
    EXPECT_EQ(SxSafeAllocBlock(raw, 8) - raw, r.gap8) << r.nibble;
  }
  // Every raw offset: aligned, room for the word in front, a spare byte behind.
  for (uintptr_t word : {uintptr_t{4}, uintptr_t{8}}) {
    // The largest possible gap is word + 15, so word + 16 extra bytes cover it with one to spare.
    // Word 4 and raw 0x200D give block 0x2020: gap 19, and 19 + 1 is exactly 20.
    const uintptr_t extra = word + 16;
    for (uintptr_t n = 0; n < 16; ++n) {
      const uintptr_t raw = 0x2000 + n, block = SxSafeAllocBlock(raw, word);
      EXPECT_EQ(block % 16, 0u);
      EXPECT_GE(block - raw, word);
      EXPECT_LE(block - raw + 1, extra);
    }
  }
  static_assert(SxSafeAllocBlock(0x13, 4) == 0x20);  // raw + 19, rounded down
  // Each condition is true outright on the other pointer size, so these two checks bind only in
  // the build they describe.
  static_assert(sizeof(void*) != 4 || (SX_SAFE_ALLOC_EXTRA == 20 && sizeof(ST_Image) == 24));
  static_assert(sizeof(void*) != 8 || SX_SAFE_ALLOC_EXTRA == 24);
}

TEST_F(AllocTest, BlocksAtTheFourRawOffsets) {
  for (unsigned nibble : {0x0u, 0x4u, 0x8u, 0xCu}) {
    SCOPED_TRACE(nibble);
    // Makes the heap hand out raw addresses with this low nibble while in scope; the check on raw
    // below confirms that the shift took effect.
    low_nibble_scope shift(nibble);
    heap_watch w;
    void* block = SxSafeAlloc(37);
    ASSERT_NE(block, nullptr);
    void* raw = raw_before(block);
    EXPECT_EQ(addr(raw) % 16, nibble);
    EXPECT_EQ(addr(block) % 16, 0u);
    // Ties the pure arithmetic of the previous test to the real allocator: the stored raw address
    // must lead back to the same block.
    EXPECT_EQ(addr(block), SxSafeAllocBlock(addr(raw)));
    // The heap is asked for the payload plus the fixed extra whatever the offset, for example 37 +
    // 24 = 61 bytes with 8-byte pointers.
    EXPECT_EQ(w.new_bytes(), 37 + SX_SAFE_ALLOC_EXTRA);
    EXPECT_TRUE(all_zero(block, 37));
    SxSafeFree(block);
    EXPECT_EQ(w.new_blocks(), 0);
  }
}

TEST_F(AllocTest, ZeroFillsWhatTheHeapHandsOut) {
  // Dirty a heap block, give it back, and take the same size again.
  void* dirty = yk_util_malloc(200 + SX_SAFE_ALLOC_EXTRA);
  ASSERT_NE(dirty, nullptr);
  // The dirty request is the same size as the one SxSafeAlloc(200) will make, so a heap that
  // reuses the block returns it full of 0xA5, and only an explicit clear can make the check below
  // pass.
  std::memset(dirty, 0xA5, 200 + SX_SAFE_ALLOC_EXTRA);
  yk_util_free(dirty);
  void* block = SxSafeAlloc(200);
  ASSERT_NE(block, nullptr);
  EXPECT_TRUE(all_zero(block, 200));
  SxSafeFree(block);
}

TEST_F(AllocTest, SizeZeroNegativeAndNull) {
  lib_log_capture log(2);
  heap_watch w;
  void* empty = SxSafeAlloc(0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(addr(empty) % 16, 0u);
  // Size 0 is a valid request: the extra bytes still make a real heap block, which has to be freed
  // like any other.
  EXPECT_EQ(w.new_blocks(), 1);
  SxSafeFree(empty);
  EXPECT_EQ(w.new_blocks(), 0);

  // Counts requests made so far, unlike new_blocks, which falls again on a free; a block taken and
  // returned at once would still show here.
  const uint64_t before = w.allocations();
  EXPECT_EQ(SxSafeAlloc(-1), nullptr);
  EXPECT_EQ(SxSafeAlloc(INT_MIN), nullptr);
  EXPECT_EQ(w.allocations(), before);  // refused before the heap is asked
  SxSafeFree(nullptr);
  // Only the two negative sizes leave a record; size 0 and freeing a null pointer are silent.
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"SxSafeAlloc...size < 0, size = -1",
                                                   "SxSafeAlloc...size < 0, size = -2147483648"}));
}

TEST_F(AllocTest, HeapRefusalIsRecordedWithTheRequestedSize) {
  lib_log_capture log(1);
  // The count starts at the next heap request, so 1 fails the very next one and 2 lets one through
  // first.
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxSafeAlloc(100), nullptr);
  auto recs = log.records();
  ASSERT_EQ(recs.size(), 1u);
  EXPECT_EQ(recs[0].via, 1);
  EXPECT_EQ(recs[0].level, 5u);
  EXPECT_EQ(recs[0].tag, "zarvotech-lib");
  primkit::error_form e;
  ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e)) << recs[0].text;
  EXPECT_EQ(e.func, "SxSafeAlloc");
  EXPECT_EQ(e.source, "../src/SxImgProc");
  // Only the sign is checked, so the test holds wherever the call sits in the source.
  EXPECT_GT(e.line, 0);
  // The message gives the caller's 100 bytes, not the larger amount asked of the heap.
  EXPECT_EQ(e.message, "SxSafeAlloc...udata == NULL, size = 100");
}

TEST_F(AllocTest, RenewAndTheInterfaceEntries) {
  heap_watch w;
  void* a = SxSafeRenew(nullptr, 16);
  ASSERT_NE(a, nullptr);
  // Marks the old block so that a renewal carrying contents over, as realloc does, would fail the
  // all-zero check on b.
  static_cast<uint8_t*>(a)[3] = 9;
  void* b = SxSafeRenew(a, 64);  // old block freed, new one zero-filled
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(w.new_blocks(), 1);
  EXPECT_TRUE(all_zero(b, 64));
  SxSafeFree(b);

  // Blocks are deliberately allocated through one pair of entries and freed through the other;
  // both must use the same layout, or the free would read a wrong raw address.
  void* c = SxAlloc(10);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(addr(c) % 16, 0u);
  EXPECT_TRUE(all_zero(c, 10));
  SxSafeFree(c);  // the same kind of block
  void* d = SxSafeAlloc(10);
  SxFree(d);
  SxFree(nullptr);
  EXPECT_EQ(w.new_blocks(), 0);
}

class ImageTest : public primkit::prim_test {};

TEST_F(ImageTest, RowStepAndSizeTable) {
  struct row {
    int32_t rows, cols, depth, rowStep, imageSize;
  };
  // A row is its bits rounded up to whole bytes, then to a multiple of 4, and imageSize is rows *
  // rowStep. 33 columns of 1 bit need 5 bytes, so the step is 8; 3 columns of 16 bits need 6, also
  // 8. With 0 rows the step is still computed, but the size is 0.
  const std::vector<row> table = {
      {1, 5, DEPTH_8U, 8, 8},       {1, 8, DEPTH_8U, 8, 8},        {1, 3, DEPTH_16U, 8, 8},
      {1, 5, DEPTH_1U, 4, 4},       {1, 100, DEPTH_32F, 400, 400}, {3, 5, DEPTH_8U, 8, 24},
      {1, 33, DEPTH_1U, 8, 8},      {2, 3, DEPTH_64F, 24, 48},     {1, 3, DEPTH_8S, 4, 4},
      {1, 3, DEPTH_16S, 8, 8},      {4, 3, DEPTH_32S, 12, 48},     {0, 0, DEPTH_8U, 0, 0},
      {4, 0, DEPTH_32F, 0, 0},      {0, 7, DEPTH_8U, 8, 0},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(std::to_string(r.rows) + "x" + std::to_string(r.cols) + " depth " + std::to_string(r.depth));
    heap_watch w;
    const ST_Size size{r.rows, r.cols};
    ST_Image* img = SxCreateImage(&size, r.depth);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->depth, r.depth);
    EXPECT_EQ(img->width, r.cols);
    EXPECT_EQ(img->height, r.rows);
    EXPECT_EQ(img->rowStep, r.rowStep);
    EXPECT_EQ(img->imageSize, r.imageSize);
    ASSERT_NE(img->imageData, nullptr);  // an empty image still has its block
    EXPECT_EQ(addr(img->imageData) % 16, 0u);
    EXPECT_EQ(addr(img) % 16, 0u);
    EXPECT_TRUE(all_zero(img->imageData, static_cast<size_t>(img->imageSize)));
    // Header and pixels are separate blocks, even when imageSize is 0.
    EXPECT_EQ(w.new_blocks(), 2);
    SxReleaseImage(&img);
    EXPECT_EQ(img, nullptr);
    EXPECT_EQ(w.new_blocks(), 0);
  }
}

TEST_F(ImageTest, RefusedSizesAndDepthsLeaveNothingAllocated) {
  struct row {
    const char* what;
    ST_Size size;
    int32_t depth;
    // Expected log texts in order; a refusal may be recorded by more than one step.
    std::vector<std::string> records;
  };
  const std::string neg = "SxInitImageHeader...pSize->col < 0 || pSize->row < 0";
  const std::string depth = "SxInitImageHeader...depth error";
  // Both steps record this case: the header step notices that the size does not fit in 32 bits,
  // and the pixel step then finds the same mismatch and allocates nothing. 65536 rows of 262144
  // bytes make 2^34, which truncates to 0; 2 rows of 2^30 make 2^31, one more than INT32_MAX.
  const std::vector<std::string> too_big = {"SxInitImageHeader...(SINT64)image->imageSize != imageSizeTmp",
                                            "SxCreateImageData...(SINT64)img->imageSize != imageSizeTmp"};
  const std::vector<row> table = {
      {"negative row", {-1, 5}, DEPTH_8U, {neg}},
      {"negative col", {5, -1}, DEPTH_8U, {neg}},
      {"depth 24", {3, 5}, 24, {depth}},
      {"depth 0", {3, 5}, 0, {depth}},
      {"signed 64", {3, 5}, static_cast<int32_t>(0x80000040u), {depth}},
      {"65536 x 65536 float", {65536, 65536}, DEPTH_32F, too_big},
      {"2 x 2^30 bytes", {2, 0x40000000}, DEPTH_8U, too_big},
      // A row of 2^32 bytes: 32-bit row-step arithmetic would make it 0.
      {"row of 2^32 bytes", {1, 0x20000000}, DEPTH_64F, {"SxInitImageHeader...rowStep overflow, col = 536870912"}},
      {"widest row", {1, INT32_MAX}, DEPTH_64F, {"SxInitImageHeader...rowStep overflow, col = 2147483647"}},
  };
  for (const auto& r : table) {
    SCOPED_TRACE(r.what);
    lib_log_capture log(2);
    heap_watch w;
    EXPECT_EQ(SxCreateImage(&r.size, r.depth), nullptr);
    // Covers the header as well: after a refusal at the pixel step it must already be freed,
    // because the caller gets only a null pointer.
    EXPECT_EQ(w.new_blocks(), 0);
    EXPECT_EQ(log.texts(), r.records);
  }
  lib_log_capture log(2);
  EXPECT_EQ(SxCreateImage(nullptr, DEPTH_8U), nullptr);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"SxCreateImage...pSize == NULL"});
}

TEST_F(ImageTest, OverflowRecordsNameTheirSteps) {
  lib_log_capture log(1);
  const ST_Size size{65536, 65536};
  EXPECT_EQ(SxCreateImage(&size, DEPTH_32F), nullptr);
  auto recs = log.records();
  // The two overflow records must come from different functions, which shows that each step makes
  // its own check.
  ASSERT_EQ(recs.size(), 2u);
  primkit::error_form a, b;
  ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &a));
  ASSERT_TRUE(primkit::parse_error_record(recs[1].text, &b));
  EXPECT_EQ(a.func, "SxInitImageHeader");
  EXPECT_EQ(b.func, "SxCreateImageData");
  EXPECT_EQ(a.source, "../src/SxImgProc");
  EXPECT_EQ(b.source, "../src/SxImgProc");
}

TEST_F(ImageTest, EveryAllocationFailureFreesAllBlocks) {
  const ST_Size size{3, 5};
  uint64_t n = 0;
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] {
        // The body runs again for each allocation made to fail. It reports whether creation worked
        // and releases in either case, which is fine because SxReleaseImage accepts a pointer to a
        // null image.
        ST_Image* img = SxCreateImage(&size, DEPTH_8U);
        const bool ok = img != nullptr;
        SxReleaseImage(&img);
        return ok;
      },
      primkit::on_fault::must_fail, &n));
  EXPECT_EQ(n, 2u);  // header, pixels

  // Created outside the body so that its own two allocations are neither failed nor counted in n.
  ST_Image* src = SxCreateImage(&size, DEPTH_8U);
  ASSERT_NE(src, nullptr);
  EXPECT_TRUE(every_alloc_failure_cleans_up(
      [&] {
        ST_Image* copy = SxCloneImage(src);
        const bool ok = copy != nullptr;
        SxReleaseImage(&copy);
        return ok;
      },
      primkit::on_fault::must_fail, &n));
  EXPECT_EQ(n, 2u);
  SxReleaseImage(&src);
}

TEST_F(ImageTest, AllocationFailureRecords) {
  const ST_Size size{3, 5};
  // Built from sizeof because the header grows with the pointer size; it is 24 bytes only with
  // 4-byte pointers.
  const std::string header = "SxSafeAlloc...udata == NULL, size = " + std::to_string(sizeof(ST_Image));
  {
    lib_log_capture log(2);
    trusty::host::heap_fail_nth(1);
    EXPECT_EQ(SxCreateImage(&size, DEPTH_8U), nullptr);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{header, "SxCreateImageHeader...img == NULL"}));
  }
  {
    lib_log_capture log(2);
    // The second request is for the pixels: 5 columns give a step of 8, times 3 rows is 24 bytes.
    // Only the allocator records this failure; SxCreateImage adds nothing.
    trusty::host::heap_fail_nth(2);
    EXPECT_EQ(SxCreateImage(&size, DEPTH_8U), nullptr);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"SxSafeAlloc...udata == NULL, size = 24"});
  }
  ST_Image* src = SxCreateImage(&size, DEPTH_8U);
  ASSERT_NE(src, nullptr);
  {
    lib_log_capture log(2);
    trusty::host::heap_fail_nth(1);
    EXPECT_EQ(SxCloneImage(src), nullptr);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{header, "SxCloneImage...dst == NULL"}));
  }
  SxReleaseImage(&src);
}

TEST_F(ImageTest, ReleaseFamily) {
  lib_log_capture log(2);
  const ST_Size size{2, 6};
  heap_watch w;

  SxReleaseImage(nullptr);
  ST_Image* none = nullptr;
  SxReleaseImage(&none);  // already released: no record
  EXPECT_EQ(none, nullptr);
  // Reading the texts also empties the capture, so the check at the end of this test sees only the
  // records made after this one.
  EXPECT_EQ(log.texts(), std::vector<std::string>{"SxReleaseImage...image == NULL"});

  // The header alone goes; the pixels stay until their owner frees them.
  ST_Image* img = SxCreateImage(&size, DEPTH_8U);
  ASSERT_NE(img, nullptr);
  // Saved before the header goes, because afterwards nothing else points to the pixels and they
  // could not be freed.
  uint8_t* pixels = img->imageData;
  SxReleaseImageHeader(&img);
  EXPECT_EQ(img, nullptr);
  EXPECT_EQ(w.new_blocks(), 1);
  SxSafeFree(pixels);
  EXPECT_EQ(w.new_blocks(), 0);

  // The pixels alone go; the header stays usable.
  img = SxCreateImage(&size, DEPTH_8U);
  ASSERT_NE(img, nullptr);
  SxReleaseImageData(img);
  EXPECT_EQ(img->imageData, nullptr);
  EXPECT_EQ(w.new_blocks(), 1);
  // Needs only the size fields, which releasing the data left in place, and a null imageData.
  SxCreateImageData(img);
  EXPECT_NE(img->imageData, nullptr);
  SxReleaseImage(&img);
  EXPECT_EQ(w.new_blocks(), 0);

  SxReleaseImageData(nullptr);
  SxReleaseImageHeader(nullptr);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"SxReleaseImageData...img == NULL",
                                                   "SxReleaseImageHeader...image == NULL"}));
}

TEST_F(ImageTest, CreateImageDataRefusals) {
  lib_log_capture log(2);
  heap_watch w;
  SxCreateImageData(nullptr);

  // The fields are depth, width, height, imageSize, rowStep and imageData. These headers live on
  // the stack and must not go through SxReleaseImage.
  ST_Image img{DEPTH_8U, 6, 2, 15, 8, nullptr};  // 15 != 2 * 8
  SxCreateImageData(&img);
  EXPECT_EQ(img.imageData, nullptr);

  uint8_t taken = 0;
  // The sizes agree here, so the refusal comes from the non-null pointer alone; replacing it would
  // lose the pixels already attached.
  img = {DEPTH_8U, 6, 2, 16, 8, &taken};
  SxCreateImageData(&img);
  EXPECT_EQ(img.imageData, &taken);

  // -2 * 8 is -16, so the consistency check passes and the negative size is stopped only inside
  // SxSafeAlloc, as the last record shows.
  img = {DEPTH_8U, 6, -2, -16, 8, nullptr};  // consistent but negative
  SxCreateImageData(&img);
  EXPECT_EQ(img.imageData, nullptr);
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_EQ(log.texts(), (std::vector<std::string>{"SxCreateImageData...img == NULL",
                                                   "SxCreateImageData...(SINT64)img->imageSize != imageSizeTmp",
                                                   "SxCreateImageData...img->imageData != 0",
                                                   "SxSafeAlloc...size < 0, size = -16"}));
}

TEST_F(ImageTest, CloneIsDeep) {
  const ST_Size size{4, 7};
  ST_Image* src = SxCreateImage(&size, DEPTH_8U);
  ASSERT_NE(src, nullptr);
  // Fills all 32 bytes, 4 rows of 8, including the padding byte after each 7 pixels, so the
  // comparison below covers the padding too.
  const auto noise = primkit::make_noise<uint8_t>(7, 1, src->imageSize, 0, 255);
  std::memcpy(src->imageData, noise.data(), noise.size());
  ST_Image* copy = SxCloneImage(src);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->imageData, src->imageData);
  EXPECT_EQ(addr(copy->imageData) % 16, 0u);
  EXPECT_EQ(std::memcmp(copy->imageData, src->imageData, static_cast<size_t>(src->imageSize)), 0);
  EXPECT_EQ(std::make_tuple(copy->depth, copy->width, copy->height, copy->imageSize, copy->rowStep),
            std::make_tuple(src->depth, src->width, src->height, src->imageSize, src->rowStep));
  // Flipping every bit is certain to change the byte, so a clone sharing the pixels would be
  // caught.
  src->imageData[0] ^= 0xFF;
  EXPECT_NE(copy->imageData[0], src->imageData[0]);
  SxReleaseImage(&copy);

  // Without data: a header-only copy.
  uint8_t* pixels = src->imageData;
  // Detaches the pixels to imitate a header without data. They are put back before the final
  // release, which would otherwise leave them allocated.
  src->imageData = nullptr;
  copy = SxCloneImage(src);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->imageData, nullptr);
  EXPECT_EQ(std::make_tuple(copy->depth, copy->width, copy->height, copy->imageSize, copy->rowStep),
            std::make_tuple(src->depth, src->width, src->height, src->imageSize, src->rowStep));
  SxReleaseImage(&copy);
  src->imageData = pixels;
  SxReleaseImage(&src);

  lib_log_capture log(2);
  EXPECT_EQ(SxCloneImage(nullptr), nullptr);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"SxCloneImage...src == NULL"});
}

// RAII holder for test images.
struct held {
  // Null if creation failed, so tests assert on it before they use f().
  ST_Image* img = nullptr;
  held(int rows, int cols, int depth) {
    const ST_Size s{rows, cols};
    img = SxCreateImage(&s, depth);
  }
  ~held() { SxReleaseImage(&img); }
  // Flat indexing works because a row of 4-byte floats never needs padding: 5 columns are 20
  // bytes, already a multiple of 4. The image must have been created as DEPTH_32F.
  float* f() { return reinterpret_cast<float*>(img->imageData); }
};

TEST_F(ImageTest, SubImageIsSecondMinusFirst) {
  held a(3, 5, DEPTH_32F), b(3, 5, DEPTH_32F), d(3, 5, DEPTH_32F);
  ASSERT_TRUE(a.img && b.img && d.img);
  const auto na = primkit::make_noise<float>(1, 3, 5, -100, 100), nb = primkit::make_noise<float>(2, 3, 5, -100, 100);
  std::memcpy(a.f(), na.data(), 15 * sizeof(float));
  std::memcpy(b.f(), nb.data(), 15 * sizeof(float));
  // The result is the second argument minus the first, the reverse of the usual reading order.
  // Exact comparison is possible because each value is a single float subtraction.
  SxSubImage(a.img, b.img, d.img);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(d.f()[i], nb.px[i] - na.px[i]) << i;
  // The destination may be the first source.
  SxSubImage(a.img, b.img, a.img);
  // Compares against the noise arrays, since the image a has just been overwritten.
  for (int i = 0; i < 15; ++i) EXPECT_EQ(a.f()[i], nb.px[i] - na.px[i]) << i;
}

TEST_F(ImageTest, SubImageRefusesMismatches) {
  // Each odd image breaks one condition: wide the columns, tall the rows, and bytes the depth,
  // although its 3 rows of 20 bytes take as much room as 3 x 5 floats.
  held a(3, 5, DEPTH_32F), b(3, 5, DEPTH_32F), d(3, 5, DEPTH_32F), wide(3, 6, DEPTH_32F), tall(4, 5, DEPTH_32F),
      bytes(3, 20, DEPTH_8U);
  ASSERT_TRUE(a.img && b.img && d.img && wide.img && tall.img && bytes.img);
  // 7 differs from both inputs and from their difference of 3, so any write to the destination
  // would show.
  for (int i = 0; i < 15; ++i) a.f()[i] = 1, b.f()[i] = 4, d.f()[i] = 7;
  lib_log_capture log(2);
  SxSubImage(nullptr, b.img, d.img);
  SxSubImage(a.img, nullptr, d.img);
  SxSubImage(a.img, b.img, nullptr);
  SxSubImage(a.img, wide.img, d.img);
  SxSubImage(a.img, b.img, tall.img);
  SxSubImage(bytes.img, bytes.img, bytes.img);  // same size in bytes, not floats
  SxSubImage(a.img, b.img, wide.img);
  for (int i = 0; i < 15; ++i) EXPECT_EQ(d.f()[i], 7.0f);
  // The wide image must still hold the zeros it was created with, which shows that the size check
  // comes before the first write.
  for (int i = 0; i < 18; ++i) EXPECT_EQ(reinterpret_cast<float*>(wide.img->imageData)[i], 0.0f);
  const std::string null_rec = "SxSubImage...src1 == NULL || src2 == NULL || dst == NULL";
  const std::string mismatch = "SxSubImage...depth or size mismatch";
  EXPECT_EQ(log.texts(), (std::vector<std::string>{null_rec, null_rec, null_rec, mismatch, mismatch, mismatch, mismatch}));

  uint8_t* pixels = d.img->imageData;
  // The headers still match, so the call gets past the size check and reaches the separate check
  // for missing pixels.
  d.img->imageData = nullptr;
  SxSubImage(a.img, b.img, d.img);
  // Restored before anything else so that the destructor of d frees the pixels along with the
  // header.
  d.img->imageData = pixels;
  EXPECT_EQ(log.texts(), std::vector<std::string>{"SxSubImage...imageData == NULL"});
}

}  // namespace
