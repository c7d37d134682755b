// Inter-process communication as the application sees it: one port that
// clients connect to, a channel per connection, messages of at most the
// port's buffer size, and one wait call that reports an event at a time.
#pragma once
#include <cstddef>
#include <cstdint>

namespace trusty {

using handle_t = int32_t;

inline constexpr handle_t INVALID_IPC_HANDLE = -1;
// wait_any timeout that never expires.
inline constexpr uint32_t INFINITE_TIME = 0xFFFFFFFFu;

// Port flags of port_create.
inline constexpr uint32_t IPC_PORT_ALLOW_TA_CONNECT = 1;
inline constexpr uint32_t IPC_PORT_ALLOW_NS_CONNECT = 2;

// Event bits of uevent::event.
inline constexpr uint32_t IPC_HANDLE_POLL_READY = 1;           // port: a connection waits
inline constexpr uint32_t IPC_HANDLE_POLL_ERROR = 2;
inline constexpr uint32_t IPC_HANDLE_POLL_HUP = 4;             // channel: the peer hung up
inline constexpr uint32_t IPC_HANDLE_POLL_MSG = 8;             // channel: a message waits
inline constexpr uint32_t IPC_HANDLE_POLL_SEND_UNBLOCKED = 16; // channel: send may go on

// Results. Calls return 0 (or a handle / byte count) on success.
inline constexpr int ERR_GENERIC = -1;
inline constexpr int ERR_NO_MSG = -4;          // get_msg: nothing is waiting
inline constexpr int ERR_BAD_HANDLE = -8;
inline constexpr int ERR_INVALID_ARGS = -9;
inline constexpr int ERR_TOO_BIG = -10;        // message longer than the peer's buffer
inline constexpr int ERR_NOT_ENOUGH_BUFFER = -11;  // send: the peer's queue is full
inline constexpr int ERR_TIMED_OUT = -13;
inline constexpr int ERR_CANCELLED = -14;      // wait ended because the platform stops
inline constexpr int ERR_ACCESS_DENIED = -15;  // accept: the peer may not connect
inline constexpr int ERR_CHANNEL_CLOSED = -16;
inline constexpr int ERR_ALREADY_EXISTS = -17;

// One event of wait_any, in this order: handle, event bits, the handle's cookie.
struct uevent {
  handle_t handle;
  uint32_t event;
  void* cookie;
};

// Identity of a connecting peer (all zero for normal-world clients).
struct uuid_t {
  uint8_t bytes[16];
};

// A waiting message: its length and the id that read_msg and put_msg take.
struct ipc_msg_info {
  uint32_t len;
  uint32_t id;
};

struct iovec_t {
  void* base;
  size_t len;
};

// Message descriptor of read_msg and send_msg; handles are not carried.
struct ipc_msg {
  uint32_t num_iov;
  iovec_t* iov;
  uint32_t num_handles;
  handle_t* handles;
};

// Creates a port named path that accepts connections as flags allows, with
// num_recv_bufs buffers of recv_buf_size bytes. Returns the port handle or a
// negative code.
int port_create(const char* path, uint32_t num_recv_bufs, size_t recv_buf_size, uint32_t flags);

// Attaches cookie to handle; wait_any reports it with every event. 0 or negative.
int set_cookie(handle_t handle, void* cookie);

// Waits up to timeout_ms (INFINITE_TIME: for ever) for one event on any
// handle and fills *ev. Returns 0, ERR_TIMED_OUT, or another negative code
// when waiting is no longer possible (the caller's loop should end).
int wait_any(uevent* ev, uint32_t timeout_ms);

// Accepts the connection waiting on port. Fills *peer and returns the new
// channel handle, or a negative code (ERR_ACCESS_DENIED for a refused peer).
int accept(handle_t port, uuid_t* peer);

// Closes a port or channel handle. 0 or ERR_BAD_HANDLE.
int close(handle_t handle);

// Describes the oldest waiting message of chan without consuming it.
// 0, ERR_NO_MSG when nothing is waiting, or another negative code.
int get_msg(handle_t chan, ipc_msg_info* info);

// Copies message msg_id from offset into the buffers of msg. Returns the
// number of bytes copied or a negative code.
int read_msg(handle_t chan, uint32_t msg_id, uint32_t offset, ipc_msg* msg);

// Retires message msg_id; the next get_msg describes the one after it. 0 or negative.
int put_msg(handle_t chan, uint32_t msg_id);

// Sends the buffers of msg as one message. Returns the byte count sent or a
// negative code.
int send_msg(handle_t chan, ipc_msg* msg);

}  // namespace trusty
