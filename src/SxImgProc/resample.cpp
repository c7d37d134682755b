// Resampling (nearest and cubic resize, exact 2x enlargement, 2 x 2 means)
// and depth conversion.
#define SX_LOG_FILE "../src/SxImgProc"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "SxImgProc.h"
#include "SxImgProc/image_access.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"

namespace {

// Keys' cubic kernel (a = -0.75) at fractions 1/4 and 3/4, taps at offsets
// -1, 0, +1, +2; exact in float, each set sums to 1.
constexpr float kCubicQuarter[4] = {-0.10546875f, 0.87890625f, 0.26171875f, -0.03515625f};
constexpr float kCubicThreeQuarter[4] = {-0.03515625f, 0.26171875f, 0.87890625f, -0.10546875f};

// Coordinates beyond this are far outside any image: no tap falls inside,
// and the integer part is never converted.
constexpr float kCoordLimit = 1073741824.0f;

// Nearest-sample source index trunc(v) for v >= 0, kept inside 0..len-1.
int nearest_index(float v, int len) {
  if (!(v < static_cast<float>(len - 1))) return len - 1;
  return v > 0 ? static_cast<int>(v) : 0;
}

// The cubic resize of one depth (T = uint8_t or float), packed addressing,
// into a destination of the same depth. func names the branch in records.
template <typename T>
int resize_cubic(const char* func, const ST_Image* src, ST_Image* dst) {
  const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  // The two kernels and the coordinate table are blocks of their own; each
  // failed block has its record.
  SxWorkBlock<float> coff1(4);
  if (!coff1) {
    SX_LOGE_FN(func, "SxResize...arrayCoff1 == NULL");
    return -1;
  }
  SxWorkBlock<float> coff2(4);
  if (!coff2) {
    SX_LOGE_FN(func, "SxResize...arrayCoff2 == NULL");
    return -1;
  }
  SxWorkBlock<float> xyBlock(std::max(dw, dh));
  if (!xyBlock) {
    SX_LOGE_FN(func, "SxResize...arrayXY == NULL");
    return -1;
  }
  float* xy = xyBlock.get();
  // One table from the width ratio serves rows and columns.
  const float s = static_cast<float>(static_cast<double>(sw) / static_cast<double>(dw));
  for (int i = 0; i < std::max(dw, dh); ++i)
    xy[i] = static_cast<float>((static_cast<double>(i) + 0.5) * static_cast<double>(s) - 0.5);
  std::memcpy(coff1.get(), kCubicQuarter, sizeof kCubicQuarter);
  std::memcpy(coff2.get(), kCubicThreeQuarter, sizeof kCubicThreeQuarter);

  // Integer part (8-bit: toward zero; float: floor) and the kernel of the
  // fraction; false when the coordinate is far outside.
  const auto split = [&](float c, int* whole, const float** w) {
    if (!(std::fabs(c) < kCoordLimit)) return false;
    const float ip = std::is_same_v<T, float> ? std::floor(c) : std::trunc(c);
    *whole = static_cast<int>(ip);
    *w = std::round(c - ip) != 0 ? coff2.get() : coff1.get();
    return true;
  };
  const auto* in = reinterpret_cast<const T*>(src->imageData);
  auto* out = reinterpret_cast<T*>(dst->imageData);
  for (int k = 0; k < dh; ++k) {
    int iy = 0;
    const float* wy = nullptr;
    if (!split(xy[k], &iy, &wy)) continue;
    for (int l = 0; l < dw; ++l) {
      int ix = 0;
      const float* wx = nullptr;
      if (!split(xy[l], &ix, &wx)) continue;
      float ws = 0, vs = 0;
      for (int m = 0; m < 4; ++m) {
        const int row = iy - 1 + m;
        if (row < 0 || row >= sh) continue;
        const T* p = in + static_cast<size_t>(row) * static_cast<size_t>(sw);
        for (int n = 0; n < 4; ++n) {
          const int col = ix - 1 + n;
          if (col < 0 || col >= sw) continue;
          const float wgt = wy[m] * wx[n];
          ws += wgt;
          vs += wgt * static_cast<float>(p[col]);
        }
      }
      if (!(std::fabs(ws) > 1e-10f)) continue;
      const float v = std::fabs(vs / ws);
      T& o = out[static_cast<size_t>(k) * static_cast<size_t>(dw) + static_cast<size_t>(l)];
      if constexpr (std::is_same_v<T, float>) {
        o = v;
      } else {
        o = sx_trunc_u8(v);
      }
    }
  }
  return 0;
}

// One branch of SxResize after the dispatch on the source depth.
template <typename T>
int resize_branch(const char* func, const ST_Image* src, ST_Image* dst, int mode) {
  constexpr int kDepth = std::is_same_v<T, float> ? DEPTH_32F : DEPTH_8U;
  const int sw = src->width, sh = src->height, dw = dst->width, dh = dst->height;
  if (dw <= 0 || dh <= 0) {
    SX_LOGE_FN(func, "SxResize...(widthDst == 0) || (heightDst == 0)");
    return -1;
  }
  // Floats written into a byte image would overrun it.
  if (dst->depth != src->depth) {
    SX_LOGE_FN(func, "SxResize...dstImg->depth != srcImg->depth");
    return -1;
  }
  if (!sx_image_usable(src, kDepth, sizeof(T)) || !sx_image_usable(dst, kDepth, sizeof(T))) {
    SX_LOGE_FN(func, "SxResize...imageData == NULL or size invalid");
    return -1;
  }
  if (sw == 0 || sh == 0) {
    SX_LOGE_FN(func, "SxResize...(widthSrc == 0) || (heightSrc == 0)");
    return -1;
  }
  const auto* in = reinterpret_cast<const T*>(src->imageData);
  auto* out = reinterpret_cast<T*>(dst->imageData);
  const size_t sws = static_cast<size_t>(sw), dws = static_cast<size_t>(dw);
  if (mode == 0 && std::is_same_v<T, float>) {
    // Every second element: the destination must not reach past the source.
    if (2 * (static_cast<int64_t>(dh) - 1) >= sh || 2 * (static_cast<int64_t>(dw) - 1) >= sw) {
      SX_LOGE_FN(func, "SxResize...2 * (heightDst - 1) >= heightSrc || 2 * (widthDst - 1) >= widthSrc");
      return -1;
    }
    for (int k = 0; k < dh; ++k)
      for (int j = 0; j < dw; ++j) out[static_cast<size_t>(k) * dws + j] = in[2 * static_cast<size_t>(k) * sws + 2 * j];
    return 0;
  }
  if (mode == 0) {
    const float fx = static_cast<float>(static_cast<double>(sw) / static_cast<double>(dw));
    const float fy = static_cast<float>(static_cast<double>(sh) / static_cast<double>(dh));
    for (int k = 0; k < dh; ++k) {
      const size_t sr = static_cast<size_t>(nearest_index(fy * static_cast<float>(k), sh));
      for (int j = 0; j < dw; ++j)
        out[static_cast<size_t>(k) * dws + j] = in[sr * sws + static_cast<size_t>(nearest_index(fx * static_cast<float>(j), sw))];
    }
    return 0;
  }
  if (mode == 2) return resize_cubic<T>(func, src, dst);
  return 0;
}

int SxResize_f32(const ST_Image* src, ST_Image* dst, int mode) { return resize_branch<float>(__func__, src, dst, mode); }
int SxResize_u8(const ST_Image* src, ST_Image* dst, int mode) { return resize_branch<uint8_t>(__func__, src, dst, mode); }

// ---- exact 2x enlargement ----

// Weights (in 256ths) of an even destination index 2i, on source i-2..i+1,
// and of an odd one 2i+1, on source i-1..i+2.
constexpr float kUpEven[4] = {-9.0f / 256, 67.0f / 256, 225.0f / 256, -27.0f / 256};
constexpr float kUpOdd[4] = {-27.0f / 256, 225.0f / 256, 67.0f / 256, -9.0f / 256};
constexpr int kUpEven256[4] = {-9, 67, 225, -27};
constexpr int kUpOdd256[4] = {-27, 225, 67, -9};

// The taps of destination index c over a source line of n (>= 3) elements:
// the first source index, the tap range inside the line, and the gain that
// renormalises a cut kernel (four-digit reciprocals of the remaining
// weights: 256/198, 256/283, 256/265).
struct up_taps {
  int base;
  int k0, k1;
  const float* w;
  float gain;  // 0: the whole kernel, no gain
};

up_taps up_taps_of(int c, int n) {
  const int i = c / 2;
  const bool even = c % 2 == 0;
  up_taps t{};
  t.base = even ? i - 2 : i - 1;
  t.w = even ? kUpEven : kUpOdd;
  t.k0 = std::max(0, -t.base);
  t.k1 = std::min(3, n - 1 - t.base);
  int inside = 0;
  for (int k = t.k0; k <= t.k1; ++k) inside += (even ? kUpEven256 : kUpOdd256)[k];
  switch (inside) {
    case 198: t.gain = 1.2929f; break;
    case 283: t.gain = 0.9046f; break;
    case 265: t.gain = 0.966f; break;
    default: t.gain = 0.0f; break;
  }
  return t;
}

// d[x] from four source rows and the whole kernel, the taps in order. Out
// of line: inlined into SxUpSample2x, GCC leaves the loop unvectorised.
[[gnu::noinline]] void up_whole_rows(const float* q0, const float* q1, const float* q2, const float* q3, const float* w, size_t n,
                   float* d) {
  const float w0 = w[0], w1 = w[1], w2 = w[2], w3 = w[3];
  for (size_t x = 0; x < n; ++x) {
    float acc = 0;
    acc += w0 * q0[x];
    acc += w1 * q1[x];
    acc += w2 * q2[x];
    acc += w3 * q3[x];
    d[x] = acc;
  }
}

// The size and data checks of the depth conversions, in their order, each
// failure with its record ("<func><dots><condition>"). True when all pass.
bool same_size_with_data(const char* func, const char* dots, const ST_Image* src, const ST_Image* dst) {
  if (dst->width != src->width) {
    SX_LOGE_FN(func, "%s%sdstImg->width != srcImg->width", func, dots);
    return false;
  }
  if (dst->height != src->height) {
    SX_LOGE_FN(func, "%s%sdstImg->height != srcImg->height", func, dots);
    return false;
  }
  if (src->imageData == nullptr || dst->imageData == nullptr) {
    SX_LOGE_FN(func, "%s%s(srcImg->imageData == NULL) || (dstImg->imageData == NULL)", func, dots);
    return false;
  }
  return true;
}

}  // namespace

int SxResize(const ST_Image* src, ST_Image* dst, int mode) {
  if (src == nullptr || dst == nullptr) {
    SX_LOGE_CHECK("(srcImg == NULL) || (dstImg == NULL)");
    return -1;
  }
  if (src->depth == DEPTH_32F) return SxResize_f32(src, dst, mode);
  if (src->depth == DEPTH_8U) return SxResize_u8(src, dst, mode);
  SX_LOGE_CHECK("srcImage depth not support!");
  return 2;
}

int SxUpSample2x(const ST_Image* src, ST_Image* dst) {
  if (!sx_image_usable(src, DEPTH_32F, 4) || !sx_image_usable(dst, DEPTH_32F, 4)) {
    SX_LOGE_CHECK("(src == NULL) || (dst == NULL) || not a float image");
    return 0;
  }
  const int n = src->width, rows = src->height;
  if (n < 3 || rows < 3 || static_cast<int64_t>(dst->width) != 2 * static_cast<int64_t>(n) ||
      static_cast<int64_t>(dst->height) != 2 * static_cast<int64_t>(rows)) {
    SX_LOGE_CHECK("size error, src %d x %d, dst %d x %d", n, rows, dst->width, dst->height);
    return 0;
  }
  const ST_Size size{rows, dst->width};
  // The row pass writes every pixel of it.
  sx_image_guard tmp(sx_create_image_unfilled(&size, DEPTH_32F));
  ST_Image* t = tmp.get();
  if (t == nullptr) return 0;

  // Rows: every destination column from its taps, left to right. Away
  // from the ends (columns 4 .. 2n - 5) the whole kernel lies inside the
  // line and needs no gain.
  const int inLo = std::min(4, 2 * n), inHi = std::max(inLo, 2 * n - 4);
  for (int s = 0; s < rows; ++s) {
    const float* p = sx_row<const float>(src, s);
    float* q = sx_row<float>(t, s);
    const auto cut = [&](int c) {
      const up_taps u = up_taps_of(c, n);
      float acc = 0;
      for (int k = u.k0; k <= u.k1; ++k) acc += u.w[k] * p[u.base + k];
      q[c] = u.gain != 0.0f ? acc * u.gain : acc;
    };
    for (int c = 0; c < inLo; ++c) cut(c);
    // Columns 2i and 2i + 1 together (both bounds are even).
    for (int i = inLo / 2; i < inHi / 2; ++i) {
      const float* x = p + i - 2;
      float even = 0, odd = 0;
      even += kUpEven[0] * x[0];
      even += kUpEven[1] * x[1];
      even += kUpEven[2] * x[2];
      even += kUpEven[3] * x[3];
      odd += kUpOdd[0] * x[1];
      odd += kUpOdd[1] * x[2];
      odd += kUpOdd[2] * x[3];
      odd += kUpOdd[3] * x[4];
      q[2 * i] = even;
      q[2 * i + 1] = odd;
    }
    for (int c = inHi; c < 2 * n; ++c) cut(c);
  }
  // Columns: every destination pixel accumulated over its rows' taps in
  // their order, then given the gain.
  const size_t w = static_cast<size_t>(dst->width);
  for (int r = 0; r < 2 * rows; ++r) {
    const up_taps u = up_taps_of(r, rows);
    float* d = sx_row<float>(dst, r);
    if (u.k0 == 0 && u.k1 == 3 && u.gain == 0.0f) {
      up_whole_rows(sx_row<const float>(t, u.base), sx_row<const float>(t, u.base + 1),
                    sx_row<const float>(t, u.base + 2), sx_row<const float>(t, u.base + 3), u.w, w, d);
      continue;
    }
    // Near the ends: the taps inside the image, then the gain.
    std::array<const float*, 4> q{};
    std::array<float, 4> wk{};
    int m = 0;
    for (int k = u.k0; k <= u.k1; ++k, ++m) {
      q[static_cast<size_t>(m)] = sx_row<const float>(t, u.base + k);
      wk[static_cast<size_t>(m)] = u.w[k];
    }
    for (size_t x = 0; x < w; ++x) {
      float acc = 0;
      for (int j = 0; j < m; ++j) acc += wk[static_cast<size_t>(j)] * q[static_cast<size_t>(j)][x];
      d[x] = u.gain != 0.0f ? acc * u.gain : acc;
    }
  }
  return 1;
}

ST_Image* SxHalfSizeMean_f32(const ST_Image* src) {
  // The elements are read as floats: only a float image has room for them.
  if (!sx_image_usable(src, DEPTH_32F, 4) || src->height % 2 != 0 || src->width % 2 != 0) return nullptr;
  const ST_Size size{src->height / 2, src->width / 2};
  ST_Image* dst = SxCreateImage(&size, src->depth);
  if (dst == nullptr) return nullptr;
  for (int k = 0; k < size.row; ++k) {
    const float* a = sx_row<const float>(src, 2 * k);
    const float* c = sx_row<const float>(src, 2 * k + 1);
    float* d = sx_row<float>(dst, k);
    for (int j = 0; j < size.col; ++j) {
      const size_t x = 2 * static_cast<size_t>(j);
      d[j] = 0.25f * (((a[x] + a[x + 1]) + c[x]) + c[x + 1]);
    }
  }
  return dst;
}

void SxConvertScale(const ST_Image* src, ST_Image* dst, float scale, float shift) {
  if (src == nullptr || dst == nullptr || scale == 0) {
    SX_LOGE_CHECK("(srcImg == NULL) || (dstImg == NULL) || (scale == 0)");
    return;
  }
  if (!same_size_with_data(__func__, "...", src, dst)) return;
  // Floats into a byte image, or bytes read from a float one, would run past the rows.
  if (!sx_image_usable(src, DEPTH_8U, 1) || !sx_image_usable(dst, DEPTH_32F, 4)) {
    SX_LOGE_CHECK("(srcImg->depth != DEPTH_8U) || (dstImg->depth != DEPTH_32F)");
    return;
  }
  for (int y = 0; y < src->height; ++y) {
    const uint8_t* p = sx_row<const uint8_t>(src, y);
    float* d = sx_row<float>(dst, y);
    for (int x = 0; x < src->width; ++x) d[x] = static_cast<float>(p[x]) * scale + shift;
  }
}

void SxFloatImage2U8(const ST_Image* src, ST_Image** pDst) {
  if (pDst == nullptr) {
    SX_LOGE_CHECK("pDstImg == NULL");
    return;
  }
  if (*pDst == nullptr && src != nullptr) {
    const ST_Size size{src->height, src->width};
    *pDst = SxCreateImage(&size, DEPTH_8U);
  }
  ST_Image* dst = *pDst;
  if (src == nullptr || dst == nullptr) {
    SX_LOGE_CHECK("...(srcImg == NULL) || (dstImg == NULL)");
    return;
  }
  if (!same_size_with_data(__func__, "......", src, dst)) return;
  if (!sx_image_usable(src, DEPTH_32F, 4) || !sx_image_usable(dst, DEPTH_8U, 1)) {
    SX_LOGE_CHECK("...(srcImg->depth != DEPTH_32F) || (dstImg->depth != DEPTH_8U)");
    return;
  }
  const size_t n = static_cast<size_t>(src->width) * static_cast<size_t>(src->height);
  const auto* in = reinterpret_cast<const float*>(src->imageData);
  for (size_t i = 0; i < n; ++i) {
    // The low byte of the truncated product, as the 32-bit store keeps it;
    // products of 2^32 and more are multiples of 512 (their low byte is 0),
    // NaN and products below 1 give 0.
    const float v = in[i] * 255.0f;
    uint8_t b = 0;
    if (v >= 1.0f && v < 4294967296.0f) b = static_cast<uint8_t>(static_cast<uint32_t>(v) & 0xFFu);
    dst->imageData[i] = b;
  }
}

ST_Image* SxImage2U8(const ST_Image* src) {
  if (src == nullptr) return nullptr;
  const ST_Size size{src->height, src->width};
  sx_image_guard guard(SxCreateImage(&size, DEPTH_8U));
  ST_Image* dst = guard.get();
  if (dst == nullptr) return nullptr;
  const int64_t n = static_cast<int64_t>(src->width) * src->height;
  if (n < 1 || src->imageData == nullptr) return guard.release();
  const size_t count = static_cast<size_t>(n);

  // The element of each supported depth as a double (index i, packed).
  double (*get)(const uint8_t*, size_t) = nullptr;
  int bytes = 0;
  switch (src->depth) {
    case DEPTH_8U:
      if (sx_image_usable(src, DEPTH_8U, 1)) std::memcpy(dst->imageData, src->imageData, count);
      return guard.release();
    case DEPTH_16U:
      get = [](const uint8_t* p, size_t i) { return static_cast<double>(reinterpret_cast<const uint16_t*>(p)[i]); };
      bytes = 2;
      break;
    case DEPTH_16S:
      get = [](const uint8_t* p, size_t i) { return static_cast<double>(reinterpret_cast<const int16_t*>(p)[i]); };
      bytes = 2;
      break;
    case DEPTH_32F:
      get = [](const uint8_t* p, size_t i) { return static_cast<double>(reinterpret_cast<const float*>(p)[i]); };
      bytes = 4;
      break;
    case DEPTH_32S:
      get = [](const uint8_t* p, size_t i) { return static_cast<double>(reinterpret_cast<const int32_t*>(p)[i]); };
      bytes = 4;
      break;
    default:
      return guard.release();
  }
  if (!sx_image_usable(src, src->depth, bytes)) return guard.release();
  double mn = 2147483647.0, mx = 0.0;
  for (size_t i = 0; i < count; ++i) {
    const double v = get(src->imageData, i);
    if (v < mn) mn = v;
    if (v > mx) mx = v;
  }
  if (mx == mn) return guard.release();
  for (size_t i = 0; i < count; ++i) {
    const double v = (get(src->imageData, i) - mn) * 255.0 / (mx - mn);
    // In 0..255 for finite data; NaN and infinities are kept off the conversion.
    dst->imageData[i] = v >= 0.0 && v <= 255.0 ? static_cast<uint8_t>(static_cast<int>(v)) : 0;
  }
  return guard.release();
}
