#pragma once

// The one temporary directory of the tests: a fresh directory in the system's temporary
// directory, removed with everything in it when the object goes.  Asked to, it is the current
// directory meanwhile, and the one before comes back at the end.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

#include "platform/portable_test_support.h"

namespace korvelin::testing {

class TempDirectory {
 public:
  enum class Enter { kNo, kYes };

  explicit TempDirectory(std::string_view prefix = "korvelin", Enter enter = Enter::kNo) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("cannot make a temporary directory " + pattern);
    }
    path_ = pattern;
    if (enter == Enter::kYes) {
      previous_ = std::filesystem::current_path();
      std::filesystem::current_path(path_);
    }
  }
  ~TempDirectory() {
    std::error_code ignored;
    if (!previous_.empty()) std::filesystem::current_path(previous_, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  TempDirectory(const TempDirectory&) = delete;
  TempDirectory& operator=(const TempDirectory&) = delete;

  const std::string& path() const { return path_; }
  /// A name inside the directory.
  std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
  std::filesystem::path previous_;
};

}  // namespace korvelin::testing
