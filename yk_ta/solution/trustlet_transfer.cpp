// Collects a request body too large for one message, runs the command on it in a heap buffer and
// hands the reply back in chunks. The connection's slot holds one record, which either gathers an
// upload or holds a reply; running the command turns the first into the second. A long request
// goes upload, puts in order, then run; a short one travels with the run itself. Replies are
// written over the request's own buffer, so the handlers copy request bytes out before they reply.
#define LOG_TAG "zarvotech:ta:trans"
#include "yk_ta/solution/trustlet_transfer.h"

#include <algorithm>
#include <cstring>

#include "base/codec.h"
#include "base/util.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/util.h"

// The staging record: header room and data area in one block behind it.
struct yk_transfer_t {
  uint32_t cmd;
  bool upload;      // collecting a request body (else holding a reply)
  uint32_t total;   // the announced body length, or the reply length
  uint32_t staged;  // upload: body bytes so far
  int32_t result;   // download: the command's result
  uint8_t digest[SHA256_DIGEST_SIZE];
  // The header room comes first because the command runner expects its data 12 bytes into the
  // area.
  uint8_t area[YK_TRANSFER_HEADER_SIZE + YK_TRANSFER_STAGE_MAX];
  uint8_t* data() { return area + YK_TRANSFER_HEADER_SIZE; }
};

namespace {

const char* op_name(uint32_t op) {
  switch (op) {
    case YK_TRANSFER_OP_RUN: return "run";
    case YK_TRANSFER_OP_FETCH: return "fetch";
    case YK_TRANSFER_OP_UPLOAD: return "upload";
    case YK_TRANSFER_OP_PUT: return "put";
    case YK_TRANSFER_OP_ABORT: return "abort";
    default: return "?";
  }
}

// Needs a local named req and returns from the calling function. The log arguments are read here,
// so none may point into a record already released.
#define REFUSE(code, fmt, ...)                                                                     \
  do {                                                                                             \
    YK_LOGE("transfer %s of 0x%x refused (%s): " fmt, op_name(req.op), req.cmd, yk_strerror(code) \
                __VA_OPT__(, ) __VA_ARGS__);                                                       \
    return (code);                                                                                 \
  } while (0)

// A new transfer of cmd: a zeroed staging buffer, so no byte of an earlier
// one, and no byte the command leaves unwritten, can go out.
int begin(yk_transfer_t** slot, uint32_t cmd) {
  // Both callers come here with an empty slot; storing the new pointer over a live record would
  // lose it unwiped and unfreed.
  auto* t = static_cast<yk_transfer_t*>(yk_util_malloc(sizeof(yk_transfer_t)));
  if (t == nullptr) {
    YK_LOGE_CODE(YK_ERR_NO_MEMORY);
    return YK_ERR_NO_MEMORY;
  }
  std::memset(t, 0, sizeof *t);
  t->cmd = cmd;
  *slot = t;
  return 0;
}

// The reply: the head and, for runs and fetches, the chunk at offset of
// the staged reply. A download ends with the chunk that reaches its end.
void reply(yk_transfer_t** slot, const yk_transfer_request_t& req, uint32_t offset, uint32_t length, uint8_t* out,
           uint32_t* dlen) {
  yk_transfer_t* t = *slot;
  yk_transfer_reply_head_t head;
  head.op = req.op;
  head.cmd = req.cmd;
  if (t != nullptr) {
    head.total = t->total;
    // An upload reports how far it has got, which is where the next put must start.
    head.offset = t->upload ? t->staged : offset;
    head.result = t->upload ? 0 : t->result;
  }
  head.length = length;
  yk_transfer_reply_head_encode(head, out);
  if (t != nullptr && length != 0) std::memcpy(out + YK_TRANSFER_REPLY_HEAD, t->data() + offset, length);
  *dlen = static_cast<uint32_t>(YK_TRANSFER_REPLY_HEAD) + length;
  // The callers keep offset + length within total. A reply of 1000 bytes ends with the chunk at
  // 900 of 100 bytes, even if earlier parts were not fetched; an empty reply ends at once, as 0 +
  // 0 equals 0.
  if (t != nullptr && !t->upload && offset + length == t->total) yk_transfer_release(slot);
}

// Runs the command on the staging buffer, whose first arrived bytes are its
// request; its whole reply stays there, and the first chunk goes out.
int run_staged(yk_transfer_t** slot, const yk_transfer_request_t& req, uint32_t arrived, uint8_t* out,
               uint32_t* dlen) {
  yk_transfer_t* t = *slot;
  int result = 0;
  uint32_t n = 0;
  // A command that runs and fails is no refusal: its result is staged and travels in the reply
  // head, while this function returns 0.
  if (!yk_trustlet_run_command(t->cmd, t->area, arrived, YK_TRANSFER_STAGE_MAX, &result, &n)) {
    yk_transfer_release(slot);
    REFUSE(YK_ERR_BAD_PROTOCOL, "the command is not served.");
  }
  t->upload = false;
  t->total = n;
  t->staged = 0;
  t->result = result;
  YK_LOGD("0x%x staged %u reply bytes, result %d.", t->cmd, n, result);
  reply(slot, req, 0, std::min<uint32_t>(n, YK_TRANSFER_CHUNK_MAX), out, dlen);
  return 0;
}

int serve_run(yk_transfer_t** slot, const yk_transfer_request_t& req, uint8_t* out, uint32_t* dlen) {
  yk_transfer_t* t = *slot;
  // A staged reply blocks even a run of the same command until it is fetched to its end or
  // aborted.
  if (t != nullptr && (t->cmd != req.cmd || !t->upload)) {
    REFUSE(YK_ERR_BUSY, "the transfer of 0x%x has not ended.", t->cmd);
  }
  if (t == nullptr) {
    const int r = begin(slot, req.cmd);
    if (r != 0) return r;
    if (req.length != 0) std::memcpy((*slot)->data(), req.chunk, req.length);
    return run_staged(slot, req, req.length, out, dlen);
  }
  // The upload of this command: complete, unchanged, and nothing beside it.
  if (req.length != 0) REFUSE(YK_ERR_BAD_PARAMS, "request bytes beside the staged upload.");
  if (t->staged != t->total) REFUSE(YK_ERR_BAD_PROTOCOL, "%u of %u bytes staged.", t->staged, t->total);
  uint8_t digest[SHA256_DIGEST_SIZE];
  // Puts check only position and length; the content is checked once, over the whole body. A
  // mismatch costs the whole upload, which must start again.
  sha256(t->data(), t->total, digest);
  const bool same = yk_secure_compare(digest, t->digest, sizeof digest) == 0;
  if (!same) {
    yk_transfer_release(slot);
    REFUSE(YK_ERR_IO, "the staged bytes do not match their digest.");
  }
  return run_staged(slot, req, t->total, out, dlen);
}

int serve_fetch(yk_transfer_t** slot, const yk_transfer_request_t& req, uint8_t* out, uint32_t* dlen) {
  const yk_transfer_t* t = *slot;
  if (t == nullptr || t->cmd != req.cmd || t->upload) REFUSE(YK_ERR_BAD_PROTOCOL, "no reply of 0x%x is staged.", req.cmd);
  // Summed in 64 bits: 16 + 0xFFFFFFF8 would wrap to 8 in 32 bits and pass the check.
  const uint64_t end = static_cast<uint64_t>(req.offset) + req.length;
  if (req.offset >= t->total || end > t->total) {
    REFUSE(YK_ERR_OVERFLOW, "%u bytes at %u, the reply holds %u.", req.length, req.offset, t->total);
  }
  const uint32_t left = t->total - req.offset;
  // Length 0 asks for all that is left: with 1000 bytes staged and offset 400, that is 600.
  // Anything above one chunk is cut, and the head tells the length sent.
  const uint32_t n = std::min<uint32_t>(req.length != 0 ? req.length : left, YK_TRANSFER_CHUNK_MAX);
  reply(slot, req, req.offset, n, out, dlen);
  return 0;
}

int serve_upload(yk_transfer_t** slot, const yk_transfer_request_t& req, const yk_transfer_command_t& kind,
                 uint8_t* out, uint32_t* dlen) {
  if (*slot != nullptr) REFUSE(YK_ERR_BUSY, "the transfer of 0x%x has not ended.", (*slot)->cmd);
  if (!kind.upload) REFUSE(YK_ERR_BAD_PARAMS, "the command takes no request body.");
  if (req.length == 0) REFUSE(YK_ERR_BAD_PARAMS, "an empty body.");
  // Here length announces the whole body, of which nothing is staged yet; this bound keeps the
  // later puts inside the area.
  if (req.length > YK_TRANSFER_STAGE_MAX) {
    REFUSE(YK_ERR_OVERFLOW, "a body of %u bytes, the staging buffer holds %u.", req.length, YK_TRANSFER_STAGE_MAX);
  }
  const int r = begin(slot, req.cmd);
  if (r != 0) return r;
  yk_transfer_t* t = *slot;
  t->upload = true;
  t->total = req.length;
  std::memcpy(t->digest, req.digest, sizeof t->digest);
  reply(slot, req, 0, 0, out, dlen);
  return 0;
}

int serve_put(yk_transfer_t** slot, const yk_transfer_request_t& req, uint8_t* out, uint32_t* dlen) {
  yk_transfer_t* t = *slot;
  if (t == nullptr || t->cmd != req.cmd || !t->upload) REFUSE(YK_ERR_BAD_PROTOCOL, "no upload of 0x%x runs.", req.cmd);
  if (static_cast<uint64_t>(req.offset) + req.length > t->total) {
    REFUSE(YK_ERR_OVERFLOW, "%u bytes at %u, the body has %u.", req.length, req.offset, t->total);
  }
  // Chunks must join without gap or overlap, so that staged equal to total means the whole body
  // came. With 500 bytes staged, only offset 500 is taken.
  if (req.offset != t->staged) REFUSE(YK_ERR_BAD_PARAMS, "a chunk at %u, the staged bytes end at %u.", req.offset, t->staged);
  std::memcpy(t->data() + req.offset, req.chunk, req.length);
  t->staged += req.length;
  reply(slot, req, 0, 0, out, dlen);
  return 0;
}

int serve_abort(yk_transfer_t** slot, const yk_transfer_request_t& req, uint8_t* out, uint32_t* dlen) {
  // An abort with nothing running succeeds; one that names another command leaves the running
  // transfer alone.
  if (*slot != nullptr && (*slot)->cmd != req.cmd) {
    REFUSE(YK_ERR_BAD_PROTOCOL, "the transfer that runs is one of 0x%x.", (*slot)->cmd);
  }
  yk_transfer_release(slot);
  reply(slot, req, 0, 0, out, dlen);
  return 0;
}

}  // namespace

int yk_transfer_serve(yk_transfer_t** slot, uint8_t* data, uint32_t arrived, uint32_t* dlen) {
  *dlen = 0;
  yk_transfer_request_t req;
  if (yk_transfer_request_decode(data, arrived, &req) != 0) {
    REFUSE(YK_ERR_BAD_PARAMS, "a malformed request of %u bytes.", arrived);
  }
  const yk_transfer_command_t* kind = yk_transfer_command(req.cmd);
  if (kind == nullptr) REFUSE(YK_ERR_BAD_PARAMS, "the command cannot be transferred.");
  switch (req.op) {
    case YK_TRANSFER_OP_RUN: return serve_run(slot, req, data, dlen);
    case YK_TRANSFER_OP_FETCH: return serve_fetch(slot, req, data, dlen);
    case YK_TRANSFER_OP_UPLOAD: return serve_upload(slot, req, *kind, data, dlen);
    case YK_TRANSFER_OP_PUT: return serve_put(slot, req, data, dlen);
    default: return serve_abort(slot, req, data, dlen);
  }
}

void yk_transfer_release(yk_transfer_t** slot) {
  if (slot == nullptr || *slot == nullptr) return;
  // The wipe covers the whole record and must precede the free, after which the heap may hand the
  // same memory out again.
  yk_secure_wipe(*slot, sizeof(yk_transfer_t));
  yk_util_free(*slot);
  *slot = nullptr;
}
