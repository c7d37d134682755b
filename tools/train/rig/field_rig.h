// The field path of the classifiers on the host, for the training dumper and
// the trained tables' tests: the simulated chip of one model behind the SPI
// bus on the virtual clock, the real driver found by the device registry,
// the application's initialisation (0x1003: the client's default
// configuration block, the chip's table, zarvo_InitFpAlg) on the real
// library, and touches acquired by the library's zarvo_GetImageData as the
// enroll flow runs it. One model per process: bring_up once, nothing tears
// it down but the end of the process.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "SxAlg.h"
#include "sim/chip/chip.h"

namespace field_rig {

// Brings the model ("sx4156", ...) up. With allow_untrained, an
// initialisation that fails on untrained classifier networks is retried
// with the non-finger checks off (acquisition needs none). 0, or -1 with a
// line on stderr.
int bring_up(const std::string& model, bool allow_untrained);
chipsim::chip* chip();
// Pixels of the configured image (columns x rows of the library).
int pixels();

// Places the touch, waits for the finger-detect interrupt, lets the driver
// decode the event and runs zarvo_GetImageData; then lifts the finger. The
// acquisition's result, -100 when the chip saw no finger, -101 when the
// touch could not be placed. On 0, image() is what the flows hand the
// classifiers and raw() the driver's own output.
int press(const chipsim::touch_request& req, ST_FpSensorImageInfo* info);
// The library's working copy of the last acquisition (pixels() bytes).
const uint8_t* image();
// The driver's output of the last capture from the chip.
const std::vector<uint8_t>& raw();

// From now on the library's captures take these images (earlier raw()
// outputs) in turn instead of reading the chip, and the finger counts as
// present, until the list runs out; clear_replay() ends it at once.
void replay(const std::vector<std::vector<uint8_t>>& images);
void clear_replay();

// A generator non-finger sample of kind, pressed on the chip as an object
// larger than the fingertip (written to a temporary PGM and placed as an
// image print). press()'s result.
int press_nonfinger(const std::string& kind, uint64_t seed, ST_FpSensorImageInfo* info);

// A generated finger, a PGM print or texture (path) pressed with the given
// placement.
chipsim::touch_request generated(uint64_t seed, float dx, float dy, float angle, float pressure,
                                 chipsim::finger_condition cond);
chipsim::touch_request print(const std::string& path, uint64_t seed, float dx, float dy, float angle, float pressure,
                             chipsim::finger_condition cond);

// ---- enrolled fingers (templates stay in the library's slots) ----

// Enrolls the touches (raw() images) into slot 0 one by one as the
// application does (a move-a-little refusal is forced in) until the
// configuration's sample count is in, and serialises the finger into *tpl;
// slot 0 is empty again afterwards. False when nothing enrolled.
bool enroll(const std::vector<std::vector<uint8_t>>& touches, std::vector<uint8_t>* tpl);
// Empties the five slots and loads the serialised fingers into slots 0, 1, ...
bool load_fingers(const std::vector<const std::vector<uint8_t>*>& tpls);
// Identifies one touch (raw() image, the finger held still) with the
// library's identify flow; its result, *slot the matched slot.
int identify(const std::vector<uint8_t>& touch, uint8_t* slot);
// A touch's template as the identify flow builds it (acquisition, then
// extraction with the capture's measures); the caller releases it with
// SxReleaseZarvoTemplate. nullptr when either step fails.
ST_ZarvoTemplate* probe_template(const std::vector<uint8_t>& touch);

// ---- one two-template match as verification runs it ----

struct match_result {
  int score = 0;         // what the matcher returned
  int score_before = 0;  // the score before the rule classifier
  bool reached = false;  // the rule stage ran (its gate let the match through)
  ST_MatchDebugInfo rec{};
};
// sample against tpl in an identify state (reverse: the reverse match of
// verification), with the recall switch verification uses.
match_result match(ST_ZarvoTemplate* sample, ST_ZarvoTemplate* tpl, bool reverse);
// The verify threshold in force.
int verify_threshold();

}  // namespace field_rig
