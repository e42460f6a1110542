// The wrapper of one server component: its name and its debug commands.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <zynidl/Framework.h>

#include "server_interface/ZynIDL/Utils.h"
#include "support/core/Logger.h"

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::WrapComponent {

class Wrapper {
 public:
  // `name`: the name the component was looked up by (its text form).
  Wrapper(const WrapCoreServer::Wrapper& core, Framework::Component_ptr component, std::string name);

  std::string str() const { return "<ComponentWrapper " + _name + ">"; }

  std::string getName();
  // The input converted by PyVal2IDLValue (empty: an empty Dictionary), the answer by
  // IDLDictionary2PyDict.
  Utils::NativeDict executeDebugCommand(const std::string& command, const zyn::Dict& input = {});
  // The answer's value of "DumpThreadStack", "DumpTracing", "CommandList"; an answer
  // without it is a zyn::KeyError. A time stamp is a zyn::TypeError.
  zyn::Value dumpThreadStack();
  zyn::Value dumpTracing();
  zyn::Value getCommands();
  // "GetTPStateInfo", or nothing when the answer lacks it.
  std::optional<zyn::Value> getTPStateInfo();

  Framework::Component_ptr component() const { return _component.in(); }

 private:
  std::shared_ptr<zyn::Logger> _logger;
  Framework::SessionIdentification _sid;
  Framework::Component_var _component;
  std::string _name;
};

}  // namespace ZynIDL::WrapComponent
