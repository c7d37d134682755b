// The auth-token key of the platform's keymaster service, fetched anew for
// every signature and held only in the caller's buffer.
#pragma once
#include <cstdint>

// Opens the keymaster client, copies the auth-token key into buffer (room
// bytes; the bytes behind a shorter key are left as they are), wipes and
// releases the client's copy and closes the client. 0; -1 for a null buffer
// or an empty key; -202 for a key longer than room (nothing copied); the
// client's negative code when the open or the key request fails.
// The caller wipes buffer after use.
int yk_hmac_acquire_private_key(uint8_t* buffer, uint32_t room);
