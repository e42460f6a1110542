/*
 * Runs the file copiers, the proxy file and the thread pool against simulated Windows drives that
 * are really folders on the local disk. A test names files by Windows or UNC path, while Local()
 * turns the same path into a real one for std::filesystem to prepare and inspect. The copiers of
 * one test share a logger that writes to memory, so both the files and the logged text can be
 * compared. That text accumulates across copiers, which is why it is cleared before a check that
 * must see only later lines.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"
#include "support/tests/host/HostFixture.h"
#include "support/tests/host/PeBuilder.h"

namespace fs = std::filesystem;

namespace zyn::test {
namespace {

class CopyTest : public InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    mem_ = std::make_shared<MemoryTextStream>();
    log_ = std::make_shared<BaseFileLogger>(mem_);
  }
  // Creates the parent folders first, because an ofstream does not. The stream is a temporary, so
  // it is closed and the bytes are on disk when the statement ends.
  void Write(const std::string& win, const std::string& bytes) {
    fs::path p = Local(win);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  // fs::exists follows links, so a dangling link counts as absent.
  bool Exists(const std::string& win) { return fs::exists(Local(win)); }
  std::shared_ptr<MemoryTextStream> mem_;
  std::shared_ptr<BaseFileLogger> log_;
};

TEST_F(CopyTest, RecursiveCopyWithExclusionsAndUpToDateFiles) {
  Write("C:\\src\\a.txt", "a");
  Write("C:\\src\\skip.tmp", "t");
  Write("C:\\src\\sub\\b.txt", "b");
  fs::create_directories(Local("C:\\src\\empty"));
  // The source loses its write permission so that the check on the copy's mode proves the copy is
  // made writable rather than given the source's mode.
  fs::permissions(Local("C:\\src\\a.txt"), fs::perms::owner_write, fs::perm_options::remove);
  FileFolderCopier c(log_, 5);
  // The target is the share of drive D, and the checks read D:\dst: both must reach the same
  // folder. The pattern is upper case and the file lower case, so exclusion has to ignore case.
  c.CopyFolder("C:\\src", "\\\\ZYNMAIN\\D$\\dst", true, {"*.TMP"});
  EXPECT_EQ(ReadAll(Local("D:\\dst\\a.txt")), "a");
  EXPECT_EQ(ReadAll(Local("D:\\dst\\sub\\b.txt")), "b");
  EXPECT_FALSE(Exists("D:\\dst\\skip.tmp"));
  EXPECT_TRUE(fs::is_directory(Local("D:\\dst\\empty")));
  EXPECT_NE(fs::status(Local("D:\\dst\\a.txt")).permissions() & fs::perms::owner_write, fs::perms::none);
  std::string log = mem_->text();
  // rfind with position 0 can match only at the very start, so this tests that the log begins with
  // the header.
  EXPECT_EQ(log.rfind("CopyFolderRecursive\n\t   C:\\src\n\t-> \\\\ZYNMAIN\\D$\\dst\n\texclude *.TMP\n", 0), 0u) << log;
  EXPECT_NE(log.find("\t_copyfile\n\t\t   C:\\src\\a.txt\n\t\t-> \\\\ZYNMAIN\\D$\\dst\\a.txt\n"), std::string::npos) << log;

  // Same size and time: skipped; forced: copied again.
  mem_->clear();
  FileFolderCopier again(log_, 5);
  // An up-to-date target still returns true; only the log tells that nothing was copied.
  EXPECT_TRUE(again.CopyFile("C:\\src\\sub\\b.txt", "D:\\dst\\sub\\b.txt"));
  EXPECT_NE(mem_->text().find("_copyfile already up-to-date"), std::string::npos);
  // Gives the target the source's time after each rewrite. Then "changed" differs from "b" in size
  // alone (7 bytes against 1), and "B" differs in neither size nor time, so only its content could
  // give it away.
  auto stamp = [&] {
    fs::last_write_time(Local("D:\\dst\\sub\\b.txt"), fs::last_write_time(Local("C:\\src\\sub\\b.txt")));
  };
  std::ofstream(Local("D:\\dst\\sub\\b.txt")) << "changed";
  stamp();
  FileFolderCopier(log_, 0).CopyFile("C:\\src\\sub\\b.txt", "D:\\dst\\sub\\b.txt");
  EXPECT_EQ(ReadAll(Local("D:\\dst\\sub\\b.txt")), "b");  // size differs: copied
  std::ofstream(Local("D:\\dst\\sub\\b.txt")) << "B";
  stamp();
  FileFolderCopier(log_, 0).CopyFile("C:\\src\\sub\\b.txt", "D:\\dst\\sub\\b.txt");
  EXPECT_EQ(ReadAll(Local("D:\\dst\\sub\\b.txt")), "B");  // same size and second: kept
  // The third argument forces the copy, although size and time match.
  FileFolderCopier(log_, 0, true).CopyFile("C:\\src\\sub\\b.txt", "D:\\dst\\sub\\b.txt");
  EXPECT_EQ(ReadAll(Local("D:\\dst\\sub\\b.txt")), "b");
}

TEST_F(CopyTest, PatternListsMissingSourcesAndDryRuns) {
  Write("C:\\src\\a.dll", "x");
  Write("C:\\src\\b.exe", "x");
  Write("C:\\src\\c.txt", "x");
  Write("C:\\src\\sub\\d.dll", "x");
  FileFolderCopier c(log_);
  // The last part of the path is a pattern list split at the semicolon. sub\d.dll matches too, but
  // without recursion not even its folder is created.
  c.CopyFolder("C:\\src\\*.dll;*.exe", "C:\\out", false);
  EXPECT_TRUE(Exists("C:\\out\\a.dll"));
  EXPECT_TRUE(Exists("C:\\out\\b.exe"));
  EXPECT_FALSE(Exists("C:\\out\\c.txt"));
  EXPECT_FALSE(Exists("C:\\out\\sub"));
  c.CopyFolder("C:\\src\\*.none", "C:\\nothing", false);
  EXPECT_FALSE(Exists("C:\\nothing"));  // nothing to copy, no folder

  EXPECT_FALSE(c.CopyFile("C:\\src\\missing.txt", "C:\\out\\m.txt"));
  c.CopyFolder("C:\\nowhere", "C:\\out2");
  // The last argument silences a missing source, so two calls on C:\nowhere leave a single error
  // in the log below.
  c.CopyFolder("C:\\nowhere", "C:\\out2", true, {}, false);
  EXPECT_FALSE(c.RemoveFile("C:\\out\\missing.txt"));
  EXPECT_EQ(mem_->text(),
            "ERROR: CopyFile: File Not Found\n\t-> C:\\src\\missing.txt\n"
            "ERROR: CopyFolder: Folder Not Found\n"
            "ERROR: RemoveFile: File Not Found\n\t-> C:\\out\\missing.txt\n");
  EXPECT_EQ(log_->getErrorCnt(), 3);

  // A dry run reports success for the removal but leaves the file; the real copier then removes
  // that same file.
  FileFolderCopier dry(log_, 0, false, true);
  dry.CopyFolder("C:\\src", "C:\\dry");
  EXPECT_TRUE(dry.RemoveFile("C:\\out\\a.dll"));
  EXPECT_FALSE(Exists("C:\\dry"));
  EXPECT_TRUE(Exists("C:\\out\\a.dll"));
  EXPECT_TRUE(c.RemoveFile("C:\\out\\a.dll"));
  EXPECT_FALSE(Exists("C:\\out\\a.dll"));
}

// A link or a second name of another file at the target is replaced by the copy, never
// written through; a link leaving the host's drives is refused. The file it led to keeps its
// bytes and mode either way.
TEST_F(CopyTest, CopyReplacesALinkAtTheTarget) {
  Write("C:\\src\\a.txt", "new bytes");
  Write("C:\\victim.txt", "KEEP");
  const fs::path inside = Local("C:\\victim.txt"), outside = root_ / "victim.txt";
  std::ofstream(outside) << "KEEP";
  const auto readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  // victim is a reference, so the two paths above must outlive the table.
  struct Case {
    const char* name;
    const fs::path& victim;
    bool hard, refused;
  } cases[] = {
      {"symbolic", inside, false, false},
      {"hard", inside, true, false},
      {"symbolic leaving the drives", outside, false, true},
  };
  for (const auto& c : cases) {
    // The victim is made read-only so that a change of its mode would show as well as a change of
    // its bytes.
    fs::permissions(c.victim, readOnly);
    fs::create_directories(Local("D:\\dst"));
    const fs::path at = Local("D:\\dst") / "a.txt";
    // Clears what the last round left, since a link cannot be created over an existing name.
    // fs::remove takes a link itself, not its target.
    fs::remove(at);
    if (c.hard)
      fs::create_hard_link(c.victim, at);
    else
      fs::create_symlink(c.victim, at);
    FileFolderCopier copier(log_, 0, true);
    if (c.refused) {
      EXPECT_THROW(copier.CopyFile("C:\\src\\a.txt", "D:\\dst\\a.txt"), WindowsError) << c.name;
    } else {
      EXPECT_TRUE(copier.CopyFile("C:\\src\\a.txt", "D:\\dst\\a.txt")) << c.name;
      EXPECT_FALSE(fs::is_symlink(at)) << c.name;
      // A count of 1 proves the target is a file of its own; still joined to the victim it would
      // be 2.
      EXPECT_EQ(fs::hard_link_count(at), 1u) << c.name;
      EXPECT_EQ(ReadAll(at), "new bytes") << c.name;
    }
    EXPECT_EQ(ReadAll(c.victim), "KEEP") << c.name;
    EXPECT_EQ(fs::status(c.victim).permissions(), readOnly) << c.name;
    fs::permissions(c.victim, fs::perms::owner_write, fs::perm_options::add);
  }
}

TEST_F(CopyTest, ALinkAtTheSourceIsNotFollowed) {
  const fs::path outside = root_ / "secret.txt";
  std::ofstream(outside) << "SECRET";
  struct Case {
    const char* name;
    bool hard;
  } cases[] = {{"symbolic", false}, {"hard", true}};
  for (const auto& c : cases) {
    fs::create_directories(Local("C:\\src"));
    const fs::path at = Local("C:\\src") / "a.txt";
    fs::remove(at);
    // Clears the target first, so a file found there at the end can come only from this round.
    fs::remove(Local("D:\\dst\\a.txt"));
    if (c.hard)
      fs::create_hard_link(outside, at);
    else
      fs::create_symlink(outside, at);
    FileFolderCopier copier(log_, 0, true);
    // The copier may refuse by returning false or by throwing. Both are accepted, as long as no
    // target appears.
    try {
      EXPECT_FALSE(copier.CopyFile("C:\\src\\a.txt", "D:\\dst\\a.txt")) << c.name;
    } catch (const std::exception&) {
    }
    EXPECT_FALSE(fs::exists(Local("D:\\dst\\a.txt"))) << c.name;
  }
}

TEST_F(CopyTest, PlatformCopiesCheckExecutables) {
  Write("C:\\bin\\x64.dll", BuildPE(IMAGE_FILE_MACHINE_AMD64, true));
  Write("C:\\bin\\x86.dll", BuildPE(IMAGE_FILE_MACHINE_I386, false));
  // Executable by its extension only. The text is long enough for a header to be read, so the
  // failure comes from the header's content, not from the length.
  Write("C:\\bin\\fake.exe", "not an executable at all, though long enough to hold a DOS header.....");
  Write("C:\\bin\\notes.txt", "n");
  PlatformFileFolderCopier c("x64", log_);
  c.CopyFolder("C:\\bin", "C:\\out");
  EXPECT_TRUE(Exists("C:\\out\\x64.dll"));
  EXPECT_TRUE(Exists("C:\\out\\notes.txt"));
  EXPECT_FALSE(Exists("C:\\out\\x86.dll"));
  EXPECT_FALSE(Exists("C:\\out\\fake.exe"));
  std::string log = mem_->text();
  EXPECT_NE(log.find("ERROR: Platform Mismatch: C:\\bin\\x86.dll\n"), std::string::npos) << log;
  EXPECT_NE(log.find("ERROR: Invalid Image Header: C:\\bin\\fake.exe (machine="), std::string::npos) << log;
  // Flags that include the copier's platform let a mismatching file through.
  EXPECT_TRUE(c.CopyFile("C:\\bin\\x86.dll", "C:\\out\\x86.dll", getFlags("*")));
  EXPECT_TRUE(Exists("C:\\out\\x86.dll"));
  // Copies meant for the other platform only are skipped.
  mem_->clear();
  EXPECT_FALSE(c.CopyFile("C:\\bin\\notes.txt", "C:\\out\\w32.txt", kCF_Win32Only));
  // A folder refused by its flags is logged once, with no line for the files in it.
  c.CopyFolder("C:\\bin", "C:\\w32", true, {}, true, getFlags("Win32|NoZIP"));
  EXPECT_FALSE(Exists("C:\\out\\w32.txt"));
  EXPECT_FALSE(Exists("C:\\w32"));
  EXPECT_EQ(mem_->text(), "\tPlatform ignore C:\\bin\\notes.txt\n\tPlatform ignore C:\\bin\n");
  EXPECT_THROW(PlatformFileFolderCopier("arm", log_), ValueError);
}

TEST_F(CopyTest, ProxyFilesAndThreadPool) {
  {
    // With false, line ends are translated on the way out, so each \n becomes \r\n; by default the
    // bytes stay as written. In both modes the content reaches its place on close.
    TempProxyFile f("C:\\Windows\\Temp\\proxy.txt", false);
    f.write("a\nb\n");
    EXPECT_FALSE(Exists("C:\\Windows\\Temp\\proxy.txt"));
    f.close();
    EXPECT_THROW(f.write("x"), UsageError);
  }
  EXPECT_EQ(ReadAll(Local("C:\\Windows\\Temp\\proxy.txt")), "a\r\nb\r\n");
  {
    TempProxyFile f("C:\\Windows\\Temp\\proxy.txt");
    f.write("raw\n");
  }  // closed on destruction
  EXPECT_EQ(ReadAll(Local("C:\\Windows\\Temp\\proxy.txt")), "raw\n");

  // The products add up to 2 * (1 + ... + 100) = 10100.
  std::vector<List> args;
  for (int i = 1; i <= 100; ++i) args.push_back({Value(i), Value(2)});
  for (int threads : {0, 4}) {
    // Atomic, because pool threads may run the lambda at the same time.
    std::atomic<std::int64_t> sum{0};
    ThreadPool(threads).starmap([&](const List& a) { sum += a[0].asInt() * a[1].asInt(); }, args);
    EXPECT_EQ(sum.load(), 10100) << threads;
    std::atomic<int> ran{0};
    EXPECT_THROW(ThreadPool(threads).starmap(
                     [&](const List& a) {
                       ++ran;
                       if (a[0].asInt() == 50) throw ValueError("boom");
                     },
                     args),
                 ValueError);
    // With workers, the exception from item 50 reaches the caller only after all 100 items ran.
    // For zero threads only the exception is checked, not the count.
    if (threads > 0) {
      EXPECT_EQ(ran.load(), 100);  // the others still ran
    }
  }
}

}  // namespace
}  // namespace zyn::test
