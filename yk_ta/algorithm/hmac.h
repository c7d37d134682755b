// Signing and checking hardware authentication tokens under the keymaster
// auth-token key. SHA-256, HMAC-SHA-256, the token layout and
// yk_secure_compare come from base/ (the normal-world client shares them).
#pragma once
#include "base/hw_auth_token.h"
#include "base/sha256.h"
#include "base/util.h"

// Signs token in place: fetches the key (yk_hmac_acquire_private_key), puts
// HMAC-SHA-256 over the token's first 37 bytes into token->hmac and wipes
// the key. 0; -201 for null; the key acquisition's negative code (logged),
// the token then unchanged.
int yk_hmac_digest(hw_auth_token_t* token);

// Checks token->hmac against the MAC under the key, in constant time.
// 0 when it matches, -209 when it does not, -201 for null, the key
// acquisition's negative code when there is no key.
int yk_hmac_verify(const hw_auth_token_t* token);
