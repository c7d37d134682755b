// Host keymaster over a 32-byte key file.
// 64-bit file offsets and inode numbers on 32-bit builds too (the target
// build's tests run on a 64-bit host file system).
#define _FILE_OFFSET_BITS 64
#include "trusty/keymaster.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>

#include "trusty/heap.h"
#include "posix_io.h"
#include "trusty_host/keymaster.h"

namespace {

// Hands out an authentication key to callers holding an open session, from a fixed key if one is
// set and otherwise from a key file that is created on first use. keymaster_open issues the
// session number, keymaster_get_auth_token_key checks it and returns a heap copy, and
// keymaster_close retires it. All state sits in g_km without a lock. Armed faults make the open or
// key call fail a set number of times, and temporary key copies are wiped after use.
struct fault {
  int n = 0;
  int code = -1;
};

struct keymaster_state {
  std::string key_file;
  bool fixed = false;
  std::vector<uint8_t> fixed_key;
  std::set<trusty::keymaster_session_t> sessions;
  trusty::keymaster_session_t next = 1;
  std::array<fault, 2> faults{};
};
keymaster_state g_km;

// Uses up one armed failure per call and returns 0 once none are left. A fault armed with code 0
// would spend its count but look like no failure.
int injected(trusty::host::keymaster_call call) {
  fault& f = g_km.faults[static_cast<size_t>(call)];
  if (f.n <= 0) return 0;
  --f.n;
  return f.code;
}

// Writing through a volatile pointer keeps the compiler from dropping the stores as dead, which it
// may do with memset on a buffer about to go out of scope.
void wipe(void* p, size_t n) {
  volatile uint8_t* q = static_cast<volatile uint8_t*>(p);
  for (size_t i = 0; i < n; ++i) q[i] = 0;
}

bool fill_random(uint8_t* p, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = getrandom(p + done, n - done, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

// Group or others may read or write the key: it is no secret any more.
constexpr mode_t kTooOpen = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

// 0 when the file holds exactly one key and is private, 1 when it is
// missing, -1 otherwise.
int read_key(const std::string& path, uint8_t* key) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 1 : -1;
  struct stat st;
  int ret = -1;
  constexpr off_t kSize = static_cast<off_t>(trusty::host::KEYMASTER_KEY_SIZE);
  // The checks use the open descriptor, so they describe the very file that is read, even if the
  // path is replaced meanwhile.
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & kTooOpen) == 0 && st.st_size == kSize) {
    size_t done = 0;
    while (done < trusty::host::KEYMASTER_KEY_SIZE) {
      ssize_t r = ::read(fd, key + done, trusty::host::KEYMASTER_KEY_SIZE - done);
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) break;
      done += static_cast<size_t>(r);
    }
    ret = done == trusty::host::KEYMASTER_KEY_SIZE ? 0 : -1;
  }
  ::close(fd);
  // A short read may have left part of a key in the caller's buffer.
  if (ret != 0) wipe(key, trusty::host::KEYMASTER_KEY_SIZE);
  return ret;
}

// Writes a fresh key to a private temporary file and links it in place: the
// link fails instead of replacing a key someone else created meanwhile.
int create_key(const std::string& path) {
  // The temporary file sits beside the target because link cannot cross file systems. The data is
  // synced before the link, so the final name does not appear before the key is complete.
  std::string tmp = path + ".XXXXXX";
  int fd = mkstemp(tmp.data());  // mode 0600
  if (fd < 0) return -1;
  uint8_t key[trusty::host::KEYMASTER_KEY_SIZE];
  bool ok = fchmod(fd, 0600) == 0 && fill_random(key, sizeof key) &&
            trusty::host::write_all(fd, key, sizeof key) && fsync(fd) == 0;
  wipe(key, sizeof key);
  ok = ::close(fd) == 0 && ok;
  // EEXIST counts as success: another creator won, and keymaster_load_key_file then reads that
  // key, so both sides end up with the same one.
  if (ok && ::link(tmp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
  ::unlink(tmp.c_str());
  if (!ok) return -1;
  const size_t slash = path.rfind('/');
  // "/a/k" gives "/a", "/k" gives "/" and a bare "k" gives ".".
  const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  trusty::host::fsync_dir(dir);  // best effort: the key is complete either way
  return 0;
}

}  // namespace

namespace trusty {

keymaster_session_t keymaster_open() {
  if (int f = injected(host::keymaster_call::open)) return f;
  const keymaster_session_t s = g_km.next++;
  if (g_km.next < 0) g_km.next = 1;
  g_km.sessions.insert(s);
  return s;
}

void keymaster_close(keymaster_session_t session) { g_km.sessions.erase(session); }

// On success the caller gets its own block from heap_alloc, and no pointer to it is kept here.
// Once the arguments pass, both outputs are cleared, so later failures leave null and 0. The
// session is checked before the injected fault, so a bad session does not use one up.
int keymaster_get_auth_token_key(keymaster_session_t session, uint8_t** key, uint32_t* length) {
  if (key == nullptr || length == nullptr) return -1;
  *key = nullptr;
  *length = 0;
  if (g_km.sessions.count(session) == 0) return -1;
  if (int f = injected(host::keymaster_call::get_key)) return f;

  uint8_t file_key[host::KEYMASTER_KEY_SIZE];
  const uint8_t* src = g_km.fixed_key.data();
  size_t n = g_km.fixed_key.size();
  if (!g_km.fixed) {
    if (g_km.key_file.empty() || host::keymaster_load_key_file(g_km.key_file, file_key) != 0) return -1;
    src = file_key;
    n = sizeof file_key;
  }
  // A fixed key may be empty; asking for one byte then still yields a real block, so null keeps
  // meaning failure.
  auto* block = static_cast<uint8_t*>(trusty::heap_alloc(n == 0 ? 1 : n));
  if (block != nullptr && n != 0) std::memcpy(block, src, n);
  wipe(file_key, sizeof file_key);
  if (block == nullptr) return -12;
  *key = block;
  *length = static_cast<uint32_t>(n);
  return 0;
}

}  // namespace trusty

namespace trusty::host {

void keymaster_set_key_file(const std::string& path) { g_km.key_file = path; }
const std::string& keymaster_key_file() { return g_km.key_file; }

int keymaster_load_key_file(const std::string& path, uint8_t* key) {
  if (key == nullptr || path.empty()) return -1;
  int ret = read_key(path, key);
  if (ret == 1) {
    if (create_key(path) != 0) return -1;
    ret = read_key(path, key);
  }
  return ret == 0 ? 0 : -1;
}

// A missing file passes, since loading will create it. Only the mode is judged: 0640 fails with a
// message in why, while a stat error other than ENOENT returns -1 and leaves why untouched.
int keymaster_check_key_file(const std::string& path, std::string* why) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? 0 : -1;
  if ((st.st_mode & kTooOpen) == 0) return 0;
  if (why != nullptr) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    *why = "key file " + path + " has mode " + mode +
           ": it must not be readable or writable by group or others, so it is not used; make it private with "
           "'chmod 600 " + path + "'";
  }
  return -1;
}

void keymaster_set_fixed_key(const std::vector<uint8_t>& key) {
  keymaster_clear_fixed_key();
  g_km.fixed = true;
  g_km.fixed_key = key;
}

void keymaster_clear_fixed_key() {
  // Wiped first because clear() only drops the size and leaves the bytes in memory.
  wipe(g_km.fixed_key.data(), g_km.fixed_key.size());
  g_km.fixed_key.clear();
  g_km.fixed = false;
}

void keymaster_fail_next(keymaster_call call, int n, int code) { g_km.faults[static_cast<size_t>(call)] = {n, code}; }

int keymaster_open_sessions() { return static_cast<int>(g_km.sessions.size()); }

// The session counter is not reset, so a number from before the reset does not match a newly
// opened session.
void keymaster_reset() {
  g_km.sessions.clear();
  g_km.faults = {};
  keymaster_clear_fixed_key();
  g_km.key_file.clear();
}

}  // namespace trusty::host
