/*
 * Turns enrollment outcomes and attempt records into a summary, then prints that summary as
 * terminal text or writes it out as CSV files and a plot. Attempts split two ways: plain scores go
 * into genuine and impostor lists, from which the error rates at chosen thresholds are computed,
 * while accept/reject decisions are counted per kind and far level. The summary has to be built
 * first, because both outputs read their figures from it. The CSV writer also takes the raw
 * records again, for the per-finger and per-attempt tables.
 */
#include "bench/accuracy/report.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tools/lib/image_file.h"

namespace accuracy {

namespace {

constexpr double kTargets[] = {1e-2, 1e-3, 1e-4};

// The format must consume exactly one double. Output longer than 63 characters is cut off, not
// overrun.
std::string fmt(const char* f, double v) {
  char b[64];
  std::snprintf(b, sizeof b, f, v);
  return b;
}

// Keeps the raw counts beside the percentage, so 1 of 8 reads "12.50 % (1 of 8)" and a small
// sample stays visible.
std::string pct(const rate& r) {
  return fmt("%.2f %%", 100.0 * r.value()) + " (" + std::to_string(r.count) + " of " + std::to_string(r.total) + ")";
}

// A dash separates "nothing measured" from a measured time near zero.
std::string ms_text(const timing& t) {
  if (t.n == 0) return "-";
  return fmt("mean %.2f ms", t.mean) + fmt(", median %.2f", t.median) + fmt(", p95 %.2f", t.p95) + " (" +
         std::to_string(t.n) + ")";
}

// Binary mode keeps line ends as "\n" on every platform. A file that can't be opened leaves the
// stream failed, so the insertion does nothing and the result is false.
bool write_file(const std::string& path, const std::string& text) {
  std::ofstream f(path, std::ios::binary);
  f << text;
  return static_cast<bool>(f);
}

}  // namespace

// Takes the vector by value because it sorts it; the caller's order is kept. Empty input returns
// zeros with n = 0, which also avoids the division and the indexing below.
timing time_of(std::vector<double> ms) {
  timing t;
  t.n = ms.size();
  if (ms.empty()) return t;
  std::sort(ms.begin(), ms.end());
  double sum = 0;
  for (double v : ms) sum += v;
  t.mean = sum / static_cast<double>(ms.size());
  // For an even count this is the upper of the two middle values: 4 samples give index 2, the
  // third smallest.
  t.median = ms[ms.size() / 2];
  // The index is rounded down: 30 samples give 28.5, so index 28, the 29th smallest. The min keeps
  // it within the vector.
  t.p95 = ms[std::min(ms.size() - 1, static_cast<size_t>(static_cast<double>(ms.size()) * 0.95))];
  return t;
}

summary summarize(const protocol& p, const data_set& d, const std::vector<enroll_outcome>& enrolled,
                  const std::vector<attempt>& attempts) {
  summary s;
  s.fingers = static_cast<int>(d.fingers.size());
  s.skipped = static_cast<int>(d.skipped.size());
  s.enroll_crops = p.enroll_crops;
  std::vector<double> enroll_ms;
  for (const enroll_outcome& e : enrolled) {
    // A finger fails to enroll when it ends with fewer samples than the protocol asks for, even if
    // some were taken.
    if (e.enrolled < p.enroll_crops) ++s.fte;
    s.samples.count += static_cast<size_t>(e.enrolled);
    s.samples.total += static_cast<size_t>(e.offered);
    for (const auto& [code, n] : e.refused) s.refused[code] += n;
    // Times are pooled over all fingers, so the mean weighs each sample equally and not each
    // finger.
    enroll_ms.insert(enroll_ms.end(), e.sample_ms.begin(), e.sample_ms.end());
  }
  s.enroll_ms = time_of(enroll_ms);

  std::vector<double> score_ms;
  std::map<std::pair<int, int>, size_t> slot_of;  // (kind, level) -> decisions index
  // Both run parallel to s.decisions: entry i holds the raw times of decision row i.
  std::vector<std::vector<double>> gen_ms, imp_ms;
  for (const attempt& a : attempts) {
    // Score attempts have no far level to group by. They feed the threshold-free lists and one
    // shared timing, genuine and impostor together.
    if (a.kind == item_kind::score) {
      (a.genuine ? s.genuine : s.impostor).push_back(a.score);
      score_ms.push_back(a.ms);
      continue;
    }
    const auto key = std::make_pair(static_cast<int>(a.kind), a.level);
    auto it = slot_of.find(key);
    if (it == slot_of.end()) {
      decision_figures f;
      f.kind = a.kind;
      f.level = a.level;
      f.threshold = library_threshold(a.level);
      // The size is read before the push_back, so it is the index of the row about to be added. An
      // index stays valid when the vector grows, where a pointer to a row might not.
      it = slot_of.emplace(key, s.decisions.size()).first;
      s.decisions.push_back(f);
      gen_ms.emplace_back();
      imp_ms.emplace_back();
    }
    decision_figures& f = s.decisions[it->second];
    if (a.genuine) {
      ++f.frr.total;
      ++f.misidentified.total;
      // A genuine attempt matched to the wrong slot counts here and again as misidentified. With
      // 10 genuine attempts, one rejected and one matched to another slot, FRR is 2 of 10 and
      // misidentified 1 of 10.
      if (!a.correct) ++f.frr.count;
      if (a.accepted && !a.correct) ++f.misidentified.count;
      gen_ms[it->second].push_back(a.ms);
    } else {
      ++f.far.total;
      if (a.accepted) ++f.far.count;
      imp_ms[it->second].push_back(a.ms);
    }
  }
  // Must run before the sort below, since the time vectors are matched to the rows by position
  // only.
  for (size_t i = 0; i < s.decisions.size(); ++i) {
    s.decisions[i].genuine_ms = time_of(gen_ms[i]);
    s.decisions[i].impostor_ms = time_of(imp_ms[i]);
  }
  // Reorders the rows from first appearance to kind, then level, so the output doesn't depend on
  // attempt order. The indices in slot_of no longer hold after this.
  std::sort(s.decisions.begin(), s.decisions.end(), [](const decision_figures& a, const decision_figures& b) {
    return a.kind != b.kind ? a.kind < b.kind : a.level < b.level;
  });
  s.score_ms = time_of(score_ms);
  // Adds a point for every target, even one with too few impostors; readers check its enough flag.
  for (double t : kTargets) s.at_far.push_back(frr_at_far(s.genuine, s.impostor, t));
  s.eer = equal_error_rate(s.genuine, s.impostor);
  return s;
}

std::string summary_text(const protocol& p, const summary& s) {
  std::ostringstream o;
  // std::hex stays in force on a stream, so std::dec has to follow the chip id or the seed would
  // print in hex too.
  o << "chip 0x" << std::hex << p.chip.chip_id << std::dec << ", seed " << p.seed << ", " << s.fingers << " fingers ("
    << s.skipped << " skipped: too few impressions)\n";
  o << "enrollment: " << s.fte << " of " << s.fingers << " fingers failed to enroll " << s.enroll_crops
    << " samples; crops taken " << pct(s.samples) << "\n";
  for (const auto& [code, n] : s.refused) o << "  refused with " << code << ": " << n << "\n";
  o << "  time per enrollment sample: " << ms_text(s.enroll_ms) << "\n";
  if (!s.genuine.empty() || !s.impostor.empty()) {
    o << "matcher scores: " << s.genuine.size() << " genuine, " << s.impostor.size() << " impostor attempts\n";
    for (const far_point& f : s.at_far) {
      o << "  FRR at FAR " << fmt("%g", f.target) << ": ";
      if (!f.enough) {
        // Adding 0.5 rounds to the nearest whole number, so an inexact 1e-3 still gives 1000 and
        // can't be truncated to 999.
        o << "not measured (" << s.impostor.size() << " impostor attempts, " << static_cast<size_t>(1.0 / f.target + 0.5)
          << " needed)\n";
        continue;
      }
      o << pct(f.frr) << " at threshold " << f.threshold << ", FAR " << pct(f.far) << "\n";
    }
    if (s.eer.valid) o << "  EER " << fmt("%.2f %%", 100 * s.eer.eer) << " at threshold " << fmt("%.2f", s.eer.threshold) << "\n";
    o << "  time per probe against one finger: " << ms_text(s.score_ms) << "\n";
  }
  for (const decision_figures& f : s.decisions) {
    o << "library decision, " << (f.kind == item_kind::decide5 ? "five fingers" : "one finger") << ", far level "
      << f.level << " (score threshold " << f.threshold << "): FRR " << pct(f.frr) << ", FAR " << pct(f.far);
    // Shown for five fingers only, although summarize counts it for both kinds.
    if (f.kind == item_kind::decide5) o << ", misidentified " << pct(f.misidentified);
    o << "\n  time per identification: genuine " << ms_text(f.genuine_ms) << "; impostor " << ms_text(f.impostor_ms)
      << "\n";
  }
  return o.str();
}

// Stops at the first file that can't be written; files written before it stay in place. error is
// dereferenced on failure, so it must not be null.
int write_reports(const std::string& dir, const protocol& p, const data_set& d,
                  const std::vector<enroll_outcome>& enrolled, const std::vector<attempt>& attempts,
                  const summary& s, std::string* error) {
  std::error_code ec;
  // The error_code overload doesn't throw on a file system error. If the directory is missing
  // afterwards, the first write below fails and reports it.
  std::filesystem::create_directories(dir, ec);
  std::ostringstream en, at, su, hi, de;
  en << "finger,enrolled,offered,failed_to_enroll,refused,mean_ms\n";
  for (size_t f = 0; f < enrolled.size(); ++f) {
    // Outcomes pair with fingers by position, so enrolled must be in the order of d.fingers and no
    // longer than it.
    const enroll_outcome& e = enrolled[f];
    std::ostringstream refused;
    // Joins the codes with spaces to keep them in one CSV field: code 3 twice and code 7 once give
    // "3:2 7:1".
    for (const auto& [code, n] : e.refused) refused << (refused.tellp() > 0 ? " " : "") << code << ":" << n;
    en << d.fingers[f].name << "," << e.enrolled << "," << e.offered << "," << (e.enrolled < p.enroll_crops ? 1 : 0)
       << "," << refused.str() << "," << fmt("%.3f", time_of(e.sample_ms).mean) << "\n";
  }
  at << "kind,far_level,enrolled,probe_finger,probe_impression,probe_crop,genuine,score,result,slot,accepted,correct,ms\n";
  for (const attempt& a : attempts) {
    const probe_crop& pc = d.probes[static_cast<size_t>(a.probe)];
    at << kind_name(a.kind) << "," << a.level << ",";
    // For five-finger attempts enrolled is a group number; for the others it indexes d.fingers.
    if (a.kind == item_kind::decide5)
      at << "group" << a.enrolled;
    else
      at << d.fingers[static_cast<size_t>(a.enrolled)].name;
    at << "," << d.fingers[static_cast<size_t>(pc.finger)].name
       << "," << pc.impression << "," << pc.k << "," << (a.genuine ? 1 : 0) << "," << a.score << "," << a.result << ","
       << a.slot << "," << (a.accepted ? 1 : 0) << "," << (a.correct ? 1 : 0) << "," << fmt("%.3f", a.ms) << "\n";
  }
  su << "figure,far_level,threshold,value,count,total\n";
  // Without fingers the rate is written as 0 instead of dividing by zero.
  su << "failure_to_enroll,,," << fmt("%.6f", s.fingers ? static_cast<double>(s.fte) / s.fingers : 0.0) << "," << s.fte
     << "," << s.fingers << "\n";
  for (const far_point& f : s.at_far) {
    // Targets with too few impostors get no row here, while the text summary lists them as not
    // measured.
    if (!f.enough) continue;
    su << "frr_at_far_" << fmt("%g", f.target) << ",," << f.threshold << "," << fmt("%.6f", f.frr.value()) << ","
       << f.frr.count << "," << f.frr.total << "\n";
    su << "far_at_far_" << fmt("%g", f.target) << ",," << f.threshold << "," << fmt("%.6f", f.far.value()) << ","
       << f.far.count << "," << f.far.total << "\n";
  }
  // The rate is interpolated between two thresholds, so it has no count or total and those fields
  // stay empty.
  if (s.eer.valid) su << "eer,," << fmt("%.3f", s.eer.threshold) << "," << fmt("%.6f", s.eer.eer) << ",,\n";
  for (const decision_figures& f : s.decisions) {
    const std::string k = f.kind == item_kind::decide5 ? "five" : "one";
    su << "library_frr_" << k << "," << f.level << "," << f.threshold << "," << fmt("%.6f", f.frr.value()) << ","
       << f.frr.count << "," << f.frr.total << "\n";
    su << "library_far_" << k << "," << f.level << "," << f.threshold << "," << fmt("%.6f", f.far.value()) << ","
       << f.far.count << "," << f.far.total << "\n";
    if (f.kind == item_kind::decide5)
      su << "library_misidentified_five," << f.level << "," << f.threshold << "," << fmt("%.6f", f.misidentified.value())
         << "," << f.misidentified.count << "," << f.misidentified.total << "\n";
    // Timing rows reuse the columns: value is the mean in milliseconds, count the number of times,
    // and threshold and total are empty.
    su << "identify_ms_genuine_" << k << "," << f.level << ",," << fmt("%.3f", f.genuine_ms.mean) << "," << f.genuine_ms.n << ",\n";
    su << "identify_ms_impostor_" << k << "," << f.level << ",," << fmt("%.3f", f.impostor_ms.mean) << ","
       << f.impostor_ms.n << ",\n";
  }
  su << "enroll_ms,,," << fmt("%.3f", s.enroll_ms.mean) << "," << s.enroll_ms.n << ",\n";
  su << "score_ms,,," << fmt("%.3f", s.score_ms.mean) << "," << s.score_ms.n << ",\n";
  hi << "score,genuine,impostor\n";
  for (const histogram_row& r : score_histogram(s.genuine, s.impostor)) hi << r.score << "," << r.genuine << "," << r.impostor << "\n";
  de << "threshold,far,frr,impostors_at_or_above,impostors,genuine_below,genuine\n";
  for (const det_row& r : det_curve(s.genuine, s.impostor))
    de << r.threshold << "," << fmt("%.8f", r.far.value()) << "," << fmt("%.8f", r.frr.value()) << "," << r.far.count << ","
       << r.far.total << "," << r.frr.count << "," << r.frr.total << "\n";
  // All tables are complete in memory before the first file is opened.
  const struct {
    const char* name;
    std::string text;
  } files[] = {{"enroll.csv", en.str()}, {"attempts.csv", at.str()}, {"summary.csv", su.str()},
               {"histogram.csv", hi.str()}, {"det.csv", de.str()}};
  for (const auto& f : files) {
    if (!write_file(dir + "/" + f.name, f.text)) {
      *error = "cannot write " + dir + "/" + f.name;
      return -1;
    }
  }
  constexpr int kW = 1000, kH = 460;
  // Any nonzero result counts as a failed write.
  if (zarvofp_write_png(dir + "/plot.png", kW, kH, plot(s, kW, kH)) != 0) {
    *error = "cannot write " + dir + "/plot.png";
    return -1;
  }
  return 0;
}

}  // namespace accuracy
