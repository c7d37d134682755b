// Result codes of the application and their texts.
#pragma once
#include <cstddef>
#include <cstdint>

// 0 or a negative code; the transport's own failure is the positive code 1.
enum yk_result_t : int {
  YK_SUCCESS = 0,
  YK_ERR_INTERNAL = -1,          // "Internal error"
  YK_ERR_NO_ENTRY = -2,          // "No such file or directory"
  YK_ERR_INTERRUPTED = -4,       // "Interrupted"
  YK_ERR_IO = -5,                // "I/O error"
  YK_ERR_AGAIN = -11,            // "Try again"
  YK_ERR_NO_MEMORY = -12,        // "Out of memory"
  YK_ERR_BUSY = -16,             // "Resource busy / Timeout"
  YK_ERR_BAD_PARAMS = -200,      // "Bad parameter(s)"
  YK_ERR_NULL_POINTER = -201,    // "Null pointer"
  YK_ERR_OVERFLOW = -202,        // "Buffer overflow"
  YK_ERR_BAD_PROTOCOL = -203,    // "Bad protocol"
  YK_ERR_WRONG_DIMENSION = -204, // "Wrong sensor dimension"
  YK_ERR_NO_DEVICE = -205,       // "Device not found"
  YK_ERR_DEAD_DEVICE = -206,     // "Device is dead"
  YK_ERR_LIMIT = -207,           // "Up to the limit"
  YK_ERR_TEMPLATE_IN_REE = -208, // "Template store in REE"
  YK_ERR_UNTRUSTED = -209,       // "Untrusted enrollment"
  YK_TRANSPORT_FAILURE = 1,      // "1"
};

// The text of a result code. Codes without a text are formatted with "%d" into
// one static 32-byte buffer, which the next such call overwrites.
const char* yk_strerror(int code);

// The base name of a source path ("a/b/c.cpp" -> "c.cpp"), for log records.
constexpr const char* yk_basename(const char* path) {
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p) {
    if (*p == '/') base = p + 1;
  }
  return base;
}

// Compares n bytes of a and b in time that depends only on n (no early exit),
// so a MAC check does not tell how many leading bytes were right. Returns 0
// when equal, non-zero otherwise (also when a or b is null and n is not 0).
int yk_secure_compare(const void* a, const void* b, size_t n);

// Overwrites n bytes at p with zeros through a volatile pointer, so the store
// is not dropped as dead before the memory is released. p may be null.
void yk_secure_wipe(void* p, size_t n);

// A fixed-size secret (key, MAC, pad state) that wipes itself when it goes
// out of scope, on every path. Not copyable.
template <size_t N>
struct yk_secret {
  uint8_t bytes[N] = {};
  yk_secret() = default;
  yk_secret(const yk_secret&) = delete;
  yk_secret& operator=(const yk_secret&) = delete;
  ~yk_secret() { yk_secure_wipe(bytes, N); }
  static constexpr size_t size() { return N; }
  uint8_t* data() { return bytes; }
  const uint8_t* data() const { return bytes; }
};
