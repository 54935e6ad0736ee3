#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/bbs_version.h"

// The record of one call, little-endian, in the BBS's record form: 106 bytes for Ezycom 1.0x,
// 128 for 1.10 and later (a 32-bit Baud and 20 bytes of free space).  The record of
// KORVELIN.DAT, of the BBS's TODAY.BBS and YESTER.BBS and of export files.  Records are kept
// byte for byte as read; a text field whose length byte exceeds its field is read as at most
// the field.

namespace korvelin {

/// A text field: a length byte and N characters.  The bytes are kept as they are; Text() gives
/// at most N characters, never beyond the field.
template <size_t N>
struct FieldText {
  uint8_t length = 0;
  std::array<char, N> chars{};

  static constexpr size_t kBytes = N + 1;
  std::string_view Text() const { return std::string_view(chars.data(), length < N ? length : N); }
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
  /// 0: a local log-on.  Unsigned 16-bit in the 106-byte form, signed 32-bit in the 128-byte
  /// one (115200 fits only there).
  int32_t Baud = 0;
  uint16_t LogOn = 0;  // hours * 100 + minutes
  uint16_t LogOff = 0;
  uint8_t DidWhat = 0;  // bit 0 N, 1 U, 2 D, 3 R, 4 S, 5 O, 6 C, 7 P
  /// The 128-byte form's free space, kept as the BBS wrote it; zero in the 106-byte form.
  std::array<uint8_t, 20> FreeSpace{};
};

static_assert(1 + FieldText<35>::kBytes + FieldText<35>::kBytes + FieldText<25>::kBytes + 2 + 2 +
                      2 + 1 ==
                  kRecordSize102,
              "a 1.02 caller record is 106 bytes on disk");
static_assert(1 + FieldText<35>::kBytes + FieldText<35>::kBytes + FieldText<25>::kBytes + 4 + 2 +
                      2 + 1 + 20 ==
                  kRecordSize110,
              "a 1.10 caller record is 128 bytes on disk");

/// Room for one record of either form.
using CallerBytes = std::array<uint8_t, kMaxRecordSize>;

/// Where the fields after Location lie in a record of a form.
struct CallerFieldOffsets {
  size_t Baud;
  size_t LogOn;
  size_t LogOff;
  size_t DidWhat;
};
constexpr CallerFieldOffsets FieldOffsets(RecordForm form) {
  return form == RecordForm::Ezycom110 ? CallerFieldOffsets{99, 103, 105, 107}
                                       : CallerFieldOffsets{99, 101, 103, 105};
}
/// The Baud of a record as stored, in either form.
int32_t BaudOf(const uint8_t* bytes, RecordForm form);

CallerRecord DecodeCallerRecord(const uint8_t* bytes, RecordForm form);
/// Writes the record in a form.  The 106-byte form keeps a Baud of 0..65,535; one above is
/// stored as 65,535 and a negative one (which no BBS writes) as 0.
void EncodeCallerRecord(const CallerRecord& record, uint8_t* bytes, RecordForm form);
/// A record of one form rewritten in another: every field kept (Baud widened, or capped as
/// above), the free space zero when it is new.
void ConvertCallerRecord(const uint8_t* from, RecordForm from_form, uint8_t* to,
                         RecordForm to_form);

/// The record form of this run's database files (KORVELIN.DAT, its backup, export files), set
/// by the driver once it is known: the BBS's form for every run that changes the database
/// (which converts a database of the other form first), the database's own for the runs that
/// only read it.
RecordForm DatabaseForm();
void SetDatabaseForm(RecordForm form);
/// The record size of DatabaseForm().
uint16_t DatabaseRecordSize();

/// Two records are the same call when Name (as text), LogOn, LogOff, DidWhat and Line agree.
bool SameCall(const CallerRecord& a, const CallerRecord& b);

/// The eight DidWhat letters, "-" for a clear bit: 255 gives NUDRSOCP.
std::string DidWhatLetters(uint8_t did_what);
/// The same eight letters written at `out`.
void PutDidWhatLetters(uint8_t did_what, char* out);

inline constexpr std::string_view kMarkerLocation = "List Beginning Marker";

/// A record is a list's marker when its Location is "List Beginning Marker" and its Line is 0.
/// A call's Line is the node it came in on (1 and above), and its Location is the caller's own
/// text: a caller who types the marker's text is stored as a call and stays one.
bool IsMarker(const CallerRecord& record);

}  // namespace korvelin
