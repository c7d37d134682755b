// The command-line tool writes what the library makes, and refuses bad input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "sim/fingergen/fingergen.h"

namespace {

using namespace fingergen;

#ifdef ZARVO_FINGERGEN_CLI

// Runs the command-line tool through the shell and checks its exit status and the files it writes.
// The expected bytes come from calling the library directly with the same seeds and sizes, so the
// options in the command strings and the parameters in the fixture must change together. All of
// this is built only when ZARVO_FINGERGEN_CLI gives the tool's path; otherwise a single skipped
// test stands in.
int run(const std::string& args) {
  const std::string cmd = std::string(ZARVO_FINGERGEN_CLI) + " " + args + " >/dev/null 2>&1";
  const int status = std::system(cmd.c_str());
  // A tool killed by a signal can still be reported by the shell as a status above 128; -1 covers
  // a shell that did not exit normally. Neither matches the 0, 1 or 2 expected here.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<uint8_t> file_bytes(const std::string& path) {
  std::vector<uint8_t> out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  // A file that cannot be opened gives an empty vector, so a missing output shows up as a failed
  // comparison with the encoded picture.
  if (f == nullptr) return out;
  uint8_t buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
  std::fclose(f);
  return out;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::current_path() / "fingergen_cli_test";
    // Clears leftovers of an interrupted run first, so an old picture cannot pass for one the tool
    // has just written.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    // These three values must match the "--seed 5 --master-size 120x160" used in the commands.
    mp_.seed = 5;
    mp_.width = 120;
    mp_.height = 160;
    master_ = make_master(mp_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string path(const char* name) const { return (dir_ / name).string(); }
  // The size must match "--sensor 40x48". All other parameters keep the library defaults, so the
  // comparison also checks that the tool adds no settings of its own.
  impression imp(uint64_t seed) const {
    impression_params p{};
    p.seed = seed;
    p.width = 40;
    p.height = 48;
    return make_impression(master_, p);
  }

  std::filesystem::path dir_;
  master_params mp_{};
  master master_;
};

TEST_F(Cli, EachCommandWritesWhatTheLibraryMakes) {
  const std::string common = " --seed 5 --master-size 120x160";
  ASSERT_EQ(run("master" + common + " --out " + path("m.pgm")), 0);
  EXPECT_EQ(file_bytes(path("m.pgm")), encode_pgm(120, 160, master_grey(master_)));

  ASSERT_EQ(run("impressions" + common + " --count 3 --sensor 40x48 --out " + dir_.string()), 0);
  for (int k = 0; k < 3; ++k) {
    // Impression seeds count from 1 whatever the master seed is: imp_000.pgm comes from seed 1 and
    // imp_002.pgm from seed 3.
    const impression i = imp(1 + k);
    char name[32];
    std::snprintf(name, sizeof name, "imp_%03d.pgm", k);
    EXPECT_EQ(file_bytes(path(name)), encode_pgm(40, 48, i.grey)) << name;
  }

  ASSERT_EQ(run("nonfinger --kind stripes --seed 4 --sensor 56x56 --out " + path("s.png")), 0);
  EXPECT_EQ(file_bytes(path("s.png")), encode_png(56, 56, make_nonfinger(nonfinger::stripes, 4, 56, 56).grey));

  ASSERT_EQ(run("sheet" + common + " --count 2 --sensor 40x48 --out " + path("sheet.png")), 0);
  int w = 0, h = 0;
  // make_sheet sets w and h, so it has to run before encode_png uses them.
  const std::vector<uint8_t> sheet = make_sheet(master_, {imp(1), imp(2)}, &w, &h);
  EXPECT_EQ(file_bytes(path("sheet.png")), encode_png(w, h, sheet));
}

TEST_F(Cli, RefusesBadArguments) {
  const char* cases[] = {
      "",                                   // no command
      "bake",                               // unknown command
      "master --class spiral",              // unknown class
      "master --seed",                      // missing value
      "master --seed -4",                   // negative seed
      "impressions --sensor 0x80",          // empty window
      "impressions --sensor 64x",           // half a size
      "impressions --place 10:20",          // placement needs three numbers
      "impressions --condition damp",       // unknown condition
      "nonfinger",                          // no kind
      "nonfinger --kind marble",            // unknown kind
      "master --frobnicate 1",              // unknown option
  };
  // Status 2 means the command line was not understood; the cases after this loop get past parsing
  // and end with 1.
  for (const char* c : cases) EXPECT_EQ(run(c), 2) << c;
  // Parameters that parse but are out of the generator's range fail too.
  EXPECT_EQ(run("master --master-size 20x20 --out " + path("x.png")), 1);
  EXPECT_EQ(run("impressions --master-size 120x160 --pressure 9 --out " + dir_.string()), 1);
  // SetUp recreates the directory empty, so "missing/dir" does not exist and the write has to
  // fail.
  EXPECT_EQ(run("master --master-size 120x160 --out " + path("missing/dir/x.png")), 1);
  EXPECT_EQ(run("--help"), 0);
}

#else

// A plain TEST may reuse the suite name Cli only because the fixture is compiled out in this
// branch; googletest rejects mixing the two in one suite.
TEST(Cli, NotRunOnTheTarget) { GTEST_SKIP() << "the tool is tested on the host build"; }

#endif

}  // namespace
