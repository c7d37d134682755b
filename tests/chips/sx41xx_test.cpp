/*
 * Pins down the sx41xx driver's behaviour at the bus: the exact frames a call sends, and the
 * values it derives from what the chip answers. One fixture scripts the answers frame by frame and
 * compares the recorded bytes, the other runs the driver against a simulated chip with SRAM, OTP
 * bytes and a foundry. The driver keeps its identity, configuration and run state in globals that
 * outlive a test, so the fixtures put the identity back before each one. Tests that depend on the
 * configuration first run sx41xx_cfg_init, which reads that identity. Frame counts build up in
 * bus.records, so it is cleared wherever a later check counts from zero.
 */
#include <cstring>
#include <numeric>
#include <string>

#include "chip_test_support.h"
#include "chips/sx41xx/sx41xx.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

// The identity state back to its load values.
void reset_identity() {
  // Sx41xx_cfg and sx41xx_state are not touched here; a test that depends on them has to fill them
  // itself.
  sx41xx_chip_id = 0x4164;
  sx41xx_sub_id = 0x4164;
  sx41xx_foundry = SX41XX_FOUNDRY_SMIC;
  sx41xx_sensor_area = {40, 196, 4};
  sx41xx_otp_variant = 0;
  sx41xx_init_re_check = 0;
}

// For tests that compare raw frames: answers come from queue(), one per frame in sending order,
// and bus.records keeps what was sent.
class Sx41xxFrames : public ChipBusTest {
 protected:
  void SetUp() override {
    ChipBusTest::SetUp();
    reset_identity();
  }
};

// For tests that need a chip with memory: bus.sram and bus.otp hold the contents, bus.chip_ids the
// answers to the id read, and bus.foundry decides which OTP sequence works.
class Sx41xxChip : public FakeChipTest {
 protected:
  void SetUp() override {
    FakeChipTest::SetUp();
    reset_identity();
  }
};

// In these frames the second byte is the complement of the first, as in 0x05 0xFA. SRAM and FIFO
// addresses go out with bit 15 set, so 0x1816 becomes 0x98 0x16, and the next two bytes hold the
// word count minus one: 4 data bytes are 2 words, sent as 0x0001. A read with check bytes counts
// just the data, so 10 bytes still give 0x0003.
TEST_F(Sx41xxFrames, EveryFrameByteForByte) {
  uint8_t buf[16] = {};
  const uint8_t data4[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  // Each entry holds a name, the queued answers, the call and the frames expected from it. Some
  // lambdas capture buf and data4 by reference, so the list must be run while both are alive.
  const std::vector<frame_case> cases = {
      {"sfr write", {}, [] { sx41xx_sfr_write(0x9A, 0x5A); }, {{0x09, 0xF6, 0x9A, 0x5A}}},
      {"sfr write app", {}, [] { sx41xx_sfr_write_app(0xFD, 0x3A); }, {{0x09, 0xF6, 0xFD, 0x3A}}},
      {"sfr read", {sfr_answer(0x54)}, [] { EXPECT_EQ(sx41xx_sfr_read(0x80), 0x54); },
       {{0x08, 0xF7, 0x80, 0x00, 0x00}}},
      {"sfr read app", {sfr_answer(0x3A)},
       [] {
         // Starts at 0 so that a read which reports success without storing the byte fails the
         // next check.
         uint8_t v = 0;
         EXPECT_EQ(sx41xx_sfr_read_app(0xFD, &v), 0);
         EXPECT_EQ(v, 0x3A);
       },
       {{0x08, 0xF7, 0xFD, 0x00, 0x00}}},
      {"word write", {}, [] { sx41xx_sram_write(0x1816, 0x7FFF); },
       {{0x05, 0xFA, 0x98, 0x16, 0x00, 0x00, 0x7F, 0xFF}}},
      // Four bytes are clocked, the first two are the word.
      {"word read", {{0, 0, 0, 0, 0, 0, 0x41, 0x80, 0x99, 0x99}}, [] { EXPECT_EQ(sx41xx_sram_read(0x1A8B), 0x4180); },
       {{0x04, 0xFB, 0x9A, 0x8B, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}}},
      {"image-mode word", {}, [] { sx41xx_reg1a06_set(0); }, {{0x05, 0xFA, 0x9A, 0x06, 0x00, 0x00, 0x00, 0x13}}},
      {"image-mode word 2", {}, [] { sx41xx_reg1a06_set(2); }, {{0x05, 0xFA, 0x9A, 0x06, 0x00, 0x00, 0x02, 0x13}}},
      {"bulk write", {}, [&] { EXPECT_EQ(sx41xx_sram_write_bulk(0x00C0, data4, 4), 0); },
       {{0x05, 0xFA, 0x80, 0xC0, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF}}},
      {"bulk write of 1 byte", {}, [&] { EXPECT_EQ(sx41xx_sram_write_bulk(0x00C0, data4, 1), 0); },
       {{0x05, 0xFA, 0x80, 0xC0, 0x00, 0x00, 0xDE}}},
      {"bulk write of 0 bytes", {}, [&] { EXPECT_EQ(sx41xx_sram_write_bulk(0x00C0, data4, 0), 0); }, {}},
      {"bulk read", {}, [&] { EXPECT_EQ(sx41xx_sram_read_bulk(0x00C0, buf, 8), 0); },
       {with_filler({0x04, 0xFB, 0x80, 0xC0, 0x00, 0x03}, 8)}},
      {"read with check bytes", {}, [&] { EXPECT_EQ(sx41xx_sram_read_bulk_withcrc(0x00C0, buf, 10), 0); },
       {with_filler({0x04, 0xFB, 0x80, 0xC0, 0x00, 0x03}, 10)}},
      {"fifo read", {}, [&] { EXPECT_EQ(sx41xx_fifo_read(SX41XX_FIFO_ADDR, buf, 16), 0); },
       {with_filler({0x06, 0xF9, 0x9A, 0x05, 0x00, 0x07}, 18)}},
  };
  expect_frames(cases);
}

// The lambda goes by position, so the index 10 has to follow if the commands are ever renumbered.
TEST_F(Sx41xxFrames, WorkModeTable) {
  // 1 ms after every command except the second wake half.
  expect_work_modes(sx41xx_wm_switch, [](uint8_t i) { return i != 10; });
}

// One SRAM frame carries at most 250 data bytes here, so 300 bytes become 250 and 50. That is 125
// and 25 words, sent as 0x7C and 0x18 in the count field. SRAM is addressed in words, so the
// second frame starts 125 addresses further on, not 250.
TEST_F(Sx41xxFrames, BulkTransfersOf300BytesSplitAtTheWordCount) {
  std::vector<uint8_t> data(300);
  // The values run 0 to 255 and then wrap. Byte 250 therefore differs from byte 0, and a second
  // chunk taken from the wrong offset would show.
  std::iota(data.begin(), data.end(), 0);
  ASSERT_EQ(sx41xx_sram_write_bulk(0x0100, data.data(), 300), 0);
  ASSERT_EQ(bus.records.size(), 2u);
  const bytes& a = bus.records[0].tx;
  const bytes& b = bus.records[1].tx;
  ASSERT_EQ(a.size(), 6u + 250);
  ASSERT_EQ(b.size(), 6u + 50);
  EXPECT_EQ(bytes(a.begin(), a.begin() + 6), (bytes{0x05, 0xFA, 0x81, 0x00, 0x00, 0x7C}));
  EXPECT_EQ(bytes(b.begin(), b.begin() + 6), (bytes{0x05, 0xFA, 0x81, 0x7D, 0x00, 0x18}));  // 0x0100 + 125 words
  EXPECT_TRUE(std::equal(a.begin() + 6, a.end(), data.begin()));
  EXPECT_TRUE(std::equal(b.begin() + 6, b.end(), data.begin() + 250));

  bus.records.clear();
  // An answer is as long as its whole frame: the first 6 bytes coincide with the header, and data
  // starts at index 6.
  bytes ra = with_filler({}, 6 + 250), rb = with_filler({}, 6 + 50);
  // Marks the first byte of chunk 1 and the last byte of chunk 2, which have to arrive at out[0]
  // and out[299].
  ra[6] = 0x11;
  rb.back() = 0x22;
  queue({ra, rb});
  std::vector<uint8_t> out(300);
  ASSERT_EQ(sx41xx_sram_read_bulk(0x0100, out.data(), 300), 0);
  ASSERT_EQ(bus.records.size(), 2u);
  EXPECT_EQ(bytes(bus.records[1].tx.begin(), bus.records[1].tx.begin() + 6), (bytes{0x04, 0xFB, 0x81, 0x7D, 0x00, 0x18}));
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[299], 0x22);

  // With check bytes: 300 data bytes + 2, each chunk answered with 2 more.
  bus.records.clear();
  // The length 302 includes the 2 final check bytes, leaving 300 data bytes split into 250 and 50,
  // with 2 check bytes clocked after each part.
  bytes ca = with_filler({}, 6 + 252), cb = with_filler({}, 6 + 52);
  ca[6 + 250] = 0xAA;  // chunk 1's check bytes, overwritten by chunk 2
  cb[6] = 0x33;
  cb[6 + 50] = 0xC1;
  cb[6 + 51] = 0xC2;
  queue({ca, cb});
  // The caller's buffer needs room for the data plus 2 bytes. Chunk 1's check bytes land at 250
  // and 251 for a moment, which works because chunk 2 is stored afterwards and starts at 250.
  std::vector<uint8_t> checked(302, 0xEE);
  ASSERT_EQ(sx41xx_sram_read_bulk_withcrc(0x0100, checked.data(), 302), 0);
  ASSERT_EQ(bus.records.size(), 2u);
  EXPECT_EQ(bus.records[0].tx.size(), 6u + 252);
  EXPECT_EQ(bus.records[1].tx.size(), 6u + 52);
  EXPECT_EQ(checked[250], 0x33);
  EXPECT_EQ(checked[300], 0xC1);
  EXPECT_EQ(checked[301], 0xC2);
}

// The FIFO read used to stop 4 bytes short of every read (2 bytes never
// written, the last chunk's check bytes in their place). Now a read delivers
// exactly `length` data bytes and the check bytes go to scratch.
TEST_F(Sx41xxFrames, ImageReadFillsTheWholeFrameWithoutCheckBytes) {
  // A frame is 40 x (196 + 4) words, or 16000 bytes. It is read as 8186 and 7814 data bytes, with
  // 2 check bytes more in each answer.
  bytes a = with_filler({}, 6 + 8188), b = with_filler({}, 6 + 7816);
  a[6] = 0x01;
  a[6 + 8185] = 0x02;
  a[6 + 8186] = 0xC1;  // check bytes of chunk 1
  a[6 + 8187] = 0xC2;
  b[6] = 0x03;
  b[6 + 7813] = 0x04;  // the frame's last byte
  b[6 + 7814] = 0xC3;
  b[6 + 7815] = 0xC4;
  queue({a, b});
  // The 8 spare bytes keep their 0xEE filler unless the read runs past the frame.
  std::vector<uint8_t> out(16000 + 8, 0xEE);
  ASSERT_EQ(sx41xx_image_read(out.data(), 1), 0);
  ASSERT_EQ(bus.records.size(), 2u);
  // 8186 bytes are 4093 words, so the count field is 0x0FFC; the second chunk's 3907 words give
  // 0x0F42. Unlike SRAM, the FIFO address stays the same for both chunks.
  EXPECT_EQ(bytes(bus.records[0].tx.begin(), bus.records[0].tx.begin() + 6), (bytes{0x06, 0xF9, 0x9A, 0x05, 0x0F, 0xFC}));
  EXPECT_EQ(bytes(bus.records[1].tx.begin(), bus.records[1].tx.begin() + 6), (bytes{0x06, 0xF9, 0x9A, 0x05, 0x0F, 0x42}));
  EXPECT_EQ(bus.records[0].tx.size(), 6u + 8186 + 2);
  EXPECT_EQ(bus.records[1].tx.size(), 6u + 7814 + 2);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[8185], 0x02);
  // Chunk 2 follows directly on chunk 1's last data byte; a check byte left in between would show
  // up here as 0xC1.
  EXPECT_EQ(out[8186], 0x03);
  EXPECT_EQ(out[15999], 0x04);
  EXPECT_EQ(out[16000], 0xEE);  // no check byte behind the frame

  // A short FIFO read writes exactly its length.
  bus.records.clear();
  queue({{0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 0xC1, 0xC2}});
  uint8_t small[8];
  std::fill(std::begin(small), std::end(small), 0xEE);
  ASSERT_EQ(sx41xx_fifo_read(SX41XX_FIFO_ADDR, small, 6), 0);
  EXPECT_EQ(bytes(small, small + 8), (bytes{1, 2, 3, 4, 5, 6, 0xEE, 0xEE}));
}

// The expected size is columns x (rows + third field) x 2 bytes per frame. For 64 x 80 and 2
// frames that is 20480 bytes, fetched as 16000 and then 4480. A frame count of 0 reads one frame,
// as the 36 x 176 row with its 12672 bytes shows.
TEST_F(Sx41xxFrames, ImageReadFramesByTheSensorArea) {
  struct c {
    sx41xx_area_t area;
    uint32_t frames;
    std::vector<uint32_t> pieces;  // data bytes per FIFO read
  };
  const c cases[] = {
      {{56, 56, 0}, 1, {6272}},
      {{64, 80, 0}, 2, {16000, 4480}},
      {{36, 176, 0}, 0, {12672}},
      {{40, 196, 4}, 9, {16000, 16000, 16000, 16000, 16000}},  // more than 5 frames read 5
  };
  for (const c& t : cases) {
    bus.records.clear();
    sx41xx_sensor_area = t.area;
    // Sized for the largest row: 5 frames of 16000 bytes, the limit applied when 9 are asked for.
    std::vector<uint8_t> out(5 * 16000);
    ASSERT_EQ(sx41xx_image_read(out.data(), t.frames), 0);
    std::vector<uint32_t> pieces;
    uint32_t piece = 0;
    for (const auto& r : bus.records) {
      // Subtracts the 6 header bytes and the 2 check bytes, leaving the data length of this chunk.
      piece += static_cast<uint32_t>(r.tx.size() - 8);
      // A chunk below the 8186 maximum ends a FIFO read, so consecutive chunks are added up until
      // one appears: 8186 + 7814 is pushed as 16000.
      if (r.tx.size() - 8 < 8186) {
        pieces.push_back(piece);
        piece = 0;
      }
    }
    // Catches a final read whose last chunk is exactly 8186 bytes long, which the loop would not
    // have closed.
    if (piece != 0) pieces.push_back(piece);
    EXPECT_EQ(pieces, t.pieces) << t.area.columns << "x" << t.area.rows;
  }
}

// The 600 bytes would need three chunks. The first passes and the second fails, so two records
// prove that the write stops at the error instead of carrying on. The different codes show that
// the bus result is handed back unchanged.
TEST_F(Sx41xxFrames, TransferErrorsArePassedBack) {
  std::vector<uint8_t> data(600, 1);
  pass_next();
  fail_next(-5);
  EXPECT_EQ(sx41xx_sram_write_bulk(0x0100, data.data(), 600), -5);
  EXPECT_EQ(bus.records.size(), 2u);
  fail_next(-11);
  EXPECT_EQ(sx41xx_sram_read_bulk(0x0100, data.data(), 600), -11);
  fail_next(-11);
  EXPECT_EQ(sx41xx_sram_read_bulk_withcrc(0x0100, data.data(), 600), -11);
  fail_next(-16);
  EXPECT_EQ(sx41xx_fifo_read(SX41XX_FIFO_ADDR, data.data(), 600), -16);
  fail_next(-5);
  EXPECT_EQ(sx41xx_sfr_write_app(0x90, 0), -5);
  fail_next(-5);
  EXPECT_EQ(sx41xx_sram_write(0x1A84, 0), -5);
  uint8_t v;
  fail_next(-5);
  EXPECT_EQ(sx41xx_sfr_read_app(0x80, &v), -5);
  // No bus failure is queued for this call; the -1 is the result for the null buffer itself.
  EXPECT_EQ(sx41xx_fifo_read(SX41XX_FIFO_ADDR, nullptr, 6), -1);
}

// 0x29B1 is the standard check value of CRC-16/CCITT-FALSE for this string. With no input the
// result is the start value 0xFFFF, and the null pointer must not be read.
TEST(Sx41xxCrc, KnownValues) {
  const char* check = "123456789";
  EXPECT_EQ(sx41xx_crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);
  EXPECT_EQ(sx41xx_crc16(nullptr, 0), 0xFFFF);
  const uint16_t words[2] = {0x1234, 0xABCD};
  EXPECT_EQ(sx41xx_crc16_words(words, 2), 0x2B52);  // over 34 12 CD AB
}

// The arguments are word, high bit, low bit and value. Here 54 is 0x36 and replaces bits 6..0 of
// 0xFC80, giving 0xFCB6.
TEST(Sx41xxBitsSet, FieldsAreCutToTheirWidth) {
  EXPECT_EQ(sx41xx_bits_set(0xFC80, 6, 0, 54), 0xFCB6);
  // The 0x1812 transmitter word: OTP trim bytes above 127 stay inside their
  // 7-bit fields and cannot switch bit 14 (the transmitter) on.
  uint16_t w = 0x0209;
  // 0xFF is cut to 0x7F and fills bits 13..7, turning 0x0209 into 0x3F89; the next call fills bits
  // 6..0 and gives 0x3FFF.
  w = sx41xx_bits_set(w, 13, 7, 0xFF);
  w = sx41xx_bits_set(w, 6, 0, 0xFF);
  EXPECT_EQ(w, 0x3FFF);
  EXPECT_EQ(w & 0x4000, 0);
  // fdt_inte - 1 with fdt_inte 0 fills only bits 7..0 of 0x1808.
  EXPECT_EQ(sx41xx_bits_set(0x0840, 7, 0, static_cast<uint32_t>(-1)), 0x08FF);
  // A high bit below the low bit describes no field, and the word comes back unchanged.
  EXPECT_EQ(sx41xx_bits_set(0x1234, 2, 3, 1), 0x1234);
}

// The value 0x8000 goes out as 0x7FFF, high byte to 0x91 and low byte to 0x92, between a 0 and a 1
// written to 0x90.
TEST_F(Sx41xxFrames, TimerAndWake) {
  sx41xx_sfr_timer_period_set(200);
  sx41xx_sfr_timer_period_set(10);
  sx41xx_sfr_timer_value_set(0x8000);
  EXPECT_EQ(sent(), (std::vector<bytes>{{0x09, 0xF6, 0x8E, 253},
                                        {0x09, 0xF6, 0x8E, 24},
                                        {0x09, 0xF6, 0x90, 0x00},
                                        {0x09, 0xF6, 0x91, 0x7F},
                                        {0x09, 0xF6, 0x92, 0xFF},
                                        {0x09, 0xF6, 0x90, 0x01}}));
  const bytes wake1 = {0x5A, 0xA5, 0x00}, wake2 = {0xA5, 0x5A, 0x00}, idle = {0xC0, 0x3F, 0x00};
  const bytes mode_read = {0x08, 0xF7, 0x80, 0x00, 0x00};
  bus.records.clear();
  // Answers are used up one per frame, so the wake command needs an empty one before the answer to
  // the mode read.
  queue({{}, sfr_answer(0x50)});
  sx41xx_wakeup();
  EXPECT_EQ(sent(), (std::vector<bytes>{wake1, mode_read, wake2}));
  bus.records.clear();
  // With mode 0x00 instead of 0x50, the wake-up has to insert the idle command before its second
  // half.
  queue({{}, sfr_answer(0x00)});
  sx41xx_wakeup();
  EXPECT_EQ(sent(), (std::vector<bytes>{wake1, mode_read, idle, wake2}));
  bus.records.clear();
  // Four frames go out before 0xC6 is read back, hence four empty answers ahead of the 1.
  queue({{}, {}, {}, {}, sfr_answer(1)});
  sx41xx_soft_reset_chip();
  EXPECT_EQ(sent(), (std::vector<bytes>{wake1, {0xD8, 0x27, 0x00}, wake2, {0x09, 0xF6, 0xC6, 0x01}, {0x08, 0xF7, 0xC6, 0x00, 0x00}}));
}


// Address 19 is 0x13. The smic sequence sends it combined with 0x20 as 0x33 and reads the byte
// from 0xF7; the other two write it to 0xF1, step 0xF4 through their own values and read from
// 0xF3.
TEST_F(Sx41xxChip, OtpReadsUseTheFoundrysSequence) {
  bus.otp[19] = 0x31;
  const std::vector<bytes> smic = {{0x09, 0xF6, 0xF6, 0x33}, {0x08, 0xF7, 0xF7, 0x00, 0x00}};
  const std::vector<bytes> db = {{0x09, 0xF6, 0xF1, 0x13}, {0x09, 0xF6, 0xF4, 0xC0}, {0x09, 0xF6, 0xF4, 0xC1},
                                 {0x09, 0xF6, 0xF4, 0xC0}, {0x09, 0xF6, 0xF4, 0x80}, {0x08, 0xF7, 0xF3, 0x00, 0x00}};
  const std::vector<bytes> nexchip = {{0x09, 0xF6, 0xF1, 0x13}, {0x09, 0xF6, 0xF4, 0x81}, {0x09, 0xF6, 0xF4, 0x80},
                                      {0x08, 0xF7, 0xF3, 0x00, 0x00}};
  // Indexed by the kind number, which starts at 1, so slot 0 stays null.
  const std::vector<bytes>* frames[4] = {nullptr, &smic, &db, &nexchip};
  for (uint32_t chip = 1; chip <= 3; ++chip) {
    bus.foundry = chip;
    for (uint32_t kind = 1; kind <= 3; ++kind) {
      bus.records.clear();
      // Only the chip's own sequence reads the byte; the others read 0.
      EXPECT_EQ(sx41xx_otp_efuse_read(kind, 19), kind == chip ? 0x31 : 0) << chip << " " << kind;
      EXPECT_EQ(sent(), *frames[kind]);
    }
  }
  // Kinds outside 1 to 3 must send nothing. Their result is also 0, so a return of 0 alone does
  // not tell an unknown kind from an empty byte.
  for (uint32_t kind : {0u, 4u}) {
    bus.records.clear();
    EXPECT_EQ(sx41xx_otp_efuse_read(kind, 19), 0);
    EXPECT_TRUE(bus.records.empty());
  }
}

// The code is taken from 0x1A8D shifted right by 2, so 0x4C means 0x13 and both 0x5C and 0x5F mean
// 0x17. Its meaning depends on the chip: 0 is smic for sub id 0x4172, db for 0x4180, and unknown
// for 0x4156. Where the code settles nothing, the OTP sequences are tried.
TEST_F(Sx41xxChip, FoundryDetection) {
  struct c {
    uint16_t chip, sub, code;  // SRAM 0x1A8D
    uint32_t chip_foundry;     // what the OTP probe would find
    uint32_t kind;
    bool probed;
  };
  const c cases[] = {
      {0x4164, 0x4172, 0x13 << 2, 2, SX41XX_FOUNDRY_DB, false},
      {0x4164, 0x4172, 0x00, 2, SX41XX_FOUNDRY_SMIC, false},
      {0x4164, 0x4180, 0x0000, 1, SX41XX_FOUNDRY_DB, false},
      {0x4164, 0x4180, 0x5C, 1, SX41XX_FOUNDRY_NEXCHIP, false},  // v = 0x17
      {0x4164, 0x4180, 0x4C, 2, SX41XX_FOUNDRY_DB, true},        // unknown code: the probe finds db
      {0x4164, 0x4164, 0x5C, 2, SX41XX_FOUNDRY_SMIC, false},
      {0x4156, 0x4156, 0x4C, 1, SX41XX_FOUNDRY_DB, false},
      {0x4156, 0x4156, 0x5F, 1, SX41XX_FOUNDRY_NEXCHIP, false},  // the low 2 bits do not count
      {0x4156, 0x4156, 0x00, 3, SX41XX_FOUNDRY_NEXCHIP, true},
      {0x4133, 0x4133, 0x4C, 1, SX41XX_FOUNDRY_DB, false},
      {0x4133, 0x4133, 0x5C, 1, SX41XX_FOUNDRY_SMIC, true},
      {0x4133, 0x4133, 0x5C, 0, SX41XX_FOUNDRY_UNKNOWN, true},   // no sequence answers
      {0x1234, 0x1234, 0x4C, 0, SX41XX_FOUNDRY_UNKNOWN, true},
  };
  for (const c& t : cases) {
    bus.records.clear();
    sx41xx_chip_id = t.chip;
    sx41xx_sub_id = t.sub;
    bus.sram[SX41XX_SRAM_FOUNDRY] = t.code;
    bus.foundry = t.chip_foundry;
    // Gives the probe a nonzero byte to find; a sequence that does not match the chip's foundry
    // reads 0.
    bus.otp[2] = 0x5A;
    // 99 is no foundry, so a run that leaves the variable untouched fails the comparison.
    sx41xx_foundry = 99;
    sx41xx_get_foundry();
    EXPECT_EQ(sx41xx_foundry, t.kind) << std::hex << t.chip << " " << t.sub << " " << t.code;
    // Deciding from the code costs at most one frame, the read of 0x1A8D; more than one means the
    // OTP was tried.
    EXPECT_EQ(bus.records.size() > 1, t.probed);
  }
}

// Ids 0x4172 and 0x4180 are handled as chip 0x4164, and the sub id keeps the value that was read.
TEST_F(Sx41xxChip, ProbeMapsTheIds) {
  struct c {
    uint16_t read;
    uint16_t id, sub;
  };
  const c cases[] = {
      {0x4164, 0x4164, 0x4164}, {0x4156, 0x4156, 0x4156}, {0x4133, 0x4133, 0x4133},
      {0x4172, 0x4164, 0x4172}, {0x4180, 0x4164, 0x4180},
  };
  for (const c& t : cases) {
    // A fresh bus for every row, so the write counts start at zero.
    fake_chip_bus chip;
    trusty::host::spi_set_bus(&chip);
    // The first id read is useless and the second is good. The interrupt clear is written once per
    // attempt, so two writes show that one retry was made.
    chip.chip_ids = {0xFFFF, t.read};
    sx41xx_sub_id = 0;
    sx41xx_device.info.probed_chip_id = 0;
    EXPECT_EQ(sx41xx_probe_id(), t.id);
    EXPECT_EQ(sx41xx_chip_id, t.id);
    EXPECT_EQ(sx41xx_sub_id, t.sub);
    EXPECT_EQ(sx41xx_device.info.probed_chip_id, t.id);
    EXPECT_EQ(chip.count_sram_writes(SX41XX_SRAM_INT_CLEAR), 2u);
  }
  fake_chip_bus none;
  trusty::host::spi_set_bus(&none);
  // An id outside the supported set is tried three times before the probe gives up. The chip id is
  // then cleared, while the sub id keeps its earlier value.
  none.chip_ids = {0x4132};
  sx41xx_sub_id = 0x4164;
  EXPECT_EQ(sx41xx_probe_id(), 0);
  EXPECT_EQ(sx41xx_chip_id, 0);
  EXPECT_EQ(sx41xx_sub_id, 0x4164);
  EXPECT_EQ(none.count_sram_writes(SX41XX_SRAM_INT_CLEAR), 3u);
  // The bus pointer is global and the local buses end with this function, so it has to go back to
  // the fixture's bus.
  trusty::host::spi_set_bus(&bus);
}

// The chip id is still 0x4164 from SetUp while the sub id is 0x4180. An answer of 0x4164 must
// therefore fail, although it equals the chip id.
TEST_F(Sx41xxChip, CommunicationCheckComparesTheSubId) {
  sx41xx_sub_id = 0x4180;
  bus.chip_ids = {0x4180};
  const int64_t before = now_ns();
  EXPECT_EQ(sx41xx_check_communication(1), 0);
  // With argument 1 the check takes at least 10 ms. There is no upper bound, since a busy host may
  // add any delay.
  EXPECT_GE(now_ns() - before, 10000000);
  bus.chip_ids = {0x4164};
  EXPECT_EQ(sx41xx_check_communication(0), -1);
}

// Enabling reads the register first and skips the write if the bit is already there. Setting
// 0x0800 beside 0x0020 gives 0x0820, and disabling removes just the named bit.
TEST_F(Sx41xxChip, InterruptEnableWritesOnlyANewBit) {
  bus.sram[SX41XX_SRAM_INT_ENABLE] = 0x0020;
  sx41xx_int_enable(sx41xx_int::e_Int_DATA);
  EXPECT_EQ(bus.count_sram_writes(SX41XX_SRAM_INT_ENABLE), 0u);
  sx41xx_int_enable(sx41xx_int::e_Int_Open_Short);
  EXPECT_EQ(bus.sram[SX41XX_SRAM_INT_ENABLE], 0x0820);
  sx41xx_int_disable(sx41xx_int::e_Int_DATA);
  EXPECT_EQ(bus.sram[SX41XX_SRAM_INT_ENABLE], 0x0800);
  sx41xx_int_enable(sx41xx_int::e_Int_COUNT);
  // The two writes are the enable and the disable above; e_Int_COUNT marks the end of the list and
  // adds none.
  EXPECT_EQ(bus.count_sram_writes(SX41XX_SRAM_INT_ENABLE), 2u);
  bus.sram[SX41XX_SRAM_INT_FLAG] = 0x0600;
  EXPECT_EQ(sx41xx_int_flag_get(), 0x0600);
  sx41xx_int_flag_clear(0x0600);
  EXPECT_EQ(bus.sram[SX41XX_SRAM_INT_CLEAR], 0x0600);
}

// sx41xx_init_re_check serves as both switch and result: 0 is off, 1 compares, and 2 records a
// mismatch. After a mismatch the function returns 0 again, so the outcome of a whole set-up has to
// be taken from the variable, not from the last return value.
TEST_F(Sx41xxChip, SetUpWordCheck) {
  bus.sram[0x1812] = 0x4209;
  sx41xx_init_re_check = 0;
  EXPECT_EQ(sx41xx_mode_init_sram_check(0x1812, 0x0209), 0);
  EXPECT_TRUE(bus.records.empty());  // off: nothing read
  sx41xx_init_re_check = 1;
  EXPECT_EQ(sx41xx_mode_init_sram_check(0x1812, 0x4209), 0);
  EXPECT_EQ(sx41xx_init_re_check, 1);
  EXPECT_EQ(sx41xx_mode_init_sram_check(0x1812, 0x0209), -1);
  EXPECT_EQ(sx41xx_init_re_check, 2);
  EXPECT_EQ(sx41xx_mode_init_sram_check(0x1812, 0x0209), 0);  // once failed, no more reads
  EXPECT_EQ(bus.records.size(), 2u);
}

// nav_pixels depends on the sensor area: 40 columns x 25 regions give 1000, and 36 x 22 give 792.
// The area, id, variant and foundry must therefore be set before sx41xx_cfg_init runs. For 0x4156,
// foundry 3 lowers the down and up thresholds from 100 and 95 to 85 and 80.
TEST(Sx41xxCfg, PerChipTable) {
  struct c {
    uint16_t chip;
    uint8_t variant;
    uint16_t columns;
    uint32_t foundry;
    // fdt_inte, fdt_scan_hz, gesture hz, down, up, cal_step, cal_window, img_cal_step, mse, img_cal_window,
    // img_inte, row thr, gesture down blocks, nav_regions, start, nav_pixels, pixel thr, dac_max, Dac_Minus,
    // fdt_dcos, img_dac, fdt_dac
    std::array<int, 22> v;
  };
  const c cases[] = {
      {0x4164, 0, 40, 1, {76, 30, 100, 100, 95, 10, 20, 12, 250, 24, 140, 20, 1, 25, 3, 1000, 300, 255, 24, 7, 148, 122}},
      {0x4164, 1, 36, 2, {76, 30, 100, 100, 95, 10, 20, 12, 250, 24, 140, 20, 1, 22, 4, 792, 300, 255, 14, 10, 95, 112}},
      {0x4156, 0, 56, 1, {12, 60, 200, 100, 95, 10, 20, 15, 200, 45, 112, 15, 2, 7, 4, 392, 270, 127, 11, 10, 60, 65}},
      {0x4156, 0, 56, 3, {12, 60, 200, 85, 80, 10, 20, 15, 200, 45, 112, 15, 2, 7, 4, 392, 270, 127, 11, 10, 60, 65}},
      {0x4133, 0, 64, 2, {8, 60, 200, 100, 95, 20, 40, 10, 55, 30, 112, 15, 2, 10, 4, 640, 270, 127, 11, 10, 60, 68}},
      {0x4133, 1, 64, 2, {8, 60, 200, 100, 95, 20, 40, 10, 55, 30, 112, 15, 2, 10, 4, 640, 270, 127, 11, 10, 60, 68}},
  };
  for (const c& t : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << t.chip << " variant " << int(t.variant));
    // Both structs are emptied so that a value left from the previous row cannot pass for one that
    // was set.
    Sx41xx_cfg = {};
    sx41xx_state = {};
    sx41xx_chip_id = t.chip;
    sx41xx_otp_variant = t.variant;
    sx41xx_sensor_area.columns = t.columns;
    sx41xx_foundry = t.foundry;
    sx41xx_cfg_init();
    const sx41xx_cfg_t& g = Sx41xx_cfg;
    // The order has to match the list above v, because the comparison goes by position.
    const std::array<int, 22> got = {g.fdt_inte, g.fdt_scan_hz, g.fdt_gesture_scan_hz, g.SX41XX_FDT_DELT_DOWN_LO,
                                     g.SX41XX_FDT_DELT_UP_LO, g.fdt_cal_step, g.fdt_cal_window, g.img_cal_step,
                                     g.img_mse_thr, g.img_cal_window, g.img_inte, g.NOISE_ROW_CNT_THR,
                                     g.fdt_gesture_down_blocks, g.nav_regions, g.nav_start_param, g.nav_pixels,
                                     g.nav_pixel_thr, g.dac_max, g.Dac_Minus, g.fdt_dcos, sx41xx_state.img_dac,
                                     sx41xx_state.fdt_dac};
    EXPECT_EQ(got, t.v);
    EXPECT_EQ(g.img_inte_default, g.img_inte);
    EXPECT_EQ(g.nav_base_regions, g.nav_regions);
    EXPECT_EQ(sx41xx_state.img_dac_default, sx41xx_state.img_dac);
    EXPECT_EQ(sx41xx_state.fdt_dac_default, sx41xx_state.fdt_dac);
    EXPECT_EQ(sx41xx_state.avg_middle, 868);
    // Common values.
    EXPECT_EQ(g.fdt_sel, 1);
    EXPECT_EQ(g.FDT_BASE_REDUCE, 20);
    EXPECT_EQ(g.fdt_cal_high, 900);
    EXPECT_EQ(g.fdt_bad_pixel_value, 700);
    EXPECT_EQ(g.img_cal_high, 1000);
    EXPECT_EQ(g.pixel_low, 1200);
    EXPECT_EQ(g.pixel_high, 4012);
    EXPECT_EQ(g.NOISE_PIXEL_THR, 70);
    EXPECT_EQ(g.NOISE_PIXEL_CNT_THR, 15);
    EXPECT_EQ(g.tx_on, 1);
    EXPECT_EQ(g.DAC_FINGER_TX_1ST, 460);
    EXPECT_EQ(g.DAC_FINGER_TX, 200);
    EXPECT_EQ(g.img_dcos, 6);
    EXPECT_EQ(g.img_sel, 1);
    EXPECT_EQ(g.nav_frames, 5);
  }
  // Another id: the common values, the chip values left as they were.
  Sx41xx_cfg.fdt_inte = 33;
  Sx41xx_cfg.pixel_low = 1;
  sx41xx_state.img_dac = 44;
  sx41xx_chip_id = 0x4132;
  sx41xx_cfg_init();
  EXPECT_EQ(Sx41xx_cfg.fdt_inte, 33);
  EXPECT_EQ(Sx41xx_cfg.pixel_low, 1200);
  EXPECT_EQ(sx41xx_state.img_dac, 44);
  EXPECT_EQ(sx41xx_state.avg_middle, 868);
  // This test has no fixture, so it undoes its own changes to the identity.
  reset_identity();
}

// OTP bytes 14 (mark m), 28 (e), 29 (f), 30 (V1), 31 (V2), 15 (check).
class Sx41xxOtpParams : public Sx41xxChip {
 protected:
  // The base SetUp comes first because it resets the identity that is replaced here, and
  // sx41xx_cfg_init comes last because it reads that identity. bus.foundry and sx41xx_foundry must
  // agree, or the OTP bytes would read as 0.
  void SetUp() override {
    Sx41xxChip::SetUp();
    bus.foundry = 2;
    sx41xx_foundry = SX41XX_FOUNDRY_DB;
    sx41xx_chip_id = 0x4156;
    sx41xx_sensor_area = {56, 56, 0};
    sx41xx_cfg_init();
  }
  // The check byte is the XOR of the other five. For 0x54, 0x32, 0x50, 7 and 9 it is 0x38.
  void program(uint8_t m, uint8_t e, uint8_t f, uint8_t v1, uint8_t v2) {
    bus.otp[14] = m;
    bus.otp[28] = e;
    bus.otp[29] = f;
    bus.otp[30] = v1;
    bus.otp[31] = v2;
    bus.otp[15] = static_cast<uint8_t>(m ^ e ^ f ^ v1 ^ v2);
  }
  // Packs p1 into bits 7..5, p2 into bits 4..2 and the upper two bits of fdt_inte into bits 1..0;
  // options(1, 4, 2) is 0x32.
  static uint8_t options(uint8_t p1, uint8_t p2, uint8_t fdt_inte_high) {
    return static_cast<uint8_t>(p1 << 5 | p2 << 2 | fdt_inte_high);
  }
  // Shares byte 14 with Dac_Minus, so MARK | 20 is 0x54.
  static constexpr uint8_t MARK = 0x40;
};

TEST_F(Sx41xxOtpParams, DefaultsStayWithoutAValidRecord) {
  auto fields = [] {
    const sx41xx_cfg_t& c = Sx41xx_cfg;
    return std::array<int, 8>{c.Dac_Minus, c.fdt_inte, c.img_inte, c.DAC_FINGER_TX, c.FDT_BASE_REDUCE,
                              c.DAC_FINGER_TX_1ST, sx41xx_state.img_dac, c.SX41XX_FDT_DELT_DOWN_LO};
  };
  const auto defaults = fields();
  program(0x00 | 20, options(1, 4, 0), 0x10, 7, 9);  // mark 0
  sx41xx_get_otp_efuse_paras();
  // One OTP byte costs 6 frames in the db sequence, so 6 records mean a single byte was read.
  EXPECT_EQ(bus.records.size(), 6u);  // only the mark was read
  program(MARK | 20, options(1, 4, 0), 0x10, 7, 9);
  bus.otp[15] ^= 1;  // check byte mismatch
  sx41xx_get_otp_efuse_paras();
  // The check byte is correct here, so the 0xFF in byte 28 alone has to make the record count as
  // unwritten.
  program(MARK | 20, 0xFF, 0x10, 7, 9);  // not written
  sx41xx_get_otp_efuse_paras();
  EXPECT_EQ(fields(), defaults);
  // The records were not cleared in between: 1 byte for the first call and 6 for each of the
  // others make 13 reads, or 78 frames.
  EXPECT_EQ(bus.records.size(), 6u * (1 + 6 + 6));
}

TEST_F(Sx41xxOtpParams, ParametersAndOptionsApply) {
  // Dac_Minus 20, fdt_inte 0b1001 = 9, img_inte 0x10 << 2, P1 DAC_FINGER_TX (V1 7), P2 FDT_BASE_REDUCE (V2 9).
  program(MARK | 20, options(1, 4, 2), 0x40 | 0x10, 7, 9);
  // fdt_inte is put together from two bytes: 2 from the options gives the upper bits 10, and the
  // top two bits of 0x50 give 01, together 9. V1 is scaled by 4 for DAC_FINGER_TX, so 7 becomes
  // 28, while V2 is taken as it is.
  sx41xx_get_otp_efuse_paras();
  EXPECT_EQ(Sx41xx_cfg.Dac_Minus, 20);
  EXPECT_EQ(Sx41xx_cfg.fdt_inte, 9);
  EXPECT_EQ(Sx41xx_cfg.img_inte, 64);
  EXPECT_EQ(Sx41xx_cfg.img_inte_default, 64);
  EXPECT_EQ(Sx41xx_cfg.DAC_FINGER_TX, 28);
  EXPECT_EQ(Sx41xx_cfg.FDT_BASE_REDUCE, 9);
  EXPECT_EQ(Sx41xx_cfg.DAC_FINGER_TX_1ST, 460);

  struct c {
    uint8_t p1, v1, p2, v2;
    std::function<void()> check;
  };
  // Option 5 splits its value into two nibbles: 0x3C sets img_dcos to 3 and fdt_dcos to 12. Option
  // 0 scales by 4, so 100 becomes 400.
  const c cases[] = {
      {0, 100, 7, 0, [] { EXPECT_EQ(Sx41xx_cfg.DAC_FINGER_TX_1ST, 400); }},
      {5, 0x3C, 7, 0, [] {
         EXPECT_EQ(Sx41xx_cfg.img_dcos, 3);
         EXPECT_EQ(Sx41xx_cfg.fdt_dcos, 12);
       }},
      {3, 100, 7, 0, [] {
         EXPECT_EQ(sx41xx_state.img_dac, 100);
         EXPECT_EQ(sx41xx_state.img_dac_default, 100);
       }},
      {2, 200, 7, 0, [] { EXPECT_EQ(Sx41xx_cfg.fdt_inte, 200); }},
      // Equal options: logged, both applied, the second wins.
      {6, 70, 6, 90, [] { EXPECT_EQ(Sx41xx_cfg.SX41XX_FDT_DELT_DOWN_LO, 90); }},
  };
  for (const c& t : cases) {
    // Applied options stay in the globals, so every row starts again from the chip's defaults.
    sx41xx_cfg_init();
    program(MARK, options(t.p1, t.p2, 0), 0, t.v1, t.v2);  // Dac_Minus 0, fdt_inte 0, img_inte 0: skipped
    sx41xx_get_otp_efuse_paras();
    t.check();
    EXPECT_EQ(Sx41xx_cfg.Dac_Minus, 11);
    EXPECT_EQ(Sx41xx_cfg.img_inte, 112);
  }
}

// OTP values that would not fit the register field they feed keep the default.
TEST_F(Sx41xxOtpParams, OutOfRangeOptionValuesKeepTheDefault) {
  // FDT_INTE 0 would program fdt_inte - 1 = -1 into SRAM 0x1808.
  program(MARK, options(2, 7, 0), 0, 0, 0);
  sx41xx_get_otp_efuse_paras();
  EXPECT_EQ(Sx41xx_cfg.fdt_inte, 12);
  // 0x4156 has a 7-bit DAC field (dac_max 127): 200 would spill into bit 7.
  program(MARK, options(3, 7, 0), 0, 200, 0);
  sx41xx_get_otp_efuse_paras();
  EXPECT_EQ(sx41xx_state.img_dac, 60);
  // The limit is inclusive: 127 equals dac_max and still fits into 7 bits.
  program(MARK, options(3, 7, 0), 0, 127, 0);
  sx41xx_get_otp_efuse_paras();
  EXPECT_EQ(sx41xx_state.img_dac, 127);
}

TEST_F(Sx41xxChip, FreeChipWipesAndReleasesEveryBuffer) {
  const size_t live = trusty::host::heap_live_blocks();
  // Names the five buffers the release has to cover; the heap count below is compared against this
  // number.
  sx41xx_buffer_t* all[] = {&sx41xx_state.base, &sx41xx_state.frame, &sx41xx_state.nav[0], &sx41xx_state.nav[1],
                            &sx41xx_state.saved_image};
  for (sx41xx_buffer_t* b : all) {
    b->bytes = 64;
    b->data = static_cast<uint16_t*>(yk_util_malloc(64));
    ASSERT_NE(b->data, nullptr);
  }
  EXPECT_EQ(trusty::host::heap_live_blocks(), live + 5);
  EXPECT_EQ(sx41xx_free_chip(), 0);
  EXPECT_EQ(trusty::host::heap_live_blocks(), live);
  for (sx41xx_buffer_t* b : all) {
    EXPECT_EQ(b->data, nullptr);
    EXPECT_EQ(b->bytes, 0u);
  }
  EXPECT_EQ(sx41xx_free_chip(), 0);  // nothing left: harmless
}

// The reset clears the mode flags and the direction but must leave img_dac alone, so the DAC value
// survives it.
TEST(Sx41xxState, ResetAndLoadValues) {
  sx41xx_state.img_mode_inited = sx41xx_state.fdt_mode_inited = sx41xx_state.nav_regs_stale = 1;
  sx41xx_state.fdt_direction = 1;
  sx41xx_state.img_dac = 77;
  sx41xx_fdt_param = 0xA3;
  sx41xx_param_reset();
  EXPECT_EQ(sx41xx_state.img_mode_inited, 0);
  EXPECT_EQ(sx41xx_state.fdt_mode_inited, 0);
  EXPECT_EQ(sx41xx_state.nav_regs_stale, 0);
  EXPECT_EQ(sx41xx_state.fdt_direction, 0);
  EXPECT_EQ(sx41xx_state.img_dac, 77);
  EXPECT_EQ(sx41xx_fdt_param, 0xA0);
  EXPECT_EQ(sx41xx_last_cal, 0xAA);
  EXPECT_STREQ(sx41xx_foundry_name[SX41XX_FOUNDRY_NEXCHIP], "nexchip");
  EXPECT_STREQ(sx41xx_foundry_name[SX41XX_FOUNDRY_UNKNOWN], "unknow");
}

}  // namespace
