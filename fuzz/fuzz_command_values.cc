// The values of the command line: the date of -D, the list choices of -E and -I and the node of
// -N, as an operator or a BBS batch file may type them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/bbs_system.h"
#include "database/export_import.h"
#include "support/dates.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view value(reinterpret_cast<const char*>(data), size);

  // -D: six characters read as ddmmyy, eight as d/m/y with any separators.
  for (int style : {2, 9}) {
    korvelin::Date date{};
    korvelin::ParseDate(value, style, date);
    if (korvelin::IsValidDate(date.day, date.month, date.year)) {
      if (date.month < 1 || date.month > 12 || date.day < 1 || date.day > 31) __builtin_trap();
      // A valid date survives the arithmetic and its texts.
      korvelin::Date moved = date;
      korvelin::AddDays(moved, -9);
      korvelin::AddDays(moved, 9);
      (void)korvelin::ShortDate(date);
      (void)korvelin::LongDate(date);
    }
  }

  const korvelin::ExportChoice e = korvelin::ParseExportValue(value);
  if (e.Valid && !e.All && (e.ListNumber < 0 || e.ListNumber > 10)) __builtin_trap();

  const korvelin::ImportChoice i = korvelin::ParseImportValue(value);
  if (i.Valid && !i.All) {
    if (i.ListNumber < 0 || i.ListNumber > 10) __builtin_trap();
    if (i.FileName.size() > 12) __builtin_trap();
  }

  const uint8_t node = korvelin::NodeValue(value);
  if (node < 1 || node > 250) __builtin_trap();
  return 0;
}
