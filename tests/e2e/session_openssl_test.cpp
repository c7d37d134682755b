// A whole fingerprint session against zarvofp-ta (real core, scripted
// library and sensor) over its socket, with a restart between enrollment and
// authentication; the returned token is checked with OpenSSL's HMAC, apart
// from the application's own code.
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <time.h>

#include <cstring>

#include "e2e_support.h"
#include "support/temp_dir.h"

namespace {

using namespace e2e;

constexpr uint32_t kGid = 3;
constexpr uint64_t kUserId = 0x0123456789abcdefull;
constexpr uint64_t kOperationId = 0x5a5a000011112222ull;

uint64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

std::vector<uint8_t> openssl_mac(const zarvofp_key_t& key, const uint8_t* data, size_t n) {
  std::vector<uint8_t> mac(EVP_MAX_MD_SIZE);
  unsigned int len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), data, n, mac.data(), &len) == nullptr) return {};
  mac.resize(len);
  return mac;
}

TEST(Session, EnrollRestartAuthenticateAndAnIndependentlyVerifiedToken) {
  scoped_temp_dir storage, keys;
  ASSERT_FALSE(storage.path().empty());
  ASSERT_FALSE(keys.path().empty());
  const std::string key_file = keys.file("authtoken.key");
  const zarvofp_key_t key = shared_key(key_file);
  // The real clock, so the token's time can be compared with ours.
  const std::vector<std::string> flags = {"--storage-dir", storage.path(), "--key-file", key_file};

  // First run: a finger touch counts as an image while enrolling; one image
  // of low quality; then the samples.
  const std::string enroll_script =
      write_script(keys.path(), "enroll.script", "event 5 7 7 7\nenroll 0 -3 0 0\n");
  uint32_t fid = 0;
  {
    ta_process ta(ZARVOFP_TA_CORE_DOUBLE_BIN, flags, {{"ZARVO_TA_SCRIPT", enroll_script}});
    zarvofp_client_t c;
    ASSERT_TRUE(ta.connect(&c));
    start_sensor(&c);
    ASSERT_EQ(call(&c, ZARVOFP_CMD_SET_ACTIVE_GROUP, group_data(kGid)).result, 0);
    zarvofp_reply_t r = call(&c, ZARVOFP_CMD_PRE_ENROLL);
    ASSERT_EQ(r.result, 0);
    ASSERT_EQ(r.data.size(), 8u);
    const uint64_t challenge = yk_get_le64(r.data.data());
    std::vector<uint8_t> token;
    ASSERT_EQ(zarvofp_password_token(challenge, kUserId, 0, monotonic_ms(), key.data(), key.size(), &token), 0);
    // A token signed with another key is refused; the client's is taken.
    zarvofp_key_t other = key;
    other[0] ^= 1;
    std::vector<uint8_t> forged;
    ASSERT_EQ(zarvofp_password_token(challenge, kUserId, 0, 1, other.data(), other.size(), &forged), 0);
    r = call(&c, ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(forged, kGid));
    EXPECT_EQ(r.result, -209);
    EXPECT_TRUE(has_log(r, "invaild keyed-hash message authentication code."));
    ASSERT_EQ(call(&c, ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(token, kGid)).result, 0);

    std::vector<uint32_t> remaining, statuses;
    for (int i = 0; i < 4; ++i) {
      int result = -1;
      const yk_trustlet_shared_context_t e = event(&c, &result);
      EXPECT_EQ(result, 0);
      EXPECT_EQ(e.state, i < 3 ? 1u : 0u);  // enrollment, then at rest
      EXPECT_EQ(e.msg_type, YK_MSG_TYPE_ENROLL);
      remaining.push_back(e.samples_or_score);
      statuses.push_back(e.status);
      fid = e.fid;
    }
    EXPECT_EQ(remaining, (std::vector<uint32_t>{2, 2, 1, 0}));
    EXPECT_EQ(statuses, (std::vector<uint32_t>{0, 3, 0, 0}));
    EXPECT_EQ(fid % 10, 0u);
    EXPECT_EQ(call(&c, ZARVOFP_CMD_SAVE_TEMPLATE).result, 0);
    EXPECT_EQ(call(&c, ZARVOFP_CMD_POST_ENROLL).result, 0);
    // The challenge is gone: the same token no longer authorises anything.
    EXPECT_EQ(call(&c, ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(token, kGid)).result, -209);
    zarvofp_client_close(&c);
    EXPECT_EQ(ta.stop(), 0) << ta.console();
  }

  // Second run, same storage and key: the group's finger comes back from
  // storage; the first image matches it, the second is another finger.
  const std::string auth_script = write_script(keys.path(), "auth.script", "event 7 7\nidentify 0 0 0\n");
  ta_process ta(ZARVOFP_TA_CORE_DOUBLE_BIN, flags, {{"ZARVO_TA_SCRIPT", auth_script}});
  zarvofp_client_t c;
  ASSERT_TRUE(ta.connect(&c));
  start_sensor(&c);
  zarvofp_reply_t r = call(&c, ZARVOFP_CMD_SET_ACTIVE_GROUP, group_data(kGid));
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(has_log(r, "there is 1 template loaded."));
  r = call(&c, ZARVOFP_CMD_GET_AUTHENTICATOR_ID);
  ASSERT_EQ(r.data.size(), 8u);
  const uint64_t authenticator_id = yk_get_le64(r.data.data());
  EXPECT_NE(authenticator_id, 0u);

  ASSERT_EQ(call(&c, ZARVOFP_CMD_AUTHENTICATE, zarvofp_authenticate_data(kOperationId, kGid)).result, 0);
  const uint64_t before = monotonic_ms();
  int result = -1;
  yk_trustlet_shared_context_t e = event(&c, &result);
  const uint64_t after = monotonic_ms();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(e.state, 0u);  // at rest after the match
  EXPECT_EQ(e.msg_type, YK_MSG_TYPE_AUTHENTICATE);
  EXPECT_EQ(e.gid, kGid);
  EXPECT_EQ(e.fid, fid);
  EXPECT_EQ(e.status, 0u);
  EXPECT_EQ(e.samples_or_score, 100u);

  // The token, byte by byte, against OpenSSL.
  const uint8_t* t = e.token;
  const std::vector<uint8_t> mac = openssl_mac(key, t, HW_AUTH_TOKEN_SIGNED_SIZE);
  ASSERT_EQ(mac.size(), HW_AUTH_TOKEN_MAC_SIZE);
  EXPECT_EQ(std::memcmp(mac.data(), t + HW_AUTH_TOKEN_MAC_OFFSET, mac.size()), 0);
  EXPECT_EQ(t[0], 0u);                               // version
  EXPECT_EQ(yk_get_le64(t + 1), kOperationId);       // challenge
  EXPECT_EQ(yk_get_le64(t + 9), kUserId);            // user id
  EXPECT_EQ(yk_get_le64(t + 17), authenticator_id);  // authenticator id
  EXPECT_EQ(std::vector<uint8_t>(t + 25, t + 29), (std::vector<uint8_t>{0, 0, 0, 2}));  // fingerprint
  const uint64_t timestamp = yk_get_be64(t + 29);
  EXPECT_GE(timestamp, before);
  EXPECT_LE(timestamp, after);
  // The client library's check agrees.
  std::string error;
  EXPECT_EQ(zarvofp_check_auth_token(t, HW_AUTH_TOKEN_SIZE, key.data(), key.size(),
                                     {kOperationId, kUserId, authenticator_id}, nullptr, &error),
            0)
      << error;

  // Another finger: no token, and the operation stays armed.
  ASSERT_EQ(call(&c, ZARVOFP_CMD_AUTHENTICATE, zarvofp_authenticate_data(kOperationId + 1, kGid)).result, 0);
  e = event(&c, &result);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(e.state, 2u);
  EXPECT_EQ(e.msg_type, YK_MSG_TYPE_AUTHENTICATE);
  EXPECT_EQ(e.fid, 0u);
  EXPECT_EQ(e.samples_or_score, 0u);
  EXPECT_EQ(std::vector<uint8_t>(e.token, e.token + HW_AUTH_TOKEN_SIZE), std::vector<uint8_t>(HW_AUTH_TOKEN_SIZE, 0));
  EXPECT_NE(zarvofp_check_auth_token(e.token, HW_AUTH_TOKEN_SIZE, key.data(), key.size(),
                                     {kOperationId + 1, kUserId, authenticator_id}, nullptr, &error),
            0);
  zarvofp_client_close(&c);
  EXPECT_EQ(ta.stop(), 0) << ta.console();
}

}  // namespace
