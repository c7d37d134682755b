// Image helpers shared by the primitives' sources: an owning image guard,
// the check of an image argument, row access and the byte conversion of
// filter results. Internal to the library's image modules (working blocks
// are in scratch.h).
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "SxImgProc.h"

// Releases an image (header and data) when it goes out of scope.
class sx_image_guard {
 public:
  explicit sx_image_guard(ST_Image* img) : img_(img) {}
  ~sx_image_guard() { SxReleaseImage(&img_); }
  sx_image_guard(const sx_image_guard&) = delete;
  sx_image_guard& operator=(const sx_image_guard&) = delete;
  ST_Image* get() const { return img_; }
  // Hands the image to the caller.
  ST_Image* release() {
    ST_Image* img = img_;
    img_ = nullptr;
    return img;
  }

 private:
  ST_Image* img_;
};

// True for an image with data of the given depth whose header describes a
// buffer that holds every row: width x bytes per pixel within rowStep and
// height x rowStep within imageSize. Packed width x height addressing stays
// inside such a buffer too.
inline bool sx_image_usable(const ST_Image* img, int depth, int bytesPerPixel) {
  return img != nullptr && img->imageData != nullptr && img->depth == depth && img->width >= 0 && img->height >= 0 &&
         static_cast<int64_t>(img->width) * bytesPerPixel <= img->rowStep &&
         static_cast<int64_t>(img->height) * img->rowStep <= img->imageSize;
}

// Row y of an image as T.
template <typename T>
inline T* sx_row(const ST_Image* img, int y) {
  return reinterpret_cast<T*>(img->imageData + static_cast<size_t>(y) * static_cast<size_t>(img->rowStep));
}

// Copies the width x height pixels of src into dst (rows by each rowStep);
// nothing when they are the same buffer.
inline void sx_copy_rows(const ST_Image* src, ST_Image* dst, int bytesPerPixel) {
  if (src->imageData == dst->imageData) return;
  const size_t n = static_cast<size_t>(src->width) * static_cast<size_t>(bytesPerPixel);
  for (int y = 0; y < src->height; ++y) std::memcpy(sx_row<uint8_t>(dst, y), sx_row<const uint8_t>(src, y), n);
}

// A value truncated toward zero into a byte: 255 and above give 255, below 1
// (and NaN) 0. The checks come before the conversion, which is then defined.
inline uint8_t sx_trunc_u8(float v) {
  if (v >= 255.0f) return 255;
  if (!(v > 0.0f)) return 0;
  return static_cast<uint8_t>(static_cast<int>(v));
}
