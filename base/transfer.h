// Factory transfers: the framing of command 0x4020, which moves a factory
// command's request or reply through a staging buffer of the connection in
// chunks when it does not fit the 976-byte data area (images, raw data,
// templates, the match diagnosis text, the image dump of an event). The
// commands themselves keep their own request and reply layouts: a transfer
// only carries those bytes. Served in factory mode only.
//
// Request data of 0x4020 (little-endian):
//   0  u32 op    YK_TRANSFER_OP_*
//   4  u32 cmd   the command whose bytes travel (YK_TRANSFER_COMMANDS)
//   then, by op:
//   run     8.. the command's request data (none when an upload of cmd is
//               staged and complete: the command then runs on it)
//   fetch   8 u32 offset into the staged reply, 12 u32 length (0: as much as
//               fits one reply)
//   upload  8 u32 total length of the request body, 12 SHA-256 of the body
//   put     8 u32 offset (where the staged bytes end), 12.. the chunk
//   abort   nothing: ends the transfer of cmd, if one runs
//
// Reply data (when the header's result is 0; a refusal carries none):
//   0  u32 op, 4 u32 cmd (as asked)
//   8  i32 result    run / fetch: the command's own result; 0 otherwise
//   12 u32 total     run / fetch: the command's whole reply length;
//                    upload / put: the announced body length
//   16 u32 offset    run / fetch: where the chunk starts; upload / put: the
//                    body bytes staged so far
//   20 u32 length    bytes of the chunk behind this head
//   24 ..            the chunk (run / fetch)
//
// A run stages the command's whole reply and carries its first chunk; the
// client fetches the rest by offset, and the chunk that reaches the end ends
// the transfer. An upload ends with the run of its command. Refusals (the
// header's result; nothing changes but where said): -16 another transfer
// runs; -203 no transfer of cmd runs (a step names another command than the
// staged one), its upload is not complete, or cmd is not served (the run's
// transfer ends); -202 a chunk outside the announced length, a body larger
// than the staging buffer; -200 an unknown op, a malformed request, a put
// that does not continue where the staged bytes end, request bytes beside a
// staged upload, a command that cannot travel this way; -5 the staged body
// does not match its digest (the transfer ends); -12 no staging buffer can
// be had.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/sha256.h"

inline constexpr uint32_t YK_CMD_TA_APK_TRANSFER = 0x4020;

enum : uint32_t {
  YK_TRANSFER_OP_RUN = 1,
  YK_TRANSFER_OP_FETCH = 2,
  YK_TRANSFER_OP_UPLOAD = 3,
  YK_TRANSFER_OP_PUT = 4,
  YK_TRANSFER_OP_ABORT = 5,
};

inline constexpr size_t YK_TRANSFER_DATA_AREA = 976;     // the dispatcher's data area
inline constexpr size_t YK_TRANSFER_REQUEST_HEAD = 8;    // op, cmd
inline constexpr size_t YK_TRANSFER_FETCH_SIZE = 16;     // op, cmd, offset, length
inline constexpr size_t YK_TRANSFER_UPLOAD_SIZE = 12 + SHA256_DIGEST_SIZE;  // op, cmd, total, digest
inline constexpr size_t YK_TRANSFER_PUT_HEAD = 12;       // op, cmd, offset
inline constexpr size_t YK_TRANSFER_REPLY_HEAD = 24;
// The most a request or a reply carries of the command's bytes.
inline constexpr size_t YK_TRANSFER_RUN_MAX = YK_TRANSFER_DATA_AREA - YK_TRANSFER_REQUEST_HEAD;  // 968
inline constexpr size_t YK_TRANSFER_PUT_MAX = YK_TRANSFER_DATA_AREA - YK_TRANSFER_PUT_HEAD;      // 964
inline constexpr size_t YK_TRANSFER_CHUNK_MAX = YK_TRANSFER_DATA_AREA - YK_TRANSFER_REPLY_HEAD;  // 952

// The staging buffer of a connection: the largest body a factory command
// moves is a template the library takes (at most 65,535 bytes) behind its
// u32 length; every image (7,840 bytes at most), raw data (15,682), image
// and template (4 + image + template) and the 1,536-byte text fit too.
inline constexpr uint32_t YK_TRANSFER_STAGE_MAX = 65540;
static_assert(YK_TRANSFER_STAGE_MAX >= 4 + 0xFFFF);

// The commands whose bytes may travel this way, and which of them take an
// uploaded request body (the others only stage their reply).
struct yk_transfer_command_t {
  uint32_t cmd;
  bool upload;
};
inline constexpr yk_transfer_command_t YK_TRANSFER_COMMANDS[] = {
    {0x1013, false},  // the event block and its image dump
    {0x4004, false},  // image
    {0x4006, true},   // quality and area of a supplied image
    {0x400c, true},   // enroll by image
    {0x400d, true},   // identify by image
    {0x400e, false},  // image and template
    {0x400f, true},   // enroll by template
    {0x4010, true},   // identify by template
    {0x401f, false},  // raw data
    {0x5104, false},  // match diagnosis text
};
// The entry of cmd, or null.
const yk_transfer_command_t* yk_transfer_command(uint32_t cmd);

// A request of 0x4020 in host form. chunk points into the decoded bytes
// (run: the inline request data, put: the chunk); null when there are none.
struct yk_transfer_request_t {
  uint32_t op = 0;
  uint32_t cmd = 0;
  uint32_t offset = 0;  // fetch, put
  uint32_t length = 0;  // fetch: asked length; upload: total; run, put: chunk bytes
  uint8_t digest[SHA256_DIGEST_SIZE] = {};  // upload
  const uint8_t* chunk = nullptr;
};

// Reads a request of n bytes at p. 0, or -200 when n is too short for the
// op's fields, an op without request bytes carries some, or the op is unknown.
int yk_transfer_request_decode(const uint8_t* p, size_t n, yk_transfer_request_t* out);
// Writes req (and its chunk for run and put) at p, which has room bytes.
// The bytes written, or 0 when they do not fit or the op is unknown.
size_t yk_transfer_request_encode(const yk_transfer_request_t& req, uint8_t* p, size_t room);

struct yk_transfer_reply_head_t {
  uint32_t op = 0;
  uint32_t cmd = 0;
  int32_t result = 0;
  uint32_t total = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
};
// The 24 head bytes at p (the caller has them).
void yk_transfer_reply_head_encode(const yk_transfer_reply_head_t& head, uint8_t* p);
void yk_transfer_reply_head_decode(const uint8_t* p, yk_transfer_reply_head_t* head);
