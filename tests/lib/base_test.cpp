// The MX4212's base-image process and the maker's three small filters.
#include <gtest/gtest.h>

#include <cmath>

#include "lib_kit.h"
#include "sensor_memory.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

class BaseTest : public lib_test {
 protected:
  // A 4 x 4 MX4212 in 10-bit mode without a transfer slot (the AGC state
  // read then keeps the state at load: codes 0, DACs 512).
  void setup(uint8_t cols = 4, uint8_t rows = 4) {
    make_spi(7, cols, rows);
    sxSpiObj->imagebit = 2;
  }
};

// The correction and stretch written out step by step, in the same
// single/double precision as the process.
std::vector<uint16_t> reference(std::vector<uint16_t> s, const std::vector<int16_t>& base, const ST_FactordValue& fv,
                                const ST_AgcState& st, bool div40) {
  static const int t2[4] = {10, 20, 45, 105}, t3[4] = {1, 2, 4, 8};
  const size_t n = s.size();
  const float fa2 = static_cast<float>(t2[fv.agc2]) / 10, fa3 = static_cast<float>(t3[fv.agc3]);
  const float fdac1 = static_cast<float>(fv.dac1), mv = static_cast<float>(fv.mv);
  if (div40)
    for (auto& v : s) v = static_cast<uint16_t>(v / 40);
  std::vector<float> vcx(n), r(n), out(n);
  for (size_t i = 0; i < n; ++i)
    vcx[i] = static_cast<float>((base[i] - mv * 1) / (fa2 * fa3) - (fdac1 - 512) * 0.95 * 1);
  if (vcx[0] == 0) return s;
  for (size_t i = 0; i < n; ++i) r[i] = vcx[i] / vcx[0];
  const float fd1 = static_cast<float>((st.dac1 - 512) * 0.95), fd2 = static_cast<float>((st.dac2 - 512) * 0.99);
  const float g2 = static_cast<float>(t2[st.agc2]), g3 = static_cast<float>(t3[st.agc3]);
  float mx = -10240, mn = 10240;
  for (size_t i = 0; i < n; ++i) {
    if (s[i] == 0 || r[i] == 0) continue;
    const float v = (s[i] - mv - fd2) / ((g2 / 10) * g3) - fd1;
    const float x = ((fd1 + v / r[i]) * g2 / 10) * g3;
    const double rounded = x > 0 ? std::floor(x + 0.5) : std::ceil(x - 0.5);
    out[i] = static_cast<float>(mv + fd2 + rounded);
    mx = std::max(mx, out[i]);
    mn = std::min(mn, out[i]);
  }
  if (!(mx > mn)) return s;  // no range to stretch
  const float scale = 1024 / (mx - mn);
  for (size_t i = 0; i < n; ++i) {
    float v = static_cast<float>(scale * (out[i] - mn) * 0.95 * 4.0);
    if (!(v >= 0)) v = 0;
    if (v > 4092) v = 4095;
    s[i] = static_cast<uint16_t>(v);
  }
  return s;
}

std::vector<uint16_t> words_of(const bytes& frame) {
  std::vector<uint16_t> w(frame.size() / 2);
  for (size_t i = 0; i < w.size(); ++i) w[i] = yk_get_be16(&frame[2 * i]);
  return w;
}

TEST_F(BaseTest, FactoryParameters) {
  SetFactordValue(1, 2, 3, 0, 600, 512, 100);
  Set_factord_value();
  EXPECT_EQ(var_base.fa2, 4.5f);
  EXPECT_EQ(var_base.fa3, 8.0f);
  EXPECT_EQ(var_base.fdac1, 600.0f);
  EXPECT_EQ(var_base.mv, 100.0f);
  // Codes outside the tables take the nearest one's gain.
  SetFactordValue(0, 7, -1, 0, 0, 0, 0);
  Set_factord_value();
  EXPECT_EQ(var_base.fa2, 10.5f);
  EXPECT_EQ(var_base.fa3, 1.0f);
}

// Without a range to stretch (no pixel took part, or all came out equal)
// the frame stays as it is, instead of going to one value.
TEST_F(BaseTest, FramesWithoutARangeStayAsTheyAre) {
  setup();
  for (int i = 0; i < 16; ++i) data_base[i] = 100;
  SetFactordValue(0, 0, 0, 0, 512, 512, 0);
  for (uint16_t sample : {0, 700}) {
    SCOPED_TRACE(sample);
    const bytes frame = be_words(std::vector<uint16_t>(16, sample));
    bytes f = frame;
    App_Zarvo_Base_Process(f.data());
    EXPECT_EQ(f, frame);
  }
}

// A base pixel whose ratio is 0 takes no part; the rest of the frame is
// stretched as usual (it used to become all 0).
TEST_F(BaseTest, ZeroRatioPixelIsSkipped) {
  setup();
  const ST_FactordValue fv = {0, 0, 0, 0, 512, 512, 0};
  g_factordValue = fv;
  std::vector<int16_t> base(16);
  std::vector<uint16_t> s(16);
  for (int i = 0; i < 16; ++i) {
    base[i] = static_cast<int16_t>(100 + 7 * i);
    s[i] = static_cast<uint16_t>(300 + 40 * i);
  }
  base[5] = 0;  // data_VCX[5] / data_VCX[0] is 0
  SetBaseData(base.data());
  bytes frame = be_words(s);
  App_Zarvo_Base_Process(frame.data());
  const auto got = words_of(frame);
  EXPECT_EQ(got, reference(s, base, fv, g_agcState, false));
  EXPECT_EQ(got[5], 0);
  EXPECT_EQ(*std::max_element(got.begin(), got.end()), 3891);  // 1024 x 0.95 x 4 at the brightest
}

TEST_F(BaseTest, MatchesTheReferenceOnSeededFrames) {
  struct row {
    ST_FactordValue fv;
    ST_AgcState st;
    uint32_t imagebit;
    uint32_t seed;
  };
  const row table[] = {
      {{0, 1, 1, 0, 520, 512, 40}, {0, 0, 0, 0, 512, 512}, 2, 1},
      {{0, 2, 3, 0, 500, 512, 10}, {1, 3, 2, 0, 530, 480}, 2, 2},
      {{0, 0, 2, 0, 512, 512, 200}, {0, 1, 1, 0, 512, 600}, 0, 3},  // 16-bit frames: samples / 40
  };
  for (const row& r : table) {
    SCOPED_TRACE(r.seed);
    setup(8, 8);
    sxSpiObj->imagebit = r.imagebit;
    g_factordValue = r.fv;
    g_agcState = r.st;
    const bytes noise = random_bytes(64 * 3, r.seed);
    std::vector<int16_t> base(64);
    std::vector<uint16_t> s(64);
    for (size_t i = 0; i < 64; ++i) {
      base[i] = static_cast<int16_t>(300 + noise[i] * 3);
      s[i] = static_cast<uint16_t>(noise[64 + i] < 20 ? 0 : noise[64 + i] * (r.imagebit == 0 ? 160 : 12));
    }
    SetBaseData(base.data());
    const auto want = reference(s, base, r.fv, r.st, r.imagebit == 0);
    bytes frame = be_words(s);
    App_Zarvo_Base_Process(frame.data());
    EXPECT_EQ(words_of(frame), want);
  }
}

TEST_F(BaseTest, AgcStateComesFromRegister3) {
  setup();
  plug_spi();
  spi.answer_at(4, {1, 2, 3, 0, 0x02, 0x10, 0x01, 0xF0, 0x00, 0x05});
  for (int i = 0; i < 16; ++i) data_base[i] = 100;
  SetFactordValue(0, 0, 0, 0, 512, 512, 0);
  bytes frame = be_words(std::vector<uint16_t>(16, 1000));
  App_Zarvo_Base_Process(frame.data());
  EXPECT_EQ(g_agcState.agc1, 1);
  EXPECT_EQ(g_agcState.agc2, 2);
  EXPECT_EQ(g_agcState.agc3, 3);
  EXPECT_EQ(g_agcState.agc4, 0);
  EXPECT_EQ(g_agcState.dac1, 0x210);
  EXPECT_EQ(g_agcState.dac2, 0x1F0);
  // A failing read keeps the state.
  spi.answer_at(4, bytes(10, 9), -1);
  App_Zarvo_Base_Process(frame.data());
  EXPECT_EQ(g_agcState.dac1, 0x210);
}

TEST_F(BaseTest, FramesThatCannotBeCorrectedAreWrittenBack) {
  setup();
  sxSpiObj->imagebit = 0;
  // A first base sample of 0 with mv 0 and dac1 512: data_VCX[0] is 0.
  SetFactordValue(0, 0, 0, 0, 512, 512, 0);
  std::vector<uint16_t> s(16);
  for (int i = 0; i < 16; ++i) s[i] = static_cast<uint16_t>(400 * (i + 1));
  bytes frame = be_words(s);
  {
    lib_log_capture log(1, 5);
    App_Zarvo_Base_Process(frame.data());
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 1u);
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e));
    EXPECT_EQ(e.func, "Get_hglass_image");
    EXPECT_EQ(e.source, "../src/zarvo_base");
    EXPECT_EQ(e.message, "data_VCX[0] == 0");
  }
  std::vector<uint16_t> want(16);
  for (int i = 0; i < 16; ++i) want[i] = static_cast<uint16_t>(10 * (i + 1));  // divided by 40
  EXPECT_EQ(words_of(frame), want);

  // No working memory: the frame as it came.
  sxSpiObj->imagebit = 2;
  frame = be_words(s);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        bytes f = be_words(s);
        App_Zarvo_Base_Process(f.data());
        return f != be_words(s) || true;
      },
      primkit::on_fault::may_succeed));
  trusty::host::heap_fail_nth(2);
  {
    lib_log_capture log(2, 5);
    App_Zarvo_Base_Process(frame.data());
    EXPECT_EQ(log.texts().back(), "memory SxAlloc error!");
  }
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(frame, be_words(s));
  // More pixels than the base frame holds: refused, untouched.
  setup(200, 200);
  bytes big(2 * 40000, 7);
  App_Zarvo_Base_Process(big.data());
  EXPECT_EQ(big, filled(2 * 40000, 7));
}

// ---- filters ----

TEST_F(BaseTest, BoxMeanMatchesItsReference) {
  std::vector<int32_t> ones(11 * 13, 1);
  ASSERT_EQ(BoxMean11(ones.data(), 11, 13), 0);
  for (int y = 0; y < 13; ++y)
    for (int x = 0; x < 11; ++x) EXPECT_EQ(ones[y * 11 + x], (x == 5 && y >= 5 && y <= 7) ? 1 : 0) << y << "," << x;
  for (uint32_t seed = 1; seed <= 4; ++seed) {
    const int w = 11 + static_cast<int>(seed * 5), h = 11 + static_cast<int>(seed * 3);
    const bytes noise = random_bytes(static_cast<size_t>(w * h), seed);
    std::vector<int32_t> v(noise.begin(), noise.end());
    std::vector<int32_t> want(v.size(), 0);
    for (int y = 5; y <= h - 6; ++y)
      for (int x = 5; x <= w - 6; ++x) {
        int64_t s = 0;
        for (int dy = -5; dy <= 5; ++dy)
          for (int dx = -5; dx <= 5; ++dx) s += noise[(y + dy) * w + x + dx];
        want[y * w + x] = static_cast<int32_t>((s * 17) >> 11);
      }
    ASSERT_EQ(BoxMean11(v.data(), w, h), 0);
    EXPECT_EQ(v, want) << seed;
  }
  std::vector<int32_t> small(100, 1);
  EXPECT_EQ(BoxMean11(small.data(), 10, 10), -1);
  EXPECT_EQ(BoxMean11(nullptr, 11, 11), -1);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(BoxMean11(ones.data(), 11, 13), -1);
  trusty::host::heap_fail_nth(0);
}

TEST_F(BaseTest, GaussSmoothMatchesItsReference) {
  bytes img = {10, 20, 30, 40, 50, 60, 70, 80, 90};
  EXPECT_EQ(GaussSmooth3x3(img.data(), 3, 3), 1);
  EXPECT_EQ(img, (bytes{10, 20, 30, 40, (10 + 40 + 30 + 80 + 200 + 120 + 70 + 160 + 90) >> 4, 60, 70, 80, 90}));
  const bytes src = random_bytes(17 * 9, 5);
  bytes got = src;
  EXPECT_EQ(GaussSmooth3x3(got.data(), 17, 9), 1);
  static const int k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 17; ++x) {
      int want = src[y * 17 + x];
      if (y > 0 && y < 8 && x > 0 && x < 16) {
        int s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) s += k[dy + 1][dx + 1] * src[(y + dy) * 17 + x + dx];
        want = s >> 4;
      }
      ASSERT_EQ(got[y * 17 + x], want) << y << "," << x;
    }
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(GaussSmooth3x3(got.data(), 17, 9), -1);
  trusty::host::heap_fail_nth(0);
}

TEST_F(BaseTest, LocalContrastOfFlatImagesAndItsMemory) {
  for (uint8_t v : {0, 100, 255}) {
    bytes img(20 * 15, v);
    EXPECT_EQ(LocalContrastEnhance(img.data(), 20, 15), 0);
    EXPECT_EQ(img, filled(20 * 15, v)) << int{v};
  }
  // Contrast grows around the local mean and stays in range.
  bytes img(24 * 24);
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(((i % 24) / 3) % 2 ? 140 : 110);
  bytes out = img;
  EXPECT_EQ(LocalContrastEnhance(out.data(), 24, 24), 0);
  int in_range = 0, out_range = 0;
  for (int y = 4; y < 20; ++y) {
    int lo = 255, hi = 0, lo2 = 255, hi2 = 0;
    for (int x = 4; x < 20; ++x) {
      lo = std::min<int>(lo, img[y * 24 + x]);
      hi = std::max<int>(hi, img[y * 24 + x]);
      lo2 = std::min<int>(lo2, out[y * 24 + x]);
      hi2 = std::max<int>(hi2, out[y * 24 + x]);
    }
    in_range += hi - lo;
    out_range += hi2 - lo2;
  }
  EXPECT_GT(out_range, in_range);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    bytes f = img;
    return LocalContrastEnhance(f.data(), 24, 24) == 0;
  }));
  EXPECT_EQ(LocalContrastEnhance(nullptr, 4, 4), -1);
}

}  // namespace
