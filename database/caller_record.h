#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The record of one call, 106 bytes, little-endian: the record of KORVELIN.DAT, of the BBS's
// TODAY.BBS and YESTER.BBS and of export files.  Records are kept byte for byte as read; a text
// field whose length byte exceeds its field is read as at most the field.

namespace korvelin {

/// A text field: a length byte and N characters.  The bytes are kept as they are; Text() gives
/// at most N characters, never beyond the field.
template <size_t N>
struct FieldText {
  uint8_t length = 0;
  std::array<char, N> chars{};

  static constexpr size_t kBytes = N + 1;
  std::string_view Text() const {
    return std::string_view(chars.data(), length < N ? length : N);
  }
  void Set(std::string_view text) {
    length = static_cast<uint8_t>(text.size() < N ? text.size() : N);
    chars.fill(0);
    text.copy(chars.data(), length);
  }
};

struct CallerRecord {
  uint8_t Line = 0;
  FieldText<35> Name;
  FieldText<35> Alias;
  FieldText<25> Location;
  uint16_t Baud = 0;    // 0: a local log-on
  uint16_t LogOn = 0;   // hours * 100 + minutes
  uint16_t LogOff = 0;
  uint8_t DidWhat = 0;  // bit 0 N, 1 U, 2 D, 3 R, 4 S, 5 O, 6 C, 7 P
};

inline constexpr size_t kCallerRecordSize = 106;
static_assert(1 + FieldText<35>::kBytes + FieldText<35>::kBytes + FieldText<25>::kBytes + 2 + 2 +
                      2 + 1 ==
                  kCallerRecordSize,
              "a caller record is 106 bytes on disk");

using CallerBytes = std::array<uint8_t, kCallerRecordSize>;

CallerRecord DecodeCallerRecord(const uint8_t* bytes);
void EncodeCallerRecord(const CallerRecord& record, uint8_t* bytes);

/// Two records are the same call when Name (as text), LogOn, LogOff, DidWhat and Line agree.
bool SameCall(const CallerRecord& a, const CallerRecord& b);

/// The eight DidWhat letters, "-" for a clear bit: 255 gives NUDRSOCP.
std::string DidWhatLetters(uint8_t did_what);
/// The same eight letters written at `out`.
void PutDidWhatLetters(uint8_t did_what, char* out);

inline constexpr std::string_view kMarkerLocation = "List Beginning Marker";

/// A record is a list's marker exactly when its Location is "List Beginning Marker".
bool IsMarker(const CallerRecord& record);

}  // namespace korvelin
