// Platform control calls. Descriptor 7 is the fingerprint device: request 0 is
// one SPI transfer (arg: trusty::spi_transfer), requests 1, 2, 3, 5 and 7 are
// the fingerprint-payment bridge.
#pragma once
#include <cstdint>

namespace trusty {

inline constexpr uint32_t FP_IOCTL_FD = 7;
inline constexpr uint32_t FP_IOCTL_SPI_TRANSFER = 0;

// Returns the driver's result: 0 on success, a negative code on failure.
int ioctl(uint32_t fd, uint32_t request, void* arg);

}  // namespace trusty
