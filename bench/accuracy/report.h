// The accuracy benchmark's figures from its records, and their CSV files,
// PNG plot and text summary.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "bench/accuracy/protocol.h"
#include "bench/accuracy/stats.h"

namespace accuracy {

// Mean, median and 95th percentile of CPU times in milliseconds.
struct timing {
  size_t n = 0;
  double mean = 0, median = 0, p95 = 0;
};
timing time_of(std::vector<double> ms);

// The library's own decisions at one far level.
struct decision_figures {
  item_kind kind = item_kind::decide1;
  int level = 0, threshold = 0;
  rate frr;            // genuine attempts not matched to their own slot
  rate far;            // impostor attempts matched
  rate misidentified;  // five fingers: genuine attempts matched to another slot
  timing genuine_ms, impostor_ms;
};

struct summary {
  int fingers = 0, skipped = 0, fte = 0;
  int enroll_crops = 0;
  rate samples;                 // crops the library took, of those offered
  std::map<int, int> refused;   // result -> crops
  timing enroll_ms;
  // The threshold-free scores.
  std::vector<int> genuine, impostor;
  std::vector<far_point> at_far;  // 1e-2, 1e-3, 1e-4
  eer_point eer;
  timing score_ms;
  std::vector<decision_figures> decisions;
};

summary summarize(const protocol& p, const data_set& d, const std::vector<enroll_outcome>& enrolled,
                  const std::vector<attempt>& attempts);

// Writes enroll.csv, attempts.csv, summary.csv, histogram.csv, det.csv and
// plot.png into dir (created). 0, or -1 with *error set.
int write_reports(const std::string& dir, const protocol& p, const data_set& d,
                  const std::vector<enroll_outcome>& enrolled, const std::vector<attempt>& attempts,
                  const summary& s, std::string* error);

// The figures as text for the terminal.
std::string summary_text(const protocol& p, const summary& s);

// The plot: score distributions (left) and the DET curve with the library's
// own decisions (right), as a grey image of width x height.
std::vector<uint8_t> plot(const summary& s, int width, int height);

}  // namespace accuracy
