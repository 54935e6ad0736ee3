/*
 * Checks file access against real files in a temporary directory, and the retry logic against
 * scripted results. The tests without a fixture cover the retry and the time arithmetic, which
 * need no disk. The others lay down exact bytes with plain streams, drive a RecordFile or TextFile
 * through open, use and close, then compare returned error numbers or read the bytes back past the
 * code under test. Timing shows whether an open was retried: one refused attempt costs a 55 ms
 * tick, so a result in under 50 ms means that no retry took place.
 */
#include "support/file_access.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/dos_errors.h"
#include "platform/portable_test_support.h"
#include "platform/temp_directory_test_support.h"

namespace korvelin {
namespace {

using Clock = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot upset a measurement. The cast drops
// fractions of a millisecond, and the lower bounds tested against it allow 5 ms for timing slack.
int64_t MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A script for one run of RetryRefusedOpen. The results must hold at least one entry, because the
// last index is computed as size() - 1.
struct RetryCase {
  const char* what;
  std::vector<int> results;  // what each attempt reports; the last one repeats
  int expected_attempts;
  int expected_result;
};

TEST(FileAccessRetryTest, OnlyRefusalsAreRetriedAtMostTenTimes) {
  // The waiting times below depend on this flag: with it false, ReleaseTimeSlice does not sleep
  // and the lower bound on the wait would fail.
  ASSERT_TRUE(MultitaskerPresent);
  const std::vector<RetryCase> cases = {
      {"always refused", {5}, 10, 5},
      {"file not found", {2}, 1, 2},
      {"success on the third", {5, 5, 0}, 3, 0},
      {"refused, then not found", {5, 2}, 2, 2},
      {"general failure", {162}, 1, 162},
      {"at once", {0}, 1, 0},
  };
  for (const RetryCase& c : cases) {
    int attempts = 0;
    Clock::time_point start = Clock::now();
    // No file is passed, so a 5 is retried whatever its cause. With a file, RetryRefusedOpen would
    // first ask whether the refusal came from sharing.
    int result = RetryRefusedOpen([&] {
      // Attempts beyond the script repeat its last entry: {5} reports 5 ten times over, while {5,
      // 5, 0} reports 0 on the third attempt and stops there.
      int index = attempts < static_cast<int>(c.results.size())
                      ? attempts
                      : static_cast<int>(c.results.size()) - 1;
      ++attempts;
      return c.results[static_cast<size_t>(index)];
    });
    int64_t waited = MillisecondsSince(start);
    EXPECT_EQ(attempts, c.expected_attempts) << c.what;
    EXPECT_EQ(result, c.expected_result) << c.what;
    // Every refused attempt, the tenth included, gives the processor away for one clock tick.
    int refused = 0;
    // Replays the script with the same clamping to count the ticks that are due. For {5, 5, 0}
    // three attempts were made and two of them refused, so at least 2 * 55 - 5 = 105 ms must have
    // passed.
    for (int i = 0; i < attempts; ++i) {
      if (c.results[std::min(static_cast<size_t>(i), c.results.size() - 1)] == 5) ++refused;
    }
    EXPECT_GE(waited, refused * 55 - 5) << c.what;
    // An upper bound is tested only where no sleep is expected, since a sleep may last longer than
    // asked. 50 ms is less than one tick, so even a single needless release would show.
    if (refused == 0) {
      EXPECT_LT(waited, 50) << c.what;
    }
  }
}

TEST(FileAccessTimeTest, ElapsedSeconds) {
  struct Case {
    uint16_t h1, m1, s1, h2, m2, s2;
    int32_t expected;
  };
  // The result keeps its sign and is not wrapped at midnight. 10:59:50 is second 39590 and
  // 11:00:05 is 39605, which gives 15; from 23:59:59 to 0:00:00 it is 0 - 86399.
  const std::vector<Case> cases = {
      {10, 59, 50, 11, 0, 5, 15},   {12, 0, 0, 12, 0, 0, 0},     {23, 59, 59, 0, 0, 0, -86399},
      {0, 0, 0, 23, 59, 59, 86399}, {11, 0, 5, 10, 59, 50, -15},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ElapsedSeconds(c.h1, c.m1, c.s1, c.h2, c.m2, c.s2), c.expected)
        << c.h1 << ":" << c.m1 << ":" << c.s1 << " to " << c.h2 << ":" << c.m2 << ":" << c.s2;
  }
}

TEST(FileAccessTimeTest, WaitedSecondsCountsOnOverMidnight) {
  // The plain difference is 3 - 86398 = -86395, and adding the 86400 seconds of a day gives 5.
  EXPECT_EQ(WaitedSeconds({23, 59, 58}, {0, 0, 3}), 5);
  EXPECT_EQ(WaitedSeconds({23, 59, 59}, {0, 0, 0}), 1);
  EXPECT_EQ(WaitedSeconds({10, 0, 0}, {10, 0, 30}), 30);
  // Only a negative difference is taken as a passed midnight. Equal times stay 0, so a wait of
  // exactly one day cannot be told from no wait.
  EXPECT_EQ(WaitedSeconds({10, 0, 0}, {10, 0, 0}), 0);
  EXPECT_EQ(WaitedSeconds({23, 50, 0}, {0, 10, 0}), 1200);
}

// A fresh temporary directory for each test, removed afterwards.
class FileAccessTest : public ::testing::Test {
 protected:
  // An empty name gives the directory with its closing slash, which the test of 79-character names
  // uses as a prefix.
  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // Binary mode keeps CR, LF and Ctrl-Z as given on every host. An old file is truncated, and the
  // stream closes on return, so the bytes are in place before the code under test opens the file.
  void PutFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(Path(name), std::ios::binary);
    out << bytes;
  }
  // Adds to a file that a TextFile may already hold open, which lets a test make it grow between
  // the open and the reads.
  void AppendFile(const std::string& name, const std::string& bytes) {
    std::ofstream out(Path(name), std::ios::binary | std::ios::app);
    out << bytes;
  }

  // A file that cannot be opened also reads as an empty string, so a test that expects no bytes
  // must check separately that the file is there.
  std::string FileBytes(const std::string& name) {
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Asks the host directly, so the answer does not depend on the FileExists that is itself under
  // test.
  bool OnDisk(const std::string& name) {
    struct stat st;
    return stat(Path(name).c_str(), &st) == 0;
  }

  // Must stay declared before dir_: members are initialized in order of declaration, and dir_
  // takes its value from temp_.
  korvelin::testing::TempDirectory temp_{"korvelin-files"};
  const std::string dir_ = temp_.path();
};

TEST_F(FileAccessTest, OpenExistingMissingFileFailsAtOnce) {
  RecordFile file(Path("KORVELIN.DAT"));
  Clock::time_point start = Clock::now();
  EXPECT_EQ(OpenRecordFile(file, 106, ModeReadShared, OpenAction::OpenExisting), 2);
  // Result 2 is no refusal, so the first attempt is also the last. One tick of waiting would
  // already exceed this limit.
  EXPECT_LT(MillisecondsSince(start), 50);
  EXPECT_FALSE(file.is_open());
  // A missing directory is told apart from a missing file: 3 here, 2 above.
  RecordFile nodir(Path("NODIR/KORVELIN.DAT"));
  EXPECT_EQ(OpenRecordFile(nodir, 106, ModeReadShared, OpenAction::OpenExisting), 3);
}

TEST_F(FileAccessTest, BadModeByteOrRecordSize) {
  // The file exists and fits the record size, so each 12 below can come only from the argument
  // checks, which run before any open is tried.
  PutFile("KORVELIN.IDX", std::string(10, 'x'));
  RecordFile file(Path("KORVELIN.IDX"));
  EXPECT_EQ(OpenRecordFile(file, 10, 0x43, OpenAction::OpenExisting), 12);  // access 3
  EXPECT_EQ(OpenRecordFile(file, 10, 0x50, OpenAction::OpenExisting), 12);  // sharing 5
  EXPECT_EQ(OpenRecordFile(file, 0, ModeReadShared, OpenAction::OpenExisting), 12);
  EXPECT_EQ(OpenRecordFile(file, 10, ModeReadShared, OpenAction::CreateNew), 12);
  EXPECT_FALSE(file.is_open());
}

TEST_F(FileAccessTest, CreateEmptyReplacesAnExistingFile) {
  PutFile("KORVELIN.IDX", "old contents of the index");
  RecordFile file(Path("KORVELIN.IDX"));
  ASSERT_EQ(OpenRecordFile(file, 4, ModeWriteDenyWrite, OpenAction::CreateEmpty), 0);
  EXPECT_EQ(file.record_size(), 4);
  // Starts at a value that is not the answer, so the 0 below proves that RecordCount stored it.
  uint32_t count = 99;
  EXPECT_EQ(file.RecordCount(&count), 0);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(file.Position(), 0u);
  // Two records of 4 bytes are shorter than the 25 bytes of the old file, so any remainder of it
  // would show in the final comparison.
  EXPECT_EQ(file.WriteMany("abcdefgh", 2), 0);
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(FileBytes("KORVELIN.IDX"), "abcdefgh");
}

TEST_F(FileAccessTest, CreateEmptyClosedWithoutWritingLeavesAnEmptyFile) {
  PutFile("KRVBEST.BBS", "old");
  RecordFile file(Path("KRVBEST.BBS"));
  ASSERT_EQ(OpenRecordFile(file, 106, ModeWriteDenyWrite, OpenAction::CreateEmpty), 0);
  // Close alone, with neither a write nor a Commit, is enough to put the new file in place of the
  // old one.
  EXPECT_EQ(file.Close(), 0);
  EXPECT_TRUE(OnDisk("KRVBEST.BBS"));
  EXPECT_EQ(FileBytes("KRVBEST.BBS"), "");
}

TEST_F(FileAccessTest, CreateEmptyWithReadWriteAccess) {
  PutFile("KORVELIN.DAT", "0123456789");
  RecordFile file(Path("KORVELIN.DAT"));
  ASSERT_EQ(OpenRecordFile(file, 2, ModeReadWriteShared, OpenAction::CreateEmpty), 0);
  // Position 0 is not below a record count of 0, so an empty file is at its end from the start.
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(file.WriteMany("abcd", 2), 0);
  // Needs the read access in the mode byte: the new file is read back through the same handle
  // before it has been committed. Record 1 of size 2 starts at byte 2, hence "cd".
  EXPECT_EQ(file.Seek(1), 0);
  char record[2] = {};
  EXPECT_EQ(file.Read(record), 0);
  EXPECT_EQ(std::string(record, 2), "cd");
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(FileBytes("KORVELIN.DAT"), "abcd");
}

TEST_F(FileAccessTest, RecordsAreCountedReadAndWrittenInRecords) {
  PutFile("KORVELIN.IDX", "aaaabbbbccccdd");  // three whole records of 4 and a piece
  RecordFile file(Path("KORVELIN.IDX"));
  ASSERT_EQ(OpenRecordFile(file, 4, ModeReadShared, OpenAction::OpenExisting), 0);
  uint32_t count = 0;
  // 14 / 4 leaves 3 whole records; the 2 bytes over are not counted, and AtEnd uses the same
  // count.
  EXPECT_EQ(file.RecordCount(&count), 0);
  EXPECT_EQ(count, 3u);
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.Seek(1), 0);
  char record[4];
  EXPECT_EQ(file.Read(record), 0);
  EXPECT_EQ(std::string(record, 4), "bbbb");
  EXPECT_EQ(file.Position(), 2u);
  EXPECT_FALSE(file.AtEnd());
  EXPECT_EQ(file.Read(record), 0);
  EXPECT_EQ(std::string(record, 4), "cccc");
  EXPECT_TRUE(file.AtEnd());
  EXPECT_EQ(file.Read(record), 100);  // only a piece of a record is left

  // Room for all 4 records asked for. ReadMany reads straight into the buffer, so the 2 bytes of
  // the piece land there too, behind the 12 that count.
  char many[16];
  uint32_t got = 99;
  // The failed Read has consumed the piece, so the position is no longer on a record boundary
  // until this Seek.
  EXPECT_EQ(file.Seek(0), 0);
  // Asks for 16 bytes and gets 14: 3 records, after which the position is set back from byte 14 to
  // byte 12.
  EXPECT_EQ(file.ReadMany(many, 4, &got), 0);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(std::string(many, 12), "aaaabbbbcccc");
  EXPECT_EQ(file.Position(), 3u);
  // Reads the same 2 bytes again and steps back again. Unlike Read, ReadMany gives 0 with no
  // records rather than 100, so callers must look at the count to find the end.
  EXPECT_EQ(file.ReadMany(many, 4, &got), 0);
  EXPECT_EQ(got, 0u);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(file.Close(), 103);  // not open any more
}

TEST_F(FileAccessTest, RewriteInPlace) {
  PutFile("KORVELIN.DAT", "aaaabbbbcccc");
  RecordFile file(Path("KORVELIN.DAT"));
  ASSERT_EQ(OpenRecordFile(file, 4, ModeReadWriteShared, OpenAction::OpenExisting), 0);
  EXPECT_EQ(file.Seek(1), 0);
  EXPECT_EQ(file.Write("BBBB"), 0);
  EXPECT_EQ(file.Position(), 2u);
  // The write left the position at record 2, which must survive, so it is skipped. Record 3 is
  // just past the last one, and writing there lengthens the file.
  EXPECT_EQ(file.Seek(3), 0);
  EXPECT_EQ(file.Write("dddd"), 0);
  uint32_t count = 0;
  // The added record is counted before Commit has been called.
  EXPECT_EQ(file.RecordCount(&count), 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(FileBytes("KORVELIN.DAT"), "aaaaBBBBccccdddd");
}

TEST_F(FileAccessTest, SecondWriterIsRefusedWhileReadersGoOn) {
  PutFile("KORVELIN.DAT", "aaaa");
  RecordFile writer(Path("KORVELIN.DAT"));
  ASSERT_EQ(OpenRecordFile(writer, 4, ModeWriteDenyWrite, OpenAction::OpenExisting), 0);

  // Allowed beside the writer because it asks only to read and denies nothing, while the writer
  // denies only writing.
  RecordFile reader(Path("KORVELIN.DAT"));
  EXPECT_EQ(OpenRecordFile(reader, 4, ModeReadShared, OpenAction::OpenExisting), 0);
  EXPECT_TRUE(FileExists(Path("KORVELIN.DAT")));

  RecordFile second(Path("KORVELIN.DAT"));
  Clock::time_point start = Clock::now();
  // Refused because it asks to write, which the first writer denies. This is a sharing refusal, so
  // the retry runs its full course instead of ending at once.
  EXPECT_EQ(OpenRecordFile(second, 4, ModeWriteDenyWrite, OpenAction::OpenExisting), 5);
  EXPECT_GE(MillisecondsSince(start), 10 * 55 - 5);  // ten attempts, each followed by a tick
  EXPECT_FALSE(second.is_open());

  EXPECT_EQ(reader.Close(), 0);
  EXPECT_EQ(writer.Close(), 0);
  // A refused open leaves the object usable: the same one succeeds once the writer has let go.
  EXPECT_EQ(OpenRecordFile(second, 4, ModeWriteDenyWrite, OpenAction::OpenExisting), 0);
  EXPECT_EQ(second.Close(), 0);
}

TEST_F(FileAccessTest, FileExists) {
  // An empty file counts as existing, since the test only opens and closes it and reads no record.
  PutFile("KORVELIN.CFG", "");
  EXPECT_TRUE(FileExists(Path("KORVELIN.CFG")));
  EXPECT_TRUE(FileExists(Path("korvelin.cfg")));  // DOS names ignore case
  EXPECT_FALSE(FileExists(Path("KORVELIN.NOW")));
  EXPECT_FALSE(FileExists(""));
}

#ifndef _WIN32
// A name the program may not use is there all the same: the run that opens it ends with that
// file's own error instead of taking it for missing and making a new one in its place.
TEST_F(FileAccessTest, FileExistsForALinkOrADeviceThatNoOpenUses) {
  PutFile("OUTSIDE.DAT", "x");
  std::filesystem::create_symlink(Path("OUTSIDE.DAT"), Path("KORVELIN.DAT"));
  // The target of this link is never created. The name still counts as present, because the link
  // itself occupies it.
  std::filesystem::create_symlink(Path("NOWHERE.DAT"), Path("KORVELIN.IDX"));
  std::filesystem::create_symlink("/dev/null", Path("TODAY.BBS"));
  for (const char* name : {"KORVELIN.DAT", "KORVELIN.IDX", "TODAY.BBS"}) {
    // The answer comes from last_refusal_was_unsafe, not from a successful open; the open below is
    // refused for the same names.
    EXPECT_TRUE(FileExists(Path(name))) << name;
    RecordFile file(Path(name));
    EXPECT_EQ(OpenRecordFile(file, 1, ModeReadShared, OpenAction::OpenExisting),
              platform::kErrAccessDenied)
        << name;
  }
}
#endif

TEST_F(FileAccessTest, FileExistsLooksAtTheFirst79Characters) {
  std::string name79 = Path("");
  // Keeps the unsigned subtraction below from wrapping round and leaves at least 10 letters for
  // the file name.
  ASSERT_LT(name79.size(), 70u);
  name79 += std::string(79 - name79.size(), 'A');
  ASSERT_EQ(name79.size(), 79u);
  // The temporary stream is destroyed at the end of the statement, so the file is closed before it
  // is looked for.
  std::ofstream(name79) << "x";
  EXPECT_TRUE(FileExists(name79));
  EXPECT_TRUE(FileExists(name79 + "B.DAT"));  // the rest is not looked at
  // A file whose name is 80 characters long is tested as its first 79 characters.
  std::string name80 = Path("") + std::string(79 - Path("").size(), 'C') + "D";
  std::ofstream(name80) << "x";
  EXPECT_FALSE(FileExists(name80));
}

TEST_F(FileAccessTest, DirectoryIsNoFileButAPath) {
  ASSERT_TRUE(std::filesystem::create_directory(Path("DISPLAY")));
  EXPECT_FALSE(FileExists(Path("DISPLAY")));
  int error = -1;
  // The directory search accepts entries of any kind, so a directory is found by its name just as
  // a file would be.
  EXPECT_TRUE(PathExists(Path("DISPLAY"), &error));
  EXPECT_EQ(error, 0);
}

TEST_F(FileAccessTest, PathExists) {
  PutFile("KRVDAY1.ASC", "x");
  PutFile(".HIDDEN", "x");
  int error = -1;
  EXPECT_TRUE(PathExists(Path("KRVDAY1.ASC"), &error));
  EXPECT_EQ(error, 0);
  EXPECT_TRUE(PathExists(Path("*.ASC")));
  EXPECT_TRUE(PathExists(Path("KRVDAY?.asc")));
  EXPECT_TRUE(PathExists(Path(".HIDDEN")));  // entries of every kind
  EXPECT_FALSE(PathExists(Path("*.BBS"), &error));
  // 18 means that the directory was searched and nothing matched; 3, below, that there was no such
  // directory to search.
  EXPECT_EQ(error, 18);
  EXPECT_FALSE(PathExists(Path("NODIR/KRVDAY1.ASC"), &error));
  EXPECT_EQ(error, 3);
}

TEST_F(FileAccessTest, ReadLinesWithEveryLineEnd) {
  PutFile("KORVELIN.CFG", "one\r\ntwo\nthree\r\n\r\nlast");
  TextFile file(Path("KORVELIN.CFG"));
  ASSERT_EQ(OpenTextFile(file, OpenAction::OpenExisting), 0);
  std::vector<std::string> lines;
  std::string line;
  int error = -1;
  while (file.ReadLine(&line, &error)) lines.push_back(line);
  EXPECT_EQ(error, 0);
  // The CR LF that directly follows the end of "three" forms an empty line of its own, and "last"
  // counts although nothing ends it.
  EXPECT_EQ(lines, (std::vector<std::string>{"one", "two", "three", "", "last"}));
  // The end is remembered: further calls go on returning false until the file is opened again.
  EXPECT_FALSE(file.ReadLine(&line, &error));
  EXPECT_EQ(file.Close(), 0);
}

TEST_F(FileAccessTest, ReadLinesEdgeCases) {
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"empty file", "", {}},
      {"one line end", "\r\n", {""}},
      {"lone CR", "a\rb\r", {"a", "b"}},
      {"Ctrl-Z ends the text",
       "a\r\n\x1a"
       "junk\r\n",
       {"a"}},
      {"Ctrl-Z after a last line", "a\x1a", {"a"}},
      {"long line", std::string(300, 'x') + "\r\nnext", {std::string(255, 'x'), "next"}},
      // The CR of the first line is the last byte of a piece read, its LF the first of the next.
      {"CR LF across pieces", std::string(4095, 'y') + "\r\nz", {std::string(255, 'y'), "z"}},
  };
  for (const Case& c : cases) {
    PutFile("TEXT.TXT", c.bytes);
    TextFile file(Path("TEXT.TXT"));
    ASSERT_EQ(OpenTextFile(file, OpenAction::OpenExisting), 0) << c.what;
    std::vector<std::string> lines;
    std::string line;
    while (file.ReadLine(&line)) lines.push_back(line);
    // In the last case 4095 letters and the CR fill the first piece of 4096 bytes. The note to
    // skip an LF outlasts the refill; otherwise an empty line would appear before "z".
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_EQ(file.Close(), 0);
  }
}

// A bounded read takes nothing of a file past its bound, all of one within it, and stops at the
// bound when the file grows past it while it is read.
TEST_F(FileAccessTest, ABoundedReadStopsAtItsBound) {
  struct Case {
    const char* what;
    std::string bytes;
    uint64_t most;
    std::vector<std::string> lines;
    bool too_large;
  };
  const std::vector<Case> cases = {
      {"within", "ab\r\ncd\r\n", 8, {"ab", "cd"}, false},
      {"one byte past", "ab\r\ncd\r\n", 7, {}, true},
      {"far past, one line", std::string(100000, 'x'), 10, {}, true},
      {"no bound", std::string(9000, 'y'), TextFile::kUnbounded, {std::string(255, 'y')}, false},
  };
  for (const Case& c : cases) {
    PutFile("TEXT.TXT", c.bytes);
    TextFile file(Path("TEXT.TXT"), c.most);
    // The open succeeds even when the file is over its bound. Callers learn of it only from
    // TooLarge, not from this result or from a read error.
    ASSERT_EQ(OpenTextFile(file, OpenAction::OpenExisting), 0) << c.what;
    std::vector<std::string> lines;
    std::string line;
    int error = -1;
    while (file.ReadLine(&line, &error)) lines.push_back(line);
    EXPECT_EQ(error, 0) << c.what;
    EXPECT_EQ(lines, c.lines) << c.what;
    // The bound itself is allowed: 8 bytes against 8 are read in full, while against 7 the file is
    // given up at the open and yields no line.
    EXPECT_EQ(file.TooLarge(), c.too_large) << c.what;
    EXPECT_EQ(file.Close(), 0);
  }

  // Within its bound when opened, past it by the time it is read: a read of at most the bound
  // and a byte more.
  PutFile("GROWS.TXT", "first\r\n");
  TextFile grows(Path("GROWS.TXT"), 10000);
  ASSERT_EQ(OpenTextFile(grows, OpenAction::OpenExisting), 0);
  // Comes after the open on purpose: the size test has already passed with 7 bytes, so only the
  // count kept while reading can notice the growth.
  AppendFile("GROWS.TXT", std::string(50000, 'z'));
  std::string line;
  int lines = 0;
  while (grows.ReadLine(&line)) ++lines;
  // The reads take 4096, 4096 and 1809 bytes, 10001 in all. That one byte over 10000 proves the
  // growth, and the next refill stops there.
  EXPECT_TRUE(grows.TooLarge());
  EXPECT_EQ(lines, 1);  // the first line; the one the bound cut is no line
  EXPECT_EQ(grows.Close(), 0);
}

// The end of a log: from the first whole line of its last bytes on.
TEST_F(FileAccessTest, ReadOnlyTheLastBytesFromAWholeLine) {
  struct Case {
    const char* what;
    uint64_t last;
    std::vector<std::string> lines;
  };
  // 40 lines "line NN\r\n" of 9 bytes each.
  std::string log;
  for (int i = 10; i < 50; ++i) log += "line " + std::to_string(i) + "\r\n";
  const std::vector<Case> cases = {
      {"the whole of a short file", 1000, {}},
      {"a whole line at the start of the last bytes", 18, {"line 48", "line 49"}},
      {"a cut line passed over", 20, {"line 48", "line 49"}},
      {"a cut between CR and LF", 19, {"line 48", "line 49"}},
  };
  PutFile("KORVELIN.ERR", log);
  for (const Case& c : cases) {
    TextFile file(Path("KORVELIN.ERR"));
    ASSERT_EQ(OpenTextFile(file, OpenAction::OpenExisting), 0) << c.what;
    // Must follow the open, which resets the reading state, and come before the first ReadLine.
    ASSERT_EQ(file.ReadOnlyLast(c.last), 0) << c.what;
    std::vector<std::string> lines;
    std::string line;
    while (file.ReadLine(&line)) lines.push_back(line);
    // An empty list stands for the whole log: 1000 exceeds its 360 bytes, so reading starts at
    // byte 0.
    if (c.lines.empty()) {
      EXPECT_EQ(lines.size(), 40u) << c.what;
    } else {
      EXPECT_EQ(lines, c.lines) << c.what;
    }
    // ReadOnlyLast sets the bound to one more than the bytes asked for, to cover the byte it looks
    // at first: 1 + 18 read against a bound of 19 is not too large.
    EXPECT_FALSE(file.TooLarge()) << c.what;
    EXPECT_EQ(file.Close(), 0);
  }
}

TEST_F(FileAccessTest, WriteTextFile) {
  PutFile("KRVDWHAT.ASC", "old text that is replaced");
  TextFile file(Path("KRVDWHAT.ASC"));
  ASSERT_EQ(OpenTextFile(file, OpenAction::CreateEmpty), 0);
  EXPECT_EQ(file.WriteLine("abc"), 0);
  // Write adds no line end, so the empty WriteLine after it finishes this same line as "de" and CR
  // LF.
  EXPECT_EQ(file.Write("de"), 0);
  EXPECT_EQ(file.WriteLine(""), 0);
  EXPECT_EQ(file.Commit(), 0);
  EXPECT_EQ(file.Close(), 0);
  EXPECT_EQ(FileBytes("KRVDWHAT.ASC"), "abc\r\nde\r\n");
}

TEST_F(FileAccessTest, AppendAndCreateNew) {
  TextFile log(Path("KORVELIN.ERR"));
  ASSERT_EQ(OpenTextFile(log, OpenAction::AppendOrCreate), 0);
  EXPECT_EQ(log.WriteLine("first"), 0);
  EXPECT_EQ(log.Close(), 0);
  // The second open of the same object finds the file and adds to it, where the first had to
  // create it.
  ASSERT_EQ(OpenTextFile(log, OpenAction::AppendOrCreate), 0);
  EXPECT_EQ(log.WriteLine("second"), 0);
  EXPECT_EQ(log.Close(), 0);
  EXPECT_EQ(FileBytes("KORVELIN.ERR"), "first\r\nsecond\r\n");

  TextFile lock(Path("KORVELIN.NOW"));
  ASSERT_EQ(OpenTextFile(lock, OpenAction::CreateNew), 0);
  EXPECT_EQ(lock.WriteLine("in use"), 0);
  // Closing does not remove the file. Its mere presence makes the next CreateNew fail, even though
  // nobody holds it open.
  EXPECT_EQ(lock.Close(), 0);
  TextFile other(Path("KORVELIN.NOW"));
  Clock::time_point start = Clock::now();
  EXPECT_EQ(OpenTextFile(other, OpenAction::CreateNew), 80);
  EXPECT_LT(MillisecondsSince(start), 50);  // not a refusal: tried once
  // The failed attempt has left the contents of the existing file alone.
  EXPECT_EQ(FileBytes("KORVELIN.NOW"), "in use\r\n");
}

TEST_F(FileAccessTest, ClosedFilesReportNotOpen) {
  RecordFile records(Path("KORVELIN.DAT"));
  char record[4];
  uint32_t count = 0;
  // The buffer may be uninitialized here, because the test for an open file comes before any use
  // of it.
  EXPECT_EQ(records.Read(record), 103);
  EXPECT_EQ(records.Write(record), 103);
  EXPECT_EQ(records.Seek(0), 103);
  EXPECT_EQ(records.RecordCount(&count), 103);
  TextFile text(Path("KORVELIN.CFG"));
  std::string line;
  int error = 0;
  // The error pointer matters: without it, ReadLine on a closed file raises a run-time error
  // instead of returning false.
  EXPECT_FALSE(text.ReadLine(&line, &error));
  EXPECT_EQ(error, 103);
  EXPECT_EQ(text.WriteLine("x"), 103);
}

}  // namespace
}  // namespace korvelin
