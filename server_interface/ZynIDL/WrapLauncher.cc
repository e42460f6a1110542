#include "server_interface/ZynIDL/WrapLauncher.h"

#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::WrapLauncher {

namespace {

// Where each "::" starts, from the last to the first, as far as the part before it has no
// line break (".*" does not cross one).
std::vector<size_t> SeparatorsFromLast(std::string_view id) {
  std::vector<size_t> at;
  const size_t lineEnd = id.find('\n');
  for (size_t p = id.find("::"); p != std::string_view::npos && p <= lineEnd; p = id.find("::", p + 1)) at.push_back(p);
  return {at.rbegin(), at.rend()};
}

// "(.+)" at the end of the text, with "$" matching before one final line break.
std::optional<std::string_view> LineToEnd(std::string_view rest) {
  if (!rest.empty() && rest.back() == '\n') rest.remove_suffix(1);
  if (rest.empty() || rest.find('\n') != std::string_view::npos) return std::nullopt;
  return rest;
}

std::string Text(const Utils::NativeValue* v, const char* key) {
  if (!v) throw zyn::KeyError(std::string("'") + key + "'");
  const auto* value = std::get_if<zyn::Value>(v);
  if (!value) throw zyn::TypeError(std::string(key) + ": a time stamp, not text");
  return value->asText();
}

void PrintDict(const Utils::NativeDict& d) {
  zyn::Dict out;
  for (const auto& [key, value] : d) {
    if (const auto* v = std::get_if<zyn::Value>(&value))
      out.set(zyn::Value(key), *v);
    else
      out.set(zyn::Value(key), zyn::Value(Utils::idlTimeStamp2PyDate(std::get<Utility::TimeStamp>(value))));
  }
  zyn::Print(zyn::Value(std::move(out)).repr());
}

}  // namespace

std::optional<TPMatch> MatchTP(std::string_view id) {
  for (size_t p : SeparatorsFromLast(id)) {
    const std::string_view rest = id.substr(p + 2);
    if (rest.substr(0, 2) != "TP") continue;
    const size_t underscore = rest.find('_', 2);
    if (underscore == std::string_view::npos || underscore < 3) continue;
    const auto instance = LineToEnd(rest.substr(underscore + 1));
    if (!instance) continue;
    return TPMatch{std::string(rest.substr(0, underscore)), std::string(*instance)};
  }
  return std::nullopt;
}

std::optional<std::string> MatchService(std::string_view id) {
  for (size_t p : SeparatorsFromLast(id)) {
    const std::string_view rest = id.substr(p + 2);
    const size_t underscore = rest.find('_');
    if (underscore == std::string_view::npos || underscore == 0) continue;
    std::string_view instance = rest.substr(underscore + 1);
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
    if (begin == std::string::npos) {
      ids.emplace_back();
      continue;
    }
    const size_t end = entry.find_first_of(" \t\r\n\f\v", begin);
    ids.push_back(entry.substr(begin, end == std::string::npos ? std::string::npos : end - begin));
  }
  return ids;
}

std::map<std::string, std::string> Wrapper::getTPMap() const {
  std::map<std::string, std::string> map;
  for (const std::string& id : getComponentIDs()) {
    const auto m = MatchTP(id);
    if (!m) throw zyn::ValueError("not a task-processor id: " + id);
    map[m->instance] = id;
  }
  return map;
}

void Wrapper::startComponent(const std::string& id) { _launcher->startComponent(id.c_str()); }
void Wrapper::stopComponent(const std::string& id) { _launcher->stopComponent(id.c_str()); }
void Wrapper::restartComponent(const std::string& id) { _launcher->restartComponent(id.c_str()); }
void Wrapper::enableComponent(const std::string& id) { _launcher->enableComponent(id.c_str()); }
void Wrapper::disableComponent(const std::string& id) { _launcher->disableComponent(id.c_str()); }
void Wrapper::removeComponent(const std::string& id) { _launcher->removeComponent(id.c_str()); }

void Wrapper::getComponentInfo(const std::string& id) {
  Utility::Dictionary_var info = _launcher->getComponentInfo(id.c_str());
  PrintDict(Utils::IDLDictionary2PyDict(info.in()));
}

void Wrapper::getSystemOverview() {
  Utility::Blob_var blob = _launcher->getSystemOverview();
  zyn::Print(std::string(reinterpret_cast<const char*>(blob->get_buffer()), blob->length()));
}

}  // namespace ZynIDL::WrapLauncher
