// What the live-server collector reads of a running server, behind a header without the
// ORB: the server's report and, from every component online and ready, its thread stacks
// and tracing. The programs include this, never the wrappers.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "server_interface/ZynIDL/Finder.h"

namespace ZynIDL::WrapCoreServer {
class Wrapper;
}

namespace ZynIDL::LiveServer {

struct Material {
  std::optional<std::string> extendedReport;     // the report as XML text
  std::map<std::string, std::string> stackTrace;  // component name -> thread stacks
  std::map<std::string, std::string> tracing;     // component name -> tracing, when not empty
};

class Connection {
 public:
  // connectToZCS: nothing when the finder names no server; its failures pass.
  static std::unique_ptr<Connection> connect(const std::string& hostName, const std::string& sessionName,
                                             const std::shared_ptr<zyn::Logger>& logger,
                                             const ConnectToServer::FinderOptions& finder = {});
  explicit Connection(std::unique_ptr<WrapCoreServer::Wrapper> core);
  ~Connection();

  // The report, then per entry of the component list whose state is online and ready its
  // component's stacks and tracing. A component without an object logs "Error in
  // getComponentObject (%s)"; one whose dump fails is left out of that map; a failure of
  // the report or the list logs "Error collecting tracing or stack dump" with the trace
  // and ends the reading. Standard output gets only the list's own line
  // "getComponentList NoMatch <id>" for a launcher id that names no task processor or service.
  Material read(const std::shared_ptr<zyn::Logger>& logger);

  WrapCoreServer::Wrapper& core() { return *core_; }

 private:
  std::unique_ptr<WrapCoreServer::Wrapper> core_;
};

}  // namespace ZynIDL::LiveServer
