// The core's lifecycle: init on the library double and the scripted device,
// the init info, close, reconnect, the configuration update in every
// operation, and the registry commands.
#include <algorithm>
#include <set>

#include "core_fixture.h"
#include "support/hex.h"
#include "trusty/time.h"
#include "yk_ta/common/config.h"

namespace {

constexpr char kTaVersion[] = "v2.5.0-20230210114657-debug";

// Tests drive init, close and the configuration update, then read what the library double, the
// scripted device and the log recorded and the bytes left in the info block.
class LifecycleTest : public CoreTest {
 protected:
  // Device calls join the library's trace, so one list shows the order of both.
  void trace_device_into_library() {
    // Device calls get an empty argument list and a prefix that keeps them apart from library
    // names. Calls made before the hook is set are missing from the joined list, so a test that
    // wants init_chip in it sets the hook before init.
    g_scripted_device.on_call = [](const std::string& c) { zd::lib().calls.push_back({"device:" + c, {}}); };
  }
  // Leaves a device that is found but not initialised, so the following yk_trustlet_init has to
  // run init_chip itself. A failed ASSERT here returns from this helper alone; the calling test
  // goes on.
  void probe_only() {
    uint8_t info[YK_DEVICE_INFO_BLOCK_SIZE];
    ASSERT_EQ(yk_trustlet_probe_device(0, info), 0);
  }
  // An absent name gives v.size(), which is larger than every real position. A "comes before"
  // check on a missing call therefore fails, while a "comes after" check can pass, so the order
  // test needs both bounds.
  static size_t index_of(const std::vector<std::string>& v, const std::string& name) {
    return static_cast<size_t>(std::find(v.begin(), v.end(), name) - v.begin());
  }
  std::vector<uint8_t> info = std::vector<uint8_t>(YK_INIT_INFO_SIZE, 0xEE);
};

// Pads the text with zeros to one field of the info block. std::copy does not check the room, so
// the text must not be longer than the field.
bytes field(const std::string& text) {
  bytes b(YK_INIT_INFO_FIELD_SIZE, 0);
  std::copy(text.begin(), text.end(), b.begin());
  return b;
}
bytes info_bytes(const std::string& chip, const std::string& ta, const std::string& core, const std::string& api) {
  bytes b;
  for (const std::string* s : {&chip, &ta, &core, &api}) {
    const bytes f = field(*s);
    b.insert(b.end(), f.begin(), f.end());
  }
  return b;
}

TEST_F(LifecycleTest, VersionTextAndInitInfoLayout) {
  char text[64];
  yk_trustlet_version(text, sizeof text);
  EXPECT_STREQ(text, kTaVersion);
  yk_trustlet_version(text, 7);  // cut, still terminated
  EXPECT_STREQ(text, "v2.5.0");

  yk_trustlet_init_info_t in{};
  std::snprintf(in.chip_version, 64, "%s", "A");
  std::snprintf(in.ta_version, 64, "%s", "BC");
  std::memset(in.algo_core_version, 'x', 64);  // no terminator: cut at 63
  std::snprintf(in.algo_api_version, 64, "%s", "");
  uint8_t out[YK_INIT_INFO_SIZE];
  yk_trustlet_init_info_encode(&in, out);
  bytes expected(YK_INIT_INFO_SIZE, 0);
  expected[0] = 'A';
  expected[64] = 'B';
  expected[65] = 'C';
  // The third field covers bytes 128 to 191. The 63 copied characters end at byte 190, and byte
  // 191 stays zero as the terminator that the source text lacked.
  std::fill(expected.begin() + 128, expected.begin() + 191, 'x');
  EXPECT_EQ(bytes(out, out + YK_INIT_INFO_SIZE), expected);
}

TEST_F(LifecycleTest, InitRegistersCreatesConfiguresAndInitialisesInOrder) {
  probe_only();
  trace_device_into_library();
  ASSERT_EQ(yk_trustlet_init(info.data()), 0);

  const std::vector<std::string> all = zd::call_names();
  // Only these library calls and the device calls are compared as a list. The calls that describe
  // the chip are left out, so they can change without breaking the order check; one of them is
  // checked by its position below.
  const std::set<std::string> landmarks = {
      "zarvo_SetSpiWriteFunc",      "zarvo_SetSpiReadFunc",     "zarvo_SetDelayFunc",
      "zarvo_SetTimestampFunc",     "zarvo_SetDeviceStatusFunc", "zarvo_SensorResourceCreate",
      "zarvo_InitFpAlg",            "zarvo_GetAlgoCoreVersion", "zarvo_GetAlgoApiVersion"};
  std::vector<std::string> seen;
  for (const std::string& n : all) {
    if (n.rfind("device:", 0) == 0 || landmarks.count(n) != 0) seen.push_back(n);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "device:init_chip", "device:query_device_status", "zarvo_SetSpiWriteFunc",
                      "zarvo_SetSpiReadFunc", "zarvo_SetDelayFunc", "zarvo_SetTimestampFunc",
                      "zarvo_SetDeviceStatusFunc", "zarvo_SensorResourceCreate", "zarvo_InitFpAlg",
                      "zarvo_GetAlgoCoreVersion", "zarvo_GetAlgoApiVersion", "device:config_power_mode 1",
                      "device:config_device_mode 0"}));
  // The chip's configuration lies between creation and initialisation.
  const size_t cols_rows = index_of(all, "zarvo_SetFpSensorColsRows");
  EXPECT_GT(cols_rows, index_of(all, "zarvo_SensorResourceCreate"));
  EXPECT_LT(cols_rows, index_of(all, "zarvo_InitFpAlg"));
  EXPECT_EQ(*zd::last_args("zarvo_SetFpSensorColsRows"), (std::vector<double>{64, 80}));
  // The status callback is the slot init_chip filled.
  EXPECT_EQ(zd::lib().device_status, g_scripted_device.dev.query_device_status);
  EXPECT_TRUE(zd::lib().violations.empty());

  EXPECT_EQ(info, info_bytes("scripted-chip", kTaVersion, "double-core-version", "double-api-version"));
  EXPECT_EQ(g_context.operation, YK_OPERATION_NONE);
}

TEST_F(LifecycleTest, InitIsAlsoServedAsCommand0x1003) {
  probe_and_init_device();
  const dispatched d = dispatch(YK_CMD_TA_INIT);
  EXPECT_EQ(d.result, 0);
  ASSERT_EQ(d.dlen, YK_INIT_INFO_SIZE);
  EXPECT_EQ(d.data(YK_INIT_INFO_SIZE), info_bytes("scripted-chip", kTaVersion, "double-core-version", "double-api-version"));
  // An initialised device is not initialised again.
  EXPECT_EQ(std::count(g_scripted_device.calls.begin(), g_scripted_device.calls.end(), "init_chip"), 1);
}

// Positive navigation modes, here 1 and 4, make init end in the gesture operation with device mode
// 6; 0 and -1 end in no operation with device mode 0.
TEST_F(LifecycleTest, NavigationModeChoosesTheRestingOperation) {
  struct nav_case {
    int32_t navigation_mode;
    yk_operation_t operation;
    const char* mode_call;
  };
  const nav_case cases[] = {{0, YK_OPERATION_NONE, "config_device_mode 0"},
                            {-1, YK_OPERATION_NONE, "config_device_mode 0"},
                            {1, YK_OPERATION_GESTURE, "config_device_mode 6"},
                            {4, YK_OPERATION_GESTURE, "config_device_mode 6"}};
  for (const nav_case& c : cases) {
    SCOPED_TRACE(c.navigation_mode);
    yk_config_t cfg = g_config;
    cfg.navigation_mode = c.navigation_mode;
    push_config(cfg);
    probe_and_init_device();
    // Set after push_config and the device init, so that neither can produce the checked result:
    // the operation has to be overwritten, and the last device call made, by yk_trustlet_init.
    g_context.operation = YK_OPERATION_APK_TEST;
    g_scripted_device.calls.clear();
    ASSERT_EQ(yk_trustlet_init(info.data()), 0);
    EXPECT_EQ(g_context.operation, c.operation);
    EXPECT_EQ(g_scripted_device.calls.back(), c.mode_call);
  }
}

TEST_F(LifecycleTest, BusySensorDelaysInitByAboutThreeHundredMilliseconds) {
  probe_and_init_device();
  // A status that stays non-zero does not fail init; it stops waiting and goes on. The 31 queries
  // and 300 ms fit one query at once and 30 more at steps of 10 ms. The times are in nanoseconds.
  g_scripted_device.status_default = 3;  // never ready
  int64_t t0 = 0, t1 = 0;
  trusty::gettime(0, 0, &t0);
  ASSERT_EQ(yk_trustlet_init(info.data()), 0);
  trusty::gettime(0, 0, &t1);
  EXPECT_EQ(std::count(g_scripted_device.calls.begin(), g_scripted_device.calls.end(), "query_device_status"), 31);
  EXPECT_GE(t1 - t0, 300'000'000);
  EXPECT_LT(t1 - t0, 400'000'000);

  // Ready on the third answer: three queries.
  g_scripted_device.calls.clear();
  // The two 5s are followed by another query each, and the 0 ends the wait, so init no longer runs
  // through all 31 queries.
  g_scripted_device.status = {5, 5, 0};
  ASSERT_EQ(yk_trustlet_init(info.data()), 0);
  EXPECT_EQ(std::count(g_scripted_device.calls.begin(), g_scripted_device.calls.end(), "query_device_status"), 3);
}

// Each failure returns its code, writes the info as far as init came and
// leaves the operation as it was.
TEST_F(LifecycleTest, InitFailures) {
  struct failure_case {
    const char* name;
    std::function<void()> arrange;
    int result;
    const char* log_text;
    bool library_created;  // create was reached and succeeded
    // False for the failing zarvo_InitFpAlg too: the two library versions are read after that
    // call, so they stay empty although the resources exist.
    bool versions_written;
  };
  // The cases follow init from its first step to its last. Device results such as -5 or
  // YK_ERR_BUSY reach the caller unchanged, while the library's -1 and 2 both become
  // YK_ERR_INTERNAL, with the raw value in the log.
  const failure_case cases[] = {
      {"no device", [] {}, YK_ERR_NO_DEVICE, "'Device not found'.", false, false},
      {"device init fails",
       [this] {
         probe_only();
         g_scripted_device.init_result = -5;
       },
       -5, "'I/O error'.", false, false},
      {"resources cannot be created",
       [this] {
         probe_and_init_device();
         zd::lib().results["zarvo_SensorResourceCreate"] = {-1};
       },
       YK_ERR_INTERNAL, "zarvo_SensorResourceCreate(..) = -1.", false, false},
      {"library initialisation fails",
       [this] {
         probe_and_init_device();
         zd::lib().results["zarvo_InitFpAlg"] = {2};
       },
       YK_ERR_INTERNAL, "zarvo_InitFpAlg(..) = 2.", true, false},
      {"power mode fails",
       [this] {
         probe_and_init_device();
         g_scripted_device.power_result = YK_ERR_BUSY;
       },
       YK_ERR_BUSY, "'Resource busy / Timeout'.", true, true},
      {"device mode fails",
       [this] {
         probe_and_init_device();
         g_scripted_device.mode_result = YK_ERR_DEAD_DEVICE;
       },
       YK_ERR_DEAD_DEVICE, "'Device is dead'.", true, true},
  };
  for (const failure_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts from a fresh device, library and log. arrange has to come after these
    // resets, because a later one could wipe the results it plants.
    yk_device_reset_for_test();
    scripted_device_install();
    zd::reset();
    yk_algo_reset_for_test();
    log.emplace();
    c.arrange();
    g_context.operation = YK_OPERATION_APK_TEST;
    // Even without a device the whole block is overwritten: fields that init did not reach must
    // hold zeros and not the 0xEE put here.
    info.assign(YK_INIT_INFO_SIZE, 0xEE);
    EXPECT_EQ(yk_trustlet_init(info.data()), c.result);
    EXPECT_TRUE(log->has(c.log_text));
    EXPECT_EQ(g_context.operation, YK_OPERATION_APK_TEST);
    EXPECT_EQ(zd::lib().created, c.library_created);
    // -5 is the planted device init failure. In that case and in the one without a device, init
    // ends before it hands the callbacks to the library and before it has any chip or version text
    // to report.
    const bool reached_device = c.result != YK_ERR_NO_DEVICE && c.result != -5;
    EXPECT_EQ(zd::call_count("zarvo_SetSpiWriteFunc"), reached_device ? 1u : 0u);
    EXPECT_EQ(info, info_bytes(reached_device ? "scripted-chip" : "", reached_device ? kTaVersion : "",
                               c.versions_written ? "double-core-version" : "",
                               c.versions_written ? "double-api-version" : ""));
  }
}

TEST_F(LifecycleTest, CloseReleasesLibraryThenDeviceThenSpi) {
  probe_and_init_device();
  ASSERT_EQ(yk_trustlet_init(info.data()), 0);
  g_log_level = YK_LOG_VERBOSE;
  trace_device_into_library();
  // This hook replaces the one set just above and does both jobs. The SPI release leaves a log
  // line but no entry in the call trace, so the device calls go to the log as well, where the two
  // can be put in order.
  g_scripted_device.on_call = [](const std::string& c) {
    zd::lib().calls.push_back({"device:" + c, {}});
    yk_log_printf(YK_LOG_INFO, "test", "device: %s", c.c_str());
  };
  yk_trustlet_closed_cb();

  const std::vector<std::string> names = zd::call_names();
  // Guards the index below: with fewer than two names, size() - 2 would wrap around.
  ASSERT_GE(names.size(), 2u);
  EXPECT_EQ(names[names.size() - 2], "zarvo_SensorResourceDestroy");
  EXPECT_EQ(names.back(), "device:free_chip");
  EXPECT_EQ(g_device, nullptr);
  EXPECT_FALSE(yk_algo_resource_created());
  std::vector<std::string> texts;
  for (const log_entry& e : log->entries()) texts.push_back(e.text);
  const auto freed = std::find(texts.begin(), texts.end(), "device: free_chip");
  ASSERT_NE(freed, texts.end());
  EXPECT_NE(std::find_if(freed, texts.end(), [](const std::string& t) { return t.find("'yk_spi_free' enter.") != std::string::npos; }),
            texts.end());
}

TEST_F(LifecycleTest, ReconnectFindsTheContextAsItWas) {
  probe_and_init_device();
  ASSERT_EQ(yk_trustlet_init(info.data()), 0);
  g_context.current_gid = 42;
  g_context.fid_list[0] = 1110;
  g_context.fid_list[3] = 2223;
  g_context.current_slot = 3;
  g_context.secure_user_id = 0x1122334455667788ull;
  g_context.authenticator_id = 0x99AABBCCDDEEFF00ull;
  g_context.enrollment_challenge = 77;
  g_context.autotest_mode = 1;
  g_context.operation = YK_OPERATION_GESTURE;
  // A copy by value, taken before close, so later changes to g_context cannot reach it. A field
  // that close or open cleared would differ from the copy.
  const yk_trustlet_context_t before = g_context;

  yk_trustlet_closed_cb();
  EXPECT_EQ(yk_trustlet_opened_cb(), 0);
  EXPECT_TRUE(log->has("TA is successfully created."));
  EXPECT_TRUE(log->has("testing msleep(50)...50ms."));  // the virtual clock jumps exactly

  EXPECT_EQ(g_context.current_gid, before.current_gid);
  EXPECT_TRUE(std::equal(std::begin(g_context.fid_list), std::end(g_context.fid_list), std::begin(before.fid_list)));
  EXPECT_EQ(g_context.current_slot, before.current_slot);
  EXPECT_EQ(g_context.secure_user_id, before.secure_user_id);
  EXPECT_EQ(g_context.authenticator_id, before.authenticator_id);
  EXPECT_EQ(g_context.enrollment_challenge, before.enrollment_challenge);
  EXPECT_EQ(g_context.autotest_mode, before.autotest_mode);
  EXPECT_EQ(g_context.operation, before.operation);
  // The device is gone until the next probe.
  EXPECT_EQ(yk_trustlet_init(info.data()), YK_ERR_NO_DEVICE);
}

// The configuration update in every operation: a running enrollment or
// authentication keeps its sensor mode, every other one comes to rest.
TEST_F(LifecycleTest, SyncConfigInEveryOperation) {
  probe_and_init_device();
  ASSERT_EQ(yk_trustlet_init(info.data()), 0);
  struct sync_case {
    yk_operation_t from;
    int32_t navigation_mode;
    yk_operation_t to;
    const char* mode_call;  // null: the sensor mode is not touched
  };
  // Enrollment is tried with navigation 0 and 2, since a positive mode would otherwise turn the
  // operation into gesture. An APK test does not survive the update: it ends in gesture or in
  // none, depending on the mode.
  const sync_case cases[] = {
      {YK_OPERATION_NONE, 0, YK_OPERATION_NONE, "config_device_mode 0"},
      {YK_OPERATION_NONE, 2, YK_OPERATION_GESTURE, "config_device_mode 6"},
      {YK_OPERATION_GESTURE, 0, YK_OPERATION_NONE, "config_device_mode 0"},
      {YK_OPERATION_APK_TEST, 3, YK_OPERATION_GESTURE, "config_device_mode 6"},
      {YK_OPERATION_APK_TEST, 0, YK_OPERATION_NONE, "config_device_mode 0"},
      {YK_OPERATION_ENROLL, 0, YK_OPERATION_ENROLL, nullptr},
      {YK_OPERATION_ENROLL, 2, YK_OPERATION_ENROLL, nullptr},
      {YK_OPERATION_AUTHENTICATE, 0, YK_OPERATION_AUTHENTICATE, nullptr},
  };
  for (const sync_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " nav " << c.navigation_mode);
    g_context.operation = c.from;
    g_scripted_device.calls.clear();
    const size_t inits = zd::call_count("zarvo_InitFpAlg");
    yk_config_t cfg = g_config;
    cfg.navigation_mode = c.navigation_mode;
    cfg.max_fingers = 3;
    uint8_t block[YK_CONFIG_SIZE];
    yk_config_encode(&cfg, block);
    EXPECT_EQ(yk_trustlet_sync_config(block), 0);
    EXPECT_EQ(g_config.max_fingers, 3u);
    EXPECT_EQ(g_context.operation, c.to);
    EXPECT_EQ(zd::call_count("zarvo_InitFpAlg"), inits + 1);  // the library is configured again
    // The update repeats init_chip even on an initialised device, unlike yk_trustlet_init, and
    // makes no power mode call or status query.
    std::vector<std::string> expected = {"init_chip"};
    if (c.mode_call != nullptr) expected.push_back(c.mode_call);
    EXPECT_EQ(g_scripted_device.calls, expected);
  }

  // A device result never fails the update.
  g_context.operation = YK_OPERATION_NONE;
  g_scripted_device.mode_result = -1;
  g_scripted_device.init_result = -5;
  uint8_t block[YK_CONFIG_SIZE];
  yk_config_encode(&g_config, block);
  EXPECT_EQ(yk_trustlet_sync_config(block), 0);
}

TEST_F(LifecycleTest, SyncConfigWithoutDeviceOnlyStoresTheBlock) {
  yk_config_t cfg = g_config;
  cfg.navigation_mode = 1;
  cfg.max_fingers = 4;
  uint8_t block[YK_CONFIG_SIZE];
  yk_config_encode(&cfg, block);
  // With a device present, a positive navigation mode turns this operation into gesture, as the
  // test above shows for mode 3. Without one the operation stays, and neither library nor device
  // is called.
  g_context.operation = YK_OPERATION_APK_TEST;
  const dispatched d = dispatch(YK_CMD_TA_SYNC_CONFIG, bytes(block, block + YK_CONFIG_SIZE));
  EXPECT_EQ(d.result, 0);
  EXPECT_EQ(g_config.max_fingers, 4u);
  EXPECT_EQ(g_config.navigation_mode, 1);
  EXPECT_EQ(g_context.operation, YK_OPERATION_APK_TEST);
  EXPECT_TRUE(zd::lib().calls.empty());
  EXPECT_TRUE(g_scripted_device.calls.empty());
}

TEST_F(LifecycleTest, SyncConfigWithADeviceLackingModeSlots) {
  probe_only();
  // Cleared before the device init, since init_chip fills the slots. With no mode call to make,
  // init and the update still move the operation: first to none, then to gesture.
  g_scripted_device.mode_slots = false;
  uint8_t info20[YK_DEVICE_INFO_BLOCK_SIZE];
  ASSERT_EQ(yk_trustlet_init_device(info20), 0);
  ASSERT_EQ(yk_trustlet_init(info.data()), 0);  // empty mode slots count as done
  EXPECT_EQ(g_context.operation, YK_OPERATION_NONE);
  yk_config_t cfg = g_config;
  cfg.navigation_mode = 1;
  uint8_t block[YK_CONFIG_SIZE];
  yk_config_encode(&cfg, block);
  EXPECT_EQ(yk_trustlet_sync_config(block), 0);
  EXPECT_EQ(g_context.operation, YK_OPERATION_GESTURE);
}

TEST_F(LifecycleTest, ProbeAndDeviceInitReplyTheInformationBlock) {
  g_scripted_device.dev.info.serial_number[0] = 0x5A;
  dispatched d = dispatch(YK_CMD_TA_PROBE_DEVICE, {0});
  EXPECT_EQ(d.result, 0);
  ASSERT_EQ(d.dlen, 20u);
  // chip_id 0 (not initialised), probed 0x4132, serial, columns and rows as registered (0).
  EXPECT_EQ(to_hex(d.data(20)), "000032415a0000000000000000000000" "00000000");
  EXPECT_EQ(g_device, &g_scripted_device.dev);

  d = dispatch(YK_CMD_TA_INIT_DEVICE);
  EXPECT_EQ(d.result, 0);
  ASSERT_EQ(d.dlen, 20u);
  // The chip id 0x4132 now stands as 32 41 in front of the equal probed id. The 64 columns stand
  // as 40 00 at byte 14 and the 80 rows as 50 00 at byte 16; in the reply to the probe these were
  // still 0.
  EXPECT_EQ(to_hex(d.data(20)), "324132415a0000000000000000004000" "50000000");

  // A sensor that does not answer: no device, an empty block.
  scripted_device_install();
  g_scripted_device.chip_id = 0;
  d = dispatch(YK_CMD_TA_PROBE_DEVICE, {1});
  EXPECT_EQ(d.result, YK_ERR_NO_DEVICE);
  EXPECT_EQ(d.data(20), bytes(20, 0));
  d = dispatch(YK_CMD_TA_INIT_DEVICE);
  EXPECT_EQ(d.result, YK_ERR_NULL_POINTER);  // the registry's answer without a device
  EXPECT_EQ(d.data(20), bytes(20, 0));
}

}  // namespace
