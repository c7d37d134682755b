// The algorithm library's log routing. Every library module writes its
// records through the macros below; they reach the application's logger
// (log mode 1) or a registered callback (log mode 2), gated by the
// application's library threshold.
//
// The library sees the application only through the few prototypes declared
// here, never through its headers.
#pragma once
#include <cstdint>

// ---- what the application provides ----
// The one logger of the program: level 1..5, tag, printf format.
int yk_log_printf(uint32_t level, const char* tag, const char* format, ...) __attribute__((format(printf, 3, 4)));
// The library's log threshold: a record of level L is written when it is at
// most L (3 until the configuration sets it; 6 silences everything).
extern int g_lib_log_level;

// ---- the library's log settings ----
// 0 off (at load), 1 through yk_log_printf, 2 through g_logFunc; any other
// value writes nothing.
extern uint8_t g_logMode;
// Log callback of mode 2: receives the record's bare format and its
// arguments (no line or error prefix). nullptr drops mode-2 records.
using zarvo_log_func_t = void (*)(const char* format, ...);
extern zarvo_log_func_t g_logFunc;
// 1 makes the timed steps write their cost-time records; any other value
// (0 at load) keeps them off.
extern uint8_t g_printFuncTime;
// The clock of the timed steps, milliseconds; nullptr (at load) keeps the
// cost-time records off whatever g_printFuncTime says.
using zarvo_timestamp_func_t = uint64_t (*)();
extern zarvo_timestamp_func_t g_timestampFunc;

// Setters of the four settings above; each stores its argument unchanged
// (the switch and the mode narrowed to a byte). The interface's
// zarvo_DebugInfoSwitch, zarvo_PrintFuncTime, zarvo_SetLogFunc and
// zarvo_SetTimestampFunc forward to them. Nothing resets them.
void zarvo_set_log_mode(uint8_t mode);
void zarvo_set_print_func_time(uint8_t on);
void zarvo_set_log_func(zarvo_log_func_t fn);
void zarvo_set_timestamp_func(zarvo_timestamp_func_t fn);

// True while the timed steps write their cost-time records: the switch is 1
// and a clock is registered.
inline bool sx_func_time_on() { return g_printFuncTime == 1 && g_timestampFunc != nullptr; }
// The time mark of a timed step: the clock's milliseconds while
// sx_func_time_on(), else 0 (the clock is not called).
inline uint64_t sx_func_time_mark() { return sx_func_time_on() ? g_timestampFunc() : 0; }

inline constexpr const char* SX_LOG_TAG = "zarvotech-lib";

enum : uint32_t {
  SX_LOG_VERBOSE = 1,
  SX_LOG_DEBUG = 2,
  SX_LOG_INFO = 3,
  SX_LOG_WARN = 4,
  SX_LOG_ERROR = 5,
};

// True when a record of this level goes anywhere: the threshold admits it and
// the mode has a sink.
inline bool sx_log_admits(uint32_t level) {
  if (static_cast<int64_t>(level) < g_lib_log_level) return false;
  return g_logMode == 1 || (g_logMode == 2 && g_logFunc != nullptr);
}

// ---- record macros ----
// Each source file defines SX_LOG_FILE (the source path its error records
// name, such as "../src/SxImgProc") before using them.

// A record of the given level; mode 1 prefixes "[%5d]:" and the source line.
#define SX_LOG_AT(level, fmt, ...)                                                               \
  do {                                                                                           \
    if (sx_log_admits(level)) {                                                                  \
      if (g_logMode == 1)                                                                        \
        yk_log_printf((level), SX_LOG_TAG, "[%5d]:" fmt, __LINE__ __VA_OPT__(, ) __VA_ARGS__);   \
      else                                                                                       \
        g_logFunc(fmt __VA_OPT__(, ) __VA_ARGS__);                                               \
    }                                                                                            \
  } while (0)

#define SX_LOGV(fmt, ...) SX_LOG_AT(SX_LOG_VERBOSE, fmt __VA_OPT__(, ) __VA_ARGS__)
#define SX_LOGD(fmt, ...) SX_LOG_AT(SX_LOG_DEBUG, fmt __VA_OPT__(, ) __VA_ARGS__)
#define SX_LOGI(fmt, ...) SX_LOG_AT(SX_LOG_INFO, fmt __VA_OPT__(, ) __VA_ARGS__)
#define SX_LOGW(fmt, ...) SX_LOG_AT(SX_LOG_WARN, fmt __VA_OPT__(, ) __VA_ARGS__)

// An error record; mode 1 prefixes "error at %s(%s:%d): " with the function,
// SX_LOG_FILE and the line.
#define SX_LOGE(fmt, ...) SX_LOGE_FN(__func__, fmt __VA_OPT__(, ) __VA_ARGS__)

// An error record naming func in place of the calling function, for a step
// the records attribute to a routine of another name.
#define SX_LOGE_FN(func, fmt, ...)                                                                \
  do {                                                                                            \
    if (sx_log_admits(SX_LOG_ERROR)) {                                                            \
      if (g_logMode == 1)                                                                         \
        yk_log_printf(SX_LOG_ERROR, SX_LOG_TAG, "error at %s(%s:%d): " fmt, (func), SX_LOG_FILE,   \
                      __LINE__ __VA_OPT__(, ) __VA_ARGS__);                                       \
      else                                                                                        \
        g_logFunc(fmt __VA_OPT__(, ) __VA_ARGS__);                                                \
    }                                                                                             \
  } while (0)

// The cost-time record of a timed step: "%s...<step> cost time = %d ms" at
// level 3 with the calling function's name, written only while
// sx_func_time_on(). t0 and t1 are the step's sx_func_time_mark() values.
#define SX_LOG_COST_TIME(step, t0, t1)                                                            \
  do {                                                                                            \
    if (sx_func_time_on())                                                                        \
      SX_LOGI("%s..." step " cost time = %d ms", __func__, static_cast<int>((t1) - (t0)));        \
  } while (0)

// The same record for a step and a function known only at run time (a flow
// entry or an extractor passing its own name): "<func>...<step> cost time =
// %d ms" from the mark t0 to now, written only while sx_func_time_on().
#define SX_LOG_COST_TIME_OF(func, step, t0)                                                        \
  do {                                                                                            \
    if (sx_func_time_on())                                                                        \
      SX_LOGI("%s...%s cost time = %d ms", (func), (step), static_cast<int>(sx_func_time_mark() - (t0))); \
  } while (0)

// The error record of a failed check: the message is the function's name,
// three dots and the condition, as in "SxCreateImage...pSize == NULL".
#define SX_LOGE_CHECK(cond_fmt, ...) SX_LOGE("%s..." cond_fmt, __func__ __VA_OPT__(, ) __VA_ARGS__)

