// PGM and PNG files of 8-bit grey images.
#include "tools/lib/image_file.h"

#include <array>
#include <cstdio>

#include "base/codec.h"

namespace {

// Converts 8-bit grey pixel buffers to PGM or PNG bytes and parses PGM bytes back. Writing builds
// the whole file in memory first; an encoder answers bad sizes with an empty vector, which
// write_file turns into -1 before it opens the path, so an existing file survives a bad call.
// Reading goes through read_file, which caps the size, and then through the PGM parser, which
// hands over its results only after the last check.
bool sizes_ok(int w, int h, size_t n, int max_side = ZARVOFP_IMAGE_MAX_SIDE) {
  return w > 0 && h > 0 && w <= max_side && h <= max_side && n == static_cast<size_t>(w) * static_cast<size_t>(h);
}

bool is_blank(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Reads the whole file, refusing one above limit bytes.
bool read_file(const std::string& path, size_t limit, std::vector<uint8_t>* out) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  std::vector<uint8_t> data;
  uint8_t buf[65536];
  size_t n;
  bool ok = true;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    // Checked before the append, so data never grows past limit, whatever the size of the file.
    if (data.size() + n > limit) {
      ok = false;
      break;
    }
    data.insert(data.end(), buf, buf + n);
  }
  // fread returns 0 both at the end of the file and on an error; only ferror tells the two apart.
  ok = ok && std::ferror(f) == 0;
  std::fclose(f);
  if (ok) out->swap(data);
  return ok;
}

int write_file(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Must come before fopen, because mode "wb" truncates an existing file at once.
  if (bytes.empty()) return -1;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return -1;
  const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose flushes what stdio still buffers, so a full disk may show up only here. It is a
  // statement of its own so that the file is closed even after a short write.
  const bool closed = std::fclose(f) == 0;
  return wrote && closed ? 0 : -1;
}

// ---- PNG pieces ----

constexpr std::array<uint32_t, 256> make_crc_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    // One step per bit, lowest bit first, with the CRC-32 polynomial in its bit-reversed form.
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kCrcTable = make_crc_table();

// The inversions on entry and exit cancel between calls, so a checksum can be continued over
// several buffers by passing the last result back in. The first call takes 0.
uint32_t crc32_update(uint32_t crc, const uint8_t* p, size_t n) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) crc = kCrcTable[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
  return ~crc;
}

// Keeps the plain sum in the low half and the sum of sums in the high half; a new checksum starts
// from 1. From 1, the single byte 97 gives a = 98 and b = 98, so 0x00620062.
uint32_t adler32_update(uint32_t adler, const uint8_t* p, size_t n) {
  uint32_t a = adler & 0xFFFF, b = adler >> 16;
  for (size_t i = 0; i < n; ++i) {
    a = (a + p[i]) % 65521u;
    b = (b + a) % 65521u;
  }
  return (b << 16) | a;
}

constexpr size_t kStoredBlock = 65535;  // the most one stored deflate block holds
constexpr size_t kPgmHeadMax = 4096;    // header and comments a PGM file may add to its pixels

// Appends a chunk: length, type, data, CRC over type and data.
void put_chunk(std::vector<uint8_t>* out, const char type[4], const std::vector<uint8_t>& data) {
  uint8_t head[8];
  // The length counts the data alone, not the type or the CRC.
  yk_put_be32(head, static_cast<uint32_t>(data.size()));
  for (int i = 0; i < 4; ++i) head[4 + i] = static_cast<uint8_t>(type[i]);
  out->insert(out->end(), head, head + 8);
  out->insert(out->end(), data.begin(), data.end());
  uint32_t crc = crc32_update(0, head + 4, 4);
  crc = crc32_update(crc, data.data(), data.size());
  uint8_t tail[4];
  yk_put_be32(tail, crc);
  out->insert(out->end(), tail, tail + 4);
}

}  // namespace

std::vector<uint8_t> zarvofp_encode_pgm(int width, int height, const std::vector<uint8_t>& pixels) {
  if (!sizes_ok(width, height, pixels.size())) return {};
  char head[48];
  // The longest header, with both sides 16384, is 19 characters, so head cannot overflow and n is
  // the true length.
  const int n = std::snprintf(head, sizeof head, "P5\n%d %d\n255\n", width, height);
  std::vector<uint8_t> out(head, head + n);
  out.insert(out.end(), pixels.begin(), pixels.end());
  return out;
}

int zarvofp_decode_pgm(const std::vector<uint8_t>& bytes, int* width, int* height, std::vector<uint8_t>* pixels,
                       int max_side) {
  if (width == nullptr || height == nullptr || pixels == nullptr) return -1;
  // A max_side out of range falls back to the general limit instead of failing the call.
  if (max_side < 1 || max_side > ZARVOFP_IMAGE_MAX_SIDE) max_side = ZARVOFP_IMAGE_MAX_SIDE;
  const size_t len = bytes.size();
  if (len < 2 || bytes[0] != 'P' || bytes[1] != '5') return -1;
  size_t pos = 2;
  // Three decimal fields, each after white space and any comment lines.
  int field[3] = {0, 0, 0};
  for (int& f : field) {
    // Repeats because a comment may be followed by more white space or by another comment.
    for (;;) {
      while (pos < len && is_blank(bytes[pos])) ++pos;
      if (pos < len && bytes[pos] == '#') {
        while (pos < len && bytes[pos] != '\n') ++pos;
        // The newline that ended the comment is still unread; the next round skips it as white
        // space.
        continue;
      }
      break;
    }
    if (pos >= len || bytes[pos] < '0' || bytes[pos] > '9') return -1;
    int64_t v = 0;
    while (pos < len && bytes[pos] >= '0' && bytes[pos] <= '9') {
      v = v * 10 + (bytes[pos] - '0');
      // Tested after each digit, so v is at most 16384 before the next multiplication and a long
      // run of digits cannot overflow it.
      if (v > ZARVOFP_IMAGE_MAX_SIDE) return -1;
      ++pos;
    }
    f = static_cast<int>(v);
  }
  // Exactly one white-space byte separates the header from the pixels.
  if (pos >= len || !is_blank(bytes[pos])) return -1;
  // Skips one byte and no more, since the first pixels may themselves have values such as 10 or 32
  // that look like white space.
  ++pos;
  const int w = field[0], h = field[1], maxval = field[2];
  if (w <= 0 || h <= 0 || w > max_side || h > max_side || maxval <= 0 || maxval > 255) return -1;
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  // pos is at most len here, so the subtraction cannot wrap.
  if (len - pos < n) return -1;
  std::vector<uint8_t> px(bytes.begin() + static_cast<std::ptrdiff_t>(pos),
                          bytes.begin() + static_cast<std::ptrdiff_t>(pos + n));
  if (maxval != 255) {
    // Scales with rounding and caps samples above maxval at 255. With maxval 100, a sample of 50
    // becomes (12750 + 50) / 100 = 128.
    for (uint8_t& v : px) v = static_cast<uint8_t>(v >= maxval ? 255 : (v * 255 + maxval / 2) / maxval);
  }
  *width = w;
  *height = h;
  pixels->swap(px);
  return 0;
}

int zarvofp_write_pgm(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
  return write_file(path, zarvofp_encode_pgm(width, height, pixels));
}

int zarvofp_read_pgm(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels, int max_side) {
  if (max_side < 1 || max_side > ZARVOFP_IMAGE_MAX_SIDE) max_side = ZARVOFP_IMAGE_MAX_SIDE;
  // The allowance for the header lets an image of the full max_side x max_side pass.
  const size_t limit = static_cast<size_t>(max_side) * static_cast<size_t>(max_side) + kPgmHeadMax;
  std::vector<uint8_t> bytes;
  if (!read_file(path, limit, &bytes)) return -1;
  return zarvofp_decode_pgm(bytes, width, height, pixels, max_side);
}

std::vector<uint8_t> zarvofp_encode_png(int width, int height, const std::vector<uint8_t>& pixels) {
  if (!sizes_ok(width, height, pixels.size())) return {};
  static constexpr uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> out(kSignature, kSignature + 8);

  constexpr size_t kIhdrSize = 13;
  std::vector<uint8_t> ihdr(kIhdrSize);
  yk_put_be32(&ihdr[0], static_cast<uint32_t>(width));
  yk_put_be32(&ihdr[4], static_cast<uint32_t>(height));
  ihdr[8] = 8;   // bit depth
  ihdr[9] = 0;   // grey
  ihdr[10] = 0;  // deflate
  ihdr[11] = 0;  // adaptive filtering (every row uses filter 0)
  ihdr[12] = 0;  // no interlace
  put_chunk(&out, "IHDR", ihdr);

  // Scan lines: a filter byte (0, none) before each row.
  const size_t row = static_cast<size_t>(width);
  std::vector<uint8_t> raw;
  raw.reserve((row + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(row * y),
               pixels.begin() + static_cast<std::ptrdiff_t>(row * (y + 1)));
  }
  // Rounds up. A 300 x 300 image has 300 x 301 = 90300 raw bytes, hence 2 blocks: 65535 bytes and
  // 24765 bytes.
  const size_t blocks = (raw.size() + kStoredBlock - 1) / kStoredBlock;
  std::vector<uint8_t> z;
  z.reserve(2 + blocks * 5 + raw.size() + 4);
  z.push_back(0x78);  // deflate, 32 KiB window
  z.push_back(0x01);  // no preset dictionary, fastest; (0x78 << 8 | 0x01) % 31 == 0
  for (size_t b = 0; b < blocks; ++b) {
    const size_t at = b * kStoredBlock;
    const size_t n = raw.size() - at < kStoredBlock ? raw.size() - at : kStoredBlock;
    uint8_t head[5];
    // Only the last block carries the final flag. The three header bits of a stored block are
    // padded to a whole byte, so everything here stays byte-aligned.
    head[0] = b + 1 == blocks ? 1 : 0;  // BFINAL, BTYPE 00 (stored)
    yk_put_le16(&head[1], static_cast<uint16_t>(n));
    // Deflate wants the length again as its ones' complement: 24765 is 0x60BD, so this field is
    // 0x9F42.
    yk_put_le16(&head[3], static_cast<uint16_t>(~n & 0xFFFF));
    z.insert(z.end(), head, head + 5);
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(at), raw.begin() + static_cast<std::ptrdiff_t>(at + n));
  }
  uint8_t adler[4];
  // The checksum covers the uncompressed bytes, filter bytes included, but not the block headers.
  // It is big-endian, unlike the block lengths.
  yk_put_be32(adler, adler32_update(1, raw.data(), raw.size()));
  z.insert(z.end(), adler, adler + 4);
  put_chunk(&out, "IDAT", z);
  put_chunk(&out, "IEND", {});
  // Signature, three chunks of 12 framing bytes each, their contents.
  if (out.size() != 8 + 3 * 12 + kIhdrSize + z.size()) return {};
  return out;
}

int zarvofp_write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
  return write_file(path, zarvofp_encode_png(width, height, pixels));
}
