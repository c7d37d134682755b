// The steps the normal world runs on zarvofp-ta-core-double (real core,
// scripted library and sensor) in the end-to-end tests: start the sensor,
// script the sensor and library, and enroll with a signed token.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/codec.h"
#include "ta_process.h"
#include "tools/lib/zarvofp_client.h"
#include "tools/lib/zarvofp_fingerprint.h"

namespace e2e {

// Samples one enrollment takes in the configuration below.
inline constexpr uint32_t kE2eSamples = 3;

// The configuration block with what the core reads here: logging on at the
// default levels, five fingers, three samples per enrollment, signed tokens
// on a match, status code 3 for a low-quality image.
inline std::vector<uint8_t> config_block() {
  std::vector<uint8_t> b(488, 0);
  b[12] = 1;                      // auth_token_sign_en
  yk_put_le32(b.data() + 24, 3);  // status_low_quality
  yk_put_le32(b.data() + 76, 5);  // max_fingers
  yk_put_le32(b.data() + 84, kE2eSamples);  // enroll_max_tpl
  yk_put_le32(b.data() + 88, kE2eSamples);  // enroll_sample_count
  for (size_t off : {264, 268, 272}) yk_put_le32(b.data() + off, 3);
  b[276] = 1;  // logging_en
  return b;
}

// Probe, device init, configuration and init, as the normal world starts the sensor.
inline void start_sensor(zarvofp_client_t* c) {
  EXPECT_EQ(call(c, 0x1009, {0}).result, 0);
  EXPECT_EQ(call(c, 0x100a).result, 0);
  EXPECT_EQ(call(c, 0x100b, config_block()).result, 0);
  const zarvofp_reply_t r = call(c, 0x1003);
  EXPECT_EQ(r.result, 0);
  ASSERT_EQ(r.data.size(), 256u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data())), "scripted-chip");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r.data.data() + 64)), "v2.5.0-20230210114657-debug");
}

inline std::vector<uint8_t> enumerate(zarvofp_client_t* c) {
  zarvofp_reply_t r = call(c, 0x2005, {5, 0, 0, 0});
  EXPECT_GE(r.result, 0);
  return r.data;
}

inline std::vector<uint8_t> group_data(uint32_t gid) {
  std::vector<uint8_t> d(4);
  yk_put_le32(d.data(), gid);
  return d;
}

// One event command with a zeroed block; the decoded answer.
inline yk_trustlet_shared_context_t event(zarvofp_client_t* c, int* result = nullptr) {
  const zarvofp_reply_t r = call(c, ZARVOFP_CMD_EVENT, std::vector<uint8_t>(YK_SHARED_CONTEXT_SIZE, 0));
  if (result != nullptr) *result = r.result;
  yk_trustlet_shared_context_t e{};
  std::string error;
  EXPECT_EQ(zarvofp_event_parse(r.data, &e, &error), 0) << error;
  return e;
}

// The auth-token key file both the application and the test (as the
// gatekeeper) use; created when missing.
inline zarvofp_key_t shared_key(const std::string& key_file) {
  zarvofp_key_t key{};
  std::string error;
  EXPECT_EQ(zarvofp_load_key(key_file, &key, &error), 0) << error;
  return key;
}

// Writes a script for the scripted sensor and library of
// zarvofp-ta-core-double (see ta_core_main.cpp) into dir; its path.
inline std::string write_script(const std::string& dir, const std::string& name, const std::string& text) {
  const std::string path = dir + "/" + name;
  std::ofstream(path) << text;
  return path;
}

// Pre-enroll, an enrollment token over the challenge signed with key as the
// gatekeeper would, enroll for gid and image events until no sample
// remains (at most max_events). The finger id being enrolled.
inline uint32_t enroll_finger(zarvofp_client_t* c, const zarvofp_key_t& key, uint32_t gid, uint64_t user_id,
                              int max_events = 10) {
  zarvofp_reply_t r = call(c, ZARVOFP_CMD_PRE_ENROLL);
  EXPECT_EQ(r.result, 0);
  if (r.data.size() != 8) {
    ADD_FAILURE() << "pre-enroll gave " << r.data.size() << " bytes";
    return 0;
  }
  const uint64_t challenge = yk_get_le64(r.data.data());
  EXPECT_NE(challenge, 0u);
  std::vector<uint8_t> token;
  EXPECT_EQ(zarvofp_password_token(challenge, user_id, 0, 1000, key.data(), key.size(), &token), 0);
  r = call(c, ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(token, gid));
  EXPECT_EQ(r.result, 0);
  EXPECT_TRUE(has_log(r, "generated.")) << "no finger id drawn";
  uint32_t fid = 0;
  for (int i = 0; i < max_events; ++i) {
    int result = 0;
    const yk_trustlet_shared_context_t e = event(c, &result);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(e.msg_type, YK_MSG_TYPE_ENROLL);
    EXPECT_EQ(e.gid, gid);
    fid = e.fid;
    if (e.samples_or_score == 0 && e.status == YK_SHARED_STATUS_ACCEPTED) return fid;
  }
  ADD_FAILURE() << "the enrollment did not finish in " << max_events << " events";
  return fid;
}

}  // namespace e2e
