// Swipe readers that clock the raw 16-bit frames over the transfer slot
// themselves and turn each into an 8-bit image against the sensor's base
// image (MX4140, MX4148, MX4132).
#define SX_LOG_FILE "../src/zarvo_fp_spi"
#include <algorithm>
#include <array>
#include <cstring>

#include "SxImgProc.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"
#include "zarvo_fp_spi/frames.h"

namespace {

using sxspi::chunks;
using sxspi::set_word;
using sxspi::word;

constexpr uint32_t kXferBuf = 51220;
constexpr uint32_t kFrameBuf = 51200;
// Bytes of the base trailer the readers look at behind the base image.
constexpr uint32_t kTrailer = 16;

// The working storage of one read, from the library heap, released on
// every way out.
struct x_buffers {
  uint8_t* xfer = nullptr;   // kXferBuf: one chunk behind its header
  uint8_t* frame = nullptr;  // kFrameBuf: the frame as read
  uint8_t* work = nullptr;   // kFrameBuf: the words being processed
  uint8_t* raw = nullptr;    // kFrameBuf: copy of the raw words (repair reference)
  uint8_t* image = nullptr;  // kFrameBuf / 2: the 8-bit image
  x_buffers() = default;
  x_buffers(const x_buffers&) = delete;
  x_buffers& operator=(const x_buffers&) = delete;
  ~x_buffers() {
    for (uint8_t* p : {xfer, frame, work, raw, image}) SxFree(p);
  }
  // Allocates what is not there yet (zero-filled); false when memory is short.
  bool make() {
    const auto get = [](uint8_t*& p, uint32_t n) {
      if (p == nullptr) p = static_cast<uint8_t*>(SxAlloc(static_cast<int>(n)));
      return p != nullptr;
    };
    return get(xfer, kXferBuf) && get(frame, kFrameBuf) && get(work, kFrameBuf) && get(raw, kFrameBuf) &&
           get(image, kFrameBuf / 2);
  }
};

// What one reader works with.
struct x_read {
  const char* name;
  ST_ZarvoSpi* spi;
  uint32_t n;       // raw pixels
  uint32_t length;  // 16-bit frame bytes
  chunks plan;
  const uint8_t* trailer;  // the bytes behind the base image
  x_buffers buf;
};

void clear_buffers(const x_read& x) {
  std::memset(x.buf.frame, 0, kFrameBuf);
  std::memset(x.buf.work, 0, kFrameBuf);
}

// The checks every reader starts with, before anything is sent: the
// instances, the transfer slot, and a frame that the buffers and the base
// buffer (with its trailer) hold. parts frames are read at once.
int check_sizes(const char* name, uint32_t parts, x_read* x) {
  if (sxSpiObj == nullptr || g_slideEnrollInstance == nullptr) {
    SX_LOGE_FN(name, "%s...sxSpiObj = NULL", name);
    return -1;
  }
  x->name = name;
  x->spi = sxSpiObj;
  x->n = static_cast<uint32_t>(sxSpiObj->raw_cols) * sxSpiObj->raw_rows;
  x->length = 2 * x->n;
  x->trailer = sxSpiObj->base_buf + x->length;
  if (g_spiReadFunc == nullptr) {
    SX_LOGE_FN(name, "%s...g_spiReadFunc = NULL", name);
    return -2;
  }
  if (x->length + kTrailer > ZARVO_SPI_BUF_SIZE || static_cast<uint64_t>(parts) * x->length > kFrameBuf) {
    SX_LOGE_FN(name, "%s...frame of %u bytes does not fit the buffers", name, x->length);
    return -2;
  }
  if (!sxspi::plan_chunks(name, parts * x->length, sxSpiObj->TransferBytesMax, 6, kXferBuf, &x->plan)) return -2;
  if (!x->buf.make()) {
    SX_LOGE_FN(name, "%s...malloc err", name);
    return -1;
  }
  return 0;
}

int start_and_base(const x_read& x) { return sxspi::start_and_base(x.name); }
int read_end(const x_read& x) { return sxspi::read_end(x.name); }

// Frames of an enroll swipe: the trailer's count, 0 read as 1, at most
// enroll_image_cnt.
uint32_t enroll_frames(uint8_t trailer_count) {
  const uint32_t c = trailer_count == 0 ? 1 : trailer_count;
  return std::min<uint32_t>(c, g_slideEnrollInstance->enroll_image_cnt);
}

void log_loop(const x_read& x) {
  SX_LOGI("read image...loop = %d, remainder = %d, image_length = %d, TransferBytesMax = %d",
          static_cast<int>(x.plan.loop), static_cast<int>(x.plan.remainder), static_cast<int>(x.length),
          static_cast<int>(x.spi->TransferBytesMax));
}

// Reads one 16-bit frame (header bytes a2 05) and puts its words in the
// sensor's byte order.
void read_frame(const x_read& x, uint8_t a2) {
  sxspi::read_fifo(a2, 0x05, x.plan, x.buf.xfer, x.buf.frame);
  if (x.spi->imagebit != ZARVO_IMAGE_BIT_8) sxspi::swap_words(x.buf.frame, x.n);
}

// The MX4148 sends each group of four words in reverse order.
void reorder_groups(uint8_t* words, uint32_t n) {
  for (uint32_t g = 0; g + 4 <= n; g += 4) {
    const uint16_t w0 = word(words, g), w1 = word(words, g + 1), w2 = word(words, g + 2), w3 = word(words, g + 3);
    set_word(words, g, w3);
    set_word(words, g + 1, w2);
    set_word(words, g + 2, w1);
    set_word(words, g + 3, w0);
  }
}

int signed_word(const uint8_t* buf, uint32_t i) { return static_cast<int16_t>(word(buf, i)); }

// Scale of the differences: a tenth of the maximum over 25, at least 10.
int div_times(int max) {
  const int d = max / 25;
  return d <= 10 ? 10 : d;
}

void scale_words(uint8_t* words, uint32_t count, int div) {
  for (uint32_t i = 0; i < count; ++i) set_word(words, i, static_cast<uint16_t>(signed_word(words, i) * 10 / div));
}

// Mean of the interior words above 50 (rows and columns 2 in from the edge)
// and how many there were.
struct interior {
  int mean;
  int count;
};

interior interior_mean(const uint8_t* words, uint32_t cols, uint32_t rows) {
  int64_t sum = 0;
  int count = 0;
  if (cols >= 5 && rows >= 5) {
    for (uint32_t r = 2; r + 2 < rows; ++r)
      for (uint32_t c = 2; c + 2 < cols; ++c) {
        const int v = signed_word(words, r * cols + c);
        if (v > 50) {
          sum += v;
          ++count;
        }
      }
  }
  return {static_cast<int>(sum / std::max(count, 1)), count};
}

// Word - offset clamped to a byte; 0 for a black frame when black is set.
void apply_offset(uint8_t* words, uint32_t n, int offset, bool black) {
  for (uint32_t i = 0; i < n; ++i)
    set_word(words, i, black ? 0 : sxspi::clamp_byte(static_cast<uint16_t>(word(words, i) - offset)));
}

// Dark pixels whose base says they should be lit take the mean difference
// of their row neighbours. width is the frame width the sensor's pixel
// layout uses (56 or 64), pixels the number of pixels it covers.
void repair_dark_pixels(const x_read& x, const uint8_t* base, uint8_t* words, uint32_t width, uint32_t pixels,
                        int tolerance, int div, int offset, bool second_form) {
  const uint32_t end = std::min(pixels, x.n);
  for (uint32_t k = 0; k < end; ++k) {
    const uint32_t col = k % width;
    const int b = word(base, k);
    if (signed_word(words, k) > 9 || col < 2 || col > width - 3 || b == 0 || k + 1 >= x.n) continue;
    const int raw = word(x.buf.raw, k);
    const int raw_l = word(x.buf.raw, k - 1), raw_r = word(x.buf.raw, k + 1);
    const int base_l = word(base, k - 1), base_r = word(base, k + 1);
    if (second_form)
      SX_LOGD("%s BadPix2 i:%d bmp:%d backraw:%d  base:%d row:%d", x.name, static_cast<int>(k), signed_word(words, k),
              raw, b, static_cast<int>(k / width));
    else
      SX_LOGD("%s BadPix i:%d bmp:%d backraw:%d  base:%d row:%d", x.name, static_cast<int>(k), signed_word(words, k),
              raw, b, static_cast<int>(k / width));
    if (!(b < raw + tolerance && raw_l + 100 < base_l && raw_r + 100 < base_r)) continue;
    const int v = ((base_l - raw_l + base_r - raw_r) / 2) * 10 / div - offset;
    set_word(words, k, static_cast<uint16_t>(v));
    if (second_form) {
      SX_LOGD("%s BadPix2 new:%d", x.name, v);
    } else {
      SX_LOGD("%s BadPix raw:%d bas:%d", x.name, raw, b);
      SX_LOGD("%s BadPix raw-1:%d raw-1 base:%d", x.name, raw_l, base_l);
      SX_LOGD("%s BadPix raw+1:%d raw+1 base:%d", x.name, raw_r, base_r);
      SX_LOGD("%s BadPix new:%d", x.name, v);
    }
  }
}

// Low bytes of the words, inverted.
void words_to_image(const uint8_t* words, uint32_t n, uint8_t* image) {
  for (uint32_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(word(words, i) & 0xFF);
  sxspi::invert(image, n);
}

// Edge columns copy the column `from` pixels in (byte 0 first).
void copy_edge_columns(uint8_t* image, uint32_t cols, uint32_t rows, uint32_t from) {
  if (cols <= 2 * from) return;
  image[0] = image[from];
  for (uint32_t r = 0; r < rows; ++r) {
    uint8_t* row = image + r * cols;
    row[0] = row[from];
    row[cols - 1] = row[cols - 1 - from];
  }
}

// The base trailer of the MX4140 and MX4148 (the MX4140 reads the first
// three fields).
struct x_trailer {
  uint8_t imgCnt, divCnt, diffOffset, divTimes, Bad_Pixel_En;
};

// ---- MX4148 ----

// The MX4148 frame just read into g_image.
void process_mx4148(const x_read& x, const x_trailer& tr) {
  const uint8_t* base = x.spi->base_buf;
  std::memcpy(x.buf.work, x.buf.frame, x.length);
  reorder_groups(x.buf.work, x.n);
  std::memcpy(x.buf.raw, x.buf.work, x.length);

  const uint32_t words = std::min<uint32_t>(x.spi->baseLen / 2u, ZARVO_SPI_BUF_SIZE / 2);
  int max = 1;
  for (uint32_t i = 0; i < words; ++i) {
    set_word(x.buf.work, i, static_cast<uint16_t>(word(base, i) - word(x.buf.work, i)));
    max = std::max(max, signed_word(x.buf.work, i));
  }
  SX_LOGD("%s......usMaxDiff = %d", x.name, max);
  const int div = div_times(max);
  SX_LOGD("%s......divTimes = %d", x.name, div);
  scale_words(x.buf.work, words, div);
  for (uint32_t i = 0; i < 10; ++i)
    SX_LOGD("%s......diff[%d] = %d", x.name, static_cast<int>(i), signed_word(x.buf.work, i));

  const interior in = interior_mean(x.buf.work, x.spi->raw_cols, x.spi->raw_rows);
  SX_LOGD("%s......averageDiff = %d,  averagecnt = %d", x.name, in.mean, in.count);
  const int offset = in.mean - 127;
  SX_LOGD("%s......diffOffset = 0x%x", x.name, static_cast<unsigned>(offset));
  apply_offset(x.buf.work, x.n, offset, in.count < 200);

  SX_LOGD("%s BadPixEn:%d", x.name, tr.Bad_Pixel_En);
  if (tr.Bad_Pixel_En != 0) repair_dark_pixels(x, base, x.buf.work, 56, 56 * 56, tr.Bad_Pixel_En, div, offset, false);
  words_to_image(x.buf.work, x.n, x.buf.image);
  copy_edge_columns(x.buf.image, x.spi->raw_cols, x.spi->raw_rows, 2);
}

// The MX4148's trailer record; its base comes in the same reversed groups
// of four words as its frames.
void open_mx4148(const x_read& x, const x_trailer& tr) {
  SX_LOGI("%s......MX4148 imgCnt = %d, divCnt = %d, diffOffset = %d, divTimes = %d, Bad_Pixel_En = %d", x.name,
          tr.imgCnt, tr.divCnt == 0 ? 1 : tr.divCnt, tr.diffOffset, tr.divTimes == 0 ? 1 : tr.divTimes,
          tr.Bad_Pixel_En);
  reorder_groups(x.spi->base_buf, x.n);
}

// ---- MX4140 ----

// The MX4140 frame just read into g_image: base subtraction, the mean of
// every word brought to 127, the crop and the inversion.
void process_mx4140(const x_read& x, const x_trailer&) {
  const ST_ZarvoSpi& spi = *x.spi;
  for (uint32_t i = 0; i < x.n; ++i)
    set_word(x.buf.work, i, static_cast<uint16_t>(word(spi.base_buf, i) - word(x.buf.frame, i)));
  int64_t sum = 0;
  for (uint32_t r = 0; r < spi.raw_rows; ++r)
    for (uint32_t c = 1; c + 1 < spi.raw_cols; ++c) sum += signed_word(x.buf.work, r * spi.raw_cols + c);
  const int mean = spi.raw_cols > 2 ? static_cast<int>((sum / spi.raw_rows) / (spi.raw_cols - 2)) : 0;
  apply_offset(x.buf.work, x.n, mean - 127, false);
  for (uint32_t i = 0; i < x.n; ++i) x.buf.image[i] = static_cast<uint8_t>(word(x.buf.work, i) & 0xFF);
  BitConventer(x.buf.image);
  sxspi::invert(x.buf.image, static_cast<size_t>(spi.image_cols) * spi.image_rows);
}

void open_mx4140(const x_read& x, const x_trailer& tr) {
  SX_LOGI("read image...baselen = %d, image_length = %d, read_image_cnt = %d", x.spi->baseLen,
          static_cast<int>(x.length), g_slideEnrollInstance->enroll_image_cnt);
  SX_LOGI("read image...imgCnt = %d, divCnt = %d, diffOffset = %d", tr.imgCnt, tr.divCnt == 0 ? 1 : tr.divCnt,
          tr.diffOffset);
}

// What tells the MX4140 and MX4148 readers apart.
struct x_model {
  uint8_t fifo;       // byte 2 of the FIFO frame
  const char* model;  // in the "save" records
  bool cropped;       // the image is image_cols x image_rows (else the raw size)
  bool log_at_save;   // the "save" record comes with the save (else after the read)
  void (*open)(const x_read&, const x_trailer&);
  void (*process)(const x_read&, const x_trailer&);
};

constexpr x_model kMx4140{0x99, "mx4140", true, false, open_mx4140, process_mx4140};
constexpr x_model kMx4148{0x9A, "mx4148", false, true, open_mx4148, process_mx4148};

// Checks, list, read start, base read and trailer: the readers' opening.
int open_reader(const x_model& m, const char* name, bool enroll, x_read* x, x_trailer* tr) {
  if (const int r = check_sizes(name, 1, x); r != 0) return r;
  if (enroll) zarvo_DestroyImage();
  log_loop(*x);
  if (const int r = start_and_base(*x); r != 0) return r;
  const uint8_t* t = x->trailer;
  *tr = {t[3], t[4], t[5], t[6], t[7]};
  m.open(*x, *tr);
  return 0;
}

uint32_t image_cols(const x_model& m, const x_read& x) { return m.cropped ? x.spi->image_cols : x.spi->raw_cols; }
uint32_t image_rows(const x_model& m, const x_read& x) { return m.cropped ? x.spi->image_rows : x.spi->raw_rows; }

// An enroll swipe: finger frames are saved; three low frames in a row end it.
int enroll_x(const x_model& m, const char* name) {
  x_read x{};
  x_trailer tr{};
  if (const int r = open_reader(m, name, true, &x, &tr); r != 0) return r;
  const uint32_t frames = enroll_frames(tr.imgCnt);
  uint8_t low_run = 0;
  for (uint32_t f = 1; f <= frames; ++f) {
    clear_buffers(x);
    read_frame(x, m.fifo);
    if (!m.log_at_save) SX_LOGI("%s......%s save %d image", name, m.model, static_cast<int>(f));
    m.process(x, tr);
    const bool finger = zarvo_StandardDeviation(x.buf.image, image_cols(m, x), image_rows(m, x), 16, 16) >=
                        g_slideEnrollInstance->standard_deviation_thr;
    clear_buffers(x);
    if (finger) {
      if (m.log_at_save) SX_LOGI("%s......%s save %d image", name, m.model, static_cast<int>(f));
      zarvo_SaveImage(x.buf.image);
      low_run = 0;
    } else if (++low_run == 3) {
      SX_LOGI("%s......read image finish! no_usefull_image = %d", name, low_run);
      break;
    }
  }
  return read_end(x);
}

// A verify read: one frame, always saved and copied to out.
int verify_x(const x_model& m, const char* name, uint8_t* out) {
  if (out == nullptr) return -1;
  x_read x{};
  x_trailer tr{};
  if (const int r = open_reader(m, name, false, &x, &tr); r != 0) return r;
  clear_buffers(x);
  read_frame(x, m.fifo);
  SX_LOGI("%s......%s save %d image", name, m.model, 1);
  m.process(x, tr);
  zarvo_SaveImage(x.buf.image);
  std::memcpy(out, x.buf.image, static_cast<size_t>(image_cols(m, x)) * image_rows(m, x));
  clear_buffers(x);
  return read_end(x);
}

// ---- MX4132 ----

struct mx4132_trailer {
  uint8_t imgCnt;
  uint8_t BigSmallExchange;
  uint8_t BlackImgEn;
  uint8_t forceoffset;
  uint8_t Bad_Pixel_En;
  uint8_t floor;
  int cap;
  uint8_t parts;
};

mx4132_trailer read_mx4132_trailer(const uint8_t* t) {
  return {t[3],
          static_cast<uint8_t>(t[4] == 0 ? 1 : t[4]),
          t[5],
          static_cast<uint8_t>(t[6] == 0 ? 1 : t[6]),
          t[7],
          t[8],
          t[9] == 0 ? 10000 : t[9] * 100,
          static_cast<uint8_t>(t[10] == 0 ? 1 : t[10])};
}

// The five-entry statistics of the MX4132 differences. The low array takes
// a value into the first of its entries 0..3 that is at least the value, or
// into entry 4 when below it; the high array into the highest entry the
// value is at least. The readers use entry 4 of the low array as the
// minimum and entry 0 of the high array as the maximum.
void low_array_take(std::array<int, 5>& a, int v) {
  for (int j = 0; j < 4; ++j)
    if (a[j] >= v) {
      a[j] = v;
      return;
    }
  if (v < a[4]) a[4] = v;
}

void high_array_take(std::array<int, 5>& a, int v) {
  for (int j = 4; j >= 0; --j)
    if (v >= a[j]) {
      a[j] = v;
      return;
    }
}

// Steps 2 to 10 of an MX4132 read on the frame already read; image is the
// caller's buffer. Returns 0 or -1.
int process_mx4132(const x_read& x, const mx4132_trailer& tr, uint8_t* image, bool enroll) {
  ST_ZarvoSpi& spi = *x.spi;
  const uint32_t n = x.n;
  if (spi.imagebit != ZARVO_IMAGE_BIT_8 && tr.BigSmallExchange == 1)
    sxspi::swap_words(x.buf.frame, std::min<uint32_t>(2 * n, kFrameBuf / 2));
  if (tr.parts >= 2) {
    // Two parts: each 64-word row is the sum of the two halves of the 128-word row read.
    for (uint32_t r = 0; r < 64; ++r)
      for (uint32_t c = 0; c < 64; ++c)
        set_word(x.buf.work, r * 64 + c,
                 static_cast<uint16_t>(word(x.buf.frame, r * 128 + c) + word(x.buf.frame, r * 128 + 64 + c)));
    std::memcpy(x.buf.frame, x.buf.work, 64 * 64 * 2);
    std::memset(x.buf.work, 0, kFrameBuf);
  }
  std::memcpy(image, x.buf.frame, x.length);

  if (g_readBaseFunc == nullptr) {
    SX_LOGE_FN(x.name, "%s.....image base error!", x.name);
    return -1;
  }
  if (spi.baseLen == 1) {
    std::memcpy(image, spi.base_buf, x.length);
    return 0;
  }
  if (spi.baseLen == 0) {
    std::memcpy(spi.before_filter_buf, image, x.length);
    return 0;
  }
  if (spi.baseLen != x.length) {
    SX_LOGE_FN(x.name, "%s.....image lenth error!", x.name);
    return -1;
  }

  std::memcpy(x.buf.raw, image, x.length);
  for (uint32_t i = 0; i < n; ++i) {
    const uint16_t b = word(spi.base_buf, i), w = word(image, i);
    set_word(image, i, b > w ? static_cast<uint16_t>(b - w) : 0);
  }
  std::array<int, 5> low{10000, 10000, 10000, 10000, 10000};
  int max = 1;
  for (uint32_t i = 0; i < n; ++i) {
    const int v = word(image, i);
    if (i % 64 == 0 || i % 64 == 63 || v <= tr.floor) continue;
    low_array_take(low, v);
    max = std::max(max, v);
  }
  SX_LOGI("%s......usMinDiffArray : %d, %d, %d, %d, %d", x.name, low[0], low[1], low[2], low[3], low[4]);
  SX_LOGD("%s......usMinDiff:%d  usMaxDiff:%d", x.name, low[4], max);
  int min = low[4];
  if (min < tr.floor) {
    min = tr.floor;
    SX_LOGD("%s......usMinDiff1:%d", x.name, min);
  }
  if (min < max)
    for (uint32_t i = 0; i < n; ++i) {
      const int v = word(image, i);
      set_word(image, i, v > min ? static_cast<uint16_t>(v - min) : 0);
    }
  std::array<int, 5> high{0, 0, 0, 0, 0};
  for (uint32_t i = 0; i < n; ++i) high_array_take(high, word(image, i));
  SX_LOGI("%s......usMaxDiffArray : %d, %d, %d, %d, %d", x.name, high[0], high[1], high[2], high[3], high[4]);
  max = high[0];
  if (max > tr.cap) {
    max = tr.cap;
    SX_LOGI("%s......usMaxDiff1:%d", x.name, max);
  }

  const int div = div_times(max);
  scale_words(image, n, div);
  const interior in = interior_mean(image, spi.raw_cols, spi.raw_rows);
  const int offset = tr.forceoffset == 1 ? in.mean - 127 : tr.forceoffset;
  SX_LOGI("%s......diffOffset1 = 0x%x", x.name, static_cast<unsigned>(offset));
  apply_offset(image, n, offset, tr.BlackImgEn != 0 && in.count < 200);
  if (tr.Bad_Pixel_En != 0) repair_dark_pixels(x, spi.base_buf, image, 64, 5120, tr.Bad_Pixel_En, div, offset, true);
  // Low bytes in place: byte i lands at or before word i's own bytes.
  for (uint32_t i = 0; i < n; ++i) image[i] = static_cast<uint8_t>(word(image, i) & 0xFF);
  sxspi::invert(image, n);
  copy_edge_columns(image, spi.raw_cols, spi.raw_rows, 1);

  if (!enroll) {
    zarvo_SaveImage(image);
  } else if (zarvo_StandardDeviation(image, spi.raw_cols, spi.raw_rows, 16, 16) >=
             g_slideEnrollInstance->standard_deviation_thr) {
    SX_LOGI("%s......mx4132 save %d image", x.name, 1);
    zarvo_SaveImage(image);
  }
  return 0;
}

int mx4132_read(const char* name, uint8_t* image, bool enroll) {
  x_read x{};
  if (const int r = check_sizes(name, 1, &x); r != 0) return r;
  if (image == nullptr) return -1;
  if (enroll) zarvo_DestroyImage();
  if (const int r = start_and_base(x); r != 0) return r;
  const mx4132_trailer tr = read_mx4132_trailer(x.trailer);
  SX_LOGI("%s......MX4132 imgCnt = %d, BigSmallExchange = %d, BlackImgEn = %d, forceoffset = %d, Bad_Pixel_En = %d",
          name, tr.imgCnt, tr.BigSmallExchange, tr.BlackImgEn, tr.forceoffset, tr.Bad_Pixel_En);
  if (enroll && enroll_frames(tr.imgCnt) == 0) return read_end(x);
  // The parts come one behind the other in one read.
  if (const int r = check_sizes(name, tr.parts, &x); r != 0) return r;
  SX_LOGI("%s......MX4132 ucimgparts:%d loop:%d, remainder:%d", name, tr.parts, static_cast<int>(x.plan.loop),
          static_cast<int>(x.plan.remainder));
  clear_buffers(x);
  sxspi::read_fifo(0x9A, 0x05, x.plan, x.buf.xfer, x.buf.frame);
  const int ret = process_mx4132(x, tr, image, enroll);
  clear_buffers(x);
  return ret;
}

}  // namespace

int mx4148_SlideEnrollReadImage_X() { return enroll_x(kMx4148, __func__); }
int mx4148_SlideVerifyReadImage_X(uint8_t* out) { return verify_x(kMx4148, __func__, out); }
int mx4140_SlideEnrollReadImage_X() { return enroll_x(kMx4140, __func__); }
int mx4140_SlideVerifyReadImage_X(uint8_t* out) { return verify_x(kMx4140, __func__, out); }
int mx4132_SlideEnrollReadImage_X(uint8_t* image) { return mx4132_read(__func__, image, true); }
int mx4132_SlideVerifyReadImage_X(uint8_t* image) { return mx4132_read(__func__, image, false); }
