// Date, Time and DateTime texts in a zone with summer time: what the writer gives in
// either season reads back to the same instant, and an explicit zone names its instant.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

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
