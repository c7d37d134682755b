// Cross-checks against an independent implementation (OpenSSL's libcrypto,
// host-only and test-only).
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <random>
#include <vector>

#include "base/sha256.h"
#include "support/hex.h"

namespace {

// Keeps the low byte of each generator output. The callers use fixed seeds, so a failing length or
// iteration can be reproduced.
std::vector<uint8_t> random_bytes(std::mt19937* rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>((*rng)());
  return v;
}

std::vector<uint8_t> openssl_hmac(const std::vector<uint8_t>& key, const uint8_t* data, size_t n) {
  std::vector<uint8_t> mac(32);
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, n, mac.data(), &len);
  mac.resize(len);
  return mac;
}

TEST(CryptoAgainstLibcrypto, Sha256OnRandomInputs) {
  std::mt19937 rng(20240611);
  // The step grows with the length: 1 below 16, then 16 to 18 and 32 to 35. Short messages, where
  // padding changes most, are covered densely without testing all 600 lengths.
  for (size_t len = 0; len < 600; len += 1 + len / 16) {
    const auto msg = random_bytes(&rng, len);
    uint8_t ours[32], theirs[32];
    sha256(msg.data(), msg.size(), ours);
    SHA256(msg.data(), msg.size(), theirs);
    ASSERT_EQ(to_hex(ours, 32), to_hex(theirs, 32)) << len;
  }
}

TEST(CryptoAgainstLibcrypto, HmacSha256OnRandomKeysAndInputs) {
  std::mt19937 rng(7);
  for (int i = 0; i < 300; ++i) {
    // Lengths run from 0 to 159 around the 64-byte block. HMAC hashes a longer key first and
    // zero-pads a shorter one, so both paths are taken.
    const auto key = random_bytes(&rng, rng() % 160);  // below, at and above the block size
    const auto msg = random_bytes(&rng, rng() % 400);
    uint8_t ours[32];
    hmac_sha256(key.data(), key.size(), msg.data(), msg.size(), ours, sizeof ours);
    ASSERT_EQ(to_hex(ours, 32), to_hex(openssl_hmac(key, msg.data(), msg.size()))) << i;
  }
}

}  // namespace
