// Forward passes of the four classifier networks on seeded tables: the time
// per pass, and as a counter the bytes a built network holds.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "SxNetModels.h"
#include "trusty_host/control.h"

namespace {

// Seeded values in [-0.2, 0.2): a table with finite, input-dependent scores.
std::vector<float> table(int n, uint64_t seed) {
  std::vector<float> t(static_cast<size_t>(n));
  uint64_t s = seed;
  for (auto& v : t) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    v = static_cast<float>(static_cast<double>(s >> 40) / 16777216.0 * 0.4 - 0.2);
  }
  return t;
}

std::vector<float> map(int n) {
  std::vector<float> m(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) m[static_cast<size_t>(i)] = static_cast<float>((i * 37) % 256) / 255.0f;
  return m;
}

// Builds with build(t), records the bytes it holds, then times run().
template <class Build, class Run>
void forward(benchmark::State& state, int floats, Build build, Run run) {
  const auto t = table(floats, 7);
  const size_t before = trusty::host::heap_live_bytes();
  if (build(t.data()) != 0) {
    state.SkipWithError("build failed");
    return;
  }
  state.counters["built_bytes"] = static_cast<double>(trusty::host::heap_live_bytes() - before);
  for (auto _ : state) benchmark::DoNotOptimize(run());
}

void BM_NetA(benchmark::State& s) {
  const auto m = map(40 * 40);
  forward(s, SX_NET_A_FLOATS, SxNonFingerNetABuildWith, [&] { return SxNonFingerNetARun(m.data(), 40, 40); });
  SxNonFingerNetAFree();
}
void BM_NetB(benchmark::State& s) {
  const auto m = map(120 * 40);
  forward(s, SX_NET_B_FLOATS, SxNonFingerNetBBuildWith, [&] { return SxNonFingerNetBRun(m.data(), 120, 40); });
  SxNonFingerNetBFree();
}
void BM_NetC(benchmark::State& s) {
  const auto m = map(160 * 40);
  forward(s, SX_NET_C_FLOATS, SxFakeFingerNetBuildWith, [&] { return SxFakeFingerNetRun(m.data(), 160, 40); });
  SxFakeFingerNetFree();
}
void BM_NetD(benchmark::State& s) {
  const auto m = map(160 * 40);
  forward(s, SX_NET_D_FLOATS, SxTrueFalseFingerNetBuildWith,
          [&] { return SxTrueFalseFingerNetRun(m.data(), m.data(), 160, 40); });
  SxTrueFalseFingerNetFree();
}

BENCHMARK(BM_NetA);
BENCHMARK(BM_NetB);
BENCHMARK(BM_NetC);
BENCHMARK(BM_NetD);

}  // namespace

BENCHMARK_MAIN();
