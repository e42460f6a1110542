// The window's tree of a server dump: loading a dump and building its tree, against loading
// the same dump alone. The rows spread over the objects the tree groups, so every table
// builder has work. Peak memory is the process's high-water mark (getrusage) after each step.
// Files live in a fresh folder below --dir (default: the working folder), removed at the end.
// Usage: tree_bench [--rows N] [--repeat N] [--dir FOLDER]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Text.h"
#include "zyndiag/lib/report/serverDump.h"
#include "zyndiag/lib/report/zyndiag_controller.h"

namespace {

namespace fs = std::filesystem;
using namespace zyn::diag;

double Seconds(const std::chrono::steady_clock::time_point& start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's order stays as it was. With an even count it gives the upper of
// the two middle values: 3 for 1, 2, 3, 4. An empty vector is not allowed; main repeats at least
// once.
double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// On Linux ru_maxrss is in KiB. It is a maximum over the life of the process and does not fall
// when memory is freed.
long PeakKiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "tree_bench: %s\n", what.c_str());
  return 1;
}

// One sort of object in the dump; MakeDump deals its rows out over the counters listed here.
struct Kind {
  const char* category;
  const char* object;
  std::vector<const char*> counters;
  bool single = false;  // one object per host: rows without an instance
};

// Counter values that the builders read the way a real dump holds them.
zyn::Value ValueFor(const std::string& counter, int i) {
  // Adding 10 keeps day and minute at two digits: days run from 10 to 27, minutes from 10 to 59.
  // Row 97 gets "2026-12-17 10:57:00".
  if (counter == "Time Generated") return "2026-12-" + std::to_string(10 + i % 18) + " 10:" + std::to_string(10 + i % 50) + ":00";
  if (counter == "Description") return "<TYPE>E</TYPE><EXE>zs.exe</EXE><JID>" + std::to_string(i) + "</JID><MSG>m</MSG>";
  // Two rows in three get the first source, the rest the second.
  if (counter == "Source Name") return i % 3 ? "Service Control Manager" : "Microsoft-Windows-Kernel-General";
  if (counter == "TotalSize" || counter == "NrProperties") return zyn::Value(i * 977);
  if (counter == "used" || counter == "total") return std::to_string(i % 900) + ".5 MB";
  return "value " + std::to_string(i);
}

// Makes the same dump for the same number of rows, since each field is computed from the row
// number alone.
std::shared_ptr<ServerDumpData> MakeDump(int rows) {
  static const std::vector<Kind> kinds = {
      {"SystemInfo", "Service", {"Start Mode", "State"}},
      {"EventLog", "Roreruda Event Log Entry", {"Time Generated", "Description"}},
      {"EventLog", "System Event Log Entry", {"Time Generated", "Source Name"}},
      {"ZynDB", "JobStore Job Size Stats", {"JobID", "TotalSize", "NrProperties"}},
      {"ZynInfo", "DLL Differences", {"Version"}},
      {"SystemInfo", "Network Adapter", {"Name", "MAC", "Speed"}},
      {"ZynDB", "Database Statistics", {"used", "total", "Compressed"}},
      {"SystemInfo", "Device Driver", {"Device Class", "Driver Version"}},
      {"ZynInfo", "Sessions", {"IPAddress", "UserID"}},
      {"SystemInfo", "System", {"OS", "Memory"}, true},
      {"ZynInfo", "Roreruda", {"Build", "Path"}, true},
      {"ZynDB", "Database Server", {"Version", "Edition"}, true},
  };
  DiagResultSet set;
  set.addResult(DiagResult("srv01", "ZynDiag", "ZynDiag", "", "Version", "5.2"));
  set.addResult(DiagResult("srv01", "ZynDiag", "ZynDiag", "", "Extended Analysis", "True"));
  for (int i = 0; i < rows; ++i) {
    // Rows go round the twelve kinds, and n counts the rounds. Within a kind, successive rounds
    // walk through its counters, then move on to the next instance. Row 99: kind 3 (job sizes), n
    // = 8, counter 8 % 3 = 2 (NrProperties), instance 8 / 3 = 2, machine srv02.
    const Kind& k = kinds[static_cast<std::size_t>(i) % kinds.size()];
    const int n = i / static_cast<int>(kinds.size());
    const std::string counter = k.counters[static_cast<std::size_t>(n) % k.counters.size()];
    const int instance = n / static_cast<int>(k.counters.size());
    // Derived from the instance and not from the row, so the counters of one instance stay
    // together on one machine.
    const std::string machine = "srv0" + std::to_string(instance % 3);
    std::optional<DiagCheck> check;
    // Every 97th row carries a failed check, its last argument being 2 for even rows and 1 for odd
    // ones: row 0 gets 2, row 97 gets 1.
    if (i % 97 == 0) check = DiagCheck(false, "problem", "solution", i % 2 ? 1 : 2);
    // Without an instance, rows of a single kind can repeat: instances 0 and 3 both land on srv00
    // with the same object and counter, but different values.
    const std::string inst = k.single ? "" : std::to_string(instance);
    set.addResult(DiagResult(machine, k.category, k.object, inst, counter, ValueFor(counter, i), check));
  }
  auto data = std::make_shared<ServerDumpData>();
  data->setDiagResults(set);
  data->setSQLServeLog("ERRORLOG", zyn::platform::Utf8ToUtf16Le("Error: 823, Severity: 24"));
  data->setStackTrace("JobStore", "stack");
  return data;
}

// Counts the node itself and everything below it, so a leaf gives 1. The recursion goes as deep as
// the tree.
std::size_t CountNodes(const BaseNode& n) {
  std::size_t c = 1;
  for (const auto& child : n.getTreeChildren()) c += CountNodes(*child);
  return c;
}

}  // namespace

int main(int argc, char** argv) {
  int rows = 100000, repeat = 3;
  fs::path base = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--rows" && i + 1 < argc) rows = std::max(1, std::atoi(argv[++i]));
    else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else return Fail("usage: tree_bench [--rows N] [--repeat N] [--dir FOLDER]");
  }
  std::string folder = (base / "tree_bench.XXXXXX").string();
  // mkdtemp writes the real name over the X's in folder, so dir must be made from the string after
  // this call.
  if (!::mkdtemp(folder.data())) return Fail("cannot make a folder below " + base.string());
  const fs::path dir = folder;
  // The destructor removes the folder on each later return from main, the failing ones included.
  // With the error_code, remove_all reports trouble there and does not throw out of a destructor.
  struct Cleanup {
    fs::path d;
    ~Cleanup() {
      std::error_code ec;
      fs::remove_all(d, ec);
    }
  } cleanup{dir};
  const std::string path = (dir / "serverdump.zip").string();
  {
    // The block releases the generated dump once it is saved; the loop below works from the file
    // alone.
    ServerDumpDataCollection collection;
    collection.setServerDumpData("main", MakeDump(rows));
    collection.save(path);
  }
  const long before = PeakKiB();

  std::vector<double> load, loadAndBuild, build;
  long afterLoad = 0, afterBuild = 0;
  std::size_t nodes = 0;
  const zyn::Dict params;
  for (int r = 0; r < repeat; ++r) {
    auto t = std::chrono::steady_clock::now();
    {
      // The inner block ends before the clock is read, so the load time includes releasing the
      // dump again.
      ServerDumpDataCollection back;
      back.load(path);
      if (!back.getMainServerDumpData()) return Fail("the dump did not load back");
    }
    load.push_back(Seconds(t));
    afterLoad = std::max(afterLoad, PeakKiB());
    t = std::chrono::steady_clock::now();
    {
      ServerDumpDataCollection back;
      back.load(path);
      // A reading taken midway, so that the build time can be had by subtraction without a second
      // clock: 1.5 s in total with 1.2 s loaded leaves 0.3 s.
      const auto loaded = Seconds(t);
      std::vector<std::string> failed;
      NodePtr root = buildTreeNodes(nullptr, params, back, &failed);
      build.push_back(Seconds(t) - loaded);
      // A tree with even one entry in failed is rejected, since its build time would cover only
      // part of the work.
      if (!root || !failed.empty()) return Fail("no tree");
      nodes = CountNodes(*root);
    }
    // Read after the block, so this figure also holds the counting of nodes and the release of
    // tree and dump. It is therefore more than load and build added up.
    loadAndBuild.push_back(Seconds(t));
    afterBuild = std::max(afterBuild, PeakKiB());
  }
  std::printf("tree_bench: %d rows, %zu nodes, median of %d\n", rows, nodes, repeat);
  std::printf("%-34s %9s\n", "", "seconds");
  std::printf("%-34s %9.3f\n", "ServerDumpDataCollection.load", Median(load));
  std::printf("%-34s %9.3f\n", "load + buildTreeNodes", Median(loadAndBuild));
  std::printf("%-34s %9.3f\n", "buildTreeNodes alone", Median(build));
  // How much the tree costs compared with loading: 0.25 means a quarter of the load time on top.
  std::printf("tree / load: %.2f\n", Median(load) > 0 ? Median(build) / Median(load) : 0.0);
  std::printf("peak KiB of this process: dump written %ld, after load %ld, after tree %ld\n", before, afterLoad,
              afterBuild);
  return 0;
}
