// Starts the runtime on the main thread before any test, as loading the library does, so
// that the first test to reach the runtime from a worker thread does not adopt that thread.
#include <gtest/gtest.h>

#include "runtime/TNKStartup.h"

namespace {

class RuntimeLoaded : public testing::Environment {
 public:
  void SetUp() override { TNK::PlatformInit(); }
};

[[maybe_unused]] testing::Environment* const runtimeLoaded =
    testing::AddGlobalTestEnvironment(new RuntimeLoaded);

}  // namespace
