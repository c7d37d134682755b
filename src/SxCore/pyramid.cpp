// The initial image and the Gaussian and difference-of-Gaussian pyramids.
#define SX_LOG_FILE "../src/SxCore"
#include "SxCore.h"
#include "SxImgProc/image_access.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

namespace {

bool counts_ok(int octvs, int intvls) { return octvs >= 1 && intvls >= 1 && intvls <= SX_MAX_INTVLS; }

// A new zero-filled DEPTH_32F image of img's size, or nullptr.
ST_Image* blank_like(const ST_Image* img) {
  const ST_Size size{img->height, img->width};
  return SxCreateImage(&size, DEPTH_32F);
}

// The same without clearing, for a level the next step writes whole.
ST_Image* unfilled_like(const ST_Image* img) {
  const ST_Size size{img->height, img->width};
  return sx_create_image_unfilled(&size, DEPTH_32F);
}

bool same_size(const ST_Image* a, const ST_Image* b) { return a->width == b->width && a->height == b->height; }

// A zero-filled array of n T, or nullptr.
template <typename T>
T* new_array(int n) {
  if (!SxBlockFits<T>(n)) return nullptr;
  return static_cast<T*>(SxSafeAlloc(static_cast<int>(static_cast<size_t>(n) * sizeof(T))));
}

// The octave array and the level arrays of a pyramid, all slots nullptr;
// nullptr when an array cannot be had (func's record names which).
ST_Image*** new_pyramid(const char* func, const char* name, int octvs, int levels) {
  auto* pyr = new_array<ST_Image**>(octvs);
  if (pyr == nullptr) {
    SX_LOGE_FN(func, "%s...%s == NULL", func, name);
    return nullptr;
  }
  for (int o = 0; o < octvs; ++o) {
    pyr[o] = new_array<ST_Image*>(levels);
    if (pyr[o] == nullptr) {
      for (int k = 0; k < o; ++k) SxSafeFree(pyr[k]);
      SxSafeFree(pyr);
      SX_LOGE_FN(func, "%s...%s[%d] == NULL", func, name, o);
      return nullptr;
    }
  }
  return pyr;
}

}  // namespace

ST_Image* SxConvertToGray32(const ST_Image* img) {
  if (!sx_image_usable(img, DEPTH_8U, 1)) {
    SX_LOGE_CHECK("img == NULL or not an 8-bit image");
    return nullptr;
  }
  ST_Image* gray = unfilled_like(img);
  if (gray == nullptr) {
    SX_LOGE_CHECK("SxCreateImage gray32==NULL");
    return nullptr;
  }
  for (int y = 0; y < img->height; ++y) {
    const uint8_t* s = sx_row<const uint8_t>(img, y);
    float* d = sx_row<float>(gray, y);
    for (int x = 0; x < img->width; ++x) d[x] = static_cast<float>(s[x]);
  }
  return gray;
}

ST_Image* SxCreateInitImg(const ST_Image* img, int imgDbl) {
  if (img == nullptr) {
    SX_LOGE_CHECK("img == NULL");
    return nullptr;
  }
  sx_image_guard gray(SxConvertToGray32(img));
  if (gray.get() == nullptr) {
    SX_LOGE_CHECK("gray == NULL");
    return nullptr;
  }
  if (imgDbl == 0) {
    if (SxGaussianSmoothByBox(gray.get(), gray.get(), 0, gCoreParam.blurMode) == 0) {
      SX_LOGE_CHECK("SxGaussianSmoothByBox fail");
      return nullptr;
    }
    return gray.release();
  }
  const int64_t rows = 2 * static_cast<int64_t>(img->height), cols = 2 * static_cast<int64_t>(img->width);
  ST_Image* dbl = nullptr;
  if (rows <= INT32_MAX && cols <= INT32_MAX) {
    const ST_Size size{static_cast<int32_t>(rows), static_cast<int32_t>(cols)};
    dbl = SxCreateImage(&size, DEPTH_32F);
  }
  if (dbl == nullptr) {
    SX_LOGE_CHECK("SxCreateImage return dbl==NULL");
    return nullptr;
  }
  sx_image_guard out(dbl);
  if (SxUpSample2x(gray.get(), dbl) == 0) SX_LOGE_CHECK("SxResize fail");
  // An unsmoothed initial image would give other features: no image then.
  if (SxGaussianSmoothByBox(dbl, dbl, 0, gCoreParam.blurMode) == 0) {
    SX_LOGE_CHECK("SxGaussianSmoothByBox fail");
    return nullptr;
  }
  return out.release();
}

ST_Image* SxDownSample(const ST_Image* img) {
  if (img == nullptr) {
    SX_LOGE_CHECK("img == NULL");
    return nullptr;
  }
  const ST_Size size{img->height / 2, img->width / 2};
  ST_Image* half = SxCreateImage(&size, img->depth);
  if (half == nullptr) return nullptr;
  // An octave of no pixels has nothing to take.
  if (size.row > 0 && size.col > 0 && SxResize(img, half, 0) != 0) SxReleaseImage(&half);
  return half;
}

ST_Image*** SxBuildGaussPyr(const ST_Image* base, int octvs, int intvls) {
  if (base == nullptr) {
    SX_LOGE_CHECK("base = NULL");
    return nullptr;
  }
  if (!sx_image_usable(base, DEPTH_32F, 4) || !counts_ok(octvs, intvls)) {
    SX_LOGE_CHECK("base not a float image or octvs = %d, intvls = %d out of range", octvs, intvls);
    return nullptr;
  }
  ST_Image*** G = new_pyramid(__func__, "gaussPyr", octvs, intvls + 3);
  if (G == nullptr) return nullptr;
  for (int o = 0; o < octvs; ++o) {
    for (int i = 0; i < intvls + 3; ++i) {
      if (i == 0) {
        // The source of an octave is final once the level above it is built.
        G[o][0] = o == 0 ? SxCloneImage(base) : SxDownSample(G[o - 1][intvls]);
        continue;
      }
      ST_Image* prev = G[o][i - 1];
      if (prev == nullptr) continue;
      ST_Image* level = unfilled_like(prev);
      // A level the smoothing could not fill is no level.
      if (level != nullptr && SxGaussianSmoothByBox(prev, level, i, gCoreParam.blurMode) == 0) SxReleaseImage(&level);
      G[o][i] = level;
    }
  }
  return G;
}

ST_Image*** SxBuildDogPyr(ST_Image*** gaussPyr, int octvs, int intvls) {
  if (gaussPyr == nullptr) {
    SX_LOGE_CHECK("gaussPyr == NULL");
    return nullptr;
  }
  if (!counts_ok(octvs, intvls)) {
    SX_LOGE_CHECK("octvs = %d, intvls = %d out of range", octvs, intvls);
    return nullptr;
  }
  ST_Image*** D = new_pyramid(__func__, "dogPyr", octvs, intvls + 3);
  if (D == nullptr) return nullptr;
  const ST_Image* top0 = gaussPyr[0] != nullptr ? gaussPyr[0][intvls + 2] : nullptr;
  for (int o = 0; o < octvs; ++o) {
    ST_Image* const* G = gaussPyr[o];
    if (G == nullptr) continue;
    for (int i = 0; i <= intvls + 1; ++i) {
      if (G[i] == nullptr || G[i + 1] == nullptr || !same_size(G[i], G[i + 1])) continue;
      D[o][i] = unfilled_like(G[i]);
      // SxSubImage(a, b, d) writes b - a: the level above minus this one.
      if (D[o][i] != nullptr) SxSubImage(G[i], G[i + 1], D[o][i]);
    }
    // The extra slot serves the descriptors as a plane of octave 0's size.
    if (top0 != nullptr) D[o][intvls + 2] = blank_like(top0);
  }
  return D;
}

void SxReleasePyr(ST_Image**** pPyr, int octvs, int levels) {
  if (pPyr == nullptr || *pPyr == nullptr) return;
  ST_Image*** pyr = *pPyr;
  *pPyr = nullptr;
  for (int o = 0; o < octvs; ++o) {
    if (pyr[o] == nullptr) continue;
    for (int i = 0; i < levels; ++i) SxReleaseImage(&pyr[o][i]);
    SxSafeFree(pyr[o]);
  }
  SxSafeFree(pyr);
}
