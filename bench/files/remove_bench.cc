// Removing a chain of nested folders through the host layer's tree removal, at two depths,
// beside two baselines on the same chain in the same run: creating it (one mkdirat and one
// openat per level, the least any walk down costs) and rm -rf. The removal is linear when
// its time per level stays flat from the smaller depth to the larger (ratio near 1).
// Usage: remove_bench [--depth N[,N]] [--repeat N] [--dir FOLDER]
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "bench/common/BenchBaseline.h"
#include "bench/common/BenchScratch.h"
#include "bench/common/BenchTiming.h"
#include "platform/Files.h"

namespace {

using bench::Measure;
using bench::Sample;

// Folders "d" nested depth deep below base/name, with a file at the bottom.
bool MakeChain(int base, const char* name, long depth) {
  if (::mkdirat(base, name, 0755) != 0) return false;
  int fd = ::openat(base, name, O_RDONLY | O_DIRECTORY);
  for (long i = 0; fd >= 0 && i < depth; ++i) {
    const int next = ::mkdirat(fd, "d", 0755) == 0 ? ::openat(fd, "d", O_RDONLY | O_DIRECTORY) : -1;
    ::close(fd);
    fd = next;
  }
  if (fd < 0) return false;
  const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
  ::close(fd);
  if (leaf < 0) return false;
  ::close(leaf);
  return true;
}

struct Row {
  long depth;
  Sample make, remove, rm;
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<long> depths{10000, 100000};
  int repeat = 3;
  std::string dir = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--depth" && i + 1 < argc) {
      depths.clear();
      std::istringstream list(argv[++i]);
      for (std::string d; std::getline(list, d, ',');) depths.push_back(std::max(1L, std::atol(d.c_str())));
      continue;
    }
    if (arg == "--repeat" && i + 1 < argc) {
      repeat = std::max(1, std::atoi(argv[++i]));
      continue;
    }
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
      continue;
    }
    std::fprintf(stderr, "usage: %s [--depth N[,N]] [--repeat N] [--dir FOLDER]\n", argv[0]);
    return 2;
  }
  bench::ScratchFolder scratch(dir, "remove_bench");
  if (!scratch.ok()) {
    std::fprintf(stderr, "remove_bench: no scratch folder in %s\n", dir.c_str());
    return 1;
  }
  const int base = ::open(scratch.path().c_str(), O_RDONLY | O_DIRECTORY);
  std::vector<Row> rows;
  bool ok = base >= 0;
  for (long depth : depths) {
    Row row{depth, {}, {}, {}};
    for (int r = 0; ok && r < repeat; ++r) {
      Measure(row.make, [&] { ok &= MakeChain(base, "t", depth); });
      try {
        zyn::platform::RemoveOps ops;
        Measure(row.remove, [&] { zyn::platform::RemoveTree(ops, base, "t", "t", '/'); });
      } catch (const std::exception& e) {
        std::fprintf(stderr, "remove_bench: %s\n", e.what());
        ok = false;
      }
      struct stat st {};
      ok &= ::fstatat(base, "t", &st, AT_SYMLINK_NOFOLLOW) != 0;
      ok &= MakeChain(base, "t", depth);
      Measure(row.rm, [&] { ok &= bench::Run({"rm", "-rf", "t"}, scratch.path().c_str()) == 0; });
    }
    rows.push_back(row);
  }
  if (base >= 0) ::close(base);
  if (!ok) {
    std::printf("failed: a chain could not be made or removed\n");
    return 1;
  }
  std::printf("Tree removal of a chain of nested folders, medians of %d; us per level\n", repeat);
  std::printf("%8s %12s %12s %12s | %10s %10s\n", "depth", "RemoveTree", "create", "rm -rf", "x create", "x rm -rf");
  for (const Row& r : rows) {
    const double per = 1000.0 / static_cast<double>(r.depth);
    std::printf("%8ld %12.3f %12.3f %12.3f | %10.2f %10.2f\n", r.depth, r.remove.Median() * per,
                r.make.Median() * per, r.rm.Median() * per, r.remove.Median() / r.make.Median(),
                r.remove.Median() / r.rm.Median());
  }
  if (rows.size() >= 2) {
    const Row &small = rows.front(), &large = rows.back();
    const auto perLevel = [](const Sample& s, long depth) { return s.Median() / static_cast<double>(depth); };
    std::printf("time per level at %ld over %ld (flat = 1): RemoveTree %.2f, create %.2f, rm -rf %.2f\n", large.depth,
                small.depth, perLevel(large.remove, large.depth) / perLevel(small.remove, small.depth),
                perLevel(large.make, large.depth) / perLevel(small.make, small.depth),
                perLevel(large.rm, large.depth) / perLevel(small.rm, small.depth));
  }
  return 0;
}
