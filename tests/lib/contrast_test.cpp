// The interface's contrast stretches against a naive reference of the
// clipped linear stretch (exact: integer levels, the single-precision scale
// truncated as the routine takes it), plus the cases of its clip levels and
// the margins.
#include <gtest/gtest.h>

#include "FpSensorLib/lib_entries.h"
#include "lib_kit.h"

namespace {

using namespace libkit;

// Reference: histogram of the window, clip levels by plain counting over
// the window (sums in 16 bits, as the routine keeps them), stretch, border.
bytes reference_contrast(const bytes& src, int w, int h, int cm, int rm, float hf, float lf) {
  int hist[256] = {};
  for (int r = rm; r < h - rm; ++r)
    for (int c = cm; c < w - cm; ++c) ++hist[src[r * w + c]];
  const int n = (w - cm) * (h - rm);
  const unsigned lowCount = static_cast<unsigned>(static_cast<float>(n) * lf);
  const unsigned highCount = static_cast<unsigned>(static_cast<float>(n) * hf);
  int low = 0, high = 0;
  for (int i = 0; i < 256; ++i) {
    uint16_t below = 0;
    for (int k = 0; k < i; ++k) below = static_cast<uint16_t>(below + hist[k]);
    if (below >= lowCount) {
      low = i;
      break;
    }
  }
  for (int j = 255; j >= 0; --j) {
    uint16_t above = 0;
    for (int k = j + 1; k < 256; ++k) above = static_cast<uint16_t>(above + hist[k]);
    if (above >= highCount) {
      high = j;
      break;
    }
  }
  bytes out = src;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const bool border = r < rm || r >= h - rm || c < cm || c >= w - cm;
      const int v = src[r * w + c];
      if (border) {
        out[r * w + c] = static_cast<uint8_t>(high / 2);
      } else if (v <= low) {
        out[r * w + c] = 0;
      } else if (v >= high) {
        out[r * w + c] = 255;
      } else {
        out[r * w + c] = static_cast<uint8_t>(255.0f / static_cast<float>(high - low) * static_cast<float>(v - low));
      }
    }
  return out;
}

TEST(ContrastStretch, MatchesTheReferenceInPlaceAndApart) {
  const struct {
    int w, h, cm, rm;
    float hf, lf;
  } cases[] = {{80, 64, 0, 0, 0.001f, 0.001f}, {80, 64, 4, 2, 0.001f, 0.001f}, {80, 64, 4, 2, 0.05f, 0.02f},
               {96, 96, 10, 3, 0.01f, 0.0f},   {1, 1, 0, 0, 0.001f, 0.001f},  {7, 3, 3, 1, 0.2f, 0.2f},
               {64, 80, 0, 5, 0.0f, 0.3f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " margins " << c.cm << "," << c.rm);
    const bytes src = random_bytes(static_cast<size_t>(c.w) * c.h, static_cast<uint32_t>(c.w * 31 + c.cm));
    const bytes want = reference_contrast(src, c.w, c.h, c.cm, c.rm, c.hf, c.lf);
    bytes dst(src.size(), 0xAA);
    ASSERT_EQ(zarvo_ImageContrastStretch(src.data(), c.w, c.h, c.cm, c.rm, dst.data(), c.hf, c.lf), 0);
    EXPECT_EQ(dst, want);
    bytes in_place = src;
    ASSERT_EQ(zarvo_ImageContrastStretch(in_place.data(), c.w, c.h, c.cm, c.rm, in_place.data(), c.hf, c.lf), 0);
    EXPECT_EQ(in_place, want);
  }
}

TEST(ContrastStretch, ClipLevelsStopOnePastTheLevelThatFillsTheirCount) {
  // A flat window: low 129, high 127; the window goes to 0, the border to 63.
  bytes img(80 * 64, 128);
  ASSERT_EQ(zarvo_ImageContrastStretch(img.data(), 80, 64, 4, 2, img.data(), 0.001f, 0.001f), 0);
  EXPECT_EQ(img[0], 63);
  EXPECT_EQ(img[2 * 80 + 3], 63);
  EXPECT_EQ(img[2 * 80 + 4], 0);
  EXPECT_EQ(img[63 * 80 + 79], 63);
  // Levels 100 and 102 only: low = high = 101.
  bytes two(80 * 64);
  for (size_t i = 0; i < two.size(); ++i) two[i] = i % 2 ? 102 : 100;
  ASSERT_EQ(zarvo_ImageContrastStretch(two.data(), 80, 64, 0, 0, two.data(), 0.001f, 0.001f), 0);
  EXPECT_EQ(two[0], 0);
  EXPECT_EQ(two[1], 255);
  // Fractions 0: the window unchanged, the border 127.
  bytes ramp(80 * 64);
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<uint8_t>(i);
  bytes out(ramp.size());
  ASSERT_EQ(zarvo_ImageContrastStretch(ramp.data(), 80, 64, 1, 1, out.data(), 0.0f, 0.0f), 0);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[81], ramp[81]);
  EXPECT_EQ(out[62 * 80 + 78], ramp[62 * 80 + 78]);
  // 256 pixels of level 0 count in full: low is 1 (clip count 5).
  bytes dark(80 * 64, 40);
  for (int i = 0; i < 256; ++i) dark[i] = 0;
  dark[300] = 200;
  ASSERT_EQ(zarvo_ImageContrastStretch(dark.data(), 80, 64, 0, 0, dark.data(), 0.001f, 0.001f), 0);
  EXPECT_EQ(dark[0], 0);
  // high: five pixels above it are needed and only one lies above 40, so high = 39
  // and level 40 goes to 255.
  EXPECT_EQ(dark[400], 255);
}

TEST(ContrastStretch, RefusesBadArgumentsWithoutWriting) {
  bytes src(16, 9), dst(16, 1);
  EXPECT_EQ(zarvo_ImageContrastStretch(nullptr, 4, 4, 0, 0, dst.data(), 0.1f, 0.1f), -1);
  EXPECT_EQ(zarvo_ImageContrastStretch(src.data(), 4, 4, 0, 0, nullptr, 0.1f, 0.1f), -1);
  EXPECT_EQ(zarvo_ImageContrastStretch(src.data(), 0, 4, 0, 0, dst.data(), 0.1f, 0.1f), -1);
  EXPECT_EQ(zarvo_ImageContrastStretch(src.data(), 4, 0, 0, 0, dst.data(), 0.1f, 0.1f), -1);
  // Margins of half a dimension or more leave no window.
  EXPECT_EQ(zarvo_ImageContrastStretch(src.data(), 4, 4, 2, 0, dst.data(), 0.1f, 0.1f), -1);
  EXPECT_EQ(zarvo_ImageContrastStretch(src.data(), 4, 4, 0, 2, dst.data(), 0.1f, 0.1f), -1);
  EXPECT_EQ(zarvo_ImageContrastStretch(src.data(), 4, 4, -1, 0, dst.data(), 0.1f, 0.1f), -1);
  EXPECT_EQ(dst, bytes(16, 1));
  EXPECT_EQ(zarvo_ImageLinearStretch(src.data(), 0, 4, 0, dst.data()), -1);
  EXPECT_EQ(zarvo_ImageLinearStretch(nullptr, 4, 4, 0, dst.data()), -1);
  EXPECT_EQ(zarvo_ImageLinearStretch(src.data(), 4, 4, 4, dst.data()), -1);
  EXPECT_EQ(zarvo_ImageLinearStretch(src.data(), 4, 4, -1, dst.data()), -1);
  EXPECT_EQ(dst, bytes(16, 1));
}

TEST(LinearStretch, StretchesMinToMaxAndPaintsHalfTheMaximum) {
  // Window 10..210 inside a margin of 1.
  bytes img(6 * 5, 77);
  const uint8_t window[] = {10, 110, 210, 60, 160, 110, 200, 30, 50, 90, 120, 140};
  int k = 0;
  for (int r = 1; r < 4; ++r)
    for (int c = 1; c < 5; ++c) img[r * 6 + c] = window[k++];
  bytes out(img.size());
  ASSERT_EQ(zarvo_ImageLinearStretch(img.data(), 6, 5, 1, out.data()), 0);
  EXPECT_EQ(out[1 * 6 + 1], 0);
  EXPECT_EQ(out[1 * 6 + 2], 127);
  EXPECT_EQ(out[1 * 6 + 3], 255);
  EXPECT_EQ(out[2 * 6 + 1], static_cast<uint8_t>(255.0f / 200.0f * 150.0f));  // 160
  for (int c = 0; c < 6; ++c) EXPECT_EQ(out[c], 105);
  for (int r = 0; r < 5; ++r) EXPECT_EQ(out[r * 6 + 5], 105);
  // A flat window comes out 0 with the border 45.
  bytes flat(5 * 5, 90);
  ASSERT_EQ(zarvo_ImageLinearStretch(flat.data(), 5, 5, 1, flat.data()), 0);
  EXPECT_EQ(flat[12], 0);
  EXPECT_EQ(flat[0], 45);
  // No window rows: all border, half the pixel at (margin, margin).
  bytes thin(4 * 4, 0);
  thin[2 * 4 + 2] = 200;
  ASSERT_EQ(zarvo_ImageLinearStretch(thin.data(), 4, 4, 2, thin.data()), 0);
  EXPECT_EQ(thin, bytes(16, 100));
}

}  // namespace
