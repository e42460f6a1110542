// Parsing and sorting job-store keys (JSK) against two baselines on the same texts in the
// same run: sorting the texts as plain strings, and the bare pattern match of each text
// (std::regex, as the parser uses it). Each repetition runs all three once; the table gives
// medians and the two ratios. Usage: jsk_bench [--count N] [--repeat N]
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "bench/common/BenchTiming.h"
#include "server_interface/ZynJobStoreDefs.h"

namespace {

using bench::Measure;
using bench::Sample;
using ZynJobStoreDefs::JSK;

// Keys of one job as the job store names them: every key has a flat, a document and a page
// (so that any two can be ordered), a separation on most of them.
std::vector<std::string> Generate(std::size_t count) {
  std::uint64_t state = 0x2545F4914F6CDD1Dull;
  auto next = [&](std::uint64_t n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state % n;
  };
  static const char* kSeparations[] = {"C", "M", "Y", "K", "PANTONE 185 C", "Varnish"};
  std::vector<std::string> texts;
  texts.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    std::string t = std::to_string(1 + next(40)) + "." + std::to_string(1 + next(12));
    t += "%S" + std::to_string(next(16)) + "F" + std::to_string(next(2)) + (next(2) ? "F" : "B");
    t += "$" + std::to_string(next(10)) + "#" + std::to_string(next(200));
    if (next(5) != 0) t += std::string(":") + kSeparations[next(6)];
    texts.push_back(std::move(t));
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t count = 100000;
  int repeat = 7;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--count" || arg == "--repeat") && i + 1 < argc) {
      const long v = std::atol(argv[++i]);
      if (arg == "--count") count = static_cast<std::size_t>(std::max(1L, v));
      else repeat = static_cast<int>(std::max(1L, v));
      continue;
    }
    std::fprintf(stderr, "usage: %s [--count N] [--repeat N]\n", argv[0]);
    return 2;
  }
  const std::vector<std::string> texts = Generate(count);
  const std::regex pattern(ZynJobStoreDefs::kJSKPattern);
  Sample parse, sortKeys, whole, strings, match;
  std::size_t matched = 0;
  bool sameOrder = true;
  for (int r = 0; r < repeat; ++r) {
    std::vector<JSK> keys;
    Measure(whole, [&] {
      keys.clear();
      keys.reserve(texts.size());
      for (const std::string& t : texts) keys.emplace_back(t);
      std::sort(keys.begin(), keys.end());
    });
    // The two halves on their own.
    std::vector<JSK> again;
    Measure(parse, [&] {
      again.reserve(texts.size());
      for (const std::string& t : texts) again.emplace_back(t);
    });
    Measure(sortKeys, [&] { std::sort(again.begin(), again.end()); });
    sameOrder &= std::equal(keys.begin(), keys.end(), again.begin());
    std::vector<std::string> copy;
    Measure(strings, [&] {
      copy = texts;
      std::sort(copy.begin(), copy.end());
    });
    Measure(match, [&] {
      matched = 0;
      std::cmatch m;
      for (const std::string& t : texts)
        matched += std::regex_search(t.data(), t.data() + t.size(), m, pattern,
                                     std::regex_constants::match_continuous);
    });
  }
  std::printf("JSK benchmark: %zu key texts, medians of %d; times in ms\n", count, repeat);
  std::printf("%12s %10s %10s | %12s %12s | %14s %14s\n", "parse+sort", "parse", "sort",
              "string sort", "bare match", "x string sort", "x bare match");
  std::printf("%12.2f %10.2f %10.2f | %12.2f %12.2f | %14.2f %14.2f\n", whole.Median(),
              parse.Median(), sortKeys.Median(), strings.Median(), match.Median(),
              whole.Median() / strings.Median(), whole.Median() / match.Median());
  if (matched != texts.size() || !sameOrder) {
    std::printf("failed: %zu of %zu texts matched, same order: %d\n", matched, texts.size(),
                sameOrder);
    return 1;
  }
  return 0;
}
