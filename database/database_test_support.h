#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "database/caller_record.h"
#include "database/list_index.h"
#include "platform/portable_test_support.h"
#include "platform/temp_directory_test_support.h"
#include "support/termination.h"
#include "tools/bbs_files.h"

// What the database's unit tests share: a scratch directory as the current directory, files
// written and read as raw bytes, and the ErrorCode a run ends with.

namespace korvelin::testing {

/// Each test runs in a fresh temporary directory, which is the current directory meanwhile.
class ScratchDirectoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scratch_.emplace("korvelin-db", TempDirectory::Enter::kYes);
    dir_ = scratch_->path();
  }
  void TearDown() override { scratch_.reset(); }

  static void WriteBytes(const std::string& name, const std::string& bytes) {
    std::ofstream out(name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  static std::string ReadBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  static bool Exists(const std::string& name) { return std::filesystem::exists(name); }

  std::filesystem::path dir_;

 private:
  std::optional<TempDirectory> scratch_;
};

inline std::string Bytes(const CallerRecord& record) { return tools::RecordBytes(record); }

inline CallerRecord Caller(std::string_view name, uint16_t log_on = 1200) {
  return tools::MakeCaller(1, name, "Alias of " + std::string(name), "Somewhere", 2400, log_on,
                           static_cast<uint16_t>(log_on + 5), 0x0C);
}

/// A marker as the program writes it: "Database Position #<slot>", "Date: <date text>".
inline CallerRecord Marker(std::string_view name, std::string_view alias,
                           std::string_view location = kMarkerLocation) {
  CallerRecord r;
  r.Name.Set(name);
  r.Alias.Set(alias);
  r.Location.Set(location);
  return r;
}

inline std::string IndexBytes(const ListIndex& index) {
  std::string bytes(kListSlots * kListIndexEntrySize, '\0');
  for (int slot = 0; slot < kListSlots; ++slot) {
    EncodeListIndexEntry(index[slot], reinterpret_cast<uint8_t*>(bytes.data()) +
                                          static_cast<size_t>(slot) * kListIndexEntrySize);
  }
  return bytes;
}

inline ListIndex ParseIndex(const std::string& bytes) {
  ListIndex index{};
  for (int slot = 0;
       slot < kListSlots && static_cast<size_t>(slot + 1) * kListIndexEntrySize <= bytes.size();
       ++slot) {
    index[slot] = DecodeListIndexEntry(reinterpret_cast<const uint8_t*>(bytes.data()) +
                                       static_cast<size_t>(slot) * kListIndexEntrySize);
  }
  return index;
}

/// The ErrorCode `body` ends the run with; -1 when it returns normally.
template <typename Body>
int ErrorCodeOf(Body body) {
  try {
    body();
  } catch (const RunEnded& ended) {
    return ended.kind == RunEnded::Kind::kErrorCode ? ended.code : 1000 + ended.code;
  }
  return -1;
}

/// A consistent database of eleven lists with the given counts, each marker dated
/// 1 January 1994 + slot days, and the index that describes it.
struct SmallDatabase {
  std::string bytes;
  ListIndex index{};
};

inline SmallDatabase MakeDatabase(const std::vector<int>& count_of) {
  // By slot, as the lists are numbered.
  const auto counts = [&](int slot) { return count_of[static_cast<size_t>(slot)]; };
  SmallDatabase db;
  uint16_t record = 0;
  for (int slot = 0; slot < kListSlots; ++slot) {
    const int day = slot + 1;
    std::string date = (day < 10 ? "0" : "") + std::to_string(day) + "/01/94";
    db.bytes += Bytes(Marker("Database Position #" + std::to_string(slot), "Date: " + date));
    ++record;
    ListIndexEntry& e = db.index[slot];
    e.Year = 94;
    e.Month = 1;
    e.Day = static_cast<uint16_t>(day);
    e.FirstRecord = record;
    e.Count = static_cast<uint16_t>(counts(slot));
    for (int i = 0; i < counts(slot); ++i) {
      db.bytes += Bytes(Caller("Caller " + std::to_string(slot) + "." + std::to_string(i),
                               static_cast<uint16_t>(800 + i)));
      ++record;
    }
  }
  return db;
}

}  // namespace korvelin::testing
