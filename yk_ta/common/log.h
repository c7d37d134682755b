// The one logger of the whole program: console lines and the client log
// stream that travels back at offset 1024 of every reply.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/util.h"

// Thresholds: a record is written when its level is at least the threshold.
// Each caller tests its own threshold before calling the logger. 3 until the
// configuration sets them; 6 silences everything.
extern int g_log_level;         // the application's
extern int g_driver_log_level;  // the chip drivers'
extern int g_lib_log_level;     // the algorithm library's

enum : uint32_t {
  YK_LOG_VERBOSE = 1,
  YK_LOG_DEBUG = 2,
  YK_LOG_INFO = 3,
  YK_LOG_WARN = 4,
  YK_LOG_ERROR = 5,
  YK_LOG_OFF = 6,
};

// Record layout in the client stream: '!' then u32 level (LE), 32-byte tag,
// text and its NUL.
inline constexpr size_t YK_LOG_RECORD_SIZE = 512;
inline constexpr size_t YK_LOG_TAG_SIZE = 32;
inline constexpr size_t YK_LOG_TEXT_SIZE = 476;
inline constexpr size_t YK_LOG_EARLY_SIZE = 1024;

// The client log buffer state.
struct yk_log_context_t {
  uint8_t* buffer;  // start
  size_t size;      // bytes
  uint8_t* tail;    // where the next entry goes
  size_t remain;    // free bytes
};
extern yk_log_context_t g_log_context;

// Formats one record and writes it to the console and the client buffer as
// the level rules allow. Returns the number of text characters formatted
// (at most 475), 0 when the level rules drop the record, -202 when the buffer
// has no room even for the overflow warning.
int yk_log_printf(uint32_t level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Uses buffer (size bytes) as the client buffer, or allocates size bytes with
// yk_util_malloc when buffer is null. On allocation failure records keep going
// to the 1 KB early buffer. Returns 0 or -12.
int yk_log_init(uint8_t* buffer, size_t size);

// Releases the client buffer (never the early buffer) and clears the state;
// later records go to the early buffer again. buffer may be null.
void yk_log_free(uint8_t* buffer);

// Copies the pending stream to destination (room bytes), writes 0xDE just
// behind it and empties the buffer. Returns the byte count, -202 when the
// stream is longer than room, -1 when it does not leave room for the marker.
int yk_logcat(uint8_t* destination, size_t room);

// Test support: back to the state at start (no buffer, flags clear).
void yk_log_reset_for_test();

// ---- convenience macros; each source file defines LOG_TAG first ----
#define YK_LOG_AT(threshold, level, fmt, ...)                         \
  do {                                                                \
    if (static_cast<int>(level) >= (threshold))                       \
      yk_log_printf((level), LOG_TAG, fmt __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

// Application records: "[%4d]:" and the source line, or the error form.
#define YK_LOGV(fmt, ...) YK_LOG_AT(g_log_level, YK_LOG_VERBOSE, "[%4d]:" fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define YK_LOGD(fmt, ...) YK_LOG_AT(g_log_level, YK_LOG_DEBUG, "[%4d]:" fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define YK_LOGI(fmt, ...) YK_LOG_AT(g_log_level, YK_LOG_INFO, "[%4d]:" fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define YK_LOGW(fmt, ...) YK_LOG_AT(g_log_level, YK_LOG_WARN, "[%4d]:" fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define YK_LOGE(fmt, ...)                                                                       \
  YK_LOG_AT(g_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: " fmt, __func__, yk_basename(__FILE__), \
            __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// "error at f[file:line]: '<text of code>'."
#define YK_LOGE_CODE(code) YK_LOGE("'%s'.", yk_strerror(code))
// Function trace records.
#define YK_ENTER() YK_LOGV("'%s' enter.", __func__)
#define YK_LEAVE() YK_LOGV("'%s' leave.", __func__)

// The same forms gated by the drivers' threshold.
#define YK_DLOGV(fmt, ...) YK_LOG_AT(g_driver_log_level, YK_LOG_VERBOSE, "[%4d]:" fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define YK_DLOGD(fmt, ...) YK_LOG_AT(g_driver_log_level, YK_LOG_DEBUG, "[%4d]:" fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define YK_DLOGI(fmt, ...) YK_LOG_AT(g_driver_log_level, YK_LOG_INFO, "[%4d]:" fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define YK_DLOGW(fmt, ...) YK_LOG_AT(g_driver_log_level, YK_LOG_WARN, "[%4d]:" fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define YK_DLOGE(fmt, ...)                                                                              \
  YK_LOG_AT(g_driver_log_level, YK_LOG_ERROR, "error at %s[%s:%d]: " fmt, __func__, yk_basename(__FILE__), \
            __LINE__ __VA_OPT__(, ) __VA_ARGS__)
#define YK_DENTER() YK_DLOGV("'%s' enter.", __func__)
#define YK_DLEAVE() YK_DLOGV("'%s' leave.", __func__)
