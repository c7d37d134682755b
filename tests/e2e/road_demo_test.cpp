// The main job as a user runs it: scripts/demo's run of the shipped
// zarvofp-ta and zarvofp-client on the simulated mx4132 (enrollment, a
// restart, the genuine finger and an impostor, the contact sheet), and a
// session typed by hand with the client's touch and lift steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "sim/fingergen/fingergen.h"
#include "support/png_read.h"
#include "support/temp_dir.h"
#include "ta_process.h"
#include "tools/lib/contact_sheet.h"
#include "tools/lib/image_file.h"
#include "tools/lib/sim_control.h"

namespace {

using namespace e2e;

// scripts/demo.d/run on this build with args; its output and *status.
std::string run_demo(const std::string& args, int* status) {
  return run_shell("ZARVO_EMULATOR='" ZARVO_EMULATOR "' bash '" ZARVO_DEMO_RUN "' '" ZARVO_DEMO_BUILD_DIR "' " + args, status);
}

// The line of out that starts with head ("" when none).
std::string line_with(const std::string& out, const std::string& head) {
  const size_t at = out.find(head);
  if (at == std::string::npos) return "";
  return out.substr(at, out.find('\n', at) - at);
}

int number_after(const std::string& text, const std::string& key) {
  const size_t at = text.find(key);
  return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size());
}

TEST(Demo, EnrollsRestartsRecognisesTheFingerRefusesAnImpostorAndDrawsEveryTouch) {
  scoped_temp_dir dir;
  const std::string png = dir.file("demo.png");
  int status = -1;
  const std::string out = run_demo("--png '" + png + "'", &status);
  ASSERT_EQ(status, 0) << out;
  // The enrolled finger comes back after the restart.
  const int fid = number_after(line_with(out, "demo: enrolled finger"), "finger ");
  ASSERT_GT(fid, 0) << out;
  EXPECT_NE(out.find("group 1 holds no finger\n"), std::string::npos) << out;
  EXPECT_NE(out.find("group 1 holds finger " + std::to_string(fid) + "\n", out.find("demo: restarting")),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("demo: finger " + std::to_string(fid) + " survived the restart"), std::string::npos) << out;
  // An impression the enrollment never saw matches, with a token the demo
  // checked; the impostor is refused without one.
  const size_t genuine = out.find("demo: genuine finger matched; token verified: MAC, challenge");
  ASSERT_NE(genuine, std::string::npos) << out;
  const size_t restart = out.find("demo: restarting the application");
  EXPECT_LT(restart, genuine);
  const size_t match = out.rfind("    match (score ", genuine);
  EXPECT_TRUE(match != std::string::npos && match > restart) << out;
  const size_t impostor = out.find("refused: no match, no token");
  EXPECT_NE(impostor, std::string::npos) << out;
  EXPECT_NE(out.rfind("    no match (score ", impostor), std::string::npos) << out;
  if (std::getenv("ZARVO_DATA_DIR") != nullptr) {
    EXPECT_NE(out.find("_1.pgm, +0, +0 pixels"), std::string::npos) << out;  // real impressions
    EXPECT_NE(out.find("_6.pgm"), std::string::npos) << out;                 // and an unseen one
  }
  // The application's times of each touch and the match scores.
  EXPECT_NE(out.find("times: capture "), std::string::npos) << out;
  EXPECT_NE(out.find(", identification "), std::string::npos) << out;
  EXPECT_NE(out.find("ms in all (application statistics)"), std::string::npos) << out;
  EXPECT_EQ(out.find("identification - "), std::string::npos) << out;

  // The sheet: one cell per touch, eight to a row, each with a picture the
  // sensor scanned under its three label lines (64 x 80 twice as large).
  const std::string sheet_line = line_with(out, "demo: contact sheet of ");
  const int touches = number_after(sheet_line, "contact sheet of ");
  ASSERT_GT(touches, 9) << out;
  EXPECT_EQ(touches, number_after(line_with(out, "touch " + std::to_string(touches) + ":"), "touch "));
  EXPECT_NE(sheet_line.find(png), std::string::npos) << out;
  pngread::image im;
  ASSERT_EQ(pngread::decode(read_file_bytes(png), &im), "");
  const int gap = ZARVOFP_SHEET_GAP, cell_w = 2 * 64, cell_h = 3 * ZARVOFP_SHEET_LINE + 2 * 80;
  const int per_row = 8, rows = (touches + per_row - 1) / per_row;
  EXPECT_EQ(im.width, gap + std::min(touches, per_row) * (cell_w + gap));
  EXPECT_EQ(im.height, gap + rows * (cell_h + gap));
  for (int k = 0; k < touches && im.width > 0; ++k) {
    const int ox = gap + (k % per_row) * (cell_w + gap), oy = gap + (k / per_row) * (cell_h + gap);
    int lo = 255, hi = 0;
    for (int y = 3 * ZARVOFP_SHEET_LINE; y < cell_h; ++y) {
      for (int x = 0; x < cell_w; ++x) {
        const int v = im.pixels[static_cast<size_t>(oy + y) * im.width + ox + x];
        lo = std::min(lo, v);
        hi = std::max(hi, v);
      }
    }
    EXPECT_GT(hi - lo, 200) << "touch " << k + 1 << " has no picture";
  }
}

TEST(Demo, StopsAtOnceForAModelTheApplicationDoesNotKnow) {
  int status = -1;
  const std::string out = run_demo("--sensor mx9999", &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_NE(out.find("demo: the application did not start:"), std::string::npos) << out;
  EXPECT_NE(out.find("--sensor takes sim:<model>"), std::string::npos) << out;
}

// A session by hand: a PGM named relative to the client's folder placed at
// several spots through the simulator's control socket, each interrupt
// handled with an event step, then a match whose token verifies.
TEST(ClientSteps, TouchAndLiftEnrollAndAuthenticateByHand) {
  scoped_temp_dir dir;
  fingergen::master_params mp{};
  mp.seed = 5;
  mp.width = 160;  // room for the sensor at every spot, and quick to grow
  mp.height = 200;
  const fingergen::master m = fingergen::make_master(mp);
  ASSERT_EQ(zarvofp_write_pgm(dir.file("a.pgm"), m.width, m.height, fingergen::master_grey(m)), 0);
  ta_process ta(ZARVOFP_TA_BIN, {"--sensor", "sim:mx4132"});
  zarvofp_client_t c;
  ASSERT_TRUE(ta.connect(&c));
  zarvofp_client_close(&c);
  // Touches grow their finger first and every sample runs the whole
  // library: a long reply wait, for a slow build on a loaded machine.
  const std::string common = "--timeout 120000 --state-dir " + ta.dir() + "/state ";
  static const char* const kSpots[] = {"",
                                       "--dx 8 --dy -8 --angle 14",
                                       "--dx -8 --dy 8 --angle -14",
                                       "--dx 4 --dy 12 --angle 28",
                                       "--dx -4 --dy -12 --angle -28",
                                       "--dx 12 --dy 4 --angle 7",
                                       "--dx -12 --dy -4 --angle -21",
                                       "--dy 16 --angle 21"};
  std::string steps = "start group 1 pre-enroll enroll 1";
  for (const char* spot : kSpots) {
    if (spot != kSpots[0]) steps += " lift event";  // the finger leaves between samples
    steps += std::string(" touch a.pgm ") + spot + " event";
  }
  int status = -1;
  std::string out = run_program(ZARVOFP_CLIENT_BIN, common + steps + " save post-enroll", &status, dir.path());
  EXPECT_EQ(status, 0) << out << ta.console();
  EXPECT_NE(out.find("touch: " + dir.file("a.pgm") + " placed, 0, 0 pixels off the centre"), std::string::npos) << out;
  EXPECT_NE(out.find("touch: interrupt, flags 0x0042"), std::string::npos) << out;
  EXPECT_NE(out.find("lift: interrupt, flags 0x0044"), std::string::npos) << out;
  EXPECT_NE(out.find("samples_or_score 0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("save: done"), std::string::npos) << out;
  // The user takes the finger off between the sessions; the application,
  // which last saw it down, reports the leave first in the next one. Then
  // the generator's finger is no match; the print is one, and its token
  // verifies.
  simctl::client sim;
  ASSERT_EQ(sim.connect_to(simctl::socket_path(ta.runtime())), 0);
  EXPECT_EQ(sim.lift(), 0);
  sim.close();
  out = run_program(ZARVOFP_CLIENT_BIN,
                    common + "start group 1 authenticate 1 lift event touch --generated 9 event lift event cancel "
                             "authenticate 1 touch a.pgm --dx 3 --dy -2 --angle 4 event verify",
                    &status, dir.path());
  EXPECT_EQ(status, 0) << out << ta.console();
  EXPECT_NE(out.find("lift: interrupt, flags 0x0044\nevent: result 0, event 6"), std::string::npos) << out;
  EXPECT_NE(out.find("touch: generated finger 9 placed"), std::string::npos) << out;
  EXPECT_NE(out.find("event: matched, token"), std::string::npos) << out;
  EXPECT_NE(out.find("verify: token verified"), std::string::npos) << out;
  // Malformed touch steps are usage errors (a quick step before them).
  for (const char* bad : {"touch", "touch --generated", "touch --generated x", "touch a.pgm --dx", "touch a.pgm --angle 1e99",
                          "touch --dx 1"}) {
    out = run_program(ZARVOFP_CLIENT_BIN, common + "authenticator-id " + bad, &status, dir.path());
    EXPECT_EQ(status, 2) << bad << "\n" << out;
    EXPECT_NE(out.find("touch takes PGM or --generated SEED"), std::string::npos) << bad << "\n" << out;
  }
  EXPECT_EQ(ta.stop(), 0) << ta.console();
}

}  // namespace
