// The clean-up sequence over fixture hosts: the whole log, the programs started and what
// changed on the host, each written out by hand.
#include <filesystem>
#include <fstream>

#include "zynaro_zap/tests/sequence/Harness.h"

namespace zyn::zap::test {
namespace {

// What every run logs for the scheduled tasks: the task list is not looked at first.
std::string TaskLines(const std::vector<int>& exits) {
  const char* names[] = {"Tarn_Defrag", "Tarn_Dangling", "Tarn_Tomcat", "Start_ProductStarter"};
  std::string out;
  for (int i = 0; i < 4; ++i) {
    const std::string cmd = std::string("schtasks.exe /Delete /TN ") + names[i] + " /F";
    out += std::string("Remove scheduled task: ") + names[i] + "\n" + "DEBUG: " + cmd + "\n" +
           "\tCmd took T s\n" + "DEBUG: Process ended with exit code " + std::to_string(exits[i]) + ": " +
           cmd + "\n";
  }
  return out;
}

const char* const kEngineSteps =
    "DEBUG: uninstallPostgreSQL: database engine removal is not built in\n"
    "DEBUG: uninstallPostgreSQL_SetupPackage: database engine removal is not built in\n"
    "DEBUG: UninstallSQLServer: database engine removal is not built in\n"
    "DEBUG: UninstallSQLTools: database engine removal is not built in\n"
    "DEBUG: UninstallHiddenSQLTools: database engine removal is not built in\n"
    "DEBUG: UninstallServices(SQLServices): database engine removal is not built in\n";

const char* const kEnd =
    "\n"
    "\n"
    "*** Cleanup of your system has FINISHED! ***\n"
    "DEBUG: SQLCorrectUninstalled: database engine removal is not built in\n"
    "\n"
    "\n"
    "WARNING: *** A Reboot is pending. Please reboot your system by clicking on the Reboot button! ***\n";

class CleanHost : public ZapHost {
 protected:
  void SetUp() override { Load("empty"); }
};

TEST_F(CleanHost, EveryHeadingAloneThenTheEnd) {
  EXPECT_EQ(Run(), SequenceEnd::Finished);
  const std::string expected = std::string(
                                   "Retrieving installation paths\n"
                                   "Killing Zynaro / Velmar Processes\n"
                                   "Stopping UM Services\n"
                                   "Uninstalling msi packages\n"
                                   "Uninstalling exe packages\n") +
                               TaskLines({1, 1, 1, 1}) +
                               "\tDEBUG: XLogonService not found\n"
                               "\tDEBUG: Tomcat6 not found\n"
                               "\tDEBUG: Tomcat8 not found\n"
                               "Deleting shares\n" +
                               kEngineSteps +
                               "Cleanup folderpaths\n"
                               "Cleanup Program - and AppData\n"
                               "DEBUG: CleanupSQLFolderLeftovers: database engine removal is not built in\n"
                               "Cleanup registry keys\n"
                               "Cleanup registry values\n" +
                               kEnd;
  EXPECT_EQ(Log(), expected);
  EXPECT_EQ(Execs(), (std::vector<std::string>{
                         "schtasks.exe /Delete /TN Tarn_Defrag /F => 1",
                         "schtasks.exe /Delete /TN Tarn_Dangling /F => 1",
                         "schtasks.exe /Delete /TN Tarn_Tomcat /F => 1",
                         "schtasks.exe /Delete /TN Start_ProductStarter /F => 1",
                     }));
  EXPECT_EQ(Diff(), "");
  EXPECT_EQ(window.reboot, 1);
  EXPECT_EQ(window.go, 0);
  EXPECT_EQ(Indent(), 0);
}

TEST_F(CleanHost, ModuleStateComesFromTheHost) {
  EXPECT_STREQ(programVersion, "1.81.0.5");
  EXPECT_EQ(computerName(), "ZYNCLEAN");
  EXPECT_EQ(installTemp(), "C:\\Windows\\Temp");
  EXPECT_EQ(env("PROGRAMFILES(X86)"), "C:\\Program Files (x86)");
  EXPECT_EQ(env("APPDATA"), "C:\\Users\\Administrator\\AppData\\Roaming");
  EXPECT_TRUE(InstallDirectories().empty());
  EXPECT_EQ(getLocalDownloadFolder(), "");
}

}  // namespace
}  // namespace zyn::zap::test
