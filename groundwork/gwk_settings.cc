/*
 * Gathers facts about the local host and the installed product in the constructor and answers
 * later questions from the dictionary facts_. The order there matters: registry reads need the
 * host name and the 64-bit fact, and the connection test needs the portal address. The named
 * getters and the dictionary operations reach the same entries, so a set() or erase() shows in the
 * getters too. mu_ guards facts_ and client_ and is not recursive, so a method that holds it must
 * not call a getter. makeDatabaseFinder() uses these answers to decide whether to look for a
 * database.
 */
#include "groundwork/gwk_settings.h"

#include <utility>

#include "groundwork/gwk_settings_file.h"
#include "support/core/TextUtil.h"
#include "support/host/W32Registry.h"
#include "support/diag/diagUtils.h"

namespace groundwork {
namespace {

constexpr const char* kApplicationFolder = "Application_Folder";
constexpr const char* kServerHost = "Server_Host";
constexpr const char* kIs64BitOS = "is64BitOS";
constexpr const char* kIs64BitZynaro = "is64BitZynaro";
constexpr const char* kIsSatellite = "IsSatellite";
constexpr const char* kIsRoreruda = "Is_Roreruda";
constexpr const char* kShortProductName = "ShortProductName";
constexpr const char* kShortProductVersion = "ShortProductVersion";
constexpr const char* kLongProductVersion = "LongProductVersion";
constexpr const char* kInstalledProductName = "InstalledProductName";
constexpr const char* kInstalledShortProductName = "InstalledShortProductName";
constexpr const char* kInstalledProductVersion = "InstalledProductVersion";
constexpr const char* kInstalledMktProductVersion = "InstalledMktProductVersion";
constexpr const char* kUmURL = "UmURL";
constexpr const char* kUmConnectionOK = "UmConnectionOK";

// The portal address the url option names, from the settings file; none for an unknown
// choice. A missing file gives empty addresses (the start has already said so).
std::optional<std::string> PortalURL(const std::string& choice) {
  // The choice is compared in lower case, so "Production" selects url_production. The two results
  // without an address differ: nullopt is an unknown choice, which the constructor logs as an
  // error, while empty text is a known choice with no address, which just leaves the portal
  // unconnected.
  const std::string c = zyn::LowerAscii(choice);
  if (c != "dev" && c != "test" && c != "production") return std::nullopt;
  const auto file = read_settings_file(settingsFilePath());
  if (!file) return std::string();
  return c == "dev" ? file->url_dev : c == "test" ? file->url_test : file->url_production;
}

}  // namespace

Settings::Settings(std::shared_ptr<zyn::Logger> logger, const Options& options,
                   ConnectionCheck checkConnection)
    : logger_(std::move(logger)), options_(options), wmiCache_(std::make_shared<WMICache2>(logger_)) {
  // mu_ is not held across the constructor: setIsRoreruda() and getRegistryProperty() take it
  // themselves and would deadlock.
  const std::string host = normalizedHostName(zyn::Value(zyn::diag::getLocalHost()));
  facts_[kApplicationFolder] = groundwork::getApplicationFolder();
  // getRegistryProperty() reads this fact and is64BitOS back, so both must be stored before the
  // first registry read below.
  facts_[kServerHost] = host;
  facts_[kIs64BitOS] = groundwork::is64BitOS(*wmiCache_, host);
  facts_[kIs64BitZynaro] = groundwork::is64BitZynaro(*wmiCache_, host);
  // Only the registry branch can raise this, when either satellite value is above 0. Storing false
  // first lets getIsSatellite() answer after the other branches too.
  facts_[kIsSatellite] = false;
  setIsRoreruda(options_.isRoreruda);

  // The branches leave different facts behind. The new option, which wins over upgrade, stores
  // just an empty name, so asking for a version then throws KeyError. The upgrade option stores a
  // fixed name and version, but neither InstalledShortProductName nor InstalledMktProductVersion.
  if (options_.new_) {
    facts_[kInstalledProductName] = "";
  } else if (options_.upgrade) {
    const bool r = options_.isRoreruda;
    facts_[kInstalledProductName] = r ? kForcedRorerudaProduct : kForcedVelmarProduct;
    facts_[kInstalledProductVersion] = r ? kForcedRorerudaVersion : kForcedVelmarVersion;
  } else {
    const zyn::Value name = getRegistryProperty(kProductSetupKey, "ProductName");
    facts_[kInstalledProductName] = name.str();
    facts_[kInstalledShortProductName] = getRegistryProperty(kProductSetupKey, "ShortProductName").str();
    // A missing ProductName arrives as empty text and counts as nothing installed, so the version
    // facts stay absent.
    if (!name.str().empty()) {
      facts_[kInstalledProductVersion] = getRegistryProperty(kProductSetupKey, "ProductVersion").str();
      facts_[kInstalledMktProductVersion] = getRegistryProperty(kProductSetupKey, "MktReleaseNumber").str();
      facts_[kIsSatellite] = zyn::diag::getInt(getRegistryProperty(kProductSetupKey, "Satellite")) > 0 ||
                             zyn::diag::getInt(getRegistryProperty(kProductSetupKey, "Satellite_Failover")) > 0;
    }
  }

  const auto url = PortalURL(options_.url);
  if (!url && logger_) logger_->error("Unexpected url: " + options_.url);
  facts_[kUmURL] = url.value_or("");
  const std::string u = url.value_or("");
  // The order of the operands matters: without an address there is nothing to test, and calling an
  // empty std::function would throw.
  facts_[kUmConnectionOK] = !u.empty() && checkConnection && checkConnection(logger_, u);
  if (logger_) logger_->debug("Settings initialized");
}

zyn::Value Settings::getRegistryProperty(const std::string& path, const std::string& name) const {
  try {
    zyn::KeyOptions o;
    o.host = getServerHostName();
    o.x64 = is64BitOS();
    zyn::Value v = zyn::Key(path, std::nullopt, o).get(name);
    // None falls through to the same log line and empty text as an exception, so callers can use
    // the result as text without testing for None.
    if (!v.isNone()) return v;
  } catch (const std::exception&) {
  }
  if (logger_) logger_->debug("Failed to retrieve registry key " + name + " in path " + path);
  return zyn::Value("");
}

bool Settings::existsRegistryProperty(const std::string& path, const std::string& name) const {
  try {
    zyn::KeyOptions o;
    o.host = getServerHostName();
    o.x64 = is64BitOS();
    // A key that opens but lacks the sub-key returns false from here without a log line; the DEBUG
    // line below marks a lookup that failed.
    return hasSubKey(zyn::Key(path, std::nullopt, o), name);
  } catch (const std::exception&) {
  }
  if (logger_)
    logger_->debug("Failed in existsRegistryProperty to retrieve registry key " + name + " in path " + path);
  return false;
}

std::string Settings::text(const char* fact) const {
  std::lock_guard lock(mu_);
  // at() throws for an absent fact where get() would return a fallback, so a getter built on this
  // relies on the constructor having stored its fact.
  return facts_.at(fact).str();
}

bool Settings::flag(const char* fact) const {
  std::lock_guard lock(mu_);
  return facts_.at(fact).truthy();
}

bool Settings::getIsRoreruda() const {
  std::lock_guard lock(mu_);
  return facts_.get(kIsRoreruda, false).truthy();
}

void Settings::setIsRoreruda(bool isRoreruda) {
  // One lock spans all four facts, so a single read cannot fall between them. Two getter calls in
  // a row lock separately and may straddle a switch.
  std::lock_guard lock(mu_);
  facts_[kIsRoreruda] = isRoreruda;
  facts_[kShortProductName] = isRoreruda ? shortRorerudaName : shortVelmarName;
  facts_[kShortProductVersion] = isRoreruda ? currentRorerudaVersion : currentVelmarVersion;
  facts_[kLongProductVersion] = isRoreruda ? longRorerudaVersion : longVelmarVersion;
}

std::string Settings::getShortProductName() const { return get(kShortProductName, "").str(); }
std::string Settings::getShortProductVersion() const { return get(kShortProductVersion, "").str(); }
std::string Settings::getLongProductVersion() const { return get(kLongProductVersion, "").str(); }
std::string Settings::getServerHostName() const { return text(kServerHost); }
std::string Settings::getApplicationFolder() const { return text(kApplicationFolder); }
bool Settings::is64BitOS() const { return flag(kIs64BitOS); }
bool Settings::is64BitZynaro() const { return flag(kIs64BitZynaro); }
std::string Settings::getInstalledProductName() const { return text(kInstalledProductName); }
std::string Settings::getInstalledShortProductName() const { return text(kInstalledShortProductName); }
std::string Settings::getInstalledProductVersion() const { return text(kInstalledProductVersion); }
std::string Settings::getInstalledMktProductVersion() const { return text(kInstalledMktProductVersion); }
bool Settings::getIsSatellite() const { return flag(kIsSatellite); }
// The empty name is the one mark of a new installation, whether it came from the option or from
// the registry.
bool Settings::isNewInstall() const { return getInstalledProductName().empty(); }
bool Settings::isVelmarInstalled() const {
  // A match anywhere in the name counts: "Velmar 3.0" gives true and "Zynaro Roreruda 10.0" false.
  return getInstalledProductName().find("Velmar") != std::string::npos;
}

bool Settings::isAllreadyInstalled() const {
  const bool upgrade = isUpgrade();
  const std::string installed = upgrade ? getInstalledProductVersion() : std::string();
  if (logger_) {
    if (upgrade) logger_->info("Installed product version: " + installed);
    logger_->info(std::string("Requested product version: ") + revisionId);
  }
  return upgrade && installed == revisionId;
}

std::string Settings::getUmURL() const { return text(kUmURL); }
bool Settings::getUmConnectionOK() const { return flag(kUmConnectionOK); }
void Settings::setUmConnectionOK(bool ok) { set(kUmConnectionOK, ok); }

std::shared_ptr<PortalClient> Settings::getUmDownloaderClient() const {
  // This getter locks and releases mu_ by itself, so it has to run before the lock below is taken.
  if (!getUmConnectionOK()) return nullptr;
  std::lock_guard lock(mu_);
  return client_;
}

void Settings::setUmDownloaderClient(std::shared_ptr<PortalClient> client) {
  std::lock_guard lock(mu_);
  client_ = std::move(client);
}

zyn::Value Settings::get(const zyn::Value& key, const zyn::Value& fallback) const {
  std::lock_guard lock(mu_);
  return facts_.get(key, fallback);
}
zyn::Value Settings::at(const zyn::Value& key) const {
  std::lock_guard lock(mu_);
  return facts_.at(key);
}
bool Settings::contains(const zyn::Value& key) const {
  std::lock_guard lock(mu_);
  return facts_.contains(key);
}
zyn::List Settings::keys() const {
  std::lock_guard lock(mu_);
  return facts_.keys();
}
void Settings::update(const zyn::Dict& entries) {
  std::lock_guard lock(mu_);
  // Merges: known keys are overwritten and the other facts stay, all under one lock.
  for (const auto& [k, v] : entries) facts_[k] = v;
}
void Settings::set(const zyn::Value& key, zyn::Value value) {
  std::lock_guard lock(mu_);
  facts_[key] = std::move(value);
}
bool Settings::erase(const zyn::Value& key) {
  std::lock_guard lock(mu_);
  return facts_.erase(key);
}

std::unique_ptr<zyn::ZynDBUtil::ConnectionFinder_Base> makeDatabaseFinder(
    const std::shared_ptr<zyn::Logger>& logger, const Settings& settings,
    const zyn::ZynDBUtil::FinderOptions& options) {
  if (settings.isNewInstall()) return nullptr;
  const std::string host = settings.getServerHostName();
  try {
    return zyn::ZynDBUtil::SQLConnectionFinder(host, logger, nullptr, std::nullopt, options);
  } catch (...) {
    // No exception of the search leaves this function, so callers see a failure only as a null
    // pointer.
    if (logger) logger->exception("Connecting to sql server on " + host + " failed");
    return nullptr;
  }
}

}  // namespace groundwork
