// Build-machine tool for the classifier networks' weight files (built and
// run on the host, also for the cross build).
//
// A weight file, all integers little-endian:
//   0   4 bytes  magic "ZNWT"
//   4   u32      format version, 1
//   8   u32      net id: 1 net A, 2 net B, 3 net C, 4 net D, 5 the texture
//                classifier's MLP
//   12  u32      weight set (0 except net B's sets 0 and 1 and the MLP's 1..7)
//   16  u32      float count
//   20  32 bytes SHA-256 of the float bytes that follow
//   52  count little-endian IEEE float32 values, nothing after them
//
//   net_weights_tool embed SYMBOL COUNT_CONSTANT NET SET COUNT FILE|- OUT.cpp [HEADER]
//     checks FILE against the expected net, set and count and writes OUT.cpp
//     defining `const float* const SYMBOL` over the table; with "-" (no
//     trained table) SYMBOL is nullptr. OUT.cpp includes HEADER (default
//     SxNetModels.h), which declares SYMBOL and COUNT_CONSTANT. Exit 1,
//     nothing written, when the file is refused.
//   net_weights_tool pack NET SET RAW.f32 OUT
//     wraps a file of little-endian float32 values into a weight file.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/codec.h"
#include "base/sha256.h"

namespace {

constexpr uint8_t kMagic[4] = {'Z', 'N', 'W', 'T'};
constexpr uint32_t kVersion = 1;
constexpr size_t kHeadSize = 52;
constexpr size_t kDigestAt = 20;

int fail(const std::string& what) {
  std::fprintf(stderr, "net_weights_tool: %s\n", what.c_str());
  return 1;
}

bool read_file(const std::string& path, std::vector<uint8_t>* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out->insert(out->end(), buf, buf + n);
  const bool ok = std::ferror(f) == 0;
  std::fclose(f);
  return ok;
}

// Writes through a temporary file so a failed run leaves no half output.
bool write_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  if (std::fclose(f) != 0 || !ok) return false;
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

bool parse_u32(const char* s, uint32_t* v) {
  errno = 0;
  char* end = nullptr;
  const unsigned long long x = std::strtoull(s, &end, 10);
  if (errno != 0 || end == s || *end != '\0' || x > 0xFFFFFFFFull) return false;
  *v = static_cast<uint32_t>(x);
  return true;
}

std::string hex(const uint8_t* p, size_t n) {
  std::string s;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Checks a weight file's bytes; the floats on success, else *why.
bool check_file(const std::vector<uint8_t>& f, uint32_t net, uint32_t set, uint32_t count, std::vector<float>* out,
                std::string* why) {
  const auto refuse = [why](std::string text) {
    *why = std::move(text);
    return false;
  };
  if (f.size() < kHeadSize) return refuse("shorter than its head");
  if (std::memcmp(f.data(), kMagic, 4) != 0) return refuse("not a weight file (magic)");
  const uint32_t version = yk_get_le32(&f[4]), fnet = yk_get_le32(&f[8]), fset = yk_get_le32(&f[12]);
  const uint32_t fcount = yk_get_le32(&f[16]);
  if (version != kVersion) return refuse("format version " + std::to_string(version) + ", expected 1");
  if (fnet != net || fset != set)
    return refuse("holds net " + std::to_string(fnet) + " set " + std::to_string(fset) + ", expected net " +
                  std::to_string(net) + " set " + std::to_string(set));
  if (fcount != count)
    return refuse("holds " + std::to_string(fcount) + " floats, the net takes " + std::to_string(count));
  if (f.size() - kHeadSize != static_cast<uint64_t>(count) * 4)
    return refuse(std::to_string(f.size() - kHeadSize) + " payload bytes for " + std::to_string(count) + " floats");
  uint8_t digest[SHA256_DIGEST_SIZE];
  sha256(f.data() + kHeadSize, f.size() - kHeadSize, digest);
  if (std::memcmp(digest, &f[kDigestAt], SHA256_DIGEST_SIZE) != 0)
    return refuse("SHA-256 " + hex(digest, SHA256_DIGEST_SIZE) + " does not match the recorded " +
                  hex(&f[kDigestAt], SHA256_DIGEST_SIZE));
  out->resize(count);
  for (uint32_t i = 0; i < count; ++i) {
    (*out)[i] = yk_get_lef32(&f[kHeadSize + 4 * static_cast<size_t>(i)]);
    if (!std::isfinite((*out)[i])) return refuse("float " + std::to_string(i) + " is not finite");
  }
  return true;
}

int embed(char** a, const char* header) {
  const std::string symbol = a[0], countName = a[1], in = a[5], outPath = a[6];
  uint32_t net, set, count;
  if (!parse_u32(a[2], &net) || !parse_u32(a[3], &set) || !parse_u32(a[4], &count) || count == 0)
    return fail("bad net, set or count");
  std::string text = "// Generated by net_weights_tool: do not edit.\n#include \"" + std::string(header) + "\"\n\n";
  if (in == "-") {
    text += "// No trained table is present: the net is not available.\nconst float* const " + symbol + " = nullptr;\n";
    return write_file(outPath, text) ? 0 : fail("cannot write " + outPath);
  }
  std::vector<uint8_t> bytes;
  if (!read_file(in, &bytes)) return fail("cannot read " + in);
  std::vector<float> table;
  std::string why;
  if (!check_file(bytes, net, set, count, &table, &why)) return fail(in + ": " + why);
  text += "// From " + in.substr(in.find_last_of('/') + 1) + ", SHA-256 " + hex(&bytes[kDigestAt], 32) +
          ".\nnamespace {\nalignas(16) const float kTable[" + std::to_string(count) + "] = {\n";
  char lit[48];
  for (uint32_t i = 0; i < count; ++i) {
    // Hexadecimal literals carry every float exactly.
    std::snprintf(lit, sizeof lit, "%s%af,", i % 6 == 0 ? "    " : " ", static_cast<double>(table[i]));
    text += lit;
    if (i % 6 == 5 || i + 1 == count) text += "\n";
  }
  text += "};\nstatic_assert(sizeof kTable / sizeof kTable[0] == " + countName + ");\n}  // namespace\n\n";
  text += "const float* const " + symbol + " = kTable;\n";
  return write_file(outPath, text) ? 0 : fail("cannot write " + outPath);
}

int pack(char** a) {
  uint32_t net, set;
  if (!parse_u32(a[0], &net) || !parse_u32(a[1], &set)) return fail("bad net or set");
  std::vector<uint8_t> raw;
  if (!read_file(a[2], &raw)) return fail(std::string("cannot read ") + a[2]);
  if (raw.empty() || raw.size() % 4 != 0 || raw.size() / 4 > 0xFFFFFFFFu)
    return fail("the raw table is not a whole number of floats");
  std::vector<uint8_t> head(kHeadSize);
  std::memcpy(head.data(), kMagic, 4);
  yk_put_le32(&head[4], kVersion);
  yk_put_le32(&head[8], net);
  yk_put_le32(&head[12], set);
  yk_put_le32(&head[16], static_cast<uint32_t>(raw.size() / 4));
  sha256(raw.data(), raw.size(), &head[kDigestAt]);
  std::string out(head.begin(), head.end());
  out.append(raw.begin(), raw.end());
  return write_file(a[3], out) ? 0 : fail(std::string("cannot write ") + a[3]);
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 9 || argc == 10) && std::strcmp(argv[1], "embed") == 0)
    return embed(argv + 2, argc == 10 ? argv[9] : "SxNetModels.h");
  if (argc == 6 && std::strcmp(argv[1], "pack") == 0) return pack(argv + 2);
  return fail("usage: embed SYMBOL COUNT_CONSTANT NET SET COUNT FILE|- OUT.cpp [HEADER] | pack NET SET RAW.f32 OUT");
}
