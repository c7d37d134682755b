#define LOG_TAG "zarvotech:ta:hmac"
#include "yk_ta/algorithm/hmac.h"

#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/hmac.h"

namespace {
// The key lives only in this scope-bound buffer, wiped on every path.
int fetch_key(yk_secret<HW_AUTH_TOKEN_KEY_SIZE>* key) {
  const int ret = yk_hmac_acquire_private_key(key->data(), static_cast<uint32_t>(key->size()));
  if (ret != 0) YK_LOGE_CODE(ret);
  return ret;
}
}  // namespace

int yk_hmac_digest(hw_auth_token_t* token) {
  if (token == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  yk_secret<HW_AUTH_TOKEN_KEY_SIZE> key;
  int ret = fetch_key(&key);
  if (ret != 0) return ret;
  // Neither the key nor the MAC bytes are ever logged.
  YK_LOGD("hat buffer to be digested: ");
  ret = hw_auth_token_sign(token, key.data(), key.size());
  YK_LOGD("hmac_sha256(..) output: ");
  return ret;
}

int yk_hmac_verify(const hw_auth_token_t* token) {
  if (token == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  yk_secret<HW_AUTH_TOKEN_KEY_SIZE> key;
  const int ret = fetch_key(&key);
  if (ret != 0) return ret;
  return hw_auth_token_verify(token, key.data(), key.size());
}
