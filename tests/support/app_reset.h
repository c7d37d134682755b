// Puts the platform stand-in and the application's global state back to the
// state at start, so every test begins from a known point.
#pragma once
#include "trusty_host/control.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/common/statistics.h"
#include "yk_ta/solution/zoda/file.h"
#include "yk_ta/solution/zoda/pay.h"

inline void zarvo_test_reset_common() {
  yk_file_reset_for_test();  // before the platform forgets its sessions
  trusty::host::reset();
  yk_log_reset_for_test();
  yk_config_reset_for_test();
  yk_statistics_reset_for_test();
  yk_pay_reset_for_test();
}
