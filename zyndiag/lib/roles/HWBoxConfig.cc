/*
 * Works out which host plays which role in a system and answers questions about it from a table of
 * host names and role bits. The constructor fills the table in steps: component names and link
 * settings from the server's database add hosts, then registry values on those same hosts add
 * further bits. The queries and the hosts file read only that table, so they reflect the moment of
 * construction. Table order is the order of discovery, and lookups that return a single host
 * depend on it.
 */
#include "zyndiag/lib/roles/HWBoxConfig.h"

#include <algorithm>

#include "support/core/TextUtil.h"
#include "support/host/FileUtil.h"
#include "support/host/ZynRegistry.h"
#include "zyndiag/lib/roles/ItemStoreFLUID.h"

namespace zyn::diag {

namespace {

constexpr std::string_view kServerPrefix = "FW_ZynaroServer_";

// Hosts enter the table in this form, and roles() normalizes its argument the same way; a change
// here must be made there too, or lookups miss.
std::string Host(const Value& v) { return LowerText(normalizedHostName(v)); }

// Underscores plus one: "app" is 1, "app_srv1" is 2.
std::size_t Parts(const std::string& s) { return static_cast<std::size_t>(std::count(s.begin(), s.end(), '_')) + 1; }

}  // namespace

HWBoxConfig::HWBoxConfig(std::shared_ptr<Logger> logger, WMICache2*, const ZynDBUtil::ConnectionFinder_Base* finder)
    : logger_(std::move(logger)) {
  // Without a finder or a database name the table stays empty, so roles() gives 0 and the getters
  // give nothing.
  if (!finder) return;
  auto dbName = finder->getZynaroServerDatabaseName();
  if (!dbName) return;
  if (dbName->size() < kServerPrefix.size() || LowerAscii(dbName->substr(0, kServerPrefix.size())) != LowerAscii(kServerPrefix)) {
    if (logger_) logger_->error("Failed to retrieve system name in _getHWConfig().");
    return;
  }
  // "FW_ZynaroServer_ABC" gives "abc"; component names are lowered as well before they are
  // compared with it.
  std::string system = LowerText(dbName->substr(kServerPrefix.size()));
  std::shared_ptr<SQLConnection> con(finder->openDatabase(*dbName));
  IS2DB db(con);
  IS2StructPtr root = db.root();

  // Components of the system: one part after its name on the main server, two on a satellite.
  std::vector<std::pair<std::string, std::string>> components;  // rest of the name, host
  if (IS2StructPtr service = root->getStruct("SERVICE")) {
    for (const auto& s : service->getStructs()) {
      std::string name = LowerText(s->key());
      // The length test also protects the substr below, which starts one past the system name:
      // "abc_x_srv1" under "abc" leaves "x_srv1".
      if (name.size() <= system.size() || name.compare(0, system.size(), system) != 0) continue;
      IS2Item h = s->getProp("ComponentHost");
      components.emplace_back(name.substr(system.size() + 1), h.scalar ? Host(h.scalar->getVal()) : std::string());
    }
  }
  std::string mainHost;
  for (const auto& [rest, host] : components)
    if (Parts(rest) == 1 && !host.empty()) {
      // Added before any satellite, so this host is the first table entry and the one getMain()
      // returns.
      if (mainHost.empty()) mainHost = host;
      add(host, HWBOX_CONFIG_MAIN);
    }
  // A second pass, because mainHost must be known first: a two-part component running on it does
  // not make it a satellite.
  for (const auto& [rest, host] : components)
    if (Parts(rest) == 2 && !host.empty() && host != mainHost) add(host, HWBOX_CONFIG_SATELLITE);

  if (IS2StructPtr tp = root->getStruct("TP")) {
    for (const auto& name : tp->structs()) {
      if (!StartsWith(name, "DPXLink") && !StartsWith(name, "KilnwrightLink")) continue;
      auto cfg = getFLUIDDataForPath(root, "TP/" + name + "/cfg_data");
      if (!cfg) continue;
      Value v = cfg->get("RasterSubmitConfig_dpxhostname");
      std::string host = v.isNone() ? std::string() : Host(v);
      // Host() has lowered the value, so the literal must stay lower case.
      if (!host.empty() && host != "kilnwrighthostname") add(host, HWBOX_CONFIG_KILNWRIGHT_SERVER);
    }
  }

  for (auto& entry : table_) {
    const std::string& host = entry.first;
    int& bits = entry.second;
    // A read that throws counts as 0, so the host keeps the roles found in the database; the
    // registry can add roles but not remove them.
    auto read = [&](const char* value) {
      try {
        return getInt(getRegistryValue(hklmSetup, value, host, true));
      } catch (const std::exception&) {
        return std::int64_t{0};
      }
    };
    if (read("Main") > 0) bits |= HWBOX_CONFIG_MAIN;
    if (read("Main_Failover") > 0) bits |= HWBOX_CONFIG_MAIN_FAILOVER;
    if (read("Satellite") > 0) bits |= HWBOX_CONFIG_SATELLITE;
  }
}

// Keeps one entry per host: a repeated host collects bits and holds its original position.
void HWBoxConfig::add(const std::string& host, int bits) {
  for (auto& e : table_)
    if (e.first == host) {
      e.second |= bits;
      return;
    }
  table_.emplace_back(host, bits);
}

int HWBoxConfig::roles(const std::string& host) const {
  std::string h = LowerText(normalizedHostName(Value(host)));
  for (const auto& e : table_)
    if (e.first == h) return e.second;
  return 0;
}

std::optional<std::string> HWBoxConfig::first(int bit) const {
  for (const auto& e : table_)
    if (e.second & bit) return e.first;
  return std::nullopt;
}

std::optional<std::string> HWBoxConfig::getMain() const { return first(HWBOX_CONFIG_MAIN); }
std::optional<std::string> HWBoxConfig::getKilnWright() const { return first(HWBOX_CONFIG_KILNWRIGHT_SERVER); }

std::vector<std::string> HWBoxConfig::getSatellites() const {
  std::vector<std::string> out;
  for (const auto& e : table_)
    if (e.second & HWBOX_CONFIG_SATELLITE) out.push_back(e.first);
  return out;
}

bool HWBoxConfig::isMain(const std::string& host) const { return roles(host) & HWBOX_CONFIG_MAIN; }
bool HWBoxConfig::isSatellite(const std::string& host) const { return roles(host) & HWBOX_CONFIG_SATELLITE; }
bool HWBoxConfig::isMainFailover(const std::string& host) const { return roles(host) & HWBOX_CONFIG_MAIN_FAILOVER; }
bool HWBoxConfig::isKilnWrightServer(const std::string& host) const {
  return roles(host) & HWBOX_CONFIG_KILNWRIGHT_SERVER;
}

// Satellites are numbered in table order; a host that is both main and the first satellite gets
// "main,sat1".
Dict HWBoxConfig::getHWConfigRoles() const {
  Dict d;
  int sat = 0;
  for (const auto& [host, bits] : table_) {
    std::vector<std::string> r;
    if (bits & HWBOX_CONFIG_MAIN) r.push_back("main");
    if (bits & HWBOX_CONFIG_SATELLITE) r.push_back("sat" + std::to_string(++sat));
    if (bits & HWBOX_CONFIG_MAIN_FAILOVER) r.push_back("mainfailover");
    if (bits & HWBOX_CONFIG_KILNWRIGHT_SERVER) r.push_back("kilnwright");
    std::string joined;
    for (std::size_t i = 0; i < r.size(); ++i) joined += (i ? "," : "") + r[i];
    d.set(Value(host), Value(joined));
  }
  return d;
}

void HWBoxConfig::saveHostsFile(const std::string& fileName) const {
  // An empty table leaves an existing file as it was.
  if (table_.empty()) return;
  std::string text;
  if (auto m = getMain()) text += *m + "\tmain\r\n";
  std::vector<std::string> sats = getSatellites();
  // Sorting makes the satN numbers here independent of discovery order.
  std::sort(sats.begin(), sats.end());
  for (std::size_t i = 0; i < sats.size(); ++i) text += sats[i] + "\tsat" + std::to_string(i + 1) + "\r\n";
  if (auto k = getKilnWright()) text += *k + "\tkilnwright\r\n";
  // As the reports: a link planted at the name or beside it is not written through.
  WriteFileReplacing(fileName, text);
}

std::string HWBoxConfig::str() const {
  Dict d;
  for (const auto& [host, bits] : table_) d.set(Value(host), Value(bits));
  return Value(d).repr();
}

}  // namespace zyn::diag
