// The shipped weight files: the trained tables are compiled in (nets A and B
// with both sets, the texture classifier's seven sets; C and D stay without
// one), they build, and the library's forward passes reproduce PyTorch on
// held-out samples of the training data (tests/nn/fixtures/trained.txt,
// written by tools/train/train.py with the scores of a double-precision
// pass over the same tables).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "SxNetModels.h"
#include "SxNonFingerMlp.h"
#include "nn_kit.h"

namespace {

// One held-out input map with values in 0..1 and the two raw scores, before any softmax, that the
// last layer has to reproduce.
struct held_out_map {
  std::string net;  // A, B0, B1
  int rows = 0, cols = 0;
  std::vector<float> map;
  double score[2] = {0, 0};
};

// One held-out feature vector as stored, not yet standardized. The rate is the first output's
// share of both outputs, and set counts from 1.
struct held_out_features {
  int set = 0;
  float f[SX_MLP_INPUTS] = {};
  double rate = 0;
};

// Appends each "map" and "features" line to its list and skips lines that start with another word.
// A missing file, a line that fails to parse or an empty list returns false, so the test cannot
// pass on no samples.
bool load_trained(std::vector<held_out_map>* maps, std::vector<held_out_features>* feats) {
  std::ifstream in(nnkit::fixture_path("trained.txt"));
  if (!in) return false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream s(line);
    std::string word;
    s >> word;
    if (word == "map") {
      held_out_map m;
      std::string hex;
      s >> m.net >> m.rows >> m.cols >> hex >> m.score[0] >> m.score[1];
      // Two hex digits per value: a 2 x 3 map needs exactly 12. This also keeps the substr pairs
      // below whole.
      if (s.fail() || hex.size() != static_cast<size_t>(2 * m.rows * m.cols)) return false;
      for (size_t i = 0; i < hex.size(); i += 2)
        m.map.push_back(static_cast<float>(std::stoi(hex.substr(i, 2), nullptr, 16)) / 255.0f);
      maps->push_back(m);
    } else if (word == "features") {
      held_out_features h;
      std::string set;
      s >> set;
      // Skips the three-letter prefix, so "MLP4" gives 4. Without digits atoi gives 0, which the
      // test's range check refuses.
      h.set = std::atoi(set.c_str() + 3);  // "MLPk"
      for (float& v : h.f) s >> v;
      s >> h.rate;
      if (s.fail()) return false;
      feats->push_back(h);
    }
  }
  return !maps->empty() && !feats->empty();
}

class TrainedTables : public nnkit::nn_test {};

TEST_F(TrainedTables, ShippedTablesAreCompiledInAndBuild) {
  EXPECT_NE(gNonFingerNetAWeights, nullptr);
  EXPECT_NE(gNonFingerNetBWeights0, nullptr);
  EXPECT_NE(gNonFingerNetBWeights1, nullptr);
  // Two names for one table would pass the null checks above, so the sets must also differ in
  // address.
  EXPECT_NE(gNonFingerNetBWeights0, gNonFingerNetBWeights1);
  // No spoof data exists to train the fake-finger and true/false nets.
  EXPECT_EQ(gFakeFingerNetWeights, nullptr);
  EXPECT_EQ(gTrueFalseFingerNetWeights, nullptr);
  for (int k = 1; k <= SX_MLP_SETS; ++k) EXPECT_NE(SxNonFingerMlpWeightSet(k), nullptr) << "set " << k;
  EXPECT_EQ(SxNonFingerNetABuild(), 0);
  EXPECT_EQ(SxNonFingerNetBBuild(0), 0);
  // Builds over the net still built from set 0, with no free between; the forward-pass test
  // switches sets the same way.
  EXPECT_EQ(SxNonFingerNetBBuild(1), 0);
  EXPECT_EQ(SxFakeFingerNetBuild(), SX_NET_ERR_UNAVAILABLE);
  EXPECT_EQ(SxTrueFalseFingerNetBuild(), SX_NET_ERR_UNAVAILABLE);
  SxNonFingerNetAFree();
  SxNonFingerNetBFree();
}

TEST_F(TrainedTables, ForwardPassesReproducePyTorchOnHeldOutSamples) {
  std::vector<held_out_map> maps;
  std::vector<held_out_features> feats;
  ASSERT_TRUE(load_trained(&maps, &feats)) << "tests/nn/fixtures/trained.txt";
  int seen[3] = {0, 0, 0};
  for (size_t i = 0; i < maps.size(); ++i) {
    const held_out_map& m = maps[i];
    SCOPED_TRACE(m.net + " map " + std::to_string(i));
    const float* out = nullptr;
    if (m.net == "A") {
      // Built anew for each map, because B0 and B1 samples share the one global net B and differ
      // only in its table.
      ASSERT_EQ(SxNonFingerNetABuild(), 0);
      ASSERT_EQ(SxNonFingerNetARun(m.map.data(), m.rows, m.cols), 0);
      out = gNonFingerNetA.mlp.fc3.out;
      ++seen[0];
    } else {
      // Any other name stops the test here instead of being run as B1.
      ASSERT_TRUE(m.net == "B0" || m.net == "B1");
      ASSERT_EQ(SxNonFingerNetBBuild(m.net == "B0" ? 0 : 1), 0);
      ASSERT_EQ(SxNonFingerNetBRun(m.map.data(), m.rows, m.cols), 0);
      out = gNonFingerNetB.mlp.fc3.out;
      ++seen[m.net == "B0" ? 1 : 2];
    }
    // The tolerance grows with the larger score but never drops below 1e-4: scores 25 and -3 allow
    // 0.0025.
    const double scale = std::max({std::fabs(m.score[0]), std::fabs(m.score[1]), 1.0});
    EXPECT_NEAR(out[0], m.score[0], 1e-4 * scale);
    EXPECT_NEAR(out[1], m.score[1], 1e-4 * scale);
    // The verdict is PyTorch's too.
    EXPECT_EQ(out[1] > out[0], m.score[1] > m.score[0]);
  }
  SxNonFingerNetAFree();
  SxNonFingerNetBFree();
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(seen[2], 0);

  // The texture classifier, unit by unit as its prediction runs it, on the
  // set the configuration selects.
  struct selection {
    uint16_t type, module;
    uint8_t level;
  };
  // Entry k holds the type, module and level that must select set k, so {8, 1, 1} stands for set
  // 4. Entry 0 is filler, as sets count from 1.
  const selection select[SX_MLP_SETS + 1] = {{}, {8, 0, 0}, {8, 0, 1}, {8, 1, 0}, {8, 1, 1}, {8, 2, 0}, {9, 0, 0},
                                             {11, 0, 0}};
  std::vector<bool> sets(SX_MLP_SETS + 1, false);
  for (const held_out_features& h : feats) {
    SCOPED_TRACE("MLP set " + std::to_string(h.set));
    ASSERT_GE(h.set, 1);
    ASSERT_LE(h.set, SX_MLP_SETS);
    SxQualitySensorTypeSet(select[h.set].type);
    SxQualityModuleTypeSet(select[h.set].module);
    SxNoneFingerLevelSet(select[h.set].level, 0.7f);
    // SxMlpNeuron takes no table argument, so the settings must already select the sample's set
    // before any unit runs.
    ASSERT_EQ(SxNonFingerMlpSelectSet(), h.set);
    const float* w = SxNonFingerMlpWeightSet(h.set);
    ASSERT_NE(w, nullptr);
    float f[SX_MLP_INPUTS], h1[SX_MLP_HIDDEN], h2[SX_MLP_HIDDEN], e[SX_MLP_OUTPUTS];
    // Standardizes with the mean and deviation stored in the same set: 10 with mean 2 and
    // deviation 4 becomes 2.
    for (int i = 0; i < SX_MLP_INPUTS; ++i) f[i] = (h.f[i] - w[SX_MLP_MEAN + i]) / w[SX_MLP_STD + i];
    // The last argument is the layer; each layer is finished before the next reads it.
    for (int u = 0; u < SX_MLP_HIDDEN; ++u) h1[u] = SxMlpNeuron(f, SX_MLP_INPUTS, u, 0);
    for (int u = 0; u < SX_MLP_HIDDEN; ++u) h2[u] = SxMlpNeuron(h1, SX_MLP_HIDDEN, u, 1);
    for (int c = 0; c < SX_MLP_OUTPUTS; ++c) e[c] = SxMlpNeuron(h2, SX_MLP_HIDDEN, c, 2);
    // The outputs are normalized here by their sum: 3 and 1 give 0.75.
    EXPECT_NEAR(e[0] / (e[0] + e[1]), h.rate, 1e-4);
    sets[h.set] = true;
  }
  for (int k = 1; k <= SX_MLP_SETS; ++k) EXPECT_TRUE(sets[k]) << "no held-out vector of set " << k;
  // These settings are global and outlive the test, so they are put back to zero for whatever runs
  // next.
  SxQualitySensorTypeSet(0);
  SxQualityModuleTypeSet(0);
  SxNoneFingerLevelSet(0, 0.7f);
}

}  // namespace
