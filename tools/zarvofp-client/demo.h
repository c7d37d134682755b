// zarvofp-client demo: a whole fingerprint session on the simulated sensor,
// step by step.
#pragma once
#include <cstdint>
#include <string>

struct demo_options {
  std::string state_dir = "state";
  std::string runtime_dir;      // default <state>/run
  std::string key_file;         // the auth-token key; default <state>/authtoken.key
  uint64_t user_id = 1;         // the secure user id the gatekeeper vouches for
  uint32_t gid = 1;             // the group enrolled into
  std::string finger;           // a PGM print under $ZARVO_DATA_DIR/fingerprints; "" = procedural
  std::string png = "demo-capture.png";
  int timeout_ms = 30000;
};

// Connects (waiting for the application to come up) and runs a session over
// one connection, handling every interrupt notice of the simulator's control
// socket with an event command: probe, device init, configuration and init;
// the group; pre-enroll and an enrollment with a password token signed with
// the key file as the gatekeeper would; one finger placed and lifted through
// the control socket per sample until none remains; save and post-enroll;
// authenticate, the finger lifted and placed again, and the returned token
// checked (MAC, challenge, user id, authenticator id); the finger lifted.
// When the application leaves its captures in the state directory
// ("capture-<n>.pgm", as its test build does), each one's statistics are
// printed and the first is written as a PNG to png. Prints every step.
// Returns the exit status: 0 when every step went as expected, 1 otherwise.
int run_demo(const demo_options& o);
