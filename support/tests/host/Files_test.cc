/*
 * Checks the host layer's file and folder functions on simulated drives: executable headers, names
 * and sizes, zip members, status caching, tree removal, file replacement, UNC folders and cached
 * listings. Windows paths go to the functions, and Local() gives the real path behind each for
 * setup and checks. The removal tests pass rmtree a RemoveOps subclass whose remove() fails on
 * purpose or changes the tree in mid-walk, then hands over to the base class for the real
 * deletion. Files under HostWork(), outside the drives, serve as victims whose unchanged content
 * shows that nothing was followed or written through.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/resource.h>
#include <utility>
#include <zip.h>

#include "support/host/DirUtil.h"
#include "support/host/FileUtil.h"
#include "support/tests/host/HostFixture.h"
#include "support/tests/host/PeBuilder.h"
#include "support/tests/host/PlantedLinks.h"
#include "support/host/W32Registry.h"

namespace fs = std::filesystem;

namespace zyn::test {
namespace {

class FilesTest : public InstallationTest {
 protected:
  // Replaces the content when the file exists, which the cache tests use to change a file's size
  // behind a cache.
  void Write(const std::string& win, const std::string& bytes) {
    fs::path p = Local(win);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

TEST_F(FilesTest, VersionsAndMachinesOfExecutables) {
  const std::string dir = "C:\\Program Files\\Tarn\\Roreruda\\Server\\";
  // Each version number packs two parts of 16 bits: 0x00020005 gives 2 and 5, 0x0007000B gives 7
  // and 11, hence 2.5.7.11.
  Write(dir + "a64.dll", BuildPE(0x8664, true, 0x00020005, 0x0007000B));
  Write(dir + "a32.exe", BuildPE(0x14C, false, 0x000C0001, 0x00000000));
  Write(dir + "plain.dll", BuildPE(0x14C, false, 0, 0, false));
  Write(dir + "arm.dll", BuildPE(0xAA64, true));
  Write(dir + "short.dll", std::string(63, 'M'));
  EXPECT_EQ(getDLLVersion(dir + "a64.dll"), (std::array<int, 4>{2, 5, 7, 11}));
  // Asked for in another case than it was written, so the lookup has to ignore case.
  EXPECT_EQ(getDLLVersionString(dir + "A32.EXE"), "12.1.0.0");
  EXPECT_EQ(getDLLVersionString(dir + "plain.dll"), "0.0.0.0");
  EXPECT_EQ(getDLLVersionString(dir + "short.dll"), "0.0.0.0");
  EXPECT_EQ(getbinary_machine(dir + "a64.dll"), 0x8664);
  EXPECT_EQ(isX64binary(dir + "a64.dll"), 1);
  EXPECT_EQ(isX64binary(dir + "a32.exe"), 0);
  EXPECT_TRUE(isPlatformMismatch(dir + "a32.exe", "x64"));
  EXPECT_FALSE(isPlatformMismatch(dir + "a32.exe", "Win32"));
  EXPECT_TRUE(isPlatformMismatch(dir + "a64.dll", "Win32"));
  EXPECT_THROW(isX64binary(dir + "arm.dll"), ValueError);
  // The machine is printed in decimal: 0xAA64 is 43620.
  EXPECT_NE(out_->text().find("isX64binary Unknown ImageHeader " + dir + "arm.dll 43620\n"), std::string::npos);
  EXPECT_FALSE(getbinary_machine(dir + "short.dll"));
  EXPECT_NE(out_->text().find("File corrupt " + dir + "short.dll\n"), std::string::npos);
  EXPECT_EQ(check_machine_isX64(0x14C), 0);
  EXPECT_THROW(check_machine_isX64(0), ValueError);
  EXPECT_THROW(getDLLVersion(dir + "missing.dll"), OSError);
}

TEST(FileText, SizesFlagsAndNames) {
  // The unit is picked before rounding: 1048575 is still below 1 MB, so it is divided by 1024 and
  // its 1023.999 prints as "1024.00 KB". GB is the largest unit reached here, so 1024 GB does not
  // move on to another one.
  struct Size {
    std::uint64_t n;
    const char* text;
  } sizes[] = {{0, "0 bytes"},       {1023, "1023 bytes"},   {1024, "1.00 KB"},
               {1536, "1.50 KB"},    {1048575, "1024.00 KB"}, {1048576, "1.00 MB"},
               {5368709120ull, "5.00 GB"}, {1099511627776ull, "1024.00 GB"}};
  for (const auto& s : sizes) EXPECT_EQ(FmtFileSize(s.n), s.text) << s.n;

  EXPECT_EQ(getFlags(""), 0);
  EXPECT_EQ(getFlags("*"), kCF_All);
  EXPECT_EQ(getFlags("x64"), kCF_x64Only);
  // Names joined by a bar combine into one set of flags; an unknown name throws instead of being
  // ignored.
  EXPECT_EQ(getFlags("Win32|NoZIP"), 5);
  EXPECT_THROW(getFlags("Arm"), KeyError);
  EXPECT_TRUE(isBinary("A.DLL"));
  EXPECT_TRUE(isBinary("setup.exe"));
  // Without a dot there is no extension, and in a.dll.txt only the last one counts.
  EXPECT_FALSE(isBinary("dll"));
  EXPECT_FALSE(isBinary("a.dll.txt"));
}

TEST(FileText, LongNamePrefixes) {
  // 12 characters of server and share plus 290 make 302, past the limit. For a UNC path the long
  // prefix takes the place of the two leading backslashes; a local path is simply prefixed.
  std::string unc = "\\\\srv\\share\\" + std::string(290, 'a');
  std::string local = "C:\\" + std::string(297, 'b');
  EXPECT_EQ(CheckLongFileName(unc), "\\\\?\\UNC\\srv\\share\\" + std::string(290, 'a'));
  EXPECT_EQ(CheckLongFileName(local), "\\\\?\\" + local);
  // A path that already has the prefix and is still too long is an error, while a short one with
  // the prefix passes unchanged, as the last check shows.
  EXPECT_THROW(CheckLongFileName("\\\\?\\" + local), ValueError);
  // 3 + 252 = 255 characters is still short enough to be left alone.
  std::string edge = "C:\\" + std::string(252, 'c');  // 255 characters
  EXPECT_EQ(CheckLongFileName(edge), edge);
  EXPECT_EQ(CheckLongFileName("\\\\?\\C:\\x"), "\\\\?\\C:\\x");
}

TEST(FileText, ZipEntryNames) {
  // Parts that are "." or ".." are emptied, not resolved: "a/./b.txt" keeps two separators in a
  // row and "a/.." becomes "a\". Leading separators and a drive are dropped, so each decoded name
  // here is relative. The last two rows hold the same text in two encodings and must decode alike:
  // valid UTF-8 is kept, other bytes are read as Shift-JIS.
  struct Case {
    std::string stored, decoded;
  } cases[] = {
      {"a/./b.txt", "a\\\\b.txt"},
      {"../x", "x"},
      {"dir/sub/f.txt", "dir\\sub\\f.txt"},
      {"..\\..\\evil.dll", "evil.dll"},
      {"/abs/f", "abs\\f"},
      {"C:/Windows/x", "Windows\\x"},
      {"a/..", "a\\"},
      {"\xE6\x97\xA5\xE6\x9C\xAC/x", "\xE6\x97\xA5\xE6\x9C\xAC\\x"},  // UTF-8 kept
      {"\x93\xFA\x96\x7B/x", "\xE6\x97\xA5\xE6\x9C\xAC\\x"},          // Shift-JIS
  };
  for (const auto& c : cases) EXPECT_EQ(DecodeZipEntryFName(c.stored), c.decoded) << c.stored;
}

TEST_F(FilesTest, ZipMemberAndUniqueNames) {
  fs::path zipPath = Local("D:\\Tarn_DVD\\media.zip");
  int err = 0;
  zip_t* z = zip_open(zipPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  ASSERT_TRUE(z);
  // Static, because libzip does not copy the buffer: it is read when the archive is closed. The
  // final 0 of zip_source_buffer keeps libzip from freeing it, and sizeof - 1 leaves out the
  // terminating null.
  static const char kBody[] = "payload";
  zip_source_t* src = zip_source_buffer(z, kBody, sizeof kBody - 1, 0);
  ASSERT_GE(zip_file_add(z, "setup/readme.txt", src, ZIP_FL_ENC_UTF_8), 0);
  ASSERT_EQ(zip_close(z), 0);
  // Neither x nor x\y exists yet, so extraction must create the folders of its target. It returns
  // the target's path.
  EXPECT_EQ(ZipExtractFile("\\\\ZYNMAIN\\TARN_DVD\\media.zip", "setup/readme.txt", "C:\\Windows\\Temp\\x\\y\\readme.txt"),
            "C:\\Windows\\Temp\\x\\y\\readme.txt");
  EXPECT_EQ(ReadAll(Local("C:\\Windows\\Temp\\x\\y\\readme.txt")), "payload");
  EXPECT_THROW(ZipExtractFile("D:\\Tarn_DVD\\media.zip", "nope", "C:\\Windows\\Temp\\n"), KeyError);
  // A link at the target is replaced, not written through.
  const fs::path victim = Local("C:\\Windows\\Temp\\x") / "victim.txt";
  std::ofstream(victim) << "KEEP";
  const fs::path linked = Local("C:\\Windows\\Temp\\x\\y") / "linked.txt";
  fs::create_symlink(victim, linked);
  ZipExtractFile("D:\\Tarn_DVD\\media.zip", "setup/readme.txt", "C:\\Windows\\Temp\\x\\y\\linked.txt");
  EXPECT_EQ(ReadAll(victim), "KEEP");
  EXPECT_FALSE(fs::is_symlink(linked));
  EXPECT_EQ(ReadAll(linked), "payload");

  Write("C:\\Windows\\Temp\\log1.txt", "");
  Write("C:\\Windows\\Temp\\log2.txt", "");
  // Counting starts at 1 and stops at the first free number: 1 and 2 are taken, so 3. With a start
  // of 7, which is free, 7 itself is used.
  EXPECT_EQ(FindUniqueFName("C:\\Windows\\Temp", "log%d.txt"), "C:\\Windows\\Temp\\log3.txt");
  EXPECT_EQ(FindUniqueFName("C:\\Windows\\Temp\\", "log%d.txt", 7), "C:\\Windows\\Temp\\log7.txt");
}

TEST_F(FilesTest, StatusAndItsCache) {
  Write("C:\\Windows\\Temp\\s.txt", "12345");
  auto s = GetStat("c:\\windows\\temp\\S.TXT");
  ASSERT_TRUE(s);
  EXPECT_TRUE(s->isFile);
  EXPECT_EQ(s->size, 5u);
  EXPECT_FALSE(GetStat("C:\\Windows\\Temp\\none"));
  // A host that cannot be reached gives no status, just like a missing file, instead of an
  // exception.
  EXPECT_FALSE(GetStat("\\\\ZYNOLD\\C$\\x"));
  StatCache cache;
  EXPECT_FALSE(cache.exists("C:\\Windows\\Temp\\later.txt"));
  Write("C:\\Windows\\Temp\\later.txt", "ab");
  EXPECT_EQ(cache.size("C:\\Windows\\Temp\\later.txt"), 2u);  // a failure is asked again
  Write("C:\\Windows\\Temp\\later.txt", "abcdef");
  EXPECT_EQ(cache.size("C:\\Windows\\Temp\\later.txt"), 2u);  // a success is kept
  EXPECT_TRUE(cache.isdir("C:\\Windows"));
  EXPECT_FALSE(cache.isfile("C:\\Windows"));
  // exists() answers false for a missing path, but a time has no such answer, so mtime() throws.
  EXPECT_THROW(cache.mtime("C:\\nothing"), OSError);
}

// Fails the first removal of every entry named "ro*" as a read-only file would.
class ReadOnlyOps : public RemoveOps {
 public:
  // failures is how often each matching name fails before it can be removed: 1 lets a single retry
  // succeed, 2 defeats it.
  explicit ReadOnlyOps(int failures) : failures_(failures) {}
  bool remove(const RemoveEntry& e, std::error_code& ec) override {
    // The count is compared before it grows: with failures_ at 1, the first call sees 0 < 1 and
    // fails, the second sees 1 < 1 and goes through. Names without the prefix are never counted,
    // because && stops early.
    if (e.name.rfind("ro", 0) == 0 && fails_[e.name]++ < failures_) {
      ec = std::make_error_code(std::errc::permission_denied);
      return false;
    }
    return RemoveOps::remove(e, ec);
  }
  // Only records the name and leaves the mode alone, so a later success comes from the count above
  // and not from this call.
  void clearReadOnly(const RemoveEntry& e) override { cleared.push_back(e.name); }
  // Records the seconds instead of sleeping, which keeps the tests fast and lets them check how
  // often and how long removal would wait.
  void pause(int seconds) override { pauses.push_back(seconds); }
  std::vector<std::string> cleared;
  std::vector<int> pauses;

 private:
  int failures_;
  std::map<std::string, int> fails_;
};

TEST_F(FilesTest, RemovalRetriesOnceAfterAPause) {
  Write("C:\\Windows\\Temp\\t\\a\\b\\ro.txt", "x");
  Write("C:\\Windows\\Temp\\t\\plain.txt", "x");
  // A link inside the tree to a folder outside it. Following it would delete the canary file
  // checked below.
  fs::create_directory_symlink(HostWork(), Local("C:\\Windows\\Temp\\t\\a\\outside"));
  auto ops = std::make_shared<ReadOnlyOps>(1);
  rmtree("C:\\Windows\\Temp\\T", ops);
  EXPECT_FALSE(fs::exists(Local("C:\\Windows\\Temp\\t")));
  EXPECT_EQ(ops->pauses, std::vector<int>{1});
  ASSERT_FALSE(ops->cleared.empty());
  EXPECT_EQ(ops->cleared.front(), "ro.txt");
  EXPECT_EQ(ReadAll(HostCanary()), "alive");  // the link went, not what it points to

  Write("C:\\Windows\\Temp\\u\\ro.txt", "x");
  // Two failures outlast the one retry, so after a single pause the error reaches the caller and
  // the file is still there.
  auto stubborn = std::make_shared<ReadOnlyOps>(2);
  EXPECT_THROW(rmtree("C:\\Windows\\Temp\\u", stubborn), OSError);
  EXPECT_EQ(stubborn->pauses, std::vector<int>{1});
  EXPECT_TRUE(fs::exists(Local("C:\\Windows\\Temp\\u\\ro.txt")));
}

TEST_F(FilesTest, RemovalRefusesRootsAndMissingTrees) {
  // Drive roots, share roots, the Windows folder and the root of the local file system are refused
  // with a ValueError before anything is removed. A tree that is merely missing gives a
  // WindowsError instead, as the end of the test shows.
  for (const char* p : {"C:\\", "\\\\ZYNMAIN\\D$", "\\\\ZYNMAIN\\TARN_DVD\\", "c:\\windows", "/"})
    EXPECT_THROW(rmtree(p), ValueError) << p;
  // Paths of this machine that end in "." or "..": the folder itself or the one above.
  fs::create_directories(HostWork() / "sub");
  for (const fs::path& p : {HostWork() / "sub" / "..", HostWork() / ".", HostWork() / "sub" / "../"})
    EXPECT_THROW(rmtree(p.string()), ValueError) << p;
  EXPECT_TRUE(fs::exists(HostWork() / "sub"));
  EXPECT_TRUE(fs::exists(Local("D:\\Tarn_DVD\\readme.txt")));
  try {
    rmtree("C:\\Windows\\Temp\\none");
    FAIL();
  } catch (const WindowsError& e) {
    EXPECT_EQ(e.winerror, 3);
  }
}

// The Windows folder and drive roots by every path that reaches them: shares, UNC forms,
// names of the local host, a connected drive, links on the way.
TEST_F(FilesTest, RemovalRefusesTheWindowsFolderByAnyPath) {
  // Z: leads to drive C of this host and Y: to drive C of another one, so the Windows folder of
  // either can also be named by a plain drive letter.
  platform::Current().addConnection("Z:", "\\\\ZYNMAIN\\C$", std::nullopt);
  platform::Current().addConnection("Y:", "\\\\ZYNSAT1\\C$", std::nullopt);
  fs::create_directories(Local("C:\\Temp"));
  // The links are relative to C:\Temp. Up leads to the root of C:, so C:\Temp\Up\Windows is the
  // real Windows folder; AllDrives leads one level higher, to the folder that holds the drives, so
  // AllDrives\D is the root of D:.
  fs::create_directory_symlink("..", Local("C:\\Temp\\Up"));
  fs::create_directory_symlink("../..", Local("C:\\Temp\\AllDrives"));
  for (const char* p : {"\\\\ZYNMAIN\\C$\\Windows", "\\\\localhost\\C$\\Windows", "\\\\127.0.0.1\\c$\\windows",
                        "\\\\10.20.0.1\\C$\\WINDOWS", "\\\\zynmain.tarn\\C$\\Windows", "\\\\?\\UNC\\ZYNMAIN\\C$\\Windows",
                        "\\\\?\\C:\\Windows", "C:\\Windows\\System32\\..", "Z:\\Windows", "C:\\Temp\\Up\\Windows",
                        "\\\\ZYNSAT1\\C$\\Windows", "Y:\\Windows", "\\\\ZYNMAIN\\ADMIN$", "C:\\Temp\\AllDrives\\D",
                        "\\\\ZYNMAIN\\C$\\Temp\\AllDrives\\C"}) {
    try {
      rmtree(p);
      ADD_FAILURE() << "removed " << p;
    } catch (const ValueError& e) {
      // A ValueError could have another cause, so the message must also say that the removal was
      // refused.
      EXPECT_NE(std::string(e.what()).find("refuses"), std::string::npos) << p << ": " << e.what();
    }
  }
  EXPECT_TRUE(fs::exists(Local("C:\\Windows\\Temp\\.keep")));
  EXPECT_TRUE(fs::exists(Local("\\\\ZYNSAT1\\C$\\Windows\\.keep")));
  EXPECT_TRUE(fs::exists(Local("D:\\Tarn_DVD\\readme.txt")));
  // Below them, and by the same paths, trees are removed as always; a link goes, not its target.
  Write("C:\\Windows\\Temp\\old\\x.txt", "x");
  rmtree("\\\\localhost\\C$\\Windows\\Temp\\old");
  EXPECT_FALSE(fs::exists(Local("C:\\Windows\\Temp\\old")));
  // Here the link is the last part of the path, so the link itself is removed. In the refused
  // paths it stood in the middle and was followed.
  rmtree("Z:\\Temp\\Up");
  EXPECT_TRUE(fs::exists(Local("C:\\Windows\\Temp\\.keep")));
  EXPECT_FALSE(fs::is_symlink(Local("C:\\Temp\\Up")));
}

// Changes the tree at the first removal of an entry of the given name, as another process
// could between listing a folder and removing its entries.
class MeddlingOps : public RemoveOps {
 public:
  MeddlingOps(std::string name, std::function<void()> meddle) : name_(std::move(name)), meddle_(std::move(meddle)) {}
  bool remove(const RemoveEntry& e, std::error_code& ec) override {
    // std::exchange empties meddle_ before the call, so the change happens once, even if the same
    // name comes up again in a retry.
    if (meddle_ && e.name == name_) std::exchange(meddle_, nullptr)();
    return RemoveOps::remove(e, ec);
  }
  void pause(int) override {}

 private:
  std::string name_;
  std::function<void()> meddle_;
};

TEST_F(FilesTest, RemovalStaysInTheFolderItOpened) {
  // The process id keeps test runs that share this folder from using each other's victim.
  const fs::path victim = HostWork() / ("victim-" + std::to_string(::getpid()));
  const std::vector<std::string> names{"a.txt", "b.txt", "c.txt"};
  // Rebuilds a folder with the same file names as the tree being removed. A removal that went by
  // path, or that climbed to the wrong parent, would find matching names here and delete them.
  auto theirs = [&](const fs::path& folder) {
    fs::remove_all(folder);
    fs::create_directories(folder);
    for (const auto& n : names) std::ofstream(folder / n) << "theirs";
  };
  auto intact = [&](const fs::path& folder) {
    for (const auto& n : names) EXPECT_EQ(ReadAll(folder / n), "theirs") << folder / n;
  };

  // The folder being emptied is moved away and a link to another folder takes its name.
  theirs(victim);
  for (const auto& n : names) Write("C:\\Windows\\Temp\\s\\" + n, "mine");
  const fs::path s = Local("C:\\Windows\\Temp\\s");
  // Runs just before a.txt goes, when the folder is already open and listed. All three files must
  // then vanish from the moved folder, while the link now at the old name is left and reported as
  // an error.
  auto swap = std::make_shared<MeddlingOps>(names[0], [&] {
    fs::rename(s, s.string() + ".moved");
    fs::create_directory_symlink(victim, s);
  });
  EXPECT_THROW(rmtree("C:\\Windows\\Temp\\s", swap), OSError);  // its name now holds a link
  intact(victim);
  EXPECT_TRUE(fs::is_empty(s.string() + ".moved"));

  // A folder below is moved elsewhere while it is emptied: the way back up leads there.
  theirs(victim);
  for (const auto& n : names) Write("C:\\Windows\\Temp\\t\\" + n, "mine");
  Write("C:\\Windows\\Temp\\t\\sub\\inner.txt", "mine");
  const fs::path sub = Local("C:\\Windows\\Temp\\t\\sub");
  // Once sub lies in victim, its ".." is victim. Going back up that way without a check would
  // carry on among files with the same names.
  auto move = std::make_shared<MeddlingOps>("inner.txt", [&] { fs::rename(sub, victim / "sub"); });
  EXPECT_THROW(rmtree("C:\\Windows\\Temp\\t", move), OSError);
  intact(victim);
  EXPECT_TRUE(fs::is_directory(victim / "sub"));
  fs::remove_all(victim);
}

// A Windows folder moved into the tree while it is removed, in place of a folder listed but
// not yet entered (another host's, since the local one holds the tree): it is not entered,
// so it keeps its files and its name stays.
TEST_F(FilesTest, RemovalNeverEntersAWindowsFolderMovedIntoTheTree) {
  const fs::path windows = Local("\\\\ZYNSAT1\\C$\\Windows");
  const fs::path tree = Local("C:\\Windows\\Temp\\w");
  Write("C:\\Windows\\Temp\\w\\one\\x.txt", "mine");
  Write("C:\\Windows\\Temp\\w\\two\\y.txt", "mine");
  // At the first file removed, the folder of the other one is exchanged with the Windows folder.
  class Exchanging : public RemoveOps {
   public:
    Exchanging(fs::path tree, fs::path windows)
        : tree_(std::move(tree)), windows_(std::move(windows)) {}
    bool remove(const RemoveEntry& e, std::error_code& ec) override {
      // The order in which a folder lists its entries is not fixed. Whichever file comes first,
      // the other folder has not been entered yet, so that is the one to exchange.
      if (!done_ && (e.name == "x.txt" || e.name == "y.txt")) {
        done_ = true;
        const fs::path other = tree_ / (e.name == "x.txt" ? "two" : "one");
        // RENAME_EXCHANGE swaps the two names in one step, so the listed name never goes missing:
        // it just leads to the Windows folder from now on.
        EXPECT_EQ(::renameat2(AT_FDCWD, other.c_str(), AT_FDCWD, windows_.c_str(), RENAME_EXCHANGE),
                  0);
        moved = other;
      }
      return RemoveOps::remove(e, ec);
    }
    void pause(int) override {}
    // Public so that the test can find which folder was exchanged, and tell from an empty path
    // that the exchange never ran.
    fs::path moved;

   private:
    fs::path tree_, windows_;
    bool done_ = false;
  };
  auto ops = std::make_shared<Exchanging>(tree, windows);
  EXPECT_THROW(rmtree("C:\\Windows\\Temp\\w", ops), OSError);
  ASSERT_FALSE(ops->moved.empty());
  EXPECT_TRUE(fs::exists(ops->moved / ".keep"));
  // Puts the Windows folder back under its own name, then checks that its file came through.
  ASSERT_EQ(::renameat2(AT_FDCWD, ops->moved.c_str(), AT_FDCWD, windows.c_str(), RENAME_EXCHANGE),
            0);
  EXPECT_TRUE(fs::exists(windows / ".keep"));
}

// Folders nested deeper than a path can name (4096 bytes) and than the process may hold
// descriptors open.
TEST_F(FilesTest, RemovalOfVeryDeepTrees) {
  // Each level adds two bytes ("/d") to the path, so 3000 levels add 6000 bytes, well past 4096.
  const int depth = 3000;
  fs::create_directories(Local("C:\\Windows\\Temp\\deep"));
  int fd = ::open(Local("C:\\Windows\\Temp\\deep").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  // Goes down one level at a time relative to an open descriptor, since the full path would be too
  // long for mkdir. The parent is closed as soon as the child is open, so at most two are held.
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0755), 0) << i;
    int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  int file = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ::close(file);
  ::close(fd);
  struct rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit few = saved;
  // Only the soft limit is lowered, and never raised by the min, so it can be set back afterwards.
  // With 64 descriptors, removal cannot keep one open per level.
  few.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 64);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  // An EXPECT and not an ASSERT: after a failure the test goes on and restores the limit, which
  // holds for the whole process.
  EXPECT_NO_THROW(rmtree("C:\\Windows\\Temp\\deep"));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_FALSE(fs::exists(Local("C:\\Windows\\Temp\\deep")));
}

// A proxy file whose target is a dangling link out of the drives writes nothing there.
TEST_F(FilesTest, ProxyFilesStayOnTheDrives) {
  const fs::path outside = HostWork() / ("made-" + std::to_string(::getpid()) + ".txt");
  fs::remove(outside);
  fs::create_symlink(outside, Local("C:\\Windows\\Temp\\report.txt"));
  TempProxyFile f("C:\\Windows\\Temp\\report.txt");
  f.write("data");
  // write() accepts the data, and the refusal comes from close(), where the target is opened.
  EXPECT_EQ(WinCode([&] { f.close(); }), 5);
  EXPECT_FALSE(fs::exists(outside));
  // A dangling link that stays on the drives is written through.
  fs::create_symlink("Later.txt", Local("C:\\Windows\\Temp\\inside.txt"));
  TempProxyFile g("C:\\Windows\\Temp\\inside.txt");
  g.write("kept");
  g.close();
  EXPECT_EQ(ReadAll(Local("C:\\Windows\\Temp\\Later.txt")), "kept");
}

TEST_F(FilesTest, ReplacingFilesPassOverPlantedNames) {
  const std::string target = "C:\\Windows\\Temp\\r.txt";
  const fs::path local = Local(target), victim = HostWork() / ("victim-" + std::to_string(::getpid()));
  std::ofstream(victim) << "victim";
  const auto links = PlantLinks(local, victim);
  WriteFileReplacing(target, "one");
  EXPECT_EQ(ReadAll(local), "one");
  EXPECT_FALSE(fs::is_symlink(local));
  EXPECT_EQ(ReadAll(victim), "victim");
  for (const auto& l : links) EXPECT_TRUE(fs::is_symlink(l)) << l;  // passed over, left alone
  RemoveLinks(links);

  // A link or a hard link at the target itself is replaced, not written through (the
  // host layer refuses a link that leaves the drives before that).
  const fs::path inside = Local("C:\\Windows\\Temp\\victim.txt");
  std::ofstream(inside) << "inside";
  fs::remove(local);
  fs::create_symlink(inside, local);
  WriteFileReplacing(target, "two");
  EXPECT_FALSE(fs::is_symlink(local));
  EXPECT_EQ(ReadAll(local), "two");
  // A hard link shares its content with the victim, so writing in place would change both.
  // Replacing the name leaves the victim's bytes alone.
  fs::remove(local);
  fs::create_hard_link(victim, local);
  WriteFileReplacing(target, "three");
  EXPECT_EQ(ReadAll(local), "three");
  EXPECT_EQ(ReadAll(victim), "victim");
  EXPECT_EQ(ReadAll(inside), "inside");
  fs::remove(inside);

  // Pieces below and above the buffer arrive in order; uncommitted, nothing changes.
  std::string big(200000, 'x');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  {
    ReplacingFile f(target);
    f.write("head");
    f.write(big);
    f.write(big.substr(0, 70000));
    f.write("tail");
    f.commit();
    EXPECT_THROW(f.write("more"), UsageError);
  }
  EXPECT_EQ(ReadAll(local), "head" + big + big.substr(0, 70000) + "tail");
  {
    // Goes out of scope without commit(), so the target must keep the content of the last commit.
    ReplacingFile f(target);
    f.write("dropped");
  }
  EXPECT_EQ(ReadAll(local), "head" + big + big.substr(0, 70000) + "tail");
  // A rename that fails (a folder in the way) leaves the folder and no temporary file.
  const std::string folder = "C:\\Windows\\Temp\\sub";
  fs::create_directories(Local(folder + "\\inner"));
  EXPECT_THROW(WriteFileReplacing(folder, "x"), OSError);
  EXPECT_TRUE(fs::is_directory(Local(folder + "\\inner")));
  for (const auto& e : fs::directory_iterator(local.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".~"), std::string::npos) << e.path();
  // No folder to write into.
  EXPECT_THROW(WriteFileReplacing("C:\\missing\\r.txt", "x"), OSError);
  EXPECT_EQ(ReadAll(victim), "victim");
}

TEST_F(FilesTest, ReplacingFilesKeepTheModeAndTheFolderTheyOpened) {
  const std::string target = "C:\\Windows\\Temp\\saved\\dump.zip";
  const fs::path local = Local(target);
  fs::create_directories(local.parent_path());
  std::ofstream(local) << "first";
  // The replacement is a new file with a mode of its own, so the restricted mode of the old one
  // has to be carried over or the content would become readable to others.
  fs::permissions(local, fs::perms::owner_read | fs::perms::owner_write);
  WriteFileReplacing(target, "second");
  EXPECT_EQ(ReadAll(local), "second");
  EXPECT_EQ(fs::status(local).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);

  // The folder is exchanged with another one while the file is written: the file lands in
  // the folder that was opened, whatever its name now is.
  const fs::path other = local.parent_path().parent_path() / "other";
  fs::create_directories(other);
  std::ofstream(other / "dump.zip") << "other's";
  {
    ReplacingFile f(target);
    f.write("third");
    // Happens between opening and commit. A commit that looked the path up again would overwrite
    // the file of the other folder.
    ASSERT_EQ(::renameat2(AT_FDCWD, local.parent_path().c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    f.commit();
  }
  EXPECT_EQ(ReadAll(local), "other's");  // the other folder, now under the name
  EXPECT_EQ(ReadAll(other / "dump.zip"), "third");
}

TEST_F(FilesTest, UncFolderTrees) {
  UNCmakedirs("\\\\ZYNMAIN\\D$\\new\\a\\b");
  EXPECT_TRUE(fs::is_directory(Local("D:\\new\\a\\b")));
  try {
    // A tree that is already complete is an error, not a silent success, so callers have to expect
    // it.
    UNCmakedirs("\\\\ZYNMAIN\\D$\\new\\a\\b");
    FAIL();
  } catch (const WindowsError& e) {
    EXPECT_EQ(e.winerror, 183);
  }
  UNCmakedirs("\\\\ZYNMAIN\\TARN_DVD\\extra\\deep");  // a named share
  EXPECT_TRUE(fs::is_directory(Local("D:\\Tarn_DVD\\extra\\deep")));
  // A share that does not exist is never created.
  try {
    UNCmakedirs("\\\\ZYNMAIN\\Q$\\a");
    FAIL();
  } catch (const WindowsError& e) {
    EXPECT_EQ(e.winerror, 3);
  }
  // Looks at the disk directly, to be sure that the failed call did not leave a new drive folder
  // behind.
  EXPECT_FALSE(fs::exists(root_ / "zynmain" / "drives" / "Q"));
  // A bare share has no folder below it to create, which is refused as a wrong argument.
  EXPECT_THROW(UNCmakedirs("\\\\ZYNMAIN\\D$"), ValueError);
  UNCmakedirs("C:\\Local\\Tree");
  EXPECT_TRUE(fs::is_directory(Local("C:\\Local\\Tree")));
}

TEST_F(FilesTest, ListingsAndEmptyFolders) {
  Write("C:\\L\\f2.txt", "");
  Write("C:\\L\\f1.txt", "");
  Write("C:\\L\\sub\\inner.txt", "");
  fs::create_directories(Local("C:\\L\\empty\\deeper"));
  fs::create_directories(Local("C:\\L\\keep\\x"));
  // f2.txt was written first, so the result has to be sorted by name. Only the files of the folder
  // itself are listed, without their path.
  EXPECT_EQ(getFiles("C:\\L"), (std::vector<std::string>{"f1.txt", "f2.txt"}));
  // With true the names come as full paths. Only the first level is listed: deeper and x do not
  // appear.
  EXPECT_EQ(getSubDirs("C:\\L", true), (std::vector<std::string>{"C:\\L\\empty", "C:\\L\\keep", "C:\\L\\sub"}));
  EXPECT_EQ(walkFiles("C:\\L"), (std::vector<std::string>{"C:\\L\\f1.txt", "C:\\L\\f2.txt", "C:\\L\\sub\\inner.txt"}));
  // Works from the bottom up: deeper goes first, which leaves empty truly empty. An excluded
  // folder stays, but empty folders inside it still go. The result is false because the root
  // itself remains, and true further down, where the whole tree is gone.
  EXPECT_FALSE(RemoveEmptyDirs("C:\\L", {"keep"}));
  EXPECT_FALSE(fs::exists(Local("C:\\L\\empty")));
  EXPECT_TRUE(fs::exists(Local("C:\\L\\keep")));
  EXPECT_FALSE(fs::exists(Local("C:\\L\\keep\\x")));
  EXPECT_TRUE(fs::exists(Local("C:\\L\\sub\\inner.txt")));
  fs::create_directories(Local("C:\\E\\a\\b"));
  EXPECT_TRUE(RemoveEmptyDirs("C:\\E"));
  EXPECT_FALSE(fs::exists(Local("C:\\E")));
}

TEST(DirText, CleanJoinAndRetiredShares) {
  // The colon and each backslash become one underscore apiece, hence two after the C.
  EXPECT_EQ(Clean("C:\\a\\b"), "C__a_b");
  EXPECT_EQ(JoinFullPath(Dict{{"Root", "C:\\r"}, {"Path", "a\\b.txt"}}), "C:\\r\\a\\b.txt");
  SetRetiredShareConfig("\\\\oldfs\\", {{"\\\\oldfs\\data\\", "\\\\dfs\\site\\data\\"}});
  EXPECT_EQ(CheckRetiredShare("\\\\OLDFS\\Data\\x.txt"), "\\\\dfs\\site\\data\\x.txt");
  auto out = std::make_shared<MemoryTextStream>();
  SetStdOut(out);
  // The server is retired but this share has no new place, so the path comes back unchanged and is
  // reported on the output.
  EXPECT_EQ(CheckRetiredShare("\\\\oldfs\\other\\y"), "\\\\oldfs\\other\\y");
  EXPECT_NE(out->text().find("\\\\oldfs\\other\\y"), std::string::npos);
  EXPECT_EQ(CheckRetiredShare("\\\\new\\z"), "\\\\new\\z");
  // Output and share table are global, so both are reset for the tests that follow.
  SetStdOut(nullptr);
  SetRetiredShareConfig({}, {});
}

}  // namespace
}  // namespace zyn::test

namespace zyn::test {
namespace {

class ListingTest : public InstallationTest {
 protected:
  void Write(const std::string& win, const std::string& bytes) {
    fs::path p = Local(win);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
};

TEST_F(ListingTest, RecordsOfSeveralRoots) {
  Write("C:\\r1\\Photo.JPEG", "12345");
  Write("C:\\r1\\sub\\file.backup", "1");
  Write("C:\\r2\\photo.jpeg", "123");
  Write("C:\\r2\\only2.txt", "12");
  DirListOptions o;
  // Without the cache each call reads the disk, so the changed options below cannot meet an older
  // listing.
  o.useCache = false;
  o.caseSensitive = false;
  Dict d = DirFilesMulti({"C:\\r1", "C:\\r2"}, o);
  // Ignoring case, keys are lowered and the two photos fall together. Entries follow the order of
  // the roots, and a record keeps the spelling found on disk.
  EXPECT_EQ(d.keys(), (List{"photo.jpeg", "sub\\file.backup", "only2.txt"}));
  const Dict& photo = d.at("photo.jpeg").asDict();
  EXPECT_EQ(photo.at("Root"), Value("C:\\r1"));  // the first root wins
  EXPECT_EQ(photo.at("Path"), Value("Photo.JPEG"));
  EXPECT_EQ(photo.at("FName"), Value("Photo.JPEG"));
  EXPECT_EQ(photo.at("FSize"), Value(5));
  EXPECT_EQ(photo.at("Ext"), Value(".jpeg"));
  EXPECT_GT(photo.at("ModTime").asInt(), 0);
  EXPECT_EQ(d.at("sub\\file.backup").asDict().at("Ext"), Value(""));
  EXPECT_EQ(JoinFullPath(d.at("sub\\file.backup").asDict()), "C:\\r1\\sub\\file.backup");

  o.caseSensitive = true;
  o.filePattern = "*.JPEG";
  // The pattern matches photo.jpeg as well: it ignores case even when the keys do not, so both
  // spellings are kept as separate entries.
  EXPECT_EQ(DirFilesMulti({"C:\\r1", "C:\\r2"}, o).keys(), (List{"Photo.JPEG", "photo.jpeg"}));
  o.filePattern.clear();
  o.fileExpr = "only";
  EXPECT_EQ(DirFiles("C:\\r2", o).keys(), (List{"only2.txt"}));
  EXPECT_THROW(DirFiles("C:\\r1\\.", o), ValueError);
}

TEST_F(ListingTest, CacheFileKeepsTheListing) {
  Write("C:\\cached\\a.txt", "a");
  DirListOptions o;
  o.cacheRoot = "C:\\Windows\\Temp";
  Dict first = DirFiles("C:\\cached", o);
  // The cache is named after the listed folder, with its path made into a plain name: C:\cached
  // becomes C__cached.
  EXPECT_TRUE(fs::exists(Local("C:\\Windows\\Temp\\dirC__cached.cache")));
  Write("C:\\cached\\b.txt", "b");
  // b.txt is on disk by now, yet the result equals the first one, which shows that the folder was
  // not listed again.
  EXPECT_EQ(DirFiles("C:\\cached", o), first);  // read back from the cache
  o.clearCache = true;
  EXPECT_EQ(DirFiles("C:\\cached", o).size(), 2u);
}

// A second name of another file at the cache's name is refused, never read or written
// through; cleared, the cache is replaced and the other file keeps its bytes.
TEST_F(ListingTest, CacheFileIsNeverWrittenThroughASecondName) {
  Write("C:\\cached\\a.txt", "a");
  Write("C:\\victim.txt", "{}");
  // The victim holds "{}", and the call must fail on the second name before that content is used
  // as a listing.
  fs::create_hard_link(Local("C:\\victim.txt"), Local("C:\\Windows\\Temp") / "dirC__cached.cache");
  DirListOptions o;
  o.cacheRoot = "C:\\Windows\\Temp";
  try {
    DirFiles("C:\\cached", o);
    ADD_FAILURE() << "a cache with a second name was used";
  } catch (const WindowsError& e) {
    EXPECT_EQ(e.winerror, 5);
  }
  EXPECT_EQ(ReadAll(Local("C:\\victim.txt")), "{}");
  o.clearCache = true;
  EXPECT_EQ(DirFiles("C:\\cached", o).size(), 1u);
  EXPECT_EQ(ReadAll(Local("C:\\victim.txt")), "{}");
  // Back to 1: the new cache is a file of its own, and the victim has lost its second name but not
  // its bytes.
  EXPECT_EQ(fs::hard_link_count(Local("C:\\victim.txt")), 1u);
  o.clearCache = false;
  EXPECT_EQ(DirFiles("C:\\cached", o).size(), 1u);  // read back from the new cache
}

}  // namespace
}  // namespace zyn::test
