#include "Fixture.h"

namespace zyn::platform::test {
namespace {

// The canary lives outside every host folder; each test run must leave it untouched.
class CanaryEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::filesystem::create_directories(Work());
    std::ofstream(Canary()) << "alive";
  }
  void TearDown() override {
    EXPECT_EQ(Slurp(Canary()), "alive") << "a test reached a file outside the host folders";
    // Gone with its process: a later process of the same number starts without it.
    std::filesystem::remove(Canary());
  }
};

const auto* const kCanary = ::testing::AddGlobalTestEnvironment(new CanaryEnvironment);

}  // namespace
}  // namespace zyn::platform::test
