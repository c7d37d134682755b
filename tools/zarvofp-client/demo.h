// zarvofp-client demo: one touch on the simulated sensor, step by step.
#pragma once
#include <string>

struct demo_options {
  std::string state_dir = "state";
  std::string runtime_dir;      // default <state>/run
  std::string finger;           // a PGM print under $ZARVO_DATA_DIR/fingerprints; "" = procedural
  std::string png = "demo-capture.png";
  int timeout_ms = 30000;
};

// Connects (waiting for the application to come up), probes and initialises
// the device, places a finger through the simulator's control socket, waits
// for the interrupt notice, sends the event, writes the captured image as a
// PNG when the application left one in its state directory, lifts the finger
// and handles the release the same way. Prints every step. Returns the exit
// status: 0 when every step went as expected, 1 otherwise.
int run_demo(const demo_options& o);
