#include "groundwork/gwk_download.h"

#include <algorithm>
#include <filesystem>

#include "groundwork/gwk_utils.h"
#include "support/archive/ZynZIP.h"
#include "support/host/FileUtil.h"
#include "support/host/ZynPyExeRunTime.h"

namespace groundwork {

UMConfig UMConfigFromSettings(const SettingsFile& settings) {
  UMConfig c;
  c.transport.connectTimeoutS = settings.connect_timeout_s;
  c.transport.stallTimeoutS = settings.stall_timeout_s;
  c.downloadStallTimeoutS = settings.download_stall_timeout_s;
  c.identity = settings.identity;
  return c;
}

GWKDownloaderClient::GWKDownloaderClient(std::shared_ptr<zyn::Logger> logger, std::shared_ptr<Preferences> prefs,
                                         GWKClientContext context, const std::string& base, UMConfig config,
                                         bool debugSoap)
    : UMDownloaderClient(logger, zyn::PathJoin(zyn::GetAppPath(), kStateFileName),
                         zyn::PathJoin(prefs->getDownloadLocation(), "Scratch"), base, std::move(config), debugSoap),
      prefs_(std::move(prefs)),
      context_(std::move(context)) {}

GWKDownloaderClient::~GWKDownloaderClient() {
  // The threads call this class's overrides: they end before it goes.
  cancelled_ = true;
  alive_ = false;
  joinThreads();
}

std::string GWKDownloaderClient::productId() const {
  return context_.isRoreruda ? kProductNameZynaroRoreruda : kProductNameVelmar;
}

void GWKDownloaderClient::connect() {
  logger_->info("connect to " + base());
  UMDownloaderClient::connect();
  setSessionMeta({{"UM_Agent", "Groundwork"}, {"UM_ClientHostname", context_.hostName}});
}

void GWKDownloaderClient::disconnect() {
  logger_->info("disconnect from " + base());
  UMDownloaderClient::disconnect();
}

std::vector<UMCUpdate> GWKDownloaderClient::getAvailableItems() {
  std::vector<UMCUpdate> items = getUpdateList2(productId(), revisionId, kPlatform_x64, {kItemTypeDVD});
  std::stable_sort(items.begin(), items.end(),
                   [](const UMCUpdate& a, const UMCUpdate& b) { return a.baseFilename() < b.baseFilename(); });
  return items;
}

std::optional<zyn::Dict> GWKDownloaderClient::getSessionStatus() {
  connect();
  const std::string installType = context_.newInstallation ? kInstallTypeClean : kInstallTypeUpgrade;
  const std::string country = Preferences::getRegistrationInfoCountry(prefs_->getRegistrationInfo());
  std::optional<zyn::Dict> entry = checkInstallStatus(productId(), revisionId, installType, country);
  disconnect();
  return entry;
}

std::optional<zyn::Value> GWKDownloaderClient::uploadFileData(const std::string& path) {
  std::error_code ec;
  bool exists = false;
  try {
    exists = std::filesystem::is_regular_file(zyn::LocalPath(path), ec);
  } catch (const std::exception&) {
  }
  if (!exists) {
    logger_->error("Upload file skipped, " + path + " does not exist");
    return std::nullopt;
  }
  try {
    connect();
    std::optional<zyn::Value> result = UMDownloaderClient::uploadFileData(upInstallReport, path);
    disconnect();
    return result;
  } catch (const std::exception&) {
    logger_->exception("Exception in uploadFileData");
  }
  return std::nullopt;
}

void GWKDownloaderClient::download(const std::vector<std::string>& chosen) {
  try {
    const std::string location = prefs_->getDownloadLocation();
    setScratch(zyn::PathJoin(location, "Scratch"));
    logger_->debug("Scratch folder: " + scratch());
    logger_->debug("Download items: " + zyn::Value(zyn::List(chosen.begin(), chosen.end())).repr());
    std::filesystem::create_directories(zyn::LocalPath(location));
    cancelled_ = false;
    bool needed = false;
    {
      std::lock_guard lock(downloadLock());
      runError_.reset();
    }
    const std::vector<UMCUpdate> items = getAvailableItems();
    if (items.empty()) logger_->error("no updates received in download");
    std::vector<std::string> started;  // update ids and names: two threads must not share a file
    for (const UMCUpdate& item : items) {
      const std::string name = item.baseFilename();
      if (std::find(chosen.begin(), chosen.end(), name) == chosen.end()) continue;
      if (std::find(started.begin(), started.end(), "id:" + item.updateId()) != started.end() ||
          std::find(started.begin(), started.end(), "name:" + name) != started.end()) {
        logger_->warning("Download " + name + " listed twice (skipped)");
        continue;
      }
      started.push_back("id:" + item.updateId());
      started.push_back("name:" + name);
      if (!item.hasPlainNames()) {
        logger_->error("Refused download item " + item.str() + ": its names are not plain file names");
        noteOutcome(errUnknown);
        continue;
      }
      if (!downloadExists(name)) {
        logger_->info("Start download " + name);
        needed = true;
        item.download(location);
      } else {
        logger_->debug("Download " + name + " already exists (skipped)");
      }
    }
    std::lock_guard lock(downloadLock());
    progress_._downloadsRequired = needed;
  } catch (const std::exception&) {
    logger_->exceptionError("Exception download");
    cancelDownloads();
  }
}

bool GWKDownloaderClient::downloadExists(const std::string& baseFilename) const {
  const std::string location = prefs_->getDownloadLocation();
  const std::string stem = baseFilename.size() > 4 ? baseFilename.substr(0, baseFilename.size() - 4) : "";
  std::vector<std::string> parts;
  for (std::size_t at = 0;;) {
    const std::size_t end = stem.find('_', at);
    parts.push_back(stem.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  std::error_code ec;
  auto isDir = [&](const std::string& path) { return std::filesystem::is_directory(zyn::LocalPath(path), ec); };
  if (parts.size() == 3) {
    const std::string a = zyn::PathJoin(location, parts[0]), b = zyn::PathJoin(a, parts[1]),
                      c = zyn::PathJoin(b, parts[2]);
    if (isDir(a) && isDir(b) && isDir(c)) return true;
  }
  if (stem.empty()) return false;
  const std::string folder = zyn::PathJoin(location, stem);
  return isDir(folder) && !std::filesystem::is_empty(zyn::LocalPath(folder), ec);
}

void GWKDownloaderClient::signalProgress(DownloadThread&) {
  std::lock_guard lock(downloadLock());
  const auto& running = runningThreads();
  DownloadProgress& p = progress_;
  p._totalItems = static_cast<int>(running.size());
  p._totalBytesToDo = 0;
  p._totalBytesDone = 0;
  std::int64_t read = 0;
  bool allExtracting = true;
  auto first = std::chrono::steady_clock::now();
  const auto now = first;
  for (const auto& t : running) {
    p._totalBytesToDo += t->expectedsize();
    p._totalBytesDone += t->offset() + t->bytesread();
    read += t->bytesread();
    first = std::min(first, t->starttime());
    if (t->status() != "Extracting") allExtracting = false;
  }
  if (p._totalBytesToDo > 0) p._progressValue = static_cast<int>(p._totalBytesDone * 100 / p._totalBytesToDo);
  // Wall time since the first thread started: the threads run side by side.
  p._totalSecondsDone = std::chrono::duration<double>(now - first).count();
  const double rate = p._totalSecondsDone > 0 ? static_cast<double>(read) / p._totalSecondsDone : 0;
  p._totalSecondsToDo =
      rate > 0 ? static_cast<double>(std::max<std::int64_t>(0, p._totalBytesToDo - p._totalBytesDone)) / rate : 0;
  p._downloadStatus = allExtracting ? "Extracting" : "Downloading";
}

void GWKDownloaderClient::noteOutcome(const ErrorCode& err) {
  std::lock_guard lock(downloadLock());
  if (err && !runError_) runError_ = err;
  prefs_->setDownloadError(runError_);
}

void GWKDownloaderClient::signalFinished(DownloadThread& thread, const ErrorCode& err) {
  std::lock_guard lock(downloadLock());
  logger_->debug("signalFinished " + thread.name() + " err=" + err.value_or("None") +
                 " running=" + std::to_string(runningThreads().size()));
  noteOutcome(err);
  if (runningThreads().empty() && !cancelled_) {
    logger_->debug("All downloads finished");
    progress_._finished = true;
    std::error_code ec;
    const auto local = zyn::LocalPath(scratch());
    if (std::filesystem::is_directory(local, ec) && std::filesystem::is_empty(local, ec))
      std::filesystem::remove(local, ec);
  }
}

void GWKDownloaderClient::cancelDownloads() {
  cancelled_ = true;
  UMDownloaderClient::cancelDownloads();
}

DownloadProgress GWKDownloaderClient::progress() {
  std::lock_guard lock(downloadLock());
  return progress_;
}

}  // namespace groundwork
