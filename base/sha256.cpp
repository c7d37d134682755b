/*
 * Computes SHA-256 over data that arrives in pieces of any size, and builds HMAC-SHA-256 on top of
 * it. A context goes through init, any number of updates and one final. Update gathers a partial
 * block in the context and compresses full blocks straight from the caller's data; final pads,
 * writes the digest and wipes the context, which then needs a new init. HMAC feeds the message to
 * an inner hash and nests that digest in a second hash under the outer key.
 */
#include "base/sha256.h"

#include <cstring>

#include "base/codec.h"
#include "base/util.h"

namespace {

constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

constexpr uint32_t kInitial[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// n must be 1 to 31: with 0 the left shift would be by 32, which is undefined for a 32-bit value.
constexpr uint32_t rotr(uint32_t x, unsigned n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

void sha256_init(sha256_ctx_t* ctx) {
  std::memcpy(ctx->state, kInitial, sizeof kInitial);
  ctx->total = 0;
  std::memset(ctx->block, 0, sizeof ctx->block);
  ctx->used = 0;
}

// The whole block is read into w before the state changes, and block is not written, so it may be
// ctx->block or the caller's own memory.
void sha256_transform(sha256_ctx_t* ctx, const uint8_t* block) {
  uint32_t w[64];
  for (int i = 0; i < 16; ++i) w[i] = yk_get_be32(block + 4 * i);
  for (int i = 16; i < 64; ++i) {
    const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
    const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
    w[i] = w[i - 16] + s0 + w[i - 7] + s1;
  }
  uint32_t a = ctx->state[0], b = ctx->state[1], c = ctx->state[2], d = ctx->state[3];
  uint32_t e = ctx->state[4], f = ctx->state[5], g = ctx->state[6], h = ctx->state[7];
  for (int i = 0; i < 64; ++i) {
    // (e & f) ^ (~e & g) takes each bit from f where e has a 1 and from g where it has a 0. The
    // matching term in t2 is the majority of a, b and c. Sums wrap modulo 2^32, as the algorithm
    // requires.
    const uint32_t t1 = h + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
    const uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
    // The moves run from h down to a so that each variable takes its neighbour's value before that
    // is overwritten.
    h = g;
    g = f;
    f = e;
    e = d + t1;
    d = c;
    c = b;
    b = a;
    a = t1 + t2;
  }
  // Adding to the old state, not replacing it, chains this block to all the blocks before it.
  ctx->state[0] += a;
  ctx->state[1] += b;
  ctx->state[2] += c;
  ctx->state[3] += d;
  ctx->state[4] += e;
  ctx->state[5] += f;
  ctx->state[6] += g;
  ctx->state[7] += h;
  // The schedule holds message words (key material under HMAC).
  yk_secure_wipe(w, sizeof w);
}

void sha256_update(sha256_ctx_t* ctx, const uint8_t* data, size_t len) {
  if (len == 0) return;
  ctx->total += len;
  if (ctx->used != 0) {
    // Tops up a partial block first. With 60 bytes held and 10 arriving, take is 4, the full block
    // is compressed, and the other 6 bytes are stored at the end of the function.
    const size_t take = len < SHA256_BLOCK_SIZE - ctx->used ? len : SHA256_BLOCK_SIZE - ctx->used;
    std::memcpy(ctx->block + ctx->used, data, take);
    ctx->used += take;
    data += take;
    len -= take;
    // Still short of a block means that take was all of len, so nothing is left to process.
    if (ctx->used < SHA256_BLOCK_SIZE) return;
    sha256_transform(ctx, ctx->block);
    ctx->used = 0;
  }
  while (len >= SHA256_BLOCK_SIZE) {
    sha256_transform(ctx, data);
    data += SHA256_BLOCK_SIZE;
    len -= SHA256_BLOCK_SIZE;
  }
  // used is 0 whenever this point is reached, so the tail goes to the start of the block. It is
  // shorter than 64 bytes, which keeps used below 64 between calls.
  if (len != 0) {
    std::memcpy(ctx->block, data, len);
    ctx->used = len;
  }
}

void sha256_final(sha256_ctx_t* ctx, uint8_t* digest) {
  const uint64_t bits = ctx->total * 8u;  // the length field is modulo 2^64 bits
  // update never leaves a full block behind, so there is always room for this marker byte.
  ctx->block[ctx->used++] = 0x80;
  // The last 8 bytes of the final block hold the bit count. A 55-byte message makes used 56 and
  // fits in one block; a 56-byte message makes it 57, so this block is zero-filled and compressed
  // and the count goes into another.
  if (ctx->used > SHA256_BLOCK_SIZE - 8) {
    std::memset(ctx->block + ctx->used, 0, SHA256_BLOCK_SIZE - ctx->used);
    sha256_transform(ctx, ctx->block);
    ctx->used = 0;
  }
  std::memset(ctx->block + ctx->used, 0, SHA256_BLOCK_SIZE - 8 - ctx->used);
  yk_put_be64(ctx->block + SHA256_BLOCK_SIZE - 8, bits);
  sha256_transform(ctx, ctx->block);
  for (int i = 0; i < 8; ++i) yk_put_be32(digest + 4 * i, ctx->state[i]);
  yk_secure_wipe(ctx, sizeof *ctx);
}

void sha256(const uint8_t* data, size_t len, uint8_t* digest) {
  sha256_ctx_t ctx;
  sha256_init(&ctx);
  sha256_update(&ctx, data, len);
  sha256_final(&ctx, digest);
}

void hmac_sha256_init(hmac_sha256_ctx_t* ctx, const uint8_t* key, size_t key_len) {
  uint8_t padded[SHA256_BLOCK_SIZE] = {};
  if (key_len > SHA256_BLOCK_SIZE) {
    // The digest fills the first 32 bytes, and the rest of padded stays zero.
    sha256(key, key_len, padded);
  } else if (key_len != 0) {
    std::memcpy(padded, key, key_len);
  }
  uint8_t inner_key[SHA256_BLOCK_SIZE];
  for (size_t i = 0; i < SHA256_BLOCK_SIZE; ++i) {
    inner_key[i] = static_cast<uint8_t>(padded[i] ^ 0x36);
    ctx->outer_key[i] = static_cast<uint8_t>(padded[i] ^ 0x5C);
  }
  sha256_init(&ctx->inner);
  // inner_key is exactly one block, so it is compressed at once and message bytes start on a fresh
  // block.
  sha256_update(&ctx->inner, inner_key, sizeof inner_key);
  yk_secure_wipe(padded, sizeof padded);
  yk_secure_wipe(inner_key, sizeof inner_key);
}

void hmac_sha256_update(hmac_sha256_ctx_t* ctx, const uint8_t* data, size_t len) {
  sha256_update(&ctx->inner, data, len);
}

void hmac_sha256_final(hmac_sha256_ctx_t* ctx, uint8_t* mac, size_t mac_len) {
  uint8_t inner_digest[SHA256_DIGEST_SIZE];
  sha256_final(&ctx->inner, inner_digest);
  sha256_ctx_t outer;
  sha256_init(&outer);
  sha256_update(&outer, ctx->outer_key, sizeof ctx->outer_key);
  sha256_update(&outer, inner_digest, sizeof inner_digest);
  uint8_t full[SHA256_DIGEST_SIZE];
  sha256_final(&outer, full);
  // Without an output buffer the steps still run, so the context is wiped either way. A mac_len
  // above 32 gets 32 bytes, and the rest of mac is not written.
  if (mac != nullptr && mac_len != 0) {
    std::memcpy(mac, full, mac_len < sizeof full ? mac_len : sizeof full);
  }
  yk_secure_wipe(full, sizeof full);
  yk_secure_wipe(inner_digest, sizeof inner_digest);
  yk_secure_wipe(ctx, sizeof *ctx);
}

void hmac_sha256(const uint8_t* key, size_t key_len, const uint8_t* data, size_t data_len, uint8_t* mac,
                 size_t mac_len) {
  hmac_sha256_ctx_t ctx;
  hmac_sha256_init(&ctx, key, key_len);
  hmac_sha256_update(&ctx, data, data_len);
  hmac_sha256_final(&ctx, mac, mac_len);
}
