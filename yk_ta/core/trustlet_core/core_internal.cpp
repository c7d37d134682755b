// Helpers the core's sources share (core_internal.h).
#define LOG_TAG "zarvotech:ta:core"
#include "yk_ta/core/trustlet_core/core_internal.h"

#include "base/util.h"
#include "src/FpSensorLib.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

int yk_core_device_mode(yk_device_mode_t mode) {
  yk_device_t* dev = g_device;
  if (dev == nullptr) {
    YK_LOGE_CODE(YK_ERR_NO_DEVICE);
    return YK_ERR_NO_DEVICE;
  }
  return dev->config_device_mode != nullptr ? dev->config_device_mode(mode) : 0;
}

int yk_core_rest_mode() {
  const bool navigation = g_config.navigation_mode > 0;
  const int r = yk_core_device_mode(navigation ? YK_DEVICE_MODE_GESTURE : YK_DEVICE_MODE_IDLE);
  if (r == 0) g_context.operation = navigation ? YK_OPERATION_GESTURE : YK_OPERATION_NONE;
  return r;
}

uint64_t yk_core_now_ms() { return yk_util_timestamp(0); }

void yk_core_report_reject(const yk_core_reject_t* table, size_t rows, int r, const char* call, uint32_t* status,
                           const char* func) {
  // The first row with the result wins, so a second row for the same result would have no effect.
  for (size_t i = 0; i < rows; ++i) {
    const yk_core_reject_t& row = table[i];
    if (row.result != r) continue;
    if (row.level >= YK_LOG_ERROR) {
      YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: %s", func, yk_basename(__FILE__), __LINE__, row.text);
    } else {
      YK_LOG_AT(g_log_level, row.level, "[%4d]:%s", __LINE__, row.text);
    }
    // The row names a field of g_config, not a value, so the code is read at the time of the
    // rejection and follows configuration changes.
    if (row.status != nullptr) *status = g_config.*row.status;
    return;
  }
  YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: %s(..) = %d.", func, yk_basename(__FILE__), __LINE__, call,
            r);
}

void yk_core_begin_step(yk_trustlet_shared_context_t* ctx, uint32_t msg_type, uint32_t fid, uint32_t samples_or_score) {
  ctx->msg_type = msg_type;
  ctx->gid = g_context.current_gid;
  ctx->fid = fid;
  ctx->status = YK_SHARED_STATUS_NOT_EVALUATED;
  ctx->quality = ctx->area = ctx->condition = 0;
  ctx->samples_or_score = samples_or_score;
}

void yk_core_take_image_info(yk_trustlet_shared_context_t* ctx) {
  uint8_t area = 0, quality = 0, condition = 0;
  zarvo_GetLastImageInfo(&area, &quality, &condition);
  ctx->area = area;
  ctx->quality = quality;
  ctx->condition = condition;
  // Reset after the copy, so that these values are not reported again for a later image.
  zarvo_ResetLastImageInfo();
}
