/*
 * Runs debug commands on one server component and unpacks the answers. The dump and query methods
 * all go through executeDebugCommand, which converts the input, makes the remote call and turns
 * the reply into a NativeDict; they then pick one entry out of it.
 */
#include "server_interface/ZynIDL/WrapComponent.h"

#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::WrapComponent {

namespace {

zyn::Value NativeOf(const Utils::NativeValue& v, const std::string& key) {
  if (const auto* value = std::get_if<zyn::Value>(&v)) return *value;
  throw zyn::TypeError(key + ": a time stamp");
}

zyn::Value Required(const Utils::NativeDict& answer, const std::string& key) {
  const Utils::NativeValue* v = Utils::Find(answer, key);
  if (!v) throw zyn::KeyError("'" + key + "'");
  return NativeOf(*v, key);
}

}  // namespace

// Takes its own reference with _duplicate, so the caller may release the one it passed in.
Wrapper::Wrapper(const WrapCoreServer::Wrapper& core, Framework::Component_ptr component, std::string name)
    : _logger(core.logger()),
      _sid(core.sid()),
      _component(Framework::Component::_duplicate(component)),
      _name(std::move(name)) {}

std::string Wrapper::getName() {
  CORBA::String_var name = _component->getName(_sid);
  return name.in();
}

Utils::NativeDict Wrapper::executeDebugCommand(const std::string& command, const zyn::Dict& input) {
  Utility::Dictionary in;
  // At nesting 0 a dictionary becomes the Dictionary alternative, so std::get matches what
  // PyVal2IDLValue returns.
  if (!input.empty()) in = std::get<Utility::Dictionary>(Utils::PyVal2IDLValue(zyn::Value(input)));
  Utility::Dictionary_var out = _component->executeDebugCommand(_sid, command.c_str(), in);
  return Utils::IDLDictionary2PyDict(out.in());
}

zyn::Value Wrapper::dumpThreadStack() { return Required(executeDebugCommand("DumpThreadStack"), "DumpThreadStack"); }
zyn::Value Wrapper::dumpTracing() { return Required(executeDebugCommand("DumpTracing"), "DumpTracing"); }
zyn::Value Wrapper::getCommands() { return Required(executeDebugCommand("GetCommands"), "CommandList"); }

std::optional<zyn::Value> Wrapper::getTPStateInfo() {
  const Utils::NativeDict answer = executeDebugCommand("GetTPStateInfo");
  const Utils::NativeValue* v = Utils::Find(answer, "GetTPStateInfo");
  // Only a missing entry gives nullopt; a time stamp still raises TypeError in NativeOf.
  if (!v) return std::nullopt;
  return NativeOf(*v, "GetTPStateInfo");
}

}  // namespace ZynIDL::WrapComponent
