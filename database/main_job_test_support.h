#pragma once

#include <gtest/gtest.h>
#include <time.h>
#include <utime.h>

#include <filesystem>
#include <string>
#include <vector>

#include "config/bbs_system.h"
#include "config/program_config.h"
#include "config/settings_test_support.h"
#include "database/caller_record.h"
#include "database/database_test_support.h"
#include "database/list_index.h"
#include "database/update.h"
#include "platform/console.h"
#include "support/bbs_file_names.h"
#include "support/dates.h"
#include "support/program_file_names.h"
#include "support/run_state.h"

// The fixture of the update, roll-over and export/import tests: a scratch directory that is the
// BBS system directory, with a display directory inside it, the screen kept in memory, and the
// run's process-wide state set back to its start.

namespace korvelin::testing {

class MainJobTest : public ScratchDirectoryTest {
 protected:
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    platform::SetConsole(&console_);
    InstallRunState(RunState{});
    ProgramSettings settings;
    settings.BbsName = "The Test Board";
    settings.InUseTimeout = 1;
    InstallSettings(settings);
    std::filesystem::create_directory(dir_ / "DISPLAY");
    BbsSystem bbs;
    bbs.SystemPath = dir_.string() + "/";
    const std::string display = (dir_ / "DISPLAY").string();
    bbs.ConfigBuffer[kDisplayPathOffset] = static_cast<uint8_t>(display.size());
    std::copy(display.begin(), display.end(), bbs.ConfigBuffer.begin() + kDisplayPathOffset + 1);
    InstallBbsSystem(bbs);
  }
  void TearDown() override {
    platform::SetConsole(nullptr);
    ScratchDirectoryTest::TearDown();
  }

  /// CONFIG.EZY (naming the display directory) and CONSTANT.EZY, for the operations that load
  /// the BBS configuration.
  void WriteBbsConfiguration() {
    std::string config(kConfigBufferSize, '\0');
    const std::string display = (dir_ / "DISPLAY").string();
    config[kDisplayPathOffset] = static_cast<char>(display.size());
    config.replace(kDisplayPathOffset + 1, display.size(), display);
    WriteBytes("CONFIG.EZY", config);
    WriteBytes(kBbsConstantFileName, std::string(kConstantBufferSize, '\0'));
  }

  /// Writes KORVELIN.DAT and KORVELIN.IDX and takes the index, as a run reads them.
  void StoreDatabase(const SmallDatabase& db) {
    WriteBytes(kDatabaseFileName, db.bytes);
    WriteBytes(kIndexFileName, IndexBytes(db.index));
    index_ = db.index;
  }
  /// The driver's backup at the start of a maintaining run.
  void BackUp() { WriteBytes(kDatabaseBackupName, ReadBytes(kDatabaseFileName)); }

  static void WriteRecords(const std::string& name, const std::vector<CallerRecord>& records) {
    std::string bytes;
    for (const CallerRecord& r : records) bytes += Bytes(r);
    WriteBytes(name, bytes);
  }
  static std::vector<CallerRecord> ReadRecords(const std::string& name) {
    const std::string bytes = ReadBytes(name);
    std::vector<CallerRecord> records;
    for (size_t at = 0; at + kRecordSize102 <= bytes.size(); at += kRecordSize102) {
      records.push_back(DecodeCallerRecord(reinterpret_cast<const uint8_t*>(bytes.data() + at),
                                           RecordForm::Ezycom102));
    }
    return records;
  }
  static ListIndex StoredIndex() { return ParseIndex(ReadBytes(kIndexFileName)); }

  /// The names of a slot's calls in KORVELIN.DAT, as KORVELIN.IDX places them.
  static std::vector<std::string> ListNames(int slot) {
    const ListIndex index = StoredIndex();
    const std::vector<CallerRecord> records = ReadRecords(kDatabaseFileName);
    std::vector<std::string> names;
    for (uint32_t i = 0; i < index[slot].Count; ++i) {
      names.emplace_back(records.at(index[slot].FirstRecord + i).Name.Text());
    }
    return names;
  }
  /// The Name texts of records.
  static std::vector<std::string> Names(const std::vector<CallerRecord>& records) {
    std::vector<std::string> names;
    for (const CallerRecord& r : records) names.emplace_back(r.Name.Text());
    return names;
  }
  /// The calls that MakeDatabase puts into a slot.
  static std::vector<CallerRecord> SlotCalls(int slot, int count) {
    std::vector<CallerRecord> calls;
    for (int i = 0; i < count; ++i) {
      calls.push_back(Caller("Caller " + std::to_string(slot) + "." + std::to_string(i),
                             static_cast<uint16_t>(800 + i)));
    }
    return calls;
  }

  /// Sets a file's last write to noon of a local date.
  static void SetFileDate(const std::string& name, int year, int month, int day) {
    tm local{};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = 12;
    local.tm_isdst = -1;
    utimbuf times{};
    times.actime = times.modtime = mktime(&local);
    ASSERT_EQ(utime(name.c_str(), &times), 0) << name;
  }

  /// The screen as text: colour changes left out, the progress marker shown as "#".
  std::string Screen() const {
    std::string text;
    const std::string& out = console_.output;
    for (size_t i = 0; i < out.size(); ++i) {
      if (out.compare(i, 3, "{c:") == 0) {
        i = out.find('}', i);
        continue;
      }
      text += out[i] == '\xFE' ? '#' : out[i];
    }
    return text;
  }

  platform::MemoryConsole console_;
  /// The index as the operation under test receives it.
  ListIndex index_{};
};

/// The update's fixture: a database whose today's list (slot 10) holds Caller 10.0 and
/// Caller 10.1, dated 11 January 1994.
class UpdateTest : public MainJobTest {
 protected:
  void SetUp() override {
    MainJobTest::SetUp();
    db_ = MakeDatabase({0, 1, 0, 0, 0, 0, 0, 2, 3, 4, 2});
    StoreDatabase(db_);
  }
  // TODAY.BBS holding `calls`, written on today's list's day.
  void WriteToday(std::vector<CallerRecord> calls) {
    WriteRecords(kTodayFileName, calls);
    SetFileDate(kTodayFileName, 1994, 1, 11);
  }
  std::vector<CallerRecord> Stored() const { return SlotCalls(kTodaySlot, 2); }
  std::vector<CallerRecord> StoredAnd(std::vector<CallerRecord> more) const {
    std::vector<CallerRecord> calls = Stored();
    calls.insert(calls.end(), more.begin(), more.end());
    return calls;
  }

  /// What an append of the new calls of TODAY.BBS did.
  struct Appended {
    bool NeedUpdate = false;
    uint32_t CallersAdded = 0;
  };
  /// Compares TODAY.BBS with today's list of index_ and appends what is new, as the update
  /// does without a roll-over; index_ follows.
  Appended Append(bool day_changed = false, bool initialisation_run = false) {
    BbsCallFiles files;
    const UpdatePlan plan =
        PlanUpdate(index_, DayCheck{Date{}, day_changed}, initialisation_run, files);
    if (!plan.NeedUpdate) return {};
    const AppendResult result = AppendNewCallers(index_, plan, files.Today);
    index_ = result.Index;
    return {true, result.CallersAppended};
  }

  SmallDatabase db_;
};

}  // namespace korvelin::testing
