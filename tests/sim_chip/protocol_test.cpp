#include <gtest/gtest.h>

#include "tests/sim_chip/sim_bus.h"

using namespace simtest;

TEST(SimChipProtocol, Smoke) {
  bench b("mx4132");
  ASSERT_TRUE(b.ok);
  EXPECT_EQ(sram_r(0x1A8B), 0x4132);
}
