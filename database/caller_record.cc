#include "database/caller_record.h"
#include "support/little_endian.h"

#include <algorithm>

namespace korvelin {

namespace {

// Field offsets of the 106-byte record.
constexpr size_t kLineAt = 0;
constexpr size_t kNameAt = 1;
constexpr size_t kAliasAt = kNameAt + FieldText<35>::kBytes;         // 37
constexpr size_t kLocationAt = kAliasAt + FieldText<35>::kBytes;     // 73
constexpr size_t kBaudAt = kLocationAt + FieldText<25>::kBytes;      // 99
constexpr size_t kLogOnAt = kBaudAt + 2;                             // 101
constexpr size_t kLogOffAt = kLogOnAt + 2;                           // 103
constexpr size_t kDidWhatAt = kLogOffAt + 2;                         // 105
static_assert(kDidWhatAt + 1 == kCallerRecordSize);

// The length byte and every character byte are kept as they are, also a length byte larger
// than the field: such a record goes back to disk unchanged.
template <size_t N>
void GetText(const uint8_t* at, FieldText<N>& field) {
  field.length = at[0];
  std::copy(at + 1, at + 1 + N, reinterpret_cast<uint8_t*>(field.chars.data()));
}

template <size_t N>
void PutText(const FieldText<N>& field, uint8_t* at) {
  at[0] = field.length;
  const auto* chars = reinterpret_cast<const uint8_t*>(field.chars.data());
  std::copy(chars, chars + N, at + 1);
}

// A pair per bit, bit 0 first: the character for a clear bit, then the letter for a set one.
constexpr std::string_view kDidWhatTable = "-N-U-D-R-S-O-C-P";

}  // namespace

CallerRecord DecodeCallerRecord(const uint8_t* bytes) {
  CallerRecord r;
  r.Line = bytes[kLineAt];
  GetText(bytes + kNameAt, r.Name);
  GetText(bytes + kAliasAt, r.Alias);
  GetText(bytes + kLocationAt, r.Location);
  r.Baud = GetWord(bytes + kBaudAt);
  r.LogOn = GetWord(bytes + kLogOnAt);
  r.LogOff = GetWord(bytes + kLogOffAt);
  r.DidWhat = bytes[kDidWhatAt];
  return r;
}

void EncodeCallerRecord(const CallerRecord& record, uint8_t* bytes) {
  bytes[kLineAt] = record.Line;
  PutText(record.Name, bytes + kNameAt);
  PutText(record.Alias, bytes + kAliasAt);
  PutText(record.Location, bytes + kLocationAt);
  PutWord(record.Baud, bytes + kBaudAt);
  PutWord(record.LogOn, bytes + kLogOnAt);
  PutWord(record.LogOff, bytes + kLogOffAt);
  bytes[kDidWhatAt] = record.DidWhat;
}

bool SameCall(const CallerRecord& a, const CallerRecord& b) {
  return a.Name.Text() == b.Name.Text() && a.LogOn == b.LogOn && a.LogOff == b.LogOff &&
         a.DidWhat == b.DidWhat && a.Line == b.Line;
}

void PutDidWhatLetters(uint8_t did_what, char* out) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool set = (did_what >> bit) & 1;
    out[bit] = kDidWhatTable[2 * bit + (set ? 1 : 0)];
  }
}

std::string DidWhatLetters(uint8_t did_what) {
  std::string letters(8, '-');
  PutDidWhatLetters(did_what, letters.data());
  return letters;
}

bool IsMarker(const CallerRecord& record) { return record.Location.Text() == kMarkerLocation; }

}  // namespace korvelin
