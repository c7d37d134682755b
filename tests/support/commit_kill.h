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

// Kills body at commit step 1, 2, ... until a run reaches its end. Before
// each run prepare() lays out the old state; after it landed() restarts
// whatever it needs, checks the state and says whether the change landed.
// Both outcomes must occur, and the run that was not killed must land.
inline void kill_at_every_commit_step(const std::function<void()>& prepare, const std::function<int()>& body,
                                      const std::function<bool()>& landed) {
  bool saw_old = false, saw_new = false;
  for (int step = 1; step < 20; ++step) {
    SCOPED_TRACE(testing::Message() << "killed at commit step " << step);
    prepare();
    const bool killed = killed_at_commit_step(step, body);
    const bool now_new = landed();
    saw_new |= now_new;
    saw_old |= !now_new;
    if (!killed) {
      EXPECT_TRUE(now_new);
      break;
    }
  }
  EXPECT_TRUE(saw_old);
  EXPECT_TRUE(saw_new);
}
