/*
 * Checks that grey images survive encoding, decoding and storage, and that wrong input is refused
 * without side effects. Encoded images are compared with fixed bytes or decoded back, and a
 * refusal shows as an empty vector or as false. The file tests write into the working directory,
 * so it has to be writable, and they remove what they wrote. Later tests go further: real prints
 * are loaded and measured, and a sheet is composed from a master and its impressions.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "masters.h"
#include "measure.h"
#include "sim/fingergen/fingergen.h"
#include "support/png_read.h"

namespace {

using namespace fingergen;

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// The header comes in as text and the pixels as raw bytes, because a zero pixel inside a string
// literal would end the std::string built from it.
std::vector<uint8_t> with_pixels(const std::string& header, std::vector<uint8_t> px) {
  std::vector<uint8_t> v = bytes_of(header);
  v.insert(v.end(), px.begin(), px.end());
  return v;
}

TEST(Png, TwoByTwoImageMatchesFixedBytes) {
  // Made with an independent zlib: stored block, adler32, chunk CRCs.
  const std::vector<uint8_t> expected = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00, 0x00,
      0x02, 0x00, 0x00, 0x00, 0x02, 0x08, 0x00, 0x00, 0x00, 0x00, 0x57, 0xDD, 0x52, 0xF8, 0x00, 0x00, 0x00, 0x11, 0x49,
      0x44, 0x41, 0x54, 0x78, 0x01, 0x01, 0x06, 0x00, 0xF9, 0xFF, 0x00, 0x00, 0x7F, 0x00, 0x80, 0xFF, 0x04, 0x01, 0x01,
      0xFF, 0xC4, 0x43, 0x6A, 0x1A, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(encode_png(2, 2, {0x00, 0x7F, 0x80, 0xFF}), expected);
}

TEST(Png, LargeImageSplitsIntoStoredBlocksThatDecodeBack) {
  const int w = 300, h = 400;
  std::vector<uint8_t> px(static_cast<size_t>(w) * h);
  // Takes bits 13 to 20 of a product with a large odd constant, so neighbours and rows differ and
  // a lost or shifted byte shows: i = 0 gives 0, i = 1 gives 324027, which is 187 as a byte.
  for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
  pngread::image back;
  ASSERT_EQ(pngread::decode(encode_png(w, h, px), &back), "");
  EXPECT_EQ(back.chunk_types, (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
  EXPECT_EQ(back.stored_blocks, 2);  // 120400 scan-line bytes: one full block of 65535 and the rest
  EXPECT_EQ(back.width, w);
  EXPECT_EQ(back.height, h);
  EXPECT_EQ(back.pixels, px);
}

TEST(Png, SizeThatDisagreesWithThePixelsIsRefused) {
  // Eight pixels are one short of 3 * 3. In the 0 by 0 case the count does agree, so the size
  // itself has to be refused.
  EXPECT_TRUE(encode_png(3, 3, std::vector<uint8_t>(8)).empty());
  EXPECT_TRUE(encode_png(0, 0, {}).empty());
  EXPECT_TRUE(encode_pgm(2, 3, std::vector<uint8_t>(5)).empty());
  EXPECT_FALSE(write_png("fingergen_never_written.png", 3, 3, std::vector<uint8_t>(8)));
  // Opening for writing would have created the file, so its absence shows that the refusal left
  // nothing behind. The name must not exist before the test runs.
  std::FILE* f = std::fopen("fingergen_never_written.png", "rb");
  EXPECT_EQ(f, nullptr);
  if (f) std::fclose(f);
}

TEST(Pgm, EncodesTheFixedHeader) {
  EXPECT_EQ(encode_pgm(3, 2, {1, 2, 3, 4, 5, 6}), with_pixels("P5\n3 2\n255\n", {1, 2, 3, 4, 5, 6}));
}

TEST(Pgm, DecodesCommentsAndScalesSmallMaximum) {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  // With a maximum of 15 a sample s becomes s * 255 / 15: 7 gives 119 and 8 gives 136. The sample
  // 0x10 lies above the maximum and is held at 255.
  ASSERT_TRUE(decode_pgm(with_pixels("P5\n# by hand\n3 2\n# max\n15\n", {0x00, 0x0F, 0x07, 0x01, 0x10, 0x08}), &w, &h, &px));
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(px, (std::vector<uint8_t>{0, 255, 119, 17, 255, 136}));
  // Bytes after the pixels are ignored.
  ASSERT_TRUE(decode_pgm(bytes_of("P5 1 1 255 *trailing"), &w, &h, &px));
  EXPECT_EQ(px, (std::vector<uint8_t>{0x2A}));
}

TEST(Pgm, RejectsMalformedHeadersAndShortData) {
  // The 256 case carries eight bytes, enough for 2 * 2 samples of two bytes, so the maximum and
  // not the length has to cause the refusal.
  const std::string cases[] = {
      "P2\n1 1\n255\n0",          // ASCII form
      "P5\n3 2\n255",             // no separator before the pixels
      "P5\n3 2\n255\n12345",      // one byte short
      "P5\n0 2\n255\n",           // empty width
      "P5\n2 2\n0\n1234",         // zero maximum
      "P5\n2 2\n256\n12345678",   // 16-bit samples
      "P5\n20000 2\n255\n",       // wider than accepted
      "P5\n3\n",                  // missing fields
      "P5\n3 x\n255\n",           // not a number
      "P5\n-3 2\n255\n",          // negative
      "P5\n99999999999999999999 1\n255\n",  // overflows
      "",
  };
  for (const std::string& c : cases) {
    // Start values that must survive: a failed decode may not touch the caller's width or pixels.
    int w = -1, h = -1;
    std::vector<uint8_t> px = {9};
    EXPECT_FALSE(decode_pgm(bytes_of(c), &w, &h, &px)) << c;
    EXPECT_EQ(w, -1);
    EXPECT_EQ(px, std::vector<uint8_t>{9});
  }
}

TEST(Files, WriteAndReadBack) {
  const std::vector<uint8_t> px = {0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 110};
  ASSERT_TRUE(write_pgm("fingergen_io_test.pgm", 4, 3, px));
  int w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_TRUE(read_pgm("fingergen_io_test.pgm", &w, &h, &back));
  EXPECT_EQ(w, 4);
  EXPECT_EQ(h, 3);
  EXPECT_EQ(back, px);
  ASSERT_TRUE(write_png("fingergen_io_test.png", 4, 3, px));
  std::FILE* f = std::fopen("fingergen_io_test.png", "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> file(1024);
  // Cuts the buffer to the bytes read. The file has to be shorter than 1024 bytes, or the
  // comparison would see a truncated copy.
  file.resize(std::fread(file.data(), 1, file.size(), f));
  std::fclose(f);
  EXPECT_EQ(file, encode_png(4, 3, px));
  std::remove("fingergen_io_test.pgm");
  std::remove("fingergen_io_test.png");
  EXPECT_FALSE(read_pgm("fingergen_io_test.pgm", &w, &h, &back));
  EXPECT_FALSE(write_pgm("no_such_directory/x.pgm", 4, 3, px));
}

// The real prints of the shared data set: read them, and check that the
// generator's default period range covers what real 500 dpi prints show.
TEST(RealPrints, ReadAndTheirRidgePeriodLiesInTheDefaultRange) {
  const char* dir = std::getenv("ZARVO_DATA_DIR");
  if (dir == nullptr) GTEST_SKIP() << "ZARVO_DATA_DIR not set";
  std::vector<double> periods;
  for (const char* name : {"uareu/f01_1.pgm", "uareu/f05_3.pgm", "uareu/f12_2.pgm", "db4b/101_1.pgm"}) {
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    std::string path = dir;
    path.append("/fingerprints/").append(name);
    // One missing print skips the whole test, even if blocks of earlier prints were already
    // measured.
    if (!read_pgm(path, &w, &h, &px)) GTEST_SKIP() << "no data set: " << path;
    ASSERT_EQ(px.size(), static_cast<size_t>(w) * h);
    if (std::string(name) == "uareu/f01_1.pgm") {
      EXPECT_EQ(w, 326);
      EXPECT_EQ(h, 357);
    }
    const std::vector<float> f(px.begin(), px.end());
    // Five rows by four columns of 32-pixel blocks around the middle, 20 per print. They reach 80
    // pixels up and down and 64 to either side, so a print must be at least 160 high and 128 wide.
    for (int y0 = h / 2 - 80; y0 <= h / 2 + 48; y0 += 32) {
      for (int x0 = w / 2 - 64; x0 <= w / 2 + 32; x0 += 32) {
        double coherence = 0;
        const double dir_r = fgtest::block_orientation(f, w, x0, y0, 32, &coherence);
        // A low coherence means the block has no clear single ridge direction, and a period
        // measured along dir_r would then mean little.
        if (coherence > 0.5) periods.push_back(fgtest::block_period(f, w, x0, y0, 32, dir_r));
      }
    }
  }
  ASSERT_GT(periods.size(), 20u);
  std::sort(periods.begin(), periods.end());
  const double median = periods[periods.size() / 2];
  std::printf("real prints: median ridge period %.2f px over %zu blocks\n", median, periods.size());
  EXPECT_GE(median, 7.0);
  EXPECT_LE(median, 11.0);
}

TEST(Sheet, LaysOutTheMasterAndNumberedImpressions) {
  master_params mp{};
  mp.seed = 3;
  mp.width = 120;
  mp.height = 160;
  const master m = make_master(mp);
  std::vector<impression> imps;
  for (uint64_t s = 0; s < 5; ++s) {
    impression_params p{};
    p.seed = s;
    p.width = 40;
    p.height = 48;
    imps.push_back(make_impression(m, p));
  }
  int w = 0, h = 0;
  const std::vector<uint8_t> sheet = make_sheet(m, imps, &w, &h);
  ASSERT_EQ(sheet.size(), static_cast<size_t>(w) * h);
  // Master at (8, 8); the impressions in a grid to its right, 2 rows of
  // 48 + 8 + 14 pixels fit beside a 160 pixel master.
  EXPECT_EQ(h, 8 + 160 + 8);
  // Five impressions in two rows need three columns, so the width is 280.
  EXPECT_EQ(w, 8 + 120 + 8 + 3 * (40 + 8));
  const std::vector<uint8_t> mg = master_grey(m);
  int same = 0;
  for (int y = 0; y < m.height; ++y) {
    for (int x = 0; x < m.width; ++x) same += sheet[static_cast<size_t>(y + 8) * w + x + 8] == mg[static_cast<size_t>(y) * m.width + x];
  }
  // Of 19200 master pixels more than 15360 must be unchanged, yet some must differ, or nothing was
  // drawn on top.
  EXPECT_GT(same, m.width * m.height * 8 / 10);  // all but the outlines and numbers
  EXPECT_LT(same, m.width * m.height);
  // The first impression sits under its number.
  const int ox = 8 + 120 + 8, oy = 8 + 14;
  for (int x = 0; x < 40; ++x) EXPECT_EQ(sheet[static_cast<size_t>(oy) * w + ox + x], imps[0].grey[static_cast<size_t>(x)]);
  int dark = 0;
  for (int y = 8; y < oy - 2; ++y) {
    for (int x = ox; x < ox + 10; ++x) dark += sheet[static_cast<size_t>(y) * w + x] == 0;
  }
  EXPECT_GT(dark, 10);  // the digit 0
  // An empty master yields no sheet, and w, 280 until now, has to be reset.
  EXPECT_TRUE(make_sheet(master{}, imps, &w, &h).empty());
  EXPECT_EQ(w, 0);
}

}  // namespace
