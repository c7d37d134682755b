// The swipe readers that clock 16-bit frames over SPI themselves and turn
// them into 8-bit images against the base image.
#include <gtest/gtest.h>

#include "lib_kit.h"
#include "sensor_memory.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

class SpiReadersTest : public lib_test {
 protected:
  // A sensor of type with a cols x rows raw frame, the three read callbacks
  // and a base of the given words with the trailer bytes behind it.
  void setup(uint8_t type, uint8_t cols, uint8_t rows, const std::vector<uint16_t>& base, const bytes& trailer,
             uint16_t base_len) {
    make_spi(type, cols, rows);
    plug_spi();
    plug_read_callbacks();
    spi.ops.clear();
    mem = {};
    mem.attach(spi);
    sxSpiObj->TransferBytesMax = 7752;
    slots.base = le_words(base);
    slots.base.insert(slots.base.end(), trailer.begin(), trailer.end());
    slots.base_len = base_len;
  }
  // The sensor's frame as sent for words w (the MX4148 reverses each group
  // of four words; big-endian in 16-bit mode).
  bytes as_sent(std::vector<uint16_t> w, bool reversed, bool big_endian) {
    if (reversed)
      for (size_t g = 0; g + 4 <= w.size(); g += 4) {
        std::swap(w[g], w[g + 3]);
        std::swap(w[g + 1], w[g + 2]);
      }
    return big_endian ? be_words(w) : le_words(w);
  }
  std::vector<uint16_t> reorder(std::vector<uint16_t> w) {
    for (size_t g = 0; g + 4 <= w.size(); g += 4) {
      std::swap(w[g], w[g + 3]);
      std::swap(w[g + 1], w[g + 2]);
    }
    return w;
  }
  size_t saved() const {
    size_t n = 0;
    for (const ST_ImageNode* p = g_imageSave; p != nullptr; p = p->pNext) ++n;
    return n;
  }
  sensor_memory mem;
};

constexpr size_t k4148 = 56 * 56;
constexpr size_t k4132 = 64 * 80;

TEST_F(SpiReadersTest, Mx4148EnrollSwipeOfFlatFramesSavesNothing) {
  // Trailer bytes 0..7: imgCnt 5, Bad_Pixel_En 0.
  setup(6, 56, 56, std::vector<uint16_t>(k4148, 1000), {0, 0, 0, 5, 0, 0, 0, 0}, 2 * k4148);
  sxSpiObj->imagebit = 0;
  for (int f = 0; f < 5; ++f) mem.frames.push_back(as_sent(std::vector<uint16_t>(k4148, 1000), true, true));
  zarvo_SaveImage(bytes(k4148, 1).data());
  EXPECT_EQ(mx4148_SlideEnrollReadImage_X(), 0);
  EXPECT_EQ(mem.frame, 3u);  // three low frames end the swipe
  EXPECT_EQ(saved(), 0u);    // the list was emptied first
  EXPECT_EQ(slots.read_start, 1);
  EXPECT_EQ(slots.read_base, 1);
  EXPECT_EQ(slots.read_end, 1);
  for (const auto& h : mem.headers) EXPECT_EQ(h.first, 0x9A05);
}

TEST_F(SpiReadersTest, Mx4148DarkPixelRepair) {
  // Base 3000, frame 2000 except one pixel (row 10, column 20) that reads
  // almost the base: its difference is dark while its neighbours are lit.
  const size_t k = 10 * 56 + 20;
  std::vector<uint16_t> raw(k4148, 2000);
  raw[k] = 2999;
  for (uint8_t bpe : {0, 5}) {
    SCOPED_TRACE(int{bpe});
    setup(6, 56, 56, reorder(std::vector<uint16_t>(k4148, 3000)), {0, 0, 0, 1, 0, 0, 0, bpe}, 2 * k4148);
    sxSpiObj->imagebit = 0;
    mem.frames = {as_sent(raw, true, true)};
    bytes out(k4148, 0);
    lib_log_capture log(2, 2);
    EXPECT_EQ(mx4148_SlideVerifyReadImage_X(out.data()), 0);
    // Differences 1000 scaled by 10 / 40 to 250, the mean brought to 127:
    // 128 after the inversion; the dark pixel 255 unless repaired.
    bytes want(k4148, 128);
    want[k] = bpe != 0 ? 128 : 255;
    EXPECT_EQ(out, want);
    size_t repairs = 0;
    for (const auto& t : log.texts()) repairs += t.find(" BadPix ") != std::string::npos;
    EXPECT_EQ(repairs, bpe != 0 ? 5u : 0u);  // the candidate and four records of its repair
    EXPECT_EQ(saved(), 1u);
    zarvo_DestroyImage();
  }
}

TEST_F(SpiReadersTest, Mx4132BlackFramesAndTheForcedOffset) {
  // Trailer 3..10: imgCnt 1, BigSmallExchange 0 (1), BlackImgEn, forceoffset,
  // Bad_Pixel_En 0, floor 0, cap 0 (10000), parts 0 (1).
  const std::vector<uint16_t> base(k4132, 1000);
  struct row {
    uint8_t black, force;
    uint16_t frame_word;
    uint8_t pixel;
  };
  for (const row& r : {row{1, 0, 1000, 255}, row{0, 5, 900, 255 - 95}, row{0, 1, 900, 128}}) {
    SCOPED_TRACE(testing::Message() << int{r.black} << "/" << int{r.force});
    for (bool enroll : {false, true}) {
      setup(8, 64, 80, base, {0, 0, 0, 1, 0, r.black, r.force, 0, 0, 0, 0}, 2 * k4132);
      mem.frames = {le_words(std::vector<uint16_t>(k4132, r.frame_word))};
      bytes image(2 * k4132, 0);
      EXPECT_EQ(enroll ? mx4132_SlideEnrollReadImage_X(image.data()) : mx4132_SlideVerifyReadImage_X(image.data()), 0);
      EXPECT_EQ(bytes(image.begin(), image.begin() + k4132), filled(k4132, r.pixel));
      // A flat image has no variance: only the verify reader keeps it.
      EXPECT_EQ(saved(), enroll ? 0u : 1u);
      EXPECT_EQ(slots.read_end, 0);  // the type-8 readers end only an empty read
      zarvo_DestroyImage();
    }
  }
}

TEST_F(SpiReadersTest, Mx4132BaseLengthPaths) {
  std::vector<uint16_t> base(k4132);
  for (size_t i = 0; i < k4132; ++i) base[i] = static_cast<uint16_t>(i);
  const bytes trailer = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  setup(8, 64, 80, base, trailer, 1);
  mem.frames = {le_words(std::vector<uint16_t>(k4132, 5))};
  bytes image(2 * k4132, 0);
  EXPECT_EQ(mx4132_SlideEnrollReadImage_X(image.data()), 0);
  EXPECT_EQ(image, le_words(base));
  EXPECT_EQ(saved(), 0u);
  // 0: the frame as read goes to before_filter_buf.
  setup(8, 64, 80, base, trailer, 0);
  mem.frames = {le_words(std::vector<uint16_t>(k4132, 5))};
  EXPECT_EQ(mx4132_SlideVerifyReadImage_X(image.data()), 0);
  EXPECT_EQ(bytes(sxSpiObj->before_filter_buf, sxSpiObj->before_filter_buf + 2 * k4132),
            le_words(std::vector<uint16_t>(k4132, 5)));
  // Any other length is an error.
  setup(8, 64, 80, base, trailer, 10);
  mem.frames = {le_words(std::vector<uint16_t>(k4132, 5))};
  lib_log_capture log(2, 5);
  EXPECT_EQ(mx4132_SlideVerifyReadImage_X(image.data()), -1);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"mx4132_SlideVerifyReadImage_X.....image lenth error!"});
  // An enroll read whose frame count comes to 0 reads nothing and ends the read.
  setup(8, 64, 80, base, trailer, 2 * k4132);
  g_slideEnrollInstance->enroll_image_cnt = 0;
  EXPECT_EQ(mx4132_SlideEnrollReadImage_X(image.data()), 0);
  EXPECT_EQ(spi.transfers(), 0u);
  EXPECT_EQ(slots.read_end, 1);
}

TEST_F(SpiReadersTest, Mx4140ReadersCropTheImage) {
  setup(4, 64, 80, std::vector<uint16_t>(k4132, 1000), {0, 0, 0, 2, 0, 0, 0, 0}, 2 * k4132);
  sxSpiObj->imagebit = 0;
  sxSpiObj->image_cols = 56;
  sxSpiObj->image_rows = 56;
  mem.frames = {be_words(std::vector<uint16_t>(k4132, 900))};
  bytes out(56 * 56, 0);
  EXPECT_EQ(mx4140_SlideVerifyReadImage_X(out.data()), 0);
  EXPECT_EQ(out, filled(56 * 56, 128));  // difference 100, brought to 127, inverted
  EXPECT_EQ(saved(), 1u);
  for (const auto& h : mem.headers) EXPECT_EQ(h.first, 0x9905);
  // The enroll swipe judges the cropped image: flat frames end it.
  mem.frame = mem.pos = 0;
  mem.frames = {be_words(std::vector<uint16_t>(k4132, 900)), be_words(std::vector<uint16_t>(k4132, 900))};
  EXPECT_EQ(mx4140_SlideEnrollReadImage_X(), 0);
  EXPECT_EQ(mem.frame, 2u);  // imgCnt 2
  EXPECT_EQ(saved(), 0u);
}

TEST_F(SpiReadersTest, MissingCallbacksAndSlots) {
  bytes image(2 * k4132, 0);
  using reader = int (*)(uint8_t*);
  const reader readers[] = {[](uint8_t*) { return mx4140_SlideEnrollReadImage_X(); },
                            mx4140_SlideVerifyReadImage_X,
                            [](uint8_t*) { return mx4148_SlideEnrollReadImage_X(); },
                            mx4148_SlideVerifyReadImage_X,
                            mx4132_SlideEnrollReadImage_X,
                            mx4132_SlideVerifyReadImage_X};
  for (reader r : readers) {
    setup(8, 64, 80, std::vector<uint16_t>(k4132, 1000), {0, 0, 0, 1}, 2 * k4132);
    zarvo_SetReadStartFunc(nullptr);
    EXPECT_EQ(r(image.data()), -1);
    zarvo_SetReadStartFunc(stub_read_start);
    zarvo_SetReadBaseFunc(nullptr);
    EXPECT_EQ(r(image.data()), -1);
    EXPECT_EQ(spi.transfers(), 0u);
    zarvo_SetSpiReadFunc(nullptr);
    EXPECT_EQ(r(image.data()), -2);
  }
  // The types 4 and 6 need the read end after their frames.
  setup(6, 56, 56, std::vector<uint16_t>(k4148, 1000), {0, 0, 0, 1}, 2 * k4148);
  zarvo_SetReadEndFunc(nullptr);
  bytes out(k4148);
  EXPECT_EQ(mx4148_SlideVerifyReadImage_X(out.data()), -1);
  EXPECT_EQ(saved(), 1u);
  // A frame the base buffer cannot hold with its trailer is refused.
  setup(6, 120, 120, {}, {}, 0);
  slots.read_start = 0;
  EXPECT_EQ(mx4148_SlideEnrollReadImage_X(), -2);
  EXPECT_EQ(slots.read_start, 0);
}

TEST_F(SpiReadersTest, WorkingMemoryIsReleasedOnEveryWayOut) {
  setup(6, 56, 56, std::vector<uint16_t>(k4148, 1000), {0, 0, 0, 1}, 2 * k4148);
  bytes out(k4148);
  uint64_t allocations = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        mem.frame = mem.pos = 0;
        const int r = mx4148_SlideVerifyReadImage_X(out.data());
        zarvo_DestroyImage();
        return r == 0;
      },
      primkit::on_fault::may_succeed, &allocations));
  EXPECT_GE(allocations, 5u);  // the five working buffers, then the saved frame
  slots.read_start = 0;
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(mx4148_SlideVerifyReadImage_X(out.data()), -1);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(slots.read_start, 0);  // refused before anything is sent
}

}  // namespace
