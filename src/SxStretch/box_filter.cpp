// The float box filter of the stretch: running sums along rows, then down
// the columns, over reflect-101 index tables.
#define SX_LOG_FILE "../src/SxStretch"
#include <cstring>

#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "SxStretch.h"
#include "image_filters.h"

// Splits the two-dimensional window sum into two one-dimensional running sums, so the work per
// pixel does not grow with ksize. The first pass writes the horizontal sums of every row to an
// intermediate image; the second slides a row of column sums down that image and writes dst. Both
// passes reach past the edges through index tables built beforehand, which spares the inner loops
// any border test.
int SxImgBoxFilter(const float* src, int rows, int cols, int ksize, float* dst, int normalise) {
  if (ksize < 1 || ksize >= rows || ksize >= cols || rows < 1 || cols < 1 || src == nullptr || dst == nullptr)
    return -1;
  const int64_t pixels = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<float>(pixels)) return -1;
  const size_t C = static_cast<size_t>(cols);
  if (ksize == 1) {
    if (dst != src) std::memmove(dst, src, static_cast<size_t>(pixels) * sizeof(float));
    return 0;
  }
  // ksize < rows and cols, so the window never folds more than once.
  const int r = ksize >> 1, w = 2 * r + 1;
  SxWorkBlock<int32_t> colIdx(cols + 2 * r, SxWipe::on_release);
  SxWorkBlock<int32_t> rowIdx(rows + 2 * r, SxWipe::on_release);
  SxWorkBlock<float> padded(cols + 2 * r, SxWipe::on_release);
  SxWorkBlock<float> colSum(cols, SxWipe::on_release);
  SxWorkBlock<float> inter(pixels, SxWipe::on_release);
  if (!colIdx || !rowIdx || !padded || !colSum || !inter) {
    SX_LOGE("'%s' malloc memory fail, ret = %d", __func__, -2);
    return -2;
  }
  // Entry k stands for position k - r. With 5 columns and r = 2, entries 0 and 1 map to columns 2
  // and 1, and entries 7 and 8 to columns 3 and 2.
  for (int k = 0; k < cols + 2 * r; ++k) colIdx.get()[k] = SxBorderIndex(k - r, cols, BORDER_MODE_REFLECT101);
  for (int k = 0; k < rows + 2 * r; ++k) rowIdx.get()[k] = SxBorderIndex(k - r, rows, BORDER_MODE_REFLECT101);

  float* pad = padded.get();
  const int32_t* ci = colIdx.get();
  for (int y = 0; y < rows; ++y) {
    const float* s = src + static_cast<size_t>(y) * C;
    for (int k = 0; k < r; ++k) {
      pad[k] = s[ci[k]];
      pad[r + cols + k] = s[ci[r + cols + k]];
    }
    std::memcpy(pad + r, s, C * sizeof(float));
    float* out = inter.get() + static_cast<size_t>(y) * C;
    float acc = 0.0f;
    for (int j = 0; j <= 2 * r; ++j) acc = acc + pad[j];
    out[0] = acc;
    for (int x = 1; x < cols; ++x) {
      // The difference is formed before it is added; regrouping the terms would change the
      // single-precision rounding.
      acc = acc + (pad[x + 2 * r] - pad[x - 1]);
      out[x] = acc;
    }
  }

  // Every source row is in the intermediate image now, so dst may be src.
  const auto irow = [&](int k) { return inter.get() + static_cast<size_t>(rowIdx.get()[k]) * C; };
  float* cs = colSum.get();
  // Only 2r of the 2r + 1 rows are summed here, starting from a zeroed colSum; the main loop adds
  // the last row of each window itself.
  for (int j = 0; j < 2 * r; ++j) {
    const float* in = irow(j);
    for (int x = 0; x < cols; ++x) cs[x] = cs[x] + in[x];
  }
  const float area = static_cast<float>(static_cast<int64_t>(w) * w);
  for (int y = 0; y < rows; ++y) {
    const float* in = irow(y + 2 * r);
    const float* leaving = irow(y);
    float* d = dst + static_cast<size_t>(y) * C;
    for (int x = 0; x < cols; ++x) {
      const float t = cs[x] + in[x];
      d[x] = normalise != 0 ? t / area : t;
      // Dropping the top row leaves the 2r rows shared with the next window. With r = 1, after y =
      // 0 the sums hold padded rows 1 and 2, ready for row 3.
      cs[x] = cs[x] + (in[x] - leaving[x]);
    }
  }
  return 0;
}
