// The server dump's save and load against zip and unzip of the same files (zip at the level the
// save deflates with, and at its own default), the save as it was (through the archive class,
// one entry after another) beside them, the load of dumps
// of many tiny entries (one system with all of them, or one system per entry) against
// unzip -l of the same file, with the load's time per entry at each count, and the text
// report on many rows against the tab-separated report on the same rows. Peak memory is the
// process's high-water mark (getrusage) after each step.
// Files live in a fresh folder below --dir (default: the working folder), removed at the end.
// Usage: dump_bench [--size MiB] [--files N] [--entries N[,N...]] [--rows N] [--repeat N]
//                   [--dir FOLDER]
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
#include "support/archive/ZipWriter.h"
#include "support/archive/ZynZIP.h"
#include "zyndiag/lib/report/reportWriters.h"
#include "zyndiag/lib/report/serverDump.h"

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

std::vector<int> Counts(const char* text) {
  std::vector<int> out;
  for (const char* p = text; *p;) {
    out.push_back(std::max(1, std::atoi(p)));
    while (*p && *p != ',') ++p;
    if (*p == ',') ++p;
  }
  return out;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "dump_bench: %s\n", what.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  double sizeMiB = 100;
  int files = 50, rows = 100000, repeat = 3;
  std::vector<int> entryCounts = {10000, 100000};
  fs::path base = fs::current_path();
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--size" && i + 1 < argc) sizeMiB = std::atof(argv[++i]);
    else if (a == "--files" && i + 1 < argc) files = std::max(1, std::atoi(argv[++i]));
    else if (a == "--entries" && i + 1 < argc) entryCounts = Counts(argv[++i]);
    else if (a == "--rows" && i + 1 < argc) rows = std::max(1, std::atoi(argv[++i]));
    else if (a == "--repeat" && i + 1 < argc) repeat = std::max(1, std::atoi(argv[++i]));
    else if (a == "--dir" && i + 1 < argc) base = argv[++i];
    else return Fail("usage: dump_bench [--size MiB] [--files N] [--entries N[,N...]] [--rows N] [--repeat N] "
                     "[--dir FOLDER]");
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

  std::vector<double> save, oneByOne, load, zip, zipDefault, unzip;
  long afterSave = 0, afterLoad = 0;
  bool haveZip = true;
  for (int r = 0; r < repeat; ++r) {
    auto t = std::chrono::steady_clock::now();
    collection.save((dir / "serverdump.zip").string());
    save.push_back(bench::SecondsSince(t));
    afterSave = PeakKiB(RUSAGE_SELF);
    t = std::chrono::steady_clock::now();
    {
      zyn::ZipFile z((dir / "one_by_one.zip").string(), "w", zyn::ZIP_DEFLATED, true);
      data->save(z, "main");
      z.close();
    }
    oneByOne.push_back(bench::SecondsSince(t));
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
    fs::remove(dir / "theirs6.zip");
    fs::remove_all(dir / "out");
    const std::string level = "-" + std::to_string(zyn::kZipDeflateLevel);
    t = std::chrono::steady_clock::now();
    if (bench::Run({"zip", "-q", level, "-r", (dir / "theirs.zip").string(), "main"}, (dir / "files").c_str()) != 0) haveZip = false;
    zip.push_back(bench::SecondsSince(t));
    t = std::chrono::steady_clock::now();
    if (bench::Run({"zip", "-q", "-r", (dir / "theirs6.zip").string(), "main"}, (dir / "files").c_str()) != 0) haveZip = false;
    zipDefault.push_back(bench::SecondsSince(t));
    t = std::chrono::steady_clock::now();
    if (bench::Run({"unzip", "-q", "-d", (dir / "out").string(), (dir / "theirs.zip").string()}, dir.c_str()) != 0) haveZip = false;
    unzip.push_back(bench::SecondsSince(t));
  }

  // Dumps of many tiny entries: the load against listing the same file with unzip -l.
  struct Many {
    const char* shape;
    int entries;
    double load, list, save;
  };
  std::vector<Many> many;
  for (const char* shape : {"one system", "a system each"}) {
    for (int n : entryCounts) {
      const bool oneSystem = shape[0] == 'o';
      const std::string file = (dir / "tiny.zip").string();
      auto t = std::chrono::steady_clock::now();
      if (oneSystem) {
        auto one = std::make_shared<ServerDumpData>();
        for (int e = 0; e < n; ++e) one->setTracing("c" + std::to_string(e), "trace c" + std::to_string(e));
        ServerDumpDataCollection tiny;
        tiny.setServerDumpData("main", one);
        tiny.save(file);
      } else {
        // As a dump of that many hosts would come from elsewhere.
        zyn::ZipFile z(file, "w");
        for (int e = 0; e < n; ++e)
          z.writestr("SAT" + std::to_string(e) + "/host_files/hosts.txt", "127.0.0.1 c" + std::to_string(e));
        z.close();
      }
      Many m{shape, n, 0, 0, bench::SecondsSince(t)};
      std::vector<double> l, u;
      for (int r = 0; r < repeat; ++r) {
        t = std::chrono::steady_clock::now();
        ServerDumpDataCollection back;
        back.load(file);
        l.push_back(bench::SecondsSince(t));
        const std::size_t got = oneSystem ? back.getMainServerDumpData()->getTracing().size()
                                          : back.getServerDumpDataCollection().size();
        if (got != static_cast<std::size_t>(n)) return Fail("a dump of tiny entries did not load back");
        t = std::chrono::steady_clock::now();
        if (bench::Run({"sh", "-c", "unzip -l \"$0\" >/dev/null", file}) != 0) haveZip = false;
        u.push_back(bench::SecondsSince(t));
      }
      m.load = Median(l);
      m.list = Median(u);
      many.push_back(m);
    }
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
  row("  one entry after another", Median(oneByOne));
  row("ServerDumpDataCollection.load", Median(load));
  if (haveZip) {
    const std::string same = "zip -r -" + std::to_string(zyn::kZipDeflateLevel) + " (the same level)";
    row(same.c_str(), Median(zip));
    row("zip -r (its default, -6)", Median(zipDefault));
    row("unzip", Median(unzip));
    std::printf("save / zip -r at the same level: %.2fx (one entry after another: %.2fx)\n", Median(save) / Median(zip),
                Median(oneByOne) / Median(zip));
  } else {
    std::printf("%-28s %9s\n", "zip/unzip", "failed");
  }
  std::printf("peak KiB of this process: with the data built %ld, after save %ld, after load %ld\n", before,
              afterSave, afterLoad);
  std::printf("%-14s %8s %9s %9s %12s %10s %8s %10s\n", "tiny entries", "entries", "write s", "load s",
              "load us/entry", "unzip -l s", "load/ul", "per entry");
  for (const auto& m : many) {
    // The time per entry beside that of the shape's first count: 1.0 is linear.
    const auto& first = *std::find_if(many.begin(), many.end(), [&](const Many& o) { return o.shape == m.shape; });
    const double perEntry = m.load / m.entries, firstPerEntry = first.load / first.entries;
    std::printf("%-14s %8d %9.3f %9.3f %12.2f %10.3f %8.2f %9.2fx\n", m.shape, m.entries, m.save, m.load,
                perEntry * 1e6, m.list, m.list > 0 ? m.load / m.list : 0.0,
                firstPerEntry > 0 ? perEntry / firstPerEntry : 0.0);
  }
  std::printf("%d rows: txtReport %.3f s, tsvReport %.3f s\n", rows, Median(txt), Median(tsv));
  return 0;
}
