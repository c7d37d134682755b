// Common set-up of the transport tests: a clean platform and logger, the
// operations double installed, the console captured.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/app_reset.h"
#include "support/trustlet_ops_double.h"
#include "tools/lib/zarvofp_client.h"
#include "trusty_host/ipc_host.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

class TransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trustlet_double_install();
    trusty::host::console_capture_begin();
  }
  void TearDown() override {
    console_ = trusty::host::console_capture_end();
    if (g_log_context.buffer != nullptr) yk_log_free(g_log_context.buffer);
    yk_trustlet_set_ops(nullptr);
    zarvo_test_reset_common();
  }
  // Console text so far (capture goes on).
  std::string console() {
    console_ += trusty::host::console_capture_end();
    trusty::host::console_capture_begin();
    return console_;
  }
  bool logged(const std::string& text) { return console().find(text) != std::string::npos; }

  std::string console_;
};

inline std::vector<uint8_t> envelope(uint32_t cmd, const std::vector<uint8_t>& data = {}) {
  return zarvofp_build_envelope(cmd, data.data(), data.size());
}
