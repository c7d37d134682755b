// The fixture of the image front-end tests: the matcher's fixture plus the
// quality measure's sensor type (set to 0, the block-variance measure, and
// put back afterwards), which the matcher's fixture does not cover.
#pragma once
#include "SxNonFingerMlp.h"
#include "alg_kit.h"

namespace algtest {

class image_test : public alg_test {
 protected:
  void SetUp() override {
    alg_test::SetUp();
    qtype_ = gQualitySensorType;
    SxSetNonFingerIcType(0);
  }
  void TearDown() override {
    gQualitySensorType = qtype_;
    zarvo_set_print_func_time(0);
    zarvo_set_timestamp_func(nullptr);
    alg_test::TearDown();
  }

 private:
  uint16_t qtype_ = 0;
};

}  // namespace algtest
