// The fingerprint-payment bridge behind descriptor 7: each request takes a
// fixed-size little-endian record (trusty::ioctl(FP_IOCTL_FD, request, bytes)).
#pragma once
#include <cstddef>
#include <cstdint>

namespace trusty {

inline constexpr uint32_t FP_IOCTL_PAY_MATCHED_ID = 1;   // u32 matched finger id, 0 for none
inline constexpr uint32_t FP_IOCTL_PAY_READ_BACK = 2;    // u32 that the platform writes
inline constexpr uint32_t FP_IOCTL_PAY_ID_LIST = 3;      // u32 count, five u32 finger ids
inline constexpr uint32_t FP_IOCTL_PAY_AUTH_RESULT = 5;  // 136-byte authentication result
inline constexpr uint32_t FP_IOCTL_PAY_VENDOR_ID = 7;    // u16 vendor id

inline constexpr size_t FP_PAY_MATCHED_ID_SIZE = 4;
inline constexpr size_t FP_PAY_READ_BACK_SIZE = 4;
inline constexpr size_t FP_PAY_ID_LIST_SIZE = 24;
inline constexpr size_t FP_PAY_AUTH_RESULT_SIZE = 136;
inline constexpr size_t FP_PAY_VENDOR_ID_SIZE = 2;

// The record size of a payment request, 0 for a request the bridge does not know.
constexpr size_t fp_pay_record_size(uint32_t request) {
  switch (request) {
    case FP_IOCTL_PAY_MATCHED_ID: return FP_PAY_MATCHED_ID_SIZE;
    case FP_IOCTL_PAY_READ_BACK: return FP_PAY_READ_BACK_SIZE;
    case FP_IOCTL_PAY_ID_LIST: return FP_PAY_ID_LIST_SIZE;
    case FP_IOCTL_PAY_AUTH_RESULT: return FP_PAY_AUTH_RESULT_SIZE;
    case FP_IOCTL_PAY_VENDOR_ID: return FP_PAY_VENDOR_ID_SIZE;
    default: return 0;
  }
}

}  // namespace trusty
