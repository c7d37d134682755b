// Host clock: the monotonic clock, or a virtual clock for tests.
#include <cerrno>
#include <ctime>

#include "trusty/time.h"
#include "trusty_host/control.h"

namespace {
struct clock_state {
  bool virtual_on = false;
  int64_t virtual_ns = 0;
  uint64_t reads = 0;
  uint64_t sleeps = 0;
  int fail_next = 0;
  trusty::host::clock_observer_fn observer = nullptr;
  void* observer_ctx = nullptr;
};
clock_state g_clock;

void move_to(int64_t ns) {
  if (ns <= g_clock.virtual_ns) return;
  g_clock.virtual_ns = ns;
  if (g_clock.observer) g_clock.observer(ns, g_clock.observer_ctx);
}
}  // namespace

namespace trusty {

int gettime(uint32_t clock_id, uint32_t flags, int64_t* time) {
  (void)flags;
  if (time == nullptr || clock_id != 0) return -1;
  if (g_clock.fail_next > 0) {
    --g_clock.fail_next;
    return -1;
  }
  if (g_clock.virtual_on) {
    *time = g_clock.virtual_ns;
  } else {
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return -1;
    *time = static_cast<int64_t>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
  }
  ++g_clock.reads;
  return 0;
}

void spin_hint(int64_t target_ns) {
  if (g_clock.virtual_on) {
    move_to(target_ns);
    return;
  }
  // The device spins on its clock; on a shared host that burns a core for
  // every millisecond a driver waits, so the host sleeps to the target
  // instead. The waiting loop reads the clock again either way.
  if (target_ns <= 0) return;
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(target_ns / 1000000000LL);
  ts.tv_nsec = static_cast<long>(target_ns % 1000000000LL);
  int rc;
  do {
    rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
  } while (rc == EINTR);
  if (rc == 0) ++g_clock.sleeps;
}

}  // namespace trusty

namespace trusty::host {

void clock_use_virtual(bool on) { g_clock.virtual_on = on; }
bool clock_is_virtual() { return g_clock.virtual_on; }
void clock_set_ns(int64_t ns) {
  if (ns < g_clock.virtual_ns) {
    g_clock.virtual_ns = ns;  // going back is only for test set-up; no observer call
    return;
  }
  move_to(ns);
}
void clock_advance_ns(int64_t ns) { move_to(g_clock.virtual_ns + ns); }
uint64_t clock_read_count() { return g_clock.reads; }
uint64_t clock_sleep_count() { return g_clock.sleeps; }
void clock_fail_next(int n) { g_clock.fail_next = n; }
void clock_set_observer(clock_observer_fn fn, void* ctx) {
  g_clock.observer = fn;
  g_clock.observer_ctx = ctx;
}

}  // namespace trusty::host
