// The two binary-image generators of template extraction.
#define SX_LOG_FILE "../src/SxMatchCheck"
#include <algorithm>
#include <cstring>

#include "SxImgProc/image_access.h"
#include "SxLog.h"
#include "SxMatchCheck.h"
#include "SxMatchCheck/owned.h"
#include "image_filters.h"

namespace {

// The sampled Gaussian of sigma 0.8, normalised to sum 1.
constexpr float kGauss0 = 0.021929648f;
constexpr float kGauss1 = 0.22851212f;
constexpr float kGauss2 = 0.49911636f;
constexpr int kGaussPad = 2;
// Half window of the local extremes (11 x 11).
constexpr int kRangePad = 5;

uint16_t word_count(int width, int height) {
  const uint32_t p = (static_cast<uint32_t>(width) * static_cast<uint32_t>(height)) & 0xFFFFu;
  return static_cast<uint16_t>((p + 63u) / 64u);
}

uint16_t pixel_index(int width, int x, int y) {
  return static_cast<uint16_t>(static_cast<uint32_t>(y) * static_cast<uint32_t>(width) + static_cast<uint32_t>(x));
}

// Sets or clears bit index of the arrLen-word array; false (with its record)
// when the index lies beyond the array.
bool SxSetBitValue(uint64_t* pArr, uint16_t arrLen, uint16_t index, bool value) {
  if (pArr == nullptr || index / 64u >= arrLen) {
    SX_LOGE_CHECK("!pArr || index >= arrLen");
    return false;
  }
  const uint64_t bit = uint64_t{1} << (index % 64u);
  if (value)
    pArr[index / 64u] |= bit;
  else
    pArr[index / 64u] &= ~bit;
  return true;
}

sx_owned<float> SxGenConvMask() {
  sx_owned<float> mask = sx_alloc_owned<float>(5);
  if (!mask) {
    SX_LOGE_CHECK("pTemp == NULL");
    return mask;
  }
  const float taps[5] = {kGauss0, kGauss1, kGauss2, kGauss1, kGauss0};
  std::memcpy(mask.get(), taps, sizeof taps);
  return mask;
}

// The 8-bit image with two mirrored (edge repeated) pixels on every side.
sx_owned<uint8_t> SxImgBoundFill_8u(const ST_Image* pSrc) {
  if (pSrc->depth != DEPTH_8U) {
    SX_LOGE_CHECK("DEPTH_8U != pSrc->depth");
    return {};
  }
  if (!sx_image_usable(pSrc, DEPTH_8U, 1) || pSrc->width < 1 || pSrc->height < 1) {
    SX_LOGE_CHECK("pSrc image error");
    return {};
  }
  const int w = pSrc->width, h = pSrc->height;
  const int pw = w + 2 * kGaussPad, ph = h + 2 * kGaussPad;
  sx_owned<uint8_t> pRet = sx_alloc_owned<uint8_t>(static_cast<int64_t>(pw) * ph);
  if (!pRet) {
    SX_LOGE_CHECK("NULL == pRet");
    return pRet;
  }
  // Row by row: the image's rows are rowStep apart.
  for (int r = 0; r < ph; ++r)
    SxBorderFill(sx_row<const uint8_t>(pSrc, SxBorderIndex(r - kGaussPad, h, BORDER_MODE_REFLECT)), 1, w, 0,
                 kGaussPad, pRet.get() + static_cast<size_t>(r) * pw, SX_BORDER_KEEP, BORDER_MODE_REFLECT);
  return pRet;
}

// The separable 5-tap convolution of the padded image into S (h x w floats),
// the pair sums taken first, in the fixed order of the taps.
sx_owned<float> SxGenConvImg(const uint8_t* padded, int w, int h, const float* g) {
  const int pw = w + 2 * kGaussPad, ph = h + 2 * kGaussPad;
  sx_owned<float> pDstTemp = sx_alloc_owned<float>(static_cast<int64_t>(w) * h);
  if (!pDstTemp) {
    SX_LOGE_CHECK("pDstTemp == NULL");
    return pDstTemp;
  }
  sx_owned<float> pSrcTemp = sx_alloc_owned<float>(static_cast<int64_t>(w) * ph);
  if (!pSrcTemp) {
    SX_LOGE_CHECK("pSrcTemp == NULL");
    return {};
  }
  for (int r = 0; r < ph; ++r) {
    const uint8_t* p = padded + static_cast<size_t>(r) * pw;
    float* t = pSrcTemp.get() + static_cast<size_t>(r) * w;
    for (int x = 0; x < w; ++x) {
      float v = g[2] * static_cast<float>(p[x + 2]);
      v = v + g[0] * static_cast<float>(p[x] + p[x + 4]);
      v = v + g[1] * static_cast<float>(p[x + 1] + p[x + 3]);
      t[x] = v;
    }
  }
  const float* T = pSrcTemp.get();
  const auto at = [T, w](int y, int x) { return T[static_cast<size_t>(y) * w + x]; };
  for (int y = 0; y < h; ++y) {
    float* s = pDstTemp.get() + static_cast<size_t>(y) * w;
    for (int x = 0; x < w; ++x) {
      float v = g[2] * at(y + 2, x);
      v = v + g[0] * (at(y, x) + at(y + 4, x));
      v = v + g[1] * (at(y + 1, x) + at(y + 3, x));
      s[x] = v;
    }
  }
  return pDstTemp;
}

sx_owned<float> SxGaussImg(const ST_Image* img) {
  const sx_owned<float> mask = SxGenConvMask();
  if (!mask) {
    SX_LOGE_CHECK("SxGenConvMask != 0");
    return {};
  }
  const sx_owned<uint8_t> padded = SxImgBoundFill_8u(img);
  if (!padded) {
    SX_LOGE_CHECK("SxImgBoundFill_8u != 0");
    return {};
  }
  sx_owned<float> smoothed = SxGenConvImg(padded.get(), img->width, img->height, mask.get());
  if (!smoothed) SX_LOGE_CHECK("SxGenConvImg != 0");
  return smoothed;
}

// The float image with five mirrored (edge repeated) pixels on every side.
sx_owned<float> SxImgBoundFill_32f(const float* pSrc, int w, int h) {
  const int pw = w + 2 * kRangePad, ph = h + 2 * kRangePad;
  sx_owned<float> pRet = sx_alloc_owned<float>(static_cast<int64_t>(pw) * ph);
  if (!pRet) {
    SX_LOGE_CHECK("pRet == NULL");
    return pRet;
  }
  // Refused only for an empty image, which the caller records.
  if (SxBorderFill(pSrc, h, w, kRangePad, kRangePad, pRet.get(), BORDER_MODE_REFLECT, BORDER_MODE_REFLECT) != 0)
    return {};
  return pRet;
}

#if defined(__arm__)
// Running extreme of an 11-column window sliding along a row of column
// extremes: the window is rescanned only when the extreme leaves it.
template <class Better>
class sliding_extreme {
 public:
  explicit sliding_extreme(const float* cols) : cols_(cols) {}
  float at(int x) {
    if (x == 0 || pos_ < x) {
      pos_ = x;
      for (int j = x + 1; j <= x + 2 * kRangePad; ++j)
        if (!Better{}(cols_[pos_], cols_[j])) pos_ = j;
    } else if (!Better{}(cols_[pos_], cols_[x + 2 * kRangePad])) {
      pos_ = x + 2 * kRangePad;
    }
    return cols_[pos_];
  }

 private:
  const float* cols_;
  int pos_ = 0;
};
struct greater {
  bool operator()(float a, float b) const { return a > b; }
};
struct less {
  bool operator()(float a, float b) const { return a < b; }
};

// Row y of N from the padded rows y .. y + 10 (P points at row y): a
// column's rows scanned in registers, then the window slid along the row.
// 32-bit Arm does not vectorise float loops, so this takes the fewest steps.
void quanti_row(const float* P, int pw, const float* S, int w, float* colMax, float* colMin, float* N) {
  for (int c = 0; c < pw; ++c) {
    float hi = P[c], lo = hi;
    for (int r = 1; r <= 2 * kRangePad; ++r) {
      const float v = P[static_cast<size_t>(r) * pw + c];
      if (v > hi) hi = v;
      if (v < lo) lo = v;
    }
    colMax[c] = hi;
    colMin[c] = lo;
  }
  sliding_extreme<greater> maxima(colMax);
  sliding_extreme<less> minima(colMin);
  for (int x = 0; x < w; ++x) {
    const float hi = maxima.at(x), lo = minima.at(x);
    N[x] = (S[x] - lo) / (hi - lo);
  }
}
#else
// Row y of N from the padded rows y .. y + 10 (P points at row y), in
// loops that vectorise: the column extremes row by row, then the window
// along the row in place by spans of 2, 4, 8 and 11 columns, then the
// quotients. The values are finite and none is -0 (sums of non-negative
// products), so an extreme is the same whatever the order it is found in.
void quanti_row(const float* P, int pw, const float* S, int w, float* colMax, float* colMin, float* N) {
  std::memcpy(colMax, P, static_cast<size_t>(pw) * sizeof(float));
  std::memcpy(colMin, P, static_cast<size_t>(pw) * sizeof(float));
  for (int r = 1; r <= 2 * kRangePad; ++r) {
    const float* row = P + static_cast<size_t>(r) * pw;
    for (int c = 0; c < pw; ++c) {
      colMax[c] = row[c] > colMax[c] ? row[c] : colMax[c];
      colMin[c] = row[c] < colMin[c] ? row[c] : colMin[c];
    }
  }
  // Each pass reads only columns it has not yet written.
  const auto widen = [](float* hi, float* lo, int n, int span) {
    for (int c = 0; c < n; ++c) {
      hi[c] = hi[c + span] > hi[c] ? hi[c + span] : hi[c];
      lo[c] = lo[c + span] < lo[c] ? lo[c + span] : lo[c];
    }
  };
  widen(colMax, colMin, pw - 1, 1);
  widen(colMax, colMin, pw - 3, 2);
  widen(colMax, colMin, pw - 7, 4);
  widen(colMax, colMin, w, 2 * kRangePad - 7);
  for (int x = 0; x < w; ++x) N[x] = (S[x] - colMin[x]) / (colMax[x] - colMin[x]);
}
#endif

// N = (S - min) / (max - min) over the 11 x 11 window of every pixel.
sx_owned<float> SxQuantiImg(const float* S, int w, int h) {
  sx_owned<float> N = sx_alloc_owned<float>(static_cast<int64_t>(w) * h);
  if (!N) return N;
  const sx_owned<float> padded = SxImgBoundFill_32f(S, w, h);
  if (!padded) {
    SX_LOGE("SxGaussImg...SxImgBoundFill_32f != 0");
    return {};
  }
  const int pw = w + 2 * kRangePad;
  sx_owned<float> pBuffMax = sx_alloc_owned<float>(pw);
  if (!pBuffMax) {
    SX_LOGE("SxGaussImg...pBuffMax == NULL");
    return {};
  }
  sx_owned<float> pBuffMin = sx_alloc_owned<float>(pw);
  if (!pBuffMin) {
    SX_LOGE("SxGaussImg...pBuffMin == NULL");
    return {};
  }
  for (int y = 0; y < h; ++y)
    quanti_row(padded.get() + static_cast<size_t>(y) * pw, pw, S + static_cast<size_t>(y) * w, w, pBuffMax.get(),
               pBuffMin.get(), N.get() + static_cast<size_t>(y) * w);
  return N;
}

}  // namespace

void SxGenBinImg(const ST_Image* img, uint64_t** pBinImage, uint16_t* binWordNum) {
  if (img == nullptr || pBinImage == nullptr || binWordNum == nullptr) {
    SX_LOGE_CHECK("input error");
    return;
  }
  const uint16_t words = word_count(img->width, img->height);
  *binWordNum = words;
  sx_owned<uint64_t> allocated;
  uint64_t* bits = *pBinImage;
  if (bits == nullptr) {
    allocated = sx_alloc_owned<uint64_t>(words);
    if (!allocated) {
      SX_LOGE_CHECK("pRet == NULL");
      return;
    }
    bits = allocated.get();
  }
  const sx_owned<float> smoothed = SxGaussImg(img);
  if (!smoothed) {
    SX_LOGE_CHECK("SxGaussImg != 0");
    return;
  }
  const int w = img->width, h = img->height;
  const sx_owned<float> normalised = SxQuantiImg(smoothed.get(), w, h);
  if (!normalised) {
    SX_LOGE_CHECK("SxQuantiImg != 0");
    return;
  }
  // A flat window gives 0 / 0, not a number: the bit is cleared.
  const float* on = normalised.get();
  const int64_t n = static_cast<int64_t>(w) * h;
  if (n <= 0xFFFF) {
    // Pixel i is bit i: whole words at once, the bits beyond the last
    // pixel kept.
    for (int64_t k = 0; k * 64 < n; ++k) {
      const int m = static_cast<int>(std::min<int64_t>(64, n - k * 64));
      uint32_t half[2] = {0, 0};
      for (int i = 0; i < m; ++i) half[i >> 5] |= static_cast<uint32_t>(on[k * 64 + i] > 0.5f) << (i & 31);
      const uint64_t word = (static_cast<uint64_t>(half[1]) << 32) | half[0];
      const uint64_t keep = m == 64 ? 0 : ~uint64_t{0} << m;
      bits[k] = (bits[k] & keep) | word;
    }
  } else {
    // Larger images' indices wrap at 16 bits and may leave the array.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!SxSetBitValue(bits, words, pixel_index(w, x, y), on[static_cast<size_t>(y) * w + x] > 0.5f)) {
          SX_LOGE_CHECK("SxSetBitValue != 0");
          return;
        }
      }
  }
  if (allocated) *pBinImage = allocated.release();
}

int16_t SxGenBinImgForSamllSensor(const ST_Image* img, uint64_t** pBinImage, uint16_t* binWordNum) {
  if (img == nullptr || pBinImage == nullptr || binWordNum == nullptr || !sx_image_usable(img, DEPTH_8U, 1) ||
      img->width < 1 || img->height < 1 || static_cast<int64_t>(img->width) * img->height > INT16_MAX) {
    SX_LOGE_CHECK("input error");
    return -1;
  }
  const int w = img->width, h = img->height;
  const int n = w * h;
  SxWorkBlock<uint8_t> packed(n), median(n), marked(n);
  if (!packed || !median || !marked) return -2;
  const uint16_t words = static_cast<uint16_t>((n + 63) / 64);
  *binWordNum = words;
  sx_owned<uint64_t> allocated;
  uint64_t* bits = *pBinImage;
  if (bits == nullptr) {
    allocated = sx_alloc_owned<uint64_t>(words);
    if (!allocated) {
      SX_LOGE("SxGenBinImg...pRet == NULL");
      return -2;
    }
    bits = allocated.get();
  }
  for (int y = 0; y < h; ++y)
    std::memcpy(packed.get() + static_cast<size_t>(y) * w, sx_row<const uint8_t>(img, y), static_cast<size_t>(w));
  if (SxMedianFilter_u8(packed.get(), w, h, 1, median.get()) != 0) return -3;
  if (SxLocalThreshold_u8(median.get(), w, h, 1, 5, 0.1f, marked.get()) != 0) return -3;
  std::memset(bits, 0, sizeof(uint64_t) * words);
  for (int i = 0; i < n; ++i) {
    if (marked.get()[i] == 0) continue;
    if (!SxSetBitValue(bits, words, static_cast<uint16_t>(i), true)) {
      SX_LOGE("SxGenBinImg...SxSetBitValue != 0");
      return -1;
    }
  }
  if (allocated) *pBinImage = allocated.release();
  return 0;
}

int SxReleaseBinImg(uint64_t** pBinImage) {
  if (pBinImage == nullptr) return 0;
  SxSafeFree(*pBinImage);
  *pBinImage = nullptr;
  return 0;
}
