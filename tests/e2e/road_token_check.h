// A token the application returned after a match, read byte by byte apart
// from the application's own token code: its fields against what the normal
// world expects, and its MAC through the independent HMAC that host builds
// link (OpenSSL, road_openssl_test.cpp).
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "base/codec.h"
#include "base/hw_auth_token.h"
#include "tools/lib/zarvofp_fingerprint.h"

namespace e2e {

// HMAC-SHA-256 of n bytes under key; empty when it cannot be computed.
using independent_mac_fn = std::vector<uint8_t> (*)(const zarvofp_key_t& key, const uint8_t* data, size_t n);
// Set by the OpenSSL test source where it is built (host only); null elsewhere.
inline independent_mac_fn g_independent_mac = nullptr;

// The token's fields, issued between before and after (milliseconds of the
// monotonic clock), and its MAC when an independent HMAC is linked.
inline void check_token_independently(const zarvofp_key_t& key, const uint8_t* t, const zarvofp_token_expect_t& expect,
                                      uint64_t before, uint64_t after) {
  EXPECT_EQ(t[0], 0u);                                     // version
  EXPECT_EQ(yk_get_le64(t + 1), expect.challenge);
  EXPECT_EQ(yk_get_le64(t + 9), expect.user_id);
  EXPECT_EQ(yk_get_le64(t + 17), expect.authenticator_id);
  EXPECT_EQ(yk_get_be32(t + 25), 2u);                      // a fingerprint authenticator
  const uint64_t timestamp = yk_get_be64(t + 29);
  EXPECT_GE(timestamp, before);
  EXPECT_LE(timestamp, after);
  if (g_independent_mac == nullptr) return;
  const std::vector<uint8_t> mac = g_independent_mac(key, t, HW_AUTH_TOKEN_SIGNED_SIZE);
  ASSERT_EQ(mac.size(), HW_AUTH_TOKEN_MAC_SIZE);
  EXPECT_EQ(std::memcmp(mac.data(), t + HW_AUTH_TOKEN_MAC_OFFSET, mac.size()), 0) << "the MAC does not verify";
}

}  // namespace e2e
