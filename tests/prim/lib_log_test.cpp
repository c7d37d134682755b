// The library's log routing: modes, the library threshold, the record forms.
#define SX_LOG_FILE "../tests/prim/lib_log_test"
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "SxImgProc.h"
#include "SxLog.h"
#include "support/prim/kit.h"

namespace {

using primkit::lib_log_capture;

class LibLogTest : public primkit::prim_test {};

// Sends one record at the given level through the matching macro. Each text has its own letter and
// number, and a level not listed lands in the default branch as an error.
void emit(uint32_t level) {
  switch (level) {
    case SX_LOG_VERBOSE: SX_LOGV("%s...v %d", __func__, 1); break;
    case SX_LOG_DEBUG: SX_LOGD("%s...d %d", __func__, 2); break;
    case SX_LOG_INFO: SX_LOGI("%s...i %d", __func__, 3); break;
    case SX_LOG_WARN: SX_LOGW("%s...w %d", __func__, 4); break;
    default: SX_LOGE_CHECK("e %d", 5); break;
  }
}

TEST_F(LibLogTest, ModeAndThresholdGating) {
  for (int mode : {0, 1, 2, 3, 255})
    for (int threshold : {1, 3, 5, 6})
      for (uint32_t level = 1; level <= 5; ++level) {
        SCOPED_TRACE("mode " + std::to_string(mode) + " threshold " + std::to_string(threshold) + " level " +
                     std::to_string(level));
        lib_log_capture log(static_cast<uint8_t>(mode), threshold);
        emit(level);
        const auto recs = log.records();
        // Modes 1 and 2 are the two sinks; 0, 3 and 255 must write nothing. A level equal to the
        // threshold passes: at threshold 3, level 2 is dropped and level 3 written, while
        // threshold 6 lies above the top level 5 and drops everything.
        const bool written = (mode == 1 || mode == 2) && static_cast<int>(level) >= threshold;
        ASSERT_EQ(recs.size(), written ? 1u : 0u);
        if (!written) continue;
        EXPECT_EQ(recs[0].via, mode);  // never the other sink
        if (mode == 1) {
          EXPECT_EQ(recs[0].level, level);
          EXPECT_EQ(recs[0].tag, "zarvotech-lib");
        }
      }
}

TEST_F(LibLogTest, RecordFormsPerMode) {
  {
    lib_log_capture log(1);
    // Must stay directly above the SX_LOGI call: the record carries the line of that call, so a
    // line put between them would break the expected text.
    const int line = __LINE__ + 1;
    SX_LOGI("%s...value = %d", "Fn", 7);
    char want[64];
    std::snprintf(want, sizeof want, "[%5d]:Fn...value = 7", line);
    EXPECT_EQ(log.texts(), std::vector<std::string>{want});
  }
  {
    lib_log_capture log(2);
    SX_LOGI("%s...value = %d", "Fn", 7);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"Fn...value = 7"});
  }
  {
    // The library's own error record, as the application logger stores it.
    lib_log_capture log(1, 3);
    EXPECT_EQ(SxCreateImage(nullptr, DEPTH_8U), nullptr);
    const auto recs = log.records();
    ASSERT_EQ(recs.size(), 1u);
    EXPECT_EQ(recs[0].level, 5u);
    EXPECT_EQ(recs[0].tag, "zarvotech-lib");
    primkit::error_form e;
    ASSERT_TRUE(primkit::parse_error_record(recs[0].text, &e)) << recs[0].text;
    EXPECT_EQ(e.func, "SxCreateImage");
    EXPECT_EQ(e.source, "../src/SxImgProc");
    EXPECT_EQ(e.message, "SxCreateImage...pSize == NULL");
    // The line number comes from the parsed record, so moving the call inside the library does not
    // break the test; only the form around the number is pinned.
    const std::string prefix = "error at SxCreateImage(../src/SxImgProc:" + std::to_string(e.line) + "): ";
    EXPECT_EQ(recs[0].text, prefix + "SxCreateImage...pSize == NULL");
  }
  {
    lib_log_capture log(2, 3);
    EXPECT_EQ(SxCreateImage(nullptr, DEPTH_8U), nullptr);
    EXPECT_EQ(log.texts(), std::vector<std::string>{"SxCreateImage...pSize == NULL"});
  }
}

TEST_F(LibLogTest, SilentCases) {
  {
    lib_log_capture log(2, 3, /*with_func=*/false);  // mode 2 with no callback
    EXPECT_EQ(SxCreateImage(nullptr, DEPTH_8U), nullptr);
    EXPECT_TRUE(log.records().empty());
  }
  {
    lib_log_capture log(1, 6);  // threshold 6 silences errors too
    EXPECT_EQ(SxCreateImage(nullptr, DEPTH_8U), nullptr);
    EXPECT_TRUE(log.records().empty());
  }
  // At load the library writes nothing.
  EXPECT_EQ(g_logMode, 0);
  // Both captures above are out of scope here, so this also needs them to leave no callback
  // behind.
  EXPECT_EQ(g_logFunc, nullptr);
}

}  // namespace
