// Secure-storage files through a small stdio-like interface. There is one
// file slot, so one file is open at a time; each open file has a storage
// session of its own, and its writes are committed when it is closed (unless
// a transaction of several files is open, below).
#pragma once
#include <cstddef>
#include <cstdint>

#include "trusty/storage.h"

// The handle given to callers: the address of the slot's index field.
using yk_file_t = int;

// The file slot.
struct yk_file_info_t {
  uint8_t in_use;                     // 0 free, 1 open
  trusty::storage_session_t session;  // -1 when none
  trusty::file_handle_t file;         // YK_FILE_HANDLE_NONE when none
  uint64_t pos;                       // where the next read or write happens
  int index;                          // always 0
  // A write failed since the open: the close then discards the transaction,
  // so a half-written file never replaces the stored one.
  uint8_t write_failed;
};

// No file handle: low word -1, high word 0.
inline constexpr trusty::file_handle_t YK_FILE_HANDLE_NONE = 0x00000000FFFFFFFFull;

// Opens name, creating it when missing (the creation lands with the close's
// commit). The handle, or null (null name, slot busy, session or open failure).
yk_file_t* yk_file_open(const char* name);

// Closes the file: commits the session's transaction (or discards it after a
// failed write), closes the session and frees the slot. 0, also for a null or
// unknown handle (logged) and after a discard; the commit's negative code
// when the commit fails (the stored file is then unchanged).
int yk_file_close(yk_file_t* handle);

// Reads size x count bytes at the position into buffer. 1 when all of them
// arrived (the position advances by them); 0 otherwise (null or unknown
// handle, storage failure, a short read, or a product that does not fit),
// the position unchanged.
int yk_file_read(void* buffer, size_t size, size_t count, yk_file_t* handle);

// Writes size x count bytes of buffer at the position, uncommitted. count
// when all were written (the position advances by them); 0 otherwise, the
// position unchanged and the transaction marked for discard at close.
int yk_file_write(const void* buffer, size_t size, size_t count, yk_file_t* handle);

// The file's size in bytes (its low 32 bits), -1 for a null or unknown
// handle, or the storage client's negative code.
int yk_file_size(yk_file_t* handle);

// Deletes name in a session of its own and commits. The delete's result
// (negative when the file is missing), -1 for a null name, the session's or
// the commit's negative code when those fail.
int yk_file_delete(const char* name);

// 1 when name exists and is not empty, else 0. Goes through yk_file_open,
// so a missing name is left behind as an empty file.
int yk_file_exist(const char* name);

// Slot helpers. alloc gives the free slot (index 0) or null when it is in
// use; get gives the slot in use for index 0, null otherwise; free resets the
// slot in use for index 0. Other indexes are logged and refused.
yk_file_info_t* alloc_unused_file_info();
yk_file_info_t* get_file_info_by_index(int index);
void free_file_info_by_index(int index);

// Files that must change together (a new template and its group's
// authenticator id): between begin and end every yk_file_open uses one
// storage session, and yk_file_close keeps the file's writes pending. The
// end commits them all in one transaction, or discards them all when commit
// is 0 or a write in it failed, so a crash leaves every file old or every
// file new. One transaction at a time, begun with no file open.
// begin: 0, -1 when one is open or a file is, or the session's negative code.
// end: 0 after the commit or the discard, the commit's negative code (the
// stored files are then unchanged), -1 without a transaction.
int yk_file_transaction_begin();
int yk_file_transaction_end(int commit);

// Test support: closes an open file without committing and frees the slot;
// an open transaction is discarded.
void yk_file_reset_for_test();
