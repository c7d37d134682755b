// The script of the test builds of zarvofp-ta: what the scripted sensor and
// the library double answer, one kind per line ('#' starts a comment):
//   event N...             query_event_status answers, in order (then 0);
//                          only where the sensor is the scripted one
//   enroll R...            zarvo_Enroll results, in order (then 0)
//   identify R SLOT UPDATE one zarvo_Identify outcome (then no match)
#pragma once
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/scripted_device.h"
#include "support/zarvo_double.h"

namespace e2e {

// Loads the script at path into the library double and, when
// sensor_scripted, the scripted device. 0, or -1 with a line on stderr.
inline int load_ta_script(const char* path, bool sensor_scripted) {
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
    std::vector<long> v;
    for (long x; in >> x;) v.push_back(x);
    if (kind == "event" && sensor_scripted) {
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

}  // namespace e2e
