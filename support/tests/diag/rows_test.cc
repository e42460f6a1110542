/*
 * Pins how diagnostic rows are built, shown as text, counted, merged, sorted and filtered, and how
 * the helpers behind them convert host names, texts, numbers, dates and event messages. The row
 * tests build results that go through a result set, which shares its rows by pointer and sorts
 * them only for export. The later tests are tables of inputs with the exact result for each,
 * including the fallback for input that can't be converted.
 */
#include <gmock/gmock.h>

#include "support/diag/diagUtils.h"
#include "support/diag/valueClasses.h"

namespace zyn::diag {
namespace {

// Builds a row without a check, so its four check columns keep the defaults '', '', '' and 0 and
// the statistics pass over it.
DiagResult Info(const Value& machine, const Value& object, const Value& instance, const Value& counter,
                const Value& value) {
  return DiagResult(machine, "ZynInfo", object, instance, counter, value);
}

TEST(Rows, Normalisations) {
  // Lists and tuples become one comma-joined text, and bytes are decoded as code page 437, where
  // E9 is theta. The u'...' wrapper is removed only when the u and the quotes are both there, so
  // "u" and "'abc'" stay whole.
  struct Case {
    Value machine, value;
    std::string wantMachine;
    Value wantValue;
  } cases[] = {
      {"SRV01", Value(List{Value("a"), Value(1), Value(2.5)}), "srv01", Value("a,1,2.5")},
      {"srv01", Value::tuple({Value(true), Value(50.0), Value()}), "srv01", Value("True,50.0,None")},
      {"srv01", Value(Bytes(std::string("\xE9", 1))), "srv01", Value("\xCE\x98")},  // Greek capital theta
      {"srv01", Value("u'abc'"), "srv01", Value("abc")},
      {"srv01", Value("u''abc''"), "srv01", Value("abc")},
      {"srv01", Value("u"), "srv01", Value("u")},
      {"srv01", Value("'abc'"), "srv01", Value("'abc'")},
      {"srv01", Value(7), "srv01", Value(7)},
      {Value(), Value(""), "none", Value("")},
  };
  for (const auto& c : cases) {
    DiagResult r = Info(c.machine, "ZynDiag", "", "Version", c.value);
    EXPECT_EQ(r.machine(), Value(c.wantMachine)) << c.value.repr();
    EXPECT_EQ(r.value(), c.wantValue) << c.value.repr();
    // The kind is compared too, so that 7 has to stay a number and a joined list has to be a text.
    EXPECT_EQ(r.value().kind(), c.wantValue.kind()) << c.value.repr();
  }
  // Object, instance and counter given as bytes are decoded; other kinds stay.
  DiagResult b(Value("H"), Value(3), Value(Bytes("\x81")), Value(Bytes("x")), Value(4), Value(1));
  // Unlike the counter, which stays the number 4, a numeric category is turned into text.
  EXPECT_EQ(b.category(), Value("3"));
  EXPECT_EQ(b.object(), Value("\xC3\xBC"));  // u with diaeresis
  EXPECT_EQ(b.instance(), Value("x"));
  EXPECT_EQ(b.counter(), Value(4));
}

TEST(Rows, CheckFieldsAndTextForms) {
  DiagResult info = Info("SRV01", "Network Shares", "", "Folder Name", "D:\\x");
  // The text form quotes like a Python list, so the single backslash of D:\x appears doubled.
  EXPECT_EQ(info.str(), "['srv01', 'ZynInfo', 'Network Shares', '', 'Folder Name', 'D:\\\\x', '', '', '', 0]");
  DiagCheck c(false, "too old", "update it", kDiagCheckLevelWarning);
  EXPECT_EQ(c.str(), "[result=False;descr=too old,sol=update it,level=1]");
  EXPECT_EQ(DiagCheck(true).str(), "[result=True;descr=,sol=,level=2]");
  // Passing a check fills the last four columns of the row from its result, description, solution
  // and level.
  DiagResult checked("a", "ZynDB", "o", "", "c", 1, c);
  EXPECT_EQ(checked[idxCheckResult], Value(false));
  EXPECT_EQ(checked[idxCheckDescription], Value("too old"));
  EXPECT_EQ(checked[idxCheckSolution], Value("update it"));
  EXPECT_EQ(checked[idxCheckLevel], Value(1));
  EXPECT_STREQ(sdDiagResultKeys[idxCheckLevel], "CheckLevel");
  DiagResultSet s;
  s.addResult(info);
  EXPECT_EQ(s.str(), "[" + info.str() + "]");
}

TEST(Rows, StatisticsCountOnlyChecks) {
  DiagResultSet s;
  s.addResult(DiagResult("h", "c", "o", "", "x", 1, DiagCheck(true)));
  s.addResult(DiagResult("h", "c", "o", "", "x", 1, DiagCheck(true, "", "", kDiagCheckLevelInfo)));
  s.addResult(DiagResult("h", "c", "o", "", "x", 1, DiagCheck(false)));
  for (int i = 0; i < 5; ++i) s.addResult(Info("h", "o", "", "x", i));
  // The pair is failed checks, then all checks: one of three failed, and the five rows without a
  // check count in neither number.
  EXPECT_EQ(s.getCheckStatistics(), std::make_pair(1, 3));
}

// The expected order sorts by machine before object, then by counter, instance and value. "Used"
// for A therefore comes after "Size" for B.
TEST(Rows, ExportOrderAndMerging) {
  DiagResultSet a, b;
  a.addResult(Info("h", "Disk", "B", "Size", 1));
  a.addResult(Info("h", "Disk", "A", "Used", 2));
  a.addResult(Info("h", "Disk", "A", "Size", "text"));
  a.addResult(Info("h", "Disk", "A", "Size", 5));  // a number before a text in the total order
  b.addResult(Info("a", "Zeta", "", "Size", 9));
  b.addResult(Info("h", "Disk", "B", "Size", 1));  // equal in all keys: keeps its place after a's
  a.mergeResultSet(b);
  ASSERT_EQ(a.rows.size(), 6u);
  EXPECT_EQ(a.rows[4], b.rows[0]);  // the same row, shared
  auto out = a.getRowsToExport();
  std::vector<std::string> got;
  for (const auto& r : out) got.push_back(r->machine().str() + "/" + r->counter().str() + "/" + r->instance().str() + "/" + r->value().str());
  EXPECT_THAT(got, ::testing::ElementsAre("a/Size//9", "h/Size/A/5", "h/Size/A/text", "h/Size/B/1", "h/Size/B/1",
                                          "h/Used/A/2"));
  EXPECT_EQ(out[3], a.rows[0]);
  EXPECT_EQ(out[4], b.rows[1]);
  EXPECT_EQ(a.rows[0]->instance(), Value("B"));  // the set keeps its own order

  auto f = filterDiagResults(a.rows, "Disk", "Size");
  // Both B rows and the two A rows with "Size" match; "Used" and the "Zeta" row drop out.
  EXPECT_EQ(f.size(), 4u);
  auto withHole = a.rows;
  withHole.push_back(nullptr);
  // One null row empties the whole result instead of just being skipped.
  EXPECT_TRUE(filterDiagResults(withHole, "Disk", "Size").empty());
  // Merging a set into itself must double its 6 rows, so the source may be the very vector that is
  // growing.
  a.mergeResultSet(a);
  EXPECT_EQ(a.rows.size(), 12u);
}

TEST(HostNamesAndTexts, OneTable) {
  // A name is cut at its first dot unless it is an IPv4 address. An address whose first part is
  // zero is cut like a name, and case is kept, unlike in a row's machine.
  struct {
    Value in;
    std::string want;
  } names[] = {{"srv01.dom", "srv01"}, {"10.0.0.5", "10.0.0.5"}, {"0.1.2.3", "0"}, {Value(), ""},
               {"SRV02", "SRV02"}, {"00.1.2.3", "00"}, {".x", ""}};
  for (const auto& c : names) EXPECT_EQ(normalizedHostName(c.in), c.want) << c.in.repr();

  // Characters of code page 437 survive as UTF-8, so the result need not be ASCII. The euro sign,
  // which that page lacks, and the invalid byte FF each become one question mark.
  struct {
    Value in;
    std::string want;
  } ascii[] = {{"caf\xC3\xA9 \xE2\x82\xAC", "caf\xC3\xA9 ?"}, {"\xCE\x98\xE2\x96\x91", "\xCE\x98\xE2\x96\x91"},
               {"a\xFF" "b", "a?b"}, {Value(12), "12"}, {Value(), "None"}};
  for (const auto& c : ascii) EXPECT_EQ(toAscii(c.in), c.want) << c.in.repr();

  EXPECT_EQ(toUnicode(Value(Bytes("A\x80\xFF"))), Value("A\xC3\x87\xC2\xA0"));
  EXPECT_EQ(toUnicode(Value(3)), Value(3));
  // Every comma is replaced, so the result need not be a valid number.
  EXPECT_EQ(normFloatString("1,5,0"), "1.5.0");
  // Text must be a whole integer apart from outer spaces, so "1.5" gives 0 while the number 2.9 is
  // truncated to 2. Text too large for 64 bits gives 0 and is not clamped.
  struct {
    Value in;
    std::int64_t want;
  } ints[] = {{"42", 42}, {" 7 ", 7}, {"1.5", 0}, {"x", 0}, {Value(2.9), 2}, {Value(true), 1}, {Value(), 0},
              {"99999999999999999999", 0}};
  for (const auto& c : ints) EXPECT_EQ(getInt(c.in), c.want) << c.in.repr();
}

TEST(Times, WmiDateTimesAndDeltas) {
  // The trailing UTC offset is required but not applied: 08:15 with +060 stays 08:15.
  EXPECT_EQ(wmiDateTime("20240105081500.125000+060"), (DateTime{2024, 1, 5, 8, 15, 0, 125000}));
  EXPECT_EQ(wmiDateTime("20240105081500.000000-300"), (DateTime{2024, 1, 5, 8, 15, 0, 0}));
  // Among these are month 13, 30 February, a letter in the seconds and a comma in place of the
  // point.
  for (const char* bad : {"", "2024", "20241305081500.000000+000", "20240230081500.000000+000", "2024010508150x.000000+000",
                          "20240105081500,000000+000"})
    EXPECT_FALSE(wmiDateTime(bad).has_value()) << bad;
  EXPECT_EQ(WinTimeStamp(DateTime{1970, 1, 2, 0, 0, 0, 0}), 86400);
  // The difference is the second time minus the first, in hours.
  EXPECT_DOUBLE_EQ(gettimedelta(DateTime{2024, 1, 1, 0, 0, 0, 0}, DateTime{2024, 1, 1, 1, 30, 0, 0}), 1.5);
}

TEST(EventMessages, StructuredTags) {
  EXPECT_FALSE(parseStructuredZynaroXEventLog("plain text <lower>").has_value());
  auto d = parseStructuredZynaroXEventLog("<TYPE> Error </TYPE><MSG>\n disk full\t</MSG><LINE>12");
  ASSERT_TRUE(d.has_value());
  // LINE has no closing tag and gets no entry, which leaves two.
  EXPECT_EQ(d->size(), 2u);
  EXPECT_EQ(d->get("TYPE"), Value("Error"));
  EXPECT_EQ(d->get("MSG"), Value("disk full"));
  auto twice = parseStructuredZynaroXEventLog("<A>1</A><A>2</A>");
  // When a tag repeats, the first value wins.
  EXPECT_EQ(twice->get("A"), Value("1"));
}

}  // namespace
}  // namespace zyn::diag
