#define LOG_TAG "zarvotech:ta:file"
#include "yk_ta/solution/zoda/file.h"

#include <climits>

#include "yk_ta/common/log.h"

namespace {

constexpr yk_file_info_t kFreeSlot = {0, -1, YK_FILE_HANDLE_NONE, 0, 0, 0};
yk_file_info_t g_file_info = kFreeSlot;

// The session of an open transaction (-1 when none), and whether a write in
// it failed.
trusty::storage_session_t g_transaction = -1;
bool g_transaction_failed = false;

#define YK_FILE_LOG_WHERE() \
  YK_LOG_AT(g_log_level, YK_LOG_ERROR, "[%s:%s:%d]", yk_basename(__FILE__), __func__, __LINE__)

// The slot behind a caller's handle. Only the address we handed out is
// accepted, so a stray pointer is never read.
yk_file_info_t* slot_of(yk_file_t* handle) {
  if (handle == nullptr) {
    YK_LOGE("failed_invalid_file");
    return nullptr;
  }
  yk_file_info_t* slot = get_file_info_by_index(handle == &g_file_info.index ? *handle : -1);
  if (slot == nullptr) YK_LOGE("failed_invalid_file_info");
  return slot;
}

// size x count as one transfer length, refused when it does not fit an int
// (file sizes are reported as int).
bool transfer_length(size_t size, size_t count, size_t* total) {
  if (size != 0 && count > static_cast<size_t>(INT_MAX) / size) return false;
  *total = size * count;
  return true;
}

}  // namespace

yk_file_info_t* alloc_unused_file_info() {
  if (g_file_info.in_use != 0) {
    YK_FILE_LOG_WHERE();
    return nullptr;
  }
  g_file_info.index = 0;
  return &g_file_info;
}

yk_file_info_t* get_file_info_by_index(int index) {
  if (index != 0) {
    YK_FILE_LOG_WHERE();
    return nullptr;
  }
  return g_file_info.in_use != 0 ? &g_file_info : nullptr;
}

void free_file_info_by_index(int index) {
  if (index != 0) {
    YK_FILE_LOG_WHERE();
    return;
  }
  if (g_file_info.in_use != 0) g_file_info = kFreeSlot;
}

yk_file_t* yk_file_open(const char* name) {
  if (name == nullptr) {
    YK_LOGE("failed_invalid_filename");
    return nullptr;
  }
  yk_file_info_t* slot = alloc_unused_file_info();
  if (slot == nullptr) {
    YK_LOGE("failed_no_file_info_space");
    return nullptr;
  }
  trusty::storage_session_t session = g_transaction;
  if (session == -1 && trusty::storage_open_session(&session, trusty::STORAGE_CLIENT_TD_PORT) < 0) {
    YK_LOGE("failed_storage_open_session");
    return nullptr;
  }
  trusty::file_handle_t file = YK_FILE_HANDLE_NONE;
  if (trusty::storage_open_file(session, &file, name, trusty::STORAGE_FILE_OPEN_CREATE, 0) < 0) {
    YK_LOGE("failed_storage_open_file");
    if (session != g_transaction) trusty::storage_close_session(session);
    return nullptr;
  }
  slot->in_use = 1;
  slot->session = session;
  slot->file = file;
  slot->pos = 0;
  slot->write_failed = 0;
  return &slot->index;
}

int yk_file_close(yk_file_t* handle) {
  yk_file_info_t* slot = slot_of(handle);
  if (slot == nullptr) return 0;
  int ret = 0;
  if (slot->file != YK_FILE_HANDLE_NONE) trusty::storage_close_file(slot->file);
  if (slot->session != -1 && slot->session == g_transaction) {
    // The writes wait for the transaction's end.
    if (slot->write_failed != 0) g_transaction_failed = true;
  } else if (slot->session != -1) {
    if (slot->write_failed != 0) {
      // Whatever part of the data did arrive must not replace the stored file.
      YK_LOGW("write failed, transaction discarded");
      trusty::storage_end_transaction(slot->session, false);
    } else {
      const int rc = trusty::storage_end_transaction(slot->session, true);
      if (rc < 0) {
        YK_LOGE("failed_storage_end_transaction");
        ret = rc;
      }
    }
    trusty::storage_close_session(slot->session);
  }
  free_file_info_by_index(slot->index);
  return ret;
}

int yk_file_read(void* buffer, size_t size, size_t count, yk_file_t* handle) {
  yk_file_info_t* slot = slot_of(handle);
  if (slot == nullptr) return 0;
  size_t total = 0;
  if (!transfer_length(size, count, &total) || (buffer == nullptr && total != 0)) {
    YK_FILE_LOG_WHERE();
    return 0;
  }
  const int64_t n = trusty::storage_read(slot->file, slot->pos, buffer, total);
  // A short read is a failure too: a cut file must not pass for a whole one.
  if (n < 0 || static_cast<uint64_t>(n) != total) {
    YK_FILE_LOG_WHERE();
    return 0;
  }
  slot->pos += static_cast<uint64_t>(n);
  return 1;
}

int yk_file_write(const void* buffer, size_t size, size_t count, yk_file_t* handle) {
  yk_file_info_t* slot = slot_of(handle);
  if (slot == nullptr) return 0;
  size_t total = 0;
  int64_t n = -1;
  if (transfer_length(size, count, &total) && (buffer != nullptr || total == 0)) {
    n = trusty::storage_write(slot->file, slot->pos, buffer, total, 0);
  }
  if (n < 0 || static_cast<uint64_t>(n) != total) {
    YK_FILE_LOG_WHERE();
    slot->write_failed = 1;
    return 0;
  }
  slot->pos += static_cast<uint64_t>(n);
  return static_cast<int>(count);
}

int yk_file_size(yk_file_t* handle) {
  yk_file_info_t* slot = slot_of(handle);
  if (slot == nullptr) return -1;
  uint64_t size = 0;
  const int rc = trusty::storage_get_file_size(slot->file, &size);
  if (rc < 0) {
    YK_LOGE("failed_storage_get_file_size");
    return rc;
  }
  return static_cast<int>(static_cast<uint32_t>(size));
}

int yk_file_delete(const char* name) {
  if (name == nullptr) {
    YK_LOGE("failed_invalid_filename");
    return -1;
  }
  trusty::storage_session_t session = -1;
  const int rc = trusty::storage_open_session(&session, trusty::STORAGE_CLIENT_TD_PORT);
  if (rc < 0) {
    YK_LOGE("failed_storage_open_session");
    YK_LOGE_CODE(rc);
    return rc;
  }
  int ret = trusty::storage_delete_file(session, name, 0);
  const int commit = trusty::storage_end_transaction(session, true);
  trusty::storage_close_session(session);
  if (ret == 0 && commit < 0) {
    // The file is still there: do not report it gone.
    YK_LOGE("failed_storage_end_transaction");
    ret = commit;
  }
  return ret;
}

int yk_file_exist(const char* name) {
  if (name == nullptr) {
    YK_LOGE("failed_invalid_filename");
    return 0;
  }
  yk_file_t* file = yk_file_open(name);
  if (file == nullptr) return 0;
  const int size = yk_file_size(file);
  YK_LOGD("file size: %d", size);
  // A size that cannot be read counts as present: callers then fail on the
  // read instead of writing a fresh file over one that may be good.
  const int ret = size != 0 ? 1 : 0;
  yk_file_close(file);
  YK_LOGV("file_exist:%d", ret);
  return ret;
}

int yk_file_transaction_begin() {
  if (g_transaction != -1 || g_file_info.in_use != 0) {
    YK_FILE_LOG_WHERE();
    return -1;
  }
  trusty::storage_session_t session = -1;
  const int rc = trusty::storage_open_session(&session, trusty::STORAGE_CLIENT_TD_PORT);
  if (rc < 0) {
    YK_LOGE("failed_storage_open_session");
    return rc;
  }
  g_transaction = session;
  g_transaction_failed = false;
  return 0;
}

int yk_file_transaction_end(int commit) {
  if (g_transaction == -1) {
    YK_FILE_LOG_WHERE();
    return -1;
  }
  // A file still open belongs to the transaction: it ends with it.
  if (g_file_info.in_use != 0 && g_file_info.session == g_transaction) yk_file_close(&g_file_info.index);
  int ret = 0;
  if (commit == 0 || g_transaction_failed) {
    if (commit != 0) YK_LOGW("write failed, transaction discarded");
    trusty::storage_end_transaction(g_transaction, false);
  } else {
    ret = trusty::storage_end_transaction(g_transaction, true);
    if (ret < 0) YK_LOGE("failed_storage_end_transaction");
  }
  trusty::storage_close_session(g_transaction);
  g_transaction = -1;
  g_transaction_failed = false;
  return ret < 0 ? ret : 0;
}

void yk_file_reset_for_test() {
  if (g_file_info.in_use != 0) {
    if (g_file_info.file != YK_FILE_HANDLE_NONE) trusty::storage_close_file(g_file_info.file);
    if (g_file_info.session != -1) trusty::storage_close_session(g_file_info.session);
  }
  g_file_info = kFreeSlot;
  if (g_transaction != -1) trusty::storage_close_session(g_transaction);
  g_transaction = -1;
  g_transaction_failed = false;
}
