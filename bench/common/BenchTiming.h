// Wall-clock samples of the benchmarks: one per repetition, the median reported.
#pragma once

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

struct Sample {
  std::vector<double> ms;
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

template <class F>
void Measure(Sample& sample, F&& f) {
  const auto start = Clock::now();
  f();
  sample.ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
}

}  // namespace bench
