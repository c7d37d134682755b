// 8-bit grey image files for the client tools and tests: binary PGM (P5,
// maxval 255) read and write, and a PNG writer (stored deflate blocks, so it
// needs no compression library) for looking at captured images.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Writes width x height pixels (row-major) as a P5 PGM. 0, or -1 when the
// sizes do not match or the file cannot be written.
int zarvofp_write_pgm(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels);

// Reads a P5 PGM with maxval 255 and at most 4096 x 4096 pixels. 0, or -1
// (unreadable, another format, truncated); the outputs are set only on 0.
int zarvofp_read_pgm(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels);

// The bytes of a grey 8-bit PNG of width x height pixels (empty when the
// sizes do not match or are 0 or above 4096).
std::vector<uint8_t> zarvofp_encode_png(int width, int height, const std::vector<uint8_t>& pixels);

// Writes zarvofp_encode_png's bytes to path. 0 or -1.
int zarvofp_write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels);
