// The temporary files that outputs are written into before they are renamed into place: their
// names, their removal when a run is ended by a signal or lack of memory, and the removal of
// those that a process which no longer exists left behind.
//
// A temporary of target "<dir>/<file>" is "<dir>/.hx<key>.<pid>.<n>.tmp": key is 12 hex digits
// of a digest of <file> and this machine's host name, pid the writing process, n a counter. The
// name has at most 40 bytes whatever the length of <file>, so every final name the file system
// allows can be written, and the key lets the next run writing <file> on this machine find the
// leftovers of earlier ones (those of other machines sharing the directory have other keys and
// are left alone).
#ifndef HARMEX_IO_TEMPORARY_FILES_H
#define HARMEX_IO_TEMPORARY_FILES_H

#include <string>

/// A name for a new temporary beside target (links already resolved), not used before by this
/// process.
std::string newTemporaryName(const std::string& target);

/// Removes the temporaries of target left by processes of this machine that have ended (their
/// pid names no process: kill(pid, 0) fails with ESRCH).
void removeStaleTemporaries(const std::string& target);

/// Records path as a temporary to remove when the process is ended by a signal or runs out
/// of memory; returns its slot (-1 when the fixed table is full or the path too long: it is
/// then only removed by the run's own error handling).
int rememberTemporary(const std::string& path);
/// The temporary in slot was renamed or removed: forgotten (slot -1 is ignored).
void forgetTemporary(int slot);

/// SIGINT, SIGTERM, SIGHUP and SIGQUIT, unless they are ignored (nohup, a background job),
/// remove every remembered temporary and then end the process by the same signal with its
/// default action, so the exit status is the usual one for the signal.
void removeTemporariesOnSignals();

/// Unlinks every remembered temporary; async-signal-safe (for a handler, or before _Exit).
void removeTemporariesNow();

#endif
