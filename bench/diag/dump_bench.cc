// The server dump's save and load against zip and unzip of the same files, and the text
// report on many rows against the tab-separated report on the same rows. Peak memory is the
// process's high-water mark (getrusage) after each step.
// Files live in a fresh folder below --dir (default: the working folder), removed at the end.
// Usage: dump_bench [--size MiB] [--files N] [--rows N] [--repeat N] [--dir FOLDER]
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/common/BenchBaseline.h"
#include "bench/common/BenchScratch.h"
#include "bench/common/BenchTiming.h"
#include "zyndiag/lib/reportWriters.h"
#include "zyndiag/lib/serverDump.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

using bench::Median;

long PeakKiB(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_maxrss;
}

// Log-like text: words from a small table, so it compresses as logs do.
std::string LogText(std::size_t bytes, unsigned seed) {
  static const char* words[] = {"INFO", "WARN", "job", "started", "finished", "queue", "0x1F3A", "component",
                                "JobStore", "retry", "12:04:55.123", "done", "\n"};
  std::string s;
  s.reserve(bytes);
  unsigned x = seed * 2654435761u + 1;
  while (s.size() < bytes) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    s += words[x % 13];
    s += ' ';
  }
  s.resize(bytes);
  return s;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "dump_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double sizeMiB = 100;
  int files = 50, rows = 100000, repeat = 3;
  fs::path base = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) sizeMiB = std::atof(argv[++i]);
    else if (a == "--files" && i + 1 < argc) files = std::max(1, std::atoi(argv[++i]));
    else if (a == "--rows" && i + 1 < argc) rows = std::max(1, std::atoi(argv[++i]));
    else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else return Fail("usage: dump_bench [--size MiB] [--files N] [--rows N] [--repeat N] [--dir FOLDER]");
  }
  const bench::ScratchFolder scratch(base, "dump_bench");
  if (!scratch.ok()) return Fail("cannot make a folder below " + base.string());
  const fs::path& dir = scratch.path();

  using namespace zyn::diag;
  const auto bytes = static_cast<std::size_t>(sizeMiB * 1048576.0);
  auto data = std::make_shared<ServerDumpData>();
  fs::create_directories(dir / "files" / "main" / "tracing");
  for (int f = 0; f < files; ++f) {
    std::string text = LogText(bytes / static_cast<std::size_t>(files), static_cast<unsigned>(f));
    data->setTracing("component" + std::to_string(f), text);
    std::ofstream(dir / "files" / "main" / "tracing" / ("component" + std::to_string(f) + ".txt"), std::ios::binary)
        << text;
  }
  ServerDumpDataCollection collection;
  collection.setServerDumpData("main", data);
  const long before = PeakKiB(RUSAGE_SELF);

  std::vector<double> save, load, zip, unzip;
  long afterSave = 0, afterLoad = 0;
  bool haveZip = true;
  for (int r = 0; r < repeat; ++r) {
    auto t = std::chrono::steady_clock::now();
    collection.save((dir / "serverdump.zip").string());
    save.push_back(bench::SecondsSince(t));
    afterSave = PeakKiB(RUSAGE_SELF);
    t = std::chrono::steady_clock::now();
    {
      ServerDumpDataCollection back;
      back.load((dir / "serverdump.zip").string());
      if (back.getMainServerDumpData()->getTracing().size() != static_cast<std::size_t>(files))
        return Fail("the dump did not load back");
    }
    load.push_back(bench::SecondsSince(t));
    afterLoad = PeakKiB(RUSAGE_SELF);
    fs::remove(dir / "theirs.zip");
    fs::remove_all(dir / "out");
    t = std::chrono::steady_clock::now();
    if (bench::Run({"zip", "-q", "-r", (dir / "theirs.zip").string(), "main"}, (dir / "files").c_str()) != 0) haveZip = false;
    zip.push_back(bench::SecondsSince(t));
    t = std::chrono::steady_clock::now();
    if (bench::Run({"unzip", "-q", "-d", (dir / "out").string(), (dir / "theirs.zip").string()}, dir.c_str()) != 0) haveZip = false;
    unzip.push_back(bench::SecondsSince(t));
  }

  // The same rows through the text and the tab-separated writers.
  std::vector<DiagRow> diagRows;
  for (int i = 0; i < rows; ++i)
    diagRows.push_back(std::make_shared<const DiagResult>("srv" + std::to_string(i % 4), "ZynInfo",
                                                          "Object" + std::to_string(i % 50), std::to_string(i),
                                                          "Counter" + std::to_string(i % 7), zyn::Value(i)));
  const auto lines = parseTemplate("Objects\n\\*\\*\\*\n");
  std::vector<double> txt, tsv;
  for (int r = 0; r < repeat; ++r) {
    auto t = std::chrono::steady_clock::now();
    std::string a = txtReport(std::nullopt, false, lines, diagRows);
    txt.push_back(bench::SecondsSince(t));
    t = std::chrono::steady_clock::now();
    std::string b = tsvReport(diagRows);
    tsv.push_back(bench::SecondsSince(t));
    if (a.empty() || b.empty()) return Fail("empty report");
  }

  const double mib = static_cast<double>(bytes) / 1048576.0;
  std::printf("dump_bench: %.1f MiB of log text in %d files, median of %d\n", mib, files, repeat);
  std::printf("%-28s %9s %10s\n", "", "seconds", "MiB/s");
  auto row = [&](const char* name, double s) { std::printf("%-28s %9.3f %10.1f\n", name, s, s > 0 ? mib / s : 0.0); };
  row("ServerDumpDataCollection.save", Median(save));
  row("ServerDumpDataCollection.load", Median(load));
  if (haveZip) {
    row("zip -r", Median(zip));
    row("unzip", Median(unzip));
  } else {
    std::printf("%-28s %9s\n", "zip/unzip", "failed");
  }
  std::printf("peak KiB of this process: with the data built %ld, after save %ld, after load %ld\n", before,
              afterSave, afterLoad);
  std::printf("%d rows: txtReport %.3f s, tsvReport %.3f s\n", rows, Median(txt), Median(tsv));
  return 0;
}
