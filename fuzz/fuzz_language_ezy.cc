// What an Ezycom 1.10 or later installation says of itself: the version text at the start of
// CONFIG.EZY and the text directories of LANGUAGE.EZY, both as found on disk with any bytes in
// them (records cut short, paths without their NUL, attributes of every kind).

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "config/bbs_system.h"
#include "config/bbs_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (const auto text = korvelin::VersionTextOf(data, size)) {
    if (text->size() > 8) __builtin_trap();
    if (const auto version = korvelin::ParseBbsVersion(*text)) {
      (void)korvelin::FormOfVersion(*version);
    }
  }
  // The first byte's length of text after it names the default language; the rest is
  // LANGUAGE.EZY.
  const size_t name_length = size == 0 ? 0 : std::min<size_t>(data[0] % 10, size - 1);
  const std::string_view default_language(reinterpret_cast<const char*>(data) + 1, name_length);
  const size_t skip = size == 0 ? 0 : 1 + name_length;
  const std::vector<korvelin::DisplayDirectory> directories =
      korvelin::LanguageDisplayDirectories(data + skip, size - skip, default_language);
  const size_t languages = (size - skip) / korvelin::kLanguageRecordSize;
  // At most an ASC and an ASL directory a language, and 250 languages at most.
  if (directories.size() > 2 * std::min(languages, korvelin::kMaxLanguages)) __builtin_trap();
  for (const korvelin::DisplayDirectory& directory : directories) {
    if (directory.Path.empty() || directory.Path.size() > 61) __builtin_trap();
    if (!korvelin::TakesAsc(directory.Kinds) && !korvelin::TakesAsl(directory.Kinds)) {
      __builtin_trap();
    }
  }
  return 0;
}
