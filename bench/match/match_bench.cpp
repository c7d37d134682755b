// Times of the matching stages on seeded inputs: the consistency RANSAC by
// pair count (half of them inliers of one rigid map), the binary image of a
// 96 x 96 image and the agreement of two, and the repair of a damaged image.
// Then whole pairs on real crops (64 x 80 of the shared prints, the
// application's 0x4132 configuration): the extraction of one crop, one
// two-template match, and identifications against 1 to 480 enrolled
// sub-templates (real_crops_bench.cpp).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "SxAlg.h"
#include "SxImgProc.h"
#include "SxMatchCheck.h"

namespace {

uint64_t next(uint64_t* s) {
  *s = *s * 6364136223846793005ull + 1442695040888963407ull;
  return *s >> 33;
}
float unit(uint64_t* s) { return static_cast<float>(next(s) % 100000) / 100000.0f; }

void BM_RansacAngle(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  uint64_t s = 7;
  std::vector<ST_MatchPoint> ref(n), test(n);
  const float c = std::cos(0.3f), sn = std::sin(0.3f);
  for (int i = 0; i < n; ++i) {
    const float x = unit(&s) * 96, y = unit(&s) * 96;
    test[i] = {x, y, 0, 0};
    ref[i] = i % 2 ? ST_MatchPoint{unit(&s) * 96, unit(&s) * 96, 0, 0} : ST_MatchPoint{c * x - sn * y + 5, sn * x + c * y - 4, 0, 0};
  }
  std::vector<uint16_t> idx(n);
  ST_HMatrix h{};
  for (auto _ : state)
    benchmark::DoNotOptimize(SxRansacAngle_32f(ref.data(), test.data(), static_cast<uint16_t>(n), &h, idx.data()));
}
BENCHMARK(BM_RansacAngle)->Arg(16)->Arg(40)->Arg(80)->Arg(160);

ST_Image* grating(float angle) {
  const ST_Size size{96, 96};
  ST_Image* img = SxCreateImage(&size, DEPTH_8U);
  for (int y = 0; y < 96; ++y)
    for (int x = 0; x < 96; ++x)
      img->imageData[y * img->rowStep + x] =
          static_cast<uint8_t>(128 + 100 * std::sin((x * std::cos(angle) + y * std::sin(angle)) * 0.7f));
  return img;
}

void BM_GenBinImg(benchmark::State& state) {
  ST_Image* img = grating(0.4f);
  std::vector<uint64_t> bits(144);
  uint64_t* p = bits.data();
  uint16_t words = 0;
  for (auto _ : state) {
    SxGenBinImg(img, &p, &words);
    benchmark::DoNotOptimize(bits.data());
  }
  SxReleaseImage(&img);
}
BENCHMARK(BM_GenBinImg);

void BM_Agreement(benchmark::State& state) {
  ST_Image* a = grating(0.4f);
  ST_Image* b = grating(0.45f);
  std::vector<uint64_t> ba(144), bb(144);
  uint64_t *pa = ba.data(), *pb = bb.data();
  uint16_t words = 0;
  SxGenBinImg(a, &pa, &words);
  SxGenBinImg(b, &pb, &words);
  const std::vector<uint8_t> mask(1153, 0xFF);
  const float m[6] = {std::cos(0.05f), -std::sin(0.05f), 2, std::sin(0.05f), std::cos(0.05f), -1};
  const uint16_t side = 96;
  uint16_t overlap[6] = {};
  const bool rect = state.range(0) != 0;
  for (auto _ : state)
    benchmark::DoNotOptimize((rect ? SxGetUniformRegSizeAllInRect : SxGetUniformRegSizeAll)(
        ba.data(), bb.data(), mask.data(), mask.data(), m, &words, &side, &side, overlap, 0, 0));
  SxReleaseImage(&a);
  SxReleaseImage(&b);
}
BENCHMARK(BM_Agreement)->Arg(0)->Arg(1);

void BM_BadPixRepair(benchmark::State& state) {
  uint64_t s = 3;
  std::vector<uint8_t> base(96 * 96);
  for (auto& p : base) p = static_cast<uint8_t>(next(&s) % 255);
  for (int k = 0; k < 200; ++k) base[next(&s) % base.size()] = 255;
  for (int y = 40; y < 48; ++y)
    for (int x = 20; x < 30; ++x) base[y * 96 + x] = 255;
  std::vector<uint8_t> img;
  for (auto _ : state) {
    img = base;
    benchmark::DoNotOptimize(SxBadPixRepair(img.data(), 96, 96));
  }
}
BENCHMARK(BM_BadPixRepair);

}  // namespace

BENCHMARK_MAIN();
