// Splits a client log stream ('!', u32 level, 32-byte tag, text, NUL) into records.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/codec.h"

struct log_entry {
  uint32_t level;
  std::string tag;
  std::string text;
};

// Returns false when the stream is malformed.
inline bool parse_log_stream(const uint8_t* p, size_t n, std::vector<log_entry>* out) {
  size_t pos = 0;
  while (pos < n) {
    if (p[pos] != '!' || n - pos < 1 + 4 + 32 + 1) return false;
    log_entry e;
    e.level = yk_get_le32(p + pos + 1);
    e.tag.assign(reinterpret_cast<const char*>(p + pos + 5), strnlen(reinterpret_cast<const char*>(p + pos + 5), 32));
    size_t t = pos + 37;
    size_t end = t;
    while (end < n && p[end] != 0) ++end;
    if (end >= n) return false;
    e.text.assign(reinterpret_cast<const char*>(p + t), end - t);
    out->push_back(e);
    pos = end + 1;
  }
  return true;
}
