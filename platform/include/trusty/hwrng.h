// Hardware random-number service ("com.android.trusty.hwrng").
#pragma once
#include <cstddef>
#include <cstdint>

namespace trusty {

// Fills len bytes of buf with random bytes. Returns 0, or a negative code
// (buf contents then undefined).
int hwrng_get(uint8_t* buf, size_t len);

}  // namespace trusty
