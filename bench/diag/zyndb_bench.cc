// The database collector's computations over result sets as the scripted server hands them
// over (rows of values), against a plain pass over the same rows that only reads each value
// once: counters, maintenance runs, housekeeping, job counts, job-store statistics and the
// life cycle. Each size is generated once; the median of the repetitions is reported.
// Usage: zyndb_bench [--rows N[,N...]] [--repeat N]
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/BenchTiming.h"
#include "support/core/Logger.h"
#include "zyndiag/lib/collect/collectZynDB.h"
#include "zyndiag/lib/collect/jobUtils.h"

namespace {

using zyn::DateTime;
using zyn::List;
using zyn::Value;
namespace db = zyn::diag::collectZynDB;

// A fixed present, 5 March 2024 at 12:00 UTC in seconds since 1970, so that rows and time windows
// come out the same on each run.
const std::int64_t kNowUtc = 1709640000;
// The same moment counted from 1901, the scale in which the generated rows below hold their times.
const std::int64_t kNowServer = kNowUtc + db::kSeconds1901To1970;

// One row in ten is a plate counter, the others are help page counters. Row 10 is M10_Plate,
// Device\3, "10"; row 23 is M11_features, online_help_page23.html, "1".
std::vector<List> Counters(std::size_t n) {
  std::vector<List> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string month = "M" + std::to_string(i % 12);
    if (i % 10 == 0)
      rows.push_back(List{month + "_Plate", "Device\\" + std::to_string(i % 7), std::to_string(i % 100)});
    else
      rows.push_back(List{month + "_features", "online_help_page" + std::to_string(i % 50) + ".html", "1"});
  }
  return rows;
}

// Twenty rows share a run name, one for each database: row 45 is "Maintenance 2" on FW_Db5_SRV
// with 45.5s. Times start one second after the month's limit, rise by a second a row and begin
// again after two million rows.
std::vector<List> Maintenance(std::size_t n) {
  std::vector<List> rows;
  rows.reserve(n);
  const std::int64_t start = kNowServer - db::kLastMonthSeconds + 1;
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back(List{start + static_cast<std::int64_t>(i % 2000000), "Maintenance " + std::to_string(i / 20),
                        "Checked FW_Db" + std::to_string(i % 20) + "_SRV in duration " + std::to_string(i % 90) + ".5s"});
  return rows;
}

// Starts at the same limit as Maintenance, but the time keeps rising by one second a row. Row 61
// reads "1.25s".
std::vector<List> Housekeeping(std::size_t n) {
  std::vector<List> rows;
  rows.reserve(n);
  const std::int64_t start = kNowServer - db::kLastMonthSeconds + 1;
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back(List{start + static_cast<std::int64_t>(i), 1, 2, 0,
                        "Jobstore housekeeping duration " + std::to_string(i % 60) + ".25s"});
  return rows;
}

// The times lie 0 to 199 whole days (86400 s each) before kNowServer, so the rows hold both fresh
// and old jobs. The two flag columns run through small multiples of their constants, zero
// included.
std::vector<List> Overview(std::size_t n) {
  std::vector<List> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back(List{"u" + std::to_string(i), std::to_string(i), kNowServer - static_cast<std::int64_t>(i % 200) * 86400,
                        static_cast<std::int64_t>(i % 3), 0, "O-" + std::to_string(i), "Job " + std::to_string(i), "op",
                        static_cast<std::int64_t>(i % 5) * zyn::diag::EXTENDED_BITFIELD_GANGED_JOB, 0,
                        static_cast<std::int64_t>(i % 4) * zyn::diag::BITFIELD_ARCHIVED});
  return rows;
}

// Five rows make one job, one for each name: row 7 is job j1 with "ug_export_1" and the number 7.
std::vector<List> Groups(std::size_t n) {
  static const char* const names[] = {"gr_press_1", "gr_flatten_1", "ug_export_1", "gr_output_2", "normalize_1"};
  std::vector<List> rows;
  rows.reserve(n);
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back(List{"j" + std::to_string(i / 5), names[i % 5], static_cast<std::int64_t>(i % 40)});
  return rows;
}

// A thousand rows to a name, one minute apart, and each name starts again at midnight of 10
// February. Row 1001 is TP1 at 00:01 with the value 1.
std::vector<List> StartStop(std::size_t n) {
  std::vector<List> rows;
  rows.reserve(n);
  const DateTime base{2024, 2, 10};
  for (std::size_t i = 0; i < n; ++i)
    rows.push_back(List{"TP" + std::to_string(i / 1000), Value(base.plusSeconds(static_cast<std::int64_t>(i % 1000) * 60)),
                        static_cast<std::int64_t>(i % 3)});
  return rows;
}

// What any pass over the rows has to do: read each value once.
std::size_t PlainPass(const std::vector<List>& rows) {
  // Text adds its length, an integer its lowest bit, anything else 1. The sum has no meaning of
  // its own; main uses it, so that the reading is not for nothing.
  std::size_t sum = 0;
  for (const List& r : rows)
    for (const Value& v : r) sum += v.isText() ? v.asText().size() : v.isInt() ? static_cast<std::size_t>(v.asInt() & 1) : 1;
  return sum;
}

// One line of the table: make builds the rows for a given size, run puts them through the
// collector. Both are plain function pointers, so the lambdas in kCases must not capture.
struct Case {
  const char* name;
  std::vector<List> (*make)(std::size_t);
  void (*run)(const db::Sink&, const std::vector<List>&);
};

// "job counts" needs the output of recentJobs and calls it itself, so its time contains that of
// "recent jobs" over equal rows.
const Case kCases[] = {
    {"counters", Counters, [](const db::Sink& s, const std::vector<List>& r) { db::counterRows(s, r); }},
    {"maintenance", Maintenance,
     [](const db::Sink& s, const std::vector<List>& r) { db::maintenanceRows(s, r, kNowServer); }},
    {"housekeeping", Housekeeping,
     [](const db::Sink& s, const std::vector<List>& r) { db::housekeepingRows(s, r, kNowServer); }},
    {"recent jobs", Overview, [](const db::Sink& s, const std::vector<List>& r) { db::recentJobs(s, r, kNowServer); }},
    {"job counts", Overview,
     [](const db::Sink& s, const std::vector<List>& r) { db::jobCountRows(s, db::recentJobs(s, r, kNowServer)); }},
    {"jobstore statistics", Groups, [](const db::Sink& s, const std::vector<List>& r) { db::jobStoreStatisticsRows(s, r); }},
    {"life cycle", StartStop,
     [](const db::Sink& s, const std::vector<List>& r) { db::startStopRows(s, r, DateTime{2024, 3, 5, 13}); }},
};

std::vector<std::size_t> ParseSizes(const std::string& text) {
  std::vector<std::size_t> out;
  std::size_t a = 0;
  // With <= the part after the last comma is taken too: "10,200" gives 10 and 200, "10," gives 10
  // and 0, and an empty text gives a single 0. Text that is no number also becomes 0.
  while (a <= text.size()) {
    std::size_t b = text.find(',', a);
    if (b == std::string::npos) b = text.size();
    out.push_back(static_cast<std::size_t>(std::strtoull(text.substr(a, b - a).c_str(), nullptr, 10)));
    a = b + 1;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {100000, 1000000};
  int repeat = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--rows") sizes = ParseSizes(argv[i + 1]);
    else if (a == "--repeat") repeat = std::max(1, std::atoi(argv[i + 1]));
    else {
      std::fprintf(stderr, "zyndb_bench: unknown option %s\n", a.c_str());
      return 2;
    }
  }
  // The collector's warnings go nowhere: the figures are what is measured.
  auto logger = std::make_shared<zyn::BaseFileLogger>(std::make_shared<zyn::MemoryTextStream>());
  std::printf("%-20s %10s %14s %14s %8s %6s\n", "computation", "rows", "collector ms", "plain pass ms", "ratio", "out");
  for (std::size_t n : sizes) {
    for (const Case& c : kCases) {
      // Built once per computation and size, outside the measured calls, and read by both sides in
      // each repetition.
      const std::vector<List> rows = c.make(n);
      bench::Sample collector, plain;
      std::size_t out = 0, check = 0;
      for (int r = 0; r < repeat; ++r) {
        // A new, empty set for each repetition, made outside the measured call, so results do not
        // pile up and out is the count of a single run.
        zyn::diag::DiagResultSet results;
        const db::Sink sink{results, "SQLHOST", "ZynDB", false, logger};
        bench::Measure(collector, [&] { c.run(sink, rows); });
        out = results.rows.size();
        // Summed over the repetitions and tested after the table line, which keeps the result of
        // the plain pass in use.
        bench::Measure(plain, [&] { check += PlainPass(rows); });
      }
      const double cm = collector.Median(), pm = plain.Median();
      // The ratio is collector time over plain pass time, 12 ms against 3 ms giving 4.0. It prints
      // as 0.0 when the plain pass was too short to measure.
      std::printf("%-20s %10zu %14.2f %14.2f %8.1f %6zu\n", c.name, n, cm, pm, pm > 0 ? cm / pm : 0.0, out);
      if (check == 0) std::printf("(empty pass)\n");
    }
  }
  return 0;
}
