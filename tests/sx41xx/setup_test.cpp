// The set-up words the sx41xx driver leaves in the chip for finger
// detection and for images, per chip, and the cheap repeated set-ups. (The
// navigation-mode reads of the calibration reprogram the words at 0xC1 +
// 2i (0xC2 + 3i on 0x4133) after the finger-detect set-up, so those are
// not listed.)
#include <map>

#include "sx41xx_rig.h"

namespace {

class Sx41xxSetup : public Sx41xxRig {
 protected:
  // The SRAM words written by the recorded transfers, in order.
  std::vector<uint16_t> written_words() const {
    std::vector<uint16_t> out;
    for (const std::string& f : chip->described_records()) {
      if (f.rfind("sram_write ", 0) == 0) out.push_back(static_cast<uint16_t>(std::stoul(f.substr(11, 4), nullptr, 16)));
    }
    return out;
  }
  void expect_words(const std::map<uint16_t, uint16_t>& words) {
    for (const auto& [address, value] : words) EXPECT_EQ(chip->sram(address), value) << std::hex << address;
  }
};

TEST_F(Sx41xxSetup, FingerDetectWordsPerChip) {
  struct row {
    const char* profile;
    std::map<uint16_t, uint16_t> words;
  };
  const std::vector<row> table = {
      {"sx4164",
       {{0x1800, 0x1C10}, {0x1816, 0x0420}, {0x1804, 0x07C0}, {0x1808, 0x084B}, {0x1815, 0}, {0x180D, 0x03E8},
        {0x1880, 0x5F64}, {0x1884, 3}, {0x1887, 0}, {0x1888, 0}, {0x1A8A, 1}, {0x1881, 0x20CD},
        {0x1806, 0x09BB}, {0x180A, 0x0987}, {0x180B, 0x0491}, {0xC6, 0x0103}, {0xD2, 0x0103}, {0xE8, 0x0103}}},
      {"sx4164-36x176",
       {{0x1800, 0x1A08}, {0x1816, 0x0208}, {0x1808, 0x084B}, {0x1887, 0}, {0xC4, 0x0083}, {0xE6, 0x0083}}},
      {"sx4156",
       {{0x1800, 0x0002}, {0x1808, 0x080B}, {0x1887, 1}, {0xC0, 0x0920}, {0x1806, 0x04BB}, {0x180A, 0x0482},
        {0x180B, 0x0207}, {0x1881, 0x0FCD}}},
      {"sx4133", {{0x1800, 0x0002}, {0x1808, 0x0807}, {0xC0, 0x0444}, {0xC1, 0x0021}}},
  };
  for (const row& w : table) {
    SCOPED_TRACE(w.profile);
    fresh();
    bring_up_ok(w.profile);
    expect_words(w.words);
    // The DAC word carries the finger-detect DAC and offset.
    const uint16_t dac = chip->sram(0x1801);
    EXPECT_EQ((dac >> 8) & 0x0F, Sx41xx_cfg.fdt_dcos);
    EXPECT_EQ(dac & (sx41xx_chip_id == 0x4164 ? 0xFF : 0x7F), sx41xx_state.fdt_dac);
    EXPECT_EQ(dac >> 14, sx41xx_chip_id == 0x4164 && sx41xx_otp_variant == 0 ? 3 : 0);
    EXPECT_EQ(chip->sram(0x180C), 0x0400 | Sx41xx_cfg.fdt_bad_pixel_value);
  }
}

TEST_F(Sx41xxSetup, ImageWordsAndTheCheapSecondSetUp) {
  bring_up_ok("sx4164");
  sx41xx_state.img_dac = 148;
  chip->set_recording(true);
  sx41xx_img_mode_init(0);
  expect_words({{0x1801, 0xF694}, {0x1800, 0xC7FE}, {0x1816, 0x7FFF}, {0x1812, 0x4209}, {0x1804, 0x27CA},
                {0x1806, 0x04BB}, {0x180A, 0x0482}, {0x180B, 0x0207}, {0x1807, 0x1161}, {0x1811, 0x01FE},
                {0x1A06, 0x0013}});
  EXPECT_EQ(sx41xx_fdt_param, 0xA3);
  // A second image set-up rewrites only the DAC, scan-control, variant and
  // transmitter words.
  chip->clear_records();
  sx41xx_img_mode_init(0);
  EXPECT_EQ(written_words(), (std::vector<uint16_t>{0x1801, 0x1800, 0x1816, 0x1812}));
  // A navigation set-up after it does the same and marks navigation.
  chip->clear_records();
  log_capture& log = logs();
  g_driver_log_level = 2;
  sx41xx_img_mode_init(1);
  EXPECT_EQ(written_words(), (std::vector<uint16_t>{0x1801, 0x1800, 0x1816, 0x1812}));
  EXPECT_EQ(sx41xx_fdt_param, 0xA4);
  EXPECT_TRUE(log.has("last mode: img, current set as: nav return"));
  // The transmitter switch reaches bit 14.
  Sx41xx_cfg.tx_on = 0;
  sx41xx_img_mode_init(0);
  EXPECT_EQ(chip->sram(0x1812), 0x0209);
  Sx41xx_cfg.tx_on = 1;
}

TEST_F(Sx41xxSetup, ImageWordsOfTheOtherChips) {
  struct row {
    const char* profile;
    std::map<uint16_t, uint16_t> words;
  };
  for (const row& w : {row{"sx4164-36x176", {{0x1800, 0xAFFE}, {0x1816, 0x0FFF}}},
                       row{"sx4156", {{0x1800, 0x06FE}, {0x1807, 0x0DE1}}},
                       row{"sx4133", {{0x1800, 0x4FFE}, {0x1807, 0x0DE1}}}}) {
    SCOPED_TRACE(w.profile);
    fresh();
    bring_up_ok(w.profile);
    sx41xx_state.img_dac = 60;
    sx41xx_img_mode_init(0);
    expect_words(w.words);
    EXPECT_EQ(chip->sram(0x1801) & 0xC0FF, 60);  // DAC field, bits 15..14 clear
  }
}

TEST_F(Sx41xxSetup, FingerDetectSetUpIsCachedByItsKind) {
  bring_up_ok("sx4156");
  chip->set_recording(true);
  sx41xx_fdt_mode_init();  // already programmed for normal detection
  EXPECT_EQ(written_words(), (std::vector<uint16_t>{0x1801, 0x1812}));
  // The calibration word is written when the calibration flag changes.
  chip->clear_records();
  sx41xx_fdt.fdt_calibrating = 1;
  sx41xx_fdt_mode_init();
  EXPECT_EQ(written_words(), (std::vector<uint16_t>{0x1801, 0x180C, 0x1812}));
  EXPECT_EQ(chip->sram(0x180C), 0);
  sx41xx_fdt.fdt_calibrating = 0;
  // After an image set-up everything but the one-time words comes again.
  sx41xx_img_mode_init(0);
  chip->clear_records();
  sx41xx_fdt_mode_init();
  EXPECT_EQ(written_words(),
            (std::vector<uint16_t>{0x1801, 0x180C, 0x1812, 0x1881, 0x1806, 0x180A, 0x180B, 0x1800, 0x1804}));
}

TEST_F(Sx41xxSetup, ScanRateTable) {
  bring_up_ok("sx4164");
  struct row {
    uint8_t rate;
    uint16_t a, b, c;
  };
  for (const row& w : {row{1, 0x09BB, 0x0987, 0x0491}, row{2, 0x04BB, 0x0482, 0x0188}, row{3, 0x033B, 0x0301, 0x0105},
                       row{4, 0x023B, 0x0001, 0x0104}, row{0, 0x09BB, 0x0987, 0x0491}, row{5, 0x09BB, 0x0987, 0x0491}}) {
    SCOPED_TRACE(int(w.rate));
    sx41xx_set_scan_rate(w.rate);
    EXPECT_EQ(chip->sram(0x1806), w.a);
    EXPECT_EQ(chip->sram(0x180A), w.b);
    EXPECT_EQ(chip->sram(0x180B), w.c);
  }
}

TEST_F(Sx41xxSetup, WriteVerifyMarksAMismatch) {
  bring_up_ok("sx4156");
  sx41xx_init_re_check = 1;
  sx41xx_fdt_param = 0xA0;
  sx41xx_fdt_mode_init();
  EXPECT_EQ(sx41xx_init_re_check, 1);  // every word read back as written
  // A word the chip does not keep (its start bit clears itself).
  sx41xx_sram_write_checked(0x1800, 0x0003);
  EXPECT_EQ(sx41xx_init_re_check, 2);
  sx41xx_init_re_check = 0;
}

}  // namespace
