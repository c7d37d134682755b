// Helpers of the quality and classifier tests: the base fixture (quality
// configuration, weight table and speed thresholds at their start values),
// valid-area bitmaps, sentinel weight sets and the straight references of
// the quality measures.
#pragma once
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "SxImgProc.h"
#include "SxImgQualityCalc.h"
#include "SxNonFingerMlp.h"
#include "SxSpeedCheck.h"
#include "image_filters.h"
#include "support/prim/kit.h"

namespace qkit {

using img8 = primkit::image<uint8_t>;

// The start values of everything these modules keep.
inline void reset_quality_state() {
  SxQualitySensorTypeSet(0);
  SxQualityModuleTypeSet(0);
  SxNoneFingerLevelSet(0, 0.7f);
  SxNonFingerMlpUseWeights(nullptr);
  SxSpeedAreaDiffThrSet(20.0f);
  SxSpeedDistThrSet(15.0f);
  SxSpeedMatchThrSet(30.0f);
}

class quality_test : public primkit::prim_test {
 protected:
  void SetUp() override {
    prim_test::SetUp();
    reset_quality_state();
  }
  void TearDown() override {
    reset_quality_state();
    prim_test::TearDown();
  }
};

// ---- valid-area bitmaps ----

inline std::vector<uint8_t> empty_bitmap(int w, int h) { return std::vector<uint8_t>(static_cast<size_t>(w * h / 8 + 1), 0); }
inline bool bit_of(const std::vector<uint8_t>& b, int i) { return ((b[static_cast<size_t>(i / 8)] >> (i % 8)) & 1) != 0; }
inline void set_bit(std::vector<uint8_t>& b, int i) { b[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(1u << (i % 8)); }
inline int bits_set(const std::vector<uint8_t>& b, int n) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += bit_of(b, i) ? 1 : 0;
  return c;
}

// ---- results of the four-byte measures ----

struct qinfo {
  int rc = 0;
  int area = 255, quality = 255, cond = 255, contrast = 255;
  bool operator==(const qinfo&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const qinfo& q) {
  return os << "{rc " << q.rc << ", area " << q.area << ", quality " << q.quality << ", cond " << q.cond
            << ", contrast " << q.contrast << "}";
}

// SxCalcImgQuality with every byte preset to 255, as the flows do.
inline qinfo calc_quality(const img8& im, uint8_t* mask = nullptr) {
  uint8_t a = 255, q = 255, c = 255, k = 255;
  const int rc = SxCalcImgQuality(im.data(), static_cast<uint16_t>(im.cols), static_cast<uint16_t>(im.rows), &a, &q,
                                  &c, &k, mask);
  return {rc, a, q, c, k};
}

// ---- straight references ----

// The block-variance method from its definition: every 9 x 9 window
// gathered pixel by pixel through the reflect rule, the block statistics
// pixel by pixel; the float sums in the same raster order as the measure.
inline qinfo ref_other(const img8& im, std::vector<uint8_t>* bits) {
  const int w = im.cols, h = im.rows, n = w * h;
  const auto pad = [](int s) { return ((((s + 4) & ~3) - s) >> 1) + 4; };
  const int L = pad(w), T = pad(h);
  int valid = 0;
  float sum = 0, sumSq = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      int64_t s1 = 0, s2 = 0;
      for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 9; ++j) {
          const int p = im.at(primkit::ref::border_index(y - T + i, h, 2), primkit::ref::border_index(x - L + j, w, 2));
          s1 += p;
          s2 += 81 * p * p;
        }
      const int64_t v = s2 - s1 * s1;
      if (v <= 648000) continue;
      set_bit(*bits, y * w + x);
      ++valid;
      const float s = static_cast<float>(v) * 1.543209946e-4f;
      sum += s;
      sumSq += s * s;
    }
  qinfo r;
  r.area = valid == 0 ? 0 : valid * 100 / n;
  r.quality = r.cond = 0;
  if (r.area == 0) return r;
  const float N = static_cast<float>(n);
  const float spread = std::max(0.0f, sumSq * N - sum * sum);
  const float cv = std::sqrt(spread * N / ((N - 1) * (sum * sum)));
  const unsigned qA = static_cast<unsigned>(100.0f / (cv + 1.0f));
  int cond = 0;
  if (h / 8 > 0 && w / 8 > 0) {
    static const float edges[10] = {30, 100, 200, 400, 600, 800, 1200, 2000, 3200, 5000};
    static const int weights[10] = {1, 2, 3, 4, 4, 5, 5, 8, 8, 10};
    int W = 0;
    for (int by = 0; by < h / 8; ++by)
      for (int bx = 0; bx < w / 8; ++bx) {
        int64_t k = 0, s = 0, ss = 0;
        for (int y = by * 8; y < by * 8 + 8; ++y)
          for (int x = bx * 8; x < bx * 8 + 8; ++x)
            if (bit_of(*bits, y * w + x)) {
              ++k;
              s += im.at(y, x);
              ss += im.at(y, x) * im.at(y, x);
            }
        if (k == 0) continue;
        const float bv = static_cast<float>(ss * k - s * s) / static_cast<float>(k * k);
        for (int e = 9; e >= 0; --e)
          if (bv >= edges[e]) {
            W += weights[e];
            break;
          }
      }
    const int D = (h / 8) * (w / 8) * 100 / r.area;
    cond = static_cast<int>(static_cast<float>(10 * W) / static_cast<float>(D));
  }
  const int m = cond > 50 ? 100 - cond : cond;
  r.cond = cond;
  r.quality = static_cast<int>(0.9 * qA + 0.1 * (2 * m));
  return r;
}

// The types 9 to 11 method step by step over the library's box mean,
// morphology and shape filter (each with its own tests), everything else
// pixel by pixel. The result carries contrast.
inline qinfo ref_type9to11(const img8& im, int type, std::vector<uint8_t>* bits) {
  const int w = im.cols, h = im.rows, n = w * h;
  std::vector<uint8_t> F(n), A(n), B(n), K(n), S(n), M(n);
  int count = 0;
  for (int i = 0; i < n; ++i) {
    F[i] = im.px[i] < 251;
    count += F[i];
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (y < 6 || y >= h - 6 || x < 2 || x >= w - 2) F[y * w + x] = 0;
  EXPECT_EQ(SxBoxMean_u8(im.data(), h, w, 11, M.data(), 1), 0);
  int a = 0, b = 0;
  for (int i = 0; i < n; ++i) {
    A[i] = F[i] && im.px[i] >= M[i] + 5;
    B[i] = F[i] && im.px[i] >= M[i] + 25;
    a += A[i];
    b += B[i];
  }
  qinfo r;
  r.contrast = a == 0 ? 0 : b * 100 / a;
  EXPECT_EQ(SxDilate_u8(F.data(), h, w, 0, 2, 2, F.data()), 0);
  EXPECT_EQ(SxErode_u8(F.data(), h, w, 0, 5, 5, F.data()), 0);
  if (type == 9 || type == 10) {
    EXPECT_EQ(SxFilterRegionsByShape_u16(A.data(), h, w, 50, 20, 30, K.data(), S.data()), 0);
  } else if (type == 11) {
    EXPECT_EQ(SxFilterRegionsByShape_u16(A.data(), h, w, 40, 10, 25, K.data(), S.data()), 0);
  }
  int c2 = 0, k = 0, s = 0;
  for (int i = 0; i < n; ++i) {
    if (!F[i]) continue;
    c2 += A[i];
    k += K[i];
    s += S[i];
    set_bit(*bits, i);
  }
  const float t = 0.35f * static_cast<float>(count);
  const int base = t > static_cast<float>(c2) ? static_cast<int>(t) : c2;
  const int q0 = base == 0 ? 0 : k * 100 / (base + 1);
  r.cond = base == 0 ? 0 : s * 100 / (base + 1);
  r.area = count * 100 / n;
  int m = (q0 + r.contrast) / 2;
  if (36 <= m && m <= 49 && q0 > 50) m += 15;
  if (m > 50 && q0 < 50) m -= 5;
  r.quality = r.cond < 30 ? r.cond + 5 : m;
  return r;
}

// ---- images ----

// A fingertip-like test image: a grating of the given period inside an
// ellipse, background 255 outside; rows x cols.
inline img8 finger_like(int rows, int cols, double period, double angle_deg, double cover = 0.8,
                        double lo = 40, double hi = 200) {
  img8 im = primkit::make_grating<uint8_t>(rows, cols, angle_deg, period, lo, hi);
  const double cy = (rows - 1) / 2.0, cx = (cols - 1) / 2.0, ry = rows * cover / 2, rx = cols * cover / 2;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const double dy = (y - cy) / ry, dx = (x - cx) / rx;
      if (dy * dy + dx * dx > 1.0) im.at(y, x) = 255;
    }
  return im;
}

// A crop of a real fingerprint from the shared data; false when the data
// is not there.
inline bool fingerprint_crop(const std::string& name, int y, int x, int rows, int cols, img8* out) {
  img8 full;
  if (!primkit::load_fingerprint(name, &full) || y + rows > full.rows || x + cols > full.cols) return false;
  *out = primkit::crop(full, y, x, rows, cols);
  return true;
}

// ---- sentinel weight sets ----

// One weight set of 478 floats, all 0 except std = 1.
struct weight_set {
  std::array<float, SX_NONFINGER_MLP_FLOATS> v{};
  weight_set() {
    for (int i = 0; i < SX_MLP_INPUTS; ++i) v[SX_MLP_STD + i] = 1.0f;
  }
  float& mean(int i) { return v[static_cast<size_t>(SX_MLP_MEAN + i)]; }
  float& sd(int i) { return v[static_cast<size_t>(SX_MLP_STD + i)]; }
  float& w1(int u, int i) { return v[static_cast<size_t>(SX_MLP_W1 + u * SX_MLP_INPUTS + i)]; }
  float& b1(int u) { return v[static_cast<size_t>(SX_MLP_B1 + u)]; }
  float& w2(int u, int i) { return v[static_cast<size_t>(SX_MLP_W2 + u * SX_MLP_HIDDEN + i)]; }
  float& b2(int u) { return v[static_cast<size_t>(SX_MLP_B2 + u)]; }
  float& w3(int c, int i) { return v[static_cast<size_t>(SX_MLP_W3 + c * SX_MLP_HIDDEN + i)]; }
  float& b3(int c) { return v[static_cast<size_t>(SX_MLP_B3 + c)]; }
  const float* data() const { return v.data(); }
};

// Seven sets in use for the life of the object (the same set for every
// slot unless changed), the compiled-in table back afterwards.
class weights_in_use {
 public:
  explicit weights_in_use(const weight_set& all) {
    sets_.fill(all);
    apply();
  }
  weight_set& set(int k) { return sets_[static_cast<size_t>(k - 1)]; }
  // Takes set k out of the table (not present).
  void remove(int k) { removed_[static_cast<size_t>(k - 1)] = true; }
  void apply() {
    for (int k = 0; k < SX_MLP_SETS; ++k) ptrs_[static_cast<size_t>(k)] = removed_[static_cast<size_t>(k)] ? nullptr : sets_[static_cast<size_t>(k)].data();
    SxNonFingerMlpUseWeights(ptrs_.data());
  }
  ~weights_in_use() { SxNonFingerMlpUseWeights(nullptr); }
  weights_in_use(const weights_in_use&) = delete;
  weights_in_use& operator=(const weights_in_use&) = delete;

 private:
  std::array<weight_set, SX_MLP_SETS> sets_;
  std::array<bool, SX_MLP_SETS> removed_{};
  std::array<const float*, SX_MLP_SETS> ptrs_{};
};

}  // namespace qkit
