// One raw image by sensor type: SPI frame reads for the sensors that hand
// out their frame over SPI, the MX4140's multi-frame read with base
// subtraction, and the chip driver's capture through the get-image slot.
#define SX_LOG_FILE "../src/zarvo_fp_spi"
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"
#include "zarvo_fp_spi/frames.h"

namespace sxspi {

// An accepted plan covers the length exactly: 9216 bytes in chunks of 1014 give loop 9 and
// remainder 90. A length of 0 gives an empty plan that still counts as success, so the read loops
// then transfer nothing. On size 0 the plan is not written.
bool plan_chunks(const char* entry, uint32_t length, uint32_t size, uint32_t header, uint32_t buffer, chunks* out) {
  if (size == 0) {
    SX_LOGE_FN(entry, "%s...TransferBytesMax = 0", entry);
    return false;
  }
  *out = {length, size, length / size, length - (length / size) * size};
  // A size above the length is never sent as a full chunk, so only the remainder has to fit: size
  // 20000 for 9216 bytes passes with an 18452-byte buffer.
  const uint32_t largest = out->loop > 0 ? size : out->remainder;
  // The subtraction is unsigned, so header must not exceed buffer. The callers pass 6 or 8 against
  // 18452 or 10260.
  if (largest > buffer - header) {
    SX_LOGE_FN(entry, "%s...chunk of %u bytes does not fit %u", entry, largest, buffer - header);
    return false;
  }
  return true;
}

// The frame carries no offset, so the order of the chunks alone decides where bytes belong in dst.
void read_fifo(uint8_t a2, uint8_t a3, const chunks& plan, uint8_t* xfer, uint8_t* dst) {
  const auto one = [&](uint32_t length, uint32_t offset) {
    xfer[0] = 0x06;
    xfer[1] = 0xF9;
    xfer[2] = a2;
    xfer[3] = a3;
    // The count field is in words, less one: a chunk of 1014 bytes sends 506, a remainder of 90
    // sends 44.
    yk_put_be16(&xfer[4], static_cast<uint16_t>(length / 2 - 1));
    // The transfer receives into the buffer it sends from, so the whole header is rebuilt for each
    // chunk.
    g_spiReadFunc(xfer, xfer, length + 6);
    std::memcpy(dst + offset, xfer + 6, length);
  };
  for (uint32_t k = 0; k < plan.loop; ++k) one(plan.size, k * plan.size);
  if (plan.remainder != 0) one(plan.remainder, plan.loop * plan.size);
}

int start_and_base(const char* entry) {
  if (g_readStartFunc == nullptr) {
    SX_LOGE_FN(entry, "%s.....image read start error!", entry);
    return -1;
  }
  g_readStartFunc();
  if (g_readBaseFunc == nullptr) {
    SX_LOGE_FN(entry, "%s.....image read base error!", entry);
    return -1;
  }
  // The base length stored here later steers the MX4140 read: 0 and 1 are special cases, and any
  // other value must equal the frame length.
  g_readBaseFunc(sxSpiObj->base_buf, &sxSpiObj->baseLen);
  return 0;
}

int read_end(const char* entry) {
  if (g_readEndFunc == nullptr) {
    SX_LOGE_FN(entry, "%s.....image read end error!", entry);
    return -1;
  }
  g_readEndFunc();
  return 0;
}

void swap_words(uint8_t* buf, size_t count) {
  for (size_t i = 0; i < count; ++i) std::swap(buf[2 * i], buf[2 * i + 1]);
}

void invert(uint8_t* buf, size_t count) {
  for (size_t i = 0; i < count; ++i) buf[i] = static_cast<uint8_t>(255 - buf[i]);
}

}  // namespace sxspi

namespace {

using sxspi::chunks;

// The frame buffer of zarvo_fp_sensor_read_image.
constexpr uint32_t kFrameBuf = 18452;
// Working buffers of the MX4140 read: the 64 x 80 16-bit frame and a chunk
// header's worth of slack.
constexpr uint32_t kMx4140Frame = 10240;
// A whole 10240-byte frame still fits as one chunk behind its 6 header bytes.
constexpr uint32_t kMx4140Buf = 10260;

uint32_t raw_pixels(const ST_ZarvoSpi& spi) { return static_cast<uint32_t>(spi.raw_cols) * spi.raw_rows; }

// Bytes of one frame by imagebit; the MX4212 packs 10-bit frames into 1.5
// bytes a pixel when packed_10bit is set.
uint32_t frame_length(const ST_ZarvoSpi& spi, bool packed_10bit) {
  // For 64 x 80 pixels n is 5120: 5120 bytes at 8 bits, 10240 at 16 bits, and at 10 bits 7680
  // packed or 10240 unpacked. An unknown code gives 0, which leads to an empty chunk plan.
  const uint32_t n = raw_pixels(spi);
  switch (spi.imagebit) {
    case ZARVO_IMAGE_BIT_16:
      return 2 * n;
    case ZARVO_IMAGE_BIT_8:
      return n;
    case ZARVO_IMAGE_BIT_10:
      return packed_10bit ? n * 6 / 4 : 2 * n;
    default:
      return 0;
  }
}

// Reads the memory frames 04 FB addr len of types 1, 2, 3 and 7 into out.
// address(k) gives the address field of chunk k (k = loop for the
// remainder); data follows a header of data_at bytes. check runs after the
// first full chunk and ends the read with its non-zero result.
template <class Address, class Check>
int read_memory_frames(const chunks& plan, uint32_t data_at, uint8_t* frame, uint8_t* out, Address address,
                       Check check) {
  // The destination offset is k times the full chunk size for the remainder too, since it is
  // passed k = loop and starts right behind the last full chunk.
  const auto one = [&](uint32_t k, uint32_t length) {
    frame[0] = 0x04;
    frame[1] = 0xFB;
    yk_put_be16(&frame[2], address(k));
    yk_put_be16(&frame[4], static_cast<uint16_t>(length));
    g_spiReadFunc(frame, frame, length + data_at);
    std::memcpy(out + k * plan.size, frame + data_at, length);
  };
  for (uint32_t k = 0; k < plan.loop; ++k) {
    one(k, plan.size);
    if (k == 0) {
      // The check looks at the shared frame buffer, so it must run before the next transfer
      // overwrites it. A frame shorter than one full chunk is not checked, and a failed check
      // leaves the first chunk in out.
      if (const int r = check(); r != 0) return r;
    }
  }
  if (plan.remainder != 0) one(plan.loop, plan.remainder);
  return 0;
}

int no_check() { return 0; }

// The get-image readers: the slot's result, -1 when it is empty.
int read_through_slot(const char* name, uint8_t* out, int arg) {
  // Leave is logged before the callback runs, so whatever the callback logs appears after it.
  SX_LOGD("%s Enter...", name);
  if (g_getImageFunc == nullptr) {
    SX_LOGE_FN(name, "%s Leave...", name);
    return -1;
  }
  SX_LOGD("%s Leave...", name);
  return g_getImageFunc(out, arg);
}

// MX42C8H: big-endian words, shifted right by 2 and divided by the scan
// count, saturated to a byte.
void mx42c8h_convert(uint8_t* out, uint32_t n) {
  // The conversion works in place: word i is read from bytes 2i and 2i + 1 before byte i is
  // written, so going upwards no unread word is overwritten. The input takes 2n bytes, the result
  // the first n.
  for (uint32_t i = 0; i < n; ++i) {
    const int32_t w = yk_get_be16(out + 2 * i) >> 2;
    // With the default count of 12 a word of 6000 becomes 1500 and then 125. A count of 0 would
    // divide by zero, so it yields 0 instead.
    const int32_t q = g_MX42C8HScanTimes != 0 ? w / g_MX42C8HScanTimes : 0;
    out[i] = (q & 0xFF00) != 0 ? 255 : static_cast<uint8_t>(q);
  }
}

}  // namespace

uint32_t zarvo_fp_image_length(const ST_ZarvoSpi& spi) { return frame_length(spi, spi.icinfo == ZARVO_SENSOR_MX4212); }

// Returns 0, -1 for a setup error, -2 without a transfer slot, -3 for a failed check, or the
// result of the reader it hands over to. Frames are received straight into out, so out must hold
// the full raw frame length, not just one byte a pixel. The static frame buffer is shared by all
// calls, so they must not overlap.
int zarvo_fp_sensor_read_image(uint8_t* out, int arg) {
  static std::array<uint8_t, kFrameBuf> frame;
  frame.fill(0);
  if (sxSpiObj == nullptr) {
    SX_LOGE("%s...sxSpiObj = NULL", __func__);
    return -1;
  }
  const ST_ZarvoSpi& spi = *sxSpiObj;
  const uint32_t length = zarvo_fp_image_length(spi);
  const uint32_t size = spi.TransferBytesMax;
  SX_LOGD("%s..image_length = %d, loop = %d, remainder = %d: imagebit = %d", __func__, static_cast<int>(length),
          static_cast<int>(size != 0 ? length / size : 0), static_cast<int>(size != 0 ? length % size : length),
          static_cast<int>(spi.imagebit));
  // This stands before the choice by type, so the types read through the get-image slot also need
  // a transfer slot.
  if (g_spiReadFunc == nullptr) return -2;
  const uint32_t type = spi.icinfo;
  // A type outside the range returns 0 with out untouched, so 0 alone does not prove that an image
  // was read.
  if (type < ZARVO_SENSOR_SX4108 || type > ZARVO_SENSOR_MX4156) return 0;
  const uint32_t n = raw_pixels(spi);
  chunks plan{};
  switch (type) {
    case ZARVO_SENSOR_SX4108:
    case ZARVO_SENSOR_MX4212: {
      if (!sxspi::plan_chunks(__func__, length, size, 8, kFrameBuf, &plan)) return -1;
      // The sensor echoes check bytes of the chunk length; a mismatch on the
      // first full chunk means it was disturbed (ESD).
      const auto check = [&]() {
        // For chunks of 1014 bytes (0x03F6) the expected bytes are 0xCF ^ 0x03 = 0xCC and 0xCC ^
        // 0xF6 = 0x3A. They sit between the 6 command bytes and the data, which is why data starts
        // at 8 here.
        const uint8_t ecc_h = static_cast<uint8_t>(0xCF ^ (size >> 8));
        const uint8_t ecc_l = static_cast<uint8_t>(0xCF ^ (size >> 8) ^ size);
        if (frame[6] == ecc_h && frame[7] == ecc_l) return 0;
        SX_LOGD("ecc_h = %d ecc_l = %d  buff[6] = %d buff[7] = %d \n", ecc_h, ecc_l, frame[6], frame[7]);
        SX_LOGD("zarvo esd check error!\n");
        return -3;
      };
      // Addresses advance by bytes here: with chunks of 1014, chunk 1 is at 0x37F6.
      const auto address = [&](uint32_t k) { return static_cast<uint16_t>(0x3400 + k * size); };
      if (const int r = read_memory_frames(plan, 8, frame.data(), out, address, check); r != 0) return r;
      // The MX4212 is inverted only in its 8-bit format; its 10-bit and 16-bit frames are handed
      // out as received.
      if (type == ZARVO_SENSOR_SX4108 || spi.imagebit == ZARVO_IMAGE_BIT_8) sxspi::invert(out, n);
      return 0;
    }
    case ZARVO_SENSOR_SX4116:
    case ZARVO_SENSOR_SX4124: {
      if (!sxspi::plan_chunks(__func__, length, size, 6, kFrameBuf, &plan)) return -1;
      if (type == ZARVO_SENSOR_SX4124 && g_preReadFunc != nullptr) g_preReadFunc();
      // These types count addresses in 16-bit words, so a chunk of 1014 bytes advances by 507 and
      // chunk 1 is at 0x9BFB.
      const auto address = [&](uint32_t k) { return static_cast<uint16_t>(0x9A00 + k * (size / 2)); };
      // The result can be dropped because no_check never ends the read early.
      read_memory_frames(plan, 6, frame.data(), out, address, no_check);
      sxspi::invert(out, n);
      return 0;
    }
    case ZARVO_SENSOR_MX4140:
      return mx4140_NoneSlideEnrollReadImage(out);
    case ZARVO_SENSOR_MX42C8H: {
      if (!sxspi::plan_chunks(__func__, length, size, 6, kFrameBuf, &plan)) return -1;
      // Start and end callbacks are optional for this type, while the MX4140 read fails without
      // them.
      if (g_readStartFunc != nullptr) {
        SX_LOGD("%s......MX42C8H read image start", __func__);
        g_readStartFunc();
      }
      sxspi::read_fifo(0x9A, 0x05, plan, frame.data(), out);
      if (g_readEndFunc != nullptr) {
        SX_LOGD("%s......MX42C8H read image end", __func__);
        g_readEndFunc();
      }
      // The log shows the raw bytes, so it has to come before the conversion overwrites them.
      for (int i = 0; i < 20; ++i) SX_LOGD("%s......MX42C8H buf[%d] = 0x%x", __func__, i, out[i]);
      // Conversion comes before inversion: it reduces the two-byte words to n pixel bytes, and
      // only those can be inverted byte by byte.
      mx42c8h_convert(out, n);
      sxspi::invert(out, n);
      return 0;
    }
    case ZARVO_SENSOR_MX4148:
    case ZARVO_SENSOR_MX4156:
      return zarvo_fp_sensor_read_mx4148_image(out, arg);
    case ZARVO_SENSOR_MX4132:
      return zarvo_fp_sensor_read_mx4132_image(out, arg);
    default:  // MX4164, MX4180
      return zarvo_fp_sensor_read_mx4164_image(out, arg);
  }
}

int zarvo_fp_sensor_read_mx4148_image(uint8_t* out, int arg) { return read_through_slot(__func__, out, arg); }
int zarvo_fp_sensor_read_mx4132_image(uint8_t* out, int arg) { return read_through_slot(__func__, out, arg); }
int zarvo_fp_sensor_read_mx4164_image(uint8_t* out, int arg) { return read_through_slot(__func__, out, arg); }

// Brackets the image read with the steps it depends on: the base image must be in base_buf before
// the frames are read, because they are subtracted from it.
int mx4140_NoneSlideEnrollReadImage(uint8_t* out) {
  if (sxSpiObj == nullptr) return -1;
  if (sxspi::start_and_base(__func__) != 0) return -1;
  SX_LOGI("read image...baselen = %d", sxSpiObj->baseLen);
  const int ret = zarvo_fp_sensor_read_mx4140_image(out);
  // The read end is called even when the image read failed, so its error does not leave the
  // started read open. The read's own result is returned unless the end callback is missing.
  return sxspi::read_end(__func__) != 0 ? -1 : ret;
}

namespace {

// The base trailer of the MX4140 read: the bytes behind the base image.
struct mx4140_trailer {
  uint32_t imgCnt;
  uint8_t divCnt;
  uint8_t diffOffset;
  uint16_t TowImageSubThr;
  int32_t cap;
};

// Reads bytes 3 to 7 behind the base image, so base_buf must hold at least length + 8 bytes.
// baseLen does not count them, as it is compared with the plain frame length.
mx4140_trailer read_mx4140_trailer(const uint8_t* base, uint32_t length) {
  const uint8_t* t = base + length;
  mx4140_trailer r{};
  // At least one and at most three frames are read: 0 becomes 1, and 4 or more becomes 3.
  r.imgCnt = t[3] == 0 ? 1 : t[3] >= 4 ? 3 : t[3];
  r.divCnt = t[4];
  r.diffOffset = t[5];
  r.TowImageSubThr = t[6];
  // The cap is stored in steps of 100, so 30 means 3000, while 0 selects 10000.
  r.cap = t[7] == 0 ? 10000 : t[7] * 100;
  return r;
}

// Frames 1.. of the MX4140 read into the accumulator against the reference:
// a word within the threshold of the reference counts and becomes the new
// reference, an outlier is replaced by the reference.
void mx4140_accumulate(uint32_t t, uint32_t words, uint16_t thr, const uint8_t* cur, uint8_t* ref, uint8_t* acc) {
  int max_diff = 0;
  int outliers = 0;
  for (uint32_t i = 0; i < words && t > 0; ++i) {
    const uint16_t r = sxspi::word(ref, i);
    const uint16_t f = sxspi::word(cur, i);
    const int diff = std::abs(static_cast<int>(r) - static_cast<int>(f)) & 0xFF;
    max_diff = std::max(max_diff, diff);
    const uint16_t a = sxspi::word(acc, i);
    // A threshold of 0 turns the outlier test off: the frames are simply summed and the reference
    // stays at frame 0.
    if (thr == 0) {
      sxspi::set_word(acc, i, static_cast<uint16_t>(a + f));
    } else if (diff <= thr) {
      // With threshold 20 and reference 500, a word of 510 is added and becomes the reference. A
      // following 560 differs by 50, so 510 is added in its place.
      sxspi::set_word(acc, i, static_cast<uint16_t>(a + f));
      sxspi::set_word(ref, i, f);
    } else {
      sxspi::set_word(acc, i, static_cast<uint16_t>(a + r));
      ++outliers;
    }
  }
  if (t == 0) {
    // Frame 0 has nothing to be compared with, so it seeds both the reference and the sum.
    std::memcpy(ref, cur, 2 * static_cast<size_t>(words));
    std::memcpy(acc, cur, 2 * static_cast<size_t>(words));
  }
  SX_LOGD("***t:%d  usMaxDiff:%d averagecont:%d TowImageSubThr:%d", static_cast<int>(t), max_diff, outliers, thr);
}

// Signed extremes of the words: the minimum (from 10000) skips the columns
// 0 and 55, the maximum starts at 1.
void mx4140_min_max(const uint8_t* acc, uint32_t words, uint32_t cols, int* min, int* max) {
  *min = 10000;
  *max = 1;
  for (uint32_t i = 0; i < words; ++i) {
    // The words are differences that may have wrapped below zero, so they are read as signed.
    const int v = static_cast<int16_t>(sxspi::word(acc, i));
    const uint32_t col = i % cols;
    if (v < *min && col != 0 && col != 55) *min = v;
    if (v > *max) *max = v;
  }
}

// Starting at 1 keeps the result positive even when every word is zero or negative.
int max_word(const uint8_t* acc, uint32_t words) {
  int max = 1;
  for (uint32_t i = 0; i < words; ++i) max = std::max(max, static_cast<int>(static_cast<int16_t>(sxspi::word(acc, i))));
  return max;
}

// Edge columns and rows of the MX4140 image copy their inner neighbours.
void mx4140_borders(uint8_t* out, uint32_t cols, uint32_t rows) {
  // The row copies reach back to rows - 3, which would wrap for fewer than 3 rows.
  if (cols < 2 || rows < 3) return;
  out[0] = out[1];
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* row = out + r * cols;
    row[0] = row[1];
    row[cols - 1] = row[cols - 2];
  }
  // Rows are copied after the columns are fixed, so the corners get corrected pixels too. Rows 0
  // and 1 take row 2, and with 80 rows, rows 78 and 79 take row 77.
  std::memcpy(out, out + 2 * cols, cols);
  std::memcpy(out + cols, out + 2 * cols, cols);
  std::memcpy(out + (rows - 1) * cols, out + (rows - 3) * cols, cols);
  std::memcpy(out + (rows - 2) * cols, out + (rows - 3) * cols, cols);
}

}  // namespace

// Sums the frames, subtracts the sum from the base image, scales the difference, moves its mean to
// 127 and inverts it into out. base_buf, its trailer and baseLen must be filled beforehand. The
// buffers are static and cleared at the start, so calls must not overlap.
int zarvo_fp_sensor_read_mx4140_image(uint8_t* out) {
  static std::array<uint8_t, kMx4140Buf> xfer, cur, acc;
  static std::array<uint8_t, kMx4140Frame> ref;
  xfer.fill(0);
  cur.fill(0);
  acc.fill(0);
  ref.fill(0);
  if (sxSpiObj == nullptr) return -1;
  ST_ZarvoSpi& spi = *sxSpiObj;
  const uint32_t length = frame_length(spi, false);
  const uint32_t n = raw_pixels(spi);
  const uint32_t size = spi.TransferBytesMax;
  SX_LOGD("%s image_length = %d, loop = %d, remainder = %d: imagebit = %d \n", __func__, static_cast<int>(length),
          static_cast<int>(size != 0 ? length / size : 0), static_cast<int>(size != 0 ? length % size : length),
          static_cast<int>(spi.imagebit));
  // The working buffers hold the 64 x 80 16-bit frame of the sensor; every
  // word loop below runs over the raw pixels.
  if (2 * n > kMx4140Frame) {
    SX_LOGE("%s...frame of %u pixels exceeds the %u-byte buffers", __func__, n, kMx4140Frame);
    return -1;
  }
  chunks plan{};
  if (!sxspi::plan_chunks(__func__, length, size, 6, kMx4140Buf, &plan)) return -1;
  if (g_spiReadFunc == nullptr) return -2;
  const mx4140_trailer tr = read_mx4140_trailer(spi.base_buf, length);
  SX_LOGD("read image...imgCnt = %d, divCnt = %d, diffOffset = %d", static_cast<int>(tr.imgCnt),
          tr.divCnt == 0 ? 1 : tr.divCnt, tr.diffOffset);

  for (uint32_t t = 0; t < tr.imgCnt; ++t) {
    sxspi::read_fifo(0x99, 0x05, plan, xfer.data(), cur.data());
    // The sensor's words arrive big-endian, but the word helpers read little-endian, so the swap
    // must precede the accumulation.
    if (spi.imagebit != ZARVO_IMAGE_BIT_8) sxspi::swap_words(cur.data(), n);
    mx4140_accumulate(t, length / 2, tr.TowImageSubThr, cur.data(), ref.data(), acc.data());
    cur.fill(0);
  }

  if (g_readBaseFunc == nullptr) {
    SX_LOGE("%s.....image read base error!", __func__);
    return -1;
  }
  // A base length of 1 skips the processing and hands out the content of base_buf as the image.
  if (spi.baseLen == 1) {
    std::memcpy(out, spi.base_buf, length);
    return 0;
  }
  if (spi.baseLen == 0) {
    std::memcpy(spi.before_filter_buf, out, length);
    return 0;
  }
  if (spi.baseLen != length) {
    SX_LOGE("image lenth error! sxSpiObj->baseLen = %d, image_length = %d", spi.baseLen, static_cast<int>(length));
    return -1;
  }

  const uint32_t words = spi.baseLen / 2u;
  // The result may wrap and is read as signed later: base 3000 less 3400 is stored as 65136 and
  // read as -400. The sum is not divided by the number of frames.
  for (uint32_t i = 0; i < words; ++i)
    sxspi::set_word(acc.data(), i, static_cast<uint16_t>(sxspi::word(spi.base_buf, i) - sxspi::word(acc.data(), i)));
  int min = 0;
  int max = 0;
  mx4140_min_max(acc.data(), words, spi.raw_cols, &min, &max);
  SX_LOGD("%s......usMinDiff:%d  usMaxDiff:%d", __func__, min, max);
  // The threshold is the least offset taken off, so differences below it end up negative and not
  // as image signal.
  if (min < tr.TowImageSubThr) {
    min = tr.TowImageSubThr;
    SX_LOGD("%s......usMinDiff1:%d", __func__, min);
  }
  if (min < max) {
    for (uint32_t i = 0; i < words; ++i)
      sxspi::set_word(acc.data(), i, static_cast<uint16_t>(sxspi::word(acc.data(), i) - min));
    max = max_word(acc.data(), words);
    SX_LOGD("%s......usMaxDiff = %d", __func__, max);
    // The cap only limits the maximum that sets the divisor. Words above it stay as they are until
    // the final clamp.
    if (max > tr.cap) {
      max = tr.cap;
      SX_LOGD("%s......usMaxDiff1:%d", __func__, max);
    }
  }
  // The divisor keeps only its low byte, as the sensor's table does.
  int div = static_cast<uint8_t>(max / 25);
  // The floor prevents a division by zero and keeps the scaling from enlarging a weak signal. A
  // maximum of 2500 gives 100, so a word of 2500 becomes 250. A maximum of 6400 gives 256, whose
  // low byte is 0, and ends at 10.
  if (div < 10) div = 10;
  for (uint32_t i = 0; i < words; ++i) {
    const int v = static_cast<int16_t>(sxspi::word(acc.data(), i));
    sxspi::set_word(acc.data(), i, static_cast<uint16_t>(v * 10 / div));
  }

  int64_t sum = 0;
  int count = 0;
  for (uint32_t r = 0; r < spi.raw_rows; ++r)
    for (uint32_t c = 1; c + 1 < spi.raw_cols; ++c) {
      const int v = static_cast<int16_t>(sxspi::word(acc.data(), r * spi.raw_cols + c));
      // Only words from 50 up enter the mean, so empty areas do not pull it down. The first and
      // last columns are left out as well.
      if (v > 49) {
        sum += v;
        ++count;
      }
    }
  const int mean = count != 0 ? static_cast<int>(sum / count) : 0;
  // The shift puts the mean at 127: with a mean of 160 every word drops by 33, so 250 becomes 217
  // and 20 becomes -13, clamped to 0. Without any counted word the mean is 0 and the shift adds
  // 127.
  for (uint32_t i = 0; i < length / 2; ++i)
    sxspi::set_word(acc.data(), i, sxspi::clamp_byte(static_cast<uint16_t>(sxspi::word(acc.data(), i) - (mean - 127))));

  for (uint32_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(sxspi::word(acc.data(), i) & 0xFF);
  sxspi::invert(out, n);
  mx4140_borders(out, spi.raw_cols, spi.raw_rows);
  // Copies length bytes, so out must be that large even though the finished image fills only its
  // first n bytes.
  std::memcpy(spi.before_filter_buf, out, length);
  return 0;
}

// Cuts the centred image window out of the raw frame, in place and at one byte a pixel. The frame
// is left as it is when the column counts match, the window does not fit or the allocation fails,
// and the caller is not told.
void BitConventer(uint8_t* frame) {
  if (frame == nullptr || sxSpiObj == nullptr) return;
  const ST_ZarvoSpi& spi = *sxSpiObj;
  if (spi.raw_cols == spi.image_cols) return;
  // A crop window outside the frame would read before or past it.
  if (spi.image_cols > spi.raw_cols || spi.image_rows > spi.raw_rows) {
    SX_LOGE("%s......image %d x %d exceeds the raw frame %d x %d", __func__, spi.image_cols, spi.image_rows,
            spi.raw_cols, spi.raw_rows);
    return;
  }
  const uint32_t image_bytes = static_cast<uint32_t>(spi.image_cols) * spi.image_rows;
  auto* scratch = static_cast<uint8_t*>(SxAlloc(static_cast<int>(image_bytes)));
  if (scratch == nullptr) return;
  // For a 64 x 80 frame and a 56 x 56 image start_w is 4 and start_h is 64 * 12 = 768, so the copy
  // begins at byte 772.
  const int start_w = (spi.raw_cols - spi.image_cols) / 2;
  const int start_h = spi.raw_cols * ((spi.raw_rows - spi.image_rows) / 2);
  for (uint32_t i = 0; i < spi.image_rows; ++i)
    std::memcpy(scratch + i * spi.image_cols, frame + start_h + start_w + i * spi.raw_cols, spi.image_cols);
  std::memcpy(frame, scratch, image_bytes);
  SxFree(scratch);
  SX_LOGD("BitConventer......sSxSensor->image_cols = %d, sSxSensor->image_rows = %d, start_w = %d, start_h = %d",
          spi.image_cols, spi.image_rows, start_w, start_h);
}
