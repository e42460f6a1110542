// A logger that keeps everything it writes, at debug level, for the tests.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "support/core/Logger.h"

namespace zyn_test {

class CapturingLogger : public zyn::Logger {
 public:
  CapturingLogger() { setlevel(zyn::DEBUG); }
  std::string text;
  void _write(std::string_view t) override {
    std::lock_guard<std::mutex> lock(mu);
    text.append(t);
  }
  std::mutex mu;
};

}  // namespace zyn_test
