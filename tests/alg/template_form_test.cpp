// The template record and its single-template form: a fixed byte vector,
// round trips, refusals and allocation failures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "alg_kit.h"

namespace {

using algtest::alg_test;
using algtest::get_le32;
using algtest::tpl_ptr;
using TemplateFormTest = alg_test;

// A template touching every field, with its expected 2792 + 3 x 44 bytes
// written out offset by offset.
void build_sample(ST_ZarvoTemplate* t) {
  // Released first because the memset below overwrites the pointer, and the old block could then
  // no longer be freed.
  SxSafeFree(t->pTemplateFeature);
  std::memset(static_cast<void*>(t), 0, sizeof *t);
  // The two counts add up to the 3 features allocated below. Changing either one also changes the
  // size the encoder has to produce.
  t->nFeatureNum[0] = 2;
  t->nFeatureNum[1] = 1;
  t->featureType = 2;
  t->templateArea = 55;
  t->templateQuality = 66;
  t->templateCond = 77;
  t->templateContrast = 88;
  t->extraArea = 99;
  // Two different bytes make the byte order visible: the form must hold 0x02 and then 0x01.
  t->rootIndex = 0x0102;
  t->reserved0[5] = 0xEE;
  t->matchFlg[0] = 0x1B;
  t->matchFlg[24] = 0xC0;
  t->templatePixValid[0] = 0x01;
  t->templatePixValid[1152] = 0x80;
  t->reserved1[1] = 0xDD;
  t->Hmatrix.m[0] = 1.0f;
  // Negative zero differs from zero in its sign bit alone, so it shows whether the float's exact
  // bits survive.
  t->Hmatrix.m[1] = -0.0f;
  t->Hmatrix.m[2] = 2.5f;
  t->Hmatrix.m[8] = 1.0f;
  t->Hmatrix.angle = 0.5f;
  t->binWordNum = 144;
  t->reserved2[0] = 0xCC;
  t->binImage[0] = 0x0123456789ABCDEFull;
  t->binImage[143] = 0x8000000000000001ull;
  t->reserved3[7] = 0xBB;
  // Negative values in each width test the sign handling: -1 becomes 0xFF, and -8192 is 0xE000,
  // stored as 0x00 0xE0.
  t->packedHmatrix[0] = {-1, 2, -8192};
  t->packedHmatrix[95] = {127, -128, 0x1234};
  // One feature takes 44 bytes: three 4-byte floats and 32 descriptor bytes.
  t->pTemplateFeature = static_cast<ST_Feature*>(SxSafeAlloc(3 * 44));
  const float xs[3] = {1.0f, -2.0f, 0.25f};
  for (int i = 0; i < 3; ++i) {
    ST_Feature& f = t->pTemplateFeature[i];
    f.x = xs[i];
    f.y = xs[(i + 1) % 3];
    f.ori = xs[(i + 2) % 3];
    // The values run from 0 to 95 without repeating, so a swapped feature or a shifted descriptor
    // changes the result.
    for (int k = 0; k < 32; ++k) f.descr[k] = static_cast<uint8_t>(i * 32 + k);
  }
}

// Spelled out by hand rather than made by the encoder, so that an error shared by encoder and
// decoder still shows. Offsets 0 to 3 stay zero for the pointer word. A layout change must be made
// both here and in build_sample.
std::vector<uint8_t> sample_bytes() {
  std::vector<uint8_t> e(2792 + 3 * 44, 0);
  // These ten bytes fill offsets 4 to 13: the two counts, the six single-byte fields from
  // featureType to extraArea, then rootIndex with its low byte first.
  const uint8_t head[] = {2, 1, 2, 55, 66, 77, 88, 99, 0x02, 0x01};
  std::memcpy(&e[4], head, sizeof head);
  e[19] = 0xEE;
  e[20] = 0x1B;
  e[44] = 0xC0;
  e[45] = 0x01;
  // templatePixValid starts at 45, so its index 1152 lands at 45 + 1152 = 1197. reserved1 follows
  // at 1198, which puts its second byte at 1199.
  e[1197] = 0x80;
  e[1199] = 0xDD;
  const uint8_t h[] = {0x00, 0x00, 0x80, 0x3F,   // 1.0
                       0x00, 0x00, 0x00, 0x80,   // -0.0
                       0x00, 0x00, 0x20, 0x40};  // 2.5
  std::memcpy(&e[1200], h, sizeof h);
  const uint8_t one[] = {0x00, 0x00, 0x80, 0x3F};
  std::memcpy(&e[1200 + 32], one, 4);  // m[8]
  const uint8_t half[] = {0x00, 0x00, 0x00, 0x3F};
  // The angle follows the nine matrix floats: 1200 + 9 x 4 = 1236.
  std::memcpy(&e[1236], half, 4);
  e[1240] = 0x90;  // 144
  e[1244] = 0xCC;
  const uint8_t w0[] = {0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01};
  std::memcpy(&e[1248], w0, 8);
  // The last word starts at 1248 + 1144 = 2392. Its low byte 0x01 comes first and its high byte
  // 0x80 last, at 2399.
  e[1248 + 143 * 8] = 0x01;
  e[1248 + 143 * 8 + 7] = 0x80;
  e[2407] = 0xBB;
  const uint8_t p0[] = {0xFF, 0x02, 0x00, 0xE0};
  std::memcpy(&e[2408], p0, 4);
  const uint8_t p95[] = {0x7F, 0x80, 0x34, 0x12};
  std::memcpy(&e[2408 + 95 * 4], p95, 4);
  // Features: x, y, ori cycling through 1.0, -2.0, 0.25, then 32 bytes.
  const uint8_t fl[3][4] = {{0x00, 0x00, 0x80, 0x3F}, {0x00, 0x00, 0x00, 0xC0}, {0x00, 0x00, 0x80, 0x3E}};
  for (int i = 0; i < 3; ++i) {
    const size_t at = 2792 + 44 * static_cast<size_t>(i);
    // Uses the same rotation as build_sample: feature 1 gets -2.0, 0.25, 1.0, so exchanged
    // coordinates are noticed.
    for (int k = 0; k < 3; ++k) std::memcpy(&e[at + 4 * k], fl[(i + k) % 3], 4);
    for (int k = 0; k < 32; ++k) e[at + 12 + k] = static_cast<uint8_t>(i * 32 + k);
  }
  return e;
}

TEST_F(TemplateFormTest, RecordSizesOfTheByteForms) {
  EXPECT_EQ(SX_TPL_RECORD_SIZE, 2792);
  EXPECT_EQ(SX_ENROLL_RECORD_SIZE, 268240);
  // 96 x 2792 = 268032, and the remaining 192 + 16 bytes bring it to 268240.
  EXPECT_EQ(SX_ENROLL_RECORD_SIZE, 96 * 2792 + 192 + 16);
  EXPECT_EQ(sizeof(ST_Feature), 44u);
  EXPECT_EQ(sizeof(ST_HMatrix), 40u);
  EXPECT_EQ(sizeof(ST_PackedHmatrix), 4u);
  if (sizeof(void*) == 4) {
    EXPECT_EQ(sizeof(ST_ZarvoTemplate), 2792u);
    EXPECT_EQ(sizeof(ST_ZarvoEnrollTemplate), 268240u);
  }
}

TEST_F(TemplateFormTest, FixedVectorOfTheSingleTemplateForm) {
  tpl_ptr t;
  build_sample(t.get());
  const std::vector<uint8_t> expected = sample_bytes();
  // The non-zero fill exposes bytes the encoder skips: where zero is expected, a leftover 0x5C
  // fails the comparison.
  std::vector<uint8_t> out(expected.size(), 0x5C);
  uint32_t size = 0;
  ASSERT_EQ(SxZarvoTemplateToData(t.get(), &size, out.data()), 0);
  EXPECT_EQ(size, expected.size());
  EXPECT_EQ(get_le32(out, 0), 0u) << "no heap address leaves in the pointer word";
  for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(out[i], expected[i]) << "byte " << i;
  EXPECT_EQ(SxGetTplSize(t.get()), static_cast<int>(expected.size()));
}

TEST_F(TemplateFormTest, FixedVectorReadsBackIntoEveryField) {
  const std::vector<uint8_t> bytes = sample_bytes();
  tpl_ptr ref, t;
  build_sample(ref.get());
  ASSERT_EQ(SxDataToZarvoTemplate(bytes.data(), static_cast<uint16_t>(bytes.size()), t.get()), 0);
  ASSERT_NE(t->pTemplateFeature, nullptr);
  // Every byte after the pointer word agrees with the built template.
  const size_t from = sizeof(void*);
  // The pointer itself is left out because the two templates own separate arrays. The features are
  // compared by content afterwards.
  EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(t.get()) + from,
                        reinterpret_cast<const uint8_t*>(ref.get()) + from, sizeof(ST_ZarvoTemplate) - from),
            0);
  EXPECT_EQ(std::memcmp(t->pTemplateFeature, ref->pTemplateFeature, 3 * 44), 0);
  EXPECT_EQ(t->packedHmatrix[0].angle, -8192);
  EXPECT_EQ(t->packedHmatrix[95].ty, -128);
  // An ordinary comparison treats -0.0 and 0.0 as equal, so the sign bit is tested directly.
  EXPECT_TRUE(std::signbit(t->Hmatrix.m[1]));
}

TEST_F(TemplateFormTest, OnTheTargetTheFormIsTheRawRecord) {
  if (sizeof(void*) != 4) GTEST_SKIP() << "the in-memory layout is the byte form only with 32-bit pointers";
  tpl_ptr t;
  build_sample(t.get());
  std::vector<uint8_t> raw(2792);
  std::memcpy(raw.data(), t.get(), raw.size());
  std::memset(raw.data(), 0, 4);  // the pointer word
  const std::vector<uint8_t> coded = sample_bytes();
  EXPECT_TRUE(std::equal(raw.begin(), raw.end(), coded.begin()));
}

TEST_F(TemplateFormTest, RoundTripsAcrossFeatureCounts) {
  // 255 is the largest value a one-byte count holds. The sum of 510 needs a wider type, while the
  // form's 2792 + 510 x 44 = 25232 bytes still fit the 16-bit length.
  for (auto [n0, n1] : {std::pair{0, 0}, {1, 0}, {0, 7}, {80, 80}, {255, 255}}) {
    tpl_ptr a, b;
    algtest::fill_template(a.get(), n0, n1, n0 + n1);
    const std::vector<uint8_t> bytes = algtest::single_form(a.get());
    ASSERT_EQ(SxDataToZarvoTemplate(bytes.data(), static_cast<uint16_t>(bytes.size()), b.get()), 0);
    // Compares encoded forms, not structs, since the feature pointers of a and b differ.
    EXPECT_EQ(algtest::single_form(b.get()), bytes) << n0 << "+" << n1;
  }
}

TEST_F(TemplateFormTest, WrongLengthsAreRefusedWithoutReadingBeyondThem) {
  tpl_ptr a;
  algtest::fill_template(a.get(), 3, 2, 4);
  const std::vector<uint8_t> bytes = algtest::single_form(a.get());
  struct len_case {
    size_t len;
    const char* note;
  };
  const len_case cases[] = {{0, "empty"},
                            {4, "pointer word only"},
                            {2791, "record one short"},
                            {2792, "record without its features"},
                            {2792 + 4 * 44, "one feature short"},
                            {2792 + 5 * 44 - 1, "one byte short"},
                            {2792 + 6 * 44, "44 bytes too long"}};
  for (const len_case& c : cases) {
    SCOPED_TRACE(c.note);
    // An exact-size copy, so a read past its end is caught.
    std::vector<uint8_t> in(bytes.begin(), bytes.begin() + static_cast<long>(std::min(c.len, bytes.size())));
    // Pads with zeros for the case that is longer than the real form; shorter copies already have
    // their length.
    in.resize(c.len, 0);
    primkit::lib_log_capture cap(1);
    tpl_ptr t;
    algtest::fill_template(t.get(), 1, 1, 9);  // an array the decoder must not leak
    // An empty vector may return a null data pointer, which would test the -1 null refusal instead
    // of the -3 length refusal.
    EXPECT_EQ(SxDataToZarvoTemplate(in.empty() ? reinterpret_cast<const uint8_t*>("") : in.data(),
                                    static_cast<uint16_t>(c.len), t.get()),
              -3);
    EXPECT_EQ(t->pTemplateFeature, nullptr);
    const auto texts = cap.texts();
    ASSERT_EQ(texts.size(), 1u);
    // Below 2792 bytes the reported size is the bare record. From there on the counts 3 + 2 are
    // readable, and the full 2792 + 220 = 3012 is reported.
    const size_t expected = c.len < 2792 ? 2792 : 2792 + 5 * 44;
    EXPECT_NE(texts[0].find("SxDataToZarvoTemplate...size error, offset = " + std::to_string(expected) +
                            ", tplSize = " + std::to_string(c.len) + ", ret = -3"),
              std::string::npos)
        << texts[0];
  }
}

TEST_F(TemplateFormTest, WordCountBeyondTheBitArrayIsRefused) {
  tpl_ptr a;
  algtest::fill_template(a.get(), 1, 1, 2);
  // The bit array has 144 words, so 145 is the first count too large; -1 must not pass as a small
  // number.
  for (int32_t words : {-1, 145, 0x7FFFFFFF}) {
    a->binWordNum = words;
    const std::vector<uint8_t> bytes = algtest::single_form(a.get());
    tpl_ptr t;
    EXPECT_EQ(SxDataToZarvoTemplate(bytes.data(), static_cast<uint16_t>(bytes.size()), t.get()), -3) << words;
    EXPECT_EQ(t->pTemplateFeature, nullptr);
  }
  a->binWordNum = 144;
  const std::vector<uint8_t> bytes = algtest::single_form(a.get());
  tpl_ptr t;
  EXPECT_EQ(SxDataToZarvoTemplate(bytes.data(), static_cast<uint16_t>(bytes.size()), t.get()), 0);
}

TEST_F(TemplateFormTest, NullArguments) {
  tpl_ptr t;
  uint8_t buf[2792] = {};
  uint32_t size = 77;
  primkit::lib_log_capture cap(1);
  EXPECT_EQ(SxZarvoTemplateToData(nullptr, &size, buf), -1);
  EXPECT_EQ(SxZarvoTemplateToData(t.get(), nullptr, buf), -1);
  EXPECT_EQ(SxZarvoTemplateToData(t.get(), &size, nullptr), -1);
  // A refused call leaves the caller's size as it was.
  EXPECT_EQ(size, 77u);
  EXPECT_EQ(SxDataToZarvoTemplate(nullptr, 2792, t.get()), -1);
  EXPECT_EQ(SxDataToZarvoTemplate(buf, 2792, nullptr), -1);
  EXPECT_EQ(SxGetTplSize(nullptr), -1);
  const auto texts = cap.texts();
  ASSERT_EQ(texts.size(), 6u);
  for (int i = 0; i < 3; ++i) EXPECT_NE(texts[i].find("SxZarvoTemplateToData...input error, ret = -1"), std::string::npos);
  for (int i = 3; i < 5; ++i) EXPECT_NE(texts[i].find("SxDataToZarvoTemplate...input error, ret = -1"), std::string::npos);
  EXPECT_NE(texts[5].find("SxGetTplSize...tpl == NULL"), std::string::npos);
}

TEST_F(TemplateFormTest, CountedFeaturesWithoutAnArray) {
  tpl_ptr t;
  t->nFeatureNum[0] = 2;
  std::vector<uint8_t> out(2792 + 2 * 44, 0x77);
  uint32_t size = 0;
  // Despite the -2, the size and the record are written, with the size still counting the two
  // absent features: 2792 + 88 = 2880.
  EXPECT_EQ(SxZarvoTemplateToData(t.get(), &size, out.data()), -2);
  EXPECT_EQ(size, out.size());
  EXPECT_EQ(out[4], 2);
  EXPECT_EQ(out[2792], 0x77) << "no feature bytes invented";
  // Without an array the size query counts the record alone, unlike the encoder's size above.
  EXPECT_EQ(SxGetTplSize(t.get()), 2792);
}

TEST_F(TemplateFormTest, DecodingWithoutMemoryForTheFeatures) {
  tpl_ptr a;
  algtest::fill_template(a.get(), 4, 4, 3);
  const std::vector<uint8_t> bytes = algtest::single_form(a.get());
  tpl_ptr t;
  // Started after the input and the target exist, so the later block count covers just what the
  // decode leaves behind.
  primkit::heap_watch w;
  primkit::lib_log_capture cap(1);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxDataToZarvoTemplate(bytes.data(), static_cast<uint16_t>(bytes.size()), t.get()), -2);
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(t->pTemplateFeature, nullptr);
  EXPECT_EQ(w.new_blocks(), 0);
  std::vector<std::string> mine;
  // The allocator logs its own failure too, so that message is filtered out before the decoder's
  // single line is checked.
  for (const auto& text : cap.texts())
    if (text.find("error at SxSafeAlloc(") == std::string::npos) mine.push_back(text);
  ASSERT_EQ(mine.size(), 1u);
  EXPECT_NE(mine[0].find("SxDataToZarvoTemplate...malloc error, ret = -2"), std::string::npos);
}

TEST_F(TemplateFormTest, CreateAndRelease) {
  primkit::heap_watch w;
  ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
  ASSERT_NE(t, nullptr);
  const auto* bytes = reinterpret_cast<const uint8_t*>(t);
  for (size_t i = 0; i < sizeof *t; ++i) ASSERT_EQ(bytes[i], 0) << i;
  // Gives the template a feature array, so the zero block count below also proves that the release
  // frees the array along with the record.
  algtest::fill_template(t, 5, 5, 1);
  SxReleaseZarvoTemplate(t);
  SxReleaseZarvoTemplate(nullptr);
  EXPECT_EQ(w.new_blocks(), 0);

  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(SxCreateZarvoTemplate(), nullptr);
  trusty::host::heap_fail_nth(0);
}

}  // namespace
