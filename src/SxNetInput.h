// Input preparation of the classifier networks: sensor images into float
// maps of the networks' input sizes with values 0..1.
//
// 8-bit images are rows x cols bytes, float images rows x cols floats,
// row-major, no padding. A transform is six floats t0..t5, the first two
// rows of a row-major 3 x 3 rigid transform: (x, y) -> (t0 x + t1 y + t2,
// t3 x + t4 y + t5), x the column and y the row. A validity mask is a float
// image of 1.0 where a warp produced a value and 0.0 elsewhere. Work buffers
// come from SxSafeAlloc and are freed before each call returns. Nothing here
// logs (the allocator records its own failures).
#pragma once
#include <cstdint>

// ===================== live operations =====================

// Resizes the 8-bit image to outRows x outCols with SxNetResize_u8 and
// writes out[i] = byte / 255 (single precision). 0; -1 (out not written) for
// a null buffer, a size below 1 or a failed work buffer.
int SxNetPrepareInput(const uint8_t* image, int rows, int cols, int outRows, int outCols, float* out);

// The library's Q12 bilinear resize of 8-bit images (SxBilinearResize_u8),
// bit for bit.
void SxNetResize_u8(const uint8_t* src, int srcRows, int srcCols, uint8_t* dst, int dstRows, int dstCols);

// Float bilinear resize with half-pixel centres: source row fy =
// (srcRows / dstRows) (i + 0.5) - 0.5 (ratio in single precision), floored
// with SxFloor; positions before row 0 take row 0 alone, positions past row
// srcRows - 2 take the last row alone; columns likewise; the value is
// d + (c + (b + a)) of the four weighted pixels. Writes nothing for null
// buffers, a source below 2 x 2 or a destination size below 1.
void SxNetResize_f32(const float* src, int srcRows, int srcCols, float* dst, int dstRows, int dstCols);

// Clears a band of saturated rows at the top and at the bottom of a float
// image of grey values 0..255, together with the first finger row next to
// it. Values below 1.0 are ignored, above 245 count as bright and 1.0..245
// as finger. From each end: the first row with a bright value opens the
// band; the first row with more than 5 finger values ends the scan and, if
// a band was opened, closes it (both rows included); that band is set to 0.
void SxNetClearEmptyRows(float* image, int rows, int cols);

// Warps src into dst by the transform: each destination pixel (x, y) reads
// source position sx = t2 + (t0 x + t1 y), sy = t5 + (t3 x + t4 y) and is
// written only when 0 < sx <= cols - 1 and 0 < sy <= rows - 1 (NaN never
// is), the mask set to 1.0 where the written value is not 0.0; other pixels
// of dst and mask keep their values. Mode 1 samples bilinearly (neighbours
// past the last row or column are not read), any other mode takes the pixel
// at ((int)sx, (int)sy). 0; -1 for a null buffer or a size below 1.
int SxNetWarpAffine(const float* src, float* dst, float* mask, const float* transform, int rows, int cols, int mode);

// The two maps of the true/false network from the enrolled image A and the
// current image B (rows x cols float grey values each): B's saturated rows
// are cleared, B is warped by the inverse transform into the enrolled
// image's frame (a singular transform becomes the zero transform, so nothing
// is sampled), A is cleared where the warp has no data, and A and the warped
// B are resized to outRows x outCols (SxNetResize_f32) and divided by 255
// into outA and outB. A and B are both changed. 0; -1 (outputs not written)
// for a null buffer, an image below 2 x 2, an output size below 1 or a
// failed work buffer.
int SxNetPreparePair(float* A, float* B, float* outA, float* outB, const float* transform, int rows, int cols,
                     int outRows, int outCols);

// ===================== toolkit helpers (no flow calls them) =====================

// Crop statistics; also a size record (width = columns, height = rows).
struct SxNetCropStats {
  int32_t width;
  int32_t height;
  int32_t count;  // width x height
  float sum;      // the sum of the crop's values
};

// A 40-row band of an image of some columns.
struct SxNetRowBand {
  float* buf;     // receives a copy of the band (caller's, 40 x columns floats)
  int32_t count;  // the band's score, -1 when none was chosen
  int32_t start;  // index of the band's first element (first row x columns), or -1
  int32_t end;    // index after its last element, or -1
};

// An inclusive box.
struct SxNetBox {
  int32_t left, right, top, bottom;
};

// The inverse transform of SxNetPreparePair (the zero transform when the
// determinant is 0) into out (six floats). 0; -1 for null buffers.
int SxNetInvertAffine(const float* transform, float* out);

// Sets rows first..last (inclusive) to 0 when first <= last.
void SxNetClearRows(float* image, int cols, int first, int last);

// The two scans of SxNetClearEmptyRows without the clearing: each output is
// written only when found (an end only after its start), each pair sorted.
void SxNetScanFingerRows(const float* image, int rows, int cols, int* topStart, int* topEnd, int* bottomStart,
                         int* bottomEnd);

// One such scan: rows firstRow to lastRow inclusive (stepping down when
// downward is 1, up otherwise), over the columns from firstCol toward colEnd
// (exclusive; rightward 1 steps right); values at or above low count as
// bright above high and as finger otherwise; the first bright row gives
// *start, and the first row with more than limit finger values ends the scan
// and gives *stop when a start was found. Outputs are written only when
// found, the pair sorted. 0; -1 for null buffers.
int SxNetScanRows(const float* image, int cols, int firstRow, int lastRow, int downward, int firstCol, int colEnd,
                  int rightward, int limit, float low, float high, int* start, int* stop);

// image = value wherever mask is 0.0.
void SxNetMaskFill(float* image, const float* mask, int rows, int cols, float value);
// image = 255 wherever mask is 1.0.
void SxNetMaskSet255(const float* mask, float* image, int rows, int cols);

// First and last rows (top, bottom) and columns (left, right) whose sums are
// not 0; each -1 when there is none. 0; -1 for null buffers or when the sum
// buffers cannot be allocated.
int SxNetBoundingBox(const float* image, int rows, int cols, int* top, int* bottom, int* left, int* right);

// Copies rows box.top..box.bottom and columns box.left..box.right of src
// (srcCols columns) into dst (dstCols columns) at (dstRow, dstCol). The
// caller keeps both inside their images.
void SxNetCrop(const float* src, int srcCols, float* dst, int dstCols, int dstRow, int dstCol, SxNetBox box);

// Standardises stats->count values: x -= mean (stats->sum / count); x /=
// (float)(sqrt(sum of squares / (count - 1)) + 0.1). 0; -1 (values left
// alone) for null arguments or a count of 1 or less.
int SxNetStandardize(float* values, const SxNetCropStats* stats);

// The same over the n pixels whose mask is 1.0, mean = masked sum / count,
// variance over count - 1; the masked sum goes to *sum. 0; -1 for null
// arguments or a count of 1 or less.
int SxNetStandardize2(float* image, int n, const float* mask, int32_t count, float* sum);

// Bounding box of the guide, crop of the image at that box resized to
// outRows x outCols and standardised into out. 0; -1 for null buffers, an
// empty box, a crop below 2 x 2 or a failed buffer.
int SxNetPrepareCrop(const float* image, const float* guide, int rows, int cols, float* out, int outRows, int outCols);

// The crop between the first and last rows with more than 8 values below
// 128 and the first and last columns with more than 5: a new SxSafeAlloc
// block the caller frees with SxSafeFree, stats filled (sum accumulated in
// double); nullptr when a bound is missing, for null arguments or when the
// crop cannot be allocated.
float* SxNetDarkBounds(const float* image, int rows, int cols, SxNetCropStats* stats);

// The SxNetDarkBounds crop, standardised, zero-padded at the bottom and
// right to at least wantedRows x wantedCols, and its centred wanted-size
// window copied to out. 0; -1 when there is no crop, it cannot be
// standardised, or a buffer fails.
int SxNetDarkBoundsStats(const float* image, int rows, int cols, int wantedRows, int wantedCols, float* out);

// nullptr when the image (size->height rows of size->width values) is at
// least minRows x minCols; otherwise a new zero-filled SxSafeAlloc block of
// max(rows, minRows) x max(cols, minCols) with the image at the top left,
// and *size updated to it (nullptr, size kept, when that cannot be
// allocated).
float* SxNetPadToMin(const float* image, SxNetCropStats* size, int minRows, int minCols);

// Scores the bands {0, 40}, {40, 80}, {80, 120}, {120, 160}, {156, 196} of
// rows by their count of mask values 1.0; the first best band is taken when
// its count is above (int)(0.333 rows cols): band count, start and end are
// filled and its mask values copied to band->buf (when set); otherwise
// count, start and end are -1. 0; -1 (band -1) for null arguments or fewer
// than 196 rows.
int SxNetSelectRowBand(const float* mask, int cols, int rows, SxNetRowBand* band);

// The 40-row window of the largest sum (starting rows 0 .. max(1, rows - 40)
// - 1, the first maximum kept): band count = (int) of the sum, start, end,
// and its values copied to band->buf (when set). 0; -1 (band -1) for null
// arguments or fewer than 40 rows.
int SxNetBestRowBand(const float* image, int rows, int cols, SxNetRowBand* band);

// Copies image elements band->start .. band->end - 1 to out (from index 0),
// also into bytes at the same indices (truncated, clamped to 0..255) when
// bytes is set, and writes their float sum. 0; -1 for null arguments or a
// band without elements.
int SxNetMaskedCopy(const float* image, uint8_t* bytes, const SxNetRowBand* band, float* sum, float* out);

// The band form of the pair input: B cleared and warped as in
// SxNetPreparePair, A set to 255 where the warp has no data, the 40-row band
// with most valid pixels (SxNetBestRowBand on the mask) of A and of the
// warped B copied to outA and outB (40 x cols each) and standardised. 0; -1
// for null buffers, fewer than 40 rows or 2 columns, a failed buffer or a
// band that cannot be standardised.
int SxNetPreparePairEx(float* A, float* B, float* outA, float* outB, const float* transform, int rows, int cols);
