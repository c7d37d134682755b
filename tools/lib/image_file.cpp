// PGM and PNG files of 8-bit grey images.
#include "tools/lib/image_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "base/codec.h"

namespace {

constexpr int kMaxSide = 4096;
constexpr size_t kStoredBlockMax = 65535;

bool sizes_ok(int width, int height, size_t pixels) {
  return width > 0 && height > 0 && width <= kMaxSide && height <= kMaxSide &&
         pixels == static_cast<size_t>(width) * static_cast<size_t>(height);
}

uint32_t crc32_of(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  for (size_t i = 0; i < n; ++i) {
    crc ^= p[i];
    for (int b = 0; b < 8; ++b) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

uint32_t adler32_of(const std::vector<uint8_t>& v) {
  uint32_t a = 1, b = 0;
  for (uint8_t x : v) {
    a = (a + x) % 65521;
    b = (b + a) % 65521;
  }
  return (b << 16) | a;
}

void put_be32(std::vector<uint8_t>* out, uint32_t v) {
  uint8_t b[4];
  yk_put_be32(b, v);
  out->insert(out->end(), b, b + 4);
}

void chunk(std::vector<uint8_t>* png, const char type[4], const std::vector<uint8_t>& data) {
  put_be32(png, static_cast<uint32_t>(data.size()));
  const size_t start = png->size();
  png->insert(png->end(), type, type + 4);
  png->insert(png->end(), data.begin(), data.end());
  put_be32(png, crc32_of(png->data() + start, png->size() - start));
}

// Skips blanks and comment lines of a PGM head; reads one decimal number.
bool pgm_number(const std::vector<uint8_t>& f, size_t* pos, int* out) {
  while (*pos < f.size()) {
    const uint8_t c = f[*pos];
    if (c == '#') {
      while (*pos < f.size() && f[*pos] != '\n') ++*pos;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      ++*pos;
    } else {
      break;
    }
  }
  long v = 0;
  size_t digits = 0;
  while (*pos < f.size() && f[*pos] >= '0' && f[*pos] <= '9' && digits < 6) {
    v = v * 10 + (f[*pos] - '0');
    ++*pos;
    ++digits;
  }
  if (digits == 0) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int zarvofp_write_pgm(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
  if (!sizes_ok(width, height, pixels.size())) return -1;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return -1;
  out << "P5\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(pixels.data()), static_cast<std::streamsize>(pixels.size()));
  return out.good() ? 0 : -1;
}

int zarvofp_read_pgm(const std::string& path, int* width, int* height, std::vector<uint8_t>* pixels) {
  if (width == nullptr || height == nullptr || pixels == nullptr) return -1;
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  const std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (f.size() < 2 || f[0] != 'P' || f[1] != '5') return -1;
  size_t pos = 2;
  int w = 0, h = 0, maxval = 0;
  if (!pgm_number(f, &pos, &w) || !pgm_number(f, &pos, &h) || !pgm_number(f, &pos, &maxval)) return -1;
  if (maxval != 255 || w <= 0 || h <= 0 || w > kMaxSide || h > kMaxSide || pos >= f.size()) return -1;
  ++pos;  // the one blank after maxval
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  if (f.size() - pos < n) return -1;
  pixels->assign(f.begin() + static_cast<std::ptrdiff_t>(pos), f.begin() + static_cast<std::ptrdiff_t>(pos + n));
  *width = w;
  *height = h;
  return 0;
}

std::vector<uint8_t> zarvofp_encode_png(int width, int height, const std::vector<uint8_t>& pixels) {
  if (!sizes_ok(width, height, pixels.size())) return {};
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  std::vector<uint8_t> png(kSignature, kSignature + 8);

  std::vector<uint8_t> ihdr;
  put_be32(&ihdr, static_cast<uint32_t>(width));
  put_be32(&ihdr, static_cast<uint32_t>(height));
  ihdr.insert(ihdr.end(), {8, 0, 0, 0, 0});  // 8-bit grey, deflate, filter 0, no interlace
  chunk(&png, "IHDR", ihdr);

  // Scanlines, each behind filter byte 0.
  std::vector<uint8_t> raw;
  raw.reserve(pixels.size() + static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw.push_back(0);
    raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y) * width,
               pixels.begin() + static_cast<std::ptrdiff_t>(y + 1) * width);
  }
  // A zlib stream of stored blocks.
  std::vector<uint8_t> z = {0x78, 0x01};
  for (size_t off = 0; off < raw.size() || off == 0; off += kStoredBlockMax) {
    const size_t n = std::min(kStoredBlockMax, raw.size() - off);
    const bool last = off + n >= raw.size();
    z.push_back(last ? 1 : 0);
    z.push_back(static_cast<uint8_t>(n & 0xFF));
    z.push_back(static_cast<uint8_t>(n >> 8));
    z.push_back(static_cast<uint8_t>(~n & 0xFF));
    z.push_back(static_cast<uint8_t>((~n >> 8) & 0xFF));
    z.insert(z.end(), raw.begin() + static_cast<std::ptrdiff_t>(off), raw.begin() + static_cast<std::ptrdiff_t>(off + n));
    if (last) break;
  }
  put_be32(&z, adler32_of(raw));
  chunk(&png, "IDAT", z);
  chunk(&png, "IEND", {});
  return png;
}

int zarvofp_write_png(const std::string& path, int width, int height, const std::vector<uint8_t>& pixels) {
  const std::vector<uint8_t> png = zarvofp_encode_png(width, height, pixels);
  if (png.empty()) return -1;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return -1;
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  return out.good() ? 0 : -1;
}
