// Throws and catches with the throw sites recorded (support/core/ThrowSites.h) against the
// baseline of the same loop with recording off, in the same run. The loop throws from a
// function one call below its handler, first near the bottom of the stack, then with
// --depth frames below it (a handler deep in a program: the record walks its full bound
// there, the unwinding still two frames). Each repetition runs both once; the table gives
// medians and the ratio. Usage: throw_bench [--count N] [--depth N] [--repeat N]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "bench/common/BenchTiming.h"
#include "support/core/ThrowSites.h"

namespace {

using bench::Measure;
using bench::Sample;

[[gnu::noinline]] void Thrower(long i) { throw std::runtime_error("no " + std::to_string(i & 7)); }

[[gnu::noinline]] long Loop(long count) {
  long caught = 0;
  for (long i = 0; i < count; ++i) {
    try {
      Thrower(i);
    } catch (const std::runtime_error& e) {
      caught += e.what()[0] == 'n';
    }
  }
  return caught;
}

// `Loop` with `depth` frames below it.
[[gnu::noinline]] long Below(int depth, long count) {
  if (depth == 0) return Loop(count);
  long r = Below(depth - 1, count);
  asm volatile("" ::: "memory");  // keeps each frame a frame
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  long count = 100000;
  int depth = 40, repeat = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--count" || arg == "--depth" || arg == "--repeat") && i + 1 < argc) {
      const long v = std::atol(argv[++i]);
      if (arg == "--count") count = std::max(1L, v);
      else if (arg == "--depth") depth = static_cast<int>(std::max(0L, v));
      else repeat = static_cast<int>(std::max(1L, v));
      continue;
    }
    std::fprintf(stderr, "usage: %s [--count N] [--depth N] [--repeat N]\n", argv[0]);
    return 2;
  }
  std::printf("Throw benchmark: %ld throws and catches, medians of %d; times in ms\n", count,
              repeat);
  std::printf("%-28s %12s %12s %10s\n", "stack", "recorded", "not recorded", "ratio");
  bool ok = true;
  for (int d : {0, depth}) {
    Sample on, off;
    for (int r = 0; r < repeat; ++r) {
      zyn::SetThrowSiteRecording(false);
      Measure(off, [&] { ok &= Below(d, count) == count; });
      zyn::SetThrowSiteRecording(true);
      Measure(on, [&] { ok &= Below(d, count) == count; });
    }
    const std::string label = std::to_string(d) + " frames below the loop";
    std::printf("%-28s %12.2f %12.2f %10.2f\n", label.c_str(), on.Median(), off.Median(),
                on.Median() / off.Median());
  }
  if (!ok) {
    std::printf("failed: a throw was not caught\n");
    return 1;
  }
  return 0;
}
