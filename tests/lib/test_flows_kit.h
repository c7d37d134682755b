// Fixture of the factory test flows: the configuration with its defaults at
// a given image size, the flows' image buffers, the matcher state, and every
// global the test flows share put back after each test.
#pragma once
#include <cstring>
#include <vector>

#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/test_flow_deps.h"
#include "FpSensorLib/test_flows.h"
#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxCore.h"
#include "lib_kit.h"

namespace flowkit {

using libkit::bytes;

class flow_test : public libkit::lib_test {
 protected:
  void SetUp() override {
    lib_test::SetUp();
    sensor_ = gSensorInfor;
    alg_ = gAlgInfor;
    window_ = gAutoMatchLevelInfor;
    core_ = gCoreParam;
    reset_flow_state();
  }
  void TearDown() override {
    reset_flow_state();
    SxReleaseAlgorithm();
    gSensorInfor = sensor_;
    gAlgInfor = alg_;
    gAutoMatchLevelInfor = window_;
    gCoreParam = core_;
    gVerifyScores = gVerifyAltScores = 0;
    gVerifyHmatrix = ST_HMatrix{};
    gVerifyFingerId = gVerifyTemplateId = gUpdateTemplateId = 255;
    gMatchRet = -2;
    lib_test::TearDown();
  }

  // Configuration (defaults, cols x rows), the eight image buffers and the
  // matcher state: what a create and an init leave.
  void ready(uint32_t cols, uint32_t rows) {
    make_config(cols, rows);
    SxSetSensorColsRows(static_cast<int>(cols), static_cast<int>(rows));
    // An MX4132 for the extractor and the measures, whatever ran before.
    SxSetSensorType(ZARVO_SENSOR_MX4132);
    SxSetNonFingerIcType(ZARVO_SENSOR_MX4132);
    make_image_buf(cols * rows);
    ASSERT_EQ(SxInitAlgorithm(), 0);
  }

  static void make_image_buf(uint32_t size) { libkit::build_image_buf(size); }
  static void free_image_buf() { libkit::free_image_buf(); }
  static bytes buf(const uint8_t* p) { return bytes(p, p + g_fp_image_buf->size); }

  static void reset_flow_state() {
    free_image_buf();
    SxReleaseZarvoTemplate(g_lastTemplate);
    g_lastTemplate = nullptr;
    g_tplTestMode = 0;
    g_frrFarEnrollCnt = 0;
    g_classifierRate = 0.0f;
    g_lastIdentifyRet = -2;
    g_abnormalImageCnt = 0;
    g_lastImageQuality = g_lastImageArea = g_lastImageCond = 0;
    g_libState = 0;
    for (auto& d : g_enrollImageData) d.imageCount = 0;
  }

  // cfg() of the configuration in force.
  static ST_ZarvoConfigInfo& cfg() { return *g_zarvoConfigInfo; }

  // A template with n0 maxima and n1 minima and its serialised form.
  static bytes serialised(int n0, int n1, int seed) {
    ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
    t->nFeatureNum[0] = static_cast<uint8_t>(n0);
    t->nFeatureNum[1] = static_cast<uint8_t>(n1);
    t->featureType = 2;
    t->templateArea = static_cast<uint8_t>(40 + seed);
    t->templateQuality = static_cast<uint8_t>(50 + seed);
    t->binWordNum = 144;
    t->Hmatrix.m[0] = t->Hmatrix.m[4] = t->Hmatrix.m[8] = 1.0f;
    const int n = n0 + n1;
    t->pTemplateFeature = static_cast<ST_Feature*>(SxSafeAlloc(44 * (n > 0 ? n : 1)));
    for (int i = 0; i < n; ++i) {
      t->pTemplateFeature[i].x = static_cast<float>(i + seed);
      t->pTemplateFeature[i].y = static_cast<float>(2 * i);
      for (int k = 0; k < 32; ++k) t->pTemplateFeature[i].descr[k] = static_cast<uint8_t>(seed * 13 + i * 7 + k);
    }
    bytes out(2792 + 44 * static_cast<size_t>(n));
    uint32_t size = 0;
    EXPECT_EQ(SxZarvoTemplateToData(t, &size, out.data()), 0);
    EXPECT_EQ(size, out.size());
    SxReleaseZarvoTemplate(t);
    return out;
  }

 private:
  ST_SensorInfor sensor_{};
  ST_AlgInfor alg_{};
  ST_AutoMatchLevelInfor window_{};
  ST_CoreParam core_{};
};

// True when one of texts contains part.
inline bool has_text(const std::vector<std::string>& texts, const std::string& part) {
  for (const auto& t : texts)
    if (t.find(part) != std::string::npos) return true;
  return false;
}

}  // namespace flowkit
