// The command dispatcher against the operations double: what each command
// hands its operation, the size checks, reply lengths and the log append.
#include <algorithm>
#include <cstring>

#include "base/codec.h"
#include "transport_fixture.h"
#include "yk_ta/common/config.h"
#include "yk_ta/solution/zoda/factory.h"

namespace {

// What one request left behind. The header sits at offset 36 of the message buffer (cmd at 36,
// dlen at 40, result at 44), the data area runs from 48 to 1023, which is 976 bytes, and log
// records are appended from 1024.
struct dispatched {
  int result;
  uint32_t cmd;
  uint32_t dlen;
  uint32_t reply_len;
  std::vector<uint8_t> buf;  // the whole message buffer afterwards
  const uint8_t* data() const { return buf.data() + 48; }
  // Bytes of log stream behind offset 1024, up to the 0xDE end marker.
  size_t log_bytes() const {
    // A record is '!' and 36 more fixed bytes, then text closed by a zero byte. A text of 62
    // characters therefore takes 37 + 62 + 1 = 100 bytes. With nothing logged the end marker
    // stands at 1024 itself and the result is 0.
    size_t pos = 1024;
    while (pos < buf.size() && buf[pos] == '!') {
      pos += 37;
      while (pos < buf.size() && buf[pos] != 0) ++pos;
      ++pos;
    }
    EXPECT_EQ(buf[pos], 0xDE);
    return pos - 1024;
  }
  // The reply length the dispatcher must report for dlen.
  uint32_t expected_reply_len(uint32_t dlen) const {
    // 988 is the 12-byte header plus the 976-byte data area. Log bytes lie behind that area, so a
    // reply carrying them must span all of it however short its data is; otherwise header and data
    // suffice, as in 13 for a dlen of 1.
    const size_t n = log_bytes();
    return n != 0 ? static_cast<uint32_t>(988 + n) : dlen + 12;
  }
};

// Runs one request through zarvofp_dispatch_non_secure in a 4096-byte buffer.
dispatched run(uint32_t cmd, const std::vector<uint8_t>& data, uint32_t dlen) {
  // dlen is given apart from data, so a test can claim a length that differs from the bytes it
  // supplies. The buffer starts zeroed, and data beyond the 976-byte area is cut off.
  dispatched d;
  d.buf.assign(4096, 0);
  yk_put_le32(d.buf.data() + 36, cmd);
  yk_put_le32(d.buf.data() + 40, dlen);
  yk_put_le32(d.buf.data() + 44, 0x5A5A5A5A);  // ignored in a request
  if (!data.empty()) std::memcpy(d.buf.data() + 48, data.data(), std::min<size_t>(data.size(), 976));
  zarvofp_ctx_t ctx{};
  ctx.msg_buf = d.buf.data();
  d.reply_len = 0;
  // The dispatcher itself returns 0 for refused requests as well; the outcome of the command
  // travels in the result word of the header.
  EXPECT_EQ(zarvofp_dispatch_non_secure(&ctx, &d.reply_len), 0);
  d.cmd = yk_get_le32(d.buf.data() + 36);
  d.dlen = yk_get_le32(d.buf.data() + 40);
  // The signed cast brings error codes such as -5 back out of the unsigned word.
  d.result = static_cast<int32_t>(yk_get_le32(d.buf.data() + 44));
  return d;
}
dispatched run(uint32_t cmd, const std::vector<uint8_t>& data = {}) {
  return run(cmd, data, static_cast<uint32_t>(data.size()));
}

// Writes the words in little-endian order and fills up with zero bytes to pad_to. le32s({2, 3},
// 10) gives two length words and two payload bytes; a pad_to below the size of the words has no
// effect.
std::vector<uint8_t> le32s(std::initializer_list<uint32_t> words, size_t pad_to = 0) {
  // Sized once: growing the vector here trips the target compiler's bounds warnings.
  std::vector<uint8_t> v(std::max(4 * words.size(), pad_to), 0);
  size_t at = 0;
  for (uint32_t w : words) {
    yk_put_le32(v.data() + at, w);
    at += 4;
  }
  return v;
}

// The mechanics of every command, factory commands included: the device is
// in factory mode unless a test says otherwise.
class DispatcherTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    // Without factory mode the gated commands in the tables below would be answered with
    // YK_ERR_BAD_PROTOCOL before reaching their operation.
    trusty::host::settings_set({true, 0});
  }
};

// ---- every command: what its operation receives and the reply length ----
struct command_case {
  // One request with its expected outcome. call is the text the double records: the operation's
  // name and arguments, where @n is a pointer n bytes into the data area. dlen is the length
  // expected in the reply, and touch lets the double write into the data area while the operation
  // runs.
  uint32_t cmd;
  std::vector<uint8_t> data;
  const char* call;
  uint32_t dlen;
  std::function<void(uint8_t*)> touch = nullptr;
};

// The reply lengths follow from the request or from the double's settings in the test below. The
// SPI transfer has two length words, 2 bytes out and 3 bytes in: 8 + 2 + 3 = 13. With 8 x 10
// pixels an image is 80 bytes, and two enumerated entries take 4 + 2 * 8 = 20. Where touch writes
// a length, the reply is 4 bytes longer than that length: 104 for 100, 14 for 10.
std::vector<command_case> command_cases() {
  std::vector<uint8_t> token(73, 0);
  // The group number follows the 69 bytes of the token, so the request is 73 bytes long.
  yk_put_le32(token.data() + 69, 7);
  std::vector<uint8_t> auth(12);
  yk_put_le64(auth.data(), 0x1122334455667788ull);
  yk_put_le32(auth.data() + 8, 3);
  std::vector<uint8_t> image_req = {2, 0x55, 0, 0, 0};
  return {
      {0x1003, {}, "init @0", 256},
      {0x1005, {}, "init_spi", 0},
      {0x1006, {}, "free_spi", 0},
      {0x1007, le32s({4000000}), "set_spi_speed 4000000", 0},
      {0x1008, le32s({2, 3}, 10), "xfer_spi_data @8 2 @10 3", 13},
      {0x1009, {1}, "probe_device 1 @0", 20},
      {0x100a, {}, "init_device @0", 20},
      {0x100b, std::vector<uint8_t>(488, 1), "sync_config @0", 0},
      {0x100c, std::vector<uint8_t>(408, 1), "sync_statistics @0", 0},
      {0x100e, le32s({1, 2, 3, 4, 10}, 30), "load_template @0", 0},
      {0x100f, {}, "save_template @0", 0},
      {0x1010, {}, "update_template", 0},
      {0x1011, {}, "enroll_all_template", 0},
      {0x1012, le32s({1}), "check_health 1", 0},
      {0x1013, std::vector<uint8_t>(544, 0), "event @0", 544},
      {0x1014, {}, "query_finger_status", 0},
      {0x1015, {}, "query_finger_status_simple", 0},
      {0x1016, {}, "query_device_status", 0},
      {0x1018, le32s({2}), "config_power_mode 2", 0},
      {0x1019, le32s({5}), "config_device_mode 5", 0},
      {0x101a, {}, "esd_handle", 0},
      {0x101b, std::vector<uint8_t>(20, 0), "sync_diagnosis_config @0", 0},
      {0x101c, {}, "soft_reset_chip", 0},
      {0x101d, {1}, "set_autotest_mode 1", 0},
      {0x2000, {}, "pre_enroll", 8},
      {0x2001, token, "enroll @0 7", 0},
      {0x2002, {}, "post_enroll", 0},
      {0x2003, {}, "get_authenticator_id", 8},
      {0x2004, {}, "cancel", 0},
      {0x2005, le32s({3}), "enumerate @4 3", 2 * 8 + 4},
      {0x2006, le32s({5, 9}), "remove 5 9", 8},
      {0x2007, le32s({4}), "set_active_group 4 @4", 0},
      {0x2008, auth, "authenticate 1122334455667788 3", 0},
      {0x2009, {}, "apk_test", 0},
      {0x300d, {}, "spi_test", 0},
      {0x4002, {}, "enter_low_power_mode", 0},
      {0x4004, image_req, "get_image_buffer @0 85", 8 * 10},
      {0x4006, std::vector<uint8_t>(80, 7), "get_image_quality_area @0 @0 @1", 2},
      {0x4007, {}, "set_apk_init", 0},
      {0x4008, {2, 0, 0, 0, 20, 30}, "set_apk_para @4 2", 1},
      {0x400c, le32s({80}, 84), "enroll_by_image @4 80", 0},
      {0x400d, le32s({80}, 84), "identify_by_image @4 80", 0},
      {0x400e, le32s({0x30}), "get_image_buffer_and_tpl @0 48", 104, [](uint8_t* p) { yk_put_be32(p, 100); }},
      {0x400f, le32s({8}, 12), "enroll_by_tpl @4 8", 0},
      {0x4010, le32s({8}, 12), "identify_by_tpl @0 @1 8 @4", 2},
      {0x4011, {3, 0}, "apk_save_template_test 3 0 0 0", 0},
      {0x4012, {}, "apk_update_template_test @0", 1},
      {0x4013, {2}, "apk_del_template_test 2", 0},
      {0x401f, {1}, "get_rawdata 1 @2 80", (80 + 1) * 2},
      {0x4100, {}, "dead_pixel", 0},
      {0x4101, {}, "checker_board", 0},
      {0x4102, {}, "scene", 0},
      {0x4103, {}, "get_image_quality @0", 1},
      {0x5100, {9}, "register_test 9", 0},
      {0x5102, le32s({1}), "config_spi_mode 1", 0},
      {0x5103, {1, 2}, "chip_control 1 2", 0},
      {0x5104, {}, "get_alg_diagnosis_data @0", 14, [](uint8_t* p) { yk_put_le32(p, 10); }},
  };
}

// The calls are cleared for each command, so comparing with a list of one entry also proves that
// no second operation ran. The sensor size has to be set before the request, since image commands
// check their lengths against it.
TEST_F(DispatcherTest, EveryCommandCallsItsOperationAndSetsItsReplyLength) {
  for (const command_case& c : command_cases()) {
    SCOPED_TRACE(testing::Message() << "cmd 0x" << std::hex << c.cmd);
    g_trustlet_double.calls.clear();
    g_trustlet_double.enumerate_count = 2;
    g_trustlet_double.columns = 8;
    g_trustlet_double.rows = 10;
    g_trustlet_double.touch = c.touch;
    const dispatched d = run(c.cmd, c.data);
    EXPECT_EQ(d.result, 0);
    // A reply carries the request's code with the top bit set.
    EXPECT_EQ(d.cmd, c.cmd | 0x80000000u);
    EXPECT_EQ(d.dlen, c.dlen);
    EXPECT_EQ(g_trustlet_double.calls, std::vector<std::string>{c.call});
    EXPECT_EQ(d.reply_len, d.expected_reply_len(c.dlen));
  }
}

TEST_F(DispatcherTest, ResultsPassThroughAndEightBitResultsStayUnsigned) {
  g_trustlet_double.result = -5;
  EXPECT_EQ(run(0x1014).result, -5);
  // Sign extension of the byte would turn 255 into -1. Both requests carry no image bytes.
  g_trustlet_double.u8_result = 255;  // an operation's -1 as a byte
  EXPECT_EQ(run(0x4006).result, 255);
  EXPECT_EQ(run(0x400c, le32s({0})).result, 255);
}

// An operation returning 0 is reported as untrusted, yet the reply still has its 8 data bytes.
// They must be zeros and not the 1 to 8 that the request left in the same area.
TEST_F(DispatcherTest, ZeroChallengeAndAuthenticatorIdAreUntrusted) {
  g_trustlet_double.u64_result = 0;
  for (uint32_t cmd : {0x2000u, 0x2003u}) {
    dispatched d = run(cmd, {1, 2, 3, 4, 5, 6, 7, 8});
    EXPECT_EQ(d.result, YK_ERR_UNTRUSTED);
    EXPECT_EQ(d.dlen, 8u);
    EXPECT_EQ(std::vector<uint8_t>(d.data(), d.data() + 8), std::vector<uint8_t>(8, 0));
  }
  g_trustlet_double.u64_result = 0x0102030405060708ull;
  dispatched d = run(0x2000);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(yk_get_le64(d.data()), 0x0102030405060708ull);
}

TEST_F(DispatcherTest, EnumerateWritesTheReturnedCount) {
  g_trustlet_double.enumerate_count = 1;
  // The client has room for 10 entries but the operation returns 1, so the reply is sized by the
  // returned count: 4 + 1 * 8 = 12.
  dispatched d = run(0x2005, le32s({10}));
  EXPECT_EQ(yk_get_le32(d.data()), 1u);
  EXPECT_EQ(d.dlen, 12u);
}

TEST_F(DispatcherTest, SaveTemplateClearsTheLengthAndSizesTheReply) {
  // This runs inside the operation, so it shows that the length word at offset 16 is cleared
  // before the call. The 77 from the client would otherwise be taken for the size of a saved
  // template.
  g_trustlet_double.touch = [](uint8_t* p) { EXPECT_EQ(yk_get_le32(p + 16), 0u); };
  EXPECT_EQ(run(0x100f, le32s({0, 0, 0, 0, 77})).dlen, 0u);

  g_trustlet_double.result = YK_ERR_TEMPLATE_IN_REE;
  // The operation reports 900 template bytes; with the 20 bytes in front of them the reply is 920
  // long. The template travels together with the YK_ERR_TEMPLATE_IN_REE result, so that code does
  // not mean an empty reply.
  g_trustlet_double.touch = [](uint8_t* p) { yk_put_le32(p + 16, 900); };
  dispatched d = run(0x100f);
  EXPECT_EQ(d.result, YK_ERR_TEMPLATE_IN_REE);
  EXPECT_EQ(d.dlen, 920u);

  g_trustlet_double.result = 0;
  g_trustlet_double.touch = nullptr;
  // Statistics add 412 bytes to the reply, and they do so even when no template goes with them.
  g_config.statistics_en = 1;
  EXPECT_EQ(run(0x100f).dlen, 412u);
  // 900 + 20 + 412 bytes cannot stay in the data area.
  g_trustlet_double.result = YK_ERR_TEMPLATE_IN_REE;
  g_trustlet_double.touch = [](uint8_t* p) { yk_put_le32(p + 16, 900); };
  d = run(0x100f);
  EXPECT_EQ(d.result, YK_ERR_OVERFLOW);
  EXPECT_EQ(d.dlen, 0u);
}

// ---- size checks, computed without wrap-around ----
struct size_case {
  // The lengths under test are embedded in data; accepted tells whether the operation may run.
  const char* name;
  uint32_t cmd;
  std::vector<uint8_t> data;
  bool accepted;
};

TEST_F(DispatcherTest, SizeChecksTable) {
  // Each limit is tried at its last fitting value and one above. For a transfer 8 + 484 + 484 =
  // 976 fits and one more byte does not; 121 entries need 4 + 968 = 972 bytes, 122 need 980; a
  // template needs 20 + 956 = 976. The large values are chosen to look small in 32-bit arithmetic:
  // 4294967280 + 32 becomes 16, and 8 * 0x20000000 becomes 0.
  const size_case cases[] = {
      {"xfer 484 + 484", 0x1008, le32s({484, 484}), true},
      {"xfer 485 + 484", 0x1008, le32s({485, 484}), false},
      {"xfer 484 + 485", 0x1008, le32s({484, 485}), false},
      {"xfer 4294967280 + 32", 0x1008, le32s({4294967280u, 32}), false},
      {"xfer 0xffffffff + 0xffffffff", 0x1008, le32s({0xFFFFFFFFu, 0xFFFFFFFFu}), false},
      {"enumerate 121", 0x2005, le32s({121}), true},
      {"enumerate 122", 0x2005, le32s({122}), false},
      {"enumerate 8 x count wraps to 0", 0x2005, le32s({0x20000000u}), false},
      {"enumerate 0xffffffff", 0x2005, le32s({0xFFFFFFFFu}), false},
      {"template 956", 0x100e, le32s({0, 0, 0, 0, 956}), true},
      {"template 957", 0x100e, le32s({0, 0, 0, 0, 957}), false},
      {"template len + 20 wraps", 0x100e, le32s({0, 0, 0, 0, 0xFFFFFFF0u}), false},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    g_trustlet_double.calls.clear();
    // With no entries returned the reply is just the count, so the enumerate cases depend on the
    // request check alone.
    g_trustlet_double.enumerate_count = 0;
    // The fixed dlen of 9 matches none of the reply lengths, so an untouched header can be told
    // from a rewritten one.
    const dispatched d = run(c.cmd, c.data, 9);
    if (c.accepted) {
      EXPECT_EQ(d.result, 0);
      EXPECT_EQ(g_trustlet_double.calls.size(), 1u);
    } else {
      // These checks are assertions: they answer -1 and leave dlen as it was, unlike the overflow
      // refusals further down, which set dlen to 0.
      EXPECT_EQ(d.result, -1);
      EXPECT_EQ(d.dlen, 9u);  // as the request had it
      EXPECT_TRUE(g_trustlet_double.calls.empty());
      EXPECT_TRUE(logged("assertion '"));
    }
  }
  EXPECT_EQ(run(0x1008, le32s({484, 484})).dlen, 976u);
}

TEST_F(DispatcherTest, HeaderAssertions) {
  // 976 is the largest dlen that fits, being the 988-byte message less its 12-byte header; 977 is
  // the first one refused.
  dispatched d = run(0x1003, {}, 976);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(g_trustlet_double.calls.size(), 1u);
  g_trustlet_double.calls.clear();
  d = run(0x1003, {}, 977);
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.cmd, 0x80001003u);
  EXPECT_EQ(d.dlen, 977u);
  EXPECT_EQ(d.reply_len, d.expected_reply_len(976));  // the refused dlen never stretches the reply
  EXPECT_GT(d.log_bytes(), 0u);
  EXPECT_TRUE(logged("assertion 'trans->request.dlen <= len - sizeof(yk_transfer_header_t)' failed."));
  EXPECT_TRUE(g_trustlet_double.calls.empty());

  d = run(0x1003, {}, 0xFFFFFFFFu);
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.reply_len, d.expected_reply_len(976));
  // Logging is switched off so that the failed assertion adds no records and the plain length 976
  // + 12 = 988 can be seen. It must be on again before the checks below, which look for logged
  // text.
  g_config.logging_en = 0;  // without log bytes: header and the whole data area
  d = run(0x1003, {}, 977);
  EXPECT_EQ(d.reply_len, 988u);
  g_config.logging_en = 1;

  // The message must be the area that g_builtin_buffer describes.
  std::vector<uint8_t> other(988, 0);
  // The length is right and just the address is wrong, so the pointer comparison is what refuses
  // this message.
  EXPECT_EQ(yk_trustlet_message_cb(other.data(), 988), -1);
  EXPECT_TRUE(logged("assertion 'msgbuf == g_builtin_buffer->ptr' failed."));
  // A length without room for the header.
  const dispatched keep = run(0x1003);
  // 11 is one byte less than the header needs.
  EXPECT_EQ(yk_trustlet_message_cb(g_builtin_buffer->ptr, 11), -1);
  EXPECT_TRUE(logged("assertion 'sizeof(yk_transfer_header_t) <= len' failed."));
}

TEST_F(DispatcherTest, UnknownAndUnservedCodesAreBadProtocol) {
  // 0xffffffff already has the top bit set, so its reply code equals the request code. For all of
  // these the dlen of 5 comes back as sent.
  for (uint32_t cmd : {0x100du, 0x1017u, 0x101eu, 0x0u, 0x1004u, 0x7fffffffu, 0xffffffffu}) {
    SCOPED_TRACE(cmd);
    const dispatched d = run(cmd, {1, 2, 3, 4, 5});
    EXPECT_EQ(d.result, YK_ERR_BAD_PROTOCOL);
    EXPECT_EQ(d.dlen, 5u);
    EXPECT_EQ(d.cmd, cmd | 0x80000000u);
  }
  EXPECT_TRUE(g_trustlet_double.calls.empty());
  // A known code whose operation is not in the table is answered the same way.
  static const yk_trustlet_ops_t kNothingServed{};
  yk_trustlet_set_ops(&kNothingServed);
  const dispatched d = run(0x1003, {1, 2}, 2);
  EXPECT_EQ(d.result, YK_ERR_BAD_PROTOCOL);
  EXPECT_EQ(d.dlen, 2u);
}

// In the diagnosis cases the size is known after the operation has run, from the length it wrote.
// 4 + 973 = 977 is one byte too many, and 4 + 0xFFFFFFFF would wrap to 3 in 32 bits and look
// harmless. An image of 64 x 80 takes 5120 bytes.
TEST_F(DispatcherTest, RepliesThatDoNotFitTheDataAreaAreOverflow) {
  struct overflow_case {
    const char* name;
    uint32_t cmd;
    std::vector<uint8_t> data;
    std::function<void(uint8_t*)> touch;
  } cases[] = {
      {"image of 64 x 80", 0x4004, {0, 0, 0, 0, 0}, nullptr},
      {"diagnosis text of 973", 0x5104, {}, [](uint8_t* p) { yk_put_le32(p, 973); }},
      {"diagnosis length near wrap", 0x5104, {}, [](uint8_t* p) { yk_put_le32(p, 0xFFFFFFFFu); }},
      {"image and template length near wrap", 0x400e, {}, [](uint8_t* p) { yk_put_be32(p, 0xFFFFFFFEu); }},
  };
  g_trustlet_double.columns = 64;
  g_trustlet_double.rows = 80;
  for (const overflow_case& c : cases) {
    SCOPED_TRACE(c.name);
    g_trustlet_double.touch = c.touch;
    const dispatched d = run(c.cmd, c.data);
    EXPECT_EQ(d.result, YK_ERR_OVERFLOW);
    EXPECT_EQ(d.dlen, 0u);
    EXPECT_TRUE(logged("does not fit in 976 bytes."));
  }
  // The largest text that fits: 4 + 972 = 976.
  g_trustlet_double.touch = [](uint8_t* p) { yk_put_le32(p, 972); };
  EXPECT_EQ(run(0x5104).dlen, 976u);
  // The request asks for 3 entries and passes its own check, but 4 + 200 * 8 = 1604 bytes would be
  // needed for the returned count, so the count is checked again after the call.
  g_trustlet_double.enumerate_count = 200;  // more entries than there is room for
  EXPECT_EQ(run(0x2005, le32s({3})).result, YK_ERR_OVERFLOW);
}

// Every embedded length, and the image the library reads, against the bytes
// that arrived: -202 with no reply data and the operation not run.
TEST_F(DispatcherTest, RequestLengthsAreCheckedAgainstWhatArrived) {
  // Here dlen equals the size of data, so the bytes that arrived set the limit and not the room in
  // the data area.
  struct length_case {
    const char* name;
    uint32_t cmd;
    std::vector<uint8_t> data;
    bool accepted;
  } cases[] = {
      {"apk para 2 of 2", 0x4008, {2, 0, 0, 0, 20, 30}, true},
      {"apk para 3 of 2", 0x4008, {3, 0, 0, 0, 20, 30}, false},
      {"apk para length word only", 0x4008, {0, 0, 0, 0}, true},
      {"apk para without its length word", 0x4008, {0, 0}, false},
      {"enroll image 80 of 80", 0x400c, le32s({80}, 84), true},
      {"enroll image claims 81", 0x400c, le32s({81}, 84), false},
      {"enroll image shorter than the sensor", 0x400c, le32s({16}, 20), false},
      {"enroll image length wraps", 0x400c, le32s({0xFFFFFFFDu}, 84), false},
      {"identify image 80 of 80", 0x400d, le32s({80}, 84), true},
      {"identify image cut", 0x400d, le32s({80}, 83), false},
      {"enroll tpl 972", 0x400f, le32s({972}, 976), true},
      {"enroll tpl 973", 0x400f, le32s({973}, 976), false},
      {"enroll tpl near wrap", 0x400f, le32s({0xFFFFFFFFu}, 976), false},
      {"identify tpl 8 of 8", 0x4010, le32s({8}, 12), true},
      {"identify tpl 9 of 8", 0x4010, le32s({9}, 12), false},
      {"grade image of 80", 0x4006, std::vector<uint8_t>(80, 1), true},
      {"grade image of 79", 0x4006, std::vector<uint8_t>(79, 1), false},
  };
  // The sensor's 80 pixels are the image size that the cases are built around. A claim of 81
  // exceeds the 80 bytes behind the length word, a buffer of 83 leaves 79 of them, and an image of
  // 16 arrives whole but is too short for the sensor. 0xFFFFFFFD + 4 would wrap to 1.
  g_trustlet_double.columns = 8;
  g_trustlet_double.rows = 10;
  for (const length_case& c : cases) {
    SCOPED_TRACE(c.name);
    g_trustlet_double.calls.clear();
    const dispatched d = run(c.cmd, c.data);
    if (c.accepted) {
      EXPECT_EQ(d.result, 0);
      EXPECT_EQ(g_trustlet_double.calls.size(), 1u);
    } else {
      EXPECT_EQ(d.result, YK_ERR_OVERFLOW);
      // A dlen of 0 keeps the client from taking its own request bytes for reply data.
      EXPECT_EQ(d.dlen, 0u);
      EXPECT_TRUE(g_trustlet_double.calls.empty());
      EXPECT_TRUE(logged("arrived."));
    }
  }
}

// Replies the dispatcher can size beforehand are refused before the operation
// could write them.
TEST_F(DispatcherTest, OversizeExportsDoNotReachTheirOperation) {
  // columns and rows are chosen for their product, which sets the size of the export; they need
  // not be the shape of a real sensor.
  struct export_case {
    const char* name;
    uint32_t cmd;
    uint32_t columns, rows;
    bool accepted;
  } cases[] = {
      {"image 976", 0x4004, 61, 16, true},
      {"image 977", 0x4004, 977, 1, false},
      {"image 64 x 80", 0x4004, 64, 80, false},
      {"raw data 487 words", 0x401f, 487, 1, true},   // (487 + 1) x 2 = 976
      {"raw data 488 words", 0x401f, 488, 1, false},
      {"image and template, image 972", 0x400e, 972, 1, true},
      {"image and template, image 973", 0x400e, 973, 1, false},
  };
  for (const export_case& c : cases) {
    SCOPED_TRACE(c.name);
    g_trustlet_double.calls.clear();
    g_trustlet_double.columns = c.columns;
    g_trustlet_double.rows = c.rows;
    // For 0x400e the reply length is read from the first four data bytes in big-endian order, so
    // the double writes 0 there to keep that later check out of the result. What remains is the
    // check beforehand, where 4 + 972 = 976 fits and 4 + 973 does not. The empty std::function
    // gives both branches of the conditional a common type.
    g_trustlet_double.touch = c.cmd == 0x400e ? [](uint8_t* p) { yk_put_be32(p, 0); } : std::function<void(uint8_t*)>();
    const dispatched d = run(c.cmd, {0, 0, 0, 0, 0});
    EXPECT_EQ(g_trustlet_double.calls.size(), c.accepted ? 1u : 0u);
    EXPECT_EQ(d.result, c.accepted ? 0 : YK_ERR_OVERFLOW);
    if (!c.accepted) {
      EXPECT_EQ(d.dlen, 0u);
    }
  }
}

// ---- the factory-mode gate ----
class FactoryGateTest : public TransportTest {};

// call is what the double must record in factory mode; outside it nothing may be recorded.
struct gate_case {
  uint32_t cmd;
  std::vector<uint8_t> data;
  const char* call;
};

// The commands that only factory mode serves, with a request each.
std::vector<gate_case> gated_cases() {
  // The order counts: TheTableListsTheGatedSet compares these codes in sequence with
  // YK_FACTORY_GATED, so a new command has to take the same place in both. The double's sensor has
  // no pixels in these tests, which is why image lengths of 0 are accepted. In the 0x4020 request
  // the bytes 04 51 00 00 are the inner code 0x5104 in little-endian order.
  return {
      {0x1008, le32s({2, 0}, 10), "xfer_spi_data @8 2 @10 0"},
      {0x101d, {1}, "set_autotest_mode 1"},
      {0x4004, {1}, "get_image_buffer @0 0"},
      {0x4008, {1, 0, 0, 0, 5}, "set_apk_para @4 1"},
      {0x400c, le32s({0}, 4), "enroll_by_image @4 0"},
      {0x400d, le32s({0}, 4), "identify_by_image @4 0"},
      {0x400e, le32s({0}, 5), "get_image_buffer_and_tpl @0 0"},
      {0x400f, le32s({2}, 6), "enroll_by_tpl @4 2"},
      {0x4010, le32s({2}, 6), "identify_by_tpl @0 @1 2 @4"},
      {0x4011, {1, 0}, "apk_save_template_test 1 0 0 0"},
      {0x4012, le32s({1}), "apk_update_template_test @0"},
      {0x4013, {1}, "apk_del_template_test 1"},
      {0x401f, {0}, "get_rawdata 0 @2 0"},
      {0x4020, {1, 0, 0, 0, 0x04, 0x51, 0, 0}, "get_alg_diagnosis_data @0"},  // a transfer's run of 0x5104
      {0x4100, {}, "dead_pixel"},
      {0x4101, {}, "checker_board"},
      {0x4102, {}, "scene"},
      {0x5104, {}, "get_alg_diagnosis_data @0"},
  };
}

TEST_F(FactoryGateTest, GatedCommandsOutsideAndInsideFactoryMode) {
  // The same requests run in both modes, so a refusal in normal mode cannot be due to a malformed
  // request: in factory mode that very request succeeds.
  for (bool factory : {false, true}) {
    trusty::host::settings_set({factory, 0});
    for (const gate_case& c : gated_cases()) {
      SCOPED_TRACE(testing::Message() << (factory ? "factory" : "normal") << " 0x" << std::hex << c.cmd);
      g_trustlet_double.calls.clear();
      const dispatched d = run(c.cmd, c.data);
      if (factory) {
        EXPECT_EQ(d.result, 0);
        EXPECT_EQ(g_trustlet_double.calls, std::vector<std::string>{c.call});
      } else {
        EXPECT_EQ(d.result, YK_ERR_BAD_PROTOCOL);
        EXPECT_TRUE(g_trustlet_double.calls.empty());
        EXPECT_EQ(d.dlen, c.data.size());  // nothing ran, nothing written
        // The data area still holds the request, which shows that the gate answers before anything
        // is written there.
        EXPECT_EQ(std::vector<uint8_t>(d.data(), d.data() + c.data.size()), c.data);
        EXPECT_TRUE(logged("is served in factory mode only."));
      }
    }
  }
}

// The code's one table lists exactly these commands and the hex dump switch.
TEST_F(FactoryGateTest, TheTableListsTheGatedSet) {
  std::vector<uint32_t> commands;
  for (const gate_case& c : gated_cases()) commands.push_back(c.cmd);
  std::vector<uint32_t> listed;
  size_t switches = 0;
  // The table mixes commands with a configuration switch. Items are sorted by kind, so that the
  // switch's code 280 is not compared with command codes.
  for (const yk_factory_item_t& item : YK_FACTORY_GATED) {
    if (item.kind == yk_factory_kind::command) {
      listed.push_back(item.code);
    } else {
      ++switches;
      EXPECT_EQ(item.code, 280u);
      EXPECT_STREQ(item.name, "spi_hexdump_en");
    }
  }
  EXPECT_EQ(listed, commands);
  EXPECT_EQ(switches, 1u);
}

// The rest of the test and device commands run in either mode.
TEST_F(FactoryGateTest, OtherCommandsRunOutsideFactoryMode) {
  trusty::host::settings_set({false, 0});
  for (uint32_t cmd : {0x1005u, 0x1014u, 0x1019u, 0x2009u, 0x300du, 0x4002u, 0x4006u, 0x4007u, 0x4103u, 0x5100u,
                       0x5102u, 0x5103u}) {
    // Four zero bytes satisfy the length checks of each of these commands, so a refusal could come
    // from the gate alone.
    SCOPED_TRACE(cmd);
    g_trustlet_double.calls.clear();
    const dispatched d = run(cmd, std::vector<uint8_t>(4, 0));
    EXPECT_EQ(d.result, 0);
    EXPECT_EQ(g_trustlet_double.calls.size(), 1u);
  }
}

// ---- the shared context and its dump ----
TEST_F(DispatcherTest, EventClearsTheDumpWordsTheClientSent) {
  std::vector<uint8_t> block(544, 0x11);
  yk_put_le32(block.data() + 528, 5);           // rescan_times
  yk_put_le32(block.data() + 536, 0xDEADBEEF);  // a pointer from the client
  std::vector<uint8_t> seen;
  // The copy is taken while the operation runs, which proves that the 16 bytes are cleared before
  // the core sees them and not just in the reply.
  g_trustlet_double.touch = [&](uint8_t* p) { seen.assign(p + 528, p + 544); };
  // A dump format is switched on, so the unchanged length of 544 is due to the core reporting no
  // records.
  g_config.dump_format = 8;
  const dispatched d = run(0x1013, block);
  EXPECT_EQ(seen, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(d.dlen, 544u);  // the core left no dump
  EXPECT_EQ(std::vector<uint8_t>(d.data() + 528, d.data() + 544), std::vector<uint8_t>(16, 0));
  EXPECT_EQ(d.data()[0], 0x11);  // the rest travels back as sent
}

TEST_F(DispatcherTest, EventDumpLengthComesFromTheCore) {
  // dump holds the record count and the image's columns and rows, as the core would report them;
  // dlen and result are what the reply must show.
  struct dump_case {
    uint32_t format;
    yk_trustlet_dump_t dump;
    uint32_t dlen;
    int result;
  } cases[] = {
      {8, {1, 8, 10}, 544 + 1 * (80 + 8), 0},
      {8, {2, 8, 10}, 544 + 2 * (80 + 8), 0},
      {16, {1, 8, 10}, 544 + 2 * 1 * (80 + 34), 0},
      {0, {1, 8, 10}, 544, 0},
      {8, {0, 8, 10}, 544, 0},
      {8, {1, 8, 53}, 544 + 432, 0},                   // fills the data area
      {8, {1, 25, 17}, 544, YK_ERR_OVERFLOW},          // one byte more: the block goes back alone
      {8, {1, 64, 80}, 544, YK_ERR_OVERFLOW},          // images of 5120 bytes cannot travel
      {8, {0xFFFFFFFFu, 0xFFFF, 0xFFFF}, 544, YK_ERR_OVERFLOW},
  };
  // In format 8 a record takes one byte per pixel and 8 more: 80 + 8 = 88, for a dlen of 632.
  // Format 16 takes two bytes for each of the pixels and 34 further words, 2 * 114 = 228, giving
  // 772. Behind the block 976 - 544 = 432 bytes are left, which 8 x 53 pixels fill exactly and 25
  // x 17 exceed by one. Format 0 or no records means no dump and no error.
  for (const dump_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "format " << c.format << " records " << c.dump.records);
    g_config.dump_format = c.format;
    g_trustlet_double.dump = c.dump;
    const dispatched d = run(0x1013, std::vector<uint8_t>(544, 0));
    EXPECT_EQ(d.dlen, c.dlen);
    EXPECT_EQ(d.result, c.result);
    // Never an address: the offset of the first record when one follows.
    EXPECT_EQ(yk_get_le32(d.data() + 536), c.dlen > 544 ? 544u : 0u);
  }
}

// ---- log stream and callbacks ----
TEST_F(DispatcherTest, PendingLogBytesStretchTheReplyTo988PlusTheirCount) {
  ASSERT_EQ(yk_log_init(nullptr, 3072), 0);
  // The record is written from within the operation, so it is pending when the dispatcher builds
  // the reply.
  g_trustlet_double.touch = [](uint8_t*) {
    yk_log_printf(YK_LOG_WARN, "zarvotech:test", "%s", std::string(62, 'y').c_str());
  };
  dispatched d = run(0x4012);  // reply data: one byte
  EXPECT_EQ(d.dlen, 1u);
  // The record takes 37 + 62 + 1 = 100 bytes, and 988 + 100 = 1088, although the command has a
  // single data byte.
  EXPECT_EQ(d.reply_len, 1088u);
  EXPECT_EQ(d.buf[1024], '!');
  EXPECT_EQ(d.buf[1124], 0xDE);  // the stream's end marker, not sent
  std::vector<zarvofp_log_record_t> logs;
  std::string error;
  // The length of 100 leaves out the end marker at 1024 + 100 = 1124, as the reply length does.
  ASSERT_EQ(zarvofp_parse_log_stream(d.buf.data() + 1024, 100, &logs, &error), 0) << error;
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].text, std::string(62, 'y'));

  // The double no longer logs, and the first reply has drained the record, so the length falls
  // back to 12 + 1.
  g_trustlet_double.touch = nullptr;
  d = run(0x4012);
  EXPECT_EQ(d.reply_len, 13u);  // nothing pending any more
}

TEST_F(DispatcherTest, CallbacksRunOpenAndClose) {
  EXPECT_EQ(yk_trustlet_opened_cb(), 0);
  // The open operation's error is returned unchanged, and its text goes to the log.
  g_trustlet_double.result = -12;
  EXPECT_EQ(yk_trustlet_opened_cb(), -12);
  EXPECT_TRUE(logged("'Out of memory'."));
  yk_trustlet_closed_cb();
  // A failed open is still recorded as a call, and the close runs after it.
  EXPECT_EQ(g_trustlet_double.calls, (std::vector<std::string>{"open", "open", "close"}));
  yk_trustlet_set_ops(nullptr);  // nothing served: both are harmless
  EXPECT_EQ(yk_trustlet_opened_cb(), 0);
  yk_trustlet_closed_cb();
}

TEST_F(DispatcherTest, BuiltinBufferDescribesTheRequestArea) {
  const dispatched d = run(0x1016);
  // The described area starts at the header, 36 bytes into the message buffer, and ends where the
  // log begins: 1024 - 36 = 988. data points behind the 12-byte header.
  EXPECT_EQ(g_builtin_buffer->ptr, d.buf.data() + 36);
  EXPECT_EQ(g_builtin_buffer->data, d.buf.data() + 48);
  EXPECT_EQ(g_builtin_buffer->len, 988u);
}

TEST_F(DispatcherTest, TransferHeaderCodec) {
  // Three little-endian words: the reply code of 0x1003, a dlen of 0x100, and 0xFFFFFF35, which is
  // -203 when read as signed. Encoding the decoded header must give back the same 12 bytes.
  const uint8_t bytes[12] = {0x03, 0x10, 0x00, 0x80, 0x00, 0x01, 0x00, 0x00, 0x35, 0xff, 0xff, 0xff};
  yk_transfer_header_t h;
  yk_transfer_header_decode(bytes, &h);
  EXPECT_EQ(h.cmd, 0x80001003u);
  EXPECT_EQ(h.dlen, 256u);
  EXPECT_EQ(h.result, -203);
  uint8_t out[12];
  yk_transfer_header_encode(&h, out);
  EXPECT_EQ(std::memcmp(out, bytes, 12), 0);
}

}  // namespace
