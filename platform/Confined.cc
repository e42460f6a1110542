/*
 * Gives access to files below an open folder. SplitBelow cuts a relative name into parts,
 * WalkFolders opens the folders in turn, and OpenStep makes each step without following a link or
 * changing mounts. The last part is then handled relative to the folder descriptor reached, so
 * renaming an outer folder meanwhile does not redirect the work. System errors come out as
 * WinError with a Windows code. StagingFolder builds on Root: construct it, fill its folder, then
 * commit it to the target name, or let the destructor remove it.
 */
#include "platform/Confined.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/WinError.h"

namespace fs = std::filesystem;

namespace zyn::platform {

namespace {

// Errors without a case of their own, such as ELOOP, EXDEV and EMLINK, share the access denied
// code. Only the text from Reason tells them apart.
int CodeOfErrno(int err) {
  switch (err) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EEXIST: return kErrorAlreadyExists;
    case ENOTEMPTY: return kErrorDirNotEmpty;
    case EMFILE:
    case ENFILE: return kErrorTooManyOpenFiles;
    case ENAMETOOLONG:
    case EINVAL: return kErrorInvalidName;
    default: return kErrorAccessDenied;
  }
}

std::string Reason(int err) {
  switch (err) {
    case ELOOP: return "a link is in the way";
    case EXDEV: return "the path crosses a mount point";
    case EMLINK: return "the file has a second name";
    default: return std::strerror(err);
  }
}

// The mount a descriptor lies on (its mount id; the device where the kernel gives none).
std::uint64_t MountId(int fd) {
  struct statx sx {};
  // An empty path with AT_EMPTY_PATH asks about the descriptor itself. The mask has to be tested
  // because a kernel that does not know the mount id still reports success.
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID)) return sx.stx_mnt_id;
  struct stat st {};
  // The top bit marks a device number, so it is not mistaken for a mount id from statx.
  if (::fstat(fd, &st) == 0) return (std::uint64_t{1} << 63) | st.st_dev;
  return 0;
}

// Relaxed ordering is enough because the flag guards no other data; threads racing here at worst
// repeat the probe.
std::atomic<int> haveOpenat2{-1};  // unknown, 0 no, 1 yes

// -1 for a failed open: a link met where a folder was asked for is told as a link (some
// kernels give ENOTDIR for O_DIRECTORY | O_NOFOLLOW on a link).
int LinkOrError(int dir, const std::string& name, int flags) {
  // Saved first, since the fstatat below may overwrite errno, and callers read errno after the -1.
  const int err = errno;
  struct stat st {};
  if (err == ENOTDIR && (flags & O_DIRECTORY) && ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(st.st_mode)) {
    errno = ELOOP;
  } else {
    errno = err;
  }
  return -1;
}

// One part below an open folder: never through a link, never onto another mount.
int OpenStep(int dir, const std::string& name, int flags, mode_t mode, std::uint64_t mount) {
  flags |= O_CLOEXEC | O_NOFOLLOW;
  if (haveOpenat2.load(std::memory_order_relaxed) != 0) {
    struct open_how how {};
    how.flags = static_cast<std::uint64_t>(flags);
    // openat2 refuses a mode when nothing is to be created, where openat would ignore it.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS | RESOLVE_NO_XDEV;
    for (;;) {
      const long fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
      if (fd >= 0) {
        haveOpenat2.store(1, std::memory_order_relaxed);
        return static_cast<int>(fd);
      }
      if (errno == EAGAIN || errno == EINTR) continue;  // a rename raced the lookup
      if (errno != ENOSYS) return LinkOrError(dir, name, flags);
      // The kernel lacks the call. That is remembered, so later steps go straight to openat.
      haveOpenat2.store(0, std::memory_order_relaxed);
      break;
    }
  }
  const int fd = ::openat(dir, name.c_str(), flags, mode);
  if (fd < 0) return LinkOrError(dir, name, flags);
  // openat cannot be told to stay on a mount, so the fallback compares the mounts after opening
  // and gives the same EXDEV as openat2.
  if (MountId(fd) != mount) {
    ::close(fd);
    errno = EXDEV;
    return -1;
  }
  return fd;
}

}  // namespace

// True means unknown and not yes: the next OpenStep probes the kernel again. False forces the
// openat fallback.
void UseOpenat2(bool use) { haveOpenat2.store(use ? -1 : 0, std::memory_order_relaxed); }

void ThrowSystemError(int err, const std::string& what) { throw WinError(CodeOfErrno(err), what + ": " + Reason(err)); }

// Both slashes separate, and empty and "." parts are dropped: "a//b\.\c" gives a, b, c. An empty
// name or "." gives no parts, which stands for the folder itself. ".." is refused even where it
// would stay inside, as in "a/../b".
std::vector<std::string> SplitBelow(std::string_view rel) {
  if (rel.find('\0') != std::string_view::npos) throw WinError(kErrorInvalidName, "a name holds NUL");
  if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) throw WinError(kErrorInvalidName, std::string(rel) + ": not below the folder");
  // Refuses a drive prefix such as "C:x", which has no leading slash for the test above to catch.
  if (rel.size() >= 2 && rel[1] == ':') throw WinError(kErrorInvalidName, std::string(rel) + ": not below the folder");
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= rel.size(); ++i) {
    if (i < rel.size() && rel[i] != '/' && rel[i] != '\\') continue;
    std::string part(rel.substr(start, i - start));
    start = i + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") throw WinError(kErrorInvalidName, std::string(rel) + ": climbs out of the folder");
    parts.push_back(std::move(part));
  }
  return parts;
}

Root::Root(UniqueFd folder) : fd_(std::move(folder)) {}

Root Root::Open(const fs::path& folder, bool create) {
  if (create) {
    std::error_code ec;
    // The error is dropped on purpose of the next step: if the folder is not there, the open below
    // fails and reports why.
    fs::create_directories(folder, ec);
  }
  // Links in this path are followed, unlike those in names below the root. The caller's path
  // decides where the root lies.
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) ThrowSystemError(errno, folder.string());
  return Root(std::move(fd));
}

Root Root::At(const OpenedEntry& entry, bool create) {
  // "." stands for the opened folder itself, so a duplicate of its descriptor is enough.
  if (entry.name == ".") {
    UniqueFd fd(::dup(entry.folder.get()));
    if (fd.get() < 0) ThrowSystemError(errno, entry.name);
    return Root(std::move(fd));
  }
  // EEXIST is accepted because the folder may already be there. If something else holds the name,
  // the open with O_DIRECTORY fails next.
  if (create && ::mkdirat(entry.folder.get(), entry.name.c_str(), 0755) != 0 && errno != EEXIST)
    ThrowSystemError(errno, entry.name);
  UniqueFd fd(OpenStep(entry.folder.get(), entry.name, O_RDONLY | O_DIRECTORY, 0, MountId(entry.folder.get())));
  if (fd.get() < 0) ThrowSystemError(errno, entry.name);
  return Root(std::move(fd));
}

// Device and inode together identify the folder whatever it is called now; commit uses this to
// notice a swapped folder.
FileIdentity Root::identity() const {
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) ThrowSystemError(errno, "folder");
  return {st.st_dev, st.st_ino};
}

namespace {

// Opens the folders of parts[0, n) from root one at a time (two descriptors at most).
UniqueFd WalkFolders(int root, const std::vector<std::string>& parts, std::size_t n, bool create,
                     std::uint64_t mount) {
  // Works on a duplicate, so the root's own descriptor stays open when cur moves on. With n = 0
  // the duplicate is the result.
  UniqueFd cur(::dup(root));
  if (cur.get() < 0) ThrowSystemError(errno, "folder");
  std::string shown;
  for (std::size_t i = 0; i < n; ++i) {
    shown += (i ? "/" : "") + parts[i];
    int fd = OpenStep(cur.get(), parts[i], O_RDONLY | O_DIRECTORY, 0, mount);
    if (fd < 0 && errno == ENOENT && create) {
      // Another process may make the folder between the failed open and this call, so EEXIST is no
      // failure. The second OpenStep still checks what is there.
      if (::mkdirat(cur.get(), parts[i].c_str(), 0755) != 0 && errno != EEXIST) ThrowSystemError(errno, shown);
      fd = OpenStep(cur.get(), parts[i], O_RDONLY | O_DIRECTORY, 0, mount);
    }
    if (fd < 0) {
      int err = errno;
      struct stat st {};
      // A link in a folder's place reads as "not a folder" to O_NOFOLLOW: say what it is.
      if (err == ENOTDIR && ::fstatat(cur.get(), parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        err = ELOOP;
      // A missing folder on the way gets the path code, while a missing last part gets the file
      // code of CodeOfErrno. Root::stat and Existing rely on this code to answer "not there".
      if (err == ENOENT) throw WinError(kErrorPathNotFound, shown + ": " + Reason(err));
      ThrowSystemError(err, shown);
    }
    // Closes the folder above only after the one below is open.
    cur.reset(fd);
  }
  return cur;
}

std::string Joined(const std::vector<std::string>& parts) {
  std::string s;
  for (const auto& p : parts) s += (s.empty() ? "" : "/") + p;
  return s.empty() ? "." : s;
}

// Regular, of one name, on the mount: what may be written in place.
void CheckWritable(int fd, const std::string& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) ThrowSystemError(errno, shown);
  if (!S_ISREG(st.st_mode)) throw WinError(kErrorAccessDenied, shown + ": not a regular file");
  // Writing through one name would change the contents seen under the other names too. A count of
  // 0, a file already deleted, is refused as well.
  if (st.st_nlink != 1) ThrowSystemError(EMLINK, shown);
}

void WriteAll(int fd, std::string_view bytes, const std::string& shown) {
  // write may take only part of the bytes, so the loop goes on from done. A result of 0 is turned
  // into EIO, as the loop would otherwise never end.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ThrowSystemError(n < 0 ? errno : EIO, shown);
    done += static_cast<std::size_t>(n);
  }
}

// The process id separates processes and the counter separates calls: with id 4321 and prefix
// ".zyn-" the names are ".zyn-4321-0", then ".zyn-4321-1". RemoveStaleStaging reads the id back
// out of such names.
std::string UniqueName(const std::string& prefix) {
  static std::atomic<unsigned> counter{0};
  return prefix + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

}  // namespace

UniqueFd Root::open(const std::vector<std::string>& parts, int flags, mode_t mode) const {
  const std::uint64_t mount = MountId(fd_.get());
  if (parts.empty()) {
    UniqueFd fd(OpenStep(fd_.get(), ".", flags, mode, mount));
    if (fd.get() < 0) ThrowSystemError(errno, ".");
    return fd;
  }
  UniqueFd dir = WalkFolders(fd_.get(), parts, parts.size() - 1, false, mount);
  UniqueFd fd(OpenStep(dir.get(), parts.back(), flags, mode, mount));
  if (fd.get() < 0) ThrowSystemError(errno, Joined(parts));
  return fd;
}

Root Root::sub(std::string_view rel, bool create) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  return Root(WalkFolders(fd_.get(), parts, parts.size(), create, MountId(fd_.get())));
}

// Opens the folder that holds the entry but does not look at the entry, which may be missing. The
// name stays valid relative to that open folder.
OpenedEntry Root::entry(std::string_view rel, bool createFolders) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  OpenedEntry out;
  if (parts.empty()) throw WinError(kErrorInvalidName, "the folder itself names no entry");
  out.folder = WalkFolders(fd_.get(), parts, parts.size() - 1, createFolders, MountId(fd_.get()));
  out.name = parts.back();
  return out;
}

std::optional<struct stat> Root::stat(std::string_view rel) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  const std::uint64_t mount = MountId(fd_.get());
  UniqueFd dir;
  try {
    dir = WalkFolders(fd_.get(), parts, parts.empty() ? 0 : parts.size() - 1, false, mount);
  } catch (const WinError& e) {
    // CodeOfErrno gives this code for ENOTDIR too, so "a/b" counts as missing when a is a regular
    // file.
    if (e.code() == kErrorPathNotFound) return std::nullopt;
    throw;
  }
  // O_PATH needs no read permission on the file. Together with the O_NOFOLLOW that OpenStep adds
  // it opens a link itself, so a link as last part yields its own status.
  UniqueFd fd(OpenStep(dir.get(), parts.empty() ? "." : parts.back(), O_PATH, 0, mount));
  struct stat st {};
  if (fd.get() < 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowSystemError(errno, Joined(parts));
  }
  if (::fstat(fd.get(), &st) != 0) ThrowSystemError(errno, Joined(parts));
  return st;
}

std::vector<std::string> Root::list(std::string_view rel) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  UniqueFd dir = WalkFolders(fd_.get(), parts, parts.size(), false, MountId(fd_.get()));
  DIR* d = ::fdopendir(dir.get());
  if (!d) ThrowSystemError(errno, Joined(parts));
  // From here the DIR owns the descriptor and closedir closes it. Releasing it only after
  // fdopendir succeeded avoids both a leak and a double close.
  dir.release();
  std::unique_ptr<DIR, int (*)(DIR*)> guard(d, ::closedir);
  // A descriptor dup'ed from the root shares its position with every earlier listing.
  ::rewinddir(d);
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error, so errno is cleared before each call and
  // tested after the loop.
  for (errno = 0; struct dirent* e = ::readdir(d); errno = 0) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  if (errno != 0) ThrowSystemError(errno, Joined(parts));
  return names;
}

UniqueFd Root::openRead(std::string_view rel) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  // O_NONBLOCK keeps the open from waiting when the name is a pipe with no writer. It is taken off
  // again once the file is known to be regular.
  UniqueFd fd = open(parts, O_RDONLY | O_NONBLOCK | O_NOCTTY);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ThrowSystemError(errno, Joined(parts));
  if (!S_ISREG(st.st_mode)) throw WinError(kErrorAccessDenied, Joined(parts) + ": not a regular file");
  // A second name may be a file from outside linked in.
  if (st.st_nlink != 1) ThrowSystemError(EMLINK, Joined(parts));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  return fd;
}

UniqueFd Root::create(std::string_view rel, mode_t mode, bool createFolders) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  if (parts.empty()) throw WinError(kErrorInvalidName, "the folder itself names no file");
  const std::uint64_t mount = MountId(fd_.get());
  UniqueFd dir = WalkFolders(fd_.get(), parts, parts.size() - 1, createFolders, mount);
  // O_EXCL makes the call fail when the name is taken, so an existing file is never opened or
  // emptied here.
  UniqueFd fd(OpenStep(dir.get(), parts.back(), O_WRONLY | O_CREAT | O_EXCL, mode, mount));
  if (fd.get() < 0) ThrowSystemError(errno, Joined(parts));
  return fd;
}

UniqueFd Root::openAppend(std::string_view rel) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  UniqueFd fd = open(parts, O_WRONLY | O_NONBLOCK | O_NOCTTY);
  CheckWritable(fd.get(), Joined(parts));
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  // The position is set to the end once, at opening; the descriptor is not in O_APPEND mode.
  if (::lseek(fd.get(), 0, SEEK_END) < 0) ThrowSystemError(errno, Joined(parts));
  return fd;
}

UniqueFd Root::openTruncate(std::string_view rel) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  UniqueFd fd = open(parts, O_WRONLY | O_NONBLOCK | O_NOCTTY);
  CheckWritable(fd.get(), Joined(parts));  // before anything changes
  ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
  if (::ftruncate(fd.get(), 0) != 0) ThrowSystemError(errno, Joined(parts));
  return fd;
}

// Writes a new file beside the old one and renames it over the name, so a reader opening the name
// gets the old or the new contents, not a mixture. Other hard links to the old file keep the old
// contents, and a link under the name is replaced itself, not its target.
void Root::replace(std::string_view rel, std::string_view bytes, mode_t mode) const {
  const OpenedEntry e = entry(rel);
  const std::string shown(rel);
  const std::uint64_t mount = MountId(fd_.get());
  struct stat old {};
  bool keep = false;
  {
    UniqueFd cur(OpenStep(e.folder.get(), e.name, O_PATH, 0, mount));
    // Only a regular file passes on its owner and mode. With anything else, or nothing, under the
    // name, the new file gets the mode argument.
    if (cur.get() >= 0 && ::fstat(cur.get(), &old) == 0 && S_ISREG(old.st_mode)) keep = true;
  }
  std::string fresh;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && fd.get() < 0; ++attempt) {
    fresh = UniqueName(".zyn-") + ".new";
    // A new file gets mode through the umask as any creation does; a replaced one its own.
    fd.reset(OpenStep(e.folder.get(), fresh, O_WRONLY | O_CREAT | O_EXCL, keep ? 0600 : mode, mount));
    if (fd.get() < 0 && errno != EEXIST) ThrowSystemError(errno, shown);
  }
  if (fd.get() < 0) ThrowSystemError(EEXIST, shown);
  try {
    WriteAll(fd.get(), bytes, shown);
    if (keep) {
      // The owner is set before the mode because a change of owner can clear the set-user-id and
      // set-group-id bits.
      if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      }  // only where permitted
      if (::fchmod(fd.get(), old.st_mode & 07777) != 0) ThrowSystemError(errno, shown);
    }
    // close can report a late write error, so it is checked before the rename puts the new file in
    // place.
    if (::close(fd.release()) != 0) ThrowSystemError(errno, shown);
    if (::renameat(e.folder.get(), fresh.c_str(), e.folder.get(), e.name.c_str()) != 0) ThrowSystemError(errno, shown);
  } catch (...) {
    ::unlinkat(e.folder.get(), fresh.c_str(), 0);
    throw;
  }
}

void Root::chmod(std::string_view rel, mode_t mode) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  // O_PATH opens the file even when its present mode forbids reading and writing, the very case a
  // mode change may have to mend.
  UniqueFd fd = open(parts, O_PATH);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) ThrowSystemError(errno, Joined(parts));
  if (!S_ISDIR(st.st_mode)) CheckWritable(fd.get(), Joined(parts));
  if (!ChangeModeOf(fd.get(), mode & 07777)) ThrowSystemError(errno, Joined(parts));
}

void Root::makeFolders(std::string_view rel) const {
  const std::vector<std::string> parts = SplitBelow(rel);
  WalkFolders(fd_.get(), parts, parts.size(), true, MountId(fd_.get()));
}

namespace {

// The entry rel names and its status, links not followed; none when it is missing.
std::optional<std::pair<OpenedEntry, struct stat>> Existing(const Root& root, std::string_view rel) {
  OpenedEntry e;
  try {
    e = root.entry(rel);
  } catch (const WinError& err) {
    if (err.code() == kErrorPathNotFound) return std::nullopt;
    throw;
  }
  struct stat st {};
  if (::fstatat(e.folder.get(), e.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::nullopt;
    ThrowSystemError(errno, std::string(rel));
  }
  return std::make_pair(std::move(e), st);
}

}  // namespace

bool Root::removeFile(std::string_view rel) const {
  // The entry is looked at without following links, so a link is removed itself and its target
  // stays.
  auto found = Existing(*this, rel);
  if (!found) return false;
  const OpenedEntry& e = found->first;
  if (S_ISDIR(found->second.st_mode)) throw WinError(kErrorAccessDenied, std::string(rel) + ": a folder");
  if (::unlinkat(e.folder.get(), e.name.c_str(), 0) != 0) {
    // Someone else removed it after the look above, which counts as not found.
    if (errno == ENOENT) return false;
    ThrowSystemError(errno, std::string(rel));
  }
  return true;
}

bool Root::removeTree(std::string_view rel, RemoveOps* ops, const std::string& shown) const {
  auto found = Existing(*this, rel);
  if (!found) return false;
  const OpenedEntry& e = found->first;
  // Stands in when the caller passes no operations of its own; it lives until RemoveTree returns.
  RemoveOps fileSystem;
  RemoveTree(ops ? *ops : fileSystem, e.folder.get(), e.name, shown.empty() ? std::string(rel) : shown, '/');
  return true;
}

void Root::rename(std::string_view from, std::string_view to, bool replace) const {
  const OpenedEntry a = entry(from), b = entry(to);
  // Without replace the kernel itself refuses a taken name in the same step, which leaves no gap
  // between a test and the move.
  const unsigned flags = replace ? 0 : RENAME_NOREPLACE;
  if (::renameat2(a.folder.get(), a.name.c_str(), b.folder.get(), b.name.c_str(), flags) != 0)
    ThrowSystemError(errno, std::string(from) + " -> " + std::string(to));
}

void Root::copyFrom(const Root& src, std::string_view srcRel, std::string_view dstRel, mode_t mode,
                    bool createFolders) const {
  // The source is opened first, so a missing one leaves no empty destination behind. Both opens
  // lie outside the try: when create fails because the destination exists, that file is not
  // removed.
  UniqueFd in = src.openRead(srcRel);
  UniqueFd out = create(dstRel, mode, createFolders);
  const std::string shown(dstRel);
  try {
    char buf[1 << 16];
    for (;;) {
      const ssize_t n = ::read(in.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) ThrowSystemError(errno, std::string(srcRel));
      if (n == 0) break;
      WriteAll(out.get(), {buf, static_cast<std::size_t>(n)}, shown);
    }
    if (::close(out.release()) != 0) ThrowSystemError(errno, shown);
  } catch (...) {
    out.reset();
    // Takes away the partial copy, which create made new in this call. Folders made on the way
    // stay.
    removeFile(dstRel);
    throw;
  }
}

std::string ReadAll(const Root& root, std::string_view rel) {
  const UniqueFd fd = root.openRead(rel);
  std::string out;
  char buf[1 << 16];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ThrowSystemError(errno, std::string(rel));
    if (n == 0) return out;
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// ---- staging folders ----

namespace {

std::string StagingPrefix(const std::string& target) { return "." + target + ".part-"; }

}  // namespace

// Makes the staging folder beside the target, so that commit is a rename within one folder and
// copies nothing. For target "x/app" and process id 4321 it is "x/.app.part-4321-0"; missing
// folders above the target are made.
StagingFolder::StagingFolder(const Root& root, std::string_view target) : target_(target) {
  OpenedEntry e = root.entry(target, true);
  parent_ = Root(std::move(e.folder));
  const std::string prefix = StagingPrefix(e.name);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name_ = UniqueName(prefix);
    if (::mkdirat(parent_.fd(), name_.c_str(), 0755) == 0) break;
    if (errno != EEXIST) ThrowSystemError(errno, target_);
    // An empty name after the loop means that all 100 tries met a taken name.
    name_.clear();
  }
  if (name_.empty()) ThrowSystemError(EEXIST, target_);
  // Until here target_ held the whole relative name for the messages; from now on it is the last
  // part alone, relative to parent_.
  target_ = e.name;
  try {
    folder_ = parent_.sub(name_);
  } catch (...) {
    ::unlinkat(parent_.fd(), name_.c_str(), AT_REMOVEDIR);
    throw;
  }
}

StagingFolder::~StagingFolder() {
  if (committed_ || name_.empty()) return;
  try {
    // Closes the descriptor of the folder before its tree is removed.
    folder_ = Root();
    parent_.removeTree(name_);
  } catch (const WinError&) {
    // Left under its own name; the next run's RemoveStaleStaging takes it.
  }
}

// Moves the filled folder to the target name. A taken target is an error unless replace is set;
// then the old one is first moved aside and deleted at the end. After a failure committed_ stays
// false, so the destructor removes the staging folder.
void StagingFolder::commit(bool replace) {
  // The folder written is the one that moves: its name must still name it.
  const std::optional<FileIdentity> now = IdentityAt(parent_.fd(), name_);
  if (!now || !(*now == folder_.identity()))
    throw WinError(kErrorAccessDenied, target_ + ": the unpacked folder was moved");
  std::string aside;
  // Tried first without replacing, so the common case of a free target needs a single rename.
  if (::renameat2(parent_.fd(), name_.c_str(), parent_.fd(), target_.c_str(), RENAME_NOREPLACE) != 0) {
    const int err = errno;
    if (err != EEXIST || !replace) ThrowSystemError(err, target_);
    aside = UniqueName("." + target_ + ".old-");
    if (::renameat2(parent_.fd(), target_.c_str(), parent_.fd(), aside.c_str(), RENAME_NOREPLACE) != 0)
      ThrowSystemError(errno, target_);
    if (::renameat2(parent_.fd(), name_.c_str(), parent_.fd(), target_.c_str(), RENAME_NOREPLACE) != 0) {
      // Keeps the error of the failed move, because the next call, which puts the old folder back,
      // may change errno.
      const int e2 = errno;
      ::renameat2(parent_.fd(), aside.c_str(), parent_.fd(), target_.c_str(), RENAME_NOREPLACE);
      ThrowSystemError(e2, target_);
    }
  }
  // Set before the old folder is deleted: the new one is already in place, so an error in the
  // deletion must not make the destructor treat it as uncommitted.
  committed_ = true;
  if (!aside.empty()) parent_.removeTree(aside);
}

void RemoveStaleStaging(const Root& root, std::string_view target) {
  OpenedEntry e;
  try {
    e = root.entry(target);
  } catch (const WinError& err) {
    if (err.code() == kErrorPathNotFound) return;
    throw;
  }
  Root parent(std::move(e.folder));
  // Covers both kinds of leftovers: unfinished staging folders and old targets that commit had
  // moved aside.
  for (const std::string& prefix : {StagingPrefix(e.name), "." + e.name + ".old-"}) {
    // list returns a finished vector of names, so removing entries inside the loop does not
    // disturb it.
    for (const std::string& n : parent.list()) {
      if (n.rfind(prefix, 0) != 0) continue;
      // ".<target>.part-<pid>-<n>": a live process's folder is its own.
      const std::string rest = n.substr(prefix.size());
      // strtol stops at the dash, so "4321-0" gives 4321. Without a leading number it gives 0,
      // which passes both tests below, and the entry is removed.
      const long pid = std::strtol(rest.c_str(), nullptr, 10);
      // Signal 0 sends nothing and only asks whether the process can be signalled; a result of 0
      // means it is running.
      if (pid > 0 && pid != ::getpid() && ::kill(static_cast<pid_t>(pid), 0) == 0) continue;
      // This process may have other staging folders in use, so its own entries stay too.
      if (pid == ::getpid()) continue;
      parent.removeTree(n);
    }
  }
}

}  // namespace zyn::platform
