#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/watch.h"
#include "platform/win32.h"

// On Windows the stop request is Ctrl-C, Ctrl-Break or the console closing, and the watcher
// polls: change notification here would have to tell the program's own writes to the system
// directory apart by name (ReadDirectoryChangesW), which this build does not do yet.

namespace korvelin::platform {
namespace {

std::atomic<bool> stop_requested{false};
HANDLE stop_event = nullptr;

// The child's channel for its outcome: the handle whose number the variable holds.
// kOutcomeChannelVariable, as the wide calls take it.
constexpr const wchar_t* kOutcomeChannelWide = L"KORVELIN_OUTCOME_CHANNEL";
HANDLE outcome_channel = nullptr;
// Room in the channel for the whole outcome, which the child writes before it ends and this
// process reads after its output.
constexpr DWORD kOutcomeChannelBytes = 64 * 1024;

void ReadToEnd(HANDLE stream, const std::function<void(std::string_view)>& reader) {
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(stream, buffer, sizeof buffer, &got, nullptr) && got > 0) {
    reader(std::string_view(buffer, got));
  }
}

BOOL WINAPI RequestStop(DWORD) {
  stop_requested = true;
  if (stop_event != nullptr) SetEvent(stop_event);
  return TRUE;
}

int64_t FileTimeValue(const FILETIME& time) {
  return static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) |
                              time.dwLowDateTime);
}

// A command-line argument quoted as the C runtime splits it.
std::wstring Quoted(const std::wstring& argument) {
  std::wstring quoted = L"\"";
  size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
    backslashes = 0;
    quoted += c;
  }
  quoted.append(backslashes * 2, L'\\');
  return quoted + L"\"";
}

}  // namespace

void InstallStopRequest() {
  if (stop_event == nullptr) stop_event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  SetConsoleCtrlHandler(RequestStop, TRUE);
}

bool StopRequested() { return stop_requested; }

void WriteNotice(std::string_view line) {
  std::string text(line);
  text += "\r\n";
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written,
            nullptr);
}

int64_t MonotonicMilliseconds() { return static_cast<int64_t>(GetTickCount64()); }

bool SleepUnlessStopped(int milliseconds) {
  if (stop_requested) return false;
  const DWORD wait = static_cast<DWORD>(std::max(milliseconds, 0));
  if (stop_event == nullptr) {
    Sleep(wait);
  } else {
    WaitForSingleObject(stop_event, wait);
  }
  return !stop_requested;
}

FileSignature ReadFileSignature(const std::string& host_path) {
  FileSignature signature;
  // Backup semantics opens a directory as well as a file.
  const HANDLE file = CreateFileW(WideText(host_path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return signature;
  BY_HANDLE_FILE_INFORMATION information{};
  if (GetFileInformationByHandle(file, &information)) {
    signature.exists = true;
    signature.size =
        (static_cast<uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    signature.modified_ns = FileTimeValue(information.ftLastWriteTime) * 100;
    signature.identity =
        (static_cast<uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
  }
  CloseHandle(file);
  return signature;
}

int64_t SecondsSinceLastWrite(const std::string& host_path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(WideText(host_path).c_str(), GetFileExInfoStandard, &data)) {
    return -1;
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  return std::max<int64_t>((FileTimeValue(now) - FileTimeValue(data.ftLastWriteTime)) / 10000000,
                           0);
}

std::unique_ptr<ChangeWatch> ChangeWatch::Open(const std::string&, std::string_view,
                                               std::string* reason) {
  *reason = "this build polls only";
  return nullptr;
}

ChildEnd RunThisProgram(const std::vector<std::string>& arguments,
                        const std::vector<std::string>& environment, int,
                        const std::function<void(std::string_view)>& output,
                        const std::function<void(std::string_view)>&,
                        const std::function<void(std::string_view)>& outcome) {
  ChildEnd end;
  wchar_t program[MAX_PATH];
  if (GetModuleFileNameW(nullptr, program, MAX_PATH) == 0) {
    end.error = "cannot find this program";
    return end;
  }
  std::wstring command_line = Quoted(program);
  for (const std::string& argument : arguments) command_line += L" " + Quoted(WideText(argument));
  // The environment: this process's, with the given variables in place of any of the same name.
  for (const std::string& variable : environment) {
    const size_t equals = variable.find('=');
    SetEnvironmentVariableW(WideText(variable.substr(0, equals)).c_str(),
                            WideText(variable.substr(equals + 1)).c_str());
  }

  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
    end.error = "cannot make a pipe";
    return end;
  }
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  HANDLE channel_read = nullptr, channel_write = nullptr;
  if (!CreatePipe(&channel_read, &channel_write, &inherit, kOutcomeChannelBytes)) {
    CloseHandle(read_end);
    CloseHandle(write_end);
    end.error = "cannot make a pipe";
    return end;
  }
  SetHandleInformation(channel_read, HANDLE_FLAG_INHERIT, 0);
  SetEnvironmentVariableW(
      kOutcomeChannelWide,
      std::to_wstring(static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(channel_write)))
          .c_str());
  const HANDLE no_input = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      &inherit, OPEN_EXISTING, 0, nullptr);
  // The child inherits these three handles and no other the watcher holds: its standard error
  // is its output pipe too (where it then writes no second copy of its error report).
  HANDLE inherited[3] = {write_end, channel_write, no_input};
  const DWORD inherited_count = no_input != INVALID_HANDLE_VALUE ? 3 : 2;
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_memory(list_size);
  auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_memory.data());
  const bool listed =
      InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
      UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                inherited_count * sizeof(HANDLE), nullptr, nullptr);
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = no_input;
  startup.StartupInfo.hStdOutput = write_end;
  startup.StartupInfo.hStdError = write_end;
  startup.lpAttributeList = listed ? list : nullptr;
  PROCESS_INFORMATION process{};
  const BOOL started = listed && CreateProcessW(program, command_line.data(), nullptr, nullptr,
                                                TRUE, EXTENDED_STARTUPINFO_PRESENT, nullptr,
                                                nullptr, &startup.StartupInfo, &process);
  if (listed) DeleteProcThreadAttributeList(list);
  CloseHandle(write_end);
  CloseHandle(channel_write);
  if (no_input != INVALID_HANDLE_VALUE) CloseHandle(no_input);
  if (!started) {
    CloseHandle(read_end);
    CloseHandle(channel_read);
    end.error = "cannot start this program again";
    return end;
  }
  end.started = true;
  // A stop request (Ctrl-C) reaches the update through the console it shares.
  ReadToEnd(read_end, output);
  CloseHandle(read_end);
  ReadToEnd(channel_read, outcome);
  CloseHandle(channel_read);
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  end.exit_code = static_cast<int>(code);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return end;
}

void TakeOutcomeChannel() {
  wchar_t named[32];
  const DWORD length = GetEnvironmentVariableW(kOutcomeChannelWide, named, 32);
  if (length == 0 || length >= 32) return;
  uintptr_t number = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (named[i] < L'0' || named[i] > L'9' || number > UINTPTR_MAX / 10) return;
    number = number * 10 + static_cast<uintptr_t>(named[i] - L'0');
  }
  // Only a pipe: a variable set by anything but the watcher never has the outcome written into
  // a file.
  const HANDLE channel = reinterpret_cast<HANDLE>(number);
  if (number == 0 || GetFileType(channel) != FILE_TYPE_PIPE) return;
  SetHandleInformation(channel, HANDLE_FLAG_INHERIT, 0);
  outcome_channel = channel;
}

void SendOutcome(std::string_view record) {
  if (outcome_channel == nullptr) return;
  DWORD written = 0;
  WriteFile(outcome_channel, record.data(), static_cast<DWORD>(record.size()), &written, nullptr);
  CloseHandle(outcome_channel);
  outcome_channel = nullptr;
}

// No run changes its user on Windows: the watcher's console is its own user's already.
void StandApartFromTerminal() {}

}  // namespace korvelin::platform
