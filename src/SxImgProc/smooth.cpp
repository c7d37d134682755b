// Gaussian smoothing by box passes and by separable kernels; the mean,
// median and mirror-padding filters of 8-bit images.
#define SX_LOG_FILE "../src/SxImgProc"
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "SxImgProc.h"
#include "SxImgProc/image_access.h"
#include "SxImgProc/scratch.h"
#include "SxImgProc/window_sums.h"
#include "SxLog.h"
#include "image_filters.h"

namespace {

// 1/n rounded to six decimals, indexed by the pixel count of a (possibly
// border-shrunk) box window; every window up to 9 x 9 finds its count here.
// Interior 3 x 3 thus gives 9 x 0.111111 = 0.999999, not 1: the pyramid's
// levels are built with these values.
constexpr std::array<float, 90> kBoxReciprocal = {
    0.0f,      1.0f,      0.5f,      0.333333f, 0.25f,     0.2f,      0.166667f, 0.142857f, 0.125f,    0.111111f,
    0.1f,      0.090909f, 0.083333f, 0.076923f, 0.071429f, 0.066667f, 0.0625f,   0.058824f, 0.055556f, 0.052632f,
    0.05f,     0.047619f, 0.045455f, 0.043478f, 0.041667f, 0.04f,     0.038462f, 0.037037f, 0.035714f, 0.034483f,
    0.033333f, 0.032258f, 0.03125f,  0.030303f, 0.029412f, 0.028571f, 0.027778f, 0.027027f, 0.026316f, 0.025641f,
    0.025f,    0.02439f,  0.02381f,  0.023256f, 0.022727f, 0.022222f, 0.021739f, 0.021277f, 0.020833f, 0.020408f,
    0.02f,     0.019608f, 0.019231f, 0.018868f, 0.018519f, 0.018182f, 0.017857f, 0.017544f, 0.017241f, 0.016949f,
    0.016667f, 0.016393f, 0.016129f, 0.015873f, 0.015625f, 0.015385f, 0.015152f, 0.014925f, 0.014706f, 0.014493f,
    0.014286f, 0.014085f, 0.013889f, 0.013699f, 0.013514f, 0.013333f, 0.013158f, 0.012987f, 0.012821f, 0.012658f,
    0.0125f,   0.012346f, 0.012195f, 0.012048f, 0.011905f, 0.011765f, 0.011628f, 0.011494f, 0.011364f, 0.011236f,
};
constexpr int kMaxBoxWindow = 9;
static_assert(kMaxBoxWindow * kMaxBoxWindow < static_cast<int>(kBoxReciprocal.size()));

// Box-pass plans per level 0..5: the number of passes by blur mode (0, 16,
// any other) and the pass widths (one table for modes 0 and 16, one for the
// rest); only the first count entries of a row are used.
constexpr int kLevels = 6;
constexpr uint16_t kPassCount[3][kLevels] = {{4, 4, 3, 3, 3, 3}, {0, 4, 3, 3, 3, 0}, {4, 3, 3, 3, 3, 3}};
constexpr uint16_t kPassWidth[2][kLevels][6] = {
    {{3, 3, 3, 3, 3, 3}, {3, 3, 3, 5, 0, 0}, {3, 3, 5, 0, 0, 0}, {3, 3, 5, 0, 0, 0}, {3, 3, 5, 0, 0, 0},
     {3, 3, 5, 0, 0, 0}},
    {{3, 3, 3, 3, 3, 3}, {3, 3, 3, 0, 0, 0}, {3, 3, 3, 0, 0, 0}, {3, 3, 5, 0, 0, 0}, {3, 3, 5, 0, 0, 0},
     {3, 3, 5, 0, 0, 0}},
};

// Half weights exp(-d^2 / (2 sigma^2)), d = 0..9, of the six smoothing
// kernels (sigma 1.249000, 1.226273, 1.545008, 1.946588, 2.452547,
// 3.090016) and their sizes 2 round(3 sigma) + 1.
constexpr int kGaussKernels = 6;
constexpr int kGaussSize[kGaussKernels] = {9, 9, 11, 13, 15, 19};
constexpr float kGaussHalf[kGaussKernels][10] = {
    {1.0f, 0.725776732f, 0.277467549f, 0.0558762774f, 0.00592718925f, 0.00033118928f, 9.74787235e-06f,
     1.51129584e-07f, 1.23422761e-09f, 5.30942044e-12f},
    {1.0f, 0.717126667f, 0.264474303f, 0.0501606055f, 0.00489253365f, 0.000245412462f, 6.33069112e-06f,
     8.39841547e-08f, 5.72974557e-10f, 2.01031921e-12f},
    {1.0f, 0.811019123f, 0.432637721f, 0.151802823f, 0.0350346304f, 0.00531835575f, 0.00053103047f,
     3.48757567e-05f, 1.50657263e-06f, 4.28073861e-08f},
    {1.0f, 0.876381457f, 0.589892268f, 0.304957002f, 0.121085152f, 0.0369257666f, 0.00864877366f, 0.0015558434f,
     0.000214962929f, 2.28111749e-05f},
    {1.0f, 0.920235455f, 0.717126667f, 0.473250091f, 0.264474303f, 0.125162482f, 0.0501606055f, 0.0170235187f,
     0.00489253365f, 0.00119073817f},
    {1.0f, 0.948981583f, 0.811019123f, 0.624194562f, 0.432637721f, 0.270050108f, 0.151802823f, 0.0768477097f,
     0.0350346304f, 0.0143839996f},
};

// Two float images of one shape, both usable.
bool f32_pair_usable(const ST_Image* a, const ST_Image* b) {
  return sx_image_usable(a, DEPTH_32F, 4) && sx_image_usable(b, DEPTH_32F, 4) && a->width == b->width &&
         a->height == b->height;
}

// First and last index of a window of radius r around i, clipped to 0..len-1.
int clip_lo(int i, int r) { return std::max(i - r, 0); }
int clip_hi(int i, int r, int len) { return std::min(i + r, len - 1); }

#if defined(__SSE2__)
// Rows up to this width run in SSE lanes: four or eight output rows at once,
// one row per lane (the lane buffers live on the stack).
constexpr int kLaneWidthMax = 512;

// Output rows y .. y + 4G - 1 of a box pass of width w = 2r + 1 from src
// into dst, row y + 4g + k in lane k of group g. cur holds the column sums
// of row y - 1 (of row 0 when y is 0) and is left with those of the last
// row. Each lane runs its scalar row's additions and products in their order
// (SSE lanes round as the scalar operations do), so every output is the same
// to the bit; the groups are independent chains.
template <int G>
void box_rows_in_lanes(const ST_Image* src, ST_Image* dst, int y, int r, int w, float* cur) {
  constexpr int L = 4 * G;
  const int W = src->width, H = src->height, W4 = W & ~3;
  // The lines entering and leaving each row's column sums (none for row 0).
  const float* enter[L];
  const float* leave[L];
  for (int j = 0; j < L; ++j) {
    const int yy = y + j;
    enter[j] = yy > 0 && yy + r < H ? sx_row<const float>(src, yy + r) : nullptr;
    leave[j] = yy > 0 && yy - r - 1 >= 0 ? sx_row<const float>(src, yy - r - 1) : nullptr;
  }
  // Column sums into lanes: lanes[x L + j] is that of row y + j at x.
  alignas(16) float lanes[kLaneWidthMax * L];
  const auto to_lanes = [&](int x, __m128* v) {
    for (int g = 0; g < G; ++g) {
      __m128* q = v + 4 * g;
      _MM_TRANSPOSE4_PS(q[0], q[1], q[2], q[3]);
      for (int i = 0; i < 4; ++i) _mm_store_ps(lanes + (x + i) * L + 4 * g, q[i]);
    }
  };
  bool inside = true;  // every row has a line entering and one leaving
  for (int j = 0; j < L; ++j) inside = inside && enter[j] != nullptr && leave[j] != nullptr;
  for (int x = 0; x < W4; x += 4) {
    __m128 c = _mm_loadu_ps(cur + x);
    __m128 v[L];
    if (inside) {
      for (int j = 0; j < L; ++j) {
        c = _mm_add_ps(c, _mm_sub_ps(_mm_loadu_ps(enter[j] + x), _mm_loadu_ps(leave[j] + x)));
        v[j] = c;
      }
    } else {
      for (int j = 0; j < L; ++j) {
        if (enter[j] != nullptr && leave[j] != nullptr) {
          c = _mm_add_ps(c, _mm_sub_ps(_mm_loadu_ps(enter[j] + x), _mm_loadu_ps(leave[j] + x)));
        } else if (enter[j] != nullptr) {
          c = _mm_add_ps(c, _mm_loadu_ps(enter[j] + x));
        } else if (leave[j] != nullptr) {
          c = _mm_sub_ps(c, _mm_loadu_ps(leave[j] + x));
        }
        v[j] = c;
      }
    }
    _mm_storeu_ps(cur + x, c);
    to_lanes(x, v);
  }
  for (int x = W4; x < W; ++x) {
    float c = cur[x];
    for (int j = 0; j < L; ++j) {
      if (enter[j] != nullptr && leave[j] != nullptr) {
        c = c + (enter[j][x] - leave[j][x]);
      } else if (enter[j] != nullptr) {
        c = c + enter[j][x];
      } else if (leave[j] != nullptr) {
        c = c - leave[j][x];
      }
      lanes[x * L + j] = c;
    }
    cur[x] = c;
  }
  // The row sums along x, four columns at a time turned back into rows.
  int rowsIn[L];
  for (int j = 0; j < L; ++j) rowsIn[j] = clip_hi(y + j, r, H) - clip_lo(y + j, r) + 1;
  const auto reciprocals = [&](int g, int colsIn) {
    const int* n = rowsIn + 4 * g;
    return _mm_setr_ps(kBoxReciprocal[static_cast<size_t>(n[0] * colsIn)],
                       kBoxReciprocal[static_cast<size_t>(n[1] * colsIn)],
                       kBoxReciprocal[static_cast<size_t>(n[2] * colsIn)],
                       kBoxReciprocal[static_cast<size_t>(n[3] * colsIn)]);
  };
  const auto at = [&](int x, int g) { return _mm_load_ps(lanes + x * L + 4 * g); };
  const int midLo = std::min(r + 1, W), midHi = std::max(midLo, W - r);
  __m128 S[G], full[G];
  for (int g = 0; g < G; ++g) {
    S[g] = _mm_setzero_ps();  // set at column 0
    full[g] = reciprocals(g, w);
  }
  // The outputs of column x into res[g].
  const auto column = [&](int x, __m128* res) {
    if (x >= midLo && x < midHi) {
      for (int g = 0; g < G; ++g) {
        S[g] = _mm_add_ps(S[g], _mm_sub_ps(at(x + r, g), at(x - r - 1, g)));
        res[g] = _mm_mul_ps(S[g], full[g]);
      }
      return;
    }
    const int in = x + r, gone = x - r - 1;
    for (int g = 0; g < G; ++g) {
      if (x == 0) {
        S[g] = at(0, g);
        for (int k = 1; k <= r && k < W; ++k) S[g] = _mm_add_ps(S[g], at(k, g));
      } else if (in < W && gone >= 0) {
        S[g] = _mm_add_ps(S[g], _mm_sub_ps(at(in, g), at(gone, g)));
      } else if (in < W) {
        S[g] = _mm_add_ps(S[g], at(in, g));
      } else if (gone >= 0) {
        S[g] = _mm_sub_ps(S[g], at(gone, g));
      }
      res[g] = _mm_mul_ps(S[g], reciprocals(g, clip_hi(x, r, W) - clip_lo(x, r) + 1));
    }
  };
  float* d[L];
  for (int j = 0; j < L; ++j) d[j] = sx_row<float>(dst, y + j);
  for (int x = 0; x < W4; x += 4) {
    __m128 res[4][G];
    if (x >= midLo && x + 4 <= midHi) {
      for (int i = 0; i < 4; ++i)
        for (int g = 0; g < G; ++g) {
          S[g] = _mm_add_ps(S[g], _mm_sub_ps(at(x + i + r, g), at(x + i - r - 1, g)));
          res[i][g] = _mm_mul_ps(S[g], full[g]);
        }
    } else {
      for (int i = 0; i < 4; ++i) column(x + i, res[i]);
    }
    for (int g = 0; g < G; ++g) {
      __m128 a = res[0][g], b = res[1][g], e = res[2][g], f = res[3][g];
      _MM_TRANSPOSE4_PS(a, b, e, f);
      _mm_storeu_ps(d[4 * g] + x, a);
      _mm_storeu_ps(d[4 * g + 1] + x, b);
      _mm_storeu_ps(d[4 * g + 2] + x, e);
      _mm_storeu_ps(d[4 * g + 3] + x, f);
    }
  }
  for (int x = W4; x < W; ++x) {
    __m128 res[G];
    column(x, res);
    alignas(16) float one[L];
    for (int g = 0; g < G; ++g) _mm_store_ps(one + 4 * g, res[g]);
    for (int j = 0; j < L; ++j) d[j][x] = one[j];
  }
}
#endif

// One box pass of odd width w (3..9) from src into dst (of one shape,
// different buffers), with room for two column-sum rows of width floats.
// Column sums and the row sum run incrementally: a line entering and one
// leaving the window are subtracted first and then added; near the borders
// only one of them exists and the window (and its reciprocal) shrinks.
// Rows are scanned two at a time: their row sums are two independent chains
// of the same additions (on x86, for rows up to kLaneWidthMax wide, eight
// or four at a time in SSE lanes first).
void box_pass(const ST_Image* src, ST_Image* dst, int w, float* colSum) {
  const int W = src->width, H = src->height, r = w / 2;
  if (W == 0 || H == 0) return;
  float* cur = colSum;
  float* next = colSum + W;
  const float* s0 = sx_row<const float>(src, 0);
  for (int x = 0; x < W; ++x) cur[x] = s0[x];
  for (int y = 1; y <= r && y < H; ++y) {
    const float* s = sx_row<const float>(src, y);
    for (int x = 0; x < W; ++x) cur[x] += s[x];
  }
  // The column sums of row y (above 0) from those of row y - 1.
  const auto advance = [&](int y, const float* from, float* to) {
    const int in = y + r, out = y - r - 1;
    const float* a = in < H ? sx_row<const float>(src, in) : nullptr;
    const float* b = out >= 0 ? sx_row<const float>(src, out) : nullptr;
    if (a != nullptr && b != nullptr) {
      for (int x = 0; x < W; ++x) to[x] = from[x] + (a[x] - b[x]);
    } else if (a != nullptr) {
      for (int x = 0; x < W; ++x) to[x] = from[x] + a[x];
    } else if (b != nullptr) {
      for (int x = 0; x < W; ++x) to[x] = from[x] - b[x];
    } else if (to != from) {
      for (int x = 0; x < W; ++x) to[x] = from[x];
    }
  };
  int y0 = 0;  // the first row the scalar scan below makes
#if defined(__SSE2__)
  if (W <= kLaneWidthMax) {
    // cur holds the column sums of row y0 - 1 (of row 0 while y0 is 0).
    for (; y0 + 8 <= H; y0 += 8) box_rows_in_lanes<2>(src, dst, y0, r, w, cur);
    if (y0 + 4 <= H) {
      box_rows_in_lanes<1>(src, dst, y0, r, w, cur);
      y0 += 4;
    }
  }
#endif
  // One output row: its column sums, the rows its windows hold, the sum.
  struct line {
    float* d;
    const float* col;
    float full;
    int rowsIn;
    float S;
  };
  const auto start = [&](int y, const float* col) {
    line l{sx_row<float>(dst, y), col, 0.0f, clip_hi(y, r, H) - clip_lo(y, r) + 1, col[0]};
    for (int x = 1; x <= r && x < W; ++x) l.S += col[x];
    l.d[0] = l.S * kBoxReciprocal[static_cast<size_t>(l.rowsIn * (clip_hi(0, r, W) + 1))];
    l.full = kBoxReciprocal[static_cast<size_t>(l.rowsIn * w)];
    return l;
  };
  // Columns near a border shrink the window.
  const auto edge = [&](line& l, int x) {
    const int in = x + r, out = x - r - 1;
    if (in < W && out >= 0) {
      l.S += (l.col[in] - l.col[out]);
    } else if (in < W) {
      l.S += l.col[in];
    } else if (out >= 0) {
      l.S -= l.col[out];
    }
    const int colsIn = clip_hi(x, r, W) - clip_lo(x, r) + 1;
    l.d[x] = l.S * kBoxReciprocal[static_cast<size_t>(l.rowsIn * colsIn)];
  };
  // Between them the whole window is inside and one line enters as one leaves.
  const auto middle = [r](line& l, int x) {
    l.S += (l.col[x + r] - l.col[x - r - 1]);
    l.d[x] = l.S * l.full;
  };
  const int midLo = std::min(r + 1, W), midHi = std::max(midLo, W - r);
  for (int y = y0; y < H; y += 2) {
    if (y > 0) advance(y, cur, cur);
    line a = start(y, cur);
    if (y + 1 == H) {
      for (int x = 1; x < midLo; ++x) edge(a, x);
      for (int x = midLo; x < midHi; ++x) middle(a, x);
      for (int x = midHi; x < W; ++x) edge(a, x);
      break;
    }
    advance(y + 1, cur, next);
    line b = start(y + 1, next);
    for (int x = 1; x < midLo; ++x) {
      edge(a, x);
      edge(b, x);
    }
    for (int x = midLo; x < midHi; ++x) {
      middle(a, x);
      middle(b, x);
    }
    for (int x = midHi; x < W; ++x) {
      edge(a, x);
      edge(b, x);
    }
    std::swap(cur, next);
  }
}

// A box pass of any table width: 0 and 1 copy.
void box_pass_or_copy(const ST_Image* src, ST_Image* dst, int w, float* colSum) {
  if (w <= 1) {
    sx_copy_rows(src, dst, 4);
  } else {
    box_pass(src, dst, w, colSum);
  }
}

// Moves the median level t of a histogram whose count of values <= t is o
// until it is the (half + 1)-th smallest value again.
void recentre(const uint32_t* hist, int* t, uint32_t* o, uint32_t half) {
  if (*o > half) {
    while (*t > 0 && hist[*t] == 0) --*t;
    while (*t > 0 && *o - hist[*t] > half) {
      *o -= hist[*t];
      --*t;
    }
  } else {
    while (*o <= half && *t < 255) {
      ++*t;
      *o += hist[*t];
    }
  }
}

// One value leaves the window and one enters: histogram and count below t.
void swap_value(uint32_t* hist, int t, uint32_t* o, uint8_t leaving, uint8_t entering) {
  --hist[leaving];
  if (leaving <= t) --*o;
  ++hist[entering];
  if (entering <= t) ++*o;
}

// Min-max stretch of n bytes to 0..254 (all 0 when flat or below 2 pixels).
void stretch_to_254(uint8_t* px, size_t n) {
  if (n < 2) {
    if (n == 1) px[0] = 0;
    return;
  }
  const auto [lo, hi] = std::minmax_element(px, px + n);
  const int mn = *lo, mx = *hi;
  if (mx == mn) {
    std::memset(px, 0, n);
    return;
  }
  const float scale = 254.0f / static_cast<float>(mx - mn);
  for (size_t i = 0; i < n; ++i) px[i] = static_cast<uint8_t>(static_cast<int>(scale * static_cast<float>(px[i] - mn)));
}

}  // namespace

int SxGaussianSmoothByBox(ST_Image* src, ST_Image* dst, int level, int blurMode) {
  if (!f32_pair_usable(src, dst)) {
    SX_LOGE_CHECK("(src == NULL) || (dst == NULL) || image mismatch");
    return 0;
  }
  if (level < 0 || level >= kLevels) {
    SX_LOGE_CHECK("level out of range, level = %d", level);
    return 0;
  }
  const int plan = blurMode == 0 ? 0 : (blurMode == 16 ? 1 : 2);
  const int n = kPassCount[plan][level];
  const uint16_t* width = kPassWidth[plan == 2 ? 1 : 0][level];

  // Everything is taken before the first pass: a pass cannot fail half way.
  const ST_Size size{src->height, src->width};
  // Every pass writes all of its output: the ping-pong buffer needs no clearing.
  sx_image_guard tmp(sx_create_image_unfilled(&size, DEPTH_32F));
  if (tmp.get() == nullptr) return 0;
  SxWorkBlock<float> colSum(2 * static_cast<int64_t>(src->width));
  if (!colSum) return 0;

  // src is the second buffer of the ping-pong and is overwritten.
  for (int k = 0; k + 2 <= n; k += 2) {
    box_pass_or_copy(src, tmp.get(), width[k], colSum.get());
    box_pass_or_copy(tmp.get(), src, width[k + 1], colSum.get());
  }
  if (n % 2 == 0) {
    sx_copy_rows(src, dst, 4);
  } else {
    box_pass_or_copy(src, tmp.get(), width[n - 1], colSum.get());
    sx_copy_rows(tmp.get(), dst, 4);
  }
  return 1;
}

int SxBoxPass_f32(const ST_Image* src, ST_Image* dst, uint16_t window) {
  if (!f32_pair_usable(src, dst) || src->imageData == dst->imageData) {
    SX_LOGE_CHECK("(src == NULL) || (dst == NULL) || (src == dst) || image mismatch");
    return -1;
  }
  // The reciprocal table covers odd windows up to 9.
  if (window > 1 && (window % 2 == 0 || window > kMaxBoxWindow)) {
    SX_LOGE_CHECK("window not odd or above %d, window = %d", kMaxBoxWindow, window);
    return -1;
  }
  if (window <= 1) {
    sx_copy_rows(src, dst, 4);
    return 0;
  }
  SxWorkBlock<float> colSum(2 * static_cast<int64_t>(src->width));
  if (!colSum) return -2;
  box_pass(src, dst, window, colSum.get());
  return 0;
}

int SxGaussianSmooth(const ST_Image* src, ST_Image* dst, int kernelIndex) {
  if (!f32_pair_usable(src, dst)) {
    SX_LOGE_CHECK("(src == NULL) || (dst == NULL) || image mismatch");
    return -1;
  }
  if (kernelIndex < 0 || kernelIndex >= kGaussKernels) {
    SX_LOGE_CHECK("kernel index out of range, index = %d", kernelIndex);
    return -1;
  }
  const int W = src->width, H = src->height;
  if (W < 1 || H < 1) return 0;
  const int s = kGaussSize[kernelIndex], h = (s - 1) / 2;

  SxWorkBlock<float> tapBlock(s);
  if (!tapBlock) {
    SX_LOGE_CHECK("SxSafeAlloc return pKernel == NULL");
    return -1;
  }
  float* tap = tapBlock.get();
  for (int k = 0; k <= h; ++k) tap[k] = kGaussHalf[kernelIndex][h - k];
  for (int k = h + 1; k < s; ++k) tap[k] = tap[s - 1 - k];
  float sum = 0;
  for (int k = 0; k < s; ++k) sum += tap[k];
  if (std::fabs(sum) > 1e-10f) {
    const float inv = 1.0f / sum;
    for (int k = 0; k < s; ++k) tap[k] *= inv;
  }

  const size_t w = static_cast<size_t>(W);
  SxWorkBlock<float> buf(static_cast<int64_t>(W) * H);
  if (!buf) {
    SX_LOGE_CHECK("SxSafeAlloc return pImg == NULL");
    return -1;
  }
  SxWorkBlock<float> accBlock(W);
  if (!accBlock) {
    SX_LOGE_CHECK("SxSafeAlloc return pTemp == NULL");
    return -1;
  }
  float* acc = accBlock.get();

  // Rows: the whole kernel inside the row is used as it is; where it sticks
  // out, the part inside is renormalised by its own weight.
  const auto* in = reinterpret_cast<const float*>(src->imageData);
  for (int y = 0; y < H; ++y) {
    const float* p = in + static_cast<size_t>(y) * w;
    float* b = buf.get() + static_cast<size_t>(y) * w;
    for (int x = 0; x < W; ++x) {
      const int k0 = std::max(0, h - x), k1 = std::min(s - 1, W - 1 - x + h);
      float a = 0, ws = 0;
      for (int k = k0; k <= k1; ++k) {
        a += tap[k] * p[x - h + k];
        ws += tap[k];
      }
      if (k0 == 0 && k1 == s - 1) {
        b[x] = a;
      } else if (std::fabs(ws) > 1e-10f) {
        b[x] = a / ws;
      }
    }
  }
  // Columns, a whole row at a time; only rows that lose a noticeable part of
  // the kernel are renormalised.
  auto* out = reinterpret_cast<float*>(dst->imageData);
  for (int y = 0; y < H; ++y) {
    std::fill(acc, acc + w, 0.0f);
    float ws = 0;
    for (int k = 0; k < s; ++k) {
      const int row = y - h + k;
      if (row < 0 || row >= H) continue;
      const float t = tap[k];
      const float* b = buf.get() + static_cast<size_t>(row) * w;
      for (size_t x = 0; x < w; ++x) acc[x] += t * b[x];
      ws += t;
    }
    float* d = out + static_cast<size_t>(y) * w;
    if (ws > 0.99f) {
      std::memcpy(d, acc, w * sizeof(float));
    } else {
      const float f = std::fabs(ws) > 1e-10f ? 1.0f / ws : 0.0f;
      for (size_t x = 0; x < w; ++x) d[x] = acc[x] * f;
    }
  }
  return 0;
}

int SxMeanFilter_u8(const uint8_t* src, int width, int height, uint16_t radius, uint8_t* dst) {
  const int r = radius, n = 2 * r + 1;
  return sx_with_padded_input(__func__, src, dst, width, height, r, -1, [&](const uint8_t* padded, size_t pw) {
    const float scale = 1.0f / static_cast<float>(static_cast<uint64_t>(n) * static_cast<uint64_t>(n));
    return sx_window_sums<false>(padded, pw, width, height, r, [&](int y, int x, float S, float) {
      dst[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] = sx_trunc_u8(S * scale);
    });
  });
}

int SxMedianFilter_u8(const uint8_t* src, int width, int height, uint16_t radius, uint8_t* dst) {
  const int r = radius, n = 2 * r + 1;
  return sx_with_padded_input(__func__, src, dst, width, height, r, -3, [&](const uint8_t* padded, size_t pw) {
    SxWorkBlock<uint32_t> rowStart(256);
    if (!rowStart) return -2;
    SxWorkBlock<uint32_t> work(256);
    if (!work) return -2;

    // The padded buffer holds at most 2^31 bytes, so the window count fits.
    const uint32_t half = static_cast<uint32_t>(static_cast<uint64_t>(n) * static_cast<uint64_t>(n) / 2);
    const auto px = [&](int row, int col) {
      return padded[static_cast<size_t>(row) * pw + static_cast<size_t>(col)];
    };
    uint32_t* h0 = rowStart.get();
    uint32_t* h1 = work.get();
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) ++h0[px(i, j)];
    int t0 = 0;
    uint32_t o0 = h0[0];
    while (o0 <= half) o0 += h0[++t0];

    for (int y = 0; y < height; ++y) {
      uint8_t* out = dst + static_cast<size_t>(y) * static_cast<size_t>(width);
      out[0] = static_cast<uint8_t>(t0);
      std::memcpy(h1, h0, 256 * sizeof(uint32_t));
      int t1 = t0;
      uint32_t o1 = o0;
      for (int x = 1; x < width; ++x) {
        for (int i = 0; i < n; ++i) swap_value(h1, t1, &o1, px(y + i, x - 1), px(y + i, x + 2 * r));
        recentre(h1, &t1, &o1, half);
        out[x] = static_cast<uint8_t>(t1);
      }
      if (y + 1 == height) break;
      for (int j = 0; j < n; ++j) swap_value(h0, t0, &o0, px(y, j), px(y + n, j));
      recentre(h0, &t0, &o0, half);
    }
    return 0;
  });
}

int SxMirrorPad_u8(const uint8_t* src, int height, int width, int radius, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  if (sx_pad_reflect101(src, width, height, radius, dst) != 0) {
    SX_LOGE_CHECK("bad arguments, height = %d, width = %d, radius = %d", height, width, radius);
    return -1;
  }
  return 0;
}

int SxSmoothByType_u8(const uint8_t* src, int height, int width, int type, uint8_t* dst) {
  if (src == nullptr || dst == nullptr) return -1;
  if (width < 0 || height < 0) {
    SX_LOGE_CHECK("width < 0 || height < 0, width = %d, height = %d", width, height);
    return -1;
  }
  if (type != 2 && type != 3) return SxMeanFilter_u8(src, width, height, 1, dst);
  int rc = SxMedianFilter_u8(src, width, height, 1, dst);
  if (rc == 0) rc = SxMeanFilter_u8(dst, width, height, 1, dst);
  if (rc == 0 && type == 3) stretch_to_254(dst, static_cast<size_t>(width) * static_cast<size_t>(height));
  return rc;
}
