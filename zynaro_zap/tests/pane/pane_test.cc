// The window logger's lines and colours without a display, the reboot test and the log
// file the tool opens at start.
#include <gmock/gmock.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>

#include "zynaro_zap/tests/sequence/Harness.h"
#include "zynaro_zap/zynaro_zap_pane.h"

namespace zyn::zap::test {
namespace {

// Keeps each text together with its colour, so a test can check that the pair arrived as one. The
// lock is needed because two threads append in the colour test; the tests read lines without it,
// once no other thread is writing.
class RecordingPane : public PaneControl {
 public:
  void AppendColoured(std::string_view text, PaneColour colour) override {
    std::lock_guard lock(mu);
    lines.emplace_back(std::string(text), colour);
  }
  std::mutex mu;
  std::vector<std::pair<std::string, PaneColour>> lines;
};

class WindowLogger : public ::testing::Test {
 protected:
  void SetUp() override {
    // Lets debug lines through to the file, so that the test can show they are missing from the
    // pane only.
    file->setlevel(DEBUG);
    // A fixed time gives every stamp the same text, so whole lines can be compared.
    log->setClock(std::make_shared<FixedLogClock>(2024, 1, 5, 8, 15, 0));
  }
  // The members are built in this order, and it matters: file takes stream, and log takes pane and
  // file.
  std::shared_ptr<MemoryTextStream> stream = std::make_shared<MemoryTextStream>();
  std::shared_ptr<Logger> file = std::make_shared<BaseFileLogger>(stream);
  std::shared_ptr<RecordingPane> pane = std::make_shared<RecordingPane>();
  std::shared_ptr<MyTextLogger> log = std::make_shared<MyTextLogger>(pane, file);
};

using Line = std::pair<std::string, PaneColour>;

// Each inc() adds a TAB before the stamp and two blanks after it. The level passed to info() adds
// blanks only: level 2 gives the one separating blank plus four, and no TAB. A debug line has the
// TAB but neither stamp nor extra blanks.
TEST_F(WindowLogger, StampBlanksPrefixesAndColours) {
  log->inc();
  log->info("Add path: C:\\Tarn");
  log->debug("msiexec /x {X}");
  log->dec();
  log->warning("*** A Reboot is pending ***");
  log->info("after the warning");
  log->error("Microsoft SQL Server could not be uninstalled correctly.");
  log->info("two deeper", 2);
  const char* const file1 = "\t[2024-01-05 08:15:00]   Add path: C:\\Tarn\n";
  EXPECT_EQ(stream->text(), std::string(file1) +
                                "\tDEBUG: msiexec /x {X}\n"
                                "WARNING: [2024-01-05 08:15:00] *** A Reboot is pending ***\n"
                                "[2024-01-05 08:15:00] after the warning\n"
                                "ERROR: [2024-01-05 08:15:00] Microsoft SQL Server could not be uninstalled correctly.\n"
                                "[2024-01-05 08:15:00]     two deeper\n");
  // Five lines against the file's six: the debug line does not reach the pane. The info line after
  // the warning is back in the default colour.
  EXPECT_EQ(pane->lines, (std::vector<Line>{
                             {file1, PaneColour::Default},
                             {"WARNING: [2024-01-05 08:15:00] *** A Reboot is pending ***\n", PaneColour::Blue},
                             {"[2024-01-05 08:15:00] after the warning\n", PaneColour::Default},
                             {"ERROR: [2024-01-05 08:15:00] Microsoft SQL Server could not be uninstalled "
                              "correctly.\n",
                              PaneColour::Red},
                             {"[2024-01-05 08:15:00]     two deeper\n", PaneColour::Default},
                         }));
  EXPECT_EQ(log->getWarningCnt(), 1);
  EXPECT_EQ(log->getErrorCnt(), 1);
}

TEST_F(WindowLogger, ACaughtFailureIsRedThenStampedTraceLines) {
  log->inc();
  try {
    throw std::runtime_error("the share list cannot be read");
  } catch (...) {
    // The call takes no argument and reports the exception being handled, so it has to be made
    // inside the catch block.
    log->exceptionError();
  }
  // Stops the test here if there are too few lines; n - 2 below would otherwise wrap around to a
  // huge index.
  ASSERT_GE(pane->lines.size(), 3u);
  EXPECT_EQ(pane->lines.front(), Line("\tERROR: [2024-01-05 08:15:00]   Exception caught\n", PaneColour::Red));
  // The trace one level deeper in blanks, at the logger's own TABs.
  const auto n = pane->lines.size();
  EXPECT_EQ(pane->lines[n - 2],
            Line("\t[2024-01-05 08:15:00]     std::runtime_error: the share list cannot be read\n", PaneColour::Default));
  EXPECT_EQ(pane->lines[n - 1], Line("\t[2024-01-05 08:15:00]     \n", PaneColour::Default));
  // Only the heading is red; the trace lines after it, however many there are, keep the default
  // colour.
  for (std::size_t i = 1; i < n; ++i) EXPECT_EQ(pane->lines[i].second, PaneColour::Default) << i;
  // The file holds the same lines.
  std::string all;
  for (const auto& l : pane->lines) all += l.first;
  EXPECT_EQ(stream->text(), all);
}

// The worker writes 1000 plain lines while this thread writes 600 coloured ones. If setting a
// colour and appending the text were separate steps, a plain line could come out blue or red.
TEST_F(WindowLogger, AColourNeverLeaksToAnotherThreadsLine) {
  std::thread worker([this] {
    for (int i = 0; i < 1000; ++i) log->info("line " + std::to_string(i));
  });
  for (int i = 0; i < 300; ++i) {
    log->warning("blue");
    log->error("red");
  }
  // The worker must be done before lines is read, since the loop below takes no lock.
  worker.join();
  int next = 0;
  for (const auto& [text, colour] : pane->lines) {
    if (text.rfind("WARNING: ", 0) == 0)
      EXPECT_EQ(colour, PaneColour::Blue) << text;
    else if (text.rfind("ERROR: ", 0) == 0)
      EXPECT_EQ(colour, PaneColour::Red) << text;
    else {
      EXPECT_EQ(colour, PaneColour::Default) << text;
      // The worker's lines in the order it wrote them.
      EXPECT_EQ(text, "[2024-01-05 08:15:00] line " + std::to_string(next++) + "\n");
    }
  }
  // Together with the order check this proves that no worker line was lost or written twice.
  EXPECT_EQ(next, 1000);
}

class FailingPane : public PaneControl {
 public:
  void AppendColoured(std::string_view, PaneColour) override { throw std::runtime_error("the pane is gone"); }
};

// The exception from the pane must not reach the caller, and it must not end the logging either:
// the second line is written to the file like the first.
TEST(WindowLoggerPane, AFailingPaneLeavesTheLineInTheFile) {
  auto stream = std::make_shared<MemoryTextStream>();
  auto log = std::make_shared<MyTextLogger>(std::make_shared<FailingPane>(), std::make_shared<BaseFileLogger>(stream));
  log->setClock(std::make_shared<FixedLogClock>(2024, 1, 5, 8, 15, 0));
  log->warning("still logged");
  log->info("and the next");
  EXPECT_EQ(stream->text(),
            "WARNING: [2024-01-05 08:15:00] still logged\n"
            "[2024-01-05 08:15:00] and the next\n");
}

// Both constants leave the bracket open, so a case can add a sub-key before closing it.
const char* const kCbs = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Component Based Servicing";
const char* const kAu = "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\WindowsUpdate\\Auto Update";

TEST_F(ZapHost, RebootPendingByEitherSubKey) {
  // Each case is a registry text loaded into an otherwise empty host. RebootPending\Child counts
  // as pending because a key cannot exist without its parent.
  struct Case {
    std::string reg;
    int expected;  // 1 pending, 0 not, -1 fails
  } cases[] = {
      {std::string(kCbs) + "]\r\n" + kAu + "]\r\n", 0},
      {std::string(kCbs) + "\\RebootPending]\r\n", 1},  // the second key is not opened then
      {std::string(kCbs) + "\\rebootpending]\r\n", 1},
      {std::string(kCbs) + "]\r\n" + kAu + "\\RebootRequired]\r\n", 1},
      {std::string(kCbs) + "\\RebootPending\\Child]\r\n" + kAu + "]\r\n", 1},
      // Only the 64-bit view counts.
      {"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Component Based "
       "Servicing\\RebootPending]\r\n" +
           std::string(kCbs) + "]\r\n" + kAu + "]\r\n",
       0},
      // A value of that name is no sub-key.
      {std::string(kCbs) + "]\r\n\"RebootPending\"=\"1\"\r\n" + kAu + "]\r\n", 0},
      {"", -1},
      {std::string(kCbs) + "]\r\n", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reg);
    LoadWith("empty", c.reg);
    // A missing parent key is a failure and not a "no". With only the first key present and
    // nothing pending under it, the check goes on to the second key and throws.
    if (c.expected < 0)
      EXPECT_THROW(isRebootPending(), std::exception);
    else
      EXPECT_EQ(isRebootPending(), c.expected == 1);
  }
}

TEST(CleanupLog, TheFileNameCarriesTheTime) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 stand for January 2024. The name pads
  // each part with zeros: 8:15:07 becomes 081507.
  t.tm_year = 2024 - 1900;
  t.tm_mon = 0;
  t.tm_mday = 5;
  t.tm_hour = 8;
  t.tm_min = 15;
  t.tm_sec = 7;
  EXPECT_EQ(CleanupLogFileName(t), "Tarn_CleanupTool_20240105_081507.log");
}

class CleanupLogHost : public ZapHost {
 protected:
  void SetUp() override {
    const char* frozen = std::getenv("ZYN_FROZEN");
    // Copied into a string at once, because setenv may invalidate the pointer from getenv. An
    // empty optional means the variable was unset, and TearDown then unsets it again instead of
    // leaving it empty.
    if (frozen) frozen_ = frozen;
    ::setenv("ZYN_FROZEN", "1", 1);
  }
  void TearDown() override {
    if (frozen_)
      ::setenv("ZYN_FROZEN", frozen_->c_str(), 1);
    else
      ::unsetenv("ZYN_FROZEN");
    // This override hides the base version, so it has to call it itself.
    ZapHost::TearDown();
  }
  std::optional<std::string> frozen_;
};

TEST_F(CleanupLogHost, InTheWindowsTempFolderWithTheRedirectLineFirst) {
  Load("empty");
  // The fields left at zero mean January and midnight, hence 20240105_000000 in the names below.
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mday = 5;
  EXPECT_EQ(CleanupLogFolder(), "C:\\Windows\\Temp");
  std::filesystem::create_directories(folder_ / "drives/C/Windows/Temp");
  // A hard link planted at the name: the log is a new file of the next name, the other
  // name keeps its content.
  std::filesystem::create_hard_link(canaryDir_ / "victim.txt",
                                    folder_ / "drives/C/Windows/Temp/Tarn_CleanupTool_20240105_000000.log");
  auto log = OpenCleanupLog(t);
  // Opening the log also makes it the logger that logger() returns.
  EXPECT_EQ(logger(), log);
  log->info("first");
  // Printed text goes through the redirected output and lands in the log as a line of its own,
  // with no prefix.
  Print("SERVICE_STOP_PENDING");
  // Closed only when the last owner lets go.
  RestoreStdIO();
  setLogger(nullptr);
  log.reset();
  const std::string text = platform::test::Slurp(folder_ / "drives/C/Windows/Temp/Tarn_CleanupTool_20240105_000000_2.log");
  EXPECT_EQ(text, "DEBUG: Redirecting StdIO to logger\r\nfirst\r\nSERVICE_STOP_PENDING\r\n");
  // Both names of a hard link share one content, so a log opened under the planted name would have
  // changed the victim as well.
  EXPECT_EQ(platform::test::Slurp(canaryDir_ / "victim.txt"), "victim");
  // The planted name is the canary's still: it goes before the canary is checked.
  std::filesystem::remove(folder_ / "drives/C/Windows/Temp/Tarn_CleanupTool_20240105_000000.log");
}

// An installation that cannot be read (none at the folder, a broken table) ends the start
// with its reason, before any log or window; a good one gets its log.
TEST_F(CleanupLogHost, AnInstallationThatCannotBeReadEndsTheStartWithItsReason) {
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path broken =
      std::filesystem::temp_directory_path() / ("zap-broken-" + std::to_string(::getpid()));
  std::filesystem::create_directories(broken);
  // An unfinished JSON object. The temporary stream closes at the end of the statement, so the
  // file is complete before the start reads it.
  std::ofstream(broken / "installation.json") << "{";
  const struct {
    std::filesystem::path folder;
    const char* reason;
  } cases[] = {{broken / "missing", "no installation.json or host.json in "},
               {broken, "installation.json: "}};
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mday = 9;
  for (const auto& c : cases) {
    ::setenv("ZYN_INSTALLATION", c.folder.c_str(), 1);
    // With no current host left, StartCleanup has to load the one that ZYN_INSTALLATION names.
    platform::SetCurrent(nullptr);
    std::ostringstream err;
    // The failure comes back as false with its reason in err; no exception leaves the call.
    EXPECT_FALSE(StartCleanup(t, err)) << c.folder;
    EXPECT_THAT(err.str(), ::testing::StartsWith("The installation cannot be read: ")) << c.folder;
    EXPECT_THAT(err.str(), ::testing::HasSubstr(c.reason)) << c.folder;
  }
  ::unsetenv("ZYN_INSTALLATION");
  Load("empty");
  std::filesystem::create_directories(folder_ / "drives/C/Windows/Temp");
  std::ostringstream err;
  EXPECT_TRUE(StartCleanup(t, err));
  EXPECT_EQ(err.str(), "");
  logger()->info("started");
  RestoreStdIO();
  setLogger(nullptr);
  // Looks for the one line only, since the log also holds what the start itself writes.
  EXPECT_THAT(
      platform::test::Slurp(folder_ / "drives/C/Windows/Temp/Tarn_CleanupTool_20240109_000000.log"),
      ::testing::HasSubstr("started\r\n"));
  std::filesystem::remove_all(broken);
}

// Two runs started in the same second: each log keeps all of its own lines, the second run's
// under the next name.
TEST_F(CleanupLogHost, TwoRunsInOneSecondKeepTheirOwnLogs) {
  Load("empty");
  const std::filesystem::path temp = folder_ / "drives/C/Windows/Temp";
  std::filesystem::create_directories(temp);
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mday = 7;
  auto log = OpenCleanupLog(t);
  // The fork comes after the first log is open, so its name is already taken when the child asks
  // for the same second.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int code = 1;
    // No exception may leave the child: it would unwind into the test runner's copy and go on with
    // the remaining tests. The code stays 1 unless all 100 lines were written, and _exit ends the
    // child without running destructors.
    try {
      auto second = OpenCleanupLog(t);
      for (int i = 0; i < 100; ++i) second->info("second " + std::to_string(i));
      code = 0;
    } catch (...) {
    }
    ::_exit(code);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // Written after the child has ended. If both runs shared one file, the two sets of lines would
  // meet there and neither comparison below would hold.
  for (int i = 0; i < 100; ++i) log->info("first " + std::to_string(i));
  RestoreStdIO();
  setLogger(nullptr);
  log.reset();
  // Each run starts its own log with the redirect line, so both expected texts begin with it.
  std::string first = "DEBUG: Redirecting StdIO to logger\r\n", second = first;
  for (int i = 0; i < 100; ++i) {
    first += "first " + std::to_string(i) + "\r\n";
    second += "second " + std::to_string(i) + "\r\n";
  }
  EXPECT_EQ(platform::test::Slurp(temp / "Tarn_CleanupTool_20240107_000000.log"), first);
  EXPECT_EQ(platform::test::Slurp(temp / "Tarn_CleanupTool_20240107_000000_2.log"), second);
}

// A process ended by a signal (as a reboot ends it) leaves a whole file behind.
TEST_F(CleanupLogHost, AnEndBySignalLeavesEveryLine) {
  Load("empty");
  std::filesystem::create_directories(folder_ / "drives/C/Windows/Temp");
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mday = 6;
  // 300 lines of a number and 100 letters make about 31 KB. SIGTERM runs no destructors and
  // flushes nothing, so any line still held in a buffer of the process would be missing from the
  // file.
  const std::string line(100, 'x');
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto log = OpenCleanupLog(t);
    for (int i = 0; i < 300; ++i) log->info(std::to_string(i) + line);
    ::kill(::getpid(), SIGTERM);
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Makes sure that the signal ended the child, not the _exit after it or a failure while logging.
  EXPECT_TRUE(WIFSIGNALED(status));
  std::string expected = "DEBUG: Redirecting StdIO to logger\r\n";
  for (int i = 0; i < 300; ++i) expected += std::to_string(i) + line + "\r\n";
  EXPECT_EQ(platform::test::Slurp(folder_ / "drives/C/Windows/Temp/Tarn_CleanupTool_20240106_000000.log"), expected);
}

// The log stays on the host: an unset WINDIR is the host's C:\Windows, one that names a
// place of this machine is refused; only the native host uses this machine's folder.
TEST_F(CleanupLogHost, TheLogStaysOnTheHostWhateverItsWindir) {
  namespace fs = std::filesystem;
  std::tm t{};
  t.tm_year = 2024 - 1900;
  t.tm_mday = 5;
  // Raw JSON values, with their quotes, put into host.json as they are: null leaves WINDIR unset,
  // the second is a real folder of this machine, and the third has no drive.
  for (const std::string& windir : std::vector<std::string>{"null", "\"" + platform::test::Work().string() + "\"", "\"Windows\""}) {
    SCOPED_TRACE(windir);
    const fs::path dir = platform::test::Work() / ("zap-windir-" + std::to_string(::getpid()));
    // The cases share one folder name, so what the last one left has to go first.
    fs::remove_all(dir);
    fs::create_directories(dir / "registry");
    fs::create_directories(dir / "drives/C/Windows/Temp");
    std::ofstream(dir / "host.json") << R"({"name": "ZYNNOWIN", "environment": {"WINDIR": )" << windir << "}}";
    LoadFolder(dir);
    if (windir == "null") {
      EXPECT_EQ(CleanupLogFolder(), "C:\\Windows\\Temp");
      auto log = OpenCleanupLog(t);
      log->info("on the host");
      // Every line is in the file at once, before anything closes it.
      EXPECT_EQ(platform::test::Slurp(dir / "drives/C/Windows/Temp/Tarn_CleanupTool_20240105_000000.log"),
                "DEBUG: Redirecting StdIO to logger\r\non the host\r\n");
      RestoreStdIO();
      setLogger(nullptr);
    } else {
      EXPECT_EQ(platform::test::CodeOf([] { CleanupLogFolder(); }), platform::kErrorInvalidData);
      // Opening the log must fail too, and not fall back to some other folder.
      EXPECT_THROW(OpenCleanupLog(t), std::exception);
    }
    // Work() is the folder that the second case names as WINDIR. No log may turn up directly in
    // it, whichever case has just run.
    for (const auto& e : fs::directory_iterator(platform::test::Work()))
      EXPECT_EQ(e.path().filename().string().rfind("Tarn_CleanupTool_", 0), std::string::npos) << e.path();
  }
  platform::SetCurrent(platform::NativeInstallation());
  LoadModule();
  EXPECT_EQ(CleanupLogFolder(), fs::temp_directory_path().string());
}

}  // namespace
}  // namespace zyn::zap::test

namespace zyn::zap::test {
namespace {

// The program's own files on a Windows host and on this machine (the native host).
TEST_F(ZapHost, ProgramFilesInTheHostsPathForm) {
  Load("cancel");
  EXPECT_EQ(ProgramFile("zap.ico"), "C:\\Zap\\zap.ico");
  EXPECT_EQ(CleanerPath(), "C:\\Zap\\msizap.exe");
  // With the current host dropped, the same call gives a path of this machine.
  platform::SetCurrent(nullptr);
  const std::string native = ProgramFile("zap.ico");
  // "/zap.ico" has 8 characters. A shorter path would make size() - 8 wrap and substr throw, and
  // the strict comparison also asks for a folder in front of the name.
  ASSERT_GT(native.size(), 8u);
  EXPECT_EQ(native.front(), '/');
  EXPECT_EQ(native.substr(native.size() - 8), "/zap.ico");
  // A backslash here would mean that the Windows form was mixed into a native path.
  EXPECT_EQ(native.find('\\'), std::string::npos);
}

}  // namespace
}  // namespace zyn::zap::test
