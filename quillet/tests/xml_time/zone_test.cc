// Date, Time and DateTime texts in a zone with summer time: what the writer gives in
// either season reads back to the same instant, and an explicit zone names its instant.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "runtime/Calendar.h"
#include "xml/TN_XMLOutput.h"
#include "xml/TN_XMLPrimitiveDatatypes.h"

namespace {

// Central Europe: standard one hour east of UTC, summer time from the last Sunday of March
// 02:00 to the last Sunday of October 03:00 (local summer time).
constexpr TNK::DaylightRule kCentralEurope[] = {{0, 1, 2, 4, 0, 120, 9, 4, 0, 180}};

// Seconds from 1901-01-01 00:00 UTC: 2024-01-01 is day 44925 (123 years, 30 of them leap).
constexpr uint32_t kDay = 86400;
constexpr uint32_t kHour = 3600;
constexpr uint32_t kJan15 = (44925u + 14u) * kDay;
constexpr uint32_t kMar31 = (44925u + 90u) * kDay;   // summer time starts at 01:00 UTC
constexpr uint32_t kJun30 = (44925u + 181u) * kDay;
constexpr uint32_t kJul1 = (44925u + 182u) * kDay;
constexpr uint32_t kOct27 = (44925u + 300u) * kDay;  // summer time ends at 01:00 UTC
constexpr uint32_t kJdnJul1 = 2415386u + 44925u + 182u;

// Clocks (seconds since 1970) at noon UTC of the days above; 1901 to 1970 is 2177452800 s.
constexpr int64_t kUnixOffset = 2177452800;
int64_t ClockJan15() { return kJan15 + 12 * kHour - kUnixOffset; }
int64_t ClockMar31() { return kMar31 + 12 * kHour - kUnixOffset; }
int64_t ClockJul1() { return kJul1 + 12 * kHour - kUnixOffset; }
int64_t ClockOct27() { return kOct27 + 12 * kHour - kUnixOffset; }

// Collects what a value writes; values write numbers and words only.
class TextRecorder : public TN_XMLTextOutput {
 public:
  std::string out;
  void WriteStartTag(const TN_XMLBasedObject&) override {}
  void WriteAttribute(const TN_XMLQName&, const XMLPD_Base&) override {}
  void EndStartTag(const TN_XMLBasedObject&, uint32_t) override {}
  void WriteEndTag(const TN_XMLBasedObject&, uint32_t) override {}
  void WriteText(std::u16string_view) override {}
  void WriteCDATA(std::u16string_view) override {}
  void WriteRaw(std::string_view s) override { out += s; }
  void WriteEscaped(std::string_view s) override { out += s; }
  void WriteEscaped(std::u16string_view) override {}
  void WriteDouble(double, bool) override {}
  void WriteBinaryValue(const uint8_t*, size_t) override {}
};

std::string Xml(const XMLPD_Base& v) {
  TextRecorder r;
  v.WriteXML(r);
  return r.out;
}

std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

uint32_t ReadDateTime(const std::string& text) {
  XMLPD_DateTime v;
  v = Wide(text).c_str();
  return static_cast<uint32_t>(v.value);
}

uint32_t ReadTime(const std::string& text) {
  XMLPD_Time v;
  v = Wide(text).c_str();
  return static_cast<uint32_t>(v.value);
}

class Zones : public ::testing::Test {
 protected:
  void SetUp() override {
    previousClock_ = TNK::SetClock(&ClockJan15);
    previousZone_ = TNK::TimezoneSimple::Replace(&europe_);
  }
  void TearDown() override {
    TNK::TimezoneSimple::Replace(previousZone_);
    TNK::SetClock(previousClock_);
  }
  void Use(TNK::Timezone& zone) { TNK::TimezoneSimple::Replace(&zone); }

  TNK::TimezoneSimple europe_{kCentralEurope, -3600, "CET", "CEST"};
  TNK::TimezoneSimple utc_{{}, 0, "UTC", ""};
  TNK::ClockFunction previousClock_ = nullptr;
  TNK::Timezone* previousZone_ = nullptr;
};

TEST_F(Zones, DateTimeWithAZoneIsThatZonesInstantWhateverTheLocalZone) {
  const struct {
    const char* text;
    uint32_t instant;
  } cases[] = {
      {"2024-01-15T11:00:00+01:00", kJan15 + 10 * kHour},
      {"2024-01-15T12:00:00+02:00", kJan15 + 10 * kHour},
      {"2024-01-15T05:00:00-05:00", kJan15 + 10 * kHour},
      {"2024-07-01T10:00:00+02:00", kJul1 + 8 * kHour},
      {"2024-07-01T09:00:00+01:00", kJul1 + 8 * kHour},
      {"2024-07-01T08:00:00+00:00", kJul1 + 8 * kHour},
      {"2024-07-01T08:00:00", kJul1 + 8 * kHour},  // no zone: UTC
      {"2024-07-01T00:30:00+02:00", kJun30 + 22 * kHour + 1800},
      // The hour that local clocks skip still names an instant when the zone is given.
      {"2024-03-31T02:30:00+01:00", kMar31 + kHour + 1800},
      // Both occurrences of the repeated autumn hour.
      {"2024-10-27T02:30:00+02:00", kOct27 + 1800},
      {"2024-10-27T02:30:00+01:00", kOct27 + kHour + 1800},
      // West of UTC, the last local day before the epoch is still in range.
      {"1900-12-31T23:30:00-02:00", kHour + 1800},
      {"2024-02-30T10:00:00+01:00", 0},
  };
  for (TNK::TimezoneSimple* zone : {&europe_, &utc_}) {
    Use(*zone);
    for (const auto& c : cases)
      EXPECT_EQ(ReadDateTime(c.text), c.instant) << c.text << " in " << zone->StandardName();
  }
}

TEST_F(Zones, DateTimeWriterNamesTheOffsetInEffect) {
  const struct {
    uint32_t instant;
    const char* europe;
    const char* utc;
  } cases[] = {
      {kJan15 + 10 * kHour, "2024-01-15T11:00:00+01:00", "2024-01-15T10:00:00"},
      {kJul1 + 8 * kHour, "2024-07-01T10:00:00+02:00", "2024-07-01T08:00:00"},
      {kJun30 + 22 * kHour + 1800, "2024-07-01T00:30:00+02:00", "2024-06-30T22:30:00"},
      {kMar31 + kHour - 1, "2024-03-31T01:59:59+01:00", "2024-03-31T00:59:59"},
      {kMar31 + kHour, "2024-03-31T03:00:00+02:00", "2024-03-31T01:00:00"},
      {kOct27 + 1800, "2024-10-27T02:30:00+02:00", "2024-10-27T00:30:00"},
      {kOct27 + kHour + 1800, "2024-10-27T02:30:00+01:00", "2024-10-27T01:30:00"},
  };
  for (const auto& c : cases) {
    const XMLPD_DateTime v(static_cast<int32_t>(c.instant));
    Use(europe_);
    EXPECT_EQ(Xml(v), c.europe);
    Use(utc_);
    EXPECT_EQ(Xml(v), c.utc);
  }
}

TEST_F(Zones, DateTimeTextReadsBackToItsInstantAllYear) {
  for (TNK::TimezoneSimple* zone : {&europe_, &utc_}) {
    Use(*zone);
    for (uint32_t s = kJan15 - 14 * kDay; s < kJan15 + 352 * kDay; s += 1800) {
      const std::string text = Xml(XMLPD_DateTime(static_cast<int32_t>(s)));
      ASSERT_EQ(ReadDateTime(text), s) << text << " in " << zone->StandardName();
    }
  }
}

TEST_F(Zones, TimeIsPlacedOnTodayAndAZoneNamesItsInstant) {
  const struct {
    TNK::ClockFunction clock;
    const char* text;
    uint32_t instant;
  } cases[] = {
      {&ClockJan15, "11:00:00", kJan15 + 10 * kHour},  // local standard time
      {&ClockJan15, "11:00:00+01:00", kJan15 + 10 * kHour},
      {&ClockJan15, "12:00:00+02:00", kJan15 + 10 * kHour},
      {&ClockJul1, "10:00:00", kJul1 + 8 * kHour},  // local summer time
      {&ClockJul1, "10:00:00+02:00", kJul1 + 8 * kHour},
      {&ClockJul1, "09:00:00+01:00", kJul1 + 8 * kHour},
      {&ClockJul1, "08:00:00+00:00", kJul1 + 8 * kHour},
      {&ClockMar31, "02:30:00+01:00", kMar31 + kHour + 1800},
      {&ClockOct27, "02:30:00+02:00", kOct27 + 1800},
      {&ClockOct27, "02:30:00+01:00", kOct27 + kHour + 1800},
  };
  for (const auto& c : cases) {
    TNK::SetClock(c.clock);
    EXPECT_EQ(ReadTime(c.text), c.instant) << c.text;
  }

  Use(utc_);
  TNK::SetClock(&ClockJul1);
  EXPECT_EQ(ReadTime("08:00:00"), kJul1 + 8 * kHour);
  EXPECT_EQ(ReadTime("10:00:00+02:00"), kJul1 + 8 * kHour);
  EXPECT_EQ(Xml(XMLPD_Time(static_cast<int32_t>(kJul1 + 8 * kHour))), "08:00:00");
}

TEST_F(Zones, TimeWriterNamesTheOffsetInEffect) {
  const struct {
    uint32_t instant;
    const char* text;
  } cases[] = {
      {kJan15 + 10 * kHour, "11:00:00+01:00"},
      {kJul1 + 8 * kHour, "10:00:00+02:00"},
      {kOct27 + 1800, "02:30:00+02:00"},
      {kOct27 + kHour + 1800, "02:30:00+01:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(Xml(XMLPD_Time(static_cast<int32_t>(c.instant))), c.text);
}

// A time of day written on a given day reads back to its instant on that day, in both
// seasons and on both switch days.
TEST_F(Zones, TimeTextReadsBackOnItsOwnDay) {
  for (TNK::TimezoneSimple* zone : {&europe_, &utc_}) {
    Use(*zone);
    for (TNK::ClockFunction clock : {&ClockJan15, &ClockMar31, &ClockJul1, &ClockOct27}) {
      TNK::SetClock(clock);
      const uint32_t today = TNK::Today();
      const uint32_t from = TNK::DateToSeconds(today, 0, 0, 0, *zone);
      const uint32_t to = TNK::DateToSeconds(today + 1, 0, 0, 0, *zone);
      ASSERT_GT(to, from);
      for (uint32_t s = from; s < to; s += 900) {
        const std::string text = Xml(XMLPD_Time(static_cast<int32_t>(s)));
        ASSERT_EQ(ReadTime(text), s) << text << " in " << zone->StandardName();
      }
    }
  }
}

TEST_F(Zones, DateIsTheSameDayInEveryZoneAndSeason) {
  TNK::SetClock(&ClockJul1);
  for (TNK::TimezoneSimple* zone : {&europe_, &utc_}) {
    Use(*zone);
    XMLPD_Date d;
    d = u"2024-07-01";
    EXPECT_EQ(d.value, kJdnJul1);
    EXPECT_EQ(Xml(d), "2024-07-01");
  }
}

}  // namespace

// ---- The host's own zone, set through TZ

namespace {

// Seconds from 1901 of a UTC date-time, by the C library's calendar.
uint32_t Utc(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<uint32_t>(timegm(&t) + kUnixOffset);
}

// Makes the zone the C library has for `tz` the shared one, as a host with that TZ has it;
// the test process's own TZ comes back afterwards.
class HostZone : public ::testing::Test {
 protected:
  void SetUp() override {
    if (const char* tz = std::getenv("TZ")) savedTz_ = tz;
    previousZone_ = TNK::TimezoneSimple::Replace(nullptr);
  }
  void TearDown() override {
    TNK::TimezoneSimple::Replace(previousZone_);
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  TNK::TimezoneSimple& Use(const char* tz) {
    setenv("TZ", tz, 1);
    zone_ = std::make_unique<TNK::TimezoneSimple>(TNK::TimezoneSimple::FromHost());
    TNK::TimezoneSimple::Replace(zone_.get());
    return *zone_;
  }

  std::optional<std::string> savedTz_;
  std::unique_ptr<TNK::TimezoneSimple> zone_;
  TNK::Timezone* previousZone_ = nullptr;
};

// 2024 in each zone (from its zone data): Berlin changes at 01:00 UTC on March 31 and
// October 27, London at the same instants, New York at 07:00 UTC on March 10 and 06:00 UTC
// on November 3; Sydney's summer time ends at 16:00 UTC on April 6 and starts again at
// 16:00 UTC on October 5.
struct Written {
  uint32_t instant;
  const char* text;
};
struct Wall {
  int month, day, hour, minute, second;
  uint32_t instant;  // 0: the wall time is skipped
};
struct ZoneCase {
  const char* tz;
  std::vector<Written> written;
  std::vector<Wall> walls;
  // Start and end of summer time 2024 as wall times "MM-DD HH:MM", or "" without.
  const char* start;
  const char* end;
};

const std::vector<ZoneCase>& ZoneCases() {
  static const std::vector<ZoneCase> cases = {
      {"UTC",
       {{Utc(2024, 3, 31, 0, 59, 59), "2024-03-31T00:59:59"},
        {Utc(2024, 7, 1, 12, 0, 0), "2024-07-01T12:00:00"}},
       {{3, 31, 1, 30, 0, Utc(2024, 3, 31, 1, 30, 0)}, {7, 1, 12, 0, 0, Utc(2024, 7, 1, 12, 0, 0)}},
       "",
       ""},
      {"Europe/Berlin",
       {{Utc(2024, 3, 20, 12, 0, 0), "2024-03-20T13:00:00+01:00"},
        {Utc(2024, 3, 31, 0, 59, 59), "2024-03-31T01:59:59+01:00"},
        {Utc(2024, 3, 31, 1, 0, 0), "2024-03-31T03:00:00+02:00"},
        {Utc(2024, 10, 27, 0, 59, 59), "2024-10-27T02:59:59+02:00"},
        {Utc(2024, 10, 27, 1, 0, 0), "2024-10-27T02:00:00+01:00"},
        {Utc(2024, 11, 1, 12, 0, 0), "2024-11-01T13:00:00+01:00"}},
       {{3, 20, 13, 0, 0, Utc(2024, 3, 20, 12, 0, 0)},
        {3, 31, 1, 59, 59, Utc(2024, 3, 31, 0, 59, 59)},
        {3, 31, 2, 30, 0, 0},
        {3, 31, 3, 0, 0, Utc(2024, 3, 31, 1, 0, 0)},
        {10, 27, 2, 30, 0, Utc(2024, 10, 27, 0, 30, 0)},  // the summer reading of the repeated hour
        {10, 27, 3, 0, 0, Utc(2024, 10, 27, 2, 0, 0)},
        {11, 1, 13, 0, 0, Utc(2024, 11, 1, 12, 0, 0)}},
       "03-31 02:00",
       "10-27 03:00"},
      {"Europe/London",
       {{Utc(2024, 3, 20, 12, 0, 0), "2024-03-20T12:00:00"},
        {Utc(2024, 3, 31, 0, 59, 59), "2024-03-31T00:59:59"},
        {Utc(2024, 3, 31, 1, 0, 0), "2024-03-31T02:00:00+01:00"},
        {Utc(2024, 10, 27, 0, 59, 59), "2024-10-27T01:59:59+01:00"},
        {Utc(2024, 10, 27, 1, 0, 0), "2024-10-27T01:00:00"}},
       {{3, 20, 12, 0, 0, Utc(2024, 3, 20, 12, 0, 0)},
        {3, 31, 0, 59, 59, Utc(2024, 3, 31, 0, 59, 59)},
        {3, 31, 1, 30, 0, 0},
        {3, 31, 2, 0, 0, Utc(2024, 3, 31, 1, 0, 0)},
        {10, 27, 1, 30, 0, Utc(2024, 10, 27, 0, 30, 0)},
        {10, 27, 2, 0, 0, Utc(2024, 10, 27, 2, 0, 0)}},
       "03-31 01:00",
       "10-27 02:00"},
      {"America/New_York",
       {{Utc(2024, 3, 10, 6, 59, 59), "2024-03-10T01:59:59-05:00"},
        {Utc(2024, 3, 10, 7, 0, 0), "2024-03-10T03:00:00-04:00"},
        {Utc(2024, 11, 3, 5, 59, 59), "2024-11-03T01:59:59-04:00"},
        {Utc(2024, 11, 3, 6, 0, 0), "2024-11-03T01:00:00-05:00"}},
       {{3, 10, 1, 59, 59, Utc(2024, 3, 10, 6, 59, 59)},
        {3, 10, 2, 30, 0, 0},
        {3, 10, 3, 0, 0, Utc(2024, 3, 10, 7, 0, 0)},
        {11, 3, 1, 30, 0, Utc(2024, 11, 3, 5, 30, 0)},
        {11, 3, 2, 0, 0, Utc(2024, 11, 3, 7, 0, 0)}},
       "03-10 02:00",
       "11-03 02:00"},
      {"Australia/Sydney",
       {{Utc(2024, 1, 15, 0, 0, 0), "2024-01-15T11:00:00+11:00"},
        {Utc(2024, 4, 6, 15, 59, 59), "2024-04-07T02:59:59+11:00"},
        {Utc(2024, 4, 6, 16, 0, 0), "2024-04-07T02:00:00+10:00"},
        {Utc(2024, 7, 1, 12, 0, 0), "2024-07-01T22:00:00+10:00"},
        {Utc(2024, 10, 5, 15, 59, 59), "2024-10-06T01:59:59+10:00"},
        {Utc(2024, 10, 5, 16, 0, 0), "2024-10-06T03:00:00+11:00"}},
       {{1, 15, 11, 0, 0, Utc(2024, 1, 15, 0, 0, 0)},
        {4, 7, 2, 30, 0, Utc(2024, 4, 6, 15, 30, 0)},
        {4, 7, 3, 0, 0, Utc(2024, 4, 6, 17, 0, 0)},
        {7, 1, 22, 0, 0, Utc(2024, 7, 1, 12, 0, 0)},
        {10, 6, 1, 59, 59, Utc(2024, 10, 5, 15, 59, 59)},
        {10, 6, 2, 30, 0, 0},
        {10, 6, 3, 0, 0, Utc(2024, 10, 5, 16, 0, 0)}},
       "10-06 02:00",
       "04-07 03:00"},
  };
  return cases;
}

std::string MonthDayTime(const TNK::TimeFields& f) {
  if (f.month == TNK::kUnsetField) return "";
  char text[32];
  std::snprintf(text, sizeof text, "%02d-%02d %02d:%02d", f.month + 1, f.dayOfMonth, f.hours,
                f.minutes);
  return text;
}

TEST_F(HostZone, DateTimeTextNamesTheHostsLocalTimeAndOffset) {
  for (const ZoneCase& zone : ZoneCases()) {
    Use(zone.tz);
    for (const Written& w : zone.written) {
      EXPECT_EQ(Xml(XMLPD_DateTime(static_cast<int32_t>(w.instant))), w.text) << zone.tz;
      EXPECT_EQ(ReadDateTime(w.text), w.instant) << zone.tz << " " << w.text;
    }
  }
}

TEST_F(HostZone, LocalWallTimesAreTheHostsInstants) {
  for (const ZoneCase& zone : ZoneCases()) {
    TNK::TimezoneSimple& host = Use(zone.tz);
    for (const Wall& w : zone.walls) {
      const uint32_t day = TNK::DateFromYMD(static_cast<uint32_t>(w.day),
                                            static_cast<uint32_t>(w.month), 2024);
      EXPECT_EQ(TNK::DateToSeconds(day, static_cast<uint32_t>(w.hour),
                                   static_cast<uint32_t>(w.minute),
                                   static_cast<uint32_t>(w.second), host),
                w.instant)
          << zone.tz << " " << w.month << "-" << w.day << " " << w.hour << ":" << w.minute;
    }
  }
}

TEST_F(HostZone, SummerTimeStartsAndEndsWhenTheHostsZoneSwitches) {
  for (const ZoneCase& zone : ZoneCases()) {
    TNK::TimezoneSimple& host = Use(zone.tz);
    EXPECT_EQ(host.HasDaylightRules(), *zone.start != 0) << zone.tz;
    TNK::TimeFields start{}, end{};
    start.year = end.year = 124;
    host.DaylightStart(start);
    host.DaylightEnd(end);
    EXPECT_EQ(MonthDayTime(start), zone.start) << zone.tz;
    EXPECT_EQ(MonthDayTime(end), zone.end) << zone.tz;
    if (*zone.start) {
      EXPECT_EQ(start.weekday, 0) << zone.tz;  // every one of them on a Sunday
      EXPECT_EQ(end.weekday, 0) << zone.tz;
    }
  }
}

// Every half hour of the year written by the host's zone reads back to its instant.
TEST_F(HostZone, TextReadsBackToItsInstantAllYear) {
  for (const ZoneCase& zone : ZoneCases()) {
    Use(zone.tz);
    for (uint32_t s = Utc(2024, 1, 1, 0, 0, 0); s < Utc(2025, 1, 1, 0, 0, 0); s += 1800) {
      const std::string text = Xml(XMLPD_DateTime(static_cast<int32_t>(s)));
      ASSERT_EQ(ReadDateTime(text), s) << text << " in " << zone.tz;
    }
  }
}

}  // namespace
