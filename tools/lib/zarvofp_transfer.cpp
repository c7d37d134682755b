// The client side of factory transfers (command 0x4020): upload in chunks,
// run, fetch the reply in chunks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "base/transfer.h"
#include "tools/lib/zarvofp_client.h"

namespace {

// Carries one command and its reply across several exchanges when they may not fit a single one.
// step() does one exchange and sorts the outcome into accepted, refused or failed.
// zarvofp_client_transfer() chains such steps: a payload above the run limit is announced and put
// in chunks first, then the command runs, then the rest of the reply is fetched until the
// announced total is in. Log records gather in the caller's reply, while one head and one chunk
// buffer are overwritten by each accepted step. A refusal is followed by an abort; a failed
// exchange or malformed reply ends the transfer without one.
std::string hex(uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%x", v);
  return buf;
}

// One exchange of a transfer. Its log records join *out's. 0 with *head and
// *chunk when the application accepted the step; 1 with out->result set
// when it refused it; -1 with *error.
int step(zarvofp_client_t* c, const yk_transfer_request_t& req, zarvofp_reply_t* out, yk_transfer_reply_head_t* head,
         std::vector<uint8_t>* chunk, std::string* error, int timeout_ms) {
  std::vector<uint8_t> bytes(YK_TRANSFER_DATA_AREA);
  const size_t n = yk_transfer_request_encode(req, bytes.data(), bytes.size());
  if (n == 0) {
    *error = "a transfer request that does not fit the data area";
    return -1;
  }
  bytes.resize(n);
  zarvofp_reply_t r;
  if (zarvofp_client_call(c, YK_CMD_TA_APK_TRANSFER, bytes, &r, error, timeout_ms) != 0) return -1;
  out->logs.insert(out->logs.end(), r.logs.begin(), r.logs.end());
  out->total = r.total;
  // Tested before the size check, so a refusal needs no reply head.
  if (r.result != 0) {
    out->result = r.result;
    return 1;
  }
  if (r.data.size() < YK_TRANSFER_REPLY_HEAD) {
    *error = "a transfer reply of " + std::to_string(r.data.size()) + " bytes";
    return -1;
  }
  yk_transfer_reply_head_decode(r.data.data(), head);
  // The reply must echo op and command and have the exact size: with length 100, only the head
  // plus 100 bytes pass. The caller's range checks on head.length therefore hold for the chunk
  // too.
  if (head->op != req.op || head->cmd != req.cmd || r.data.size() != YK_TRANSFER_REPLY_HEAD + head->length) {
    *error = "a transfer reply for op " + std::to_string(head->op) + " of " + hex(head->cmd) + " with " +
             std::to_string(head->length) + " chunk bytes in " + std::to_string(r.data.size());
    return -1;
  }
  chunk->assign(r.data.begin() + YK_TRANSFER_REPLY_HEAD, r.data.end());
  return 0;
}

}  // namespace

int zarvofp_client_transfer(zarvofp_client_t* c, uint32_t cmd, const std::vector<uint8_t>& data,
                            zarvofp_reply_t* out, std::string* error, int timeout_ms) {
  *out = zarvofp_reply_t{};
  out->cmd = cmd | ZARVOFP_REPLY_FLAG;
  if (yk_transfer_command(cmd) == nullptr) {
    *error = hex(cmd) + " does not travel in factory transfers";
    return -1;
  }
  yk_transfer_reply_head_t head;
  std::vector<uint8_t> chunk;
  yk_transfer_request_t abort;
  abort.op = YK_TRANSFER_OP_ABORT;
  abort.cmd = cmd;
  // A refused step leaves the application's transfer as it was: end it.
  auto refused = [&] {
    zarvofp_reply_t ignored;
    std::string ignored_error;
    const int32_t code = out->result;
    step(c, abort, &ignored, &head, &chunk, &ignored_error, timeout_ms);
    out->logs.insert(out->logs.end(), ignored.logs.begin(), ignored.logs.end());
    out->result = code;
    return 0;
  };

  yk_transfer_request_t run;
  run.op = YK_TRANSFER_OP_RUN;
  run.cmd = cmd;
  if (data.size() > YK_TRANSFER_RUN_MAX) {
    yk_transfer_request_t up;
    up.op = YK_TRANSFER_OP_UPLOAD;
    up.cmd = cmd;
    // Clamped because a plain cast would wrap: 2^32 + 5 bytes would be announced as 5.
    up.length = static_cast<uint32_t>(std::min<size_t>(data.size(), UINT32_MAX));
    sha256(data.data(), data.size(), up.digest);
    int r = step(c, up, out, &head, &chunk, error, timeout_ms);
    if (r != 0) return r < 0 ? -1 : refused();
    for (size_t off = 0; off < data.size(); off += YK_TRANSFER_PUT_MAX) {
      yk_transfer_request_t put;
      put.op = YK_TRANSFER_OP_PUT;
      put.cmd = cmd;
      put.offset = static_cast<uint32_t>(off);
      // The last chunk is the remainder: a payload of two full chunks and 10 bytes ends with a put
      // of 10.
      put.length = static_cast<uint32_t>(std::min(YK_TRANSFER_PUT_MAX, data.size() - off));
      put.chunk = data.data() + off;
      r = step(c, put, out, &head, &chunk, error, timeout_ms);
      if (r != 0) return r < 0 ? -1 : refused();
    }
  } else {
    run.length = static_cast<uint32_t>(data.size());
    run.chunk = data.data();
  }
  int r = step(c, run, out, &head, &chunk, error, timeout_ms);
  if (r != 0) return r < 0 ? -1 : refused();
  // Copied, like the result below, because each fetch overwrites head.
  const uint32_t total = head.total;
  if (head.offset != 0 || head.length > total || total > YK_TRANSFER_STAGE_MAX) {
    *error = "a run reply with " + std::to_string(head.length) + " bytes at " + std::to_string(head.offset) + " of " +
             std::to_string(total);
    return -1;
  }
  const int32_t result = head.result;
  std::vector<uint8_t> whole = chunk;
  // Skipped when the run reply already held everything. With a total of 5000 and chunks of 2000,
  // fetches go out for offsets 2000 and 4000.
  while (whole.size() < total) {
    yk_transfer_request_t fetch;
    fetch.op = YK_TRANSFER_OP_FETCH;
    fetch.cmd = cmd;
    fetch.offset = static_cast<uint32_t>(whole.size());
    r = step(c, fetch, out, &head, &chunk, error, timeout_ms);
    if (r != 0) return r < 0 ? -1 : refused();
    // An empty chunk would keep this loop going forever. The subtraction cannot wrap, since the
    // loop condition keeps the offset below total.
    if (head.offset != fetch.offset || head.total != total || head.length == 0 ||
        head.length > total - fetch.offset) {
      *error = "a fetch reply with " + std::to_string(head.length) + " bytes at " + std::to_string(head.offset) +
               " of " + std::to_string(head.total) + " for offset " + std::to_string(fetch.offset);
      return -1;
    }
    whole.insert(whole.end(), chunk.begin(), chunk.end());
  }
  out->result = result;
  out->dlen = total;
  out->data = std::move(whole);
  return 0;
}
