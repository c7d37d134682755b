// Binary images after preparation: word counts, the bit layout against
// references rebuilt from the public steps, the caller's store and its
// capacity, refusals, and memory failures with their records.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "SxImgEnhance.h"
#include "SxImgProc.h"
#include "prethreshold_kit.h"

namespace {

using enh3::image;

class BinAfterPrepareTest : public enh3::pre_test {};

using builder_fn = uint16_t (*)(const ST_Image*, uint64_t**, uint16_t*);

image<uint8_t> finger_or_rings(int rows, int cols) {
  image<uint8_t> crop;
  if (enh3::finger_crop("uareu/f11_3.pgm", rows, cols, &crop)) return crop;
  return primkit::make_rings<uint8_t>(rows, cols, rows / 2.0, cols / 2.0, 8.0, 30, 220);
}

image<uint8_t> prepared(const image<uint8_t>& in) {
  enh3::st_image src(in), dst(in.rows, in.cols);
  EXPECT_EQ(SxImPrepare(src.get(), dst.get()), 0);
  return dst.pixels();
}

// The global threshold from the definition: q = (n + 10) / 10 pixels from
// each end, the rounded mean of the levels strictly above the low level and
// up to the high one.
int global_threshold(const image<uint8_t>& p) {
  std::array<int, 256> H{};
  for (uint8_t v : p.px) ++H[v];
  const int n = static_cast<int>(p.size());
  int lo = -1, hi = 255;
  if (n >= 10) {
    const int q = (n + 10) / 10;
    int run = 0;
    for (lo = 0; lo < 256 && (run += H[static_cast<size_t>(lo)]) < q; ++lo) {
    }
    run = 0;
    int top = 255;
    for (; top >= 0 && (run += H[static_cast<size_t>(top)]) < q; --top) {
    }
    hi = top - 1;
    if (lo >= hi) return hi;
  }
  long long s = 0, c = 0;
  for (int b = lo + 1; b <= hi; ++b) s += static_cast<long long>(b) * H[static_cast<size_t>(b)], c += H[static_cast<size_t>(b)];
  return c == 0 ? hi : static_cast<int>((s * 256 / c + 128) >> 8);
}

// The small-sensor bits rebuilt from the public steps, one flag per pixel.
std::vector<bool> small_sensor_reference(const image<uint8_t>& in) {
  const auto P = prepared(in);
  image<uint8_t> M(in.rows, in.cols), L(in.rows, in.cols);
  EXPECT_EQ(SxMedianFilter_u8(P.data(), in.cols, in.rows, 1, M.data()), 0);
  EXPECT_EQ(SxLocalThreshold_u8(M.data(), in.cols, in.rows, 1, 5, 0.1f, L.data()), 0);
  const int t = global_threshold(P);
  std::vector<bool> bits(P.size());
  for (size_t i = 0; i < P.size(); ++i) bits[i] = L.px[i] != 0 && P.px[i] >= t;
  return bits;
}

// The smoothed local-range bits from the definition: the 5-tap Gaussian of
// sigma 0.8 over an edge-repeating border, then (v - min) / (max - min) > 0.5
// over the 7 x 7 window of an edge-repeating border.
std::vector<bool> local_range_reference(const image<uint8_t>& in) {
  const auto P = prepared(in);
  const double g[5] = {0.021929648, 0.22851212, 0.49911636, 0.22851212, 0.021929648};
  image<double> S(in.rows, in.cols);
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      double s = 0;
      for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j)
          s += g[i] * g[j] * P.at(primkit::ref::border_index(y + i - 2, in.rows, 2), primkit::ref::border_index(x + j - 2, in.cols, 2));
      S.at(y, x) = s;
    }
  std::vector<bool> bits(P.size());
  for (int y = 0; y < in.rows; ++y)
    for (int x = 0; x < in.cols; ++x) {
      double lo = 1e9, hi = -1e9;
      for (int i = -3; i <= 3; ++i)
        for (int j = -3; j <= 3; ++j) {
          const double v = S.at(primkit::ref::border_index(y + i, in.rows, 2), primkit::ref::border_index(x + j, in.cols, 2));
          lo = std::min(lo, v);
          hi = std::max(hi, v);
        }
      bits[static_cast<size_t>(y) * static_cast<size_t>(in.cols) + static_cast<size_t>(x)] = hi > lo && (S.at(y, x) - lo) / (hi - lo) > 0.5;
    }
  return bits;
}

// Pixel i is bit i % 64 of word i / 64, least significant bit first; the
// bits past the last pixel are 0.
::testing::AssertionResult bits_match(const uint64_t* words, int count, const std::vector<bool>& want, size_t* differing) {
  *differing = 0;
  if (count != static_cast<int>((want.size() + 63) / 64)) return ::testing::AssertionFailure() << "word count " << count;
  for (size_t i = 0; i < static_cast<size_t>(count) * 64; ++i) {
    const bool bit = (words[i / 64] >> (i % 64)) & 1u;
    if (i >= want.size()) {
      if (bit) return ::testing::AssertionFailure() << "bit " << i << " past the image is set";
    } else if (bit != want[i]) {
      ++*differing;
    }
  }
  return ::testing::AssertionSuccess();
}

struct run_result {
  uint16_t code;
  uint64_t* bits;
  uint16_t words;
};

run_result build(builder_fn fn, const image<uint8_t>& in, uint64_t* store = nullptr) {
  enh3::st_image img(in);
  run_result r{0, store, 0};
  r.code = fn(img.get(), &r.bits, &r.words);
  return r;
}

TEST_F(BinAfterPrepareTest, WordCounts) {
  for (const builder_fn fn : {&SxRepairGenBinImgForSamllSensor, &SxRepairToGenBinImg}) {
    // 64 wide, 80 high: 5120 bits in 80 words; 52 x 52: 2704 bits in 43.
    for (const auto& [rows, cols, words] : {std::tuple{80, 64, 80}, {52, 52, 43}, {96, 96, 144}, {3, 3, 1}}) {
      auto r = build(fn, finger_or_rings(rows, cols));
      EXPECT_EQ(r.code, 0);
      EXPECT_EQ(r.words, words);
      ASSERT_NE(r.bits, nullptr);
      // Bits 16..63 of word 42 of a 52 x 52 image stay 0.
      if (rows == 52) {
        EXPECT_EQ(r.bits[42] >> 16, 0u);
      }
      SxSafeFree(r.bits);
    }
  }
}

// The small-sensor builder sets exactly the pixels both thresholds mark,
// LSB first; sizes below 10 pixels take the mean of the whole histogram.
TEST_F(BinAfterPrepareTest, SmallSensorBitsAgainstTheReference) {
  for (const auto& [rows, cols] : {std::pair{80, 64}, {52, 52}, {37, 50}, {3, 3}, {2, 4}, {1, 9}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    const auto in = finger_or_rings(rows, cols);
    auto r = build(&SxRepairGenBinImgForSamllSensor, in);
    ASSERT_EQ(r.code, 0);
    size_t differing = 0;
    EXPECT_TRUE(bits_match(r.bits, r.words, small_sensor_reference(in), &differing));
    EXPECT_EQ(differing, 0u);
    SxSafeFree(r.bits);
  }
}

TEST_F(BinAfterPrepareTest, LocalRangeBitsAgainstTheReference) {
  for (const auto& [rows, cols] : {std::pair{80, 64}, {52, 52}, {37, 50}, {5, 3}}) {
    SCOPED_TRACE(testing::Message() << rows << "x" << cols);
    const auto in = finger_or_rings(rows, cols);
    auto r = build(&SxRepairToGenBinImg, in);
    ASSERT_EQ(r.code, 0);
    size_t differing = 0;
    EXPECT_TRUE(bits_match(r.bits, r.words, local_range_reference(in), &differing));
    // Float against double: only values a hair from the middle may differ.
    EXPECT_LE(differing, in.size() / 500 + 1);
    SxSafeFree(r.bits);
  }
}

// A black image stays black through the preparation (the Gabor fallback of
// an all-zero image is all zero): the local threshold marks nothing (small
// sensor) and every window is flat (local range), so the store is all 0.
// The caller's words past the image's are left alone.
TEST_F(BinAfterPrepareTest, BlackImagesGiveEmptyStores) {
  for (const builder_fn fn : {&SxRepairGenBinImgForSamllSensor, &SxRepairToGenBinImg})
    for (const auto& [rows, cols, words] : {std::tuple{40, 40, 25}, {21, 37, 13}}) {
      const image<uint8_t> black(rows, cols, 0);
      ASSERT_EQ(prepared(black), black);
      std::vector<uint64_t> store(SX_BIN_IMAGE_WORDS, ~0ull);
      auto r = build(fn, black, store.data());
      ASSERT_EQ(r.code, 0);
      EXPECT_EQ(r.bits, store.data());
      EXPECT_EQ(r.words, words);
      for (int i = 0; i < words; ++i) EXPECT_EQ(store[static_cast<size_t>(i)], 0u) << i;
      for (size_t i = static_cast<size_t>(words); i < store.size(); ++i) EXPECT_EQ(store[i], ~0ull) << i;
    }
}

// A caller's store holds 144 words: a larger binary image is refused before
// anything is written; with no store given the builder sizes its own.
TEST_F(BinAfterPrepareTest, CallerStoreCapacity) {
  const auto in = finger_or_rings(100, 100);
  for (const builder_fn fn : {&SxRepairGenBinImgForSamllSensor, &SxRepairToGenBinImg}) {
    primkit::lib_log_capture cap(1, 5);
    std::vector<uint64_t> store(SX_BIN_IMAGE_WORDS, 0x1234);
    enh3::st_image img(in);
    uint64_t* bits = store.data();
    uint16_t words = 0;
    EXPECT_EQ(fn(img.get(), &bits, &words), 0xFFFF);
    EXPECT_EQ(bits, store.data());
    EXPECT_EQ(words, 0);
    EXPECT_EQ(store, std::vector<uint64_t>(SX_BIN_IMAGE_WORDS, 0x1234));
    const auto records = cap.records();
    ASSERT_EQ(records.size(), 2u);
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(records[0].text, &e));
    EXPECT_EQ(e.func, "SxSetBitValue");
    EXPECT_EQ(e.source, "src/SxImgEnhance");
    EXPECT_EQ(e.message, "SxSetBitValue...!pArr || index >= arrLen");
    ASSERT_TRUE(primkit::parse_error_record(records[1].text, &e));
    EXPECT_EQ(e.message, "SxGenBinImg...SxSetBitValue != 0");

    auto own = build(fn, in);
    EXPECT_EQ(own.code, 0);
    EXPECT_EQ(own.words, 157);
    SxSafeFree(own.bits);
  }
}

TEST_F(BinAfterPrepareTest, RefusalsAllocateAndWriteNothing) {
  enh3::st_image big(image<uint8_t>(182, 181, 90));  // 32942 pixels
  enh3::st_image ok(image<uint8_t>(8, 8, 90));
  ST_Size size{8, 8};
  ST_Image* f = SxCreateImage(&size, DEPTH_32F);
  for (const builder_fn fn : {&SxRepairGenBinImgForSamllSensor, &SxRepairToGenBinImg}) {
    primkit::heap_watch w;
    uint64_t* bits = nullptr;
    uint16_t words = 7;
    EXPECT_EQ(fn(big.get(), &bits, &words), 0xFFFF);
    EXPECT_EQ(fn(nullptr, &bits, &words), 0xFFFF);
    EXPECT_EQ(fn(f, &bits, &words), 0xFFFF);
    EXPECT_EQ(fn(ok.get(), nullptr, &words), 0xFFFF);
    EXPECT_EQ(fn(ok.get(), &bits, nullptr), 0xFFFF);
    EXPECT_EQ(bits, nullptr);
    EXPECT_EQ(words, 7);
    EXPECT_EQ(w.allocations(), 0u);
  }
  SxReleaseImage(&f);
  // 181 x 181 = 32761 pixels are still taken.
  auto r = build(&SxRepairToGenBinImg, image<uint8_t>(181, 181, 90));
  EXPECT_EQ(r.code, 0);
  EXPECT_EQ(r.words, 512);
  SxSafeFree(r.bits);
}

// Under every allocation failure: the documented codes, no leaks, and a
// store the builder allocated is never handed out; the records name what
// was missing.
TEST_F(BinAfterPrepareTest, MemoryFailuresAndTheirRecords) {
  const auto in = finger_or_rings(16, 20);
  struct expect {
    builder_fn fn;
    std::set<uint16_t> codes;
    std::vector<std::pair<uint16_t, std::string>> seen;
  };
  const expect cases[] = {
      {&SxRepairGenBinImgForSamllSensor,
       {0xFFFE, 0xFFFD},
       {{0xFFFE, "SxGenBinImg...pRet == NULL"}, {0xFFFE, "SxCreateImage...tmp_u8 == NULL"}}},
      {&SxRepairToGenBinImg,
       {0xFFFE, 0xFFFF},
       {{0xFFFF, "SxGenBinImg.........pRet == NULL"},
        {0xFFFE, "SxCreateImage...tmp_u8 == NULL"},
        {0xFFFF, "SxGenBinImg.........SxGaussImg != 0"},
        {0xFFFF, "SxGenBinImg.........SxQuantiImg != 0"}}},
  };
  for (const auto& c : cases) {
    std::set<uint16_t> codes;
    std::set<std::pair<uint16_t, std::string>> records;
    primkit::lib_log_capture cap(1, 5);
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
        [&] {
          enh3::st_image img(in);
          if (img.get() == nullptr) return false;
          uint64_t* bits = nullptr;
          uint16_t words = 0;
          const uint16_t r = c.fn(img.get(), &bits, &words);
          for (const auto& rec : cap.records()) {
            primkit::error_form e;
            if (primkit::parse_error_record(rec.text, &e) && e.source == "src/SxImgEnhance") records.insert({r, e.message});
          }
          if (r == 0) {
            SxSafeFree(bits);
            return true;
          }
          codes.insert(r);
          EXPECT_EQ(bits, nullptr);
          return false;
        },
        primkit::on_fault::may_succeed));
    for (uint16_t code : codes) EXPECT_TRUE(c.codes.count(code)) << std::hex << code;
    for (const auto& s : c.seen) EXPECT_TRUE(records.count(s)) << std::hex << s.first << " " << s.second;
  }
}

}  // namespace
