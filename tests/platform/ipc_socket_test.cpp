// The host IPC over real Unix sockets, driven from one thread: the test is
// both the application (port, wait, accept, messages) and its client.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "support/run_as_uid.h"
#include "trusty/ipc.h"
#include "trusty_host/control.h"
#include "trusty_host/ipc_host.h"

namespace {

// The name doubles as the socket's file name under dir_. Joined to dir_ it has to fit in sun_path,
// since snprintf cuts a longer path without an error and connect would then look for another file.
constexpr const char* kPort = "com.android.trusty.zarvofp";
constexpr uid_t kNobody = 65534;

// One thread can play both sides because connect on a listening Unix socket returns as soon as the
// connection is queued, before accept. The order within a test is therefore open_port,
// connect_client, accept_one.
class IpcSocketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    trusty::host::reset();
    trusty::host::console_capture_begin();
    char tmpl[] = "/tmp/zarvo-ipc-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    base_ = tmpl;
    dir_ = base_ + "/state/run";
  }
  void TearDown() override {
    trusty::host::reset();  // closes every handle, removes the port sockets
    trusty::host::console_capture_end();
    std::string cmd = "rm -rf '" + base_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }

  // The directory has to be set before the port is created: without one, port_create answers
  // ERR_INVALID_ARGS.
  int open_port() {
    EXPECT_EQ(trusty::host::ipc_set_runtime_dir(dir_), 0);
    const int port = trusty::port_create(kPort, 1, 4096, trusty::IPC_PORT_ALLOW_NS_CONNECT);
    EXPECT_GE(port, 0);
    return port;
  }
  // SOCK_SEQPACKET keeps record boundaries, so one send is one message for the host. The caller
  // owns the returned descriptor.
  int connect_client() {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s/%s", dir_.c_str(), kPort);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << std::strerror(errno);
    return fd;
  }
  // Waits for the next event (1 s at most).
  trusty::uevent next_event() {
    trusty::uevent ev = {-1, 0, nullptr};
    EXPECT_EQ(trusty::wait_any(&ev, 1000), 0);
    return ev;
  }
  // Takes the next event to be the port's, so call it when no channel has anything pending. The
  // cookie set here is what later events of the channel carry.
  trusty::handle_t accept_one(int port, void* cookie) {
    trusty::uevent ev = next_event();
    EXPECT_EQ(ev.handle, port);
    EXPECT_EQ(ev.event, trusty::IPC_HANDLE_POLL_READY);
    trusty::uuid_t peer;
    const trusty::handle_t chan = trusty::accept(port, &peer);
    EXPECT_GE(chan, 0);
    EXPECT_EQ(trusty::set_cookie(chan, cookie), 0);
    return chan;
  }
  // get_msg gives the length and id, read_msg copies from offset 0, and put_msg retires the
  // message. An empty message gives an empty vector, with a read count of 0.
  std::vector<uint8_t> read_whole(trusty::handle_t chan) {
    trusty::ipc_msg_info info{};
    EXPECT_EQ(trusty::get_msg(chan, &info), 0);
    std::vector<uint8_t> bytes(info.len);
    trusty::iovec_t iov = {bytes.data(), bytes.size()};
    trusty::ipc_msg msg = {1, &iov, 0, nullptr};
    EXPECT_EQ(trusty::read_msg(chan, info.id, 0, &msg), static_cast<int>(info.len));
    EXPECT_EQ(trusty::put_msg(chan, info.id), 0);
    return bytes;
  }

  std::string base_, dir_;
};

TEST_F(IpcSocketTest, RuntimeDirectoryIsPrivateAndChecked) {
  const int port = open_port();
  struct stat st{};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(trusty::host::ipc_runtime_dir(), dir_);
  const std::string sock = trusty::host::ipc_port_path(kPort);
  EXPECT_EQ(sock, dir_ + "/" + kPort);
  ASSERT_EQ(lstat(sock.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  trusty::close(port);
  EXPECT_NE(lstat(sock.c_str(), &st), 0);  // the socket goes with the port

  // A directory that was too open is tightened; a symlink or a file is refused.
  const std::string open_dir = base_ + "/open";
  ASSERT_EQ(mkdir(open_dir.c_str(), 0755), 0);
  EXPECT_EQ(trusty::host::ipc_set_runtime_dir(open_dir), 0);
  ASSERT_EQ(stat(open_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string link = base_ + "/link";
  // The link leads to the directory just accepted, so the refusal can only come from its being a
  // link.
  ASSERT_EQ(symlink(open_dir.c_str(), link.c_str()), 0);
  EXPECT_EQ(trusty::host::ipc_set_runtime_dir(link), -1);
  const std::string file = base_ + "/file";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(trusty::host::ipc_set_runtime_dir(file), -1);
}

TEST_F(IpcSocketTest, PortNamesArePlainFileNames) {
  // Set first so that each refusal in the loop is due to the name; later the good kPort gets the
  // same error for want of a directory.
  ASSERT_EQ(trusty::host::ipc_set_runtime_dir(dir_), 0);
  for (const char* bad : {"", ".hidden", "..", "a/b", "../x"}) {
    EXPECT_EQ(trusty::port_create(bad, 1, 4096, 2), trusty::ERR_INVALID_ARGS) << bad;
  }
  trusty::host::ipc_reset();  // forgets the directory as well
  EXPECT_EQ(trusty::port_create(kPort, 1, 4096, 2), trusty::ERR_INVALID_ARGS);
}

TEST_F(IpcSocketTest, MessagesRoundTripAndHangUpIsReported) {
  int cookie = 0;
  const int port = open_port();
  ASSERT_EQ(trusty::set_cookie(port, &cookie), 0);
  const int client = connect_client();
  // Port and channel get different cookies, so the event shows whose it carries. &cookie + 1 is
  // one past the object: valid to compare, not to dereference.
  const trusty::handle_t chan = accept_one(port, &cookie + 1);

  std::vector<uint8_t> out(100);
  // Each byte equals its offset: reading from offset 10 must return 100 - 10 = 90 bytes and start
  // with the value 10.
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(send(client, out.data(), out.size(), 0), 100);
  trusty::uevent ev = next_event();
  EXPECT_EQ(ev.handle, chan);
  EXPECT_EQ(ev.event, trusty::IPC_HANDLE_POLL_MSG);
  EXPECT_EQ(ev.cookie, &cookie + 1);

  trusty::ipc_msg_info info{};
  ASSERT_EQ(trusty::get_msg(chan, &info), 0);
  EXPECT_EQ(info.len, 100u);
  uint8_t part[200] = {};
  trusty::iovec_t iov = {part, sizeof part};
  trusty::ipc_msg msg = {1, &iov, 0, nullptr};
  EXPECT_EQ(trusty::read_msg(chan, info.id, 10, &msg), 90);
  EXPECT_EQ(part[0], 10);
  EXPECT_EQ(trusty::read_msg(chan, info.id + 1, 0, &msg), trusty::ERR_INVALID_ARGS);
  EXPECT_EQ(trusty::put_msg(chan, info.id), 0);
  EXPECT_EQ(trusty::get_msg(chan, &info), trusty::ERR_NO_MSG);

  // Two buffers leave as one message.
  uint8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  trusty::iovec_t two[2] = {{a, 3}, {b, 2}};
  // The lengths add up to 3 + 2 = 5 and one recv takes them all; got[3] is the first byte of the
  // second buffer, so the two join without a gap.
  trusty::ipc_msg reply = {2, two, 0, nullptr};
  EXPECT_EQ(trusty::send_msg(chan, &reply), 5);
  uint8_t got[16];
  ASSERT_EQ(recv(client, got, sizeof got, 0), 5);
  EXPECT_EQ(got[3], 4);
  std::vector<uint8_t> big(4097);
  trusty::iovec_t big_iov = {big.data(), big.size()};
  trusty::ipc_msg too_big = {1, &big_iov, 0, nullptr};
  EXPECT_EQ(trusty::send_msg(chan, &too_big), trusty::ERR_TOO_BIG);

  close(client);
  ev = next_event();
  EXPECT_EQ(ev.handle, chan);
  EXPECT_EQ(ev.event, trusty::IPC_HANDLE_POLL_HUP);
  EXPECT_EQ(trusty::close(chan), 0);
  EXPECT_EQ(trusty::close(chan), trusty::ERR_BAD_HANDLE);
  trusty::uevent none;
  EXPECT_EQ(trusty::wait_any(&none, 10), trusty::ERR_TIMED_OUT);
}

TEST_F(IpcSocketTest, MessageThenHangUpArriveTogetherAndEmptyMessagesCount) {
  const int port = open_port();
  const int client = connect_client();
  const trusty::handle_t chan = accept_one(port, nullptr);
  // recv on such a socket returns 0 both for an empty message and at the end of the connection, so
  // the host has to tell them apart: here MSG must come without HUP.
  ASSERT_EQ(send(client, "", 0, 0), 0);  // an empty message
  trusty::uevent ev = next_event();
  EXPECT_EQ(ev.event, trusty::IPC_HANDLE_POLL_MSG);
  EXPECT_TRUE(read_whole(chan).empty());

  ASSERT_EQ(send(client, "abc", 3, 0), 3);
  close(client);
  ev = next_event();
  // The queued message survives the client's close. Once it is read, HUP comes again alone, so a
  // server may drain first and close afterwards.
  EXPECT_EQ(ev.event, trusty::IPC_HANDLE_POLL_MSG | trusty::IPC_HANDLE_POLL_HUP);
  EXPECT_EQ(read_whole(chan), (std::vector<uint8_t>{'a', 'b', 'c'}));
  trusty::ipc_msg_info info{};
  EXPECT_EQ(trusty::get_msg(chan, &info), trusty::ERR_NO_MSG);
  ev = next_event();
  EXPECT_EQ(ev.event, trusty::IPC_HANDLE_POLL_HUP);
}

TEST_F(IpcSocketTest, ServiceFdsAreServedInsideTheWait) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  struct seen_t {
    int calls = 0;
  } seen;
  ASSERT_EQ(trusty::host::ipc_add_service_fd(
                fds[0],
                [](int fd, void* ctx) {
                  char c;
                  // The byte has to be read: left in the pipe it would keep fds[0] readable, and
                  // the same wait could serve it twice.
                  ASSERT_EQ(read(fd, &c, 1), 1);
                  ++static_cast<seen_t*>(ctx)->calls;
                },
                &seen),
            0);
  EXPECT_EQ(trusty::host::ipc_add_service_fd(fds[0], [](int, void*) {}, nullptr), -1);  // once per fd
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  trusty::uevent ev;
  EXPECT_EQ(trusty::wait_any(&ev, 50), trusty::ERR_TIMED_OUT);  // served, no event for the caller
  EXPECT_EQ(seen.calls, 1);
  // Removed before the descriptor is closed, since its number can be reused. The unread "y" then
  // shows that a ready descriptor is no longer served.
  trusty::host::ipc_remove_service_fd(fds[0]);
  ASSERT_EQ(write(fds[1], "y", 1), 1);
  EXPECT_EQ(trusty::wait_any(&ev, 20), trusty::ERR_TIMED_OUT);
  EXPECT_EQ(seen.calls, 1);
  close(fds[0]);
  close(fds[1]);
}

TEST_F(IpcSocketTest, StopHangsUpEveryChannelThenCancelsTheWait) {
  const int port = open_port();
  const int c1 = connect_client();
  const trusty::handle_t ch1 = accept_one(port, nullptr);
  const int c2 = connect_client();
  const trusty::handle_t ch2 = accept_one(port, nullptr);
  // Both clients stay connected, so the HUP events below come from the stop alone. The test closes
  // each channel in answer, and expects the cancelled wait only with both gone.
  trusty::host::ipc_request_stop();
  EXPECT_TRUE(trusty::host::ipc_stop_requested());
  trusty::uevent ev = next_event();
  EXPECT_EQ(ev.handle, ch1);
  EXPECT_EQ(ev.event, trusty::IPC_HANDLE_POLL_HUP);
  trusty::close(ch1);
  ev = next_event();
  EXPECT_EQ(ev.handle, ch2);
  trusty::close(ch2);
  EXPECT_EQ(trusty::wait_any(&ev, 1000), trusty::ERR_CANCELLED);
  EXPECT_EQ(trusty::host::ipc_open_channel_count(), 0u);
  close(c1);
  close(c2);
}

TEST_F(IpcSocketTest, EventsAreTakenInTurn) {
  const int port = open_port();
  const int c1 = connect_client();
  const trusty::handle_t ch1 = accept_one(port, nullptr);
  const int c2 = connect_client();
  const trusty::handle_t ch2 = accept_one(port, nullptr);
  // Both messages are queued before the first wait, so both channels are ready for each wait. A
  // search that began at the same place every time would return one channel twice.
  ASSERT_EQ(send(c1, "1", 1, 0), 1);
  ASSERT_EQ(send(c2, "2", 1, 0), 1);
  // Neither message is consumed, yet both channels get their turn.
  const trusty::handle_t first = next_event().handle;
  const trusty::handle_t second = next_event().handle;
  EXPECT_NE(first, second);
  EXPECT_TRUE((first == ch1 || first == ch2) && (second == ch1 || second == ch2));
  close(c1);
  close(c2);
}

TEST_F(IpcSocketTest, StaleSocketIsReplacedLiveOneIsNot) {
  ASSERT_EQ(trusty::host::ipc_set_runtime_dir(dir_), 0);
  const std::string path = dir_ + "/" + kPort;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
  const int other = socket(AF_UNIX, SOCK_SEQPACKET, 0);
  ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening is what makes the socket live: one that is only bound refuses connections, just like
  // the file left after the close.
  ASSERT_EQ(listen(other, 1), 0);
  EXPECT_EQ(trusty::port_create(kPort, 1, 4096, 2), trusty::ERR_ALREADY_EXISTS);
  close(other);  // the file stays behind, nobody listens
  const int port = trusty::port_create(kPort, 1, 4096, 2);
  EXPECT_GE(port, 0);
  EXPECT_EQ(trusty::port_create(kPort, 1, 4096, 2), trusty::ERR_ALREADY_EXISTS);
}

TEST_F(IpcSocketTest, PeersOfAnotherUidAreRefusedUnlessAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another uid";
  const int port = open_port();
  const std::string path = dir_ + "/" + kPort;
  auto connect_and_wait = [path]() {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return 10;
    return 0;  // the connection stays queued on the port after exit
  };
  // The connect succeeds, so it is accept that turns the peer away, and no channel stays open.
  EXPECT_EQ(run_as_uid(kNobody, true, connect_and_wait), 0);
  next_event();
  trusty::uuid_t peer;
  EXPECT_EQ(trusty::accept(port, &peer), trusty::ERR_ACCESS_DENIED);
  EXPECT_EQ(trusty::host::ipc_open_channel_count(), 0u);
  trusty::close(port);

  // Allowed: the directory lets that uid reach the socket by name, and accept takes it.
  trusty::host::ipc_allow_uid(kNobody);
  ASSERT_EQ(chmod(base_.c_str(), 0711), 0);  // the parents made by the first part
  ASSERT_EQ(chmod((base_ + "/state").c_str(), 0711), 0);
  const int port2 = open_port();
  struct stat st{};
  ASSERT_EQ(stat(dir_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0711u);
  EXPECT_EQ(run_as_uid(kNobody, false, connect_and_wait), 0);
  next_event();
  EXPECT_GE(trusty::accept(port2, &peer), 0);
  // Without the allowance the same uid cannot even reach the directory.
  trusty::close(port2);
  trusty::host::ipc_allow_uid(-1);
  // Setting the directory again without the allowance closes it, and connect fails although both
  // parents are still 0711.
  open_port();
  EXPECT_EQ(run_as_uid(kNobody, false, connect_and_wait), 10);
}

}  // namespace
