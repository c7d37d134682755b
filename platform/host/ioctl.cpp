// Host control calls: descriptor 7 carries the SPI controller (request 0)
// and the payment bridge (requests 1, 2, 3, 5, 7).
#include "trusty/ioctl.h"
#include "trusty/spi.h"
#include "trusty_host/control.h"

namespace trusty::host {
int spi_controller_transfer(const trusty::spi_transfer* t);
int payment_bridge_ioctl(uint32_t request, void* arg);
}  // namespace trusty::host

namespace trusty {

int ioctl(uint32_t fd, uint32_t request, void* arg) {
  if (fd != FP_IOCTL_FD) return -1;
  if (request == FP_IOCTL_SPI_TRANSFER) return host::spi_controller_transfer(static_cast<const spi_transfer*>(arg));
  return host::payment_bridge_ioctl(request, arg);
}

}  // namespace trusty
