// Host heap: malloc with a small header per block so tests can count live
// bytes, fail a chosen allocation and shift block addresses.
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

struct heap_state {
  uint64_t fail_nth = 0;
  bool fail_all = false;
  unsigned nibble = 0;
  size_t live_blocks = 0;
  size_t live_bytes = 0;
  uint64_t allocs = 0;
  trusty::host::heap_free_observer_fn observer = nullptr;
  void* observer_ctx = nullptr;
};
heap_state g_heap;
}  // namespace

namespace trusty {

void* heap_alloc(size_t size) {
  if (g_heap.fail_all) return nullptr;
  if (g_heap.fail_nth != 0) {
    if (--g_heap.fail_nth == 0) return nullptr;
  }
  constexpr size_t room = sizeof(block_head) + 32;
  if (size > SIZE_MAX - room) return nullptr;
  auto* raw = static_cast<uint8_t*>(std::malloc(size + room));
  if (raw == nullptr) return nullptr;
  uintptr_t user = reinterpret_cast<uintptr_t>(raw) + sizeof(block_head);
  user = (user + 15u) & ~static_cast<uintptr_t>(15u);
  user += g_heap.nibble;
  block_head head{raw, size, kMagic};
  std::memcpy(reinterpret_cast<void*>(user - sizeof head), &head, sizeof head);
  ++g_heap.live_blocks;
  g_heap.live_bytes += size;
  ++g_heap.allocs;
  return reinterpret_cast<void*>(user);
}

void heap_free(void* block) {
  if (block == nullptr) return;
  block_head head;
  std::memcpy(&head, static_cast<uint8_t*>(block) - sizeof head, sizeof head);
  if (head.magic != kMagic) std::abort();  // not ours, or freed twice
  if (g_heap.observer != nullptr) g_heap.observer(block, head.size, g_heap.observer_ctx);
  const uint32_t dead = 0;
  std::memcpy(static_cast<uint8_t*>(block) - sizeof head + offsetof(block_head, magic), &dead, sizeof dead);
  --g_heap.live_blocks;
  g_heap.live_bytes -= head.size;
  std::free(head.raw);
}

}  // namespace trusty

namespace trusty::host {

void heap_fail_nth(uint64_t n) { g_heap.fail_nth = n; }
void heap_fail_all(bool on) { g_heap.fail_all = on; }
size_t heap_live_blocks() { return g_heap.live_blocks; }
size_t heap_live_bytes() { return g_heap.live_bytes; }
uint64_t heap_alloc_count() { return g_heap.allocs; }
void heap_set_low_nibble(unsigned nibble) { g_heap.nibble = nibble & 15u; }
void heap_set_free_observer(heap_free_observer_fn fn, void* ctx) {
  g_heap.observer = fn;
  g_heap.observer_ctx = ctx;
}

}  // namespace trusty::host
