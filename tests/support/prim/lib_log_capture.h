// Captures the algorithm library's log records in both of its log modes.
// Mode 1 records are taken from the application logger's client stream (so
// level and tag are checked too), mode 2 records from a g_logFunc that
// formats them.
#pragma once
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "SxLog.h"
#include "support/log_stream.h"
#include "trusty_host/control.h"
#include "yk_ta/common/log.h"

namespace primkit {

struct lib_record {
  int via;           // 1 through yk_log_printf, 2 through g_logFunc
  uint32_t level;    // via 1 only (0 otherwise)
  std::string tag;   // via 1 only
  std::string text;  // the formatted text
};

// While alive: g_logMode = mode and g_lib_log_level = lib_level; the
// application's own threshold is opened wide so that whatever the library
// passes to the logger is kept. Both sinks are always installed (g_logFunc
// only when with_func), so a test sees a record that went the wrong way.
// Everything is put back on destruction. One capture at a time.
class lib_log_capture {
 public:
  explicit lib_log_capture(uint8_t mode, int lib_level = 1, bool with_func = true)
      : saved_mode_(g_logMode), saved_func_(g_logFunc), saved_lib_(g_lib_log_level), saved_app_(g_log_level) {
    active() = this;
    buffer_.assign(64 * 1024, 0);
    yk_log_reset_for_test();
    yk_log_init(buffer_.data(), buffer_.size());
    trusty::host::console_set_quiet(true);
    g_log_level = 1;
    g_lib_log_level = lib_level;
    g_logMode = mode;
    g_logFunc = with_func ? &sink : nullptr;
  }
  ~lib_log_capture() {
    g_logMode = saved_mode_;
    g_logFunc = saved_func_;
    g_lib_log_level = saved_lib_;
    g_log_level = saved_app_;
    yk_log_reset_for_test();
    trusty::host::console_set_quiet(false);
    active() = nullptr;
  }
  lib_log_capture(const lib_log_capture&) = delete;
  lib_log_capture& operator=(const lib_log_capture&) = delete;

  // Every record since the last call, in order of arrival per sink (logger
  // records first).
  std::vector<lib_record> records() {
    std::vector<lib_record> out;
    std::vector<uint8_t> stream(buffer_.size() + 1);
    const int n = yk_logcat(stream.data(), stream.size());
    std::vector<log_entry> entries;
    if (n > 0 && parse_log_stream(stream.data(), static_cast<size_t>(n), &entries)) {
      for (const auto& e : entries) out.push_back({1, e.level, e.tag, e.text});
    }
    for (auto& t : func_texts_) out.push_back({2, 0, "", t});
    func_texts_.clear();
    return out;
  }
  // Just the texts of records().
  std::vector<std::string> texts() {
    std::vector<std::string> out;
    for (auto& r : records()) out.push_back(r.text);
    return out;
  }

 private:
  static lib_log_capture*& active() {
    static lib_log_capture* current = nullptr;
    return current;
  }
  static void sink(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (active() != nullptr) active()->func_texts_.emplace_back(text);
  }

  uint8_t saved_mode_;
  zarvo_log_func_t saved_func_;
  int saved_lib_;
  int saved_app_;
  std::vector<uint8_t> buffer_;
  std::vector<std::string> func_texts_;
};

}  // namespace primkit

namespace primkit {

// The parts of a mode-1 error record "error at F(S:L): M".
struct error_form {
  std::string func;
  std::string source;
  int line = 0;
  std::string message;
};

// Splits an error record's text; false when it is not of that form.
inline bool parse_error_record(const std::string& text, error_form* out) {
  const std::string head = "error at ";
  if (text.compare(0, head.size(), head) != 0) return false;
  const size_t open = text.find('(', head.size());
  const size_t colon = open == std::string::npos ? open : text.find(':', open);
  const size_t close = colon == std::string::npos ? colon : text.find("): ", colon);
  if (close == std::string::npos) return false;
  out->func = text.substr(head.size(), open - head.size());
  out->source = text.substr(open + 1, colon - open - 1);
  const std::string line = text.substr(colon + 1, close - colon - 1);
  if (line.empty() || line.find_first_not_of("0123456789") != std::string::npos) return false;
  out->line = std::stoi(line);
  out->message = text.substr(close + 3);
  return true;
}

}  // namespace primkit
