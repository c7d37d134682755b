// Control socket of the simulated sensor.
#include "sim/chip/control_server.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/timerfd.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/codec.h"
#include "tools/lib/sim_control.h"
#include "trusty_host/control.h"

namespace chipsim {

namespace {

// A ninth connection is still accepted, then closed at once in accept_all, so it does not sit in
// the listen backlog.
constexpr int MAX_CLIENTS = 8;

// The watch is level-triggered, so a descriptor left unread is reported again next round. Hang-up
// and error are reported without being asked for, and on_ready relies on that to drop clients.
void add_watch(int ep, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
}

// Never blocks and never raises SIGPIPE. The result is ignored, so a client whose socket buffer is
// full misses the message, and a dead one is dropped later by serve or on_ready.
void send_message(int fd, const std::vector<uint8_t>& m) { ::send(fd, m.data(), m.size(), MSG_DONTWAIT | MSG_NOSIGNAL); }

}  // namespace

// The enum casts are unchecked: handle refuses a source or condition above 2 first, and any other
// caller must do the same.
touch_request to_touch(const simctl::place_request& p) {
  touch_request t;
  t.source = static_cast<finger_source_kind>(p.source);
  t.condition = static_cast<finger_condition>(p.condition);
  t.seed = p.seed;
  t.image_path = p.image_path;
  t.dx = p.dx;
  t.dy = p.dy;
  t.angle_deg = p.angle_deg;
  t.pressure = p.pressure;
  t.track_by_frames = p.track_by_frames;
  for (const simctl::track_point& q : p.track) t.track.push_back({q.at, q.dx, q.dy, q.pressure, q.contact});
  return t;
}

namespace {

// The mode travels as the number of its work_mode enumerator, so reordering that enum changes what
// clients read.
simctl::chip_state to_wire(const chipsim::chip_state& s) {
  simctl::chip_state w;
  w.chip_id = s.chip_id;
  w.mode = static_cast<uint8_t>(s.mode);
  w.finger_on = s.finger_on;
  w.flags = s.flags;
  w.enable = s.enable;
  w.fdt_armed = s.fdt_armed;
  w.fdt_down = s.fdt_down;
  for (size_t i = 0; i < 8; ++i) w.fdt_raw[i] = s.fdt_raw[i];
  w.image_scans = s.image_scans;
  w.nav_frames = s.nav_frames;
  w.fdt_scans = s.fdt_scans;
  w.notices = s.notices;
  w.now_ns = static_cast<uint64_t>(s.now_ns);
  return w;
}

}  // namespace

control_server::~control_server() { close(); }

int control_server::open(const std::string& dir, chip* target) {
  close();
  if (target == nullptr) return -1;
  sockaddr_un addr{};
  std::string p = simctl::socket_path(dir);
  // A path as long as sun_path is refused too, because the copy below needs room for the
  // terminating zero.
  if (dir.empty() || p.size() >= sizeof(addr.sun_path)) return -1;
  // Only a socket left behind by an earlier run is replaced, never a file.
  struct stat st{};
  if (::lstat(p.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode)) return -1;
    ::unlink(p.c_str());
  }
  // SOCK_SEQPACKET keeps message boundaries, so each recv in serve yields one whole request and no
  // reassembly is needed.
  listen_fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  epoll_fd_ = ::epoll_create1(EPOLL_CLOEXEC);
  event_fd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  timer_fd_ = ::timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);  // optional: -1 is tolerated
  if (listen_fd_ < 0 || epoll_fd_ < 0 || event_fd_ < 0) {
    close();
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
  // The mode is narrowed before listen, and connecting fails until then, so no client gets in
  // under wider permissions.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || ::chmod(p.c_str(), 0600) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    ::unlink(p.c_str());
    close();
    return -1;
  }
  // Set only once the socket is ours, because close() unlinks whatever path_ names; the failure
  // branch above therefore unlinks by itself.
  path_ = p;
  add_watch(epoll_fd_, listen_fd_);
  add_watch(epoll_fd_, event_fd_);
  if (timer_fd_ >= 0) add_watch(epoll_fd_, timer_fd_);
  chip_ = target;
  chip_->set_line_listener(on_line, this);
  return 0;
}

// Copes with a half-opened or already closed server: each descriptor is checked and reset to -1.
// The chip must still exist here if open succeeded, since its listener is removed through chip_.
void control_server::close() {
  for (int c : clients_) ::close(c);
  clients_.clear();
  if (chip_ != nullptr) chip_->set_line_listener(nullptr, nullptr);
  chip_ = nullptr;
  for (int* fd : {&listen_fd_, &event_fd_, &timer_fd_, &epoll_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
  if (!path_.empty()) ::unlink(path_.c_str());
  path_.clear();
  notice_pending_ = false;
}

void control_server::service_callback(int fd, void* ctx) {
  (void)fd;
  static_cast<control_server*>(ctx)->on_ready();
}

// Runs inside the chip's own call, so it only leaves a mark and wakes the epoll set; send_notices
// does the sending later.
void control_server::on_line(uint16_t flags, void* ctx) {
  (void)flags;
  // The line is looked at again when the application is back in its event
  // loop: a flag the driver latched and cleared within one command never
  // reaches the normal world.
  auto* s = static_cast<control_server*>(ctx);
  s->notice_pending_ = true;
  uint64_t one = 1;
  // A failed write is harmless to the wake-up: a full counter means the descriptor is already
  // readable.
  if (::write(s->event_fd_, &one, sizeof(one)) < 0) {
  }
}

// The order matters: requests are served first, then sync runs engines that are due and may raise
// the line, then notices go out, and last the timer is set from the new due time.
void control_server::on_ready() {
  if (epoll_fd_ < 0) return;
  // Sixteen slots hold the eight clients and the three descriptors of the server, so one call can
  // report everything that is ready.
  epoll_event events[16];
  int n = ::epoll_wait(epoll_fd_, events, 16, 0);
  for (int i = 0; i < n; ++i) {
    int fd = events[i].data.fd;
    if (fd == listen_fd_) {
      accept_all();
    } else if (fd == event_fd_ || fd == timer_fd_) {
      uint64_t v;
      // Reading resets the counter; left unread, the descriptor would stay ready and wake the loop
      // again and again.
      while (::read(fd, &v, sizeof(v)) > 0) {
      }
    } else if (std::find(clients_.begin(), clients_.end(), fd) != clients_.end()) {
      // Pending data is read even if the peer has hung up, and serve drops the client at end of
      // stream. Without data, only an error or hang-up remains.
      if (events[i].events & EPOLLIN) serve(fd);
      else drop(fd);
    }
  }
  if (chip_ != nullptr) chip_->sync();
  send_notices();
  arm_timer();
}

void control_server::accept_all() {
  for (;;) {
    int c = ::accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (c < 0) return;
    // Only the application's own user may steer its sensor.
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (::getsockopt(c, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || cred.uid != ::geteuid() ||
        clients_.size() >= MAX_CLIENTS) {
      ::close(c);
      continue;
    }
    // Listed before serve runs, because serve may already drop the client and drop erases it from
    // this list.
    clients_.push_back(c);
    add_watch(epoll_fd_, c);
    serve(c);  // what it sent before this round was polled
  }
}

void control_server::drop(int client_fd) {
  epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, client_fd, nullptr);
  ::close(client_fd);
  clients_.erase(std::remove(clients_.begin(), clients_.end(), client_fd), clients_.end());
}

void control_server::serve(int client_fd) {
  // The extra byte makes an over-long packet arrive longer than MAX_MESSAGE instead of being cut
  // to a length that looks valid.
  std::vector<uint8_t> buf(simctl::MAX_MESSAGE + 1);
  for (;;) {
    ssize_t n = ::recv(client_fd, buf.data(), buf.size(), MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
      drop(client_fd);
      return;
    }
    // Nothing more to read, or a signal interrupted the call; in the second case epoll reports the
    // remaining data again.
    if (n < 0) return;
    handle(client_fd, buf.data(), static_cast<size_t>(n));
  }
}

// Each request gets one reply. Query and frame send their own and return; the rest share the one
// at the end, where RESULT_BAD_PROTOCOL stands unless a case replaced it, as with an unknown op or
// a malformed body.
void control_server::handle(int client_fd, const uint8_t* msg, size_t len) {
  simctl::header h;
  std::vector<uint8_t> out;
  if (simctl::decode_header(msg, len, &h) != 0 || h.kind != simctl::KIND_REQUEST) {
    // Nothing to echo from a broken header: answer with op and id 0.
    simctl::encode_reply(0, 0, simctl::RESULT_BAD_PROTOCOL, {}, &out);
    send_message(client_fd, out);
    return;
  }
  const uint8_t* body = msg + simctl::HEADER_SIZE;
  int result = simctl::RESULT_BAD_PROTOCOL;
  switch (h.op) {
    case simctl::OP_PLACE: {
      simctl::place_request p;
      if (simctl::decode_place(body, h.body_len, &p) == 0)
        result = (p.source > 2 || p.condition > 2) ? simctl::RESULT_BAD_PARAMS : chip_->place(to_touch(p));
      break;
    }
    case simctl::OP_LIFT:
      if (h.body_len == 0) {
        chip_->lift();
        result = 0;
      }
      break;
    case simctl::OP_INJECT: {
      simctl::inject_request r;
      if (simctl::decode_inject(body, h.body_len, &r) == 0)
        result = r.kind > static_cast<uint8_t>(fault_kind::spi_errors)
                     ? simctl::RESULT_BAD_PARAMS
                     : chip_->inject({static_cast<fault_kind>(r.kind), r.count, r.value});
      break;
    }
    case simctl::OP_QUERY:
      if (h.body_len == 0) {
        simctl::encode_state_reply(h.id, 0, to_wire(chip_->query()), &out);
        send_message(client_fd, out);
        return;
      }
      break;
    case simctl::OP_ADVANCE:
      if (h.body_len == 4) {
        uint32_t ms = yk_get_le32(body);
        // Only the virtual clock can be moved; the real one runs by itself.
        result = trusty::host::clock_is_virtual() ? 0 : -1;
        // Widened before multiplying: 5000 ms is 5000000000 ns, which no longer fits 32 bits. A
        // line rise caused here is announced after this reply, since notices wait for the end of
        // the round.
        if (result == 0) trusty::host::clock_advance_ns(static_cast<int64_t>(ms) * 1000000);
      }
      break;
    case simctl::OP_FRAME: {
      uint32_t first = 0;
      if (simctl::decode_frame_request(body, h.body_len, &first) != 0) break;
      // Clients fetch the frame in pieces, and a new touch scan may replace it between two
      // requests; the scan number in each piece shows that.
      const std::vector<uint16_t>& px = chip_->last_touch_frame();
      simctl::frame_chunk c;
      if (!px.empty()) {
        c.columns = static_cast<uint16_t>(chip_->profile().columns);
        c.rows = static_cast<uint16_t>(chip_->profile().rows);
        c.scan = chip_->last_touch_scan();
      }
      c.first = first;
      // A start equal to the size is valid and gives an empty piece: with 64 x 80 = 5120 pixels,
      // 5120 succeeds and 5121 is refused. This check also keeps the subtraction below from
      // wrapping.
      if (first > px.size()) {
        result = simctl::RESULT_BAD_PARAMS;
        break;
      }
      const size_t n = std::min(simctl::FRAME_CHUNK_PIXELS, px.size() - first);
      c.pixels.assign(px.begin() + first, px.begin() + static_cast<std::ptrdiff_t>(first + n));
      simctl::encode_frame_reply(h.id, 0, c, &out);
      send_message(client_fd, out);
      return;
    }
    default: break;
  }
  simctl::encode_reply(h.op, h.id, result, {}, &out);
  send_message(client_fd, out);
}

// Several rises in one round become one notice, carrying the flags as they are now. If the line
// has dropped again, the pending mark is cleared and nothing is sent.
void control_server::send_notices() {
  if (!notice_pending_ || chip_ == nullptr) return;
  notice_pending_ = false;
  if (!chip_->line_high()) return;
  simctl::notice n;
  n.code = simctl::NOTICE_INTERRUPT;
  n.flags = chip_->flags();
  std::vector<uint8_t> out;
  simctl::encode_notice(n, &out);
  for (int c : clients_) send_message(c, out);
}

// Setting the all-zero spec disarms the timer, which is what happens with no engine armed or on
// the virtual clock.
void control_server::arm_timer() {
  if (timer_fd_ < 0 || chip_ == nullptr) return;
  itimerspec spec{};
  int64_t due = chip_->next_event_ns();
  // On the virtual clock the observer drives the engines; the timer only
  // wakes the loop for ticks of the real clock.
  if (due >= 0 && !trusty::host::clock_is_virtual()) {
    // A due time of 0 would disarm the timer, so it becomes 1 ns, which is long past and fires at
    // once. Otherwise 2500000000 splits into 2 s and 500000000 ns.
    if (due <= 0) due = 1;
    spec.it_value.tv_sec = static_cast<time_t>(due / 1000000000);
    spec.it_value.tv_nsec = static_cast<long>(due % 1000000000);
  }
  timerfd_settime(timer_fd_, TFD_TIMER_ABSTIME, &spec, nullptr);
}

}  // namespace chipsim
