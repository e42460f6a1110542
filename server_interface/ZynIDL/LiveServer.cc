/*
 * Collects the server report and the dumps of components through a core-server wrapper, and hands
 * them back as plain text in a Material. connect builds the wrapper, and read then makes the
 * remote calls. Failures are contained by nested handlers: one set around each dump, one around
 * fetching a component, and an outer one that ends the reading but still returns what was
 * gathered.
 */
#include "server_interface/ZynIDL/LiveServer.h"

#include "server_interface/ZynIDL/WrapCoreServer.h"

namespace ZynIDL::LiveServer {

namespace {

// Bytes are passed through undecoded; a value that is neither text nor bytes is rendered by str().
std::string TextOf(const zyn::Value& v) {
  if (v.isText()) return v.asText();
  if (v.isBytes()) return v.asBytes().data;
  return v.str();
}

// The entry as the log shows it: ('TP', 'Screen1', 'Host1::TPscreen_Screen1', LauncherWrapper L1).
std::string EntryText(const WrapCoreServer::ComponentListEntry& e) {
  return "(" + zyn::QuoteText(e.type) + ", " + zyn::QuoteText(e.instance) + ", " + zyn::QuoteText(e.id) + ", " +
         e.launcher->str() + ")";
}

}  // namespace

std::unique_ptr<Connection> Connection::connect(const std::string& hostName, const std::string& sessionName,
                                                const std::shared_ptr<zyn::Logger>& logger,
                                                const ConnectToServer::FinderOptions& finder) {
  auto core = connectToZCS(hostName, sessionName, logger, true, finder);
  if (!core) return nullptr;
  return std::make_unique<Connection>(std::move(core));
}

Connection::Connection(std::unique_ptr<WrapCoreServer::Wrapper> core) : core_(std::move(core)) {}
// Defined here because the header only forward-declares Wrapper, and unique_ptr needs the complete
// type to delete it.
Connection::~Connection() = default;

Material Connection::read(const std::shared_ptr<zyn::Logger>& logger) {
  Material m;
  try {
    m.extendedReport = core_->getReport().asXML();
    for (const auto& entry : core_->getComponentList()) {
      if (core_->getComponentState(entry.type, entry.instance) != WrapCoreServer::Wrapper::fw_online_ready) continue;
      std::shared_ptr<WrapComponent::Wrapper> component;
      try {
        // A ConnectToServerException leaves the pointer null, so a failed lookup and an absent
        // object take the same logged path below. Other exceptions reach the outer handlers.
        component = core_->getComponentObject(entry.type, entry.instance);
      } catch (const ConnectToServerException&) {
      }
      if (!component) {
        if (logger) logger->error("Error in getComponentObject (" + EntryText(entry) + ")");
        continue;
      }
      try {
        m.stackTrace[entry.instance] = TextOf(component->dumpThreadStack());
      } catch (const CORBA::Exception&) {
      } catch (const std::exception&) {
      }
      // Tried apart from the stack dump, so a failure there does not cost the tracing.
      try {
        const std::string tracing = TextOf(component->dumpTracing());
        if (!tracing.empty()) m.tracing[entry.instance] = tracing;
      } catch (const CORBA::Exception&) {
      } catch (const std::exception&) {
      }
    }
  } catch (const CORBA::Exception&) {
    if (logger) logger->exception("Error collecting tracing or stack dump", 0, true);
  } catch (const std::exception&) {
    if (logger) logger->exception("Error collecting tracing or stack dump", 0, true);
  }
  return m;
}

}  // namespace ZynIDL::LiveServer
