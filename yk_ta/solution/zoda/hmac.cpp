// Borrows the auth-token key from the keymaster client through a session that lasts for this one
// call. Once the session is open, a refusal only sets ret, so control still reaches the wipe, the
// release and the close.
#define LOG_TAG "zarvotech:ta:hmac"
#include "yk_ta/solution/zoda/hmac.h"

#include <cstring>

#include "trusty/heap.h"
#include "trusty/keymaster.h"
#include "yk_ta/common/log.h"

int yk_hmac_acquire_private_key(uint8_t* buffer, uint32_t room) {
  if (buffer == nullptr) {
    YK_LOGE("invalid pointer!");
    return -1;
  }
  const trusty::keymaster_session_t session = trusty::keymaster_open();
  if (session < 0) {
    YK_LOGE("failed keymaster_open!");
    return session;
  }
  uint8_t* key = nullptr;
  uint32_t length = 0;
  int ret = trusty::keymaster_get_auth_token_key(session, &key, &length);
  if (ret == 0) {
    if (key == nullptr || length == 0) {
      // An empty key would sign with all zeros: anyone could forge tokens.
      YK_LOGE("'%s'.", yk_strerror(YK_ERR_INTERNAL));
      ret = -1;
    } else if (length > room) {
      YK_LOGE("'%s'.", yk_strerror(YK_ERR_OVERFLOW));
      ret = YK_ERR_OVERFLOW;
    } else {
      std::memcpy(buffer, key, length);
    }
  }
  // Also covers a key block handed over with a failing result; the wipe must come before the free.
  if (key != nullptr) {
    yk_secure_wipe(key, length);
    trusty::heap_free(key);
  }
  trusty::keymaster_close(session);
  return ret;
}
