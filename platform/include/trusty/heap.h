// The application heap (the manifest asks for 7 MiB on the device).
#pragma once
#include <cstddef>

namespace trusty {

// A block of size bytes, or nullptr. The caller owns it until heap_free.
void* heap_alloc(size_t size);
// Releases a block of heap_alloc; nullptr is ignored.
void heap_free(void* block);

}  // namespace trusty
