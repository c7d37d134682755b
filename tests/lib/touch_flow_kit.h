// Test kit of the touch flows: a fixture with the configuration, the image
// buffers, an MX4132-type sensor whose captures come from the capture stub,
// and a scripted algorithm behind the flows' matcher calls. Records of the
// library log are collected as texts (log mode 2).
#pragma once
#include <memory>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "FpSensorLib/flow_kit.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "lib_kit.h"
#include "support/prim/lib_log_capture.h"

namespace touchkit {

// The scripted algorithm. Queues are consumed one answer a call; an empty
// queue answers with the default beside it.
struct fake_alg {
  // image measures: the next record (whole) and result
  std::deque<ST_FpSensorImageInfo> measures;
  ST_FpSensorImageInfo measure = {60, 80, 60, 255};
  int16_t measure_result = 0;
  // When set, the measure of an image by its first byte (ahead of the queue).
  std::function<ST_FpSensorImageInfo(uint8_t first)> measure_of;
  std::vector<const uint8_t*> measured;  // images handed to the measure
  int phy_area = 70;
  int wet = 0;
  int repair = 0;
  std::deque<int> templates;  // SxGetTemplate results
  int templates_built = 0;
  std::vector<bool> template_measures;  // whether a measures record came
  std::deque<int> verifies;  // SxVerifyByTemplate results (default -1)
  std::vector<ST_ZarvoTemplate*> verified;
  std::vector<int32_t> lib_states;  // g_libState seen by each verification
  int16_t match_finger = 1, match_update = 1;
  int score = 0, score_finger = 255, template_id = 0;
  int match_score = 12;  // score set by a matching verification
  std::deque<int> tips;
  int enroll_result = 0;
  std::vector<ST_ZarvoTemplate*> enrolled;
  std::deque<int> overlaps;  // SxIsGetRequiredImage (default 1)
  int overlap_calls = 0;
  std::deque<int> covers;  // SxCoverArea (default 0)
  int cover_calls = 0;
  int speed = 0;
  std::deque<int> abnormals;
  int mode4 = 0;
  int non_finger = 0, non_finger_v0 = 0;
  std::vector<std::string> calls;  // named calls of the classifiers and enhancements
  int fake = 0, pair = 0;
  std::vector<float> pair_stored;  // first pixels the pair check got
};

inline fake_alg*& alg() {
  static fake_alg* a = nullptr;
  return a;
}

template <class T>
T next(std::deque<T>& q, T def) {
  if (q.empty()) return def;
  T v = q.front();
  q.pop_front();
  return v;
}

inline const sx_flow_ops& fake_ops() {
  static const sx_flow_ops ops = {
      [](const uint8_t* image, ST_FpSensorImageInfo* info) -> int16_t {
        fake_alg& a = *alg();
        a.measured.push_back(image);
        const ST_FpSensorImageInfo m = a.measure_of ? a.measure_of(image[0]) : next(a.measures, a.measure);
        info->quality = m.quality;
        info->area = m.area;
        info->cond = m.cond;
        if (m.contrast != 255) info->contrast = m.contrast;
        return a.measure_result;
      },
      [](const uint8_t*) { return alg()->phy_area; },
      [](const uint8_t*, int, int) { return alg()->wet; },
      [](uint8_t*, int, int) { return alg()->repair; },
      [](uint8_t*, ST_ZarvoTemplate*, const ST_FpSensorImageInfo* info) {
        fake_alg& a = *alg();
        ++a.templates_built;
        a.template_measures.push_back(info != nullptr);
        return next(a.templates, 0);
      },
      [](uint8_t*, ST_ZarvoTemplate*) { return next(alg()->templates, 0); },
      [](ST_ZarvoTemplate* sample, int16_t* finger, int16_t* update, ST_HMatrix* h, uint8_t) {
        fake_alg& a = *alg();
        a.verified.push_back(sample);
        a.lib_states.push_back(g_libState);
        *finger = 255;
        *update = 0;
        const int r = next(a.verifies, -1);
        a.score = 0;
        a.score_finger = 255;
        if (r == 0) {
          *finger = a.match_finger;
          *update = a.match_update;
          *h = {};
          a.score = a.match_score;
          a.score_finger = a.match_finger;
        }
        return r;
      },
      [] { return alg()->score; },
      [] { return alg()->score_finger; },
      [] { return alg()->template_id; },
      [](int32_t, ST_ZarvoTemplate*, int16_t, int16_t, int32_t, uint32_t, uint8_t, uint8_t) {
        return next(alg()->tips, 0);
      },
      [](ST_ZarvoTemplate* tpl, int16_t slot, int16_t, uint8_t* out) {
        fake_alg& a = *alg();
        a.enrolled.push_back(tpl);
        if (tpl == nullptr || slot > 4) return -1;
        if (a.enroll_result == 0 && out != nullptr) *out = 7;
        return a.enroll_result;
      },
      [](ST_ZarvoTemplate*, ST_ZarvoTemplate*, uint8_t) {
        ++alg()->overlap_calls;
        return next(alg()->overlaps, 1);
      },
      [](const uint8_t*, const uint8_t*, uint16_t, uint16_t, int, float) {
        ++alg()->cover_calls;
        return next(alg()->covers, 0);
      },
      [](const uint8_t*, const uint8_t*, int, int) { return alg()->speed; },
      [](const uint8_t*, int, int) { return next(alg()->abnormals, 0); },
      [] { return alg()->mode4; },
      [](const uint8_t*, int, int, int8_t, float* rate) {
        alg()->calls.push_back("enroll_nf");
        *rate = 0.25f;
        return alg()->non_finger;
      },
      [](const uint8_t*, int, int, int8_t, float* rate) {
        alg()->calls.push_back("identify_nf");
        *rate = 0.5f;
        return alg()->non_finger;
      },
      [](const uint8_t*) {
        alg()->calls.push_back("enroll_nf_v0");
        return alg()->non_finger_v0;
      },
      [](const uint8_t*, const void*) {
        alg()->calls.push_back("identify_nf_v0");
        return alg()->non_finger_v0;
      },
      [](const uint8_t*, int, int, int8_t, float* rate) {
        alg()->calls.push_back("fake");
        *rate = 0.75f;
        return alg()->fake;
      },
      [](const float* stored, const float*, int, int, const ST_HMatrix*, int, float* rate) {
        alg()->calls.push_back("pair");
        alg()->pair_stored.assign(stored, stored + 4);
        *rate = 0.125f;
        return alg()->pair;
      },
      [](const uint8_t*, int, int, int, int, uint8_t*, float, float) {
        alg()->calls.push_back("stretch");
        return 0;
      },
      [](const uint8_t*, int, int, int, float, uint8_t*) {
        alg()->calls.push_back("filter");
        return 0;
      },
  };
  return ops;
}

class flow_test : public libkit::lib_test {
 protected:
  static constexpr uint32_t kCols = 16, kRows = 12, kBytes = kCols * kRows;

  void SetUp() override {
    lib_test::SetUp();
    make_spi(ZARVO_SENSOR_MX4132, kCols, kRows);
    plug_spi();
    plug_capture();
    make_config(kCols, kRows);
    cfg().ImageRescanCnt = 1;
    build_buffers(kBytes);
    alg() = &fake;
    g_flowOps = fake_ops();
    // Each capture k (from 0) is an image of the value k + 1.
    slots.fill = [](uint8_t* image, int k) { std::memset(image, k + 1, kBytes); };
    zarvo_SetOptimizeIdentifyLevel(0, 5, 70);
    log_ = std::make_unique<primkit::lib_log_capture>(2);
  }
  void TearDown() override {
    log_.reset();
    g_flowOps = SX_FLOW_OPS;
    alg() = nullptr;
    SxReleaseZarvoTemplate(g_lastTemplate);
    g_lastTemplate = nullptr;
    for (auto& store : g_enrollImageData) store.imageCount = 0;
    free_buffers();
    zarvo_SetIdentifyInfoFunc(nullptr);
    zarvo_SetFingerStatusFunc(nullptr);
    zarvo_SetImageQualityInfoFunc(nullptr);
    g_abnormalImageCnt = 0;
    g_libState = 0;
    zarvo_ResetLastImageInfo();
    lib_test::TearDown();
  }

  static ST_ZarvoConfigInfo& cfg() { return *g_zarvoConfigInfo; }
  static ST_ZarvoImgeBuf& buf() { return *g_fp_image_buf; }

  static void build_buffers(uint32_t size) { libkit::build_image_buf(size); }
  static void free_buffers() { libkit::free_image_buf(); }

  // The texts of the library records since the start (or the last clear).
  std::vector<std::string>& records() {
    for (auto& r : log_->records()) seen_.push_back(r.text);
    return seen_;
  }
  // True when some record contains text.
  bool logged(const std::string& text) {
    for (const auto& r : records())
      if (r.find(text) != std::string::npos) return true;
    return false;
  }
  // The first byte of each rescan image, in list order.
  static std::vector<int> rescan_values() {
    std::vector<int> v;
    for (ST_ImageNode* n = g_imageRescan; n != nullptr; n = n->pNext) v.push_back(n->imageRescanBuf[0]);
    return v;
  }
  static int list_length(const ST_ImageNode* n) {
    int c = 0;
    for (; n != nullptr; n = n->pNext) ++c;
    return c;
  }
  static bool all(const uint8_t* p, uint32_t n, uint8_t v) {
    for (uint32_t i = 0; i < n; ++i)
      if (p[i] != v) return false;
    return true;
  }

  fake_alg fake;

 private:
  std::unique_ptr<primkit::lib_log_capture> log_;
  std::vector<std::string> seen_;
};

}  // namespace touchkit
