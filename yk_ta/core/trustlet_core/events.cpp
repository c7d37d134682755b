// Sensor events: the event command, its handlers by operation, the core's
// side of navigation and the home key, the shared context codec and the
// diagnosis dump behind it.
#define LOG_TAG "zarvotech:ta:core"
#include <cstring>
#include <span>

#include "base/codec.h"
#include "base/util.h"
#include "src/FpSensorLib.h"
#include "trusty/settings.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/common/statistics.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/core/trustlet_core/core_internal.h"
#include "yk_ta/core/trustlet_core/trace.h"
#include "yk_ta/device/device.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/util.h"

// yk_statistics_encode fills ctx.statistics with a whole statistics record at the end of an event,
// so a size mismatch has to stop the build.
static_assert(YK_SHARED_STATISTICS_SIZE == YK_STATISTICS_SIZE);
static_assert(YK_AUTH_TOKEN_SIZE == HW_AUTH_TOKEN_SIZE);

namespace {

// The one dump_format value that writes image records; with any other value the dump reports image
// offset 0.
constexpr uint32_t kDumpFormatImages = 8;
constexpr uint32_t kLowByte = 0xFFu;

// The event command in progress: where the dump records may go (the data
// area behind the block), and what the last command left there.
std::span<uint8_t> g_dump_area;
// Set only once every record of an image dump is written and cleared at the start of each event,
// so it describes the latest event or holds zeros.
yk_trustlet_dump_t g_last_dump = {0, 0, 0};
// Limits the refusal warning to one record until yk_core_events_reset clears it, since
// dump_allowed can be reached on every image.
bool g_dump_refusal_logged = false;

// In mode 4 the directions from on_gestured are reported as well; in mode 2 only press and release
// are.
bool navigation_reports_home_key() { return g_config.navigation_mode == 2 || g_config.navigation_mode == 4; }

// One navigation message: gid carries the gesture code.
void navigation_message(yk_trustlet_shared_context_t* ctx, uint32_t gesture) {
  ctx->msg_type = YK_MSG_TYPE_NAVIGATION;
  ctx->gid = gesture;
}

int wait_leave_without_operation() {
  YK_LOGI("TA is in 'YK_OPERATION_NONE' mode.");
  return yk_core_device_mode(YK_DEVICE_MODE_WAIT_LEAVE);
}

// The diagnosis switch hands images to the normal world: only the
// provisioning state may do that.
bool dump_allowed() {
  if (trusty::settings().factory_mode) return true;
  if (!g_dump_refusal_logged) {
    g_dump_refusal_logged = true;
    YK_LOGW("image dump is switched on outside factory mode: ignored.");
  }
  return false;
}

// Touches neither the device nor the operation: the error code is the whole answer, and the
// context block is still encoded for the caller.
int on_esd(yk_trustlet_shared_context_t*) { return YK_ERR_DEAD_DEVICE; }
// Adapts on_gesture_touch, which takes the two output fields, to the handler signature of the
// table.
int on_gesture_touch_event(yk_trustlet_shared_context_t* ctx) { return on_gesture_touch(&ctx->msg_type, &ctx->gid); }

// What each event code does; codes not listed are returned as the result.
struct event_entry {
  int code;
  const char* record;
  int (*handle)(yk_trustlet_shared_context_t* ctx);
};
// A touch and an image-ready event both end in on_image_ready while an enrollment or
// authentication runs, so either one can take a sample.
constexpr event_entry kEvents[] = {
    {YK_EVENT_STAT_SW_RESET, "got software reset event.", on_sw_reset},
    {YK_EVENT_STAT_FINGER_TOUCH, "got finger touched event.", on_finger_touched},
    {YK_EVENT_STAT_FINGER_LEAVE, "got finger released event.", on_finger_released},
    {YK_EVENT_STAT_IMAGE_READY, "got image ready event.", on_image_ready},
    {YK_EVENT_STAT_GESTURE_TOUCH, "got gesture touch event.", on_gesture_touch_event},
    {YK_EVENT_STAT_GESTURE_READY, "got gesture data event.", on_gestured},
    {YK_EVENT_STAT_GESTURE_LEAVE, "got gesture leave event.", on_gesture_leave},
    {YK_EVENT_STAT_ESD, "got esd event.", on_esd},
};

const event_entry* find_event(int code) {
  for (const event_entry& e : kEvents) {
    if (e.code == code) return &e;
  }
  return nullptr;
}

}  // namespace

// The block at data is both input and output: it is decoded, changed by one handler and encoded
// back in place. The early error returns leave it as it came.
int yk_trustlet_event(uint8_t* data) {
  YK_CORE_TRACE();
  // Cleared before any check, so that an event that fails early cannot leave the previous event's
  // dump to be fetched.
  g_last_dump = {0, 0, 0};
  if (data == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  yk_device_t* dev = g_device;
  if (dev == nullptr) {
    YK_LOGE_CODE(YK_ERR_NO_DEVICE);
    return YK_ERR_NO_DEVICE;
  }
  // A device that cannot say what happened is a failed query, as the
  // core's query commands answer an empty slot.
  const int e = dev->query_event_status != nullptr ? static_cast<int>(dev->query_event_status()) : YK_ERR_INTERNAL;
  if (e < 0) {
    YK_LOGE("failed to query event source.");
    YK_LOGE_CODE(e);
    return e;
  }

  yk_trustlet_shared_context_t ctx;
  yk_trustlet_shared_context_decode(data, &ctx);
  // The dump records start right behind the context block. The data room must be at least the size
  // of that block, because the subtraction is unsigned.
  g_dump_area = std::span<uint8_t>(data + YK_SHARED_CONTEXT_SIZE, yk_trustlet_data_room() - YK_SHARED_CONTEXT_SIZE);
  // An event without a table entry keeps its own code as the result and still gets the block
  // written back below.
  int r = e;
  if (const event_entry* entry = find_event(e)) {
    YK_LOGI("%s", entry->record);
    r = entry->handle(&ctx);
  }
  // From here on a dump finds an area of size 0 and ends in the overflow branch instead of writing
  // through a stale pointer.
  g_dump_area = {};

  g_context.gesture_active = 0;
  // Read after the handler on purpose: when do_enroll takes the last sample it changes the
  // operation, and the client must see the new one.
  ctx.state = g_context.operation;
  ctx.event = static_cast<uint32_t>(e);
  if (g_config.statistics_en != 0 && g_statistics != nullptr) yk_statistics_encode(g_statistics, ctx.statistics);
  // Runs whatever the handler returned, so the status fields reach the client together with an
  // error code.
  yk_trustlet_shared_context_encode(&ctx, data);
  yk_secure_wipe(&ctx, sizeof ctx);  // it held the token
  return r;
}

int yk_trustlet_event_dump(yk_trustlet_dump_t* dump) {
  if (dump != nullptr) *dump = g_last_dump;
  return 0;
}

int on_sw_reset(yk_trustlet_shared_context_t*) {
  yk_device_t* dev = g_device;
  if (dev == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  // The reset hook is optional; a device without it counts as successfully reset.
  if (dev->chip_paramter_init != nullptr) dev->chip_paramter_init();
  return 0;
}

int on_finger_touched(yk_trustlet_shared_context_t* ctx) {
  g_context.finger_down = 1;
  switch (g_context.operation) {
    case YK_OPERATION_ENROLL:
    case YK_OPERATION_AUTHENTICATE:
      // The sample is taken on the touch itself, with the same library check and dump as for an
      // image-ready event.
      return on_image_ready(ctx);
    case YK_OPERATION_GESTURE:
      return on_gesture_touch(&ctx->msg_type, &ctx->gid);
    default:
      YK_LOGV("there may be too many failures, please wait a seconds.");
      return wait_leave_without_operation();
  }
}

// Re-arms the sensor for the running operation: the next touch for enroll and authenticate,
// gesture mode for navigation, idle otherwise. The operation itself is not changed.
int on_finger_released(yk_trustlet_shared_context_t*) {
  g_context.finger_down = 0;
  switch (g_context.operation) {
    case YK_OPERATION_ENROLL:
    case YK_OPERATION_AUTHENTICATE:
      return yk_core_device_mode(YK_DEVICE_MODE_WAIT_TOUCH);
    case YK_OPERATION_GESTURE:
      return yk_core_device_mode(YK_DEVICE_MODE_GESTURE);
    default:
      return yk_core_device_mode(YK_DEVICE_MODE_IDLE);
  }
}

int on_image_ready(yk_trustlet_shared_context_t* ctx) {
  g_context.finger_down = 1;
  int r;
  switch (g_context.operation) {
    case YK_OPERATION_ENROLL:
    case YK_OPERATION_AUTHENTICATE:
      // After a hang-up the operation survives but the library is gone
      // until the next init: its flows must not run on destroyed state.
      if (!yk_algo_resource_created()) {
        YK_LOGE("the algorithm library is not ready.");
        YK_LOGE_CODE(YK_ERR_INTERNAL);
        return YK_ERR_INTERNAL;
      }
      r = g_context.operation == YK_OPERATION_ENROLL ? do_enroll(ctx) : do_authenticate(ctx);
      break;
    case YK_OPERATION_GESTURE:
      r = on_gesture_touch(&ctx->msg_type, &ctx->gid);
      break;
    default:
      r = wait_leave_without_operation();
      if (r != 0) {
        YK_LOGE_CODE(r);
        return r;
      }
      break;
  }
  // Once a dump runs, its result replaces r, so the outcome of the sample itself is then found in
  // the context's status fields, not in the return value.
  if (g_config.image_dump_en == 0 || !dump_allowed()) return r;
  return dump_fingerprint_data(ctx);
}

int dump_fingerprint_data(yk_trustlet_shared_context_t* ctx) {
  YK_LOGI("preparing diagnosis data...");
  const uint64_t start = yk_core_now_ms();
  // Only the low byte of selected_idx goes to the library and comes back; the upper 24 bits are
  // preserved.
  uint8_t count = static_cast<uint8_t>(ctx->dump.selected_idx & kLowByte);
  // The result is read as a signed byte, so 200 becomes -56 and counts as no rescans. That caps
  // rescan_times at 127 and the records at 128.
  const int8_t n = static_cast<int8_t>(zarvo_GetFpImageNum(&count));
  ctx->dump.selected_idx = (ctx->dump.selected_idx & ~kLowByte) | count;
  ctx->dump.rescan_times = n >= 0 ? static_cast<uint32_t>(n) : 0;
  const uint64_t records = static_cast<uint64_t>(ctx->dump.rescan_times) + 1;
  YK_LOGD("ctx->dump.rescan_times = %d.", static_cast<int>(ctx->dump.rescan_times));
  YK_LOGD("ctx->dump.selected_idx = %d.", static_cast<int>(ctx->dump.selected_idx));

  const yk_device_t* dev = g_device;
  const uint32_t w = dev != nullptr ? dev->info.columns : 0;
  const uint32_t h = dev != nullptr ? dev->info.rows : 0;
  const uint64_t pixels = static_cast<uint64_t>(w) * h;
  std::span<uint8_t> area = g_dump_area;
  // An offset from the start of the context block, not a pointer; it is set back to 0 when no
  // images follow.
  ctx->dump.fingerprint_image = static_cast<uint32_t>(YK_SHARED_CONTEXT_SIZE);
  // Width and height go out ahead of the size check, so they are present even when the images do
  // not fit or the format carries none.
  if (area.size() >= YK_DUMP_RECORD_HEAD_SIZE) {
    yk_put_le32(area.data(), w);
    yk_put_le32(area.data() + 4, h);
  }
  // Computed in 64 bits so that large geometries cannot wrap. For 100 x 100 pixels and 2 rescans
  // there are 3 records; the non-image format then needs 2 * 3 * (10000 + 34) = 60204 bytes plus
  // the context block.
  const uint64_t needed = g_config.dump_format == kDumpFormatImages
                              ? records * (pixels + YK_DUMP_RECORD_HEAD_SIZE) + YK_SHARED_CONTEXT_SIZE
                              : 2 * records * (pixels + 34) + YK_SHARED_CONTEXT_SIZE;
  // Measured against the room actually there: outside an event there is none.
  if (needed > yk_trustlet_data_room() || needed - YK_SHARED_CONTEXT_SIZE > area.size()) {
    ctx->dump.fingerprint_image = 0;
    YK_LOGE_CODE(YK_ERR_OVERFLOW);
    return YK_ERR_OVERFLOW;
  }
  if (g_config.dump_format == kDumpFormatImages) {
    const size_t record_size = static_cast<size_t>(pixels) + YK_DUMP_RECORD_HEAD_SIZE;
    for (uint64_t i = 0; i < records; ++i) {
      // Records lie back to back without padding; record 0 rewrites the head already stored above.
      uint8_t* rec = area.data() + i * record_size;
      yk_put_le32(rec, w);
      yk_put_le32(rec + 4, h);
      // An index the library does not hold copies nothing: zeros go out,
      // never what the message buffer held before.
      std::memset(rec + YK_DUMP_RECORD_HEAD_SIZE, 0, static_cast<size_t>(pixels));
      // The index fits its byte because there are at most 128 records.
      zarvo_GetFpImageBuff(rec + YK_DUMP_RECORD_HEAD_SIZE, static_cast<uint16_t>(pixels), static_cast<uint8_t>(i));
    }
    g_last_dump = {static_cast<uint32_t>(records), w, h};
  } else {
    ctx->dump.fingerprint_image = 0;  // no image data in this format
  }
  YK_LOGI("diagnosis data prepared, consumed time %llu ms.",
          static_cast<unsigned long long>(yk_core_now_ms() - start));
  return 0;
}

// The state and the home-key message are set even when the mode switch fails; the caller learns of
// the failure from the result only.
int on_gesture_touch(uint32_t* msg_type, uint32_t* gesture) {
  const int r = yk_core_device_mode(YK_DEVICE_MODE_GESTURE);
  g_context.gesture_active = 1;
  YK_LOGD("do gesturing...");
  if (navigation_reports_home_key()) {
    *msg_type = YK_MSG_TYPE_NAVIGATION;
    *gesture = YK_GESTURE_STAT_HOME_PRESS;
    YK_LOGI("got 'YK_GESTURE_STAT_HOME_PRESS' gesture.");
  }
  g_context.finger_down = 1;
  return r;
}

int on_gestured(yk_trustlet_shared_context_t* ctx) {
  const yk_device_t* dev = g_device;
  // Without the slot no gesture is known, so nothing is reported.
  if (dev != nullptr && dev->query_gesture_status != nullptr) {
    const int g = dev->query_gesture_status();
    const uint32_t code = static_cast<uint32_t>(g);
    // Mode 3 forwards every code unfiltered, modes 1 and 4 only the four directions. Other modes
    // leave the message fields as the client sent them.
    switch (g_config.navigation_mode) {
      case 3:
        navigation_message(ctx, code);
        break;
      case 1:
      case 4:
        if (g == YK_GESTURE_LEFT || g == YK_GESTURE_RIGHT || g == YK_GESTURE_UP || g == YK_GESTURE_DOWN) {
          navigation_message(ctx, code);
        } else {
          // Overwrites what was decoded from the client, so that an unreported gesture is not
          // mistaken for a message.
          ctx->msg_type = YK_MSG_TYPE_NONE;
          ctx->gid = YK_GESTURE_UND;
        }
        break;
      default:
        break;
    }
  }
  const int r = yk_core_device_mode(YK_DEVICE_MODE_GESTURE);
  // A long press keeps the finger down.
  if (ctx->gid != static_cast<uint32_t>(YK_GESTURE_LONG)) g_context.finger_down = 0;
  return r;
}

// Counterpart of on_gesture_touch: the sensor stays in gesture mode for the next touch, and the
// release is reported in the same modes as the press.
int on_gesture_leave(yk_trustlet_shared_context_t* ctx) {
  const int r = yk_core_device_mode(YK_DEVICE_MODE_GESTURE);
  if (navigation_reports_home_key()) {
    navigation_message(ctx, YK_GESTURE_STAT_HOME_RELEASE);
    YK_LOGI("got 'YK_GESTURE_STAT_HOME_RELEASE' gesture.");
  }
  g_context.finger_down = 0;
  return r;
}

// Returns the event state to its starting values, which also allows the dump refusal to be logged
// once more.
void yk_core_events_reset() {
  g_dump_area = {};
  g_last_dump = {0, 0, 0};
  g_dump_refusal_logged = false;
}
