// The client of the update portal: the SOAP service "QVXServiceV01" of a base address, with
// the uploads beside it. UMDownloaderClient keeps the open session and the running
// downloads in its state file "umc.dat" so that a session outlives the program while
// downloads are pending.
//
// "umc.dat": one UTF-8 JSON object {"session": null or the session record as the portal
// gave it, "activeDownloads": [update ids in start order]}, rewritten whole (owner-only)
// under the download lock after every change.
//
// The session id is a bearer token: wherever it is logged it is masked (MaskSecret).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "support/net/Http.h"
#include "groundwork/gwk_settings_file.h"
#include "groundwork/gwk_soap.h"
#include "support/core/Logger.h"
#include "support/core/Value.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace groundwork {

inline constexpr const char* kProductNameZynaroRoreruda = "Zynaro Roreruda";
inline constexpr const char* kProductNameVelmar = "Velmar";
inline constexpr const char* kPlatform_x64 = "x64";
inline constexpr const char* kPlatform_Win32 = "Win32";
inline constexpr const char* kInstallTypeClean = "clean";
inline constexpr const char* kInstallTypeUpgrade = "upgrade";
inline constexpr const char* upInstallReport = "InstallReport";
inline constexpr const char* upZynDiag = "ZynDiag";
inline constexpr const char* kLanguageFilter = "theLanguageFilter";
inline constexpr const char* kItemTypeDVD = "DVD";
inline constexpr const char* kStateFileName = "umc.dat";
inline constexpr const char* kServicePath = "/wsdlPortal/services/QVXServiceV01";
// A fault code the portal uses for calls it lets pass (an unknown or ended session).
inline constexpr int kToleratedFault = 202;
// A state file is a few hundred bytes.
inline constexpr std::size_t kMaxStateFileSize = 1u << 20;

// The transport of the portal's calls without a settings file: the default time-outs and the
// default deadline of a call.
HttpTransport PortalTransport();

std::string ServiceEndpoint(const std::string& base);
std::string ServiceDescriptionUrl(const std::string& base);

// True when the service description of the base address can be fetched (no error status);
// otherwise one error line "Error connecting to <address>: <reason>". Never throws.
bool CheckConnection(const std::shared_ptr<zyn::Logger>& logger, const std::string& base,
                     const HttpTransport& transport = PortalTransport());

// An address the portal handed out (an upload url, a downloadReference) may be used only
// when it is http or https, and an upload's never plain http under an https base (the MD5
// from the portal still guards each downloaded file). HttpError, before any request, else.
void CheckPeerAddress(const std::string& url, const std::string& base, bool upload);

// Error codes of a finished download; none is success.
inline constexpr const char* errMD5Mismatch = "MD5Mismatch";
inline constexpr const char* errUnsupportedFormat = "UnsupportedFormat";
inline constexpr const char* errExtractError = "ExtractError";
inline constexpr const char* errUnknown = "Unknown";
inline constexpr const char* errCannotDeleteTempFile = "CannotDeleteTempFile";
inline constexpr const char* errHTTPError = "HTTP Error";
inline constexpr const char* errHTTPError403 = "HTTP Error 403";
inline constexpr const char* errURLError = "URL Error";
using ErrorCode = std::optional<std::string>;

// Transfers and the MD5 go in pieces of this size.
inline constexpr std::size_t kDownloadPiece = 1048576;
// The largest item size the client takes from the portal (2^53 bytes).
inline constexpr std::int64_t kMaxItemSize = std::int64_t{1} << 53;
// The scratch folder below the download location.
inline constexpr const char* kScratchFolder = "Scratch";
// Requests in a row that bring no byte before a transfer is given up.
inline constexpr int kMaxEmptyRequests = 5;

// The digest of an MD5 computation as 32 upper-case hexadecimal digits; ends it.
std::string Md5Final(evp_md_ctx_st* ctx);

// True for one plain file or folder name: not empty, no separator, drive, NUL, "." or "..".
bool IsPlainName(const std::string& name);

class UMDownloaderClient;

// One update record of the portal, its fields read directly. Other fields stay in the record.
class UMCUpdate {
 public:
  UMCUpdate(UMDownloaderClient* client, zyn::Dict record) : client_(client), record_(std::move(record)) {}
  std::string updateId() const { return text("updateId"); }
  std::string baseFilename() const { return text("baseFilename"); }
  std::string detailedRevision() const { return text("detailedRevision"); }
  std::string type() const { return text("type"); }
  std::int64_t size() const;  // 0 when missing or not a number
  // The size is missing, or a whole number from 0 to kMaxItemSize (a larger claim is a
  // portal's fault: the progress sums would not hold it).
  bool hasPlausibleSize() const;
  std::string md5() const { return text("md5"); }
  const zyn::Dict& record() const { return record_; }
  UMDownloaderClient* client() const { return client_; }
  std::string str() const;  // "<UMCUpdate {...}>"
  // Asks the portal for the download and starts its thread. Names that are not plain
  // (updateId, baseFilename with a stem) are refused (ValueError) before any request.
  void download(const std::string& targetBaseFolder) const;
  // updateId and baseFilename are plain names, the latter with a stem that is a plain name
  // too and not the client's scratch folder ("Scratch", any case), which unpacking it
  // would replace.
  bool hasPlainNames() const;

 private:
  std::string text(const char* key) const;
  UMDownloaderClient* client_;
  zyn::Dict record_;
};

// An update with the portal's download record and the folder it is unpacked into.
class UMCDownload {
 public:
  UMCDownload(UMCUpdate update, zyn::Dict record, std::string targetBaseFolder)
      : update_(std::move(update)), record_(std::move(record)), targetBase_(std::move(targetBaseFolder)) {}
  const UMCUpdate& update() const { return update_; }
  const zyn::Dict& record() const { return record_; }
  std::string updateId() const;
  std::string downloadReference() const;
  const std::string& targetBaseFolder() const { return targetBase_; }
  std::string baseFileName() const { return update_.baseFilename(); }
  std::string targetFolder() const;  // the base folder + the base file name without extension
  std::string targetFile() const;    // the base folder + the base file name
  std::string str() const;           // "<UMCDownload {...}>"

 private:
  std::string field(const char* key) const;
  UMCUpdate update_;
  zyn::Dict record_;
  std::string targetBase_;
};

// The transfer, check and unpacking of one item, on its own thread ("DL Thread <id>").
// The counters are read by the client's progress sums under the download lock.
class DownloadThread {
 public:
  DownloadThread(UMDownloaderClient* client, UMCDownload download);
  const std::string& name() const { return name_; }
  const UMCDownload& download() const { return download_; }
  std::int64_t expectedsize() const { return expectedsize_; }
  std::int64_t offset() const { return offset_; }
  std::int64_t bytesread() const { return bytesread_; }
  std::chrono::steady_clock::time_point starttime() const { return starttime_; }
  const std::string& status() const { return status_; }  // "", "Downloading", "Extracting"
  void run();

 private:
  ErrorCode runSteps();
  ErrorCode transfer(std::FILE* file, void* md5);
  void setStatus(const std::string& status);
  void progress();

  UMDownloaderClient* client_;
  UMCDownload download_;
  std::string name_;
  std::int64_t expectedsize_ = 0, offset_ = 0, bytesread_ = 0;
  std::chrono::steady_clock::time_point starttime_;
  std::string status_;
};

// Unpacks a downloaded file F into targetFolder (T) or targetBaseFolder (B): a ZIP that
// carries "<stem>.exe" and its volumes (unpacked beside F, then the self-extracting archive
// read as data into T), a plain ZIP (into B), or a self-extracting archive (into T).
// Returns an error code or none. Nothing is ever run. The result is built in a staging
// folder beside the target, reached through the download location held open, and moved
// into place only when complete; the downloaded file stays until the unpacking has ended.
ErrorCode ExtractDownload(const std::shared_ptr<zyn::Logger>& logger, const std::string& file,
                          const std::string& targetFolder, const std::string& targetBaseFolder,
                          bool removeInput = true);

// Removes a folder tree that must lie strictly inside root (ValueError otherwise).
void RemoveTreeInside(const std::string& path, const std::string& root);

struct UMConfig {
  // The SOAP calls' and uploads'; media downloads take its connect time-out only.
  HttpTransport transport = PortalTransport();
  // The stall limit of media downloads (the transport's own is for the SOAP calls).
  int downloadStallTimeoutS = kDefaultDownloadStallTimeoutS;
  // The values initialise is called with, by parameter name (settings file "identity").
  std::map<std::string, std::string> identity;
};

class UMDownloaderClient {
 public:
  // Reads the state file and builds the SOAP client from the service description (fetched:
  // HttpError, SoapError when that fails).
  UMDownloaderClient(std::shared_ptr<zyn::Logger> logger, std::string stateFile, std::string scratch,
                     std::string base, UMConfig config = {}, bool debugSoap = false);
  virtual ~UMDownloaderClient();
  UMDownloaderClient(const UMDownloaderClient&) = delete;
  UMDownloaderClient& operator=(const UMDownloaderClient&) = delete;

  virtual void connect();
  virtual void disconnect();

  std::vector<UMCUpdate> getUpdateList(const std::string& productId, const std::string& releaseId,
                                       const std::string& platform,
                                       const std::string& languageFilter = kLanguageFilter);
  std::vector<UMCUpdate> getUpdateList2(const std::string& productId, const std::string& releaseId,
                                        const std::string& platform, const std::vector<std::string>& types);
  UMCUpdate getUpdate(const std::string& updateId);
  // The most severe status entry (ERROR, else WARNING, else INFO), or none.
  std::optional<zyn::Dict> checkInstallStatus(const std::string& productId, const std::string& releaseId,
                                              const std::string& installType, const std::string& countryName);
  std::optional<zyn::Dict> checkReleaseStatus(const std::string& productId, const std::string& releaseId,
                                              const std::string& installType, const std::string& countryName,
                                              const std::string& flavour);
  using MetaItems = std::vector<std::pair<std::string, std::string>>;
  void setSessionMeta(const MetaItems& items);  // never throws
  void setSessionMetaItem(const std::string& key, const std::string& value);
  // QVXSessionMeta records and their list, as the service describes them.
  static zyn::Dict sessionMeta(const std::string& key, const std::string& value);
  static zyn::List sessionMetaList(const MetaItems& items);
  // Uploads one file; the result of endUpload, or none. Never throws.
  std::optional<zyn::Value> uploadFileData(const std::string& uploadType, const std::string& path);
  void listSOAPmethods(const std::shared_ptr<zyn::Logger>& logger) const;

  // The portal's download record for an update (startDownload's "qvxDownload").
  zyn::Dict startDownload(const UMCUpdate& update);
  // Tells the portal a download has ended; failures are logged, never passed on.
  void endDownload(const zyn::Dict& download);

  // The state: the open session and the active downloads, changed under the download lock.
  std::optional<zyn::Dict> session() const;
  std::string sessionId() const;  // "" without a session
  std::vector<std::string> activeDownloads() const;
  void addActiveDownload(const std::string& updateId);
  void removeActiveDownload(const std::string& updateId);

  // Called by every download thread; the base only logs the finish.
  virtual void signalProgress(DownloadThread& thread);
  virtual void signalFinished(DownloadThread& thread, const ErrorCode& err);
  // Returns when no download thread is left.
  void waitForDownloads();
  // Stops all downloads for good and waits for their threads.
  virtual void cancelDownloads();
  // The running download threads (under the download lock).
  const std::vector<std::shared_ptr<DownloadThread>>& runningThreads() const { return running_; }
  // Enters a thread in the running list and starts it (window thread).
  void startThread(const std::shared_ptr<DownloadThread>& thread);
  void leaveThread(const DownloadThread& thread);

  std::recursive_mutex& downloadLock() { return downloadLock_; }
  std::recursive_mutex& extractionLock() { return extractionLock_; }
  bool alive() const { return alive_; }
  const std::string& base() const { return base_; }
  const std::string& scratch() const { return scratch_; }
  void setScratch(std::string folder) { scratch_ = std::move(folder); }
  const std::shared_ptr<zyn::Logger>& logger() const { return logger_; }
  const UMConfig& config() const { return config_; }

 protected:
  zyn::Value call(const std::string& operation, const zyn::List& args);
  void saveState();  // under the download lock
  // Waits for the threads and joins them; subclasses call it from their destructor too.
  void joinThreads();

  std::shared_ptr<zyn::Logger> logger_;
  std::atomic<bool> alive_{true};

 private:
  void readState();
  void setSession(std::optional<zyn::Dict> session);
  std::optional<zyn::Dict> pickStatus(const zyn::Value& results, const char* operation);
  zyn::Value sessionArg() const;

  std::string stateFile_, scratch_, base_;
  UMConfig config_;
  std::unique_ptr<SoapClient> soap_;
  mutable std::recursive_mutex downloadLock_;
  std::recursive_mutex extractionLock_;
  std::optional<zyn::Dict> session_;
  std::vector<std::string> activeDownloads_;
  std::vector<std::shared_ptr<DownloadThread>> running_;
  std::condition_variable_any threadsChanged_;
  std::vector<std::thread> threads_;  // started and joined by the window thread
};

// Conversions between the value model and the state file's JSON (exposed for tests).
std::string StateToJson(const std::optional<zyn::Dict>& session, const std::vector<std::string>& active);

}  // namespace groundwork
