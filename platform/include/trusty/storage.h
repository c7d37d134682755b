// Secure-storage client. A session groups the changes of one transaction:
// writes, creations and deletions stay private to the session until
// storage_end_transaction commits them, and reads in the session see them.
// A session closed without a commit discards them. A commit makes every
// change of the session durable, all of them or none.
#pragma once
#include <cstddef>
#include <cstdint>

namespace trusty {

// The storage port of the application's tamper-detecting storage.
inline constexpr const char STORAGE_CLIENT_TD_PORT[] = "com.android.trusty.storage.client.td";

using storage_session_t = int32_t;  // >= 0 when open
using file_handle_t = uint64_t;

// storage_open_file flags
inline constexpr uint32_t STORAGE_FILE_OPEN_CREATE = 1u << 0;  // create when missing

// opflags of the calls that change files
inline constexpr uint32_t STORAGE_OP_COMPLETE = 1u << 0;  // commit the transaction after the call

// Result codes (the application's own texts cover them).
inline constexpr int STORAGE_ERR_GENERIC = -1;    // bad argument, bad handle, refused name
inline constexpr int STORAGE_ERR_NOT_FOUND = -2;  // no such file
inline constexpr int STORAGE_ERR_IO = -5;         // the backing store failed
inline constexpr int STORAGE_ERR_NO_MEMORY = -12;

// Opens a session on port (STORAGE_CLIENT_TD_PORT) into *session.
// 0 or a negative code (*session then -1).
int storage_open_session(storage_session_t* session, const char* port);

// Closes a session; its uncommitted changes are discarded and its files closed.
void storage_close_session(storage_session_t session);

// Opens the file name in session into *handle. Names are plain file names: not
// empty, no '/', no "..", no leading '.'. 0 or a negative code
// (STORAGE_ERR_NOT_FOUND when missing and CREATE is not given).
int storage_open_file(storage_session_t session, file_handle_t* handle, const char* name, uint32_t flags,
                      uint32_t opflags);

// Closes a file handle; its writes stay in the session's transaction.
void storage_close_file(file_handle_t handle);

// Deletes name in session's transaction. 0 or a negative code
// (STORAGE_ERR_NOT_FOUND when missing).
int storage_delete_file(storage_session_t session, const char* name, uint32_t opflags);

// Reads up to size bytes at offset off into buf. Returns the bytes read
// (fewer than size at the end of the file, 0 at or past it) or a negative code.
int64_t storage_read(file_handle_t handle, uint64_t off, void* buf, size_t size);

// Writes size bytes of buf at offset off (a gap up to off reads as zeros).
// Returns size or a negative code (nothing written then).
int64_t storage_write(file_handle_t handle, uint64_t off, const void* buf, size_t size, uint32_t opflags);

// The file's size in the session's view into *size. 0 or a negative code.
int storage_get_file_size(file_handle_t handle, uint64_t* size);

// Ends the session's transaction: commit (complete true) makes its changes
// durable, otherwise they are discarded. The session stays open. 0 or a
// negative code; a failed commit leaves the stored files as they were and
// discards the session's changes.
int storage_end_transaction(storage_session_t session, bool complete);

}  // namespace trusty
