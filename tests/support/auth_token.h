// Hardware authentication tokens for tests: the fields a test sets, signed
// under a key and written as the 69 bytes that cross the boundary.
#pragma once
#include <cstdint>
#include <vector>

#include "base/hw_auth_token.h"

struct test_token_fields {
  uint64_t challenge = 0;
  uint64_t user_id = 0;
  uint64_t authenticator_id = 0;
  uint32_t type = HW_AUTH_PASSWORD;
  uint8_t version = 0;
  uint64_t timestamp = 77;
};

inline std::vector<uint8_t> signed_token(const test_token_fields& f, const std::vector<uint8_t>& key) {
  hw_auth_token_t t{};
  t.version = f.version;
  t.challenge = f.challenge;
  t.user_id = f.user_id;
  t.authenticator_id = f.authenticator_id;
  t.authenticator_type = f.type;
  t.timestamp = f.timestamp;
  hw_auth_token_sign(&t, key.data(), key.size());
  std::vector<uint8_t> b(HW_AUTH_TOKEN_SIZE);
  hw_auth_token_encode(&t, b.data(), b.size());
  return b;
}
