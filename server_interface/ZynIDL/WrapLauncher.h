// The wrapper of one launcher service, and the two patterns that tell task processors
// and services apart in a launcher's component ids.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <zynidl/Services.h>

#include "server_interface/ZynIDL/Utils.h"
#include "support/core/Logger.h"

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::WrapLauncher {

inline constexpr char kLauncherComponents[] = "Launcher_components";  // LAUNCHER_COMPONENTS
inline const std::vector<std::string> WrapperKeys = {"NameKey", kLauncherComponents};
// The patterns, matched from the start of an id; both take the text after the last "::"
// that lets the rest match, and neither crosses a line break.
inline constexpr char exprTP[] = R"(.*\:\:(TP[^_]+?)_(.+(?:_\d+)?)$)";
inline constexpr char exprService[] = ".*::[^_]+_(.+)";

struct TPMatch {
  std::string type;      // "TP" and the characters up to the next "_"
  std::string instance;  // the rest
};
// exprTP and exprService without a regular-expression engine: ids come from the server,
// and a backtracking engine recurses per character.
std::optional<TPMatch> MatchTP(std::string_view id);
std::optional<std::string> MatchService(std::string_view id);  // the instance

class Wrapper {
 public:
  // `item`: the launcher's snapshot item ("NameKey", "Launcher_components"). Asks the
  // service for its Launcher once, here.
  Wrapper(const WrapCoreServer::Wrapper& core, const Utils::NativeDict& item, Services::LauncherService_ptr service);

  const std::string& name() const { return _name; }
  std::string str() const { return "LauncherWrapper " + _name; }
  bool operator<(const Wrapper& other) const { return _name < other._name; }

  // The component entries, or (idsOnly) the first blank-separated word of each.
  std::vector<std::string> getComponentIDs(bool idsOnly = true) const;
  // Instance -> id over every id; zyn::ValueError for an id that is no task processor's.
  std::map<std::string, std::string> getTPMap() const;

  void startComponent(const std::string& id);
  void stopComponent(const std::string& id);
  void restartComponent(const std::string& id);
  void enableComponent(const std::string& id);
  void disableComponent(const std::string& id);
  void removeComponent(const std::string& id);
  // Write the launcher's answer to standard output.
  void getComponentInfo(const std::string& id);
  void getSystemOverview();

  Services::LauncherService_ptr service() const { return _service.in(); }

 private:
  std::shared_ptr<zyn::Logger> _logger;
  Framework::SessionIdentification _sid;
  std::string _name;
  Services::LauncherService_var _service;
  Services::Launcher_var _launcher;
  std::vector<std::string> _components;
};

}  // namespace ZynIDL::WrapLauncher
