/*
 * Builds the byte blocks sent for enrollment and matching, and checks the blocks that come back.
 * The key loaded from file can serve at both ends: it signs the password token that goes into the
 * enroll data, and it verifies the token returned after a match. Nothing is remembered between
 * calls, so the caller carries the key, the ids and the operation id from one step to the next.
 * Wherever a function takes an error pointer, it may be null.
 */
#include "tools/lib/zarvofp_fingerprint.h"

#include <cinttypes>
#include <cstdio>

#include "base/codec.h"
#include "base/util.h"
#include "trusty_host/keymaster.h"

// zarvofp_load_key hands an array sized by the first constant to the keymaster's loader, so both
// sizes must agree.
static_assert(HW_AUTH_TOKEN_KEY_SIZE == trusty::host::KEYMASTER_KEY_SIZE);

namespace {

std::string hex64(uint64_t v) {
  char b[24];
  std::snprintf(b, sizeof b, "0x%016" PRIx64, v);
  return b;
}

// Returns -1 so that a check can report the wrong field and fail in one return statement.
int mismatch(std::string* error, const char* field, uint64_t got, uint64_t want) {
  if (error != nullptr) *error = std::string(field) + " is " + hex64(got) + ", expected " + hex64(want);
  return -1;
}

}  // namespace

std::vector<uint8_t> zarvofp_default_config() {
  // The fields and values of the table in the header, in its order.
  struct field {
    // The offset plus the size must stay within ZARVOFP_CONFIG_SIZE; the loop below does not check
    // it.
    size_t at;
    uint8_t size;  // 1 or 4
    // For a one-byte field the value must not exceed 255, as the cast below keeps only the low
    // byte.
    uint32_t value;
  };
  static constexpr field kFields[] = {
      {9, 1, 0},     {10, 1, 1},   {11, 1, 1},   {12, 1, 1},   {14, 1, 0},                      // switches
      {16, 4, 1},    {24, 4, 3},   {28, 4, 4},   {32, 4, 5},   {36, 4, 6},   {40, 4, 2},        // status codes
      {64, 4, 7752}, {76, 4, 5},   {80, 4, 48},  {84, 4, 10},  {88, 4, 8},   {92, 4, 2},        // sizes, samples
      {96, 4, 30},   {100, 4, 80},                                                               // enroll image
      {112, 4, 1},   {116, 4, 40}, {120, 4, 80}, {124, 1, 0},  {128, 1, 10},                    // tips
      {132, 1, 1},   {140, 4, 30}, {144, 4, 30}, {152, 1, 1},                                   // identify image
      {160, 1, 1},   {161, 1, 1},  {164, 1, 3},  {168, 1, 100},                                 // templates, rescans
      {172, 4, 0},   {176, 1, 2},  {180, 4, 225}, {184, 1, 12}, {188, 1, 60}, {192, 1, 60},     // swipe
      {196, 1, 60},  {200, 4, 4000000},           {208, 4, 0},  {244, 4, 8},                    // bus, modes
      {264, 4, 3},   {268, 4, 3},  {272, 4, 3},  {276, 1, 1},  {277, 1, 0},  {279, 1, 0},       // diagnosis
      {280, 1, 0},   {281, 1, 0},  {282, 1, 0},  {480, 1, 0},
  };
  std::vector<uint8_t> b(ZARVOFP_CONFIG_SIZE, 0);
  for (const field& f : kFields) {
    if (f.size == 4) {
      // The entry {64, 4, 7752} stores 7752 = 0x1e48 as the bytes 48 1e 00 00 at offsets 64 to 67.
      yk_put_le32(b.data() + f.at, f.value);
    } else {
      b[f.at] = static_cast<uint8_t>(f.value);
    }
  }
  return b;
}

int zarvofp_load_key(const std::string& path, zarvofp_key_t* key, std::string* error) {
  if (trusty::host::keymaster_load_key_file(path, key->data()) != 0) {
    std::string why;
    // This second call serves only to obtain the reason; its result is ignored, and a general text
    // stands in when it gives none.
    trusty::host::keymaster_check_key_file(path, &why);
    if (error != nullptr) *error = why.empty() ? "cannot read the key file " + path : why;
    return -1;
  }
  return 0;
}

int zarvofp_password_token(uint64_t challenge, uint64_t user_id, uint64_t authenticator_id, uint64_t timestamp_ms,
                           const uint8_t* key, size_t key_len, std::vector<uint8_t>* out) {
  if (key == nullptr || out == nullptr) return YK_ERR_NULL_POINTER;
  hw_auth_token_t t{};
  t.version = HW_AUTH_TOKEN_VERSION;
  t.challenge = challenge;
  t.user_id = user_id;
  t.authenticator_id = authenticator_id;
  t.authenticator_type = HW_AUTH_PASSWORD;
  t.timestamp = timestamp_ms;
  // All fields are set before signing, since a later change would not be covered by the MAC. When
  // signing fails, *out keeps its former content.
  int r = hw_auth_token_sign(&t, key, key_len);
  if (r == 0) {
    out->assign(HW_AUTH_TOKEN_SIZE, 0);
    r = hw_auth_token_encode(&t, out->data(), out->size());
  }
  // The signed copy on the stack is wiped whether or not signing and encoding succeeded.
  yk_secure_wipe(&t, sizeof t);
  return r;
}

std::vector<uint8_t> zarvofp_enroll_data(const std::vector<uint8_t>& token, uint32_t gid) {
  std::vector<uint8_t> d(HW_AUTH_TOKEN_SIZE + 4, 0);
  // A token longer than 69 bytes is cut, so the group always lands at offset 69 and the block is
  // always 73 bytes long.
  for (size_t i = 0; i < token.size() && i < HW_AUTH_TOKEN_SIZE; ++i) d[i] = token[i];
  yk_put_le32(d.data() + HW_AUTH_TOKEN_SIZE, gid);
  return d;
}

std::vector<uint8_t> zarvofp_authenticate_data(uint64_t operation_id, uint32_t gid) {
  // 8 bytes of operation id followed by 4 of group.
  std::vector<uint8_t> d(12, 0);
  yk_put_le64(d.data(), operation_id);
  yk_put_le32(d.data() + 8, gid);
  return d;
}

int zarvofp_event_parse(const std::vector<uint8_t>& data, yk_trustlet_shared_context_t* out, std::string* error) {
  // The decoder receives no length, so the size must be checked before it. Bytes beyond the block
  // are ignored.
  if (data.size() < YK_SHARED_CONTEXT_SIZE) {
    if (error != nullptr) *error = "event reply of " + std::to_string(data.size()) + " bytes, expected 544";
    return -1;
  }
  yk_trustlet_shared_context_decode(data.data(), out);
  return 0;
}

int zarvofp_check_auth_token(const uint8_t* token, size_t len, const uint8_t* key, size_t key_len,
                             const zarvofp_token_expect_t& expect, hw_auth_token_t* out, std::string* error) {
  hw_auth_token_t t{};
  if (token == nullptr || key == nullptr || hw_auth_token_decode(token, len, &t) != 0) {
    if (error != nullptr) *error = "no token";
    return -1;
  }
  // The decoded token is handed out before any check, so a caller can show a rejected one; only a
  // return of 0 means its fields passed.
  if (out != nullptr) *out = t;
  // The MAC comes before the fields, because their values prove nothing until it verifies.
  if (hw_auth_token_verify(&t, key, key_len) != 0) {
    if (error != nullptr) *error = "the MAC does not verify under the key";
    return -1;
  }
  if (t.version != HW_AUTH_TOKEN_VERSION) return mismatch(error, "version", t.version, HW_AUTH_TOKEN_VERSION);
  // A token from zarvofp_password_token signed with the same key passes the MAC check but stops
  // here, so it cannot stand in for a match.
  if (t.authenticator_type != HW_AUTH_FINGERPRINT) {
    return mismatch(error, "authenticator type", t.authenticator_type, HW_AUTH_FINGERPRINT);
  }
  // The challenge ties the token to one authenticate command: a correctly signed token from an
  // earlier operation with another id fails here.
  if (t.challenge != expect.challenge) return mismatch(error, "challenge", t.challenge, expect.challenge);
  if (t.user_id != expect.user_id) return mismatch(error, "user id", t.user_id, expect.user_id);
  if (t.authenticator_id != expect.authenticator_id) {
    return mismatch(error, "authenticator id", t.authenticator_id, expect.authenticator_id);
  }
  return 0;
}
