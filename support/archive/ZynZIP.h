// ZIP archives: an archive that extracts entries with their time stamps and copies entries
// from another archive without recompressing them, the packer with per-extension
// compression, and the manager that keeps the archives of a build up to date.
// Paths are Windows paths of the installation's hosts or paths of this machine.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "support/host/FileUtil.h"
#include "support/core/Logger.h"
#include "support/core/Value.h"

struct zip;
struct zip_source;

namespace zyn {

// Compression methods as stored in the ZIP headers.
inline constexpr int ZIP_STORED = 0;
inline constexpr int ZIP_DEFLATED = 8;

inline constexpr int maxZipTimeDiff = 2;  // seconds; ZIP times have 2-second resolution
inline constexpr const char* kIsAPackage = "IsAPackage";
inline constexpr const char* kNotAPackage = "NotAPackage";

// A file that is not a readable ZIP archive, or an entry whose headers disagree.
struct BadZipFile : ValueError {
  using ValueError::ValueError;
};

// One entry as its central-directory record describes it. date_time is the stored local
// time (2-second resolution, years from 1980).
struct ZipInfo {
  std::string filename;  // as stored, "/" between folders
  DateTime date_time{1980, 1, 1, 0, 0, 0, 0};
  int compress_type = ZIP_STORED;
  std::string comment;
  std::string extra;  // raw extra-field records of the central directory
  std::uint32_t external_attr = 0;
  std::uint16_t flag_bits = 0;
  std::uint32_t CRC = 0;
  std::uint64_t compress_size = 0, file_size = 0;
  std::uint64_t header_offset = 0;  // of the local header; only for entries read from the file
  bool isDir() const { return !filename.empty() && filename.back() == '/'; }
};

// Pieces of Windows and native paths alike: the part after the last separator, the part
// before it, and a join with the folder's own separator (a backslash unless it has only "/").
std::string PathBaseName(const std::string& path);
std::string PathDirName(const std::string& path);
std::string PathJoin(const std::string& folder, const std::string& name);

// True when an entry name stays inside the folder it is extracted into: not absolute, no
// drive ("C:"), no UNC prefix and no ".." part (either separator).
bool IsSafeZipEntryName(std::string_view name);

// An archive opened in mode "r" (read), "w" (created or truncated) or "a" (appended to,
// created when missing). Entries added are written when the archive is closed (or flushed);
// until then their records may lack the CRC and the compressed size. Names
// given with backslashes are stored with "/". Not to be shared between threads.
class ZipFile {
 public:
  // compression: the default for entries written without one. allowZip64 off refuses
  // entries of 2 GiB and more. A missing or unreadable archive in mode "r" is OSError,
  // one that is not a ZIP archive BadZipFile, an unknown mode ValueError.
  explicit ZipFile(const std::string& file, const std::string& mode = "r", int compression = ZIP_DEFLATED,
                   bool allowZip64 = false);
  // An archive already opened for reading (a regular file checked by its opener), read
  // through that descriptor only; shown names it in messages.
  ZipFile(platform::UniqueFd file, const std::string& shown);
  ~ZipFile();  // closes; errors are then lost (call close)
  ZipFile(const ZipFile&) = delete;
  ZipFile& operator=(const ZipFile&) = delete;

  const std::string& filename() const { return file_; }
  bool closed() const { return za_ == nullptr; }
  std::vector<ZipInfo> infolist() const;
  std::vector<std::string> namelist() const;
  std::optional<ZipInfo> findinfo(std::string_view name) const;
  ZipInfo getinfo(std::string_view name) const;  // KeyError when missing

  // The decompressed contents (the CRC is checked). Pending entries are flushed first. An
  // entry that unpacks to more than limit bytes is BadZipFile, whatever its record claims.
  std::string read(std::string_view name, std::uint64_t limit = UINT64_MAX);

  // Adds a file under arcname (default: the file's name without its folder).
  void write(const std::string& fileName, const std::string& arcname = {},
             std::optional<int> compressType = std::nullopt);
  // Adds data with the entry's name, date-time, comment and attributes.
  void writestr(const ZipInfo& info, std::string_view data, std::optional<int> compressType = std::nullopt);
  void writestr(const std::string& arcname, std::string_view data,
                std::optional<int> compressType = std::nullopt);

  // Writes the pending entries and reopens the archive for appending.
  void flush();
  void close();  // OSError (or BadZipFile) when the archive cannot be written

  // Writes the entry's contents to targetFile (creating its folders) and gives the file
  // the entry's date-time as local time; returns targetFile. Entry names that could leave
  // a target folder are refused (ValueError) before anything is written. A folder entry
  // creates the folder.
  // The file at the name is replaced, never written through (a link there is removed).
  std::string extractWithDateTime(const std::string& member, const std::string& targetFile);
  std::string extractWithDateTime(const ZipInfo& info, const std::string& targetFile);
  // The same below a folder held open: rel (the entry's path, either separator) is created
  // exclusively beneath root with the folders on the way; anything already at rel fails.
  void extractTo(const ZipInfo& info, const platform::Root& root, std::string_view rel);

  // Copies an entry of source (open) under arcname (default: its name), keeping its
  // date-time, method, comment, extra field, CRC, sizes and attributes. With
  // copyCompressedData the stored bytes are copied as they are, right away; source may be
  // closed afterwards. A name already present is a ValueError; a local header that does not
  // match, or data that ends early, is BadZipFile and adds nothing.
  void copyFromZip(ZipFile& source, const std::string& member, const std::string& arcname = {},
                   bool copyCompressedData = true);
  void copyFromZip(ZipFile& source, const ZipInfo& info, const std::string& arcname = {},
                   bool copyCompressedData = true);

  struct RawPart;  // compressed bytes waiting in the spool file

 private:
  void open();
  void loadDirectory();
  void requireOpen() const;
  void requireWritable() const;
  void addEntry(const ZipInfo& info, ::zip_source* src, std::optional<int> method, std::uint64_t size);
  std::int64_t indexOf(std::string_view name) const;

  // The local file: the archive's own path, or the held descriptor's.
  std::string local() const;

  std::string file_, mode_;
  platform::UniqueFd held_;
  int compression_;
  bool allowZip64_;
  ::zip* za_ = nullptr;
  std::vector<ZipInfo> infos_;  // in index order
  std::unordered_map<std::string, std::size_t> index_;  // name -> its first index
  std::uint64_t archiveSize_ = 0;  // of the file as read
  bool pending_ = false;
  std::FILE* spool_ = nullptr;
  std::vector<std::unique_ptr<RawPart>> parts_;
};

// The file's modification time as local date and time (whole seconds).
DateTime getDateTimeForFile(const std::string& file);
// An entry named name (backslashes become "/") with the comment kIsAPackage or kNotAPackage.
ZipInfo createZipInfo(const std::string& name, const DateTime& dateTime, bool isPackage = false,
                      int compression = ZIP_DEFLATED);
// The entry's date-time read as local time, in seconds since the epoch.
std::time_t getTimeFromInfo(const ZipInfo& info);
// Whether the source is newer than the target. Equal times need equal sizes; on the same
// (local) day only a difference of whole hours with equal sizes is accepted (false); any
// other difference on the same day is a ValueError; on different days the later wins.
bool checkIsNewer(std::time_t sourceTime, std::time_t targetTime, std::uint64_t sourceSize,
                  std::uint64_t targetSize);
bool checkZipIsNewer(const ZipInfo& info, const std::string& targetFile);
bool checkFileIsNewer(const std::string& sourceFile, const std::string& targetFile);
// ZIP_STORED for ".zip" and ".cab" (any case), else ZIP_DEFLATED.
int getZIPCompression(const std::string& fileName);

// Packs sources into one archive. Subclasses supply each source's data and archive name.
class Packer {
 public:
  virtual ~Packer() = default;
  virtual std::string getData(const std::string& source) = 0;
  virtual std::string getZipFName(const std::string& source) = 0;
  // By lower-cased extension; unknown kinds are deflated with a notice on standard output.
  virtual int getCompressionType(const std::string& source, std::string_view data);
  virtual std::string getComment(const std::string& source, std::string_view data);
  virtual DateTime getDateTime(const std::string& source);  // default: the file's time
  virtual void endPacking(ZipFile& archive);                // before the archive closes
  // Writes target from the sources. Any failure removes the half-written archive and is
  // passed on.
  void pack(const std::string& target, const std::vector<std::string>& sources,
            const std::shared_ptr<Logger>& logger);
};

class ZipMgr;

// An entry that ZipMgr keeps in an archive.
class ZE_Base {
 public:
  explicit ZE_Base(std::string name);
  virtual ~ZE_Base() = default;
  const std::string& name() const { return name_; }
  const std::string& lname() const { return lname_; }
  virtual std::uint64_t size() const = 0;
  // Whether existing, an entry of archive, no longer matches.
  virtual bool needsUpdate(const ZipInfo& existing, ZipFile& archive) const = 0;
  virtual void writeInto(ZipFile& archive, const std::string& arcname) const = 0;
  // What the contents log shows as the source.
  virtual std::string describe() const { return name_; }

 private:
  std::string name_, lname_;
};

// A file: out of date when the sizes differ or the file is more than maxZipTimeDiff later.
class ZE_FName : public ZE_Base {
 public:
  ZE_FName(const std::string& file, StatCache& stats);  // OSError when the file is missing
  std::uint64_t size() const override { return stat_.size; }
  bool needsUpdate(const ZipInfo& existing, ZipFile& archive) const override;
  void writeInto(ZipFile& archive, const std::string& arcname) const override;

 private:
  FileStat stat_;
};

// Data held in the scratch archive under its CRC name: out of date when the CRC, the size
// or the data (by its SHA-256, 32 raw bytes) differ; written by raw copy. The scratch
// archive must outlive the entry.
class ZE_ZippedData : public ZE_Base {
 public:
  ZE_ZippedData(std::string scratchName, std::uint64_t size, std::uint32_t crc, std::string sha256,
                ZipFile& scratch);
  std::uint64_t size() const override { return size_; }
  bool needsUpdate(const ZipInfo& existing, ZipFile& archive) const override;
  void writeInto(ZipFile& archive, const std::string& arcname) const override;
  std::uint32_t crc() const { return crc_; }

 private:
  std::uint64_t size_;
  std::uint32_t crc_;
  std::string sha256_;
  ZipFile& scratch_;
};

// What createZip takes for each archive name: a source path or an entry.
using ZipSource = std::variant<std::string, std::shared_ptr<ZE_Base>>;

// Keeps the archives of a build up to date. The logger and the stat cache must outlive
// the manager.
class ZipMgr {
 public:
  // scratchFName (may be empty: no data parts): the scratch archive is scratchFName + ".zip".
  ZipMgr(std::shared_ptr<Logger> logger, StatCache& statCache, std::string scratchFName = {});
  ~ZipMgr();
  ZipMgr(const ZipMgr&) = delete;
  ZipMgr& operator=(const ZipMgr&) = delete;

  void clear();  // closes and deletes the scratch archive
  std::shared_ptr<ZE_FName> entryFromFile(const std::string& source);
  // Stores the data once in the scratch archive, named by its CRC-32 and the target's
  // extension ("-1", "-2" ... after the CRC for other data with that CRC); UsageError without
  // a scratch name.
  std::shared_ptr<ZE_ZippedData> entryFromData(const std::string& targetName, std::string_view data);

  struct Result {
    std::string archive;
    std::uint64_t sourceSize = 0, archiveSize = 0;
  };
  // Brings folder\name.zip up to date with files and dataParts (archive name -> source;
  // archive names use backslashes). Absent when files is empty.
  std::optional<Result> createZip(const std::string& folder, const std::string& name,
                                  const std::vector<std::pair<std::string, ZipSource>>& files,
                                  const std::vector<std::pair<std::string, std::shared_ptr<ZE_Base>>>& dataParts = {},
                                  bool logContents = false);

 private:
  bool isUpToDate(ZipFile& old, const std::vector<std::pair<std::string, std::shared_ptr<ZE_Base>>>& all,
                  std::size_t fileCount, std::size_t dataCount);
  void writeArchive(const std::string& target, ZipFile* old,
                    const std::vector<std::pair<std::string, std::shared_ptr<ZE_Base>>>& all);

  std::shared_ptr<Logger> logger_;
  StatCache& stats_;
  std::string scratchFName_;
  std::unique_ptr<ZipFile> scratch_;
  std::map<std::string, std::string> scratchSha256_;  // scratch entry name: SHA-256 of its data
};

// A manager with the copier's logger and stat cache; the copier must outlive it.
std::unique_ptr<ZipMgr> ZipMgrFromCopier(FileFolderCopier& copier, const std::string& scratchFName = {});

}  // namespace zyn
