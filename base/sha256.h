// SHA-256 (FIPS 180-4) and HMAC-SHA-256 (RFC 2104). Pure computation: no
// logging, no platform calls, so the application and the normal-world client
// sign and check tokens with the same code. Every context is wiped by its
// final step; a caller that abandons a context early wipes it with
// yk_secure_wipe.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t SHA256_DIGEST_SIZE = 32;
inline constexpr size_t SHA256_BLOCK_SIZE = 64;

struct sha256_ctx_t {
  uint32_t state[8];
  uint64_t total;                   // message bytes so far
  uint8_t block[SHA256_BLOCK_SIZE];  // bytes not yet compressed
  size_t used;                      // how many of them
};

// Starts a digest.
void sha256_init(sha256_ctx_t* ctx);
// Compresses one 64-byte block into ctx->state (the block step; update calls it).
void sha256_transform(sha256_ctx_t* ctx, const uint8_t* block);
// Adds len bytes of data (data may be null when len is 0).
void sha256_update(sha256_ctx_t* ctx, const uint8_t* data, size_t len);
// Pads, writes the 32-byte digest and wipes ctx.
void sha256_final(sha256_ctx_t* ctx, uint8_t* digest);
// One-shot: the 32-byte digest of len bytes of data.
void sha256(const uint8_t* data, size_t len, uint8_t* digest);

struct hmac_sha256_ctx_t {
  sha256_ctx_t inner;                     // H((K ^ ipad) || message ...)
  uint8_t outer_key[SHA256_BLOCK_SIZE];  // K ^ opad, kept for the final step
};

// Key set-up: a key longer than 64 bytes is replaced by its digest, the key
// is zero-padded to 64 bytes and combined with 0x36 (inner) and 0x5C (outer).
// key may be null when key_len is 0. Working copies of the key are wiped.
void hmac_sha256_init(hmac_sha256_ctx_t* ctx, const uint8_t* key, size_t key_len);
// Adds len bytes of message.
void hmac_sha256_update(hmac_sha256_ctx_t* ctx, const uint8_t* data, size_t len);
// Writes the first mac_len bytes (at most 32) of the MAC and wipes ctx.
void hmac_sha256_final(hmac_sha256_ctx_t* ctx, uint8_t* mac, size_t mac_len);
// One-shot: the first mac_len bytes (at most 32) of HMAC-SHA-256(key, data).
void hmac_sha256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t data_len, uint8_t* mac,
                 size_t mac_len);
