// The shipped report template against the objects the collectors add: every selector names
// the category that collects its object, and a text report shows every row once.
#include <fstream>
#include <map>
#include <sstream>

#include <gmock/gmock.h>

#include "zyndiag/lib/report/reportWriters.h"

namespace zyn::diag {
namespace {

// The objects of each category's rows, as the collectors' descriptions list them.
const std::map<std::string, std::vector<std::string>>& CollectedObjects() {
  // Built once on the first call; the returned reference stays valid to the end of the program. A
  // collector that gains an object needs it listed here, or neither test will look for it.
  static const std::map<std::string, std::vector<std::string>> objects = {
      {"ZynDiag", {"ZynDiag"}},
      {"ZynDB",
       {"General Statistics", "System Maintenance", "JobStore Housekeeping", "Counter Statistics", "Resources", "Fonts",
        "ParameterSets", "Press Parameters", "Zynaro Started", "Live Cycle", "Queued Task Stats",
        "JobStore Job Size Stats", "StorageServer Job Size Stats", "NotificationServer Job Size Stats",
        "LoggingServer Job Size Stats", "Reporting Size Stats", "JobStore JobStats", "Feature Statistics",
        "Template Statistics", "WUN Statistics", "JobStore Statistics", "Database Statistics", "Database Server",
        "Database Fragmentation"}},
      {"ZynInfo",
       {"Roreruda", "Roreruda Patches", "DLL Differences", "Missing Plugins", "Extra Plugins", "Network Shares",
        "Sessions", "Database Config", "Zynaro Config", "JobStore Config", "Logging Config", "JDFServer Config",
        "Tomcat Config", "Storage Config", "Storage Disk Config", "Tracing Config", "Debug Config",
        "Task Processor Config", "Task Processor Output", "Device Driver", "Update Manager"}},
      {"EventLog", {"System Event Log Entry", "System Event Log", "Roreruda Event Log Entry", "Roreruda Event Log"}},
      {"NetworkInfo", {"Network Info", "Network Adapter"}},
      {"ServerDump", {"Server State"}},
      {"SystemInfo",
       {"System", "Connected Shares", ".NET Framework", "Service", "Disk Info", "Smart Array", "Logical Drives",
        "Physical Drives", "Fan Slots", "Power Supply", "DIMM", "WER", "Scheduled Tasks"}},
      {"SystemPerf", {"System Perf", "Network Speed"}},
  };
  return objects;
}

std::vector<TemplateLine> ShippedTemplate() {
  // Binary mode passes the file's line ends to the parser unchanged. A file that cannot be opened
  // is recorded as a failure, but the helper still returns what it parsed from an empty text.
  std::ifstream in(std::string(ZYN_SOURCE_DIR) + "/zyndiag/resources/template.txt", std::ios::binary);
  EXPECT_TRUE(in);
  std::ostringstream text;
  text << in.rdbuf();
  return parseTemplate(text.str());
}

// The star counts on the selector's side alone, so part must come from the template and value from
// the table of objects.
bool Matches(const std::string& part, const std::string& value) { return part == "*" || part == value; }

TEST(ShippedTemplate, EverySelectorNamesACollectedObjectAndEveryObjectHasOne) {
  const auto lines = ShippedTemplate();
  const auto& objects = CollectedObjects();
  for (const TemplateLine& l : lines) {
    // A heading is just text in the report and selects no rows.
    if (l.heading) continue;
    const auto category = objects.find(l.category);
    // This has to stop the test, because the iterator is dereferenced below. It also means a
    // selector cannot use a star as its category.
    ASSERT_NE(category, objects.end()) << "no such category: " << l.category;
    if (l.object != "*") {
      EXPECT_THAT(category->second, ::testing::Contains(l.object)) << l.category << " collects no " << l.object;
    }
    // A selector with a named counter would leave the object's other counters out of the report,
    // so a star is required.
    EXPECT_EQ(l.counter, "*") << l.category << "\\" << l.object;
  }
  for (const auto& [category, names] : objects)
    for (const std::string& object : names) {
      int selectors = 0;
      for (const TemplateLine& l : lines)
        if (!l.heading && Matches(l.category, category) && Matches(l.object, object)) ++selectors;
      // With no selector the object's rows would be missing from the report; with two they would
      // be shown twice. A named object and a star in the same category also count as two.
      EXPECT_EQ(selectors, 1) << category << "\\" << object;
    }
}

TEST(ShippedTemplate, ATextReportShowsEveryRowOnce) {
  // Each object gets two rows, one without an instance and one with. Both carry the same value,
  // for example ZynDB/Fonts, which identifies the object when the report is read back.
  std::vector<DiagRow> rows;
  for (const auto& [category, names] : CollectedObjects())
    for (const std::string& object : names)
      for (const char* instance : {"", "one"})
        rows.push_back(std::make_shared<DiagResult>("srv01", category, object, instance, object + " counter",
                                                    Value(category + "/" + object)));
  const std::string report = txtReport(std::string("srv01"), false, ShippedTemplate(), rows);
  std::istringstream in(report);
  std::map<std::string, int> shown;
  int rowLines = 0;
  for (std::string line; std::getline(in, line);) {
    const auto tab = line.find('\t');
    // Row lines are told from headings and blank lines by their tab. What follows the first tab is
    // the value.
    if (tab == std::string::npos) continue;
    ++rowLines;
    std::string value = line.substr(tab + 1);
    // getline cuts at the line feed, so a carriage return before it would stay on the value and
    // spoil the lookup.
    if (!value.empty() && value.back() == '\r') value.pop_back();
    ++shown[value];
  }
  // The total catches row lines with a value nobody added. The counts per value below catch one
  // object shown too often while another is missing, which the total alone would let pass. A value
  // never shown is looked up as 0.
  EXPECT_EQ(rowLines, static_cast<int>(rows.size()));
  for (const auto& [category, names] : CollectedObjects())
    for (const std::string& object : names) EXPECT_EQ(shown[category + "/" + object], 2) << category << "\\" << object;
}

}  // namespace
}  // namespace zyn::diag
