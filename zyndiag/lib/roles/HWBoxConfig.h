// The host-role table of an installation: main server, satellites, main fail-over and
// kilnwright server, from the server database's item store and the hosts' registries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/core/Logger.h"
#include "support/db/ZynDBUtil.h"
#include "support/diag/diagUtils.h"

namespace zyn::diag {

inline constexpr int HWBOX_CONFIG_MAIN = 1;
inline constexpr int HWBOX_CONFIG_SATELLITE = 2;
inline constexpr int HWBOX_CONFIG_MAIN_FAILOVER = 4;
inline constexpr int HWBOX_CONFIG_KILNWRIGHT_SERVER = 64;

class HWBoxConfig {
 public:
  // Without a finder the table is empty. A failure while reading the item store reaches
  // the caller.
  HWBoxConfig(std::shared_ptr<Logger> logger, WMICache2* wmiCache,
              const ZynDBUtil::ConnectionFinder_Base* finder);
  // Lower-case normalised host names to their role bits, in the order found.
  const std::vector<std::pair<std::string, int>>& table() const { return table_; }

  std::optional<std::string> getMain() const;
  std::vector<std::string> getSatellites() const;
  std::optional<std::string> getKilnWright() const;
  bool isMain(const std::string& host) const;
  bool isSatellite(const std::string& host) const;
  bool isMainFailover(const std::string& host) const;
  bool isKilnWrightServer(const std::string& host) const;
  // Each host to its roles joined with ",": main, satN (in table order), mainfailover,
  // kilnwright.
  Dict getHWConfigRoles() const;
  // main, the satellites by sorted name as sat1, sat2, ..., kilnwright; TAB between name
  // and role, CR LF after each line. No file for an empty table.
  void saveHostsFile(const std::string& fileName) const;
  std::string str() const;

 private:
  int roles(const std::string& host) const;
  std::optional<std::string> first(int bit) const;
  void add(const std::string& host, int bits);
  std::shared_ptr<Logger> logger_;
  std::vector<std::pair<std::string, int>> table_;
};

}  // namespace zyn::diag
