#include "database/caller_record.h"
#include "support/little_endian.h"

#include <algorithm>

namespace korvelin {

namespace {

// Field offsets shared by both forms; the rest are FieldOffsets of the form.
constexpr size_t kLineAt = 0;
constexpr size_t kNameAt = 1;
constexpr size_t kAliasAt = kNameAt + FieldText<35>::kBytes;      // 37
constexpr size_t kLocationAt = kAliasAt + FieldText<35>::kBytes;  // 73
constexpr size_t kFreeSpaceAt = 108;
static_assert(kLocationAt + FieldText<25>::kBytes == FieldOffsets(RecordForm::Ezycom102).Baud);
static_assert(FieldOffsets(RecordForm::Ezycom102).DidWhat + 1 == kRecordSize102);
static_assert(FieldOffsets(RecordForm::Ezycom110).DidWhat + 1 == kFreeSpaceAt);
static_assert(kFreeSpaceAt + 20 == kRecordSize110);
constexpr int32_t kMaxShortBaud = 65535;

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

namespace {
RecordForm database_form = RecordForm::Ezycom102;
}  // namespace

RecordForm DatabaseForm() { return database_form; }
void SetDatabaseForm(RecordForm form) { database_form = form; }
uint16_t DatabaseRecordSize() { return static_cast<uint16_t>(RecordSize(database_form)); }

int32_t BaudOf(const uint8_t* bytes, RecordForm form) {
  const size_t at = FieldOffsets(form).Baud;
  return form == RecordForm::Ezycom110 ? GetLong(bytes + at) : GetWord(bytes + at);
}

CallerRecord DecodeCallerRecord(const uint8_t* bytes, RecordForm form) {
  const CallerFieldOffsets at = FieldOffsets(form);
  CallerRecord r;
  r.Line = bytes[kLineAt];
  GetText(bytes + kNameAt, r.Name);
  GetText(bytes + kAliasAt, r.Alias);
  GetText(bytes + kLocationAt, r.Location);
  r.Baud = BaudOf(bytes, form);
  r.LogOn = GetWord(bytes + at.LogOn);
  r.LogOff = GetWord(bytes + at.LogOff);
  r.DidWhat = bytes[at.DidWhat];
  if (form == RecordForm::Ezycom110) {
    std::copy(bytes + kFreeSpaceAt, bytes + kRecordSize110, r.FreeSpace.begin());
  }
  return r;
}

void EncodeCallerRecord(const CallerRecord& record, uint8_t* bytes, RecordForm form) {
  const CallerFieldOffsets at = FieldOffsets(form);
  bytes[kLineAt] = record.Line;
  PutText(record.Name, bytes + kNameAt);
  PutText(record.Alias, bytes + kAliasAt);
  PutText(record.Location, bytes + kLocationAt);
  if (form == RecordForm::Ezycom110) {
    PutLong(record.Baud, bytes + at.Baud);
    std::copy(record.FreeSpace.begin(), record.FreeSpace.end(), bytes + kFreeSpaceAt);
  } else {
    const int32_t baud = std::clamp(record.Baud, 0, kMaxShortBaud);
    PutWord(static_cast<uint16_t>(baud), bytes + at.Baud);
  }
  PutWord(record.LogOn, bytes + at.LogOn);
  PutWord(record.LogOff, bytes + at.LogOff);
  bytes[at.DidWhat] = record.DidWhat;
}

void ConvertCallerRecord(const uint8_t* from, RecordForm from_form, uint8_t* to,
                         RecordForm to_form) {
  EncodeCallerRecord(DecodeCallerRecord(from, from_form), to, to_form);
}

bool SameCall(const CallerRecord& a, const CallerRecord& b) {
  return a.Name.Text() == b.Name.Text() && a.LogOn == b.LogOn && a.LogOff == b.LogOff &&
         a.DidWhat == b.DidWhat && a.Line == b.Line;
}

void PutDidWhatLetters(uint8_t did_what, char* out) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool set = (did_what >> bit) & 1;
    out[bit] = kDidWhatTable[static_cast<size_t>(2 * bit + (set ? 1 : 0))];
  }
}

std::string DidWhatLetters(uint8_t did_what) {
  std::string letters(8, '-');
  PutDidWhatLetters(did_what, letters.data());
  return letters;
}

bool IsMarker(const CallerRecord& record) {
  return record.Line == 0 && record.Location.Text() == kMarkerLocation;
}

}  // namespace korvelin
