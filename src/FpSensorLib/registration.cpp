// Callback registration and the log settings of the interface. Each entry
// stores the pointer or value unchanged; null unregisters.
#include "FpSensorLib.h"
#include "FpSensorLib/callbacks.h"
#include "SxLog.h"
#include "zarvo_fp_spi.h"

// Gives the application one set of entries for hooking its own functions into the library. Most
// entries pass the pointer straight on to the sensor access or the log module, which keep it; the
// three result callbacks are held here as globals for other library code to use. These start as
// null and can return to null, so code that calls through them must test them first.
zarvo_identify_info_func_t g_identifyInfoFunc = nullptr;
zarvo_finger_status_func_t g_fingerStatusFunc = nullptr;
zarvo_image_quality_info_func_t g_imageQualityInfoFunc = nullptr;

void zarvo_SetReservedFunc0(zarvo_reserved_func_t fn) { zarvo_set_reserved_func0(fn); }
void zarvo_SetGetImageFunc(zarvo_get_image_func_t fn) { zarvo_set_get_image_func(fn); }
void zarvo_SetSpiWriteFunc(zarvo_spi_write_func_t fn) { zarvo_set_spi_write_func(fn); }
void zarvo_SetSpiReadFunc(zarvo_spi_read_func_t fn) { zarvo_set_spi_read_func(fn); }
void zarvo_SetDelayFunc(zarvo_delay_func_t fn) { zarvo_set_delay_func(fn); }
void zarvo_SetDeviceStatusFunc(zarvo_device_status_func_t fn) { zarvo_set_device_status_func(fn); }
// The pre-read, start and end steps share one function type, so the compiler will not notice if
// two of them are swapped.
void zarvo_SetPreReadFunc(zarvo_read_step_func_t fn) { zarvo_set_pre_read_func(fn); }
void zarvo_SetReadStartFunc(zarvo_read_step_func_t fn) { zarvo_set_read_start_func(fn); }
void zarvo_SetReadEndFunc(zarvo_read_step_func_t fn) { zarvo_set_read_end_func(fn); }
void zarvo_SetReadBaseFunc(zarvo_read_base_func_t fn) { zarvo_set_read_base_func(fn); }
void zarvo_SetReservedFunc10(zarvo_reserved_func_t fn) { zarvo_set_reserved_func10(fn); }
void zarvo_SetReservedFunc11(zarvo_reserved_func_t fn) { zarvo_set_reserved_func11(fn); }
void zarvo_SetReservedFunc12(zarvo_reserved_func_t fn) { zarvo_set_reserved_func12(fn); }

void zarvo_SetTimestampFunc(zarvo_timestamp_func_t fn) { zarvo_set_timestamp_func(fn); }
void zarvo_SetLogFunc(zarvo_log_func_t fn) { zarvo_set_log_func(fn); }
// Takes effect with the plain assignment, without a lock, and replaces the previous callback; no
// list of callbacks is kept.
void zarvo_SetIdentifyInfoFunc(zarvo_identify_info_func_t fn) { g_identifyInfoFunc = fn; }
void zarvo_SetFingerStatusFunc(zarvo_finger_status_func_t fn) { g_fingerStatusFunc = fn; }
void zarvo_SetImageQualityInfoFunc(zarvo_image_quality_info_func_t fn) { g_imageQualityInfoFunc = fn; }

void zarvo_DebugInfoSwitch(uint8_t mode) { zarvo_set_log_mode(mode); }
// Only the low byte is passed on, so 1 arrives as 1, but 256 arrives as 0.
void zarvo_PrintFuncTime(uint32_t on) { zarvo_set_print_func_time(static_cast<uint8_t>(on)); }
