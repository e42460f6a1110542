// One fake server per test, the core-server wrapper on its reference and a capturing logger.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "server_interface/ZynIDL/WrapCoreServer.h"
#include "server_interface/fake/FakeServerProcess.h"
#include "server_interface/tests/CapturingLogger.h"

namespace zyn_test {

// Starts a fake server process, resolves the reference it gives out into a core-server object and
// wraps that, so that a test drives the wrapper and then checks what the server recorded and what
// was logged.
struct ServicesFixture {
  ServicesFixture(const std::string& name, const std::string& scenario)
      : fake(ZYN_FAKE_SERVER, ZYN_TEST_OUTPUT_DIR, name, scenario), log(std::make_shared<CapturingLogger>()) {
    ZynIDL::ConnectToServer::initORB();
    CORBA::Object_var obj = ZynIDL::ConnectToServer::get_object_for_ior(fake.ior());
    Framework::ZynaroCoreServer_var zcs = Framework::ZynaroCoreServer::_narrow(obj.in());
    core = std::make_unique<ZynIDL::WrapCoreServer::Wrapper>(zcs.in(), "zyndiag", log);
  }
  std::vector<std::string> Lines(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& l : fake.RecordLines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }
  // Declared before core and so destroyed after it: the wrapper goes while its server object still
  // exists.
  zyn_fake::FakeServerProcess fake;
  std::shared_ptr<CapturingLogger> log;
  std::unique_ptr<ZynIDL::WrapCoreServer::Wrapper> core;
};

// A text as a JSON string literal.
inline std::string nlohmannQuote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // Only the quote and the backslash get a backslash in front, so a\b becomes "a\\b"; other
    // characters pass unchanged.
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace zyn_test
