/*
 * Runs the host-facing helpers (WMI, registry, files, external programs) against a private copy of
 * a test installation in which directories take the place of Windows drives. The fixture makes
 * that copy the process-wide current installation and collects the log in memory, so tests can
 * check results, log lines, files on disk and the journal of started programs. One test uses the
 * native system instead. The PsExec test has this program started again as a child, whose work is
 * a test case of its own.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

#include "platform/Host.h"
#include "platform/tests/core/canary_test.cc"
#include "support/host/FileUtil.h"
#include "support/host/ZynPyExeRunTime.h"
#include "support/diag/diagUtils.h"

namespace fs = std::filesystem;

namespace zyn::diag {
namespace {

// The test name and process id keep parallel runs apart. A leftover folder is removed first
// because fs::copy fails on files that already exist, and the parent is created because the copy
// makes only the last directory itself.
fs::path CopyInstallation(const std::string& name) {
  fs::path dst = fs::path(ZYN_TEST_OUTPUT_DIR) / "utils_work" / (name + "-" + std::to_string(::getpid()));
  fs::remove_all(dst);
  fs::create_directories(dst.parent_path());
  fs::copy(fs::path(ZYN_SOURCE_DIR) / "testdata" / "installation", dst, fs::copy_options::recursive);
  return dst;
}

// Each test gets its own copy because several of them create, change or delete files in it.
class Utils : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = CopyInstallation(::testing::UnitTest::GetInstance()->current_test_info()->name());
    // The helpers take no installation argument and find the hosts through this global, so it must
    // be set before a test calls them.
    platform::SetCurrent(platform::LoadInstallation(folder_));
    log_ = std::make_shared<MemoryTextStream>();
    logger_ = std::make_shared<BaseFileLogger>(log_);
    // Several tests look for DEBUG lines, so the level must let them through.
    logger_->setlevel(DEBUG);
  }
  void TearDown() override { platform::SetCurrent(nullptr); }
  // Returns everything logged since SetUp, so line counts in a test add up over its calls.
  std::string log() const { return log_->text(); }

  fs::path folder_;
  std::shared_ptr<MemoryTextStream> log_;
  std::shared_ptr<Logger> logger_;
};

TEST_F(Utils, WMIFileExistQueryAndDebugLine) {
  WMICache2 cache(logger_);
  auto c = cache.getProvider("ZYNMAIN");
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(WMIFileExist(logger_, c, "D:\\Tarn_DVD\\\\.\\readme.txt", "zynmain"));
  // The path is normalised first, dropping the doubled separator and the "." part. Each remaining
  // backslash is then doubled for the query.
  EXPECT_THAT(log(), ::testing::HasSubstr(
                         "DEBUG: [WMIFileExist] Execute query \"Select * From CIM_Datafile Where Name = "
                         "\"D:\\\\Tarn_DVD\\\\readme.txt\"\" on host zynmain\n"));
  EXPECT_FALSE(WMIFileExist(logger_, c, "D:\\Tarn_DVD\\missing.txt", "zynmain"));
  // A name containing a quote and an Or clause must count as a missing file.
  EXPECT_FALSE(WMIFileExist(logger_, c, "D:\\Tarn_DVD\\a\" Or Name = \"x", "zynmain"));
  EXPECT_FALSE(WMIFileExist(logger_, nullptr, "D:\\Tarn_DVD\\readme.txt", "zynmain"));
}

TEST_F(Utils, ARefusedHostIsTriedAndWarnedOnce) {
  WMICache2 cache(logger_);
  EXPECT_EQ(cache.getProvider("ZYNSAT1"), nullptr);
  EXPECT_EQ(cache.getProvider("zynsat1"), nullptr);
  std::string l = log();
  // The three lines are start, warning and finish of the first attempt. The second call differs
  // only in case and adds none, so failures are cached too and the key ignores case.
  EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 3) << l;
  EXPECT_THAT(l, ::testing::HasSubstr("Get WMI for host ZYNSAT1\nWARNING: WMI connection to ZYNSAT1 failed. "
                                      "Check permissions.\nFinished Get WMI for host ZYNSAT1\n"));
  // Only a forced connection tries the host again.
  EXPECT_EQ(cache.getProvider("ZYNSAT1", true), nullptr);
  l = log();
  EXPECT_EQ(std::count(l.begin(), l.end(), '\n'), 6) << l;
  EXPECT_NE(cache.getProvider("ZYNMAIN"), nullptr);
  EXPECT_THAT(log(), ::testing::HasSubstr("Finished Get WMI for host ZYNMAIN\n"));
  EXPECT_EQ(WMICache2().getProvider("ZYNSAT2"), nullptr);  // no logger, nothing logged
}

TEST_F(Utils, LocalHostAndRegistry) {
  EXPECT_EQ(getLocalHost(), "ZYNMAIN");  // as the system names it, no case change
  Dict p{{"localHost", "zynmain"}, {"localSystem", "ZYNMAIN"}};
  EXPECT_TRUE(isLocalHost(p, "ZynMain"));
  EXPECT_FALSE(isLocalHost(p, "zynsat1"));
  EXPECT_TRUE(isZyndiagRunningOnServer(p));
  // Compares the two entries of the dictionary with each other, ignoring case; the machine running
  // the test plays no part.
  EXPECT_FALSE(isZyndiagRunningOnServer(Dict{{"localHost", "zynsat1"}, {"localSystem", "zynmain"}}));
  EXPECT_FALSE(canAccessRegistry(logger_, "ZYNSAT1"));
  EXPECT_THAT(log(), ::testing::HasSubstr("DEBUG: failed to access registry for host ZYNSAT1\n"));
  // A missing key gives an empty text and a log line, not an exception.
  EXPECT_EQ(getRegistryProperty(logger_, "HKLM\\SOFTWARE\\Nothing", "X", ""), Value(""));
  EXPECT_THAT(log(), ::testing::HasSubstr("Failed to retrieve registry key X in path HKLM\\SOFTWARE\\Nothing\n"));
  EXPECT_EQ(getWindowsDirectory(), "C:\\Windows");
  EXPECT_EQ(getAppDataDirectory(), "C:\\Users\\zynadmin\\AppData\\Roaming");
}

TEST_F(Utils, WritableFoldersAndRemoval) {
  EXPECT_TRUE(isDirectoryWritable(logger_, "C:\\Windows\\Temp"));
  EXPECT_FALSE(isDirectoryWritable(logger_, "C:\\NoSuchFolder"));
  // The check for write access must leave nothing behind, so the folder is empty or holds just its
  // .keep file.
  EXPECT_TRUE(fs::is_empty(folder_ / "zynmain/drives/C/Windows/Temp") ||
              fs::exists(folder_ / "zynmain/drives/C/Windows/Temp/.keep"));
  for (const auto& e : fs::directory_iterator(folder_ / "zynmain/drives/C/Windows/Temp"))
    EXPECT_EQ(e.path().filename(), ".keep");
  // Through a read-only share the same folder is not writable.
  nlohmann::json hj = nlohmann::json::parse(std::ifstream(folder_ / "zynmain/host.json"));
  hj["shares"].push_back({{"name", "TARN_DOCS"}, {"path", "D:\\Tarn_DVD"}, {"read_only", true}});
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // the installation is loaded again. Without that reload the new share would not be known.
  std::ofstream(folder_ / "zynmain/host.json") << hj.dump();
  platform::SetCurrent(platform::LoadInstallation(folder_));
  EXPECT_TRUE(isDirectoryWritable(logger_, "\\\\ZYNMAIN\\TARN_DVD"));
  EXPECT_FALSE(isDirectoryWritable(logger_, "\\\\ZYNMAIN\\TARN_DOCS"));
  removeFile("D:\\Tarn_DVD\\readme.txt");
  EXPECT_FALSE(fs::exists(folder_ / "zynmain/drives/D/Tarn_DVD/readme.txt"));
  removeFile("D:\\Tarn_DVD");  // a folder stays
  EXPECT_TRUE(fs::is_directory(folder_ / "zynmain/drives/D/Tarn_DVD"));
}

// The result files: written, read and removed below their folder, never through a link at
// the file or on the way.
TEST_F(Utils, ResultFilesNeverGoThroughALink) {
  const fs::path c = folder_ / "zynmain/drives/C", outside = folder_ / "outside";
  fs::create_directories(outside);
  fs::create_directories(c / "out");
  std::ofstream(outside / "victim") << "victim";
  // One link is for writing and one for reading and removing, as the write replaces its link by a
  // plain file. The directory link below covers paths with a link on the way.
  fs::create_symlink(outside / "victim", c / "out" / "r.txt");
  fs::create_symlink(outside / "victim", c / "out" / "l.txt");
  fs::create_directory_symlink(outside, c / "lnk");

  writeFile("C:\\out\\r.txt", "result");  // the link is replaced, not written through
  EXPECT_FALSE(fs::is_symlink(c / "out" / "r.txt"));
  EXPECT_EQ(readFile("C:\\out\\r.txt"), "result");
  EXPECT_THROW(readFile("C:\\out\\l.txt"), OSError);
  // A link in a parent folder makes the write fail, whereas a link at the file itself is replaced.
  EXPECT_THROW(writeFile("C:\\lnk\\new.txt", "x"), OSError);
  EXPECT_THROW(readFile("C:\\lnk\\victim"), OSError);
  removeFile("C:\\out\\l.txt");  // a link is no file of the folder
  EXPECT_TRUE(fs::is_symlink(c / "out" / "l.txt"));
  EXPECT_THROW(removeFile("C:\\lnk\\victim"), OSError);  // refused, as a path that leaves the drives
  removeFile("C:\\out\\r.txt");
  EXPECT_FALSE(fs::exists(c / "out" / "r.txt"));
  removeFile("C:\\none\\r.txt");  // nothing to remove

  // After all the calls the linked file has its old content and is still alone in its folder, so
  // new.txt was not created there either.
  std::ifstream in(outside / "victim");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "victim");
  EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
}

TEST_F(Utils, ContigCountsAndMissingContig) {
  // The path with a space must reach the program as one argument, which the journal entry below
  // confirms.
  EXPECT_EQ(getFileDiskFragmentCount(logger_, "C:\\Tools\\contig.exe", "C:\\a b.txt"), 7);
  auto j = platform::Current().local().journal();
  ASSERT_FALSE(j.empty());
  EXPECT_EQ(j.back().argv, (std::vector<std::string>{"C:\\Tools\\contig.exe", "-a", "C:\\a b.txt", "/accepteula"}));
  // A missing program gives a count of 0 and a warning, so 0 does not prove that a file was
  // examined.
  EXPECT_EQ(getFileDiskFragmentCount(logger_, "C:\\Tools\\none.exe", "C:\\x"), 0);
  EXPECT_THAT(log(), ::testing::HasSubstr("WARNING: contig.exe not found\n"));
  // A folder name from the database reaches contig as one argument, never a shell.
  defragDirectory(logger_, "C:\\Tools\\contig.exe", "D:\\Data\" & del /q C:\\*");
  // The folder name stays one argument, quote and ampersand included, with just \*.* appended.
  EXPECT_EQ(platform::Current().local().journal().back().argv,
            (std::vector<std::string>{"C:\\Tools\\contig.exe", "D:\\Data\" & del /q C:\\*\\*.*", "/accepteula"}));
}

TEST_F(Utils, FailingShellCommandLogsBothWarnings) {
  // With the default flags a failing command gives an empty list, and its output is found only in
  // the log.
  EXPECT_EQ(execcmd(logger_, "schtasks /query"), Value(List{}));
  EXPECT_THAT(log(), ::testing::HasSubstr("WARNING: Failed to execute command \"schtasks /query\"\n"));
  EXPECT_THAT(log(), ::testing::HasSubstr("WARNING: Returned output: \"'schtasks' is not recognized"));
  // With both flags off the output comes back as a single text, even though the command failed.
  Value quiet = execcmd(logger_, "schtasks /query", false, false);
  EXPECT_THAT(quiet.asText(), ::testing::HasSubstr("not recognized"));
  Value lines = execcmd(logger_, "C:\\Tools\\contig.exe -a x");
  ASSERT_TRUE(lines.isList());
  // Lines keep their line ends, so a blank first line is "\r\n" and not an empty text.
  EXPECT_EQ(lines.asList().at(0), Value("\r\n"));
}

TEST(UtilsNative, RunProcessKeepsArgumentsWhole) {
  platform::SetCurrent(platform::NativeInstallation());
  auto stream = std::make_shared<MemoryTextStream>();
  auto logger = std::make_shared<BaseFileLogger>(stream);
  // printf repeats its format for each further argument, so "<a b><c>" proves that two arguments
  // arrived and the space did not split the first.
  EXPECT_EQ(runProcess(logger, {"printf", "<%s>", "a b", "c"}), std::optional<std::string>("<a b><c>"));
  EXPECT_EQ(runProcess(logger, {"printf", "\xC3\xA9"}), std::nullopt);  // not ASCII
  EXPECT_EQ(runProcess(logger, {"/no/such/program", "x y"}), std::nullopt);
  // The log joins the arguments with plain spaces, so "x y" can't be told from two arguments
  // there.
  EXPECT_THAT(stream->text(), ::testing::HasSubstr("ERROR: Exception in runProcess for cmd /no/such/program x y\n"));
  Value v = execcmd(logger, "printf 'a\\nb'", true, true);
  // The shell removes the single quotes and printf turns \n into a line break; the last line has
  // no line end to keep.
  EXPECT_EQ(v, Value(List{Value("a\n"), Value("b")}));
  // This test has no fixture to clear the global installation, so it does so itself.
  platform::SetCurrent(nullptr);
}

// The PsExec stand-in starts this test program again, on the target host: this case does
// the child's work there and nothing in a normal run.
TEST(PsExecChild, WritesIntoItsProgramFolder) {
  if (!std::getenv("ZYN_PROGRAM_FOLDER")) GTEST_SKIP() << "runs only as the PsExec stand-in's child";
  // The process id and host name are the evidence that the parent test reads back from this file.
  std::ofstream(LocalPath(GetAppPath() + "\\child.txt")) << ::getpid() << " " << platform::Current().local().name();
}

TEST_F(Utils, PsExecRunsARealChildOnTheTarget) {
  platform::RunRequest r;
  r.argv = {"C:\\Tools\\PsExec.exe", "\\\\ZYNSAT1", "D:\\Tarn\\Velmar\\Satellite\\zyndiag.exe", "-l",
            "/accepteula"};
  // Limits the wait, so a child that hangs can't block the test run for good.
  r.timeoutSeconds = 60;
  platform::RunResult res = platform::Current().local().run(r);
  EXPECT_EQ(res.exitCode, 0) << res.output << res.errors;
  std::ifstream in(folder_ / "zynsat1/drives/D/Tarn/Velmar/Satellite/child.txt");
  // Starts at 0 so that a missing or empty file fails the check for a positive id.
  long pid = 0;
  std::string host;
  in >> pid >> host;
  EXPECT_GT(pid, 0);
  // A different process id proves that a new process did the work, and the host name shows that
  // the child saw the target as its local host.
  EXPECT_NE(pid, ::getpid());
  EXPECT_EQ(host, "ZYNSAT1");
  // The run is recorded on the host that started it, with its arguments unchanged.
  EXPECT_EQ(platform::Current().local().journal().back().argv, r.argv);
}

}  // namespace
}  // namespace zyn::diag
