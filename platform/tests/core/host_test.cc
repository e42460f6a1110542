/*
 * Tests how Windows paths, host names, accounts and network connections are answered by two kinds
 * of installation: one read from a folder that describes several hosts, and one that speaks for
 * the machine the tests run on. The folder-based cases work on a private copy, load it with
 * LoadInstallation, and compare either the answer or the Windows error code caught by CodeOf.
 * Impersonation is held per thread and environment variables per process, so cases that change
 * them reset them before they end. A case that rewrites host.json loads the installation again to
 * see the change.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "Fixture.h"
#include "platform/WinError.h"
#include "platform/ZynITF.h"
#include "platform/fixture/FixtureHost.h"
#include "platform/native/NativeHost.h"

namespace fs = std::filesystem;

namespace zyn::platform::test {
namespace {

// Gives each case its own installation on disk, so links and edited descriptions made by one case
// cannot show up in another. ZYNMAIN is the local host of inst_; cases that need the satellite's
// point of view load root_ a second time.
class HostTest : public ::testing::Test {
 protected:
  // The running test's name becomes part of the folder name. CopyInstallation deletes an older
  // folder of that name first, so a repeated run in the same process starts from the unchanged
  // test data.
  void SetUp() override {
    root_ = CopyInstallation(::testing::UnitTest::GetInstance()->current_test_info()->name());
    inst_ = LoadInstallation(root_);
  }
  // Impersonation belongs to the thread and not to inst_, so without this an identity left behind
  // would carry over into the next case on the same thread.
  void TearDown() override { RevertToSelf(); }
  fs::path root_;
  std::shared_ptr<Installation> inst_;
};

TEST_F(HostTest, WindowsPathsMapOntoTheDrives) {
  const fs::path main = root_ / "zynmain" / "drives";
  const fs::path sat = root_ / "zynsat1" / "drives";
  struct Case {
    const char* win;
    fs::path local;
  } cases[] = {
      {"C:\\Program Files\\Tarn", main / "C" / "Program Files" / "Tarn"},
      {"c:/program files/TARN/roreruda", main / "C" / "Program Files" / "Tarn" / "Roreruda"},
      {"C:\\", main / "C"},
      {"C:\\Windows\\.\\Temp\\..\\Temp\\new.txt", main / "C" / "Windows" / "Temp" / "new.txt"},
      {"\\\\?\\C:\\Windows", main / "C" / "Windows"},
      {"\\\\ZYNMAIN\\C$\\Windows", main / "C" / "Windows"},
      {"\\\\zynmain.tarn\\d$\\tarn_dvd\\README.TXT", main / "D" / "Tarn_DVD" / "readme.txt"},
      {"\\\\10.20.0.1\\TARN_DVD\\readme.txt", main / "D" / "Tarn_DVD" / "readme.txt"},
      {"\\\\localhost\\ADMIN$\\Temp", main / "C" / "Windows" / "Temp"},
      {"\\\\?\\UNC\\ZYNSAT1\\D$\\Tarn\\Velmar", sat / "D" / "Tarn" / "Velmar"},
      {"\\\\ZynSat1\\C$\\Missing\\Deeper", sat / "C" / "Missing" / "Deeper"},
      {"/tmp/x", "/tmp/x"},
      {"rel\\file.txt", "rel/file.txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(inst_->localPath(c.win), c.local) << c.win;
}

// The code tells the caller why a path failed: leaving a drive is denied access, an unknown drive
// letter is a missing path, an unknown share is a bad net name, and an unknown or unreachable host
// is a bad net path. Climbing above the root with .. is refused, not cut off at the root.
TEST_F(HostTest, PathsThatCannotBeReachedAreRefused) {
  // The link stands inside drive C but leads to the work folder, the parent of this installation's
  // copy, so the text of the path looks harmless and only following the link shows that it leaves
  // the drive.
  fs::create_directory_symlink(Work(), root_ / "zynmain" / "drives" / "C" / "Escape");
  struct Case {
    const char* win;
    int code;
  } cases[] = {
      {"C:\\..\\..\\canary.txt", kErrorAccessDenied},
      {"\\\\ZYNMAIN\\C$\\..\\x", kErrorAccessDenied},
      {"C:\\Escape\\canary.txt", kErrorAccessDenied},
      {"C:\\Windows\\..\\Escape", kErrorAccessDenied},
      {"Q:\\x", kErrorPathNotFound},
      {"\\\\ZYNMAIN\\NOSHARE\\x", kErrorBadNetName},
      {"\\\\NOBODY\\C$\\x", kErrorBadNetPath},
      {"\\\\ZYNOLD\\C$\\x", kErrorBadNetPath},
      {"\\\\ZYNSAT2\\C$\\x", kErrorBadNetPath},
      {"\\\\.\\PhysicalDrive0", kErrorInvalidName},
      {"C:\\a<b", kErrorInvalidName},
      {"\\\\ZYNMAIN", kErrorInvalidName},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf([&] { inst_->localPath(c.win); }), c.code) << c.win;
  EXPECT_EQ(Slurp(Canary()), "alive");
}

// A link is followed to its end even when its target does not exist yet: creating a file
// through it would create the target.
TEST_F(HostTest, DanglingLinksAreFollowedToWhereTheyLead) {
  const fs::path drive = root_ / "zynmain" / "drives" / "C";
  // This folder must not exist, neither before nor after the lookups. The check at the end shows
  // that resolving a path creates nothing.
  const fs::path outside = Work() / ("missing-" + std::to_string(::getpid()));
  fs::create_symlink(outside / "new.txt", drive / "Dangle");
  // Counted from C/Windows/Temp, five steps up end at root_. The target is thus still inside the
  // copied installation but outside every drives folder, which is enough to be refused.
  fs::create_symlink("../../../../../outside.txt", drive / "Windows" / "Temp" / "UpAndOut");
  // Two links in a row: Hop itself stays on the drive, and only its second step, through Dangle,
  // leaves it.
  fs::create_symlink("Dangle", drive / "Hop");
  // LoopA and LoopB point at each other, so following them has no end; the lookup must give up
  // with an error instead of running on.
  fs::create_symlink("LoopB", drive / "LoopA");
  fs::create_symlink("LoopA", drive / "LoopB");
  fs::create_symlink("Windows/Temp/later.txt", drive / "Later");
  // One step up from C is the drives folder, so this lands on drive D of the same host. Moving
  // between a host's own drives is allowed, even to a name that does not exist yet.
  fs::create_symlink("../D/Tarn_DVD/new", drive / "ToD");
  fs::create_symlink(outside, drive / "Gone");
  struct Case {
    const char* win;
    int code;
  } cases[] = {
      {"C:\\Dangle", kErrorAccessDenied},
      {"C:\\Windows\\Temp\\UpAndOut", kErrorAccessDenied},
      {"C:\\Hop", kErrorAccessDenied},
      {"\\\\ZYNMAIN\\C$\\hop", kErrorAccessDenied},
      {"C:\\Gone\\deeper\\file.txt", kErrorAccessDenied},
      {"C:\\LoopA\\x", kErrorAccessDenied},
      {"C:\\Later", 0},
      {"C:\\ToD", 0},
      {"C:\\ToD\\below\\x.txt", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(CodeOf([&] { inst_->localPath(c.win); }), c.code) << c.win;
  EXPECT_EQ(inst_->localPath("C:\\later"), drive / "Later");  // the path as named, its link kept
  EXPECT_FALSE(fs::exists(outside));
}

// Lookup ignores case and accepts the name with the .tarn suffix. An address is returned as given,
// the empty name means the local host, and an unknown name gives no value instead of an error.
TEST_F(HostTest, NamesResolveFromTheTable) {
  EXPECT_EQ(inst_->resolve("zynsat1"), "10.20.0.2");
  EXPECT_EQ(inst_->resolve("ZYNOLD.tarn"), "10.20.0.9");  // listed, even if not reachable
  EXPECT_EQ(inst_->resolve("10.20.0.3"), "10.20.0.3");
  EXPECT_EQ(inst_->resolve("localhost"), "127.0.0.1");
  EXPECT_EQ(inst_->resolve(""), "10.20.0.1");
  EXPECT_FALSE(inst_->resolve("elsewhere"));
  EXPECT_EQ(inst_->local().name(), "ZYNMAIN");
  // The second argument chooses which host counts as local, again without regard to case; the host
  // still reports its name as described.
  EXPECT_EQ(LoadInstallation(root_, "zynsat1")->local().name(), "ZYNSAT1");
}

// Name resolution as callers ask for it: the fixture answers from its table only.
TEST_F(HostTest, ResolutionByTheTable) {
  using Addresses = std::vector<std::string>;
  // The name is a std::string so that a case can hold a NUL. The nine bytes of zynsat1, NUL and x
  // must be refused as a whole; cut at the NUL they would match a listed host.
  struct Case {
    std::string name;
    std::optional<Addresses> want;  // none: WinError 11001
  } cases[] = {
      {"zynsat1", Addresses{"10.20.0.2"}},
      {"ZYNOLD.tarn", Addresses{"10.20.0.9"}},  // listed without a folder
      {"ZYNSAT2", Addresses{"10.20.0.3"}},      // down, but named
      {"localhost", Addresses{"127.0.0.1"}},
      {"", Addresses{"10.20.0.1"}},
      {"192.0.2.7", Addresses{"192.0.2.7"}},  // an address stands for itself
      {"elsewhere", std::nullopt},
      {"zynsat1.other", std::nullopt},
      {std::string("zynsat1\0x", 9), std::nullopt},
      {"zynsat1]';}", std::nullopt},
      {"10.20.0.1.", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.want) {
      EXPECT_EQ(inst_->resolveIPv4(c.name), *c.want);
    } else {
      // Unlike resolve, which returns no value for an unknown name, resolveIPv4 throws.
      EXPECT_EQ(CodeOf([&] { inst_->resolveIPv4(c.name); }), kWsaHostNotFound);
    }
  }
  // A host folder alone: its host.json gives no address, so its name resolves to none.
  auto alone = LoadInstallation(root_ / "zynsat1");
  EXPECT_EQ(CodeOf([&] { alone->resolveIPv4("zynsat1"); }), kWsaHostNotFound);
}

// The answers must not leak in from the machine running the tests, which is why a program as
// common as sh is asked for and must not be found.
TEST_F(HostTest, AFixtureHostAnswersFromItsDescription) {
  EXPECT_EQ(inst_->local().hostnameOutput(), "ZYNMAIN");
  EXPECT_EQ(LoadInstallation(root_, "ZYNSAT1")->local().hostnameOutput(), "ZYNSAT1");
  // Its programs are named by its registry; its search path finds none.
  for (const char* program : {"sh", "7z", "hostname", ""}) EXPECT_FALSE(inst_->local().findProgram(program)) << program;
}

TEST_F(HostTest, AccessRulesAndImpersonation) {
  // The process user may read the main server's registry but not the satellite's.
  EXPECT_EQ(CodeOf([&] { inst_->connect("ZYNSAT1", Facility::Registry); }), kErrorAccessDenied);
  // Rights are decided for each facility: the same user who is refused the satellite's registry
  // may still use its shares.
  EXPECT_EQ(CodeOf([&] { inst_->connect("ZYNSAT1", Facility::Shares); }), 0);
  // Another host's view: the main server's rules apply to the satellite's user.
  auto fromSat = LoadInstallation(root_, "ZYNSAT1");
  EXPECT_EQ(CodeOf([&] { fromSat->connect("ZYNMAIN", Facility::Registry); }), 0);
  {
    // This account can log on to ZYNMAIN, as the logon check further down shows, so the refusal
    // here comes from the access rules and not from the password.
    ImpersonationScope as({"ZYNMAIN", "Administrator", "Local-2"});
    EXPECT_EQ(CodeOf([&] { fromSat->connect("ZYNMAIN", Facility::Registry); }), kErrorAccessDenied);
  }
  {
    // A password that does not match gives a logon failure instead of denied access, so a caller
    // can tell bad credentials from missing rights.
    ImpersonationScope as({"TARN", "zynadmin", "wrong"});
    EXPECT_EQ(CodeOf([&] { fromSat->connect("ZYNMAIN", Facility::Registry); }), kErrorLogonFailure);
    // Impersonation belongs to its thread.
    std::thread([&] { EXPECT_EQ(Impersonation(), nullptr); }).join();
  }
  // Both scopes have ended, and each one took its identity off the thread again.
  EXPECT_EQ(Impersonation(), nullptr);
  EXPECT_TRUE(inst_->logon("ZYNMAIN", {"TARN", "ZYNADMIN", "Secret-1"}));
  EXPECT_TRUE(inst_->logon("ZYNMAIN", {"zynmain", "administrator", "Local-2"}));
  // A local account counts on its own host only: the Administrator accepted by ZYNMAIN is refused
  // when named as an account of ZYNSAT1. The next line shows that a right user and password do not
  // help under an unknown domain.
  EXPECT_FALSE(inst_->logon("ZYNSAT1", {"ZYNSAT1", "Administrator", "Local-2"}));
  EXPECT_FALSE(inst_->logon("ZYNMAIN", {"OTHER", "zynadmin", "Secret-1"}));
}

// The logon has to fail for there to be an error text to search. FAIL covers the case where
// connect does not throw, which would otherwise pass without checking anything.
TEST_F(HostTest, ErrorTextsKeepPasswordsOut) {
  auto fromSat = LoadInstallation(root_, "ZYNSAT1");
  ImpersonationScope as({"TARN", "zynadmin", "Hidden-Pw-77"});
  try {
    fromSat->connect("ZYNMAIN", Facility::Registry);
    FAIL();
  } catch (const WinError& e) {
    EXPECT_EQ(std::string(e.what()).find("Hidden-Pw-77"), std::string::npos);
  }
}

TEST_F(HostTest, EnvironmentAndShellFolders) {
  Host& h = inst_->local();
  EXPECT_EQ(h.env("computername"), "ZYNMAIN");
  EXPECT_EQ(h.env("WinDir"), "C:\\Windows");
  EXPECT_EQ(h.shellFolder(ShellFolder::AppData), "C:\\Users\\zynadmin\\AppData\\Roaming");
  EXPECT_EQ(h.shellFolder(ShellFolder::Temp), "C:\\Users\\zynadmin\\AppData\\Local\\Temp");
  EXPECT_EQ(h.shellFolder(ShellFolder::ProgramData), "C:\\ProgramData");
  EXPECT_EQ(h.shellFolder(ShellFolder::ProgramFiles), "C:\\Program Files");
  EXPECT_EQ(h.shellFolder(ShellFolder::ProgramFilesX86), "C:\\Program Files (x86)");
  EXPECT_EQ(h.shellFolder(ShellFolder::System), "C:\\Windows\\System32");
  EXPECT_EQ(h.shellFolder(ShellFolder::Desktop), "C:\\Users\\zynadmin\\Desktop");
  // host.json overrides a default.
  std::ofstream(root_ / "zynsat1" / "host.json") << R"({"environment": {"TEMP": "D:\\T"}, "os": {"bits": 32}})";
  // The stream above is a temporary, closed at the end of its statement, so the load reads a
  // complete file. TEMP now comes from the description, and with 32 bits the variable for the x86
  // program folder does not exist.
  auto sat = LoadInstallation(root_, "ZYNSAT1");
  EXPECT_EQ(sat->local().env("temp"), "D:\\T");
  EXPECT_FALSE(sat->local().env("PROGRAMFILES(X86)"));
  EXPECT_FALSE(sat->local().os64());
}

// The order is part of the expectation: the drive shares, then ADMIN$, then the share with a name
// of its own. The last check relies on it when it takes the final entry.
TEST_F(HostTest, SharesOfAHost) {
  auto shares = inst_->local().shares();
  std::vector<std::string> names;
  for (const auto& s : shares) names.push_back(s.name);
  EXPECT_EQ(names, (std::vector<std::string>{"C$", "D$", "E$", "ADMIN$", "TARN_DVD"}));
  EXPECT_EQ(shares.back().path, "D:\\Tarn_DVD");
}

// The broken file belongs to the satellite while ZYNMAIN is local, so one unreadable description
// fails the whole load. The message has to name the file, as the code alone does not say which one
// is wrong.
TEST_F(HostTest, BadDescriptionsFailWithTheirFile) {
  std::ofstream(root_ / "zynsat1" / "host.json") << "{ not json";
  try {
    LoadInstallation(root_);
    FAIL();
  } catch (const WinError& e) {
    EXPECT_EQ(e.code(), kErrorInvalidData);
    EXPECT_NE(std::string(e.what()).find("host.json"), std::string::npos);
  }
  EXPECT_EQ(CodeOf([&] { LoadInstallation(root_ / "nowhere"); }), kErrorPathNotFound);
}

// This machine has no Windows drives and knows no other Windows hosts, so C: is a missing path and
// \\OTHER a bad net path, while a plain local path passes through unchanged. Its registry starts
// empty and holds only what an overlay file brings in.
TEST(NativeHost, ReadOnlyMachineView) {
  auto n = NativeInstallation();
  Host& h = n->local();
  EXPECT_TRUE(h.registry()->open(RegRoot::LocalMachine, "", RegView::Process, false, false)->subKeyNames().empty());
  EXPECT_TRUE(h.env("COMPUTERNAME").has_value());
  EXPECT_EQ(CodeOf([&] { n->localPath("C:\\Windows"); }), kErrorPathNotFound);
  EXPECT_EQ(CodeOf([&] { n->localPath("\\\\OTHER\\C$"); }), kErrorBadNetPath);
  EXPECT_EQ(n->localPath("/etc/hostname"), "/etc/hostname");
  fs::path overlay = Work() / "overlay.reg";
  std::ofstream(overlay) << "REGEDIT4\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\O]\r\n\"v\"=\"1\"\r\n";
  auto o = NativeInstallation(overlay);
  EXPECT_EQ(o->local().registry()->open(RegRoot::LocalMachine, "SOFTWARE\\O", RegView::Process, false, false)->value("v")->text(), "1");
}

TEST(NativeHost, AnswersFromThisMachine) {
  auto n = NativeInstallation();
  const Host& h = n->local();
  // One byte less than the buffer is offered and the buffer starts zeroed, so the text ends in a
  // NUL even if the system cuts a long name without adding one.
  char buf[256] = {};
  ASSERT_EQ(::gethostname(buf, sizeof buf - 1), 0);
  EXPECT_EQ(h.hostnameOutput(), buf);
  const auto home = h.env("USERPROFILE");
  // An assertion that ends the test, because the next check dereferences the value.
  ASSERT_TRUE(home);
  EXPECT_EQ(h.shellFolder(ShellFolder::Desktop), *home + "/Desktop");
  EXPECT_EQ(h.shellFolder(ShellFolder::System), h.env("WINDIR"));

  EXPECT_EQ(n->resolveIPv4("127.0.0.1"), std::vector<std::string>{"127.0.0.1"});
  const auto loopback = n->resolveIPv4("localhost");
  EXPECT_NE(std::find(loopback.begin(), loopback.end(), "127.0.0.1"), loopback.end());
  // The top-level name invalid is reserved and never assigned, so this lookup fails on a normally
  // configured network.
  EXPECT_EQ(CodeOf([&] { n->resolveIPv4("no-such-host.invalid"); }), kWsaHostNotFound);
  // The resolver never sees the part before a NUL as the whole name.
  EXPECT_EQ(CodeOf([&] { n->resolveIPv4(std::string("localhost\0.invalid", 18)); }), kWsaHostNotFound);
}

TEST(NativeHost, ProgramsOnThePath) {
  const fs::path dir = Work() / ("path-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "folder");
  std::ofstream(dir / "tool") << "#!/bin/sh\n";
  ::chmod((dir / "tool").c_str(), 0755);
  std::ofstream(dir / "plain") << "not a program";
  ::chmod((dir / "plain").c_str(), 0644);
  // The path has three entries: a folder that does not exist, an empty one, and the test's own.
  // The search has to get past the first two to reach tool.
  ScopedEnv path("PATH", "/nonexistent::" + dir.string());
  auto n = NativeInstallation();
  const Host& h = n->local();
  // A program is asked for by its bare name. Both the relative and the absolute spelling of tool
  // lead to a real executable, yet they are refused because they contain a slash.
  struct Case {
    std::string name;
    std::optional<fs::path> want;
  } cases[] = {
      {"tool", dir / "tool"},
      {"plain", std::nullopt},   // not executable
      {"folder", std::nullopt},  // a folder is no program
      {"", std::nullopt},
      {".", std::nullopt},
      {"..", std::nullopt},
      {"../" + dir.filename().string() + "/tool", std::nullopt},
      {dir.string() + "/tool", std::nullopt},
      {std::string("tool\0x", 6), std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = h.findProgram(c.name);
    if (c.want) {
      EXPECT_EQ(got, c.want->string());
    } else {
      // The dereference is evaluated only when the check fails, and then got holds a value, so an
      // empty result is never read.
      EXPECT_FALSE(got) << *got;
    }
  }
  // Without the command on PATH the host name is empty text.
  ScopedEnv none("PATH", dir.string());
  EXPECT_EQ(h.hostnameOutput(), "");
}

TEST(Selection, EnvironmentChoosesTheInstallation) {
  fs::path root = CopyInstallation("Selection");
  setenv("ZYN_INSTALLATION", root.c_str(), 1);
  setenv("ZYN_HOST", "ZYNSAT1", 1);
  // Drops the installation in use, so the next call of Current chooses again from the variables
  // set just above. The order matters: variables first, then the reset.
  SetCurrent(nullptr);
  EXPECT_EQ(Current().local().name(), "ZYNSAT1");
  EXPECT_NE(dynamic_cast<const FixtureHost*>(&Current().local()), nullptr);
  // The outside module comes with the installation.
  EXPECT_EQ(ZynITF::RDDecode("ZYNITF-FIXTUREcba"), "abc");
  unsetenv("ZYN_INSTALLATION");
  unsetenv("ZYN_HOST");
  SetCurrent(nullptr);
  EXPECT_NE(dynamic_cast<const NativeHost*>(&Current().local()), nullptr);
  // The same text that was decoded a moment ago now fails, because the native installation brings
  // no such module.
  EXPECT_EQ(CodeOf([] { ZynITF::RDDecode("ZYNITF-FIXTUREcba"); }), kErrorModNotFound);
  // Leaves no chosen installation behind for tests that run later in this process.
  SetCurrent(nullptr);
}

}  // namespace
}  // namespace zyn::platform::test

namespace zyn::platform::test {
namespace {

class ConnectionTest : public ::testing::Test {
 protected:
  // The folder name is the same for each case of this fixture. That works because cases in one
  // process run one after another and CopyInstallation replaces the folder, while other processes
  // have their own number in the name.
  void SetUp() override {
    root_ = CopyInstallation("Connections");
    inst_ = LoadInstallation(root_);
  }
  void TearDown() override { RevertToSelf(); }
  fs::path root_;
  std::shared_ptr<Installation> inst_;
};

TEST_F(ConnectionTest, DrivesMapOntoConnectionsOneAccountPerServer) {
  // Without credentials the connection uses the current user, which the account check below shows.
  // Z: stands for the folder Tarn and not for the whole share, so z:\Velmar leads to
  // D/Tarn/Velmar.
  inst_->addConnection("Z:", "\\\\ZYNSAT1\\D$\\Tarn", std::nullopt);
  EXPECT_EQ(inst_->localPath("z:\\Velmar"), root_ / "zynsat1" / "drives" / "D" / "Tarn" / "Velmar");
  EXPECT_EQ(CodeOf([&] { inst_->addConnection("z:", "\\\\ZYNSAT1\\C$", std::nullopt); }), kErrorAlreadyAssigned);
  Credentials admin{"ZYNMAIN", "Administrator", "Local-2"};
  // The empty local name asks for a connection without a drive letter. The server already has a
  // session under another account, and that conflict is reported before the credentials are
  // tested: the same account gives a logon failure once the session is gone.
  EXPECT_EQ(CodeOf([&] { inst_->addConnection("", "\\\\ZYNSAT1\\C$", admin); }), kErrorSessionCredentialConflict);
  EXPECT_EQ(CodeOf([&] { inst_->addConnection("Y:", "\\\\ZYNSAT1\\NOSHARE", std::nullopt); }), kErrorBadNetName);
  EXPECT_EQ(CodeOf([&] { inst_->addConnection("Y:", "\\\\ZYNOLD\\C$", std::nullopt); }), kErrorBadNetPath);
  EXPECT_EQ(CodeOf([&] { inst_->addConnection("Y:", "\\\\ZYNSAT1\\D$", Credentials{"TARN", "zynadmin", "no"}); }),
            kErrorLogonFailure);  // checked although a session exists
  // The five refused attempts must have left nothing in the list.
  ASSERT_EQ(inst_->connections().size(), 1u);
  EXPECT_EQ(inst_->connections()[0].account, "TARN\\zynadmin");
  // Cancelling by the remote name, in any case, also frees the drive letter that was mapped to it.
  inst_->cancelConnection("\\\\zynsat1\\d$\\tarn");
  EXPECT_EQ(CodeOf([&] { inst_->cancelConnection("Z:"); }), kErrorNotConnected);
  EXPECT_EQ(CodeOf([&] { inst_->localPath("Z:\\x"); }), kErrorPathNotFound);
  // With the connection gone, given credentials connect; a local account of another host does not.
  EXPECT_EQ(CodeOf([&] { inst_->addConnection("Y:", "\\\\ZYNSAT1\\C$", admin); }), kErrorLogonFailure);
  inst_->addConnection("Y:", "\\\\ZYNSAT1\\C$", Credentials{"TARN", "zynadmin", "Secret-1"});
  EXPECT_EQ(inst_->localPath("y:\\windows"), root_ / "zynsat1" / "drives" / "C" / "Windows");
  // Credentials given for a connection serve that connection only and do not change the identity
  // of the calling thread.
  EXPECT_EQ(Impersonation(), nullptr);
}

TEST_F(ConnectionTest, ConnectionsAtStartComeFromTheHost) {
  // In the raw string the backslashes are doubled once, for JSON alone, so the remote name reads
  // \\ZYNSAT1\D$ after parsing. The entry gives no account, and the connection takes the one named
  // as user.
  std::ofstream(root_ / "zynmain" / "host.json")
      << R"({"user": "TARN\\zynadmin", "connections": [{"local": "X:", "remote": "\\\\ZYNSAT1\\D$"}]})";
  auto inst = LoadInstallation(root_);
  ASSERT_EQ(inst->connections().size(), 1u);
  EXPECT_EQ(inst->connections()[0].account, "TARN\\zynadmin");
  EXPECT_EQ(inst->localPath("X:\\Tarn"), root_ / "zynsat1" / "drives" / "D" / "Tarn");
}

}  // namespace
}  // namespace zyn::platform::test
