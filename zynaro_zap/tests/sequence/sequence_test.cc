// The clean-up sequence over fixture hosts: the whole log, the programs started and what
// changed on the host, each written out by hand.
#include <filesystem>
#include <fstream>

#include "zynaro_zap/tests/sequence/Harness.h"

namespace zyn::zap::test {
namespace {

// The database engine steps on a host without a trace of either engine.
const char* const kEngineSteps =
    "Uninstall Microsoft SQL Server installation\n"
    "Uninstall Microsoft SQL Server Tools\n"
    "Uninstall hidden Microsoft SQL Tools\n"
    "\tChecking for references of SQL Product: SQL Server 2019\n"
    "\tChecking for references of SQL Product: SQL Server 2016\n"
    "\tChecking for references of SQL Product: SQL Server 2012\n"
    "\tChecking for references of SQL Product: SQL Server 2008\n"
    "\tDEBUG: SQLWriter not found\n"
    "\tDEBUG: SQLBrowser not found\n"
    "\tDEBUG: SQLAgent$SQLEXPRESS not found\n"
    "\tDEBUG: SQLTELEMETRY$SQLEXPRESS not found\n"
    "\tDEBUG: MSSQL$SQLEXPRESS not found\n"
    "\tDEBUG: MSSQLServerADHelper100 not found\n";

// The tail of a finished run, compared to the last byte, blank lines and the reboot warning
// included. It is appended only where Run() gives Finished; the cancelled log stops at its own
// cancel line and the failed one at the error block.
const char* const kEnd =
    "\n"
    "\n"
    "*** Cleanup of your system has FINISHED! ***\n"
    "\n"
    "\n"
    "WARNING: *** A Reboot is pending. Please reboot your system by clicking on the Reboot button! ***\n";

class CleanHost : public ZapHost {
 protected:
  void SetUp() override { Load("empty"); }
};

// On a host with nothing to clean, each step still writes its heading and carries on. Missing
// services are DEBUG lines, not errors, and the end is still Finished. That makes this log the
// skeleton which the fuller logs below fill in.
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
                               "Cleanup SQL Folder Leftovers\n"
                               "Cleanup registry keys\n"
                               "Cleanup registry values\n" +
                               kEnd;
  EXPECT_EQ(Log(), expected);
  // The four task deletions are tried without looking first whether the tasks exist, so they run
  // here too and each exits with 1. Those exits are the four ones given to TaskLines above, and
  // they neither stop the sequence nor change its end. No uninstaller is in the list, since
  // nothing is registered.
  EXPECT_EQ(Execs(), (std::vector<std::string>{
                         "schtasks.exe /Delete /TN Tarn_Defrag /F => 1",
                         "schtasks.exe /Delete /TN Tarn_Dangling /F => 1",
                         "schtasks.exe /Delete /TN Tarn_Tomcat /F => 1",
                         "schtasks.exe /Delete /TN Start_ProductStarter /F => 1",
                     }));
  // The failed deletions must leave no trace either, such as an empty uninstall log in
  // C:\Windows\Temp.
  EXPECT_EQ(Diff(), "");
  // A finished run touches the reboot button once and leaves go alone. A cancelled run does the
  // reverse and a failed one touches neither, so the pair of counts tells the three ends apart.
  EXPECT_EQ(window.reboot, 1);
  EXPECT_EQ(window.go, 0);
  // Each step indents its lines below the heading and has to undo that. A level left over would
  // shift every line of a second run, which CancelHost compares with the first.
  EXPECT_EQ(Indent(), 0);
}

// Checks the state right after loading, without a run: the names and folders are the host's own,
// not those of the machine the test runs on, and the folder list is empty before the first step
// has filled it.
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

namespace zyn::zap::test {
namespace {

// Product codes of the "main" fixture. kServer's is found in the native view only, kUM's in both
// views, which is why the UM command is expected twice below.
const char* const kServer = "{288D79EE-A2D1-42AF-9597-B0ADCC23A8ED}";
const char* const kUM = "{11111111-2222-3333-4444-555555555555}";

// Spells out the msiexec command a row must start. The extra text is put directly before /quiet,
// so it has to end in a blank: "CLEANUPTOOL=1 " gives ... uninstall.log" CLEANUPTOOL=1 /quiet
// /norestart. The same string is used for the log, the started programs and the size of the
// msiexec log, so one changed blank fails all three.
std::string MsiLine(const std::string& code, const std::string& log, const std::string& extra = "") {
  return "msiexec /x " + code + " /L*v \"C:\\Windows\\Temp\\" + log + "\" " + extra + "/quiet /norestart";
}

class MainServer : public ZapHost {
 protected:
  void SetUp() override { Load("main"); }
};

// Compares one full run three ways, each exact: the log shows the order, Execs() what was really
// started, and Diff() what is gone from or new on the host. A step that logs its work without
// doing it passes the first and fails the others.
TEST_F(MainServer, EverythingGoesInItsOrder) {
  // A link inside the installation to a file beside the fixture: removed, never followed.
  std::filesystem::create_symlink(canary_, folder_ / "drives/C/Program Files/Tarn/bin/canary");
  // Taken again once the link exists, because Diff() sets the host against before_. Without this
  // the link would be missing on both sides and its removal would not show as "- ...\bin\canary
  // (link)".
  before_ = platform::HostSnapshot(platform::Current().local());

  EXPECT_EQ(Run(), SequenceEnd::Finished);
  const std::string serverMsi = MsiLine(kServer, "tarn_servermsi_uninstall.log", "CLEANUPTOOL=1 ");
  const std::string umMsi = MsiLine(kUM, "tarn_qvx_uninstall.log");
  // Expected once although the UM command runs twice: the leftovers are zapped after the native
  // pass, and no zap follows the 32-bit one.
  const std::string zap = std::string("\"C:\\Zap\\msizap.exe\" T! ") + kUM + " //nologo";
  // Both commands derive from the UninstallString values in the diff below. The Tomcat 6 value is
  // already quoted and only gains /S. The Tomcat 8 value is unquoted and carries an argument, so
  // the path up to Uninstall.exe gets the quotes, /S comes next, and -ServiceName="Tomcat8" is
  // kept at the end.
  const std::string tomcat6 = "\"C:\\Program Files\\Tomcat6\\Uninstall.exe\" /S";
  const std::string tomcat8 = "\"C:\\Program Files\\Tomcat8\\Uninstall.exe\" /S -ServiceName=\"Tomcat8\"";
  // Both registry views name C:\Program Files\Tarn, so it is listed and removed twice; the second
  // removal finds nothing and adds no complaint. Service lines follow the state: XLogonService
  // runs and is stopped over three pending polls before it is deleted, Tomcat6 is already stopped
  // and is deleted at once. The missing product code in the 32-bit view fails only its own row,
  // and the UM rows still run.
  const std::string expected =
      std::string("Retrieving installation paths\n") +
      "\tAdd path: C:\\Program Files\\Tarn\n"
      "\tAdd path(win32): C:\\Program Files\\Tarn\n"
      "Killing Zynaro / Velmar Processes\n"
      "\tKilling tpRender.exe\n"
      "\tKilling SETUPhelper.exe\n"
      "Stopping UM Services\n"
      "Uninstalling msi packages\n"
      "\tUninstalling Roreruda\n" +
      ExecLines(1, serverMsi, 0) +
      // The 32-bit view holds the folder keys below Setup, but no product code.
      "\tUninstalling Roreruda (Win32)\n"
      "\t\tERROR: Exception caught\n"
      "\t\t\tzyn::WindowsError: [WinError 2] The system cannot find the file specified.: ProductCode\n"
      "\t\t\t\n"  // the trace ends in a line feed
      "\tUninstalling UM\n" +
      ExecLines(1, umMsi, 0) + "\tZap UM leftovers\n" + ExecLines(1, zap, 0) + "\tUninstalling UM (Win32)\n" +
      ExecLines(1, umMsi, 0) +
      "Uninstalling exe packages\n"
      "\tUninstalling Apache Tomcat\n" +
      ExecLines(1, tomcat6, 0) + "\tUninstalling Apache Tomcat\n" + ExecLines(1, tomcat8, 0) +
      TaskLines({0, 0, 0, 0}) +
      "\tStopping XLogonService\n"
      "SERVICE_STOP_PENDING\n"
      "SERVICE_STOP_PENDING\n"
      "SERVICE_STOP_PENDING\n"
      "\tDeleting XLogonService\n"
      "\tDeleting Tomcat6\n"
      "\tStopping Tomcat8\n"
      "\tDeleting Tomcat8\n"
      "Deleting shares\n"
      "\tDelete Share ArchiveRoot2\n"
      "\tDelete Share archiveroot\n" +
      kEngineSteps +
      "Cleanup folderpaths\n"
      "\tRemove folderpath C:\\Program Files\\Tarn\n"
      "\tRemove folderpath C:\\Program Files\\Tarn\n"
      "Cleanup Program - and AppData\n"
      "\tRemove folderpath C:\\Users\\Administrator\\AppData\\Roaming\\Tarn\\Velmar\n"
      "\tRemove folderpath C:\\ProgramData\\Tarn Graphics\n"
      "Cleanup SQL Folder Leftovers\n"
      "Cleanup registry keys\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\Tarn\\ZynaroX\n"
      "\tRemove regkey(Win32): HKLM\\SOFTWARE\\Tarn\\ZynaroX\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\QVX\n"
      "\tRemove regkey(Win32): HKLM\\SOFTWARE\\QVX\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Apache Tomcat 6.0\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Apache Tomcat 8.0 Tomcat8\n"
      "\tRemove regkey: HKCU\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main\n"
      "Cleanup registry values\n"
      "\tRemove regvalue: HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Tarn_Tomcat\n"
      "\tRemove regvalue(Win32): HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run\\Tarn_Tomcat\n" +
      kEnd;
  EXPECT_EQ(Log(), expected);
  // The server's command appears once, as its 32-bit row failed before starting anything. Ended
  // processes, stopped services and deleted shares are not in this list; they show only in the log
  // and in the diff.
  EXPECT_EQ(Execs(), (std::vector<std::string>{
                         serverMsi + " => 0",
                         umMsi + " => 0",
                         zap + " => 0",
                         umMsi + " => 0",
                         tomcat6 + " => 0",
                         tomcat8 + " => 0",
                         "schtasks.exe /Delete /TN Tarn_Defrag /F => 0",
                         "schtasks.exe /Delete /TN Tarn_Dangling /F => 0",
                         "schtasks.exe /Delete /TN Tarn_Tomcat /F => 0",
                         "schtasks.exe /Delete /TN Start_ProductStarter /F => 0",
                     }));
  // Lines with "-" are gone and lines with "+" are new. D:\Tarn_DVD, which LocalDownloadLocation
  // names, is not among the files because Run() is called without the check box. Under
  // HKEY_CURRENT_USER only the Main key goes, not the keys above it. The sizes of the two new logs
  // come from MsiLogSize, as they depend on the command and the product code.
  const std::string expectedDiff =
      std::string("[registry]\n") +
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup \"ProductCode\"=\"{288D79EE-A2D1-42AF-9597-B0ADCC23A8ED}\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup \"LocalDownloadLocation\"=\"D:\\\\Tarn_DVD\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\ProgramFiles\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\ProgramFiles \"Folder\"=\"C:\\\\Program Files\\\\Tarn\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Tarn\\ZynaroX\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Tarn\\ZynaroX\\Setup\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Tarn\\ZynaroX\\Setup\\Folders\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Tarn\\ZynaroX\\Setup\\Folders\\ProgramFiles\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Tarn\\ZynaroX\\Setup\\Folders\\ProgramFiles \"Folder\"=\"C:\\\\Program Files\\\\Tarn\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\QVX\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\QVX\\Product\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\QVX\\Product \"ProductCode\"=\"{11111111-2222-3333-4444-555555555555}\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run \"Tarn_Tomcat\"=\"C:\\\\Program Files\\\\Tomcat8\\\\tomcat8w.exe\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\QVX\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\QVX\\Product\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\QVX\\Product \"ProductCode\"=\"{11111111-2222-3333-4444-555555555555}\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{288D79EE-A2D1-42AF-9597-B0ADCC23A8ED}\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{288D79EE-A2D1-42AF-9597-B0ADCC23A8ED} \"DisplayName\"=\"Roreruda\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{11111111-2222-3333-4444-555555555555}\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{11111111-2222-3333-4444-555555555555} \"DisplayName\"=\"UM\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Apache Tomcat 8.0 Tomcat8\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Apache Tomcat 8.0 Tomcat8 \"UninstallString\"=\"C:\\\\Program Files\\\\Tomcat8\\\\Uninstall.exe -ServiceName=\\\"Tomcat8\\\"\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Apache Tomcat 6.0\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Apache Tomcat 6.0 \"UninstallString\"=\"\\\"C:\\\\Program Files\\\\Tomcat6\\\\Uninstall.exe\\\"\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run \"Tarn_Tomcat\"=\"C:\\\\Program Files\\\\Tomcat8\\\\tomcat8w.exe\"\n"
      "- HKEY_CURRENT_USER\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main\n"
      "- HKEY_CURRENT_USER\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Main \"Role\"=\"main\"\n"
      "[files]\n"
      "- C:\\Program Files\\Tarn\\\n"
      "- C:\\Program Files\\Tarn\\bin\\\n"
      "- C:\\Program Files\\Tarn\\bin\\canary (link)\n"
      "- C:\\Program Files\\Tarn\\bin\\fw_main.exe (4 bytes)\n"
      "- C:\\ProgramData\\Tarn Graphics\\\n"
      "- C:\\ProgramData\\Tarn Graphics\\g.dat (2 bytes)\n"
      "- C:\\Shares\\Archive2\\\n"
      "- C:\\Shares\\Archive2\\a.txt (2 bytes)\n"
      "- C:\\Shares\\archive\\\n"
      "- C:\\Shares\\archive\\a.txt (2 bytes)\n"
      "- C:\\Users\\Administrator\\AppData\\Roaming\\Tarn\\Velmar\\\n"
      "- C:\\Users\\Administrator\\AppData\\Roaming\\Tarn\\Velmar\\v.ini (2 bytes)\n"
      "+ C:\\Windows\\Temp\\tarn_qvx_uninstall.log (" + MsiLogSize(umMsi, kUM, false) + " bytes)\n" +
      "+ C:\\Windows\\Temp\\tarn_servermsi_uninstall.log (" + MsiLogSize(serverMsi, kServer, true) + " bytes)\n" +
      "[services]\n"
      "- XLogonService Running\n"
      "- Tomcat6 Stopped\n"
      "- Tomcat8 Running\n"
      "[shares]\n"
      "- ArchiveRoot2 C:\\Shares\\Archive2\n"
      "- archiveroot C:\\Shares\\archive\n"
      "[processes]\n"
      "- 10 \\Device\\HarddiskVolume2\\Program Files\\Tarn\\bin\\tpRender.exe\n"
      "- 11 \\Device\\HarddiskVolume2\\Windows\\Temp\\SETUPhelper.exe\n"
      "[tasks]\n"
      "- Tarn_Defrag\n"
      "- Tarn_Dangling\n"
      "- Tarn_Tomcat\n"
      "- Start_ProductStarter\n";
  EXPECT_EQ(Diff(), expectedDiff);
  // The services waited three polls of one second each.
  EXPECT_EQ(slept, std::chrono::seconds(3));
  EXPECT_EQ(window.reboot, 1);
  EXPECT_EQ(window.go, 0);
  EXPECT_EQ(Indent(), 0);
}

}  // namespace
}  // namespace zyn::zap::test

namespace zyn::zap::test {
namespace {

// A host whose registry and services hold what the steps must refuse or survive: drive roots and
// system folders as install paths, missing and malformed product codes, and a paused service.
class EdgeHost : public ZapHost {
 protected:
  void SetUp() override { Load("edge"); }
};

// The block for a row whose key exists but holds no ProductCode. It sits at two tabs, one below
// its "Uninstalling" line, and ends in a line of three tabs alone because the trace closes with a
// line feed. The Service ID error among the shares is one level higher, so it is written out there
// and does not use this text.
const char* const kMissingCode =
    "\t\tERROR: Exception caught\n"
    "\t\t\tzyn::WindowsError: [WinError 2] The system cannot find the file specified.: ProductCode\n"
    "\t\t\t\n";

TEST_F(EdgeHost, RefusedFoldersBadCodesWin32OnlyAndAPausedService) {
  // Links out of the folder that goes, to the canary and to its folder.
  std::filesystem::create_symlink(canary_, folder_ / "drives/C/Tarn/Data/canary");
  // This link leads to the folder that holds the copy, and so back round to the copy itself. A
  // removal that followed it would take the whole host, not just C:\Tarn\Data.
  std::filesystem::create_directory_symlink(folder_.parent_path(), folder_ / "drives/C/Tarn/Data/up");
  before_ = platform::HostSnapshot(platform::Current().local());
  EXPECT_EQ(Run(), SequenceEnd::Finished);
  const std::string velmar = MsiLine("{22222222-3333-4444-5555-666666666666}", "tarn_ui_V_uninstall.log");
  const std::string expected =
      std::string("Retrieving installation paths\n") +
      "\tAdd path: C:\\\n"
      "\tAdd path: C:\\Windows\n"
      "\tAdd path: C:\\Tarn\\Data\n"
      "\tAdd path: C:\\Tarn\\..\\Program Files\n"
      "Killing Zynaro / Velmar Processes\n"
      "Stopping UM Services\n"
      "Uninstalling msi packages\n"
      "\tUninstalling Roreruda\n" +
      kMissingCode + "\tUninstalling UM\n" + kMissingCode +
      // Only the 32-bit pass sees it; it stays registered, but there is no cleaner to run.
      "\tUninstalling Velmar Client (Win32)\n" + ExecLines(1, velmar, 0) +
      // The code is not a bare braced GUID: nothing is started for it.
      "\tUninstalling Zynaro Bridge\n"
      "\t\tERROR: Exception caught\n"
      "\t\t\tzyn::ValueError: ProductCode is not a braced GUID: {33333333-4444-5555-6666-777777777777} & calc\n"
      "\t\t\t\n"
      "Uninstalling exe packages\n"
      "\tUninstalling HarrowBay Client\n" +
      ExecLines(1, "C:\\HB\\remove /quiet", 0) + TaskLines({1, 1, 1, 1}) +
      "\tDeleting XLogonService\n"
      "\tStopping Tomcat6\n"
      "\t\tERROR: Exception caught\n"
      "\t\t\tzyn::zap::ServiceStateError: Service Tomcat6 cannot be stopped: it is SERVICE_PAUSED, not "
      "SERVICE_RUNNING\n"
      "\t\t\t\n"
      "Deleting shares\n"
      "\tDelete Share SupportFiles\n"
      "\tCan't remove 'C:\\': a drive root\n"
      // The product's PostgreSQL key names two folders but no service: nothing of it goes.
      "\tERROR: Exception caught\n"
      "\t\tzyn::WindowsError: [WinError 2] The system cannot find the file specified.: Service ID\n"
      "\t\t\n" +
      kEngineSteps +
      "Cleanup folderpaths\n"
      "\tRemove folderpath C:\\\n"
      "\tCan't remove 'C:\\': a drive root\n"
      "\tRemove folderpath C:\\Windows\n"
      "\tCan't remove 'C:\\Windows': the Windows folder or inside it\n"
      "\tRemove folderpath C:\\Tarn\\Data\n"
      "\tRemove folderpath C:\\Tarn\\..\\Program Files\n"
      "\tCan't remove 'C:\\Tarn\\..\\Program Files': a system folder\n"
      "Cleanup Program - and AppData\n"
      "Cleanup SQL Folder Leftovers\n"
      "Cleanup registry keys\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\Tarn\\ZynaroX\n"
      "\tRemove regkey: HKLM\\SOFTWARE\\QVX\n"
      "Cleanup registry values\n" +
      kEnd;
  EXPECT_EQ(Log(), expected);
  // The bridge's code has "& calc" after its GUID. The error in the log shows that the code was
  // rejected; this shows that no started program was given the text in any form.
  for (const auto& e : Execs()) EXPECT_EQ(e.find("calc"), std::string::npos) << e;
  const std::string expectedDiff =
      std::string("[registry]\n") +
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\QVX\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\QVX\\Product\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\QVX\\Product \"TargetDir\"=\"C:\\\\\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\QVX\\Directories\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\QVX\\Directories \"SandBox\"=\"C:\\\\Windows\"\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\n"
      "- HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup \"LocalDownloadLocation\"=\"D:\\\\Tarn_DVD\"\n"
      "[files]\n"
      "- C:\\Tarn\\Data\\\n"
      "- C:\\Tarn\\Data\\canary (link)\n"
      "- C:\\Tarn\\Data\\d.txt (2 bytes)\n"
      "- C:\\Tarn\\Data\\up (link)\n"
      "+ C:\\Windows\\Temp\\tarn_ui_V_uninstall.log (" +
      MsiLogSize(velmar, "{22222222-3333-4444-5555-666666666666}", false) +
      " bytes)\n"
      "[services]\n"
      "- XLogonService Stopped\n"
      "[shares]\n"
      "- SupportFiles C:\\\n";
  EXPECT_EQ(Diff(), expectedDiff);
  // Errors were caught at one and at two levels of indentation in this run, so each handler must
  // have restored the depth it started from.
  EXPECT_EQ(Indent(), 0);
}

// Runs the same host without and with the check box. Each expectation compares "was it found" with
// the flag, so one line demands absence in the first round and presence in the second.
TEST_F(EdgeHost, TheDownloadFolderGoesOnlyWithTheCheckBox) {
  for (bool flag : {false, true}) {
    SCOPED_TRACE(flag);
    // The first round has already changed the host, its registry included, so the second needs a
    // fresh copy. SetUp's copy serves the first.
    if (flag) Load("edge");
    // Read before the run: the registry step deletes the key that holds LocalDownloadLocation,
    // after which the path can no longer be looked up. For the same reason the download step has
    // to come before that one.
    EXPECT_EQ(getLocalDownloadFolder(), "D:\\Tarn_DVD");
    EXPECT_EQ(Run(flag), SequenceEnd::Finished);
    const std::string diff = Diff();
    const std::string log = Log();
    // Step 18 sits between the folders and the registry, at the headings' depth.
    const std::string step18 = "Delete Share TARN_DVD\nDelete Share TARN_DVD_old\n";
    const auto at = log.find("Cleanup SQL Folder Leftovers\n");
    // Must stop the test. With npos the search below would also give npos, and adding 1 wraps to
    // 0, so the start of the log would be compared and the round without the check box would pass
    // for nothing.
    ASSERT_NE(at, std::string::npos);
    // Compares the text right after the heading's line feed. This works because the edge host has
    // nothing to report below that heading: the next line is either the first share of step 18 or
    // the registry heading.
    EXPECT_EQ(log.compare(log.find('\n', at) + 1, step18.size(), step18) == 0, flag) << log;
    EXPECT_EQ(diff.find("- TARN_DVD D:\\Tarn_DVD\n") != std::string::npos, flag) << diff;
    // This share goes like TARN_DVD, but unlike there its folder and the file in it stay, as the
    // last check of the round shows.
    EXPECT_EQ(diff.find("- TARN_DVD_old D:\\TARN_DVD_old\n") != std::string::npos, flag) << diff;
    EXPECT_EQ(diff.find("- D:\\Tarn_DVD\\setup.txt (2 bytes)\n") != std::string::npos, flag) << diff;
    // The share whose name differs in case stays, and a share's own folder is kept.
    EXPECT_EQ(diff.find("tarn_dvd_lower"), std::string::npos) << diff;
    EXPECT_EQ(diff.find("TARN_DVD_old\\old.txt"), std::string::npos) << diff;
  }
}

class CancelHost : public ZapHost {
 protected:
  void SetUp() override { Load("cancel"); }
};

// The user's cancel comes from the first uninstaller's exit code, deep inside a step, and has to
// end everything from there. The run is then repeated to show that nothing half done is left in
// the module.
TEST_F(CancelHost, ACancelledUninstallEndsTheSequenceAndGoComesBack) {
  const std::string cmd = MsiLine("{0AE831BC-F2A8-4DE2-8FBF-68B220611A7F}", "tarn_servermsi_uninstall.log",
                                  "CLEANUPTOOL=1 ");
  // The cancel line stands at the left margin although the cancel arises two levels down. It
  // follows the exit line directly, with no error block between, so a cancel is not reported as a
  // failure. The text is kept in one string because the second run must match it exactly.
  const std::string once = std::string("Retrieving installation paths\n") +
                           "\tAdd path: C:\\Program Files\\Tarn\n"
                           "Killing Zynaro / Velmar Processes\n"
                           "Stopping UM Services\n"
                           "Uninstalling msi packages\n"
                           "\tUninstalling Roreruda\n" +
                           ExecLines(1, cmd, 1602) + "*** Cleanup actions cancelled by the user! ***\n";
  EXPECT_EQ(Run(), SequenceEnd::Cancelled);
  // No 32-bit pass, no cleaner, no UM row, no later step.
  EXPECT_EQ(Log(), once);
  // 1602 is Windows Installer's code for an install the user cancelled. The scheduled tasks, tried
  // even on an empty host, are missing here, which shows that the later steps were not entered.
  EXPECT_EQ(Execs(), std::vector<std::string>{cmd + " => 1602"});
  EXPECT_EQ(window.go, 1);
  EXPECT_EQ(window.reboot, 0);
  EXPECT_EQ(Indent(), 0);
  // A second press starts again from the first step; the folders found before stay listed.
  ClearLog();
  EXPECT_EQ(Run(), SequenceEnd::Cancelled);
  EXPECT_EQ(Log(), once);
  // The list belongs to the module and is not cleared between runs, so each press adds the same
  // folder again. Later steps must therefore put up with duplicates, as the doubled folder in the
  // main host's log does.
  EXPECT_EQ(InstallDirectories(), (std::vector<std::string>{"C:\\Program Files\\Tarn", "C:\\Program Files\\Tarn"}));
  // The counts add up over both runs: go is given back once for each press.
  EXPECT_EQ(window.go, 2);
  EXPECT_EQ(Indent(), 0);
}

// Database engine steps that fail in a way no step expects.
class FailingEngines : public DatabaseEngineSteps {
 public:
  // Throws before writing anything, so the tail expected below goes from the shares straight to
  // the error, without the first engine heading.
  void UninstallSQLServer() override { throw OSError("the engine list cannot be read"); }
};

TEST_F(CleanHost, AnEscapedFailureEndsTheSequenceWithNoButtonChanged) {
  FailingEngines engines;
  // Called directly rather than through Run(), since this is where the test's own engine steps can
  // be handed in.
  EXPECT_EQ(RunSequence(true, "", window, engines), SequenceEnd::Failed);
  const std::string log = Log();
  // The block starts at the left margin, unlike the errors of single rows: it was caught by the
  // sequence itself, not by a step. As it is the end of the log, neither the folder steps nor the
  // finish message can have run.
  const std::string tail =
      "Deleting shares\n"
      "ERROR: Exception caught\n"
      "\tzyn::OSError: the engine list cannot be read\n"
      "\t\n";
  // Guards the subtraction in the next line. With a log shorter than the tail the unsigned
  // difference would wrap to a huge position and substr would throw instead of giving a readable
  // failure.
  ASSERT_GE(log.size(), tail.size());
  EXPECT_EQ(log.substr(log.size() - tail.size()), tail);
  EXPECT_EQ(window.go, 0);
  EXPECT_EQ(window.reboot, 0);
  EXPECT_EQ(Indent(), 0);
}

}  // namespace
}  // namespace zyn::zap::test

namespace zyn::zap::test {
namespace {

// Runs the sequence without a window, on the main host with the check box set. Only what differs
// from the exact comparison above is checked: where the text goes, and the download step.
TEST_F(MainServer, TheHeadlessDriverRunsTheWholeSequenceWithTheCheckBox) {
  auto stream = std::make_shared<MemoryTextStream>();
  auto headless = std::make_shared<BaseFileLogger>(stream);
  EXPECT_EQ(RunHeadless(headless, true), SequenceEnd::Finished);
  // The driver makes the given logger the module's own and leaves it in place. The run's text is
  // therefore read from the stream kept here, and the indentation from this logger.
  EXPECT_EQ(logger(), headless);
  const std::string text = stream->text();
  EXPECT_EQ(text.rfind("Retrieving installation paths\n", 0), 0u) << text;
  // The line feed in front proves that the share line is not indented, and the heading behind it
  // that this host has just the one share to delete in that step.
  EXPECT_NE(text.find("\nDelete Share TARN_DVD\nCleanup registry keys\n"), std::string::npos) << text;
  EXPECT_NE(Diff().find("- D:\\Tarn_DVD\\setup.txt (2 bytes)\n"), std::string::npos);
  EXPECT_EQ(headless->indent(), 0);
}

// The tool in a program folder whose path holds a blank, with a program at the path's first
// word: the leftovers are zapped by the tool's own msizap.exe, never by C:\\Program.exe.
TEST_F(MainServer, TheCleanerInAFolderWithABlankIsTheOneStarted) {
  // Both programs exist on the host, so starting the wrong one would succeed quietly. Windows,
  // given an unquoted path, tries the part before each blank first: C:\Program
  // Files\Zap\msizap.exe would be tried as C:\Program.exe.
  for (const char* file : {"drives/C/Program Files/Zap/msizap.exe", "drives/C/Program.exe"}) {
    std::filesystem::create_directories((folder_ / file).parent_path());
    std::ofstream(folder_ / file) << "MZ";
  }
  // Has to precede the uninstall, which looks for the cleaner in the tool's folder. Otherwise it
  // would use C:\Zap, as in the commands of the main run above.
  platform::Current().local().setProgramFolder("C:\\Program Files\\Zap");
  UninstallMSIs();
  std::vector<std::string> started;
  // Picks the entries by the command text in argv[0] but collects argv[1], the program that was
  // started. Had C:\Program.exe been run for the cleaner's command, the entry would still be
  // picked and would fail the comparison. The size check comes first so that both indexes exist.
  for (const auto& a : Journal())
    if (a.action == "exec" && a.argv.size() == 3 &&
        a.argv[0].find("msizap.exe") != std::string::npos)
      started.push_back(a.argv[1]);
  EXPECT_EQ(started, std::vector<std::string>{"C:\\Program Files\\Zap\\msizap.exe"});
}

// A host written here: more processes than one listing pass of 1024 holds, odd registry
// data and a share on another host's folder.
class WrittenHost : public ZapHost {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    // The process id keeps test programs running side by side out of each other's folder. The
    // folder is emptied first because a later test in the same process gets the same name.
    fs::path dir = platform::test::Work() / ("zap-written-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    fs::create_directories(dir / "drives/C/Windows");
    std::ofstream host(dir / "host.json");
    // The path is escaped twice, once for C++ and once for JSON: eight backslashes here are four
    // in the file and two in the share's path, \\ZYNOTHER\x. The bracket, quote and brace in the
    // name must reach the log and the deletion unchanged.
    host << "{\"name\": \"ZYNMANY\", \"shares\": [{\"name\": \"ExportRoot]'};\", \"path\": \"\\\\\\\\ZYNOTHER\\\\x\"}],"
         << "\"processes\": [";
    // Writes ids 100 to 1599 for fw_0.exe to fw_1499.exe. At 1024 a pass the listing needs a
    // second one for the last 476, so a listing that stops after the first is caught by the count.
    // The comma goes before each entry but the first.
    for (int i = 0; i < 1500; ++i)
      host << (i ? "," : "") << "{\"ProcessId\": " << 100 + i << ", \"Name\": \"fw_" << i
           << ".exe\", \"ExecutablePath\": \"C:\\\\Tarn\\\\fw_" << i << ".exe\"}";
    host << "]}";
    // The file must be complete before LoadFolder reads it; until the close, the end of the JSON
    // may still be in the stream's buffer. The registry file is closed for the same reason.
    host.close();
    std::ofstream reg(dir / "registry/10.reg", std::ios::binary);
    // Two bad rows of different kinds: a number where a command line belongs, and a command of
    // over 40,000 characters, more than the 32,767 that Windows allows for one.
    reg << "Windows Registry Editor Version 5.00\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Apache Tomcat 6.0]\r\n"
        << "\"UninstallString\"=dword:00000001\r\n\r\n"
        << "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\i1Diagnostics 4_is1]\r\n"
        << "\"UninstallString\"=\"C:\\\\x.exe " << std::string(40000, 'a') << "\"\r\n";
    reg.close();
    LoadFolder(dir);
  }
};

TEST_F(WrittenHost, EveryProcessIsExaminedAndOddDataFailsOnlyItsRow) {
  KillZynaroXProcesses();
  int killed = 0;
  // Only the process step has run so far, so each entry that is not a started program is a process
  // it ended.
  for (const auto& a : Journal()) killed += a.action != "exec";
  EXPECT_EQ(killed, 1500);
  ClearLog();
  UninstallExes();
  const std::string log = Log();
  // Both rows are tried and fail on their own: a number is no command line, and a line
  // longer than a command line may be starts nothing.
  EXPECT_EQ(log.find("Uninstalling exe packages\n\tUninstalling Apache Tomcat\n\t\tERROR: Exception caught\n"), 0u)
      << log;
  const auto diag = log.find("\tUninstalling i1Diagnostics\n");
  ASSERT_NE(diag, std::string::npos);
  // Searched from the i1Diagnostics line on, so that an error of the Tomcat row before it cannot
  // satisfy the check. 87 is the Windows code for an invalid parameter.
  EXPECT_NE(log.find("\t\tERROR: Exception caught\n\t\t\tzyn::platform::WinError: [WinError 87]", diag),
            std::string::npos);
  // The overlong command was attempted but must not count as started. The 1500 entries from the
  // process step do not disturb this, as they are not of the exec kind.
  EXPECT_EQ(Execs(), std::vector<std::string>{});
  EXPECT_EQ(Indent(), 0);
  ClearLog();
  DeleteShares();
  // The share is deleted although its folder is refused: the refusal concerns only the files
  // behind \\ZYNOTHER, which are another host's.
  EXPECT_EQ(Log(),
            "Deleting shares\n"
            "\tDelete Share ExportRoot]'};\n"
            "\tCan't remove '\\\\ZYNOTHER\\x': a network path\n");
}

// A host whose share name, installed product's name and uninstall command hold line breaks
// with a line of the tool's own after them: each stays in its own line of the log.
class LineBreakHost : public ZapHost {
 protected:
  // The same words as the finish message in kEnd. If a line break from outside text got into the
  // log as it is, the log would claim a finished clean-up that never took place.
  static constexpr const char* kForged = "*** Cleanup of your system has FINISHED! ***";
  // REG_SZ data as the registry editor writes it: UTF-16LE with its NUL, in hex.
  static std::string Utf16Hex(const std::string& ascii) {
    std::string out;
    char buf[8];
    // Appending '\0' gives the data its terminator. Each character becomes two bytes, low one
    // first, and the high byte is fixed at 00, so the text must be ASCII: "A\n" turns into
    // 41,00,0a,00,00,00. The unsigned type keeps %02x to two digits.
    for (unsigned char c : ascii + '\0') {
      // The longest piece is ",41,00", six characters and the NUL, which fits the eight bytes. The
      // comma is left out only while the result is still empty.
      std::snprintf(buf, sizeof buf, "%s%02x,00", out.empty() ? "" : ",", c);
      out += buf;
    }
    return out;
  }
  void SetUp() override {
    namespace fs = std::filesystem;
    fs::path dir = platform::test::Work() / ("zap-breaks-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    fs::create_directories(dir / "drives/C/Windows");
    // The unnamed stream is destroyed at the end of the statement, which closes the file before
    // LoadFolder reads it. The doubled backslashes leave \r\n as JSON escapes in the file, so the
    // loaded share name holds a real carriage return and line feed.
    std::ofstream(dir / "host.json")
        << "{\"name\": \"ZYNBREAK\", \"shares\": [{\"name\": \"ExportRoot\\r\\n"
        << kForged << "\", \"path\": \"\\\\\\\\ZYNOTHER\\\\x\"}]}";
    const std::string product =
        "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Installer\\UserData\\"
        "S-1-5-18\\Products\\C5B4A1A6E0D001F4A9112B3C4D5E6F10\\InstallProperties";
    // hex(1) writes a REG_SZ value as raw bytes, which is how CR and LF get into the data without
    // breaking the lines of the .reg file itself.
    std::ofstream(dir / "registry/10.reg", std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n[" << product << "]\r\n"
        << "\"DisplayName\"=hex(1):" << Utf16Hex(std::string("SQL Server 2019\r\n") + kForged)
        << "\r\n\"UninstallString\"=hex(1):"
        << Utf16Hex(std::string("MsiExec.exe /I{6A1A4B5C}\n") + kForged) << "\r\n";
    LoadFolder(dir);
  }
};

TEST_F(LineBreakHost, LineBreaksOfOutsideTextStayInTheirLine) {
  UninstallHiddenSQLTools();
  DeleteShares();
  const std::string log = Log();
  // The expected text holds a backslash and a letter for each break, four characters for CR and LF
  // together, so the product's name and the forged words stay on one line.
  EXPECT_NE(log.find("\t\tUninstalling SQL Server 2019\\r\\n" + std::string(kForged) + "\n"),
            std::string::npos)
      << log;
  // The uninstall command is the stored one with /I turned into /X and " /qn" added. The addition
  // comes after the forged words, which shows that the text behind the break is kept as part of
  // the command and not cut off.
  EXPECT_NE(log.find("\t\tDEBUG: MsiExec.exe /X{6A1A4B5C}\\n" + std::string(kForged) + " /qn\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("\tDelete Share ExportRoot\\r\\n" + std::string(kForged) + "\n"),
            std::string::npos)
      << log;
  // No line starts with the text that came after a line break.
  EXPECT_EQ(log.find("\n" + std::string(kForged)), std::string::npos) << log;
  // The check before this one covers the left margin. This one covers a continuation that the
  // logger would have indented, since lines below a heading begin with tabs.
  EXPECT_EQ(log.find("\t" + std::string(kForged)), std::string::npos) << log;
}

}  // namespace
}  // namespace zyn::zap::test
