/*
 * Checks the conversions between day numbers, broken-down fields, seconds since 1901 and text, and
 * the parser for decimal numbers. Day numbers are plain integers with 0 for an invalid date;
 * seconds are UTC, and a zone turns them into local readings by its offset and its summer time
 * rules. Most zone cases build their own TimezoneSimple and pass it in. The cases that swap the
 * shared zone or the clock put the previous one back before they end, since both are state of the
 * whole process.
 */
#include "runtime/Calendar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "runtime/Timezone.h"

namespace {

using TNK::TimeFields;
using TNK::TimezoneSimple;

// Instants below are seconds from 1901-01-01 00:00:00 UTC, worked out by hand from the
// day counts (2000-01-01 is day 36159).
constexpr std::uint32_t k20000101 = 3124137600u;
// 2024-01-15 is day 44939 of the count, so 44939 * 86400 + 10 * 3600 gives 3882765600.
constexpr std::uint32_t k20240115T10 = 3882765600u;
constexpr std::uint32_t k20240715T10 = 3898490400u;

std::string Date(std::uint32_t jdn) {
  char buffer[64];
  // The returned count must equal the length of the text, without the NUL; both helpers check this
  // on each call.
  int n = TNK::DateToText(buffer, sizeof buffer, jdn);
  EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buffer));
  return buffer;
}

std::string Time(std::uint32_t seconds, const TNK::Timezone& zone) {
  char buffer[64];
  int n = TNK::TimeToText(buffer, sizeof buffer, seconds, zone);
  EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buffer));
  return buffer;
}

// Invalid dates give 0: a day or month of 0, month 13, April 31, February 29 outside a leap year,
// or a year as large as 3000000. Years 99 and 0 are read as 1999 and 1900.
TEST(Calendar, DayNumbersFromYearMonthDay) {
  struct Case {
    std::uint32_t day, month, year, jdn;
  } cases[] = {
      {1, 1, 2000, 2451545},  {29, 2, 2000, 2451604}, {29, 2, 1900, 0},
      {1, 1, 99, 2451180},    {1, 1, 0, 2415021},     {31, 4, 2020, 0},
      {31, 12, 1900, 2415385}, {1, 1, 1901, 2415386}, {0, 5, 2000, 0},
      {1, 0, 2000, 0},        {1, 13, 2000, 0},       {29, 2, 2024, 2460370},
      {29, 2, 2023, 0},       {31, 12, 2400, 2598007}, {1, 1, 3000000, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TNK::DateFromYMD(c.day, c.month, c.year), c.jdn)
        << c.year << "-" << c.month << "-" << c.day;
  }
}

TEST(Calendar, TextAndFieldsRoundTripEveryDay) {
  EXPECT_EQ(Date(2415385), "1900-12-31");
  EXPECT_EQ(Date(2451545), "2000-01-01");
  EXPECT_EQ(Date(2451604), "2000-02-29");
  // Every day from 1600 to 2400 comes back through text and fields.
  std::uint32_t first = TNK::DateFromYMD(1, 1, 1600), last = TNK::DateFromYMD(31, 12, 2400);
  ASSERT_NE(first, 0u);
  for (std::uint32_t jdn = first; jdn <= last; ++jdn) {
    TimeFields f;
    TNK::DateToFields(jdn, f);
    ASSERT_EQ(TNK::DateFromFields(f), jdn);
    char expected[32];
    // Fields hold the year less 1900 and the month from 0, so 1600-01-01 has year -300 and month
    // 0. The expected text is built from them, which ties DateToFields and DateToText to each
    // other.
    std::snprintf(expected, sizeof expected, "%04d-%02d-%02d", f.year + 1900, f.month + 1,
                  f.dayOfMonth);
    ASSERT_EQ(Date(jdn), expected);
  }
}

TEST(Calendar, FieldsCarryWeekdayAndDayOfYear) {
  TimeFields f;
  TNK::DateToFields(TNK::DateFromYMD(1, 3, 2000), f);  // a Wednesday
  EXPECT_EQ(f.weekday, 3);
  // Days of the year count from 0: January's 31 and February's 29 come before March 1, hence 60.
  // In a common year December 31 is therefore 364.
  EXPECT_EQ(f.dayOfYear, 60);
  EXPECT_EQ(f.daylight, -1);
  EXPECT_EQ(f.hours, 0);
  TNK::DateToFields(TNK::DateFromYMD(31, 12, 2001), f);  // a Monday
  EXPECT_EQ(f.weekday, 1);
  EXPECT_EQ(f.dayOfYear, 364);
  // Day number 0 stands for no date, and the fields are marked unset instead of being left as the
  // previous call filled them.
  TNK::DateToFields(0, f);
  EXPECT_EQ(f.year, TNK::kUnsetField);
  EXPECT_EQ(f.daylight, TNK::kUnsetField);

  // DayOfWeek numbers Sunday as 7, whereas the weekday field uses 0 for Sunday; the two can't be
  // exchanged without a conversion.
  EXPECT_EQ(TNK::DayOfWeek(2451545), 6);  // Saturday
  EXPECT_EQ(TNK::DayOfWeek(TNK::DateFromYMD(2, 1, 2000)), 7);
  EXPECT_EQ(TNK::DateFromDayCount(0), 2415386u);
  EXPECT_TRUE(TNK::IsLeapYear(2000));
  EXPECT_FALSE(TNK::IsLeapYear(1900));
  EXPECT_TRUE(TNK::IsLeapYear(2024));
  EXPECT_FALSE(TNK::IsLeapYear(2023));
}

TEST(Calendar, DateTextIsCutToTheBuffer) {
  char small[5];
  std::memset(small, 'x', sizeof small);
  EXPECT_EQ(TNK::DateToText(small, sizeof small, 2451545), 4);
  EXPECT_STREQ(small, "2000");
}

TEST(Calendar, SecondsInZonesWithoutRules) {
  TimezoneSimple utc({}, 0, "UTC", "UTC");
  // Offsets are seconds to add to local time to reach UTC, so zones east of Greenwich are
  // negative: -3600 prints as +01:00, and 18000 as -05:00.
  TimezoneSimple east({}, -3600, "CET", "CEST");
  TimezoneSimple west({}, 18000, "EST", "EDT");

  // 1900-12-30 lies before the count begins and gives 0. The next check gives 0 as well, for the
  // first instant itself, so a result of 0 does not tell the two apart.
  EXPECT_EQ(TNK::DateToSeconds(2415384, 12, 0, 0, utc), 0u);
  EXPECT_EQ(TNK::DateToSeconds(2415386, 0, 0, 0, utc), 0u);
  EXPECT_EQ(TNK::DateToSeconds(2451545, 0, 0, 0, utc), k20000101);
  EXPECT_EQ(TNK::DateToSeconds(2451545, 1, 0, 0, east), k20000101);
  // 19:00 on 1999-12-31 plus five hours is midnight UTC, the same instant as the two checks above.
  EXPECT_EQ(TNK::DateToSeconds(2451544, 19, 0, 0, west), k20000101);
  // Evening of 1900-12-31 west of UTC is already 1901 in UTC.
  EXPECT_EQ(TNK::DateToSeconds(2415385, 20, 0, 0, west), 3600u);

  EXPECT_EQ(Time(3600, east), "02:00:00+01:00");
  EXPECT_EQ(Time(3600, utc), "01:00:00");
  EXPECT_EQ(Time(k20000101 + 59, west), "19:00:59-05:00");
  EXPECT_EQ(TNK::DateFromSeconds(k20000101, west), 2451544u);
  EXPECT_EQ(TNK::DateFromSeconds(k20000101, east), 2451545u);
  // East of UTC the first hours of 1901 in UTC are still 1901 locally; just after the start
  // of the count, west of UTC it is 1900-12-31.
  EXPECT_EQ(TNK::DateFromSeconds(1, west), 2415385u);

  TimeFields f;
  // Seconds value 0 is treated as no time, so the fields come back unset and not as midnight of
  // 1901-01-01.
  TNK::SecondsToLocalFields(0, f, utc);
  EXPECT_EQ(f.hours, TNK::kUnsetField);
  // 03:04:05 UTC less five hours is 22:04:05 on the day before, so the date has to step back
  // together with the hour.
  TNK::SecondsToLocalFields(k20000101 + 3 * 3600 + 4 * 60 + 5, f, west);
  EXPECT_EQ(f.dayOfMonth, 31);
  EXPECT_EQ(f.hours, 22);
  EXPECT_EQ(f.minutes, 4);
  EXPECT_EQ(f.seconds, 5);
  EXPECT_EQ(f.daylight, 0);
}

TEST(Calendar, RulesGiveTheDaysOfSummerTime) {
  TimezoneSimple zone(TNK::DaylightRules(1), 18000, "EST", "EDT");
  struct Case {
    int year;
    int startMonth, startDay, endMonth, endDay;  // months 0-11
  } cases[] = {
      {2024, 2, 10, 10, 3},  // second Sunday of March, first of November
      {2007, 2, 11, 10, 4},  {2006, 3, 2, 9, 29},  // first Sunday of April, last of October
      {1987, 3, 5, 9, 25},   {1976, 3, 25, 9, 31}, {1975, 1, 23, 9, 26},
      {1974, 0, 6, 9, 27},   {1967, 3, 2, 9, 29},  {1960, 3, 24, 9, 30},
  };
  for (const Case& c : cases) {
    TimeFields start{}, end{};
    // The year is the input: DaylightStart and DaylightEnd work out the month, day and time for
    // the year they find in the structure, so it must be set before the calls.
    start.year = end.year = c.year - 1900;
    zone.DaylightStart(start);
    zone.DaylightEnd(end);
    EXPECT_EQ(start.month, c.startMonth) << c.year;
    EXPECT_EQ(start.dayOfMonth, c.startDay) << c.year;
    EXPECT_EQ(start.hours, 2);
    EXPECT_EQ(start.minutes, 0);
    EXPECT_EQ(start.weekday, 0);
    EXPECT_EQ(end.month, c.endMonth) << c.year;
    EXPECT_EQ(end.dayOfMonth, c.endDay) << c.year;
  }
  TimezoneSimple plain({}, 0, "UTC", "");
  TimeFields none{};
  none.year = 124;
  plain.DaylightStart(none);
  EXPECT_EQ(none.month, TNK::kUnsetField);
  EXPECT_EQ(none.dayOfMonth, TNK::kUnsetField);

  TimeFields all{};
  all.year = 124;
  TimezoneSimple(TNK::DaylightRules(2), 0, "", "").DaylightStart(all);
  EXPECT_EQ(all.month, 2);
  EXPECT_EQ(all.dayOfMonth, 31);  // last Sunday of March 2024
}

TEST(Calendar, SummerTimeIsDecidedByTheInstant) {
  // U.S. Eastern: summer time 2024 from March 10 02:00 EST to November 3 02:00 EDT.
  TimezoneSimple zone(TNK::DaylightRules(1), 18000, "EST", "EDT");
  // 02:00 EST plus five hours is 07:00 UTC. The autumn change comes at 02:00 EDT, and only four
  // hours are added there, giving 06:00 UTC.
  constexpr std::uint32_t kSpring = 3887506800u;  // 2024-03-10 07:00:00 UTC
  constexpr std::uint32_t kAutumn = 3908066400u;  // 2024-11-03 06:00:00 UTC

  EXPECT_EQ(Time(kSpring - 1, zone), "01:59:59-05:00");
  EXPECT_EQ(Time(kSpring, zone), "03:00:00-04:00");
  EXPECT_EQ(Time(kAutumn - 1, zone), "01:59:59-04:00");
  EXPECT_EQ(Time(kAutumn, zone), "01:00:00-05:00");
  EXPECT_EQ(TNK::OffsetAt(kSpring - 1, zone), 18000);
  // Summer time takes an hour off the offset: 18000 - 3600 = 14400.
  EXPECT_EQ(TNK::OffsetAt(kSpring, zone), 14400);

  std::uint32_t march10 = TNK::DateFromYMD(10, 3, 2024), nov3 = TNK::DateFromYMD(3, 11, 2024);
  EXPECT_EQ(TNK::DateToSeconds(march10, 1, 59, 59, zone), kSpring - 1);
  EXPECT_EQ(TNK::DateToSeconds(march10, 2, 30, 0, zone), 0u);  // the skipped hour
  EXPECT_EQ(TNK::DateToSeconds(march10, 3, 0, 0, zone), kSpring);
  // 01:30 occurs twice on this day. The first occurrence, still in summer time, is 05:30 UTC and
  // lies 1800 seconds before the change; 02:00 occurs once, in standard time, at 07:00 UTC.
  EXPECT_EQ(TNK::DateToSeconds(nov3, 1, 30, 0, zone), kAutumn - 1800);  // summer reading
  EXPECT_EQ(TNK::DateToSeconds(nov3, 2, 0, 0, zone), kAutumn + 3600);

  TimeFields f;
  EXPECT_TRUE(TNK::LocalDaylightFields(kSpring, f, zone));
  EXPECT_EQ(f.hours, 3);
  EXPECT_EQ(f.daylight, 1);
  // The result tells whether summer time holds at that instant. On false the fields are still
  // filled, so callers get a usable reading either way.
  EXPECT_FALSE(TNK::LocalDaylightFields(kSpring - 1, f, zone));
  EXPECT_EQ(f.hours, 1);  // keeps standard time

  // Every hour of the year reads back to its instant, except the repeated autumn hour,
  // which reads as its summer occurrence.
  std::uint32_t from = TNK::DateToSeconds(TNK::DateFromYMD(1, 1, 2024), 0, 0, 0, zone);
  for (std::uint32_t s = from; s < from + 366u * 86400u; s += 1800) {
    TimeFields local;
    TNK::SecondsToLocalFields(s, local, zone);
    std::uint32_t back = TNK::DateToSeconds(TNK::DateFromFields(local), local.hours, local.minutes,
                                            local.seconds, zone);
    // At kAutumn itself the local reading is 01:00, which converts back to 05:00 UTC, 3600 seconds
    // earlier. The hour that follows shifts in the same way.
    if (s >= kAutumn && s < kAutumn + 3600)
      EXPECT_EQ(back, s - 3600);
    else
      ASSERT_EQ(back, s) << s;
  }
}

TEST(Calendar, TimeTextInBothSeasonsOfAFixedZone) {
  TimezoneSimple cet(TNK::DaylightRules(1), -3600, "CET", "CEST");
  EXPECT_EQ(Time(k20240115T10, cet), "11:00:00+01:00");
  EXPECT_EQ(Time(k20240715T10, cet), "12:00:00+02:00");
  EXPECT_EQ(TNK::DateToSeconds(TNK::DateFromYMD(15, 1, 2024), 11, 0, 0, cet), k20240115T10);
  EXPECT_EQ(TNK::DateToSeconds(TNK::DateFromYMD(15, 7, 2024), 12, 0, 0, cet), k20240715T10);

  // The shared zone is the one the two-argument form uses.
  TNK::Timezone* previous = TimezoneSimple::Replace(&cet);
  char buffer[64];
  TNK::TimeToText(buffer, sizeof buffer, k20240715T10);
  EXPECT_STREQ(buffer, "12:00:00+02:00");
  EXPECT_EQ(&TimezoneSimple::Instance(), &cet);
  TimezoneSimple::Replace(previous);
  EXPECT_NE(&TimezoneSimple::Instance(), &cet);
}

TEST(Calendar, TextsCutToEveryBufferSize) {
  // As snprintf cuts: size - 1 bytes and a NUL, the count of those returned.
  TimezoneSimple india(TNK::DaylightRules(0), -19800, "IST", "IST");
  TimezoneSimple west(TNK::DaylightRules(0), 34200, "W", "W");
  const struct {
    std::function<int(char*, std::size_t)> put;
    std::string_view text;
  } cases[] = {
      {[](char* b, std::size_t n) { return TNK::DateToText(b, n, 2451545); }, "2000-01-01"},
      {[](char* b, std::size_t n) { return TNK::DateToText(b, n, TNK::DateFromYMD(9, 9, 1909)); },
       "1909-09-09"},
      {[&](char* b, std::size_t n) { return TNK::TimeToText(b, n, k20000101 + 9, india); },
       "05:30:09+05:30"},
      {[&](char* b, std::size_t n) { return TNK::TimeToText(b, n, k20000101 + 61, west); },
       "14:31:01-09:30"},
  };
  // Sizes run from room for the NUL alone to one byte more than needed: 1 to 12 for the ten
  // characters of 2000-01-01.
  for (const auto& c : cases)
    for (std::size_t size = 1; size <= c.text.size() + 2; ++size) {
      char buffer[32];
      std::memset(buffer, 'x', sizeof buffer);
      const std::size_t kept = std::min(size - 1, c.text.size());
      EXPECT_EQ(c.put(buffer, size), static_cast<int>(kept)) << c.text << " in " << size;
      EXPECT_EQ(std::string_view(buffer, kept), c.text.substr(0, kept));
      EXPECT_EQ(buffer[kept], '\0');
      // The byte after the NUL still holds the fill value, so a write past the terminator shows
      // even where the text was cut.
      EXPECT_EQ(buffer[kept + 1], 'x');
    }
}

TEST(Calendar, TodayFollowsTheClockAndTheZone) {
  // Static, so that the lambda below can use it without a capture.
  static constexpr std::int64_t kUnix20240301T2330 = 1709335800;  // 2024-03-01 23:30 UTC
  TNK::ClockFunction previousClock = TNK::SetClock([] { return kUnix20240301T2330; });
  TimezoneSimple utc({}, 0, "UTC", "");
  TimezoneSimple east({}, -3600, "CET", "");
  TNK::Timezone* previousZone = TimezoneSimple::Replace(&utc);
  EXPECT_EQ(TNK::Today(), 2460371u);
  EXPECT_EQ(TNK::SecondsFromTimeOfDay(10, 0, 0, utc), 3886740000u);  // 2024-03-01 10:00 UTC
  TimezoneSimple::Replace(&east);
  // One hour east the clock already reads 00:30 on March 2, so the day number goes up by one
  // although the instant is unchanged.
  EXPECT_EQ(TNK::Today(), 2460372u);
  TimezoneSimple::Replace(previousZone);
  TNK::SetClock(previousClock);
}

TEST(Calendar, HostZoneComesFromTheEnvironment) {
  // The test runner sets TZ=UTC; without it the host zone is whatever the machine has.
  const char* tz = std::getenv("TZ");
  if (!tz || std::string(tz) != "UTC") GTEST_SKIP() << "TZ is not UTC";
  TimezoneSimple host = TimezoneSimple::FromHost();
  EXPECT_EQ(host.StandardOffset(), 0);
  // The daylight offset is an hour less than the standard one even though this zone has no rules,
  // so HasDaylightRules has to be asked before it means anything.
  EXPECT_EQ(host.DaylightOffset(), -3600);
  EXPECT_FALSE(host.HasDaylightRules());
  EXPECT_EQ(host.StandardName(), "UTC");
}

// The end column is the index where reading stopped. An exponent letter and its sign are consumed
// even without digits after them, so 3e ends at 2 and 5e+ at 3, while a comma stops the number.
// Too large a value gives HUGE_VAL and too small a one 0. The exponent 4294967295 would become -1
// if it wrapped in 32 bits.
TEST(ParseDouble, ReadsTheFixedSyntax) {
  struct Case {
    const char* text;
    double value;
    std::size_t end;
  } cases[] = {
      {"  -12.5e1", -125.0, 9}, {"3e", 3.0, 2},       {"-2e", -2.0, 3},
      {".", 0.0, 1},            {"abc", 0.0, 0},      {"1,5", 1.0, 1},
      {"\t+7 ", 7.0, 3},        {"1.5E+2x", 150.0, 6}, {"25e-1", 2.5, 5},
      {"-", 0.0, 1},            {"0.125", 0.125, 5},  {"12.", 12.0, 3},
      {"5e+", 5.0, 3},          {"", 0.0, 0},         {"1e400", HUGE_VAL, 5},
      {"1e-400", 0.0, 6},       {"1e4294967295", HUGE_VAL, 12},
  };
  for (const Case& c : cases) {
    const char* end = nullptr;
    double v = TNK::ParseDouble(c.text, &end);
    EXPECT_DOUBLE_EQ(v, c.value) << '"' << c.text << '"';
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.end) << '"' << c.text << '"';
  }
  EXPECT_DOUBLE_EQ(TNK::ParseDouble("42", nullptr), 42.0);
  // Without digits the result is plain 0: the minus sign that was read must not turn it into
  // negative zero.
  EXPECT_FALSE(std::signbit(TNK::ParseDouble("-x", nullptr)));
}

}  // namespace
