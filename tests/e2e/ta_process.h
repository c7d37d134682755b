// zarvofp-ta as a child process in a fresh working folder of its own, and
// the client calls the end-to-end tests make on it.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tools/lib/zarvofp_client.h"

namespace e2e {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline bool has_log(const zarvofp_reply_t& r, const std::string& text) {
  for (const zarvofp_log_record_t& l : r.logs) {
    if (l.text.find(text) != std::string::npos) return true;
  }
  return false;
}

// One zarvofp-ta process in a fresh working folder of its own, with extra
// environment variables when given.
class ta_process {
 public:
  using env_t = std::vector<std::pair<std::string, std::string>>;
  ta_process(const char* bin, std::vector<std::string> args, const env_t& env = {}) {
    char tmpl[] = "/tmp/zarvo-e2e-XXXXXX";
    dir_ = mkdtemp(tmpl);
    err_ = dir_ + "/ta.err";
    runtime_ = dir_ + "/state/run";
    std::vector<std::string> argv;
    const std::string emulator = ZARVO_EMULATOR;
    if (!emulator.empty()) argv.push_back(emulator);
    argv.push_back(bin);
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = fork();
    if (pid_ == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(120);
      FILE* err = std::freopen(err_.c_str(), "w", stderr);
      if (err == nullptr || std::freopen("/dev/null", "w", stdout) == nullptr) _exit(121);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> cargv;
      for (std::string& a : argv) cargv.push_back(a.data());
      cargv.push_back(nullptr);
      execvp(cargv[0], cargv.data());
      _exit(122);
    }
  }
  ~ta_process() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    std::string cmd = "rm -rf '" + dir_ + "'";
    if (std::system(cmd.c_str()) != 0) ADD_FAILURE() << "could not remove " << dir_;
  }

  // Connects, retrying while the application starts (30 s at most).
  bool connect(zarvofp_client_t* c) {
    std::string error;
    for (int i = 0; i < 1500; ++i) {
      if (zarvofp_client_connect(c, runtime_, &error) == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << error << "\n" << console();
    return false;
  }
  // Sends sig (SIGTERM asks for a clean stop, SIGKILL is a power cut), then
  // the exit status, 128 + the signal when it killed the process (-1 when it
  // does not stop within 30 s).
  int stop(int sig = SIGTERM) {
    kill(pid_, sig);
    return exit_status();
  }
  // The exit status once the process ends by itself (-1 after 30 s).
  int exit_status() {
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  // Waits (10 s at most) until the console shows text.
  bool console_shows(const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
      if (console().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string console() const { return read_file(err_); }
  const std::string& dir() const { return dir_; }
  const std::string& runtime() const { return runtime_; }

 private:
  pid_t pid_ = -1;
  std::string dir_, err_, runtime_;
};

// Runs command in the shell; its standard output and error, and *status its
// exit status.
inline std::string run_shell(const std::string& command, int* status) {
  const std::string cmd = command + " 2>&1";
  FILE* p = popen(cmd.c_str(), "r");
  std::string out;
  *status = -1;
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  const int rc = pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

// Runs the program bin with args (through the emulator on the target), in
// the folder cwd when one is given; its standard output and error, and
// *status its exit status.
inline std::string run_program(const std::string& bin, const std::string& args, int* status,
                               const std::string& cwd = "") {
  std::string cmd = cwd.empty() ? "" : "cd '" + cwd + "' && ";
  const std::string emulator = ZARVO_EMULATOR;
  if (!emulator.empty()) cmd += emulator + " ";
  return run_shell(cmd + bin + " " + args, status);
}

// zarvofp-client with args.
inline std::string run_client(const std::string& args, int* status) {
  return run_program(ZARVOFP_CLIENT_BIN, args, status);
}

inline zarvofp_reply_t call(zarvofp_client_t* c, uint32_t cmd, const std::vector<uint8_t>& data = {}) {
  zarvofp_reply_t r;
  std::string error;
  EXPECT_EQ(zarvofp_client_call(c, cmd, data, &r, &error, 30000), 0) << error;
  return r;
}

}  // namespace e2e
