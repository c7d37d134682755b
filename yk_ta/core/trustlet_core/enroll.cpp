// Enrollment: the challenge, the authorising token, the free slot and the
// new finger id, then one library sample per image-ready event with the
// status table and the forced samples after "moving too slow", and cancel.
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

namespace {

constexpr int kFidDraws = 4;           // a finger id of 0 would read as an empty slot
constexpr uint32_t kIndexLimit = 256;  // the library's enroll index is a byte
constexpr uint32_t kForcedSampleMark = 1;
constexpr uint16_t kFingerCheckChips[] = {0x4148, 0x4156};

// Library results of zarvo_Enroll in the swipe modes.
constexpr int kSwipeSample = 1;   // one sample taken, go on
constexpr int kSwipeFinish = 2;   // the swipe ended with its own sample

// The token check's error records name the command they belong to.
#define ENROLL_LOGE(fmt, ...)                                                                                  \
  YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: " fmt, "yk_trustlet_enroll", yk_basename(__FILE__), \
            __LINE__ __VA_OPT__(, ) __VA_ARGS__)

int refuse_token_code() {
  ENROLL_LOGE("'%s'.", yk_strerror(YK_ERR_UNTRUSTED));
  return YK_ERR_UNTRUSTED;
}

int refuse_token(const char* why) {
  ENROLL_LOGE("%s", why);
  return refuse_token_code();
}

// The enrollment's authorisation, whatever the configuration says: the
// normal world must never be able to waive it. 0, -209, or the key's code.
int check_token(const hw_auth_token_t& hat) {
  if (g_config.enroll_token_check_en == 0) YK_LOGD("enroll_token_check_en = 0 cannot switch the token check off.");
  const uint64_t start = yk_core_now_ms();
  hw_auth_token_t recomputed = hat;
  const int r = yk_hmac_digest(&recomputed);
  if (r != 0) {
    yk_secure_wipe(&recomputed, sizeof recomputed);
    ENROLL_LOGE("'%s'.", yk_strerror(r));
    return r;
  }
  YK_LOGD("timing(yk_hmac_digest(..)) = %llu ms.", static_cast<unsigned long long>(yk_core_now_ms() - start));
  const int differ = yk_secure_compare(recomputed.hmac, hat.hmac, sizeof hat.hmac);
  yk_secure_wipe(&recomputed, sizeof recomputed);
  if (differ != 0) return refuse_token("invaild keyed-hash message authentication code.");
  if (hat.version != HW_AUTH_TOKEN_VERSION) return refuse_token("invaild token version.");
  if ((hat.authenticator_type & HW_AUTH_PASSWORD) == 0) return refuse_token("invalid authenticator type.");
  if (g_context.enrollment_challenge == 0 || g_context.enrollment_challenge != hat.challenge) {
    ENROLL_LOGE("invaild enrollment challenge.");
    ENROLL_LOGE("g_context->enrollment_challenge = 0x%016llx, hat->challenge = 0x%016llx.",
                static_cast<unsigned long long>(g_context.enrollment_challenge),
                static_cast<unsigned long long>(hat.challenge));
    return refuse_token_code();
  }
  return 0;
}

// A finger id whose last decimal digit is the slot; 0 when the random
// source fails.
uint32_t draw_finger_id(uint32_t slot) {
  for (int i = 0; i < kFidDraws; ++i) {
    const uint64_t v = yk_secured_rand64();
    if (v == 0) return 0;
    const uint32_t x = static_cast<uint32_t>(v) & 0x7FFFFFFFu;
    const uint32_t fid = x - x % 10 + slot;
    if (fid != 0) return fid;
  }
  return 0;
}

// Index of the next library sub-template of the running enrollment.
uint8_t enroll_index() {
  return static_cast<uint8_t>(g_config.enroll_max_tpl - g_context.samples_remaining - g_context.force_budget);
}

// One sample through the library; *used = the last index handed over.
int enroll_sample(uint16_t slot, uint8_t index, uint8_t* tips, uint8_t* used) {
  *used = index;
  if (g_config.slide_enroll_mode == 0) return zarvo_Enroll(slot, index, tips);
  // A swipe feeds the library sub-template after sub-template while it
  // asks for more, never beyond the enrollment's sub-templates.
  const uint32_t limit = std::min<uint32_t>(g_config.enroll_max_tpl, kIndexLimit);
  int taken = 0;
  uint32_t i = index;
  do {
    *used = static_cast<uint8_t>(i);
    const int r = zarvo_Enroll(slot, static_cast<uint8_t>(i), tips);
    YK_LOGI("zarvo_SlideEnroll ret = %d, enroll_index = %d.", r, static_cast<int>(i));
    if (r == kSwipeFinish) return taken + 2;
    if (r != kSwipeSample) return taken == 0 ? r : taken;
    ++taken;
    ++i;
  } while (i < limit);
  return taken;
}

// The two sensors whose library cannot tell a lifted finger from a fast one.
bool needs_finger_check(const yk_device_t* dev) {
  for (uint16_t id : kFingerCheckChips) {
    if (dev->info.probed_chip_id == id) return dev->query_finger_status_simple != nullptr;
  }
  return false;
}

void restore_tips(uint32_t on, int32_t min_area, uint8_t delta_angle) {
  enrollment_tips_parameter_restore(on, min_area, g_config.maxArea, g_config.enroll_tips_mode, delta_angle);
}

// "Moving too slow": loosen the tips test by phase and force a sample,
// either from the budget (does not count) or one that counts.
void forced_sample(yk_trustlet_shared_context_t* ctx, uint16_t slot, uint8_t index) {
  const int accepted = static_cast<uint8_t>(g_context.enroll_samples - g_context.samples_remaining);
  const int half = (static_cast<int>(g_context.enroll_samples) - 3) / 2 + 3;
  const uint8_t wider = static_cast<uint8_t>(g_config.deltaAng + 10);
  bool counted;
  if (accepted <= 2) {
    restore_tips(g_config.enroll_tips_check_en - 1, g_config.minArea, g_config.deltaAng);
    counted = true;
  } else if (accepted < half) {
    restore_tips(g_config.enroll_tips_check_en, g_config.minArea, wider);
    g_context.slow_count = 1;
    counted = false;
  } else {
    restore_tips(g_config.enroll_tips_check_en, g_config.minArea - 10, wider);
    const uint8_t before = g_context.slow_count++;
    counted = before > 1;
  }
  uint8_t tips = 0;
  if (!counted) {
    if (g_context.force_budget == 0) return;
    const int r = zarvo_ForceEnroll(slot, index, &tips);
    --g_context.force_budget;
    YK_LOGW("move too slow remaining = %d.", static_cast<int>(g_context.force_budget));
    if (r == 0) yk_put_le32(ctx->token, kForcedSampleMark);
    return;
  }
  g_context.slow_count = 0;
  if (zarvo_ForceEnroll(slot, index, &tips) == 0 && g_context.samples_remaining > 0) {
    --g_context.samples_remaining;
    ctx->samples_or_score = g_context.samples_remaining;
    ctx->status = YK_SHARED_STATUS_ACCEPTED;
  }
}

// Rejected samples: record and status by the library's result.
constexpr yk_core_reject_t kRejects[] = {
    {FP_RET_ERROR, YK_LOG_ERROR, "image error.", nullptr},
    {FP_RET_FAIL, YK_LOG_WARN, "maybe the sensor is dirty.", &yk_config_t::status_low_quality},
    {FP_RET_LOW_QUALITY, YK_LOG_WARN, "low image quality.", &yk_config_t::status_low_quality},
    {FP_RET_LOW_AREA, YK_LOG_WARN, "low image coverage.", &yk_config_t::status_low_coverage},
    {FP_RET_NOT_FINGER, YK_LOG_WARN, "it's not a fingerprint image.", &yk_config_t::status_low_quality},
    {FP_RET_MOVE_LITTLE, YK_LOG_WARN, "the finger is moving too slow.", &yk_config_t::status_move_slow},
    {FP_RET_DUPLICATE, YK_LOG_WARN, "this finger has been enrolled.", &yk_config_t::status_duplicate},
    {FP_RET_MOVE_FAST, YK_LOG_WARN, "the finger is moving too fast.", &yk_config_t::status_move_fast},
    {FP_RET_WET_FINGER, YK_LOG_WARN, "it's a wet finger.", &yk_config_t::status_low_quality},
    {FP_RET_WHITE_IMAGE, YK_LOG_WARN, "it's white image.", &yk_config_t::status_low_quality},
};

// The enrollment status table: what the client hears about one sample.
void interpret(int r, yk_trustlet_shared_context_t* ctx, uint16_t slot, uint8_t index) {
  if (r >= 0) {
    const uint32_t stride = r > 0 ? static_cast<uint32_t>(r) : 1;
    g_context.samples_remaining -= std::min(stride, g_context.samples_remaining);
    YK_LOGD("zarvo_Enroll err = %d; stride = %d, samples_remaining = %d.", r, static_cast<int>(stride),
            static_cast<int>(g_context.samples_remaining));
    ctx->status = YK_SHARED_STATUS_ACCEPTED;
    ctx->samples_or_score = g_context.samples_remaining;
    return;
  }
  yk_core_report_reject(kRejects, std::size(kRejects), r, "zarvo_Enroll", &ctx->status, "do_enroll");
  if (r == FP_RET_MOVE_LITTLE) forced_sample(ctx, slot, index);
}

}  // namespace

int enrollment_tips_parameter_restore(uint32_t on, int32_t min_area, uint32_t max_area, uint8_t mode,
                                      uint8_t delta_angle) {
  zarvo_SetEnrollmentTipsEn(on);
  zarvo_SetEnrollmentTipsParameter(min_area, max_area, mode, delta_angle);
  YK_LOGD("enroll_tips_check_en = %d, minArea = %d, maxArea = %d, deltaAng = %d.", static_cast<int>(on),
          static_cast<int>(min_area), static_cast<int>(max_area), static_cast<int>(delta_angle));
  return 0;
}

uint64_t yk_trustlet_pre_enroll() {
  YK_CORE_TRACE();
  const uint64_t v = yk_secured_rand64();
  if (v == 0 || v == ~0ull) {
    YK_LOGE("yk_secured_rand64 error!");
    g_context.enrollment_challenge = 0;
    return 0;
  }
  g_context.enrollment_challenge = v;
  return v;
}

int yk_trustlet_post_enroll() {
  YK_CORE_TRACE();
  g_context.enrollment_challenge = 0;
  return 0;
}

int yk_trustlet_enroll(const uint8_t* token, uint32_t gid) {
  YK_CORE_TRACE();
  if (token == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  // The fingers in memory and the identity being written belong to the
  // active group: a finger of another group would land in its slots.
  if (yk_core_check_group(gid) != 0) return YK_ERR_BAD_PARAMS;
  if (g_device == nullptr) {
    YK_LOGE_CODE(YK_ERR_NO_DEVICE);
    return YK_ERR_NO_DEVICE;
  }
  if (!yk_algo_resource_created()) {
    YK_LOGE("the algorithm library is not ready.");
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }

  hw_auth_token_t hat;
  hw_auth_token_decode(token, HW_AUTH_TOKEN_SIZE, &hat);
  int r = check_token(hat);
  if (r != 0) {
    yk_secure_wipe(&hat, sizeof hat);
    return r;
  }
  g_context.auth_token = hat;
  const uint64_t user_id = hat.user_id;
  yk_secure_wipe(&hat, sizeof hat);

  if (user_id != g_context.secure_user_id) {
    g_context.secure_user_id = user_id;
    r = sync_secured_token(g_context.current_gid, 1);
    if (r != 0) {
      YK_LOGE_CODE(r);
      return r;
    }
  }

  const uint32_t slots = yk_core_slot_count();
  uint32_t slot = 0;
  while (slot < slots && (g_context.fid_list[slot] != 0 || yk_core_slot_has_file(g_context.current_gid, slot))) ++slot;
  if (slot == slots) {
    YK_LOGE("up to the max finger count.");
    YK_LOGE_CODE(YK_ERR_LIMIT);
    return YK_ERR_LIMIT;
  }
  const uint32_t fid = draw_finger_id(slot);
  if (fid == 0) {
    YK_LOGE("yk_secured_rand64 error!");
    return YK_ERR_UNTRUSTED;
  }
  g_context.current_slot = slot;
  g_context.enrolling_fid = fid;
  YK_LOGI("new fid (= %u) generated.", fid);

  g_context.slow_count = 0;
  g_context.samples_remaining = g_config.enroll_sample_count;
  g_context.enroll_samples = static_cast<uint8_t>(g_config.enroll_sample_count);
  g_context.force_budget = static_cast<uint8_t>(g_config.enroll_force_samples);
  enrollment_tips_parameter_restore(g_config.enroll_tips_check_en, g_config.minArea, g_config.maxArea,
                                    g_config.enroll_tips_mode, g_config.deltaAng);
  if (g_context.autotest_mode != 0) {
    zarvo_EnrollNonFingerDetect(0);
    zarvo_SetEnrollmentTipsEn(0);
    zarvo_EnrollmentDuplicateCheckEn(0);
  } else {
    zarvo_EnrollNonFingerDetect(g_config.enroll_non_finger_detect);
    zarvo_SetEnrollmentTipsEn(g_config.enroll_tips_check_en);
    zarvo_EnrollmentDuplicateCheckEn(g_config.enroll_duplicate_check_en);
  }
  g_context.operation = YK_OPERATION_ENROLL;
  return yk_core_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
}

int do_enroll(yk_trustlet_shared_context_t* ctx) {
  YK_CORE_TRACE();
  yk_core_begin_step(ctx, YK_MSG_TYPE_ENROLL, g_context.enrolling_fid, g_context.samples_remaining);

  const uint64_t start = yk_core_now_ms();
  if (g_statistics != nullptr) g_statistics->enroll_step_ms = start;
  const uint8_t index = enroll_index();
  const uint16_t slot = static_cast<uint16_t>(g_context.current_slot);
  if (index == 0) zarvo_ResetTemplateBuff();
  uint8_t tips = 0, used = index;
  int r = enroll_sample(slot, index, &tips, &used);
  const uint64_t elapsed = yk_core_now_ms() - start;

  yk_core_take_image_info(ctx);
  if (g_statistics != nullptr) g_statistics->enroll_step_ms = elapsed;
  YK_LOGI("zarvo_Enroll ret = %d, samples_remaining = %d, enroll_index = %d.", r,
          static_cast<int>(g_context.samples_remaining), static_cast<int>(used));

  const yk_device_t* dev = g_device;
  if (r < 0 && r != FP_RET_MOVE_LITTLE && r != FP_RET_DUPLICATE && dev != nullptr && needs_finger_check(dev)) {
    const int status = dev->query_finger_status_simple();
    YK_LOGI("Got enroll ret: %d, finger status: %d", r, status);
    if (status == 0) r = FP_RET_MOVE_FAST;  // the finger had already gone
  }
  interpret(r, ctx, slot, used);

  if (g_context.samples_remaining == 0) {
    // Enrollment complete; the save command stores the template.
    if (g_config.navigation_mode > 0) {
      g_context.operation = YK_OPERATION_GESTURE;
      return 0;
    }
    const int m = yk_core_device_mode(YK_DEVICE_MODE_IDLE);
    g_context.operation = YK_OPERATION_NONE;
    return m;
  }
  YK_LOGI("%s..remain = %d", "do_enroll", static_cast<int>(g_context.samples_remaining));
  const uint32_t swipe = g_config.slide_enroll_mode;
  const bool keep_touch = g_context.autotest_mode != 0 || swipe == 3 || swipe == 4 || swipe == 5;
  return yk_core_device_mode(keep_touch ? YK_DEVICE_MODE_WAIT_TOUCH : YK_DEVICE_MODE_WAIT_LEAVE);
}

int yk_trustlet_cancel() {
  YK_CORE_TRACE();
  if (g_context.operation == YK_OPERATION_ENROLL && g_context.samples_remaining != 0) {
    if (yk_algo_resource_created()) zarvo_CancelEnroll(static_cast<uint16_t>(g_context.current_slot));
    g_context.enrolling_fid = 0;
  }
  const int r = yk_core_rest_mode();
  if (r != 0) {
    YK_LOGE_CODE(r);
    return r;
  }
  return 0;
}
