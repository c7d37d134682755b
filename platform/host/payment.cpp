// Host payment bridge: a recorder that answers as configured.
#include <cstdint>
#include <map>

#include "trusty/payment.h"
#include "trusty_host/payment.h"

namespace {
struct payment_state {
  std::vector<trusty::host::payment_request> requests;
  std::map<uint32_t, int> results;
  uint32_t read_value = 0;
};
payment_state g_pay;
}  // namespace

namespace trusty::host {

// The bridge side of descriptor 7's payment requests. Unknown requests and a
// missing record fail with -1 and are not recorded.
int payment_bridge_ioctl(uint32_t request, void* arg) {
  const size_t size = trusty::fp_pay_record_size(request);
  if (size == 0 || arg == nullptr) return -1;
  auto* bytes = static_cast<uint8_t*>(arg);
  g_pay.requests.push_back({request, std::vector<uint8_t>(bytes, bytes + size)});
  auto it = g_pay.results.find(request);
  const int result = it == g_pay.results.end() ? 0 : it->second;
  if (result == 0 && request == trusty::FP_IOCTL_PAY_READ_BACK) {
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<uint8_t>(g_pay.read_value >> (8 * i));
  }
  return result;
}

const std::vector<payment_request>& payment_requests() { return g_pay.requests; }
void payment_clear() { g_pay.requests.clear(); }
void payment_set_result(uint32_t request, int result) { g_pay.results[request] = result; }
void payment_set_read_value(uint32_t value) { g_pay.read_value = value; }

void payment_reset() { g_pay = {}; }

}  // namespace trusty::host
