/*
 * Checks how configuration and statistics blocks pass between their little-endian byte layout and
 * the application's global state. A configuration block is decoded into a struct; a sync also
 * stores it in g_config, adjusts some limits and copies the log levels and the init re-check flag
 * to globals of their own. A diagnosis push replaces just a 20-byte window of that stored state,
 * and encoding it again shows what changed. Since these globals are shared, the fixture resets
 * them around each test. Tests that look for log records must set up the log buffer before the
 * sync and read it afterwards.
 */
#include <gtest/gtest.h>

#include <array>

#include "base/codec.h"
#include "support/app_reset.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/common/statistics.h"

namespace {

class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_set_quiet(true);
  }
  // The second reset keeps changed levels and a stored statistics block from reaching tests
  // outside this fixture.
  void TearDown() override { zarvo_test_reset_common(); }
};

// Neighbouring bytes differ by 7 modulo 256, and since 7 is odd no value repeats within 256 bytes.
// A field read at a slightly wrong offset therefore gives a wrong value.
std::array<uint8_t, YK_CONFIG_SIZE> pattern_block() {
  std::array<uint8_t, YK_CONFIG_SIZE> b{};
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + 3);
  return b;
}

TEST_F(ConfigTest, DefaultsAreZeroExceptLoggingEnabled) {
  EXPECT_EQ(g_config.logging_en, 1);
  EXPECT_EQ(g_config.synced, 0);
  EXPECT_EQ(g_config.max_fingers, 0u);
  EXPECT_EQ(g_config.log_level, 0u);
  uint8_t out[YK_CONFIG_SIZE];
  yk_config_encode(&g_config, out);
  // Offset 276 is logging_en, the one byte that is not zero by default.
  for (size_t i = 0; i < YK_CONFIG_SIZE; ++i) EXPECT_EQ(out[i], i == 276 ? 1 : 0) << i;
  // The levels in force start at 3 although log_level in the configuration is 0: the two are
  // linked only once a block is synced.
  EXPECT_EQ(g_log_level, 3);
  EXPECT_EQ(g_driver_log_level, 3);
  EXPECT_EQ(g_lib_log_level, 3);
  EXPECT_EQ(g_statistics, nullptr);
}

TEST_F(ConfigTest, DecodeReadsEveryFieldAtItsOffset) {
  auto b = pattern_block();
  yk_config_t c;
  yk_config_decode(b.data(), &c);
  auto le32 = [&](size_t off) { return yk_get_le32(b.data() + off); };
  EXPECT_EQ(c.auth_msg_flag, b[9]);
  EXPECT_EQ(c.enroll_duplicate_check_en, b[10]);
  EXPECT_EQ(c.enroll_token_check_en, b[11]);
  EXPECT_EQ(c.auth_token_sign_en, b[12]);
  EXPECT_EQ(c.capture_flag, b[14]);
  EXPECT_EQ(c.status_low_coverage, le32(16));
  EXPECT_EQ(c.status_low_quality, le32(24));
  EXPECT_EQ(c.status_move_slow, le32(28));
  EXPECT_EQ(c.status_move_fast, le32(32));
  EXPECT_EQ(c.status_duplicate, le32(36));
  EXPECT_EQ(c.status_not_finger, le32(40));
  EXPECT_EQ(c.transfer_bytes_max, le32(64));
  EXPECT_EQ(c.max_fingers, le32(76));
  EXPECT_EQ(c.alg_max_tpl, le32(80));
  EXPECT_EQ(c.enroll_max_tpl, le32(84));
  EXPECT_EQ(c.enroll_sample_count, le32(88));
  EXPECT_EQ(c.enroll_force_samples, le32(92));
  EXPECT_EQ(c.image_quality_score, le32(96));
  // Signed fields are compared after a cast. The pattern's byte 103 is 212 (724 - 512), so the top
  // bit is set and this value is negative.
  EXPECT_EQ(c.image_valid_area, static_cast<int32_t>(le32(100)));
  EXPECT_EQ(c.enroll_tips_check_en, le32(112));
  EXPECT_EQ(c.minArea, static_cast<int32_t>(le32(116)));
  EXPECT_EQ(c.maxArea, le32(120));
  EXPECT_EQ(c.enroll_tips_mode, b[124]);
  EXPECT_EQ(c.deltaAng, b[128]);
  EXPECT_EQ(c.enroll_non_finger_detect, b[132]);
  EXPECT_EQ(c.verify_quality_score, le32(140));
  EXPECT_EQ(c.verify_valid_area, static_cast<int32_t>(le32(144)));
  EXPECT_EQ(c.identify_non_finger_detect, b[152]);
  EXPECT_EQ(c.update_template_outside_en, b[160]);
  EXPECT_EQ(c.template_buff_en, b[161]);
  EXPECT_EQ(c.image_rescan_cnt, b[164]);
  EXPECT_EQ(c.rescan_overlap_area_threshold, b[168]);
  EXPECT_EQ(c.slide_enroll_mode, le32(172));
  EXPECT_EQ(c.slide_enroll_get_image_cnt, b[176]);
  EXPECT_EQ(c.standard_deviation_thr, le32(180));
  EXPECT_EQ(c.one_slide_enroll_max_tpls, b[184]);
  EXPECT_EQ(c.slide_enroll_arealap_threshold, b[188]);
  EXPECT_EQ(c.slide_enroll_speed_threshold, b[192]);
  EXPECT_EQ(c.slide_verify_speed_threshold, b[196]);
  EXPECT_EQ(c.spi_speed, le32(200));
  EXPECT_EQ(c.navigation_mode, static_cast<int32_t>(le32(208)));
  EXPECT_EQ(c.dump_format, le32(244));
  EXPECT_EQ(c.log_level, le32(264));
  EXPECT_EQ(c.driver_log_level, le32(268));
  EXPECT_EQ(c.lib_log_level, le32(272));
  EXPECT_EQ(c.logging_en, b[276]);
  EXPECT_EQ(c.debug_info_en, b[277]);
  EXPECT_EQ(c.image_dump_en, b[279]);
  EXPECT_EQ(c.spi_hexdump_en, b[280]);
  EXPECT_EQ(c.statistics_en, b[281]);
  EXPECT_EQ(c.init_re_check, b[282]);
  EXPECT_EQ(c.spi_master_index, b[480]);
  EXPECT_EQ(c.synced, b[481]);

  uint8_t out[YK_CONFIG_SIZE];
  yk_config_encode(&c, out);
  EXPECT_EQ(0, memcmp(out, b.data(), YK_CONFIG_SIZE));  // every byte survives, named or not
}

TEST_F(ConfigTest, FixedVectorOfNamedFields) {
  yk_config_t c{};
  c.max_fingers = 5;
  c.spi_speed = 4000000;
  c.navigation_mode = -1;
  c.log_level = 2;
  c.logging_en = 1;
  c.synced = 1;
  uint8_t out[YK_CONFIG_SIZE];
  yk_config_encode(&c, out);
  // 4000000 is 0x003D0900, stored lowest byte first, and -1 becomes four FF bytes.
  const std::vector<std::pair<size_t, std::vector<uint8_t>>> expect = {
      {76, {5, 0, 0, 0}}, {200, {0x00, 0x09, 0x3D, 0x00}}, {208, {0xFF, 0xFF, 0xFF, 0xFF}},
      {264, {2, 0, 0, 0}}, {276, {1}}, {481, {1}}};
  size_t nonzero = 0;
  for (uint8_t v : out) nonzero += v != 0;
  // One term per field in the order set above, ten in all; spi_speed adds two because two of its
  // bytes are zero. The total proves that nothing was written outside the listed offsets.
  EXPECT_EQ(nonzero, 1u + 2u + 4u + 1u + 1u + 1u);
  for (const auto& [off, bytes] : expect) {
    EXPECT_EQ(std::vector<uint8_t>(out + off, out + off + bytes.size()), bytes) << off;
  }
}

TEST_F(ConfigTest, SyncAppliesLevelsAndMarksSynced) {
  auto b = pattern_block();
  b[481] = 0;  // the client's synced byte is overwritten
  // Three different levels, so that a mix-up between application, driver and library would show.
  yk_put_le32(b.data() + 264, 4);
  yk_put_le32(b.data() + 268, 2);
  yk_put_le32(b.data() + 272, 5);
  // 3 is below the cap of five and must be kept as sent.
  yk_put_le32(b.data() + 76, 3);
  b[282] = 1;
  ASSERT_EQ(yk_config_sync(b.data()), 0);
  EXPECT_EQ(g_config.synced, 1);
  EXPECT_EQ(g_log_level, 4);
  EXPECT_EQ(g_driver_log_level, 2);
  EXPECT_EQ(g_lib_log_level, 5);
  EXPECT_EQ(MX4132_INIT_RE_CHECK, 1);
  EXPECT_EQ(g_config.max_fingers, 3u);
  EXPECT_EQ(yk_config_sync(nullptr), YK_ERR_BAD_PARAMS);
}

TEST_F(ConfigTest, MaxFingersAboveTheLibrarySlotsIsStoredAsFive) {
  // Zero stays zero, and the largest 32-bit value must be treated as unsigned: read as -1 it would
  // slip under the cap.
  for (auto [sent, kept] : std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}, {5, 5}, {6, 5}, {10, 5}, {0xFFFFFFFF, 5}}) {
    uint8_t b[YK_CONFIG_SIZE] = {};
    b[276] = 1;
    yk_put_le32(b + 264, 3);
    yk_put_le32(b + 76, sent);
    ASSERT_EQ(yk_config_sync(b), 0);
    EXPECT_EQ(g_config.max_fingers, kept) << sent;
  }
}

// A library maximum below one enrollment's sub-templates would make every
// finger enrolled with it unloadable; it is raised to that count, with a record.
TEST_F(ConfigTest, AlgMaxTplBelowTheEnrollmentCountIsRaisedToIt) {
  struct row {
    uint32_t alg, enroll, kept;
    bool logged;
  };
  // Only a strictly smaller alg is raised: 7 against 8 becomes 8 with a record, 8 against 8 stays
  // silent. The last row shows that the comparison is unsigned and that enroll itself is not
  // capped.
  for (const row& r : {row{0, 8, 8, true}, row{7, 8, 8, true}, row{8, 8, 8, false}, row{48, 10, 48, false},
                       row{0, 0, 0, false}, row{3, 0xFFFFFFFF, 0xFFFFFFFF, true}}) {
    uint8_t buf[1024];
    // Each row gets a newly set up log, so a record found below belongs to this row's sync.
    yk_log_init(buf, sizeof buf);
    uint8_t b[YK_CONFIG_SIZE] = {};
    // Logging stays on at level 3, the level the reset leaves, so the level is the same before and
    // after each sync in this loop.
    b[276] = 1;
    yk_put_le32(b + 264, 3);
    yk_put_le32(b + 80, r.alg);
    yk_put_le32(b + 84, r.enroll);
    ASSERT_EQ(yk_config_sync(b), 0);
    EXPECT_EQ(g_config.alg_max_tpl, r.kept) << r.alg << " " << r.enroll;
    EXPECT_EQ(g_config.enroll_max_tpl, r.enroll);
    uint8_t out[1024];
    const int n = yk_logcat(out, sizeof out);
    // A zero or negative count becomes an empty text; converted directly, a negative one would
    // turn into a huge length.
    const std::string text(reinterpret_cast<char*>(out), n > 0 ? static_cast<size_t>(n) : 0);
    const std::string record = "alg_max_tpl " + std::to_string(r.alg) + " is below enroll_max_tpl " +
                               std::to_string(r.enroll) + ", " + std::to_string(r.kept) + " is used.";
    EXPECT_EQ(text.find(record) != std::string::npos, r.logged) << record;
  }
}

TEST_F(ConfigTest, SyncRecordIsWrittenUnderThePreviousLevel) {
  uint8_t buf[1024];
  yk_log_init(buf, sizeof buf);
  uint8_t b[YK_CONFIG_SIZE] = {};
  b[276] = 1;
  // Level 6 silences the level 5 record tried at the end, yet the record of this very sync must
  // still come out because the old level applies while it is written.
  yk_put_le32(b + 264, 6);
  ASSERT_EQ(yk_config_sync(b), 0);
  uint8_t out[1024];
  int n = yk_logcat(out, sizeof out);
  ASSERT_GT(n, 0);
  // The text starts 37 bytes into a record, behind the mark, the 4-byte level and the 32-byte tag,
  // and ends at its closing zero.
  EXPECT_NE(std::string(reinterpret_cast<char*>(out + 37)).find("configuration is synced to TA."), std::string::npos);
  // From now on the application's records are silenced.
  EXPECT_EQ(yk_log_printf(5, "t", "x"), 0);
}

TEST_F(ConfigTest, DiagnosisPushTouchesOnlyBytes264To283) {
  auto b = pattern_block();
  ASSERT_EQ(yk_config_sync(b.data()), 0);
  uint8_t before[YK_CONFIG_SIZE];
  // The snapshot is taken from g_config and not from the pattern, because the sync has already
  // changed bytes such as max_fingers and synced.
  yk_config_encode(&g_config, before);

  uint8_t diag[YK_CONFIG_DIAGNOSIS_SIZE];
  // The values wrap past 0xFF: byte 15 is 0xFF, byte 16 is 0 and byte 18 is 2. The first twelve
  // are then replaced by three usable levels.
  for (size_t i = 0; i < sizeof diag; ++i) diag[i] = static_cast<uint8_t>(0xF0 + i);
  yk_put_le32(diag, 2);
  yk_put_le32(diag + 4, 1);
  yk_put_le32(diag + 8, 4);
  ASSERT_EQ(yk_config_diagnosis_sync(diag), 0);
  uint8_t after[YK_CONFIG_SIZE];
  yk_config_encode(&g_config, after);
  for (size_t i = 0; i < YK_CONFIG_SIZE; ++i) {
    if (i >= 264 && i < 284) {
      EXPECT_EQ(after[i], diag[i - 264]) << i;
    } else {
      EXPECT_EQ(after[i], before[i]) << i;
    }
  }
  // The synced mark at offset 481 lies outside the window, so it survives from the full sync
  // above.
  EXPECT_EQ(g_config.synced, 1);
  EXPECT_EQ(g_log_level, 2);
  EXPECT_EQ(g_driver_log_level, 1);
  EXPECT_EQ(g_lib_log_level, 4);
  // Positions in the push count from offset 264: 15 is image_dump_en at 279, and 18 is the init
  // re-check flag at 282.
  EXPECT_EQ(g_config.image_dump_en, diag[15]);
  EXPECT_EQ(MX4132_INIT_RE_CHECK, diag[18]);
  EXPECT_EQ(yk_config_diagnosis_sync(nullptr), YK_ERR_BAD_PARAMS);
}

TEST_F(ConfigTest, StatisticsBlockRoundTripAndFixedVector) {
  uint8_t b[YK_STATISTICS_SIZE];
  for (size_t i = 0; i < sizeof b; ++i) b[i] = static_cast<uint8_t>(i ^ 0x5A);
  EXPECT_EQ(yk_statistics_sync(nullptr), YK_ERR_BAD_PARAMS);
  // A refused null block must not create the statistics; the first good sync does.
  EXPECT_EQ(g_statistics, nullptr);
  ASSERT_EQ(yk_statistics_sync(b), 0);
  ASSERT_NE(g_statistics, nullptr);
  EXPECT_EQ(g_statistics->slots[1].match_count, yk_get_le32(b + 16));
  // A slot takes 16 bytes, with its count at 0 and its time at 8, so slot 9 has its time at 9 * 16
  // + 8 = 152. The slots end at 160, where the timings begin.
  EXPECT_EQ(g_statistics->slots[9].last_match_time, yk_get_le64(b + 152));
  EXPECT_EQ(g_statistics->enroll_step_ms, yk_get_le64(b + 160));
  EXPECT_EQ(g_statistics->template_save_ms, yk_get_le64(b + 208));
  EXPECT_EQ(g_statistics->template_update_ms, yk_get_le64(b + 256));
  EXPECT_EQ(g_statistics->identify_ok_ms, yk_get_le64(b + 304));
  EXPECT_EQ(g_statistics->identify_fail_ms, yk_get_le64(b + 352));
  EXPECT_EQ(g_statistics->total_matches, yk_get_le32(b + 400));
  EXPECT_EQ(g_statistics->failed_identifies, yk_get_le32(b + 404));
  uint8_t out[YK_STATISTICS_SIZE];
  yk_statistics_encode(g_statistics, out);
  EXPECT_EQ(0, memcmp(out, b, sizeof b));

  yk_statistics_t s{};
  s.slots[2].match_count = 7;
  s.slots[2].last_match_time = 0x0102030405060708ull;
  s.total_matches = 0x11223344u;
  yk_statistics_encode(&s, out);
  // Slot 2 starts at 32. Its 4-byte count is followed by four zero bytes, so that the 8-byte time
  // starts at offset 40.
  EXPECT_EQ(std::vector<uint8_t>(out + 32, out + 48),
            (std::vector<uint8_t>{7, 0, 0, 0, 0, 0, 0, 0, 8, 7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(std::vector<uint8_t>(out + 400, out + 404), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
}

}  // namespace
