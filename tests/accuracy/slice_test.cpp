// The accuracy benchmark's protocol in this process on two real fingers:
// every enrollment and identification on a fresh library, so one seed gives
// the same records and figures run to run.
#include <gtest/gtest.h>

#include "accuracy/slice_kit.h"

namespace {

TEST(AccuracySlice, OneSeedGivesTheSameFiguresRunToRun) {
  std::string missing;
  const std::string folder = slicekit::prints_folder("uareu", &missing);
  if (folder.empty()) GTEST_SKIP() << missing;
  const std::vector<accuracy::print> prints = slicekit::load(folder);
  accuracy::protocol p;
  p.chip = {0x4132, 64, 80, 2, -1};
  p.enroll_crops = 2;
  p.enroll_offers = 4;
  p.probe_crops = 1;
  p.seed = 1;
  p.five = false;
  const slicekit::run_result a = slicekit::run(prints, p, 2), b = slicekit::run(prints, p, 2);
  ASSERT_EQ(a.enrolled.size(), 2u);
  for (size_t f = 0; f < a.enrolled.size(); ++f) {
    EXPECT_EQ(a.enrolled[f].enrolled, 2);
    EXPECT_EQ(a.enrolled[f].record, b.enrolled[f].record) << "the stored finger, byte for byte";
  }
  // Scores, then the decisions at the chip's level: two fingers, two probes.
  ASSERT_EQ(a.attempts.size(), 2u * 2u * 2u);
  ASSERT_EQ(a.attempts.size(), b.attempts.size());
  for (size_t i = 0; i < a.attempts.size(); ++i) {
    SCOPED_TRACE(i);
    const accuracy::attempt &x = a.attempts[i], &y = b.attempts[i];
    EXPECT_EQ(x.kind, y.kind);
    EXPECT_EQ(x.level, y.level);
    EXPECT_EQ(x.probe, y.probe);
    EXPECT_EQ(x.score, y.score);
    EXPECT_EQ(x.result, y.result);
    EXPECT_EQ(x.slot, y.slot);
  }
  EXPECT_EQ(a.figures.genuine, b.figures.genuine);
  EXPECT_EQ(a.figures.impostor, b.figures.impostor);
  ASSERT_EQ(a.figures.decisions.size(), 1u);
  EXPECT_EQ(a.figures.decisions[0].frr.count, b.figures.decisions[0].frr.count);
  EXPECT_EQ(a.figures.decisions[0].far.count, b.figures.decisions[0].far.count);
  EXPECT_EQ(a.figures.eer.eer, b.figures.eer.eer);
}

}  // namespace
