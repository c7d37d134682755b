// Puts the platform's clock, random source, heap and console behind small functions. The timing
// functions share two values: the last good reading, which stands in when the clock fails, and the
// mark from which elapsed time is counted. A delay moves that mark too. Console lines and dump
// rows are formatted in fixed stack buffers, so their lengths matter when a format changes.
#define LOG_TAG "zarvotech:ta:util"
#include "yk_ta/solution/zoda/util.h"

#include <cstdio>
#include <cstring>

#include "base/codec.h"
#include "trusty/console.h"
#include "trusty/heap.h"
#include "trusty/hwrng.h"
#include "trusty/time.h"
#include "yk_ta/common/log.h"

namespace {
uint64_t g_mark_ms = 0;
uint64_t g_last_now_ms = 0;

// Drops the part below a millisecond: 1,999,999 ns reads as 1. On failure now receives the last
// good reading, 0 if there was none, and the false return lets the delay loop give up.
bool read_now_ms(uint64_t* now) {
  int64_t ns = 0;
  if (trusty::gettime(0, 0, &ns) < 0) {
    YK_LOGE("%s failed!", "yk_util_timestamp");
    *now = g_last_now_ms;
    return false;
  }
  g_last_now_ms = static_cast<uint64_t>(ns) / 1000000u;
  *now = g_last_now_ms;
  return true;
}
}  // namespace

uint64_t yk_util_timestamp(int flag) {
  uint64_t now = 0;
  read_now_ms(&now);
  if (flag == 0) {
    g_mark_ms = now;
    return now;
  }
  // The mark starts at 0, so before one is stored this is the whole clock reading.
  return now - g_mark_ms;
}

void yk_util_msleep(uint32_t ms) {
  uint64_t start = 0;
  if (!read_now_ms(&start)) return;  // without a clock the wait could never end
  g_mark_ms = start;
  const uint64_t target = start + ms;
  for (;;) {
    uint64_t now = 0;
    if (!read_now_ms(&now)) return;
    g_mark_ms = now;
    if (now >= target) return;
    // The hint takes nanoseconds, hence the scaling; the loop reads the clock again after it, so
    // an early return does no harm.
    trusty::spin_hint(static_cast<int64_t>(target * 1000000u));
  }
}

uint64_t yk_util_rand64() {
  uint8_t bytes[8] = {};
  if (trusty::hwrng_get(bytes, sizeof bytes) < 0) {
    YK_LOG_AT(g_log_level, YK_LOG_ERROR, "[%s:%s:%d]", yk_basename(__FILE__), __func__, __LINE__);
    return 0;
  }
  uint64_t v = yk_get_le64(bytes);
  std::memset(bytes, 0, sizeof bytes);
  return v;
}

void* yk_util_malloc(size_t size) { return trusty::heap_alloc(size); }

void yk_util_free(void* block) { trusty::heap_free(block); }

int yk_util_console_log(uint32_t level, const char* tag, const char* text) {
  // Indexed by level, 1 for V up to 5 for E; sizeof includes the ending zero, hence the - 1 below.
  static constexpr char kLetters[] = "-VDIWE";
  // Levels above 5 have no letter of their own; they print as '-'.
  const char letter = level < sizeof kLetters - 1 ? kLetters[level] : '-';
  char line[YK_LOG_TAG_SIZE + YK_LOG_TEXT_SIZE + 8];
  int n = std::snprintf(line, sizeof line, "%c %s: %s\n", letter, tag ? tag : "", text ? text : "");
  if (n < 0) return 0;
  // snprintf returns the length the full text would have had, so a cut line is clamped to the
  // bytes really stored; it then loses its newline.
  size_t len = static_cast<size_t>(n) < sizeof line ? static_cast<size_t>(n) : sizeof line - 1;
  trusty::console_write(line, len);
  return 0;
}

void yk_util_hexdump(const uint8_t* bytes, int length) {
  if (bytes == nullptr || length <= 0) return;
  const size_t total = static_cast<size_t>(length);
  bool elided = false;
  for (size_t off = 0; off < total; off += 8) {
    const size_t end = off + 8;
    const size_t after = end < total ? total - end : 0;
    // A row prints when it ends within the first 63 bytes or at most 64 bytes follow it. With 200
    // bytes, the rows at 0 to 48 print, one "...." stands for bytes 56 to 127, and printing
    // resumes at 128.
    if (!(end <= 63 || after <= 64)) {
      if (!elided) {
        yk_log_printf(YK_LOG_DEBUG, "zarvotech:util", "....");
        elided = true;
      }
      continue;
    }
    // A row takes 42 bytes with its ending zero, or 46 once the offset needs eight digits.
    char line[64];
    size_t pos = static_cast<size_t>(std::snprintf(line, sizeof line, "%04x  ", static_cast<unsigned>(off)));
    for (size_t i = 0; i < 8; ++i) {
      if (off + i < total) {
        pos += static_cast<size_t>(std::snprintf(line + pos, sizeof line - pos, "%02x ", bytes[off + i]));
      } else {
        // Blanks as wide as a hex byte keep the text column aligned in a short last row.
        pos += static_cast<size_t>(std::snprintf(line + pos, sizeof line - pos, "   "));
      }
    }
    pos += static_cast<size_t>(std::snprintf(line + pos, sizeof line - pos, " |"));
    for (size_t i = 0; i < 8; ++i) {
      char c = ' ';
      if (off + i < total) {
        const uint8_t b = bytes[off + i];
        c = (b >= 0x20 && b <= 0x7E && b != '%' && b != '\\') ? static_cast<char>(b) : '.';
      }
      line[pos++] = c;
    }
    line[pos++] = '|';
    line[pos] = '\0';
    yk_log_printf(YK_LOG_DEBUG, "zarvotech:util", "%s", line);
  }
}
