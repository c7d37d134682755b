// The normal-world client of the application: connects to its port, frames
// requests in the message envelope, sends them in chunks and splits replies
// into the transfer header, the reply data and the application's log records.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/common/tee_spec.h"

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
