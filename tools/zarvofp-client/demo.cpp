// The client's scripted demo over the port and the simulator's control socket.
#include "tools/zarvofp-client/demo.h"

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/codec.h"
#include "base/util.h"
#include "tools/lib/image_file.h"
#include "tools/lib/sim_control.h"
#include "tools/lib/zarvofp_client.h"
#include "tools/lib/zarvofp_fingerprint.h"
#include "tools/zarvofp-client/names.h"

namespace {

constexpr uint32_t kTouch = 5, kLeave = 6;
constexpr size_t kInitField = 64;

std::string text_at(const std::vector<uint8_t>& data, size_t at) {
  std::string s;
  for (size_t k = at; k < data.size() && k < at + kInitField && data[k] != 0; ++k) s.push_back(static_cast<char>(data[k]));
  return s;
}

uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

class demo {
 public:
  explicit demo(const demo_options& o) : o_(o) {
    if (o_.runtime_dir.empty()) o_.runtime_dir = o_.state_dir + "/run";
    if (o_.key_file.empty()) o_.key_file = o_.state_dir + "/authtoken.key";
  }
  ~demo() {
    yk_secure_wipe(key_.data(), key_.size());
    zarvofp_client_close(&c_);
    sim_.close();
  }

  int run() {
    if (!connect() || !start() || !connect_sensor() || !group()) return 1;
    if (!enroll() || !authenticate()) return 1;
    std::printf("demo: done\n");
    return 0;
  }

 private:
  bool connect() {
    std::string error;
    std::printf("[%d] connecting to %s/%s\n", ++step_, o_.runtime_dir.c_str(), ZARVOFP_PORT);
    for (int i = 0; i < o_.timeout_ms / 20; ++i) {
      if (zarvofp_client_connect(&c_, o_.runtime_dir, &error) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("  %s\n", error.c_str());
    return false;
  }

  // One command; false when it could not run or its result is negative.
  bool call(uint32_t cmd, const std::vector<uint8_t>& data, zarvofp_reply_t* r) {
    std::string error;
    if (zarvofp_client_call(&c_, cmd, data, r, &error, o_.timeout_ms) != 0) {
      std::printf("  command 0x%04x failed: %s\n", cmd, error.c_str());
      return false;
    }
    if (r->result < 0) {
      std::printf("  command 0x%04x: result %d (%s)\n", cmd, r->result, yk_strerror(r->result));
      return false;
    }
    return true;
  }

  bool start() {
    zarvofp_reply_t r;
    if (!call(ZARVOFP_CMD_PROBE_DEVICE, {0}, &r)) return false;
    std::printf("[%d] probe (0x%04x): chip 0x%04x\n", ++step_, ZARVOFP_CMD_PROBE_DEVICE,
                r.data.size() >= 4 ? yk_get_le16(r.data.data() + 2) : 0);
    if (!call(ZARVOFP_CMD_INIT_DEVICE, {}, &r)) return false;
    const unsigned columns = r.data.size() >= 18 ? yk_get_le16(r.data.data() + 14) : 0;
    const unsigned rows = r.data.size() >= 18 ? yk_get_le16(r.data.data() + 16) : 0;
    std::printf("[%d] init device (0x%04x): calibrated, %u x %u pixels, %zu log records\n", ++step_,
                ZARVOFP_CMD_INIT_DEVICE, columns, rows, r.logs.size());
    if (!call(ZARVOFP_CMD_SYNC_CONFIG, zarvofp_default_config(), &r)) return false;
    std::printf("[%d] configuration (0x%04x): pushed\n", ++step_, ZARVOFP_CMD_SYNC_CONFIG);
    if (!call(ZARVOFP_CMD_INIT, {}, &r)) return false;
    std::printf("[%d] init (0x%04x): chip '%s', application '%s', matching library '%s'\n", ++step_, ZARVOFP_CMD_INIT,
                text_at(r.data, 0).c_str(), text_at(r.data, kInitField).c_str(), text_at(r.data, 2 * kInitField).c_str());
    return true;
  }

  bool connect_sensor() {
    const std::string path = simctl::socket_path(o_.runtime_dir);
    if (sim_.connect_to(path) != 0) {
      std::printf("  the simulator's control socket %s does not answer\n", path.c_str());
      return false;
    }
    sim_.set_timeout_ms(o_.timeout_ms);  // a placement first grows the finger's print
    simctl::chip_state st;
    if (sim_.query(&st) != 0) return false;
    std::printf("[%d] simulated sensor: chip 0x%04x\n", ++step_, st.chip_id);
    return true;
  }

  bool group() {
    zarvofp_reply_t r;
    std::vector<uint8_t> d(4);
    yk_put_le32(d.data(), o_.gid);
    if (!call(ZARVOFP_CMD_SET_ACTIVE_GROUP, d, &r)) return false;
    std::printf("[%d] group (0x%04x): %u active\n", ++step_, ZARVOFP_CMD_SET_ACTIVE_GROUP, o_.gid);
    std::string error;
    if (zarvofp_load_key(o_.key_file, &key_, &error) != 0) {
      std::printf("  %s\n", error.c_str());
      return false;
    }
    return true;
  }

  bool wait_interrupt(uint16_t bit) {
    for (int i = 0; i < o_.timeout_ms / 200; ++i) {
      simctl::notice n;
      const int got = sim_.next_notice(&n, 200);
      if (got < 0) break;
      if (got == 1 && n.code == simctl::NOTICE_INTERRUPT && (n.flags & bit) != 0) {
        std::printf("[%d] interrupt notice: flags 0x%04x\n", ++step_, n.flags);
        return true;
      }
    }
    std::printf("  no interrupt came\n");
    return false;
  }

  // Sends the event command and prints what the block says; false when the
  // command failed or the event is not want.
  bool event(uint32_t want, yk_trustlet_shared_context_t* e) {
    zarvofp_reply_t r;
    std::string error;
    if (!call(ZARVOFP_CMD_EVENT, std::vector<uint8_t>(YK_SHARED_CONTEXT_SIZE, 0), &r)) return false;
    if (zarvofp_event_parse(r.data, e, &error) != 0) {
      std::printf("  %s\n", error.c_str());
      return false;
    }
    std::printf("[%d] event (0x%04x): event %u (%s)", ++step_, ZARVOFP_CMD_EVENT, e->event, client_event_name(e->event));
    if (e->msg_type == YK_MSG_TYPE_ENROLL) {
      std::printf(", enrollment sample %s, %u remaining, area %u", e->status == 0 ? "accepted" : "refused",
                  e->samples_or_score, e->area);
      if (e->status != 0) std::printf(", status %u", e->status);
    } else if (e->msg_type == YK_MSG_TYPE_AUTHENTICATE) {
      std::printf(", %s, area %u", e->samples_or_score == YK_SHARED_MATCH_SCORE ? "match" : "no match", e->area);
    }
    std::printf("\n");
    if (e->event != want) {
      std::printf("  expected event %u (%s)\n", want, client_event_name(want));
      return false;
    }
    if (e->event == kTouch) show_capture();
    return true;
  }

  bool touch(yk_trustlet_shared_context_t* e) {
    simctl::place_request t;
    // One finger for the whole demo: for the generator the seed picks the
    // print, so it stays; for an image file it only jitters the crop.
    t.seed = o_.finger.empty() ? 11 : 11 + static_cast<uint64_t>(touches_);
    // Each touch lands a little elsewhere, as a finger does.
    t.dx = static_cast<float>((touches_ % 3) * 4 - 4);
    t.dy = static_cast<float>((touches_ % 2) * 6 - 3);
    ++touches_;
    if (!o_.finger.empty()) {
      t.source = 1;
      t.image_path = o_.finger;
    } else {
      t.source = 2;
    }
    const int placed = sim_.place(t);
    std::printf("[%d] placing a finger (%s): %d\n", ++step_, o_.finger.empty() ? "generated print" : o_.finger.c_str(),
                placed);
    return placed == 0 && wait_interrupt(simctl::TOUCH_FLAGS) && event(kTouch, e);
  }

  bool lift() {
    const int lifted = sim_.lift();
    std::printf("[%d] lifting the finger: %d\n", ++step_, lifted);
    yk_trustlet_shared_context_t e;
    return lifted == 0 && wait_interrupt(simctl::LIFT_FLAGS) && event(kLeave, &e);
  }

  bool enroll() {
    zarvofp_reply_t r;
    if (!call(ZARVOFP_CMD_PRE_ENROLL, {}, &r) || r.data.size() < 8) return false;
    const uint64_t challenge = yk_get_le64(r.data.data());
    std::printf("[%d] pre-enroll (0x%04x): challenge 0x%016" PRIx64 "\n", ++step_, ZARVOFP_CMD_PRE_ENROLL, challenge);
    std::vector<uint8_t> token;
    if (zarvofp_password_token(challenge, o_.user_id, 0, now_ms(), key_.data(), key_.size(), &token) != 0) return false;
    if (!call(ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(token, o_.gid), &r)) return false;
    std::printf("[%d] enroll (0x%04x): started with a password token signed with %s\n", ++step_, ZARVOFP_CMD_ENROLL,
                o_.key_file.c_str());
    // One touch per sample; the finger lifts between them. The last one
    // ends the enrollment with the finger still down.
    constexpr int kMaxTouches = 24;
    for (int i = 0; i < kMaxTouches; ++i) {
      yk_trustlet_shared_context_t e;
      if (!touch(&e)) return false;
      if (e.samples_or_score == 0 && e.status == YK_SHARED_STATUS_ACCEPTED) {
        fid_ = e.fid;
        break;
      }
      if (!lift()) return false;
    }
    if (fid_ == 0) {
      std::printf("  the enrollment did not finish in %d touches\n", kMaxTouches);
      return false;
    }
    if (!call(ZARVOFP_CMD_SAVE_TEMPLATE, {}, &r)) return false;
    std::printf("[%d] save (0x%04x): finger %u stored\n", ++step_, ZARVOFP_CMD_SAVE_TEMPLATE, fid_);
    if (!call(ZARVOFP_CMD_POST_ENROLL, {}, &r)) return false;
    std::printf("[%d] post-enroll (0x%04x): challenge dropped\n", ++step_, ZARVOFP_CMD_POST_ENROLL);
    return true;
  }

  bool authenticate() {
    const uint64_t operation_id = now_ms() * 1000000u;
    zarvofp_reply_t r;
    if (!call(ZARVOFP_CMD_AUTHENTICATE, zarvofp_authenticate_data(operation_id, o_.gid), &r)) return false;
    std::printf("[%d] authenticate (0x%04x): operation id 0x%016" PRIx64 ", waiting for the finger to leave first\n",
                ++step_, ZARVOFP_CMD_AUTHENTICATE, operation_id);
    yk_trustlet_shared_context_t e;
    if (!lift() || !touch(&e)) return false;
    if (e.samples_or_score != YK_SHARED_MATCH_SCORE) {
      std::printf("  the touch did not match\n");
      return false;
    }
    zarvofp_token_expect_t expect{operation_id, o_.user_id, 0};
    if (!call(ZARVOFP_CMD_GET_AUTHENTICATOR_ID, {}, &r) || r.data.size() < 8) return false;
    expect.authenticator_id = yk_get_le64(r.data.data());
    hw_auth_token_t t{};
    std::string error;
    if (zarvofp_check_auth_token(e.token, sizeof e.token, key_.data(), key_.size(), expect, &t, &error) != 0) {
      std::printf("[%d] token refused: %s\n", ++step_, error.c_str());
      return false;
    }
    std::printf("[%d] token of finger %u verified: MAC, challenge 0x%016" PRIx64 ", user id 0x%016" PRIx64
                ", authenticator id 0x%016" PRIx64 "\n",
                ++step_, e.fid, t.challenge, t.user_id, t.authenticator_id);
    return lift();
  }

  // The image the application left in its state directory for this touch,
  // when it leaves one.
  void show_capture() {
    ++captures_;
    const std::string path = o_.state_dir + "/capture-" + std::to_string(captures_) + ".pgm";
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    if (zarvofp_read_pgm(path, &w, &h, &px) != 0) {
      if (captures_ == 1) std::printf("  (no image file %s: the captured images stay inside the application)\n", path.c_str());
      return;
    }
    size_t finger = 0;
    uint64_t sum = 0;
    for (uint8_t v : px) {
      if (v <= 249) {
        ++finger;
        sum += v;
      }
    }
    std::printf("[%d] captured image %d: %d x %d, %zu finger pixels (mean grey %llu), %zu without finger", ++step_,
                captures_, w, h, finger, static_cast<unsigned long long>(finger ? sum / finger : 0), px.size() - finger);
    if (captures_ == 1) {
      const int wrote = zarvofp_write_png(o_.png, w, h, px);
      std::printf("; %s %s", wrote == 0 ? "written to" : "could not write", o_.png.c_str());
    }
    std::printf("\n");
  }

  demo_options o_;
  zarvofp_client_t c_;
  simctl::client sim_;
  zarvofp_key_t key_{};
  int step_ = 0;
  int touches_ = 0;
  int captures_ = 0;
  uint32_t fid_ = 0;
};

}  // namespace

int run_demo(const demo_options& o) {
  demo d(o);
  return d.run();
}
