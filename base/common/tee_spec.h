// The message envelope that frames every request and reply on the port: a
// 32-byte tag, a u32 total length (counting these 36 bytes), then the
// transfer header and its data.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t YK_ZODA_MAGIC_SIZE = 32;
// "zoda-message-magic" and 14 zero bytes.
inline constexpr uint8_t YK_ZODA_MAGIC[YK_ZODA_MAGIC_SIZE] = {
    'z', 'o', 'd', 'a', '-', 'm', 'e', 's', 's', 'a', 'g', 'e', '-', 'm', 'a', 'g', 'i', 'c'};
inline constexpr size_t YK_ZODA_LENGTH_OFFSET = 32;  // u32 total length, little-endian
inline constexpr size_t YK_ZODA_ENVELOPE_HEAD = 36;  // tag and length
inline constexpr size_t YK_ZODA_MESSAGE_MAX = 4096;  // the message buffer and the longest envelope
// The application's port.
inline constexpr const char* ZARVOFP_PORT = "com.android.trusty.zarvofp";

// Writes the 32 tag bytes at buffer. 0; -201 for a null buffer; the
// transport failure 1 when length is below 32. Logs the failures.
int set_zoda_message_magic(uint8_t* buffer, size_t length);

// 1 when the first 32 bytes of buffer are the tag, all of them including the
// zero padding; 0 otherwise, also for a null buffer or a length below 32.
int match_zoda_message_magic(const uint8_t* buffer, size_t length);
