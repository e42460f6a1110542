// The status report, byte for byte, with a fixed clock.
#include <sys/stat.h>

#include "groundwork/tests/checks/Fixture.h"
#include "support/core/Logger.h"

namespace groundwork::test {
namespace {

// Compares whole report texts with expected ones built from three shared pieces: the title block,
// Head() with a company name, and the notes for a Roreruda upgrade. A report test first prepares
// settings and preferences, then calls write(), which builds a StatusReport over them with the
// clock fixed at 7 March 2021, lets it create the file in the test folder and hands the text back.
// A scripted finder plays the SQL server where database lines matter; the finder and the check
// list may also be null. The later tests turn to replacing an old report, to folders that refuse
// one and to the form of the time.
const std::string kTitle = std::string(31, ' ') + "Groundwork Report" + std::string(32, ' ') + "\r\n" +
                           std::string(31, ' ') + "*****************" + std::string(32, ' ') + "\r\n";

// The creation time here has to match the fixed clock in write(): month 3 appears as "Mar" and day
// 7 as "07". The company is expected in the bytes of the written file, not in UTF-8, and follows
// the colon without a space.
std::string Head(const std::string& company) {
  return kTitle +
         "Report created on: 07, Mar 2021 14:05:09\r\n"
         "\r\n"
         "Registration Info\r\n"
         "*****************\r\n"
         "Company Name:" +
         company +
         "\r\n"
         "\r\n"
         "System Info\r\n"
         "***********\r\n";
}

// Expected only after a report that found an installed product. The leading empty line separates
// the notes from "No errors found." before them. The 12.0 belongs to the installed system, the
// 13.0.0 in the folder name to the media that will upgrade it.
const char* kRorerudaNotes =
    "\r\n"
    "Notes\r\n"
    "*****\r\n"
    "Please perform the following actions on your Zynaro Roreruda 12.0 system before starting the upgrade "
    "installer:\r\n"
    "     * Delete as many jobs as possible (archive them if necessary)\r\n"
    "     * Delete as many documents as possible in the Public PageStore(s)\r\n"
    "     * Answer as many messages (Message Board) as possible\r\n"
    "     * Make sure all Windows updates are installed\r\n"
    "\r\n"
    "To start the upgrade installer: double-click setup.exe in Tarn_DVD\\Roreruda_13.0.0_DVD\r\n";

// Three values in the form of a registry export. The report prints them as name, marketing number
// and build: "Zynaro Roreruda 12.0", then "12.4", then "(build 12.4.1)".
const char* kReportUpgradeKey =
    "\"ProductName\"=\"Zynaro Roreruda 12.0\"\r\n\"ProductVersion\"=\"12.4.1\"\r\n\"MktReleaseNumber\"=\"12.4\"";

class ReportTest : public ChecksTest {
 protected:
  // Creates the report and returns its text; the path goes out through the optional pointer.
  // Preferences and settings are dereferenced here, so makeSettings() and makePreferences() must
  // have run before. A null finder gives no database lines, and a null check list gives "No errors
  // found.".
  std::string write(DatabaseFinder* finder, const CheckList* checks, std::string* path = nullptr) {
    StatusReport report(logger_, finder, options_, *preferences_, *settings_, checks,
                        std::make_shared<zyn::FixedLogClock>(2021, 3, 7, 14, 5, 9));
    const std::string written = report.create(dir_.string());
    if (path) *path = written;
    // create() must return the folder joined with fileName(). On failure it returns an empty
    // string, which would show up here before the file is read.
    EXPECT_EQ(written, (dir_ / report.fileName()).string());
    return ReadFile(written);
  }
};

TEST_F(ReportTest, NewInstallation) {
  makeSettings("");
  makePreferences("Acme");
  const CheckList none;
  std::string path;
  const std::string text = write(nullptr, &none, &path);
  EXPECT_EQ(fs::path(path).filename(), "Roreruda-13.0-Groundwork-report.txt");
  EXPECT_EQ(text, Head("Acme") + "No Zynaro Roreruda 13.0 system installed on this PC\r\n\r\nNo errors found.\r\n");
  // Guards the title constant itself: 31 blanks, 17 characters and 32 blanks make 80, plus CR LF,
  // for two rows, so 164 bytes.
  EXPECT_EQ(kTitle.size(), 2u * (80 + 2));
}

TEST_F(ReportTest, UpgradeWithDatabaseSizes) {
  makeSettings(kReportUpgradeKey);
  makePreferences("Acme");
  auto script = std::make_shared<Script>();
  script->answers["USE master"] = {};
  script->answers["SELECT @@VERSION"] = {
      {List{Value("  SQL Server 2008 R2 - 10.50 (X64) \n\tJun 28 2012\n\tCopyright\n\tStandard Edition (64-bit)\n")}}};
  script->answers["select * from sys.databases where name <> 'tempdb'"] = {{List{Value("FW_Store")}}};
  // The extent query carries no database name, so the script expects the database to be selected
  // first, with its name in brackets.
  script->answers["USE [FW_Store]"] = {};
  // 9.5 GB and 1 MB: 155648 and 16 extents of 64 KB.
  script->answers["DBCC SHOWFILESTATS"] = {
      {List{Value(1), Value(1), Value(155648), Value(9), Value("FW_Store")},
       List{Value(3), Value(1), Value(16), Value(1), Value("FW_Store_2")}}};
  ScriptedFinder finder(script);
  EXPECT_EQ(write(&finder, nullptr),
            Head("Acme") +
                "Zynaro Roreruda 12.0 12.4 (build 12.4.1) installed\r\n"
                "SQL Server 2008 R2 - 10.50 (X64)-standard edition (64-bit) installed\r\n"
                "Database sizes:\r\n"
                "\tFW_Store: 9728 MB\r\n"
                "\tFW_Store: 1 MB\r\n"
                "\r\n"
                "No errors found.\r\n" +
                kRorerudaNotes);
}

TEST_F(ReportTest, SqlServerLinesNeedTheVersionPart) {
  makeSettings(kReportUpgradeKey);
  makePreferences("");
  auto script = std::make_shared<Script>();
  script->answers["USE master"] = {};
  // Three lines only, so the fourth, which would give the edition, is missing. The report then
  // leaves out the SQL Server line and the database sizes too, although the script has an answer
  // for them.
  script->answers["SELECT @@VERSION"] = {{List{Value("one\ntwo\nthree")}}};
  script->answers["select * from sys.databases where name <> 'tempdb'"] = {{List{Value("db")}}};
  script->answers["USE [db]"] = {};
  script->answers["DBCC SHOWFILESTATS"] = {{List{Value(1), Value(1), Value(16), Value(1), Value("db")}}};
  ScriptedFinder finder(script);
  const std::string noSql = Head("") + "Zynaro Roreruda 12.0 12.4 (build 12.4.1) installed\r\n\r\nNo errors found.\r\n" +
                            kRorerudaNotes;
  EXPECT_EQ(write(&finder, nullptr), noSql);

  // A server that cannot be opened must lead to the same text as the unusable version above, and
  // not to a failed report.
  auto refused = std::make_shared<Script>();
  refused->refuseOpen = true;
  ScriptedFinder down(refused);
  EXPECT_EQ(write(&down, nullptr), noSql);
}

TEST_F(ReportTest, VelmarUpgradeWithoutThePageStoreLine) {
  // Both the old and the new product change with isRoreruda: the file name and the media folder
  // say Velmar 6.0, the notes name the installed Velmar 5.0, and the line on the Public
  // PageStore(s) drops out.
  Options o;
  o.isRoreruda = false;
  makeSettings("\"ProductName\"=\"Velmar 5.0\"\r\n\"ProductVersion\"=\"5.0.2\"\r\n\"MktReleaseNumber\"=\"5.0\"", o);
  makePreferences("Acme");
  std::string path;
  const std::string text = write(nullptr, nullptr, &path);
  EXPECT_EQ(fs::path(path).filename(), "Velmar-6.0-Groundwork-report.txt");
  EXPECT_EQ(text, Head("Acme") +
                      "Velmar 5.0 5.0 (build 5.0.2) installed\r\n"
                      "\r\n"
                      "No errors found.\r\n"
                      "\r\n"
                      "Notes\r\n"
                      "*****\r\n"
                      "Please perform the following actions on your Velmar 5.0 system before starting the upgrade "
                      "installer:\r\n"
                      "     * Delete as many jobs as possible (archive them if necessary)\r\n"
                      "     * Answer as many messages (Message Board) as possible\r\n"
                      "     * Make sure all Windows updates are installed\r\n"
                      "\r\n"
                      "To start the upgrade installer: double-click setup.exe in Tarn_DVD\\Velmar_6.0.0_DVD\r\n");
}

TEST_F(ReportTest, ForcedUpgradeHasNoMarketingNumber) {
  Options o;
  o.upgrade = true;
  // No registry values, yet the upgrade option makes the report name an installation, 10.0 with
  // build 10.0.0.0. As the marketing number is empty, the blanks on both sides of it remain, hence
  // two blanks before "(build".
  makeSettings("", o);
  makePreferences("Acme");
  EXPECT_EQ(write(nullptr, nullptr),
            Head("Acme") +
                "Zynaro Roreruda 10.0  (build 10.0.0.0) installed\r\n"
                "\r\n"
                "No errors found.\r\n"
                "\r\n"
                "Notes\r\n"
                "*****\r\n"
                "Please perform the following actions on your Zynaro Roreruda 10.0 system before starting the "
                "upgrade installer:\r\n"
                "     * Delete as many jobs as possible (archive them if necessary)\r\n"
                "     * Delete as many documents as possible in the Public PageStore(s)\r\n"
                "     * Answer as many messages (Message Board) as possible\r\n"
                "     * Make sure all Windows updates are installed\r\n"
                "\r\n"
                "To start the upgrade installer: double-click setup.exe in Tarn_DVD\\Roreruda_13.0.0_DVD\r\n");
  EXPECT_EQ(log().find("Error Creating StatusReport"), std::string::npos) << log();
}

TEST_F(ReportTest, ErrorsAndWarnings) {
  makeSettings("");
  makePreferences("Acme");
  const CheckServices s{logger_, preferences_.get(), settings_.get(), &options_, nullptr};
  // Issues are sorted by severity first and by check second, so "Disks" appears in both sections
  // and "E: is gone" comes before "D: is slow". "Clean" has no issues and leaves no trace, and "No
  // errors found." gives way to the sections.
  const CheckList checks = {
      std::make_shared<Found>(s, "Clean", std::vector<BaseCheck::Issue>{}),
      std::make_shared<Found>(s, "Disks",
                              std::vector<BaseCheck::Issue>{{checkStatusError, "C: is full"},
                                                            {checkStatusWarning, "D: is slow"},
                                                            {checkStatusError, "E: is gone"}}),
      std::make_shared<Found>(s, "Network", std::vector<BaseCheck::Issue>{{checkStatusWarning, "one adapter"}}),
  };
  EXPECT_EQ(write(nullptr, &checks), Head("Acme") +
                                         "No Zynaro Roreruda 13.0 system installed on this PC\r\n"
                                         "\r\n"
                                         "\r\n"
                                         "Errors\r\n"
                                         "******\r\n"
                                         "Disks: C: is full\r\n"
                                         "Disks: E: is gone\r\n"
                                         "\r\n"
                                         "Warnings\r\n"
                                         "********\r\n"
                                         "Disks: D: is slow\r\n"
                                         "Network: one adapter\r\n");
}

TEST_F(ReportTest, CompanyNamesInTheCodePage) {
  makeSettings("");
  struct Case {
    const char* name;
    std::string company, written;
  } cases[] = {
      {"e acute", "Caf\xC3\xA9", "Caf\xE9"},
      {"euro sign", "\xE2\x82\xAC", "\x80"},
      {"L with stroke", "\xC5\x81\xC3\xB3" "d\xC5\xBA", "?\xF3" "d?"},
      {"beyond the plane", "x\xF0\x9F\x98\x80y", "x?y"},
      {"invalid bytes", "a\xFF" "b", "a?b"},
      {"brackets and quotes", "]'};", "]'};"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    makePreferences(c.company);
    EXPECT_EQ(write(nullptr, nullptr),
              Head(c.written) + "No Zynaro Roreruda 13.0 system installed on this PC\r\n\r\nNo errors found.\r\n");
  }
}

TEST_F(ReportTest, ReplacesAnExistingReport) {
  makeSettings("");
  makePreferences("Acme");
  const fs::path old = dir_ / "Roreruda-13.0-Groundwork-report.txt";
  const std::string expected =
      Head("Acme") + "No Zynaro Roreruda 13.0 system installed on this PC\r\n\r\nNo errors found.\r\n";
  // Far longer than the new report, so a file that was overwritten without being cut would keep a
  // tail of "x". The temporary stream closes at the end of the statement, before write() starts.
  std::ofstream(old) << std::string(5000, 'x');
  EXPECT_EQ(write(nullptr, nullptr), expected);

  // A link in the report's place is replaced; the file it pointed to stays as it was.
  const fs::path outside = dir_ / "outside.txt";
  std::ofstream(outside) << "keep";
  fs::remove(old);
  fs::create_symlink(outside, old);
  EXPECT_EQ(write(nullptr, nullptr), expected);
  EXPECT_FALSE(fs::is_symlink(old));
  EXPECT_EQ(ReadFile(outside), "keep");
}

TEST_F(ReportTest, UnwritableFolder) {
  makeSettings("");
  makePreferences("Acme");
  struct Case {
    const char* name;
    fs::path folder;
  } cases[] = {
      {"missing folder", dir_ / "missing"},
      {"a file, not a folder", dir_ / "plain"},
      {"a folder in place of the report", dir_ / "taken"},
  };
  std::ofstream(dir_ / "plain") << "x";
  fs::create_directories(dir_ / "taken" / "Roreruda-13.0-Groundwork-report.txt" / "inside");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared for each case, so that the message found below comes from this attempt and not from
    // the one before.
    log_->clear();
    // Built by hand because write() expects a path back and reads the file, while a failure here
    // yields an empty string and no report.
    StatusReport report(logger_, nullptr, options_, *preferences_, *settings_, nullptr);
    EXPECT_EQ(report.create(c.folder.string()), "");
    EXPECT_NE(log().find("Error Creating StatusReport"), std::string::npos) << log();
  }
  EXPECT_TRUE(fs::exists(dir_ / "taken" / "Roreruda-13.0-Groundwork-report.txt" / "inside"));
}

TEST_F(ReportTest, TimeFormIsEnglishAndTwoDigit) {
  // std::tm counts years from 1900 and months from 0, so 11 is December. Day, hour, minute and
  // second are single digits here to show the padding.
  std::tm t{};
  t.tm_year = 2021 - 1900;
  t.tm_mon = 11;
  t.tm_mday = 1;
  t.tm_hour = 0;
  t.tm_min = 0;
  t.tm_sec = 5;
  EXPECT_EQ(reportTime(t), "01, Dec 2021 00:00:05");
}

}  // namespace
}  // namespace groundwork::test
