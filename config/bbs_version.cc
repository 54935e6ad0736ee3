#include "config/bbs_version.h"

namespace korvelin {

namespace {

constexpr size_t kVersionTextLength = 8;
// A version number longer than this is no version of any BBS.
constexpr size_t kMaxVersionDigits = 3;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads the digits at `at` into `*number`; false when there are none or too many.
bool ReadNumber(std::string_view text, size_t& at, int* number) {
  const size_t start = at;
  int value = 0;
  while (at < text.size() && IsDigit(text[at])) {
    value = value * 10 + (text[at] - '0');
    ++at;
  }
  const size_t digits = at - start;
  if (digits == 0 || digits > kMaxVersionDigits) return false;
  *number = value;
  return true;
}

}  // namespace

std::optional<RecordForm> FormShownBySize(uint64_t bytes) {
  const bool fits102 = bytes % kRecordSize102 == 0;
  const bool fits110 = bytes % kRecordSize110 == 0;
  if (bytes == 0 || fits102 == fits110) return std::nullopt;
  return fits110 ? RecordForm::Ezycom110 : RecordForm::Ezycom102;
}

std::string RecordFormText(RecordForm form) {
  return form == RecordForm::Ezycom110 ? "Ezycom 1.10 and later (128-byte records)"
                                       : "Ezycom 1.02 (106-byte records)";
}

std::optional<BbsVersion> ParseBbsVersion(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && text[at] == ' ') ++at;
  BbsVersion version;
  if (!ReadNumber(text, at, &version.Major)) return std::nullopt;
  if (at >= text.size() || text[at] != '.') return std::nullopt;
  ++at;
  if (!ReadNumber(text, at, &version.Minor)) return std::nullopt;
  return version;
}

RecordForm FormOfVersion(const BbsVersion& version) {
  if (version.Major > 1 || (version.Major == 1 && version.Minor >= 10)) {
    return RecordForm::Ezycom110;
  }
  return RecordForm::Ezycom102;
}

std::optional<std::string> VersionTextOf(const uint8_t* bytes, size_t size) {
  if (size == 0 || bytes[0] > kVersionTextLength) return std::nullopt;
  const size_t length = bytes[0];
  if (size < 1 + length) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(bytes + 1), length);
}

}  // namespace korvelin
