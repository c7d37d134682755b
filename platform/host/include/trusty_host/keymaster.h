// Host keymaster: the auth-token key lives in a 32-byte key file that the
// normal-world client reads too (it signs enrollment tokens with the same
// key, as the platform's gatekeeper would).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace trusty::host {

inline constexpr size_t KEYMASTER_KEY_SIZE = 32;

// The key file the service uses; "" (the default) makes every key request fail.
void keymaster_set_key_file(const std::string& path);
const std::string& keymaster_key_file();

// Reads the 32-byte key of the key file at path into key, first creating the
// file with random bytes and mode 0600 when it is missing (atomically, so a
// reader never sees a partial key). A file of any other size, or one that
// group or others may read or write, is refused and left alone. 0 or -1.
int keymaster_load_key_file(const std::string& path, uint8_t* key);

// The key file's mode, checked as ssh checks a private key: 0 when path is
// missing or private to its owner; -1 when group or others may read or
// write it, with *why (may be null) saying so and how to fix it; -1 without
// a text when it cannot be looked at.
int keymaster_check_key_file(const std::string& path, std::string* why);

// Serves these bytes as the key instead of the file (any length, even none,
// for tests) until keymaster_clear_fixed_key.
void keymaster_set_fixed_key(const std::vector<uint8_t>& key);
void keymaster_clear_fixed_key();

// The calls that failure injection can hit: the next n such calls fail with code.
enum class keymaster_call { open, get_key };
void keymaster_fail_next(keymaster_call call, int n, int code = -1);

// Sessions open now.
int keymaster_open_sessions();

// Closes all sessions, clears failures, the fixed key and the key file path.
void keymaster_reset();

}  // namespace trusty::host
