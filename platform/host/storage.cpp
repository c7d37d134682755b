// Host secure storage: files in one directory. A session keeps its changes in
// memory; a commit writes each changed file to a temporary file, syncs it,
// renames it over the stored one and syncs the directory, so a crash leaves
// either the old or the new contents, never a mix. A commit that changes
// several files first makes the list of its changes durable (the commit
// record); a crash after that point is finished when the directory is next
// taken into use, so the files land all together or not at all.
// 64-bit file offsets and inode numbers on 32-bit builds too (the target
// build's tests run on a 64-bit host file system).
#define _FILE_OFFSET_BITS 64
#include "trusty/storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "posix_io.h"
#include "trusty_host/storage.h"

namespace {

using trusty::STORAGE_ERR_GENERIC;
using trusty::STORAGE_ERR_IO;
using trusty::STORAGE_ERR_NO_MEMORY;
using trusty::STORAGE_ERR_NOT_FOUND;
using trusty::host::storage_step;

// A temporary name is "." + name + ".tmp" and must stay within NAME_MAX.
constexpr size_t kMaxName = 250;
constexpr const char kTempSuffix[] = ".tmp";
// The commit record: one entry per change, 'R' (replace by the temporary
// file) or 'D' (delete) and the name, each ended by a NUL byte.
constexpr const char kCommitRecord[] = ".commit";
// Larger files than this are refused (templates are about 1.3 MB).
constexpr uint64_t kMaxFileSize = 64u << 20;

struct file_view {
  bool present = false;  // exists in the session's view
  bool dirty = false;    // differs from the stored file (new contents or deleted)
  std::vector<uint8_t> data;
};

struct session_state {
  std::map<std::string, file_view> files;  // names the session has touched
};

struct handle_state {
  trusty::storage_session_t session;
  std::string name;
};

struct fault {
  uint64_t nth = 0;
  int code = 0;
};

struct storage_state {
  std::string dir;
  std::map<trusty::storage_session_t, session_state> sessions;
  std::map<trusty::file_handle_t, handle_state> handles;
  trusty::storage_session_t next_session = 1;
  trusty::file_handle_t next_handle = 1;
  std::array<fault, 7> faults{};
  trusty::host::storage_commit_hook_fn hook = nullptr;
  void* hook_ctx = nullptr;
  trusty::host::storage_sync_hook_fn sync_hook = nullptr;
  void* sync_ctx = nullptr;
  uint64_t commits = 0;
};
storage_state g_storage;

// The injected failure of this call, or 0.
int injected(trusty::host::storage_call call) {
  fault& f = g_storage.faults[static_cast<size_t>(call)];
  if (f.nth == 0) return 0;
  if (--f.nth != 0) return 0;
  return f.code;
}

// Plain file names only: a name can never leave the directory or hit one of
// our temporary files.
bool name_ok(const char* name) {
  if (name == nullptr || name[0] == '\0' || name[0] == '.') return false;
  const size_t n = strnlen(name, kMaxName + 1);
  if (n > kMaxName) return false;
  if (std::memchr(name, '/', n) != nullptr) return false;
  return std::strstr(name, "..") == nullptr;
}

std::string path_of(const std::string& name) { return g_storage.dir + "/" + name; }
std::string temp_path_of(const std::string& name) { return g_storage.dir + "/." + name + kTempSuffix; }

// Reads the stored file into view. 0, or STORAGE_ERR_IO.
int load_stored(const std::string& name, file_view* view) {
  view->present = false;
  view->dirty = false;
  view->data.clear();
  int fd = ::open(path_of(name).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? 0 : STORAGE_ERR_IO;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > kMaxFileSize) {
    ::close(fd);
    return STORAGE_ERR_IO;
  }
  view->data.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < view->data.size()) {
    ssize_t r = ::read(fd, view->data.data() + done, view->data.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ::close(fd);
      view->data.clear();
      return STORAGE_ERR_IO;
    }
    done += static_cast<size_t>(r);
  }
  ::close(fd);
  view->present = true;
  return 0;
}

// The session's view of name, loaded from the directory on first use.
int view_of(session_state* s, const std::string& name, file_view** out) {
  auto it = s->files.find(name);
  if (it == s->files.end()) {
    file_view v;
    int ret = load_stored(name, &v);
    if (ret != 0) return ret;
    it = s->files.emplace(name, std::move(v)).first;
  }
  *out = &it->second;
  return 0;
}

session_state* session_of(trusty::storage_session_t session) {
  auto it = g_storage.sessions.find(session);
  return it == g_storage.sessions.end() ? nullptr : &it->second;
}

// The present file behind handle, or a negative code.
int file_of(trusty::file_handle_t handle, file_view** out) {
  auto it = g_storage.handles.find(handle);
  if (it == g_storage.handles.end()) return STORAGE_ERR_GENERIC;
  session_state* s = session_of(it->second.session);
  if (s == nullptr) return STORAGE_ERR_GENERIC;
  int ret = view_of(s, it->second.name, out);
  if (ret != 0) return ret;
  return (*out)->present ? 0 : STORAGE_ERR_NOT_FOUND;
}

void commit_step(const std::string& name) {
  if (g_storage.hook != nullptr) g_storage.hook(name.c_str(), g_storage.hook_ctx);
}

// The disk steps of a commit. Each is shown to the sync hook first, which
// may fail it as the disk would.
bool hook_fails(storage_step step, const char* name) {
  return g_storage.sync_hook != nullptr && g_storage.sync_hook(step, name, g_storage.sync_ctx) != 0;
}

bool write_file(int fd, const std::string& name, const std::vector<uint8_t>& data) {
  if (hook_fails(storage_step::write, name.c_str())) {
    trusty::host::write_all(fd, data.data(), data.size() / 2);  // a disk that gave up halfway
    return false;
  }
  return trusty::host::write_all(fd, data.data(), data.size());
}

bool sync_file(int fd, const std::string& name) {
  return !hook_fails(storage_step::file_sync, name.c_str()) && fsync(fd) == 0;
}

bool sync_dir() { return !hook_fails(storage_step::dir_sync, nullptr) && trusty::host::fsync_dir(g_storage.dir) == 0; }

// Writes the bytes of name to path (created 0600) and syncs it. true when
// durable.
bool write_durable(const std::string& path, const std::string& name, const std::vector<uint8_t>& data) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool ok = write_file(fd, name, data) && sync_file(fd, name);
  if (::close(fd) != 0 || !ok) {
    ::unlink(path.c_str());
    return false;
  }
  return true;
}

// Makes the new contents of name durable in its temporary file.
int write_temp(const std::string& name, const file_view& v) {
  if (!write_durable(temp_path_of(name), name, v.data)) return STORAGE_ERR_IO;
  commit_step(name);
  return 0;
}

// Puts one change in place: the temporary file over the stored one, or the
// deletion.
int land(const std::string& name, bool present) {
  if (present) {
    if (::rename(temp_path_of(name).c_str(), path_of(name).c_str()) != 0) {
      ::unlink(temp_path_of(name).c_str());
      return STORAGE_ERR_IO;
    }
  } else if (::unlink(path_of(name).c_str()) != 0 && errno != ENOENT) {
    return STORAGE_ERR_IO;
  }
  return 0;
}

using change_list = std::vector<std::pair<std::string, file_view*>>;

// Several files at once: every new content durable in its temporary file,
// then the commit record (the point after which the commit counts), then
// each change lands and the record goes.
int commit_together(const change_list& changes) {
  std::vector<uint8_t> record;
  for (const auto& [name, v] : changes) {
    if (v->present && write_temp(name, *v) != 0) {
      for (const auto& [n, w] : changes) ::unlink(temp_path_of(n).c_str());
      return STORAGE_ERR_IO;
    }
    record.push_back(v->present ? 'R' : 'D');
    record.insert(record.end(), name.begin(), name.end());
    record.push_back(0);
  }
  const std::string record_path = path_of(kCommitRecord);
  const std::string record_temp = temp_path_of(kCommitRecord + 1);
  if (!write_durable(record_temp, kCommitRecord, record) || ::rename(record_temp.c_str(), record_path.c_str()) != 0 ||
      !sync_dir()) {
    ::unlink(record_temp.c_str());
    ::unlink(record_path.c_str());
    for (const auto& [n, w] : changes) ::unlink(temp_path_of(n).c_str());
    return STORAGE_ERR_IO;
  }
  commit_step(kCommitRecord);
  for (const auto& [name, v] : changes) {
    // Past the record a failure is finished later (at the next commit or
    // start), not undone.
    if (land(name, v->present) != 0) return STORAGE_ERR_IO;
    commit_step(name);
  }
  if (!sync_dir()) return STORAGE_ERR_IO;
  ::unlink(record_path.c_str());
  return 0;
}

void finish_interrupted_commit();

int commit(session_state* s) {
  // A record left by a failure past its point lands before anything new.
  finish_interrupted_commit();
  change_list changes;
  for (auto& [name, v] : s->files) {
    if (v.dirty) changes.emplace_back(name, &v);
  }
  int ret = 0;
  if (changes.size() > 1) {
    ret = commit_together(changes);
  } else if (changes.size() == 1) {
    const auto& [name, v] = changes[0];
    if (v->present) ret = write_temp(name, *v);
    if (ret == 0) ret = land(name, v->present);
    if (ret == 0 && !sync_dir()) ret = STORAGE_ERR_IO;
  }
  // What did not land is dropped; the view is reloaded from the directory.
  s->files.clear();
  if (ret == 0 && !changes.empty()) ++g_storage.commits;
  return ret;
}

// Finishes a commit of several files that a crash interrupted after its
// record was durable: the changes not yet in place land now.
void finish_interrupted_commit() {
  file_view record;
  if (load_stored(kCommitRecord, &record) != 0 || !record.present) return;
  const std::vector<uint8_t>& b = record.data;
  for (size_t at = 0; at < b.size();) {
    const auto end = std::find(b.begin() + static_cast<long>(at), b.end(), uint8_t{0});
    if (end == b.end()) break;  // a torn entry cannot come from a durable record
    const std::string name(b.begin() + static_cast<long>(at) + 1, end);
    const char op = static_cast<char>(b[at]);
    at = static_cast<size_t>(end - b.begin()) + 1;
    if (!name_ok(name.c_str())) continue;
    // A replacement already in place has no temporary file any more.
    if (op == 'R' && ::access(temp_path_of(name).c_str(), F_OK) == 0) land(name, true);
    if (op == 'D') land(name, false);
  }
  trusty::host::fsync_dir(g_storage.dir);
  ::unlink(path_of(kCommitRecord).c_str());
  trusty::host::fsync_dir(g_storage.dir);
}

void remove_stale_temps() {
  DIR* d = ::opendir(g_storage.dir.c_str());
  if (d == nullptr) return;
  const size_t suffix = sizeof kTempSuffix - 1;
  while (dirent* e = ::readdir(d)) {
    const size_t n = std::strlen(e->d_name);
    if (e->d_name[0] == '.' && n > suffix + 1 && std::strcmp(e->d_name + n - suffix, kTempSuffix) == 0) {
      ::unlinkat(dirfd(d), e->d_name, 0);
    }
  }
  ::closedir(d);
}

int make_dirs(const std::string& dir) {
  for (size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos != dir.size() && dir[pos] != '/') continue;
    const std::string part = dir.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return -1;
  }
  struct stat st;
  return (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? 0 : -1;
}

void close_all_sessions() {
  g_storage.sessions.clear();
  g_storage.handles.clear();
}

}  // namespace

namespace trusty {

int storage_open_session(storage_session_t* session, const char* port) {
  if (session == nullptr) return STORAGE_ERR_GENERIC;
  *session = -1;
  if (port == nullptr || std::strcmp(port, STORAGE_CLIENT_TD_PORT) != 0) return STORAGE_ERR_NOT_FOUND;
  if (int f = injected(host::storage_call::open_session)) return f;
  if (g_storage.dir.empty()) return STORAGE_ERR_GENERIC;
  const storage_session_t id = g_storage.next_session++;
  if (g_storage.next_session < 0) g_storage.next_session = 1;
  g_storage.sessions[id] = {};
  *session = id;
  return 0;
}

void storage_close_session(storage_session_t session) {
  for (auto it = g_storage.handles.begin(); it != g_storage.handles.end();) {
    it = it->second.session == session ? g_storage.handles.erase(it) : std::next(it);
  }
  g_storage.sessions.erase(session);
}

int storage_open_file(storage_session_t session, file_handle_t* handle, const char* name, uint32_t flags,
                      uint32_t opflags) {
  if (handle == nullptr) return STORAGE_ERR_GENERIC;
  session_state* s = session_of(session);
  if (s == nullptr || !name_ok(name)) return STORAGE_ERR_GENERIC;
  if (int f = injected(host::storage_call::open_file)) return f;
  file_view* v = nullptr;
  if (int ret = view_of(s, name, &v)) return ret;
  if (!v->present) {
    if ((flags & STORAGE_FILE_OPEN_CREATE) == 0) return STORAGE_ERR_NOT_FOUND;
    v->present = true;
    v->dirty = true;
    v->data.clear();
  }
  const file_handle_t h = g_storage.next_handle++;
  g_storage.handles[h] = {session, name};
  *handle = h;
  if ((opflags & STORAGE_OP_COMPLETE) != 0) return storage_end_transaction(session, true);
  return 0;
}

void storage_close_file(file_handle_t handle) { g_storage.handles.erase(handle); }

int storage_delete_file(storage_session_t session, const char* name, uint32_t opflags) {
  session_state* s = session_of(session);
  if (s == nullptr || !name_ok(name)) return STORAGE_ERR_GENERIC;
  if (int f = injected(host::storage_call::delete_file)) return f;
  file_view* v = nullptr;
  if (int ret = view_of(s, name, &v)) return ret;
  if (!v->present) return STORAGE_ERR_NOT_FOUND;
  v->present = false;
  v->dirty = true;
  v->data.clear();
  if ((opflags & STORAGE_OP_COMPLETE) != 0) return storage_end_transaction(session, true);
  return 0;
}

int64_t storage_read(file_handle_t handle, uint64_t off, void* buf, size_t size) {
  if (buf == nullptr && size != 0) return STORAGE_ERR_GENERIC;
  file_view* v = nullptr;
  if (int ret = file_of(handle, &v)) return ret;
  if (int f = injected(host::storage_call::read)) return f;
  if (off >= v->data.size()) return 0;
  const uint64_t left = v->data.size() - off;
  const size_t n = left < size ? static_cast<size_t>(left) : size;
  if (n != 0) std::memcpy(buf, v->data.data() + off, n);
  return static_cast<int64_t>(n);
}

int64_t storage_write(file_handle_t handle, uint64_t off, const void* buf, size_t size, uint32_t opflags) {
  if (buf == nullptr && size != 0) return STORAGE_ERR_GENERIC;
  file_view* v = nullptr;
  if (int ret = file_of(handle, &v)) return ret;
  if (int f = injected(host::storage_call::write)) return f;
  if (off > kMaxFileSize || size > kMaxFileSize - off) return STORAGE_ERR_NO_MEMORY;
  const size_t end = static_cast<size_t>(off) + size;
  if (end > v->data.size()) v->data.resize(end, 0);
  if (size != 0) std::memcpy(v->data.data() + off, buf, size);
  v->dirty = true;
  if ((opflags & STORAGE_OP_COMPLETE) != 0) {
    const int ret = storage_end_transaction(g_storage.handles[handle].session, true);
    if (ret != 0) return ret;
  }
  return static_cast<int64_t>(size);
}

int storage_get_file_size(file_handle_t handle, uint64_t* size) {
  if (size == nullptr) return STORAGE_ERR_GENERIC;
  file_view* v = nullptr;
  if (int ret = file_of(handle, &v)) return ret;
  if (int f = injected(host::storage_call::get_size)) return f;
  *size = v->data.size();
  return 0;
}

int storage_end_transaction(storage_session_t session, bool complete) {
  session_state* s = session_of(session);
  if (s == nullptr) return STORAGE_ERR_GENERIC;
  if (int f = injected(host::storage_call::end_transaction)) {
    s->files.clear();
    return f;
  }
  if (!complete) {
    s->files.clear();
    return 0;
  }
  return commit(s);
}

}  // namespace trusty

namespace trusty::host {

int storage_set_dir(const std::string& dir) {
  close_all_sessions();
  g_storage.dir.clear();
  if (dir.empty()) return 0;
  std::string d = dir;
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  if (make_dirs(d) != 0) return -1;
  g_storage.dir = d;
  finish_interrupted_commit();
  remove_stale_temps();
  return 0;
}

const std::string& storage_dir() { return g_storage.dir; }

void storage_fail_nth(storage_call call, uint64_t nth, int code) {
  g_storage.faults[static_cast<size_t>(call)] = {nth, code};
}

void storage_set_commit_hook(storage_commit_hook_fn fn, void* ctx) {
  g_storage.hook = fn;
  g_storage.hook_ctx = ctx;
}

void storage_set_sync_hook(storage_sync_hook_fn fn, void* ctx) {
  g_storage.sync_hook = fn;
  g_storage.sync_ctx = ctx;
}

int storage_open_sessions() { return static_cast<int>(g_storage.sessions.size()); }
uint64_t storage_commit_count() { return g_storage.commits; }

void storage_reset() {
  close_all_sessions();
  g_storage.faults = {};
  g_storage.hook = nullptr;
  g_storage.hook_ctx = nullptr;
  g_storage.sync_hook = nullptr;
  g_storage.sync_ctx = nullptr;
  g_storage.dir.clear();
}

}  // namespace trusty::host
