/*
 * Fixes the byte layout of an authentication token and the way its MAC is made and checked. A
 * sample token is encoded to a 69-byte image and decoded back; signing stores a MAC over the first
 * 37 bytes in the token, and verification recomputes it under the same key. The tests also pin the
 * error codes for short buffers and null pointers. Any change to field order or endianness alters
 * the signed bytes and so invalidates existing MACs.
 */
#include <gtest/gtest.h>

#include <vector>

#include "base/hw_auth_token.h"
#include "base/sha256.h"
#include "base/util.h"
#include "support/hex.h"

namespace {

// The bytes within each id and the MAC all differ, so a swapped, shifted or reversed field shows
// up in the image.
hw_auth_token_t sample_token() {
  hw_auth_token_t t{};
  t.version = 0;
  t.challenge = 0x1122334455667788ull;
  t.user_id = 0x0102030405060708ull;
  t.authenticator_id = 0xA1A2A3A4A5A6A7A8ull;
  t.authenticator_type = HW_AUTH_FINGERPRINT;
  t.timestamp = 0x00000190AABBCCDDull;
  for (int i = 0; i < 32; ++i) t.hmac[i] = static_cast<uint8_t>(0xC0 + i);
  return t;
}

const std::vector<uint8_t> kKey(32, 0x42);

TEST(HwAuthToken, ImageIsSixtyNinePackedBytes) {
  const hw_auth_token_t t = sample_token();
  // One spare byte holds 0xEE, while the encoder is told only the true size. The byte must
  // survive, which shows that nothing is written past the image.
  std::vector<uint8_t> image(HW_AUTH_TOKEN_SIZE + 1, 0xEE);
  ASSERT_EQ(hw_auth_token_encode(&t, image.data(), HW_AUTH_TOKEN_SIZE), 0);
  EXPECT_EQ(to_hex(image.data(), HW_AUTH_TOKEN_SIGNED_SIZE),
            "00"                  // version
            "8877665544332211"    // challenge, little-endian
            "0807060504030201"    // user id, little-endian
            "a8a7a6a5a4a3a2a1"    // authenticator id, little-endian
            "00000002"            // authenticator type, big-endian
            "00000190aabbccdd");  // timestamp, big-endian
  // The MAC starts after 1 + 8 + 8 + 8 + 4 + 8 = 37 bytes, and its 32 bytes bring the total to 69.
  EXPECT_EQ(to_hex(image.data() + 37, 32), to_hex(t.hmac, 32));
  EXPECT_EQ(image[HW_AUTH_TOKEN_SIZE], 0xEE);

  hw_auth_token_t back{};
  ASSERT_EQ(hw_auth_token_decode(image.data(), HW_AUTH_TOKEN_SIZE, &back), 0);
  EXPECT_EQ(back.version, t.version);
  EXPECT_EQ(back.challenge, t.challenge);
  EXPECT_EQ(back.user_id, t.user_id);
  EXPECT_EQ(back.authenticator_id, t.authenticator_id);
  EXPECT_EQ(back.authenticator_type, t.authenticator_type);
  EXPECT_EQ(back.timestamp, t.timestamp);
  EXPECT_EQ(to_hex(back.hmac, 32), to_hex(t.hmac, 32));
}

TEST(HwAuthToken, SizeAndNullRefusals) {
  const hw_auth_token_t t = sample_token();
  uint8_t image[HW_AUTH_TOKEN_SIZE];
  // A buffer one byte short is an overflow for encode, but a bad parameter for decode below.
  EXPECT_EQ(hw_auth_token_encode(&t, image, HW_AUTH_TOKEN_SIZE - 1), YK_ERR_OVERFLOW);
  EXPECT_EQ(hw_auth_token_encode(nullptr, image, sizeof image), YK_ERR_NULL_POINTER);
  // Starts out filled, so the zero challenge below proves that a refused decode clears the output
  // and leaves no stale token behind.
  hw_auth_token_t back = sample_token();
  ASSERT_EQ(hw_auth_token_encode(&t, image, sizeof image), 0);
  EXPECT_EQ(hw_auth_token_decode(image, HW_AUTH_TOKEN_SIZE - 1, &back), YK_ERR_BAD_PARAMS);
  EXPECT_EQ(back.challenge, 0u);
  EXPECT_EQ(hw_auth_token_decode(nullptr, 69, &back), YK_ERR_NULL_POINTER);
  EXPECT_EQ(hw_auth_token_sign(nullptr, kKey.data(), kKey.size()), YK_ERR_NULL_POINTER);
  EXPECT_EQ(hw_auth_token_verify(nullptr, kKey.data(), kKey.size()), YK_ERR_NULL_POINTER);
}

// The MAC is plain HMAC-SHA-256 over the first 37 bytes of the image, and
// bytes 37 onwards (the old MAC) do not enter it.
TEST(HwAuthToken, MacCoversExactlyTheSignedPart) {
  hw_auth_token_t t = sample_token();
  uint8_t image[HW_AUTH_TOKEN_SIZE];
  ASSERT_EQ(hw_auth_token_encode(&t, image, sizeof image), 0);
  uint8_t want[32];
  // Computed straight from the encoded image, independently of hw_auth_token_sign, to give the
  // value that signing must reproduce.
  hmac_sha256(kKey.data(), kKey.size(), image, HW_AUTH_TOKEN_SIGNED_SIZE, want, sizeof want);

  ASSERT_EQ(hw_auth_token_sign(&t, kKey.data(), kKey.size()), 0);
  EXPECT_EQ(to_hex(t.hmac, 32), to_hex(want, 32));
  hw_auth_token_t other = sample_token();
  // The old MAC is now zeros instead of 0xC0 to 0xDF, yet the signature must come out the same.
  for (auto& b : other.hmac) b = 0;
  ASSERT_EQ(hw_auth_token_sign(&other, kKey.data(), kKey.size()), 0);
  EXPECT_EQ(to_hex(other.hmac, 32), to_hex(want, 32));
  EXPECT_EQ(hw_auth_token_verify(&t, kKey.data(), kKey.size()), 0);
}

TEST(HwAuthToken, EverySingleBitFlipFailsVerification) {
  hw_auth_token_t t = sample_token();
  ASSERT_EQ(hw_auth_token_sign(&t, kKey.data(), kKey.size()), 0);
  uint8_t image[HW_AUTH_TOKEN_SIZE];
  ASSERT_EQ(hw_auth_token_encode(&t, image, sizeof image), 0);
  // Covers 69 * 8 = 552 bits. Bits 0 to 295 change a signed field, and 296 to 551 change the
  // stored MAC.
  for (size_t bit = 0; bit < HW_AUTH_TOKEN_SIZE * 8; ++bit) {
    uint8_t flipped[HW_AUTH_TOKEN_SIZE];
    std::copy(image, image + sizeof image, flipped);
    // Bit 10, for example, falls in byte 1 with mask 0x04.
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    hw_auth_token_t f{};
    // Decoding succeeds for every flip, even in the version byte; rejecting the content is left to
    // verification.
    ASSERT_EQ(hw_auth_token_decode(flipped, sizeof flipped, &f), 0);
    ASSERT_EQ(hw_auth_token_verify(&f, kKey.data(), kKey.size()), YK_ERR_UNTRUSTED) << "bit " << bit;
  }
  std::vector<uint8_t> other_key = kKey;
  // One bit in the last key byte is enough, so the whole key has to take part.
  other_key[31] ^= 1;
  EXPECT_EQ(hw_auth_token_verify(&t, other_key.data(), other_key.size()), YK_ERR_UNTRUSTED);
}

}  // namespace
