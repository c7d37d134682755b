// Turns each record that passes the level rules into a console line, an entry in the client
// buffer, or both. Until yk_log_init supplies a buffer, entries collect in a static 1 KB one, and
// the first record that passes afterwards carries them over. yk_logcat hands out the pending
// stream and rewinds the buffer, which also lets a logger that ran out of room store again. The
// functions share g_log_context, where tail advances as remain shrinks, so size minus remain is
// the pending byte count.
#define LOG_TAG "zarvotech:ta:logger"
#include "yk_ta/common/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/codec.h"
#include "yk_ta/common/config.h"
#include "yk_ta/solution/zoda/util.h"

int g_log_level = 3;
int g_driver_log_level = 3;
int g_lib_log_level = 3;

yk_log_context_t g_log_context = {nullptr, 0, nullptr, 0};

namespace {
uint8_t g_early_buffer[YK_LOG_EARLY_SIZE];
bool g_migrated = false;
bool g_running_out = false;

constexpr size_t kEntryHead = 1 + 4 + YK_LOG_TAG_SIZE;  // '!', level, tag
constexpr uint8_t kEntryMark = '!';

// Moves the records logged before the client buffer existed to its start.
void migrate_early_records() {
  size_t pos = 0;
  // Entries carry no length, so each is walked to the NUL of its text: with the text "abc" at pos
  // 0, the scan starts at 37, finds the NUL at 40 and moves pos to 41.
  while (pos < sizeof g_early_buffer && g_early_buffer[pos] == kEntryMark) {
    size_t text = pos + kEntryHead;
    while (text < sizeof g_early_buffer && g_early_buffer[text] != 0) ++text;
    if (text >= sizeof g_early_buffer) break;  // a cut record ends the stream
    pos = text + 1;
  }
  // Early records that do not fit the new buffer are dropped as a whole, not cut.
  if (pos > g_log_context.size) pos = 0;
  if (pos != 0) std::memcpy(g_log_context.buffer, g_early_buffer, pos);
  g_log_context.tail = g_log_context.buffer + pos;
  g_log_context.remain = g_log_context.size - pos;
  g_migrated = true;
}

bool level_passes(uint32_t level) {
  if (g_log_level >= static_cast<int>(YK_LOG_OFF)) return false;
  // A record kept by the rule below is stored but not printed: with threshold 5 and no
  // configuration yet, level 3 passes here and fails the console test in yk_log_printf.
  if (static_cast<int64_t>(level) >= g_log_level) return true;
  if (level <= 1) return false;
  // Until the client's configuration arrives, and while images are dumped,
  // records of level 2 and above are kept whatever the threshold.
  return g_config.synced == 0 || g_config.image_dump_en != 0;
}

void store(const uint8_t* record, size_t record_len) {
  g_log_context.tail[0] = kEntryMark;
  std::memcpy(g_log_context.tail + 1, record, record_len);
  g_log_context.tail += 1 + record_len;
  g_log_context.remain -= 1 + record_len;
}
}  // namespace

int yk_log_printf(uint32_t level, const char* tag, const char* format, ...) {
  if (!level_passes(level)) return 0;

  if (g_log_context.buffer == nullptr) {
    g_log_context.buffer = g_log_context.tail = g_early_buffer;
    g_log_context.size = g_log_context.remain = sizeof g_early_buffer;
  } else if (!g_migrated && g_log_context.buffer != g_early_buffer) {
    // Has to run before the new record is stored, because it sets tail and remain afresh;
    // g_migrated limits it to one run.
    migrate_early_records();
  }

  uint8_t frame[YK_LOG_RECORD_SIZE] = {};
  yk_put_le32(frame, level);
  char* frame_tag = reinterpret_cast<char*>(frame + 4);
  if (tag != nullptr) std::strncpy(frame_tag, tag, YK_LOG_TAG_SIZE);
  frame_tag[YK_LOG_TAG_SIZE - 1] = '\0';
  char* text = reinterpret_cast<char*>(frame + 4 + YK_LOG_TAG_SIZE);
  int formatted = 0;
  if (format != nullptr) {
    va_list args;
    va_start(args, format);
    formatted = std::vsnprintf(text, YK_LOG_TEXT_SIZE, format, args);
    va_end(args);
  }
  // Longer texts are cut at the 476-byte field (475 characters and the NUL).
  size_t n = formatted < 0 ? 0 : static_cast<size_t>(formatted);
  if (n > YK_LOG_TEXT_SIZE - 1) n = YK_LOG_TEXT_SIZE - 1;
  text[n] = '\0';

  if (g_config.logging_en != 0 && static_cast<int64_t>(level) >= g_log_level) {
    yk_util_console_log(level, frame_tag, text);
  }

  // An empty buffer, fresh or just drained by yk_logcat, ends the running-out state; until then
  // further records reach only the console.
  if (g_log_context.tail == g_log_context.buffer) g_running_out = false;
  if (g_config.logging_en == 0 || g_running_out) return static_cast<int>(n);

  // 83 = the entry's 38 + n bytes plus room for the 43-byte warning, and one
  // byte that always stays free for yk_logcat's marker. Compared in 64 bits.
  if (static_cast<uint64_t>(g_log_context.remain) >= static_cast<uint64_t>(n) + 83) {
    store(frame, 4 + YK_LOG_TAG_SIZE + n + 1);
    return static_cast<int>(n);
  }

  g_running_out = true;
  // A normal store leaves at least 45 bytes, so the 43-byte warning still fits after one. This
  // branch is for a buffer that was too small from the start or was nearly filled by the early
  // records.
  if (g_log_context.remain <= 43) {
    yk_util_console_log(YK_LOG_ERROR, LOG_TAG, "Error, TA logging buffer is overflow!");
    return YK_ERR_OVERFLOW;
  }
  uint8_t warning[4 + YK_LOG_TAG_SIZE + 6] = {};
  yk_put_le32(warning, YK_LOG_WARN);
  std::memcpy(warning + 4, LOG_TAG, sizeof LOG_TAG);
  std::memcpy(warning + 4 + YK_LOG_TAG_SIZE, "<...>", 6);
  store(warning, sizeof warning);
  yk_util_console_log(YK_LOG_WARN, LOG_TAG, "Warning, TA logging buffer is running out!");
  return static_cast<int>(n);
}

int yk_log_init(uint8_t* buffer, size_t size) {
  if (buffer == nullptr) {
    buffer = static_cast<uint8_t*>(yk_util_malloc(size));
    if (buffer == nullptr) {
      YK_LOGE("ERROR, TA logging to CA is disabled!");
      return YK_ERR_NO_MEMORY;
    }
  }
  // Only the state changes here; early records move over with the next record that passes the
  // level rules.
  g_log_context.buffer = g_log_context.tail = buffer;
  g_log_context.size = g_log_context.remain = size;
  return 0;
}

void yk_log_free(uint8_t* buffer) {
  if (buffer != nullptr) {
    if (buffer != g_log_context.buffer) {
      YK_LOGE("assumption '%s' failed.", "logbuf == g_log_context->buffer");
    }
    // A pointer that differs from the current buffer is logged but still freed, and null only
    // clears the state.
    if (buffer != g_early_buffer) yk_util_free(buffer);
  }
  g_log_context = {nullptr, 0, nullptr, 0};
}

int yk_logcat(uint8_t* destination, size_t room) {
  if (destination == nullptr) return YK_ERR_INTERNAL;
  const size_t n = g_log_context.size - g_log_context.remain;
  if (destination != g_log_context.buffer) {
    if (n > room) {
      YK_LOGE("logging buffer is overflow.");
      return YK_ERR_OVERFLOW;
    }
  }
  // With 100 pending bytes, a room of 99 gives -202 above and a room of 100 gives -1 here, as the
  // marker needs a byte of its own. Both failures leave the stream pending.
  if (n >= room) {
    YK_LOGE("assertion '%s' failed.", "loglen < buflen");
    return YK_ERR_INTERNAL;
  }
  // The destination may be the log buffer itself; the stream is then already in place and only the
  // marker is added.
  if (destination != g_log_context.buffer && n != 0) std::memcpy(destination, g_log_context.buffer, n);
  destination[n] = 0xDE;
  g_log_context.tail = g_log_context.buffer;
  g_log_context.remain = g_log_context.size;
  return static_cast<int>(n);
}

void yk_log_reset_for_test() {
  std::memset(g_early_buffer, 0, sizeof g_early_buffer);
  g_log_context = {nullptr, 0, nullptr, 0};
  g_migrated = false;
  g_running_out = false;
}
