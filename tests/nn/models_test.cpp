// The four models: the table layout with a sentinel table t[i] = i, the
// buffers each build owns, builds failing at every allocation, nets without
// a trained table, net B's weight sets and the refusals of a run.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "SxNetModels.h"
#include "nn_kit.h"

namespace {

using nnkit::offset_of;
using nnkit::sentinel_table;
using primkit::heap_watch;

// Every table pointer of a model in build order, BN arrays in the order
// the table stores them.
struct pointer_walk {
  // True for net B, whose table stores scale, mean, beta; the other nets store mean, beta, scale.
  // A wrong value makes the offsets fall somewhere in the walk.
  bool scaleFirst;
  // Pointers into the caller's table, not copies, so the table must outlive the walk.
  std::vector<const float*> p;
  void bn(const SxNetBnLayer& b) {
    if (scaleFirst) {
      p.insert(p.end(), {b.scale, b.mean, b.beta});
    } else {
      p.insert(p.end(), {b.mean, b.beta, b.scale});
    }
  }
  // A pointwise convolution with its batch norm, then a depthwise one with its own. Only weights
  // are collected for the convolutions.
  void ghost(const SxNetGhost& g) {
    p.push_back(g.pw.W);
    bn(g.pwBn);
    p.push_back(g.dw.W);
    bn(g.dwBn);
  }
  void trunk(const SxNetBlock* blocks) {
    for (int i = 0; i < 3; ++i) {
      ghost(blocks[i].expand);
      // The first block is walked without a downsampling convolution. In net A this goes with its
      // smaller share of the table: 234 - 96 = 138 floats against 186 for each later block.
      if (i > 0) {
        p.push_back(blocks[i].down.W);
        bn(blocks[i].downBn);
      }
      p.insert(p.end(), {blocks[i].se.fc1.W, blocks[i].se.fc2.W});
      ghost(blocks[i].project);
    }
  }
  void mlp(const SxNetFcStack& m) {
    p.insert(p.end(), {m.fc1.W, m.fc1.bias});
    bn(m.bn1);
    p.insert(p.end(), {m.fc2.W, m.fc2.bias});
    bn(m.bn2);
    p.insert(p.end(), {m.fc3.W, m.fc3.bias});
  }
  // Net A has one stem convolution and the others two, both ahead of the single batch norm.
  // Walking conv2 for net A would add a null pointer and fail the order check.
  void stem(const SxNetStem& s, bool two) {
    p.push_back(s.conv.W);
    if (two) p.push_back(s.conv2.W);
    bn(s.bn);
  }
};

// Checks the walk starts at 0 and rises strictly: the table is consumed in
// build order, each record past the one before.
void expect_build_order(const pointer_walk& w, const std::vector<float>& t) {
  // Guards the access to w.p[0] below. The ASSERT macros return from this helper only, so the
  // calling test carries on after a failure.
  ASSERT_FALSE(w.p.empty());
  EXPECT_EQ(offset_of(w.p[0], t), 0);
  for (size_t i = 1; i < w.p.size(); ++i) {
    // Checked before the offsets are compared, so a layer that was never given its weights is
    // reported as such. The strict comparison after it also catches two layers sharing one record.
    ASSERT_NE(w.p[i], nullptr) << "pointer " << i;
    EXPECT_GT(offset_of(w.p[i], t), offset_of(w.p[i - 1], t)) << "pointer " << i;
  }
}

class ModelsTest : public nnkit::nn_test {};

TEST_F(ModelsTest, SentinelTableLayoutOfTheSingleInputNets) {
  struct row {
    const char* name;
    int (*build)(const float*);
    SxNetSingleInputNet* net;
    int floats;
    bool two, scaleFirst;
    long shift;           // of blocks and head against net A
    long stem2, bnFirst;  // second stem convolution, first stem BN array
  };
  // The shift follows from the stem: its batch norm has 3 arrays of 8 floats, so the blocks begin
  // 24 past bnFirst. That is 72 + 24 = 96 for net A, 92 + 24 = 116 for B and 156 + 24 = 180 for C,
  // or shifts of 0, 20 and 84.
  const row rows[] = {
      {"A", SxNonFingerNetABuildWith, &gNonFingerNetA, SX_NET_A_FLOATS, false, false, 0, -1, 72},
      {"B", SxNonFingerNetBBuildWith, &gNonFingerNetB, SX_NET_B_FLOATS, true, true, 20, 60, 92},
      {"C", SxFakeFingerNetBuildWith, &gFakeFingerNet, SX_NET_C_FLOATS, true, false, 84, 60, 156},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const auto t = sentinel_table(r.floats);
    ASSERT_EQ(r.build(t.data()), 0);
    const SxNetSingleInputNet& n = *r.net;
    EXPECT_EQ(n.built, 1);
    EXPECT_EQ(offset_of(n.stem.conv.W, t), 0);
    EXPECT_EQ(offset_of(n.stem.conv2.W, t), r.stem2);  // -1: none in net A
    // The first array stored is scale in net B and mean elsewhere, so the check has to pick the
    // matching pointer.
    EXPECT_EQ(offset_of(r.scaleFirst ? n.stem.bn.scale : n.stem.bn.mean, t), r.bnFirst);
    EXPECT_EQ(offset_of(n.blocks[0].expand.pw.W, t), 96 + r.shift);
    EXPECT_EQ(offset_of(n.blocks[1].expand.pw.W, t), 234 + r.shift);
    EXPECT_EQ(offset_of(n.blocks[2].expand.pw.W, t), 420 + r.shift);
    EXPECT_EQ(offset_of(n.mlp.fc1.W, t), 606 + r.shift);
    // The steps follow the layer sizes: 10000 weights, 50 biases, then 3 * 50 = 150 batch norm
    // floats lead from 606 to 10806, where the second layer starts.
    EXPECT_EQ(offset_of(n.mlp.fc1.bias, t), 10606 + r.shift);
    EXPECT_EQ(offset_of(r.scaleFirst ? n.mlp.bn1.scale : n.mlp.bn1.mean, t), 10656 + r.shift);
    EXPECT_EQ(offset_of(n.mlp.fc2.W, t), 10806 + r.shift);
    EXPECT_EQ(offset_of(n.mlp.fc2.bias, t), 11806 + r.shift);
    EXPECT_EQ(offset_of(r.scaleFirst ? n.mlp.bn2.scale : n.mlp.bn2.mean, t), 11826 + r.shift);
    EXPECT_EQ(offset_of(n.mlp.fc3.W, t), 11886 + r.shift);
    EXPECT_EQ(offset_of(n.mlp.fc3.bias, t), 11926 + r.shift);
    // Each table entry equals its own index, so reading the value through the pointer shows that
    // the table ends exactly at the last bias: 11927 for net A.
    EXPECT_EQ(n.mlp.fc3.bias[1], static_cast<float>(r.floats - 1));  // the last float
    // BN order: mean, beta, scale except in net B.
    EXPECT_EQ(offset_of(n.stem.bn.beta, t) - offset_of(n.stem.bn.mean, t), 8);
    // Arrays are 8 floats long. Scale directly before mean gives -8; scale after mean and beta
    // gives 16.
    EXPECT_EQ(offset_of(n.stem.bn.scale, t) - offset_of(n.stem.bn.mean, t), r.scaleFirst ? -8 : 16);
    pointer_walk w{r.scaleFirst, {}};
    w.stem(n.stem, r.two);
    w.trunk(n.blocks);
    w.mlp(n.mlp);
    expect_build_order(w, t);
  }
}

TEST_F(ModelsTest, SentinelTableLayoutOfThePairNet) {
  const auto t = sentinel_table(SX_NET_D_FLOATS);
  ASSERT_EQ(SxTrueFalseFingerNetBuildWith(t.data()), 0);
  const SxTrueFalseFingerNet& n = gTrueFalseFingerNet;
  EXPECT_EQ(offset_of(n.stem.conv.W, t), 0);
  EXPECT_EQ(offset_of(n.stem.conv2.W, t), 36);
  EXPECT_EQ(offset_of(n.stem.bn.mean, t), 324);
  EXPECT_EQ(offset_of(n.blocks[0].expand.pw.W, t), 348);
  EXPECT_EQ(offset_of(n.blocks[1].expand.pw.W, t), 596);
  EXPECT_EQ(offset_of(n.blocks[2].expand.pw.W, t), 940);
  // The first layer's weights start right after the one trunk, although a run takes two maps: the
  // table holds a single stem and trunk. From here 160000 weights and 200 biases lead to the batch
  // norm at 161484.
  EXPECT_EQ(offset_of(n.mlp.fc1.W, t), 1284);
  EXPECT_EQ(offset_of(n.mlp.fc1.bias, t), 161284);
  EXPECT_EQ(offset_of(n.mlp.bn1.mean, t), 161484);
  EXPECT_EQ(offset_of(n.mlp.fc2.W, t), 162084);
  EXPECT_EQ(offset_of(n.mlp.fc2.bias, t), 182084);
  EXPECT_EQ(offset_of(n.mlp.bn2.mean, t), 182184);
  EXPECT_EQ(offset_of(n.mlp.fc3.W, t), 182484);
  EXPECT_EQ(offset_of(n.mlp.fc3.bias, t), 182684);
  // The last of the table's 182686 floats, so nothing is left over after the head.
  EXPECT_EQ(n.mlp.fc3.bias[1], 182685.0f);
  pointer_walk w{false, {}};
  w.stem(n.stem, true);
  w.trunk(n.blocks);
  w.mlp(n.mlp);
  expect_build_order(w, t);
}

struct net_ops {
  const char* name;
  int floats;
  std::function<int(const float*)> build;
  std::function<int()> free;
  // A function and not a value, because the flag has to be read from the global net after each
  // build or free.
  std::function<int32_t()> built;
};

// The order matters: the owned-buffer counts below are matched to these entries by position.
std::vector<net_ops> all_nets() {
  return {
      {"A", SX_NET_A_FLOATS, SxNonFingerNetABuildWith, SxNonFingerNetAFree, [] { return gNonFingerNetA.built; }},
      {"B", SX_NET_B_FLOATS, SxNonFingerNetBBuildWith, SxNonFingerNetBFree, [] { return gNonFingerNetB.built; }},
      {"C", SX_NET_C_FLOATS, SxFakeFingerNetBuildWith, SxFakeFingerNetFree, [] { return gFakeFingerNet.built; }},
      {"D", SX_NET_D_FLOATS, SxTrueFalseFingerNetBuildWith, SxTrueFalseFingerNetFree,
       [] { return gTrueFalseFingerNet.built; }},
  };
}

TEST_F(ModelsTest, OwnedBuffersAndFree) {
  const long owned[] = {22, 23, 23, 24};
  int i = 0;
  for (const auto& n : all_nets()) {
    SCOPED_TRACE(n.name);
    const auto t = sentinel_table(n.floats);
    heap_watch w;
    ASSERT_EQ(n.build(t.data()), 0);
    // Steps to the next count, which is why the second build below looks back with i - 1. An equal
    // count after rebuilding shows that the old buffers were released and not leaked.
    EXPECT_EQ(w.new_blocks(), owned[i++]);
    // Building again drops the earlier buffers first.
    ASSERT_EQ(n.build(t.data()), 0);
    EXPECT_EQ(w.new_blocks(), owned[i - 1]);
    EXPECT_EQ(n.free(), 0);
    EXPECT_EQ(w.new_blocks(), 0);
    EXPECT_EQ(n.built(), 0);
    EXPECT_EQ(n.free(), 0);  // twice is harmless
    EXPECT_EQ(w.new_blocks(), 0);
  }
}

TEST_F(ModelsTest, BuildFailingAtEachAllocationReleasesEverything) {
  for (const auto& n : all_nets()) {
    SCOPED_TRACE(n.name);
    const auto t = sentinel_table(n.floats);
    uint64_t count = 0;
    EXPECT_TRUE(primkit::every_alloc_failure_cleans_up(
        [&] {
          const int r = n.build(t.data());
          // The flag is read before free() clears it. The free then runs after success and failure
          // alike, so a build that succeeds also ends with no blocks held.
          const bool built = r == 0 && n.built() == 1;
          EXPECT_TRUE(r == 0 || n.built() == 0);
          n.free();
          return built;
        },
        primkit::on_fault::must_fail, &count));
    // Even the smallest net keeps 22 buffers, so a lower count would mean the failures did not
    // reach the whole build.
    EXPECT_GT(count, 20u);
    // A failed build leaves nothing behind even before its free.
    heap_watch w;
    // Count is the number of allocations in a full build, so this fails the last one, when the
    // most buffers are held. No free() follows, so the build itself must release them.
    trusty::host::heap_fail_nth(count);
    EXPECT_EQ(n.build(t.data()), -1);
    trusty::host::heap_fail_nth(0);
    EXPECT_EQ(w.new_blocks(), 0);
    EXPECT_EQ(n.built(), 0);
  }
}

TEST_F(ModelsTest, NetsWithoutTrainedTablesAreNotAvailable) {
  struct row {
    const char* name;
    const float* table;
    std::function<int()> build;
    std::function<int32_t()> built;
  };
  const row rows[] = {
      {"SxNonFingerNetABuild", gNonFingerNetAWeights, SxNonFingerNetABuild, [] { return gNonFingerNetA.built; }},
      {"SxNonFingerNetBBuild", gNonFingerNetBWeights0, [] { return SxNonFingerNetBBuild(0); },
       [] { return gNonFingerNetB.built; }},
      {"SxNonFingerNetBBuild", gNonFingerNetBWeights1, [] { return SxNonFingerNetBBuild(1); },
       [] { return gNonFingerNetB.built; }},
      {"SxFakeFingerNetBuild", gFakeFingerNetWeights, SxFakeFingerNetBuild, [] { return gFakeFingerNet.built; }},
      {"SxTrueFalseFingerNetBuild", gTrueFalseFingerNetWeights, SxTrueFalseFingerNetBuild,
       [] { return gTrueFalseFingerNet.built; }},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    primkit::lib_log_capture cap(1, 3);
    // Whether a table is compiled in decides which outcome is expected, so the test holds with or
    // without trained weights.
    if (r.table != nullptr) {  // a trained table is compiled in
      EXPECT_EQ(r.build(), 0);
      EXPECT_EQ(r.built(), 1);
      continue;
    }
    heap_watch w;
    EXPECT_EQ(r.build(), SX_NET_ERR_UNAVAILABLE);
    EXPECT_EQ(r.built(), 0);
    // The refusal comes before any buffer is allocated, and is logged exactly once under the name
    // of the function called.
    EXPECT_EQ(w.allocations(), 0u);
    const auto recs = cap.records();
    ASSERT_EQ(recs.size(), 1u);
    nnkit::expect_error_record(recs[0], r.name, "../src/SxNetModels", "weights not available");
  }
}

TEST_F(ModelsTest, NetBWeightSets) {
  // Compared with the table pointers themselves, which may be null where no trained weights are
  // compiled in. Indices outside 0 and 1 give null in either case.
  EXPECT_EQ(SxNonFingerNetBWeights(0), gNonFingerNetBWeights0);
  EXPECT_EQ(SxNonFingerNetBWeights(1), gNonFingerNetBWeights1);
  EXPECT_EQ(SxNonFingerNetBWeights(-1), nullptr);
  EXPECT_EQ(SxNonFingerNetBWeights(2), nullptr);
  const auto t = sentinel_table(SX_NET_B_FLOATS);
  ASSERT_EQ(SxNonFingerNetBBuildWith(t.data()), 0);
  primkit::lib_log_capture cap(2);
  heap_watch w;
  EXPECT_EQ(SxNonFingerNetBBuild(5), -1);  // no such set: nothing built, the old build is gone
  EXPECT_EQ(gNonFingerNetB.built, 0);
  // The watch began with net B built, so dropping its 23 buffers shows as a negative count. A bad
  // index therefore costs the caller the net already in place.
  EXPECT_EQ(w.new_blocks(), -23);
  EXPECT_EQ(cap.texts(), (std::vector<std::string>{"SxNonFingerNetBBuild...no weight set 5"}));
}

TEST_F(ModelsTest, RunsRefuseUnbuiltNetsAndWrongSizes) {
  // Large enough for the biggest map a net takes, so the same array serves every call here.
  const std::vector<float> map(160 * 40, 0.5f);
  {
    primkit::lib_log_capture cap(1, 5);
    // The sizes are the right ones for each net, leaving the missing build as the only reason to
    // refuse. The inner scope ends the log capture before the later refusals, so exactly four
    // records are expected.
    EXPECT_EQ(SxNonFingerNetARun(map.data(), 40, 40), SX_NET_ERR_NOT_BUILT);
    EXPECT_EQ(SxNonFingerNetBRun(map.data(), 120, 40), SX_NET_ERR_NOT_BUILT);
    EXPECT_EQ(SxFakeFingerNetRun(map.data(), 160, 40), SX_NET_ERR_NOT_BUILT);
    EXPECT_EQ(SxTrueFalseFingerNetRun(map.data(), map.data(), 160, 40), SX_NET_ERR_NOT_BUILT);
    const auto recs = cap.records();
    ASSERT_EQ(recs.size(), 4u);
    nnkit::expect_error_record(recs[3], "SxTrueFalseFingerNetRun", "../src/SxNetModels", "net not built");
  }
  const auto a = sentinel_table(SX_NET_A_FLOATS), d = sentinel_table(SX_NET_D_FLOATS);
  // Built now, so the refusals that follow can only come from the sizes or null pointers passed.
  ASSERT_EQ(SxNonFingerNetABuildWith(a.data()), 0);
  ASSERT_EQ(SxTrueFalseFingerNetBuildWith(d.data()), 0);
  EXPECT_EQ(SxNonFingerNetARun(map.data(), 40, 41), -1);
  EXPECT_EQ(SxNonFingerNetARun(map.data(), 160, 40), -1);
  EXPECT_EQ(SxNonFingerNetARun(nullptr, 40, 40), -1);
  // Net D takes two 160 x 40 maps, not the 40 x 40 ones.
  EXPECT_EQ(SxTrueFalseFingerNetRun(map.data(), map.data(), 40, 40), -1);
  EXPECT_EQ(SxTrueFalseFingerNetRun(map.data(), nullptr, 160, 40), -1);
  // A null table is refused, but the net built above is dropped all the same, as the cleared flag
  // shows.
  EXPECT_EQ(SxNonFingerNetABuildWith(nullptr), -1);
  EXPECT_EQ(gNonFingerNetA.built, 0);
}

TEST_F(ModelsTest, RunFailingAtEachAllocationReportsFailure) {
  nnkit::net_fixture f;
  ASSERT_TRUE(nnkit::load_fixture("net_a.txt", &f));
  // The net keeps pointers into this table, so the fixture must stay alive for all the runs below.
  // Building outside the lambda limits the failures to allocations made by a run.
  ASSERT_EQ(SxNonFingerNetABuildWith(f.table.data()), 0);
  const auto map = nnkit::make_map(f.cases[0].maps[0], 40, 40);
  uint64_t count = 0;
  EXPECT_TRUE(primkit::every_alloc_failure_cleans_up([&] { return SxNonFingerNetARun(map.data(), 40, 40) == 0; },
                                                     primkit::on_fault::must_fail, &count));
  EXPECT_EQ(count, 9u);                // padded copies: the stem, six depthwise, two stride-2 convolutions
  // Unlike a failed build, a failed run does not release the net: the flag stays set and the next
  // run succeeds without building again.
  EXPECT_EQ(gNonFingerNetA.built, 1);  // the net stays usable
  EXPECT_EQ(SxNonFingerNetARun(map.data(), 40, 40), 0);
}

}  // namespace
