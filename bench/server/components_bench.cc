// The component list and states as the live collector reads them (one snapshot of the
// launchers, then one snapshot per component) against one snapshot of every component's
// state, on the fake server over loopback. Round trips counted from the fake's record;
// medians of the repetitions.
// Usage: components_bench [--count N] [--repeat N] [--dir FOLDER]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/BenchTiming.h"
#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/fake/FakeServerProcess.h"

namespace {

using bench::Measure;
using bench::Sample;
namespace W = ZynIDL::WrapCoreServer;

// Builds the fake server's JSON: one launcher L that lists the components, followed by an item for
// each of them. The same name goes into the launcher's list and into the item, so the two must be
// changed together. Ids start at 100 and cannot meet the launcher's 10.
std::string Scenario(long count) {
  std::string ids, items;
  for (long i = 0; i < count; ++i) {
    const std::string name = "C" + std::to_string(i);
    // The separator comes before every id but the first; with two components ids becomes
    // "H::Service_C0", "H::Service_C1". The items below always start with a comma, because they
    // follow the launcher's item.
    ids += (i ? ", \"H::Service_" : "\"H::Service_") + name + "\"";
    items += R"(, {"id": )" + std::to_string(100 + i) + R"(, "name": ")" + name + R"(", "parent": 3, "dict": [)" +
             R"(["NameKey", {"isString": ")" + name + R"("}], ["ServiceType", {"isString": "ServiceType"}], )" +
             R"(["StatusKey", {"isInteger": )" + std::to_string(i % 3) + "}]]}";
  }
  return R"({"finder": {}, "launchers": ["L"], "items": [{"id": 10, "name": "L", "parent": 3, "dict": [)"
         R"(["NameKey", {"isString": "L"}], ["ServiceType", {"isString": "LauncherType"}], )"
         R"(["Launcher_components", {"isStringSeq": [)" +
         ids + R"(]}], ["IORKey", {"launcher_ior": "L"}], ["StatusKey", {"isInteger": 2}]]})" + items + "]}";
}

}  // namespace

int main(int argc, char** argv) {
  long count = 200;
  int repeat = 5;
  std::string dir = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--count" || arg == "--repeat") && i + 1 < argc) {
      const long v = std::max(1L, std::atol(argv[++i]));
      if (arg == "--count") count = v;
      else repeat = static_cast<int>(v);
      continue;
    }
    if (arg == "--dir" && i + 1 < argc) {
      dir = argv[++i];
      continue;
    }
    std::fprintf(stderr, "usage: %s [--count N] [--repeat N] [--dir FOLDER]\n", argv[0]);
    return 2;
  }
  // Declared before the wrapper, so it is destroyed after it and the connection does not outlive
  // the fake.
  zyn_fake::FakeServerProcess fake(ZYN_FAKE_SERVER, dir, "components_bench", Scenario(count));
  ZynIDL::ConnectToServer::FinderOptions finder;
  finder.port = fake.finderPort();
  auto w = ZynIDL::connectToZCS("127.0.0.1", "bench", nullptr, false, finder);
  if (!w) return 1;

  Sample perComponent, oneSnapshot;
  // The record is counted after connecting, so the calls made by connectToZCS are not taken for
  // round trips of the measurement.
  size_t before = fake.RecordLines().size(), trips = 0, ready = 0, readyAll = 0;
  for (int r = 0; r < repeat; ++r) {
    // A new wrapper each time, as each collector run makes one: nothing cached.
    W::Wrapper fresh(w->zcs(), "bench", nullptr);
    // Asks for the list once and then for the state of each entry, so the cost grows with the
    // number of components.
    Measure(perComponent, [&] {
      ready = 0;
      for (const auto& e : fresh.getComponentList())
        if (fresh.getComponentState(e.type, e.instance) == W::Wrapper::fw_online_ready) ++ready;
    });
    Measure(oneSnapshot, [&] {
      readyAll = 0;
      // The lambda is called on the spot because the union value needs a statement to set it. The
      // launcher's ServiceType is LauncherType, so this filter leaves it out.
      const auto items = fresh.snapshot(W::KeyOpVal("ServiceType", Utility::operatorEQUAL, [] {
        Utility::DictionaryValue v;
        v.strVal("ServiceType");
        return v;
      }()), {"NameKey", "StatusKey"});
      // The result of Find is dereferenced unchecked, which relies on Scenario giving each
      // component a StatusKey.
      for (const auto& item : items)
        if (std::get<zyn::Value>(*ZynIDL::Utils::Find(item, "StatusKey")) == zyn::Value(W::Wrapper::fw_online_ready)) ++readyAll;
    });
    // Only the first repetition is counted, since the record keeps growing. If it adds 202 lines,
    // one belongs to the single snapshot and trips is 201.
    if (r == 0) trips = fake.RecordLines().size() - before - 1;  // less the one snapshot
  }
  std::printf("Component states of %ld components on the fake over loopback; medians of %d, ms\n", count, repeat);
  std::printf("%14s %12s | %14s %12s | %8s\n", "list+states", "round trips", "one snapshot", "round trips", "ratio");
  std::printf("%14.2f %12zu | %14.2f %12d | %8.1f\n", perComponent.Median(), trips, oneSnapshot.Median(), 1,
              perComponent.Median() / std::max(oneSnapshot.Median(), 1e-6));
  // Both ways must find the same number of ready components. Zero fails too, because two empty
  // results would also agree. Statuses cycle through 0, 1 and 2, so a count below 3 does not
  // contain all of them.
  if (ready != readyAll || ready == 0) {
    std::printf("failed: %zu ready by component, %zu by one snapshot\n", ready, readyAll);
    return 1;
  }
  return 0;
}
