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

}  // namespace groundwork
