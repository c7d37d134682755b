/*
 * Checks the requests the payment code sends to the driver, which the host records in order with
 * their request code and raw bytes. The tests compare those bytes exactly, because the records are
 * fixed binary layouts with little-endian numbers. The id list and the result record are static
 * and outlive a call, so several tests make calls in a row to see what an earlier one leaves
 * behind.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "support/app_reset.h"
#include "trusty/payment.h"
#include "trusty_host/payment.h"
#include "yk_ta/solution/zoda/pay.h"

namespace {

using bytes = std::vector<uint8_t>;
using trusty::host::payment_requests;

class PayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
  }
  void TearDown() override { zarvo_test_reset_common(); }
};

// Split by shifts, so the expected bytes do not depend on the host's byte order: 0x1234 gives 34
// 12 00 00.
bytes le32(uint32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; }

bytes id_list(std::initializer_list<uint32_t> words) {
  bytes out;
  for (uint32_t w : words) {
    const bytes b = le32(w);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

TEST_F(PayTest, IdListIsCompactedAndKeepsOldEntriesBehindTheCount) {
  const uint32_t ids[5] = {0, 7, 0, 9, 0};
  ASSERT_EQ(yk_update_ids(ids), 0);
  ASSERT_EQ(payment_requests().size(), 1u);
  EXPECT_EQ(payment_requests()[0].request, trusty::FP_IOCTL_PAY_ID_LIST);
  EXPECT_EQ(payment_requests()[0].record, id_list({2, 7, 9, 0, 0, 0}));

  const uint32_t more[5] = {1, 2, 3, 4, 5};
  ASSERT_EQ(yk_update_ids(more), 0);
  EXPECT_EQ(payment_requests()[1].record, id_list({5, 1, 2, 3, 4, 5}));
  const uint32_t one[5] = {0, 0, 0, 0, 8};
  ASSERT_EQ(yk_update_ids(one), 0);
  // The count drops to 1 and 8 overwrites the first slot, while 2 to 5 are left over from the call
  // before. Only the slots within the count are valid.
  EXPECT_EQ(payment_requests()[2].record, id_list({1, 8, 2, 3, 4, 5}));
  ASSERT_EQ(yk_ifaa_set_id_list(), 0);
  EXPECT_EQ(payment_requests()[3].record, id_list({1, 8, 2, 3, 4, 5}));
  EXPECT_EQ(yk_update_ids(nullptr), YK_ERR_NULL_POINTER);
}

TEST_F(PayTest, MatchedResultRecord) {
  trusty::host::payment_set_read_value(55);
  ASSERT_EQ(yk_update_auth_result(1, 0x1234, 0xABCDEF0123456789ull), 0);
  const auto& r = payment_requests();
  ASSERT_EQ(r.size(), 3u);
  EXPECT_EQ(r[0].request, trusty::FP_IOCTL_PAY_MATCHED_ID);
  EXPECT_EQ(r[0].record, (bytes{0x34, 0x12, 0, 0}));
  EXPECT_EQ(r[1].request, trusty::FP_IOCTL_PAY_READ_BACK);
  EXPECT_EQ(r[2].request, trusty::FP_IOCTL_PAY_AUTH_RESULT);
  bytes want(136, 0);
  want[0] = 0x34;
  want[1] = 0x12;
  std::memcpy(want.data() + 4, "v1.0", 5);
  std::memcpy(want.data() + 69, "zarvo_ta", 9);
  // The id sits at offset 0 and the two strings at 4 and 69, each with its NUL. The 64-bit
  // argument appears in neither of the records compared here.
  EXPECT_EQ(r[2].record, want);
}

TEST_F(PayTest, UnmatchedResultSendsZeroIdAndAnAllZeroRecord) {
  ASSERT_EQ(yk_update_auth_result(1, 0x1234, 0), 0);  // leaves text in the static record
  trusty::host::payment_clear();
  ASSERT_EQ(yk_update_auth_result(0, 0x1234, 0), 0);
  const auto& r = payment_requests();
  // Two requests instead of three: without a match there is no read-back between the id and the
  // result.
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[0].request, trusty::FP_IOCTL_PAY_MATCHED_ID);
  EXPECT_EQ(r[0].record, (bytes{0, 0, 0, 0}));
  EXPECT_EQ(r[1].request, trusty::FP_IOCTL_PAY_AUTH_RESULT);
  EXPECT_EQ(r[1].record, bytes(136, 0));
}

TEST_F(PayTest, VendorId) {
  ASSERT_EQ(yk_ifaa_set_fp_vendor_id(), 0);
  ASSERT_EQ(payment_requests().size(), 1u);
  EXPECT_EQ(payment_requests()[0].request, trusty::FP_IOCTL_PAY_VENDOR_ID);
  EXPECT_EQ(payment_requests()[0].record, (bytes{102, 0}));
}

// The first failing request ends the report with its result.
TEST_F(PayTest, FirstFailureEndsTheReport) {
  const struct {
    uint32_t failing;
    size_t requests;
  } cases[] = {{trusty::FP_IOCTL_PAY_MATCHED_ID, 1}, {trusty::FP_IOCTL_PAY_READ_BACK, 2},
               {trusty::FP_IOCTL_PAY_AUTH_RESULT, 3}};
  for (const auto& c : cases) {
    // The reset also has to lift the failure set by the previous case, or the second case would
    // stop at the first request again. The failing request itself is recorded, so it is included
    // in the count.
    trusty::host::payment_reset();
    trusty::host::payment_set_result(c.failing, -5);
    EXPECT_EQ(yk_update_auth_result(1, 3, 0), -5) << c.failing;
    EXPECT_EQ(payment_requests().size(), c.requests) << c.failing;
  }
  trusty::host::payment_set_result(trusty::FP_IOCTL_PAY_VENDOR_ID, -1);
  EXPECT_EQ(yk_ifaa_set_fp_vendor_id(), -1);
  trusty::host::payment_set_result(trusty::FP_IOCTL_PAY_ID_LIST, -1);
  EXPECT_EQ(yk_ifaa_set_id_list(), -1);
}

}  // namespace
