// Where a simulated touch comes from. The chip model only needs, per sensor
// pixel, how deep the ridge under it is (0..1) and whether the finger touches
// there; a finger source renders that for a patch of the fingertip. Sources:
// a procedural print with curved ridges of a known period (tests), a real print
// from a PGM file, and the synthetic fingerprint generator (when it is built).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace chipsim {

enum class finger_source_kind : uint8_t { procedural = 0, image_file = 1, generator = 2 };
enum class finger_condition : uint8_t { normal = 0, dry = 1, wet = 2 };

// How one touch looks: the seed picks the print (procedural, generator) or the
// crop jitter (image file).
struct touch_params {
  uint64_t seed = 1;
  float angle_deg = 0;
  float pressure = 1.0f;
  finger_condition condition = finger_condition::normal;
};

// A rendered rectangle of the fingertip in finger coordinates: element (i, j)
// is the finger point (x0 + i, y0 + j); (0, 0) is the centre of the fingertip.
// depth is 0 where the finger does not touch.
struct finger_patch {
  int x0 = 0, y0 = 0, width = 0, height = 0;
  std::vector<float> depth;
  std::vector<uint8_t> contact;
};

// The touch as one frame sees it: sensor pixel (x, y) looks at the finger
// point (x - columns / 2 - dx, y - rows / 2 - dy) of the patch.
struct touch_view {
  const finger_patch* patch = nullptr;  // null: no finger
  int columns = 0, rows = 0;
  int dx = 0, dy = 0;
  float pressure = 0;
  // Depth and contact at a sensor pixel (0 outside the patch or without finger).
  float depth(int x, int y) const;
  bool contact(int x, int y) const;
};

class finger_source {
 public:
  virtual ~finger_source() = default;
  // Renders the patch [x0, x0 + width) x [y0, y0 + height) of the touch into
  // *out (resized here). Returns 0 or a negative code.
  virtual int render(const touch_params& touch, int x0, int y0, int width, int height, finger_patch* out) = 0;
};

// Ridge period (pixels) of the procedural source.
constexpr float PROCEDURAL_RIDGE_PERIOD = 9.0f;

// A print of concentric ridge arcs around a seeded centre well outside the
// fingertip, with the given period along the arcs' radius.
std::unique_ptr<finger_source> make_procedural_source(float period = PROCEDURAL_RIDGE_PERIOD);

// A real print read from a PGM (P5, 8 bit, ridges dark): the fingertip centre
// is the middle of the print, grey turns into depth (dark = deep ridge).
// path: absolute, or relative to $ZARVO_DATA_DIR/fingerprints. Returns 0, -2
// when the file cannot be read or is not a P5 image of at most
// PRINT_MAX_SIDE x PRINT_MAX_SIDE pixels, -200 for a bad path.
constexpr int PRINT_MAX_SIDE = 4096;
int make_image_source(const std::string& path, std::unique_ptr<finger_source>* out);

// The synthetic fingerprint generator behind the same interface; nullptr
// when this build has no generator.
std::unique_ptr<finger_source> make_generator_source();

// The generator's sources share one cache of master prints per process, by
// seed: the GENERATOR_MASTER_CACHE most recently used (about 1.6 MB each).
constexpr size_t GENERATOR_MASTER_CACHE = 8;
// Sets how many masters the cache keeps (0: none), dropping the least
// recently used beyond that.
void generator_cache_set_limit(size_t masters);
// Masters grown so far by the generator's sources (cache misses).
uint64_t generator_masters_grown();

// $ZARVO_DATA_DIR/fingerprints/<relative>, or "" when the variable is unset.
std::string fingerprint_data_path(const std::string& relative);

}  // namespace chipsim
