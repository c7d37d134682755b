/*
 * Maps result codes to text and supplies the two byte loops that secrets need, comparing and
 * zeroing; both go through volatile pointers, so the compiler has to carry out each access.
 */
#include "base/util.h"

#include <cstdio>

const char* yk_strerror(int code) {
  switch (code) {
    case 0: return "Success";
    case -1: return "Internal error";
    case -2: return "No such file or directory";
    case -4: return "Interrupted";
    case -5: return "I/O error";
    case -11: return "Try again";
    case -12: return "Out of memory";
    case -16: return "Resource busy / Timeout";
    case -200: return "Bad parameter(s)";
    case -201: return "Null pointer";
    case -202: return "Buffer overflow";
    case -203: return "Bad protocol";
    case -204: return "Wrong sensor dimension";
    case -205: return "Device not found";
    case -206: return "Device is dead";
    case -207: return "Up to the limit";
    case -208: return "Template store in REE";
    case -209: return "Untrusted enrollment";
    default: break;
  }
  // Large enough for any int: the longest, -2147483648, takes 11 characters and the terminator.
  static char text[32];
  std::snprintf(text, sizeof text, "%d", code);
  return text;
}

int yk_secure_compare(const void* a, const void* b, size_t n) {
  // Tested before the pointers, so two null pointers with n 0 compare equal.
  if (n == 0) return 0;
  if (a == nullptr || b == nullptr) return -1;
  const volatile uint8_t* pa = static_cast<const volatile uint8_t*>(a);
  const volatile uint8_t* pb = static_cast<const volatile uint8_t*>(b);
  uint8_t diff = 0;
  // Differing bits pile up in diff: 0x12 against 0x13 leaves 1, and later equal bytes cannot clear
  // it.
  for (size_t i = 0; i < n; ++i) diff = static_cast<uint8_t>(diff | (pa[i] ^ pb[i]));
  return diff;
}

void yk_secure_wipe(void* p, size_t n) {
  if (p == nullptr) return;
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) q[i] = 0;
}
