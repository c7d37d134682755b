// The simulated sensor's control protocol and a small client for it. The
// simulator serves a SOCK_SEQPACKET socket "zarvofp-sim.ctl" in the
// application's runtime directory; the command-line client and the
// end-to-end tests place and lift fingers, inject faults, query the chip,
// read the last frame the sensor scanned under a finger and receive
// "interrupt" notices through it.
//
// Every message is one datagram (at most 4096 bytes), little-endian:
//   0  u8  kind       1 request, 2 reply, 3 notice
//   1  u8  op         request op (echoed in the reply); notice code
//   2  u16 body_len   bytes after the 8-byte header (must match the datagram)
//   4  u32 id         chosen by the client, echoed in the reply; 0 in notices
// A reply's body starts with an i32 result (0 or a negative code).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace simctl {

constexpr const char* SOCKET_NAME = "zarvofp-sim.ctl";
constexpr size_t MAX_MESSAGE = 4096;
constexpr size_t HEADER_SIZE = 8;
constexpr size_t MAX_PATH_BYTES = 1024;
constexpr size_t MAX_TRACK_POINTS = 160;

enum : uint8_t { KIND_REQUEST = 1, KIND_REPLY = 2, KIND_NOTICE = 3 };
enum : uint8_t { OP_PLACE = 1, OP_LIFT = 2, OP_INJECT = 3, OP_QUERY = 4, OP_ADVANCE = 5, OP_FRAME = 6 };
enum : uint8_t { NOTICE_INTERRUPT = 1 };

// Results beside 0: the application's codes.
constexpr int RESULT_BAD_PARAMS = -200;
constexpr int RESULT_BAD_PROTOCOL = -203;

struct header {
  uint8_t kind = 0, op = 0;
  uint16_t body_len = 0;
  uint32_t id = 0;
};

// PLACE body: u8 source (0 procedural, 1 image file, 2 generator), u8
// condition (0 normal, 1 dry, 2 wet), u8 track_by_frames, u8 0, u64 seed,
// f32 dx, f32 dy, f32 angle_deg, f32 pressure, u16 path length, path bytes,
// u16 point count, then per point u32 at, f32 dx, f32 dy, f32 pressure, u8 contact.
struct track_point {
  uint32_t at = 0;  // ms after placement, or scan number (finger-detect, image, navigation) with track_by_frames
  float dx = 0, dy = 0, pressure = 1.0f;
  bool contact = true;
};
struct place_request {
  uint8_t source = 0, condition = 0;
  bool track_by_frames = false;
  uint64_t seed = 1;
  float dx = 0, dy = 0, angle_deg = 0, pressure = 1.0f;
  std::string image_path;  // image source: absolute, or relative to the data set's fingerprints folder
  std::vector<track_point> track;
};
constexpr size_t PLACE_FIXED_SIZE = 32;  // without path and points
constexpr size_t TRACK_POINT_SIZE = 17;

// A swipe as a finger makes it on a sensor of columns x rows: the finger comes
// from off the pad (its contact clear of the sensor by SWIPE_CLEARANCE, more
// than the largest fingertip reaches), slides straight across through the
// sensor's middle at SWIPE_STEP pixels per scan, and lifts once it is clear
// of the other side. The track counts scans, finger-detect scans included, so
// the finger-detect engine sees the finger arrive and the gesture's first
// frames see its leading edge. vertical: the finger moves along the columns
// (its row changes), else along the rows; towards_zero: towards row or
// column 0. source and seed pick the finger as in place_request.
constexpr float SWIPE_STEP = 4.0f;
constexpr float SWIPE_CLEARANCE = 210.0f;
place_request swipe_request(int columns, int rows, bool vertical, bool towards_zero, uint8_t source, uint64_t seed);

// INJECT body (12 bytes): u8 fault kind, 3 zero bytes, u32 count, u32 value.
struct inject_request {
  uint8_t kind = 0;
  uint32_t count = 0, value = 0;
};
constexpr size_t INJECT_SIZE = 12;

// QUERY reply body after the result (52 bytes): u16 chip_id, u8 work mode
// (0 sleep, 1 idle, 2 finger detect, 3 image scan, 4 navigation scan), u8
// finger_on, u16 flags, u16 enable, u8 fdt_armed, u8 fdt_down, u16 0,
// 8 x u16 finger-detect raw values, u32 image_scans, u32 nav_frames,
// u32 fdt_scans, u32 notices, u64 now_ns.
struct chip_state {
  uint16_t chip_id = 0;
  uint8_t mode = 0;
  bool finger_on = false;
  uint16_t flags = 0, enable = 0;
  bool fdt_armed = false, fdt_down = false;
  uint16_t fdt_raw[8] = {};
  uint32_t image_scans = 0, nav_frames = 0, fdt_scans = 0, notices = 0;
  uint64_t now_ns = 0;
};
constexpr size_t STATE_SIZE = 52;

// FRAME body (4 bytes): u32 first, the index of the first pixel wanted. The
// reply body after the result (FRAME_HEAD_SIZE + 2 x count bytes): u16
// columns, u16 rows (0 x 0: no finger was scanned yet), u32 scan (which
// image scan of the chip it was, 1 = the first), u32 first, u16 count, u16
// 0, then count u16 raw pixel values from pixel first on (row-major). A
// frame takes several requests: count is at most FRAME_CHUNK_PIXELS.
struct frame_chunk {
  uint16_t columns = 0, rows = 0;
  uint32_t scan = 0, first = 0;
  std::vector<uint16_t> pixels;
};
constexpr size_t FRAME_REQUEST_SIZE = 4;
constexpr size_t FRAME_HEAD_SIZE = 16;
constexpr size_t FRAME_CHUNK_PIXELS = 2032;
// A whole frame as the client puts it together.
struct frame {
  uint16_t columns = 0, rows = 0;
  uint32_t scan = 0;
  std::vector<uint16_t> pixels;  // columns x rows
};

// NOTICE_INTERRUPT body (2 bytes): u16 flags latched at the time.
// Flags a touch and a lift latch. A lift shows as finger-up on most chips;
// mx4148 compares in the down sense in both directions, against a base
// below the free sensor's level while it waits for the finger to go, so
// there a lift latches the invalid-base flag.
enum : uint16_t { INT_FINGER_DOWN = 0x002, INT_FINGER_UP = 0x004, INT_FINGER_INVALID = 0x010 };
constexpr uint16_t TOUCH_FLAGS = INT_FINGER_DOWN;
constexpr uint16_t LIFT_FLAGS = INT_FINGER_UP | INT_FINGER_INVALID;
struct notice {
  uint8_t code = 0;
  uint16_t flags = 0;
};

// ---- codec ----
// Each encoder appends one whole message to *out (cleared first) and returns
// 0, or RESULT_BAD_PARAMS when a field does not fit the layout.
int encode_message(uint8_t kind, uint8_t op, uint32_t id, const std::vector<uint8_t>& body, std::vector<uint8_t>* out);
int encode_place(uint32_t id, const place_request& r, std::vector<uint8_t>* out);
int encode_inject(uint32_t id, const inject_request& r, std::vector<uint8_t>* out);
int encode_reply(uint8_t op, uint32_t id, int32_t result, const std::vector<uint8_t>& extra, std::vector<uint8_t>* out);
int encode_state_reply(uint32_t id, int32_t result, const chip_state& s, std::vector<uint8_t>* out);
int encode_notice(const notice& n, std::vector<uint8_t>* out);
int encode_frame_request(uint32_t id, uint32_t first, std::vector<uint8_t>* out);
// RESULT_BAD_PARAMS when the chunk holds more than FRAME_CHUNK_PIXELS or
// reaches beyond columns x rows.
int encode_frame_reply(uint32_t id, int32_t result, const frame_chunk& c, std::vector<uint8_t>* out);
// Decoders return 0 or RESULT_BAD_PROTOCOL; body/len is the body after the header.
int decode_header(const uint8_t* msg, size_t len, header* h);
int decode_place(const uint8_t* body, size_t len, place_request* r);
int decode_inject(const uint8_t* body, size_t len, inject_request* r);
int decode_state(const uint8_t* body, size_t len, chip_state* s);
int decode_notice(const uint8_t* body, size_t len, notice* n);
int decode_frame_request(const uint8_t* body, size_t len, uint32_t* first);
// body/len: the reply body after the result.
int decode_frame_reply(const uint8_t* body, size_t len, frame_chunk* c);
// The name of a notice code: "interrupt" for NOTICE_INTERRUPT, else "unknown".
const char* notice_name(uint8_t code);
// dir + "/zarvofp-sim.ctl".
std::string socket_path(const std::string& dir);

// ---- client ----
// One connection to the control socket. Requests wait for their reply;
// notices that arrive meanwhile are queued. When the simulator runs in the
// caller's own thread (tests), a wait hook serves it between polls.
using wait_hook_fn = void (*)(void* ctx);

class client {
 public:
  client() = default;
  ~client();
  client(const client&) = delete;
  client& operator=(const client&) = delete;

  // Connects to the socket at path (use socket_path(dir)). 0 or -1.
  int connect_to(const std::string& path);
  void close();
  int fd() const { return fd_; }
  // Called on every turn while a request waits for its reply (nullptr: none).
  void set_wait_hook(wait_hook_fn fn, void* ctx);
  // Longest wait for a reply in ms (default 5000).
  void set_timeout_ms(int ms) { timeout_ms_ = ms; }

  // Each returns the simulator's result, or -1 when the exchange failed
  // (not connected, send or receive error, timeout, malformed reply).
  int place(const place_request& r);
  int lift();
  int inject(uint8_t kind, uint32_t count, uint32_t value);
  int query(chip_state* s);
  // The last frame the sensor scanned under a finger (columns 0: none yet),
  // read chunk by chunk; begun again when a new scan lands meanwhile.
  int last_frame(frame* f);
  // Moves the application's virtual clock on by ms (refused on the real clock).
  int advance_ms(uint32_t ms);
  // Takes the oldest notice, waiting up to timeout_ms (0: only what has
  // arrived). Returns 1 with *n filled, 0 when none came, -1 on error.
  int next_notice(notice* n, int timeout_ms);
  // Waits up to timeout_ms for an interrupt notice whose flags hold one of
  // bits, passing over others. 1 with *flags (may be null) set, 0 when none
  // came, -1 on error.
  int wait_interrupt(uint16_t bits, int timeout_ms, uint16_t* flags);

 private:
  int exchange(uint8_t op, const std::vector<uint8_t>& message, std::vector<uint8_t>* reply_body);
  int receive_one(int timeout_ms, std::vector<uint8_t>* msg);
  void keep_notice(const std::vector<uint8_t>& msg);

  int fd_ = -1;
  uint32_t next_id_ = 1;
  int timeout_ms_ = 5000;
  wait_hook_fn hook_ = nullptr;
  void* hook_ctx_ = nullptr;
  std::vector<notice> notices_;
};

}  // namespace simctl
