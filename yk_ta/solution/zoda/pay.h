// The fingerprint-payment bridge: tells the platform's payment service which
// finger ids exist, which finger matched and the vendor id, each through one
// control call on descriptor 7 with a fixed little-endian record.
#pragma once
#include <cstddef>
#include <cstdint>

inline constexpr size_t YK_IFAA_MAX_IDS = 5;
inline constexpr uint16_t YK_IFAA_VENDOR_ID = 102;
inline constexpr char YK_IFAA_VERSION[] = "v1.0";    // at offset 4 of the result record
inline constexpr char YK_IFAA_VENDOR[] = "zarvo_ta";  // at offset 69 of the result record
inline constexpr size_t YK_IFAA_VERSION_OFFSET = 4;
inline constexpr size_t YK_IFAA_VENDOR_OFFSET = 69;

// The id list (request 3): count, then five ids of which the first count
// are valid. Entries behind the count keep earlier values.
struct yk_ifaa_id_list_t {
  uint32_t count;
  uint32_t ids[YK_IFAA_MAX_IDS];
};
extern yk_ifaa_id_list_t g_ifaa_id_list;

// Every routine returns 0 or the first failing request's result (logged).

// Sends the id list in its current state (request 3).
int yk_ifaa_set_id_list();
// Rebuilds the id list from five finger ids (0 = empty slot; the non-zero
// ones in order) and sends it. -201 for null ids.
int yk_update_ids(const uint32_t ids[YK_IFAA_MAX_IDS]);
// Reports one identify result: not matched sends matched id 0 (request 1)
// and an all-zero result record (request 5); matched sends id (request 1),
// reads back the platform's value (request 2) and sends the result record
// with id, "v1.0" and "zarvo_ta". The operation id is only logged.
int yk_update_auth_result(int matched, uint32_t id, uint64_t operation_id);
// Sends the vendor id 102 (request 7).
int yk_ifaa_set_fp_vendor_id();

// Test support: the id list back to all zero.
void yk_pay_reset_for_test();
