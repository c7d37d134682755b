// The library created and initialised as far as this build's networks let
// it (the image buffers exist either way), for the interface tests that
// run on the real library state.
#pragma once
#include <gtest/gtest.h>

#include "FpSensorLib/lib_entries.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg/alg_state.h"
#include "lib_kit.h"

namespace libkit {

class LibStateTest : public lib_test {
 protected:
  void SetUp() override {
    lib_test::SetUp();
    saved_sensor_ = gSensorInfor;
    ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
    // The matcher measures images of its own configured size: the same as
    // the interface's image buffers, as the chip configuration sets them.
    SxSetSensorColsRows(static_cast<int>(cfg().cols), static_cast<int>(cfg().rows));
    zarvo_InitFpAlg();  // the image buffers exist whatever the networks do
    ASSERT_NE(g_fp_image_buf, nullptr);
  }
  void TearDown() override {
    zarvo_SensorResourceDestroy();
    gSensorInfor = saved_sensor_;
    lib_test::TearDown();
  }
  ST_ZarvoConfigInfo& cfg() { return *g_zarvoConfigInfo; }

 private:
  ST_SensorInfor saved_sensor_{};
};

}  // namespace libkit
