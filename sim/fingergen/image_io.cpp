// PGM (P5) reading and writing, and a small PNG writer: 8-bit grey, no
// filtering, zlib stream of stored deflate blocks. Files are for tests and for
// people looking at images, so size matters less than having no dependency.
#include <array>
#include <cstdio>

#include "base/codec.h"
#include "sim/fingergen/fingergen.h"

namespace fingergen {

namespace {

// Bounds both sides, so pixel counts stay at or below 2^28 = 268435456, which fits a 32-bit size_t
// and, with the PNG framing added, a 32-bit chunk length.
constexpr int k_max_side = 16384;

// The signs are tested before the casts, so a negative side never reaches the multiplication.
bool dims_ok(int w, int h, size_t n) {
  return w > 0 && h > 0 && w <= k_max_side && h <= k_max_side &&
         n == static_cast<size_t>(w) * static_cast<size_t>(h);
}

// Replaces *out only after the whole file was read; on failure it keeps its old contents.
bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // A PGM of the largest accepted size plus its header; anything bigger is not ours.
    if (data.size() + n > static_cast<size_t>(k_max_side) * k_max_side + 4096) {
      std::fclose(f);
      return false;
    }
    data.insert(data.end(), buf, buf + n);
  }
  // A zero from fread means either end of file or an error; only ferror tells them apart.
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  if (ok) out->swap(data);
  return ok;
}

// The encoders report bad dimensions by an empty vector. Refusing it before fopen keeps an
// existing file from being truncated.
bool write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes buffered bytes and can fail even when fwrite succeeded, so both results count.
  // It runs after a short write too, which releases the handle.
  const bool closed = std::fclose(f) == 0;
  return wrote && closed;
}

// ---- PNG pieces ----

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> k_crc_table = make_crc_table();

// Start with 0 and pass the result back in to continue over more bytes: the inversion on entry
// undoes the one on exit. With n == 0 the value comes back unchanged and p is not read.
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = k_crc_table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// The low half sums the bytes, the high half sums the successive low halves. From 1, byte 0 gives
// a = 1, b = 1; a following 5 gives a = 6, b = 7. Reducing at every byte keeps each half within 16
// bits.
uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  for (size_t i = 0; i < n; ++i) {
    a = (a + p[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

constexpr size_t k_stored_block = 65535;  // the most one stored deflate block holds

// Appends a chunk: length, type, data, CRC over type and data.
void put_chunk(std::vector<uint8_t>* out, const char type[4], const std::vector<uint8_t>& data) {
  uint8_t head[8];
  yk_put_be32(head, static_cast<uint32_t>(data.size()));
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(type[i]);
  out->insert(out->end(), head, head + 8);
  out->insert(out->end(), data.begin(), data.end());
  // Starts at head + 4 because the length field is not covered by the CRC.
  uint32_t crc = crc32_update(0, head + 4, 4);
  crc = crc32_update(crc, data.data(), data.size());
  uint8_t tail[4];
  yk_put_be32(tail, crc);
  out->insert(out->end(), tail, tail + 4);
}

}  // namespace

std::vector<uint8_t> encode_pgm(int w, int h, const std::vector<uint8_t>& pixels) {
  if (!dims_ok(w, h, pixels.size())) return {};
  char head[48];
  // The longest header, for 16384 x 16384, is 19 characters; n leaves out the terminating zero.
  const int n = std::snprintf(head, sizeof head, "P5\n%d %d\n255\n", w, h);
  std::vector<uint8_t> out(head, head + n);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

bool decode_pgm(const std::vector<uint8_t>& bytes, int* w, int* h, std::vector<uint8_t>* pixels) {
  size_t pos = 0;
  const size_t len = bytes.size();
  if (len < 2 || bytes[0] != 'P' || bytes[1] != '5') return false;
  pos = 2;
  // Three decimal fields, each after whitespace and any comment lines.
  int field[3] = {0, 0, 0};
  for (int& f : field) {
    for (;;) {
      while (pos < len && (bytes[pos] == ' ' || bytes[pos] == '\t' || bytes[pos] == '\r' || bytes[pos] == '\n')) ++pos;
      if (pos < len && bytes[pos] == '#') {
        while (pos < len && bytes[pos] != '\n') ++pos;
        // The newline ending the comment is still unread; the next round skips it as whitespace
        // and may meet another comment.
        continue;
      }
      break;
    }
    if (pos >= len || bytes[pos] < '0' || bytes[pos] > '9') return false;
    int64_t v = 0;
    while (pos < len && bytes[pos] >= '0' && bytes[pos] <= '9') {
      v = v * 10 + (bytes[pos] - '0');
      // Checked after each digit, so a long digit string is refused before v can overflow.
      if (v > k_max_side) return false;
      ++pos;
    }
    f = static_cast<int>(v);
  }
  // Exactly one whitespace byte separates the header from the pixels.
  if (pos >= len || !(bytes[pos] == ' ' || bytes[pos] == '\t' || bytes[pos] == '\r' || bytes[pos] == '\n')) return false;
  // Skipping more would be wrong: a first pixel of 10 or 32 looks like whitespace.
  ++pos;
  const int pw = field[0], ph = field[1], maxval = field[2];
  if (pw <= 0 || ph <= 0 || maxval <= 0 || maxval > 255) return false;
  const size_t n = static_cast<size_t>(pw) * static_cast<size_t>(ph);
  // pos is at most len here, so the subtraction cannot wrap. Bytes after the pixels are ignored.
  if (len - pos < n) return false;
  std::vector<uint8_t> px(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                          bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
  if (maxval != 255) {
    for (uint8_t& v : px) {
      // Scales with rounding to nearest: with maxval 15, 7 becomes (1785 + 7) / 15 = 119. Samples
      // above maxval become 255 instead of wrapping in the byte.
      const int s = v >= maxval ? 255 : (v * 255 + maxval / 2) / maxval;
      v = static_cast<uint8_t>(s);
    }
  }
  *w = pw;
  *h = ph;
  pixels->swap(px);
  return true;
}

bool read_pgm(const std::string& path, int* w, int* h, std::vector<uint8_t>* pixels) {
  std::vector<uint8_t> bytes;
  return read_file(path, &bytes) && decode_pgm(bytes, w, h, pixels);
}

bool write_pgm(const std::string& path, int w, int h, const std::vector<uint8_t>& pixels) {
  return write_file(path, encode_pgm(w, h, pixels));
}

std::vector<uint8_t> encode_png(int w, int h, const std::vector<uint8_t>& pixels) {
  if (!dims_ok(w, h, pixels.size())) return {};
  static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> out(signature, signature + 8);

  constexpr size_t k_ihdr_size = 13;
  std::vector<uint8_t> ihdr(k_ihdr_size);
  yk_put_be32(&ihdr[0], static_cast<uint32_t>(w));
  yk_put_be32(&ihdr[4], static_cast<uint32_t>(h));
  ihdr[8] = 8;    // bit depth
  ihdr[9] = 0;    // grey
  ihdr[10] = 0;   // deflate
  ihdr[11] = 0;   // adaptive filtering (every row uses filter 0)
  ihdr[12] = 0;   // no interlace
  put_chunk(&out, "IHDR", ihdr);

  // Scan lines: a filter byte (0, none) before each row.
  const size_t row = static_cast<size_t>(w);
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(row * y),
               pixels.begin() + static_cast<std::ptrdiff_t>(row * (y + 1)));
  }
  // Rounds up. A 300 x 400 image has 301 * 400 = 120400 raw bytes, so two blocks of 65535 and
  // 54865. raw is never empty here, so a final block always exists.
  const size_t blocks = (raw.size() + k_stored_block - 1) / k_stored_block;
  std::vector<uint8_t> z;
  z.reserve(2 + blocks * 5 + raw.size() + 4);
  z.push_back(0x78);  // deflate, 32 KiB window
  z.push_back(0x01);  // no preset dictionary, fastest; (0x78 << 8 | 0x01) % 31 == 0
  for (size_t b = 0; b < blocks; ++b) {
    const size_t at = b * k_stored_block;
    const size_t n = raw.size() - at < k_stored_block ? raw.size() - at : k_stored_block;
    uint8_t head[5];
    head[0] = b + 1 == blocks ? 1 : 0;  // BFINAL, BTYPE 00 (stored)
    yk_put_le16(&head[1], static_cast<uint16_t>(n));
    // The complement of the length, which deflate requires: 54865 is 0xD651 and gives 0x29AE. Both
    // are little-endian, unlike PNG's own fields.
    yk_put_le16(&head[3], static_cast<uint16_t>(~n & 0xFFFF));
    z.insert(z.end(), head, head + 5);
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  uint8_t adler[4];
  // Taken over the uncompressed scan lines, filter bytes included, not over the block headers.
  yk_put_be32(adler, adler32_update(1, raw.data(), raw.size()));
  z.insert(z.end(), adler, adler + 4);
  put_chunk(&out, "IDAT", z);
  put_chunk(&out, "IEND", {});
  // Signature, three chunks of 12 framing bytes each, their contents.
  if (out.size() != 8 + 3 * 12 + k_ihdr_size + z.size()) return {};
  return out;
}

bool write_png(const std::string& path, int w, int h, const std::vector<uint8_t>& pixels) {
  return write_file(path, encode_png(w, h, pixels));
}

}  // namespace fingergen
