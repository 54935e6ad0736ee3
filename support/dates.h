#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Calendar arithmetic (Julian up to 4 October 1582, Gregorian from 15 October 1582) and the
// text forms of dates and times.  A stored year is either the full year or the year less 1900;
// the arithmetic takes it as it is, FormatDate prints both alike.

namespace korvelin {

struct Date {
  int day = 0;    // 1..31
  int month = 0;  // 1..12
  int year = 0;   // as stored: 1993 or 93
};

struct TimeOfDay {
  int hour = 0, minute = 0, second = 0;
};

/// Julian Day Number less one: 1 January 2000 is 2451544.
int32_t DayNumber(int day, int month, int year);
Date DateFromDayNumber(int32_t number);
bool IsValidDate(int day, int month, int year);
void AddDays(Date& date, int16_t days);
std::string MonthName(int month, bool full);

/// How the day before today is named: counted as the others are ("1 Day Ago"), or by its own
/// name ("Yesterday").
enum class OneDayBack { kCounted, kYesterday };
/// The name of a day by how many days back it is, as the lists, the reports and the export name
/// it: "Today", "1 Day Ago" (or "Yesterday"), "3 Days Ago".
std::string DaysAgoText(int days_back, OneDayBack one_day = OneDayBack::kCounted);

/// `DateStyle` 1..9: 1 m/d/y, 2 d/m/y, 3 y/m/d, 4 y/d/m, 5 d/y/m, 6 m/y/d, 7 d/Mon/y,
/// 8 "5th January 1994", 9 ddmmyy.  Another style leaves `destination` unchanged.
void FormatDate(const Date& date, bool zero_pad, bool two_digit_year, std::string_view separator,
                int style, std::string& destination);
/// Styles 1..6 read three digit runs, each followed by one skipped character; style 9 reads
/// fixed two-character fields.  Another style changes nothing.  No check is made.
void ParseDate(std::string_view text, int style, Date& date);
/// `TimeStyle` 1 h:mm, 2 h:mm:ss; 12-hour texts carry " am" / " pm".
void FormatTime(int hour, int minute, int second, bool zero_pad_hour, bool twenty_four_hour,
                int style, std::string& destination);

/// The date text stored in marker records and compared by the day-change test: dd/mm/yy.
std::string ShortDate(const Date& date);
/// The long date of list headings: "5th January 1994".
std::string LongDate(const Date& date);

Date SystemDate();
TimeOfDay SystemTime();
std::string TodayText(bool zero_pad, bool two_digit_year, std::string_view separator, int style);
std::string NowText(int style);

/// The date of the last write of an ordinary file (full year); leaves `date` as it was when no
/// directory entry is found.  Returns true when one was found.
bool FileDate(std::string_view name, Date& date);

}  // namespace korvelin
