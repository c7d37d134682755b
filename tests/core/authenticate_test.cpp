// Authentication: arming, the identification of each image, the signed
// token of a match, the no-match table, statistics, the payment bridge and
// the sensor mode that lets the finger go.
#include "event_fixture.h"
#include "trusty_host/payment.h"
#include "yk_ta/common/statistics.h"
#include "yk_ta/solution/zoda/pay.h"

namespace {

// The bytes within each 64-bit id differ, so a swapped or shifted field shows in the token's hex
// dump: this value appears there as 0807060504030201.
constexpr uint64_t kOperation = 0x0102030405060708ull;
constexpr uint32_t kFid = 1234562;  // slot 2
constexpr uint64_t kSecureUser = 0xAABBCCDDEEFF0011ull;
constexpr uint64_t kAuthenticator = 0x2233445566778899ull;

// Puts one finger into slot 2 of the active group, so a library match on that slot resolves to
// kFid, while slot 3 stays empty for the tests that need a match without a finger.
class AuthenticateTest : public EventTest {
 protected:
  void SetUp() override {
    EventTest::SetUp();
    g_context.fid_list[2] = kFid;
    g_context.secure_user_id = kSecureUser;
    g_context.authenticator_id = kAuthenticator;
    // The fixed time reappears as 0x1388 in the token and as 5000 in the last match time of the
    // statistics.
    trusty::host::clock_set_ns(5'000'000'000);  // 5000 ms
  }
  int authenticate(uint64_t op = kOperation, uint32_t gid = kGid) {
    return send(YK_CMD_TA_AUTHENTICATE, authenticate_data(op, gid)).result;
  }
  // Queues one successful identification (result 0) for a later image; it has to be queued before
  // the event that consumes it. The update flag ends up in update_pending.
  void match(uint8_t slot = 2, uint8_t update = 0) { zd::lib().identify.push_back({0, slot, update}); }
  const std::vector<trusty::host::payment_request>& payments() { return trusty::host::payment_requests(); }
  // The matched id of the last request 1 to the payment bridge.
  uint32_t paid_id() {
    // Searches from the newest request backwards, because a match sends request 5 after request 1.
    // If no request 1 was made the result is all ones, which cannot be mistaken for the id 0 that
    // a no-match reports.
    for (auto it = payments().rbegin(); it != payments().rend(); ++it) {
      if (it->request == 1) return yk_get_le32(it->record.data());
    }
    return 0xFFFFFFFF;
  }
};

TEST_F(AuthenticateTest, ArmingForTheActiveGroup) {
  // Another group: nothing changes.
  g_context.auth_token.challenge = 9;
  // The challenge was preset to 9 so that a refusal which had already stored the new operation id
  // would be noticed. A mode of -1 means that no mode switch happened after the mark.
  size_t m = mark();
  EXPECT_EQ(authenticate(kOperation, kGid + 1), -200);
  EXPECT_TRUE(logged("templates with gid(5 != 4) hasn't been loaded."));
  EXPECT_EQ(g_context.auth_token.challenge, 9u);
  EXPECT_EQ(g_context.operation, YK_OPERATION_NONE);
  EXPECT_EQ(mode_since(m), -1);

  // The finger must touch; one already down must leave first.
  const struct {
    uint32_t finger_down;
    uint8_t autotest;
    int mode;
  } cases[] = {{0, 0, YK_DEVICE_MODE_WAIT_TOUCH},
               {1, 0, YK_DEVICE_MODE_WAIT_LEAVE},
               {1, 1, YK_DEVICE_MODE_WAIT_TOUCH},
               {2, 0, YK_DEVICE_MODE_WAIT_TOUCH}};
  // Only the exact value 1 counts as a finger that is already down, and autotest mode overrides
  // even that. The value 2 is treated like no finger, so the sensor waits for a touch.
  for (const auto& c : cases) {
    g_context.finger_down = c.finger_down;
    g_context.autotest_mode = c.autotest;
    m = mark();
    EXPECT_EQ(authenticate(), 0);
    EXPECT_EQ(mode_since(m), c.mode) << c.finger_down << c.autotest;
    EXPECT_EQ(g_context.operation, YK_OPERATION_AUTHENTICATE);
    EXPECT_EQ(g_context.auth_token.challenge, kOperation);
  }
  // A failing switch is the result; the operation is armed all the same.
  g_scripted_device.mode_results = {-16};
  // The loop above left the operation armed; clearing it here makes the last check prove that this
  // call armed it again in spite of the -16.
  g_context.operation = YK_OPERATION_NONE;
  EXPECT_EQ(authenticate(), -16);
  EXPECT_EQ(g_context.operation, YK_OPERATION_AUTHENTICATE);
}

TEST_F(AuthenticateTest, BreaksOffARunningEnrollment) {
  start_enrollment();
  // Read before the command, because the library has to be told to cancel exactly the slot that
  // was being enrolled.
  const uint32_t slot = g_context.current_slot;
  EXPECT_EQ(authenticate(), 0);
  EXPECT_TRUE(logged("enrollment is unexpected broken off."));
  EXPECT_EQ(*zd::last_args("zarvo_CancelEnroll"), std::vector<double>{static_cast<double>(slot)});
  EXPECT_EQ(g_context.enrolling_fid, 0u);
  EXPECT_EQ(g_context.operation, YK_OPERATION_AUTHENTICATE);
}

// Follows one match through everything it touches: the reply, the sensor mode, the signed token,
// the statistics and the two payment requests.
TEST_F(AuthenticateTest, MatchIssuesASignedToken) {
  cfg.statistics_en = 1;
  apply();
  ASSERT_EQ(yk_statistics_sync(bytes(YK_STATISTICS_SIZE, 0).data()), 0);
  // Has to come after the push, which replaces the whole block with zeros. With 4 in slot 0 and
  // the new match in slot 2, the total must be 4 + 1 = 5, while slot 2 itself only reaches 1.
  g_statistics->slots[0].match_count = 4;
  g_context.auth_token.version = 7;  // whatever came before, an issued token is version 0
  ASSERT_EQ(authenticate(), 0);
  match(2, 1);
  zd::lib().last_quality = 80;
  const size_t m = mark();
  const dispatched d = event(YK_EVENT_STAT_IMAGE_READY);
  EXPECT_EQ(d.result, 0);
  const yk_trustlet_shared_context_t c = reply(d);
  EXPECT_EQ(c.state, static_cast<uint32_t>(YK_OPERATION_NONE));
  EXPECT_EQ(c.msg_type, YK_MSG_TYPE_AUTHENTICATE);
  EXPECT_EQ(c.gid, kGid);
  EXPECT_EQ(c.fid, kFid);
  EXPECT_EQ(c.status, 0u);
  EXPECT_EQ(c.samples_or_score, 100u);
  EXPECT_EQ(c.quality, 80u);
  EXPECT_EQ(c.auth_msg_flag, 0x5Au);
  // A match ends the operation, yet the sensor still waits for the finger to leave.
  EXPECT_EQ(mode_since(m), YK_DEVICE_MODE_WAIT_LEAVE);
  EXPECT_EQ(g_context.current_slot, 2u);
  EXPECT_EQ(g_context.update_pending, 1);

  // The token: fixed fields, big-endian type and time, and the MAC over 37 bytes.
  EXPECT_EQ(to_hex(c.token, 37), "00" "0807060504030201" "1100ffeeddccbbaa" "9988776655443322" "00000002"
                                 "0000000000001388");
  // The 37 signed bytes are 1 for the version, three ids of 8, 4 for the type and 8 for the time.
  // The MAC takes the other 32 of the 69 token bytes and is verified here with the test's key.
  hw_auth_token_t t{};
  ASSERT_EQ(hw_auth_token_decode(c.token, sizeof c.token, &t), 0);
  EXPECT_EQ(hw_auth_token_verify(&t, key.data(), key.size()), 0);
  // The log prints the stored big-endian field as a plain number, so type 2 reads as 0x02000000 on
  // a little-endian machine.
  EXPECT_TRUE(logged("hw_auth_token->authenticator_type(be): 0x02000000."));

  // Statistics and the payment bridge.
  EXPECT_EQ(g_statistics->slots[2].match_count, 1u);
  EXPECT_EQ(g_statistics->slots[2].last_match_time, 5000u);
  EXPECT_EQ(g_statistics->total_matches, 5u);
  EXPECT_EQ(paid_id(), kFid);
  EXPECT_EQ(payments().back().request, 5u);
  EXPECT_EQ(yk_get_le32(payments().back().record.data()), kFid);
  EXPECT_TRUE(logged("do_authenticate match success!"));
}

TEST_F(AuthenticateTest, MatchWithoutSigningOrWithNavigation) {
  cfg.auth_token_sign_en = 0;
  apply();
  ASSERT_EQ(authenticate(), 0);
  match();
  // A patterned request makes untouched bytes visible. The token occupies offsets 40 to 108 of the
  // block, and with signing off the request's own bytes must come back there.
  const bytes sent = pattern();
  yk_trustlet_shared_context_t c = reply(event(YK_EVENT_STAT_IMAGE_READY, sent));
  EXPECT_EQ(c.samples_or_score, 100u);
  EXPECT_EQ(c.fid, kFid);
  EXPECT_EQ(bytes(c.token, c.token + 69), bytes(sent.begin() + 40, sent.begin() + 109));  // no token

  cfg.auth_token_sign_en = 1;
  cfg.navigation_mode = 3;
  apply();
  ASSERT_EQ(authenticate(), 0);
  match();
  const size_t m = mark();
  c = reply(event(YK_EVENT_STAT_FINGER_TOUCH));  // a touch is identified too
  EXPECT_EQ(c.samples_or_score, 100u);
  // With navigation on, a match hands over to the gesture operation instead of ending in none, and
  // the sensor mode is left alone.
  EXPECT_EQ(c.state, static_cast<uint32_t>(YK_OPERATION_GESTURE));
  EXPECT_EQ(mode_since(m), -1);  // no wait-for-leave
}

// A library result of 0 is not enough for a match: the reported slot must also hold a finger id.
// Otherwise the reply looks like a miss, no token is written and the operation stays armed. Slot
// 200 shows that the index is checked before it is used on the table.
TEST_F(AuthenticateTest, MatchOfASlotWithoutAFingerIsNoMatch) {
  for (uint8_t slot : {3, 5, 200}) {  // empty; beyond max_fingers; beyond the table
    SCOPED_TRACE(static_cast<int>(slot));
    ASSERT_EQ(authenticate(), 0);
    match(slot);
    const bytes sent = pattern();
    const size_t m = mark();
    const yk_trustlet_shared_context_t c = reply(event(YK_EVENT_STAT_IMAGE_READY, sent));
    EXPECT_EQ(c.fid, 0u);
    EXPECT_EQ(c.samples_or_score, 0u);
    EXPECT_EQ(bytes(c.token, c.token + 69), bytes(sent.begin() + 40, sent.begin() + 109));
    EXPECT_EQ(c.state, static_cast<uint32_t>(YK_OPERATION_AUTHENTICATE));
    EXPECT_EQ(mode_since(m), YK_DEVICE_MODE_WAIT_LEAVE);
    // The bridge is told about the miss with id 0; had it not been called, paid_id would give
    // 0xFFFFFFFF in the first round.
    EXPECT_EQ(paid_id(), 0u);
  }
}

TEST_F(AuthenticateTest, TokenThatCannotBeSignedGoesOutAsZeros) {
  ASSERT_EQ(authenticate(), 0);
  match();
  // One failed key request turns a genuine library match into a no-match reply: id and score are 0
  // although the status stays 0, and the operation remains armed for another try.
  trusty::host::keymaster_fail_next(trusty::host::keymaster_call::get_key, 1);
  const size_t m = mark();
  const dispatched d = event(YK_EVENT_STAT_IMAGE_READY);
  const yk_trustlet_shared_context_t c = reply(d);
  EXPECT_TRUE(d.logged("The auth token cannot be trusted."));
  EXPECT_EQ(bytes(c.token, c.token + 69), bytes(69, 0));
  EXPECT_EQ(c.fid, 0u);
  EXPECT_EQ(c.samples_or_score, 0u);
  EXPECT_EQ(c.status, 0u);
  EXPECT_EQ(c.state, static_cast<uint32_t>(YK_OPERATION_AUTHENTICATE));
  EXPECT_EQ(mode_since(m), YK_DEVICE_MODE_WAIT_LEAVE);
  EXPECT_EQ(trusty::host::payment_requests().back().record, bytes(136, 0));  // reported as no match
}

// No match: the library's result -> status.
struct miss_case {
  int lib;
  uint32_t status;
  const char* record;
};

TEST_F(AuthenticateTest, NoMatchTable) {
  cfg.statistics_en = 1;
  apply();
  ASSERT_EQ(yk_statistics_sync(bytes(YK_STATISTICS_SIZE, 0).data()), 0);
  const miss_case cases[] = {
      {-2, 0, "verify fail."},
      {-3, kLowQuality, "low image quality."},
      {-4, kLowCoverage, "low image coverage."},
      {-5, kNotFinger, "it's not a fingerprint image."},
      {-8, kMoveFast, "the finger is moving too fast."},
      {-10, kNotFinger, "it's white image."},
      {-9, 2, "zarvo_Identify(..) = -9."},
      {-20, 2, "zarvo_Identify(..) = -20."},
  };
  // Arming once is enough for all eight images, because none of the failures ends the operation.
  ASSERT_EQ(authenticate(), 0);
  for (const miss_case& mc : cases) {
    SCOPED_TRACE(mc.lib);
    // The library reports slot 255 along with its error. Results with a meaning of their own get
    // their own status and text; -9 and -20 fall through to status 2 and are logged by number.
    zd::lib().identify.push_back({mc.lib, 255, 0});
    const size_t m = mark();
    const dispatched d = event(YK_EVENT_STAT_IMAGE_READY);
    EXPECT_EQ(d.result, 0);
    const yk_trustlet_shared_context_t c = reply(d);
    EXPECT_EQ(c.status, mc.status);
    EXPECT_EQ(c.fid, 0u);
    EXPECT_EQ(c.samples_or_score, 0u);
    EXPECT_TRUE(d.logged(mc.record));
    EXPECT_TRUE(d.logged("do_authenticate match failure!"));
    // Failures do not end the operation; the finger has to leave.
    EXPECT_EQ(c.state, static_cast<uint32_t>(YK_OPERATION_AUTHENTICATE));
    EXPECT_EQ(mode_since(m), YK_DEVICE_MODE_WAIT_LEAVE);
    EXPECT_EQ(paid_id(), 0u);
  }
  EXPECT_EQ(g_statistics->failed_identifies, 1u);  // only "verify fail" counts
}

TEST_F(AuthenticateTest, ImageErrorRebuildsTheLibraryAndReloadsTheGroup) {
  ASSERT_EQ(authenticate(), 0);
  zd::lib().identify.push_back({-1, 255, 0});
  // Drops the calls made while arming, so the order checks below see only what the recovery did.
  zd::lib().calls.clear();
  const dispatched d = event(YK_EVENT_STAT_IMAGE_READY);
  EXPECT_EQ(reply(d).status, 2u);
  EXPECT_TRUE(d.logged("image error."));
  const std::vector<std::string> names = zd::call_names();
  // Gives the position of the first call with that name. The old library must be destroyed before
  // a new one is created, and the new one initialised before the group's fingers are loaded into
  // it.
  auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
  EXPECT_LT(at("zarvo_SensorResourceDestroy"), at("zarvo_SensorResourceCreate"));
  EXPECT_LT(at("zarvo_SensorResourceCreate"), at("zarvo_InitFpAlg"));
  EXPECT_LT(at("zarvo_InitFpAlg"), at("zarvo_DelFinger"));  // the group's fingers again
  EXPECT_TRUE(d.logged("loading templates for gid = 4..."));
  EXPECT_TRUE(zd::lib().initialised);

  // A recovery that cannot create the library stops there.
  zd::lib().identify.push_back({-1, 255, 0});
  // Makes the second recovery fail at creation, after the old library is already gone. Loading
  // templates at that point would call into a library that does not exist.
  zd::lib().results["zarvo_SensorResourceCreate"].push_back(-1);
  const dispatched e = event(YK_EVENT_STAT_IMAGE_READY);
  EXPECT_TRUE(e.logged("zarvo_SensorResourceCreate(..) = -1."));
  EXPECT_FALSE(e.logged("loading templates for gid"));
  // ... and the next image finds no library to run on.
  EXPECT_EQ(event(YK_EVENT_STAT_IMAGE_READY).result, -1);
}

TEST_F(AuthenticateTest, TwoFailuresThenAMatch) {
  ASSERT_EQ(authenticate(), 0);
  zd::lib().identify.push_back({-2, 255, 0});
  zd::lib().identify.push_back({-2, 255, 0});
  match();
  std::vector<uint32_t> states, scores;
  for (int i = 0; i < 3; ++i) {
    const yk_trustlet_shared_context_t c = reply(event(YK_EVENT_STAT_IMAGE_READY));
    states.push_back(c.state);
    scores.push_back(c.samples_or_score);
    // The third image matches and ends the operation, so there is no further leave and touch to
    // play through.
    if (i == 2) break;
    EXPECT_EQ(g_scripted_device.mode, YK_DEVICE_MODE_WAIT_LEAVE);
    // The finger leaves: wait for the next touch.
    EXPECT_EQ(reply(event(YK_EVENT_STAT_FINGER_LEAVE)).state, 2u);
    EXPECT_EQ(g_scripted_device.mode, YK_DEVICE_MODE_WAIT_TOUCH);
  }
  // State 2 is the armed authentication and 0 is none: two misses keep it armed, the match
  // releases it.
  EXPECT_EQ(states, (std::vector<uint32_t>{2, 2, 0}));
  EXPECT_EQ(scores, (std::vector<uint32_t>{0, 0, 100}));
}

}  // namespace
