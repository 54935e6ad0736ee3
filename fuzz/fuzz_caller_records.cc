// Records of KORVELIN.DAT and TODAY.BBS with any bytes in them (length bytes of 255 included),
// through the update's comparison and the lines of the display files and the list screen.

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
  // The first byte splits the records between TODAY.BBS and today's list.
  const size_t records = (size - 1) / korvelin::kRecordSize102;
  const size_t today_count = records == 0 ? 0 : data[0] % (records + 1);
  std::vector<korvelin::CallerRecord> today, stored;
  std::vector<korvelin::ListIndexEntry> entries;
  for (size_t r = 0; r < records; ++r) {
    const korvelin::CallerRecord record =
        korvelin::DecodeCallerRecord(data + 1 + r * korvelin::kRecordSize102, RecordForm::Ezycom102);
    (r < today_count ? today : stored).push_back(record);
    // The record's first 10 bytes read as an index entry give a list heading below.
    entries.push_back(korvelin::DecodeListIndexEntry(data + 1 + r * korvelin::kRecordSize102));
    // Stored byte for byte as read.
    uint8_t again[korvelin::kRecordSize102];
    korvelin::EncodeCallerRecord(record, again, RecordForm::Ezycom102);
    for (size_t b = 0; b < korvelin::kRecordSize102; ++b) {
      if (again[b] != data[1 + r * korvelin::kRecordSize102 + b]) __builtin_trap();
    }
  }

  const uint32_t same = korvelin::LeadingSameCalls(today, stored);
  if (same > today.size() || same > stored.size()) __builtin_trap();
  for (bool fresh : {false, true}) {
    const korvelin::TodayComparison c = korvelin::DecideComparison(
        static_cast<uint32_t>(today.size()), static_cast<uint32_t>(stored.size()), fresh, same);
    if (c.Matched > today.size()) __builtin_trap();
    if (c.NeedUpdate && c.Matched >= today.size()) __builtin_trap();  // something to append
    if (!c.NeedUpdate && !today.empty() && !fresh && same < today.size() &&
        same == stored.size()) {
      __builtin_trap();  // TODAY.BBS has calls the list lacks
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
