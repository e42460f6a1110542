// Time zones with daylight-saving rules by year.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace TNK {

// Broken-down time, field order and meaning of the C library's `struct tm`.
struct TimeFields {
  std::int32_t seconds;
  std::int32_t minutes;
  std::int32_t hours;
  std::int32_t dayOfMonth;  // 1-31
  std::int32_t month;       // 0-11
  std::int32_t year;        // year - 1900
  std::int32_t weekday;     // 0 = Sunday
  std::int32_t dayOfYear;   // 0-365
  std::int32_t daylight;    // 1 summer time, 0 standard, -1 unknown
};

// Value of a field that holds nothing.
constexpr std::int32_t kUnsetField = INT32_MIN;

void ClearFields(TimeFields& fields);  // every field unset

// Week 0-3: first to fourth such weekday of the month; 4: the last one.
struct DaylightRule {
  std::int16_t startYear;
  std::uint8_t observes;
  std::uint8_t startMonth;  // 0-11
  std::uint8_t startWeek;
  std::uint8_t startWeekday;  // 0 = Sunday
  std::uint16_t startMinutes;  // after midnight, local standard time
  std::uint8_t endMonth;
  std::uint8_t endWeek;
  std::uint8_t endWeekday;
  std::uint16_t endMinutes;  // after midnight, local summer time
};

// Built-in rule lists, newest start year first: 0 none, 1 the U.S. history, 2 one rule for
// all years. Other indices give the empty list.
std::span<const DaylightRule> DaylightRules(int index);

// First rule whose start year is not later than `year` (full year), or null.
const DaylightRule* RuleForYear(std::span<const DaylightRule> rules, int year);

// Day of month for a rule's week and weekday; `fields` holds day 1 of the month with its weekday.
std::int32_t DayOfMonthForRule(int week, int weekday, const TimeFields& fields);

class Timezone {
 public:
  virtual ~Timezone() = default;
  // Seconds west of UTC: local time = UTC - offset.
  virtual std::int32_t StandardOffset() const = 0;
  virtual std::int32_t DaylightOffset() const = 0;
  virtual bool HasDaylightRules() const = 0;
  virtual std::string StandardName() const = 0;
  virtual std::string DaylightName() const = 0;
  // Whether the local wall time in `fields` lies inside the summer time of its year.
  virtual bool IsDaylight(const TimeFields& fields) const = 0;
  // Replace `fields` by the start (end) of summer time in the year of `fields`; all fields
  // unset when the year has none.
  virtual void DaylightStart(TimeFields& fields) const = 0;
  virtual void DaylightEnd(TimeFields& fields) const = 0;
};

class TimezoneSimple : public Timezone {
 public:
  // `rules` must outlive the zone (the built-in lists live for the whole process).
  // The daylight offset is always one hour less than the standard one.
  TimezoneSimple(std::span<const DaylightRule> rules, std::int32_t standardOffset,
                 std::string standardName, std::string daylightName);

  // The zone of the C library's settings (TZ). When it knows summer time, whether a wall
  // time or an instant lies in it, and when it starts and ends, come from the C library's
  // zone data (localtime_r), not from a rule list; offsets and names are the settings'.
  static TimezoneSimple FromHost();

  // The shared local zone, built from the host on first use and never rebuilt.
  static Timezone& Instance();
  // Makes `zone` the shared zone (tests); null returns to the host zone. The caller keeps
  // ownership and must keep the zone alive while it is installed. Returns the previous one.
  static Timezone* Replace(Timezone* zone);

  std::int32_t StandardOffset() const override { return standardOffset_; }
  std::int32_t DaylightOffset() const override { return daylightOffset_; }
  bool HasDaylightRules() const override { return hasRules_; }
  std::string StandardName() const override { return standardName_; }
  std::string DaylightName() const override { return daylightName_; }
  bool IsDaylight(const TimeFields& fields) const override;
  void DaylightStart(TimeFields& fields) const override;
  void DaylightEnd(TimeFields& fields) const override;

 private:
  const DaylightRule* ObservingRule(const TimeFields& fields) const;
  void HostSwitch(bool toSummer, TimeFields& fields) const;

  std::span<const DaylightRule> rules_;
  bool hasRules_;
  bool host_ = false;  // summer time as the C library's zone data has it
  std::int32_t standardOffset_;
  std::string standardName_;
  std::int32_t daylightOffset_;
  std::string daylightName_;
};

}  // namespace TNK
