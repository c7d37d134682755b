// Platform utilities: millisecond clock with one stored mark, busy-wait delay,
// hardware random numbers, heap wrappers, the console sink and the hex dump.
#pragma once
#include <cstddef>
#include <cstdint>

// Milliseconds of the platform clock. flag 0 stores now as the mark and
// returns now; any other flag returns the time since the mark (mark kept).
// When the clock cannot be read, the last good reading stands in for now.
uint64_t yk_util_timestamp(int flag);

// Busy-waits until at least ms milliseconds have passed (it stores the mark
// on every turn, so a measurement begun before the delay restarts after it).
void yk_util_msleep(uint32_t ms);

// 8 bytes of the hardware random-number service as a little-endian u64; 0
// when the service fails (callers treat 0 as no random value).
uint64_t yk_util_rand64();

// Heap wrappers used by the application, the drivers and the library's
// allocator. A block or nullptr; free ignores nullptr.
void* yk_util_malloc(size_t size);
void yk_util_free(void* block);

// Prints "%c %s: %s\n" (level letter from "-VDIWE", tag, text). Returns 0.
int yk_util_console_log(uint32_t level, const char* tag, const char* text);

// Logs bytes in hex, 8 per line, as level-2 records under "zarvotech:util";
// the middle of a long dump is elided with one "...." record.
void yk_util_hexdump(const uint8_t* bytes, int length);
