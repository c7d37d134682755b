// Templates, groups and identity files: the library's enrolled fingers kept
// in step with one secure-storage file per finger and group, and each
// group's secure user id and authenticator id in an identity file.
#define LOG_TAG "zarvotech:ta:core"
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/codec.h"
#include "base/template.h"
#include "base/util.h"
#include "src/FpSensorLib.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/common/statistics.h"
#include "yk_ta/core/trustlet_core.h"
#include "yk_ta/core/trustlet_core/core_internal.h"
#include "yk_ta/core/trustlet_core/trace.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/file.h"
#include "yk_ta/solution/zoda/pay.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

constexpr int kRandAttempts = 4;
constexpr size_t kIdentitySize = 16;       // u64 secure user id, u64 authenticator id
constexpr size_t kTemplateNameSize = 64;   // "yk_template_%d_%d.bin" with two ints fits easily
constexpr size_t kIdentityNameSize = 40;

struct template_name {
  char text[kTemplateNameSize] = {};
  template_name(uint32_t gid, uint32_t slot) {
    std::snprintf(text, sizeof text, "yk_template_%d_%d.bin", static_cast<int>(gid), static_cast<int>(slot));
  }
};

struct identity_name {
  char text[kIdentityNameSize] = {};
  explicit identity_name(uint32_t gid) { std::snprintf(text, sizeof text, "yk_secured_token_%u.bin", gid); }
};

// Runs a library call and books its duration when the client has pushed a
// statistics block (replacing or adding to the field).
template <typename Call>
int timed(uint64_t yk_statistics_t::*field, bool add, Call call) {
  if (g_statistics == nullptr) return call();
  yk_util_timestamp(0);
  const int r = call();
  const uint64_t elapsed = yk_util_timestamp(1);
  if (g_statistics != nullptr) g_statistics->*field = add ? g_statistics->*field + elapsed : elapsed;
  return r;
}

// The statistics trailer of a save reply at offset: u32 408 and the block,
// or u32 0 when it would not fit the data area. Without a block there is
// nothing to send, so the bytes the dispatcher counts are zeros.
void write_statistics_trailer(uint8_t* reply, size_t offset) {
  if (g_config.statistics_en == 0) return;
  uint8_t* at = reply + offset;
  if (g_statistics == nullptr) {
    std::memset(at, 0, YK_STATISTICS_TRAILER_SIZE);
    return;
  }
  if (offset + YK_STATISTICS_TRAILER_SIZE > YK_MAX_DATA_LEN) {
    YK_LOGW("buffer overflow, omit this statistics data.");
    yk_put_le32(at, 0);
    return;
  }
  yk_put_le32(at, static_cast<uint32_t>(YK_STATISTICS_SIZE));
  yk_statistics_encode(g_statistics, at + 4);
}

// Hands one record to the library and books it in the id table.
int load_record(const yk_template_head_t& head, const uint8_t* payload) {
  if (head.slot >= yk_core_slot_count()) {
    YK_LOGE("up to the max finger count.");
    YK_LOGE_CODE(YK_ERR_LIMIT);
    return YK_ERR_LIMIT;
  }
  const int r = zarvo_InitAlgTplData(static_cast<uint16_t>(head.slot), static_cast<uint8_t>(head.type), head.len,
                                     payload);
  if (r != 0) {
    YK_LOGE("zarvo_InitAlgTplData(..) = %d.", r);
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }
  YK_LOGD("new template loaded at slot %d. gid = %d, fid = %d, len = %d.", static_cast<int>(head.slot),
          static_cast<int>(head.gid), static_cast<int>(head.fid), static_cast<int>(head.len));
  g_context.current_slot = head.slot;
  g_context.fid_list[head.slot] = head.fid;
  return 0;
}

// Deletes slot's finger in the library and frees its id; -1 when the library
// refuses (the id stays). Failures are logged under the caller's name.
int unload_finger(uint32_t slot, const char* caller) {
  const int r = zarvo_DelFinger(static_cast<uint8_t>(slot));
  if (r != 0) {
    YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: zarvo_DelFinger(%d) = %d.", caller,
              yk_basename(__FILE__), __LINE__, static_cast<int>(slot), r);
    YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: '%s'.", caller, yk_basename(__FILE__), __LINE__,
              yk_strerror(YK_ERR_INTERNAL));
    return YK_ERR_INTERNAL;
  }
  g_context.fid_list[slot] = 0;
  return 0;
}

// What a stored template file holds, read into record.
enum class stored { loaded, damaged, foreign };

stored read_template_file(yk_file_t* f, uint32_t gid, yk_template_t* record, yk_template_head_t* head) {
  const bool head_read = yk_file_read(record->bytes, YK_TEMPLATE_HEAD_BYTES, 1, f) == 1;
  yk_template_head_decode(record->bytes, head);
  // A length beyond the buffer or a slot beyond the id table cannot come
  // from a save of ours; either would take reads and writes out of bounds.
  if (!head_read || head->len > YK_TEMPLATE_PAYLOAD_MAX || head->slot >= YK_MAX_FINGER_SLOTS ||
      yk_file_read(yk_template_payload(record), head->len, 1, f) != 1) {
    return stored::damaged;
  }
  YK_LOGD("tpl->gid = %d, g_context->current_gid = %d.", static_cast<int>(head->gid), static_cast<int>(gid));
  return head->gid == gid ? stored::loaded : stored::foreign;
}

// Writes the record (head and len payload bytes) as the file name. 0 with
// the close's result in *closed, or -5 when the file cannot be opened or
// written.
int write_template_file(const template_name& name, const yk_template_t* record, uint32_t len, int* closed) {
  YK_LOGI("saving '%s'...", name.text);
  yk_file_t* f = yk_file_open(name.text);
  if (f == nullptr) {
    YK_LOGE("failed to open '%s'.", name.text);
    YK_LOGE_CODE(YK_ERR_IO);
    return YK_ERR_IO;
  }
  YK_LOGD("[TEST: %d] tpl dlen = %d", __LINE__, static_cast<int>(len + YK_TEMPLATE_HEAD_BYTES));
  if (yk_file_write(record->bytes, YK_TEMPLATE_HEAD_BYTES, 1, f) != 1 ||
      yk_file_write(record->bytes + YK_TEMPLATE_HEAD_BYTES, len, 1, f) != 1) {
    // The failed write makes the close discard the transaction: the file
    // stored before stays as it was.
    YK_LOGE("failed to write '%s' file.", name.text);
    yk_file_close(f);
    YK_LOGE_CODE(YK_ERR_IO);
    return YK_ERR_IO;
  }
  *closed = yk_file_close(f);
  return 0;
}

// The library's serialised finger for the save: a new enrollment or the
// current finger's (updated) template. Returns 0 or -1.
int take_library_template(uint32_t slot, bool fresh, yk_template_t* record, uint32_t* type, uint32_t* len) {
  uint8_t* payload = yk_template_payload(record);
  const uint16_t lib_slot = static_cast<uint16_t>(slot);
  int r;
  const char* what;
  if (fresh) {
    what = "zarvo_SaveAlgTplData";
    r = timed(&yk_statistics_t::template_save_ms, false,
              [&] { return zarvo_SaveAlgTplData(lib_slot, type, len, payload); });
  } else {
    what = "zarvo_GetAlgTplData";
    r = timed(&yk_statistics_t::template_update_ms, true,
              [&] { return zarvo_GetAlgTplData(lib_slot, type, len, payload); });
  }
  if (r != 0) {
    YK_LOGE("%s(..) = %d.", what, r);
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }
  // Nothing past the id table or the record buffer, whatever the library said.
  if (slot >= YK_MAX_FINGER_SLOTS || *len > YK_TEMPLATE_PAYLOAD_MAX) {
    YK_LOGE("%s(..) gave slot %u with %u bytes.", what, slot, *len);
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }
  return 0;
}

}  // namespace

uint64_t yk_secured_rand64() {
  for (int i = 0; i < kRandAttempts; ++i) {
    const uint64_t a = yk_util_rand64();
    const uint64_t b = yk_util_rand64();
    // A stuck source repeats itself: two equal draws are no random value.
    if (a != 0 && b != 0 && a != b) return a;
  }
  YK_LOGE("TEE rand64 is error!");
  return 0;
}

int sync_secured_token(uint32_t gid, int write) {
  const identity_name name(gid);
  yk_file_t* f = yk_file_open(name.text);
  if (f == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  uint8_t item[kIdentitySize] = {};
  bool moved;
  if (write != 0) {
    yk_put_le64(item, g_context.secure_user_id);
    yk_put_le64(item + 8, g_context.authenticator_id);
    moved = yk_file_write(item, kIdentitySize, 1, f) == 1;
    YK_LOGD("security user_id write is restored to 0x%016llx.",
            static_cast<unsigned long long>(g_context.secure_user_id));
    YK_LOGD("authenticator_id write is restored to 0x%016llx.",
            static_cast<unsigned long long>(g_context.authenticator_id));
  } else {
    moved = yk_file_read(item, kIdentitySize, 1, f) == 1;
    if (moved) {
      g_context.secure_user_id = yk_get_le64(item);
      g_context.authenticator_id = yk_get_le64(item + 8);
    }
    YK_LOGD("security user_id is restored to 0x%016llx.", static_cast<unsigned long long>(g_context.secure_user_id));
    YK_LOGD("authenticator_id is restored to 0x%016llx.", static_cast<unsigned long long>(g_context.authenticator_id));
  }
  int r = 0;
  if (!moved) {
    YK_LOGE("Write/Read file failed.");
    r = YK_ERR_IO;
  }
  return r | yk_file_close(f);
}

int yk_trustlet_save_template(uint8_t* reply) {
  YK_CORE_TRACE();
  yk_template_buffer buffer;
  yk_template_t* record = buffer.get();
  if (record == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  const uint32_t slot = g_context.current_slot;
  const uint32_t fid = g_context.enrolling_fid;
  const bool fresh = fid != 0;  // an enrollment has just finished
  bool no_authenticator_id = false;
  uint32_t type = 0, len = 0;
  // Cleared first: a failure below abandons the enrollment.
  g_context.enrolling_fid = 0;
  int r = take_library_template(slot, fresh, record, &type, &len);
  if (r != 0) return r;
  if (!fresh && g_context.fid_list[slot] == 0) {
    // No finger of the group is booked there (a factory test may have left
    // its own template in the library): the stored file stays as it is.
    YK_LOGE("no finger at slot %u to save.", slot);
    YK_LOGE_CODE(YK_ERR_INTERNAL);
    return YK_ERR_INTERNAL;
  }
  if (fresh) {
    YK_LOGD("fid_list[%d] = %u.", static_cast<int>(slot), fid);
    g_context.fid_list[slot] = fid;
    g_context.authenticator_id = yk_secured_rand64();
    if (g_context.authenticator_id == 0) {
      YK_LOGE("yk_secured_rand64 error!");
      no_authenticator_id = true;
    }
  }

  const yk_template_head_t head = {g_context.current_gid, g_context.fid_list[slot], slot, type, len};
  yk_template_head_encode(&head, record->bytes);
  // A new finger and the group's new authenticator id land in one
  // transaction: after a crash both are new or both as they were, so keys
  // bound to the old id are neither dropped for nothing nor kept past a new
  // finger.
  if (fresh && yk_file_transaction_begin() != 0) {
    YK_LOGE_CODE(YK_ERR_IO);
    return YK_ERR_IO;
  }
  int k = 0;
  r = write_template_file(template_name(head.gid, slot), record, len, &k);
  if (fresh) {
    if (r == 0 && sync_secured_token(g_context.current_gid, 1) != 0) {
      YK_LOGE_CODE(YK_ERR_IO);
      r = YK_ERR_IO;
    }
    k = yk_file_transaction_end(r == 0 ? 1 : 0);
  }
  if (r != 0) return r;
  YK_LOGD("template saved at slot %d. gid = %d, fid = %d, len = %d.", static_cast<int>(slot),
          static_cast<int>(head.gid), static_cast<int>(head.fid), static_cast<int>(len));

  const bool ree_result = k == 0 && no_authenticator_id;
  size_t trailer_at = 0;
  if (ree_result) {
    // The template stays in storage; the client gets an empty record head.
    std::memset(reply, 0, YK_TEMPLATE_HEAD_SIZE);
    trailer_at = YK_TEMPLATE_HEAD_SIZE;  // behind the head and its len (0) payload bytes
  }
  write_statistics_trailer(reply, trailer_at);
  yk_update_ids(g_context.fid_list);
  return ree_result ? YK_ERR_TEMPLATE_IN_REE : k;
}

int yk_trustlet_load_template(const uint8_t* tpl) {
  YK_CORE_TRACE();
  if (tpl == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  yk_template_head_t head;
  yk_template_head_decode(tpl, &head);
  return load_record(head, tpl + YK_TEMPLATE_HEAD_BYTES);
}

int yk_trustlet_update_template() {
  YK_CORE_TRACE();
  return timed(&yk_statistics_t::template_update_ms, false,
               [] { return zarvo_UpdateTemplate(g_context.update_pending, &g_context.current_slot); });
}

int yk_trustlet_enroll_all_template() {
  YK_CORE_TRACE();
  return zarvo_SlideEnrollAllImage(static_cast<uint8_t>(g_context.current_slot));
}

int yk_trustlet_set_active_group(uint32_t gid, const uint8_t* /*unused*/) {
  YK_CORE_TRACE();
  YK_LOGI("unloading previous templates (gid = %d)...", static_cast<int>(g_context.current_gid));
  g_context.current_gid = gid;
  // The previous group's ids must never be reported or signed for this one;
  // they come back from the new group's identity file below.
  g_context.secure_user_id = 0;
  g_context.authenticator_id = 0;
  const uint32_t slots = yk_core_slot_count();
  for (uint32_t s = 0; s < slots; ++s) {
    if (g_context.fid_list[s] == 0) continue;
    const int r = unload_finger(s, __func__);
    if (r != 0) return r;
  }

  YK_LOGI("loading templates for gid = %d...", static_cast<int>(gid));
  int loaded = 0;
  int result = 0;
  {
    yk_template_buffer buffer;
    yk_template_t* record = buffer.get();
    if (record == nullptr) {
      YK_LOGE_CODE(YK_ERR_NULL_POINTER);
      return YK_ERR_NULL_POINTER;
    }
    for (uint32_t s = 0; s < slots; ++s) {
      const template_name name(gid, s);
      YK_LOGI("loading '%s'...", name.text);
      if (yk_file_exist(name.text) == 0) {
        YK_LOGI("not exist, skip.");
        continue;
      }
      yk_file_t* f = yk_file_open(name.text);
      if (f == nullptr) {
        YK_LOGW("empty, skip.");
        continue;
      }
      yk_template_head_t head;
      const stored what = read_template_file(f, gid, record, &head);
      yk_file_close(f);
      if (what != stored::loaded) {
        if (what == stored::damaged) {
          YK_LOGW("damaged, delete and skip.");
        } else {
          YK_LOGW("Invalid template, delete and skip.");
        }
        yk_file_delete(name.text);
        continue;
      }
      result = load_record(head, yk_template_payload(record));
      if (result != 0) {
        YK_LOGE("yk_trustlet_load_template(..) = '%s'.", yk_strerror(result));
      } else {
        ++loaded;
      }
    }
  }
  const bool plural = loaded > 1;
  YK_LOGI("there %s %d template%s loaded.", plural ? "are" : "is", loaded, plural ? "s" : "");
  g_context.current_slot = 0;
  if (loaded > 0) result = sync_secured_token(gid, 0);
  yk_ifaa_set_fp_vendor_id();
  return result;
}

int yk_trustlet_enumerate(uint8_t* list, uint32_t* count) {
  YK_CORE_TRACE();
  const uint32_t room = count != nullptr ? *count : 0;
  uint32_t n = 0, written = 0;
  const uint32_t slots = yk_core_slot_count();
  for (uint32_t s = 0; s < slots; ++s) {
    if (g_context.fid_list[s] == 0) continue;
    // Only as many entries as the caller has room for.
    if (list != nullptr && written < room) {
      uint8_t* entry = list + static_cast<size_t>(written) * YK_FINGER_ID_SIZE;
      yk_put_le32(entry, g_context.current_gid);
      yk_put_le32(entry + 4, g_context.fid_list[s]);
      ++written;
    }
    ++n;
  }
  if (count != nullptr) *count = list != nullptr ? written : n;
  return static_cast<int>(n);
}

int yk_core_check_group(uint32_t gid) {
  if (gid == g_context.current_gid) return 0;
  YK_LOGW("templates with gid(%d != %d) hasn't been loaded.", static_cast<int>(gid),
          static_cast<int>(g_context.current_gid));
  YK_LOGE_CODE(YK_ERR_BAD_PARAMS);
  return YK_ERR_BAD_PARAMS;
}

bool yk_core_slot_has_file(uint32_t gid, uint32_t slot) {
  const template_name name(gid, slot);
  if (yk_file_exist(name.text) == 0) return false;
  YK_LOGW("'%s' is stored but not loaded, slot %u is not free.", name.text, static_cast<unsigned>(slot));
  return true;
}

int yk_trustlet_remove(uint32_t gid, const uint32_t* fid) {
  YK_CORE_TRACE();
  if (yk_core_check_group(gid) != 0) return YK_ERR_BAD_PARAMS;
  if (fid == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  const uint32_t slots = yk_core_slot_count();
  uint32_t s = 0;
  while (s < slots && g_context.fid_list[s] != *fid) ++s;
  if (s == slots) {
    YK_LOGE("template (gid = %d, fid = %d) isn't found.", static_cast<int>(g_context.current_gid),
            static_cast<int>(*fid));
    YK_LOGE_CODE(YK_ERR_NO_ENTRY);
    return YK_ERR_NO_ENTRY;
  }
  const int r = unload_finger(s, __func__);
  if (r != 0) return r;
  YK_LOGD("template (gid = %d, fid = %d) is found at slot %d.", static_cast<int>(gid), static_cast<int>(*fid),
          static_cast<int>(s));
  if (g_config.statistics_en != 0 && g_statistics != nullptr) {
    yk_statistics_slot_t& st = g_statistics->slots[s];
    // Pushed counts need not add up; the total never wraps below zero.
    g_statistics->total_matches -= std::min(g_statistics->total_matches, st.match_count);
    st.match_count = 0;
    st.last_match_time = 0;
  }
  const template_name name(g_context.current_gid, s);
  YK_LOGI("removing '%s'...", name.text);
  return yk_file_delete(name.text);
}

uint64_t yk_trustlet_get_authenticator_id() {
  YK_CORE_TRACE();
  if (g_context.authenticator_id != 0) return g_context.authenticator_id;
  // None stored yet: a fresh value each time, never kept.
  const uint64_t v = yk_secured_rand64();
  if (v == 0) YK_LOGE("yk_secured_rand64 error!");
  return v;
}
