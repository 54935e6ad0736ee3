#include "platform/lock_file_names.h"

#include <cstdio>

namespace korvelin::platform {
namespace {

constexpr std::string_view kEnd = ".tmp";

// True when the two are the same text; `case_blind`, whatever the case of their letters.
bool SameText(std::string_view a, std::string_view b, bool case_blind) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [&](char c) {
      return case_blind && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

}  // namespace

std::string LockSideName(std::string_view name, std::string_view part) {
  return "." + std::string(name) + "." + std::string(part) + std::string(kEnd);
}

std::string LockTemporaryName(std::string_view name, std::string_view random) {
  return LockSideName(name, random);
}

std::string LockClaimName(std::string_view name, uint64_t contents_sum) {
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(contents_sum));
  return LockSideName(name, hex);
}

bool IsLockLeftoverName(std::string_view name, std::string_view entry, bool case_blind) {
  // The temporary name of one of the lock's own names is that of a name beginning with a dot.
  if (entry.starts_with("..")) entry.remove_prefix(1);
  const std::string head = "." + std::string(name) + ".";
  // A part of at least one character between the head and the end.
  return entry.size() > head.size() + kEnd.size() &&
         SameText(entry.substr(0, head.size()), head, case_blind) &&
         SameText(entry.substr(entry.size() - kEnd.size()), kEnd, case_blind);
}

}  // namespace korvelin::platform
