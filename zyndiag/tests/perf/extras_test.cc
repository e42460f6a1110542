/*
 * Checks the helpers that look up, merge, display and log diagnostic rows, and those that read
 * facts from a host. The first group works on rows and tables built in memory, with output caught
 * in a string or memory stream. The second group needs a host: the ExtrasHost fixture writes a
 * small installation to disk, with host.json, a registry file and a drive folder, and makes it the
 * current one. The functions under test then reach it through platform::Current(), and their
 * effects are read back from its journal and its drive folder.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "platform/Host.h"
#include "zyndiag/collectZynDiag.h"
#include "zyndiag/lib/collect/collectDLLVersion.h"
#include "support/diag/diagUtils.h"
#include "zyndiag/lib/report/serverDump.h"
#include "zyndiag/lib/report/treeNodes.h"
#include "support/diag/valueClasses.h"
#include "zyndiag/lib/report/zyndiag_controller.h"

namespace fs = std::filesystem;
using ::testing::HasSubstr;

namespace zyn::diag {
namespace {

// Builds a row with the category fixed to "ZynDiag", an empty instance and no check result, so
// that tests vary just the parts they compare.
DiagRow Row(const std::string& machine, const std::string& object, const std::string& counter, const Value& value) {
  return std::make_shared<const DiagResult>(machine, "ZynDiag", object, "", counter, value, std::nullopt);
}

TEST(Extras, FilterDiagResultGivesTheFirstMatch) {
  std::vector<DiagRow> rows = {Row("a", "O", "C", 1), Row("b", "O", "C", 2), Row("c", "O", "D", 3)};
  // Object and counter decide the match, not the machine: the rows of a and b both fit, and a wins
  // by coming first.
  auto r = filterDiagResult(rows, "O", "C");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->value(), Value(1));
  EXPECT_EQ(filterDiagResult(rows, "O", "X"), nullptr);
  EXPECT_EQ(filterDiagResult({}, "O", "C"), nullptr);
}

TEST(Extras, WriteHeaderNamesTheTenColumns) {
  std::ostringstream out;
  writeHeader(out);
  EXPECT_EQ(out.str(),
            "Machine\tCategory\tObject\tInstance\tCounter\tValue\tCheckResult\tCheckDescription\tCheckSolution\t"
            "CheckLevel\r\n");
}

TEST(Extras, MergingTwoDumpsOfSystems) {
  ServerDumpData a, b;
  DiagResultSet ra, rb;
  ra.addResult(Row("srv01", "O", "C", 1));
  rb.addResult(Row("srv02", "O", "C", 2));
  a.setDiagResults(ra);
  b.setDiagResults(rb);
  a.setExtendedReport("first");
  b.setExtendedReport("second");
  a.setStackTrace("Store", "old");
  b.setStackTrace("Store", "new");
  b.setTracing("Render", "trace");
  // Each part merges by its own rule: rows are appended, reports are joined with a line break, a
  // stack trace under the same name is replaced by the newer one ("old" becomes "new"), and
  // tracing missing here is added.
  a.merge(b);
  ASSERT_TRUE(a.getDiagResults());
  ASSERT_EQ(a.getDiagResults()->size(), 2u);
  EXPECT_EQ((*a.getDiagResults())[1][0], Value("srv02"));
  EXPECT_EQ(a.getExtendedReport(), "first\r\nsecond");
  EXPECT_EQ(a.getStackTraces(), (DumpEntries{{"Store", "new"}}));
  EXPECT_EQ(a.getTracing(), (DumpEntries{{"Render", "trace"}}));

  // With nothing to join to, the report is taken over without a leading line break.
  ServerDumpData empty;
  empty.merge(b);
  EXPECT_EQ(empty.getDiagResults()->size(), 1u);
  EXPECT_EQ(empty.getExtendedReport(), "second");

  ServerDumpData other;
  // A table with other columns cannot be appended. The refused merge leaves the two rows of a as
  // they were.
  other.setDiagResults(TSV(kDiagResultSet, {"Machine"}, {{Value("x")}}));
  EXPECT_THROW(a.merge(other), ValueError);
  EXPECT_EQ(a.getDiagResults()->size(), 2u);
}

TEST(Extras, SystemDisplayNamesAndObjectLists) {
  TSV t(kDiagResultSet, {"Machine", "Category", "Object", "Instance", "Counter", "Value"},
        {{Value("srv01"), Value("ZynDiag"), Value("ZynDiag"), Value(""), Value("Version"), Value("1.0")},
         {Value("srv01"), Value("Info"), Value("Disk"), Value("C:"), Value("Free"), Value(42)}});
  DumpTable table(t);
  // "main" is replaced by the machine named in the rows; another system name stays, and without
  // rows "main" itself is the fallback.
  EXPECT_EQ(getSystemDisplayName("main", table.rows()), "srv01");
  EXPECT_EQ(getSystemDisplayName("SAT1", table.rows()), "SAT1");
  EXPECT_EQ(getSystemDisplayName("main", {}), "main");
  auto groups = getObjectsListData(table.rows(), {"Disk"});
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].name, "srv01 C:");
}

TEST(Extras, DLLDiffFindingsAreLogged) {
  DLLDiff d;
  d.differences["zynarox\\bin\\a.dll"] = {{"srv01", "1.0"}, {"srv02", "1.1"}};
  // The pair is owner first, then plug-in, the reverse of their order in the message.
  d.missing = {{"Render", "PDFRender"}};
  d.extra = {{"Render", "Old"}};
  auto stream = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(stream);
  logDLLDiff(logger, d);
  EXPECT_EQ(stream->text(),
            "WARNING: Different versions of zynarox\\bin\\a.dll: srv01 1.0, srv02 1.1\n"
            "WARNING: Missing plug-in PDFRender of Render\n"
            "WARNING: Extra plug-in Old of Render\n");
}

class ExtrasHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id in the path keeps test processes running side by side out of each other's
    // folders.
    folder_ = fs::path(ZYN_TEST_OUTPUT_DIR) / "extras_work" / std::to_string(::getpid());
    fs::remove_all(folder_);
    fs::create_directories(folder_ / "registry");
    fs::create_directories(folder_ / "drives" / "C" / "Tools");
    nlohmann::json j = {{"name", "SRV01"},
                        {"address", "10.1.0.1"},
                        {"program_folder", "C:\\Tools"},
                        {"wmi", {{"root\\cimv2", {{"Win32_OperatingSystem", {{{"OSArchitecture", "64-bit"}}}}}}}}};
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // LoadInstallation reads it below. The registry file relies on the same.
    std::ofstream(folder_ / "host.json") << j.dump();
    std::ofstream(folder_ / "registry" / "system.reg")
        << "Windows Registry Editor Version 5.00\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ActiveComputerName]\r\n"
           "\"ComputerName\"=\"SRV01\"\r\n";
    platform::SetCurrent(platform::LoadInstallation(folder_));
  }
  void TearDown() override {
    platform::SetCurrent(nullptr);
    fs::remove_all(folder_);
  }
  fs::path folder_;
};

TEST_F(ExtrasHost, HostFactsProcessesAndTheFixedLog) {
  EXPECT_EQ(getActiveComputerName(nullptr, "SRV01"), "SRV01");
  EXPECT_EQ(getActiveComputerName(nullptr, "NOSUCH"), "");
  auto wmi = platform::Current().local().wmi();
  EXPECT_EQ(getOSArchitecture(nullptr, wmi), "64-bit");
  // Without a WMI connection the answer is an empty text, not an exception.
  EXPECT_EQ(getOSArchitecture(nullptr, nullptr), "");

  EXPECT_TRUE(WMICreateProcess(nullptr, wmi, "C:\\Tools\\zyndiag.exe -l"));
  EXPECT_FALSE(WMICreateProcess(nullptr, nullptr, "x"));
  bool created = false;
  for (const auto& a : platform::Current().local().journal())
    if (a.action.find("Create") != std::string::npos) created = true;
  EXPECT_TRUE(created);

  // The second call must append: both lines are expected in the log, which lies in the program
  // folder set in host.json.
  writeFixedLog("one");
  writeFixedLog("two");
  std::ifstream in(folder_ / "drives" / "C" / "Tools" / "zyndiag_debug.log", std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  EXPECT_EQ(s.str(), "one\r\ntwo\r\n");
}

}  // namespace
}  // namespace zyn::diag
