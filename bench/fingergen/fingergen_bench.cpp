// How long the generator takes: a master should take well under a second and
// an impression a few milliseconds, so accuracy runs over thousands of
// impressions stay practical. Peak memory is reported by the process
// (maximum resident set) at the end.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>

#include "sim/fingergen/fingergen.h"

namespace {

using namespace fingergen;

void BM_Master(benchmark::State& state) {
  uint64_t seed = 1;
  for (auto _ : state) {
    master_params p{};
    p.seed = seed++;
    p.width = static_cast<int>(state.range(0));
    p.height = static_cast<int>(state.range(1));
    master m = make_master(p);
    benchmark::DoNotOptimize(m.ridge.data());
  }
}
BENCHMARK(BM_Master)->Args({300, 400})->Args({200, 260})->Unit(benchmark::kMillisecond);

const master& shared_master() {
  static const master m = [] {
    master_params p{};
    p.seed = 42;
    return make_master(p);
  }();
  return m;
}

void BM_Impression(benchmark::State& state) {
  const master& m = shared_master();
  uint64_t seed = 1;
  for (auto _ : state) {
    impression_params p{};
    p.seed = seed++;
    p.width = static_cast<int>(state.range(0));
    p.height = static_cast<int>(state.range(1));
    p.max_rotation_deg = 180;
    p.cond = static_cast<condition>(state.range(2));
    impression imp = make_impression(m, p);
    benchmark::DoNotOptimize(imp.grey.data());
  }
}
// Sensor sizes of the supported chips, plain and wet (the slowest condition).
BENCHMARK(BM_Impression)
    ->Args({64, 80, 0})
    ->Args({56, 56, 0})
    ->Args({40, 196, 0})
    ->Args({36, 176, 0})
    ->Args({64, 80, 2})
    ->Args({160, 160, 0})
    ->Unit(benchmark::kMicrosecond);

void BM_NonFinger(benchmark::State& state) {
  uint64_t seed = 1;
  for (auto _ : state) {
    impression imp = make_nonfinger(static_cast<nonfinger>(state.range(0)), seed++, 64, 80);
    benchmark::DoNotOptimize(imp.grey.data());
  }
}
BENCHMARK(BM_NonFinger)->DenseRange(0, k_nonfinger_count - 1)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("peak resident memory: %ld KiB\n", ru.ru_maxrss);
  return 0;
}
