// Filters of the algorithm library on raw pixel buffers (row-major, no row
// padding, pixel (r, c) of an image of C columns at r*C + c), and the one
// border mechanism every filter and padder uses: SxBorderIndex and the
// generic band fill SxBorderFill built on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// ===================== border index modes =====================

// Border rules, a plain integer code.
enum SxBorderMode : int {
  BORDER_MODE_CONSTANT = 0,    // outside maps to -1: the caller substitutes its constant
  BORDER_MODE_REPLICATE = 1,   // aaa | abcd | ddd
  BORDER_MODE_REFLECT = 2,     // cba | abcd | dcb   (edge repeated)
  BORDER_MODE_WRAP = 3,        // bcd | abcd | abc
  BORDER_MODE_REFLECT101 = 4,  // dcb | abcd | cba   (edge not repeated)
};

// Maps index p of a line of len elements (len >= 1) by the border mode: an
// index inside 0..len-1 comes back unchanged in every mode; outside, mode 0
// gives -1, modes 1 to 4 an index inside the line however far out p lies
// (the mirror modes fold repeatedly), and any other code returns p
// unchanged. With len 1 modes 1 to 4 give 0. A len below 1 gives -1 (no
// index exists). Pure function.
int SxBorderIndex(int p, int len, int mode);

// ===================== padding =====================

// Fill-only rule for SxBorderFill: leave that pair of bands as it was.
inline constexpr int SX_BORDER_KEEP = -1;

// Places the rows x cols image src into dst, (rows + 2*padRows) x
// (cols + 2*padCols) elements of D, at (padRows, padCols), converting each
// pixel with static_cast<D>, then fills the left and right bands of every
// image row by colMode and the top and bottom band rows by rowMode (whole
// rows, so the corners follow both rules), every outside index through
// SxBorderIndex; BORDER_MODE_CONSTANT writes value, SX_BORDER_KEEP leaves
// the bands untouched. Image rows and band rows are block copies; only the
// side bands go element by element. The caller sizes dst; src and dst must
// not overlap. Returns 0, or -1 with nothing written for a null buffer, a
// negative size or pad, a mode outside 0..4 and SX_BORDER_KEEP, an empty
// image with a band to extend from it, or a destination beyond 32 bits.
template <typename S, typename D>
int SxBorderFill(const S* src, int rows, int cols, int padRows, int padCols, D* dst, int rowMode, int colMode,
                 D value = D{}) {
  const auto mode_ok = [](int m) { return m == SX_BORDER_KEEP || (m >= BORDER_MODE_CONSTANT && m <= BORDER_MODE_REFLECT101); };
  // Only the constant rule and keep can fill a band of an empty image.
  const auto needs_pixels = [](int pad, int len, int m) {
    return pad > 0 && len == 0 && m != SX_BORDER_KEEP && m != BORDER_MODE_CONSTANT;
  };
  if (src == nullptr || dst == nullptr || rows < 0 || cols < 0 || padRows < 0 || padCols < 0) return -1;
  if (!mode_ok(rowMode) || !mode_ok(colMode)) return -1;
  if (needs_pixels(padRows, rows, rowMode) || needs_pixels(padCols, cols, colMode)) return -1;
  const int64_t width = static_cast<int64_t>(cols) + 2 * static_cast<int64_t>(padCols);
  const int64_t height = static_cast<int64_t>(rows) + 2 * static_cast<int64_t>(padRows);
  if (width > INT32_MAX || height > INT32_MAX) return -1;
  if (static_cast<uint64_t>(width) * static_cast<uint64_t>(height) > PTRDIFF_MAX / sizeof(D)) return -1;

  const size_t w = static_cast<size_t>(width);
  for (int y = 0; y < rows; ++y) {
    const S* s = src + static_cast<size_t>(y) * static_cast<size_t>(cols);
    D* row = dst + static_cast<size_t>(padRows + y) * w;
    if constexpr (std::is_same_v<S, D>) {
      if (cols > 0) std::memcpy(row + padCols, s, static_cast<size_t>(cols) * sizeof(D));
    } else {
      for (int x = 0; x < cols; ++x) row[padCols + x] = static_cast<D>(s[x]);
    }
    if (colMode == SX_BORDER_KEEP) continue;
    for (int j = 0; j < padCols; ++j) {
      const int left = SxBorderIndex(j - padCols, cols, colMode);
      const int right = SxBorderIndex(cols + j, cols, colMode);
      row[j] = left < 0 ? value : static_cast<D>(s[left]);
      row[static_cast<size_t>(padCols) + static_cast<size_t>(cols) + static_cast<size_t>(j)] =
          right < 0 ? value : static_cast<D>(s[right]);
    }
  }
  if (rowMode == SX_BORDER_KEEP) return 0;
  // Band row r takes the whole padded image row it maps to, or the constant.
  const auto fill_row = [&](int r, int from) {
    D* row = dst + static_cast<size_t>(r) * w;
    if (from < 0) {
      for (size_t x = 0; x < w; ++x) row[x] = value;
    } else if (w > 0) {
      std::memcpy(row, dst + static_cast<size_t>(padRows + from) * w, w * sizeof(D));
    }
  };
  for (int i = 0; i < padRows; ++i) {
    fill_row(i, SxBorderIndex(i - padRows, rows, rowMode));
    fill_row(padRows + rows + i, SxBorderIndex(rows + i, rows, rowMode));
  }
  return 0;
}

// Reflect padding (edge repeated) of an 8-bit image into dst, (rows +
// 2*padRows) x (cols + 2*padCols) pixels; src and dst must not overlap.
// Invalid arguments (see SxBorderFill) are refused with an error record and
// nothing written.
void SxPadImage_u8(const uint8_t* src, int rows, int cols, int padRows, int padCols, uint8_t* dst);

// The same for 32-bit pixels. fill < 1 copies only the image into the middle
// and leaves the border as the destination held it; fill >= 1 also fills it.
void SxPadImage_s32(const int32_t* src, int rows, int cols, int padRows, int padCols, int32_t* dst, int fill);

// ===================== box and min-max filters =====================
// Rectangular (2*ry + 1) x (2*rx + 1) windows over raw row-major images of
// cols x rows pixels (mind the argument order of each function). The source
// is read only while its padded copy is built, so dst may be src. Windows
// reaching beyond the image read the reflect rule (edge repeated) through
// SxBorderIndex, however far out they reach. Each returns 0; -1 for a null
// buffer, a negative size or radius, a padded copy beyond 32 bits, a refused
// fill, or working memory that cannot be allocated (the allocator's record;
// nothing of the output written). An empty image writes nothing and gives 0.

// Box mean of signed 32-bit values: the window sum from an integral table of
// the reflect-padded copy (sums wrap modulo 2^32; exact when the window sum
// fits 32 bits), divided by the area in single precision, then rounded as
// floor(mean + 0.5) in double precision (2.5 -> 3, -2.5 -> -2, -13/9 -> -1).
// Means beyond the 32-bit range saturate.
int SxBoxFilter_s32(const int32_t* src, int cols, int rows, int rx, int ry, int32_t* dst);
// The same function under the name the enhancement code uses (rowLength =
// cols, rowCount = rows); the rounding is that of SxBoxFilter_s32.
int SxBoxFilter_f32(const int32_t* src, int rowLength, int rowCount, int rx, int ry, int32_t* dst);
// Box mean of 8-bit pixels, rounded as SxBoxFilter_s32, clamped to 0..255.
int SxBoxFilter_u8(const uint8_t* src, int cols, int rows, int rx, int ry, uint8_t* dst);
// Box mean of unsigned 16-bit pixels, rounded as SxBoxFilter_s32, clamped to
// 0..65535.
int SxBoxFilter_u16(const uint16_t* src, int cols, int rows, int rx, int ry, uint16_t* dst);

// Maximum (into dstMax) and minimum (into dstMin) of 8-bit pixels over every
// window of the reflect-padded image. Either output may be null (not
// written). Note the order: maximum before minimum.
int SxMinMaxFilter_u8(const uint8_t* src, int cols, int rows, int rx, int ry, uint8_t* dstMax, uint8_t* dstMin);
// Minimum (into dstMin) and maximum (into dstMax) of unsigned 16-bit pixels
// over the (2*r + 1)^2 window clipped to the image (no padding), a row pass
// then a column pass. Note the order: rows before cols, minimum before
// maximum; all three buffers are required (-1 otherwise, nothing written).
// dst may be src.
int SxMinMaxFilter_u16(const uint16_t* src, int rows, int cols, int r, uint16_t* dstMin, uint16_t* dstMax);

// ===================== kernel convolutions =====================
// Correlation (the kernel is not flipped) of a cols x rows image with a
// caller's kh x kw kernel of float taps (row-major, tap (i, j) at i*kw + j)
// over a reflect-padded 32-bit copy of the source, so dst may be src. For
// odd sizes the window is centred on the pixel; an even kw covers columns
// x - kw/2 .. x + kw/2 - 1 (an even kh alike for rows). Windows beyond the
// image fold through SxBorderIndex. Each returns 0; -1 (nothing written) for
// a kernel with both sizes even, a 1 x 1 kernel, a null buffer, a negative
// size or a padded copy beyond 32 bits; -2 when working memory cannot be
// allocated (the allocator's record; nothing written). A kernel with one
// even size is accepted; a size of 0 with an odd other size gives zeros.

// 8-bit to 8-bit. The complete groups of eight columns from the left of each
// row sum in single precision and truncate; the last cols % 8 columns sum in
// double precision and round half away from zero; both clamp to 0..255.
int SxConvole(const uint8_t* src, int cols, int rows, const float* kernel, int kw, int kh, uint8_t* dst);
// 16-bit to 16-bit, clamped to 0..maxValue (0..65535; -1 outside). Groups of
// four columns truncate, the last cols % 4 columns round, as in SxConvole.
int SxKernelFilter_u16(const uint16_t* src, int cols, int rows, const float* kernel, int kw, int kh, uint16_t* dst,
                       int maxValue);
// Signed 32-bit to signed 32-bit in Q16: each tap becomes trunc(tap * 65536)
// (a tap whose Q16 value is NaN or beyond 32 bits is refused with -1), the
// products are summed in 64 bits and the sum / 65536 is rounded half away
// from zero (32768 -> 1, -32768 -> -1); results beyond 32 bits saturate.
int SxConvolveQ16_s32(const int32_t* src, int cols, int rows, const float* kernel, int kw, int kh, int32_t* dst);
// The same from 8-bit pixels.
int SxConvolveQ16_u8(const uint8_t* src, int cols, int rows, const float* kernel, int kw, int kh, int32_t* dst);

// ===================== Gaussian kernels and separable Gaussian filters =====================
// Images are rows x cols (rows first). ksize gives the radius r = ksize >> 1
// and n = ksize | 1 = 2r + 1 taps (an even ksize acts as ksize + 1). Outside
// the image the filters read reflect-101 through SxBorderIndex (a single row
// or column repeats). A row pass fills an intermediate image, a column pass
// the destination, so dst may be src.

// The small binomial kernels used for sigma <= 0: row m is the kernel of
// 2m + 1 taps, the remaining places 0.
extern const float gSmallGaussKernelTab[4][7];

// Writes n taps of a Gaussian into kernel, normalised to sum 1 (the sum
// taken in double). sigma <= 0 with an odd n up to 7 copies the row of
// gSmallGaussKernelTab; otherwise sigma <= 0 becomes 0.3*((n-1)/2 - 1) + 0.8.
// Taps are exp of the double exponent, stored as floats. n < 1 or a null
// kernel writes nothing.
void SxGaussKernel1D(float* kernel, int n, double sigma);

// The n Q16 taps (1 = 65536) of SxGaussKernel1D(n, sigma): each float tap
// times 65536 in single precision, rounded half away from zero. 0; -1 (taps
// not written) for a null buffer, n outside 1..101, or a tap that is not a
// finite number (such as from a NaN sigma).
int SxGaussKernelQ16(int32_t* taps, int n, float sigma);

// Gaussian blur of 8-bit pixels in Q16: kernel null builds the taps with
// SxGaussKernelQ16(n, sigma); otherwise the caller's n Q16 taps are used and
// sigma is not read. Both passes sum in unsigned 32 bits and truncate (>> 16,
// no rounding), the column pass keeping bits 16..23: a kernel summing to
// 65535 turns a constant 255 into 253. 0; -1 for ksize outside 1..101, rows
// or cols below 1, a null src or dst, a buffer beyond 32 bits, or taps that
// cannot be built; -2 when working memory cannot be allocated (nothing
// written).
int SxGaussFilter_u8(const uint8_t* src, int rows, int cols, int ksize, float sigma, const int32_t* kernel,
                     uint8_t* dst);
// The row pass: out[x] = (sum of taps[j] * padded[x + j], j < n) >> 16 in
// unsigned 32-bit arithmetic, for x < cols; padded holds cols + n - 1 pixels.
void SxGaussRows_u8(const uint8_t* padded, int cols, const int32_t* taps, int n, int32_t* out);
// The column pass: out[x] = bits 16..23 of the unsigned 32-bit sum of
// taps[k] * rowPtr[k][x], k < n, for x < cols.
void SxGaussCols_u8(int32_t* const* rowPtr, int cols, const int32_t* taps, int n, uint8_t* out);

// The same for unsigned 16-bit pixels; the column pass keeps bits 16..31.
// With taps summing to more than 65536, inputs near 65535 wrap.
int SxGaussFilter_u16(const uint16_t* src, int rows, int cols, int ksize, float sigma, const int32_t* kernel,
                      uint16_t* dst);
void SxGaussRows_u16(const uint16_t* padded, int cols, const int32_t* taps, int n, int32_t* out);
void SxGaussCols_u16(int32_t* const* rowPtr, int cols, const int32_t* taps, int n, uint16_t* out);

// Gaussian blur of floats with the taps of SxGaussKernel1D(n, sigma), both
// passes summing the taps in ascending order from 0 in single precision
// (bit-reproducible). No limit on ksize beyond the 32-bit buffers. Results
// as SxGaussFilter_u8.
int SxGaussFilter_f32(const float* src, int rows, int cols, int ksize, float sigma, float* dst);

// ===================== bilinear resizing (Q12) =====================
// Resizes srcRows x srcCols pixels into dstRows x dstCols (caller-allocated,
// not overlapping src). Each destination pixel samples the source at
// ((i + 0.5) * srcRows / dstRows - 0.5, likewise for columns) truncated to
// 1/4096; coordinates before the first row (column) take it alone, those
// past the second-last take the last one alone; the four Q12 weight products
// are summed with + 2^23 and shifted right by 24. Returns without writing for
// a null buffer, a source without pixels, or dstRows or dstCols below 1. A
// source of one row (column) repeats it.
void SxBilinearResize_u8(const uint8_t* src, int srcRows, int srcCols, uint8_t* dst, int dstRows, int dstCols);
// The same for unsigned 16-bit pixels (64-bit sums).
void SxBilinearResize_u16(const uint16_t* src, int srcRows, int srcCols, uint16_t* dst, int dstRows, int dstCols);

// ===================== region labelling: flood fills and region filters =====================
// Binary masks (0 background, 1 foreground) are cleaned by connected-region
// analysis: each region of 1-pixels is flood-filled with a label on an
// explicit point stack, counted and optionally measured, and regions that
// are too small or of the wrong shape are removed.
//
// A pixel is labelled when it is pushed, never when popped, so no pixel
// enters the stack twice and rows*cols entries always suffice.

// One entry of the flood-fill stack.
struct ST_PointU16 {
  uint16_t x;
  uint16_t y;
};

// Shape statistics of one region, filled by the statistics fills. The uint8
// fields keep the low 8 bits of their quotient.
struct ST_RegionStat {
  int height;          // rows spanned, maxY - minY + 1
  int width;           // columns spanned, maxX - minX + 1
  int area;            // pixels in the region
  int edgePixels;      // region pixels with a background 4-neighbour (value 0 or outside)
  uint8_t aspect;      // max(height, width) / min(height, width)
  uint8_t edgePercent; // 100 * edgePixels / area
  uint8_t fillPercent; // 100 * area / (height * width)
  int edgeDegree;      // 100 * (background neighbours over all edge pixels) / edgePixels, 0 without edge
  int thinPixels;      // edge pixels whose two background neighbours are opposite (16-bit fill only)
  int spurPixels;      // edge pixels with three or four background neighbours
  int thinSpurPixels;  // thinPixels + spurPixels (16-bit fill only)
  int edgePerSpur;     // edgePixels / spurPixels, 0 without spur
};

// Region labels of the 8-bit filters run 2..SX_REGION_LABEL_MAX_U8, of the
// 16-bit filter 2..SX_REGION_LABEL_MAX_U16; once they run out the remaining
// 1-pixels keep the value 1 and are neither labelled nor filtered.
inline constexpr int SX_REGION_LABEL_MAX_U8 = 255;
inline constexpr int SX_REGION_LABEL_MAX_U16 = 700;

// Flood fills, in place on buf (rows x cols, pixel (x, y) at y*cols + x):
// writes label at the seed (x, y), then at every pixel holding target that
// is connected to it. stack is the caller's point stack of at least
// rows*cols entries and *top its fill level; the fill starts from an empty
// stack (*top = 0) and leaves it empty, so one stack serves many fills.
// Nothing is done (and *top is not touched) for a null buffer, stack or top,
// rows or cols below 1 or above 65536, more than INT32_MAX pixels, a seed
// outside the image, a label outside the pixel range, or a label equal to
// target (such a fill could never end).
//
// 4-connected (right, down, left, up).
void SxFloodFill_u8(uint8_t* buf, int rows, int cols, int target, int x, int y, int label, ST_PointU16* stack,
                    int* top);
// 8-connected (right, down-right, down, down-left, left, up-left, up, up-right).
void SxFloodFill2_u8(uint8_t* buf, int rows, int cols, int target, int x, int y, int label, ST_PointU16* stack,
                     int* top);
// 4-connected, writing the region's statistics into *out (every field;
// thinPixels and thinSpurPixels 0). Also refused: a null out and label 0
// (background must stay recognisable).
void SxFloodFillStat_u8(uint8_t* buf, int rows, int cols, int target, int x, int y, int label, ST_PointU16* stack,
                        int* top, ST_RegionStat* out);
// The same on 16-bit pixels, thinPixels and thinSpurPixels included.
void SxFloodFillStat_u16(uint16_t* buf, int rows, int cols, int target, int x, int y, int label,
                         ST_PointU16* stack, int* top, ST_RegionStat* out);

// Results of the hole fill and the region filters: 0 done, -1 a null
// pointer or a size out of range (negative, a side above 65536, or more
// pixels than one work block can hold), -2 no working memory. On -1 and -2
// the mask and the outputs are untouched. Mask pixels other than 0 count as
// 1. Working memory comes from SxSafeAlloc and is freed before returning.

// Fills the holes of mask in place: every 0-region that does not touch the
// image border becomes 1, the background reached from the border becomes 0,
// foreground stays 1. Border regions are labelled 2..255 from the top row,
// the bottom row, the left and the right column; beyond 254 of them the
// unlabelled ones become foreground.
int SxLabelBorderRegions_u8(uint8_t* mask, int rows, int cols);

// Removes 4-connected regions of fewer than minArea pixels, in place. With
// keepLargest non-zero and the largest surviving region at least minArea,
// only that one stays (the first in row order on ties), and so do no
// unlabelled pixels.
int SxFilterRegionsByArea(uint8_t* mask, int rows, int cols, int minArea, int keepLargest);

// Removes 8-connected regions of fewer than minArea pixels, in place, and
// adds the area of every region it keeps by size (before keep-largest) to
// *keptArea, modulo 65536 (the counter is not reset). keepLargest applies
// when the largest surviving region is above minArea.
int SxFilterRegionsByAreaSum(uint8_t* mask, int rows, int cols, uint32_t minArea, int keepLargest,
                             uint16_t* keptArea);

// Shape filters on 4-connected regions, in place: a region is dropped when
// it has fewer than minArea pixels or a shape rule holds (rule sets A and B:
// both drop a region smaller than spanLimit in both spans, with fewer than
// 30 edge pixels, more than 90 rows high and over 90% full, at most 2 wide
// and over 70 high, 3..9 wide and over 90 high, or 3..14 wide and over 150
// high; A also more than 90 high with over 50% edge pixels; B also more than
// 15 spur pixels at fewer than 15 edge pixels per spur). keepLargest applies
// when the largest survivor is above minArea. *labelEnd receives the label
// after the last one given (2 when none). ignored is not read.
int SxFilterRegionsByShape(uint8_t* mask, int rows, int cols, uint32_t minArea, int keepLargest, uint32_t spanLimit,
                           void* ignored, uint16_t* labelEnd);
int SxFilterRegionsByShape2(uint8_t* mask, int rows, int cols, uint32_t minArea, int keepLargest, uint32_t spanLimit,
                            void* ignored, uint16_t* labelEnd);

// The 16-bit shape filter of the quality measure: labels a 16-bit copy of
// mask (labels 2..700; mask is not changed) and writes two verdict masks of
// rows*cols bytes. Both drop a region with fewer than minArea pixels or
// fewer than edgeLimit edge pixels, smaller than spanLimit in both spans,
// more than 90 rows high and over 90% full, at most 2 wide and over 70 high,
// 3..9 wide and over 90 high, 3..14 wide and over 150 high, or with more
// than 15 spur pixels at fewer than 15 edge pixels per spur; outB also drops
// a survivor with 11 or more thin and spur pixels and at most 5 edge pixels
// per thin or spur pixel. outA[i] / outB[i] = 1 where mask[i] is non-zero and
// its region is kept, else 0. Returns 0, -1 (null mask, outA or outB, or a
// size out of range) or -2.
int SxFilterRegionsByShape_u16(const uint8_t* mask, int rows, int cols, uint32_t minArea, uint32_t spanLimit,
                               uint32_t edgeLimit, uint8_t* outA, uint8_t* outB);

// ===================== binary masks for matching =====================
// Unpacking of the templates' one-bit images, the mismatch measure of two
// aligned templates and the rule classifier's threshold tables.

struct ST_Transform2x3;  // SxImgProc.h: x' = m0*x + m1*y + m2, y' = m3*x + m4*y + m5

// Unpacks a bit image of rows x cols pixels (pixel n in byte n/8, bit n%8,
// least significant bit first) into exactly rows*cols bytes of 0 and 1 at
// dst. Nothing is written for a null pointer or rows or cols below 1.
void SxUnpackBits(const uint8_t* packed, int rows, int cols, uint8_t* dst);

// The mismatch of two aligned templates. All four maps are unpacked rows x
// cols masks; m maps a source pixel (column j, row i) into the target frame,
// rounded half away from zero. Each valid source pixel that lands on a valid
// target pixel contributes: a target bit 1 with source bit not 1 marks the
// landing pixel in the target-only map, a source bit 1 with target bit not 1
// in the source-only map. 8-connected specks of fewer than 8 pixels are then
// removed from both maps (SxFilterRegionsByAreaSum); *mismatchArea = the
// larger remaining area, *rowSpan = last minus first contributing source row
// (0 when no pixel contributes; saturating at 65535).
// Returns 0; -1 (nothing written) for a null pointer, a negative size, more
// pixels than one work block can hold, or a transform with a non-finite
// entry; -2 (nothing written) when the work maps cannot be allocated; -3
// when a region filter call fails (both outputs written all the same).
int SxMaskMismatchRegions(const uint8_t* targetBin, const uint8_t* sourceBin, const uint8_t* targetValid,
                          const uint8_t* sourceValid, const ST_Transform2x3* m, int rows, int cols,
                          uint16_t* mismatchArea, uint16_t* rowSpan);

// Threshold-table test of the rule classifier: thresholds is a rows x cols
// table (row-major), featureIndex[c] and direction[c] the feature and the
// sense of column c. A row matches when (thresholds[r*cols + c] -
// features[featureIndex[c]]) * direction[c] >= 0 for every column (worked in
// 64 bits, so no product wraps); at the first matching row *out = code.
// Otherwise, and for rows or cols below 1 or a null pointer, *out is left
// alone. The caller guarantees every featureIndex entry indexes features.
void SxMatchThresholdTable(int rows, int cols, const int32_t* thresholds, const int32_t* featureIndex,
                           const int32_t* direction, const int32_t* features, int code, int32_t* out);

// Min-max stretch of rows*cols floats to 0..255 (truncated): dst[i] =
// trunc(clamp(255 / (max - min) * (src[i] - min), 0, 255)); a flat buffer
// gives all 255. Not-a-number values are left out of min and max and give 0.
// Returns 0, or -1 (nothing written) for a null pointer or rows or cols
// below 1.
int SxFloatBuf2U8(const float* src, int rows, int cols, uint8_t* dst);

// ===================== box sums, box means and the mean image =====================
// Square windows over raw rows x cols images (rows first). The window
// parameter win gives the radius r = win >> 1 and the side n = 2r + 1 = win | 1
// (an even win is widened: 4 sums 5 x 5). Running sums make the cost per
// pixel independent of the window: a horizontal pass into a rows x cols
// accumulator image, then a vertical pass over it with cols column sums;
// outside indices come from row and column tables of SxBorderIndex. Every
// source pixel is read before the first destination pixel is written, so dst
// may be src. Integer sums are unsigned 32-bit and wrap; float sums are
// single precision. On -2 the destination is untouched.

// The window sum of 32-bit pixels with outside pixels counting 0 (a constant
// zero border); nothing is divided, sums wrap modulo 2^32. win 0 and 1 copy.
// Returns 0 (nothing to do for an empty image); -1 for a null buffer, a
// negative size or win, or buffers beyond 32 bits; -2 when working memory
// cannot be allocated.
int SxBoxSum_s32(const int32_t* src, int rows, int cols, int win, int32_t* dst);

// The box means over the reflect-101 border (edge pixel not repeated: at a
// corner with win 3 pixel (1, 1) counts four times). normalise 0 stores the
// raw window sums (the low 8 or 16 bits for the small types), any other
// value the means: A = n^2 (odd), s32 s / A truncated toward zero, f32
// s / (float)A, u16 and u8 (s + (A - 1)/2) / A (halves up; exact for their
// pixel ranges). The float member adds as b + C and moves its column sums as
// C + (b - t) (b the row entering the window, t the row leaving it). win 1
// copies without allocating. Returns 0; -1 (nothing written) when win >= rows
// or win >= cols, win < 1, rows or cols below 1, a null buffer, or buffers
// beyond 32 bits; -2 when working memory cannot be allocated.
int SxBoxMean2_s32(const int32_t* src, int rows, int cols, int win, int32_t* dst, int normalise);
int SxBoxMean_f32(const float* src, int rows, int cols, int win, float* dst, int normalise);
int SxBoxMean_u16(const uint16_t* src, int rows, int cols, int win, uint16_t* dst, int normalise);
int SxBoxMean_u8(const uint8_t* src, int rows, int cols, int win, uint8_t* dst, int normalise);

// The mean image: the mean of the (2r + 1) x (2r + 1) window of reflect-101
// padded src, truncated and clamped to 0..255 (the mean filter
// SxMeanFilter_u8 of SxImgProc.h with the sizes in this order: rows, cols;
// the low 16 bits of radius count). dst may be src and is written
// completely. Returns 0 (nothing written when rows < 1); -1 for a null
// buffer, a negative cols or a padded copy beyond 32 bits; -2 when working
// memory cannot be allocated (dst untouched).
int SxMeanImage(const uint8_t* src, int rows, int cols, int radius, uint8_t* dst);

// ===================== foreground and dark masks =====================

// Splits a rows x cols 8-bit image into two 0/1 masks (rows x cols bytes
// each, caller-owned) from the histogram of its 3 x 3 mean image M, with
// T = M - min(M) and R = max(T): the bright mask is 1 where T >= a level
// searched upward from the dark end of the smoothed histogram (2% of R when
// the search finds nothing), the dark mask 1 where T <= a level searched
// downward from the bright end (98% of R when nothing is found). Each mask
// is then cleaned by two majority passes over a window of rows i-2..i+2 and
// columns j-2 up to but not including j+2, clipped to the image (so a
// single-column image has empty windows and ends all 0). Returns 0; -1 for a
// rows or cols below 1, a null pointer or an image beyond 32 bits (masks
// untouched); -2 when working memory cannot be allocated, and then both masks
// are cleared to 0.
int SxForegroundMask_u8(const uint8_t* src, int rows, int cols, uint8_t* brightMask, uint8_t* darkMask);

// ===================== grey morphology =====================
// Dilation (maximum) and erosion (minimum) of rows x cols 8-bit images under
// a kw x kh window (kw columns, kh rows): output (r, c) covers columns
// c - kw/2 .. c - kw/2 + kw - 1 and rows r - kh/2 .. r - kh/2 + kh - 1 (an
// even window reaches one further left and up), reflect-101 outside the
// image through SxBorderIndex (windows as large as the image or larger fold
// again). A row pass then a column pass, each a running extreme that
// rescans its window only when the extreme leaves it (ties move to the later
// element, delaying the rescan).

// Returns 0; -1 for kh, kw, cols or rows below 1, a null buffer or buffers
// beyond 32 bits; -2 when working memory cannot be allocated (dst untouched).
// reserved is not read. dst may be src.
int SxDilate_u8(const uint8_t* src, int rows, int cols, int reserved, int kw, int kh, uint8_t* dst);
int SxErode_u8(const uint8_t* src, int rows, int cols, int reserved, int kw, int kh, uint8_t* dst);

// Running maximum (minimum) along a line: dst[i] = the extreme of
// src[i .. i + win - 1] for i < len (src holds len + win - 1 values). win < 2
// copies len values; len < 1 or a null buffer does nothing.
void SxRowMax_u8(const uint8_t* src, int len, int win, uint8_t* dst);
void SxRowMin_u8(const uint8_t* src, int len, int win, uint8_t* dst);

// One output row of the column pass: for each column c < cols, the extreme
// of top[c + k * cols], k < win, into dst[c] and runExtreme[c]. runExtreme
// and age (the extreme's row within the window, 0 = leaves next) carry the
// running state from one output row to the next (both zero at the start: a
// column whose age is 0 is rescanned from the top). cols < 1, win < 1 or a
// null buffer does nothing.
void SxColMax_u8(const uint8_t* top, int cols, int win, uint8_t* dst, uint8_t* runExtreme, int32_t* age);
void SxColMin_u8(const uint8_t* top, int cols, int win, uint8_t* dst, uint8_t* runExtreme, int32_t* age);

// Fills a rows x cols structuring element of 0/1 bytes: shape 0 rectangle
// (all ones), 1 cross (row rows/2 and column cols/2), 2 ellipse (row i holds
// ones in c - dx .. c + dx, c = cols/2, dx = trunc(c * sqrt((r^2 - dy^2)/r^2))
// with r = rows/2, dy = i - r, the ratio in double rounded to float, the rest
// in float). Returns 0 (nothing written when cols or rows is below 2); -1
// (nothing written) for a null elem or another shape code.
int SxMorphElement(uint8_t* elem, int cols, int rows, int shape);

// ===================== local min-max stretch =====================

// Stretches every pixel of a rows x cols 8-bit image between the smallest
// (lo) and largest (hi) src value of the (2 radius + 1)^2 window around it,
// clipped at the image border (no mirroring): dst = trunc((p - lo) * 254 /
// (hi - lo)) in single precision, 0..254. Where the window's range is below
// 2 (and where a negative radius leaves it empty) dst takes the input pixel
// unchanged, so every dst pixel is written. dst is a separate buffer of the
// same size. Returns 0; -1 for rows or cols below 1, a null buffer or dst
// equal to src.
int SxLocalQuati_u8(const uint8_t* src, int rows, int cols, int radius, uint8_t* dst);

// ===================== derivative kernels and the Laplacian =====================

// Integer derivative kernels of ksize taps (odd, 1..31), tap 0 first: the
// kernel of order dx into kx and of order dy into ky (both caller-allocated).
// ksize 1 gives [1]; ksize 3 gives [-1 0 1] for order 1, [1 2 1] for order 0
// and [1 -2 1] for any other; from 5 on, ksize - order - 1 binomial smoothing
// passes (none when below 1) and order difference passes of [1 0 ... 0]
// (order 0: [1 4 6 4 1], order 2 at 9 taps: [1 4 4 -4 -10 -4 4 4 1]); the
// passes work modulo 2^32. Returns 0; -1 (nothing written) for a null output
// or ksize below 1, even or above 31; -2 when the working buffer of ksize + 1
// words cannot be allocated.
int SxDerivativeKernels(int32_t* kx, int32_t* ky, int dx, int dy, int ksize);

// dst[i] = sum over t = 0..ksize-1 of src[i + t] * kernel[t], i < count, each
// sum from 0 in single precision in increasing t; src holds count + ksize - 1
// values. ksize < 1 writes count zeros; nothing is written for a null dst or
// count < 1 (nor for a null src or kernel with ksize >= 1).
void SxRowCorrelate_f32(const float* src, int count, const float* kernel, int ksize, float* dst);
// dst[i] = sum over t of rowPtrs[t][i] * kernel[t], i < count, as above.
void SxColumnCorrelate_f32(const float* const* rowPtrs, int count, const float* kernel, int ksize, float* dst);

// Laplacian of a rows x cols float image: the second derivative along the
// columns (the order-2 kernel along each row, then the order-0 kernel across
// rows) plus that across rows, times scale, with k = ksize | 1 taps (an even
// ksize acts as ksize + 1) and reflect-101 borders through SxBorderIndex
// (which keeps folding for images smaller than the radius). ksize 1 gives
// 2 * scale * src. dst may be src. Returns 0; -1 for ksize, rows or cols
// below 1 or a null buffer; -3 when k is above 31 (nothing allocated); -2
// when working memory cannot be allocated or the image is beyond one block;
// dst is untouched by every failure.
int SxLaplacian_f32(const float* src, int rows, int cols, int ksize, float scale, float* dst);

// ===================== histogram equalisation =====================

// Global equalisation of rows x cols bytes through the table lut[v] =
// (255 * count of pixels <= v) / n, n = rows * cols; the darkest level present
// maps to 255 * its share, not to 0. dst may be src. Nothing is written for a
// null buffer, rows or cols below 1, or an image beyond one block.
void SxHistEqualize_u8(const uint8_t* src, int rows, int cols, uint8_t* dst);
