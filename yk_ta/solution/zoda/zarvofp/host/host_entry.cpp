/*
 * Runs the application as an ordinary host process with a simulated sensor. The command line
 * becomes a settings record, which is applied to the host platform layer before the sensor starts
 * and the application's main function takes over. The sensor needs the runtime directory, so setup
 * has to succeed first. The exit status is 2 for a bad command line, 1 when setup, the sensor or
 * the main function fails, and 0 for help or a cancelled run.
 */
#include "yk_ta/solution/zoda/zarvofp/host/host_entry.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "trusty/settings.h"
#include "trusty_host/control.h"
#include "trusty_host/ipc_host.h"
#include "sim/chip/simulated_sensor.h"
#include "trusty_host/keymaster.h"
#include "trusty_host/storage.h"
#include "yk_ta/solution/zoda/zarvofp/trustlet_entry.h"

namespace {

// Stored before setup checks anything, so it holds the latest settings even when setup fails.
zarvofp_host_settings_t g_settings;

// "--name value" or "--name=value". Returns the value or nullptr.
const char* flag_value(int argc, char** argv, int* i, const char* name, bool* matched) {
  // The two results answer different questions: matched says whether the argument is this flag,
  // the return whether a value came with it. A final "--clock" gives matched and nullptr, while
  // "--clock=" gives an empty string that the caller must refuse.
  const size_t n = std::strlen(name);
  const char* a = argv[*i];
  if (std::strncmp(a, name, n) != 0) return nullptr;
  if (a[n] == '=') {
    *matched = true;
    return a + n + 1;
  }
  // A longer word that merely begins with name, such as --clocks, is not this flag.
  if (a[n] != '\0') return nullptr;
  *matched = true;
  if (*i + 1 >= argc) return nullptr;
  // Moves the caller's index onto the value, so the parse loop does not read it as an option.
  return argv[++*i];
}

// A model of the simulator's own profile table, written sim:<model>.
bool valid_sensor(const std::string& s) {
  // rfind from position 0 can match only at the start, which makes this a prefix test; the four
  // characters are cut off below.
  if (s.rfind("sim:", 0) != 0) return false;
  const std::vector<std::string>& names = chipsim::chip_profile_names();
  return std::find(names.begin(), names.end(), s.substr(4)) != names.end();
}

std::string sensor_names() {
  std::string list;
  for (const std::string& n : chipsim::chip_profile_names()) list += (list.empty() ? "" : ", ") + n;
  return list;
}

// Runs in signal context, so it just requests a stop; the cleanup waits until zarvofp_ta_main has
// returned.
void on_stop_signal(int) { trusty::host::ipc_request_stop(); }

}  // namespace

const char* zarvofp_host_usage() {
  // Built on the first call and kept until the process ends, so the returned pointer stays valid.
  static const std::string text =
      "usage: zarvofp-ta [options]\n"
      "  --state-dir DIR     where the defaults below live (default: state)\n"
      "  --runtime-dir DIR   private directory of the port socket (default: STATE/run)\n"
      "  --storage-dir DIR   secure storage (default: STATE/storage)\n"
      "  --key-file FILE     auth-token key (default: STATE/authtoken.key)\n"
      "  --sensor sim:MODEL  simulated sensor (default: sim:mx4132); MODEL is one of\n"
      "                      " + sensor_names() + "\n"
      "  --clock MODE        real (default) or virtual\n"
      "  --factory-mode      run in the provisioning state (off unless given)\n"
      "  --allow-uid UID     also accept clients running as UID\n"
      "SIGINT or SIGTERM stops the application cleanly.\n";
  return text.c_str();
}

// Collects everything in a local record and copies it to out at the very end, so a failed parse
// leaves out untouched. When an option is repeated, the last one wins.
int zarvofp_host_parse(int argc, char** argv, zarvofp_host_settings_t* out, std::string* error) {
  zarvofp_host_settings_t s;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    bool matched = false;
    const char* v = nullptr;
    // Parsing goes on after a help flag, so a bad option elsewhere on the line still fails the
    // parse.
    if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
      s.help = true;
      continue;
    }
    if (std::strcmp(a, "--factory-mode") == 0) {
      s.factory_mode = true;
      continue;
    }
    struct text_flag {
      const char* name;
      std::string* dst;
    } text_flags[] = {{"--state-dir", &s.state_dir},     {"--runtime-dir", &s.runtime_dir},
                      {"--storage-dir", &s.storage_dir}, {"--key-file", &s.key_file},
                      {"--sensor", &s.sensor}};
    bool done = false;
    for (const text_flag& f : text_flags) {
      // The index moves only on a match, so trying one name after another is harmless.
      v = flag_value(argc, argv, &i, f.name, &matched);
      if (!matched) continue;
      if (v == nullptr || *v == '\0') {
        *error = std::string(f.name) + " needs a value";
        return -1;
      }
      *f.dst = v;
      done = true;
      break;
    }
    if (done) continue;
    v = flag_value(argc, argv, &i, "--clock", &matched);
    if (matched) {
      if (v != nullptr && std::strcmp(v, "real") == 0) {
        s.virtual_clock = false;
      } else if (v != nullptr && std::strcmp(v, "virtual") == 0) {
        s.virtual_clock = true;
      } else {
        *error = "--clock takes real or virtual";
        return -1;
      }
      continue;
    }
    v = flag_value(argc, argv, &i, "--allow-uid", &matched);
    if (matched) {
      char* end = nullptr;
      const long long uid = v != nullptr ? std::strtoll(v, &end, 10) : -1;
      // v is tested before *end because end stays null without a value. A leftover character, as
      // in "12x", is refused, and a number too large for strtoll saturates above the limit. The
      // limit leaves out 0xFFFFFFFF, which is -1 as a 32-bit user id and names no user.
      if (v == nullptr || *v == '\0' || *end != '\0' || uid < 0 || uid > 0xFFFFFFFELL) {
        *error = "--allow-uid takes a user id";
        return -1;
      }
      s.allow_uid = uid;
      continue;
    }
    *error = std::string("unknown option ") + a;
    return -1;
  }
  // Checked after the loop so that the default model passes the same test as a given one.
  if (!valid_sensor(s.sensor)) {
    *error = "--sensor takes sim:<model>, a model of " + sensor_names();
    return -1;
  }
  // Derived after the loop, so --state-dir counts wherever it stands: "--state-dir demo" alone
  // gives demo/run, demo/storage and demo/authtoken.key.
  if (s.runtime_dir.empty()) s.runtime_dir = s.state_dir + "/run";
  if (s.storage_dir.empty()) s.storage_dir = s.state_dir + "/storage";
  if (s.key_file.empty()) s.key_file = s.state_dir + "/authtoken.key";
  *out = s;
  return 0;
}

int zarvofp_host_setup(const zarvofp_host_settings_t& s) {
  g_settings = s;
  trusty::host::settings_set({s.factory_mode, 0});
  trusty::host::clock_use_virtual(s.virtual_clock);
  trusty::host::ipc_allow_uid(s.allow_uid);
  if (trusty::host::ipc_set_runtime_dir(s.runtime_dir) != 0) {
    std::fprintf(stderr, "zarvofp-ta: cannot use runtime directory %s\n", s.runtime_dir.c_str());
    return -1;
  }
  if (trusty::host::storage_set_dir(s.storage_dir) != 0) {
    std::fprintf(stderr, "zarvofp-ta: cannot use storage directory %s\n", s.storage_dir.c_str());
    return -1;
  }
  std::string why;
  // A non-zero result is fatal only when it comes with a reason; without one, setup continues and
  // still hands over the path.
  if (trusty::host::keymaster_check_key_file(s.key_file, &why) != 0 && !why.empty()) {
    std::fprintf(stderr, "zarvofp-ta: %s\n", why.c_str());
    return -1;
  }
  trusty::host::keymaster_set_key_file(s.key_file);
  return 0;
}

const zarvofp_host_settings_t& zarvofp_host_settings() { return g_settings; }

int zarvofp_host_run(int argc, char** argv) {
  zarvofp_host_settings_t s;
  std::string error;
  if (zarvofp_host_parse(argc, argv, &s, &error) != 0) {
    std::fprintf(stderr, "zarvofp-ta: %s\n%s", error.c_str(), zarvofp_host_usage());
    return 2;
  }
  if (s.help) {
    std::fputs(zarvofp_host_usage(), stdout);
    return 0;
  }
  if (zarvofp_host_setup(s) != 0) return 1;

  struct sigaction sa;
  // The zeroed flags leave out SA_RESTART, so a signal can interrupt a blocking wait instead of
  // having it resumed.
  std::memset(&sa, 0, sizeof sa);
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // Writing to a peer that has hung up would otherwise end the process; now the write fails with
  // EPIPE.
  std::signal(SIGPIPE, SIG_IGN);

  // The simulated chip answers on the SPI bus; its control socket sits next
  // to the port and is served by the same event loop.
  chipsim::simulated_sensor sensor;
  const int sim_rc = sensor.start(s.sensor, s.runtime_dir);
  if (sim_rc != 0) {
    std::fprintf(stderr, "zarvofp-ta: cannot start the simulated sensor %s (%d)\n", s.sensor.c_str(), sim_rc);
    return 1;
  }
  if (sensor.control() != nullptr) {
    trusty::host::ipc_add_service_fd(sensor.control()->fd(), chipsim::control_server::service_callback,
                                     sensor.control());
  }

  std::fprintf(stderr, "zarvofp-ta: starting on %s/%s (sensor %s, %s clock%s)\n", s.runtime_dir.c_str(), ZARVOFP_PORT,
               s.sensor.c_str(), s.virtual_clock ? "virtual" : "real", s.factory_mode ? ", factory mode" : "");
  const int rc = zarvofp_ta_main();
  // Undoes the start in reverse: the descriptor leaves the event loop before the sensor that owns
  // it stops.
  if (sensor.control() != nullptr) trusty::host::ipc_remove_service_fd(sensor.control()->fd());
  sensor.stop();
  // ERR_CANCELLED is the one result treated as a clean ending.
  return rc == trusty::ERR_CANCELLED ? 0 : 1;
}
