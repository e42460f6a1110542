/*
 * Captures the conventions of one named locale into plain strings and numbers, then formats and
 * parses numbers, money, dates and times from that copy. The constructor does the work with the C
 * library's locale object: it reads the separators and signs, and it formats one reference moment
 * to learn where each date and time field stands. It frees that object at the end, so later calls
 * depend on the stored members. Formatting fills the learned skeletons with field values, and
 * parsing uses the same names, separators and date order. The source of the measurement system is
 * process-wide state shared by every snapshot.
 */
#include "runtime/LocaleSnapshot.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "runtime/Calendar.h"
#include "runtime/TNKLogEvent.h"
#include "runtime/TNKString.h"
#include "runtime/TNKThread.h"

namespace TNK {

namespace {

constexpr std::size_t kResultLimit = 256;
constexpr const char16_t* kOverflowTitle = u"TNK::Locale buffer overflow";
constexpr const char16_t* kOverflowText =
    u"Buffer overflow in TNK::Locale. Call the Tarn R&D Dunmere.";

// Shared by all snapshots and swapped atomically by SetMeasureSource; while it is null,
// IsUSMeasure answers with the value stored at construction.
std::atomic<MeasureSource> measureSource{nullptr};

// Four characters per pattern: "$" symbol, "-" sign, "m" amount, "(" parentheses, " " a
// blank when the convention asks for one. Indexed by 20 x precedes + 4 x sign position.
constexpr char kMoneyPatterns[] =
    "(m $-m $m $-m- $m $-"
    "($ m-$ m$ m--$ m$ -m";

std::string Info(nl_item item, locale_t locale) {
  const char* s = nl_langinfo_l(item, locale);
  return s ? s : "";
}

// Reads the first byte as signed whatever the signedness of plain char, so a byte of 0xFF gives
// -1, the same value as a missing item.
std::int8_t InfoByte(nl_item item, locale_t locale) {
  const char* s = nl_langinfo_l(item, locale);
  return s ? static_cast<std::int8_t>(static_cast<signed char>(*s)) : -1;
}

std::string RightTrimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

bool HasDigit(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A result that does not fit the buffer makes strftime_l return 0, which becomes an empty string
// here; the buffer is not read beyond n.
std::string Strftime(const char* format, const std::tm& tm, locale_t locale) {
  char buffer[512];
  std::size_t n = strftime_l(buffer, sizeof buffer, format, &tm, locale);
  return std::string(buffer, n);
}

// Digits grouped from the right; a leading "-" gets no separator after it.
std::string Grouped(const std::string& digits, const std::string& grouping,
                    const std::string& separator) {
  // Works from the last digit to the first and puts a separator in only when another digit
  // follows, so none can lead the number. With sizes 3 then 2, "1234567" becomes "12,34,567".
  std::size_t start = !digits.empty() && digits[0] == '-' ? 1 : 0;
  if (grouping.empty() || separator.empty()) return digits;
  std::string out;
  std::size_t g = 0, inGroup = 0;
  // The low four bits of each grouping byte are the group size. The last size repeats for the rest
  // of the number, and a size of 0 ends the separators.
  int size = grouping[0] & 0x0F;
  for (std::size_t i = digits.size(); i > start; --i) {
    if (size > 0 && inGroup == static_cast<std::size_t>(size)) {
      out.insert(0, separator);
      inGroup = 0;
      if (g + 1 < grouping.size()) size = grouping[++g] & 0x0F;
    }
    out.insert(out.begin(), digits[i - 1]);
    ++inGroup;
  }
  return digits.substr(0, start) + out;
}

std::string FixedText(double x, int precision) {
  if (precision < 0) precision = 6;
  if (!std::isfinite(x)) return std::isnan(x) ? "nan" : x < 0 ? "-inf" : "inf";
  // The largest finite double has 309 integer digits, so with a sign, a point and the requested
  // decimals the text fits.
  std::string text(static_cast<std::size_t>(320 + precision), '\0');
  auto r = std::to_chars(text.data(), text.data() + text.size(), x, std::chars_format::fixed,
                         precision);
  text.resize(static_cast<std::size_t>(r.ptr - text.data()));
  return text;
}

// The number text of FormatDouble with the given conventions.
std::string FormatFixed(const Locale& locale, double x, int precision, bool keepZeros,
                        const std::string& point, const std::string& separator,
                        const std::string& grouping) {
  std::string text = FixedText(x, precision);
  // The box reports the size but formatting goes on. FormatInt is usable inside it because it goes
  // through Grouped and not back into this function.
  if (text.size() > kResultLimit) {
    ShowMessageBox(kOverflowTitle, WString(kOverflowText) + u"\nPrecision = " +
                                       String::FromACP(locale.FormatInt(precision)) +
                                       u"\nSize = " +
                                       String::FromACP(locale.FormatInt(static_cast<std::int32_t>(
                                           CheckedSizeToInt(text.size())))));
  }
  // Splits the text at the first character after the sign that is not a digit, so the integer part
  // keeps its "-" and Grouped can handle it.
  std::size_t q = text[0] == '-' ? 1 : 0;
  while (q < text.size() && text[q] >= '0' && text[q] <= '9') ++q;
  std::string integer = text.substr(0, q);
  std::string fraction;
  if (q < text.size()) {
    std::size_t f = q + 1;
    while (f < text.size() && !(text[f] >= '0' && text[f] <= '9')) ++f;
    fraction = text.substr(f);
    if (!keepZeros) {
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    }
  }
  // A small negative value rounded to zero loses its sign once the zeros are dropped: -0.001 with
  // two decimals is "-0.00", then "-0", then "0". With keepZeros the sign stays.
  if (!keepZeros && fraction.empty() && integer == "-0") integer = "0";
  if (fraction.size() > kResultLimit) {
    ShowMessageBox(kOverflowTitle, kOverflowText);
    fraction.resize(kResultLimit);
  }
  std::string out = Grouped(integer, grouping, separator);
  // With keepZeros the point is written even when there are no decimals, so 5 at precision 0 gives
  // "5."; FormatMoney takes that point off again.
  if (!fraction.empty() || keepZeros) out += point;
  return out + fraction;
}

const char* SkipSpace(const char* p) {
  while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
  return p;
}

// An empty prefix never matches. The parsing loops step forward by the length of the separator, so
// a match on an empty one would keep them in place for ever.
bool StartsWith(const char* p, const std::string& s) {
  return !s.empty() && std::strncmp(p, s.c_str(), s.size()) == 0;
}

// Lowers byte by byte with the process's C locale, not with the locale of the snapshot.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trimmed(const char* text) {
  std::string s = SkipSpace(text);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

// ISO 8601 week, 1 to 53, from a zero-based day of the year and a weekday with 0 = Sunday. For
// Friday 1990-11-30 it is (333 - 4 + 10) / 7 = 48.
int IsoWeek(const TimeFields& f) {
  int wdayMonday = (f.weekday + 6) % 7;  // 0 = Monday
  int week = (f.dayOfYear - wdayMonday + 10) / 7;
  auto weeksIn = [](int year) {
    // Weekday of 31 December, 0 = Sunday. A year has 53 weeks when it ends on a Thursday or the
    // year before ended on a Wednesday.
    auto p = [](int y) { return (y + y / 4 - y / 100 + y / 400) % 7; };
    return p(year) == 4 || p(year - 1) == 3 ? 53 : 52;
  };
  int year = f.year + 1900;
  // The first days of January can belong to the last week of the year before: Friday 2021-01-01
  // gives (0 - 4 + 10) / 7 = 0, and 2020 has 53 weeks, so the result is 53.
  if (week < 1) return weeksIn(year - 1);
  if (week > weeksIn(year)) return 1;
  return week;
}

// The width is a minimum: a longer number is written in full, not cut.
std::string Number(int value, int width, char pad = '0') {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, pad == '0' ? "%0*d" : "%*d", width, value);
  return buffer;
}

}  // namespace

// ---- Construction

LocaleSnapshot::LocaleSnapshot(const std::string& localeName) : name_(localeName) {
  locale_t locale = newlocale(LC_ALL_MASK, localeName.c_str(), nullptr);
  if (!locale) throw IllegalArgumentException(u"unknown locale " + String::FromACP(localeName));

  // Info copies each text into a std::string, which is needed because the pointers from
  // nl_langinfo_l must not be used after freelocale.
  decimalPoint_ = Info(DECIMAL_POINT, locale);
  thousandsSeparator_ = Info(THOUSANDS_SEP, locale);
  grouping_ = Info(GROUPING, locale);
  intCurrencySymbol_ = Info(INT_CURR_SYMBOL, locale);
  currencySymbol_ = Info(CURRENCY_SYMBOL, locale);
  monDecimalPoint_ = Info(MON_DECIMAL_POINT, locale);
  monThousandsSeparator_ = Info(MON_THOUSANDS_SEP, locale);
  monGrouping_ = Info(MON_GROUPING, locale);
  positiveSign_ = Info(POSITIVE_SIGN, locale);
  negativeSign_ = Info(NEGATIVE_SIGN, locale);
  intFracDigits_ = InfoByte(INT_FRAC_DIGITS, locale);
  fracDigits_ = InfoByte(FRAC_DIGITS, locale);
  pCsPrecedes_ = InfoByte(P_CS_PRECEDES, locale);
  pSepBySpace_ = InfoByte(P_SEP_BY_SPACE, locale);
  nCsPrecedes_ = InfoByte(N_CS_PRECEDES, locale);
  nSepBySpace_ = InfoByte(N_SEP_BY_SPACE, locale);
  pSignPosn_ = InfoByte(P_SIGN_POSN, locale);
  nSignPosn_ = InfoByte(N_SIGN_POSN, locale);

  // The reference moment: Friday 1990-11-30 22:54:56.
  std::tm ref{};
  // The numeric fields of this moment have texts that differ from each other (1990, 334, 56, 54,
  // 10, 22, 11, 30, 47, 48, 5), so finding a text in a formatted result tells which field produced
  // it. Changing a value here can make two fields look alike. Month and day of the year count from
  // 0, as std::tm requires.
  ref.tm_year = 90;
  ref.tm_mon = 10;
  ref.tm_mday = 30;
  ref.tm_hour = 22;
  ref.tm_min = 54;
  ref.tm_sec = 56;
  ref.tm_wday = 5;
  ref.tm_yday = 333;
  ref.tm_isdst = -1;

  digitMonthNames_ = 0;
  for (int d = 0; d < 7; ++d) {
    std::tm t = ref;
    // Only the weekday is changed, so the date no longer agrees with it; that does no harm,
    // because strftime takes the name from tm_wday alone and does not normalize the structure.
    // Index 0 is Sunday.
    t.tm_wday = d;
    weekdayNames_[d] = Strftime("%A", t, locale);
    weekdayAbbreviations_[d] = Strftime("%a", t, locale);
  }
  for (int m = 0; m < 12; ++m) {
    std::tm t = ref;
    t.tm_mon = m;
    monthNames_[m] = Strftime("%B", t, locale);
    if (HasDigit(monthNames_[m])) ++digitMonthNames_;
    // Blank padding is removed because MonthFromName trims its input, so a padded abbreviation
    // could not match.
    monthAbbreviations_[m] = RightTrimmed(Strftime("%b", t, locale));
    if (HasDigit(monthAbbreviations_[m])) ++digitMonthNames_;
  }
  {
    std::tm t = ref;
    t.tm_hour = 5;
    am_ = Strftime("%p", t, locale);
    t.tm_hour = 15;
    pm_ = Strftime("%p", t, locale);
  }

  // The index in this table is stored as the kind of a FieldMark, so the order must agree with the
  // field constants that FormatField switches on. The order of search matters too: "%Y" comes
  // before "%y" because "1990" contains "90", and "%w" comes last because its "5" also occurs in
  // "54" and "56".
  static constexpr const char* kReferenceFormats[19] = {
      "%Y", "%y", "%j", "%S", "%M", "%I", "%H", "%m", "%B", "%b",
      "%A", "%a", "%p", "%d", "%Z", "%z", "%U", "%W", "%w"};
  // The last two entries stay empty: the blank-padded kinds are not searched for but assigned
  // afterwards by blankPadded.
  std::string references[21];
  for (int k = 0; k < 19; ++k) references[k] = Strftime(kReferenceFormats[k], ref, locale);

  // Cuts every recognized field out of the formatted reference and keeps the remaining literal
  // text as the skeleton, with one mark per field at its position in that text. "22:54:56" loses
  // "56", then "54", then "22", which leaves "::" with hour at 0, minute at 1 and second at 2.
  auto split = [&](const char* format, std::string& skeleton, std::vector<FieldMark>& marks) {
    skeleton = Strftime(format, ref, locale);
    for (std::int32_t kind = 0; kind < 21; ++kind) {
      const std::string& r = references[kind];
      // An empty text would be found at position 0 and leave a mark for a field that is not there.
      if (r.empty()) continue;
      std::size_t pos = skeleton.find(r);
      if (pos == std::string::npos) continue;
      skeleton.erase(pos, r.size());
      auto at = marks.end();
      for (auto it = marks.begin(); it != marks.end(); ++it) {
        // Marks behind the cut move left by its length, and the new mark goes in front of the
        // first of them. A mark already at the same position stays in front, since its text stood
        // before the one cut now. This keeps the list in the reading order that Compose needs.
        if (static_cast<std::size_t>(it->position) > pos) {
          if (at == marks.end()) at = it;
          it->position = static_cast<std::int32_t>(
              std::max(pos, static_cast<std::size_t>(it->position) - r.size()));
        }
      }
      marks.insert(at, FieldMark{kind, static_cast<std::int32_t>(pos)});
    }
  };
  split("%X", timeSkeleton_, timeFields_);
  split("%x", dateSkeleton_, dateFields_);
  split("%c", dateTimeSkeleton_, dateTimeFields_);

  // A day or month field that a blank pads instead of a zero.
  auto blankPadded = [&](const char* format, std::vector<FieldMark>& marks) {
    for (FieldMark& mark : marks) {
      if (mark.kind != kDayOfMonth && mark.kind != kMonthNumber) continue;
      std::tm t = ref;
      (mark.kind == kDayOfMonth ? t.tm_mday : t.tm_mon) = mark.kind == kDayOfMonth ? 2 : 1;
      // Formats the reference again with day 2 or February, and looks at the first character that
      // differs. "30" against " 2" shows blank padding; "30" against "02" shows a zero and leaves
      // the kind unchanged. The format must be the one the marks were made from.
      std::string normal = Strftime(format, ref, locale), changed = Strftime(format, t, locale);
      std::size_t i = 0;
      while (i < normal.size() && i < changed.size() && normal[i] == changed[i]) ++i;
      if (i < normal.size() && i < changed.size() && changed[i] == ' ' && normal[i] >= '0' &&
          normal[i] <= '9')
        mark.kind = mark.kind == kDayOfMonth ? kDayOfMonthBlank : kMonthNumberBlank;
    }
  };
  blankPadded("%x", dateFields_);
  blankPadded("%c", dateTimeFields_);

  // SIZE_MAX stands for a part that is absent and compares as later than any part that was found.
  std::size_t year = SIZE_MAX, month = SIZE_MAX, day = SIZE_MAX;
  for (std::size_t i = 0; i < dateFields_.size(); ++i) {
    std::int32_t k = dateFields_[i].kind;
    if ((k == kYear4 || k == kYear2) && year == SIZE_MAX) year = i;
    if ((k == kMonthNumber || k == kMonthName || k == kMonthAbbreviation ||
         k == kMonthNumberBlank) && month == SIZE_MAX)
      month = i;
    if ((k == kDayOfMonth || k == kDayOfMonthBlank) && day == SIZE_MAX) day = i;
  }
  // Adds 2 when the year precedes the month and 1 when the month precedes the day; the order
  // constants used in ParseDate must have these values. "11/30/90" has month, day, year and gives
  // 1.
  dateOrder_ = (year < month ? 2 : 0) + (month < day ? 1 : 0);

  // These limits must come before the pattern lookup below, where a sign position outside 0 to 4
  // would leave its row of the table. An unusable position becomes parentheses for negative
  // amounts and a leading sign for positive ones.
  if (fracDigits_ < 0 || fracDigits_ > 18) fracDigits_ = 0;
  if (intFracDigits_ > 18) intFracDigits_ = 0;
  if (nSignPosn_ < 0 || nSignPosn_ > 4) nSignPosn_ = 0;
  if (pSignPosn_ < 0 || pSignPosn_ > 4) pSignPosn_ = 1;
  // Only the lowest bit of the precedes value counts, so an unspecified -1 selects the row with
  // the symbol in front. Precedes 1 with sign position 1 starts at 24 and gives "-$ m".
  positiveMoneyPattern_ = std::string(kMoneyPatterns + 20 * (pCsPrecedes_ & 1) + 4 * pSignPosn_, 4);
  negativeMoneyPattern_ = std::string(kMoneyPatterns + 20 * (nCsPrecedes_ & 1) + 4 * nSignPosn_, 4);
  // Powers of ten that convert between the smallest currency unit and the amount shown, 100 for
  // two decimals. A negative count of digits leaves the scale at 1.
  fracScale_ = 1.0;
  for (int i = 0; i < fracDigits_; ++i) fracScale_ *= 10.0;
  intFracScale_ = 1.0;
  for (int i = 0; i < intFracDigits_; ++i) intFracScale_ *= 10.0;

  freelocale(locale);

  numberPrecision_ = 2;
  listSeparator_ = u", ";
  // Comes from the user's environment and not from the locale named in the constructor.
  usMeasure_ = HostUsesUSMeasure();
}

LocaleSnapshot& LocaleSnapshot::Classic() {
  // Built on the first call, once even when several threads arrive together. Callers share the
  // object, so a change made through the returned reference is visible to all of them.
  static LocaleSnapshot* classic = new LocaleSnapshot("C");  // lives for the process
  return *classic;
}

// ---- Numbers

std::string LocaleSnapshot::FormatDouble(double x, int precision, bool keepZeros) const {
  return FormatFixed(*this, x, precision, keepZeros, decimalPoint_, thousandsSeparator_,
                     grouping_);
}

std::string LocaleSnapshot::FormatUnsigned64(std::uint64_t value) const {
  return Grouped(std::to_string(value), grouping_, thousandsSeparator_);
}

std::string LocaleSnapshot::FormatUnsigned(std::uint32_t value) const {
  return Grouped(std::to_string(value), grouping_, thousandsSeparator_);
}

std::string LocaleSnapshot::FormatInt(std::int32_t value) const {
  // Negating in unsigned arithmetic keeps the lowest value defined: -2147483648 has the magnitude
  // 2147483648, which no int32 can hold.
  std::uint32_t magnitude = value < 0 ? 0u - static_cast<std::uint32_t>(value)
                                      : static_cast<std::uint32_t>(value);
  std::string text = FormatUnsigned(magnitude);
  return value < 0 ? "-" + text : text;
}

bool LocaleSnapshot::IsUSMeasure() const {
  // The pointer is loaded once into a local, so another thread that resets it cannot turn it null
  // between the test and the call.
  if (MeasureSource source = measureSource.load()) return source();
  return usMeasure_;
}

// Accepts an optional sign, digits with correctly placed thousands separators, and surrounding
// white space. `value` is written only on success.
bool LocaleSnapshot::ParseInt(const char* text, std::int32_t& value) const {
  const char* p = SkipSpace(text);
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p++ == '-';
    p = SkipSpace(p);
  }
  if (!(*p >= '0' && *p <= '9')) return false;
  std::int32_t v = 0;
  int digits = 0;
  std::vector<int> marks;  // digits read before each separator
  for (;;) {
    for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
      int d = *p - '0';
      // Tests before multiplying, so v cannot exceed 2147483647: 214748364 may still take a digit
      // up to 7, but not 8 or 9.
      if (v > (d <= 7 ? 214748364 : 214748363)) return false;
      v = v * 10 + d;
    }
    if (StartsWith(p, thousandsSeparator_)) {
      p += thousandsSeparator_.size();
      marks.push_back(digits);
      continue;
    }
    break;
  }
  if (!marks.empty()) {
    if (marks.back() == digits) {
      // A trailing separator is only white space that ends the number.
      if (thousandsSeparator_ != " ") return false;
      // Steps back over the blank so that SkipSpace below consumes it as ordinary trailing white
      // space.
      p -= thousandsSeparator_.size();
      marks.pop_back();
    }
  }
  // Checks the groups from the right. "1,234,567" has 7 digits and marks 1 and 4, so the groups
  // are 7 - 4 = 3 and 4 - 1 = 3, and one digit is left. Digits written without any separator skip
  // this check.
  if (!marks.empty()) {
    if (grouping_.empty() || (grouping_[0] & 0x0F) == 0) return false;
    std::size_t g = 0;
    int size = grouping_[0] & 0x0F;
    int end = digits;
    for (std::size_t i = marks.size(); i > 0; --i) {
      if (end - marks[i - 1] != size) return false;
      end = marks[i - 1];
      if (g + 1 < grouping_.size()) {
        int next = grouping_[++g] & 0x0F;
        if (next != 0) size = next;
      }
    }
    // The leftmost group may be shorter than its size but not longer, so "1234,567" is refused.
    if (end > size) return false;  // the leftmost group
  }
  p = SkipSpace(p);
  if (*p != '\0') return false;
  std::int32_t result = negative ? -v : v;
  if (negative != (result < 0)) return false;
  value = result;
  return true;
}

// Rewrites the text to the plain form ParseDouble reads: "1.234,5" becomes "1234.5" where "."
// separates thousands and "," is the point. A separator is dropped only directly after a digit,
// and group sizes are not checked as they are in ParseInt.
bool LocaleSnapshot::ParseLocalDouble(const char* text, double& value) const {
  if (std::strlen(text) >= kResultLimit) return false;
  std::string plain;
  for (const char* p = text; *p;) {
    if (StartsWith(p, thousandsSeparator_) && p != text && std::isdigit(static_cast<unsigned char>(p[-1]))) {
      p += thousandsSeparator_.size();
    } else if (StartsWith(p, decimalPoint_)) {
      plain += '.';
      p += decimalPoint_.size();
    } else {
      plain += *p++;
    }
  }
  const char* end = nullptr;
  double v = ParseDouble(plain.c_str(), &end);
  // The digit test is needed as well as `end`, because ParseDouble moves `end` past skipped blanks
  // even when it finds no number.
  if (end == plain.c_str() || *SkipSpace(end) != '\0' ||
      std::none_of(plain.begin(), plain.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  value = v;
  return true;
}

// ---- Money

std::string LocaleSnapshot::FormatMoney(double x, int kind) const {
  // Kind 2 uses the international symbol and digits, kind 1 the local symbol, and other kinds show
  // no symbol. `x` counts the smallest currency unit, so with two decimals 123456 is shown as
  // 1234.56.
  bool international = kind == 2;
  int digits = international ? intFracDigits_ : fracDigits_;
  double scale = international ? intFracScale_ : fracScale_;
  bool negative = x < 0;
  // Formats the magnitude only; the sign comes from the pattern, as a sign text or as parentheses.
  std::string amount = FormatFixed(*this, std::fabs(x) / scale, digits < 0 ? 0 : digits, true,
                                   monDecimalPoint_.empty() ? decimalPoint_ : monDecimalPoint_,
                                   monThousandsSeparator_, monGrouping_);
  // Removes the point that keepZeros leaves behind when no decimals are shown.
  if (digits <= 0 && !amount.empty() && !(amount.back() >= '0' && amount.back() <= '9'))
    amount.erase(amount.size() - (monDecimalPoint_.empty() ? decimalPoint_ : monDecimalPoint_).size());
  std::string pattern = international ? "$-m " : negative ? negativeMoneyPattern_ : positiveMoneyPattern_;
  std::string symbol = kind == 2 ? intCurrencySymbol_ : kind == 1 ? currencySymbol_ : "";
  bool blank = (negative ? nSepBySpace_ : pSepBySpace_) == 1 && !symbol.empty();
  std::string out;
  bool parenthesis = false;
  // For -123456 with two decimals, "$" in front, sign position 1 and no blank, "-$ m" yields
  // "-$1,234.56". The patterns hold only the opening parenthesis; the closing one is added after
  // the loop.
  for (char c : pattern) {
    switch (c) {
      case '$': out += symbol; break;
      case '-': out += negative ? negativeSign_ : positiveSign_; break;
      case 'm': out += amount; break;
      case '(': out += '('; parenthesis = true; break;
      case ' ': if (blank) out += ' '; break;
    }
  }
  if (parenthesis) out += ')';
  return out;
}

// Reverse of FormatMoney: the result is in the smallest currency unit and is not rounded. Symbol
// and signs are optional, and `value` is untouched on failure.
bool LocaleSnapshot::ParseMoney(const char* text, double& value, int kind) const {
  std::string s = Trimmed(text);
  bool negative = false;
  if (!s.empty() && s.front() == '(' && s.back() == ')') {
    negative = true;
    s = s.substr(1, s.size() - 2);
  }
  auto removeFirst = [&s](const std::string& part) {
    if (part.empty()) return false;
    std::size_t at = s.find(part);
    if (at == std::string::npos) return false;
    s.erase(at, part.size());
    return true;
  };
  // The symbol is taken out before the signs and separators, so that a character it shares with
  // them is not removed from inside it.
  removeFirst(kind == 2 ? intCurrencySymbol_ : currencySymbol_);
  if (removeFirst(negativeSign_.empty() ? "-" : negativeSign_)) negative = true;
  removeFirst(positiveSign_);
  std::string plain;
  const std::string& point = monDecimalPoint_.empty() ? decimalPoint_ : monDecimalPoint_;
  for (const char* p = s.c_str(); *p;) {
    if (StartsWith(p, monThousandsSeparator_)) {
      p += monThousandsSeparator_.size();
    } else if (StartsWith(p, point)) {
      plain += '.';
      p += point.size();
    } else {
      plain += *p++;
    }
  }
  const char* end = nullptr;
  double v = ParseDouble(plain.c_str(), &end);
  if (end == plain.c_str() || *SkipSpace(end) != '\0' || !HasDigit(plain)) return false;
  value = (negative ? -v : v) * (kind == 2 ? intFracScale_ : fracScale_);
  return true;
}

// ---- Names, dates and times

int LocaleSnapshot::MonthFromName(const char* text) const {
  std::string name = Lower(Trimmed(text));
  if (name.empty()) return 0;
  // Compares whole names, full or abbreviated, without regard to case. Running from December down
  // means that a name shared by two months gives the later one.
  for (int m = 11; m >= 0; --m)
    if (name == Lower(monthNames_[m]) || name == Lower(monthAbbreviations_[m])) return m + 1;
  return 0;
}

int LocaleSnapshot::WeekdayFromName(const char* text) const {
  std::string name = Lower(text);
  if (name.empty()) return 0;
  for (int d = 0; d < 7; ++d)
    if (name == Lower(weekdayNames_[d]) || name == Lower(weekdayAbbreviations_[d]))
      return d == 0 ? 7 : d;
  return 0;
}

// Changes only the date members of `fields`, and only on success. Characters between the parts are
// skipped, whatever punctuation they are.
bool LocaleSnapshot::ParseDate(const char* text, TimeFields& fields) const {
  // Three parts in the date order; a month may be given by name.
  std::uint32_t part[3];
  int month = -1, count = 0;
  const char* p = SkipSpace(text);
  while (*p && count < 3) {
    if (std::isdigit(static_cast<unsigned char>(*p))) {
      std::uint32_t v = 0;
      for (int n = 0; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++n) {
        // At most nine digits, so the value fits 32 bits.
        if (n >= 9) return false;
        v = v * 10 + static_cast<std::uint32_t>(*p - '0');
      }
      part[count++] = v;
    } else if (std::isalpha(static_cast<unsigned char>(*p))) {
      const char* start = p;
      while (*p && !std::isspace(static_cast<unsigned char>(*p)) && !std::ispunct(static_cast<unsigned char>(*p)))
        ++p;
      int m = MonthFromName(std::string(start, p).c_str());
      if (m == 0) {
        if (WeekdayFromName(std::string(start, p).c_str()) != 0) continue;  // "Fri 30 Nov"
        return false;
      }
      // Remembers which of the three parts was the name, so that the order can be corrected below.
      month = count;
      part[count++] = static_cast<std::uint32_t>(m);
    } else {
      ++p;
    }
  }
  if (count != 3 || *SkipSpace(p) != '\0') return false;
  std::uint32_t y, m, d;
  // A month given by name settles where the month stands.
  std::int32_t order = dateOrder_;
  if (month == 0) order = kMonthDayYear;
  // With the name in the middle only the year's place is open: "30 Nov 1990" is read as day,
  // month, year even where the locale puts the month first, while a locale that starts with the
  // year keeps it in front.
  if (month == 1) order = order == kYearDayMonth || order == kYearMonthDay ? kYearMonthDay : kDayMonthYear;
  if (month == 2) order = kYearDayMonth;
  switch (order) {
    case kDayMonthYear: d = part[0]; m = part[1]; y = part[2]; break;
    case kMonthDayYear: m = part[0]; d = part[1]; y = part[2]; break;
    case kYearDayMonth: y = part[0]; d = part[1]; m = part[2]; break;
    default: y = part[0]; m = part[1]; d = part[2]; break;
  }
  std::uint32_t jdn = DateFromYMD(d, m, y);
  if (jdn == 0) return false;
  // DateToFields also resets the time and the daylight flag, so it fills a temporary and only the
  // date members are copied.
  TimeFields f;
  DateToFields(jdn, f);
  fields.dayOfMonth = f.dayOfMonth;
  fields.month = f.month;
  fields.year = f.year;
  fields.weekday = f.weekday;
  fields.dayOfYear = f.dayOfYear;
  return true;
}

// Reads one to three numbers of at most two digits; missing minutes and seconds are 0. Besides
// ":", the first literal character of the locale's own time form separates them.
bool LocaleSnapshot::ParseTime(const char* text, TimeFields& fields) const {
  int part[3] = {0, 0, 0}, count = 0;
  const char* p = SkipSpace(text);
  while (count < 3 && std::isdigit(static_cast<unsigned char>(*p))) {
    int v = 0;
    for (int n = 0; std::isdigit(static_cast<unsigned char>(*p)); ++p, ++n) {
      if (n >= 2) return false;
      v = v * 10 + (*p - '0');
    }
    part[count++] = v;
    if (*p == ':' || (!timeSkeleton_.empty() && *p == timeSkeleton_[0])) ++p;
    else break;
  }
  if (count == 0) return false;
  p = SkipSpace(p);
  std::string rest = Lower(Trimmed(p));
  int hour = part[0];
  if (!rest.empty()) {
    bool pm = rest == Lower(pm_), am = rest == Lower(am_);
    if (!pm && !am) return false;
    if (hour < 1 || hour > 12) return false;
    // Twelve o'clock wraps to 0 before the half day is added: 12 am is 0, 12 pm is 12 and 3 pm is
    // 15.
    hour = hour % 12 + (pm ? 12 : 0);
  }
  if (hour > 23 || part[1] > 59 || part[2] > 59) return false;
  fields.hours = hour;
  fields.minutes = part[1];
  fields.seconds = part[2];
  return true;
}

std::string LocaleSnapshot::FormatField(std::int32_t kind, const TimeFields& f,
                                        const Timezone& zone) const {
  // An index outside the table, such as an unset field of -1, gives an empty name.
  auto at = [](const std::string* names, int index, int count) {
    return index >= 0 && index < count ? names[index] : std::string();
  };
  switch (kind) {
    case kYear4: return Number(f.year + 1900, 4);
    // The second remainder brings negative years into 0 to 99: -5 becomes 95.
    case kYear2: return Number(((f.year + 1900) % 100 + 100) % 100, 2);
    case kDayOfYear: return Number(f.dayOfYear + 1, 3);
    case kSecond: return Number(f.seconds, 2);
    case kMinute: return Number(f.minutes, 2);
    case kHour12: return Number(f.hours % 12 == 0 ? 12 : f.hours % 12, 2);
    case kHour24: return Number(f.hours, 2);
    case kMonthNumber: return Number(f.month + 1, 2);
    case kMonthName: return at(monthNames_, f.month, 12);
    case kMonthAbbreviation: return at(monthAbbreviations_, f.month, 12);
    case kWeekdayName: return at(weekdayNames_, f.weekday, 7);
    case kWeekdayAbbreviation: return at(weekdayAbbreviations_, f.weekday, 7);
    case kAmPm: return f.hours < 12 ? am_ : pm_;
    case kDayOfMonth: return Number(f.dayOfMonth, 2);
    case kZoneName: return f.daylight > 0 ? zone.DaylightName() : zone.StandardName();
    case kZoneOffset: {
      std::int32_t o = f.daylight > 0 ? zone.DaylightOffset() : zone.StandardOffset();
      std::int32_t a = o < 0 ? -o : o;
      // Offsets count seconds west of UTC, so the sign is reversed in the text: -3600 gives
      // "+0100" and 18000 gives "-0500".
      return std::string(o <= 0 ? "+" : "-") + Number(a / 3600, 2) + Number(a % 3600 / 60, 2);
    }
    // Days before the first Sunday are in week 0. For the reference moment this is (333 + 7 - 5) /
    // 7 = 47, and the Monday count below gives 48.
    case kWeekOfYearSunday: return Number((f.dayOfYear + 7 - f.weekday) / 7, 2);
    case kWeekOfYearMonday: return Number((f.dayOfYear + 7 - (f.weekday + 6) % 7) / 7, 2);
    case kWeekdayNumber: return Number(f.weekday, 1);
    case kDayOfMonthBlank: return Number(f.dayOfMonth, 2, ' ');
    case kMonthNumberBlank: return Number(f.month + 1, 2, ' ');
    case kIsoWeek: return Number(IsoWeek(f), 2);
    default: return {};
  }
}

std::string LocaleSnapshot::Compose(const std::string& skeleton,
                                    const std::vector<FieldMark>& marks, const TimeFields& fields,
                                    const Timezone& zone) const {
  std::string out;
  std::size_t from = 0;
  // Positions refer to the skeleton, not to the growing output, and must not decrease, since each
  // step copies the literal text between two marks. "::" with marks 0, 1 and 2 gives "22:54:56"
  // again.
  for (const FieldMark& mark : marks) {
    std::size_t at = std::min(static_cast<std::size_t>(mark.position), skeleton.size());
    out.append(skeleton, from, at - from);
    out += FormatField(mark.kind, fields, zone);
    from = at;
  }
  return out + skeleton.substr(from);
}

std::string LocaleSnapshot::FormatTimeField(const TimeFields& fields, char letter,
                                            const Timezone& zone) const {
  static constexpr struct {
    char letter;
    std::int32_t kind;
  } kLetters[] = {
      {'Y', kYear4}, {'y', kYear2}, {'j', kDayOfYear}, {'S', kSecond}, {'M', kMinute},
      {'I', kHour12}, {'H', kHour24}, {'m', kMonthNumber}, {'B', kMonthName},
      {'b', kMonthAbbreviation}, {'A', kWeekdayName}, {'a', kWeekdayAbbreviation},
      {'p', kAmPm}, {'d', kDayOfMonth}, {'Z', kZoneName}, {'z', kZoneOffset},
      {'U', kWeekOfYearSunday}, {'W', kWeekOfYearMonday}, {'w', kWeekdayNumber}, {'V', kIsoWeek},
  };
  // These three letters use the forms learned in the constructor; the others are single fields
  // from the table, and an unknown letter gives an empty string.
  if (letter == 'X') return Compose(timeSkeleton_, timeFields_, fields, zone);
  if (letter == 'x') return Compose(dateSkeleton_, dateFields_, fields, zone);
  if (letter == 'c') return Compose(dateTimeSkeleton_, dateTimeFields_, fields, zone);
  for (const auto& l : kLetters)
    if (l.letter == letter) return FormatField(l.kind, fields, zone);
  return {};
}

// ---- Wide forms

WString LocaleSnapshot::FormatTimeFieldW(const TimeFields& fields, char letter,
                                         const Timezone& zone) const {
  return String::FromACP(FormatTimeField(fields, letter, zone));
}

WString LocaleSnapshot::FormatDoubleW(double x, int precision, bool keepZeros) const {
  return String::FromACP(FormatDouble(x, precision, keepZeros));
}

WString LocaleSnapshot::FormatUnsignedW(std::uint32_t value) const {
  return String::FromACP(FormatUnsigned(value));
}

WString LocaleSnapshot::FormatIntW(std::int32_t value) const {
  return String::FromACP(FormatInt(value));
}

WString LocaleSnapshot::FormatMoneyW(double x, int kind) const {
  return String::FromACP(FormatMoney(x, kind));
}

WString LocaleSnapshot::FormatNumberW(double x) const {
  return FormatDoubleW(x, numberPrecision_, true);
}

WString LocaleSnapshot::FormatNumberListW(const std::vector<double>& list) const {
  WString out;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i) out += listSeparator_;
    out += FormatNumberW(list[i]);
  }
  return out;
}

// ---- Sizes and the measurement system

std::uint32_t CheckedSizeToInt(std::size_t size) {
  // A size beyond 32 bits is logged with the thread's stack, if there is a current thread, and the
  // low 32 bits are still returned: 0x100000005 gives 5.
  if (size <= 0xFFFFFFFFu) return static_cast<std::uint32_t>(size);
  WString message = u"Loss of data when converting size_t to int\n";
  if (Thread* thread = Thread::current()) message += String::FromACP(thread->dumpStack()) + u"\n";
  LogEventDispatcher& dispatcher = LogEventDispatcher::Instance();
  dispatcher.dispatch(LogEvent(1, 256, 1, u"Zynaro Roreruda (cast size_t)", message,
                               dispatcher.flags(), "util/inc/Utils", 48));
  return static_cast<std::uint32_t>(size);
}

// Returns the previous source so that a caller can put it back. A thread that has already loaded
// the old pointer may still call it after the exchange, so the old function must remain callable.
MeasureSource SetMeasureSource(MeasureSource source) { return measureSource.exchange(source); }

bool HostUsesUSMeasure() {
  // The user's setting, read from the environment without touching the process locale.
  locale_t user = newlocale(LC_MEASUREMENT_MASK, "", nullptr);
  if (!user) return false;
  const char* value = nl_langinfo_l(_NL_MEASUREMENT_MEASUREMENT, user);
  // The value is read before freelocale, because the pointer belongs to the locale object.
  bool us = value && *value == 2;  // 1 metric, 2 U.S.
  freelocale(user);
  return us;
}

}  // namespace TNK
