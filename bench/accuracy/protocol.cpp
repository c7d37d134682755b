/*
 * Cuts prints into enrollment and probe crops, lists the resulting work as items and runs single
 * items against the library. build_data_set comes first, because items and attempts hold indices
 * into its fingers and probes. run_enroll turns a finger's crops into an outcome, and run_probes
 * loads the records of such outcomes back before it matches, so an item's fingers must be enrolled
 * before it is probed. Both set the library up and release it themselves, which rules out running
 * two of them at once in one process.
 */
#include "bench/accuracy/protocol.h"

#include <algorithm>
#include <map>

#include "SxAlg.h"

namespace accuracy {

namespace {

chip_config chip_at(const protocol& p, int level) {
  chip_config c = p.chip;
  c.enroll_samples = p.enroll_crops;
  c.far_level = level;
  return c;
}

// A fresh library at far level `level` (-1: the chip's) holding the members'
// fingers in slots 0, 1, ...
int ready(const protocol& p, int level, const std::vector<int>& members, const std::vector<enroll_outcome>& enrolled) {
  // Loading stops at the first error, and the library is then released here. Callers therefore
  // release only after a success.
  int r = setup_library(chip_at(p, level));
  for (size_t k = 0; k < members.size() && r == 0; ++k) {
    const enroll_outcome& e = enrolled[static_cast<size_t>(members[k])];
    r = load_finger(static_cast<uint16_t>(k), e.type, e.record);
  }
  if (r != 0) release_library();
  return r;
}

}  // namespace

probe_cache::~probe_cache() {
  for (ST_ZarvoTemplate* t : templates_) SxReleaseZarvoTemplate(t);
}

// The cache keeps ownership: the pointer is valid until the cache is destroyed or is used with a
// data set of another probe count, which empties it.
ST_ZarvoTemplate* probe_cache::get(const data_set& d, int probe) {
  if (made_.size() != d.probes.size()) {
    for (ST_ZarvoTemplate*& t : templates_) SxReleaseZarvoTemplate(t);
    templates_.assign(d.probes.size(), nullptr);
    made_.assign(d.probes.size(), 0);
  }
  const size_t i = static_cast<size_t>(probe);
  if (made_[i] == 0) {
    // Set before the attempt, so a probe that gives no template is not tried again. A null in
    // templates_ alone could not tell failed from not yet made.
    made_[i] = 1;
    ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
    if (t != nullptr && probe_template(d.probes[i].image, t) != 0) {
      SxReleaseZarvoTemplate(t);
      t = nullptr;
    }
    templates_[i] = t;
  }
  return templates_[i];
}

void build_data_set(const std::vector<print>& prints, const protocol& p, int cols, int rows, data_set* out,
                    int max_fingers) {
  *out = data_set{};
  out->cols = cols;
  out->rows = rows;
  std::map<std::string, std::vector<const print*>> by_finger;
  // The map sorts by name; this list keeps the order in which fingers first appear, which fixes
  // their indices.
  std::vector<std::string> order;
  for (const print& pr : prints) {
    if (by_finger.find(pr.finger) == by_finger.end()) order.push_back(pr.finger);
    by_finger[pr.finger].push_back(&pr);
  }
  const int e = p.enroll_impressions, n = p.probe_impressions;
  for (const std::string& name : order) {
    // Counts the fingers taken, so skipped ones don't use up the limit.
    if (max_fingers > 0 && static_cast<int>(out->fingers.size()) >= max_fingers) break;
    const std::vector<const print*>& imps = by_finger[name];
    if (e < 1 || n < 0 || static_cast<int>(imps.size()) < e + n) {
      out->skipped.push_back(name);
      continue;
    }
    std::vector<foreground> fg;
    for (const print* pr : imps) fg.push_back(find_foreground(*pr));
    // The seed is built from the finger, the impression and k, so a crop doesn't change when other
    // fingers are added or left out.
    const auto take = [&](int which, int k) {
      const print& pr = *imps[static_cast<size_t>(which)];
      placement where;
      std::vector<uint8_t> img = crop(pr, fg[static_cast<size_t>(which)], cols, rows, p.max_angle_deg,
                                      crop_seed(p.seed, pr.finger, pr.impression, k), &where);
      if (!where.on_foreground) ++out->off_foreground;
      return img;
    };
    finger_crops f;
    f.name = name;
    const int offers = std::max(p.enroll_offers, p.enroll_crops);
    // Goes round the impressions: with five of them, offer 7 is the second crop (k = 1) of
    // impression 2, counting from 0.
    for (int k = 0; k < offers; ++k) f.enroll.push_back(take(k % e, k / e));
    const int fi = static_cast<int>(out->fingers.size());
    out->fingers.push_back(std::move(f));
    for (int k = 0; k < p.probe_crops && n > 0; ++k) {
      // Probe impressions follow the enrolled ones, so no print serves both. With 5 and 3, probe 4
      // takes position 6 and k = 1.
      const int which = e + k % n;
      probe_crop pc;
      pc.finger = fi;
      pc.impression = imps[static_cast<size_t>(which)]->impression;
      pc.k = k / n;
      pc.image = take(which, pc.k);
      out->probes.push_back(std::move(pc));
    }
  }
}

// Rounds up so that every finger is in a group: 12 fingers make 3 groups, the last holding 10, 11,
// 0, 1 and 2. Below five, wrapping would put a finger into one group twice.
int group_count(int fingers) { return fingers < 5 ? 0 : (fingers + 4) / 5; }
int group_finger(int group, int position, int fingers) { return (5 * group + position) % fingers; }

const char* kind_name(item_kind k) {
  switch (k) {
    case item_kind::enroll: return "enroll";
    case item_kind::score: return "score";
    case item_kind::decide1: return "decide1";
    case item_kind::decide5: return "decide5";
  }
  return "?";
}

std::vector<work_item> enroll_items(const data_set& d) {
  std::vector<work_item> items;
  for (int f = 0; f < static_cast<int>(d.fingers.size()); ++f) items.push_back({item_kind::enroll, -1, f});
  return items;
}

std::vector<work_item> probe_items(const protocol& p, const data_set& d) {
  const int n = static_cast<int>(d.fingers.size());
  std::vector<work_item> items;
  if (p.scores)
    for (int f = 0; f < n; ++f) items.push_back({item_kind::score, -1, f});
  const std::vector<int> levels = p.far_levels.empty() ? std::vector<int>{-1} : p.far_levels;
  for (int level : levels) {
    for (int f = 0; f < n; ++f) items.push_back({item_kind::decide1, level, f});
    if (p.five)
      for (int g = 0; g < group_count(n); ++g) items.push_back({item_kind::decide5, level, g});
  }
  return items;
}

int run_enroll(const protocol& p, const data_set& d, int index, enroll_outcome* out) {
  int r = setup_library(chip_at(p, -1));
  if (r == 0) r = enroll_finger(0, d.fingers[static_cast<size_t>(index)].enroll, p.enroll_crops, out);
  release_library();
  return r;
}

int run_probes(const protocol& p, const data_set& d, const std::vector<enroll_outcome>& enrolled, const work_item& it,
               probe_cache* cache, std::vector<attempt>* out, const std::function<void()>& tick) {
  const int n = static_cast<int>(d.fingers.size());
  std::vector<int> members;
  if (it.kind == item_kind::decide5) {
    for (int k = 0; k < 5; ++k) members.push_back(group_finger(it.index, k, n));
  } else {
    members.push_back(it.index);
  }
  // A finger that failed to enroll is not matched against.
  for (int f : members) {
    const enroll_outcome& e = enrolled[static_cast<size_t>(f)];
    // Returns 0, not an error: the item gives no attempts and the phase goes on.
    if (e.record.empty() || e.enrolled < p.enroll_crops) return 0;
  }

  const bool scores = it.kind == item_kind::score;
  int level = -1;
  // Matching a template leaves one setup usable for all probes. It must come before cache->get,
  // which makes templates with the library as configured.
  if (scores) {
    const int r = ready(p, -1, members, enrolled);
    if (r != 0) return r;
  }
  for (int i = 0; i < static_cast<int>(d.probes.size()); ++i) {
    const probe_crop& pc = d.probes[static_cast<size_t>(i)];
    attempt a;
    a.kind = it.kind;
    a.enrolled = it.index;
    a.probe = i;
    const auto own = std::find(members.begin(), members.end(), pc.finger);
    a.genuine = own != members.end();
    if (scores) {
      ST_ZarvoTemplate* t = cache->get(d, i);
      // The clock starts after the template is fetched, so the time doesn't depend on whether it
      // was already in the cache. A probe without a template still counts, with score 0.
      const double t0 = cpu_ms();
      a.score = t != nullptr ? finger_score(t, 0) : 0;
      a.ms = cpu_ms() - t0;
    } else {
      // Every identification on a fresh library: the automatic match level,
      // the search order and the policies learn from the identifications
      // before, which would make an attempt depend on the ones run before it.
      const int r = ready(p, it.level, members, enrolled);
      if (r != 0) return r;
      // Read before the release; it replaces the -1 of an item by the level actually in use.
      level = library_far_level();
      const identify_outcome o = identify(pc.image);
      release_library();
      a.level = level;
      a.result = o.result;
      a.slot = o.slot;
      a.ms = o.ms;
      a.accepted = o.result == 0 && o.slot < static_cast<int>(members.size());
      // ready put members[k] into slot k, so a member's position is its slot. In group 2 of 12
      // fingers, a probe of finger 0 must come back as slot 2; another member's slot is accepted
      // but not correct.
      a.correct = a.accepted && a.genuine && o.slot == static_cast<int>(own - members.begin());
    }
    out->push_back(a);
    if (tick) tick();
  }
  if (scores) release_library();
  return 0;
}

}  // namespace accuracy
