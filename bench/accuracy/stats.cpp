/*
 * Derives error rates from integer match scores by counting attempts per score and walking the
 * thresholds once. The sweep yields one row of FAR and FRR per threshold; the FAR target search,
 * the equal error rate and the DET curve all read those rows, and the histogram uses the same
 * counts directly. Memory grows with the largest score, not only with the number of attempts.
 */
#include "bench/accuracy/stats.h"

#include <algorithm>
#include <cmath>

namespace accuracy {

namespace {

// counts[s] = attempts with score s (negative scores count as 0).
std::vector<size_t> counts_by_score(const std::vector<int>& scores, int top) {
  std::vector<size_t> c(static_cast<size_t>(top) + 1, 0);
  for (int s : scores) ++c[static_cast<size_t>(std::clamp(s, 0, top))];
  return c;
}

// Starting at 0 means empty or all-negative lists still give one valid bucket.
int top_score(const std::vector<int>& a, const std::vector<int>& b) {
  int top = 0;
  for (int s : a) top = std::max(top, s);
  for (int s : b) top = std::max(top, s);
  return top;
}

// The rates at every threshold 0 .. top + 1 (where nothing is accepted).
std::vector<det_row> sweep(const std::vector<int>& genuine, const std::vector<int>& impostor) {
  const int top = top_score(genuine, impostor);
  const std::vector<size_t> g = counts_by_score(genuine, top), m = counts_by_score(impostor, top);
  std::vector<det_row> rows(static_cast<size_t>(top) + 2);
  size_t imp_above = impostor.size(), gen_below = 0;
  for (int t = 0; t <= top + 1; ++t) {
    det_row& r = rows[static_cast<size_t>(t)];
    r.threshold = t;
    // Rates are stored before bucket t is moved, because a score equal to t is still accepted at
    // t. Impostors {1, 3} and genuine {2} give accepted impostor counts 2, 2, 1, 1, 0 for
    // thresholds 0 to 4, and genuine rejections 0, 0, 0, 1, 1.
    r.far = {imp_above, impostor.size()};
    r.frr = {gen_below, genuine.size()};
    // The last row, top + 1, has no bucket to move.
    if (t <= top) {
      imp_above -= m[static_cast<size_t>(t)];
      gen_below += g[static_cast<size_t>(t)];
    }
  }
  return rows;
}

}  // namespace

far_point frr_at_far(const std::vector<int>& genuine, const std::vector<int>& impostor, double target) {
  far_point p;
  p.target = target;
  const double n = static_cast<double>(impostor.size());
  p.enough = n * target >= 1.0 - 1e-9;
  // At most this many impostors may reach the threshold (a small slack for
  // targets like 1e-3 that are not exact in binary).
  const double allowed = std::floor(n * target + 1e-9);
  // The impostor count never rises with the threshold, so the first row that fits has the smallest
  // threshold. The last row accepts nobody, so one is always found: 50 impostors at 1e-2 allow 0,
  // and enough stays false.
  for (const det_row& r : sweep(genuine, impostor)) {
    if (static_cast<double>(r.far.count) <= allowed) {
      p.threshold = r.threshold;
      p.far = r.far;
      p.frr = r.frr;
      break;
    }
  }
  return p;
}

eer_point equal_error_rate(const std::vector<int>& genuine, const std::vector<int>& impostor) {
  eer_point e;
  if (genuine.empty() || impostor.empty()) return e;
  const std::vector<det_row> rows = sweep(genuine, impostor);
  // FAR falls and FRR rises with the threshold; at top + 1 FAR is 0.
  for (size_t i = 0; i < rows.size(); ++i) {
    const double d = rows[i].far.value() - rows[i].frr.value();
    if (d > 0) continue;
    e.valid = true;
    // An exact crossing needs no interpolation, and row 0 has no row before it.
    if (i == 0 || d == 0) {
      e.eer = rows[i].frr.value();
      e.threshold = rows[i].threshold;
      return e;
    }
    const double d0 = rows[i - 1].far.value() - rows[i - 1].frr.value();
    // The fraction of the step at which the difference reaches zero. FAR 0.3 and FRR 0.1 followed
    // by 0.1 and 0.2 give 0.2 / 0.3 = 0.67, so the rate is about 0.167.
    const double a = d0 / (d0 - d);
    e.eer = rows[i - 1].far.value() + a * (rows[i].far.value() - rows[i - 1].far.value());
    e.threshold = rows[i - 1].threshold + a;
    return e;
  }
  return e;
}

std::vector<det_row> det_curve(const std::vector<int>& genuine, const std::vector<int>& impostor) {
  return sweep(genuine, impostor);
}

// Scores that nobody got keep a row of zeros, and negative scores land in row 0.
std::vector<histogram_row> score_histogram(const std::vector<int>& genuine, const std::vector<int>& impostor) {
  const int top = top_score(genuine, impostor);
  const std::vector<size_t> g = counts_by_score(genuine, top), m = counts_by_score(impostor, top);
  std::vector<histogram_row> rows(static_cast<size_t>(top) + 1);
  for (int s = 0; s <= top; ++s) rows[static_cast<size_t>(s)] = {s, g[static_cast<size_t>(s)], m[static_cast<size_t>(s)]};
  return rows;
}

}  // namespace accuracy
