#include "platform/process.h"

#include <windows.h>

#include <string>
#include <vector>

#include "platform/cleanup_files.h"
#include "platform/console.h"
#include "platform/win32.h"

namespace korvelin::platform {
namespace {

// Ctrl-C, Ctrl-Break, a closed console window, a logoff or a shutdown: Windows calls this on a
// thread of its own while the program goes on; the cleanup then lets the default handler end
// the process.
BOOL WINAPI CleanUpAfterControlEvent(DWORD) {
  RestoreTerminal();
  RemoveRegisteredFiles([](const char* path) { DeleteFileW(WideText(path).c_str()); },
                        [](const char* path, const char* token) {
                          // Only a lock file that is still this run's.
                          RemoveNameAtOnce(WideText(path), [&](HANDLE file) {
                            char contents[1024];
                            DWORD got = 0;
                            return ReadFile(file, contents, sizeof contents, &got, nullptr) &&
                                   HoldsToken(contents, got, token);
                          });
                        });
  return FALSE;
}

}  // namespace

std::wstring WideText(std::string_view oem) {
  if (oem.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_OEMCP, 0, oem.data(), static_cast<int>(oem.size()), nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, oem.data(), static_cast<int>(oem.size()), wide.data(), length);
  return wide;
}

std::string OemText(std::wstring_view wide) {
  if (wide.empty()) return std::string();
  const int length = WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string oem(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_OEMCP, 0, wide.data(), static_cast<int>(wide.size()), oem.data(), length,
                      nullptr, nullptr);
  return oem;
}

std::string GetEnvironment(std::string_view name, bool* is_set) {
  const std::wstring wide_name = WideText(name);
  std::vector<wchar_t> value(256);
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      const bool set = GetLastError() != ERROR_ENVVAR_NOT_FOUND;
      if (is_set != nullptr) *is_set = set;
      return std::string();
    }
    if (length < value.size()) {
      if (is_set != nullptr) *is_set = true;
      return OemText(std::wstring_view(value.data(), length));
    }
    value.resize(length + 1);
  }
}

void InstallSignalCleanup() { SetConsoleCtrlHandler(CleanUpAfterControlEvent, TRUE); }

void ReportOnStandardError(std::string_view line) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == INVALID_HANDLE_VALUE || err == nullptr || err == out) return;
  if (out != INVALID_HANDLE_VALUE && out != nullptr && GetConsoleMode(out, &mode)) return;
  // The line is there already when both streams are one file, or (as far as Windows tells)
  // one pipe: a pipe has no identity to compare, and "2>&1" is the usual way to have two.
  const DWORD out_type = GetFileType(out), err_type = GetFileType(err);
  if (out_type == FILE_TYPE_PIPE && err_type == FILE_TYPE_PIPE) return;
  if (out_type == FILE_TYPE_DISK && err_type == FILE_TYPE_DISK) {
    BY_HANDLE_FILE_INFORMATION a, b;
    if (GetFileInformationByHandle(out, &a) && GetFileInformationByHandle(err, &b) &&
        a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
        a.nFileIndexLow == b.nFileIndexLow) {
      return;
    }
  }
  // Through the console's filter: a line that names a file's text shows no control of it.
  std::string text;
  Cp437TextFor(OutputCharset()).AppendTo(text, line);
  text += '\n';
  for (size_t done = 0; done < text.size();) {
    DWORD written = 0;
    if (!WriteFile(err, text.data() + done, static_cast<DWORD>(text.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return;  // nobody to tell: the screen report stands alone
    }
    done += written;
  }
}

bool GoesToJournal(StandardStream) { return false; }

}  // namespace korvelin::platform
