// Collects a test's client log records: the logger writes into a large
// buffer, and the records are read back whenever the test asks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "support/log_stream.h"
#include "yk_ta/common/log.h"

class log_capture {
 public:
  log_capture() : buffer_(256 * 1024) { yk_log_init(buffer_.data(), buffer_.size()); }

  // Every record since the capture began.
  const std::vector<log_entry>& entries() {
    std::vector<uint8_t> out(buffer_.size() + 1);
    const int n = yk_logcat(out.data(), out.size());
    if (n > 0) parse_log_stream(out.data(), static_cast<size_t>(n), &entries_);
    return entries_;
  }
  // Records whose text contains part.
  size_t count(const std::string& part) {
    size_t c = 0;
    for (const log_entry& e : entries()) {
      if (e.text.find(part) != std::string::npos) ++c;
    }
    return c;
  }
  bool has(const std::string& part) { return count(part) != 0; }

 private:
  std::vector<uint8_t> buffer_;
  std::vector<log_entry> entries_;
};
