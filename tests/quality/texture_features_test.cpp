// The texture classifier's features: the co-occurrence matrix and its
// values against scikit-image, the gradient statistics, the local range
// stretch and the 17-feature vector.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "quality_kit.h"

namespace {

using qkit::img8;

// ---- scikit-image fixtures ----

struct glcm_case {
  // Text after "case " on the fixture line, kept to label failures.
  std::string recipe;
  img8 im;
  bool present = true;  // false when a print crop's data is not there
  // The 8 x 8 matrix row by row, entry (i, j) at i * 8 + j, as whole pair counts before
  // normalising.
  std::vector<int64_t> counts;
  double values[3] = {0, 0, 0};
};

// Values wrap modulo 256, which puts sharp jumps into the gradient: a = 3, b = 5 at x = 50, y = 30
// gives 300, stored as 44.
img8 ramp(int a, int b, int rows, int cols) {
  img8 im(rows, cols);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) im.at(y, x) = static_cast<uint8_t>((a * x + b * y) & 255);
  return im;
}

// A "case" line starts an entry, and the "counts" and "values" lines after it fill the latest
// entry, so the order of lines in the fixture matters. Counts may be split over several lines
// because they are appended. A missing file records a failure and returns no cases, which the
// caller's size check then stops on.
std::vector<glcm_case> load_glcm_fixtures() {
  const char* dir = std::getenv("ZARVO_SOURCE_DIR");
  std::ifstream in(std::string(dir != nullptr ? dir : ".") + "/tests/quality/fixtures/glcm.txt");
  std::vector<glcm_case> out;
  if (!in) {
    ADD_FAILURE() << "missing tests/quality/fixtures/glcm.txt";
    return out;
  }
  std::string line, word;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    s >> word;
    if (word == "case") {
      glcm_case c;
      c.recipe = line.substr(5);
      std::string kind;
      s >> kind;
      if (kind == "noise") {
        uint64_t seed;
        int lo, hi, rows, cols;
        s >> seed >> lo >> hi >> rows >> cols;
        // Only the recipe is stored, not the pixels, so the expected counts hold only while
        // make_noise yields the same image for the same seed and range.
        c.im = primkit::make_noise<uint8_t>(seed, rows, cols, lo, hi);
      } else if (kind == "ramp") {
        int a, b, rows, cols;
        s >> a >> b >> rows >> cols;
        c.im = ramp(a, b, rows, cols);
      } else {
        std::string name;
        int y, x, rows, cols;
        s >> name >> y >> x >> rows >> cols;
        c.present = qkit::fingerprint_crop(name, y, x, rows, cols, &c.im);
      }
      // A case whose crop is absent is pushed too; otherwise its counts and values lines would
      // land on the case before it.
      out.push_back(c);
    } else if (word == "counts" && !out.empty()) {
      int64_t v;
      while (s >> v) out.back().counts.push_back(v);
    } else if (word == "values" && !out.empty()) {
      s >> out.back().values[0] >> out.back().values[1] >> out.back().values[2];
    }
  }
  return out;
}

class QualityGlcm : public qkit::quality_test {};

TEST_F(QualityGlcm, MatchesScikitImageOverTheFourOffsets) {
  const auto cases = load_glcm_fixtures();
  ASSERT_GE(cases.size(), 10u);
  int checked = 0;
  for (const auto& c : cases) {
    if (!c.present) continue;  // no shared data here
    ASSERT_EQ(c.counts.size(), 64u) << c.recipe;
    // Each neighbouring pair counts once per offset: (w-1)h horizontal, w(h-1) vertical and
    // (w-1)(h-1) for each diagonal. For 20 x 30 that is 570 + 580 + 2 * 551 = 2252, the same as
    // 2400 - 150 + 2.
    const int64_t w = c.im.cols, h = c.im.rows, n = 4 * w * h - 3 * (w + h) + 2;
    int64_t total = 0;
    for (int64_t k : c.counts) total += k;
    EXPECT_EQ(total, n) << c.recipe << ": the pair count";
    float glcm[8][8];
    // Columns come before rows here, while SxGradMagFeatures takes rows first.
    ASSERT_EQ(SxCalcGlcm(c.im.data(), c.im.cols, c.im.rows, glcm), 0);
    // The entries are compared exactly, so the scaling must be a product with the single-precision
    // reciprocal; dividing by n could differ in the last bit.
    const float inv = 1.0f / static_cast<float>(n);
    for (int i = 0; i < 8; ++i)
      for (int j = 0; j < 8; ++j)
        EXPECT_EQ(glcm[i][j], static_cast<float>(c.counts[static_cast<size_t>(i * 8 + j)]) * inv)
            << c.recipe << " entry " << i << ", " << j;
    // The tolerance is absolute up to a value of 1 and relative above it: an expected 50 allows
    // 1e-4.
    float values[3];
    ASSERT_EQ(SxGlcmFeatures(glcm, values), 0);
    // Single-precision sums of at most 64 terms against scikit-image's doubles.
    for (int k = 0; k < 3; ++k)
      EXPECT_NEAR(values[k], c.values[k], 2e-6 * std::max(1.0, std::fabs(c.values[k]))) << c.recipe << " value " << k;
    ++checked;
  }
  // Skipped crops do not count, so the test cannot pass by skipping its cases.
  EXPECT_GE(checked, 11);
}

TEST_F(QualityGlcm, UniformAndPairlessImages) {
  float glcm[8][8], v[3];
  const img8 flat(30, 20, 77);
  ASSERT_EQ(SxCalcGlcm(flat.data(), 20, 30, glcm), 0);
  ASSERT_EQ(SxGlcmFeatures(glcm, v), 0);
  EXPECT_EQ(v[0], 0.0f);
  EXPECT_NEAR(v[1], 1.0f, 1e-6);  // all mass on the diagonal
  EXPECT_EQ(v[2], 0.0f);
  // Grey levels fall into eight bands of 32, so 77 is in band 2 and all 2252 pairs land in entry
  // (2, 2). The expected value repeats the reciprocal product, since that need not round to
  // exactly 1.
  EXPECT_EQ(glcm[77 >> 5][77 >> 5], static_cast<float>(4 * 600 - 3 * 50 + 2) * (1.0f / (4 * 600 - 3 * 50 + 2)));
  // 1 x 1 and empty images have no pairs: all entries 0, not NaN.
  for (auto [w, h] : {std::pair{1, 1}, std::pair{0, 5}, std::pair{5, 0}}) {
    // Stale nonzero entries prove that the call writes the zeros itself.
    for (auto& row : glcm)
      for (float& e : row) e = 9.0f;
    ASSERT_EQ(SxCalcGlcm(flat.data(), w, h, glcm), 0);
    for (auto& row : glcm)
      for (float e : row) EXPECT_EQ(e, 0.0f) << w << "x" << h;
  }
  EXPECT_EQ(SxCalcGlcm(nullptr, 4, 4, glcm), -1);
  EXPECT_EQ(SxCalcGlcm(flat.data(), 4, 4, nullptr), -1);
  EXPECT_EQ(SxGlcmFeatures(nullptr, v), -1);
  EXPECT_EQ(SxGlcmFeatures(glcm, nullptr), -1);
  // Both functions report a failed allocation with their own code: -2 for the matrix, -4 for the
  // values.
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxCalcGlcm(flat.data(), 20, 30, glcm), -2);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxGlcmFeatures(glcm, v), -4);
  trusty::host::heap_fail_nth(0);
}

// ---- gradient statistics ----

SxGradMagStats ref_grad(const img8& im) {
  // Reference for the gradient statistics: 3 x 3 Sobel sums at positions where the whole window
  // fits, with no border padding. The shares and the mean cover only magnitudes above 10, so the
  // six shares add up to 1 whenever any pixel qualifies.
  SxGradMagStats s{};
  double sum = 0, bins[6] = {};
  int count = 0;
  for (int y = 0; y + 2 < im.rows; ++y)
    for (int x = 0; x + 2 < im.cols; ++x) {
      int gx = 0, gy = 0;
      for (int d = 0; d < 3; ++d) {
        const int wgt = d == 1 ? 2 : 1;
        gx += wgt * (im.at(y + d, x + 2) - im.at(y + d, x));
        gy += wgt * (im.at(y + 2, x + d) - im.at(y, x + d));
      }
      // Each sum is at most 4 * 255 = 1020 in size, so the squares fit easily in an int.
      const double m = std::sqrt(static_cast<double>(gx * gx + gy * gy));
      // The limit itself is excluded: gx = 6, gy = 8 gives exactly 10 and is dropped.
      if (m <= 10) continue;
      ++count;
      sum += m;
      const int k = static_cast<int>(m);
      // Lower edges belong to the upper bin: gx = 300, gy = 400 gives 500, bin 3, while 199.9
      // truncates to 199 and stays in bin 1.
      bins[k < 100 ? 0 : k < 200 ? 1 : k < 400 ? 2 : k < 600 ? 3 : k < 800 ? 4 : 5] += 1;
    }
  // With nothing above the threshold the zeroed result stands, which avoids 0 / 0.
  if (count == 0) return s;
  for (int b = 0; b < 6; ++b) s.share[b] = static_cast<float>(bins[b] / count);
  s.mean = static_cast<float>(sum / count);
  return s;
}

class QualityGradient : public qkit::quality_test {};

TEST_F(QualityGradient, MatchesTheSobelReference) {
  std::vector<std::pair<std::string, img8>> cases = {
      {"finger", qkit::finger_like(80, 64, 8.5, 30)},
      {"steep", qkit::finger_like(60, 60, 4.0, 45, 1.2, 0, 255)},
      {"noise", primkit::make_noise<uint8_t>(41, 50, 37, 0, 255)},
      {"soft noise", primkit::make_noise<uint8_t>(42, 50, 37, 100, 110)},
      {"3 x 3", primkit::make_noise<uint8_t>(43, 3, 3, 0, 255)},
      {"3 x 40", primkit::make_noise<uint8_t>(44, 3, 40, 0, 255)},
  };
  img8 crop;
  if (qkit::fingerprint_crop("uareu/f05_4.pgm", 120, 100, 80, 64, &crop)) cases.emplace_back("print", crop);
  for (const auto& [name, im] : cases) {
    SxGradMagStats got{};
    ASSERT_EQ(SxGradMagFeatures(im.data(), im.rows, im.cols, &got), 0) << name;
    const SxGradMagStats want = ref_grad(im);
    for (int b = 0; b < 6; ++b) EXPECT_NEAR(got.share[b], want.share[b], 1e-6) << name << " share " << b;
    EXPECT_NEAR(got.mean, want.mean, 1e-5 * std::max(1.0f, want.mean)) << name << " mean";
  }
}

TEST_F(QualityGradient, SmallAndFlatImagesHaveNone) {
  const img8 noise = primkit::make_noise<uint8_t>(45, 40, 40, 0, 255);
  for (auto [r, c] : {std::pair{2, 40}, std::pair{40, 2}, std::pair{1, 1}, std::pair{0, 0}}) {
    SxGradMagStats s;
    // A nonzero mean beforehand shows that the call clears the result even when no 3 x 3 window
    // fits.
    s.mean = 5;
    ASSERT_EQ(SxGradMagFeatures(noise.data(), r, c, &s), 0);
    EXPECT_EQ(s.mean, 0.0f) << r << "x" << c;
    for (float v : s.share) EXPECT_EQ(v, 0.0f);
  }
  const img8 flat(40, 40, 9);
  SxGradMagStats s;
  ASSERT_EQ(SxGradMagFeatures(flat.data(), 40, 40, &s), 0);
  EXPECT_EQ(s.mean, 0.0f);
  EXPECT_EQ(SxGradMagFeatures(nullptr, 4, 4, &s), -1);
  EXPECT_EQ(SxGradMagFeatures(flat.data(), 4, 4, nullptr), -1);
  // A negative size is an argument error, unlike the zero size above, which succeeds with all-zero
  // statistics.
  EXPECT_EQ(SxGradMagFeatures(flat.data(), -4, 4, &s), -1);
  trusty::host::heap_fail_nth(2);
  EXPECT_EQ(SxGradMagFeatures(flat.data(), 40, 40, &s), -2);
  trusty::host::heap_fail_nth(0);
}

// ---- local range stretch ----

img8 ref_stretch(const img8& m) {
  // Reference for the stretch: each pixel is rescaled by the minimum and maximum of the 11 x 11
  // window around it. Coordinates outside the image are mapped back inside by border_index, so
  // images smaller than the window work too.
  img8 out(m.rows, m.cols);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) {
      int mn = 255, mx = 0;
      for (int i = -5; i <= 5; ++i)
        for (int j = -5; j <= 5; ++j) {
          const int v = m.at(primkit::ref::border_index(y + i, m.rows, 4), primkit::ref::border_index(x + j, m.cols, 4));
          mn = std::min(mn, v);
          mx = std::max(mx, v);
        }
      const int v = m.at(y, x);
      // A window without contrast keeps its pixel; the gain below would divide by zero.
      if (mx == mn) {
        out.at(y, x) = static_cast<uint8_t>(v);
        continue;
      }
      // Range 2 has its own gain, 125 instead of 127.5. Otherwise the range fills 0..255: with
      // range 50, a pixel 20 above the minimum becomes 5.1 * 20 = 102.
      const float g = mx - mn == 2 ? 125.0f : 255.0f / static_cast<float>(mx - mn);
      out.at(y, x) = static_cast<uint8_t>(std::min(255, static_cast<int>(g * static_cast<float>(v - mn) + 0.5f)));
    }
  return out;
}

class QualityStretch : public qkit::quality_test {};

TEST_F(QualityStretch, MatchesTheWindowReference) {
  const std::pair<std::string, img8> cases[] = {
      {"finger", qkit::finger_like(80, 64, 8.5, 30)},
      {"noise", primkit::make_noise<uint8_t>(51, 33, 47, 0, 255)},
      {"narrow range", primkit::make_noise<uint8_t>(52, 40, 40, 100, 103)},
      {"small", primkit::make_noise<uint8_t>(53, 4, 6, 0, 255)},
      {"one pixel", img8(1, 1, 17)},
      {"flat", img8(20, 20, 50)},
  };
  for (const auto& [name, im] : cases) {
    img8 out(im.rows, im.cols, 3);
    ASSERT_EQ(SxNonFingerStretch_u8(im.data(), im.cols, im.rows, out.data()), 0) << name;
    EXPECT_TRUE(primkit::images_equal(out, ref_stretch(im))) << name;
  }
}

TEST_F(QualityStretch, RangeOfTwoGainsOneHundredTwentyFive) {
  img8 im(20, 20, 100);
  im.at(10, 10) = 102;
  img8 out(20, 20);
  ASSERT_EQ(SxNonFingerStretch_u8(im.data(), 20, 20, out.data()), 0);
  EXPECT_EQ(out.at(10, 10), 250);  // not 255
  // The window around this neighbour includes the 102, so its range is 2 and its own 100 is the
  // minimum, which maps to 0.
  EXPECT_EQ(out.at(10, 11), 0);
  EXPECT_EQ(out.at(0, 0), 100);  // window range 0 keeps the pixel
  // Writing over the input is refused; later windows would read pixels that are already stretched.
  EXPECT_EQ(SxNonFingerStretch_u8(im.data(), 20, 20, im.data()), -1);
  EXPECT_EQ(SxNonFingerStretch_u8(nullptr, 20, 20, out.data()), -1);
  EXPECT_EQ(SxNonFingerStretch_u8(im.data(), 0, 20, out.data()), -4);
}

// ---- the feature vector ----

class QualityMlpFeatures : public qkit::quality_test {};

// Rebuilds the vector from the separate stages: median, stretch, then every fourth pixel. Features
// 0-2 and 3-5 are the matrix values of the full and the reduced image, 6-10 and 11-16 their
// gradient statistics.
TEST_F(QualityMlpFeatures, ComposedFromTheStages) {
  std::vector<std::pair<std::string, img8>> cases = {
      {"finger 80x64", qkit::finger_like(80, 64, 8.5, 30)},
      {"finger 96x96", qkit::finger_like(96, 96, 7.0, 120, 1.3)},
      {"noise 40x41", primkit::make_noise<uint8_t>(61, 41, 40, 0, 255)},
  };
  img8 crop;
  if (qkit::fingerprint_crop("db4b/103_2.pgm", 150, 120, 80, 64, &crop)) cases.emplace_back("print", crop);
  for (const auto& [name, im] : cases) {
    float f[SX_MLP_INPUTS];
    ASSERT_EQ(SxNonFingerMlpFeatures(im.data(), static_cast<uint16_t>(im.cols), static_cast<uint16_t>(im.rows), f), 0);
    img8 median(im.rows, im.cols);
    ASSERT_EQ(SxMedianFilter_u8(im.data(), im.cols, im.rows, 1, median.data()), 0);
    const img8 s = ref_stretch(median);
    // Rounds down, so 41 x 40 gives 10 x 10 and the last sampled row is 36.
    img8 q(im.rows / 4, im.cols / 4);
    for (int y = 0; y < q.rows; ++y)
      for (int x = 0; x < q.cols; ++x) q.at(y, x) = s.at(4 * y, 4 * x);
    float glcm[8][8], want[SX_MLP_INPUTS];
    ASSERT_EQ(SxCalcGlcm(s.data(), s.cols, s.rows, glcm), 0);
    ASSERT_EQ(SxGlcmFeatures(glcm, want), 0);
    ASSERT_EQ(SxCalcGlcm(q.data(), q.cols, q.rows, glcm), 0);
    ASSERT_EQ(SxGlcmFeatures(glcm, want + 3), 0);
    // The full-size gradients come from the median image before stretching, but the reduced image
    // was sampled after it.
    const SxGradMagStats gm = ref_grad(median), gq = ref_grad(q);
    // Shares from 600 upwards are left out for the full image; the reduced one below also keeps
    // 600 to 799.
    for (int i = 0; i < 4; ++i) want[6 + i] = gm.share[i];
    want[10] = gm.mean;
    for (int i = 0; i < 5; ++i) want[11 + i] = gq.share[i];
    want[16] = gq.mean;
    for (int i = 0; i < SX_MLP_INPUTS; ++i)
      EXPECT_NEAR(f[i], want[i], 1e-5 * std::max(1.0f, std::fabs(want[i]))) << name << " feature " << i;
  }
}

TEST_F(QualityMlpFeatures, UniformImage) {
  const img8 flat(80, 64, 140);
  float f[SX_MLP_INPUTS];
  ASSERT_EQ(SxNonFingerMlpFeatures(flat.data(), 64, 80, f), 0);
  for (int i = 0; i < SX_MLP_INPUTS; ++i) {
    // Features 1 and 4 are the second matrix value at each scale, 1 when every pair has equal
    // levels; a flat image has no gradients, so the rest are 0.
    const float want = (i == 1 || i == 4) ? 1.0f : 0.0f;
    EXPECT_NEAR(f[i], want, 1e-6) << "feature " << i;
  }
}

TEST_F(QualityMlpFeatures, FailureCodesByStage) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  float f[SX_MLP_INPUTS];
  EXPECT_EQ(SxNonFingerMlpFeatures(nullptr, 64, 80, f), -1);
  EXPECT_EQ(SxNonFingerMlpFeatures(im.data(), 64, 80, nullptr), -1);
  EXPECT_EQ(SxNonFingerMlpFeatures(im.data(), 0, 80, f), -4);  // an empty image cannot be padded
  std::vector<int> codes;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    const int rc = SxNonFingerMlpFeatures(im.data(), 64, 80, f);
    codes.push_back(rc);
    return rc == 0;
  }));
  // The feature buffers (-2), the median (-3), the stretch (-4), then per
  // image the matrix (-9), its values (-6) and the gradients (-7).
  std::vector<int> seen;
  // The first recorded code is skipped and equal neighbours collapse, so a stage with several
  // allocations appears once: -2, -2, -3 becomes -2, -3. Only adjacent repeats merge, which keeps
  // the second -9, -6, -7 for the reduced image.
  for (size_t i = 1; i < codes.size(); ++i)
    if (seen.empty() || seen.back() != codes[i]) seen.push_back(codes[i]);
  EXPECT_EQ(seen, (std::vector<int>{-2, -3, -4, -9, -6, -7, -9, -6, -7}));
}

}  // namespace
