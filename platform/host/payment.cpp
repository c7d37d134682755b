// Host payment bridge.
#include <cstdint>

namespace trusty::host {

int payment_bridge_ioctl(uint32_t request, void* arg) {
  (void)request;
  (void)arg;
  return -1;
}

}  // namespace trusty::host
