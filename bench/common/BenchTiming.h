// Wall-clock samples of the benchmarks: one per repetition, the median reported.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Sample {
  std::vector<double> ms;
  // First touches of fresh pages per repetition: on virtual machines each costs many
  // microseconds, and where the allocator keeps pages between calls or maps them afresh
  // decides how many a call takes.
  std::vector<double> faults;
  std::size_t peak = 0;  // bytes above what was allocated before the call, where counted
  double Median() const {
    std::vector<double> v = ms;
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
};

// Seconds since a point of the clock.
inline double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

inline long MinorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

template <class F>
void Measure(Sample& sample, F&& f) {
  const long faults = MinorFaults();
  const auto start = Clock::now();
  f();
  sample.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  sample.faults.push_back(static_cast<double>(MinorFaults() - faults));
}

}  // namespace bench
