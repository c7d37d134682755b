// Image processing core of the algorithm library: the aligned allocator that
// every library buffer comes from, the image header ST_Image, and the border
// fills and integral images the neighbourhood filters build on.
//
// Pixel buffers of the primitives are raw row-major arrays without row
// padding, sizes passed separately in the order each function gives.
#pragma once
#include <cstddef>
#include <cstdint>

// ===================== aligned allocation =====================

// Bytes SxSafeAlloc asks the heap for beyond the request: one pointer word in
// front of the block, up to 15 bytes of alignment slack and one spare byte
// behind it. 20 on the 32-bit target, 24 with 64-bit pointers.
inline constexpr int SX_SAFE_ALLOC_EXTRA = static_cast<int>(sizeof(void*)) + 16;

// Where SxSafeAlloc places the block inside a raw region starting at raw,
// for a pointer word of word bytes: the lowest multiple of 16 at least word
// bytes past raw (raw + 19 rounded down to 16 on the target).
constexpr uintptr_t SxSafeAllocBlock(uintptr_t raw, uintptr_t word = sizeof(void*)) {
  return (raw + word + 15u) & ~static_cast<uintptr_t>(15u);
}

// A zero-filled block of size bytes (size >= 0; 0 gives a valid empty block),
// 16-byte aligned, taken from the application heap. The raw heap pointer is
// kept in the pointer word just before the block. nullptr (with an error
// record) when size is negative or the heap refuses. The caller owns the
// block and returns it through SxSafeFree.
void* SxSafeAlloc(int size);

// Frees a block of SxSafeAlloc (never the raw heap pointer); nullptr is
// ignored. The caller's pointer is not cleared.
void SxSafeFree(void* block);

// Frees old (when non-null) and returns a fresh zero-filled block of size
// bytes, or nullptr. The old contents are not kept.
void* SxSafeRenew(void* old, int size);

// The entries the interface and sensor-access layers allocate through; the
// same blocks as SxSafeAlloc / SxSafeFree.
void* SxAlloc(int size);
void SxFree(void* block);

// ===================== the image container =====================

// Depth codes: bits per pixel in the low 31 bits, bit 31 for signed pixels.
inline constexpr int32_t DEPTH_SIGN = static_cast<int32_t>(0x80000000u);
inline constexpr int32_t DEPTH_1U = 1;
inline constexpr int32_t DEPTH_8U = 8;
inline constexpr int32_t DEPTH_16U = 16;
inline constexpr int32_t DEPTH_32F = 32;
inline constexpr int32_t DEPTH_64F = 64;
inline constexpr int32_t DEPTH_8S = static_cast<int32_t>(0x80000008u);
inline constexpr int32_t DEPTH_16S = static_cast<int32_t>(0x80000010u);
inline constexpr int32_t DEPTH_32S = static_cast<int32_t>(0x80000020u);

// Size argument of image creation.
struct ST_Size {
  int32_t row;  // rows (image height)
  int32_t col;  // columns (image width)
};

// The image header (itself an SxSafeAlloc block; 24 bytes on the target).
struct ST_Image {
  int32_t depth;       // depth code above
  int32_t width;       // columns
  int32_t height;      // rows
  int32_t imageSize;   // bytes of pixel data: height * rowStep
  int32_t rowStep;     // bytes per row: width * bits in whole bytes, rounded up to 4
  uint8_t* imageData;  // owned SxSafeAlloc block of imageSize bytes, or nullptr
};
static_assert(sizeof(void*) != 4 || sizeof(ST_Image) == 24, "ST_Image is 24 bytes on the 32-bit target");

// A new zero-filled image of pSize->row rows and pSize->col columns at the
// given depth code, or nullptr (with an error record; nothing stays
// allocated) for a null size, a negative size, an unknown depth, a row step
// or byte size beyond 32 bits, or no memory. Released with SxReleaseImage.
ST_Image* SxCreateImage(const ST_Size* pSize, int depth);

// Allocates the pixel block of an initialised header (imageSize bytes,
// zero-filled). Refuses (error record, imageData left as it was) a null
// header, one that already has data, and one whose imageSize is not
// height * rowStep. The caller tests imageData for the outcome.
void SxCreateImageData(ST_Image* img);

// Frees the pixel data and the header of *pImage and sets *pImage to nullptr.
// A null *pImage is left alone; a null pImage writes an error record.
void SxReleaseImage(ST_Image** pImage);

// Frees the pixel data of img and sets imageData to nullptr; the header
// stays. A null img writes an error record.
void SxReleaseImageData(ST_Image* img);

// Frees the header only and clears *pImage; the pixel block is not freed (the
// caller must have released or taken it). A null pImage writes an error record.
void SxReleaseImageHeader(ST_Image** pImage);

// A deep copy of src (a header-only copy when src has no data), or nullptr
// (with an error record; nothing stays allocated). The caller owns the copy.
ST_Image* SxCloneImage(const ST_Image* src);

// dst = src2 - src1 element by element, over the packed float arrays of three
// DEPTH_32F images of one size. A null argument, missing data, or images that
// differ in depth or size are refused with an error record; dst is then
// left as it was.
void SxSubImage(const ST_Image* src1, const ST_Image* src2, ST_Image* dst);

// ===================== border fills and integral images =====================
// The fills place a rows x cols image into a caller-sized destination of
// (rows + 2*padRows) x (cols + 2*padCols) elements at (padRows, padCols) and
// fill the bands around it; source and destination must not overlap. Pads
// beyond the image are served through SxBorderIndex (image_filters.h), which
// agrees with the plain mirror inside its limits. Each returns 0, or -1 (with
// an error record, nothing written) for a null buffer, a negative size or
// pad, an empty image with a band to fill, or a destination beyond 32 bits.

// Reflect (edge pixel repeated: b a | a b c d | d c) of 8-bit pixels.
int SxMirrorFill_u8(const uint8_t* src, int rows, int cols, int padRows, int padCols, uint8_t* dst);
// Reflect of 32-bit pixels.
int SxMirrorFill_s32(const int32_t* src, int rows, int cols, int padRows, int padCols, int32_t* dst);
// Reflect, widening 8-bit pixels to 32 bits (zero-extended).
int SxMirrorFill_u8s32(const uint8_t* src, int rows, int cols, int padRows, int padCols, int32_t* dst);
// Reflect, widening unsigned 16-bit pixels to 32 bits (zero-extended).
int SxMirrorFill_u16s32(const uint16_t* src, int rows, int cols, int padRows, int padCols, int32_t* dst);
// Replicate (every band element the nearest edge pixel) of 8-bit pixels.
int SxReplicateFill_u8(const uint8_t* src, int rows, int cols, int padRows, int padCols, uint8_t* dst);
// Replicates the first and last image rows into the top and bottom bands of
// 16-bit pixels (either sign, bit for bit); the left and right bands keep
// what the destination held. Note the pad order: columns, then rows.
int SxRowReplicateFill_u16(const uint16_t* src, int rows, int cols, int padCols, int padRows, uint16_t* dst);

// Summed-area table of a rows x cols source into dst, (rows + 1) x (cols + 1)
// entries: T(y+1, x+1) = T(y, x+1) + sum of src(y, 0..x). Row 0 and column 0
// of dst are neither cleared nor written: the caller provides them (zero for a
// plain table; a non-zero row 0 is added to every later row). Sums wrap
// modulo 2^32. Writes nothing when rows or cols is below 1 or a buffer is null.
void SxIntegralImageNoClear_s32(const int32_t* src, int cols, int rows, int32_t* dst);

// ===================== Gabor filter bank =====================

// One oriented Gabor kernel.
struct ST_GaborKernel {
  uint16_t kernelSize;  // side of the square kernel, 2 * radius + 1
  float* weights;       // kernelSize^2 weights, row-major (rows y, columns x from -radius); an owned SxSafeAlloc block or nullptr
};

// The largest kernel radius: the weights of one kernel fit one allocator block.
inline constexpr int SX_GABOR_MAX_RADIUS = 11584;

// Fills kernel with the (2*radius + 1)^2 weights
//   exp(-0.5 / sigma^2 * (v^2 + gamma^2 * u^2)) * cos(2 pi / lambda * v + psi),
// v = x cos(theta) + y sin(theta) along theta, u = y cos(theta) - x sin(theta)
// across it (sin the non-negative root of 1 - cos^2), in single precision,
// then scaled to sum 1 with the sum taken in double; a kernel whose sum is 0
// or not a number stays unscaled (the bank's per-pixel renormalisation makes
// that harmless). theta and psi in radians, lambda in pixels. Weights the
// record already has are freed first; the record owns the new block. When
// the block cannot be allocated (the allocator's record), or radius is
// negative or beyond SX_GABOR_MAX_RADIUS, the record is left without
// weights. A null record does nothing.
void SxGaborKernel(float gamma, float sigma, float theta, float psi, unsigned lambda, int radius, ST_GaborKernel* kernel);

// The angular step of a bank of n kernels in degrees: (pi / n) * 57.29578 in
// single precision (15.000001 for n = 12); 0 for n = 0.
float SxGaborStepDeg(unsigned n);

// The kernel of a bank of n kernels (n >= 1, stepDeg = SxGaborStepDeg(n))
// that serves an orientation map value in degrees: with B = the value folded
// into -89..90, plus 90, kernel 0 when B lies within half a step of 0 or
// 180, otherwise the kernel whose angle k * stepDeg is nearest to B. Always
// below n.
unsigned SxGaborKernelIndex(uint8_t orientation, float stepDeg, unsigned n);

// Oriented Gabor filtering of a height x width 8-bit image: n kernels at the
// angles 0, pi/n, 2 pi/n, ... (built by SxGaborKernel with psi 0), and for
// each pixel the response of the kernel SxGaborKernelIndex picks from the
// orientation map (height x width degrees), over the taps that fall inside
// the image divided by the sum of those taps. A pixel whose weighted sum is
// exactly 0 (or not a number) keeps its source value; others are saturated
// to 0..255 and truncated. dst may be src. 0; -1 (nothing written) for a null
// buffer, gamma or sigma at most 0.001 or NaN, n or lambda 0, radius below 1
// or beyond SX_GABOR_MAX_RADIUS, a negative size or buffers beyond 32 bits;
// -2 when a buffer, the weights of any kernel included, cannot be allocated
// (nothing written, everything released).
int SxGaborFilterBank_u8(const uint8_t* src, const uint8_t* orientation, int height, int width, float gamma,
                         float sigma, unsigned n, unsigned lambda, int radius, uint8_t* dst);
// The same bank writing unsigned 16-bit responses saturated to 0..65535.
int SxGaborFilterBank_s16(const uint8_t* src, const uint8_t* orientation, int height, int width, float gamma,
                          float sigma, unsigned n, unsigned lambda, int radius, uint16_t* dst);

// ===================== resampling and depth conversion =====================
// SxResize, SxFloatImage2U8 and SxImage2U8 address pixels as packed
// width x height arrays; SxUpSample2x, SxHalfSizeMean_f32 and SxConvertScale
// step rows by rowStep. Failed checks write one error record each.

// Resizes src into dst, whose width and height set the output size; both of
// one depth, DEPTH_8U or DEPTH_32F. mode 0: nearest sample (8-bit: source
// index trunc(k * src/dst); float: element (2k, 2j), so dst must be at most
// half of src: 2 * (dst - 1) < src in both directions); mode 2: four-tap
// cubic with the weights renormalised over the taps inside the image; the
// absolute value is stored and one coordinate table, built from the width
// ratio, serves rows and columns (8-bit results saturate at 255). A pixel
// whose taps all fall outside the source is left as it was. Returns 0 (also
// for any other mode, which writes nothing), -1 for a null image or data, an
// empty source or destination, a depth mismatch, a float mode-0 destination
// above half the source, or no memory; 2 for a source depth other than the
// two. dst is untouched by every failed call.
int SxResize(const ST_Image* src, ST_Image* dst, int mode);

// Doubles a DEPTH_32F image by separable cubic filters at offsets 1/4 and
// 3/4, taps outside the image dropped and the border pixels scaled by the
// fixed gains 1.2929, 0.9046 and 0.966. src at least 3 x 3, dst exactly
// twice src in both directions. Returns 1, or 0 (with a record, dst
// untouched) for a null image or data, another depth, a size outside those
// limits, or no memory for the intermediate image.
int SxUpSample2x(const ST_Image* src, ST_Image* dst);

// A new DEPTH_32F image of half the size whose elements are the means of the
// 2 x 2 source blocks, 0.25 * (((a + b) + c) + d). nullptr (no record) for a
// null source or data, a depth other than DEPTH_32F, an odd side, or no
// memory. The caller owns the result.
ST_Image* SxHalfSizeMean_f32(const ST_Image* src);

// dst = (float)src * scale + shift per pixel, src DEPTH_8U, dst DEPTH_32F of
// the same width and height. A null image or data, scale 0, another size or
// depth is refused with a record and dst left unchanged.
void SxConvertScale(const ST_Image* src, ST_Image* dst, float scale, float shift);

// Floats in 0..1 to bytes: trunc(v * 255) modulo 256 (so 2.0 gives 254); a
// product below 1, NaN or beyond 2^32 gives 0. When *pDst is nullptr a
// DEPTH_8U image of the source's size is created into it first (the caller
// owns it). src must be DEPTH_32F and *pDst DEPTH_8U of the same size;
// otherwise (or for a null pDst, image or data) a record and nothing written.
void SxFloatImage2U8(const ST_Image* src, ST_Image** pDst);

// A new DEPTH_8U image of the source's size: 8-bit sources are copied;
// 16-bit, signed 32-bit and float sources are stretched over [min, max] (min
// at most 2147483647, max at least 0, in double) to 0..255, truncated; a flat
// source, NaN elements and other depths give 0. nullptr for a null source or
// no memory. The caller owns the result.
ST_Image* SxImage2U8(const ST_Image* src);

// ===================== Gaussian, mean, median and mirror-padding filters =====================
// The 8-bit filters take raw width x height buffers; the float ones DEPTH_32F
// images. Scratch memory is taken and released within each call.

// Gaussian smoothing of a pyramid level by three or four normalised box
// passes (none for levels 0 and 5 of blur mode 16), by tables chosen by level
// (0..5) and blur mode (0, 16 or any other). src and dst are DEPTH_32F images
// of one size and may be the same image. The passes ping-pong through src,
// which is overwritten: it holds the result of the first two passes for a
// three-pass plan, the final result for four, and is unchanged for none.
// Returns 1, or 0 (with a record; src and dst unchanged) for a null image or
// data, another depth or size, a level outside 0..5, or no memory.
int SxGaussianSmoothByBox(ST_Image* src, ST_Image* dst, int level, int blurMode);

// One normalised box pass of odd width window over rows and columns of a
// DEPTH_32F image into another of the same size (not the same image): every
// output is the sum over the part of the window inside the image times the
// tabulated reciprocal (six decimals) of that part's pixel count; the window
// shrinks at the borders. A window of 0 or 1 copies. Returns 0, -1 (record)
// for a null or shared image or data, another depth or size, or a window
// that is even or above 9, -2 for no memory; dst is then unchanged.
int SxBoxPass_f32(const ST_Image* src, ST_Image* dst, uint16_t window);

// Separable Gaussian smoothing of a DEPTH_32F image with built-in kernel
// kernelIndex (0..5: 9, 9, 11, 13, 15 or 19 taps), the weights renormalised
// over the taps inside the image at the borders. src and dst are of one size.
// Returns 0, or -1 (with a record, dst unchanged) for a null image or data,
// another depth or size, a kernel index outside 0..5, or no memory.
int SxGaussianSmooth(const ST_Image* src, ST_Image* dst, int kernelIndex);

// Mean over the (2r+1) x (2r+1) window of reflect-101 padded src, truncated
// (1/n^2 in single precision, so with r = 5 many flat levels drop by one).
// dst may be src. Returns 0 (nothing to do for an empty image), -1 for a
// null buffer, a negative size or a padded copy beyond 32 bits, -2 for no
// memory (dst untouched).
int SxMeanFilter_u8(const uint8_t* src, int width, int height, uint16_t radius, uint8_t* dst);

// Exact median over the (2r+1) x (2r+1) window of reflect-101 padded src.
// dst may be src. Returns 0 (nothing to do for an empty image), -3 for a
// null buffer, a negative size or a padded copy beyond 32 bits, -2 for no
// memory (dst untouched).
int SxMedianFilter_u8(const uint8_t* src, int width, int height, uint16_t radius, uint8_t* dst);

// Reflect-101 padding of src into the caller's (width + 2r) x (height + 2r)
// buffer, every padded pixel written; note the order height, width. Radius 0
// copies. Returns 0, or -1 (nothing written) for a null buffer, a negative
// size or radius, or an empty image with a border to fill.
int SxMirrorPad_u8(const uint8_t* src, int height, int width, int radius, uint8_t* dst);

// Smoothing by type (radius 1): 3 median, mean, then a min-max stretch to
// 0..254 (all 0 for a flat image or fewer than 2 pixels); 2 median then mean;
// any other type the mean. Note the order height, width; dst may be src.
// Returns 0, -1 for a null buffer, or the failing filter's result.
int SxSmoothByType_u8(const uint8_t* src, int height, int width, int type, uint8_t* dst);

// ===================== rounding, fast trigonometry and order statistics =====================

// floor(x) and ceil(x) for values within the int range; beyond it the result
// saturates at INT32_MIN / INT32_MAX, NaN gives 0.
int SxFloor(float x);
int SxCeil(float x);

// The angle of the vector (x, y) in [-pi, pi] by a degree-9 polynomial (its
// last term 1/15, not 1/9: the error approaches 5.1e-3 rad as |y| / |x|
// nears 1; equal magnitudes come exact from a table); (0, 0) gives 0 and
// (-1, 0) gives -pi. Note the first argument is the x component. NaN in,
// NaN out.
float SxFastAtan2(float x, float y);

// Sine and cosine by short polynomials on the angle folded into [0, pi/2]
// (errors up to about 1.1e-5 and 1.8e-6). Infinite or NaN input gives NaN.
float SxFastSin(float x);
float SxFastCos(float x);

// Writes the value of rank count / 2 (0-based) of the count values to *out:
// the median for odd counts, the upper middle value for even counts. data
// is not changed (a scratch copy is sorted partially). Returns 0, -1 (with a
// record, *out unwritten) for a null pointer or count 0, -2 for no memory.
int SxGetMiddleValue(const float* data, unsigned count, float* out);
// The same value by successive removal of the minimum; same results.
int SxGetMiddleValue1(const float* data, unsigned count, float* out);

// Sorts count ints ascending in place (Shell sort, gaps count/2 ... 1).
// Returns 0; -1 for a null array with more than one element.
int SxShellSort(int* values, int count);

// Median of the five-point cross (centre and its four neighbours, an outside
// neighbour replaced by the opposite one) of every pixel of a width x height
// image, into dst (a different buffer). Returns 0, or -1 (with a record,
// nothing written) for a null or shared buffer or a side below 2.
int SxCrossMedian5(const uint8_t* src, int width, int height, uint8_t* dst);

// ===================== histograms and point operations =====================
// 8-bit pixels addressed as packed width x height bytes (rowStep not used).
// The operations with pDst (the address of the caller's image pointer)
// create a zero-filled DEPTH_8U image of the source's height rows and width
// columns (of the width and height arguments for the plots) into *pDst when
// it is null (the caller owns it, and it stays there even when the call then
// fails); otherwise they draw into the image given without clearing it. A
// given image must hold width x height bytes. Nothing is logged.

// dst = 255 where lo <= p <= hi, else 0 (flag 0); any other flag writes 0
// everywhere. Returns 0; -1 for a source without data for its pixels or a
// null pDst; -2 when the destination cannot be created, differs from the
// source in width or height, or lacks data (nothing written).
int SxInRangeMask_u8(const ST_Image* src, ST_Image** pDst, int lo, int hi, int flag);

// Histogram of the values lo..hi of a DEPTH_8U image: hist[v - lo] counts
// value v, so hist has hi - lo + 1 entries, all cleared first (with lo 0 the
// plain histogram of 0..hi). Returns 0; -1 (hist untouched) for a null image
// or hist or unless 0 <= lo <= hi <= 255; after clearing, -2 for another
// depth, -3 for an image without pixels, -1 for one without data.
int SxCalcHistRange_u8(const ST_Image* img, int* hist, int lo, int hi);

// Min-max stretch: (255 * (p - min) + range / 2) / range, at most 255; a flat
// image gives all 255. Returns 0 (also for no pixels); -1 for a source
// without data, a null pDst, or a destination that cannot be created or
// holds too few bytes (nothing written).
int SxMinMaxStretch_u8(const ST_Image* src, ST_Image** pDst);
// The same over a raw buffer of width x height bytes, min and max from its
// histogram; dst may be src. Returns 0 (no pixels: dst unchanged); -1 for a
// null buffer.
int SxMinMaxStretchBuf_u8(const uint8_t* src, int width, int height, uint8_t* dst);

// Stretch between a low and a high level taken from the twice [1 2 1]-
// smoothed histogram at thr = trunc(n * percent) pixels (single precision;
// NaN gives 0): the low level where the running sum from the bottom first
// exceeds thr (or the bin before it when that sum is nearer; 255 when the
// sum does not exceed thr before the top bin), the high level by the scan
// from the top that skips bins of fewer than 2 pixels. Output clamp(0, 255,
// (255 * (p - L) + (range >> 1)) / range), range = U - L; all 255 when U = L
// or a scan for U reaches the bottom bin without meeting its condition (a
// flat image among them). dst may be src. Returns 0 (no pixels: nothing
// written); -1 for a null buffer.
int SxPercentileStretch_u8(const uint8_t* src, int width, int height, float percent, uint8_t* dst);

// Bar chart of count bins into a width x height image: bars of 255 growing
// from the bottom row over the zero pixels, columns in Q8 steps of
// width * 256 / count from half a column in, heights scaled to the largest
// bin (at least 1). Returns 0 (nothing drawn for count < 0); -1 for a null
// hist or pDst, count 0, a negative size, or a destination that cannot be
// created, differs in size or lacks data.
int SxPlotHistBars_u8(const int* hist, int width, int height, int count, ST_Image** pDst);

// Plot of a 256-entry curve (values 0..255) into a width x height image: per
// entry its Q8 columns get the curve mark 100 on four rows around
// height - trunc(height * curve[i] / 255), then the identity reference mark
// 128 on two rows ending at trunc(height - i * height / 255), clipped to the
// image (the reference wins where they meet). Returns 0; -1 for a null curve
// or pDst, a negative size, or a destination that cannot be created or
// holds fewer than width x height bytes.
int SxPlotCurve_u8(const int* curve, int width, int height, ST_Image** pDst);

// ===================== Lomo contrast mapping =====================
// A sigmoid tone curve centred on the mean grey level between two bounds of
// the image's histogram, 1 / (1 + e^(-(k - mean) / (range * alpha))) * 256
// rounded and capped at 255, mapped over every source byte (packed width x
// height) into the output. The histogram comes from the output image after
// it received the source, mean-filtered first when meanRadius >= 1 (the
// filter's radius taken as 16 bits, its result not checked); the mapping
// always reads the unfiltered source. With alpha 0 the curve is a step: 0 at
// and below the mean, 255 above. *pDst null: a DEPTH_8U image of the
// source's size is created and stored there on success (the caller owns
// it); otherwise it must have the source's width and height.
// Returns 0; -1 (with a record, nothing written) for a null source, one
// without pixels or without data for them; -2 (with a record, nothing
// written) for a null pDst, an output that cannot be created, or a given
// output of another size or without data.

// Bounds: the lowest and highest populated levels; with clipFlag set a
// highest level of 255 drops to the highest populated level at most 250.
// The curve fills lo..hi, levels above hi take hi's value, below lo 0.
int SxLomoU8Image_v1(const ST_Image* src, ST_Image** pDst, float alpha, int meanRadius, int clipFlag);
// Bounds: with clipFlag set the levels where the counts from the top and
// from the bottom first reach 10 % of the pixels, otherwise as v1 without
// the 250 rule. A lower bound above 60 makes alpha 0, and alpha <= 0 maps
// lo..hi by the ramp trunc(k / range * 256) of the level itself, capped at
// 255. Levels above hi take hi's value, below lo 0.
int SxLomoU8Image_v2(const ST_Image* src, ST_Image** pDst, float alpha, int meanRadius, int clipFlag);
// Bounds on the twice [1 2 1]-smoothed histogram: an upper cut below a
// bright peak (over levels 201..255) that holds more than 20 % of the
// pixels, then 10 % of the pixels up to the cut from each end; the range is
// at least 50 and the curve fills all 256 levels.
int SxLomoU8Image(const ST_Image* src, ST_Image** pDst, float alpha, int meanRadius);

// ===================== affine transform of the geometry primitives =====================

// A row-major 2 x 3 affine map, x the column and y the row:
//   x' = m[0]*x + m[1]*y + m[2],   y' = m[3]*x + m[4]*y + m[5].
// Template matching passes the first six floats of its rigid transform. The
// primitives only read it; entries may come from stored templates, so every
// reader checks them for finiteness before use.
struct ST_Transform2x3 {
  float m[6];
};
static_assert(sizeof(ST_Transform2x3) == 24, "six packed floats");

// A rigid transform of template matching: row-major 3 x 3 [cos, -sin, tx;
// sin, cos, ty; 0, 0, 1] and the angle in radians. Its first six floats are
// an ST_Transform2x3.
struct ST_HMatrix {
  float m[9];
  float angle;
};
static_assert(sizeof(ST_HMatrix) == 40, "nine matrix floats and the angle");

// ===================== local statistics and thresholding =====================
// Raw row-major 8-bit images of cols x rows pixels (note the order: columns
// first); windows of (2r + 1) x (2r + 1) pixels over the reflect-101 padded
// image (any radius folds through SxBorderIndex). Sizes are worked in full.
// Working memory is taken and released within each call; on every failure
// the outputs are not written.

// The mean and the unbiased variance (N sum x^2 - (sum x)^2) / (N (N - 1)),
// N = (2r + 1)^2, of every window, into the caller's cols x rows float maps:
// mean = sum * (1/N), var = (sumSq * N - sum * sum) * (1 / ((N - 1) N)), each
// step in single precision from running window sums (exact while they stay
// below 2^24, so for r up to 5 on any 8-bit image). Returns 0 (nothing to
// do for an empty image); -1 for a null buffer, r below 1 (a one-pixel
// window has no variance), a negative size or a padded copy beyond 32 bits;
// -2 when working memory cannot be allocated.
int SxLocalMeanStd_u8(const uint8_t* src, int cols, int rows, int r, float* mean, float* var);

// Local adaptive binarisation: with p the pixel (255 - pixel when invert is
// 1) and m, v the local mean and variance of that image (SxLocalMeanStd_u8),
// dst = 255 where (1 - k) * m + ((k / 128) * m) * sqrt(v) > p, else 0, in
// single precision (a variance just below 0 from rounding gives 0). dst may
// be src. Returns 0; -1 for invert above 1, a null buffer, r below 1 or a
// negative size; -2 when working memory cannot be allocated; -3 when the
// local statistics fail.
int SxLocalThreshold_u8(const uint8_t* src, int cols, int rows, unsigned invert, int r, float k, uint8_t* dst);

// dst = 255 where the pixel p is at least its local mean (SxMeanFilter_u8 of
// radius r) plus offset, else 0; with polarity 0 both p and the mean are
// taken on the complemented image (255 - pixel), so the marked pixels lie at
// least offset below their local mean. dst may be src. Returns 0; -1 for
// polarity above 1, a null buffer, r outside 0..65535 or a negative size; -2
// when working memory cannot be allocated; the mean filter's own code when
// it fails.
int SxMeanOffsetThreshold_u8(const uint8_t* src, int cols, int rows, unsigned polarity, int r, int offset,
                             uint8_t* dst);

// ===================== scale-space point helpers and the Gaussian-kernel bank =====================
// A DoG pyramid is indexed dogPyr[octave][level] (DEPTH_32F images); D(r, c)
// below is pixel (r, c) of dogPyr[octv][intv] and D[k] level k of the same
// octave. Callers keep 1 <= intv and intv + 1 within the octave's levels,
// and (r, c) at least one pixel inside the image. Coordinates are ordered
// (row, column, scale) throughout.

// Pixel (row, col) of a DEPTH_32F image through its rowStep; 0 (with a
// record) for a null image, another depth or a position outside it.
float SxGetPixel(const ST_Image* img, int row, int col);

// Gradient of D at (r, col, intv) by central differences:
// d[0] = (D(r+1, c) - D(r-1, c)) * 0.5, d[1] the same across columns, d[2]
// = (D[intv+1](r, c) - D[intv-1](r, c)) * 0.5. Nothing written (record)
// for a null pyramid or d, or a negative octave or an interval below 1.
void SxDeriv3D(ST_Image*** dogPyr, int octv, int intv, int r, int col, float d[3]);

// The 3 x 3 Hessian of D at (r, col, intv), row-major: second differences
// on the diagonal, quarter cross differences off it. Nothing written
// (record) for the arguments SxDeriv3D refuses.
void SxHessian3D(ST_Image*** dogPyr, int octv, int intv, int r, int col, float H[9]);

// Inverse of a symmetric 3 x 3 matrix given by its upper triangle (H00, H01,
// H02, H11, H12, H22): the cofactors over the determinant, written as a full
// symmetric matrix. A determinant of exactly 0 writes zeros and a warning.
void SxInvert3D(const float H[9], float Hinv[9]);

// One interpolation step: the offset -Hinv * d toward the extremum of the
// quadratic through (r, col, intv), as row (xr), column (xc) and interval
// (xi) offsets. Nothing written when a pointer is null.
void SxInterpStep(ST_Image*** dogPyr, int octv, int intv, int r, int col, float* xi, float* xr, float* xc);

// The interpolated DoG value D(r, col) + 0.5 * (d . (xr, xc, xi)); 0 (with
// a record) for a null pyramid.
float SxInterpContr(ST_Image*** dogPyr, int octv, int intv, int r, int col, float xi, float xr, float xc);

// Gaussian kernels of the scale levels, built from sigma (no caller in the
// extraction flows, which smooth by box passes).
struct ST_GaussKernelBank {
  uint32_t count;     // kernels
  uint16_t* sizes;    // count odd kernel widths (an owned SxSafeAlloc block)
  float** kernels;    // count kernels of sizes[i] / 2 + 1 taps: the centre, then one side (unnormalised)
};
extern ST_GaussKernelBank gGaussKernelBank;

// Builds the bank for n levels (n - 3 intervals): level 0 the blur still
// needed over the assumed input blur sigmaInit (twice that for a doubled
// input), sqrt(sigma^2 - sigmaInit^2) or sqrt(sigma^2 - 4 sigmaInit^2);
// level 1 sigma * sqrt(k^2 - 1), k = 2^(1 / (n - 3)); each further level k
// times the one before. Kernel i has width (trunc(6 s + 1) | 1) and taps
// exp(-j^2 / (2 s^2)). 0; -1 (the existing bank untouched) unless n >= 4,
// sigma > 0 and sigmaInit > 0, when the level-0 root would be of a negative
// number, or when a width exceeds 65535; -2 (bank emptied) when memory runs
// out. An existing bank is freed first.
int SxInitGaussKernelBank(int imgDbl, int n, float sigma, float sigmaInit);

// Frees every kernel and both arrays of the bank; count 0.
void SxReleaseGaussKernelBank();

// ===================== rigid transforms and RANSAC =====================
// Estimation of the rigid transform (rotation and translation, no scale)
// that carries the test points of matched point pairs onto their reference
// points: ref ~ R(theta) test + t, R(theta) = [cos, -sin; sin, cos]. The
// estimators are deterministic: a pairwise consistency graph of the pairs,
// a consensus grown from its two best-connected pairs, a least-squares fit
// and a validation. Work arrays are taken and released inside every call;
// the live estimators keep no state and are reentrant.

// ST_HMatrix (with the affine transform above): its first six floats are the
// ST_Transform2x3 of the geometry primitives (SxHmatrixTransform).

// The ST_Transform2x3 of the geometry primitives: the first six floats.
inline ST_Transform2x3 SxHmatrixTransform(const ST_HMatrix& h) {
  return {{h.m[0], h.m[1], h.m[2], h.m[3], h.m[4], h.m[5]}};
}

// An integer point.
struct ST_PointS16 {
  int16_t x;
  int16_t y;
};

// One side of a matched feature pair; the estimators read x and y only.
struct ST_MatchPoint {
  float x;
  float y;
  float ori;          // feature orientation, radians
  uint16_t angleBin;  // orientation-difference bin, set by the matcher
};

// The consistency RANSAC of integer pair sets: refSet[i] and testSet[i]
// (i < setLength) are one pair. Returns the number of accepted pairs, or 0
// when no transform was accepted (fewer than 5 pairs consistent around
// either anchor: no record), for a null set (error record) and for fewer
// than 3 pairs (debug record). Only on a non-zero result are the optional
// outputs written: hMatrix (the transform of the final fit) and
// consensusSetIndex (room for setLength entries: the accepted pair indices,
// the anchor last).
uint16_t SxRansacNew(const ST_PointS16* refSet, const ST_PointS16* testSet, uint16_t setLength, ST_HMatrix* hMatrix,
                     uint16_t* consensusSetIndex);

// The same contract on ST_MatchPoint sets, differing in the pair test within
// a candidate list and the inlier test after the first fit:
// the angle at the anchor agrees within 3 degrees; inliers within 1.2 px in
// each axis.
uint16_t SxRansacAngle_32f(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t setLength,
                           ST_HMatrix* hMatrix, uint16_t* consensusSetIndex);
// The same turning direction at the anchor and edge lengths within 1.0 px;
// inliers within 1.2 px in each axis.
uint16_t SxRansacEdage_32f(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t setLength,
                           ST_HMatrix* hMatrix, uint16_t* consensusSetIndex);
// The same turning direction and edge lengths within 2.0 px; inliers within
// 2.5 px summed over both axes.
uint16_t SxRansacEdage_32f_SX4164(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t setLength,
                                  ST_HMatrix* hMatrix, uint16_t* consensusSetIndex);

// Least-squares rigid fit over the consensusSetNums pairs listed in
// consensusSetIndex: the angle by the fast arctangent (SxFastAtan2) of the
// centred cross and dot sums (integer sums here, exact in 64 bits), the
// translation as the mean residual in single precision. Writes *dx, *dy
// (the translation) and *dtheta (radians, [-pi, pi]) and returns
// consensusSetNums; -1 with an error record and nothing written for a null
// output, a null or empty list or a null set. The caller guarantees that
// every listed index is inside both sets.
int SxEstimateRotParms(float* dx, float* dy, float* dtheta, const ST_PointS16* refSet, const ST_PointS16* testSet,
                       const uint16_t* consensusSetIndex, uint16_t consensusSetNums);
// The same over ST_MatchPoint sets, every sum in single precision.
int SxEstimateRotParms_32f(float* dx, float* dy, float* dtheta, const ST_MatchPoint* refSet,
                           const ST_MatchPoint* testSet, const uint16_t* consensusSetIndex, uint16_t consensusSetNums);

// ---- the older estimator and the point helpers (no flow calls them) ----

// Two-point RANSAC of integer pair sets: a distance-consistency graph (no
// diagonal), up to 10 rounds of a candidate pair from the best-connected
// entries (SxFindCandi2Pts), its transform (SxCal2PtsRotParms), its L1
// consensus below 4 over all n pairs into consensusIndex (room for n
// entries; each round overwrites it), refits of the best consensus. Returns
// the best consensus size; with at least 3 well-connected pairs *hMatrix is
// the last fit (the identity when none was made), otherwise 0 and hMatrix
// untouched. 0 with an error record for a null argument or n below 1, or
// when a work array cannot be allocated.
uint16_t SxRansac(const ST_PointS16* refSet, const ST_PointS16* testSet, int16_t n, ST_HMatrix* hMatrix,
                  uint16_t* consensusIndex);

// Over the leftNum entries of a consistency matrix d (row stride stride;
// entry p stands for pair ptIndex[p] with importance ptImportance[p]):
// while more than 2 entries are left, takes the most important entry and
// its neighbours by decreasing importance until one closes a triangle with
// it; then copies the two pairs (ref x, y, x, y and test x, y, x, y) into
// initRef2Pts / initTest2Pts and returns 1. An entry without such a
// neighbour is removed (from ptIndex, ptImportance and with its row and
// column from d). 0 when 2 or fewer entries are left or a work array cannot
// be allocated; *leftNum receives the count left.
int SxFindCandi2Pts(int16_t* initRef2Pts, int16_t* initTest2Pts, const ST_PointS16* refSet,
                    const ST_PointS16* testSet, uint8_t* d, int16_t* ptImportance, uint16_t* ptIndex, uint16_t stride,
                    uint16_t* leftNum);

// Index of the first largest of the n values; 0 for n = 0 and (with an
// error record) for a null array.
uint16_t SxMaxValueIndex(const int16_t* s, uint16_t n);

// The transform of two pairs: reference points refPair[0..1], refPair[2..3]
// and test points testPair[0..1], testPair[2..3]; theta in [0, 2 pi) from
// the integer dot and cross products of the two difference vectors (double
// precision), the translation as the mean residual of the two pairs.
void SxCal2PtsRotParms(const int16_t* refPair, const int16_t* testPair, float* dx, float* dy, float* dtheta);

// Writes, ascending, every pair index whose L1 residual under (tx, ty,
// theta) is below 4 into out (room for n) and returns their count.
uint16_t SxGetConsensusSet(uint16_t* out, const ST_PointS16* refSet, const ST_PointS16* testSet, uint16_t n, float tx,
                           float ty, float theta);

// Removes the consensusNum pairs listed in consensusIndex from the leftNum
// entries (ptIndex, ptImportance and d of row stride stride); an entry that
// holds pair index 0 is dropped as well. *leftNum receives the new count.
// Nothing changes (error record) when a work array cannot be allocated.
void SxUpdateItems(int16_t* ptImportance, int16_t* ptIndex, uint16_t stride, uint16_t* leftNum, uint8_t* d,
                   uint16_t consensusNum, const int16_t* consensusIndex);

// Euclidean distance of two integer points (each axis difference as a
// 16-bit magnitude).
float SxCal2PtsDist(const ST_PointS16* a, const ST_PointS16* b);
// dx^2 + dy^2 kept to its low 16 bits.
int16_t SxCal2PtsDistSquare(const ST_PointS16* a, const ST_PointS16* b);
// The angle in degrees at vertex between the rays to a and to c: 0..180;
// 90 when either ray has zero length.
float SxCal3PtsAngle(ST_PointS16 a, ST_PointS16 vertex, ST_PointS16 c);
float SxCal3PtsAngle_32f(ST_MatchPoint a, ST_MatchPoint vertex, ST_MatchPoint c);

// Votes whether the point at list position pos agrees with the other listed
// points in distances and angles (within 5.0 px and 5.0 degrees), points
// marked 1 in excluded (one mark per list position) left out. Needs count/2
// agreeing points (2 when count <= 5); 0 when the agreeing points are
// lopsidedly farther or nearer in the second set, which also sets the
// function's bias flag (kept across calls, cleared by pos 0; while set the
// angle is taken to the nearest earlier unexcluded point instead of the
// next one); else 1, also for an empty list. Equal distances count as
// nearer. 0 with an error record for a null argument or pos beyond the
// list.
int SxCheckPointConsistency(const ST_PointS16* refSet, const ST_PointS16* testSet, uint16_t listLen,
                            const uint16_t* list, const int16_t* excluded, uint16_t count, uint16_t pos);
int SxCheckPointConsistency_32f(const ST_MatchPoint* refSet, const ST_MatchPoint* testSet, uint16_t listLen,
                                const uint16_t* list, const int16_t* excluded, uint16_t count, uint16_t pos);
