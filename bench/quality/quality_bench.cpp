// The per-image costs of the quality measures (both methods), the texture
// classifier on a sentinel weight set and the swipe speed check, on
// sensor-size frames; allocations per call as a counter.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "SxImgQualityCalc.h"
#include "SxNonFingerMlp.h"
#include "SxSpeedCheck.h"
#include "trusty_host/control.h"

namespace {

// A ridge-like grating inside an ellipse, background 255 outside.
std::vector<uint8_t> frame(int rows, int cols, double shift = 0) {
  // Both casts widen before the product, so the size is formed in size_t and not in int.
  std::vector<uint8_t> im(static_cast<size_t>(rows) * static_cast<size_t>(cols));
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // The ellipse reaches 45 percent of each side from the centre: 36 rows and 28.8 columns in
      // an 80 x 64 frame.
      const double dy = (y - rows / 2.0) / (rows * 0.45), dx = (x - cols / 2.0) / (cols * 0.45);
      // The value stays within 40..200, so the cast to a byte cannot overflow and no ridge equals
      // the background's 255.
      const double v = 120 + 80 * std::cos(0.8 * (x + shift) + 0.3 * y + 0.002 * x * y);
      im[static_cast<size_t>(y * cols + x)] = dx * dx + dy * dy > 1 ? 255 : static_cast<uint8_t>(v);
    }
  return im;
}

// The allocation count is read outside the loop, so what a first call allocates once is spread
// over all iterations and shows up as a fraction.
template <class Fn>
void run(benchmark::State& state, Fn fn) {
  const uint64_t before = trusty::host::heap_alloc_count();
  uint64_t calls = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(fn());
    ++calls;
  }
  state.counters["allocs_per_call"] = static_cast<double>(trusty::host::heap_alloc_count() - before) / static_cast<double>(calls);
}

// The arguments come rows first, while the timed call takes columns first: Args({80, 64}) is
// passed on as 64, 80.
void BM_QualityBlockVariance(benchmark::State& s) {
  const int rows = static_cast<int>(s.range(0)), cols = static_cast<int>(s.range(1));
  const auto im = frame(rows, cols);
  SxQualitySensorTypeSet(8);
  uint8_t a, q, c, k;
  run(s, [&] { return SxCalcImgQuality(im.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), &a, &q, &c, &k, nullptr); });
}
void BM_QualityLocalMean(benchmark::State& s) {
  const int rows = static_cast<int>(s.range(0)), cols = static_cast<int>(s.range(1));
  const auto im = frame(rows, cols);
  // The timed call is the one of the block-variance case; type 9 instead of 8, set before the
  // loop, is the only difference.
  SxQualitySensorTypeSet(9);
  uint8_t a, q, c, k;
  run(s, [&] { return SxCalcImgQuality(im.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), &a, &q, &c, &k, nullptr); });
  SxQualitySensorTypeSet(0);
}
void BM_NonFingerMlp(benchmark::State& s) {
  const int rows = static_cast<int>(s.range(0)), cols = static_cast<int>(s.range(1));
  const auto im = frame(rows, cols);
  std::vector<float> set(SX_NONFINGER_MLP_FLOATS, 0.01f);
  // The listed entries share one buffer of 0.01 values, which makes the scores meaningless; just
  // the time counts here.
  const float* sets[SX_MLP_SETS] = {set.data(), set.data(), set.data(), set.data(), set.data(), set.data(), set.data()};
  SxNonFingerMlpUseWeights(sets);
  float rate;
  run(s, [&] { return SxNonFingerMlpPredict(im.data(), static_cast<uint16_t>(cols), static_cast<uint16_t>(rows), &rate); });
  // Withdraws the weights before the local arrays they point into go out of scope.
  SxNonFingerMlpUseWeights(nullptr);
}
void BM_SpeedCheck(benchmark::State& s) {
  // The second frame has its grating moved by three columns inside an ellipse that stays in place.
  const auto a = frame(80, 64), b = frame(80, 64, 3);
  run(s, [&] { return SxSpeedFastJustify(a.data(), b.data(), 64, 80); });
}

BENCHMARK(BM_QualityBlockVariance)->Args({80, 64})->Args({96, 96});
BENCHMARK(BM_QualityLocalMean)->Args({80, 64})->Args({96, 96});
BENCHMARK(BM_NonFingerMlp)->Args({80, 64})->Args({96, 96});
BENCHMARK(BM_SpeedCheck);

}  // namespace

BENCHMARK_MAIN();
