// Calendar arithmetic on Julian day numbers and 32-bit second counts, their fixed text
// forms, and the locale-free number reader.
//
// A date is the Julian day number (JDN) of the proleptic Gregorian calendar, 0 = no date
// (2451545 is 2000-01-01). An instant is an unsigned count of seconds from
// 1901-01-01 00:00:00 UTC, 0 = no time; it wraps after 2037-02-06 06:28:15 UTC.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/Timezone.h"

namespace TNK {

constexpr std::uint32_t kJdn19010101 = 2415386;
constexpr std::uint32_t kJdn19001231 = 2415385;
constexpr std::int64_t kUnixEpochSeconds = 2177452800;  // from 1901-01-01 to 1970-01-01

// JDN of a date, 0 when invalid; years 0-99 mean 1900-1999.
std::uint32_t DateFromYMD(std::uint32_t day, std::uint32_t month, std::uint32_t year);
std::uint32_t DateFromFields(const TimeFields& fields);
std::uint32_t DateFromDayCount(std::uint32_t days);  // days counted from 1901-01-01
inline std::uint32_t MakeDate(std::uint32_t jdn) { return jdn; }
std::uint32_t Today();  // local date of the clock in the shared zone
int DayOfWeek(std::uint32_t jdn);  // 1 = Monday ... 7 = Sunday
bool IsLeapYear(std::uint32_t year);  // full year

// Date part of `fields`; time 0, daylight -1. JDN 0 gives all fields unset.
void DateToFields(std::uint32_t jdn, TimeFields& fields);
// "YYYY-MM-DD" into `buffer` (always terminated when size > 0); returns the length written.
int DateToText(char* buffer, std::size_t size, std::uint32_t jdn);

// Local wall time of a date to an instant; 0 before 1900-12-31 and for wall times that do
// not exist (the hour skipped when summer time starts).
std::uint32_t DateToSeconds(std::uint32_t jdn, std::uint32_t hour, std::uint32_t minute,
                            std::uint32_t second, const Timezone& zone);
void SecondsToLocalFields(std::uint32_t seconds, TimeFields& fields, const Timezone& zone);
// Local fields of an instant (seconds from 1901, any sign) at a fixed offset, with the given
// daylight flag; exact over the whole 32-bit range and beyond.
void FieldsAtOffset(std::int64_t seconds1901, std::int32_t offset, std::int32_t daylightFlag,
                    TimeFields& fields);
// Summer-time local fields of an instant; false (fields keep standard time) outside it.
bool LocalDaylightFields(std::uint32_t seconds, TimeFields& fields, const Timezone& zone);
std::uint32_t DateFromSeconds(std::uint32_t seconds, const Timezone& zone);
// Today's date at a local time of day.
std::uint32_t SecondsFromTimeOfDay(std::uint32_t hour, std::uint32_t minute, std::uint32_t second,
                                   const Timezone& zone);
// Offset (seconds west of UTC) that applies at an instant: the daylight offset while
// summer time is in effect, else the standard one. Readers of zoned texts undo this offset.
std::int32_t OffsetAt(std::uint32_t seconds, const Timezone& zone);

// "HH:MM:SS" of the local time of an instant, followed by "+HH:MM" / "-HH:MM" for the
// offset in effect at that instant when it is not 0. Returns the length written.
int TimeToText(char* buffer, std::size_t size, std::uint32_t seconds);
int TimeToText(char* buffer, std::size_t size, std::uint32_t seconds, const Timezone& zone);

// ASCII decimal number: blanks/TABs, sign, digits, "." fraction, e/E exponent. Knows no
// locale, no infinity, no NaN. `end` (may be null) receives where reading stopped; with no
// digit at all the result is 0 and `end` is after what was skipped.
double ParseDouble(const char* text, const char** end);

// The clock: seconds since 1970-01-01 00:00:00 UTC. Tests install a fixed one; null restores
// the system clock. Returns the previous clock.
using ClockFunction = std::int64_t (*)();
ClockFunction SetClock(ClockFunction clock);
std::int64_t Now();

}  // namespace TNK
