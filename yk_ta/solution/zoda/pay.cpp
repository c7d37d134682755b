// Packs payment records in little-endian form and passes them to the platform driver, giving up at
// the first request that fails. The id list stays in a global between calls, so it can be sent
// again without being rebuilt. The authentication result has a buffer of its own, cleared and
// refilled for each report.
#define LOG_TAG "zarvotech"
#include "yk_ta/solution/zoda/pay.h"

#include <cstring>

#include "base/codec.h"
#include "trusty/ioctl.h"
#include "trusty/payment.h"
#include "yk_ta/common/log.h"

yk_ifaa_id_list_t g_ifaa_id_list = {};

namespace {

// One count word and five ids make 4 + 4 * 5 = 24 bytes, exactly what the list writer produces.
static_assert(4 + 4 * YK_IFAA_MAX_IDS == trusty::FP_PAY_ID_LIST_SIZE);
// sizeof counts the ending zero: "v1.0" fills offsets 4 to 8 and "zarvo_ta" offsets 69 to 77, so
// neither runs into the next field or past the record.
static_assert(YK_IFAA_VERSION_OFFSET + sizeof YK_IFAA_VERSION <= YK_IFAA_VENDOR_OFFSET);
static_assert(YK_IFAA_VENDOR_OFFSET + sizeof YK_IFAA_VENDOR <= trusty::FP_PAY_AUTH_RESULT_SIZE);

// The authentication result record, rewritten before each report.
uint8_t g_auth_result[trusty::FP_PAY_AUTH_RESULT_SIZE];

int request(uint32_t req, uint8_t* record) {
  const int ret = trusty::ioctl(trusty::FP_IOCTL_FD, req, record);
  if (ret != 0) YK_LOGE_CODE(ret);
  return ret;
}

int send_u32(uint32_t req, uint32_t value) {
  uint8_t record[4];
  yk_put_le32(record, value);
  return request(req, record);
}

}  // namespace

int yk_ifaa_set_id_list() {
  YK_LOGD("___iffapay___ fid list count = %d", static_cast<int>(g_ifaa_id_list.count));
  uint8_t record[trusty::FP_PAY_ID_LIST_SIZE];
  yk_writer w(record, sizeof record);
  w.le32(g_ifaa_id_list.count);
  for (uint32_t id : g_ifaa_id_list.ids) w.le32(id);
  return request(trusty::FP_IOCTL_PAY_ID_LIST, record);
}

int yk_update_ids(const uint32_t ids[YK_IFAA_MAX_IDS]) {
  if (ids == nullptr) {
    YK_LOGE_CODE(YK_ERR_NULL_POINTER);
    return YK_ERR_NULL_POINTER;
  }
  uint32_t local[1 + YK_IFAA_MAX_IDS] = {};
  uint32_t count = 0;
  for (size_t i = 0; i < YK_IFAA_MAX_IDS; ++i) {
    YK_LOGD("___iffapay___ fid buf[%d] = %d", static_cast<int>(i), static_cast<int>(ids[i]));
    // Closes the gaps while keeping the order: {7, 0, 9, 0, 0} gives count 2 and local {2, 7, 9,
    // 0, 0, 0}.
    if (ids[i] != 0) local[1 + count++] = ids[i];
  }
  local[0] = count;
  g_ifaa_id_list.count = count;
  // Copies count entries and no more, so the log below can show zeros where the global still holds
  // older ids.
  for (uint32_t i = 0; i < count; ++i) g_ifaa_id_list.ids[i] = local[1 + i];
  for (size_t i = 0; i <= YK_IFAA_MAX_IDS; ++i) {
    YK_LOGD("___iffapay___ yk_ids buf[%d] = %d", static_cast<int>(i), static_cast<int>(local[i]));
  }
  return yk_ifaa_set_id_list();
}

int yk_update_auth_result(int matched, uint32_t id, uint64_t operation_id) {
  YK_LOGD("___pay___, matched = %d, id = 0x%016lx, operation_id = 0x%016llx", matched,
          static_cast<unsigned long>(id), static_cast<unsigned long long>(operation_id));
  // Clearing first keeps the id and strings of an earlier match out of an unmatched report, and
  // leaves the gaps between fields zero.
  std::memset(g_auth_result, 0, sizeof g_auth_result);
  if (matched == 0) {
    if (int ret = send_u32(trusty::FP_IOCTL_PAY_MATCHED_ID, 0)) return ret;
    return request(trusty::FP_IOCTL_PAY_AUTH_RESULT, g_auth_result);
  }
  if (int ret = send_u32(trusty::FP_IOCTL_PAY_MATCHED_ID, id)) return ret;
  // The value read back is just logged, but a failing request here ends the report before the
  // result record is sent.
  uint8_t read_back[trusty::FP_PAY_READ_BACK_SIZE] = {};
  if (int ret = request(trusty::FP_IOCTL_PAY_READ_BACK, read_back)) return ret;
  YK_LOGD("lst_id = %d, read_val = %d", static_cast<int>(id), static_cast<int>(yk_get_le32(read_back)));
  yk_put_le32(g_auth_result, id);
  std::memcpy(g_auth_result + YK_IFAA_VERSION_OFFSET, YK_IFAA_VERSION, sizeof YK_IFAA_VERSION);
  std::memcpy(g_auth_result + YK_IFAA_VENDOR_OFFSET, YK_IFAA_VENDOR, sizeof YK_IFAA_VENDOR);
  return request(trusty::FP_IOCTL_PAY_AUTH_RESULT, g_auth_result);
}

int yk_ifaa_set_fp_vendor_id() {
  uint8_t record[trusty::FP_PAY_VENDOR_ID_SIZE];
  yk_put_le16(record, YK_IFAA_VENDOR_ID);
  return request(trusty::FP_IOCTL_PAY_VENDOR_ID, record);
}

void yk_pay_reset_for_test() {
  g_ifaa_id_list = {};
  std::memset(g_auth_result, 0, sizeof g_auth_result);
}
