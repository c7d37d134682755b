// Helpers of the matching and verification tests: hand-built templates with
// chosen feature positions, orientations and descriptor distances, bit
// patterns for their binary images and masks, and templates built from
// generated or real prints.
#pragma once
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxAlg/match_internal.h"
#include "SxCore.h"
#include "SxMatchCheck.h"
#include "alg/alg_kit.h"
#include "features/extract_kit.h"
#include "sim/fingergen/fingergen.h"
#include "support/prim/fingerprints.h"

namespace verifykit {

// The matcher's fixture in the identify state (2), with the library state
// word, the diagnosis record, the largest consensus and the reverse flag
// put back after each test.
class match_test : public algtest::alg_test {
 protected:
  void SetUp() override {
    algtest::alg_test::SetUp();
    state_ = g_libState;
    rec_ = gZarvoMachInfo;
    max_ = gMaxMatchNum;
    g_libState = 2;
    gZarvoMachInfo = ST_MatchDebugInfo{};
    gReverseMatchFlag = 0;
  }
  void TearDown() override {
    g_libState = state_;
    gZarvoMachInfo = rec_;
    gMaxMatchNum = max_;
    gReverseMatchFlag = 0;
    algtest::alg_test::TearDown();
  }

 private:
  int32_t state_ = 0;
  ST_MatchDebugInfo rec_{};
  int32_t max_ = 0;
};

// A deterministic 256-bit descriptor of a seed (splitmix64 words).
inline void descriptor(uint64_t seed, uint8_t out[32]) {
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + 0x1234567ull;
  for (int w = 0; w < 4; ++w) {
    z += 0x9E3779B97F4A7C15ull;
    uint64_t v = z;
    v = (v ^ (v >> 30)) * 0xBF58476D1CE4E5B9ull;
    v = (v ^ (v >> 27)) * 0x94D049BB133111EBull;
    v ^= v >> 31;
    for (int k = 0; k < 8; ++k) out[w * 8 + k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

// A feature at (x, y) with orientation ori and the descriptor of seed.
inline ST_Feature feature(float x, float y, float ori, uint64_t seed) {
  ST_Feature f{};
  f.x = x;
  f.y = y;
  f.ori = ori;
  descriptor(seed, f.descr);
  return f;
}

// f's descriptor with its first k bits flipped (similarity 256 - k to f).
inline ST_Feature flipped(ST_Feature f, int k) {
  for (int i = 0; i < k; ++i) f.descr[i / 8] = static_cast<uint8_t>(f.descr[i / 8] ^ (1u << (i % 8)));
  return f;
}

// Gives t the maxima and minima (any old array freed), two feature sets,
// quality 70 and every mask and binary-image bit of a 96 x 96 image set.
inline void set_features(ST_ZarvoTemplate* t, const std::vector<ST_Feature>& maxima,
                         const std::vector<ST_Feature>& minima = {}) {
  SxSafeFree(t->pTemplateFeature);
  const int n = static_cast<int>(maxima.size() + minima.size());
  t->pTemplateFeature = static_cast<ST_Feature*>(SxSafeAlloc(44 * (n > 0 ? n : 1)));
  for (size_t i = 0; i < maxima.size(); ++i) t->pTemplateFeature[i] = maxima[i];
  for (size_t i = 0; i < minima.size(); ++i) t->pTemplateFeature[maxima.size() + i] = minima[i];
  t->nFeatureNum[0] = static_cast<uint8_t>(maxima.size());
  t->nFeatureNum[1] = static_cast<uint8_t>(minima.size());
  t->featureType = 2;
  t->templateQuality = 70;
  t->templateArea = 90;
  t->templateCond = 40;
  t->templateContrast = 30;
  std::memset(t->templatePixValid, 0xFF, sizeof t->templatePixValid);
  t->binWordNum = SX_TPL_BIN_WORDS;
  for (uint64_t& w : t->binImage) w = ~0ull;
}

// Binary image bit (x, y) of a 96-column image = bit(x, y).
inline void set_bin(ST_ZarvoTemplate* t, const std::function<bool(int, int)>& bit, int w = 96, int h = 96) {
  for (uint64_t& v : t->binImage) v = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (bit(x, y)) {
        const int i = y * w + x;
        t->binImage[i / 64] |= 1ull << (i % 64);
      }
}

// The sample features mapped by ref = R(theta) s + t. Orientations are
// measured with the y axis up (the extractors' gradient), so they turn by
// -theta.
inline std::vector<ST_Feature> mapped(const std::vector<ST_Feature>& s, float theta, float tx, float ty) {
  std::vector<ST_Feature> out = s;
  const float c = std::cos(theta), sn = std::sin(theta);
  for (ST_Feature& f : out) {
    const float x = f.x, y = f.y;
    f.x = c * x - sn * y + tx;
    f.y = sn * x + c * y + ty;
    f.ori = f.ori - theta;
    if (f.ori < -3.1415927f) f.ori += 6.2831855f;
  }
  return out;
}

// n features spread over [x0, x1) x [y0, y1) on a jittered grid (no two
// closer than a few pixels), orientations varied, descriptors of seed + i.
inline std::vector<ST_Feature> spread(int n, float x0, float x1, float y0, float y1, uint64_t seed) {
  std::vector<ST_Feature> out;
  const int cols = static_cast<int>(std::ceil(std::sqrt(static_cast<double>(n))));
  const int rows = (n + cols - 1) / cols;
  for (int i = 0; i < n; ++i) {
    const int r = i / cols, c = i % cols;
    const float jx = static_cast<float>((seed + 7 * i) % 5) * 0.3f, jy = static_cast<float>((seed + 3 * i) % 7) * 0.2f;
    const float x = x0 + (x1 - x0) * (static_cast<float>(c) + 0.3f) / static_cast<float>(cols) + jx;
    const float y = y0 + (y1 - y0) * (static_cast<float>(r) + 0.3f) / static_cast<float>(rows) + jy;
    out.push_back(feature(x, y, -2.5f + 0.37f * static_cast<float>(i % 13), seed * 1000 + static_cast<uint64_t>(i)));
  }
  return out;
}

// The identity transform.
inline ST_HMatrix identity() { return ST_HMatrix{{1, 0, 0, 0, 1, 0, 0, 0, 1}, 0}; }

// ---- templates from images ----

// A template of a w x h grey image as the extraction of algorithm mode 1
// builds its feature part: Mfb maxima and minima, the binary image, every
// pixel valid, the given quality. False when the extractor finds nothing.
inline bool template_of_image(const std::vector<uint8_t>& grey, int w, int h, ST_ZarvoTemplate* t,
                              uint8_t quality = 70) {
  primtest::st_ptr img = primtest::make_st(primkit::image<uint8_t>(h, w, grey));
  feattest::extract_call c;
  c.which = feattest::extractor::mfb;
  const feattest::extract_result r = feattest::run_extract(c, img.get(), true);
  if (r.maxima.empty() && r.minima.empty()) return false;
  set_features(t, std::vector<ST_Feature>(r.maxima.begin(), r.maxima.begin() + std::min<size_t>(r.maxima.size(), 255)),
               std::vector<ST_Feature>(r.minima.begin(), r.minima.begin() + std::min<size_t>(r.minima.size(), 255)));
  t->templateQuality = quality;
  uint64_t* bin = t->binImage;
  uint16_t words = 0;
  SxGenBinImg(img.get(), &bin, &words);
  t->binWordNum = words;
  return true;
}

}  // namespace verifykit
