// Host-only controls of the platform stand-in: what tests and the host entry
// use to set the platform up. The application itself never includes this.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trusty::host {

// ---- clock ----
// Switches between the real monotonic clock and the virtual clock. The virtual
// clock stands still except when set, advanced, or when a busy wait asks for a
// later time (spin_hint), which it reaches at once. On the real clock
// spin_hint sleeps until that time.
void clock_use_virtual(bool on);
bool clock_is_virtual();
void clock_set_ns(int64_t ns);
void clock_advance_ns(int64_t ns);
// Number of successful gettime calls so far (tests count clock readings).
uint64_t clock_read_count();
// Number of spin_hint calls that slept on the real clock so far.
uint64_t clock_sleep_count();
// The next n gettime calls fail with -1.
void clock_fail_next(int n);
// Called whenever the virtual clock moves forward (the chip simulator's
// periodic engines hang here). One observer; nullptr removes it.
using clock_observer_fn = void (*)(int64_t now_ns, void* ctx);
void clock_set_observer(clock_observer_fn fn, void* ctx);

// ---- heap ----
// The nth allocation from now fails (1 = the next one); 0 disables.
void heap_fail_nth(uint64_t n);
// Every allocation from now fails while on.
void heap_fail_all(bool on);
// Live blocks and bytes handed out and not yet freed.
size_t heap_live_blocks();
size_t heap_live_bytes();
// Allocations made so far (successful ones).
uint64_t heap_alloc_count();
// Hands out blocks whose address has the given low nibble (0..15); used to
// test alignment code. 0 gives the natural 16-byte alignment.
void heap_set_low_nibble(unsigned nibble);
// Called with each block and its size just before the block is freed (tests
// check that secrets were wiped). One observer; nullptr removes it.
using heap_free_observer_fn = void (*)(const void* block, size_t size, void* ctx);
void heap_set_free_observer(heap_free_observer_fn fn, void* ctx);

// ---- hardware random numbers ----
// The next n requests fail with -1.
void hwrng_fail_next(int n);
// Serves the given bytes (cycled) instead of getrandom; empty restores it.
void hwrng_set_fixed(const std::vector<uint8_t>& bytes);

// ---- console ----
// While capturing, console text is appended to a buffer instead of stderr.
void console_capture_begin();
std::string console_capture_end();
// Discards console output entirely while on (quiet test runs).
void console_set_quiet(bool on);

// ---- device settings ----
}  // namespace trusty::host
#include "trusty/settings.h"
namespace trusty::host {
// Factory mode and the SPI controller (off and 0 by default).
void settings_set(const trusty::ta_settings& s);

// Resets every control above to its default (real clock, no failures, no
// capture), and the storage, keymaster and payment controls of their own
// headers. Live-block counters keep counting.
void reset();

}  // namespace trusty::host
