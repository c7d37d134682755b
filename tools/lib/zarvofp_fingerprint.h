// Enrollment and authentication as the normal-world fingerprint service
// runs them: the token the platform's gatekeeper issues over an enrollment
// challenge, the request data of the commands, the event block, and the
// check of a token the application returns after a match.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/hw_auth_token.h"
#include "base/shared_context.h"

using zarvofp_key_t = std::array<uint8_t, HW_AUTH_TOKEN_KEY_SIZE>;

// Command codes of these flows.
enum : uint32_t {
  ZARVOFP_CMD_PROBE_DEVICE = 0x1009,
  ZARVOFP_CMD_INIT_DEVICE = 0x100a,
  ZARVOFP_CMD_SYNC_CONFIG = 0x100b,
  ZARVOFP_CMD_INIT = 0x1003,
  ZARVOFP_CMD_SAVE_TEMPLATE = 0x100f,
  ZARVOFP_CMD_EVENT = 0x1013,
  ZARVOFP_CMD_PRE_ENROLL = 0x2000,
  ZARVOFP_CMD_ENROLL = 0x2001,
  ZARVOFP_CMD_POST_ENROLL = 0x2002,
  ZARVOFP_CMD_GET_AUTHENTICATOR_ID = 0x2003,
  ZARVOFP_CMD_CANCEL = 0x2004,
  ZARVOFP_CMD_SET_ACTIVE_GROUP = 0x2007,
  ZARVOFP_CMD_AUTHENTICATE = 0x2008,
};

// The 488-byte configuration block (0x100b) a session pushes unless it is
// given one: logging at the default levels, five fingers, eight samples per
// enrollment, signed tokens on a match, and the status codes of the
// platform's fingerprint service (partial 1, insufficient 2, dirty 3, too
// slow 4, too fast 5).
inline constexpr size_t ZARVOFP_CONFIG_SIZE = 488;
std::vector<uint8_t> zarvofp_default_config();

// Reads the auth-token key from the key file at path, which the platform
// shares with its gatekeeper (created with random bytes when missing, as
// the platform does). 0, or -1 with *error.
int zarvofp_load_key(const std::string& path, zarvofp_key_t* key, std::string* error);

// The 69 bytes of a password authenticator's token over challenge, signed
// with key (key_len bytes): version 0, the ids, authenticator type password
// and the timestamp in milliseconds. 0, or -201 for a null key or out.
int zarvofp_password_token(uint64_t challenge, uint64_t user_id, uint64_t authenticator_id, uint64_t timestamp_ms,
                           const uint8_t* key, size_t key_len, std::vector<uint8_t>* out);

// Request data: the token and the group of 0x2001 (token must hold 69
// bytes; shorter ones are zero-padded); the operation id and group of 0x2008.
std::vector<uint8_t> zarvofp_enroll_data(const std::vector<uint8_t>& token, uint32_t gid);
std::vector<uint8_t> zarvofp_authenticate_data(uint64_t operation_id, uint32_t gid);

// Reads the event block of a 0x1013 reply (data must hold the 544 bytes).
// 0, or -1 with *error.
int zarvofp_event_parse(const std::vector<uint8_t>& data, yk_trustlet_shared_context_t* out, std::string* error);

// What a returned token must say.
struct zarvofp_token_expect_t {
  uint64_t challenge;         // the operation id of the authenticate command
  uint64_t user_id;           // the enrolled set's secure user id
  uint64_t authenticator_id;  // the group's authenticator id (0x2003)
};

// Checks a token returned after a match (len bytes at token): the MAC under
// key, version 0, a fingerprint authenticator and the expected challenge and
// ids. *out (may be null) receives the decoded token. 0, or -1 with *error
// naming the first field that is wrong.
int zarvofp_check_auth_token(const uint8_t* token, size_t len, const uint8_t* key, size_t key_len,
                             const zarvofp_token_expect_t& expect, hw_auth_token_t* out, std::string* error);
