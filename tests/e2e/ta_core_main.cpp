// zarvofp-ta with the real core, the scripted algorithm library and a
// scripted sensor, so enrollment, authentication, templates and identity
// files go through the real operations, the host's secure storage and the
// keymaster key file.
//
// The environment variable ZARVO_TA_SCRIPT may name a script that says what
// the sensor and the library answer, one kind per line ('#' starts a
// comment):
//   event N...             query_event_status answers, in order (then 0)
//   enroll R...            zarvo_Enroll results, in order (then 0)
//   identify R SLOT UPDATE one zarvo_Identify outcome (then no match)
// The library builds each slot's template from the accepted samples, as the
// real one does, so a finished enrollment can be saved.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scripted_device.h"
#include "support/zarvo_double.h"
#include "yk_ta/solution/trustlet_trans.h"
#include "yk_ta/solution/zoda/zarvofp/host/host_entry.h"

namespace {

std::vector<long> numbers(std::istringstream& in) {
  std::vector<long> v;
  long x;
  while (in >> x) v.push_back(x);
  return v;
}

// Loads the script into the device and the library. 0, or -1 with a line on stderr.
int load_script(const char* path) {
  std::ifstream f(path);
  if (!f) {
    std::fprintf(stderr, "cannot read the script %s\n", path);
    return -1;
  }
  zarvo_double::state& lib = zarvo_double::lib();
  std::string line;
  for (int n = 1; std::getline(f, line); ++n) {
    line = line.substr(0, line.find('#'));
    std::istringstream in(line);
    std::string kind;
    if (!(in >> kind)) continue;
    const std::vector<long> v = numbers(in);
    if (kind == "event") {
      for (long e : v) g_scripted_device.events.push_back(static_cast<int>(e));
    } else if (kind == "enroll") {
      for (long r : v) lib.results["zarvo_Enroll"].push_back(static_cast<int>(r));
    } else if (kind == "identify" && v.size() == 3) {
      lib.identify.push_back({static_cast<int>(v[0]), static_cast<uint8_t>(v[1]), static_cast<uint8_t>(v[2])});
    } else {
      std::fprintf(stderr, "%s:%d: cannot read '%s'\n", path, n, line.c_str());
      return -1;
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  scripted_device_install();
  zarvo_double::lib().enroll_builds_template = true;
  if (const char* script = std::getenv("ZARVO_TA_SCRIPT"); script != nullptr && *script != '\0') {
    if (load_script(script) != 0) return 2;
  }
  return zarvofp_host_run(argc, argv);
}
