// The normal-world client of the application: connects to its port, frames
// requests in the message envelope, sends them in chunks and splits replies
// into the transfer header, the reply data and the application's log records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/common/tee_spec.h"
#include "base/transfer.h"

inline constexpr size_t ZARVOFP_HEADER_OFFSET = 36;   // transfer header {cmd, dlen, result}
inline constexpr size_t ZARVOFP_DATA_OFFSET = 48;     // command / reply data
inline constexpr size_t ZARVOFP_LOG_OFFSET = 1024;    // replies: the log stream
inline constexpr size_t ZARVOFP_MAX_REQUEST_DATA = 4096 - ZARVOFP_DATA_OFFSET;
inline constexpr uint32_t ZARVOFP_REPLY_FLAG = 0x80000000u;

// One record of the log stream: '!', u32 level, 32-byte tag, text, NUL.
struct zarvofp_log_record_t {
  uint32_t level;
  std::string tag;
  std::string text;
};

struct zarvofp_reply_t {
  uint32_t cmd = 0;      // the request's code with bit 31 set
  uint32_t dlen = 0;     // as the header says
  int32_t result = 0;
  std::vector<uint8_t> data;  // the reply data (empty for a refused request)
  std::vector<zarvofp_log_record_t> logs;
  size_t total = 0;      // envelope length
};

// The envelope of one request: tag, total length, header {cmd, len, 0} and
// the len data bytes. Empty when len exceeds ZARVOFP_MAX_REQUEST_DATA.
std::vector<uint8_t> zarvofp_build_envelope(uint32_t cmd, const uint8_t* data, size_t len);

// Splits a log stream of n bytes into records appended to *out. 0, or -1
// with *error naming the offset of the first malformed record.
int zarvofp_parse_log_stream(const uint8_t* p, size_t n, std::vector<zarvofp_log_record_t>* out,
                             std::string* error);

// Checks and splits one whole reply envelope of n bytes into *out. 0, or -1
// with *error saying what is malformed (short, tag, length field, reply flag,
// dlen beyond the data, log stream).
int zarvofp_parse_reply(const uint8_t* p, size_t n, zarvofp_reply_t* out, std::string* error);

// A connection to the port. fd is -1 while closed.
struct zarvofp_client_t {
  int fd = -1;
};

// Connects to <runtime_dir>/<port>. 0, or -1 with *error.
int zarvofp_client_connect(zarvofp_client_t* c, const std::string& runtime_dir, std::string* error,
                           const std::string& port = ZARVOFP_PORT);
void zarvofp_client_close(zarvofp_client_t* c);

// Sends bytes as messages of at most chunk bytes each; the first carries at
// least the 48 bytes of tag, length and header, which the application reads
// from one message. 0, or -1 with *error.
int zarvofp_client_send(zarvofp_client_t* c, const std::vector<uint8_t>& bytes, size_t chunk, std::string* error);

// Reads messages until the announced envelope is complete (or timeout_ms
// passes) and parses it. 0, or -1 with *error (also when the application
// closed the connection).
int zarvofp_client_receive(zarvofp_client_t* c, zarvofp_reply_t* out, int timeout_ms, std::string* error);

// Sends one request (in chunks of at most chunk bytes) and reads its reply.
int zarvofp_client_call(zarvofp_client_t* c, uint32_t cmd, const std::vector<uint8_t>& data,
                        zarvofp_reply_t* out, std::string* error, int timeout_ms = 5000, size_t chunk = 4096);

// ---- factory transfers (command 0x4020; the application in factory mode) ----
// The factory commands that move images, raw data, templates, the match
// diagnosis text or an event's image dump (YK_TRANSFER_COMMANDS) keep their
// own request and reply layouts; when those bytes do not fit one envelope's
// 976-byte data area they travel in chunks through a staging buffer the
// application keeps per connection. Framing (base/transfer.h has the byte
// tables): every request of 0x4020 starts with u32 op and u32 cmd, every
// accepted reply with a 24-byte head {op, cmd, i32 result of cmd, total,
// offset, length} and the chunk.
//   run (1):    cmd's request data follow (at most 968 bytes); cmd runs, its
//               whole reply is staged and the first 952 bytes come back;
//   fetch (2):  u32 offset, u32 length (0: up to 952): the next chunk; the
//               chunk that reaches the end ends the transfer;
//   upload (3): u32 total, 32-byte SHA-256 of a request body of up to 65,540
//               bytes; put (4): u32 offset and up to 964 body bytes, in
//               order; then a run with no data runs cmd on the checked body;
//   abort (5):  ends the transfer of cmd.
// One transfer at a time per connection; the application wipes and frees
// the staging buffer when the transfer ends or the client hangs up.
// Refusals are the header's result: -16 another transfer runs, -203 no
// transfer of cmd (or its upload incomplete), -202 outside the announced
// length or above 65,540 bytes, -200 malformed, -5 digest mismatch, -12 no
// memory; outside factory mode the application answers -203 and stages
// nothing.

// Calls cmd (one of YK_TRANSFER_COMMANDS) with data through a factory
// transfer, as zarvofp_client_call calls a command: a body of more than 968
// bytes is uploaded in chunks with its digest first, and the whole reply is
// fetched. *out: cmd with bit 31 set, cmd's own result, its whole reply data
// (dlen = their length) and the log records of every exchange; when the
// application refuses a step, that code is the result, there are no data,
// and the transfer is abandoned (abort). 0, or -1 with *error when an
// exchange fails, a reply does not follow the framing, or cmd cannot travel
// this way.
int zarvofp_client_transfer(zarvofp_client_t* c, uint32_t cmd, const std::vector<uint8_t>& data,
                            zarvofp_reply_t* out, std::string* error, int timeout_ms = 5000);
