// The match diagnosis record: its 625-byte form against a fixed vector, the
// reset and the text report, and the packing helpers around it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "match_kit.h"

namespace {

// Fills the library's global match record and its companion counters, then compares the packed
// bytes, the text report and the classifier features with expectations written out by hand. The
// sample record and the sample bytes describe the same values twice and must be changed together.
// Because this state is shared by the whole process, the fixture resets the record around each
// test and puts back the sensor and match-level settings. The later tests cover the sensor block,
// packed transforms and two-bit arrays, which have fixed encodings of their own.
class MatchDebug : public matchkit::match_test {
 protected:
  void SetUp() override {
    match_test::SetUp();
    // Saved before a test can change them, since several tests write straight into these globals.
    savedSensor_ = gSensorInfor;
    savedLevel_ = gAutoMatchLevelInfor;
    SxResetMatchDebugInfo();
  }
  void TearDown() override {
    // The reset comes before the saved settings are put back, so the saved values are what the
    // next test finds whatever the reset touches.
    SxResetMatchDebugInfo();
    gSensorInfor = savedSensor_;
    gAutoMatchLevelInfor = savedLevel_;
    match_test::TearDown();
  }

 private:
  ST_SensorInfor savedSensor_{};
  ST_AutoMatchLevelInfor savedLevel_{};
};

// Every field a different value, so a field at the wrong offset shows.
ST_MatchDebugInfo sample_record() {
  ST_MatchDebugInfo r{};
  r.quality = 0x11;
  r.area = 0x12;
  r.cond = 0x13;
  // The four bytes differ, so a wrong byte order shows as well as a wrong offset.
  r.fingerId = 0x04030201;
  r.matchIndex = -2;
  r.updateIndex = 0x0A0B0C0D;
  r.pointNum = 21;
  r.ransacScore = 22;
  r.binScore = 23;
  r.recallScore = 24;
  r.matchScore = 25;
  r.matchScoreThr = 0x26;
  r.recallEn = 1;
  r.uniformSizeMaxValue = 0x2800;
  r.uniformSizeMinValue = 0x2900;
  r.minMaxRatio = 1.5f;
  r.uniformSize = 0x3000;
  r.overlapSize = 0x3100;
  r.ration = -0.25f;
  for (int i = 0; i < 10; ++i) r.H_matrix[i] = static_cast<float>(i) + 0.5f;
  // The indices run downwards from 95, so a reversed or shifted copy of the list cannot match.
  for (int i = 0; i < 96; ++i) r.subTempIndex[i] = static_cast<uint8_t>(95 - i);
  for (int i = 0; i < 96; ++i) r.subTempHitCount[i] = 1000 + i;
  r.subTempNum = 0x60;
  r.buffEnTotalCnt = 0x61;
  r.buffEnMatchCnt = 0x62;
  r.buffEnUpdateCnt = 0x63;
  for (int i = 0; i < 16; ++i) r.buffEnUpdateIndex[i] = static_cast<uint8_t>(0x70 + i);
  r.binRatioPercent = 0x81;
  r.overlapPercent = 0x82;
  r.recallMatchNum = 0x83;
  r.recurPointNum = 0x84;
  r.recurPointPercent = 0x85;
  r.sampleContrast = 0x86;
  r.tplQuality = 0x87;
  r.tplArea = 0x88;
  r.tplCond = 0x89;
  r.tplContrast = 0x8A;
  r.overlapPerRow = 0x8B;
  // Both 16-bit values have their top bit set, which would turn them negative if they were read
  // back as signed.
  r.mismatchSpan = 0x9192;
  r.mismatchArea = 0x9394;
  r.ransacPerOverlap = -100;
  r.classifierResult = -11;
  r.reverseFlag = 1;
  return r;
}

// The expected bytes, written at the offsets of the layout.
std::vector<uint8_t> sample_bytes() {
  // The offsets are literal numbers and not taken from the struct, whose padding may differ from
  // the packed form. The writes below cover all 625 bytes without a gap.
  std::vector<uint8_t> b(625, 0);
  // Stores the lowest byte first at any offset, aligned or not: -2 becomes FE FF FF FF at offset
  // 7.
  const auto u32 = [&](size_t off, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[off + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  const auto f32 = [&](size_t off, float v) {
    uint32_t u;
    // Copies the bit pattern, since a cast would convert the number: 1.5f is 0x3FC00000 and is
    // stored as 00 00 C0 3F.
    std::memcpy(&u, &v, 4);
    u32(off, u);
  };
  b[0] = 0x11, b[1] = 0x12, b[2] = 0x13;
  u32(3, 0x04030201);
  u32(7, 0xFFFFFFFEu);
  u32(11, 0x0A0B0C0D);
  u32(15, 21), u32(19, 22), u32(23, 23), u32(27, 24), u32(31, 25);
  b[35] = 0x26, b[36] = 1;
  u32(37, 0x2800), u32(41, 0x2900);
  f32(45, 1.5f);
  u32(49, 0x3000), u32(53, 0x3100);
  f32(57, -0.25f);
  // Ten floats from 61 end at 101, where the 96 index bytes start. Those end at 197, and the 96
  // hit counts of four bytes each end at 581.
  for (int i = 0; i < 10; ++i) f32(61 + 4 * i, static_cast<float>(i) + 0.5f);
  for (int i = 0; i < 96; ++i) b[101 + i] = static_cast<uint8_t>(95 - i);
  for (int i = 0; i < 96; ++i) u32(197 + 4 * i, 1000 + i);
  b[581] = 0x60, b[582] = 0x61, b[583] = 0x62, b[584] = 0x63;
  for (int i = 0; i < 16; ++i) b[585 + i] = static_cast<uint8_t>(0x70 + i);
  // One run covers the eleven single-byte fields from binRatioPercent (0x81) to overlapPerRow
  // (0x8B), which sample_record numbers in the same order.
  for (int i = 0; i < 11; ++i) b[601 + i] = static_cast<uint8_t>(0x81 + i);
  b[612] = 0x92, b[613] = 0x91, b[614] = 0x94, b[615] = 0x93;
  u32(616, static_cast<uint32_t>(-100));
  u32(620, static_cast<uint32_t>(-11));
  b[624] = 1;
  return b;
}

TEST_F(MatchDebug, RecordBytesFollowTheLayout) {
  const ST_MatchDebugInfo r = sample_record();
  // Two spare bytes filled with 0xCC sit behind the record to reveal a write past its end.
  std::vector<uint8_t> out(627, 0xCC);
  ASSERT_EQ(SxEncodeMatchDebugInfo(&r, out.data()), 0);
  EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + 625), sample_bytes());
  EXPECT_EQ(out[625], 0xCC);  // not one byte more
  // The head in plain hex: three bytes, then the little-endian words.
  const uint8_t head[] = {0x11, 0x12, 0x13, 0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0xFF, 0xFF, 0x0D, 0x0C, 0x0B, 0x0A};
  EXPECT_EQ(std::memcmp(out.data(), head, sizeof head), 0);

  // The decoded record is encoded again and compared as bytes, because comparing structs directly
  // would also compare their padding.
  ST_MatchDebugInfo back{};
  ASSERT_EQ(SxDecodeMatchDebugInfo(out.data(), &back), 0);
  std::vector<uint8_t> again(625);
  SxEncodeMatchDebugInfo(&back, again.data());
  EXPECT_EQ(again, sample_bytes());
  EXPECT_EQ(back.mismatchArea, 0x9394);
  EXPECT_EQ(back.H_matrix[9], 9.5f);
  EXPECT_EQ(SxEncodeMatchDebugInfo(nullptr, out.data()), -1);
  EXPECT_EQ(SxEncodeMatchDebugInfo(&r, nullptr), -1);
  EXPECT_EQ(SxDecodeMatchDebugInfo(nullptr, &back), -1);
  EXPECT_EQ(SxDecodeMatchDebugInfo(out.data(), nullptr), -1);
}

TEST_F(MatchDebug, CopiesOutTheCurrentRecord) {
  gZarvoMachInfo = sample_record();
  std::vector<uint8_t> out(625, 0);
  EXPECT_EQ(SxGetMatchDebugInfo(out.data()), 0);
  EXPECT_EQ(out, sample_bytes());
  EXPECT_EQ(SxGetMatchDebugInfo(nullptr), -1);
  std::vector<uint8_t> copy(625, 0);
  SxCopyMatchDebugInfo(copy.data());
  EXPECT_EQ(copy, sample_bytes());
  SxCopyMatchDebugInfo(nullptr);  // ignored
}

// The line with the two success counters is present only when adjustMatchEn is 1. With an update
// count of 0 the report prints 255 in place of the empty list, while an empty subTempIndex list
// prints nothing.
std::string reset_text(bool counters) {
  std::string t =
      "matchRet = -2\n"
      "quality = 0, area = 0, cond = 0\n"
      "maxNum = 0, minNum = 0, all = 0\n"
      "fingerId = 255, matchIndex = 255, updateIndex = 255\n"
      "buffEnTotalCnt = 0, buffEnMatchCnt = 0, buffEnUpdateCnt = 0, updateIndex = 255\n"
      "subTempNum = 0\n"
      "subTempIndex = \n";
  if (counters) t += "continueSucessUpdateNum = 0, continueSucessMatchNum = 0\n";
  t +=
      "ransacScore = 0, binScore = 0, recallScore = 0, recallEn = 0, matchScoreThr = 0\n"
      "uniformSizeMaxValue = 0, uniformSizeMinValue = 0, minMaxRatio = 0.000000\n"
      "uniformSize = 0, overlapSize = 0, ration = 0.000000\n"
      "H_matrix = ";
  // Every number is followed by a comma and a space, including the last, so the line ends with
  // both.
  for (int i = 0; i < 10; ++i) t += "0.000000, ";
  return t + "\n";
}

TEST_F(MatchDebug, TextAfterResetAndTheCounterLine) {
  // SetUp has already reset the record, so these values are dirtied again to give the second reset
  // something to clear.
  gMaxNum = 7;
  gMatchRet = 0;
  gZarvoMachInfo.quality = 50;
  gAutoMatchLevelInfor = {};
  SxResetMatchDebugInfo();
  // The reset also drops the stored text length, which stays 0 until the next report is formatted.
  EXPECT_EQ(SxGetMatchDebugTextLen(), 0);
  // The longer report comes first, so text left over from it would show in the shorter one.
  for (uint8_t adjust : {1, 0}) {
    gSensorInfor.adjustMatchEn = adjust;
    int32_t len = -1;
    const char* text = SxGetMatchDebugText(&len);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(std::string(text), reset_text(adjust == 1));
    EXPECT_EQ(len, static_cast<int32_t>(reset_text(adjust == 1).size()));
    EXPECT_EQ(SxGetMatchDebugTextLen(), len);
  }
  EXPECT_EQ(SxGetMatchDebugText(nullptr), nullptr);
}

TEST_F(MatchDebug, TextOfAFilledRecord) {
  // A reference to the global record, so the assignments below reach the report without a further
  // call.
  ST_MatchDebugInfo& r = gZarvoMachInfo;
  r.quality = 61, r.area = 72, r.cond = 33;
  r.fingerId = 2, r.matchIndex = 7, r.updateIndex = 255;
  r.buffEnTotalCnt = 5, r.buffEnMatchCnt = 1, r.buffEnUpdateCnt = 2;
  r.buffEnUpdateIndex[0] = 4, r.buffEnUpdateIndex[1] = 9;
  r.subTempNum = 3;
  const uint8_t idx[3] = {7, 0, 3};
  const int32_t hits[3] = {5, 2, 0};
  // Index and hit count are printed as pairs, so these become 7-5, 0-2 and 3-0.
  for (int i = 0; i < 3; ++i) r.subTempIndex[i] = idx[i], r.subTempHitCount[i] = hits[i];
  r.ransacScore = 14, r.binScore = 12, r.recallScore = 12, r.recallEn = 1, r.matchScoreThr = 8;
  r.uniformSizeMaxValue = 900, r.uniformSizeMinValue = 700, r.minMaxRatio = 1.0625f;
  r.uniformSize = 3100, r.overlapSize = 4000, r.ration = 0.77475631f;
  const ST_HMatrix h = matchkit::hmatrix(0.25f, -3.5f, 12.0f);
  // The first nine floats are the matrix and the tenth is the angle, which the report prints as
  // one list.
  for (int i = 0; i < 9; ++i) r.H_matrix[i] = h.m[i];
  r.H_matrix[9] = h.angle;
  gMatchRet = 0;
  // The report adds the two itself: 80 + 41 gives all = 121.
  gMaxNum = 80, gMinNum = 41;
  gSensorInfor.adjustMatchEn = 1;
  gAutoMatchLevelInfor.continueSucessUpdateNum = 3;
  gAutoMatchLevelInfor.continueSucessMatchNum = 4;
  // Replaces the 0 stored above, so the first line shows whether the setter reaches the report.
  SxSetMatchRet(-3);
  int32_t len = 0;
  std::string want =
      "matchRet = -3\n"
      "quality = 61, area = 72, cond = 33\n"
      "maxNum = 80, minNum = 41, all = 121\n"
      "fingerId = 2, matchIndex = 7, updateIndex = 255\n"
      "buffEnTotalCnt = 5, buffEnMatchCnt = 1, buffEnUpdateCnt = 2, updateIndex = 4, 9, \n"
      "subTempNum = 3\n"
      "subTempIndex = 7-5, 0-2, 3-0, \n"
      "continueSucessUpdateNum = 3, continueSucessMatchNum = 4\n"
      "ransacScore = 14, binScore = 12, recallScore = 12, recallEn = 1, matchScoreThr = 8\n"
      "uniformSizeMaxValue = 900, uniformSizeMinValue = 700, minMaxRatio = 1.062500\n"
      "uniformSize = 3100, overlapSize = 4000, ration = 0.774756\n"
      "H_matrix = ";
  char num[32];
  // These values are formatted here because they depend on the sine and cosine of the angle. The
  // report uses the same six decimals.
  for (float v : r.H_matrix) {
    std::snprintf(num, sizeof num, "%.6f, ", static_cast<double>(v));
    want += num;
  }
  want += "\n";
  EXPECT_EQ(std::string(SxGetMatchDebugText(&len)), want);
  EXPECT_EQ(len, static_cast<int32_t>(want.size()));
}

TEST_F(MatchDebug, StoredCountsBeyondTheListsAreBounded) {
  // The counts are bytes of a record; the lists hold 16 and 96 entries.
  ST_MatchDebugInfo& r = gZarvoMachInfo;
  // The count is printed as stored, 200, while the list after it stops at the 16 entries that
  // exist.
  r.buffEnUpdateCnt = 200;
  for (int i = 0; i < 16; ++i) r.buffEnUpdateIndex[i] = static_cast<uint8_t>(i);
  r.subTempNum = 3;
  int32_t len = 0;
  const std::string text = SxGetMatchDebugText(&len);
  EXPECT_NE(text.find("buffEnUpdateCnt = 200, updateIndex = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, \n"),
            std::string::npos);
  r.subTempNum = 250;
  const std::string many = SxGetMatchDebugText(&len);
  const size_t from = many.find("subTempIndex = ");
  // The search is confined to this one line, since other lines also contain commas. The check that
  // follows proves the line was not cut short.
  const size_t to = many.find('\n', from);
  ASSERT_NE(to, std::string::npos);
  std::string line = many.substr(from, to - from);
  size_t entries = 0;
  // Each entry ends with a comma and a space, so counting those counts the entries: 96 for a
  // stored 250.
  for (size_t p = line.find(", "); p != std::string::npos; p = line.find(", ", p + 1)) ++entries;
  EXPECT_EQ(entries, 96u);
}

TEST_F(MatchDebug, LongReportsAreCutInsideTheBuffer) {
  ST_MatchDebugInfo& r = gZarvoMachInfo;
  r.subTempNum = 96;
  // 255 and the smallest 32-bit integer are the widest values the two fields can print. One entry
  // takes 17 characters, so 96 of them need 1632.
  for (int i = 0; i < 96; ++i) r.subTempIndex[i] = 255, r.subTempHitCount[i] = std::numeric_limits<int32_t>::min();
  gSensorInfor.adjustMatchEn = 0;
  // The whole report, formatted here line by line.
  std::string full =
      "matchRet = -2\nquality = 0, area = 0, cond = 0\nmaxNum = 0, minNum = 0, all = 0\n"
      "fingerId = 255, matchIndex = 255, updateIndex = 255\n"
      "buffEnTotalCnt = 0, buffEnMatchCnt = 0, buffEnUpdateCnt = 0, updateIndex = 255\n"
      "subTempNum = 96\nsubTempIndex = ";
  // The first dash separates the pair and the second is the minus sign of the hit count.
  for (int i = 0; i < 96; ++i) full += "255--2147483648, ";
  full += "\n";
  // Guards the test itself: if the buffer size were raised beyond this text, nothing would be cut
  // and the checks below would lose their meaning. The expected text can stop at this line because
  // the cut falls before its end.
  ASSERT_GT(full.size(), SX_MATCH_DEBUG_TEXT_SIZE);
  int32_t len = 0;
  const char* text = SxGetMatchDebugText(&len);
  // The length leaves out the terminator, which takes the last byte of the buffer.
  EXPECT_EQ(len, static_cast<int32_t>(SX_MATCH_DEBUG_TEXT_SIZE - 1));
  EXPECT_EQ(text[SX_MATCH_DEBUG_TEXT_SIZE - 1], '\0');
  EXPECT_EQ(std::string(text), full.substr(0, SX_MATCH_DEBUG_TEXT_SIZE - 1));
}

TEST_F(MatchDebug, ResetKeepsTheLargestConsensus) {
  // The largest consensus is kept apart from the record and outlives its reset. Only
  // SxResetMaxMatchNum clears it here, so the test ends with that call and leaves nothing behind.
  SxSetMaxMatchNum(17);
  gZarvoMachInfo = sample_record();
  gMaxNum = 3, gMinNum = 4, gMatchRet = 0;
  SxResetMatchDebugInfo();
  EXPECT_EQ(SxGetMaxMatchNum(), 17);
  EXPECT_EQ(gMaxNum, 0);
  EXPECT_EQ(gMinNum, 0);
  EXPECT_EQ(gMatchRet, -2);
  std::vector<uint8_t> bytes(625);
  SxGetMatchDebugInfo(bytes.data());
  std::vector<uint8_t> want(625, 0);
  // The three ids restart at 255 as 32-bit words, so only their lowest bytes at 3, 7 and 11 are
  // non-zero.
  for (size_t off : {3u, 7u, 11u}) want[off] = 255;
  EXPECT_EQ(bytes, want);
  SxResetMaxMatchNum();
  EXPECT_EQ(SxGetMaxMatchNum(), 0);
}

TEST_F(MatchDebug, ClassifierFeaturesFromARecord) {
  // The filler -7 marks entries the call must leave alone. It writes 8 to 15, 17 and 19, so 16, 18
  // and the rest have to keep -7.
  std::vector<int32_t> f(35, -7);
  SxFillClassifierFeatures(sample_record(), f.data());
  std::vector<int32_t> want(35, -7);
  want[8] = 0x11, want[9] = 0x87, want[10] = 0x9394, want[11] = 0x85, want[12] = 0x82, want[13] = 0x81;
  want[14] = 0x9192, want[15] = 22, want[17] = 0x83, want[19] = 1;
  EXPECT_EQ(f, want);
  SxFillClassifierFeatures(sample_record(), nullptr);
}

TEST_F(MatchDebug, SensorInforBytes) {
  // The load-time parameter block, field by field.
  const uint8_t want[44] = {96, 0, 0, 0, 96, 0, 0, 0, 16, 0, 0, 0, 48, 0, 0, 0,  //
                            15, 1, 0, 0, 1, 16, 0, 0, 16, 0,                       //
                            0, 1, 0, 0, 160, 0,                                    //
                            0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
  uint8_t out[46];
  std::memset(out, 0xCC, sizeof out);
  // Relies on gSensorInfor still holding its load-time values, which is why TearDown restores it
  // after tests that change it.
  SxCopySensorInfor(out);
  EXPECT_EQ(std::memcmp(out, want, 44), 0);
  EXPECT_EQ(out[44], 0xCC);
  // A value with two different bytes shows the order, 0x34 at offset 30 and 0x12 at 31. The height
  // of -1 must fill its four bytes from offset 4 with 0xFF.
  gSensorInfor.maxFeatureNum = 0x1234;
  gSensorInfor.height = -1;
  SxCopySensorInfor(out);
  EXPECT_EQ(out[30], 0x34);
  EXPECT_EQ(out[31], 0x12);
  EXPECT_EQ(out[4], 0xFF);
  EXPECT_EQ(out[7], 0xFF);
  SxCopySensorInfor(nullptr);
}

TEST_F(MatchDebug, TransformPacking) {
  struct row {
    float angle, tx, ty;
    int8_t ptx, pty;
    int16_t pangle;
  };
  // Angles are scaled by 8192 and truncated: 0.5 gives 4096 and 3.1415927 gives 25735.9, stored as
  // 25735. Shifts lose their fraction towards zero and keep 8 bits, so 300 = 256 + 44 becomes 44.
  // NaN and infinity become 0.
  const row rows[] = {
      {0.5f, 3.9f, -3.9f, 3, -3, 4096},
      {-0.5f, -0.99f, 0.99f, 0, 0, -4096},
      {3.1415927f, 127.5f, -128.7f, 127, -128, 25735},
      {-3.1415927f, 300.0f, -300.0f, 44, -44, -25735},  // low 8 bits of the integer
      {std::nanf(""), INFINITY, std::nanf(""), 0, 0, 0},
  };
  for (const row& r : rows) {
    ST_HMatrix h = matchkit::hmatrix(r.angle, r.tx, r.ty);
    ST_PackedHmatrix p{};
    SxPackHmatrix(&h, &p);
    EXPECT_EQ(p.tx, r.ptx);
    EXPECT_EQ(p.ty, r.pty);
    EXPECT_EQ(p.angle, r.pangle);
  }
  // 4096 unpacks to exactly 0.5.
  ST_PackedHmatrix p{3, -3, 4096};
  ST_HMatrix h{};
  SxUnpackHmatrix(&h, &p);
  EXPECT_EQ(h.angle, 0.5f);
  const ST_HMatrix want = matchkit::hmatrix(0.5f, 3, -3);
  // A byte comparison demands the same matrix that hmatrix builds from the angle and the
  // whole-number shifts. Fractions dropped in packing do not come back.
  EXPECT_EQ(std::memcmp(&h, &want, sizeof h), 0);
  SxPackHmatrix(nullptr, &p);
  SxUnpackHmatrix(nullptr, &p);
  SxUnpackHmatrix(&h, nullptr);
}

TEST_F(MatchDebug, TwoBitArrays) {
  // Four values share a byte, lowest bits first: index i lies in byte i / 4 at bit 2 * (i % 4).
  // Index 1 covers bits 2 and 3 of byte 0, so clearing it turns 0xFF into 0xF3.
  uint8_t a[4] = {0xFF, 0xFF, 0x00, 0x00};
  SxSet2BitValue(a, 1, 0);
  EXPECT_EQ(a[0], 0xF3);
  SxSet2BitValue(a, 9, 2);
  EXPECT_EQ(a[2], 0x08);
  // Index 11 is the top pair of byte 2. The 7 is reduced to 3 and becomes 0xC0, which joins the
  // 0x08 already there, so the neighbour at index 9 survives.
  SxSet2BitValue(a, 11, 7);  // value & 3
  EXPECT_EQ(a[2], 0xC8);
  EXPECT_EQ(SxGet2BitValue(a, 0), 3);
  EXPECT_EQ(SxGet2BitValue(a, 1), 0);
  EXPECT_EQ(SxGet2BitValue(a, 9), 2);
  EXPECT_EQ(SxGet2BitValue(a, 11), 3);
  EXPECT_EQ(SxGet2BitValue(a, 15), 0);
  EXPECT_EQ(SxGet2BitValue(nullptr, 3), 0);
  SxSet2BitValue(nullptr, 3, 1);
}

}  // namespace
