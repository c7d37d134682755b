// The enter and leave records every core operation writes, the leave on
// every return path. Included by the core's sources only, after their
// LOG_TAG ("zarvotech:ta:core").
#pragma once
#include "yk_ta/common/log.h"

class yk_core_trace {
 public:
  yk_core_trace(const char* function, int line) : function_(function), line_(line) {
    YK_LOG_AT(g_log_level, YK_LOG_VERBOSE, "[%4d]:'%s' enter.", line_, function_);
  }
  ~yk_core_trace() { YK_LOG_AT(g_log_level, YK_LOG_VERBOSE, "[%4d]:'%s' leave.", line_, function_); }
  yk_core_trace(const yk_core_trace&) = delete;
  yk_core_trace& operator=(const yk_core_trace&) = delete;

 private:
  const char* function_;
  int line_;
};

#define YK_CORE_TRACE() yk_core_trace yk_core_trace_(__func__, __LINE__)
