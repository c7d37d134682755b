// Whole pairs on real crops: 64 x 80 windows of the shared prints (the
// accuracy benchmark's crop protocol, seed 1) on the library as the
// application configures it for 0x4132. The extraction of one crop, one
// two-template match of stored templates (a genuine and an impostor pair),
// and the touch identification against 1, 8, 40 and 96 sub-templates of one
// finger and 5 x 96 of five, for a genuine and an impostor probe. Without
// the prints these cases report an error and time nothing.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "FpSensorLib.h"
#include "FpSensorLib/flows.h"
#include "FpSensorLib/lib_state.h"
#include "SxAlg.h"
#include "bench/accuracy/protocol.h"

namespace {

using accuracy::enroll_outcome;

constexpr int kFingers = 6;  // five enrolled, one more for impostors
constexpr int kMaxSamples = 96;
constexpr uint16_t kChip = 0x4132;

struct real_set {
  std::string error;  // empty when the set is ready
  accuracy::data_set data;
  // records[n] for n in {1, 8, 40, 96}: finger 0 with its first n samples;
  // full[f]: finger f with 96.
  std::map<int, enroll_outcome> finger0;
  std::vector<enroll_outcome> full;
  int genuine_probe = -1, impostor_probe = -1;  // into data.probes
};

std::string prints_folder() {
  const char* dir = std::getenv("ZARVO_DATA_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : ZARVO_DEFAULT_DATA_DIR) + "/fingerprints/uareu";
}

accuracy::chip_config chip(int samples) { return {kChip, 64, 80, samples, -1}; }

// The protocol of the set: 96 sub-templates of 192 offered crops, six
// probes per finger.
accuracy::protocol set_protocol() {
  accuracy::protocol p;
  p.chip = chip(kMaxSamples);
  p.enroll_crops = kMaxSamples;
  p.enroll_offers = 2 * kMaxSamples;
  p.probe_crops = 6;
  return p;
}

// Finger `finger` enrolled from its first crops until `samples` are taken.
int enroll(const real_set& s, int finger, int samples, enroll_outcome* out) {
  accuracy::protocol p = set_protocol();
  p.enroll_crops = samples;
  return accuracy::run_enroll(p, s.data, finger, out);
}

// Loads the records into slots 0, 1, ... of a library set up for `samples`.
int ready(int samples, const std::vector<const enroll_outcome*>& fingers) {
  int r = accuracy::setup_library(chip(samples));
  for (size_t k = 0; k < fingers.size() && r == 0; ++k)
    r = accuracy::load_finger(static_cast<uint16_t>(k), fingers[k]->type, fingers[k]->record);
  return r;
}

const real_set& set() {
  static const std::unique_ptr<real_set> s = [] {
    auto s = std::make_unique<real_set>();
    std::vector<accuracy::print> prints;
    if (accuracy::load_prints(prints_folder(), &prints, &s->error) != 0) return s;
    accuracy::build_data_set(prints, set_protocol(), 64, 80, &s->data, kFingers);
    if (static_cast<int>(s->data.fingers.size()) < kFingers) {
      s->error = "fewer than six fingers with eight impressions in " + prints_folder();
      return s;
    }
    for (int n : {1, 8, 40})
      if (enroll(*s, 0, n, &s->finger0[n]) != 0 || s->finger0[n].enrolled != n) s->error = "finger 0 did not enroll";
    s->full.resize(5);
    for (int f = 0; f < 5; ++f)
      if (enroll(*s, f, kMaxSamples, &s->full[static_cast<size_t>(f)]) != 0 || s->full[static_cast<size_t>(f)].enrolled != kMaxSamples)
        s->error = "a finger did not enroll 96 samples";
    s->finger0[kMaxSamples] = s->full[0];
    if (!s->error.empty()) return s;
    // The first probe of finger 0 that its 96 sub-templates accept, and the
    // first probe of the sixth finger.
    for (int i = 0; i < static_cast<int>(s->data.probes.size()); ++i) {
      const accuracy::probe_crop& pc = s->data.probes[static_cast<size_t>(i)];
      if (pc.finger == kFingers - 1 && s->impostor_probe < 0) s->impostor_probe = i;
      if (pc.finger != 0 || s->genuine_probe >= 0) continue;
      if (ready(kMaxSamples, {&s->full[0]}) == 0 && accuracy::identify(pc.image).result == 0) s->genuine_probe = i;
      accuracy::release_library();
    }
    if (s->genuine_probe < 0) s->error = "no probe of finger 0 is accepted";
    return s;
  }();
  return *s;
}

bool usable(benchmark::State& state) {
  if (set().error.empty()) return true;
  state.SkipWithError(set().error.c_str());
  return false;
}

// The template of a crop as the identify flow builds it.
ST_ZarvoTemplate* template_of(const std::vector<uint8_t>& crop) {
  ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
  if (accuracy::probe_template(crop, t) != 0) {
    SxReleaseZarvoTemplate(t);
    return nullptr;
  }
  return t;
}

void BM_ExtractRealCrop(benchmark::State& state) {
  if (!usable(state)) return;
  if (accuracy::setup_library(chip(kMaxSamples)) != 0) return state.SkipWithError("library set-up failed");
  const std::vector<uint8_t>& crop = set().data.probes[static_cast<size_t>(set().genuine_probe)].image;
  accuracy::present(&crop);
  ST_FpSensorImageInfo info{};
  zarvo_GetImageData(0, &info, 0);
  accuracy::present(nullptr);
  const std::vector<uint8_t> image(g_fp_image_buf->g_fpImageBufAlg, g_fp_image_buf->g_fpImageBufAlg + crop.size());
  std::vector<uint8_t> work(image.size());
  for (auto _ : state) {
    state.PauseTiming();
    work = image;
    ST_ZarvoTemplate* t = SxCreateZarvoTemplate();
    state.ResumeTiming();
    benchmark::DoNotOptimize(SxGetTemplate(work.data(), t, &info));
    state.PauseTiming();
    state.counters["features"] = t->nFeatureNum[0] + t->nFeatureNum[1];
    SxReleaseZarvoTemplate(t);
    state.ResumeTiming();
  }
  accuracy::release_library();
}
BENCHMARK(BM_ExtractRealCrop)->Unit(benchmark::kMillisecond);

// Arg 0: a genuine pair (probe and the first enrolled crop of its finger
// that it scores highest against), 1: an impostor pair (another finger).
void BM_VerifyTwoTemplate(benchmark::State& state) {
  if (!usable(state)) return;
  if (accuracy::setup_library(chip(kMaxSamples)) != 0) return state.SkipWithError("library set-up failed");
  const real_set& s = set();
  ST_ZarvoTemplate* sample = template_of(s.data.probes[static_cast<size_t>(s.genuine_probe)].image);
  ST_ZarvoTemplate* tpl = nullptr;
  uint16_t best = 0;
  const int finger = state.range(0) == 0 ? 0 : 1;
  for (int k = 0; k < 20 && sample != nullptr; ++k) {
    ST_ZarvoTemplate* t = template_of(s.data.fingers[static_cast<size_t>(finger)].enroll[static_cast<size_t>(k)]);
    if (t == nullptr) continue;
    ST_HMatrix h{};
    const uint16_t score = SxVerifyTwoTemplate(sample, t, &h, 1);
    if (tpl == nullptr || score > best) {
      SxReleaseZarvoTemplate(tpl);
      tpl = t;
      best = score;
    } else {
      SxReleaseZarvoTemplate(t);
    }
  }
  if (sample == nullptr || tpl == nullptr) {
    state.SkipWithError("no template");
  } else {
    g_libState = 2;
    for (auto _ : state) {
      ST_HMatrix h{};
      benchmark::DoNotOptimize(SxVerifyTwoTemplate(sample, tpl, &h, 1));
    }
    g_libState = 0;
    state.counters["score"] = best;
  }
  SxReleaseZarvoTemplate(sample);
  SxReleaseZarvoTemplate(tpl);
  accuracy::release_library();
}
BENCHMARK(BM_VerifyTwoTemplate)->ArgNames({"impostor"})->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// Args: enrolled sub-templates (1, 8, 40, 96 of one finger, 480 of five)
// and 0 for the genuine probe, 1 for the impostor one.
void BM_IdentifyRealCrop(benchmark::State& state) {
  if (!usable(state)) return;
  const real_set& s = set();
  const int n = static_cast<int>(state.range(0));
  std::vector<const enroll_outcome*> fingers;
  if (n == 5 * kMaxSamples) {
    for (const enroll_outcome& e : s.full) fingers.push_back(&e);
  } else {
    fingers.push_back(&s.finger0.at(n));
  }
  if (ready(n > kMaxSamples ? kMaxSamples : n, fingers) != 0) return state.SkipWithError("library set-up failed");
  const std::vector<uint8_t>& probe =
      s.data.probes[static_cast<size_t>(state.range(1) == 0 ? s.genuine_probe : s.impostor_probe)].image;
  const uint8_t level = SxGetAlgFarLevel();
  int matched = 0, runs = 0;
  for (auto _ : state) {
    // The automatic match level would move to its high level after a run of
    // failures and switch recall off: every run starts at the configured one.
    state.PauseTiming();
    zarvo_SetAlgFarLevel(level);
    state.ResumeTiming();
    const accuracy::identify_outcome o = accuracy::identify(probe);
    matched += o.result == 0 ? 1 : 0;
    ++runs;
  }
  state.counters["matched"] = runs > 0 ? static_cast<double>(matched) / runs : 0;
  accuracy::release_library();
}
BENCHMARK(BM_IdentifyRealCrop)
    ->ArgNames({"subtemplates", "impostor"})
    ->ArgsProduct({{1, 8, 40, 96, 480}, {0, 1}})
    ->Unit(benchmark::kMillisecond);

}  // namespace
