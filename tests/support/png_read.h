// Reads back the PNGs of the tools' writer, independently of it: bitwise
// reference CRC-32 and Adler-32, the chunks, and a zlib stream of stored
// deflate blocks (what the writer makes; compressed blocks are refused).
#pragma once
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/codec.h"

namespace pngread {

// Works bit by bit with the reflected polynomial, low bit first. Empty input gives 0, as the final
// complement undoes the starting value.
inline uint32_t ref_crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

// The sum a starts at 1, so empty input gives 1. The single byte 0x61 makes both sums 98, giving
// 0x00620062.
inline uint32_t ref_adler32(const std::vector<uint8_t>& v) {
  uint64_t a = 1, b = 0;
  for (uint8_t x : v) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  return static_cast<uint32_t>((b << 16) | a);
}

struct image {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;            // 8-bit grey, row-major
  std::vector<std::string> chunk_types;   // in file order
  int stored_blocks = 0;
};

// Decodes an 8-bit grey PNG of stored blocks and no row filters. "" or what
// is wrong with it.
inline std::string decode(const std::vector<uint8_t>& png, image* out) {
  static const uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (png.size() < 8 || !std::equal(kSignature, kSignature + 8, png.begin())) return "no PNG signature";
  yk_reader r(png.data() + 8, png.size() - 8);
  std::vector<uint8_t> idat;
  image im;
  while (r.remaining() > 0) {
    const uint32_t len = r.be32();
    // The view covers the 4-byte type and the data together, because the CRC covers both but not
    // the length.
    const uint8_t* body = r.view(4 + static_cast<size_t>(len));
    const uint32_t crc = r.be32();
    // Must come before body is read: the lengths are the file's own claims.
    if (r.failed()) return "a chunk runs past the end";
    if (crc != ref_crc32(body, 4 + static_cast<size_t>(len))) return "a chunk's CRC is wrong";
    im.chunk_types.emplace_back(reinterpret_cast<const char*>(body), 4);
    if (im.chunk_types.back() == "IHDR") {
      // body starts with the type, so header byte n is at body[4 + n]: depth at 12, colour type at
      // 13, interlace at 16.
      if (len != 13 || body[12] != 8 || body[13] != 0 || body[16] != 0) return "not an 8-bit grey image";
      im.width = static_cast<int>(yk_get_be32(body + 4));
      im.height = static_cast<int>(yk_get_be32(body + 8));
    }
    // The zlib stream may be split across several IDAT chunks at any byte, so it is joined before
    // parsing.
    if (im.chunk_types.back() == "IDAT") idat.insert(idat.end(), body + 4, body + 4 + len);
  }
  if (im.chunk_types.empty() || im.chunk_types.front() != "IHDR" || im.chunk_types.back() != "IEND") {
    return "chunks out of order";
  }
  if (idat.size() < 6 || (idat[0] * 256 + idat[1]) % 31 != 0 || (idat[0] & 0x0F) != 8) return "no zlib header";
  // Leaves out the two header bytes and the four Adler-32 bytes at the end, hence the minimum of 6
  // above.
  yk_reader z(idat.data() + 2, idat.size() - 6);
  std::vector<uint8_t> raw;
  bool final_seen = false;
  while (z.remaining() > 0) {
    if (final_seen) return "data after the last block";
    // Stored data is byte-aligned, so each block's three header bits start a fresh byte: bit 0
    // marks the last block, bits 1 and 2 the type.
    const uint8_t head = z.u8();
    const uint16_t len = z.le16(), nlen = z.le16();
    if ((head & 0x06) != 0) return "a compressed block";
    if (static_cast<uint16_t>(~len) != nlen) return "a block's length check is wrong";
    const uint8_t* data = z.view(len);
    if (z.failed()) return "a block runs past the end";
    raw.insert(raw.end(), data, data + len);
    final_seen = head & 1;
    ++im.stored_blocks;
  }
  if (!final_seen) return "no last block";
  if (yk_get_be32(&idat[idat.size() - 4]) != ref_adler32(raw)) return "the Adler-32 is wrong";
  // Each row has a filter byte before its pixels. At width 3 the stride is 4, and row 1 has its
  // filter at 4 and pixels at 5 to 7.
  const size_t stride = static_cast<size_t>(im.width) + 1;
  if (im.width < 1 || im.height < 1 || raw.size() != stride * static_cast<size_t>(im.height)) {
    return "the scan lines do not fill the image";
  }
  for (int y = 0; y < im.height; ++y) {
    if (raw[static_cast<size_t>(y) * stride] != 0) return "a row filter";
    im.pixels.insert(im.pixels.end(), raw.begin() + static_cast<std::ptrdiff_t>(y * stride + 1),
                     raw.begin() + static_cast<std::ptrdiff_t>((y + 1) * stride));
  }
  *out = std::move(im);
  // *out is assigned only on this path, so a refused file leaves the caller's image unchanged.
  return "";
}

}  // namespace pngread
