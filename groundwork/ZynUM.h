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
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "groundwork/gwk_http.h"
#include "groundwork/gwk_soap.h"
#include "support/core/Logger.h"
#include "support/core/Value.h"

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

std::string ServiceEndpoint(const std::string& base);
std::string ServiceDescriptionUrl(const std::string& base);

// True when the service description of the base address can be fetched (no error status);
// otherwise one error line "Error connecting to <address>: <reason>". Never throws.
bool CheckConnection(const std::shared_ptr<zyn::Logger>& logger, const std::string& base,
                     const HttpTransport& transport = {});

// An address the portal handed out (an upload url, a downloadReference) may be used only
// when it is http or https, and an upload's never plain http under an https base (the MD5
// from the portal still guards each downloaded file). HttpError, before any request, else.
void CheckPeerAddress(const std::string& url, const std::string& base, bool upload);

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
  std::string md5() const { return text("md5"); }
  const zyn::Dict& record() const { return record_; }
  UMDownloaderClient* client() const { return client_; }
  std::string str() const;  // "<UMCUpdate {...}>"

 private:
  std::string text(const char* key) const;
  UMDownloaderClient* client_;
  zyn::Dict record_;
};

struct UMConfig {
  HttpTransport transport;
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
};

// Conversions between the value model and the state file's JSON (exposed for tests).
std::string StateToJson(const std::optional<zyn::Dict>& session, const std::vector<std::string>& active);

}  // namespace groundwork
