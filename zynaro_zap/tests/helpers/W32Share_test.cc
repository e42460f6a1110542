// The share helpers over a fixture host and the native one.
#include "zynaro_zap/W32Share.h"

#include <gtest/gtest.h>

#include "platform/Host.h"
#include "platform/HostControl.h"
#include "platform/tests/core/Fixture.h"

namespace zyn::zap {
namespace {

namespace fs = std::filesystem;
using platform::test::CodeOf;

class W32ShareTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Kept in a member so that a test can look at the files behind a share: D:\Tarn_DVD on the
    // host is drives/D/Tarn_DVD in this folder.
    folder_ =
        platform::test::CopyInstallation(::testing::UnitTest::GetInstance()->current_test_info()->name(), "cleanup_host");
    platform::SetCurrent(platform::LoadInstallation(folder_));
  }
  void TearDown() override { platform::SetCurrent(nullptr); }
  fs::path folder_;
};

TEST_F(W32ShareTest, ListsTheAdministrativeSharesWithTheOthers) {
  EXPECT_EQ(W32Share::getShares("ZYNZAP"), (std::vector<std::string>{"C$", "D$", "ADMIN$", "TARN_DVD", "ArchiveRoot"}));
  // Leading backslashes and letter case do not matter in the host name, and an empty name means
  // the same host.
  EXPECT_EQ(W32Share::getShares("\\\\zynzap"), W32Share::getShares(""));
  struct Case {
    const char* share;
    const char* path;
  } paths[] = {{"TARN_DVD", "D:\\Tarn_DVD"}, {"archiveroot", "C:\\Tarn\\Archive"}, {"C$", "C:\\"},
               {"ADMIN$", "C:\\Windows"}};
  // Share names match in any case: archiveroot finds ArchiveRoot. A drive share gives the root
  // with its backslash.
  for (const auto& p : paths) EXPECT_EQ(W32Share::getLocalPathForShare("ZYNZAP", p.share), p.path) << p.share;
  // An unknown share is a failure with a code, never an empty path.
  EXPECT_EQ(CodeOf([] { W32Share::getLocalPathForShare("ZYNZAP", "Nothing"); }), platform::kNerrNetNameNotFound);
  EXPECT_EQ(CodeOf([] { W32Share::getShares("NOSUCHHOST"); }), platform::kErrorBadNetPath);
}

TEST_F(W32ShareTest, DeletingAShareKeepsItsFolder) {
  W32Share::deleteShare("ZYNZAP", "TARN_DVD");
  EXPECT_EQ(W32Share::getShares("ZYNZAP"), (std::vector<std::string>{"C$", "D$", "ADMIN$", "ArchiveRoot"}));
  EXPECT_TRUE(fs::exists(folder_ / "drives" / "D" / "Tarn_DVD" / "setup.txt"));
  EXPECT_EQ(CodeOf([] { W32Share::deleteShare("ZYNZAP", "TARN_DVD"); }), platform::kNerrNetNameNotFound);
  // The second delete failed and left no entry, so the journal holds the one share that was really
  // removed.
  EXPECT_EQ(platform::Current().local().journal(),
            (std::vector<platform::HostAction>{{"DeleteShare", {"TARN_DVD"}}}));
}

// On the native host an empty list is a normal answer, but the other two calls fail, each with its
// own code: deleting is denied, while the path lookup does not find the share.
TEST(W32ShareNative, NothingToListNothingDeleted) {
  platform::SetCurrent(platform::NativeInstallation());
  EXPECT_TRUE(W32Share::getShares("").empty());
  EXPECT_EQ(CodeOf([] { W32Share::deleteShare("", "C$"); }), platform::kErrorAccessDenied);
  EXPECT_EQ(CodeOf([] { W32Share::getLocalPathForShare("", "C$"); }), platform::kNerrNetNameNotFound);
  platform::SetCurrent(nullptr);
}

}  // namespace
}  // namespace zyn::zap
