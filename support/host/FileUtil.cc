/*
 * Resolves paths, reads file status, removes trees, reads executable headers, unpacks ZIP members,
 * writes files by replacement and copies files and folders. Paths are turned by
 * platform::Current() into a local path or into an open folder plus a name. ZIP extraction,
 * WriteFileReplacing and the copier write through ReplacingFile, which fills a temporary file
 * beside the target and renames it in commit(); without a commit the target stays as it was. The
 * executable readers fetch their bytes through ImageSource, and PlatformFileFolderCopier uses the
 * machine type they find to decide what to copy. The readers at the end check an open descriptor
 * before they read from it.
 */
#include "support/host/FileUtil.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <iconv.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <mutex>
#include <thread>
#include <utility>

#include "support/host/DirUtil.h"
#include "support/core/Logger.h"
#include "support/host/W32Registry.h"
#include "platform/Text.h"

namespace fs = std::filesystem;

namespace zyn {

fs::path LocalPath(std::string_view path) {
  return WinCall([&] { return platform::Current().localPath(path); });
}

platform::Root OpenRoot(std::string_view path, bool create) {
  return WinCall([&] { return platform::Current().openRoot(path, create); });
}

std::pair<platform::Root, std::string> FolderAndName(const std::string& path) {
  const std::size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return {OpenRoot("."), path};
  // The separator is kept when the folder would otherwise lose its meaning: "C:\a.txt" gives "C:\"
  // and "/a" gives "/", while "C:\d\a.txt" gives "C:\d". A path that ends in a separator gives an
  // empty name.
  std::string folder = path.substr(0, cut + (cut == 0 || path[cut - 1] == ':' ? 1 : 0));
  if (cut == 1 && (path[0] == '\\' || path[0] == '/')) folder = path.substr(0, 1);
  return {OpenRoot(folder), path.substr(cut + 1)};
}

UniqueFd OpenForReading(const std::string& path) {
  const auto at = FolderAndName(path);
  return WinCall([&] { return at.first.openRead(at.second); });
}

std::string CheckLongFileName(const std::string& path) {
  if (path.size() <= kMaxShortPath) return path;
  // This test has to precede the next one, because a prefixed path also begins with two
  // backslashes and would be prefixed again as a UNC path.
  if (path.rfind("\\\\?\\", 0) == 0) throw ValueError("path already has the long-name prefix: " + path);
  // One of the two leading backslashes is kept as the separator after UNC: "\\srv\share\x" becomes
  // "\\?\UNC\srv\share\x".
  if (path.rfind("\\\\", 0) == 0) return "\\\\?\\UNC" + path.substr(1);
  return "\\\\?\\" + path;
}

std::string ShortenFileName(const std::string& path) {
  if (path.size() <= kMaxShortPath) return path;
  std::vector<std::string> parts;
  for (std::size_t a = 0; a <= path.size();) {
    std::size_t e = path.find('\\', a);
    if (e == std::string::npos) e = path.size();
    parts.push_back(path.substr(a, e - a));
    a = e + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size() && i < 6; ++i) out += (i ? "\\" : "") + parts[i];
  for (std::size_t i = 6; i < parts.size(); ++i) out += "\\" + parts[i];  // short form: the part itself
  return out;
}

// ---- status ----

static std::time_t ToTime(fs::file_time_type t) {
  // The file clock may count from another epoch than the system clock, so the time is converted
  // first and then brought to the system clock's resolution, which to_time_t requires.
  auto sys = std::chrono::file_clock::to_sys(t);
  return std::chrono::system_clock::to_time_t(std::chrono::time_point_cast<std::chrono::system_clock::duration>(sys));
}

// One empty answer stands for a missing entry, a status that cannot be read and a path that cannot
// be resolved; callers cannot tell them apart.
std::optional<FileStat> GetStat(const std::string& path) {
  try {
    fs::path p = LocalPath(path);
    std::error_code ec;
    // The entry itself is examined, not what a link leads to, so for a link both isDir and isFile
    // are false.
    auto st = fs::symlink_status(p, ec);
    if (ec || st.type() == fs::file_type::not_found) return std::nullopt;
    FileStat s;
    s.isDir = st.type() == fs::file_type::directory;
    s.isFile = st.type() == fs::file_type::regular;
    // Read-only means that the owner's write bit is missing; it does not tell whether this process
    // may write.
    s.readOnly = (st.permissions() & fs::perms::owner_write) == fs::perms::none;
    if (s.isFile) s.size = fs::file_size(p, ec);
    auto t = fs::last_write_time(p, ec);
    if (!ec) s.modTime = ToTime(t);
    // Linux keeps no creation time that the standard library reads; the change time is
    // the nearest it has, so the modification time stands in.
    s.creationTime = s.modTime;
    return s;
  } catch (const Error&) {
    return std::nullopt;
  }
}

std::optional<FileStat> StatCache::stat(const std::string& path) {
  if (auto it = cache_.find(path); it != cache_.end()) return it->second;
  auto s = GetStat(path);
  // Only successes are kept. A missing file is looked up again on each call, while a file once
  // found keeps its first status for the life of the cache, even if it changes on disk.
  if (s) cache_[path] = *s;
  return s;
}

// Turns a missing status into an exception for size and mtime, which have no value to return for
// it. isfile and isdir answer false instead.
static FileStat Need(StatCache& c, const std::string& path) {
  auto s = c.stat(path);
  if (!s) throw OSError("cannot read the status of " + path);
  return *s;
}

std::uintmax_t StatCache::size(const std::string& path) { return Need(*this, path).size; }
std::time_t StatCache::mtime(const std::string& path) { return Need(*this, path).modTime; }
bool StatCache::isfile(const std::string& path) {
  auto s = stat(path);
  return s && s->isFile;
}
bool StatCache::isdir(const std::string& path) {
  auto s = stat(path);
  return s && s->isDir;
}

// ---- removal ----

namespace {

// The drive roots and Windows folders of the installation's hosts, each with what it is,
// as the folders themselves: a folder compared with them is refused whichever way a path
// reaches it (drive letter, share, UNC form, connected drive, link).
std::vector<std::pair<platform::FileIdentity, const char*>> ProtectedFolders() {
  std::vector<std::pair<platform::FileIdentity, const char*>> out;
  auto add = [&](const platform::Host& h, const std::string& win, bool root, const char* what) {
    try {
      platform::WinPath w = platform::ParseWinPath(win);
      // Accepts only a drive path of the expected shape: with root true it must have no parts, as
      // "C:\", and with root false at least one, as "C:\Windows".
      if (w.kind != platform::WinPath::Kind::Drive || w.parts.empty() != root) return;
      fs::path local = h.drivePath(w.drive, w.parts);
      struct stat st;
      // Device and inode identify the folder itself, so two spellings of its path compare equal. A
      // folder that does not exist adds nothing.
      if (::stat(local.c_str(), &st) == 0)
        out.emplace_back(platform::FileIdentity{st.st_dev, st.st_ino}, what);
    } catch (const platform::WinError&) {
      // a host without that drive, or without a Windows folder on one
    }
  };
  for (const auto& e : platform::Current().entries()) {
    if (!e.host) continue;
    std::optional<std::string> win;
    try {
      win = e.host->shellFolder(platform::ShellFolder::Windows);
    } catch (const platform::WinError&) {
      win = "C:\\Windows";  // WINDIR names no place on its drives: the usual folder stays refused
    }
    if (win) add(*e.host, *win, false, "the Windows folder");
    for (const auto& s : e.host->shares())
      if (s.special) add(*e.host, s.path, true, "a root");
  }
  return out;
}

// The text returned is a string literal from ProtectedFolders, so it stays valid after the vector
// has gone. Null means the folder is not protected.
const char* ProtectedFolder(
    const std::vector<std::pair<platform::FileIdentity, const char*>>& folders,
    const platform::FileIdentity& id) {
  for (const auto& [folder, what] : folders)
    if (folder == id) return what;
  return nullptr;
}

// The caller's removal, which also refuses those folders where it meets them below the top:
// one moved into the tree while it is removed is not emptied.
class ProtectingOps : public RemoveOps {
 public:
  // inner is held by reference and has to outlive this object; the folder list is owned.
  ProtectingOps(RemoveOps& inner,
                std::vector<std::pair<platform::FileIdentity, const char*>> folders)
      : inner_(inner), folders_(std::move(folders)) {}
  bool remove(const RemoveEntry& e, std::error_code& ec) override { return inner_.remove(e, ec); }
  void clearReadOnly(const RemoveEntry& e) override { inner_.clearReadOnly(e); }
  void pause(int seconds) override { inner_.pause(seconds); }
  std::string refusal(int folder) override {
    // The folder is examined through its open descriptor, so the answer concerns the folder being
    // entered and not whatever now has its path.
    struct stat st {};
    if (::fstat(folder, &st) == 0)
      if (const char* what = ProtectedFolder(folders_, {st.st_dev, st.st_ino})) return what;
    return inner_.refusal(folder);
  }

 private:
  RemoveOps& inner_;
  std::vector<std::pair<platform::FileIdentity, const char*>> folders_;
};

// The path of a removal, a Windows root refused.
platform::WinPath RemovalPath(const std::string& path) {
  platform::WinPath wp = WinCall([&] { return platform::ParseWinPath(path); });
  // A drive or share without any folder after it is a root. Native and relative paths pass here;
  // their roots show up later as an empty name or "/" in CheckRemovable.
  if (wp.kind != platform::WinPath::Kind::Native && wp.kind != platform::WinPath::Kind::Relative && wp.parts.empty())
    throw ValueError("rmtree refuses to remove a root: " + path);
  return wp;
}

}  // namespace

namespace {

// An entry a removal may start from: never a root, "." or "..".
void CheckRemovable(const std::string& path, const platform::OpenedEntry& e) {
  if (e.name.empty() || e.name == "/") throw ValueError("rmtree refuses to remove a root: " + path);
  // As the system names them, "." and ".." are the folder itself and the one above.
  if (e.name == "." || e.name == "..") throw ValueError("rmtree refuses to remove . or ..: " + path);
}

}  // namespace

void rmtree(const std::string& path, const std::shared_ptr<RemoveOps>& ops) {
  RemovalPath(path);  // before anything is opened
  const platform::OpenedEntry e = WinCall([&] { return platform::Current().openEntry(path); });
  CheckRemovable(path, e);
  // The plain RemoveOps stands in when the caller gives none.
  RemoveOps fileSystem;
  rmtree(path, e, platform::OpenForRemoval(ops ? *ops : fileSystem, e.folder.get(), e.name), ops);
}

void rmtree(const std::string& path, const platform::OpenedEntry& e, platform::OpenedFolder top,
            const std::shared_ptr<RemoveOps>& ops) {
  // The path and the name are checked again because this overload can also be called directly,
  // with an entry the caller has opened.
  const platform::WinPath wp = RemovalPath(path);
  const bool windows = wp.kind == platform::WinPath::Kind::Drive || wp.kind == platform::WinPath::Kind::Unc;
  CheckRemovable(path, e);
  // Only a missing folder is reported here. Any other failure to open it travels inside top to
  // RemoveTree.
  if (top.fd.get() < 0 && top.err == ENOENT)
    throw WindowsError(platform::kErrorPathNotFound, platform::WinError(platform::kErrorPathNotFound, path).what());
  // The folder as it was opened, whatever path reached it; the removal enters just that.
  auto folders = ProtectedFolders();
  if (top.fd.get() >= 0)
    if (const char* what = ProtectedFolder(folders, top.id))
      throw ValueError(std::string("rmtree refuses to remove ") + what + ": " + path);
  // Trailing slashes are cut from the displayed path, but a lone "/" keeps its one character.
  std::string shown = windows ? wp.str() : wp.native;
  while (shown.size() > 1 && shown.back() == '/') shown.pop_back();
  RemoveOps fileSystem;
  // The list is moved only now, after the check of the top folder has used it. guarded refers to
  // *ops or to fileSystem, and both live until RemoveTree has returned.
  ProtectingOps guarded(ops ? *ops : fileSystem, std::move(folders));
  WinCall([&] {
    platform::RemoveTree(guarded, e.folder.get(), e.name, std::move(top), shown,
                         windows ? '\\' : '/');
  });
}

// The unit is chosen before rounding: 1023 gives "1023 bytes", 1536 gives "1.50 KB" and 1048576
// gives "1.00 MB", but 1048575 gives "1024.00 KB". GB is the largest unit, so 2 TB shows as
// "2048.00 GB".
std::string FmtFileSize(std::uint64_t n) {
  if (n < 1024) return std::to_string(n) + " bytes";
  double v = static_cast<double>(n) / 1024;
  const char* unit = "KB";
  if (v >= 1024) {
    v /= 1024;
    unit = "MB";
    if (v >= 1024) {
      v /= 1024;
      unit = "GB";
    }
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f %s", v, unit);
  return buf;
}

// ---- executables ----

namespace {

// Where the executable readers take their bytes: an open file read a page at a time, so that
// only the parts a reader looks at are read (the headers and the version resource).
class ImageSource {
 public:
  // The descriptor is borrowed and stays open. If its status cannot be read the size stays 0, and
  // at() then finds no byte at any offset.
  explicit ImageSource(int fd) : fd_(fd) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) size_ = static_cast<std::uint64_t>(st.st_size);
  }
  std::uint64_t size() const { return size_; }
  // The byte at off; none past the end or when the file cannot be read there.
  std::optional<unsigned char> at(std::uint64_t off) {
    if (off >= size_) return std::nullopt;
    const std::uint64_t page = off / kPage;
    // One page is kept, so neighbouring reads cost a single system call. Offset 65540 lies in page
    // 1 at position 4. The starting value of page_ is no page that a file can reach, so the first
    // access loads one.
    if (page != page_) {
      data_.resize(kPage);
      ssize_t n;
      do {
        // pread leaves the file position alone, so a caller that shares the descriptor can go on
        // reading where it was.
        n = ::pread(fd_, data_.data(), kPage, static_cast<off_t>(page * kPage));
      } while (n < 0 && errno == EINTR);
      // A failed read leaves the page empty but remembered, so it is not tried again until another
      // page has been loaded in between.
      data_.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
      page_ = page;
    }
    const std::uint64_t in = off % kPage;
    if (in >= data_.size()) return std::nullopt;
    return static_cast<unsigned char>(data_[in]);
  }

 private:
  static constexpr std::uint64_t kPage = 65536;
  int fd_;
  std::uint64_t size_ = 0;
  std::uint64_t page_ = UINT64_MAX;
  std::string data_;
};

// Little-endian reads that fail softly past the end.
struct Reader {
  ImageSource& b;
  // Once false it stays false. A caller can therefore make several reads, which give 0 on failure,
  // and test ok once after them.
  bool ok = true;
  std::uint32_t u(std::size_t off, int width) {
    // The second condition catches an offset so large that adding the width wraps around to a
    // small number.
    if (off + width > b.size() || off + width < off) {
      ok = false;
      return 0;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < width; ++i) {
      std::optional<unsigned char> c = b.at(off + i);
      if (!c) {
        ok = false;
        return 0;
      }
      // The first byte is the lowest: 50 45 00 00 in the file reads as 0x00004550.
      v |= static_cast<std::uint32_t>(*c) << (8 * i);
    }
    return v;
  }
};

// The descriptor belongs to the caller; the path-based readers hand it to an FdCloser at once, so
// it is closed when reading throws too.
int OpenExecutable(const std::string& file) {
  int fd = ::open(LocalPath(file).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw OSError("cannot open " + file);
  return fd;
}

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Walks from the PE header through the section table and the resource tree to the fixed version
// block. An executable without a version resource and a file that cannot be parsed both give four
// zeros.
std::array<int, 4> VersionOf(ImageSource& b) {
  Reader r{b};
  std::array<int, 4> none{0, 0, 0, 0};
  std::uint32_t pe = r.u(kPeOffsetField, 4);
  if (!r.ok || r.u(pe, 4) != 0x00004550) return none;
  // The COFF header follows the four signature bytes and is 20 bytes long. The section count
  // stands at its offset 2 and the size of the optional header at 16.
  std::size_t coff = pe + 4;
  std::uint32_t nSections = r.u(coff + 2, 2), optSize = r.u(coff + 16, 2);
  std::size_t opt = coff + 20;
  std::uint32_t magic = r.u(opt, 2);
  // Magic 0x20b marks the 64-bit optional header, whose wider fields move the directory count from
  // 92 to 108 and the directories from 96 to 112.
  std::size_t countOff = magic == 0x20b ? 108 : 92, ddOff = magic == 0x20b ? 112 : 96;
  // The resource directory has index 2, so at least three must be present. Each entry takes 8
  // bytes, hence the offset of 16 below.
  if (r.u(opt + countOff, 4) < 3) return none;
  std::uint32_t resRva = r.u(opt + ddOff + 16, 4);
  if (!r.ok || resRva == 0) return none;
  std::size_t sections = opt + optSize;
  // Turns an address in the loaded image into a file offset by way of the section that covers it.
  // With a section at address 0x3000 stored at 0x1200, address 0x3010 becomes 0x1210. The limit of
  // 96 keeps a false section count from prolonging the loop.
  auto toOffset = [&](std::uint32_t rva) -> std::optional<std::size_t> {
    for (std::uint32_t i = 0; i < nSections && i < 96; ++i) {
      std::size_t s = sections + 40 * i;
      std::uint32_t vsize = r.u(s + 8, 4), va = r.u(s + 12, 4), raw = r.u(s + 16, 4), ptr = r.u(s + 20, 4);
      std::uint32_t span = std::max(vsize, raw);
      if (r.ok && rva >= va && rva < va + span) return ptr + (rva - va);
    }
    return std::nullopt;
  };
  auto base = toOffset(resRva);
  if (!base) return none;
  // Resource tree: type RT_VERSION (16), then the first name and the first language.
  auto entryOf = [&](std::size_t dir, std::optional<std::uint32_t> id) -> std::optional<std::uint32_t> {
    // A resource directory has a 16-byte header with the counts of named and numbered entries at
    // 12 and 14, followed by 8-byte entries, the named ones first. An id is therefore compared
    // only from index named on; without an id the first entry is taken.
    std::uint32_t named = r.u(dir + 12, 2), ids = r.u(dir + 14, 2);
    for (std::uint32_t i = 0; i < named + ids && i < 4096; ++i) {
      std::size_t e = dir + 16 + 8 * i;
      if (!r.ok) return std::nullopt;
      if (!id || (i >= named && r.u(e, 4) == *id)) return r.u(e + 4, 4);
    }
    return std::nullopt;
  };
  std::size_t dir = *base;
  for (int level = 0; level < 3; ++level) {
    auto next = entryOf(dir, level == 0 ? std::optional<std::uint32_t>(16) : std::nullopt);
    if (!next) return none;
    // The high bit tells a sub-directory from a data entry. The first two levels must lead to a
    // directory and the third to data, and the remaining bits are an offset from the start of the
    // resource section data.
    bool sub = (*next & 0x80000000u) != 0;
    if (level < 2 && !sub) return none;
    if (level == 2 && sub) return none;
    dir = *base + (*next & 0x7FFFFFFFu);
  }
  // Unlike the offsets inside the tree, the data entry holds an image address, so it goes through
  // toOffset again.
  std::uint32_t dataRva = r.u(dir, 4), dataSize = r.u(dir + 4, 4);
  auto data = toOffset(dataRva);
  if (!r.ok || !data) return none;
  // The block is searched for in steps of four bytes. Sixteen bytes must remain because the second
  // version word ends at offset 16 from the signature.
  for (std::size_t off = *data; off + 16 <= *data + dataSize && off + 16 <= b.size(); off += 4) {
    if (r.u(off, 4) == kFixedFileInfoSignature) {
      // Each word holds two numbers, the higher one first: 0x000A0002 and 0x00010005 give
      // 10.2.1.5.
      std::uint32_t ms = r.u(off + 8, 4), ls = r.u(off + 12, 4);
      return {static_cast<int>(ms >> 16), static_cast<int>(ms & 0xFFFF), static_cast<int>(ls >> 16),
              static_cast<int>(ls & 0xFFFF)};
    }
  }
  return none;
}

std::optional<std::uint16_t> MachineOf(ImageSource& b) {
  if (b.size() < kDosHeaderSize) return std::nullopt;
  Reader r{b};
  std::uint32_t pe = r.u(kPeOffsetField, 4);
  // The machine type is the first field after the four signature bytes. A header offset that
  // points past the end clears ok and gives no answer.
  std::uint32_t machine = r.u(static_cast<std::size_t>(pe) + 4, 2);
  if (!r.ok) return std::nullopt;
  return static_cast<std::uint16_t>(machine);
}

}  // namespace

std::array<int, 4> getDLLVersion(const std::string& file) {
  FdCloser fd{OpenExecutable(file)};
  return getDLLVersionOfFile(fd.fd);
}

// Takes an open descriptor and leaves it open, for callers that have the file open already.
std::array<int, 4> getDLLVersionOfFile(int fd) {
  ImageSource source(fd);
  return VersionOf(source);
}

std::string getDLLVersionString(const std::string& file) {
  auto v = getDLLVersion(file);
  return std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3]);
}

std::optional<std::uint16_t> getbinary_machineOfFile(int fd) {
  ImageSource source(fd);
  return MachineOf(source);
}

// A file that cannot be opened throws, while one too short to hold the header is reported by a
// printed line and an empty result.
std::optional<std::uint16_t> getbinary_machine(const std::string& file) {
  FdCloser fd{OpenExecutable(file)};
  auto machine = getbinary_machineOfFile(fd.fd);
  if (!machine) Print("File corrupt " + file);
  return machine;
}

// The answer is 1 or 0 for the two known machine types; any other type is printed and thrown, so
// no caller takes it for 32-bit.
static int MachineIsX64(std::uint16_t machine, const std::string& file) {
  if (machine == IMAGE_FILE_MACHINE_AMD64) return 1;
  if (machine == IMAGE_FILE_MACHINE_I386) return 0;
  Print("isX64binary Unknown ImageHeader " + file + " " + std::to_string(machine));
  throw ValueError("unknown machine type " + std::to_string(machine) + (file.empty() ? "" : " in " + file));
}

int check_machine_isX64(std::uint16_t machine) { return MachineIsX64(machine, ""); }

int isX64binary(const std::string& file) {
  auto m = getbinary_machine(file);
  if (!m) throw ValueError("not an executable: " + file);
  return MachineIsX64(*m, file);
}

bool isPlatformMismatch(const std::string& file, const std::string& platform) {
  bool x64 = isX64binary(file) == 1;
  // Any platform text other than "x64" counts as 32-bit: "Win32" with a 64-bit file is a mismatch,
  // and so is "x64" with a 32-bit one.
  return (platform == "x64") != x64;
}

bool isBinary(std::string_view name) {
  std::string n = platform::FoldCase(name);
  // Judged by the name alone, in any case. The length test keeps the subtraction from wrapping on
  // names shorter than four characters.
  return n.size() >= 4 && (n.compare(n.size() - 4, 4, ".dll") == 0 || n.compare(n.size() - 4, 4, ".exe") == 0);
}

int getFlags(std::string_view flag) {
  auto one = [](std::string_view f) {
    if (f.empty() || f == "0") return 0;
    if (f == "*") return kCF_All;
    if (f == "Win32") return kCF_Win32Only;
    if (f == "x64") return kCF_x64Only;
    if (f == "NoZIP") return kCF_NoZIP;
    throw KeyError("unknown copy flag " + QuoteText(f));
  };
  int sum = 0;
  std::size_t a = 0;
  while (true) {
    std::size_t e = flag.find('|', a);
    // An empty piece counts as 0, so "" and "x64|" are accepted, and an unknown one throws. The
    // values are added, not combined by bits, so the sum is a proper flag set only when no flag is
    // named twice.
    sum += one(flag.substr(a, e == std::string_view::npos ? std::string_view::npos : e - a));
    if (e == std::string_view::npos) return sum;
    a = e + 1;
  }
}

// ---- ZIP entry names ----

static std::string FromShiftJis(std::string_view bytes) {
  iconv_t cd = iconv_open("UTF-8", "CP932");
  if (cd == reinterpret_cast<iconv_t>(-1)) throw ValueError("no Shift-JIS converter");
  // Four output bytes for each input byte is more than the conversion to UTF-8 can need, so
  // running out of room is not a case to handle.
  std::string in(bytes), out(bytes.size() * 4 + 4, '\0');
  char* ip = in.data();
  char* op = out.data();
  std::size_t il = in.size(), ol = out.size();
  std::size_t rc = iconv(cd, &ip, &il, &op, &ol);
  // Closed before the result is tested, so the converter is released on the failing path too.
  iconv_close(cd);
  if (rc == static_cast<std::size_t>(-1)) throw ValueError("entry name is neither UTF-8 nor Shift-JIS");
  // ol is the room left over, so the difference is the length written.
  out.resize(out.size() - ol);
  return out;
}

std::string DecodeZipEntryFName(std::string_view name) {
  std::string s = Utf8InvalidAt(name) == std::string::npos ? std::string(name) : FromShiftJis(name);
  for (char& c : s)
    if (c == '\\') c = '/';
  // Each pass turns every "./" into "/", and a pass can produce a new one, so passes repeat until
  // none is left: "../x" becomes "./x" and then "/x".
  for (std::size_t pos; (pos = s.find("./")) != std::string::npos;) {
    std::string t;
    std::size_t a = 0;
    while ((pos = s.find("./", a)) != std::string::npos) {
      t += s.substr(a, pos - a) + "/";
      a = pos + 2;
    }
    s = t + s.substr(a);
  }
  // What remains can still name a parent, a drive or the root; none of them may lead out
  // of the folder the entry is extracted into.
  std::vector<std::string> parts;
  std::size_t a = 0;
  while (a <= s.size()) {
    std::size_t e = s.find('/', a);
    if (e == std::string::npos) e = s.size();
    std::string part = s.substr(a, e - a);
    if (part == ".." || part == ".") part.clear();
    // A drive such as "C:" is dropped only as long as no part has been kept; later in the name it
    // stays.
    if (parts.empty() && part.size() == 2 && part[1] == ':') part.clear();
    // Empty parts at the front are left out, so the result never starts with a separator: "/x/y"
    // and "C:/x/y" both give "x\y". Empty parts further in are kept. A name made only of dropped
    // parts gives an empty string.
    if (!(parts.empty() && part.empty())) parts.push_back(part);
    a = e + 1;
  }
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) out += (i ? "\\" : "") + parts[i];
  return out;
}

std::string ZipExtractFile(const std::string& archive, const std::string& member, const std::string& target) {
  fs::path src = LocalPath(archive);
  int err = 0;
  zip_t* z = zip_open(src.c_str(), ZIP_RDONLY, &err);
  if (!z) throw OSError("cannot open archive " + archive);
  // The archive is only read, so it is discarded rather than closed with changes. The member's
  // guard is declared later and thus destroyed first, while the archive is still open.
  std::unique_ptr<zip_t, void (*)(zip_t*)> guard(z, [](zip_t* p) { zip_discard(p); });
  // The member is looked up by the name exactly as given, so the caller passes the archive's own
  // spelling and not the result of DecodeZipEntryFName.
  zip_file_t* f = zip_fopen(z, member.c_str(), 0);
  if (!f) throw KeyError("no member " + QuoteText(member) + " in " + archive);
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> fguard(f, zip_fclose);
  // Written through the target's folder, held open: a link at the target is replaced.
  ReplacingFile out(target, true);
  char buf[65536];
  zip_int64_t n;
  while ((n = zip_fread(f, buf, sizeof buf)) > 0) out.write(std::string_view(buf, static_cast<std::size_t>(n)));
  // Thrown before commit, so a member that cannot be read to its end leaves an existing target
  // untouched and the temporary file is removed.
  if (n < 0) throw OSError("cannot read member " + member + " of " + archive);
  out.commit();
  return target;
}

std::string FindUniqueFName(const std::string& folder, const std::string& pattern, int first) {
  std::string sep = folder.empty() || folder.back() == '\\' || folder.back() == '/' ? "" : (folder.find('\\') != std::string::npos ? "\\" : "/");
  // With pattern "log%d.txt" and first 1, an existing log1.txt leads to log2.txt. Only the first
  // %d is replaced, and nothing is created, so the name is not reserved for the caller.
  for (int n = first;; ++n) {
    std::string name = pattern;
    auto pos = name.find("%d");
    if (pos == std::string::npos) throw ValueError("pattern without %d: " + pattern);
    name.replace(pos, 2, std::to_string(n));
    std::string candidate = folder + sep + name;
    if (!GetStat(candidate)) return candidate;
  }
}

}  // namespace zyn

// ---- proxy files, thread pool, copiers ----

namespace zyn {

namespace {

constexpr std::size_t kReplacingBuffer = 64 * 1024;
constexpr int kTempNameTries = 1000;

}  // namespace

ReplacingFile::ReplacingFile(const std::string& target, bool createFolders)
    : target_(target), entry_(WinCall([&] { return platform::Current().openEntry(target, createFolders); })) {
  // Shared by all threads, so two writers in this process get different names; the process id in
  // the stem separates processes.
  static std::atomic<unsigned> counter{0};
  if (entry_.name.empty() || entry_.name == "." || entry_.name == "..")
    throw OSError("cannot write " + target + ": not a file name");
  // For "a.txt" in process 4711 the first name tried is "a.txt.~4711-0.tmp". It lies in the
  // target's own folder because a rename works only within one file system.
  const std::string stem = entry_.name + ".~" + std::to_string(::getpid()) + "-";
  // A name that is taken (by anything, a planted link included) is passed over.
  for (int i = 0; i < kTempNameTries; ++i) {
    std::string name = stem + std::to_string(counter++) + ".tmp";
    fd_ = ::openat(entry_.folder.get(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd_ >= 0) {
      leaf_ = std::move(name);
      // A path for code that cannot work with a descriptor. It leads through the held folder, so
      // it is valid only in this process and while this object keeps that folder open.
      temp_ = "/proc/self/fd/" + std::to_string(entry_.folder.get()) + "/" + leaf_;
      // The file it replaces keeps its mode, owner and group.
      struct stat old {};
      // A link at the target is not followed, so its mode and owner are not taken over; the new
      // file then keeps those it was created with.
      if (::fstatat(entry_.folder.get(), entry_.name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(old.st_mode)) {
        // The owner is set before the mode because changing the owner can clear the set-user and
        // set-group bits, which the mode then restores.
        if (::fchown(fd_, old.st_uid, old.st_gid) != 0) {
        }  // only where permitted
        if (::fchmod(fd_, old.st_mode & 07777) != 0) {
        }
      }
      return;
    }
    // Only a taken name leads to another try; any other error would come back with each new name.
    if (errno != EEXIST) throw OSError("cannot write " + target + ": " + std::strerror(errno));
  }
  throw OSError("cannot write " + target + ": no free temporary name beside it");
}

ReplacingFile::~ReplacingFile() {
  // After commit, even a failed one, the descriptor and the temporary file have been dealt with.
  // Otherwise the unfinished file is removed and the target stays as it was.
  if (committed_) return;
  ::close(fd_);
  ::unlinkat(entry_.folder.get(), leaf_.c_str(), 0);
}

// Writes until everything is out, since one call may take only a part. The first error is kept in
// failed_ and stops all later output; it is not thrown here but by commit, so a caller that skips
// commit never hears of it.
void ReplacingFile::writeOut(std::string_view data) {
  while (!failed_ && !data.empty()) {
    const ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) failed_ = n < 0 ? errno : EIO;
    else data.remove_prefix(static_cast<std::size_t>(n));
  }
}

void ReplacingFile::write(std::string_view data) {
  if (committed_) throw UsageError("write after commit of " + target_);
  if (buffer_.size() + data.size() <= kReplacingBuffer) {
    buffer_.append(data);
    return;
  }
  // What is buffered goes out first, so that a large block written directly does not overtake it.
  // Blocks of 64 KB or more bypass the buffer.
  writeOut(buffer_);
  buffer_.clear();
  if (data.size() >= kReplacingBuffer) writeOut(data);
  else buffer_.append(data);
}

void ReplacingFile::commit() {
  if (committed_) return;
  // Set before anything can fail, so that the destructor does not close the descriptor a second
  // time after an exception.
  committed_ = true;
  writeOut(buffer_);
  buffer_.clear();
  // Closing can report a write error that was delayed until then, so it happens before the rename
  // and a failure keeps the old target.
  const bool closed = ::close(fd_) == 0;
  fd_ = -1;
  const int dir = entry_.folder.get();
  if (failed_ || !closed || ::renameat(dir, leaf_.c_str(), dir, entry_.name.c_str()) != 0) {
    // The earliest failure is the one reported. errno belongs to the rename only if the writing
    // and closing succeeded.
    const int err = failed_ ? failed_ : !closed ? EIO : errno;
    ::unlinkat(dir, leaf_.c_str(), 0);
    throw OSError("cannot write " + target_ + ": " + std::strerror(err));
  }
}

// Whoever opens the target sees either the old content or the complete new one, since the rename
// replaces it in one step.
void WriteFileReplacing(const std::string& target, std::string_view data) {
  ReplacingFile file(target);
  file.write(data);
  file.commit();
}

TempProxyFile::TempProxyFile(std::string fileName, bool binary)
    : fileName_(std::move(fileName)), binary_(binary), tmp_(nullptr) {
  std::error_code ec;
  std::string tmpl = (fs::temp_directory_path(ec) / "TmpPrxyXXXXXX").string();
  int fd = mkstemp(tmpl.data());
  if (fd < 0) throw OSError("cannot create a temporary file");
  unlink(tmpl.c_str());  // anonymous from now on
  // Opened for reading as well as writing because close() reads the content back to copy it to the
  // target.
  tmp_ = fdopen(fd, "w+b");
  if (!tmp_) {
    ::close(fd);
    throw OSError("cannot open a temporary file");
  }
}

TempProxyFile::~TempProxyFile() {
  // A destructor must not throw, so an error in the final copy is lost here. Call close()
  // explicitly to learn of it.
  try {
    close();
  } catch (const Error&) {
  }
}

void TempProxyFile::write(std::string_view data) {
  if (!tmp_) throw UsageError("TempProxyFile: write after close");
  // Declared outside the branch because data refers to it until fwrite has run.
  std::string text;
  if (!binary_) {
    for (char c : data) {
      // A carriage return goes before each newline, even where one is there already: "a\n" becomes
      // "a\r\n" but "a\r\n" becomes "a\r\r\n". Text callers therefore pass bare newlines.
      if (c == '\n') text += '\r';
      text += c;
    }
    data = text;
  }
  if (std::fwrite(data.data(), 1, data.size(), tmp_) != data.size()) throw OSError("cannot write a temporary file");
}

void TempProxyFile::close() {
  if (!tmp_) return;
  std::FILE* f = tmp_;
  // Cleared before the copying, so a second close does nothing and a later write is refused, even
  // when the copy below throws.
  tmp_ = nullptr;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> guard(f, std::fclose);
  // Besides going back to the start, the rewind is needed between writing and reading on one
  // stream.
  std::rewind(f);
  std::ofstream out(LocalPath(fileName_), std::ios::binary | std::ios::trunc);
  if (!out) throw OSError("cannot write " + fileName_);
  char buf[65536];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.write(buf, static_cast<std::streamsize>(n));
  // A failed write in the loop leaves its mark on the stream, so this single test covers all of
  // them as well as the flush.
  if (!out.flush()) throw OSError("cannot write " + fileName_);
}

void ThreadPool::starmap(const std::function<void(const List&)>& function, const std::vector<List>& args) const {
  // Without threads the calls run here in order, and the first exception ends the run. With
  // threads the remaining calls are still made and the first exception caught is thrown at the
  // end.
  if (threads_ <= 0) {
    for (const auto& a : args) function(a);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::mutex mu;
  std::exception_ptr failure;
  std::vector<std::thread> workers;
  for (int t = 0; t < threads_; ++t)
    workers.emplace_back([&] {
      // The atomic increment hands each index to exactly one worker. function may run in several
      // threads at once, so whatever it shares needs its own locking.
      for (std::size_t i; (i = next++) < args.size();) {
        try {
          function(args[i]);
        } catch (...) {
          std::lock_guard lock(mu);
          if (!failure) failure = std::current_exception();
        }
      }
    });
  // All workers must end before the function returns, because they use its local variables by
  // reference.
  for (auto& w : workers) w.join();
  if (failure) std::rethrow_exception(failure);
}

namespace {

bool MatchesAny(const std::string& name, const std::vector<std::string>& patterns) {
  // An empty list matches nothing, so an empty exclude list excludes no file.
  for (const auto& p : patterns)
    if (fnmatch(p.c_str(), name.c_str(), FNM_CASEFOLD) == 0) return true;
  return false;
}

std::string JoinWin(const std::string& folder, const std::string& name) {
  if (folder.empty() || folder.back() == '\\' || folder.back() == '/') return folder + name;
  return folder + (folder.find('\\') != std::string::npos || (folder.size() >= 2 && folder[1] == ':') ? "\\" : "/") + name;
}

// Scoped indentation of a copier's log lines.
struct Indent {
  Logger& l;
  explicit Indent(Logger& logger) : l(logger) { l.inc(); }
  ~Indent() {
    // The indentation is also undone while an exception passes through, when a second one leaving
    // the destructor would end the program.
    try {
      l.dec();
    } catch (const Error&) {
    }
  }
};

std::string Join(const std::vector<std::string>& v, const char* sep) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : sep) + x;
  return s;
}

}  // namespace

FileFolderCopier::FileFolderCopier(std::shared_ptr<Logger> logger, int logLevel, bool forceCopy, bool dryRun,
                                   int threadcount)
    : logger_(std::move(logger)), logLevel_(logLevel), forceCopy_(forceCopy), dryRun_(dryRun), pool_(threadcount) {
  // A logger is always present from here on, so the other methods use it without a test.
  if (!logger_) logger_ = std::make_shared<NullLogger>();
}

bool FileFolderCopier::_copyfile(const std::string& source, const std::string& target, int) {
  // The source's status comes from the cache, as a source is expected to stay as it is, while the
  // target is examined afresh because copying changes it.
  auto src = stats_.stat(source);
  if (!forceCopy_) {
    auto dst = GetStat(target);
    // Equal size and equal modification time in whole seconds count as the same content. This
    // works because a copy is given its source's time below.
    if (src && dst && dst->isFile && dst->size == src->size && dst->modTime == src->modTime) {
      if (logLevel_ > 4) logger_->info("_copyfile already up-to-date");
      return false;
    }
  }
  if (logLevel_ > 3) {
    logger_->info("_copyfile");
    logger_->info("\t   " + source);
    logger_->info("\t-> " + target);
  }
  // A dry run answers true for a file it would have copied, after logging it.
  if (dryRun_) return true;
  const auto fail = [&](int err) {
    throw OSError("cannot copy " + source + " to " + target + ": " + std::strerror(err));
  };
  UniqueFd in;
  try {
    in = OpenForReading(source);
  } catch (const std::exception& e) {
    throw OSError("cannot copy " + source + " to " + target + ": " + e.what());
  }
  struct stat st {};
  // From here on the opened file is examined, not its path, so the type, mode and time belong to
  // the bytes that are copied.
  if (::fstat(in.get(), &st) != 0) fail(errno);
  if (!S_ISREG(st.st_mode)) fail(EINVAL);
  // A fresh file beside the target, in its folder held open, renamed over it: whatever is at
  // the target (a link, a second name of another file) is replaced, never written through.
  ReplacingFile out(target);
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail(errno);
    if (n == 0) break;
    for (ssize_t done = 0; done < n;) {
      // Writes straight to the descriptor. The buffer of ReplacingFile stays empty, so commit has
      // nothing to add after these bytes.
      const ssize_t w = ::write(out.fd(), buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail(w < 0 ? errno : EIO);
      done += w;
    }
  }
  // The source's mode, never read-only, and its time.
  if (::fchmod(out.fd(), (st.st_mode & 07777) | S_IWUSR) != 0) fail(errno);
  // The access time is left alone. The modification time has to be set after the last write, which
  // would change it, and before the rename, so the target appears with its final time.
  const struct timespec times[2] = {{0, UTIME_OMIT}, st.st_mtim};
  if (::futimens(out.fd(), times) != 0) fail(errno);
  out.commit();
  return true;
}

bool FileFolderCopier::CopyFile(const std::string& source, const std::string& target, int flags) {
  if (logLevel_ > 2) {
    logger_->info("CopyFile");
    logger_->info("\t   " + source);
    logger_->info("\t-> " + target);
  }
  if (!stats_.isfile(source)) {
    logger_->error("CopyFile: File Not Found");
    logger_->info("\t-> " + source);
    return false;
  }
  Indent in(*logger_);
  // The result is not used: true from CopyFile means that the source was found and nothing was
  // thrown, not that bytes were copied.
  _copyfile(source, target, flags);
  return true;
}

bool FileFolderCopier::RemoveFile(const std::string& path) {
  if (logLevel_ > 2) {
    logger_->info("RemoveFile");
    logger_->info("\t   " + path);
  }
  // The status does not follow links, so a link whose destination is gone is still found and can
  // be removed.
  if (!GetStat(path)) {
    logger_->error("RemoveFile: File Not Found");
    logger_->info("\t-> " + path);
    return false;
  }
  if (!dryRun_) {
    // Removed from its folder held open: a link there goes, not what it leads to.
    platform::OpenedEntry e = WinCall([&] { return platform::Current().openEntry(path); });
    // A folder answers EISDIR and is then removed as an empty folder; one with content fails. An
    // entry that has vanished in the meantime counts as removed.
    if (::unlinkat(e.folder.get(), e.name.c_str(), 0) != 0 &&
        (errno != EISDIR || ::unlinkat(e.folder.get(), e.name.c_str(), AT_REMOVEDIR) != 0) && errno != ENOENT)
      throw OSError("cannot remove " + path + ": " + std::strerror(errno));
  }
  return true;
}

void FileFolderCopier::CopyFolder(const std::string& source, const std::string& target, bool recursive,
                                  const std::vector<std::string>& exclude, bool mustExist, int flags) {
  if (logLevel_ > 2) {
    logger_->info(std::string("CopyFolder") + (recursive ? "Recursive" : ""));
    logger_->info("\t   " + source);
    logger_->info("\t-> " + target);
    if (!exclude.empty()) logger_->info("\texclude " + Join(exclude, ", "));
  }
  std::string folder = source;
  std::vector<std::string> patterns{"*"};
  std::size_t cut = source.find_last_of("\\/");
  // Only a "*" in the last part makes it a list of patterns: "C:\in\*.dll;*.exe" gives folder
  // "C:\in" with "*.dll" and "*.exe". Otherwise the whole source is the folder and everything in
  // it matches.
  if (cut != std::string::npos && source.find('*', cut) != std::string::npos) {
    folder = source.substr(0, cut);
    patterns.clear();
    std::string list = source.substr(cut + 1);
    for (std::size_t a = 0; a <= list.size();) {
      std::size_t e = list.find(';', a);
      if (e == std::string::npos) e = list.size();
      if (e > a) patterns.push_back(list.substr(a, e - a));
      a = e + 1;
    }
  }
  if (!stats_.isdir(folder)) {
    // A missing folder is never an exception; mustExist only decides whether it is logged.
    if (mustExist) logger_->error("CopyFolder: Folder Not Found");
    return;
  }
  Indent in(*logger_);
  if (recursive) {
    copyTree(folder, patterns, target, exclude, flags);
    return;
  }
  // The files are chosen before the target is touched, so a selection that matches nothing creates
  // no folder.
  std::vector<std::string> files;
  for (const auto& f : getFiles(folder))
    if (MatchesAny(f, patterns) && !MatchesAny(f, exclude)) files.push_back(f);
  if (files.empty()) return;
  // Called for its effect of creating the target folder; the opened folder itself is dropped.
  if (!dryRun_) OpenRoot(target, true);
  for (const auto& f : files) _copyfile(JoinWin(folder, f), JoinWin(target, f), flags);
}

void FileFolderCopier::copyTree(const std::string& folder, const std::vector<std::string>& patterns,
                                const std::string& target, const std::vector<std::string>& exclude, int flags) {
  // Unlike the copy of a single level, the tree copy creates the target folder before looking at
  // the files, so folders without a matching file appear in the target too.
  if (!dryRun_) OpenRoot(target, true);
  for (const auto& f : getFiles(folder)) {
    if (!MatchesAny(f, patterns) || MatchesAny(f, exclude)) continue;
    try {
      _copyfile(JoinWin(folder, f), JoinWin(target, f), flags);
    } catch (const Error&) {
      logger_->error("Failed copying " + JoinWin(folder, f));
      // Names the file in the log and lets the exception go on, so the first failure ends the
      // whole tree copy.
      throw;
    }
  }
  // Patterns and exclusions apply to file names only; every sub-folder is entered, whatever its
  // name.
  for (const auto& d : getSubDirs(folder)) copyTree(JoinWin(folder, d), patterns, JoinWin(target, d), exclude, flags);
}

PlatformFileFolderCopier::PlatformFileFolderCopier(std::string platform, std::shared_ptr<Logger> logger, int logLevel,
                                                   bool forceCopy, bool dryRun, int threadcount)
    : FileFolderCopier(std::move(logger), logLevel, forceCopy, dryRun, threadcount), platform_(std::move(platform)) {
  if (platform_ == "Win32")
    bit_ = kCF_Win32Only;
  else if (platform_ == "x64")
    bit_ = kCF_x64Only;
  else
    throw ValueError("unknown platform " + QuoteText(platform_));
}

bool PlatformFileFolderCopier::wanted(const std::string& source, int flags) {
  int platforms = flags & kCF_All;
  // Neither platform bit or both of them mean that the entry suits every platform. A single bit
  // must be this copier's own: kCF_Win32Only is ignored by a copier for x64.
  if (platforms == 0 || platforms == kCF_All || (platforms & bit_)) return true;
  Indent in(*logger_);
  logger_->info("Platform ignore " + source);
  return false;
}

bool PlatformFileFolderCopier::CopyFile(const std::string& source, const std::string& target, int flags) {
  return wanted(source, flags) && FileFolderCopier::CopyFile(source, target, flags);
}

void PlatformFileFolderCopier::CopyFolder(const std::string& source, const std::string& target, bool recursive,
                                          const std::vector<std::string>& exclude, bool mustExist, int flags) {
  if (wanted(source, flags)) FileFolderCopier::CopyFolder(source, target, recursive, exclude, mustExist, flags);
}

bool PlatformFileFolderCopier::_copyfile(const std::string& source, const std::string& target, int flags) {
  std::size_t cut = source.find_last_of("\\/");
  // Only names ending in .dll or .exe are opened and checked. A dry run skips the check, so it can
  // announce a file that a real run refuses.
  if (!dryRun_ && isBinary(cut == std::string::npos ? source : source.substr(cut + 1))) {
    auto machine = getbinary_machine(source);
    if (!machine || (*machine != IMAGE_FILE_MACHINE_AMD64 && *machine != IMAGE_FILE_MACHINE_I386)) {
      logger_->error("Invalid Image Header: " + source + " (machine=" + (machine ? std::to_string(*machine) : "None") + ")");
      return false;
    }
    bool file64 = *machine == IMAGE_FILE_MACHINE_AMD64;
    // A binary of the other platform is accepted when the flags name this copier's platform, for
    // instance a 32-bit program marked kCF_x64Only in an x64 copy.
    if (file64 != (bit_ == kCF_x64Only) && !(flags & bit_)) {
      logger_->error("Platform Mismatch: " + source);
      return false;
    }
  }
  return FileFolderCopier::_copyfile(source, target, flags);
}

}  // namespace zyn

namespace zyn {

namespace {

// Checks the descriptor (a regular file, `check`, at most maxSize bytes) and reads it whole.
// Whatever was read is wiped when the reading fails.
template <class Check>
std::string ReadCheckedFd(const UniqueFd& fd, std::size_t maxSize, const Check& check) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw OSError(std::strerror(errno));
  if (!S_ISREG(st.st_mode)) throw OSError("not a regular file");
  // The caller's check runs on the opened file and before any of its content is read.
  check(st);
  const std::string tooLarge = "larger than " + std::to_string(maxSize) + " bytes";
  if (static_cast<std::uintmax_t>(st.st_size) > maxSize) throw OSError(tooLarge);
  // One byte more than allowed, so that a file that has grown shows itself: with maxSize 10 the
  // loop can read 11 bytes, and 11 is refused.
  std::string bytes(maxSize + 1, '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved because the calls that follow may change errno. explicit_bzero is used since an
      // ordinary memset on memory about to be freed may be optimized away.
      const int err = errno;
      explicit_bzero(bytes.data(), got);
      throw OSError(std::strerror(err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > maxSize) {  // grew after the size check
    explicit_bzero(bytes.data(), got);
    throw OSError(tooLarge);
  }
  bytes.resize(got);
  return bytes;
}

// Opens the file without blocking (a FIFO in its place cannot hang the caller) and reads
// it as ReadCheckedFd does.
template <class Check>
std::string ReadCheckedFile(const std::string& path, std::size_t maxSize, int flags, const Check& check) {
  // The system call would stop at the NUL and open a file with a shorter name than the one given.
  if (path.find('\0') != std::string::npos) throw OSError("the name holds a NUL");
  const std::string local = LocalPath(path).string();
  UniqueFd fd(::open(local.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | flags));
  // With O_NOFOLLOW, ELOOP is what a link at the last part gives. Without that flag it means too
  // many links on the way, so the system's own text is used.
  if (fd.get() < 0) throw OSError(errno == ELOOP && (flags & O_NOFOLLOW) ? "a link" : std::strerror(errno));
  return ReadCheckedFd(fd, maxSize, check);
}

}  // namespace

void ForFilesBelow(
    const platform::Root& root, const std::function<void(const FileBelow&)>& take,
    const std::function<bool(const std::vector<std::string>&, const std::string&)>& enter,
    const std::function<void(const std::vector<std::string>&, const std::exception&)>& failed) {
  // One entry for each open folder on the way down, with its sorted names and the next one to
  // visit. The walk keeps its own stack and does not recurse.
  struct Level {
    platform::Root own;  // none for the root itself
    std::vector<std::string> names;
    std::size_t next = 0;
  };
  std::vector<Level> levels;
  // At the top of the loop it holds one name fewer than levels has entries, since the root has no
  // name.
  std::vector<std::string> folders;  // the names of levels below the root
  auto open = [&](platform::Root own) {
    try {
      std::vector<std::string> names = (own.valid() ? own : root).list();
      std::sort(names.begin(), names.end());
      levels.push_back({std::move(own), std::move(names)});
      return true;
    } catch (const std::exception& e) {
      // A folder that cannot be listed is reported with its full list of names, and the walk goes
      // on without it.
      if (failed) failed(folders, e);
      return false;
    }
  };
  if (!open(platform::Root())) return;
  while (!levels.empty()) {
    Level& level = levels.back();
    if (level.next == level.names.size()) {
      levels.pop_back();
      // The root's own level has no name to take back, so the last pop leaves folders alone.
      if (!levels.empty()) folders.pop_back();
      continue;
    }
    const platform::Root& folder = level.own.valid() ? level.own : root;
    // Copied, not referenced, and the references level and folder are not used once open() has
    // added a level, because growing the vector can move its elements.
    const std::string name = level.names[level.next++];
    std::optional<struct stat> st;
    try {
      st = folder.stat(name);
    } catch (const std::exception&) {
    }
    // An entry that has gone or whose status cannot be read is passed over without a call to
    // failed.
    if (!st) continue;
    if (S_ISREG(st->st_mode)) {
      take(FileBelow{folder, name, *st, folders});
    } else if (S_ISDIR(st->st_mode) && (!enter || enter(folders, name))) {
      // Added after enter has been asked, so enter sees the parents and the name separately, and
      // before the folder is opened, so failed sees the complete list.
      folders.push_back(name);
      platform::Root sub;
      try {
        sub = folder.sub(name);
      } catch (const std::exception& e) {
        if (failed) failed(folders, e);
        folders.pop_back();
        continue;
      }
      // open() has already reported the failure; only the name has to be taken back.
      if (!open(std::move(sub))) folders.pop_back();
    }
  }
}

std::string ReadRegularFile(const platform::Root& root, std::string_view rel, std::size_t maxSize) {
  return ReadCheckedFd(root.openRead(rel), maxSize, [](const struct stat&) {});
}

std::string ReadOwnerOnlyFile(const std::string& path, std::size_t maxSize) {
  // No flag against links is passed, so a link is followed, and owner and mode are those of the
  // file it leads to. Mode 0600 passes; 0640 leaves 040 after the mask and is refused.
  return ReadCheckedFile(path, maxSize, 0, [](const struct stat& st) {
    if (st.st_uid != ::geteuid()) throw OSError("not owned by the current user");
    if ((st.st_mode & 077) != 0) throw OSError("readable or writable by others");
  });
}

std::string ReadRegularFile(const std::string& path, std::size_t maxSize) {
  // O_NOFOLLOW concerns the last part of the path only; links among the folders above it are still
  // followed.
  return ReadCheckedFile(path, maxSize, O_NOFOLLOW, [](const struct stat&) {});
}

}  // namespace zyn
