// What the wizard detects on the local host when its first page initialises: host name,
// 64-bit facts, the installed product with its version and role, the selected product line,
// the update portal's address and whether it answers, and later the portal client. Kept in
// memory only, as named facts; the text and flag facts also answer the dictionary
// operations.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "groundwork/Groundwork.h"
#include "groundwork/gwk_utils.h"
#include "support/core/Logger.h"
#include "support/core/Value.h"
#include "support/db/ZynDBUtil.h"
#include "support/diag/diagUtils.h"

namespace groundwork {

// The update portal's client as the settings keep it; the portal module derives it.
class PortalClient {
 public:
  virtual ~PortalClient() = default;
};

// Whether the portal's service description answers at the base address; the portal module
// provides it. A test without one counts the portal as unreachable.
using ConnectionCheck =
    std::function<bool(const std::shared_ptr<zyn::Logger>& logger, const std::string& url)>;

// The fixed installed product that --upgrade stands for, per line.
inline constexpr const char* kForcedRorerudaProduct = "Zynaro Roreruda 10.0";
inline constexpr const char* kForcedRorerudaVersion = "10.0.0.0";
inline constexpr const char* kForcedVelmarProduct = "Velmar 3.0";
inline constexpr const char* kForcedVelmarVersion = "3.0.0.0";

class Settings {
 public:
  // Detects everything, in order: folders, host, WMI and 64-bit facts; the product line; the
  // installed product (options, else the registry); the portal address (the settings file's
  // address for the options' url) and the connection test.
  Settings(std::shared_ptr<zyn::Logger> logger, const Options& options,
           ConnectionCheck checkConnection = nullptr);

  // The value as stored in the key of Server_Host (the view of is64BitOS); empty text and
  // a DEBUG line on any failure.
  zyn::Value getRegistryProperty(const std::string& path, const std::string& name) const;
  // Whether the key opens and has a sub-key of that name (any case); false and a DEBUG line
  // on any failure.
  bool existsRegistryProperty(const std::string& path, const std::string& name) const;

  bool getIsRoreruda() const;
  void setIsRoreruda(bool isRoreruda);  // also the three facts of the line
  std::string getShortProductName() const;
  std::string getShortProductVersion() const;
  std::string getLongProductVersion() const;

  std::string getServerHostName() const;
  WMICache2& getWMICache() { return *wmiCache_; }
  std::string getApplicationFolder() const;
  bool is64BitOS() const;
  bool is64BitZynaro() const;

  // KeyError when the fact was never detected (a new installation has no version).
  std::string getInstalledProductName() const;
  std::string getInstalledShortProductName() const;
  std::string getInstalledProductVersion() const;
  std::string getInstalledMktProductVersion() const;
  bool getIsSatellite() const;

  bool isNewInstall() const;
  bool isUpgrade() const { return !isNewInstall(); }
  bool isVelmarInstalled() const;
  bool isRorerudaInstalled() const { return !isVelmarInstalled(); }
  // The installed version (upgrade only) and the requested one are logged; true when the
  // installed version is revisionId as text.
  bool isAllreadyInstalled() const;

  std::string getUmURL() const;
  bool getUmConnectionOK() const;
  void setUmConnectionOK(bool ok);
  // None whenever the portal does not answer.
  std::shared_ptr<PortalClient> getUmDownloaderClient() const;
  void setUmDownloaderClient(std::shared_ptr<PortalClient> client);

  // The dictionary operations of the preferences, without a file.
  zyn::Value get(const zyn::Value& key, const zyn::Value& fallback = zyn::Value()) const;
  zyn::Value at(const zyn::Value& key) const;  // KeyError when missing
  bool contains(const zyn::Value& key) const;
  zyn::List keys() const;
  void update(const zyn::Dict& entries);
  void set(const zyn::Value& key, zyn::Value value);
  bool erase(const zyn::Value& key);

  const Options& options() const { return options_; }
  const std::shared_ptr<zyn::Logger>& logger() const { return logger_; }

 private:
  std::string text(const char* fact) const;
  bool flag(const char* fact) const;

  std::shared_ptr<zyn::Logger> logger_;
  Options options_;
  std::shared_ptr<WMICache2> wmiCache_;
  mutable std::mutex mu_;
  zyn::Dict facts_;
  std::shared_ptr<PortalClient> client_;
};

// The database finder of an upgrade, for the main server Server_Host; none on a new
// installation, when no database answers, or on a failure, which is logged through
// `exception` ("Connecting to sql server on %s failed", the error box first).
std::unique_ptr<zyn::ZynDBUtil::ConnectionFinder_Base> makeDatabaseFinder(
    const std::shared_ptr<zyn::Logger>& logger, const Settings& settings,
    const zyn::ZynDBUtil::FinderOptions& options = {});

}  // namespace groundwork
