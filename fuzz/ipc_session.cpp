// The application behind the scripted IPC: one connection, its requests
// one event at a time, the simulated chip on the SPI bus. The envelope
// target sends raw chunks; the dispatcher target sends whole envelopes of
// any command and touches the chip between them.
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/common/tee_spec.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/fuzz_targets.h"
#include "sim/chip/simulated_sensor.h"
#include "tools/lib/zarvofp_client.h"
#include "tools/lib/zarvofp_fingerprint.h"
#include "trusty_host/ipc_host.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/factory.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

namespace {

using fuzzkit::reader;

constexpr const char* kModels[] = {"mx4132", "sx4164", "mx4148", "sx4156"};
constexpr uint32_t kGid = 7;

// Every code of the command table and a few it does not have.
constexpr uint32_t kCodes[] = {
    0x1003, 0x1005, 0x1006, 0x1007, 0x1008, 0x1009, 0x100a, 0x100b, 0x100c, 0x100e, 0x100f, 0x1010, 0x1011,
    0x1012, 0x1013, 0x1014, 0x1015, 0x1016, 0x1018, 0x1019, 0x101a, 0x101b, 0x101c, 0x101d, 0x2000, 0x2001,
    0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x300d, 0x4002, 0x4004, 0x4006, 0x4007,
    0x4008, 0x400c, 0x400d, 0x400e, 0x400f, 0x4010, 0x4011, 0x4012, 0x4013, 0x401f, 0x4100, 0x4101, 0x4102,
    0x4103, 0x5100, 0x5102, 0x5103, 0x5104, 0x100d, 0x1017, 0x101e, 0x0000, 0xFFFFFFFF};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];

// One connection to a fresh application.
class session {
 public:
  explicit session(uint8_t flags) : factory_((flags & 1) != 0) {
    fuzzkit::reset_app(factory_);
    FUZZ_CHECK(sensor_.start(kModels[(flags >> 2) & 3], "") == 0);
    trusty::host::ipc_script_begin();
    yk_log_init(nullptr, ZARVOFP_LOG_BUF_SIZE);
    port_ = ta_ipc_init();
    FUZZ_CHECK(port_ >= 0);
    chan_ = trusty::host::ipc_script_connect();
    step();  // the accept
  }
  // The hang-up: the application releases the context and the sensor.
  ~session() {
    while (step() == 0) {
    }
    FUZZ_CHECK(trusty::host::ipc_open_channel_count() == 0);
    trusty::close(port_);
    sensor_.stop();
    fuzzkit::reset_app(false);
  }
  session(const session&) = delete;
  session& operator=(const session&) = delete;

  bool open() const { return trusty::host::ipc_handle_is_open(chan_); }
  // Messages waiting in the inbox, then one message event served. The
  // reply, when one is sent, must be a well-formed envelope.
  const std::vector<uint8_t>* serve(const std::vector<std::vector<uint8_t>>& messages, int gaps = 0) {
    if (gaps > 0) trusty::host::ipc_script_gap(chan_, gaps);
    for (const auto& m : messages) trusty::host::ipc_script_push(chan_, m);
    const size_t before = trusty::host::ipc_script_sent(chan_).size();
    trusty::host::ipc_script_event(chan_, trusty::IPC_HANDLE_POLL_MSG);
    step();
    const auto& sent = trusty::host::ipc_script_sent(chan_);
    FUZZ_CHECK(sent.size() <= before + 1);
    if (sent.size() == before) return nullptr;
    const std::vector<uint8_t>& r = sent.back();
    FUZZ_CHECK(r.size() >= ZARVOFP_MIN_REQUEST && r.size() <= ZARVOFP_MSG_BUF_SIZE);
    FUZZ_CHECK(match_zoda_message_magic(r.data(), r.size()) == 1);
    FUZZ_CHECK(yk_get_le32(r.data() + YK_ZODA_LENGTH_OFFSET) == r.size());
    FUZZ_CHECK((yk_get_le32(r.data() + 36) & YK_REPLY_FLAG) != 0);
    // Only a refused request keeps a dlen beyond the data area.
    const int32_t result = static_cast<int32_t>(yk_get_le32(r.data() + 44));
    FUZZ_CHECK(yk_get_le32(r.data() + 40) <= YK_MAX_DATA_LEN || result == YK_ERR_INTERNAL);
    return &r;
  }
  // One request of cmd; the factory gate must hold for it.
  const std::vector<uint8_t>* request(uint32_t cmd, const std::vector<uint8_t>& data) {
    const std::vector<uint8_t> e = zarvofp_build_envelope(cmd, data.data(), data.size());
    if (e.empty()) return nullptr;
    const std::vector<uint8_t>* r = serve({e});
    if (r != nullptr && !factory_ && yk_factory_find(yk_factory_kind::command, cmd) != nullptr) {
      // Refused by the gate, or before it by the data-length assertion.
      const int32_t result = static_cast<int32_t>(yk_get_le32(r->data() + 44));
      FUZZ_CHECK(result == (data.size() <= YK_MAX_DATA_LEN ? YK_ERR_BAD_PROTOCOL : YK_ERR_INTERNAL));
    }
    return r;
  }
  chipsim::chip* chip() { return sensor_.sensor(); }

 private:
  int step() {
    trusty::uevent ev = {trusty::INVALID_IPC_HANDLE, 0, nullptr};
    const int rc = trusty::wait_any(&ev, trusty::INFINITE_TIME);
    if (rc == 0) dispatch_event(&ev);
    return rc;
  }
  bool factory_;
  chipsim::simulated_sensor sensor_;
  int port_ = -1;
  trusty::handle_t chan_ = trusty::INVALID_IPC_HANDLE;
};

// The client's start: probe, initialise the device, push the configuration,
// initialise the application and the library, choose the group.
void start_sequence(session& s) {
  s.request(0x1009, {0});
  s.request(0x100a, {});
  s.request(0x100b, zarvofp_default_config());
  s.request(0x1003, {});
  std::vector<uint8_t> gid(4);
  yk_put_le32(gid.data(), kGid);
  s.request(0x2007, gid);
}

// An enrollment token the gatekeeper would sign for the last challenge.
std::vector<uint8_t> signed_enroll(uint64_t challenge, uint64_t user_id) {
  std::vector<uint8_t> token;
  const std::vector<uint8_t> key(32, 0x4B);
  if (zarvofp_password_token(challenge, user_id, 0, 1000, key.data(), key.size(), &token) != 0) return {};
  return zarvofp_enroll_data(token, kGid);
}

}  // namespace

int zarvo_fuzz_envelope(const uint8_t* data, size_t size) {
  reader in(data, size);
  session s(in.u8());
  std::vector<std::vector<uint8_t>> waiting;
  int gaps = 0;
  // Each chunk: a control byte (bit 7: serve after it; bits 0-1: empty
  // reads before it), a u16 length, the bytes.
  while (in.left() != 0 && s.open()) {
    const uint8_t control = in.u8();
    if (waiting.empty()) gaps = control & 3;
    waiting.push_back(in.bytes(in.u16() % (ZARVOFP_MSG_BUF_SIZE + 64)));
    if ((control & 0x80) != 0 || in.left() == 0) {
      s.serve(waiting, gaps);
      waiting.clear();
    }
  }
  return 0;
}

int zarvo_fuzz_dispatcher(const uint8_t* data, size_t size) {
  reader in(data, size);
  const uint8_t flags = in.u8();
  session s(flags);
  if ((flags & 2) != 0) start_sequence(s);
  uint64_t challenge = 0;
  while (in.left() != 0 && s.open()) {
    const uint8_t op = in.u8();
    if (op == 0xFE) {  // a finger touches
      chipsim::touch_request t;
      t.seed = in.u8();
      t.dx = static_cast<float>(static_cast<int8_t>(in.u8()));
      t.dy = static_cast<float>(static_cast<int8_t>(in.u8()));
      s.chip()->place(t);
    } else if (op == 0xFD) {
      s.chip()->lift();
    } else if (op == 0xFC) {  // 0x2001 with a token signed for the last challenge
      s.request(0x2001, signed_enroll(challenge, in.u32()));
    } else {
      const uint32_t cmd = op == 0xFF ? in.u32() : kCodes[op % kCodeCount];
      const std::vector<uint8_t> body = in.bytes(in.u16() % (ZARVOFP_MAX_REQUEST_DATA + 1));
      const std::vector<uint8_t>* r = s.request(cmd, body);
      if (cmd == 0x2000 && r != nullptr) challenge = yk_get_le64(r->data() + 48);
    }
  }
  return 0;
}
