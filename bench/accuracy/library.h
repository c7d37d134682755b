// The algorithm library as the accuracy benchmark drives it: configured by
// the application's own tables for a chip, its capture slot serving the
// crops the benchmark hands it, enrollment through the touch enroll entry,
// identification through the identify entry, and the matcher's score of a
// probe against an enrolled finger. The library's state is global: one
// configuration per process at a time.
#pragma once
#include <cstdint>
#include <map>
#include <vector>

#include "SxAlg.h"

namespace accuracy {

struct chip_config {
  uint16_t chip_id = 0x4132;
  // The image size asked for; the tables of 0x4156 and 0x4164 fix their own.
  int cols = 64, rows = 80;
  // Sub-templates one enrollment takes (the client's enroll_max_tpl).
  int enroll_samples = 40;
  // -1 keeps the far level of the chip's table.
  int far_level = -1;
};

// Creates and configures the library as the application's configuration
// routine does for c.chip_id (a device of c.cols x c.rows, the client's
// default configuration block with c.enroll_samples sub-templates and 96 per
// finger), then sets c.far_level when it is given and initialises again.
// The capture slot then serves the image of present(), the finger is always
// on, the library measures every image itself, and its log and the
// application's console are off (none of this changes what it computes).
// 0, or a negative code.
int setup_library(const chip_config& c);
void release_library();
// The library's image size, far level and its score threshold.
int library_cols();
int library_rows();
int library_far_level();
int library_threshold(int far_level);

// The image the next capture hands out (cols x rows bytes, kept by the
// caller until the capture); null makes the capture report no finger.
void present(const std::vector<uint8_t>* image);

// CPU time of this process in milliseconds.
double cpu_ms();

// One finger's enrollment: the stored finger record and how it went.
struct enroll_outcome {
  int enrolled = 0;              // samples the library took
  int offered = 0;               // crops handed to it
  std::map<int, int> refused;    // library result -> crops refused with it
  std::vector<double> sample_ms;  // CPU time of every zarvo_Enroll call
  uint32_t type = 0;
  std::vector<uint8_t> record;   // zarvo_SaveAlgTplData's bytes; empty when nothing was enrolled
};
// Offers crops to zarvo_Enroll for slot until `samples` are enrolled or the
// crops run out, as the application does: index 0 resets the template
// buffer, the index counts the samples taken, and a "move a little"
// refusal is followed by a forced enrollment of the same sample (the
// application forces within a budget; here always). Then saves the finger's
// record. 0, or the negative code of the save.
int enroll_finger(uint16_t slot, const std::vector<std::vector<uint8_t>>& crops, int samples, enroll_outcome* out);

// Loads a stored finger record into slot. 0, or a negative code.
int load_finger(uint16_t slot, uint32_t type, const std::vector<uint8_t>& record);

// One zarvo_Identify on crop: its result, the slot it named (255 none) and
// its CPU time. The update flag is not acted on: templates stay as enrolled.
struct identify_outcome {
  int result = 0;
  int slot = 255;
  double ms = 0;
};
identify_outcome identify(const std::vector<uint8_t>& crop);

// The probe's template as the identify flow builds it from its first
// capture (capture, repair, measures, extraction). 0, or a negative code
// (-5 the capture or measure refused it).
int probe_template(const std::vector<uint8_t>& crop, ST_ZarvoTemplate* out);

// The matcher's score of probe against the finger in slot without a
// threshold: over every sub-template the forward score, or the larger of
// forward and reverse when the forward one is not 0 (what the verification
// compares with its threshold, taken over the whole finger instead of
// stopping at the first accepted one). probe is the sample.
int finger_score(ST_ZarvoTemplate* probe, uint16_t slot);

}  // namespace accuracy
