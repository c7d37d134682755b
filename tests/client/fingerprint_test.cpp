// The client's side of enrollment and authentication: the gatekeeper's
// token, the request data, the event block and the check of a returned token.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/codec.h"
#include "support/auth_token.h"
#include "support/hex.h"
#include "support/temp_dir.h"
#include "tools/lib/zarvofp_fingerprint.h"
#include "yk_ta/common/config.h"

namespace {

// 32 bytes counting up from 0. The same key signs and verifies throughout these tests, apart from
// the case that changes its last byte.
const std::vector<uint8_t> kKey = from_hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");

TEST(ClientFingerprint, PasswordTokenBytes) {
  std::vector<uint8_t> t;
  ASSERT_EQ(zarvofp_password_token(0x1122334455667788ull, 0x0102030405060708ull, 0x99, 0x0A0B, kKey.data(),
                                   kKey.size(), &t),
            0);
  ASSERT_EQ(t.size(), 69u);
  // The 37 bytes in front of the MAC are 1 for the version, three 8-byte numbers with the lowest
  // byte first, then the 4-byte type and the 8-byte timestamp with the highest byte first. A
  // 32-byte MAC brings the token to 69.
  EXPECT_EQ(to_hex(t.data(), 37), "00" "8877665544332211" "0807060504030201" "9900000000000000" "00000001"
                                  "0000000000000a0b");
  hw_auth_token_t decoded{};
  ASSERT_EQ(hw_auth_token_decode(t.data(), t.size(), &decoded), 0);
  EXPECT_EQ(hw_auth_token_verify(&decoded, kKey.data(), kKey.size()), 0);
  // A missing key is refused with its own code instead of yielding an unsigned token.
  EXPECT_EQ(zarvofp_password_token(1, 2, 3, 4, nullptr, 0, &t), -201);
}

TEST(ClientFingerprint, RequestData) {
  const std::vector<uint8_t> token(69, 0xAB);
  const std::vector<uint8_t> e = zarvofp_enroll_data(token, 0x01020304);
  ASSERT_EQ(e.size(), 73u);
  EXPECT_EQ(std::vector<uint8_t>(e.begin(), e.begin() + 69), token);
  EXPECT_EQ(to_hex(e.data() + 69, 4), "04030201");
  // Padding keeps the number behind the token at offset 69 even when the token is short.
  EXPECT_EQ(to_hex(zarvofp_enroll_data({1, 2}, 7)).substr(0, 8), "01020000");  // a short token is padded
  // An 8-byte and a 4-byte number, both lowest byte first, make 12 bytes with no gap between them.
  EXPECT_EQ(to_hex(zarvofp_authenticate_data(0x1122334455667788ull, 9)), "8877665544332211" "09000000");
}

TEST(ClientFingerprint, EventBlock) {
  std::vector<uint8_t> b(544, 0);
  // The type sits at offset 8, the samples or score at 36 and the token from 40 on. Distinct
  // values there show a field read from the wrong place.
  yk_put_le32(b.data() + 8, 2);
  yk_put_le32(b.data() + 36, 100);
  b[40] = 0x5E;
  yk_trustlet_shared_context_t e{};
  std::string error;
  ASSERT_EQ(zarvofp_event_parse(b, &e, &error), 0);
  EXPECT_EQ(e.msg_type, 2u);
  EXPECT_EQ(e.samples_or_score, 100u);
  EXPECT_EQ(e.token[0], 0x5E);
  // One byte less than 544 is refused, and the message gives the size that was received.
  b.resize(543);
  EXPECT_EQ(zarvofp_event_parse(b, &e, &error), -1);
  EXPECT_NE(error.find("543 bytes"), std::string::npos);
}

// A token as the application issues it after a match, fields adjustable.
std::vector<uint8_t> issued(uint64_t challenge, uint64_t user, uint64_t auth_id, uint32_t type = HW_AUTH_FINGERPRINT,
                            uint8_t version = 0) {
  // The token is signed after its fields are chosen, so a wrong challenge or type still carries a
  // valid MAC. The check must then fail on the field itself, which is what the table below relies
  // on.
  return signed_token({challenge, user, auth_id, type, version, 1234}, kKey);
}

TEST(ClientFingerprint, ReturnedTokenCheck) {
  const zarvofp_token_expect_t want{10, 20, 30};
  std::vector<uint8_t> mac_off = issued(10, 20, 30);
  // The MAC fills offsets 37 to 68; flipping one bit of its last byte leaves all the fields as
  // expected.
  mac_off[68] ^= 0x80;
  // Each refused token differs from the wanted 10, 20, 30 in one respect, so the message shows
  // which check stopped it. Numbers are printed as 16 hex digits: 11 appears as ...0b against the
  // expected ...0a.
  const struct {
    std::vector<uint8_t> token;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {issued(10, 20, 30), nullptr},
      {mac_off, "the MAC does not verify under the key"},
      {issued(10, 20, 30, HW_AUTH_FINGERPRINT, 1), "version is 0x0000000000000001"},
      {issued(10, 20, 30, HW_AUTH_PASSWORD), "authenticator type is 0x0000000000000001, expected 0x0000000000000002"},
      {issued(11, 20, 30), "challenge is 0x000000000000000b, expected 0x000000000000000a"},
      {issued(10, 21, 30), "user id is"},
      {issued(10, 20, 31), "authenticator id is"},
      {std::vector<uint8_t>(68, 0), "no token"},
  };
  for (const auto& c : cases) {
    std::string error;
    hw_auth_token_t out{};
    const int r = zarvofp_check_auth_token(c.token.data(), c.token.size(), kKey.data(), kKey.size(), want, &out, &error);
    if (c.error == nullptr) {
      EXPECT_EQ(r, 0) << error;
      EXPECT_EQ(out.timestamp, 1234u);
    } else {
      EXPECT_EQ(r, -1);
      EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
  }
  // Another key does not verify.
  std::vector<uint8_t> other = kKey;
  // One changed bit in the key is enough to refuse a token that passed above.
  other[31] ^= 1;
  std::string error;
  const std::vector<uint8_t> good = issued(10, 20, 30);
  EXPECT_EQ(zarvofp_check_auth_token(good.data(), good.size(), other.data(), other.size(), want, nullptr, &error), -1);
}

TEST(ClientFingerprint, KeyFileIsSharedWithThePlatform) {
  scoped_temp_dir dir;
  ASSERT_FALSE(dir.path().empty());
  zarvofp_key_t a{}, b{};
  std::string error;
  // The first load writes a new key and the second reads it back, so equal keys prove that the
  // file holds what the first caller got.
  ASSERT_EQ(zarvofp_load_key(dir.file("k.key"), &a, &error), 0) << error;  // created when missing
  ASSERT_EQ(zarvofp_load_key(dir.file("k.key"), &b, &error), 0) << error;
  EXPECT_EQ(a, b);
  write_file_bytes(dir.file("short.key"), std::vector<uint8_t>(31, 1));
  // Mode 0600 rules out a refusal over permissions, which leaves the length of 31 bytes as the
  // reason.
  ASSERT_EQ(chmod(dir.file("short.key").c_str(), 0600), 0);
  EXPECT_EQ(zarvofp_load_key(dir.file("short.key"), &a, &error), -1);
  EXPECT_EQ(error, "cannot read the key file " + dir.file("short.key"));
  // A key others may read is refused with the platform's reason.
  ASSERT_EQ(chmod(dir.file("k.key").c_str(), 0644), 0);
  EXPECT_EQ(zarvofp_load_key(dir.file("k.key"), &a, &error), -1);
  EXPECT_NE(error.find("has mode 0644"), std::string::npos) << error;
  EXPECT_NE(error.find("chmod 600 " + dir.file("k.key")), std::string::npos) << error;
}

// The block the client pushes, byte by byte (rows of 16 bytes that are not
// all zero), and as the application reads it.
TEST(ClientFingerprint, DefaultConfigurationBlock) {
  const std::vector<uint8_t> b = zarvofp_default_config();
  ASSERT_EQ(b.size(), 488u);
  // In the row at 80, for instance, the four numbers are 48, 10, 8 and 2: alg_max_tpl,
  // enroll_max_tpl, enroll_sample_count and enroll_force_samples.
  const std::pair<size_t, const char*> rows[] = {
      {0, "00000000000000000000010101000000"},   {16, "01000000000000000300000004000000"},
      {32, "05000000060000000200000000000000"},  {64, "481e0000000000000000000005000000"},
      {80, "300000000a0000000800000002000000"},  {96, "1e000000500000000000000000000000"},
      {112, "01000000280000005000000000000000"}, {128, "0a00000001000000000000001e000000"},
      {144, "1e000000000000000100000000000000"}, {160, "01010000030000006400000000000000"},
      {176, "02000000e10000000c0000003c000000"}, {192, "3c0000003c00000000093d0000000000"},
      {240, "00000000080000000000000000000000"}, {256, "00000000000000000300000003000000"},
      {272, "03000000010000000000000000000000"},
  };
  // Starting from zeros makes every row left out of the table count as a check for zero. A row
  // must end within the 488 bytes, so a full 16-byte row at 480 would not fit.
  std::vector<uint8_t> expected(488, 0);
  for (const auto& [at, hex] : rows) {
    const std::vector<uint8_t> row = from_hex(hex);
    std::copy(row.begin(), row.end(), expected.begin() + static_cast<std::ptrdiff_t>(at));
  }
  EXPECT_EQ(to_hex(b), to_hex(expected));

  // What the application makes of it: an enrollment whose sub-templates are
  // its samples and forced samples (the enroll index starts at 0), a stored
  // finger allowed at least that many, the checks on, nothing raw leaves.
  yk_config_t c{};
  yk_config_decode(b.data(), &c);
  // With the values sent this is 10 = 8 + 2, and the stored maximum of 48 leaves room for it.
  EXPECT_EQ(c.enroll_max_tpl, c.enroll_sample_count + c.enroll_force_samples);
  EXPECT_GE(c.alg_max_tpl, c.enroll_max_tpl);
  EXPECT_LE(c.max_fingers, YK_CONFIG_MAX_FINGERS_LIMIT);
  EXPECT_EQ(c.enroll_token_check_en, 1);
  EXPECT_EQ(c.auth_token_sign_en, 1);
  EXPECT_EQ(c.enroll_duplicate_check_en, 1);
  EXPECT_EQ(c.enroll_tips_check_en, 1u);
  EXPECT_EQ(c.template_buff_en, 1);
  EXPECT_EQ(c.enroll_non_finger_detect, 1);
  EXPECT_EQ(c.identify_non_finger_detect, 1);
  EXPECT_EQ(c.image_dump_en, 0);
  EXPECT_EQ(c.spi_hexdump_en, 0);
  // No rejection reads as "accepted" (0).
  for (uint32_t status : {c.status_low_coverage, c.status_low_quality, c.status_move_slow, c.status_move_fast,
                          c.status_duplicate, c.status_not_finger}) {
    // In the order of this list the block holds 1, 3, 4, 5, 6 and 2.
    EXPECT_NE(status, 0u);
  }
}

}  // namespace
