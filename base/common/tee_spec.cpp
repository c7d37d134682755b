// Stamps and recognises the fixed tag that opens a message envelope. Both functions touch only
// those 32 bytes, so the length word behind them is left to the caller.
#define LOG_TAG "zarvotech:common"
#include "base/common/tee_spec.h"

#include <cstring>

#include "base/util.h"
#include "yk_ta/common/log.h"

int set_zoda_message_magic(uint8_t* buffer, size_t length) {
  if (buffer == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  if (length < YK_ZODA_MAGIC_SIZE) {
    YK_LOGE_CODE(YK_TRANSPORT_FAILURE);
    return YK_TRANSPORT_FAILURE;
  }
  std::memcpy(buffer, YK_ZODA_MAGIC, YK_ZODA_MAGIC_SIZE);
  return 0;
}

int match_zoda_message_magic(const uint8_t* buffer, size_t length) {
  // Null or short input is an ordinary mismatch here and, unlike in the setter, is not logged.
  if (buffer == nullptr || length < YK_ZODA_MAGIC_SIZE) return 0;
  // Every byte counts, the padding too: a tag that only starts right is refused.
  for (size_t i = 0; i < YK_ZODA_MAGIC_SIZE; ++i) {
    if (buffer[i] != YK_ZODA_MAGIC[i]) return 0;
  }
  return 1;
}
