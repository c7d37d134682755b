// The statistics block (408 bytes) that the client pushes and the core keeps
// up to date. The block keeps every byte; the named fields are decoded from it.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t YK_STATISTICS_SIZE = 408;
inline constexpr size_t YK_STATISTICS_SLOTS = 10;

struct yk_statistics_slot_t {
  uint32_t match_count;
  uint32_t untouched;        // carried, never written by the application
  uint64_t last_match_time;  // ms
};

struct yk_statistics_t {
  uint8_t bytes[YK_STATISTICS_SIZE];  // as pushed; bytes nobody names travel unchanged
  yk_statistics_slot_t slots[YK_STATISTICS_SLOTS];  // 0
  uint64_t enroll_step_ms;      // 160
  uint64_t template_save_ms;    // 208
  uint64_t template_update_ms;  // 256
  uint64_t identify_ok_ms;      // 304
  uint64_t identify_fail_ms;    // 352
  uint32_t total_matches;       // 400
  uint32_t failed_identifies;   // 404
};

// Null until the client's first push; readers skip the statistics while null.
extern yk_statistics_t* g_statistics;

void yk_statistics_decode(const uint8_t* block, yk_statistics_t* stats);
void yk_statistics_encode(const yk_statistics_t* stats, uint8_t* block);

// Takes the client's 408-byte block. 0, or -200 for null.
int yk_statistics_sync(const uint8_t* block);

// Test support: the pointer back to null and the block cleared.
void yk_statistics_reset_for_test();
