// Platform clock as the application sees it.
#pragma once
#include <cstdint>

namespace trusty {

// Reads clock clock_id (0: the monotonic clock) in nanoseconds into *time.
// Returns 0, or a negative code when the clock cannot be read (*time untouched).
int gettime(uint32_t clock_id, uint32_t flags, int64_t* time);

// Called by busy-wait loops on every turn while they wait for the clock to
// reach target_ns. On the device it does nothing; the host's virtual clock
// jumps to the target at once so tests never really wait, and on the host's
// real clock it sleeps until the target rather than spin.
void spin_hint(int64_t target_ns);

}  // namespace trusty
