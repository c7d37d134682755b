// The library's lifecycle: create, init and destroy with the state each
// builds, resets and frees, their allocation failures, the image-buffer
// copy entries and the identify-statistics reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "FpSensorLib/lib_entries.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg/alg_state.h"
#include "lib_kit.h"
#include "support/prim/heap_faults.h"

namespace {

using namespace libkit;
using primkit::heap_watch;
using primkit::lib_log_capture;

// Stops at the first nonzero byte and is true for a length of 0. It does not check the pointer, so
// callers assert that first.
bool all_zero(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Gives each test the library without any instance built; a test runs the create itself when it
// needs one. The sensor record and the slide-enroll count are saved because create, init and the
// setters work on globals that the next test would inherit.
class ResourcesTest : public lib_test {
 protected:
  void SetUp() override {
    lib_test::SetUp();
    saved_sensor_ = gSensorInfor;
    saved_count_ = g_slideEnrollGetImageCnt;
  }
  void TearDown() override {
    // Disarmed first, so that a test that ended early cannot leave a pending allocation failure to
    // strike the cleanup or the next test. The destroy also works when nothing was created, so it
    // needs no condition.
    trusty::host::heap_fail_nth(0);
    zarvo_SensorResourceDestroy();
    gSensorInfor = saved_sensor_;
    g_slideEnrollGetImageCnt = saved_count_;
    lib_test::TearDown();
  }
  // Init as far as this build's classifier networks let it: the image
  // buffers come before the networks and exist either way. True when the
  // init went through to the end.
  bool init() {
    // A failed network build still leaves the buffers, so tests that only need those ignore the
    // result. The check is an EXPECT because the ASSERT macros return without a value and cannot
    // be used in a function returning bool.
    const int r = zarvo_InitFpAlg();
    EXPECT_NE(g_fp_image_buf, nullptr);
    return r == 0;
  }
  // Valid only between a create and a destroy. It reads the pointer afresh on each call, because a
  // second create replaces the record; do not keep the reference across one.
  ST_ZarvoConfigInfo& cfg() { return *g_zarvoConfigInfo; }

 private:
  ST_SensorInfor saved_sensor_{};
  uint8_t saved_count_ = 0;
};

TEST_F(ResourcesTest, CreateBuildsEveryInstanceWithTheDefaults) {
  // Every global is made dirty first, so the defaults checked below must come from the create and
  // not from a clean start.
  g_tplTestMode = 1;
  g_optimizeIdentifyLevel = 3;
  g_optimizeScoreThr = 9;
  g_optimizeQualityThr = 1;
  g_fingerScoreHistory[4][4] = 7;
  g_scoreHistory[3] = 7;
  successMachTimes[1] = 7;
  g_enrollImageData[4].imageCount = 3;
  // A mark deep inside the array shows up a reset that clears only its beginning.
  g_enrollImageData[2].images[95][9215] = 1;
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  ASSERT_NE(sxSpiObj, nullptr);
  ASSERT_NE(g_slideEnrollInstance, nullptr);
  ASSERT_NE(g_sensorInstance, nullptr);
  ASSERT_NE(g_zarvoConfigInfo, nullptr);
  for (auto* f : gEnrolledTemplate) EXPECT_NE(f, nullptr);
  EXPECT_EQ(cfg().cols, 80u);
  EXPECT_EQ(cfg().rows, 64u);
  EXPECT_EQ(cfg().EnrollMaxTpl, 12);
  EXPECT_EQ(cfg().FpAlgMaxTpl, 48);
  EXPECT_EQ(cfg().ImageValidAreaPercent, 90);
  EXPECT_EQ(cfg().CoverAreaScale, 0.7f);
  EXPECT_EQ(cfg().AlgFarLevel, 14);
  EXPECT_EQ(cfg().UpdateTemplateFarLevel, 15);
  EXPECT_EQ(cfg().AdjustMatchEn, 1);
  EXPECT_EQ(cfg().ConfigReserved1, 1);
  EXPECT_EQ(g_tplTestMode, 0);
  EXPECT_EQ(g_optimizeIdentifyLevel, 0);
  EXPECT_EQ(g_optimizeScoreThr, 5);
  EXPECT_EQ(g_optimizeQualityThr, 70);
  EXPECT_EQ(g_fingerScoreHistory[4][4], 0);
  EXPECT_EQ(g_scoreHistory[3], 0);
  EXPECT_EQ(successMachTimes[1], 0);
  EXPECT_TRUE(all_zero(reinterpret_cast<const uint8_t*>(g_enrollImageData), sizeof g_enrollImageData));
  EXPECT_EQ(g_fp_image_buf, nullptr);  // built by the init only
  EXPECT_EQ(imageInfoBuf, nullptr);
}

TEST_F(ResourcesTest, CreateAgainReplacesEverythingWithoutLeaking) {
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  // The watch starts after the first create, so a balance of zero means that the second one
  // released as much as it allocated.
  heap_watch w;
  // Changed settings and a template count of 4 must not survive; the second create has to bring
  // back the defaults.
  zarvo_SetFpSensorColsRows(96, 96);
  zarvo_SetEnrollMaxTpl(30);
  gEnrolledTemplate[2]->currentSubtemplatesNum = 4;
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_EQ(w.new_bytes(), 0);
  EXPECT_EQ(cfg().cols, 80u);
  EXPECT_EQ(cfg().rows, 64u);
  EXPECT_EQ(cfg().EnrollMaxTpl, 12);
  EXPECT_EQ(gEnrolledTemplate[2]->currentSubtemplatesNum, 0);
}

TEST_F(ResourcesTest, DestroyFreesEverythingAndMayRunTwice) {
  // Started before anything exists, so the final balance covers the create, the init, the template
  // and the saved images together.
  heap_watch w;
  zarvo_SensorResourceDestroy();  // before any create: harmless
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  // The result does not matter here: whatever part of the init went through has to be freed.
  init();
  // Put in place by hand so that the destroy has a last template to free.
  g_lastTemplate = SxCreateZarvoTemplate();
  bytes image(96 * 96, 5);  // the saved-frame list copies a raw frame
  zarvo_SaveRescanImage(image.data());
  zarvo_SaveEnrollImage(image.data());
  zarvo_SaveImage(image.data());
  g_tplTestMode = 1;
  zarvo_SensorResourceDestroy();
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_EQ(sxSpiObj, nullptr);
  EXPECT_EQ(g_slideEnrollInstance, nullptr);
  EXPECT_EQ(g_sensorInstance, nullptr);
  EXPECT_EQ(g_zarvoConfigInfo, nullptr);
  EXPECT_EQ(g_fp_image_buf, nullptr);
  EXPECT_EQ(g_lastTemplate, nullptr);
  EXPECT_EQ(imageInfoBuf, nullptr);
  EXPECT_EQ(g_imageRescan, nullptr);
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_EQ(g_imageSave, nullptr);
  EXPECT_EQ(gEnrolledTemplate[0], nullptr);
  EXPECT_EQ(g_tplTestMode, 0);
  // The pointers are null by now, so the second run finds nothing to free and the balance stays at
  // zero.
  zarvo_SensorResourceDestroy();
  EXPECT_EQ(w.new_blocks(), 0);
}

TEST_F(ResourcesTest, CreateStopsAtTheFirstFailingStep) {
  const struct {
    // Counted from the moment the failure is armed. Failure 5 is the first to hit the slide-enroll
    // step, so four allocations come before it; an allocation added to or removed from the create
    // moves the later numbers.
    uint64_t nth;  // allocation of the create that fails
    const char* record;
    bool config;  // the configuration record exists afterwards
  } cases[] = {
      {1, "zarvo_get_spi_instance FAIL!", false},
      {5, "zarvo_get_slide_enroll_instance FAIL!", false},
      {6, "zarvo_CreateSensorInstance FAIL!", false},
      {7, "zarvo_CreateZarvoConfigInfoInstance FAIL!", false},
      {8, "SxInitAlgorithm FAIL!", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.record);
    // Clears what the previous case left half built, so that each create starts from nothing and
    // the allocation numbers hold.
    zarvo_SensorResourceDestroy();
    g_tplTestMode = 1;
    lib_log_capture cap(2);
    // Armed right before the create and disarmed right after it, which keeps the failure away from
    // the test's own work.
    trusty::host::heap_fail_nth(c.nth);
    EXPECT_EQ(zarvo_SensorResourceCreate(), -1);
    trusty::host::heap_fail_nth(0);
    const auto texts = cap.texts();
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), c.record);
    // When the algorithm step fails, the create returns -1 but leaves the configuration record in
    // place. A failed create therefore still needs a destroy.
    EXPECT_EQ(g_zarvoConfigInfo != nullptr, c.config);
    // The test mode is cleared once the configuration step has run.
    EXPECT_EQ(g_tplTestMode, c.nth >= 7 ? 0 : 1);
    if (c.nth == 7) {
      // Logged by the step and by the create.
      EXPECT_EQ(std::count(texts.begin(), texts.end(), c.record), 2);
    }
  }
  g_tplTestMode = 0;
}

TEST_F(ResourcesTest, InitBuildsZeroedBuffersOfTheConfiguredSize) {
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  // The size is set between create and init because the init reads it from the configuration: 96 *
  // 96 = 9216 bytes for each buffer.
  zarvo_SetFpSensorColsRows(96, 96);
  init();
  ASSERT_NE(g_fp_image_buf, nullptr);
  EXPECT_EQ(g_fp_image_buf->size, 9216u);
  for (uint8_t* b : {g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->g_fpImageBufBeforeSpa,
                     g_fp_image_buf->g_fpImageBufAfterSpa, g_fp_image_buf->g_fpImageBufAlg,
                     g_fp_image_buf->g_lastImageBuf, g_fp_image_buf->g_forceEnrollBuf,
                     g_fp_image_buf->g_fpImageBufReserve1, g_fp_image_buf->g_fpImageBufReserve2}) {
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(all_zero(b, 9216));
  }
  // A later size takes effect on the buffers at the next init only.
  g_fp_image_buf->g_fpImageBuf[9215] = 1;
  // 80 * 64 = 5120 is only stored for now; the buffers keep 9216 bytes until the init below
  // rebuilds them.
  zarvo_SetFpSensorColsRows(80, 64);
  EXPECT_EQ(g_fp_image_buf->size, 9216u);
  heap_watch w;
  init();
  EXPECT_EQ(g_fp_image_buf->size, 5120u);
  EXPECT_TRUE(all_zero(g_fp_image_buf->g_fpImageBuf, 5120));
  EXPECT_LE(w.new_blocks(), 0);  // the old buffers went
}

TEST_F(ResourcesTest, AFailingBufferLeavesNoPartialInstance) {
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  init();  // an instance that the next init destroys first
  // Must follow the order in which the buffers are allocated, since the failing one is looked up
  // by its position.
  const char* names[] = {"g_fpImageBuf",          "g_fpImageBufBeforeSpa", "g_fpImageBufAfterSpa",
                         "g_fpImageBufAlg",       "g_lastImageBuf",        "g_forceEnrollBuf",
                         "g_fpImageBufReserve1",  "g_fpImageBufReserve2"};
  // Round 0 fails the instance itself and rounds 1 to 8 fail one buffer each. In round 3 the third
  // buffer fails, so the record must name g_fpImageBufAfterSpa.
  for (int i = 0; i < 9; ++i) {
    SCOPED_TRACE(i);
    heap_watch w;
    lib_log_capture cap(1, 5);
    trusty::host::heap_fail_nth(static_cast<uint64_t>(i) + 1);  // 1: the instance, then the buffers in order
    EXPECT_EQ(zarvo_InitFpAlg(), -1);
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(g_fp_image_buf, nullptr);
    const auto texts = cap.texts();
    ASSERT_GE(texts.size(), 2u);
    const std::string want = i == 0 ? "zarvo_CreateZarvoImgeBufInstance FAIL!"
                                    : std::string("zarvo_CreateZarvoImgeBufInstance  create g_fp_image_buf->") +
                                          names[i - 1] + " FAIL!";
    // The specific record comes second to last, followed by the general one from the init.
    EXPECT_NE(texts[texts.size() - 2].find(want), std::string::npos) << texts[texts.size() - 2];
    EXPECT_NE(texts.back().find("zarvo_CreateZarvoImgeBufInstance FAIL!"), std::string::npos);
    // Nine blocks are the old instance and its eight buffers. In round 3 the new instance and two
    // buffers were already allocated, and had they stayed the balance would be -6.
    EXPECT_EQ(w.new_blocks(), -9);  // the old instance went, nothing new stayed
    // Rebuilds the nine blocks; without them the next round would have no old instance to free and
    // its balance would be 0.
    init();  // and back
  }
}

TEST_F(ResourcesTest, InitSizesThePerImageTableForTheLargerCount) {
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  // The larger of the two counts sizes the table, and a smaller image count is raised to the
  // rescan count. The byte sizes fit 16 per image plus 5: 5 images give 85, 50 give 805 and 2 give
  // 37.
  const struct {
    uint8_t rescan, count_before, count_after;
    uint32_t bytes;
  } cases[] = {{5, 2, 5, 85}, {2, 50, 50, 805}, {2, 2, 2, 37}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int{c.rescan} << " " << int{c.count_before});
    zarvo_SetImageRescanCnt(c.rescan);
    zarvo_SetSlideEnrollGetImageCnt(c.count_before);
    // A nonzero rate shows that the init sets it back to 0.
    g_classifierRate = 0.5f;
    if (!init()) GTEST_SKIP() << "needs the classifier networks (SxInitNet)";
    EXPECT_EQ(g_classifierRate, 0.0f);
    EXPECT_EQ(g_slideEnrollGetImageCnt, c.count_after);
    ASSERT_NE(imageInfoBuf, nullptr);
    EXPECT_EQ(g_imageInfoBufSize, c.bytes);
    EXPECT_TRUE(all_zero(imageInfoBuf, c.bytes));
  }
}

TEST_F(ResourcesTest, InitReportsAFailedNetworkBuild) {
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  // The fake-finger network is selected; without a trained table (no spoof
  // data exists to train one) it cannot be built.
  zarvo_SetNonFingerDetectVer(0);
  zarvo_SetTrueFalseFingerDetect(2);
  lib_log_capture cap(2, 5);
  const int r = zarvo_InitFpAlg();
  if (r == 0) GTEST_SKIP() << "this build has a trained fake-finger network";
  EXPECT_EQ(r, -1);
  const auto texts = cap.texts();
  // The network's own record, then the initialisation's.
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_NE(texts[0].find("not available"), std::string::npos) << texts[0];
  // rfind with position 0 tests for a prefix; the return code that follows it is left open.
  EXPECT_EQ(texts[1].rfind("zarvo_InitFpAlg...init net FAIL!, ret = ", 0), 0u) << texts[1];
  // The table for the images is built after the networks, so an init that stops there leaves none.
  EXPECT_EQ(imageInfoBuf, nullptr);
}

// The init takes the buffer size from the configuration record, which only a create provides.
TEST_F(ResourcesTest, InitWithoutCreateFails) {
  EXPECT_EQ(zarvo_InitFpAlg(), -1);
  EXPECT_EQ(g_fp_image_buf, nullptr);
}

// Starts each test with the default 80 by 64 image, that is zeroed buffers of 5120 bytes. A failed
// ASSERT in SetUp keeps the test body from running, so the tests may use the buffers without
// checking them.
class ImageBufferEntriesTest : public ResourcesTest {
 protected:
  void SetUp() override {
    ResourcesTest::SetUp();
    ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
    init();
    ASSERT_NE(g_fp_image_buf, nullptr);
  }
  // Takes a pointer to member so that a test can name the buffer by its field. It copies the full
  // size, so a comparison also catches bytes beyond the part that was written.
  bytes buffer(uint8_t* ST_ZarvoImgeBuf::*f) {
    return bytes(g_fp_image_buf->*f, g_fp_image_buf->*f + g_fp_image_buf->size);
  }
};

TEST_F(ImageBufferEntriesTest, SetFpImageBuffCopiesIntoTheImageAndItsWorkingCopy) {
  // One byte longer than the image, so the oversized call has a valid source and is refused for
  // its length alone.
  const bytes src = random_bytes(80 * 64 + 1, 7);
  EXPECT_EQ(zarvo_SetFpImageBuff(src.data(), 80 * 64 + 1), -1);
  EXPECT_EQ(zarvo_SetFpImageBuff(src.data(), 0), -1);
  EXPECT_EQ(zarvo_SetFpImageBuff(nullptr, 10), -1);
  // The refused calls must not have copied anything, not even a part that would fit.
  EXPECT_TRUE(all_zero(g_fp_image_buf->g_fpImageBuf, 5120));
  EXPECT_EQ(zarvo_SetFpImageBuff(src.data(), 80 * 64), 0);
  const bytes want(src.begin(), src.begin() + 5120);
  EXPECT_EQ(buffer(&ST_ZarvoImgeBuf::g_fpImageBuf), want);
  EXPECT_EQ(buffer(&ST_ZarvoImgeBuf::g_fpImageBufAlg), want);
  EXPECT_TRUE(all_zero(g_fp_image_buf->g_fpImageBufBeforeSpa, 5120));
  // A size raised after the init never lets a copy pass the buffers.
  zarvo_SetFpSensorColsRows(96, 96);
  // The configuration now allows 9216 bytes, but the buffers were built for 5120. The copies are
  // held to the buffers' own size, so 9216 is refused and 5120 passes.
  bytes big = random_bytes(9216, 8);
  EXPECT_EQ(zarvo_SetFpImageBuff(big.data(), 9216), -1);
  EXPECT_EQ(zarvo_SetFpAlgImageBuff(big.data(), 9216), -1);
  EXPECT_EQ(zarvo_SetFpAlgImageBuff(big.data(), 5120), 0);
  EXPECT_EQ(buffer(&ST_ZarvoImgeBuf::g_fpImageBufAlg), bytes(big.begin(), big.begin() + 5120));
}

TEST_F(ImageBufferEntriesTest, PitchedRowsArePacked) {
  // Two rows of 8 bytes of which 6 are image: the values 7, 8, 15 and 16 are padding and must not
  // appear in the result.
  bytes src(2 * 8);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(zarvo_SetFpImageBuffWithPitch(src.data(), 6, 2, 8), 0);
  const bytes packed = {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14};
  // The thirteenth byte is still 0, so the copy ended after 2 * 6 = 12 bytes.
  EXPECT_EQ(bytes(g_fp_image_buf->g_fpImageBuf, g_fp_image_buf->g_fpImageBuf + 13), (bytes{1, 2, 3, 4, 5, 6, 9, 10,
                                                                                           11, 12, 13, 14, 0}));
  EXPECT_EQ(bytes(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBufAlg + 12), packed);
  // Width 6 goes with pitch 8 above, but not with 10, nor with 5, which is shorter than the row. A
  // zero width or a zero row count is refused too.
  const struct {
    uint32_t width, rows, pitch;
    int result;
  } refusals[] = {{6, 2, 10, -1}, {6, 2, 5, -1}, {0, 2, 0, -1}, {6, 0, 6, -1}};
  for (const auto& r : refusals) EXPECT_EQ(zarvo_SetFpImageBuffWithPitch(src.data(), r.width, r.rows, r.pitch), -1);
  EXPECT_EQ(zarvo_SetFpImageBuffWithPitch(nullptr, 6, 2, 8), -1);
  // One block when the rows are whole words and unpadded.
  bytes block = random_bytes(8 * 4, 3);
  EXPECT_EQ(zarvo_SetFpImageBuffWithPitch(block.data(), 8, 4, 8), 0);
  EXPECT_EQ(bytes(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBufAlg + 32), block);
  // Larger than the image: nothing copied, still 0.
  bytes huge(81 * 64, 0xEE);
  // 81 * 64 = 5184 and 80 * 65 = 5200 both exceed 5120. The return value does not tell a caller
  // that the image was dropped.
  EXPECT_EQ(zarvo_SetFpImageBuffWithPitch(huge.data(), 81, 64, 81), 0);
  EXPECT_EQ(zarvo_SetFpImageBuffWithPitch(huge.data(), 80, 65, 80), 0);
  EXPECT_EQ(bytes(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBufAlg + 32), block);
  // Byte 32 lies just behind the last block copied; 0xEE here would mean that part of an oversized
  // image got through.
  EXPECT_EQ(g_fp_image_buf->g_fpImageBufAlg[32], 0);
}

TEST_F(ImageBufferEntriesTest, ReadOutsCopyTheNamedBuffer) {
  // A different value in each buffer tells which one a read-out came from.
  for (size_t i = 0; i < 5120; ++i) {
    g_fp_image_buf->g_fpImageBufBeforeSpa[i] = 1;
    g_fp_image_buf->g_fpImageBufAfterSpa[i] = 2;
    g_fp_image_buf->g_fpImageBufAlg[i] = 3;
  }
  bytes dst(5200, 9);
  // Selector 2 names no buffer, so the destination keeps its nines; 0 reads the buffer before and
  // 1 the one after.
  zarvo_GetFpSpaImageBuff(dst.data(), 100, 2);
  EXPECT_EQ(dst, bytes(5200, 9));
  zarvo_GetFpSpaImageBuff(dst.data(), 100, 0);
  EXPECT_EQ(dst[99], 1);
  EXPECT_EQ(dst[100], 9);
  zarvo_GetFpSpaImageBuff(dst.data(), 100, 1);
  EXPECT_EQ(dst[99], 2);
  // Never past the buffer, whatever length is asked.
  zarvo_GetFpAlgImageBuff(dst.data(), 5200);
  EXPECT_EQ(dst[5119], 3);
  EXPECT_EQ(dst[5120], 9);
}

TEST_F(ResourcesTest, OptimizeHistoryResetTouchesOnlyItsSlot) {
  for (int s = 0; s < 5; ++s) {
    // No entry is zero, so each cleared one stands out; the last is 10 * 4 + 4 + 1 = 45.
    for (int k = 0; k < 5; ++k) g_fingerScoreHistory[s][k] = 10 * s + k + 1;
    g_scoreHistory[s] = s + 1;
    successMachTimes[s] = s + 1;
  }
  // Slot 5 is out of range and must leave the data alone, including the last row right before it.
  zarvo_ResetOptimizeIdentifyHistory(5);
  EXPECT_EQ(g_fingerScoreHistory[4][4], 45);
  zarvo_ResetOptimizeIdentifyHistory(2);
  for (int s = 0; s < 5; ++s) {
    for (int k = 0; k < 5; ++k) EXPECT_EQ(g_fingerScoreHistory[s][k], s == 2 ? 0 : 10 * s + k + 1);
    EXPECT_EQ(g_scoreHistory[s], s == 2 ? 0 : s + 1);
    EXPECT_EQ(successMachTimes[s], s == 2 ? 0 : s + 1);
  }
  // The scores written above are in globals, so they are cleared before another test can read them
  // as history.
  std::memset(g_fingerScoreHistory, 0, sizeof g_fingerScoreHistory);
  std::memset(g_scoreHistory, 0, sizeof g_scoreHistory);
  std::memset(successMachTimes, 0, sizeof successMachTimes);
}

TEST_F(ResourcesTest, TemplateLoadingGoesToTheMatcher) {
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  // Null data, slot 5 and slot 0 with junk are refused in turn. The last has a valid slot and a
  // real buffer, so its content is what fails.
  EXPECT_EQ(zarvo_InitAlgTplData(0, 121, 100, nullptr), -1);
  const bytes junk(100, 1);
  EXPECT_EQ(zarvo_InitAlgTplData(5, 121, 100, junk.data()), -1);
  EXPECT_EQ(zarvo_InitAlgTplData(0, 121, 100, junk.data()), -1);
}

TEST_F(ResourcesTest, LifecycleRecordsTraceEnterAndLeave) {
  // Opened before the create so that its enter record is the first one captured.
  lib_log_capture cap(2, 1);
  ASSERT_EQ(zarvo_SensorResourceCreate(), 0);
  zarvo_SensorResourceDestroy();
  const auto texts = cap.texts();
  EXPECT_EQ(texts.front(), "zarvo_SensorResourceCreate enter.");
  // The steps in between may log records of their own, so these two are searched for, while the
  // first and the last are checked by position.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "zarvo_SensorResourceCreate leave."), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), "zarvo_SensorResourceDestroy enter."), texts.end());
  EXPECT_EQ(texts.back(), "zarvo_SensorResourceDestroy leave.");
}

}  // namespace
