// The error-rate arithmetic of the accuracy benchmark: thresholds at a false
// accept rate, the equal error rate, DET points and score histograms over
// integer match scores, and the rates of accept/reject decisions. A score s
// is accepted at threshold t when s >= t.
#pragma once
#include <cstddef>
#include <vector>

namespace accuracy {

// count out of total (0 when total is 0).
struct rate {
  size_t count = 0;
  size_t total = 0;
  double value() const { return total == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(total); }
};

// The FRR at a target FAR: threshold is the smallest t with P(impostor >= t)
// <= target. The figure means something only when enough impostors exist to
// see one accept at that rate (impostors x target >= 1); enough says so.
struct far_point {
  double target = 0;
  bool enough = false;
  int threshold = 0;
  rate far;  // impostor scores >= threshold
  rate frr;  // genuine scores < threshold
};
far_point frr_at_far(const std::vector<int>& genuine, const std::vector<int>& impostor, double target);

// Where FAR(t) and FRR(t) cross, interpolated linearly between the two
// integer thresholds around the crossing (threshold is then fractional).
// valid is false without genuine or impostor scores.
struct eer_point {
  bool valid = false;
  double eer = 0;
  double threshold = 0;
};
eer_point equal_error_rate(const std::vector<int>& genuine, const std::vector<int>& impostor);

// FAR and FRR at every integer threshold from 0 to one above the largest score.
struct det_row {
  int threshold = 0;
  rate far, frr;
};
std::vector<det_row> det_curve(const std::vector<int>& genuine, const std::vector<int>& impostor);

// Attempts per score, 0 to the largest score.
struct histogram_row {
  int score = 0;
  size_t genuine = 0, impostor = 0;
};
std::vector<histogram_row> score_histogram(const std::vector<int>& genuine, const std::vector<int>& impostor);

}  // namespace accuracy
