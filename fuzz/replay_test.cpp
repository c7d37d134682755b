// Every committed seed and every crash reproducer of the fuzz targets, run
// once through the target's entry function: a parser that regresses fails
// here, without a fuzzing build.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_targets.h"

namespace {

struct target {
  const char* name;
  int (*entry)(const uint8_t*, size_t);
};

const target kTargets[] = {
    {"envelope", zarvo_fuzz_envelope},
    {"dispatcher", zarvo_fuzz_dispatcher},
    {"template_files", zarvo_fuzz_template_files},
    {"finger_record", zarvo_fuzz_finger_record},
#ifdef ZARVO_FUZZ_TOKEN
    {"token", zarvo_fuzz_token},
#endif
};

std::vector<std::filesystem::path> files_in(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
    if (e.is_regular_file() && e.path().filename().string()[0] != '.') out.push_back(e.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

class FuzzReplay : public ::testing::TestWithParam<target> {};

TEST_P(FuzzReplay, SeedsAndCrashReproducersRunClean) {
  const std::filesystem::path root = ZARVO_FUZZ_DIR;
  const auto seeds = files_in(root / "corpus" / GetParam().name);
  EXPECT_FALSE(seeds.empty()) << "no seeds for " << GetParam().name;
  auto all = seeds;
  const auto crashes = files_in(root / "crashes" / GetParam().name);
  all.insert(all.end(), crashes.begin(), crashes.end());
  for (const auto& f : all) {
    SCOPED_TRACE(f.string());
    std::ifstream in(f, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Aborts the test program on a broken invariant; returns 0 otherwise.
    EXPECT_EQ(GetParam().entry(bytes.data(), bytes.size()), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay, ::testing::ValuesIn(kTargets),
                         [](const ::testing::TestParamInfo<target>& p) { return std::string(p.param.name); });

}  // namespace
