#include "support/dates.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/clock.h"
#include "platform/host_path.h"
#include "support/text.h"

namespace korvelin {

namespace {

constexpr int kInt16Min = -32768;
constexpr int kInt16Max = 32767;

// Truncation toward zero of a day count, held in 64 bits so that no input overflows it.
int64_t Trunc(double x) { return static_cast<int64_t>(std::trunc(x)); }

// Integer division truncating toward zero (C++ division already does).
int64_t Div(int64_t a, int64_t b) { return a / b; }

int32_t ClampToInt32(int64_t v) {
  if (v > std::numeric_limits<int32_t>::max()) return std::numeric_limits<int32_t>::max();
  if (v < std::numeric_limits<int32_t>::min()) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

bool FitsInt16(int v) { return v >= kInt16Min && v <= kInt16Max; }

// A number as the text of a date field: plain decimal, cut to `width` characters.
std::string FieldText(int value, size_t width) { return NumberToText(value).substr(0, width); }

std::string DaySuffix(int day) {
  switch (day) {
    case 1:
    case 21:
    case 31: return "st";
    case 2:
    case 22: return "nd";
    case 3:
    case 23: return "rd";
    default: return "th";
  }
}

// Reads the longest run of digits from `*pos` and skips one further character.  A run whose
// value does not fit a signed 16-bit number reads as 0, like any other unreadable number.
int ReadDigitRun(std::string_view text, size_t* pos) {
  int value = 0;
  bool too_big = false;
  size_t i = *pos;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (!too_big) {
      value = value * 10 + (text[i] - '0');
      if (value > kInt16Max) too_big = true;
    }
    ++i;
  }
  if (i < text.size()) ++i;
  *pos = i;
  return too_big ? 0 : value;
}

// A fixed field of style 9: a whole number (leading blanks allowed), else 0.
int ReadFixedField(std::string_view text, size_t start) {
  if (start >= text.size()) return 0;
  int64_t value = 0;
  if (!TextToNumber(text.substr(start, 2), &value)) return 0;
  return static_cast<int>(value);
}

}  // namespace

int32_t DayNumber(int day, int month, int year) {
  // Meeus's Julian Day, with 1720994 in place of 1720994.5: the Julian Day Number less one.
  double d = day, m = month, y = year;
  if (month <= 2) {
    y -= 1;
    m += 12;
  }
  double x = y * 10000 + m * 100 + d;
  int64_t b = 0;
  if (x >= 15821015) {
    int64_t a = Div(static_cast<int64_t>(y), 100);
    b = 2 - a + Div(a, 4);
  }
  double c = y <= 0 ? 0.75 : 0;
  int64_t result =
      Trunc(static_cast<double>(b) + d + 30.6001 * (m + 1) + 1720994) + Trunc(365.25 * y - c);
  return ClampToInt32(result);
}

Date DateFromDayNumber(int32_t number) {
  int64_t z = static_cast<int64_t>(number) + 1;
  int64_t a = z;
  if (z >= 2299161) {
    int64_t alpha = Trunc((static_cast<double>(z) - 1867216.25) / 36524.25);
    a = z + 1 + alpha - Div(alpha, 4);
  }
  int64_t b = a + 1524;
  int64_t c = Trunc((static_cast<double>(b) - 122.1) / 365.25);
  int64_t d = Trunc(365.25 * static_cast<double>(c));
  int64_t e = Trunc(static_cast<double>(b - d) / 30.6001);
  Date date;
  date.day = static_cast<int>(b - d - Trunc(30.6001 * static_cast<double>(e)));
  date.month = static_cast<int>(e < 14 ? e - 1 : e - 13);
  date.year = static_cast<int>(date.month > 2 ? c - 4716 : c - 4715);
  return date;
}

bool IsValidDate(int day, int month, int year) {
  // The fields of a date are 16-bit numbers; anything wider is no date.
  if (!FitsInt16(day) || !FitsInt16(month) || !FitsInt16(year)) return false;
  Date back = DateFromDayNumber(DayNumber(day, month, year));
  return back.day == day && back.month == month && back.year == year;
}

void AddDays(Date& date, int16_t days) {
  int64_t number = static_cast<int64_t>(DayNumber(date.day, date.month, date.year)) + days;
  date = DateFromDayNumber(ClampToInt32(number));
}

std::string MonthName(int month, bool full) {
  static constexpr const char* kNames[12] = {"January",   "February", "March",    "April",
                                             "May",       "June",     "July",     "August",
                                             "September", "October",  "November", "December"};
  if (month < 1 || month > 12) return std::string();
  std::string name = kNames[month - 1];
  if (!full) name.resize(3);
  return name;
}

std::string DaysAgoText(int days_back, OneDayBack one_day) {
  if (days_back == 0) return "Today";
  if (days_back == 1) return one_day == OneDayBack::kYesterday ? "Yesterday" : "1 Day Ago";
  return NumberToText(days_back) + " Days Ago";
}

void FormatDate(const Date& date, bool zero_pad, bool two_digit_year, std::string_view separator,
                int style, std::string& destination) {
  if (style < 1 || style > 9) return;
  std::string day = FieldText(date.day, 2);
  std::string month = FieldText(date.month, 2);
  std::string year = FieldText(date.year, 4);
  if (zero_pad) {
    if (date.day < 10) day = "0" + day;
    if (date.month < 10) month = "0" + month;
  }
  if (two_digit_year) {
    if (year.size() >= 4) year = year.substr(2, 2);
  } else if (year.size() == 2) {
    year = NumberToText(date.year + 1900);
  }
  const std::string s(separator);
  std::string result;
  switch (style) {
    case 1: result = month + s + day + s + year; break;
    case 2: result = day + s + month + s + year; break;
    case 3: result = year + s + month + s + day; break;
    case 4: result = year + s + day + s + month; break;
    case 5: result = day + s + year + s + month; break;
    case 6: result = month + s + year + s + day; break;
    case 7: result = day + s + MonthName(date.month, false) + s + year; break;
    case 8:
      result = day + DaySuffix(date.day) + " " + MonthName(date.month, true) + " " + year;
      break;
    case 9: result = day + month + year; break;
  }
  destination = result.substr(0, kMaxText);
}

void ParseDate(std::string_view text, int style, Date& date) {
  if (style == 9) {
    date.day = ReadFixedField(text, 0);
    date.month = ReadFixedField(text, 2);
    date.year = ReadFixedField(text, 4);
    return;
  }
  if (style < 1 || style > 6) return;
  size_t pos = 0;
  int first = ReadDigitRun(text, &pos);
  int second = ReadDigitRun(text, &pos);
  int third = ReadDigitRun(text, &pos);
  switch (style) {
    case 1: date = Date{second, first, third}; break;  // month, day, year
    case 2: date = Date{first, second, third}; break;  // day, month, year
    case 3: date = Date{third, second, first}; break;  // year, month, day
    case 4: date = Date{second, third, first}; break;  // year, day, month
    case 5: date = Date{first, third, second}; break;  // day, year, month
    case 6: date = Date{third, first, second}; break;  // month, year, day
  }
}

void FormatTime(int hour, int minute, int second, bool zero_pad_hour, bool twenty_four_hour,
                int style, std::string& destination) {
  if (style != 1 && style != 2) return;
  std::string suffix;
  if (!twenty_four_hour) {
    if (hour >= 12) {
      suffix = " pm";
      if (hour > 12) hour -= 12;
    } else {
      suffix = " am";
      if (hour == 0) hour = 12;
    }
  }
  std::string hour_text = FieldText(hour, 2);
  std::string minute_text = FieldText(minute, 2);
  std::string second_text = FieldText(second, 2);
  if (minute < 10) minute_text = "0" + minute_text;
  if (second < 10) second_text = "0" + second_text;
  if (zero_pad_hour && hour < 10) hour_text = "0" + hour_text;
  if (style == 1) {
    destination = hour_text + ":" + minute_text + suffix;
  } else {
    destination = hour_text + ":" + minute_text + ":" + second_text + suffix;
  }
}

std::string ShortDate(const Date& date) {
  std::string text;
  FormatDate(date, true, true, "/", 2, text);
  return text;
}

std::string LongDate(const Date& date) {
  std::string text;
  FormatDate(date, false, false, "/", 8, text);
  return text;
}

Date SystemDate() {
  platform::LocalTime now = platform::Now();
  return Date{now.day, now.month, now.year};
}

TimeOfDay SystemTime() {
  platform::LocalTime now = platform::Now();
  return TimeOfDay{now.hour, now.minute, now.second};
}

std::string TodayText(bool zero_pad, bool two_digit_year, std::string_view separator, int style) {
  std::string text;
  FormatDate(SystemDate(), zero_pad, two_digit_year, separator, style, text);
  return text;
}

std::string NowText(int style) {
  TimeOfDay now = SystemTime();
  std::string text;
  FormatTime(now.hour, now.minute, now.second, true, true, style, text);
  return text;
}

bool FileDate(std::string_view name, Date& date) {
  std::string found;
  platform::FileStamp stamp;
  if (platform::FindFirst(name, true, &found, &stamp) != 0) return false;
  date = Date{stamp.day, stamp.month, stamp.year};
  return true;
}

}  // namespace korvelin
