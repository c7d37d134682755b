// The client's demo over the port and the simulator's control socket.
#include "tools/zarvofp-client/demo.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "base/codec.h"
#include "base/util.h"
#include "tools/lib/contact_sheet.h"
#include "tools/lib/image_file.h"
#include "tools/lib/sim_control.h"
#include "tools/lib/zarvofp_client.h"
#include "tools/lib/zarvofp_fingerprint.h"

namespace {

constexpr uint32_t kTouch = 5, kLeave = 6, kNothing = 0;  // event codes
constexpr uint32_t kCmdSyncStatistics = 0x100c, kCmdEnumerate = 0x2005;
constexpr size_t kInitField = 64;
// The configuration's switches of the library's log records and of the
// statistics, and the statistics block: its
// size and the durations the application keeps in it (ms).
constexpr size_t kConfigDebugInfoEn = 277, kConfigStatisticsEn = 281;
// The offsets below point at little-endian 64-bit values inside this block; the last one ends at
// byte 352 + 8 = 360, within the 408. A new offset has to leave the same room for its eight bytes.
constexpr size_t kStatisticsSize = 408;
constexpr size_t kStatEnrollStep = 160, kStatIdentifyMatch = 304, kStatIdentifyFail = 352;
// Counts refused touches as well as accepted ones, so a finger that keeps being refused ends the
// loop too.
constexpr int kMaxEnrollTouches = 24;
// Also the index bound of kGenuineSpots, which has one spot per attempt; raise the two together.
constexpr int kGenuineAttempts = 3;  // impressions 6, 7 and 8
constexpr int kSheetPerRow = 8;

// The demo's own fingers: in the data set, one whose unseen impressions the
// library matches with the default configuration, and another as the
// impostor; else two masters of the generator.
constexpr const char* kRealFinger = "uareu/f04";
constexpr const char* kRealImpostor = "uareu/f11";
constexpr const char* kGeneratedFinger = "generated:11";
constexpr const char* kGeneratedImpostor = "generated:29";

// A finger of the demo: impressions of a print in the data set, or the
// generator's master (each touch then another impression of it).
struct finger {
  std::string name;  // as given
  bool generated = false;
  uint64_t seed = 0;
  std::string base;  // "uareu/f05": impression k is uareu/f05_<k>.pgm
};

// Accepts "generated:" plus a decimal seed, or a data set name. "generated:11" gives seed 11,
// while "generated:" fails for want of digits and "generated:1x" because parsing stops at the x. A
// data set name may not be empty, start with a slash or contain "..", since it is appended to the
// data folder's path. *f is filled in even when the result is false.
bool parse_finger(const std::string& text, finger* f) {
  f->name = text;
  if (text.compare(0, 10, "generated:") == 0) {
    char* end = nullptr;
    const char* digits = text.c_str() + 10;
    f->seed = std::strtoull(digits, &end, 10);
    f->generated = true;
    return *digits != '\0' && *end == '\0';
  }
  f->base = text;
  return !text.empty() && text[0] != '/' && text.find("..") == std::string::npos;
}

// Finger uareu/f04 and impression 6 give uareu/f04_6.pgm, relative to the fingerprints folder.
std::string impression_file(const finger& f, int k) { return f.base + "_" + std::to_string(k) + ".pgm"; }

// The data set's file, when $ZARVO_DATA_DIR has it.
bool data_set_has(const std::string& relative) {
  const char* dir = std::getenv("ZARVO_DATA_DIR");
  // An unset variable and an empty one both mean that there is no data set; otherwise an empty one
  // would make the path start at the file system's root.
  if (dir == nullptr || *dir == '\0') return false;
  std::FILE* f = std::fopen((std::string(dir) + "/fingerprints/" + relative).c_str(), "rb");
  if (f == nullptr) return false;
  std::fclose(f);
  return true;
}

// Where a touch lands: a fraction of the sensor's width and height off the
// centre, and turned, as a finger lands on a small sensor.
struct spot {
  float fx, fy, angle;
};
// Fractions rather than pixels, so the same table fits a sensor of any size: 0.12 of a 100 pixel
// width is 12 pixels. The first spot is the centre, and the others move and turn the finger in
// opposite pairs.
constexpr spot kEnrollSpots[] = {{0, 0, 0},         {0.12f, -0.1f, 12},  {-0.12f, 0.1f, -12},
                                 {0.06f, 0.15f, -20}, {-0.06f, -0.15f, 20}};
constexpr spot kGenuineSpots[] = {{0.05f, -0.04f, 4}, {-0.08f, 0.06f, -6}, {0.02f, 0.1f, 8}};
constexpr spot kImpostorSpot = {0, 0, 0};

// Reads one fixed-width text field. It ends at a zero byte, after 64 bytes or at the end of the
// data, whichever comes first, so a short reply gives a shorter or empty text instead of a read
// past its end.
std::string text_at(const std::vector<uint8_t>& data, size_t at) {
  std::string s;
  for (size_t k = at; k < data.size() && k < at + kInitField && data[k] != 0; ++k) s.push_back(static_cast<char>(data[k]));
  return s;
}

uint64_t now_ms() {
  using namespace std::chrono;
  return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

// What the application reported on one touch: the event block, and from its
// log records the library's cost-time records of capture, extraction and
// matching (summed over rescans), the match score and the image quality.
struct touch_report {
  yk_trustlet_shared_context_t e{};
  int capture_ms = -1, extract_ms = -1, match_ms = -1;
  int captures = 0;
  int score = -1, quality = -1;
};

// A negative total means that no record came yet, so the first time replaces it instead of being
// added: -1 and 30 give 30, then 25 gives 55.
void add_ms(int* total, int ms) { *total = *total < 0 ? ms : *total + ms; }

// The number after key in text, or -1.
int number_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return -1;
  // atoi stops at the first character that is no digit, so a unit after the number does no harm. A
  // key followed by no number gives 0, not -1.
  return std::atoi(text.c_str() + at + key.size());
}

constexpr const char* kLibraryTag = "zarvotech-lib";

// One record of the library's.
void read_record(const std::string& text, touch_report* t) {
  static const std::string kCost = " cost time = ";
  // Only a number that is there and not negative replaces the value, so records about other things
  // leave it alone. When several records carry a score, the last one stands.
  if (const int s = number_after(text, "machScore = "); s >= 0) t->score = s;
  if (const int q = number_after(text, "image quality = "); q >= 0) t->quality = q;
  const size_t cost = text.find(kCost);
  // The step's name lies between the last "..." before the cost and the cost itself. Searching
  // backwards from the cost skips earlier dots in the same record.
  const size_t dots = cost == std::string::npos ? cost : text.rfind("...", cost);
  if (dots == std::string::npos) return;
  // From "...SxGetTemplate cost time = 42" this takes SxGetTemplate, and the next line takes 42.
  // The length cannot go below zero: the cost text starts with a space, so the three dots always
  // end at or before it.
  const std::string step = text.substr(dots + 3, cost - dots - 3);
  const int ms = std::atoi(text.c_str() + cost + kCost.size());
  if (step == "zarvo_GetImageData") {
    add_ms(&t->capture_ms, ms);
    // Counts the scans behind the summed capture time, which print_times shows when there was more
    // than one.
    ++t->captures;
  } else if (step == "SxGetTemplate") {
    add_ms(&t->extract_ms, ms);
  } else if (step == "SxVerifyByTemplate") {
    add_ms(&t->match_ms, ms);
  }
}

// The application's console from byte *at on ("L tag: text" lines); *at
// moves to its end. The reply of a command holds only the records its log
// buffer has room for; the console has every one.
std::vector<std::string> console_records(const std::string& path, long* at) {
  std::vector<std::string> texts;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return texts;
  const std::string prefix = std::string(" ") + kLibraryTag + ": ";
  if (std::fseek(f, *at, SEEK_SET) == 0) {
    // Holds the line being read. What is left in it at the end of the file is a line still being
    // written, and its length is taken off the new position so that the next call reads it whole:
    // with 120 bytes in the file and 20 after the last newline, *at becomes 100.
    std::string line;
    for (int ch; (ch = std::fgetc(f)) != EOF;) {
      if (ch != '\n') {
        line.push_back(static_cast<char>(ch));
        continue;
      }
      // The length test also drops a record with an empty text.
      if (line.size() > prefix.size() + 1 && line.compare(1, prefix.size(), prefix) == 0) {
        texts.push_back(line.substr(1 + prefix.size()));
      }
      line.clear();
    }
    *at = std::ftell(f) - static_cast<long>(line.size());
  }
  std::fclose(f);
  return texts;
}

// Zero is a measured time and shows as "0 ms"; only a negative value, no record, shows as a dash.
std::string ms_text(int ms) { return ms < 0 ? "-" : std::to_string(ms) + " ms"; }

// Touch 3 becomes touch-03.pgm. Writing, counting, clearing and the contact sheet all take their
// names from here, so they agree on the numbering.
std::string touch_file(const std::string& dir, int n) {
  char name[32];
  std::snprintf(name, sizeof name, "/touch-%02d.pgm", n);
  return dir + name;
}

// Runs one of two sessions over a shared opening: choose the fingers, connect, start the
// application, reach the simulator, activate the group and load the key. Enrollment then stores a
// finger; the other session finds it again, authenticates it and tries an impostor. Each touch
// goes through the simulator's socket to place the finger and through the port to fetch the event.
// Pictures of the touches stay on disk between the sessions, so the final sheet can show both.
class demo {
 public:
  // The options are copied so that an empty runtime folder or key file can be replaced by its
  // place under the state folder.
  explicit demo(const demo_options& o) : o_(o) {
    if (o_.runtime_dir.empty()) o_.runtime_dir = o_.state_dir + "/run";
    if (o_.key_file.empty()) o_.key_file = o_.state_dir + "/authtoken.key";
  }
  ~demo() {
    // The key is overwritten while the member still exists, so it does not linger in memory after
    // the demo ends.
    yk_secure_wipe(key_.data(), key_.size());
    zarvofp_client_close(&c_);
    sim_.close();
  }

  // Returns 0 on success, 3 when the start of the device or the application fails, and 1 for any
  // other failure. The order matters: the sensor's size from start is needed to place a finger,
  // and the key from group is needed for tokens.
  int run() {
    if (!choose_fingers()) return 1;
    if (!connect()) return 1;
    if (!start()) return 3;
    if (!connect_sensor() || !group()) return 1;
    if (o_.enroll) {
      // Enrollment begins a new set of pictures at number 1; the other session counts the kept
      // ones and numbers on from there.
      clear_touches();
      return enroll() ? 0 : 1;
    }
    touches_ = count_touches();
    bool ok = enumerate_after_restart();
    // A failed step skips the steps after it, but not the contact sheet.
    ok = ok && authenticate_genuine();
    ok = ok && authenticate_impostor();
    // write_sheet stands first in the condition so that it runs even when a step failed; the
    // result is 0 only if both went well.
    return write_sheet() && ok ? 0 : 1;
  }

 private:
  bool choose_fingers() {
    // One look at the demo's own finger decides for both defaults, so without options the finger
    // and the impostor come from the same kind of source.
    const bool real = data_set_has(impression_file(finger{"", false, 0, kRealFinger}, 1));
    if (!parse_finger(o_.finger.empty() ? (real ? kRealFinger : kGeneratedFinger) : o_.finger, &finger_) ||
        !parse_finger(o_.impostor.empty() ? (real ? kRealImpostor : kGeneratedImpostor) : o_.impostor, &impostor_)) {
      std::printf("demo: a finger is a data set name such as uareu/f05 or generated:SEED\n");
      return false;
    }
    for (const finger* f : {&finger_, &impostor_}) {
      // Checks impression 1 only, enough to catch a wrong name or folder before anything is
      // connected.
      if (!f->generated && !data_set_has(impression_file(*f, 1))) {
        std::printf("demo: %s is not in the data set ($ZARVO_DATA_DIR/fingerprints)\n", impression_file(*f, 1).c_str());
        return false;
      }
    }
    if (finger_.generated) {
      std::printf("demo: the finger is the generator's master %" PRIu64
                  " (no data set under $ZARVO_DATA_DIR): every touch is another impression of it\n",
                  finger_.seed);
    } else {
      std::printf("demo: the finger is %s of the data set: impressions 1-5 enroll, 6 and later authenticate\n",
                  finger_.base.c_str());
    }
    return true;
  }

  bool connect() {
    std::string error;
    // Tries every 20 ms while the service may still be starting: a timeout of 5000 ms gives 250
    // tries. The error printed at the end is that of the last try.
    for (int i = 0; i < o_.timeout_ms / 20; ++i) {
      if (zarvofp_client_connect(&c_, o_.runtime_dir, &error) == 0) {
        std::printf("[%d] connected to %s/%s\n", ++step_, o_.runtime_dir.c_str(), ZARVOFP_PORT);
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("demo: cannot connect to %s/%s: %s\n", o_.runtime_dir.c_str(), ZARVOFP_PORT, error.c_str());
    return false;
  }

  // One command; false when it could not run or its result is negative.
  bool call(uint32_t cmd, const std::vector<uint8_t>& data, zarvofp_reply_t* r) {
    std::string error;
    if (zarvofp_client_call(&c_, cmd, data, r, &error, o_.timeout_ms) != 0) {
      std::printf("  command 0x%04x failed: %s\n", cmd, error.c_str());
      return false;
    }
    // Printed before the result is judged, so a command that the application refused still shows
    // its log records.
    if (o_.logs) {
      for (const zarvofp_log_record_t& l : r->logs) std::printf("    %u %s: %s\n", l.level, l.tag.c_str(), l.text.c_str());
    }
    if (r->result < 0) {
      std::printf("  command 0x%04x: result %d (%s)\n", cmd, r->result, yk_strerror(r->result));
      return false;
    }
    return true;
  }

  // Takes the device and the application through their start: probe, device init, configuration,
  // statistics, then the application's init. The configuration goes before that init, so the log
  // switches are already on when the library starts.
  bool start() {
    zarvofp_reply_t r;
    if (!call(ZARVOFP_CMD_PROBE_DEVICE, {0}, &r)) return false;
    // The chip id is the little-endian 16-bit value at byte 2; a shorter reply leaves 0.
    chip_id_ = r.data.size() >= 4 ? yk_get_le16(r.data.data() + 2) : 0;
    std::printf("[%d] probe (0x%04x): chip 0x%04x\n", ++step_, ZARVOFP_CMD_PROBE_DEVICE, chip_id_);
    if (!call(ZARVOFP_CMD_INIT_DEVICE, {}, &r)) return false;
    // Columns are at byte 14 and rows at byte 16, so both need a reply of at least 18 bytes.
    // Missing sizes stay 0 and make start fail at its end.
    columns_ = r.data.size() >= 18 ? yk_get_le16(r.data.data() + 14) : 0;
    rows_ = r.data.size() >= 18 ? yk_get_le16(r.data.data() + 16) : 0;
    std::printf("[%d] init device (0x%04x): calibrated, %d x %d pixels\n", ++step_, ZARVOFP_CMD_INIT_DEVICE, columns_,
                rows_);
    // The service's configuration with the library's records and the
    // statistics on, so the application times its steps and the library
    // sends its cost-time records; then the statistics block the
    // application keeps the times in.
    std::vector<uint8_t> config = zarvofp_default_config();
    config[kConfigDebugInfoEn] = 1;
    config[kConfigStatisticsEn] = 1;
    if (!call(ZARVOFP_CMD_SYNC_CONFIG, config, &r)) return false;
    if (!call(kCmdSyncStatistics, std::vector<uint8_t>(kStatisticsSize, 0), &r)) return false;
    std::printf("[%d] configuration (0x%04x) and statistics (0x%04x): pushed, the library's records and statistics on\n", ++step_,
                ZARVOFP_CMD_SYNC_CONFIG, kCmdSyncStatistics);
    if (!call(ZARVOFP_CMD_INIT, {}, &r)) {
      std::printf("demo: the application could not start the algorithm library (0x%04x)\n", ZARVOFP_CMD_INIT);
      return false;
    }
    // The reply holds three text fields of 64 bytes each, at bytes 0, 64 and 128.
    std::printf("[%d] init (0x%04x): chip '%s', application '%s', matching library '%s'\n", ++step_, ZARVOFP_CMD_INIT,
                text_at(r.data, 0).c_str(), text_at(r.data, kInitField).c_str(), text_at(r.data, 2 * kInitField).c_str());
    // A zero size must stop the demo here: touch scales its offsets by these values and keep_tile
    // divides by the columns.
    return columns_ > 0 && rows_ > 0;
  }

  bool connect_sensor() {
    // The records are dropped on purpose; the call is made to move console_at_ to the present end
    // of the console.
    if (!o_.console.empty()) console_records(o_.console, &console_at_);  // what came before is not ours
    const std::string path = simctl::socket_path(o_.runtime_dir);
    if (sim_.connect_to(path) != 0) {
      std::printf("demo: the simulator's control socket %s does not answer\n", path.c_str());
      return false;
    }
    // Takes the longer of the two: a timeout of 5000 ms becomes 120000, one of 200000 stays.
    sim_.set_timeout_ms(std::max(o_.timeout_ms, 120000));  // a generated finger grows its master first
    return true;
  }

  // Makes the group active, then loads the key that signs the enrollment's password token and
  // later checks the authentication token. Without the key neither session can go on, so a failed
  // load ends the run.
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

  // The fingers of the active group (0x2005: u32 count, then gid and fid each).
  std::vector<uint32_t> enumerate() {
    zarvofp_reply_t r;
    std::vector<uint32_t> fids;
    if (!call(kCmdEnumerate, {}, &r) || r.data.size() < 4) return fids;
    const uint32_t n = yk_get_le32(r.data.data());
    // The count is bounded by the bytes that came, so a count too large cannot read past the
    // reply: 20 bytes hold two entries, as 4 + 8 * 2 = 20. The finger id is the second half of an
    // entry, at bytes 8 and 16 here.
    for (uint32_t k = 0; k < n && 4 + 8 * (k + 1) <= r.data.size(); ++k) fids.push_back(yk_get_le32(&r.data[8 + 8 * k]));
    return fids;
  }

  // Handles interrupt notices with event commands until one answers want (an
  // answer with nothing to report goes on waiting); the answers' records go
  // into *t.
  bool await(uint16_t bits, uint32_t want, touch_report* t) {
    // At most four answers are taken, so an application that keeps reporting nothing cannot hold
    // the loop for good. Each wait has its own timeout.
    for (int answers = 0; answers < 4;) {
      if (sim_.wait_interrupt(bits, o_.timeout_ms, nullptr) != 1) {
        std::printf("  no interrupt came\n");
        return false;
      }
      ++answers;
      zarvofp_reply_t r;
      std::string error;
      if (!call(ZARVOFP_CMD_EVENT, std::vector<uint8_t>(YK_SHARED_CONTEXT_SIZE, 0), &r)) return false;
      if (zarvofp_event_parse(r.data, &t->e, &error) != 0) {
        std::printf("  %s\n", error.c_str());
        return false;
      }
      // Records are read from one source only, the console when there is one and else the reply;
      // reading both would add the same cost times twice.
      if (o_.console.empty()) {
        for (const zarvofp_log_record_t& l : r.logs) {
          if (l.tag == kLibraryTag) read_record(l.text, t);
        }
      } else {
        for (const std::string& text : console_records(o_.console, &console_at_)) read_record(text, t);
      }
      // The event block in *t is that of the latest answer, while the times in it add up over all
      // answers of this wait.
      if (t->e.event == want) return true;
      // Any event other than the wanted one or nothing ends the wait at once as a failure.
      if (t->e.event != kNothing) break;
    }
    std::printf("  event %u where %u was expected\n", t->e.event, want);
    return false;
  }

  // One touch: the finger placed, the interrupt handled, the frame the
  // sensor scanned kept for the sheet. what names the impression.
  bool touch(const finger& f, int impression, const spot& s, touch_report* t) {
    simctl::place_request p;
    p.seed = 1;  // image files: the same crop origin for every touch; the spot moves it
    if (f.generated) {
      p.source = 2;
      p.seed = f.seed;
    } else {
      p.source = 1;
      p.image_path = impression_file(f, impression);
    }
    // Turns the fraction into pixels of this sensor: 0.12 of 100 columns is 12 to one side of the
    // centre.
    p.dx = s.fx * static_cast<float>(columns_);
    p.dy = s.fy * static_cast<float>(rows_);
    p.angle_deg = s.angle;
    ++touches_;
    const int placed = sim_.place(p);
    if (placed != 0) {
      std::printf("touch %d: the simulator refused the finger (%d)\n", touches_, placed);
      return false;
    }
    std::printf("touch %d: %s, %+.0f, %+.0f pixels off the centre, turned %+.0f degrees\n", touches_,
                f.generated ? ("generated master " + std::to_string(f.seed)).c_str() : p.image_path.c_str(), p.dx,
                p.dy, p.angle_deg);
    if (!await(simctl::TOUCH_FLAGS, kTouch, t)) return false;
    // A frame counts only when its scan number differs from that of the last one kept; otherwise
    // an older picture could be shown under this touch's label. A missing frame does not fail the
    // touch, it only leaves the tile without a picture.
    frame_ok_ = sim_.last_frame(&frame_) == 0 && frame_.columns > 0 && frame_.scan != last_scan_;
    if (frame_ok_) last_scan_ = frame_.scan;
    return true;
  }

  bool lift() {
    if (sim_.lift() != 0) {
      std::printf("  the simulator did not lift the finger\n");
      return false;
    }
    // The lift gets a report of its own, so its event does not overwrite the touch's result, which
    // callers still read after lifting.
    touch_report t;
    return await(simctl::LIFT_FLAGS, kLeave, &t);
  }

  // The library's records of the steps (a record the reply had no room for
  // shows as -) and the application's own time of the whole step.
  void print_times(const touch_report& t, bool identify, size_t stat_at) {
    std::string steps = "capture " + ms_text(t.capture_ms);
    if (t.captures > 1) steps += " (" + std::to_string(t.captures) + " scans)";
    steps += ", extraction " + ms_text(t.extract_ms);
    if (identify) steps += ", identification " + ms_text(t.match_ms);
    // stat_at selects the 64-bit duration within the event's statistics, so the caller must pass
    // the offset that fits the outcome: enrollment step, match or failed match.
    std::printf("    times: %s (library); %s %" PRIu64 " ms in all (application statistics)\n", steps.c_str(),
                identify ? "identify" : "enrollment step", yk_get_le64(t.e.statistics + stat_at));
  }

  // Keeps the touch's picture with its label in the touches folder.
  void keep_tile(const std::string& impression, const std::string& verdict, const std::string& figure) {
    zarvofp_sheet_tile tile;
    tile.width = columns_;
    tile.height = rows_;
    // The pixels are used only when the frame has the size that device init reported, because the
    // tile's width and height are set from that size.
    if (frame_ok_ && frame_.columns == columns_ && frame_.rows == rows_) tile.grey = zarvofp_frame_grey(frame_.pixels);
    tile.label = {std::to_string(touches_) + " " + impression, verdict, figure};
    // The smallest whole zoom that makes the picture at least 112 pixels wide, but never under 2:
    // 50 columns give 161 / 50 = 3, so 150 pixels; 200 columns give 1, raised to 2.
    const int zoom = std::max(2, (112 + columns_ - 1) / columns_);
    const zarvofp_canvas cell = zarvofp_sheet_cell(tile, zoom, 3);
    if (zarvofp_write_pgm(touch_file(o_.touches_dir, touches_), cell.width, cell.height, cell.px) != 0) {
      std::printf("  (cannot keep the picture of touch %d in %s)\n", touches_, o_.touches_dir.c_str());
    }
  }

  std::string impression_label(const finger& f, int impression) const {
    if (f.generated) return "GEN " + std::to_string(f.seed);
    // Drops the folder from the label, so uareu/f04 with impression 6 reads f04_6.
    const size_t slash = f.base.rfind('/');
    return f.base.substr(slash == std::string::npos ? 0 : slash + 1) + "_" + std::to_string(impression);
  }

  void clear_touches() {
    ::mkdir(o_.touches_dir.c_str(), 0700);
    // Removes from number 1 upwards and stops at the first file that cannot be removed, which is
    // normally the end of the run of numbers.
    for (int n = 1; std::remove(touch_file(o_.touches_dir, n).c_str()) == 0; ++n) {
    }
  }
  int count_touches() const {
    int n = 0;
    // The count ends before the first picture that is missing or unreadable, the same rule by
    // which write_sheet stops.
    for (int w = 0, h = 0; ; ++n) {
      std::vector<uint8_t> px;
      if (zarvofp_read_pgm(touch_file(o_.touches_dir, n + 1), &w, &h, &px) != 0) return n;
    }
  }

  // Runs pre-enroll, enroll, the touches, save and post-enroll in that order. The token answers
  // the challenge of pre-enroll, and the template is saved only once the application reports no
  // more samples to go.
  bool enroll() {
    print_fingers(enumerate());
    zarvofp_reply_t r;
    if (!call(ZARVOFP_CMD_PRE_ENROLL, {}, &r) || r.data.size() < 8) return false;
    const uint64_t challenge = yk_get_le64(r.data.data());
    std::printf("[%d] pre-enroll (0x%04x): challenge 0x%016" PRIx64 "\n", ++step_, ZARVOFP_CMD_PRE_ENROLL, challenge);
    std::vector<uint8_t> token;
    if (zarvofp_password_token(challenge, o_.user_id, 0, now_ms(), key_.data(), key_.size(), &token) != 0) return false;
    if (!call(ZARVOFP_CMD_ENROLL, zarvofp_enroll_data(token, o_.gid), &r)) return false;
    std::printf("[%d] enroll (0x%04x): started with a password token signed with %s\n", ++step_, ZARVOFP_CMD_ENROLL,
                o_.key_file.c_str());
    // Impressions 1-5 in turn, each time at another spot; the finger lifts
    // between touches.
    constexpr int kSpots = sizeof kEnrollSpots / sizeof kEnrollSpots[0];
    uint32_t fid = 0;
    int refused = 0;
    // A finger id of 0 stands for an unfinished enrollment; the id is taken from the event that
    // completes it.
    for (int k = 0; k < kMaxEnrollTouches && fid == 0; ++k) {
      const int impression = k % 5 + 1;
      touch_report t;
      // Adding k / 5 shifts the spots by one in each round: impression 1 lands on spot 0 at k = 0,
      // on spot 1 at k = 5 and on spot 2 at k = 10. No pair of impression and spot repeats within
      // the 24 touches.
      if (!touch(finger_, impression, kEnrollSpots[(k + k / 5) % kSpots], &t)) return false;
      const bool accepted = t.e.status == YK_SHARED_STATUS_ACCEPTED;
      refused += accepted ? 0 : 1;
      if (accepted) {
        std::printf("    sample accepted, %u to go (quality %d, area %u)\n", t.e.samples_or_score, t.quality,
                    t.e.area);
      } else {
        std::printf("    sample refused, status %u (quality %d, area %u): the user moves the finger and touches again\n",
                    t.e.status, t.quality, t.e.area);
      }
      print_times(t, false, kStatEnrollStep);
      keep_tile(impression_label(finger_, impression), accepted ? "ACCEPTED" : "REFUSED",
                t.quality >= 0 ? "QUALITY " + std::to_string(t.quality) : "");
      // During enrollment this field holds the samples still needed; in authentication the same
      // field tells a match. A refused touch must not end the loop, whatever the field holds.
      if (accepted && t.e.samples_or_score == 0) {
        // The enrollment is over: the application no longer watches for the
        // finger to leave.
        fid = t.e.fid;
        sim_.lift();
      } else if (!lift()) {
        return false;
      }
    }
    if (fid == 0) {
      std::printf("demo: the enrollment did not finish in %d touches\n", kMaxEnrollTouches);
      return false;
    }
    if (!call(ZARVOFP_CMD_SAVE_TEMPLATE, {}, &r)) return false;
    std::printf("[%d] save (0x%04x): finger %u stored, from %d touches (%d refused)\n", ++step_,
                ZARVOFP_CMD_SAVE_TEMPLATE, fid, touches_, refused);
    if (!call(ZARVOFP_CMD_POST_ENROLL, {}, &r)) return false;
    std::printf("[%d] post-enroll (0x%04x): challenge dropped\n", ++step_, ZARVOFP_CMD_POST_ENROLL);
    std::printf("demo: enrolled finger %u\n", fid);
    return true;
  }

  void print_fingers(const std::vector<uint32_t>& fids) {
    std::printf("[%d] enumerate (0x%04x): group %u holds ", ++step_, kCmdEnumerate, o_.gid);
    if (fids.empty()) std::printf("no finger");
    for (size_t k = 0; k < fids.size(); ++k) std::printf("%sfinger %u", k == 0 ? "" : ", ", fids[k]);
    std::printf("\n");
  }

  bool enumerate_after_restart() {
    fids_ = enumerate();
    print_fingers(fids_);
    if (fids_.empty()) {
      std::printf("demo: the enrolled finger did not survive the restart\n");
      return false;
    }
    std::printf("demo: finger %u survived the restart\n", fids_[0]);
    return true;
  }

  // Arms authentication; the operation id the token must carry.
  bool arm(uint64_t* operation_id) {
    *operation_id = now_ms() * 1000000u + static_cast<uint64_t>(touches_);
    zarvofp_reply_t r;
    if (!call(ZARVOFP_CMD_AUTHENTICATE, zarvofp_authenticate_data(*operation_id, o_.gid), &r)) return false;
    std::printf("[%d] authenticate (0x%04x): operation id 0x%016" PRIx64 "\n", ++step_, ZARVOFP_CMD_AUTHENTICATE,
                *operation_id);
    return true;
  }

  bool authenticate_genuine() {
    for (int attempt = 0; attempt < kGenuineAttempts; ++attempt) {
      uint64_t operation_id = 0;
      // Every attempt is armed anew with its own operation id, which check_token later expects as
      // the token's challenge.
      if (!arm(&operation_id)) return false;
      const int impression = 6 + attempt;
      touch_report t;
      if (!touch(finger_, impression, kGenuineSpots[attempt], &t)) return false;
      // The event block decides about the match. The score printed beside it comes from the log
      // records and is -1 when none was read.
      const bool match = t.e.samples_or_score == YK_SHARED_MATCH_SCORE;
      std::printf("    %s (score %d)%s%s\n", match ? "match" : "no match", t.score,
                  match ? ", finger " : "", match ? std::to_string(t.e.fid).c_str() : "");
      print_times(t, true, match ? kStatIdentifyMatch : kStatIdentifyFail);
      keep_tile(impression_label(finger_, impression), match ? "MATCH" : "NO MATCH", "SCORE " + std::to_string(t.score));
      // The finger is lifted after a miss as well as a match, so the next touch starts from an
      // empty sensor.
      if (!lift()) return false;
      if (match) return check_token(t, operation_id);
      zarvofp_reply_t r;
      // After a miss the running authentication is cancelled before the next attempt arms another.
      if (!call(ZARVOFP_CMD_CANCEL, {}, &r)) return false;
      if (attempt + 1 < kGenuineAttempts) {
        std::printf("demo: the genuine finger was not recognised; the user touches again (attempt %d of %d)\n",
                    attempt + 2, kGenuineAttempts);
      }
    }
    std::printf("demo: the genuine finger was not recognised in %d touches\n", kGenuineAttempts);
    return false;
  }

  bool check_token(const touch_report& t, uint64_t operation_id) {
    // The authenticator id is still 0 here and is filled in from the application's reply below,
    // before the token is checked.
    zarvofp_token_expect_t expect{operation_id, o_.user_id, 0};
    zarvofp_reply_t r;
    if (!call(ZARVOFP_CMD_GET_AUTHENTICATOR_ID, {}, &r) || r.data.size() < 8) return false;
    expect.authenticator_id = yk_get_le64(r.data.data());
    hw_auth_token_t tok{};
    std::string error;
    // The token is checked with the key that signed the password token at enrollment, and against
    // this attempt's operation id, the user id and the authenticator id.
    if (zarvofp_check_auth_token(t.e.token, sizeof t.e.token, key_.data(), key_.size(), expect, &tok, &error) != 0) {
      std::printf("demo: the token of finger %u was refused: %s\n", t.e.fid, error.c_str());
      return false;
    }
    std::printf("demo: genuine finger matched; token verified: MAC, challenge 0x%016" PRIx64 ", user id 0x%016" PRIx64
                ", authenticator id 0x%016" PRIx64 "\n",
                tok.challenge, tok.user_id, tok.authenticator_id);
    return true;
  }

  bool authenticate_impostor() {
    uint64_t operation_id = 0;
    if (!arm(&operation_id)) return false;
    touch_report t;
    if (!touch(impostor_, 1, kImpostorSpot, &t)) return false;
    const bool match = t.e.samples_or_score == YK_SHARED_MATCH_SCORE;
    bool no_token = true;
    // True only while every byte of the token is zero, so a single set byte counts as a token.
    for (uint8_t b : t.e.token) no_token = no_token && b == 0;
    std::printf("    %s (score %d)\n", match ? "match" : "no match", t.score);
    print_times(t, true, match ? kStatIdentifyMatch : kStatIdentifyFail);
    keep_tile(impression_label(impostor_, 1), match ? "MATCH" : "REFUSED", "SCORE " + std::to_string(t.score));
    // The finger is lifted and the authentication cancelled before the verdict, so both also
    // happen when the impostor was matched.
    if (!lift()) return false;
    zarvofp_reply_t r;
    if (!call(ZARVOFP_CMD_CANCEL, {}, &r)) return false;
    // Both conditions have to hold for a pass: no match reported and no token handed out. A token
    // without a match is a failure too.
    if (match || !no_token) {
      std::printf("demo: the impostor %s was taken for finger %u%s\n", impostor_.name.c_str(), t.e.fid,
                  no_token ? "" : ", with a token");
      return false;
    }
    std::printf("demo: impostor %s refused: no match, no token\n", impostor_.name.c_str());
    return true;
  }

  bool write_sheet() {
    std::vector<zarvofp_canvas> cells;
    for (int n = 1; n <= touches_; ++n) {
      zarvofp_canvas c;
      // Also ends at a touch whose picture could not be kept; the sheet then shows the pictures
      // before it.
      if (zarvofp_read_pgm(touch_file(o_.touches_dir, n), &c.width, &c.height, &c.px) != 0) break;
      cells.push_back(std::move(c));
    }
    const zarvofp_canvas sheet = zarvofp_sheet_grid(cells, kSheetPerRow);
    if (sheet.width == 0 || zarvofp_write_png(o_.png, sheet.width, sheet.height, sheet.px) != 0) {
      std::printf("demo: could not write the contact sheet %s\n", o_.png.c_str());
      return false;
    }
    std::printf("demo: contact sheet of %zu touches as the simulated sensor scanned them (%d x %d): %s\n",
                cells.size(), sheet.width, sheet.height, o_.png.c_str());
    return true;
  }

  // Own copy, with the empty paths filled in by the constructor.
  demo_options o_;
  finger finger_, impostor_;
  zarvofp_client_t c_;
  simctl::client sim_;
  zarvofp_key_t key_{};
  uint16_t chip_id_ = 0;
  int columns_ = 0, rows_ = 0;
  // The number in brackets before each completed step, counted through the whole session.
  int step_ = 0;
  // Number of the latest touch, and so of its picture file; the authentication session starts it
  // at the count of kept pictures.
  int touches_ = 0;
  simctl::frame frame_;
  bool frame_ok_ = false;
  // Scan number of the last frame taken, against which touch tells a new frame from an old one.
  uint32_t last_scan_ = 0;
  std::vector<uint32_t> fids_;
  // Byte position up to which the console was read, moved on by each reading so that no record is
  // counted for two touches.
  long console_at_ = 0;
};

}  // namespace

int run_demo(const demo_options& o) {
  // The object lives for this call only: on return, whatever the result, its destructor wipes the
  // key and closes both connections.
  demo d(o);
  return d.run();
}
