// Image and finger-detect set-up words, scans and the raw-data operations.
#include <algorithm>

#include "mx4132_sim.h"
#include "yk_ta/common/config.h"

namespace {

using Mx4132Afe = Mx4132Sim;

TEST_F(Mx4132Afe, ImageSetUpWords) {
  bring_up();
  mx4132_img_mode_init(0);
  struct word {
    uint16_t address, value;
  };
  // DB chip: integration 200 (0x18E1); the SMIC chip below has 150 (0x12A1).
  for (const word& w : {word{0x1804, 0x27CA}, word{0x1800, 0x4FFE}, word{0x1807, 0x18E1}, word{0x1887, 2},
                        word{0x1801, static_cast<uint16_t>(0xFC80 | REG4132.S_DAC_Auto)}}) {
    SCOPED_TRACE(w.address);
    EXPECT_EQ(chip_->sram(w.address), w.value);
  }
  EXPECT_EQ(mx4132_fdt_param, 0xA3);
  EXPECT_EQ(mx4132_last_dac, REG4132.S_DAC_Auto);
  // The 2 MHz rate fields.
  EXPECT_EQ((chip_->sram(0x1806) >> 7) & 0x7F, 9);
  EXPECT_EQ(chip_->sram(0x180A) & 0x3FFF, (9 << 7) | 3);
  EXPECT_EQ(chip_->sram(0x180B) & 0x3FFF, (4 << 7) | 8);
  // The one-time words, data and front-end interrupts and the timer.
  EXPECT_EQ(chip_->sram(0x1811) & 0x3FF, 0x1FE);
  EXPECT_EQ(chip_->sram(0x1A83) & 0x60, 0x60);
  EXPECT_EQ(chip_->sfr(0x8E), 244);  // 100 x 10000 >> 12
  EXPECT_EQ(chip_->sfr(0x91), 2000 >> 8);
  EXPECT_EQ(chip_->sfr(0x92), 2000 & 0xFF);
  EXPECT_EQ(chip_->sfr(0x90), 1);
}

TEST_F(Mx4132SmicSim, ImageSetUpWordsOfASmicChip) {
  bring_up();
  mx4132_img_mode_init(0);
  EXPECT_EQ(chip_->sram(0x1804), 0x27CA);
  EXPECT_EQ(chip_->sram(0x1807), 0x12A1);
  EXPECT_EQ(chip_->sram(0x1800), 0x4FFE);
}

TEST_F(Mx4132Afe, FingerDetectSetUpWords) {
  bring_up();  // init ends with the finger-detect set-up
  struct word {
    uint16_t address, value;
  };
  for (const word& w : {word{0x1800, 0x07FE}, word{0x1804, 0x27C8}, word{0x1807, 0x1671}, word{0x1808, 0x0801},
                        word{0x1887, 5}, word{0x180C, 0x0600}, word{0x1A8A, 0x00FF},
                        word{0x1801, static_cast<uint16_t>(0xFC80 | REG4132.fdt_dac)}}) {
    SCOPED_TRACE(w.address);
    EXPECT_EQ(chip_->sram(w.address), w.value);
  }
  EXPECT_EQ(chip_->sram(0x1880), (45 << 8) | 50);       // up and down deltas
  EXPECT_EQ(chip_->sram(0x1884) & 7, 3);                // 4 blocks for a finger up
  EXPECT_EQ(chip_->sram(0x1881), 0x0F00 | (3 << 2) | 0x81);  // 60 Hz, 4 blocks, armed down
  EXPECT_EQ((chip_->sram(0x1806) >> 7) & 0x7F, 19);
  EXPECT_EQ(chip_->sram(0x180A) & 0x3FFF, (19 << 7) | 7);
  EXPECT_EQ(chip_->sram(0x180B) & 0x3FFF, (9 << 7) | 17);
  EXPECT_EQ(chip_->sram(0x180D) & 0x3FF, 900);
  EXPECT_EQ(chip_->sram(0x00C0) & 0x1FFF, 1092);
  EXPECT_EQ(chip_->sram(0x00C1) & 0x3F, (4 << 3) | 1);
  EXPECT_EQ((chip_->sram(0x00C2) >> 6) & 3, 3);
  EXPECT_EQ(chip_->sram(0x1A83) & 0x08, 0x08);  // manual-scan interrupt
}

TEST_F(Mx4132Afe, SecondImageSetUpWritesOnlyTheDacAndScanControl) {
  bring_up();
  mx4132_img_mode_init(0);
  g_driver_log_level = 2;
  record();
  mx4132_img_mode_init(0);
  std::vector<std::string> writes;
  for (const std::string& f : frames()) {
    if (f.rfind("sram_write", 0) == 0) writes.push_back(f);
  }
  EXPECT_EQ(writes, (std::vector<std::string>{"sram_write 1801 " + [] {
                                                char b[8];
                                                std::snprintf(b, sizeof b, "%04X", 0xFC80 | REG4132.S_DAC_Auto);
                                                return std::string(b);
                                              }(),
                                              "sram_write 1800 4FFE"}));
  EXPECT_TRUE(logs().has("last mode is image mode RETURN"));
}

TEST_F(Mx4132Afe, AFingerDetectSetUpAfterImageModeProgramsTheEngineAgain) {
  bring_up();
  mx4132_img_mode_init(0);
  record();
  mx4132_fdt_mode_init();
  EXPECT_EQ(last_write(0x1804), 0x27C8);
  EXPECT_EQ(last_write(0x1800), 0x07FE);
  EXPECT_EQ(count("sram_write 1880 2D32"), 0u);  // the one-time words stay as they are
  EXPECT_EQ(mx4132_fdt_param, 0xA1);

  // Again in the same mode: only the DAC word (the calibration mark did not change).
  record();
  mx4132_fdt_mode_init();
  size_t writes = 0;
  for (const std::string& f : frames()) writes += f.rfind("sram_write", 0) == 0 ? 1 : 0;
  EXPECT_EQ(writes, 1u);
  EXPECT_EQ(last_write(0x1801), 0xFC80 | REG4132.fdt_dac);

  // Normal to gesture detection: the rate word alone, 200 Hz and 2 blocks.
  mx4132_device_mode = YK_DEVICE_MODE_GESTURE;
  record();
  mx4132_fdt_mode_init();
  EXPECT_EQ(last_write(0x1881), (4 << 8) | (1 << 2));
  EXPECT_EQ(last_write(0x1804), -1);
  EXPECT_EQ(mx4132_fdt_param, 0xA2);
}

TEST_F(Mx4132Afe, ScanStartsAfterTheChipShowsTheScanState) {
  bring_up();
  const uint32_t scans = chip_->query().image_scans;
  record();
  uint8_t raw[MX4132_FRAME_BYTES];
  ASSERT_EQ(mx4132_img_scan_read(raw, 1), 0);
  EXPECT_TRUE(in_order({"mode 5A", "sram_write 1801", "sram_write 1800 4FFE", "mode C4", "sfr_read 80",
                        "sram_read 1800", "sram_write 1800 4FFF", "fifo_read 1A05 x4093", "fifo_read 1A05 x1027",
                        "sram_write 1A84 0020"}));
  EXPECT_EQ(count("sfr_read 80"), 2u);  // wake, then the first poll already shows the scan
  EXPECT_EQ(chip_->query().image_scans, scans + 1);
  EXPECT_EQ(mx4132_img_scan_read(nullptr, 1), -201);
}

TEST_F(Mx4132Afe, SpecialScanLowersTheDac) {
  bring_up();
  const uint8_t dac = REG4132.S_DAC_Auto;
  std::vector<uint8_t> buf(MX4132_FRAME_BYTES, 0xEE);
  record();
  ASSERT_EQ(mx4132_Special_img_data_get(buf.data(), 1), 0);
  char dac_word[32];
  std::snprintf(dac_word, sizeof dac_word, "sram_write 1801 %04X", 0xFC80 | (dac - 1));
  EXPECT_TRUE(in_order({dac_word, "mode C4", "sram_write 1800 4FFF", "fifo_read 1A05", "sram_write 1A84 0020"}));
  // One DAC step lowers the sensor's output by its slope.
  uint16_t low[MX4132_PIXELS], normal[MX4132_PIXELS];
  mx4132_frame_to_host(buf.data(), low);
  mx4132_img_scan_host(normal);
  EXPECT_LT(Img_Get_Avg_Middle(low), Img_Get_Avg_Middle(normal) - 100);
}

TEST_F(Mx4132Afe, SpecialScanRefusesADacStepItCannotTake) {
  bring_up();
  const uint8_t dac = REG4132.S_DAC_Auto;
  uint8_t raw[MX4132_FRAME_BYTES];
  ASSERT_EQ(mx4132_img_scan_read(raw, 1), 0);  // a frame sits in the FIFO
  for (uint8_t set_dac : {dac, static_cast<uint8_t>(dac + 1), static_cast<uint8_t>(255)}) {
    SCOPED_TRACE(set_dac);
    std::vector<uint8_t> buf(MX4132_FRAME_BYTES, 0xEE);
    const uint32_t scans = chip_->query().image_scans;
    record();
    // No scan and no stale frame: the buffer comes back zeroed with -200.
    EXPECT_EQ(mx4132_Special_img_data_get(buf.data(), set_dac), -200);
    EXPECT_TRUE(std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(chip_->query().image_scans, scans);
    EXPECT_EQ(count("mode C4"), 0u);
  }
  EXPECT_EQ(logs().count("SETDAC TOO SMALL S_DAC_Auto:" + std::to_string(dac)), 3u);
  EXPECT_EQ(mx4132_Special_img_data_get(nullptr, 1), -201);
}

TEST_F(Mx4132Afe, ReadImageFillsTheRecordBehindItsHeader) {
  bring_up();
  std::vector<uint8_t> record_bytes(8 + MX4132_FRAME_BYTES, 0xEE);
  ASSERT_EQ(mx4132_read_image(record_bytes.data()), 0);
  EXPECT_TRUE(std::all_of(record_bytes.begin(), record_bytes.begin() + 8, [](uint8_t b) { return b == 0xEE; }));
  uint16_t px[MX4132_PIXELS];
  mx4132_frame_to_host(record_bytes.data() + 8, px);
  EXPECT_GT(Img_Get_Avg_Middle(px), 400);
  EXPECT_EQ(mx4132_read_image(nullptr), -201);
}

TEST_F(Mx4132Afe, WriteVerifyMarksAWordTheChipDidNotKeep) {
  bring_up();
  MX4132_INIT_RE_CHECK = 1;
  mx4132_fdt_param = 0xA0;
  mx4132_img_mode_init(0);
  EXPECT_EQ(MX4132_INIT_RE_CHECK, 1);  // every word read back as written
  // The interrupt clear word always reads 0: a write there does not stick.
  mx4132_setup_write(0x1A84, 0x1234);
  EXPECT_EQ(MX4132_INIT_RE_CHECK, 2);
  EXPECT_TRUE(logs().has("usReadData:0x0, usSramCheckData:0x1234"));
}

}  // namespace
