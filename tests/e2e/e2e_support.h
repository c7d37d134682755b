// What the tests over the socket share: the configuration the test builds
// of zarvofp-ta take, the group and event commands, the key file and the
// scripts of the scripted sensor and library.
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

}  // namespace e2e
