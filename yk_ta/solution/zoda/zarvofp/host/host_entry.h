// The host entry of the application (the zarvofp-ta program): settings from
// the command line, the platform set up from them, the application's main
// run until SIGINT or SIGTERM stops it cleanly.
#pragma once
#include <cstdint>
#include <string>

// Settings of one run. Everything defaults to one state directory in the
// working folder, so the program runs without flags.
struct zarvofp_host_settings_t {
  std::string state_dir = "state";
  std::string runtime_dir;   // port sockets; default <state>/run
  std::string storage_dir;   // secure storage; default <state>/storage
  std::string key_file;      // auth-token key; default <state>/authtoken.key
  std::string sensor = "sim:mx4132";  // sensor model behind the SPI bus
  bool virtual_clock = false;         // clock mode: real (default) or virtual
  bool factory_mode = false;          // device provisioning state; off unless given
  int64_t allow_uid = -1;             // another uid allowed to connect; -1 none
  bool help = false;
};

// Parses argv into *out (defaults filled in for what is not given).
// 0, or -1 with *error set.
int zarvofp_host_parse(int argc, char** argv, zarvofp_host_settings_t* out, std::string* error);

// The usage text.
const char* zarvofp_host_usage();

// Sets the platform up from s and keeps s as the settings in force: device
// settings (factory mode), clock mode, allowed uid and the private runtime
// directory. 0, or -1 with a line on stderr.
int zarvofp_host_setup(const zarvofp_host_settings_t& s);

// The settings of the current run (defaults before zarvofp_host_setup).
const zarvofp_host_settings_t& zarvofp_host_settings();

// The whole program: parse, set up, install the stop signals, run the
// application's main. Returns the exit status: 0 after a requested stop,
// 1 when the application ended otherwise or set-up failed, 2 for bad flags.
int zarvofp_host_run(int argc, char** argv);
