// Enrollment: the challenge, the token matrix, slot and finger id, the
// library's options, one sample per image with the status table, the
// forced samples after "moving too slow", swipe strides, the end of an
// enrollment and cancel.
#include "base/template.h"
#include "event_fixture.h"
#include "yk_ta/common/statistics.h"

namespace {

constexpr uint64_t kUser = 0x1020304050607080ull;

class EnrollTest : public EventTest {
 protected:
  uint64_t pre_enroll() {
    const dispatched d = send(YK_CMD_TA_PRE_ENROLL);
    EXPECT_EQ(d.result, 0);
    return yk_get_le64(d.data());
  }
  dispatched enroll(const bytes& tok, uint32_t gid = kGid) { return send(YK_CMD_TA_ENROLL, enroll_data(tok, gid)); }
  // One image-ready event; the decoded answer.
  yk_trustlet_shared_context_t image(int* result = nullptr) {
    const dispatched d = event(YK_EVENT_STAT_IMAGE_READY);
    if (result != nullptr) *result = d.result;
    return reply(d);
  }
  void queue_enroll(const std::vector<int>& results) {
    for (int r : results) zd::lib().results["zarvo_Enroll"].push_back(r);
  }
  std::vector<double> tips_args() const {
    const std::vector<double>* a = zd::last_args("zarvo_SetEnrollmentTipsParameter");
    return a != nullptr ? *a : std::vector<double>{};
  }
};

TEST_F(EnrollTest, PreEnrollHandsOutAChallengeUntilPostEnroll) {
  EXPECT_EQ(pre_enroll(), kDraw);
  EXPECT_EQ(g_context.enrollment_challenge, kDraw);
  EXPECT_EQ(send(YK_CMD_TA_POST_ENROLL).result, 0);
  EXPECT_EQ(g_context.enrollment_challenge, 0u);
  // A source that fails, or gives all ones, hands out nothing.
  for (const char* draw : {"0000000000000000", "ffffffffffffffff 0100000000000000"}) {
    trusty::host::hwrng_set_fixed(from_hex(draw));
    g_context.enrollment_challenge = 5;
    const dispatched d = send(YK_CMD_TA_PRE_ENROLL);
    EXPECT_EQ(d.result, -209) << draw;
    EXPECT_EQ(d.data(8), bytes(8, 0));
    EXPECT_EQ(g_context.enrollment_challenge, 0u);
    EXPECT_TRUE(d.logged("yk_secured_rand64 error!"));
  }
}

// The token matrix: what a token does to the command and to the user id.
struct token_case {
  const char* name;
  int result;
  const char* record;  // the refusal's record, or nullptr
};

TEST_F(EnrollTest, TokenMatrix) {
  const token_case cases[] = {
      {"good", 0, nullptr},
      {"mac one bit off", -209, "invaild keyed-hash message authentication code."},
      {"version 1", -209, "invaild token version."},
      {"fingerprint type only", -209, "invalid authenticator type."},
      {"other challenge", -209, "invaild enrollment challenge."},
      {"no challenge pending", -209, "invaild enrollment challenge."},
      {"reused after post-enroll", -209, "invaild enrollment challenge."},
      {"good twice before post-enroll", 0, nullptr},
      {"check switched off, bad mac", -209, "invaild keyed-hash message authentication code."},
  };
  for (const token_case& tc : cases) {
    SCOPED_TRACE(tc.name);
    yk_trustlet_reset_for_test();
    g_context.current_gid = kGid;
    cfg.enroll_token_check_en = 1;
    apply();
    const std::string name = tc.name;
    uint64_t challenge = pre_enroll();
    bytes tok = token(challenge, kUser);
    if (name == "mac one bit off" || name == "check switched off, bad mac") tok[37 + 31] ^= 0x01;
    if (name == "version 1") tok = token(challenge, kUser, HW_AUTH_PASSWORD, 1);
    if (name == "fingerprint type only") tok = token(challenge, kUser, HW_AUTH_FINGERPRINT);
    if (name == "other challenge") tok = token(challenge + 1, kUser);
    if (name == "no challenge pending") {
      send(YK_CMD_TA_POST_ENROLL);
      tok = token(0, kUser);
    }
    if (name == "reused after post-enroll") {
      ASSERT_EQ(enroll(tok).result, 0);
      send(YK_CMD_TA_CANCEL);
      send(YK_CMD_TA_POST_ENROLL);
      g_context.secure_user_id = 0;
    }
    if (name == "good twice before post-enroll") {
      ASSERT_EQ(enroll(tok).result, 0);  // a second finger with the same token
      send(YK_CMD_TA_CANCEL);
      g_context.secure_user_id = 0;
    }
    if (name == "check switched off, bad mac") {
      cfg.enroll_token_check_en = 0;  // the normal world cannot waive the check
      apply();
    }
    const size_t m = mark();
    const dispatched d = enroll(tok);
    EXPECT_EQ(d.result, tc.result);
    if (tc.result == 0) {
      EXPECT_EQ(g_context.secure_user_id, kUser);
      EXPECT_EQ(g_context.operation, YK_OPERATION_ENROLL);
      EXPECT_EQ(mode_since(m), YK_DEVICE_MODE_WAIT_TOUCH);
      EXPECT_EQ(on_disk("yk_secured_token_4.bin").size(), 16u);
    } else {
      EXPECT_TRUE(d.logged(tc.record));
      EXPECT_TRUE(d.logged("'Untrusted enrollment'."));
      // Nothing changed: no user id, no finger id, no sensor switch.
      EXPECT_EQ(g_context.secure_user_id, 0u);
      EXPECT_EQ(g_context.enrolling_fid, 0u);
      EXPECT_NE(g_context.operation, YK_OPERATION_ENROLL);
      EXPECT_EQ(mode_since(m), -1);
    }
  }
}

TEST_F(EnrollTest, ChallengeMismatchNamesBothValues) {
  const uint64_t challenge = pre_enroll();
  const dispatched d = enroll(token(0x0102030405060708ull));
  EXPECT_EQ(d.result, -209);
  EXPECT_TRUE(d.logged("g_context->enrollment_challenge = 0x" + to_hex(bytes{0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11}) +
                       ", hat->challenge = 0x0102030405060708."));
  EXPECT_EQ(challenge, kDraw);
}

TEST_F(EnrollTest, AnotherGroupIsRefusedUntouched) {
  const uint64_t challenge = pre_enroll();
  const dispatched d = enroll(token(challenge), kGid + 1);
  EXPECT_EQ(d.result, -200);
  EXPECT_TRUE(d.logged("templates with gid(5 != 4) hasn't been loaded."));
  EXPECT_EQ(g_context.current_gid, kGid);
  EXPECT_EQ(g_context.secure_user_id, 0u);
  EXPECT_EQ(g_context.operation, YK_OPERATION_NONE);
  EXPECT_FALSE(exists("yk_secured_token_4.bin"));
  EXPECT_FALSE(exists("yk_secured_token_5.bin"));
}

TEST_F(EnrollTest, FreeSlotFingerIdAndLibraryOptions) {
  g_context.fid_list[0] = 10;
  g_context.fid_list[1] = 21;
  g_context.fid_list[2] = 32;
  cfg.enroll_tips_check_en = 1;
  cfg.minArea = 40;
  cfg.maxArea = 90;
  cfg.enroll_tips_mode = 2;
  cfg.deltaAng = 30;
  cfg.enroll_non_finger_detect = 1;
  cfg.enroll_duplicate_check_en = 1;
  cfg.enroll_sample_count = 12;
  cfg.enroll_force_samples = 0x103;  // only its low byte counts
  apply();
  start_enrollment();
  EXPECT_EQ(g_context.current_slot, 3u);
  EXPECT_EQ(g_context.enrolling_fid, kDrawFidBase + 3);
  EXPECT_EQ(g_context.enrolling_fid % 10, 3u);  // the last digit names the slot
  EXPECT_TRUE(logged("new fid (= 1144201743) generated."));
  EXPECT_EQ(g_context.samples_remaining, 12u);
  EXPECT_EQ(g_context.enroll_samples, 12);
  EXPECT_EQ(g_context.force_budget, 3);
  EXPECT_EQ(g_context.slow_count, 0);
  EXPECT_EQ(tips_args(), (std::vector<double>{40, 90, 2, 30}));
  EXPECT_EQ(*zd::last_args("zarvo_SetEnrollmentTipsEn"), std::vector<double>{1});
  EXPECT_EQ(*zd::last_args("zarvo_EnrollNonFingerDetect"), std::vector<double>{1});
  EXPECT_EQ(*zd::last_args("zarvo_EnrollmentDuplicateCheckEn"), std::vector<double>{1});
  EXPECT_TRUE(logged("enroll_tips_check_en = 1, minArea = 40, maxArea = 90, deltaAng = 30."));

  // The automatic test switches the checks off.
  g_context.autotest_mode = 1;
  g_context.fid_list[3] = 43;
  start_enrollment();
  EXPECT_EQ(g_context.current_slot, 4u);
  EXPECT_EQ(*zd::last_args("zarvo_SetEnrollmentTipsEn"), std::vector<double>{0});
  EXPECT_EQ(*zd::last_args("zarvo_EnrollNonFingerDetect"), std::vector<double>{0});
  EXPECT_EQ(*zd::last_args("zarvo_EnrollmentDuplicateCheckEn"), std::vector<double>{0});

  // Every slot taken, or none configured: the limit.
  g_context.fid_list[4] = 54;
  const uint64_t challenge = pre_enroll();
  dispatched d = enroll(token(challenge, kUser));
  EXPECT_EQ(d.result, -207);
  EXPECT_TRUE(d.logged("up to the max finger count."));
  std::fill(std::begin(g_context.fid_list), std::end(g_context.fid_list), 0u);
  cfg.max_fingers = 0;
  apply();
  EXPECT_EQ(enroll(token(challenge, kUser)).result, -207);
}

// A stored finger the group load could not hand to the library is still the
// user's: the next enrollment takes another slot and never writes over it.
// Only the damaged file is deleted and frees its slot.
TEST_F(EnrollTest, StoredFingersThatDidNotLoadKeepTheirSlots) {
  const auto file = [](uint32_t fid, uint32_t slot) { return le32s({kGid, fid, slot, ZARVO_TEMPLATE_TYPE, 4, 0xA1B2C3D4}); };
  const auto name = [](uint32_t slot) { return "yk_template_4_" + std::to_string(slot) + ".bin"; };
  const bytes refused = file(100, 0);    // the library refuses it
  const bytes beyond = file(101, 7);     // its slot is not below max_fingers
  put_on_disk(name(0), refused);
  put_on_disk(name(1), beyond);
  put_on_disk(name(2), bytes{7, 0, 0, 0, 1});  // damaged: deleted, its slot free
  zd::lib().results["zarvo_InitAlgTplData"].push_back(FP_RET_ERROR);
  ASSERT_EQ(send(YK_CMD_TA_SET_ACTIVE_GROUP, le32s({kGid})).result, YK_ERR_LIMIT);
  EXPECT_TRUE(logged("there is 0 template loaded."));
  EXPECT_FALSE(exists(name(2)));

  start_enrollment();
  EXPECT_EQ(g_context.current_slot, 2u);
  EXPECT_EQ(g_context.enrolling_fid % 10, 2u);
  EXPECT_TRUE(logged("'yk_template_4_0.bin' is stored but not loaded, slot 0 is not free."));
  EXPECT_TRUE(logged("'yk_template_4_1.bin' is stored but not loaded, slot 1 is not free."));
  EXPECT_EQ(on_disk(name(0)), refused);
  EXPECT_EQ(on_disk(name(1)), beyond);

  // With every other slot taken there is no free one left.
  for (uint32_t s : {2u, 3u, 4u}) g_context.fid_list[s] = 10 * s + s;
  const dispatched d = enroll(token(pre_enroll(), kUser));
  EXPECT_EQ(d.result, -207);
  EXPECT_TRUE(d.logged("up to the max finger count."));
  EXPECT_EQ(on_disk(name(0)), refused);
}

TEST_F(EnrollTest, FingerIdNeverZeroAndRandomFailure) {
  // A draw below 10 for slot 0 would give finger id 0, the empty-slot mark:
  // it is drawn again.
  trusty::host::hwrng_set_fixed(from_hex("0500000000000000 0600000000000000 0500000000000000 0600000000000000"
                                         "3930000000000000 0100000000000000"));
  g_context.enrollment_challenge = 0x0000000000000005ull;
  EXPECT_EQ(enroll(token(5)).result, 0);
  EXPECT_EQ(g_context.enrolling_fid, 12340u);  // 0x3039 = 12345 -> 12340 + slot 0
  // No random value at all.
  send(YK_CMD_TA_CANCEL);
  trusty::host::hwrng_fail_next(8);
  const dispatched d = enroll(token(5));
  EXPECT_EQ(d.result, -209);
  EXPECT_TRUE(d.logged("yk_secured_rand64 error!"));
}

TEST_F(EnrollTest, IdentityFileFailureKeepsTheNewUserId) {
  const uint64_t challenge = pre_enroll();
  trusty::host::storage_fail_nth(trusty::host::storage_call::open_session, 1);
  const dispatched d = enroll(token(challenge, kUser));
  EXPECT_EQ(d.result, -201);
  EXPECT_EQ(g_context.secure_user_id, kUser);
  EXPECT_EQ(g_context.enrolling_fid, 0u);
  EXPECT_EQ(g_context.operation, YK_OPERATION_NONE);
}

// One sample: the library's result -> status, samples remaining.
struct sample_case {
  int lib;
  uint32_t status;
  uint32_t remaining;  // from 4
  const char* record;
};

TEST_F(EnrollTest, StatusTable) {
  const sample_case cases[] = {
      {0, 0, 3, "zarvo_Enroll err = 0; stride = 1, samples_remaining = 3."},
      {2, 0, 2, "stride = 2"},  // a stride of two samples
      {9, 0, 0, "stride = 9"},  // never below zero
      {-1, 2, 4, "image error."},
      {-2, kLowQuality, 4, "maybe the sensor is dirty."},
      {-3, kLowQuality, 4, "low image quality."},
      {-4, kLowCoverage, 4, "low image coverage."},
      {-5, kLowQuality, 4, "it's not a fingerprint image."},
      {-7, kDuplicate, 4, "this finger has been enrolled."},
      {-8, kMoveFast, 4, "the finger is moving too fast."},
      {-9, kLowQuality, 4, "it's a wet finger."},
      {-10, kLowQuality, 4, "it's white image."},
      {-20, 2, 4, "zarvo_Enroll(..) = -20."},
  };
  for (const sample_case& sc : cases) {
    SCOPED_TRACE(sc.lib);
    yk_trustlet_reset_for_test();
    g_context.current_gid = kGid;
    start_enrollment();
    queue_enroll({sc.lib});
    zd::lib().last_area = 61;
    zd::lib().last_quality = 62;
    zd::lib().last_cond = 63;
    const size_t m = mark();
    int result = -1;
    const yk_trustlet_shared_context_t c = image(&result);
    EXPECT_EQ(result, 0);  // a rejected sample never fails the command
    EXPECT_EQ(c.msg_type, YK_MSG_TYPE_ENROLL);
    EXPECT_EQ(c.gid, kGid);
    EXPECT_EQ(c.fid, kDrawFidBase);
    EXPECT_EQ(c.status, sc.status);
    EXPECT_EQ(c.samples_or_score, sc.remaining);
    EXPECT_EQ(g_context.samples_remaining, sc.remaining);
    EXPECT_EQ(c.area, 61u);
    EXPECT_EQ(c.quality, 62u);
    EXPECT_EQ(c.condition, 63u);
    EXPECT_TRUE(logged(sc.record));
    EXPECT_EQ(mode_since(m), sc.remaining == 0 ? YK_DEVICE_MODE_IDLE : YK_DEVICE_MODE_WAIT_LEAVE);
  }
}

TEST_F(EnrollTest, SamplesUntilCompleteThenSave) {
  cfg.statistics_en = 1;
  apply();
  ASSERT_EQ(yk_statistics_sync(bytes(YK_STATISTICS_SIZE, 0).data()), 0);
  start_enrollment();
  zd::lib().enroll_builds_template = true;
  std::vector<uint32_t> left;
  std::vector<int> modes;
  for (int i = 0; i < 4; ++i) {
    const size_t m = mark();
    left.push_back(image().samples_or_score);
    modes.push_back(mode_since(m));
  }
  EXPECT_EQ(left, (std::vector<uint32_t>{3, 2, 1, 0}));
  EXPECT_EQ(modes, (std::vector<int>{2, 2, 2, 0}));  // wait-for-leave, then idle
  EXPECT_EQ(g_context.operation, YK_OPERATION_NONE);
  // The indexes run 0.. and the first one resets the template buffer.
  EXPECT_EQ(zd::args_of("zarvo_Enroll"),
            (std::vector<std::vector<double>>{{0, 0}, {0, 1}, {0, 2}, {0, 3}}));
  EXPECT_EQ(zd::call_count("zarvo_ResetTemplateBuff"), 1u);
  // An image now belongs to no operation.
  EXPECT_EQ(reply(event(YK_EVENT_STAT_IMAGE_READY)).state, 0u);
  EXPECT_EQ(zd::call_count("zarvo_Enroll"), 4u);

  uint8_t reply_area[YK_MAX_DATA_LEN] = {};
  EXPECT_EQ(yk_trustlet_save_template(reply_area), 0);
  EXPECT_EQ(g_context.fid_list[0], kDrawFidBase);
  const bytes file = on_disk("yk_template_4_0.bin");
  ASSERT_EQ(file.size(), 20u + 4 * 16);
  EXPECT_EQ(yk_get_le32(file.data() + 4), kDrawFidBase);
}

TEST_F(EnrollTest, FinishedEnrollmentWithNavigationStaysInTheLastMode) {
  cfg.navigation_mode = 1;
  cfg.enroll_sample_count = 1;
  apply();
  start_enrollment();
  const size_t m = mark();
  EXPECT_EQ(reply(event(YK_EVENT_STAT_IMAGE_READY)).state, static_cast<uint32_t>(YK_OPERATION_GESTURE));
  EXPECT_EQ(mode_since(m), -1);
}

TEST_F(EnrollTest, SwipeModesKeepTheSensorWaitingForTouch) {
  for (uint32_t swipe : {3u, 4u, 5u}) {
    cfg.slide_enroll_mode = swipe;
    apply();
    start_enrollment();
    queue_enroll({0});
    const size_t m = mark();
    image();
    EXPECT_EQ(mode_since(m), YK_DEVICE_MODE_WAIT_TOUCH) << swipe;
  }
  cfg.slide_enroll_mode = 0;
  apply();
  g_context.autotest_mode = 1;
  start_enrollment();
  const size_t m = mark();
  image();
  EXPECT_EQ(mode_since(m), YK_DEVICE_MODE_WAIT_TOUCH);
}

// Swipe strides: the library's answers to successive indexes -> samples taken.
struct swipe_case {
  std::vector<int> lib;
  uint32_t samples;    // sample count = sub-templates, so the index starts at 0
  size_t calls;
  uint32_t remaining;
  uint32_t status;
};

TEST_F(EnrollTest, SwipeStrides) {
  const swipe_case cases[] = {
      {{1, 1, 1, 0}, 8, 4, 5, 0},    // three samples
      {{2}, 8, 1, 6, 0},             // the swipe's own two
      {{1, 2}, 8, 2, 5, 0},          // one, then the closing two
      {{-3}, 8, 1, 8, kLowQuality},  // rejected at once
      {{1, -3}, 8, 2, 7, 0},         // one sample before the rejection
      {{1, 1, 1, 1}, 3, 3, 0, 0},    // no index beyond the enrollment's sub-templates
  };
  for (const swipe_case& sc : cases) {
    SCOPED_TRACE(sc.calls);
    yk_trustlet_reset_for_test();
    zd::lib().calls.clear();
    zd::lib().results.clear();
    g_context.current_gid = kGid;
    cfg.slide_enroll_mode = 1;
    cfg.enroll_sample_count = sc.samples;
    cfg.enroll_max_tpl = sc.samples;
    apply();
    start_enrollment();
    queue_enroll(sc.lib);
    const yk_trustlet_shared_context_t c = image();
    EXPECT_EQ(zd::call_count("zarvo_Enroll"), sc.calls);
    std::vector<double> indexes;
    for (const auto& a : zd::args_of("zarvo_Enroll")) indexes.push_back(a[1]);
    for (size_t i = 0; i < indexes.size(); ++i) EXPECT_EQ(indexes[i], static_cast<double>(i));
    EXPECT_EQ(c.status, sc.status);
    EXPECT_EQ(g_context.samples_remaining, sc.remaining);
  }
}

// "Moving too slow": with 12 samples the phases are d <= 2, 3 <= d < 7, d >= 7.
struct slow_case {
  uint8_t accepted;      // d
  uint8_t slow_before;
  uint8_t budget;
  int force_result;
  bool counted;          // a forced sample that counts
  bool from_budget;      // a forced sample from the budget
  std::vector<double> tips;  // zarvo_SetEnrollmentTipsParameter
  uint32_t tips_on;      // zarvo_SetEnrollmentTipsEn of the restore
  uint8_t slow_after;
  uint32_t status;
};

TEST_F(EnrollTest, ForcedSampleTable) {
  constexpr uint32_t kOn = 5;
  const std::vector<double> plain = {40, 90, 1, 30}, wider = {40, 90, 1, 40}, late = {30, 90, 1, 40};
  const slow_case cases[] = {
      {0, 0, 2, 0, true, false, plain, kOn - 1, 0, 0},
      {2, 1, 2, 0, true, false, plain, kOn - 1, 0, 0},
      {1, 0, 2, -3, false, false, plain, kOn - 1, 0, kMoveSlow},  // the forced sample failed: nothing counts
      {3, 0, 2, 0, false, true, wider, kOn, 1, kMoveSlow},
      {6, 0, 2, 0, false, true, wider, kOn, 1, kMoveSlow},
      {6, 0, 0, 0, false, false, wider, kOn, 1, kMoveSlow},  // budget spent: nothing forced
      {7, 0, 2, 0, false, true, late, kOn, 1, kMoveSlow},
      {7, 1, 2, 0, false, true, late, kOn, 2, kMoveSlow},
      {7, 2, 2, 0, true, false, late, kOn, 0, 0},
      {11, 5, 2, 0, true, false, late, kOn, 0, 0},
  };
  for (const slow_case& sc : cases) {
    SCOPED_TRACE(static_cast<int>(sc.accepted) * 100 + sc.slow_before * 10 + sc.budget);
    yk_trustlet_reset_for_test();
    zd::lib().calls.clear();
    g_context.current_gid = kGid;
    cfg.enroll_sample_count = 12;
    cfg.enroll_max_tpl = 14;
    cfg.enroll_force_samples = 2;
    cfg.enroll_tips_check_en = kOn;
    cfg.minArea = 40;
    cfg.maxArea = 90;
    cfg.enroll_tips_mode = 1;
    cfg.deltaAng = 30;
    apply();
    start_enrollment();
    g_context.samples_remaining = 12u - sc.accepted;
    g_context.slow_count = sc.slow_before;
    g_context.force_budget = sc.budget;
    const uint8_t index = static_cast<uint8_t>(14 - g_context.samples_remaining - sc.budget);
    queue_enroll({-6});
    zd::lib().results["zarvo_ForceEnroll"].push_back(sc.force_result);
    bytes sent = pattern();
    const yk_trustlet_shared_context_t c = reply(event(YK_EVENT_STAT_IMAGE_READY, sent));
    const size_t forced = zd::call_count("zarvo_ForceEnroll");
    EXPECT_EQ(forced, sc.counted || sc.from_budget || sc.force_result != 0 ? 1u : 0u);
    if (forced != 0) {
      EXPECT_EQ(*zd::last_args("zarvo_ForceEnroll"), (std::vector<double>{0, static_cast<double>(index)}));
    }
    EXPECT_EQ(tips_args(), sc.tips);
    EXPECT_EQ(*zd::last_args("zarvo_SetEnrollmentTipsEn"), std::vector<double>{static_cast<double>(sc.tips_on)});
    EXPECT_EQ(g_context.slow_count, sc.slow_after);
    EXPECT_EQ(c.status, sc.status);
    const uint32_t counted = sc.counted && sc.force_result == 0 ? 1 : 0;
    EXPECT_EQ(g_context.samples_remaining, 12u - sc.accepted - counted);
    EXPECT_EQ(c.samples_or_score, 12u - sc.accepted - counted);
    EXPECT_EQ(g_context.force_budget, sc.from_budget ? sc.budget - 1 : sc.budget);
    // A forced sample from the budget marks the token area's first word.
    EXPECT_EQ(yk_get_le32(c.token), sc.from_budget ? 1u : yk_get_le32(sent.data() + 40));
  }
}

TEST_F(EnrollTest, ThreeSlowSamplesInTheLatePhase) {
  cfg.enroll_sample_count = 12;
  cfg.enroll_max_tpl = 14;
  cfg.enroll_force_samples = 2;
  apply();
  start_enrollment();
  g_context.samples_remaining = 5;  // d = 7
  std::vector<uint32_t> remaining;
  std::vector<int> budgets, slows;
  for (int i = 0; i < 3; ++i) {
    queue_enroll({-6});
    remaining.push_back(image().samples_or_score);
    budgets.push_back(g_context.force_budget);
    slows.push_back(g_context.slow_count);
  }
  EXPECT_EQ(remaining, (std::vector<uint32_t>{5, 5, 4}));  // budget, budget, then one that counts
  EXPECT_EQ(budgets, (std::vector<int>{1, 0, 0}));
  EXPECT_EQ(slows, (std::vector<int>{1, 2, 0}));
  // An accepted sample leaves slow_count alone.
  queue_enroll({-6, 0});
  image();
  image();
  EXPECT_EQ(g_context.slow_count, 1);
}

TEST_F(EnrollTest, FingerCheckOfTheTwoChipsThatNeedIt) {
  for (uint16_t chip : {0x4148, 0x4156, 0x4132}) {
    for (int finger : {0, 1}) {
      SCOPED_TRACE(chip * 10 + finger);
      g_scripted_device.dev.info.probed_chip_id = chip;
      g_scripted_device.finger_status = finger;
      start_enrollment();
      queue_enroll({-3});
      const yk_trustlet_shared_context_t c = image();
      const bool lifted = chip != 0x4132 && finger == 0;
      EXPECT_EQ(c.status, lifted ? kMoveFast : kLowQuality);
    }
  }
  // Slow and duplicate results are not second-guessed.
  g_scripted_device.dev.info.probed_chip_id = 0x4148;
  g_scripted_device.finger_status = 0;
  start_enrollment();
  queue_enroll({-7});
  EXPECT_EQ(image().status, kDuplicate);
}

TEST_F(EnrollTest, CancelMidEnrollment) {
  start_enrollment();
  image();
  ASSERT_EQ(g_context.samples_remaining, 3u);
  size_t m = mark();
  EXPECT_EQ(send(YK_CMD_TA_CANCEL).result, 0);
  EXPECT_EQ(*zd::last_args("zarvo_CancelEnroll"), std::vector<double>{0});
  EXPECT_EQ(g_context.enrolling_fid, 0u);
  EXPECT_EQ(g_context.operation, YK_OPERATION_NONE);
  EXPECT_EQ(mode_since(m), YK_DEVICE_MODE_IDLE);
  // The next image is no sample.
  EXPECT_EQ(reply(event(YK_EVENT_STAT_IMAGE_READY)).msg_type, yk_get_le32(pattern().data() + 8));

  // With navigation on the sensor goes back to gestures; a failed switch is
  // the result and the operation stays.
  cfg.navigation_mode = 2;
  apply();
  start_enrollment();
  g_scripted_device.mode_results = {-16};
  EXPECT_EQ(send(YK_CMD_TA_CANCEL).result, -16);
  EXPECT_EQ(g_context.operation, YK_OPERATION_ENROLL);
  m = mark();
  EXPECT_EQ(send(YK_CMD_TA_CANCEL).result, 0);
  EXPECT_EQ(g_context.operation, YK_OPERATION_GESTURE);
  EXPECT_EQ(mode_since(m), YK_DEVICE_MODE_GESTURE);
  // A finished enrollment is not the library's to cancel any more.
  const size_t cancels = zd::call_count("zarvo_CancelEnroll");
  g_context.operation = YK_OPERATION_ENROLL;
  g_context.samples_remaining = 0;
  g_context.enrolling_fid = 99;
  EXPECT_EQ(send(YK_CMD_TA_CANCEL).result, 0);
  EXPECT_EQ(zd::call_count("zarvo_CancelEnroll"), cancels);
  EXPECT_EQ(g_context.enrolling_fid, 99u);
}

TEST_F(EnrollTest, NoDeviceOrLibrary) {
  const uint64_t challenge = pre_enroll();
  yk_algo_resource_destroy();
  EXPECT_EQ(enroll(token(challenge)).result, -1);
  // An enrollment that outlives the library (a hang-up) takes no images.
  g_context.operation = YK_OPERATION_ENROLL;
  g_context.samples_remaining = 2;
  EXPECT_EQ(event(YK_EVENT_STAT_IMAGE_READY).result, -1);
  EXPECT_EQ(zd::call_count("zarvo_Enroll"), 0u);
  yk_device_free();
  EXPECT_EQ(enroll(token(challenge)).result, -205);
  EXPECT_EQ(send(YK_CMD_TA_CANCEL).result, -205);
}

}  // namespace
