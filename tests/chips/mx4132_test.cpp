#include <numeric>
#include <string>

#include "chip_test_support.h"
#include "chips/mx4132/mx4132.h"
#include "yk_ta/common/config.h"

namespace {

using Mx4132Frames = ChipBusTest;

TEST_F(Mx4132Frames, EveryFrameByteForByte) {
  uint8_t buf[16] = {};
  const uint8_t data4[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  const std::vector<frame_case> cases = {
      {"sfr write", {}, [] { mx4132_sfr_write(0x8E, 0x19); }, {{0x09, 0xF6, 0x8E, 0x19}}},
      {"sfr write app", {}, [] { mx4132_sfr_write_app(0xC6, 0x01); }, {{0x09, 0xF6, 0xC6, 0x01}}},
      {"sfr read", {sfr_answer(0x50)}, [] { EXPECT_EQ(mx4132_sfr_read(0x80), 0x50); },
       {{0x08, 0xF7, 0x80, 0x00, 0x00}}},
      {"sfr read app", {sfr_answer(0x3A)},
       [] {
         uint8_t v = 0;
         EXPECT_EQ(mx4132_sfr_read_app(0xFD, &v), 0);
         EXPECT_EQ(v, 0x3A);
       },
       {{0x08, 0xF7, 0xFD, 0x00, 0x00}}},
      {"word write", {}, [] { mx4132_sram_write(0x1A84, 0xFFFF); },
       {{0x05, 0xFA, 0x9A, 0x84, 0x00, 0x00, 0xFF, 0xFF}}},
      {"word write low address", {}, [] { mx4132_sram_write(0x00C0, 0x1234); },
       {{0x05, 0xFA, 0x80, 0xC0, 0x00, 0x00, 0x12, 0x34}}},
      {"word read", {word_answer(0x4132)}, [] { EXPECT_EQ(mx4132_sram_read(0x1A8B), 0x4132); },
       {{0x04, 0xFB, 0x9A, 0x8B, 0x00, 0x00, 0x00, 0x00}}},
      {"bulk write", {}, [&] { EXPECT_EQ(mx4132_sram_write_bulk(0x0100, data4, 4), 0); },
       {{0x05, 0xFA, 0x81, 0x00, 0x00, 0x01, 0xDE, 0xAD, 0xBE, 0xEF}}},
      {"bulk write of 1 byte", {}, [&] { EXPECT_EQ(mx4132_sram_write_bulk(0x00E0, data4, 1), 0); },
       {{0x05, 0xFA, 0x80, 0xE0, 0x00, 0x00, 0xDE}}},
      {"bulk write of 0 bytes", {}, [&] { EXPECT_EQ(mx4132_sram_write_bulk(0x00E0, data4, 0), 0); }, {}},
      {"bulk read", {}, [&] { EXPECT_EQ(mx4132_sram_read_bulk(0x00E8, buf, 8), 0); },
       {with_filler({0x04, 0xFB, 0x80, 0xE8, 0x00, 0x03}, 8)}},
      {"bulk read of 0 bytes", {}, [&] { EXPECT_EQ(mx4132_sram_read_bulk(0x00E8, buf, 0), 0); }, {}},
      {"fifo read", {}, [&] { EXPECT_EQ(mx4132_fifo_read(MX4132_FIFO_ADDR, buf, 16), 0); },
       {with_filler({0x06, 0xF9, 0x9A, 0x05, 0x00, 0x07}, 16)}},
      {"otp read", {{}, {}, {}, {}, {}, sfr_answer(0x25)}, [] { EXPECT_EQ(mx4132_otp_read(19), 0x25); },
       {{0x09, 0xF6, 0xF1, 0x13},
        {0x09, 0xF6, 0xF4, 0xC0},
        {0x09, 0xF6, 0xF4, 0xC1},
        {0x09, 0xF6, 0xF4, 0xC0},
        {0x09, 0xF6, 0xF4, 0x80},
        {0x08, 0xF7, 0xF3, 0x00, 0x00}}},
  };
  expect_frames(cases);
}

TEST_F(Mx4132Frames, WorkModeTable) {
  // 1 ms after every command except the second wake half.
  expect_work_modes(mx4132_wm_switch, [](uint8_t i) { return i != 10; });
}

TEST_F(Mx4132Frames, BulkWriteOf8190BytesSplitsAtTheByteCount) {
  std::vector<uint8_t> data(8190);
  std::iota(data.begin(), data.end(), 0);
  ASSERT_EQ(mx4132_sram_write_bulk(0x0100, data.data(), 8190), 0);
  ASSERT_EQ(bus.records.size(), 2u);
  const bytes& a = bus.records[0].tx;
  const bytes& b = bus.records[1].tx;
  ASSERT_EQ(a.size(), 6u + 8186);
  ASSERT_EQ(b.size(), 6u + 4);
  EXPECT_EQ(bytes(a.begin(), a.begin() + 6), (bytes{0x05, 0xFA, 0x81, 0x00, 0x0F, 0xFC}));
  // The second chunk starts 8186 words on: the address moves by the byte count.
  EXPECT_EQ(bytes(b.begin(), b.begin() + 6), (bytes{0x05, 0xFA, 0xA0, 0xFA, 0x00, 0x01}));
  EXPECT_TRUE(std::equal(a.begin() + 6, a.end(), data.begin()));
  EXPECT_TRUE(std::equal(b.begin() + 6, b.end(), data.begin() + 8186));
}

TEST_F(Mx4132Frames, BulkReadPlacesEachChunkAtItsOffset) {
  bytes first = with_filler({}, 6 + 8186), second = with_filler({}, 6 + 4);
  first[6] = 0x11;
  first.back() = 0x22;
  second[6] = 0x33;
  second.back() = 0x44;
  queue({first, second});
  std::vector<uint8_t> out(8190, 0xEE);
  ASSERT_EQ(mx4132_sram_read_bulk(0x0100, out.data(), 8190), 0);
  ASSERT_EQ(bus.records.size(), 2u);
  EXPECT_EQ(bus.records[0].tx.size(), 6u + 8186);
  EXPECT_EQ(bus.records[1].tx.size(), 6u + 4);
  EXPECT_EQ(bytes(bus.records[1].tx.begin(), bus.records[1].tx.begin() + 6),
            (bytes{0x04, 0xFB, 0xA0, 0xFA, 0x00, 0x01}));
  EXPECT_EQ(out[0], 0x11);
  EXPECT_EQ(out[8185], 0x22);
  EXPECT_EQ(out[8186], 0x33);
  EXPECT_EQ(out[8189], 0x44);
}

TEST_F(Mx4132Frames, ReadWithCheckBytes) {
  // Length 10: one command for 8 data bytes, 10 bytes read (data and check bytes).
  queue({{0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 0xC1, 0xC2}});
  uint8_t out[12];
  std::fill(std::begin(out), std::end(out), 0xEE);
  ASSERT_EQ(mx4132_sram_read_bulk_withecc(0x00E8, out, 10), 0);
  ASSERT_EQ(sent(), std::vector<bytes>{with_filler({0x04, 0xFB, 0x80, 0xE8, 0x00, 0x03}, 10)});
  EXPECT_EQ(bytes(out, out + 12), (bytes{1, 2, 3, 4, 5, 6, 7, 8, 0xC1, 0xC2, 0xEE, 0xEE}));

  // Two chunks: the first chunk's check bytes are overwritten by the next data.
  bus.records.clear();
  bytes a = with_filler({}, 6 + 8188), b = with_filler({}, 6 + 6);
  a[6 + 8186] = 0xAA;  // check bytes of chunk 1
  a[6 + 8187] = 0xAB;
  b[6] = 0x51;
  b[7] = 0x52;
  b[8] = 0x53;
  b[9] = 0x54;
  b[10] = 0xC1;
  b[11] = 0xC2;
  queue({a, b});
  std::vector<uint8_t> big(8192, 0xEE);
  ASSERT_EQ(mx4132_sram_read_bulk_withecc(0x0100, big.data(), 8192), 0);
  ASSERT_EQ(bus.records.size(), 2u);
  EXPECT_EQ(bus.records[0].tx.size(), 6u + 8188);
  EXPECT_EQ(bytes(bus.records[1].tx.begin(), bus.records[1].tx.begin() + 6),
            (bytes{0x04, 0xFB, 0xA0, 0xFA, 0x00, 0x01}));
  EXPECT_EQ(bytes(big.begin() + 8186, big.end()), (bytes{0x51, 0x52, 0x53, 0x54, 0xC1, 0xC2}));

  // Nothing to read when only the check bytes would remain.
  bus.records.clear();
  EXPECT_EQ(mx4132_sram_read_bulk_withecc(0x00E8, out, 2), 0);
  EXPECT_TRUE(bus.records.empty());
}

TEST_F(Mx4132Frames, ImageReadClampsTheFrameCount) {
  const std::pair<uint32_t, uint32_t> cases[] = {{0, 1}, {1, 1}, {5, 5}, {7, 5}};
  for (auto [frames, read] : cases) {
    SCOPED_TRACE(frames);
    bus.records.clear();
    std::vector<uint8_t> out(read * MX4132_FRAME_BYTES + 16, 0xEE);
    for (uint32_t f = 0; f < read; ++f) {
      bytes a = with_filler({}, 6 + 8186), b = with_filler({}, 6 + 2054);
      a[6] = static_cast<uint8_t>(0x10 + f);
      b.back() = static_cast<uint8_t>(0x20 + f);
      queue({a, b});
    }
    ASSERT_EQ(mx4132_image_read(out.data(), frames), 0);
    ASSERT_EQ(bus.records.size(), 2u * read);
    uint32_t total = 0;
    for (const auto& r : bus.records) {
      EXPECT_EQ(bytes(r.tx.begin(), r.tx.begin() + 4), (bytes{0x06, 0xF9, 0x9A, 0x05}));
      total += static_cast<uint32_t>(r.tx.size() - 6);
    }
    EXPECT_EQ(total, read * 10240u);  // 7 frames read 51200 bytes, 0 frames 10240
    EXPECT_EQ(bytes(bus.records[0].tx.begin() + 4, bus.records[0].tx.begin() + 6), (bytes{0x0F, 0xFC}));
    EXPECT_EQ(bytes(bus.records[1].tx.begin() + 4, bus.records[1].tx.begin() + 6), (bytes{0x04, 0x02}));
    for (uint32_t f = 0; f < read; ++f) {
      EXPECT_EQ(out[f * 10240], 0x10 + f);
      EXPECT_EQ(out[f * 10240 + 10239], 0x20 + f);
    }
    EXPECT_EQ(out[read * 10240], 0xEE);  // nothing beyond the frames
  }
}

TEST_F(Mx4132Frames, TransferErrorsArePassedBack) {
  std::vector<uint8_t> data(9000, 1);
  fail_next(-5);
  EXPECT_EQ(mx4132_sram_write_bulk(0x0100, data.data(), 9000), -5);
  EXPECT_EQ(bus.records.size(), 1u);  // stops at the first failure

  bus.records.clear();
  pass_next();
  fail_next(-11);
  EXPECT_EQ(mx4132_sram_read_bulk(0x0100, data.data(), 9000), -11);
  EXPECT_EQ(bus.records.size(), 2u);

  fail_next(-11);
  EXPECT_EQ(mx4132_fifo_read(MX4132_FIFO_ADDR, data.data(), 16), -11);
  fail_next(-5);
  EXPECT_EQ(mx4132_sram_read_bulk_withecc(0x0100, data.data(), 16), -5);
  fail_next(-5);
  EXPECT_EQ(mx4132_sfr_write(0x90, 1), -5);
  fail_next(-5);
  EXPECT_EQ(mx4132_sfr_write_app(0x90, 1), -5);
  fail_next(-5);
  EXPECT_EQ(mx4132_sram_write(0x1A84, 1), -5);
  uint8_t v = 0;
  fail_next(-16);
  EXPECT_EQ(mx4132_sfr_read_app(0x80, &v), -16);
  EXPECT_EQ(mx4132_sfr_read_app(0x80, nullptr), -1);
  EXPECT_EQ(mx4132_sram_write_bulk(0x0100, nullptr, 4), -1);
  EXPECT_EQ(mx4132_sram_read_bulk(0x0100, nullptr, 4), -1);

  // The bus-less controller fails every transfer: the plain reads give 0.
  trusty::host::spi_set_bus(nullptr);
  EXPECT_EQ(mx4132_sfr_read(0x80), 0);
  EXPECT_EQ(mx4132_sram_read(0x1A8B), 0);
  EXPECT_EQ(mx4132_sfr_write(0x90, 1), -1);
}

TEST(Mx4132Crc, KnownValues) {
  const char* check = "123456789";
  EXPECT_EQ(mx4132_crc16(reinterpret_cast<const uint8_t*>(check), 9), 0x29B1);
  EXPECT_EQ(mx4132_crc16(nullptr, 0), 0xFFFF);
  EXPECT_EQ(mx4132_crc16(reinterpret_cast<const uint8_t*>(check), 0), 0xFFFF);
  // Stored values are taken as little-endian byte pairs: 34 12 CD AB.
  const uint16_t words[2] = {0x1234, 0xABCD};
  EXPECT_EQ(mx4132_crc16_words(words, 2), 0x2B52);
  const uint8_t le[4] = {0x34, 0x12, 0xCD, 0xAB};
  EXPECT_EQ(mx4132_crc16(le, 4), 0x2B52);
  EXPECT_EQ(mx4132_crc16_words(words, 0), 0xFFFF);
}

TEST(Mx4132BitsSet, FieldsAreCutToTheirWidth) {
  struct c {
    uint16_t word;
    uint8_t high, low;
    uint32_t field;
    uint16_t result;
  };
  const c cases[] = {
      {0xFC80, 6, 0, 54, 0xFCB6},
      {0xFFFF, 13, 5, 149, 0xD2BF},     // 0x1807-style field in the middle
      {0x4209, 6, 0, 0xFF, 0x427F},     // a too-wide value stays inside bits 6..0
      {0x0209, 13, 7, 0xFF, 0x3F89},    // ... and never reaches bit 14
      {0x0840, 7, 0, 0xFFFFFFFF, 0x08FF},  // -1 fills only the 8-bit field
      {0x1234, 15, 0, 0xABCD, 0xABCD},
      {0x0000, 15, 15, 1, 0x8000},
      {0x1234, 16, 0, 0, 0x1234},       // bad ranges leave the word
      {0x1234, 3, 4, 0, 0x1234},
  };
  for (const c& t : cases) {
    EXPECT_EQ(mx4132_bits_set(t.word, t.high, t.low, t.field), t.result)
        << std::hex << t.word << " " << int(t.high) << ".." << int(t.low) << " " << t.field;
  }
}

TEST_F(Mx4132Frames, Timer) {
  const std::pair<uint32_t, uint8_t> periods[] = {{200, 253}, {104, 253}, {103, 251}, {100, 244}, {10, 24}, {0, 0}};
  for (auto [p, v] : periods) {
    bus.records.clear();
    mx4132_sfr_timer_period_set(p);
    EXPECT_EQ(sent(), (std::vector<bytes>{{0x09, 0xF6, 0x8E, v}})) << p;
  }
  bus.records.clear();
  mx4132_sfr_timer_value_set(0x8000);
  mx4132_sfr_timer_value_set(0x1234);
  EXPECT_EQ(sent(), (std::vector<bytes>{{0x09, 0xF6, 0x90, 0x00},
                                        {0x09, 0xF6, 0x91, 0x7F},
                                        {0x09, 0xF6, 0x92, 0xFF},
                                        {0x09, 0xF6, 0x90, 0x01},
                                        {0x09, 0xF6, 0x90, 0x00},
                                        {0x09, 0xF6, 0x91, 0x12},
                                        {0x09, 0xF6, 0x92, 0x34},
                                        {0x09, 0xF6, 0x90, 0x01}}));
  bus.records.clear();
  mx4132_sfr_timer_enable(7);
  mx4132_sfr_timer_enable(0);
  EXPECT_EQ(sent(), (std::vector<bytes>{{0x09, 0xF6, 0x90, 0x01}, {0x09, 0xF6, 0x90, 0x00}}));
}

TEST_F(Mx4132Frames, WakeSendsTheIdleCommandOnlyWhenTheChipIsNotIdle) {
  const bytes wake1 = {0x5A, 0xA5, 0x00}, wake2 = {0xA5, 0x5A, 0x00}, idle = {0xC0, 0x3F, 0x00};
  const bytes mode_read = {0x08, 0xF7, 0x80, 0x00, 0x00};
  queue({{}, sfr_answer(0x50)});
  EXPECT_EQ(mx4132_wakeup(), 0);
  EXPECT_EQ(sent(), (std::vector<bytes>{wake1, mode_read, wake2}));

  bus.records.clear();
  queue({{}, sfr_answer(0x54)});
  EXPECT_EQ(mx4132_wakeup(), 0);
  EXPECT_EQ(sent(), (std::vector<bytes>{wake1, mode_read, idle, wake2}));

  bus.records.clear();
  queue({{}, sfr_answer(0x50)});
  mx4132_wakeup_and_sleep();
  mx4132_enter_sleep();
  const bytes sleep = {0xC1, 0x3E, 0x00};
  EXPECT_EQ(sent(), (std::vector<bytes>{wake1, mode_read, wake2, sleep, idle, sleep}));
}

TEST_F(Mx4132Frames, SoftReset) {
  queue({{}, {}, {}, sfr_answer(1)});
  EXPECT_EQ(mx4132_soft_reset_chip(), 0);
  EXPECT_EQ(sent(), (std::vector<bytes>{{0x5A, 0xA5, 0x00},
                                        {0xD8, 0x27, 0x00},
                                        {0x09, 0xF6, 0xC6, 0x01},
                                        {0x08, 0xF7, 0xC6, 0x00, 0x00}}));
}

TEST_F(Mx4132Frames, SpiModeTriesFourTimes) {
  queue({{}, sfr_answer(0x00), {}, sfr_answer(0x01)});
  EXPECT_EQ(mx4132_config_spi_mode(1), 0);
  EXPECT_EQ(bus.records.size(), 4u);

  bus.records.clear();
  EXPECT_EQ(mx4132_config_spi_mode(1), -1);  // the bus answers 0 from now on
  ASSERT_EQ(bus.records.size(), 8u);
  for (size_t i = 0; i < 8; i += 2) {
    EXPECT_EQ(bus.records[i].tx, (bytes{0x09, 0xF6, 0xC6, 0x01}));
    EXPECT_EQ(bus.records[i + 1].tx, (bytes{0x08, 0xF7, 0xC6, 0x00, 0x00}));
  }
}

TEST_F(Mx4132Frames, InterruptRegisters) {
  queue({word_answer(0x0212)});
  EXPECT_EQ(mx4132_int_flag_get(), 0x0212);
  mx4132_int_flag_clear(0x0212);
  queue({word_answer(0x0040), {}});
  mx4132_int_enable(mx4132_int::e_Int_DATA);
  queue({word_answer(0x0060), {}});
  mx4132_int_disable(mx4132_int::e_Int_AFE);
  mx4132_int_enable(mx4132_int::e_Int_COUNT);  // outside the table: nothing
  EXPECT_EQ(sent(), (std::vector<bytes>{{0x04, 0xFB, 0x9A, 0x82, 0x00, 0x00, 0x00, 0x00},
                                        {0x05, 0xFA, 0x9A, 0x84, 0x00, 0x00, 0x02, 0x12},
                                        {0x04, 0xFB, 0x9A, 0x83, 0x00, 0x00, 0x00, 0x00},
                                        {0x05, 0xFA, 0x9A, 0x83, 0x00, 0x00, 0x00, 0x60},
                                        {0x04, 0xFB, 0x9A, 0x83, 0x00, 0x00, 0x00, 0x00},
                                        {0x05, 0xFA, 0x9A, 0x83, 0x00, 0x00, 0x00, 0x20}}));
  EXPECT_EQ(mx4132_int_bit[mx4132_int::e_Int_ESD], 0x400);
}

using Mx4132Chip = FakeChipTest;

TEST_F(Mx4132Chip, ShiftedChipIdRetriesTheSpiModeThreeTimes) {
  bus.chip_ids = {0x8264};
  EXPECT_EQ(mx4132_chipid_get(), 0x8264);
  size_t id_reads = 0, mode_writes = 0;
  for (const auto& r : bus.records) {
    if (r.tx[0] == 0x04 && r.tx[3] == 0x8B) ++id_reads;
    if (r.tx == bytes{0x09, 0xF6, 0xC6, 0x01}) ++mode_writes;
  }
  EXPECT_EQ(id_reads, 4u);
  EXPECT_EQ(mode_writes, 3u);
  EXPECT_EQ(mx4132_check_communication(0), -1);
}

TEST_F(Mx4132Chip, OneShiftedReadIsRetried) {
  bus.chip_ids = {0x8264, 0x4132};
  EXPECT_EQ(mx4132_chipid_get(), 0x4132);
  EXPECT_EQ(mx4132_check_communication(0), 0);
}

TEST_F(Mx4132Chip, CommunicationCheck) {
  bus.chip_ids = {0x4132};
  const int64_t before = now_ns();
  EXPECT_EQ(mx4132_check_communication(1), 0);
  EXPECT_GE(now_ns() - before, 20000000);
  EXPECT_EQ(bus.records.size(), 3u);
}

TEST_F(Mx4132Chip, ProbeFindsTheChipAndResetsTheState) {
  bus.chip_ids = {0x0000, 0x4132};
  REG4132.S_DAC_Auto = 9;
  mx4132_fdt_param = 0xA3;
  EXPECT_EQ(mx4132_probe_id(), 0x4132);
  EXPECT_EQ(REG4132.S_DAC_Auto, 54);
  EXPECT_EQ(REG4132.avg_middle, 512);
  EXPECT_EQ(mx4132_fdt_param, 0xA0);
  // SPI mode once, then per try: id read, clear all interrupts.
  const std::vector<bytes> expected = {
      {0x09, 0xF6, 0xC6, 0x01}, {0x08, 0xF7, 0xC6, 0x00, 0x00},
      {0x04, 0xFB, 0x9A, 0x8B, 0x00, 0x00, 0x00, 0x00}, {0x05, 0xFA, 0x9A, 0x84, 0x00, 0x00, 0xFF, 0xFF},
      {0x04, 0xFB, 0x9A, 0x8B, 0x00, 0x00, 0x00, 0x00}, {0x05, 0xFA, 0x9A, 0x84, 0x00, 0x00, 0xFF, 0xFF},
  };
  EXPECT_EQ(sent(), expected);
}

TEST_F(Mx4132Chip, ProbeGivesUpAfterThreeTries) {
  bus.chip_ids = {0x4148};
  EXPECT_EQ(mx4132_probe_id(), 0);
  EXPECT_EQ(bus.count_sram_writes(MX4132_SRAM_INT_CLEAR), 3u);
}

TEST_F(Mx4132Frames, FoundryAndParameterBlock) {
  struct c {
    std::vector<uint8_t> reads;  // successive SFR 0x9B values
    uint8_t flag;
    size_t reads_made;
    uint16_t inte;
  };
  const c cases[] = {
      {{0x4C}, 0xAA, 1, 150},              // 0x13 << 2: SMIC
      {{0x4F}, 0xAA, 1, 150},              // the two low bits do not count
      {{0x00}, 0x00, 1, 200},              // DB
      {{0x11, 0x22, 0x4C}, 0xAA, 3, 150},  // two odd reads, then SMIC
      {{0x11}, 0x00, 10, 200},             // never normal: DB
  };
  for (const c& t : cases) {
    bus.records.clear();
    mx4132_smic_flag = 0x55;
    for (size_t i = 0; i < t.reads_made; ++i) bus.queue_answer(sfr_answer(t.reads[std::min(i, t.reads.size() - 1)]));
    mx4132_get_SMIC_IC_flag();
    EXPECT_EQ(mx4132_smic_flag, t.flag);
    EXPECT_EQ(bus.records.size(), t.reads_made);
    mx4132_cfg_init();
    EXPECT_EQ(Mx4132_cfg.IMG_Inte_Times, t.inte);
  }
  EXPECT_EQ(Mx4132_cfg.fdt_inte_times, 120);
  EXPECT_EQ(Mx4132_cfg.fdt_four_blocks, 1);
  EXPECT_EQ(Mx4132_cfg.fdt_scan_hz, 60);
  EXPECT_EQ(Mx4132_cfg.fdt_gesture_scan_hz, 200);
  EXPECT_EQ(Mx4132_cfg.MX4132_FDT_DELT_DOWN_LO, 50);
  EXPECT_EQ(Mx4132_cfg.MX4132_FDT_DELT_UP_LO, 45);
  EXPECT_EQ(Mx4132_cfg.img_sel_1804, 2);
  EXPECT_EQ(Mx4132_cfg.nav_noise_floor, 50);
  EXPECT_EQ(Mx4132_cfg.mse_min, 300);
  // With four blocks the state reset picks the small finger-detect DAC.
  mx4132_param_reset();
  EXPECT_EQ(REG4132.fdt_dac, 27);
  Mx4132_cfg.fdt_four_blocks = 0;
  mx4132_param_reset();
  EXPECT_EQ(REG4132.fdt_dac, 56);
}

TEST_F(Mx4132Chip, OtpInformation) {
  bus.foundry = 2;  // mx4132 reads OTP with the C0 C1 C0 80 sequence
  bus.otp[3] = 0xE9;
  bus.otp[19] = 0x52;
  uint8_t freq = 0, version = 0;
  mx4132_Get_OTP_Info(&freq, &version);
  EXPECT_EQ(freq, 0x09);
  EXPECT_EQ(version, 0x02);
  mx4132_Get_OTP_Info(nullptr, nullptr);  // logs only
  bus.foundry = 3;                        // another sequence reads nothing
  EXPECT_EQ(mx4132_otp_read(3), 0);
}

}  // namespace
