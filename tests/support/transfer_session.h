// Factory transfers (0x4020) from the test side: request builders and one
// connection's context driven through zarvofp_dispatch_non_secure, so the
// connection's transfer lives from one request to the next.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/sha256.h"
#include "base/transfer.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/trustlet_transfer.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

namespace transfer_session {

using bytes = std::vector<uint8_t>;

// The i / 251 term breaks the 256-byte period that 7 * i alone would have, so chunks swapped or
// repeated at such a distance still differ. With seed 0, b[0] is 0 but b[256] is 1792 + 1, which
// is 1 as a byte.
inline bytes pattern(size_t n, uint8_t seed) {
  bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(seed + 7 * i + i / 251);
  return b;
}
// There is no bounds check: from + n must not exceed b.size().
inline bytes slice(const bytes& b, size_t from, size_t n) {
  return bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(from + n));
}
// Puts a 4-byte length before the body, so a 3-byte body gives 7 bytes. The length counts the body
// only, not itself.
inline bytes with_length(const bytes& body) {
  bytes b(4 + body.size());
  yk_put_le32(b.data(), static_cast<uint32_t>(body.size()));
  std::memcpy(b.data() + 4, body.data(), body.size());
  return b;
}

inline yk_transfer_request_t request(uint32_t op, uint32_t cmd, uint32_t offset = 0, uint32_t length = 0,
                              const uint8_t* chunk = nullptr) {
  yk_transfer_request_t r;
  r.op = op;
  r.cmd = cmd;
  r.offset = offset;
  r.length = length;
  // The request only borrows the chunk pointer, so the bytes behind it must outlive the call to
  // encode().
  r.chunk = chunk;
  return r;
}
inline yk_transfer_request_t run_req(uint32_t cmd, const bytes& inline_data = {}) {
  return request(YK_TRANSFER_OP_RUN, cmd, 0, static_cast<uint32_t>(inline_data.size()), inline_data.data());
}
inline yk_transfer_request_t fetch_req(uint32_t cmd, uint32_t offset, uint32_t length = 0) {
  return request(YK_TRANSFER_OP_FETCH, cmd, offset, length);
}
// Announces the size and SHA-256 of the whole body without carrying any of it; the bytes follow
// through put_req.
inline yk_transfer_request_t upload_req(uint32_t cmd, const bytes& body) {
  yk_transfer_request_t r = request(YK_TRANSFER_OP_UPLOAD, cmd, 0, static_cast<uint32_t>(body.size()));
  sha256(body.data(), body.size(), r.digest);
  return r;
}
// offset is both the position sent and the place in body where the chunk starts, so offset + n
// must stay within body.
inline yk_transfer_request_t put_req(uint32_t cmd, uint32_t offset, const bytes& body, size_t n) {
  return request(YK_TRANSFER_OP_PUT, cmd, offset, static_cast<uint32_t>(n), body.data() + offset);
}
inline bytes encode(const yk_transfer_request_t& r) {
  bytes b(YK_TRANSFER_DATA_AREA);
  // The encoder returns the length it used, and the buffer, first sized for the largest request,
  // shrinks to it.
  b.resize(yk_transfer_request_encode(r, b.data(), b.size()));
  return b;
}

// head and chunk are meaningful only after a transfer command with result 0 and a reply long
// enough for the head; otherwise chunk is empty.
struct answer {
  int result = 0;
  uint32_t dlen = 0;
  yk_transfer_reply_head_t head;
  bytes chunk;
};

// One connection: its message buffer and context, which keeps the transfer
// from one request to the next.
struct connection {
  bytes buf = bytes(4096, 0);
  zarvofp_ctx_t ctx{};
  // ctx points into this object's own buf, which is why copying is deleted below.
  connection() { ctx.msg_buf = buf.data(); }
  ~connection() { yk_transfer_release(&ctx.transfer); }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  answer send(uint32_t cmd, const bytes& data) {
    // Clearing the buffer keeps a previous reply from being read as part of this request or its
    // answer.
    std::fill(buf.begin(), buf.end(), 0);
    yk_put_le32(buf.data() + 36, cmd);
    yk_put_le32(buf.data() + 40, static_cast<uint32_t>(data.size()));
    // The copy stops at 976 bytes while the length field keeps the full size, so a test can
    // announce more data than the message holds.
    std::memcpy(buf.data() + 48, data.data(), std::min<size_t>(data.size(), 976));
    uint32_t reply_len = 0;
    EXPECT_EQ(zarvofp_dispatch_non_secure(&ctx, &reply_len), 0);
    answer a;
    a.result = static_cast<int32_t>(yk_get_le32(buf.data() + 44));
    a.dlen = yk_get_le32(buf.data() + 40);
    if (a.result == 0 && cmd == YK_CMD_TA_APK_TRANSFER && a.dlen >= YK_TRANSFER_REPLY_HEAD) {
      yk_transfer_reply_head_decode(buf.data() + 48, &a.head);
      // The chunk is whatever dlen leaves after the head; the check below holds it against the
      // length that the head itself states.
      a.chunk.assign(buf.begin() + 48 + YK_TRANSFER_REPLY_HEAD, buf.begin() + 48 + a.dlen);
      EXPECT_EQ(a.dlen, YK_TRANSFER_REPLY_HEAD + a.head.length);
    }
    return a;
  }
  // step() sends a well-formed request, while raw() lets a test send arbitrary bytes under the
  // same command.
  answer step(const yk_transfer_request_t& r) { return send(YK_CMD_TA_APK_TRANSFER, encode(r)); }
  answer raw(const bytes& data) { return send(YK_CMD_TA_APK_TRANSFER, data); }

  // The rest of a download of cmd from offset on, in chunks of at most len.
  bytes fetch_rest(uint32_t cmd, uint32_t offset, uint32_t total, uint32_t len = 0) {
    bytes out;
    while (offset < total) {
      const answer a = step(fetch_req(cmd, offset, len));
      EXPECT_EQ(a.result, 0);
      EXPECT_EQ(a.head.offset, offset);
      EXPECT_EQ(a.head.total, total);
      // The EXPECT checks do not stop the function, so this break does; an empty chunk would
      // otherwise leave offset unchanged and the loop endless.
      if (a.result != 0 || a.chunk.empty()) break;
      out.insert(out.end(), a.chunk.begin(), a.chunk.end());
      offset += a.head.length;
    }
    return out;
  }
  // Uploads body for cmd and runs it; the run's answer.
  answer upload_and_run(uint32_t cmd, const bytes& body) {
    // The order matters: announce size and digest, put the chunks in ascending order, then run. An
    // empty body goes from the announcement straight to the run.
    EXPECT_EQ(step(upload_req(cmd, body)).result, 0);
    for (size_t off = 0; off < body.size(); off += YK_TRANSFER_PUT_MAX) {
      const answer a = step(put_req(cmd, static_cast<uint32_t>(off), body, std::min(YK_TRANSFER_PUT_MAX, body.size() - off)));
      EXPECT_EQ(a.result, 0);
      // The reply is expected to give the end of the bytes received so far, which for the last,
      // possibly shorter, chunk is body.size().
      EXPECT_EQ(a.head.offset, std::min(off + YK_TRANSFER_PUT_MAX, body.size()));
    }
    return step(run_req(cmd));
  }
};

}  // namespace transfer_session
