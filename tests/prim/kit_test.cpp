// The test kit itself: the makers produce what they promise and the fault
// hooks catch what they are for.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "SxImgProc.h"
#include "support/prim/kit.h"

namespace {

using primkit::image;

class KitTest : public primkit::prim_test {};

TEST_F(KitTest, GeneratorIsFixedAcrossTargets) {
  primkit::rng g(0);
  EXPECT_EQ(g.next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(g.next(), 0x6E789E6AA1B965F4ull);
  const auto a = primkit::make_noise<uint8_t>(9, 4, 4, 0, 255), b = primkit::make_noise<uint8_t>(9, 4, 4, 0, 255);
  EXPECT_EQ(a, b);
  for (auto v : primkit::make_noise<int32_t>(3, 20, 20, -5, 5).px) {
    EXPECT_GE(v, -5);
    EXPECT_LE(v, 5);
  }
}

TEST_F(KitTest, BlobsHaveTheirAreaAndDoNotTouch) {
  std::vector<primkit::blob> blobs;
  const auto im = primkit::make_blobs<uint8_t>(11, 60, 80, 6, 2, 7, 0, 255, &blobs);
  ASSERT_GE(blobs.size(), 3u);
  int total = 0;
  for (const auto& b : blobs) total += b.area;
  int set = 0;
  for (auto v : im.px) set += v == 255;
  EXPECT_EQ(set, total);
  // A radius-r disc of pixel centres: 1, 5, 13 pixels for r = 0, 1, 2.
  image<uint8_t> one(9, 9);
  EXPECT_EQ(primkit::draw_disc<uint8_t>(one, 4, 4, 0, 1).area, 1);
  EXPECT_EQ(primkit::draw_disc<uint8_t>(one, 4, 4, 1, 1).area, 5);
  EXPECT_EQ(primkit::draw_disc<uint8_t>(one, 4, 4, 2, 1).area, 13);
  // Apart by at least two background pixels, diagonals included.
  for (size_t i = 0; i < blobs.size(); ++i)
    for (size_t j = i + 1; j < blobs.size(); ++j)
      EXPECT_GE(std::hypot(blobs[i].cy - blobs[j].cy, blobs[i].cx - blobs[j].cx),
                blobs[i].radius + blobs[j].radius + 3);
}

TEST_F(KitTest, GratingRidgesRunAtTheirAngle) {
  // Along the ridges the value stays; half a period across, crest and trough swap.
  struct row {
    double deg, period;
    int along_y, along_x, across_y, across_x;
  };
  const double diag = 8 * std::sqrt(2.0);
  for (const row r : {row{0, 8, 0, 1, 4, 0}, row{90, 8, 1, 0, 0, 4}, row{45, diag, 1, 1, 4, -4},
                      row{135, diag, 1, -1, 4, 4}}) {
    const auto g = primkit::make_grating<double>(64, 64, r.deg, r.period, 0, 1, 0.3);
    for (int t = 1; t < 6; ++t) EXPECT_NEAR(g.at(20 + t * r.along_y, 20 + t * r.along_x), g.at(20, 20), 1e-9) << r.deg;
    EXPECT_NEAR(g.at(20 + r.across_y, 20 + r.across_x) + g.at(20, 20), 1.0, 1e-9) << r.deg;
  }
  const auto steps = primkit::make_steps<uint8_t>(2, 6, {10, 20, 30});
  EXPECT_EQ(steps.px, (std::vector<uint8_t>{10, 10, 20, 20, 30, 30, 10, 10, 20, 20, 30, 30}));
  const auto rings = primkit::make_rings<uint8_t>(21, 21, 10, 10, 10, 0, 200);
  EXPECT_EQ(rings.at(10, 10), 200);  // crest at the centre
  EXPECT_EQ(rings.at(10, 15), 0);    // trough half a period out
  EXPECT_EQ(rings.at(10, 20), 200);
}

TEST_F(KitTest, FaultSweepCatchesLeaksAndSilentSuccess) {
  // Drops its first block when the second allocation fails (kept aside
  // here, so the test itself leaks nothing).
  std::vector<void*> dropped;
  auto leaky = [&] {
    void* a = SxSafeAlloc(8);
    void* b = SxSafeAlloc(8);
    const bool ok = a != nullptr && b != nullptr;
    if (ok) SxSafeFree(a);
    else dropped.push_back(a);
    SxSafeFree(b);
    return ok;
  };
  EXPECT_FALSE(primkit::every_alloc_failure_cleans_up(leaky));
  for (void* p : dropped) SxSafeFree(p);
  // Succeeds whatever happens.
  auto stubborn = [] {
    SxSafeFree(SxSafeAlloc(8));
    return true;
  };
  EXPECT_FALSE(primkit::every_alloc_failure_cleans_up(stubborn));
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(stubborn, primkit::on_fault::may_succeed));
}

}  // namespace

namespace {

TEST_F(KitTest, ReadsTheSharedFingerprints) {
  if (std::getenv("ZARVO_DATA_DIR") == nullptr) GTEST_SKIP() << "ZARVO_DATA_DIR not set";
  image<uint8_t> print;
  ASSERT_TRUE(primkit::load_fingerprint("uareu/f01_1.pgm", &print));
  EXPECT_EQ(print.cols, 326);
  EXPECT_EQ(print.rows, 357);
  EXPECT_FALSE(primkit::load_fingerprint("uareu/none.pgm", &print));
}

}  // namespace
