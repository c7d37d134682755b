// Binary template images and their agreement: both generators and the three
// agreement counts against references written from their definitions, the
// bit layout and word counts of the template sizes, bad input, and images
// of the fingerprint generator under their true alignment.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "SxImgProc.h"
#include "SxMatchCheck.h"
#include "image_filters.h"
#include "match_kit.h"
#include "sim/fingergen/fingergen.h"

namespace {

using matchkit::error;
using matchkit::record;
using primkit::image;
using primkit::lib_log_capture;
using primkit::rng;

class BinImage : public matchkit::match_test {};

// ---------- images ----------

// An ST_Image holding pixels (rows padded to the row step).
struct st_image {
  // Owned by this struct. It stays null when SxCreateImage fails, which the tests do not check
  // before passing it on.
  ST_Image* img = nullptr;
  // Pixels are copied only for DEPTH_8U. With another depth the image has its size but no pixels
  // from px, which is enough for a test that expects the depth to be refused.
  explicit st_image(const image<uint8_t>& px, int depth = DEPTH_8U) {
    // ST_Size takes rows first, then columns, the reverse of the w, h order used by the filters
    // below.
    const ST_Size size{px.rows, px.cols};
    img = SxCreateImage(&size, depth);
    if (img == nullptr || depth != DEPTH_8U) return;
    // One copy per row, because rowStep may exceed the column count; a single block copy would
    // shear the picture whenever rows are padded.
    for (int y = 0; y < px.rows; ++y)
      std::memcpy(img->imageData + static_cast<size_t>(y) * img->rowStep, &px.at(y, 0), static_cast<size_t>(px.cols));
  }
  ~st_image() { SxReleaseImage(&img); }
  // A copy would share img, and both destructors would then release the same image.
  st_image(const st_image&) = delete;
  st_image& operator=(const st_image&) = delete;
};

image<uint8_t> noise_image(uint64_t seed, int rows, int cols) {
  rng g(seed);
  image<uint8_t> im(rows, cols);
  for (auto& p : im.px) p = static_cast<uint8_t>(g.uniform(0, 255));
  return im;
}

// A ridge-like grating with noise.
image<uint8_t> grating(uint64_t seed, int rows, int cols, double angle, double period) {
  rng g(seed);
  image<uint8_t> im(rows, cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // The pixel's distance along the direction angle, turned into a phase that advances by one
      // full turn every period pixels.
      const double t = (x * std::cos(angle) + y * std::sin(angle)) * 2 * M_PI / period;
      // The wave spans 38 to 218 and the noise adds at most 20 either way, so values stay within
      // 18 to 238; the clamp only guards the cast to a byte.
      im.at(y, x) = static_cast<uint8_t>(std::clamp(128 + 90 * std::sin(t) + (g.unit() - 0.5) * 40, 0.0, 255.0));
    }
  return im;
}

// ---------- references ----------

int reflect(int p, int n) {
  while (p < 0 || p >= n) p = p < 0 ? -p - 1 : 2 * n - p - 1;
  // Mirrors with the edge pixel repeated: -1 gives 0, -2 gives 1, n gives n - 1. One reflection
  // may land outside on the other side when n is small, hence the loop: for n = 1, p = 5 runs
  // through -4, 3, -2 and 1 to 0.
  return p;
}

// The pixel count is cut to 16 bits before it is rounded up to whole words. 52 x 52 = 2704 gives
// 2767 / 64 = 43, while 300 x 220 = 66000 wraps to 464 and gives 8.
uint16_t word_count(int w, int h) { return static_cast<uint16_t>((((w * h) & 0xFFFF) + 63) / 64); }

// The bits of the local-normalisation generator by their definition.
std::vector<uint64_t> ref_gen_bin(const image<uint8_t>& I, std::vector<uint64_t> bits) {
  const int w = I.cols, h = I.rows;
  // Weights of a symmetric five-tap blur: outer, inner, centre. Twice g0 plus twice g1 plus g2 is
  // 1 to within rounding, so the blur keeps the brightness level.
  const float g0 = 0.021929648f, g1 = 0.22851212f, g2 = 0.49911636f;
  // Reads the source with mirrored coordinates, so the passes below can step outside the image
  // without bounds checks.
  const auto P = [&](int y, int x) { return static_cast<int>(I.at(reflect(y, h), reflect(x, w))); };
  // Horizontal pass over the padded rows -2 .. h + 1, then vertical.
  std::vector<float> T(static_cast<size_t>(h + 4) * w), S(static_cast<size_t>(h) * w);
  for (int r = -2; r < h + 2; ++r)
    for (int x = 0; x < w; ++x) {
      // The order of the additions matters: each single-precision step rounds, and a pixel close
      // to the 0.5 threshold could flip its bit if the terms were summed differently. The
      // neighbours are paired as integers here, but as floats in the vertical pass.
      float t = g2 * static_cast<float>(P(r, x));
      t = t + g0 * static_cast<float>(P(r, x - 2) + P(r, x + 2));
      t = t + g1 * static_cast<float>(P(r, x - 1) + P(r, x + 1));
      // Rows start at -2, so row r is stored at r + 2; Tat below undoes the same shift.
      T[static_cast<size_t>(r + 2) * w + x] = t;
    }
  const auto Tat = [&](int y, int x) { return T[static_cast<size_t>(y + 2) * w + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float s = g2 * Tat(y, x);
      s = s + g0 * (Tat(y - 2, x) + Tat(y + 2, x));
      s = s + g1 * (Tat(y - 1, x) + Tat(y + 1, x));
      S[static_cast<size_t>(y) * w + x] = s;
    }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      // The range of the blurred values over the 11 x 11 neighbourhood, mirrored at the borders so
      // that each pixel sees a full window.
      float lo = INFINITY, hi = -INFINITY;
      for (int dy = -5; dy <= 5; ++dy)
        for (int dx = -5; dx <= 5; ++dx) {
          const float v = S[static_cast<size_t>(reflect(y + dy, h)) * w + reflect(x + dx, w)];
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      // In a flat window hi equals lo and this is 0 / 0, a NaN. The comparison with 0.5 is then
      // false, so the bit is cleared; FlatAreasGiveClearedBits relies on this.
      const float n = (S[static_cast<size_t>(y) * w + x] - lo) / (hi - lo);
      // Row-major pixel index, cut to 16 bits like the count in word_count. Pixel 70 lands in word
      // 1, bit 6, counting from the lowest bit.
      const uint32_t i = static_cast<uint16_t>(y * w + x);
      if (n > 0.5f)
        bits[i / 64] |= uint64_t{1} << (i % 64);
      else
        bits[i / 64] &= ~(uint64_t{1} << (i % 64));
    }
  // Each pixel's bit was either set or cleared, while bits past the last pixel keep what the
  // caller passed in.
  return bits;
}

// The small-sensor bits from the two filters it names.
std::vector<uint64_t> ref_gen_small(const image<uint8_t>& I) {
  const int w = I.cols, h = I.rows;
  std::vector<uint8_t> med(I.size()), mark(I.size());
  // The filters are the library's own, so this reference checks how the generator chains and packs
  // them, not the filters themselves.
  EXPECT_EQ(SxMedianFilter_u8(I.data(), w, h, 1, med.data()), 0);
  EXPECT_EQ(SxLocalThreshold_u8(med.data(), w, h, 1, 5, 0.1f, mark.data()), 0);
  // Starts from zeroed words and only sets bits, so unlike ref_gen_bin the tail beyond the image
  // is always zero.
  std::vector<uint64_t> bits(word_count(w, h), 0);
  for (size_t i = 0; i < mark.size(); ++i)
    if (mark[i]) bits[i / 64] |= uint64_t{1} << (i % 64);
  return bits;
}

bool bit(const std::vector<uint64_t>& b, uint32_t i) { return (b[i / 64] >> (i % 64)) & 1; }
// Masks are packed in bytes and images in 64-bit words, both lowest bit first and both indexed by
// y * w + x.
bool mbit(const std::vector<uint8_t>& m, uint32_t i) { return (m[i / 8] >> (i % 8)) & 1; }

// A valid mask of w x h pixels with each pixel set with probability share.
std::vector<uint8_t> random_mask(uint64_t seed, int w, int h, double share) {
  rng g(seed);
  // One byte more than w * h / 8, so a pixel count that is not a multiple of 8 still fits: 50 x 50
  // = 2500 needs 313 bytes, where the division gives 312.
  std::vector<uint8_t> m(static_cast<size_t>(w * h) / 8 + 1, 0);
  for (int i = 0; i < w * h; ++i)
    if (g.unit() < share) m[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  return m;
}
// A share of 2.0 lies above every value unit() gives, so each pixel is set whatever the seed.
std::vector<uint8_t> full_mask(int w, int h) { return random_mask(0, w, h, 2.0); }

// Whole words are random, including the bits beyond the image; a count that read past the last
// pixel would pick up noise.
std::vector<uint64_t> random_bits(uint64_t seed, int w, int h) {
  rng g(seed);
  std::vector<uint64_t> b(word_count(w, h));
  for (auto& v : b) v = g.next();
  return b;
}

// What an agreement call hands back. overlap[0] is the number of compared pixels, [1] to [4] the
// agreeing pixels in four consecutive parts of them, and [5] the pixels mapped inside the border,
// which only the whole count adds to. result is the sum of the four parts.
struct counts {
  int result;
  uint16_t overlap[6];
};

// The agreement counts by their definition; the mapping tables are built by
// repeated addition as the counts define them.
counts ref_agreement(bool rect, const std::vector<uint64_t>& rb, const std::vector<uint64_t>& tb,
                     const std::vector<uint8_t>& rv, const std::vector<uint8_t>& tv, const float* m, int w, int h,
                     int border, bool ignore, uint16_t start5) {
  // Each table is indexed by x in one mapping and by y in the other, so both need the longer side.
  const int n = std::max(w, h);
  std::vector<float> X(n, 0), Y(n, 0);
  // Multiples of m[0] and m[1] built by repeated addition, whose rounding errors build up with k.
  // Writing k * m[0] instead could round some mapped coordinates to a neighbouring pixel and break
  // the exact comparison.
  for (int k = 1; k < n; ++k) X[k] = X[k - 1] + m[0], Y[k] = Y[k - 1] + m[1];
  // Rounds halves away from zero: 2.5 becomes 3 and -2.5 becomes -3. The plain cast would truncate
  // toward zero and pull slightly negative coordinates into the image.
  const auto rnd = [](float v) { return static_cast<int>(v >= 0 ? v + 0.5f : v - 0.5f); };
  const auto mapx = [&](int x, int y) { return rnd(X[x] + Y[y] + m[2]); };
  // Only m[0], m[1], m[2] and m[5] are read. The second row is taken as -m[1], m[0], so the result
  // is right only for a rotation with a shift, not for a general affine matrix.
  const auto mapy = [&](int x, int y) { return rnd(X[y] - Y[x] + m[5]); };
  // One entry per compared pixel in row-major order; the order decides which quarter an agreement
  // is counted in.
  std::vector<int> agree;
  counts c{0, {0, 0, 0, 0, 0, start5}};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int xm = mapx(x, y), ym = mapy(x, y);
      const uint32_t ti = static_cast<uint32_t>(y * w + x);
      if (!(xm >= border && xm < w - border && ym >= border && ym < h - border)) continue;
      // Counted before the masks are looked at, so overlap[5] includes invalid pixels.
      if (!rect) c.overlap[5]++;
      const uint32_t ri = static_cast<uint32_t>(ym * w + xm);
      // The template mask is read at the pixel itself and the reference mask at the mapped
      // position; both must be set.
      if (!ignore && (!mbit(tv, ti) || !mbit(rv, ri))) continue;
      if (!rect) {
        agree.push_back(bit(tb, ti) == bit(rb, ri));
        continue;
      }
      // The rect variant votes over the 3 x 3 neighbourhood. Neighbours must lie inside both
      // images and be valid in both masks, even when ignore is set, but the border does not apply
      // to them.
      int counted = 0, agreed = 0;
      for (int yy = y - 1; yy <= y + 1; ++yy)
        for (int xx = x - 1; xx <= x + 1; ++xx) {
          if (yy < 0 || xx < 0 || yy >= h || xx >= w) continue;
          const uint32_t ni = static_cast<uint32_t>(yy * w + xx);
          if (!mbit(tv, ni)) continue;
          const int nx = mapx(xx, yy), ny = mapy(xx, yy);
          if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
          const uint32_t nr = static_cast<uint32_t>(ny * w + nx);
          if (!mbit(rv, nr)) continue;
          ++counted;
          agreed += bit(tb, ni) == bit(rb, nr);
        }
      // At least three quarters of the counted neighbours must agree: 7 of 9, 3 of 4. With none
      // counted the pixel does not agree, yet it still enters the total.
      agree.push_back(counted >= 1 && agreed >= 0.75f * counted);
    }
  const int total = static_cast<int>(agree.size());
  c.overlap[0] = static_cast<uint16_t>(total);
  // Integer division leaves the remainder to the later parts. For 7 pixels q is 1 and half is 3,
  // so the bounds are 0, 1, 3, 4, 7 and the parts hold 1, 2, 1 and 3.
  const int q = total / 4, half = total / 2;
  const int bounds[5] = {0, q, half, half + q, total};
  for (int p = 0; p < 4; ++p) {
    int s = 0;
    for (int i = bounds[p]; i < bounds[p + 1]; ++i) s += agree[i];
    c.overlap[1 + p] = static_cast<uint16_t>(s);
    c.result += s;
  }
  return c;
}

counts run_agreement(bool rect, const std::vector<uint64_t>& rb, const std::vector<uint64_t>& tb,
                     const std::vector<uint8_t>& rv, const std::vector<uint8_t>& tv, const float* m, int w, int h,
                     int border, bool ignore, uint16_t start5) {
  // The first five counts start from a pattern, so a count the function failed to write would show
  // up. The sixth starts from start5, because the function adds to it.
  counts c{0, {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA, start5}};
  const uint16_t wn = word_count(w, h), hh = static_cast<uint16_t>(h), ww = static_cast<uint16_t>(w);
  // Both variants share one signature: reference bits and mask come first in each pair, and m maps
  // template pixels into the reference.
  c.result = (rect ? SxGetUniformRegSizeAllInRect : SxGetUniformRegSizeAll)(
      rb.data(), tb.data(), rv.data(), tv.data(), m, &wn, &hh, &ww, c.overlap, border, ignore ? 1 : 0);
  return c;
}

void expect_counts(const counts& got, const counts& want) {
  EXPECT_EQ(got.result, want.result);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(got.overlap[i], want.overlap[i]) << "overLapSize[" << i << "]";
}

// ---------- the generators ----------

TEST_F(BinImage, LocalNormalisationBitsAgreeWithTheDefinition) {
  struct size {
    int w, h;
    uint16_t words;
  };
  // The template sizes, and small and odd ones whose mirror reaches far.
  const size sizes[] = {{96, 96, 144}, {56, 56, 49}, {52, 52, 43}, {50, 50, 40}, {64, 80, 80},
                        {7, 3, 1},     {1, 1, 1},    {13, 9, 2}};
  for (const size& s : sizes)
    for (uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(s.w) + " x " + std::to_string(s.h) + " seed " + std::to_string(seed));
      // Noise gives bits with no structure and the grating gives smooth ridges, so the threshold
      // is tried on both.
      const image<uint8_t> px = seed == 1 ? noise_image(seed, s.h, s.w) : grating(seed, s.h, s.w, 0.6, 9);
      st_image im(px);
      // A caller's array pre-filled with a pattern: bits beyond the image
      // keep it.
      std::vector<uint64_t> bits(s.words + 1, 0x5A5A5A5A5A5A5A5Aull);
      // A non-null pointer makes the generator write into this array; a null one makes it
      // allocate, as the next test shows.
      uint64_t* p = bits.data();
      uint16_t words = 0;
      SxGenBinImg(im.img, &p, &words);
      EXPECT_EQ(words, s.words);
      EXPECT_EQ(p, bits.data());
      const auto want = ref_gen_bin(px, std::vector<uint64_t>(bits.begin(), bits.begin() + s.words));
      EXPECT_EQ(std::vector<uint64_t>(bits.begin(), bits.begin() + s.words), want);
      // The spare word after the last one still holds the pattern, so nothing was written past the
      // reported count.
      EXPECT_EQ(bits[s.words], 0x5A5A5A5A5A5A5A5Aull);
    }
}

TEST_F(BinImage, GeneratorAllocatesTheArrayWhenAsked) {
  const image<uint8_t> px = grating(4, 52, 52, 1.1, 8);
  st_image im(px);
  uint64_t* p = nullptr;
  uint16_t words = 0;
  SxGenBinImg(im.img, &p, &words);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(words, 43);
  // Copied out because the array is released before the test ends.
  const std::vector<uint64_t> got(p, p + words);
  // 52 x 52 writes bits 0..15 of word 42; the fresh array is zero beyond.
  EXPECT_EQ(got[42] >> 16, 0u);
  EXPECT_EQ(got, ref_gen_bin(px, std::vector<uint64_t>(43, 0)));
  // Releasing also nulls the caller's pointer, which makes the second release below harmless.
  EXPECT_EQ(SxReleaseBinImg(&p), 0);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(SxReleaseBinImg(&p), 0);
  EXPECT_EQ(SxReleaseBinImg(nullptr), 0);
}

TEST_F(BinImage, FlatAreasGiveClearedBits) {
  // Constant everywhere: every window is flat, every bit clear.
  st_image flat(image<uint8_t>(40, 40, 77));
  // All bits start set, so a zero afterwards proves that the generator cleared it.
  std::vector<uint64_t> bits(25, ~uint64_t{0});
  uint64_t* p = bits.data();
  uint16_t words = 0;
  SxGenBinImg(flat.img, &p, &words);
  EXPECT_EQ(words, 25);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(bits[i], 0u) << i;
  // A flat 11 x 11 neighbourhood inside a textured image clears its centre.
  image<uint8_t> px = noise_image(9, 40, 40);
  for (int y = 10; y < 30; ++y)
    for (int x = 10; x < 30; ++x) px.at(y, x) = 200;
  st_image im(px);
  SxGenBinImg(im.img, &p, &words);
  // The flat block covers 10 to 29. A centre from 17 to 22 has a window reaching 12 to 27, and the
  // blur reads two pixels further, 10 to 29, so this is the largest square whose windows see flat
  // pixels only.
  for (int y = 17; y < 23; ++y)
    for (int x = 17; x < 23; ++x) EXPECT_FALSE(bit(bits, static_cast<uint32_t>(y * 40 + x))) << x << "," << y;
}

TEST_F(BinImage, GeneratorFailuresLeaveTheArrayAndNameTheirSteps) {
  const image<uint8_t> px = noise_image(5, 20, 20);
  st_image wrong(px, DEPTH_32F);
  // 20 x 20 = 400 pixels need 7 words.
  std::vector<uint64_t> bits(7, 0x1234);
  uint64_t* p = bits.data();
  uint16_t words = 0;
  {
    lib_log_capture cap(1);
    SxGenBinImg(wrong.img, &p, &words);
    // The word count is reported although the generator failed, so a non-zero count alone does not
    // mean success.
    EXPECT_EQ(words, 7);
    // The records run from the innermost step outward, since each caller logs after its callee has
    // returned an error.
    EXPECT_EQ(matchkit::records(cap),
              (std::vector<record>{error("SxImgBoundFill_8u", "SxImgBoundFill_8u...DEPTH_8U != pSrc->depth"),
                                   error("SxGaussImg", "SxGaussImg...SxImgBoundFill_8u != 0"),
                                   error("SxGenBinImg", "SxGenBinImg...SxGaussImg != 0")}));
  }
  EXPECT_EQ(bits, std::vector<uint64_t>(7, 0x1234));
  // Every allocation failure: nothing handed over, nothing left behind.
  st_image im(px);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    uint64_t* q = nullptr;
    uint16_t n = 0;
    SxGenBinImg(im.img, &q, &n);
    // The generator returns no status, so a pointer still null is how failure is seen here.
    const bool ok = q != nullptr;
    SxReleaseBinImg(&q);
    return ok;
  }));
  // Each step's failure is named through to the generator.
  const auto failing = [&](uint64_t nth) {
    lib_log_capture cap(1);
    uint64_t* q = bits.data();
    uint16_t n = 0;
    // Makes the nth allocation from here on fail; the call with 0 afterwards switches this off so
    // that later steps run normally.
    trusty::host::heap_fail_nth(nth);
    SxGenBinImg(im.img, &q, &n);
    trusty::host::heap_fail_nth(0);
    std::vector<std::string> out;
    // The allocator's own records are dropped, leaving just the chain of steps that name the
    // failure.
    for (const auto& r : matchkit::records(cap))
      if (r.func != "SxSafeAlloc") out.push_back(r.func + ": " + r.message);
    return out;
  };
  using v = std::vector<std::string>;
  // The numbers 1, 3 and 7 follow the order of allocations inside the generator. Adding, removing
  // or moving an allocation there shifts which step fails, and these expectations must move with
  // it.
  EXPECT_EQ(failing(1), (v{"SxGenConvMask: SxGenConvMask...pTemp == NULL", "SxGaussImg: SxGaussImg...SxGenConvMask != 0",
                           "SxGenBinImg: SxGenBinImg...SxGaussImg != 0"}));
  EXPECT_EQ(failing(3), (v{"SxGenConvImg: SxGenConvImg...pDstTemp == NULL", "SxGaussImg: SxGaussImg...SxGenConvImg != 0",
                           "SxGenBinImg: SxGenBinImg...SxGaussImg != 0"}));
  EXPECT_EQ(failing(7), (v{"SxQuantiImg: SxGaussImg...pBuffMax == NULL", "SxGenBinImg: SxGenBinImg...SxQuantiImg != 0"}));
  // All three failures happen before any bit is written, so the caller's array keeps its content.
  EXPECT_EQ(bits, std::vector<uint64_t>(7, 0x1234));
  lib_log_capture cap(1);
  SxGenBinImg(nullptr, &p, &words);
  SxGenBinImg(im.img, nullptr, &words);
  EXPECT_EQ(matchkit::records(cap), std::vector<record>(2, error("SxGenBinImg", "SxGenBinImg...input error")));
}

TEST_F(BinImage, ImagesBeyondSixteenBitIndicesStopAtTheFirstOutsideBit) {
  // 300 x 220 = 66000 pixels: P = 464, eight words; pixel 512 is the first
  // whose index lies beyond them.
  st_image im(noise_image(3, 220, 300));
  // Exactly as many words as the wrapped count reports. Pixel 512 is row 1, column 212, so the
  // generator gets through the first row before it stops.
  std::vector<uint64_t> bits(8, 0);
  uint64_t* p = bits.data();
  uint16_t words = 0;
  lib_log_capture cap(1);
  SxGenBinImg(im.img, &p, &words);
  EXPECT_EQ(words, 8);
  EXPECT_EQ(matchkit::records(cap),
            (std::vector<record>{error("SxSetBitValue", "SxSetBitValue...!pArr || index >= arrLen"),
                                 error("SxGenBinImg", "SxGenBinImg...SxSetBitValue != 0")}));
}

TEST_F(BinImage, SmallSensorBitsAgreeWithTheirFilters) {
  for (int side : {56, 52, 50}) {
    for (uint64_t seed : {1u, 2u}) {
      SCOPED_TRACE(std::to_string(side) + " seed " + std::to_string(seed));
      const image<uint8_t> px = seed == 1 ? noise_image(seed, side, side) : grating(seed, side, side, 2.0, 8);
      st_image im(px);
      // Starting from set bits shows the zeroing of the tail: 50 x 50 = 2500 uses only 4 bits of
      // word 39, and the other 60 must come back zero. 56 x 56 fills its 49 words exactly and has
      // no tail.
      std::vector<uint64_t> bits(word_count(side, side), ~uint64_t{0});
      uint64_t* p = bits.data();
      uint16_t words = 0;
      ASSERT_EQ(SxGenBinImgForSamllSensor(im.img, &p, &words), 0);
      EXPECT_EQ(words, word_count(side, side));
      // Bits beyond the image are zeroed here.
      EXPECT_EQ(bits, ref_gen_small(px));
    }
  }
  st_image im(grating(3, 56, 56, 0.3, 9));
  uint64_t* p = nullptr;
  uint16_t words = 0;
  ASSERT_EQ(SxGenBinImgForSamllSensor(im.img, &p, &words), 0);
  ASSERT_NE(p, nullptr);
  SxReleaseBinImg(&p);
}

TEST_F(BinImage, SmallSensorRefusalsAndFailures) {
  st_image big(noise_image(1, 200, 200));  // 40000 pixels: beyond a 16-bit count
  st_image im(noise_image(2, 50, 50));
  uint64_t* p = nullptr;
  uint16_t words = 0;
  {
    lib_log_capture cap(1);
    EXPECT_EQ(SxGenBinImgForSamllSensor(big.img, &p, &words), -1);
    EXPECT_EQ(SxGenBinImgForSamllSensor(nullptr, &p, &words), -1);
    EXPECT_EQ(SxGenBinImgForSamllSensor(im.img, &p, nullptr), -1);
    EXPECT_EQ(matchkit::records(cap),
              std::vector<record>(3, error("SxGenBinImgForSamllSensor", "SxGenBinImgForSamllSensor...input error")));
  }
  // A refused call neither allocates nor changes the pointer.
  EXPECT_EQ(p, nullptr);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    uint64_t* q = nullptr;
    uint16_t n = 0;
    const int rc = SxGenBinImgForSamllSensor(im.img, &q, &n);
    const bool ok = rc == 0 && q != nullptr;
    // Unlike SxGenBinImg this generator returns a status; a failed allocation must give -2 or -3,
    // not the -1 of bad input.
    EXPECT_TRUE(rc == 0 || rc == -2 || rc == -3) << rc;
    SxReleaseBinImg(&q);
    return ok;
  }));
}

// ---------- the agreement counts ----------

TEST_F(BinImage, IdenticalImagesUnderTheIdentityAgreeEverywhere) {
  const float id[6] = {1, 0, 0, 0, 1, 0};
  for (int side : {96, 56, 50}) {
    const auto b = random_bits(static_cast<uint64_t>(side), side, side);
    const auto m = full_mask(side, side);
    const int n = side * side;
    for (bool rect : {false, true}) {
      SCOPED_TRACE(std::to_string(side) + (rect ? " in rect" : " all"));
      const counts c = run_agreement(rect, b, b, m, m, id, side, side, 0, false, 0);
      EXPECT_EQ(c.result, n);
      EXPECT_EQ(c.overlap[0], n);
      EXPECT_EQ(c.overlap[1] + c.overlap[2] + c.overlap[3] + c.overlap[4], n);
      if (side == 96) {
        // 9216 compared pixels divide evenly into four parts of 2304.
        for (int q = 1; q <= 4; ++q) EXPECT_EQ(c.overlap[q], 2304);
      }
      EXPECT_EQ(c.overlap[5], rect ? 0 : n);
    }
    // Border 2 compares only the inner pixels.
    const counts inner = run_agreement(false, b, b, m, m, id, side, side, 2, false, 0);
    // A border of 2 drops two rows and columns on each side: 92 x 92 = 8464 pixels remain for side
    // 96.
    EXPECT_EQ(inner.result, (side - 4) * (side - 4));
    // Complementary images agree nowhere over the full overlap.
    std::vector<uint64_t> inv(b.size());
    for (size_t i = 0; i < b.size(); ++i) inv[i] = ~b[i];
    const counts none = run_agreement(false, b, inv, m, m, id, side, side, 0, false, 0);
    EXPECT_EQ(none.result, 0);
    // The overlap is still full: it counts compared pixels, not agreeing ones.
    EXPECT_EQ(none.overlap[0], n);
  }
}

TEST_F(BinImage, CountsAgreeWithTheDefinitionUnderRotations) {
  for (uint64_t seed = 1; seed <= 24; ++seed) {
    rng g(seed);
    const int w = seed % 3 == 0 ? 56 : 96, h = seed % 3 == 0 ? 56 : 96;
    const float th = static_cast<float>((g.unit() * 2 - 1) * 0.6);
    // A rotation of up to 0.6 radians with shifts of up to 20 pixels. The second row is the
    // negated sine and the cosine of the first, the form that ref_agreement assumes.
    const float m[6] = {std::cos(th), -std::sin(th), static_cast<float>((g.unit() * 2 - 1) * 20),
                        std::sin(th), std::cos(th), static_cast<float>((g.unit() * 2 - 1) * 20)};
    // Different factors give the two images and two masks their own random streams, so agreement
    // comes only by chance.
    const auto rb = random_bits(seed * 3, w, h), tb = random_bits(seed * 5, w, h);
    const auto rv = random_mask(seed * 7, w, h, 0.8), tv = random_mask(seed * 11, w, h, 0.8);
    const int border = seed % 2 ? 0 : 2;
    for (bool rect : {false, true})
      for (bool ignore : {false, true}) {
        SCOPED_TRACE("seed " + std::to_string(seed) + (rect ? " in rect" : " all") + (ignore ? " ignore" : ""));
        // Starting overlap[5] at 9 shows that the whole count adds to it and that the rect variant
        // leaves it alone.
        expect_counts(run_agreement(rect, rb, tb, rv, tv, m, w, h, border, ignore, 9),
                      ref_agreement(rect, rb, tb, rv, tv, m, w, h, border, ignore, 9));
      }
  }
}

TEST_F(BinImage, PartsOfTheComparisonOrderAndTheUnclearedCount) {
  // Seven compared pixels: the parts cover positions 0, 1..2, 3 and 4..6.
  const int w = 20, h = 20;
  std::vector<uint8_t> mask(w * h / 8 + 1, 0);
  // Pixel indices in ascending order, which is also the order of comparison, so each one's part is
  // known in advance.
  const int on[7] = {3, 25, 47, 100, 200, 301, 399};
  for (int i : on) mask[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
  const auto b = random_bits(1, w, h);
  const float id[6] = {1, 0, 0, 0, 1, 0};
  const counts c = run_agreement(false, b, b, mask, mask, id, w, h, 0, false, 1000);
  EXPECT_EQ(c.result, 7);
  EXPECT_EQ(c.overlap[0], 7);
  EXPECT_EQ(c.overlap[1], 1);
  EXPECT_EQ(c.overlap[2], 2);
  EXPECT_EQ(c.overlap[3], 1);
  EXPECT_EQ(c.overlap[4], 3);
  // All 400 pixels map inside, and the masks do not matter for this count, so it ends at 1400.
  EXPECT_EQ(c.overlap[5], 1000 + w * h);  // added to, never cleared
  // A shift that maps every pixel outside compares nothing.
  const float away[6] = {1, 0, 40, 0, 1, 0};
  // A shift of 40 sends columns 0 to 19 to 40 to 59, outside the 20-pixel width. With nothing
  // compared all counts are written as zero.
  const counts z = run_agreement(false, b, b, mask, mask, away, w, h, 0, false, 0);
  EXPECT_EQ(z.result, 0);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(z.overlap[i], 0) << i;
}

TEST_F(BinImage, AgreementRefusesBadInput) {
  const auto b = random_bits(1, 10, 10);
  const auto m = full_mask(10, 10);
  const float id[6] = {1, 0, 0, 0, 1, 0};
  // 10 x 10 = 100 pixels need two words, so wn is valid and each refusal below comes from the one
  // argument that was changed.
  const uint16_t side = 10, wn = 2, huge = 200;
  uint16_t ov[6] = {};
  lib_log_capture cap(1);
  EXPECT_EQ(SxGetUniformRegSizeAll(nullptr, b.data(), m.data(), m.data(), id, &wn, &side, &side, ov, 0, 0), -1);
  EXPECT_EQ(SxGetUniformRegSizeAll(b.data(), b.data(), m.data(), m.data(), nullptr, &wn, &side, &side, ov, 0, 0), -1);
  EXPECT_EQ(SxGetUniformRegSizeAll(b.data(), b.data(), nullptr, m.data(), id, &wn, &side, &side, ov, 0, 0), -1);
  EXPECT_EQ(SxGetUniformRegSizeAll(b.data(), b.data(), m.data(), m.data(), id, &wn, &huge, &huge, ov, 0, 0), -1);
  // The rect variant needs its masks even with the ignore flag set, because its neighbourhood vote
  // reads them.
  EXPECT_EQ(SxGetUniformRegSizeAllInRect(b.data(), b.data(), nullptr, m.data(), id, &wn, &side, &side, ov, 0, 1), -1);
  const std::string all = "SxGetUniformRegSizeAll", rect = "SxGetUniformRegSizeAllInRect";
  EXPECT_EQ(matchkit::records(cap),
            (std::vector<record>{error(all, all + "...input error"), error(all, all + "...input error"),
                                 error(all, all + "...input error"), error(all, all + "...input error"),
                                 error(rect, rect + "...input error")}));
  // Masks are not needed when the whole count ignores them.
  EXPECT_EQ(SxGetUniformRegSizeAll(b.data(), b.data(), nullptr, nullptr, id, &wn, &side, &side, ov, 0, 1), 100);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    uint16_t o[6] = {};
    // On success every one of the 100 pixels agrees with itself; any other result counts as a
    // failed run for the helper.
    return SxGetUniformRegSizeAllInRect(b.data(), b.data(), m.data(), m.data(), id, &wn, &side, &side, o, 0, 0) == 100;
  }));
}

TEST_F(BinImage, WindowAgreementAgreesWithTheDefinition) {
  const int w = 40, h = 30;
  const auto rb = random_bits(2, w, h), tb = random_bits(3, w, h);
  const uint16_t ww = w, hh = h, wn = word_count(w, h);
  // Unlike the whole counts, this one is checked against the direct product with all six
  // coefficients, without the addition tables.
  const float m[6] = {0.98f, -0.2f, 3.4f, 0.2f, 0.98f, -2.6f};
  // A centre well inside, one near the top left corner and one on the last row and column, so that
  // windows are clipped on different sides.
  for (const auto& c : {std::pair<uint16_t, uint16_t>{15, 20}, {2, 3}, {29, 39}}) {
    const uint16_t cy = c.first, cx = c.second;
    for (uint16_t half : {0, 1, 4, 9}) {
      int compared = 0, agree = 0;
      // The window is half open: half 4 covers -4 to 3, or 8 x 8 = 64 pixels, and half 0 covers
      // none, so both counts must be 0.
      for (int dy = -half; dy < half; ++dy)
        for (int dx = -half; dx < half; ++dx) {
          const int y = cy + dy, x = cx + dx;
          if (y < 0 || x < 0 || y >= h || x >= w) continue;
          const auto rnd = [](float v) { return static_cast<int>(v >= 0 ? v + 0.5f : v - 0.5f); };
          const int xm = rnd(m[0] * x + m[1] * y + m[2]), ym = rnd(m[3] * x + m[4] * y + m[5]);
          if (xm < 0 || ym < 0 || xm >= w || ym >= h) continue;
          ++compared;
          agree += bit(tb, static_cast<uint32_t>(y * w + x)) == bit(rb, static_cast<uint32_t>(ym * w + xm));
        }
      int16_t got = -1;
      // The return value is the number of agreeing pixels; the number compared comes back through
      // the last argument.
      EXPECT_EQ(SxGetUniformRegSize(rb.data(), tb.data(), m, &wn, &cy, &cx, half, &hh, &ww, &got), agree);
      EXPECT_EQ(got, compared);
    }
  }
  lib_log_capture cap(1);
  int16_t got = 0;
  // Row 31 and column 40 lie outside the 40 x 30 image. The single word in one covers pixels 0 to
  // 63, while the window around (15, 20) starts at row 12, column 17, pixel 497.
  const uint16_t cy = 31, cx = 40, one = 1, mid = 15, midx = 20;
  EXPECT_EQ(SxGetUniformRegSize(rb.data(), tb.data(), m, &wn, &cy, &cx, 3, &hh, &ww, &got), 0xffff);
  EXPECT_EQ(SxGetUniformRegSize(rb.data(), tb.data(), m, &one, &mid, &midx, 3, &hh, &ww, &got), 0xffff);
  EXPECT_EQ(matchkit::records(cap),
            (std::vector<record>{error("SxGetUniformRegSize", "SxGetUniformRegSize...input error"),
                                 error("SxGetBitValue", "SxGetBitValue...!pArr || index >= arrLen"),
                                 error("SxGetUniformRegSize", "SxGetUniformRegSize...SxGetBitValue != 0")}));
}

TEST_F(BinImage, GeneratorImpressionsAgreeUnderTheirTrueAlignment) {
  // Two impressions of one master print without elastic distortion: their
  // binary images agree far better under the transform the placements give
  // than under a wrong one.
  fingergen::master_params mp{};
  mp.seed = 11;
  mp.width = 160;
  mp.height = 200;
  const fingergen::master master = fingergen::make_master(mp);
  ASSERT_GT(master.width, 0);
  constexpr int kSide = 96;
  const fingergen::placement sp{8, 80, 100}, tp{-6, 86, 94};
  // Both impressions come from the same master; the placement and the noise seed are all that
  // differ.
  const auto take = [&](const fingergen::placement& p, uint64_t seed) {
    fingergen::impression_params ip{};
    ip.seed = seed;
    ip.width = kSide;
    ip.height = kSide;
    ip.fixed_placement = true;
    ip.place = p;
    // Without elastic distortion one rotation and shift relates the two windows, which the
    // comparison below depends on.
    ip.elastic = 0;
    ip.noise = 0.02f;
    return fingergen::make_impression(master, ip);
  };
  const fingergen::impression s = take(sp, 1), t = take(tp, 2);
  ASSERT_EQ(s.width, kSide);
  const auto bin = [&](const fingergen::impression& imp) {
    st_image im(image<uint8_t>(kSide, kSide, imp.grey));
    std::vector<uint64_t> bits(144, 0);
    uint64_t* p = bits.data();
    uint16_t words = 0;
    SxGenBinImg(im.img, &p, &words);
    return bits;
  };
  const auto mask = [&](const fingergen::impression& imp) {
    // 96 x 96 / 8 + 1 = 1153 bytes, the same size random_mask uses.
    std::vector<uint8_t> m(1153, 0);
    for (int i = 0; i < kSide * kSide; ++i)
      if (imp.contact[i]) m[i / 8] |= static_cast<uint8_t>(1u << (i % 8));
    return m;
  };
  // The true map from sample to template window, and one turned by 0.25.
  const matchkit::rigid truth = matchkit::window_pair{sp, tp, kSide, kSide}.truth();
  // Rows of cosine, -sine, tx and sine, cosine, ty, as the agreement counts expect them.
  const auto transform = [](double th, double tx, double ty) {
    return std::vector<float>{static_cast<float>(std::cos(th)), static_cast<float>(-std::sin(th)),
                              static_cast<float>(tx),           static_cast<float>(std::sin(th)),
                              static_cast<float>(std::cos(th)), static_cast<float>(ty)};
  };
  const std::vector<float> good_m = transform(truth.theta, truth.tx, truth.ty);
  // Turning by 0.25 radians moves a point 96 pixels from the origin by about 24 pixels, so ridges
  // far from the origin no longer line up.
  const std::vector<float> wrong_m = transform(truth.theta + 0.25, truth.tx, truth.ty);
  const auto sb = bin(s), tb = bin(t);
  const auto sm = mask(s), tm = mask(t);
  for (bool rect : {false, true}) {
    SCOPED_TRACE(rect ? "in rect" : "all");
    // The template goes first and the sample second, because the map runs from the pixels of the
    // second image into the first.
    const counts good = run_agreement(rect, tb, sb, tm, sm, good_m.data(), kSide, kSide, 0, false, 0);
    const counts bad = run_agreement(rect, tb, sb, tm, sm, wrong_m.data(), kSide, kSide, 0, false, 0);
    // The ratio is only meaningful over a good number of pixels, so a small overlap stops the test
    // here.
    ASSERT_GT(good.overlap[0], 2000);
    const double goodRatio = static_cast<double>(good.result) / good.overlap[0];
    // The wrong transform may leave no overlap at all; the lower bound of 1 avoids dividing by
    // zero.
    const double badRatio = static_cast<double>(bad.result) / std::max<int>(bad.overlap[0], 1);
    EXPECT_GT(goodRatio, 0.85);
    EXPECT_LT(badRatio, 0.7);
  }
}

}  // namespace
