// The clean-up on hostile copies of the fixture hosts: links swapped in while it works,
// mounts, hard links, an odd WINDIR, links to the system's folders and refused share
// folders. Each leaves the canary folder beside the copy as it was (Harness.h).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/host/FileUtil.h"
#include "zynaro_zap/tests/sequence/Harness.h"

namespace zyn::zap::test {
namespace {

namespace fs = std::filesystem;

class HostileMain : public ZapHost {
 protected:
  void SetUp() override { Load("main"); }
  fs::path C(const std::string& rel) const { return folder_ / "drives/C" / rel; }
};

// Another process swaps the folder on the way (C:\Shares) with a link to the canary folder,
// or to the Windows folder, each holding a folder of the same name, and back again, while
// the shares are deleted.
TEST_F(HostileMain, ASwappedFolderOnTheWayNeverLeadsOutOfTheCopy) {
  const fs::path shares = C("Shares"), away = C("Shares.away");
  fs::create_directories(C("Windows/Archive2"));
  std::ofstream(C("Windows/Archive2/keep.txt")) << "system";
  std::atomic<bool> stop{false};
  auto run = [&](bool swap) {
    fs::create_directories(shares / "Archive2");
    std::ofstream(shares / "Archive2" / "a.txt") << "mine";
    platform::SetCurrent(platform::LoadInstallation(folder_));
    LoadModule();
    stop = false;
    std::thread swapper([&] {
      for (int i = 0; swap && !stop; ++i) {
        std::error_code ec;
        fs::rename(shares, away, ec);
        fs::create_directory_symlink(i % 4 < 2 ? canaryDir_ : fs::path("Windows"), shares, ec);
        if (i % 2) std::this_thread::yield();
        fs::remove(shares, ec);
        fs::rename(away, shares, ec);
      }
    });
    DeleteShares();
    stop = true;
    swapper.join();
  };
  for (int i = 0; i < 300; ++i) run(true);
  // How many swapped runs got through depends on the scheduler; none reached the canary
  // (checked at the end). Without the swaps the same removal goes through.
  run(false);
  EXPECT_FALSE(fs::exists(shares / "Archive2"));
  EXPECT_EQ(platform::test::Slurp(C("Windows/Archive2/keep.txt")), "system");
}

// Another thread exchanges the folder being removed, or the folder below it that it enters
// later, with C:\Windows\System32 (two real folders) back and forth: System32 never loses a
// file, and each run either removes the folder or says why not.
TEST_F(HostileMain, AFolderExchangedWithSystem32NeverTakesItsFiles) {
  const fs::path x = C("Tarn/X"), system = C("Windows/System32");
  fs::create_directories(system / "drivers");
  std::ofstream(system / "kernel.dll") << "k";
  std::ofstream(system / "drivers" / "disk.sys") << "d";
  LoadModule();  // the tool starts with its System32 in place
  const platform::FileIdentity systemId = *platform::IdentityAt(AT_FDCWD, system.string());
  for (const fs::path& swapped : {x, x / "sub"}) {
    SCOPED_TRACE(swapped);
    int hits = 0, removed = 0, refused = 0;
    for (int run = 0; run < 300; ++run) {
      fs::create_directories(x / "sub");
      std::ofstream(x / "mine.txt") << "mine";
      std::ofstream(x / "sub" / "mine.txt") << "mine";
      ClearLog();
      {
        platform::test::Exchanger swap(swapped, system);
        removeDir("C:\\Tarn\\X");
      }
      if (platform::IdentityAt(AT_FDCWD, system.string()) !=
          systemId) {  // left exchanged: put them back
        ASSERT_EQ(::syscall(SYS_renameat2, AT_FDCWD, swapped.c_str(), AT_FDCWD, system.c_str(),
                            2 /* RENAME_EXCHANGE */),
                  0);
      }
      if (platform::test::Slurp(system / "kernel.dll") != "k" ||
          platform::test::Slurp(system / "drivers/disk.sys") != "d") {
        ++hits;
        std::ofstream(system / "kernel.dll") << "k";
        fs::create_directories(system / "drivers");
        std::ofstream(system / "drivers" / "disk.sys") << "d";
      }
      const std::string log = Log();
      if (!fs::exists(x)) {
        ++removed;
        EXPECT_EQ(log, "") << run;
      } else {
        ++refused;
        EXPECT_EQ(log.rfind("Can't remove 'C:\\Tarn\\X': ", 0), 0u) << run << ": " << log;
        fs::remove_all(x);
      }
    }
    std::printf("System32 exchanged with %s: %d hits, %d removed, %d refused of 300\n",
                swapped == x ? "the removed folder" : "the folder below it", hits, removed,
                refused);
    EXPECT_EQ(hits, 0);
    EXPECT_EQ(removed + refused, 300);
  }
}

// An install folder that is a link leaving the drives: listed, and its removal refused and
// said so, never passed over as absent.
TEST_F(ZapHost, AnInstallFolderLeavingTheDrivesIsSaid) {
  LoadWith("main",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Tarn\\ZynaroX\\Setup\\Folders\\SQLProgram]\r\n"
           "\"Folder\"=\"C:\\\\SQLLink\"\r\n");
  fs::create_directory_symlink(canaryDir_ / "Archive2", folder_ / "drives/C/SQLLink");
  GetInstallDirectories();
  DeleteInstallDirectories();
  const std::string log = Log();
  EXPECT_NE(log.find("\tAdd path: C:\\SQLLink\n"), std::string::npos) << log;
  EXPECT_NE(log.find("\tRemove folderpath C:\\SQLLink\n"
                     "\tCan't remove 'C:\\SQLLink': [WinError 5] Access is denied.: path leaves the host's drives\n"),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::is_symlink(folder_ / "drives/C/SQLLink"));
}

// A share folder that is a link out of the drives: the share goes, the folder is refused
// and said so, in the host's path form.
TEST_F(HostileMain, ARefusedShareFolderIsSaidAndLeftAlone) {
  fs::remove_all(C("Shares/Archive2"));
  fs::create_directory_symlink(canaryDir_ / "Archive2", C("Shares/Archive2"));
  DeleteShares();
  const std::string log = Log();
  EXPECT_NE(log.find("\tDelete Share ArchiveRoot2\n"
                     "\tCan't remove 'C:\\Shares\\Archive2': [WinError 5] Access is denied.: path leaves the host's "
                     "drives\n"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find(folder_.string()), std::string::npos) << log;
  EXPECT_TRUE(fs::is_symlink(C("Shares/Archive2")));
}

// A mount of the canary folder below a share's folder and one in place of another share's
// folder: neither is entered. Needs a mount namespace; skipped where none can be made.
TEST_F(HostileMain, AMountPointIsNeverEntered) {
  fs::create_directories(C("Shares/Archive2/mnt"));
  const fs::path logFile = folder_.parent_path() / (folder_.filename().string() + "-mount.log");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((canaryDir_ / "Archive2").c_str(), C("Shares/Archive2/mnt").c_str(), nullptr, MS_BIND, nullptr) != 0 ||
        ::mount((canaryDir_ / "Archive2").c_str(), C("Shares/archive").c_str(), nullptr, MS_BIND, nullptr) != 0)
      ::_exit(77);
    DeleteShares();
    std::ofstream(logFile) << Log();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace can be made here: the mount case is not tested";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(platform::test::Slurp(logFile),
            "Deleting shares\n"
            "\tDelete Share ArchiveRoot2\n"
            "\tCan't remove 'C:\\Shares\\Archive2': [WinError 5] Access is denied.: cannot remove "
            "C:\\Shares\\Archive2\\mnt: a mount point\n"
            "\tDelete Share archiveroot\n"
            "\tCan't remove 'C:\\Shares\\archive': [WinError 5] Access is denied.: cannot remove C:\\Shares\\archive: a "
            "mount point\n");
}

// A hard link at msiexec's fixed log name: the log is a new file, the other name keeps
// its content.
TEST_F(HostileMain, AHardLinkAtTheUninstallLogIsNotWrittenThrough) {
  fs::create_hard_link(canaryDir_ / "victim.txt", C("Windows/Temp/tarn_servermsi_uninstall.log"));
  UninstallMSIs();
  const std::string written = platform::test::Slurp(C("Windows/Temp/tarn_servermsi_uninstall.log"));
  EXPECT_EQ(written.rfind("=== Verbose logging started ===", 0), 0u) << written;
  EXPECT_EQ(fs::hard_link_count(C("Windows/Temp/tarn_servermsi_uninstall.log")), 1u);
}

// Fails every removal of an entry whose name begins with "link", as a folder that cannot be
// emptied does; the read-only clearing is the real one.
class StuckOps : public RemoveOps {
 public:
  bool remove(const RemoveEntry& e, std::error_code& ec) override {
    if (e.name.rfind("link", 0) == 0) {
      ec = std::make_error_code(std::errc::permission_denied);
      return false;
    }
    return RemoveOps::remove(e, ec);
  }
  void pause(int) override {}
};

TEST_F(HostileMain, AHardLinkToAReadOnlyFileKeepsItsMode) {
  fs::create_directories(C("Tarn/Stuck"));
  fs::create_hard_link(canaryDir_ / "ro.txt", C("Tarn/Stuck/link.txt"));
  try {
    rmtree("C:\\Tarn\\Stuck", std::make_shared<StuckOps>());
    ADD_FAILURE() << "removed";
  } catch (const OSError& e) {
    // In the host's path form, not this machine's.
    EXPECT_STREQ(e.what(), "[WinError 5] Access is denied.: cannot remove C:\\Tarn\\Stuck\\link.txt: Permission denied");
  }
  fs::remove(C("Tarn/Stuck/link.txt"));  // the canary's file has one name again
}

// Links inside the drives to the Windows folder, the drive's root and the other drive: the
// folders behind them are refused as the folders themselves are.
TEST_F(HostileMain, LinksToTheSystemsFoldersAreRefusedAsTheFolders) {
  fs::create_directories(C("Windows/System32"));
  std::ofstream(C("Windows/System32/kernel.dll")) << "k";
  fs::create_directories(C("Tarn"));
  fs::create_directory_symlink("../Windows", C("Tarn/WinLink"));
  fs::create_directory_symlink("..", C("Tarn/CLink"));
  fs::create_directory_symlink("../..", C("Tarn/Drives"));
  before_ = platform::HostSnapshot(platform::Current().local());
  struct Case {
    const char* path;
    const char* reason;
  } cases[] = {
      {"C:\\Tarn\\WinLink", ""},  // the link itself goes, not what it leads to
      {"C:\\Tarn\\WinLink\\System32", "the Windows folder or inside it"},
      {"C:\\Tarn\\CLink\\Windows", "the Windows folder or inside it"},
      {"C:\\Tarn\\CLink\\Users", "a system folder"},
      {"C:\\Tarn\\CLink\\Users\\Administrator", "a system folder"},
      {"C:\\Tarn\\CLink\\Program Files", "a system folder"},
      {"C:\\Tarn\\CLink\\ProgramData", "a system folder"},
      {"C:\\Tarn\\Drives\\D", "a drive root"},
      {"C:\\Tarn\\CLink\\Shares", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveDirRefusal(c.path), c.reason) << c.path;
  for (const auto& c : cases)
    if (*c.reason) removeDir(c.path);
  EXPECT_EQ(Diff(), "");
  EXPECT_NE(Log().find("Can't remove 'C:\\Tarn\\CLink\\Users': a system folder\n"), std::string::npos) << Log();
}

// Without WINDIR, or with one that names a place of this machine, the host's Windows
// folder is its C:\Windows: it stays refused with all that is inside it; the uninstall
// logs go to its Temp when WINDIR is unset. A path deeper than any folder is nothing to
// remove.
TEST_F(ZapHost, WithoutAUsableWindirTheWindowsFolderIsStillRefused) {
  const fs::path dir = platform::test::Work() / ("zap-nowindir-" + std::to_string(::getpid()));
  for (const std::string& windir : {std::string("null"), "\"" + dir.string() + "/drives/C/Windows\""}) {
    SCOPED_TRACE(windir);
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    fs::create_directories(dir / "drives/C/Windows/System32");
    std::ofstream(dir / "host.json") << R"({"name": "ZYNNOWIN", "environment": {"WINDIR": )" << windir << "}}";
    LoadFolder(dir);
    EXPECT_EQ(RemoveDirRefusal("C:\\Windows\\System32"), "the Windows folder or inside it");
    removeDir("C:\\Windows");
    EXPECT_THROW(rmtree("C:\\Windows"), ValueError);
    if (windir == "null") {
      EXPECT_EQ(installTemp(), "C:\\Windows\\Temp");
    }
    std::string deep = "C:";
    for (int i = 0; i < 20000; ++i) deep += "\\d";
    removeDir(deep);
    EXPECT_EQ(Log(), "Can't remove 'C:\\Windows': the Windows folder or inside it\n");
    EXPECT_TRUE(fs::exists(dir / "drives/C/Windows/System32"));
  }
}

// A package and an edition registered only in the 32-bit view, their parent keys missing
// in the native one: the native pass passes them over without a line.
TEST_F(ZapHost, AKeyOnlyInThe32BitViewIsTreatedOnlyThere) {
  LoadWith("empty",
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Tarn\\Velmar Clients]\r\n"
           "\"ProductCode\"=\"{22222222-3333-4444-5555-666666666666}\"\r\n\r\n"
           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Microsoft SQL Server\\130\\Bootstrap]\r\n"
           "\"BootstrapDir\"=\"C:\\\\Nowhere\"\r\n");
  EXPECT_EQ(UninstallMSIs(), 0);
  DatabaseEngineSteps engines;
  engines.UninstallSQLServer();
  const std::string log = Log();
  EXPECT_EQ(log.find("Exception caught"), std::string::npos) << log;
  EXPECT_NE(log.find("\tUninstalling Velmar Client (Win32)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("\tUninstalling Velmar Client\n"), std::string::npos) << log;
}

// A process whose image name does not fit its room (2048 UTF-16 characters with the NUL)
// is passed over, one of about 32,000 characters too; the rest are examined as always.
TEST_F(ZapHost, AnOverlongImageNameIsPassedOver) {
  const fs::path folder = platform::test::CopyInstallation("zap-longname", "zap_hosts/empty");
  // A name whose image path in its device form (C:\ is "\Device\HarddiskVolume2\") has
  // `size` UTF-16 characters, fill repeated.
  const std::size_t device = std::string("\\Device\\HarddiskVolume2\\").size();
  auto name = [&](std::size_t size, const std::string& fill, std::size_t fillUnits) {
    std::string n = "fw_";
    for (std::size_t units = device + 3 + 4; units + fillUnits <= size; units += fillUnits) n += fill;
    return n + ".exe";
  };
  const std::string huge = name(32000, "a", 1), fits = name(2047, "a", 1), over = name(2048, "b", 1),
                    wide = name(2047, "\xc3\xa9", 1), pair = name(2049, "\xf0\x9f\x98\x80", 2);
  ASSERT_EQ(device + fits.size(), 2047u);
  ASSERT_EQ(device + over.size(), 2048u);
  ASSERT_EQ(pair.size(), 7u + 1009u * 4u);  // 24 + 7 + 1009 * 2 UTF-16 characters
  std::string processes = "{\"processes\": [";
  int pid = 7;
  for (const std::string* n : {&huge, &fits, &over, &wide, &pair})
    processes += "{\"ProcessId\": " + std::to_string(pid++) + ", \"Name\": \"x\", \"ExecutablePath\": \"C:\\\\" + *n + "\"}, ";
  processes += "{\"ProcessId\": 20, \"Name\": \"fw_b.exe\", \"ExecutablePath\": \"C:\\\\Tarn\\\\fw_b.exe\"}],";
  std::string json = platform::test::Slurp(folder / "host.json");
  json.replace(json.find('{'), 1, processes);
  std::ofstream(folder / "host.json", std::ios::binary) << json;
  LoadFolder(folder);
  KillZynaroXProcesses();
  // Counted in UTF-16 characters: the wide name fits in its 4,000 bytes and more; the one
  // of about 1,000 characters beyond the basic plane needs 2049 of them.
  EXPECT_EQ(Log(), "Killing Zynaro / Velmar Processes\n\tKilling " + fits + "\n\tKilling " + wide +
                       "\n\tKilling fw_b.exe\n");
}

}  // namespace
}  // namespace zyn::zap::test
