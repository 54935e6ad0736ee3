#pragma once

#include <string>
#include <string_view>

// The process: environment, and what must be undone when a signal ends the run.

namespace korvelin::platform {

/// The value of an environment variable; empty when unset (`*is_set` tells the two apart).
std::string GetEnvironment(std::string_view name, bool* is_set = nullptr);

/// Installs handlers for SIGINT, SIGTERM, SIGHUP and SIGQUIT that restore the terminal, discard
/// unfinished replacement files and remove the in-use lock this run holds, then end the process
/// as the signal would.
void InstallSignalCleanup();

/// Registers the host path of the in-use lock file that this run holds (empty: none) and the
/// token that its contents hold while it is this run's, for the signal cleanup: it removes the
/// file only while the token is still in it.
void SetOwnedLockFile(const std::string& host_path, const std::string& token = "");

/// Writes `line` and a line end to the standard error stream when the standard output is not a
/// terminal, so that a service's journal keeps the report of a failure that KORVELIN.ERR may
/// not have received.  Nothing is written when the standard error is the very file the standard
/// output goes to (the line is there already), unless it is the journal (GoesToJournal): there
/// the line goes with the priority of an error ("<3>"), which the copy on the standard output
/// has not, so that the journal's errors hold it.
void ReportOnStandardError(std::string_view line);

/// A standard stream of this process.
enum class StandardStream { kOutput, kError };

/// True when the stream is connected to the systemd journal: JOURNAL_STREAM, which systemd sets
/// for a service, names the device and inode ("<device>:<inode>") of the very file the stream
/// is, so that its lines may carry the syslog priority prefix the journal reads ("<3>").  False
/// where the stream has been redirected elsewhere since (a program the service started, whose
/// output is a pipe), and always on Windows.
bool GoesToJournal(StandardStream stream);

/// Registers / releases a temporary file that the signal cleanup must remove.  Returns a slot
/// number, or -1 when every slot is taken (the file is then only removed on ordinary ends).
[[nodiscard]] int RegisterTemporaryFile(const std::string& host_path);
void ReleaseTemporaryFile(int slot);

}  // namespace korvelin::platform
