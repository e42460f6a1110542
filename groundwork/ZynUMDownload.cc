// The download half of the portal client: one thread per item fetches the file with resume,
// checks its MD5 and unpacks it.
#include <pthread.h>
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

namespace groundwork {

namespace fs = std::filesystem;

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

bool RemoveFile(const std::string& path) {
  std::error_code ec;
  fs::remove(zyn::LocalPath(path), ec);
  return !ec;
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

// Reads the self-extracting archive as data into the target folder.
ErrorCode RunSFX(const std::shared_ptr<zyn::Logger>& logger, const std::string& sfx, const std::string& target) {
  const zyn::Z7Result r = zyn::ExtractSFX(sfx, target);
  if (r.first == 0) return std::nullopt;
  logger->error("Error while self-extracting");
  LogOutput(logger, r.second);
  return errExtractError;
}

// What one extraction wrote: its files, and the folders it made (the first missing one on
// the way to a file), so that a failure can take them away again.
struct Written {
  std::vector<std::string> files, folders;
};

// Extracts every entry with data (CRC not 0) below folder, noting what it writes. Unsafe
// names are refused before anything is written.
void ExtractEntries(zyn::ZipFile& zip, const std::string& folder, Written& written) {
  const std::vector<zyn::ZipInfo> infos = zip.infolist();
  for (const zyn::ZipInfo& info : infos)
    if (!zyn::IsSafeZipEntryName(info.filename))
      throw zyn::ValueError("unsafe entry name: " + zyn::EscapeLineBreaks(info.filename));
  for (const zyn::ZipInfo& info : infos) {
    if (info.CRC == 0) continue;
    std::string name = info.filename;
    std::replace(name.begin(), name.end(), '/', '\\');
    std::string way = folder;
    for (std::size_t at = 0, slash; (slash = name.find('\\', at)) != std::string::npos; at = slash + 1) {
      way = zyn::PathJoin(way, name.substr(at, slash - at));
      std::error_code ec;
      if (!fs::exists(zyn::LocalPath(way), ec)) {
        written.folders.push_back(way);
        break;
      }
    }
    const std::string target = zyn::PathJoin(folder, name);
    written.files.push_back(target);
    zip.extractWithDateTime(info, target);
  }
}

// Takes away what a failed extraction below root wrote.
void RemoveWritten(const Written& written, const std::string& root) {
  for (const std::string& f : written.files) RemoveFile(f);
  std::error_code ec;
  for (auto it = written.folders.rbegin(); it != written.folders.rend(); ++it)
    if (fs::exists(zyn::LocalPath(*it), ec)) RemoveTreeInside(*it, root);
}

void RemoveFiles(const std::vector<std::string>& files) {
  for (const std::string& f : files) RemoveFile(f);
}

// A failed unpacking leaves nothing that downloadExists could take for the item.
void RemoveTarget(const std::string& targetFolder, const std::string& targetBaseFolder) {
  std::error_code ec;
  if (fs::exists(zyn::LocalPath(targetFolder), ec)) RemoveTreeInside(targetFolder, targetBaseFolder);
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
  zyn::rmtree(path);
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
  const std::string file = zyn::PathJoin(itemFolder, download_.baseFileName());
  fs::create_directories(zyn::LocalPath(itemFolder));
  Md5Ptr md5(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!md5) throw zyn::OSError("cannot start an MD5");
  Md5Reset(md5.get());

  const fs::path local = zyn::LocalPath(file);
  std::FILE* f = nullptr;
  std::error_code ec;
  if (fs::is_regular_file(local, ec)) {
    const auto size = static_cast<std::int64_t>(fs::file_size(local));
    {
      std::lock_guard lock(client_->downloadLock());
      offset_ = size;
    }
    progress();
    log->debug("Restarting at offset " + std::to_string(size));
    f = std::fopen(local.c_str(), "r+b");
    if (!f) throw zyn::OSError("cannot open " + file);
    std::vector<char> buf(kDownloadPiece);
    for (std::size_t n; (n = std::fread(buf.data(), 1, buf.size(), f)) > 0;) EVP_DigestUpdate(md5.get(), buf.data(), n);
    if (std::ferror(f)) {
      std::fclose(f);
      throw zyn::OSError("cannot read " + file);
    }
  } else {
    f = std::fopen(local.c_str(), "w+b");
    if (!f) throw zyn::OSError("cannot create " + file);
  }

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
  if (std::fclose(f) != 0) throw zyn::OSError("cannot write " + file);

  if (err || !client_->alive()) return err;
  client_->endDownload(download_.record());
  const std::string md5Text = Md5Hex(md5.get());
  if (md5Text == Upper(expectedMd5)) {
    fs::create_directories(zyn::LocalPath(download_.targetBaseFolder()));
    setStatus("Extracting");
    progress();
    std::lock_guard lock(client_->extractionLock());
    err = ExtractDownload(log, file, download_.targetFolder(), download_.targetBaseFolder());
  } else {
    std::error_code sec;
    const auto size = fs::file_size(local, sec);
    log->error("MD5 Mismatch: id=" + id + " filesize=" + (sec ? std::string("?") : std::to_string(size)) +
               "(expected=" + std::to_string(expectedsize_) + ") md5=" + md5Text + "(expected=" + expectedMd5 + ")");
    err = errMD5Mismatch;
    RemoveFile(file);
  }
  client_->removeActiveDownload(id);
  RemoveTreeInside(itemFolder, download_.targetBaseFolder());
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
  logger->debug("Ready to extract " + file + " to " + targetFolder);
  RemoveTarget(targetFolder, targetBaseFolder);
  const std::string folder = zyn::PathDirName(file), name = zyn::PathBaseName(file);
  const std::string ext = Extension(name);
  ErrorCode err;
  auto removeInputFile = [&] { return !removeInput || RemoveFile(file); };
  if (ext == ".zip") {
    logger->debug("Checking ZIP file for SFX volumes");
    std::unique_ptr<zyn::ZipFile> zip;
    try {
      zip = std::make_unique<zyn::ZipFile>(file);
    } catch (const std::exception&) {
      logger->exceptionError("Error opening zip file");
      removeInputFile();
      return errExtractError;
    }
    const std::string sfxName = Stem(name) + ".exe";
    Written written;
    if (zip->findinfo(sfxName)) {
      try {
        ExtractEntries(*zip, folder, written);
      } catch (const std::exception&) {
        logger->exceptionError("Error during unzipping; delete temp sfx files");
        RemoveWritten(written, folder);
        err = errExtractError;
      }
      zip->close();
      zip.reset();
      removeInputFile();
      if (!err) {
        err = RunSFX(logger, zyn::PathJoin(folder, sfxName), targetFolder);
        RemoveFiles(written.files);
        if (err) RemoveTarget(targetFolder, targetBaseFolder);
      }
    } else {
      try {
        ExtractEntries(*zip, targetBaseFolder, written);
      } catch (const std::exception&) {
        logger->exceptionError("Error during unzipping; delete target dir");
        RemoveWritten(written, targetBaseFolder);
        RemoveTarget(targetFolder, targetBaseFolder);
        err = errExtractError;
      }
      zip->close();
      zip.reset();
      if (!removeInputFile()) err = errCannotDeleteTempFile;
    }
  } else if (ext == ".exe") {
    logger->debug("Self-extracting " + file);
    err = RunSFX(logger, file, targetFolder);
    if (err) RemoveTarget(targetFolder, targetBaseFolder);
    if (!removeInputFile()) err = errCannotDeleteTempFile;
  } else {
    logger->error("Unsupported extract format " + ext);
    err = errUnsupportedFormat;
    removeInputFile();
  }
  logger->debug("Finished Extracting " + file + " to " + targetFolder);
  return err;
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
