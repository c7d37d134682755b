// zarvofp-client demo: the road a phone takes with one finger, on the
// simulated sensor, in two halves around a restart of the application.
#pragma once
#include <cstdint>
#include <string>

struct demo_options {
  std::string state_dir = "state";
  std::string runtime_dir;  // default <state>/run
  std::string key_file;     // the auth-token key; default <state>/authtoken.key
  uint64_t user_id = 1;     // the secure user id the gatekeeper vouches for
  uint32_t gid = 1;         // the group enrolled into
  bool enroll = true;       // the first half (enroll), else the second (authenticate)
  // The finger: "uareu/f05" for the impressions uareu/f05_<k>.pgm of the data
  // set under $ZARVO_DATA_DIR/fingerprints, or "generated:SEED" for the
  // generator's master SEED; "" picks the demo's own (real when the data set
  // is there). impostor: another finger, named the same way.
  std::string finger, impostor;
  std::string touches_dir = "demo-touches";  // each touch's picture, kept from half to half
  std::string png = "demo.png";              // the contact sheet the second half writes
  // The application's console (its standard error in a file), read for the
  // library's records; "": the records in the replies (as many as their log
  // buffer holds).
  std::string console;
  int timeout_ms = 30000;
  bool logs = false;  // print the application's log records of every reply
};

// Connects (waiting for the application to come up) and runs one half over
// one connection, every interrupt notice of the simulator's control socket
// handled with an event command, and prints each step with the
// application's own timings (its statistics block and the library's
// cost-time records) and scores.
// The first half: start the sensor (probe, device init, configuration,
// statistics, init), choose the group, pre-enroll and enroll with a
// password token signed with the key file as the gatekeeper would, one
// touch per sample (impressions 1-5 of the finger, each at a few positions
// and angles) until none remains, save and post-enroll.
// The second half, in a fresh run of the application: start, choose the
// group and list its fingers (the enrolled one must be there), authenticate
// with an impression the enrollment never saw (touching again, as a user
// would, while it does not match) and check the token (MAC, challenge, user
// id, authenticator id), then authenticate with the impostor, which must be
// refused without a token; then the contact sheet of every touch of both
// halves goes to png.
// Each touch's picture is the frame the simulated sensor scanned (read from
// its control socket: the application never hands out images).
// Returns 0 when every step went as expected, 3 when the application could
// not start the sensor or the library, 1 otherwise.
int run_demo(const demo_options& o);
