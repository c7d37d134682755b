// The sensor layer's capture entries, finger detection and MCU control.
#include <gtest/gtest.h>

#include "lib_kit.h"
#include "sensor_memory.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

class SensorTest : public lib_test {};

const bytes kReadyWord = {0xA5, 0x5A};
const bytes kStatus8510 = {0x04, 0xFB, 0x85, 0x10, 0, 0, 0, 0};

TEST_F(SensorTest, CaptureOfATypeWithoutMcu) {
  make_spi(8, 8, 4);
  plug_spi();
  plug_capture();
  zarvo_SetDelayFunc(stub_delay);
  slots.fill = [](uint8_t* image, int) { std::memset(image, 0x5A, 32); };
  slots.capture_results = {-5, 0, -5};
  bytes image(32, 0);
  lib_log_capture log(2, 2);
  EXPECT_EQ(GetFpImageSimple(image.data(), 3), -5);
  EXPECT_EQ(image, filled(32, 0x5A));
  EXPECT_EQ(log.texts().back(), "GetFpImageSimple...finish, ret = -5");
  EXPECT_EQ(GetFpImage(image.data(), 4), 0);
  EXPECT_EQ(GetFpImage(image.data(), 5), -5);
  EXPECT_EQ(slots.capture_args, (std::vector<int>{3, 4, 5}));
  EXPECT_TRUE(spi.ops.empty());
  EXPECT_TRUE(slots.delays.empty());
}

TEST_F(SensorTest, GetFpImageWaitsForTheMailboxMcu) {
  make_spi(2, 4, 4);
  plug_spi();
  zarvo_SetDelayFunc(stub_delay);
  // Not ready at the first check: nothing else is sent.
  spi.answer_at(6, {0x00, 0x00});
  bytes image(16, 0);
  EXPECT_EQ(GetFpImage(image.data(), 0), -1);
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{T(kStatus8510)}));

  // Ready, scan, busy twice, ready, then the frame read.
  spi.ops.clear();
  spi.answer_at(6, kReadyWord);
  spi.answer_at(6, {0, 0});
  spi.answer_at(6, {0, 0});
  spi.answer_at(6, kReadyWord);
  spi.answer_at(6, random_bytes(16, 2));
  EXPECT_EQ(GetFpImage(image.data(), 0), 0);
  ASSERT_EQ(spi.ops.size(), 7u);
  EXPECT_EQ(spi.ops[1], W({0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, 0x00, 0x6C}));
  EXPECT_EQ(spi.ops[2], W({0x09, 0xF6, 0xA4, 0x01}));
  for (int i : {0, 3, 4, 5}) EXPECT_EQ(spi.ops[i], T(kStatus8510));
  EXPECT_EQ(bytes(spi.ops[6].tx.begin(), spi.ops[6].tx.begin() + 6), (bytes{0x04, 0xFB, 0x9A, 0x00, 0x00, 0x10}));
  EXPECT_EQ(slots.delays, (std::vector<uint32_t>{6, 6}));
  bytes want = random_bytes(16, 2);
  for (auto& b : want) b = static_cast<uint8_t>(255 - b);
  EXPECT_EQ(image, want);
}

TEST_F(SensorTest, GetFpImageGivesUpOnAnMcuThatStaysBusy) {
  make_spi(1, 4, 4);
  plug_spi();
  zarvo_SetDelayFunc(stub_delay);
  zarvo_SetDeviceStatusFunc(stub_device_status);
  slots.device_answers = {0};
  slots.device_status = 1;
  bytes image(16, 0);
  EXPECT_EQ(GetFpImage(image.data(), 0), -1);
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{W({0x11, 0xEE, 0x00, 0x6C, 0x00})}));  // the scan, no frame read
  EXPECT_EQ(slots.delays.size(), 2000u);
}

TEST_F(SensorTest, Mx4212TenBitFramesBecomeEightBit) {
  make_spi(7, 4, 4);
  plug_spi();
  sxSpiObj->imagebit = 2;
  sensor_memory mem;
  mem.attach(spi);
  // 24 bytes of packed 10-bit data; the conversion takes the second byte of
  // each of the 16 byte pairs of the frame buffer (the rest of it is clear).
  mem.image = bytes(24, 0);
  mem.image[1] = 0;
  mem.image[3] = 255;
  mem.image[5] = 0x10;
  mem.image[23] = 0x80;
  bytes image(16, 0xEE);
  EXPECT_EQ(GetFpImageSimple(image.data(), 0), 0);
  EXPECT_EQ(mem.headers, (std::vector<std::pair<uint16_t, uint16_t>>{{0x3400, 24}}));
  bytes want(16, 255);  // (4092 - 0) >> 4
  want[1] = 239;
  want[2] = (4092 - 0x10) >> 4;
  want[11] = (4092 - 0x80) >> 4;
  EXPECT_EQ(image, want);
  // A frame the 16404-byte buffer cannot convert is refused.
  make_spi(7, 96, 96);
  sxSpiObj->imagebit = 2;
  spi.ops.clear();
  bytes big(96 * 96);
  EXPECT_EQ(GetFpImageSimple(big.data(), 0), -1);
  EXPECT_TRUE(spi.ops.empty());
}

TEST_F(SensorTest, FastModeUnpacking) {
  make_spi(7, 2, 2);  // one group of six bytes gives the 8 bytes of four pixels
  sxSpiObj->imagebit = 2;
  bytes frame = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xEE, 0xEE, 0xEE};
  AppFastModeDataConvent(frame.data());
  EXPECT_EQ(frame, (bytes{0x02, 0x34, 0x06, 0x78, 0x0A, 0xBC, 0x01, 0x59, 0xEE}));
  // Other bit depths are left alone; so is the frame when memory is short.
  for (uint32_t bit : {0u, 1u, 3u}) {
    sxSpiObj->imagebit = bit;
    bytes f = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
    AppFastModeDataConvent(f.data());
    EXPECT_EQ(f, (bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));
  }
  sxSpiObj->imagebit = 2;
  trusty::host::heap_fail_nth(1);
  bytes f = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};
  AppFastModeDataConvent(f.data());
  trusty::host::heap_fail_nth(0);
  EXPECT_EQ(f, (bytes{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC}));

  // In fast mode the capture unpacks and runs the base process, which reads
  // the sensor's AGC state (register 3) over SPI.
  make_spi(7, 4, 4);
  sxSpiObj->imagebit = 2;
  plug_spi();
  SetFastMode(1);
  bytes image(16);
  EXPECT_EQ(GetFpImageSimple(image.data(), 0), 0);
  ASSERT_EQ(spi.ops.size(), 2u);
  EXPECT_EQ(spi.ops[1].tx.size(), 14u);
  EXPECT_EQ(bytes(spi.ops[1].tx.begin(), spi.ops[1].tx.begin() + 4), (bytes{0x10, 0xEF, 0x03, 0x00}));
}

TEST_F(SensorTest, FingerDetectionOfTypesWithoutMcuAndTheMx4212) {
  make_spi(6);
  plug_spi();
  {
    lib_log_capture log(2);
    EXPECT_EQ(FingerDetect(), 0);
    EXPECT_EQ(FactoryFingerDetect(), 0);
    EXPECT_TRUE(log.records().empty());
  }
  sxSpiObj->icinfo = 7;
  struct row {
    uint8_t work_state, status;
    uint8_t result;
    const char* text;
  };
  for (const row& r : {row{8, 0, 3, "Finger detecting : force wake"}, row{0, 0, 1, "Finger detecting : Finger off"},
                       row{0, 1, 0, "Finger detecting : Finger on"}, row{7, 2, 2, "Finger detecting : mcu is busy"}}) {
    spi.ops.clear();
    spi.answers.clear();
    spi.answer_at(4, {r.work_state});
    spi.answer_at(4, {r.status});
    lib_log_capture log(2);
    EXPECT_EQ(FingerDetect(), r.result);
    EXPECT_EQ(log.texts(), std::vector<std::string>{r.text});
    EXPECT_EQ(spi.ops.size(), r.work_state == 8 ? 1u : 2u);
  }
}

TEST_F(SensorTest, FingerDetectionPollsTheMcuNineteenTimes) {
  make_spi(1);
  plug_spi();
  zarvo_SetDelayFunc(stub_delay);
  zarvo_SetDeviceStatusFunc(stub_device_status);
  // Busy at the start.
  slots.device_status = 1;
  EXPECT_EQ(FingerDetect(), 2);
  EXPECT_EQ(slots.delays, std::vector<uint32_t>{1000});
  EXPECT_TRUE(spi.ops.empty());

  // Ready, then busy 18 times and ready at the 19th poll: the result is read.
  slots.delays.clear();
  slots.device_calls = 0;
  slots.device_answers = {0};
  for (int i = 0; i < 18; ++i) slots.device_answers.push_back(1);
  slots.device_answers.push_back(0);
  spi.answer_at(4, {1});
  EXPECT_EQ(FingerDetect(), 0);
  EXPECT_EQ(slots.device_calls, 20);
  std::vector<uint32_t> want = {1000, 5000};
  want.insert(want.end(), 18, 1000);
  EXPECT_EQ(slots.delays, want);
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{W({0x11, 0xEE, 0x1E, 0x01, 0, 0}), T({0x10, 0xEF, 0x1D, 0x01, 0})}));

  // Busy through all 19 polls: busy, and no result read.
  spi.ops.clear();
  slots.device_calls = 0;
  slots.device_answers = {0};
  slots.device_status = 1;
  EXPECT_EQ(FingerDetect(), 2);
  EXPECT_EQ(slots.device_calls, 20);
  EXPECT_EQ(spi.ops.size(), 1u);

  // The answers of the detection.
  for (auto [answer, result] : {std::pair{0, 1}, std::pair{1, 0}, std::pair{7, 2}}) {
    slots.device_answers.clear();
    slots.device_status = 0;
    spi.answer_at(4, {static_cast<uint8_t>(answer)});
    EXPECT_EQ(FingerDetect(), result);
  }
}

TEST_F(SensorTest, FactoryFingerDetection) {
  make_spi(0);
  plug_spi();
  {
    lib_log_capture log(2);
    EXPECT_EQ(FactoryFingerDetect(), 2);  // the busy check answers -1
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Factory Finger detecting : MCU BUSY"});
  }
  zarvo_SetDelayFunc(stub_delay);
  sxSpiObj->icinfo = 2;
  spi.answer_at(6, kReadyWord);
  spi.answer_at(7, {1});  // status word 0x850E low byte 1: status 0, finger on
  EXPECT_EQ(FactoryFingerDetect(), 0);
  EXPECT_EQ(spi.ops.size(), 4u);
  EXPECT_EQ(slots.delays, std::vector<uint32_t>{5000});
  spi.answer_at(6, kReadyWord);
  spi.answer_at(7, {0});
  EXPECT_EQ(FactoryFingerDetect(), 1);
  // The MX4212 has no factory command but still takes the status read.
  sxSpiObj->icinfo = 7;
  zarvo_SetDeviceStatusFunc(stub_device_status);
  spi.ops.clear();
  spi.answer_at(4, {0});
  EXPECT_EQ(FactoryFingerDetect(), 0);
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{T({0x10, 0xEF, 0x1D, 0x00, 0, 0})}));
}

TEST_F(SensorTest, ImageBitAndTheMcuModes) {
  make_spi(1);
  plug_spi();
  zarvo_SetDeviceStatusFunc(stub_device_status);
  struct row {
    uint8_t type;
    uint32_t code;
    std::vector<spi_op> frames;
  };
  const row table[] = {
      {1, 0, {W({0x11, 0xEE, 0x01, 0x00, 0})}},
      {1, 1, {W({0x11, 0xEE, 0x01, 0x01, 0})}},
      {1, 2, {}},
      {7, 2, {W({0x11, 0xEE, 0x01, 0x02, 0})}},
      {4, 2, {W({0x11, 0xEE, 0x01, 0x00, 0})}},
      {1, 3, {}},
      {8, 1, {}},
  };
  for (const row& r : table) {
    SCOPED_TRACE(testing::Message() << int{r.type} << " code " << r.code);
    spi.ops.clear();
    sxSpiObj->icinfo = r.type;
    EXPECT_EQ(SetImageBit(r.code), 0);
    EXPECT_EQ(spi.ops, r.frames);
    EXPECT_EQ(sxSpiObj->imagebit, r.code);
  }
  // Busy: nothing sent, nothing stored.
  sxSpiObj->icinfo = 1;
  slots.device_status = 1;
  spi.ops.clear();
  {
    lib_log_capture log(1, 5);
    EXPECT_EQ(SetImageBit(0), -1);
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 1u);
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e));
    EXPECT_EQ(e.source, "../src/Zarvo_sensor");
    EXPECT_EQ(e.message, "SetImageBit...get mcu status Fail!");
  }
  EXPECT_EQ(sxSpiObj->imagebit, 1u);
  EXPECT_EQ(GetImageBit(), 255);
  {
    lib_log_capture log(2, 5);
    EXPECT_EQ(SetMcuStateCheckMode(1), 255);
    EXPECT_EQ(GetMcuStateCheckMode(), 255);
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"zarvo set mcu state check mode  failed:\n",
                                                     "zarvo get mcu state check mode  failed:\n"}));
  }
  EXPECT_TRUE(spi.ops.empty());
  // Ready.
  slots.device_status = 0;
  spi.answer_at(4, {2});
  EXPECT_EQ(GetImageBit(), 2);
  EXPECT_EQ(SetMcuStateCheckMode(4), 0);
  spi.answer_at(4, {4});
  EXPECT_EQ(GetMcuStateCheckMode(), 4);
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{T({0x10, 0xEF, 0x01, 0x00, 0}), W({0x11, 0xEE, 0x1F, 0x04, 0}),
                                          T({0x10, 0xEF, 0x1F, 0x00, 0})}));
  // The interrupt mode goes out without a busy check and is kept either way.
  slots.device_status = 1;
  spi.ops.clear();
  EXPECT_EQ(SetMcuInterrupMode(3), 0);
  EXPECT_EQ(sxSpiObj->interrupt_mode, 3u);
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{W({0x11, 0xEE, 0x40, 0x03, 0x00})}));
  sxSpiObj->icinfo = 7;
  EXPECT_EQ(SetMcuInterrupMode(5), -1);
  EXPECT_EQ(sxSpiObj->interrupt_mode, 5u);
  sxSpiObj->icinfo = 1;
  spi.answer_at(4, {6});
  EXPECT_EQ(GetMcuInterrupMode(), 6);
}

TEST_F(SensorTest, FixedAgcStepsTheGainDown) {
  make_spi(7);
  plug_spi();
  SetFactordValue(3, 2, 1, 1, 0x0123, 0x0456, 0);
  Fix_agc_switch(1, 2);
  ASSERT_EQ(spi.ops.size(), 1u + 8u + 8u);
  EXPECT_EQ(spi.ops[0], W({0x11, 0xEE, 0x02, 0x01, 0}));
  const bytes values = {3, 2, 0, 0, 0x01, 0x23, 0x04, 0x56};
  for (uint8_t i = 0; i < 8; ++i) {
    EXPECT_EQ(spi.ops[1 + i], W({0x11, 0xEE, static_cast<uint8_t>(3 + i), values[i], 0}));
    EXPECT_EQ(spi.ops[9 + i], T({0x10, 0xEF, static_cast<uint8_t>(3 + i), 0x00, 0}));
  }
  EXPECT_EQ(g_factordValue.agc4, 1);  // the stored values stay
  EXPECT_EQ(var_base.fa2, 4.5f);
  // More steps than gain: agc2 stops at 0, agc1 is never lowered.
  spi.ops.clear();
  Fix_agc_switch(1, 10);
  EXPECT_EQ(spi.ops[1], W({0x11, 0xEE, 0x03, 3, 0}));
  EXPECT_EQ(spi.ops[2], W({0x11, 0xEE, 0x04, 0, 0}));
  // Off: only the switch.
  spi.ops.clear();
  Fix_agc_switch(0, 5);
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{W({0x11, 0xEE, 0x02, 0x00, 0})}));
}

}  // namespace
