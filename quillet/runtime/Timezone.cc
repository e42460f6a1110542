#include "runtime/Timezone.h"

#include <atomic>
#include <ctime>

#include "runtime/Calendar.h"

namespace TNK {

namespace {

constexpr std::uint8_t kSunday = 0;
constexpr std::uint8_t kLast = 4;
constexpr std::uint16_t kTwoAm = 120;

// Month numbers 0-11.
constexpr DaylightRule kUnitedStates[] = {
    {2007, 1, 2, 1, kSunday, kTwoAm, 10, 0, kSunday, kTwoAm},
    {1987, 1, 3, 0, kSunday, kTwoAm, 9, kLast, kSunday, kTwoAm},
    {1976, 1, 3, kLast, kSunday, kTwoAm, 9, kLast, kSunday, kTwoAm},
    {1975, 1, 1, kLast, kSunday, kTwoAm, 9, kLast, kSunday, kTwoAm},
    {1974, 1, 0, 0, kSunday, kTwoAm, 9, kLast, kSunday, kTwoAm},
    {1967, 1, 3, 0, kSunday, kTwoAm, 9, kLast, kSunday, kTwoAm},
    {0, 1, 3, kLast, kSunday, kTwoAm, 9, kLast, kSunday, kTwoAm},
};

constexpr DaylightRule kAllYears[] = {
    {0, 1, 2, kLast, kSunday, kTwoAm, 8, kLast, kSunday, kTwoAm},
};

int MonthLength(int month0, int fullYear) {
  static constexpr int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month0 == 1 && IsLeapYear(static_cast<std::uint32_t>(fullYear))) return 29;
  return kDays[month0];
}

// Fills `fields` with a rule's moment in the year of `fields`.
void RuleMoment(int month, int week, int weekday, int minutes, TimeFields& fields) {
  fields.month = month;
  fields.dayOfMonth = 1;
  std::uint32_t first = DateFromYMD(1, static_cast<std::uint32_t>(month + 1),
                                    static_cast<std::uint32_t>(fields.year + 1900));
  fields.weekday = static_cast<std::int32_t>((first % 7 + 1) % 7);
  fields.dayOfMonth = DayOfMonthForRule(week, weekday, fields);
  fields.weekday = weekday;
  fields.hours = minutes / 60;
  fields.minutes = minutes % 60;
  fields.seconds = 0;
  fields.daylight = -1;
}

// Seconds of a wall time counted from the start of its year's JDN epoch; comparable
// within a year.
std::int64_t WallSeconds(const TimeFields& f) {
  std::uint32_t jdn = DateFromYMD(static_cast<std::uint32_t>(f.dayOfMonth),
                                  static_cast<std::uint32_t>(f.month + 1),
                                  static_cast<std::uint32_t>(f.year + 1900));
  return static_cast<std::int64_t>(jdn) * 86400 + f.hours * 3600 + f.minutes * 60 + f.seconds;
}

std::atomic<Timezone*> replacement{nullptr};

constexpr std::int64_t kDay = 86400;

// The instant of a wall time read at a fixed offset (seconds west of UTC).
std::int64_t InstantAt(const TimeFields& f, std::int32_t offset) {
  return (WallSeconds(f) - static_cast<std::int64_t>(kJdn19010101) * kDay) + offset;
}

// Whether the C library's zone has summer time at an instant.
bool HostSummerAt(std::int64_t seconds1901) {
  const std::time_t t = static_cast<std::time_t>(seconds1901 - kUnixEpochSeconds);
  std::tm local{};
  return localtime_r(&t, &local) != nullptr && local.tm_isdst > 0;
}

}  // namespace

void ClearFields(TimeFields& fields) {
  fields = {kUnsetField, kUnsetField, kUnsetField, kUnsetField, kUnsetField,
            kUnsetField, kUnsetField, kUnsetField, kUnsetField};
}

std::span<const DaylightRule> DaylightRules(int index) {
  switch (index) {
    case 1:
      return kUnitedStates;
    case 2:
      return kAllYears;
    default:
      return {};
  }
}

const DaylightRule* RuleForYear(std::span<const DaylightRule> rules, int year) {
  for (const DaylightRule& rule : rules) {
    if (rule.startYear <= static_cast<std::int16_t>(year)) return &rule;
  }
  return nullptr;
}

std::int32_t DayOfMonthForRule(int week, int weekday, const TimeFields& fields) {
  int w1 = fields.weekday;
  if (week < 0) return weekday;
  if (week <= 3) return 7 * week + (weekday + 1 - w1 + 6) % 7 + 1;
  int n = MonthLength(fields.month, fields.year + 1900);
  return n - (w1 + n - 1 - weekday + 7) % 7;
}

TimezoneSimple::TimezoneSimple(std::span<const DaylightRule> rules, std::int32_t standardOffset,
                               std::string standardName, std::string daylightName)
    : rules_(rules),
      hasRules_(!rules.empty()),
      standardOffset_(standardOffset),
      standardName_(std::move(standardName)),
      daylightOffset_(standardOffset - 3600),
      daylightName_(std::move(daylightName)) {}

TimezoneSimple TimezoneSimple::FromHost() {
  // tzset reads TZ; its globals give the offsets and names, its zone data the seasons.
  tzset();
  TimezoneSimple zone({}, static_cast<std::int32_t>(timezone), tzname[0] ? tzname[0] : "",
                      tzname[1] ? tzname[1] : "");
  zone.hasRules_ = daylight != 0;
  zone.host_ = true;
  return zone;
}

Timezone& TimezoneSimple::Instance() {
  if (Timezone* zone = replacement.load(std::memory_order_acquire)) return *zone;
  static TimezoneSimple* host = new TimezoneSimple(FromHost());  // lives for the process
  return *host;
}

Timezone* TimezoneSimple::Replace(Timezone* zone) {
  return replacement.exchange(zone, std::memory_order_acq_rel);
}

const DaylightRule* TimezoneSimple::ObservingRule(const TimeFields& fields) const {
  if (!hasRules_ || host_ || fields.year == kUnsetField) return nullptr;
  const DaylightRule* rule = RuleForYear(rules_, fields.year + 1900);
  return rule && rule->observes ? rule : nullptr;
}

// Decided from the date and time in the fields, not from the clock, so that converting an
// instant gives the same text whatever day it runs.
bool TimezoneSimple::IsDaylight(const TimeFields& fields) const {
  if (host_) {
    if (!hasRules_ || fields.year == kUnsetField || fields.month == kUnsetField ||
        fields.dayOfMonth == kUnsetField)
      return false;
    // Inside summer time from its start read in standard time to its end read in summer
    // time, as for a rule: so the wall time is summer time when either reading is.
    return HostSummerAt(InstantAt(fields, standardOffset_)) ||
           HostSummerAt(InstantAt(fields, daylightOffset_));
  }
  if (!ObservingRule(fields) || fields.month == kUnsetField || fields.dayOfMonth == kUnsetField)
    return false;
  TimeFields start = fields, end = fields;
  DaylightStart(start);
  DaylightEnd(end);
  std::int64_t now = WallSeconds(fields), from = WallSeconds(start), to = WallSeconds(end);
  if (from <= to) return from <= now && now < to;
  return now >= from || now < to;  // a rule that spans the turn of the year
}

// The first change into (or out of) summer time in the year of `fields`, as the wall time
// it happens at (start in standard time, end in summer time); all fields unset without one.
void TimezoneSimple::HostSwitch(bool toSummer, TimeFields& fields) const {
  if (!hasRules_ || fields.year == kUnsetField) return ClearFields(fields);
  const std::int32_t year = fields.year;
  const std::uint32_t first = DateFromYMD(1, 1, static_cast<std::uint32_t>(year + 1900));
  const std::uint32_t next = DateFromYMD(1, 1, static_cast<std::uint32_t>(year + 1901));
  if (first == 0 || next == 0) return ClearFields(fields);
  // Day by day through the year, then to the second within the day of the change.
  const std::int64_t from = (static_cast<std::int64_t>(first) - kJdn19010101) * kDay;
  const std::int64_t to = (static_cast<std::int64_t>(next) - kJdn19010101) * kDay;
  const std::int32_t offset = toSummer ? standardOffset_ : daylightOffset_;
  bool before = HostSummerAt(from + offset);
  for (std::int64_t day = from + offset; day < to + offset; day += kDay) {
    const bool after = HostSummerAt(day + kDay);
    if (after != before && after == toSummer) {
      // The change lies after low and at or before high.
      std::int64_t low = day, high = day + kDay;
      while (high - low > 1) {
        const std::int64_t mid = low + (high - low) / 2;
        (HostSummerAt(mid) == toSummer ? high : low) = mid;
      }
      FieldsAtOffset(high, offset, -1, fields);
      if (fields.year == year) return;
    }
    before = after;
  }
  ClearFields(fields);
}

void TimezoneSimple::DaylightStart(TimeFields& fields) const {
  if (host_) return HostSwitch(true, fields);
  const DaylightRule* rule = ObservingRule(fields);
  if (!rule) return ClearFields(fields);
  RuleMoment(rule->startMonth, rule->startWeek, rule->startWeekday, rule->startMinutes, fields);
}

void TimezoneSimple::DaylightEnd(TimeFields& fields) const {
  if (host_) return HostSwitch(false, fields);
  const DaylightRule* rule = ObservingRule(fields);
  if (!rule) return ClearFields(fields);
  RuleMoment(rule->endMonth, rule->endWeek, rule->endWeekday, rule->endMinutes, fields);
}

}  // namespace TNK
