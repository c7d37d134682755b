// Helpers the core's sources share; not part of the core's interface.
#pragma once
#include <algorithm>
#include <cstdint>

#include "yk_ta/common/config.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/device/device.h"

// Slots the core looks at: the configured count, never beyond the id table.
inline uint32_t yk_core_slot_count() { return std::min<uint32_t>(g_config.max_fingers, YK_MAX_FINGER_SLOTS); }

// Switches the current device's sensor mode. The slot's result; 0 for a
// device without the slot (as the settings commands treat an empty slot);
// -205 without a current device (logged).
int yk_core_device_mode(yk_device_mode_t mode);

// Sensor and operation at rest: gesture mode and YK_OPERATION_GESTURE with
// navigation on, else idle and YK_OPERATION_NONE. The operation changes only
// when the switch succeeds. The switch's result.
int yk_core_rest_mode();

// Milliseconds of the platform clock. Durations are the difference of two
// readings: the clock's one stored mark is also moved by the library's clock
// callback, so a measurement around a library call cannot rely on it.
uint64_t yk_core_now_ms();

// Back to the state at start: the events' own records (last dump, notices
// logged once). Called by yk_trustlet_reset_for_test.
void yk_core_events_reset();

// 0 when gid is the active group; otherwise logs "templates with gid(..)
// hasn't been loaded." and returns -200: the fingers in memory and the ids
// belong to the active group only.
int yk_core_check_group(uint32_t gid);

// True when gid's template file of slot is on storage (logged): a slot
// without a finger in memory whose file did not load is not free, or a new
// enrollment would write over a finger that may load again.
bool yk_core_slot_has_file(uint32_t gid, uint32_t slot);

// One row of a flow's table of rejected images: the library's result, the
// record it logs (level YK_LOG_INFO, YK_LOG_WARN or YK_LOG_ERROR) and the
// configured status code the client hears (null: the status stays as it is).
struct yk_core_reject_t {
  int result;
  uint32_t level;
  const char* text;
  uint32_t yk_config_t::*status;
};

// Logs r's record from table and sets *status from its row. A result the
// table does not hold is logged as "<call>(..) = <r>." at error level and
// leaves *status. Records carry func as the function name.
void yk_core_report_reject(const yk_core_reject_t* table, size_t rows, int r, const char* call, uint32_t* status,
                           const char* func);

// The answer of an enrollment or authentication step before it runs:
// msg_type, the active group, fid, status "not evaluated", no image values,
// samples_or_score.
void yk_core_begin_step(yk_trustlet_shared_context_t* ctx, uint32_t msg_type, uint32_t fid, uint32_t samples_or_score);
// The library's area, quality and condition of the last image into ctx's
// low bytes; the library's values are reset.
void yk_core_take_image_info(yk_trustlet_shared_context_t* ctx);
