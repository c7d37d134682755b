// The stored finger record: CRC-16, sizes, a fixed byte layout with its
// checksum, round trips, the loader's refusals of damaged records, and
// marking, deleting and dropping fingers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "alg_kit.h"

namespace {

using algtest::alg_test;
using algtest::finger_record;
using algtest::get_le16;
using algtest::get_le32;
using algtest::put_le16;
using algtest::put_le32;

// Tests that fill finger slots in gEnrolledTemplate with known contents, turn them into byte
// records and feed whole, edited or shortened copies back to the loader. A record is 4 magic
// bytes, a fixed body of 268240 bytes, 44 bytes per feature and a 2-byte CRC; the offsets here
// count from the start of that form, and the legacy form lacks the first 4 and last 2 bytes. An
// edit meant to reach a check behind the CRC has to be resealed before loading. A refused load
// must leave its slot zeroed, so the tests look at the slot as well as the result.
constexpr size_t kBody = 4;                 // the finger's bytes in a record with the magic
constexpr size_t kFeatures = 4 + 268240;    // its features
constexpr size_t kCount = kBody + 268224;   // currentSubtemplatesNum
constexpr size_t kValid = kBody + 268226;   // validFlg
constexpr size_t kTplSize = kBody + 268232; // tplSize

// Start of sub-template i in a record with the magic. The 96 sub-templates of 2792 bytes fill
// 268032 bytes of the body, which is where the order table begins.
size_t sub_at(size_t i) { return kBody + 2792 * i; }

// Recomputes the CRC of a record after a deliberate edit.
void reseal(std::vector<uint8_t>& r) {
  const size_t end = r.size() - 2;
  put_le16(r, end, algtest::crc16_arc_reference(r.data(), end));
}

// Each test starts with an initialised algorithm, because the slots are reached through the global
// gEnrolledTemplate. The helpers load a record while capturing the log, and check that a slot was
// wiped completely.
class FingerRecordTest : public alg_test {
 protected:
  void SetUp() override {
    alg_test::SetUp();
    ASSERT_EQ(SxInitAlgorithm(), 0);
  }

  // Loads bytes (an exact-size copy, so a read past its end is caught) into
  // slot; the result and, for a refusal, the error messages logged.
  // The allocator's own records are left out of the messages.
  int16_t load(int slot, const std::vector<uint8_t>& bytes, std::vector<std::string>* errors = nullptr,
               std::optional<int> size = std::nullopt) {
    std::vector<uint8_t> exact(bytes);
    primkit::lib_log_capture cap(1);
    const int16_t r =
        SxIniAlgTplData(static_cast<int16_t>(slot), 121, size.value_or(static_cast<int>(exact.size())), exact.data());
    if (errors != nullptr) {
      errors->clear();
      for (const auto& rec : cap.records()) {
        primkit::error_form e;
        if (primkit::parse_error_record(rec.text, &e) && e.func != "SxSafeAlloc") errors->push_back(e.message);
      }
    }
    return r;
  }

  // True when no sub-template holds a feature array and the whole structure is zero bytes. The
  // byte scan also covers counts, flags, the order table and reserved fields, so a loader that
  // only freed the arrays would fail here.
  static bool slot_empty(int slot) {
    const ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[slot];
    for (const ST_ZarvoTemplate& t : f->subtemplates)
      if (t.pTemplateFeature != nullptr) return false;
    const auto* b = reinterpret_cast<const uint8_t*>(f);
    for (size_t i = 0; i < sizeof *f; ++i)
      if (b[i] != 0) return false;
    return true;
  }
};

// 0xBB3D is the published check value of CRC-16/ARC for "123456789". Empty and null input both
// give 0, which is also the start value of the sum.
TEST(Crc16Test, CheckValuesAndTheBitwiseDefinition) {
  const char* check = "123456789";
  EXPECT_EQ(SxCalCrc16(reinterpret_cast<const uint8_t*>(check), 9), 0xBB3D);
  EXPECT_EQ(SxCalCrc16(reinterpret_cast<const uint8_t*>(check), 0), 0);
  EXPECT_EQ(SxCalCrc16(nullptr, 5), 0);
  const uint8_t one[] = {0x01};
  EXPECT_EQ(SxCalCrc16(one, 1), 0xC0C1);
  std::vector<uint8_t> data(4099);
  uint32_t s = 12345;
  // A linear congruential generator gives the same bytes on each run. The top byte is taken
  // because the low bits of such a generator repeat after short periods.
  for (auto& b : data) b = static_cast<uint8_t>((s = s * 1103515245u + 12345u) >> 24);
  for (size_t n : {size_t{1}, size_t{2}, size_t{255}, size_t{256}, size_t{4099}})
    EXPECT_EQ(SxCalCrc16(data.data(), static_cast<uint32_t>(n)), algtest::crc16_arc_reference(data.data(), n)) << n;
}

TEST_F(FingerRecordTest, SizeCountsTheFeaturesOfTheUsedSubTemplates) {
  // An unused slot still measures a full record without features: 4 + 268240 + 2 = 268246.
  EXPECT_EQ(SxGetTplDataSize(2), 268246);
  algtest::fill_finger(2, {{20, 20}, {30, 22}, {31, 29}});
  // Both counts of each sub-template add up: 40 + 52 + 60 = 152 features, so 152 * 44 = 6688 bytes
  // on top of the fixed part.
  EXPECT_EQ(SxGetTplDataSize(2), 268246 + 44 * 152);
  EXPECT_EQ(SxGetTplDataSize(2), 274934);
  const auto r = finger_record(2);
  EXPECT_EQ(r.size(), 274934u);
  EXPECT_EQ(SxGetSubtemplatesNum(2), 3);
}

// Pins the bytes themselves. A round trip alone would still pass if writer and loader changed
// their layout together, yet records stored earlier would no longer load.
TEST_F(FingerRecordTest, FixedLayoutOfAStoredRecord) {
  // Two sub-templates: 1 + 0 and 1 + 1 features.
  algtest::fill_finger(1, {{1, 0}, {1, 1}});
  const std::vector<uint8_t> r = finger_record(1, true);
  ASSERT_EQ(r.size(), 268246u + 3 * 44);

  const uint8_t magic[] = {0x6D, 0x92, 0x15, 0x14};
  EXPECT_EQ(std::memcmp(r.data(), magic, 4), 0);
  // Sub-template 0 (seed 11) and 1 (seed 12) by field offset.
  EXPECT_EQ(get_le32(r, sub_at(0)), 0u);
  EXPECT_EQ(r[sub_at(0) + 4], 1);
  EXPECT_EQ(r[sub_at(0) + 5], 0);
  EXPECT_EQ(r[sub_at(0) + 6], 2);
  EXPECT_EQ(r[sub_at(0) + 7], 40 + 11);
  EXPECT_EQ(r[sub_at(0) + 8], 30 + 11);
  EXPECT_EQ(r[sub_at(0) + 11], 11);
  EXPECT_EQ(get_le16(r, sub_at(0) + 12), 11 % 3);
  EXPECT_EQ(r[sub_at(0) + 20 + 11], 0x40 | 11);
  EXPECT_EQ(r[sub_at(0) + 45 + 11], 0x81 ^ 11);
  EXPECT_EQ(get_le32(r, sub_at(0) + 1200), 0x3F800000u);  // m[0] 1.0
  // 0x41040000 has exponent 130, so a factor of 8, and mantissa 1/32: 8 * 1.03125 = 8.25.
  EXPECT_EQ(get_le32(r, sub_at(0) + 1208), 0x41040000u);  // m[2] 8.25
  EXPECT_EQ(get_le32(r, sub_at(0) + 1240), 144u);
  EXPECT_EQ(get_le32(r, sub_at(0) + 1248 + 8 * 11), 0x05060708u * 12u);
  // Entries of four bytes: a signed byte, a byte and a signed 16-bit value. Entry 12 holds -12, 12
  // and -48, so the stored bytes start with 244 and the last half is 65488, which shows that
  // negative values keep their two's complement form.
  EXPECT_EQ(r[sub_at(1) + 2408 + 4 * 12], static_cast<uint8_t>(-12));
  EXPECT_EQ(r[sub_at(1) + 2408 + 4 * 12 + 1], 12);
  EXPECT_EQ(get_le16(r, sub_at(1) + 2408 + 4 * 12 + 2), static_cast<uint16_t>(-48));
  // The empty third slot.
  for (size_t i = 0; i < 2792; ++i) ASSERT_EQ(r[sub_at(2) + i], 0) << i;
  // Bookkeeping: the order 0..95 and the fields after it.
  for (size_t i = 0; i < 96; ++i) EXPECT_EQ(get_le16(r, kBody + 268032 + 2 * i), i);
  EXPECT_EQ(get_le16(r, kCount), 2);
  EXPECT_EQ(get_le16(r, kValid), 1);
  EXPECT_EQ(r[kBody + 268228], 0x5A);
  // tplSize is the size of the fixed body alone. It stays 268240 however many features follow, and
  // leaves out magic and CRC.
  EXPECT_EQ(get_le32(r, kTplSize), 268240u);
  EXPECT_EQ(get_le32(r, kBody + 268236), 250u);
  // Features in slot order: (11, 0), then (12, 0), (12, 1).
  const ST_Feature expect[3] = {algtest::make_feature(11, 0), algtest::make_feature(12, 0), algtest::make_feature(12, 1)};
  for (int i = 0; i < 3; ++i) {
    // A feature takes 44 bytes: three floats, then 32 descriptor bytes at offset 12. They follow
    // each other without gaps or padding between sub-templates, so feature i is found by
    // multiplication alone.
    const size_t at = kFeatures + 44 * static_cast<size_t>(i);
    float x, y, o;
    std::memcpy(&x, &r[at], 4);
    std::memcpy(&y, &r[at + 4], 4);
    std::memcpy(&o, &r[at + 8], 4);
    EXPECT_EQ(x, expect[i].x);
    EXPECT_EQ(y, expect[i].y);
    EXPECT_EQ(o, expect[i].ori);
    EXPECT_EQ(std::memcmp(&r[at + 12], expect[i].descr, 32), 0);
  }
  // The CRC over everything before it, by definition and as pinned.
  const uint16_t crc = get_le16(r, r.size() - 2);
  EXPECT_EQ(crc, algtest::crc16_arc_reference(r.data(), r.size() - 2));
  // The fixed number catches what the line above cannot: if the contents or the layout change, the
  // CRC and its reference would still agree with each other.
  EXPECT_EQ(crc, 0x1099u);
}

// Saving completes the finger before writing it: valid flag 1, tplSize and the order 0..95, both
// in the slot and in the record. Getting writes the slot as it stands, so an unfinished finger
// yields a record with flag 0, which the loader refuses.
TEST_F(FingerRecordTest, SaveMarksTheFingerAndGetDoesNot) {
  algtest::fill_finger(0, {{2, 2}});
  const auto got = finger_record(0, false);
  EXPECT_EQ(gEnrolledTemplate[0]->validFlg, 0);
  EXPECT_EQ(get_le16(got, kValid), 0);
  EXPECT_EQ(get_le32(got, kTplSize), 0u);
  const auto saved = finger_record(0, true);
  EXPECT_EQ(gEnrolledTemplate[0]->validFlg, 1);
  EXPECT_EQ(gEnrolledTemplate[0]->tplSize, 268240);
  for (int i = 0; i < 96; ++i) EXPECT_EQ(gEnrolledTemplate[0]->subtemplateOrder[i], i);
  EXPECT_EQ(get_le16(saved, kValid), 1);
  // Already valid: left as it is.
  gEnrolledTemplate[0]->subtemplateOrder[5] = 77;
  EXPECT_EQ(SxSetTplValidFlag(0), 0);
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplateOrder[5], 77);
  // With the flag cleared the next call marks the finger afresh and rewrites the order, so entry 5
  // goes from 77 back to 5.
  gEnrolledTemplate[0]->validFlg = 0;
  EXPECT_EQ(SxSetTplValidFlag(0), 0);
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplateOrder[5], 5);
}

// Nothing in a record depends on its slot: slot 3's bytes load into slots 0 and 4 and come out
// identical.
TEST_F(FingerRecordTest, RoundTripReproducesEveryByte) {
  algtest::fill_finger(3, {{40, 12}, {0, 0}, {60, 0}, {5, 55}});
  gEnrolledTemplate[3]->subtemplates[2].reserved3[3] = 0x42;  // reserved bytes travel too
  gEnrolledTemplate[3]->reserved[1] = 0x24;
  const auto first = finger_record(3, true);
  ASSERT_EQ(load(0, first), 0);
  EXPECT_EQ(SxGetSubtemplatesNum(0), 4);
  // Sub-template 1 has no features but still gets an array. Below the count the pointer is
  // non-null after a load, beyond it null.
  for (int i = 0; i < 4; ++i) EXPECT_NE(gEnrolledTemplate[0]->subtemplates[i].pTemplateFeature, nullptr);
  EXPECT_EQ(gEnrolledTemplate[0]->subtemplates[4].pTemplateFeature, nullptr);
  EXPECT_EQ(finger_record(0), first);
  // Legacy form: the same bytes without magic and CRC.
  std::vector<uint8_t> legacy(first.begin() + 4, first.end() - 2);
  ASSERT_EQ(load(4, legacy), 0);
  EXPECT_EQ(finger_record(4), first);
}

TEST_F(FingerRecordTest, LoadingReplacesTheSlotWithoutLeaks) {
  algtest::fill_finger(1, {{3, 3}});
  const auto rec = finger_record(1, true);
  primkit::heap_watch w;
  algtest::fill_finger(2, {{9, 9}, {8, 8}});
  ASSERT_EQ(load(2, rec), 0);
  // The fill added two blocks; the load freed both and allocated one, so 2 - 2 + 1 = 1 remains.
  EXPECT_EQ(w.new_blocks(), 1);  // one sub-template's array
  std::vector<uint8_t> bad(rec);
  bad[kFeatures] ^= 1;
  // A refused load does not keep the finger that was there. The slot ends empty and its array is
  // freed, which brings the block count back to 0.
  EXPECT_EQ(load(2, bad), -1);
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_TRUE(slot_empty(2));
}

TEST_F(FingerRecordTest, CrcErrorsInBodyAndFeatures) {
  algtest::fill_finger(0, {{10, 10}, {7, 3}});
  const auto rec = finger_record(0, true);
  // One place in each region: the first sub-template, a float inside it, the last byte of the
  // order table, a feature, the last feature byte and the CRC itself. The magic is left alone,
  // since damage there selects the legacy form instead.
  for (size_t at : {size_t{0} + 6, kBody + 1200, kCount - 1, kFeatures + 5, rec.size() - 3, rec.size() - 1}) {
    SCOPED_TRACE(at);
    std::vector<uint8_t> bad(rec);
    bad[at] ^= 0x10;
    std::vector<std::string> errors;
    EXPECT_EQ(load(1, bad, &errors), -1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "SxIniAlgTplData...code crc error!");
    EXPECT_TRUE(slot_empty(1));
  }
  // The same damage in the legacy form is not seen: it has no CRC.
  std::vector<uint8_t> legacy(rec.begin() + 4, rec.end() - 2);
  legacy[268240 + 5] ^= 0x10;
  EXPECT_EQ(load(1, legacy), 0);
}

// The count, valid flag and tplSize are refused with -1 and no log entry, unlike size, CRC and
// sub-template errors, which log one message each.
TEST_F(FingerRecordTest, BookkeepingRefusalsAreSilent) {
  algtest::fill_finger(0, {{4, 4}, {4, 4}, {4, 4}});
  const auto rec = finger_record(0, true);
  struct edit {
    const char* note;
    size_t at;
    uint32_t value;
    int width;
  };
  const edit edits[] = {
      {"not complete", kValid, 0, 2},   {"valid flag 2", kValid, 2, 2},
      {"count 49 above the 48 allowed", kCount, 49, 2}, {"count 97", kCount, 97, 2},
      {"tplSize field", kTplSize, 268241, 4},        {"tplSize zero", kTplSize, 0, 4},
  };
  for (const edit& e : edits) {
    SCOPED_TRACE(e.note);
    std::vector<uint8_t> bad(rec);
    if (e.width == 2)
      put_le16(bad, e.at, static_cast<uint16_t>(e.value));
    else
      put_le32(bad, e.at, e.value);
    reseal(bad);
    // The slot is filled again on each pass, so finding it empty afterwards proves that the
    // refusal cleared it.
    algtest::fill_finger(2, {{1, 1}});
    std::vector<std::string> errors;
    EXPECT_EQ(load(2, bad, &errors), -1);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(slot_empty(2));
  }
  // The configured maximum decides: with 2 allowed, 3 sub-templates fail.
  SxSetAlgMaxTplCount(2);
  EXPECT_EQ(load(2, rec), -1);
  SxSetAlgMaxTplCount(3);
  EXPECT_EQ(load(2, rec), 0);
  // Raised past the record's 96 sub-templates (the configuration and the
  // factory parameters reach 255), the record's own size still bounds it.
  SxSetAlgMaxTplCount(255);
  for (const int count : {96, 97}) {
    SCOPED_TRACE(count);
    std::vector<uint8_t> edited(rec);
    put_le16(edited, kCount, static_cast<uint16_t>(count));
    reseal(edited);
    std::vector<std::string> errors;
    // With 96 the 93 added sub-templates are all zero and count no features, so the record length
    // still fits and the load succeeds. 97 would index past the 96 entries and is refused even
    // though the configured maximum is 255.
    EXPECT_EQ(load(2, edited, &errors), count <= 96 ? 0 : -1);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(SxGetSubtemplatesNum(2), count <= 96 ? count : 0);
  }
}

TEST_F(FingerRecordTest, SubTemplateRefusals) {
  algtest::fill_finger(0, {{4, 4}, {3, 3}});
  const auto rec = finger_record(0, true);
  struct edit {
    const char* note;
    size_t offset;  // inside sub-template 1
    uint32_t value;
    int width;
  };
  const edit edits[] = {
      {"quality 101", 8, 101, 1},          {"area 101", 7, 101, 1},
      {"extra area 255", 11, 255, 1},      {"root index 96", 12, 96, 2},
      {"word count 145", 1240, 145, 4},    {"word count negative", 1240, 0xFFFFFFFFu, 4},
  };
  for (const edit& e : edits) {
    SCOPED_TRACE(e.note);
    std::vector<uint8_t> bad(rec);
    // Only sub-template 1 is damaged while sub-template 0 stays good, so the loader has to check
    // beyond the first one and clear the whole slot on failure.
    const size_t at = sub_at(1) + e.offset;
    if (e.width == 1)
      bad[at] = static_cast<uint8_t>(e.value);
    else if (e.width == 2)
      put_le16(bad, at, static_cast<uint16_t>(e.value));
    else
      put_le32(bad, at, e.value);
    reseal(bad);
    std::vector<std::string> errors;
    EXPECT_EQ(load(3, bad, &errors), -1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "SxIniAlgTplData...tpl error!");
    EXPECT_TRUE(slot_empty(3));
  }
  // More features than the configured maximum.
  SxSetKpNum(7);
  std::vector<std::string> errors;
  EXPECT_EQ(load(3, rec, &errors), -1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "SxIniAlgTplData...tpl error!");
  SxSetKpNum(8);
  EXPECT_EQ(load(3, rec), 0);
  // Values at the limits pass: 100 percent, root 95, 144 words.
  std::vector<uint8_t> edge(rec);
  edge[sub_at(1) + 7] = edge[sub_at(1) + 8] = edge[sub_at(1) + 11] = 100;
  put_le16(edge, sub_at(1) + 12, 95);
  put_le32(edge, sub_at(1) + 1240, 0);
  reseal(edge);
  EXPECT_EQ(load(3, edge), 0);
}

// The length is checked before the CRC: even a record that lacks just its last byte reports the
// size error. Here the full length is 268246 + 10 * 44 = 268686.
TEST_F(FingerRecordTest, ShortAndOverlongLengths) {
  algtest::fill_finger(0, {{6, 2}, {1, 1}});
  const auto rec = finger_record(0, true);
  const size_t full = rec.size();
  // Every truncation is refused without reading past the given length (the
  // loader gets an exact-size copy of each prefix).
  const size_t cuts[] = {0, 1, 3, 4, 100, kFeatures - 1, kFeatures, kFeatures + 1, full - 44 - 2, full - 3, full - 2,
                         full - 1};
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    // At least one byte, so a zero length still comes with a valid pointer.
    std::vector<uint8_t> part(std::max<size_t>(cut, 1), 0);
    std::copy_n(rec.begin(), cut, part.begin());
    std::vector<std::string> errors;
    EXPECT_EQ(load(1, part, &errors, static_cast<int>(cut)), -1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "SxIniAlgTplData...tpl size error!");
    EXPECT_TRUE(slot_empty(1));
  }
  // A length that claims less than the buffer holds: the claim counts.
  EXPECT_EQ(load(1, rec, nullptr, static_cast<int>(full - 44)), -1);
  EXPECT_EQ(load(1, rec, nullptr, -5), -1);
  // Trailing bytes beyond the record are ignored.
  std::vector<uint8_t> longer(rec);
  // The loader must find the CRC from the feature counts. If it took the last two bytes of the
  // given length, it would read 0xABAB here and refuse a good record.
  longer.resize(full + 10, 0xAB);
  EXPECT_EQ(load(1, longer), 0);
  // Legacy records one feature short.
  std::vector<uint8_t> legacy(rec.begin() + 4, rec.end() - 2 - 44);
  std::vector<std::string> errors;
  EXPECT_EQ(load(1, legacy, &errors), -1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "SxIniAlgTplData...tpl size error!");
}

TEST_F(FingerRecordTest, BadMagicIsReadAsTheLegacyForm) {
  algtest::fill_finger(0, {{2, 2}});
  const auto rec = finger_record(0, true);
  // A flipped magic shifts the body by four bytes: its bookkeeping no longer
  // reads as a complete finger.
  std::vector<uint8_t> bad(rec);
  // Read without a magic, the valid flag is taken from record offset 268226, four bytes early.
  // That is entry 95 of the order table, which holds 95 instead of 1; the count likewise reads as
  // 94.
  bad[3] ^= 0x01;
  std::vector<std::string> errors;
  EXPECT_EQ(load(1, bad, &errors), -1);
  EXPECT_TRUE(slot_empty(1));
}

// The loader makes one allocation per sub-template, in order, so failing the nth one names
// sub-template nth - 1. Arrays already made for earlier sub-templates must be freed again.
TEST_F(FingerRecordTest, FeatureAllocationFailures) {
  algtest::fill_finger(0, {{2, 2}, {3, 1}, {1, 0}});
  const auto rec = finger_record(0, true);
  primkit::heap_watch w;
  for (uint64_t nth = 1; nth <= 3; ++nth) {
    SCOPED_TRACE(nth);
    trusty::host::heap_fail_nth(nth);
    std::vector<std::string> errors;
    const int16_t r = load(1, rec, &errors);
    // Disarmed before the checks, because a failing ASSERT leaves the test at once and would carry
    // the armed failure into later code.
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(r, -1);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "SxIniAlgTplData...gEnrolledTemplate[1]->subtemplates[" + std::to_string(nth - 1) +
                             "].pTemplateFeature == NULL");
    EXPECT_TRUE(slot_empty(1));
    EXPECT_EQ(w.new_blocks(), 0);
  }
}

TEST_F(FingerRecordTest, SlotOutOfRangeAndMissingPointers) {
  algtest::fill_finger(0, {{1, 1}});
  std::vector<uint8_t> buf(static_cast<size_t>(SxGetTplDataSize(0)));
  uint8_t type = 0;
  int size = 0;
  primkit::lib_log_capture cap(1);
  // Slots run from 0 to 4. The getters of numbers answer 0 for a bad slot, deleting it counts as
  // success, and the rest return -1.
  for (int16_t slot : {int16_t{5}, int16_t{-1}, int16_t{255}}) {
    EXPECT_EQ(SxSaveTplData(slot, &type, &size, buf.data()), -1);
    EXPECT_EQ(SxGetTplData(slot, &type, &size, buf.data()), -1);
    EXPECT_EQ(SxGetTplDataSize(slot), 0);
    EXPECT_EQ(SxSetTplValidFlag(slot), -1);
    EXPECT_EQ(SxIniAlgTplData(slot, 121, static_cast<int>(buf.size()), buf.data()), -1);
    EXPECT_EQ(SxGetSubtemplatesNum(slot), 0);
    EXPECT_EQ(SxDeleteTplData(slot), 0);
  }
  EXPECT_EQ(SxSaveTplData(0, nullptr, &size, buf.data()), -1);
  EXPECT_EQ(SxSaveTplData(0, &type, nullptr, buf.data()), -1);
  EXPECT_EQ(SxGetTplData(0, &type, &size, nullptr), -1);
  EXPECT_EQ(SxIniAlgTplData(0, 121, 10, nullptr), -1);
  EXPECT_EQ(gEnrolledTemplate[0]->currentSubtemplatesNum, 1);  // untouched by the refusals
  EXPECT_EQ(gEnrolledTemplate[0]->validFlg, 0);

  const auto texts = cap.texts();
  auto has = [&](const std::string& part) {
    for (const auto& t : texts)
      if (t.find(part) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(has("SxSaveTplData...(fingerId (= 5) > MAX (= 4) || (tplType == NULL) || (tplSize == NULL) || "
                  "(tplData == NULL)"));
  EXPECT_TRUE(has("error at SxGetTplData("));
  EXPECT_TRUE(has("SxGetTplData...(fingerId (= -1) > MAX (= 4)"));
  EXPECT_TRUE(has("SxGetTplDataSize...fingerId (= 5) > MAX (= 4)"));
  EXPECT_TRUE(has("SxSetTplValidFlag...fingerId > MAX"));
  EXPECT_TRUE(has("SxIniAlgTplData...tplData == NULL"));
}

TEST_F(FingerRecordTest, WithoutTheAlgorithmStateNothingIsTouched) {
  algtest::fill_finger(0, {{1, 1}});
  const auto rec = finger_record(0, true);
  // The record is a separate copy, so it outlives the release and can still be offered to the
  // loader, which then has no slot to fill.
  SxReleaseAlgorithm();
  std::vector<uint8_t> buf(rec.size());
  uint8_t type = 0;
  int size = 0;
  EXPECT_EQ(SxSaveTplData(0, &type, &size, buf.data()), -1);
  EXPECT_EQ(SxGetTplDataSize(0), 0);
  EXPECT_EQ(SxSetTplValidFlag(0), -1);
  EXPECT_EQ(SxGetSubtemplatesNum(0), 0);
  EXPECT_EQ(load(0, rec), -1);
  EXPECT_EQ(SxDeleteTplData(0), 0);
  EXPECT_EQ(SxDeleteInvalidTplData(), 0);
}

TEST_F(FingerRecordTest, UnwritableRecordIsRefused) {
  // A sub-template below the count that counts features it does not hold
  // would make a record that no loader reads back.
  algtest::fill_finger(0, {{2, 2}, {1, 1}});
  ST_ZarvoTemplate& t = gEnrolledTemplate[0]->subtemplates[1];
  SxSafeFree(t.pTemplateFeature);
  // Cleared after the free so that the slot does not keep a dangling pointer; its feature counts
  // stay, which makes the mismatch under test.
  t.pTemplateFeature = nullptr;
  std::vector<uint8_t> buf(static_cast<size_t>(SxGetTplDataSize(0)));
  uint8_t type = 0;
  int size = 0;
  EXPECT_EQ(SxSaveTplData(0, &type, &size, buf.data()), -1);
  EXPECT_EQ(gEnrolledTemplate[0]->validFlg, 0);
  // Arrays left in slots beyond the count are not part of the record.
  algtest::fill_template(&t, 1, 1, 3);
  algtest::fill_template(&gEnrolledTemplate[0]->subtemplates[7], 5, 5, 4);
  // 4 + 2 = 6 features: the 10 in slot 7 lie beyond the count of 2 and add nothing.
  EXPECT_EQ(SxGetTplDataSize(0), 268246 + 44 * 6);
  const auto rec = finger_record(0, true);
  EXPECT_EQ(load(1, rec), 0);
}

TEST_F(FingerRecordTest, DeleteFingerAndItsPriorityEntries) {
  algtest::fill_finger(2, {{3, 3}, {2, 2}});
  ASSERT_EQ(SxSetTplValidFlag(2), 0);
  ST_MatchPriority* p = gZarvoMatchPriority;
  for (int i = 0; i < 50; ++i) p->fingerRing[i] = i % 5;
  for (int f = 0; f < 5; ++f)
    for (int j = 0; j < 20; ++j) p->subRing[f][j] = j;
  p->subPos[2] = 7;
  p->fingerPos = 11;
  primkit::heap_watch w;
  EXPECT_EQ(SxDeleteTplData(2), 0);
  EXPECT_EQ(w.new_blocks(), -2);
  EXPECT_TRUE(slot_empty(2));
  // The deleted finger's entries become 255 in place; the ring is not closed up and its positions
  // do not move. Of the 50 entries the 10 with value 2 change, along with the 20 of row 2 in
  // subRing.
  for (int i = 0; i < 50; ++i) EXPECT_EQ(p->fingerRing[i], i % 5 == 2 ? 255 : i % 5);
  for (int f = 0; f < 5; ++f)
    for (int j = 0; j < 20; ++j) EXPECT_EQ(p->subRing[f][j], f == 2 ? 255 : j);
  EXPECT_EQ(p->subPos[2], 7);
  EXPECT_EQ(p->fingerPos, 11);
}

TEST_F(FingerRecordTest, DropUnfinishedFingersOnly) {
  algtest::fill_finger(0, {{2, 2}});
  algtest::fill_finger(1, {{3, 3}});
  algtest::fill_finger(4, {{1, 1}, {1, 1}});
  ASSERT_EQ(SxSetTplValidFlag(1), 0);
  primkit::heap_watch w;
  EXPECT_EQ(SxDeleteInvalidTplData(), 0);
  // Fingers 0 and 4 were never marked valid and own 1 + 2 arrays. Finger 1 was marked and keeps
  // its array.
  EXPECT_EQ(w.new_blocks(), -3);
  EXPECT_TRUE(slot_empty(0));
  EXPECT_TRUE(slot_empty(4));
  EXPECT_EQ(gEnrolledTemplate[1]->currentSubtemplatesNum, 1);
  EXPECT_NE(gEnrolledTemplate[1]->subtemplates[0].pTemplateFeature, nullptr);
}

}  // namespace
