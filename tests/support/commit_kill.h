// Crash tests of saves: a child process is killed at a chosen step of the
// host storage's commit (its commit hook), as a power cut or kill -9 would.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "trusty_host/storage.h"

// Runs body in a child that is killed (SIGKILL) at the step-th call of the
// commit hook (1 = the first). true when the kill came; false when body ran
// to its end and returned 0; any other end fails the test.
inline bool killed_at_commit_step(int step, const std::function<int()>& body) {
  const pid_t child = fork();
  if (child < 0) {
    ADD_FAILURE() << "fork failed";
    return false;
  }
  if (child == 0) {
    static int steps_left;
    steps_left = step;
    trusty::host::storage_set_commit_hook(
        [](const char*, void*) {
          if (--steps_left == 0) raise(SIGKILL);
        },
        nullptr);
    _exit(body() == 0 ? 0 : 1);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  const bool killed = WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  EXPECT_TRUE(killed || (WIFEXITED(status) && WEXITSTATUS(status) == 0)) << status;
  return killed;
}
