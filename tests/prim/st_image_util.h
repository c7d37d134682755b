// ST_Image <-> test image conversions for the tests of the image-header
// primitives, and an owning pointer that releases through the library.
#pragma once
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>

#include "SxImgProc.h"
#include "support/prim/images.h"

namespace primtest {

struct st_release {
  void operator()(ST_Image* img) const { SxReleaseImage(&img); }
};
using st_ptr = std::unique_ptr<ST_Image, st_release>;

template <typename T>
constexpr int depth_of() {
  if constexpr (std::is_same_v<T, uint8_t>) return DEPTH_8U;
  else if constexpr (std::is_same_v<T, uint16_t>) return DEPTH_16U;
  else if constexpr (std::is_same_v<T, int16_t>) return DEPTH_16S;
  else if constexpr (std::is_same_v<T, int32_t>) return DEPTH_32S;
  else if constexpr (std::is_same_v<T, float>) return DEPTH_32F;
  else if constexpr (std::is_same_v<T, double>) return DEPTH_64F;
  else static_assert(sizeof(T) == 0, "no depth code");
}

// A new image of rows x cols at the given depth (zero-filled).
inline st_ptr make_blank(int rows, int cols, int depth) {
  const ST_Size size{rows, cols};
  return st_ptr(SxCreateImage(&size, depth));
}

// A new image holding im, rows placed by rowStep.
template <typename T>
st_ptr make_st(const primkit::image<T>& im) {
  st_ptr p = make_blank(im.rows, im.cols, depth_of<T>());
  if (p)
    for (int y = 0; y < im.rows; ++y)
      std::memcpy(p->imageData + static_cast<size_t>(y) * p->rowStep, &im.px[static_cast<size_t>(y) * im.cols],
                  sizeof(T) * static_cast<size_t>(im.cols));
  return p;
}

// A new image holding im as one packed width x height array (the layout of
// the primitives that address an image that way).
template <typename T>
st_ptr make_packed(const primkit::image<T>& im) {
  st_ptr p = make_blank(im.rows, im.cols, depth_of<T>());
  if (p) std::memcpy(p->imageData, im.data(), sizeof(T) * im.size());
  return p;
}

// The pixels of img (rows by rowStep) as a test image.
template <typename T>
primkit::image<T> read_st(const ST_Image* img) {
  primkit::image<T> im(img->height, img->width);
  for (int y = 0; y < im.rows; ++y)
    std::memcpy(&im.px[static_cast<size_t>(y) * im.cols], img->imageData + static_cast<size_t>(y) * img->rowStep,
                sizeof(T) * static_cast<size_t>(im.cols));
  return im;
}

// The width x height elements of img read as one packed array.
template <typename T>
primkit::image<T> read_packed(const ST_Image* img) {
  primkit::image<T> im(img->height, img->width);
  std::memcpy(im.data(), img->imageData, sizeof(T) * im.size());
  return im;
}

// Writes im into img as one packed array.
template <typename T>
void write_packed(ST_Image* img, const primkit::image<T>& im) {
  std::memcpy(img->imageData, im.data(), sizeof(T) * im.size());
}

}  // namespace primtest
