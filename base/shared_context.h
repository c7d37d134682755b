// The shared context: the 544-byte event block of command 0x1013, which the
// application fills in place and the normal-world client reads back.
//
// Exchanged in place: the reply is the block as the command left it, so
// every byte a command does not write goes back as the client sent it. All
// words little-endian. Offsets:
//   0 state   4 event   8 msg_type   12 gid (the gesture code in navigation)
//   16 fid   20 status   24 quality   28 area   32 condition (low bytes
//   written)   36 samples_or_score   40 token (69 bytes)   109-111 not written
//   112 auth_msg_flag   116-119 not written   120 statistics (408 bytes)
//   528 dump.rescan_times   532 dump.selected_idx (low byte written)
//   536 dump.fingerprint_image   540-543 not written
// A dump may follow the block at 544 (format 8): per record u32 width,
// u32 height, then width x height image bytes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/hw_auth_token.h"

inline constexpr size_t YK_SHARED_CONTEXT_SIZE = 544;
inline constexpr size_t YK_SHARED_TOKEN_OFFSET = 40;
inline constexpr size_t YK_SHARED_AUTH_MSG_FLAG_OFFSET = 112;
inline constexpr size_t YK_SHARED_STATISTICS_OFFSET = 120;
inline constexpr size_t YK_SHARED_STATISTICS_SIZE = 408;
// The diagnosis words: rescan_times, selected_idx, fingerprint_image, spare.
// The application clears the client's values there before the event runs
// and writes counts and an offset, never an address.
inline constexpr size_t YK_SHARED_DUMP_OFFSET = 528;
inline constexpr size_t YK_SHARED_DUMP_SIZE = 16;
inline constexpr size_t YK_DUMP_RECORD_HEAD_SIZE = 8;  // u32 width, u32 height

// msg_type values.
enum : uint32_t {
  YK_MSG_TYPE_NONE = 0,
  YK_MSG_TYPE_ENROLL = 1,        // an enrollment step
  YK_MSG_TYPE_AUTHENTICATE = 2,  // an authentication step
  YK_MSG_TYPE_NAVIGATION = 3,    // gid holds a gesture code
};
// status values beside the configured status codes.
enum : uint32_t {
  YK_SHARED_STATUS_ACCEPTED = 0,
  YK_SHARED_STATUS_NOT_EVALUATED = 2,
};
// samples_or_score of a match.
inline constexpr uint32_t YK_SHARED_MATCH_SCORE = 100;

struct yk_trustlet_shared_dump_t {
  uint32_t rescan_times;       // images captured beyond the first
  uint32_t selected_idx;       // low byte: the library's rescan image count (255: none)
  uint32_t fingerprint_image;  // offset of the first dump record (544), 0 when none follows
};

struct yk_trustlet_shared_context_t {
  uint32_t state;             // the operation at the end of the command
  uint32_t event;             // this command's event code
  uint32_t msg_type;
  uint32_t gid;               // group id; the gesture code in a navigation message
  uint32_t fid;               // finger enrolled / matched (0 none)
  uint32_t status;            // 0 accepted, 2 not evaluated, else a configured status code
  uint32_t quality;           // only the low bytes of these three are written
  uint32_t area;
  uint32_t condition;
  uint32_t samples_or_score;  // enrollment: samples remaining; authentication: 100 on a match, else 0
  uint8_t token[HW_AUTH_TOKEN_SIZE];  // the signed token of a match
  uint32_t auth_msg_flag;
  uint8_t statistics[YK_SHARED_STATISTICS_SIZE];
  yk_trustlet_shared_dump_t dump;
};

// Reads the 544 bytes at in into ctx (every field, as sent). Both must not
// be null.
void yk_trustlet_shared_context_decode(const uint8_t* in, yk_trustlet_shared_context_t* ctx);
// Writes ctx's fields into the 544 bytes at out; the bytes between fields
// are not touched. Both must not be null.
void yk_trustlet_shared_context_encode(const yk_trustlet_shared_context_t* ctx, uint8_t* out);
