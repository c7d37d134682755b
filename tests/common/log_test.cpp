/*
 * Tests the logger from both ends: records go in through yk_log_printf and come back out through
 * yk_logcat, decoded by parse_log_stream, while the console capture shows what was printed. A
 * stored record takes 38 bytes plus its text, and many of the expected numbers follow from that.
 * The logger keeps its state in globals such as g_log_context and g_log_level, so the fixture
 * resets it around each test. A test either hands yk_log_init its own buffer or passes null to
 * have one allocated.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/app_reset.h"
#include "support/log_stream.h"
#include "yk_ta/common/config.h"
#include "yk_ta/common/log.h"
#include "yk_ta/solution/zoda/util.h"

namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zarvo_test_reset_common();
    trusty::host::console_capture_begin();
  }
  void TearDown() override {
    trusty::host::console_capture_end();
    zarvo_test_reset_common();
  }
  // Draining empties the log, so a second call sees only what was logged in between. The 4096
  // bytes exceed the largest client buffer used here, 3072, and leave room for the marker
  // yk_logcat adds.
  std::vector<log_entry> drain() {
    std::vector<uint8_t> out(4096);
    int n = yk_logcat(out.data(), out.size());
    EXPECT_GE(n, 0);
    std::vector<log_entry> entries;
    EXPECT_TRUE(parse_log_stream(out.data(), static_cast<size_t>(n), &entries));
    return entries;
  }
  // Configuration pushed with the given application level.
  void sync_with_level(uint32_t level, uint8_t image_dump = 0) {
    uint8_t block[YK_CONFIG_SIZE] = {};
    // Only the low byte of the level is written, which is enough for the values up to 6 used here.
    // The sync logs a record of its own, so a test that counts records has to drain it first.
    block[264] = static_cast<uint8_t>(level);
    block[268] = block[272] = 3;
    block[276] = 1;
    block[279] = image_dump;
    ASSERT_EQ(yk_config_sync(block), 0);
  }
};

TEST_F(LogTest, RecordLayoutInTheStream) {
  uint8_t buf[256];
  ASSERT_EQ(yk_log_init(buf, sizeof buf), 0);
  EXPECT_EQ(yk_log_printf(3, "tag", "abc"), 3);
  EXPECT_EQ(g_log_context.size - g_log_context.remain, 41u);  // '!' 4 32 "abc" NUL
  EXPECT_EQ(buf[0], '!');
  EXPECT_EQ(buf[1], 3);
  EXPECT_EQ(buf[2] | buf[3] | buf[4], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 5), "tag");
  EXPECT_EQ(buf[5 + 3], 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 37), "abc");
  EXPECT_EQ(buf[40], 0);
}

TEST_F(LogTest, TagIsCutTo31Characters) {
  uint8_t buf[256];
  yk_log_init(buf, sizeof buf);
  const std::string tag40(40, 't');
  yk_log_printf(3, tag40.c_str(), "x");
  auto e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].tag, std::string(31, 't'));
}

TEST_F(LogTest, LongTextIsCutAt475Characters) {
  uint8_t buf[1024];
  yk_log_init(buf, sizeof buf);
  const std::string text(600, 'x');
  EXPECT_EQ(yk_log_printf(3, "t", "%s", text.c_str()), 475);
  auto e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].text.size(), 475u);
}

TEST_F(LogTest, MarginsWithOneHundredBytesFree) {
  uint8_t buf[100];
  yk_log_init(buf, sizeof buf);
  EXPECT_EQ(yk_log_printf(3, "t", "%s", std::string(17, 'a').c_str()), 17);
  // The record takes 38 + 17 = 55 bytes, and a warning entry (38 + 5 for its text) would bring
  // that to 98 of 100, so it is stored. One more character makes 99, which is refused below.
  EXPECT_EQ(g_log_context.remain, 100u - 55u);
  trusty::host::console_capture_end();

  // Fresh 100 bytes, an 18-character record: only the warning entry fits.
  zarvo_test_reset_common();
  trusty::host::console_capture_begin();
  yk_log_init(buf, sizeof buf);
  EXPECT_EQ(yk_log_printf(3, "t", "%s", std::string(18, 'b').c_str()), 18);
  EXPECT_EQ(g_log_context.remain, 100u - 43u);
  const std::string console = trusty::host::console_capture_end();
  EXPECT_NE(console.find("W zarvotech:ta:logger: Warning, TA logging buffer is running out!\n"), std::string::npos);
  EXPECT_NE(console.find("I t: bbbbbbbbbbbbbbbbbb\n"), std::string::npos);  // the console still got it

  // Later records are dropped until the buffer has been emptied.
  trusty::host::console_capture_begin();
  // The result is still the text length though nothing is stored. The 57 free bytes could hold
  // another 43-byte warning, so the unchanged count also shows that the warning is not repeated.
  EXPECT_EQ(yk_log_printf(3, "t", "c"), 1);
  EXPECT_EQ(g_log_context.remain, 57u);
  auto e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].level, 4u);
  EXPECT_EQ(e[0].tag, "zarvotech:ta:logger");
  EXPECT_EQ(e[0].text, "<...>");
  // After the empty cycle the flag clears at the next record.
  EXPECT_EQ(yk_log_printf(3, "t", "d"), 1);
  e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].text, "d");
}

TEST_F(LogTest, FortyThreeBytesFreeOverflows) {
  uint8_t buf[43];
  yk_log_init(buf, sizeof buf);
  // A warning entry takes exactly 43 bytes, yet it is refused: the free space has to be larger
  // than the entry, and nothing is written.
  EXPECT_EQ(yk_log_printf(3, "t", "x"), YK_ERR_OVERFLOW);
  EXPECT_EQ(g_log_context.remain, 43u);
  EXPECT_NE(trusty::host::console_capture_end().find("E zarvotech:ta:logger: Error, TA logging buffer is overflow!\n"),
            std::string::npos);
}

TEST_F(LogTest, EarlyRecordsMigrateToTheClientBuffer) {
  yk_log_printf(3, "early", "one");
  yk_log_printf(3, "early", "two");
  EXPECT_EQ(g_log_context.size, YK_LOG_EARLY_SIZE);
  // A null buffer makes yk_log_init allocate one of the given size. The two early records move
  // into it ahead of anything logged later.
  ASSERT_EQ(yk_log_init(nullptr, 3072), 0);
  yk_log_printf(3, "late", "three");
  auto e = drain();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].text, "one");
  EXPECT_EQ(e[1].text, "two");
  EXPECT_EQ(e[2].text, "three");

  // Closing releases the client buffer; later records use the early buffer,
  // and nothing migrates again.
  uint8_t* client = g_log_context.buffer;
  const size_t live = trusty::host::heap_live_blocks();
  yk_log_free(client);
  EXPECT_EQ(trusty::host::heap_live_blocks(), live - 1);
  yk_log_printf(3, "after", "four");
  EXPECT_EQ(g_log_context.size, YK_LOG_EARLY_SIZE);
  uint8_t* early = g_log_context.buffer;
  e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].text, "four");
  yk_log_free(early);  // never released
  EXPECT_EQ(trusty::host::heap_live_blocks(), live - 1);
}

TEST_F(LogTest, InitAllocationFailureKeepsTheEarlyBuffer) {
  trusty::host::heap_fail_nth(1);
  EXPECT_EQ(yk_log_init(nullptr, 3072), YK_ERR_NO_MEMORY);
  EXPECT_EQ(g_log_context.size, YK_LOG_EARLY_SIZE);  // the failure record itself went there
  auto e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_NE(e[0].text.find("ERROR, TA logging to CA is disabled!"), std::string::npos);
}

struct level_case {
  bool synced;
  uint32_t threshold;
  uint8_t image_dump;
  uint32_t level;
  bool stored;
};

TEST_F(LogTest, LevelRules) {
  const level_case cases[] = {
      // Before the first push records of level 2+ are kept whatever the threshold.
      {false, 3, 0, 2, true},
      {false, 3, 0, 1, false},
      {false, 5, 0, 2, true},
      // After the push the threshold holds.
      {true, 3, 0, 2, false},
      {true, 3, 0, 3, true},
      {true, 2, 0, 2, true},
      {true, 0, 0, 1, true},
      {true, 5, 0, 4, false},
      // The image-dump switch lifts the test again (not for level 1).
      {true, 5, 1, 2, true},
      {true, 5, 1, 1, false},
      // 6 silences everything.
      {true, 6, 1, 5, false},
  };
  for (const auto& c : cases) {
    // The reset makes each case start unsynced; otherwise one push would carry over into the cases
    // after it.
    zarvo_test_reset_common();
    uint8_t buf[512];
    yk_log_init(buf, sizeof buf);
    if (c.synced) {
      sync_with_level(c.threshold, c.image_dump);
      yk_logcat(buf, sizeof buf);  // drop the sync record
    } else {
      g_log_level = static_cast<int>(c.threshold);
    }
    yk_log_printf(c.level, "t", "r");
    EXPECT_EQ(drain().size(), c.stored ? 1u : 0u)
        << "synced " << c.synced << " threshold " << c.threshold << " dump " << int(c.image_dump) << " level "
        << c.level;
  }
}

TEST_F(LogTest, ConsoleShowsOnlyRecordsAtOrAboveTheThresholdWithLetters) {
  uint8_t buf[512];
  yk_log_init(buf, sizeof buf);
  g_log_level = 1;
  for (uint32_t level = 1; level <= 5; ++level) yk_log_printf(level, "t", "m%u", level);
  g_log_level = 3;
  yk_log_printf(2, "t", "hidden");  // stored (not synced) but not printed
  EXPECT_EQ(trusty::host::console_capture_end(), "V t: m1\nD t: m2\nI t: m3\nW t: m4\nE t: m5\n");
  // Six are stored: the five from the loop, where level 1 passes because the threshold was 1 at
  // that time, and the hidden one, kept as level 2 before a push.
  EXPECT_EQ(drain().size(), 6u);
}

TEST_F(LogTest, LoggingDisabledStoresNothingAndPrintsNothing) {
  uint8_t buf[512];
  yk_log_init(buf, sizeof buf);
  g_config.logging_en = 0;
  EXPECT_EQ(yk_log_printf(5, "t", "abc"), 3);
  EXPECT_EQ(trusty::host::console_capture_end(), "");
  EXPECT_TRUE(drain().empty());
}

TEST_F(LogTest, LogcatRoomChecks) {
  uint8_t buf[256];
  yk_log_init(buf, sizeof buf);
  yk_log_printf(3, "t", "abc");  // 41 bytes
  uint8_t out[64];
  EXPECT_EQ(yk_logcat(out, 40), YK_ERR_OVERFLOW);
  // The refusal empties nothing; it only adds its own error record.
  const size_t pending = g_log_context.size - g_log_context.remain;
  EXPECT_GT(pending, 41u);
  // One byte more than the data, because yk_logcat puts a marker behind it that the result does
  // not count. For 41 pending bytes, room for 40 is an overflow and room for 41 fails on the
  // marker alone.
  std::vector<uint8_t> big(pending + 1, 0);
  EXPECT_EQ(yk_logcat(big.data(), big.size()), static_cast<int>(pending));
  EXPECT_EQ(big[pending], 0xDE);
  EXPECT_EQ(g_log_context.remain, g_log_context.size);

  yk_log_printf(3, "t", "abc");
  std::vector<uint8_t> tight(41);
  EXPECT_EQ(yk_logcat(tight.data(), tight.size()), YK_ERR_INTERNAL);  // no room for the marker
}

TEST_F(LogTest, FreeOfAForeignBufferIsReported) {
  uint8_t buf[512];
  yk_log_init(buf, sizeof buf);
  void* other = yk_util_malloc(16);
  const size_t live = trusty::host::heap_live_blocks();
  yk_log_free(static_cast<uint8_t*>(other));
  // The pointer passed in is released even though it is not the log buffer. buf lives on the
  // stack, so it plays no part in the count.
  EXPECT_EQ(trusty::host::heap_live_blocks(), live - 1);
  EXPECT_EQ(g_log_context.buffer, nullptr);
  EXPECT_NE(trusty::host::console_capture_end().find("assumption 'logbuf == g_log_context->buffer' failed."),
            std::string::npos);
}

TEST_F(LogTest, HexdumpElidesTheMiddleOfLongInput) {
  uint8_t buf[3072];
  yk_log_init(buf, sizeof buf);
  g_log_level = 2;
  std::vector<uint8_t> bytes(200);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 0x20);
  yk_util_hexdump(bytes.data(), static_cast<int>(bytes.size()));
  auto e = drain();
  // At 8 bytes a line, 200 bytes would need 25 lines. The first 7 (offsets 0x00 to 0x30) and the
  // last 9 (0x80 to 0xc0) are kept, and one line of dots stands for the 9 between them.
  ASSERT_EQ(e.size(), 7u + 1u + 9u);
  EXPECT_EQ(e[0].text, "0000  20 21 22 23 24 25 26 27  | !\"#$.&'|");  // '%' shows as '.'
  EXPECT_EQ(e[6].text.substr(0, 4), "0030");
  EXPECT_EQ(e[7].text, "....");
  EXPECT_EQ(e[8].text.substr(0, 4), "0080");
  EXPECT_EQ(e[16].text.substr(0, 4), "00c0");
  for (const auto& r : e) {
    EXPECT_EQ(r.level, 2u);
    EXPECT_EQ(r.tag, "zarvotech:util");
  }
}

TEST_F(LogTest, HexdumpPadsTheLastLine) {
  uint8_t buf[512];
  yk_log_init(buf, sizeof buf);
  const uint8_t bytes[3] = {0x41, 0x5C, 0x00};
  yk_util_hexdump(bytes, 3);
  yk_util_hexdump(bytes, 0);
  auto e = drain();
  ASSERT_EQ(e.size(), 1u);
  // Each of the five missing bytes is padded with three blanks, so the bar keeps its column. The
  // backslash 0x5C shows as a dot although it is printable, and the call with length 0 adds no
  // record.
  EXPECT_EQ(e[0].text, "0000  41 5c 00                 |A..     |");
}

}  // namespace
