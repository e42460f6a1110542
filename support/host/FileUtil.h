// File helpers: long-path prefixes, tree removal that survives read-only files, file-size
// text, versions and machine types of executables, a status cache, ZIP entry names.
// Paths are Windows paths of the current installation's hosts or paths of this machine;
// the host layer maps them (see platform/README.md).
#pragma once

#include <array>
#include <functional>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/core/Logger.h"
#include "support/core/Value.h"
#include "platform/Confined.h"
#include "platform/Files.h"

namespace zyn {

// An open file descriptor, closed when the owner goes (or at reset); -1 holds none.
using UniqueFd = platform::UniqueFd;

// The local file of a path; host-layer failures become WindowsError.
std::filesystem::path LocalPath(std::string_view path);
// The folder a path names, held open as a root (platform/Confined.h): everything done below
// it goes through this descriptor. Host-layer failures become WindowsError.
platform::Root OpenRoot(std::string_view path, bool create = false);
// The folder of a path held open once (OpenRoot), and the file's name in it.
std::pair<platform::Root, std::string> FolderAndName(const std::string& path);
// The regular file a path names, for reading: opened beneath its folder held open
// (Root::openRead), so that a link, a second name or a mount in its place is refused rather
// than followed. Host-layer failures become WindowsError.
UniqueFd OpenForReading(const std::string& path);

inline constexpr std::size_t kMaxShortPath = 255;  // longer paths need the "\\?\" form

// Long paths get "\\?\" ("\\?\UNC\..." for UNC paths); a long path that already has the
// prefix is a ValueError; shorter paths come back unchanged.
std::string CheckLongFileName(const std::string& path);

// A long path with its parts after the sixth replaced, one at a time, by their short (8.3)
// forms. The hosts' file systems keep no short names (as volumes with 8.3 names turned
// off), so a part's short form is the part itself. Shorter paths are unchanged.
std::string ShortenFileName(const std::string& path);

struct FileStat {
  std::uintmax_t size = 0;
  std::time_t modTime = 0, creationTime = 0;  // seconds since the epoch
  bool isFile = false, isDir = false, readOnly = false;
};
// The status of a file or folder (links are not followed), or absent when unreadable.
std::optional<FileStat> GetStat(const std::string& path);

// Remembers each status it read successfully; failures are asked again next time.
class StatCache {
 public:
  std::optional<FileStat> stat(const std::string& path);
  bool exists(const std::string& path) { return stat(path).has_value(); }
  std::uintmax_t size(const std::string& path);  // OSError when missing
  std::time_t mtime(const std::string& path);    // OSError when missing
  bool isfile(const std::string& path);
  bool isdir(const std::string& path);

 private:
  std::map<std::string, FileStat> cache_;
};

// One entry that rmtree removes and what rmtree does to the file system (platform/Files.h);
// callers pass a stand-in down so that tests can make removals fail.
using RemoveEntry = platform::RemoveEntry;
using RemoveOps = platform::RemoveOps;

// Removes a folder tree through ops (nullptr: the real file system). A failed removal waits
// 1 s, clears the entry's read-only attribute (through a checked descriptor of the entry:
// never of a link, a file with a second name or what another mount shows) and is
// tried once more; a second failure ends it with WindowsError. Links are removed themselves,
// never followed, also one that replaces a folder while the tree is removed; a path on a
// host's drives is reached through descriptors (Installation::openEntry), and no mount point
// below it is entered (WindowsError 5). Failure texts name the path as given, in its form.
// Drive roots and the Windows folder of any host of the installation (C:\Windows where its
// WINDIR names no place on its drives) are refused (ValueError) whichever path reaches
// them, and so is a share root named as one ("\\HOST\share").
void rmtree(const std::string& path, const std::shared_ptr<RemoveOps>& ops = nullptr);
// The same for the folder the caller opened for path (platform::OpenForRemoval of the entry
// that Installation::openEntry gave) and looked at: what it looked at is what goes, and the
// name goes last only while it still names that folder, whatever is swapped in meanwhile.
void rmtree(const std::string& path, const platform::OpenedEntry& entry, platform::OpenedFolder folder,
            const std::shared_ptr<RemoveOps>& ops = nullptr);

// The whole of a file that holds a secret: read only when it is a regular file of the
// current user that nobody else may read or write and at most maxSize bytes, checked
// through the open descriptor so that a swapped path cannot slip another file past the
// checks. OSError otherwise, whose text gives the reason and never any content.
std::string ReadOwnerOnlyFile(const std::string& path, std::size_t maxSize);
// The whole of a file that must be a regular one of at most maxSize bytes: opened without
// blocking and without following a link in its place, and checked through that descriptor.
// OSError otherwise ("a link", "not a regular file", "larger than N bytes", the system's
// reason).
std::string ReadRegularFile(const std::string& path, std::size_t maxSize);
// The same for the file rel below root, opened beneath it (Root::openRead).
std::string ReadRegularFile(const platform::Root& root, std::string_view rel, std::size_t maxSize);

// A regular file met by ForFilesBelow: the folder holding it (held open), its name there,
// its status (a link is not followed) and the folders from the root down to it.
struct FileBelow {
  const platform::Root& folder;
  const std::string& name;
  const struct stat& status;
  const std::vector<std::string>& folders;
};
// Each regular file below root, in the order of their paths sorted part by part: every
// folder is opened beneath the one holding it (Root::sub: no link followed, no other mount
// entered) and only the folders on the way to the current one are held, so that what is
// read is what was listed, whatever is linked or swapped in meanwhile. enter, when given,
// decides whether the folder name below folders is walked; a folder that cannot be opened
// or listed (the root too) goes to failed, when given, and is left out.
void ForFilesBelow(const platform::Root& root, const std::function<void(const FileBelow&)>& take,
                   const std::function<bool(const std::vector<std::string>& folders,
                                            const std::string& name)>& enter = {},
                   const std::function<void(const std::vector<std::string>& folders,
                                            const std::exception&)>& failed = {});

// "1023 bytes", "1.00 KB", "1.50 MB", "5.00 GB".
std::string FmtFileSize(std::uint64_t bytes);

// Executable (PE) headers: the DOS header is 64 bytes, the 32-bit offset of the "PE\0\0"
// signature stands at byte 60, and the file header after it starts with the machine type.
inline constexpr std::size_t kDosHeaderSize = 64;
inline constexpr std::size_t kPeOffsetField = 60;
inline constexpr std::uint16_t IMAGE_FILE_MACHINE_I386 = 0x14C;
inline constexpr std::uint16_t IMAGE_FILE_MACHINE_AMD64 = 0x8664;
inline constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;

// The four numbers of the file version in the version resource, (0,0,0,0) without one.
std::array<int, 4> getDLLVersion(const std::string& file);
std::string getDLLVersionString(const std::string& file);  // "1.2.3.4"
// The same over an open file: only the headers and the version resource are read (with
// pread, so the file position is not used).
std::array<int, 4> getDLLVersionOfFile(int fd);

// The machine type of an executable; a file shorter than the DOS header prints
// "File corrupt <file>" and gives absent. Unreadable files are OSError.
std::optional<std::uint16_t> getbinary_machine(const std::string& file);
// The machine type of an open executable; absent when the header is too short or its
// signature offset points past the end (nothing printed).
std::optional<std::uint16_t> getbinary_machineOfFile(int fd);
// 1 for AMD64, 0 for I386; others print "isX64binary Unknown ImageHeader <file> <value>" and
// are a ValueError.
int check_machine_isX64(std::uint16_t machine);
int isX64binary(const std::string& file);
bool isPlatformMismatch(const std::string& file, const std::string& platform);  // "Win32"/"x64"
bool isBinary(std::string_view name);  // ends in ".dll" or ".exe" (any case)

// Copy flags: kCF_Win32Only 1, kCF_x64Only 2, kCF_NoZIP 4, kCF_All 3.
inline constexpr int kCF_Win32Only = 1;
inline constexpr int kCF_x64Only = 2;
inline constexpr int kCF_NoZIP = 4;
inline constexpr int kCF_All = 3;
// "" -> 0, "*" -> 3, "Win32" -> 1, "x64" -> 2, "NoZIP" -> 4, "Win32|NoZIP" -> 5; an unknown
// name is a KeyError.
int getFlags(std::string_view flag);

// A ZIP entry's stored name as a relative Windows path: UTF-8, else Shift-JIS (code page
// 932); "./" sequences collapse, "/" becomes "\". Parts that could climb out of the target
// (".." and drive letters) and leading separators are dropped.
std::string DecodeZipEntryFName(std::string_view name);
// Writes one member of a ZIP archive to target (creating its folders); returns target.
std::string ZipExtractFile(const std::string& archive, const std::string& member, const std::string& target);

// The first folder\pattern with n, n+1, ... filled in for "%d" that does not exist.
std::string FindUniqueFName(const std::string& folder, const std::string& pattern, int first = 1);

// Writes go to an anonymous temporary file; close copies everything into fileName (created
// or truncated) and drops the temporary file. Without binary, each LF is written as CR LF.
// Destruction closes a file not yet closed (errors are then lost: call close).
class TempProxyFile {
 public:
  explicit TempProxyFile(std::string fileName, bool binary = true);
  ~TempProxyFile();
  TempProxyFile(const TempProxyFile&) = delete;
  TempProxyFile& operator=(const TempProxyFile&) = delete;
  void write(std::string_view data);
  void close();  // OSError when the target cannot be written

 private:
  std::string fileName_;
  bool binary_;
  std::FILE* tmp_;
};

// A file written under a fresh name beside its target and renamed over the target by
// commit. The target's folder is opened once (through descriptors on a host's drives) and
// held: the temporary file is created in it exclusively and never through a link, and the
// rename happens in it, so neither a planted name nor a folder swapped meanwhile redirects
// the write; a link at the target itself is replaced by the rename, not followed. The new
// file gets the mode (and, where permitted, the owner and group) of the file it replaces.
// Left uncommitted, the temporary file is removed and the target stays as it was. Not to be
// shared between threads.
class ReplacingFile {
 public:
  // OSError when no temporary file can be made beside target. createFolders makes the
  // folders on the way to it.
  explicit ReplacingFile(const std::string& target, bool createFolders = false);
  ~ReplacingFile();
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;
  void write(std::string_view data);  // buffered; a failure shows at commit
  // OSError when the writing or the rename failed; the temporary file is then gone.
  void commit();
  bool committed() const { return committed_; }  // commit was called, whatever its outcome
  // For writers that write the file themselves (the archive writers): the temporary file,
  // open for writing, and a name that reaches it through the held folder (never through the
  // folder's own path), for a writer that can only take a name.
  int fd() const { return fd_; }
  const std::string& tempName() const { return temp_; }

 private:
  void writeOut(std::string_view data);
  std::string target_, temp_, leaf_;
  platform::OpenedEntry entry_;
  int fd_ = -1;
  std::string buffer_;
  int failed_ = 0;  // the error of a failed write
  bool committed_ = false;
};
// The whole of data through a ReplacingFile.
void WriteFileReplacing(const std::string& target, std::string_view data);

// Runs a function once per argument list: in `threads` worker threads when above 0 (waiting
// for all; the first failure is rethrown after the others ended), else one after another.
class ThreadPool {
 public:
  explicit ThreadPool(int threads = 0) : threads_(threads) {}
  void starmap(const std::function<void(const List&)>& function, const std::vector<List>& argumentLists) const;
  int threads() const { return threads_; }

 private:
  int threads_;
};

// Copies files and folders, logging through the logger (verbosity logLevel: above 2 each
// operation, above 3 each file copied, above 4 each file skipped). A file is skipped when
// forceCopy is off and the target has the same size and modification second. dryRun
// writes and removes nothing. Everything runs on the calling thread.
class FileFolderCopier {
 public:
  FileFolderCopier(std::shared_ptr<Logger> logger, int logLevel = 0, bool forceCopy = false,
                   bool dryRun = false, int threadcount = 0);
  virtual ~FileFolderCopier() = default;

  // False (after an error line) when the source is missing.
  virtual bool CopyFile(const std::string& source, const std::string& target, int flags = 0);
  bool RemoveFile(const std::string& path);
  // source may end in a pattern list ("C:\x\*.dll;*.exe"); exclude holds shell patterns.
  virtual void CopyFolder(const std::string& source, const std::string& target, bool recursive = true,
                          const std::vector<std::string>& exclude = {}, bool mustExist = true, int flags = 0);

  // Shared with helpers that work beside the copier (the archive manager).
  const std::shared_ptr<Logger>& logger() const { return logger_; }
  StatCache& statCache() { return stats_; }

 protected:
  // The single-file step; true when the file was written (or would be, in a dry run).
  virtual bool _copyfile(const std::string& source, const std::string& target, int flags);
  void copyTree(const std::string& folder, const std::vector<std::string>& patterns, const std::string& target,
                const std::vector<std::string>& exclude, int flags);
  std::shared_ptr<Logger> logger_;
  int logLevel_;
  bool forceCopy_, dryRun_;
  StatCache stats_;
  ThreadPool pool_;
};

// A copier for one platform ("Win32" or "x64"): copies whose flags name only the other
// platform are skipped, and executables must match the platform unless the flags allow it.
class PlatformFileFolderCopier : public FileFolderCopier {
 public:
  PlatformFileFolderCopier(std::string platform, std::shared_ptr<Logger> logger, int logLevel = 0,
                           bool forceCopy = false, bool dryRun = false, int threadcount = 0);
  bool CopyFile(const std::string& source, const std::string& target, int flags = 0) override;
  void CopyFolder(const std::string& source, const std::string& target, bool recursive = true,
                  const std::vector<std::string>& exclude = {}, bool mustExist = true, int flags = 0) override;

 protected:
  bool _copyfile(const std::string& source, const std::string& target, int flags) override;

 private:
  bool wanted(const std::string& source, int flags);
  std::string platform_;
  int bit_;
};

}  // namespace zyn
