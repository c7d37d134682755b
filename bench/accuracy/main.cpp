// bench_accuracy: the library's accuracy, enrollment and identification cost
// on crops of real prints, for one chip configuration of the application.
// Work is spread over processes (the library's state is global): one
// process per shard of fingers, each item on a freshly configured library,
// so the figures do not depend on the number of processes.
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/accuracy/report.h"
#include "trusty_host/control.h"

namespace {

using namespace accuracy;

const char* kUsage =
    "usage: bench_accuracy [options] FOLDER...\n"
    "  FOLDER            prints named <finger>_<impression>.pgm (e.g. ../shared/data/fingerprints/uareu)\n"
    "  --chip ID         chip id of the application's tables: 0x4132 (default), 0x4133, 0x4148, 0x4156, 0x4164\n"
    "  --size CxR        the device's image size (default 64x80; 0x4156 and 0x4164 fix their own)\n"
    "  --enroll IxN      N crops of the first I impressions enrolled per finger (default 5x40)\n"
    "  --probes IxN      N probe crops of the next I impressions per finger (default 3x12)\n"
    "  --offers N        crops offered at most per enrollment (default twice the enrolled ones)\n"
    "  --angle DEG       crops turned by up to +-DEG degrees (default 20)\n"
    "  --seed N          crop seed (default 1)\n"
    "  --far-levels L,.. the library's decision at these far levels (default: the chip's)\n"
    "  --fingers N       only the first N fingers\n"
    "  --no-five         no identification with five fingers in slots 0-4\n"
    "  --no-scores       no threshold-free scores (no FRR at FAR, EER, DET)\n"
    "  --jobs N          processes (default: every core)\n"
    "  --out DIR         CSV files and plot.png (default accuracy-out)\n";

// A zero in jobs or max_fingers means no choice was made: parse replaces a jobs count of zero or
// less with the core count, and build_data_set reads zero fingers as no limit. offers_set records
// that --offers was given, since its default depends on another option.
struct options {
  protocol p;
  std::vector<std::string> folders;
  int jobs = 0;
  int max_fingers = 0;
  bool offers_set = false;
  std::string out = "accuracy-out";
};

// Succeeds only when all three conversions match: "64x80" gives 64, 'x' and 80, while "64" stops
// after one. The targets may already be overwritten when it returns false, so the caller has to
// give up on the options then.
bool parse_pair(const char* s, int* a, int* b) {
  char sep = 0;
  return std::sscanf(s, "%d%c%d", a, &sep, b) == 3 && (sep == 'x' || sep == 'X') && *a > 0 && *b > 0;
}

// Returns 0 to go on, 1 for a help request and -1 for a bad command line. main prints *error when
// it isn't empty and picks the output stream and exit code from the sign.
int parse(int argc, char** argv, options* o, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Moves i onto the value, so the loop doesn't look at it again as an option or a folder. At
    // the end of argv it gives null and leaves i alone.
    const auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    const char* v = nullptr;
    if (a == "--help" || a == "-h") {
      *error = "";
      return 1;
    } else if (a == "--no-five") {
      o->p.five = false;
    } else if (a == "--no-scores") {
      o->p.scores = false;
    } else if (a.rfind("--", 0) == 0 && (v = value()) == nullptr) {
      *error = a + " needs a value";
      // The condition above fetches the value for every "--" name that isn't one of the flags
      // tested before it. With a value present it is false, and the branches below can use v
      // without a null check. Flags without a value must therefore stay above it.
      return -1;
    } else if (a == "--chip") {
      // Base 0 takes the prefix into account, so 0x4132 and 16690 name the same chip.
      o->p.chip.chip_id = static_cast<uint16_t>(std::strtoul(v, nullptr, 0));
    } else if (a == "--size" || a == "--enroll" || a == "--probes") {
      // Three options share this branch: the name selects which pair of fields receives the two
      // numbers.
      int* first = a == "--size" ? &o->p.chip.cols : a == "--enroll" ? &o->p.enroll_impressions : &o->p.probe_impressions;
      int* second = a == "--size" ? &o->p.chip.rows : a == "--enroll" ? &o->p.enroll_crops : &o->p.probe_crops;
      if (!parse_pair(v, first, second)) {
        *error = a + (a == "--size" ? " takes CxR" : " takes IxN");
        return -1;
      }
    } else if (a == "--offers") {
      o->p.enroll_offers = std::atoi(v);
      o->offers_set = true;
    } else if (a == "--angle") {
      o->p.max_angle_deg = static_cast<float>(std::atof(v));
    } else if (a == "--seed") {
      o->p.seed = std::strtoull(v, nullptr, 0);
    } else if (a == "--far-levels") {
      std::stringstream ss(v);
      // Levels are appended, so "2,4" adds two entries and a second --far-levels extends the list.
      std::string item;
      while (std::getline(ss, item, ',')) o->p.far_levels.push_back(std::atoi(item.c_str()));
    } else if (a == "--fingers") {
      o->max_fingers = std::atoi(v);
    } else if (a == "--jobs") {
      o->jobs = std::atoi(v);
    } else if (a == "--out") {
      o->out = v;
    } else if (a.rfind("--", 0) == 0) {
      *error = "unknown option " + a;
      return -1;
    } else {
      o->folders.push_back(a);
    }
  }
  if (o->folders.empty()) {
    *error = "no folder of prints given";
    return -1;
  }
  // Resolved after the loop because --enroll may come anywhere on the command line: 5x40 gives 80
  // offers.
  if (!o->offers_set) o->p.enroll_offers = 2 * o->p.enroll_crops;
  o->p.chip.enroll_samples = o->p.enroll_crops;
  // hardware_concurrency may return 0 when the count is unknown; at least one process is needed,
  // as jobs is also the stride in run_shard.
  if (o->jobs <= 0) o->jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return 0;
}

// ---- the records between a shard and the parent, one text line each ----

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s(2 * b.size(), '0');
  for (size_t i = 0; i < b.size(); ++i) {
    // High nibble first: 0xa7 becomes "a7". unhex relies on this order and on the lower case
    // letters.
    s[2 * i] = d[b[i] >> 4];
    s[2 * i + 1] = d[b[i] & 15];
  }
  return s;
}

std::vector<uint8_t> unhex(const std::string& s) {
  // Digits come before letters in ASCII, so one comparison separates them: '7' gives 7 and 'c'
  // gives 12.
  const auto v = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::vector<uint8_t> b(s.size() / 2);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(v(s[2 * i]) << 4 | v(s[2 * i + 1]));
  return b;
}

// Writes each list behind its length, so read_enroll knows how many items to take before the next
// field. The two functions must keep the same field order.
std::string enroll_line(int index, const enroll_outcome& e) {
  std::ostringstream o;
  // 17 significant digits bring a double back unchanged from its text, so times don't shift on the
  // way to the parent.
  o.precision(17);
  o << "E " << index << " " << e.enrolled << " " << e.offered << " " << e.type << " " << e.refused.size();
  for (const auto& [code, n] : e.refused) o << " " << code << " " << n;
  o << " " << e.sample_ms.size();
  for (double ms : e.sample_ms) o << " " << ms;
  // An empty record needs a visible mark, since reading with >> skips blanks and would find no
  // field there.
  o << " " << (e.record.empty() ? "-" : hex(e.record)) << "\n";
  return o.str();
}

// Expects the tag to be consumed already. The outcome goes to the place given by its index, so
// shards may finish in any order, but *out must have its full size beforehand.
void read_enroll(std::istringstream& in, std::vector<enroll_outcome>* out) {
  int index = 0;
  size_t refused = 0, samples = 0;
  enroll_outcome e;
  in >> index >> e.enrolled >> e.offered >> e.type >> refused;
  for (size_t k = 0; k < refused; ++k) {
    int code = 0, n = 0;
    in >> code >> n;
    e.refused[code] = n;
  }
  in >> samples;
  e.sample_ms.resize(samples);
  for (double& ms : e.sample_ms) in >> ms;
  std::string h;
  in >> h;
  if (h != "-") e.record = unhex(h);
  (*out)[static_cast<size_t>(index)] = std::move(e);
}

// The kind is written as an int because a stream prints a uint8_t as a character. read_attempt
// takes the fields in this same order.
std::string attempt_line(const attempt& a) {
  std::ostringstream o;
  o.precision(17);
  o << "A " << static_cast<int>(a.kind) << " " << a.level << " " << a.enrolled << " " << a.probe << " " << a.genuine
    << " " << a.score << " " << a.result << " " << a.slot << " " << a.accepted << " " << a.correct << " " << a.ms << "\n";
  return o.str();
}

attempt read_attempt(std::istringstream& in) {
  attempt a;
  int kind = 0;
  in >> kind >> a.level >> a.enrolled >> a.probe >> a.genuine >> a.score >> a.result >> a.slot >> a.accepted >>
      a.correct >> a.ms;
  a.kind = static_cast<item_kind>(kind);
  return a;
}

// ---- shards ----

struct shard {
  pid_t pid = -1;
  int fd = -1;
  // Text received after the last newline, kept until the rest of its line arrives. fd above goes
  // back to -1 once the shard's pipe has ended.
  std::string pending;
};

// A pipe may take only part of the data, so it goes on from where the last write stopped. On
// failure the process ends with status 3, which run_phase counts as a failed shard.
void write_all(int fd, const std::string& s) {
  size_t done = 0;
  while (done < s.size()) {
    const ssize_t n = write(fd, s.data() + done, s.size() - done);
    if (n <= 0) _exit(3);
    done += static_cast<size_t>(n);
  }
}

// Runs items[k] for k = index, index + jobs, ... and reports on fd.
void run_shard(int fd, const options& o, const data_set& d, const std::vector<enroll_outcome>& enrolled,
               const std::vector<work_item>& items, int index) {
  // Kept for the whole shard, so a probe's template is made once per process and reused by its
  // later score items.
  probe_cache cache;
  size_t library_peak = 0;
  // Items are dealt out in turns: with four jobs, index 1 runs items 1, 5, 9 and so on. This
  // spreads the kinds of items over the shards.
  for (size_t k = static_cast<size_t>(index); k < items.size(); k += static_cast<size_t>(o.jobs)) {
    const work_item& it = items[k];
    // The library's heap over what the shard holds (its probe templates):
    // the enrollments and the identification flows; the score items only
    // run the matcher.
    const size_t base = trusty::host::heap_live_bytes();
    trusty::host::heap_reset_peak();
    if (it.kind == item_kind::enroll) {
      enroll_outcome e;
      const int r = run_enroll(o.p, d, it.index, &e);
      library_peak = std::max(library_peak, trusty::host::heap_peak_bytes() - base);
      if (r != 0) write_all(fd, "X " + std::to_string(r) + " enrollment of " + d.fingers[static_cast<size_t>(it.index)].name + "\n");
      // Sent after a failure too, so the item still counts in the progress display; the X line
      // before it is what makes the phase fail.
      write_all(fd, enroll_line(it.index, e));
      continue;
    }
    std::vector<attempt> out;
    std::string batch;
    // run_probes calls this right after adding an attempt, so out.back() is the new one. Lines are
    // gathered to about 4 KiB to save system calls, and the remainder is written after the item.
    const int r = run_probes(o.p, d, enrolled, it, &cache, &out, [&] {
      batch += attempt_line(out.back());
      if (batch.size() > 4096) {
        write_all(fd, batch);
        batch.clear();
      }
    });
    write_all(fd, batch);
    if (r != 0) write_all(fd, "X " + std::to_string(r) + " " + kind_name(it.kind) + " item " + std::to_string(it.index) + "\n");
    write_all(fd, "D\n");
    if (it.kind != item_kind::score) library_peak = std::max(library_peak, trusty::host::heap_peak_bytes() - base);
  }
  write_all(fd, "H " + std::to_string(library_peak) + "\n");
}

// Rounds to whole seconds and splits them: 3725.4 becomes 3725 and prints as 1:02:05.
std::string clock_text(double s) {
  char b[32];
  const int t = static_cast<int>(s + 0.5);
  std::snprintf(b, sizeof b, "%d:%02d:%02d", t / 3600, t / 60 % 60, t % 60);
  return b;
}

// Runs one phase over the shards: enrollment outcomes and attempts land in
// the outputs, the library's largest heap peak in one item in *heap_peak.
// units: the progress count of the phase. 0, or -1.
int run_phase(const char* name, const options& o, const data_set& d, std::vector<enroll_outcome>* enrolled,
              const std::vector<work_item>& items, size_t units, std::vector<attempt>* attempts, size_t* heap_peak) {
  // No process is started without work. run_shard still steps by o.jobs, which fits: with 3 items
  // and 8 jobs, shards 0 to 2 take one item each and their next index is past the end.
  const int jobs = std::min<int>(o.jobs, static_cast<int>(items.size()));
  std::vector<shard> shards;
  // Text still in the stdio buffers would be copied into each child by fork, so it is written out
  // first.
  std::fflush(nullptr);
  for (int j = 0; j < jobs; ++j) {
    int p[2];
    if (pipe(p) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
      close(p[0]);
      // The child inherits the read ends of the shards started before it. Kept open, they would
      // stop those shards from noticing that the parent is gone.
      for (const shard& s : shards) close(s.fd);
      run_shard(p[1], o, d, *enrolled, items, j);
      close(p[1]);
      // Ends the child without the parent's exit handlers and static destructors, and without
      // returning into the loop that forks.
      _exit(0);
    }
    // The parent must give up its write end: while one is open, read never reports the end of the
    // pipe and the loop below would not finish.
    close(p[1]);
    shards.push_back({pid, p[0], ""});
  }
  const auto start = std::chrono::steady_clock::now();
  // Starting ten seconds back makes a terminal show progress on the first pass, and a log file
  // after about five seconds instead of fifteen.
  auto last = start - std::chrono::seconds(10);
  const bool tty = isatty(2) != 0;
  size_t done = 0;
  int failures = 0, open = jobs;
  while (open > 0) {
    std::vector<pollfd> fds;
    for (const shard& s : shards)
      if (s.fd >= 0) fds.push_back({s.fd, POLLIN, 0});
    // The timeout wakes the loop once a second, so the clock moves on even when no shard reports.
    poll(fds.data(), fds.size(), 1000);
    for (shard& s : shards) {
      if (s.fd < 0) continue;
      char buf[65536];
      pollfd one{s.fd, POLLIN, 0};
      // Asks again per shard, since fds leaves out closed ones and its positions don't match
      // shards. A closed pipe also counts as an event, so the read below gets to see its end.
      if (poll(&one, 1, 0) <= 0) continue;
      const ssize_t n = read(s.fd, buf, sizeof buf);
      if (n <= 0) {
        close(s.fd);
        s.fd = -1;
        --open;
        continue;
      }
      s.pending.append(buf, static_cast<size_t>(n));
      size_t at;
      // One read can hold many lines or stop inside one. Complete lines are taken off the front
      // and the tail waits for the next read.
      while ((at = s.pending.find('\n')) != std::string::npos) {
        std::istringstream line(s.pending.substr(0, at));
        s.pending.erase(0, at + 1);
        std::string tag;
        line >> tag;
        if (tag == "E") {
          read_enroll(line, enrolled);
          ++done;
        } else if (tag == "A") {
          attempts->push_back(read_attempt(line));
          ++done;
        } else if (tag == "H") {
          size_t peak = 0;
          line >> peak;
          *heap_peak = std::max(*heap_peak, peak);
        } else if (tag == "X") {
          std::string rest;
          std::getline(line, rest);
          std::fprintf(stderr, "\nbench_accuracy: %s failed:%s\n", name, rest.c_str());
          ++failures;
        }
      }
    }
    const auto now = std::chrono::steady_clock::now();
    // The last pass prints regardless of the interval, so the display ends on the final count.
    if (now - last >= std::chrono::seconds(tty ? 1 : 15) || open == 0) {
      last = now;
      const double el = std::chrono::duration<double>(now - start).count();
      // Assumes the pace so far holds: 100 of 400 units in 30 s leaves 90 s. The min keeps the
      // unsigned subtraction from wrapping if more units arrive than were announced.
      const double left = done > 0 ? el * static_cast<double>(units - std::min(done, units)) / static_cast<double>(done) : 0;
      std::fprintf(stderr, "%s[%s] %zu/%zu, %s elapsed, about %s left   %s", tty ? "\r" : "", name, done, units,
                   clock_text(el).c_str(), clock_text(left).c_str(), tty ? "" : "\n");
    }
  }
  if (tty) std::fprintf(stderr, "\n");
  // Collects every child so that none stays a zombie. A shard that crashed or left with a nonzero
  // status fails the phase even if it sent no X line.
  for (const shard& s : shards) {
    int status = 0;
    waitpid(s.pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  }
  return failures == 0 ? 0 : -1;
}

}  // namespace

// Exit codes: 0 for success or help, 2 for a bad command line, 1 for failures after that.
// Enrollment and identification are two separate phases, because the second needs the records of
// the first.
int main(int argc, char** argv) {
  options o;
  std::string error;
  const int pr = parse(argc, argv, &o, &error);
  if (pr != 0) {
    if (!error.empty()) std::fprintf(stderr, "bench_accuracy: %s\n", error.c_str());
    std::fputs(kUsage, pr > 0 ? stdout : stderr);
    return pr > 0 ? 0 : 2;
  }
  std::vector<print> prints;
  for (const std::string& f : o.folders) {
    if (load_prints(f, &prints, &error) != 0) {
      std::fprintf(stderr, "bench_accuracy: %s\n", error.c_str());
      return 1;
    }
  }
  // The library's image size for this chip (the tables may fix it).
  const int setup = setup_library(o.p.chip);
  if (setup != 0) {
    std::fprintf(stderr, "bench_accuracy: the library cannot be configured for chip 0x%x (%d)\n", o.p.chip.chip_id,
                 setup);
    return 1;
  }
  // Read while the library is set up, and used from here on in place of the requested size. The
  // release comes before any fork, as each item does its own setup.
  const int cols = library_cols(), rows = library_rows(), level = library_far_level();
  release_library();

  data_set d;
  build_data_set(prints, o.p, cols, rows, &d, o.max_fingers);
  if (d.fingers.empty()) {
    std::fprintf(stderr, "bench_accuracy: no finger with %d + %d impressions in the folders\n", o.p.enroll_impressions,
                 o.p.probe_impressions);
    return 1;
  }
  std::fprintf(stderr,
               "bench_accuracy: chip 0x%x at %d x %d, far level %d; %zu fingers, %zu probes; %d + %d impressions, "
               "%d enrolled and %d probe crops per finger (+-%g degrees, seed %llu); %d processes\n",
               o.p.chip.chip_id, cols, rows, level, d.fingers.size(), d.probes.size(), o.p.enroll_impressions,
               o.p.probe_impressions, o.p.enroll_crops, o.p.probe_crops, o.p.max_angle_deg,
               static_cast<unsigned long long>(o.p.seed), o.jobs);
  if (d.off_foreground > 0) std::fprintf(stderr, "bench_accuracy: %d crops found no window on the foreground\n", d.off_foreground);

  // Sized now because read_enroll assigns by finger index.
  std::vector<enroll_outcome> enrolled(d.fingers.size());
  std::vector<attempt> attempts;
  const std::vector<work_item> eitems = enroll_items(d);
  size_t enroll_peak = 0, identify_peak = 0;
  if (run_phase("enroll", o, d, &enrolled, eitems, eitems.size(), &attempts, &enroll_peak) != 0) return 1;
  // The shards of this phase are forked after enrollment has ended, so each inherits the full set
  // of records in memory and nothing has to be sent to them.
  const std::vector<work_item> pitems = probe_items(o.p, d);
  // Progress counts attempts here, one per item and probe. Items that are skipped for a failed
  // enrollment send none, so the count can end below the total.
  if (run_phase("identify", o, d, &enrolled, pitems, pitems.size() * d.probes.size(), &attempts, &identify_peak) != 0)
    return 1;
  // Attempts arrive in whatever order the shards deliver them. Sorting by kind, level, enrolled
  // index and probe gives the same order for any number of processes.
  std::sort(attempts.begin(), attempts.end(), [](const attempt& a, const attempt& b) {
    if (a.kind != b.kind) return a.kind < b.kind;
    if (a.level != b.level) return a.level < b.level;
    if (a.enrolled != b.enrolled) return a.enrolled < b.enrolled;
    return a.probe < b.probe;
  });

  const summary s = summarize(o.p, d, enrolled, attempts);
  if (write_reports(o.out, o.p, d, enrolled, attempts, s, &error) != 0) {
    std::fprintf(stderr, "bench_accuracy: %s\n", error.c_str());
    return 1;
  }
  std::fputs(summary_text(o.p, s).c_str(), stdout);
  // The library's heap: the records of the fingers it holds and the work of
  // its flows (the host's sizes, not the 32-bit target's).
  std::printf("heap peak of the library: %.2f MiB enrolling a finger, %.2f MiB identifying against %s\n",
              static_cast<double>(enroll_peak) / (1 << 20), static_cast<double>(identify_peak) / (1 << 20),
              o.p.five ? "five fingers" : "one finger");
  std::printf("reports in %s (summary.csv, attempts.csv, enroll.csv, histogram.csv, det.csv, plot.png)\n", o.out.c_str());
  return 0;
}
