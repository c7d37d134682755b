// Keeps the client's statistics block in one static instance and converts between its
// little-endian wire bytes and named fields. yk_statistics_sync decodes a pushed block into that
// instance and then publishes it through g_statistics, so a reader that finds the pointer set also
// finds decoded fields.
#define LOG_TAG "zarvotech:ta:stats"
#include "yk_ta/common/statistics.h"

#include <cstring>

#include "base/codec.h"
#include "yk_ta/common/log.h"

namespace {
yk_statistics_t g_statistics_block;
}

yk_statistics_t* g_statistics = nullptr;

void yk_statistics_decode(const uint8_t* b, yk_statistics_t* s) {
  std::memcpy(s->bytes, b, YK_STATISTICS_SIZE);
  for (size_t i = 0; i < YK_STATISTICS_SLOTS; ++i) {
    // Slots are 16 bytes apart: slot 3 has its count at 48, the carried word at 52 and its time at
    // 56.
    const uint8_t* p = b + 16 * i;
    s->slots[i] = {yk_get_le32(p), yk_get_le32(p + 4), yk_get_le64(p + 8)};
  }
  s->enroll_step_ms = yk_get_le64(b + 160);
  s->template_save_ms = yk_get_le64(b + 208);
  s->template_update_ms = yk_get_le64(b + 256);
  s->identify_ok_ms = yk_get_le64(b + 304);
  s->identify_fail_ms = yk_get_le64(b + 352);
  s->total_matches = yk_get_le32(b + 400);
  s->failed_identifies = yk_get_le32(b + 404);
}

void yk_statistics_encode(const yk_statistics_t* s, uint8_t* b) {
  // The kept bytes go first and the fields over them; in the reverse order the old bytes would
  // wipe out updated fields.
  std::memcpy(b, s->bytes, YK_STATISTICS_SIZE);
  for (size_t i = 0; i < YK_STATISTICS_SLOTS; ++i) {
    uint8_t* p = b + 16 * i;
    yk_put_le32(p, s->slots[i].match_count);
    yk_put_le32(p + 4, s->slots[i].untouched);
    yk_put_le64(p + 8, s->slots[i].last_match_time);
  }
  yk_put_le64(b + 160, s->enroll_step_ms);
  yk_put_le64(b + 208, s->template_save_ms);
  yk_put_le64(b + 256, s->template_update_ms);
  yk_put_le64(b + 304, s->identify_ok_ms);
  yk_put_le64(b + 352, s->identify_fail_ms);
  yk_put_le32(b + 400, s->total_matches);
  yk_put_le32(b + 404, s->failed_identifies);
}

int yk_statistics_sync(const uint8_t* block) {
  if (block == nullptr) {
    YK_LOGE_CODE(YK_ERR_BAD_PARAMS);
    return YK_ERR_BAD_PARAMS;
  }
  // A repeated push replaces all fields, including changes made since the last one; a null block
  // leaves them as they were.
  yk_statistics_decode(block, &g_statistics_block);
  g_statistics = &g_statistics_block;
  YK_LOGI("statistical data is synced to TA.");
  return 0;
}

void yk_statistics_reset_for_test() {
  g_statistics_block = {};
  g_statistics = nullptr;
}
