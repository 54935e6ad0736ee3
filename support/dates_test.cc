#include "support/dates.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utime.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/portable_test_support.h"
#include "platform/temp_directory_test_support.h"

namespace korvelin {
namespace {

TEST(DatesDayNumberTest, KnownDayNumbers) {
  EXPECT_EQ(DayNumber(1, 1, 2000), 2451544);
  EXPECT_EQ(DayNumber(1, 1, 1990), 2447892);
  EXPECT_EQ(DayNumber(4, 10, 1582), 2299159);
  EXPECT_EQ(DayNumber(15, 10, 1582), 2299160);
  EXPECT_EQ(DayNumber(15, 10, 1582) - DayNumber(4, 10, 1582), 1);
  EXPECT_EQ(DayNumber(1, 1, -4712), -1);  // Julian Day 0 is 1 January 4713 BC
}

// Walks the calendar from 1 January 1 to 31 December 9999 by its own rules (Julian leap years
// up to 1582, the ten missing days of October 1582, Gregorian leap years after) and checks that
// consecutive dates have consecutive day numbers that convert back to the same date.
TEST(DatesDayNumberTest, EveryDateFromYear1To9999RoundTrips) {
  auto days_in_month = [](int month, int year) {
    static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month != 2) return kDays[month - 1];
    bool leap =
        year <= 1582 ? year % 4 == 0 : (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return leap ? 29 : 28;
  };
  int32_t expected = DayNumber(1, 1, 1);
  int failures = 0;
  for (int year = 1; year <= 9999 && failures < 5; ++year) {
    for (int month = 1; month <= 12; ++month) {
      for (int day = 1; day <= days_in_month(month, year); ++day) {
        if (year == 1582 && month == 10 && day > 4 && day < 15) continue;
        int32_t number = DayNumber(day, month, year);
        Date back = DateFromDayNumber(number);
        if (number != expected || back.day != day || back.month != month || back.year != year) {
          ADD_FAILURE() << day << "/" << month << "/" << year << ": " << number << " expected "
                        << expected << ", back " << back.day << "/" << back.month << "/"
                        << back.year;
          ++failures;
        }
        expected = number + 1;
      }
    }
  }
  EXPECT_EQ(DayNumber(31, 12, 9999) + 1, expected);
}

TEST(DatesDayNumberTest, WildFieldsGiveNoDate) {
  EXPECT_FALSE(IsValidDate(32767, 32767, 32767));
  EXPECT_FALSE(IsValidDate(-32768, -32768, -32768));
  EXPECT_FALSE(IsValidDate(INT32_MAX, INT32_MAX, INT32_MAX));
  Date far = DateFromDayNumber(INT32_MAX);
  EXPECT_GT(far.year, 5000000);
  Date early = DateFromDayNumber(INT32_MIN);
  EXPECT_LT(early.year, -5000000);
  Date d{31, 12, 32767};
  AddDays(d, 32767);
  EXPECT_EQ(d.year, 32857);
}

TEST(DatesDayNumberTest, OutOfRangeFieldsAreNormalised) {
  Date d = DateFromDayNumber(DayNumber(31, 2, 1993));
  EXPECT_EQ(d.day, 3);
  EXPECT_EQ(d.month, 3);
  EXPECT_EQ(d.year, 1993);
  d = DateFromDayNumber(DayNumber(0, 1, 1993));
  EXPECT_EQ(d.day, 31);
  EXPECT_EQ(d.month, 12);
  EXPECT_EQ(d.year, 1992);
  d = DateFromDayNumber(DayNumber(1, 13, 1993));
  EXPECT_EQ(d.day, 1);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.year, 1994);
}

struct ValidCase {
  int day, month, year;
  bool valid;
};

TEST(DatesValidTest, IsValidDate) {
  const std::vector<ValidCase> cases = {
      {29, 2, 1900, false},  {29, 2, 2000, true},     {29, 2, 92, true},     {29, 2, 93, false},
      {10, 10, 1582, false}, {5, 10, 1582, false},    {14, 10, 1582, false}, {4, 10, 1582, true},
      {15, 10, 1582, true},  {29, 2, 1500, true},     {29, 2, 1700, false},  {29, 2, 0, true},
      {31, 2, 1993, false},  {0, 1, 1993, false},     {1, 13, 1993, false},  {1, 0, 1993, false},
      {31, 12, 9999, true},  {25, 12, 93, true},      {31, 4, 1994, false},  {-1, 1, 1994, false},
      {1, 1, 40000, false},  {1, 70000, 1994, false},
  };
  for (const ValidCase& c : cases) {
    EXPECT_EQ(IsValidDate(c.day, c.month, c.year), c.valid)
        << c.day << "/" << c.month << "/" << c.year;
  }
}

struct AddCase {
  Date from;
  int16_t days;
  Date expected;
};

TEST(DatesAddTest, AddDays) {
  const std::vector<AddCase> cases = {
      {{1, 3, 1992}, -1, {29, 2, 1992}},    {{1, 1, 1994}, -9, {23, 12, 1993}},
      {{28, 2, 1993}, 1, {1, 3, 1993}},     {{31, 12, 1999}, 1, {1, 1, 2000}},
      {{4, 10, 1582}, 1, {15, 10, 1582}},   {{15, 10, 1582}, -1, {4, 10, 1582}},
      {{5, 1, 1994}, 0, {5, 1, 1994}},      {{3, 3, 1992}, -3, {29, 2, 1992}},
      {{1, 1, 2000}, 32767, {17, 9, 2089}}, {{1, 1, 2000}, -32768, {15, 4, 1910}},
  };
  for (const AddCase& c : cases) {
    Date d = c.from;
    AddDays(d, c.days);
    EXPECT_EQ(d.day, c.expected.day)
        << c.from.day << "/" << c.from.month << "/" << c.from.year << " + " << c.days;
    EXPECT_EQ(d.month, c.expected.month);
    EXPECT_EQ(d.year, c.expected.year);
  }
}

TEST(DatesNameTest, MonthName) {
  EXPECT_EQ(MonthName(1, true), "January");
  EXPECT_EQ(MonthName(1, false), "Jan");
  EXPECT_EQ(MonthName(9, true), "September");
  EXPECT_EQ(MonthName(12, false), "Dec");
  EXPECT_EQ(MonthName(0, true), "");
  EXPECT_EQ(MonthName(13, false), "");
  EXPECT_EQ(MonthName(-5, true), "");
}

struct FormatCase {
  Date date;
  bool zero_pad, two_digit_year;
  std::string separator;
  int style;
  std::string expected;
};

// The one naming of a day by how far back it is, for the lists, the reports and the export.
TEST(DatesNameTest, DaysAgoText) {
  const struct {
    int days_back;
    OneDayBack one_day;
    std::string text;
  } cases[] = {
      {0, OneDayBack::kCounted, "Today"},      {0, OneDayBack::kYesterday, "Today"},
      {1, OneDayBack::kCounted, "1 Day Ago"},  {1, OneDayBack::kYesterday, "Yesterday"},
      {2, OneDayBack::kCounted, "2 Days Ago"}, {2, OneDayBack::kYesterday, "2 Days Ago"},
      {9, OneDayBack::kCounted, "9 Days Ago"}, {10, OneDayBack::kCounted, "10 Days Ago"},
  };
  for (const auto& c : cases) EXPECT_EQ(DaysAgoText(c.days_back, c.one_day), c.text) << c.days_back;
}

TEST(DatesFormatTest, EveryStyle) {
  const Date d{5, 1, 1994};
  const std::vector<FormatCase> cases = {
      {d, true, true, "/", 1, "01/05/94"},
      {d, true, true, "/", 2, "05/01/94"},
      {d, true, true, "/", 3, "94/01/05"},
      {d, true, true, "/", 4, "94/05/01"},
      {d, true, true, "/", 5, "05/94/01"},
      {d, true, true, "/", 6, "01/94/05"},
      {d, true, true, "/", 7, "05/Jan/94"},
      {d, true, true, "/", 8, "05th January 94"},
      {d, true, true, "/", 9, "050194"},
      {d, false, false, "-", 2, "5-1-1994"},
      {d, false, false, "/", 8, "5th January 1994"},
      {d, true, false, ". ", 7, "05. Jan. 1994"},
  };
  for (const FormatCase& c : cases) {
    std::string text = "old";
    FormatDate(c.date, c.zero_pad, c.two_digit_year, c.separator, c.style, text);
    EXPECT_EQ(text, c.expected) << "style " << c.style;
  }
}

TEST(DatesFormatTest, YearForms) {
  const std::vector<FormatCase> cases = {
      {{1, 2, 93}, false, false, "/", 2, "1/2/1993"},
      {{1, 2, 5}, false, false, "/", 2, "1/2/5"},
      {{1, 2, 100}, false, false, "/", 2, "1/2/100"},
      {{1, 2, 1993}, false, false, "/", 2, "1/2/1993"},
      {{1, 2, 1993}, false, true, "/", 2, "1/2/93"},
      {{1, 2, 93}, false, true, "/", 2, "1/2/93"},
      {{1, 2, 100}, false, true, "/", 2, "1/2/100"},
      {{1, 2, 2005}, false, true, "/", 2, "1/2/05"},
      {{29, 2, 0}, true, true, "/", 2, "29/02/0"},
      {{29, 2, 0}, false, false, "/", 8, "29th February 0"},
      {{25, 12, 93}, false, false, "/", 8, "25th December 1993"},
      {{1, 1, 12345}, true, false, "/", 2, "01/01/1234"},  // the year field holds 4 characters
  };
  for (const FormatCase& c : cases) {
    std::string text;
    FormatDate(c.date, c.zero_pad, c.two_digit_year, c.separator, c.style, text);
    EXPECT_EQ(text, c.expected) << c.date.year << " two-digit " << c.two_digit_year;
  }
}

TEST(DatesFormatTest, DaySuffixes) {
  const std::vector<std::pair<int, std::string>> cases = {
      {1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},   {11, "11th"},
      {12, "12th"}, {13, "13th"}, {20, "20th"}, {21, "21st"}, {22, "22nd"},
      {23, "23rd"}, {24, "24th"}, {30, "30th"}, {31, "31st"},
  };
  for (const auto& [day, prefix] : cases) {
    std::string text;
    FormatDate(Date{day, 3, 1993}, false, false, "/", 8, text);
    EXPECT_EQ(text, prefix + " March 1993");
  }
}

TEST(DatesFormatTest, BadStyleOrFieldsDoNotCrash) {
  for (int style : {0, 10, -1}) {
    std::string text = "unchanged";
    FormatDate(Date{5, 1, 1994}, true, true, "/", style, text);
    EXPECT_EQ(text, "unchanged") << style;
  }
  std::string text;
  FormatDate(Date{45, 13, 1994}, false, false, "/", 8, text);
  EXPECT_EQ(text, "45th  1994");
  FormatDate(Date{0, 0, 0}, false, false, "/", 7, text);
  EXPECT_EQ(text, "0//0");
  FormatDate(Date{5, 1, 1994}, true, true, std::string(300, '/'), 2, text);
  EXPECT_EQ(text.size(), 255u);
}

TEST(DatesFormatTest, ShortAndLongDate) {
  EXPECT_EQ(ShortDate(Date{1, 1, 1990}), "01/01/90");
  EXPECT_EQ(ShortDate(Date{25, 12, 93}), "25/12/93");
  EXPECT_EQ(ShortDate(Date{31, 10, 2024}), "31/10/24");
  EXPECT_EQ(LongDate(Date{5, 1, 1994}), "5th January 1994");
  EXPECT_EQ(LongDate(Date{22, 5, 93}), "22nd May 1993");
  EXPECT_EQ(LongDate(Date{1, 3, 1993}), "1st March 1993");
}

struct ParseCase {
  std::string text;
  int style;
  Date expected;
};

TEST(DatesParseTest, DigitRunsAndFixedFields) {
  const std::vector<ParseCase> cases = {
      {"1/2/3", 2, {1, 2, 3}},
      {"25/12", 2, {25, 12, 0}},
      {"25/12/93", 2, {25, 12, 93}},
      {"5-1-1994", 2, {5, 1, 1994}},
      {"25//93", 2, {25, 0, 93}},
      {"", 2, {0, 0, 0}},
      {"x5/1/94", 2, {0, 5, 1}},  // an empty run, then the skipped "5"
      {"12/25/93", 1, {25, 12, 93}},
      {"93/12/25", 3, {25, 12, 93}},
      {"93/25/12", 4, {25, 12, 93}},
      {"25/93/12", 5, {25, 12, 93}},
      {"12/93/25", 6, {25, 12, 93}},
      {"251293", 9, {25, 12, 93}},
      {" 5 193", 9, {5, 1, 93}},
      {"2a1293", 9, {0, 12, 93}},
      {"5 1293", 9, {0, 12, 93}},
      {"2512", 9, {25, 12, 0}},
      {"25", 9, {25, 0, 0}},
      {"1/1/99999999999999999999999", 2, {1, 1, 0}},  // too big for a 16-bit field: 0
      {"32767/1/1", 2, {32767, 1, 1}},
      {"32768/1/1", 2, {0, 1, 1}},
  };
  for (const ParseCase& c : cases) {
    Date d{7, 7, 7};
    ParseDate(c.text, c.style, d);
    EXPECT_EQ(d.day, c.expected.day) << "'" << c.text << "' style " << c.style;
    EXPECT_EQ(d.month, c.expected.month) << "'" << c.text << "' style " << c.style;
    EXPECT_EQ(d.year, c.expected.year) << "'" << c.text << "' style " << c.style;
  }
}

TEST(DatesParseTest, OtherStylesChangeNothing) {
  for (int style : {0, 7, 8, 10}) {
    Date d{7, 8, 9};
    ParseDate("25/12/93", style, d);
    EXPECT_EQ(d.day, 7);
    EXPECT_EQ(d.month, 8);
    EXPECT_EQ(d.year, 9);
  }
}

struct TimeCase {
  int hour, minute, second;
  bool zero_pad_hour, twenty_four_hour;
  int style;
  std::string expected;
};

TEST(DatesTimeTest, FormatTime) {
  const std::vector<TimeCase> cases = {
      {13, 5, 7, false, false, 1, "1:05 pm"},  {0, 30, 0, false, false, 1, "12:30 am"},
      {12, 0, 0, false, false, 1, "12:00 pm"}, {11, 59, 0, true, false, 2, "11:59:00 am"},
      {7, 4, 9, true, true, 2, "07:04:09"},    {9, 5, 7, true, true, 2, "09:05:07"},
      {7, 4, 9, false, true, 2, "7:04:09"},    {23, 59, 59, false, true, 2, "23:59:59"},
      {0, 0, 0, true, true, 1, "00:00"},       {21, 10, 5, true, false, 2, "09:10:05 pm"},
  };
  for (const TimeCase& c : cases) {
    std::string text;
    FormatTime(c.hour, c.minute, c.second, c.zero_pad_hour, c.twenty_four_hour, c.style, text);
    EXPECT_EQ(text, c.expected) << c.hour << ":" << c.minute << ":" << c.second;
  }
  std::string text = "unchanged";
  FormatTime(1, 2, 3, true, true, 3, text);
  EXPECT_EQ(text, "unchanged");
}

// True when `text` has the digits of `pattern` ("9") where it has them, and its other
// characters exactly.
bool MatchesDigits(const std::string& text, const std::string& pattern) {
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    bool digit = text[i] >= '0' && text[i] <= '9';
    if (pattern[i] == '9' ? !digit : text[i] != pattern[i]) return false;
  }
  return true;
}

TEST(DatesClockTest, TodayAndNowTexts) {
  Date before = SystemDate();
  std::string today = TodayText(true, true, "/", 2);
  Date after = SystemDate();
  EXPECT_TRUE(today == ShortDate(before) || today == ShortDate(after)) << today;
  EXPECT_TRUE(IsValidDate(before.day, before.month, before.year));
  EXPECT_GE(before.year, 2000);

  std::string now = NowText(2);
  EXPECT_TRUE(MatchesDigits(now, "99:99:99")) << now;
  EXPECT_TRUE(MatchesDigits(NowText(1), "99:99")) << NowText(1);
  EXPECT_EQ(NowText(3), "");
  TimeOfDay t = SystemTime();
  EXPECT_GE(t.hour, 0);
  EXPECT_LE(t.hour, 23);
}

// A fresh directory for the file-date tests, removed afterwards.
class DatesFileTest : public ::testing::Test {
 protected:
  // Creates a file with its last-write time set to the given local date, at noon.
  std::string MakeFile(const std::string& name, int day, int month, int year) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "x";
    struct tm when = {};
    when.tm_year = year - 1900;
    when.tm_mon = month - 1;
    when.tm_mday = day;
    when.tm_hour = 12;
    when.tm_isdst = -1;
    struct utimbuf times;
    times.actime = times.modtime = mktime(&when);
    EXPECT_EQ(utime(path.c_str(), &times), 0);
    return path;
  }

  korvelin::testing::TempDirectory temp_{"korvelin-dates"};
  const std::string dir_ = temp_.path();
};

TEST_F(DatesFileTest, FileDateGivesTheLastWriteDate) {
  std::string path = MakeFile("TODAY.BBS", 5, 1, 1994);
  Date d{1, 1, 1};
  EXPECT_TRUE(FileDate(path, d));
  EXPECT_EQ(d.day, 5);
  EXPECT_EQ(d.month, 1);
  EXPECT_EQ(d.year, 1994);
}

TEST_F(DatesFileTest, FileDateLeavesTheDateWhenNothingIsFound) {
  Date d{7, 8, 1999};
  EXPECT_FALSE(FileDate(dir_ + "/MISSING.BBS", d));
  EXPECT_FALSE(FileDate(dir_ + "/NODIR/TODAY.BBS", d));
  ASSERT_TRUE(std::filesystem::create_directory(dir_ + "/SUBDIR"));
  EXPECT_FALSE(FileDate(dir_ + "/SUBDIR", d));  // ordinary files only
  EXPECT_EQ(d.day, 7);
  EXPECT_EQ(d.month, 8);
  EXPECT_EQ(d.year, 1999);
}

}  // namespace
}  // namespace korvelin
