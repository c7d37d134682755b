// The library allocator and the image header.
#define SX_LOG_FILE "../src/SxImgProc"
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

// The application's heap wrappers (a block or nullptr; free ignores nullptr).
void* yk_util_malloc(size_t size);
void yk_util_free(void* block);

namespace {
// Size of the slot directly before each block, where the pointer returned by yk_util_malloc is
// kept.
constexpr size_t kWord = sizeof(void*);
constexpr int64_t kInt32Max = INT32_MAX;

// Bits per pixel of an accepted depth code, or 0 for an unknown code.
int64_t depth_bits(int depth) {
  switch (depth) {
    case DEPTH_1U:
    case DEPTH_8U:
    case DEPTH_16U:
    case DEPTH_32F:
    case DEPTH_64F:
    case DEPTH_8S:
    case DEPTH_16S:
    case DEPTH_32S:
      // The accepted code itself carries the bit count; bit 31 is masked off, so it cannot turn
      // the result negative or inflate it.
      return static_cast<uint32_t>(depth) & 0x7FFFFFFFu;
    default:
      return 0;
  }
}

// Reads back the heap pointer that safe_alloc stored in the word before block. The block must be
// non-null and come from safe_alloc, otherwise that word is unrelated memory.
void* raw_of(void* block) {
  void* raw = nullptr;
  std::memcpy(&raw, static_cast<uint8_t*>(block) - kWord, kWord);
  return raw;
}
}  // namespace

namespace {
// SxSafeAlloc, zero-filled or left as the heap hands it out.
void* safe_alloc(int size, bool clear) {
  // Zero passes this check: the request is then SX_SAFE_ALLOC_EXTRA bytes alone, so an image with
  // no pixels still gets a non-null imageData and does not look like a failed allocation.
  if (size < 0) {
    SX_LOGE_FN("SxSafeAlloc", "%s...size < 0, size = %d", "SxSafeAlloc", size);
    return nullptr;
  }
  // Added in 64 bits because a size near the int limit plus the extra bytes would overflow an int.
  const uint64_t total = static_cast<uint64_t>(size) + static_cast<uint64_t>(SX_SAFE_ALLOC_EXTRA);
  void* raw = total <= SIZE_MAX ? yk_util_malloc(static_cast<size_t>(total)) : nullptr;
  if (raw == nullptr) {
    SX_LOGE_FN("SxSafeAlloc", "%s...udata == NULL, size = %d", "SxSafeAlloc", size);
    return nullptr;
  }
  // The caller's block starts inside the raw allocation, and the extra bytes must cover both that
  // shift and the word written in front of it. Without that word SxSafeFree could not find the
  // address to free.
  auto* block = reinterpret_cast<uint8_t*>(SxSafeAllocBlock(reinterpret_cast<uintptr_t>(raw)));
  std::memcpy(block - kWord, &raw, kWord);
  if (clear) std::memset(block, 0, static_cast<size_t>(size));
  return block;
}
}  // namespace

void* SxSafeAlloc(int size) { return safe_alloc(size, true); }

// Same layout as SxSafeAlloc, so SxSafeFree releases it too; the contents are indeterminate until
// the caller writes them.
void* sx_safe_alloc_unfilled(int size) { return safe_alloc(size, false); }

void SxSafeFree(void* block) {
  if (block != nullptr) yk_util_free(raw_of(block));
}

// Unlike realloc, this keeps nothing: old is freed before the new size is even checked, so old is
// gone even when the result is nullptr.
void* SxSafeRenew(void* old, int size) {
  SxSafeFree(old);
  return SxSafeAlloc(size);
}

void* SxAlloc(int size) { return SxSafeAlloc(size); }

void SxFree(void* block) { SxSafeFree(block); }

// ---- image creation, in the steps the error records name ----

static ST_Image* SxCreateImageHeader() {
  // The zero fill matters: imageData starts null, and create_image_data refuses a header whose
  // imageData is set.
  auto* img = static_cast<ST_Image*>(SxSafeAlloc(static_cast<int>(sizeof(ST_Image))));
  if (img == nullptr) SX_LOGE_CHECK("img == NULL");
  return img;
}

// 0 when the header is filled in (an imageSize overflow is recorded but left
// for SxCreateImageData to refuse), -1 when it must be dropped.
static int SxInitImageHeader(ST_Image* image, const ST_Size* pSize, int depth) {
  if (pSize->col < 0 || pSize->row < 0) {
    SX_LOGE_CHECK("pSize->col < 0 || pSize->row < 0");
    return -1;
  }
  // The row length is rounded up to whole bytes, then to a multiple of 4: 5 columns at 8 bits take
  // 5 bytes and give a rowStep of 8.
  const int64_t bits = depth_bits(depth);
  if (bits == 0) {
    SX_LOGE_CHECK("depth error");
    return -1;
  }
  // Worked in 64 bits: a row beyond 32 bits has no valid header at all.
  const int64_t rowStep = ((pSize->col * bits + 7) / 8 + 3) / 4 * 4;
  if (rowStep > kInt32Max) {
    SX_LOGE_CHECK("rowStep overflow, col = %d", pSize->col);
    return -1;
  }
  const int64_t imageSizeTmp = static_cast<int64_t>(pSize->row) * rowStep;
  image->depth = depth;
  image->width = pSize->col;
  image->height = pSize->row;
  image->rowStep = static_cast<int32_t>(rowStep);
  // Keeps the low 32 bits, which the comparison below relies on: 65536 rows of 65536 bytes make
  // 2^32, stored as 0, so the two values differ.
  image->imageSize = static_cast<int32_t>(static_cast<uint32_t>(imageSizeTmp));
  if (static_cast<int64_t>(image->imageSize) != imageSizeTmp) {
    SX_LOGE_CHECK("(SINT64)image->imageSize != imageSizeTmp");
  }
  return 0;
}

// SxCreateImageData, with the pixels cleared or not.
static void create_image_data(ST_Image* img, bool clear) {
  constexpr const char* kFn = "SxCreateImageData";
  if (img == nullptr) {
    SX_LOGE_FN(kFn, "%s...img == NULL", kFn);
    return;
  }
  // Overwriting the pointer would leak the existing buffer, so the old data must be released
  // first.
  if (img->imageData != nullptr) {
    SX_LOGE_FN(kFn, "%s...img->imageData != 0", kFn);
    return;
  }
  // Recomputed from the header, so an imageSize that was truncated or set inconsistently is
  // refused before allocation.
  const int64_t imageSizeTmp = static_cast<int64_t>(img->height) * img->rowStep;
  if (static_cast<int64_t>(img->imageSize) != imageSizeTmp) {
    SX_LOGE_FN(kFn, "%s...(SINT64)img->imageSize != imageSizeTmp", kFn);
    return;
  }
  img->imageData = static_cast<uint8_t*>(safe_alloc(img->imageSize, clear));
}

// SxCreateImage, with the pixels cleared or not.
static ST_Image* create_image(const ST_Size* pSize, int depth, bool clear) {
  if (pSize == nullptr) {
    SX_LOGE_FN("SxCreateImage", "%s...pSize == NULL", "SxCreateImage");
    return nullptr;
  }
  ST_Image* img = SxCreateImageHeader();
  if (img == nullptr) return nullptr;
  if (SxInitImageHeader(img, pSize, depth) != 0) {
    SxSafeFree(img);
    return nullptr;
  }
  create_image_data(img, clear);
  // The data step returns no status; a null imageData is its failure signal. The header is then
  // freed, so callers get a complete image or nullptr.
  if (img->imageData == nullptr) {
    SxSafeFree(img);
    return nullptr;
  }
  return img;
}

ST_Image* SxCreateImage(const ST_Size* pSize, int depth) { return create_image(pSize, depth, true); }

// Row padding is left unwritten as well as the pixels, so the whole buffer is indeterminate until
// filled.
ST_Image* sx_create_image_unfilled(const ST_Size* size, int depth) { return create_image(size, depth, false); }

void SxCreateImageData(ST_Image* img) { create_image_data(img, true); }

void SxReleaseImage(ST_Image** pImage) {
  if (pImage == nullptr) {
    SX_LOGE_CHECK("image == NULL");
    return;
  }
  // The caller's pointer is cleared before anything is freed, which makes a second call through
  // the same variable do nothing.
  ST_Image* img = *pImage;
  if (img == nullptr) return;
  *pImage = nullptr;
  uint8_t* data = img->imageData;
  img->imageData = nullptr;
  SxSafeFree(data);
  SxSafeFree(img);
}

void SxReleaseImageData(ST_Image* img) {
  if (img == nullptr) {
    SX_LOGE_CHECK("img == NULL");
    return;
  }
  // The header keeps its size fields and a null imageData, so SxCreateImageData can allocate for
  // it again.
  uint8_t* data = img->imageData;
  img->imageData = nullptr;
  SxSafeFree(data);
}

void SxReleaseImageHeader(ST_Image** pImage) {
  if (pImage == nullptr) {
    SX_LOGE_CHECK("image == NULL");
    return;
  }
  ST_Image* img = *pImage;
  if (img == nullptr) return;
  *pImage = nullptr;
  // The pixel buffer is not freed here; the caller needs its own copy of imageData to release it
  // later.
  SxSafeFree(img);
}

ST_Image* SxCloneImage(const ST_Image* src) {
  if (src == nullptr) {
    SX_LOGE_CHECK("src == NULL");
    return nullptr;
  }
  auto* dst = static_cast<ST_Image*>(SxSafeAlloc(static_cast<int>(sizeof(ST_Image))));
  if (dst == nullptr) {
    SX_LOGE_CHECK("dst == NULL");
    return nullptr;
  }
  // The size fields must be in place before SxCreateImageData, which checks them against each
  // other and allocates from them.
  dst->depth = src->depth;
  dst->width = src->width;
  dst->height = src->height;
  dst->imageSize = src->imageSize;
  dst->rowStep = src->rowStep;
  dst->imageData = nullptr;
  // A header without data clones to a header without data. With data, a source whose imageSize
  // differs from height x rowStep is refused and the clone is nullptr.
  if (src->imageData != nullptr) {
    SxCreateImageData(dst);
    if (dst->imageData == nullptr) {
      SxSafeFree(dst);
      return nullptr;
    }
    std::memcpy(dst->imageData, src->imageData, static_cast<size_t>(src->imageSize));
  }
  return dst;
}

// Stores src2 - src1: 3 in src1 and 5 in src2 give 2. Each element is read before its own result
// is written, so dst may be either source. On a failed check dst stays untouched.
void SxSubImage(const ST_Image* src1, const ST_Image* src2, ST_Image* dst) {
  if (src1 == nullptr || src2 == nullptr || dst == nullptr) {
    SX_LOGE_CHECK("src1 == NULL || src2 == NULL || dst == NULL");
    return;
  }
  // The difference is taken over packed floats: all three must be float
  // images of one size with their data.
  const bool same = src1->depth == DEPTH_32F && src2->depth == DEPTH_32F && dst->depth == DEPTH_32F &&
                    src1->width == src2->width && src1->width == dst->width && src1->height == src2->height &&
                    src1->height == dst->height && src1->imageSize == src2->imageSize &&
                    src1->imageSize == dst->imageSize && src1->imageSize >= 0;
  if (!same) {
    SX_LOGE_CHECK("depth or size mismatch");
    return;
  }
  if (src1->imageData == nullptr || src2->imageData == nullptr || dst->imageData == nullptr) {
    SX_LOGE_CHECK("imageData == NULL");
    return;
  }
  // The count comes from imageSize, not width x height, so any row padding is processed as floats
  // too; equal imageSize values keep the loop within the size each header states.
  const size_t n = static_cast<uint32_t>(src1->imageSize) / 4u;
  const auto* a = reinterpret_cast<const float*>(src1->imageData);
  const auto* b = reinterpret_cast<const float*>(src2->imageData);
  auto* d = reinterpret_cast<float*>(dst->imageData);
  for (size_t i = 0; i < n; ++i) d[i] = b[i] - a[i];
}
