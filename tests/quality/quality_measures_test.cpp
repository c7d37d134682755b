// The live quality measures: the local-mean method of types 9 to 11, the
// block-variance method of every other type, the dispatcher and the two
// area percentages.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SxImgQualityCalc/quality_util.h"
#include "quality_kit.h"

namespace {

using qkit::img8;
using qkit::qinfo;

// The library call takes contrast before cond, while qinfo holds cond before contrast, so c and k
// change places on return. The start value 255 lets a test see outputs that were never written.
qinfo type9to11(const img8& im, std::vector<uint8_t>* bits) {
  uint8_t a = 255, q = 255, c = 255, k = 255;
  const int rc = SxImgQuality_Type9To11(im.data(), static_cast<uint16_t>(im.cols), static_cast<uint16_t>(im.rows), &a,
                                        &q, &k, &c, bits != nullptr ? bits->data() : nullptr);
  return {rc, a, q, c, k};
}

// The block-variance method has no contrast output. The fifth field is fixed at 255 so that
// results still compare with a plain qinfo.
qinfo other(const img8& im, std::vector<uint8_t>* bits) {
  uint8_t a = 255, q = 255, c = 255;
  const int rc = SxImgQuality_Other(im.data(), static_cast<uint16_t>(im.cols), static_cast<uint16_t>(im.rows), &a, &q,
                                    &c, bits != nullptr ? bits->data() : nullptr);
  return {rc, a, q, c, 255};
}

// Images with known content for the reference comparisons.
std::vector<std::pair<std::string, img8>> sample_images() {
  std::vector<std::pair<std::string, img8>> v;
  v.emplace_back("finger 64x80", qkit::finger_like(80, 64, 8.5, 30));
  v.emplace_back("finger 96x96", qkit::finger_like(96, 96, 7.0, 100, 0.9));
  v.emplace_back("finger 56x56", qkit::finger_like(56, 56, 10.0, 160, 1.2, 90, 140));
  // make_noise takes the seed, then rows, then columns: this image is 40 rows of 33 pixels.
  v.emplace_back("noise 40x33", primkit::make_noise<uint8_t>(5, 40, 33, 0, 255));
  v.emplace_back("low noise 50x38", primkit::make_noise<uint8_t>(6, 50, 38, 90, 130));
  const char* prints[] = {"uareu/f01_1.pgm", "uareu/f07_3.pgm", "db4b/101_1.pgm"};
  int k = 0;
  for (const char* name : prints) {
    img8 crop;
    // A print that cannot be cropped is skipped, so the comparisons then run on fewer images
    // instead of failing. The offsets move with k (100 and 90, 120 and 105, 140 and 120), and k
    // advances even after a failed crop, so each print keeps its own position.
    if (qkit::fingerprint_crop(name, 100 + 20 * k, 90 + 15 * k, 80, 64, &crop)) v.emplace_back(name, crop);
    if (qkit::fingerprint_crop(name, 150, 120, 96, 96, &crop)) v.emplace_back(std::string(name) + " 96", crop);
    ++k;
  }
  return v;
}

class QualityType9To11 : public qkit::quality_test {};

TEST_F(QualityType9To11, EdgeImagesGiveTheirTabledScores) {
  // Six rows of 64 finger pixels are 384 of 5120, which is 7.5 percent; the expected area is the
  // truncated 7.
  img8 frameOnly(80, 64, 255);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 64; ++x) frameOnly.at(y, x) = 100;
  struct row {
    const char* what;
    img8 im;
    qinfo want;  // rc, area, quality, cond, contrast
  };
  // Each row ends with cond 0, and quality 5 agrees with the cond + 5 rule tested in
  // FinalQualityRules. This method therefore scores an empty image 5, where the block-variance
  // method scores it 0.
  const row rows[] = {
      {"all background", img8(80, 64, 255), {0, 0, 5, 0, 0}},
      {"at 251", img8(80, 64, 251), {0, 0, 5, 0, 0}},
      {"flat finger", img8(80, 64, 100), {0, 100, 5, 0, 0}},
      // Finger on the cleared frame still counts as area.
      {"finger on the frame only", frameOnly, {0, 6 * 64 * 100 / (80 * 64), 5, 0, 0}},
  };
  for (int type : {9, 10, 11}) {
    // The type is state shared by the calls that follow: the dispatcher picks the method by it,
    // and the 9 to 11 method picks its region limits by it. Set it before either is called.
    SxQualitySensorTypeSet(static_cast<uint16_t>(type));
    for (const auto& r : rows) {
      auto bits = qkit::empty_bitmap(64, 80);
      EXPECT_EQ(type9to11(r.im, &bits), r.want) << r.what << ", type " << type;
      EXPECT_EQ(qkit::calc_quality(r.im), r.want) << r.what << ", type " << type << " through the dispatcher";
      // The flat finger is the one row whose mask is left unchecked; the background rows and the
      // frame-only row must leave the bitmap empty.
      if (std::string(r.what) != "flat finger") {
        EXPECT_EQ(qkit::bits_set(bits, 64 * 80), 0) << r.what;
      }
    }
  }
}

TEST_F(QualityType9To11, FinalQualityRules) {
  struct row {
    int q0, contrast, cond, quality;
  };
  // m is the truncated mean of q0 and contrast, so 49 and 60 give 54. With cond at 30 or more, q0
  // gains 15 when m is below 50 and q0 above 50, and loses 5 when m is above 50 and q0 below 50.
  // Otherwise q0 is returned unchanged. The rows sit on both sides of each limit.
  const row rows[] = {
      {0, 0, 0, 5},       // cond below 30 wins whatever q0 is
      {90, 90, 29, 34},   // cond + 5
      {60, 20, 30, 55},   // m = 40 with q0 > 50: + 15
      {51, 21, 30, 51},   // m = 36: + 15
      {51, 47, 30, 64},   // m = 49: + 15, then m > 50 and q0 >= 50: no - 5
      {51, 49, 30, 50},   // m = 50: neither
      {50, 22, 30, 36},   // q0 = 50 exactly: no + 15
      {50, 60, 30, 55},   // q0 = 50 exactly: no - 5
      {49, 60, 30, 49},   // m = 54 with q0 < 50: - 5
      {20, 100, 40, 55},  // m = 60: - 5
      {100, 100, 100, 100},
  };
  for (const auto& r : rows)
    EXPECT_EQ(SxQualityFinal(r.q0, r.contrast, r.cond), r.quality) << r.q0 << " " << r.contrast << " " << r.cond;
}

TEST_F(QualityType9To11, MatchesTheStepwiseReference) {
  for (const auto& [name, im] : sample_images())
    for (int type : {9, 10, 11}) {
      SxQualitySensorTypeSet(static_cast<uint16_t>(type));
      // want is a copy of the still empty got, so both bitmaps have the same size and start state
      // and can be compared whole.
      auto got = qkit::empty_bitmap(im.cols, im.rows), want = got;
      EXPECT_EQ(type9to11(im, &got), qkit::ref_type9to11(im, type, &want)) << name << ", type " << type;
      EXPECT_EQ(got, want) << name << ", type " << type << ": bitmap";
    }
}

// Bars of 45 bright pixels, 15 rows high: kept by type 11's limits (area
// 40, span 10, 25 edge pixels), dropped by those of types 9 and 10 (50, 20,
// 30).
TEST_F(QualityType9To11, RegionLimitsDependOnTheType) {
  img8 im(80, 64, 255);
  for (int y = 20; y < 60; ++y)
    for (int x = 12; x < 52; ++x) im.at(y, x) = 100;
  // Each bar is 3 columns wide and they start every 7 columns: 16 to 18, 23 to 25, up to 44 to 46,
  // all inside the finger at 12 to 51. Area 45 lies between the limits 40 and 50, and height 15
  // between 10 and 20; moving either out of its gap would make the types agree.
  for (int b = 0; b < 5; ++b)
    for (int y = 30; y < 45; ++y)
      for (int x = 16 + 7 * b; x < 19 + 7 * b; ++x) im.at(y, x) = 200;
  // Indexed by the type number itself, so only entries 9, 10 and 11 are filled.
  qinfo got[12];
  for (int type : {9, 10, 11}) {
    SxQualitySensorTypeSet(static_cast<uint16_t>(type));
    auto bits = qkit::empty_bitmap(64, 80), want = bits;
    got[type] = type9to11(im, &bits);
    EXPECT_EQ(got[type], qkit::ref_type9to11(im, type, &want)) << "type " << type;
  }
  EXPECT_EQ(got[9], got[10]);
  EXPECT_NE(got[9], got[11]);
  EXPECT_EQ(got[9].contrast, got[11].contrast);  // before the regions
  EXPECT_GT(got[11].quality, got[9].quality);
}

TEST_F(QualityType9To11, OtherTypesSkipTheRegionStep) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  SxQualitySensorTypeSet(6);  // called directly, not through the dispatcher
  auto bits = qkit::empty_bitmap(64, 80), want = bits;
  EXPECT_EQ(type9to11(im, &bits), qkit::ref_type9to11(im, 6, &want));
}

TEST_F(QualityType9To11, DispatcherPassesNoMask) {
  SxQualitySensorTypeSet(9);
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  auto bits = qkit::empty_bitmap(64, 80);
  EXPECT_EQ(qkit::calc_quality(im, bits.data()).rc, 0);
  // With rc 0 the measure did run, yet the caller's bitmap stays empty. Code that needs the mask
  // for these types has to call SxImgQuality_Type9To11 directly.
  EXPECT_EQ(qkit::bits_set(bits, 64 * 80), 0);
}

TEST_F(QualityType9To11, RefusesBadInputAndWritesNothing) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  // These four values are shared by all the calls below, so the single comparison at the end
  // catches a write by any of them.
  uint8_t a = 255, q = 255, c = 255, k = 255;
  const uint8_t* p = im.data();
  EXPECT_EQ(SxImgQuality_Type9To11(nullptr, 64, 80, &a, &q, &k, &c, nullptr), -1);
  EXPECT_EQ(SxImgQuality_Type9To11(p, 64, 80, nullptr, &q, &k, &c, nullptr), -1);
  EXPECT_EQ(SxImgQuality_Type9To11(p, 64, 80, &a, nullptr, &k, &c, nullptr), -1);
  EXPECT_EQ(SxImgQuality_Type9To11(p, 64, 80, &a, &q, nullptr, &c, nullptr), -1);
  EXPECT_EQ(SxImgQuality_Type9To11(p, 64, 80, &a, &q, &k, nullptr, nullptr), -1);
  // 16-bit pixel counters: 256 x 256 is one pixel too many.
  img8 big(256, 256, 100);
  EXPECT_EQ(SxImgQuality_Type9To11(big.data(), 256, 256, &a, &q, &k, &c, nullptr), -1);
  // The 11 x 11 mean needs more than 11 rows and columns.
  img8 small(11, 40, 100);
  EXPECT_EQ(SxImgQuality_Type9To11(small.data(), 40, 11, &a, &q, &k, &c, nullptr), -3);
  EXPECT_EQ((qinfo{0, a, q, c, k}), (qinfo{0, 255, 255, 255, 255}));
}

TEST_F(QualityType9To11, EveryAllocationFailureCleansUp) {
  SxQualitySensorTypeSet(10);
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  std::vector<int> codes;
  uint64_t n = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [&] {
        uint8_t a = 255, q = 255, c = 255, k = 255;
        const int rc = SxImgQuality_Type9To11(im.data(), 64, 80, &a, &q, &k, &c, nullptr);
        // Entry 0 comes from the run without a fault, so entry i holds the code returned when
        // allocation i failed.
        codes.push_back(rc);
        return rc == 0;
      },
      primkit::on_fault::must_fail, &n));
  ASSERT_GE(codes.size(), 7u);
  // Five maps and the scratch bitmap, then the mean buffer.
  for (size_t i = 1; i <= 6; ++i) EXPECT_EQ(codes[i], -2) << "allocation " << i;
  EXPECT_EQ(codes[7], -3);
  // Later allocations also report -3, the code an image too small for the mean gets, so -3 alone
  // does not tell lack of memory from a bad size.
  for (size_t i = 8; i < codes.size(); ++i) EXPECT_EQ(codes[i], -3) << "allocation " << i;
}

class QualityBlockVariance : public qkit::quality_test {};

TEST_F(QualityBlockVariance, UniformImageHasNoValidPixel) {
  // In a uniform image each window gives 81 * 81 * v^2 - (81 * v)^2 = 0 whatever v is, so black,
  // grey and white must score alike.
  for (int type : {0, 6, 8}) {
    SxQualitySensorTypeSet(static_cast<uint16_t>(type));
    for (uint8_t v : {0, 128, 255})
      EXPECT_EQ(qkit::calc_quality(img8(80, 64, v)), (qinfo{0, 0, 0, 0, 255})) << "type " << type << ", value " << +v;
  }
}

// v = 81 sum p^2 - (sum p)^2 of a window is always even. One pixel 90 off a
// flat image gives 80 * 90^2 = 648000 exactly (not valid); the three values
// 21, -63, -61 off it give 648002 together and at most 607514 apart.
TEST_F(QualityBlockVariance, ValidThresholdIsStrict) {
  img8 one(96, 96, 100);
  // The base value 100 cancels out of the variance and only the offset counts: 81 * 90^2 - 90^2 =
  // 80 * 8100. Raising the offset to 91 would already pass the threshold.
  one.at(40, 40) = 190;
  auto bits = qkit::empty_bitmap(96, 96);
  EXPECT_EQ(other(one, &bits), (qinfo{0, 0, 0, 0, 255}));
  EXPECT_EQ(qkit::bits_set(bits, 96 * 96), 0);

  img8 three(96, 96, 100);
  // The offsets sum to -103 and their squares to 8131, so v = 81 * 8131 - 103^2 = 658611 - 10609 =
  // 648002, the next even value above the threshold. A window that misses one of the three pixels
  // stays below it.
  three.at(40, 40) = 121;
  three.at(40, 41) = 37;
  three.at(40, 42) = 39;
  bits = qkit::empty_bitmap(96, 96);
  // A window holds all three pixels only if x - 6 <= 40 and x + 2 >= 42, so x runs from 40 to 46,
  // and y from 38 to 46 for row 40. These 7 * 9 = 63 pixels of 9216 are still marked in the bitmap
  // although all scores are 0.
  EXPECT_EQ(other(three, &bits), (qinfo{0, 0, 0, 0, 255}));  // 63 pixels are under 1 percent
  // Pixel (x, y) reads image columns x - 6 .. x + 2 and rows y - 6 .. y + 2.
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      EXPECT_EQ(qkit::bit_of(bits, y * 96 + x), x >= 40 && x <= 46 && y >= 38 && y <= 46) << x << ", " << y;
}

TEST_F(QualityBlockVariance, MatchesTheWindowReference) {
  auto images = sample_images();
  // Sides of 7, 3 and 1 are shorter than the 9-pixel window, so there every window reaches past
  // the border and the result depends on how the border is filled.
  images.emplace_back("noise 7x40", primkit::make_noise<uint8_t>(7, 40, 7, 0, 255));
  images.emplace_back("noise 40x7", primkit::make_noise<uint8_t>(8, 7, 40, 0, 255));
  images.emplace_back("noise 3x3", primkit::make_noise<uint8_t>(9, 3, 3, 0, 255));
  images.emplace_back("noise 1x30", primkit::make_noise<uint8_t>(10, 30, 1, 0, 255));
  // 95 * 93 = 8835 pixels is not a multiple of 8, so the last bitmap byte is only partly used.
  images.emplace_back("noise 95x93", primkit::make_noise<uint8_t>(11, 93, 95, 60, 200));
  for (const auto& [name, im] : images) {
    auto got = qkit::empty_bitmap(im.cols, im.rows), want = got;
    EXPECT_EQ(other(im, &got), qkit::ref_other(im, &want)) << name;
    EXPECT_EQ(got, want) << name << ": bitmap";
  }
}

TEST_F(QualityBlockVariance, NarrowImagesHaveNoBlocks) {
  for (auto [w, h] : {std::pair{7, 60}, std::pair{60, 7}, std::pair{7, 7}}) {
    const img8 im = primkit::make_noise<uint8_t>(static_cast<uint64_t>(w * 100 + h), h, w, 20, 230);
    auto bits = qkit::empty_bitmap(w, h), want = bits;
    const qinfo got = other(im, &bits);
    // Validity is decided per pixel, so area is above 0 even where no block fits; cond needs
    // blocks and stays 0.
    EXPECT_GT(got.area, 0) << w << "x" << h;
    EXPECT_EQ(got.cond, 0) << w << "x" << h;
    EXPECT_LE(got.quality, 90) << w << "x" << h;  // trunc(0.9 qA)
    EXPECT_EQ(got, qkit::ref_other(im, &want)) << w << "x" << h;
  }
}

// A checkerboard patch is symmetric about its centre (window variance does
// not see the swapped colours), so the valid area of centred windows would
// be too; the measure's windows sit 2 pixels up and left of the pixel, so
// its valid area is that one moved 2 pixels right and down.
TEST_F(QualityBlockVariance, ValidAreaLiesTwoPixelsRightAndBelow) {
  // The patch values 200 and 40 lie 80 above and 80 below the background of 120. Mirroring the
  // patch swaps them, which only flips the sign of each offset and leaves the variance as it was.
  img8 im(96, 96, 120);
  for (int y = 40; y < 56; ++y)
    for (int x = 40; x < 56; ++x) im.at(y, x) = ((x + y) % 2) != 0 ? 200 : 40;
  auto bits = qkit::empty_bitmap(96, 96);
  ASSERT_EQ(other(im, &bits).rc, 0);
  // The start values describe an empty box. If no pixel is valid, maxX stays -1 and the assertion
  // after the loop stops the test before the sums are compared.
  int minX = 96, maxX = -1, minY = 96, maxY = -1;
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      if (qkit::bit_of(bits, y * 96 + x)) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
      }
  ASSERT_GE(maxX, 0);
  // The sum of both ends is twice the centre of the valid area. Centred windows would give 95; a
  // shift of 2 pixels moves both ends and gives 99.
  EXPECT_EQ(minX + maxX, 2 * 47.5 + 4);
  EXPECT_EQ(minY + maxY, 2 * 47.5 + 4);
}

TEST_F(QualityBlockVariance, CallerBitsAreKept) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  auto bits = qkit::empty_bitmap(64, 80);
  // The first and last pixels are marked beforehand. The measure must add its bits to the bitmap
  // without clearing it, so a caller who wants the mask of one image alone has to pass an empty
  // bitmap.
  qkit::set_bit(bits, 0);
  qkit::set_bit(bits, 64 * 80 - 1);
  ASSERT_EQ(other(im, &bits).rc, 0);
  EXPECT_TRUE(qkit::bit_of(bits, 0));
  EXPECT_TRUE(qkit::bit_of(bits, 64 * 80 - 1));
}

TEST_F(QualityBlockVariance, FailuresAreRecordedAndWriteNothing) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  uint8_t a = 255, q = 255, c = 255;
  struct row {
    int rc;
    std::string text;
    int (*call)(const img8&, uint8_t*, uint8_t*, uint8_t*);
  };
  // Each row spoils one argument. 65535 x 2 claims 131070 pixels while im holds 5120, so the
  // refusal has to come before any pixel is read. Width 0 passes the input check and fails only in
  // the mirror fill, hence the other text.
  const row rows[] = {
      {-1, "SxImgQuality_Other...input error, ret = -1",
       [](const img8&, uint8_t* a, uint8_t* q, uint8_t* c) { return SxImgQuality_Other(nullptr, 64, 80, a, q, c, nullptr); }},
      {-1, "SxImgQuality_Other...input error, ret = -1",
       [](const img8& im, uint8_t*, uint8_t* q, uint8_t* c) { return SxImgQuality_Other(im.data(), 64, 80, nullptr, q, c, nullptr); }},
      {-1, "SxImgQuality_Other...input error, ret = -1",
       [](const img8& im, uint8_t* a, uint8_t*, uint8_t* c) { return SxImgQuality_Other(im.data(), 64, 80, a, nullptr, c, nullptr); }},
      {-1, "SxImgQuality_Other...input error, ret = -1",
       [](const img8& im, uint8_t* a, uint8_t* q, uint8_t*) { return SxImgQuality_Other(im.data(), 64, 80, a, q, nullptr, nullptr); }},
      {-1, "SxImgQuality_Other...input error, ret = -1",
       [](const img8& im, uint8_t* a, uint8_t* q, uint8_t* c) { return SxImgQuality_Other(im.data(), 65535, 2, a, q, c, nullptr); }},
      {-1, "SxImgQuality_Other...SxMirrorFill_u8 error, ret = -1",
       [](const img8& im, uint8_t* a, uint8_t* q, uint8_t* c) { return SxImgQuality_Other(im.data(), 0, 80, a, q, c, nullptr); }},
  };
  for (const auto& r : rows) {
    // A new capture for each row, opened before the call, keeps a record of an earlier row from
    // satisfying this one.
    primkit::lib_log_capture cap(1);
    EXPECT_EQ(r.call(im, &a, &q, &c), r.rc) << r.text;
    bool found = false;
    for (const auto& rec : cap.records()) {
      primkit::error_form e;
      if (!primkit::parse_error_record(rec.text, &e) || e.message != r.text) continue;
      // The field checks run only for a matching record, so without this flag a call that logs
      // nothing would pass.
      found = true;
      EXPECT_EQ(e.func, "SxImgQuality_Other");
      EXPECT_EQ(e.source, "../src/SxImgQualityCalc");
      EXPECT_EQ(rec.level, 5u);
      EXPECT_EQ(rec.tag, "zarvotech-lib");
    }
    EXPECT_TRUE(found) << r.text;
    EXPECT_EQ((qinfo{0, a, q, c, 255}), (qinfo{0, 255, 255, 255, 255})) << r.text;
  }
}

TEST_F(QualityBlockVariance, EveryAllocationFailureCleansUp) {
  const img8 im = qkit::finger_like(80, 64, 8.5, 30);
  for (bool withMask : {false, true}) {
    std::vector<int> codes;
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
      uint8_t a = 255, q = 255, c = 255;
      auto bits = qkit::empty_bitmap(64, 80);
      const int rc = SxImgQuality_Other(im.data(), 64, 80, &a, &q, &c, withMask ? bits.data() : nullptr);
      codes.push_back(rc);
      // Here a failed allocation must leave all three outputs at 255, so callers never see a
      // half-written result.
      if (rc != 0) {
        EXPECT_EQ((qinfo{0, a, q, c, 255}), (qinfo{0, 255, 255, 255, 255}));
      }
      return rc == 0;
    }));
    // Without a mask the scratch bitmap comes first (-1), then five buffers (-2).
    ASSERT_EQ(codes.size(), withMask ? 6u : 7u);
    // A failed scratch bitmap shares the code -1 with refused input; the other buffers give -2.
    // With a mask from the caller that first allocation is not made, and the list is one run
    // shorter.
    for (size_t i = 1; i < codes.size(); ++i) EXPECT_EQ(codes[i], (!withMask && i == 1) ? -1 : -2) << i;
  }
}

class QualityAreas : public qkit::quality_test {};

TEST_F(QualityAreas, CountsAndBounds) {
  struct row {
    std::vector<uint8_t> px;
    int finger, phy;
  };
  const row rows[] = {
      {{250, 251, 255, 0}, 50, 0},      // 250 and 0 are finger, none is physical area
      {{10, 11, 243, 244}, 100, 50},    // 11 and 243 are physical area, 10 and 244 are not
      {{255, 255, 255, 255}, 0, 0},
      {{100, 100, 100}, 100, 100},
      {{100, 255, 255}, 33, 33},        // truncated
  };
  for (const auto& r : rows) {
    // Each row is measured as an image one pixel high, so the percentages follow directly from the
    // list: 2 finger pixels of 4 give 50.
    const uint16_t w = static_cast<uint16_t>(r.px.size());
    EXPECT_EQ(SxCalcFingerArea(r.px.data(), w, 1), r.finger);
    EXPECT_EQ(SxCalcPhyArea(r.px.data(), w, 1), r.phy);
  }
  const uint8_t px[4] = {100, 100, 100, 100};
  EXPECT_EQ(SxCalcFingerArea(px, 0, 4), -1);
  EXPECT_EQ(SxCalcFingerArea(px, 4, 0), -1);
  EXPECT_EQ(SxCalcFingerArea(nullptr, 4, 1), -1);
  // The two functions differ on an empty size: the finger area reports -1, the physical area 0. A
  // null image gives -1 in both, and for the physical area that check comes before the size, as
  // the last line shows.
  EXPECT_EQ(SxCalcPhyArea(px, 0, 4), 0);
  EXPECT_EQ(SxCalcPhyArea(px, 4, 0), 0);
  EXPECT_EQ(SxCalcPhyArea(nullptr, 4, 1), -1);
  EXPECT_EQ(SxCalcPhyArea(nullptr, 0, 1), -1);
}

}  // namespace
