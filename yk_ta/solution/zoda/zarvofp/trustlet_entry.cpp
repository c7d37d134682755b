// Serves clients of one port by turning channel messages into requests and sending back replies.
// zarvofp_ta_main waits for events and hands them to dispatch_event, which calls the handler
// record behind the handle's cookie: a static one for the port, one inside the context for a
// channel. A channel message is reassembled in the context's buffer, dispatched and answered from
// that same buffer, so a request is finished before the next event is taken. A failed request ends
// its channel, while the loop goes on until wait_any itself fails.
#define LOG_TAG "zarvotech:ta:entry"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/codec.h"
#include "base/common/tee_spec.h"
#include "base/util.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/trustlet_transfer.h"
#include "yk_ta/solution/zoda/util.h"

// Shared by the whole program, with each slot holding a terminated string from start-up on.
char g_versions[YK_VERSION_COUNT][YK_VERSION_SIZE];

// First of the program's static constructors: the chip drivers write their
// version into these slots later.
__attribute__((constructor(101))) void __yk_version_init__() {
  for (auto& v : g_versions) std::snprintf(v, sizeof v, "%s", "unknown");
}

namespace {

// Static because the port's cookie keeps pointing to it for as long as the port is open.
zarvofp_handler_t g_port_handler = {zarvofp_port_handler, nullptr};

// Request and reply bytes may hold tokens and templates: wipe before release
// in a way the compiler keeps.
void wipe(void* p, size_t n) {
  // The volatile writes count as side effects. A plain memset just before a free could be dropped
  // as a dead store.
  volatile uint8_t* b = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) b[i] = 0;
}

// Reassembles one envelope in the context's buffer. 0, -203 for an envelope
// that overshoots its length or stalls, 1 for every other failure.
int receive_ca_message(zarvofp_ctx_t* ctx) {
// Logs the code and returns from the enclosing function, so every use is an exit. The do-while
// makes it a single statement that fits an unbraced if.
#define RECEIVE_FAIL(code)   \
  do {                       \
    YK_LOGE_CODE(code);      \
    return (code);           \
  } while (0)
  uint8_t* buf = ctx->msg_buf;
  int retries = ZARVOFP_RECV_RETRIES;

  int n = get_zoda_msg(ctx->chan, buf, ZARVOFP_MSG_BUF_SIZE);
  if (n < 0) RECEIVE_FAIL(YK_TRANSPORT_FAILURE);
  if (n == 0) {
    --retries;
    yk_util_msleep(ZARVOFP_RECV_RETRY_MS);
  }
  size_t got = static_cast<size_t>(n);
  // The first message alone must hold 48 bytes, so that the tag and the length are in the buffer
  // before they are read. Later pieces may be shorter.
  if (got < ZARVOFP_MIN_REQUEST) RECEIVE_FAIL(YK_TRANSPORT_FAILURE);
  if (match_zoda_message_magic(buf, got) != 1) RECEIVE_FAIL(YK_TRANSPORT_FAILURE);
  const uint32_t total = yk_get_le32(buf + YK_ZODA_LENGTH_OFFSET);
  // This bound keeps the loop within the buffer: it reads on only while got is below total, so the
  // room passed is at least one byte.
  if (total > ZARVOFP_MSG_BUF_SIZE) RECEIVE_FAIL(YK_TRANSPORT_FAILURE);

  for (;;) {
    // With total 100 and pieces of 60 and 40 bytes, got goes 60, 100 and the envelope is complete.
    // With pieces of 60 and 48 it reaches 108, which is a protocol error, not the start of a next
    // request.
    if (got == total) return 0;
    if (got > total) RECEIVE_FAIL(YK_ERR_BAD_PROTOCOL);
    n = get_zoda_msg(ctx->chan, buf + got, ZARVOFP_MSG_BUF_SIZE - got);
    if (n < 0) RECEIVE_FAIL(YK_TRANSPORT_FAILURE);
    if (n == 0) {
      // The budget covers the whole envelope and is not refilled when a piece arrives. After a
      // first piece, the 32nd empty read gives up, about 96 ms of sleeping in total, during which
      // no other channel is served.
      --retries;
      yk_util_msleep(ZARVOFP_RECV_RETRY_MS);
      if (retries <= 0) RECEIVE_FAIL(YK_ERR_BAD_PROTOCOL);
      continue;
    }
    got += static_cast<size_t>(n);
  }
#undef RECEIVE_FAIL
}

// Sends the reply in place: reply_len bytes from the header on, behind the
// tag and the total length. 0, 1, or -201 without memory.
int send_ca_response(zarvofp_ctx_t* ctx, uint32_t reply_len) {
  uint8_t* buf = ctx->msg_buf;
  // Summed in 64 bits so that a reply_len near the 32-bit limit cannot wrap to a small total and
  // pass the size check below.
  const uint64_t total = static_cast<uint64_t>(reply_len) + YK_ZODA_ENVELOPE_HEAD;
  yk_put_le32(buf + YK_ZODA_LENGTH_OFFSET, static_cast<uint32_t>(total));
  if (total > ZARVOFP_MSG_BUF_SIZE) {
    YK_LOGE_CODE(YK_TRANSPORT_FAILURE);
    return YK_TRANSPORT_FAILURE;
  }
  if (set_zoda_message_magic(buf, YK_ZODA_MAGIC_SIZE) != 0) return YK_TRANSPORT_FAILURE;

  for (size_t off = 0; off < total;) {
    // total is at most the buffer size here, so one pass sends the whole reply as a single
    // message.
    const size_t piece = std::min<size_t>(ZARVOFP_MSG_BUF_SIZE, total - off);
    uint8_t* copy = static_cast<uint8_t*>(yk_util_malloc(piece));
    if (copy == nullptr) {
      YK_LOGE_CODE(YK_ERR_NULL_POINTER);
      return YK_ERR_NULL_POINTER;
    }
    std::memcpy(copy, buf + off, piece);
    trusty::iovec_t iov = {copy, piece};
    trusty::ipc_msg msg = {1, &iov, 0, nullptr};
    const int r = trusty::send_msg(ctx->chan, &msg);
    // Wiped and freed before the result is checked, so a failed send leaves no copy behind either.
    wipe(copy, piece);
    yk_util_free(copy);
    if (r < 0) {
      YK_LOGE_CODE(YK_TRANSPORT_FAILURE);
      return YK_TRANSPORT_FAILURE;
    }
    off += piece;
  }
  return 0;
}

// One request: reassemble, dispatch, reply.
int handle_msg(zarvofp_ctx_t* ctx) {
  int r = receive_ca_message(ctx);
  if (r != 0) {
    YK_LOGE_CODE(r);
    return r;
  }
  uint32_t reply_len = 0;
  // Only a negative result counts as failure; zero and positive results both lead to a reply. On
  // failure nothing is sent and the caller closes the channel.
  if (ctx->dispatch == nullptr || ctx->dispatch(ctx, &reply_len) < 0) {
    YK_LOGE_CODE(YK_TRANSPORT_FAILURE);
    return YK_TRANSPORT_FAILURE;
  }
  return send_ca_response(ctx, reply_len);
}

}  // namespace

int get_zoda_msg(trusty::handle_t chan, uint8_t* dst, size_t room) {
  trusty::ipc_msg_info info = {0, 0};
  const int r = trusty::get_msg(chan, &info);
  if (r == trusty::ERR_NO_MSG) return 0;
  if (r != 0 || info.len > room) {
    YK_LOGE_CODE(YK_TRANSPORT_FAILURE);
    return YK_ERR_INTERNAL;
  }
  // The extra byte keeps the allocation non-empty for a message of length 0, which is then
  // reported as 0, just like no message waiting.
  const size_t scratch_len = static_cast<size_t>(info.len) + 1;
  uint8_t* scratch = static_cast<uint8_t*>(yk_util_malloc(scratch_len));
  if (scratch == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  std::memset(scratch, 0, scratch_len);
  trusty::iovec_t iov = {scratch, info.len};
  trusty::ipc_msg msg = {1, &iov, 0, nullptr};
  const int read = trusty::read_msg(chan, info.id, 0, &msg);
  // Retired even when the read failed, so the message does not stay queued. dst is written only
  // after both calls succeed.
  const int put = trusty::put_msg(chan, info.id);
  int result;
  // A short read is as good as a failed one: the envelope would be torn.
  if (read < 0 || static_cast<uint32_t>(read) != info.len || put != 0) {
    YK_LOGE("failed to read_msg(%d) or put_msg(%d) for chan (%d).", read, put, chan);
    result = YK_ERR_INTERNAL;
  } else {
    if (info.len != 0) std::memcpy(dst, scratch, info.len);
    result = static_cast<int>(info.len);
  }
  wipe(scratch, scratch_len);
  yk_util_free(scratch);
  return result;
}

zarvofp_ctx_t* zarvofp_ctx_open(trusty::handle_t chan, const trusty::uuid_t* peer) {
  // The memory is raw, so every field has to be assigned below; a new field needs its own line
  // here.
  auto* ctx = static_cast<zarvofp_ctx_t*>(yk_util_malloc(sizeof(zarvofp_ctx_t)));
  if (ctx == nullptr) {
    trusty::close(chan);
    YK_LOGE("%s.", yk_strerror(YK_ERR_NO_MEMORY));
    return nullptr;
  }
  // The address of this member becomes the channel's cookie, so the context must stay at this
  // address until the channel is closed.
  ctx->handler = {zarvofp_chan_handler, ctx};
  if (peer != nullptr) {
    ctx->uuid = *peer;
  } else {
    std::memset(ctx->uuid.bytes, 0, sizeof ctx->uuid.bytes);
  }
  ctx->chan = chan;
  ctx->dispatch = zarvofp_dispatch_non_secure;
  ctx->transfer = nullptr;
  ctx->msg_buf = static_cast<uint8_t*>(yk_util_malloc(ZARVOFP_MSG_BUF_SIZE));
  if (ctx->msg_buf == nullptr) {
    YK_LOGE("%s.", yk_strerror(YK_ERR_NO_MEMORY));
    yk_util_free(ctx);
    trusty::close(chan);
    return nullptr;
  }
  std::memset(ctx->msg_buf, 0, ZARVOFP_MSG_BUF_SIZE);
  yk_trustlet_opened_cb();
  return ctx;
}

void zarvofp_ctx_close(zarvofp_ctx_t* ctx) {
  // Runs for a null context too, whereas the opened callback runs only once a context is complete.
  yk_trustlet_closed_cb();
  if (ctx != nullptr) {
    // Closed before the context is freed, because the channel's cookie points into that memory.
    trusty::close(ctx->chan);
    yk_transfer_release(&ctx->transfer);
    if (ctx->msg_buf != nullptr) {
      wipe(ctx->msg_buf, ZARVOFP_MSG_BUF_SIZE);
      yk_util_free(ctx->msg_buf);
    }
    yk_util_free(ctx);
  }
  yk_log_free(g_log_context.buffer);
}

void zarvofp_chan_handler(const trusty::uevent* ev, void* priv) {
  auto* ctx = static_cast<zarvofp_ctx_t*>(priv);
  if (ctx == nullptr) {
    YK_LOGE("no context on channel %d.", ev->handle);
    trusty::close(ev->handle);
    return;
  }
  // Readiness signals a connection waiting on a port, so on a channel it is handled as an error.
  // Such an event is only logged, and message bits that come with it are not served.
  if (ev->event & (trusty::IPC_HANDLE_POLL_READY | trusty::IPC_HANDLE_POLL_ERROR)) {
    YK_LOGE("error event (0x%x) for chan (%d).", ev->event, ev->handle);
    return;
  }
  // Tested before the hang-up, so a last request that arrives in the same event as the hang-up is
  // still handled.
  if (ev->event & trusty::IPC_HANDLE_POLL_MSG) {
    const int r = handle_msg(ctx);
    if (r != 0) {
      YK_LOGE("failed (%d) to handle event on channel %d.", r, ev->handle);
      zarvofp_ctx_close(ctx);
      // The context is gone here; going on to the hang-up test could close it a second time.
      return;
    }
  }
  if (ev->event & trusty::IPC_HANDLE_POLL_HUP) {
    zarvofp_ctx_close(ctx);
    YK_LOGE("closed by peer.");
  }
}

void zarvofp_port_handler(const trusty::uevent* ev, void* priv) {
  (void)priv;
  constexpr uint32_t kNotReady = trusty::IPC_HANDLE_POLL_ERROR | trusty::IPC_HANDLE_POLL_HUP |
                                 trusty::IPC_HANDLE_POLL_MSG | trusty::IPC_HANDLE_POLL_SEND_UNBLOCKED;
  // Tested before readiness, so an event with both readiness and one of these bits accepts
  // nothing.
  if (ev->event & kNotReady) {
    YK_LOGE("error event (0x%x) for port (%d).", ev->event, ev->handle);
    return;
  }
  if ((ev->event & trusty::IPC_HANDLE_POLL_READY) == 0) return;
  trusty::uuid_t peer;
  const int chan = trusty::accept(ev->handle, &peer);
  if (chan < 0) {
    YK_LOGE("failed (%d) to accept on port %d.", chan, ev->handle);
    return;
  }
  zarvofp_ctx_t* ctx = zarvofp_ctx_open(chan, &peer);
  // zarvofp_ctx_open has already closed chan on this path; closing it again here could hit a
  // reused handle.
  if (ctx == nullptr) {
    YK_LOGE("failed to allocate context on chan %d.", chan);
    return;
  }
  // Without the cookie, dispatch_event would find no handler for the channel and close it at its
  // first event.
  const int r = trusty::set_cookie(chan, &ctx->handler);
  if (r < 0) {
    YK_LOGE("failed (%d) to set_cookie on chan %d.", r, chan);
    zarvofp_ctx_close(ctx);
  }
}

int dispatch_event(const trusty::uevent* ev) {
  if (ev == nullptr) return -1;
  if (ev->event == 0) {
    YK_LOGE("got an empty event");
    return -1;
  }
  const auto* handler = static_cast<const zarvofp_handler_t*>(ev->cookie);
  if (handler == nullptr || handler->proc == nullptr) {
    YK_LOGE("no handler for event (0x%x) with handle %d", ev->event, ev->handle);
    trusty::close(ev->handle);
    return 0;
  }
  // The call may free the context that contains this record, so handler must not be touched
  // afterwards.
  handler->proc(ev, handler->priv);
  return 0;
}

int ta_ipc_init() {
  const int port = trusty::port_create(ZARVOFP_PORT, 1, ZARVOFP_MSG_BUF_SIZE, trusty::IPC_PORT_ALLOW_NS_CONNECT);
  if (port < 0) {
    YK_LOGE("port_create(%s, ..) = %d.", ZARVOFP_PORT, port);
    return port;
  }
  const int r = trusty::set_cookie(port, &g_port_handler);
  if (r != 0) {
    YK_LOGE("set_cookie(%d, ..) = %d.", port, r);
    trusty::close(port);
    // Callers detect failure by a negative value, so a positive code is replaced: 5 would
    // otherwise pass for a port handle.
    return r < 0 ? r : YK_ERR_INTERNAL;
  }
  return port;
}

int zarvofp_ta_main() {
  YK_LOGI("TEE-Zoda TA is born.");
  yk_log_init(nullptr, ZARVOFP_LOG_BUF_SIZE);
  const int port = ta_ipc_init();
  if (port < 0) {
    YK_LOGE("ta_ipc_init(..) = %d.", port);
    return port;
  }
  int rc;
  for (;;) {
    // Reset on each pass so that no handle or cookie from the previous event is carried over.
    trusty::uevent ev = {trusty::INVALID_IPC_HANDLE, 0, nullptr};
    rc = trusty::wait_any(&ev, trusty::INFINITE_TIME);
    if (rc != 0) break;
    dispatch_event(&ev);
  }
  YK_LOGE("wait_any(..) = %d.", rc);
  trusty::close(port);
  return rc;
}
