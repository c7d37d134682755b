// Synthetic fingerprints: seeded master prints of whole fingertips, sensor-size
// impressions of them, non-finger samples, and the image files to look at them.
//
// Every result is a pure function of its parameters and seeds, and is
// bit-identical on the 64-bit host and the 32-bit target: the generator uses
// its own random numbers and its own elementary functions, never the C
// library's, and keeps every floating-point evaluation in a fixed order.
//
// Coordinates are image coordinates: x to the right, y down, pixel centres at
// integer positions. An orientation is the direction of the ridge flow, the
// unit vector (cos a, sin a) in those coordinates, with a in [0, pi).
//
// Failures are reported by an empty result (width == 0) or false; nothing here
// aborts on bad parameters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/image_file.h"

namespace fingergen {

// ---- master prints ----

enum class pattern { arch, tented_arch, left_loop, right_loop, whorl, twin_loop };
constexpr int k_pattern_count = 6;

struct master_params {
  uint64_t seed;
  int pattern_class = -1;  // a pattern value, or -1: chosen from the seed
  int width = 300;         // 32..2048
  int height = 400;        // 32..2048
  float period_min = 7.0f, period_max = 11.0f;  // ridge period range in pixels, 4..20
};

// A singular point of the orientation model.
struct singular_point {
  float x, y;
};

struct master {
  int width = 0, height = 0;
  pattern cls = pattern::arch;
  std::vector<float> ridge;        // 0..1 ridge height, row-major, 0 outside the fingertip
  std::vector<uint8_t> mask;       // 1 inside the fingertip
  std::vector<float> orientation;  // per pixel: the model's ridge direction, radians in [0, pi)
  std::vector<float> period;       // per pixel: the model's ridge period, pixels
  // Extra: the singular points the orientation model was built from.
  std::vector<singular_point> cores, deltas;
  float pad_cx = 0, pad_cy = 0;  // centre of the finger pad (where pressure is highest)
  float pad_rx = 0, pad_ry = 0;  // half axes of the elliptic fingertip outline
};

// Builds a master print: pattern class, orientation field from a zero-pole
// model with smooth random perturbation, smoothly varying period, ridges grown
// by iterated oriented Gabor filtering from seeded noise, elliptic outline.
// Result: the master; width == 0 when the parameters are out of range.
master make_master(const master_params&);

// The class make_master picks for a seed when pattern_class is -1 (classes
// drawn with their shares among real fingers: loops commonest, arches rarest).
pattern master_class(uint64_t seed);

// ---- impressions ----

// The rigid part of an impression's placement: the window centre shows the
// master point (cx, cy); a window offset d from the centre (both axes, in
// pixels) shows the master point (cx, cy) + R(angle) d, where
// R(a) = [cos a, -sin a; sin a, cos a] in image coordinates.
struct placement {
  float angle_deg;
  float cx, cy;
};

enum class condition { normal, dry, wet };

struct impression_params {
  uint64_t seed;
  int width, height;  // sensor window, 1..2048 each
  float max_rotation_deg = 30;  // random rotation in [-max, +max], 0..180
  bool fixed_placement = false;
  placement place{};  // used when fixed_placement: angle within +-360, centre within +-1e5
  float pressure = 1.0f;  // 0.2..2: contact area, contrast and ridge width grow with it
  condition cond = condition::normal;
  float noise = 0.03f;    // sensor noise, standard deviation as a fraction of full scale, 0..0.5
  float elastic = 1.0f;   // scale of the mild elastic distortion, 0..3 (0: rigid)
};

struct impression {
  int width = 0, height = 0;
  std::vector<float> depth;      // 0..1 normalised ridge depth, 0 off the finger
  std::vector<uint8_t> contact;  // 1 where the finger touches
  std::vector<uint8_t> grey;     // 8-bit, ridges dark, background light
  placement place{};             // the placement used (zeros for non-finger samples)
};

// Takes an impression of the master with a sensor window: random or fixed
// placement anywhere on the fingertip, elastic distortion, pressure,
// dry/wet skin, noise; parts of the window off the finger show background.
// Result: the impression; width == 0 when the master is empty or the
// parameters are out of range.
impression make_impression(const master&, const impression_params&);

// Maps a window pixel (u, v) of a w x h impression to master coordinates by
// the rigid placement (the elastic distortion is not included).
void window_to_master(const placement& p, int w, int h, float u, float v, float* mx, float* my);
// The inverse: the window pixel that shows master point (mx, my).
void master_to_window(const placement& p, int w, int h, float mx, float my, float* u, float* v);

// ---- non-finger samples ----

enum class nonfinger { flat, noise, stripes, cloth, saturated, half_covered };
constexpr int k_nonfinger_count = 6;

// Builds a non-finger sample of the given size (1..2048 each): an even flat
// object, random noise, a regular grating, a woven texture, a saturated
// frame, or a window half covered by a flat object. Result width == 0 on bad
// parameters.
impression make_nonfinger(nonfinger kind, uint64_t seed, int width, int height);

// ---- rendering ----

// The master as an 8-bit image (ridges dark, outside the fingertip light).
std::vector<uint8_t> master_grey(const master&);

// A contact sheet: the master with the outline and number of each
// impression's window drawn on it, and the impressions numbered beside it.
// Result: *w x *h grey pixels; empty when the master is empty.
std::vector<uint8_t> make_sheet(const master&, const std::vector<impression>& imps, int* w, int* h);

// ---- names (for the command line) ----

// The lowercase name of a value ("left_loop", "wet", "half_covered", ...).
const char* pattern_name(pattern);
const char* condition_name(condition);
const char* nonfinger_name(nonfinger);
// Parses a name as above into *out. Result: false when the name is unknown.
bool parse_pattern(const std::string& name, pattern* out);
bool parse_condition(const std::string& name, condition* out);
bool parse_nonfinger(const std::string& name, nonfinger* out);

// ---- files ----

// PGM P5 read/write of 8-bit images; PNG writer for looking at images (the
// tools' image files, tools/lib/image_file.h). read_pgm accepts P5 with
// comments and a maximum value of 1..255 (scaled to 0..255), images up to
// 16384 x 16384. Results: true on success; on failure the outputs are left
// unchanged (read) or the file is not complete (write).
inline bool read_pgm(const std::string& path, int* w, int* h, std::vector<uint8_t>* pixels) {
  return zarvofp_read_pgm(path, w, h, pixels) == 0;
}
inline bool write_pgm(const std::string& path, int w, int h, const std::vector<uint8_t>& pixels) {
  return zarvofp_write_pgm(path, w, h, pixels) == 0;
}
inline bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& pixels) {
  return zarvofp_write_png(path, w, h, pixels) == 0;
}

// In-memory forms of the writers (the file writers are these plus one write).
// Result: the file bytes; empty when w, h and the pixel count disagree.
inline std::vector<uint8_t> encode_pgm(int w, int h, const std::vector<uint8_t>& pixels) {
  return zarvofp_encode_pgm(w, h, pixels);
}
inline std::vector<uint8_t> encode_png(int w, int h, const std::vector<uint8_t>& pixels) {
  return zarvofp_encode_png(w, h, pixels);
}
// Parses PGM bytes as read_pgm does.
inline bool decode_pgm(const std::vector<uint8_t>& bytes, int* w, int* h, std::vector<uint8_t>* pixels) {
  return zarvofp_decode_pgm(bytes, w, h, pixels) == 0;
}

}  // namespace fingergen
