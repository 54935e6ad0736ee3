// Records of KORVELIN.DAT and TODAY.BBS with any bytes in them (length bytes of 255 included),
// in either record form (106 bytes for Ezycom 1.0x, 128 for 1.10 and later), through the
// update's comparison, the conversion between the forms and the lines of the display files and
// the list screen.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "database/reindex.h"
#include "database/update.h"
#include "display/list_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte's top bit picks the form, the rest splits the records between TODAY.BBS and
  // today's list.
  const korvelin::RecordForm form =
      (data[0] & 0x80) != 0 ? korvelin::RecordForm::Ezycom110 : korvelin::RecordForm::Ezycom102;
  const size_t record_size = korvelin::RecordSize(form);
  const size_t records = (size - 1) / record_size;
  const size_t today_count = records == 0 ? 0 : (data[0] & 0x7F) % (records + 1);
  std::vector<korvelin::CallerRecord> today, stored;
  std::vector<korvelin::ListIndexEntry> entries;
  for (size_t r = 0; r < records; ++r) {
    const uint8_t* bytes = data + 1 + r * record_size;
    const korvelin::CallerRecord record = korvelin::DecodeCallerRecord(bytes, form);
    (r < today_count ? today : stored).push_back(record);
    // The record's first 10 bytes read as an index entry give a list heading below.
    entries.push_back(korvelin::DecodeListIndexEntry(bytes));
    // Stored byte for byte as read.
    korvelin::CallerBytes again{};
    korvelin::EncodeCallerRecord(record, again.data(), form);
    for (size_t b = 0; b < record_size; ++b) {
      if (again[b] != bytes[b]) __builtin_trap();
    }
    // Into the other form and back: the same call, and the same line but for a capped Baud.
    const korvelin::RecordForm other = korvelin::OtherForm(form);
    korvelin::CallerBytes converted{}, back{};
    korvelin::ConvertCallerRecord(bytes, form, converted.data(), other);
    korvelin::ConvertCallerRecord(converted.data(), other, back.data(), form);
    const korvelin::CallerRecord returned = korvelin::DecodeCallerRecord(back.data(), form);
    if (!korvelin::SameCall(record, returned)) __builtin_trap();
    if (returned.Baud < 0 || returned.Baud > 65535) {
      if (form == korvelin::RecordForm::Ezycom102) __builtin_trap();
    }
    char line[korvelin::kCallerLineWidth];
    korvelin::FormatCallerFields(line, 1, bytes, form, false);
  }

  const uint32_t same = korvelin::LeadingSameCalls(today, stored);
  if (same > today.size() || same > stored.size()) __builtin_trap();
  for (bool fresh : {false, true}) {
    korvelin::CallFileView view;
    view.Records = static_cast<uint32_t>(today.size());
    view.LeadingSameCalls = same;
    view.BeginsWithStoredDay = same > 0;
    const korvelin::TodayComparison c =
        korvelin::DecideComparison(view, static_cast<uint32_t>(stored.size()), fresh);
    if (c.Matched > today.size()) __builtin_trap();
    if (c.NeedUpdate && c.Matched >= today.size()) __builtin_trap();  // something to append
    if (!c.NeedUpdate && !today.empty() && same < today.size() && same == stored.size() &&
        (same > 0 || fresh)) {
      __builtin_trap();  // the file continues the list with calls it lacks
    }
    if (c.NeedUpdate && same > 0 && c.Matched != stored.size()) {
      __builtin_trap();  // appended from a call that differs
    }
  }

  uint32_t number = 1;
  for (const std::vector<korvelin::CallerRecord>* list : {&today, &stored}) {
    for (const korvelin::CallerRecord& record : *list) {
      for (bool aliases : {false, true}) {
        const korvelin::CallerLine line = korvelin::CallerLinePieces(number, record, aliases);
        for (const korvelin::LinePiece& piece : line) {
          if (piece.text.size() > 80) __builtin_trap();
        }
      }
      (void)korvelin::DidWhatLetters(record.DidWhat);
      if (korvelin::IsMarker(record)) {
        (void)korvelin::MarkerSlot(record);
        korvelin::Date date{};
        if (korvelin::MarkerDate(record, date)) (void)korvelin::ShortDate(date);
      }
      (void)korvelin::ListTitle(static_cast<int>(number % korvelin::kListSlots),
                                entries[number - 1], true);
      ++number;
    }
  }
  return 0;
}
