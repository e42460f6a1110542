/*
 * Checks how locale snapshots format and parse numbers, money, dates and times, with the classic
 * locale and with en_US and de_DE. Tests that use the two named locales begin with
 * REQUIRE_TEST_LOCALES, which builds them when absent and points LOCPATH at them; otherwise the
 * snapshot constructor may not find them. Several tests swap state shared by the whole process or
 * thread, such as the message box notifier, the measure source, environment variables, the current
 * locale or the log listeners, and put it back before they end so that later tests are not
 * affected.
 */
#include <gtest/gtest.h>
#include <locale.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "runtime/Calendar.h"
#include "runtime/LocaleSnapshot.h"
#include "runtime/TNKLogEvent.h"

// The C library's newlocale leaks its copy of LOCPATH on every call that searches it.
extern "C" const char* __lsan_default_suppressions() { return "leak:__argz_add_sep\n"; }

namespace {

using TNK::LocaleSnapshot;

// Locales beyond "C" are compiled from the system's locale sources into the test output
// folder once, and found through LOCPATH.
bool HaveTestLocales() {
  // The static initializer runs once per process, and its result is kept: after a failed build
  // later callers get false at once and their tests are skipped too.
  static const bool ready = [] {
    namespace fs = std::filesystem;
    fs::path root = fs::path(ZYN_TEST_OUTPUT_DIR) / "locales";
    // Both folders must be there; if either is missing, both locales are built again.
    if (!fs::exists(root / "en_US.UTF-8") || !fs::exists(root / "de_DE.UTF-8")) {
      // The process id gives each parallel test process its own work folder. The rename below then
      // brings both finished locales into place in one step, so no other process sees a
      // half-written one.
      fs::path work = root.string() + ".tmp" + std::to_string(getpid());
      fs::create_directories(work);
      for (const char* name : {"en_US", "de_DE"}) {
        std::string command = std::string("localedef -i ") + name + " -f UTF-8 " +
                              (work / (std::string(name) + ".UTF-8")).string() +
                              " >/dev/null 2>&1";
        if (std::system(command.c_str()) != 0) return false;
      }
      std::error_code ignored;
      fs::rename(work, root, ignored);  // a parallel test may have won; either copy serves
      // Clears the work folder if the rename failed because the target already had content; after
      // a successful rename there is nothing left to remove.
      fs::remove_all(work, ignored);
    }
    setenv("LOCPATH", root.c_str(), 1);
    return true;
  }();
  return ready;
}

// Use it directly in a TEST body: GTEST_SKIP returns from the function it stands in, so inside a
// helper the test itself would run on.
#define REQUIRE_TEST_LOCALES() \
  if (!HaveTestLocales()) GTEST_SKIP() << "localedef cannot build the test locales"

// Filled by RecordBox with title and text, in order of arrival. It outlives a single test, so
// clear it before counting entries.
std::vector<std::pair<std::u16string, std::u16string>> boxes;
void RecordBox(const std::u16string& title, const std::u16string& text) {
  boxes.emplace_back(title, text);
}

TEST(LocaleSnapshot, ClassicFormatsNumbers) {
  const LocaleSnapshot& c = LocaleSnapshot::Classic();
  // Without keepZeros, trailing zeros go, and then a bare point: 2.0 gives "2.00", then "2". With
  // it even "7." keeps its point. -0.001 rounds to "-0.00"; the stripped form also loses the sign
  // and becomes "0".
  struct Case {
    double x;
    int precision;
    bool keepZeros;
    const char* text;
  } cases[] = {
      {2.0, 2, false, "2"},          {1.5, 2, false, "1.5"},   {1.256, 2, false, "1.26"},
      {-0.001, 2, false, "0"},       {1234567.0, 2, false, "1234567"},
      {2.0, 2, true, "2.00"},        {7.0, 0, true, "7."},     {7.0, 0, false, "7"},
      {-0.001, 2, true, "-0.00"},    {-12.5, 3, false, "-12.5"}, {0.1, 1, false, "0.1"},
      {100.0, 2, false, "100"},      {-3.0, 1, false, "-3"},
  };
  for (const Case& k : cases)
    EXPECT_EQ(c.FormatDouble(k.x, k.precision, k.keepZeros), k.text)
        << k.x << " " << k.precision << " " << k.keepZeros;

  EXPECT_EQ(c.FormatInt(-5), "-5");
  EXPECT_EQ(c.FormatInt(INT32_MIN), "-2147483648");
  EXPECT_EQ(c.FormatInt(0), "0");
  EXPECT_EQ(c.FormatUnsigned(4294967295u), "4294967295");
  EXPECT_EQ(c.FormatUnsigned64(18446744073709551615ull), "18446744073709551615");
  // The wide forms keep two decimals, unlike FormatDouble with keepZeros off.
  EXPECT_EQ(c.FormatNumberW(2.0), u"2.00");
  EXPECT_EQ(c.FormatNumberListW({1.0, 2.5, -3.0}), u"1.00, 2.50, -3.00");
  EXPECT_EQ(c.DecimalPoint(), ".");
  EXPECT_EQ(c.ThousandsSeparator(), "");
  // Classic hands out the same object on each call, so references to it can be compared and kept.
  EXPECT_EQ(&c, &LocaleSnapshot::Classic());
}

TEST(LocaleSnapshot, ClassicParsesIntegers) {
  const LocaleSnapshot& c = LocaleSnapshot::Classic();
  // Blanks around the number and between sign and digits are accepted, but "-0" is refused. So is
  // -2147483648, although it fits the type; the lowest value accepted is -2147483647.
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {" +12 ", true, 12},        {"-0", false, 0},           {"2147483647", true, 2147483647},
      {"2147483648", false, 0},   {"-2147483648", false, 0},  {"-2147483647", true, -2147483647},
      {"12x", false, 0},          {"", false, 0},             {"- 7", true, -7},
      {"+", false, 0},            {"1 2", false, 0},          {"99999999999", false, 0},
  };
  for (const Case& k : cases) {
    // The marker 4242 shows that a failed parse leaves the caller's variable untouched.
    std::int32_t value = 4242;
    EXPECT_EQ(c.ParseInt(k.text, value), k.ok) << '"' << k.text << '"';
    EXPECT_EQ(value, k.ok ? k.value : 4242) << '"' << k.text << '"';
  }
}

TEST(LocaleSnapshot, LongTextsRaiseTheOverflowBox) {
  const LocaleSnapshot& c = LocaleSnapshot::Classic();
  // The setter returns the notifier it replaces, which is put back at the end of the test.
  TNK::MessageBoxNotifier previous = TNK::SetMessageBoxNotifier(&RecordBox);
  boxes.clear();
  std::string big = c.FormatDouble(1e300, 2, false);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, u"TNK::Locale buffer overflow");
  // 1e300 prints as 301 digits, the point and two zeros.
  EXPECT_EQ(boxes[0].second,
            u"Buffer overflow in TNK::Locale. Call the Tarn R&D Dunmere.\nPrecision = 2\nSize = 304");
  // The box counts the 304 characters of the unstripped text; with the point and two zeros
  // removed, 301 digits are left.
  EXPECT_EQ(big.size(), 301u);
  EXPECT_EQ(big.substr(0, 4), "1000");

  // Two boxes appear here, the second without numbers. The result is cut to 256 of the 300
  // decimals asked for: the 5 and 255 zeros, 258 characters with "0.".
  boxes.clear();
  std::string longFraction = c.FormatDouble(0.5, 300, true);
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[1].second, u"Buffer overflow in TNK::Locale. Call the Tarn R&D Dunmere.");
  EXPECT_EQ(longFraction, "0." + std::string("5") + std::string(255, '0'));
  TNK::SetMessageBoxNotifier(previous);
}

TEST(LocaleSnapshot, ClassicDateAndTimeShapes) {
  const LocaleSnapshot& c = LocaleSnapshot::Classic();
  using M = LocaleSnapshot::FieldMark;
  // Sizes are compared first, so the loop can index both lists with i.
  auto same = [](const std::vector<M>& a, const std::vector<std::pair<int, int>>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (a[i].kind != b[i].first || a[i].position != b[i].second) return false;
    return true;
  };
  // "%H:%M:%S" and "%m/%d/%y".
  EXPECT_EQ(c.TimeSkeleton(), "::");
  EXPECT_TRUE(same(c.TimeFieldMarks(), {{LocaleSnapshot::kHour24, 0},
                                        {LocaleSnapshot::kMinute, 1},
                                        {LocaleSnapshot::kSecond, 2}}));
  EXPECT_EQ(c.DateSkeleton(), "//");
  EXPECT_TRUE(same(c.DateFieldMarks(), {{LocaleSnapshot::kMonthNumber, 0},
                                        {LocaleSnapshot::kDayOfMonth, 1},
                                        {LocaleSnapshot::kYear2, 2}}));
  EXPECT_EQ(c.DateOrder(), LocaleSnapshot::kMonthDayYear);

  TNK::TimezoneSimple utc({}, 0, "UTC", "UTC");
  TNK::TimeFields f;
  // The arguments are day, month, year: 2 March 2024. The time of day is then set by hand.
  TNK::DateToFields(TNK::DateFromYMD(2, 3, 2024), f);  // Saturday
  f.hours = 7;
  f.minutes = 5;
  f.seconds = 9;
  EXPECT_EQ(c.FormatTimeField(f, 'X', utc), "07:05:09");
  EXPECT_EQ(c.FormatTimeField(f, 'x', utc), "03/02/24");
  EXPECT_EQ(c.FormatTimeField(f, 'c', utc), "Sat Mar  2 07:05:09 2024");  // day blank-padded
  EXPECT_EQ(c.FormatTimeField(f, 'A', utc), "Saturday");
  EXPECT_EQ(c.FormatTimeField(f, 'b', utc), "Mar");
  EXPECT_EQ(c.FormatTimeField(f, 'p', utc), "AM");
  EXPECT_EQ(c.FormatTimeField(f, 'I', utc), "07");
  // 31 days of January, 29 of February in a leap year and 2 of March make day 62.
  EXPECT_EQ(c.FormatTimeField(f, 'j', utc), "062");
  EXPECT_EQ(c.FormatTimeField(f, 'V', utc), "09");
  // An unknown format letter gives an empty text, not an error.
  EXPECT_EQ(c.FormatTimeField(f, 'q', utc), "");
  // The offset has the opposite sign of the printed one: -3600 seconds prints as "+0100". The
  // daylight flag adds an hour and picks the second name.
  TNK::TimezoneSimple cet({}, -3600, "CET", "CEST");
  EXPECT_EQ(c.FormatTimeField(f, 'z', cet), "+0100");
  f.daylight = 1;
  EXPECT_EQ(c.FormatTimeField(f, 'z', cet), "+0200");
  EXPECT_EQ(c.FormatTimeField(f, 'Z', cet), "CEST");

  // Name lookup ignores case and blanks around the name, and returns 0 when nothing matches.
  // Months count from 1, weekdays from Monday = 1 to Sunday = 7.
  EXPECT_EQ(c.MonthFromName(" november "), 11);
  EXPECT_EQ(c.MonthFromName("DEC"), 12);
  EXPECT_EQ(c.MonthFromName("Movember"), 0);
  EXPECT_EQ(c.WeekdayFromName("sunday"), 7);
  EXPECT_EQ(c.WeekdayFromName("Mon"), 1);
  EXPECT_EQ(c.WeekdayFromName(""), 0);

  TNK::TimeFields parsed{};
  ASSERT_TRUE(c.ParseDate("11/30/90", parsed));
  // Parsed fields count as in struct tm: years from 1900 and months from 0, so November is 10,
  // whereas MonthFromName gives 11.
  EXPECT_EQ(parsed.year, 90);
  EXPECT_EQ(parsed.month, 10);
  EXPECT_EQ(parsed.dayOfMonth, 30);
  // The day is checked against the month, so 30 February is refused.
  EXPECT_FALSE(c.ParseDate("02/30/90", parsed));
  ASSERT_TRUE(c.ParseTime("10:30:15 PM", parsed));
  EXPECT_EQ(parsed.hours, 22);
  EXPECT_EQ(parsed.minutes, 30);
  EXPECT_EQ(parsed.seconds, 15);
  EXPECT_FALSE(c.ParseTime("25:00", parsed));
}

TEST(LocaleSnapshot, GroupingOfAnotherLocale) {
  REQUIRE_TEST_LOCALES();
  // Copied into a string because a later setlocale call may overwrite the buffer it returned.
  std::string before = setlocale(LC_ALL, nullptr);
  LocaleSnapshot us("en_US.UTF-8");
  // Building a snapshot must leave both the global locale and the calling thread's locale as they
  // were.
  EXPECT_EQ(setlocale(LC_ALL, nullptr), before);
  EXPECT_EQ(uselocale(nullptr), LC_GLOBAL_LOCALE);

  EXPECT_EQ(us.FormatDouble(1234567.0, 2, false), "1,234,567");
  EXPECT_EQ(us.FormatDouble(-1234567.25, 2, false), "-1,234,567.25");
  // Three digits after a sign need no separator; a count that included the sign would give
  // "-,123".
  EXPECT_EQ(us.FormatDouble(-123.0, 2, false), "-123");
  EXPECT_EQ(us.FormatInt(-1000), "-1,000");
  EXPECT_EQ(us.FormatUnsigned(4294967295u), "4,294,967,295");
  // Separators may be left out altogether, but when present they must split the digits into proper
  // groups: "1,234,567" passes, "12,34,567" and "1234,567" do not.
  struct Case {
    const char* text;
    bool ok;
    std::int32_t value;
  } cases[] = {
      {"1,234,567", true, 1234567}, {"12,34,567", false, 0}, {"1234567", true, 1234567},
      {"1,234,", false, 0},         {"1234,567", false, 0},  {"-1,000", true, -1000},
      {",123", false, 0},
  };
  for (const Case& k : cases) {
    std::int32_t value = 0;
    EXPECT_EQ(us.ParseInt(k.text, value), k.ok) << k.text;
    if (k.ok) {
      EXPECT_EQ(value, k.value) << k.text;
    }
  }
  double d = 0;
  EXPECT_TRUE(us.ParseLocalDouble("1,234.5", d));
  EXPECT_DOUBLE_EQ(d, 1234.5);
  // Amounts are in cents: 123456 is 1,234.56. The second argument picks no symbol (0), the local
  // symbol (1) or the international code (2).
  EXPECT_EQ(us.FormatMoney(123456, 1), "$1,234.56");
  EXPECT_EQ(us.FormatMoney(-123456, 1), "-$1,234.56");
  EXPECT_EQ(us.FormatMoney(123456, 2), "USD 1,234.56");
  EXPECT_EQ(us.FormatMoney(123456, 0), "1,234.56");
  // Parentheses mark a negative amount, and the parsed result is in cents again.
  EXPECT_TRUE(us.ParseMoney("($1,234.56)", d, 1));
  EXPECT_DOUBLE_EQ(d, -123456.0);
}

TEST(LocaleSnapshot, NumbersIgnoreADecimalCommaLocale) {
  REQUIRE_TEST_LOCALES();
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", nullptr);
  ASSERT_NE(german, nullptr);
  // With a decimal-comma locale active on this thread, code that asked the current locale for its
  // decimal point would print "1,5" below.
  locale_t old = uselocale(german);
  LocaleSnapshot de("de_DE.UTF-8");
  EXPECT_EQ(de.FormatDouble(1234.5, 2, false), "1.234,5");
  EXPECT_EQ(de.DateOrder(), LocaleSnapshot::kDayMonthYear);
  const LocaleSnapshot& c = LocaleSnapshot::Classic();
  EXPECT_EQ(c.FormatDouble(1.5, 2, false), "1.5");
  const char* end = nullptr;
  EXPECT_DOUBLE_EQ(TNK::ParseDouble("1.5", &end), 1.5);
  // The comma ends the number, so just the 1 is read.
  EXPECT_DOUBLE_EQ(TNK::ParseDouble("1,5", &end), 1.0);
  // The thread must leave this locale before it is freed; freeing one still in use is undefined.
  uselocale(old);
  freelocale(german);
}

TEST(LocaleSnapshot, MeasurementSystemOfTheUser) {
  REQUIRE_TEST_LOCALES();
  const char* saved[] = {"LC_ALL", "LC_MEASUREMENT", "LANG"};
  std::vector<std::string> values;
  // "\x01" stands for a variable that was not set, so that the restoring loop can tell it from one
  // set to an empty value.
  for (const char* v : saved) values.push_back(std::getenv(v) ? std::getenv(v) : "\x01");
  // LC_ALL would override LC_MEASUREMENT, and LANG would supply a value once it is unset, so both
  // have to go.
  unsetenv("LC_ALL");
  unsetenv("LANG");
  setenv("LC_MEASUREMENT", "en_US.UTF-8", 1);
  EXPECT_TRUE(TNK::HostUsesUSMeasure());
  setenv("LC_MEASUREMENT", "de_DE.UTF-8", 1);
  EXPECT_FALSE(TNK::HostUsesUSMeasure());
  unsetenv("LC_MEASUREMENT");
  EXPECT_FALSE(TNK::HostUsesUSMeasure());  // "C" is metric
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (values[i] == "\x01")
      unsetenv(saved[i]);
    else
      setenv(saved[i], values[i].c_str(), 1);
  }

  // The same Classic object gives both answers below, so the source is asked on each call and not
  // remembered in the snapshot.
  TNK::MeasureSource previous = TNK::SetMeasureSource([] { return true; });
  EXPECT_TRUE(LocaleSnapshot::Classic().IsUSMeasure());
  TNK::SetMeasureSource([] { return false; });
  EXPECT_FALSE(LocaleSnapshot::Classic().IsUSMeasure());
  TNK::SetMeasureSource(previous);
}

TEST(LocaleSnapshot, UnknownLocaleIsRefused) {
  EXPECT_THROW(LocaleSnapshot("xx_NOWHERE"), TNK::IllegalArgumentException);
}

// Collects the text of each event it is handed. The dispatcher gets its plain address, so it must
// be removed before it goes out of scope.
class Recorder : public TNK::LogEventListener {
 public:
  void handle(const TNK::LogEvent& event) override { events.push_back(event.message()); }
  std::vector<std::u16string> events;
};

TEST(LocaleSnapshot, LossySizeConversionIsReported) {
  Recorder recorder;
  TNK::LogEventDispatcher::Instance().addListener(&recorder);
  EXPECT_EQ(TNK::CheckedSizeToInt(5), 5u);
  EXPECT_TRUE(recorder.events.empty());
  // 0x100000005 is 2^32 + 5; its low 32 bits are 5. The value is still returned, and the loss is
  // reported as an event.
  EXPECT_EQ(TNK::CheckedSizeToInt(0x100000005ull), 5u);
  // Removed before the ASSERT below, which returns from the test on failure and would leave a dead
  // listener registered.
  TNK::LogEventDispatcher::Instance().removeListener(&recorder);
  ASSERT_EQ(recorder.events.size(), 1u);
  // rfind with position 0 tests for a prefix, so whatever follows the first line of the message is
  // left open.
  EXPECT_EQ(recorder.events[0].rfind(u"Loss of data when converting size_t to int\n", 0), 0u);
}

}  // namespace
