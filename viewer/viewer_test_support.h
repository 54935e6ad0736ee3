#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "config/program_config.h"
#include "config/settings_test_support.h"
#include "database/caller_record.h"
#include "database/list_index.h"
#include "platform/console.h"
#include "platform/portable_test_support.h"
#include "platform/temp_directory_test_support.h"
#include "support/dates.h"
#include "support/program_file_names.h"
#include "support/run_state.h"
#include "viewer/list_screen.h"

// What the viewer's unit tests share: a small database in a scratch directory that is the
// current directory meanwhile, an in-memory console in place of the real one, and settings
// with a distinct colour for every key so that each piece's colour shows in the output.

namespace korvelin::testing {

/// Caller number n of a test list: a name, alias and location that say which caller it is.
inline CallerRecord TestCaller(int n) {
  CallerRecord r;
  r.Line = static_cast<uint8_t>(n % 9 + 1);
  r.Name.Set("Caller " + std::to_string(n));
  r.Alias.Set("Alias " + std::to_string(n));
  r.Location.Set("Town " + std::to_string(n));
  r.Baud = 2400;
  r.LogOn = static_cast<uint16_t>(800 + n % 60);
  r.LogOff = static_cast<uint16_t>(900 + n % 60);
  r.DidWhat = static_cast<uint8_t>(n);
  return r;
}

inline std::vector<CallerRecord> TestCallers(int count) {
  std::vector<CallerRecord> callers;
  for (int n = 1; n <= count; ++n) callers.push_back(TestCaller(n));
  return callers;
}

/// The eleven lists of a database and their dates; written as KORVELIN.DAT (each list a marker
/// followed by its callers) and KORVELIN.IDX.
struct TestDatabase {
  std::map<int, std::vector<CallerRecord>> lists;
  std::map<int, Date> dates;

  void Write(const std::filesystem::path& dir) const {
    std::string dat, idx;
    uint16_t record = 0;
    for (int slot = 0; slot < kListSlots; ++slot) {
      CallerRecord marker;
      marker.Name.Set("Database Position #" + std::to_string(slot));
      marker.Location.Set(kMarkerLocation);
      AppendRecord(dat, marker);
      ++record;
      ListIndexEntry entry;
      const auto date = dates.find(slot);
      SetEntryDate(entry, date != dates.end() ? date->second : Date{slot + 1, 1, 1990});
      entry.FirstRecord = record;
      const auto list = lists.find(slot);
      if (list != lists.end()) {
        for (const CallerRecord& caller : list->second) {
          AppendRecord(dat, caller);
          ++record;
        }
        entry.Count = static_cast<uint16_t>(list->second.size());
      }
      uint8_t bytes[kListIndexEntrySize];
      EncodeListIndexEntry(entry, bytes);
      idx.append(reinterpret_cast<const char*>(bytes), sizeof bytes);
    }
    WriteFile(dir / kDatabaseFileName, dat);
    WriteFile(dir / kIndexFileName, idx);
  }

  static void AppendRecord(std::string& bytes, const CallerRecord& record) {
    uint8_t buffer[kRecordSize102];
    EncodeCallerRecord(record, buffer, RecordForm::Ezycom102);
    bytes.append(reinterpret_cast<const char*>(buffer), sizeof buffer);
  }
  /// Writes a file aside and renames it over the old one, as another node's rewrite does.
  static void WriteFile(const std::filesystem::path& path, const std::string& bytes) {
    const std::filesystem::path aside = path.string() + ".new";
    std::ofstream(aside, std::ios::binary | std::ios::trunc) << bytes;
    std::filesystem::rename(aside, path);
  }
};

/// Colours 1..15 for the keys TIT..DWH, and 1 for PRO.
inline ColourTableType DistinctColours() {
  ColourTableType table{};
  for (int k = 0; k < kColourKeys; ++k) {
    table[static_cast<size_t>(k)] = static_cast<uint8_t>(k % 15 + 1);
  }
  return table;
}

/// Walks the colour markers "{c:N}" of a memory console's output: `text` gets each piece of
/// text between them, `colour` each colour.
template <typename Text, typename Colour>
void WalkOutput(const std::string& output, Text text, Colour colour) {
  size_t pos = 0;
  while (pos < output.size()) {
    const size_t marker = output.find("{c:", pos);
    const size_t close = marker == std::string::npos ? marker : output.find('}', marker);
    if (close == std::string::npos) {
      text(output.substr(pos));
      return;
    }
    text(output.substr(pos, marker - pos));
    colour(std::stoi(output.substr(marker + 3, close - marker - 3)));
    pos = close + 1;
  }
}

/// The text of a memory console's output without its colour markers.
inline std::string WithoutColours(const std::string& output) {
  std::string plain;
  WalkOutput(
      output, [&plain](const std::string& piece) { plain += piece; }, [](int) {});
  return plain;
}

/// The colour markers of an output, in order.
inline std::vector<int> ColoursOf(const std::string& output) {
  std::vector<int> colours;
  WalkOutput(
      output, [](const std::string&) {}, [&colours](int c) { colours.push_back(c); });
  return colours;
}

inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      return lines;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
}

/// A scratch directory as the current directory, a memory console as the console, and the
/// settings and run flags of a viewer run with colours on.
class ViewerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("korvelin-viewer", TempDirectory::Enter::kYes);
    dir_ = scratch_->path();
    previous_settings_ = Settings();
    previous_run_ = korvelin::Run();
    ProgramSettings settings;
    settings.BbsName = "Test Board";
    settings.PagePause = true;
    settings.LocalColour = true;
    settings.InUseTimeout = 1;
    settings.ColourTable = DistinctColours();
    InstallSettings(settings);
    InstallRunState(RunState{});
    ChangeRunState([&](RunState& run) { run.Mode = RunMode::View; });
    platform::SetConsole(&console_);
  }
  void TearDown() override {
    platform::SetConsole(nullptr);
    InstallSettings(previous_settings_);
    InstallRunState(previous_run_);
    scratch_.reset();
  }

  std::filesystem::path dir_;
  platform::MemoryConsole console_;
  /// The viewer's state across lists, as RunViewer starts it.
  ViewerState viewer_{true};

 private:
  std::optional<TempDirectory> scratch_;
  ProgramSettings previous_settings_;
  RunState previous_run_;
};

}  // namespace korvelin::testing
