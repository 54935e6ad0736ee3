#pragma once

// Fixtures of the display-file tests: a temporary directory that is the current directory while
// a test runs, files of caller records, and a second process that holds a display file the way
// a BBS node does while it shows the file to a caller (a record lock on it; on Windows an open
// that does not share writing).

#ifdef _WIN32
#include <thread>
#else
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "database/caller_record.h"
#include "platform/host_path.h"
#include "platform/portable_test_support.h"
#include "platform/temp_directory_test_support.h"
#include "support/termination.h"
#include "tools/bbs_files.h"

namespace korvelin::display_test {

/// A fresh directory, made the current directory for the fixture's lifetime.
class TempDirectory : public korvelin::testing::TempDirectory {
 public:
  TempDirectory() : korvelin::testing::TempDirectory("korvelin-display", Enter::kYes) {}
};

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

using tools::RecordBytes;
// A caller record from its fields.
inline constexpr auto& Caller = tools::MakeCaller;

/// The text of a memory console without its colour markers ("{c:N}").
inline std::string WithoutColourMarkers(const std::string& output) {
  std::string text;
  for (size_t at = 0; at < output.size();) {
    if (output.compare(at, 3, "{c:") == 0) {
      const size_t end = output.find('}', at);
      if (end != std::string::npos) {
        at = end + 1;
        continue;
      }
    }
    text += output[at++];
  }
  return text;
}

/// How `body` ended the run: "ErrorCode N", "RunTimeError N", or "returned".
template <typename Body>
std::string RunEnding(Body body) {
  try {
    body();
  } catch (const RunEnded& ended) {
    if (ended.kind == RunEnded::Kind::kRunTimeError) {
      return "RunTimeError " + std::to_string(ended.code);
    }
    return "ErrorCode " + std::to_string(ended.code);
  }
  return "returned";
}

#ifdef _WIN32
/// A BBS node on Windows showing a file: it holds the file open for reading without sharing
/// write (Windows keeps share modes per open, so an open of this process is another opener to
/// the program's own).  The file is closed at Release(), after `hold_milliseconds` when that is
/// not negative, or when the holder is destroyed.
class FileLockHolder {
 public:
  explicit FileLockHolder(const std::string& path, int hold_milliseconds = -1) {
    handle_ = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot hold " + path);
    release_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    closer_ = std::thread([this, hold_milliseconds] {
      WaitForSingleObject(release_,
                          hold_milliseconds < 0 ? INFINITE : static_cast<DWORD>(hold_milliseconds));
      CloseHandle(handle_);
    });
  }
  ~FileLockHolder() {
    Release();
    CloseHandle(release_);
  }
  FileLockHolder(const FileLockHolder&) = delete;
  FileLockHolder& operator=(const FileLockHolder&) = delete;

  void Release() {
    SetEvent(release_);
    if (closer_.joinable()) closer_.join();
  }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  HANDLE release_ = nullptr;
  std::thread closer_;
};
#else
/// A child process that opens a file and holds a read lock on all of it (an open-file-
/// description lock, as the platform uses), like a BBS node that shows the file.  The lock
/// goes when the child ends: at Release(), after `hold_milliseconds` when that is not negative,
/// or when the holder is destroyed.
class FileLockHolder {
 public:
  explicit FileLockHolder(const std::string& path, int hold_milliseconds = -1) {
    int ready[2], control[2];
    // Closed on exec: a program the test starts meanwhile must not keep the holder waiting.
    if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(control, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe failed");
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
      close(ready[0]);
      close(control[1]);
      const int fd = open(path.c_str(), O_RDONLY);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = 0;
      lock.l_len = 0;
      const char answer = (fd >= 0 && fcntl(fd, F_OFD_SETLK, &lock) == 0) ? 'L' : 'E';
      if (write(ready[1], &answer, 1) != 1) _exit(2);
      pollfd wait_for{control[0], POLLIN, 0};
      poll(&wait_for, 1, hold_milliseconds);
      _exit(0);
    }
    close(ready[1]);
    close(control[0]);
    control_ = control[1];
    char answer = 0;
    const bool got = read(ready[0], &answer, 1) == 1;
    close(ready[0]);
    if (!got || answer != 'L') {
      Release();
      throw std::runtime_error("the child could not lock " + path);
    }
  }
  ~FileLockHolder() { Release(); }
  FileLockHolder(const FileLockHolder&) = delete;
  FileLockHolder& operator=(const FileLockHolder&) = delete;

  void Release() {
    if (control_ >= 0) {
      close(control_);
      control_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }

 private:
  pid_t pid_ = -1;
  int control_ = -1;
};

#endif

}  // namespace korvelin::display_test
