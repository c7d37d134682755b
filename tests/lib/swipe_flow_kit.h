// Test kit of the swipe flows: a 16 x 16 MX4132 sensor whose capture hands
// out scripted frames, the flows' image buffers and per-image table built by
// hand, and a scripted matcher in g_swipeOps.
//
// A frame carries its own measures, so the scripted matcher can read them
// back: byte 0 its id (1-based read order), 1 area, 2 quality, 3 cond,
// 4 phyArea, 5 wet percent (signed), 6 position (frames with the same
// position cover the same area), 7 the result of a template built from it
// (signed; 0 builds). The other bytes are a fixed pattern.
#pragma once
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "FpSensorLib/image_info.h"
#include "FpSensorLib/lib_state.h"
#include "FpSensorLib/swipe_flows.h"
#include "lib_kit.h"

namespace swipekit {

using libkit::bytes;

inline constexpr uint32_t kCols = 16;
inline constexpr uint32_t kRows = 16;
inline constexpr uint32_t kBytes = kCols * kRows;

struct frame_spec {
  uint8_t area = 95;
  uint8_t quality = 80;
  uint8_t cond = 60;
  uint8_t phy = 90;
  int8_t wet = 0;
  uint8_t pos = 0;  // 0: a position of its own (its id)
  int8_t tpl = 0;
};

// A frame of the given id and measures.
inline bytes make_frame(uint8_t id, const frame_spec& s) {
  bytes f(kBytes);
  for (uint32_t i = 0; i < kBytes; ++i) f[i] = static_cast<uint8_t>(40 + (i * 7) % 150);
  f[0] = id;
  f[1] = s.area;
  f[2] = s.quality;
  f[3] = s.cond;
  f[4] = s.phy;
  f[5] = static_cast<uint8_t>(s.wet);
  f[6] = s.pos != 0 ? s.pos : static_cast<uint8_t>(100 + id);
  f[7] = static_cast<uint8_t>(s.tpl);
  return f;
}

// One call of the scripted matcher, for the tests to look at.
struct call {
  std::string op;
  int a = 0, b = 0, c = 0;
  bool operator==(const call&) const = default;
};
inline void PrintTo(const call& c, std::ostream* os) { *os << c.op << "(" << c.a << "," << c.b << "," << c.c << ")"; }

// What the scripted matcher answers. A template remembers the id of the
// frame it was built from in its templateQuality byte.
struct matcher_script {
  std::vector<call> calls;
  int quality_result = 0;
  std::function<int(int id)> verify = [](int) { return -1; };  // by template id
  std::deque<int> enroll_results;                              // then 0
  int tips_result = 0;
  std::function<int(int a, int b)> required = [](int, int) { return 1; };  // by template ids
  std::function<int(int prev, int cur)> fast = [](int, int) { return 0; };  // by frame ids
  std::function<int(int id)> non_finger = [](int) { return 0; };
  int16_t verify_finger = 3;
  int16_t verify_update = 1;

  std::vector<call> of(const std::string& op) const {
    std::vector<call> out;
    for (const auto& c : calls)
      if (c.op == op) out.push_back(c);
    return out;
  }
};

inline matcher_script*& script() {
  static matcher_script* s = nullptr;
  return s;
}

inline int tpl_id(const ST_ZarvoTemplate* t) { return t == nullptr ? -1 : t->templateQuality; }

inline int16_t m_quality(const uint8_t* img, ST_FpSensorImageInfo* info) {
  script()->calls.push_back({"quality", img[0]});
  info->area = img[1];
  info->quality = img[2];
  info->cond = img[3];
  return static_cast<int16_t>(script()->quality_result);
}
inline int m_phy(const uint8_t* img) { return img[4]; }
inline int m_wet(const uint8_t* img, int, int) { return static_cast<int8_t>(img[5]); }
inline int m_cover(const uint8_t* a, const uint8_t* b, uint16_t rows, uint16_t cols, int r, float) {
  script()->calls.push_back({"cover", a[0], b[0]});
  EXPECT_EQ(rows, kRows);
  EXPECT_EQ(cols, kCols);
  EXPECT_EQ(r, 5);
  return a[6] == b[6] ? 1 : 0;
}
inline int m_build(uint8_t* img, ST_ZarvoTemplate* t, const char* op) {
  script()->calls.push_back({op, img[0]});
  t->templateQuality = img[0];
  return static_cast<int8_t>(img[7]);
}
inline int m_template(uint8_t* img, ST_ZarvoTemplate* t, const ST_FpSensorImageInfo*) {
  return m_build(img, t, "template");
}
inline int m_template_enroll(uint8_t* img, ST_ZarvoTemplate* t) { return m_build(img, t, "template_enroll"); }
inline int m_verify(ST_ZarvoTemplate* t, int16_t* finger, int16_t* update, ST_HMatrix*, uint8_t) {
  script()->calls.push_back({"verify", tpl_id(t)});
  const int r = script()->verify(tpl_id(t));
  if (r == 0) {
    *finger = script()->verify_finger;
    *update = script()->verify_update;
  }
  return r;
}
inline int m_enroll(ST_ZarvoTemplate* t, int16_t finger, int16_t index, uint8_t* out) {
  script()->calls.push_back({"enroll", tpl_id(t), finger, index});
  int r = 0;
  if (!script()->enroll_results.empty()) {
    r = script()->enroll_results.front();
    script()->enroll_results.pop_front();
  }
  if (r == 0 && out != nullptr) *out = static_cast<uint8_t>(0x40 + index);
  return r;
}
inline int m_tips(int32_t, ST_ZarvoTemplate* t, int16_t finger, int16_t count, int32_t, uint32_t, uint8_t, uint8_t) {
  script()->calls.push_back({"tips", tpl_id(t), finger, count});
  return script()->tips_result;
}
inline int m_required(ST_ZarvoTemplate* a, ST_ZarvoTemplate* b, uint8_t thr) {
  script()->calls.push_back({"required", tpl_id(a), tpl_id(b), thr});
  return script()->required(tpl_id(a), tpl_id(b));
}
inline int m_fast(const uint8_t* prev, const uint8_t* cur, int, int) {
  script()->calls.push_back({"fast", prev[0], cur[0]});
  return script()->fast(prev[0], cur[0]);
}
inline int m_non_finger(const uint8_t* img) {
  script()->calls.push_back({"non_finger", img[0]});
  return script()->non_finger(img[0]);
}

inline constexpr zarvo_swipe_ops_t kScriptedOps = {
    m_quality, m_phy,  m_wet,      m_cover, m_template, m_template_enroll, m_verify,
    m_enroll,  m_tips, m_required, m_fast,  m_non_finger, m_non_finger,
};

// The flows' state as zarvo_InitFpAlg would leave it for a 16 x 16 image,
// on a type-8 sensor of the same raw size whose swipe keeps every frame.
class swipe_flow_test : public libkit::lib_test {
 protected:
  void SetUp() override {
    lib_test::SetUp();
    make_config(kCols, kRows);
    make_spi(ZARVO_SENSOR_MX4132, kCols, kRows);
    g_slideEnrollInstance->standard_deviation_thr = 0;
    plug_spi();
    plug_capture();
    slots.fill = [this](uint8_t* image, int index) {
      const size_t i = static_cast<size_t>(index);
      if (i < captures.size()) std::memcpy(image, captures[i].data(), kBytes);
    };
    build_buffers();
    build_table(10);
    script() = &ms;
    g_swipeOps = kScriptedOps;
  }
  void TearDown() override {
    g_swipeOps = ZARVO_SWIPE_OPS_DEFAULT;
    script() = nullptr;
    SxReleaseZarvoTemplate(g_lastTemplate);
    g_lastTemplate = nullptr;
    free_table();
    free_buffers();
    zarvo_DestroyImage();
    lib_test::TearDown();
  }

  void build_buffers() { libkit::build_image_buf(kBytes); }
  void free_buffers() { libkit::free_image_buf(); }
  // The per-image table for count frames per swipe: count x 16 + 5 bytes.
  void build_table(uint8_t count) {
    free_table();
    g_slideEnrollGetImageCnt = count;
    g_imageInfoBufSize = count * 16u + 5;
    imageInfoBuf = static_cast<uint8_t*>(SxAlloc(static_cast<int>(g_imageInfoBufSize)));
  }
  void free_table() {
    SxFree(imageInfoBuf);
    imageInfoBuf = nullptr;
    g_imageInfoBufSize = 0;
    g_slideEnrollGetImageCnt = 0;
  }

  // The next swipe (or the next direct captures): frames with ids 1, 2, ...
  void swipe(const std::vector<frame_spec>& specs) {
    captures.clear();
    slots.capture_args.clear();
    for (size_t i = 0; i < specs.size(); ++i) captures.push_back(make_frame(static_cast<uint8_t>(i + 1), specs[i]));
    g_slideEnrollInstance->enroll_image_cnt = static_cast<uint8_t>(specs.size());
  }
  // Ids (byte 0) of the images of a list.
  static std::vector<int> ids(const ST_ImageNode* head) {
    std::vector<int> out;
    for (const ST_ImageNode* n = head; n != nullptr; n = n->pNext)
      out.push_back(n->imageRescanBuf != nullptr ? n->imageRescanBuf[0] : -1);
    return out;
  }
  static std::vector<int> built(const matcher_script& s) {
    std::vector<int> out;
    for (const auto& c : s.calls)
      if (c.op == "template" || c.op == "template_enroll") out.push_back(c.a);
    return out;
  }
  // Enrolled (template id, slot, index) triples.
  std::vector<call> enrolled() const { return ms.of("enroll"); }

  std::vector<bytes> captures;
  matcher_script ms;
};

// Frames of the same measures, count of them.
inline std::vector<frame_spec> frames(size_t count, const frame_spec& s = {}) { return std::vector<frame_spec>(count, s); }

}  // namespace swipekit
