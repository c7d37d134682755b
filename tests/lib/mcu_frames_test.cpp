// The sensor MCU's frames byte for byte, per sensor type, through a scripted
// SPI pair and through the application's own SPI callbacks on a recording
// bus.
#include <gtest/gtest.h>

#include <functional>

#include "lib_kit.h"
#include "trusty_host/spi_bus.h"
#include "yk_ta/algorithm/algorithm.h"
#include "yk_ta/solution/zoda/spi.h"

namespace {

using namespace libkit;
using primkit::lib_log_capture;

// Compares the bytes the sensor entries put on SPI, and the results they make of the answers, with
// hand-written frames. Most tests create an instance, plug in a scripted SPI pair, set the sensor
// type in sxSpiObj->icinfo and call an entry; the type decides between a direct frame, a mailbox
// write with a trigger, silence and a refusal. Tables of cases go through run_cases, which resets
// the script before each row. The last tests swap the scripted pair for the application's
// callbacks and inspect a recording bus instead. Slots that a test needs must be set before the
// call, since an empty slot has results of its own.
class McuFramesTest : public lib_test {};

// An SRAM write frame: 0x05 and its complement 0xFA, the address 0x85C0, the length 0x0004, then
// four payload bytes, high byte first throughout. The last two payload bytes are the command, here
// 0x00, 0x6C.
const bytes kMailbox6C = {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, 0x00, 0x6C};
// A register write of 0x01 to register 0xA4. It follows the mailbox write as a separate frame, and
// the tests below expect it to be left out when that write fails.
const bytes kTrigger = {0x09, 0xF6, 0xA4, 0x01};
// The same frame with the command bytes left open; mailbox(0x00, 0x6C) equals kMailbox6C. The
// detection result request carries 0x11, 0xEE in place of 0x10, 0xEF and is therefore spelled out
// in its cases.
bytes mailbox(uint8_t c0, uint8_t c1) { return {0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x10, 0xEF, c0, c1}; }
// An SRAM read of the word at hi:lo with a zero length field. The last two bytes are filler that
// clocks the answer in, which is why scripted answers to it sit at offsets 6 and 7. The generic
// SRAM read sends 0x0002 as length and needs its own literal.
bytes status(uint8_t hi, uint8_t lo) { return {0x04, 0xFB, hi, lo, 0, 0, 0, 0}; }

// One scripted reply to a transfer: data is placed at offset at, counted from the first byte of
// the frame, so it includes the header.
struct answer {
  size_t at;
  bytes data;
  // What the transfer callback returns, independent of the data; a negative value with valid data
  // shows whether an entry looks at the result or just at the bytes.
  int result = 0;
};

// One table row: the entry to call, the sensor type it runs under, the scripted replies in the
// order of the transfers, the exact frames expected and the entry's result. Empty frames mean that
// nothing may be sent.
struct frame_case {
  const char* name;
  uint8_t type;
  std::function<int()> op;
  std::vector<answer> answers;
  std::vector<spi_op> frames;
  int result;
};

// Runs the rows against one existing instance, so make_spi and plug_spi must come first. The frame
// lists are compared whole, which makes an extra, missing or reordered frame fail the row.
void run_cases(McuFramesTest& t, spi_script& spi, const std::vector<frame_case>& cases) {
  for (const frame_case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " on type " << int{c.type});
    spi.ops.clear();
    // An answer that a refused entry did not consume would otherwise be served to the next row.
    spi.answers.clear();
    for (const answer& a : c.answers) spi.answer_at(a.at, a.data, a.result);
    // Switches the type in place rather than creating a new instance; the last row's type stays
    // set after the loop, so later code has to set its own.
    sxSpiObj->icinfo = c.type;
    EXPECT_EQ(c.op(), c.result);
    EXPECT_EQ(spi.ops, c.frames);
    (void)t;
  }
}

// One answer byte b at offset at.
std::vector<answer> at(size_t offset, std::initializer_list<uint8_t> b, int result = 0) {
  return {answer{offset, bytes(b), result}};
}

// Types 1 and 7 take one frame per command: 0x11, 0xEE to write or 0x10, 0xEF to read, then the
// register and a value, padded with zeros to five or six bytes.
TEST_F(McuFramesTest, DirectCommandSensors) {
  make_spi(1);
  plug_spi();
  // Widens entries that return a byte, so their refusal appears as 255 where the int entries show
  // -1.
  auto u8 = [](uint8_t v) { return static_cast<int>(v); };
  // Replies sit at offset 4, the first byte behind the four-byte header. Rows repeated with the
  // other type pin down where the two differ: type 7 refuses the detection result, the factory
  // detection and both interrupt entries, while type 1 refuses the mx4212 form of bit10.
  const std::vector<frame_case> cases = {
      {"scan", 1, zarvo_fp_sensor_image_scan, {}, {W({0x11, 0xEE, 0x00, 0x6C, 0x00})}, 0},
      {"start detect", 1, zarvo_fp_sensor_start_finger_detect, {}, {W({0x11, 0xEE, 0x1E, 0x01, 0, 0})}, 0},
      {"detect result", 1, zarvo_fp_sensor_get_finger_detect_result, at(4, {1}), {T({0x10, 0xEF, 0x1D, 0x01, 0})}, 1},
      {"detect result", 7, zarvo_fp_sensor_get_finger_detect_result, {}, {}, -1},
      {"factory detect", 1, zarvo_fp_sensor_factory_finger_detect, {}, {W({0x11, 0xEE, 0x00, 0x6E, 0, 0})}, 0},
      {"factory detect", 7, zarvo_fp_sensor_factory_finger_detect, {}, {}, -1},
      {"finger status", 7, zarvo_fp_sensor_get_finger_status, at(4, {1}), {T({0x10, 0xEF, 0x1D, 0x00, 0, 0})}, 1},
      {"cmd 6b", 1, zarvo_fp_sensor_send_cmd_6b, {}, {W({0x11, 0xEE, 0x00, 0x6B, 0, 0})}, 0},
      {"set state check",
       7,
       [&] { return u8(zarvo_fp_sensor_set_state_check_mode(2)); },
       {},
       {W({0x11, 0xEE, 0x1F, 0x02, 0})},
       0},
      {"get state check",
       1,
       [&] { return u8(zarvo_fp_sensor_get_state_check_mode()); },
       at(4, {6}),
       {T({0x10, 0xEF, 0x1F, 0x00, 0})},
       6},
      {"bit8", 1, zarvo_fp_sensor_set_image_bit8, {}, {W({0x11, 0xEE, 0x01, 0x01, 0})}, 0},
      {"bit16", 7, zarvo_fp_sensor_set_image_bit16, {}, {W({0x11, 0xEE, 0x01, 0x00, 0})}, 0},
      {"bit10", 1, zarvo_fp_sensor_set_image_bit10, {}, {}, -1},
      {"bit10 mx4212", 7, zarvo_fp_sensor_set_image_bit10_mx4212, {}, {W({0x11, 0xEE, 0x01, 0x02, 0})}, 0},
      {"bit10 mx4212", 1, zarvo_fp_sensor_set_image_bit10_mx4212, {}, {}, -1},
      {"get bit", 1, zarvo_fp_sensor_get_image_bit, at(4, {2}), {T({0x10, 0xEF, 0x01, 0x00, 0})}, 2},
      {"interrupt mode",
       1,
       [] { return zarvo_fp_sensor_set_interrupt_mode(3); },
       {},
       {W({0x11, 0xEE, 0x40, 0x03, 0x00})},
       0},
      {"interrupt mode", 7, [] { return zarvo_fp_sensor_set_interrupt_mode(3); }, {}, {}, -1},
      {"get interrupt",
       1,
       [&] { return u8(zarvo_fp_GetInterruptMode()); },
       at(4, {3}),
       {T({0x10, 0xEF, 0x40, 0x00, 0})},
       3},
      {"get interrupt", 7, [&] { return u8(zarvo_fp_GetInterruptMode()); }, {}, {}, 255},
      // A direct read takes its answer byte whatever the transfer returned.
      {"detect result failing",
       1,
       zarvo_fp_sensor_get_finger_detect_result,
       at(4, {9}, -5),
       {T({0x10, 0xEF, 0x1D, 0x01, 0})},
       9},
  };
  run_cases(*this, spi, cases);
  // The busy check of these types asks the device-status slot.
  spi.ops.clear();
  sxSpiObj->icinfo = 1;
  // No device-status slot is set yet, and that reads as an error rather than as ready.
  EXPECT_EQ(zarvo_fp_sensor_check_mcu_busy(), -1);
  zarvo_SetDeviceStatusFunc(stub_device_status);
  slots.device_status = 0;
  EXPECT_EQ(zarvo_fp_sensor_check_mcu_busy(), 0);
  // The slot's value is handed back unchanged: 4 in, 4 out.
  slots.device_status = 4;
  EXPECT_EQ(zarvo_fp_sensor_check_mcu_busy(), 4);
  EXPECT_TRUE(spi.ops.empty());
}

// Types 2 and 3 take a command as two frames, the mailbox write and then the trigger, and report
// their state through words read from SRAM.
TEST_F(McuFramesTest, MailboxSensors) {
  make_spi(2);
  plug_spi();
  auto u8 = [](uint8_t v) { return static_cast<int>(v); };
  // The byte that counts in a status word differs by entry. The state check mode and the image bit
  // come from offset 7, so {9, 4} gives 4, while the interrupt mode comes from offset 6, so {2, 8}
  // gives 2. The finger status is inverted: 1 at offset 7 means on and returns 0. A failed
  // transfer turns the byte reads into 255, but the ready check goes by the word 0xA5, 0x5A alone.
  const std::vector<frame_case> cases = {
      {"ready", 2, zarvo_fp_sensor_check_mcu_busy, at(6, {0xA5, 0x5A}), {T(status(0x85, 0x10))}, 0},
      {"ready, failing transfer",
       3,
       zarvo_fp_sensor_check_mcu_busy,
       at(6, {0xA5, 0x5A}, -7),
       {T(status(0x85, 0x10))},
       0},
      {"busy", 2, zarvo_fp_sensor_check_mcu_busy, at(6, {0x5A, 0xA5}), {T(status(0x85, 0x10))}, 1},
      {"scan", 2, zarvo_fp_sensor_image_scan, {}, {W(kMailbox6C), W(kTrigger)}, 0},
      {"start detect", 3, zarvo_fp_sensor_start_finger_detect, {}, {W(mailbox(0x1E, 0x01)), W(kTrigger)}, 0},
      {"factory detect", 2, zarvo_fp_sensor_factory_finger_detect, {}, {W(mailbox(0x00, 0x6E)), W(kTrigger)}, 0},
      {"detect result",
       2,
       zarvo_fp_sensor_get_finger_detect_result,
       at(6, {1}),
       {W({0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x11, 0xEE, 0x1D, 0x01}), W(kTrigger),
        T({0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x00})},
       1},
      {"detect result failing",
       3,
       zarvo_fp_sensor_get_finger_detect_result,
       at(6, {1}, -1),
       {W({0x05, 0xFA, 0x85, 0xC0, 0x00, 0x04, 0x11, 0xEE, 0x1D, 0x01}), W(kTrigger),
        T({0x04, 0xFB, 0x85, 0xC0, 0x00, 0x00, 0x00})},
       255},
      {"finger on", 2, zarvo_fp_sensor_get_finger_status, at(7, {1}), {T(status(0x85, 0x0E))}, 0},
      {"finger off", 2, zarvo_fp_sensor_get_finger_status, at(7, {0}), {T(status(0x85, 0x0E))}, 1},
      {"cmd 6b", 2, zarvo_fp_sensor_send_cmd_6b, {}, {W(mailbox(0x00, 0x6B)), W(kTrigger)}, 0},
      {"set state check",
       3,
       [&] { return u8(zarvo_fp_sensor_set_state_check_mode(5)); },
       {},
       {W(mailbox(0x1F, 0x05)), W(kTrigger)},
       0},
      {"get state check",
       2,
       [&] { return u8(zarvo_fp_sensor_get_state_check_mode()); },
       at(6, {9, 4}),
       {T(status(0x85, 0x0F))},
       4},
      {"get state check failing",
       2,
       [&] { return u8(zarvo_fp_sensor_get_state_check_mode()); },
       at(6, {9, 4}, 3),
       {T(status(0x85, 0x0F))},
       255},
      {"bit8", 2, zarvo_fp_sensor_set_image_bit8, {}, {W(mailbox(0x01, 0x01)), W(kTrigger)}, 0},
      {"bit16", 3, zarvo_fp_sensor_set_image_bit16, {}, {W(mailbox(0x01, 0x00)), W(kTrigger)}, 0},
      {"bit10", 2, zarvo_fp_sensor_set_image_bit10, {}, {}, -1},
      {"bit10 mx4212", 3, zarvo_fp_sensor_set_image_bit10_mx4212, {}, {}, -1},
      {"get bit", 2, zarvo_fp_sensor_get_image_bit, at(6, {7, 1}), {T(status(0x85, 0x00))}, 1},
      {"get bit failing", 3, zarvo_fp_sensor_get_image_bit, at(6, {7, 1}, -2), {T(status(0x85, 0x00))}, 255},
      {"interrupt mode",
       2,
       [] { return zarvo_fp_sensor_set_interrupt_mode(3); },
       {},
       {W(mailbox(0x40, 0x03)), W(kTrigger)},
       0},
      {"get interrupt", 3, [&] { return u8(zarvo_fp_GetInterruptMode()); }, at(6, {2, 8}), {T(status(0x85, 0x20))}, 2},
  };
  run_cases(*this, spi, cases);
}

// Covers both halves of a mailbox command failing, and the one entry that carries on after a
// failure.
TEST_F(McuFramesTest, AFailingMailboxWriteEndsTheCommand) {
  make_spi(3);
  plug_spi();
  spi.fail_next_write(-9);
  EXPECT_EQ(zarvo_fp_sensor_image_scan(), -9);
  // The trigger must stay away: with the mailbox write failed, it would start whatever the mailbox
  // held before.
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{W(kMailbox6C)}));
  // A failing trigger is the command's result.
  spi.ops.clear();
  // Scripted write results queue up, so this 0 lets the mailbox write pass and the -4 below hits
  // the trigger.
  spi.fail_next_write(0);
  spi.fail_next_write(-4);
  EXPECT_EQ(zarvo_fp_sensor_image_scan(), -4);
  EXPECT_EQ(spi.ops.size(), 2u);
  // The detection result waits and reads even after a failed mailbox write.
  spi.ops.clear();
  zarvo_SetDelayFunc(stub_delay);
  spi.fail_next_write(-1);
  spi.answer_at(6, {0});
  // The 0 comes from the scripted answer byte; the -1 of the failed write does not reach the
  // caller.
  EXPECT_EQ(zarvo_fp_sensor_get_finger_detect_result(), 0);
  // The mailbox write and the read of the answer.
  EXPECT_EQ(spi.ops.size(), 2u);  // no trigger
  // One delay between request and read, made even though the request failed.
  EXPECT_EQ(slots.delays, std::vector<uint32_t>{1000});
}

// These types are accepted, yet most entries answer 0 without touching SPI, so a result of 0 does
// not prove that a command went out.
TEST_F(McuFramesTest, TypesWithoutHandshakeSendNothing) {
  make_spi(8);
  plug_spi();
  zarvo_SetDeviceStatusFunc(stub_device_status);
  for (uint8_t type : {4, 5, 6, 8, 9, 10, 11}) {
    SCOPED_TRACE(int{type});
    sxSpiObj->icinfo = type;
    EXPECT_EQ(zarvo_fp_sensor_check_mcu_busy(), 0);
    EXPECT_EQ(zarvo_fp_sensor_image_scan(), 0);
    // Types 9 and 10 refuse to start a finger detection, although their other entries answer like
    // the rest of the group.
    EXPECT_EQ(zarvo_fp_sensor_start_finger_detect(), type == 9 || type == 10 ? -1 : 0);
    EXPECT_EQ(zarvo_fp_sensor_get_finger_detect_result(), 0);
    EXPECT_EQ(zarvo_fp_sensor_factory_finger_detect(), 0);
    EXPECT_EQ(zarvo_fp_sensor_get_finger_status(), 0);
    EXPECT_EQ(zarvo_fp_sensor_send_cmd_6b(), 0);
    EXPECT_EQ(zarvo_fp_sensor_set_state_check_mode(1), 0);
    EXPECT_EQ(zarvo_fp_sensor_get_state_check_mode(), 0);
    EXPECT_EQ(zarvo_fp_sensor_set_image_bit8(), 0);
    EXPECT_EQ(zarvo_fp_sensor_set_image_bit16(), 0);
    EXPECT_EQ(zarvo_fp_sensor_set_image_bit10_mx4212(), -1);
    EXPECT_EQ(zarvo_fp_sensor_get_image_bit(), 0);
    EXPECT_EQ(zarvo_fp_sensor_set_interrupt_mode(1), 0);
    EXPECT_EQ(zarvo_fp_GetInterruptMode(), 0);
    // Type 4 is the exception that sends a frame: its bit10 command has the same bytes as the
    // bit16 command of the direct types. The frame is checked and cleared here so that the check
    // for silence below holds for type 4 too.
    if (type == 4) {
      EXPECT_EQ(zarvo_fp_sensor_set_image_bit10(), 0);
      EXPECT_EQ(spi.ops, (std::vector<spi_op>{W({0x11, 0xEE, 0x01, 0x00, 0x00})}));
      spi.ops.clear();
    } else {
      EXPECT_EQ(zarvo_fp_sensor_set_image_bit10(), -1);
    }
    EXPECT_TRUE(spi.ops.empty());
  }
  // The device-status slot is set above to show that the busy check of these types answers 0
  // without asking it.
  EXPECT_EQ(slots.device_calls, 0);
}

TEST_F(McuFramesTest, RefusedTypesAndAMissingInstance) {
  make_spi(0);
  plug_spi();
  // 0, 12 and 200 lie outside the types 1 to 11 used above. The -1 stands for a destroyed instance
  // and has to come last, because afterwards there is no object left to set a type on.
  for (int type : {0, 12, 200, -1}) {
    SCOPED_TRACE(type);
    if (type < 0) {
      zarvo_destroy_spi_instance();
    } else {
      sxSpiObj->icinfo = static_cast<uint8_t>(type);
    }
    EXPECT_EQ(zarvo_fp_sensor_check_mcu_busy(), -1);
    EXPECT_EQ(zarvo_fp_sensor_image_scan(), -1);
    EXPECT_EQ(zarvo_fp_sensor_start_finger_detect(), -1);
    EXPECT_EQ(zarvo_fp_sensor_get_finger_detect_result(), -1);
    EXPECT_EQ(zarvo_fp_sensor_factory_finger_detect(), -1);
    EXPECT_EQ(zarvo_fp_sensor_get_finger_status(), -1);
    EXPECT_EQ(zarvo_fp_sensor_send_cmd_6b(), -1);
    // Entries that return a byte cannot carry -1 and refuse with 255.
    EXPECT_EQ(zarvo_fp_sensor_set_state_check_mode(1), 255);
    EXPECT_EQ(zarvo_fp_sensor_get_state_check_mode(), 255);
    EXPECT_EQ(zarvo_fp_sensor_set_image_bit8(), -1);
    EXPECT_EQ(zarvo_fp_sensor_set_image_bit16(), -1);
    EXPECT_EQ(zarvo_fp_sensor_set_image_bit10(), -1);
    EXPECT_EQ(zarvo_fp_sensor_set_image_bit10_mx4212(), -1);
    EXPECT_EQ(zarvo_fp_sensor_get_image_bit(), -1);
    EXPECT_EQ(zarvo_fp_sensor_set_interrupt_mode(1), -1);
    EXPECT_EQ(zarvo_fp_GetInterruptMode(), 255);
    EXPECT_EQ(zarvo_fp_sensor_get_work_state(), -1);
    EXPECT_TRUE(spi.ops.empty());
  }
}

// Deliberately leaves out plug_spi, so the entries run on an instance whose slots are empty.
TEST_F(McuFramesTest, EmptySlotsGiveTheirOwnResults) {
  make_spi(2);
  // No write slot: commands answer 0 and nothing goes out; no transfer slot:
  // the status checks of the mailbox types read busy / finger off.
  EXPECT_EQ(zarvo_fp_sensor_image_scan(), 0);
  // Without an answer the ready word 0xA5, 0x5A cannot appear, hence busy; the finger status
  // likewise lacks its 1 and reads as off.
  EXPECT_EQ(zarvo_fp_sensor_check_mcu_busy(), 1);
  EXPECT_EQ(zarvo_fp_sensor_get_finger_status(), 1);
  EXPECT_EQ(zarvo_fp_sensor_get_state_check_mode(), 0);
  EXPECT_EQ(zarvo_fp_sensor_get_image_bit(), 0);
  EXPECT_EQ(zarvo_fp_GetInterruptMode(), 0);
  // Unlike the three reads above, the detection result treats the missing slot as a failure.
  EXPECT_EQ(zarvo_fp_sensor_get_finger_detect_result(), 255);
  sxSpiObj->icinfo = 1;
  EXPECT_EQ(zarvo_fp_sensor_get_finger_status(), 0);
  EXPECT_EQ(zarvo_fp_sensor_get_image_bit(), 0);
  uint8_t b = 0x77;
  uint16_t w = 0x7777;
  // The five-byte register read reports the empty slot with -1, while the four-byte read and the
  // SRAM read below return 0. A caller of those two cannot tell from the result that its variable
  // was left as it was, which the checks on b and w confirm.
  EXPECT_EQ(zarvo_fp_sensor_reg_read(1, &b), -1);
  EXPECT_EQ(zarvo_fp_sensor_reg_read4(1, &b), 0);
  EXPECT_EQ(zarvo_fp_sensor_sram_read(1, &w), 0);
  EXPECT_EQ(b, 0x77);
  EXPECT_EQ(w, 0x7777);
  EXPECT_EQ(zarvo_fp_sensor_reg_write(1, 2), 0);
  EXPECT_EQ(zarvo_fp_sensor_write_byte70(), 0);
  EXPECT_EQ(zarvo_fp_get_timestamp(), 0u);
  zarvo_fp_delay_us(5);  // nothing to call
}

// Covers the plain register, SRAM and command frames, then the wrappers that fold their results
// into a status byte.
TEST_F(McuFramesTest, GenericFramesAndTheSensorWrappers) {
  make_spi(8);  // these frames do not look at the type
  plug_spi();
  uint8_t b = 0;
  uint16_t w = 0;
  // Like frame_case, but with a single expected frame and no type, since the type stays at 8 for
  // the whole table.
  struct gcase {
    const char* name;
    std::function<int()> op;
    std::vector<answer> answers;
    spi_op frame;
    int result;
  };
  // The two register reads differ in length: reg_read sends five bytes and takes the answer at
  // offset 4, reg_read4 sends four and takes it at offset 3.
  const std::vector<gcase> cases = {
      {"reg write", [] { return zarvo_fp_sensor_reg_write(0x12, 0x34); }, {}, W({0x09, 0xF6, 0x12, 0x34}), 0},
      {"reg read", [&] { return zarvo_fp_sensor_reg_read(0x12, &b); }, at(4, {0x5C}), T({0x08, 0xF7, 0x12, 0, 0}), 0},
      {"reg read4", [&] { return zarvo_fp_sensor_reg_read4(0x13, &b); }, at(3, {0x6D}), T({0x08, 0xF7, 0x13, 0}), 0},
      {"sram write",
       [] { return zarvo_fp_sensor_sram_write(0x1234, 0xABCD); },
       {},
       W({0x05, 0xFA, 0x12, 0x34, 0x00, 0x02, 0xAB, 0xCD}),
       0},
      {"sram read", [&] { return zarvo_fp_sensor_sram_read(0x8510, &w); }, at(6, {0xA5, 0x5A}),
       T({0x04, 0xFB, 0x85, 0x10, 0x00, 0x02, 0, 0}), 0},
      {"byte 70", [] { return zarvo_fp_sensor_write_byte70(); }, {}, W({0x70}), 0},
      {"mcu cmd", [] { return zarvo_fp_sensor_mcu_cmd(0x00, 0x6C); }, {}, W(kMailbox6C), 0},
  };
  for (const gcase& c : cases) {
    SCOPED_TRACE(c.name);
    spi.ops.clear();
    for (const answer& a : c.answers) spi.answer_at(a.at, a.data, a.result);
    EXPECT_EQ(c.op(), c.result);
    ASSERT_FALSE(spi.ops.empty());
    EXPECT_EQ(spi.ops[0], c.frame);
  }
  // The word is put together high byte first: 0xA5, 0x5A becomes 0xA55A.
  EXPECT_EQ(w, 0xA55A);
  // Both register reads wrote to b; 0x6D is from the later one and replaced 0x5C.
  EXPECT_EQ(b, 0x6D);
  // A failing read leaves the value alone and hands its result on.
  b = 1;
  spi.answer_at(4, {0x99}, -3);
  EXPECT_EQ(zarvo_fp_sensor_reg_read(0x12, &b), -3);
  EXPECT_EQ(b, 1);
  spi.answer_at(6, {1, 2}, 5);
  // A positive result counts as a failure here too: 5 is returned and w keeps its value.
  EXPECT_EQ(zarvo_fp_sensor_sram_read(0, &w), 5);
  EXPECT_EQ(w, 0xA55A);

  // The sensor layer's wrappers: 0, or 0xFC for a negative result.
  EXPECT_EQ(ReadSensorReg(1, &b), 0);
  spi.answer_at(3, {0}, -1);
  EXPECT_EQ(ReadSensorReg(1, &b), 0xFC);
  spi.answer_at(3, {0}, 2);
  // The wrapper folds the positive 2 into 0, so a caller at this level sees negative results
  // alone.
  EXPECT_EQ(ReadSensorReg(1, &b), 0);
  spi.fail_next_write(-2);
  EXPECT_EQ(WriteSensorReg(1, 2), 0xFC);
  EXPECT_EQ(WriteSensorSram(1, 2), 0);
  spi.answer_at(6, {0, 0}, -8);
  EXPECT_EQ(ReadSensorSram(1, &w), 0xFC);
  spi.fail_next_write(-6);
  EXPECT_EQ(SendMcuCommand(0, 0x6C), 0xFC);
}

// Type 7 has entries of its own: the fixed-mode values, the calibration block and several single
// commands.
TEST_F(McuFramesTest, Mx4212Frames) {
  make_spi(7);
  plug_spi();
  spi.answer_at(4, {8});
  EXPECT_EQ(zarvo_fp_sensor_get_work_state(), 8);
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{T({0x10, 0xEF, 0x3D, 0x00, 0, 0})}));

  spi.ops.clear();
  EXPECT_EQ(zarvo_fp_sensor_fix_mode_set_value(1, 2, 3, 0, 0x0123, 0x0456), 0);
  // Eight writes to registers 0x03 to 0x0A. The four byte values take one register apiece, and the
  // two 16-bit values are split high byte first: 0x0123 goes out as 0x01 and 0x23, 0x0456 as 0x04
  // and 0x56.
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{W({0x11, 0xEE, 0x03, 0x01, 0}), W({0x11, 0xEE, 0x04, 0x02, 0}),
                                          W({0x11, 0xEE, 0x05, 0x03, 0}), W({0x11, 0xEE, 0x06, 0x00, 0}),
                                          W({0x11, 0xEE, 0x07, 0x01, 0}), W({0x11, 0xEE, 0x08, 0x23, 0}),
                                          W({0x11, 0xEE, 0x09, 0x04, 0}), W({0x11, 0xEE, 0x0A, 0x56, 0})}));
  // Each command goes out whatever the one before returned; the last one's
  // result is the result.
  spi.ops.clear();
  spi.fail_next_write(-1);
  // The first write failed with -1 and the last one succeeded, so the entry returns 0 and the
  // failure is lost to the caller.
  EXPECT_EQ(zarvo_fp_sensor_fix_mode_set_value(0, 0, 0, 0, 0, 0), 0);
  EXPECT_EQ(spi.ops.size(), 8u);

  spi.ops.clear();
  {
    lib_log_capture log(2);
    // Queues 10, 20 and so on up to 80, one answer per read, so a swapped register would show as a
    // wrong number in the log.
    for (uint8_t v = 1; v <= 8; ++v) spi.answer_at(4, {static_cast<uint8_t>(v * 10)});
    zarvo_fp_sensor_fix_mode_get_value();
    EXPECT_EQ(log.texts(), (std::vector<std::string>{"zarvo get_Value 0 = 10 \n", "zarvo get_Value 1 = 20 \n",
                                                     "zarvo get_Value 2 = 30 \n", "zarvo get_Value 3 = 40 \n",
                                                     "zarvo get_Value 4H = 50 \n", "zarvo get_Value 4L = 60 \n",
                                                     "zarvo get_Value 5H = 70 \n", "zarvo get_Value 5L = 80 \n"}));
  }
  ASSERT_EQ(spi.ops.size(), 8u);
  // The reads walk the registers 0x03 to 0x0A, the same ones the setter writes.
  for (uint8_t r = 0; r < 8; ++r) EXPECT_EQ(spi.ops[r], T({0x10, 0xEF, static_cast<uint8_t>(3 + r), 0x00, 0}));

  spi.ops.clear();
  uint8_t dst[10] = {};
  spi.answer_at(4, {9, 8, 7, 6, 5, 4, 3, 2, 1, 0});
  EXPECT_EQ(zarvo_fp_sensor_read_wb_csv_info(3, dst, 10), 10);
  // Four header bytes and ten bytes of filler for the ten answer bytes; on success the entry
  // returns the number of bytes read.
  bytes want_tx(14, 0);
  want_tx[0] = 0x10;
  want_tx[1] = 0xEF;
  want_tx[2] = 0x03;
  EXPECT_EQ(spi.ops, (std::vector<spi_op>{T(want_tx)}));
  EXPECT_EQ(bytes(dst, dst + 10), (bytes{9, 8, 7, 6, 5, 4, 3, 2, 1, 0}));
  // A failing transfer: its result, the destination untouched.
  uint8_t keep[3] = {1, 1, 1};
  spi.answer_at(4, {5, 5, 5}, -6);
  EXPECT_EQ(zarvo_fp_sensor_read_wb_csv_info(3, keep, 3), -6);
  EXPECT_EQ(keep[0], 1);

  // The accepted rows come first, then the same entries under other types. The 0x90 switch sends
  // 0x90 for the argument 5 and 0x00 for 0. Force wake is the one row with two frames: it writes
  // register 0x46, reads it back and returns the byte read.
  const std::vector<frame_case> cases = {
      {"agc on", 7, [] { return zarvo_fp_sensor_fix_agc_enable(1); }, {}, {W({0x11, 0xEE, 0x02, 0x01, 0})}, 0},
      {"1e06", 7, zarvo_fp_sensor_send_cmd_1e06, {}, {W({0x11, 0xEE, 0x1E, 0x06, 0})}, 0},
      {"90 on", 7, [] { return zarvo_fp_sensor_switch_cmd_90(5); }, {}, {W({0x11, 0xEE, 0x00, 0x90, 0})}, 0},
      {"90 off", 7, [] { return zarvo_fp_sensor_switch_cmd_90(0); }, {}, {W({0x11, 0xEE, 0x00, 0x00, 0})}, 0},
      {"fw state", 7, zarvo_fp_sensor_get_FW_Workstate, at(4, {4}), {T({0x10, 0xEF, 0x00, 0x00, 0})}, 4},
      {"block num",
       7,
       [] { return int{zarvo_fp_sensor_get_Block_Num()}; },
       at(4, {12}),
       {T({0x10, 0xEF, 0x3F, 0x00, 0})},
       12},
      {"73", 7, [] { return int{zarvo_fp_sensor_send_cmd_73()}; }, {}, {W({0x11, 0xEE, 0x00, 0x73, 0})}, 0},
      {"70", 7, [] { return int{zarvo_fp_sensor_write_byte70_mx4212()}; }, {}, {W({0x70, 0, 0, 0, 0})}, 0},
      {"force wake",
       7,
       [] { return int{zarvo_fp_sensor_Set_Force_Wake_EN(1)}; },
       at(4, {1}),
       {W({0x11, 0xEE, 0x46, 0x01, 0}), T({0x10, 0xEF, 0x46, 0x00, 0})},
       1},
      // Every other type is refused and sends nothing.
      {"agc on", 1, [] { return zarvo_fp_sensor_fix_agc_enable(1); }, {}, {}, -1},
      {"work state", 2, zarvo_fp_sensor_get_work_state, {}, {}, -1},
      {"csv", 8, [&] { return zarvo_fp_sensor_read_wb_csv_info(3, dst, 10); }, {}, {}, -1},
      {"fix set", 1, [] { return zarvo_fp_sensor_fix_mode_set_value(1, 1, 1, 1, 1, 1); }, {}, {}, -1},
      {"fix get", 2, [] { return zarvo_fp_sensor_fix_mode_get_value(), 0; }, {}, {}, 0},
      {"1e06", 1, zarvo_fp_sensor_send_cmd_1e06, {}, {}, -1},
      {"90", 1, [] { return zarvo_fp_sensor_switch_cmd_90(1); }, {}, {}, -1},
      {"fw state", 1, zarvo_fp_sensor_get_FW_Workstate, {}, {}, -1},
      {"block num", 1, [] { return int{zarvo_fp_sensor_get_Block_Num()}; }, {}, {}, 255},
      {"73", 1, [] { return int{zarvo_fp_sensor_send_cmd_73()}; }, {}, {}, 255},
      {"70", 6, [] { return int{zarvo_fp_sensor_write_byte70_mx4212()}; }, {}, {}, 255},
      {"force wake", 1, [] { return int{zarvo_fp_sensor_Set_Force_Wake_EN(1)}; }, {}, {}, 255},
  };
  run_cases(*this, spi, cases);
  // Without a transfer slot the calibration block reads nothing.
  sxSpiObj->icinfo = 7;
  // The table left type 1 behind, hence the reset to 7 above; with type 1 the refusal would give
  // -1 and hide the 0 of the empty slot.
  zarvo_SetSpiReadFunc(nullptr);
  EXPECT_EQ(zarvo_fp_sensor_read_wb_csv_info(3, dst, 10), 0);
  // The slot is still empty, so the -1 shows that the null destination is refused ahead of the
  // slot's own 0.
  EXPECT_EQ(zarvo_fp_sensor_read_wb_csv_info(3, nullptr, 10), -1);
}

// ---- through the application's callbacks ----

class McuOnTheBusTest : public McuFramesTest {
 protected:
  // The base set-up runs first; the application's write and read callbacks then take the place of
  // the scripted pair, so tests of this class must not call plug_spi.
  void SetUp() override {
    McuFramesTest::SetUp();
    trusty::host::spi_set_bus(&bus);
    zarvo_SetSpiWriteFunc(yk_spi_write_buf);
    zarvo_SetSpiReadFunc(yk_algo_spi_read);
  }
  void TearDown() override {
    // Detaches the bus while it still exists: it is a member of the fixture and is destroyed after
    // TearDown, and the host must not keep a pointer to it.
    trusty::host::spi_set_bus(nullptr);
    McuFramesTest::TearDown();
  }
  // The transmitted bytes of the recorded transfers in order, without the direction, which tests
  // check through the read flag.
  std::vector<bytes> sent() const {
    std::vector<bytes> out;
    for (const auto& r : bus.records) out.push_back(r.tx);
    return out;
  }
  trusty::host::recording_spi_bus bus;
};

TEST_F(McuOnTheBusTest, MailboxCommandAndStatusReachTheBus) {
  make_spi(2);
  // The ready word: the application sends the 6-byte header and two filler
  // bytes, and hands the two answer bytes back behind the header.
  bus.queue_answer({0, 0, 0, 0, 0, 0, 0xA5, 0x5A});
  // The ready word is recognised only if the callback returns the two answer bytes at offsets 6
  // and 7 of the library's buffer.
  EXPECT_EQ(zarvo_fp_sensor_check_mcu_busy(), 0);
  EXPECT_EQ(zarvo_fp_sensor_image_scan(), 0);
  EXPECT_EQ(sent(), (std::vector<bytes>{status(0x85, 0x10), kMailbox6C, kTrigger}));
  // The bytes alone do not tell a read from a write, so the direction of the three transfers is
  // checked separately.
  EXPECT_TRUE(bus.records[0].read);
  EXPECT_FALSE(bus.records[1].read);
  EXPECT_FALSE(bus.records[2].read);
}

TEST_F(McuOnTheBusTest, DirectReadsOfTheSx4108) {
  make_spi(1);
  bus.queue_answer({0xEE, 0xEE, 0xEE, 0xEE, 0x01, 0xEE});
  // The answer surrounds the 0x01 at offset 4 with 0xEE, so a callback that shifted the data by a
  // byte would give 238 instead of 1.
  EXPECT_EQ(zarvo_fp_sensor_get_finger_status(), 1);
  bus.queue_answer({});
  EXPECT_EQ(zarvo_fp_sensor_set_interrupt_mode(3), 0);
  // The status read keeps its six bytes and the write its five on the way through the callbacks,
  // with no padding or trimming.
  EXPECT_EQ(sent(), (std::vector<bytes>{{0x10, 0xEF, 0x1D, 0x00, 0, 0}, {0x11, 0xEE, 0x40, 0x03, 0x00}}));
}

}  // namespace
