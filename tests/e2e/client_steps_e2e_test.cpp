// The client's raw and swipe steps against the shipped zarvofp-ta (real
// core, library and drivers on the simulated chip): commands on a started
// sensor over one connection, and navigation events of a generated print
// swiped across every model.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ta_process.h"

namespace {

using namespace e2e;

// The application up and serving in its own folder; the client's options
// for it.
std::string client_options(ta_process* ta) {
  zarvofp_client_t c;
  if (!ta->connect(&c)) return "";
  zarvofp_client_close(&c);
  return "--state-dir " + ta->dir() + "/state ";
}

bool has(const std::string& out, const std::string& text) { return out.find(text) != std::string::npos; }

TEST(ClientSteps, RawCommandsRunOnTheStartedSensor) {
  ta_process ta(ZARVOFP_TA_BIN, {"--sensor", "sim:mx4132"});
  const std::string opts = client_options(&ta);
  ASSERT_FALSE(opts.empty());
  int status = -1;
  // A health check and the device status after start, on the same
  // connection: the sensor is still the session's (a client of its own would
  // find it released). An unknown command in between shows its result and
  // the session goes on.
  std::string out = run_client(opts + "--logs start raw 0x1012 00000000 raw 0x100d 0a0b raw 0x1016", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(has(out, "start: sensor '0x0109-0x0719' ready")) << out;
  const size_t health = out.find("cmd 0x80001012 result 0 (Success)");
  ASSERT_NE(health, std::string::npos) << out;
  EXPECT_NE(out.find("dead pixel test start", health), std::string::npos) << out;  // the driver's own check
  EXPECT_TRUE(has(out, "cmd 0x8000100d result -203 (Bad protocol) dlen 2\ndata (2 bytes)\n  0000: 0a 0b\n")) << out;
  EXPECT_TRUE(has(out, "cmd 0x80001016 result 0 (Success)")) << out;
  // The one-shot form shows the log records without being asked.
  out = run_client(opts + "raw 0x100d", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_TRUE(has(out, "cmd 0x8000100d result -203 (Bad protocol)")) << out;
  EXPECT_TRUE(has(out, "log (")) << out;
  // Malformed data is a usage error.
  out = run_client(opts + "start raw 0x1016 0x1", &status);
  EXPECT_EQ(status, 2) << out;
  EXPECT_EQ(ta.stop(), 0) << ta.console();
}

struct swipe_model {
  const char* name;
  std::vector<std::string> seen;  // what its detector can see
  std::string blind;              // a direction it cannot tell ("" when none)
};

void PrintTo(const swipe_model& m, std::ostream* os) { *os << m.name; }

class ClientSwipes : public ::testing::TestWithParam<swipe_model> {};

// Every direction the model's detector can see, swiped with a generated
// print; the events come through the event command as the interrupts do. A
// direction it cannot tell ends the session with the gesture it made of it.
TEST_P(ClientSwipes, NavigationEventsOfAGeneratedPrint) {
  const swipe_model& m = GetParam();
  ta_process ta(ZARVOFP_TA_BIN, {"--sensor", std::string("sim:") + m.name});
  const std::string opts = client_options(&ta);
  ASSERT_FALSE(opts.empty());
  // A generated print takes a while to grow on a slow build: a long reply wait.
  std::string steps = "--timeout 120000 --navigation 1 start";
  for (const std::string& d : m.seen) steps += " swipe " + d;
  if (!m.blind.empty()) steps += " swipe " + m.blind;
  int status = -1;
  const std::string out = run_client(opts + steps, &status);
  EXPECT_EQ(status, m.blind.empty() ? 0 : 1) << out << ta.console();
  for (const std::string& d : m.seen) {
    EXPECT_TRUE(has(out, "event 9 (gesture ready), navigation " + d + " (")) << d << "\n" << out;
    EXPECT_TRUE(has(out, "swipe " + d + ": navigation event " + d + "\n")) << out;
  }
  if (!m.blind.empty()) {
    EXPECT_TRUE(has(out, "swipe " + m.blind + ": the sensor told no direction")) << out;
  }
  EXPECT_EQ(ta.stop(), 0) << ta.console();
}

const std::vector<std::string> kAllFour = {"left", "right", "up", "down"};
const std::vector<std::string> kLongAxis = {"up", "down"};

INSTANTIATE_TEST_SUITE_P(ShippedApplication, ClientSwipes,
                         ::testing::Values(swipe_model{"mx4132", kAllFour, ""}, swipe_model{"mx4148", kAllFour, ""},
                                           swipe_model{"sx4133", kAllFour, ""}, swipe_model{"sx4156", kAllFour, ""},
                                           swipe_model{"sx4164", kLongAxis, "left"},
                                           swipe_model{"sx4172", kLongAxis, "right"},
                                           swipe_model{"sx4180", kLongAxis, "left"}),
                         [](const ::testing::TestParamInfo<swipe_model>& i) { return std::string(i.param.name); });

}  // namespace
