// The control socket: its byte layout, and the server and client talking over
// a real socket in this thread, on the virtual clock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "base/codec.h"
#include "sim/chip/control_server.h"
#include "sim/chip/simulated_sensor.h"
#include "tests/sim_chip/sim_bus.h"
#include "tools/lib/sim_control.h"

using namespace simtest;

TEST(SimControlCodec, PlaceInjectNoticeLayouts) {
  simctl::place_request r;
  r.source = 1;
  r.condition = 2;
  r.track_by_frames = true;
  r.seed = 0x1122334455667788ull;
  r.dx = 1.5f;
  r.dy = -2.0f;
  r.angle_deg = 90.0f;
  r.pressure = 0.5f;
  r.image_path = "ab";
  r.track = {{5, 0.0f, 1.0f, 1.0f, false}};
  std::vector<uint8_t> m;
  ASSERT_EQ(simctl::encode_place(0x01020304, r, &m), 0);
  const std::vector<uint8_t> want = {
      0x01, 0x01, 0x33, 0x00, 0x04, 0x03, 0x02, 0x01,                          // header, body 51 bytes
      0x01, 0x02, 0x01, 0x00, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,  // kinds, seed
      0x00, 0x00, 0xC0, 0x3F, 0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0xB4, 0x42,  // dx, dy, angle
      0x00, 0x00, 0x00, 0x3F, 0x02, 0x00, 'a',  'b',  0x01, 0x00,              // pressure, path, points
      0x05, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x80, 0x3F,  // at, dx, dy
      0x00, 0x00, 0x80, 0x3F, 0x00};                                           // pressure, contact
  EXPECT_EQ(m, want);
  simctl::header h;
  ASSERT_EQ(simctl::decode_header(m.data(), m.size(), &h), 0);
  simctl::place_request back;
  ASSERT_EQ(simctl::decode_place(m.data() + 8, h.body_len, &back), 0);
  EXPECT_EQ(back.seed, r.seed);
  EXPECT_EQ(back.image_path, "ab");
  ASSERT_EQ(back.track.size(), 1u);
  EXPECT_FALSE(back.track[0].contact);
  EXPECT_EQ(back.track[0].dy, 1.0f);
  // Malformed bodies: trailing byte, contact byte 2, NUL in the path, short.
  std::vector<uint8_t> body(m.begin() + 8, m.end());
  std::vector<uint8_t> bad = body;
  bad.push_back(0);
  EXPECT_EQ(simctl::decode_place(bad.data(), bad.size(), &back), simctl::RESULT_BAD_PROTOCOL);
  bad = body;
  bad.back() = 2;
  EXPECT_EQ(simctl::decode_place(bad.data(), bad.size(), &back), simctl::RESULT_BAD_PROTOCOL);
  bad = body;
  bad[30] = 0;
  EXPECT_EQ(simctl::decode_place(bad.data(), bad.size(), &back), simctl::RESULT_BAD_PROTOCOL);
  EXPECT_EQ(simctl::decode_place(body.data(), 31, &back), simctl::RESULT_BAD_PROTOCOL);
  EXPECT_EQ(simctl::decode_header(m.data(), m.size() - 1, &h), simctl::RESULT_BAD_PROTOCOL);
  r.track.resize(simctl::MAX_TRACK_POINTS + 1);
  EXPECT_EQ(simctl::encode_place(1, r, &m), simctl::RESULT_BAD_PARAMS);

  simctl::inject_request in;
  in.kind = 4;
  in.count = 3;
  in.value = 0x10203;
  ASSERT_EQ(simctl::encode_inject(7, in, &m), 0);
  EXPECT_EQ(m, (std::vector<uint8_t>{0x01, 0x03, 0x0C, 0x00, 0x07, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00,
                                     0x00, 0x00, 0x03, 0x02, 0x01, 0x00}));
  simctl::notice n;
  n.code = simctl::NOTICE_INTERRUPT;
  n.flags = 0x0402;
  ASSERT_EQ(simctl::encode_notice(n, &m), 0);
  EXPECT_EQ(m, (std::vector<uint8_t>{0x03, 0x01, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x04}));
  EXPECT_STREQ(simctl::notice_name(simctl::NOTICE_INTERRUPT), "interrupt");

  simctl::chip_state s;
  s.chip_id = 0x4164;
  s.mode = 2;
  s.flags = 0x0802;
  s.fdt_raw[7] = 0x0123;
  s.notices = 9;
  s.now_ns = 0x0102030405060708ull;
  ASSERT_EQ(simctl::encode_state_reply(5, 0, s, &m), 0);
  ASSERT_EQ(m.size(), 8u + 4u + simctl::STATE_SIZE);
  EXPECT_EQ(m[12], 0x64);
  EXPECT_EQ(m[13], 0x41);
  EXPECT_EQ(m[14], 2);
  EXPECT_EQ(m[16], 0x02);
  EXPECT_EQ(m[17], 0x08);
  EXPECT_EQ(m[12 + 26], 0x23);  // the eighth raw value
  EXPECT_EQ(m[12 + 40], 9);     // notices
  EXPECT_EQ(m[12 + 44], 0x08);  // now_ns, low byte first
  simctl::chip_state t;
  ASSERT_EQ(simctl::decode_state(m.data() + 12, simctl::STATE_SIZE, &t), 0);
  EXPECT_EQ(t.chip_id, 0x4164);
  EXPECT_EQ(t.fdt_raw[7], 0x0123);
  EXPECT_EQ(t.notices, 9u);
  EXPECT_EQ(t.now_ns, s.now_ns);
}

TEST(SimControlCodec, FrameRequestAndChunkLayouts) {
  std::vector<uint8_t> m;
  ASSERT_EQ(simctl::encode_frame_request(9, 0x01020304, &m), 0);
  EXPECT_EQ(m, (std::vector<uint8_t>{0x01, 0x06, 0x04, 0x00, 0x09, 0x00, 0x00, 0x00, 0x04, 0x03, 0x02, 0x01}));
  uint32_t first = 0;
  ASSERT_EQ(simctl::decode_frame_request(m.data() + 8, 4, &first), 0);
  EXPECT_EQ(first, 0x01020304u);
  EXPECT_EQ(simctl::decode_frame_request(m.data() + 8, 3, &first), simctl::RESULT_BAD_PROTOCOL);

  simctl::frame_chunk c;
  c.columns = 3;
  c.rows = 2;
  c.scan = 0x0A0B0C0D;
  c.first = 4;
  c.pixels = {0x0FFF, 0x0123};
  ASSERT_EQ(simctl::encode_frame_reply(7, 0, c, &m), 0);
  const std::vector<uint8_t> want = {
      0x02, 0x06, 0x18, 0x00, 0x07, 0x00, 0x00, 0x00,  // header, body 24 bytes
      0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00,  // result, columns, rows
      0x0D, 0x0C, 0x0B, 0x0A, 0x04, 0x00, 0x00, 0x00,  // scan, first
      0x02, 0x00, 0x00, 0x00, 0xFF, 0x0F, 0x23, 0x01};  // count, 0, pixels
  EXPECT_EQ(m, want);
  simctl::frame_chunk back;
  std::vector<uint8_t> body(m.begin() + 12, m.end());
  ASSERT_EQ(simctl::decode_frame_reply(body.data(), body.size(), &back), 0);
  EXPECT_EQ(back.scan, c.scan);
  EXPECT_EQ(back.first, 4u);
  EXPECT_EQ(back.pixels, c.pixels);
  // A chunk beyond the frame, a count that disagrees with the bytes, a
  // padding word that is not 0, and a chunk above the limit are refused.
  std::vector<uint8_t> bad = body;
  bad[8] = 5;  // first 5 + 2 pixels > 3 x 2
  EXPECT_EQ(simctl::decode_frame_reply(bad.data(), bad.size(), &back), simctl::RESULT_BAD_PROTOCOL);
  EXPECT_EQ(simctl::decode_frame_reply(body.data(), body.size() - 2, &back), simctl::RESULT_BAD_PROTOCOL);
  bad = body;
  bad[14] = 1;
  EXPECT_EQ(simctl::decode_frame_reply(bad.data(), bad.size(), &back), simctl::RESULT_BAD_PROTOCOL);
  c.first = 5;
  EXPECT_EQ(simctl::encode_frame_reply(7, 0, c, &m), simctl::RESULT_BAD_PARAMS);
  c.columns = 64;
  c.rows = 80;
  c.first = 0;
  c.pixels.assign(simctl::FRAME_CHUNK_PIXELS + 1, 0);
  EXPECT_EQ(simctl::encode_frame_reply(7, 0, c, &m), simctl::RESULT_BAD_PARAMS);
  c.pixels.pop_back();
  ASSERT_EQ(simctl::encode_frame_reply(7, 0, c, &m), 0);
  EXPECT_LE(m.size(), simctl::MAX_MESSAGE);
}

namespace {

// A private directory below the working directory for the socket.
std::string make_dir() {
  char tmpl[] = "simctl_XXXXXX";
  char* d = ::mkdtemp(tmpl);
  return d != nullptr ? std::string(d) : std::string();
}

void serve(void* ctx) { static_cast<chipsim::control_server*>(ctx)->on_ready(); }

struct rig {
  rig() : b("mx4132") {
    dir = make_dir();
    EXPECT_EQ(server.open(dir, b.c.get()), 0);
    EXPECT_EQ(cl.connect_to(simctl::socket_path(dir)), 0);
    cl.set_wait_hook(serve, &server);
    cl.set_timeout_ms(2000);
  }
  ~rig() {
    cl.close();
    server.close();
    ::rmdir(dir.c_str());
  }
  bench b;
  std::string dir;
  chipsim::control_server server;
  simctl::client cl;
};

}  // namespace

TEST(SimControlServer, PlaceLiftQueryAndAdvance) {
  rig r;
  struct stat st{};
  ASSERT_EQ(::stat(r.server.path().c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  simctl::chip_state s;
  ASSERT_EQ(r.cl.query(&s), 0);
  EXPECT_EQ(s.chip_id, 0x4132);
  EXPECT_FALSE(s.finger_on);
  EXPECT_EQ(r.server.clients(), 1u);
  simctl::place_request p;
  p.seed = 4;
  ASSERT_EQ(r.cl.place(p), 0);
  ASSERT_EQ(r.cl.query(&s), 0);
  EXPECT_TRUE(s.finger_on);
  // A finger that lifts after 50 ms of its own track.
  p.track = {{50, 0, 0, 1.0f, false}};
  ASSERT_EQ(r.cl.place(p), 0);
  ASSERT_EQ(r.cl.advance_ms(60), 0);
  ASSERT_EQ(r.cl.query(&s), 0);
  EXPECT_FALSE(s.finger_on);
  ASSERT_EQ(r.cl.place(simctl::place_request{}), 0);
  ASSERT_EQ(r.cl.lift(), 0);
  ASSERT_EQ(r.cl.query(&s), 0);
  EXPECT_FALSE(s.finger_on);
  // Bad requests: unknown source, missing image file, unknown fault.
  p = simctl::place_request{};
  p.source = 7;
  EXPECT_EQ(r.cl.place(p), simctl::RESULT_BAD_PARAMS);
  p.source = 1;
  p.image_path = "/nonexistent/print.pgm";
  EXPECT_EQ(r.cl.place(p), -2);
  EXPECT_EQ(r.cl.inject(200, 0, 0), simctl::RESULT_BAD_PARAMS);
  // The real clock cannot be moved from outside.
  trusty::host::clock_use_virtual(false);
  EXPECT_EQ(r.cl.advance_ms(1), -1);
  trusty::host::clock_use_virtual(true);
}

TEST(SimControlServer, InterruptNoticesOnTheVirtualClock) {
  rig r;
  const chipsim::chip_profile& p = r.b.c->profile();
  std::vector<int> base = mx4132_base(p);
  arm_mx4132(base, true);
  simctl::notice n;
  EXPECT_EQ(r.cl.next_notice(&n, 0), 0);
  simctl::place_request pl;
  ASSERT_EQ(r.cl.place(pl), 0);
  EXPECT_EQ(r.cl.next_notice(&n, 0), 0);  // seen at the next engine tick only
  ASSERT_EQ(r.cl.advance_ms(16), 0);
  ASSERT_EQ(r.cl.next_notice(&n, 500), 1);
  EXPECT_EQ(n.code, simctl::NOTICE_INTERRUPT);
  EXPECT_EQ(n.flags, 0x0002);
  // The normal world answers with an event command; the driver clears the flag.
  clear_flags(0x02);
  arm_mx4132(base, false);
  ASSERT_EQ(r.cl.lift(), 0);
  ASSERT_EQ(r.cl.advance_ms(16), 0);
  ASSERT_EQ(r.cl.next_notice(&n, 500), 1);
  EXPECT_EQ(n.flags, 0x0004);
  clear_flags();
  // Injected faults raise the line too.
  ASSERT_EQ(r.cl.inject(static_cast<uint8_t>(chipsim::fault_kind::esd_flag), 0, 0), 0);
  ASSERT_EQ(r.cl.next_notice(&n, 500), 1);
  EXPECT_EQ(n.flags, 0x0400);
  clear_flags();
  // A flag latched and cleared within one command never reaches the client:
  // the line is looked at when the application is back in its loop.
  r.b.c->latch(chipsim::INT_RESET);
  pollfd pf{r.server.fd(), POLLIN, 0};
  EXPECT_EQ(::poll(&pf, 1, 0), 1);  // the loop is woken...
  clear_flags();
  r.server.on_ready();
  EXPECT_EQ(r.cl.next_notice(&n, 50), 0);  // ...but the line is low again
  // Manual scans and image scans do not raise the line.
  manual_raw(p);
  r.server.on_ready();
  EXPECT_EQ(r.cl.next_notice(&n, 20), 0);
}

// The frame the sensor last scanned under a finger, as its pixels read it,
// whole over several replies; scans without a finger leave it alone.
TEST(SimControlServer, LastFrameUnderAFinger) {
  rig r;
  const chipsim::chip_profile& p = r.b.c->profile();
  simctl::frame f;
  ASSERT_EQ(r.cl.last_frame(&f), 0);
  EXPECT_EQ(f.columns, 0);
  EXPECT_TRUE(f.pixels.empty());
  scan_image(p);  // no finger yet
  ASSERT_EQ(r.cl.last_frame(&f), 0);
  EXPECT_EQ(f.columns, 0);
  simctl::place_request pl;
  pl.seed = 3;
  ASSERT_EQ(r.cl.place(pl), 0);
  const std::vector<int> seen = scan_image(p);
  ASSERT_EQ(r.cl.last_frame(&f), 0);
  EXPECT_EQ(f.columns, p.columns);
  EXPECT_EQ(f.rows, p.rows);
  EXPECT_EQ(f.scan, 2u);
  ASSERT_GT(seen.size(), 2 * simctl::FRAME_CHUNK_PIXELS);  // three replies
  EXPECT_EQ(std::vector<int>(f.pixels.begin(), f.pixels.end()), seen);
  ASSERT_EQ(r.cl.lift(), 0);
  scan_image(p);
  simctl::frame after;
  ASSERT_EQ(r.cl.last_frame(&after), 0);
  EXPECT_EQ(after.scan, 2u);
  EXPECT_EQ(after.pixels, f.pixels);
  // A first pixel beyond the frame is refused.
  std::vector<uint8_t> m, reply(64);
  ASSERT_EQ(simctl::encode_frame_request(99, 64 * 80 + 1, &m), 0);
  ASSERT_EQ(::send(r.cl.fd(), m.data(), m.size(), 0), static_cast<ssize_t>(m.size()));
  r.server.on_ready();
  ASSERT_EQ(::recv(r.cl.fd(), reply.data(), reply.size(), 0), 12);
  EXPECT_EQ(static_cast<int32_t>(yk_get_le32(reply.data() + 8)), simctl::RESULT_BAD_PARAMS);
}

TEST(SimControlServer, SocketHandling) {
  rig r;
  // A malformed datagram gets a protocol error; the connection stays.
  const uint8_t junk[5] = {1, 4, 9, 0, 0};
  ASSERT_EQ(::send(r.cl.fd(), junk, sizeof(junk), 0), 5);
  r.server.on_ready();
  uint8_t reply[64];
  pollfd pf{r.cl.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&pf, 1, 500), 1);
  ssize_t n = ::recv(r.cl.fd(), reply, sizeof(reply), 0);
  ASSERT_EQ(n, 12);
  EXPECT_EQ(reply[0], simctl::KIND_REPLY);
  EXPECT_EQ(static_cast<int32_t>(yk_get_le32(reply + 8)), simctl::RESULT_BAD_PROTOCOL);
  // A second client, then hang-ups are noticed.
  simctl::client other;
  ASSERT_EQ(other.connect_to(simctl::socket_path(r.dir)), 0);
  r.server.on_ready();
  EXPECT_EQ(r.server.clients(), 2u);
  other.close();
  r.server.on_ready();
  EXPECT_EQ(r.server.clients(), 1u);
  // Opening again replaces the old socket; a regular file is never replaced.
  chipsim::control_server again;
  EXPECT_EQ(again.open(r.dir, r.b.c.get()), 0);
  again.close();
  std::string file_dir = make_dir();
  FILE* f = std::fopen(simctl::socket_path(file_dir).c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(again.open(file_dir, r.b.c.get()), -1);
  std::remove(simctl::socket_path(file_dir).c_str());
  ::rmdir(file_dir.c_str());
  EXPECT_EQ(again.open("", r.b.c.get()), -1);
  EXPECT_EQ(again.open(std::string(200, 'd'), r.b.c.get()), -1);
}

TEST(SimControlServer, RealClockTicksWakeTheLoop) {
  rig r;
  const chipsim::chip_profile& p = r.b.c->profile();
  trusty::host::clock_use_virtual(false);
  r.b.c->attach();  // take the real clock's time
  std::vector<int> base = mx4132_base(p);
  arm_mx4132(base, true);
  sram_w(0x1881, (199 << 8) | (3 << 2) | 0x81);  // a tick every 200 ms
  wm_fdt();
  ASSERT_EQ(r.b.c->place(chipsim::touch_request{}), 0);
  r.server.on_ready();  // sets the timer for the next engine tick
  EXPECT_EQ(r.b.c->flags(), 0);
  // No hook and nothing sent: only the timer can wake this poll.
  pollfd pf{r.server.fd(), POLLIN, 0};
  ASSERT_EQ(::poll(&pf, 1, 2000), 1);
  r.server.on_ready();
  r.cl.set_wait_hook(nullptr, nullptr);
  simctl::notice n;
  ASSERT_EQ(r.cl.next_notice(&n, 1000), 1);
  EXPECT_EQ(n.flags & 0x02, 0x02);
  trusty::host::clock_use_virtual(true);
}

TEST(SimControlServer, SimulatedSensorStartsChipAndSocket) {
  zarvo_test_reset_common();
  std::string dir = make_dir();
  chipsim::simulated_sensor s;
  EXPECT_EQ(s.start("sim:nochip", dir), -1);
  EXPECT_EQ(trusty::host::spi_get_bus(), nullptr);
  ASSERT_EQ(s.start("sim:sx4133", dir), 0);
  EXPECT_EQ(trusty::host::spi_get_bus(), s.sensor());
  EXPECT_EQ(sram_r(0x1A8B), 0x4133);
  ASSERT_NE(s.control(), nullptr);
  simctl::client c;
  ASSERT_EQ(c.connect_to(simctl::socket_path(dir)), 0);
  c.set_wait_hook(serve, s.control());
  simctl::chip_state st;
  ASSERT_EQ(c.query(&st), 0);
  EXPECT_EQ(st.chip_id, 0x4133);
  c.close();
  s.stop();
  EXPECT_EQ(trusty::host::spi_get_bus(), nullptr);
  EXPECT_NE(::access(simctl::socket_path(dir).c_str(), F_OK), 0);  // socket removed
  ASSERT_EQ(s.start("mx4148", ""), 0);
  EXPECT_EQ(s.control(), nullptr);
  s.stop();
  ::rmdir(dir.c_str());
}
