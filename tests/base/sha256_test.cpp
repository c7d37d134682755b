/*
 * Checks SHA-256 and HMAC-SHA-256 against known digests, and checks that init, update and final
 * give the same result as the one-shot calls however the input is cut. Contexts are also read back
 * as raw memory after final, because they must hold nothing of the message or key by then. The
 * last tests cover the comparison and wiping helpers, including null pointers and zero lengths.
 */
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/util.h"
#include "support/hex.h"

namespace {

std::vector<uint8_t> bytes_of(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::string sha_hex(const std::vector<uint8_t>& data) {
  uint8_t d[SHA256_DIGEST_SIZE];
  sha256(data.data(), data.size(), d);
  return to_hex(d, sizeof d);
}

TEST(Sha256, PublishedVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // Prints the message length on failure, which identifies the case without dumping a million
  // characters.
  for (const auto& c : cases) EXPECT_EQ(sha_hex(bytes_of(c.message)), c.digest) << c.message.size();
}

// Every split of a message across update calls gives the one-shot digest,
// including splits on and around the block and padding boundaries.
TEST(Sha256, IncrementalUpdatesMatchOneShot) {
  std::vector<uint8_t> msg(200);
  for (size_t i = 0; i < msg.size(); ++i) msg[i] = static_cast<uint8_t>(i * 37 + 11);
  // Padding needs one marker byte and an 8-byte length. 55 + 9 = 64 still fits one block, while 56
  // spills into a second; 119 and 120 repeat this one block later.
  for (size_t len : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 200u}) {
    uint8_t want[32];
    sha256(msg.data(), len, want);
    // Steps of 7 begin with an empty first part and, for lengths such as 56, 63 and 119, end with
    // an empty second part.
    for (size_t split = 0; split <= len; split += 7) {
      sha256_ctx_t ctx;
      sha256_init(&ctx);
      sha256_update(&ctx, msg.data(), split);
      // An empty update with a null pointer must leave the running state untouched.
      sha256_update(&ctx, nullptr, 0);
      sha256_update(&ctx, msg.data() + split, len - split);
      uint8_t got[32];
      sha256_final(&ctx, got);
      ASSERT_EQ(to_hex(got, 32), to_hex(want, 32)) << len << " split " << split;
    }
  }
}

TEST(Sha256, FinalWipesTheContext) {
  sha256_ctx_t ctx;
  sha256_init(&ctx);
  // 40 bytes are less than one 64-byte block, so they wait in the context until final. That gives
  // the wipe real message bytes to remove.
  const std::vector<uint8_t> secret(40, 0xA5);
  sha256_update(&ctx, secret.data(), secret.size());
  uint8_t d[32];
  sha256_final(&ctx, d);
  // Looks at the whole object as bytes, so any padding inside the context has to be zero as well.
  const auto* raw = reinterpret_cast<const uint8_t*>(&ctx);
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof ctx), std::vector<uint8_t>(sizeof ctx, 0));
}

// RFC 4231 test cases 1-7.
TEST(HmacSha256, Rfc4231) {
  // mac_len is the number of MAC bytes requested. It is 16 in the truncation case, which must give
  // the leading half of the full MAC. The 131-byte keys exceed the 64-byte block and are therefore
  // hashed before use.
  const struct {
    std::vector<uint8_t> key;
    std::vector<uint8_t> data;
    const char* mac;
    size_t mac_len;
  } cases[] = {
      {std::vector<uint8_t>(20, 0x0b), bytes_of("Hi There"),
       "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7", 32},
      {bytes_of("Jefe"), bytes_of("what do ya want for nothing?"),
       "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843", 32},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe", 32},
      {from_hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
       "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b", 32},
      {std::vector<uint8_t>(20, 0x0c), bytes_of("Test With Truncation"), "a3b6167473100ee06e0c796c2955552b", 16},
      {std::vector<uint8_t>(131, 0xaa), bytes_of("Test Using Larger Than Block-Size Key - Hash Key First"),
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54", 32},
      {std::vector<uint8_t>(131, 0xaa),
       bytes_of("This is a test using a larger than block-size key and a larger than block-size data. The key needs "
                "to be hashed before being used by the HMAC algorithm."),
       "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2", 32},
  };
  int n = 1;
  for (const auto& c : cases) {
    // Four extra bytes hold 0xEE to reveal a write beyond the requested length.
    std::vector<uint8_t> mac(c.mac_len + 4, 0xEE);
    hmac_sha256(c.key.data(), c.key.size(), c.data.data(), c.data.size(), mac.data(), c.mac_len);
    EXPECT_EQ(to_hex(mac.data(), c.mac_len), c.mac) << "case " << n;
    EXPECT_EQ(mac[c.mac_len], 0xEE) << "case " << n;  // nothing written past mac_len
    ++n;
  }
}

TEST(HmacSha256, StreamingMatchesOneShotAndWipes) {
  const std::vector<uint8_t> key = bytes_of("key");
  const std::vector<uint8_t> msg = bytes_of("The quick brown fox jumps over the lazy dog");
  uint8_t one[32];
  hmac_sha256(key.data(), key.size(), msg.data(), msg.size(), one, sizeof one);
  EXPECT_EQ(to_hex(one, 32), "f7bc83f430538424b13298e6aa6fb143ef4d59a14946175997479dbc2d1a3cd8");

  hmac_sha256_ctx_t ctx;
  hmac_sha256_init(&ctx, key.data(), key.size());
  // Cuts the 43-byte message after 10 bytes, so the second update has to continue a partly filled
  // block.
  hmac_sha256_update(&ctx, msg.data(), 10);
  hmac_sha256_update(&ctx, msg.data() + 10, msg.size() - 10);
  uint8_t streamed[32];
  hmac_sha256_final(&ctx, streamed, sizeof streamed);
  EXPECT_EQ(to_hex(streamed, 32), to_hex(one, 32));
  // An HMAC context holds state derived from the key, so what is left here could expose more than
  // the message.
  const auto* raw = reinterpret_cast<const uint8_t*>(&ctx);
  EXPECT_EQ(std::vector<uint8_t>(raw, raw + sizeof ctx), std::vector<uint8_t>(sizeof ctx, 0));
}

// Zero means equal. Callers must test for zero and not treat the result as a boolean match.
TEST(SecureCompare, EqualUnequalAndDegenerate) {
  uint8_t a[32], b[32];
  for (int i = 0; i < 32; ++i) a[i] = b[i] = static_cast<uint8_t>(i);
  EXPECT_EQ(yk_secure_compare(a, b, 32), 0);
  b[31] ^= 0x80;
  EXPECT_NE(yk_secure_compare(a, b, 32), 0);  // only the last byte differs
  // The differing byte 31 lies outside the 31 bytes compared.
  EXPECT_EQ(yk_secure_compare(a, b, 31), 0);
  b[0] ^= 1;
  EXPECT_NE(yk_secure_compare(a, b, 1), 0);
  // With length 0 no byte is compared, so even buffers known to differ count as equal.
  EXPECT_EQ(yk_secure_compare(a, b, 0), 0);
  EXPECT_EQ(yk_secure_compare(nullptr, nullptr, 0), 0);
  // A null pointer with a non-zero length counts as unequal, so a missing buffer cannot pass as a
  // match.
  EXPECT_NE(yk_secure_compare(a, nullptr, 4), 0);
}

TEST(SecureWipe, ClearsAndSecretBufferWipesOnScopeExit) {
  uint8_t b[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  yk_secure_wipe(b, sizeof b);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 8), std::vector<uint8_t>(8, 0));
  // Null is tolerated even with a non-zero length; the test only has to get past this call.
  yk_secure_wipe(nullptr, 4);
  // The object is built in storage that outlives it, so its bytes can be inspected after
  // destruction. The alignas is needed because a plain byte array need not be aligned for the
  // type.
  alignas(yk_secret<16>) uint8_t storage[sizeof(yk_secret<16>)];
  auto* s = new (storage) yk_secret<16>;
  for (auto& x : s->bytes) x = 0x5A;
  // Placement new gives no automatic destruction, so the destructor is called by hand to stand in
  // for leaving a scope.
  s->~yk_secret<16>();
  // Reads the first 16 bytes of the storage, which relies on the secret's bytes lying at the start
  // of the object.
  EXPECT_EQ(std::vector<uint8_t>(storage, storage + 16), std::vector<uint8_t>(16, 0));
}

}  // namespace
