// Keymaster client: the one service call the application needs, the
// auth-token key that signs and checks hardware authentication tokens.
#pragma once
#include <cstdint>

namespace trusty {

inline constexpr const char KEYMASTER_SECURE_PORT[] = "com.android.trusty.keymaster.secure";

using keymaster_session_t = int32_t;  // >= 0 when open

// Opens a session on KEYMASTER_SECURE_PORT. A handle >= 0, or a negative code.
keymaster_session_t keymaster_open();

// Closes a session; an unknown handle is ignored.
void keymaster_close(keymaster_session_t session);

// Hands over the auth-token key: *key receives a block of the platform heap
// (trusty::heap_alloc) holding *length key bytes. The caller owns the block:
// it copies the key, wipes the block and releases it with trusty::heap_free.
// 0, or a negative code with *key null and *length 0.
int keymaster_get_auth_token_key(keymaster_session_t session, uint8_t** key, uint32_t* length);

}  // namespace trusty
