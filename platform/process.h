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
/// output goes to (the line is there already).
void ReportOnStandardError(std::string_view line);

/// Registers / releases a temporary file that the signal cleanup must remove.  Returns a slot
/// number, or -1 when every slot is taken (the file is then only removed on ordinary ends).
int RegisterTemporaryFile(const std::string& host_path);
void ReleaseTemporaryFile(int slot);

}  // namespace korvelin::platform
