// Control protocol of the simulated sensor: codec and client.
#include "tools/lib/sim_control.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "base/codec.h"

namespace simctl {

namespace {

// Packs and unpacks the control messages and runs the client's side of the conversation. The
// encoders fill a body buffer of exact size and pass it to encode_message, which puts the header
// in front; the decoders take the body without that header. Each client request takes a fresh id
// from next_id_ and goes through exchange, which sends it and waits for the matching reply.
// Notices that arrive during that wait go into notices_, from which next_notice and wait_interrupt
// take them later. Requests fail with -1 until connect_to has succeeded.
static_assert(PLACE_FIXED_SIZE == 4 + 8 + 4 * 4 + 2 + 2, "place layout");
static_assert(TRACK_POINT_SIZE == 4 + 3 * 4 + 1, "track point layout");
static_assert(FRAME_HEAD_SIZE == 2 + 2 + 4 + 4 + 2 + 2, "frame chunk layout");
// With a full chunk this is 8 + 4 + 16 + 4064 = 4092 bytes, so only 4 bytes are spare: a larger
// header or chunk must be weighed against MAX_MESSAGE.
static_assert(HEADER_SIZE + 4 + FRAME_HEAD_SIZE + 2 * FRAME_CHUNK_PIXELS <= MAX_MESSAGE, "a frame chunk fits a message");
static_assert(STATE_SIZE == 2 + 1 + 1 + 2 + 2 + 1 + 1 + 2 + 16 + 4 * 4 + 8, "state layout");

// Uses the steady clock so that a change of the system time cannot stretch or cut short a
// deadline.
int64_t monotonic_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

place_request swipe_request(int columns, int rows, bool vertical, bool towards_zero, uint8_t source, uint64_t seed) {
  // The finger centre starts this far from the sensor's middle.
  const float reach = static_cast<float>(vertical ? rows : columns) / 2 + SWIPE_CLEARANCE;
  // Offsets are measured from the sensor's middle, so a move towards index 0 starts on the
  // positive side.
  const float from = towards_zero ? reach : -reach;
  place_request r;
  r.source = source;
  r.seed = seed;
  r.track_by_frames = true;
  track_point end;
  // The path is twice reach long. With 80 rows and a vertical swipe, reach is 40 + 210 = 250, the
  // finger goes from -250 to 250, and end.at is 500 / 4 = 125 scans.
  end.at = static_cast<uint32_t>(2 * reach / SWIPE_STEP);
  (vertical ? r.dy : r.dx) = from;
  (vertical ? end.dy : end.dx) = -from;
  // The lift is a point of its own, one scan later at the same place, so contact holds up to the
  // far end of the path.
  track_point lifted = end;
  lifted.at = end.at + 1;
  lifted.contact = false;
  r.track = {end, lifted};
  return r;
}

// The size limit also keeps the length within its 16-bit field. body must not be the same vector
// as *out, which is overwritten before body is copied.
int encode_message(uint8_t kind, uint8_t op, uint32_t id, const std::vector<uint8_t>& body, std::vector<uint8_t>* out) {
  if (out == nullptr || body.size() > MAX_MESSAGE - HEADER_SIZE) return RESULT_BAD_PARAMS;
  out->assign(HEADER_SIZE + body.size(), 0);
  yk_writer w(out->data(), out->size());
  w.u8(kind);
  w.u8(op);
  w.le16(static_cast<uint16_t>(body.size()));
  w.le32(id);
  w.bytes(body.data(), body.size());
  return w.failed() ? RESULT_BAD_PARAMS : 0;
}

int encode_place(uint32_t id, const place_request& r, std::vector<uint8_t>* out) {
  // At both limits the body is 32 + 1024 + 160 x 17 = 3776 bytes, which still fits one message,
  // and both counts fit their 16-bit fields.
  if (r.image_path.size() > MAX_PATH_BYTES || r.track.size() > MAX_TRACK_POINTS) return RESULT_BAD_PARAMS;
  std::vector<uint8_t> body(PLACE_FIXED_SIZE + r.image_path.size() + r.track.size() * TRACK_POINT_SIZE);
  yk_writer w(body.data(), body.size());
  w.u8(r.source);
  w.u8(r.condition);
  w.u8(r.track_by_frames ? 1 : 0);
  // Reserved byte; decode_place refuses a message in which it is not 0.
  w.u8(0);
  w.le64(r.seed);
  w.lef32(r.dx);
  w.lef32(r.dy);
  w.lef32(r.angle_deg);
  w.lef32(r.pressure);
  w.le16(static_cast<uint16_t>(r.image_path.size()));
  w.bytes(r.image_path.data(), r.image_path.size());
  w.le16(static_cast<uint16_t>(r.track.size()));
  for (const track_point& p : r.track) {
    w.le32(p.at);
    w.lef32(p.dx);
    w.lef32(p.dy);
    w.lef32(p.pressure);
    w.u8(p.contact ? 1 : 0);
  }
  // Nothing may remain: the fields written have to add up to the size computed for body, or the
  // decoder would reject the message.
  if (w.failed() || w.remaining() != 0) return RESULT_BAD_PARAMS;
  return encode_message(KIND_REQUEST, OP_PLACE, id, body, out);
}

int encode_inject(uint32_t id, const inject_request& r, std::vector<uint8_t>* out) {
  std::vector<uint8_t> body(INJECT_SIZE);
  yk_writer w(body.data(), body.size());
  w.u8(r.kind);
  w.zeros(3);
  w.le32(r.count);
  w.le32(r.value);
  if (w.failed()) return RESULT_BAD_PARAMS;
  return encode_message(KIND_REQUEST, OP_INJECT, id, body, out);
}

// The result comes first for every op, so a client can read it before it knows whether anything
// follows.
int encode_reply(uint8_t op, uint32_t id, int32_t result, const std::vector<uint8_t>& extra, std::vector<uint8_t>* out) {
  std::vector<uint8_t> body(4 + extra.size());
  yk_writer w(body.data(), body.size());
  w.les32(result);
  w.bytes(extra.data(), extra.size());
  return encode_message(KIND_REPLY, op, id, body, out);
}

int encode_state_reply(uint32_t id, int32_t result, const chip_state& s, std::vector<uint8_t>* out) {
  std::vector<uint8_t> extra(STATE_SIZE);
  yk_writer w(extra.data(), extra.size());
  w.le16(s.chip_id);
  w.u8(s.mode);
  w.u8(s.finger_on ? 1 : 0);
  w.le16(s.flags);
  w.le16(s.enable);
  w.u8(s.fdt_armed ? 1 : 0);
  w.u8(s.fdt_down ? 1 : 0);
  // Padding, which decode_state skips.
  w.le16(0);
  for (uint16_t v : s.fdt_raw) w.le16(v);
  w.le32(s.image_scans);
  w.le32(s.nav_frames);
  w.le32(s.fdt_scans);
  w.le32(s.notices);
  w.le64(s.now_ns);
  if (w.failed()) return RESULT_BAD_PARAMS;
  return encode_reply(OP_QUERY, id, result, extra, out);
}

// The notice code travels in the header's op field, so the body holds the flags alone. The id is 0
// because a notice answers no request.
int encode_notice(const notice& n, std::vector<uint8_t>* out) {
  std::vector<uint8_t> body(2);
  yk_put_le16(body.data(), n.flags);
  return encode_message(KIND_NOTICE, n.code, 0, body, out);
}

int encode_frame_request(uint32_t id, uint32_t first, std::vector<uint8_t>* out) {
  std::vector<uint8_t> body(FRAME_REQUEST_SIZE);
  yk_put_le32(body.data(), first);
  return encode_message(KIND_REQUEST, OP_FRAME, id, body, out);
}

int encode_frame_reply(uint32_t id, int32_t result, const frame_chunk& c, std::vector<uint8_t>* out) {
  const size_t total = static_cast<size_t>(c.columns) * c.rows;
  // first is compared with total before the subtraction, which would otherwise wrap. In a 10 x 10
  // frame, first 90 allows 10 pixels and 11 are refused; an empty chunk at first 100 passes, and
  // so does an empty 0 x 0 frame.
  if (c.pixels.size() > FRAME_CHUNK_PIXELS || c.first > total || c.pixels.size() > total - c.first) {
    return RESULT_BAD_PARAMS;
  }
  std::vector<uint8_t> extra(FRAME_HEAD_SIZE + 2 * c.pixels.size());
  yk_writer w(extra.data(), extra.size());
  w.le16(c.columns);
  w.le16(c.rows);
  w.le32(c.scan);
  w.le32(c.first);
  w.le16(static_cast<uint16_t>(c.pixels.size()));
  w.le16(0);
  for (uint16_t v : c.pixels) w.le16(v);
  if (w.failed()) return RESULT_BAD_PARAMS;
  return encode_reply(OP_FRAME, id, result, extra, out);
}

// The length field must agree exactly with the bytes received, so neither a shortened message nor
// one with trailing bytes gets through. *h may already be filled in when this fails.
int decode_header(const uint8_t* msg, size_t len, header* h) {
  if (msg == nullptr || h == nullptr || len < HEADER_SIZE || len > MAX_MESSAGE) return RESULT_BAD_PROTOCOL;
  yk_reader r(msg, len);
  h->kind = r.u8();
  h->op = r.u8();
  h->body_len = r.le16();
  h->id = r.le32();
  if (r.failed() || h->body_len != len - HEADER_SIZE) return RESULT_BAD_PROTOCOL;
  return 0;
}

int decode_place(const uint8_t* body, size_t len, place_request* out) {
  if (out == nullptr || len < PLACE_FIXED_SIZE) return RESULT_BAD_PROTOCOL;
  yk_reader r(body, len);
  // Decoded into a local and moved to *out at the end, so a rejected message leaves the caller's
  // request unchanged.
  place_request p;
  p.source = r.u8();
  p.condition = r.u8();
  uint8_t by_frames = r.u8();
  uint8_t zero = r.u8();
  p.track_by_frames = by_frames != 0;
  p.seed = r.le64();
  p.dx = r.lef32();
  p.dy = r.lef32();
  p.angle_deg = r.lef32();
  p.pressure = r.lef32();
  uint16_t path_len = r.le16();
  // The path length has to be checked against the bytes left before view is used to reach them.
  if (r.failed() || by_frames > 1 || zero != 0 || path_len > MAX_PATH_BYTES || !r.has(path_len)) return RESULT_BAD_PROTOCOL;
  const uint8_t* path = r.view(path_len);
  p.image_path.assign(reinterpret_cast<const char*>(path), path_len);
  // A zero byte inside the path would end it early wherever it is used as a C string.
  if (p.image_path.find('\0') != std::string::npos) return RESULT_BAD_PROTOCOL;
  uint16_t points = r.le16();
  // The bytes left must match the point count exactly, which settles the size of the whole loop
  // below in advance.
  if (r.failed() || points > MAX_TRACK_POINTS || r.remaining() != static_cast<size_t>(points) * TRACK_POINT_SIZE)
    return RESULT_BAD_PROTOCOL;
  for (uint16_t i = 0; i < points; ++i) {
    track_point t;
    t.at = r.le32();
    t.dx = r.lef32();
    t.dy = r.lef32();
    t.pressure = r.lef32();
    uint8_t c = r.u8();
    if (c > 1) return RESULT_BAD_PROTOCOL;
    t.contact = c != 0;
    p.track.push_back(t);
  }
  if (r.failed()) return RESULT_BAD_PROTOCOL;
  *out = std::move(p);
  return 0;
}

int decode_inject(const uint8_t* body, size_t len, inject_request* out) {
  if (out == nullptr || len != INJECT_SIZE) return RESULT_BAD_PROTOCOL;
  yk_reader r(body, len);
  out->kind = r.u8();
  r.skip(3);
  out->count = r.le32();
  out->value = r.le32();
  return r.failed() ? RESULT_BAD_PROTOCOL : 0;
}

// Any non-zero byte counts as true for the flags here. The fields are written straight into *s, in
// the order encode_state_reply uses.
int decode_state(const uint8_t* body, size_t len, chip_state* s) {
  if (s == nullptr || len != STATE_SIZE) return RESULT_BAD_PROTOCOL;
  yk_reader r(body, len);
  s->chip_id = r.le16();
  s->mode = r.u8();
  s->finger_on = r.u8() != 0;
  s->flags = r.le16();
  s->enable = r.le16();
  s->fdt_armed = r.u8() != 0;
  s->fdt_down = r.u8() != 0;
  r.skip(2);
  for (uint16_t& v : s->fdt_raw) v = r.le16();
  s->image_scans = r.le32();
  s->nav_frames = r.le32();
  s->fdt_scans = r.le32();
  s->notices = r.le32();
  s->now_ns = r.le64();
  return r.failed() ? RESULT_BAD_PROTOCOL : 0;
}

// Sets only the flags; the code is in the header, and keep_notice copies it from there.
int decode_notice(const uint8_t* body, size_t len, notice* n) {
  if (n == nullptr || len != 2) return RESULT_BAD_PROTOCOL;
  n->flags = yk_get_le16(body);
  return 0;
}

int decode_frame_request(const uint8_t* body, size_t len, uint32_t* first) {
  if (first == nullptr || len != FRAME_REQUEST_SIZE) return RESULT_BAD_PROTOCOL;
  *first = yk_get_le32(body);
  return 0;
}

int decode_frame_reply(const uint8_t* body, size_t len, frame_chunk* out) {
  if (out == nullptr || len < FRAME_HEAD_SIZE) return RESULT_BAD_PROTOCOL;
  yk_reader r(body, len);
  frame_chunk c;
  c.columns = r.le16();
  c.rows = r.le16();
  c.scan = r.le32();
  c.first = r.le32();
  const uint16_t count = r.le16();
  const uint16_t zero = r.le16();
  const size_t total = static_cast<size_t>(c.columns) * c.rows;
  // Applies the same bounds as encode_frame_reply, and also wants exactly two bytes for each
  // announced pixel.
  if (r.failed() || zero != 0 || count > FRAME_CHUNK_PIXELS || c.first > total || count > total - c.first ||
      r.remaining() != 2u * count) {
    return RESULT_BAD_PROTOCOL;
  }
  c.pixels.resize(count);
  for (uint16_t& v : c.pixels) v = r.le16();
  if (r.failed()) return RESULT_BAD_PROTOCOL;
  *out = std::move(c);
  return 0;
}

const char* notice_name(uint8_t code) { return code == NOTICE_INTERRUPT ? "interrupt" : "unknown"; }

std::string socket_path(const std::string& dir) { return dir + "/" + SOCKET_NAME; }

client::~client() { close(); }

int client::connect_to(const std::string& path) {
  // An open connection is dropped first, so after a failed call the client is disconnected and not
  // still on the old socket.
  close();
  sockaddr_un addr{};
  // sun_path needs room for the terminating zero as well, hence >= and the size() + 1 bytes copied
  // below.
  if (path.empty() || path.size() >= sizeof(addr.sun_path)) return -1;
  // SOCK_SEQPACKET keeps message boundaries, so one recv yields one message and no reassembly is
  // needed.
  int s = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(s);
    return -1;
  }
  fd_ = s;
  // Notices left from an earlier connection would be mistaken for new ones.
  notices_.clear();
  return 0;
}

// May be called repeatedly, since fd_ is -1 afterwards. Queued notices stay until the next
// successful connect_to.
void client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void client::set_wait_hook(wait_hook_fn fn, void* ctx) {
  hook_ = fn;
  hook_ctx_ = ctx;
}

// Returns 1 with a message, 0 when there is none yet, including after a signal, and -1 when the
// connection is unusable. Callers keep the deadline themselves and call again on 0.
int client::receive_one(int timeout_ms, std::vector<uint8_t>* msg) {
  pollfd p{fd_, POLLIN, 0};
  int rc = ::poll(&p, 1, timeout_ms);
  if (rc < 0) return errno == EINTR ? 0 : -1;
  if (rc == 0) return 0;
  if (!(p.revents & POLLIN)) return -1;  // hang-up or error with nothing to read
  msg->resize(MAX_MESSAGE);
  ssize_t n = ::recv(fd_, msg->data(), msg->size(), MSG_DONTWAIT);
  // A count of 0 means the other side closed. EAGAIN means that there was nothing to read after
  // all, which is no error.
  if (n <= 0) return n == 0 ? -1 : (errno == EAGAIN ? 0 : -1);
  msg->resize(static_cast<size_t>(n));
  return 1;
}

// Drops whatever is not a well-formed notice without telling the caller, so callers look at
// notices_ to learn whether one was added.
void client::keep_notice(const std::vector<uint8_t>& msg) {
  header h;
  notice n;
  if (decode_header(msg.data(), msg.size(), &h) != 0 || h.kind != KIND_NOTICE) return;
  if (decode_notice(msg.data() + HEADER_SIZE, h.body_len, &n) != 0) return;
  n.code = h.op;
  notices_.push_back(n);
}

int client::exchange(uint8_t op, const std::vector<uint8_t>& message, std::vector<uint8_t>* reply_body) {
  if (fd_ < 0) return -1;
  // message must be a complete message from one of the encoders: its id sits at byte 4, after
  // kind, op and length.
  const uint32_t id = yk_get_le32(message.data() + 4);
  // MSG_NOSIGNAL turns a closed peer into an error return; otherwise SIGPIPE could end the
  // process.
  if (::send(fd_, message.data(), message.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(message.size())) return -1;
  const int64_t deadline = monotonic_ms() + timeout_ms_;
  std::vector<uint8_t> msg;
  while (monotonic_ms() <= deadline) {
    // Runs before the poll so that a simulator in this same thread can read the request and answer
    // it; without this the wait would run to its timeout.
    if (hook_ != nullptr) hook_(hook_ctx_);
    // With a hook the poll lasts at most 1 ms so that the hook gets its turn often; without one it
    // can sleep for all the time left.
    int rc = receive_one(hook_ != nullptr ? 1 : static_cast<int>(deadline - monotonic_ms()), &msg);
    if (rc < 0) return -1;
    if (rc == 0) continue;
    header h;
    if (decode_header(msg.data(), msg.size(), &h) != 0) return -1;
    // Notices can arrive between a request and its reply. They are queued in order and do not end
    // the wait.
    if (h.kind == KIND_NOTICE) {
      keep_notice(msg);
      continue;
    }
    // The 4-byte minimum is what lets every caller read the result from the body without a check
    // of its own.
    if (h.kind != KIND_REPLY || h.id != id || h.op != op || h.body_len < 4) return -1;
    reply_body->assign(msg.begin() + HEADER_SIZE, msg.end());
    return 0;
  }
  return -1;
}

int client::place(const place_request& r) {
  std::vector<uint8_t> m, body;
  if (encode_place(next_id_++, r, &m) != 0) return RESULT_BAD_PARAMS;
  if (exchange(OP_PLACE, m, &body) != 0) return -1;
  // The cast brings back the sign: -200 arrives as 0xFFFFFF38.
  return static_cast<int>(yk_get_le32(body.data()));
}

int client::lift() {
  std::vector<uint8_t> m, body;
  encode_message(KIND_REQUEST, OP_LIFT, next_id_++, {}, &m);
  if (exchange(OP_LIFT, m, &body) != 0) return -1;
  return static_cast<int>(yk_get_le32(body.data()));
}

int client::inject(uint8_t kind, uint32_t count, uint32_t value) {
  std::vector<uint8_t> m, body;
  inject_request r;
  r.kind = kind;
  r.count = count;
  r.value = value;
  encode_inject(next_id_++, r, &m);
  if (exchange(OP_INJECT, m, &body) != 0) return -1;
  return static_cast<int>(yk_get_le32(body.data()));
}

int client::query(chip_state* s) {
  std::vector<uint8_t> m, body;
  encode_message(KIND_REQUEST, OP_QUERY, next_id_++, {}, &m);
  if (exchange(OP_QUERY, m, &body) != 0) return -1;
  int result = static_cast<int>(yk_get_le32(body.data()));
  // Returned before the state is decoded, since a refusal need not carry one; *s is then
  // untouched.
  if (result != 0) return result;
  if (s == nullptr || decode_state(body.data() + 4, body.size() - 4, s) != 0) return -1;
  return 0;
}

int client::last_frame(frame* f) {
  if (f == nullptr) return RESULT_BAD_PARAMS;
  // A scan that lands between two chunks starts the frame over; a few tries.
  for (int attempt = 0; attempt < 4; ++attempt) {
    frame got;
    bool restart = false;
    // Each request starts where the last chunk ended. A frame of 10000 pixels sent in full chunks
    // takes five requests, at 0, 2032, 4064, 6096 and 8128, the last bringing 1872 pixels.
    for (uint32_t first = 0;;) {
      std::vector<uint8_t> m, body;
      encode_frame_request(next_id_++, first, &m);
      if (exchange(OP_FRAME, m, &body) != 0) return -1;
      const int result = static_cast<int>(yk_get_le32(body.data()));
      if (result != 0) return result;
      frame_chunk c;
      // A chunk from another position would put its pixels in the wrong place in the frame.
      if (decode_frame_reply(body.data() + 4, body.size() - 4, &c) != 0 || c.first != first) return -1;
      if (first == 0) {
        got.columns = c.columns;
        got.rows = c.rows;
        got.scan = c.scan;
      } else if (c.columns != got.columns || c.rows != got.rows || c.scan != got.scan) {
        // The chunks so far belong to an older scan. Mixing them would give a picture that never
        // existed, so the next attempt starts at pixel 0 with an empty frame.
        restart = true;
        break;
      }
      got.pixels.insert(got.pixels.end(), c.pixels.begin(), c.pixels.end());
      first += static_cast<uint32_t>(c.pixels.size());
      // Also true at once for a 0 x 0 frame, so "no finger scanned yet" returns 0 with no pixels.
      if (got.pixels.size() == static_cast<size_t>(got.columns) * got.rows) {
        *f = std::move(got);
        return 0;
      }
      // An empty chunk in an unfinished frame would leave first unchanged and repeat the same
      // request forever.
      if (c.pixels.empty()) return -1;
    }
    if (!restart) break;
  }
  return -1;
}

int client::advance_ms(uint32_t ms) {
  std::vector<uint8_t> m, body(4);
  std::vector<uint8_t> req(4);
  yk_put_le32(req.data(), ms);
  encode_message(KIND_REQUEST, OP_ADVANCE, next_id_++, req, &m);
  if (exchange(OP_ADVANCE, m, &body) != 0) return -1;
  return static_cast<int>(yk_get_le32(body.data()));
}

int client::next_notice(notice* n, int timeout_ms) {
  if (fd_ < 0 || n == nullptr) return -1;
  // A negative timeout counts as 0.
  const int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  std::vector<uint8_t> msg;
  for (;;) {
    // The queue comes before the socket: notices set aside by exchange are older than anything
    // still unread, so arrival order is kept.
    if (!notices_.empty()) {
      *n = notices_.front();
      notices_.erase(notices_.begin());
      return 1;
    }
    if (hook_ != nullptr) hook_(hook_ctx_);
    int64_t left = deadline - monotonic_ms();
    int rc = receive_one(hook_ != nullptr ? (left > 0 ? 1 : 0) : static_cast<int>(left > 0 ? left : 0), &msg);
    if (rc < 0) return -1;
    if (rc > 0) keep_notice(msg);
    // The queue is tested along with the time, so a notice read just as the deadline passes is
    // still handed out by the next turn.
    if (notices_.empty() && monotonic_ms() >= deadline) return 0;
  }
}

int client::wait_interrupt(uint16_t bits, int timeout_ms, uint16_t* flags) {
  // Fixed once for the whole call, so a stream of other notices cannot extend the wait.
  const int64_t deadline = monotonic_ms() + (timeout_ms > 0 ? timeout_ms : 0);
  for (;;) {
    const int64_t left = deadline - monotonic_ms();
    notice n;
    // Even with no time left this still takes queued notices, so a matching one further back is
    // found. Those passed over are gone from the queue for later calls.
    const int got = next_notice(&n, static_cast<int>(left > 0 ? left : 0));
    if (got <= 0) return got;
    if (n.code == NOTICE_INTERRUPT && (n.flags & bits) != 0) {
      if (flags != nullptr) *flags = n.flags;
      return 1;
    }
  }
}

}  // namespace simctl
