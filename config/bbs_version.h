#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Which Ezycom the installation runs, and so in which form the BBS writes its call files.
// Ezycom 1.0x writes TODAY.BBS and YESTER.BBS as 106-byte records with a 16-bit baud rate;
// every version from 1.10 on writes 128-byte records with a 32-bit baud rate and keeps its
// display directories per language in LANGUAGE.EZY.

namespace korvelin {

enum class RecordForm : uint8_t {
  Ezycom102 = 0,  // 106 bytes: Baud unsigned 16-bit at 99, LogOn 101, LogOff 103, DidWhat 105
  Ezycom110 = 1,  // 128 bytes: Baud signed 32-bit at 99, LogOn 103, LogOff 105, DidWhat 107
};

inline constexpr size_t kRecordSize102 = 106;
inline constexpr size_t kRecordSize110 = 128;
inline constexpr size_t kMaxRecordSize = kRecordSize110;

constexpr size_t RecordSize(RecordForm form) {
  return form == RecordForm::Ezycom110 ? kRecordSize110 : kRecordSize102;
}
constexpr RecordForm OtherForm(RecordForm form) {
  return form == RecordForm::Ezycom110 ? RecordForm::Ezycom102 : RecordForm::Ezycom110;
}
/// The form whose records a file of `bytes` bytes holds a whole number of while the other
/// form's do not; nothing for an empty file, a size both fit (6784 bytes and its multiples) or
/// one neither fits.
std::optional<RecordForm> FormShownBySize(uint64_t bytes);

/// "Ezycom 1.02 (106-byte records)" or "Ezycom 1.10 and later (128-byte records)".
std::string RecordFormText(RecordForm form);

/// A BBS version as major and minor numbers ("1.48g0" is 1 and 48).
struct BbsVersion {
  int Major = 0;
  int Minor = 0;
};
/// Reads a version text: digits, ".", digits, then anything (the release letters of "1.48g0");
/// blanks around it are allowed.  Nothing when the text does not begin that way.
std::optional<BbsVersion> ParseBbsVersion(std::string_view text);
/// 1.10 and later write the 128-byte form, earlier versions the 106-byte one.
RecordForm FormOfVersion(const BbsVersion& version);

/// The version text at the start of CONFIG.EZY: a length byte and at most 8 characters.  A
/// length byte beyond 8 gives nothing (the file is not a configuration file of any version).
std::optional<std::string> VersionTextOf(const uint8_t* bytes, size_t size);

}  // namespace korvelin
