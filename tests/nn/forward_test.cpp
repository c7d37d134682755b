// The four networks against PyTorch: each fixture's seeded table in our
// layout and seeded input maps, compared with double-precision reference
// scores (tests/nn/make_fixtures.py) within 1e-4 of the scores' magnitude.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "SxNetModels.h"
#include "nn_kit.h"

namespace {

using nnkit::make_map;
using nnkit::net_fixture;

// Each test loads a fixture's weight table, builds one of the global networks from it and runs
// that network on generated maps. A run returns only a status, so the two scores are read
// afterwards from the network's own last layer, `mlp.fc3.out`. Build therefore has to come before
// run, and scores must be read or copied before the next run. Two of the tests need no reference
// scores: they check a relation between layers and that the output stays finite.
constexpr double kRelTol = 1e-4;

// The tolerance follows the larger of the two scores, so a score near zero is not held to its own
// tiny size: for references 8 and 0.01, both may be off by 8e-4. A null `out` ends only this
// helper, and the calling test goes on.
void expect_scores(const float* out, const nnkit::net_case& c, const std::string& what) {
  SCOPED_TRACE(what);
  ASSERT_NE(out, nullptr);
  const double scale = std::max(std::fabs(c.score[0]), std::fabs(c.score[1]));
  for (int k = 0; k < 2; ++k) EXPECT_NEAR(out[k], c.score[k], kRelTol * scale) << "score " << k;
}

// One row of the table that lets a single loop drive three networks. `net` must be the global that
// `run` fills, or the scores read would belong to another network.
struct single_net {
  const char* file;
  int (*build)(const float*);
  int (*run)(const float*, int, int);
  SxNetSingleInputNet* net;
  int rows, cols;
};

class ForwardTest : public nnkit::nn_test {};

TEST_F(ForwardTest, SingleInputNetsMatchPyTorch) {
  const single_net nets[] = {
      {"net_a.txt", SxNonFingerNetABuildWith, SxNonFingerNetARun, &gNonFingerNetA, SX_NET_A_ROWS, SX_NET_A_COLS},
      {"net_b.txt", SxNonFingerNetBBuildWith, SxNonFingerNetBRun, &gNonFingerNetB, SX_NET_B_ROWS, SX_NET_B_COLS},
      {"net_c.txt", SxFakeFingerNetBuildWith, SxFakeFingerNetRun, &gFakeFingerNet, SX_NET_C_ROWS, SX_NET_C_COLS},
  };
  for (const auto& n : nets) {
    SCOPED_TRACE(n.file);
    net_fixture f;
    ASSERT_TRUE(nnkit::load_fixture(n.file, &f));
    ASSERT_EQ(n.build(f.table.data()), 0);
    for (size_t i = 0; i < f.cases.size(); ++i) {
      const auto map = make_map(f.cases[i].maps[0], n.rows, n.cols);
      ASSERT_EQ(n.run(map.data(), n.rows, n.cols), 0);
      expect_scores(n.net->mlp.fc3.out, f.cases[i], "case " + std::to_string(i));
      // A second run of the same map gives the same scores: nothing carries over.
      const float first[2] = {n.net->mlp.fc3.out[0], n.net->mlp.fc3.out[1]};
      ASSERT_EQ(n.run(map.data(), n.rows, n.cols), 0);
      EXPECT_EQ(n.net->mlp.fc3.out[0], first[0]);
      EXPECT_EQ(n.net->mlp.fc3.out[1], first[1]);
    }
  }
}

TEST_F(ForwardTest, PairNetMatchesPyTorch) {
  net_fixture f;
  ASSERT_TRUE(nnkit::load_fixture("net_d.txt", &f));
  ASSERT_EQ(SxTrueFalseFingerNetBuildWith(f.table.data()), 0);
  for (size_t i = 0; i < f.cases.size(); ++i) {
    // Stops the test before `maps[1]` is indexed in a fixture case that lacks a second map.
    ASSERT_EQ(f.cases[i].maps.size(), 2u);
    const auto m1 = make_map(f.cases[i].maps[0], SX_NET_D_ROWS, SX_NET_D_COLS);
    const auto m2 = make_map(f.cases[i].maps[1], SX_NET_D_ROWS, SX_NET_D_COLS);
    ASSERT_EQ(SxTrueFalseFingerNetRun(m1.data(), m2.data(), SX_NET_D_ROWS, SX_NET_D_COLS), 0);
    expect_scores(gTrueFalseFingerNet.mlp.fc3.out, f.cases[i], "case " + std::to_string(i));
  }
}

TEST_F(ForwardTest, PairNetOnOneMapSquaresItsFeatures) {
  net_fixture f;
  ASSERT_TRUE(nnkit::load_fixture("net_d.txt", &f));
  ASSERT_EQ(SxTrueFalseFingerNetBuildWith(f.table.data()), 0);
  const auto m = make_map({77, 0.1, 0.9}, SX_NET_D_ROWS, SX_NET_D_COLS);
  ASSERT_EQ(SxTrueFalseFingerNetRun(m.data(), m.data(), SX_NET_D_ROWS, SX_NET_D_COLS), 0);
  // Both branches saw the same map: the product step squared its features.
  int nonzero = 0;
  for (int i = 0; i < 800; ++i) {
    const float f2 = gTrueFalseFingerNet.copy2.out[i];
    // `copy2` still holds the plain features while `copy` holds the product. Exact equality is
    // expected because each value comes from a single float multiplication.
    EXPECT_EQ(gTrueFalseFingerNet.copy.out[i], f2 * f2) << i;
    nonzero += f2 != 0.0f;
  }
  // All-zero features would pass the loop above, since 0 equals 0 * 0, so more than half of the
  // 800 must be non-zero.
  EXPECT_GT(nonzero, 400);
}

TEST_F(ForwardTest, ConstantInputGivesFiniteScores) {
  net_fixture f;
  ASSERT_TRUE(nnkit::load_fixture("net_a.txt", &f));
  ASSERT_EQ(SxNonFingerNetABuildWith(f.table.data()), 0);
  for (float level : {0.0f, 0.5f, 1.0f}) {
    const std::vector<float> map(40 * 40, level);
    ASSERT_EQ(SxNonFingerNetARun(map.data(), 40, 40), 0);
    // NaN and infinity both fail here.
    EXPECT_TRUE(std::isfinite(gNonFingerNetA.mlp.fc3.out[0]) && std::isfinite(gNonFingerNetA.mlp.fc3.out[1])) << level;
  }
}

}  // namespace
