// The platform's hardware authentication token: 69 packed bytes, the first
// 37 signed with HMAC-SHA-256 under the keymaster auth-token key. The
// application signs the tokens of its matches and checks enrollment tokens;
// the normal-world client signs enrollment tokens and checks returned ones,
// so the layout and the MAC live here, free of the platform.
//
//   offset size field               byte order
//   0      1    version
//   1      8    challenge           little-endian
//   9      8    user_id             little-endian
//   17     8    authenticator_id    little-endian
//   25     4    authenticator_type  big-endian
//   29     8    timestamp           big-endian
//   37     32   hmac over bytes 0-36
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t HW_AUTH_TOKEN_SIZE = 69;
inline constexpr size_t HW_AUTH_TOKEN_SIGNED_SIZE = 37;
inline constexpr size_t HW_AUTH_TOKEN_MAC_OFFSET = 37;
inline constexpr size_t HW_AUTH_TOKEN_MAC_SIZE = 32;
inline constexpr size_t HW_AUTH_TOKEN_KEY_SIZE = 32;
inline constexpr uint8_t HW_AUTH_TOKEN_VERSION = 0;

// authenticator_type bits
inline constexpr uint32_t HW_AUTH_NONE = 0;
inline constexpr uint32_t HW_AUTH_PASSWORD = 1u << 0;
inline constexpr uint32_t HW_AUTH_FINGERPRINT = 1u << 1;

// The token's fields in host form; the byte image comes only from the codec.
struct hw_auth_token_t {
  uint8_t version;
  uint64_t challenge;
  uint64_t user_id;
  uint64_t authenticator_id;
  uint32_t authenticator_type;
  uint64_t timestamp;
  uint8_t hmac[HW_AUTH_TOKEN_MAC_SIZE];
};

// Writes the 69-byte image of token to out (room bytes). 0, -201 for null,
// -202 when room is below 69.
int hw_auth_token_encode(const hw_auth_token_t* token, uint8_t* out, size_t room);

// Reads a token from the first 69 of len bytes at in. 0, -201 for null,
// -200 when len is below 69 (token then all zero).
int hw_auth_token_decode(const uint8_t* in, size_t len, hw_auth_token_t* token);

// Computes the 32-byte MAC of token's signed part (bytes 0-36 of its image)
// under key (key_len bytes) into mac; token->hmac is neither read nor
// changed. 0 or -201 for null.
int hw_auth_token_mac(const hw_auth_token_t* token, const uint8_t* key, size_t key_len, uint8_t* mac);

// Signs token in place: token->hmac = hw_auth_token_mac(...). 0 or -201.
int hw_auth_token_sign(hw_auth_token_t* token, const uint8_t* key, size_t key_len);

// Checks token->hmac against the MAC under key in constant time. 0 when it
// matches, -209 when it does not, -201 for null.
int hw_auth_token_verify(const hw_auth_token_t* token, const uint8_t* key, size_t key_len);
