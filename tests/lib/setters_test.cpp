// The configuration setters and getters of the interface: their rules, the
// copies they hand to the matcher and the sensor access, the size table of
// the image size setter, and the clamps with their warnings.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "FpSensorLib/lib_entries.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg/alg_state.h"
#include "SxCore.h"
#include "lib_kit.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

// The matcher's and extractor's copies are program-wide: each test puts
// them back so that other tests see them as they were.
class SettersTest : public lib_test {
 protected:
  // The globals are copied before make_config, make_spi and CreateSensorInstance run, so whatever
  // these calls or the test body change in them is put back by TearDown. A new test that alters
  // another program-wide value has to add it both here and there.
  void SetUp() override {
    lib_test::SetUp();
    saved_sensor_ = gSensorInfor;
    saved_alg_ = gAlgInfor;
    saved_kp_ = SxKpNumGet();
    saved_type_ = SxSensorTypeGet();
    saved_count_ = g_slideEnrollGetImageCnt;
    make_config(80, 64);
    make_spi(2);
    // A fatal failure in SetUp makes gtest skip the test body, so no test goes on without a sensor
    // instance; TearDown still runs and restores the copies.
    ASSERT_NE(CreateSensorInstance(), nullptr);
  }
  // Mirrors SetUp in reverse: the saved values go back first, the base fixture is torn down last.
  // The key point count and the sensor type are read and written through the extractor's own
  // accessors, not as fields.
  void TearDown() override {
    gSensorInfor = saved_sensor_;
    gAlgInfor = saved_alg_;
    SxKpNumSet(saved_kp_);
    SxSetSensorType(saved_type_);
    g_slideEnrollGetImageCnt = saved_count_;
    lib_test::TearDown();
  }
  // Looks the pointer up anew on each call, so it follows a replaced record. It must not be used
  // once g_zarvoConfigInfo is null, which is why the last test of this group compares the pointer
  // itself.
  ST_ZarvoConfigInfo& cfg() { return *g_zarvoConfigInfo; }

 private:
  // Both structures are saved whole, by value, so a test may change fields of them without listing
  // which ones.
  ST_SensorInfor saved_sensor_{};
  ST_AlgInfor saved_alg_{};
  uint16_t saved_kp_ = 0;
  uint16_t saved_type_ = 0;
  uint8_t saved_count_ = 0;
};

// Byte setters that store their value unchanged and forward nothing or
// forward it to one matcher field.
struct byte_setter_case {
  // Goes into the trace of a failing row; without it a failure would show just the loop's line.
  const char* name;
  // Fits setters that take one byte and return nothing. Those with a result, a wider value or
  // several arguments are tested one by one below.
  void (*set)(uint8_t);
  // Pointer to the member that must hold the value, applied to the live record with cfg().*field,
  // so one loop can check fields of different names.
  uint8_t ST_ZarvoConfigInfo::*field;
  uint8_t ST_SensorInfor::*matcher;  // nullptr: nothing forwarded there
};

// Runs each setter of the table with two values and compares the record and, where a row names
// one, the matcher's field. A new plain byte setter needs just one more row here.
TEST_F(SettersTest, ByteSettersStoreTheirValueAndForwardIt) {
  // A nullptr in the last column means that this table checks no forwarding, not that there is
  // none: EnrollMaxTpl also reaches the matcher's enrollMaxTplCount, which the next test checks.
  const byte_setter_case cases[] = {
      {"EnrollMaxTpl", zarvo_SetEnrollMaxTpl, &ST_ZarvoConfigInfo::EnrollMaxTpl, nullptr},
      {"ImageQualityScore", zarvo_SetImageQualityScore, &ST_ZarvoConfigInfo::ImageQualityScore, nullptr},
      {"ImageVerifyQualityScore", zarvo_SetImageVerifyQualityScore, &ST_ZarvoConfigInfo::ImageVerifyQualityScore,
       nullptr},
      {"EnrollmentDuplicateCheckEn", zarvo_EnrollmentDuplicateCheckEn, &ST_ZarvoConfigInfo::EnrollmentDuplicateCheckEn,
       nullptr},
      {"EnrollNonFingerDetect", zarvo_EnrollNonFingerDetect, &ST_ZarvoConfigInfo::EnrollNonFingerDetect, nullptr},
      {"IdentifyNonFingerDetect", zarvo_IdentifyNonFingerDetect, &ST_ZarvoConfigInfo::IdentifyNonFingerDetect,
       nullptr},
      {"VerifyQuicklyEn", zarvo_VerifyQuicklyEn, &ST_ZarvoConfigInfo::VerifyQuicklyEn, nullptr},
      {"SpaEn", zarvo_SpaEn, &ST_ZarvoConfigInfo::SpaEn, &ST_SensorInfor::spaEn},
      {"FilterEnhanceEn", zarvo_FilterEnhanceEn, &ST_ZarvoConfigInfo::FilterEnhanceEn, nullptr},
      {"ForceIdentifyEnable", zarvo_SetForceIdentifyEnable, &ST_ZarvoConfigInfo::ForceIdentifyEnable, nullptr},
      {"SmallAreaImageUpdateEn", zarvo_SetSmallAreaImageUpdateEn, &ST_ZarvoConfigInfo::SmallAreaImageUpdateEn,
       nullptr},
      {"AbnormalImgDetectMode", zarvo_SetAbnormalImgDetectMode, &ST_ZarvoConfigInfo::AbnormalImgDetectMode, nullptr},
      {"ImageNoiseFilter", zarvo_SetImageNoiseFilter, &ST_ZarvoConfigInfo::ImageNoiseFilter, nullptr},
      {"ImageSaveEn", zarvo_SetImageSaveEn, &ST_ZarvoConfigInfo::ImageSaveEn, nullptr},
      {"ImproveFeatureEn", zarvo_SetImproveFeatureEn, &ST_ZarvoConfigInfo::ImproveFeatureEn, nullptr},
      {"NormalImageRescanCnt", zarvo_SetNormalImageRescanCnt, &ST_ZarvoConfigInfo::NormalImageRescanCnt, nullptr},
      {"OneSlideEnrollMaxTpls", zarvo_SetOneSlideEnrollMaxTpls, &ST_ZarvoConfigInfo::OneSlideEnrollMaxTpls, nullptr},
      {"SlideEnrollArealapThreshold", zarvo_SetSlideEnrollArealapThreshold,
       &ST_ZarvoConfigInfo::SlideEnrollArealapThreshold, nullptr},
      {"SlideEnrollSpeedThreshold", zarvo_SetSlideEnrollSpeedThreshold, &ST_ZarvoConfigInfo::SlideEnrollSpeedThreshold,
       nullptr},
      {"SlideVerifySpeedThreshold", zarvo_SetSlideVerifySpeedThreshold, &ST_ZarvoConfigInfo::SlideVerifySpeedThreshold,
       nullptr},
      {"IgnoreSlideSpeedEn", zarvo_SetIgnoreSlideSpeedEn, &ST_ZarvoConfigInfo::IgnoreSlideSpeedEn, nullptr},
      {"ImageRepeatMode", zarvo_SetImageRepeatMode, &ST_ZarvoConfigInfo::image_repeat_mode, nullptr},
      {"ConfigReserved2", zarvo_SetConfigReserved2, &ST_ZarvoConfigInfo::ConfigReserved2, nullptr},
      {"AlgoMode", zarvo_SetAlgoMode, &ST_ZarvoConfigInfo::AlgoMode, &ST_SensorInfor::algoMode},
      {"BadPixBitRef", zarvo_SetBadPixBitRef, &ST_ZarvoConfigInfo::BadPixBitRef, &ST_SensorInfor::badPixBitRef},
      {"MultiAreaMatchEn", zarvo_SetMultiAreaMatchEn, &ST_ZarvoConfigInfo::MultiAreaMatchEn,
       &ST_SensorInfor::multiAreaMatchEn},
      {"TemplateBuffEn", zarvo_SetTemplateBuffEn, &ST_ZarvoConfigInfo::TemplateBuffEn, &ST_SensorInfor::templateBuffEn},
      {"UpdateTemplateOutsideEn", zarvo_UpdateTemplateOutsideEn, &ST_ZarvoConfigInfo::UpdateTemplateOutsideEn,
       &ST_SensorInfor::updateTemplateOutsideEn},
      {"ImageStretchEn", zarvo_SetImageStretchEn, &ST_ZarvoConfigInfo::ImageStretchEn, &ST_SensorInfor::imageStretchEn},
      {"BinImageEnhance", zarvo_SetBinImageEnhance, &ST_ZarvoConfigInfo::BinImageEnhance,
       &ST_SensorInfor::binImageEnhance},
      {"ClassifierOn", zarvo_SetClassifierOn, &ST_ZarvoConfigInfo::ClassifierOn, &ST_SensorInfor::classifierOn},
      {"NegativeTemplateBuffEn", zarvo_SetNegativeTemplateBuffEn, &ST_ZarvoConfigInfo::NegativeTemplateBuffEn,
       &ST_SensorInfor::negativeTemplateBuffEn},
      {"MulTemplateCrossCheckEn", zarvo_SetMulTemplateCrossCheckEn, &ST_ZarvoConfigInfo::MulTemplateCrossCheckEn,
       &ST_SensorInfor::mulTemplateCrossCheckEn},
      {"AdjustMatchEn", zarvo_SetAdjustMatchEn, &ST_ZarvoConfigInfo::AdjustMatchEn, &ST_SensorInfor::adjustMatchEn},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The pair catches a setter that does nothing, whatever the field held before. The 3 also
    // shows that on/off switches keep the byte as passed and do not turn it into 1.
    for (uint8_t v : {uint8_t{3}, uint8_t{0}}) {
      c.set(v);
      EXPECT_EQ(cfg().*c.field, v);
      if (c.matcher != nullptr) {
        EXPECT_EQ(gSensorInfor.*c.matcher, v);
      }
    }
  }
}

// Values above 255 reveal a field or parameter cut to a byte: 300 would come back as 44.
// Neighbouring setters get different numbers, so a value stored in the wrong field is noticed too.
TEST_F(SettersTest, WiderFieldsAndGroupsStoreEveryValue) {
  EXPECT_EQ(zarvo_SetImageValidCondScale(300), 0);
  EXPECT_EQ(cfg().ImageValidCondScale, 300);
  EXPECT_EQ(zarvo_SetImageVerifyValidCondScale(301), 0);
  EXPECT_EQ(cfg().ImageVerifyValidCondScale, 301);
  EXPECT_EQ(zarvo_SetImagePhyAreaThr(302), 0);
  EXPECT_EQ(cfg().ImagePhyAreaThr, 302);
  EXPECT_EQ(zarvo_SetNormalImageAreaThr(303), 0);
  EXPECT_EQ(cfg().NormalImageAreaThr, 303);
  EXPECT_EQ(zarvo_SetImageVerifyPhyAreaThr(304), 0);
  EXPECT_EQ(cfg().ImageVerifyPhyAreaThr, 304);
  // A negative value shows that this threshold stays signed all the way into the record.
  EXPECT_EQ(zarvo_SetImageWetPrcentThr(-7), 0);
  EXPECT_EQ(cfg().ImageWetPrcentThr, -7);
  zarvo_SetImageWetCondThr(305);
  EXPECT_EQ(cfg().ImageWetCondThr, 305);
  // 0x20001 needs more than 16 bits; cut to 16 it would read 1, which looks like a plain "on".
  zarvo_SetEnrollmentTipsEn(0x20001);
  EXPECT_EQ(cfg().EnrollmentTipsEn, 0x20001);
  // Each argument probes its own type: -3 needs a signed minimum, and 70000 would shrink to 4464
  // in 16 bits.
  zarvo_SetEnrollmentTipsParameter(-3, 70000, 2, 9);
  EXPECT_EQ(cfg().EnrollmentTipsMinArea, -3);
  EXPECT_EQ(cfg().EnrollmentTipsMaxArea, 70000u);
  EXPECT_EQ(cfg().EnrollmentTipsMode, 2);
  EXPECT_EQ(cfg().EnrollmentTipsDeltaAngle, 9);
  zarvo_SetDirtyParameter(1, 20, 0x1FF);
  EXPECT_EQ(cfg().DirtyParameter[0], 1);
  EXPECT_EQ(cfg().DirtyParameter[1], 20);
  EXPECT_EQ(cfg().DirtyParameter[2], 0xFF);  // only the low byte
  zarvo_SetCoverAreaScale(0.55f);
  EXPECT_EQ(cfg().CoverAreaScale, 0.55f);
  EXPECT_EQ(zarvo_SetMcuInterrupMode(1), 0);
  EXPECT_EQ(cfg().McuInterrupMode, 1);
  zarvo_SetNoneFingerLevel(1, 6);
  EXPECT_EQ(cfg().NoneFingerLevel[0], 1);
  EXPECT_EQ(cfg().NoneFingerLevel[1], 6);
  zarvo_SetFpAlgMaxTpl(96);
  EXPECT_EQ(cfg().FpAlgMaxTpl, 96);
  EXPECT_EQ(gSensorInfor.alg_max_tpl_count, 96);
  // The table test checks the stored field of this setter; here it is the matcher's copy, whose
  // name differs from that of the record's field.
  zarvo_SetEnrollMaxTpl(20);
  EXPECT_EQ(gSensorInfor.enrollMaxTplCount, 20);
  zarvo_SetAlgFarLevel(17);
  EXPECT_EQ(cfg().AlgFarLevel, 17);
  EXPECT_EQ(gSensorInfor.algVerifyFarLevel, 17);
  zarvo_SetUpdateTemplateFarLevel(18);
  EXPECT_EQ(cfg().UpdateTemplateFarLevel, 18);
  EXPECT_EQ(gSensorInfor.updateFarLevel, 18);
  // The module type goes to the quality calculator only.
  zarvo_SetModuleType(3);
  // The record keeps its earlier 0, so the 3 passed above must not turn up in it.
  EXPECT_EQ(cfg().ModuleType, 0);
}

// Each clamp is tried with a value it must accept and one beyond its limit, and for the two
// detection setters the log must stay silent in the first case and warn in the second.
TEST_F(SettersTest, ClampsReplaceOutOfRangeValuesWithAWarning) {
  lib_log_capture cap(2);
  zarvo_SetNonFingerDetectVer(1);
  EXPECT_EQ(cfg().NonFingerDetectVer, 1);
  EXPECT_TRUE(cap.texts().empty());
  zarvo_SetNonFingerDetectVer(5);
  EXPECT_EQ(cfg().NonFingerDetectVer, 1);
  EXPECT_EQ(gSensorInfor.nonFingerDetectVer, 1);
  EXPECT_EQ(cap.texts(), std::vector<std::string>{"zarvo_SetNonFingerDetectVer...err: ver > 1, set ver = 1"});

  zarvo_SetTrueFalseFingerDetect(2);
  EXPECT_EQ(cfg().TrueFalseFingerDetect, 2);
  // texts() hands out the lines gathered since its last call: the warning read above is gone, so
  // an empty result here means that the accepted value 2 logged nothing new.
  EXPECT_TRUE(cap.texts().empty());
  zarvo_SetTrueFalseFingerDetect(7);
  EXPECT_EQ(cfg().TrueFalseFingerDetect, 2);
  EXPECT_EQ(gSensorInfor.trueFalseFingerDetect, 2);
  EXPECT_EQ(cap.texts().size(), 1u);

  // The limit of 100 is tested from both sides. 250 still fits in a byte, so it is the setter and
  // not the cast that brings it down to 100.
  for (auto [in, out] : {std::pair{99, 99}, {100, 100}, {250, 100}, {0, 0}}) {
    zarvo_SetRescanOverlapAreaThreshold(static_cast<uint8_t>(in));
    EXPECT_EQ(cfg().RescanOverlapAreaThreshold, out) << in;
  }
  zarvo_SetImageEnhance(5);
  EXPECT_EQ(cfg().ImageEnhance, 1);
  zarvo_SetImageEnhance(0);
  EXPECT_EQ(cfg().ImageEnhance, 0);
  // Of the three arguments the first alone is limited, 3 becoming 1; the 7 and the 9 are stored as
  // passed.
  zarvo_SetImageContrastEnhance(3, 7, 9);
  EXPECT_EQ(cfg().ImageContrastEnhance[0], 1);
  EXPECT_EQ(cfg().ImageContrastEnhance[1], 7);
  EXPECT_EQ(cfg().ImageContrastEnhance[2], 9);
}

TEST_F(SettersTest, AreaScalesKeepTheScaleAndItsTruncatedPercentage) {
  const struct {
    float scale;
    // The 90 for 0.9f depends on float arithmetic. The float lies slightly below 0.9; its product
    // with 100 rounds to 90 in float, whereas a product in double stays just under 90 and would be
    // cut to 89. The same holds for 0.7f.
    uint16_t percent;
  } cases[] = {{0.9f, 90}, {0.7f, 70}, {0.3f, 30}, {0.8f, 80}, {0.0f, 0}, {1.0f, 100}, {0.456f, 45},
               // Values no plain conversion could take come out at the ends of the field.
               {-0.5f, 0}, {std::numeric_limits<float>::quiet_NaN(), 0}, {1e9f, 65535}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.scale);
    EXPECT_EQ(zarvo_SetImageValidAreaScale(c.scale), 0);
    EXPECT_EQ(cfg().ImageValidAreaPercent, c.percent);
    EXPECT_EQ(zarvo_SetImageVerifyValidAreaScale(c.scale), 0);
    EXPECT_EQ(cfg().ImageVerifyValidAreaPercent, c.percent);
    // NaN is unequal to itself, so comparing the stored scale would fail even when it was stored
    // correctly; for NaN the percentage is the one thing checked.
    if (!std::isnan(c.scale)) {
      EXPECT_EQ(cfg().ImageValidAreaScale, c.scale);
      EXPECT_EQ(cfg().ImageVerifyValidAreaScale, c.scale);
    }
  }
}

// One call with a size has to update the record, the matcher, the SPI object, the sensor instance
// and the extractor's thresholds. The table gives the thresholds per size; swapped sides such as
// 64 x 80 and 80 x 64 share their settings.
TEST_F(SettersTest, ImageSizePicksTheExtractorSettingsOfItsRow) {
  const struct {
    uint32_t cols, rows;
    float contrast;  // as passed; the matcher keeps only 0.001 < c < 0.2
    int curvature;   // as passed; kept only in 11..29
    int key_points;
    // Set for the sizes that log their dimensions. In this table these rows also share contrast
    // 0.01, curvature 10 and 160 key points.
    bool info_line;
  } cases[] = {
      {96, 96, 0.08f, 10, 160, false},   {64, 80, 0.02f, 15, 160, false},  {80, 64, 0.02f, 15, 160, false},
      {64, 64, 0.02f, 15, 160, false},   {56, 56, 0.02f, 20, 160, false},  {52, 52, 0.01f, 20, 160, false},
      {50, 50, 0.01f, 20, 160, false},   {64, 128, 0.02f, 15, 160, false}, {128, 64, 0.02f, 15, 160, false},
      {40, 120, 0.01f, 10, 160, true},   {128, 128, 0.01f, 10, 160, true}, {36, 48, 0.01f, 10, 160, true},
      {88, 88, 0.02f, 15, 160, false},   {134, 80, 0.02f, 15, 200, false}, {80, 134, 0.02f, 15, 200, false},
      {80, 120, 0.02f, 15, 200, false},  {120, 80, 0.02f, 15, 200, false}, {40, 196, 0.04f, 15, 200, false},
      {160, 160, 0.04f, 15, 200, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cols << " x " << c.rows);
    gAlgInfor.contrThr = 0.15f;  // marks: a refused value leaves these
    gAlgInfor.curvThr = 17;
    // A fresh capture per row, opened before the call, so a line logged for one size cannot count
    // for the next.
    lib_log_capture cap(2, 3);
    zarvo_SetFpSensorColsRows(c.cols, c.rows);
    EXPECT_EQ(cfg().cols, c.cols);
    EXPECT_EQ(cfg().rows, c.rows);
    EXPECT_EQ(gSensorInfor.width, static_cast<int32_t>(c.cols));
    EXPECT_EQ(gSensorInfor.height, static_cast<int32_t>(c.rows));
    // The SPI object and the sensor instance hold the size in bytes. The largest side in the table
    // is 196, so the casts lose nothing here; a row with a side above 255 would be compared by its
    // low byte only.
    EXPECT_EQ(sxSpiObj->raw_cols, static_cast<uint8_t>(c.cols));
    EXPECT_EQ(sxSpiObj->raw_rows, static_cast<uint8_t>(c.rows));
    EXPECT_EQ(g_sensorInstance->cols, static_cast<uint8_t>(c.cols));
    EXPECT_EQ(g_sensorInstance->rows, static_cast<uint8_t>(c.rows));
    EXPECT_EQ(gAlgInfor.contrThr, c.contrast);  // every row's contrast is in range
    // A curvature of 10 lies below the accepted 11 and is refused, so for 96 x 96 and the rows
    // with the info line the mark 17 must still be there.
    EXPECT_EQ(gAlgInfor.curvThr, c.curvature >= 11 ? c.curvature : 17);
    EXPECT_EQ(gSensorInfor.maxFeatureNum, c.key_points);
    // The key point count is kept twice, in the matcher's structure and in the extractor, and both
    // must agree.
    EXPECT_EQ(SxKpNumGet(), c.key_points);
    const auto texts = cap.texts();
    if (c.info_line) {
      ASSERT_EQ(texts.size(), 1u);
      EXPECT_EQ(texts[0], "Image size: " + std::to_string(c.cols) + " x " + std::to_string(c.rows) + "\n");
    } else {
      EXPECT_TRUE(texts.empty());
    }
  }
  // The small-sensor flag of the matcher follows the size.
  zarvo_SetFpSensorColsRows(56, 56);
  EXPECT_EQ(gSensorInfor.smallSensor, 1);
  // Going back to a larger size shows that the flag is recomputed on each call and not merely set
  // once.
  zarvo_SetFpSensorColsRows(80, 64);
  EXPECT_EQ(gSensorInfor.smallSensor, 0);
}

// Follows values beyond the record into the objects that use them: the SPI object, the slide
// enroll instance, the sensor instance and the matcher. All of these must exist, so it relies on
// the fixture's setup.
TEST_F(SettersTest, SensorAccessValuesReachTheirInstances) {
  zarvo_IcInfoSwitch(ZARVO_SENSOR_MX4164);
  EXPECT_EQ(sxSpiObj->icinfo, 9);
  // The type is also handed to the extractor, which is why the fixture saves and restores it.
  EXPECT_EQ(SxSensorTypeGet(), 9);
  zarvo_SetTransferBytesMax(7752);
  EXPECT_EQ(sxSpiObj->TransferBytesMax, 7752u);
  zarvo_SetImageRescanCnt(4);
  EXPECT_EQ(cfg().ImageRescanCnt, 4);
  EXPECT_EQ(g_slideEnrollInstance->identify_image_cnt, 4);
  zarvo_SetSlideEnrollEn(6);
  EXPECT_EQ(cfg().SlideEnrollEn, 6);
  EXPECT_EQ(g_slideEnrollInstance->slide_enroll_en, 6);
  zarvo_SetSlideOption(2);
  EXPECT_EQ(cfg().SlideOption, 2);
  EXPECT_EQ(g_slideEnrollInstance->slide_option, 2);
  // This count lands in a program-wide variable as well as in the instance; the fixture saves the
  // variable for that reason.
  zarvo_SetSlideEnrollGetImageCnt(7);
  EXPECT_EQ(g_slideEnrollGetImageCnt, 7);
  EXPECT_EQ(g_slideEnrollInstance->enroll_image_cnt, 7);
  // The threshold arrives as passed, 15 * 15 + 1 = 226: the setter takes no square root.
  zarvo_InitStandardDeviationThr(15 * 15 + 1);
  EXPECT_EQ(g_slideEnrollInstance->standard_deviation_thr, 226u);
  zarvo_SetSlideStopFrameCnt(5);
  EXPECT_EQ(g_slideEnrollInstance->stop_frame_cnt, 5);
  zarvo_SetImageAdjust(4);
  EXPECT_EQ(sxSpiObj->image_adjust, 4);
  zarvo_SetSensorReserved1(6);
  // The numbers in the names do not match: the first reserved value also goes to the SPI object's
  // reserved_flag2, while reserved_flag1 has a setter of its own below.
  EXPECT_EQ(g_sensorInstance->reserved1, 6);
  EXPECT_EQ(sxSpiObj->reserved_flag2, 6);
  zarvo_SetSensorReserved2(8);
  EXPECT_EQ(g_sensorInstance->reserved2, 8);
  zarvo_SetSpiReservedFlag1(0);
  EXPECT_EQ(sxSpiObj->reserved_flag1, 0);
  // Sensor types without MCU handshake take the bit depth at once.
  sxSpiObj->icinfo = ZARVO_SENSOR_MX4132;
  // For a type that checks the MCU first, a busy answer leaves the SPI object's bit depth
  // unchanged. The type chosen above has no such check, so both copies can be compared without an
  // SPI answer.
  zarvo_SetImageBit(2);
  EXPECT_EQ(cfg().ImageBit, 2);
  EXPECT_EQ(sxSpiObj->imagebit, 2u);
  // Template-update settings without a field.
  zarvo_SetUpdateTemplateThreshold(60);
  EXPECT_EQ(gSensorInfor.updateTemplateThreshold, 60);
  zarvo_SetUpdateTemplateAreaThreshold(15);
  EXPECT_EQ(gSensorInfor.updateTemplateAreaThreshold, 15);
  zarvo_SetImprovedLevel(15);
  EXPECT_EQ(gSensorInfor.improvedLevel, 15);
  // Cleared first so that the 1 expected below can only come from the call.
  gSensorInfor.improvedFrrEn = 0;
  zarvo_SetImprovedFrrEn(0);  // the value plays no part
  EXPECT_EQ(gSensorInfor.improvedFrrEn, 1);
}

TEST_F(SettersTest, GettersAndFixedAnswers) {
  EXPECT_EQ(zarvo_GetLibType(), 160);
  EXPECT_EQ(zarvo_GetFpImageByType(2, nullptr), 255);
  EXPECT_EQ(slots.capture_args.size(), 0u);
  char text[48];
  // Filling the buffer with a visible byte makes a write beyond the string's end detectable.
  std::memset(text, 'x', sizeof text);
  zarvo_GetFpClassifyVersion(text);
  EXPECT_STREQ(text, "Zarvo ALG fp_classify v1.1.8.89 Alpha");
  // The text has 37 characters, so its terminator sits at index 37 and index 38 is the first byte
  // that must stay untouched.
  EXPECT_EQ(text[38], 'x');

  // A sensor type without MCU: finger on, the capture kinds through the get-image slot.
  sxSpiObj->icinfo = ZARVO_SENSOR_MX4132;
  // Reset so that the 1 read afterwards is known to come from this detection; the result 0 stands
  // for a finger on the sensor.
  g_fingerDetectFlag = 0;
  EXPECT_EQ(zarvo_FingerDetect(), 0);
  EXPECT_EQ(g_fingerDetectFlag, 1);
  plug_capture();
  plug_spi();
  // The stub answers its captures in this order, success first and then -5.
  slots.capture_results = {0, -5};
  bytes image(96 * 96);
  EXPECT_EQ(zarvo_GetFpImageByType(1, image.data()), 0);
  EXPECT_EQ(zarvo_GetFpImageByType(9, image.data()), 251);  // -5 as a byte
  // Kinds 1 and 9 both reach the slot with argument 0, so the kind itself is not passed on.
  EXPECT_EQ(slots.capture_args, (std::vector<int>{0, 0}));
  zarvo_SaveImage(image.data());
  // Two captures and one explicit save leave one image, so capturing does not add to the saved
  // list by itself.
  EXPECT_EQ(zarvo_GetSensorImageNum(), 1);
}

// Without a record a setter must skip its store and return normally. The sample includes setters
// that write one field, several array elements, or a scale with its percentage.
TEST_F(SettersTest, SettersWithoutARecordTouchNothing) {
  // Freeing alone would leave the global pointing at released memory; it is set to null next
  // because null is what the setters are tested against.
  SxFree(g_zarvoConfigInfo);
  g_zarvoConfigInfo = nullptr;
  zarvo_SetImageQualityScore(9);
  zarvo_SetImageContrastEnhance(1, 2, 3);
  zarvo_SetDirtyParameter(1, 2, 3);
  zarvo_SetNoneFingerLevel(1, 2);
  // The result is still 0, so a caller cannot tell from it that nothing was stored.
  EXPECT_EQ(zarvo_SetImageValidAreaScale(0.5f), 0);
  // The matcher still takes its copy.
  zarvo_SetAlgFarLevel(12);
  EXPECT_EQ(gSensorInfor.algVerifyFarLevel, 12);
  // None of the setters may create a record on its own.
  EXPECT_EQ(g_zarvoConfigInfo, nullptr);
}

}  // namespace
