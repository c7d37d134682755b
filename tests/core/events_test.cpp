// Sensor events through 0x1013: the shared context's layout, what each event
// does in each operation, the bytes that go back as sent, navigation and
// the home key, and the diagnosis dump.
#include "event_fixture.h"
#include "trusty/settings.h"
#include "yk_ta/common/statistics.h"

namespace {

TEST(SharedContext, LayoutIsFixed) {
  yk_trustlet_shared_context_t c{};
  c.state = 0x01020304;
  c.event = 7;
  c.msg_type = 2;
  c.gid = 0x0A0B0C0D;
  c.fid = 0x11223344;
  c.status = 12;
  c.quality = 0xA1;
  c.area = 0xA2;
  c.condition = 0xA3;
  c.samples_or_score = 100;
  for (size_t i = 0; i < sizeof c.token; ++i) c.token[i] = static_cast<uint8_t>(0x80 + i);
  c.auth_msg_flag = 0x5A;
  for (size_t i = 0; i < sizeof c.statistics; ++i) c.statistics[i] = static_cast<uint8_t>(i);
  c.dump = {3, 0xFF, 544};
  bytes b(YK_SHARED_CONTEXT_SIZE, 0xEE);
  yk_trustlet_shared_context_encode(&c, b.data());
  EXPECT_EQ(to_hex(b.data(), 40),
            "04030201" "07000000" "02000000" "0d0c0b0a" "44332211" "0c000000" "a1000000" "a2000000" "a3000000"
            "64000000");
  EXPECT_EQ(b[40], 0x80);
  EXPECT_EQ(b[108], 0x80 + 68);
  EXPECT_EQ(to_hex(b.data() + 109, 11), "eeeeee" "5a000000" "eeeeeeee");  // gaps stay as they were
  EXPECT_EQ(b[120], 0);
  EXPECT_EQ(b[527], static_cast<uint8_t>(407));
  EXPECT_EQ(to_hex(b.data() + 528, 16), "03000000" "ff000000" "20020000" "eeeeeeee");
  yk_trustlet_shared_context_t back{};
  yk_trustlet_shared_context_decode(b.data(), &back);
  bytes again(YK_SHARED_CONTEXT_SIZE, 0xEE);
  yk_trustlet_shared_context_encode(&back, again.data());
  EXPECT_EQ(again, b);
}

// What one event does in one operation.
struct event_case {
  int event;
  yk_operation_t op;
  int result;
  int mode;           // last device mode switched to, -1 none
  uint32_t msg_type;  // kUntouched: as the client sent it
  uint32_t finger;    // finger_down afterwards (2 = as before)
};

class EventTableTest : public EventTest, public ::testing::WithParamInterface<event_case> {};

TEST_P(EventTableTest, HandlesTheEventByOperation) {
  const event_case& p = GetParam();
  g_context.operation = p.op;
  g_context.finger_down = 2;
  if (p.op == YK_OPERATION_ENROLL) {
    g_context.samples_remaining = 2;
    g_context.enroll_samples = 2;
    g_context.enrolling_fid = 1234;
  }
  const size_t m = mark();
  const dispatched d = event(p.event);
  EXPECT_EQ(d.result, p.result);
  EXPECT_EQ(d.dlen, YK_SHARED_CONTEXT_SIZE);
  EXPECT_EQ(mode_since(m), p.mode);
  const yk_trustlet_shared_context_t c = reply(d);
  EXPECT_EQ(c.state, static_cast<uint32_t>(p.op));  // no event here ends the operation
  EXPECT_EQ(c.event, static_cast<uint32_t>(p.event));
  const uint32_t sent_msg_type = yk_get_le32(pattern().data() + 8);
  EXPECT_EQ(c.msg_type, p.msg_type == kUntouched ? sent_msg_type : p.msg_type);
  EXPECT_EQ(g_context.finger_down, p.finger);
  EXPECT_EQ(g_context.gesture_active, 0);
  const bool reset = p.event == YK_EVENT_STAT_SW_RESET;
  EXPECT_EQ(std::count(g_scripted_device.calls.begin() + m, g_scripted_device.calls.end(), "chip_paramter_init"),
            reset ? 1 : 0);
}

constexpr yk_operation_t kNone = YK_OPERATION_NONE, kEnroll = YK_OPERATION_ENROLL,
                         kAuth = YK_OPERATION_AUTHENTICATE, kGesture = YK_OPERATION_GESTURE,
                         kApk = YK_OPERATION_APK_TEST;
constexpr int kIdle = YK_DEVICE_MODE_IDLE, kTouch = YK_DEVICE_MODE_WAIT_TOUCH, kLeave = YK_DEVICE_MODE_WAIT_LEAVE,
              kGestureMode = YK_DEVICE_MODE_GESTURE;

INSTANTIATE_TEST_SUITE_P(
    Events, EventTableTest,
    ::testing::Values(
        event_case{2, kAuth, 0, -1, kUntouched, 2},  // software reset: chip parameters again
        event_case{5, kNone, 0, kLeave, kUntouched, 1}, event_case{5, kApk, 0, kLeave, kUntouched, 1},
        event_case{5, kGesture, 0, kGestureMode, kUntouched, 1},
        event_case{5, kEnroll, 0, kLeave, YK_MSG_TYPE_ENROLL, 1},  // a touch is an image while enrolling
        event_case{5, kAuth, 0, kLeave, YK_MSG_TYPE_AUTHENTICATE, 1},
        event_case{6, kNone, 0, kIdle, kUntouched, 0}, event_case{6, kApk, 0, kIdle, kUntouched, 0},
        event_case{6, kEnroll, 0, kTouch, kUntouched, 0}, event_case{6, kAuth, 0, kTouch, kUntouched, 0},
        event_case{6, kGesture, 0, kGestureMode, kUntouched, 0},
        event_case{7, kNone, 0, kLeave, kUntouched, 1}, event_case{7, kApk, 0, kLeave, kUntouched, 1},
        event_case{7, kGesture, 0, kGestureMode, kUntouched, 1},
        event_case{7, kEnroll, 0, kLeave, YK_MSG_TYPE_ENROLL, 1},
        event_case{7, kAuth, 0, kLeave, YK_MSG_TYPE_AUTHENTICATE, 1},
        event_case{8, kNone, 0, kGestureMode, kUntouched, 1}, event_case{9, kGesture, 0, kGestureMode, kUntouched, 0},
        event_case{10, kGesture, 0, kGestureMode, kUntouched, 0},
        event_case{11, kAuth, -206, -1, kUntouched, 2},  // ESD is handled by its own command
        event_case{0, kNone, 0, -1, kUntouched, 2}, event_case{1, kEnroll, 1, -1, kUntouched, 2},
        event_case{3, kNone, 3, -1, kUntouched, 2}, event_case{4, kGesture, 4, -1, kUntouched, 2},
        event_case{12, kNone, 12, -1, kUntouched, 2}, event_case{40, kNone, 40, -1, kUntouched, 2}));

TEST_F(EventTest, UnwrittenBytesGoBackAsSent) {
  const bytes sent = pattern();
  // No operation: only state and event are written (the dump words are the
  // application's and always cleared).
  dispatched d = event(YK_EVENT_STAT_IMAGE_READY, sent);
  bytes back = d.data(YK_SHARED_CONTEXT_SIZE);
  EXPECT_EQ(bytes(back.begin() + 8, back.begin() + 528), bytes(sent.begin() + 8, sent.begin() + 528));
  EXPECT_EQ(bytes(back.begin() + 528, back.end()), bytes(16, 0));

  // An authentication step writes its fields, and nothing between them.
  g_context.operation = YK_OPERATION_AUTHENTICATE;
  d = event(YK_EVENT_STAT_IMAGE_READY, sent);
  back = d.data(YK_SHARED_CONTEXT_SIZE);
  EXPECT_EQ(yk_get_le32(back.data() + 112), 0x5Au);  // auth_msg_flag
  EXPECT_EQ(bytes(back.begin() + 40, back.begin() + 112), bytes(sent.begin() + 40, sent.begin() + 112));  // no token
  EXPECT_EQ(bytes(back.begin() + 116, back.begin() + 528), bytes(sent.begin() + 116, sent.begin() + 528));

  // With the statistics switch on, the pushed block travels at 120.
  cfg.statistics_en = 1;
  apply();
  bytes stats(YK_STATISTICS_SIZE);
  for (size_t i = 0; i < stats.size(); ++i) stats[i] = static_cast<uint8_t>(255 - i);
  ASSERT_EQ(yk_statistics_sync(stats.data()), 0);
  d = event(YK_EVENT_STAT_HEART_BEAT, sent);
  back = d.data(YK_SHARED_CONTEXT_SIZE);
  EXPECT_EQ(bytes(back.begin() + 120, back.begin() + 528), stats);
  EXPECT_EQ(bytes(back.begin() + 8, back.begin() + 120), bytes(sent.begin() + 8, sent.begin() + 120));
}

TEST_F(EventTest, FailedQueryLeavesTheBlockAndNoDevice) {
  const bytes sent = pattern();
  dispatched d = event(-5, sent);
  EXPECT_EQ(d.result, -5);
  EXPECT_TRUE(d.logged("failed to query event source."));
  EXPECT_TRUE(d.logged("'I/O error'."));
  EXPECT_EQ(d.data(528), bytes(sent.begin(), sent.begin() + 528));

  g_scripted_device.dev.query_event_status = nullptr;  // a driver that cannot tell
  EXPECT_EQ(send(YK_CMD_TA_EVENT, sent).result, -1);
  yk_device_free();
  d = send(YK_CMD_TA_EVENT, sent);
  EXPECT_EQ(d.result, -205);
  EXPECT_EQ(d.data(528), bytes(sent.begin(), sent.begin() + 528));
}

TEST_F(EventTest, ModeSwitchFailureIsTheResultAndTheBlockIsStillWritten) {
  g_context.operation = YK_OPERATION_GESTURE;
  g_scripted_device.mode_results = {-16};
  const dispatched d = event(YK_EVENT_STAT_FINGER_LEAVE);
  EXPECT_EQ(d.result, -16);
  EXPECT_EQ(reply(d).state, static_cast<uint32_t>(YK_OPERATION_GESTURE));
  EXPECT_EQ(reply(d).event, 6u);
  // An image with no operation stops at its failed switch.
  g_context.operation = YK_OPERATION_NONE;
  g_scripted_device.mode_results = {-16};
  EXPECT_EQ(event(YK_EVENT_STAT_IMAGE_READY).result, -16);
}

// Navigation and the home key: what reaches msg_type and gid.
struct nav_case {
  int mode;
  int event;
  int driver_gesture;  // query_gesture_status's answer
  uint32_t msg_type;   // kUntouched: as sent
  uint32_t gid;        // kUntouched: as sent
  uint32_t finger;     // finger_down afterwards
};

class NavigationTest : public EventTest, public ::testing::WithParamInterface<nav_case> {};

TEST_P(NavigationTest, ReportsByNavigationMode) {
  const nav_case& p = GetParam();
  cfg.navigation_mode = p.mode;
  apply();
  g_context.operation = YK_OPERATION_GESTURE;
  g_context.finger_down = 1;
  g_scripted_device.gestures = {p.driver_gesture};
  const dispatched d = event(p.event);
  EXPECT_EQ(d.result, 0);
  const yk_trustlet_shared_context_t c = reply(d);
  const bytes sent = pattern();
  EXPECT_EQ(c.msg_type, p.msg_type == kUntouched ? yk_get_le32(sent.data() + 8) : p.msg_type);
  EXPECT_EQ(c.gid, p.gid == kUntouched ? yk_get_le32(sent.data() + 12) : p.gid);
  EXPECT_EQ(g_context.finger_down, p.finger);
  EXPECT_EQ(g_scripted_device.mode, YK_DEVICE_MODE_GESTURE);
  EXPECT_EQ(g_context.gesture_active, 0);
}

constexpr int kGestureTouch = YK_EVENT_STAT_GESTURE_TOUCH, kGestureReady = YK_EVENT_STAT_GESTURE_READY,
              kGestureLeave = YK_EVENT_STAT_GESTURE_LEAVE, kFingerTouch = YK_EVENT_STAT_FINGER_TOUCH,
              kImage = YK_EVENT_STAT_IMAGE_READY;
constexpr uint32_t kNav = YK_MSG_TYPE_NAVIGATION;

INSTANTIATE_TEST_SUITE_P(
    Modes, NavigationTest,
    ::testing::Values(
        nav_case{1, kGestureReady, 4, kNav, 4, 0}, nav_case{1, kGestureReady, 16, 0, 85, 0},  // double tap: UND
        nav_case{1, kGestureTouch, 0, kUntouched, kUntouched, 1},
        nav_case{3, kGestureReady, 16, kNav, 16, 0}, nav_case{3, kGestureReady, 85, kNav, 85, 0},
        nav_case{3, kGestureReady, 64, kNav, 64, 1},  // a long press keeps the finger down
        nav_case{2, kGestureTouch, 0, kNav, 96, 1}, nav_case{2, kGestureLeave, 0, kNav, 97, 0},
        nav_case{2, kGestureReady, 4, kUntouched, kUntouched, 0},
        nav_case{2, kFingerTouch, 0, kNav, 96, 1}, nav_case{2, kImage, 0, kNav, 96, 1},
        nav_case{4, kGestureTouch, 0, kNav, 96, 1}, nav_case{4, kGestureLeave, 0, kNav, 97, 0},
        nav_case{4, kGestureReady, 2, kNav, 2, 0}, nav_case{4, kGestureReady, 32, 0, 85, 0},
        nav_case{0, kGestureTouch, 0, kUntouched, kUntouched, 1},
        nav_case{0, kGestureLeave, 0, kUntouched, kUntouched, 0}));

TEST_F(EventTest, ImageDumpOnlyInFactoryMode) {
  cfg.image_dump_en = 1;
  cfg.dump_format = 8;
  apply();
  zd::lib().rescan_images = {{0, bytes(32, 0x11)}, {1, bytes(32, 0x22)}};
  // Outside factory mode the switch is ignored, and said so once.
  EXPECT_EQ(event(YK_EVENT_STAT_IMAGE_READY).result, 0);
  const dispatched d = event(YK_EVENT_STAT_IMAGE_READY);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(d.dlen, YK_SHARED_CONTEXT_SIZE);
  EXPECT_EQ(logged_count("image dump is switched on outside factory mode: ignored."), 1u);
  EXPECT_EQ(zd::call_count("zarvo_GetFpImageNum"), 0u);

  trusty::host::settings_set({true, 0});
  // The sensor's images (64 x 80) never fit the data area: the counts are
  // written, no images follow.
  dispatched big = event(YK_EVENT_STAT_IMAGE_READY);
  EXPECT_EQ(big.result, -202);
  EXPECT_EQ(big.dlen, YK_SHARED_CONTEXT_SIZE);
  yk_trustlet_shared_context_t c = reply(big);
  EXPECT_EQ(c.dump.rescan_times, 2u);
  EXPECT_EQ(c.dump.selected_idx, 2u);
  EXPECT_EQ(c.dump.fingerprint_image, 0u);
  EXPECT_TRUE(big.logged("'Buffer overflow'."));

  // A small sensor's images do: three records (the rescan count plus one),
  // the one the library lacks in zeros whatever the buffer held.
  g_scripted_device.dev.info.columns = 8;
  g_scripted_device.dev.info.rows = 4;
  bytes sent = pattern();
  sent.resize(YK_MAX_DATA_LEN, 0xCC);
  const dispatched small = event(YK_EVENT_STAT_IMAGE_READY, sent);
  EXPECT_EQ(small.result, 0);
  ASSERT_EQ(small.dlen, YK_SHARED_CONTEXT_SIZE + 3 * 40);
  c = reply(small);
  EXPECT_EQ(c.dump.fingerprint_image, YK_SHARED_CONTEXT_SIZE);
  const uint8_t* rec = small.data() + YK_SHARED_CONTEXT_SIZE;
  for (uint8_t fill : {0x11, 0x22, 0x00}) {
    EXPECT_EQ(to_hex(rec, 8), "08000000" "04000000");
    EXPECT_EQ(bytes(rec + 8, rec + 40), bytes(32, fill));
    rec += 40;
  }
  yk_trustlet_dump_t dump{};
  EXPECT_EQ(yk_trustlet_event_dump(&dump), 0);
  EXPECT_EQ(dump.records, 3u);

  // Format 16 sends no image data; the library holds none now (255).
  cfg.dump_format = 16;
  apply();
  const dispatched f16 = event(YK_EVENT_STAT_IMAGE_READY);
  EXPECT_EQ(f16.result, 0);
  EXPECT_EQ(f16.dlen, YK_SHARED_CONTEXT_SIZE);
  c = reply(f16);
  EXPECT_EQ(c.dump.rescan_times, 0u);
  EXPECT_EQ(c.dump.selected_idx, 255u);
  EXPECT_EQ(c.dump.fingerprint_image, 0u);
  EXPECT_EQ(yk_trustlet_event_dump(&dump), 0);
  EXPECT_EQ(dump.records, 0u);
}

}  // namespace
