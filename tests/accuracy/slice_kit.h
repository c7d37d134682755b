// A slice of the shared prints through the accuracy benchmark's protocol,
// in this process: the first fingers of a folder, enrolled and identified
// on the real library.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bench/accuracy/protocol.h"
#include "bench/accuracy/report.h"

namespace slicekit {

// <ZARVO_DATA_DIR>/fingerprints/<set>, or "" with *missing naming where the
// prints were looked for.
inline std::string prints_folder(const std::string& set, std::string* missing) {
  const char* dir = std::getenv("ZARVO_DATA_DIR");
  if (dir == nullptr || *dir == '\0') {
    const char* looked = std::getenv("ZARVO_NO_DATA");
    *missing = std::string("the shared prints are not there (") + (looked != nullptr ? looked : "ZARVO_DATA_DIR unset") + ")";
    return "";
  }
  return std::string(dir) + "/fingerprints/" + set;
}

// Every print of folder, in load_prints' order.
inline std::vector<accuracy::print> load(const std::string& folder) {
  std::vector<accuracy::print> all;
  std::string error;
  EXPECT_EQ(accuracy::load_prints(folder, &all, &error), 0) << error;
  return all;
}

// Everything one run of the protocol produced.
struct run_result {
  accuracy::data_set data;
  std::vector<accuracy::enroll_outcome> enrolled;
  std::vector<accuracy::attempt> attempts;
  accuracy::summary figures;
};

// Enrolls the first max_fingers fingers of prints and runs every probe item
// of p, in order.
inline run_result run(const std::vector<accuracy::print>& prints, const accuracy::protocol& p, int max_fingers) {
  run_result r;
  EXPECT_EQ(accuracy::setup_library(p.chip), 0);
  const int cols = accuracy::library_cols(), rows = accuracy::library_rows();
  accuracy::release_library();
  accuracy::build_data_set(prints, p, cols, rows, &r.data, max_fingers);
  r.enrolled.resize(r.data.fingers.size());
  for (const accuracy::work_item& it : accuracy::enroll_items(r.data))
    EXPECT_EQ(accuracy::run_enroll(p, r.data, it.index, &r.enrolled[static_cast<size_t>(it.index)]), 0);
  accuracy::probe_cache cache;
  for (const accuracy::work_item& it : accuracy::probe_items(p, r.data))
    EXPECT_EQ(accuracy::run_probes(p, r.data, r.enrolled, it, &cache, &r.attempts), 0);
  r.figures = accuracy::summarize(p, r.data, r.enrolled, r.attempts);
  return r;
}

}  // namespace slicekit
