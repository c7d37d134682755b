// Common set-up of the core tests: a clean platform, logger, configuration
// and core state, a scripted device registered (not yet probed), the library
// double fresh, secure storage in a private directory, the virtual clock.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/codec.h"
#include "support/app_reset.h"
#include "support/log_capture.h"
#include "support/scripted_device.h"
#include "support/temp_dir.h"
#include "support/zarvo_double.h"
#include "trusty_host/storage.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

namespace zd = zarvo_double;
using bytes = std::vector<uint8_t>;

class CoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    trusty::host::clock_use_virtual(true);
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(trusty::host::storage_set_dir(dir.path()), 0);
    __yk_version_init__();
    zd::reset();
    yk_algo_reset_for_test();
    yk_trustlet_reset_for_test();
    yk_trustlet_set_ops(nullptr);
    scripted_device_install();
    log.emplace();
  }
  void TearDown() override {
    log.reset();
    yk_log_free(nullptr);
    yk_device_reset_for_test();
    yk_trustlet_reset_for_test();
    zarvo_test_reset_common();
  }

  // Probes the scripted device and initialises it, as 0x1009 and 0x100a do.
  void probe_and_init_device() {
    uint8_t info[YK_DEVICE_INFO_BLOCK_SIZE];
    ASSERT_EQ(yk_trustlet_probe_device(0, info), 0);
    ASSERT_EQ(yk_trustlet_init_device(info), 0);
  }
  // The library created and initialised, as after a successful 0x1003.
  void library_ready() {
    ASSERT_EQ(yk_algo_resource_create(), 0);
    ASSERT_EQ(zarvo_InitFpAlg(), 0);
  }
  // The configuration pushed as a 488-byte block.
  static void push_config(const yk_config_t& c) {
    uint8_t block[YK_CONFIG_SIZE];
    yk_config_encode(&c, block);
    ASSERT_EQ(yk_config_sync(block), 0);
  }

  bytes on_disk(const std::string& name) const { return read_file_bytes(dir.file(name)); }
  bool exists(const std::string& name) const { return std::filesystem::exists(dir.file(name)); }
  void put_on_disk(const std::string& name, const bytes& b) const { write_file_bytes(dir.file(name), b); }

  scoped_temp_dir dir;
  std::optional<log_capture> log;
};

// One request through zarvofp_dispatch_non_secure in a 4096-byte buffer.
struct dispatched {
  int result;
  uint32_t dlen;
  bytes buf;
  std::vector<log_entry> logs;  // the records that travelled with the reply
  bool logged(const std::string& part) const {
    for (const log_entry& e : logs) {
      if (e.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  const uint8_t* data() const { return buf.data() + 48; }
  bytes data(size_t n) const { return bytes(data(), data() + n); }
};

inline dispatched dispatch(uint32_t cmd, const bytes& data = {}) {
  dispatched d;
  d.buf.assign(4096, 0);
  yk_put_le32(d.buf.data() + 36, cmd);
  yk_put_le32(d.buf.data() + 40, static_cast<uint32_t>(data.size()));
  if (!data.empty()) std::memcpy(d.buf.data() + 48, data.data(), data.size());
  zarvofp_ctx_t ctx{};
  ctx.msg_buf = d.buf.data();
  uint32_t reply_len = 0;
  EXPECT_EQ(zarvofp_dispatch_non_secure(&ctx, &reply_len), 0);
  d.dlen = yk_get_le32(d.buf.data() + 40);
  d.result = static_cast<int32_t>(yk_get_le32(d.buf.data() + 44));
  if (reply_len > YK_REQUEST_AREA_SIZE) {
    EXPECT_TRUE(parse_log_stream(d.buf.data() + YK_LOG_STREAM_OFFSET, reply_len - YK_REQUEST_AREA_SIZE, &d.logs));
  }
  return d;
}

inline bytes le32s(std::initializer_list<uint32_t> words) {
  bytes v;
  for (uint32_t w : words) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(w >> (8 * i)));
  }
  return v;
}
