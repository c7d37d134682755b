// Host heap: malloc with a small header per block so tests can count live
// bytes and their peak, fail a chosen allocation and shift block addresses;
// small regions are reused after a free.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "trusty/heap.h"
#include "trusty_host/control.h"

namespace {
constexpr uint32_t kMagic = 0x48454150;  // "HEAP"

struct block_head {
  void* raw;
  size_t size;
  uint32_t magic;
};
// Raw bytes beyond the caller's: the header and the alignment and shift room.
constexpr size_t kRoom = sizeof(block_head) + 32;

struct heap_state {
  uint64_t fail_nth = 0;
  bool fail_all = false;
  unsigned nibble = 0;
  size_t live_blocks = 0;
  size_t live_bytes = 0;
  size_t peak_bytes = 0;
  uint64_t allocs = 0;
  trusty::host::heap_free_observer_fn observer = nullptr;
  void* observer_ctx = nullptr;
};
heap_state g_heap;

// Small raw regions are kept for reuse after a free, per size class: a match
// allocates and frees hundreds of small work arrays, and the system
// allocator's path for each is a large share of it. The counts, the failure
// injection and the observer above see every block as before; only where its
// bytes come from changes. Under AddressSanitizer every region goes back to
// the system at once, so that a use after free is still caught.
#if defined(__SANITIZE_ADDRESS__)
#define HEAP_KEEPS_REGIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define HEAP_KEEPS_REGIONS 0
#endif
#endif
#ifndef HEAP_KEEPS_REGIONS
#define HEAP_KEEPS_REGIONS 1
#endif

class region_pool {
 public:
  // A region of at least bytes, or nullptr.
  void* take(size_t bytes) {
    const size_t c = size_class(bytes);
    if (!HEAP_KEEPS_REGIONS || c == 0) return std::malloc(bytes);
    if (count_[c] > 0) {
      kept_bytes_ -= c * kGrain;
      return kept_[c][--count_[c]];
    }
    return std::malloc(c * kGrain);  // the whole class, so any request of it fits on reuse
  }
  // Returns a region that take(bytes) gave.
  void give(void* raw, size_t bytes) {
    const size_t c = size_class(bytes);
    if (!HEAP_KEEPS_REGIONS || c == 0 || count_[c] == kPerClass || kept_bytes_ + c * kGrain > kMaxKept) {
      std::free(raw);
      return;
    }
    kept_[c][count_[c]++] = raw;
    kept_bytes_ += c * kGrain;
  }

 private:
  static constexpr size_t kGrain = 64;
  static constexpr size_t kClasses = 128;  // regions up to 8 KiB
  static constexpr size_t kPerClass = 64;
  static constexpr size_t kMaxKept = size_t{1} << 20;
  // 1.. for a region the pool serves, 0 for one it leaves to the system.
  static size_t size_class(size_t bytes) {
    const size_t c = (bytes + kGrain - 1) / kGrain;
    return c < kClasses ? c : 0;
  }
  void* kept_[kClasses][kPerClass] = {};
  uint8_t count_[kClasses] = {};
  size_t kept_bytes_ = 0;
};
region_pool g_regions;
}  // namespace

namespace trusty {

void* heap_alloc(size_t size) {
  if (g_heap.fail_all) return nullptr;
  if (g_heap.fail_nth != 0) {
    if (--g_heap.fail_nth == 0) return nullptr;
  }
  if (size > SIZE_MAX - kRoom) return nullptr;
  auto* raw = static_cast<uint8_t*>(g_regions.take(size + kRoom));
  if (raw == nullptr) return nullptr;
  uintptr_t user = reinterpret_cast<uintptr_t>(raw) + sizeof(block_head);
  user = (user + 15u) & ~static_cast<uintptr_t>(15u);
  user += g_heap.nibble;
  // The header field by field: a whole-record copy went through the stack
  // and stalled every allocation (and free) on reading it back.
  auto* head = reinterpret_cast<uint8_t*>(user - sizeof(block_head));
  std::memcpy(head + offsetof(block_head, raw), &raw, sizeof raw);
  std::memcpy(head + offsetof(block_head, size), &size, sizeof size);
  std::memcpy(head + offsetof(block_head, magic), &kMagic, sizeof kMagic);
  ++g_heap.live_blocks;
  g_heap.live_bytes += size;
  if (g_heap.live_bytes > g_heap.peak_bytes) g_heap.peak_bytes = g_heap.live_bytes;
  ++g_heap.allocs;
  return reinterpret_cast<void*>(user);
}

void heap_free(void* block) {
  if (block == nullptr) return;
  // Field by field, as written.
  uint8_t* const head = static_cast<uint8_t*>(block) - sizeof(block_head);
  uint32_t magic = 0;
  std::memcpy(&magic, head + offsetof(block_head, magic), sizeof magic);
  if (magic != kMagic) std::abort();  // not ours, or freed twice
  size_t size = 0;
  void* raw = nullptr;
  std::memcpy(&size, head + offsetof(block_head, size), sizeof size);
  std::memcpy(&raw, head + offsetof(block_head, raw), sizeof raw);
  if (g_heap.observer != nullptr) g_heap.observer(block, size, g_heap.observer_ctx);
  const uint32_t dead = 0;
  std::memcpy(head + offsetof(block_head, magic), &dead, sizeof dead);
  --g_heap.live_blocks;
  g_heap.live_bytes -= size;
  g_regions.give(raw, size + kRoom);
}

}  // namespace trusty

namespace trusty::host {

void heap_fail_nth(uint64_t n) { g_heap.fail_nth = n; }
void heap_fail_all(bool on) { g_heap.fail_all = on; }
size_t heap_live_blocks() { return g_heap.live_blocks; }
size_t heap_live_bytes() { return g_heap.live_bytes; }
size_t heap_peak_bytes() { return g_heap.peak_bytes; }
void heap_reset_peak() { g_heap.peak_bytes = g_heap.live_bytes; }
uint64_t heap_alloc_count() { return g_heap.allocs; }
void heap_set_low_nibble(unsigned nibble) { g_heap.nibble = nibble & 15u; }
void heap_set_free_observer(heap_free_observer_fn fn, void* ctx) {
  g_heap.observer = fn;
  g_heap.observer_ctx = ctx;
}

}  // namespace trusty::host
