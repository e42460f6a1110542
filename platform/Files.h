// Changes to a host's files through descriptors: an entry is named by the open folder that
// holds it and its name there, reached one part at a time from a folder the back end trusts,
// so that nothing swapped in on the way (a link, a moved folder, a mount) can redirect a
// removal or a write. Failures are WinError.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

namespace zyn::platform {

// An open file descriptor, closed when the owner goes (or at reset); -1 holds none.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_;
};

// A file or folder as the file system knows it, however a path names it.
struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileIdentity&) const = default;
};

// An entry of an open folder. name is one part (no separator); it may not exist yet.
struct OpenedEntry {
  UniqueFd folder;
  std::string name;
};

// The entry `parts` name below the folder `drive` of `top` (a host's drives folder). Each
// folder on the way is opened from the one above without following links; a link on the
// way is read and followed only while it stays below top (absolute targets must name a
// place below top), ".." never climbs above top, and every folder below a drive's folder
// must lie on that folder's mount (WinError 5 otherwise): a drive may be a file system of
// its own. Only one folder on the way is held open at a time. The last part is not
// followed. createFolders makes missing folders on the way. Parts match without regard to
// case (the exact name first). A missing folder on the way is WinError 3.
OpenedEntry OpenBeneath(const std::filesystem::path& top, const std::string& drive,
                        const std::vector<std::string>& parts, bool createFolders);
// The folder itself that OpenBeneath's parts name, links in every part followed as
// OpenBeneath follows them on the way; createFolders also makes the last part.
UniqueFd OpenFolderBeneath(const std::filesystem::path& top, const std::string& drive,
                           const std::vector<std::string>& parts, bool createFolders);
// A path of this machine: its folder opened by name (links followed as the system does).
OpenedEntry OpenByName(const std::filesystem::path& path);

// The identity of an entry (links not followed); none when it is not there.
std::optional<FileIdentity> IdentityAt(int folder, const std::string& name);
// The identities of an open folder and of every folder above it up to the root of the
// file system, as ".." leads: where it lies, whatever path reached it.
std::vector<FileIdentity> FolderAncestry(int folder);

// Writes bytes as the whole new content of the entry: a fresh file is created beside it
// and renamed over it, so that nothing already at the name (a hard link, a link) is
// written through.
void ReplaceFile(const OpenedEntry& entry, std::string_view bytes);
// A fresh file made at the entry's name, never through or over what is there: none (-1)
// when the name is taken.
UniqueFd CreateExclusive(const OpenedEntry& entry);

// Changes the mode of what an open descriptor (O_PATH included) names, never through a
// path: false with errno set when it fails.
bool ChangeModeOf(int fd, mode_t mode);

// One entry a tree removal removes: the open folder that holds it and its name there.
struct RemoveEntry {
  RemoveEntry(int dirFd, std::string name, bool folder, std::optional<FileIdentity> id = std::nullopt)
      : dirFd(dirFd), name(std::move(name)), folder(folder), id(id) {}
  int dirFd;
  std::string name;
  bool folder;  // an empty folder rather than a file or link
  // What the entry must be, where the removal knows it (a folder it emptied): anything
  // else at the name is neither removed nor cleared.
  std::optional<FileIdentity> id;
};

// What a tree removal does to the file system; callers pass a stand-in down so that tests
// can make removals fail.
class RemoveOps {
 public:
  virtual ~RemoveOps() = default;
  // Removes one file, link or empty folder; false with ec set when it fails, false with ec
  // clear when the entry is already gone.
  virtual bool remove(const RemoveEntry& e, std::error_code& ec);
  // Clears the read-only attribute of the entry and of its folder. The entry is looked at
  // and changed through one descriptor of its own, and only when it is a folder or a file
  // with no second name on the folder's mount (and what e.id names, where given); anything
  // else keeps its mode.
  virtual void clearReadOnly(const RemoveEntry& e);
  virtual void pause(int seconds);
  // Why the folder just opened below the top may not be emptied (a folder the caller
  // protects, moved into the tree while it is removed); empty when it may. A refusal ends
  // the removal there. None here.
  virtual std::string refusal(int folder);
};

// A folder opened for its removal, never through a link: what it was when opened (id), or
// the system's error (err) when it could not be opened: ENOTDIR or ELOOP for a file or a
// link in its place, ENOENT when it is gone.
struct OpenedFolder {
  UniqueFd fd;
  FileIdentity id;
  int err = 0;
};
// The folder `name` of the open folder `base`. Where it may not be read, waits 1 s, clears
// its read-only attribute and tries once more.
OpenedFolder OpenForRemoval(RemoveOps& ops, int base, const std::string& name);

// Removes the entry `name` of the open folder `base` with everything below it. Folders are
// opened from the one above without following links, and never across a mount point (the
// removal stops there). A failed removal waits 1 s, clears the read-only attribute and is
// tried once more; a second failure ends it. shown names the entry in failure texts (the
// path as the caller knows it, joined below with sep). A file or link at name goes itself.
void RemoveTree(RemoveOps& ops, int base, const std::string& name, const std::string& shown, char sep);
// The same for the folder `top` that the caller opened from name (OpenForRemoval) and
// looked at: that folder is emptied, wherever it is moved meanwhile, and its name goes last,
// only while it still names that folder (WinError 5 otherwise). When top is no folder, a
// file or link at name goes itself (a folder there now is left alone); a gone one is nothing.
void RemoveTree(RemoveOps& ops, int base, const std::string& name, OpenedFolder top, const std::string& shown,
                char sep);

}  // namespace zyn::platform
