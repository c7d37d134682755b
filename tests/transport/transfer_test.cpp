// Factory transfers (0x4020) against the operations double: the framing's
// byte layouts, downloads and uploads through the staging buffer, the
// refusals (each leaves the running transfer as it was), the factory gate,
// and the staging buffer wiped and freed at the end, on error and on hang-up.
#include <algorithm>
#include <cstring>
#include <functional>

#include "base/codec.h"
#include "base/sha256.h"
#include "base/transfer.h"
#include "support/transfer_session.h"
#include "transport_fixture.h"
#include "trusty_host/control.h"
#include "yk_ta/common/config.h"
#include "yk_ta/solution/trustlet_transfer.h"

namespace {

using namespace transfer_session;

// ---- the layouts ----
TEST(TransferCodec, RequestsAndReplyHeadHaveFixedBytes) {
  static_assert(YK_TRANSFER_REPLY_HEAD == 24 && YK_TRANSFER_UPLOAD_SIZE == 44 && YK_TRANSFER_FETCH_SIZE == 16);
  static_assert(YK_TRANSFER_CHUNK_MAX == 952 && YK_TRANSFER_PUT_MAX == 964 && YK_TRANSFER_RUN_MAX == 968);
  const bytes inline_data = {0xAA, 0xBB};
  EXPECT_EQ(encode(run_req(0x4004, inline_data)), (bytes{1, 0, 0, 0, 0x04, 0x40, 0, 0, 0xAA, 0xBB}));
  EXPECT_EQ(encode(fetch_req(0x401f, 0x01020304, 0x3b8)),
            (bytes{2, 0, 0, 0, 0x1f, 0x40, 0, 0, 4, 3, 2, 1, 0xb8, 3, 0, 0}));
  EXPECT_EQ(encode(put_req(0x400c, 1, inline_data, 1)), (bytes{4, 0, 0, 0, 0x0c, 0x40, 0, 0, 1, 0, 0, 0, 0xBB}));
  EXPECT_EQ(encode(request(YK_TRANSFER_OP_ABORT, 0x4010)), (bytes{5, 0, 0, 0, 0x10, 0x40, 0, 0}));
  const bytes up = encode(upload_req(0x400f, bytes{'a', 'b', 'c'}));
  ASSERT_EQ(up.size(), 44u);
  EXPECT_EQ(slice(up, 0, 12), (bytes{3, 0, 0, 0, 0x0f, 0x40, 0, 0, 3, 0, 0, 0}));
  // SHA-256("abc") begins ba 78 16 bf and ends f2 00 15 ad.
  EXPECT_EQ(slice(up, 12, 4), (bytes{0xba, 0x78, 0x16, 0xbf}));
  EXPECT_EQ(slice(up, 40, 4), (bytes{0xf2, 0x00, 0x15, 0xad}));

  yk_transfer_request_t back;
  ASSERT_EQ(yk_transfer_request_decode(up.data(), up.size(), &back), 0);
  EXPECT_EQ(back.op, YK_TRANSFER_OP_UPLOAD);
  EXPECT_EQ(back.cmd, 0x400fu);
  EXPECT_EQ(back.length, 3u);
  EXPECT_EQ(std::memcmp(back.digest, up.data() + 12, 32), 0);
  const bytes put = encode(put_req(0x400c, 0, inline_data, 2));
  ASSERT_EQ(yk_transfer_request_decode(put.data(), put.size(), &back), 0);
  EXPECT_EQ(back.length, 2u);
  EXPECT_EQ(back.chunk, put.data() + 12);

  yk_transfer_reply_head_t head;
  head.op = 2;
  head.cmd = 0x4004;
  head.result = -1;
  head.total = 7840;
  head.offset = 952;
  head.length = 952;
  uint8_t out[24];
  yk_transfer_reply_head_encode(head, out);
  EXPECT_EQ(bytes(out, out + 24), (bytes{2, 0, 0, 0, 4, 0x40, 0, 0, 0xff, 0xff, 0xff, 0xff, 0xa0, 0x1e, 0, 0, 0xb8, 3, 0,
                                         0, 0xb8, 3, 0, 0}));
  yk_transfer_reply_head_t read;
  yk_transfer_reply_head_decode(out, &read);
  EXPECT_EQ(read.result, -1);
  EXPECT_EQ(read.total, 7840u);
  EXPECT_EQ(read.offset, 952u);
}

TEST(TransferCodec, MalformedRequestsAreRefused) {
  const struct {
    const char* name;
    bytes data;
  } cases[] = {
      {"shorter than op and cmd", {1, 0, 0, 0, 4, 0x40, 0}},
      {"fetch of 15 bytes", bytes{2, 0, 0, 0, 4, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"fetch of 17 bytes", bytes(17, 0)},
      {"upload without its whole digest", bytes{3, 0, 0, 0, 4, 0x40, 0, 0, 1, 0, 0, 0, 9}},
      {"put without bytes", bytes{4, 0, 0, 0, 4, 0x40, 0, 0, 0, 0, 0, 0}},
      {"abort with bytes", bytes{5, 0, 0, 0, 4, 0x40, 0, 0, 0}},
      {"op 0", bytes{0, 0, 0, 0, 4, 0x40, 0, 0}},
      {"op 6", bytes{6, 0, 0, 0, 4, 0x40, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes d = c.data;
    if (d.size() == 17) d[0] = 2;
    yk_transfer_request_t r;
    EXPECT_EQ(yk_transfer_request_decode(d.data(), d.size(), &r), YK_ERR_BAD_PARAMS);
  }
  uint8_t room[8];
  const bytes big(970, 1);
  EXPECT_EQ(yk_transfer_request_encode(run_req(0x4004, big), room, sizeof room), 0u);
  EXPECT_EQ(yk_transfer_request_encode(request(7, 0x4004), room, sizeof room), 0u);
}

// ---- through the dispatcher ----
// Counts the freed blocks of at least the staging buffer's size, and those
// among them that still held a non-zero byte.
struct stage_frees {
  int blocks = 0, unwiped = 0;
  static void observe(const void* block, size_t size, void* ctx) {
    auto* self = static_cast<stage_frees*>(ctx);
    if (size < YK_TRANSFER_STAGE_MAX) return;
    ++self->blocks;
    const auto* p = static_cast<const uint8_t*>(block);
    if (std::any_of(p, p + size, [](uint8_t b) { return b != 0; })) ++self->unwiped;
  }
};

class TransferTest : public TransportTest {
 protected:
  void SetUp() override {
    TransportTest::SetUp();
    trusty::host::settings_set({true, 0});
    g_trustlet_double.columns = 100;
    g_trustlet_double.rows = 70;  // 7,000 bytes: eight chunks of 952 and one of 336
  }
  static constexpr uint32_t kPixels = 7000;
};

TEST_F(TransferTest, DownloadArrivesWholeAndItsLastChunkEndsTheTransfer) {
  const bytes image = pattern(kPixels, 5);
  g_trustlet_double.touch = [&](uint8_t* p) { std::memcpy(p, image.data(), image.size()); };
  g_trustlet_double.u8_result = 6;
  stage_frees frees;  // outlives the connection, whose end may free a buffer
  connection c;
  trusty::host::heap_set_free_observer(stage_frees::observe, &frees);
  const size_t live = trusty::host::heap_live_bytes();
  answer a = c.step(run_req(0x4004, {2, 1, 0, 0, 0}));
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(g_trustlet_double.calls, std::vector<std::string>{"get_image_buffer @0 1"});
  EXPECT_EQ(a.head.op, YK_TRANSFER_OP_RUN);
  EXPECT_EQ(a.head.cmd, 0x4004u);
  EXPECT_EQ(a.head.result, 6);  // the capture's own result
  EXPECT_EQ(a.head.total, kPixels);
  EXPECT_EQ(a.head.offset, 0u);
  EXPECT_EQ(a.chunk, slice(image, 0, 952));
  ASSERT_NE(c.ctx.transfer, nullptr);
  EXPECT_GT(trusty::host::heap_live_bytes(), live + YK_TRANSFER_STAGE_MAX);

  // A chunk may be asked for smaller, and asked for again.
  a = c.step(fetch_req(0x4004, 952, 100));
  EXPECT_EQ(a.chunk, slice(image, 952, 100));
  EXPECT_EQ(a.head.result, 6);
  EXPECT_EQ(c.step(fetch_req(0x4004, 952, 5000)).chunk, slice(image, 952, 952));  // at most one reply's room
  bytes whole = slice(image, 0, 952);
  const bytes rest = c.fetch_rest(0x4004, 952, kPixels);
  whole.insert(whole.end(), rest.begin(), rest.end());
  EXPECT_EQ(whole, image);
  EXPECT_EQ(c.ctx.transfer, nullptr);
  EXPECT_EQ(trusty::host::heap_live_bytes(), live);
  EXPECT_EQ(frees.blocks, 1);  // wiped before it went back to the heap
  EXPECT_EQ(frees.unwiped, 0);
  EXPECT_EQ(g_trustlet_double.calls.size(), 1u);  // the command ran once
}

// Every command that stages its reply, with what its operation receives and
// how long the staged reply is.
TEST_F(TransferTest, EachDownloadCommandStagesItsWholeReply) {
  g_config.dump_format = 8;
  const struct {
    uint32_t cmd;
    bytes request;
    std::function<void(uint8_t*)> touch;
    yk_trustlet_dump_t dump;
    const char* call;
    uint32_t total;
  } cases[] = {
      {0x401f, {0}, nullptr, {}, "get_rawdata 0 @2 7000", 2 * (kPixels + 1)},
      {0x400e, {0, 0, 0, 0, 0}, [](uint8_t* p) { yk_put_be32(p, kPixels + 30000); }, {}, "get_image_buffer_and_tpl @0 0",
       4 + kPixels + 30000},
      {0x5104, {}, [](uint8_t* p) { yk_put_le32(p, 1536); }, {}, "get_alg_diagnosis_data @0", 4 + 1536},
      {0x1013, bytes(544, 0), nullptr, {3, 100, 70}, "event @0", 544 + 3 * (kPixels + 8)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.call);
    g_trustlet_double.calls.clear();
    g_trustlet_double.touch = k.touch;
    g_trustlet_double.dump = k.dump;
    connection c;
    const answer a = c.step(run_req(k.cmd, k.request));
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(g_trustlet_double.calls, std::vector<std::string>{k.call});
    EXPECT_EQ(a.head.result, 0);
    EXPECT_EQ(a.head.total, k.total);
    const bytes rest = c.fetch_rest(k.cmd, a.head.length, k.total);
    EXPECT_EQ(a.head.length + rest.size(), k.total);
    EXPECT_EQ(c.ctx.transfer, nullptr);
    if (k.cmd == 0x1013) {
      EXPECT_EQ(yk_get_le32(a.chunk.data() + 536), 544u);  // fingerprint_image: the first record follows
    }
  }
}

// A reply longer than the staging buffer: -202 as the command's result,
// nothing staged.
TEST_F(TransferTest, ReplyBeyondTheStagingBufferIsTheCommandsOverflow) {
  g_trustlet_double.columns = 300;
  g_trustlet_double.rows = 300;
  connection c;
  const answer a = c.step(run_req(0x4004, {0}));
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.head.result, YK_ERR_OVERFLOW);
  EXPECT_EQ(a.head.total, 0u);
  EXPECT_TRUE(g_trustlet_double.calls.empty());
  EXPECT_EQ(c.ctx.transfer, nullptr);
}

TEST_F(TransferTest, UploadRunsTheCommandOnTheWholeBody) {
  const bytes image = pattern(kPixels, 9);
  const bytes tpl = pattern(30000, 4);
  const struct {
    uint32_t cmd;
    bytes body;
    const char* call;
    uint32_t total;  // of the reply
  } cases[] = {
      {0x4006, image, "get_image_quality_area @0 @0 @1", 2},
      {0x400c, with_length(image), "enroll_by_image @4 7000", 0},
      {0x400d, with_length(image), "identify_by_image @4 7000", 0},
      {0x400f, with_length(tpl), "enroll_by_tpl @4 30000", 0},
      {0x4010, with_length(tpl), "identify_by_tpl @0 @1 30000 @4", 2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.call);
    g_trustlet_double.calls.clear();
    connection c;
    const size_t live = trusty::host::heap_live_bytes();
    const answer a = c.upload_and_run(k.cmd, k.body);
    ASSERT_EQ(a.result, 0);
    EXPECT_EQ(g_trustlet_double.calls, std::vector<std::string>{k.call});
    EXPECT_EQ(a.head.total, k.total);
    EXPECT_EQ(a.chunk, slice(k.body, 0, k.total));  // the reply bytes are written in place
    EXPECT_EQ(c.ctx.transfer, nullptr);
    EXPECT_EQ(trusty::host::heap_live_bytes(), live);
  }
}

// Each refusal of a list made while a download is staged: its code, no
// reply data, nothing run; the download then goes on as before.
TEST_F(TransferTest, RefusalsBesideAStagedDownloadChangeNothing) {
  const bytes image = pattern(kPixels, 1);
  g_trustlet_double.touch = [&](uint8_t* p) { std::memcpy(p, image.data(), image.size()); };
  connection c;
  ASSERT_EQ(c.step(run_req(0x4004, {0})).result, 0);
  const bytes small = pattern(10, 2);
  const struct {
    const char* name;
    bytes request;
    int result;
  } cases[] = {
      {"a run of another command", encode(run_req(0x401f, {0})), YK_ERR_BUSY},
      {"a second run of the same command", encode(run_req(0x4004, {0})), YK_ERR_BUSY},
      {"an upload", encode(upload_req(0x400c, small)), YK_ERR_BUSY},
      {"a fetch of another command", encode(fetch_req(0x401f, 952)), YK_ERR_BAD_PROTOCOL},
      {"a put into the download", encode(put_req(0x4004, 0, small, 10)), YK_ERR_BAD_PROTOCOL},
      {"an abort of another command", encode(request(YK_TRANSFER_OP_ABORT, 0x401f)), YK_ERR_BAD_PROTOCOL},
      {"a fetch at the end", encode(fetch_req(0x4004, kPixels)), YK_ERR_OVERFLOW},
      {"a fetch running past the end", encode(fetch_req(0x4004, kPixels - 1, 2)), YK_ERR_OVERFLOW},
      {"a fetch whose end wraps", encode(fetch_req(0x4004, 0xFFFFFFFFu, 2)), YK_ERR_OVERFLOW},
      {"a command that does not travel", encode(run_req(0x1003)), YK_ERR_BAD_PARAMS},
      {"a malformed fetch", slice(encode(fetch_req(0x4004, 952)), 0, 15), YK_ERR_BAD_PARAMS},
      {"an unknown op", bytes{9, 0, 0, 0, 4, 0x40, 0, 0}, YK_ERR_BAD_PARAMS},
  };
  g_trustlet_double.calls.clear();
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const answer a = c.raw(k.request);
    EXPECT_EQ(a.result, k.result);
    EXPECT_EQ(a.dlen, 0u);
    EXPECT_TRUE(logged("refused (" + std::string(yk_strerror(k.result)) + ")"));
  }
  EXPECT_TRUE(g_trustlet_double.calls.empty());
  EXPECT_EQ(c.fetch_rest(0x4004, 952, kPixels), slice(image, 952, kPixels - 952));
  EXPECT_EQ(c.ctx.transfer, nullptr);
}

TEST_F(TransferTest, RefusalsOfAnUpload) {
  const bytes body = with_length(pattern(1000, 3));  // 1,004 bytes: a put of 964, then 40
  connection c;
  // Before any transfer.
  bytes too_big(YK_TRANSFER_STAGE_MAX + 1, 0);
  EXPECT_EQ(c.step(upload_req(0x400f, too_big)).result, YK_ERR_OVERFLOW);
  EXPECT_EQ(c.step(upload_req(0x400f, {})).result, YK_ERR_BAD_PARAMS);
  EXPECT_EQ(c.step(upload_req(0x4004, body)).result, YK_ERR_BAD_PARAMS);  // it takes no body
  EXPECT_EQ(c.step(put_req(0x400f, 0, body, 10)).result, YK_ERR_BAD_PROTOCOL);
  EXPECT_EQ(c.step(fetch_req(0x400f, 0)).result, YK_ERR_BAD_PROTOCOL);
  EXPECT_EQ(c.ctx.transfer, nullptr);

  ASSERT_EQ(c.step(upload_req(0x400f, body)).result, 0);
  EXPECT_EQ(c.step(put_req(0x400f, 5, body, 10)).result, YK_ERR_BAD_PARAMS);  // not where the staged bytes end
  ASSERT_EQ(c.step(put_req(0x400f, 0, body, 964)).result, 0);
  bytes longer = body;
  longer.push_back(0);
  EXPECT_EQ(c.step(put_req(0x400f, 964, longer, 41)).result, YK_ERR_OVERFLOW);
  EXPECT_EQ(c.step(run_req(0x400f)).result, YK_ERR_BAD_PROTOCOL);  // 964 of 1,004 staged
  EXPECT_EQ(c.step(put_req(0x4010, 964, body, 40)).result, YK_ERR_BAD_PROTOCOL);
  EXPECT_EQ(c.step(upload_req(0x400f, body)).result, YK_ERR_BUSY);
  EXPECT_EQ(c.step(fetch_req(0x400f, 0)).result, YK_ERR_BAD_PROTOCOL);
  EXPECT_TRUE(g_trustlet_double.calls.empty());
  // The upload goes on where it was.
  answer a = c.step(put_req(0x400f, 964, body, 40));
  ASSERT_EQ(a.result, 0);
  EXPECT_EQ(a.head.offset, 1004u);
  EXPECT_EQ(a.head.total, 1004u);
  EXPECT_EQ(c.step(run_req(0x400f, {1})).result, YK_ERR_BAD_PARAMS);  // bytes beside the staged body
  a = c.step(run_req(0x400f));
  EXPECT_EQ(a.result, 0);
  EXPECT_EQ(g_trustlet_double.calls, std::vector<std::string>{"enroll_by_tpl @4 1000"});
}

TEST_F(TransferTest, BodyThatDoesNotMatchItsDigestEndsTheTransfer) {
  const bytes body = with_length(pattern(1500, 8));
  bytes other = body;
  other[1200] ^= 0x40;
  stage_frees frees;  // outlives the connection, whose end may free a buffer
  connection c;
  trusty::host::heap_set_free_observer(stage_frees::observe, &frees);
  const size_t live = trusty::host::heap_live_bytes();
  ASSERT_EQ(c.step(upload_req(0x400f, other)).result, 0);
  ASSERT_EQ(c.step(put_req(0x400f, 0, body, 964)).result, 0);
  ASSERT_EQ(c.step(put_req(0x400f, 964, body, body.size() - 964)).result, 0);
  EXPECT_EQ(c.step(run_req(0x400f)).result, YK_ERR_IO);
  EXPECT_TRUE(logged("do not match their digest"));
  EXPECT_TRUE(g_trustlet_double.calls.empty());
  EXPECT_EQ(c.ctx.transfer, nullptr);
  EXPECT_EQ(trusty::host::heap_live_bytes(), live);
  EXPECT_EQ(frees.blocks, 1);
  EXPECT_EQ(frees.unwiped, 0);
  EXPECT_EQ(c.step(put_req(0x400f, 0, body, 10)).result, YK_ERR_BAD_PROTOCOL);  // nothing staged now
}

TEST_F(TransferTest, AbortAndMemoryFailure) {
  connection c;
  EXPECT_EQ(c.step(request(YK_TRANSFER_OP_ABORT, 0x4004)).result, 0);  // nothing to end
  ASSERT_EQ(c.step(run_req(0x4004, {0})).result, 0);
  ASSERT_NE(c.ctx.transfer, nullptr);
  EXPECT_EQ(c.step(request(YK_TRANSFER_OP_ABORT, 0x4004)).result, 0);
  EXPECT_EQ(c.ctx.transfer, nullptr);

  g_trustlet_double.calls.clear();
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(c.step(run_req(0x4004, {0})).result, YK_ERR_NO_MEMORY);
  EXPECT_EQ(c.step(upload_req(0x400c, pattern(2000, 1))).result, 0);  // the heap failed once only
  EXPECT_TRUE(g_trustlet_double.calls.empty());
}

// Outside factory mode the gate answers every step, nothing is staged and
// nothing runs.
TEST_F(TransferTest, NothingIsReachableOutsideFactoryMode) {
  trusty::host::settings_set({false, 0});
  const bytes body = with_length(pattern(2000, 1));
  const bytes kind = {0}, block(544, 0);
  connection c;
  const size_t live = trusty::host::heap_live_bytes();
  for (const yk_transfer_request_t& r : {run_req(0x4004, kind), run_req(0x1013, block), upload_req(0x4006, body),
                                         put_req(0x4006, 0, body, 100), fetch_req(0x4004, 0),
                                         request(YK_TRANSFER_OP_ABORT, 0x4004)}) {
    SCOPED_TRACE(r.op);
    const answer a = c.step(r);
    EXPECT_EQ(a.result, YK_ERR_BAD_PROTOCOL);
    EXPECT_EQ(c.ctx.transfer, nullptr);
  }
  EXPECT_TRUE(logged("'YK_CMD_TA_APK_TRANSFER' (0x4020) is served in factory mode only."));
  EXPECT_TRUE(g_trustlet_double.calls.empty());
  EXPECT_EQ(trusty::host::heap_live_bytes(), live);
}

// ---- the end of a connection, on the scripted transport ----
bytes transfer_envelope(const yk_transfer_request_t& r) { return envelope(YK_CMD_TA_APK_TRANSFER, encode(r)); }

// A download staged on each of two connections; the first ends by hang-up
// (or by a malformed message, which closes its context), the second is
// fetched to its end afterwards: one staging buffer per connection, each
// wiped before it is freed.
TEST_F(TransferTest, HangUpAndFailedMessageWipeAndFreeTheStagingBuffer) {
  const bytes image = pattern(kPixels, 7);
  for (bool hang_up : {true, false}) {
    SCOPED_TRACE(hang_up ? "hang-up" : "failed message");
    TearDown();
    SetUp();
    g_trustlet_double.touch = [&](uint8_t* p) { std::memcpy(p, image.data(), image.size()); };
    stage_frees frees;
    trusty::host::heap_set_free_observer(stage_frees::observe, &frees);
    trusty::host::ipc_script_begin();
    const trusty::handle_t a = trusty::host::ipc_script_connect();
    const trusty::handle_t b = trusty::host::ipc_script_connect();
    trusty::host::ipc_script_push(a, transfer_envelope(run_req(0x4004, {0})));
    trusty::host::ipc_script_event(a, trusty::IPC_HANDLE_POLL_MSG);
    trusty::host::ipc_script_push(b, transfer_envelope(run_req(0x4004, {0})));
    trusty::host::ipc_script_event(b, trusty::IPC_HANDLE_POLL_MSG);
    if (hang_up) {
      trusty::host::ipc_script_event(a, trusty::IPC_HANDLE_POLL_HUP);
    } else {
      trusty::host::ipc_script_push(a, bytes(20, 0));
      trusty::host::ipc_script_event(a, trusty::IPC_HANDLE_POLL_MSG);
    }
    for (uint32_t off = 952; off < kPixels; off += 952) {
      trusty::host::ipc_script_push(b, transfer_envelope(fetch_req(0x4004, off)));
      trusty::host::ipc_script_event(b, trusty::IPC_HANDLE_POLL_MSG);
    }
    const size_t live = trusty::host::heap_live_bytes();
    zarvofp_ta_main();
    EXPECT_EQ(frees.blocks, 2);  // a's at its end, b's with its last chunk
    EXPECT_EQ(frees.unwiped, 0);
    EXPECT_LE(trusty::host::heap_live_bytes(), live);
    EXPECT_EQ(trusty::host::ipc_script_sent(a).size(), 1u);
    const auto& sent = trusty::host::ipc_script_sent(b);
    ASSERT_EQ(sent.size(), 8u);  // the run and seven fetches, all answered
    bytes whole;
    for (const bytes& m : sent) {
      zarvofp_reply_t r;
      std::string error;
      ASSERT_EQ(zarvofp_parse_reply(m.data(), m.size(), &r, &error), 0) << error;
      ASSERT_EQ(r.result, 0);
      whole.insert(whole.end(), r.data.begin() + YK_TRANSFER_REPLY_HEAD, r.data.end());
    }
    EXPECT_EQ(whole, image);
  }
}

}  // namespace
