// Swipe frame readers: which frames of a swipe are kept, when a swipe ends,
// and the centre variance that judges them.
#include <gtest/gtest.h>

#include "lib_kit.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

class SwipeTest : public lib_test {
 protected:
  // A 16 x 16 sensor of the type whose capture hands out the frames of
  // `kinds`: 'F' a finger frame (high variance), 'L' a flat one, 'X' a
  // failed capture (-4) that leaves the buffer as it was written ('F').
  void swipe(uint8_t type, const std::string& kinds) {
    zarvo_DestroyImage();
    make_spi(type, 16, 16);
    plug_spi();
    plug_capture();
    frames = kinds;
    slots.capture_args.clear();
    slots.capture_results.clear();
    for (char k : kinds) slots.capture_results.push_back(k == 'X' ? -4 : 0);
    slots.fill = [this](uint8_t* image, int index) {
      const char k = frames[static_cast<size_t>(index)];
      for (int i = 0; i < 256; ++i)
        image[i] = k == 'L' ? static_cast<uint8_t>(100 + index) : static_cast<uint8_t>((i + i / 16) % 2 ? 250 : index);
    };
  }
  // The first byte of every saved frame (the finger frames' is their index).
  std::vector<int> saved() const {
    std::vector<int> out;
    for (const ST_ImageNode* n = g_imageSave; n != nullptr; n = n->pNext) out.push_back(n->imageRescanBuf[0]);
    return out;
  }
  std::string frames;
  bytes frame = bytes(256, 0);
};

TEST_F(SwipeTest, CentreVariance) {
  bytes img(64 * 80, 7);
  EXPECT_EQ(zarvo_StandardDeviation(img.data(), 64, 80, 16, 16), 0u);
  // Alternating 0 and 255 inside the centred window (columns 24-39, rows 32-47).
  for (int r = 32; r < 48; ++r)
    for (int c = 24; c < 40; ++c) img[r * 64 + c] = (c % 2) ? 255 : 0;
  EXPECT_EQ(zarvo_StandardDeviation(img.data(), 64, 80, 16, 16), 16256u);
  // Nothing outside the window counts.
  img[31 * 64 + 24] = 0;
  img[32 * 64 + 23] = 255;
  EXPECT_EQ(zarvo_StandardDeviation(img.data(), 64, 80, 16, 16), 16256u);

  // Against a plain reference on seeded frames and windows.
  for (uint32_t seed = 1; seed <= 20; ++seed) {
    const int cols = 16 + static_cast<int>(seed * 7 % 50), rows = 16 + static_cast<int>(seed * 13 % 60);
    const int16_t ww = static_cast<int16_t>(1 + seed % 16), wh = static_cast<int16_t>(1 + seed * 3 % 16);
    const bytes f = random_bytes(static_cast<size_t>(cols * rows), seed);
    const int left = (cols - ww) / 2, top = (rows - wh) / 2;
    uint64_t sum = 0;
    for (int r = 0; r < wh; ++r)
      for (int c = 0; c < ww; ++c) sum += f[(top + r) * cols + left + c];
    const uint64_t n = static_cast<uint64_t>(ww) * wh;
    const int64_t mean = static_cast<int64_t>(sum / n);
    uint64_t sq = 0;
    for (int r = 0; r < wh; ++r)
      for (int c = 0; c < ww; ++c) {
        const int64_t d = f[(top + r) * cols + left + c] - mean;
        sq += static_cast<uint64_t>(d * d);
      }
    EXPECT_EQ(zarvo_StandardDeviation(f.data(), cols, rows, ww, wh), sq / n) << seed;
  }
  // Degenerate calls judge the frame low.
  EXPECT_EQ(zarvo_StandardDeviation(nullptr, 64, 80, 16, 16), 0u);
  EXPECT_EQ(zarvo_StandardDeviation(img.data(), 8, 8, 16, 16), 0u);
  EXPECT_EQ(zarvo_StandardDeviation(img.data(), 64, 80, 0, 16), 0u);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(zarvo_StandardDeviation(img.data(), 64, 80, 16, 16), 0u);
  trusty::host::heap_fail_nth(0);
}

TEST_F(SwipeTest, EnrollSwipeKeepsEveryFrameUntilARunOfLowOnes) {
  struct row {
    uint8_t type;
    std::string kinds;
    uint8_t stop;
    uint32_t thr;
    std::vector<int> saved;  // first bytes
    size_t reads;
  };
  const row table[] = {
      {6, "FFLFLLLF", 3, 225, {0, 1, 102, 3, 104, 105, 106}, 7},  // ends at the third low frame in a row
      {8, "FLFLF", 3, 225, {0, 101, 2, 103, 4}, 5},               // low frames apart never end it
      {9, "FFLF", 0, 225, {0, 1, 102}, 3},                        // stop 0: the first low frame, saved
      {10, "LF", 1, 225, {100}, 1},
      {8, "LLLLL", 3, 0, {100, 101, 102, 103, 104}, 5},  // threshold 0: all finger frames
  };
  for (const row& r : table) {
    SCOPED_TRACE(testing::Message() << "type " << int{r.type} << " " << r.kinds);
    swipe(r.type, r.kinds);
    g_slideEnrollInstance->enroll_image_cnt = static_cast<uint8_t>(r.kinds.size());
    g_slideEnrollInstance->stop_frame_cnt = r.stop;
    g_slideEnrollInstance->standard_deviation_thr = r.thr;
    EXPECT_EQ(zarvo_SlideEnrollReadImage(frame.data()), 0);
    EXPECT_EQ(saved(), r.saved);
    EXPECT_EQ(slots.capture_args.size(), r.reads);
    // Each frame read gets its index as the capture argument.
    for (size_t i = 0; i < slots.capture_args.size(); ++i) EXPECT_EQ(slots.capture_args[i], static_cast<int>(i));
  }
}

TEST_F(SwipeTest, EnrollSwipeEmptiesTheListFirstAndLogs) {
  swipe(8, "FL");
  zarvo_SaveImage(frame.data());
  g_slideEnrollInstance->enroll_image_cnt = 2;
  lib_log_capture log(2, 3);
  EXPECT_EQ(zarvo_SlideEnrollReadImage(frame.data()), 0);
  EXPECT_EQ(saved(), (std::vector<int>{0, 101}));
  EXPECT_EQ(log.texts(), (std::vector<std::string>{
                             "mx4132_SlideEnrollReadImage...enroll_image_cnt = 2",
                             "mx4132_SlideEnrollReadImage......save image index = 0",
                             "mx4132_SlideEnrollReadImage......save image index = 1",
                         }));
  // Frame count 0: nothing is read, the list is still emptied.
  g_slideEnrollInstance->enroll_image_cnt = 0;
  EXPECT_EQ(zarvo_SlideEnrollReadImage(frame.data()), 0);
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(slots.capture_args.size(), 2u);
}

TEST_F(SwipeTest, FailedReadsOfTheEnrollReaders) {
  // MX4148: the failed frame is zeroed and counts as a low frame.
  swipe(6, "FXF");
  g_slideEnrollInstance->enroll_image_cnt = 3;
  {
    lib_log_capture log(1, 4);
    EXPECT_EQ(zarvo_SlideEnrollReadImage(frame.data()), 0);
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].level, 5u);
    EXPECT_NE(recs[0].text.find("mx4148_SlideEnrollReadImage...get image error = -4"), std::string::npos);
  }
  EXPECT_EQ(saved(), (std::vector<int>{0, 0, 2}));
  EXPECT_EQ(g_imageSave->pNext->imageRescanBuf[1], 0);  // all zero
  // MX4132 and MX4164: a warning, the frame judged as it came.
  for (uint8_t type : {8, 9}) {
    swipe(type, "FXF");
    g_slideEnrollInstance->enroll_image_cnt = 3;
    lib_log_capture log(1, 4);
    EXPECT_EQ(zarvo_SlideEnrollReadImage(frame.data()), 0);
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].level, 4u);
    EXPECT_NE(recs[0].text.find("SlideEnrollReadImage...get image error, ret = -4"), std::string::npos);
    EXPECT_EQ(saved(), (std::vector<int>{0, 1, 2}));
  }
}

TEST_F(SwipeTest, VerifySwipeOfTheMx4164KeepsFingerFrames) {
  swipe(9, "FLF");
  zarvo_SaveImage(frame.data());  // the verify readers append
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), 0);
  EXPECT_EQ(saved(), (std::vector<int>{0, 0, 2}));
  // Three low frames in a row end it; none of them is saved.
  swipe(10, "LLLF");
  g_slideEnrollInstance->identify_image_cnt = 4;
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), 0);
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(slots.capture_args.size(), 3u);
  // A failed read ends it at once with -1; earlier frames stay.
  swipe(9, "FXF");
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), -1);
  EXPECT_EQ(saved(), (std::vector<int>{0}));
  EXPECT_EQ(slots.capture_args.size(), 2u);
}

TEST_F(SwipeTest, ReadersWithReadCallbacks) {
  // MX4132 verify: needs start, base and end; high-variance rule.
  swipe(8, "FLF");
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), -1);  // no read start
  EXPECT_TRUE(slots.capture_args.empty());
  zarvo_SetReadStartFunc(stub_read_start);
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), -1);  // no base read
  EXPECT_EQ(slots.read_start, 1);
  zarvo_SetReadBaseFunc(stub_read_base);
  slots.base_len = 77;
  {
    lib_log_capture log(2, 3);
    EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), -1);  // no read end, after the frames
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"read image...baselen = 77",
                                                     "mx4132_SlideVerifyReadImage...identify_image_cnt = 3",
                                                     "mx4132_SlideVerifyReadImage.....image read end error!"}));
  }
  EXPECT_EQ(sxSpiObj->baseLen, 77);
  EXPECT_EQ(saved(), (std::vector<int>{0, 2}));
  zarvo_SetReadEndFunc(stub_read_end);
  slots.capture_args.clear();
  slots.capture_results = {0, 0, 0};
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), 0);
  EXPECT_EQ(slots.read_end, 1);
  // A failed read returns at once, without the read end.
  swipe(8, "X");
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), -1);
  EXPECT_EQ(slots.read_end, 1);
  // Count 0: the callbacks still run.
  swipe(8, "");
  g_slideEnrollInstance->identify_image_cnt = 0;
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), 0);
  EXPECT_EQ(slots.read_end, 2);

  // MX4148 verify: every frame saved, failed ones too, result 0.
  swipe(6, "LXF");
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), 0);
  EXPECT_EQ(saved(), (std::vector<int>{100, 1, 2}));
  EXPECT_EQ(slots.read_end, 3);
}

TEST_F(SwipeTest, Mx4140ReadersUseTheBaseSubtractedRead) {
  // The MX4140 reads need the base length to match; with baseLen 1 every
  // frame is the base image itself: a flat base gives low frames.
  make_spi(4, 16, 16);
  plug_spi();
  plug_read_callbacks();
  sxSpiObj->imagebit = 0;
  frame.assign(512, 0);  // 16-bit frames
  slots.base = bytes(1024, 0);
  slots.base_len = 1;
  g_slideEnrollInstance->enroll_image_cnt = 5;
  EXPECT_EQ(zarvo_SlideEnrollReadImage(frame.data()), 0);
  EXPECT_TRUE(saved().empty());
  EXPECT_EQ(spi.transfers(), 3u);  // three low frames, one transfer each
  EXPECT_EQ(slots.read_start, 1);
  EXPECT_EQ(slots.read_end, 1);
  // A wrong base length fails the frame read: -1 at once.
  slots.base_len = 5;
  EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), -1);
  EXPECT_EQ(slots.read_end, 1);
}

TEST_F(SwipeTest, OtherTypesReadOneImage) {
  for (uint8_t type : {11, 1, 0}) {
    SCOPED_TRACE(int{type});
    swipe(type, "FF");
    zarvo_SaveImage(frame.data());
    EXPECT_EQ(zarvo_SlideEnrollReadImage(frame.data()), 0);
    EXPECT_EQ(zarvo_SlideVerifyReadImage(frame.data()), 0);
    EXPECT_EQ(saved().size(), 1u);
    EXPECT_EQ(slots.capture_args, (type == 11 ? std::vector<int>{0, 0} : std::vector<int>{}));
  }
}

}  // namespace
