// The download half of the portal client: one thread per item fetches the file with resume,
// checks its MD5 and unpacks it.
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "groundwork/ZynUM.h"
#include "support/archive/Z7Util.h"
#include "support/archive/ZynZIP.h"
#include "support/host/FileUtil.h"
#include "support/host/W32Registry.h"

namespace groundwork {

namespace fs = std::filesystem;

using zyn::platform::Root;

namespace {

using Md5Ptr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

void Md5Reset(EVP_MD_CTX* ctx) { EVP_DigestInit_ex(ctx, EVP_md5(), nullptr); }

std::string Md5Hex(EVP_MD_CTX* ctx) {
  // On a copy, so that the running digest could go on.
  Md5Ptr copy(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_MD_CTX_copy_ex(copy.get(), ctx);
  return Md5Final(copy.get());
}

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string Stem(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : zyn::LowerText(name.substr(dot));
}

std::string HostOf(const std::string& url) {
  std::size_t at = url.find("://");
  at = at == std::string::npos ? 0 : at + 3;
  return url.substr(at, url.find_first_of("/?#", at) - at);
}

// The canonical form used to compare Windows paths: backslashes, lower case.
std::string Canon(const std::string& path) {
  std::string s = zyn::LowerText(path);
  std::replace(s.begin(), s.end(), '/', '\\');
  while (s.size() > 1 && s.back() == '\\') s.pop_back();
  return s;
}

void LogOutput(const std::shared_ptr<zyn::Logger>& logger, const std::string& output) {
  std::size_t at = 0;
  while (at < output.size()) {
    std::size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    std::string line = output.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    logger->info(zyn::EscapeLineBreaks(line), 1);
    at = end + 1;
  }
}

// Where path lies below folder (both Windows paths), or none.
std::optional<std::string> Below(const std::string& folder, const std::string& path) {
  const std::string f = Canon(folder), p = Canon(path);
  if (p == f) return std::string();
  if (p.size() > f.size() + 1 && p.compare(0, f.size(), f) == 0 && p[f.size()] == '\\') return path.substr(f.size() + 1);
  return std::nullopt;
}

// The folder path names: opened beneath base (the folder basePath) when it lies below it,
// else by its own name.
Root FolderAt(const Root& base, const std::string& basePath, const std::string& path, bool create) {
  if (const std::optional<std::string> rel = Below(basePath, path)) return base.sub(*rel, create);
  return zyn::OpenRoot(path, create);
}

std::string Join(const std::string& a, const std::string& b) { return a.empty() ? b : b.empty() ? a : a + "/" + b; }

// Removes a file of folder; true when it is gone (or was never there).
bool RemoveIn(const Root& folder, const std::string& name) {
  try {
    folder.removeFile(name);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

void RemoveTreeIn(const Root& folder, const std::string& name) {
  try {
    folder.removeTree(name);
  } catch (const std::exception&) {
  }
}

// The places of one unpacking: the downloaded file in its folder, and the target below
// the download location.
struct Places {
  Root input;
  std::string name;  // of the downloaded file in input
  // That file as its MD5 was taken, held open since it was written: what is unpacked,
  // whatever bears its name meanwhile. Unset: the file is opened by its name.
  zyn::UniqueFd file;
  Root base;         // the download location
  std::string target;  // the target folder's name in base
  std::string shownFile, shownTarget;
};

// What an outside program unpacked below folder at rel (depth parts deep): folders,
// regular files of one name, and links that stay inside; anything else is refused.
void CheckUnpacked(const Root& folder, const std::string& rel, int depth) {
  for (const std::string& n : folder.list(rel)) {
    const std::string at = Join(rel, n);
    const std::optional<struct stat> st = folder.stat(at);
    if (!st) continue;
    if (S_ISDIR(st->st_mode)) {
      CheckUnpacked(folder, at, depth + 1);
    } else if (S_ISLNK(st->st_mode)) {
      const zyn::platform::OpenedEntry e = folder.entry(at);
      std::string target(4096, '\0');
      const ssize_t len = ::readlinkat(e.folder.get(), e.name.c_str(), target.data(), target.size());
      if (len < 0 || static_cast<std::size_t>(len) >= target.size())
        throw zyn::platform::WinError(zyn::platform::kErrorAccessDenied, at + ": an unreadable link");
      target.resize(static_cast<std::size_t>(len));
      int level = depth;
      bool out = target.empty() || target[0] == '/';
      for (std::size_t from = 0; !out && from <= target.size();) {
        std::size_t end = target.find('/', from);
        if (end == std::string::npos) end = target.size();
        const std::string part = target.substr(from, end - from);
        if (part == "..") out = --level < 0;
        else if (!part.empty() && part != ".") ++level;
        from = end + 1;
      }
      if (out) throw zyn::platform::WinError(zyn::platform::kErrorAccessDenied, at + ": a link that leads out of the folder");
    } else if (!S_ISREG(st->st_mode) || st->st_nlink != 1) {
      throw zyn::platform::WinError(zyn::platform::kErrorAccessDenied, at + ": neither a folder nor a file of one name");
    }
  }
}

// Moves what the staging folder staged holds at rel to the same place below base: what is
// missing there in one rename, into a folder that is there, over a file that is there.
// Anything else in the way (a link, a file for a folder) is refused.
void MoveInto(const Root& base, const std::string& staged, const std::string& rel) {
  for (const std::string& n : base.list(Join(staged, rel))) {
    const std::string from = Join(staged, Join(rel, n)), to = Join(rel, n);
    const std::optional<struct stat> src = base.stat(from), dst = base.stat(to);
    if (!src) continue;
    if (!dst)
      base.rename(from, to, false);
    else if (S_ISDIR(src->st_mode) && S_ISDIR(dst->st_mode))
      MoveInto(base, staged, to);
    else if (S_ISREG(src->st_mode) && S_ISREG(dst->st_mode))
      base.rename(from, to, true);
    else
      throw zyn::platform::WinError(zyn::platform::kErrorAccessDenied, to + ": something else is in the way");
  }
}

// Reads the self-extracting archive name of folder as data into a staging folder beside
// the target, checks what came out and moves it into place.
ErrorCode RunSFX(const std::shared_ptr<zyn::Logger>& logger, const Root& folder,
                 const std::string& name, const Places& at, const zyn::UniqueFd* held = nullptr) {
  zyn::platform::StagingFolder stage(at.base, at.target);
  const zyn::Z7Result r =
      held ? zyn::ExtractSFX(*held, stage.folder()) : zyn::ExtractSFX(folder, name, stage.folder());
  if (r.first != 0) {
    logger->error("Error while self-extracting");
    LogOutput(logger, r.second);
    return errExtractError;
  }
  try {
    CheckUnpacked(stage.folder(), {}, 0);
    stage.commit(true);
  } catch (const std::exception& e) {
    logger->error("Error while self-extracting: " + zyn::EscapeLineBreaks(e.what()));
    return errExtractError;
  }
  return std::nullopt;
}

// What one extraction wrote into the folder of the download: its files, and the folders it
// made (the first missing one on the way to a file), so that they can be taken away again.
struct Written {
  std::vector<std::string> files, folders;
};

// Extracts every entry with data (CRC not 0) below folder; into a staging folder, or beside
// the download (noting what it writes there; a file left by an earlier run is replaced).
// Unsafe names are refused before anything is written.
void ExtractEntries(zyn::ZipFile& zip, const Root& folder, Written* written) {
  const std::vector<zyn::ZipInfo> infos = zip.infolist();
  for (const zyn::ZipInfo& info : infos)
    if (!zyn::IsSafeZipEntryName(info.filename))
      throw zyn::ValueError("unsafe entry name: " + zyn::EscapeLineBreaks(info.filename));
  for (const zyn::ZipInfo& info : infos) {
    if (info.CRC == 0) continue;
    const std::vector<std::string> parts = zyn::platform::SplitBelow(info.filename);
    if (parts.empty()) continue;
    std::string name;
    for (const std::string& part : parts) name = Join(name, part);
    if (written) {
      std::string way;
      for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        way = Join(way, parts[i]);
        if (!folder.exists(way)) {
          written->folders.push_back(way);
          break;
        }
      }
      written->files.push_back(name);
      folder.removeFile(name);
    }
    zip.extractTo(info, folder, name);
  }
}

// Takes away what an extraction beside the download wrote.
void RemoveWritten(const Written& written, const Root& folder) {
  for (const std::string& f : written.files) RemoveIn(folder, f);
  for (auto it = written.folders.rbegin(); it != written.folders.rend(); ++it) RemoveTreeIn(folder, *it);
}

ErrorCode Extract(const std::shared_ptr<zyn::Logger>& logger, Places& at, bool removeInput) {
  logger->debug("Ready to extract " + at.shownFile + " to " + at.shownTarget);
  // What a killed unpacking left under its own name, and the target, go first.
  zyn::platform::RemoveStaleStaging(at.base, at.target);
  at.base.removeTree(at.target);
  const std::string ext = Extension(at.name);
  ErrorCode err;
  // The downloaded file stays until its unpacking has ended.
  auto removeInputFile = [&] { return !removeInput || RemoveIn(at.input, at.name); };
  if (ext == ".zip") {
    logger->debug("Checking ZIP file for SFX volumes");
    std::unique_ptr<zyn::ZipFile> zip;
    try {
      zip = std::make_unique<zyn::ZipFile>(
          at.file.get() >= 0 ? std::move(at.file) : at.input.openRead(at.name), at.shownFile);
    } catch (const std::exception&) {
      logger->exceptionError("Error opening zip file");
      removeInputFile();
      return errExtractError;
    }
    const std::string sfxName = Stem(at.name) + ".exe";
    if (zip->findinfo(sfxName)) {
      Written written;
      try {
        ExtractEntries(*zip, at.input, &written);
      } catch (const std::exception&) {
        logger->exceptionError("Error during unzipping; delete temp sfx files");
        RemoveWritten(written, at.input);
        err = errExtractError;
      }
      zip->close();
      zip.reset();
      if (!err) {
        err = RunSFX(logger, at.input, sfxName, at);
        RemoveWritten(written, at.input);
      }
      removeInputFile();
    } else {
      try {
        zyn::platform::StagingFolder stage(at.base, at.target);
        ExtractEntries(*zip, stage.folder(), nullptr);
        // The archive's own top folder lands in the download location.
        MoveInto(at.base, stage.name(), {});
      } catch (const std::exception&) {
        logger->exceptionError("Error during unzipping; delete target dir");
        RemoveTreeIn(at.base, at.target);
        err = errExtractError;
      }
      zip->close();
      zip.reset();
      if (!removeInputFile()) err = errCannotDeleteTempFile;
    }
  } else if (ext == ".exe") {
    logger->debug("Self-extracting " + at.shownFile);
    // Volumes beside it are found by their names; a lone archive is read as it was checked.
    const bool held = at.file.get() >= 0 && !at.input.exists(at.name + ".001");
    err = RunSFX(logger, at.input, at.name, at, held ? &at.file : nullptr);
    if (!removeInputFile()) err = errCannotDeleteTempFile;
  } else {
    logger->error("Unsupported extract format " + ext);
    err = errUnsupportedFormat;
    removeInputFile();
  }
  logger->debug("Finished Extracting " + at.shownFile + " to " + at.shownTarget);
  return err;
}

}  // namespace

bool IsPlainName(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name)
    if (c == '/' || c == '\\' || c == ':' || static_cast<unsigned char>(c) < 32) return false;
  // Windows drops trailing dots and spaces, which would make "..." the folder itself.
  return name.back() != '.' && name.back() != ' ';
}

void RemoveTreeInside(const std::string& path, const std::string& root) {
  const std::string p = Canon(path), r = Canon(root);
  bool inside = !r.empty() && p.size() > r.size() + 1 && p.compare(0, r.size(), r) == 0 && p[r.size()] == '\\';
  for (std::size_t at = r.size() + 1; inside && at <= p.size();) {
    std::size_t end = p.find('\\', at);
    if (end == std::string::npos) end = p.size();
    const std::string part = p.substr(at, end - at);
    if (part.empty() || part == "." || part == "..") inside = false;
    at = end + 1;
  }
  if (!inside) throw zyn::ValueError("refusing to remove " + path + ": not inside " + root);
  zyn::OpenRoot(root).removeTree(path.substr(r.size() + 1));
}

// ---- UMCDownload ----

std::string UMCDownload::field(const char* key) const {
  const zyn::Value* v = record_.find(key);
  return v && v->isText() ? v->asText() : std::string();
}
std::string UMCDownload::updateId() const { return field("updateId"); }
std::string UMCDownload::downloadReference() const { return field("downloadReference"); }
std::string UMCDownload::targetFolder() const { return zyn::PathJoin(targetBase_, Stem(baseFileName())); }
std::string UMCDownload::targetFile() const { return zyn::PathJoin(targetBase_, baseFileName()); }
std::string UMCDownload::str() const { return "<UMCDownload " + zyn::Value(record_).repr() + ">"; }

bool UMCUpdate::hasPlainNames() const {
  const std::string stem = Stem(baseFilename());
  return IsPlainName(updateId()) && IsPlainName(baseFilename()) && IsPlainName(stem) &&
         zyn::LowerText(stem) != zyn::LowerText(kScratchFolder);
}

void UMCUpdate::download(const std::string& targetBaseFolder) const {
  if (!hasPlainNames())
    throw zyn::ValueError("refusing the download item " + str() + ": its names are not plain file names");
  client_->logger()->debug("Call startDownload: " + updateId());
  zyn::Dict record = client_->startDownload(*this);
  client_->startThread(std::make_shared<DownloadThread>(client_, UMCDownload(*this, std::move(record), targetBaseFolder)));
}

// ---- DownloadThread ----

DownloadThread::DownloadThread(UMDownloaderClient* client, UMCDownload download)
    : client_(client),
      download_(std::move(download)),
      name_("DL Thread " + download_.update().updateId()),
      starttime_(std::chrono::steady_clock::now()) {}

void DownloadThread::setStatus(const std::string& status) {
  std::lock_guard lock(client_->downloadLock());
  status_ = status;
}

void DownloadThread::progress() { client_->signalProgress(*this); }

void DownloadThread::run() {
  const std::shared_ptr<zyn::Logger>& log = client_->logger();
  ErrorCode err;
  try {
    err = runSteps();
  } catch (...) {
    log->exceptionError();
    err = errUnknown;
  }
  log->debug("End " + name_);
  client_->leaveThread(*this);
  client_->signalFinished(*this, err);
}

namespace {

// name in folder opened for reading, checked to be the file open as written.
zyn::UniqueFd HeldLike(const Root& folder, const std::string& name, const zyn::UniqueFd& written,
                       const std::string& shown) {
  zyn::UniqueFd in = folder.openRead(name);
  struct stat st {
  }, rst{};
  if (::fstat(written.get(), &st) != 0 || ::fstat(in.get(), &rst) != 0 || rst.st_dev != st.st_dev ||
      rst.st_ino != st.st_ino)
    throw zyn::platform::WinError(zyn::platform::kErrorAccessDenied,
                                  shown + ": replaced while it was opened");
  return in;
}

}  // namespace

ErrorCode DownloadThread::runSteps() {
  const std::shared_ptr<zyn::Logger>& log = client_->logger();
  const UMCUpdate& update = download_.update();
  const std::string id = update.updateId();
  log->debug("Start " + name_ + ": " + download_.str());
  client_->addActiveDownload(id);
  {
    std::lock_guard lock(client_->downloadLock());
    expectedsize_ = update.size();
  }
  const std::string expectedMd5 = update.md5();
  const std::string scratch = client_->scratch();
  const std::string itemFolder = zyn::PathJoin(scratch, id);
  const std::string name = download_.baseFileName();
  const std::string file = zyn::PathJoin(itemFolder, name);
  const std::string baseFolder = download_.targetBaseFolder();
  Md5Ptr md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md5) throw zyn::OSError("cannot start an MD5");
  Md5Reset(md5.get());

  // Everything of the item is reached from the download location, held open: a link or a
  // second name in the way refuses the download, never leads to a file elsewhere.
  Root base, scratchFolder, item;
  const auto refused = [&](const std::exception& e) -> ErrorCode {
    log->error("Cannot use the download " + file + ": " + zyn::EscapeLineBreaks(e.what()));
    return errUnknown;
  };
  // Written through out, read (for the resume's MD5 and the unpacking) through held: one file.
  zyn::UniqueFd out, held;
  std::int64_t size = 0;
  try {
    base = zyn::OpenRoot(baseFolder, true);
    scratchFolder = FolderAt(base, baseFolder, scratch, true);
    item = scratchFolder.sub(id, true);
    if (item.exists(name)) {
      out = item.openAppend(name);
      struct stat st {};
      if (::fstat(out.get(), &st) != 0) zyn::platform::ThrowSystemError(errno, file);
      size = st.st_size;
      // The MD5 of what is there, read from the file just opened for the resume.
      held = HeldLike(item, name, out, file);
      const zyn::UniqueFd& in = held;
      {
        std::lock_guard lock(client_->downloadLock());
        offset_ = size;
      }
      progress();
      log->debug("Restarting at offset " + std::to_string(size));
      std::vector<char> buf(kDownloadPiece);
      for (std::int64_t left = size; left > 0;) {
        const ssize_t n = ::read(in.get(), buf.data(), static_cast<std::size_t>(std::min<std::int64_t>(left, buf.size())));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw zyn::OSError("cannot read " + file);
        EVP_DigestUpdate(md5.get(), buf.data(), static_cast<std::size_t>(n));
        left -= n;
      }
    } else {
      out = item.create(name);
      held = HeldLike(item, name, out, file);
    }
  } catch (const zyn::platform::WinError& e) {
    return refused(e);
  } catch (const zyn::WindowsError& e) {
    return refused(e);
  }
  std::FILE* f = ::fdopen(out.get(), "wb");
  if (!f) throw zyn::OSError("cannot open " + file);
  out.release();

  ErrorCode err;
  try {
    if (offset_ < expectedsize_) {
      {
        std::lock_guard lock(client_->downloadLock());
        starttime_ = std::chrono::steady_clock::now();
      }
      setStatus("Downloading");
      err = transfer(f, md5.get());
    }
  } catch (...) {
    std::fclose(f);
    throw;
  }
  struct stat written {};
  const bool sized = std::fflush(f) == 0 && ::fstat(::fileno(f), &written) == 0;
  if (std::fclose(f) != 0) throw zyn::OSError("cannot write " + file);

  if (err || !client_->alive()) return err;
  client_->endDownload(download_.record());
  const std::string md5Text = Md5Hex(md5.get());
  if (md5Text == Upper(expectedMd5)) {
    setStatus("Extracting");
    progress();
    std::lock_guard lock(client_->extractionLock());
    const std::optional<std::string> target = Below(baseFolder, download_.targetFolder());
    if (!target) throw zyn::ValueError("refusing to unpack into " + download_.targetFolder());
    Places at;
    at.input = std::move(item);
    at.name = name;
    at.file = std::move(held);
    at.base = std::move(base);
    at.target = *target;
    at.shownFile = file;
    at.shownTarget = download_.targetFolder();
    err = Extract(log, at, true);
  } else {
    log->error("MD5 Mismatch: id=" + id + " filesize=" + (sized ? std::to_string(written.st_size) : std::string("?")) +
               "(expected=" + std::to_string(expectedsize_) + ") md5=" + md5Text + "(expected=" + expectedMd5 + ")");
    err = errMD5Mismatch;
    RemoveIn(item, name);
  }
  client_->removeActiveDownload(id);
  scratchFolder.removeTree(id);
  return err;
}

ErrorCode DownloadThread::transfer(std::FILE* f, void* md5Ctx) {
  auto* md5 = static_cast<EVP_MD_CTX*>(md5Ctx);
  const std::shared_ptr<zyn::Logger>& log = client_->logger();
  const std::string url = download_.downloadReference();
  HttpTransport transport = client_->config().transport;
  transport.stallTimeoutS = client_->config().downloadStallTimeoutS;
  transport.deadlineS = 0;  // a transfer of gigabytes takes what it takes; stalls end it
  auto position = [this] {
    std::lock_guard lock(client_->downloadLock());
    return offset_ + bytesread_;
  };
  ErrorCode err;
  int emptyRequests = 0;
  while (client_->alive() && !err) {
    const std::int64_t from = position();
    long status = 0;
    bool badRange = false, writeFailed = false;
    std::int64_t got = 0, sinceProgress = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    HttpRequest req;
    req.url = url;
    req.headers = {"Range: bytes=" + std::to_string(from) + "-"};
    // A cancel ends a transfer that waits for data too.
    req.proceed = [this] { return client_->alive(); };
    req.onAnswer = [&](long st, const std::vector<std::pair<std::string, std::string>>& headers) {
      status = st;
      if (st == 206) {
        std::string range;
        for (const auto& [name, value] : headers)
          if (zyn::LowerText(name) == "content-range") range = value;
        if (range.rfind("bytes " + std::to_string(from) + "-", 0) != 0) {
          badRange = true;
          return false;
        }
        return true;
      }
      if (st != 200) return false;
      if (from > 0) {
        // The server sends the whole file: start it again.
        if (std::fflush(f) != 0 || ::ftruncate(::fileno(f), 0) != 0 || std::fseek(f, 0, SEEK_SET) != 0) {
          writeFailed = true;
          return false;
        }
        Md5Reset(md5);
        std::lock_guard lock(client_->downloadLock());
        offset_ = 0;
        bytesread_ = 0;
      }
      return true;
    };
    req.sink = [&](std::string_view piece) {
      if (!client_->alive()) return false;
      // Nothing beyond the announced size is kept (a short claim then fails the MD5).
      const std::int64_t room = std::max<std::int64_t>(0, expectedsize_ - position());
      const bool more = static_cast<std::int64_t>(piece.size()) < room;
      piece = piece.substr(0, static_cast<std::size_t>(std::min<std::int64_t>(room, piece.size())));
      if (std::fwrite(piece.data(), 1, piece.size(), f) != piece.size()) {
        writeFailed = true;
        return false;
      }
      EVP_DigestUpdate(md5, piece.data(), piece.size());
      got += static_cast<std::int64_t>(piece.size());
      sinceProgress += static_cast<std::int64_t>(piece.size());
      {
        std::lock_guard lock(client_->downloadLock());
        bytesread_ += static_cast<std::int64_t>(piece.size());
      }
      // The page looks twice a second: report per piece, or sooner on a slow line.
      const auto now = std::chrono::steady_clock::now();
      if (sinceProgress >= static_cast<std::int64_t>(kDownloadPiece) || now - lastProgress > std::chrono::milliseconds(250)) {
        sinceProgress = 0;
        lastProgress = now;
        progress();
      }
      return more;
    };
    log->debug("Download from " + zyn::EscapeLineBreaks(HostOf(url)));
    std::optional<std::string> failure;  // a request that failed in another way
    bool unreached = false;
    try {
      CheckPeerAddress(url, client_->base(), false);
      const HttpResponse r = HttpPerform(req, transport);
      status = r.status;
      std::string headerText;
      for (const auto& [name, value] : r.headers) headerText += name + ": " + value + "; ";
      log->debug("status=" + std::to_string(status) + " got=" + std::to_string(got) +
                 " headers=" + zyn::EscapeLineBreaks(headerText));
    } catch (const HttpError& e) {
      if (writeFailed) throw zyn::OSError("cannot write the download " + download_.baseFileName());
      if (!client_->alive()) break;
      if (e.stalled() || !e.reached()) {
        unreached = true;
        failure = e.what();
      } else if (status == 0) {
        failure = e.what();
      }
      // Otherwise the answer came and ended early, or its status is handled below.
    }
    if (writeFailed) throw zyn::OSError("cannot write the download " + download_.baseFileName());
    if (unreached) {
      log->error("URLError = : " + *failure);
      err = errURLError;
    } else if (failure) {
      log->error("exception occurred = : " + *failure);
      err = errUnknown;
    } else if (badRange) {
      log->error("HTTPError = : " + std::to_string(status) + " from another offset than " + std::to_string(from));
      err = errHTTPError;
    } else if (status != 200 && status != 206) {
      log->error("HTTPError = : " + std::to_string(status));
      if (status == 403) return errHTTPError403;
      err = errHTTPError;
    } else if (position() >= expectedsize_) {
      log->debug("All data read: id=" + download_.update().updateId() + " offset=" + std::to_string(offset_) +
                 " bytesread=" + std::to_string(bytesread_) + " md5=" + Md5Hex(md5));
      break;
    } else if (got == 0 && ++emptyRequests >= kMaxEmptyRequests) {
      log->error("URLError = : no data in " + std::to_string(kMaxEmptyRequests) + " requests");
      err = errURLError;
    } else if (got > 0) {
      emptyRequests = 0;
    }
    if (err) log->error("Error during " + *err);
  }
  progress();
  return err;
}

// ---- ExtractDownload ----

ErrorCode ExtractDownload(const std::shared_ptr<zyn::Logger>& logger, const std::string& file,
                          const std::string& targetFolder, const std::string& targetBaseFolder, bool removeInput) {
  const std::optional<std::string> target = Below(targetBaseFolder, targetFolder);
  if (!target || target->empty() || !IsPlainName(*target))
    throw zyn::ValueError("refusing to unpack into " + targetFolder + ": not inside " + targetBaseFolder);
  Places at;
  at.base = zyn::OpenRoot(targetBaseFolder, true);
  at.input = FolderAt(at.base, targetBaseFolder, zyn::PathDirName(file), false);
  at.name = zyn::PathBaseName(file);
  at.target = *target;
  at.shownFile = file;
  at.shownTarget = targetFolder;
  return Extract(logger, at, removeInput);
}

// ---- the client's threads ----

void UMDownloaderClient::signalProgress(DownloadThread&) {}

void UMDownloaderClient::signalFinished(DownloadThread& thread, const ErrorCode& err) {
  logger_->debug("signalFinished " + thread.name() + " err=" + err.value_or("None"));
}

void UMDownloaderClient::startThread(const std::shared_ptr<DownloadThread>& thread) {
  std::lock_guard lock(downloadLock_);
  running_.push_back(thread);
  threads_.emplace_back([thread] {
    // The kernel keeps 15 characters of a thread's name.
    pthread_setname_np(pthread_self(), thread->name().substr(0, 15).c_str());
    thread->run();
  });
}

void UMDownloaderClient::leaveThread(const DownloadThread& thread) {
  std::lock_guard lock(downloadLock_);
  running_.erase(std::remove_if(running_.begin(), running_.end(),
                                [&](const std::shared_ptr<DownloadThread>& t) { return t.get() == &thread; }),
                 running_.end());
  threadsChanged_.notify_all();
}

void UMDownloaderClient::waitForDownloads() {
  logger_->debug("Wait for downloads");
  joinThreads();
}

void UMDownloaderClient::joinThreads() {
  {
    std::unique_lock lock(downloadLock_);
    while (!running_.empty()) threadsChanged_.wait_for(lock, std::chrono::seconds(2));
  }
  // Only the window thread starts threads, so the list does not grow meanwhile.
  for (std::thread& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
}

void UMDownloaderClient::cancelDownloads() {
  logger_->debug("Canceling downloads");
  if (alive_) {
    alive_ = false;
    waitForDownloads();
  }
}

}  // namespace groundwork
