// Host random numbers: getrandom, or fixed bytes for tests.
#include <sys/random.h>

#include <cerrno>

#include "trusty/hwrng.h"
#include "trusty_host/control.h"

namespace {
int g_fail_next = 0;
std::vector<uint8_t> g_fixed;
size_t g_fixed_pos = 0;
}  // namespace

namespace trusty {

int hwrng_get(uint8_t* buf, size_t len) {
  if (buf == nullptr) return -1;
  // Tested ahead of the fixed bytes, so an injected failure hits either source and uses up none of
  // them.
  if (g_fail_next > 0) {
    --g_fail_next;
    return -1;
  }
  if (!g_fixed.empty()) {
    for (size_t i = 0; i < len; ++i) {
      buf[i] = g_fixed[g_fixed_pos];
      // The position carries over between calls: with 1, 2, 3 fixed, two 2-byte requests give 1, 2
      // and then 3, 1.
      g_fixed_pos = (g_fixed_pos + 1) % g_fixed.size();
    }
    return 0;
  }
  size_t done = 0;
  while (done < len) {
    ssize_t n = getrandom(buf + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace trusty

namespace trusty::host {

void hwrng_fail_next(int n) { g_fail_next = n; }
void hwrng_set_fixed(const std::vector<uint8_t>& bytes) {
  g_fixed = bytes;
  // Without this restart, a shorter list could be read past its end.
  g_fixed_pos = 0;
}

}  // namespace trusty::host
