// ZYN_NET_ALLOW for one test (put back as it was when the test ends) and the refusals
// reported meanwhile.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/Network.h"

namespace zyn_test {

class AllowedRanges {
 public:
  // Null: the setting stays as it is until set() or ::setenv changes it.
  explicit AllowedRanges(const char* ranges = nullptr) : had_(std::getenv("ZYN_NET_ALLOW") != nullptr) {
    if (had_) before_ = std::getenv("ZYN_NET_ALLOW");
    if (ranges) ::setenv("ZYN_NET_ALLOW", ranges, 1);
    zyn::platform::SetRefusedTrafficReporter([this](const std::string& line) { refused.push_back(line); });
  }
  ~AllowedRanges() {
    if (had_)
      ::setenv("ZYN_NET_ALLOW", before_.c_str(), 1);
    else
      ::unsetenv("ZYN_NET_ALLOW");
    zyn::platform::SetRefusedTrafficReporter(nullptr);
  }
  AllowedRanges(const AllowedRanges&) = delete;
  AllowedRanges& operator=(const AllowedRanges&) = delete;

  std::vector<std::string> refused;

 private:
  bool had_;
  std::string before_;
};

}  // namespace zyn_test
