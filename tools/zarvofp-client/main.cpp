// zarvofp-client: drives the application over its port.
//   zarvofp-client [--state-dir DIR] [--runtime-dir DIR] [--timeout MS] raw CMD [HEX]
//   zarvofp-client [--state-dir DIR] [--runtime-dir DIR] [--timeout MS] demo [--finger PGM] [--png FILE]
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/util.h"
#include "tools/lib/zarvofp_client.h"
#include "tools/zarvofp-client/demo.h"

namespace {

const char kUsage[] =
    "usage: zarvofp-client [options] raw CMD [HEX]\n"
    "       zarvofp-client [options] demo [--finger PGM] [--png FILE]\n"
    "  raw CMD [HEX]       send command code CMD (e.g. 0x1003) with the data bytes HEX\n"
    "                      (pairs of hex digits; spaces, ':' and a leading 0x are ignored)\n"
    "  demo                probe and initialise the device, touch the simulated sensor and\n"
    "                      lift again, handling each interrupt with an event command;\n"
    "                      --finger takes a print under $ZARVO_DATA_DIR/fingerprints\n"
    "                      (default: a procedural one), --png where the captured image\n"
    "                      goes (default: demo-capture.png)\n"
    "  --state-dir DIR     the application's state directory (default: state)\n"
    "  --runtime-dir DIR   the port's directory (default: STATE/run)\n"
    "  --timeout MS        how long to wait for the reply (default: 5000)\n";

bool parse_hex(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == ':' || c == '\t') continue;
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

void print_hex(const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); i += 16) {
    std::printf("  %04zx:", i);
    for (size_t j = i; j < data.size() && j < i + 16; ++j) std::printf(" %02x", data[j]);
    std::printf("\n");
  }
}

void print_reply(const zarvofp_reply_t& r) {
  std::printf("cmd 0x%08x result %d (%s) dlen %u\n", r.cmd, r.result, yk_strerror(r.result), r.dlen);
  std::printf("data (%zu bytes)\n", r.data.size());
  print_hex(r.data);
  std::printf("log (%zu records)\n", r.logs.size());
  static const char kLetters[] = "-VDIWE";
  for (const zarvofp_log_record_t& l : r.logs) {
    const char letter = l.level < sizeof kLetters - 1 ? kLetters[l.level] : '?';
    std::printf("  %c %s: %s\n", letter, l.tag.c_str(), l.text.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string state_dir = "state", runtime_dir;
  int timeout_ms = 5000;
  bool timeout_given = false;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) {
      std::fprintf(stderr, "zarvofp-client: %s needs a value\n%s", a.c_str(), kUsage);
      return 2;
    }
    if (a == "--state-dir") {
      state_dir = argv[++i];
    } else if (a == "--runtime-dir") {
      runtime_dir = argv[++i];
    } else if (a == "--timeout") {
      timeout_ms = std::atoi(argv[++i]);
      timeout_given = true;
    } else {
      std::fprintf(stderr, "zarvofp-client: unknown option %s\n%s", a.c_str(), kUsage);
      return 2;
    }
  }
  if (i < argc && std::strcmp(argv[i], "demo") == 0) {
    demo_options o;
    o.state_dir = state_dir;
    o.runtime_dir = runtime_dir;
    if (timeout_given && timeout_ms > 0) o.timeout_ms = timeout_ms;
    for (++i; i < argc; i += 2) {
      const std::string a = argv[i];
      if (i + 1 >= argc || (a != "--finger" && a != "--png")) {
        std::fputs(kUsage, stderr);
        return 2;
      }
      (a == "--finger" ? o.finger : o.png) = argv[i + 1];
    }
    return run_demo(o);
  }
  if (runtime_dir.empty()) runtime_dir = state_dir + "/run";
  if (i >= argc || std::strcmp(argv[i], "raw") != 0 || i + 1 >= argc || i + 3 < argc) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  char* end = nullptr;
  const unsigned long cmd = std::strtoul(argv[i + 1], &end, 0);
  std::vector<uint8_t> data;
  if (*argv[i + 1] == '\0' || *end != '\0' || cmd > 0xFFFFFFFFul ||
      (i + 2 < argc && !parse_hex(argv[i + 2], &data))) {
    std::fprintf(stderr, "zarvofp-client: bad command code or hex data\n%s", kUsage);
    return 2;
  }

  zarvofp_client_t client;
  zarvofp_reply_t reply;
  std::string error;
  if (zarvofp_client_connect(&client, runtime_dir, &error) != 0 ||
      zarvofp_client_call(&client, static_cast<uint32_t>(cmd), data, &reply, &error, timeout_ms) != 0) {
    std::fprintf(stderr, "zarvofp-client: %s\n", error.c_str());
    zarvofp_client_close(&client);
    return 1;
  }
  zarvofp_client_close(&client);
  print_reply(reply);
  return 0;
}
