// Grey image files of the client tools: PGM round trip and the PNG layout.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "tools/lib/image_file.h"

namespace {

std::string temp_path(const char* name) { return std::string("image_file_test_") + std::to_string(getpid()) + name; }

TEST(ImageFile, PngOfATwoPixelImageByteForByte) {
  const std::vector<uint8_t> expected = {
      0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A,                    // signature
      0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,                    // IHDR, 13 bytes
      0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01,                    // 2 x 1
      0x08, 0x00, 0x00, 0x00, 0x00, 0xD1, 0x49, 0x20, 0x56,              // 8-bit grey, CRC
      0x00, 0x00, 0x00, 0x0E, 0x49, 0x44, 0x41, 0x54,                    // IDAT, 14 bytes
      0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF,                          // zlib head, last stored block of 3
      0x00, 0x00, 0xFF,                                                  // filter 0, the pixels
      0x01, 0x02, 0x01, 0x00, 0xB7, 0x01, 0x2E, 0xF7,                    // Adler-32, CRC
      0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60, 0x82,  // IEND
  };
  EXPECT_EQ(zarvofp_encode_png(2, 1, {0x00, 0xFF}), expected);
}

TEST(ImageFile, PngSplitsLongDataIntoStoredBlocks) {
  // 300 x 300: 90300 scanline bytes need two stored blocks.
  const std::vector<uint8_t> px(300 * 300, 7);
  const std::vector<uint8_t> png = zarvofp_encode_png(300, 300, px);
  const size_t idat = 8 + 25;  // after the signature and IHDR
  const uint32_t len = (png[idat] << 24) | (png[idat + 1] << 16) | (png[idat + 2] << 8) | png[idat + 3];
  EXPECT_EQ(len, 2u + (5 + 65535) + (5 + 90300 - 65535) + 4);
  EXPECT_EQ(png[idat + 10], 0);  // the first block is not the last
  EXPECT_EQ(png[idat + 10 + 5 + 65535], 1);
}

TEST(ImageFile, RefusesMismatchedSizes) {
  EXPECT_TRUE(zarvofp_encode_png(2, 2, {1, 2, 3}).empty());
  EXPECT_TRUE(zarvofp_encode_png(0, 0, {}).empty());
  EXPECT_EQ(zarvofp_write_pgm(temp_path("a.pgm"), 2, 2, {1, 2, 3}), -1);
}

TEST(ImageFile, PgmRoundTripAndBadFiles) {
  const std::string path = temp_path("b.pgm");
  const std::vector<uint8_t> px = {0, 1, 2, 253, 254, 255};
  ASSERT_EQ(zarvofp_write_pgm(path, 3, 2, px), 0);
  int w = 0, h = 0;
  std::vector<uint8_t> back;
  ASSERT_EQ(zarvofp_read_pgm(path, &w, &h, &back), 0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  EXPECT_EQ(back, px);

  // A comment in the head is skipped; a short body or another maxval is refused.
  auto write = [&](const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  };
  write(std::string("P5\n# made by hand\n2 1\n255\n") + '\x05' + '\x06');
  ASSERT_EQ(zarvofp_read_pgm(path, &w, &h, &back), 0);
  EXPECT_EQ(back, (std::vector<uint8_t>{5, 6}));
  write("P5\n2 1\n255\nx");
  EXPECT_EQ(zarvofp_read_pgm(path, &w, &h, &back), -1);
  write("P5\n2 1\n65535\nxxxx");
  EXPECT_EQ(zarvofp_read_pgm(path, &w, &h, &back), -1);
  write("P2\n2 1\n255\n1 2");
  EXPECT_EQ(zarvofp_read_pgm(path, &w, &h, &back), -1);
  EXPECT_EQ(zarvofp_read_pgm(path + ".missing", &w, &h, &back), -1);
  std::remove(path.c_str());
}

TEST(ImageFile, ACallerMaySetASmallerLargestSide) {
  const std::string path = temp_path("c.pgm");
  ASSERT_EQ(zarvofp_write_pgm(path, 5, 2, std::vector<uint8_t>(10, 9)), 0);
  int w = 0, h = 0;
  std::vector<uint8_t> back = {1};
  EXPECT_EQ(zarvofp_read_pgm(path, &w, &h, &back, 4), -1);
  EXPECT_EQ(back, std::vector<uint8_t>{1});  // untouched
  EXPECT_EQ(zarvofp_read_pgm(path, &w, &h, &back, 5), 0);
  EXPECT_EQ(back, std::vector<uint8_t>(10, 9));
  // A file far larger than any image of that side is refused unread.
  std::ofstream(path, std::ios::binary | std::ios::app) << std::string(5000, 'x');
  EXPECT_EQ(zarvofp_read_pgm(path, &w, &h, &back, 5), -1);
  EXPECT_EQ(zarvofp_read_pgm(path, &w, &h, &back), 0);  // trailing bytes are ignored
  std::remove(path.c_str());
}

}  // namespace
