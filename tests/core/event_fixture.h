// Set-up of the event, enrollment and authentication tests: the scripted
// device probed and initialised, the library ready, a configuration with
// distinct status codes, a fixed auth-token key and fixed random draws, and
// helpers that send event, enroll and authenticate commands through the
// dispatcher.
#pragma once
#include <string>
#include <vector>

#include "base/hw_auth_token.h"
#include "base/shared_context.h"
#include "core_fixture.h"
#include "support/auth_token.h"
#include "support/hex.h"
#include "trusty_host/keymaster.h"
#include "trusty_host/storage.h"
#include "yk_ta/common/config.h"

// Status codes of the configuration below, apart from each other and from 0 and 2.
inline constexpr uint32_t kLowCoverage = 11, kLowQuality = 12, kMoveSlow = 13, kMoveFast = 14, kDuplicate = 15,
                          kNotFinger = 16;
inline constexpr uint32_t kGid = 4;
// The fixed random source gives this draw every time (see SetUp).
inline constexpr uint64_t kDraw = 0x8877665544332211ull;
inline constexpr uint32_t kDrawFidBase = 0x44332211u - 0x44332211u % 10;  // 1144201740
// A sentinel that marks a field nobody wrote.
inline constexpr uint32_t kUntouched = 0xFFFFFFFFu;

class EventTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    probe_and_init_device();
    library_ready();
    cfg = g_config;
    cfg.max_fingers = 5;
    cfg.status_low_coverage = kLowCoverage;
    cfg.status_low_quality = kLowQuality;
    cfg.status_move_slow = kMoveSlow;
    cfg.status_move_fast = kMoveFast;
    cfg.status_duplicate = kDuplicate;
    cfg.status_not_finger = kNotFinger;
    cfg.enroll_sample_count = 4;
    cfg.enroll_max_tpl = 4;
    cfg.auth_token_sign_en = 1;
    cfg.auth_msg_flag = 0x5A;
    apply();
    trusty::host::keymaster_set_fixed_key(key);
    trusty::host::hwrng_set_fixed(from_hex("1122334455667788 99aabbccddeeff01"));
    g_context.current_gid = kGid;
  }
  // Pushes cfg as the configuration block.
  void apply() { push_config(cfg); }

  // One command through the dispatcher; its log records are kept for logged().
  dispatched send(uint32_t cmd, const bytes& data = {}) {
    dispatched d = dispatch(cmd, data);
    seen.insert(seen.end(), d.logs.begin(), d.logs.end());
    return d;
  }
  // Whether any record so far (direct calls or replies) contains part.
  bool logged(const std::string& part) {
    for (const log_entry& e : seen) {
      if (e.text.find(part) != std::string::npos) return true;
    }
    return log->has(part);
  }
  size_t logged_count(const std::string& part) {
    size_t n = log->count(part);
    for (const log_entry& e : seen) n += e.text.find(part) != std::string::npos ? 1 : 0;
    return n;
  }

  // A block as a client might send it: every byte a different value.
  static bytes pattern() {
    bytes b(YK_SHARED_CONTEXT_SIZE);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
    return b;
  }
  // One 0x1013 while the device reports code.
  dispatched event(int code, const bytes& block = pattern()) {
    g_scripted_device.events.push_back(code);
    return send(YK_CMD_TA_EVENT, block);
  }
  static yk_trustlet_shared_context_t reply(const dispatched& d) {
    yk_trustlet_shared_context_t c;
    yk_trustlet_shared_context_decode(d.data(), &c);
    return c;
  }
  // The last device mode switched to (-1 when none since the mark).
  int mode_since(size_t mark) const {
    int m = -1;
    for (size_t i = mark; i < g_scripted_device.calls.size(); ++i) {
      const std::string& c = g_scripted_device.calls[i];
      if (c.rfind("config_device_mode ", 0) == 0) m = std::stoi(c.substr(19));
    }
    return m;
  }
  size_t mark() const { return g_scripted_device.calls.size(); }

  // A token as the gatekeeper signs it, fields adjustable.
  bytes token(uint64_t challenge, uint64_t user_id = 0x1020304050607080ull, uint32_t type = HW_AUTH_PASSWORD,
              uint8_t version = 0) const {
    test_token_fields f;
    f.challenge = challenge;
    f.user_id = user_id;
    f.type = type;
    f.version = version;
    return signed_token(f, key);
  }
  static bytes enroll_data(const bytes& tok, uint32_t gid = kGid) {
    bytes d = tok;
    d.resize(HW_AUTH_TOKEN_SIZE + 4, 0);
    yk_put_le32(d.data() + HW_AUTH_TOKEN_SIZE, gid);
    return d;
  }
  static bytes authenticate_data(uint64_t op, uint32_t gid = kGid) {
    bytes d(12);
    yk_put_le64(d.data(), op);
    yk_put_le32(d.data() + 8, gid);
    return d;
  }
  // Pre-enroll and enroll with a good token: the enrollment runs.
  void start_enrollment() {
    const dispatched p = send(YK_CMD_TA_PRE_ENROLL);
    ASSERT_EQ(p.result, 0);
    ASSERT_EQ(send(YK_CMD_TA_ENROLL, enroll_data(token(yk_get_le64(p.data())))).result, 0);
  }

  yk_config_t cfg{};
  std::vector<log_entry> seen;
  std::vector<uint8_t> key = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
};
