// A token signed by the application verifies with libcrypto's HMAC under the
// keymaster key, and no longer does after any single bit flip.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

#include "support/app_reset.h"
#include "support/temp_dir.h"
#include "trusty_host/keymaster.h"
#include "yk_ta/algorithm/hmac.h"

namespace {

// Computes the MAC over the signed head of an encoded token and compares it with the 32 bytes
// stored at the MAC offset, without any of the application's HMAC code.
bool libcrypto_accepts(const uint8_t* key, const uint8_t* image) {
  uint8_t mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key, 32, image, HW_AUTH_TOKEN_SIGNED_SIZE, mac, &len);
  return len == 32 && std::memcmp(mac, image + HW_AUTH_TOKEN_MAC_OFFSET, 32) == 0;
}

TEST(HmacAgainstLibcrypto, SignedTokenVerifiesAndEveryBitFlipFails) {
  zarvo_test_reset_common();
  trusty::host::console_set_quiet(true);
  scoped_temp_dir dir;
  trusty::host::keymaster_set_key_file(dir.file("auth_token.key"));
  uint8_t key[32];
  ASSERT_EQ(trusty::host::keymaster_load_key_file(dir.file("auth_token.key"), key), 0);

  hw_auth_token_t t{};
  t.challenge = 0x0123456789ABCDEFull;
  t.user_id = 77;
  t.authenticator_id = 0xFEEDull;
  t.authenticator_type = HW_AUTH_FINGERPRINT;
  t.timestamp = 1718000000000ull;
  ASSERT_EQ(yk_hmac_digest(&t), 0);
  uint8_t image[HW_AUTH_TOKEN_SIZE];
  ASSERT_EQ(hw_auth_token_encode(&t, image, sizeof image), 0);
  EXPECT_TRUE(libcrypto_accepts(key, image));

  // The walk covers the signed fields and the stored MAC alike: bit 300, for example, is mask 0x10
  // in byte 37. Each flip starts from a new copy, so exactly one bit differs.
  for (size_t bit = 0; bit < sizeof image * 8; ++bit) {
    uint8_t f[HW_AUTH_TOKEN_SIZE];
    std::memcpy(f, image, sizeof f);
    f[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    ASSERT_FALSE(libcrypto_accepts(key, f)) << "bit " << bit;
    hw_auth_token_t decoded{};
    // Decoding has to succeed for each flipped image, so that the refusal on the next line comes
    // from the MAC comparison and not from the parser.
    ASSERT_EQ(hw_auth_token_decode(f, sizeof f, &decoded), 0);
    ASSERT_EQ(yk_hmac_verify(&decoded), YK_ERR_UNTRUSTED) << "bit " << bit;
  }
  zarvo_test_reset_common();
}

}  // namespace
