/*
 * Pins the byte order of the fixed-offset put and get helpers, then runs yk_writer and yk_reader
 * over one shared buffer to show that both advance through it in step and flag an access past its
 * end. The remaining tests cover the text for error codes and the stripping of directories from
 * paths. Expected bytes are written out by hand, so a matching mistake in a put and its get cannot
 * cancel out there.
 */
#include <gtest/gtest.h>

#include <array>

#include "base/codec.h"
#include "base/util.h"

namespace {

TEST(Codec, FixedOffsetEndianness) {
  uint8_t b[8] = {};
  yk_put_le32(b, 0x11223344u);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  yk_put_be32(b, 0x11223344u);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x11, 0x22, 0x33, 0x44}));
  yk_put_be64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 1);
  EXPECT_EQ(b[7], 8);
  EXPECT_EQ(yk_get_be64(b), 0x0102030405060708ull);
  yk_put_le64(b, 0x0102030405060708ull);
  EXPECT_EQ(b[0], 8);
  EXPECT_EQ(yk_get_le64(b), 0x0102030405060708ull);
  yk_put_le16(b, 0xBEEF);
  EXPECT_EQ(yk_get_le16(b), 0xBEEF);
  EXPECT_EQ(b[0], 0xEF);
  yk_put_be16(b, 0xBEEF);
  EXPECT_EQ(yk_get_be16(b), 0xBEEF);
  EXPECT_EQ(b[0], 0xBE);
  // 1.0f has the IEEE 754 bit pattern 0x3F800000, which gives 00 00 80 3F with the low byte first.
  yk_put_lef32(b, 1.0f);
  EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x00, 0x00, 0x80, 0x3F}));
  EXPECT_EQ(yk_get_lef32(b), 1.0f);
}

TEST(Codec, WriterAndReaderRoundTripWithBounds) {
  // Exactly the size of the fields below: 1 + 2 + 4 + 8 + 4 = 19, so the last write fills the
  // buffer without failing.
  std::array<uint8_t, 19> buf{};
  yk_writer w(buf);
  w.u8(0xA5);
  w.le16(0x1234);
  w.le32(0xDEADBEEF);
  w.be64(0x0102030405060708ull);
  // In two's complement -2 is 0xFFFFFFFE, stored as FE FF FF FF.
  w.les32(-2);
  EXPECT_FALSE(w.failed());
  EXPECT_EQ(w.pos(), 19u);
  w.u8(1);  // one past the end
  EXPECT_TRUE(w.failed());

  const std::array<uint8_t, 19> expect = {0xA5, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 1, 2, 3,
                                          4,    5,    6,    7,    8,    0xFE, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(buf, expect);

  yk_reader r(buf);
  EXPECT_EQ(r.u8(), 0xA5);
  EXPECT_EQ(r.le16(), 0x1234);
  EXPECT_EQ(r.le32(), 0xDEADBEEFu);
  EXPECT_EQ(r.be64(), 0x0102030405060708ull);
  EXPECT_EQ(r.les32(), -2);
  EXPECT_FALSE(r.failed());
  // A read past the end yields 0, which could also be real data, so callers have to check failed()
  // to tell them apart.
  EXPECT_EQ(r.le32(), 0u);
  EXPECT_TRUE(r.failed());
}

TEST(Codec, ReaderNeverReadsPastTheEnd) {
  const uint8_t data[3] = {1, 2, 3};
  yk_reader r(data, 3);
  EXPECT_TRUE(r.has(3));
  EXPECT_FALSE(r.has(4));
  // Filled with 9 so that the zero below shows a refused read clearing the output instead of
  // leaving old contents.
  uint8_t out[4] = {9, 9, 9, 9};
  EXPECT_FALSE(r.bytes(out, 4));
  EXPECT_EQ(out[0], 0);
  EXPECT_TRUE(r.failed());
  // The three data bytes were never consumed, so this 0 comes from the earlier failure and not
  // from reaching the end.
  EXPECT_EQ(r.u8(), 0);  // stays failed

  yk_reader huge(data, 3);
  EXPECT_EQ(huge.view(SIZE_MAX), nullptr);  // no wrap in the length test
  // A null pointer counts as empty whatever length is claimed.
  yk_reader null_reader(nullptr, 100);
  EXPECT_EQ(null_reader.remaining(), 0u);
}

struct strerror_case {
  int code;
  const char* text;
};

TEST(Strerror, EveryCodeHasItsText) {
  // Codes without a text come back as decimal numbers: the gap at -3, the value just past the last
  // entry, positives and both int limits. The minimum is written as a subtraction because
  // 2147483648 does not fit an int.
  const strerror_case cases[] = {
      {0, "Success"}, {-1, "Internal error"}, {-2, "No such file or directory"}, {-4, "Interrupted"},
      {-5, "I/O error"}, {-11, "Try again"}, {-12, "Out of memory"}, {-16, "Resource busy / Timeout"},
      {-200, "Bad parameter(s)"}, {-201, "Null pointer"}, {-202, "Buffer overflow"}, {-203, "Bad protocol"},
      {-204, "Wrong sensor dimension"}, {-205, "Device not found"}, {-206, "Device is dead"},
      {-207, "Up to the limit"}, {-208, "Template store in REE"}, {-209, "Untrusted enrollment"},
      {-3, "-3"}, {1, "1"}, {-210, "-210"}, {2147483647, "2147483647"}, {-2147483647 - 1, "-2147483648"},
  };
  for (const auto& c : cases) EXPECT_STREQ(yk_strerror(c.code), c.text) << c.code;
}

TEST(Basename, StripsDirectories) {
  // static_assert forces evaluation at compile time, so yk_basename has to stay constexpr.
  static_assert(yk_basename("a/b/c.cpp")[0] == 'c');
  EXPECT_STREQ(yk_basename("../yk_ta/core/trustlet_core.cpp"), "trustlet_core.cpp");
  EXPECT_STREQ(yk_basename("plain.cpp"), "plain.cpp");
}

}  // namespace
