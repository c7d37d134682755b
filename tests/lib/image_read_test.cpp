// One raw image by sensor type: the chip driver's capture for the configured
// types, the SPI frame reads, the MX4140's base-subtracted read and the crop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "lib_kit.h"
#include "sensor_memory.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

// Fixture for the read tests. The simulated SPI bus is answered by a sensor memory that serves the
// image or frames a test puts in it and records the address and length of each read.
class ImageReadTest : public lib_test {
 protected:
  void SetUp() override {
    // The base set-up runs first, and only then is the memory attached to the bus.
    lib_test::SetUp();
    mem.attach(spi);
  }
  sensor_memory mem;
};

// Takes its argument by value, so the caller's image stays as it was for later comparisons.
bytes inverted(bytes b) {
  for (auto& v : b) v = static_cast<uint8_t>(255 - v);
  return b;
}

TEST_F(ImageReadTest, ConfiguredTypesReadThroughTheCapture) {
  struct row {
    uint8_t type;
    const char* reader;
  };
  for (const row& r : {row{6, "zarvo_fp_sensor_read_mx4148_image"}, row{11, "zarvo_fp_sensor_read_mx4148_image"},
                       row{8, "zarvo_fp_sensor_read_mx4132_image"}, row{9, "zarvo_fp_sensor_read_mx4164_image"},
                       row{10, "zarvo_fp_sensor_read_mx4164_image"}}) {
    SCOPED_TRACE(int{r.type});
    make_spi(r.type, 8, 4);
    plug_spi();
    plug_capture();
    slots.capture_args.clear();
    slots.fill = [](uint8_t* image, int) { std::memset(image, 0x42, 32); };
    // Holds a result for one call only; the second read below gets 0.
    slots.capture_results = {-5};
    bytes out(32, 0);
    lib_log_capture log(2, 2);
    EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 7), -5);
    EXPECT_EQ(slots.capture_args, std::vector<int>{7});
    EXPECT_EQ(out, filled(32, 0x42));  // as the capture left it
    // These types leave the whole read to the capture, so nothing may appear on the bus even
    // though a transfer function is set.
    EXPECT_TRUE(spi.ops.empty());
    const auto texts = log.texts();
    ASSERT_EQ(texts.size(), 3u);
    EXPECT_EQ(texts[1], std::string(r.reader) + " Enter...");
    EXPECT_EQ(texts[2], std::string(r.reader) + " Leave...");
    EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
  }
  // Without a capture: -1 and the error record.
  zarvo_SetGetImageFunc(nullptr);
  lib_log_capture log(1, 5);
  bytes out(32, 0);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), -1);
  const auto recs = log.records();
  ASSERT_EQ(recs.size(), 1u);
  // The loop ended with type 10, which is why the failing reader is the MX4164 one.
  EXPECT_EQ(recs[0].text.rfind("error at zarvo_fp_sensor_read_mx4164_image(../src/zarvo_fp_spi:", 0), 0u);
  EXPECT_NE(recs[0].text.find("): zarvo_fp_sensor_read_mx4164_image Leave..."), std::string::npos);
}

// The transfer function is checked before the type is looked at, so even the capture types and the
// unknown types 0 and 12 give -2.
TEST_F(ImageReadTest, NoTransferSlotFailsEveryType) {
  for (uint8_t type : {0, 1, 4, 6, 8, 11, 12}) {
    make_spi(type, 8, 4);
    plug_capture();
    bytes out(32, 0x11);
    EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), -2) << int{type};
    EXPECT_EQ(out, filled(32, 0x11));
  }
  EXPECT_TRUE(slots.capture_args.empty());
  // Unknown types read nothing.
  plug_spi();
  for (uint8_t type : {0, 12, 255}) {
    // Changes the type in place and keeps the transfer function, so the read gets as far as the
    // choice of type. An unknown type then counts as success and leaves the buffer alone.
    sxSpiObj->icinfo = type;
    bytes out(32, 0x11);
    EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
    EXPECT_EQ(out, filled(32, 0x11));
  }
  EXPECT_TRUE(spi.ops.empty());
  zarvo_destroy_spi_instance();
  bytes out(4, 0);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), -1);
}

TEST_F(ImageReadTest, DirectSensorsReadByteAddressedChunksWithCheckBytes) {
  for (uint8_t type : {1, 7}) {
    SCOPED_TRACE(int{type});
    make_spi(type, 8, 8);  // 64 bytes in 8-bit mode
    plug_spi();
    sxSpiObj->TransferBytesMax = 24;
    mem = {};
    mem.image = random_bytes(64, 11);
    spi.ops.clear();
    bytes out(64, 0);
    EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
    // The address advances by the bytes already read: 0x3400, then 24 (0x18) and 48 (0x30)
    // further. The last 16 bytes go in a shorter transfer.
    EXPECT_EQ(mem.headers, (std::vector<std::pair<uint16_t, uint16_t>>{{0x3400, 24}, {0x3418, 24}, {0x3430, 16}}));
    EXPECT_EQ(out, inverted(mem.image));  // both invert in 8-bit mode
  }
}

TEST_F(ImageReadTest, WrongCheckBytesStopAfterTheFirstChunk) {
  make_spi(1, 8, 8);
  plug_spi();
  sxSpiObj->TransferBytesMax = 24;
  mem.image = random_bytes(64, 3);
  mem.bad_check = true;
  bytes out(64, 0);
  lib_log_capture log(2, 2);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), -3);
  EXPECT_EQ(spi.transfers(), 1u);
  // The first chunk is stored before its check bytes are compared, and the early return skips the
  // inversion, so the caller is left with raw bytes here.
  EXPECT_EQ(bytes(out.begin(), out.begin() + 24), bytes(mem.image.begin(), mem.image.begin() + 24));
  EXPECT_EQ(bytes(out.begin() + 24, out.end()), filled(40, 0));
  const auto texts = log.texts();
  ASSERT_GE(texts.size(), 2u);
  // The low bytes agree and the high bytes differ by one, 207 against 208; one wrong byte is
  // enough to stop the read.
  EXPECT_EQ(texts[texts.size() - 2], "ecc_h = 207 ecc_l = 215  buff[6] = 208 buff[7] = 215 \n");
  EXPECT_EQ(texts.back(), "zarvo esd check error!\n");

  // An image shorter than one chunk is never checked.
  mem.headers.clear();
  // The limit is now above the 64-byte image, so the read is one remainder transfer with no full
  // chunk. It succeeds although the memory still gives wrong check bytes.
  sxSpiObj->TransferBytesMax = 100;
  spi.ops.clear();
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
  EXPECT_EQ(mem.headers, (std::vector<std::pair<uint16_t, uint16_t>>{{0x3400, 64}}));
  EXPECT_EQ(out, inverted(mem.image));
}

TEST_F(ImageReadTest, Mx4212InvertsOnlyEightBitFrames) {
  make_spi(7, 8, 8);
  plug_spi();
  sxSpiObj->TransferBytesMax = 32;
  struct row {
    uint32_t imagebit;
    uint32_t length;
    bool inverted;
  };
  // For 64 pixels the modes take 128, 64 and 96 bytes, that is 2, 1 and 1.5 bytes a pixel. Only
  // the one-byte mode is inverted.
  for (const row& r : {row{0, 128, false}, row{1, 64, true}, row{2, 96, false}}) {
    SCOPED_TRACE(r.imagebit);
    sxSpiObj->imagebit = r.imagebit;
    mem.headers.clear();
    mem.image = random_bytes(r.length, r.imagebit + 5);
    bytes out(128, 0);
    EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
    uint32_t read = 0;
    for (auto& h : mem.headers) read += h.second;
    EXPECT_EQ(read, r.length);
    EXPECT_EQ(mem.headers.size(), r.length / 32);  // exact multiples: no remainder transfer
    bytes want = mem.image;
    if (r.inverted) want = inverted(want);
    EXPECT_EQ(bytes(out.begin(), out.begin() + r.length), want);
    EXPECT_EQ(zarvo_fp_image_length(*sxSpiObj), r.length);
  }
}

TEST_F(ImageReadTest, MailboxSensorsReadWordAddressedChunks) {
  for (uint8_t type : {2, 3}) {
    SCOPED_TRACE(int{type});
    make_spi(type, 10, 5);  // 50 bytes
    plug_spi();
    zarvo_SetPreReadFunc(stub_pre_read);
    slots.pre_read = 0;
    sxSpiObj->TransferBytesMax = 20;
    mem = {};
    mem.image = random_bytes(50, type);
    bytes out(50, 0);
    EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
    // These addresses count 16-bit words, so a chunk of 20 bytes moves the address by 10 (0x0A)
    // and not by 20.
    EXPECT_EQ(mem.headers, (std::vector<std::pair<uint16_t, uint16_t>>{{0x9A00, 20}, {0x9A0A, 20}, {0x9A14, 10}}));
    EXPECT_EQ(out, inverted(mem.image));
    // Only type 3 calls the pre-read callback, once for the whole image and not per chunk.
    EXPECT_EQ(slots.pre_read, type == 3 ? 1 : 0);
  }
}

// In this mode no bytes are transferred, but the conversion after the read still runs on whatever
// the caller's buffer holds: 10 becomes 255 - 10 = 245.
TEST_F(ImageReadTest, TwelveBitModeReadsNothingButStillConverts) {
  for (uint8_t type : {1, 2, 3}) {
    make_spi(type, 4, 4);
    plug_spi();
    sxSpiObj->imagebit = 3;
    bytes out(16, 10);
    EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0) << int{type};
    EXPECT_EQ(out, filled(16, 245));
  }
  EXPECT_EQ(spi.transfers(), 0u);
  make_spi(5, 2, 2);
  plug_spi();
  sxSpiObj->imagebit = 3;
  // A divisor of 1 keeps the expected values easy to follow.
  g_MX42C8HScanTimes = 1;
  bytes out = be_words({0x0040, 0x0400, 0x0004, 0});
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
  // Each word is shifted right by 2, limited to 255 and inverted: 0x0040 gives 16 and then 239,
  // 0x0400 gives 256, which is limited to 255 and becomes 0, and 0x0004 gives 1 and then 254.
  EXPECT_EQ(bytes(out.begin(), out.begin() + 4), (bytes{255 - 0x10, 0, 254, 255}));
  EXPECT_EQ(spi.transfers(), 0u);
}

TEST_F(ImageReadTest, Mx42c8hAveragesTheScansOfItsFifoFrames) {
  make_spi(5, 4, 2);  // 8 pixels, 16 bytes
  plug_spi();
  sxSpiObj->imagebit = 0;
  sxSpiObj->TransferBytesMax = 6;
  // The words sit around the limits: a sum for exactly 255, one for 256, the largest word, and one
  // with its two low bits set, which the shift drops.
  const std::vector<uint16_t> words = {0, 12 * 4, 24 * 4 + 3, 255 * 12 * 4, 256 * 12 * 4, 0xFFFF, 100, 4000};
  mem.frames = {be_words(words)};
  bytes out(16, 0);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
  EXPECT_EQ(mem.headers.size(), 3u);  // 6 + 6 + 4 bytes
  // A FIFO is read from the same address each time, so here the address must not advance with the
  // chunks.
  for (const auto& h : mem.headers) EXPECT_EQ(h.first, 0x9A05);
  bytes want;
  for (uint16_t w : words) {
    const int q = (w >> 2) / 12;
    // Results above 255 are limited and not cut to their low byte: 256 becomes 255 and then 0,
    // where a cut would give 0 and then 255.
    want.push_back(static_cast<uint8_t>(255 - ((q & 0xFF00) ? 255 : q)));
  }
  EXPECT_EQ(bytes(out.begin(), out.begin() + 8), want);
  EXPECT_EQ(slots.read_start + slots.read_end, 0);  // optional callbacks

  // With the callbacks they bracket the read; a divisor of 0 gives 0 (255
  // after the inversion).
  plug_read_callbacks();
  g_MX42C8HScanTimes = 0;
  // Rewinds the sensor memory so that the second read gets the same frame again.
  mem.frame = mem.pos = 0;
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 8), filled(8, 255));
  EXPECT_EQ(slots.read_start, 1);
  EXPECT_EQ(slots.read_end, 1);
  EXPECT_EQ(slots.read_base, 0);
}

TEST_F(ImageReadTest, ChunkSizesTheFrameBufferCannotTake) {
  make_spi(1, 8, 8);
  plug_spi();
  bytes out(64, 0);
  // A chunk size of 0 must be refused up front, as the image length is divided into chunks of this
  // size.
  sxSpiObj->TransferBytesMax = 0;
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), -1);
  // A chunk larger than the frame buffer behind its header (8 bytes for the
  // SX4108, 6 for the SX4116).
  make_spi(1, 200, 200);
  sxSpiObj->TransferBytesMax = 18445;
  std::vector<uint8_t> big(40000);
  EXPECT_EQ(zarvo_fp_sensor_read_image(big.data(), 0), -1);
  sxSpiObj->icinfo = 2;
  sxSpiObj->TransferBytesMax = 18447;
  EXPECT_EQ(zarvo_fp_sensor_read_image(big.data(), 0), -1);
  EXPECT_EQ(spi.transfers(), 0u);
  sxSpiObj->TransferBytesMax = 18446;
  // Behind the 6-byte header 18446 bytes just fit, 18452 in all. The 40000-byte image then takes
  // two full chunks and one of 3108 bytes.
  EXPECT_EQ(zarvo_fp_sensor_read_image(big.data(), 0), 0);
  EXPECT_EQ(spi.transfers(), 3u);
  // A capture type does not care about the chunk size.
  make_spi(8, 8, 8);
  plug_capture();
  sxSpiObj->TransferBytesMax = 0;
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
}

TEST_F(ImageReadTest, CropKeepsTheCentre) {
  make_spi(4, 64, 80);
  sxSpiObj->image_cols = 56;
  sxSpiObj->image_rows = 56;
  bytes frame(64 * 80);
  // Moving one row changes the value by 3 and one column by 1, so a crop that is off by either
  // shows up.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>((i / 64) * 3 + (i % 64));
  bytes f = frame;
  BitConventer(f.data());
  // The margins are (80 - 56) / 2 = 12 rows and (64 - 56) / 2 = 4 columns. The result is packed
  // into the start of the same buffer with rows of 56 bytes.
  for (int r = 0; r < 56; ++r)
    for (int c = 0; c < 56; ++c) ASSERT_EQ(f[r * 56 + c], frame[(r + 12) * 64 + c + 4]) << r << "," << c;
  // Equal widths: untouched, even with other row counts.
  sxSpiObj->image_cols = 64;
  f = frame;
  BitConventer(f.data());
  EXPECT_EQ(f, frame);
  // An image larger than the frame is refused.
  sxSpiObj->image_cols = 70;
  BitConventer(f.data());
  EXPECT_EQ(f, frame);
  // Nothing is checked after this call; it only has to return.
  BitConventer(nullptr);
}

// ---- the MX4140 ----

// The MX4140 read step by step, written out plainly.
bytes mx4140_reference(const std::vector<std::vector<uint16_t>>& frames, const std::vector<uint16_t>& base, int cols,
                       int rows, int thr, int cap) {
  const size_t n = static_cast<size_t>(cols) * rows;
  // The first frame starts both the running sum and the reference that later frames are compared
  // with.
  std::vector<uint16_t> ref = frames[0], acc = frames[0];
  for (size_t t = 1; t < frames.size(); ++t)
    for (size_t i = 0; i < n; ++i) {
      const int r = ref[i], f = frames[t][i];
      // The difference is cut to 8 bits before it is compared, so a distance of 260 counts as 4.
      const int d = std::abs(r - f) & 0xFF;
      if (thr == 0) {
        acc[i] = static_cast<uint16_t>(acc[i] + f);
      } else if (d <= thr) {
        acc[i] = static_cast<uint16_t>(acc[i] + f);
        // The reference follows accepted pixels only. With a threshold of 20 and a reference of
        // 100, a pixel of 130 is rejected: 100 is added in its place and the reference stays 100.
        ref[i] = static_cast<uint16_t>(f);
      } else {
        acc[i] = static_cast<uint16_t>(acc[i] + r);
      }
    }
  // Kept in 16 bits as the words are stored; the steps below read them as signed, so a sum above
  // the base counts as negative.
  for (size_t i = 0; i < n; ++i) acc[i] = static_cast<uint16_t>(base[i] - acc[i]);
  int mn = 10000, mx = 1;
  for (size_t i = 0; i < n; ++i) {
    const int v = static_cast<int16_t>(acc[i]);
    // Columns 0 and 55 are left out of the minimum only; the maximum takes them in.
    if (v < mn && i % cols != 0 && i % cols != 55) mn = v;
    mx = std::max(mx, v);
  }
  // The threshold is also the lowest amount that is subtracted.
  mn = std::max(mn, thr);
  // If the minimum is not below the maximum, nothing is subtracted and the cap is not applied
  // either. Otherwise the maximum is measured again after the subtraction.
  if (mn < mx) {
    mx = 1;
    for (auto& w : acc) {
      w = static_cast<uint16_t>(w - mn);
      mx = std::max(mx, static_cast<int>(static_cast<int16_t>(w)));
    }
    mx = std::min(mx, cap);
  }
  // The divisor is chosen to bring the largest value to about 250: a maximum of 1000 gives 40, and
  // 1000 x 10 / 40 = 250.
  int div = (mx / 25) % 256;
  // The divisor wraps at 256, so a maximum of 6500 gives 260 and then 4. The floor of 10 means
  // values are never enlarged and the division never meets 0.
  if (div < 10) div = 10;
  for (auto& w : acc) w = static_cast<uint16_t>(static_cast<int16_t>(w) * 10 / div);
  long sum = 0, count = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 1; c <= cols - 2; ++c) {
      const int v = static_cast<int16_t>(acc[r * cols + c]);
      // Only values above 49 count towards the mean, and the loop leaves out the first and last
      // column.
      if (v > 49) sum += v, ++count;
    }
  // Without such values the mean is 0, and the next step then adds 127 to each word.
  const int mean = count ? static_cast<int>(sum / count) : 0;
  bytes out(n);
  for (size_t i = 0; i < n; ++i) {
    // Moves the mean to 127 before the limit to a byte and the inversion, so a pixel at the mean
    // comes out as 128.
    const int v = static_cast<int16_t>(static_cast<uint16_t>(acc[i] - (mean - 127)));
    out[i] = static_cast<uint8_t>(255 - std::clamp(v, 0, 255));
  }
  // The outer columns are not kept as read: each takes the value of its inner neighbour.
  for (int r = 0; r < rows; ++r) {
    out[r * cols] = out[r * cols + 1];
    out[r * cols + cols - 1] = out[r * cols + cols - 2];
  }
  // The two top rows repeat row 2 and the two bottom rows repeat row rows - 3, so at least three
  // rows are needed.
  for (int c = 0; c < cols; ++c) {
    out[c] = out[cols + c] = out[2 * cols + c];
    out[(rows - 1) * cols + c] = out[(rows - 2) * cols + c] = out[(rows - 3) * cols + c];
  }
  return out;
}

// Adds the base image and its settings to the read fixture. Call make_frames before setup, because
// setup copies the base that make_frames fills.
class Mx4140ReadTest : public ImageReadTest {
 protected:
  // A 64 x 80 sensor in 16-bit mode with the given base trailer.
  void setup(uint8_t img_cnt, uint8_t thr, uint8_t cap, uint16_t base_len = 10240) {
    make_spi(4, 64, 80);
    plug_spi();
    plug_read_callbacks();
    sxSpiObj->imagebit = 0;
    sxSpiObj->TransferBytesMax = 4096;
    // The base callback delivers little-endian words, while the frames on the bus are big-endian.
    slots.base = le_words(base);
    // The 64 x 80 x 2 = 10240 image bytes are followed by 8 setting bytes. The read takes the
    // frame count from byte 3, the threshold from byte 6 and the cap, in hundreds, from byte 7.
    slots.base.resize(10240 + 8, 0);
    slots.base[10240 + 3] = img_cnt;
    slots.base[10240 + 6] = thr;
    slots.base[10240 + 7] = cap;
    slots.base_len = base_len;
  }
  void make_frames(int count, uint32_t seed) {
    frames.clear();
    mem.frames.clear();
    base.assign(5120, 0);
    const bytes noise = random_bytes(5120 * (count + 1), seed);
    // Base words lie between 3000 and 4020.
    for (size_t i = 0; i < 5120; ++i) base[i] = static_cast<uint16_t>(3000 + noise[i] * 4);
    for (int t = 0; t < count; ++t) {
      std::vector<uint16_t> f(5120);
      // Frame words lie between 600 and 852, so even three frames add up to at most 2556 and stay
      // below the base. A pixel differs by at most 63 between frames, which puts some on each side
      // of a threshold of 8 or 20.
      for (size_t i = 0; i < 5120; ++i)
        f[i] = static_cast<uint16_t>(600 + noise[5120 * (t + 1) + i] / 4 + (i % 64) * 3);
      frames.push_back(f);
      mem.frames.push_back(be_words(f));
    }
  }
  std::vector<uint16_t> base;
  std::vector<std::vector<uint16_t>> frames;
};

TEST_F(Mx4140ReadTest, MatchesTheReferenceOverFrameCountsAndThresholds) {
  struct row {
    uint8_t trailer_count;
    int frames_read;
    uint8_t thr;
    uint8_t cap;
  };
  // The frame count is held between 1 and 3: 0 reads one frame, 9 and 4 read three. A threshold of
  // 255 accepts each pixel, as the difference is cut to a byte.
  for (const row& r : {row{0, 1, 10, 0}, row{2, 2, 20, 0}, row{3, 3, 0, 0}, row{9, 3, 8, 12}, row{4, 3, 255, 3}}) {
    SCOPED_TRACE(testing::Message() << "count " << int{r.trailer_count} << " thr " << int{r.thr});
    make_frames(r.frames_read, r.trailer_count + 100u * r.thr);
    setup(r.trailer_count, r.thr, r.cap);
    bytes out(10240, 0);
    EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
    // Two chunks of 4096 bytes and one of 2048 per frame.
    EXPECT_EQ(mem.headers.size(), 3u * r.frames_read);
    // A cap of 0 stands for 10000; other values count in hundreds, so 12 means 1200.
    const bytes want = mx4140_reference(frames, base, 64, 80, r.thr, r.cap == 0 ? 10000 : r.cap * 100);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 5120), want);
    // The copy kept aside covers the full 10240 bytes, including the second half, which lies
    // behind the 5120 result pixels.
    EXPECT_EQ(bytes(sxSpiObj->before_filter_buf, sxSpiObj->before_filter_buf + 10240), out);
    EXPECT_EQ(slots.read_start, 1);
    EXPECT_EQ(slots.read_base, 1);
    EXPECT_EQ(slots.read_end, 1);
    // The callback counts are checked per read, so they have to start from 0 for the next row.
    slots.read_start = slots.read_base = slots.read_end = 0;
    mem.headers.clear();
    mem.frame = mem.pos = 0;
  }
}

TEST_F(Mx4140ReadTest, BaseLengthsOneAndZeroAndWrong) {
  make_frames(1, 7);
  setup(1, 10, 0, 1);
  bytes out(10240, 0x33);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
  // A base length of 1 skips the subtraction and hands out the base words as they came, without
  // inversion.
  EXPECT_EQ(out, le_words(base));  // the base image itself

  mem.frame = mem.pos = 0;
  // With a length of 0 there is no base to use: the read succeeds and leaves the caller's buffer
  // alone.
  slots.base_len = 0;
  out.assign(10240, 0x33);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
  EXPECT_EQ(out, filled(10240, 0x33));  // untouched, and copied aside
  EXPECT_EQ(bytes(sxSpiObj->before_filter_buf, sxSpiObj->before_filter_buf + 10240), filled(10240, 0x33));

  mem.frame = mem.pos = 0;
  slots.base_len = 100;
  lib_log_capture log(2, 5);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), -1);
  EXPECT_EQ(log.texts(), std::vector<std::string>{"image lenth error! sxSpiObj->baseLen = 100, image_length = 10240"});
  EXPECT_EQ(out, filled(10240, 0x33));
  // Three reads were made and the failed one is counted too, so an error does not leave the read
  // open.
  EXPECT_EQ(slots.read_end, 3);  // the single-image read still ends the read
}

TEST_F(Mx4140ReadTest, MissingCallbacks) {
  make_frames(1, 7);
  setup(1, 10, 0);
  bytes out(10240, 0);
  zarvo_SetReadStartFunc(nullptr);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), -1);
  EXPECT_EQ(spi.transfers(), 0u);
  zarvo_SetReadStartFunc(stub_read_start);
  zarvo_SetReadBaseFunc(nullptr);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), -1);
  EXPECT_EQ(spi.transfers(), 0u);
  // The start callback had already run when the missing base callback was found, but no frame was
  // read.
  EXPECT_EQ(slots.read_start, 1);
  zarvo_SetReadBaseFunc(stub_read_base);
  zarvo_SetReadEndFunc(nullptr);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), -1);
  // The end callback comes last, so its absence fails the call only after the image has been
  // worked out in full.
  EXPECT_EQ(bytes(out.begin(), out.begin() + 5120), mx4140_reference(frames, base, 64, 80, 10, 10000));
  // The multi-frame read itself: without a base slot it fails after the frames.
  zarvo_SetReadBaseFunc(nullptr);
  mem.frame = mem.pos = 0;
  // Called directly, past the checks of the dispatching read, to reach this function's own
  // handling of a missing base callback.
  EXPECT_EQ(zarvo_fp_sensor_read_mx4140_image(out.data()), -1);
  // A frame larger than its buffers is refused before anything is read.
  make_spi(4, 96, 96);
  plug_spi();
  zarvo_SetReadBaseFunc(stub_read_base);
  // Drops the earlier traffic so that the check below sees only the refused read.
  spi.ops.clear();
  bytes big(2 * 96 * 96);
  EXPECT_EQ(zarvo_fp_sensor_read_mx4140_image(big.data()), -1);
  EXPECT_TRUE(spi.ops.empty());
}

TEST_F(Mx4140ReadTest, DivisorEdges) {
  // Every word of the frame 10 below the base: after the subtraction all
  // differences are 10, min 10 = max, no scaling (divisor 10).
  make_spi(4, 64, 80);
  base.assign(5120, 1000);
  frames = {std::vector<uint16_t>(5120, 990)};
  mem.frames = {be_words(frames[0])};
  setup(1, 0, 0);
  bytes out(10240);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
  // Each output byte is 118: the differences stay at 10, none is above 49, so the mean is 0, and
  // 255 - (10 + 127) = 118.
  EXPECT_EQ(bytes(out.begin(), out.begin() + 5120), mx4140_reference(frames, base, 64, 80, 0, 10000));
  // A difference of 6400 gives 6400 / 25 = 256, a divisor of 0 in 8 bits:
  // raised to 10, so the words stay as they are.
  base.assign(5120, 7000);
  frames = {std::vector<uint16_t>(5120, 600)};
  // Index 100 is row 1, column 36, which is one of the columns that count for the minimum.
  frames[0][100] = 7000 - 1;  // one low difference brings the minimum down
  mem.frames = {be_words(frames[0])};
  mem.frame = mem.pos = 0;
  setup(1, 0, 0);
  EXPECT_EQ(zarvo_fp_sensor_read_image(out.data(), 0), 0);
  EXPECT_EQ(bytes(out.begin(), out.begin() + 5120), mx4140_reference(frames, base, 64, 80, 0, 10000));
}

}  // namespace
