/*
 * Runs yk_algo_do_config against a double of the fingerprint library and compares the settings it
 * ends up with to one expected table per chip. A test picks a chip through the device record,
 * fills g_config as a client would, creates the library and then pushes the configuration. The
 * push checks the library type, forces four values in g_config, applies the chip's table and
 * closes with the sub-template count, the listing and the initialisation. The expected tables
 * build on each other, so a change to the one for 0x4132 or 0x4156 also moves the chips derived
 * from it. The remaining tests cover call order, range limits and the points at which a push
 * stops.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/app_reset.h"
#include "support/log_capture.h"
#include "support/zarvo_double.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/common/config.h"
#include "yk_ta/device/device.h"

namespace {

using settings_t = std::map<std::string, std::vector<double>>;
namespace zd = zarvo_double;

// A client configuration with a distinct value in every field the tables read.
void set_client_config() {
  // Several values differ from the constants of table B, which shows whether a table reads the
  // client or not: debug_info_en is 2 here and arrives as 2 for 0x4132, but as the fixed 1 for
  // 0x4156.
  yk_config_t& c = g_config;
  c.debug_info_en = 2;
  c.statistics_en = 1;
  c.image_dump_en = 1;
  c.transfer_bytes_max = 7752;
  c.enroll_non_finger_detect = 3;
  c.enroll_max_tpl = 0x114;  // the library takes the low byte, 20
  c.alg_max_tpl = 96;
  c.image_valid_area = 55;
  c.image_quality_score = 77;
  c.enroll_tips_check_en = 5;
  // A negative number and one above 16 bits: both must reach the library unnarrowed, as {-40,
  // 70000, 3, 11}.
  c.minArea = -40;
  c.maxArea = 70000;
  c.enroll_tips_mode = 3;
  c.deltaAng = 11;
  c.enroll_duplicate_check_en = 1;
  c.slide_enroll_mode = 0x102;  // low byte 2
  c.slide_enroll_get_image_cnt = 4;
  c.standard_deviation_thr = 225000;
  c.one_slide_enroll_max_tpls = 13;
  c.slide_enroll_arealap_threshold = 61;
  c.slide_enroll_speed_threshold = 62;
  c.slide_verify_speed_threshold = 63;
  c.identify_non_finger_detect = 7;
  c.verify_valid_area = 45;
  c.verify_quality_score = 66;
  c.image_rescan_cnt = 9;
  c.rescan_overlap_area_threshold = 88;
  c.template_buff_en = 6;
  c.update_template_outside_en = 8;
}

// The library's final configuration after a run for 0x4132 on 64 x 80.
settings_t final_4132() {
  // Holds the last arguments of each setter, so earlier calls with other values do not show.
  // Scales are written as float literals because the comparison is exact and 0.8f widened to
  // double is not equal to 0.8.
  return {
      {"zarvo_SetFpSensorColsRows", {64, 80}},
      {"zarvo_IcInfoSwitch", {8}},
      {"zarvo_SetImageBit", {2}},
      {"zarvo_SetModuleType", {0}},
      {"zarvo_SetNoneFingerLevel", {0, 6}},
      {"zarvo_SetAlgoMode", {1}},
      {"zarvo_SetMultiAreaMatchEn", {0}},
      {"zarvo_SetForeignBodyAttackSwitch", {1}},
      {"zarvo_SpaEn", {1}},
      {"zarvo_SetBadPixBitRef", {0}},
      {"zarvo_DebugInfoSwitch", {2}},
      {"zarvo_PrintFuncTime", {1}},
      {"zarvo_SetImageSaveEn", {1}},
      {"zarvo_SetMcuStateCheckMode", {1}},
      {"zarvo_SetMcuInterrupMode", {1}},
      {"zarvo_SetTransferBytesMax", {7752}},
      {"zarvo_EnrollNonFingerDetect", {3}},
      {"zarvo_SetEnrollMaxTpl", {20}},
      {"zarvo_SetFpAlgMaxTpl", {96}},
      {"zarvo_SetImageValidAreaScale", {0.8f}},
      {"zarvo_SetImageQualityScore", {30}},
      {"zarvo_SetImageValidCondScale", {30}},
      {"zarvo_SetEnrollmentTipsEn", {5}},
      {"zarvo_SetEnrollmentTipsParameter", {-40, 70000, 3, 11}},
      {"zarvo_EnrollmentDuplicateCheckEn", {1}},
      {"zarvo_SetSlideEnrollEn", {2}},
      {"zarvo_SetSlideEnrollGetImageCnt", {4}},
      {"zarvo_InitStandardDeviationThr", {225000}},
      {"zarvo_SetOneSlideEnrollMaxTpls", {13}},
      {"zarvo_SetSlideEnrollArealapThreshold", {61}},
      {"zarvo_SetSlideEnrollSpeedThreshold", {62}},
      {"zarvo_SetSlideVerifySpeedThreshold", {63}},
      {"zarvo_IdentifyNonFingerDetect", {7}},
      {"zarvo_SetImageVerifyValidAreaScale", {0.8f}},
      {"zarvo_SetImageVerifyQualityScore", {30}},
      {"zarvo_SetImageVerifyValidCondScale", {30}},
      {"zarvo_SetAlgFarLevel", {15}},
      {"zarvo_SetForceIdentifyEnable", {1}},
      {"zarvo_FilterEnhanceEn", {1}},
      {"zarvo_SetImageWetCondThr", {80}},
      {"zarvo_SetImageRescanCnt", {9}},
      {"zarvo_SetRescanOverlapAreaThreshold", {88}},
      {"zarvo_SetUpdateTemplateFarLevel", {16}},
      {"zarvo_SetTemplateBuffEn", {6}},
      {"zarvo_UpdateTemplateOutsideEn", {8}},
      {"zarvo_SetSmallAreaImageUpdateEn", {1}},
      {"zarvo_SetBinImageEnhance", {0}},
      {"zarvo_SetNonFingerDetectVer", {0}},
      {"zarvo_SetTrueFalseFingerDetect", {0}},
      {"zarvo_SetImageStretchEn", {0}},
      {"zarvo_SetImproveFeatureEn", {0}},
      {"zarvo_SetClassifierOn", {0}},
      {"zarvo_SetNegativeTemplateBuffEn", {0}},
  };
}

// The table of 0x4132 with six entries replaced. The sensor switch is a true override at run time
// as well: the library first gets 8 and then 6.
settings_t final_4148() {
  settings_t s = final_4132();
  s["zarvo_SetFpSensorColsRows"] = {56, 56};
  s["zarvo_IcInfoSwitch"] = {6};
  s["zarvo_SetImageWetCondThr"] = {0};
  s["zarvo_FilterEnhanceEn"] = {0};
  s["zarvo_SetAlgoMode"] = {0};
  s["zarvo_SetAlgFarLevel"] = {14};
  return s;
}

// The cross-check setter is an added entry, not a replaced one. It is absent from the 0x4132
// table, so a run for that chip must not call it at all.
settings_t final_4133() {
  settings_t s = final_4132();
  s["zarvo_SetBadPixBitRef"] = {2};
  s["zarvo_SetNonFingerDetectVer"] = {1};
  s["zarvo_SetAlgoMode"] = {2};
  s["zarvo_FilterEnhanceEn"] = {0};
  s["zarvo_SetImageWetCondThr"] = {0};
  s["zarvo_SetMulTemplateCrossCheckEn"] = {0};
  return s;
}

// Table B for 0x4156 on 56 x 56 (the client's fields play no part but the
// sub-template count of the common end).
settings_t final_4156() {
  // The sub-template count is 20 because the common end passes the low byte of the client's 0x114,
  // which is 0x14. Elsewhere the constants hold even where the client asked for something else,
  // such as 1 for the enrolment non-finger check against the client's 3.
  return {
      {"zarvo_SetFpSensorColsRows", {56, 56}},
      {"zarvo_IcInfoSwitch", {11}},
      {"zarvo_SetImageBit", {2}},
      {"zarvo_SetModuleType", {0}},
      {"zarvo_SetNoneFingerLevel", {0, 2}},
      {"zarvo_SetAlgoMode", {0}},
      {"zarvo_SetNonFingerDetectVer", {1}},
      {"zarvo_SetTrueFalseFingerDetect", {0}},
      {"zarvo_SetForeignBodyAttackSwitch", {1}},
      {"zarvo_SpaEn", {1}},
      {"zarvo_SetBadPixBitRef", {2}},
      {"zarvo_SetValidBitRef", {0}},
      {"zarvo_SetAdjustMatchEn", {1}},
      {"zarvo_SetSlideEnrollEn", {0}},
      {"zarvo_EnrollNonFingerDetect", {1}},
      {"zarvo_EnrollmentDuplicateCheckEn", {1}},
      {"zarvo_SetFpAlgMaxTpl", {96}},
      {"zarvo_SetEnrollMaxTpl", {20}},
      {"zarvo_SetImageValidAreaScale", {0.7f}},
      {"zarvo_SetImageQualityScore", {50}},
      {"zarvo_SetImageValidCondScale", {30}},
      {"zarvo_SetEnrollmentTipsEn", {2}},
      {"zarvo_SetEnrollmentTipsParameter", {40, 70, 0, 10}},
      {"zarvo_IdentifyNonFingerDetect", {1}},
      {"zarvo_SetAlgFarLevel", {14}},
      {"zarvo_SetImageVerifyValidAreaScale", {0.7f}},
      {"zarvo_SetImageVerifyQualityScore", {50}},
      {"zarvo_SetImageVerifyValidCondScale", {30}},
      {"zarvo_SetImageRescanCnt", {3}},
      {"zarvo_SetNormalImageRescanCnt", {5}},
      {"zarvo_SetRescanOverlapAreaThreshold", {100}},
      {"zarvo_SetForceIdentifyEnable", {1}},
      {"zarvo_SetMultiAreaMatchEn", {0}},
      {"zarvo_SetMulTemplateCrossCheckEn", {0}},
      {"zarvo_SetTemplateBuffEn", {1}},
      {"zarvo_SetNegativeTemplateBuffEn", {0}},
      {"zarvo_SetClassifierOn", {1}},
      {"zarvo_SetAbnormalImgDetectMode", {0}},
      {"zarvo_SetUpdateTemplateFarLevel", {16}},
      {"zarvo_UpdateTemplateOutsideEn", {1}},
      {"zarvo_SetSmallAreaImageUpdateEn", {1}},
      {"zarvo_SetBinImageEnhance", {0}},
      {"zarvo_SetImageContrastEnhance", {0, 0, 0}},
      {"zarvo_SetImageStretchEn", {0}},
      {"zarvo_SetImageEnhance", {1}},
      {"zarvo_SetImageWetCondThr", {80}},
      {"zarvo_SetImproveFeatureEn", {0}},
      {"zarvo_DebugInfoSwitch", {1}},
      {"zarvo_PrintFuncTime", {0}},
      {"zarvo_SetImageSaveEn", {0}},
      {"zarvo_SetMcuInterrupMode", {1}},
      {"zarvo_SetMcuStateCheckMode", {1}},
      {"zarvo_SetTransferBytesMax", {7752}},
      {"zarvo_SetSlideEnrollGetImageCnt", {2}},
      {"zarvo_InitStandardDeviationThr", {225}},
      {"zarvo_SetOneSlideEnrollMaxTpls", {12}},
      {"zarvo_SetSlideEnrollArealapThreshold", {60}},
      {"zarvo_SetSlideEnrollSpeedThreshold", {60}},
      {"zarvo_SetSlideVerifySpeedThreshold", {60}},
      {"zarvo_SetImageNoiseFilter", {0}},
      {"zarvo_FilterEnhanceEn", {0}},
      {"zarvo_SetOptimizeIdentifyLevel", {0, 5, 70}},
      {"zarvo_SetDirtyParameter", {1, 20, 20}},
      {"zarvo_VerifyQuicklyEn", {1}},
      {"zarvo_SetImprovedLevel", {15}},
      {"zarvo_SetImprovedFrrEn", {1}},
      {"zarvo_SetUpdateTemplateAreaThreshold", {15}},
      {"zarvo_SetUpdateTemplateThreshold", {60}},
  };
}

// Both 0x4164 sizes share everything but the dimensions, the sensor switch and the abnormal image
// mode. The rest differs from 0x4156 in the same way for both.
settings_t final_4164(bool forty_columns) {
  settings_t s = final_4156();
  s["zarvo_SetFpSensorColsRows"] = forty_columns ? std::vector<double>{40, 196} : std::vector<double>{36, 176};
  s["zarvo_IcInfoSwitch"] = {forty_columns ? 9.0 : 10.0};
  s["zarvo_SetAlgoMode"] = {4};
  s["zarvo_SetMulTemplateCrossCheckEn"] = {1};
  s["zarvo_SetAbnormalImgDetectMode"] = {forty_columns ? 0.0 : 1.0};
  s["zarvo_SetUpdateTemplateFarLevel"] = {14};
  s["zarvo_SetImageEnhance"] = {0};
  s["zarvo_SetImproveFeatureEn"] = {1};
  return s;
}

std::string join(const std::vector<double>& v) {
  std::string out;
  for (double x : v) out += (out.empty() ? "" : ", ") + ::testing::PrintToString(x);
  return "(" + out + ")";
}

// The entries where two configurations differ, one line each; empty when equal.
std::string settings_diff(const settings_t& actual, const settings_t& expected) {
  // Two passes are needed: the first walks the expected entries and finds missing or different
  // ones, the second finds setters that were called without being expected. Values are compared
  // exactly, so expected numbers need the same float rounding as the code.
  std::string out;
  for (const auto& [name, want] : expected) {
    auto it = actual.find(name);
    if (it == actual.end()) {
      out += name + ": missing, expected " + join(want) + "\n";
    } else if (it->second != want) {
      out += name + ": " + join(it->second) + ", expected " + join(want) + "\n";
    }
  }
  for (const auto& [name, got] : actual) {
    if (expected.count(name) == 0) out += name + ": " + join(got) + " not expected\n";
  }
  return out;
}

// The three image callbacks a chip's driver supplies to the library. They are function pointers
// outside the settings map, so the per-chip test compares them separately.
struct family {
  zarvo_get_image_func_t get_image;
  zarvo_finger_status_func_t finger_status;
  zarvo_image_quality_info_func_t info;
};
const family kMx4132 = {mx4132_capture_image, mx4132_query_finger_status_simple, mx4132_img_send_info_to_alg};
const family kSx41xx = {sx41xx_img_data_get_alg, sx41xx_query_finger_status_simple, sx41xx_img_send_info_to_alg};
const family kMx4148 = {mx4148_get_imagedata, mx4148_query_finger_status_simple, mx4148_img_send_info_to_alg};

// Every test here starts with an empty library double, no library resources and a blank device as
// the current one. A test that needs the library must call create_library itself, since some tests
// check what happens without it.
class AlgoConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    zd::reset();
    yk_algo_reset_for_test();
    log.emplace();
    device = yk_device_t{};
    g_device = &device;
  }
  void TearDown() override {
    // Read before the double is reset. It makes each test also fail when the code under test used
    // the library in a way the double records as a violation.
    EXPECT_TRUE(zd::lib().violations.empty());
    // g_device points at a member of this fixture and would dangle once the test object is gone.
    g_device = nullptr;
    zd::reset();
    yk_algo_reset_for_test();
    zarvo_test_reset_common();
  }
  void use_chip(uint16_t id, uint16_t columns, uint16_t rows) {
    device.info.probed_chip_id = id;
    device.info.chip_id = id;
    device.info.columns = columns;
    device.info.rows = rows;
  }
  // The library as yk_trustlet_init leaves it before the configuration.
  void create_library() { ASSERT_EQ(yk_algo_resource_create(), 0); }

  yk_device_t device;
  std::optional<log_capture> log;
};

// The expected table is a function rather than a value, so it is built when the test runs and not
// during static initialisation. It takes no arguments, which is why the two 0x4164 sizes need
// small wrappers.
struct chip_case {
  const char* name;
  uint16_t id, columns, rows;
  settings_t (*expected)();
  const family* callbacks;
};

// GoogleTest picks this overload up for parameter output, so a failing case prints its name
// instead of raw bytes.
void PrintTo(const chip_case& c, std::ostream* os) { *os << c.name; }

settings_t final_4164_40() { return final_4164(true); }
settings_t final_4164_36() { return final_4164(false); }

const chip_case kChips[] = {
    {"4132", 0x4132, 64, 80, final_4132, &kMx4132},
    {"4148", 0x4148, 56, 56, final_4148, &kMx4148},
    {"4133", 0x4133, 64, 80, final_4133, &kSx41xx},
    {"4156", 0x4156, 56, 56, final_4156, &kSx41xx},
    {"4164_40x196", 0x4164, 40, 196, final_4164_40, &kSx41xx},
    {"4164_36x176", 0x4164, 36, 176, final_4164_36, &kSx41xx},
    // The model's fixed size replaces whatever the device reported.
    {"4164_44x120", 0x4164, 44, 120, final_4164_36, &kSx41xx},
};

class AlgoConfigPerChip : public AlgoConfigTest, public ::testing::WithParamInterface<chip_case> {};

// The client values and the library must be in place before the push, which reads g_config and
// does nothing while the library is not created.
TEST_P(AlgoConfigPerChip, FinalLibraryStateMatchesTheChipTable) {
  const chip_case& c = GetParam();
  use_chip(c.id, c.columns, c.rows);
  set_client_config();
  create_library();
  ASSERT_EQ(yk_algo_do_config(), 0);

  const zd::state& lib = zd::lib();
  // Comparing the difference text with an empty string makes a failure list every deviating setter
  // at once.
  EXPECT_EQ(settings_diff(lib.settings, c.expected()), "");
  EXPECT_EQ(lib.get_image, c.callbacks->get_image);
  EXPECT_EQ(lib.finger_status, c.callbacks->finger_status);
  EXPECT_EQ(lib.image_quality_info, c.callbacks->info);
  EXPECT_TRUE(lib.initialised);
  // The listing and the initialisation close every run.
  const std::vector<std::string> names = zd::call_names();
  // Stops here on a short list, because size() - 3 is unsigned and would wrap around to a huge
  // index.
  ASSERT_GE(names.size(), 3u);
  EXPECT_EQ(names[names.size() - 3], "zarvo_SetEnrollMaxTpl");
  EXPECT_EQ(names[names.size() - 2], "zarvo_ShowSensorConfig");
  EXPECT_EQ(names[names.size() - 1], "zarvo_InitFpAlg");

  // The four forced values replace the client's until its next push.
  EXPECT_EQ(g_config.image_quality_score, 30u);
  EXPECT_EQ(g_config.verify_quality_score, 30u);
  // The client had pushed 45 and 55 for the two areas. They are percentages: 80 reaches the
  // library as the scale 0.8.
  EXPECT_EQ(g_config.verify_valid_area, 30);
  EXPECT_EQ(g_config.image_valid_area, 80);
}

// The case name becomes part of the test name, so it may hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Chips, AlgoConfigPerChip, ::testing::ValuesIn(kChips),
                         [](const ::testing::TestParamInfo<chip_case>& p) { return std::string(p.param.name); });

// The settings map shows only the last call, so this test looks at the full argument history of
// setters that are called twice for 0x4148.
TEST_F(AlgoConfigTest, LaterCallsWin) {
  set_client_config();
  use_chip(0x4148, 56, 56);
  create_library();
  ASSERT_EQ(yk_algo_do_config(), 0);
  EXPECT_EQ(zd::args_of("zarvo_IcInfoSwitch"), (std::vector<std::vector<double>>{{8}, {6}}));
  // One call comes from the chip's table and one from the common end. Both pass the client's low
  // byte, 20.
  EXPECT_EQ(zd::args_of("zarvo_SetEnrollMaxTpl"), (std::vector<std::vector<double>>{{20}, {20}}));
  // The client's area and quality reach the library first, then the fixed values.
  EXPECT_EQ(zd::args_of("zarvo_SetImageVerifyValidAreaScale"), (std::vector<std::vector<double>>{{0.3f}, {0.8f}}));
  // The client's 45 and 55 never show up as 0.45 or 0.55. The forced 30 and 80 are already in
  // g_config when its fields are passed on, so the first calls carry 0.3 and 0.8.
  EXPECT_EQ(zd::args_of("zarvo_SetImageValidAreaScale"), (std::vector<std::vector<double>>{{0.8f}, {0.8f}}));
  // Here the order is the other way round: the fixed 1 comes first and the client's 8 stays in
  // force.
  EXPECT_EQ(zd::args_of("zarvo_UpdateTemplateOutsideEn"), (std::vector<std::vector<double>>{{1}, {8}}));
}

// The device reports 44 x 120, a size the model does not keep, so the two size calls can be told
// apart: 44 x 120 before the second creation, 36 x 176 after it.
TEST_F(AlgoConfigTest, TableBCreatesTheLibraryAgainBetweenTheTwoSizes) {
  set_client_config();
  use_chip(0x4164, 44, 120);
  create_library();
  ASSERT_EQ(yk_algo_do_config(), 0);
  std::vector<std::string> names = zd::call_names();
  // The first of these eight calls is made by create_library; the other seven belong to the push.
  const std::vector<std::string> head(names.begin(), names.begin() + 8);
  EXPECT_EQ(head, (std::vector<std::string>{"zarvo_SensorResourceCreate", "zarvo_GetLibType",
                                            "zarvo_SetGetImageFunc", "zarvo_SetFingerStatusFunc",
                                            "zarvo_SetImageQualityInfoFunc", "zarvo_SetFpSensorColsRows",
                                            "zarvo_SensorResourceCreate", "zarvo_SetFpSensorColsRows"}));
  EXPECT_EQ(zd::args_of("zarvo_SetFpSensorColsRows"), (std::vector<std::vector<double>>{{44, 120}, {36, 176}}));
  // Table B sets its own 24 first, then the common end replaces it with the client's 20.
  EXPECT_EQ(zd::args_of("zarvo_SetEnrollMaxTpl"), (std::vector<std::vector<double>>{{24}, {20}}));
  EXPECT_TRUE(yk_algo_resource_created());
}

TEST_F(AlgoConfigTest, TransferSizeOutsideTheLibraryRangeKeepsItsDefault) {
  struct transfer_case {
    uint32_t client;
    double passed;
    bool logged;
  };
  // Both edges of the accepted range 1 to 18444 are tried together with their outer neighbours. 0
  // and 18445 fall back to 1014 and are logged, and so is the largest 32-bit value, which must not
  // wrap into the range.
  const transfer_case cases[] = {{0, 1014, true}, {1, 1, false}, {18444, 18444, false}, {18445, 1014, true},
                                 {0xFFFFFFFFu, 1014, true}, {7752, 7752, false}};
  use_chip(0x4132, 64, 80);
  create_library();
  for (const transfer_case& c : cases) {
    SCOPED_TRACE(c.client);
    g_config.transfer_bytes_max = c.client;
    // The log collects over all cases, so only the increase during this push counts.
    const size_t logged_before = log->count("transfer_bytes_max");
    ASSERT_EQ(yk_algo_do_config(), 0);
    EXPECT_EQ(zd::lib().settings.at("zarvo_SetTransferBytesMax"), std::vector<double>{c.passed});
    EXPECT_EQ(log->count("transfer_bytes_max") - logged_before, c.logged ? 1u : 0u);
    EXPECT_EQ(g_config.transfer_bytes_max, c.client);  // the client's value itself is kept
  }
}

// The type check comes before the forced values are written. The client's 77 and 55 therefore
// survive, and the type query is the last library call.
TEST_F(AlgoConfigTest, WrongLibraryTypeSetsNothing) {
  zd::lib().lib_type = 0xA1;
  set_client_config();
  use_chip(0x4132, 64, 80);
  create_library();
  EXPECT_EQ(yk_algo_do_config(), -1);
  EXPECT_EQ(zd::call_names(), (std::vector<std::string>{"zarvo_SensorResourceCreate", "zarvo_GetLibType"}));
  EXPECT_EQ(g_config.image_quality_score, 77u);
  EXPECT_EQ(g_config.image_valid_area, 55);
  EXPECT_TRUE(log->has("assertion 'zarvo_GetLibType() == 0xa0' failed."));
}

// An unknown id is logged but is not an error. No size, callback or chip setting is passed, yet
// the forced values are written and the library is still initialised.
TEST_F(AlgoConfigTest, UnknownChipStillEndsWithTheCommonSteps) {
  set_client_config();
  use_chip(0x4199, 64, 80);
  create_library();
  EXPECT_EQ(yk_algo_do_config(), 0);
  EXPECT_EQ(zd::call_names(),
            (std::vector<std::string>{"zarvo_SensorResourceCreate", "zarvo_GetLibType", "zarvo_SetEnrollMaxTpl",
                                      "zarvo_ShowSensorConfig", "zarvo_InitFpAlg"}));
  EXPECT_EQ(settings_diff(zd::lib().settings, {{"zarvo_SetEnrollMaxTpl", {20}}}), "");
  EXPECT_TRUE(log->has("Got unknown chip id: 0x4199"));
  EXPECT_EQ(g_config.verify_quality_score, 30u);
}

// The library's own code, 3, appears only in the log; the caller gets -1.
TEST_F(AlgoConfigTest, InitialisationFailureIsInternalError) {
  zd::lib().results["zarvo_InitFpAlg"] = {3};
  use_chip(0x4156, 56, 56);
  create_library();
  EXPECT_EQ(yk_algo_do_config(), -1);
  EXPECT_TRUE(log->has("zarvo_InitFpAlg(..) = 3."));
  EXPECT_TRUE(log->has("'Internal error'."));
}

TEST_F(AlgoConfigTest, FailedRecreateStopsTableB) {
  // Results are used up one per call: 0 answers create_library and -1 answers the second creation
  // inside table B.
  zd::lib().results["zarvo_SensorResourceCreate"] = {0, -1};
  use_chip(0x4156, 56, 56);
  create_library();
  EXPECT_EQ(yk_algo_do_config(), -1);
  // The push ends at the failed creation, so neither the remaining settings nor the common end
  // follow. The created flag is dropped as well, which makes later pushes skip the library.
  EXPECT_EQ(zd::call_names().back(), "zarvo_SensorResourceCreate");
  EXPECT_FALSE(yk_algo_resource_created());
  EXPECT_TRUE(log->has("zarvo_SensorResourceCreate(..) = -1."));
  // A later push finds the library gone and leaves it alone.
  const size_t calls = zd::lib().calls.size();
  EXPECT_EQ(yk_algo_do_config(), 0);
  EXPECT_EQ(zd::lib().calls.size(), calls);
}

// A push without a library counts as success: it logs the fact, returns 0 and leaves the client's
// values unforced.
TEST_F(AlgoConfigTest, NothingReachesTheLibraryBeforeItIsCreated) {
  set_client_config();
  use_chip(0x4132, 64, 80);
  EXPECT_EQ(yk_algo_do_config(), 0);
  EXPECT_TRUE(zd::lib().calls.empty());
  EXPECT_EQ(g_config.image_quality_score, 77u);
  EXPECT_TRUE(log->has("not created"));

  // After a destroy the same holds.
  create_library();
  yk_algo_resource_destroy();
  EXPECT_FALSE(yk_algo_resource_created());
  // Counted after the destroy, so that only calls made by the next push could raise it.
  const size_t calls = zd::lib().calls.size();
  EXPECT_EQ(yk_algo_do_config(), 0);
  EXPECT_EQ(zd::lib().calls.size(), calls);
}

// A failed creation must not set the created flag. Otherwise the push below would go on to query
// the type of a library that has no resources.
TEST_F(AlgoConfigTest, FailedCreateLeavesTheLibraryNotCreated) {
  zd::lib().results["zarvo_SensorResourceCreate"] = {-1};
  EXPECT_EQ(yk_algo_resource_create(), -1);
  EXPECT_FALSE(yk_algo_resource_created());
  use_chip(0x4132, 64, 80);
  EXPECT_EQ(yk_algo_do_config(), 0);
  EXPECT_EQ(zd::call_count("zarvo_GetLibType"), 0u);
}

// Unlike a library that was not created, a missing device is an error once the library exists: the
// push returns -201 and never gets as far as the initialisation.
TEST_F(AlgoConfigTest, NoCurrentDevice) {
  create_library();
  g_device = nullptr;
  EXPECT_EQ(yk_algo_do_config(), -201);
  EXPECT_EQ(zd::call_count("zarvo_InitFpAlg"), 0u);
}

}  // namespace
