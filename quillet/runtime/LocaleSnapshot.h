// A snapshot of a C-library locale's conventions, taken once, that formats and parses
// numbers, money, dates and times without consulting the current locale again. The process
// and thread locales are never changed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runtime/TNKException.h"
#include "runtime/Timezone.h"

namespace TNK {

class Locale {
 public:
  virtual ~Locale() = default;
  // One conversion of strftime's kind (letters A a B b H I M S U V W X Y Z c d j m p w x y
  // z); another letter gives "". Zone texts follow the daylight flag of the fields.
  virtual std::string FormatTimeField(const TimeFields& fields, char letter,
                                      const Timezone& zone) const = 0;
  // Fixed notation with `precision` digits; without keepZeros trailing fraction zeros and a
  // bare point go.
  virtual std::string FormatDouble(double x, int precision, bool keepZeros) const = 0;
  virtual std::string FormatUnsigned64(std::uint64_t value) const = 0;
  virtual std::string FormatUnsigned(std::uint32_t value) const = 0;
  virtual std::string FormatInt(std::int32_t value) const = 0;
  // `x` in minor units; kind 2 international symbol, 1 local symbol, 0 no symbol.
  virtual std::string FormatMoney(double x, int kind) const = 0;
  virtual bool IsUSMeasure() const = 0;
  // Whole text as a grouped integer; false (value untouched) otherwise.
  virtual bool ParseInt(const char* text, std::int32_t& value) const = 0;
  virtual bool ParseLocalDouble(const char* text, double& value) const = 0;
  virtual bool ParseDate(const char* text, TimeFields& fields) const = 0;
  virtual bool ParseTime(const char* text, TimeFields& fields) const = 0;
  virtual bool ParseMoney(const char* text, double& value, int kind) const = 0;
  // 1-12, 0 for none.
  virtual int MonthFromName(const char* text) const = 0;
  // 1 Monday ... 7 Sunday, 0 for none.
  virtual int WeekdayFromName(const char* text) const = 0;
};

class LocaleSnapshot : public Locale {
 public:
  struct FieldMark {
    std::int32_t kind;      // see the kinds below
    std::int32_t position;  // insertion point in the skeleton
  };
  enum FieldKind : std::int32_t {
    kYear4 = 0, kYear2, kDayOfYear, kSecond, kMinute, kHour12, kHour24, kMonthNumber,
    kMonthName, kMonthAbbreviation, kWeekdayName, kWeekdayAbbreviation, kAmPm, kDayOfMonth,
    kZoneName, kZoneOffset, kWeekOfYearSunday, kWeekOfYearMonday, kWeekdayNumber,
    kDayOfMonthBlank, kMonthNumberBlank, kIsoWeek = 22,
  };
  // Date orders.
  enum : std::int32_t { kDayMonthYear = 0, kMonthDayYear, kYearDayMonth, kYearMonthDay };

  // Throws IllegalArgumentException when the C library does not know the locale.
  explicit LocaleSnapshot(const std::string& localeName);

  // The shared snapshot of "C": built on first use, never destroyed.
  static LocaleSnapshot& Classic();

  std::string FormatTimeField(const TimeFields& fields, char letter,
                              const Timezone& zone) const override;
  std::string FormatDouble(double x, int precision, bool keepZeros) const override;
  std::string FormatUnsigned64(std::uint64_t value) const override;
  std::string FormatUnsigned(std::uint32_t value) const override;
  std::string FormatInt(std::int32_t value) const override;
  std::string FormatMoney(double x, int kind) const override;
  bool IsUSMeasure() const override;
  bool ParseInt(const char* text, std::int32_t& value) const override;
  bool ParseLocalDouble(const char* text, double& value) const override;
  bool ParseDate(const char* text, TimeFields& fields) const override;
  bool ParseTime(const char* text, TimeFields& fields) const override;
  bool ParseMoney(const char* text, double& value, int kind) const override;
  int MonthFromName(const char* text) const override;
  int WeekdayFromName(const char* text) const override;

  // Wide forms: the narrow results read in the ANSI code page.
  WString FormatTimeFieldW(const TimeFields& fields, char letter, const Timezone& zone) const;
  WString FormatDoubleW(double x, int precision, bool keepZeros) const;
  WString FormatUnsignedW(std::uint32_t value) const;
  WString FormatIntW(std::int32_t value) const;
  WString FormatMoneyW(double x, int kind) const;
  // FormatDoubleW with the number precision, zeros kept.
  WString FormatNumberW(double x) const;
  // The numbers joined by the list separator.
  WString FormatNumberListW(const std::vector<double>& list) const;
  void SetNumberPrecision(std::int32_t n) { numberPrecision_ = n; }
  void SetListSeparator(const WString& text) { listSeparator_ = text; }

  const std::string& Name() const { return name_; }
  const std::string& DecimalPoint() const { return decimalPoint_; }
  const std::string& ThousandsSeparator() const { return thousandsSeparator_; }
  const std::string& Grouping() const { return grouping_; }
  const std::string& TimeSkeleton() const { return timeSkeleton_; }
  const std::vector<FieldMark>& TimeFieldMarks() const { return timeFields_; }
  const std::string& DateSkeleton() const { return dateSkeleton_; }
  const std::vector<FieldMark>& DateFieldMarks() const { return dateFields_; }
  std::int32_t DateOrder() const { return dateOrder_; }
  const WString& ListSeparator() const { return listSeparator_; }
  std::int32_t NumberPrecision() const { return numberPrecision_; }

 private:
  std::string Compose(const std::string& skeleton, const std::vector<FieldMark>& marks,
                      const TimeFields& fields, const Timezone& zone) const;
  std::string FormatField(std::int32_t kind, const TimeFields& fields,
                          const Timezone& zone) const;

  std::string name_;
  std::string decimalPoint_, thousandsSeparator_, grouping_;
  std::string intCurrencySymbol_, currencySymbol_;
  std::string monDecimalPoint_, monThousandsSeparator_, monGrouping_;
  std::string positiveSign_, negativeSign_;
  std::int8_t intFracDigits_, fracDigits_;
  std::int8_t pCsPrecedes_, pSepBySpace_, nCsPrecedes_, nSepBySpace_, pSignPosn_, nSignPosn_;
  bool usMeasure_;
  std::string weekdayNames_[7], weekdayAbbreviations_[7];
  std::string monthNames_[12], monthAbbreviations_[12];
  std::string am_, pm_;
  std::int32_t digitMonthNames_;
  std::string timeSkeleton_, dateSkeleton_, dateTimeSkeleton_;
  std::vector<FieldMark> timeFields_, dateFields_, dateTimeFields_;
  std::string positiveMoneyPattern_, negativeMoneyPattern_;
  double fracScale_, intFracScale_;
  std::int32_t numberPrecision_;
  WString listSeparator_;
  std::int32_t dateOrder_;
};

// Narrows a size for the formatting code; a size above 0xFFFFFFFF is cut to its low 32
// bits after a log event.
std::uint32_t CheckedSizeToInt(std::size_t size);

// Where the user's measurement system comes from. The host answer reads LC_MEASUREMENT of
// the environment; tests install their own source (null restores the host). Returns the
// previous source. While a source is installed, IsUSMeasure asks it.
using MeasureSource = bool (*)();
MeasureSource SetMeasureSource(MeasureSource source);
bool HostUsesUSMeasure();

}  // namespace TNK
