// Shared pieces of the matcher's tests: the fixture that puts the matcher's
// globals back, owned templates, template and finger makers with
// deterministic contents, and little-endian helpers for expected bytes.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "SxAlg.h"
#include "SxAlg/alg_state.h"
#include "SxNonFingerMlp.h"
#include "SxCore.h"
#include "support/prim/kit.h"

namespace algtest {

// The primitives' fixture plus the matcher's state: configuration, result
// words and the level window are restored and the algorithm state released
// after every test.
class alg_test : public primkit::prim_test {
 protected:
  void SetUp() override {
    primkit::prim_test::SetUp();
    sensor_ = gSensorInfor;
    alg_ = gAlgInfor;
    core_ = gCoreParam;
    window_ = gAutoMatchLevelInfor;
  }
  void TearDown() override {
    SxReleaseAlgorithm();
    gSensorInfor = sensor_;
    gAlgInfor = alg_;
    gCoreParam = core_;
    gAutoMatchLevelInfor = window_;
    gVerifyScores = gVerifyAltScores = 0;
    gVerifyHmatrix = ST_HMatrix{};
    gVerifyFingerId = gVerifyTemplateId = gUpdateTemplateId = 255;
    gMatchRet = -2;
    gMaxNum = gMinNum = 0;
    gMatchPriorityInitFlag = 0;
    primkit::prim_test::TearDown();
  }

 private:
  ST_SensorInfor sensor_{};
  ST_AlgInfor alg_{};
  ST_CoreParam core_{};
  ST_AutoMatchLevelInfor window_{};
};

// A template released on scope exit.
class tpl_ptr {
 public:
  tpl_ptr() : t_(SxCreateZarvoTemplate()) {}
  ~tpl_ptr() { SxReleaseZarvoTemplate(t_); }
  tpl_ptr(const tpl_ptr&) = delete;
  tpl_ptr& operator=(const tpl_ptr&) = delete;
  ST_ZarvoTemplate* get() const { return t_; }
  ST_ZarvoTemplate* operator->() const { return t_; }

 private:
  ST_ZarvoTemplate* t_;
};

// Feature i of a template seeded by seed: x, y and ori from small exact
// values, descriptor bytes from the seed and the index.
inline ST_Feature make_feature(int seed, int i) {
  ST_Feature f{};
  f.x = static_cast<float>(seed) + 0.5f * static_cast<float>(i);
  f.y = -static_cast<float>(i) - 0.25f;
  f.ori = 0.125f * static_cast<float>(seed % 8);
  for (int k = 0; k < 32; ++k) f.descr[k] = static_cast<uint8_t>(seed * 31 + i * 7 + k);
  return f;
}

// Gives t a feature array of n0 maxima and n1 minima (any old one freed)
// and measures that pass the loader's checks, all derived from seed.
inline void fill_template(ST_ZarvoTemplate* t, int n0, int n1, int seed) {
  SxSafeFree(t->pTemplateFeature);
  t->nFeatureNum[0] = static_cast<uint8_t>(n0);
  t->nFeatureNum[1] = static_cast<uint8_t>(n1);
  t->featureType = 2;
  t->templateArea = static_cast<uint8_t>(40 + seed % 60);
  t->templateQuality = static_cast<uint8_t>(30 + seed % 70);
  t->templateCond = static_cast<uint8_t>(seed % 100);
  t->templateContrast = static_cast<uint8_t>(seed % 50);
  t->extraArea = static_cast<uint8_t>(seed % 101);
  t->rootIndex = static_cast<uint16_t>(seed % 3);
  t->matchFlg[seed % 25] = static_cast<uint8_t>(0x40 | seed);
  t->templatePixValid[seed % 1153] = static_cast<uint8_t>(0x81 ^ seed);
  t->Hmatrix.m[0] = 1.0f;
  t->Hmatrix.m[2] = static_cast<float>(seed) * 0.75f;
  t->Hmatrix.m[4] = 1.0f;
  t->Hmatrix.m[8] = 1.0f;
  t->Hmatrix.angle = -0.001f * static_cast<float>(seed);
  t->binWordNum = 144;
  t->binImage[seed % 144] = 0x0102030405060708ull * static_cast<uint64_t>(seed + 1);
  t->packedHmatrix[seed % 96] = {static_cast<int8_t>(-seed), static_cast<int8_t>(seed), static_cast<int16_t>(-4 * seed)};
  const int n = n0 + n1;
  t->pTemplateFeature = static_cast<ST_Feature*>(SxSafeAlloc(44 * n));
  for (int i = 0; i < n; ++i) t->pTemplateFeature[i] = make_feature(seed, i);
}

// Gives finger slot the sub-templates of the given feature counts (maxima,
// minima) as a completed enrollment would leave them; the finger is not
// marked complete. Needs SxInitAlgorithm.
inline void fill_finger(int slot, const std::vector<std::pair<int, int>>& counts) {
  ST_ZarvoEnrollTemplate* f = gEnrolledTemplate[slot];
  for (size_t i = 0; i < counts.size(); ++i)
    fill_template(&f->subtemplates[i], counts[i].first, counts[i].second, static_cast<int>(slot * 10 + i + 1));
  f->currentSubtemplatesNum = static_cast<uint16_t>(counts.size());
  f->enrollResultByte = 0x5A;
  f->enrollArea = 250;
}

// t's single-template form, sized by its feature counts.
inline std::vector<uint8_t> single_form(const ST_ZarvoTemplate* t) {
  std::vector<uint8_t> out(2792 + 44 * static_cast<size_t>(t->nFeatureNum[0] + t->nFeatureNum[1]));
  uint32_t size = 0;
  EXPECT_EQ(SxZarvoTemplateToData(t, &size, out.data()), 0);
  EXPECT_EQ(size, out.size());
  return out;
}

// The finger slot's stored record (SxGetTplData), sized by SxGetTplDataSize.
inline std::vector<uint8_t> finger_record(int slot, bool save = false) {
  std::vector<uint8_t> out(static_cast<size_t>(SxGetTplDataSize(slot)));
  uint8_t type = 0;
  int size = 0;
  const int16_t r = save ? SxSaveTplData(static_cast<int16_t>(slot), &type, &size, out.data())
                         : SxGetTplData(static_cast<int16_t>(slot), &type, &size, out.data());
  EXPECT_EQ(r, 0);
  EXPECT_EQ(type, 121);
  EXPECT_EQ(static_cast<size_t>(size), out.size());
  return out;
}

// ---- little-endian helpers for expected bytes ----
inline void put_le16(std::vector<uint8_t>& v, size_t at, uint16_t x) {
  v[at] = static_cast<uint8_t>(x);
  v[at + 1] = static_cast<uint8_t>(x >> 8);
}
inline void put_le32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}
inline uint16_t get_le16(const std::vector<uint8_t>& v, size_t at) {
  return static_cast<uint16_t>(v[at] | (v[at + 1] << 8));
}
inline uint32_t get_le32(const std::vector<uint8_t>& v, size_t at) {
  return static_cast<uint32_t>(v[at]) | (static_cast<uint32_t>(v[at + 1]) << 8) |
         (static_cast<uint32_t>(v[at + 2]) << 16) | (static_cast<uint32_t>(v[at + 3]) << 24);
}

// CRC-16/ARC bit by bit, from its definition (reflected 0x8005, initial 0).
inline uint16_t crc16_arc_reference(const uint8_t* data, size_t n) {
  uint16_t crc = 0;
  for (size_t i = 0; i < n; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc & 1) != 0 ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

}  // namespace algtest
