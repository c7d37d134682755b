// The live image quality measures (local-mean method of types 9 to 11,
// block-variance method of all others) and the two area percentages.
#define SX_LOG_FILE "../src/SxImgQualityCalc"
#include <cmath>
#include <cstring>

#include "SxImgProc.h"
#include "SxImgProc/scratch.h"
#include "SxImgQualityCalc.h"
#include "SxImgQualityCalc/quality_util.h"
#include "SxLog.h"
#include "image_filters.h"

namespace {

constexpr int kBackground = 251;  // this value and above: no finger
constexpr int kMeanWindow = 11;
constexpr int kBrightOffset = 5;
constexpr int kStrongOffset = 25;
// An image of at most 12 rows or 4 columns is all frame: its finger map is cleared completely, so
// both bright maps come out empty and the contrast is 0.
constexpr int kFrameRows = 6, kFrameCols = 2;

// Shape-filter limits of the types 9 to 11 method: minimum area, span, edge pixels.
struct region_limits {
  uint32_t minArea, span, edge;
};

// Block-variance method: 9 x 9 windows.
constexpr int kWin = 9;
constexpr uint32_t kValidAbove = 648000;       // 81 * 80 * 100: block sample variance above 100
constexpr float kVarianceScale = 1.543209946e-4f;  // 1 / (81 * 80)
constexpr int kBlock = 8;
// Each edge belongs to its own bin: a variance of 250 passes 30, 100 and 200, lands in bin 2 and
// weighs 3. Keep the two tables parallel.
constexpr float kBinEdges[10] = {30, 100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
constexpr int kBinWeights[10] = {1, 2, 3, 4, 4, 5, 5, 8, 8, 10};

// The bin of a block variance, or -1 below the first edge.
int variance_bin(float bv) {
  int bin = -1;
  // The scan has no early exit and keeps the last edge passed, which is the right bin only while
  // the edges ascend.
  for (int e = 0; e < 10; ++e)
    if (bv >= kBinEdges[e]) bin = e;
  return bin;
}

// The pad of the block-variance method on one side: 4 plus half the step to
// the next multiple of 4 beyond size + 3.
int block_pad(int size) { return ((((size + 4) & ~3) - size) >> 1) + 4; }

// The cond of the block-variance method: the weighted bin counts of the
// 8 x 8 blocks over the pixels set in the bitmap.
uint32_t block_cond(const uint8_t* image, int w, int h, const uint8_t* bits, int area) {
  // Pixels right of or below the last whole block are ignored. The caller must pass an area of 1
  // to 100, because it is a divisor below.
  const int bh = h / kBlock, bw = w / kBlock;
  if (bh == 0 || bw == 0) return 0;
  uint16_t bins[10] = {};
  for (int by = 0; by < bh; ++by)
    for (int bx = 0; bx < bw; ++bx) {
      uint32_t k = 0, s = 0, ss = 0;
      for (int r = 0; r < kBlock; ++r)
        for (int c = 0; c < kBlock; ++c) {
          const int32_t i = (by * kBlock + r) * w + bx * kBlock + c;
          if (!SxBitmapTest(bits, i)) continue;
          ++k;
          s += image[i];
          ss += static_cast<uint32_t>(image[i]) * image[i];
        }
      if (k == 0) continue;
      // This is k squared times the variance of the block's masked pixels, so it cannot go below 0
      // and wrap. With 32 pixels of 100 and 32 of 120 it is 409600; divided by 4096 that gives
      // 100, which is bin 1.
      const uint32_t num = ss * k - s * s;  // at most 64 * 64 * 255^2
      const int bin = variance_bin(static_cast<float>(num) / static_cast<float>(k * k));
      if (bin >= 0) ++bins[bin];
    }
  int32_t weighted = 0;
  for (int b = 0; b < 10; ++b) weighted += bins[b] * kBinWeights[b];
  // Dividing by d scales the mean block weight by the area: 64 blocks at area 50 give d = 128, and
  // a weighted sum of 256 then gives 20. As area is at most 100, d is at least the block count,
  // which keeps the result within 100.
  const int32_t d = (bh * bw * 100) / area;
  if (d == 0) return 0;
  return static_cast<uint32_t>(SxTruncChecked(static_cast<float>(10 * weighted) / static_cast<float>(d)));
}

}  // namespace

// ===================== shared stages =====================

int SxQualityBrightMaps(const uint8_t* image, int width, int height, int frameRows, int frameCols, uint8_t* F,
                        uint8_t* A, uint8_t* B, int32_t* count) {
  const int32_t n = width * height;
  int32_t c = 0;
  for (int32_t i = 0; i < n; ++i) {
    F[i] = image[i] < kBackground ? 1 : 0;
    c += F[i];
  }
  *count = c;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (y < frameRows || y >= height - frameRows || x < frameCols || x >= width - frameCols) F[y * width + x] = 0;

  SxWorkBlock<uint8_t> meanBlock(n);
  uint8_t* mean = meanBlock.get();
  if (mean == nullptr) return -3;
  // One mean serves both bright maps.
  if (SxBoxMean_u8(image, height, width, kMeanWindow, mean, 1) != 0) return -3;
  for (int32_t i = 0; i < n; ++i) {
    const bool in = F[i] != 0;
    // The sums are formed in int, so a high mean cannot wrap past 255. B is a subset of A because
    // its offset is larger; with a mean of 100, A starts at 105 and B at 125.
    A[i] = (in && image[i] >= mean[i] + kBrightOffset) ? 1 : 0;
    B[i] = (in && image[i] >= mean[i] + kStrongOffset) ? 1 : 0;
  }
  return 0;
}

int SxQualityCloseFinger(uint8_t* F, int width, int height) {
  // Both steps work in place and their order matters: dilating first fills small gaps that the
  // erosion would otherwise widen. If the erosion fails, F already holds the dilated map.
  if (SxDilate_u8(F, height, width, 0, 2, 2, F) != 0) return -3;
  if (SxErode_u8(F, height, width, 0, 5, 5, F) != 0) return -3;
  return 0;
}

int32_t SxQualityBase(int32_t count, int32_t bright) {
  // The 35 % floor keeps a finger with few bright pixels from scoring high on a tiny denominator:
  // of 1000 finger pixels, 200 bright ones give 350, while 400 give 400.
  const float t = 0.35f * static_cast<float>(count);
  return t > static_cast<float>(bright) ? SxTruncChecked(t) : bright;
}

// ===================== types 9 to 11 =====================

int SxImgQuality_Type9To11(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                           uint8_t* pContrast, uint8_t* pCond, uint8_t* mask) {
  const int w = width, h = height;
  const int32_t n = w * h;
  if (image == nullptr || pArea == nullptr || pQuality == nullptr || pContrast == nullptr || pCond == nullptr ||
      n > SX_QUALITY_MAX_PIXELS)
    return -1;
  SxWorkBlock<uint8_t> mapF(n), mapA(n), mapB(n), mapK(n), mapS(n);
  const SxValidBitmap bitmap(mask, n);
  uint8_t *F = mapF.get(), *A = mapA.get(), *B = mapB.get(), *K = mapK.get(), *S = mapS.get();
  uint8_t* bits = bitmap.get();
  if (F == nullptr || A == nullptr || B == nullptr || K == nullptr || S == nullptr || bits == nullptr) return -2;

  int32_t count = 0;
  if (SxQualityBrightMaps(image, w, h, kFrameRows, kFrameCols, F, A, B, &count) != 0) return -3;
  // The contrast is the strongly bright share of the bright pixels, so 100 of 400 give 25. A and B
  // were cut to the finger map before it is closed, and closing does not change them.
  const uint8_t contrast = static_cast<uint8_t>(SxPercentOf(SxCountSet(B, n), SxCountSet(A, n)));
  *pContrast = contrast;
  if (SxQualityCloseFinger(F, w, h) != 0) return -3;

  const uint16_t type = gQualitySensorType;
  if (type == 9 || type == 10 || type == 11) {
    const region_limits lim = type == 11 ? region_limits{40, 10, 25} : region_limits{50, 20, 30};
    if (SxFilterRegionsByShape_u16(A, h, w, lim.minArea, lim.span, lim.edge, K, S) != 0) return -3;
  }
  // The counts use the closed map, so bright pixels outside it drop out here although they counted
  // for the contrast.
  const int32_t c2 = SxCountBoth(F, A, n), k = SxCountBoth(F, K, n), s = SxCountBoth(F, S, n);

  const int32_t base = SxQualityBase(count, c2);
  int32_t q0 = 0, cond = 0;
  if (static_cast<uint16_t>(base) != 0) {
    // The added 1 holds the ratio just below the full share. With base 400, k = 300 and s = 200
    // give q0 = 74 and cond = 49; a contrast of 25 then makes the mean 49, which is raised to a
    // final quality of 64.
    q0 = (k * 100) / (base + 1);
    cond = (s * 100) / (base + 1);
  }
  *pArea = static_cast<uint8_t>(n == 0 ? 0 : (count * 100) / n);
  *pCond = static_cast<uint8_t>(cond);
  *pQuality = static_cast<uint8_t>(SxQualityFinal(q0, contrast, cond));
  // Bits are only added, so a bitmap passed in must arrive cleared.
  for (int32_t i = 0; i < n; ++i)
    if (F[i] != 0) SxBitmapSet(bits, i);
  return 0;
}

// ===================== every other type =====================

int SxImgQuality_Other(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                       uint8_t* pCond, uint8_t* mask) {
  const int w = width, h = height;
  const int32_t n = w * h;
  if (image == nullptr || pArea == nullptr || pQuality == nullptr || pCond == nullptr || n > SX_QUALITY_MAX_PIXELS) {
    SX_LOGE_CHECK("input error, ret = %d", -1);
    return -1;
  }
  const SxValidBitmap bitmap(mask, n);
  uint8_t* bits = bitmap.get();
  if (bits == nullptr) {
    SX_LOGE_CHECK("malloc error, ret = %d", -1);
    return -1;
  }
  // The pads run from 4 to 6: a width of 10 gets 5 and a width of 12 gets 6. The last window
  // reaches padded column w + 7, so each side needs at least 4.
  const int padCols = block_pad(w), padRows = block_pad(h);
  const int pw = w + 2 * padCols, ph = h + 2 * padRows;
  const int32_t padded = pw * ph;
  SxWorkBlock<uint8_t> pBlock(padded);
  SxWorkBlock<uint32_t> qBlock(padded), vBlock(n), colPBlock(pw), colQBlock(pw);
  uint8_t* P = pBlock.get();
  uint32_t *Q = qBlock.get(), *V = vBlock.get(), *colP = colPBlock.get(), *colQ = colQBlock.get();
  if (P == nullptr || Q == nullptr || V == nullptr || colP == nullptr || colQ == nullptr) {
    SX_LOGE_CHECK("malloc error, ret = %d", -2);
    return -2;
  }
  const int rc = SxMirrorFill_u8(image, h, w, padRows, padCols, P);
  if (rc != 0) {
    SX_LOGE_CHECK("SxMirrorFill_u8 error, ret = %d", rc);
    return rc;
  }
  // The factor 81 is built in here so that the window sum of Q can be compared directly with the
  // squared sum of P. Both peak at 81 * 81 * 255^2 = 426629025, which fits 32 bits.
  for (int32_t i = 0; i < padded; ++i) Q[i] = 81u * P[i] * P[i];

  // 9 x 9 window sums whose top-left corner is padded (x, y): column sums of
  // nine rows slide down, a nine-column window slides along them.
  for (int j = 0; j < pw; ++j)
    for (int i = 0; i < kWin; ++i) {
      // The first nine rows are added onto the fresh blocks, which therefore have to start at
      // zero.
      colP[j] += P[i * pw + j];
      colQ[j] += Q[i * pw + j];
    }
  for (int y = 0; y < h; ++y) {
    if (y > 0)
      for (int j = 0; j < pw; ++j) {
        // A negative difference wraps in unsigned arithmetic, and the addition wraps it back, so
        // the column sum stays exact.
        colP[j] += P[(y + kWin - 1) * pw + j] - P[(y - 1) * pw + j];
        colQ[j] += Q[(y + kWin - 1) * pw + j] - Q[(y - 1) * pw + j];
      }
    uint32_t s1 = 0, s2 = 0;
    for (int j = 0; j < kWin; ++j) {
      s1 += colP[j];
      s2 += colQ[j];
    }
    for (int x = 0; x < w; ++x) {
      if (x > 0) {
        s1 += colP[x + kWin - 1] - colP[x - 1];
        s2 += colQ[x + kWin - 1] - colQ[x - 1];
      }
      V[y * w + x] = s2 - s1 * s1;  // 81 sum p^2 - (sum p)^2, never negative
    }
  }

  int32_t valid = 0;
  float sum = 0.0f, sumSq = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    if (V[i] <= kValidAbove) continue;
    // block_cond reads these bits later, so stale bits in the caller's mask would change the cond
    // as well as the mask.
    SxBitmapSet(bits, i);
    ++valid;
    const float s = static_cast<float>(V[i]) * kVarianceScale;
    sum += s;
    sumSq += s * s;
  }
  const int32_t area = valid == 0 ? 0 : (valid * 100) / n;
  *pArea = static_cast<uint8_t>(area);
  *pCond = 0;
  *pQuality = 0;
  // Fewer than 1 % valid pixels truncate to area 0 and end here as a success with zero results,
  // though their bits stay set. Going on would divide by area in block_cond, and by a zero sum
  // when no pixel is valid.
  if (area == 0) return 0;

  // Coefficient of variation of s over all pixels; rounding can take the
  // variance term just below 0.
  const float N = static_cast<float>(n);
  // Pixels that are not valid enter as s = 0, since N is the whole image; a patchy valid area
  // therefore raises the variation and lowers the quality.
  float spread = sumSq * N - sum * sum;
  if (spread < 0.0f) spread = 0.0f;
  const float cv = std::sqrt(spread * N / ((N - 1.0f) * (sum * sum)));
  // An even image scores highest: a cv of 0 gives 100, 1 gives 50 and 3 gives 25.
  const uint32_t qA = static_cast<uint32_t>(SxTruncChecked(100.0f / (cv + 1.0f)));

  const uint32_t cond = block_cond(image, w, h, bits, area);
  // The cond counts most at 50 and falls off to both sides, so 30 and 70 both give 30. With qA =
  // 50 the quality is then 45 + 6 = 51.
  const uint32_t m = cond > 50 ? 100 - cond : cond;
  *pCond = static_cast<uint8_t>(cond);
  *pQuality = static_cast<uint8_t>(SxTruncChecked(0.9 * qA + 0.1 * (2.0 * m)));
  return 0;
}

// ===================== dispatch and areas =====================

int SxCalcImgQuality(const uint8_t* image, uint16_t width, uint16_t height, uint8_t* pArea, uint8_t* pQuality,
                     uint8_t* pCond, uint8_t* pContrast, uint8_t* mask) {
  // The outputs written depend on the type: types 9 to 11 leave the caller's mask untouched, and
  // the others leave *pContrast untouched.
  const uint16_t type = gQualitySensorType;
  if (type == 9 || type == 10 || type == 11)
    return SxImgQuality_Type9To11(image, width, height, pArea, pQuality, pContrast, pCond, nullptr);
  return SxImgQuality_Other(image, width, height, pArea, pQuality, pCond, mask);
}

int SxCalcFingerArea(const uint8_t* image, uint16_t width, uint16_t height) {
  if (image == nullptr || width == 0 || height == 0) return -1;
  // Counting in 64 bits keeps count * 100 exact for the largest 16-bit dimensions.
  const int64_t n = static_cast<int64_t>(width) * height;
  int64_t count = 0;
  for (int64_t i = 0; i < n; ++i) count += image[i] < kBackground ? 1 : 0;
  return static_cast<int>((count * 100) / n);
}

// Percentage of pixels from 11 to 243, truncated, so very dark pixels are left out as well as
// bright ones. An image without pixels gives 0 here, where SxCalcFingerArea gives -1.
int SxCalcPhyArea(const uint8_t* image, uint16_t width, uint16_t height) {
  if (image == nullptr) return -1;
  const uint64_t n = static_cast<uint64_t>(width) * height;
  if (n == 0) return 0;
  uint64_t count = 0;
  for (uint64_t i = 0; i < n; ++i) count += (image[i] > 10 && image[i] < 244) ? 1 : 0;
  return static_cast<int>((count * 100) / n);
}
