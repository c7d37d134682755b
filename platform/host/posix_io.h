// Small POSIX helpers shared by the host services that keep files.
#pragma once
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>

namespace trusty::host {

// Writes all n bytes, retrying short writes and interruptions. false on error.
inline bool write_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// Syncs a directory so that renames and new names in it are durable. 0 or -1.
inline int fsync_dir(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int ret = ::fsync(fd);
  ::close(fd);
  return ret == 0 ? 0 : -1;
}

}  // namespace trusty::host
