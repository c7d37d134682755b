// The algorithm-mode-4 enhancement stages on generated impressions of the
// two sensor windows (40 x 196 and 36 x 176): the time per call, and as a
// counter the allocations one call makes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "enhance_toolkit.h"
#include "sim/fingergen/fingergen.h"
#include "trusty_host/control.h"

namespace {

struct window {
  int cols, rows;
};
// Benchmark arguments index this table, so the DenseRange calls below must match its length.
constexpr window kWindows[] = {{40, 196}, {36, 176}};

std::vector<uint8_t> impression(const window& w) {
  // Built on the first call and shared by both windows. The fixed seeds and placement give the
  // same input on every run.
  static const fingergen::master m = [] {
    fingergen::master_params mp{};
    mp.seed = 11;
    mp.width = 160;
    mp.height = 240;
    return fingergen::make_master(mp);
  }();
  fingergen::impression_params ip{};
  ip.seed = 12;
  ip.width = w.cols;
  ip.height = w.rows;
  ip.fixed_placement = true;
  ip.place = {5.0f, 80.0f, 120.0f};
  return fingergen::make_impression(m, ip).grey;
}

// Times op(image copy) on the window of range(0); op works in place.
template <class Op>
void stage(benchmark::State& state, Op op) {
  const window& w = kWindows[state.range(0)];
  const std::vector<uint8_t> in = impression(w);
  std::vector<uint8_t> img = in;
  // Read after both image vectors exist, so only allocations made by the one untimed call below
  // are counted.
  const uint64_t before = trusty::host::heap_alloc_count();
  // A nonzero result marks the benchmark as failed and skips the timed loop.
  if (op(img.data(), w.rows, w.cols) != 0) {
    state.SkipWithError("stage failed");
    return;
  }
  state.counters["allocations"] = static_cast<double>(trusty::host::heap_alloc_count() - before);
  for (auto _ : state) {
    // The stage overwrites its input, so each pass starts from a fresh copy. The copy is part of
    // the measured time, but the sizes match and it needs no new allocation.
    img = in;
    benchmark::DoNotOptimize(op(img.data(), w.rows, w.cols));
  }
  state.SetLabel(std::to_string(w.cols) + "x" + std::to_string(w.rows));
}

void BM_ProfileNormalize(benchmark::State& s) { stage(s, SxProfileNormalize_u8); }
void BM_LocalNormalize(benchmark::State& s) {
  stage(s, [](uint8_t* p, int r, int c) { return SxLocalNormalize_u8(p, r, c, 7); });
}
void BM_BandPass(benchmark::State& s) {
  stage(s, [](uint8_t* p, int r, int c) { return SxBoxBandPass_u8(p, r, c, 11); });
}
void BM_VarianceMask(benchmark::State& s) {
  // Sized for the larger window, 7840 bytes against 6336 for the other. It is allocated outside
  // stage, so it doesn't show in the allocation counter.
  std::vector<uint8_t> mask(196 * 40);
  stage(s, [&](uint8_t* p, int r, int c) { return SxLocalVarianceMask_u8(p, r, c, 9, 9.0f, mask.data()); });
}
void BM_GuidedEnhance(benchmark::State& s) { stage(s, SxGuidedEnhance_u8); }

BENCHMARK(BM_ProfileNormalize)->DenseRange(0, 1);
BENCHMARK(BM_LocalNormalize)->DenseRange(0, 1);
BENCHMARK(BM_BandPass)->DenseRange(0, 1);
BENCHMARK(BM_VarianceMask)->DenseRange(0, 1);
BENCHMARK(BM_GuidedEnhance)->DenseRange(0, 1);

}  // namespace

BENCHMARK_MAIN();
