/*
 * Encodes and decodes the transfer header that carries commands and their data in pieces. Every
 * request opens with op and cmd, and op decides the rest: run and put carry data, fetch and upload
 * have one exact size, and abort adds nothing. Decoding copies no chunk data: chunk points into
 * the caller's buffer, which must outlive the request. Offsets, lengths and cmd come out as sent,
 * so their ranges are for the caller to check.
 */
#include "base/transfer.h"

#include <cstring>

#include "base/codec.h"
#include "base/util.h"

// The result points into the table and is not the caller's to free; null means that cmd is not
// listed.
const yk_transfer_command_t* yk_transfer_command(uint32_t cmd) {
  for (const yk_transfer_command_t& c : YK_TRANSFER_COMMANDS) {
    if (c.cmd == cmd) return &c;
  }
  return nullptr;
}

int yk_transfer_request_decode(const uint8_t* p, size_t n, yk_transfer_request_t* out) {
  *out = yk_transfer_request_t{};
  // Failures after this line can leave op and cmd filled in, so check the return value before
  // using out.
  if (p == nullptr || n < YK_TRANSFER_REQUEST_HEAD) return YK_ERR_BAD_PARAMS;
  yk_reader r(p, n);
  out->op = r.le32();
  out->cmd = r.le32();
  switch (out->op) {
    case YK_TRANSFER_OP_RUN:
      out->length = static_cast<uint32_t>(r.remaining());
      // A run may carry no data; chunk then stays null with length 0.
      if (out->length != 0) out->chunk = r.view(out->length);
      return 0;
    case YK_TRANSFER_OP_FETCH:
      if (n != YK_TRANSFER_FETCH_SIZE) return YK_ERR_BAD_PARAMS;
      out->offset = r.le32();
      out->length = r.le32();
      return 0;
    case YK_TRANSFER_OP_UPLOAD:
      // The exact size must cover the digest, because the copy below uses the view without a null
      // test.
      if (n != YK_TRANSFER_UPLOAD_SIZE) return YK_ERR_BAD_PARAMS;
      out->length = r.le32();
      std::memcpy(out->digest, r.view(SHA256_DIGEST_SIZE), SHA256_DIGEST_SIZE);
      return 0;
    case YK_TRANSFER_OP_PUT:
      if (n <= YK_TRANSFER_PUT_HEAD) return YK_ERR_BAD_PARAMS;  // a put carries bytes
      out->offset = r.le32();
      out->length = static_cast<uint32_t>(r.remaining());
      out->chunk = r.view(out->length);
      return 0;
    case YK_TRANSFER_OP_ABORT:
      return n == YK_TRANSFER_REQUEST_HEAD ? 0 : YK_ERR_BAD_PARAMS;
    default:
      return YK_ERR_BAD_PARAMS;
  }
}

size_t yk_transfer_request_encode(const yk_transfer_request_t& req, uint8_t* p, size_t room) {
  // The full size is worked out before the first write, so a request that does not fit leaves p
  // untouched.
  size_t n = YK_TRANSFER_REQUEST_HEAD;
  switch (req.op) {
    case YK_TRANSFER_OP_RUN: n += req.length; break;
    case YK_TRANSFER_OP_FETCH: n = YK_TRANSFER_FETCH_SIZE; break;
    case YK_TRANSFER_OP_UPLOAD: n = YK_TRANSFER_UPLOAD_SIZE; break;
    case YK_TRANSFER_OP_PUT: n = YK_TRANSFER_PUT_HEAD + static_cast<size_t>(req.length); break;
    case YK_TRANSFER_OP_ABORT: break;
    default: return 0;
  }
  const bool carries = req.op == YK_TRANSFER_OP_RUN || req.op == YK_TRANSFER_OP_PUT;
  // Zero is the only failure signal. A length without a chunk is refused here, before the writer
  // would copy from null.
  if (p == nullptr || n > room || (carries && req.length != 0 && req.chunk == nullptr)) return 0;
  yk_writer w(p, room);
  w.le32(req.op);
  w.le32(req.cmd);
  switch (req.op) {
    case YK_TRANSFER_OP_RUN: w.bytes(req.chunk, req.length); break;
    case YK_TRANSFER_OP_FETCH:
      w.le32(req.offset);
      w.le32(req.length);
      break;
    case YK_TRANSFER_OP_UPLOAD:
      w.le32(req.length);
      w.bytes(req.digest, SHA256_DIGEST_SIZE);
      break;
    case YK_TRANSFER_OP_PUT:
      w.le32(req.offset);
      w.bytes(req.chunk, req.length);
      break;
    default: break;
  }
  return w.failed() ? 0 : n;
}

void yk_transfer_reply_head_encode(const yk_transfer_reply_head_t& head, uint8_t* p) {
  yk_writer w(p, YK_TRANSFER_REPLY_HEAD);
  w.le32(head.op);
  w.le32(head.cmd);
  w.les32(head.result);
  w.le32(head.total);
  w.le32(head.offset);
  w.le32(head.length);
}

// No length is passed in, so the caller must already hold YK_TRANSFER_REPLY_HEAD bytes at p. The
// order of reads has to match the encoder above.
void yk_transfer_reply_head_decode(const uint8_t* p, yk_transfer_reply_head_t* head) {
  yk_reader r(p, YK_TRANSFER_REPLY_HEAD);
  head->op = r.le32();
  head->cmd = r.le32();
  head->result = r.les32();
  head->total = r.le32();
  head->offset = r.le32();
  head->length = r.le32();
}
