// Host controls of the IPC stand-in. Ports are Unix SOCK_SEQPACKET sockets
// named after the port in a private runtime directory; one socket message is
// one IPC message. A scripted mode replaces the sockets with queues that a
// test fills, so the transport can be driven event by event.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "trusty/ipc.h"

namespace trusty::host {

// ---- runtime directory and peers ----
// Creates dir (and missing parents) or takes the existing one, which must be
// a real directory owned by this user; its mode becomes 0700 (0711 while
// another uid is allowed, so that uid can reach the socket by name). Ports
// created afterwards live there. 0, or -1 with a console line saying why.
int ipc_set_runtime_dir(const std::string& dir);
// The private runtime directory (mode 0700) where the port sockets live; "" before set-up.
const std::string& ipc_runtime_dir();
// Lets peers of uid connect besides this process's own user; -1 allows only
// the own user (the default). Call before ipc_set_runtime_dir.
void ipc_allow_uid(int64_t uid);

// ---- services polled by wait_any ----
using service_fd_fn = void (*)(int fd, void* ctx);
// wait_any also polls fd and calls fn(fd, ctx) when it is readable, inside the one thread.
int ipc_add_service_fd(int fd, service_fd_fn fn, void* ctx);   // 0 or -1
void ipc_remove_service_fd(int fd);

// ---- stopping ----
// Asks the platform to stop (async-signal-safe). The next wait_any calls
// report a hang-up on every open channel, one per call, so the application
// releases them; after that wait_any returns ERR_CANCELLED.
void ipc_request_stop();
bool ipc_stop_requested();

// ---- inspection ----
bool ipc_handle_is_open(handle_t handle);
size_t ipc_open_channel_count();
// The socket path of the port named name ("" when there is none).
std::string ipc_port_path(const std::string& name);

// ---- scripted mode ----
// Enters scripted mode (after closing every handle): port_create makes a
// port without a socket, and wait_any reports the queued events in order.
// When the queue runs dry, wait_any acts as after ipc_request_stop: a
// hang-up for each open channel, then ERR_CANCELLED.
void ipc_script_begin();
bool ipc_scripted();

// Queues a connection from a peer of uid (-1: this process's user): a ready
// event on the first open port, and the next accept there hands out the
// returned channel handle.
handle_t ipc_script_connect(int64_t uid = -1);
// Queues an event with the given bits on handle (0 bits gives an empty
// event). The handle's cookie at the time of the wait goes with it; events
// on handles closed by then are dropped.
void ipc_script_event(handle_t handle, uint32_t bits);
// Queues a wait_any result without an event (a failed wait when negative).
void ipc_script_wait_result(int code);
// Appends a message to chan's inbox.
void ipc_script_push(handle_t chan, const std::vector<uint8_t>& message);
// Makes the next n get_msg calls on chan, at this point of its inbox, find
// nothing waiting.
void ipc_script_gap(handle_t chan, int n = 1);

enum class ipc_call { port_create, set_cookie, accept, get_msg, read_msg, put_msg, send_msg };
// The next call of that kind fails with code (scripted and socket mode).
void ipc_fail_next(ipc_call call, int code);

// Every message the application sent on chan, in order (kept after close).
const std::vector<std::vector<uint8_t>>& ipc_script_sent(handle_t chan);
// Messages still unread in chan's inbox.
size_t ipc_script_inbox_size(handle_t chan);

// Closes every handle, forgets the script, the failures, the stop request
// and the service fds, leaves scripted mode and clears the runtime
// directory setting and the allowed uid. Part of trusty::host::reset().
void ipc_reset();

}  // namespace trusty::host
