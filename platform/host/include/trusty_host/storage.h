// Host secure storage: one directory, set here by the host entry or a test.
#pragma once
#include <cstdint>
#include <string>

namespace trusty::host {

// Uses dir for stored files, creating it (mode 0700) when missing, finishes
// a commit of several files that a crash interrupted after its commit record
// was durable, and removes temporary files that an interrupted commit left
// there. Open
// sessions are closed (their changes discarded). "" leaves storage
// unconfigured: every session open fails. Returns 0 or -1.
int storage_set_dir(const std::string& dir);
const std::string& storage_dir();

// The calls that failure injection can hit.
enum class storage_call { open_session, open_file, read, write, get_size, delete_file, end_transaction };

// The nth call of the given kind from now (1 = the next one) fails with code
// and changes nothing stored (a failed end_transaction discards the session's
// changes, as a failed commit does); 0 disables. One pending failure per kind.
void storage_fail_nth(storage_call call, uint64_t nth, int code = -5);

// Called at each step of a commit at which a crash must leave the files all
// old or all new (crash tests stop the process here): after each file's new
// contents are durable in its temporary file, before anything replaces a
// stored file; in a commit of several files also once its commit record is
// durable (name ".commit") and after each change has landed (the file's
// name). nullptr removes it.
using storage_commit_hook_fn = void (*)(const char* name, void* ctx);
void storage_set_commit_hook(storage_commit_hook_fn fn, void* ctx);

// The steps of a commit that reach the disk: a file's bytes into its
// temporary file, that file's sync, and the directory's sync after the
// renames and deletions.
enum class storage_step { write, file_sync, dir_sync };

// Called before each such step with the file's name (nullptr for the
// directory). A non-zero return fails the step as the disk would (a failed
// write leaves half of the bytes in the temporary file); 0 lets it run. Tests
// see the syncs and fail chosen steps with it. nullptr removes it.
using storage_sync_hook_fn = int (*)(storage_step step, const char* name, void* ctx);
void storage_set_sync_hook(storage_sync_hook_fn fn, void* ctx);

// Sessions open now, and commits that reached the disk so far.
int storage_open_sessions();
uint64_t storage_commit_count();

// Closes every session (discarding), clears failures and the hooks, and
// forgets the directory.
void storage_reset();

}  // namespace trusty::host
