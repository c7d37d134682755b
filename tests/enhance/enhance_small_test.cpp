// The small-image enhancement: the CORDIC tensor orientation, images
// without member pixels, results on fingerprint windows, and the timing
// records of its four steps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "SxImgEnhance.h"
#include "prethreshold_kit.h"

namespace {

using enh3::image;

class SmallEnhanceTest : public enh3::pre_test {};
class CordicOrientationTest : public enh3::pre_test {};

TEST_F(CordicOrientationTest, ConstantsAreTheArctangentsAndPiInQ12) {
  for (size_t k = 0; k < SX_CORDIC_ANGLES_Q12.size(); ++k)
    EXPECT_EQ(SX_CORDIC_ANGLES_Q12[k], std::lround(std::atan(std::ldexp(1.0, -static_cast<int>(k))) * 4096.0)) << k;
  EXPECT_EQ(SX_CORDIC_ANGLES_Q12, (std::array<int32_t, 4>{3217, 1899, 1003, 509}));
  EXPECT_EQ(SX_PI_Q12, 12868);
  EXPECT_EQ(SX_PI_Q12, std::lround(3.141592653589793 * 4096.0));
}

// The exact ridge orientation of the tensor: half the angle of
// (Gxx - Gyy, 2 gxgy) plus 90 degrees, modulo 180, where the offset cross
// term b = (gxgy + 65026) >> 1 holds gxgy = 2b - 65025.
double exact_orientation(int a, int b) {
  const double t = std::atan2(2.0 * (2.0 * b - 65025.0), static_cast<double>(a)) * 180.0 / 3.141592653589793;
  return std::fmod(t / 2.0 + 90.0 + 360.0, 180.0);
}

// Four CORDIC steps leave up to atan(1/8) = 7.1 degrees of the tensor angle,
// 3.6 of the orientation, and the truncating division adds up to one more
// for negative angles: nearly every orientation is within 4 degrees and
// none is 5 degrees off.
TEST_F(CordicOrientationTest, WithinFourDegreesOfTheExactAngle) {
  double worst = 0;
  int total = 0, within4 = 0;
  for (int tenth = 0; tenth < 3600; ++tenth)
    for (const double radius : {40.0, 900.0, 20000.0, 60000.0}) {
      const double t = tenth * 3.141592653589793 / 1800.0;
      const int a = static_cast<int>(std::lround(radius * std::cos(t)));
      const int b = static_cast<int>(std::lround(32512.5 + radius * std::sin(t) / 4.0));
      const int o = SxCordicOrientation(a, static_cast<uint16_t>(b));
      ASSERT_GE(o, 0);
      ASSERT_LE(o, 179);
      double d = std::fabs(o - exact_orientation(a, b));
      d = std::min(d, 180.0 - d);
      worst = std::max(worst, d);
      ++total;
      within4 += d <= 4.0;
    }
  EXPECT_LT(worst, 5.0);
  EXPECT_GE(within4, total * 95 / 100);
  // No cross term and Gxx > Gyy: gradients along the columns, ridges at 90.
  EXPECT_EQ(SxCordicOrientation(5000, 32513), 90);
  // a = 0: plus or minus pi / 2, i.e. 135 and (truncating -44.5) 46.
  EXPECT_EQ(SxCordicOrientation(0, 40000), 135);
  EXPECT_EQ(SxCordicOrientation(0, 20000), 46);
}

TEST_F(SmallEnhanceTest, ImagesWithoutUsablePixelsFail) {
  // 0 and 255 are no members: the first stretch finds no range.
  for (const int16_t v : {int16_t{0}, int16_t{255}}) {
    const image<int16_t> src(24, 24, v);
    image<uint16_t> out(24, 24);
    EXPECT_EQ(SxImageEnhanceSmall(src.data(), 24, 24, out.data()), -2);
  }
  auto checker = image<int16_t>(24, 24, 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) checker.at(y, x) = static_cast<int16_t>(((x / 3 + y / 3) % 2) * 255);
  image<uint16_t> out(24, 24);
  EXPECT_EQ(SxImageEnhanceSmall(checker.data(), 24, 24, out.data()), -2);
  // A flat grey image: every z-score is 0, again no range.
  const image<int16_t> grey(24, 24, 128);
  EXPECT_EQ(SxImageEnhanceSmall(grey.data(), 24, 24, out.data()), -2);
  EXPECT_EQ(SxImageEnhanceSmall(nullptr, 24, 24, out.data()), -2);
  EXPECT_EQ(SxImageEnhanceSmall(grey.data(), 0, 24, out.data()), -2);
}

// A fingerprint window comes out as a ridge image spanning the grey range,
// its dark ridges still dark.
TEST_F(SmallEnhanceTest, FingerprintWindowBecomesARidgeImage) {
  image<uint8_t> crop;
  ENH3_NEEDS_FINGER("uareu/f03_2.pgm", 56, 56, &crop);
  const auto src = primkit::convert<int16_t>(crop);
  image<uint16_t> out(56, 56, 999);
  ASSERT_EQ(SxImageEnhanceSmall(src.data(), 56, 56, out.data()), 0);
  int low = 0, high = 0;
  double dark = 0, bright = 0;
  int ndark = 0, nbright = 0;
  for (size_t i = 0; i < out.size(); ++i) {
    ASSERT_LE(out.px[i], 255);
    low += out.px[i] < 64;
    high += out.px[i] > 192;
    if (crop.px[i] < 100) dark += out.px[i], ++ndark;
    if (crop.px[i] > 170) bright += out.px[i], ++nbright;
  }
  EXPECT_GT(low, 56 * 56 / 10);
  EXPECT_GT(high, 56 * 56 / 10);
  ASSERT_GT(ndark, 0);
  ASSERT_GT(nbright, 0);
  EXPECT_LT(dark / ndark, bright / nbright);
}

TEST_F(SmallEnhanceTest, StepRecordsOnTheVirtualClock) {
  const auto src = primkit::convert<int16_t>(primkit::make_rings<uint8_t>(32, 32, 15.5, 15.5, 8.0, 30, 220));
  image<uint16_t> out(32, 32);
  for (const uint8_t mode : {uint8_t{1}, uint8_t{2}}) {
    SCOPED_TRACE(+mode);
    primkit::lib_log_capture cap(mode, 3);
    enh3::virtual_ms_clock clock(3);
    ASSERT_EQ(SxImageEnhanceSmall(src.data(), 32, 32, out.data()), 0);
    const auto records = cap.records();
    ASSERT_EQ(records.size(), 4u);
    const std::string prefix = mode == 1 ? "[" : "";
    const char* steps[] = {"SxImageEnhanceSmall...SxWhiteStrech x1 cost time = 3 ms",
                           "SxImageEnhanceSmall...SxPreQuantiy x1 cost time = 3 ms",
                           "SxImageEnhanceSmall...SxGaborTextureRepair x1 cost time = 3 ms"};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(records[i].via, mode);
      const std::string& text = records[i].text;
      EXPECT_EQ(text.substr(text.size() - std::string(steps[i]).size()), steps[i]);
      if (mode == 1) {
        EXPECT_EQ(records[i].level, 3u);
        EXPECT_EQ(records[i].tag, "zarvotech-lib");
        EXPECT_EQ(text.rfind("[", 0), 0u);
      } else {
        EXPECT_EQ(text, steps[i]);
      }
    }
    // The last record times all four steps, from the first clock reading.
    const std::string last = records[3].text;
    EXPECT_NE(last.find("SxImageEnhanceSmall...SxImageEnhance cost time = "), std::string::npos) << last;
    EXPECT_EQ(last.substr(last.size() - 7), "= 21 ms");
  }
  // Above level 3 nothing is written; without the switch the clock is not read.
  {
    primkit::lib_log_capture cap(1, 4);
    enh3::virtual_ms_clock clock(3);
    ASSERT_EQ(SxImageEnhanceSmall(src.data(), 32, 32, out.data()), 0);
    EXPECT_TRUE(cap.records().empty());
  }
  {
    primkit::lib_log_capture cap(1, 3);
    enh3::virtual_ms_clock clock(3);
    g_printFuncTime = 0;
    const uint64_t reads = trusty::host::clock_read_count();
    ASSERT_EQ(SxImageEnhanceSmall(src.data(), 32, 32, out.data()), 0);
    EXPECT_EQ(trusty::host::clock_read_count(), reads);
    EXPECT_TRUE(cap.records().empty());
  }
}

// A failed first step still writes its record, and nothing after it runs.
TEST_F(SmallEnhanceTest, FailedStepIsStillTimed) {
  primkit::lib_log_capture cap(2, 3);
  enh3::virtual_ms_clock clock(2);
  const image<int16_t> src(16, 16, 255);
  image<uint16_t> out(16, 16);
  ASSERT_EQ(SxImageEnhanceSmall(src.data(), 16, 16, out.data()), -2);
  EXPECT_EQ(cap.texts(), std::vector<std::string>{"SxImageEnhanceSmall...SxWhiteStrech x1 cost time = 2 ms"});
}

TEST_F(SmallEnhanceTest, AllocationFailuresCleanUp) {
  const auto src = primkit::convert<int16_t>(primkit::make_grating<uint8_t>(20, 24, 35, 7.0, 40, 210));
  image<uint16_t> out(20, 24);
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] {
    const int r = SxImageEnhanceSmall(src.data(), 20, 24, out.data());
    if (r != 0) {
      EXPECT_EQ(r, -2);
    }
    return r == 0;
  }, primkit::on_fault::may_succeed));
}

}  // namespace
