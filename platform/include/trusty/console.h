// The console (the kernel's write call on the debug console).
#pragma once
#include <cstddef>

namespace trusty {

// Writes len bytes of text to the console. Returns 0.
int console_write(const char* text, size_t len);

}  // namespace trusty
