// Host console: stderr, or a capture buffer for tests.
#include <unistd.h>

#include "trusty/console.h"
#include "trusty_host/control.h"
#include "trusty_host/ipc_host.h"
#include "trusty_host/keymaster.h"
#include "trusty_host/payment.h"
#include "trusty_host/spi_bus.h"
#include "trusty_host/storage.h"

namespace {
bool g_capturing = false;
bool g_quiet = false;
std::string g_captured;
}  // namespace

namespace trusty {

int console_write(const char* text, size_t len) {
  if (text == nullptr) return 0;
  // Capture is tested before quiet, so a test run that silenced the console can still collect its
  // text.
  if (g_capturing) {
    g_captured.append(text, len);
    return 0;
  }
  if (g_quiet) return 0;
  // write may take only part of the text, so the loop moves on by what was accepted; on an error
  // the remainder is dropped and the caller still gets 0.
  while (len > 0) {
    ssize_t n = ::write(2, text, len);
    if (n <= 0) break;
    text += n;
    len -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace trusty

namespace trusty::host {

void console_capture_begin() {
  g_capturing = true;
  g_captured.clear();
}
std::string console_capture_end() {
  g_capturing = false;
  std::string out;
  out.swap(g_captured);
  return out;
}
void console_set_quiet(bool on) { g_quiet = on; }

void reset() {
  clock_use_virtual(false);
  // Also sets the stopped virtual clock, so a later switch to it starts from 0.
  clock_set_ns(0);
  clock_fail_next(0);
  clock_set_observer(nullptr, nullptr);
  heap_fail_nth(0);
  heap_fail_all(false);
  heap_set_low_nibble(0);
  heap_set_free_observer(nullptr, nullptr);
  hwrng_fail_next(0);
  hwrng_set_fixed({});
  settings_set({false, 0});
  spi_set_bus(nullptr);
  storage_reset();
  keymaster_reset();
  payment_reset();
  ipc_reset();
  // Capture ends last, so text logged by the resets above during a capture is discarded with the
  // buffer.
  g_capturing = false;
  g_captured.clear();
}

}  // namespace trusty::host
