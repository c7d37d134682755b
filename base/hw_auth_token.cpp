/*
 * Converts the authentication token between its fields and its 69-byte image, and computes, stores
 * and checks the HMAC over the first 37 bytes. One helper writes the signed fields for both the
 * encoder and the MAC, so the bytes sent and the bytes signed cannot drift apart. Signing and
 * verifying both go through the MAC function and differ only in what they do with its result.
 */
#include "base/hw_auth_token.h"

#include <cstring>

#include "base/codec.h"
#include "base/sha256.h"
#include "base/util.h"

// The terms are the field widths in wire order, so a mismatch with the declared size of 37 stops
// the build.
static_assert(1 + 8 + 8 + 8 + 4 + 8 == HW_AUTH_TOKEN_SIGNED_SIZE);
static_assert(HW_AUTH_TOKEN_SIGNED_SIZE + HW_AUTH_TOKEN_MAC_SIZE == HW_AUTH_TOKEN_SIZE);
static_assert(HW_AUTH_TOKEN_MAC_SIZE == SHA256_DIGEST_SIZE);

namespace {
// The byte order switches after authenticator_id. A change here also changes the MAC and must be
// mirrored in hw_auth_token_decode.
void encode_signed_part(const hw_auth_token_t* token, yk_writer* w) {
  w->u8(token->version);
  w->le64(token->challenge);
  w->le64(token->user_id);
  w->le64(token->authenticator_id);
  w->be32(token->authenticator_type);
  w->be64(token->timestamp);
}
}  // namespace

int hw_auth_token_encode(const hw_auth_token_t* token, uint8_t* out, size_t room) {
  if (token == nullptr || out == nullptr) return YK_ERR_NULL_POINTER;
  if (room < HW_AUTH_TOKEN_SIZE) return YK_ERR_OVERFLOW;
  // The writer is bounded by the token size and not by room, so bytes of out past 69 stay
  // untouched.
  yk_writer w(out, HW_AUTH_TOKEN_SIZE);
  encode_signed_part(token, &w);
  w.bytes(token->hmac, sizeof token->hmac);
  return w.failed() ? YK_ERR_OVERFLOW : 0;
}

int hw_auth_token_decode(const uint8_t* in, size_t len, hw_auth_token_t* token) {
  if (in == nullptr || token == nullptr) return YK_ERR_NULL_POINTER;
  *token = {};
  // The token is already cleared here, so short input cannot leave an earlier token's fields
  // behind.
  if (len < HW_AUTH_TOKEN_SIZE) return YK_ERR_BAD_PARAMS;
  yk_reader r(in, HW_AUTH_TOKEN_SIZE);
  token->version = r.u8();
  token->challenge = r.le64();
  token->user_id = r.le64();
  token->authenticator_id = r.le64();
  token->authenticator_type = r.be32();
  token->timestamp = r.be64();
  r.bytes(token->hmac, sizeof token->hmac);
  return r.failed() ? YK_ERR_BAD_PARAMS : 0;
}

int hw_auth_token_mac(const hw_auth_token_t* token, const uint8_t* key, size_t key_len, uint8_t* mac) {
  if (token == nullptr || mac == nullptr || (key == nullptr && key_len != 0)) return YK_ERR_NULL_POINTER;
  uint8_t signed_part[HW_AUTH_TOKEN_SIGNED_SIZE];
  yk_writer w(signed_part, sizeof signed_part);
  encode_signed_part(token, &w);
  hmac_sha256(key, key_len, signed_part, sizeof signed_part, mac, HW_AUTH_TOKEN_MAC_SIZE);
  yk_secure_wipe(signed_part, sizeof signed_part);
  return 0;
}

int hw_auth_token_sign(hw_auth_token_t* token, const uint8_t* key, size_t key_len) {
  if (token == nullptr) return YK_ERR_NULL_POINTER;
  yk_secret<HW_AUTH_TOKEN_MAC_SIZE> mac;
  const int ret = hw_auth_token_mac(token, key, key_len, mac.data());
  // Copied only on success, so a failed computation leaves the old hmac in place.
  if (ret == 0) std::memcpy(token->hmac, mac.data(), sizeof token->hmac);
  return ret;
}

int hw_auth_token_verify(const hw_auth_token_t* token, const uint8_t* key, size_t key_len) {
  if (token == nullptr) return YK_ERR_NULL_POINTER;
  yk_secret<HW_AUTH_TOKEN_MAC_SIZE> mac;
  const int ret = hw_auth_token_mac(token, key, key_len, mac.data());
  if (ret != 0) return ret;
  return yk_secure_compare(mac.data(), token->hmac, sizeof token->hmac) == 0 ? 0 : YK_ERR_UNTRUSTED;
}
