/*
 * Drives the device registry through registration, probing, init and free, and then checks the
 * byte layout of the encoded info block. Tests queue answers on three scripted chips, the registry
 * calls back through the function pointers in each device object, and file-wide globals record who
 * was called, in what order and with what argument. Because those globals outlive a test, the
 * fixture resets the registry and rebuilds the chips before each one. Checks look at both the
 * device object the registry holds and the copy it gives the caller, since the two differ in
 * places.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <deque>
#include <optional>
#include <vector>

#include "support/app_reset.h"
#include "support/log_capture.h"
#include "yk_ta/device/device.h"

namespace {

// Scripted chips behind three device objects: each probe_id takes the next
// queued answer (0 when the queue is empty), init_chip writes the scripted
// geometry and result.
struct scripted_chip {
  // The registry works on this object itself and g_device points into it, so a test can swap a
  // slot or a field after registering and the next call sees it.
  yk_device_t dev;
  std::deque<uint16_t> answers;
  int init_result;
  uint16_t columns, rows;
  int init_calls, free_calls;
};
// File-wide because the device slots are plain function pointers without a context argument; the
// template index N ties each one to its chip.
std::array<scripted_chip, 3> g_chips;
// Gets an entry for each probe call, even one that answers 0, so it shows whom the registry asked
// and not just who replied.
std::vector<int> g_probe_order;
std::vector<int> g_firmware_extra;
int g_firmware_result = 0;

template <int N>
uint16_t probe() {
  g_probe_order.push_back(N);
  auto& q = g_chips[N].answers;
  if (q.empty()) return 0;
  const uint16_t v = q.front();
  q.pop_front();
  return v;
}

template <int N>
int init_chip() {
  scripted_chip& c = g_chips[N];
  ++c.init_calls;
  // By now probe has stored the chip's answer in probed_chip_id, so an answer of 0x4132 becomes
  // chip_id 0x4132. Before init, a caller's copy shows 0 there.
  c.dev.info.chip_id = c.dev.info.probed_chip_id;
  c.dev.info.columns = c.columns;
  c.dev.info.rows = c.rows;
  return c.init_result;
}

template <int N>
int free_chip() {
  ++g_chips[N].free_calls;
  return 0;
}

int firmware_check(yk_device_info_t* info, int extra) {
  EXPECT_NE(info, nullptr);
  g_firmware_extra.push_back(extra);
  return g_firmware_result;
}

template <int N>
void make_chip(uint16_t preset_id) {
  scripted_chip& c = g_chips[N];
  // Clears counters, queue and slots left by the previous test. firmware_check stays null, so init
  // skips that step unless a test sets it. The registry must be reset first, as this overwrites
  // objects it may still hold.
  c = scripted_chip{};
  c.dev.probe_id = probe<N>;
  c.dev.init_chip = init_chip<N>;
  c.dev.free_chip = free_chip<N>;
  // Stands in the log line that asks for the chip, such as "is it sx4132?", until a probe replaces
  // it with the real answer.
  c.dev.info.probed_chip_id = preset_id;
  c.columns = 64;
  c.rows = 80;
}

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
    yk_device_reset_for_test();
    g_probe_order.clear();
    g_firmware_extra.clear();
    g_firmware_result = 0;
    make_chip<0>(0x4132);
    make_chip<1>(0x4164);
    make_chip<2>(0x4148);
    log.emplace();
  }
  void TearDown() override {
    yk_device_reset_for_test();
    zarvo_test_reset_common();
  }
  // Registers in array order, which the expected probe orders rely on. A failed ASSERT here leaves
  // only this helper, not the calling test.
  void register_all() {
    for (auto& c : g_chips) ASSERT_EQ(yk_device_register(&c.dev), 0);
  }
  // Optional so that SetUp can create the capture after its resets; it is destroyed with the
  // fixture, after TearDown.
  std::optional<log_capture> log;
};

TEST_F(RegistryTest, ProbeAllAsksInRegistrationOrderAndStopsAtTheFirstAnswer) {
  register_all();
  g_chips[1].answers = {0x4156};
  g_chips[2].answers = {0x4148};
  g_chips[1].dev.info.chip_id = 0x1111;  // stale: the probe's copy always says 0
  g_chips[1].dev.info.serial_number[0] = 0xAB;
  g_chips[1].dev.info.columns = 56;
  g_chips[1].dev.info.rows = 57;
  g_chips[1].dev.info.extra_rows = 4;

  yk_device_info_t info{};
  // A marker value, so the 0 expected below proves that probe wrote the field.
  info.chip_id = 0x7777;
  EXPECT_EQ(yk_device_probe(0, &info), 0);
  EXPECT_EQ(g_probe_order, (std::vector<int>{0, 1}));
  EXPECT_EQ(g_device, &g_chips[1].dev);
  EXPECT_EQ(g_chips[1].dev.info.probed_chip_id, 0x4156);
  // Only the caller's copy has chip_id zeroed; the device object keeps its own value.
  EXPECT_EQ(g_chips[1].dev.info.chip_id, 0x1111);
  EXPECT_EQ(info.chip_id, 0);
  EXPECT_EQ(info.probed_chip_id, 0x4156);
  EXPECT_EQ(info.serial_number[0], 0xAB);
  EXPECT_EQ(info.columns, 56);
  EXPECT_EQ(info.rows, 57);
  EXPECT_EQ(info.extra_rows, 4);
  EXPECT_TRUE(log->has("is it sx4132?"));
  EXPECT_TRUE(log->has("is it sx4164?"));
}

// With 1 as first argument each call asks a single driver. -11 means it did not answer but others
// remain; -205 means the last one did not answer either. Three silent chips therefore give -11,
// -11, -205.
TEST_F(RegistryTest, ProbeOneDriverPerCallStepsThroughTheList) {
  register_all();
  yk_device_info_t info{};
  EXPECT_EQ(yk_device_probe(1, &info), -11);
  EXPECT_EQ(g_probe_order, (std::vector<int>{0}));
  EXPECT_EQ(yk_device_probe(1, &info), -11);
  EXPECT_EQ(g_probe_order, (std::vector<int>{0, 1}));
  EXPECT_EQ(yk_device_probe(1, &info), -205);
  EXPECT_EQ(g_probe_order, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(g_device, nullptr);
  EXPECT_TRUE(log->has("'Device not found'."));

  // The cursor starts over; now the second chip answers.
  g_chips[1].answers = {0x4133};
  EXPECT_EQ(yk_device_probe(1, &info), -11);
  EXPECT_EQ(yk_device_probe(1, &info), 0);
  EXPECT_EQ(g_device, &g_chips[1].dev);
  EXPECT_EQ(info.probed_chip_id, 0x4133);
  EXPECT_EQ(g_probe_order, (std::vector<int>{0, 1, 2, 0, 1}));

  // The next probe starts from the first driver again.
  EXPECT_EQ(yk_device_probe(1, &info), -11);
  EXPECT_EQ(g_probe_order.back(), 0);
}

TEST_F(RegistryTest, AnEarlierDeviceStaysCurrentUntilFreed) {
  register_all();
  g_chips[2].answers = {0x4148};
  yk_device_info_t info{};
  ASSERT_EQ(yk_device_probe(0, &info), 0);
  ASSERT_EQ(g_device, &g_chips[2].dev);

  // Nobody answers now: still 0, and the block describes the current device.
  yk_device_info_t again;
  // The fill makes any field that probe leaves unwritten show up as 0xEE bytes.
  std::memset(&again, 0xEE, sizeof again);
  EXPECT_EQ(yk_device_probe(0, &again), 0);
  EXPECT_EQ(g_device, &g_chips[2].dev);
  EXPECT_EQ(again.probed_chip_id, 0x4148);
  EXPECT_EQ(again.chip_id, 0);
  EXPECT_EQ(again.columns, g_chips[2].dev.info.columns);

  EXPECT_EQ(yk_device_free(), 0);
  EXPECT_EQ(g_chips[2].free_calls, 1);
  EXPECT_EQ(g_device, nullptr);
  // The same silent walk that returned 0 above now fails, because no current device is left to
  // describe.
  EXPECT_EQ(yk_device_probe(0, &info), -205);
}

TEST_F(RegistryTest, ProbeRefusesANullBlockAndSkipsDevicesWithoutProbe) {
  register_all();
  EXPECT_EQ(yk_device_probe(0, nullptr), -201);
  EXPECT_TRUE(g_probe_order.empty());
  EXPECT_TRUE(log->has("'Null pointer'."));

  g_log_level = 1;
  g_chips[0].dev.probe_id = nullptr;
  g_chips[2].answers = {0x4148};
  yk_device_info_t info{};
  EXPECT_EQ(yk_device_probe(0, &info), 0);
  EXPECT_EQ(g_probe_order, (std::vector<int>{1, 2}));
  // One line comes from chip 0, whose missing probe_id counts as id 0, and one from chip 1, whose
  // empty queue answers 0.
  EXPECT_EQ(log->count("got unexpected device id 0x0000."), 2u);
}

TEST_F(RegistryTest, RegisterRefusesNullAndKeepsADeviceOnce) {
  g_log_level = 2;
  EXPECT_EQ(yk_device_register(nullptr), -201);
  ASSERT_EQ(yk_device_register(&g_chips[0].dev), 0);
  ASSERT_EQ(yk_device_register(&g_chips[1].dev), 0);
  ASSERT_EQ(yk_device_register(&g_chips[0].dev), 0);  // already in: the ring stays intact
  EXPECT_TRUE(log->has("registering chip 0x4132(0x0000)..."));
  yk_device_info_t info{};
  EXPECT_EQ(yk_device_probe(0, &info), -205);
  // Two entries show that the repeated registration neither added a second visit to chip 0 nor
  // made the walk endless.
  EXPECT_EQ(g_probe_order, (std::vector<int>{0, 1}));
}

// Skips register_all on purpose: the first probe has to find the list empty to run the
// constructors, and the second must not run them again.
TEST_F(RegistryTest, AnEmptyListRunsTheFamilyConstructorsOnce) {
  yk_device_info_t info{};
  const int first = yk_device_probe(0, &info);
  const int second = yk_device_probe(0, &info);
  EXPECT_EQ(log->count("registering chips..."), 1u);
  // Without a sensor on the bus no family answers.
  EXPECT_EQ(first, -205);
  EXPECT_EQ(second, -205);
}

TEST_F(RegistryTest, InitChecksDimensions) {
  struct dim_case {
    uint16_t columns, rows;
    int expected;
    const char* log;
  };
  // Either side above 255 gives -207 and a zero side gives -204; 1 and 255 are both still
  // accepted.
  const dim_case cases[] = {
      {256, 80, -207, "sensor resolution exceed 255x255."},
      {64, 256, -207, "'Up to the limit'."},
      {64, 0, -204, "wrong resolution 64 x 0."},
      {0, 80, -204, "'Wrong sensor dimension'."},
      {255, 255, 0, nullptr},
      {1, 1, 0, nullptr},
  };
  register_all();
  // One answer per case, since each pass of the loop probes again before init.
  g_chips[0].answers = {0x4132, 0x4132, 0x4132, 0x4132, 0x4132, 0x4132};
  for (const dim_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.columns << " x " << c.rows);
    yk_device_info_t info{};
    ASSERT_EQ(yk_device_probe(0, &info), 0);
    g_chips[0].columns = c.columns;
    g_chips[0].rows = c.rows;
    yk_device_info_t out{};
    out.chip_id = 0x5555;
    EXPECT_EQ(yk_device_init(&out, 0), c.expected);
    if (c.expected == 0) {
      EXPECT_EQ(out.chip_id, 0x4132);  // init's copy keeps the chip id init_chip wrote
      EXPECT_EQ(out.columns, c.columns);
      EXPECT_EQ(out.rows, c.rows);
    } else {
      EXPECT_EQ(out.chip_id, 0x5555);  // nothing copied on failure
      EXPECT_TRUE(log->has(c.log));
    }
  }
  // The size check follows init_chip, which supplies the geometry, so the four refused cases ran
  // it too.
  EXPECT_EQ(g_chips[0].init_calls, 6);
}

TEST_F(RegistryTest, InitRefusalsAndSlotResults) {
  yk_device_info_t info{};
  EXPECT_EQ(yk_device_init(&info, 0), -201);  // no current device

  register_all();
  g_chips[0].answers = {0x4132};
  ASSERT_EQ(yk_device_probe(0, &info), 0);
  EXPECT_EQ(yk_device_init(nullptr, 0), -201);
  // A null block is refused before the chip is touched.
  EXPECT_EQ(g_chips[0].init_calls, 0);

  g_chips[0].init_result = -5;
  // An error from init_chip reaches the caller unchanged.
  EXPECT_EQ(yk_device_init(&info, 0), -5);
  EXPECT_TRUE(log->has("'I/O error'."));

  // The firmware check runs first with the caller's arguments; its failure stops init.
  g_chips[0].init_result = 0;
  g_chips[0].dev.firmware_check = firmware_check;
  g_firmware_result = -206;
  EXPECT_EQ(yk_device_init(&info, 7), -206);
  EXPECT_EQ(g_firmware_extra, (std::vector<int>{7}));
  // Still the single call from the -5 case above.
  EXPECT_EQ(g_chips[0].init_calls, 1);
  g_firmware_result = 0;
  EXPECT_EQ(yk_device_init(&info, 0), 0);
  EXPECT_TRUE(log->has("checking for firmware..."));

  g_chips[0].dev.firmware_check = nullptr;
  g_chips[0].dev.init_chip = nullptr;
  EXPECT_EQ(yk_device_init(&info, 0), -1);
  EXPECT_TRUE(log->has("the 'init_chip' interface hasn't been registered."));
  EXPECT_TRUE(log->has("'Internal error'."));
}

TEST_F(RegistryTest, FreeWithoutFreeChipOrDevice) {
  EXPECT_EQ(yk_device_free(), 0);
  register_all();
  g_chips[0].dev.free_chip = nullptr;
  g_chips[0].answers = {0x4132};
  yk_device_info_t info{};
  ASSERT_EQ(yk_device_probe(0, &info), 0);
  // A missing free_chip is no error: the current device is dropped all the same.
  EXPECT_EQ(yk_device_free(), 0);
  EXPECT_EQ(g_device, nullptr);
  EXPECT_EQ(g_chips[0].free_calls, 0);
}

TEST(DeviceInfoCodec, TwentyLittleEndianBytes) {
  yk_device_info_t info{};
  info.chip_id = 0x4164;
  info.probed_chip_id = 0x4180;
  for (int i = 0; i < 9; ++i) info.serial_number[i] = static_cast<uint8_t>(0x10 + i);
  info.spare = 0x99;
  info.columns = 36;
  info.rows = 0x01B0;
  info.extra_rows = 4;
  uint8_t out[YK_DEVICE_INFO_SIZE + 1];
  // Guard byte just past the block, to catch an encoder that writes more than 20 bytes.
  out[YK_DEVICE_INFO_SIZE] = 0xC3;
  yk_device_info_encode(&info, out);
  // Ids take bytes 0 to 3, the serial number 4 to 12, spare 13, then columns, rows and extra_rows
  // two bytes each. Rows 0x01B0 shows the byte order, as B0 01 at offset 16.
  const uint8_t expected[YK_DEVICE_INFO_SIZE] = {0x64, 0x41, 0x80, 0x41, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15,
                                                 0x16, 0x17, 0x18, 0x99, 0x24, 0x00, 0xB0, 0x01, 0x04, 0x00};
  EXPECT_EQ(std::vector<uint8_t>(out, out + YK_DEVICE_INFO_SIZE),
            std::vector<uint8_t>(expected, expected + YK_DEVICE_INFO_SIZE));
  EXPECT_EQ(out[YK_DEVICE_INFO_SIZE], 0xC3);
}

}  // namespace
