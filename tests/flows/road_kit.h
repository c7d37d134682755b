// The library end to end on its real lifecycle, setters and matcher, for an
// MX4132-type sensor of 96 x 96 pixels: the capture slot hands out queued
// impressions of generated fingers.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <vector>

#include "FpSensorLib.h"
#include "SxAlg.h"
#include "sim/fingergen/fingergen.h"
#include "support/app_reset.h"

namespace road {

constexpr int kSide = 96;
constexpr int kBytes = kSide * kSide;

// The sensor: each capture hands out the next queued impression.
inline std::deque<std::vector<uint8_t>>& frames() {
  static std::deque<std::vector<uint8_t>> q;
  return q;
}
inline int capture(uint8_t* image, int) {
  if (frames().empty()) return FP_RET_NOT_FINGER;
  std::memcpy(image, frames().front().data(), kBytes);
  frames().pop_front();
  return 0;
}
inline int spi_write(const uint8_t*, uint32_t) { return 0; }
inline int spi_read(const uint8_t*, uint8_t*, uint32_t) { return 0; }
inline void delay(uint32_t) {}

inline fingergen::master finger(uint64_t seed) {
  fingergen::master_params mp{};
  mp.seed = seed;
  mp.width = 220;
  mp.height = 260;
  return fingergen::make_master(mp);
}

// An impression near the finger's centre, shifted and turned a little.
inline std::vector<uint8_t> impression(const fingergen::master& m, uint64_t seed, float dx, float dy, float angle) {
  fingergen::impression_params ip{};
  ip.seed = seed;
  ip.width = kSide;
  ip.height = kSide;
  ip.fixed_placement = true;
  ip.place = {angle, static_cast<float>(m.width) / 2 + dx, static_cast<float>(m.height) / 2 + dy};
  ip.noise = 0.02f;
  ip.elastic = 0.5f;
  return fingergen::make_impression(m, ip).grey;
}

// Creates and initialises the library as the application configures it;
// configure() adds a test's own settings before the initialisation.
class fixture : public ::testing::Test {
 protected:
  virtual void configure() {}

  void SetUp() override {
    zarvo_test_reset_common();
    frames().clear();
    zarvo_SetGetImageFunc(capture);
    zarvo_SetSpiWriteFunc(spi_write);
    zarvo_SetSpiReadFunc(spi_read);
    zarvo_SetDelayFunc(delay);
    ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
    zarvo_SetFpSensorColsRows(kSide, kSide);
    zarvo_IcInfoSwitch(ZARVO_SENSOR_MX4132);
    zarvo_SetAlgoMode(1);
    zarvo_SpaEn(1);
    zarvo_SetMcuInterrupMode(1);
    zarvo_SetEnrollMaxTpl(12);
    zarvo_SetFpAlgMaxTpl(48);
    zarvo_SetImageValidAreaScale(0.8f);
    zarvo_SetImageQualityScore(30);
    zarvo_SetImageVerifyQualityScore(30);
    zarvo_SetEnrollmentTipsEn(0);
    zarvo_EnrollmentDuplicateCheckEn(0);
    zarvo_SetAlgFarLevel(15);
    zarvo_SetUpdateTemplateFarLevel(16);
    zarvo_SetImageRescanCnt(2);
    configure();
    ASSERT_EQ(zarvo_InitFpAlg(), 0);
  }
  void TearDown() override {
    zarvo_SensorResourceDestroy();
    zarvo_SetGetImageFunc(nullptr);
    zarvo_SetSpiWriteFunc(nullptr);
    zarvo_SetSpiReadFunc(nullptr);
    zarvo_SetDelayFunc(nullptr);
    frames().clear();
  }

  // True when the matcher builds a template of a finger image.
  static bool extracts(const std::vector<uint8_t>& image) {
    std::vector<uint8_t> work = image;
    ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
    const int r = SxGetTemplate(work.data(), t, nullptr);
    SxReleaseZarvoTemplate(t);
    return r == 0;
  }
};

}  // namespace road
