// One request through yk_trustlet_message_cb in a heap block of exactly the
// request area (12 header bytes and the 976-byte data area), so that
// AddressSanitizer stops any read or write past the data area.
#pragma once
#include <cstring>
#include <vector>

#include "base/codec.h"
#include "yk_ta/solution/trustlet_trans.h"

struct exact_reply {
  int result;
  uint32_t dlen;
  std::vector<uint8_t> area;  // header and data area as the command left them
  const uint8_t* data() const { return area.data() + YK_TRANSFER_HEADER_SIZE; }
  std::vector<uint8_t> data(size_t n) const { return std::vector<uint8_t>(data(), data() + n); }
};

// data goes into the data area (its size is the dlen); the rest of the area
// holds fill, so a test can see which bytes the command wrote.
inline exact_reply dispatch_exact(uint32_t cmd, const std::vector<uint8_t>& data, uint8_t fill = 0xA5) {
  exact_reply r;
  r.area.assign(YK_REQUEST_AREA_SIZE, fill);
  yk_put_le32(r.area.data(), cmd);
  yk_put_le32(r.area.data() + 4, static_cast<uint32_t>(data.size()));
  yk_put_le32(r.area.data() + 8, 0);
  if (!data.empty()) std::memcpy(r.area.data() + YK_TRANSFER_HEADER_SIZE, data.data(), std::min(data.size(), YK_MAX_DATA_LEN));
  *g_builtin_buffer = {r.area.data(), r.area.data() + YK_TRANSFER_HEADER_SIZE,
                       static_cast<uint32_t>(YK_REQUEST_AREA_SIZE)};
  r.result = yk_trustlet_message_cb(r.area.data(), static_cast<uint32_t>(YK_REQUEST_AREA_SIZE));
  r.dlen = yk_get_le32(r.area.data() + 4);
  *g_builtin_buffer = {nullptr, nullptr, static_cast<uint32_t>(YK_REQUEST_AREA_SIZE)};
  return r;
}
