// Host payment bridge: records every request and answers as configured.
#pragma once
#include <cstdint>
#include <vector>

namespace trusty::host {

struct payment_request {
  uint32_t request;
  std::vector<uint8_t> record;  // the record's bytes as the application handed them over
};

// Every request since the last clear, in order.
const std::vector<payment_request>& payment_requests();
void payment_clear();

// The result the bridge gives for request (0 by default).
void payment_set_result(uint32_t request, int result);
// The u32 that request 2 writes back (0 by default).
void payment_set_read_value(uint32_t value);

// Clears the record, the results and the read-back value.
void payment_reset();

}  // namespace trusty::host
