/*
 * Converts between Julian day numbers, second counts from 1901, broken-down local fields and text,
 * and parses decimal numbers. Local times come from FieldsAtOffset, which shifts a count by a zone
 * offset and splits it; DaylightFieldsAt decides whether the daylight offset applies. Offsets are
 * subtracted to get local time and added to get back, so a positive one lies west of UTC.
 * DateFromYMD and DateToSeconds return 0 for input they reject. The current time comes from a
 * clock function that can be swapped while other threads read it.
 */
#include "runtime/Calendar.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <utility>

namespace TNK {

namespace {

constexpr std::int64_t kSecondsPerDay = 86400;

struct YMD {
  std::uint32_t year, month, day;  // month 1-12
};

// Unsigned 32-bit arithmetic on purpose: DateFromYMD detects its own overflow by
// converting back the same way.
YMD YMDFromJdn(std::uint32_t jdn) {
  // The year is taken to start on 1 March, so the leap day comes last and one formula covers the
  // month lengths. Day 2451545 gives c 19, d 145860, e 99, g 307, t 1532 and m 10: January, which
  // like February belongs to the next calendar year, hence 2000-01-01.
  std::uint32_t c = (4 * jdn - 6884477) / 146097;
  std::uint32_t d = (4 * jdn - 146097 * c - 6884477) & ~3u;
  std::uint32_t e = (d | 3u) / 1461;
  std::uint32_t g = (d - 1461 * e + 7) / 4;
  std::uint32_t t = 5 * g - 3;
  std::uint32_t m = t / 153;
  YMD r;
  r.month = m < 10 ? m + 3 : m - 9;
  r.day = (t % 153 + 5) / 5;
  r.year = 100 * c + e + (m >= 10 ? 1 : 0);
  return r;
}

std::uint32_t MonthLength(std::uint32_t month, std::uint32_t year) {
  static constexpr std::uint32_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

bool DaylightFieldsAt(std::int64_t seconds1901, TimeFields& fields, const Timezone& zone) {
  FieldsAtOffset(seconds1901, zone.StandardOffset(), 0, fields);
  if (!zone.IsDaylight(fields)) return false;
  TimeFields summer;
  FieldsAtOffset(seconds1901, zone.DaylightOffset(), 1, summer);
  // Daylight time needs both readings to be in season; near a change only one may be, and standard
  // time then wins. On either false return `fields` holds the standard reading.
  if (!zone.IsDaylight(summer)) return false;
  fields = summer;
  return true;
}

void LocalFieldsAt(std::int64_t seconds1901, TimeFields& fields, const Timezone& zone) {
  FieldsAtOffset(seconds1901, zone.StandardOffset(), 0, fields);
  if (zone.HasDaylightRules()) {
    TimeFields summer;
    if (DaylightFieldsAt(seconds1901, summer, zone)) fields = summer;
  }
}

std::int64_t SystemClock() { return static_cast<std::int64_t>(std::time(nullptr)); }

std::atomic<ClockFunction> currentClock{&SystemClock};

// Turns an snprintf-style length into the characters really stored: 10 for a size of 8 becomes 7,
// and size 0 or a negative length gives 0.
int Written(int n, std::size_t size) {
  if (n < 0) return 0;
  return static_cast<std::size_t>(n) < size ? n : static_cast<int>(size > 0 ? size - 1 : 0);
}

// Dates and times are written for every value of their kind in a document: their fields
// are put as "%02d" puts them, without a call to the formatter each.
char* Put02(char* out, int v) {
  unsigned u = static_cast<unsigned>(v);
  if (v < 0) {
    *out++ = '-';  // the width counts the sign: no zero after it
    u = 0u - u;
  } else if (u < 10) {
    *out++ = '0';
  }
  char digits[10];
  int k = 0;
  do {
    digits[k++] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  while (k > 0) *out++ = digits[--k];
  return out;
}

// Fields of "%02d" each, after the first one a separator each: as snprintf puts them.
int PutFields(char* buffer, std::size_t size, std::initializer_list<std::pair<char, int>> fields) {
  // Enough for the longest caller, five fields: at most 11 characters each and four separators, 59
  // in all. More fields need a larger array.
  char text[64];
  char* end = text;
  for (const auto& [separator, value] : fields) {
    if (separator != 0) *end++ = separator;
    end = Put02(end, value);
  }
  const auto n = static_cast<std::size_t>(end - text);
  if (size > 0) {
    const std::size_t kept = n < size ? n : size - 1;
    std::memcpy(buffer, text, kept);
    buffer[kept] = 0;
  }
  return Written(static_cast<int>(n), size);
}

}  // namespace

void FieldsAtOffset(std::int64_t seconds1901, std::int32_t offset, std::int32_t daylightFlag,
                    TimeFields& fields) {
  std::int64_t local = seconds1901 - offset;
  std::int64_t days = local / kSecondsPerDay;
  std::int64_t rest = local % kSecondsPerDay;
  // Division truncates toward zero, so a time before the base day is moved back a day: local -3600
  // becomes day -1 with rest 82800, which is 23:00.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  // Must come before the time fields are set, since it zeroes them and sets daylight to -1.
  DateToFields(static_cast<std::uint32_t>(days + kJdn19010101), fields);
  fields.hours = static_cast<std::int32_t>(rest / 3600);
  fields.minutes = static_cast<std::int32_t>(rest % 3600 / 60);
  fields.seconds = static_cast<std::int32_t>(rest % 60);
  fields.daylight = daylightFlag;
}

bool IsLeapYear(std::uint32_t year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

std::uint32_t DateFromYMD(std::uint32_t day, std::uint32_t month, std::uint32_t year) {
  if (year < 100) year += 1900;
  if (day == 0 || month < 1 || month > 12 || day > MonthLength(month, year)) return 0;
  std::uint32_t y = month <= 2 ? year - 1 : year;
  std::uint32_t c = y / 100, r = y % 100;
  // January and February count as months 13 and 14 of the year before, which 1379 folds into the
  // same formula: 2000-01-01 has c 19, r 99 and f 730426, giving day 2451545.
  std::uint32_t k = month <= 2 ? 1379u : static_cast<std::uint32_t>(-457);
  std::uint32_t f = (c * 146097) / 4 + (r * 1461) / 4 + day + (153 * month + k) / 5;
  if (YMDFromJdn(f + 1721119).year != year) return 0;
  return f + 1721119;
}

std::uint32_t DateFromFields(const TimeFields& fields) {
  return DateFromYMD(static_cast<std::uint32_t>(fields.dayOfMonth),
                     static_cast<std::uint32_t>(fields.month + 1),
                     static_cast<std::uint32_t>(fields.year + 1900));
}

std::uint32_t DateFromDayCount(std::uint32_t days) { return days + kJdn19010101; }

// Monday is 1 and Sunday 7, while DateToFields numbers Sunday 0. Day 2451545, a Saturday, gives 6.
int DayOfWeek(std::uint32_t jdn) { return static_cast<int>(jdn % 7 + 1); }

std::uint32_t Today() {
  TimeFields fields;
  LocalFieldsAt(Now() + kUnixEpochSeconds, fields, TimezoneSimple::Instance());
  return DateFromFields(fields);
}

void DateToFields(std::uint32_t jdn, TimeFields& fields) {
  if (jdn == 0) return ClearFields(fields);
  YMD d = YMDFromJdn(jdn);
  fields.year = static_cast<std::int32_t>(d.year) - 1900;
  fields.month = static_cast<std::int32_t>(d.month) - 1;
  fields.dayOfMonth = static_cast<std::int32_t>(d.day);
  fields.weekday = static_cast<std::int32_t>((jdn % 7 + 1) % 7);
  std::uint32_t before = 0;
  for (std::uint32_t m = 1; m < d.month; ++m) before += MonthLength(m, d.year);
  fields.dayOfYear = static_cast<std::int32_t>(d.day - 1 + before);
  fields.hours = fields.minutes = fields.seconds = 0;
  fields.daylight = -1;
}

int DateToText(char* buffer, std::size_t size, std::uint32_t jdn) {
  YMD d = YMDFromJdn(jdn);
  return PutFields(buffer, size,
                   {{0, static_cast<int>(d.year)},
                    {'-', static_cast<int>(d.month)},
                    {'-', static_cast<int>(d.day)}});
}

std::uint32_t DateToSeconds(std::uint32_t jdn, std::uint32_t hour, std::uint32_t minute,
                            std::uint32_t second, const Timezone& zone) {
  if (jdn < kJdn19001231) return 0;
  std::uint32_t t = 3600 * hour + 60 * minute + second;
  // Wraps for a day before the base; adding the time and a west offset can carry the sum back to a
  // valid count.
  std::uint32_t base = (jdn - kJdn19010101) * 86400u;
  if (zone.HasDaylightRules()) {
    TimeFields fields;
    DateToFields(jdn, fields);
    fields.hours = static_cast<std::int32_t>(hour);
    fields.minutes = static_cast<std::int32_t>(minute);
    fields.seconds = static_cast<std::int32_t>(second);
    if (zone.IsDaylight(fields)) {
      std::uint32_t r = base + t + static_cast<std::uint32_t>(zone.DaylightOffset());
      TimeFields check;
      // Reads the result back, because a clock time skipped when daylight time starts names no
      // instant. With offsets 18000 and 14400 and a change at 02:00, 02:30 gives an instant that
      // standard time calls 01:30, before the season, so the result is 0.
      return LocalDaylightFields(r, check, zone) ? r : 0;
    }
  }
  return base + t + static_cast<std::uint32_t>(zone.StandardOffset());
}

void SecondsToLocalFields(std::uint32_t seconds, TimeFields& fields, const Timezone& zone) {
  // Zero is no time here; TimeToText skips this test and writes 0 as a real instant.
  if (seconds == 0) return ClearFields(fields);
  LocalFieldsAt(seconds, fields, zone);
}

bool LocalDaylightFields(std::uint32_t seconds, TimeFields& fields, const Timezone& zone) {
  return DaylightFieldsAt(seconds, fields, zone);
}

std::uint32_t DateFromSeconds(std::uint32_t seconds, const Timezone& zone) {
  TimeFields fields;
  SecondsToLocalFields(seconds, fields, zone);
  return DateFromFields(fields);
}

std::uint32_t SecondsFromTimeOfDay(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                                   const Timezone& zone) {
  return DateToSeconds(Today(), hour, minute, second, zone);
}

std::int32_t OffsetAt(std::uint32_t seconds, const Timezone& zone) {
  TimeFields fields;
  if (zone.HasDaylightRules() && DaylightFieldsAt(seconds, fields, zone))
    return zone.DaylightOffset();
  return zone.StandardOffset();
}

int TimeToText(char* buffer, std::size_t size, std::uint32_t seconds) {
  return TimeToText(buffer, size, seconds, TimezoneSimple::Instance());
}

int TimeToText(char* buffer, std::size_t size, std::uint32_t seconds, const Timezone& zone) {
  TimeFields fields;
  LocalFieldsAt(seconds, fields, zone);
  // The suffix names the offset used for the hours above, so the text reads back to the
  // same instant in either season.
  std::int32_t o = fields.daylight == 1 ? zone.DaylightOffset() : zone.StandardOffset();
  // Equal to fields.seconds as long as the offset is a whole number of minutes.
  const int s = static_cast<int>(seconds % 60);
  if (o == 0) return PutFields(buffer, size, {{0, fields.hours}, {':', fields.minutes}, {':', s}});
  // Widened first so that the lowest value can be negated. An offset of -19800 writes +05:30,
  // 18000 writes -05:00.
  std::int64_t a = o < 0 ? -static_cast<std::int64_t>(o) : o;
  return PutFields(buffer, size,
                   {{0, fields.hours},
                    {':', fields.minutes},
                    {':', s},
                    {o > 0 ? '-' : '+', static_cast<int>(a / 3600)},
                    {':', static_cast<int>(a % 3600 / 60)}});
}

double ParseDouble(const char* text, const char** end) {
  const char* p = text;
  while (*p == ' ' || *p == '\t') ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  double v = 0.0;
  bool digits = false;
  for (; *p >= '0' && *p <= '9'; ++p, digits = true) v = 10.0 * v + (*p - '0');
  if (*p == '.') {
    ++p;
    double w = 0.1;
    for (; *p >= '0' && *p <= '9'; ++p, digits = true) {
      v = v + (*p - '0') * w;
      w *= 0.1;
    }
  }
  // Without digits the end still lies past blanks, a sign and a point, not back at the start of
  // the text.
  if (!digits) {
    if (end) *end = p;
    return 0.0;
  }
  if (*p == 'E' || *p == 'e') {
    const char* q = p + 1;
    bool negativeExponent = false;
    if (*q == '+' || *q == '-') negativeExponent = *q++ == '-';
    // An exponent mark without digits is still consumed: `5ex` gives 5 with the end at `x`.
    if (*q < '0' || *q > '9') {
      if (end) *end = q;
      return negative ? -v : v;
    }
    std::uint32_t n = 0;  // wraps like a plain 32-bit counter; the loop stays finite
    for (; *q >= '0' && *q <= '9'; ++q) n = 10 * n + static_cast<std::uint32_t>(*q - '0');
    double factor = negativeExponent ? 0.1 : 10.0;
    for (std::uint32_t i = 0; i < n; ++i) {
      double next = v * factor;
      if (next == v) break;  // reached 0 or infinity: further rounds change nothing
      v = next;
    }
    p = q;
  }
  if (end) *end = p;
  return negative ? -v : v;
}

ClockFunction SetClock(ClockFunction c) {
  // Null puts the system clock back. The previous function is returned for a later restore;
  // release here and acquire in Now let readers see what was set up before the switch.
  return currentClock.exchange(c ? c : &SystemClock, std::memory_order_acq_rel);
}

std::int64_t Now() { return currentClock.load(std::memory_order_acquire)(); }

}  // namespace TNK
