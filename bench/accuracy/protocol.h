// The accuracy benchmark's protocol: which crops of which prints are
// enrolled and which are probes, the work items (one finger's enrollment,
// one enrolled finger or group of five against every probe) and the
// attempt records they produce. Every enrollment and every identification
// runs on a freshly configured library, so a record depends neither on the
// process that made it nor on what ran before it.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "bench/accuracy/crops.h"
#include "bench/accuracy/library.h"

namespace accuracy {

struct protocol {
  chip_config chip;              // chip.enroll_samples is enroll_crops
  int enroll_impressions = 5;    // the first impressions of a finger are enrolled
  int probe_impressions = 3;     // the next ones are probes
  int enroll_crops = 40;         // sub-templates one enrollment takes
  int enroll_offers = 80;        // crops offered at most (refused ones are replaced)
  int probe_crops = 12;          // per finger
  float max_angle_deg = 20;
  uint64_t seed = 1;
  std::vector<int> far_levels;   // the library's decision at these levels; empty: the chip's level
  bool five = true;              // also five fingers in slots 0-4
  bool scores = true;            // the matcher's threshold-free scores
};

struct probe_crop {
  int finger = 0;  // index into data_set::fingers
  int impression = 0;
  int k = 0;
  std::vector<uint8_t> image;
};

struct finger_crops {
  std::string name;
  std::vector<std::vector<uint8_t>> enroll;  // in the order they are offered
};

struct data_set {
  int cols = 0, rows = 0;
  std::vector<finger_crops> fingers;
  std::vector<probe_crop> probes;
  int off_foreground = 0;              // crops for which no window fitted on the foreground
  std::vector<std::string> skipped;    // fingers with too few impressions
};

// The crops of p's protocol at the library's image size, from prints
// grouped by finger (load_prints' order). Fingers with fewer than
// enroll_impressions + probe_impressions impressions are skipped; with
// max_fingers above 0 only that many fingers are taken.
void build_data_set(const std::vector<print>& prints, const protocol& p, int cols, int rows, data_set* out,
                    int max_fingers = 0);

// Five fingers per group, consecutive and wrapping round: group g holds
// fingers 5g .. 5g + 4 (mod the finger count); none when fewer than five.
int group_count(int fingers);
int group_finger(int group, int position, int fingers);

enum class item_kind : uint8_t { enroll = 0, score = 1, decide1 = 2, decide5 = 3 };
const char* kind_name(item_kind k);

struct work_item {
  item_kind kind = item_kind::enroll;
  int level = -1;  // far level of the decision items (-1: the chip's)
  int index = 0;   // finger (enroll, score, decide1) or group (decide5)
};
// Every enroll item, then every probe item, in a fixed order.
std::vector<work_item> enroll_items(const data_set& d);
std::vector<work_item> probe_items(const protocol& p, const data_set& d);

// One probe against one enrolled finger or group.
struct attempt {
  item_kind kind = item_kind::score;
  int level = -1;
  int enrolled = 0;  // finger or group
  int probe = 0;     // index into data_set::probes
  bool genuine = false;
  int score = 0;     // score items: the threshold-free score
  int result = 0;    // decision items: zarvo_Identify's result and slot
  int slot = 255;
  bool accepted = false;  // decision items: a match (to any slot)
  bool correct = false;   // genuine and matched to the probe's own slot
  double ms = 0;          // CPU time of the identification (of the score: of the matching)
};

// Enrolls finger `index` of d into slot 0 of a fresh library.
int run_enroll(const protocol& p, const data_set& d, int index, enroll_outcome* out);

// The probes' templates for the score items, each made once (extraction
// depends on neither the far level nor what is enrolled). One cache serves
// one data set and one chip configuration.
class probe_cache {
 public:
  probe_cache() = default;
  probe_cache(const probe_cache&) = delete;
  probe_cache& operator=(const probe_cache&) = delete;
  ~probe_cache();
  // The template of d.probes[probe], null when it gives none; made with
  // the library as it is set up now.
  ST_ZarvoTemplate* get(const data_set& d, int probe);

 private:
  std::vector<ST_ZarvoTemplate*> templates_;
  std::vector<uint8_t> made_;
};

// Runs one probe item with the enrolled fingers' records; calls tick after
// every attempt. A finger that failed to enroll gives no attempts, and a
// group that holds one is not run. 0, or a negative code.
int run_probes(const protocol& p, const data_set& d, const std::vector<enroll_outcome>& enrolled, const work_item& it,
               probe_cache* cache, std::vector<attempt>* out, const std::function<void()>& tick = {});

}  // namespace accuracy
