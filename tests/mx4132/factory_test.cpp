// mx4132 factory tests: the judgements on fixed frames, and the tests on the
// simulated chip.
#include "chips/mx4132/factory.h"

#include <cstdlib>
#include <vector>

#include "chips/mx4132/health.h"
#include "mx4132_sim.h"
#include "yk_ta/core/trustlet_core.h"

namespace {

using Mx4132Factory = Mx4132Sim;
using chipsim::fault_kind;
constexpr int W = MX4132_COLUMNS;
constexpr int H = MX4132_ROWS;

std::vector<uint16_t> frame_of(uint16_t v) { return std::vector<uint16_t>(MX4132_PIXELS, v); }

// The i-th pixel of the dead-pixel area (rows 1..78, columns 2..61).
int area_pixel(int i) { return (1 + i / 60) * W + 2 + i % 60; }

// The same chip with no frame-to-frame noise: two frames at one DAC agree.
class Mx4132Quiet : public Mx4132Sim {
 protected:
  void tune(chipsim::chip_profile* p) override { p->image.noise = 0; }
};

TEST(Mx4132FactoryJudge, DeadPixelLimitsPerMode) {
  struct row {
    uint8_t mode;
    int out_of_range;  // pixels of a outside 400..4090
    int flat;          // pixels whose step difference is 0
    int expected;
  };
  const row rows[] = {
      {0, 0, 0, 0},     {0, 50, 0, 0},    {0, 51, 0, -1},   {0, 0, 50, 0},      {0, 0, 51, -1},
      {1, 2000, 0, 0},  {1, 2001, 0, -1}, {1, 0, 2000, 0},  {1, 0, 2001, -1},   {2, 51, 0, -1},
  };
  for (const row& r : rows) {
    std::vector<uint16_t> a = frame_of(2000), b = frame_of(1500);
    // Out-of-range pixels keep a 500 step (4092 - 3592), so they count once.
    for (int i = 0; i < r.out_of_range; ++i) {
      a[area_pixel(i)] = 4092;
      b[area_pixel(i)] = 3592;
    }
    for (int i = 0; i < r.flat; ++i) b[area_pixel(4679 - i)] = a[area_pixel(4679 - i)];
    EXPECT_EQ(mx4132_dead_pixel_judge(a.data(), b.data(), r.mode), r.expected)
        << "mode " << int(r.mode) << " out " << r.out_of_range << " flat " << r.flat;
  }
  // Pixels outside rows 1..78 and columns 2..61 are never judged.
  std::vector<uint16_t> a = frame_of(2000), b = frame_of(1500);
  for (int c = 0; c < W; ++c) a[c] = a[(H - 1) * W + c] = 0;
  for (int r = 0; r < H; ++r) a[r * W] = a[r * W + 1] = a[r * W + W - 2] = a[r * W + W - 1] = 0;
  EXPECT_EQ(mx4132_dead_pixel_judge(a.data(), b.data(), 0), 0);
  // The limits are inclusive: 400 and 4090, 200 and 1000 pass.
  a = frame_of(400);
  b = frame_of(200);
  EXPECT_EQ(mx4132_dead_pixel_judge(a.data(), b.data(), 0), 0);
  a = frame_of(4090);
  b = frame_of(3090);
  EXPECT_EQ(mx4132_dead_pixel_judge(a.data(), b.data(), 0), 0);
  b = frame_of(3089);
  EXPECT_EQ(mx4132_dead_pixel_judge(a.data(), b.data(), 0), -1);
}

TEST(Mx4132FactoryJudge, FrameNoiseAgainstANaiveReference) {
  std::vector<uint16_t> a = frame_of(1000), b = frame_of(1000);
  EXPECT_EQ(mx4132_frame_noise(a.data(), b.data()), 0u);  // frozen frames
  uint32_t seed = 12345;
  for (int i = 0; i < MX4132_PIXELS; ++i) {
    seed = seed * 1103515245u + 12345u;
    a[i] = static_cast<uint16_t>(1000 + (seed >> 16) % 40);
    seed = seed * 1103515245u + 12345u;
    b[i] = static_cast<uint16_t>(1000 + (seed >> 16) % 40);
  }
  // Integer mean of |a - b| over the area, then the integer mean of the
  // squared deviations.
  long long sum = 0;
  for (int i = 0; i < 4680; ++i) sum += std::abs(a[area_pixel(i)] - b[area_pixel(i)]);
  const long long mean = sum / 4680;
  long long sq = 0;
  for (int i = 0; i < 4680; ++i) {
    const long long d = std::abs(a[area_pixel(i)] - b[area_pixel(i)]) - mean;
    sq += d * d;
  }
  EXPECT_EQ(mx4132_frame_noise(a.data(), b.data()), static_cast<uint32_t>(sq / 4680));
  // Outside the area nothing counts.
  a[0] = 60000;
  a[W + 1] = 60000;
  EXPECT_EQ(mx4132_frame_noise(a.data(), b.data()), static_cast<uint32_t>(sq / 4680));
}

TEST(Mx4132FactoryJudge, CheckerBoardCountsPixelsFarFromTheInnerAverage) {
  for (int far : {0, 30, 31}) {
    std::vector<uint16_t> f = frame_of(2000);
    for (int i = 0; i < far; ++i) f[(1 + i) * W + 1] = 4000;  // column 1 is inner
    EXPECT_EQ(mx4132_checker_board_judge(f.data()), far > 30 ? -1 : 0) << far;
  }
  // The outermost rows and columns are left out of average and count.
  std::vector<uint16_t> f = frame_of(2000);
  for (int c = 0; c < W; ++c) f[c] = f[(H - 1) * W + c] = 0;
  for (int r = 0; r < H; ++r) f[r * W] = f[r * W + W - 1] = 0;
  EXPECT_EQ(mx4132_checker_board_judge(f.data()), 0);
  // Exactly 1600 away is not far.
  f = frame_of(2000);
  for (int i = 0; i < 40; ++i) f[W + 1 + i] = 3600;
  // The average rises by 40 x 1600 / 4836 = 13: those 40 are 1587 away.
  EXPECT_EQ(mx4132_checker_board_judge(f.data()), 0);
}

TEST_F(Mx4132Factory, RegisterTest) {
  bring_up();
  EXPECT_EQ(mx4132_register_test(1), 0);  // the reset value 0x7F
  record();
  EXPECT_EQ(mx4132_register_test(0), 0);
  EXPECT_TRUE(in_order({"mode 5A", "sfr_read FD", "sfr_write FD 3A", "sfr_read FD"}));
  EXPECT_TRUE(logs().has("write read addr fd = 3a"));
  EXPECT_EQ(mx4132_register_test(1), -1);  // no longer the reset value
  mx4132_sfr_write(0xFD, 0x7E);
  EXPECT_EQ(mx4132_register_test(1), -1);
  EXPECT_TRUE(logs().has("reset read addr fd = 7e"));
  // A link that answers zeros fails the write test.
  chip_->inject({fault_kind::spi_errors, 100, 5});
  EXPECT_EQ(mx4132_register_test(0), -1);
}

TEST_F(Mx4132Factory, SpiTest) {
  bring_up();
  mx4132_config_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  record();
  EXPECT_EQ(mx4132_spi_test(), 0);
  EXPECT_EQ(frames().back(), "mode C2");  // the device mode again
  EXPECT_FALSE(chip_->query().fdt_down);

  // Three lost reads: the fourth try answers.
  chip_->inject({fault_kind::chip_id_lost, 3, 0x1234});
  const int64_t t0 = chip_->query().now_ns;
  EXPECT_EQ(mx4132_spi_test(), 0);
  EXPECT_GE(chip_->query().now_ns - t0, 4 * 6 * 1000000LL);
  EXPECT_TRUE(logs().has("Get chipid failed,try again(3/6)."));
  EXPECT_FALSE(logs().has("Get chipid failed,try again(4/6)."));

  // No answer: eight tries, seven records, -5, the mode still restored.
  chip_->inject({fault_kind::chip_id_lost, 100, 0x1234});
  mx4132_config_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
  record();
  EXPECT_EQ(mx4132_spi_test(), YK_ERR_IO);
  EXPECT_EQ(count("sram_read 1A8B x1"), 8u);
  EXPECT_TRUE(logs().has("Get chipid failed,try again(7/6)."));
  EXPECT_EQ(frames().back(), "mode C2");
  EXPECT_TRUE(chip_->query().fdt_down);
}

TEST_F(Mx4132Factory, DeadPixelTestOnTheChip) {
  bring_up();
  record();
  EXPECT_EQ(mx4132_dead_pixel_test(0), 0);
  EXPECT_EQ(count("mode C4"), 3u);  // two for the noise check, one a step lower
  EXPECT_TRUE(logs().has("The frame mean square deviation of the same DAC is:"));
  EXPECT_TRUE(logs().has("'mx4132_dead_pixel_test': mfirstbadcnt = 0, msecondbadcnt = 0."));
  EXPECT_TRUE(logs().has("total = 4680"));
  EXPECT_TRUE(logs().has("total1 = 4680"));
  // The liveness mode takes no noise check.
  record();
  EXPECT_EQ(mx4132_dead_pixel_test(1), 0);
  EXPECT_EQ(count("mode C4"), 2u);
  // Dead pixels read 0: out of range, and no step difference.
  chip_->inject({fault_kind::dead_pixels, 40, 1});
  EXPECT_EQ(mx4132_dead_pixel_test(0), 0);
  chip_->inject({fault_kind::dead_pixels, 200, 2});
  EXPECT_EQ(mx4132_dead_pixel_test(0), -1);
  EXPECT_EQ(mx4132_dead_pixel_test(1), 0);  // tolerated when only alive is asked
  chip_->inject({fault_kind::clear_all, 0, 0});
  // Through the core's command.
  EXPECT_EQ(yk_trustlet_dead_pixel(), 0);
  // A DAC too low to step down gives no test image: the test cannot pass.
  REG4132.S_DAC_Auto = 1;
  EXPECT_EQ(mx4132_dead_pixel_test(1), -1);
  EXPECT_EQ(mx4132_dead_pixel_test(0), -1);
  REG4132.S_DAC_Auto = 54;
}

TEST_F(Mx4132Quiet, DeadPixelNoiseCheckFailsOnFrozenFrames) {
  bring_up();
  record();
  EXPECT_EQ(mx4132_dead_pixel_test(0), -1);
  EXPECT_EQ(logs().count("The frame mean square deviation of the same DAC is: 0."), 7u);
  // A recovery after every failed round but the last, then no pixel check.
  EXPECT_EQ(logs().count("mx4132_ESD_Handle ENTER"), 6u);
  EXPECT_TRUE(logs().has("Variance check failed, esd handle return:0, try again(6/6)."));
  EXPECT_FALSE(logs().has("try again(7/6)"));
  EXPECT_FALSE(logs().has("mfirstbadcnt"));
  EXPECT_EQ(count("mode C4"), 14u);
  // The liveness mode does not look at the noise.
  EXPECT_EQ(mx4132_dead_pixel_test(1), 0);
}

TEST_F(Mx4132Factory, CheckerBoardTestOnTheChip) {
  bring_up();
  record();
  EXPECT_EQ(mx4132_checker_board_test(), 0);
  EXPECT_EQ(count("mode C4"), 1u);
  EXPECT_TRUE(logs().has("'mx4132_checker_board_test': mavgbadcnt = 0."));
  // Dead pixels are 2000 below the average.
  chip_->inject({fault_kind::dead_pixels, 60, 3});
  EXPECT_EQ(mx4132_checker_board_test(), -1);
  // No image at all fails.
  chip_->inject({fault_kind::clear_all, 0, 0});
  REG4132.S_DAC_Auto = 0;
  EXPECT_EQ(mx4132_checker_board_test(), -1);
  REG4132.S_DAC_Auto = 54;
}

TEST_F(Mx4132Factory, TestsNameTheirBufferWhenTheHeapIsFull) {
  bring_up();
  const size_t live = trusty::host::heap_live_blocks();
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(mx4132_dead_pixel_test(0), YK_ERR_NO_MEMORY);
  EXPECT_TRUE(logs().has("malloc failed."));
  trusty::host::heap_fail_nth(2);
  EXPECT_EQ(mx4132_dead_pixel_test(1), YK_ERR_NO_MEMORY);
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(mx4132_checker_board_test(), YK_ERR_NO_MEMORY);
  EXPECT_EQ(trusty::host::heap_live_blocks(), live);  // nothing kept on the way out
}

}  // namespace
