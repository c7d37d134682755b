// Runs a piece of a test in a child process under another uid (needs root).
#pragma once
#include <sys/fsuid.h>
#include <sys/wait.h>
#include <unistd.h>

// Forks; the child switches to uid and exits with body()'s value. With
// keep_fs_root the child keeps root's file access (it still reaches private
// directories) while its sockets connect as uid. Returns the child's exit
// status (90/91 when switching failed, 99 when it did not exit normally).
template <typename F>
int run_as_uid(uid_t uid, bool keep_fs_root, F body) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (keep_fs_root) {
      if (setresuid(0, uid, 0) != 0) _exit(90);
      setfsuid(0);
    } else if (setresuid(uid, uid, uid) != 0) {
      _exit(91);
    }
    _exit(body());
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 99;
}
