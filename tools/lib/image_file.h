// 8-bit grey image files for the tools, the simulator and tests: binary PGM
// (P5) read and write, and a PNG writer (8-bit grey, no filtering, a zlib
// stream of stored deflate blocks, so it needs no compression library) for
// looking at images. Every image is width x height pixels, row-major.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// The largest side accepted anywhere here.
inline constexpr int ZARVOFP_IMAGE_MAX_SIDE = 16384;

// The bytes of a PGM ("P5\n<w> <h>\n255\n" and the pixels); empty when the
// sizes do not match the pixels or a side is 0 or above ZARVOFP_IMAGE_MAX_SIDE.
std::vector<uint8_t> zarvofp_encode_pgm(int width, int height, const std::vector<uint8_t>& pixels);

// Parses PGM bytes: P5, comments ('#' to the end of the line) between the
// header fields, one white-space byte before the pixels, a maximum value of
// 1..255 (smaller ones scaled to 0..255), sides of at most max_side (1 ..
// ZARVOFP_IMAGE_MAX_SIDE); bytes after the pixels are ignored. 0, or -1 for
// anything else; the outputs are set only on 0.
int zarvofp_decode_pgm(const std::vector<uint8_t>& bytes, int* width, int* height, std::vector<uint8_t>* pixels,
                       int max_side = ZARVOFP_IMAGE_MAX_SIDE);

// zarvofp_encode_pgm's bytes into the file at path (created or replaced).
// 0, or -1 when the sizes do not match (nothing is written) or the file
// cannot be written.
int zarvofp_write_pgm(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels);

// Reads the PGM file at path as zarvofp_decode_pgm parses it (a file larger
// than the biggest image of max_side is refused unread). 0, or -1
// (unreadable, another format, truncated, too large); the outputs are set
// only on 0.
int zarvofp_read_pgm(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels,
                     int max_side = ZARVOFP_IMAGE_MAX_SIDE);

// The bytes of a grey 8-bit PNG (empty when the sizes do not match the
// pixels or a side is 0 or above ZARVOFP_IMAGE_MAX_SIDE).
std::vector<uint8_t> zarvofp_encode_png(int width, int height, const std::vector<uint8_t>& pixels);

// zarvofp_encode_png's bytes into the file at path. 0 or -1, as
// zarvofp_write_pgm.
int zarvofp_write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels);
