// Configuration setters, forwarders, result getters and resets, versions.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "alg_kit.h"

namespace {

using algtest::alg_test;
using AccessorTest = alg_test;

// One-byte setters: the byte stored unchanged in its field.
struct byte_setter {
  const char* name;
  void (*set)(uint8_t);
  // A pointer to member lets one loop both read the field and work out where it lies in the block,
  // without naming it.
  uint8_t ST_SensorInfor::*field;
};

// Each row must pair a setter with the field it writes. The member type admits uint8_t fields
// only, so the wider setters are tested by hand further down.
const byte_setter kByteSetters[] = {
    {"SpaEn", SxSetSpaEn, &ST_SensorInfor::spaEn},
    {"UpdateTemplateOutsideEn", SxSetUpdateTemplateOutsideEn, &ST_SensorInfor::updateTemplateOutsideEn},
    {"ImprovedLevel", SxSetImprovedLevel, &ST_SensorInfor::improvedLevel},
    {"TemplateBuffEn", SxSetTemplateBuffEn, &ST_SensorInfor::templateBuffEn},
    {"BadPixBitRef", SxSetBadPixBitRef, &ST_SensorInfor::badPixBitRef},
    {"MultiAreaMatchEn", SxSetMultiAreaMatchEn, &ST_SensorInfor::multiAreaMatchEn},
    {"BinImageEnhance", SxSetBinImageEnhance, &ST_SensorInfor::binImageEnhance},
    {"NonFingerDetectVer", SxSetNonFingerDetectVer, &ST_SensorInfor::nonFingerDetectVer},
    {"TrueFalseFingerDetect", SxSetTrueFalseFingerDetect, &ST_SensorInfor::trueFalseFingerDetect},
    {"ImageStretchEn", SxSetImageStretchEn, &ST_SensorInfor::imageStretchEn},
    {"ClassifierOn", SxSetClassifierOn, &ST_SensorInfor::classifierOn},
    {"NegativeTemplateBuffEn", SxSetNegativeTemplateBuffEn, &ST_SensorInfor::negativeTemplateBuffEn},
    {"MulTemplateCrossCheckEn", SxSetMulTemplateCrossCheckEn, &ST_SensorInfor::mulTemplateCrossCheckEn},
    {"AdjustMatchEn", SxSetAdjustMatchEn, &ST_SensorInfor::adjustMatchEn},
};

// Bytes of the parameter block, with the field at [from, from + n) blanked.
std::vector<uint8_t> block_bytes_except(size_t from, size_t n) {
  // Snapshots the live global and zeroes the chosen bytes, so two snapshots are equal exactly when
  // everything outside the field is unchanged. The range is not checked: from + n must stay within
  // the size of the block.
  std::vector<uint8_t> b(sizeof gSensorInfor);
  std::memcpy(b.data(), &gSensorInfor, b.size());
  for (size_t i = from; i < from + n; ++i) b[i] = 0;
  return b;
}

// Takes the distance between the field's address and the start of the live global, because
// offsetof cannot be given a member pointer held in a variable.
size_t offset_of(uint8_t ST_SensorInfor::*field) {
  return static_cast<size_t>(reinterpret_cast<const uint8_t*>(&(gSensorInfor.*field)) -
                             reinterpret_cast<const uint8_t*>(&gSensorInfor));
}

TEST_F(AccessorTest, ByteSettersStoreTheByteInTheirFieldOnly) {
  for (const byte_setter& s : kByteSetters) {
    SCOPED_TRACE(s.name);
    const size_t at = offset_of(s.field);
    // Taken before the first call. Since the field itself is blanked, one snapshot serves all five
    // values.
    const auto before = block_bytes_except(at, 1);
    // 2, 0xA5 and 255 would expose a setter that reduces its argument to 0 or 1 or clamps it.
    for (uint8_t v : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{0xA5}, uint8_t{255}}) {
      s.set(v);
      EXPECT_EQ(gSensorInfor.*s.field, v);
    }
    // Compared once, after the fifth call: a neighbouring byte left changed by then fails here.
    EXPECT_EQ(block_bytes_except(at, 1), before);
  }
}

// The values are picked for what the fields must hold: -3 has to come back as -3, and 0xBEEF needs
// all 16 bits.
TEST_F(AccessorTest, WiderSettersTruncateToTheirField) {
  SxSetEnrollMaxTplCount(12);
  EXPECT_EQ(gSensorInfor.enrollMaxTplCount, 12);
  SxSetAlgMaxTplCount(-3);
  EXPECT_EQ(gSensorInfor.alg_max_tpl_count, -3);
  SxSetUpdateTemplateThreshold(0xBEEF);
  EXPECT_EQ(gSensorInfor.updateTemplateThreshold, 0xBEEF);
  SxSetUpdateTemplateAreaThreshold(7);
  EXPECT_EQ(gSensorInfor.updateTemplateAreaThreshold, 7);
  // Takes no argument, so this call can only switch the field on.
  SxSetImprovedFrrEn();
  EXPECT_EQ(gSensorInfor.improvedFrrEn, 1);
}

TEST_F(AccessorTest, AlgoModeAboveFourIsOne) {
  // 4 is the last mode kept and 5 the first replaced by 1. The last row needs an unsigned
  // comparison: read as a signed -1 it would pass for a value below 5 and be stored as 255.
  const std::pair<unsigned, uint8_t> cases[] = {{0, 0}, {3, 3}, {4, 4}, {5, 1}, {255, 1}, {0xFFFFFFFFu, 1}};
  for (auto [in, out] : cases) {
    SxSetAlgoMode(in);
    EXPECT_EQ(gSensorInfor.algoMode, out) << in;
  }
}

TEST_F(AccessorTest, ForeignBodySwitchIsZeroOrOne) {
  // 256 has a zero low byte, so the test for non-zero must see the whole int; narrowing first
  // would give 0 instead of 1.
  const std::pair<int, uint8_t> cases[] = {{0, 0}, {1, 1}, {2, 1}, {-1, 1}, {256, 1}};
  for (auto [in, out] : cases) {
    SxSetForeignBodyAttackSwitch(in);
    EXPECT_EQ(gSensorInfor.foreignBodyAttackSwitch, out) << in;
  }
}

TEST_F(AccessorTest, SensorSizeAndTheSmallSensorFlag) {
  struct size_case {
    int cols, rows;
    uint8_t small;
  };
  // The flag is no "smaller than" test: 48 x 48 gives 0 while 50, 52 and 56 squared give 1. 56 x
  // 52 and 50 x 56 show that two listed sides are not enough unless they are equal.
  const size_case cases[] = {{56, 56, 1}, {52, 52, 1}, {50, 50, 1}, {56, 52, 0},
                             {64, 80, 0}, {96, 96, 0}, {48, 48, 0}, {50, 56, 0}};
  for (const size_case& c : cases) {
    SxSetSensorColsRows(c.cols, c.rows);
    EXPECT_EQ(gSensorInfor.width, c.cols);
    EXPECT_EQ(gSensorInfor.height, c.rows);
    EXPECT_EQ(gSensorInfor.smallSensor, c.small) << c.cols << " x " << c.rows;
  }
}

TEST_F(AccessorTest, ContrastAndCurvatureThresholdsWithinTheirRanges) {
  struct thr_case {
    float contr;
    int curv;
    bool contrStored, curvStored;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Both ranges exclude their ends: contrast 0.001 and 0.2 are refused but 0.0011 and 0.1999
  // stored, curvature 10 and 30 refused but 11 and 29 stored. NaN must be refused too, although
  // every ordered comparison with it is false.
  const thr_case cases[] = {
      {0.08f, 10, true, false},   // the 96 x 96 pair
      {0.2f, 29, false, true},    {0.001f, 30, false, false}, {0.0011f, 11, true, true},
      {0.1999f, 12, true, true},  {nan, 20, false, true},     {-0.05f, 28, false, true},
      {0.05f, -15, true, false},
  };
  for (const thr_case& c : cases) {
    // Known values go in before each row, so a refused argument shows as 0.02 or 15 and not as a
    // leftover of the row before. The arguments are judged separately: the first row stores 0.08
    // and leaves the curvature at 15.
    gAlgInfor.contrThr = 0.02f;
    gAlgInfor.curvThr = 15;
    SxSetContrCurvThr(c.contr, c.curv);
    if (c.contrStored)
      EXPECT_EQ(gAlgInfor.contrThr, c.contr);
    else
      EXPECT_EQ(gAlgInfor.contrThr, 0.02f) << c.contr;
    EXPECT_EQ(gAlgInfor.curvThr, c.curvStored ? c.curv : 15) << c.curv;
    EXPECT_EQ(gAlgInfor.intvls, 3);
    EXPECT_EQ(gAlgInfor.sigma, 1.6f);
  }
}

TEST_F(AccessorTest, KeyPointCapGoesToBothEvenWhenTheExtractorRefuses) {
  SxSetKpNum(200);
  EXPECT_EQ(gCoreParam.kpNum, 200);
  EXPECT_EQ(gSensorInfor.maxFeatureNum, 200);
  // The extractor refuses 400 and stays at 200 while the matcher's field takes it, so the two caps
  // differ until a value both accept, here 160, brings them together again.
  SxSetKpNum(400);
  EXPECT_EQ(gCoreParam.kpNum, 200);
  EXPECT_EQ(gSensorInfor.maxFeatureNum, 400);
  SxSetKpNum(160);
  EXPECT_EQ(gCoreParam.kpNum, 160);
  EXPECT_EQ(gSensorInfor.maxFeatureNum, 160);
}

TEST_F(AccessorTest, ForwardersReachTheExtractorAndTheQualityCalculator) {
  SxSetSensorType(9);
  EXPECT_EQ(SxSensorTypeGet(), 9);
  SxSetSensorType(12);  // refused by the extractor
  EXPECT_EQ(SxSensorTypeGet(), 9);
  // 7 reads back as 1, whereas the 3 given to the next setter is kept as it is.
  SxSetValidBitRef(7);
  EXPECT_EQ(gCoreParam.validBitRef, 1);
  SxSetCoreBadPixBitRef(3);
  EXPECT_EQ(gCoreParam.badPixBitRef, 3);
  EXPECT_EQ(gSensorInfor.badPixBitRef, 0);  // the matcher's own field has its own setter
  SxSetNonFingerIcType(10);
  EXPECT_EQ(gQualitySensorType, 10);
  SxSetModuleType(2);
  EXPECT_EQ(gQualityModuleType, 2);
}

TEST_F(AccessorTest, NoneFingerLevelThresholdByIndex) {
  // Indexes 9 to 11 run past the table and must give 0.5. That is also the entry at index 4, so
  // the fallback is recognised by the index and not by the value.
  const float table[9] = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f};
  for (unsigned i = 0; i < 12; ++i) {
    SxSetNoneFingerLevel(static_cast<int>(i % 2), i);
    EXPECT_EQ(gNoneFingerLevel, i % 2);
    EXPECT_EQ(gNoneFingerThr, i < 9 ? table[i] : 0.5f) << i;
  }
  // 0x101 must read back as 1, not 257, and the largest unsigned index must take the fallback, not
  // act as -1 into the table.
  SxSetNoneFingerLevel(0x101, 0xFFFFFFFFu);
  EXPECT_EQ(gNoneFingerLevel, 1);
  EXPECT_EQ(gNoneFingerThr, 0.5f);
}

TEST_F(AccessorTest, SmoothByTypeForwardsUnchanged) {
  std::vector<uint8_t> img(6 * 9), a(img.size()), b(img.size());
  // 37 and 251 share no factor, so the 54 pixels all differ and the result is the same on each
  // run.
  for (size_t i = 0; i < img.size(); ++i) img[i] = static_cast<uint8_t>(i * 37 % 251);
  for (int type : {1, 2, 3}) {
    // The direct call is the reference for both return value and output; whether the smoothing
    // itself is right is not judged here.
    EXPECT_EQ(SxImageSmoothByType(img.data(), 6, 9, type, a.data()), SxSmoothByType_u8(img.data(), 6, 9, type, b.data()));
    EXPECT_EQ(a, b) << type;
  }
}

TEST_F(AccessorTest, VerifyScoresAndTheAlternative) {
  // Two different scores, so the value returned tells which of the globals it came from.
  gVerifyScores = 21;
  gVerifyAltScores = 34;
  struct score_case {
    unsigned mode;
    uint32_t sensor;
    int expected;
  };
  // The alternative is returned for mode 4 together with sensor 10; changing either one brings
  // back the ordinary score.
  const score_case cases[] = {{4, 10, 34}, {4, 9, 21}, {1, 10, 21}, {3, 10, 21}};
  for (const score_case& c : cases) {
    SxSetAlgoMode(c.mode);
    SxSensorTypeSet(c.sensor);
    EXPECT_EQ(SxGetVerifyScores(), c.expected) << c.mode << "/" << c.sensor;
  }
  // The reset clears the ordinary score alone; the alternative keeps its 34.
  SxResetVerifyScores();
  EXPECT_EQ(gVerifyScores, 0);
  EXPECT_EQ(gVerifyAltScores, 34);
}

TEST_F(AccessorTest, IdGettersAndTheirResets) {
  gVerifyFingerId = 3;
  gVerifyTemplateId = 17;
  gUpdateTemplateId = 5;
  EXPECT_EQ(SxGetVerifyFingerId(), 3);
  EXPECT_EQ(SxGetVerifyTemplateId(), 17);
  EXPECT_EQ(SxGetUpdateTemplateId(), 5);
  SxResetVerifyFingerId();
  SxResetVerifyTemplateId();
  SxResetUpdateTemplateId();
  EXPECT_EQ(SxGetVerifyFingerId(), 0);  // 0, unlike the other two
  EXPECT_EQ(SxGetVerifyTemplateId(), 255);
  EXPECT_EQ(SxGetUpdateTemplateId(), 255);
}

TEST_F(AccessorTest, TransformOfTheLastVerification) {
  // The elements run from -4.5 to 3.5 in steps of 1. None is zero, so clearing shows in each one,
  // and all are exact in a float.
  for (int i = 0; i < 9; ++i) gVerifyHmatrix.m[i] = static_cast<float>(i) - 4.5f;
  gVerifyHmatrix.angle = 0.75f;
  ST_HMatrix out{};
  EXPECT_EQ(SxGetVerifyHmatrix(&out), 0);
  // Compares the whole struct, so the angle has to be copied along with the nine elements.
  EXPECT_EQ(std::memcmp(&out, &gVerifyHmatrix, sizeof out), 0);
  EXPECT_EQ(SxGetVerifyHmatrix(nullptr), -1);
  SxClearVerifyHmatrix();
  EXPECT_EQ(SxGetVerifyHmatrix(&out), 0);
  for (float v : out.m) EXPECT_EQ(v, 0.0f);
  EXPECT_EQ(out.angle, 0.0f);
}

TEST_F(AccessorTest, ExtremumCounts) {
  gMaxNum = 61;
  gMinNum = 47;
  int mx = 0, mn = 0;
  // The maxima count is the first output. 61 and 47 differ, so swapped outputs would fail.
  SxGetExtremumNum(&mx, &mn);
  EXPECT_EQ(mx, 61);
  EXPECT_EQ(mn, 47);
  SxResetExtremumNum();
  SxGetExtremumNum(&mx, &mn);
  EXPECT_EQ(mx, 0);
  EXPECT_EQ(mn, 0);
}

TEST_F(AccessorTest, FarLevelAndItsThreshold) {
  for (uint8_t l : {uint8_t{0}, uint8_t{6}, uint8_t{15}, uint8_t{28}}) {
    SxSetAlgFarLevel(l);
    // Preset to 99, which is none of the levels tried, so a level the getter left unwritten would
    // show.
    uint8_t level = 99, thr = 99;
    SxGetVerifyFarLevel(&level, &thr);
    EXPECT_EQ(level, l);
    // The level is an index into the table, and the second output is the entry found there.
    EXPECT_EQ(thr, gVerifyFarLevelTable[l]);
    EXPECT_EQ(SxGetAlgFarLevel(), l);
  }
}

TEST_F(AccessorTest, AlgInforCopy) {
  // The braces follow the member order of the struct: intvls, curvThr, sigma, contrThr, as the
  // checks below confirm.
  gAlgInfor = {4, 20, 1.25f, 0.04f};
  ST_AlgInfor out{};
  SxGetAlgInfor(&out);
  EXPECT_EQ(out.intvls, 4);
  EXPECT_EQ(out.curvThr, 20);
  EXPECT_EQ(out.sigma, 1.25f);
  EXPECT_EQ(out.contrThr, 0.04f);
  // Nothing to compare: the call just has to return when given null.
  SxGetAlgInfor(nullptr);
}

TEST_F(AccessorTest, VersionTextsFillExactlyTheirBytes) {
  struct version_case {
    void (*get)(char*);
    const char* text;
    // Counts the terminating zero, so it is the least room a caller must provide.
    size_t bytes;
  };
  const version_case cases[] = {
      {SxGetAlgoCoreVersion, "v1.1.8.89-r4535-qsee_32bit-20211201", 36},
      {SxGetNoneFingerVersion, "v1.1.3.a-trained-gen+real-seed31", 33},
      {SxGetTrueFalseFingerVersion, "v1.1.2.4-r4535-qsee_32bit-20211201", 35},
      {SxGetClassifierVersion, "v1.1.1.5-trained-gen+real-seed31", 33},
  };
  for (const version_case& c : cases) {
    // Eight guard bytes follow the text. A getter that padded its output or copied too much would
    // overwrite some of the '#' marks.
    std::vector<char> buf(c.bytes + 8, '#');
    c.get(buf.data());
    EXPECT_STREQ(buf.data(), c.text);
    EXPECT_EQ(std::strlen(c.text) + 1, c.bytes);
    for (size_t i = c.bytes; i < buf.size(); ++i) EXPECT_EQ(buf[i], '#') << i;
  }
}

TEST_F(AccessorTest, SettersWorkWithoutTheState) {
  // An empty first slot shows that SxInitAlgorithm has not run yet, so the next three calls have
  // only the plain globals to write to.
  EXPECT_EQ(gEnrolledTemplate[0], nullptr);
  SxSetAlgFarLevel(10);
  SxSetKpNum(100);
  SxSetSensorColsRows(52, 52);
  EXPECT_EQ(gSensorInfor.smallSensor, 1);
  ASSERT_EQ(SxInitAlgorithm(), 0);
  SxSetUpdateTemplateFarLevel(12);
  EXPECT_EQ(gSensorInfor.updateFarLevel, 12);
  // The level was set to 10 before the initialisation and must still be the base after it.
  EXPECT_EQ(gAutoMatchLevelInfor.baseVerifyLevel, 10);
}

}  // namespace
