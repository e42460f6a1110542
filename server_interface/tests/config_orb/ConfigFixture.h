// What the configuration tests against the fake share: its scenario pieces and the
// record's session members.
#pragma once

#include <string>

#include "server_interface/tests/config/ConfigDocs.h"
#include "server_interface/tests/services_orb/ServicesFixture.h"

namespace zyn_test::config {

inline const char kSession[] =
    R"("session_id":"COMPONENT_DefaultStorageServer","display_case":"isUTFString","display_name":"zyndiag")";

inline std::string CachedBlob(const std::string& doc) { return R"({"cfg_data": {"isBlob": ")" + Hex(doc) + R"("}})"; }

// Items of the fake's location service.
inline std::string Item(int id, const std::string& name, const std::string& dict) {
  return R"({"id": )" + std::to_string(id) + R"(, "name": ")" + name + R"(", "parent": 3, "dict": [)" + dict + "]}";
}
inline std::string Component(int id, const std::string& name, int status) {
  return Item(id, name,
              R"(["NameKey", {"isString": ")" + name + R"("}], ["StatusKey", {"isInteger": )" + std::to_string(status) +
                  "}]");
}

}  // namespace zyn_test::config
