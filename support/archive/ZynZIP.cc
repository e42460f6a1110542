/*
 * Reads, writes, copies and extracts ZIP archives through libzip, and on top of that packs source
 * files and rebuilds an archive when its contents have changed. Opening an archive also parses its
 * central directory into infos_ and index_, kept in libzip's entry order so that one index serves
 * both. Added entries are only queued: pending_ marks them, and libzip pulls their data in close()
 * or flush(), so spooled bytes and source files must last until then. Reading, extracting or
 * copying from an archive with queued entries flushes it first, which reloads the directory.
 * ZipMgr compares its sources with the old archive, carries unchanged entries over and swaps the
 * new file in at the end.
 */
#include "support/archive/ZynZIP.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <openssl/evp.h>
#include <zip.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "platform/WinError.h"
#include "support/archive/ZipRecords.h"

namespace fs = std::filesystem;

namespace zyn {

namespace {

using namespace zip_records;

// Fixed part sizes of the records.
constexpr std::size_t kLocalSize = 30, kCentralSize = 46, kEndSize = 22, kLocatorSize = 20;
// Applied by addEntry() when allowZip64_ is off: sizes of 2147483647 bytes and more are refused,
// well before the 32-bit fields are full.
constexpr std::uint64_t kZip64Limit = 0x7FFFFFFF;
// Piece size for unpacking into a stack buffer in ReadEntry and for spooling compressed bytes in
// copyFromZip.
constexpr std::size_t kCopyChunk = 65536;

// ZIP numbers are little-endian. Building them byte by byte needs no alignment and gives the same
// result on any host: the bytes 50 4B become 0x4B50. The caller must have checked that the bytes
// are there.
std::uint16_t U16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t U32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// The upper half is widened before the shift, as shifting a 32-bit value by 32 is undefined.
std::uint64_t U64(const unsigned char* p) { return U32(p) | static_cast<std::uint64_t>(U32(p + 4)) << 32; }

// Bytes [offset, offset+n) of an open file; fewer when the file ends.
std::string ReadAt(std::ifstream& in, std::uint64_t offset, std::size_t n) {
  // A read that hit the end leaves the stream in a failed state, in which seekg would do nothing,
  // so the state is cleared first. The string is then cut to what arrived; callers compare its
  // size with what they asked for to notice a short file.
  std::string out(n, '\0');
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(out.data(), static_cast<std::streamsize>(n));
  out.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return out;
}

// The pointer is good only while s lives unchanged, and at is not checked against its size.
const unsigned char* UC(const std::string& s, std::size_t at = 0) {
  return reinterpret_cast<const unsigned char*>(s.data()) + at;
}

// Callers may use backslashes, but entries are stored and looked up with "/", so names pass
// through here before they are added or searched a second time.
std::string NormalizeName(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

// The date packs 7 bits of years since 1980, 4 of month and 5 of day; the time 5 bits of hour, 6
// of minute and 5 of half seconds. Date 0x5A21 is 2025-01-01 and time 0x6C3D is 13:33:58. Values
// are not checked, so a damaged record can give month 0.
DateTime FromDos(std::uint16_t time, std::uint16_t date) {
  return DateTime{1980 + (date >> 9), (date >> 5) & 0xF, date & 0x1F, time >> 11, (time >> 5) & 0x3F,
                  (time & 0x1F) * 2, 0};
}

void ToDos(const DateTime& t, std::uint16_t& time, std::uint16_t& date) {
  // Throws rather than clamps. Seven bits of years end at 1980 + 127 = 2107, and an odd second is
  // lost: 59 is stored as 29 and read back as 58.
  if (t.year < 1980) throw ValueError("ZIP does not support timestamps before 1980");
  if (t.year > 2107 || !t.isValid()) throw ValueError("not a ZIP date-time: " + t.str());
  date = static_cast<std::uint16_t>((t.year - 1980) << 9 | t.month << 5 | t.day);
  time = static_cast<std::uint16_t>(t.hour << 11 | t.minute << 5 | t.second / 2);
}

DateTime LocalDateTime(std::time_t t) {
  std::tm tm{};
  // The reentrant form, since localtime shares one static result between threads. tm counts years
  // from 1900 and months from 0.
  localtime_r(&t, &tm);
  return DateTime{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, 0};
}

// Copies the text, which belongs to the archive, so it has to be called before zip_delete or
// zip_discard.
std::string LibzipError(zip_t* za) { return za ? zip_strerror(za) : "unknown error"; }

std::string OpenError(int code) {
  // When zip_open fails there is no archive to ask for a message, so the code is turned into text
  // through a temporary error object. The text is copied before zip_error_fini releases it.
  zip_error_t e;
  zip_error_init_with_code(&e, code);
  std::string text = zip_error_strerror(&e);
  zip_error_fini(&e);
  return text;
}

// The lower-cased extension with its point, "" when the name has none.
std::string LowerExt(const std::string& path) {
  // Searching the base name keeps a dot in a folder name from counting. "a.tar.GZ" gives ".gz",
  // and ".profile" gives itself.
  std::string base = PathBaseName(path);
  auto pos = base.rfind('.');
  return pos == std::string::npos ? std::string() : LowerText(base.substr(pos));
}

std::uint32_t Crc32(std::string_view data) {
  return static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// SHA-256 of the data, 32 raw bytes: what tells data parts apart when CRC-32s agree.
std::string Sha256(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (!EVP_Digest(data.data(), data.size(), md, &n, EVP_sha256(), nullptr)) throw Error("SHA-256 digest failed");
  return std::string(reinterpret_cast<const char*>(md), n);
}

}  // namespace

// Both separators count whatever the platform, so "a\b/c.txt" gives "c.txt". A path ending in a
// separator gives "".
std::string PathBaseName(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? path : path.substr(pos + 1);
}

// A bare name gives "", which PathJoin takes as no folder and hands the name back unchanged.
std::string PathDirName(const std::string& path) {
  auto pos = path.find_last_of("\\/");
  return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string PathJoin(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  if (folder.back() == '\\' || folder.back() == '/') return folder + name;
  // A "/" is added only when the folder already uses "/" and no backslash: "data/in" gives
  // "data/in/x", while "out" gives "out\x".
  bool native = folder.find('/') != std::string::npos && folder.find('\\') == std::string::npos;
  return folder + (native ? "/" : "\\") + name;
}

bool IsSafeZipEntryName(std::string_view name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return false;  // absolute or UNC
  if (name.size() >= 2 && name[1] == ':') return false;                  // drive
  for (std::size_t a = 0; a <= name.size();) {
    // Cuts the name at either separator and compares whole parts, so "a/../b" is refused while
    // "a..b" passes. For "a/.." the second round starts at 2, finds no separator and takes the
    // rest, "..". After the last part a is one past the size, which ends the loop.
    std::size_t e = name.find_first_of("\\/", a);
    if (e == std::string_view::npos) e = name.size();
    if (name.substr(a, e - a) == "..") return false;
    a = e + 1;
  }
  return true;
}

// ---- ZipFile ----

// Compressed bytes of one copied entry in the spool file, handed to libzip as data that is
// already compressed, so that it is written without recompression.
struct ZipFile::RawPart {
  // Borrowed from the ZipFile, which closes it only after zip_close has read the parts.
  std::FILE* spool;
  // offset is where this entry begins in the shared spool file; pos counts from there, not from
  // the start of the file.
  std::uint64_t offset, length, pos = 0;
  // What libzip is told about the data: sizes, CRC and the method it is already compressed with.
  zip_stat_t st;
  zip_error_t error;
};

// libzip drives a source by commands and does most of the reading inside zip_close, long after
// copyFromZip has returned. userdata is the RawPart kept in parts_.
static zip_int64_t RawPartSource(void* userdata, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* p = static_cast<ZipFile::RawPart*>(userdata);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // libzip may open a source more than once, so each open starts again at the first byte.
      p->pos = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      std::uint64_t n = std::min<std::uint64_t>(len, p->length - p->pos);
      // Zero tells libzip that the data is complete.
      if (n == 0) return 0;
      // pread takes its own position, so the parts can share one spool file without moving each
      // other's place or that of the stdio stream.
      ssize_t got = ::pread(fileno(p->spool), data, n, static_cast<off_t>(p->offset + p->pos));
      // Bytes are still owed here, so an early end of the spool file is an error too; returning 0
      // would pass a cut entry off as complete.
      if (got <= 0) {
        zip_error_set(&p->error, ZIP_ER_READ, errno);
        return -1;
      }
      p->pos += static_cast<std::uint64_t>(got);
      return got;
    }
    // Nothing is released here: the RawPart belongs to parts_ and the spool file to the ZipFile.
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT:
      if (len < sizeof(zip_stat_t)) return -1;
      std::memcpy(data, &p->st, sizeof(zip_stat_t));
      return sizeof(zip_stat_t);
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&p->error, data, len);
    case ZIP_SOURCE_SUPPORTS:
      // The list ends with -1. Seeking is not offered, so libzip reads the part from front to
      // back.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE, ZIP_SOURCE_STAT,
                                            ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&p->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

ZipFile::ZipFile(const std::string& file, const std::string& mode, int compression, bool allowZip64)
    : file_(file), mode_(mode), compression_(compression), allowZip64_(allowZip64) {
  // Mode and method are checked before open() touches the file.
  if (mode != "r" && mode != "w" && mode != "a") throw ValueError("ZipFile requires mode 'r', 'w' or 'a'");
  if (compression != ZIP_STORED && compression != ZIP_DEFLATED)
    throw ValueError("unsupported compression method " + std::to_string(compression));
  open();
}

// Takes over the descriptor and reads through it; shown serves as the name in messages. The method
// and Zip64 settings have no effect, as mode "r" refuses writing.
ZipFile::ZipFile(platform::UniqueFd file, const std::string& shown)
    : file_(shown), mode_("r"), held_(std::move(file)), compression_(ZIP_DEFLATED), allowZip64_(false) {
  if (held_.get() < 0) throw OSError("No such file: " + file_);
  open();
}

// Opening the /proc path gives a new file position each time, so libzip and the directory stream
// don't disturb each other.
std::string ZipFile::local() const {
  // The descriptor's own file, whatever is at the name meanwhile.
  if (held_.get() >= 0) return "/proc/self/fd/" + std::to_string(held_.get());
  return LocalPath(file_).string();
}

ZipFile::~ZipFile() {
  // close() throws when the archive cannot be written, and an exception leaving a destructor would
  // end the program. The failure is lost here, so whoever needs to know about it calls close()
  // first.
  try {
    close();
  } catch (...) {
  }
}

void ZipFile::open() {
  // A file read is opened once: the library and the directory reader both go through that
  // descriptor, never the name again.
  if (mode_ == "r" && held_.get() < 0) held_.reset(::open(LocalPath(file_).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  // O_NONBLOCK keeps the open from hanging on a named pipe; the regular-file test then turns
  // pipes, devices and folders away.
  struct stat st {};
  if (mode_ == "r" && (held_.get() < 0 || ::fstat(held_.get(), &st) != 0 || !S_ISREG(st.st_mode)))
    throw OSError("No such file: " + file_);
  fs::path p = local();
  // "w" drops the old contents, while "a" keeps them and starts an empty archive when there is
  // none.
  int flags = mode_ == "r" ? ZIP_RDONLY : mode_ == "w" ? (ZIP_CREATE | ZIP_TRUNCATE) : ZIP_CREATE;
  int err = 0;
  za_ = zip_open(p.c_str(), flags, &err);
  if (!za_) {
    // Contents that are not a ZIP are told apart from failures to get at the file, such as missing
    // rights.
    if (err == ZIP_ER_NOZIP || err == ZIP_ER_INCONS) throw BadZipFile("File is not a zip file: " + file_);
    throw OSError("cannot open archive " + file_ + ": " + OpenError(err));
  }
  try {
    loadDirectory();
  } catch (...) {
    // The destructor does not run when a constructor throws, so the handle is given up here.
    // zip_discard leaves the file as it is, and the null pointer makes a later close() do nothing.
    zip_discard(za_);
    za_ = nullptr;
    throw;
  }
}

// libzip keeps no header offsets and gives times only through local conversion, so the
// central directory is read here as well; its order is libzip's index order.
void ZipFile::loadDirectory() {
  infos_.clear();
  index_.clear();
  archiveSize_ = 0;
  zip_int64_t count = zip_get_num_entries(za_, 0);
  // A new archive has no file yet, and one opened with "w" may still have its old file on disk, so
  // nothing is read when libzip reports no entries.
  if (count <= 0) return;
  std::ifstream in(local(), std::ios::binary);
  in.seekg(0, std::ios::end);
  std::uint64_t fileSize = static_cast<std::uint64_t>(in.tellg());
  archiveSize_ = fileSize;
  // The end record is 22 bytes plus a comment of at most 65535, so it must start within the last
  // 65557 bytes.
  std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSize + 65535));
  std::string tail = ReadAt(in, fileSize - tailSize, tailSize);
  std::size_t at = std::string::npos;
  // Goes backwards from the last place the record can fit; the condition decrements i before the
  // body uses it, so a tail of exactly 22 bytes starts at 1 and tests index 0. The comment length
  // must also fit, which rules out many chance matches of the signature inside a comment.
  for (std::size_t i = tail.size() >= kEndSize ? tail.size() - kEndSize + 1 : 0; i-- > 0;)
    if (U32(UC(tail, i)) == kEndSig && i + kEndSize + U16(UC(tail, i + 20)) <= tail.size()) {
      at = i;
      break;
    }
  if (at == std::string::npos) throw BadZipFile("File is not a zip file: " + file_);
  std::uint64_t endPos = fileSize - tailSize + at;
  std::uint64_t total = U16(UC(tail, at + 10)), cdSize = U32(UC(tail, at + 12)), cdOffset = U32(UC(tail, at + 16));
  // A Zip64 locator stands directly before the end record. It points to a record whose 64-bit
  // count, size and offset replace the short ones, which cannot hold large values.
  if (endPos >= kLocatorSize) {
    std::string loc = ReadAt(in, endPos - kLocatorSize, kLocatorSize);
    if (loc.size() == kLocatorSize && U32(UC(loc)) == kZip64LocSig) {
      // The offset comes from the file and may be nonsense; past the end it gives a short read,
      // which the size test below catches.
      std::string rec = ReadAt(in, U64(UC(loc, 8)), 56);
      if (rec.size() < 56 || U32(UC(rec)) != kZip64EndSig) throw BadZipFile("Corrupt zip64 end record: " + file_);
      total = U64(UC(rec, 32));
      cdSize = U64(UC(rec, 40));
      cdOffset = U64(UC(rec, 48));
    }
  }
  // The offset is compared first so that the subtraction cannot wrap. A record takes at least 46
  // bytes, so a directory of 460 bytes can hold at most 10; this keeps a false count or size from
  // causing a huge allocation or loop.
  if (cdOffset > endPos || cdSize > endPos - cdOffset || total > cdSize / kCentralSize)
    throw BadZipFile("Bad central directory: " + file_);
  std::string cd = ReadAt(in, cdOffset, static_cast<std::size_t>(cdSize));
  std::size_t pos = 0;
  for (std::uint64_t n = 0; n < total; ++n) {
    // The fixed part has to be there before its length fields are read, and those have to fit
    // before names and fields are cut out below.
    if (pos + kCentralSize > cd.size() || U32(UC(cd, pos)) != kCentralSig)
      throw BadZipFile("Bad central directory record: " + file_);
    const unsigned char* r = UC(cd, pos);
    std::size_t nameLen = U16(r + 28), extraLen = U16(r + 30), commentLen = U16(r + 32);
    if (pos + kCentralSize + nameLen + extraLen + commentLen > cd.size())
      throw BadZipFile("Bad central directory record: " + file_);
    ZipInfo info;
    info.flag_bits = U16(r + 8);
    info.compress_type = U16(r + 10);
    info.date_time = FromDos(U16(r + 12), U16(r + 14));
    info.CRC = U32(r + 16);
    info.compress_size = U32(r + 20);
    info.file_size = U32(r + 24);
    info.external_attr = U32(r + 38);
    // Still the 32-bit value; for large archives it is all ones here and replaced from the extra
    // field below.
    info.header_offset = U32(r + 42);
    info.filename = cd.substr(pos + kCentralSize, nameLen);
    info.extra = cd.substr(pos + kCentralSize + nameLen, extraLen);
    info.comment = cd.substr(pos + kCentralSize + nameLen + extraLen, commentLen);
    // Values that did not fit stand in the Zip64 extra field, in this order.
    for (std::size_t e = 0; e + 4 <= info.extra.size();) {
      std::uint16_t id = U16(UC(info.extra, e)), len = U16(UC(info.extra, e + 2));
      // A field that claims more than is left ends the walk, and the entry keeps the values found
      // so far.
      if (e + 4 + len > info.extra.size()) break;
      if (id == kZip64ExtraId) {
        std::size_t f = e + 4, end = e + 4 + len;
        // Only a value that is all ones has 8 bytes in the field, and only then does f move on.
        // With file_size and header_offset all ones and compress_size 1000, the first 8 bytes go
        // to file_size, compress_size stays, and the next 8 go to header_offset.
        auto take = [&](std::uint64_t& v) {
          if (v == 0xFFFFFFFF && f + 8 <= end) {
            v = U64(UC(info.extra, f));
            f += 8;
          }
        };
        take(info.file_size);
        take(info.compress_size);
        take(info.header_offset);
      }
      e += 4 + len;
    }
    pos += kCentralSize + nameLen + extraLen + commentLen;
    infos_.push_back(std::move(info));
  }
  // Positions in infos_ are passed to libzip as entry indexes, so both readings must agree in
  // number and, checked next, in the name at each position.
  if (static_cast<std::uint64_t>(count) != infos_.size()) throw BadZipFile("Inconsistent central directory: " + file_);
  index_.reserve(infos_.size());
  for (std::size_t i = 0; i < infos_.size(); ++i) {
    // The raw name is compared byte for byte, without character set conversion. It ends at the
    // first zero byte, so a directory name containing one does not match and is refused.
    const char* name = zip_get_name(za_, i, ZIP_FL_ENC_RAW);
    if (!name || infos_[i].filename != name) throw BadZipFile("Inconsistent central directory: " + file_);
    // emplace keeps the first of repeated names, so a lookup by name finds that one.
    index_.emplace(infos_[i].filename, i);
  }
}

void ZipFile::requireOpen() const {
  if (!za_) throw ValueError("Attempt to read ZIP archive that was already closed");
}

void ZipFile::requireWritable() const {
  if (!za_) throw ValueError("Attempt to write to ZIP archive that was already closed");
  if (mode_ == "r") throw ValueError("write() requires mode 'w' or 'a'");
}

// A copy, so a caller can go on using it while flush() rebuilds infos_.
std::vector<ZipInfo> ZipFile::infolist() const { return infos_; }

std::vector<std::string> ZipFile::namelist() const {
  std::vector<std::string> names;
  for (const auto& i : infos_) names.push_back(i.filename);
  return names;
}

std::int64_t ZipFile::indexOf(std::string_view name) const {
  // Exact and case-sensitive, with "/" between folders. Queued entries are found too, though their
  // data is not yet in the file.
  auto it = index_.find(std::string(name));
  return it == index_.end() ? -1 : static_cast<std::int64_t>(it->second);
}

std::optional<ZipInfo> ZipFile::findinfo(std::string_view name) const {
  auto i = indexOf(name);
  if (i < 0) return std::nullopt;
  return infos_[static_cast<std::size_t>(i)];
}

ZipInfo ZipFile::getinfo(std::string_view name) const {
  auto i = findinfo(name);
  if (!i) throw KeyError("There is no item named " + QuoteText(name) + " in the archive");
  return *i;
}

namespace {
// Reads an entry of an open archive piece by piece into sink, never more than the size its
// directory record declares (an archive that inflates beyond it is refused) nor more than
// limit, counted on the bytes inflated.
template <class Sink>
void ReadEntry(zip_t* za, std::int64_t index, const std::string& name, const std::string& archive,
               std::uint64_t declared, Sink&& sink, std::uint64_t limit = UINT64_MAX) {
  // Flag 0 asks for unpacked data, which libzip checks against the stored CRC when it reaches the
  // end; a mismatch comes out as a negative count.
  zip_file_t* f = zip_fopen_index(za, static_cast<zip_uint64_t>(index), 0);
  if (!f) throw BadZipFile("cannot open entry " + QuoteText(name) + " of " + archive + ": " + LibzipError(za));
  // Closes the entry on every way out, also when sink throws.
  std::unique_ptr<zip_file_t, int (*)(zip_file_t*)> guard(f, zip_fclose);
  char buf[kCopyChunk];
  zip_int64_t n;
  std::uint64_t total = 0;
  while ((n = zip_fread(f, buf, sizeof buf)) > 0) {
    // Counted before sink sees the piece, so nothing beyond limit or the declared size is handed
    // on.
    total += static_cast<std::uint64_t>(n);
    if (total > limit)
      throw BadZipFile("entry " + QuoteText(name) + " of " + archive + " unpacks to more than " +
                       std::to_string(limit) + " bytes");
    if (total > declared) throw BadZipFile("entry " + QuoteText(name) + " of " + archive + " is larger than declared");
    sink(std::string_view(buf, static_cast<std::size_t>(n)));
  }
  if (n < 0) throw BadZipFile("cannot read entry " + QuoteText(name) + " of " + archive + ": " + zip_file_strerror(f));
}
}  // namespace

std::string ZipFile::read(std::string_view name, std::uint64_t limit) {
  requireOpen();
  // libzip cannot read an entry that is only queued. The flush rebuilds index_ and infos_, so the
  // lookup has to come after it.
  if (pending_) flush();
  auto i = indexOf(name);
  if (i < 0) throw KeyError("There is no item named " + QuoteText(name) + " in the archive");
  const ZipInfo& info = infos_[static_cast<std::size_t>(i)];
  std::string out;
  // Room for the declared size at once (growing would hold up to twice it), unless the
  // entry's bytes in the archive could not unpack to that much: deflate packs at most about
  // 1032:1, so a larger claim is a lie that the read below ends.
  const std::uint64_t packed = std::min(info.compress_size, archiveSize_);
  // An entry of 100 packed bytes allows 100 * 1032 + 65536 = 168736 bytes, so a record claiming
  // gigabytes reserves no more than that. The comparison keeps the product from overflowing.
  const std::uint64_t most = packed > (UINT64_MAX - 65536) / 1032 ? UINT64_MAX : packed * 1032 + 65536;
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>({info.file_size, most, limit, out.max_size()})));
  ReadEntry(
      za_, i, std::string(name), file_, info.file_size, [&](std::string_view piece) { out.append(piece); }, limit);
  return out;
}

// Takes over src at once: the guard frees it on any throw until the archive has accepted it. size
// only decides whether Zip64 would be needed.
void ZipFile::addEntry(const ZipInfo& given, zip_source_t* src, std::optional<int> method, std::uint64_t size) {
  std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> guard(src, zip_source_free);
  ZipInfo info = given;
  // The checks use the name as it will be stored, so "a\b" counts as a repeat of "a/b". They come
  // before libzip is touched, so a refused entry leaves the archive as it was.
  info.filename = NormalizeName(info.filename);
  if (info.filename.empty()) throw ValueError("empty entry name");
  if (indexOf(info.filename) >= 0) throw ValueError("Duplicate name: " + QuoteText(info.filename));
  if (!allowZip64_ && size >= kZip64Limit) throw ValueError("Filesize would require ZIP64 extensions");
  std::uint16_t dosTime, dosDate;
  ToDos(info.date_time, dosTime, dosDate);
  zip_int64_t idx = zip_file_add(za_, info.filename.c_str(), src, ZIP_FL_ENC_GUESS);
  if (idx < 0) throw BadZipFile("cannot add " + QuoteText(info.filename) + " to " + file_ + ": " + LibzipError(za_));
  guard.release();  // the archive owns the source now
  // The message is copied first because zip_delete may change it; the delete then takes the
  // half-made entry out again.
  auto fail = [&](const char* what) {
    std::string text = LibzipError(za_);
    zip_delete(za_, static_cast<zip_uint64_t>(idx));
    throw BadZipFile(std::string(what) + " of " + QuoteText(info.filename) + ": " + text);
  };
  if (method && zip_set_file_compression(za_, idx, *method == ZIP_STORED ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0) < 0)
    fail("cannot set the compression");
  if (zip_file_set_dostime(za_, idx, dosTime, dosDate, 0) < 0) fail("cannot set the date");
  if (!info.comment.empty() &&
      zip_file_set_comment(za_, idx, info.comment.data(), static_cast<zip_uint16_t>(info.comment.size()), 0) < 0)
    fail("cannot set the comment");
  // The upper 16 bits of the attributes hold a Unix mode. With one, as in 0600 << 16, the entry is
  // marked as made on Unix, otherwise as DOS, so that unpackers read the bits correctly.
  std::uint8_t opsys = (info.external_attr >> 16) ? ZIP_OPSYS_UNIX : ZIP_OPSYS_DOS;
  if (zip_file_set_external_attributes(za_, idx, 0, opsys, info.external_attr) < 0) fail("cannot set the attributes");
  for (std::size_t e = 0; e + 4 <= info.extra.size();) {
    std::uint16_t id = U16(UC(info.extra, e)), len = U16(UC(info.extra, e + 2));
    if (e + 4 + len > info.extra.size()) break;
    // libzip writes the Zip64 and UTF-8 name fields itself.
    if (id != kZip64ExtraId && id != 0x7075 && id != 0x6375 &&
        zip_file_extra_field_set(za_, idx, id, ZIP_EXTRA_FIELD_NEW, UC(info.extra, e + 4), len,
                                 ZIP_FL_LOCAL | ZIP_FL_CENTRAL) < 0)
      fail("cannot set the extra field");
    e += 4 + len;
  }
  // Not known until the archive is written; flush() reads the real offset back from the new
  // directory.
  info.header_offset = 0;
  if (method) info.compress_type = *method;
  // The size before push_back is the position the entry is about to get.
  index_.emplace(info.filename, infos_.size());
  infos_.push_back(std::move(info));
  // From now on reads and copies out of this archive must flush first.
  pending_ = true;
}

void ZipFile::writestr(const ZipInfo& info, std::string_view data, std::optional<int> compressType) {
  requireWritable();
  // libzip reads the buffer only when the archive is written, by which time the caller's view may
  // be gone, so it gets a copy. Empty data needs none.
  void* copy = nullptr;
  if (!data.empty()) {
    copy = std::malloc(data.size());
    if (!copy) throw std::bad_alloc();
    std::memcpy(copy, data.data(), data.size());
  }
  // The last argument lets libzip release the buffer with free(), which is why it comes from
  // malloc. Until this call succeeds it is still ours to free.
  zip_source_t* src = zip_source_buffer(za_, copy, data.size(), 1);
  if (!src) {
    std::free(copy);
    throw BadZipFile("cannot buffer entry data: " + LibzipError(za_));
  }
  ZipInfo i = info;
  i.file_size = data.size();
  i.CRC = Crc32(data);
  // Zero counts as not given and becomes read and write for the owner only.
  if (i.external_attr == 0) i.external_attr = 0600u << 16;
  addEntry(i, src, compressType.value_or(info.compress_type), data.size());
}

void ZipFile::writestr(const std::string& arcname, std::string_view data, std::optional<int> compressType) {
  ZipInfo info;
  info.filename = arcname;
  std::time_t now = std::time(nullptr);
  info.date_time = LocalDateTime(now);
  // The archive's default method applies here and in write(); the overload taking a ZipInfo falls
  // back to the method in that record.
  info.compress_type = compressType.value_or(compression_);
  writestr(info, data, info.compress_type);
}

void ZipFile::write(const std::string& fileName, const std::string& arcname, std::optional<int> compressType) {
  requireWritable();
  auto st = GetStat(fileName);
  if (!st) throw OSError("No such file: " + fileName);
  ZipInfo info;
  info.filename = NormalizeName(arcname.empty() ? PathBaseName(fileName) : arcname);
  info.date_time = LocalDateTime(st->modTime);
  if (st->isDir) {
    // The trailing "/" is what marks an entry as a folder; it holds no data and is stored.
    if (info.filename.back() != '/') info.filename += '/';
    // The upper half is a Unix folder with mode 775, the low 0x10 the DOS folder bit, so both
    // kinds of unpackers recognise it.
    info.external_attr = (040775u << 16) | 0x10;
    writestr(info, {}, ZIP_STORED);
    return;
  }
  // A regular file, 444 when read-only and 666 otherwise, with the DOS read-only bit to match.
  info.external_attr = ((st->readOnly ? 0100444u : 0100666u) << 16) | (st->readOnly ? 0x01 : 0);
  info.file_size = st->size;
  fs::path local = LocalPath(fileName);
  // Start 0 and length -1 mean the whole file. libzip reads it when the archive is closed, so the
  // file must stay in place until then, and changes made meanwhile go into the archive.
  zip_source_t* src = zip_source_file(za_, local.c_str(), 0, -1);
  if (!src) throw OSError("cannot read " + fileName + ": " + LibzipError(za_));
  addEntry(info, src, compressType.value_or(compression_), st->size);
}

void ZipFile::flush() {
  requireOpen();
  if (!pending_) return;
  // close() writes the queued entries. Reopening with "w" would drop what was just written, hence
  // "a"; open() then reloads the directory with the real offsets and packed sizes.
  close();
  mode_ = "a";
  open();
}

void ZipFile::close() {
  // A second close does nothing, which lets the destructor call it after an explicit one.
  if (!za_) return;
  // All queued data is pulled in this call, so parts_ and spool_ are released only after it.
  int rc = zip_close(za_);
  std::string error;
  if (rc != 0) {
    // A failed zip_close leaves the handle alive: its message is read first, then it is discarded
    // without writing.
    error = LibzipError(za_);
    zip_discard(za_);
  }
  za_ = nullptr;
  pending_ = false;
  parts_.clear();
  if (spool_) std::fclose(spool_);
  spool_ = nullptr;
  // Thrown only once the object is fully reset, so the destructor does not try to write again.
  if (rc != 0) throw OSError("cannot write archive " + file_ + ": " + error);
  // libzip writes no file for an archive without entries; an empty archive is one end record.
  if (mode_ != "r") {
    fs::path p = LocalPath(file_);
    std::error_code ec;
    if (!fs::exists(p, ec)) {
      // Made afresh, never through a link planted where the archive was.
      UniqueFd fd(::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
      // The remaining 18 bytes are zero: no entries, a directory of size 0 at offset 0, and no
      // comment.
      const char end[kEndSize] = {'P', 'K', 5, 6};
      if (fd.get() < 0 || ::write(fd.get(), end, sizeof end) != static_cast<ssize_t>(sizeof end))
        throw OSError("cannot write archive " + file_);
    }
  }
}

std::string ZipFile::extractWithDateTime(const std::string& member, const std::string& targetFile) {
  requireOpen();
  auto info = findinfo(member);
  // The name is tried as given, then with "/" for backslashes; getinfo throws KeyError when that
  // fails too.
  return extractWithDateTime(info ? *info : getinfo(NormalizeName(member)), targetFile);
}

std::string ZipFile::extractWithDateTime(const ZipInfo& info, const std::string& targetFile) {
  requireOpen();
  // The entry's name does not decide where the data goes here, but a refused one stops before the
  // target folder is opened.
  if (!IsSafeZipEntryName(info.filename))
    throw ValueError("Refusing to extract " + QuoteText(info.filename) + ": the name leaves the target folder");
  // The folder named is trusted as given; below it nothing is followed.
  const platform::Root folder = OpenRoot(PathDirName(targetFile), true);
  const std::string name = PathBaseName(targetFile);
  try {
    // A file already under the name goes first; for a folder entry whatever is there is left
    // alone.
    if (!info.isDir()) folder.removeFile(name);
    extractTo(info, folder, name);
  } catch (const platform::WinError& e) {
    // Callers get the same error type as for other failed writes, with the full target path in it.
    throw OSError("cannot write " + targetFile + ": " + e.what());
  }
  return targetFile;
}

void ZipFile::extractTo(const ZipInfo& info, const platform::Root& root, std::string_view rel) {
  requireOpen();
  if (!IsSafeZipEntryName(info.filename))
    throw ValueError("Refusing to extract " + QuoteText(info.filename) + ": the name leaves the target folder");
  // Before the lookup, since flushing rebuilds the index.
  if (pending_) flush();
  auto index = indexOf(info.filename);
  if (index < 0) throw KeyError("There is no item named " + QuoteText(info.filename) + " in the archive");
  const std::string shown(rel);
  if (info.isDir()) {
    root.makeFolders(rel);
    return;
  }
  UniqueFd out = root.create(rel, 0644, true);
  try {
    // The declared size comes from this archive's own record rather than from the caller's info,
    // which may be out of date or changed.
    ReadEntry(za_, index, info.filename, file_, infos_[static_cast<std::size_t>(index)].file_size, [&](std::string_view piece) {
      // write may take only part of a piece, so the rest is offered again. A call interrupted by a
      // signal is repeated, and one that takes nothing is reported as an I/O error.
      for (std::size_t done = 0; done < piece.size();) {
        const ssize_t n = ::write(out.get(), piece.data() + done, piece.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw OSError("cannot write " + shown + ": " + std::strerror(n < 0 ? errno : EIO));
        done += static_cast<std::size_t>(n);
      }
    });
    // Set after the last write, which would otherwise move the time to now, and through the
    // descriptor, so it reaches the file just written whatever happens to its name.
    auto t = static_cast<std::time_t>(LocalSeconds(info.date_time));
    struct timespec times[2] = {{t, 0}, {t, 0}};
    if (::futimens(out.get(), times) != 0)
      throw OSError("cannot set the time of " + shown + ": " + std::strerror(errno));
    // Some file systems report a failed write only on close. release() gives up the descriptor
    // first, so it is not closed twice.
    if (::close(out.release()) != 0) throw OSError("cannot write " + shown + ": " + std::strerror(errno));
  } catch (...) {
    // The file is closed and the partial output removed. A failure to remove it is swallowed so
    // that the first error is the one passed on.
    out.reset();
    try {
      root.removeFile(rel);
    } catch (const platform::WinError&) {
    }
    throw;
  }
}

void ZipFile::copyFromZip(ZipFile& source, const std::string& member, const std::string& arcname,
                          bool copyCompressedData) {
  source.requireOpen();
  auto info = source.findinfo(member);
  copyFromZip(source, info ? *info : source.getinfo(NormalizeName(member)), arcname, copyCompressedData);
}

void ZipFile::copyFromZip(ZipFile& source, const ZipInfo& given, const std::string& arcname, bool copyCompressedData) {
  requireWritable();
  source.requireOpen();
  std::string name = NormalizeName(arcname.empty() ? given.filename : arcname);
  // Checked before any bytes are unpacked or spooled.
  if (indexOf(name) >= 0) throw ValueError("Duplicate name: " + QuoteText(name));
  if (!copyCompressedData) {
    // Unpacks the whole entry into memory and compresses it anew. Stored entries stay stored, and
    // any other method becomes deflate; date, comment and attributes come from given.
    std::string data = source.read(given.filename);
    ZipInfo info = given;
    info.filename = name;
    writestr(info, data, info.compress_type == ZIP_STORED ? ZIP_STORED : ZIP_DEFLATED);
    return;
  }
  if (source.pending_) source.flush();  // its entries must be in its file to be copied
  // Looked up again after the flush: a queued entry has no offset yet, and only the name in given
  // is relied on.
  ZipInfo info = source.getinfo(given.filename);
  // Bit 0 marks encryption. The copy is declared unencrypted below, so such bytes would be
  // unreadable.
  if (info.flag_bits & 0x1) throw ValueError("encrypted entry " + QuoteText(info.filename) + " is not copied");

  std::ifstream in(source.local(), std::ios::binary);
  std::string header = ReadAt(in, info.header_offset, kLocalSize);
  if (header.size() < kLocalSize || U32(UC(header)) != kLocalSig) throw BadZipFile("Bad magic number for file header");
  // The local header has its own extra field, whose length may differ from the directory's, so the
  // start of the data must be worked out from this one.
  std::size_t nameLen = U16(UC(header, 26)), extraLen = U16(UC(header, 28));
  std::string headerName = ReadAt(in, info.header_offset + kLocalSize, nameLen);
  // Makes sure that the offset leads to the entry meant before its bytes are taken.
  if (headerName != info.filename)
    throw BadZipFile("File name in directory \"" + info.filename + "\" and header \"" + headerName + "\" differ.");

  // One spool file, made at the first copy, serves all of them and disappears when closed. Holding
  // the bytes here lets the source be closed or changed before this archive is written.
  if (!spool_ && !(spool_ = std::tmpfile())) throw OSError("cannot create a spool file");
  if (std::fseek(spool_, 0, SEEK_END) != 0) throw OSError("cannot write the spool file");
  auto part = std::make_unique<RawPart>();
  part->spool = spool_;
  part->offset = static_cast<std::uint64_t>(std::ftell(spool_));
  part->length = info.compress_size;
  // With the header at 1000, a name of 8 bytes and an extra field of 4, the data starts at 1000 +
  // 30 + 8 + 4 = 1042.
  std::uint64_t dataPos = info.header_offset + kLocalSize + nameLen + extraLen;
  in.clear();
  in.seekg(static_cast<std::streamoff>(dataPos));
  std::vector<char> buf(kCopyChunk);
  for (std::uint64_t left = info.compress_size; left > 0;) {
    std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, kCopyChunk));
    in.read(buf.data(), static_cast<std::streamsize>(want));
    std::size_t got = static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
    // A short source would give a damaged entry, so the copy fails. What was already spooled stays
    // unused, as no part refers to it.
    if (got < want)
      throw BadZipFile("Unexpected end of the data of " + QuoteText(info.filename) + " in " + source.file_);
    if (std::fwrite(buf.data(), 1, got, spool_) != got) throw OSError("cannot write the spool file");
    left -= got;
  }
  // The source callback reads through the descriptor and would miss bytes still in the stdio
  // buffer.
  if (std::fflush(spool_) != 0) throw OSError("cannot write the spool file");

  zip_stat_init(&part->st);
  // Names the fields that are filled in. Knowing the method, both sizes and the CRC, libzip can
  // take the bytes as compressed already.
  part->st.valid = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_CRC | ZIP_STAT_COMP_METHOD | ZIP_STAT_ENCRYPTION_METHOD;
  part->st.size = info.file_size;
  part->st.comp_size = info.compress_size;
  part->st.crc = info.CRC;
  part->st.comp_method = static_cast<zip_uint16_t>(info.compress_type);
  part->st.encryption_method = ZIP_EM_NONE;
  zip_error_init(&part->error);
  zip_source_t* src = zip_source_function(za_, RawPartSource, part.get());
  if (!src) throw BadZipFile("cannot create a source: " + LibzipError(za_));
  // libzip keeps the bare pointer until the archive is closed, so the part is handed to the
  // archive before the entry is added. Growing parts_ moves the owning pointers, not the parts.
  parts_.push_back(std::move(part));
  info.filename = name;
  // Stored and deflated entries are named as such; other methods keep the source's own.
  std::optional<int> method;
  if (info.compress_type == ZIP_STORED || info.compress_type == ZIP_DEFLATED) method = info.compress_type;
  addEntry(info, src, method, info.file_size);
  infos_.back().CRC = info.CRC;
  infos_.back().compress_size = info.compress_size;
  infos_.back().file_size = info.file_size;
}

// ---- time stamps and comparisons ----

DateTime getDateTimeForFile(const std::string& file) {
  auto st = GetStat(file);
  if (!st) throw OSError("No such file: " + file);
  return LocalDateTime(st->modTime);
}

ZipInfo createZipInfo(const std::string& name, const DateTime& dateTime, bool isPackage, int compression) {
  ZipInfo info;
  info.filename = NormalizeName(name);
  info.date_time = dateTime;
  info.compress_type = compression;
  info.comment = isPackage ? kIsAPackage : kNotAPackage;
  return info;
}

std::time_t getTimeFromInfo(const ZipInfo& info) {
  return static_cast<std::time_t>(LocalSeconds(info.date_time));
}

bool checkIsNewer(std::time_t sourceTime, std::time_t targetTime, std::uint64_t sourceSize, std::uint64_t targetSize) {
  // Times agree, so sizes must too; a difference means the two cannot be ordered and is reported
  // instead of guessed.
  if (sourceTime == targetTime) {
    if (sourceSize != targetSize)
      throw ValueError(fmt::format("same time but different sizes: {} and {}", sourceSize, targetSize));
    return false;
  }
  std::tm s{}, t{};
  localtime_r(&sourceTime, &s);
  localtime_r(&targetTime, &t);
  // On the same day, equal sizes with equal minutes and seconds count as the same file: 10:15:30
  // and 11:15:30 differ only by whole hours, as after a change of clock or zone. Any other
  // difference within a day throws, so callers must expect a ValueError.
  if (s.tm_year == t.tm_year && s.tm_yday == t.tm_yday) {
    if (sourceSize == targetSize && s.tm_min == t.tm_min && s.tm_sec == t.tm_sec) return false;
    throw ValueError(fmt::format("source ({}, {} bytes) and target ({}, {} bytes) differ on the same day",
                                 LocalDateTime(sourceTime).str(), sourceSize, LocalDateTime(targetTime).str(),
                                 targetSize));
  }
  return sourceTime > targetTime;
}

bool checkZipIsNewer(const ZipInfo& info, const std::string& targetFile) {
  auto st = GetStat(targetFile);
  // A missing target counts as out of date.
  if (!st) return true;
  return checkIsNewer(getTimeFromInfo(info), st->modTime, info.file_size, st->size);
}

bool checkFileIsNewer(const std::string& sourceFile, const std::string& targetFile) {
  auto target = GetStat(targetFile);
  // The target is looked at first, so with neither file present the answer is true and no error is
  // raised.
  if (!target) return true;
  auto source = GetStat(sourceFile);
  if (!source) throw OSError("No such file: " + sourceFile);
  return checkIsNewer(source->modTime, target->modTime, source->size, target->size);
}

int getZIPCompression(const std::string& fileName) {
  std::string ext = LowerExt(fileName);
  // Both kinds are normally compressed inside already, so deflating them again would gain little.
  return ext == ".zip" || ext == ".cab" ? ZIP_STORED : ZIP_DEFLATED;
}

// ---- Packer ----

int Packer::getCompressionType(const std::string& source, std::string_view data) {
  static const std::vector<std::string> deflated = {".xml", ".icm", ".icc", ".clg", ".ddg", ".dll", ".txt", ".eal",
                                                    ".ppp", ".ink", ".ps",  ".eps", ".pdf", ".pfb", ".otf", ".ttf",
                                                    ".dat", ".apr", ".aal", ".pst", ".tgt", ".xslt"};
  static const std::vector<std::string> stored = {".enc", ".ajt", ".aht", ".png", ".jpg", ".tif"};
  static const std::vector<std::string> byPrefix = {".c", ".m", ".y", ".k", ".spot1"};
  static const std::vector<std::string> quietFolders = {"dotshapes", "fonts",   "pressmedia", "patches",
                                                        "procsets",  "cmaps", "translatedvariablemaps"};
  auto in = [](const std::vector<std::string>& list, const std::string& v) {
    return std::find(list.begin(), list.end(), v) != list.end();
  };
  // The first rule that matches decides: the two extension lists, then the name prefix, then the
  // folder.
  std::string ext = LowerExt(source);
  if (in(deflated, ext)) return ZIP_DEFLATED;
  if (in(stored, ext)) return ZIP_STORED;
  if (in(byPrefix, ext)) {
    std::string base = PathBaseName(source);
    // "AS_text.c" has the prefix "AS" and is deflated. Without an underscore the whole name is the
    // prefix, so "main.c" is stored. The prefix is case-sensitive, unlike the extension.
    std::string prefix = base.substr(0, base.find('_'));
    return prefix == "AS" || prefix == "STD" ? ZIP_DEFLATED : ZIP_STORED;
  }
  // Such names say little about the contents, so the folder directly above decides: "x/Fonts/abc"
  // is deflated because of "fonts".
  bool plain = ext.empty() || ext == ".data" || ext == ".scidfont";
  if (plain && in(quietFolders, LowerText(PathBaseName(PathDirName(source))))) return ZIP_DEFLATED;
  // Unknown kinds: show what deflating gains, so the table can be extended.
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  // bound goes in as the room available and comes back as the packed size. If packing fails the
  // plain size is reported, that is, no gain.
  std::string packed(bound, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &bound, reinterpret_cast<const Bytef*>(data.data()),
                static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK)
    bound = static_cast<uLongf>(data.size());
  // Whole percent, so 50000 of 200000 bytes gives 25; empty data counts as 100 to avoid dividing
  // by zero. The figure is only printed: the result is deflate in any case.
  std::uint64_t ratio = data.empty() ? 100 : static_cast<std::uint64_t>(bound) * 100 / data.size();
  Print(fmt::format("ZynZIP configure DefaultCompressionType {} {} {} {}%", source, data.size(), bound, ratio));
  return ZIP_DEFLATED;
}

std::string Packer::getComment(const std::string&, std::string_view data) {
  // The declaration must be the very first bytes, and the package words are looked for in the
  // first 2048 only, so one further down does not count.
  if (data.substr(0, 5) == "<?xml") {
    std::string_view head = data.substr(0, 2048);
    if (head.find("CategoryPackage") != std::string_view::npos || head.find("ResourcePackage") != std::string_view::npos)
      return kIsAPackage;
  }
  return kNotAPackage;
}

DateTime Packer::getDateTime(const std::string& source) { return getDateTimeForFile(source); }

// Does nothing here. pack() calls it after the last source while the archive is still open, so
// entries can still be added at this point.
void Packer::endPacking(ZipFile&) {}

void Packer::pack(const std::string& target, const std::vector<std::string>& sources,
                  const std::shared_ptr<Logger>& logger) {
  try {
    ZipFile archive(target, "w");
    for (const auto& source : sources) {
      try {
        std::string name = NormalizeName(getZipFName(source));
        // Checked before the data is loaded.
        if (archive.findinfo(name)) throw ValueError("Duplicate name: " + QuoteText(name));
        std::string data = getData(source);
        std::string comment = getComment(source, data);
        ZipInfo info = createZipInfo(name, getDateTime(source), comment == kIsAPackage, getCompressionType(source, data));
        // createZipInfo knows just two comments, so the text that getComment() returned is put in
        // its place.
        info.comment = comment;
        // The archive keeps its own copy of the data until it is closed, so the plain contents of
        // all sources are in memory together by the end.
        archive.writestr(info, data);
      } catch (...) {
        logger->exceptionError("ZynZIP: Failed for " + source);
        throw;
      }
    }
    endPacking(archive);
    // Closed here because a write error in the destructor would go unnoticed.
    archive.close();
  } catch (...) {
    logger->error(fmt::format("ZynZIP: Removing {} because of Exception", target));
    std::error_code ec;
    // By now the archive's destructor has run and may have written the entries added so far, so an
    // incomplete file can exist and is removed.
    fs::remove(LocalPath(target), ec);
    throw;
  }
}

// ---- ZipMgr ----

ZE_Base::ZE_Base(std::string name) : name_(std::move(name)), lname_(LowerText(name_)) {}

ZE_FName::ZE_FName(const std::string& file, StatCache& stats) : ZE_Base(file) {
  // Taken once: needsUpdate() goes by this size and time, while writeInto() reads the file as it
  // is then.
  auto st = stats.stat(file);
  if (!st || !st->isFile) throw OSError("No such file: " + file);
  stat_ = *st;
}

bool ZE_FName::needsUpdate(const ZipInfo& existing, ZipFile&) const {
  // A file counts as changed when its size differs or it is newer by more than the tolerance,
  // since ZIP keeps even seconds only. An older file of equal size is not a change.
  return existing.file_size != stat_.size || stat_.modTime - getTimeFromInfo(existing) > maxZipTimeDiff;
}

void ZE_FName::writeInto(ZipFile& archive, const std::string& arcname) const {
  archive.write(name(), arcname, getZIPCompression(name()));
}

ZE_ZippedData::ZE_ZippedData(std::string scratchName, std::uint64_t size, std::uint32_t crc, std::string sha256,
                             ZipFile& scratch)
    : ZE_Base(std::move(scratchName)), size_(size), crc_(crc), sha256_(std::move(sha256)), scratch_(scratch) {}

bool ZE_ZippedData::needsUpdate(const ZipInfo& existing, ZipFile& archive) const {
  // The cheap comparison comes first; the stored data is unpacked and hashed only when CRC and
  // size agree.
  if (existing.CRC != crc_ || existing.file_size != size_) return true;
  // Equal CRC-32s are easy to come by: the data decides.
  return Sha256(archive.read(existing.filename)) != sha256_;
}

void ZE_ZippedData::writeInto(ZipFile& archive, const std::string& arcname) const {
  // name() is the entry's name in the scratch archive. The entry refers to that archive, so it
  // must not be used after ZipMgr::clear().
  archive.copyFromZip(scratch_, name(), arcname);
}

ZipMgr::ZipMgr(std::shared_ptr<Logger> logger, StatCache& statCache, std::string scratchFName)
    : logger_(std::move(logger)), stats_(statCache), scratchFName_(std::move(scratchFName)) {}

ZipMgr::~ZipMgr() {
  try {
    // Only closes the scratch archive; removing its file takes clear().
    if (scratch_) scratch_->close();
  } catch (...) {
  }
}

void ZipMgr::clear() {
  if (!scratch_) return;
  std::string file = scratch_->filename();
  scratch_->close();
  scratch_.reset();
  // Must go with the archive: a name left here would make entryFromData() skip writing data that a
  // new scratch archive lacks.
  scratchSha256_.clear();
  std::error_code ec;
  fs::remove(LocalPath(file), ec);
}

std::shared_ptr<ZE_FName> ZipMgr::entryFromFile(const std::string& source) {
  return std::make_shared<ZE_FName>(source, stats_);
}

std::shared_ptr<ZE_ZippedData> ZipMgr::entryFromData(const std::string& targetName, std::string_view data) {
  if (scratchFName_.empty()) throw UsageError("ZipMgr has no scratch archive for data parts");
  // Made with the first data part, replacing a file left under that name.
  if (!scratch_) scratch_ = std::make_unique<ZipFile>(scratchFName_ + ".zip", "w");
  const std::uint32_t crc = Crc32(data);
  std::string sha256 = Sha256(data);
  const std::string ext = LowerExt(targetName);
  // Named after the contents, with only the extension taken from targetName: CRC 1a2b and
  // "part.xml" give "1a2b.xml".
  std::string name = fmt::format("{:x}{}", crc, ext);
  // Other data under the same CRC-32 gets a name of its own.
  for (int other = 1;; ++other) {
    // A new name is written; a known name with the same SHA-256 is reused, so equal data is held
    // once. With another SHA-256 the next names tried are "1a2b-1.xml", then "1a2b-2.xml".
    auto [it, added] = scratchSha256_.emplace(name, sha256);
    if (added) {
      scratch_->writestr(createZipInfo(name, LocalDateTime(std::time(nullptr))), data);
      break;
    }
    if (it->second == sha256) break;
    name = fmt::format("{:x}-{}{}", crc, other, ext);
  }
  return std::make_shared<ZE_ZippedData>(name, data.size(), crc, std::move(sha256), *scratch_);
}

bool ZipMgr::isUpToDate(ZipFile& old, const std::vector<std::pair<std::string, std::shared_ptr<ZE_Base>>>& all,
                        std::size_t fileCount, std::size_t dataCount) {
  auto infos = old.infolist();
  // The sizes are unsigned, so min keeps the subtraction from wrapping. With 1 entry, 2 data parts
  // and no files the first test gives 0 == 0, and only the second one notices the missing part.
  if (infos.size() - std::min(infos.size(), dataCount) != fileCount || infos.size() < dataCount) {
    logger_->info(fmt::format("ZipFileCount does not match: {}-{} -> {}", infos.size(), dataCount, fileCount));
    return false;
  }
  // With the counts equal, finding each wanted name also means that the old archive holds nothing
  // extra, as long as the wanted names differ.
  for (const auto& [arcname, entry] : all) {
    bool found = false;
    for (const auto& info : infos) {
      std::string stored = info.filename;
      // Wanted names are written with backslashes and stored ones with "/". A wanted name
      // containing "/" is not found here, and writeArchive() then refuses it.
      std::replace(stored.begin(), stored.end(), '/', '\\');
      if (stored == arcname) {
        if (entry->needsUpdate(info, old)) return false;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

void ZipMgr::writeArchive(const std::string& target, ZipFile* old,
                          const std::vector<std::pair<std::string, std::shared_ptr<ZE_Base>>>& all) {
  ZipFile out(target, "w");
  for (const auto& [arcname, entry] : all) {
    if (arcname.find('/') != std::string::npos)
      throw ValueError("archive name with \"/\": " + QuoteText(arcname) + " (use backslashes)");
    std::optional<ZipInfo> current;
    // An entry that is still current is taken from the old archive instead of its source. Without
    // an old archive everything comes from the sources.
    if (old) current = old->findinfo(NormalizeName(arcname));
    if (current && !entry->needsUpdate(*current, *old))
      out.copyFromZip(*old, *current, arcname);
    else
      entry->writeInto(out, arcname);
  }
  // Closed explicitly so that a failed write throws before the caller puts this file in place of
  // the old one.
  out.close();
}

std::optional<ZipMgr::Result> ZipMgr::createZip(const std::string& folder, const std::string& name,
                                                const std::vector<std::pair<std::string, ZipSource>>& files,
                                                const std::vector<std::pair<std::string, std::shared_ptr<ZE_Base>>>& dataParts,
                                                bool logContents) {
  // The ending is added below. The test ignores case and looks anywhere in the name, so "a.ZIP"
  // and "a.zip.bak" are both refused.
  if (LowerText(name).find(".zip") != std::string::npos)
    throw ValueError("ZipMgr.createZip: the name must not contain \".zip\": " + name);
  std::string archive = PathJoin(folder, name + ".zip");
  logger_->info(fmt::format("Zipping {} {}", archive, files.size()));
  // Without files nothing is built, even when there are data parts, and nothing on disk is
  // touched.
  if (files.empty()) return std::nullopt;
  Timer timer;
  std::vector<std::pair<std::string, std::shared_ptr<ZE_Base>>> all;
  // A path becomes an entry here, which throws when the file is missing, before any folder or
  // archive is changed.
  for (const auto& [arcname, source] : files) {
    if (const auto* path = std::get_if<std::string>(&source))
      all.emplace_back(arcname, entryFromFile(*path));
    else
      all.emplace_back(arcname, std::get<std::shared_ptr<ZE_Base>>(source));
  }
  for (const auto& part : dataParts) all.push_back(part);
  if (!folder.empty() && !stats_.isdir(folder)) {
    std::error_code ec;
    fs::create_directories(LocalPath(folder), ec);
    if (ec) throw OSError("cannot create " + folder + ": " + ec.message());
  }
  if (logContents) {
    logger_->info("Contents");
    logger_->inc();
    for (const auto& [arcname, entry] : all) logger_->info(fmt::format("{} <- {}", arcname, entry->describe()));
    logger_->dec();
  }
  if (scratch_) scratch_->flush();  // data parts are copied from its file

  fs::path local = LocalPath(archive);
  std::error_code ec;
  bool update = true;
  std::unique_ptr<ZipFile> old;
  if (fs::exists(local, ec)) {
    // Comparing may unpack old entries, so damage can show up after a successful open as well;
    // both cases end in the same rebuild.
    try {
      old = std::make_unique<ZipFile>(archive, "r");
      update = !isUpToDate(*old, all, files.size(), dataParts.size());
    } catch (const Error&) {
      logger_->info(fmt::format("Zipfile seems corrupt: {}; deleted it an will rebuild", archive));
      // Closed before its file is removed. The null pointer also makes writeArchive() take
      // everything from the sources.
      old.reset();
      fs::remove(local, ec);
      update = true;
    }
  }
  if (update) {
    // Written beside the archive, so the old one stays whole until the new one is complete; a
    // failure removes just the unfinished file.
    std::string fresh = archive + ".new";
    try {
      writeArchive(fresh, old.get(), all);
    } catch (...) {
      fs::remove(LocalPath(fresh), ec);
      throw;
    }
    // Kept open until now because unchanged entries were copied from it; it is closed before its
    // file is replaced.
    if (old) old->close();
    old.reset();
    fs::remove(local, ec);
    fs::rename(LocalPath(fresh), local, ec);
    // ec holds the outcome of the rename, which decides; a failed removal before it is not
    // reported by itself.
    if (ec) throw OSError("cannot rename " + fresh + " to " + archive + ": " + ec.message());
  } else {
    logger_->info("Update not required");
  }
  if (old) old->close();

  Result result;
  result.archive = archive;
  for (const auto& item : all) result.sourceSize += item.second->size();
  result.archiveSize = fs::file_size(local, ec);
  // Packed size in percent of the sources, so 300 of 1200 bytes gives 25. Sources that are all
  // empty give 0 instead of a division by zero.
  int percent = result.sourceSize ? static_cast<int>(result.archiveSize * 100 / result.sourceSize) : 0;
  logger_->info(fmt::format("Compression {} -> {} = {}%", FmtFileSize(result.sourceSize), FmtFileSize(result.archiveSize),
                            percent));
  logger_->info("Timing: " + timer.str());
  return result;
}

std::unique_ptr<ZipMgr> ZipMgrFromCopier(FileFolderCopier& copier, const std::string& scratchFName) {
  // With an empty scratchFName the manager takes files only, as entryFromData() then throws
  // UsageError.
  return std::make_unique<ZipMgr>(copier.logger(), copier.statCache(), scratchFName);
}

}  // namespace zyn
