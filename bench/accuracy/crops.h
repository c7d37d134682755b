// The prints of the accuracy benchmark and the seeded crop protocol that
// turns them into sensor-size captures: a window of the sensor's size,
// turned by up to a few tens of degrees, placed on the print's foreground.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace accuracy {

// One print file: <finger>_<impression>.pgm of a folder.
struct print {
  std::string finger;  // "<folder name>/<finger>", e.g. "uareu/f01"
  int impression = 0;
  int width = 0, height = 0;
  std::vector<uint8_t> px;
};

// Every <finger>_<impression>.pgm of folder (8-bit binary PGM), sorted by
// finger then impression; files of other names are skipped. 0, or -1 with
// *error set (folder unreadable, a matching file that is not a PGM).
int load_prints(const std::string& folder, std::vector<print>* out, std::string* error);

// The foreground of a print: blocks of kBlock x kBlock pixels that hold
// ridges (enough grey spread, not blank paper), one flag per block.
inline constexpr int kBlock = 16;
struct foreground {
  int blocks_x = 0, blocks_y = 0;
  std::vector<uint8_t> on;
  bool at(float x, float y) const;  // the block under pixel (x, y); false outside
};
foreground find_foreground(const print& p);

// How a crop lies on its print: the window's centre and its turn.
struct placement {
  float cx = 0, cy = 0;
  float angle_deg = 0;
  bool on_foreground = false;  // false: no position of the window fits, the best one was taken
};

// A cols x rows capture of p: a window turned by an angle drawn uniformly from
// [-max_angle_deg, max_angle_deg], centred at a position drawn uniformly
// among those whose whole window lies on the foreground (the window sampled
// every few pixels), grey values sampled bilinearly. The same seed gives the
// same crop.
std::vector<uint8_t> crop(const print& p, const foreground& fg, int cols, int rows, float max_angle_deg, uint64_t seed,
                          placement* where = nullptr);

// A seed for crop k of one print: mixes the run's seed, the finger, the
// impression and k, so a crop does not depend on which others are made.
uint64_t crop_seed(uint64_t run_seed, const std::string& finger, int impression, int k);

}  // namespace accuracy
