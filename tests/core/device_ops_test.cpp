// The device-operation commands on the scripted device: each slot command
// with and without its slot, the health check's attempts and restore rule,
// the SPI pass-through on a recording bus, the switches, low power and the
// diagnosis and statistics pushes.
#include <deque>
#include <string>

#include "core_fixture.h"
#include "exact_area.h"
#include "trusty_host/spi_bus.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/statistics.h"
#include "yk_ta/solution/zoda/spi.h"

namespace {

namespace sd = scripted_device_detail;

// Scripted answers of the slots this file installs.
struct slot_script {
  std::deque<int> alive;  // check_alive answers; 0 when empty
  int result = 0;         // every other slot
};
// Global because the slots are filled with functions that capture nothing and so have no other way
// to reach the script. It outlives a single test, which is why the fixture resets it in SetUp.
slot_script g_slots;

// Takes one scripted answer per call, and the call is recorded before the answer is chosen. When
// the script runs out the chip counts as alive, so a test for a dead chip must queue an answer for
// every expected check.
int next_alive() {
  sd::rec("check_alive");
  if (g_slots.alive.empty()) return 0;
  const int v = g_slots.alive.front();
  g_slots.alive.pop_front();
  return v;
}

// Fills every slot the device-operation commands call with a recorder.
void fill_slots(yk_device_t* d) {
  d->query_finger_status = [] { sd::rec("query_finger_status"); return g_slots.result; };
  d->query_finger_status_simple = [] { sd::rec("query_finger_status_simple"); return g_slots.result; };
  d->esd_handle = [] { sd::rec("esd_handle"); return g_slots.result; };
  d->soft_reset_chip = [] { sd::rec("soft_reset_chip"); return g_slots.result; };
  // The argument becomes part of the recorded text, so one string comparison checks both which
  // slot was called and which value reached it.
  d->register_test = [](uint8_t v) { sd::rec("register_test " + std::to_string(v)); return g_slots.result; };
  d->config_spi_mode = [](uint8_t v) { sd::rec("config_spi_mode " + std::to_string(v)); return g_slots.result; };
  d->spi_test = [] { sd::rec("spi_test"); return g_slots.result; };
  d->chip_control = [](uint8_t a, uint8_t b) {
    sd::rec("chip_control " + std::to_string(a) + " " + std::to_string(b));
    return g_slots.result;
  };
  d->check_alive = next_alive;
}

class DeviceOpsTest : public CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    g_slots = slot_script{};
  }
  // Probed and initialised, every slot scripted, the call record empty.
  void device_ready() {
    // The probe fills slots itself, so the recorders go in afterwards or they could be
    // overwritten. The call record is cleared last to drop what the probe and the initialisation
    // left in it.
    probe_and_init_device();
    fill_slots(&g_scripted_device.dev);
    g_scripted_device.calls.clear();
  }
  std::vector<std::string>& calls() { return g_scripted_device.calls; }
  // Matches the whole text including arguments: "config_power_mode 0" does not count a switch to
  // mode 2.
  size_t count(const std::string& call) { return static_cast<size_t>(std::count(calls().begin(), calls().end(), call)); }
};

// One row per command that maps to a single slot. The same table is run without a device, with all
// slots filled and with all slots empty.
struct slot_case {
  uint32_t cmd;
  bytes data;
  const char* call;  // the slot call it makes
  int absent;        // the result without a device
};

// Without a device the three status queries answer -1, whereas the remaining commands report 0 as
// if there was nothing to do.
const slot_case kSlotCases[] = {
    {0x1014, {}, "query_finger_status", -1},
    {0x1015, {}, "query_finger_status_simple", -1},
    {0x1016, {}, "query_device_status", -1},
    {0x1018, {2, 0, 0, 0}, "config_power_mode 2", 0},
    {0x1019, {5, 0, 0, 0}, "config_device_mode 5", 0},
    {0x101a, {}, "esd_handle", 0},
    {0x101c, {}, "soft_reset_chip", 0},
    {0x5100, {9}, "register_test 9", 0},
    {0x5102, {1, 0, 0, 0}, "config_spi_mode 1", 0},
    {0x300d, {}, "spi_test", 0},
    {0x5103, {3, 4}, "chip_control 3 4", 0},
};

TEST_F(DeviceOpsTest, SlotCommandsBeforeAnyProbeAnswerAbsentAndDoNothing) {
  for (const slot_case& c : kSlotCases) {
    SCOPED_TRACE(testing::Message() << "cmd 0x" << std::hex << c.cmd);
    const dispatched d = dispatch(c.cmd, c.data);
    EXPECT_EQ(d.result, c.absent);
    EXPECT_EQ(d.dlen, 0u);
  }
  EXPECT_TRUE(calls().empty());  // not even a probe
}

TEST_F(DeviceOpsTest, SlotCommandsPassTheSlotAndItsResult) {
  device_ready();
  // The recorded calls take their results from three places, so -7 is put into each. It differs
  // from both absent results, 0 and -1, and therefore can only have come from the slot.
  g_scripted_device.status_default = -7;
  g_scripted_device.power_result = g_scripted_device.mode_result = -7;
  g_slots.result = -7;
  for (const slot_case& c : kSlotCases) {
    SCOPED_TRACE(testing::Message() << "cmd 0x" << std::hex << c.cmd);
    calls().clear();
    const dispatched d = dispatch(c.cmd, c.data);
    EXPECT_EQ(d.result, -7);
    // Comparing the complete record also proves that no second slot was called along the way.
    EXPECT_EQ(calls(), std::vector<std::string>{c.call});
  }
}

TEST_F(DeviceOpsTest, EmptySlotsAnswerAbsent) {
  g_scripted_device.event_slots = false;
  probe_and_init_device();  // the scripted chip now fills only its mode and status slots
  // These three are still filled by the probe, so they are emptied by hand once it has run. A
  // present device with an empty slot must then answer just like a missing device.
  g_scripted_device.dev.query_device_status = nullptr;
  g_scripted_device.dev.config_power_mode = nullptr;
  g_scripted_device.dev.config_device_mode = nullptr;
  calls().clear();
  for (const slot_case& c : kSlotCases) {
    SCOPED_TRACE(testing::Message() << "cmd 0x" << std::hex << c.cmd);
    EXPECT_EQ(dispatch(c.cmd, c.data).result, c.absent);
  }
  EXPECT_TRUE(calls().empty());
}

// The mode goes to the chip as a byte: only the drivers' own value passes.
TEST_F(DeviceOpsTest, SpiModeOtherThanOneIsRefused) {
  device_ready();
  // 0x101 is the telling case: its low byte is 1, so a check made after narrowing to a byte would
  // let it through.
  for (uint32_t mode : {0u, 2u, 0x101u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(dispatch(0x5102, le32s({mode})).result, YK_ERR_BAD_PARAMS);
  }
  EXPECT_TRUE(calls().empty());
  EXPECT_EQ(dispatch(0x5102, le32s({1})).result, 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"config_spi_mode 1"});
}

// ---- health check ----
struct health_case {
  const char* name;
  std::deque<int> alive;
  int result;
  // Expected numbers of alive checks, of switches to power mode 0 as wake-ups, and of mode
  // restores.
  size_t checks, wakeups, restores;
};

// An attempt is a check, then a wake-up and a second check if the first one failed, with at most
// five attempts. A chip that never answers thus sees 5 x 2 = 10 checks and 5 wake-ups, and its
// last error is returned. For {-1, -1, 0} the first attempt uses two checks and one wake-up, and
// the second succeeds at once. The mode is restored only when the chip came back after a wake-up.
TEST_F(DeviceOpsTest, HealthCheckAttemptsAndRestore) {
  const health_case cases[] = {
      {"alive at once", {0}, 0, 1, 0, 0},
      {"alive after the first wake-up", {-1, 0}, 0, 2, 1, 1},
      {"alive after the second wake-up", {-1, -1, -1, 0}, 0, 4, 2, 1},
      {"alive at the second attempt's first check", {-1, -1, 0}, 0, 3, 1, 1},
      {"never alive", std::deque<int>(10, -5), -5, 10, 5, 0},
  };
  device_ready();
  g_scripted_device.dev.device_mode_restore = [] { sd::rec("device_mode_restore"); return -9; };
  for (const health_case& c : cases) {
    SCOPED_TRACE(c.name);
    calls().clear();
    g_slots.alive = c.alive;
    const dispatched d = dispatch(0x1012, le32s({0}));
    EXPECT_EQ(d.result, c.result);  // the restore's own result is not used
    EXPECT_EQ(count("check_alive"), c.checks);
    EXPECT_EQ(count("config_power_mode 0"), c.wakeups);
    EXPECT_EQ(count("device_mode_restore"), c.restores);
    // The three counts have to account for the whole record, so no other slot was touched.
    EXPECT_EQ(calls().size(), c.checks + c.wakeups + c.restores);
    EXPECT_EQ(d.logged("'I/O error'."), c.result != 0);
  }
}

// Without device_mode_restore the sensor goes back to its rest mode, and
// that switch's result is the answer.
TEST_F(DeviceOpsTest, HealthCheckRestoresTheRestModeWithoutARestoreSlot) {
  device_ready();
  // Different results for the two kinds of switch show which one supplied the answer: -3 from the
  // device mode used for a gesture, 0 from the power mode used during authentication.
  g_scripted_device.mode_result = -3;
  g_scripted_device.power_result = 0;
  g_slots.alive = {-1, 0};
  g_context.operation = YK_OPERATION_GESTURE;
  EXPECT_EQ(dispatch(0x1012, le32s({0})).result, -3);
  EXPECT_EQ(calls(), (std::vector<std::string>{"check_alive", "config_power_mode 0", "check_alive",
                                               "config_device_mode 6"}));

  calls().clear();
  g_slots.alive = {-1, 0};
  g_context.operation = YK_OPERATION_AUTHENTICATE;
  EXPECT_EQ(dispatch(0x1012, le32s({0})).result, 0);
  // The same text with mode 0 is the wake-up; mode 2 at the end is the switch back to rest.
  EXPECT_EQ(calls().back(), "config_power_mode 2");
}

TEST_F(DeviceOpsTest, HealthCheckDuringAGestureRunsOnlyForTypeOne) {
  device_ready();
  g_context.gesture_active = 1;
  // Failing answers are queued so that a check that ran by mistake would show in the calls. Types
  // 0 and 2 report 0 without asking the chip while a gesture is active.
  g_slots.alive = {-1, -1};
  EXPECT_EQ(yk_trustlet_check_health(0), 0);
  EXPECT_EQ(yk_trustlet_check_health(2), 0);
  EXPECT_TRUE(calls().empty());
  // Replaces the unused failures, so that type 1 finds the chip alive at its first check.
  g_slots.alive = {0};
  EXPECT_EQ(yk_trustlet_check_health(1), 0);
  EXPECT_EQ(calls(), std::vector<std::string>{"check_alive"});
}

TEST_F(DeviceOpsTest, HealthCheckWithoutDeviceOrCheckSlot) {
  EXPECT_EQ(yk_trustlet_check_health(1), -1);
  // Now a device exists, but nothing has filled its check_alive slot; the answer is the same -1
  // and no wake-up is tried.
  probe_and_init_device();
  calls().clear();
  EXPECT_EQ(yk_trustlet_check_health(1), -1);
  EXPECT_TRUE(calls().empty());
}

// ---- SPI pass-through ----
class SpiPassThroughTest : public DeviceOpsTest {
 protected:
  void SetUp() override {
    DeviceOpsTest::SetUp();
    trusty::host::spi_set_bus(&bus);
    trusty::host::settings_set({true, 0});
  }
  void TearDown() override {
    // The platform was given the address of the bus member, so it is detached before the fixture
    // is destroyed.
    trusty::host::spi_set_bus(nullptr);
    DeviceOpsTest::TearDown();
  }
  trusty::host::recording_spi_bus bus;
};

TEST_F(SpiPassThroughTest, WriteOnlyRepliesWithLengthsAndTxBytes) {
  // The request starts with two little-endian 32-bit lengths, 3 bytes to send and 0 to read,
  // followed by the bytes to send. The reply repeats all of it: 8 + 3 = 11 bytes.
  const bytes request = {3, 0, 0, 0, 0, 0, 0, 0, 0x09, 0xF6, 0x01};
  const exact_reply r = dispatch_exact(0x1008, request);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.dlen, 11u);
  EXPECT_EQ(r.data(11), request);
  ASSERT_EQ(bus.records.size(), 1u);
  EXPECT_EQ(bus.records[0].tx, (bytes{0x09, 0xF6, 0x01}));
  EXPECT_FALSE(bus.records[0].read);
}

TEST_F(SpiPassThroughTest, ReadLandsBehindTheTxBytes) {
  // The bus is full duplex, so the first two answer bytes arrive while the command is still going
  // out. They must be dropped, and only the last three go into the reply, which is 8 + 2 + 3 = 13
  // bytes long.
  bus.queue_answer({0xEE, 0xEE, 0x41, 0x42, 0x43});
  const exact_reply r = dispatch_exact(0x1008, {2, 0, 0, 0, 3, 0, 0, 0, 0x08, 0xF7});
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.dlen, 13u);
  EXPECT_EQ(r.data(13), (bytes{2, 0, 0, 0, 3, 0, 0, 0, 0x08, 0xF7, 0x41, 0x42, 0x43}));
  ASSERT_EQ(bus.records.size(), 1u);
  EXPECT_EQ(bus.records[0].tx, (bytes{0x08, 0xF7, 0, 0, 0}));
  EXPECT_TRUE(bus.records[0].read);

  // The largest transfer that fits: 8 + 484 + 484 bytes, nothing past them.
  bytes big = le32s({484, 484});
  // The request carries only the lengths and the 484 bytes to send; the space for the answer is
  // used in the reply alone.
  big.resize(8 + 484, 0x5A);
  const exact_reply full = dispatch_exact(0x1008, big);
  EXPECT_EQ(full.result, 0);
  EXPECT_EQ(full.dlen, 976u);
  // One more byte to send brings the sum to 8 + 485 + 484 = 977, which is refused.
  EXPECT_EQ(dispatch_exact(0x1008, le32s({485, 484})).result, -1);
}

TEST_F(SpiPassThroughTest, LinkSetUpReleaseAndClock) {
  EXPECT_EQ(dispatch(0x1007, le32s({12000000})).result, 0);
  EXPECT_EQ(g_spi_speed, 12000000u);
  // Link set-up takes the clock from the configuration, so it replaces the 12 MHz that was set
  // directly before.
  g_config.spi_speed = 6000000;
  EXPECT_EQ(dispatch(0x1005).result, 0);
  EXPECT_EQ(g_spi_speed, 6000000u);
  EXPECT_EQ(dispatch(0x1006).result, 0);
  // A clock can still be set after the release, and 0 selects the fallback speed rather than
  // stopping the clock.
  EXPECT_EQ(dispatch(0x1007, le32s({0})).result, 0);
  EXPECT_EQ(g_spi_speed, YK_SPI_FALLBACK_SPEED);
}

// ---- switches, low power, diagnosis and statistics ----
// The switch relaxes every later enrollment, so only factory mode takes it.
TEST_F(DeviceOpsTest, AutotestSwitch) {
  trusty::host::settings_set({false, 0});
  for (uint8_t mode : {0, 1}) {
    g_context.autotest_mode = mode;
    // Each round asks for the opposite of the current value, so a switch that was wrongly accepted
    // would show in both directions.
    dispatched d = dispatch(0x101d, {static_cast<uint8_t>(1 - mode)});
    EXPECT_EQ(d.result, YK_ERR_BAD_PROTOCOL);
    EXPECT_EQ(g_context.autotest_mode, mode);
    EXPECT_FALSE(d.logged("autotest_mode ="));
  }

  trusty::host::settings_set({true, 0});
  dispatched d = dispatch(0x101d, {1});
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(g_context.autotest_mode, 1);
  EXPECT_TRUE(d.logged("autotest_mode = 1"));
  EXPECT_EQ(dispatch(0x101d, {0}).result, 0);
  EXPECT_EQ(g_context.autotest_mode, 0);
}

TEST_F(DeviceOpsTest, LowPowerIsTheLibrarysFingerDetection) {
  // Before 0x1003 the library does not exist: nothing is called.
  EXPECT_EQ(dispatch(0x4002).result, -1);
  EXPECT_EQ(zd::call_count("zarvo_FingerDetect"), 0u);
  library_ready();
  // An error of the library must come back unchanged as the result of the command.
  zd::lib().results["zarvo_FingerDetect"] = {-4};
  EXPECT_EQ(dispatch(0x4002).result, -4);
  EXPECT_EQ(zd::call_count("zarvo_FingerDetect"), 1u);
}

TEST_F(DeviceOpsTest, DiagnosisPushSetsTheLibrarysLogModeAndImageSave) {
  bytes block(YK_CONFIG_DIAGNOSIS_SIZE, 0);
  block[0] = 4;   // log level
  block[12] = 1;  // logging
  block[13] = 2;  // debug_info_en
  block[15] = 1;  // image_dump_en
  // Before the library exists only the log mode is handed over.
  dispatched d = dispatch(0x101b, block);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(*zd::last_args("zarvo_DebugInfoSwitch"), std::vector<double>{2});
  // The image save switch needs an existing library. Until then the value is only kept in the
  // configuration.
  EXPECT_EQ(zd::call_count("zarvo_SetImageSaveEn"), 0u);
  EXPECT_EQ(g_config.image_dump_en, 1);
  EXPECT_EQ(g_log_level, 4);

  // With the library in place, the same push now hands over the image save switch as well.
  library_ready();
  block[0] = 3;
  d = dispatch(0x101b, block);
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(*zd::last_args("zarvo_SetImageSaveEn"), std::vector<double>{1});
  EXPECT_TRUE(d.logged("diagnosis configuration is synced to TA."));

  EXPECT_EQ(yk_trustlet_sync_diagnosis_config(nullptr), YK_ERR_NULL_POINTER);
}

// A pushed count is kept only if its slot holds a finger. With five fingers allowed and ids in
// slots 1 and 3, the counts of slots 0, 2 and 4 become 0. For slot 2 the pushed 12 is cleared but
// its time 1002 stays; slot 5 lies beyond max_fingers and keeps its 15.
TEST_F(DeviceOpsTest, StatisticsPushZeroesTheCountsOfEmptySlots) {
  yk_config_t c = g_config;
  c.max_fingers = 5;
  c.statistics_en = 1;
  push_config(c);
  g_context.fid_list[1] = 77;
  g_context.fid_list[3] = 78;
  bytes block(YK_STATISTICS_SIZE, 0);
  // Values differ from slot to slot, so a count or time that lands in the wrong slot would be
  // noticed.
  for (uint32_t s = 0; s < YK_STATISTICS_SLOTS; ++s) {
    yk_put_le32(block.data() + 16 * s, 10 + s);       // match count
    yk_put_le32(block.data() + 16 * s + 4, 0xAB);     // untouched word
    yk_put_le64(block.data() + 16 * s + 8, 1000 + s); // last match time
  }
  EXPECT_EQ(dispatch(0x100c, block).result, 0);

  bytes expected = block;
  for (uint32_t s : {0u, 2u, 4u}) yk_put_le32(expected.data() + 16 * s, 0);  // empty slots below max_fingers
  bytes now(YK_STATISTICS_SIZE);
  ASSERT_NE(g_statistics, nullptr);
  // Encoding the live statistics back into block form lets one comparison cover every byte,
  // including the words that must not change.
  yk_statistics_encode(g_statistics, now.data());
  EXPECT_EQ(now, expected);

  // The next event reply carries the block (once the core serves events).
  if (g_trustlet_core_ops.event != nullptr) {
    probe_and_init_device();
    // A heartbeat event is enough to get a reply. The statistics start at offset 120 of its data
    // and must match the adjusted block, not the one that was pushed.
    g_scripted_device.dev.query_event_status = [] { return YK_EVENT_STAT_HEART_BEAT; };
    const dispatched e = dispatch(0x1013, bytes(YK_SHARED_CONTEXT_SIZE, 0));
    EXPECT_EQ(e.result, YK_EVENT_STAT_HEART_BEAT);
    EXPECT_EQ(bytes(e.data() + 120, e.data() + 120 + YK_STATISTICS_SIZE), expected);
  }
}

}  // namespace
