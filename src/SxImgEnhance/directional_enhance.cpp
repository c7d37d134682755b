// The directional enhancement: frequency-domain smoothing, orientation-
// selected line responses and a band boost from box means.
#define SX_LOG_FILE "../src/SxImgEnhance"
#include <cmath>
#include <cstring>

#include "SxImgEnhance.h"
#include "SxImgEnhance/directional.h"
#include "SxImgEnhance/internal.h"
#include "SxImgProc/image_access.h"
#include "SxImgProc/scratch.h"
#include "SxLog.h"
#include "dft.h"
#include "image_filters.h"

namespace {

using line_pattern = int8_t[7][7];

// The zero-sum line patterns: horizontal, vertical, diagonal, anti-diagonal.
constexpr line_pattern kLine0 = {{1, 3, 5, 7, 5, 3, 1},            //
                                 {0, 0, 0, 0, 0, 0, 0},            //
                                 {0, 0, 0, 0, 0, 0, 0},            //
                                 {-2, -6, -10, -14, -10, -6, -2},  //
                                 {0, 0, 0, 0, 0, 0, 0},            //
                                 {0, 0, 0, 0, 0, 0, 0},            //
                                 {1, 3, 5, 7, 5, 3, 1}};
// The entries are equal under a half turn about the centre, so the kernel built from them gives
// the same result whether a filter correlates or convolves. The negatives on the main diagonal add
// to -50 and the positives off it to 50, and this balance must survive any edit of the table.
constexpr line_pattern kLine2 = {{-2, 0, 0, 7, 0, 0, 9},   //
                                 {0, -6, 0, 0, 5, 0, 0},   //
                                 {0, 0, -10, 0, 0, 3, 0},  //
                                 {1, 0, 0, -14, 0, 0, 1},  //
                                 {0, 3, 0, 0, -10, 0, 0},  //
                                 {0, 0, 5, 0, 0, -6, 0},   //
                                 {9, 0, 0, 7, 0, 0, -2}};

// Pattern d (0..3) at (i, j): 1 the transpose of 0, 3 the mirror of 2.
constexpr int pattern_at(int d, int i, int j) {
  switch (d) {
    case 0:
      return kLine0[i][j];
    case 1:
      return kLine0[j][i];
    case 2:
      return kLine2[i][j];
    default:
      // Reading the columns backwards turns the diagonal into the anti-diagonal: (0, 0) takes
      // kLine2[0][6], which is 9.
      return kLine2[i][6 - j];
  }
}

// The error record of a failed check, with nothing else done.
int refuse(const char* what) {
  SX_LOGE_FN("SxDirectionalEnhance", "%s...%s", "SxDirectionalEnhance", what);
  return -1;
}

}  // namespace

// Because each pattern sums to zero, the 49 weights sum to 1 and a flat area keeps its level. For
// d = 0 the centre becomes 1 + 14 / 14 = 2 and the middle of the top row -7 / 14 = -0.5.
void imgenh_detail::directional_kernel(int d, float* kernel) {
  for (int i = 0; i < 7; ++i)
    for (int j = 0; j < 7; ++j)
      kernel[i * 7 + j] = (i == 3 && j == 3 ? 1.0f : 0.0f) - static_cast<float>(pattern_at(d, i, j)) / 14.0f;
}

int imgenh_detail::directional_orientation64(const uint16_t* src, int rows, int cols, int radius, uint8_t* out) {
  if (src == nullptr || out == nullptr || rows < 1 || cols < 1 || radius < 0) return -1;
  const int r2 = rows / 2, c2 = cols / 2;
  if (r2 < 1 || c2 < 1) {
    // No half-resolution element: nothing but the flat value to give.
    std::memset(out, 180, static_cast<size_t>(rows) * static_cast<size_t>(cols));
    return 0;
  }
  const int64_t half = static_cast<int64_t>(r2) * c2;
  // Tested with the widest element of the four blocks, so the 16-bit and 8-bit maps of the same
  // count are covered too.
  if (!SxBlockFits<int64_t>(half)) return -1;
  SxWorkBlock<uint16_t> H(half);
  SxWorkBlock<int64_t> A(half);
  SxWorkBlock<int64_t> B(half);
  SxWorkBlock<uint8_t> O(half);
  if (!H || !A || !B || !O) return -2;
  const size_t W = static_cast<size_t>(c2);
  const auto at = [W](int i, int j) { return static_cast<size_t>(i) * W + static_cast<size_t>(j); };
  sx_half_res_map(src, rows, cols, H.get());

  // The moments 512 gx gy and 256 (gx^2 - gy^2) in 64 bits: with pixels
  // times 256 they pass 2^31 long before the window is summed.
  for (int i = 1; i + 1 < r2; ++i)
    for (int j = 1; j + 1 < c2; ++j) {
      int32_t gx = 0, gy = 0;
      sx_sobel(H.get(), W, i, j, &gx, &gy);
      // Widening gx before the product keeps the multiplication out of 32 bits. The two moments
      // are the sine and cosine parts of the doubled angle, so opposite gradients add up in the
      // window instead of cancelling: (10, 10) and (-10, -10) both give 51200 here and 0 in B.
      A.get()[at(i, j)] = 512 * int64_t{gx} * gy;
      B.get()[at(i, j)] = 256 * (int64_t{gx} * gx - int64_t{gy} * gy);
    }

  // Window means with the reflect border (edge repeated), rounded as the
  // 32-bit box filter rounds: the quotient in float, plus one half, floor.
  const float area =
      static_cast<float>((2 * static_cast<int64_t>(radius) + 1) * (2 * static_cast<int64_t>(radius) + 1));
  const auto mean = [area](int64_t sum) { return std::floor(static_cast<double>(static_cast<float>(sum) / area) + 0.5); };
  for (int i = 0; i < r2; ++i)
    for (int j = 0; j < c2; ++j) {
      int64_t sa = 0, sb = 0;
      for (int di = -radius; di <= radius; ++di) {
        const int y = SxBorderIndex(i + di, r2, BORDER_MODE_REFLECT);
        for (int dj = -radius; dj <= radius; ++dj) {
          const size_t k = at(y, SxBorderIndex(j + dj, c2, BORDER_MODE_REFLECT));
          sa += A.get()[k];
          sb += B.get()[k];
        }
      }
      // Halving undoes the doubled angle: moments 51200 and 0 give 90 degrees, hence 45. Results
      // below 1 move up by 180, so -45 becomes 135 and a window without gradient, atan2(0, 0) = 0,
      // becomes 180. The value therefore stays in 1..180 and fits a byte.
      int o = sx_half_angle_deg(std::atan2(mean(sa), mean(sb)));
      if (o < 1) o += 180;
      O.get()[at(i, j)] = static_cast<uint8_t>(o);
    }
  sx_spread_half_res(O.get(), rows, cols, out);
  return 0;
}

int imgenh_detail::directional_combine(uint8_t* img, const uint8_t* orient, int rows, int cols) {
  if (img == nullptr || orient == nullptr || rows < 1 || cols < 1) return -1;
  const int64_t count = static_cast<int64_t>(rows) * cols;
  if (!SxBlockFits<uint8_t>(count)) return -1;
  const size_t n = static_cast<size_t>(count);
  SxWorkBlock<uint8_t> R0(count), R1(count), R2(count), R3(count);
  if (!R0 || !R1 || !R2 || !R3) return -2;
  uint8_t* R[4] = {R0.get(), R1.get(), R2.get(), R3.get()};
  float kernel[49];
  // All four responses must be taken before the loop below starts changing img, since each kernel
  // has to see the same input.
  for (int d = 0; d < 4; ++d) {
    imgenh_detail::directional_kernel(d, kernel);
    if (SxConvole(img, cols, rows, kernel, 7, 7, R[d]) != 0) return -3;
    if (SxMeanFilter_u8(R[d], cols, rows, 1, R[d]) != 0) return -3;
  }
  for (size_t i = 0; i < n; ++i) {
    const int o = orient[i];
    int diff;
    // The tests run in ascending order, so each branch needs only its upper limit and the last one
    // is left with 120..150. Subtracting two responses cancels the identity part their kernels
    // share and leaves the difference of the line patterns.
    if (o < 30 || o >= 151)
      diff = R[0][i] - R[1][i];
    else if (o <= 60)
      diff = R[3][i] - R[2][i];
    else if (o <= 119)
      diff = R[1][i] - R[0][i];
    else
      diff = R[2][i] - R[3][i];
    // The fraction is dropped after the addition, not before: diff 25 on pixel 200 gives 207.5 and
    // stores 207, while diff -5 gives 198.5 and stores 198.
    const int v = static_cast<int>(diff * 0.3 + img[i]);
    img[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  // The band boost from the box means of radius 2 to 5 (the response planes
  // serve again).
  for (int d = 0; d < 4; ++d)
    if (SxBoxFilter_u8(img, cols, rows, d + 2, d + 2, R[d]) != 0) return -3;
  // R[0] to R[3] now hold the means of radius 2 to 5. Their weights 1, 2, -1, -2 cancel, so a flat
  // area is unchanged. Pixel 100 with means 110, 105, 100 and 95 gives 100 + 110 + 210 - 100 - 190
  // = 130.
  for (size_t i = 0; i < n; ++i) {
    const int v = img[i] + R[0][i] + 2 * R[1][i] - R[2][i] - 2 * R[3][i];
    img[i] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  return 0;
}

// Everything is computed in working blocks and the pixels of *dst are written only by the last
// loop, so a refusal leaves a caller's image as it was, and src and *dst may be the same image. An
// image created here stays in *dst even if a later step refuses.
int SxDirectionalEnhance(const ST_Image* src, ST_Image** dst) {
  if (!sx_image_usable(src, DEPTH_8U, 1)) return refuse("src is not a usable 8-bit image");
  if (dst == nullptr) return refuse("dst == NULL");
  const int w = src->width, h = src->height;
  if (w < 1 || h < 1) return refuse("src has no pixels");
  if (*dst == nullptr) {
    // ST_Size takes the height first.
    const ST_Size size{h, w};
    *dst = SxCreateImage(&size, DEPTH_8U);
    if (*dst == nullptr) return refuse("dst cannot be created");
  }
  ST_Image* out = *dst;
  if (!sx_image_usable(out, DEPTH_8U, 1) || out->width != w || out->height != h)
    return refuse("dst differs from src in depth or size");
  const int64_t count = static_cast<int64_t>(w) * h;
  // The spectrum, with two floats per pixel, is the largest block, so this one test covers the
  // others.
  if (!SxBlockFits<float>(2 * count)) return refuse("image beyond one working block");

  SxWorkBlock<float> spectrum(2 * count);
  SxWorkBlock<uint8_t> pixels(count);
  SxWorkBlock<uint16_t> wide(count);
  SxWorkBlock<uint8_t> orient(count);
  if (!spectrum || !pixels || !wide || !orient) return refuse("working memory");
  // The work runs on packed rows; the images keep rows of rowStep bytes.
  uint8_t* px = pixels.get();
  const size_t W = static_cast<size_t>(w);
  for (int y = 0; y < h; ++y) std::memcpy(px + static_cast<size_t>(y) * W, sx_row<const uint8_t>(src, y), W);
  // The chain stops at the first failure, and each step needs the result of the one before. Mind
  // the argument order: the two transforms take height then width, the other steps width then
  // height.
  if (FFTForwardU8(px, h, w, spectrum.get()) != 0 || FFTMagnitudeThreshold(spectrum.get(), w, h, 0.5f, 0) != 0 ||
      FFTLowPass2(spectrum.get(), static_cast<unsigned>(w), static_cast<unsigned>(h), 0.8f) != 0 ||
      FFTInverseU8(spectrum.get(), h, w, px) != 0 || SxPercentileStretch_u8(px, w, h, 0.01f, px) != 0)
    return refuse("frequency-domain smoothing failed");
  // Scaling by 256 fills the 16-bit range without overflow (255 becomes 65280) and gives the
  // half-resolution means finer steps. Only the orientation uses this copy; the line responses
  // work on px.
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) wide.get()[i] = static_cast<uint16_t>(px[i] << 8);
  if (imgenh_detail::directional_orientation64(wide.get(), h, w, 3, orient.get()) != 0)
    return refuse("orientation failed");
  if (imgenh_detail::directional_combine(px, orient.get(), h, w) != 0) return refuse("line responses failed");
  for (int y = 0; y < h; ++y) std::memcpy(sx_row<uint8_t>(out, y), px + static_cast<size_t>(y) * W, W);
  return 0;
}
