// The image primitives' test kit in one include: heap fault hooks, library
// log capture, seeded image makers, brute-force oracles, the OpenCV bridge
// and the real fingerprint loader, plus the base fixture.
#pragma once
#include <gtest/gtest.h>

#include "SxLog.h"
#include "support/app_reset.h"
#include "support/prim/fingerprints.h"
#include "support/prim/heap_faults.h"
#include "support/prim/images.h"
#include "support/prim/lib_log_capture.h"
#include "support/prim/opencv_compare.h"
#include "support/prim/oracles.h"

namespace primkit {

// Platform, logger and configuration at their start state and library
// logging off, before and after every test.
class prim_test : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    zarvo_test_reset_common();
    g_logMode = 0;
    g_logFunc = nullptr;
  }
};

}  // namespace primkit
