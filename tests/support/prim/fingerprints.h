// Real fingerprint images for the primitives' tests, read from the shared
// data folder named by ZARVO_DATA_DIR (never copied into the repository).
#pragma once
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/prim/images.h"

namespace primkit {

// Reads an 8-bit binary PGM (P5, maxval 255). False when the file is missing
// or not of that form.
inline bool read_pgm(const std::string& path, image<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  int w = 0, h = 0, maxval = 0;
  // The header: magic, then width, height, maxval, each after blanks or comments.
  auto next_int = [f](int* v) {
    int c = std::fgetc(f);
    while (c == '#' || c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      if (c == '#') while (c != '\n' && c != EOF) c = std::fgetc(f);
      c = std::fgetc(f);
    }
    if (c < '0' || c > '9') return false;
    *v = 0;
    while (c >= '0' && c <= '9') {
      if (*v > 100000) return false;
      *v = *v * 10 + (c - '0');
      c = std::fgetc(f);
    }
    return true;  // the single blank after the number is consumed
  };
  const bool ok_head = std::fgetc(f) == 'P' && std::fgetc(f) == '5' && next_int(&w) && next_int(&h) &&
                       next_int(&maxval) && w > 0 && h > 0 && maxval == 255;
  bool ok = false;
  if (ok_head) {
    *out = image<uint8_t>(h, w);
    ok = std::fread(out->data(), 1, out->size(), f) == out->size();
  }
  std::fclose(f);
  return ok;
}

// Loads <ZARVO_DATA_DIR>/fingerprints/<name> ("uareu/f01_1.pgm", ...). False
// when the data folder or the file is not there.
inline bool load_fingerprint(const std::string& name, image<uint8_t>* out) {
  const char* dir = std::getenv("ZARVO_DATA_DIR");
  if (dir == nullptr || *dir == '\0') return false;
  return read_pgm(std::string(dir) + "/fingerprints/" + name, out);
}

}  // namespace primkit
