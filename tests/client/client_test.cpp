// The client library: envelope bytes, reply splitting, malformed replies,
// chunked sending and reply reassembly over a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/codec.h"
#include "tools/lib/zarvofp_client.h"

namespace {

// Reads the text two digits at a time and makes one byte of each pair. The loop needs two
// characters to go on, so a lone last digit is dropped.
std::vector<uint8_t> hex(const char* text) {
  std::vector<uint8_t> out;
  for (const char* p = text; p[0] && p[1];) {
    // A space moves the reader by one character, not two, so fields can be set apart in the
    // strings without shifting the pairs that follow.
    if (*p == ' ') {
      ++p;
      continue;
    }
    out.push_back(static_cast<uint8_t>(std::stoul(std::string(p, 2), nullptr, 16)));
    p += 2;
  }
  return out;
}

// 18 tag bytes and 14 zero bytes fill the 32 bytes in front of the total length, which starts at
// offset 32.
const char kTagHex[] = "7a6f64612d6d6573736167652d6d61676963 0000000000000000000000000000";

TEST(ClientEnvelope, RequestBytesAreFixed) {
  // These bytes are 4000000 (0x003D0900) with the lowest byte first. The builder takes them as
  // plain data and must copy them unchanged behind the 48-byte head: 48 + 4 = 52 = 0x34.
  const uint8_t speed[4] = {0x00, 0x09, 0x3d, 0x00};
  const std::vector<uint8_t> env = zarvofp_build_envelope(0x1007, speed, sizeof speed);
  const std::vector<uint8_t> expect = hex((std::string(kTagHex) +
                                           " 34000000"      // total 52
                                           " 07100000"      // cmd
                                           " 04000000"      // dlen
                                           " 00000000"      // result
                                           " 00093d00").c_str());
  EXPECT_EQ(env, expect);
  EXPECT_EQ(zarvofp_build_envelope(0x1003, nullptr, 0).size(), 48u);
  // The limit is on the whole envelope, 4096 bytes. 4049 data bytes plus the 48-byte head make
  // 4097 and give an empty vector, while 4048 just fit.
  std::vector<uint8_t> big(4049);
  EXPECT_TRUE(zarvofp_build_envelope(0x1003, big.data(), big.size()).empty());
  EXPECT_EQ(zarvofp_build_envelope(0x1003, big.data(), 4048).size(), 4096u);
}

// A reply as the application sends it: header, data, optional log stream.
std::vector<uint8_t> reply_bytes(uint32_t cmd, uint32_t dlen, int32_t result, const std::vector<uint8_t>& data,
                                 const std::vector<uint8_t>& logs = {}) {
  // The envelope builder lays out the head, then single fields are patched over it. That lets a
  // test claim a dlen or result that does not match the data it passes.
  std::vector<uint8_t> r = zarvofp_build_envelope(cmd, data.data(), data.size());
  yk_put_le32(r.data() + 40, dlen);
  yk_put_le32(r.data() + 44, static_cast<uint32_t>(result));
  // The log stream starts at offset 1024, so the gap after the data is filled with zeros. With
  // logs, the data must not exceed 976 bytes (1024 - 48), or this resize would cut it.
  if (!logs.empty()) {
    r.resize(1024, 0);
    r.insert(r.end(), logs.begin(), logs.end());
  }
  // The total goes in last because the padding and logs change the size: two data bytes give 50
  // without logs, and 1024 plus the log bytes with them.
  yk_put_le32(r.data() + 32, static_cast<uint32_t>(r.size()));
  return r;
}

// Builds one log record: a '!' mark, the level in four bytes, a 32-byte tag field, then the text
// and a closing zero. The head is thus 37 bytes, and the tag must fit in 32 or the text would
// shift.
std::vector<uint8_t> record(uint32_t level, const std::string& tag, const std::string& text) {
  std::string s(1 + 4 + 32, '\0');
  s[0] = '!';
  for (int i = 0; i < 4; ++i) s[1 + i] = static_cast<char>(level >> (8 * i));
  s.replace(5, tag.size(), tag);
  s += text;
  s.push_back('\0');
  return std::vector<uint8_t>(s.begin(), s.end());
}

TEST(ClientReply, SplitsHeaderDataAndLogRecords) {
  const std::vector<uint8_t> bytes = hex((std::string(kTagHex) +
                                          " 34000000"   // total 52
                                          " 07100080"   // cmd with the reply flag
                                          " 04000000"   // dlen
                                          " 35ffffff"   // -203
                                          " 01020304").c_str());
  zarvofp_reply_t r;
  std::string error;
  ASSERT_EQ(zarvofp_parse_reply(bytes.data(), bytes.size(), &r, &error), 0) << error;
  EXPECT_EQ(r.cmd, 0x80001007u);
  EXPECT_EQ(r.dlen, 4u);
  // The result must be read as a signed number: the bytes 35 ff ff ff are 0xFFFFFF35, which is
  // -203.
  EXPECT_EQ(r.result, -203);
  EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3, 4}));
  EXPECT_TRUE(r.logs.empty());

  // Records follow each other with no stored length, so the closing zero is what separates them.
  // The first takes 37 + 21 + 1 = 59 bytes, and the second starts at offset 59 of the stream.
  std::vector<uint8_t> logs = record(5, "zarvotech:ta:trans", "assertion 'x' failed.");
  const std::vector<uint8_t> second = record(4, "zarvotech:ta:logger", "<...>");
  logs.insert(logs.end(), second.begin(), second.end());
  const std::vector<uint8_t> with_logs = reply_bytes(0x80001003, 2, 0, {9, 8}, logs);
  ASSERT_EQ(zarvofp_parse_reply(with_logs.data(), with_logs.size(), &r, &error), 0) << error;
  EXPECT_EQ(r.data, (std::vector<uint8_t>{9, 8}));
  ASSERT_EQ(r.logs.size(), 2u);
  EXPECT_EQ(r.logs[0].level, 5u);
  EXPECT_EQ(r.logs[0].tag, "zarvotech:ta:trans");
  EXPECT_EQ(r.logs[0].text, "assertion 'x' failed.");
  EXPECT_EQ(r.logs[1].text, "<...>");
}

TEST(ClientReply, RefusedRequestKeepsItsDlenWithoutData) {
  // The reply has 976 data bytes but claims 977. Because its result is -1, the parser accepts it,
  // keeps the claimed dlen and hands out no data; the same kind of mismatch with result 0 is an
  // error in the table below.
  const std::vector<uint8_t> r977 = reply_bytes(0x80001003, 977, -1, std::vector<uint8_t>(976, 0));
  zarvofp_reply_t r;
  std::string error;
  ASSERT_EQ(zarvofp_parse_reply(r977.data(), r977.size(), &r, &error), 0) << error;
  EXPECT_EQ(r.dlen, 977u);
  EXPECT_TRUE(r.data.empty());
}

TEST(ClientReply, MalformedRepliesTable) {
  const std::vector<uint8_t> good = reply_bytes(0x80001003, 2, 0, {1, 2});
  struct bad_case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* error;
  };
  std::vector<bad_case> cases;
  cases.push_back({"short", std::vector<uint8_t>(good.begin(), good.begin() + 47), "shorter than 48"});
  std::vector<uint8_t> b = good;
  // Offset 20 lies in the zero bytes behind the 18 tag bytes, so this case fails only if the whole
  // 32-byte field is compared.
  b[20] = 'x';
  cases.push_back({"tag padding", b, "envelope tag"});
  b = good;
  // The reply is really 48 + 2 = 50 bytes long.
  yk_put_le32(b.data() + 32, 51);
  cases.push_back({"length field", b, "length field says 51"});
  // 1024 + 3100 = 4124 bytes, and the length field agrees with that, so the 4096 limit has to be
  // checked on its own.
  b = reply_bytes(0x80001003, 0, 0, {}, std::vector<uint8_t>(3100, 0));
  cases.push_back({"longer than 4096", b, "length field"});
  b = good;
  yk_put_le32(b.data() + 36, 0x1003);
  cases.push_back({"no reply flag", b, "lacks the reply flag"});
  b = good;
  yk_put_le32(b.data() + 40, 3);
  cases.push_back({"dlen beyond the data", b, "exceeds"});
  // The offset in the message counts from the start of the log stream, not from the start of the
  // reply.
  b = reply_bytes(0x80001003, 0, 0, {}, {'?', 0, 0, 0, 0});
  cases.push_back({"record without its mark", b, "malformed log record at offset 0"});
  std::vector<uint8_t> cut = record(3, "t", "no end");
  // Without the closing zero the text would run past the end of the reply.
  cut.pop_back();
  b = reply_bytes(0x80001003, 0, 0, {}, cut);
  cases.push_back({"record without its end", b, "has no end"});
  b = reply_bytes(0x80001003, 0, 0, {}, {'!', 3, 0, 0, 0, 't'});
  cases.push_back({"record shorter than its head", b, "malformed log record"});
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    zarvofp_reply_t r;
    std::string error;
    EXPECT_EQ(zarvofp_parse_reply(c.bytes.data(), c.bytes.size(), &r, &error), -1);
    EXPECT_NE(error.find(c.error), std::string::npos) << error;
  }
}

// The client holds one end of a socket pair and the test plays the application on the other.
// SOCK_SEQPACKET keeps message borders, so one recv returns exactly one send and the chunk sizes
// can be checked.
class ClientSocketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds_), 0); client_.fd = fds_[0]; }
  void TearDown() override {
    zarvofp_client_close(&client_);
    // A test that hangs up early sets this end to -1, which keeps it from being closed twice.
    if (fds_[1] >= 0) close(fds_[1]);
  }
  int fds_[2] = {-1, -1};
  zarvofp_client_t client_;
};

TEST_F(ClientSocketTest, SendsInChunksAndReassemblesTheReply) {
  std::string error;
  const std::vector<uint8_t> env = zarvofp_build_envelope(0x1003, std::vector<uint8_t>(250, 7).data(), 250);
  ASSERT_EQ(zarvofp_client_send(&client_, env, 100, &error), 0) << error;
  uint8_t buf[4096];
  // The envelope is 48 + 250 = 298 bytes, so chunks of 100 leave 98 for the last.
  EXPECT_EQ(recv(fds_[1], buf, sizeof buf, 0), 100);
  EXPECT_EQ(recv(fds_[1], buf, sizeof buf, 0), 100);
  EXPECT_EQ(recv(fds_[1], buf, sizeof buf, 0), 98);
  // Smaller pieces still start with the whole 48-byte head.
  ASSERT_EQ(zarvofp_client_send(&client_, env, 20, &error), 0) << error;
  EXPECT_EQ(recv(fds_[1], buf, sizeof buf, 0), 48);
  EXPECT_EQ(recv(fds_[1], buf, sizeof buf, 0), 20);
  // After the head, 250 bytes in pieces of 20 make 13 messages. One was read above; these are the
  // other twelve, the last with 10 bytes.
  for (int i = 0; i < 12; ++i) recv(fds_[1], buf, sizeof buf, 0);

  const std::vector<uint8_t> reply = reply_bytes(0x80001003, 3, 0, {1, 2, 3});
  // The 51-byte reply is cut inside its head, after the total length at offset 32 but before dlen
  // at offset 40, so the client must keep reading until the total is reached.
  ASSERT_EQ(send(fds_[1], reply.data(), 40, 0), 40);
  ASSERT_EQ(send(fds_[1], reply.data() + 40, reply.size() - 40, 0), static_cast<ssize_t>(reply.size() - 40));
  zarvofp_reply_t r;
  ASSERT_EQ(zarvofp_client_receive(&client_, &r, 1000, &error), 0) << error;
  EXPECT_EQ(r.data, (std::vector<uint8_t>{1, 2, 3}));
}

TEST_F(ClientSocketTest, TimeoutAndHangUpAreErrors) {
  zarvofp_reply_t r;
  std::string error;
  EXPECT_EQ(zarvofp_client_receive(&client_, &r, 20, &error), -1);
  EXPECT_NE(error.find("no reply within 20 ms"), std::string::npos);
  close(fds_[1]);
  fds_[1] = -1;
  EXPECT_EQ(zarvofp_client_receive(&client_, &r, 1000, &error), -1);
  EXPECT_NE(error.find("closed the connection"), std::string::npos);
  zarvofp_client_t closed;
  EXPECT_EQ(zarvofp_client_send(&closed, {1}, 0, &error), -1);
}

TEST(ClientConnect, MissingPortIsAClearError) {
  zarvofp_client_t c;
  std::string error;
  // A failed connect must name the full port path in its error and leave fd at -1.
  EXPECT_EQ(zarvofp_client_connect(&c, "/nonexistent-zarvo-dir", &error), -1);
  EXPECT_NE(error.find("/nonexistent-zarvo-dir/com.android.trusty.zarvofp"), std::string::npos) << error;
  EXPECT_EQ(c.fd, -1);
}

}  // namespace
