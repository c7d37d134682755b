// Real fingerprint images for the primitives' tests, read from the shared
// data folder named by ZARVO_DATA_DIR (never copied into the repository).
#pragma once
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "support/prim/images.h"
#include "tools/lib/image_file.h"

namespace primkit {

// Reads an 8-bit binary PGM (tools/lib/image_file.h). False when the file is
// missing or not of that form.
inline bool read_pgm(const std::string& path, image<uint8_t>* out) {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  if (zarvofp_read_pgm(path, &w, &h, &px) != 0) return false;
  *out = image<uint8_t>(h, w, std::move(px));
  return true;
}

// Loads <ZARVO_DATA_DIR>/fingerprints/<name> ("uareu/f01_1.pgm", ...). False
// when the data folder or the file is not there.
inline bool load_fingerprint(const std::string& name, image<uint8_t>* out) {
  const char* dir = std::getenv("ZARVO_DATA_DIR");
  if (dir == nullptr || *dir == '\0') return false;
  return read_pgm(std::string(dir) + "/fingerprints/" + name, out);
}

}  // namespace primkit
