/*
 * Lists the portal's DVD items for the configured product, downloads the chosen ones in parallel
 * threads, and handles the session status query and the report upload. download() opens a round
 * under the download lock, starts a thread per item that is neither refused nor already unpacked,
 * and returns while they run. The threads report back through signalProgress and signalFinished,
 * which update the progress record and the round's first error. The round is closed by the last
 * thread or, if that one ended during start-up, by download() itself. The page reads a snapshot
 * through progress().
 */
#include "groundwork/gwk_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <limits>

#include "groundwork/gwk_utils.h"
#include "support/archive/ZynZIP.h"
#include "support/host/FileUtil.h"
#include "support/host/ZynPyExeRunTime.h"

namespace groundwork {

// Portal calls and downloads get separate stall limits, so one can be changed without touching the
// other. Fields not set here keep the defaults of UMConfig.
UMConfig UMConfigFromSettings(const SettingsFile& settings) {
  UMConfig c;
  c.transport.connectTimeoutS = settings.connect_timeout_s;
  c.transport.stallTimeoutS = settings.stall_timeout_s;
  c.transport.deadlineS = settings.portal_call_timeout_s;
  c.downloadStallTimeoutS = settings.download_stall_timeout_s;
  c.identity = settings.identity;
  return c;
}

// The base is constructed before the members, so its arguments must read the parameter prefs:
// prefs_ does not exist yet, and the move into it comes afterwards. The scratch path set here
// follows the download location of this moment; download() sets it again for each round.
GWKDownloaderClient::GWKDownloaderClient(std::shared_ptr<zyn::Logger> logger, std::shared_ptr<Preferences> prefs,
                                         GWKClientContext context, const std::string& base, UMConfig config,
                                         bool debugSoap)
    : UMDownloaderClient(logger, zyn::PathJoin(zyn::GetAppPath(), kStateFileName),
                         zyn::PathJoin(prefs->getDownloadLocation(), kScratchFolder), base, std::move(config), debugSoap),
      prefs_(std::move(prefs)),
      context_(std::move(context)) {}

GWKDownloaderClient::~GWKDownloaderClient() {
  // The threads call this class's overrides: they end before it goes.
  cancelled_ = true;
  // With cancelled_ already set, a thread that ends during the join does not go on to finishRound.
  alive_ = false;
  joinThreads();
}

std::string GWKDownloaderClient::productId() const {
  return context_.isRoreruda ? kProductNameZynaroRoreruda : kProductNameVelmar;
}

void GWKDownloaderClient::connect() {
  logger_->info("connect to " + base());
  UMDownloaderClient::connect();
  // Set after the base has connected, and again on each connection. The calls below that connect
  // go through this override and so carry the same metadata.
  setSessionMeta({{"UM_Agent", "Groundwork"}, {"UM_ClientHostname", context_.hostName}});
}

void GWKDownloaderClient::disconnect() {
  logger_->info("disconnect from " + base());
  UMDownloaderClient::disconnect();
}

std::vector<UMCUpdate> GWKDownloaderClient::getAvailableItems() {
  std::vector<UMCUpdate> items = getUpdateList2(productId(), revisionId, kPlatform_x64, {kItemTypeDVD});
  // The stable sort keeps the portal's order among equal names, and with it which of two equally
  // named items download() takes: the first.
  std::stable_sort(items.begin(), items.end(),
                   [](const UMCUpdate& a, const UMCUpdate& b) { return a.baseFilename() < b.baseFilename(); });
  return items;
}

// Opens and closes its own connection. Exceptions from the portal calls reach the caller, unlike
// in uploadFileData.
std::optional<zyn::Dict> GWKDownloaderClient::getSessionStatus() {
  connect();
  const std::string installType = context_.newInstallation ? kInstallTypeClean : kInstallTypeUpgrade;
  const std::string country = Preferences::getRegistrationInfoCountry(prefs_->getRegistrationInfo());
  std::optional<zyn::Dict> entry = checkInstallStatus(productId(), revisionId, installType, country);
  disconnect();
  return entry;
}

// Yields none both for a missing file and for a failed upload; the log tells them apart. A folder
// counts as missing, as does a path whose conversion throws.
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

// The chosen entries are base file names as getAvailableItems delivers them. A refused or missing
// item records an error while the others go on; an exception ends the whole round.
void GWKDownloaderClient::download(const std::vector<std::string>& chosen) {
  {
    // A new round: nothing the last one left in the page's fields counts any more, and no
    // finish is signalled until every thread of this round has been started.
    std::lock_guard lock(downloadLock());
    progress_ = DownloadProgress{};
    runError_.reset();
    starting_ = true;
  }
  bool needed = false, failed = false;
  if (!alive()) {
    // A cancelled client starts no further transfer, for good; saying so beats
    // reporting an empty round as a success.
    logger_->error("Downloads of this client were cancelled: no download is started");
    noteOutcome(errUnknown);
    failed = true;
  } else {
    try {
      const std::string location = prefs_->getDownloadLocation();
      // The location may have changed in the preferences since construction or the last round.
      setScratch(zyn::PathJoin(location, kScratchFolder));
      logger_->debug("Scratch folder: " + scratch());
      logger_->debug("Download items: " + zyn::Value(zyn::List(chosen.begin(), chosen.end())).repr());
      zyn::OpenRoot(location, true);
      // A flag left set by an earlier cancel would keep this round from being finished when its
      // last thread ends.
      cancelled_ = false;
      const std::vector<UMCUpdate> items = getAvailableItems();
      if (items.empty()) logger_->error("no updates received in download");
      std::vector<std::string> started;  // update ids and names: two threads must not share a file
      std::vector<std::string> offered;
      for (const UMCUpdate& item : items) {
        const std::string name = item.baseFilename();
        if (std::find(chosen.begin(), chosen.end(), name) == chosen.end()) continue;
        // Noted before the refusals below, so that a refused item is not reported a second time as
        // not offered.
        offered.push_back(name);
        // The prefixes keep an id from matching another item's name in the shared list.
        if (std::find(started.begin(), started.end(), "id:" + item.updateId()) != started.end() ||
            std::find(started.begin(), started.end(), "name:" + name) != started.end()) {
          logger_->warning("Download " + zyn::EscapeLineBreaks(name) + " listed twice (skipped)");
          continue;
        }
        // Registered before the checks, so a second listing of a refused item is skipped as a
        // duplicate.
        started.push_back("id:" + item.updateId());
        started.push_back("name:" + name);
        if (!item.hasPlainNames()) {
          logger_->error("Refused download item " + item.str() +
                         ": its names are not plain file names, or name the scratch folder");
          noteOutcome(errUnknown);
          continue;
        }
        if (!item.hasPlausibleSize()) {
          logger_->error("Refused download item " + item.str() + ": its announced size " +
                         item.record().get("size").repr() + " is not a size from 0 to 2^53 bytes");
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
      // A chosen item the portal no longer offers is a failure unless it is unpacked already.
      for (const std::string& name : chosen) {
        if (std::find(offered.begin(), offered.end(), name) != offered.end()) continue;
        // This name comes from the caller and has passed no check yet; it must be plain before
        // downloadExists joins it into a path.
        if (IsPlainName(name) && downloadExists(name)) {
          logger_->debug("Download " + name + " already exists (skipped)");
        } else {
          logger_->error("Download " + zyn::EscapeLineBreaks(name) + " is not offered by the portal");
          noteOutcome(errUnknown);
        }
      }
    } catch (const std::exception& e) {
      logger_->exceptionError("Exception download");
      // A failure of the transport is one of the connection; every other one is unknown.
      noteOutcome(dynamic_cast<const HttpError*>(&e) ? errURLError : errUnknown);
      failed = true;
      // Stops the threads this round has already started. It also sets cancelled_, so they leave
      // the finish to the end of this method.
      cancelDownloads();
    }
  }
  // Held to the end: a thread that ends now either saw starting_ still set and left the finish to
  // the test below, or waits and sees it cleared.
  std::lock_guard lock(downloadLock());
  starting_ = false;
  progress_._downloadsRequired = needed;
  noteOutcome(std::nullopt);  // this round's outcome so far, also when no thread runs
  // After a failure the page ends with its code; otherwise threads that all ended while
  // later ones were still being started left the finish to this point.
  if (failed || (needed && runningThreads().empty() && !cancelled_)) finishRound();
}

// Callers already hold the download lock when they get here, so it has to be recursive; the same
// goes for noteOutcome.
void GWKDownloaderClient::finishRound() {
  std::lock_guard lock(downloadLock());
  logger_->debug("All downloads finished");
  progress_._finished = true;
  // Only while it is empty: the removal of a folder that holds anything fails.
  try {
    // The removal is relative to the opened parent folder, so e must outlive the call. Its result
    // is ignored, since a scratch folder still in use may stay.
    const zyn::platform::OpenedEntry e = zyn::OpenRoot(zyn::PathDirName(scratch())).entry(zyn::PathBaseName(scratch()));
    ::unlinkat(e.folder.get(), e.name.c_str(), AT_REMOVEDIR);
  } catch (const std::exception&) {
    // The location is gone or refused: nothing of this client's to remove there.
  }
}

// Tells whether an item is already unpacked, in either of two layouts. For "A_B_C.zip" the last
// four characters are cut, then A/B/C is looked for as nested folders, and failing that a folder
// "A_B_C" that holds something. A name of four characters or fewer has no stem and never counts as
// present.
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

namespace {
// Sums of byte counts that a lying portal could push past 64 bits stay exact here and are
// stored saturated.
using Wide = __int128;
std::int64_t Saturated(Wide v) {
  constexpr Wide kMax = std::numeric_limits<std::int64_t>::max();
  return static_cast<std::int64_t>(v > kMax ? kMax : v < -kMax ? -kMax : v);
}
}  // namespace

// Recomputes the totals from the threads still in the list, so one that has left it no longer
// counts. With 1000 bytes expected, an offset of 600 and 200 read in 10 seconds, 800 are done: 80
// percent, a rate of 20 bytes per second and 10 seconds to go.
void GWKDownloaderClient::signalProgress(DownloadThread&) {
  std::lock_guard lock(downloadLock());
  const auto& running = runningThreads();
  DownloadProgress& p = progress_;
  p._totalItems = static_cast<int>(running.size());
  Wide toDo = 0, done = 0, read = 0;
  bool allExtracting = true;
  auto first = std::chrono::steady_clock::now();
  const auto now = first;
  for (const auto& t : running) {
    toDo += t->expectedsize();
    // Widened before the addition, so that the sum of the two counts cannot overflow. The offset
    // counts as done but not as read, as it would inflate the rate.
    done += Wide{t->offset()} + t->bytesread();
    read += t->bytesread();
    first = std::min(first, t->starttime());
    if (t->status() != "Extracting") allExtracting = false;
  }
  p._totalBytesToDo = Saturated(toDo);
  p._totalBytesDone = Saturated(done);
  // With nothing expected the previous value stays, which avoids a division by zero. The result
  // can pass 100 when more arrives than was announced.
  if (toDo > 0) p._progressValue = static_cast<int>(std::clamp<Wide>(done * 100 / toDo, 0, 1000000));
  // Wall time since the first thread started: the threads run side by side.
  p._totalSecondsDone = std::chrono::duration<double>(now - first).count();
  const double rate = p._totalSecondsDone > 0 ? static_cast<double>(read) / p._totalSecondsDone : 0;
  p._totalSecondsToDo = rate > 0 ? static_cast<double>(std::max<Wide>(0, toDo - done)) / rate : 0;
  p._downloadStatus = allExtracting ? "Extracting" : "Downloading";
}

// The first error of a round wins: after errURLError, a thread that ends well passes none and the
// stored code stays errURLError. The preferences are written on each call, so a round without
// errors clears the code of the last one.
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
  if (runningThreads().empty() && !cancelled_ && !starting_) finishRound();
}

// The flag is set before the base cancels, so that a thread ending at once does not finish the
// round as if it had run through.
void GWKDownloaderClient::cancelDownloads() {
  cancelled_ = true;
  UMDownloaderClient::cancelDownloads();
}

// The settings may hold the client itself or a holder around it. The result is null when they hold
// neither.
std::shared_ptr<GWKDownloaderClient> downloaderOf(const Settings& settings) {
  const std::shared_ptr<PortalClient> held = settings.getUmDownloaderClient();
  if (const auto h = std::dynamic_pointer_cast<HeldDownloaderClient>(held)) return h->client;
  return std::dynamic_pointer_cast<GWKDownloaderClient>(held);
}

// Returns a copy made under the lock, so the caller does not see a half-updated record.
DownloadProgress GWKDownloaderClient::progress() {
  std::lock_guard lock(downloadLock());
  return progress_;
}

}  // namespace groundwork
