// The client's scripted demo over the port and the simulator's control socket.
#include "tools/zarvofp-client/demo.h"

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "base/codec.h"
#include "base/util.h"
#include "tools/lib/image_file.h"
#include "tools/lib/sim_control.h"
#include "tools/lib/zarvofp_client.h"

namespace {

constexpr uint32_t kProbe = 0x1009, kInitDevice = 0x100a, kEvent = 0x1013;
constexpr size_t kDeviceInfo = 20, kSharedContext = 544;
constexpr uint16_t kIntDown = 0x002, kIntUp = 0x004;

const char* event_name(uint32_t e) {
  static const char* const kNames[] = {"unknown",      "hw reset",     "sw reset",      "fw ready",
                                       "heart beat",   "finger touch", "finger leave",  "image ready",
                                       "gesture enter", "gesture ready", "gesture leave", "esd",
                                       "open short"};
  return e < sizeof kNames / sizeof kNames[0] ? kNames[e] : "?";
}

class demo {
 public:
  explicit demo(const demo_options& o) : o_(o) {
    runtime_ = o.runtime_dir.empty() ? o.state_dir + "/run" : o.runtime_dir;
  }
  ~demo() {
    zarvofp_client_close(&c_);
    sim_.close();
  }

  int run() {
    if (!connect()) return 1;
    if (!probe_and_init()) return 1;
    if (sim_.connect_to(simctl::socket_path(runtime_)) != 0) {
      std::printf("  the simulator's control socket %s does not answer\n", simctl::socket_path(runtime_).c_str());
      return 1;
    }
    simctl::chip_state st;
    if (sim_.query(&st) == 0) {
      std::printf("[%d] sensor: chip 0x%04x, finger detector %s%s\n", ++step_, st.chip_id,
                  st.fdt_armed ? "armed for a " : "not armed", st.fdt_armed ? (st.fdt_down ? "touch" : "leave") : "");
    }
    if (!touch()) return 1;
    if (!lift()) return 1;
    std::printf("demo: done\n");
    return 0;
  }

 private:
  bool connect() {
    std::string error;
    std::printf("[%d] connecting to %s/%s\n", ++step_, runtime_.c_str(), ZARVOFP_PORT);
    for (int i = 0; i < o_.timeout_ms / 20; ++i) {
      if (zarvofp_client_connect(&c_, runtime_, &error) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("  %s\n", error.c_str());
    return false;
  }

  bool call(uint32_t cmd, std::vector<uint8_t> data, zarvofp_reply_t* r) {
    std::string error;
    if (zarvofp_client_call(&c_, cmd, data, r, &error, o_.timeout_ms) != 0) {
      std::printf("  command 0x%04x failed: %s\n", cmd, error.c_str());
      return false;
    }
    return true;
  }

  bool probe_and_init() {
    zarvofp_reply_t r;
    if (!call(kProbe, std::vector<uint8_t>(kDeviceInfo, 0), &r)) return false;
    const uint16_t probed = r.data.size() >= kDeviceInfo ? yk_get_le16(r.data.data() + 2) : 0;
    std::printf("[%d] probe (0x%04x): result %d (%s), chip 0x%04x\n", ++step_, kProbe, r.result, yk_strerror(r.result),
                probed);
    if (r.result != 0) return false;
    if (!call(kInitDevice, std::vector<uint8_t>(kDeviceInfo, 0), &r)) return false;
    if (r.data.size() >= kDeviceInfo) {
      columns_ = yk_get_le16(r.data.data() + 14);
      rows_ = yk_get_le16(r.data.data() + 16);
    }
    std::printf("[%d] init device (0x%04x): result %d (%s), %u x %u pixels, %zu log records\n", ++step_, kInitDevice,
                r.result, yk_strerror(r.result), columns_, rows_, r.logs.size());
    return r.result == 0;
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

  // Sends the event and prints the shared context's answer; returns the event.
  int event() {
    zarvofp_reply_t r;
    if (!call(kEvent, std::vector<uint8_t>(kSharedContext, 0), &r) || r.data.size() < kSharedContext) return -1;
    const uint8_t* p = r.data.data();
    const uint32_t e = yk_get_le32(p + 4);
    std::printf("[%d] event (0x%04x): result %d (%s), event %u (%s)", ++step_, kEvent, r.result, yk_strerror(r.result), e,
                event_name(e));
    if (e == 5) {
      std::printf(", capture %d, quality %u, area %u, condition %u", static_cast<int32_t>(yk_get_le32(p + 20)),
                  yk_get_le32(p + 24), yk_get_le32(p + 28), yk_get_le32(p + 32));
    }
    std::printf("\n");
    return r.result == 0 ? static_cast<int>(e) : -1;
  }

  bool touch() {
    simctl::place_request t;
    t.seed = 11;
    if (!o_.finger.empty()) {
      t.source = 1;
      t.image_path = o_.finger;
    }
    const int placed = sim_.place(t);
    std::printf("[%d] placing a finger (%s): %d\n", ++step_,
                o_.finger.empty() ? "procedural print" : o_.finger.c_str(), placed);
    if (placed != 0 || !wait_interrupt(kIntDown)) return false;
    if (event() != 5) return false;
    save_image();
    return true;
  }

  bool lift() {
    std::printf("[%d] lifting the finger: %d\n", ++step_, sim_.lift());
    if (!wait_interrupt(kIntUp)) return false;
    return event() == 6;
  }

  // The image the application left in its state directory for this touch.
  void save_image() {
    ++captures_;
    const std::string path = o_.state_dir + "/capture-" + std::to_string(captures_) + ".pgm";
    int w = 0, h = 0;
    std::vector<uint8_t> px;
    if (zarvofp_read_pgm(path, &w, &h, &px) != 0) {
      std::printf("[%d] no image file %s: the captured image stays inside the application\n", ++step_, path.c_str());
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
    const int wrote = zarvofp_write_png(o_.png, w, h, px);
    std::printf("[%d] captured image %d x %d: %zu finger pixels (mean grey %llu), %zu without finger; %s %s\n",
                ++step_, w, h, finger, static_cast<unsigned long long>(finger ? sum / finger : 0), px.size() - finger,
                wrote == 0 ? "written to" : "could not write", o_.png.c_str());
  }

  demo_options o_;
  std::string runtime_;
  zarvofp_client_t c_;
  simctl::client sim_;
  int step_ = 0;
  unsigned columns_ = 0, rows_ = 0;
  int captures_ = 0;
};

}  // namespace

int run_demo(const demo_options& o) {
  demo d(o);
  return d.run();
}
