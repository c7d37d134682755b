// The entry and transport on the scripted IPC: envelope reassembly, replies,
// the event loop and the context lifecycle.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "base/codec.h"
#include "base/common/tee_spec.h"
#include "transport_fixture.h"
#include "trusty/time.h"
#include "trusty_host/control.h"

namespace {

using trusty::host::ipc_script_connect;
using trusty::host::ipc_script_event;
using trusty::host::ipc_script_gap;
using trusty::host::ipc_script_push;
using trusty::host::ipc_script_sent;
// The handlers print the event mask in hex, so the expected texts further down depend on these
// bits: this one shows up as 0x8, and together with the ready bit as 0x9.
constexpr uint32_t kMsg = trusty::IPC_HANDLE_POLL_MSG;
constexpr uint32_t kHup = trusty::IPC_HANDLE_POLL_HUP;

// Copies the half-open range [from, to). The bounds are not checked, so to must not exceed
// v.size(): slice(r200, 100, 160) gives the 60 bytes 100 to 159.
std::vector<uint8_t> slice(const std::vector<uint8_t>& v, size_t from, size_t to) {
  return std::vector<uint8_t>(v.begin() + static_cast<long>(from), v.begin() + static_cast<long>(to));
}

// A request of exactly total bytes: unknown command 0x100d, dlen 0, zero data.
std::vector<uint8_t> request_of(size_t total) {
  // total must be at least 48, the size of the envelope head. A smaller value would wrap the
  // unsigned subtraction and ask for a huge vector.
  std::vector<uint8_t> e = envelope(0x100d, std::vector<uint8_t>(total - 48, 0));
  // Offset 40 holds dlen. It is set back to 0 so that the padding counts towards the envelope's
  // total at offset 32 but not as command data.
  yk_put_le32(e.data() + 40, 0);
  return e;
}

// Adds nothing to the fixture. The tests here use the real dispatch routine, while ReplySizeTest
// replaces it.
class EntryTest : public TransportTest {};

TEST_F(EntryTest, EnvelopeTagIsTheStringAndFourteenZeroBytes) {
  uint8_t buf[40];
  // The fill is non-zero so that the tag's trailing zeros must have been written by the call, and
  // the eight spare bytes show a write past the end.
  std::memset(buf, 0xAA, sizeof buf);
  ASSERT_EQ(set_zoda_message_magic(buf, 32), 0);
  const uint8_t expect[32] = {0x7a, 0x6f, 0x64, 0x61, 0x2d, 0x6d, 0x65, 0x73, 0x73, 0x61, 0x67,
                              0x65, 0x2d, 0x6d, 0x61, 0x67, 0x69, 0x63, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buf, expect, 32), 0);
  EXPECT_EQ(buf[32], 0xAA);  // nothing beyond the tag
  EXPECT_EQ(match_zoda_message_magic(buf, 32), 1);
  // The matcher answers a short or null buffer with a plain 0, whereas the setter returns a
  // distinct error code for each of the two.
  EXPECT_EQ(match_zoda_message_magic(buf, 31), 0);
  EXPECT_EQ(match_zoda_message_magic(nullptr, 32), 0);
  EXPECT_EQ(set_zoda_message_magic(buf, 31), YK_TRANSPORT_FAILURE);
  EXPECT_EQ(set_zoda_message_magic(nullptr, 32), YK_ERR_NULL_POINTER);
  EXPECT_TRUE(logged("'Null pointer'."));
  // Flips one bit at each position in turn. A comparison that stopped at the end of the text,
  // before the zero padding, would fail here for the later bytes.
  for (size_t i = 0; i < 32; ++i) {
    uint8_t bad[32];
    std::memcpy(bad, expect, 32);
    bad[i] ^= 0x01;
    EXPECT_EQ(match_zoda_message_magic(bad, 32), 0) << "byte " << i;
  }
}

// ---- reassembly, as a table ----
struct chunk {
  // One scripted message. Empty bytes with no gaps is a real zero-length message; empty bytes with
  // gaps is only a run of empty reads, with no message after them.
  std::vector<uint8_t> bytes;
  // Number of reads that find nothing before this message becomes available.
  int gaps_before = 0;
};
// One row of the table: the pieces in which a single request arrives, and what must come of it.
struct envelope_case {
  const char* name;
  std::vector<chunk> chunks;
  // True if the request must be answered. The channel must then also survive to answer the
  // follow-up request, so two replies are expected.
  bool replied;
  const char* log;  // expected console text, or nullptr
};

std::vector<envelope_case> envelope_cases() {
  const std::vector<uint8_t> r200 = request_of(200);
  std::vector<uint8_t> long_field = request_of(4096);
  // Offset 32 is the announced total. Here it claims 4097 while the message itself has an
  // acceptable 4096 bytes, so only the field can cause the refusal.
  yk_put_le32(long_field.data() + 32, 4097);
  std::vector<uint8_t> short_field = request_of(48);
  yk_put_le32(short_field.data() + 32, 47);
  std::vector<uint8_t> overshoot = request_of(200);
  // 100 bytes followed by these 150 make 250, past the announced 200 but well within the 4096-byte
  // room.
  std::vector<uint8_t> tail(150, 0);
  std::vector<uint8_t> big_tail(4000, 0);
  // Sends 100 bytes but announces 4096, which leaves room for exactly 3996 more. Continuations of
  // 3997 and 4000 bytes therefore do not fit.
  std::vector<uint8_t> announces_4096 = request_of(100);
  yk_put_le32(announces_4096.data() + 32, 4096);
  const std::vector<uint8_t> r4096 = request_of(4096);
  // 4097 bytes whose length field still says 4096, so here the message size is wrong and not the
  // field.
  std::vector<uint8_t> first_past_room = r4096;
  first_past_room.push_back(0);
  // The expected log tells two refusals apart. A continuation that fits the room but passes the
  // announced length gives 'Bad protocol' (100 + 101 = 201 of 200); one that exceeds the room
  // itself gives '1' (100 + 3997 = 4097 of 4096). The stall limit is also pinned from both sides:
  // 31 empty reads are tolerated, 32 are not.
  std::vector<envelope_case> cases = {
      {"48 bytes reach the dispatcher", {{request_of(48)}}, true, nullptr},
      {"47 bytes are refused", {{slice(request_of(48), 0, 47)}}, false, "'1'."},
      {"an empty first message is refused", {{{}}}, false, "'1'."},
      {"4096 bytes are accepted", {{request_of(4096)}}, true, nullptr},
      {"a length field of 4097 is refused", {{long_field}}, false, "'1'."},
      {"a length field below 48 is refused", {{short_field}}, false, "'Bad protocol'."},
      {"split 100 + 60 + 40", {{slice(r200, 0, 100)}, {slice(r200, 100, 160)}, {slice(r200, 160, 200)}}, true, nullptr},
      {"split with empty reads between", {{slice(r200, 0, 100)}, {slice(r200, 100, 200), 31}}, true, nullptr},
      {"a continuation past the length", {{slice(overshoot, 0, 100)}, {tail}}, false, "'Bad protocol'."},
      {"a continuation one byte past the length", {{slice(overshoot, 0, 100)}, {std::vector<uint8_t>(101, 0)}}, false,
       "'Bad protocol'."},
      {"a stalled continuation", {{slice(r200, 0, 100)}, {{}, 32}}, false, "'Bad protocol'."},
      {"a continuation longer than the room", {{announces_4096}, {big_tail}}, false, "'1'."},
      {"a continuation that fills the room", {{slice(r4096, 0, 100)}, {slice(r4096, 100, 4096)}}, true, nullptr},
      {"a continuation one byte longer than the room", {{announces_4096}, {std::vector<uint8_t>(3997, 0)}}, false,
       "'1'."},
      {"a first message one byte longer than the room", {{first_past_room}}, false, "'1'."},
  };
  return cases;
}

TEST_F(EntryTest, EnvelopeReassemblyTable) {
  for (const envelope_case& c : envelope_cases()) {
    SCOPED_TRACE(c.name);
    // Every row needs a fresh fixture, because the console text and the open and close counts are
    // checked per row. The framework's own SetUp and TearDown surround the loop, so tearing down
    // first keeps the pairs balanced.
    TearDown();
    SetUp();
    // Waiting for a continuation advances this clock instead of taking real time.
    trusty::host::clock_use_virtual(true);
    trusty::host::ipc_script_begin();
    const trusty::handle_t ch = ipc_script_connect();
    for (const chunk& k : c.chunks) {
      // Gaps are scripted ahead of the message they delay. The message is skipped only for a chunk
      // that consists of gaps alone.
      if (k.gaps_before > 0) ipc_script_gap(ch, k.gaps_before);
      if (!k.bytes.empty() || k.gaps_before == 0) ipc_script_push(ch, k.bytes);
    }
    // One event covers all chunks: the continuations are read while the first piece is being
    // handled, not on events of their own.
    ipc_script_event(ch, kMsg);
    // A second, good request shows whether the context is still there.
    ipc_script_push(ch, request_of(48));
    ipc_script_event(ch, kMsg);
    // This is how the loop ends once the scripted events are used up, so it is the normal result
    // here and not a failure.
    EXPECT_EQ(zarvofp_ta_main(), trusty::ERR_CANCELLED);
    const auto& sent = ipc_script_sent(ch);
    if (c.replied) {
      // Has to stop the test on a mismatch, since the next lines index into the first reply.
      ASSERT_EQ(sent.size(), 2u);
      EXPECT_EQ(yk_get_le32(sent[0].data() + 36), 0x8000100du);
      // An unknown command is still answered, with the error in the result field at offset 44. A
      // broken envelope gets no reply at all.
      EXPECT_EQ(static_cast<int32_t>(yk_get_le32(sent[0].data() + 44)), YK_ERR_BAD_PROTOCOL);
    } else {
      // Neither request was answered. The second one was well formed, so its silence shows that
      // the first failure took the channel down with it.
      EXPECT_TRUE(sent.empty());
      EXPECT_TRUE(logged("failed ("));  // the channel's context was released
    }
    if (c.log != nullptr) {
      EXPECT_TRUE(logged(c.log)) << console();
    }
    // Holds for both outcomes. In the answered rows there is no hang-up event, yet the context
    // must be closed by the time the main routine returns.
    EXPECT_EQ(g_trustlet_double.opened, 1);
    EXPECT_EQ(g_trustlet_double.closed, 1);
  }
}

TEST_F(EntryTest, StalledReassemblyWaitsThirtyTwoTimesThreeMilliseconds) {
  trusty::host::clock_use_virtual(true);
  trusty::host::ipc_script_begin();
  const trusty::handle_t ch = ipc_script_connect();
  ipc_script_push(ch, slice(request_of(200), 0, 100));
  // More gaps than the receiver will sit through, so the wait ends by its own limit and not
  // because data arrived.
  ipc_script_gap(ch, 40);
  ipc_script_event(ch, kMsg);
  EXPECT_EQ(zarvofp_ta_main(), trusty::ERR_CANCELLED);
  int64_t now = 0;
  trusty::gettime(0, 0, &now);
  // 32 waits of 3 ms are 96 ms, or 96,000,000 ns on the virtual clock.
  EXPECT_EQ(now, 32 * 3 * 1000000LL);
  EXPECT_TRUE(ipc_script_sent(ch).empty());
  EXPECT_TRUE(logged("failed (-203) to handle event on channel"));
}

TEST_F(EntryTest, ReplyCarriesTagTotalAndReplyFlag) {
  trusty::host::ipc_script_begin();
  const trusty::handle_t ch = ipc_script_connect();
  ipc_script_push(ch, envelope(0x1017, {1, 2, 3}));
  ipc_script_event(ch, kMsg);
  zarvofp_ta_main();
  const auto& sent = ipc_script_sent(ch);
  ASSERT_EQ(sent.size(), 1u);
  zarvofp_reply_t reply;
  std::string error;
  ASSERT_EQ(zarvofp_parse_reply(sent[0].data(), sent[0].size(), &reply, &error), 0) << error;
  // The reply repeats the request's command with the top bit set: 0x1017 becomes 0x80001017.
  EXPECT_EQ(reply.cmd, 0x80001017u);
  EXPECT_EQ(reply.result, YK_ERR_BAD_PROTOCOL);
  EXPECT_EQ(reply.dlen, 3u);
  EXPECT_EQ(reply.data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(reply.total, sent[0].size());
}

TEST_F(EntryTest, MessageWithHangUpIsServedThenClosed) {
  trusty::host::ipc_script_begin();
  const trusty::handle_t ch = ipc_script_connect();
  ipc_script_push(ch, request_of(48));
  // Both bits arrive in one event. The message has to be served before the hang-up is acted on, or
  // the reply would be lost with the channel.
  ipc_script_event(ch, kMsg | kHup);
  EXPECT_EQ(zarvofp_ta_main(), trusty::ERR_CANCELLED);
  EXPECT_EQ(ipc_script_sent(ch).size(), 1u);
  EXPECT_TRUE(logged("closed by peer."));
  EXPECT_EQ(g_trustlet_double.closed, 1);
  // The unknown command is answered without reaching the trustlet, so only the context's own open
  // and close are recorded.
  EXPECT_EQ(g_trustlet_double.calls, (std::vector<std::string>{"open", "close"}));
}

TEST_F(EntryTest, FailedMessageWithHangUpClosesOnceWithoutPeerNotice) {
  trusty::host::ipc_script_begin();
  const trusty::handle_t ch = ipc_script_connect();
  // 40 bytes are fewer than the 48-byte head, so the receive fails and the context is released
  // while the hang-up bit is still pending.
  ipc_script_push(ch, slice(request_of(48), 0, 40));
  ipc_script_event(ch, kMsg | kHup);
  zarvofp_ta_main();
  EXPECT_TRUE(ipc_script_sent(ch).empty());
  EXPECT_FALSE(logged("closed by peer."));
  // A second close would mean that the hang-up branch ran on a context already released by the
  // failure.
  EXPECT_EQ(g_trustlet_double.closed, 1);
}

// Request and reply bytes are wiped before their memory goes back: each
// received message's scratch, each sent copy, the context's buffer.
TEST_F(EntryTest, MessageBytesAreWipedBeforeTheirMemoryIsFreed) {
  // Static, so that the observer below can read it without a capture; a lambda with captures would
  // not convert to a plain function pointer.
  static const uint8_t kSecret[8] = {0x5e, 0xc7, 0x37, 0x91, 0x0d, 0xa2, 0x6b, 0xf4};
  struct frees {
    int blocks = 0;
    int holding = 0;  // blocks freed with the secret still in them
  } seen;
  // The observer sees each block's contents at the moment it is freed. It is installed before the
  // script begins so that no free of the exchange is missed.
  trusty::host::heap_set_free_observer(
      [](const void* block, size_t size, void* ctx) {
        auto* s = static_cast<frees*>(ctx);
        const auto* b = static_cast<const uint8_t*>(block);
        ++s->blocks;
        // std::search returns the end of the range when nothing is found, so any other result
        // means that the pattern is still in the block.
        if (std::search(b, b + size, kSecret, kSecret + sizeof kSecret) != b + size) ++s->holding;
      },
      &seen);
  trusty::host::ipc_script_begin();
  const trusty::handle_t ch = ipc_script_connect();
  // An unknown command: the reply carries the data back as sent.
  ipc_script_push(ch, envelope(0x100d, std::vector<uint8_t>(kSecret, kSecret + sizeof kSecret)));
  // The hang-up closes the context while the observer is still installed, so the context's buffer
  // is among the blocks examined.
  ipc_script_event(ch, kMsg | kHup);
  zarvofp_ta_main();
  // The observer holds a pointer to the local seen, so it must be removed before this function
  // returns.
  trusty::host::heap_set_free_observer(nullptr, nullptr);
  const auto& sent = ipc_script_sent(ch);
  ASSERT_EQ(sent.size(), 1u);
  // Proves that the pattern really travelled through the request and the reply. Without this,
  // finding no trace of it in the freed blocks would mean little.
  EXPECT_EQ(std::memcmp(sent[0].data() + 48, kSecret, sizeof kSecret), 0);
  // Guards against an empty pass: with no frees observed, holding would be 0 as well.
  EXPECT_GE(seen.blocks, 3);
  EXPECT_EQ(seen.holding, 0);
}

TEST_F(EntryTest, ClientLogBufferIsReleasedAtFirstClose) {
  trusty::host::ipc_script_begin();
  const trusty::handle_t ch = ipc_script_connect();
  ipc_script_event(ch, kHup);
  // Baseline taken right before the main routine, so the comparison at the end covers whatever it
  // allocates, the client log buffer included.
  const size_t before = trusty::host::heap_live_blocks();
  zarvofp_ta_main();
  // Later records ("closed by peer.") go to the 1 KB early buffer.
  EXPECT_EQ(g_log_context.size, 1024u);
  EXPECT_EQ(trusty::host::heap_live_blocks(), before);
}

// ---- reply sizes, with a dispatch routine that only sets the length ----
uint32_t g_stub_len = 0;
int stub_dispatch(zarvofp_ctx_t*, uint32_t* len) {
  *len = g_stub_len;
  // Reports success, so that the length alone decides whether the reply is sent.
  return 0;
}

// Sets up port, channel and context by hand instead of running the main routine, because the
// dispatch pointer must be replaced after the context is opened and before its first request is
// handled.
class ReplySizeTest : public TransportTest {
 protected:
  // One request through a context whose dispatch routine is the stub.
  void serve(uint32_t reply_len) {
    trusty::host::ipc_script_begin();
    const int port = ta_ipc_init();
    ASSERT_GE(port, 0);
    ch_ = ipc_script_connect();
    trusty::uuid_t peer;
    ASSERT_EQ(trusty::accept(port, &peer), ch_);
    zarvofp_ctx_t* ctx = zarvofp_ctx_open(ch_, &peer);
    ASSERT_NE(ctx, nullptr);
    ASSERT_EQ(trusty::set_cookie(ch_, ctx), 0);
    ctx->dispatch = stub_dispatch;
    g_stub_len = reply_len;
    ipc_script_push(ch_, request_of(48));
    trusty::uevent ev = {ch_, kMsg, ctx};
    zarvofp_chan_handler(&ev, ctx);
    // On failure the handler has already closed the channel and released ctx. The handle's state
    // is what tells whether ctx may still be used; closing it regardless would release it twice.
    if (trusty::host::ipc_handle_is_open(ch_)) zarvofp_ctx_close(ctx);
    trusty::close(port);
  }
  // Kept after serve() returns so that a test can look up the replies and check whether the
  // channel survived.
  trusty::handle_t ch_ = -1;
};

TEST_F(ReplySizeTest, ReplyLength4060IsSentWhole) {
  // The tag (32 bytes) and the total (4 bytes) are not part of the dispatch length: 4060 + 36 =
  // 4096, exactly the limit.
  serve(4060);
  const auto& sent = ipc_script_sent(ch_);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 4096u);
  EXPECT_EQ(yk_get_le32(sent[0].data() + 32), 4096u);
  EXPECT_EQ(match_zoda_message_magic(sent[0].data(), sent[0].size()), 1);
}

TEST_F(ReplySizeTest, ReplyLength4061IsRefusedAndTheContextClosed) {
  // 4061 + 36 = 4097, one byte over the limit.
  serve(4061);
  EXPECT_TRUE(ipc_script_sent(ch_).empty());
  EXPECT_FALSE(trusty::host::ipc_handle_is_open(ch_));
  EXPECT_TRUE(logged("failed (1) to handle event on channel"));
}

TEST_F(ReplySizeTest, ReplyLengthNearWrapIsRefused) {
  // In 32 bits the sum would be 20, which looks like a small valid size, so the length has to be
  // refused without relying on a wrapped sum.
  serve(0xFFFFFFF0u);  // + 36 would wrap to a small total in 32 bits
  EXPECT_TRUE(ipc_script_sent(ch_).empty());
  EXPECT_FALSE(trusty::host::ipc_handle_is_open(ch_));
}

TEST_F(EntryTest, LogStreamIsAppendedAtOffset1024) {
  // An operation that logs exactly 100 stream bytes: 38 of record head and
  // NUL, 62 of text.
  // The first request's record also takes the records of the start along.
  static int calls;
  // The static outlives the test body, so it is reset in case the test is repeated in one process.
  calls = 0;
  g_trustlet_double.touch = [](uint8_t*) {
    if (calls++ == 0) {
      yk_log_printf(YK_LOG_WARN, "zarvotech:test", "first");
    } else {
      yk_log_printf(YK_LOG_WARN, "zarvotech:test", "%s", std::string(62, 'x').c_str());
    }
  };
  trusty::host::ipc_script_begin();
  const trusty::handle_t ch = ipc_script_connect();
  ipc_script_push(ch, envelope(YK_CMD_TA_INIT));
  ipc_script_event(ch, kMsg);
  ipc_script_push(ch, envelope(YK_CMD_TA_INIT));
  ipc_script_event(ch, kMsg);
  zarvofp_ta_main();
  const auto& all = ipc_script_sent(ch);
  ASSERT_EQ(all.size(), 2u);
  // Only the second reply is measured, because the first also carries the start-up records and its
  // size is not fixed by this test.
  const std::vector<std::vector<uint8_t>> sent = {all[1]};
  // 1024 + 100 stream bytes. The data ends at 48 + 256 = 304, so the stream's place does not
  // follow from dlen.
  EXPECT_EQ(sent[0].size(), 1124u);
  EXPECT_EQ(yk_get_le32(sent[0].data() + 32), 1124u);
  EXPECT_EQ(yk_get_le32(sent[0].data() + 40), 256u);  // dlen as the table says
  zarvofp_reply_t reply;
  std::string error;
  ASSERT_EQ(zarvofp_parse_reply(sent[0].data(), sent[0].size(), &reply, &error), 0) << error;
  ASSERT_EQ(reply.logs.size(), 1u);
  EXPECT_EQ(reply.logs[0].level, YK_LOG_WARN);
  EXPECT_EQ(reply.logs[0].tag, "zarvotech:test");
  EXPECT_EQ(reply.logs[0].text, std::string(62, 'x'));
}

// ---- the event loop ----
TEST_F(EntryTest, MainLogsBirthAndEndsOnAFailedWait) {
  trusty::host::ipc_script_begin();
  // Makes the wait itself fail. The code must come back unchanged as the main routine's result.
  trusty::host::ipc_script_wait_result(-7);
  EXPECT_EQ(zarvofp_ta_main(), -7);
  EXPECT_TRUE(logged("TEE-Zoda TA is born."));
  EXPECT_TRUE(logged("wait_any(..) = -7."));
  EXPECT_EQ(trusty::host::ipc_port_path(ZARVOFP_PORT), "");  // port closed (scripted ports have no path)
}

TEST_F(EntryTest, EmptyEventIsLoggedAndTheLoopGoesOn) {
  trusty::host::ipc_script_begin();
  const trusty::handle_t ch = ipc_script_connect();
  ipc_script_event(ch, 0);
  // Only a loop that survived the empty event can answer this request.
  ipc_script_push(ch, request_of(48));
  ipc_script_event(ch, kMsg);
  zarvofp_ta_main();
  EXPECT_TRUE(logged("got an empty event"));
  EXPECT_EQ(ipc_script_sent(ch).size(), 1u);
}

TEST_F(EntryTest, EventWithoutHandlerClosesItsHandle) {
  trusty::host::ipc_script_begin();
  const int port = ta_ipc_init();
  ASSERT_GE(port, 0);
  const trusty::handle_t ch = ipc_script_connect();
  trusty::uuid_t peer;
  ASSERT_EQ(trusty::accept(port, &peer), ch);
  // The null cookie stands for a handle that has no handler registered.
  trusty::uevent ev = {ch, kMsg, nullptr};
  // Closing an orphaned handle counts as handled, so the result is 0; only a null event gives -1.
  EXPECT_EQ(dispatch_event(&ev), 0);
  EXPECT_FALSE(trusty::host::ipc_handle_is_open(ch));
  EXPECT_TRUE(logged("no handler for event (0x8) with handle"));
  EXPECT_EQ(dispatch_event(nullptr), -1);
  trusty::close(port);
}

TEST_F(EntryTest, PortSetUpFailures) {
  trusty::host::ipc_script_begin();
  trusty::host::ipc_fail_next(trusty::host::ipc_call::port_create, -9);
  EXPECT_EQ(zarvofp_ta_main(), -9);
  EXPECT_TRUE(logged("port_create(com.android.trusty.zarvofp, ..) = -9."));
  EXPECT_TRUE(logged("ta_ipc_init(..) = -9."));
  yk_log_free(g_log_context.buffer);  // main runs once per program; here twice

  // This time the port is created but attaching its handler fails, so the error must be returned
  // and the port given back.
  trusty::host::ipc_fail_next(trusty::host::ipc_call::set_cookie, -8);
  EXPECT_EQ(zarvofp_ta_main(), -8);
  EXPECT_TRUE(logged(", ..) = -8."));
  EXPECT_EQ(trusty::host::ipc_port_path(ZARVOFP_PORT), "");
  if (g_log_context.buffer != nullptr) yk_log_free(g_log_context.buffer);
}

TEST_F(EntryTest, PeerOfAnotherUidGetsNoContext) {
  trusty::host::ipc_script_begin();
  // Any uid other than the process's own will do; the offset merely makes it differ.
  const trusty::handle_t other = ipc_script_connect(static_cast<int64_t>(geteuid()) + 4242);
  ipc_script_push(other, request_of(48));
  ipc_script_event(other, kMsg);  // dropped: the connection never became a channel
  const trusty::handle_t mine = ipc_script_connect();
  ipc_script_push(mine, request_of(48));
  ipc_script_event(mine, kMsg);
  zarvofp_ta_main();
  EXPECT_TRUE(logged("refused a connection from uid"));
  EXPECT_TRUE(logged("failed (-15) to accept on port"));
  EXPECT_TRUE(ipc_script_sent(other).empty());
  EXPECT_EQ(ipc_script_sent(mine).size(), 1u);
  // Only the accepted peer reached the trustlet, and the refusal before it did not stop the port
  // from serving.
  EXPECT_EQ(g_trustlet_double.opened, 1);
}

TEST_F(EntryTest, AcceptFailureIsLogged) {
  trusty::host::ipc_script_begin();
  ipc_script_connect();
  trusty::host::ipc_fail_next(trusty::host::ipc_call::accept, -1);
  zarvofp_ta_main();
  EXPECT_TRUE(logged("failed (-1) to accept on port"));
  EXPECT_EQ(g_trustlet_double.opened, 0);
}

TEST_F(EntryTest, ChannelCookieFailureReleasesTheContext) {
  trusty::host::ipc_script_begin();
  const int port = ta_ipc_init();
  ASSERT_GE(port, 0);
  const trusty::handle_t ch = ipc_script_connect();
  trusty::uevent ready;
  // Collects the port's ready event for the pending connection, which is then dispatched by hand.
  ASSERT_EQ(trusty::wait_any(&ready, 0), 0);
  // Armed only now because the port set-up makes a set_cookie call too and would have used up the
  // failure. The next such call is the one for the accepted channel.
  trusty::host::ipc_fail_next(trusty::host::ipc_call::set_cookie, -3);
  dispatch_event(&ready);
  EXPECT_TRUE(logged("failed (-3) to set_cookie on chan"));
  EXPECT_FALSE(trusty::host::ipc_handle_is_open(ch));
  EXPECT_EQ(g_trustlet_double.opened, 1);
  // The context was already open when the cookie failed, so the trustlet must see a matching
  // close.
  EXPECT_EQ(g_trustlet_double.closed, 1);
  trusty::close(port);
}

TEST_F(EntryTest, ContextAllocationFailuresCloseTheChannel) {
  // Fails the first and then the second allocation made while opening a context. Either way the
  // open call itself closes the channel, so the caller has nothing left to release.
  for (uint64_t nth : {1u, 2u}) {
    SCOPED_TRACE(nth);
    trusty::host::ipc_script_begin();
    const trusty::handle_t ch = ipc_script_connect();
    trusty::uuid_t peer;
    const int port = trusty::port_create(ZARVOFP_PORT, 1, 4096, 2);
    ASSERT_EQ(trusty::accept(port, &peer), ch);
    trusty::host::heap_fail_nth(nth);
    EXPECT_EQ(zarvofp_ctx_open(ch, &peer), nullptr);
    EXPECT_FALSE(trusty::host::ipc_handle_is_open(ch));
    EXPECT_TRUE(logged("Out of memory."));
    // The trustlet is not told of a context that could not be allocated, so no close is owed to it
    // either.
    EXPECT_EQ(g_trustlet_double.opened, 0);
    trusty::close(port);
  }
}

TEST_F(EntryTest, NonReadyEventsOnPortAndChannelAreOnlyLogged) {
  trusty::host::ipc_script_begin();
  const int port = ta_ipc_init();
  ASSERT_GE(port, 0);
  trusty::uevent ev = {port, kMsg, nullptr};
  zarvofp_port_handler(&ev, nullptr);
  EXPECT_TRUE(logged("error event (0x8) for port ("));

  const trusty::handle_t ch = ipc_script_connect();
  trusty::uuid_t peer;
  ASSERT_EQ(trusty::accept(port, &peer), ch);
  zarvofp_ctx_t* ctx = zarvofp_ctx_open(ch, &peer);
  ASSERT_NE(ctx, nullptr);
  // The ready bit makes this an error for a channel even though the message bit is set as well;
  // the event is logged and the channel stays open.
  ev = {ch, trusty::IPC_HANDLE_POLL_READY | kMsg, ctx};
  zarvofp_chan_handler(&ev, ctx);
  EXPECT_TRUE(logged("error event (0x9) for chan ("));
  EXPECT_TRUE(trusty::host::ipc_handle_is_open(ch));
  zarvofp_ctx_close(ctx);
  EXPECT_FALSE(trusty::host::ipc_handle_is_open(ch));
  zarvofp_ctx_close(nullptr);  // a null context only runs the callback
  // One close for the real context and one for the null call.
  EXPECT_EQ(g_trustlet_double.closed, 2);
  trusty::close(port);
}

TEST_F(EntryTest, ReadFailuresFailTheReceive) {
  struct fail_case {
    trusty::host::ipc_call call;
    const char* log;
  } cases[] = {
      {trusty::host::ipc_call::get_msg, "'1'."},
      {trusty::host::ipc_call::read_msg, "failed to read_msg(-1) or put_msg(0) for chan"},
      {trusty::host::ipc_call::put_msg, "failed to read_msg(48) or put_msg(-1) for chan"},
      {trusty::host::ipc_call::send_msg, "failed (1) to handle event on channel"},
  };
  // Each step of receiving and replying fails once. In the put_msg row the read has already
  // delivered all 48 bytes, yet the request must still go unanswered.
  for (const fail_case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.call));
    TearDown();
    SetUp();
    trusty::host::ipc_script_begin();
    const trusty::handle_t ch = ipc_script_connect();
    ipc_script_push(ch, request_of(48));
    ipc_script_event(ch, kMsg);
    // fail_next applies to the next call of its kind, which the port set-up
    // never makes.
    trusty::host::ipc_fail_next(c.call, -1);
    zarvofp_ta_main();
    EXPECT_TRUE(ipc_script_sent(ch).empty());
    EXPECT_TRUE(logged(c.log)) << console();
    EXPECT_EQ(g_trustlet_double.closed, 1);
  }
}

TEST_F(EntryTest, VersionStringsStartUnknown) {
  for (int i = 0; i < YK_VERSION_COUNT; ++i) EXPECT_STREQ(g_versions[i], "unknown");
  // Dirties one slot so that the call below must restore it; checking untouched strings would not
  // show that it does anything.
  std::snprintf(g_versions[YK_VERSION_CHIP], YK_VERSION_SIZE, "%s", "chip-1");
  __yk_version_init__();
  EXPECT_STREQ(g_versions[YK_VERSION_CHIP], "unknown");
}

}  // namespace
