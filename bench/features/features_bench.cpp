// The Mfs and Mfb extractors on generated impressions of three sensor
// windows, with the arguments template extraction passes: the time per
// call, and as counters the allocations of one call and the features it
// returns.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "SxCore.h"
#include "SxImgProc.h"
#include "sim/fingergen/fingergen.h"
#include "trusty_host/control.h"

namespace {

struct window {
  int cols, rows;
};
constexpr window kWindows[] = {{56, 56}, {64, 80}, {96, 112}};

// The window's impression as an 8-bit image (the caller releases it).
ST_Image* impression(const window& w) {
  static const fingergen::master m = [] {
    fingergen::master_params mp{};
    mp.seed = 4101;
    mp.width = 260;
    mp.height = 320;
    return fingergen::make_master(mp);
  }();
  fingergen::impression_params ip{};
  ip.seed = 5;
  ip.width = w.cols;
  ip.height = w.rows;
  ip.fixed_placement = true;
  ip.place = {0.0f, m.pad_cx, m.pad_cy};
  const fingergen::impression imp = fingergen::make_impression(m, ip);
  const ST_Size size{w.rows, w.cols};
  ST_Image* img = SxCreateImage(&size, DEPTH_8U);
  for (int y = 0; y < w.rows; ++y)
    for (int x = 0; x < w.cols; ++x)
      img->imageData[y * img->rowStep + x] = imp.grey[static_cast<size_t>(y * w.cols + x)];
  return img;
}

using extractor_fn = void (*)(ST_ExtremumNum*, int, float, float, int, int, int, int, ST_Image*, ST_OctvArea,
                              const uint8_t*, const uint8_t*, ST_ExtractFlag, float, ST_Feature**, ST_Feature**);

// One call; returns the feature count.
int extract(extractor_fn fn, ST_Image* img) {
  ST_ExtremumNum n{};
  ST_Feature* a = nullptr;
  ST_Feature* b = nullptr;
  fn(&n, 3, 1.6f, 0.02f, 15, 1, 4, 8, img, {2, 100, {0, 0}}, nullptr, nullptr, {1, 0, 0, 0}, 1.0f, &a, &b);
  SxSafeFree(a);
  SxSafeFree(b);
  return n.nMaxExtremum + n.nMinExtremum;
}

void run(benchmark::State& state, extractor_fn fn) {
  const window& w = kWindows[state.range(0)];
  ST_Image* img = impression(w);
  const uint64_t before = trusty::host::heap_alloc_count();
  state.counters["features"] = extract(fn, img);
  state.counters["allocations"] = static_cast<double>(trusty::host::heap_alloc_count() - before);
  for (auto _ : state) benchmark::DoNotOptimize(extract(fn, img));
  SxReleaseImage(&img);
  state.SetLabel(std::to_string(w.cols) + "x" + std::to_string(w.rows));
}

void BM_Mfs(benchmark::State& s) { run(s, SxGetMfsFeatures); }
void BM_Mfb(benchmark::State& s) { run(s, SxGetMfbFeatures); }

BENCHMARK(BM_Mfs)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Mfb)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
