// Algorithm state and lifecycle: creation, release, allocation failures and
// the automatic match-level window.
#include <gtest/gtest.h>

#include <string>

#include "alg_kit.h"

namespace {

using algtest::alg_test;

// Snapshot of which global blocks exist: one flag for each single block, and a count of the
// non-null entries in gEnrolledTemplate. It looks at pointers only, so block contents and heap
// leaks need checks of their own.
struct state_view {
  bool candidate, priority, points, buffer, negative;
  int fingers;
};

state_view state_now() {
  state_view v{gZarvoTempupdateInfor != nullptr, gZarvoMatchPriority != nullptr, gMatchPointBuf != nullptr,
               gTemplateBuffInfor != nullptr, gZarvoNegativeTempalteBufInfor != nullptr, 0};
  // The comparison yields 0 or 1, so the sum is the number of finger blocks present: 5 after a
  // successful create, 0 after a release.
  for (auto* f : gEnrolledTemplate) v.fingers += f != nullptr;
  return v;
}

// True only when all five single pointers and each finger pointer are null. A block whose pointer
// was cleared without being freed still passes, which is why the release tests also watch the
// heap.
bool nothing_allocated() {
  const state_view v = state_now();
  return !v.candidate && !v.priority && !v.points && !v.buffer && !v.negative && v.fingers == 0;
}

using AlgStateTest = alg_test;

// Reads the globals without calling SxInitAlgorithm, so these values must hold before any
// creation, and no block may exist yet.
TEST_F(AlgStateTest, DefaultsAtLoad) {
  EXPECT_EQ(gSensorInfor.width, 96);
  EXPECT_EQ(gSensorInfor.height, 96);
  EXPECT_EQ(gSensorInfor.enrollMaxTplCount, 16);
  EXPECT_EQ(gSensorInfor.alg_max_tpl_count, 48);
  EXPECT_EQ(gSensorInfor.algVerifyFarLevel, 15);
  EXPECT_EQ(gSensorInfor.algoMode, 1);
  EXPECT_EQ(gSensorInfor.updateTemplateOutsideEn, 1);
  EXPECT_EQ(gSensorInfor.updateFarLevel, 16);
  EXPECT_EQ(gSensorInfor.updateTemplateAreaThreshold, 16);
  EXPECT_EQ(gSensorInfor.spaEn, 1);
  EXPECT_EQ(gSensorInfor.maxFeatureNum, 160);
  EXPECT_EQ(gSensorInfor.adjustMatchEn, 1);
  EXPECT_EQ(gSensorInfor.smallSensor, 0);
  EXPECT_EQ(gAlgInfor.intvls, 3);
  EXPECT_EQ(gAlgInfor.curvThr, 15);
  // The f suffix is needed: 1.6 has no exact binary form, so a float holding 1.6f does not equal
  // the double 1.6.
  EXPECT_EQ(gAlgInfor.sigma, 1.6f);
  EXPECT_EQ(gAlgInfor.contrThr, 0.02f);
  EXPECT_EQ(gVerifyFingerId, 255);
  EXPECT_EQ(gVerifyTemplateId, 255);
  EXPECT_EQ(gUpdateTemplateId, 255);
  EXPECT_EQ(gMatchRet, -2);
  EXPECT_EQ(g_libState, 0);
  EXPECT_EQ(gImproveFeatureFlag, 0);
  EXPECT_TRUE(nothing_allocated());
}

TEST_F(AlgStateTest, FarLevelTables) {
  // Verify: 0-3 -> 0, 4 -> 1, 5 -> 2, 6 -> 3, 7-10 -> 4, 11-12 -> 5, 13 -> 6,
  // 14 -> 7, 15-16 -> 8, then one per level up to 20 at 28.
  const uint8_t verify[29] = {0, 0, 0, 0, 1, 2, 3, 4, 4, 4, 4, 5, 5, 6, 7, 8, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20};
  for (int l = 0; l < 29; ++l) {
    EXPECT_EQ(gVerifyFarLevelTable[l], verify[l]) << l;
    // The update table stays at 0 through level 8 and then rises by one per level: level 16 gives
    // 8 and level 28 gives 20, the same top value as the verify table.
    EXPECT_EQ(gUpdateFarLevelTable[l], l <= 8 ? 0 : l - 8) << l;
  }
}

TEST_F(AlgStateTest, CreateBuildsEveryBlockInItsStartState) {
  ASSERT_EQ(SxInitAlgorithm(), 0);
  const state_view v = state_now();
  EXPECT_TRUE(v.candidate && v.priority && v.points && v.buffer && v.negative);
  EXPECT_EQ(v.fingers, 5);

  // Empty ring entries are -1, not 0, so a block that was merely zero-filled would fail here; the
  // ring positions do start at 0.
  for (int32_t e : gZarvoMatchPriority->fingerRing) EXPECT_EQ(e, -1);
  for (auto& row : gZarvoMatchPriority->subRing)
    for (int32_t e : row) EXPECT_EQ(e, -1);
  for (int32_t p : gZarvoMatchPriority->subPos) EXPECT_EQ(p, 0);
  EXPECT_EQ(gZarvoMatchPriority->fingerPos, 0);

  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(gTemplateBuffInfor->slotIndex[i], i);
    EXPECT_EQ(gTemplateBuffInfor->slotFingerId[i], 255);
    EXPECT_EQ(gTemplateBuffInfor->slotUsed[i], 0);
    EXPECT_EQ(gTemplateBuffInfor->slotFlag[i], 0);
    // Release frees the feature arrays held by the slots, so a fresh slot must hold null and not a
    // leftover pointer.
    EXPECT_EQ(gTemplateBuffInfor->bufTemplates[i].pTemplateFeature, nullptr);
  }
  EXPECT_EQ(gTemplateBuffInfor->bufCount, 0);
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(gZarvoNegativeTempalteBufInfor->valid[i], 0);
    EXPECT_EQ(gZarvoNegativeTempalteBufInfor->zarvoTemplateBuffArray[i].pTemplateFeature, nullptr);
  }
  for (auto* f : gEnrolledTemplate) {
    EXPECT_EQ(f->validFlg, 0);
    EXPECT_EQ(f->currentSubtemplatesNum, 0);
  }
  EXPECT_EQ(gZarvoTempupdateInfor->valid, 0);
}

// The counters are given non-zero values first, so the zeros expected below prove that creation
// clears them.
TEST_F(AlgStateTest, WindowFromTheDefaultLevels) {
  gAutoMatchLevelInfor.continueFailMatchNum = 3;
  gAutoMatchLevelInfor.continueSucessMatchNum = 4;
  gAutoMatchLevelInfor.continueSucessUpdateNum = 5;
  ASSERT_EQ(SxInitAlgorithm(), 0);
  const ST_AutoMatchLevelInfor& w = gAutoMatchLevelInfor;
  EXPECT_EQ(w.failThreshold, 6);
  EXPECT_EQ(w.successThreshold, 6);
  EXPECT_EQ(w.continueFailMatchNum, 0);
  EXPECT_EQ(w.continueSucessMatchNum, 0);
  EXPECT_EQ(w.continueSucessUpdateNum, 0);
  EXPECT_EQ(w.baseVerifyLevel, 15);
  EXPECT_EQ(w.lowVerifyLevel, 15);
  // The high level is the first one whose table value reaches the base's value + 5. Verify level
  // 15 has value 8, and 13 is first reached at level 21.
  EXPECT_EQ(w.highVerifyLevel, 21);
  EXPECT_EQ(w.baseUpdateLevel, 16);
  // Same rule on the update table: level 16 has value 8, and 13 is first reached at 21.
  EXPECT_EQ(w.highUpdateLevel, 21);
  EXPECT_EQ(w.recallEn, 1);
}

// One input level given to both setters, with the results expected from each. The two high levels
// differ because each is looked up in its own table: from level 0 the value 5 is first reached at
// 11 for verify and at 13 for update.
struct window_case {
  uint8_t level;
  uint8_t stored;  // the level kept in gSensorInfor
  uint8_t verifyHigh;
  uint8_t updateHigh;
};

// The base fixture supplies set-up and tear-down, so only the parameter interface is added to it;
// that is what provides GetParam.
class FarLevelWindowTest : public alg_test, public ::testing::WithParamInterface<window_case> {};

TEST_P(FarLevelWindowTest, SettersRecomputeTheirHalfOnly) {
  const window_case c = GetParam();
  // Neither setter may touch the counters, unlike creation, which zeroes them; the 2 must still be
  // there at the end.
  gAutoMatchLevelInfor.continueFailMatchNum = 2;
  gAutoMatchLevelInfor.recallEn = 0;
  gAutoMatchLevelInfor.baseUpdateLevel = 77;  // the verify setter must leave it

  SxSetAlgFarLevel(c.level);
  EXPECT_EQ(gSensorInfor.algVerifyFarLevel, c.stored);
  EXPECT_EQ(gAutoMatchLevelInfor.baseVerifyLevel, c.stored);
  EXPECT_EQ(gAutoMatchLevelInfor.lowVerifyLevel, c.stored);
  EXPECT_EQ(gAutoMatchLevelInfor.highVerifyLevel, c.verifyHigh);
  EXPECT_EQ(gAutoMatchLevelInfor.recallEn, 1);
  EXPECT_EQ(gAutoMatchLevelInfor.baseUpdateLevel, 77);

  // The verify setter has just raised recallEn to 1. It is cleared again so that the 0 expected
  // below shows the update setter leaves it alone.
  gAutoMatchLevelInfor.recallEn = 0;
  SxSetUpdateTemplateFarLevel(c.level);
  EXPECT_EQ(gSensorInfor.updateFarLevel, c.stored);
  EXPECT_EQ(gAutoMatchLevelInfor.baseUpdateLevel, c.stored);
  EXPECT_EQ(gAutoMatchLevelInfor.highUpdateLevel, c.updateHigh);
  EXPECT_EQ(gAutoMatchLevelInfor.recallEn, 0);
  EXPECT_EQ(gAutoMatchLevelInfor.continueFailMatchNum, 2);
}

// High levels from the tables by hand; from verify 24 and update 25 on no
// level reaches the base's value + 5 and the window tops out at 28, as do
// levels above the tables (stored as 28).
INSTANTIATE_TEST_SUITE_P(Levels, FarLevelWindowTest,
                         ::testing::Values(window_case{0, 0, 11, 13}, window_case{4, 4, 13, 13},
                                           window_case{14, 14, 20, 19}, window_case{15, 15, 21, 20},
                                           window_case{16, 16, 21, 21}, window_case{23, 23, 28, 28},
                                           window_case{24, 24, 28, 28}, window_case{28, 28, 28, 28},
                                           window_case{29, 28, 28, 28}, window_case{255, 28, 28, 28}));

// Creation works out the window from the levels stored at the time of the call, not from the
// defaults. Verify 14 has value 7, and 12 is first reached at 20; update 0 has value 0, and 5 is
// first reached at 13.
TEST_F(AlgStateTest, CreateTakesTheLevelsCurrentThen) {
  SxSetAlgFarLevel(14);
  SxSetUpdateTemplateFarLevel(0);
  ASSERT_EQ(SxInitAlgorithm(), 0);
  EXPECT_EQ(gAutoMatchLevelInfor.baseVerifyLevel, 14);
  EXPECT_EQ(gAutoMatchLevelInfor.highVerifyLevel, 20);
  EXPECT_EQ(gAutoMatchLevelInfor.baseUpdateLevel, 0);
  EXPECT_EQ(gAutoMatchLevelInfor.highUpdateLevel, 13);
}

// Runs creation with its allocations failing. A failed creation must return -1 and undo whatever
// it had already built, before any release is called.
TEST_F(AlgStateTest, EveryAllocationFailureLeavesNothing) {
  uint64_t count = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
      [] {
        const int r = SxInitAlgorithm();
        const bool ok = r == 0;
        if (!ok) {
          EXPECT_EQ(r, -1);
          EXPECT_TRUE(nothing_allocated());
        }
        // Runs after failed creations too, so release must cope with an empty state; after a
        // successful one it keeps the blocks from counting as leaks.
        SxReleaseAlgorithm();
        return ok;
      },
      primkit::on_fault::must_fail, &count));
  EXPECT_EQ(count, 10u);  // candidate, five fingers, priority, points, buffer, negative buffer
}

TEST_F(AlgStateTest, FailureTextsNameTheBlock) {
  struct failure {
    uint64_t nth;
    const char* text;  // nullptr: no record
  };
  // nth follows the order in which creation allocates: 1 is the candidate, 2 to 6 are the fingers,
  // so the index in the text is nth - 2 (4 gives [2]), and 7 is the priority block. Reordering the
  // allocations in SxInitAlgorithm means renumbering these rows.
  const failure cases[] = {
      {1, "SxInitAlgorithm...create gUpdateScores FAIL!"},
      {2, "SxInitAlgorithm...create gEnrolledTemplate[0] FAIL!"},
      {4, "SxInitAlgorithm...create gEnrolledTemplate[2] FAIL!"},
      {6, "SxInitAlgorithm...create gEnrolledTemplate[4] FAIL!"},
      {7, "SxInitAlgorithm...create gZarvoMatchPriority FAIL!"},
      {8, nullptr},
      {9, nullptr},
      {10, nullptr},
  };
  for (const failure& f : cases) {
    SCOPED_TRACE(f.nth);
    primkit::lib_log_capture cap(1);
    trusty::host::heap_fail_nth(f.nth);
    EXPECT_EQ(SxInitAlgorithm(), -1);
    // Switches the injected failure off before the checks and the next case.
    trusty::host::heap_fail_nth(0);
    EXPECT_TRUE(nothing_allocated());
    int errors = 0;
    for (const auto& r : cap.records()) {
      primkit::error_form e;
      // The allocator's own record of the refusal is not counted here.
      if (!primkit::parse_error_record(r.text, &e) || e.func == "SxSafeAlloc") continue;
      ++errors;
      EXPECT_EQ(r.level, 5u);
      EXPECT_EQ(r.tag, "zarvotech-lib");
      EXPECT_EQ(e.func, "SxInitAlgorithm");
      EXPECT_EQ(e.source, "../src/SxAlg");
      if (f.text != nullptr) {
        EXPECT_EQ(e.message, f.text);
      }
    }
    // For allocations 8 to 10 creation writes no error record of its own, so the -1 is its only
    // sign of failure.
    EXPECT_EQ(errors, f.text != nullptr ? 1 : 0);
  }
}

// Release must return 0 with no state at all and again right after a release, so callers need not
// track whether creation took place.
TEST_F(AlgStateTest, ReleaseWithoutCreationAndTwice) {
  primkit::heap_watch w;
  EXPECT_EQ(SxReleaseAlgorithm(), 0);
  EXPECT_TRUE(nothing_allocated());
  ASSERT_EQ(SxInitAlgorithm(), 0);
  EXPECT_EQ(SxReleaseAlgorithm(), 0);
  EXPECT_EQ(SxReleaseAlgorithm(), 0);
  EXPECT_TRUE(nothing_allocated());
  EXPECT_EQ(w.new_blocks(), 0);
}

// Feature arrays go into the first and last fingers, buffer slots 0 and 15, and negative slot 63,
// so a loop that stops one short leaks. The flags are set on other slots (slotUsed[3], valid[5]),
// so release must go by the pointers and not by the flags.
TEST_F(AlgStateTest, ReleaseFreesEveryFeatureArray) {
  primkit::heap_watch w;
  ASSERT_EQ(SxInitAlgorithm(), 0);
  algtest::fill_finger(0, {{3, 2}, {1, 1}});
  algtest::fill_finger(4, {{5, 0}});
  algtest::fill_template(&gZarvoTempupdateInfor->updateVerifyTemplate, 2, 2, 7);
  algtest::fill_template(&gTemplateBuffInfor->bufTemplates[0], 1, 0, 8);
  algtest::fill_template(&gTemplateBuffInfor->bufTemplates[15], 1, 1, 9);
  algtest::fill_template(&gTemplateBuffInfor->currentTemplate, 2, 0, 10);
  algtest::fill_template(&gZarvoNegativeTempalteBufInfor->zarvoTemplateBuffArray[63], 0, 3, 11);
  gTemplateBuffInfor->slotFingerId[3] = 2;
  gTemplateBuffInfor->slotUsed[3] = 1;
  gZarvoNegativeTempalteBufInfor->valid[5] = 1;
  // Results, the priority flag and the counters survive a release.
  gVerifyScores = 17;
  gVerifyFingerId = 3;
  gMatchPriorityInitFlag = 1;
  gAutoMatchLevelInfor.continueFailMatchNum = 4;
  EXPECT_EQ(SxReleaseAlgorithm(), 0);
  EXPECT_TRUE(nothing_allocated());
  // Null pointers alone would also result from dropping the blocks unfreed; the heap count shows
  // that they were really given back.
  EXPECT_EQ(w.new_blocks(), 0);
  EXPECT_EQ(gVerifyScores, 17);
  EXPECT_EQ(gVerifyFingerId, 3);
  EXPECT_EQ(gMatchPriorityInitFlag, 1);
  EXPECT_EQ(gAutoMatchLevelInfor.continueFailMatchNum, 4);
}

// A second creation must release the first state itself. Overwriting the pointers instead would
// leave the old blocks and the feature array on the heap, and the count would grow rather than
// fall by one.
TEST_F(AlgStateTest, CreateAfterCreateDropsTheEarlierState) {
  primkit::heap_watch w;
  ASSERT_EQ(SxInitAlgorithm(), 0);
  algtest::fill_finger(1, {{4, 4}});
  const long first = w.new_blocks();
  ASSERT_EQ(SxInitAlgorithm(), 0);
  EXPECT_EQ(gEnrolledTemplate[1]->currentSubtemplatesNum, 0);
  EXPECT_EQ(w.new_blocks(), first - 1);  // the feature array is gone, the blocks are new
  SxReleaseAlgorithm();
  EXPECT_EQ(w.new_blocks(), 0);
}

// Reset clears valid, hit and position but keeps the stored templates, whose arrays still belong
// to the buffer until release. Before creation the buffer pointer is null, and reset must leave it
// so.
TEST_F(AlgStateTest, ResetNegativeBufferClearsOnlyItsBookkeeping) {
  SxResetNegativeTemplateBuf();  // no state: nothing to do
  EXPECT_EQ(gZarvoNegativeTempalteBufInfor, nullptr);

  ASSERT_EQ(SxInitAlgorithm(), 0);
  ST_NegativeTemplateBufInfor* n = gZarvoNegativeTempalteBufInfor;
  algtest::fill_template(&n->zarvoTemplateBuffArray[2], 2, 1, 5);
  ST_Feature* kept = n->zarvoTemplateBuffArray[2].pTemplateFeature;
  for (int i = 0; i < 64; ++i) {
    n->valid[i] = 1;
    // Different values per slot; slot 0 gets 0, so its hit check cannot fail, but the other 63
    // can.
    n->hit[i] = static_cast<uint8_t>(i);
  }
  n->position = 33;
  SxResetNegativeTemplateBuf();
  for (int i = 0; i < 64; ++i) {
    EXPECT_EQ(n->valid[i], 0);
    EXPECT_EQ(n->hit[i], 0);
  }
  EXPECT_EQ(n->position, 0);
  // The same pointer and an unchanged feature count show that the array was neither freed nor
  // replaced.
  EXPECT_EQ(n->zarvoTemplateBuffArray[2].pTemplateFeature, kept);
  EXPECT_EQ(n->zarvoTemplateBuffArray[2].nFeatureNum[0], 2);
}

TEST_F(AlgStateTest, ReleaseFreesTheNetworksOfTheConfiguredSelection) {
  // Release runs with every classifier selection, built or not, without harm.
  for (uint8_t type : {0, 1, 2}) {
    for (uint8_t ver : {0, 1}) {
      // Types 8 and 10 select different net variants (SxNetBFlag 0 and 1), and 9 shares the
      // variant of 10. With three detect types and two versions that makes 18 rounds, each a full
      // create and release under one unchanged selection.
      for (uint32_t sensor : {8u, 9u, 10u}) {
        gSensorInfor.trueFalseFingerDetect = type;
        gSensorInfor.nonFingerDetectVer = ver;
        SxSensorTypeSet(sensor);
        ASSERT_EQ(SxInitAlgorithm(), 0);
        EXPECT_EQ(SxReleaseAlgorithm(), 0);
      }
    }
  }
}

}  // namespace
