// Files below a folder the caller trusts (a host's drive, the download location, the server
// folder, an output folder). The folder is opened once and held; every path below it is
// resolved from that descriptor, never by its whole name: no link is followed, ".." and
// absolute paths are refused, and no other mount is entered. Every later step works on what
// was opened, so nothing exchanged, linked or mounted in meanwhile can lead outside.
// Failures are WinError: 2/3 missing, 5 refused (a link, a mount, a second name, outside),
// 4 out of descriptors, 123 a bad name, 183 already there.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Files.h"
#include "platform/WinError.h"

namespace zyn::platform {

// The WinError for a system error of an operation on what, with the system's words.
[[noreturn]] void ThrowSystemError(int err, const std::string& what);

// A path below a root: parts separated by '/' or '\'; empty parts and "." are skipped;
// "..", a NUL and a leading drive or separator are refused (123). Empty: the root itself.
std::vector<std::string> SplitBelow(std::string_view rel);

// Whether paths are resolved with openat2 where the kernel has it (the default), or walked
// part by part with openat as on older kernels; tests run both.
void UseOpenat2(bool use);

class Root {
 public:
  Root() = default;
  explicit Root(UniqueFd folder);
  // A folder of this machine, opened once by its name: the one name trusted. create makes
  // it (and the folders above it) when missing.
  static Root Open(const std::filesystem::path& folder, bool create = false);
  // The folder an opened entry names; a link in its place is refused. create makes it.
  static Root At(const OpenedEntry& entry, bool create = false);

  bool valid() const { return fd_.get() >= 0; }
  int fd() const { return fd_.get(); }
  // The root's own mount: what every entry below must lie on.
  FileIdentity identity() const;

  // A folder below, held as a root of its own.
  Root sub(std::string_view rel, bool create = false) const;
  // The folder holding rel's last part, opened beneath the root, and that part's name; the
  // last part itself is not resolved (it may be missing). createFolders makes the folders
  // on the way (0755).
  OpenedEntry entry(std::string_view rel, bool createFolders = false) const;

  // The status of rel, links not followed; none when it is missing.
  std::optional<struct stat> stat(std::string_view rel) const;
  bool exists(std::string_view rel) const { return stat(rel).has_value(); }
  // The names in the folder rel (none of "." and ".."), in the order the folder gives them.
  std::vector<std::string> list(std::string_view rel = {}) const;

  // rel for reading: a regular file of one name, never through a link or a mount.
  UniqueFd openRead(std::string_view rel) const;
  // A new file, created exclusively: whatever is already at the name (a link included)
  // makes it fail (183), it is never written through.
  UniqueFd create(std::string_view rel, mode_t mode = 0644, bool createFolders = false) const;
  // An existing file for writing at its end (a resumed download): a regular file of one
  // name on the root's mount; 2 when missing, 5 for anything else.
  UniqueFd openAppend(std::string_view rel) const;
  // The same, emptied first (a download started afresh over a partial file).
  UniqueFd openTruncate(std::string_view rel) const;

  // bytes as the whole new content of rel: a fresh file beside it renamed over it, with
  // the mode of the file it replaces (mode for a new one).
  void replace(std::string_view rel, std::string_view bytes, mode_t mode = 0644) const;
  // The mode of rel, changed through a descriptor that was checked first: a folder, or a
  // regular file of one name, on the root's mount (5 otherwise).
  void chmod(std::string_view rel, mode_t mode) const;
  void makeFolders(std::string_view rel) const;

  // Removes a file or link (not a folder); false when it is missing.
  bool removeFile(std::string_view rel) const;
  // Removes rel with everything below it (RemoveTree); false when it is missing.
  bool removeTree(std::string_view rel, RemoveOps* ops = nullptr, const std::string& shown = {}) const;
  // Renames from onto to, both below this root; replace: a file or empty folder at to goes.
  void rename(std::string_view from, std::string_view to, bool replace = true) const;

  // Copies the regular file srcRel of src to a new file dstRel here (created exclusively).
  void copyFrom(const Root& src, std::string_view srcRel, std::string_view dstRel, mode_t mode = 0644,
                bool createFolders = false) const;

 private:
  UniqueFd open(const std::vector<std::string>& parts, int flags, mode_t mode = 0) const;
  UniqueFd fd_;
};

// A path that reaches what an open descriptor holds, for code that takes only a path (an
// archive library): nothing below a root is looked up by name again.
inline std::string FdPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// The whole content of the regular file rel of root (openRead).
std::string ReadAll(const Root& root, std::string_view rel);

// A multi-file result (an unpack) built in a fresh folder beside its target, in the
// target's folder, and renamed onto the target only when complete. Not committed (a
// failure, an exception), the folder goes with its contents; a kill leaves it under its
// own name (".<target>.part-<pid>-<n>"), never under the target's.
class StagingFolder {
 public:
  // The target below root; its folder is created when missing.
  StagingFolder(const Root& root, std::string_view target);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  // Where the result is written.
  const Root& folder() const { return folder_; }
  const std::string& name() const { return name_; }
  // Moves the folder onto the target. replace: a target already there is removed first
  // (and restored when the rename fails); otherwise a target there is 183.
  void commit(bool replace = false);

 private:
  Root parent_;
  Root folder_;
  std::string target_, name_;
  bool committed_ = false;
};

// Folders left by a staging folder whose process was killed (".<target>.part-*" in the
// target's folder): removed, so that they neither pile up nor pass for a result.
void RemoveStaleStaging(const Root& root, std::string_view target);

}  // namespace zyn::platform
