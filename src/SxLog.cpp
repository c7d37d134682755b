// The library's log settings; the interface's setters write them.
#include "SxLog.h"

uint8_t g_logMode = 0;
zarvo_log_func_t g_logFunc = nullptr;

uint8_t g_printFuncTime = 0;
zarvo_timestamp_func_t g_timestampFunc = nullptr;
