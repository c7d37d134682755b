// The command dispatcher: the transfer header, the request area, the command
// table and the client callbacks the transport runs on connect and hang-up.
#pragma once
#include <cstddef>
#include <cstdint>

#include "yk_ta/core/trustlet_core.h"

struct zarvofp_ctx_t;

// Transfer header at offset 36 of the message buffer, 12 bytes little-endian:
// u32 cmd (the reply sets bit 31), u32 dlen, int32 result.
struct yk_transfer_header_t {
  uint32_t cmd;
  uint32_t dlen;
  int32_t result;
};
inline constexpr size_t YK_TRANSFER_HEADER_SIZE = 12;
inline constexpr size_t YK_REQUEST_AREA_OFFSET = 36;  // header, then the command data
inline constexpr size_t YK_REQUEST_AREA_SIZE = 988;   // up to offset 1024 of the buffer
inline constexpr size_t YK_MAX_DATA_LEN = YK_REQUEST_AREA_SIZE - YK_TRANSFER_HEADER_SIZE;  // 976
inline constexpr size_t YK_LOG_STREAM_OFFSET = 1024;  // replies: the client log stream
inline constexpr size_t YK_LOG_STREAM_SIZE = 3072;
inline constexpr uint32_t YK_REPLY_FLAG = 0x80000000u;

// Reads / writes the 12 header bytes at p.
void yk_transfer_header_decode(const uint8_t* p, yk_transfer_header_t* header);
void yk_transfer_header_encode(const yk_transfer_header_t* header, uint8_t* p);

// The request area of the message being dispatched: ptr = the header, data =
// the command data 12 bytes behind it, len = 988. Rewritten before every
// dispatch; the operations that write long replies read it.
struct yk_builtin_buffer_t {
  uint8_t* ptr;
  uint8_t* data;
  uint32_t len;
};
extern yk_builtin_buffer_t* const g_builtin_buffer;

// Command codes.
enum : uint32_t {
  YK_CMD_TA_INIT = 0x1003,
  YK_CMD_TA_INIT_SPI = 0x1005,
  YK_CMD_TA_FREE_SPI = 0x1006,
  YK_CMD_TA_SET_SPI_SPEED = 0x1007,
  YK_CMD_TA_XFER_SPI_DATA = 0x1008,
  YK_CMD_TA_PROBE_DEVICE = 0x1009,
  YK_CMD_TA_INIT_DEVICE = 0x100a,
  YK_CMD_TA_SYNC_CONFIG = 0x100b,
  YK_CMD_TA_SYNC_STATISTICS = 0x100c,
  YK_CMD_TA_LOAD_TEMPLATE = 0x100e,
  YK_CMD_TA_SAVE_TEMPLATE = 0x100f,
  YK_CMD_TA_UPDATE_TEMPLATE = 0x1010,
  YK_CMD_TA_ENROLL_ALL_TEMPLATE = 0x1011,
  YK_CMD_TA_CHECK_HEALTH = 0x1012,
  YK_CMD_TA_EVENT = 0x1013,
  YK_CMD_TA_QUERY_FINGER_STATUS = 0x1014,
  YK_CMD_TA_QUERY_FINGER_STATUS_SIMPLE = 0x1015,
  YK_CMD_TA_QUERY_DEVICE_STATUS = 0x1016,
  YK_CMD_TA_CONFIG_POWER_MODE = 0x1018,
  YK_CMD_TA_CONFIG_DEVICE_MODE = 0x1019,
  YK_CMD_TA_ESD_HANDLE = 0x101a,
  YK_CMD_TA_SYNC_DIAGNOSIS_CONFIG = 0x101b,
  YK_CMD_TA_SOFT_RESET_CHIP = 0x101c,
  YK_CMD_TA_SET_AUTOTEST_MODE = 0x101d,
  YK_CMD_TA_PRE_ENROLL = 0x2000,
  YK_CMD_TA_ENROLL = 0x2001,
  YK_CMD_TA_POST_ENROLL = 0x2002,
  YK_CMD_TA_GET_AUTHENTICATOR_ID = 0x2003,
  YK_CMD_TA_CANCEL = 0x2004,
  YK_CMD_TA_ENUMERATE = 0x2005,
  YK_CMD_TA_REMOVE = 0x2006,
  YK_CMD_TA_SET_ACTIVE_GROUP = 0x2007,
  YK_CMD_TA_AUTHENTICATE = 0x2008,
  YK_CMD_TA_APK_TEST = 0x2009,
  YK_CMD_TA_SPI_TEST = 0x300d,
  YK_CMD_TA_ENTER_LOW_POWER_MODE = 0x4002,
  YK_CMD_TA_APK_GET_IMAGE = 0x4004,
  YK_CMD_TA_APK_GET_IMAGE_QUALITY_AREA = 0x4006,
  YK_CMD_TA_APK_SET_INIT = 0x4007,
  YK_CMD_TA_APK_SET_PARA = 0x4008,
  YK_CMD_TA_APK_ENROLL_BY_IMAGE = 0x400c,
  YK_CMD_TA_APK_IDENTIFY_BY_IMAGE = 0x400d,
  YK_CMD_TA_APK_GET_IMAGE_AND_TPL = 0x400e,
  YK_CMD_TA_APK_ENROLL_FINGER_BY_TPL = 0x400f,
  YK_CMD_TA_APK_IDENTIFY_FINGER_BY_TPL = 0x4010,
  YK_CMD_TA_APK_SAVE_TEMPLATE_TEST = 0x4011,
  YK_CMD_TA_APK_UPDATE_TEMPLATE_TEST = 0x4012,
  YK_CMD_TA_APK_DEL_TEMPLATE_TEST = 0x4013,
  YK_CMD_TA_APK_GET_RAWDATA = 0x401f,
  YK_CMD_TA_DEAD_PIXEL = 0x4100,
  YK_CMD_TA_CHECKER_BOARD = 0x4101,
  YK_CMD_TA_SCENE = 0x4102,
  YK_CMD_TA_GET_IMAGE_QUALITY = 0x4103,
  YK_CMD_TA_REGISTER_TEST = 0x5100,
  YK_CMD_TA_CONFIG_SPI_MODE = 0x5102,
  YK_CMD_TA_CHIP_CONTROL = 0x5103,
  YK_CMD_TA_GET_ALG_DIAGNOSIS_DATA = 0x5104,
  // 0x4020 (YK_CMD_TA_APK_TRANSFER): factory transfers, base/transfer.h.
};

// Dispatches the request in the context's message buffer: fills
// g_builtin_buffer, runs yk_trustlet_message_cb, stores its result, sets bit
// 31 of cmd and appends the pending client log stream at offset 1024.
// *reply_len = the bytes from the header on: dlen + 12, or 988 + the log
// bytes when there are any. Returns 0; -201 for a null context or buffer.
int zarvofp_dispatch_non_secure(zarvofp_ctx_t* ctx, uint32_t* reply_len);

// Checks the header (message must be g_builtin_buffer->ptr, length 988,
// dlen at most 976), checks the command's data sizes, runs its operation and
// writes the reply's dlen into the header. Returns the operation's result,
// -1 for a failed check (dlen left as the request had it), -203 for a code
// that is not served or, outside factory mode, is one of the factory
// commands (yk_ta/solution/zoda/factory.h; dlen unchanged, nothing runs),
// -202 when the reply data would not fit in the 976-byte data area or a
// length or image of the request reaches past the bytes that arrived (dlen
// 0; when known beforehand, the operation does not run).
int yk_trustlet_message_cb(uint8_t* message, uint32_t length);

// Runs cmd's entry of the command table on a data area of room bytes that
// holds arrived request bytes: a factory transfer's staging buffer
// (yk_ta/solution/trustlet_transfer.h). area is the 12-byte header room, the
// data follow it. The table's size rules hold against room in place of the
// 976-byte data area, and g_builtin_buffer describes the area while the
// operation runs. The factory gate is the caller's. false when cmd is not
// served (nothing ran); otherwise *result and *dlen, the reply length (0
// when a check refused the request; -202 in *result when the reply would
// pass room).
bool yk_trustlet_run_command(uint32_t cmd, uint8_t* area, uint32_t arrived, uint32_t room, int* result,
                             uint32_t* dlen);

// Bytes of the data area the command being dispatched may fill: 976, or
// the staging buffer's room while a factory transfer runs it.
uint32_t yk_trustlet_data_room();

// Client connected: runs yk_trustlet_open; a failure is logged and returned.
int yk_trustlet_opened_cb();
// Client gone: runs yk_trustlet_close.
void yk_trustlet_closed_cb();

// The operation table the dispatcher calls through; nullptr restores the
// core's own (g_trustlet_core_ops). The table must outlive its use.
void yk_trustlet_set_ops(const yk_trustlet_ops_t* ops);
const yk_trustlet_ops_t* yk_trustlet_get_ops();
