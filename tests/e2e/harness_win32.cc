// The end-to-end harness's process launcher on Windows: CreateProcess with pipes for the
// standard streams, the run's own environment block and current directory, and a time limit.

#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/harness.h"

namespace korvelin::e2e {
namespace {

// One argument as the C runtime of the started program splits its command line again.
void AppendQuoted(std::string& line, const std::string& argument) {
  if (!argument.empty() && argument.find_first_of(" \t\"") == std::string::npos) {
    line += argument;
    return;
  }
  line += '"';
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote (and before the closing quote) are doubled.
    line.append(c == '"' ? backslashes * 2 + 1 : backslashes, '\\');
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, '\\');
  line += '"';
}

struct Handle {
  HANDLE value = nullptr;
  ~Handle() { Close(); }
  void Close() {
    if (value != nullptr && value != INVALID_HANDLE_VALUE) CloseHandle(value);
    value = nullptr;
  }
};

void MakePipe(Handle& read_end, Handle& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  if (!CreatePipe(&read_end.value, &write_end.value, &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Only the child's end is inherited.
  SetHandleInformation(child_reads ? write_end.value : read_end.value, HANDLE_FLAG_INHERIT, 0);
}

}  // namespace

const char* ProgramPath() {
  // korvelin.exe is built beside the test program.
  static const std::string path = [] {
    char module[MAX_PATH];
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string directory(module, length);
    directory.erase(directory.find_last_of("\\/") + 1);
    return directory + "korvelin.exe";
  }();
  return path.c_str();
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  std::string command_line;
  for (const std::string& argument : argv) {
    if (!command_line.empty()) command_line += ' ';
    AppendQuoted(command_line, argument);
  }
  std::string environment;
  for (const std::string& entry : ChildEnvironment(options)) {
    environment += entry;
    environment += '\0';
  }
  environment += '\0';

  Handle in_read, in_write, out_read, out_write;
  MakePipe(in_read, in_write, true);
  MakePipe(out_read, out_write, false);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = in_read.value;
  startup.hStdOutput = out_write.value;
  startup.hStdError = out_write.value;
  PROCESS_INFORMATION process{};
  if (!CreateProcessA(argv[0].c_str(), command_line.data(), nullptr, nullptr, TRUE,
                      CREATE_NO_WINDOW, environment.data(),
                      options.cwd.empty() ? nullptr : options.cwd.c_str(), &startup, &process)) {
    throw std::runtime_error("cannot start " + argv[0] + ": error " +
                             std::to_string(GetLastError()));
  }
  Handle process_handle{process.hProcess}, thread_handle{process.hThread};
  in_read.Close();
  out_write.Close();

  // Standard input is fed, then closed so that its end reads as Enter, while the output is
  // read: a program that writes much before it reads never blocks the other side.
  std::thread feeder([&] {
    size_t fed = 0;
    while (fed < options.stdin_text.size()) {
      DWORD written = 0;
      if (!WriteFile(in_write.value, options.stdin_text.data() + fed,
                     static_cast<DWORD>(options.stdin_text.size() - fed), &written, nullptr) ||
          written == 0) {
        break;
      }
      fed += written;
    }
    in_write.Close();
  });
  RunResult result;
  std::thread reader([&] {
    char buffer[65536];
    DWORD got = 0;
    while (ReadFile(out_read.value, buffer, sizeof buffer, &got, nullptr) && got > 0) {
      result.output.append(buffer, got);
    }
  });
  const DWORD limit = static_cast<DWORD>(options.timeout_seconds) * 1000;
  if (WaitForSingleObject(process_handle.value, limit) == WAIT_TIMEOUT) {
    result.timed_out = true;
    TerminateProcess(process_handle.value, 137);
    WaitForSingleObject(process_handle.value, INFINITE);
  }
  feeder.join();
  reader.join();
  DWORD code = 0;
  GetExitCodeProcess(process_handle.value, &code);
  result.exit_code = static_cast<int>(code);
  return result;
}

}  // namespace korvelin::e2e
