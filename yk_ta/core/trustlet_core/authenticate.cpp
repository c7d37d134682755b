// Authentication: the command that arms the sensor, and the identification
// of each image with the signed token of a match, the statistics, the
// payment report and the sensor mode that lets the finger go.
#define LOG_TAG "zarvotech:ta:core"
#include <cstring>
#include <iterator>

#include "base/codec.h"
#include "base/hw_auth_token.h"
#include "base/util.h"
#include "src/FpSensorLib.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/algorithm/hmac.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/common/statistics.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/core/trustlet_core/core_internal.h"
#include "yk_ta/core/trustlet_core/trace.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/zoda/pay.h"

namespace {

// Arms the sensor for identification and later turns a captured image into an answer block.
// yk_trustlet_authenticate comes first: it stores the operation id as the token's challenge, and
// do_authenticate reads that value back for the signature and the payment report. A match goes
// through count_match and, with signing on, issue_token; other results go to no_match, which
// rebuilds the library after an image error. Both ways end in yk_update_auth_result and share
// g_context for the slot, the finger ids and the current operation.
constexpr uint32_t kNoSlot = 255;

// The library is rebuilt after an image error, with the group's fingers.
void recover_library() {
  // Order matters: the old resource goes before a new one is created, and configuration and group
  // follow only once the step before them returned 0. A failure is logged and ends the rebuild
  // there.
  yk_algo_resource_destroy();
  int r = yk_algo_resource_create();
  if (r != 0) {
    YK_LOGE("zarvo_SensorResourceCreate(..) = %d.", r);
    return;
  }
  r = yk_algo_do_config();
  if (r != 0) {
    YK_LOGE("yk_algo_do_config(..) = %d.", r);
    return;
  }
  r = yk_trustlet_set_active_group(g_context.current_gid, nullptr);
  if (r != 0) YK_LOGE("yk_trustlet_set_active_group(..) = %d.", r);
}

// Images that did not match: record and status by the library's result.
constexpr yk_core_reject_t kRejects[] = {
    {FP_RET_ERROR, YK_LOG_ERROR, "image error.", nullptr},
    {FP_RET_FAIL, YK_LOG_INFO, "verify fail.", nullptr},
    {FP_RET_LOW_QUALITY, YK_LOG_WARN, "low image quality.", &yk_config_t::status_low_quality},
    {FP_RET_LOW_AREA, YK_LOG_WARN, "low image coverage.", &yk_config_t::status_low_coverage},
    {FP_RET_NOT_FINGER, YK_LOG_WARN, "it's not a fingerprint image.", &yk_config_t::status_not_finger},
    {FP_RET_MOVE_FAST, YK_LOG_WARN, "the finger is moving too fast.", &yk_config_t::status_move_fast},
    {FP_RET_WHITE_IMAGE, YK_LOG_WARN, "it's white image.", &yk_config_t::status_not_finger},
};

// An image error has no status in the table, so the "not evaluated" set by yk_core_begin_step
// stays. A verify fail has none either, but is turned into "accepted" here because the comparison
// itself was carried out.
void no_match(int r, uint64_t elapsed, yk_trustlet_shared_context_t* ctx) {
  yk_core_report_reject(kRejects, std::size(kRejects), r, "zarvo_Identify", &ctx->status, "do_authenticate");
  if (r == FP_RET_ERROR) {
    recover_library();
  } else if (r == FP_RET_FAIL) {
    // Another finger: a verdict, not a failure to evaluate.
    ctx->status = YK_SHARED_STATUS_ACCEPTED;
    if (g_statistics != nullptr) {
      // The duration is kept even with statistics off; statistics_en gates the counter alone.
      g_statistics->identify_fail_ms = elapsed;
      if (g_config.statistics_en != 0) ++g_statistics->failed_identifies;
    }
  }
}

// slot indexes the statistics without a check here, so the caller must have tested it against
// yk_core_slot_count, as do_authenticate does.
void count_match(uint32_t slot, uint64_t elapsed) {
  if (g_statistics == nullptr) return;
  g_statistics->identify_ok_ms = elapsed;
  if (g_config.statistics_en == 0) return;
  yk_statistics_slot_t& st = g_statistics->slots[slot];
  st.last_match_time = yk_core_now_ms();
  ++st.match_count;
  // The total is summed anew rather than incremented, so it follows slot counts that a statistics
  // push has replaced or zeroed. Counts of 3, 0 and 2 give 5.
  uint32_t total = 0;
  const uint32_t slots = yk_core_slot_count();
  for (uint32_t s = 0; s < slots; ++s) total += g_statistics->slots[s].match_count;
  g_statistics->total_matches = total;
}

// Fills and signs the context's token for the matched finger and copies it
// into the block. A token that cannot be signed goes out as 69 zero bytes,
// never with the MAC of an earlier one. 0 or the signature's code.
int issue_token(yk_trustlet_shared_context_t* ctx) {
  // This is a reference to the shared token, whose challenge was already set when the sensor was
  // armed; the remaining signed fields are filled here and must be complete before yk_hmac_digest
  // runs.
  hw_auth_token_t& t = g_context.auth_token;
  t.version = HW_AUTH_TOKEN_VERSION;
  t.user_id = g_context.secure_user_id;
  t.authenticator_id = g_context.authenticator_id;
  t.authenticator_type = HW_AUTH_FINGERPRINT;
  t.timestamp = yk_core_now_ms();
  uint8_t image[HW_AUTH_TOKEN_SIZE];
  hw_auth_token_encode(&t, image, sizeof image);
  YK_LOGD("hw_auth_token->version               : 0x%02x.   ", t.version);
  YK_LOGD("hw_auth_token->challenge             : 0x%016llx.", static_cast<unsigned long long>(t.challenge));
  YK_LOGD("hw_auth_token->user_id               : 0x%016llx.", static_cast<unsigned long long>(t.user_id));
  YK_LOGD("hw_auth_token->authenticator_id      : 0x%016llx.", static_cast<unsigned long long>(t.authenticator_id));
  // The offsets follow the packed layout: 1 byte of version and three 8-byte fields put the type
  // at 25, and its 4 bytes put the timestamp at 29. Reading the encoded image shows the values in
  // their wire byte order.
  YK_LOGD("hw_auth_token->authenticator_type(be): 0x%08x.   ", yk_get_le32(image + 25));
  YK_LOGD("hw_auth_token->timestamp(be)         : 0x%016llx.", static_cast<unsigned long long>(yk_get_le64(image + 29)));

  const uint64_t start = yk_core_now_ms();
  const int r = yk_hmac_digest(&t);
  if (r != 0) {
    YK_LOGE("The auth token cannot be trusted.");
    ctx->fid = 0;
    ctx->samples_or_score = 0;
    // The MAC is cleared in the shared token as well as in the block, since g_context outlives
    // this call.
    std::memset(t.hmac, 0, sizeof t.hmac);
    std::memset(ctx->token, 0, sizeof ctx->token);
  } else {
    hw_auth_token_encode(&t, ctx->token, sizeof ctx->token);
  }
  YK_LOGD("timing(yk_hmac_digest(..)) = %llu ms.", static_cast<unsigned long long>(yk_core_now_ms() - start));
  yk_secure_wipe(image, sizeof image);
  return r;
}

}  // namespace

int yk_trustlet_authenticate(uint64_t operation_id, uint32_t gid) {
  YK_CORE_TRACE();
  if (yk_core_check_group(gid) != 0) return YK_ERR_BAD_PARAMS;
  if (g_device == nullptr) {
    YK_LOGE_CODE(YK_ERR_NO_DEVICE);
    return YK_ERR_NO_DEVICE;
  }
  // Set before the sensor is switched, so that an image arriving afterwards finds its challenge in
  // place.
  g_context.auth_token.challenge = operation_id;
  if (g_context.operation == YK_OPERATION_ENROLL && g_context.samples_remaining != 0) {
    YK_LOGW("enrollment is unexpected broken off.");
    // The library is told to cancel only if it has been created; the enrolling id is dropped in
    // either case.
    if (yk_algo_resource_created()) zarvo_CancelEnroll(static_cast<uint16_t>(g_context.current_slot));
    g_context.enrolling_fid = 0;
  }
  g_context.operation = YK_OPERATION_AUTHENTICATE;
  // A finger already on the sensor has to leave before the next touch counts.
  const bool wait_touch = g_context.autotest_mode != 0 || g_context.finger_down != 1;
  return yk_core_device_mode(wait_touch ? YK_DEVICE_MODE_WAIT_TOUCH : YK_DEVICE_MODE_WAIT_LEAVE);
}

int do_authenticate(yk_trustlet_shared_context_t* ctx) {
  YK_CORE_TRACE();
  yk_core_begin_step(ctx, YK_MSG_TYPE_AUTHENTICATE, 0, 0);
  ctx->auth_msg_flag = g_config.auth_msg_flag;

  const uint64_t start = yk_core_now_ms();
  // Starting at 255 keeps a slot the library did not write from being taken for slot 0.
  uint8_t finger = static_cast<uint8_t>(kNoSlot), update = 0;
  int r = zarvo_Identify(&finger, &update);
  g_context.current_slot = finger;
  g_context.update_pending = update != 0 ? 1 : 0;
  const uint64_t elapsed = yk_core_now_ms() - start;

  // Taken before the result is handled, because an image error makes no_match destroy the library
  // that holds these values.
  yk_core_take_image_info(ctx);

  const uint32_t slot = g_context.current_slot;
  // With 5 slots configured, a match reported for slot 7 becomes a verify fail, and so does one
  // for slot 3 when its id is 0. Neither reaches the statistics table or the token.
  if (r == FP_RET_OK && (slot >= yk_core_slot_count() || g_context.fid_list[slot] == 0)) {
    // No finger of ours there: nothing to vouch for.
    YK_LOGE("zarvo_Identify(..) matched slot %u, which holds no finger.", slot);
    r = FP_RET_FAIL;
  }
  const uint64_t operation_id = g_context.auth_token.challenge;
  bool matched = false;
  uint32_t fid = 0;
  if (r == FP_RET_OK) {
    fid = g_context.fid_list[slot];
    ctx->status = YK_SHARED_STATUS_ACCEPTED;
    ctx->samples_or_score = YK_SHARED_MATCH_SCORE;
    ctx->fid = fid;
    YK_LOGD("identified fid = %d.", static_cast<int>(fid));
    count_match(slot, elapsed);
    // With signing off the match stands without a token; with signing on it counts as matched only
    // if the signature succeeded.
    matched = g_config.auth_token_sign_en == 0 || issue_token(ctx) == 0;
  } else {
    no_match(r, elapsed, ctx);
  }

  if (matched) {
    int result = 0;
    // With navigation on, only the operation changes here and the sensor mode is left alone.
    // Otherwise the operation becomes none even if the mode switch fails, and the caller gets the
    // switch's code.
    if (g_config.navigation_mode > 0) {
      g_context.operation = YK_OPERATION_GESTURE;
    } else {
      result = yk_core_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
      g_context.operation = YK_OPERATION_NONE;
    }
    YK_LOGI("%s match %s!", "do_authenticate", "success");
    yk_update_auth_result(1, fid, operation_id);
    return result;
  }
  const int result = yk_core_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
  YK_LOGI("%s match %s!", "do_authenticate", "failure");
  const uint32_t current = g_context.current_slot;
  // The bound keeps a slot number outside the id table from being used as an index; such a slot is
  // reported as finger 0.
  yk_update_auth_result(0, current < YK_MAX_FINGER_SLOTS ? g_context.fid_list[current] : 0, operation_id);
  return result;
}
