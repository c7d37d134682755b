// Agreement of two aligned binary template images.
#define SX_LOG_FILE "../src/SxMatchCheck"
#include <algorithm>
#include <cmath>

#include "SxLog.h"
#include "SxMatchCheck.h"
#include "SxMatchCheck/owned.h"

namespace {

// Bit i sits in word i / 64 at position i % 64, so index 70 is bit 6 of word 1. No range is
// checked here; callers must pass an index inside the array.
bool bin_bit(const uint64_t* a, uint32_t i) { return ((a[i >> 6] >> (i & 63u)) & 1u) != 0; }
bool mask_bit(const uint8_t* a, uint32_t i) { return ((a[i >> 3] >> (i & 7u)) & 1u) != 0; }

// Half away from zero; false for a value no pixel coordinate can have (which
// then lands outside every image).
bool round_coord(float v, int32_t* out) {
  // The cast below truncates toward zero, so the half is added away from zero first: 2.5 gives 3,
  // -2.5 gives -3, and -0.4 becomes -0.9 and then 0.
  const float r = v >= 0.0f ? v + 0.5f : v - 0.5f;
  // Written as a negated comparison so that a NaN is refused too. The bound is the largest float
  // below 2^31, which keeps the cast to int32_t defined.
  if (!(std::fabs(r) < 2147483520.0f)) return false;
  *out = static_cast<int32_t>(r);
  return true;
}

// The mapping of a rigid m by running sums: x' = X[x] + Y[y] + m[2] and
// y' = X[y] - Y[x] + m[5] with X[k] = k m[0] and Y[k] = k m[1] built by
// repeated addition, plus the row offsets of the pixel index.
class rigid_map {
 public:
  // Both tables need max(width, height) entries because x and y each index both of them. Entry 0
  // is never written and relies on the zero-filled allocation. Repeated addition rounds at every
  // step, so replacing it with k * m[0] could move a coordinate across a rounding boundary and
  // change the counts.
  rigid_map(const float* m, int width, int height)
      : m_(m), width_(width), n_(std::max(width, height)), X_(sx_alloc_owned<float>(n_)), Y_(sx_alloc_owned<float>(n_)),
        R_(sx_alloc_owned<uint16_t>(height)) {
    if (!ok()) return;
    for (int k = 1; k < n_; ++k) {
      X_.get()[k] = X_.get()[k - 1] + m[0];
      Y_.get()[k] = Y_.get()[k - 1] + m[1];
    }
    for (int r = 0; r < height; ++r) R_.get()[r] = static_cast<uint16_t>(r * width);
  }
  // An image without pixels needs no tables, so missing blocks are accepted there.
  bool ok() const { return n_ == 0 || (X_ && Y_ && (R_ || width_ == 0)); }
  // The mapped position of (x, y); false when it cannot be a pixel.
  bool map(int x, int y, int32_t* xm, int32_t* ym) const {
    // With m[0] = 1, m[1] = 0, m[2] = 2.4 and m[5] = -1, position (3, 4) maps to (5, 3). m[3] and
    // m[4] are not read: the matrix is taken to be a rotation, with m[3] = -m[1] and m[4] = m[0].
    // ym stays unwritten when x already fails.
    return round_coord(X_.get()[x] + Y_.get()[y] + m_[2], xm) && round_coord(X_.get()[y] - Y_.get()[x] + m_[5], ym);
  }
  uint16_t index(int x, int y) const { return static_cast<uint16_t>(R_.get()[y] + x); }

 private:
  // Borrowed, so the caller's matrix must outlive the map.
  const float* m_;
  int width_;
  // Must stay declared before X_ and Y_, whose initialisers use it.
  int n_;
  sx_owned<float> X_, Y_;
  sx_owned<uint16_t> R_;
};

struct agreement_args {
  const uint64_t* refBin;
  const uint64_t* testBin;
  const uint8_t* refValid;
  const uint8_t* testValid;
  const float* m;
  int width, height;
  // Entry 0 counts the compared positions and entries 1 to 4 the agreeing ones per quarter; entry
  // 5 is used by SxGetUniformRegSizeAll only.
  uint16_t* overLapSize;
  int border;
  bool ignoreValid;
};

// The check of both counts; false (with the record) for unusable input.
bool usable(const char* func, const uint64_t* refBin, const uint64_t* testBin, const uint8_t* refValid,
            const uint8_t* testValid, const float* m, const uint16_t* height, const uint16_t* width,
            const uint16_t* overLapSize, bool masksNeeded) {
  // The pointers are tested before height and width are read. The area limit of 32767 lets pixel
  // indices fit 16 bits and the total fit the int16_t result: 181 x 181 passes, 182 x 182 does
  // not.
  const bool ok = refBin != nullptr && testBin != nullptr && m != nullptr && height != nullptr && width != nullptr &&
                  overLapSize != nullptr && (!masksNeeded || (refValid != nullptr && testValid != nullptr)) &&
                  static_cast<int32_t>(*height) * *width <= INT16_MAX;
  if (!ok) SX_LOGE_FN(func, "%s...input error", func);
  return ok;
}

// Steps 6 and 7 of both counts: the agreeing entries of the map in each
// quarter of the n compared positions, and their sum.
int16_t quarter_counts(const uint8_t* agree, uint16_t* overLapSize) {
  const uint32_t n = overLapSize[0], q = n / 4, half = n / 2;
  // The last quarter ends at n and so takes the remainder: n = 10 gives the bounds 0, 2, 5, 7, 10.
  const uint32_t bounds[5] = {0, q, half, half + q, n};
  uint32_t total = 0;
  for (int part = 0; part < 4; ++part) {
    uint32_t c = 0;
    for (uint32_t i = bounds[part]; i < bounds[part + 1]; ++i) c += agree[i];
    overLapSize[1 + part] = static_cast<uint16_t>(c);
    total += c;
  }
  return static_cast<int16_t>(total);
}

// Runs vote on every pixel in row order and returns the number of agreeing positions, or -1 when a
// block cannot be had. The counters are cleared only after the allocations, so that failure leaves
// them untouched.
template <class Vote>
int16_t agreement(const char* func, const agreement_args& a, Vote vote) {
  const int64_t pixels = static_cast<int64_t>(a.width) * a.height;
  sx_owned<uint8_t> agree = sx_alloc_owned<uint8_t>(pixels);
  if (!agree) {
    SX_LOGE_FN(func, "%s...input error", func);
    return -1;
  }
  const rigid_map map(a.m, a.width, a.height);
  if (!map.ok()) return -1;
  for (int i = 0; i <= 4; ++i) a.overLapSize[i] = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) {
      int8_t verdict = vote(map, x, y);
      if (verdict < 0) continue;
      // Verdicts are packed without gaps, since quarter_counts splits the compared positions and
      // not the image area.
      agree.get()[a.overLapSize[0]] = static_cast<uint8_t>(verdict);
      ++a.overLapSize[0];
    }
  return quarter_counts(agree.get(), a.overLapSize);
}

// Border 2 on a width of 10 accepts x from 2 to 7. The test must come before a mapped position is
// turned into an index.
bool inside(int32_t x, int32_t y, int width, int height, int border) {
  return x >= border && x < width - border && y >= border && y < height - border;
}

}  // namespace

int16_t SxGetUniformRegSizeAll(const uint64_t* refBin, const uint64_t* testBin, const uint8_t* refValid,
                               const uint8_t* testValid, const float* m, const uint16_t* wordNum,
                               const uint16_t* height, const uint16_t* width, uint16_t* overLapSize, int border,
                               int ignoreValid) {
  (void)wordNum;  // the arrays are sized by the image
  if (!usable(__func__, refBin, testBin, refValid, testValid, m, height, width, overLapSize, ignoreValid == 0))
    return -1;
  const agreement_args a{refBin, testBin, refValid, testValid, m, *width, *height, overLapSize, border, ignoreValid != 0};
  // -1: not compared; 0 or 1: compared, and whether the bits agree.
  return agreement(__func__, a, [&a](const rigid_map& map, int x, int y) -> int8_t {
    int32_t xm = 0, ym = 0;
    if (!map.map(x, y, &xm, &ym) || !inside(xm, ym, a.width, a.height, a.border)) return -1;
    // Counted before the masks are consulted, so it includes positions that entry 0 leaves out.
    // agreement does not clear this entry; counting continues from the caller's value.
    ++a.overLapSize[5];
    const uint16_t ti = map.index(x, y), ri = map.index(xm, ym);
    if (!a.ignoreValid && (!mask_bit(a.testValid, ti) || !mask_bit(a.refValid, ri))) return -1;
    return bin_bit(a.testBin, ti) == bin_bit(a.refBin, ri) ? 1 : 0;
  });
}

// Unlike SxGetUniformRegSizeAll, a position agrees by the vote of its neighbourhood rather than by
// its own bit.
int16_t SxGetUniformRegSizeAllInRect(const uint64_t* refBin, const uint64_t* testBin, const uint8_t* refValid,
                                     const uint8_t* testValid, const float* m, const uint16_t* wordNum,
                                     const uint16_t* height, const uint16_t* width, uint16_t* overLapSize, int border,
                                     int ignoreValid) {
  (void)wordNum;
  if (!usable(__func__, refBin, testBin, refValid, testValid, m, height, width, overLapSize, true)) return -1;
  const agreement_args a{refBin, testBin, refValid, testValid, m, *width, *height, overLapSize, border, ignoreValid != 0};
  return agreement(__func__, a, [&a](const rigid_map& map, int x, int y) -> int8_t {
    const uint16_t ti = map.index(x, y);
    if (!a.ignoreValid && !mask_bit(a.testValid, ti)) return -1;
    int32_t xm = 0, ym = 0;
    if (!map.map(x, y, &xm, &ym) || !inside(xm, ym, a.width, a.height, a.border)) return -1;
    if (!a.ignoreValid && !mask_bit(a.refValid, map.index(xm, ym))) return -1;
    // The 3 x 3 vote always reads the masks.
    int counted = 0, agreed = 0;
    for (int yy = y - 1; yy <= y + 1; ++yy)
      for (int xx = x - 1; xx <= x + 1; ++xx) {
        // The unsigned cast turns -1 into a huge value, so one comparison rejects both sides.
        if (static_cast<unsigned>(yy) >= static_cast<unsigned>(a.height) ||
            static_cast<unsigned>(xx) >= static_cast<unsigned>(a.width))
          continue;
        const uint16_t ni = map.index(xx, yy);
        if (!mask_bit(a.testValid, ni)) continue;
        int32_t nx = 0, ny = 0;
        // Each neighbour is mapped by itself and with border 0, so it may vote from within the
        // border that the centre must avoid.
        if (!map.map(xx, yy, &nx, &ny) || !inside(nx, ny, a.width, a.height, 0)) continue;
        const uint16_t nr = map.index(nx, ny);
        if (!mask_bit(a.refValid, nr)) continue;
        ++counted;
        if (bin_bit(a.testBin, ni) == bin_bit(a.refBin, nr)) ++agreed;
      }
    // Nine counted neighbours need 7 agreeing, four need 3. None counted gives 0, a compared
    // position that disagrees; this arises only with ignoreValid, as otherwise the centre itself
    // counts.
    return counted >= 1 && static_cast<float>(agreed) >= 0.75f * static_cast<float>(counted) ? 1 : 0;
  });
}

// Counts agreeing bits in a square window around a centre in the test image. It applies all six
// entries of m directly, without rigid_map, and returns 0xffff on failure.
uint16_t SxGetUniformRegSize(const uint64_t* refBin, const uint64_t* testBin, const float* m, const uint16_t* wordNum,
                             const uint16_t* centerY, const uint16_t* centerX, uint16_t half, const uint16_t* height,
                             const uint16_t* width, int16_t* compared) {
  if (refBin == nullptr || testBin == nullptr || m == nullptr || wordNum == nullptr || centerY == nullptr ||
      centerX == nullptr || height == nullptr || width == nullptr || compared == nullptr ||
      static_cast<int32_t>(*width) * *height < static_cast<int32_t>(*centerY) * *centerX) {
    SX_LOGE_CHECK("input error");
    return 0xffff;
  }
  const int w = *width, h = *height;
  const uint32_t limit = static_cast<uint32_t>(*wordNum) * 64u;
  *compared = 0;
  uint16_t count = 0;
  // The window is half open: half = 8 covers offsets -8 to 7, at most 256 positions, and half = 0
  // covers none.
  for (int dy = -static_cast<int>(half); dy < half; ++dy)
    for (int dx = -static_cast<int>(half); dx < half; ++dx) {
      // A negative coordinate wraps to a large one, 3 - 8 to 65531, which the bounds test below
      // then drops as too large.
      const uint16_t y = static_cast<uint16_t>(*centerY + dy), x = static_cast<uint16_t>(*centerX + dx);
      if (y >= h || x >= w) continue;
      int32_t xm = 0, ym = 0;
      if (!round_coord(m[0] * x + m[1] * y + m[2], &xm) || !round_coord(m[3] * x + m[4] * y + m[5], &ym)) continue;
      if (!inside(xm, ym, w, h, 0)) continue;
      *compared = static_cast<int16_t>(*compared + 1);
      const uint16_t ti = static_cast<uint16_t>(y * w + x), ri = static_cast<uint16_t>(ym * w + xm);
      // An index beyond the arrays abandons the whole count; compared then already includes this
      // position.
      if (ti >= limit || ri >= limit) {
        SX_LOGE_FN("SxGetBitValue", "SxGetBitValue...!pArr || index >= arrLen");
        SX_LOGE_CHECK("SxGetBitValue != 0");
        return 0xffff;
      }
      if (bin_bit(testBin, ti) == bin_bit(refBin, ri)) ++count;
    }
  return count;
}
