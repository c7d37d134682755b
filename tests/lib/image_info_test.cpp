// The per-image information table: its byte form, the writers' count rule,
// the valid-index scan, the clear and copy-out spans, and the pixel sum.
#include <gtest/gtest.h>

#include "swipe_flow_kit.h"

namespace {

using namespace swipekit;
using primkit::lib_log_capture;

// Fixture for tests that compare raw table bytes. The table is one count byte, then 8 bytes per
// entry, then a 4-byte trailer placed right after the last counted entry, so the trailer's place
// depends on the count byte.
class ImageInfoTest : public swipe_flow_test {
 protected:
  // Copies the whole allocated block, not just the used part, so a comparison also shows writes
  // behind the trailer.
  bytes table() const { return bytes(imageInfoBuf, imageInfoBuf + g_imageInfoBufSize); }
};

TEST_F(ImageInfoTest, ByteFormOfEntriesAndTrailer) {
  build_table(2);  // 37 bytes: four entries and the trailer
  ASSERT_EQ(zarvo_SetImageInfoBuf_v2(0, 91, 72, 33, 88, 0x01020304u), 0);
  ST_FpSensorImageInfo info{};
  info.quality = 0x51;
  info.area = 0x52;
  info.cond = 0x53;
  info.contrast = 0x54;  // not kept
  // The count becomes index + 1, here 2, so this entry has to be written before the two trailer
  // calls below; they find the trailer from the count.
  ASSERT_EQ(zarvo_SetImageInfoBuf(1, info, 0xFFFFFFFFu, 0x55, 0xFEDCBA98u), 0);
  ASSERT_EQ(zarvo_SetValidImageInfoBuf(2, 1), 0);
  ASSERT_EQ(zarvo_SetValidImageIndexInfoBuf(90, 70), 0);
  const bytes expect = {
      2,                                                   // count
      91,   72,   33,   88,   0x04, 0x03, 0x02, 0x01,      // entry 0
      0x52, 0x51, 0x53, 0x55, 0x98, 0xBA, 0xDC, 0xFE,      // entry 1: area, quality, cond, phyArea, sum
      2,    1,    1,    0,                                 // valid count, score, valid indexes
  };
  const bytes got = table();
  // Only the 1 + 2 x 8 + 4 = 21 used bytes are compared; the rest of the 37-byte block is left
  // out.
  EXPECT_EQ(bytes(got.begin(), got.begin() + static_cast<long>(expect.size())), expect);
  EXPECT_EQ(zarvo_image_info_trailer_offset(2), 17u);
}

TEST_F(ImageInfoTest, LowerIndexShortensTheTableAndMovesTheTrailer) {
  ASSERT_EQ(zarvo_SetImageInfoBuf_v2(5, 1, 2, 3, 4, 5), 0);
  EXPECT_EQ(imageInfoBuf[0], 6);
  // The count is set from the last index written, not from the highest one. Index 2 gives a count
  // of 3, so the trailer moves to 1 + 3 x 8 = 25, over the bytes that held entry 3.
  ASSERT_EQ(zarvo_SetImageInfoBuf_v2(2, 9, 9, 9, 9, 9), 0);
  EXPECT_EQ(imageInfoBuf[0], 3);
  ASSERT_EQ(zarvo_SetValidImageInfoBuf(7, 8), 0);
  EXPECT_EQ(imageInfoBuf[zarvo_image_info_trailer_offset(3)], 7);
  EXPECT_EQ(imageInfoBuf[zarvo_image_info_trailer_offset(3) + 1], 8);
}

// An entry qualifies when its area and its quality are both strictly above the thresholds. Entries
// are numbered from 1, which leaves 0 free to mean "none", and the trailer keeps the last two
// numbers found.
TEST_F(ImageInfoTest, ValidIndexScan) {
  struct row {
    const char* name;
    std::vector<std::pair<uint8_t, uint8_t>> entries;  // area, quality
    uint8_t first, second;
  };
  const row rows[] = {
      {"empty table", {}, 0, 0},
      {"equal to a threshold does not qualify", {{50, 71}, {51, 70}, {50, 70}}, 0, 0},
      {"one qualifying entry (number 3)", {{1, 1}, {2, 2}, {51, 71}, {3, 3}}, 3, 0},
      {"numbers 2, 5 and 7 qualify", {{0, 0}, {60, 80}, {0, 0}, {0, 0}, {60, 80}, {0, 0}, {99, 99}}, 5, 7},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_EQ(zarvo_ClearImageInfoBuf(), 0);
    for (size_t i = 0; i < r.entries.size(); ++i)
      zarvo_SetImageInfoBuf_v2(static_cast<uint8_t>(i), r.entries[i].first, r.entries[i].second, 0, 0, 0);
    const uint32_t t = zarvo_image_info_trailer_offset(static_cast<uint32_t>(r.entries.size()));
    // Opened after the entries are written, so the lines counted below come from the scan alone.
    lib_log_capture log(2);
    ASSERT_EQ(zarvo_SetValidImageIndexInfoBuf(50, 70), 0);
    EXPECT_EQ(imageInfoBuf[t + 2], r.first);
    EXPECT_EQ(imageInfoBuf[t + 3], r.second);
    // The dump covers the used part: 8 x count + 5 lines.
    size_t dump = 0;
    // Adds 1 for a dump line and 0 for other text. The dump runs from byte 0 to the last trailer
    // byte at t + 3, hence t + 4 lines; an empty table has t = 1 and gives 5.
    for (const auto& text : log.texts()) dump += text.find("imageInfoBuf[") != std::string::npos;
    EXPECT_EQ(dump, t + 4);
  }
}

// The trailer has room for two numbers, but the log names each of the three that qualify.
TEST_F(ImageInfoTest, ScanLogsEveryQualifyingNumber) {
  for (uint8_t i = 0; i < 3; ++i) zarvo_SetImageInfoBuf_v2(i, 60, 80, 0, 0, 0);
  lib_log_capture log(2);
  zarvo_SetValidImageIndexInfoBuf(50, 70);
  const auto texts = log.texts();
  ASSERT_GE(texts.size(), 4u);
  EXPECT_EQ(texts[0], "zarvo_SetValidImageIndexInfoBuf...cnt = 3");
  EXPECT_EQ(texts[1], "zarvo_SetValidImageIndexInfoBuf...valibTab[0] = 1");
  EXPECT_EQ(texts[3], "zarvo_SetValidImageIndexInfoBuf...valibTab[2] = 3");
}

// The span is 8 x 3 + 5 = 29 bytes, taken from the image count and not from the table's own count
// byte.
TEST_F(ImageInfoTest, ClearAndCopyCoverTheFirstEntriesAndFiveBytes) {
  build_table(3);  // 53 bytes; the clear and the copy cover 29
  std::memset(imageInfoBuf, 0xAA, g_imageInfoBufSize);
  ASSERT_EQ(zarvo_ClearImageInfoBuf(), 0);
  const bytes t = table();
  EXPECT_EQ(std::count(t.begin(), t.begin() + 29, 0), 29);
  EXPECT_EQ(std::count(t.begin() + 29, t.end(), 0xAA), 24);

  // Count above the span: the copy ends before the trailer.
  for (uint8_t i = 0; i < 5; ++i) zarvo_SetImageInfoBuf_v2(i, i, i, i, i, i);
  bytes out(64, 0xEE);
  ASSERT_EQ(zarvo_GetImageInfoBuf(out.data()), 0);
  // With five entries the trailer starts at 41. The 29 copied bytes hold the count, entries 0 to 2
  // and the first four bytes of entry 3.
  EXPECT_EQ(bytes(out.begin(), out.begin() + 29), bytes(imageInfoBuf, imageInfoBuf + 29));
  EXPECT_EQ(out[29], 0xEE);
  EXPECT_EQ(zarvo_GetImageInfoBuf(nullptr), -1);
}

TEST_F(ImageInfoTest, SpanNeverPassesTheBlock) {
  // The count raised after the table was sized: clear and copy stop at its end.
  build_table(2);
  // The span would now be 8 x 200 + 5 = 1605 bytes against a block of 37, so it has to be cut to
  // the block size.
  g_slideEnrollGetImageCnt = 200;
  EXPECT_EQ(zarvo_ClearImageInfoBuf(), 0);
  bytes out(2000, 0xEE);
  EXPECT_EQ(zarvo_GetImageInfoBuf(out.data()), 0);
  EXPECT_EQ(out[g_imageInfoBufSize], 0xEE);
}

TEST_F(ImageInfoTest, EntriesBeyondTheBlockAreRefused) {
  build_table(2);  // room for entries 0..3 and the trailer
  // Entry 3 fills bytes 25 to 32 and its trailer 33 to 36, which is exactly the end of the block.
  EXPECT_EQ(zarvo_SetImageInfoBuf_v2(3, 1, 1, 1, 1, 1), 0);
  // Taken to show that a refused write leaves the count byte alone as well as the entries.
  const bytes before = table();
  EXPECT_EQ(zarvo_SetImageInfoBuf_v2(4, 1, 1, 1, 1, 1), -1);
  EXPECT_EQ(zarvo_SetImageInfoBuf_v2(255, 1, 1, 1, 1, 1), -1);
  EXPECT_EQ(table(), before);
}

TEST_F(ImageInfoTest, WithoutTable) {
  free_table();
  ST_FpSensorImageInfo info{};
  uint8_t out[8];
  EXPECT_EQ(zarvo_ClearImageInfoBuf(), -1);
  EXPECT_EQ(zarvo_GetImageInfoBuf(out), -1);
  EXPECT_EQ(zarvo_SetImageInfoBuf(0, info, 0, 0, 0), -1);
  EXPECT_EQ(zarvo_SetImageInfoBuf_v2(0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(zarvo_SetValidImageInfoBuf(1, 0), -1);
  EXPECT_EQ(zarvo_SetValidImageIndexInfoBuf(0, 0), -1);
}

TEST_F(ImageInfoTest, PixelSum) {
  EXPECT_EQ(zarvo_GetImagePixel(nullptr), 0);
  bytes img(kBytes, 255);
  EXPECT_EQ(zarvo_GetImagePixel(img.data()), 255 * 256);
  // Only cols x rows bytes count.
  img.resize(kBytes + 10, 7);
  EXPECT_EQ(zarvo_GetImagePixel(img.data()), 255 * 256);
  // A sum above 16777215 keeps all four bytes in its entry.
  ASSERT_EQ(zarvo_SetImageInfoBuf_v2(0, 0, 0, 0, 0, 0x12345678u), 0);
  // Entry 0 starts at byte 1 and its sum at byte 4 of the entry, hence offset 5.
  EXPECT_EQ(yk_get_le32(imageInfoBuf + 5), 0x12345678u);
}

TEST_F(ImageInfoTest, DumpIndexOfSavedFrames) {
  uint8_t out[8] = {9, 9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(zarvo_GetDumpImageIndex(nullptr), 0);
  const bytes f(kBytes, 1);
  for (int i = 0; i < 4; ++i) zarvo_SaveImage(f.data());
  zarvo_set_sensor_image_invalid(2);
  zarvo_delete_invalid_sensor_image();
  // The frames keep the index of their append, so purging the second leaves 1, 3 and 4. The fourth
  // byte stays 9 because one byte is written per remaining frame.
  EXPECT_EQ(zarvo_GetDumpImageIndex(out), 3);
  EXPECT_EQ(bytes(out, out + 4), (bytes{1, 3, 4, 9}));
}

}  // namespace
