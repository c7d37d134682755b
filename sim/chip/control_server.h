// The simulated sensor's control socket: a listening SOCK_SEQPACKET socket
// "zarvofp-sim.ctl" in the application's runtime directory, speaking the
// protocol of tools/lib/sim_control.h. It runs in the application's one
// thread: the host event loop polls fd() and calls on_ready() when it is
// readable (ipc_add_service_fd(server.fd(), control_server::service_callback,
// &server)). fd() becomes readable for new connections, requests, a due
// finger-detect tick on the real clock, and pending interrupt notices.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "sim/chip/chip.h"
#include "tools/lib/sim_control.h"

namespace chipsim {

// The chip's form of a place request of the control protocol (fields as
// they are; the server checks source and condition first).
touch_request to_touch(const simctl::place_request& p);

class control_server {
 public:
  control_server() = default;
  ~control_server();
  control_server(const control_server&) = delete;
  control_server& operator=(const control_server&) = delete;

  // Listens on dir/zarvofp-sim.ctl (a stale socket file there is replaced)
  // for the given chip, which must outlive the server. Returns 0 or -1.
  int open(const std::string& dir, chip* target);
  // Closes every connection and removes the socket file.
  void close();
  // The descriptor to poll for readability; -1 when not open.
  int fd() const { return epoll_fd_; }
  // Serves whatever is pending without blocking: connections, requests,
  // engine ticks, notices.
  void on_ready();
  // Matches the host's service hook signature; ctx is the server.
  static void service_callback(int fd, void* ctx);
  // Connections currently open.
  size_t clients() const { return clients_.size(); }
  const std::string& path() const { return path_; }

 private:
  static void on_line(uint16_t flags, void* ctx);
  void accept_all();
  void serve(int client_fd);
  void drop(int client_fd);
  void handle(int client_fd, const uint8_t* msg, size_t len);
  void send_notices();
  void arm_timer();

  chip* chip_ = nullptr;
  std::string path_;
  int epoll_fd_ = -1, listen_fd_ = -1, event_fd_ = -1, timer_fd_ = -1;
  std::vector<int> clients_;
  bool notice_pending_ = false;
};

}  // namespace chipsim
