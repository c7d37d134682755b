// Golden figures of the matcher on real crops: the templates of twelve fixed
// 64 x 80 crops of the shared prints (the accuracy benchmark's protocol,
// seed 1) on the library as the application configures it for 0x4132;
// every ordered pair's two-template match: its score, the transform, the
// current point set and the diagnosis record; and one finger enrolled from
// four of them and identified with five. Host and target must give the same
// bits, and so must any faster code: a figure that moves means a result
// moved.
//
// Re-blessing (only when a change of results is understood and wanted): run
//     ZARVO_GOLDEN_PRINT=1 build/host-debug/tests/accuracy/test_accuracy --gtest_filter='AccuracyGolden.*'
// copy the printed rows over the tables below, run the arm-release tests
// too (both must pass with the same tables), and say in the commit message
// why the results changed.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SxAlg/alg_state.h"
#include "SxAlg/match_internal.h"
#include "accuracy/slice_kit.h"

namespace {

struct fnv {
  uint64_t h = 0xcbf29ce484222325ull;
  void bytes(const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    for (size_t i = 0; i < n; ++i) h = (h ^ b[i]) * 0x100000001b3ull;
  }
  template <class T>
  void value(T v) {
    bytes(&v, sizeof v);
  }
};

// The crops: (finger, impression, crop number) of the first four fingers.
struct crop_id {
  int finger, impression, k;
};
// Chosen so that many pairs of one finger overlap, with scores from a few
// points (where the binary-image stage decides) to many.
constexpr crop_id kCrops[] = {{0, 1, 0}, {0, 1, 1}, {0, 2, 1}, {0, 3, 2}, {1, 1, 2}, {1, 2, 0},
                              {1, 2, 1}, {1, 3, 0}, {2, 1, 0}, {2, 3, 0}, {3, 1, 1}, {3, 3, 0}};
constexpr int kN = static_cast<int>(sizeof kCrops / sizeof kCrops[0]);

// Per crop: the hash of its serialised template.
constexpr uint64_t kTemplateHash[kN] = {
    0xe20b7ae04ddf00bbull, 0xfa7ef4b3a09eeeb5ull, 0x3f77c985dc1b383eull, 0x7ea8a642c6ba94b3ull,
    0xb624fc95af3a835dull, 0x0061086644b08150ull, 0xe84ba122796dc939ull, 0xd87df4d412222c46ull,
    0xb59a31413fdf527aull, 0xe7c3b01249325db6ull, 0xdfe34d1f99880108ull, 0xdab36c37381c3232ull,
};
// Per ordered pair (sample i, template j): the score.
constexpr uint16_t kScores[kN][kN] = {
    {160, 36, 7, 21, 0, 0, 0, 0, 0, 0, 0, 0},
    {35, 160, 0, 24, 0, 0, 0, 0, 0, 0, 0, 0},
    {7, 0, 160, 0, 0, 0, 0, 0, 0, 0, 0, 0},
    {19, 22, 0, 155, 0, 0, 0, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 160, 5, 18, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 160, 27, 6, 0, 0, 0, 0},
    {0, 0, 0, 0, 5, 27, 160, 0, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 5, 0, 160, 0, 0, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 158, 7, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 4, 160, 0, 0},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 160, 19},
    {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 18, 160},
};
// Over all pairs: transform, consensus, point set and diagnosis record of each.
constexpr uint64_t kPairHash = 0xf55130304cf112f2ull;
// The first finger enrolled from its four crops: the stored finger record;
// then the crops of the second finger and the first finger's own second
// crop identified against it: result, slot and the diagnosis record.
constexpr uint64_t kEnrollHash = 0x984873d491063ef8ull;
constexpr uint64_t kIdentifyHash = 0x68c5a81186022918ull;

TEST(AccuracyGolden, TemplatesAndMatchesOfRealCrops) {
  std::string missing;
  const std::string folder = slicekit::prints_folder("uareu", &missing);
  if (folder.empty()) GTEST_SKIP() << missing;
  const std::vector<accuracy::print> prints = slicekit::load(folder);
  ASSERT_EQ(accuracy::setup_library({0x4132, 64, 80, 8, -1}), 0);
  std::vector<ST_ZarvoTemplate*> t(kN, nullptr);
  std::vector<std::vector<uint8_t>> crops;
  std::vector<uint8_t> data(2792 + 44 * 510);
  uint64_t template_hash[kN] = {};
  for (int i = 0; i < kN; ++i) {
    const crop_id& c = kCrops[i];
    const accuracy::print* p = nullptr;
    int finger = -1;
    for (size_t k = 0; k < prints.size(); ++k) {
      if (k == 0 || prints[k].finger != prints[k - 1].finger) ++finger;
      if (finger == c.finger && prints[k].impression == c.impression) p = &prints[k];
    }
    ASSERT_NE(p, nullptr) << i;
    crops.push_back(
        accuracy::crop(*p, accuracy::find_foreground(*p), 64, 80, 20, accuracy::crop_seed(1, p->finger, c.impression, c.k)));
    t[static_cast<size_t>(i)] = SxCreateZarvoTemplate();
    ASSERT_EQ(accuracy::probe_template(crops.back(), t[static_cast<size_t>(i)]), 0) << i;
    uint32_t size = 0;
    ASSERT_EQ(SxZarvoTemplateToData(t[static_cast<size_t>(i)], &size, data.data()), 0);
    fnv h;
    h.bytes(data.data(), size);
    template_hash[i] = h.h;
  }

  uint16_t scores[kN][kN] = {};
  fnv pairs;
  g_libState = 2;
  for (int i = 0; i < kN; ++i)
    for (int j = 0; j < kN; ++j) {
      gZarvoMachInfo = ST_MatchDebugInfo{};
      gMatchPointBuf->curPointNum = 0;
      gReverseMatchFlag = 0;
      ST_HMatrix h{};
      scores[i][j] = SxVerifyTwoTemplate(t[static_cast<size_t>(i)], t[static_cast<size_t>(j)], &h, 1);
      pairs.value(scores[i][j]);
      pairs.bytes(&h, sizeof h);
      pairs.value(gMaxMatchNum);
      const ST_MatchPointBuf& b = *gMatchPointBuf;
      pairs.value(b.curPointNum);
      pairs.bytes(b.curMappedPts, sizeof b.curMappedPts);
      pairs.bytes(b.curSamplePts, sizeof b.curSamplePts);
      pairs.value(b.curRatio);
      uint8_t record[SX_MATCH_DEBUG_INFO_SIZE];
      ASSERT_EQ(SxGetMatchDebugInfo(record), 0);
      pairs.bytes(record, sizeof record);
    }
  g_libState = 0;
  for (ST_ZarvoTemplate* p : t) SxReleaseZarvoTemplate(p);
  accuracy::release_library();

  // The enrollment and the identification flows on the same crops.
  ASSERT_EQ(accuracy::setup_library({0x4132, 64, 80, 4, -1}), 0);
  accuracy::enroll_outcome e;
  ASSERT_EQ(accuracy::enroll_finger(0, {crops[0], crops[1], crops[2], crops[3]}, 4, &e), 0);
  EXPECT_EQ(e.enrolled, 4);
  fnv enrolled;
  enrolled.bytes(e.record.data(), e.record.size());
  fnv identified;
  for (int i : {1, 4, 5, 6, 7}) {
    const accuracy::identify_outcome o = accuracy::identify(crops[static_cast<size_t>(i)]);
    identified.value(o.result);
    identified.value(o.slot);
    uint8_t record[SX_MATCH_DEBUG_INFO_SIZE];
    ASSERT_EQ(SxGetMatchDebugInfo(record), 0);
    identified.bytes(record, sizeof record);
  }
  accuracy::release_library();

  if (std::getenv("ZARVO_GOLDEN_PRINT") != nullptr) {
    std::printf("constexpr uint64_t kTemplateHash[kN] = {\n   ");
    for (int i = 0; i < kN; ++i) std::printf(" 0x%016" PRIx64 "ull,", template_hash[i]);
    std::printf("\n};\nconstexpr uint16_t kScores[kN][kN] = {\n");
    for (int i = 0; i < kN; ++i) {
      std::printf("    {");
      for (int j = 0; j < kN; ++j) std::printf("%s%u", j ? ", " : "", scores[i][j]);
      std::printf("},\n");
    }
    std::printf("};\nconstexpr uint64_t kPairHash = 0x%016" PRIx64 "ull;\n", pairs.h);
    std::printf("constexpr uint64_t kEnrollHash = 0x%016" PRIx64 "ull;\n", enrolled.h);
    std::printf("constexpr uint64_t kIdentifyHash = 0x%016" PRIx64 "ull;\n", identified.h);
  }
  for (int i = 0; i < kN; ++i) {
    EXPECT_EQ(template_hash[i], kTemplateHash[i]) << "template of crop " << i;
    for (int j = 0; j < kN; ++j) EXPECT_EQ(scores[i][j], kScores[i][j]) << "sample " << i << ", template " << j;
  }
  EXPECT_EQ(pairs.h, kPairHash);
  EXPECT_EQ(enrolled.h, kEnrollHash);
  EXPECT_EQ(identified.h, kIdentifyHash);
}

}  // namespace
