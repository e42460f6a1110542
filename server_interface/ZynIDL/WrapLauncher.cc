/*
 * Controls the launcher's components by id and takes such ids apart. The constructor reads a name
 * and the component entries from an item dictionary and fetches the launcher object, which later
 * calls reuse. MatchTP and MatchService both walk the separator positions collected by IdScan and
 * take the first that fits; getTPMap uses MatchTP to index the components by instance.
 */
#include "server_interface/ZynIDL/WrapLauncher.h"

#include "server_interface/ZynIDL/WrapCoreServer.h"

#include <algorithm>

namespace ZynIDL::WrapLauncher {

namespace {

// What both patterns need of an id, found in one pass each: where "::" starts (from the
// last to the first, as far as the part before it has no line break, since ".*" does not
// cross one) and, per position, the next "_".
struct IdScan {
  // The extra slot at the end holds npos, so the last character can look one further. For "a_b"
  // the table is {1, 1, npos, npos}.
  explicit IdScan(std::string_view id) : id(id), nextUnderscore(id.size() + 1, std::string_view::npos) {
    for (size_t i = id.size(); i-- > 0;) nextUnderscore[i] = id[i] == '_' ? i : nextUnderscore[i + 1];
    const size_t lineEnd = id.find('\n');
    // Without a line break lineEnd is npos, the largest value, so no separator is cut off.
    // Stepping by one also finds overlapping pairs: ":::" gives 0 and 1.
    for (size_t p = id.find("::"); p != std::string_view::npos && p <= lineEnd; p = id.find("::", p + 1))
      separators.push_back(p);
    std::reverse(separators.begin(), separators.end());
    firstBreak = id.find('\n');
  }
  size_t underscoreFrom(size_t i) const { return i < nextUnderscore.size() ? nextUnderscore[i] : std::string_view::npos; }

  std::string_view id;
  std::vector<size_t> nextUnderscore;
  std::vector<size_t> separators;
  size_t firstBreak;
};

// A missing entry is a KeyError, one of the wrong kind a TypeError.
std::string Text(const Utils::NativeValue* v, const char* key) {
  if (!v) throw zyn::KeyError(std::string("'") + key + "'");
  const auto* value = std::get_if<zyn::Value>(v);
  if (!value) throw zyn::TypeError(std::string(key) + ": a time stamp, not text");
  return value->asText();
}

}  // namespace

// For "node::TPRender_a_1" the result is "TPRender" and "a_1": the name ends at the first
// underscore, and later ones belong to the instance. When a separator does not fit, the one before
// it is tried.
std::optional<TPMatch> MatchTP(std::string_view id) {
  const IdScan scan(id);
  for (size_t p : scan.separators) {
    const size_t start = p + 2;
    if (id.substr(start, 2) != "TP") continue;
    const size_t underscore = scan.underscoreFrom(start + 2);
    // At least one character must stand between "TP" and the underscore, so "TP_1" does not match.
    if (underscore == std::string_view::npos || underscore < start + 3) continue;
    // "(.+)$": at least one character, no line break but one at the very end.
    std::string_view instance = id.substr(underscore + 1);
    if (!instance.empty() && instance.back() == '\n') instance.remove_suffix(1);
    // A single break stripped from the end lies exactly at this sum and passes; one anywhere
    // earlier rejects the candidate.
    if (instance.empty() || (scan.firstBreak != std::string_view::npos && scan.firstBreak < underscore + 1 + instance.size()))
      continue;
    return TPMatch{std::string(id.substr(start, underscore - start)), std::string(instance)};
  }
  return std::nullopt;
}

// Needs no "TP" after the separator: "node::svc_main" gives "main".
std::optional<std::string> MatchService(std::string_view id) {
  const IdScan scan(id);
  for (size_t p : scan.separators) {
    const size_t start = p + 2;
    const size_t underscore = scan.underscoreFrom(start);
    // An underscore right after the separator would leave an empty name.
    if (underscore == std::string_view::npos || underscore == start) continue;
    std::string_view instance = id.substr(underscore + 1);
    instance = instance.substr(0, instance.find('\n'));  // no end anchor: up to the line break
    if (instance.empty()) continue;
    return std::string(instance);
  }
  return std::nullopt;
}

Wrapper::Wrapper(const WrapCoreServer::Wrapper& core, const Utils::NativeDict& item,
                 Services::LauncherService_ptr service)
    : _logger(core.logger()),
      _sid(core.sid()),
      _name(Text(Utils::Find(item, "NameKey"), "NameKey")),
      _service(Services::LauncherService::_duplicate(service)) {
  // The component list may be absent and then stays empty, whereas the name above is required.
  if (const Utils::NativeValue* v = Utils::Find(item, kLauncherComponents)) {
    const auto* value = std::get_if<zyn::Value>(v);
    if (!value) throw zyn::TypeError(std::string(kLauncherComponents) + ": a time stamp, not texts");
    for (const zyn::Value& entry : value->items()) _components.push_back(entry.asText());
  }
  _launcher = _service->getLauncher();
}

std::vector<std::string> Wrapper::getComponentIDs(bool idsOnly) const {
  if (!idsOnly) return _components;
  std::vector<std::string> ids;
  for (const std::string& entry : _components) {
    const size_t begin = entry.find_first_not_of(" \t\r\n\f\v");
    // A blank entry becomes an empty id, so the result keeps the length and order of the stored
    // entries.
    if (begin == std::string::npos) {
      ids.emplace_back();
      continue;
    }
    const size_t end = entry.find_first_of(" \t\r\n\f\v", begin);
    // Keeps the first word only: "  node::TPA_1 up" gives "node::TPA_1".
    ids.push_back(entry.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
  }
  return ids;
}

std::map<std::string, std::string> Wrapper::getTPMap() const {
  std::map<std::string, std::string> map;
  for (const std::string& id : getComponentIDs()) {
    const auto m = MatchTP(id);
    // One id that does not match ends the whole call; no partial map is returned.
    if (!m) throw zyn::ValueError("not a task-processor id: " + id);
    // If two ids share an instance, the later one replaces the earlier.
    map[m->instance] = id;
  }
  return map;
}

// The component calls pass the id on without looking it up in the stored entries.
void Wrapper::startComponent(const std::string& id) { _launcher->startComponent(id.c_str()); }
void Wrapper::stopComponent(const std::string& id) { _launcher->stopComponent(id.c_str()); }
void Wrapper::restartComponent(const std::string& id) { _launcher->restartComponent(id.c_str()); }
void Wrapper::enableComponent(const std::string& id) { _launcher->enableComponent(id.c_str()); }
void Wrapper::disableComponent(const std::string& id) { _launcher->disableComponent(id.c_str()); }
void Wrapper::removeComponent(const std::string& id) { _launcher->removeComponent(id.c_str()); }

void Wrapper::getComponentInfo(const std::string& id) {
  Utility::Dictionary_var info = _launcher->getComponentInfo(id.c_str());
  // The information is printed, not returned.
  zyn::Print(zyn::Value(Utils::LoggedDict(Utils::IDLDictionary2PyDict(info.in()))).repr());
}

void Wrapper::getSystemOverview() {
  Utility::Blob_var blob = _launcher->getSystemOverview();
  // The length is passed explicitly because the buffer is not zero-terminated text.
  zyn::Print(std::string(reinterpret_cast<const char*>(blob->get_buffer()), blob->length()));
}

}  // namespace ZynIDL::WrapLauncher
