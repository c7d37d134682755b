// The 69-byte token: its codec, its MAC, the constant-time check and the
// application's signing through the keymaster key, against OpenSSL's HMAC.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <vector>

#include "base/hw_auth_token.h"
#include "base/util.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "trusty_host/keymaster.h"
#include "yk_ta/algorithm/hmac.h"

int zarvo_fuzz_token(const uint8_t* data, size_t size) {
  fuzzkit::reader in(data, size);
  fuzzkit::reset_app(false);
  // A key of 0 to 96 bytes (a longer key than a block is hashed first), a
  // mode byte, then the token's bytes.
  const std::vector<uint8_t> key = in.bytes(in.u8() % 97);
  const uint8_t mode = in.u8();
  const uint8_t flip = in.u8();
  std::vector<uint8_t> image = in.rest();

  hw_auth_token_t t{};
  const int decoded = hw_auth_token_decode(image.data(), image.size(), &t);
  if (image.size() < HW_AUTH_TOKEN_SIZE) {
    // No bytes at all may come as no buffer.
    FUZZ_CHECK(decoded == (image.data() == nullptr ? YK_ERR_NULL_POINTER : YK_ERR_BAD_PARAMS));
    return 0;
  }
  FUZZ_CHECK(decoded == 0);
  uint8_t back[HW_AUTH_TOKEN_SIZE];
  FUZZ_CHECK(hw_auth_token_encode(&t, back, sizeof back) == 0);
  FUZZ_CHECK(std::memcmp(back, image.data(), sizeof back) == 0);

  if ((mode & 1) != 0) {
    // A token signed under the key, then one byte of it changed (or none).
    FUZZ_CHECK(hw_auth_token_sign(&t, key.data(), key.size()) == 0);
    FUZZ_CHECK(hw_auth_token_encode(&t, image.data(), HW_AUTH_TOKEN_SIZE) == 0);
    const size_t at = (mode >> 1) % (HW_AUTH_TOKEN_SIZE + 1);
    if (at < HW_AUTH_TOKEN_SIZE) image[at] ^= static_cast<uint8_t>(flip | 1);
    FUZZ_CHECK(hw_auth_token_decode(image.data(), image.size(), &t) == 0);
  }

  uint8_t want[32];
  unsigned int n = 0;
  FUZZ_CHECK(HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), image.data(), HW_AUTH_TOKEN_SIGNED_SIZE,
                  want, &n) != nullptr &&
             n == 32);
  uint8_t mac[32];
  FUZZ_CHECK(hw_auth_token_mac(&t, key.data(), key.size(), mac) == 0);
  FUZZ_CHECK(std::memcmp(mac, want, 32) == 0);
  const bool genuine = std::memcmp(image.data() + HW_AUTH_TOKEN_MAC_OFFSET, want, 32) == 0;
  FUZZ_CHECK((hw_auth_token_verify(&t, key.data(), key.size()) == 0) == genuine);
  FUZZ_CHECK((yk_secure_compare(t.hmac, want, 32) == 0) == genuine);

  // The application's signature under the keymaster key: a key of 1 to 32
  // bytes comes zero-padded, which HMAC's own padding makes the same key;
  // an empty key or one longer than 32 bytes is refused.
  trusty::host::keymaster_set_fixed_key(key);
  hw_auth_token_t signed_copy = t;
  const int r = yk_hmac_digest(&signed_copy);
  if (!key.empty() && key.size() <= 32) {
    FUZZ_CHECK(r == 0 && std::memcmp(signed_copy.hmac, want, 32) == 0);
  } else {
    FUZZ_CHECK(r != 0 && std::memcmp(signed_copy.hmac, t.hmac, 32) == 0);
  }
  FUZZ_CHECK(signed_copy.version == t.version && signed_copy.challenge == t.challenge &&
             signed_copy.user_id == t.user_id && signed_copy.authenticator_id == t.authenticator_id &&
             signed_copy.authenticator_type == t.authenticator_type && signed_copy.timestamp == t.timestamp);
  fuzzkit::reset_app(false);
  return 0;
}
