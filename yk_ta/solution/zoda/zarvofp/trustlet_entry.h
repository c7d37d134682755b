// The application's entry and transport: the port, one context per client
// channel, envelope reassembly, dispatch and the reply, all on one thread in
// the platform's event loop. Also the version strings.
#pragma once
#include <cstddef>
#include <cstdint>

#include "base/common/tee_spec.h"
#include "trusty/ipc.h"

inline constexpr size_t ZARVOFP_MSG_BUF_SIZE = 4096;
inline constexpr size_t ZARVOFP_LOG_BUF_SIZE = 3072;
inline constexpr int ZARVOFP_RECV_RETRIES = 32;  // empty reads a reassembly may wait through
inline constexpr uint32_t ZARVOFP_RECV_RETRY_MS = 3;
inline constexpr size_t ZARVOFP_MIN_REQUEST = 48;  // tag, length and transfer header

// ---- version strings ----
inline constexpr int YK_VERSION_COUNT = 7;
inline constexpr size_t YK_VERSION_SIZE = 64;     // 63 characters and the NUL at most
inline constexpr int YK_VERSION_CHIP = 6;         // written by the chip driver's init_chip
extern char g_versions[YK_VERSION_COUNT][YK_VERSION_SIZE];
// Sets every version string to "unknown". Runs as the program's first static
// constructor; tests may call it again.
void __yk_version_init__();

// ---- handler records and channel contexts ----
// Event routine and its private pointer; a handle's cookie points to one.
struct zarvofp_handler_t {
  void (*proc)(const trusty::uevent* ev, void* priv);
  void* priv;
};

struct zarvofp_ctx_t;
struct yk_transfer_t;
using zarvofp_dispatch_fn = int (*)(zarvofp_ctx_t* ctx, uint32_t* reply_len);

// One per accepted channel; the channel's cookie points to it. Allocated with
// yk_util_malloc and released by zarvofp_ctx_close.
struct zarvofp_ctx_t {
  zarvofp_handler_t handler;  // zarvofp_chan_handler, priv = the context
  trusty::uuid_t uuid;        // the peer, as accept gave it (kept, not used)
  trusty::handle_t chan;
  uint8_t* msg_buf;           // ZARVOFP_MSG_BUF_SIZE bytes, request and reply in place; owned
  zarvofp_dispatch_fn dispatch;  // zarvofp_dispatch_non_secure
  yk_transfer_t* transfer;       // factory transfer staging (trustlet_transfer.h); owned, null when none
};

// The application's main: logs its birth, creates the client log buffer and
// the port, then serves events until wait_any fails. Returns the failing code
// of the port set-up, else the code that ended the wait. (On the device this
// is the program's main; on the host the zarvofp-ta entry calls it.)
int zarvofp_ta_main();

// Creates the port and sets its cookie. Returns the port handle (>= 0) or the
// failing call's code.
int ta_ipc_init();

// Calls the handler record in ev's cookie. -1 for a null event or one without
// event bits; 0 otherwise (a handle without a handler is closed).
int dispatch_event(const trusty::uevent* ev);

// The port's event routine: accepts a ready connection and opens its context.
void zarvofp_port_handler(const trusty::uevent* ev, void* priv);

// Builds the context of an accepted channel (buffer zero-filled) and runs the
// opened callback. Returns the context, or nullptr after closing chan when
// memory runs out.
zarvofp_ctx_t* zarvofp_ctx_open(trusty::handle_t chan, const trusty::uuid_t* peer);

// Runs the closed callback, closes the channel, ends the context's factory
// transfer (its staging buffer wiped and freed), frees the buffer and the
// context, and releases the client log buffer. ctx may be null.
void zarvofp_ctx_close(zarvofp_ctx_t* ctx);

// The channel's event routine (priv = its context): serves a message, then a
// hang-up.
void zarvofp_chan_handler(const trusty::uevent* ev, void* priv);

// Reads one waiting message of chan into dst (room bytes) through a zeroed
// scratch copy. Returns its length, 0 when nothing waits; -1 for a failed
// get_msg, a message longer than room, or a failed read or retire; -201
// without memory.
int get_zoda_msg(trusty::handle_t chan, uint8_t* dst, size_t room);
