// What the server sends, at two sizes ten times apart, beside a sort of the same keys in the
// same run: the job store's WUN map normalisation (NormWunMap, keys of a job's work units)
// and the resource snapshot comparison (checkSnapShot's AddedSince, resources of two
// snapshots in reversed order). Time per item is printed for both sizes: flat times mean
// linear (or n log n, like the sort) growth. Usage: serverdata_bench [--keys N]
// [--resources N] [--repeat N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/common/BenchTiming.h"
#include "server_interface/ZynIDL/WrapProcessResourceStore.h"
#include "server_interface/ZynJobStoreDefs.h"

namespace {

using bench::Measure;
using bench::Sample;
using zyn::Dict;
using zyn::List;
using zyn::Value;

// A job's WUN map of `count` keys: a third of them document keys (ten pages per document,
// each document with its input resource and file name), the rest flat keys.
Dict WunData(std::size_t count, std::vector<std::string>* keys) {
  Dict wuns, rio;
  for (std::size_t i = 0; i < count; ++i) {
    std::string key;
    Dict lists;
    if (i % 3 == 0) {
      const std::size_t doc = i / 30, page = i / 3 % 10;
      key = "10.2$" + std::to_string(doc) + "#" + std::to_string(page);
      const std::string resource = "r" + std::to_string(doc);
      lists.set(Value("Input"), Value(List{Value(resource)}));
      Dict file;
      file.set(Value("OriginalFilename"),
               Value("File " + std::to_string((doc * 7919) % 100003) + ".pdf"));
      rio.set(Value(resource), Value(std::move(file)));
    } else {
      key = std::to_string(1 + i % 97) + "." + std::to_string(i);
    }
    keys->push_back(key);
    wuns.set(Value(key), Value(std::move(lists)));
  }
  Dict operations;
  operations.set(Value("op"), Value(std::move(wuns)));
  Dict data;
  data.set(Value("OperationWUNMap"), Value(std::move(operations)));
  data.set(Value("RIOMap"), Value(std::move(rio)));
  return data;
}

using ZynIDL::WrapProcessResourceStore::PRInfo;
using ZynIDL::WrapProcessResourceStore::Snapshot;

// Two snapshots of one category, the second in reversed order with every tenth resource new.
std::pair<Snapshot, Snapshot> Snapshots(std::size_t count, std::vector<std::string>* keys) {
  std::vector<PRInfo> before, now;
  for (std::size_t i = 0; i < count; ++i) {
    PRInfo p;
    p.Name = "id" + std::to_string(i);
    p.DisplayName = "Medium " + std::to_string((i * 7919) % 1000003);
    p.RSG = {"sys", "g" + std::to_string(i % 13)};
    keys->push_back(p.DisplayName + "|" + p.RSG[1]);
    before.push_back(p);
    if (i % 10 == 0) p.DisplayName += " new";
    now.push_back(p);
  }
  std::reverse(now.begin(), now.end());
  return {{{"media", before}}, {{"media", now}}};
}

struct Row {
  std::size_t n = 0;
  Sample code, sort;
};

void Print(const char* what, const char* unit, const std::vector<Row>& rows) {
  std::printf("%s\n", what);
  for (const Row& r : rows)
    std::printf(
        "  %8zu %s: %9.1f ms, %7.3f us per item | sort of the keys %8.1f ms, %7.3f us per item | "
        "x%.1f\n",
        r.n, unit, r.code.Median(), r.code.Median() * 1e3 / r.n, r.sort.Median(),
        r.sort.Median() * 1e3 / r.n, r.code.Median() / r.sort.Median());
  const double grow = (rows[1].code.Median() / rows[1].n) / (rows[0].code.Median() / rows[0].n);
  const double sortGrow = (rows[1].sort.Median() / rows[1].n) / (rows[0].sort.Median() / rows[0].n);
  std::printf("  time per item at 10x the size: x%.2f (the sort: x%.2f)\n", grow, sortGrow);
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t keys = 40000, resources = 16000;
  int repeat = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--keys" || arg == "--resources" || arg == "--repeat") && i + 1 < argc) {
      const long v = std::max(1L, std::atol(argv[++i]));
      if (arg == "--keys")
        keys = static_cast<std::size_t>(v);
      else if (arg == "--resources")
        resources = static_cast<std::size_t>(v);
      else
        repeat = static_cast<int>(v);
      continue;
    }
    std::fprintf(stderr, "usage: %s [--keys N] [--resources N] [--repeat N]\n", argv[0]);
    return 2;
  }
  bool ok = true;
  std::vector<Row> wun(2), snap(2);
  for (int s = 0; s < 2; ++s) {
    wun[s].n = keys * (s ? 10 : 1);
    std::vector<std::string> texts;
    const Dict data = WunData(wun[s].n, &texts);
    for (int k = 0; k < repeat; ++k) {
      Measure(wun[s].code, [&] { ok &= ZynJobStoreDefs::NormWunMap(data).size() == wun[s].n; });
      std::vector<std::string> copy = texts;
      Measure(wun[s].sort, [&] { std::sort(copy.begin(), copy.end()); });
    }
    snap[s].n = resources * (s ? 10 : 1);
    std::vector<std::string> snapKeys;
    const auto [before, now] = Snapshots(snap[s].n, &snapKeys);
    zyn::Logger quiet;
    for (int k = 0; k < repeat; ++k) {
      Measure(snap[s].code, [&] {
        ok &= ZynIDL::WrapProcessResourceStore::Wrapper::AddedSince(before, now, quiet).size() ==
              (snap[s].n + 9) / 10;
      });
      std::vector<std::string> copy = snapKeys;
      Measure(snap[s].sort, [&] { std::sort(copy.begin(), copy.end()); });
    }
  }
  std::printf("medians of %d\n", repeat);
  Print("NormWunMap", "keys", wun);
  Print("checkSnapShot (AddedSince, reversed order)", "resources", snap);
  if (!ok) std::fprintf(stderr, "serverdata_bench: a result was wrong\n");
  return ok ? 0 : 1;
}
