// Bridges between the test images and OpenCV 4.6, for the optional
// comparisons. Only included when the build found OpenCV (ZARVO_HAVE_OPENCV);
// test files guard their OpenCV cases with ZARVO_PRIM_OPENCV_TEST below.
#pragma once
#include <gtest/gtest.h>

#if defined(ZARVO_HAVE_OPENCV)
#include <cstdint>
#include <cstring>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <type_traits>

#include "support/prim/images.h"

namespace primkit::cv_bridge {

template <typename T>
constexpr int mat_type() {
  if constexpr (std::is_same_v<T, uint8_t>) return CV_8U;
  else if constexpr (std::is_same_v<T, int8_t>) return CV_8S;
  else if constexpr (std::is_same_v<T, uint16_t>) return CV_16U;
  else if constexpr (std::is_same_v<T, int16_t>) return CV_16S;
  else if constexpr (std::is_same_v<T, int32_t>) return CV_32S;
  else if constexpr (std::is_same_v<T, float>) return CV_32F;
  else if constexpr (std::is_same_v<T, double>) return CV_64F;
  else static_assert(sizeof(T) == 0, "no OpenCV type for this pixel");
}

// A deep copy as a one-channel Mat.
template <typename T>
cv::Mat to_mat(const image<T>& im) {
  cv::Mat m(im.rows, im.cols, mat_type<T>());
  for (int y = 0; y < im.rows; ++y) std::memcpy(m.ptr(y), &im.px[static_cast<size_t>(y) * im.cols], sizeof(T) * im.cols);
  return m;
}

// A one-channel Mat of T back into an image.
template <typename T>
image<T> from_mat(const cv::Mat& m) {
  image<T> im(m.rows, m.cols);
  for (int y = 0; y < m.rows; ++y) std::memcpy(&im.px[static_cast<size_t>(y) * im.cols], m.ptr(y), sizeof(T) * im.cols);
  return im;
}

// OpenCV's code for one of our border modes (SxBorderMode).
inline int border(int mode) {
  switch (mode) {
    case 0: return cv::BORDER_CONSTANT;
    case 1: return cv::BORDER_REPLICATE;
    case 2: return cv::BORDER_REFLECT;
    case 3: return cv::BORDER_WRAP;
    default: return cv::BORDER_REFLECT_101;
  }
}

}  // namespace primkit::cv_bridge
#endif

// Opens an OpenCV comparison case: skips it cleanly when the build has no
// OpenCV; code after it sits in an #if defined(ZARVO_HAVE_OPENCV) block.
#if defined(ZARVO_HAVE_OPENCV)
#define ZARVO_PRIM_NEEDS_OPENCV() (void)0
#else
#define ZARVO_PRIM_NEEDS_OPENCV() GTEST_SKIP() << "built without OpenCV"
#endif
