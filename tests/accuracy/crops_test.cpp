// The accuracy benchmark's prints and crop protocol on made-up prints: file
// naming, the foreground, and crops that repeat for a seed, stay on the
// finger and turn within the limit.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "bench/accuracy/crops.h"
#include "support/temp_dir.h"
#include "tools/lib/image_file.h"

namespace {

using accuracy::print;

// Ridges of period 9 inside an ellipse around (cx, cy), blank paper outside.
print ellipse_print(int w, int h, float cx, float cy, float rx, float ry) {
  print p;
  p.finger = "made/f01";
  p.impression = 1;
  p.width = w;
  p.height = h;
  // Paper is near white at 250. Widening to size_t before the multiplication keeps the pixel count
  // out of int arithmetic.
  p.px.assign(static_cast<size_t>(w) * h, 250);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float u = (x - cx) / rx, v = (y - cy) / ry;
      // The sine swings the grey level between 28 and 228, so the cast to uint8_t cannot wrap.
      // Along x one ridge takes 2 * pi / 0.7, about 9 pixels, and the 0.3 * y term slants the
      // ridges.
      if (u * u + v * v <= 1) p.px[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(128 + 100 * std::sin(0.7f * (x + 0.3f * y)));
    }
  return p;
}

// The same ellipse test that ellipse_print draws with; callers pass wider radii to allow a
// tolerance.
bool inside(float x, float y, float cx, float cy, float rx, float ry) {
  const float u = (x - cx) / rx, v = (y - cy) / ry;
  return u * u + v * v <= 1;
}

TEST(AccuracyCrops, PrintsAreNamedByFingerAndImpression) {
  scoped_temp_dir dir;
  const std::vector<uint8_t> px(4 * 3, 7);
  // Only the first three names have a finger, an underscore and a number. f01_10 is written before
  // f01_2 and also sorts before it as text, so the order checked below has to be numeric.
  for (const char* name : {"f02_1.pgm", "f01_10.pgm", "f01_2.pgm", "x.pgm", "f01_a.pgm", "_3.pgm"})
    ASSERT_EQ(zarvofp_write_pgm(dir.file(name), 4, 3, px), 0);
  write_file_bytes(dir.file("notes_1.txt"), {1, 2});
  std::vector<print> prints;
  std::string error;
  ASSERT_EQ(accuracy::load_prints(dir.path(), &prints, &error), 0) << error;
  // Finger names carry the last component of the folder's path, which differs from one temporary
  // directory to the next.
  const std::string base = dir.path().substr(dir.path().rfind('/') + 1);
  ASSERT_EQ(prints.size(), 3u);
  EXPECT_EQ(prints[0].finger, base + "/f01");
  EXPECT_EQ(prints[0].impression, 2);
  EXPECT_EQ(prints[1].impression, 10);
  EXPECT_EQ(prints[2].finger, base + "/f02");
  EXPECT_EQ(prints[2].width, 4);
  EXPECT_EQ(prints[2].px, px);

  // One unreadable print with a fitting name fails the whole load, even beside three good ones,
  // and the error has to name it.
  write_file_bytes(dir.file("f03_1.pgm"), {'P', '2'});
  EXPECT_EQ(accuracy::load_prints(dir.path(), &prints, &error), -1);
  EXPECT_NE(error.find("f03_1.pgm"), std::string::npos);
  EXPECT_EQ(accuracy::load_prints(dir.file("missing"), &prints, &error), -1);
}

TEST(AccuracyCrops, CropsRepeatForASeedAndStayOnTheFinger) {
  const float cx = 150, cy = 170, rx = 110, ry = 140;
  const print p = ellipse_print(300, 340, cx, cy, rx, ry);
  const accuracy::foreground fg = accuracy::find_foreground(p);
  EXPECT_TRUE(fg.at(cx, cy));
  EXPECT_FALSE(fg.at(5, 5));
  // Points outside the image must read as background, on the low side and the high side.
  EXPECT_FALSE(fg.at(-1, cy));
  EXPECT_FALSE(fg.at(cx, 1000));

  float largest = 0;
  std::vector<std::vector<uint8_t>> seen;
  for (int k = 0; k < 20; ++k) {
    SCOPED_TRACE(k);
    const uint64_t seed = accuracy::crop_seed(1, p.finger, p.impression, k);
    accuracy::placement where;
    const std::vector<uint8_t> a = accuracy::crop(p, fg, 64, 80, 20, seed, &where);
    // This call leaves out the placement, which must not change the pixels.
    EXPECT_EQ(a, accuracy::crop(p, fg, 64, 80, 20, seed)) << "the same seed gives the same crop";
    ASSERT_EQ(a.size(), 64u * 80u);
    EXPECT_TRUE(where.on_foreground);
    EXPECT_LE(std::fabs(where.angle_deg), 20.0f);
    largest = std::max(largest, std::fabs(where.angle_deg));
    // The window's corners lie on the finger (within a 16-pixel block of its edge).
    const double a_rad = where.angle_deg * 3.14159265358979 / 180, c = std::cos(a_rad), s = std::sin(a_rad);
    // Offsets from the window's centre to its corner pixels: (64 - 1) / 2 = 31.5 and (80 - 1) / 2
    // = 39.5.
    for (const auto& [u, v] : {std::pair{-31.5, -39.5}, {31.5, -39.5}, {-31.5, 39.5}, {31.5, 39.5}}) {
      const double x = where.cx + u * c - v * s, y = where.cy + u * s + v * c;
      // The slack of 24 is a little more than the diagonal of a 16-pixel block, about 22.6.
      EXPECT_TRUE(inside(static_cast<float>(x), static_cast<float>(y), cx, cy, rx + 24, ry + 24)) << x << " " << y;
    }
    seen.push_back(a);
  }
  // Without this, a crop that never turned would pass the limit check above.
  EXPECT_GT(largest, 10.0f) << "the angles spread over the range";
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i], seen[0]) << i;
  // The seed of one crop mixes in the run, the finger, the impression and its number.
  const uint64_t s0 = accuracy::crop_seed(1, "a/f01", 1, 0);
  // Each variant changes exactly one argument of s0.
  for (uint64_t other : {accuracy::crop_seed(2, "a/f01", 1, 0), accuracy::crop_seed(1, "a/f02", 1, 0),
                         accuracy::crop_seed(1, "a/f01", 2, 0), accuracy::crop_seed(1, "a/f01", 1, 1)})
    EXPECT_NE(other, s0);
}

TEST(AccuracyCrops, NoFittingWindowTakesTheBestPlaceAndSaysSo) {
  // A finger smaller than the window.
  const print p = ellipse_print(200, 200, 100, 100, 30, 30);
  const accuracy::foreground fg = accuracy::find_foreground(p);
  accuracy::placement where;
  // The finger is 60 pixels across, so a 64 x 80 window cannot fit. A turn limit of 0 makes the
  // exact comparison of the angle below valid.
  const std::vector<uint8_t> a = accuracy::crop(p, fg, 64, 80, 0, 9, &where);
  EXPECT_EQ(a.size(), 64u * 80u);
  EXPECT_FALSE(where.on_foreground);
  EXPECT_EQ(where.angle_deg, 0.0f);
  EXPECT_TRUE(inside(where.cx, where.cy, 100, 100, 60, 60)) << "the window overlaps the finger as far as it can";
}

}  // namespace
