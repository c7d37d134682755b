/*
 * Exchanges commands with the application over a local socket: a call builds an envelope, sends
 * it, gathers messages until the length announced in the reply has arrived, then checks and splits
 * the result. A connection must be open first, since sending and receiving refuse a closed
 * descriptor. That descriptor is the only state kept between calls; building and parsing work on
 * plain bytes and need no connection. Failures come back as -1 with a text in *error, which must
 * not be null here, while the envelope builder signals a refusal with an empty vector.
 */
#include "tools/lib/zarvofp_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/codec.h"

namespace {

// Behind the '!': u32 level, 32-byte tag and at least the text's NUL.
constexpr size_t kRecordRest = 4 + 32 + 1;

// The attribute lets the compiler check arguments against the format string. Results are cut at
// 255 characters, so messages holding a path are built by concatenation instead.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...) {
  char buf[256];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, args);
  va_end(args);
  return buf;
}

}  // namespace

std::vector<uint8_t> zarvofp_build_envelope(uint32_t cmd, const uint8_t* data, size_t len) {
  // A null pointer is accepted only together with a zero length, as an empty vector's data() may
  // give. Even a request without data yields 48 bytes, so an empty result can only mean refusal.
  if (len > ZARVOFP_MAX_REQUEST_DATA || (len != 0 && data == nullptr)) return {};
  std::vector<uint8_t> out(ZARVOFP_DATA_OFFSET + len);
  yk_writer w(out.data(), out.size());
  w.bytes(YK_ZODA_MAGIC, YK_ZODA_MAGIC_SIZE);
  // The length field counts the whole envelope, the dlen field below only the data: 4 data bytes
  // give 52 and 4.
  w.le32(static_cast<uint32_t>(out.size()));
  w.le32(cmd);
  w.le32(static_cast<uint32_t>(len));
  w.le32(0);
  w.bytes(data, len);
  return out;
}

int zarvofp_parse_log_stream(const uint8_t* p, size_t n, std::vector<zarvofp_log_record_t>* out,
                             std::string* error) {
  yk_reader r(p, n);
  while (r.remaining() > 0) {
    const size_t at = r.pos();
    // The marker is consumed first, then the 37 bytes behind it must be present, so the fixed-size
    // reads below cannot run past the end. Records appended before a malformed one stay in *out.
    if (r.u8() != '!' || !r.has(kRecordRest)) {
      *error = format("malformed log record at offset %zu", at);
      return -1;
    }
    zarvofp_log_record_t rec;
    rec.level = r.le32();
    const char* tag = reinterpret_cast<const char*>(r.view(32));
    // A tag filling all 32 bytes has no NUL, hence the bounded length.
    rec.tag.assign(tag, strnlen(tag, 32));
    const char* text = reinterpret_cast<const char*>(p + r.pos());
    const size_t len = strnlen(text, r.remaining());
    // strnlen returns the full remainder when it meets no NUL, which means the text is
    // unterminated. With the text "ok" a record takes 1 + 4 + 32 + 2 + 1 = 40 bytes, and the skip
    // below steps over the NUL to the next marker.
    if (len == r.remaining()) {
      *error = format("log record at offset %zu has no end", at);
      return -1;
    }
    rec.text.assign(text, len);
    r.skip(len + 1);
    out->push_back(std::move(rec));
  }
  return 0;
}

int zarvofp_parse_reply(const uint8_t* p, size_t n, zarvofp_reply_t* out, std::string* error) {
  *out = zarvofp_reply_t{};
  // This minimum covers tag, length and header, so the fixed-offset reads below stay inside the
  // buffer. It also keeps the subtraction for room from wrapping.
  if (p == nullptr || n < ZARVOFP_DATA_OFFSET) {
    *error = format("reply of %zu bytes is shorter than %zu", n, ZARVOFP_DATA_OFFSET);
    return -1;
  }
  if (std::memcmp(p, YK_ZODA_MAGIC, YK_ZODA_MAGIC_SIZE) != 0) {
    *error = "reply does not start with the envelope tag";
    return -1;
  }
  const uint32_t total = yk_get_le32(p + YK_ZODA_LENGTH_OFFSET);
  if (total != n || total > YK_ZODA_MESSAGE_MAX) {
    *error = format("reply length field says %u, %zu bytes arrived", total, n);
    return -1;
  }
  out->total = total;
  out->cmd = yk_get_le32(p + ZARVOFP_HEADER_OFFSET);
  out->dlen = yk_get_le32(p + ZARVOFP_HEADER_OFFSET + 4);
  out->result = static_cast<int32_t>(yk_get_le32(p + ZARVOFP_HEADER_OFFSET + 8));
  if ((out->cmd & ZARVOFP_REPLY_FLAG) == 0) {
    *error = format("reply to 0x%x lacks the reply flag", out->cmd);
    return -1;
  }
  // The data run to offset 1024 at most; a log stream follows when the
  // envelope is longer.
  const size_t data_end = n < ZARVOFP_LOG_OFFSET ? n : ZARVOFP_LOG_OFFSET;
  // A 60-byte reply leaves room for 12 data bytes; one of 1024 bytes or more leaves 976.
  const size_t room = data_end - ZARVOFP_DATA_OFFSET;
  if (out->dlen <= room) {
    out->data.assign(p + ZARVOFP_DATA_OFFSET, p + ZARVOFP_DATA_OFFSET + out->dlen);
  } else if (out->result >= 0) {
    // A refused request echoes its own dlen; a successful reply must carry its data.
    *error = format("reply dlen %u exceeds the %zu data bytes", out->dlen, room);
    return -1;
  }
  if (n > ZARVOFP_LOG_OFFSET &&
      zarvofp_parse_log_stream(p + ZARVOFP_LOG_OFFSET, n - ZARVOFP_LOG_OFFSET, &out->logs, error) != 0) {
    return -1;
  }
  return 0;
}

int zarvofp_client_connect(zarvofp_client_t* c, const std::string& runtime_dir, std::string* error,
                           const std::string& port) {
  // Any earlier connection is dropped first, so a failed connect leaves the client closed rather
  // than attached to the old socket.
  zarvofp_client_close(c);
  const std::string path = runtime_dir + "/" + port;
  sockaddr_un addr;
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // Equality is refused too, because the copy below includes the terminating NUL.
  if (path.size() >= sizeof addr.sun_path) {
    *error = "socket path too long: " + path;
    return -1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // SOCK_SEQPACKET keeps message boundaries, so each send arrives as one message; the chunking in
  // zarvofp_client_send relies on that.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    *error = "connect " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  c->fd = fd;
  return 0;
}

void zarvofp_client_close(zarvofp_client_t* c) {
  if (c->fd >= 0) ::close(c->fd);
  // Resetting to -1 makes a second close harmless and lets send and receive detect the closed
  // state.
  c->fd = -1;
}

int zarvofp_client_send(zarvofp_client_t* c, const std::vector<uint8_t>& bytes, size_t chunk, std::string* error) {
  if (c->fd < 0) {
    *error = "not connected";
    return -1;
  }
  if (chunk == 0) chunk = YK_ZODA_MESSAGE_MAX;
  for (size_t off = 0; off < bytes.size();) {
    // The application reads tag, length and header from the first message.
    const size_t piece = off == 0 ? std::max(chunk, ZARVOFP_DATA_OFFSET) : chunk;
    const size_t n = std::min(piece, bytes.size() - off);
    // MSG_NOSIGNAL turns a hung-up peer into EPIPE; without it SIGPIPE would end the process by
    // default.
    const ssize_t sent = ::send(c->fd, bytes.data() + off, n, MSG_NOSIGNAL);
    if (sent != static_cast<ssize_t>(n)) {
      if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) {
        *error = "the application closed the connection";
      } else {
        *error = std::string("send: ") + (sent < 0 ? std::strerror(errno) : "short write");
      }
      return -1;
    }
    off += n;
  }
  return 0;
}

int zarvofp_client_receive(zarvofp_client_t* c, zarvofp_reply_t* out, int timeout_ms, std::string* error) {
  if (c->fd < 0) {
    *error = "not connected";
    return -1;
  }
  using clock = std::chrono::steady_clock;
  // One deadline covers the whole reply, however many messages it takes, and the steady clock is
  // immune to changes of the system time.
  const auto deadline = clock::now() + std::chrono::milliseconds(timeout_ms);
  std::vector<uint8_t> bytes;
  size_t want = 0;  // the announced total once the length field is in
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
    pollfd p = {c->fd, POLLIN, 0};
    // Once the deadline has passed the wait becomes 0, not negative, since poll would take a
    // negative timeout as waiting forever.
    const int r = ::poll(&p, 1, left < 0 ? 0 : static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      *error = format("no reply within %d ms", timeout_ms);
      return -1;
    }
    // The spare byte exposes an oversized message: cut to exactly the maximum, it could pass for a
    // complete envelope.
    uint8_t buf[YK_ZODA_MESSAGE_MAX + 1];
    const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
    if (n < 0 && errno == ECONNRESET) {
      *error = "the application closed the connection";
      return -1;
    }
    if (n < 0) {
      *error = std::string("recv: ") + std::strerror(errno);
      return -1;
    }
    if (n == 0) {
      *error = "the application closed the connection";
      return -1;
    }
    bytes.insert(bytes.end(), buf, buf + n);
    // The length field may arrive split over messages, so it is read only once enough bytes are
    // gathered. An announced 0 leaves the loop at once through the range check, so want == 0 keeps
    // meaning "not known yet".
    if (want == 0 && bytes.size() >= YK_ZODA_ENVELOPE_HEAD) {
      want = yk_get_le32(bytes.data() + YK_ZODA_LENGTH_OFFSET);
      if (want < ZARVOFP_DATA_OFFSET || want > YK_ZODA_MESSAGE_MAX) break;  // let the parser say why
    }
    // Surplus bytes are kept, and the parser then rejects the reply because its length field
    // differs from the number received.
    if (want != 0 && bytes.size() >= want) break;
  }
  return zarvofp_parse_reply(bytes.data(), bytes.size(), out, error);
}

int zarvofp_client_call(zarvofp_client_t* c, uint32_t cmd, const std::vector<uint8_t>& data, zarvofp_reply_t* out,
                        std::string* error, int timeout_ms, size_t chunk) {
  const std::vector<uint8_t> env = zarvofp_build_envelope(cmd, data.data(), data.size());
  if (env.empty()) {
    *error = format("%zu data bytes do not fit in one envelope", data.size());
    return -1;
  }
  if (zarvofp_client_send(c, env, chunk, error) != 0) return -1;
  return zarvofp_client_receive(c, out, timeout_ms, error);
}
