// The library's frequency-filter entry forwards to FFTFilter with both sizes
// narrowed to 16 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "SxAlg.h"
#include "dft.h"
#include "match_kit.h"

namespace {

using primkit::rng;

class FftFilterEntry : public matchkit::match_test {};

std::vector<uint8_t> noise(uint64_t seed, size_t n) {
  rng g(seed);
  std::vector<uint8_t> v(n);
  for (auto& p : v) p = static_cast<uint8_t>(g.uniform(0, 255));
  return v;
}

TEST_F(FftFilterEntry, ForwardsEveryCodeWithTheSizesNarrowed) {
  constexpr int rows = 20, cols = 18;
  const std::vector<uint8_t> in = noise(7, rows * cols);
  // 0x11 low-passes then smooths, 0x02 smooths only, 0 does nothing.
  for (int code : {0x11, 0x02, 0x00}) {
    SCOPED_TRACE(code);
    std::vector<uint8_t> a = in, b = in, outA(in.size(), 0xAA), outB(in.size(), 0xAA);
    // 65536 + n narrows to n.
    ASSERT_EQ(SxImageFFTFilter(a.data(), code, rows + 65536, cols + 65536, 0.6f, outA.data()), 0);
    ASSERT_EQ(FFTFilter(b.data(), code, rows, cols, 0.6f, outB.data()), 0);
    EXPECT_EQ(a, b);
    EXPECT_EQ(outA, outB);
  }
  std::vector<uint8_t> img = in, out(in.size(), 0);
  ASSERT_EQ(SxImageFFTFilter(img.data(), 0x11, rows, cols, 0.6f, out.data()), 0);
  EXPECT_NE(img, in);  // the low-pass really ran
}

TEST_F(FftFilterEntry, SizesThatNarrowToNothingAreRefused) {
  std::vector<uint8_t> img(16, 9), out(16, 0xAA);
  // 65536 narrows to 0: no spectrum can be formed for the frequency branch.
  EXPECT_EQ(SxImageFFTFilter(img.data(), 0x10, 65536, 4, 0.5f, out.data()), -1);
  EXPECT_EQ(out, std::vector<uint8_t>(16, 0xAA));
}

}  // namespace
