#include "platform/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "platform/Text.h"
#include "platform/WinError.h"

namespace fs = std::filesystem;

namespace zyn::platform {

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

namespace {

constexpr int kMaxLinks = 40;  // the system's own limit

// The Windows code nearest to a system error.
int CodeOf(int err) {
  switch (err) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case ENOTEMPTY:
    case EEXIST: return kErrorDirNotEmpty;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    default: return kErrorAccessDenied;
  }
}

// The mount a folder lies on: its mount id where the kernel gives one (a bind mount shares
// the device of what it shows), else its device.
struct Mount {
  bool hasId = false;
  std::uint64_t id = 0;
  dev_t dev = 0;
  bool operator==(const Mount& o) const { return hasId && o.hasId ? id == o.id : dev == o.dev; }
};

Mount MountOf(int fd) {
  Mount m;
  struct statx sx {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) {
    m.hasId = true;
    m.id = sx.stx_mnt_id;
  }
  struct stat st {};
  if (::fstat(fd, &st) == 0) m.dev = st.st_dev;
  return m;
}

FileIdentity IdentityOf(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return {};
  return {st.st_dev, st.st_ino};
}

int OpenFolderAt(int dir, const std::string& name) {
  return ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// Calls f with the name of every entry of an open folder but "." and ".."; false when the
// folder cannot be listed (errno set). f returns false to stop.
bool ForEachEntry(int dir, const std::function<bool(const struct dirent&)>& f) {
  UniqueFd listing(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = listing.get() < 0 ? nullptr : ::fdopendir(listing.get());
  if (!d) return false;
  listing.release();  // the listing owns it now
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  for (errno = 0; struct dirent* e = ::readdir(d); errno = 0) {
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    if (!f(*e)) return true;
  }
  return errno == 0;
}

// The entry of an open folder whose name matches without regard to case (the exact name
// first); none when there is none.
std::optional<std::string> FindNoCaseAt(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return name;
  std::optional<std::string> found;
  ForEachEntry(dir, [&](const struct dirent& e) {
    if (!EqualsNoCase(e.d_name, name)) return true;
    found = e.d_name;
    return false;
  });
  return found;
}

std::optional<std::string> ReadLinkAt(int dir, const std::string& name) {
  std::string target(4096, '\0');
  const ssize_t n = ::readlinkat(dir, name.c_str(), target.data(), target.size());
  if (n < 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

void PushParts(std::vector<std::string>& todo, const fs::path& p) {
  std::vector<std::string> parts;
  for (const auto& part : p.relative_path()) parts.push_back(part.string());
  todo.insert(todo.end(), parts.rbegin(), parts.rend());
}

// Where an absolute link target lies below top, as a relative path ("." for top itself).
std::optional<fs::path> BelowTop(const fs::path& top, const fs::path& target) {
  std::error_code ec;
  const fs::path t = target.lexically_normal();
  for (const fs::path& root : {fs::absolute(top, ec).lexically_normal(), fs::canonical(top, ec)}) {
    if (root.empty()) continue;
    const fs::path rel = t.lexically_relative(root);
    if (!rel.empty() && *rel.begin() != "..") return rel;
  }
  return std::nullopt;
}

}  // namespace

namespace {

// Walks drive and parts below top as OpenBeneath describes it. The last part is followed
// too when followLast is set (and may be missing or a file then); the result is the folder
// that holds the final part and that part's name there. Only the current folder stays open
// (and top): the way back up through ".." must arrive at the folder that was left, so that
// no depth runs out of descriptors.
OpenedEntry Walk(const fs::path& top, const std::string& drive, const std::vector<std::string>& parts,
                 bool createFolders, bool followLast) {
  const auto leaves = [] { return WinError(kErrorAccessDenied, "path leaves the host's drives"); };
  UniqueFd topFd(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (topFd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) throw WinError(kErrorPathNotFound, "the host's drives");
    throw WinError(CodeOf(errno), std::string("the host's drives: ") + std::strerror(errno));
  }
  // A drive may be a file system of its own: mounts count from the drive's folder down.
  Mount home;
  std::vector<FileIdentity> way;  // the folders below top on the way, the current one last
  UniqueFd cur;                   // the folder way.back()
  const auto current = [&] { return way.empty() ? topFd.get() : cur.get(); };
  auto result = [&](std::string name) {
    OpenedEntry out;
    out.name = std::move(name);
    out.folder = way.empty() ? std::move(topFd) : std::move(cur);
    return out;
  };

  std::vector<std::string> todo(parts.rbegin(), parts.rend());
  todo.push_back(drive);
  int links = 0;
  while (!todo.empty()) {
    const std::string part = std::move(todo.back());
    todo.pop_back();
    const bool final = todo.empty();
    if (part.empty() || part == ".") {
      if (final) return result(".");
      continue;
    }
    if (part == "..") {
      if (way.empty()) throw leaves();
      way.pop_back();
      if (way.empty()) {
        cur.reset();
      } else {
        UniqueFd up(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (up.get() < 0 || IdentityOf(up.get()) != way.back())
          throw WinError(kErrorAccessDenied, "a folder on the way was moved: " + part);
        cur = std::move(up);
      }
      if (final) return result(".");
      continue;
    }
    if (part.find('/') != std::string::npos) throw WinError(kErrorInvalidName, part);
    std::optional<std::string> name = FindNoCaseAt(current(), part);
    if (final && (!followLast || !name)) return result(name.value_or(part));
    if (!name) {
      if (!createFolders || way.empty()) throw WinError(kErrorPathNotFound, part);
      if (::mkdirat(current(), part.c_str(), 0755) != 0 && errno != EEXIST)
        throw WinError(CodeOf(errno), "cannot create " + part + ": " + std::strerror(errno));
      name = part;
    }
    struct stat st {};
    if (::fstatat(current(), name->c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) throw WinError(kErrorPathNotFound, part);
    if (S_ISLNK(st.st_mode)) {
      std::optional<std::string> target = ReadLinkAt(current(), *name);
      if (!target || ++links > kMaxLinks) throw leaves();
      fs::path t = *target;
      if (t.is_absolute()) {
        std::optional<fs::path> rel = BelowTop(top, t);
        if (!rel) throw leaves();
        way.clear();
        cur.reset();
        t = *rel;
      }
      PushParts(todo, t);
      if (todo.empty()) return result(".");
      continue;
    }
    if (final) return result(*name);
    if (!S_ISDIR(st.st_mode)) throw WinError(kErrorPathNotFound, part);
    UniqueFd next(OpenFolderAt(current(), *name));
    if (next.get() < 0) {
      // Swapped for a link or a file since it was looked at: look again.
      if ((errno == ELOOP || errno == ENOTDIR) && ++links <= kMaxLinks) {
        todo.push_back(part);
        continue;
      }
      throw WinError(CodeOf(errno), part + ": " + std::strerror(errno));
    }
    const Mount here = MountOf(next.get());
    if (way.empty())
      home = here;  // a drive's folder
    else if (!(here == home))
      throw WinError(kErrorAccessDenied, "path crosses a mount point: " + part);
    way.push_back(IdentityOf(next.get()));
    cur = std::move(next);
  }
  return result(".");  // not reached: the drive is always a part
}

}  // namespace

OpenedEntry OpenBeneath(const fs::path& top, const std::string& drive, const std::vector<std::string>& parts,
                        bool createFolders) {
  OpenedEntry out = Walk(top, drive, parts, createFolders, false);
  // A link in the place itself is changed, never followed; but one that leaves the drives
  // is refused as every path through it is.
  struct stat st {};
  if (::fstatat(out.folder.get(), out.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    Walk(top, drive, parts, false, true);
  return out;
}

UniqueFd OpenFolderBeneath(const fs::path& top, const std::string& drive, const std::vector<std::string>& parts,
                           bool createFolders) {
  OpenedEntry at = Walk(top, drive, parts, createFolders, true);
  if (at.name == ".") return std::move(at.folder);
  if (createFolders && ::mkdirat(at.folder.get(), at.name.c_str(), 0755) != 0 && errno != EEXIST)
    throw WinError(CodeOf(errno), "cannot create " + at.name + ": " + std::strerror(errno));
  UniqueFd folder(OpenFolderAt(at.folder.get(), at.name));
  if (folder.get() < 0)
    throw WinError(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : CodeOf(errno),
                   at.name + ": " + std::strerror(errno));
  // A drive may be a file system of its own; below it, no other mount is entered.
  if (!parts.empty() && !(MountOf(folder.get()) == MountOf(at.folder.get())))
    throw WinError(kErrorAccessDenied, "path crosses a mount point: " + at.name);
  return folder;
}

OpenedEntry OpenByName(const fs::path& path) {
  std::string text = path.string();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::error_code ec;
  const fs::path abs = fs::absolute(text, ec);
  OpenedEntry out;
  out.name = abs.filename().string();
  out.folder.reset(::open(abs.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (out.folder.get() < 0)
    throw WinError(errno == ENOENT || errno == ENOTDIR ? kErrorPathNotFound : CodeOf(errno), text);
  return out;
}

std::optional<FileIdentity> IdentityAt(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::vector<FileIdentity> FolderAncestry(int folder) {
  std::vector<FileIdentity> out;
  UniqueFd cur(::dup(folder));
  struct stat st {};
  while (cur.get() >= 0 && ::fstat(cur.get(), &st) == 0) {
    const FileIdentity id{st.st_dev, st.st_ino};
    if (!out.empty() && out.back() == id) break;  // the root is its own parent
    out.push_back(id);
    cur.reset(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  return out;
}

namespace {

// A file created exclusively beside the entry, under a name of its own.
struct Fresh {
  UniqueFd fd;
  std::string name;
};

Fresh CreateBeside(const OpenedEntry& entry) {
  static std::atomic<unsigned> counter{0};
  Fresh f;
  for (int attempt = 0; attempt < 100 && f.fd.get() < 0; ++attempt) {
    f.name = ".zyn-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".new";
    f.fd.reset(::openat(entry.folder.get(), f.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (f.fd.get() < 0 && errno != EEXIST) break;
  }
  if (f.fd.get() < 0) throw WinError(CodeOf(errno), "cannot write " + entry.name + ": " + std::strerror(errno));
  return f;
}

WinError Abandon(const OpenedEntry& entry, const Fresh& f, int err) {
  ::unlinkat(entry.folder.get(), f.name.c_str(), 0);
  return WinError(CodeOf(err), "cannot write " + entry.name + ": " + std::strerror(err));
}

void RenameOver(const OpenedEntry& entry, const Fresh& f) {
  if (::renameat(entry.folder.get(), f.name.c_str(), entry.folder.get(), entry.name.c_str()) != 0)
    throw Abandon(entry, f, errno);
}

}  // namespace

void ReplaceFile(const OpenedEntry& entry, std::string_view bytes) {
  Fresh f = CreateBeside(entry);
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(f.fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw Abandon(entry, f, errno);
    done += static_cast<std::size_t>(n);
  }
  if (::close(f.fd.release()) != 0) throw Abandon(entry, f, errno);
  RenameOver(entry, f);
}

UniqueFd CreateExclusive(const OpenedEntry& entry) {
  UniqueFd fd(::openat(entry.folder.get(), entry.name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                       0644));
  if (fd.get() < 0 && errno != EEXIST)
    throw WinError(CodeOf(errno), "cannot write " + entry.name + ": " + std::strerror(errno));
  return fd;
}

// ---- tree removal ----

bool RemoveOps::remove(const RemoveEntry& e, std::error_code& ec) {
  if (::unlinkat(e.dirFd, e.name.c_str(), e.folder ? AT_REMOVEDIR : 0) == 0) return true;
  if (errno != ENOENT) ec.assign(errno, std::generic_category());
  return false;
}

#ifndef SYS_fchmodat2
#define SYS_fchmodat2 452  // the same number on every architecture with the common table
#endif

bool ChangeModeOf(int fd, mode_t mode) {
  if (::syscall(SYS_fchmodat2, fd, "", mode, AT_EMPTY_PATH) == 0) return true;
  if (errno != ENOSYS && errno != EINVAL) return false;
  // Older kernels: the descriptor's own entry in /proc leads to the same file.
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::chmod(self.c_str(), mode) == 0;
}

void RemoveOps::clearReadOnly(const RemoveEntry& e) {
  // Looked at and changed through one descriptor of the entry itself, so that whatever
  // takes the name meanwhile is not what changes: never a link, a file with another name,
  // anything but a file or folder, or what another mount shows here.
  UniqueFd entry(::openat(e.dirFd, e.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
  struct stat st {};
  if (entry.get() >= 0 && ::fstat(entry.get(), &st) == 0 &&
      (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && st.st_nlink == 1)) &&
      (!e.id || *e.id == FileIdentity{st.st_dev, st.st_ino}) && MountOf(entry.get()) == MountOf(e.dirFd))
    ChangeModeOf(entry.get(), (st.st_mode & 07777) | S_IWUSR);
  // Read-only folders also keep their entries: clear the folder too.
  if (::fstat(e.dirFd, &st) == 0 && ::fchmod(e.dirFd, (st.st_mode & 07777) | S_IWUSR) != 0) {
  }
}

void RemoveOps::pause(int seconds) { std::this_thread::sleep_for(std::chrono::seconds(seconds)); }

std::string RemoveOps::refusal(int) { return {}; }

namespace {

// Removes one entry, once more after a pause and the read-only clearing when that fails.
// An entry whose identity is known goes only while its name still names it.
void RemoveOne(RemoveOps& ops, const RemoveEntry& e, const std::function<std::string()>& where) {
  auto check = [&] {
    if (e.id && IdentityAt(e.dirFd, e.name) != *e.id)
      throw WinError(kErrorAccessDenied, "cannot remove " + where() + ": the folder was moved during the removal");
  };
  std::error_code ec;
  check();
  if (ops.remove(e, ec) || !ec) return;  // removed, or already gone
  check();  // something else took the name: no second try
  ops.pause(1);
  ops.clearReadOnly(e);
  ec.clear();
  check();
  if (!ops.remove(e, ec) && ec) throw WinError(CodeOf(ec.value()), "cannot remove " + where() + ": " + ec.message());
}

// A folder being emptied: its name in the folder above, its identity, and its entries
// (name, listed as a folder) of which those before `next` are done.
struct Folder {
  std::string name;
  FileIdentity id;
  std::vector<std::pair<std::string, bool>> entries;
  std::size_t next = 0;
};

}  // namespace

OpenedFolder OpenForRemoval(RemoveOps& ops, int base, const std::string& name) {
  OpenedFolder out;
  out.fd.reset(OpenFolderAt(base, name));
  if (out.fd.get() < 0 && (errno == EACCES || errno == EPERM)) {
    ops.pause(1);
    ops.clearReadOnly({base, name, true});
    out.fd.reset(OpenFolderAt(base, name));
  }
  if (out.fd.get() < 0) {
    out.err = errno;
  } else {
    out.id = IdentityOf(out.fd.get());
  }
  return out;
}

void RemoveTree(RemoveOps& ops, int base, const std::string& topName, const std::string& shown, char sep) {
  RemoveTree(ops, base, topName, OpenForRemoval(ops, base, topName), shown, sep);
}

// Only the deepest folder stays open, so no depth runs out of descriptors; the way back up
// goes through ".." and must arrive at the folder that was left. The path of an entry is
// made only for a failure's text.
void RemoveTree(RemoveOps& ops, int base, const std::string& topName, OpenedFolder top, const std::string& shown,
                char sep) {
  if (top.fd.get() < 0) {
    if (top.err == ENOENT) return;  // gone
    if (top.err != ENOTDIR && top.err != ELOOP)
      throw WinError(CodeOf(top.err), "cannot list " + shown + ": " + std::strerror(top.err));
    // A file or link goes itself; never a folder, which the caller has not looked at.
    RemoveOne(ops, {base, topName, false}, [&] { return shown; });
    return;
  }
  std::vector<Folder> stack;
  UniqueFd current;  // the folder stack.back()
  auto where = [&](const std::string& name) {
    std::string p = shown;
    for (std::size_t i = 1; i < stack.size(); ++i) (p += sep) += stack[i].name;
    if (!name.empty() && !stack.empty()) (p += sep) += name;
    return p;
  };
  auto fail = [&](const std::string& name, int err) {
    return WinError(CodeOf(err), "cannot list " + where(name) + ": " + std::strerror(err));
  };
  // Lists an opened folder and makes it the current one.
  auto list = [&](const std::string& name, UniqueFd folder, const FileIdentity& id) {
    Folder f{name, id, {}, 0};
    const bool listed = ForEachEntry(folder.get(), [&](const struct dirent& d) {
      bool isFolder = d.d_type == DT_DIR;
      struct stat es {};
      if (d.d_type == DT_UNKNOWN && ::fstatat(folder.get(), d.d_name, &es, AT_SYMLINK_NOFOLLOW) == 0)
        isFolder = S_ISDIR(es.st_mode);
      f.entries.emplace_back(d.d_name, isFolder);
      return true;
    });
    if (!listed) throw fail(name, errno);
    stack.push_back(std::move(f));
    current = std::move(folder);
  };
  // What another file system shows here is not part of the tree.
  const Mount home = MountOf(base);
  if (!(MountOf(top.fd.get()) == home)) throw WinError(kErrorAccessDenied, "cannot remove " + shown + ": a mount point");
  // Opens and lists a folder of the current one; false when the entry is no folder (any more).
  auto enter = [&](const std::string& name) {
    OpenedFolder sub = OpenForRemoval(ops, current.get(), name);
    if (sub.fd.get() < 0) {
      if (sub.err == ENOTDIR || sub.err == ELOOP || sub.err == ENOENT) return false;
      throw fail(name, sub.err);
    }
    if (!(MountOf(sub.fd.get()) == home))
      throw WinError(kErrorAccessDenied, "cannot remove " + where(name) + ": a mount point");
    if (const std::string why = ops.refusal(sub.fd.get()); !why.empty())
      throw WinError(kErrorAccessDenied, "cannot remove " + where(name) + ": " + why);
    list(name, std::move(sub.fd), sub.id);
    return true;
  };
  list(topName, std::move(top.fd), top.id);
  while (!stack.empty()) {
    Folder& f = stack.back();
    if (f.next < f.entries.size()) {
      // Named copies rather than structured bindings: clang 14 cannot capture those.
      const std::string name = f.entries[f.next].first;
      const bool isFolder = f.entries[f.next++].second;
      if (isFolder && enter(name)) continue;
      RemoveOne(ops, {current.get(), name, false}, [&] { return where(name); });
      continue;
    }
    // Empty now: back up and remove it from the folder above, while its name there still
    // names it (the top entry's above all: the caller looked at that folder).
    const std::string name = f.name;
    const FileIdentity id = f.id;
    if (stack.size() == 1) {
      current.reset();
      RemoveOne(ops, {base, name, true, id}, [&] { return shown; });
      stack.pop_back();
      continue;
    }
    UniqueFd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (up.get() < 0 || IdentityOf(up.get()) != stack[stack.size() - 2].id)
      throw WinError(kErrorAccessDenied, "cannot remove " + where({}) + ": the folder was moved during the removal");
    current = std::move(up);
    RemoveOne(ops, {current.get(), name, true, id}, [&] { return where({}); });
    stack.pop_back();
  }
}

}  // namespace zyn::platform
