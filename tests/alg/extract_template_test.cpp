// Template extraction on generated and real prints: the template's fields,
// feature counts, determinism, the pre-steps and the error paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "SxAlg/image_front.h"
#include "SxImgQualityCalc.h"
#include "SxStretch.h"
#include "image_filters.h"
#include "image_kit.h"
#include "sim/fingergen/fingergen.h"
#include "spatial_filter.h"

namespace {

using algtest::tpl_ptr;
using img8 = primkit::image<uint8_t>;

// One generated impression of rows x cols (seeded; the master is made once).
img8 generated_print(int rows, int cols, uint64_t seed, float pressure = 1.0f) {
  // Built on the first call and shared by every later one, so two seeds give two impressions of
  // the same generated finger, not two fingers. A test that needs unrelated fingers cannot get
  // them from this helper.
  static const fingergen::master m = [] {
    fingergen::master_params mp{};
    mp.seed = 4242;
    mp.width = 300;
    mp.height = 400;
    return fingergen::make_master(mp);
  }();
  fingergen::impression_params ip{};
  ip.seed = seed;
  ip.width = cols;
  ip.height = rows;
  ip.fixed_placement = true;
  // The placement depends only on the seed's remainders. Seed 11 gives 11 % 7 = 4, so 20 for the
  // first value, and 11 % 5 = 1, so pad_cx + 6 for the second. Seeds that differ by 35 share a
  // placement.
  ip.place = {static_cast<float>(seed % 7) * 5.0f, m.pad_cx + static_cast<float>(seed % 5) * 6.0f, m.pad_cy};
  ip.pressure = pressure;
  const fingergen::impression imp = fingergen::make_impression(m, ip);
  return img8(imp.height, imp.width, imp.grey);
}

// Counts the ones among the first n bits. Bit i sits in byte i / 8, lowest bit first, so bit 10 is
// bit 2 of byte 1. n need not be a multiple of 8.
int bits_set(const uint8_t* bits, int n) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += (bits[i / 8] >> (i % 8)) & 1;
  return c;
}

// Shared setup and helpers. If the algorithm state cannot be created, the fatal assertion in SetUp
// keeps the test body from running on missing state.
class Extract : public algtest::image_test {
 protected:
  void SetUp() override {
    algtest::image_test::SetUp();
    ASSERT_EQ(SxInitAlgorithm(), 0);
  }
  // Configured size rows x cols and algorithm mode.
  static void configure(int rows, int cols, int mode) {
    // The library setter takes columns first, the reverse of this helper's rows, cols order.
    // Swapping them would go unnoticed in the square cases.
    SxSetSensorColsRows(cols, rows);
    SxSetAlgoMode(static_cast<unsigned>(mode));
  }
  // SxGetTemplate on a copy of img.
  static int extract(const img8& img, ST_ZarvoTemplate* t, const ST_FpSensorImageInfo* info = nullptr) {
    // SxGetTemplate overwrites the pixels it is given. Working on a copy lets a test extract from
    // the same img twice and compare the results.
    std::vector<uint8_t> work = img.px;
    return SxGetTemplate(work.data(), t, info);
  }
};

// The fields every successful extraction fills, for every algorithm mode and
// the sensor sizes in use.
TEST_F(Extract, FillsTheTemplateInEveryModeAndSize) {
  struct row {
    int rows, cols, mode;
  };
  // 64 x 80 and 80 x 64 expose swapped rows and columns. 50 x 50 gives 2500 mask bits, which do
  // not fill whole 64-bit words, so the rounding of the word count is exercised too.
  const row rows[] = {{96, 96, 0}, {96, 96, 1}, {96, 96, 2}, {96, 96, 3}, {96, 96, 4},
                      {64, 80, 1}, {80, 64, 2}, {56, 56, 1}, {56, 56, 4}, {50, 50, 0}, {50, 50, 4},
                      {60, 70, 3}};
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.rows << " x " << r.cols << " mode " << r.mode);
    configure(r.rows, r.cols, r.mode);
    const img8 img = generated_print(r.rows, r.cols, 11);
    uint8_t area = 0, quality = 0, cond = 0, contrast = 0;
    // The expected measures come from the untouched image. With no info passed, the extraction has
    // to arrive at the same area, quality and condition by itself.
    SxCalcImgQuality(img.px.data(), static_cast<uint16_t>(r.cols), static_cast<uint16_t>(r.rows), &area, &quality,
                     &cond, &contrast, nullptr);
    tpl_ptr t;
    // An area is a uint8_t here and can never equal 0xBEEF, so the later comparison proves that
    // the extraction wrote this field.
    gZarvoTempupdateInfor->sampleArea = 0xBEEF;
    ASSERT_EQ(extract(img, t.get()), 0);
    const int n0 = t->nFeatureNum[0], n1 = t->nFeatureNum[1];
    EXPECT_GE(n0 + n1, 8);
    // Each of the two groups may hold up to 255 features, hence the bound of 510 on their sum.
    EXPECT_LE(n0 + n1, 2 * 255);
    // The two globals must mirror the feature counts of the template extracted last.
    EXPECT_EQ(gMaxNum, n0);
    EXPECT_EQ(gMinNum, n1);
    ASSERT_NE(t->pTemplateFeature, nullptr);
    EXPECT_EQ(t->featureType, 2);
    EXPECT_EQ(t->templateArea, area);
    EXPECT_EQ(t->templateQuality, quality);
    EXPECT_EQ(t->templateCond, cond);
    EXPECT_EQ(gZarvoTempupdateInfor->sampleArea, area);
    const int n = r.rows * r.cols;
    // Rounded up to whole 64-bit words: 50 x 50 gives (2500 + 63) / 64 = 40, and 96 x 96 gives
    // exactly 144.
    EXPECT_EQ(t->binWordNum, (n + 63) / 64);
    EXPECT_GT(bits_set(t->templatePixValid, n), n / 4);
    // No mask bit beyond the image.
    for (int i = n; i < SX_TPL_MASK_BYTES * 8; ++i) ASSERT_EQ((t->templatePixValid[i / 8] >> (i % 8)) & 1, 0);
    // Features lie on the image.
    for (int i = 0; i < n0 + n1; ++i) {
      const ST_Feature& f = t->pTemplateFeature[i];
      // Coordinates are floats and may lie up to one pixel outside the image on either side.
      EXPECT_GE(f.x, -1.0f);
      EXPECT_LE(f.x, static_cast<float>(r.cols) + 1.0f);
      EXPECT_GE(f.y, -1.0f);
      EXPECT_LE(f.y, static_cast<float>(r.rows) + 1.0f);
    }
    for (uint8_t b : t->matchFlg) EXPECT_EQ(b, 0);
    EXPECT_EQ(t->extraArea, 0);
    EXPECT_EQ(t->rootIndex, 0);
  }
}

// The same image gives the same template, byte for byte, also when the
// template record is reused.
TEST_F(Extract, IsDeterministic) {
  for (int mode : {1, 4}) {
    configure(96, 96, mode);
    const img8 img = generated_print(96, 96, 3);
    tpl_ptr a, b;
    ASSERT_EQ(extract(img, a.get()), 0);
    ASSERT_EQ(extract(img, b.get()), 0);
    EXPECT_EQ(algtest::single_form(a.get()), algtest::single_form(b.get()));
    // Reusing a filled record frees its old feature array first.
    primkit::heap_watch w;
    ASSERT_EQ(extract(img, a.get()), 0);
    // The count is a net one: the old array released and the new one allocated cancel out. Losing
    // the old array would show up as a surplus block.
    EXPECT_EQ(w.new_blocks(), 0);
    EXPECT_EQ(algtest::single_form(a.get()), algtest::single_form(b.get()));
  }
}

TEST_F(Extract, InfoSuppliesTheMeasures) {
  configure(96, 96, 1);
  const img8 img = generated_print(96, 96, 5);
  // The order is quality, area, condition, contrast, as the checks below show. The four values
  // differ, so a mix-up between two fields cannot pass.
  const ST_FpSensorImageInfo info{61, 97, 42, 33};
  tpl_ptr t;
  ASSERT_EQ(extract(img, t.get(), &info), 0);
  EXPECT_EQ(t->templateQuality, 61);
  EXPECT_EQ(t->templateArea, 97);
  EXPECT_EQ(t->templateCond, 42);
  EXPECT_EQ(t->templateContrast, 33);
  EXPECT_EQ(gZarvoTempupdateInfor->sampleArea, 97);
}

TEST_F(Extract, DifferentImpressionsGiveDifferentTemplates) {
  configure(96, 96, 1);
  tpl_ptr a, b;
  // Both seeds use the same master and differ in placement: seed 1 gives 5 and +6, seed 2 gives 10
  // and +12.
  ASSERT_EQ(extract(generated_print(96, 96, 1), a.get()), 0);
  ASSERT_EQ(extract(generated_print(96, 96, 2), b.get()), 0);
  EXPECT_NE(algtest::single_form(a.get()), algtest::single_form(b.get()));
}

// The image is worked on in place: pixels outside the trusted finger area
// become 128 (here the saturated half of the window).
TEST_F(Extract, FillsTheUntrustedAreaWith128) {
  configure(96, 96, 1);
  // The spatial filter is switched off so that it plays no part in the pixel values and mask
  // checked below.
  SxSetSpaEn(0);
  img8 img = generated_print(96, 96, 7);
  // Columns 48 to 95 are saturated in every row, which makes the expected mask a plain test on the
  // column, i % 96 < 48.
  for (int y = 0; y < 96; ++y)
    for (int x = 48; x < 96; ++x) img.at(y, x) = 255;
  std::vector<uint8_t> work = img.px;
  tpl_ptr t;
  // Called directly because the extract helper discards its working copy, and this test has to
  // look at the pixels afterwards.
  ASSERT_EQ(SxGetTemplate(work.data(), t.get(), nullptr), 0);
  for (int y = 0; y < 96; ++y)
    for (int x = 48; x < 96; ++x) ASSERT_EQ(work[static_cast<size_t>(y * 96 + x)], 128) << y << "," << x;
  // The mask holds exactly the unsaturated pixels.
  for (int i = 0; i < 96 * 96; ++i)
    ASSERT_EQ((t->templatePixValid[i / 8] >> (i % 8)) & 1, (i % 96) < 48 ? 1 : 0) << i;
}

// Trusted foreground masks that cover less than 90 percent: the mask is
// their overlap and everything outside it becomes 128.
TEST_F(Extract, TrustedMasksReplaceTheSaturationMask) {
  configure(64, 80, 1);
  SxSetSpaEn(0);
  img8 img = generated_print(64, 80, 1);
  // Only the pixels with odd x + y become 255, so the 14-column strip adds 14 * 64 / 2 = 448
  // saturated pixels. That alone would still leave 4672 of 5120 unsaturated, above the 90 percent
  // mark of 4608.
  for (int y = 0; y < 64; ++y)
    for (int x = 66; x < 80; ++x) img.at(y, x) = ((x + y) & 1) != 0 ? 255 : 222;
  std::vector<uint8_t> F(img.px.size()), G(img.px.size());
  // The masks have to be computed from the original image, since the extraction below changes its
  // own copy.
  SxForegroundMask_u8(img.px.data(), 64, 80, F.data(), G.data());
  int nv = 0, both = 0, dark = 0;
  for (size_t i = 0; i < img.px.size(); ++i) {
    // nv counts the unsaturated pixels (250 or less), dark the pixels set in G, and both the
    // overlap of F and G.
    nv += img.px[i] <= 250;
    dark += G[i];
    both += F[i] && G[i];
  }
  const int n = 64 * 80;
  // Confirms that the image really falls into the case under test before anything is checked. For
  // n = 5120 the limits are 4608 for the 90 percent tests and 1024 for the difference. If a change
  // to the generator moves the image out of this range, the test stops here.
  ASSERT_TRUE((nv >= n * 9 / 10 || both >= n * 9 / 10) && std::abs(nv - both) <= n / 5 && dark < n * 9 / 10)
      << nv << " " << both << " " << dark;
  std::vector<uint8_t> work = img.px;
  tpl_ptr t;
  ASSERT_EQ(SxGetTemplate(work.data(), t.get(), nullptr), 0);
  int outside = 0;
  for (int i = 0; i < n; ++i) {
    const bool in = F[static_cast<size_t>(i)] == 1 && G[static_cast<size_t>(i)] == 1;
    ASSERT_EQ((t->templatePixValid[i / 8] >> (i % 8)) & 1, in ? 1 : 0) << i;
    if (!in) {
      ASSERT_EQ(work[static_cast<size_t>(i)], 128) << i;
      ++outside;
    }
  }
  // More pixels must be dropped than the 448 that the checkerboard saturates, so a mask that only
  // left out those would not pass.
  EXPECT_GT(outside, 14 * 64 / 2);
}

// All pixels saturated: nothing is valid, everything becomes 128, no
// features; the template is left zeroed.
TEST_F(Extract, SaturatedImageHasNoFeatures) {
  for (int mode : {0, 1, 4}) {
    configure(96, 96, mode);
    std::vector<uint8_t> work(96 * 96, 255);
    tpl_ptr t;
    // The record starts out filled, so the zero checks below show that the failing call cleared
    // it. The heap watch starts after this, which is why the freed array counts as -1.
    algtest::fill_template(t.get(), 3, 2, 9);
    primkit::heap_watch w;
    EXPECT_EQ(SxGetTemplate(work.data(), t.get(), nullptr), -3) << mode;
    EXPECT_EQ(t->pTemplateFeature, nullptr);
    EXPECT_EQ(t->nFeatureNum[0] + t->nFeatureNum[1], 0);
    EXPECT_EQ(t->binWordNum, 0);
    EXPECT_EQ(w.new_blocks(), -1);  // the old feature array went back
    // The fill with 128 is expected in modes 0 and 1 only; for mode 4 nothing is checked about the
    // pixels after this failure.
    if (mode != 4) {
      EXPECT_TRUE(std::all_of(work.begin(), work.end(), [](uint8_t v) { return v == 128; }));
    }
  }
}

TEST_F(Extract, RefusesMissingArgumentsAndUnfitSizes) {
  configure(96, 96, 1);
  std::vector<uint8_t> work(96 * 96, 100);
  tpl_ptr t;
  {
    // The capture lives in its own block, so messages from the size checks further down are not
    // counted here.
    primkit::lib_log_capture cap(1);
    EXPECT_EQ(SxGetTemplate(nullptr, t.get(), nullptr), -1);
    EXPECT_EQ(SxGetTemplate(work.data(), nullptr, nullptr), -1);
    EXPECT_EQ(SxGetTemplateForEnroll(nullptr, t.get()), -1);
    EXPECT_EQ(SxGetTemplateForEnroll(work.data(), nullptr), -1);
    const auto texts = cap.texts();
    // One message for each refused call, in call order, which is what the indexes below rely on.
    ASSERT_EQ(texts.size(), 4u);
    EXPECT_NE(texts[0].find("SxGetTemplate...pImageBuff = NULL, ret = -1"), std::string::npos) << texts[0];
    EXPECT_NE(texts[1].find("SxGetTemplate...zarvo_template = NULL, ret = -1"), std::string::npos) << texts[1];
    EXPECT_NE(texts[2].find("SxGetTemplateForEnroll...pImageBuff = NULL"), std::string::npos) << texts[2];
  }
  // Images a template cannot describe (its mask holds 96 x 96 bits).
  for (auto [cols, rows] : {std::pair{97, 96}, std::pair{200, 100}, std::pair{0, 96}, std::pair{96, -1}}) {
    // 97 x 96 is 9312 bits, just above the mask's 9216. The last two sizes have a dimension that
    // is zero or negative.
    SxSetSensorColsRows(cols, rows);
    // The buffer covers the largest size in the list, 200 x 100, so the refusal depends on the
    // configured size and not on the data.
    std::vector<uint8_t> big(200 * 100, 100);
    algtest::fill_template(t.get(), 2, 2, 4);
    EXPECT_EQ(SxGetTemplate(big.data(), t.get(), nullptr), -1) << cols << " x " << rows;
    EXPECT_EQ(t->pTemplateFeature, nullptr);
    EXPECT_EQ(t->templateArea, 0);
    // The previous call emptied the record, so it is filled again to show that the enroll variant
    // clears it as well.
    algtest::fill_template(t.get(), 2, 2, 4);
    EXPECT_EQ(SxGetTemplateForEnroll(big.data(), t.get()), -1);
    EXPECT_EQ(t->pTemplateFeature, nullptr);
  }
}

// Mode 4's mask stage needs the 11-pixel band-pass to fit the image.
TEST_F(Extract, Mode4MaskStageFailure) {
  configure(10, 10, 4);
  std::vector<uint8_t> work = generated_print(10, 10, 3).px;
  tpl_ptr t;
  algtest::fill_template(t.get(), 2, 2, 5);
  primkit::heap_watch w;
  // The code differs from the -3 for an image without features, so a caller can tell the two
  // failures apart.
  EXPECT_EQ(SxGetTemplate(work.data(), t.get(), nullptr), -2);
  EXPECT_EQ(t->pTemplateFeature, nullptr);
  EXPECT_EQ(t->templateQuality, 0);
  EXPECT_EQ(w.new_blocks(), -1);
}

// Without the algorithm state there is no update record; extraction still
// works.
TEST_F(Extract, WorksWithoutAlgorithmState) {
  SxReleaseAlgorithm();
  configure(96, 96, 1);
  tpl_ptr t;
  EXPECT_EQ(extract(generated_print(96, 96, 2), t.get()), 0);
}

// Every allocation failure ends cleanly: nothing leaks, and a failed run
// leaves the template without features. Some failures inside the
// pre-steps (quality, stretch, filters) are absorbed by design.
TEST_F(Extract, AllocationFailuresLeaveNothingBehind) {
  for (int mode : {1, 4}) {
    SCOPED_TRACE(mode);
    configure(40, 48, mode);
    // Extra steps are switched on so that their allocations are among those made to fail. The
    // small 40 x 48 image keeps the repeated runs short.
    SxSetImageStretchEn(1);
    SxSetBadPixBitRef(1);
    const img8 img = generated_print(40, 48, 8);
    tpl_ptr t;
    uint64_t count = 0;
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
        [&] {
          // Taken afresh for every run, because the run before it changed its pixels.
          std::vector<uint8_t> work = img.px;
          const int rc = SxGetTemplate(work.data(), t.get(), nullptr);
          if (rc != 0) {
            EXPECT_EQ(t->pTemplateFeature, nullptr);
          }
          // Needed after a successful run too: the features belong to the template, which outlives
          // the run, and would otherwise count as a leak.
          SxFreeTemplateFeatures(t.get());
          return rc == 0;
        },
        primkit::on_fault::may_succeed, &count));
    // Guards against the sweep passing only because hardly any allocation took place.
    EXPECT_GT(count, 10u);
  }
}

TEST_F(Extract, EnrollVariantKeepsTheExtractorSettings) {
  configure(96, 96, 1);
  // The three settings get known values first. The result is held to 100 features although 200 is
  // set here, and the setting must still read 200 after the call.
  SxKpNumSet(200);
  SxValidBitRefSet(1);
  SxBadPixBitRefSet(1);
  tpl_ptr t;
  std::vector<uint8_t> work = generated_print(96, 96, 4).px;
  ASSERT_EQ(SxGetTemplateForEnroll(work.data(), t.get()), 0);
  EXPECT_GT(t->nFeatureNum[0] + t->nFeatureNum[1], 0);
  EXPECT_LE(t->nFeatureNum[0] + t->nFeatureNum[1], 2 * 50);
  EXPECT_EQ(t->featureType, 2);
  // This variant leaves the measures and the pixel mask at zero, so code that reads them needs a
  // template from SxGetTemplate. Only the word count is filled in: 96 * 96 / 64 = 144.
  EXPECT_EQ(t->templateArea, 0);
  EXPECT_EQ(t->templateQuality, 0);
  EXPECT_EQ(bits_set(t->templatePixValid, 96 * 96), 0);
  EXPECT_EQ(t->binWordNum, 144);
  EXPECT_EQ(SxKpNumGet(), 200);
  EXPECT_EQ(SxValidBitRefGet(), 1);
  EXPECT_EQ(SxBadPixBitRefGet(), 1);
  // Also when nothing is found.
  std::vector<uint8_t> flat(96 * 96, 90);
  // A marker value: a call that finds no features must leave the global count as it was.
  gMaxNum = 77;
  EXPECT_EQ(SxGetTemplateForEnroll(flat.data(), t.get()), -3);
  EXPECT_EQ(t->pTemplateFeature, nullptr);
  EXPECT_EQ(SxKpNumGet(), 200);
  EXPECT_EQ(SxValidBitRefGet(), 1);
  EXPECT_EQ(SxBadPixBitRefGet(), 1);
  EXPECT_EQ(gMaxNum, 77);
}

// The spatial filter's settings show whether the filter ran and with which
// radius: 4 in algorithm mode 3, else 5; none without spaEn.
TEST_F(Extract, SpatialFilterFollowsItsSwitchAndMode) {
  struct row {
    int mode;
    uint8_t spaEn;
    uint16_t radius;  // expected afterwards; 77 = not touched
  };
  for (const row& r : {row{1, 1, 5}, row{3, 1, 4}, row{4, 1, 5}, row{4, 0, 77}, row{1, 0, 77}}) {
    configure(64, 80, r.mode);
    SxSetSpaEn(r.spaEn);
    // 77 is neither of the radii the extraction uses, and 1 x 1 is not the image size, so values
    // left over from an earlier run cannot pass for new ones.
    SxSetSpaFilterRadius(77);
    SxSetSpaFilterSize(1, 1);
    tpl_ptr t;
    EXPECT_EQ(extract(generated_print(64, 80, 6), t.get()), 0) << r.mode;
    EXPECT_EQ(g_spaFilterParam.radius, r.radius) << r.mode << " " << int(r.spaEn);
    if (r.spaEn == 1) {
      EXPECT_EQ(g_spaFilterParam.cols, 80);
      EXPECT_EQ(g_spaFilterParam.rows, 64);
    }
  }
}

// The improve-feature switch changes the mode-4 extraction (it skips the
// profile normalisation) and nothing in the other modes.
TEST_F(Extract, ImproveFeatureFlagAffectsOnlyMode4) {
  const img8 img = generated_print(96, 96, 9);
  for (int mode : {1, 4}) {
    configure(96, 96, mode);
    tpl_ptr plain, improved;
    ASSERT_EQ(extract(img, plain.get()), 0);
    SxSetImproveFeatureFlag(1);
    ASSERT_EQ(extract(img, improved.get()), 0);
    // Cleared again so that the plain template of the next mode is made without the flag.
    SxSetImproveFeatureFlag(0);
    if (mode == 4)
      EXPECT_NE(algtest::single_form(plain.get()), algtest::single_form(improved.get()));
    else
      EXPECT_EQ(algtest::single_form(plain.get()), algtest::single_form(improved.get()));
  }
}

TEST_F(Extract, TimingRecordsFollowTheSwitch) {
  configure(96, 96, 1);
  SxSetImageStretchEn(1);
  const img8 img = generated_print(96, 96, 1);
  static uint64_t now = 0;
  // A fake clock that moves on by 3 at each reading. The counter is static so that the lambda can
  // use it without a capture.
  zarvo_set_timestamp_func([]() -> uint64_t { return now += 3; });
  for (uint8_t on : {0, 1}) {
    zarvo_set_print_func_time(on);
    primkit::lib_log_capture cap(1, 3);
    tpl_ptr t;
    ASSERT_EQ(extract(img, t.get()), 0);
    std::string all;
    for (const auto& s : cap.texts()) all += s + "\n";
    for (const char* step : {"SxNonLinearStretch_U8", "SxGetImageQualityInter", "SxGetMfsFeatures", "SxGenBinImg"}) {
      // The extractor's own timed stages read the clock in between.
      const std::string want = std::string("SxGetTemplate...") + step + " cost time = ";
      // Checked in both directions: each timing line must appear with the switch on and be absent
      // with it off. The area line below is expected either way.
      EXPECT_EQ(all.find(want) != std::string::npos, on == 1) << want << "\n" << all;
    }
    EXPECT_NE(all.find("SxGetTemplate...Area = "), std::string::npos);
  }
  // The switch and the clock are global, so both are put back for the tests that follow.
  zarvo_set_print_func_time(0);
  zarvo_set_timestamp_func(nullptr);
}

// Real prints: sensor-size windows cut from the centre of optical scans.
TEST_F(Extract, RealPrints) {
  img8 scan;
  // One file is probed to decide whether the data set exists. After that, a missing print is a
  // failure and not a reason to skip.
  if (!primkit::load_fingerprint("uareu/f01_1.pgm", &scan)) GTEST_SKIP() << "ZARVO_DATA_DIR has no prints";
  for (int mode : {1, 2, 4}) {
    configure(96, 96, mode);
    for (const char* name : {"uareu/f01_1.pgm", "uareu/f01_2.pgm", "uareu/f02_1.pgm", "db4b/101_1.pgm"}) {
      SCOPED_TRACE(testing::Message() << name << " mode " << mode);
      img8 full;
      ASSERT_TRUE(primkit::load_fingerprint(name, &full));
      // Half of the 96-pixel window is taken off the centre on each axis: a scan of 300 rows would
      // give rows 102 to 197.
      const img8 win = primkit::crop(full, full.rows / 2 - 48, full.cols / 2 - 48, 96, 96);
      tpl_ptr a, b;
      ASSERT_EQ(extract(win, a.get()), 0);
      const int n = a->nFeatureNum[0] + a->nFeatureNum[1];
      EXPECT_GE(n, 20);
      EXPECT_LE(n, 510);
      EXPECT_GT(a->templateArea, 50);
      ASSERT_EQ(extract(win, b.get()), 0);
      EXPECT_EQ(algtest::single_form(a.get()), algtest::single_form(b.get()));
    }
  }
}

// ---- pre-steps ----

// The 8-bit stretch from its steps: means difference stretched to 0..250,
// windowed equalisation, 3-tap blur, saturated pixels 254.
std::vector<uint8_t> stretch_reference(const std::vector<uint8_t>& src, int rows, int cols) {
  const size_t n = src.size();
  std::vector<float> a(src.begin(), src.end()), b(a);
  // The checks here are the non-fatal kind, because a fatal assertion cannot be used in a function
  // that returns a value.
  EXPECT_EQ(SxImgBoxFilter(a.data(), rows, cols, 3, a.data(), 1), 0);
  EXPECT_EQ(SxImgBoxFilter(b.data(), rows, cols, 5, b.data(), 1), 0);
  // The 3-wide mean minus the 5-wide mean cancels the even background and keeps local detail; a
  // flat region gives 0.
  for (size_t i = 0; i < n; ++i) a[i] -= b[i];
  std::vector<uint8_t> m(n), dst(n);
  SxNormalizeMinMax_f32(a.data(), rows, cols, 0.0f, 250.0f, m.data());
  EXPECT_EQ(curved_surface_img_localequalizehist_v2(m.data(), nullptr, rows, cols, dst.data()), 0);
  EXPECT_EQ(SxImgGaussianblur(dst.data(), rows, cols, 3, -1.0f, nullptr, dst.data()), 0);
  // Saturation is judged on the source, and the marks are set after the blur. Set earlier, they
  // would be smeared into their neighbours.
  for (size_t i = 0; i < n; ++i)
    if (src[i] > 250) dst[i] = 254;
  return dst;
}

TEST_F(Extract, NonLinearStretchU8) {
  img8 img = generated_print(64, 80, 2);
  // Every 13th pixel gets a value from 251 to 255, all above the limit of 250. The last index is
  // 299 * 13 = 3887, inside the 5120 pixels.
  for (int i = 0; i < 300; ++i) img.px[static_cast<size_t>(i * 13)] = static_cast<uint8_t>(251 + i % 5);
  const std::vector<uint8_t> want = stretch_reference(img.px, 64, 80);
  std::vector<uint8_t> out(img.px.size());
  // Success is reported as 9, not 0, so callers must not test this function for zero.
  EXPECT_EQ(SxNonLinearStretch_U8(img.px.data(), 64, 80, out.data()), 9);
  EXPECT_EQ(out, want);
  // In place gives the same.
  std::vector<uint8_t> inplace = img.px;
  EXPECT_EQ(SxNonLinearStretch_U8(inplace.data(), 64, 80, inplace.data()), 9);
  EXPECT_EQ(inplace, want);

  struct row {
    int rows, cols, ret;
  };
  for (const row& r : {row{3, 80, -3}, row{4, 80, -4}, row{64, 5, -4}, row{0, 80, -1}, row{64, -2, -1}}) {
    // The buffers keep the full size for every row, so only the dimensions passed in decide the
    // return code.
    std::vector<uint8_t> s(64 * 80, 9), d(64 * 80, 7);
    EXPECT_EQ(SxNonLinearStretch_U8(s.data(), r.rows, r.cols, d.data()), r.ret) << r.rows << " x " << r.cols;
  }
  EXPECT_EQ(SxNonLinearStretch_U8(nullptr, 64, 80, out.data()), -1);
  EXPECT_EQ(SxNonLinearStretch_U8(img.px.data(), 64, 80, nullptr), -1);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    std::vector<uint8_t> d(img.px.size());
    const int rc = SxNonLinearStretch_U8(img.px.data(), 64, 80, d.data());
    if (rc != 9) {
      EXPECT_TRUE(rc == -2 || rc == -3 || rc == -4 || rc == -5) << rc;
    }
    return rc == 9;
  }));
}

TEST_F(Extract, NonLinearStretch16) {
  const int rows = 40, cols = 48;
  std::vector<uint16_t> src(static_cast<size_t>(rows * cols));
  // Scatters the values between 1000 and 3999 in a repeatable way: i = 1 gives 7919 % 3000 = 1919,
  // so 2919.
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint16_t>(1000 + (i * 7919) % 3000);
  src[5] = 900;  // the darkest pixels form the map
  // Reference from the steps.
  const size_t n = src.size();
  std::vector<float> a(src.begin(), src.end()), b(a);
  ASSERT_EQ(SxImgBoxFilter(a.data(), rows, cols, 3, a.data(), 1), 0);
  ASSERT_EQ(SxImgBoxFilter(b.data(), rows, cols, 5, b.data(), 1), 0);
  for (size_t i = 0; i < n; ++i) a[i] -= b[i];
  std::vector<uint8_t> m(n), stretched(n), want(n);
  SxNormalizeMinMax_f32(a.data(), rows, cols, 0.0f, 250.0f, m.data());
  SxNormalizeMinMax_u16(src.data(), rows, cols, 0, 255, stretched.data());
  ASSERT_EQ(curved_surface_img_localequalizehist_v2(m.data(), nullptr, rows, cols, want.data()), 0);
  ASSERT_EQ(SxImgGaussianblur(want.data(), rows, cols, 3, -1.0f, nullptr, want.data()), 0);
  int marked = 0;
  for (size_t i = 0; i < n; ++i) {
    // The 16-bit form inverts the result, unlike the 8-bit one: 200 becomes 50.
    want[i] = static_cast<uint8_t>(250 - want[i]);
    // The stretch maps the minimum, 900, to 0. A source value of 1000 lands at 100 * 255 / 3099,
    // about 8, or higher, so only the pixel set to 900 falls below 2 and is marked.
    if (stretched[i] < 2) {
      want[i] = 254;
      ++marked;
    }
  }
  EXPECT_GE(marked, 1);
  std::vector<uint8_t> out(n);
  EXPECT_EQ(SxNonLinearStretch(src.data(), rows, cols, out.data()), 9);
  EXPECT_EQ(out, want);
  EXPECT_EQ(SxNonLinearStretch(nullptr, rows, cols, out.data()), -1);
  EXPECT_EQ(SxNonLinearStretch(src.data(), 4, cols, out.data()), -4);
}

// Naive reference: a pixel is bad when its whole 3 x 3 neighbourhood
// (mirrored at the border) is 255, and every pixel within two of a bad one
// is 0 in the good map.
TEST_F(Extract, BadPixelDetect) {
  const int rows = 20, cols = 24;
  std::vector<uint8_t> img(static_cast<size_t>(rows * cols), 120);
  // Rows 5 to 7 and columns 10 to 13 are set, so only (6, 11) and (6, 12) have a full saturated
  // neighbourhood. Around them, rows 4 to 8 and columns 9 to 14 become 0 in the good map.
  for (int y = 5; y < 8; ++y)
    for (int x = 10; x < 14; ++x) img[static_cast<size_t>(y * cols + x)] = 255;  // two saturated centres
  // For (0, 0) the mirror maps -1 to 1, so its neighbourhood stays inside this 2 x 2 block. (0, 1)
  // also sees column 2 and is not bad.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) img[static_cast<size_t>(y * cols + x)] = 255;  // corner, saturated by the mirror
  img[static_cast<size_t>(15 * cols + 3)] = 255;                               // a lone saturated pixel: not bad
  const auto at = [&](int y, int x) {
    // Mirrors without repeating the edge pixel: row -1 becomes 1, and row 20 of 20 becomes 38 - 20
    // = 18.
    y = y < 0 ? -y : (y >= rows ? 2 * rows - 2 - y : y);
    x = x < 0 ? -x : (x >= cols ? 2 * cols - 2 - x : x);
    return img[static_cast<size_t>(y * cols + x)];
  };
  std::vector<uint8_t> bad(img.size(), 0);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      bool all = true;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) all = all && at(y + dy, x + dx) == 255;
      bad[static_cast<size_t>(y * cols + x)] = all;
    }
  std::vector<uint8_t> want(img.size(), 1);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
          const int yy = y + dy, xx = x + dx;
          // Spreading stops at the border: neighbours outside the image are skipped here, not
          // mirrored as in the detection step.
          if (yy >= 0 && yy < rows && xx >= 0 && xx < cols && bad[static_cast<size_t>(yy * cols + xx)])
            want[static_cast<size_t>(y * cols + x)] = 0;
        }
  // The prefilled 7 is neither 0 nor 1, so a pixel the function fails to write shows up in the
  // comparison.
  std::vector<uint8_t> good(img.size(), 7);
  ASSERT_EQ(SxBadPixselDetect(img.data(), rows, cols, good.data()), 0);
  EXPECT_EQ(good, want);
  EXPECT_EQ(good[0], 0);
  EXPECT_EQ(good[static_cast<size_t>(15 * cols + 3)], 1);
  EXPECT_EQ(SxBadPixselDetect(nullptr, rows, cols, good.data()), -1);
  EXPECT_EQ(SxBadPixselDetect(img.data(), rows, cols, nullptr), -1);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxBadPixselDetect(img.data(), rows, cols, good.data()), -2);
  // Resets the global heap setting so that the forced failure does not carry over into later
  // tests.
  trusty::host::heap_fail_nth(0);
}

}  // namespace
