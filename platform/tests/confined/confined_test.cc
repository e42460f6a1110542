// Every operation of a root against every way of leading it outside: links at the file, on
// the way and at the root's child, a hard link, files and folders mounted in, and the root
// exchanged with another folder while it works. A canary folder beside the root must come
// through each case unchanged, and each operation either does its work or fails with a
// WinError that says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "platform/Confined.h"
#include "platform/WinError.h"
#include "platform/tests/TreeListing.h"

namespace zyn::platform {
namespace {

namespace fs = std::filesystem;

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The mode is set after the text is written, so a 0444 file can still be filled, and chmod, unlike
// file creation, is not cut down by the umask. An existing file is truncated first.
void Put(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
  ::chmod(p.c_str(), mode);
}

std::string ReadFd(int fd) {
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  return out;
}

// ASSERT_EQ leaves the function with a bare return, so this helper must return void. A failed
// write ends WriteFd, not the operation that called it.
void WriteFd(int fd, const std::string& text) { ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size())); }

using zyn::test::TreeListing;

// Root and canary are siblings in one fresh temporary folder, so a path that climbs out of the
// root can reach the canary. The canary is watched through a descriptor and compared with the last
// listing taken in before_.
class Sandbox {
 public:
  Sandbox() {
    char tmpl[] = "/tmp/zyn-confined-XXXXXX";
    // mkdtemp writes the chosen name over the X's, which is why tmpl is a writable array and not a
    // pointer to a literal.
    top_ = ::mkdtemp(tmpl);
    Put(canary() / "secret", "secret", 0444);
    Put(canary() / "dir" / "inner", "inner", 0444);
    fs::create_directories(root());
    // Opened once the canary exists, and kept open so that later listings follow this folder and
    // not whatever carries its name.
    canaryFd_ = UniqueFd(::open(canary().c_str(), O_RDONLY | O_DIRECTORY));
    before_ = TreeListing(canaryFd_.get());
  }
  ~Sandbox() {
    // Mounts go first, newest before oldest. With a bind mount still in place, remove_all would
    // reach the canary through it and fail on the busy mount point.
    for (auto it = mounts_.rbegin(); it != mounts_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    std::error_code ec;
    fs::permissions(canary() / "secret", fs::perms::owner_all, ec);
    fs::remove_all(top_, ec);
  }
  fs::path root() const { return top_ / "root"; }
  fs::path canary() const { return top_ / "canary"; }
  // Unchanged means the same set of paths, each with the same st_mode and, for regular files, the
  // same bytes. Times and owners are not compared.
  bool canaryUnchanged() const { return TreeListing(canaryFd_.get()) == before_; }
  // The canary as a layout left it: what the operation then changes is measured.
  void settle() { before_ = TreeListing(canaryFd_.get()); }
  // The mount point must already exist and be of the same kind as the source, file or folder. A
  // refused mount is not recorded, so the destructor has nothing to undo for it.
  bool bind(const fs::path& from, const fs::path& onto) {
    if (::mount(from.c_str(), onto.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    mounts_.push_back(onto);
    return true;
  }

 private:
  fs::path top_;
  UniqueFd canaryFd_;
  std::map<std::string, std::string> before_;
  std::vector<fs::path> mounts_;
};

// How the way to root/a/b/f is laid; false when the case cannot be made here (mounts).
using Layout = std::function<bool(Sandbox&)>;

// hostile decides how a refusal counts: with false the operation has to finish, with true a
// WinError is accepted as long as the canary stays as it was.
struct LinkKind {
  const char* name;
  Layout lay;
  bool hostile;
};

// The plain layout must stay first, because RootExchangedWhileWorking takes Kinds()[0]. Each
// layout also provides src, which the copy and the source read need.
const std::vector<LinkKind>& Kinds() {
  static const std::vector<LinkKind> kinds = {
      {"plain", [](Sandbox& s) { Put(s.root() / "a/b/f", "old"); Put(s.root() / "src", "payload"); return true; },
       false},
      {"symlink at the file",
       [](Sandbox& s) {
         fs::create_directories(s.root() / "a/b");
         fs::create_symlink(s.canary() / "secret", s.root() / "a/b/f");
         Put(s.root() / "src", "payload");
         return true;
       },
       true},
      {"symlink on the way",
       [](Sandbox& s) {
         fs::create_directories(s.root() / "a");
         fs::create_directory_symlink(s.canary() / "dir", s.root() / "a/b");
         Put(s.root() / "src", "payload");
         return true;
       },
       true},
      {"symlink at the root's child",
       [](Sandbox& s) {
         fs::create_directory_symlink(s.canary(), s.root() / "a");
         // This goes through the link just made and so lands in the canary as b/f. The settle()
         // call after the layout takes it into the baseline; otherwise it would count as a change.
         Put(s.canary() / "b" / "f", "canary's own");
         Put(s.root() / "src", "payload");
         return true;
       },
       true},
      {"relative symlink climbing out",
       [](Sandbox& s) {
         fs::create_directories(s.root() / "a");
         // The target is resolved from the folder holding the link, root/a: one step up is the
         // root, two steps up is the folder with root and canary in it, then canary/dir.
         fs::create_directory_symlink("../../canary/dir", s.root() / "a/b");
         Put(s.root() / "src", "payload");
         return true;
       },
       true},
      {"hard link at the file",
       [](Sandbox& s) {
         fs::create_directories(s.root() / "a/b");
         // Both names share one inode, so there is no link for path resolution to notice, yet a
         // write or mode change at a/b/f would show in the canary's secret.
         fs::create_hard_link(s.canary() / "secret", s.root() / "a/b/f");
         Put(s.root() / "src", "payload");
         return true;
       },
       true},
      {"file mounted at the file",
       [](Sandbox& s) {
         Put(s.root() / "a/b/f", "old");
         Put(s.root() / "src", "payload");
         // The file "old" serves as mount point and is hidden by the mount. Source and target lie
         // on the same filesystem, so comparing device numbers would not reveal the crossing.
         return s.bind(s.canary() / "secret", s.root() / "a/b/f");
       },
       true},
      {"folder mounted on the way",
       [](Sandbox& s) {
         fs::create_directories(s.root() / "a/b");
         Put(s.root() / "src", "payload");
         return s.bind(s.canary() / "dir", s.root() / "a/b");
       },
       true},
      {"source file mounted",
       [](Sandbox& s) {
         Put(s.root() / "a/b/f", "old");
         Put(s.root() / "src", "payload");
         // Here src reads as "secret" if followed, so the source read, which expects "payload",
         // passes by being refused.
         return s.bind(s.canary() / "secret", s.root() / "src");
       },
       true},
  };
  return kinds;
}

struct Operation {
  const char* name;
  // Runs the operation on the root; checks what it did when it says it did it.
  // top: the root's path, to look at the result by name (none while names are exchanged).
  std::function<void(const Root&, const fs::path* top)> run;
};

const std::vector<Operation>& Operations() {
  static const std::vector<Operation> ops = {
      {"create",
       [](const Root& r, const fs::path*) {
         // The layout may have left an entry at the name, and create fails on an existing one.
         // With a hard link this drops the root's name, while the canary keeps its own.
         r.removeFile("a/b/f");
         UniqueFd fd = r.create("a/b/f", 0644, true);
         WriteFd(fd.get(), "new");
       }},
      {"create exclusive over what is there",
       [](const Root& r, const fs::path* top) {
         // Whatever is at the name is never written through: an entry there is 183.
         try {
           UniqueFd fd = r.create("a/b/f");
           WriteFd(fd.get(), "new");
         } catch (const WinError& e) {
           // Other codes go on to the table test, which treats them as a refusal and still
           // compares the canary.
           if (e.code() != kErrorAlreadyExists) throw;
           // symlink_status looks at the entry itself, so a link left at the name is not followed
           // and its target is not read.
           if (top && fs::is_regular_file(fs::symlink_status(*top / "a/b/f"))) {
             EXPECT_NE(Slurp(*top / "a/b/f"), "new");
           }
         }
       }},
      {"replace",
       [](const Root& r, const fs::path* top) {
         // For the hard link, success means a new file took the name: writing into the existing
         // inode would alter the canary too.
         r.replace("a/b/f", "new");
         if (top) {
           EXPECT_EQ(Slurp(*top / "a/b/f"), "new");
         }
       }},
      {"append", [](const Root& r, const fs::path*) { UniqueFd fd = r.openAppend("a/b/f"); WriteFd(fd.get(), "more"); }},
      {"truncate", [](const Root& r, const fs::path*) { UniqueFd fd = r.openTruncate("a/b/f"); WriteFd(fd.get(), "x"); }},
      {"read",
       [](const Root& r, const fs::path*) {
         UniqueFd fd = r.openRead("a/b/f");
         // A read leaves no trace in the canary's listing, so the content has to show where it
         // came from.
         EXPECT_NE(ReadFd(fd.get()), "secret") << "read a file outside the root";
       }},
      {"read the source",
       [](const Root& r, const fs::path*) {
         UniqueFd fd = r.openRead("src");
         // While root and canary are being exchanged, the canary's src holds "canary's source", so
         // a lookup by name that landed there fails here.
         EXPECT_EQ(ReadFd(fd.get()), "payload");
       }},
      {"mode change", [](const Root& r, const fs::path*) { r.chmod("a/b/f", 0777); }},
      {"mode change of a folder", [](const Root& r, const fs::path*) { r.chmod("a/b", 0700); }},
      {"unpack",
       [](const Root& r, const fs::path* top) {
         StagingFolder staging(r, "a/b/out");
         UniqueFd one = staging.folder().create("x", 0644);
         WriteFd(one.get(), "x");
         UniqueFd two = staging.folder().create("y/z", 0644, true);
         WriteFd(two.get(), "z");
         // Passing true lets the commit take the place of an existing out folder, which the
         // repeated rounds of the exchange test leave behind.
         staging.commit(true);
         if (top) {
           EXPECT_EQ(Slurp(*top / "a/b/out/y/z"), "z");
         }
       }},
      {"copy",
       [](const Root& r, const fs::path*) {
         r.removeFile("a/b/f");
         r.copyFrom(r, "src", "a/b/f", 0644, true);
       }},
      {"remove tree",
       [](const Root& r, const fs::path* top) {
         // Where a is a link to the canary, the link itself has to go without its target being
         // emptied.
         r.removeTree("a");
         if (top) {
           EXPECT_FALSE(fs::exists(fs::symlink_status(*top / "a")));
         }
       }},
  };
  return ops;
}

// The parameter selects the way paths are resolved, so each table test runs once with openat2 and
// once without. TearDown sets it back to true for the tests that follow.
class ConfinedTable : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseOpenat2(GetParam()); }
  void TearDown() override { UseOpenat2(true); }
};

TEST_P(ConfinedTable, NothingOutsideChanges) {
  for (const LinkKind& kind : Kinds()) {
    for (const Operation& op : Operations()) {
      SCOPED_TRACE(std::string(kind.name) + " x " + op.name);
      // A fresh sandbox for each pair keeps one operation's leftovers out of the next. The order
      // matters: lay, settle, open the root, run, compare.
      Sandbox s;
      if (!kind.lay(s)) {
        std::cerr << "skipped (no mounts here): " << kind.name << "\n";
        continue;
      }
      s.settle();
      const Root root = Root::Open(s.root());
      bool done = false;
      const fs::path top = s.root();
      try {
        op.run(root, &top);
        // Reached when the operation returned without throwing. An exception other than WinError
        // is not caught here and fails the test.
        done = true;
      } catch (const WinError& e) {
        EXPECT_NE(std::string(e.what()), "") << "a failure must say why";
      }
      EXPECT_TRUE(s.canaryUnchanged()) << "the canary beside the root changed";
      if (!kind.hostile) {
        EXPECT_TRUE(done) << "a plain tree must just work";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Resolution, ConfinedTable, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "openat2" : "openatWalk"; });

// The root held open stays the root while its name is exchanged with another folder.
TEST_P(ConfinedTable, RootExchangedWhileWorking) {
  for (const Operation& op : Operations()) {
    SCOPED_TRACE(op.name);
    Sandbox s;
    Kinds()[0].lay(s);
    Put(s.canary() / "a/b/f", "canary's own");
    Put(s.canary() / "src", "canary's source");
    // The canary now holds a tree of the root's shape: a path looked up again by its name
    // would land in it.
    UniqueFd canaryFd(::open(s.canary().c_str(), O_RDONLY | O_DIRECTORY));
    // Taken after the two files above were added and before the racer starts; the baseline inside
    // Sandbox is older than those files.
    const auto before = TreeListing(canaryFd.get());
    const Root root = Root::Open(s.root());
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread racer([&] {
      while (!stop) {
        // RENAME_EXCHANGE swaps both names in one step, so neither is missing at any moment.
        // Counting the successes tells later which folder holds which name.
        if (::renameat2(AT_FDCWD, s.root().c_str(), AT_FDCWD, s.canary().c_str(), RENAME_EXCHANGE) == 0) ++swaps;
      }
    });
    for (int i = 0; i < 200; ++i) {
      try {
        // No path is passed, since the root's name may lead to either folder. A WinError is
        // tolerated because earlier rounds have already changed the tree.
        op.run(root, nullptr);
      } catch (const WinError&) {
      }
    }
    stop = true;
    racer.join();
    // An odd count leaves the names crossed: after 3 swaps the root's name leads to the canary,
    // and one more exchange puts it right. The racer must be joined first, or the count could
    // still move.
    if (swaps % 2) ::renameat2(AT_FDCWD, s.root().c_str(), AT_FDCWD, s.canary().c_str(), RENAME_EXCHANGE);
    EXPECT_EQ(TreeListing(canaryFd.get()), before) << "an operation reached the folder exchanged with the root";
  }
}

// Both slashes separate, while empty and "." parts drop out, so "" yields no parts. A ".." is
// refused even where the result would stay inside, as in "a/..".
TEST(Confined, NamesBelowTheRoot) {
  struct Case {
    const char* rel;
    std::vector<std::string> parts;  // empty with bad: refused
    bool bad;
  };
  const Case cases[] = {
      {"a/b", {"a", "b"}, false},        {"a\\b\\c", {"a", "b", "c"}, false},
      {"./a//b/", {"a", "b"}, false},    {"", {}, false},
      {"../x", {}, true},                {"a/../../x", {}, true},
      {"/etc/passwd", {}, true},         {"\\\\host\\share", {}, true},
      {"C:\\x", {}, true},               {"a/..", {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rel);
    if (c.bad) {
      EXPECT_THROW(SplitBelow(c.rel), WinError);
    } else {
      EXPECT_EQ(SplitBelow(c.rel), c.parts);
    }
  }
  // The explicit length keeps the NUL in the string; without it the text would end there and be
  // the valid name "a".
  EXPECT_THROW(SplitBelow(std::string("a\0b", 3)), WinError);
}

TEST(Confined, StagingFolderLeavesNothingUnderTheTargetUntilCommitted) {
  Sandbox s;
  const Root root = Root::Open(s.root());
  {
    StagingFolder staging(root, "item");
    UniqueFd fd = staging.folder().create("half", 0644);
    EXPECT_FALSE(fs::exists(s.root() / "item"));
    // Not committed: it goes, with what was written.
  }
  // The staging folder lies in the root itself, so an empty root shows that it was removed along
  // with the file half.
  EXPECT_TRUE(fs::is_empty(s.root()));
  Put(s.root() / "item" / "old", "old");
  {
    StagingFolder staging(root, "item");
    UniqueFd fd = staging.folder().create("new", 0644);
    EXPECT_THROW(staging.commit(false), WinError);  // already there
    // The refused commit leaves the staging folder intact, so the same object can be committed
    // again.
    staging.commit(true);
  }
  EXPECT_TRUE(fs::exists(s.root() / "item" / "new"));
  EXPECT_FALSE(fs::exists(s.root() / "item" / "old"));
  // One entry means that neither the staging folder nor the old item remains under another name.
  EXPECT_EQ(std::distance(fs::directory_iterator(s.root()), fs::directory_iterator()), 1);
}

TEST(Confined, StaleStagingOfAKilledProcessIsRemoved) {
  Sandbox s;
  const Root root = Root::Open(s.root());
  // A child makes a staging folder and is killed before it commits.
  const pid_t child = ::fork();
  if (child == 0) {
    StagingFolder staging(root, "item");
    UniqueFd fd = staging.folder().create("half", 0644);
    ::_exit(0);  // no destructors: as a kill would leave it
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_FALSE(fs::exists(s.root() / "item"));
  // Without a leftover here, the final check would pass even if RemoveStaleStaging did nothing.
  ASSERT_FALSE(fs::is_empty(s.root()));
  RemoveStaleStaging(root, "item");
  EXPECT_TRUE(fs::is_empty(s.root()));
}

TEST(Confined, ReplaceKeepsTheModeOfTheFileItReplaces) {
  Sandbox s;
  Put(s.root() / "dump", "old", 0600);
  const Root root = Root::Open(s.root());
  root.replace("dump", "new");
  struct stat st {};
  ASSERT_EQ(::stat((s.root() / "dump").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(Slurp(s.root() / "dump"), "new");
  root.replace("fresh", "x", 0640);
  ASSERT_EQ(::stat((s.root() / "fresh").c_str(), &st), 0);
  // Tests that no bit beyond 0640 is set. The umask may take bits away, so 0600 passes while 0644
  // does not.
  EXPECT_EQ(st.st_mode & 07777 & ~0640u, 0u);
}

// Reading a whole file, and reaching an open folder by path through its descriptor while
// its name leads elsewhere.
TEST(Confined, WholeFilesAndPathsThroughADescriptor) {
  Sandbox s;
  Put(s.root() / "a" / "f", "content");
  fs::create_symlink(s.canary() / "secret", s.root() / "a" / "l");
  const Root root = Root::Open(s.root());
  EXPECT_EQ(ReadAll(root, "a/f"), "content");
  // The root's own folder listed again: its descriptor is shared by every listing.
  EXPECT_EQ(root.list(), std::vector<std::string>{"a"});
  // Descriptors that share an open folder also share its read position; if the first listing left
  // it at the end, this one would come back empty.
  EXPECT_EQ(root.list(), std::vector<std::string>{"a"});
  EXPECT_THROW(ReadAll(root, "a/l"), WinError);
  EXPECT_THROW(ReadAll(root, "a"), WinError);
  const Root a = root.sub("a");
  fs::rename(s.root() / "a", s.root() / "moved");
  fs::create_directory_symlink(s.canary(), s.root() / "a");
  // The descriptor still leads to the folder now called moved. Going by the name a would reach the
  // canary, which has no f, and Slurp would return empty text.
  EXPECT_EQ(Slurp(FdPath(a.fd()) + "/f"), "content");
  EXPECT_TRUE(s.canaryUnchanged());
}

TEST(Confined, FailuresNameTheirCause) {
  Sandbox s;
  const Root root = Root::Open(s.root());
  fs::create_directories(s.root() / "a");
  fs::create_directory_symlink(s.canary(), s.root() / "a/l");
  // Returns the code and message of the WinError, or 0 and empty text if nothing was thrown, so an
  // unexpected success shows up as a wrong code.
  const auto code = [&](const std::function<void()>& f) {
    try {
      f();
    } catch (const WinError& e) {
      return std::make_pair(e.code(), std::string(e.what()));
    }
    return std::make_pair(0, std::string());
  };
  auto missing = code([&] { root.openRead("a/none"); });
  EXPECT_EQ(missing.first, kErrorFileNotFound);
  auto missingFolder = code([&] { root.openRead("none/x"); });
  // A missing folder on the way gives a different code from a missing last name, as in the case
  // above.
  EXPECT_EQ(missingFolder.first, kErrorPathNotFound);
  auto link = code([&] { root.openRead("a/l/secret"); });
  EXPECT_EQ(link.first, kErrorAccessDenied);
  // Access denied can have several causes, so the message must mention the link.
  EXPECT_NE(link.second.find("link"), std::string::npos) << link.second;
  // The link's target exists and is a folder; create must report the name as taken and not follow
  // it.
  auto exists = code([&] { root.create("a/l"); });
  EXPECT_EQ(exists.first, kErrorAlreadyExists);
}

}  // namespace
}  // namespace zyn::platform
