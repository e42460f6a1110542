/*
 * Exercises the diagnostic report writers at two levels. Rows built in memory go through the
 * rendering functions for text, TSV, XML and spreadsheet cells, and the results are compared as
 * exact strings. Tests on the shared fixture call the saving functions instead and then check the
 * contents of the written file, the list of files left in the folder, and the log. A failed save
 * reports through the log and not by throwing, so an empty log counts as part of a success.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>

#include "support/archive/ZynZIP.h"
#include "support/core/TextUtil.h"
#include "support/host/ZynPyExeRunTime.h"
#include "support/tests/host/PlantedLinks.h"
#include "zyndiag/lib/report/Excel.h"
#include "zyndiag/lib/perf/ZynPerf.h"
#include "zyndiag/lib/report/reportWriters.h"
#include "zyndiag/tests/common/Files.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace zyn::diag {
namespace {

using test::WriteFile;
using test::ReadFile;

// Leaving out the check is a case of its own: such a row has blank check fields and level 0 in the
// TSV and XML output and is not counted in the text report's total.
DiagRow WriterRow(const std::string& machine, const std::string& category,
                  const std::string& object, const std::string& instance,
                  const std::string& counter, const Value& value,
                  const std::optional<DiagCheck>& check = std::nullopt) {
  return std::make_shared<const DiagResult>(machine, category, object, instance, counter, value, check);
}

// Gives each test its own empty folder and a logger that writes to memory. There is no teardown,
// so the written files stay on disk after a run.
class Writers : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test name and process id in the folder name keep tests apart when several processes run
    // them at once. The folder is deleted first because a process id can come round again.
    dir_ = fs::path(ZYN_TEST_OUTPUT_DIR) / "writers_work" /
           (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The logger and log() share this one stream, so a test sees a message as soon as it is
    // logged.
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  // Only the target itself: no temporary or side file is left in the folder.
  std::vector<std::string> files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    // Directory iteration has no defined order, so the names are sorted to be comparable with a
    // fixed list.
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string log() const { return log_->text(); }

  fs::path dir_;
  std::shared_ptr<MemoryTextStream> log_;
  std::shared_ptr<Logger> logger_;
};

// The closing block of a text report without checks. It is written even when there are no rows, so
// the expected texts below end with it.
const std::string kNoChecks =
    "\r\nERROR Diagnostics\r\n-----------------\r\nTotal Checks: 0 (0 Succeeded; 0 Failed)\r\n";

// Ten input lines give six entries: the two blank lines and the patterns with two or four parts
// are dropped. A line that does not start with a backslash is a heading, and its trailing blanks
// are cut.
TEST(Template, Grammar) {
  auto lines = parseTemplate(
      "Heading one  \t\r\n"
      "\r\n"
      "   \n"
      "\\ZynInfo\\Disk\\Free(sort, wide)  \r\n"
      "\\ZynInfo\\Disk\\Free (unclosed\n"
      "\\*\\*\\*\n"
      "\\ZynInfo\\Disk\n"                 // two parts: ignored
      "\\ZynInfo\\Disk\\Free\\Extra\n"    // four parts: ignored
      "\\ZynInfo\\Disk\\Fr(ee\\x)\n"      // parts only before the parenthesis
      "Last");
  // Stops the test here on a wrong count, since the indexes below would read past the vector.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(lines[0].heading);
  EXPECT_EQ(lines[0].title, "Heading one");
  EXPECT_FALSE(lines[1].heading);
  EXPECT_EQ(lines[1].category, "ZynInfo");
  EXPECT_EQ(lines[1].object, "Disk");
  EXPECT_EQ(lines[1].counter, "Free");
  EXPECT_EQ(lines[1].options, "sort, wide");
  // An unclosed parenthesis drops the text from there on and gives no options, but the space
  // before it stays in the counter name.
  EXPECT_EQ(lines[2].counter, "Free ");
  EXPECT_EQ(lines[2].options, "");
  EXPECT_EQ(lines[3].object, "*");
  // The split at backslashes stops at the parenthesis, so the backslash in "ee\x" belongs to the
  // options and does not make a fourth part.
  EXPECT_EQ(lines[4].counter, "Fr");
  EXPECT_EQ(lines[4].options, "ee\\x");
  // The last line is read although no line break ends it.
  EXPECT_EQ(lines[5].title, "Last");
}

// "Empty" has a pattern that matches no row, "First" is followed directly by another heading and
// "Third" by nothing, so "Second" is the one heading printed. The row of category "Other" matches
// no pattern and is left out of the body.
TEST(TxtReport, EmptyHeadingsGoAndRowLinesArePadded) {
  const std::string counter50(50, 'c');
  auto lines = parseTemplate("Empty\n\\ZynInfo\\Nothing\\*\nFirst\nSecond\n\\ZynInfo\\Disk\\*\nThird\n");
  std::vector<DiagRow> rows = {WriterRow("srv01", "ZynInfo", "Disk", "C:", "Free", Value(42)),
                               WriterRow("srv01", "ZynInfo", "Disk", "", counter50, Value("x")),
                               WriterRow("srv01", "Other", "Disk", "", "Hidden", Value("y"))};
  // Labels are padded to 40 characters: "Free (C:):" has 10 and gets 30 spaces. The 50-character
  // counter is longer than that and is printed whole, with just the tab after it. The underline is
  // three longer than the title, 9 dashes for the 6 letters of "Second".
  std::string want = "\r\nSecond\r\n---------\r\n" + counter50 + ":\tx\r\n" + "Free (C:):" +
                     std::string(30, ' ') + "\t42\r\n" + kNoChecks;
  EXPECT_EQ(txtReport(std::nullopt, false, lines, rows), want);
}

// The main host comes first and has no title line of its own; the next machine gets "ZynDiag
// Results for". Without a main host, the first machine in sorted order takes that untitled place.
// srv03 has no matching row, so it gets no section at all.
TEST(TxtReport, SystemsMainFirstThenSortedAndOnlyTheSecondHeading) {
  auto lines = parseTemplate("Disk\n\\*\\Disk\\Free\n");
  std::vector<DiagRow> rows = {
      WriterRow("srv03", "ZynInfo", "Cpu", "", "Load", Value(1)),  // matches nothing
      WriterRow("srv01", "ZynInfo", "Disk", "", "Free", Value(1)),
      WriterRow("srv02", "ZynInfo", "Disk", "", "Free", Value(2))};
  const std::string line1 = "Free:" + std::string(35, ' ') + "\t1\r\n";
  const std::string line2 = "Free:" + std::string(35, ' ') + "\t2\r\n";
  const std::string disk = "\r\nDisk\r\n-------\r\n";
  EXPECT_EQ(txtReport(std::string("srv02"), false, lines, rows),
            disk + line2 + "\r\nZynDiag Results for srv01\r\n" + std::string(28, '-') + "\r\n" + disk + line1 +
                kNoChecks);
  EXPECT_EQ(txtReport(std::nullopt, false, lines, rows),
            disk + line1 + "\r\nZynDiag Results for srv02\r\n" + std::string(28, '-') + "\r\n" + disk + line2 +
                kNoChecks);
  // A main host without rows shows nothing.
  EXPECT_EQ(txtReport(std::string("zynmain"), false, lines, {rows[1]}), disk + line1 + kNoChecks);
  EXPECT_EQ(txtReport(std::nullopt, false, lines, {}), kNoChecks);
}

// Failed checks are numbered and listed with problem, solution and level. The total is 3 and not 4
// because "Cores" carries no check, and the passed check on D: is counted but not listed.
TEST(TxtReport, CheckOnlyListsTheFailedChecks) {
  std::vector<DiagRow> rows = {
      WriterRow("srv01", "ZynInfo", "Disk", "C:", "Free", Value(5),
                DiagCheck(false, "Low", "Clean", 2)),
      WriterRow("srv01", "ZynInfo", "Disk", "D:", "Free", Value(9), DiagCheck(true)),
      WriterRow("srv01", "ZynInfo", "Cpu", "", "Load", Value(99),
                DiagCheck(false, "High", "Wait", 1)),
      WriterRow("srv01", "ZynInfo", "Cpu", "", "Cores", Value(4))};
  const std::string want =
      "\r\nERROR Diagnostics\r\n-----------------\r\n"
      "(1) \\\\srv01\\Cpu\\Load\r\nProblem: High\r\nSolution: Wait\r\nLevel: 1\r\n\r\n"
      "(2) \\\\srv01\\Disk(C:)\\Free\r\nProblem: Low\r\nSolution: Clean\r\nLevel: 2\r\n\r\n"
      "Total Checks: 3 (1 Succeeded; 2 Failed)\r\n";
  // The template would match every row, yet check-only output has no body: it consists of the
  // check block alone.
  EXPECT_EQ(txtReport(std::nullopt, true, parseTemplate("Disk\n\\*\\*\\*\n"), rows), want);
  // Without --checkonly the same block follows the body.
  std::string full = txtReport(std::nullopt, false, parseTemplate("Disk\n\\*\\Disk\\*\n"), rows);
  EXPECT_TRUE(EndsWith(full, want)) << full;
  EXPECT_TRUE(StartsWith(full, "\r\nDisk\r\n-------\r\nFree (C:):")) << full;
}

TEST(TxtReport, WithoutTemplate) {
  // One line per row, check description first and then the value, ordered by machine; srv02 has no
  // check, so its line begins with the tab. The euro literal is split before "1" because a hex
  // escape would otherwise take that digit as part of itself.
  std::vector<DiagRow> rows = {WriterRow("srv02", "ZynInfo", "A", "", "B", Value("v2")),
                               WriterRow("srv01", "ZynInfo", "A", "", "B",
                                         Value("\xE2\x82\xAC"
                                               "1"),
                                         DiagCheck(false, "Problem \xC3\xA9", "s"))};
  // The euro sign is not in code page 437; e acute is.
  EXPECT_EQ(txtReportWithoutTemplate(rows), "Problem \xC3\xA9\t?1\r\n\tv2\r\n");
}

TEST_F(Writers, SaveTxtReadsTheTemplateAndReplacesTheFile) {
  WriteFile(dir_ / "t.txt", "Disk\n\\*\\Disk\\*\n");
  WriteFile(dir_ / "r.txt", "old");
  saveTxtFor(logger_, std::nullopt, path("r.txt"), false, path("t.txt"),
             {WriterRow("srv01", "ZynInfo", "Disk", "", "Free", Value(1))});
  EXPECT_EQ(ReadFile(dir_ / "r.txt"), "\r\nDisk\r\n-------\r\nFree:" + std::string(35, ' ') + "\t1\r\n" + kNoChecks);
  EXPECT_EQ(files(), (std::vector<std::string>{"r.txt", "t.txt"}));
  EXPECT_EQ(log(), "");
}

// The template is needed before the report can be replaced, so a missing one leaves the old report
// as it was. The call returns normally and the reason is found in the log.
TEST_F(Writers, UnreadableTemplateWritesNothing) {
  WriteFile(dir_ / "r.txt", "old");
  saveTxtFor(logger_, std::nullopt, path("r.txt"), false, path("missing.txt"),
             {WriterRow("srv01", "ZynInfo", "Disk", "", "Free", Value(1))});
  EXPECT_EQ(ReadFile(dir_ / "r.txt"), "old");
  // With no earlier report, the same failure must not leave an empty new file.
  saveTxtFor(logger_, std::nullopt, path("new.txt"), false, path("missing.txt"), {});
  EXPECT_FALSE(fs::exists(dir_ / "new.txt"));
  EXPECT_THAT(log(), HasSubstr("Failed to write output"));
  // A folder in place of the report: logged, nothing left behind.
  fs::create_directories(dir_ / "adir" / "inner");
  // This time the template can be read, so the failure comes from the target. The folder is not
  // empty, which keeps it from being replaced by a file.
  WriteFile(dir_ / "t.txt", "Disk\n");
  saveTxtFor(logger_, std::nullopt, path("adir"), false, path("t.txt"), {});
  EXPECT_TRUE(fs::is_directory(dir_ / "adir" / "inner"));
  EXPECT_EQ(files(), (std::vector<std::string>{"adir", "r.txt", "t.txt"}));
}

// A line has ten fields, and a row without a check still fills the last four, with level 0. Line
// breaks inside a field are removed, tabs become single spaces and the machine name is lowercased,
// so "a\tb\t" ends as "a b " with its last space kept.
TEST(TsvReport, FieldsOnOneLine) {
  std::vector<DiagRow> rows = {
      WriterRow("SRV01", "ZynInfo", "Obj", "", "Text", Value("line1\r\nline2\nend")),
      WriterRow("srv01", "ZynInfo", "Obj", "i", "Check", Value(2.5),
                DiagCheck(false, "d\r", "s", 1)),
      // A TAB in a field (an event source, an instance name) would give the line more fields.
      WriterRow("srv01", "EventLog", "Tab\tSource", "in\tstance", "C", Value("a\tb\t"))};
  EXPECT_EQ(tsvReport(rows),
            "srv01\tZynInfo\tObj\t\tText\tline1line2end\t\t\t\t0\r\n"
            "srv01\tZynInfo\tObj\ti\tCheck\t2.5\tFalse\td\ts\t1\r\n"
            "srv01\tEventLog\tTab Source\tin stance\tC\ta b \t\t\t\t0\r\n");
}

// Whatever the fields hold, the XML report and the spreadsheet stay documents an XML reader
// takes: control characters marked as [0xN], bytes that are not UTF-8 as U+FFFD.
TEST(XmlReport, EveryFieldStaysWellFormed) {
  const std::string fffd = "\xEF\xBF\xBD";
  // The two expectations differ in two places. A cell writes tab and line breaks as character
  // references where the report keeps them, and the report escapes double quotes where a cell
  // leaves them.
  struct Case {
    std::string text, report, cell;
  } cases[] = {
      {"a\x01" "b", "a[0x1]b", "a[0x1]b"},
      {std::string("n\0ul", 4), "n[0x0]ul", "n[0x0]ul"},
      {"\x0b\x0c\x1f\x7f", "[0xb][0xc][0x1f]\x7f", "[0xb][0xc][0x1f]\x7f"},
      {"\t\n\r", "\t\n\r", "&#9;&#10;&#13;"},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      {"\xef\xbf\xbe\xef\xbf\xbf", "[0xfffe][0xffff]", "[0xfffe][0xffff]"},
      {"x\xff" "y", "x" + fffd + "y", "x" + fffd + "y"},                    // a stray byte
      {"\xc3", fffd, fffd},                                                  // cut short
      {"\xc0\xaf", fffd + fffd, fffd + fffd},                                // overlong "/"
      {"\xed\xa0\x80", fffd + fffd + fffd, fffd + fffd + fffd},              // a surrogate
      {"<&>\"", "&lt;&amp;&gt;&quot;", "&lt;&amp;&gt;\""},
  };
  // U+FFFD replaces bytes one by one: the two-byte overlong slash gives two marks and the
  // three-byte surrogate three. U+FFFE and U+FFFF are validly encoded but not allowed in XML, so
  // they get the bracket form.
  for (const auto& c : cases) {
    EXPECT_EQ(escapeXmlText(c.text, false), c.report) << c.text;
    EXPECT_EQ(escapeXmlText(c.text, true), c.cell) << c.text;
  }
  std::vector<DiagRow> rows;
  for (const auto& c : cases)
    rows.push_back(WriterRow("srv\x01", "ZynInfo", "O\xff", "", c.text, Value(c.text),
                             DiagCheck(false, c.text, "s", 1)));
  // Reading the report back proves it well-formed as a whole, with the hostile text in counter,
  // value and description at once. Columns 0, 2 and 5 are machine, object and value.
  const TSV back = ParseDiagResultSet(xmlReport(rows));
  ASSERT_EQ(back.size(), rows.size());
  EXPECT_EQ(back[0][0].asText(), "srv[0x1]");
  EXPECT_EQ(back[0][2].asText(), "O" + fffd);
  EXPECT_EQ(back[0][5].asText(), "a[0x1]b");
  // The text form of other values is escaped in a cell too.
  EXPECT_EQ(xlsCell(Value(List{Value("<a&")})), "<Cell><Data ss:Type=\"String\">['&lt;a&amp;']</Data></Cell>");
}

// Fixes the report byte for byte: tab indentation, CRLF line ends and open-close pairs for empty
// elements. The time loses its microseconds and has a "T", whereas a spreadsheet cell separates
// date and time with a space.
TEST(XmlReport, ExactBytes) {
  std::vector<DiagRow> rows = {
      WriterRow("srv01", "ZynDB", "Obj", "", "a&b<c>\"d\"",
                Value(DateTime{2024, 3, 5, 14, 7, 9, 123456})),
      WriterRow("srv01", "ZynDB", "Obj", "x", "C", Value(5), DiagCheck(true, "", "", 1))};
  const std::string want =
      "<?xml version=\"1.0\" ?>\r\n"
      "<DiagResultSet>\r\n"
      "\t<DiagResult>\r\n"
      "\t\t<Machine>srv01</Machine>\r\n"
      "\t\t<Category>ZynDB</Category>\r\n"
      "\t\t<Object>Obj</Object>\r\n"
      "\t\t<Instance></Instance>\r\n"
      "\t\t<Counter>a&amp;b&lt;c&gt;&quot;d&quot;</Counter>\r\n"
      "\t\t<Value>2024-03-05T14:07:09</Value>\r\n"
      "\t\t<CheckResult></CheckResult>\r\n"
      "\t\t<CheckDescription></CheckDescription>\r\n"
      "\t\t<CheckSolution></CheckSolution>\r\n"
      "\t\t<CheckLevel>0</CheckLevel>\r\n"
      "\t</DiagResult>\r\n"
      "\t<DiagResult>\r\n"
      "\t\t<Machine>srv01</Machine>\r\n"
      "\t\t<Category>ZynDB</Category>\r\n"
      "\t\t<Object>Obj</Object>\r\n"
      "\t\t<Instance>x</Instance>\r\n"
      "\t\t<Counter>C</Counter>\r\n"
      "\t\t<Value>5</Value>\r\n"
      "\t\t<CheckResult>True</CheckResult>\r\n"
      "\t\t<CheckDescription></CheckDescription>\r\n"
      "\t\t<CheckSolution></CheckSolution>\r\n"
      "\t\t<CheckLevel>1</CheckLevel>\r\n"
      "\t</DiagResult>\r\n"
      "</DiagResultSet>\r\n";
  EXPECT_EQ(xmlReport(rows), want);
  // Without rows the root element is self-closed instead of an open-close pair.
  EXPECT_EQ(xmlReport(std::vector<DiagRow>{}), "<?xml version=\"1.0\" ?>\r\n<DiagResultSet/>\r\n");
}

// Entry names become relative with forward slashes: drive letter and leading slashes go. The parts
// "." and ".." are dropped, not resolved, so "a/./b/../r.xml" keeps its "b" and gives "a/b/r.xml".
TEST(Zip, EntryNames) {
  struct Case {
    const char *path, *want;
  } cases[] = {
      {"report.xml", "report.xml"},
      {"C:\\out\\report.xml", "out/report.xml"},
      {"/tmp/x/report.xml", "tmp/x/report.xml"},
      {"\\\\host\\share\\r.xml", "host/share/r.xml"},
      {"../../etc/r.xml", "etc/r.xml"},
      {"a/./b/../r.xml", "a/b/r.xml"},
  };
  for (const auto& c : cases) EXPECT_EQ(zipEntryName(c.path), c.want) << c.path;
}

TEST_F(Writers, ZipHoldsTheXmlAndNothingIsLeftBeside) {
  // A file with the name the XML would have if it were first written beside the archive. It must
  // keep its content, which shows that no such step uses the name.
  WriteFile(dir_ / "report.xml", "mine");
  std::vector<DiagRow> rows = {WriterRow("srv01", "ZynDB", "Obj", "", "C", Value(1))};
  saveXml(logger_, nullptr, path("report.zip"), false, rows, true);
  EXPECT_EQ(ReadFile(dir_ / "report.xml"), "mine");  // a file of the XML's name is not touched
  // Removed by hand so that the listing that follows shows what the writer itself left.
  fs::remove(dir_ / "report.xml");
  EXPECT_EQ(files(), std::vector<std::string>{"report.zip"});
  ZipFile zip(path("report.zip"));
  auto infos = zip.infolist();
  ASSERT_EQ(infos.size(), 1u);
  EXPECT_EQ(infos[0].filename, zipEntryName(path("report.xml")));
  EXPECT_EQ(infos[0].compress_type, ZIP_DEFLATED);
  EXPECT_EQ(zip.read(infos[0].filename), xmlReport(rows));
}

// Numbers, zero included, are typed as numbers. A boolean is text, "True", and an empty value
// still gets a string cell, so later cells of the row keep their columns.
TEST(Xls, Cells) {
  struct Case {
    Value v;
    const char* want;
  } cases[] = {
      {Value(true), "<Cell><Data ss:Type=\"String\">True</Data></Cell>"},
      {Value(0), "<Cell><Data ss:Type=\"Number\">0</Data></Cell>"},
      {Value(2.5), "<Cell><Data ss:Type=\"Number\">2.5</Data></Cell>"},
      {Value("a&b<c>\t\r\n\"q\""),
       "<Cell><Data ss:Type=\"String\">a&amp;b&lt;c&gt;&#9;&#13;&#10;\"q\"</Data></Cell>"},
      {Value(), "<Cell><Data ss:Type=\"String\"></Data></Cell>"},
      {Value(DateTime{2024, 3, 5, 14, 7, 9, 0}), "<Cell><Data ss:Type=\"String\">2024-03-05 14:07:09</Data></Cell>"},
  };
  for (const auto& c : cases) EXPECT_EQ(xlsCell(c.v), c.want) << c.v.repr();
}

TEST_F(Writers, XlsFileLayout) {
  saveXlsRows(logger_, path("s.xls"), {{Value(1), Value("a")}});
  std::string s = ReadFile(dir_ / "s.xls");
  EXPECT_TRUE(StartsWith(s, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<?mso-application progid=\"Excel.Sheet\"?>\r\n"))
      << s;
  EXPECT_THAT(s, HasSubstr("  <Table x:FullColumns=\"1\" x:FullRows=\"1\">\r\n<Row>\r\n"
                           "<Cell><Data ss:Type=\"Number\">1</Data></Cell>\r\n"
                           "<Cell><Data ss:Type=\"String\">a</Data></Cell>\r\n</Row>\r\n  </Table>\r\n"));
  EXPECT_THAT(s, HasSubstr("  <Author>zyndiag</Author>\r\n"));
  EXPECT_THAT(s, HasSubstr("    <Pane>\r\n     <Number>3</Number>\r\n     <ActiveRow>4</ActiveRow>\r\n"));
  EXPECT_TRUE(EndsWith(s, " <Worksheet ss:Name=\"Sheet3\">\r\n"
                          "  <WorksheetOptions xmlns=\"urn:schemas-microsoft-com:office:excel\">\r\n"
                          "   <ProtectObjects>False</ProtectObjects>\r\n"
                          "   <ProtectScenarios>False</ProtectScenarios>\r\n"
                          "  </WorksheetOptions>\r\n </Worksheet>\r\n</Workbook>\r\n"));
  // A doubled bare line feed would show a blank line written without its carriage return; a blank
  // line ending in CRLF does not match this.
  EXPECT_EQ(s.find("\n\n"), std::string::npos);
  // A writer given up before close leaves the old file and no temporary one.
  {
    // The writer goes out of scope without close(), and close() is the step that puts the new file
    // in place of the old.
    XMLExport x(path("s.xls"));
    x.writeRow({Value(2)});
  }
  EXPECT_EQ(ReadFile(dir_ / "s.xls"), s);
  EXPECT_EQ(files(), std::vector<std::string>{"s.xls"});
}

// The format name is matched without regard to case. srv02 is added first, but the exported rows
// are ordered by machine, so srv01 leads in the files.
TEST_F(Writers, SaveChoosesTheWriterByFormat) {
  DiagResultSet set;
  set.addResult(DiagResult("srv02", "ZynInfo", "A", "", "B", Value(1)));
  set.addResult(DiagResult("srv01", "ZynInfo", "A", "", "B", Value(2)));
  set.save(logger_, nullptr, path("r.xml"), "XML", false, "");
  EXPECT_EQ(ReadFile(dir_ / "r.xml"), xmlReport(set.getRowsToExport()));
  set.save(logger_, nullptr, path("r.tsv"), "Tsv", false, "");
  EXPECT_TRUE(StartsWith(ReadFile(dir_ / "r.tsv"), "srv01\t"));
  set.save(logger_, nullptr, path("r.xls"), "xls", false, "");
  set.save(logger_, nullptr, path("r.zip"), "ZIP", false, "");
  set.save(logger_, nullptr, path("r.txt"), "txt", false, "");
  // This is the text form without a template: no row has a check, so each line starts with its
  // tab, and srv01's 2 precedes srv02's 1.
  EXPECT_EQ(ReadFile(dir_ / "r.txt"), "\t2\r\n\t1\r\n");
  EXPECT_EQ(log(), "");
  // An unknown format is logged and creates no file, as the listing without "r.pdf" confirms.
  set.save(logger_, nullptr, path("r.pdf"), "pdf", false, "");
  EXPECT_THAT(log(), HasSubstr("Unsupported format pdf"));
  EXPECT_EQ(files(), (std::vector<std::string>{"r.tsv", "r.txt", "r.xls", "r.xml", "r.zip"}));
}

TEST_F(Writers, SpreadsheetOfHostileCellsReadsBack) {
  // The explicit length 4 carries the NUL byte into the string. The first row serves as the header
  // when read back, so two written rows give one record.
  saveXlsRows(logger_, path("s.xls"), {{Value("k")}, {Value(std::string("a\x01\0\xff", 4))}});
  ExcelRecordSet set(path("s.xls"));
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0]["k"].asText(), "a[0x1][0x0]\xEF\xBF\xBD");
}

// Whoever can write into the report folder may plant links under the names the writers
// take for their temporary files, or at the target itself: no writer writes through them.
TEST_F(Writers, NoWriterWritesThroughAPlantedLink) {
  // The victim lies beside the test folder, not in it, so it does not appear in the file listing
  // at the end.
  const fs::path victim = dir_.parent_path() / ("victim-" + std::to_string(::getpid()));
  WriteFile(victim, "victim");
  DiagResultSet set;
  set.addResult(DiagResult("srv01", "ZynInfo", "A", "", "B", Value(1)));
  // "book" is no format of save(); it stands for the multi-sheet writer, which the loop calls
  // directly.
  for (const std::string format : {"tsv", "txt", "xml", "zip", "xls", "book"}) {
    const fs::path target = dir_ / ("r." + format);
    const auto links = zyn::test::PlantLinks(target, victim);
    fs::create_symlink(victim, target);
    if (format == "book") {
      XMLMultiSheetExport book(target.string());
      book.openSheet("A");
      book.writeRow({Value(1)});
      book.close();
    } else {
      set.save(logger_, nullptr, target.string(), format, false, "");
    }
    EXPECT_EQ(ReadFile(victim), "victim") << format;
    // A writer that followed the link would leave it in place and change the victim. The target
    // must have become a regular file with content of its own.
    EXPECT_FALSE(fs::is_symlink(target)) << format;
    EXPECT_GT(fs::file_size(target), 0u) << format;
    // Taken away again so that the final listing holds the six reports alone.
    zyn::test::RemoveLinks(links);
  }
  EXPECT_EQ(log(), "");
  EXPECT_EQ(files(), (std::vector<std::string>{"r.book", "r.tsv", "r.txt", "r.xls", "r.xml", "r.zip"}));
}

// The build puts the shipped template beside the program; a relative name is read there.
TEST_F(Writers, ShippedTemplateFromTheResourceFolder) {
  std::ifstream in(fs::path(GetExtractedPath()) / "template.txt");
  ASSERT_TRUE(in) << GetExtractedPath();
  std::ostringstream text;
  text << in.rdbuf();
  auto lines = parseTemplate(text.str());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const TemplateLine& t) { return t.heading; }));
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const TemplateLine& t) { return !t.heading; }));
  // A byte order mark would become part of the first template line.
  EXPECT_EQ(text.str().find("\xEF\xBB\xBF"), std::string::npos);
  saveTxtFor(logger_, std::nullopt, path("r.txt"), false, "template.txt",
             {WriterRow("srv01", "SystemInfo", "Service", "JobStore", "State", Value("Running"))});
  EXPECT_THAT(ReadFile(dir_ / "r.txt"), HasSubstr("State (JobStore):"));
  EXPECT_EQ(log(), "");
}

// Where an office suite is installed, it reads the spreadsheet as the cell types say.
TEST_F(Writers, OfficeSuiteReadsTheSpreadsheet) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0) GTEST_SKIP() << "no soffice";
  saveXlsRows(logger_, path("s.xls"), {{Value(true), Value(0), Value("a\tb\nc")}});
  // HOME points into the test folder so that the office suite puts its profile there and not into
  // the user's own.
  std::string cmd = "cd '" + dir_.string() + "' && HOME='" + dir_.string() +
                    "' soffice --headless --convert-to csv s.xls >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // The boolean arrives as text and the zero as a number, while the tab and line break survive
  // inside one quoted field.
  EXPECT_EQ(ReadFile(dir_ / "s.csv"), "True,0,\"a\tb\nc\"\n");
}

// An empty instance drops the parentheses too. This is the form in which the check block names a
// failed counter.
TEST(ComposeCounter, Forms) {
  EXPECT_EQ(composeCounter("srv01", "Disk", "C:", "Free"), "\\\\srv01\\Disk(C:)\\Free");
  EXPECT_EQ(composeCounter("srv01", "Disk", "", "Free"), "\\\\srv01\\Disk\\Free");
}

}  // namespace
}  // namespace zyn::diag
