// zarvofp-client: drives the application over its port.
//   zarvofp-client [options] raw CMD [HEX]
//   zarvofp-client [options] demo enroll|authenticate [DEMO OPTIONS]
//   zarvofp-client [options] STEP...      (one connection; see the usage text)
// A lone raw step is the one-shot form: it always prints the log records.
#include <limits.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/codec.h"
#include "base/util.h"
#include "tools/lib/sim_control.h"
#include "tools/lib/zarvofp_client.h"
#include "tools/lib/zarvofp_fingerprint.h"
#include "tools/zarvofp-client/demo.h"
#include "tools/zarvofp-client/names.h"
#include "tools/zarvofp-client/factory_steps.h"

namespace {

// navigation_mode (int32) in the configuration block.
constexpr size_t kConfigNavigationMode = 208;

const char kUsage[] =
    "usage: zarvofp-client [options] raw CMD [HEX]\n"
    "       zarvofp-client [options] demo enroll|authenticate [--finger F] [--impostor F]\n"
    "                                     [--touches DIR] [--png FILE] [--console FILE]\n"
    "       zarvofp-client [options] STEP...\n"
    "  raw CMD [HEX]        send command code CMD (e.g. 0x1003) with the data bytes HEX\n"
    "                       (pairs of hex digits; spaces, ':' and a leading 0x are ignored)\n"
    "                       and print the result, the reply data and the log records;\n"
    "                       also a step of a session\n"
    "  demo enroll          the first half of scripts/demo on the simulated sensor: start,\n"
    "                       enroll a finger from impressions 1-5, touch by touch\n"
    "  demo authenticate    the second half, after a restart of the application: the\n"
    "                       finger is listed, an unseen impression (6 or later) matches with\n"
    "                       a verified token, the impostor is refused without one, and the\n"
    "                       contact sheet of every touch as the sensor scanned it is written;\n"
    "                       --finger/--impostor: uareu/f05 (impressions uareu/f05_<k>.pgm\n"
    "                       under $ZARVO_DATA_DIR/fingerprints) or generated:SEED (default:\n"
    "                       the demo's own), --touches: where each touch's picture is kept\n"
    "                       between the halves (default: demo-touches), --png: the sheet\n"
    "                       (default: demo.png), --console: the application's console in\n"
    "                       a file, read for the library's timing records (default: the\n"
    "                       records in the replies, as many as fit)\n"
    "steps, run in order over one connection (the application releases the sensor\n"
    "when a client hangs up, so a session starts with 'start'):\n"
    "  start                probe, initialise the device, push the configuration, init\n"
    "  group GID            make GID the active group\n"
    "  pre-enroll           ask for an enrollment challenge\n"
    "  enroll GID           sign a password token over the challenge with the key file,\n"
    "                       as the gatekeeper would, and start an enrollment\n"
    "  event [N]            feed N sensor events (default 1) and show each answer\n"
    "  save                 store the finished enrollment's template\n"
    "  post-enroll          end the enrollment (the challenge is dropped)\n"
    "  cancel               abandon the running operation\n"
    "  authenticator-id     show the active group's authenticator id\n"
    "  authenticate GID [OPID]  arm authentication (operation id default: the time in ns)\n"
    "  verify               check the token of the last match: MAC, challenge, user id,\n"
    "                       authenticator id\n"
    "  raw CMD [HEX]        any command, as above; the result is printed, whatever it is,\n"
    "                       and the log records with --logs\n"
    "  swipe left|right|up|down\n"
    "                       swipe a generated print across the simulated sensor through\n"
    "                       its control socket and handle each interrupt with an event\n"
    "                       command until the finger has left, printing the events; up\n"
    "                       and down as the sensor's driver names them; needs navigation\n"
    "                       on (--navigation) and 'start' earlier in the session\n"
    "  touch PGM [--dx N] [--dy N] [--angle D]\n"
    "  touch --generated SEED [--dx N] [--dy N] [--angle D]\n"
    "                       place a finger on the simulated sensor through its control\n"
    "                       socket (a print from a PGM file, relative paths found here or\n"
    "                       under $ZARVO_DATA_DIR/fingerprints, or the generator's finger\n"
    "                       SEED), N pixels off the centre and turned D degrees, and wait\n"
    "                       for the interrupt; an 'event' step then handles it\n"
    "  lift                 lift the finger and wait for the interrupt\n"
    "factory steps (the application in factory mode; after 'start'):\n"
    "  image FILE.png       capture an image and write it as a PNG\n"
    "  rawdata FILE         the raw data of the last scan, one little-endian u16 per pixel\n"
    "                       (sx41xx sensors, with image_dump_en set in the configuration)\n"
    "  template-out FILE    capture an image and write its template\n"
    "  template-in FILE     enroll the template in FILE into the library's test finger\n"
    "options:\n"
    "  --state-dir DIR      the application's state directory (default: state)\n"
    "  --runtime-dir DIR    the port's directory (default: STATE/run)\n"
    "  --key-file FILE      the auth-token key (default: STATE/authtoken.key)\n"
    "  --user-id ID         secure user id the gatekeeper vouches for (default: 1)\n"
    "  --config FILE        488-byte configuration block for 'start' (default: built in)\n"
    "  --navigation MODE    navigation_mode (0..4) in the configuration 'start' pushes\n"
    "  --timeout MS         how long to wait for each reply (default: 5000)\n"
    "  --logs               print the application's log records of every reply\n"
    "example: enroll a finger by hand on the simulated sensor (a.pgm: a print in this folder)\n"
    "  zarvofp-client start group 1 pre-enroll enroll 1 touch a.pgm event lift event \\\n"
    "      touch a.pgm --dx 6 --angle 15 event lift event ... save post-enroll\n";

// Collects the digits first and pairs them afterwards, so separators may stand anywhere: "0x10
// 0x03", "10:03" and "1003" all give the bytes 10 03. Bytes are appended to *out, which is not
// cleared; an empty text succeeds and adds none.
bool parse_hex(const std::string& text, std::vector<uint8_t>* out) {
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == ' ' || c == ':' || c == '\t') continue;
    // Looked for before the digit test, which would otherwise keep the '0' as a digit and then
    // refuse the 'x'.
    if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
      ++i;
      continue;
    }
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    digits.push_back(c);
  }
  // Digits are counted over the whole text, not per group: "1 2 3" is refused, "1 2" is the single
  // byte 12.
  if (digits.size() % 2 != 0) return false;
  for (size_t i = 0; i < digits.size(); i += 2) {
    out->push_back(static_cast<uint8_t>(std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
  }
  return true;
}

// Base 0 lets the text choose its own base: 0x1003 is hexadecimal, 4099 decimal, 010 octal 8. A
// leading '-' is refused because strtoull would accept it and wrap -1 to the largest value. On
// failure *out stays untouched, which callers use to keep a default they put there.
bool parse_u64(const char* text, uint64_t* out) {
  if (text == nullptr || *text == '\0' || *text == '-') return false;
  char* end = nullptr;
  // strtoull leaves errno alone on success, so an old error has to be cleared before it can signal
  // an overflow.
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  // A text without digits leaves end at its start and one like 12ab leaves it at the 'a'; both
  // fail on *end.
  if (errno != 0 || *end != '\0') return false;
  *out = v;
  return true;
}

// Sixteen bytes a row behind their offset: 20 bytes give the rows 0000 and 0010, the second with
// four bytes.
void print_hex(const std::vector<uint8_t>& data) {
  for (size_t i = 0; i < data.size(); i += 16) {
    std::printf("  %04zx:", i);
    for (size_t j = i; j < data.size() && j < i + 16; ++j) std::printf(" %02x", data[j]);
    std::printf("\n");
  }
}

void print_logs(const zarvofp_reply_t& r) {
  // Indexed by level, 1 being V and 5 being E. sizeof counts the closing NUL as well, hence the -
  // 1 in the test: levels 0 to 5 have a letter and 6 or more prints '?'.
  static const char kLetters[] = "-VDIWE";
  for (const zarvofp_log_record_t& l : r.logs) {
    const char letter = l.level < sizeof kLetters - 1 ? kLetters[l.level] : '?';
    std::printf("  %c %s: %s\n", letter, l.tag.c_str(), l.text.c_str());
  }
}

void print_reply(const zarvofp_reply_t& r, bool logs) {
  std::printf("cmd 0x%08x result %d (%s) dlen %u\n", r.cmd, r.result, yk_strerror(r.result), r.dlen);
  std::printf("data (%zu bytes)\n", r.data.size());
  print_hex(r.data);
  if (!logs) return;
  std::printf("log (%zu records)\n", r.logs.size());
  print_logs(r);
}

// Wall-clock time in nanoseconds. It serves as the default operation id of an authentication and,
// divided down to milliseconds, as the time in the password token.
uint64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

struct options {
  // The two paths left empty here are derived from state_dir by main once all options are read; an
  // empty config_file means the built-in block.
  std::string state_dir = "state", runtime_dir, key_file, config_file;
  uint64_t user_id = 1;
  int navigation = -1;  // -1: as the configuration has it
  int timeout_ms = 5000;
  // Tells an explicit --timeout from the default above, so that the demo keeps its own longer
  // default when none was given.
  bool timeout_given = false;
  bool logs = false;
};

// One connection and what the steps learn from each other.
struct session {
  options opt;
  zarvofp_client_t client;
  // Set by pre-enroll and signed into the token by enroll; a later pre-enroll replaces it.
  uint64_t challenge = 0;
  // Set by authenticate; verify expects it as the challenge in the token.
  uint64_t operation_id = 0;
  // Cleared when an authentication is armed and set from each authentication event after that;
  // verify refuses to run without it.
  bool matched = false;
  std::vector<uint8_t> token;  // of the last match
  // All stay 0 until 'start' got a device info of full length; swipe and the factory steps that
  // need a size refuse to run on 0.
  uint16_t chip_id = 0, columns = 0, rows = 0;  // the sensor 'start' found
  simctl::client sim;  // the simulated sensor's control socket, once a step needs it
};

// Sends one command; prints the application's log records when asked.
// 0 when the command ran and its result is not negative.
int run(session* s, uint32_t cmd, const std::vector<uint8_t>& data, zarvofp_reply_t* r, const char* step) {
  std::string error;
  // Two kinds of failure end in -1: an exchange that broke down goes to standard error, a command
  // that ran and was refused goes to standard output with its result code. A positive result
  // passes, unlike in the factory steps.
  if (zarvofp_client_call(&s->client, cmd, data, r, &error, s->opt.timeout_ms) != 0) {
    std::fprintf(stderr, "zarvofp-client: %s: %s\n", step, error.c_str());
    return -1;
  }
  if (s->opt.logs) print_logs(*r);
  if (r->result < 0) {
    std::printf("%s: failed, result %d (%s)\n", step, r->result, yk_strerror(r->result));
    return -1;
  }
  return 0;
}

int step_start(session* s) {
  std::vector<uint8_t> config = zarvofp_default_config();
  if (!s->opt.config_file.empty()) {
    // A file that cannot be opened leaves the vector empty, so the size test below reports it in
    // the same way as a file of the wrong length.
    std::ifstream in(s->opt.config_file, std::ios::binary);
    config.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (config.size() != ZARVOFP_CONFIG_SIZE) {
      std::fprintf(stderr, "zarvofp-client: %s does not hold a %zu-byte configuration\n",
                   s->opt.config_file.c_str(), ZARVOFP_CONFIG_SIZE);
      return -1;
    }
  }
  // Patched in after the file was loaded, so the option overrides the value in the file as well as
  // the built-in one. The block has its full size by now, which the four-byte write at offset 208
  // relies on.
  if (s->opt.navigation >= 0) yk_put_le32(config.data() + kConfigNavigationMode, static_cast<uint32_t>(s->opt.navigation));
  zarvofp_reply_t r;
  // The four commands go out in this order and the first failure ends the step, so a later one is
  // not sent to a sensor that an earlier one could not bring up.
  if (run(s, ZARVOFP_CMD_PROBE_DEVICE, {0}, &r, "start (probe)") != 0) return -1;
  if (run(s, ZARVOFP_CMD_INIT_DEVICE, {}, &r, "start (device)") != 0) return -1;
  // The device info: chip id first, columns and rows at 14 and 16.
  if (r.data.size() >= 18) {
    // The 18 bytes asked for above just cover the last u16, at offsets 16 and 17. A shorter reply
    // is no error here: the sizes keep what they had.
    s->chip_id = yk_get_le16(r.data.data());
    s->columns = yk_get_le16(r.data.data() + 14);
    s->rows = yk_get_le16(r.data.data() + 16);
  }
  if (run(s, ZARVOFP_CMD_SYNC_CONFIG, config, &r, "start (config)") != 0) return -1;
  if (run(s, ZARVOFP_CMD_INIT, {}, &r, "start (init)") != 0) return -1;
  // The init info begins with the chip version text (64 bytes).
  std::string chip;
  // Copied byte by byte because a text that fills all 64 bytes has no terminator; the loop ends at
  // a NUL, at 64 or at the end of a shorter reply.
  for (size_t k = 0; k < r.data.size() && k < 64 && r.data[k] != 0; ++k) chip.push_back(static_cast<char>(r.data[k]));
  std::printf("start: sensor '%s' ready\n", chip.c_str());
  return 0;
}

int step_group(session* s, uint32_t gid) {
  zarvofp_reply_t r;
  std::vector<uint8_t> d(4);
  // The group travels as a little-endian u32: group 1 is 01 00 00 00.
  yk_put_le32(d.data(), gid);
  if (run(s, ZARVOFP_CMD_SET_ACTIVE_GROUP, d, &r, "group") != 0) return -1;
  std::printf("group: %u active\n", gid);
  return 0;
}

int step_pre_enroll(session* s) {
  zarvofp_reply_t r;
  // The challenge is the first 8 bytes of the reply; a shorter reply fails the step before it
  // could be read past its end.
  if (run(s, ZARVOFP_CMD_PRE_ENROLL, {}, &r, "pre-enroll") != 0 || r.data.size() < 8) return -1;
  s->challenge = yk_get_le64(r.data.data());
  std::printf("pre-enroll: challenge 0x%016" PRIx64 "\n", s->challenge);
  return 0;
}

int step_enroll(session* s, uint32_t gid) {
  // The key is loaded for this one signature and does not stay in the session.
  zarvofp_key_t key{};
  std::string error;
  if (zarvofp_load_key(s->opt.key_file, &key, &error) != 0) {
    std::fprintf(stderr, "zarvofp-client: enroll: %s\n", error.c_str());
    return -1;
  }
  std::vector<uint8_t> token;
  // The token binds the challenge of the last pre-enroll to the user id. The division turns
  // nanoseconds into the token's milliseconds.
  const int signed_ok = zarvofp_password_token(s->challenge, s->opt.user_id, 0, now_ns() / 1000000u, key.data(),
                                               key.size(), &token);
  // Wiped before the signing result is looked at, so that the early return on failure leaves no
  // key on the stack either.
  yk_secure_wipe(key.data(), key.size());
  if (signed_ok != 0) return -1;
  zarvofp_reply_t r;
  if (run(s, ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(token, gid), &r, "enroll") != 0) return -1;
  std::printf("enroll: started for group %u (user id 0x%016" PRIx64 ")\n", gid, s->opt.user_id);
  return 0;
}

// Each round sends a zeroed context block and reads the application's answer from the block that
// comes back. n of 0 sends nothing and succeeds; a failed round ends the step and drops the
// remaining ones.
int step_event(session* s, uint64_t n) {
  for (uint64_t i = 0; i < n; ++i) {
    zarvofp_reply_t r;
    if (run(s, ZARVOFP_CMD_EVENT, std::vector<uint8_t>(YK_SHARED_CONTEXT_SIZE, 0), &r, "event") != 0) return -1;
    yk_trustlet_shared_context_t e;
    std::string error;
    if (zarvofp_event_parse(r.data, &e, &error) != 0) {
      std::fprintf(stderr, "zarvofp-client: event: %s\n", error.c_str());
      return -1;
    }
    std::printf("event: result %d, event %u, state %u, msg_type %u, gid %u, fid %u, status %u, samples_or_score %u\n",
                r.result, e.event, e.state, e.msg_type, e.gid, e.fid, e.status, e.samples_or_score);
    // Other message types leave the match and its token alone, so the event of lifting the finger
    // does not spoil a later verify.
    if (e.msg_type == YK_MSG_TYPE_AUTHENTICATE) {
      s->matched = e.samples_or_score == YK_SHARED_MATCH_SCORE;
      // Copied for a refusal too, so the token alone says nothing about a match: matched has to be
      // tested first. When several authentication events arrive, the last one counts.
      s->token.assign(e.token, e.token + sizeof e.token);
      if (s->matched) {
        std::printf("event: matched, token ");
        for (uint8_t b : s->token) std::printf("%02x", b);
        std::printf("\n");
      }
    }
  }
  return 0;
}

// For commands that send no data and whose reply data is of no interest; the result code alone
// decides.
int step_plain(session* s, uint32_t cmd, const char* step) {
  zarvofp_reply_t r;
  if (run(s, cmd, {}, &r, step) != 0) return -1;
  std::printf("%s: done\n", step);
  return 0;
}

// Used by the step of that name and by verify. *id is written only when 8 bytes or more arrived.
int authenticator_id(session* s, uint64_t* id) {
  zarvofp_reply_t r;
  if (run(s, ZARVOFP_CMD_GET_AUTHENTICATOR_ID, {}, &r, "authenticator-id") != 0 || r.data.size() < 8) return -1;
  *id = yk_get_le64(r.data.data());
  return 0;
}

int step_authenticate(session* s, uint32_t gid, uint64_t operation_id) {
  // Both are set before the command is sent: a match from an earlier authentication must not be
  // checked against the new operation id, and it is dropped even when arming fails.
  s->operation_id = operation_id;
  s->matched = false;
  zarvofp_reply_t r;
  if (run(s, ZARVOFP_CMD_AUTHENTICATE, zarvofp_authenticate_data(operation_id, gid), &r, "authenticate") != 0) {
    return -1;
  }
  std::printf("authenticate: armed for group %u, operation id 0x%016" PRIx64 "\n", gid, operation_id);
  return 0;
}

int step_verify(session* s) {
  if (!s->matched) {
    std::printf("verify: no match to verify\n");
    return -1;
  }
  // The last member is filled by the query below. Asking the application at this moment gives the
  // id of the group active now, which has to be the group the match was made in.
  zarvofp_token_expect_t expect{s->operation_id, s->opt.user_id, 0};
  if (authenticator_id(s, &expect.authenticator_id) != 0) return -1;
  zarvofp_key_t key{};
  std::string error;
  if (zarvofp_load_key(s->opt.key_file, &key, &error) != 0) {
    std::fprintf(stderr, "zarvofp-client: verify: %s\n", error.c_str());
    return -1;
  }
  hw_auth_token_t t{};
  // Checks the copied token against all three expected values and fills t for the printout below.
  const int r = zarvofp_check_auth_token(s->token.data(), s->token.size(), key.data(), key.size(), expect, &t, &error);
  // The key is wiped ahead of the result test, so the path of a refused token is covered as well.
  yk_secure_wipe(key.data(), key.size());
  if (r != 0) {
    std::printf("verify: token refused: %s\n", error.c_str());
    return -1;
  }
  std::printf("verify: token verified (challenge 0x%016" PRIx64 ", user id 0x%016" PRIx64
              ", authenticator id 0x%016" PRIx64 ", timestamp %" PRIu64 " ms)\n",
              t.challenge, t.user_id, t.authenticator_id, t.timestamp);
  return 0;
}

// The simulated sensor's control socket beside the port, connected on first use.
int connect_sim(session* s, const char* step) {
  // An open descriptor means an earlier step or main has connected already, which lets each step
  // that needs the simulator call this freely.
  if (s->sim.fd() >= 0) return 0;
  const std::string path = simctl::socket_path(s->opt.runtime_dir);
  if (s->sim.connect_to(path) != 0) {
    std::fprintf(stderr, "zarvofp-client: %s: the simulated sensor's control socket %s does not answer\n", step,
                 path.c_str());
    return -1;
  }
  // A placement of the generator's finger first grows its master print.
  s->sim.set_timeout_ms(std::max(s->opt.timeout_ms, 120000));
  return 0;
}

// Waits for a notice whose flags concern the given bits. It sends nothing to the application, so
// the interrupt stays unhandled until an 'event' step follows.
int await_interrupt(session* s, uint16_t bits, const char* step) {
  uint16_t flags = 0;
  if (s->sim.wait_interrupt(bits, s->opt.timeout_ms, &flags) != 1) {
    std::printf("%s: no interrupt came\n", step);
    return -1;
  }
  std::printf("%s: interrupt, flags 0x%04x\n", step, flags);
  return 0;
}

int step_touch(session* s, const simctl::place_request& t) {
  if (connect_sim(s, "touch") != 0) return -1;
  const int r = s->sim.place(t);
  if (r != 0) {
    std::printf("touch: the simulator refused the finger: %d%s\n", r, r == -2 ? " (the PGM cannot be read)" : "");
    return -1;
  }
  // The string built for a generated finger is a temporary that lives until printf has returned,
  // so its c_str() stays valid for the call.
  std::printf("touch: %s placed, %g, %g pixels off the centre, turned %g degrees\n",
              t.source == 2 ? ("generated finger " + std::to_string(t.seed)).c_str() : t.image_path.c_str(), t.dx,
              t.dy, t.angle_deg);
  return await_interrupt(s, simctl::TOUCH_FLAGS, "touch");
}

// Counterpart of touch with the same split: the finger leaves and the interrupt is awaited, then
// an 'event' step has to handle it.
int step_lift(session* s) {
  if (connect_sim(s, "lift") != 0) return -1;
  if (s->sim.lift() != 0) {
    std::printf("lift: the simulator did not lift the finger\n");
    return -1;
  }
  return await_interrupt(s, simctl::LIFT_FLAGS, "lift");
}

// Any command; its result is shown whatever it is (only a failed exchange
// fails the step). logs: print the log records too.
int step_raw(session* s, uint32_t cmd, const std::vector<uint8_t>& data, bool logs) {
  // Does not go through run(), which would turn a negative result into a failure instead of
  // printing it with the reply data.
  zarvofp_reply_t r;
  std::string error;
  if (zarvofp_client_call(&s->client, cmd, data, &r, &error, s->opt.timeout_ms) != 0) {
    std::fprintf(stderr, "zarvofp-client: raw: %s\n", error.c_str());
    return -1;
  }
  print_reply(r, logs);
  return 0;
}

// A generated print swiped across the simulated sensor, each interrupt
// notice answered with an event command until the finger has left. 0 when a
// navigation event named the direction asked for.
int step_swipe(session* s, const std::string& direction) {
  // Passed to the simulator as the source of the print; a touch uses the same 2 for a generated
  // finger.
  constexpr uint8_t kGeneratedPrint = 2;
  constexpr uint64_t kFinger = 11;  // the demo's finger
  // Bounds the loop below should the leave event not come; the direction seen up to then is still
  // judged.
  constexpr int kMaxEvents = 64;
  constexpr uint32_t kGestureReady = 9, kGestureLeave = 10;  // event codes
  const bool vertical = direction == "up" || direction == "down";
  // Row 0 is the top of the mx4132; the other drivers call a rising row up.
  const bool row0_is_up = s->chip_id == 0x4132;
  // Up runs towards row 0 on chip 0x4132 (true == true) and away from it on the others (true ==
  // false); down is the reverse in both cases. Left runs towards column 0 on each chip.
  const bool towards_zero = vertical ? (direction == "up") == row0_is_up : direction == "left";
  // The codes a navigation event carries, one bit per direction, compared with the reported one at
  // the end.
  const uint32_t want = direction == "left" ? 1 : direction == "right" ? 2 : direction == "up" ? 4 : 8;
  if (s->columns == 0 || s->rows == 0) {
    std::printf("swipe: no sensor yet ('start' first, in the same session)\n");
    return -1;
  }
  if (connect_sim(s, "swipe") != 0) return -1;
  simctl::notice n;
  // A timeout of 0 takes what is already queued and ends once nothing is left. Without this, an
  // old touch or lift would be answered as if it were the start of the swipe.
  while (s->sim.next_notice(&n, 0) == 1) {
  }  // older notices are not this swipe's
  const int placed = s->sim.place(
      simctl::swipe_request(s->columns, s->rows, vertical, towards_zero, kGeneratedPrint, kFinger));
  std::printf("swipe %s: a generated print slides across the %u x %u sensor: %d\n", direction.c_str(), s->columns,
              s->rows, placed);
  if (placed != 0) return -1;
  uint32_t reported = 0;
  bool navigated = false, ready = false;
  // One notice, one event command: the application learns of an interrupt through the command, so
  // each notice has to be answered before the next is awaited.
  for (int i = 0; i < kMaxEvents; ++i) {
    const int got = s->sim.next_notice(&n, s->opt.timeout_ms);
    // Silence fails the swipe even after a direction was seen, because the finger's leaving has
    // not been reported.
    if (got != 1) {
      std::printf("swipe %s: no interrupt came%s\n", direction.c_str(),
                  navigated ? "" : " (navigation_mode 0? see --navigation)");
      return -1;
    }
    zarvofp_reply_t r;
    if (run(s, ZARVOFP_CMD_EVENT, std::vector<uint8_t>(YK_SHARED_CONTEXT_SIZE, 0), &r, "swipe (event)") != 0) return -1;
    yk_trustlet_shared_context_t e;
    std::string error;
    if (zarvofp_event_parse(r.data, &e, &error) != 0) {
      std::fprintf(stderr, "zarvofp-client: swipe: %s\n", error.c_str());
      return -1;
    }
    std::printf("swipe %s: interrupt 0x%04x, event %u (%s)", direction.c_str(), n.flags, e.event,
                client_event_name(e.event));
    // Navigation events carry the gesture code in the gid field. When several come, the last one
    // is kept.
    if (e.msg_type == YK_MSG_TYPE_NAVIGATION) {
      std::printf(", navigation %s (%u)", client_gesture_name(e.gid), e.gid);
      navigated = true;
      reported = e.gid;
    }
    std::printf("\n");
    // Remembered across the rounds to tell two failures apart below: the sensor entered gesture
    // mode but named no direction, or no navigation took place at all.
    ready = ready || e.event == kGestureReady;
    // The finger has left, so no further notice belongs to this swipe and waiting for one would
    // run into the timeout.
    if (e.event == kGestureLeave) break;
  }
  if (!navigated) {
    // Both formats take the same single argument, the direction, so the choice between them cannot
    // upset the argument list.
    std::printf(ready ? "swipe %s: the sensor told no direction\n"
                      : "swipe %s: no navigation event (navigation_mode 0? see --navigation)\n",
                direction.c_str());
    return -1;
  }
  if (reported != want) {
    std::printf("swipe %s: the sensor reported %s\n", direction.c_str(), client_gesture_name(reported));
    return -1;
  }
  std::printf("swipe %s: navigation event %s\n", direction.c_str(), client_gesture_name(reported));
  return 0;
}

// The names run_steps knows. The list also marks where a step's optional arguments end, so a step
// added there has to be added here: main refuses an unlisted name in first place, and behind 'raw'
// it would be taken for hex data.
bool is_step(const char* a) {
  static const char* const kSteps[] = {"start",       "group",        "pre-enroll",       "enroll",
                                       "event",       "save",         "post-enroll",      "cancel",
                                       "authenticator-id", "authenticate", "verify",     "raw",
                                       "swipe",       "touch",        "lift",             "image",
                                       "rawdata",     "template-out", "template-in"};
  for (const char* s : kSteps) {
    if (std::strcmp(a, s) == 0) return true;
  }
  return false;
}

// An optional number behind a step: taken when it parses and is no step name.
bool optional_number(int argc, char** argv, int* i, uint64_t* v) {
  // Nothing is consumed and *v keeps its default unless the next word is a number: 'event 3 save'
  // feeds three events, 'event save' feeds one and leaves 'save' to be read as the next step.
  if (*i + 1 >= argc || is_step(argv[*i + 1]) || !parse_u64(argv[*i + 1], v)) return false;
  ++*i;
  return true;
}

bool required_u32(int argc, char** argv, int* i, uint32_t* v) {
  uint64_t x = 0;
  // 4294967295 is the largest value taken; 4294967296 parses but does not fit and is refused like
  // a missing number.
  if (!optional_number(argc, argv, i, &x) || x > 0xFFFFFFFFull) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

// Returns the exit status for a malformed command line, 2, so that callers can pass it straight
// on; 1 is left for steps that failed.
int usage_error(const char* what) {
  std::fprintf(stderr, "zarvofp-client: %s\n%s", what, kUsage);
  return 2;
}

// The finger of a touch step and its placement options, from argv[*i + 1]
// on. An image found relative to the working directory goes to the
// simulator as an absolute path (it reads relative ones in the data set).
bool parse_touch(int argc, char** argv, int* i, simctl::place_request* t) {
  if (*i + 1 >= argc) return false;
  // *i is moved onto the word just taken and stays on the last one consumed, since the loop in
  // run_steps steps past it.
  const std::string what = argv[++*i];
  if (what == "--generated") {
    if (*i + 1 >= argc || !parse_u64(argv[*i + 1], &t->seed)) return false;
    ++*i;
    t->source = 2;
  } else {
    // A word such as --dx directly behind 'touch' means the print is missing, not that a file has
    // this name.
    if (what.empty() || what.compare(0, 2, "--") == 0) return false;
    t->source = 1;
    t->image_path = what;
    char full[PATH_MAX];
    // realpath fails for a file that does not exist here; the path then stays relative and the
    // simulator looks for it in the data set. The buffer needs PATH_MAX bytes for this call.
    if (what[0] != '/' && realpath(what.c_str(), full) != nullptr) t->image_path = full;
  }
  while (*i + 1 < argc) {
    const std::string o = argv[*i + 1];
    float* f = o == "--dx" ? &t->dx : o == "--dy" ? &t->dy : o == "--angle" ? &t->angle_deg : nullptr;
    // The first word that is no placement option belongs to the next step and is left in place.
    if (f == nullptr) break;
    if (*i + 2 >= argc) return false;
    char* end = nullptr;
    *f = std::strtof(argv[*i + 2], &end);
    // Refuses an empty value, trailing text as in 12px, and the words nan and inf, which strtof
    // accepts. The value is taken by its position, so a negative one such as --dx -6 works.
    if (*argv[*i + 2] == '\0' || *end != '\0' || !std::isfinite(*f)) return false;
    *i += 2;
  }
  return true;
}

// Runs the steps from argv[i] on; 2 for a malformed step list.
int run_steps(session* s, int argc, char** argv, int i) {
  // Arguments are parsed step by step as the loop reaches them, so a malformed step is reported
  // after those before it have run. Each branch leaves i on the last word it consumed.
  const int first = i;
  for (; i < argc; ++i) {
    const std::string step = argv[i];
    uint32_t gid = 0;
    // Set anew for each step, so the count of one 'event' does not carry over to the next.
    uint64_t n = 1;
    int r;
    if (step == "start") {
      r = step_start(s);
    } else if (step == "group" || step == "enroll") {
      if (!required_u32(argc, argv, &i, &gid)) return usage_error((step + " needs a group id").c_str());
      r = step == "group" ? step_group(s, gid) : step_enroll(s, gid);
    } else if (step == "pre-enroll") {
      r = step_pre_enroll(s);
    } else if (step == "event") {
      // The return value does not matter: without a number n is still 1.
      optional_number(argc, argv, &i, &n);
      r = step_event(s, n);
    } else if (step == "save") {
      r = step_plain(s, ZARVOFP_CMD_SAVE_TEMPLATE, "save");
    } else if (step == "post-enroll") {
      r = step_plain(s, ZARVOFP_CMD_POST_ENROLL, "post-enroll");
    } else if (step == "cancel") {
      r = step_plain(s, ZARVOFP_CMD_CANCEL, "cancel");
    } else if (step == "authenticator-id") {
      uint64_t id = 0;
      r = authenticator_id(s, &id);
      if (r == 0) std::printf("authenticator-id: 0x%016" PRIx64 "\n", id);
    } else if (step == "authenticate") {
      if (!required_u32(argc, argv, &i, &gid)) return usage_error("authenticate needs a group id");
      // The default is taken first and replaced when a number follows the group: 'authenticate 1
      // 7' uses 7, 'authenticate 1 event' the time.
      uint64_t op = now_ns();
      optional_number(argc, argv, &i, &op);
      r = step_authenticate(s, gid, op);
    } else if (step == "verify") {
      r = step_verify(s);
    } else if (step == "raw") {
      // Remembers whether this raw opens the list; together with the test that nothing follows its
      // arguments it marks the one-shot form. 'raw 0x1003' shows the log records, 'start raw
      // 0x1003' needs --logs for them.
      const bool leads = i == first;
      uint64_t cmd = 0;
      std::vector<uint8_t> data;
      // The command is required and must fit into 32 bits; it is checked in full before i moves
      // on.
      if (i + 1 >= argc || !parse_u64(argv[i + 1], &cmd) || cmd > 0xFFFFFFFFull) {
        return usage_error("raw takes CMD [HEX]");
      }
      ++i;
      // What follows, unless it is a step name, is the data.
      if (i + 1 < argc && !is_step(argv[i + 1])) {
        if (!parse_hex(argv[i + 1], &data)) return usage_error("bad hex data");
        ++i;
      }
      // The one-shot form (a lone raw) shows the log records as it always did.
      r = step_raw(s, static_cast<uint32_t>(cmd), data, s->opt.logs || (leads && i + 1 == argc));
    } else if (step == "swipe") {
      // An absent word becomes an empty string, which matches no direction and so ends in the same
      // usage error as a wrong one.
      const std::string d = i + 1 < argc ? argv[i + 1] : "";
      if (d != "left" && d != "right" && d != "up" && d != "down") return usage_error("swipe takes left, right, up or down");
      ++i;
      r = step_swipe(s, d);
    } else if (step == "touch") {
      simctl::place_request t;
      if (!parse_touch(argc, argv, &i, &t)) {
        return usage_error("touch takes PGM or --generated SEED, then --dx N, --dy N, --angle D");
      }
      r = step_touch(s, t);
    } else if (step == "lift") {
      r = step_lift(s);
    } else if (step == "image" || step == "rawdata" || step == "template-out" || step == "template-in") {
      // A step name in the file's place counts as a missing file, so a file called 'save' has to
      // be given as ./save.
      if (i + 1 >= argc || is_step(argv[i + 1])) return usage_error((step + " needs a file").c_str());
      const std::string file = argv[++i];
      // Built for each step from the session as it stands, so it carries the sizes of the latest
      // 'start' or 0 before one. It borrows the open connection and does not close it.
      const factory_session f{&s->client, s->opt.timeout_ms, s->columns, s->rows,
                              s->opt.logs ? print_logs : nullptr};
      r = step == "image"          ? factory_step_image(f, file)
          : step == "rawdata"      ? factory_step_rawdata(f, file)
          : step == "template-out" ? factory_step_template_out(f, file)
                                   : factory_step_template_in(f, file);
    } else {
      return usage_error(("unknown step " + step).c_str());
    }
    // The first failure ends the run, because later steps build on the state the earlier ones left
    // in the application and in the session.
    if (r != 0) return 1;
  }
  return 0;
}

}  // namespace

// Reads the options, then either hands over to the demo or opens one connection and runs the steps
// over it. The exit status is 0 for success, 1 when the connection or a step failed and 2 for a
// malformed command line; the demo returns its own.
int main(int argc, char** argv) {
  options opt;
  int i = 1;
  // Options end at the first word without a leading --; what stands behind it belongs to the demo
  // or to the steps.
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    // Takes no value, so it is handled before the test that demands one.
    if (a == "--logs") {
      opt.logs = true;
      continue;
    }
    if (i + 1 >= argc) return usage_error((a + " needs a value").c_str());
    const char* v = argv[++i];
    if (a == "--state-dir") {
      opt.state_dir = v;
    } else if (a == "--runtime-dir") {
      opt.runtime_dir = v;
    } else if (a == "--key-file") {
      opt.key_file = v;
    } else if (a == "--config") {
      opt.config_file = v;
    } else if (a == "--timeout") {
      opt.timeout_ms = std::atoi(v);
      opt.timeout_given = true;
    } else if (a == "--navigation") {
      uint64_t m = 0;
      if (!parse_u64(v, &m) || m > 4) return usage_error("--navigation takes 0 to 4");
      opt.navigation = static_cast<int>(m);
    } else if (a == "--user-id") {
      if (!parse_u64(v, &opt.user_id)) return usage_error("--user-id takes a number");
    } else {
      return usage_error(("unknown option " + a).c_str());
    }
  }
  // Branches off before the default paths are filled in below: the demo receives them empty and
  // has its own defaults for them, and it makes its own connection.
  if (i < argc && std::strcmp(argv[i], "demo") == 0) {
    demo_options o;
    o.state_dir = opt.state_dir;
    o.runtime_dir = opt.runtime_dir;
    o.key_file = opt.key_file;
    o.user_id = opt.user_id;
    // Passed on when given and positive; otherwise the demo's 30000 ms stand instead of the 5000
    // used for steps.
    if (opt.timeout_given && opt.timeout_ms > 0) o.timeout_ms = opt.timeout_ms;
    o.logs = opt.logs;
    const std::string half = i + 1 < argc ? argv[i + 1] : "";
    if (half != "enroll" && half != "authenticate") return usage_error("demo takes enroll or authenticate");
    o.enroll = half == "enroll";
    // Skips 'demo' and the half, then reads pairs of name and value.
    for (i += 2; i < argc; i += 2) {
      const std::string a = argv[i];
      std::string* v = a == "--finger" ? &o.finger : a == "--impostor" ? &o.impostor : a == "--touches" ? &o.touches_dir
                       : a == "--png" ? &o.png : a == "--console" ? &o.console : nullptr;
      // A known option without a value and an unknown one end alike; past this test v is known to
      // point to a string.
      if (i + 1 >= argc || v == nullptr) {
        return usage_error("demo takes --finger F, --impostor F, --touches DIR, --png FILE, --console FILE");
      }
      *v = argv[i + 1];
    }
    return run_demo(o);
  }
  // Derived once all options are read, so --state-dir takes effect wherever it stands among them,
  // and an explicit path wins over the derived one.
  if (opt.runtime_dir.empty()) opt.runtime_dir = opt.state_dir + "/run";
  if (opt.key_file.empty()) opt.key_file = opt.state_dir + "/authtoken.key";
  if (i >= argc) return usage_error("nothing to do");

  // Tested before connecting, so a mistyped first word costs no connection; later words are
  // checked when their turn comes.
  if (!is_step(argv[i])) return usage_error((std::string("unknown step ") + argv[i]).c_str());

  session s;
  s.opt = opt;
  std::string error;
  if (zarvofp_client_connect(&s.client, opt.runtime_dir, &error) != 0) {
    std::fprintf(stderr, "zarvofp-client: %s\n", error.c_str());
    return 1;
  }
  // With touch or lift steps the simulator's socket is there from the
  // start, so no interrupt notice of the session is missed.
  int status = 0;
  // Looks through the whole command line, arguments included, and stops at the first hit, since
  // one connection serves all steps.
  for (int k = i; k < argc; ++k) {
    if (std::strcmp(argv[k], "touch") == 0 || std::strcmp(argv[k], "lift") == 0) {
      status = connect_sim(&s, argv[k]) == 0 ? 0 : 1;
      break;
    }
  }
  // Skipped when the simulator did not answer; the port opened above is still closed on the way
  // out.
  if (status == 0) status = run_steps(&s, argc, argv, i);
  // Reached after failed steps too. Hanging up makes the application release the sensor, which is
  // why a further run has to begin with 'start' again.
  zarvofp_client_close(&s.client);
  return status;
}
