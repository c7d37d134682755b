// Host IPC: ports are listening Unix SOCK_SEQPACKET sockets in a private
// runtime directory, channels are accepted sockets, and one socket message is
// one IPC message (read through a peek, retired by the real receive). In
// scripted mode the same handle table is fed from queues instead.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>

#include "trusty/console.h"
#include "trusty/ipc.h"
#include "trusty_host/control.h"
#include "trusty_host/ipc_host.h"

namespace {

using trusty::handle_t;

// Keeps ports and channels in one global table, g_ipc, with a single number space for both. A
// caller creates a port, waits in wait_any, accepts on a READY event and then takes each message
// through get_msg, read_msg and put_msg, tied together by the id get_msg hands out. wait_any gives
// one event per call, with the cookie last set on that handle. The table has no lock, so its users
// must share one thread; ipc_request_stop touches just a flag and a pipe. Records have no
// destructor that closes their socket, so each one must go through release.
enum class kind { port, chan };

struct inbox_item {
  bool gap;  // one get_msg finds nothing
  std::vector<uint8_t> bytes;
};

struct handle_rec {
  kind k = kind::chan;
  int fd = -1;
  void* cookie = nullptr;
  // port
  std::string name;
  std::string path;
  size_t buf_size = 4096;
  // channel
  handle_t port = trusty::INVALID_IPC_HANDLE;
  bool accepted = true;      // scripted connections wait for accept
  int64_t peer_uid = -1;
  bool msg_out = false;      // described by get_msg, not yet retired
  uint32_t msg_id = 0;
  uint32_t msg_len = 0;
  bool send_blocked = false;
  bool stop_hup_sent = false;
  std::deque<inbox_item> inbox;
};

struct script_item {
  bool is_result;
  int code;
  handle_t handle;  // kPortOfScript: the first open port
  uint32_t bits;
};
// Negative, so it cannot collide with the handles from add_handle, which count up from 1.
constexpr handle_t kPortOfScript = -2;

struct service {
  int fd;
  trusty::host::service_fd_fn fn;
  void* ctx;
};

// Size of fail_code, which is indexed by the ipc_call value. A new call kind needs a larger count,
// or take_failure and ipc_fail_next index past the array.
constexpr int kCallKinds = 7;

// handles is a std::map for two properties the code relies on: pointers from find stay valid while
// other handles are added, and iteration runs in ascending handle order, which the round robin in
// wait_sockets needs. sent is keyed by handle outside handle_rec, so what a channel sent can still
// be read after it is closed.
struct ipc_state {
  std::map<handle_t, handle_rec> handles;
  handle_t next_handle = 1;
  handle_t last_reported = 0;
  uint32_t next_msg_id = 1;
  std::string runtime_dir;
  int64_t allowed_uid = -1;
  bool scripted = false;
  std::deque<script_item> script;
  std::deque<handle_t> pending_accepts;
  std::map<handle_t, std::vector<std::vector<uint8_t>>> sent;
  int fail_code[kCallKinds] = {};
  std::vector<service> services;
};
ipc_state g_ipc;

volatile sig_atomic_t g_stop = 0;
int g_stop_pipe[2] = {-1, -1};

void say(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void say(const char* fmt, ...) {
  char line[256];
  va_list args;
  va_start(args, fmt);
  int n = std::vsnprintf(line, sizeof line - 1, fmt, args);
  va_end(args);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so it is capped to what was really stored. A
  // 300-character message keeps 254 characters, the newline goes to index 254, and 255 bytes are
  // written.
  size_t len = std::min(static_cast<size_t>(n), sizeof line - 2);
  line[len++] = '\n';
  trusty::console_write(line, len);
}

// An injected failure fires once: reading the code also clears it. Callers test it before their
// arguments, so even a call with bad arguments uses it up.
int take_failure(trusty::host::ipc_call call) {
  int& code = g_ipc.fail_code[static_cast<int>(call)];
  int c = code;
  code = 0;
  return c;
}

// Gives null for a handle of the other kind and for a scripted connection still waiting for
// accept, so callers report both as ERR_BAD_HANDLE.
handle_rec* find(handle_t h, kind k) {
  auto it = g_ipc.handles.find(h);
  if (it == g_ipc.handles.end() || it->second.k != k || !it->second.accepted) return nullptr;
  return &it->second;
}

bool uid_allowed(int64_t uid) {
  return uid == static_cast<int64_t>(geteuid()) || (g_ipc.allowed_uid >= 0 && uid == g_ipc.allowed_uid);
}

// Numbers are not reused until ipc_reset, so a stale handle fails its lookup instead of reaching a
// newer channel. Starting at 1 leaves 0 free to mean "no handle" in wait_sockets.
handle_t add_handle(handle_rec rec) {
  handle_t h = g_ipc.next_handle++;
  g_ipc.handles.emplace(h, std::move(rec));
  return h;
}

void release(handle_rec& r) {
  if (r.fd >= 0) ::close(r.fd);
  r.fd = -1;
  if (r.k == kind::port && !r.path.empty()) ::unlink(r.path.c_str());
}

bool fill_sockaddr(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  // The terminating NUL must fit too, so a path exactly as long as sun_path is refused.
  if (path.size() >= sizeof addr->sun_path) return false;
  std::memcpy(addr->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// A port name becomes a file name: keep it to one plain component.
bool valid_port_name(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  size_t n = strnlen(name, 101);
  if (n > 100) return false;
  return std::strchr(name, '/') == nullptr;
}

// Works like mkdir -p: for "/run/a/b" it makes "/run", "/run/a" and "/run/a/b" in turn. Starting
// at index 1 skips the leading slash, and parts that already exist are accepted whatever they are;
// ipc_set_runtime_dir checks the last one.
int make_dirs(const std::string& dir, mode_t mode) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), mode) != 0 && errno != EEXIST) return -1;
  }
  return 0;
}

uint32_t chan_bits(handle_rec& r, short revents) {
  uint32_t bits = 0;
  bool hup = (revents & (POLLHUP | POLLRDHUP)) != 0;
  if (hup) bits |= trusty::IPC_HANDLE_POLL_HUP;
  if (revents & POLLIN) {
    uint8_t b;
    // MSG_PEEK leaves the message queued for get_msg, and MSG_TRUNC returns its real length
    // although the buffer holds one byte.
    ssize_t n = ::recv(r.fd, &b, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
    // A zero-length read is an empty message unless the peer is gone.
    if (n > 0 || (n == 0 && !hup)) bits |= trusty::IPC_HANDLE_POLL_MSG;
  }
  if (revents & POLLERR) bits |= trusty::IPC_HANDLE_POLL_ERROR;
  if ((revents & POLLOUT) && r.send_blocked) {
    r.send_blocked = false;
    bits |= trusty::IPC_HANDLE_POLL_SEND_UNBLOCKED;
  }
  return bits;
}

// While stopping: a hang-up for each open channel, then the end of waiting.
int stop_event(trusty::uevent* ev) {
  for (auto& [h, r] : g_ipc.handles) {
    if (r.k != kind::chan || !r.accepted || r.stop_hup_sent) continue;
    // Marked before returning so that the next call moves on. With channels 2 and 5 open, three
    // calls give a hang-up for 2, a hang-up for 5 and then ERR_CANCELLED.
    r.stop_hup_sent = true;
    *ev = {h, trusty::IPC_HANDLE_POLL_HUP, r.cookie};
    return 0;
  }
  return trusty::ERR_CANCELLED;
}

// Plays the script one item per call. Once the script is empty it behaves as if a stop had been
// requested, so a server loop under test winds down by itself instead of blocking.
int wait_scripted(trusty::uevent* ev) {
  while (!g_ipc.script.empty()) {
    script_item it = g_ipc.script.front();
    g_ipc.script.pop_front();
    if (it.is_result) return it.code;
    handle_t h = it.handle;
    // Resolved at delivery, not when queued, so a connection can be scripted before the code under
    // test has created its port.
    if (h == kPortOfScript) {
      h = trusty::INVALID_IPC_HANDLE;
      for (auto& [ph, r] : g_ipc.handles) {
        if (r.k == kind::port) {
          h = ph;
          break;
        }
      }
    }
    auto f = g_ipc.handles.find(h);
    // An event for a handle that was closed, refused or not yet accepted is dropped, and the next
    // script item is tried.
    if (f == g_ipc.handles.end() || !f->second.accepted) continue;
    *ev = {h, it.bits, f->second.cookie};
    return 0;
  }
  return stop_event(ev);
}

int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Each round rebuilds the poll set from the stop pipe, the services and then the handles, runs the
// service callbacks, and picks at most one handle event. A round that served only callbacks loops
// again against the same deadline, so they do not extend the timeout.
int wait_sockets(trusty::uevent* ev, uint32_t timeout_ms) {
  if (g_stop_pipe[0] < 0) {
    if (::pipe2(g_stop_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return trusty::ERR_GENERIC;
  }
  const bool forever = timeout_ms == trusty::INFINITE_TIME;
  const int64_t deadline = forever ? 0 : monotonic_ms() + timeout_ms;
  for (;;) {
    if (g_stop) return stop_event(ev);

    std::vector<pollfd> fds;
    std::vector<handle_t> owners;  // handle per entry; 0 for the pipe and services
    fds.push_back({g_stop_pipe[0], POLLIN, 0});
    owners.push_back(0);
    // A copy, because callbacks may add or remove services while the loop runs; entry i of this
    // copy has to keep matching fds[1 + i].
    std::vector<service> services = g_ipc.services;
    for (const service& s : services) {
      fds.push_back({s.fd, POLLIN, 0});
      owners.push_back(0);
    }
    for (auto& [h, r] : g_ipc.handles) {
      if (r.fd < 0 || !r.accepted) continue;
      short want = POLLIN;
      // POLLOUT is asked for only after a send found the socket full. An idle channel is nearly
      // always writable, so asking every time would make poll return at once.
      if (r.k == kind::chan) want |= POLLRDHUP | (r.send_blocked ? POLLOUT : 0);
      fds.push_back({r.fd, want, 0});
      owners.push_back(h);
    }
    int wait = -1;
    if (!forever) {
      int64_t left = deadline - monotonic_ms();
      // Capped so that a long uint32_t timeout fits poll's int argument; if the capped wait runs
      // out early, the loop goes round again for the rest.
      wait = left < 0 ? 0 : static_cast<int>(std::min<int64_t>(left, 1 << 30));
    }
    int n = ::poll(fds.data(), fds.size(), wait);
    if (n < 0) {
      // A signal may have set g_stop, so the loop restarts at the check for it.
      if (errno == EINTR) continue;
      return trusty::ERR_GENERIC;
    }
    if (fds[0].revents & POLLIN) {
      char drain[16];
      // The pipe is non-blocking, so the loop ends once it is empty. The byte only wakes poll; the
      // stop itself is read from g_stop.
      while (::read(g_stop_pipe[0], drain, sizeof drain) > 0) {
      }
    }
    for (size_t i = 0; i < services.size(); ++i) {
      const pollfd& p = fds[1 + i];
      if (p.revents == 0) continue;
      // A service removed by an earlier callback in this round is skipped.
      bool still = std::any_of(g_ipc.services.begin(), g_ipc.services.end(),
                               [&](const service& s) { return s.fd == p.fd; });
      if (still) services[i].fn(p.fd, services[i].ctx);
    }
    // One event per call, taken round robin after the last one reported.
    handle_t chosen = 0, first = 0;
    uint32_t chosen_bits = 0, first_bits = 0;
    for (size_t i = 1 + services.size(); i < fds.size(); ++i) {
      if (fds[i].revents == 0) continue;
      auto it = g_ipc.handles.find(owners[i]);
      if (it == g_ipc.handles.end()) continue;  // closed by a service callback
      handle_rec& r = it->second;
      uint32_t bits = 0;
      if (r.k == kind::port) {
        if (fds[i].revents & POLLIN) bits |= trusty::IPC_HANDLE_POLL_READY;
        if (fds[i].revents & (POLLERR | POLLHUP)) bits |= trusty::IPC_HANDLE_POLL_ERROR;
      } else {
        bits = chan_bits(r, fds[i].revents);
      }
      if (bits == 0) continue;
      if (first == 0) {
        first = owners[i];
        first_bits = bits;
      }
      // Handles come in ascending order, so this takes the first ready one above the last
      // reported, and first is the wrap-around choice. If 2, 3 and 5 stay ready and 3 was reported
      // last, the next calls give 5, 2, 3. Without this a busy low handle could starve the others.
      if (chosen == 0 && owners[i] > g_ipc.last_reported) {
        chosen = owners[i];
        chosen_bits = bits;
      }
    }
    if (chosen == 0 && first != 0) {
      chosen = first;
      chosen_bits = first_bits;
    }
    if (chosen != 0) {
      g_ipc.last_reported = chosen;
      *ev = {chosen, chosen_bits, g_ipc.handles[chosen].cookie};
      return 0;
    }
    if (!forever && monotonic_ms() >= deadline) return trusty::ERR_TIMED_OUT;
  }
}

// The bytes of the message described by get_msg.
bool current_message(handle_rec& r, std::vector<uint8_t>* out) {
  if (g_ipc.scripted) {
    if (r.inbox.empty() || r.inbox.front().gap) return false;
    *out = r.inbox.front().bytes;
    return true;
  }
  // The extra byte exposes a longer message: if the one in the socket is not exactly msg_len
  // bytes, the count differs and the read fails instead of returning cut data.
  out->assign(r.msg_len + 1u, 0);
  ssize_t n = ::recv(r.fd, out->data(), out->size(), MSG_PEEK | MSG_DONTWAIT);
  if (n < 0 || static_cast<size_t>(n) != r.msg_len) return false;
  out->resize(r.msg_len);
  return true;
}

}  // namespace

namespace trusty {

int port_create(const char* path, uint32_t num_recv_bufs, size_t recv_buf_size, uint32_t flags) {
  (void)flags;
  if (int f = take_failure(host::ipc_call::port_create)) return f;
  // num_recv_bufs only has to be nonzero; the count is not stored, and each channel works with one
  // outstanding message.
  if (!valid_port_name(path) || num_recv_bufs == 0 || recv_buf_size == 0) return ERR_INVALID_ARGS;
  for (auto& [h, r] : g_ipc.handles) {
    if (r.k == kind::port && r.name == path) return ERR_ALREADY_EXISTS;
  }
  handle_rec rec;
  rec.k = kind::port;
  rec.name = path;
  rec.buf_size = recv_buf_size;
  if (g_ipc.scripted) return add_handle(std::move(rec));

  if (g_ipc.runtime_dir.empty()) {
    say("ipc: no runtime directory for port %s", path);
    return ERR_INVALID_ARGS;
  }
  rec.path = g_ipc.runtime_dir + "/" + path;
  sockaddr_un addr;
  if (!fill_sockaddr(rec.path, &addr)) {
    say("ipc: socket path too long: %s", rec.path.c_str());
    return ERR_INVALID_ARGS;
  }
  struct stat st{};
  if (::lstat(rec.path.c_str(), &st) == 0) {
    // lstat does not follow links, so a symlink or ordinary file under this name is reported and
    // left alone instead of being unlinked.
    if (!S_ISSOCK(st.st_mode)) return ERR_ALREADY_EXISTS;
    // A socket left by an earlier run is replaced; a live one is not.
    int probe = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    bool live = probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    if (probe >= 0) ::close(probe);
    if (live) {
      say("ipc: port %s is served by another process", path);
      return ERR_ALREADY_EXISTS;
    }
    ::unlink(rec.path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return ERR_GENERIC;
  // bind fails on an existing path, hence the unlink of a stale socket above. The mode is set
  // explicitly because the umask affects the one bind creates. With an extra uid allowed, the
  // socket is opened to others, since connecting needs write permission; accept then checks who
  // connected.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::chmod(rec.path.c_str(), g_ipc.allowed_uid >= 0 ? 0666 : 0600) != 0 || ::listen(fd, 8) != 0) {
    say("ipc: cannot serve %s: %s", rec.path.c_str(), std::strerror(errno));
    ::close(fd);
    ::unlink(rec.path.c_str());
    return ERR_GENERIC;
  }
  rec.fd = fd;
  return add_handle(std::move(rec));
}

int set_cookie(handle_t handle, void* cookie) {
  if (int f = take_failure(host::ipc_call::set_cookie)) return f;
  auto it = g_ipc.handles.find(handle);
  if (it == g_ipc.handles.end() || !it->second.accepted) return ERR_BAD_HANDLE;
  it->second.cookie = cookie;
  return 0;
}

int wait_any(uevent* ev, uint32_t timeout_ms) {
  if (ev == nullptr) return ERR_INVALID_ARGS;
  if (g_stop) return stop_event(ev);
  if (g_ipc.scripted) return wait_scripted(ev);
  return wait_sockets(ev, timeout_ms);
}

// Takes one waiting connection and returns its channel handle, or ERR_NO_MSG when none waits. A
// peer with a uid that is not allowed is dropped here and gets no usable handle. The channel
// inherits the port's buffer size as its send limit, and a non-null peer is filled with zeros.
int accept(handle_t port, uuid_t* peer) {
  if (int f = take_failure(host::ipc_call::accept)) return f;
  handle_rec* p = find(port, kind::port);
  if (p == nullptr) return ERR_BAD_HANDLE;
  handle_rec rec;
  rec.k = kind::chan;
  rec.port = port;
  rec.buf_size = p->buf_size;
  handle_t h = INVALID_IPC_HANDLE;
  if (g_ipc.scripted) {
    if (g_ipc.pending_accepts.empty()) return ERR_NO_MSG;
    h = g_ipc.pending_accepts.front();
    g_ipc.pending_accepts.pop_front();
    // The record already exists from ipc_script_connect, so the handle returned here is the one
    // the test holds.
    handle_rec& r = g_ipc.handles[h];
    if (!uid_allowed(r.peer_uid)) {
      say("ipc: refused a connection from uid %lld", static_cast<long long>(r.peer_uid));
      g_ipc.handles.erase(h);
      return ERR_ACCESS_DENIED;
    }
    r.accepted = true;
    r.port = port;
    r.buf_size = p->buf_size;
  } else {
    int fd = ::accept4(p->fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) return errno == EAGAIN ? ERR_NO_MSG : ERR_GENERIC;
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || !uid_allowed(cred.uid)) {
      say("ipc: refused a connection from uid %lld", static_cast<long long>(cred.uid));
      ::close(fd);
      return ERR_ACCESS_DENIED;
    }
    rec.fd = fd;
    rec.peer_uid = cred.uid;
    h = add_handle(std::move(rec));
  }
  if (peer != nullptr) std::memset(peer->bytes, 0, sizeof peer->bytes);
  return h;
}

int close(handle_t handle) {
  auto it = g_ipc.handles.find(handle);
  if (it == g_ipc.handles.end() || !it->second.accepted) return ERR_BAD_HANDLE;
  release(it->second);
  g_ipc.handles.erase(it);
  return 0;
}

// Describes the next message without consuming it, and assigns the id that read_msg and put_msg
// must present. While a message is out, repeated calls give the same length and id.
int get_msg(handle_t chan, ipc_msg_info* info) {
  if (int f = take_failure(host::ipc_call::get_msg)) return f;
  handle_rec* r = find(chan, kind::chan);
  if (r == nullptr) return ERR_BAD_HANDLE;
  if (info == nullptr) return ERR_INVALID_ARGS;
  if (r->msg_out) {  // one receive buffer: the same message until it is retired
    *info = {r->msg_len, r->msg_id};
    return 0;
  }
  if (g_ipc.scripted) {
    if (r->inbox.empty()) return ERR_NO_MSG;
    if (r->inbox.front().gap) {
      r->inbox.pop_front();
      return ERR_NO_MSG;
    }
    r->msg_len = static_cast<uint32_t>(r->inbox.front().bytes.size());
  } else {
    uint8_t b;
    ssize_t n = ::recv(r->fd, &b, 1, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
    if (n < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? ERR_NO_MSG : ERR_CHANNEL_CLOSED;
    if (n == 0) {
      // An empty message, or the end of a peer that hung up.
      pollfd p = {r->fd, POLLRDHUP, 0};
      // Zero bytes can mean either, so a poll with zero timeout looks for the hang-up flags. A
      // gone peer gives ERR_NO_MSG here; the hang-up itself is reported through wait_any.
      if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP))) return ERR_NO_MSG;
    }
    r->msg_len = static_cast<uint32_t>(n);
  }
  r->msg_out = true;
  r->msg_id = g_ipc.next_msg_id++;
  *info = {r->msg_len, r->msg_id};
  return 0;
}

// Copies from offset across the iov entries in order and returns the bytes copied. A 10-byte
// message read at offset 4 into buffers of 4 and 8 fills 4, then 2, and returns 6. Nothing is
// consumed, so the rest can be fetched with another offset; an offset equal to the length returns
// 0.
int read_msg(handle_t chan, uint32_t msg_id, uint32_t offset, ipc_msg* msg) {
  if (int f = take_failure(host::ipc_call::read_msg)) return f;
  handle_rec* r = find(chan, kind::chan);
  if (r == nullptr) return ERR_BAD_HANDLE;
  if (msg == nullptr || (msg->num_iov != 0 && msg->iov == nullptr)) return ERR_INVALID_ARGS;
  if (!r->msg_out || r->msg_id != msg_id || offset > r->msg_len) return ERR_INVALID_ARGS;
  std::vector<uint8_t> bytes;
  if (!current_message(*r, &bytes)) return ERR_GENERIC;
  size_t pos = offset;
  for (uint32_t i = 0; i < msg->num_iov && pos < bytes.size(); ++i) {
    size_t n = std::min(msg->iov[i].len, bytes.size() - pos);
    if (n != 0) std::memcpy(msg->iov[i].base, bytes.data() + pos, n);
    pos += n;
  }
  return static_cast<int>(pos - offset);
}

int put_msg(handle_t chan, uint32_t msg_id) {
  if (int f = take_failure(host::ipc_call::put_msg)) return f;
  handle_rec* r = find(chan, kind::chan);
  if (r == nullptr) return ERR_BAD_HANDLE;
  if (!r->msg_out || r->msg_id != msg_id) return ERR_INVALID_ARGS;
  r->msg_out = false;
  if (g_ipc.scripted) {
    if (!r->inbox.empty()) r->inbox.pop_front();
    return 0;
  }
  uint8_t b;
  // On a SOCK_SEQPACKET socket a receive drops whatever part of the message does not fit, so
  // reading one byte retires all of it.
  if (::recv(r->fd, &b, 1, MSG_DONTWAIT | MSG_TRUNC) < 0) return ERR_GENERIC;
  return 0;
}

// Joins the iov entries into one buffer so that they leave as a single message. The total may
// equal the channel's buf_size but not exceed it.
int send_msg(handle_t chan, ipc_msg* msg) {
  if (int f = take_failure(host::ipc_call::send_msg)) return f;
  handle_rec* r = find(chan, kind::chan);
  if (r == nullptr) return ERR_BAD_HANDLE;
  if (msg == nullptr || (msg->num_iov != 0 && msg->iov == nullptr)) return ERR_INVALID_ARGS;
  std::vector<uint8_t> bytes;
  for (uint32_t i = 0; i < msg->num_iov; ++i) {
    const uint8_t* p = static_cast<const uint8_t*>(msg->iov[i].base);
    if (msg->iov[i].len != 0 && p == nullptr) return ERR_INVALID_ARGS;
    bytes.insert(bytes.end(), p, p + msg->iov[i].len);
  }
  if (bytes.size() > r->buf_size) return ERR_TOO_BIG;
  if (g_ipc.scripted) {
    g_ipc.sent[chan].push_back(bytes);
    return static_cast<int>(bytes.size());
  }
  // MSG_NOSIGNAL turns a vanished peer into an error return; otherwise SIGPIPE could end the
  // process.
  ssize_t n = ::send(r->fd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      r->send_blocked = true;
      return ERR_NOT_ENOUGH_BUFFER;
    }
    return ERR_CHANNEL_CLOSED;
  }
  return static_cast<int>(n);
}

}  // namespace trusty

namespace trusty::host {

int ipc_set_runtime_dir(const std::string& dir) {
  if (dir.empty()) return -1;
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  // 0711 lets another uid reach a socket by name without listing the directory. The mode follows
  // allowed_uid at this moment, as the socket mode does in port_create, so ipc_allow_uid has to
  // come first.
  const mode_t mode = g_ipc.allowed_uid >= 0 ? 0711 : 0700;
  if (make_dirs(d, mode) != 0) {
    say("ipc: cannot create %s: %s", d.c_str(), std::strerror(errno));
    return -1;
  }
  struct stat st{};
  // lstat makes a symlink fail the directory test, and the owner check rejects a directory that
  // already existed under another user.
  if (::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) {
    say("ipc: %s is not a directory of this user", d.c_str());
    return -1;
  }
  if (::chmod(d.c_str(), mode) != 0) return -1;
  g_ipc.runtime_dir = d;
  return 0;
}

const std::string& ipc_runtime_dir() { return g_ipc.runtime_dir; }

void ipc_allow_uid(int64_t uid) { g_ipc.allowed_uid = uid < 0 ? -1 : uid; }

// Each fd may be registered once, because removal and the check in wait_sockets identify a service
// by fd alone. The fd stays the caller's: neither removal nor ipc_reset closes it.
int ipc_add_service_fd(int fd, service_fd_fn fn, void* ctx) {
  if (fd < 0 || fn == nullptr) return -1;
  for (const service& s : g_ipc.services) {
    if (s.fd == fd) return -1;
  }
  g_ipc.services.push_back({fd, fn, ctx});
  return 0;
}

void ipc_remove_service_fd(int fd) {
  std::erase_if(g_ipc.services, [fd](const service& s) { return s.fd == fd; });
}

// The flag is set before the write, so a waiter woken by the byte finds it. Before the first
// socket wait there is no pipe, and the flag alone is enough because wait_any tests it first. A
// full pipe does no harm, as it already wakes poll.
void ipc_request_stop() {
  g_stop = 1;
  if (g_stop_pipe[1] >= 0) {
    char b = 1;
    ssize_t ignored = ::write(g_stop_pipe[1], &b, 1);
    (void)ignored;
  }
}

bool ipc_stop_requested() { return g_stop != 0; }

bool ipc_handle_is_open(handle_t handle) {
  auto it = g_ipc.handles.find(handle);
  return it != g_ipc.handles.end() && it->second.accepted;
}

size_t ipc_open_channel_count() {
  size_t n = 0;
  for (auto& [h, r] : g_ipc.handles) n += (r.k == kind::chan && r.accepted) ? 1 : 0;
  return n;
}

std::string ipc_port_path(const std::string& name) {
  for (auto& [h, r] : g_ipc.handles) {
    if (r.k == kind::port && r.name == name) return r.path;
  }
  return "";
}

// Starts from a full reset, so ports, allowed uid and injected failures set up earlier are gone;
// configure them after this call.
void ipc_script_begin() {
  ipc_reset();
  g_ipc.scripted = true;
}

bool ipc_scripted() { return g_ipc.scripted; }

// Queues both the connection and the READY event that announces it. The handle is valid for
// pushing messages at once, but the IPC calls reject it until accept. A negative uid stands for
// the current user.
handle_t ipc_script_connect(int64_t uid) {
  handle_rec rec;
  rec.k = kind::chan;
  rec.accepted = false;
  rec.peer_uid = uid < 0 ? static_cast<int64_t>(geteuid()) : uid;
  handle_t h = add_handle(std::move(rec));
  g_ipc.pending_accepts.push_back(h);
  g_ipc.script.push_back({false, 0, kPortOfScript, IPC_HANDLE_POLL_READY});
  return h;
}

void ipc_script_event(handle_t handle, uint32_t bits) { g_ipc.script.push_back({false, 0, handle, bits}); }

void ipc_script_wait_result(int code) { g_ipc.script.push_back({true, code, INVALID_IPC_HANDLE, 0}); }

// Only fills the inbox; wait_any reports the message only if ipc_script_event queues an event for
// it. Unknown handles are ignored.
void ipc_script_push(handle_t chan, const std::vector<uint8_t>& message) {
  auto it = g_ipc.handles.find(chan);
  if (it != g_ipc.handles.end()) it->second.inbox.push_back({false, message});
}

void ipc_script_gap(handle_t chan, int n) {
  auto it = g_ipc.handles.find(chan);
  if (it == g_ipc.handles.end()) return;
  for (int i = 0; i < n; ++i) it->second.inbox.push_back({true, {}});
}

void ipc_fail_next(ipc_call call, int code) { g_ipc.fail_code[static_cast<int>(call)] = code; }

const std::vector<std::vector<uint8_t>>& ipc_script_sent(handle_t chan) { return g_ipc.sent[chan]; }

// A message described by get_msg still counts until put_msg retires it; gaps do not count.
size_t ipc_script_inbox_size(handle_t chan) {
  auto it = g_ipc.handles.find(chan);
  if (it == g_ipc.handles.end()) return 0;
  return static_cast<size_t>(std::count_if(it->second.inbox.begin(), it->second.inbox.end(),
                                           [](const inbox_item& i) { return !i.gap; }));
}

// Sockets are closed and their files unlinked before the table is overwritten, since the
// assignment alone would leak them. The stop pipe outlives the reset, so it is drained to keep an
// old stop request from waking a later wait.
void ipc_reset() {
  for (auto& [h, r] : g_ipc.handles) release(r);
  g_ipc = ipc_state{};
  g_stop = 0;
  if (g_stop_pipe[0] >= 0) {
    char drain[16];
    while (::read(g_stop_pipe[0], drain, sizeof drain) > 0) {
    }
  }
}

}  // namespace trusty::host
