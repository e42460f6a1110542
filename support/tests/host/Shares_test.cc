/*
 * Opens, lists, replaces and closes network shares, checking path translation and Windows error
 * codes along the way. The first test is one running scenario: later steps depend on the
 * connections left by earlier ones, so its lines can't be reordered freely. The second checks that
 * a failed open keeps the password out of the error text.
 */
#include <gtest/gtest.h>

#include "support/host/DirUtil.h"
#include "support/tests/host/HostFixture.h"
#include "support/host/W32Registry.h"

namespace zyn::test {
namespace {

class SharesTest : public InstallationTest {};

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST_F(SharesTest, ConnectMapAndResolve) {
  openShare("Z:", "\\\\ZYNSAT1\\D$", "TARN\\zynadmin", "Secret-1");
  EXPECT_EQ(getOpenShares(), (Pairs{{"\\\\ZYNSAT1\\D$", "Z:"}}));
  EXPECT_TRUE(std::filesystem::is_directory(Local("Z:\\Tarn\\Velmar\\Satellite")));
  EXPECT_EQ(ResolvePath2Drive("\\\\zynsat1\\d$\\Tarn\\x"), "Z:\\Tarn\\x");
  EXPECT_EQ(ResolveDrive2Path("z:\\a"), "\\\\ZYNSAT1\\D$\\a");
  EXPECT_EQ(ResolvePath2Drive("\\\\ZYNMAIN\\C$\\a"), "\\\\ZYNMAIN\\C$\\a");
  EXPECT_EQ(ResolveDrive2Path("C:\\a"), "C:\\a");
  // A second account for the same server needs the old connections closed first.
  EXPECT_EQ(WinCode([] { openShare("", "\\\\ZYNSAT1\\C$", "ZYNSAT1\\Administrator", "x"); }), 1219);
  // The account matches the one already connected, so this fails on the password (1326) and not on
  // the account conflict (1219).
  EXPECT_EQ(WinCode([] { openShare("Y:", "\\\\zynsat1\\d$", "TARN\\zynadmin", "wrong"); }), 1326);
  // With true as the last argument the new mapping replaces the old one: Z: is dropped, and the
  // list below holds Y: alone.
  openShare("Y:", "\\\\zynsat1\\d$", "TARN\\zynadmin", "Secret-1", true);
  EXPECT_EQ(getOpenShares(), (Pairs{{"\\\\ZYNSAT1\\D$", "Y:"}}));
  closeShare("y:");
  EXPECT_EQ(WinCode([] { closeShare("Y:"); }), 2250);
  EXPECT_TRUE(getOpenShares().empty());
  EXPECT_THROW(openShare("", "D:\\x", "", "", true), ValueError);
  EXPECT_EQ(WinCode([] { openShare("", "\\\\ZYNOLD\\C$", "", ""); }), 53);
}

TEST_F(SharesTest, PasswordsStayOutOfErrors) {
  try {
    openShare("", "\\\\ZYNSAT1\\C$", "TARN\\zynadmin", "Pw-That-Must-Not-Show");
    FAIL();
  } catch (const WindowsError& e) {
    EXPECT_EQ(std::string(e.what()).find("Pw-That"), std::string::npos);
  }
}

}  // namespace
}  // namespace zyn::test
