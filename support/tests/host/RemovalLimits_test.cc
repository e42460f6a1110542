// Tree removal where the machine sets limits or someone works against it: drives that are
// file systems of their own, paths deeper than the descriptors a process may hold, and
// entries swapped or mounted over while their read-only attribute is cleared. Cases that
// change the process (limits, mounts) run in a child, which exits 0 when all held, 77 when
// the machine does not let it mount, and otherwise prints what failed.
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <set>

#include <gtest/gtest.h>

#include "support/host/FileUtil.h"
#include "platform/tests/core/Fixture.h"
#include "support/tests/host/HostFixture.h"

// The sanitizers' own checks open descriptors: with none left they report false faults.
#if defined(__SANITIZE_ADDRESS__)  // g++
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)  // clang
#define UNDER_SANITIZER 1
#endif
#endif

namespace fs = std::filesystem;

namespace zyn::test {
namespace {

constexpr int kSkipped = 77;

// The exit code of f run in a child process; what it printed goes to the test's output.
int InChild(const std::function<int()>& f) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    int code = 1;
    try {
      code = f();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child: %s\n", e.what());
    }
    std::fflush(nullptr);
    ::_exit(code);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A private mount namespace for the child; false where the machine does not allow one.
bool OwnMounts() {
  return ::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

#define CHILD_CHECK(cond)                                                   \
  do {                                                                      \
    if (!(cond)) {                                                          \
      std::fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #cond); \
      return 1;                                                             \
    }                                                                       \
  } while (0)

mode_t ModeOf(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class RemovalLimits : public InstallationTest {
 protected:
  void SetUp() override {
    InstallationTest::SetUp();
    outside_ = HostWork() / ("outside-" + std::to_string(::getpid()));
    fs::remove_all(outside_);
    fs::create_directories(outside_ / "folder");
    std::ofstream(outside_ / "folder" / "theirs.txt") << "theirs";
    std::ofstream(outside_ / "ro.txt") << "read-only";
    fs::permissions(outside_ / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  void TearDown() override {
    EXPECT_EQ(ModeOf(outside_ / "ro.txt"), 0444u);
    EXPECT_EQ(ReadAll(outside_ / "ro.txt"), "read-only");
    EXPECT_EQ(ReadAll(outside_ / "folder" / "theirs.txt"), "theirs");
    fs::remove_all(outside_);
    InstallationTest::TearDown();
  }
  void Write(const std::string& win, const std::string& bytes) {
    const fs::path p = Local(win);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  fs::path outside_;
};

// A drive that is a file system of its own (as on any real host) is removed below as any
// other; a mount below the drive's folder still stops the removal.
TEST_F(RemovalLimits, ADriveOfItsOwnIsNoMountPoint) {
  const fs::path drive = Local("D:\\");
  const int code = InChild([&] {
    if (!OwnMounts() || ::mount("tmpfs", drive.c_str(), "tmpfs", 0, "size=16m") != 0) return kSkipped;
    Write("D:\\Tarn_DVD\\Item\\sub\\a.txt", "a");
    Write("D:\\Tarn_DVD\\Item\\b.txt", "b");
    rmtree("D:\\Tarn_DVD\\Item");
    CHILD_CHECK(!fs::exists(drive / "Tarn_DVD" / "Item"));
    CHILD_CHECK(fs::is_directory(drive / "Tarn_DVD"));

    fs::create_directories(drive / "Tarn_DVD" / "Other" / "mnt");
    CHILD_CHECK(::mount((outside_ / "folder").c_str(), (drive / "Tarn_DVD" / "Other" / "mnt").c_str(), nullptr,
                        MS_BIND, nullptr) == 0);
    try {
      rmtree("D:\\Tarn_DVD\\Other");
      CHILD_CHECK(!"removed across a mount");
    } catch (const WindowsError& e) {
      CHILD_CHECK(std::string(e.what()) ==
                  "[WinError 5] Access is denied.: cannot remove D:\\Tarn_DVD\\Other\\mnt: a mount point");
    }
    CHILD_CHECK(ReadAll(outside_ / "folder" / "theirs.txt") == "theirs");
    return 0;
  });
  if (code == kSkipped) GTEST_SKIP() << "no mount can be made here: the drive of its own is not tested";
  EXPECT_EQ(code, 0);
}

// A folder 1,100 levels deep, reached by its path and removed, under the usual limit of
// 1,024 descriptors; with no descriptor left, the failure says so (not under the
// sanitizers, whose checks need descriptors of their own).
TEST_F(RemovalLimits, APathDeeperThanTheDescriptorLimit) {
  const int depth = 1100;
  const int code = InChild([&] {
    const struct rlimit limit {1024, 1024};
    CHILD_CHECK(::setrlimit(RLIMIT_NOFILE, &limit) == 0);
    fs::create_directories(Local("C:\\Windows\\Temp\\p"));
    int fd = ::open(Local("C:\\Windows\\Temp\\p").c_str(), O_RDONLY | O_DIRECTORY);
    CHILD_CHECK(fd >= 0);
    std::string path = "C:\\Windows\\Temp\\p";
    for (int i = 0; i < depth; ++i) {
      CHILD_CHECK(::mkdirat(fd, "d", 0755) == 0);
      const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY);
      ::close(fd);
      CHILD_CHECK(next >= 0);
      fd = next;
      path += "\\d";
    }
    const int leaf = ::openat(fd, "leaf.txt", O_WRONLY | O_CREAT, 0644);
    CHILD_CHECK(leaf >= 0);
    ::close(leaf);
    rmtree(path);
    struct stat st {};
    CHILD_CHECK(::fstat(fd, &st) == 0 && st.st_nlink == 0);  // the deepest folder is gone
    ::close(fd);

#ifndef UNDER_SANITIZER
    // Every descriptor the process may have in use: the removal cannot open the drives.
    Write("C:\\Windows\\Temp\\q\\x.txt", "x");
    std::vector<int> held;
    for (int h; (h = ::open("/dev/null", O_RDONLY)) >= 0;) held.push_back(h);
    CHILD_CHECK(errno == EMFILE);
    std::string what;
    int winerror = 0;
    try {
      rmtree("C:\\Windows\\Temp\\q");
    } catch (const WindowsError& e) {
      winerror = e.winerror;
      what = e.what();
    }
    for (int h : held) ::close(h);
    CHILD_CHECK(winerror == 4);
    CHILD_CHECK(what.find("The system cannot open the file.") != std::string::npos);
    CHILD_CHECK(what.find("Too many open files") != std::string::npos);
    CHILD_CHECK(fs::exists(Local("C:\\Windows\\Temp\\q\\x.txt")));
#endif

    rmtree("C:\\Windows\\Temp\\p");
    CHILD_CHECK(!fs::exists(Local("C:\\Windows\\Temp\\p")));
    return 0;
  });
  EXPECT_EQ(code, 0);
}

// An entry of the tree that is a folder one moment and a hard link to a read-only file
// outside the next: the clearing changes the folder or nothing, never the outside file.
TEST_F(RemovalLimits, ReadOnlyClearingOfAnEntrySwappedForAHardLink) {
  const fs::path tree = Local("C:\\Windows\\Temp\\swap");
  fs::create_directories(tree / "f");
  fs::create_hard_link(outside_ / "ro.txt", tree / "h");
  UniqueFd folder(::open(tree.c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_GE(folder.get(), 0);
  RemoveOps ops;
  int changed = 0;
  {
    platform::test::Exchanger swap(tree / "f", tree / "h");
    for (int i = 0; i < 300; ++i) {
      ops.clearReadOnly({folder.get(), "f", false});
      if (ModeOf(outside_ / "ro.txt") != 0444) {
        ++changed;
        fs::permissions(outside_ / "ro.txt", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
      }
    }
  }
  EXPECT_EQ(changed, 0);
  // Without the swaps a read-only file of the tree is cleared, one with a second name is not.
  std::ofstream(tree / "own.txt") << "own";
  fs::permissions(tree / "own.txt", fs::perms::owner_read);
  ops.clearReadOnly({folder.get(), "own.txt", false});
  EXPECT_EQ(ModeOf(tree / "own.txt"), 0600u);
  ops.clearReadOnly({folder.get(), fs::is_directory(tree / "h") ? "f" : "h", false});
  EXPECT_EQ(ModeOf(outside_ / "ro.txt"), 0444u);
  fs::remove_all(tree);
}

// Fails every first removal, as a read-only file does; never pauses.
class FirstTryFails : public RemoveOps {
 public:
  bool remove(const RemoveEntry& e, std::error_code& ec) override {
    if (tried_.insert(e.name).second) {
      ec = std::make_error_code(std::errc::permission_denied);
      return false;
    }
    return RemoveOps::remove(e, ec);
  }
  void pause(int) override {}

 private:
  std::set<std::string> tried_;
};

// A read-only file outside bind-mounted over a file of the tree: the removal stops there
// and the outside file keeps its mode, however often it is tried.
TEST_F(RemovalLimits, ReadOnlyClearingOfABindMountedFile) {
  const fs::path tree = Local("C:\\Windows\\Temp\\bound");
  const int code = InChild([&] {
    Write("C:\\Windows\\Temp\\bound\\sub\\file.txt", "mine");
    if (!OwnMounts() ||
        ::mount((outside_ / "ro.txt").c_str(), (tree / "sub" / "file.txt").c_str(), nullptr, MS_BIND, nullptr) != 0)
      return kSkipped;
    int changed = 0, refused = 0;
    for (int i = 0; i < 300; ++i) {
      try {
        rmtree("C:\\Windows\\Temp\\bound", std::make_shared<FirstTryFails>());
      } catch (const WindowsError& e) {
        refused += std::string(e.what()).find("cannot remove C:\\Windows\\Temp\\bound\\sub\\file.txt") !=
                   std::string::npos;
      }
      if (ModeOf(outside_ / "ro.txt") != 0444) {
        ++changed;
        ::chmod((outside_ / "ro.txt").c_str(), 0444);
      }
    }
    std::fprintf(stderr, "outside mode changes: %d, refusals: %d of 300\n", changed, refused);
    CHILD_CHECK(changed == 0);
    CHILD_CHECK(refused == 300);
    return 0;
  });
  if (code == kSkipped) GTEST_SKIP() << "no mount can be made here: the bind-mounted file is not tested";
  EXPECT_EQ(code, 0);
  fs::remove_all(tree);
}

}  // namespace
}  // namespace zyn::test
