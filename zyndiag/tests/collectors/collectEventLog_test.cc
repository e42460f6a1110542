// The event-log collector over the demo installation: start-up events, the product's
// errors of the last 30 days with their counts per source, the time-zone bias and the
// description's notation.
#include "zyndiag/lib/collect/collectEventLog.h"
#include "support/diag/diagUtils.h"
#include "support/tests/shared/DemoFixture.h"

namespace zyn::diag::collectEventLog {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A fixed clock keeps the expected rows independent of the day the tests run. Thirty days before
// it is 2024-02-09 12:00:00, since February 2024 has 29 days.
const DateTime kNow{2024, 3, 10, 12, 0, 0};

class EventLogTest : public test::DemoFixture {
 protected:
  // Each call makes a new WMICache2, so runs with separately built parameters share no cache. The
  // local system stays ZYNMAIN even when the machines to collect are others.
  RunParams params(std::vector<std::string> machines, bool quick = false) {
    RunParams p;
    p.values[kCategory] = "EventLog";
    p.values[kLocalSystem] = "ZYNMAIN";
    p.values[kQuick] = quick;
    p.setTexts(kMachines, machines);
    p.WMICache = std::make_shared<WMICache2>(logger);
    return p;
  }
};

// Keeps the order of the rows, so the ElementsAre checks below fix the collector's output order as
// well as its content.
std::vector<std::string> Lines(const DiagResultSet& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows.rows)
    out.push_back(r->machine().str() + " | " + r->object().str() + " | " + r->instance().str() + " | " +
                  r->counter().str() + " = " + r->value().str());
  return out;
}

TEST_F(EventLogTest, StartupsAndRecentErrorsBySource) {
  RunParams p = params({"ZYNMAIN"});
  // The totals follow from the entries: two JobQueue errors and one Imposer error give 2, 1 and 3,
  // with the sources in order of first appearance. Only Time Generated is shifted by the bias; the
  // timestamp inside the start-up description stays at 07:55 UTC.
  DiagResultSet rows = collect(logger, p, kNow);
  // Times are shown an hour later: the host's bias is -60 minutes.
  EXPECT_THAT(Lines(rows),
              ElementsAre("zynmain | System Event Log Entry | 1 | Source Name = Microsoft-Windows-Kernel-General",
                          "zynmain | System Event Log Entry | 1 | Description = ('10', '0', '17763', '1', '0', '0', "
                          "'2024-03-01T07:55:00.500000000Z')",
                          "zynmain | System Event Log Entry | 1 | Event Code = 12",
                          "zynmain | System Event Log Entry | 1 | Time Generated = 2024-03-01 08:55:00",
                          "zynmain | System Event Log | Total | System Startup Count = 1",
                          "zynmain | Roreruda Event Log Entry | 1 | Source Name = ZynaroX JobQueue",
                          "zynmain | Roreruda Event Log Entry | 1 | Description = ('<COMP>JobQueue</COMP><MSG>Job 42 "
                          "failed</MSG>')",
                          "zynmain | Roreruda Event Log Entry | 1 | Time Generated = 2024-03-02 11:15:00",
                          "zynmain | Roreruda Event Log Entry | 2 | Source Name = ZynaroX Imposer",
                          "zynmain | Roreruda Event Log Entry | 2 | Description = ('Imposition failed:\r\nsheet 3 has "
                          "no layout', 'Screen1')",
                          "zynmain | Roreruda Event Log Entry | 2 | Time Generated = 2024-03-03 13:00:00",
                          "zynmain | Roreruda Event Log Entry | 3 | Source Name = ZynaroX JobQueue",
                          "zynmain | Roreruda Event Log Entry | 3 | Description = ('Job 43 failed')",
                          "zynmain | Roreruda Event Log Entry | 3 | Time Generated = 2024-03-04 10:00:00",
                          "zynmain | Roreruda Event Log | ZynaroX JobQueue | Error Count = 2",
                          "zynmain | Roreruda Event Log | ZynaroX Imposer | Error Count = 1",
                          "zynmain | Roreruda Event Log | Total | Error Count = 3"));
  // The category must be carried into each row, and the errors found here must not fill in a check
  // result.
  for (const auto& r : rows.rows) {
    EXPECT_EQ(r->category(), Value("EventLog"));
    EXPECT_EQ(r->checkResult(), Value(""));
  }
  // The assignment inside the call hands collect the new parameters. The same host and clock gave
  // rows above, so the empty result comes from quick mode alone.
  EXPECT_TRUE(collect(logger, p = params({"ZYNMAIN"}, true), kNow).rows.empty());
}

TEST_F(EventLogTest, AHostWithoutEventsOrBias) {
  RunParams p = params({"ZYNSAT1"});
  // Both totals are still written with 0, while no per-source row appears. A reader can thus tell
  // a host without events from one that was not collected.
  EXPECT_THAT(Lines(collect(logger, p, kNow)),
              ElementsAre("zynsat1 | System Event Log | Total | System Startup Count = 0",
                          "zynsat1 | Roreruda Event Log | Total | Error Count = 0"));
  // A missing bias is logged as an error but does not stop the host, as the two totals above show.
  EXPECT_THAT(text(), HasSubstr("ERROR: Failed to retrieve DST offset\n"));
}

TEST_F(EventLogTest, AWmiFailureEndsTheHostOnly) {
  // Gives the third event a time that makes the collection fail with an error. The edit has to
  // precede load() and the collection to take effect.
  editHost("zynmain", [](nlohmann::json& j) { j["event_log"][2]["TimeGenerated"] = {{"datetime", 5}}; });
  load();
  RunParams p = params({"ZYNMAIN", "ZYNSAT1"});
  std::vector<std::string> lines = Lines(collect(logger, p, kNow));
  EXPECT_THAT(text(), HasSubstr("ERROR: Failed to retrieve info for host ZYNMAIN ([WinError 13]"));
  // The complete list is compared, so this also proves that the failing host leaves no partial
  // rows behind and that the next host is still collected.
  EXPECT_THAT(lines, ElementsAre("zynsat1 | System Event Log | Total | System Startup Count = 0",
                                 "zynsat1 | Roreruda Event Log | Total | Error Count = 0"));
}

TEST(EventLog, TimesAgesAndDescriptions) {
  // The bias in minutes is subtracted from the clock digits: 10:00 minus -60 minutes is 11:00, and
  // 10:00 minus 120 is 08:00. The suffix after the fraction does not change the result, and the
  // fraction is dropped. The third case crosses midnight and the year's end.
  EXPECT_EQ(eventTimeText("20240105100000.000000+060", -60), "2024-01-05 11:00:00");
  EXPECT_EQ(eventTimeText("20240105100000.123456-300", 120), "2024-01-05 08:00:00");
  EXPECT_EQ(eventTimeText("20240101003000.000000+000", 60), "2023-12-31 23:30:00");

  // The limit is 2024-02-09 12:00:00 and is itself excluded, so one second later is the oldest
  // time that counts. A time that cannot be read counts as recent.
  EXPECT_TRUE(recentEvent(kNow, "20240209120001.000000+000", 30));
  EXPECT_FALSE(recentEvent(kNow, "20240209120000.000000+000", 30));  // exactly 30 days
  EXPECT_TRUE(recentEvent(kNow, "not a time", 30));

  using platform::WmiValue;
  // A lone line feed becomes CR LF, while an existing CR LF is not doubled. An empty array and a
  // null value stay distinguishable as "()" and "None".
  EXPECT_EQ(eventDescription(WmiValue::Array({WmiValue::Text("a"), WmiValue::Text("b\r\nc\nd")})),
            "('a', 'b\r\nc\r\nd')");
  EXPECT_EQ(eventDescription(WmiValue::Array({})), "()");
  EXPECT_EQ(eventDescription(WmiValue()), "None");

  // A count of zero gives no check at all instead of a passed one; a count of two gives a check
  // whose result is false.
  EXPECT_FALSE(checkRorerudaError(nullptr, 0));
  auto c = checkRorerudaError(nullptr, 2);
  // Stops the test here when there is no check, because the lines below dereference it.
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->result());
  EXPECT_EQ(c->description(), "Zynaro Roreruda errors found in the application event log");
  EXPECT_EQ(c->solution(),
            "Export the application event log to a file and deliver this file to the development team for "
            "investigation.");
  EXPECT_EQ(c->level(), 2);
}

}  // namespace
}  // namespace zyn::diag::collectEventLog
