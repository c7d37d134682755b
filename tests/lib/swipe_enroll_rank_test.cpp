// Swipe enrollment with per-image ranking (variant 6), its rescan speed
// re-check sibling (variant 7) and the enrollment of the whole enroll list:
// the passes over the frames, the gates, the reasons given when no frame
// passes, the enroll tail, the per-image table they leave and the re-check.
#include <gtest/gtest.h>

#include "FpSensorLib/lib_entries.h"
#include "swipe_flow_kit.h"

namespace {

using namespace swipekit;
using primkit::lib_log_capture;

// The tests queue frames with chosen quality, cond, area, physical area and wetness, run V6 or V7,
// and check which frame is enrolled or which refusal comes back. V6 leaves one measured entry per
// frame in imageInfoBuf, followed by a trailer about the frames it judged, while V7 writes no
// entries and can turn a refusal into FP_RET_MOVE_FAST after comparing neighbouring frames. Both
// judge at most the last two passing frames and enroll the later one. zarvo_SlideEnrollAllImage is
// separate: it works through a list of images stored earlier.
class SwipeRankTest : public swipe_flow_test {
 protected:
  // Both runners use finger 2 and index 5, which is why expected enroll and tips calls end in 2,
  // 5.
  int v6() { return zarvo_SlideEnroll_V6(2, 5, &out); }
  int v7() { return zarvo_SlideEnroll_V7(2, 5, &out); }
  uint8_t count() const { return imageInfoBuf[0]; }
  // The trailer follows the entries, so its place depends on the count of the latest run; fetch it
  // again after each call.
  const uint8_t* trailer() const { return imageInfoBuf + zarvo_image_info_trailer_offset(count()); }
  // The defaults pass V6's other gates: physical area 90 is above its threshold and wetness 0 is
  // dry.
  static frame_spec with(uint8_t quality, uint8_t cond, uint8_t area, uint8_t phy = 90, int8_t wet = 0) {
    frame_spec s{};
    s.quality = quality;
    s.cond = cond;
    s.area = area;
    s.phy = phy;
    s.wet = wet;
    return s;
  }
  uint8_t out = 0;
};

TEST_F(SwipeRankTest, V6FramesWithoutAreaAreAllMeasuredFirst) {
  frame_spec none{};
  none.area = 0;
  swipe(frames(4, none));
  lib_log_capture log(2);
  // V6 reports a swipe without finger area as too fast, where V1 and V2 answer FP_RET_ERROR.
  EXPECT_EQ(v6(), FP_RET_MOVE_FAST);
  const auto texts = log.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "zarvo_SlideEnroll_V6...4.2..NOT finger image, finger move too fast, ret = -8"),
            texts.end());
  EXPECT_EQ(count(), 4);
  // No frame is left to judge, so both bytes stay 0. Passing frames put entry numbers there, such
  // as 2 and 3 for the last two of three.
  EXPECT_EQ(trailer()[2], 0);
  EXPECT_EQ(trailer()[3], 0);
  EXPECT_EQ(ids(g_imageRescan), (std::vector<int>{1, 2, 3, 4})) << "the raw frames stay for the dump";
  EXPECT_EQ(g_libState, 0);
}

TEST_F(SwipeRankTest, V6TableEntriesHoldTheRawMeasuresAndTheStretchedSum) {
  // These two settings are the 2 and 1 given to the stretch call below; the expected sums hold
  // only while both agree.
  g_zarvoConfigInfo->ImageContrastEnhance[1] = 2;
  g_zarvoConfigInfo->ImageContrastEnhance[2] = 1;
  frame_spec a = with(70, 40, 95, 91);
  frame_spec b = with(20, 40, 95, 77);
  swipe({a, b});
  EXPECT_EQ(v6(), FP_RET_OK);  // frame 2 fails its quality, frame 1 is enrolled
  for (uint8_t k = 0; k < 2; ++k) {
    // Rebuilds the frame the swipe delivered, since the number and the settings together determine
    // its pixels.
    bytes f = make_frame(static_cast<uint8_t>(k + 1), k == 0 ? a : b);
    const frame_spec& s = k == 0 ? a : b;
    ASSERT_EQ(zarvo_ImageContrastStretch(f.data(), kCols, kRows, 2, 1, f.data(), 0.001f, 0.001f), 0);
    uint32_t sum = 0;
    for (uint8_t v : f) sum += v;
    const uint8_t* e = imageInfoBuf + zarvo_image_info_entry_offset(k);
    // The four bytes are area, quality, cond and physical area, so 95, 70, 40, 91 for frame 1,
    // with the pixel sum behind them in little-endian order. The measures belong to the frame as
    // read; only the sum is taken after the stretch.
    EXPECT_EQ(bytes(e, e + 4), (bytes{s.area, s.quality, s.cond, s.phy}));
    EXPECT_EQ(yk_get_le32(e + 4), sum);
  }
  // Frame 2 failed its quality gate but keeps its entry: the count covers the measured frames, not
  // the passing ones.
  EXPECT_EQ(count(), 2);
  // One frame passed: valid count 1, score 0; the scan found entries 1 and 2.
  EXPECT_EQ(bytes(trailer(), trailer() + 4), (bytes{1, 0, 1, 0}));
}

TEST_F(SwipeRankTest, V6StillFramesAreDroppedAndTheRestJudgedAlone) {
  frame_spec s{};
  s.pos = 3;
  // The second frame has the position of the first and is dropped, so frame 1 is judged by the
  // one-frame rules, with no distance check.
  swipe({s, s});
  EXPECT_EQ(v6(), FP_RET_OK);
  EXPECT_EQ(enrolled(), (std::vector<call>{{"enroll", 1, 2, 5}}));
  EXPECT_EQ(out, 0x40 + 5);
  EXPECT_EQ(tpl_id(g_lastTemplate), 1);
  EXPECT_EQ(ids(g_enrollImage), (std::vector<int>{1}));
  EXPECT_EQ(g_imageRescan, nullptr) << "emptied by the image store without ImageSaveEn";
}

TEST_F(SwipeRankTest, V6OneFrameGates) {
  struct row {
    const char* name;
    frame_spec s;
    int result;
  };
  // Quality 30, cond 20 and area 90 pass when equal, but physical area has to be above 80, so 80
  // fails and 81 passes. A low area counts as low quality from wetness 3 on, and as low area up to
  // 2.
  const row rows[] = {
      {"physical area equal to its threshold", with(80, 60, 95, 80), FP_RET_LOW_AREA},
      {"quality low", with(29, 60, 95), FP_RET_LOW_QUALITY},
      {"cond low", with(80, 19, 95), FP_RET_LOW_QUALITY},
      {"area low and wet", with(80, 60, 89, 90, 3), FP_RET_LOW_QUALITY},
      {"area low and dry", with(80, 60, 89, 90, 2), FP_RET_LOW_AREA},
      {"all at their thresholds", with(30, 20, 90, 81), FP_RET_OK},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ms.calls.clear();
    swipe({r.s});
    EXPECT_EQ(v6(), r.result);
    EXPECT_EQ(enrolled().size(), r.result == 0 ? 1u : 0u);
  }
  // A template that does not build is -3.
  frame_spec bad{};
  bad.tpl = -1;
  swipe({bad});
  // V6 gives its own result here; V5 would return the -1 of the failed template as it is.
  EXPECT_EQ(v6(), FP_RET_LOW_QUALITY);
}

TEST_F(SwipeRankTest, V6NoFramePassedTellsWhy) {
  struct row {
    const char* name;
    std::vector<frame_spec> swipe;
    int speed;  // result of the first/last speed check
    int result;
  };
  // An answer of 0 for first against last lets the best-quality frame give the reason. Otherwise
  // the swipe is fast, unless a low area explains the failure: area 50 gives low quality with
  // wetness 5 and low area with wetness 0, and area 95 leaves FP_RET_MOVE_FAST.
  const row rows[] = {
      // Speed check passes: judged on the best-quality frame, which is the
      // earlier of two equal ones (phyArea 70 is too small; the later one's
      // 90 would have gone on to its quality).
      {"equal quality keeps the earlier frame", {with(20, 60, 95, 70), with(20, 60, 95, 90), with(10, 60, 95)}, 0,
       FP_RET_LOW_AREA},
      {"best frame of low quality", {with(25, 60, 95), with(20, 60, 95)}, 0, FP_RET_LOW_QUALITY},
      {"best frame of low cond", {with(80, 10, 95), with(70, 10, 95)}, 0, FP_RET_LOW_QUALITY},
      {"best frame dry: small area", {with(80, 60, 50, 90, 2), with(70, 60, 50)}, 0, FP_RET_LOW_AREA},
      {"best frame wet", {with(80, 60, 50, 90, 3), with(70, 60, 50)}, 0, FP_RET_LOW_QUALITY},
      // Speed check fails.
      {"fast and wet", {with(80, 60, 50, 90, 5), with(10, 60, 50)}, 1, FP_RET_LOW_QUALITY},
      {"fast and small", {with(80, 60, 50, 90, 0), with(10, 60, 50)}, 1, FP_RET_LOW_AREA},
      {"fast", {with(20, 60, 95, 90, 0), with(10, 60, 95)}, 1, FP_RET_MOVE_FAST},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ms.calls.clear();
    ms.required = [&r](int, int) { return r.speed; };
    swipe(r.swipe);
    EXPECT_EQ(v6(), r.result);
    EXPECT_TRUE(enrolled().empty());
    const int n = static_cast<int>(r.swipe.size());
    // The rows hold two or three frames, so the expected pair ends in the row's own frame count.
    EXPECT_EQ(ms.of("required"), (std::vector<call>{{"required", 1, n, 60}})) << "first frame against the last";
  }
}

TEST_F(SwipeRankTest, V6TheLastOfThePassingFramesIsEnrolled) {
  ms.required = [](int, int) { return 0; };
  swipe({{}, {}, {}});
  EXPECT_EQ(v6(), FP_RET_OK);
  EXPECT_EQ(ms.of("required"), (std::vector<call>{{"required", 2, 3, 60}}));
  EXPECT_EQ(enrolled(), (std::vector<call>{{"enroll", 3, 2, 5}}));
  // Three frames pass but the count is 2, because only the last two stay as candidates. The bytes
  // are that count, the score 0 and the entries 2 and 3.
  EXPECT_EQ(bytes(trailer(), trailer() + 4), (bytes{2, 0, 2, 3}));

  // Too far from the frame before it: -8, the score in the trailer.
  ms.calls.clear();
  ms.required = [](int, int) { return 2; };
  swipe({{}, {}});
  EXPECT_EQ(v6(), FP_RET_MOVE_FAST);
  EXPECT_TRUE(enrolled().empty());
  EXPECT_EQ(bytes(trailer(), trailer() + 2), (bytes{2, 2}));
}

// The settings add up from step to step, so each later check runs with the earlier ones still on
// and answering that the sample is good.
TEST_F(SwipeRankTest, V6EnrollTail) {
  g_zarvoConfigInfo->EnrollNonFingerDetect = 1;
  ms.non_finger = [](int) { return 1; };
  swipe({{}});
  EXPECT_EQ(v6(), FP_RET_NOT_FINGER);
  EXPECT_EQ(g_lastTemplate, nullptr) << "-5 leaves the kept template as it was";

  ms.non_finger = [](int) { return 0; };
  g_zarvoConfigInfo->EnrollmentTipsEn = 1;
  ms.tips_result = -1;
  swipe({{}});
  EXPECT_EQ(v6(), FP_RET_MOVE_LITTLE);
  // The new template is already kept when the tips refuse the sample, so the next swipe is
  // compared with a refused one. A non-finger refusal comes before that point.
  EXPECT_EQ(tpl_id(g_lastTemplate), 1);
  EXPECT_EQ(g_fp_image_buf->g_forceEnrollBuf[0], 1);
  EXPECT_EQ(ms.of("tips"), (std::vector<call>{{"tips", 1, 2, 5}}));

  ms.tips_result = 0;
  g_zarvoConfigInfo->EnrollmentDuplicateCheckEn = 1;
  ms.verify = [](int) { return 0; };
  swipe({{}});
  EXPECT_EQ(v6(), FP_RET_DUPLICATE);
  ms.verify = [](int) { return 7; };  // neither -1 nor a match
  swipe({{}});
  EXPECT_EQ(v6(), FP_RET_OK);

  // A refused enrollment still stores the image; with ImageSaveEn the rescan
  // list then holds only the enrolled frame.
  g_zarvoConfigInfo->ImageSaveEn = 1;
  // The successful run above stored its image; without this the list would not show frame 2 alone.
  zarvo_DestroyEnrollImage();
  ms.enroll_results = {-1};
  swipe({{}, {}});
  ms.required = [](int, int) { return 0; };
  EXPECT_EQ(v6(), FP_RET_FAIL);
  EXPECT_EQ(ids(g_enrollImage), (std::vector<int>{2}));
  EXPECT_EQ(ids(g_imageRescan), (std::vector<int>{2}));
}

TEST_F(SwipeRankTest, RefusesImagesLargerThanItsWorkImages) {
  free_buffers();
  g_zarvoConfigInfo->cols = 200;
  g_zarvoConfigInfo->rows = 200;
  g_fp_image_buf = static_cast<ST_ZarvoImgeBuf*>(SxAlloc(sizeof(ST_ZarvoImgeBuf)));
  // 200 x 200 = 40000 agrees with the configured image, so the refusal comes from the image size
  // and not from a buffer that does not match.
  g_fp_image_buf->size = 40000;
  EXPECT_EQ(v6(), FP_RET_ERROR);
  EXPECT_EQ(v7(), FP_RET_ERROR);
  EXPECT_TRUE(slots.capture_args.empty());
  SxFree(g_fp_image_buf);
  // Cleared after the release so that later cleanup does not meet a freed pointer.
  g_fp_image_buf = nullptr;
}

TEST_F(SwipeRankTest, V7NoFramePassedAndTheRecheck) {
  // Every frame fails its cond, the highest quality and area are above
  // their thresholds.
  swipe(frames(3, with(80, 10, 95)));
  EXPECT_EQ(v7(), FP_RET_FAIL);
  EXPECT_EQ(ms.of("fast"), (std::vector<call>{{"fast", 1, 2}, {"fast", 2, 3}}));
  EXPECT_EQ(imageInfoBuf[0], 0) << "V7 writes no table entry";

  ms.calls.clear();
  // Only the pair 2 and 3 is too fast, and one such pair is enough to change the result.
  ms.fast = [](int prev, int) { return prev == 2 ? 2 : 0; };
  swipe(frames(3, with(80, 10, 95)));
  EXPECT_EQ(v7(), FP_RET_MOVE_FAST);

  // Highest quality or area not above the threshold: no re-check.
  ms.calls.clear();
  // Quality 30 would pass the frame gate, but the re-check needs a highest value above the
  // threshold. The same holds for area 90 below.
  swipe({with(30, 10, 95), with(20, 10, 95)});
  EXPECT_EQ(v7(), FP_RET_LOW_QUALITY);
  swipe({with(80, 10, 90), with(80, 10, 80)});
  EXPECT_EQ(v7(), FP_RET_LOW_AREA);
  EXPECT_TRUE(ms.of("fast").empty());
}

TEST_F(SwipeRankTest, V7RefusalsTurnIntoMoveFast) {
  ms.fast = [](int, int) { return 1; };
  // The candidates are close enough to pass the distance check, so FP_RET_MOVE_FAST can only come
  // from the re-check after the refusal.
  ms.required = [](int, int) { return 0; };
  g_zarvoConfigInfo->EnrollmentDuplicateCheckEn = 1;
  ms.verify = [](int) { return 0; };
  swipe({{}, {}});
  EXPECT_EQ(v7(), FP_RET_MOVE_FAST);
  // Turned off because verify still reports a match; the next refusal has to come from the tips.
  g_zarvoConfigInfo->EnrollmentDuplicateCheckEn = 0;
  g_zarvoConfigInfo->EnrollmentTipsEn = 1;
  ms.tips_result = -1;
  swipe({{}, {}});
  EXPECT_EQ(v7(), FP_RET_MOVE_FAST);
  // The refused frame is still copied here even though the result itself was changed.
  EXPECT_EQ(g_fp_image_buf->g_forceEnrollBuf[0], 2);
  // Without a too-fast pair they stay.
  ms.fast = [](int, int) { return 0; };
  swipe({{}, {}});
  EXPECT_EQ(v7(), FP_RET_MOVE_LITTLE);
}

// One frame has no neighbour to be compared with. The speed answer of 1 is therefore never asked
// for, and the refused enrollment stays FP_RET_FAIL.
TEST_F(SwipeRankTest, V7RefusedEnrollmentAfterTheImageStoreHasNoPair) {
  g_zarvoConfigInfo->ImageSaveEn = 1;
  ms.fast = [](int, int) { return 1; };
  ms.enroll_results = {-3};
  swipe({{}});
  EXPECT_EQ(v7(), FP_RET_FAIL);
  EXPECT_EQ(ids(g_imageRescan), (std::vector<int>{1}));
  EXPECT_TRUE(ms.of("fast").empty());
}

TEST_F(SwipeRankTest, V7OneFrame) {
  // Wetness 40 would make this low quality in V6. V7 does not measure it, and its record shows 0.
  swipe({with(80, 60, 50, 90, 40)});
  lib_log_capture log(2);
  EXPECT_EQ(v7(), FP_RET_LOW_AREA) << "no wet test: small is small";
  const auto texts = log.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(),
                      "zarvo_SlideEnroll_V7...5.6..area = 50, quality = 80, cond = 60, wetPrcent = 0"),
            texts.end());
  // No physical-area gate either.
  swipe({with(80, 60, 95, 10)});
  EXPECT_EQ(v7(), FP_RET_OK);
}

TEST_F(SwipeRankTest, V7NonFingerOnEveryCandidateWithoutRecheck) {
  g_zarvoConfigInfo->EnrollNonFingerDetect = 1;
  ms.fast = [](int, int) { return 1; };
  ms.required = [](int, int) { return 0; };
  ms.non_finger = [](int id) { return id == 3 ? 1 : 0; };
  swipe({{}, {}, {}});
  EXPECT_EQ(v7(), FP_RET_NOT_FINGER);
  // Of three passing frames only the candidates 2 and 3 are checked. The answer for frame 3 ends
  // the call, and it is not turned into FP_RET_MOVE_FAST although each pair would count as fast.
  EXPECT_EQ(ms.of("non_finger"), (std::vector<call>{{"non_finger", 2}, {"non_finger", 3}}));
  EXPECT_TRUE(ms.of("fast").empty());
  // Passing frames: each candidate checked, none in the tail.
  ms.calls.clear();
  ms.non_finger = [](int) { return 0; };
  swipe({{}, {}});
  EXPECT_EQ(v7(), FP_RET_OK);
  // Two candidates give two checks; another one in the enroll tail would make it three.
  EXPECT_EQ(ms.of("non_finger").size(), 2u);
}

TEST_F(SwipeRankTest, EnrollAllImages) {
  EXPECT_EQ(zarvo_SlideEnrollAllImage(1), FP_RET_ERROR);
  for (uint8_t id = 1; id <= 3; ++id) zarvo_SaveEnrollImage(make_frame(id, {}).data());
  // A kept template is put in place so that the check below can show the call releases it.
  g_lastTemplate = SxCreateZarvoTemplate();
  ms.enroll_results = {0, -1, 0};
  EXPECT_EQ(zarvo_SlideEnrollAllImage(1), 2);
  // The index starts at 0 and advances on success only, so image 3 is tried at index 1 again after
  // image 2 was refused there.
  EXPECT_EQ(enrolled(), (std::vector<call>{{"enroll", 1, 1, 0}, {"enroll", 2, 1, 1}, {"enroll", 3, 1, 1}}));
  EXPECT_EQ(g_enrollImage, nullptr);
  EXPECT_EQ(g_lastTemplate, nullptr);
  EXPECT_EQ(g_libState, 0);
  // Nothing enrolled: the last image's status.
  ms.calls.clear();
  frame_spec bad{};
  bad.tpl = -3;
  zarvo_SaveEnrollImage(make_frame(1, {}).data());
  zarvo_SaveEnrollImage(make_frame(2, bad).data());
  ms.enroll_results = {-1};
  // Image 1 is refused by the matcher and image 2 does not build, so the later status is returned,
  // as in V1.
  EXPECT_EQ(zarvo_SlideEnrollAllImage(1), -3);
}

}  // namespace
