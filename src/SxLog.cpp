// The library's log settings; the interface's setters write them.
#include "SxLog.h"

uint8_t g_logMode = 0;
zarvo_log_func_t g_logFunc = nullptr;
uint8_t g_printFuncTime = 0;
zarvo_timestamp_func_t g_timestampFunc = nullptr;

void zarvo_set_log_mode(uint8_t mode) { g_logMode = mode; }
void zarvo_set_print_func_time(uint8_t on) { g_printFuncTime = on; }
void zarvo_set_log_func(zarvo_log_func_t fn) { g_logFunc = fn; }
void zarvo_set_timestamp_func(zarvo_timestamp_func_t fn) { g_timestampFunc = fn; }
